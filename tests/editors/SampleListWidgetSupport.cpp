// The widgets' test support, built into this folder's executable: the sample list's keyboard test puts
// the preset editor on the screen, which needs the window-manager atoms that support makes first.
#include "ui/widgets/WidgetTestSupport.cpp"
