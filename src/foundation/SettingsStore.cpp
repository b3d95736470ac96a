#include "foundation/SettingsStore.h"

#include "foundation/Folders.h"

SettingsStore::SettingsStore (const juce::String& fileName)
    : settingsFile (getAppDataFolder().getChildFile (fileName)),
      options (getOptions())
{
}

SettingsStore::~SettingsStore()
{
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
        return settingsFile != juce::File() ? std::make_unique<juce::PropertiesFile> (settingsFile, o)
                                            : std::make_unique<juce::PropertiesFile> (o);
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

bool SettingsStore::saveIfNeeded()
{
    bool ok = true;

    if (userProps != nullptr)
        ok = userProps->saveIfNeeded();

    if (ok && commonProps != nullptr)
        ok = commonProps->saveIfNeeded();

    return ok;
}
