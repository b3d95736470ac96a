#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <utility>

// The program's folders inside a scratch folder, and no network: the store and the version check
// point at a closed port.
inline void useScratchFolders (const juce::File& scratch)
{
    for (auto [name, sub] : { std::pair<const char*, const char*> { "CORVALINTHROP_APPDATA_DIR", "appdata" },
                              { "CORVALINTHROP_HOME_DIR", "home" },
                              { "CORVALINTHROP_TEMP_DIR", "temp" } })
    {
        const auto f = scratch.getChildFile (sub);
        f.createDirectory();
        ::setenv (name, f.getFullPathName().toRawUTF8(), 1);
    }

    ::setenv ("CORVALINTHROP_STORE_BASE_URL", "https://127.0.0.1:9/store", 1);
    ::setenv ("CORVALINTHROP_VERSIONS_URL", "https://127.0.0.1:9/versions.json", 1);
}
