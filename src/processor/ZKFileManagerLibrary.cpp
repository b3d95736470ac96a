#include "processor/ZKFileManager.h"

#include "processor/ZKLibraryInfoFile.h"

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

juce::File ZKFileManager::unzipLibraryToTempDir (const juce::URL& url)
{
    return ZKLibraryInstaller::unzipLibraryToTempDir (url);
}

bool ZKFileManager::copyDirectory (const juce::File& source, const juce::File& target)
{
    return ZKLibraryInstaller::copyDirectory (source, target);
}
