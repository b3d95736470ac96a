#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include "foundation/VersionNumber.h"
#include "library/ZKDatabaseRows.h"

// A product of the store catalog. Always held in a std::shared_ptr, so that the catalog, the store
// views, dialogs and background jobs share one record.
struct ZKStoreProduct
{
    ZKStoreProduct() = default;
    ZKStoreProduct (juce::String id, juce::String title, juce::String shortDescription, juce::String longDescription,
                    juce::String price, juce::String thumbnailUrl, juce::String url, bool purchased,
                    juce::String publisherName, juce::String publisherId, juce::int64 releaseDate,
                    VersionNumber version, VersionNumber downloadedVersion, bool forPatronsOnly);

    ZKStoreProduct (const ZKStoreProduct&);
    ZKStoreProduct& operator= (const ZKStoreProduct&);

    // The product's cover picture: from this record, else the process's image cache, else the
    // thumbnail folder, else fetched from `thumbnailUrl` (and kept at all three levels once it decodes;
    // a kept file that no longer decodes is fetched again). A null image when none can be had. Safe to call from the message thread and the store's task runner at once.
    juce::Image getThumbnailImage();
    // The same, fetching (when it must) through the given request, which another thread may cancel.
    juce::Image getThumbnailImage (class ZKStoreHttpRequest& request);

    // The cover picture only when it is already at hand: in this record, the process's image cache or
    // the thumbnail folder. Never touches the network, so views may call it while they paint; the
    // store client's prefetch fills the cache. A null image otherwise.
    juce::Image getCachedThumbnailImage();

    // The thumbnail's file in the thumbnail folder: its name is the address's 64-bit hash in decimal
    // with the address's file extension when that is a plain one (letters and digits only).
    static juce::File getThumbnailCacheFile (const juce::String& thumbnailUrl);

    // Changes `thumbnailUrl` while a prefetch job may be reading it; a changed address drops the
    // image loaded for the old one.
    void setThumbnailUrl (const juce::String& address);

    // Whether any of its libraries is installed here.
    bool isInstalled() const { return ! libraries.isEmpty(); }
    // Installed, and older than the catalog's version. A downloaded version of 0.x.y tells nothing
    // about what is installed: it never asks for an update.
    bool isUpdateAvailable() const { return isInstalled() && downloadedVersion.major != 0 && downloadedVersion < version; }

    juce::String id { "0" };
    juce::String title;
    juce::String price;
    juce::String thumbnailUrl;
    juce::String shortDescription;
    juce::String longDescription;
    juce::String url;
    VersionNumber version;
    VersionNumber downloadedVersion;
    bool purchased = false;
    juce::Array<ZKDatabaseSampleLibrary> libraries;
    juce::String publisherName;
    juce::String publisherId;
    juce::int64 releaseDate = 0;
    bool forPatronsOnly = false;
    juce::Image thumbnail;

private:
    // The picture from the record, the image cache or the thumbnail folder; `address` receives the
    // thumbnail address looked for (empty when there is none).
    juce::Image findCachedThumbnail (juce::String& address);
    juce::Image keepThumbnail (const juce::String& address, const juce::Image& image);

    // Guards `thumbnail` and `thumbnailUrl` between the prefetch jobs and the message thread.
    juce::CriticalSection thumbnailLock;
};
