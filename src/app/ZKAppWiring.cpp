#include "app/ZKAppWiring.h"

#include "app/ZKPresetEditorWiring.h"
#include "app/ZKLibraryBrowserWiring.h"
#include "app/ZKAccountWiring.h"
#include "ui/shell/ZKShellFactories.h"

namespace ZKAppWiring
{
void registerFactories()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;

    // Each view built on the shell adds its one line here.
    juce::ignoreUnused (ZKShellFactories::get());
    ZKPresetEditorWiring::registerPresetEditor();
    ZKLibraryBrowserWiring::registerFactories();
    ZKAccountWiring::registerFactories();
}
} // namespace ZKAppWiring
