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

juce::StringArray ZKRecentFiles::menuTexts (const juce::Array<Entry>& entries)
{
    // The path of an entry as components, file name last: a local file's folders, or the address's.
    const auto componentsOf = [] (const juce::URL& url)
    {
        const auto path = url.isLocalFile() ? url.getLocalFile().getFullPathName() : url.toString (false);
        return juce::StringArray::fromTokens (path, "/\\", {});
    };
    const auto lastComponents = [] (const juce::StringArray& parts, int count)
    {
        const int first = juce::jmax (0, parts.size() - count);
        return parts.joinIntoString ("/", first, parts.size() - first);
    };

    juce::StringArray texts;
    for (const auto& entry : entries)
        texts.add (entry.friendlyName);

    for (int i = 0; i < entries.size(); ++i)
    {
        juce::Array<int> namesakes;
        for (int j = 0; j < entries.size(); ++j)
            if (entries.getReference (j).friendlyName == entries.getReference (i).friendlyName)
                namesakes.add (j);
        if (namesakes.size() < 2)
            continue;

        // From the folder the file lies in upwards, until this entry's path ends differently from
        // every namesake's (the whole path when nothing shorter does).
        const auto own = componentsOf (entries.getReference (i).url);
        int count = juce::jmin (2, own.size());
        for (; count < own.size(); ++count)
        {
            bool distinct = true;
            for (const int j : namesakes)
                if (j != i && lastComponents (componentsOf (entries.getReference (j).url), count) == lastComponents (own, count))
                    distinct = false;
            if (distinct)
                break;
        }
        texts.set (i, entries.getReference (i).friendlyName + " (" + lastComponents (own, count) + ")");
    }
    return texts;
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

    settings->saveInBackground();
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
