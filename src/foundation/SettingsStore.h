#pragma once

#include "foundation/TaskRunner.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/**
    Holds one XML settings file of the program in the application-data folder ("Corvalinthrop.xml"
    for the engine and plug-in settings, "CorvalinthropStandalone.xml" for the standalone window).

    Key names compare without regard to case. A change is written 3000 ms after the last change,
    on saveIfNeeded(), or when the store is destroyed. The files are opened on first use.

    Several processes (a plug-in in two hosts, the standalone program beside a plug-in) and several
    stores in one process share one file. A write therefore never puts this store's whole set over the
    file: under a lock that every store of the file takes (the file's name + ".lock" beside it), it
    reads the file again, applies the changes this store made since it last read or wrote it (values
    set and keys removed; lists kept under numbered keys through their mergers), writes the result
    whole through the safe writer and takes what the others changed into its own values. A change
    confirmed by a save of either side survives the other side's saves. A write that fails leaves the
    file as it was, keeps the changes for the next write and says why in the log.

    The file is read here, exactly as the framework would read it, and the framework's settings are
    given what was read: the framework never reads it itself (some bytes make it read past them or
    end the process, and it finds each key by walking all the keys before it). Reading and writing
    take time linear in the count of settings. A file larger than 8 MiB (or a compressed one that
    unpacks to more), or one that holds more than 10000 settings, is refused before it is parsed: the
    program writes a few dozen. One that does not read (too large, bytes that are not UTF-8, settings
    running past the file's end, text that is not a settings file, a value the framework could not
    write back) is never read nor written over: it is moved beside itself as "<name>.unreadable" (or
    "<name>.unreadable-2" and on, never over another), the log says where, and the settings start
    from their defaults (takeResetNotice). UTF-16 text with its byte-order mark reads as UTF-8 does;
    it is written again as UTF-8, the form every reader of the file reads whole (the framework reads
    such text only in part).
*/
class SettingsStore : public juce::ApplicationProperties
{
public:
    explicit SettingsStore (const juce::String& fileName);
    ~SettingsStore();

    static juce::PropertiesFile::Options getOptions();

    /** Opens the settings (once); the common settings serve as fallback of the user settings. */
    void openFiles();

    /** The user settings, opened when needed. They are made on no file of the framework's (their
        getFile() is empty): the store reads and writes the settings file (getSettingsFile, fileOf). */
    juce::PropertiesFile* getUserSettings();

    /** Writes the unsaved changes of the user settings now, on the calling thread (after a write in
        flight on the store's thread); true when there were none or they reached the disk. The common
        settings read the same file and are never written on their own. */
    bool saveIfNeeded();

    /** Writes the user settings' unsaved changes on a thread of the store's own, so that the caller
        (the message thread, as a preset opens) never waits for the disk. The write takes the values
        as they are when it runs, under the file's lock (a group of changes made under the settings'
        lock is taken whole); writes asked for meanwhile are one write. The store's destruction lets
        the running write finish and writes whatever is left. */
    void saveInBackground();

    /** saveIfNeeded() of the store that holds these settings, for code that was handed only the
        settings; settings of no store are saved as the framework saves them. */
    static bool saveIfNeeded (juce::PropertiesFile* settings);

    /** Merges a list kept under several keys (the recent files) when a write finds the file changed by
        another store since this one last read it: given the values as this store last read or wrote
        them (base), as they are here now (ours) and in the file (theirs), it rewrites the list's keys
        in merged, which holds theirs with this store's changes of single keys applied. Called on
        whichever thread writes; it must use nothing but its arguments. */
    using Merger = void (*) (const juce::StringPairArray& base, const juce::StringPairArray& ours,
                             const juce::StringPairArray& theirs, juce::StringPairArray& merged);
    void addMerger (Merger merger);

    juce::File getSettingsFile() const { return settingsFile; }

    /** The settings file the store of these settings reads and writes (none when it did not read it),
        for code that was handed only the settings; for settings of no store, their own file. */
    static juce::File fileOf (const juce::PropertiesFile& settings);

    /** Where the settings file went when it could not be read as the store opened and the settings
        started from their defaults, once (an invalid file after that, and when there was no reset),
        so that the interface tells the user once. Any thread. */
    juce::File takeResetNotice();

private:
    class StoreFile;
    class SaveTimer;

    // The user settings' values and the count of changes they hold.
    struct Snapshot
    {
        juce::StringPairArray values { true };
        juce::uint64 changes = 0;
    };

    // False when the settings hold nothing that is not written yet.
    bool takeSnapshot (Snapshot& snapshot);
    bool write (bool finalWrite);
    void noteChange();

    juce::File settingsFile;
    juce::PropertiesFile::Options options;
    std::unique_ptr<juce::PropertiesFile> userProps;
    std::unique_ptr<juce::PropertiesFile> commonProps;

    // Held for the whole of each write, so that writes of this store run one at a time.
    std::mutex writeLock;
    juce::StringPairArray base { true };  // the file as this store last read or wrote it (writeLock)
    std::vector<Merger> mergers;          // (writeLock)

    // Changes of the user settings so far, counted under their lock, and how many of them the file
    // holds (set under writeLock).
    std::atomic<juce::uint64> changes { 0 };
    std::atomic<juce::uint64> changesWritten { 0 };

    // The file an unreadable settings file was kept as when the store opened, until taken.
    std::mutex noticeLock;
    juce::File keptAside;

    // True while a write asked for in the background waits for the store's thread.
    std::atomic<bool> backgroundWriteQueued { false };
    std::unique_ptr<SaveTimer> saveTimer;
    TaskRunner writer { "Settings writer" };

    JUCE_DECLARE_NON_COPYABLE (SettingsStore)
};
