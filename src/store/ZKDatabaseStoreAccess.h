#pragma once

#include "library/ZKDatabase.h"
#include "store/ZKStoreLibraryAccess.h"

// The store client's access to the program's library database.
class ZKDatabaseStoreAccess : public ZKStoreLibraryAccess
{
public:
    explicit ZKDatabaseStoreAccess (ZKDatabase& databaseToUse) : database (databaseToUse) {}

    juce::Array<ZKDatabaseProduct> getAllProducts() override { return database.getAllProducts(); }
    ZKDatabaseProduct getProduct (int productId) override { return database.getProduct (productId); }

    int addOrUpdateProduct (int productId, juce::String name, juce::URL coverArtUrl, VersionNumber latestVersion,
                            VersionNumber downloadedVersion, juce::String shortDescription, juce::String longDescription,
                            float price, juce::String publisherName, int publisherId, juce::int64 releaseDate,
                            juce::URL onlineUrl, bool forPatronsOnly) override
    {
        return database.addOrUpdateProduct (productId, name, coverArtUrl, latestVersion, downloadedVersion, shortDescription,
                                            longDescription, price, publisherName, publisherId, releaseDate, onlineUrl,
                                            forPatronsOnly);
    }

    bool removeProduct (const ZKDatabaseProduct& product) override { return database.removeProduct (product); }

    juce::Array<ZKDatabaseSampleLibrary> getSampleLibrariesForProduct (juce::String productId) override
    {
        return database.getSampleLibrariesForProduct (productId);
    }

    int addOrUpdateSampleLibrary (juce::File folder, juce::String name, juce::String productId, VersionNumber version) override
    {
        // The store records what it has just installed.
        return database.addOrUpdateSampleLibrary (folder, name, productId, version, ZKDatabase::InfoFile::write);
    }

    ZKDatabaseSampleLibrary getSampleLibrary (int id) override { return database.getSampleLibrary (id); }
    bool removeSampleLibrary (int id) override { return database.removeSampleLibrary (id); }
    bool setSampleLibraryFileUrl (int id, juce::URL url) override { return database.setSampleLibraryFileUrl (id, url); }

private:
    ZKDatabase& database;
};
