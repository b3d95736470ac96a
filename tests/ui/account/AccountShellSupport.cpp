// The shell's test support (editor holder, fake desktop, clicks, snapshots), shared with this folder.
#include "ui/shell/ShellTestSupport.cpp"
