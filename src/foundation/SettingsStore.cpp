#include "foundation/SettingsStore.h"

#include "foundation/Folders.h"
#include "foundation/ZKLogger.h"
#include "foundation/ZKRegularFile.h"
#include "foundation/ZKXmlReader.h"

#include "foundation/ZKFileLock.h"
#include "foundation/ZKSafeFileWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
void logRefusal (const juce::File& file, const juce::String& reason)
{
    ZKLogger::logFromAnyThread (ZKLogLevel::important, "The settings file " + file.getFullPathName() + " was not read ("
                                                           + reason + "): the settings of this session start from their "
                                                           "defaults and are not saved, so the file stays as it is.");
}

// The framework reads a settings file itself, from its raw bytes: it is handed the file only when it
// is in the framework's binary form, or when its bytes are UTF-8 throughout (or UTF-16, which it
// converts first) and their XML passes the checks every XML from outside passes. Empty when it may be.
juce::String whyUnreadable (const juce::File& file)
{
    if (! file.exists())
        return {};

    juce::MemoryBlock bytes;
    juce::String failure;
    if (! ZKRegularFile::read (file, bytes, std::numeric_limits<int>::max() - 1, failure))
        return failure;

    const auto* data = static_cast<const char*> (bytes.getData());
    auto size = (int) bytes.getSize();

    // The framework's binary settings (plain or compressed) are read without any XML.
    if (size >= 4 && (std::memcmp (data, "PROP", 4) == 0 || std::memcmp (data, "CPRP", 4) == 0))
        return {};
    const bool utf16 = size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data)
                                     || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data));

    if (! utf16)
    {
        if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
        {
            data += 3;
            size -= 3;
        }

        if (! juce::CharPointer_UTF8::isValidString (data, size))
            return "it is not UTF-8 text";
    }

    const auto verdict = ZKXmlReader::check (utf16 ? bytes.toString() : juce::String::fromUTF8 (data, size));
    return ZKXmlReader::describe (verdict);
}

bool isReadableSettingsFile (const juce::File& file)
{
    const auto reason = whyUnreadable (file);
    if (reason.isNotEmpty())
        logRefusal (file, reason);
    return reason.isEmpty();
}

// A value that holds XML is read back with the framework's parser (the standalone window's audio
// set-up, say): one that would not pass is removed.
void removeUnreadableXmlValues (juce::PropertiesFile& props)
{
    const auto keys = props.getAllProperties().getAllKeys();

    for (const auto& key : keys)
    {
        const auto value = props.getValue (key);

        if (! value.trimStart().startsWithChar ('<'))
            continue;

        const auto reason = ZKXmlReader::describe (ZKXmlReader::check (value));

        if (reason.isNotEmpty())
        {
            ZKLogger::logFromAnyThread (ZKLogLevel::important, "The setting '" + key + "' of " + props.getFile().getFullPathName()
                                                                   + " was removed: " + reason + ".");
            props.removeValue (key);
        }
    }
}

constexpr int lockTimeoutMs = 2000;

void logImportant (const juce::String& text)
{
    ZKLogger::logFromAnyThread (ZKLogLevel::important, text);
}

// The file's values, read as the store reads it when it opens; false and why when it cannot be read.
bool readValues (const juce::File& file, const juce::PropertiesFile::Options& options, juce::StringPairArray& values,
                 juce::String& failure)
{
    values.clear();
    if (! file.exists())
        return true;

    failure = whyUnreadable (file);
    if (failure.isNotEmpty())
        return false;

    auto o = options;
    o.doNotSave = true;
    juce::PropertiesFile props (file, o);
    if (! props.isValidFile())
    {
        failure = "it is not a settings file";
        return false;
    }

    values = props.getAllProperties();
    return true;
}

// The file's values with this store's changes since base applied: a key set here takes this store's
// value, a key removed here goes, every other key keeps the file's.
juce::StringPairArray mergeValues (const juce::StringPairArray& base, const juce::StringPairArray& ours,
                                   const juce::StringPairArray& theirs)
{
    juce::StringPairArray merged (theirs);

    for (int i = 0; i < ours.size(); ++i)
    {
        const auto& key = ours.getAllKeys()[i];
        const auto& value = ours.getAllValues()[i];
        if (! base.containsKey (key) || base[key] != value)
            merged.set (key, value);
    }

    for (const auto& key : base.getAllKeys())
        if (! ours.containsKey (key))
            merged.remove (juce::StringRef (key));

    return merged;
}

// Takes the merged values into the store's own, except where they changed while the file was written;
// returns the keys that went.
juce::StringArray adoptValues (juce::StringPairArray& values, const juce::StringPairArray& written,
                               const juce::StringPairArray& merged)
{
    const auto unchanged = [&values, &written] (const juce::String& key)
    {
        return values.containsKey (key) == written.containsKey (key) && values[key] == written[key];
    };

    juce::StringArray gone;
    for (const auto& key : values.getAllKeys())
        if (! merged.containsKey (key) && unchanged (key))
            gone.add (key);
    for (const auto& key : gone)
        values.remove (juce::StringRef (key));

    for (int i = 0; i < merged.size(); ++i)
        if (unchanged (merged.getAllKeys()[i]))
            values.set (merged.getAllKeys()[i], merged.getAllValues()[i]);

    return gone;
}

// The settings file's own form, as the framework writes it: a value that holds XML as an element (when
// it passes the checks XML from outside passes), any other as an attribute.
std::unique_ptr<juce::XmlElement> settingsXml (const juce::StringPairArray& values)
{
    auto doc = std::make_unique<juce::XmlElement> ("PROPERTIES");

    for (int i = 0; i < values.size(); ++i)
    {
        const auto& value = values.getAllValues()[i];
        auto* e = doc->createNewChildElement ("VALUE");
        e->setAttribute ("name", values.getAllKeys()[i]);

        if (value.trimStart().startsWithChar ('<') && ZKXmlReader::check (value) == ZKXmlReader::Verdict::readable)
        {
            if (auto child = juce::parseXML (value))
            {
                e->addChildElement (child.release());
                continue;
            }
        }

        e->setAttribute ("val", value);
    }

    return doc;
}
} // namespace

//==============================================================================
// A property file of the store. The framework's own saving is switched off (its options say "do not
// save"), so that every write goes through the store; a change of the user settings is counted and
// starts the store's timer.
class SettingsStore::StoreFile : public juce::PropertiesFile
{
public:
    StoreFile (SettingsStore* s, const juce::File& file, const Options& o)
        : juce::PropertiesFile (file, withoutSaving (o)), store (s)
    {
    }

    void propertyChanged() override
    {
        sendChangeMessage();
        setNeedsToBeSaved (true);
        if (store != nullptr)
            store->noteChange();
    }

    SettingsStore* getStore() const noexcept { return store; }

private:
    static Options withoutSaving (Options o)
    {
        o.doNotSave = true;
        return o;
    }

    SettingsStore* const store;
};

class SettingsStore::SaveTimer : public juce::Timer
{
public:
    explicit SaveTimer (SettingsStore& s) : store (s) {}

    void timerCallback() override
    {
        stopTimer();
        store.saveInBackground();
    }

private:
    SettingsStore& store;
};

SettingsStore::SettingsStore (const juce::String& fileName)
    : settingsFile (getAppDataFolder().getChildFile (fileName)),
      options (getOptions()),
      saveTimer (std::make_unique<SaveTimer> (*this))
{
}

SettingsStore::~SettingsStore()
{
    saveTimer->stopTimer();

    // The running write finishes; whatever it left is written here.
    writer.stopAndClear (5000);
    Snapshot last;
    if (takeSnapshot (last))
        write (last, true);

    userProps.reset();
    commonProps.reset();
}

juce::PropertiesFile::Options SettingsStore::getOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Corvalinthrop";
    o.filenameSuffix = "xml";
    o.folderName = "Hollowind" + juce::File::getSeparatorString() + "Corvalinthrop";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = true;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

void SettingsStore::openFiles()
{
    if (options.applicationName.isEmpty())
        return;

    const auto create = [this] (bool commonToAllUsers) {
        auto o = options;
        o.commonToAllUsers = commonToAllUsers;
        const auto file = settingsFile != juce::File() ? settingsFile : o.getDefaultFile();

        // A file that is not handed over is neither read nor written.
        auto props = std::make_unique<StoreFile> (commonToAllUsers ? nullptr : this,
                                                  isReadableSettingsFile (file) ? file : juce::File(), o);
        if (! commonToAllUsers)
        {
            const std::lock_guard<std::mutex> guard (writeLock);
            base = props->getAllProperties();
        }
        removeUnreadableXmlValues (*props);
        return props;
    };

    if (userProps == nullptr)
        userProps = create (false);

    if (commonProps == nullptr)
        commonProps = create (true);

    userProps->setFallbackPropertySet (commonProps.get());
}

juce::PropertiesFile* SettingsStore::getUserSettings()
{
    if (userProps == nullptr)
        openFiles();

    return userProps.get();
}

void SettingsStore::noteChange()
{
    ++changes;
    saveTimer->startTimer (options.millisecondsBeforeSaving);
}

void SettingsStore::addMerger (Merger merger)
{
    const std::lock_guard<std::mutex> guard (writeLock);
    if (std::find (mergers.begin(), mergers.end(), merger) == mergers.end())
        mergers.push_back (merger);
}

bool SettingsStore::takeSnapshot (Snapshot& snapshot)
{
    auto* props = userProps.get();
    if (props == nullptr)
        return false;

    const juce::ScopedLock sl (props->getLock());
    snapshot.changes = changes.load();
    if (snapshot.changes <= changesWritten.load())
        return false;
    snapshot.values = props->getAllProperties();
    return true;
}

void SettingsStore::saveInBackground()
{
    // The values are taken here, on the thread that changes them, so that a write never holds half of
    // several changes made together; the write itself waits for the store's thread.
    Snapshot snapshot;
    if (! takeSnapshot (snapshot))
        return;

    {
        const std::lock_guard<std::mutex> guard (pendingLock);
        pending = std::make_unique<Snapshot> (std::move (snapshot));
    }

    if (backgroundWriteQueued.exchange (true))
        return;

    writer.addTask ([this]
    {
        backgroundWriteQueued = false;
        std::unique_ptr<Snapshot> latest;
        {
            const std::lock_guard<std::mutex> guard (pendingLock);
            latest = std::move (pending);
        }
        if (latest != nullptr)
            write (*latest, false);
    });
}

bool SettingsStore::saveIfNeeded()
{
    Snapshot snapshot;
    return ! takeSnapshot (snapshot) || write (snapshot, false);
}

bool SettingsStore::saveIfNeeded (juce::PropertiesFile* settings)
{
    if (auto* file = dynamic_cast<StoreFile*> (settings))
        if (auto* store = file->getStore())
            return store->saveIfNeeded();

    return settings == nullptr || settings->saveIfNeeded();
}

bool SettingsStore::write (const Snapshot& snapshot, bool finalWrite)
{
    const std::lock_guard<std::mutex> guard (writeLock);
    auto* props = userProps.get();

    // A newer state has been written meanwhile.
    if (props == nullptr || snapshot.changes <= changesWritten.load())
        return true;

    const auto& ours = snapshot.values;
    const auto changesNow = snapshot.changes;

    // A file the store did not read is not written either.
    const auto file = props->getFile();
    if (file == juce::File())
        return false;

    if (! file.getParentDirectory().createDirectory())
    {
        logImportant ("The settings could not be saved to " + file.getFullPathName() + ": its folder cannot be made.");
        return false;
    }

    ZKFileLock lock (file.getSiblingFile (file.getFileName() + ".lock"));
    juce::String lockFailure;
    if (! lock.acquire (lockTimeoutMs, lockFailure, [] { return juce::Thread::currentThreadShouldExit(); }))
    {
        // The last write of a store goes ahead all the same: its changes have no later chance.
        logImportant ("The settings file " + file.getFullPathName() + " was not locked: " + lockFailure
                      + (finalWrite ? "; it is written all the same." : "; it is written later."));
        if (! finalWrite)
            return false;
    }

    juce::StringPairArray theirs (true);
    juce::String unreadable;
    if (! readValues (file, options, theirs, unreadable))
    {
        logImportant ("The settings file " + file.getFullPathName() + " could not be read back before saving ("
                      + unreadable + "): the settings of this session replace it.");
        theirs = base;
    }

    auto merged = mergeValues (base, ours, theirs);
    for (auto merger : mergers)
        merger (base, ours, theirs, merged);

    const auto written = ZKSafeFileWriter::writeXml (file, *settingsXml (merged));
    lock.release();

    if (! written)
    {
        logImportant ("The settings could not be saved to " + file.getFullPathName() + ": " + written.error
                      + ". The file stays as it was; the changes are written with the next save.");
        return false;
    }

    base = merged;
    changesWritten = changesNow;

    juce::StringArray gone;
    {
        const juce::ScopedLock sl (props->getLock());
        gone = adoptValues (props->getAllProperties(), ours, merged);
        if (changes.load() == changesNow)
            props->setNeedsToBeSaved (false);
    }

    // A key another store removed is not found in the fallback settings either, which read the file
    // as it was when it opened.
    if (commonProps != nullptr && ! gone.isEmpty())
    {
        const juce::ScopedLock sl (commonProps->getLock());
        for (const auto& key : gone)
            commonProps->getAllProperties().remove (juce::StringRef (key));
    }

    return true;
}
