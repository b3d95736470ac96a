#include "foundation/SettingsStore.h"

#include "foundation/Folders.h"
#include "foundation/ZKLogger.h"
#include "foundation/ZKRegularFile.h"
#include "foundation/ZKXmlReader.h"

#include "foundation/ZKFileLock.h"
#include "foundation/ZKSafeFileWriter.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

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

// The program writes a few dozen settings in a few kilobytes. A file larger than this (or a compressed
// one that claims or unpacks to more) is refused before it is read or parsed, and so is one that holds
// more settings than maxSettings: the framework's settings find a key by walking every key.
constexpr int maxSettingsBytes = 8 * 1024 * 1024;
constexpr int maxSettings = 10000;

juce::String tooManySettings()
{
    return "it holds more than " + juce::String (maxSettings) + " settings";
}

// Settings in the order they were set, each key once, compared as the settings compare keys (without
// regard to case: a later value replaces the earlier one, the first spelling stays); found, set and
// removed in constant time, where the framework's own set of values walks every key.
class Settings
{
public:
    Settings() = default;

    explicit Settings (const juce::StringPairArray& values)
    {
        entries.reserve ((size_t) values.size());
        index.reserve ((size_t) values.size());
        for (int i = 0; i < values.size(); ++i)
            set (values.getAllKeys()[i], values.getAllValues()[i]);
    }

    void set (const juce::String& key, const juce::String& value)
    {
        const auto [at, added] = index.try_emplace (key.toUpperCase(), entries.size());
        if (added)
            entries.push_back ({ key, value, true });
        else
            entries[at->second].value = value;
    }

    void remove (const juce::String& key)
    {
        if (const auto at = index.find (key.toUpperCase()); at != index.end())
        {
            entries[at->second].present = false;
            index.erase (at);
        }
    }

    const juce::String* find (const juce::String& key) const
    {
        const auto at = index.find (key.toUpperCase());
        return at != index.end() ? &entries[at->second].value : nullptr;
    }

    bool contains (const juce::String& key) const { return find (key) != nullptr; }
    int size() const { return (int) index.size(); }

    // Calls f (key, value) for each setting, in order.
    template <typename Function>
    void forEach (Function&& f) const
    {
        for (const auto& e : entries)
            if (e.present)
                f (e.key, e.value);
    }

    // The framework's form of the same settings, made without its walk over every key for each one
    // (its keys then come in the order of the text of their names).
    juce::StringPairArray toArray() const
    {
        std::map<juce::String, juce::String> sorted;
        forEach ([&sorted] (const juce::String& key, const juce::String& value) { sorted.emplace (key, value); });

        juce::StringPairArray result (false);
        result.addMap (sorted);
        result.setIgnoresCase (true);
        return result;
    }

private:
    struct Entry
    {
        juce::String key, value;
        bool present = true;
    };

    std::vector<Entry> entries;
    std::unordered_map<juce::String, size_t> index; // upper-case key -> entry
};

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
// end; so a file is read only when all its settings lie within it and are UTF-8. Its sizes are judged
// before anything is unpacked: a count that cannot fit or is more than maxSettings, or settings that
// unpack to more than a settings file holds, are refused. Empty when it may be; the values read when
// asked for.
juce::String whyBinaryUnreadable (const char* data, int size, Settings* values)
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
    const auto room = compressed ? maxSettingsBytes : size - 8;
    if ((juce::int64) count * 2 > room)
        return compressed ? "it claims more settings than a settings file holds" : "its settings run past the end of the file";
    if (count > maxSettings)
        return tooManySettings();

    juce::MemoryOutputStream name, value;
    int budget = compressed ? maxSettingsBytes : size - 8;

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

// How many settings the framework's XML form of them holds at most: its elements named VALUE (in any
// case, as the framework finds them), counted in the text before it is parsed.
int countValueElements (const juce::String& text)
{
    const auto isNameEnd = [] (char c) { return c == 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; };
    int count = 0;

    for (auto* c = text.toRawUTF8(); (c = std::strchr (c, '<')) != nullptr; ++c)
    {
        static constexpr char tag[] = "VALUE";
        int i = 0;
        while (i < 5 && c[1 + i] != 0 && (c[1 + i] & ~0x20) == tag[i])
            ++i;
        if (i == 5 && isNameEnd (c[6]))
            ++count;
    }

    return count;
}

// The settings in the framework's XML form: one VALUE element for each, its value in its "val"
// attribute or as its first child element.
juce::String whyXmlUnreadable (const juce::String& text, Settings* values)
{
    if (countValueElements (text) > maxSettings)
        return tooManySettings();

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

// A settings file is read as the framework reads it from its raw bytes, and only when it reads
// without a step outside it and with every setting one the framework can write back. Empty when it
// may be; the values read when asked for (a missing or empty file holds none).
juce::String whyUnreadable (const juce::File& file, Settings* values = nullptr, bool* utf16 = nullptr)
{
    if (values != nullptr)
        *values = {};
    if (utf16 != nullptr)
        *utf16 = false;

    if (! file.exists())
        return {};

    juce::MemoryBlock bytes;
    juce::String failure;
    if (! ZKRegularFile::read (file, bytes, maxSettingsBytes, failure))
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
// every store of the file takes, with the same settings in the store's own UTF-8 form, the one form
// every reader of the file reads whole. False when it could not be; values are the file's settings.
bool rewriteUtf16AsUtf8 (const juce::File& file, Settings& values, juce::String& failure)
{
    ZKFileLock lock (lockFileOf (file));
    if (! lock.acquire (lockTimeoutMs, failure))
        return false;

    bool utf16 = false;
    failure = whyUnreadable (file, &values, &utf16);
    if (failure.isNotEmpty() || ! utf16)
        return failure.isEmpty(); // another store wrote it meanwhile

    const auto written = ZKSafeFileWriter::writeXml (file, *settingsXml (values.toArray()));
    if (! written)
    {
        failure = written.error;
        return false;
    }

    logImportant ("The settings file " + file.getFullPathName() + " held UTF-16 text: its " + juce::String (values.size())
                  + " settings were written again as UTF-8.");
    return true;
}

// The file a store reads and writes, with the settings it holds (values): the settings file itself
// when it reads as it should (or is missing). One that does not is first put aside, under the lock
// every store of the file takes, and the store starts from the defaults in a new file of its name
// (keptAs names where the old one went); where it cannot be put aside the result is no file, and
// this session writes nothing over it.
juce::File fileToRead (const juce::File& file, juce::File& keptAs, Settings& values)
{
    bool utf16 = false;
    auto reason = whyUnreadable (file, &values, &utf16);
    if (reason.isEmpty() && ! utf16)
        return file;

    values = {};
    juce::String failure;
    if (reason.isEmpty())
    {
        if (rewriteUtf16AsUtf8 (file, values, failure))
            return file;

        values = {};
        logImportant ("The settings file " + file.getFullPathName() + " holds UTF-16 text and could not be written again "
                      "as UTF-8 (" + failure + "): the settings of this session start from their defaults and are not "
                      "saved, so the file stays as it is.");
        return {};
    }

    ZKFileLock lock (lockFileOf (file));
    if (lock.acquire (lockTimeoutMs, failure))
    {
        // Another store may have put it aside (and written a new one) meanwhile.
        reason = whyUnreadable (file, &values);
        if (reason.isEmpty())
            return file;

        values = {};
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
// set-up, say): one that would not pass is removed, with a line in the log. True when one was.
bool removeUnreadableXmlValues (Settings& values, const juce::File& file)
{
    juce::StringArray removed;

    values.forEach ([&removed, &file] (const juce::String& key, const juce::String& value)
    {
        if (! value.trimStart().startsWithChar ('<'))
            return;

        const auto reason = ZKXmlReader::describe (ZKXmlReader::check (value));

        if (reason.isNotEmpty())
        {
            ZKLogger::logFromAnyThread (ZKLogLevel::important, "The setting '" + key + "' of " + file.getFullPathName()
                                                                   + " was removed: " + reason + ".");
            removed.add (key);
        }
    });

    for (const auto& key : removed)
        values.remove (key);

    return ! removed.isEmpty();
}

// The file's values, read as the store reads it when it opens; false and why when it cannot be read.
bool readValues (const juce::File& file, Settings& values, juce::String& failure)
{
    failure = whyUnreadable (file, &values);
    return failure.isEmpty();
}

// The file's values with this store's changes since base applied: a key set here takes this store's
// value, a key removed here goes, every other key keeps the file's.
juce::StringPairArray mergeValues (const Settings& base, const Settings& ours, const Settings& theirs)
{
    auto merged = theirs;

    ours.forEach ([&base, &merged] (const juce::String& key, const juce::String& value)
    {
        const auto* before = base.find (key);
        if (before == nullptr || *before != value)
            merged.set (key, value);
    });

    base.forEach ([&ours, &merged] (const juce::String& key, const juce::String&)
    {
        if (! ours.contains (key))
            merged.remove (key);
    });

    return merged.toArray();
}

// Takes the merged values into the store's own, except where they changed while the file was written;
// returns the keys that went.
juce::StringArray adoptValues (juce::StringPairArray& values, const Settings& written, const juce::StringPairArray& mergedValues)
{
    const Settings now (values), merged (mergedValues);
    const auto unchanged = [&now, &written] (const juce::String& key)
    {
        const auto* here = now.find (key);
        const auto* there = written.find (key);
        return here == nullptr ? there == nullptr : there != nullptr && *here == *there;
    };

    juce::StringArray gone;
    Settings adopted;

    now.forEach ([&] (const juce::String& key, const juce::String& value)
    {
        if (! merged.contains (key) && unchanged (key))
            gone.add (key);
        else
            adopted.set (key, value);
    });

    merged.forEach ([&] (const juce::String& key, const juce::String& value)
    {
        if (unchanged (key))
            adopted.set (key, value);
    });

    values = adopted.toArray();
    return gone;
}

// The settings file's own form, as the framework writes it: a value that holds XML as an element (when
// it passes the checks XML from outside passes and the framework can write it back when it reads it),
// any other as an attribute.
std::unique_ptr<juce::XmlElement> settingsXml (const juce::StringPairArray& values)
{
    auto doc = std::make_unique<juce::XmlElement> ("PROPERTIES");

    // Each element is put first, from the last setting to the first: appending walks every child.
    for (int i = values.size(); --i >= 0;)
    {
        const auto& value = values.getAllValues()[i];
        auto e = std::make_unique<juce::XmlElement> ("VALUE");
        e->setAttribute ("name", values.getAllKeys()[i]);

        bool asElement = false;
        if (value.trimStart().startsWithChar ('<') && ZKXmlReader::check (value) == ZKXmlReader::Verdict::readable)
        {
            if (auto child = juce::parseXML (value); child != nullptr && writesOnOneLine (*child, false))
            {
                e->addChildElement (child.release());
                asElement = true;
            }
        }

        if (! asElement)
            e->setAttribute ("val", value);

        doc->prependChildElement (e.release());
    }

    return doc;
}
} // namespace

//==============================================================================
// A property file of the store. The framework neither reads nor writes it: it is made on no file, with
// the settings the store read (the framework's own reading finds each key by walking all the keys
// before it), and its own saving is switched off (its options say "do not save"), so that every write
// goes through the store. A change of the user settings is counted and starts the store's timer.
class SettingsStore::StoreFile : public juce::PropertiesFile
{
public:
    StoreFile (SettingsStore* s, const juce::File& file, const juce::StringPairArray& values, const Options& o)
        : juce::PropertiesFile (juce::File(), withoutSaving (o)), store (s), storeFile (file)
    {
        getAllProperties() = values;
        getAllProperties().setIgnoresCase (o.ignoreCaseOfKeyNames);
    }

    void propertyChanged() override
    {
        sendChangeMessage();
        setNeedsToBeSaved (true);
        if (store != nullptr)
            store->noteChange();
    }

    SettingsStore* getStore() const noexcept { return store; }

    // The settings file the store reads and writes; none when it was not read.
    const juce::File& getStoreFile() const noexcept { return storeFile; }

private:
    static Options withoutSaving (Options o)
    {
        o.doNotSave = true;
        return o;
    }

    SettingsStore* const store;
    const juce::File storeFile;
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

    // The user settings read the file (and put aside one that does not read, or write UTF-16 text
    // again as UTF-8); the common settings hold what they read. A file that was not read is not
    // written either.
    juce::File file;
    Settings values;
    bool removedAny = false;

    if (userProps == nullptr || commonProps == nullptr)
    {
        const auto path = settingsFile != juce::File() ? settingsFile : options.getDefaultFile();

        // What killed writes left in the folder goes before the first write of this process.
        ZKSafeFileWriter::removeLeftovers (path.getParentDirectory());

        juce::File keptAs;
        file = fileToRead (path, keptAs, values);
        if (keptAs != juce::File())
        {
            const std::lock_guard<std::mutex> guard (noticeLock);
            keptAside = keptAs;
        }

        const std::lock_guard<std::mutex> guard (writeLock);
        base = values.toArray();
        removedAny = removeUnreadableXmlValues (values, path);
    }

    const auto held = values.toArray();
    const auto create = [this, &file, &held] (bool commonToAllUsers)
    {
        auto o = options;
        o.commonToAllUsers = commonToAllUsers;
        return std::make_unique<StoreFile> (commonToAllUsers ? nullptr : this, file, held, o);
    };

    if (userProps == nullptr)
    {
        userProps = create (false);

        // The values removed are removed from the file with the next write.
        if (removedAny)
            static_cast<StoreFile*> (userProps.get())->propertyChanged();
    }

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

juce::File SettingsStore::fileOf (const juce::PropertiesFile& settings)
{
    if (auto* file = dynamic_cast<const StoreFile*> (&settings))
        return file->getStoreFile();

    return settings.getFile();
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
    const auto file = static_cast<StoreFile*> (props)->getStoreFile();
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

    const Settings baseValues (base), ourValues (ours);
    Settings theirValues;
    juce::String unreadable;
    if (! file.existsAsFile())
    {
        // A file that went (deleted with its folder, say) removed no setting: this store's are all
        // written again.
        if (base.size() > 0)
            logImportant ("The settings file " + file.getFullPathName() + " was missing when saving: it is written again "
                          "with every setting of this session.");
        theirValues = baseValues;
    }
    else if (! readValues (file, theirValues, unreadable))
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
        theirValues = baseValues;
    }

    auto merged = mergeValues (baseValues, ourValues, theirValues);
    if (! mergers.empty())
    {
        const auto theirs = theirValues.toArray();
        for (auto merger : mergers)
            merger (base, ours, theirs, merged);
    }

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
        gone = adoptValues (props->getAllProperties(), ourValues, merged);
        if (changes.load() == changesNow)
            props->setNeedsToBeSaved (false);
    }

    // A key another store removed is not found in the fallback settings either, which read the file
    // as it was when it opened.
    if (commonProps != nullptr && ! gone.isEmpty())
    {
        const juce::ScopedLock sl (commonProps->getLock());
        Settings common (commonProps->getAllProperties());
        for (const auto& key : gone)
            common.remove (key);
        commonProps->getAllProperties() = common.toArray();
    }

    return true;
}
