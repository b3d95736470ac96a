#pragma once

#include <juce_core/juce_core.h>

#include "foundation/VersionNumber.h"
#include "library/ZKDatabaseRows.h"

// What the store client uses of the library database: the products table and the sample-library rows
// of store products. The program hands in the database itself (see ZKDatabaseStoreAccess); the
// operations keep the database's names and meanings.
class ZKStoreLibraryAccess
{
public:
    virtual ~ZKStoreLibraryAccess() = default;

    virtual juce::Array<ZKDatabaseProduct> getAllProducts() = 0;
    virtual ZKDatabaseProduct getProduct (int productId) = 0;
    virtual int addOrUpdateProduct (int productId, juce::String name, juce::URL coverArtUrl, VersionNumber latestVersion,
                                    VersionNumber downloadedVersion, juce::String shortDescription,
                                    juce::String longDescription, float price, juce::String publisherName,
                                    int publisherId, juce::int64 releaseDate, juce::URL onlineUrl,
                                    bool forPatronsOnly) = 0;
    virtual bool removeProduct (const ZKDatabaseProduct& product) = 0;

    virtual juce::Array<ZKDatabaseSampleLibrary> getSampleLibrariesForProduct (juce::String productId) = 0;
    virtual int addOrUpdateSampleLibrary (juce::File folder, juce::String name, juce::String productId,
                                          VersionNumber version) = 0;
    virtual ZKDatabaseSampleLibrary getSampleLibrary (int sampleLibraryId) = 0;
    virtual bool removeSampleLibrary (int sampleLibraryId) = 0;
    virtual bool setSampleLibraryFileUrl (int sampleLibraryId, juce::URL url) = 0;
};
