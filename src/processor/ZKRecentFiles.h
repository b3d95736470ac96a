#pragma once

#include "foundation/SettingsStore.h"

#include <juce_core/juce_core.h>

#include <functional>

// The list of recently opened files offered under "Load Recent", newest first, kept in the user
// settings file.
class ZKRecentFiles
{
public:
    struct Entry
    {
        juce::String friendlyName;
        juce::URL url;
        juce::MemoryBlock bookmark;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void recentFilesChanged (const juce::Array<Entry>& entries) = 0;
    };

    static constexpr int maxEntries = 10;

    explicit ZKRecentFiles (SettingsStore* settings);

    void loadFromSettings();
    void saveToSettings();

    // Adds a file as the newest entry; a URL already in the list keeps its place and nothing happens.
    void addRecentFile (const juce::String& friendlyName, const juce::URL& url, const juce::MemoryBlock& bookmark);

    // Takes the file out of the list (a file that is gone); the listeners hear of it when it was there.
    void removeRecentFile (const juce::URL& url);

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    juce::ListenerList<Listener> listeners;
    juce::Array<Entry> entries;
    SettingsStore* settings = nullptr;

    // The menu text of each entry, in order: its friendly name, followed, when another entry has the
    // same name, by as much of the end of its path as tells them apart ("Demo (Old/Demo.zkbundle)").
    static juce::StringArray menuTexts (const juce::Array<Entry>& entries);

    // The settings key of one field of entry i ("recentFile07Url").
    static juce::String keyFor (int index, const char* field);

    // The list that settings values hold, as loading reads it.
    static juce::Array<Entry> entriesFrom (const juce::StringPairArray& values);

    // The settings store's merger of the list (SettingsStore::Merger): the files this process opened
    // since it last read the settings go first, newest first, then the list another process left in
    // the file; a list emptied here ("Clear Menu") keeps only what the other process added meanwhile.
    static void mergeSettings (const juce::StringPairArray& base, const juce::StringPairArray& ours,
                               const juce::StringPairArray& theirs, juce::StringPairArray& merged);

private:
    static void writeEntries (const juce::Array<Entry>& list, const std::function<void (const juce::String&, const juce::String&)>& set);
};
