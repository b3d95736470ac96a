#include "processor/ZKRecentFiles.h"

namespace
{
// A damaged settings file may claim any count; no real list comes near this many entries.
constexpr int maxEntriesRead = 100;
} // namespace

ZKRecentFiles::ZKRecentFiles (SettingsStore* s)
    : settings (s)
{
    if (settings != nullptr)
        settings->addMerger (&ZKRecentFiles::mergeSettings);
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

juce::Array<ZKRecentFiles::Entry> ZKRecentFiles::entriesFrom (const juce::StringPairArray& values)
{
    juce::Array<Entry> list;
    const int count = juce::jlimit (0, maxEntriesRead, values.getValue ("numRecentFiles", "0").getIntValue());

    for (int i = 0; i < count; ++i)
    {
        Entry entry;
        entry.friendlyName = values[keyFor (i, "FriendlyName")];
        entry.url = juce::URL (values[keyFor (i, "Url")]);

        if (! entry.bookmark.fromBase64Encoding (values[keyFor (i, "Bookmark")]))
            entry.bookmark.reset();

        list.add (std::move (entry));
    }

    return list;
}

void ZKRecentFiles::writeEntries (const juce::Array<Entry>& list,
                                  const std::function<void (const juce::String&, const juce::String&)>& set)
{
    set ("numRecentFiles", juce::String (list.size()));

    for (int i = 0; i < list.size(); ++i)
    {
        const auto& entry = list.getReference (i);
        set (keyFor (i, "FriendlyName"), entry.friendlyName);
        set (keyFor (i, "Url"), entry.url.toString (true));
        set (keyFor (i, "Bookmark"), entry.bookmark.toBase64Encoding());
    }
}

void ZKRecentFiles::mergeSettings (const juce::StringPairArray& base, const juce::StringPairArray& ours,
                                   const juce::StringPairArray& theirs, juce::StringPairArray& merged)
{
    const auto before = entriesFrom (base);
    const auto here = entriesFrom (ours);
    const auto contains = [] (const juce::Array<Entry>& list, const juce::URL& url)
    {
        for (const auto& e : list)
            if (e.url == url)
                return true;
        return false;
    };

    // Unchanged here: the file's list stands as the other process left it.
    bool changedHere = before.size() != here.size();
    for (int i = 0; ! changedHere && i < here.size(); ++i)
        changedHere = here.getReference (i).url != before.getReference (i).url
                      || here.getReference (i).friendlyName != before.getReference (i).friendlyName;
    if (! changedHere)
        return;

    juce::Array<Entry> list;

    for (const auto& e : here)
        if (! contains (before, e.url))
            list.add (e);

    // What was taken out here (the whole list by "Clear Menu", a file that is gone) stays out; what
    // the other process added meanwhile stays in.
    for (const auto& e : entriesFrom (theirs))
        if (! (contains (before, e.url) && ! contains (here, e.url)) && ! contains (list, e.url))
            list.add (e);

    if (list.size() > maxEntries)
        list.removeRange (maxEntries, list.size() - maxEntries);

    writeEntries (list, [&merged] (const juce::String& key, const juce::String& value) { merged.set (key, value); });
}

void ZKRecentFiles::loadFromSettings()
{
    auto* file = settings != nullptr ? settings->getUserSettings() : nullptr;
    if (file == nullptr)
        return;

    const juce::ScopedLock sl (file->getLock());
    entries.addArray (entriesFrom (file->getAllProperties()));
}

void ZKRecentFiles::saveToSettings()
{
    auto* file = settings != nullptr ? settings->getUserSettings() : nullptr;
    if (file == nullptr)
        return;

    // All keys at once, so that a write taking the settings meanwhile never finds half a list.
    {
        const juce::ScopedLock sl (file->getLock());
        writeEntries (entries, [file] (const juce::String& key, const juce::String& value) { file->setValue (key, value); });
    }
    settings->saveInBackground();
}

void ZKRecentFiles::addRecentFile (const juce::String& friendlyName, const juce::URL& url, const juce::MemoryBlock& bookmark)
{
    // The settings hold the list as the last write left it, other processes' files included.
    if (auto* file = settings != nullptr ? settings->getUserSettings() : nullptr)
    {
        const juce::ScopedLock sl (file->getLock());
        entries = entriesFrom (file->getAllProperties());
    }

    for (const auto& entry : entries)
        if (entry.url == url)
            return;

    entries.insert (0, Entry { friendlyName, url, bookmark });
    if (entries.size() > maxEntries)
        entries.removeRange (maxEntries, entries.size() - maxEntries);

    saveToSettings();
    listeners.call ([this] (Listener& l) { l.recentFilesChanged (entries); });
}

void ZKRecentFiles::removeRecentFile (const juce::URL& url)
{
    if (auto* file = settings != nullptr ? settings->getUserSettings() : nullptr)
    {
        const juce::ScopedLock sl (file->getLock());
        entries = entriesFrom (file->getAllProperties());
    }

    if (entries.removeIf ([&url] (const Entry& entry) { return entry.url == url; }) == 0)
        return;

    saveToSettings();
    listeners.call ([this] (Listener& l) { l.recentFilesChanged (entries); });
}
