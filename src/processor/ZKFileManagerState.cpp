// Host state, the start-up timer, the default instrument, preset saving and new presets.
#include "processor/ZKFileManager.h"

#include "engine/ZKInstrument.h"
#include "engine/ZKSamplerSound.h"
#include "engine/ZKTuningManager.h"
#include "foundation/Folders.h"
#include "foundation/PropertyIds.h"
#include "foundation/ZKLogger.h"
#include "foundation/ZKXmlReader.h"
#include "library/ZKDatabase.h"
#include "platform/ZKFolderSafety.h"
#include "processor/ZKEditorServices.h"
#include "processor/ZKFileManagerOwner.h"
#include "processor/ZKPresetVerifier.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace P = PropertyIds;

namespace
{
juce::XmlElement::TextFormat presetFileFormat()
{
    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 20000;
    format.newLineChars = "\r\n";
    return format;
}

// The sample paths of a preset are relative to the folder it came from (or, failing that, to its
// sample-path folder). Written into another folder they are made relative to that one (the full path
// for a sample on another drive), by where both really lie when links are on the way, so that the
// saved preset plays where it lies. Full paths stay as they are.
void rebaseSamplePaths (juce::XmlElement& root, const juce::File& from, const juce::File& alsoFrom, const juce::File& to)
{
    auto* groups = root.getChildByName (P::groups);
    if (groups == nullptr)
        return;

    for (auto* group : groups->getChildWithTagNameIterator (P::group.toString()))
        for (auto* sample : group->getChildWithTagNameIterator (P::sample.toString()))
        {
            const auto path = sample->getStringAttribute (P::path).replaceCharacter ('\\', '/');
            if (path.isEmpty() || juce::File::isAbsolutePath (path))
                continue;

            auto file = from.getChildFile (path);
            if (! file.existsAsFile() && alsoFrom.getFullPathName().isNotEmpty() && alsoFrom.getChildFile (path).existsAsFile())
                file = alsoFrom.getChildFile (path);

            // Forward slashes, as presets keep them, so that they load on every system.
            sample->setAttribute (P::path, ZKFolderSafety::relativePathFrom (file, to).replaceCharacter ('\\', '/'));
        }
}
} // namespace

//==============================================================================
class ZKFileManager::VerifierHost : public ZKPresetVerifier::Host
{
public:
    explicit VerifierHost (ZKFileManager& fm) : files (fm) {}

    bool isPresetReady() override { return (bool) files.loadingStatus.presetReady.getValue(); }
    bool isHostStateReloadAllowed() override { return files.loadingStatus.hostStateReloadAllowed; }
    void clearHostStateReloadAllowed() override { files.loadingStatus.hostStateReloadAllowed = false; }
    void setVerificationDone() override
    {
        // The loading thread clears the flag under the same lock when a load completes.
        const juce::ScopedLock sl (files.loadingStatus.lock);
        files.loadingStatus.verificationDone = true;
    }
    int getOrigin() override { return files.loadingStatus.origin; }
    juce::URL getCurrentPresetUrl() override { return files.getCurrentPresetUrl(); }
    juce::URL getCanonicalPresetUrl() override { return files.canonicalPresetUrl; }

    juce::String getMinimumVersion() override
    {
        return files.owner != nullptr ? files.owner->getPresetTree().getProperty ("minVersion").toString() : juce::String();
    }

    int countSoundsAwaitingLoading() override
    {
        int count = 0;
        if (files.owner != nullptr)
            if (auto* instrument = files.owner->getInstrument())
                for (auto* sound : instrument->sounds)
                    if (sound != nullptr && ! sound->isFileOpen())
                        ++count;
        return count;
    }

    bool reloadFrom (const juce::URL& candidate, int origin) override
    {
        return files.openFile (candidate, false, true, origin).success;
    }

    ZKPresetVerifier::Dialogs* getActiveEditorDialogs() override
    {
        if (files.owner != nullptr)
            if (auto* editor = files.owner->getEditorServices())
                return editor->getVerifierDialogs();
        return nullptr;
    }

private:
    ZKFileManager& files;
};

//==============================================================================
void ZKFileManager::initialise()
{
    if (owner == nullptr || settings == nullptr)
        return;

    if (installer != nullptr)
        installer->cleanUpTempFolders();

    displayName = owner->getVersionString();
    defaultSampleLibraryFolder = getDefaultSampleLibraryFolder().getFullPathName();

    getSampleLibraryDirectory();

    // Once the library folder is known: what killed installs left there and among the temporary files.
    if (installer != nullptr)
        installer->removeInterruptedInstalls();

    if (database != nullptr)
    {
        verifierHost = std::make_shared<VerifierHost> (*this);
        verifier = std::make_shared<ZKPresetVerifier> (*verifierHost, *database);
    }

    startTimer (restingTimerIntervalMs);
    loadingStatus.clearLines();
}

void ZKFileManager::verifyPreset (bool checkMinimumVersion)
{
    if (verifier != nullptr)
        verifier->verifyPreset (checkMinimumVersion);
}

//==============================================================================
std::unique_ptr<juce::XmlElement> ZKFileManager::createStateXml (bool forHost)
{
    if (owner == nullptr)
        return std::make_unique<juce::XmlElement> ("Corvalinthrop");

    // Until the message thread has loaded a state the host set, the host's state is that one.
    if (forHost)
        if (auto awaiting = copyStateAwaitingLoad())
            return awaiting;

    auto xml = owner->copyPresetTree().createXml();
    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> ("Corvalinthrop");

    if (forHost)
    {
        HostBookkeeping b;

        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            publishBookkeeping();
            b = readBookkeeping();
        }
        else
        {
            const juce::ScopedLock sl (bookkeepingLock);
            b = publishedBookkeeping;
        }

        xml->setAttribute (P::_presetName, b.presetName);
        xml->setAttribute (P::_libraryUrl, b.libraryUrl);
        xml->setAttribute (P::_libraryCanonicalUrl, b.canonicalUrl);
        xml->setAttribute (P::_sampleLibraryId, b.sampleLibraryId);
        xml->setAttribute (P::_libraryBookmark, b.bookmark);

        if (b.kbmFile.isNotEmpty())
            xml->setAttribute (P::_tuningKbmFile, b.kbmFile);
        if (b.sclFile.isNotEmpty())
            xml->setAttribute (P::_tuningSclFile, b.sclFile);

        xml->setAttribute (P::_tuningA69Frequency, b.a69Frequency);
    }
    else
    {
        stripPrivateAttributes (*xml, 10);
    }

    return xml;
}

ZKFileManager::HostBookkeeping ZKFileManager::readBookkeeping()
{
    HostBookkeeping b;
    b.presetName = displayName.toString();
    b.libraryUrl = getCurrentPresetUrl().toString (false);
    b.canonicalUrl = canonicalPresetUrl.toString (false);
    b.sampleLibraryId = juce::String (currentSampleLibraryId);
    b.bookmark = presetBookmark.toBase64Encoding();

    const auto& tuning = owner->getTuningManager();
    if (! tuning.getKbmFile().isEmpty())
        b.kbmFile = tuning.getKbmFile().getLocalFile().getFullPathName();
    if (! tuning.getSclFile().isEmpty())
        b.sclFile = tuning.getSclFile().getLocalFile().getFullPathName();
    b.a69Frequency = juce::String (tuning.getA4Frequency());
    return b;
}

void ZKFileManager::publishBookkeeping()
{
    if (owner == nullptr)
        return;

    auto b = readBookkeeping();
    const juce::ScopedLock sl (bookkeepingLock);
    std::swap (publishedBookkeeping, b);
}

void ZKFileManager::stripPrivateAttributes (juce::XmlElement& element, int depth)
{
    for (int i = element.getNumAttributes(); --i >= 0;)
    {
        const auto name = element.getAttributeName (i);
        if (name.startsWithChar ('_'))
            element.removeAttribute (name);
    }

    if (depth >= 1)
        for (auto* child : element.getChildIterator())
            stripPrivateAttributes (*child, depth - 1);
}

std::unique_ptr<juce::XmlElement> ZKFileManager::copyStateAwaitingLoad()
{
    const juce::ScopedLock sl (stateAwaitingLoadLock);
    if (stateAwaitingLoad == nullptr)
        return {};

    auto tree = juce::ValueTree::fromXml (*stateAwaitingLoad);
    if (owner != nullptr && owner->writeHostParameterChanges (tree))
        if (auto xml = tree.createXml())
            return xml;

    return std::make_unique<juce::XmlElement> (*stateAwaitingLoad);
}

void ZKFileManager::setStateAwaitingLoad (const juce::XmlElement* state)
{
    auto copy = state != nullptr ? std::make_unique<juce::XmlElement> (*state) : nullptr;
    const juce::ScopedLock sl (stateAwaitingLoadLock);
    std::swap (stateAwaitingLoad, copy);
}

void ZKFileManager::setStateInformation (const void* data, int sizeInBytes)
{
    {
        const juce::ScopedLock sl (pendingStateLock);
        stateInformationXml = ZKXmlReader::parseBinary (data, sizeInBytes, "the state the host restored");

        if (stateInformationXml == nullptr)
        {
            hostStateAwaitingLoad = false;
            setStateAwaitingLoad (nullptr);
            log (ZKLogLevel::verbose, "setStateInformation(): Unable to get XML from binary data. Not storing the data or anything");
            return;
        }

        log (ZKLogLevel::verbose, "setStateInformation(): Data seems valid.");

        // A host reads the parameters and the state back as soon as this returns, which on a host's
        // thread is long before the message thread loads the state: the parameters take their
        // restored values now, and the host's state is this one until it has been loaded.
        if (owner != nullptr && stateInformationXml->hasTagName ("Corvalinthrop"))
        {
            owner->restoreHostParameters (juce::ValueTree::fromXml (*stateInformationXml));
            setStateAwaitingLoad (stateInformationXml.get());
        }
        else
        {
            setStateAwaitingLoad (nullptr);
        }

        ++hostStateGeneration;
        hostStateAwaitingLoad = true;
    }

    if (owner != nullptr && owner->hasStartupDelayPassed())
    {
        initialLoadStarted = true;

        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
            && juce::MessageManager::getInstanceWithoutCreating()->isThisTheMessageThread())
        {
            loadStateInformationAsNeeded();
        }
        else
        {
            const auto token = alive;
            juce::MessageManager::callAsync ([this, token]
            {
                if (token->load() && owner != nullptr && ! owner->isBeingDestroyed())
                    loadStateInformationAsNeeded();
            });
        }
    }
    else
    {
        log (ZKLogLevel::verbose, "setStateInformation(): We are still in the embargo stage.");
    }
}

bool ZKFileManager::hasPendingState() const
{
    const juce::ScopedLock sl (pendingStateLock);
    return stateInformationXml != nullptr;
}

void ZKFileManager::loadStateInformationAsNeeded()
{
    loadHostState (false);
}

void ZKFileManager::loadHostState (bool duringStartupDelay)
{
    if (owner == nullptr || (! duringStartupDelay && ! owner->hasStartupDelayPassed()))
    {
        log (ZKLogLevel::verbose, "loadStateInformationAsNeeded() called but we are still in embargo period");
        return;
    }

    const juce::ScopedLock sl (pendingStateLock);

    if (stateInformationXml == nullptr)
    {
        hostStateAwaitingLoad = false;
        log (ZKLogLevel::verbose, "loadStateInformationAsNeeded() called but stateInformationXml is null");
        return;
    }

    // Each state is loaded once, by the message thread or by an offline render that needed it first.
    if (! hostStateAwaitingLoad)
        return;

    log (ZKLogLevel::verbose, "loadStateInformationAsNeeded() called and we are out of embargo period");
    initialLoadStarted = true;

    {
        const juce::ScopedLock statusLock (loadingStatus.lock);
        loadingStatus.hostStateReloadAllowed = true;
    }

    // Counted as underway before it stops awaiting its load, so that a render never finds the state
    // neither awaiting its load nor loading.
    const LoadUnderway underway (*this);
    hostStateAwaitingLoad = false;

    const auto samplePath = stateInformationXml->getStringAttribute (P::_samplePath);
    const juce::File folder (samplePath.isNotEmpty() && juce::File::isAbsolutePath (samplePath) ? juce::File (samplePath)
                                                                                               : juce::File());

    loadStateFromXML (stateInformationXml.get(), {}, {}, {}, stateInformationXml->getStringAttribute (P::_presetName),
                      folder, originHostState);

    // The host is handed the restored state until the state of the loaded preset, with its
    // bookkeeping, can be had instead (a newer state that arrived meanwhile stays).
    onMessageThread ([this, generation = hostStateGeneration.load()]
    {
        if (generation == hostStateGeneration.load())
            setStateAwaitingLoad (nullptr);
    });

    setPresetFolder (getSamplePathFolder());
}

void ZKFileManager::timerCallback()
{
    {
        // An offline render loading a preset on its own thread: the bookkeeping and the verification
        // wait for the next tick.
        const juce::ScopedTryLock loading (loadLock);
        if (! loading.isLocked())
            return;

        publishBookkeeping();

        if (loadingStatus.isReadyForVerification())
        {
            if (verifier == nullptr || ! verifier->isWaitingForEditor())
                log (ZKLogLevel::verbose, "timerCallback(): about to verify preset");
            verifyPreset (true);
        }
    }

    // A load restarts the timer at 100 ms; once it is over and its preset verified, the timer goes
    // back to its resting pace.
    if (initialLoadStarted && getTimerInterval() < restingTimerIntervalMs && ! loadingStatus.loadingInProgress.load()
        && ! loadingStatus.isReadyForVerification())
        startTimer (restingTimerIntervalMs);

    if (initialLoadStarted || owner == nullptr)
        return;

    if (owner->hasStartupDelayPassed())
    {
        log (ZKLogLevel::verbose, "timerCallback(): We are out of embargo.");
        log (ZKLogLevel::verbose, "timerCallback(): About to load the initial preset.");
        initialLoadStarted = true;
        loadInitialPreset();
    }
}

void ZKFileManager::loadInitialPreset()
{
    if (hasPendingState())
    {
        loadStateInformationAsNeeded();
        return;
    }

    auto* instrument = owner != nullptr ? owner->getInstrument() : nullptr;

    if (getCurrentPresetUrl().isEmpty() && defaultBundlePath.isNotEmpty() && juce::File::isAbsolutePath (defaultBundlePath)
        && juce::File (defaultBundlePath).exists() && (instrument == nullptr || instrument->groups.isEmpty())
        && installer != nullptr)
    {
        const auto bundle = juce::URL (juce::File (defaultBundlePath));
        installer->installLibraryFolder (bundle, bundle, false, false, originHostState);
    }
}

//==============================================================================
ZKWriteResult ZKFileManager::savePresetToFile (const juce::File& file)
{
    return savePreset (file, [this] { return createStateXml (false); });
}

juce::String ZKFileManager::describeFailedSave (const juce::File& file, const ZKWriteResult& result)
{
    return "Unable to save the preset to " + file.getFullPathName() + ": " + result.error + ".";
}

ZKWriteResult ZKFileManager::saveStateTreeToFile (const juce::File& file)
{
    return savePreset (file, [this]() -> std::unique_ptr<juce::XmlElement>
    {
        if (owner == nullptr)
            return nullptr;
        return owner->copyPresetTree().createXml();
    });
}

ZKWriteResult ZKFileManager::savePreset (const juce::File& file, const std::function<std::unique_ptr<juce::XmlElement>()>& makeXml)
{
    const auto fail = [this, &file] (const juce::String& reason)
    {
        auto failed = ZKWriteResult::failure (reason);
        log (ZKLogLevel::important, describeFailedSave (file, failed));
        return failed;
    };

    if (hostStateAwaitingLoad.load() || loadsUnderway.load() > 0)
        return fail ("a preset is still being opened");

    const auto xml = makeXml();
    if (xml == nullptr)
        return fail ("there is no preset to save");

    // The folder whose presets the arrows and the preset menu step through, before the saved file
    // becomes the current preset.
    const auto listedFolder = libraryPresets.isEmpty() || ! canonicalPresetUrl.isLocalFile() ? juce::File()
                                                                                                : presetListFolder (canonicalPresetUrl);
    const auto oldFolder = getPresetFolder();
    const auto newFolder = file.getParentDirectory();
    const bool moves = oldFolder.getFullPathName().isNotEmpty() && oldFolder != newFolder;
    if (moves)
        rebaseSamplePaths (*xml, oldFolder, getSamplePathFolder(), newFolder);

    const auto written = ZKSafeFileWriter::writeXml (file, *xml, presetFileFormat());
    if (! written)
        return fail (written.error);

    // A new preset saved into that folder joins the list, in its path order.
    const juce::URL savedUrl (file);
    if (listedFolder != juce::File() && file.isAChildOf (listedFolder) && ! libraryPresets.contains (savedUrl))
    {
        int at = 0;
        while (at < libraryPresets.size()
               && libraryPresets.getReference (at).getLocalFile().getFullPathName().compare (file.getFullPathName()) < 0)
            ++at;
        libraryPresets.insert (at, savedUrl);
        hasLibraryPresets = true;
    }

    // Only a preset that now exists on disk is named after its file. The paths in memory stay
    // relative to the folder the preset came from, which stays (or, when there was none, becomes)
    // the folder they resolve against after the preset's own.
    if (moves && getSamplePathFolder().getFullPathName().isEmpty())
        setSamplePathFolder (oldFolder);
    setPresetFolder (newFolder);
    displayName = file.getFileNameWithoutExtension();
    setCurrentPresetUrl (juce::URL (file));
    canonicalPresetUrl = juce::URL (file);
    isEXSImport = false;
    isSFZImport = false;
    findPreviousPreset();
    findNextPreset();
    publishBookkeeping();
    unsavedEdits = false;
    return written;
}

void ZKFileManager::newPreset()
{
    if (askBeforeLeaving (originUser, false, [this] { newPreset(); }))
        return;

    const auto previousName = displayName.toString();

    cancelArchiveOpening ("a new preset was made");
    const LoadUnderway underway (*this);
    unloadPreset (true, true);

    auto xml = juce::parseXML ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Corvalinthrop></Corvalinthrop>");

    const auto presetFolderNow = getPresetFolder();
    const auto folder = presetFolderNow.isDirectory() ? presetFolderNow : juce::File (sampleLibraryFolder);
    const auto baseName = previousName.isNotEmpty() ? previousName : juce::String ("Untitled Preset");
    auto file = presetFolderNow.getChildFile (baseName + ".zkpreset");
    for (int n = 2; file.exists(); ++n)
        file = presetFolderNow.getChildFile (baseName + " (" + juce::String (n) + ").zkpreset");
    const juce::URL url (file);

    loadStateFromXML (xml.get(), url, url, {}, "Untitled Preset", folder, originUser);
}
