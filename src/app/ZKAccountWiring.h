#pragma once

// Fills the shell's slots for the store account dialogs: the welcome's login step, the login and
// account dialogs of the main menu and the store, and the new-version prompt.
namespace ZKAccountWiring
{
void registerFactories();
}
