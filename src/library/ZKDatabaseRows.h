#pragma once

#include <juce_core/juce_core.h>
#include <string>

#include "foundation/VersionNumber.h"

// Row types of the library database. Each is a plain value type; a default-constructed row has a
// negative key, which is how a lookup that found nothing is recognised.

// Kind of a search-index entry (the `is_preset` column).
enum ZKSearchIndexKind
{
    ZKSearchIndexKindFolder = 0,
    ZKSearchIndexKindSampleLibrary = 1,
    ZKSearchIndexKindPreset = 2
};

struct DBDatabaseSchemaVersion
{
    int id = -1;
    int version = 0;
};

struct ZKDatabaseSampleLibrary
{
    int sampleLibraryId = -1;
    juce::String name;
    juce::URL fileUrl;
    juce::URL coverArtUrl;
    VersionNumber version;
    juce::String productId;
    juce::MemoryBlock appleBookmark;
    bool isFavorite = false;
};

struct ZKDatabasePreset
{
    int presetId = -1;
    int sampleLibraryId = -1;
    juce::String name;
    juce::URL fileUrl;
    juce::URL coverArtUrl;
    juce::String productId;
    juce::MemoryBlock appleBookmark;
    bool isFavorite = false;
};

struct ZKDatabaseProduct
{
    int id = -1;
    int productId = -1;
    juce::String name;
    VersionNumber latestVersion;
    VersionNumber downloadedVersion;
    juce::URL coverArtUrl;
    juce::String shortDescription;
    juce::String longDescription;
    float price = 0.0f;
    juce::String publisherName;
    int publisherId = -1;
    juce::int64 releaseDate = 0;
    juce::URL onlineUrl;
    bool forPatronsOnly = false;
};

struct ZKDatabaseTempDirectory
{
    int tempDirectoryId = -1;
    juce::String path;
    juce::int64 createdAt = 0;
};

struct ZKDatabaseSearchIndexFile
{
    int id = -1;
    int searchIndex = 0;
    std::string path;
    std::string name;
    int isPreset = ZKSearchIndexKindFolder;
};

struct ZKDatabaseSetting
{
    int id = -1;
    std::string name;
    std::string value;
};

// Helpers for the three-part version, which has no comparison of its own.
inline bool isNoVersion (const VersionNumber& v) noexcept { return v.major == 0 && v.minor == 0 && v.patch == 0; }
inline bool sameVersion (const VersionNumber& a, const VersionNumber& b) noexcept
{
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
}
