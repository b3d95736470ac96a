// The shell's test support (a processor as the program makes it, preset files, the fake desktop),
// built into this folder's executable for the dialogs that live on the shell.
#include "ui/shell/ShellTestSupport.cpp"
