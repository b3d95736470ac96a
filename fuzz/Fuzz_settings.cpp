// Opens arbitrary bytes as a settings file through the settings store, as the program does when it
// starts: the store reads the file from an application-data folder of the fuzzer's own, every value
// is read (one that holds XML also as XML, as the standalone window reads its audio set-up), one
// value changes, the store saves, and a second store reads the file back. Whatever the first store
// held and saved must come back: the same key, and for a value that is not XML the same text.
#include "foundation/Folders.h"
#include "foundation/SettingsStore.h"
#include "foundation/ZKLogger.h"

#include "FuzzFolder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unordered_map>

namespace
{
juce::File folder;
const char* const fileName = "FuzzSettings.xml";

bool holdsXml (const juce::String& value)
{
    return value.trimStart().startsWithChar ('<');
}

[[noreturn]] void lost (const juce::String& key, const juce::String& what)
{
    std::fprintf (stderr, "the setting '%s' %s after saving and reading back\n", key.toRawUTF8(), what.toRawUTF8());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The store describes every problem in the program's log; the fuzzer needs none of it.
    std::cout.rdbuf (nullptr);

    folder = zkfuzz::makeOwnFolder ("settings-fuzz");
    ::setenv ("CORVALINTHROP_APPDATA_DIR", folder.getFullPathName().toRawUTF8(), 1);

    juce::initialiseJuce_GUI();
    ZKLogger::getInstance()->setThreshold (ZKLogLevel::critical + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Nothing of the last input stays: no lock, no file kept aside.
    getAppDataFolder().deleteRecursively();

    juce::StringPairArray held (true);
    bool saved = false;
    {
        SettingsStore store (fileName);
        store.getSettingsFile().replaceWithData (data, size);
        auto* settings = store.getUserSettings();

        // Each value as it is held (a lookup by key walks every key).
        const auto all = settings->getAllProperties();
        for (int i = 0; i < all.size(); ++i)
            if (holdsXml (all.getAllValues()[i]))
                (void) settings->getXmlValue (all.getAllKeys()[i]);

        if (all.size() > 0)
            settings->setValue (all.getAllKeys()[0], juce::String ((int) size));
        settings->setValue ("fuzzChange", "changed");

        saved = store.saveIfNeeded();
        held = settings->getAllProperties();
    }

    if (! saved)
        return 0;

    SettingsStore reread (fileName);
    const auto& read = reread.getUserSettings()->getAllProperties();

    // Keys compare without regard to case.
    std::unordered_map<juce::String, juce::String> back;
    for (int i = 0; i < read.size(); ++i)
        back.emplace (read.getAllKeys()[i].toUpperCase(), read.getAllValues()[i]);

    for (int i = 0; i < held.size(); ++i)
    {
        const auto& key = held.getAllKeys()[i];
        const auto& value = held.getAllValues()[i];
        const auto found = back.find (key.toUpperCase());

        if (found == back.end())
            lost (key, "is gone");

        // A value that holds XML is written as elements and read back in the framework's own layout.
        if (! holdsXml (value) && found->second != value)
            lost (key, "reads '" + found->second + "' instead of '" + value + "'");
    }

    return 0;
}
