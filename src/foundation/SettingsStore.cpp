#include "foundation/SettingsStore.h"

#include "foundation/Folders.h"
#include "foundation/ZKLogger.h"
#include "foundation/ZKRegularFile.h"
#include "foundation/ZKXmlReader.h"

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
// converts first) and their XML passes the checks every XML from outside passes.
bool isReadableSettingsFile (const juce::File& file)
{
    if (! file.exists())
        return true;

    juce::MemoryBlock bytes;
    juce::String failure;
    if (! ZKRegularFile::read (file, bytes, std::numeric_limits<int>::max() - 1, failure))
    {
        logRefusal (file, failure);
        return false;
    }

    const auto* data = static_cast<const char*> (bytes.getData());
    auto size = (int) bytes.getSize();

    // The framework's binary settings (plain or compressed) are read without any XML.
    if (size >= 4 && (std::memcmp (data, "PROP", 4) == 0 || std::memcmp (data, "CPRP", 4) == 0))
        return true;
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
        {
            logRefusal (file, "it is not UTF-8 text");
            return false;
        }
    }

    const auto verdict = ZKXmlReader::check (utf16 ? bytes.toString() : juce::String::fromUTF8 (data, size));
    const auto reason = ZKXmlReader::describe (verdict);

    if (reason.isNotEmpty())
    {
        logRefusal (file, reason);
        return false;
    }

    return true;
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
} // namespace

SettingsStore::SettingsStore (const juce::String& fileName)
    : settingsFile (getAppDataFolder().getChildFile (fileName)),
      options (getOptions())
{
}

SettingsStore::~SettingsStore()
{
    // A background write that never ran left its changes marked as saved: they are written here.
    writer.stopAndClear (5000);
    if (userProps != nullptr && backgroundWritesLeft->load() > 0)
        userProps->setNeedsToBeSaved (true);

    // Deleting a property file writes its pending changes.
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
        auto props = std::make_unique<juce::PropertiesFile> (isReadableSettingsFile (file) ? file : juce::File(), o);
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

void SettingsStore::saveInBackground()
{
    if (userProps == nullptr || userProps->getFile() == juce::File())
        return;

    auto snapshot = std::make_shared<juce::PropertySet> (options.ignoreCaseOfKeyNames);

    {
        const juce::ScopedLock sl (userProps->getLock());
        if (! userProps->needsToBeSaved())
            return;

        snapshot->addAllPropertiesFrom (*userProps);
        userProps->setNeedsToBeSaved (false);
    }

    const auto file = userProps->getFile();
    auto left = backgroundWritesLeft;
    ++*left;

    writer.addTask ([file, snapshot, left]
    {
        // The settings file's own form (its values as attributes), through a temporary file that
        // then takes the file's place.
        auto xml = snapshot->createXml ("PROPERTIES");

        // A write that failed stays counted, so that the store writes the settings when it goes.
        if (xml != nullptr && file.getParentDirectory().createDirectory() && xml->writeTo (file))
            --*left;
        else
            ZKLogger::logFromAnyThread (ZKLogLevel::important, "The settings could not be written to " + file.getFullPathName() + ".");
    });
}

bool SettingsStore::saveIfNeeded()
{
    bool ok = true;

    if (userProps != nullptr)
        ok = userProps->saveIfNeeded();

    if (ok && commonProps != nullptr)
        ok = commonProps->saveIfNeeded();

    return ok;
}
