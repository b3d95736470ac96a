#pragma once

#include "foundation/SettingsStore.h"

#include <juce_core/juce_core.h>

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

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    juce::ListenerList<Listener> listeners;
    juce::Array<Entry> entries;
    SettingsStore* settings = nullptr;

    // The settings key of one field of entry i ("recentFile07Url").
    static juce::String keyFor (int index, const char* field);
};
