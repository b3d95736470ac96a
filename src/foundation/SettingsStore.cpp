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
#include <utility>

namespace
{
constexpr int lockTimeoutMs = 2000;

void logImportant (const juce::String& text)
{
    ZKLogger::logFromAnyThread (ZKLogLevel::important, text);
}

juce::File lockFileOf (const juce::File& file)
{
    return file.getSiblingFile (file.getFileName() + ".lock");
}

bool isUtf8 (const juce::MemoryOutputStream& bytes)
{
    return juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), (int) bytes.getDataSize());
}

// A settings file in the framework's binary form holds a few kilobytes; one that claims or unpacks to
// more than this is refused before more is read.
constexpr int maxBinaryBytes = 8 * 1024 * 1024;

// One name or value of the framework's binary form: its bytes up to a zero byte; false when the data
// ends first or the bytes read so far (budget, counted down) run out.
bool readZeroEnded (juce::InputStream& in, juce::MemoryOutputStream& bytes, int& budget)
{
    bytes.reset();

    for (;;)
    {
        char c = 0;
        if (--budget < 0 || in.read (&c, 1) != 1)
            return false;
        if (c == 0)
            return true;
        bytes.writeByte (c);
    }
}

// The framework's binary settings: "PROP" (or "CPRP", the rest compressed), the count of settings as
// a 32-bit little-endian number, then each name and value as UTF-8 ended by a zero byte. The framework
// takes whatever bytes it finds, and every later step over a string that is not UTF-8 reads past its
// end; so the file is read here first, and handed over only when all its settings lie within it and
// are UTF-8. Its sizes are judged before anything is unpacked: a count that cannot fit, or settings
// that unpack to more than a settings file holds, are refused. Empty when it may be; the values read
// when asked for.
juce::String whyBinaryUnreadable (const char* data, int size, juce::StringPairArray* values)
{
    juce::MemoryInputStream file (data + 4, (size_t) (size - 4), false);
    std::unique_ptr<juce::GZIPDecompressorInputStream> unzipped;
    std::unique_ptr<juce::BufferedInputStream> buffered;
    juce::InputStream* in = &file;
    const bool compressed = std::memcmp (data, "CPRP", 4) == 0;

    if (compressed)
    {
        unzipped = std::make_unique<juce::GZIPDecompressorInputStream> (file);
        buffered = std::make_unique<juce::BufferedInputStream> (*unzipped, 2048);
        in = buffered.get();
    }

    char countBytes[4] = {};
    if (in->read (countBytes, 4) != 4)
        return "it ends before its count of settings";

    const auto count = (int) juce::ByteOrder::littleEndianInt (countBytes);
    if (count < 0)
        return "its count of settings is negative";

    // Each setting takes two bytes at least.
    const auto room = compressed ? maxBinaryBytes : size - 8;
    if ((juce::int64) count * 2 > room)
        return compressed ? "it claims more settings than a settings file holds" : "its settings run past the end of the file";

    juce::MemoryOutputStream name, value;
    int budget = compressed ? maxBinaryBytes : size - 8;

    for (int i = 0; i < count; ++i)
    {
        if (! readZeroEnded (*in, name, budget) || ! readZeroEnded (*in, value, budget))
            return budget < 0 && compressed ? "it unpacks to more than a settings file holds"
                                            : "its settings run past the end of the file";

        if (! isUtf8 (name) || ! isUtf8 (value))
            return "a setting's name or value is not UTF-8 text";

        if (values != nullptr && name.getDataSize() > 0)
            values->set (name.toUTF8(), value.toUTF8());
    }

    return {};
}

// Whether the framework can write an element on one line, as it does when it reads a settings value
// held as XML: an element that follows text is written indented, and a line break inside such an
// element (before a child element or its closing tag, or where its attributes grow longer than a line)
// is then written from no characters at all (which ends the process).
bool writesOnOneLine (const juce::XmlElement& element, bool indented)
{
    if (element.isTextElement())
        return true;

    if (indented && element.getNumAttributes() > 1)
        return false;

    auto* child = element.getFirstChildElement();
    if (child == nullptr)
        return true;

    bool lastWasText = false;

    for (; child != nullptr; child = child->getNextElement())
    {
        if (child->isTextElement())
        {
            lastWasText = true;
            continue;
        }

        if (indented && ! lastWasText)
            return false;
        if (! writesOnOneLine (*child, indented || lastWasText))
            return false;
        lastWasText = false;
    }

    return ! indented || lastWasText;
}

// The framework first reads only the start of the settings element, from the file's first 8192 bytes
// with a zero byte after them. Where that cut splits a character, its steps over the split one would
// run past the zero: they must end before it.
constexpr int firstLookBytes = 8192;

bool firstLookEndsInTime (const juce::MemoryBlock& bytes, int textOffset, const juce::String& text)
{
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    const auto isContinuation = [data] (int i) { return (data[i] & 0xc0) == 0x80; };

    if ((int) bytes.getSize() <= firstLookBytes || ! isContinuation (firstLookBytes))
        return true;

    auto split = firstLookBytes - 1;
    while (split > textOffset && isContinuation (split))
        --split;

    const auto read = ZKXmlReader::lengthOfStart (text);
    return read >= 0 && read < split - textOffset;
}

// The settings in the framework's XML form: one VALUE element for each, its value in its "val"
// attribute or as its first child element.
juce::String whyXmlUnreadable (const juce::String& text, juce::StringPairArray* values)
{
    const auto verdict = ZKXmlReader::check (text);
    if (verdict != ZKXmlReader::Verdict::readable)
    {
        const auto reason = ZKXmlReader::describe (verdict);
        return reason.isNotEmpty() ? reason : juce::String ("it is not XML");
    }

    const auto doc = juce::parseXML (text);
    if (doc == nullptr)
        return "it is not XML";
    if (! doc->hasTagName ("PROPERTIES"))
        return "it is not a settings file";

    for (auto* e : doc->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = e->getStringAttribute ("name");
        if (name.isEmpty())
            continue;

        juce::String value;
        if (auto* child = e->getFirstChildElement())
        {
            if (! writesOnOneLine (*child, false))
                return "the setting '" + name + "' holds XML that cannot be read back";
            value = child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        }
        else
        {
            value = e->getStringAttribute ("val");
        }

        if (values != nullptr)
            values->set (name, value);
    }

    return {};
}

// UTF-16 text with its byte-order mark, in either order (as some editors and shells save text).
bool isUtf16 (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    return bytes.getSize() >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data)
                                    || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data));
}

// The framework reads a settings file itself, from its raw bytes: it is handed the file only when the
// file reads here, exactly as the framework will read it, without a step outside it and with every
// setting one it can write back. Empty when it may be; the values read when asked for (a missing or
// empty file holds none).
juce::String whyUnreadable (const juce::File& file, juce::StringPairArray* values = nullptr, bool* utf16 = nullptr)
{
    if (values != nullptr)
        values->clear();
    if (utf16 != nullptr)
        *utf16 = false;

    if (! file.exists())
        return {};

    juce::MemoryBlock bytes;
    juce::String failure;
    if (! ZKRegularFile::read (file, bytes, std::numeric_limits<int>::max() - 1, failure))
        return failure;

    const auto* data = static_cast<const char*> (bytes.getData());
    auto size = (int) bytes.getSize();

    if (size == 0)
        return {};

    if (size >= 4 && (std::memcmp (data, "PROP", 4) == 0 || std::memcmp (data, "CPRP", 4) == 0))
        return whyBinaryUnreadable (data, size, values);

    if (isUtf16 (bytes))
    {
        if (utf16 != nullptr)
            *utf16 = true;
        return whyXmlUnreadable (juce::String::createStringFromData (data, size), values);
    }

    int textOffset = 0;
    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
        textOffset = 3;

    if (! juce::CharPointer_UTF8::isValidString (data + textOffset, size - textOffset))
        return "it is not UTF-8 text";

    const auto text = juce::String::fromUTF8 (data + textOffset, size - textOffset);
    if (! firstLookEndsInTime (bytes, textOffset, text))
        return "its settings element begins beyond its first 8192 bytes";

    return whyXmlUnreadable (text, values);
}

// Puts a settings file the store will not read out of the way under a name beside it that says so and
// takes no other file's place ("Corvalinthrop.xml.unreadable", then "Corvalinthrop.xml.unreadable-2"
// and on). Called under the lock every store of the file takes. The new name, or an invalid file and
// why.
juce::File keepAside (const juce::File& file, juce::String& failure)
{
    for (int n = 1; n <= 100; ++n)
    {
        const auto aside = file.getSiblingFile (file.getFileName() + ".unreadable" + (n > 1 ? "-" + juce::String (n) : juce::String()));
        if (aside.exists())
            continue;

        if (file.moveFileTo (aside))
            return aside;

        failure = "it could not be renamed to " + aside.getFullPathName();
        return {};
    }

    failure = "every name for it beside it is taken";
    return {};
}

std::unique_ptr<juce::XmlElement> settingsXml (const juce::StringPairArray& values);

// The framework reads UTF-16 text only as far as its first look at a file (8192 bytes) and parses
// that cut-off text as the whole file: a UTF-16 file that reads here is written again, under the lock
// every store of the file takes, with the same settings in the store's own UTF-8 form before the
// framework is handed it. False when it could not be.
bool rewriteUtf16AsUtf8 (const juce::File& file, juce::String& failure)
{
    ZKFileLock lock (lockFileOf (file));
    if (! lock.acquire (lockTimeoutMs, failure))
        return false;

    juce::StringPairArray values (true);
    bool utf16 = false;
    failure = whyUnreadable (file, &values, &utf16);
    if (failure.isNotEmpty() || ! utf16)
        return failure.isEmpty(); // another store wrote it meanwhile

    const auto written = ZKSafeFileWriter::writeXml (file, *settingsXml (values));
    if (! written)
    {
        failure = written.error;
        return false;
    }

    logImportant ("The settings file " + file.getFullPathName() + " held UTF-16 text: its " + juce::String (values.size())
                  + " settings were written again as UTF-8.");
    return true;
}

// The file a store hands to the framework: the settings file itself when it reads as it should (or
// is missing). One that does not is first put aside, under the lock every store of the file takes,
// and the store starts from the defaults in a new file of its name (keptAs names where the old one
// went); where it cannot be put aside it is not handed over at all, and this session writes nothing
// over it.
juce::File fileToRead (const juce::File& file, juce::File& keptAs)
{
    bool utf16 = false;
    auto reason = whyUnreadable (file, nullptr, &utf16);
    if (reason.isEmpty() && ! utf16)
        return file;

    juce::String failure;
    if (reason.isEmpty())
    {
        if (rewriteUtf16AsUtf8 (file, failure))
            return file;

        logImportant ("The settings file " + file.getFullPathName() + " holds UTF-16 text and could not be written again "
                      "as UTF-8 (" + failure + "): the settings of this session start from their defaults and are not "
                      "saved, so the file stays as it is.");
        return {};
    }

    ZKFileLock lock (lockFileOf (file));
    if (lock.acquire (lockTimeoutMs, failure))
    {
        // Another store may have put it aside (and written a new one) meanwhile.
        reason = whyUnreadable (file);
        if (reason.isEmpty())
            return file;

        const auto aside = keepAside (file, failure);
        if (aside != juce::File())
        {
            logImportant ("The settings file " + file.getFullPathName() + " was not read (" + reason + "): it was kept as "
                          + aside.getFullPathName() + ", and the settings start from their defaults.");
            keptAs = aside;
            return file;
        }
    }

    logImportant ("The settings file " + file.getFullPathName() + " was not read (" + reason + ") and could not be kept "
                  "aside (" + failure + "): the settings of this session start from their defaults and are not saved, "
                  "so the file stays as it is.");
    return {};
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

// The file's values, read as the store reads it when it opens; false and why when it cannot be read.
bool readValues (const juce::File& file, juce::StringPairArray& values, juce::String& failure)
{
    failure = whyUnreadable (file, &values);
    return failure.isEmpty();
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
// it passes the checks XML from outside passes and the framework can write it back when it reads it),
// any other as an attribute.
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
            if (auto child = juce::parseXML (value); child != nullptr && writesOnOneLine (*child, false))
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
    write (true);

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
        // The common settings read the file after the user settings have, which put aside one that
        // does not read (or wrote UTF-16 text again as UTF-8), and only when they were handed it.
        const auto readsAsHanded = [&file]
        {
            bool utf16 = false;
            return whyUnreadable (file, nullptr, &utf16).isEmpty() && ! utf16;
        };
        juce::File handed;
        if (! commonToAllUsers)
        {
            // What killed writes left in the folder goes before the first write of this process.
            ZKSafeFileWriter::removeLeftovers (file.getParentDirectory());

            juce::File keptAs;
            handed = fileToRead (file, keptAs);
            if (keptAs != juce::File())
            {
                const std::lock_guard<std::mutex> guard (noticeLock);
                keptAside = keptAs;
            }
        }
        else if (userProps != nullptr && userProps->getFile() != juce::File() && readsAsHanded())
        {
            handed = file;
        }
        auto props = std::make_unique<StoreFile> (commonToAllUsers ? nullptr : this, handed, o);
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

juce::File SettingsStore::takeResetNotice()
{
    const std::lock_guard<std::mutex> guard (noticeLock);
    return std::exchange (keptAside, juce::File());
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
    // The values are taken by the write itself, under the file's lock, so that they and the file as
    // this store last saw it (base) belong together; a group of changes made under the settings' lock
    // is never taken half. Of writes asked for meanwhile only one waits: it takes the newest values.
    if (changes.load() <= changesWritten.load() || userProps == nullptr)
        return;

    if (backgroundWriteQueued.exchange (true))
        return;

    writer.addTask ([this]
    {
        backgroundWriteQueued = false;
        write (false);
    });
}

bool SettingsStore::saveIfNeeded()
{
    return write (false);
}

bool SettingsStore::saveIfNeeded (juce::PropertiesFile* settings)
{
    if (auto* file = dynamic_cast<StoreFile*> (settings))
        if (auto* store = file->getStore())
            return store->saveIfNeeded();

    return settings == nullptr || settings->saveIfNeeded();
}

bool SettingsStore::write (bool finalWrite)
{
    const std::lock_guard<std::mutex> guard (writeLock);
    auto* props = userProps.get();

    // Nothing written yet, or everything written already.
    if (props == nullptr || changes.load() <= changesWritten.load())
        return true;

    // A file the store did not read is not written either.
    const auto file = props->getFile();
    if (file == juce::File())
        return false;

    // The folder may have been deleted while the program ran: it is made again, so that what the
    // store holds lands.
    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory())
    {
        if (! folder.createDirectory())
        {
            logImportant ("The settings could not be saved to " + file.getFullPathName() + ": its folder cannot be made.");
            return false;
        }
        logImportant ("The folder of the settings file " + file.getFullPathName() + " was missing: it was made again.");
    }

    ZKFileLock lock (lockFileOf (file));
    juce::String lockFailure;
    if (! lock.acquire (lockTimeoutMs, lockFailure, [] { return juce::Thread::currentThreadShouldExit(); }))
    {
        // The last write of a store goes ahead all the same: its changes have no later chance.
        logImportant ("The settings file " + file.getFullPathName() + " was not locked: " + lockFailure
                      + (finalWrite ? "; it is written all the same." : "; it is written later."));
        if (! finalWrite)
            return false;
    }

    // The values are taken here, under both locks: base is what this store's values were merged
    // from, so a change another writer brought in since is never mistaken for one removed here.
    Snapshot snapshot;
    if (! takeSnapshot (snapshot))
        return true;

    const auto& ours = snapshot.values;
    const auto changesNow = snapshot.changes;

    juce::StringPairArray theirs (true);
    juce::String unreadable;
    if (! file.existsAsFile())
    {
        // A file that went (deleted with its folder, say) removed no setting: this store's are all
        // written again.
        if (base.size() > 0)
            logImportant ("The settings file " + file.getFullPathName() + " was missing when saving: it is written again "
                          "with every setting of this session.");
        theirs = base;
    }
    else if (! readValues (file, theirs, unreadable))
    {
        // What the file holds is kept, under a name of its own.
        juce::String failure;
        const auto aside = keepAside (file, failure);
        if (aside == juce::File())
        {
            logImportant ("The settings file " + file.getFullPathName() + " could not be read back before saving ("
                          + unreadable + ") and could not be kept aside (" + failure + "): it is not written over.");
            return false;
        }

        logImportant ("The settings file " + file.getFullPathName() + " could not be read back before saving ("
                      + unreadable + "): it was kept as " + aside.getFullPathName()
                      + ", and the settings of this session replace it.");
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
