// The sample-library folder, stepping through the presets of the current library, the current
// preset's favourite flag, finished downloads, and library folders and the library information file.
#include "processor/ZKFileManager.h"

#include "foundation/Folders.h"
#include "foundation/ZKLogger.h"
#include "library/ZKDatabase.h"
#include "platform/ZKLibraryInfoFile.h"
#include "processor/ZKPresetNavigation.h"

//==============================================================================
void ZKFileManager::getSampleLibraryDirectory()
{
    // Without settings the folder, the bundle path and the folder status all keep the values they
    // had.
    if (settings == nullptr)
        return;

    const auto location = ZKSampleLibraryLocation::read (*settings, defaultSampleLibraryFolder);
    sampleLibraryFolder = location.sampleLibraryFolder;
    defaultBundlePath = location.defaultBundlePath;
    loadingStatus.libraryFolderStatus = location.libraryFolderStatus;
}

// With settings, the folder kept here is the one the store call returns. Without them the path is
// resolved against the working directory and lasts only as long as this object.
void ZKFileManager::setSampleLibraryDirectory (const juce::String& path, const juce::URL& url)
{
    // The database keeps its rows and the default bundle's path stays until the next start.
    if (settings != nullptr)
        sampleLibraryFolder = ZKSampleLibraryLocation::store (*settings, path, url);
    else
        sampleLibraryFolder = juce::File::getCurrentWorkingDirectory().getChildFile (replaceUserProfileToken (path)).getFullPathName();

    // Each listener gets this local copy, so one that sets the folder again from its callback does
    // not change the string the others receive.
    const auto folder = sampleLibraryFolder;
    listeners.call ([&folder] (Listener& l) { l.sampleLibraryLocationChanged (folder); });

    // Set after the listeners have run, so a listener that reads the status in its callback still
    // sees the earlier one.
    loadingStatus.libraryFolderStatus = ZKSampleLibraryLocation::inOrder;
}

juce::Result ZKFileManager::showSampleLibraryFolder()
{
    return ZKSampleLibraryLocation::showInFileBrowser (sampleLibraryFolder);
}

// False also covers the case where there is no installer to do the deletion.
bool ZKFileManager::deleteSampleLibrary (const juce::File& folder, const ZKDatabaseSampleLibrary& row)
{
    return installer != nullptr && installer->deleteSampleLibrary (folder, row);
}

bool ZKFileManager::deleteProductSampleLibraries (const juce::String& productId)
{
    return installer != nullptr && installer->deleteProductSampleLibraries (productId);
}

bool ZKFileManager::isProductLibraryLoaded (const juce::String& productId)
{
    return installer != nullptr && installer->isProductLibraryLoaded (productId, getCurrentPresetUrl(), canonicalPresetUrl);
}

//==============================================================================
int ZKFileManager::getCurrentPresetIndex() const
{
    return ZKPresetNavigation::getCurrentPresetIndex (libraryPresets, getCurrentPresetUrl(), canonicalPresetUrl);
}

void ZKFileManager::loadLibraryPreset (int index)
{
    // With three presets the indices 0 to 2 pass, while -1 and 3 are refused. An empty list
    // refuses every index.
    if (! juce::isPositiveAndBelow (index, libraryPresets.size()))
    {
        log (ZKLogLevel::important, "We've received a request to load a library preset with index " + juce::String (index)
                                        + " this is out of range. This should never happen.");
        return;
    }

    // Copies: the load replaces both members with what it is given.
    const auto presets = libraryPresets;
    const auto canonical = canonicalPresetUrl;
    // The list goes along with the address because loadStateFromXML keeps a list that is not empty
    // and otherwise searches the preset folder again.
    loadPresetFromURL (presets.getReference (index), canonical, presets, false, originUser, [] (const LoadResult&) {});
}

// Depends on libraryPresets and canonicalPresetUrl, so loadStateFromXML calls it only after
// setting both. Without a database the result is an empty address, which also clears a neighbour
// left from an earlier preset.
void ZKFileManager::findNextPreset()
{
    nextPresetUrl = database != nullptr
                        ? ZKPresetNavigation::findNextPreset (libraryPresets, getCurrentPresetUrl(), canonicalPresetUrl, *database)
                        : juce::URL();
}

void ZKFileManager::findPreviousPreset()
{
    previousPresetUrl = database != nullptr
                            ? ZKPresetNavigation::findPreviousPreset (libraryPresets, getCurrentPresetUrl(), canonicalPresetUrl, *database)
                            : juce::URL();
}

void ZKFileManager::loadNextPreset()
{
    openNeighbour (true);
}

void ZKFileManager::loadPreviousPreset()
{
    openNeighbour (false);
}

// Uses the neighbour worked out at the last load and searches only if that is empty. If the search
// finds nothing either, the current preset stays.
void ZKFileManager::openNeighbour (bool next)
{
    // A reference to the member, so the address that the search below stores there is seen through
    // it.
    auto& neighbour = next ? nextPresetUrl : previousPresetUrl;
    if (neighbour.isEmpty())
        next ? findNextPreset() : findPreviousPreset();

    // A copy: the load works out both neighbours again.
    if (const auto url = neighbour; ! url.isEmpty())
        openURL (url, false, false, originUser);
}

// The address the preset was opened from comes first; the canonical one stands in only when that
// is empty.
juce::URL ZKFileManager::getPresetUrlToReload() const
{
    const auto url = getCurrentPresetUrl();
    return url.isEmpty() ? canonicalPresetUrl : url;
}

// False means either that there is no address to reload from or that opening it failed.
bool ZKFileManager::reloadPreset()
{
    const auto url = getPresetUrlToReload();
    if (url.isEmpty())
        return false;

    return openURL (url, false, false, originUser).success;
}

void ZKFileManager::toggleCurrentPresetFavorite()
{
    if (database == nullptr)
        return;

    // Tests whether a result came back, not the flag itself: a preset that has just stopped being
    // a favourite still enters the branch. Without a result the flag stays as it was.
    if (const auto isFavorite = ZKPresetNavigation::toggleCurrentPresetFavorite (*database, currentPresetDatabaseId))
    {
        currentPresetIsFavorite = *isFavorite;
        // The same signal that recording a finished load in the database gives.
        loadingStatus.presetReady = true;
    }
}

//==============================================================================
void ZKFileManager::finished (juce::URL::DownloadTask* task, bool success)
{
    // A failed download changes nothing.
    if (task == nullptr || ! success)
        return;

    // Downloads report from their own thread; the listeners and the pending path belong to the
    // message thread.
    const auto target = task->getTargetLocation();
    // Already on the message thread, the listeners are called before this returns.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        downloadFinished (target);
        return;
    }

    // The posted call may run after this object has gone, so it holds its own share of the flag
    // and tests it before touching any member. It carries the target file rather than the task for
    // the same reason.
    const auto token = alive;
    juce::MessageManager::callAsync ([this, token, target]
    {
        if (token->load())
            downloadFinished (target);
    });
}

// Only the download whose target matches the pending path is announced. Any other leaves the
// pending path in place, so the awaited one can still arrive.
void ZKFileManager::downloadFinished (const juce::File& target)
{
    const auto pending = pendingDownloadPath;
    // The absolute path test comes before the juce::File is made, since that constructor expects
    // an absolute path.
    const bool isPending = pending.isNotEmpty() && juce::File::isAbsolutePath (pending) && target == juce::File (pending);

    if (! isPending)
    {
        log (ZKLogLevel::verbose, "Unable to move downloaded file to " + pending);
        return;
    }

    // Cleared before the listeners run, so a path set by a listener that starts another download
    // is not wiped. The listeners get the local copy, and a second report for the same target
    // finds nothing pending.
    pendingDownloadPath.clear();
    listeners.call ([&pending] (Listener& l) { l.fileDownloadFinished (pending); });
}

//==============================================================================
bool ZKFileManager::isSampleLibraryFolder (const juce::File& file)
{
    return ZKLibraryInfoFile::isSampleLibraryFolder (file);
}

bool ZKFileManager::writeLibraryInfoFile (const juce::File& folder, const juce::String& name, const juce::String& productId,
                                          const juce::URL& coverArt, const VersionNumber& version)
{
    return ZKLibraryInfoFile::writeLibraryInfoFile (folder, name, productId, coverArt, version);
}

void ZKFileManager::readLibraryInfoFile (const juce::File& folder, juce::String& name, juce::String& productId,
                                         juce::URL& coverArt, VersionNumber& version)
{
    ZKLibraryInfoFile::readLibraryInfoFile (folder, name, productId, coverArt, version);
}

// Needs no installer object, unlike the deletions above, so it also works while installer is null.
juce::File ZKFileManager::unzipLibraryToTempDir (const juce::URL& url)
{
    return ZKLibraryInstaller::unzipLibraryToTempDir (url);
}

bool ZKFileManager::copyDirectory (const juce::File& source, const juce::File& target)
{
    return ZKLibraryInstaller::copyDirectory (source, target);
}
