#pragma once

// Fills the shell's factory seam with the views and dialogs built on top of the shell (library
// browser, store and account dialogs, preset editor, choosers). Called once, on the message thread,
// before the first editor is made.
namespace ZKAppWiring
{
void registerFactories();
}
