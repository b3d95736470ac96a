#pragma once

// Puts the library browser and the two choosers into the shell's factories.
namespace ZKLibraryBrowserWiring
{
void registerFactories();
}
