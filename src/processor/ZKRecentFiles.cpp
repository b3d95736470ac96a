#include "processor/ZKRecentFiles.h"

namespace
{
// A damaged settings file may claim any count; no real list comes near this many entries.
constexpr int maxEntriesRead = 100;
} // namespace

ZKRecentFiles::ZKRecentFiles (SettingsStore* s)
    : settings (s)
{
}

juce::String ZKRecentFiles::keyFor (int index, const char* field)
{
    return "recentFile" + juce::String (index).paddedLeft ('0', 2) + field;
}

void ZKRecentFiles::loadFromSettings()
{
    auto* file = settings != nullptr ? settings->getUserSettings() : nullptr;
    if (file == nullptr)
        return;

    const int count = juce::jlimit (0, maxEntriesRead, file->getValue ("numRecentFiles", "0").getIntValue());

    for (int i = 0; i < count; ++i)
    {
        Entry entry;
        entry.friendlyName = file->getValue (keyFor (i, "FriendlyName"));
        entry.url = juce::URL (file->getValue (keyFor (i, "Url")));

        if (! entry.bookmark.fromBase64Encoding (file->getValue (keyFor (i, "Bookmark"))))
            entry.bookmark.reset();

        entries.add (std::move (entry));
    }
}

void ZKRecentFiles::saveToSettings()
{
    auto* file = settings != nullptr ? settings->getUserSettings() : nullptr;
    if (file == nullptr)
        return;

    file->setValue ("numRecentFiles", juce::String (entries.size()));

    for (int i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries.getReference (i);
        file->setValue (keyFor (i, "FriendlyName"), entry.friendlyName);
        file->setValue (keyFor (i, "Url"), entry.url.toString (true));
        file->setValue (keyFor (i, "Bookmark"), entry.bookmark.toBase64Encoding());
    }

    const juce::ScopedLock sl (file->getLock());
    if (file->needsToBeSaved())
        file->save();
}

void ZKRecentFiles::addRecentFile (const juce::String& friendlyName, const juce::URL& url, const juce::MemoryBlock& bookmark)
{
    for (const auto& entry : entries)
        if (entry.url == url)
            return;

    entries.insert (0, Entry { friendlyName, url, bookmark });
    if (entries.size() > maxEntries)
        entries.removeRange (maxEntries, entries.size() - maxEntries);

    saveToSettings();
    listeners.call ([this] (Listener& l) { l.recentFilesChanged (entries); });
}
