#include "store/ZKStoreProduct.h"
#include "store/ZKStoreHttp.h"
#include "store/ZKStoreSettings.h"

#include "foundation/Folders.h"
#include "foundation/ValueParsers.h"
#include "foundation/ZKLogger.h"
#include "platform/ZKImageDecoder.h"

ZKStoreProduct::ZKStoreProduct (juce::String id_, juce::String title_, juce::String shortDescription_,
                                juce::String longDescription_, juce::String price_, juce::String thumbnailUrl_,
                                juce::String url_, bool purchased_, juce::String publisherName_,
                                juce::String publisherId_, juce::int64 releaseDate_, VersionNumber version_,
                                VersionNumber downloadedVersion_, bool forPatronsOnly_)
    : id (std::move (id_)), title (std::move (title_)), price (std::move (price_)), thumbnailUrl (std::move (thumbnailUrl_)),
      shortDescription (std::move (shortDescription_)), longDescription (std::move (longDescription_)), url (std::move (url_)),
      version (version_), downloadedVersion (downloadedVersion_), purchased (purchased_),
      publisherName (std::move (publisherName_)), publisherId (std::move (publisherId_)), releaseDate (releaseDate_),
      forPatronsOnly (forPatronsOnly_)
{
}

ZKStoreProduct::ZKStoreProduct (const ZKStoreProduct& other)
{
    *this = other;
}

ZKStoreProduct& ZKStoreProduct::operator= (const ZKStoreProduct& other)
{
    if (this == &other)
        return *this;

    juce::Image otherThumbnail;
    juce::String otherThumbnailUrl;

    {
        const juce::ScopedLock sl (other.thumbnailLock);
        otherThumbnail = other.thumbnail;
        otherThumbnailUrl = other.thumbnailUrl;
    }

    id = other.id;
    title = other.title;
    price = other.price;
    shortDescription = other.shortDescription;
    longDescription = other.longDescription;
    url = other.url;
    version = other.version;
    downloadedVersion = other.downloadedVersion;
    purchased = other.purchased;
    libraries = other.libraries;
    publisherName = other.publisherName;
    publisherId = other.publisherId;
    releaseDate = other.releaseDate;
    forPatronsOnly = other.forPatronsOnly;

    const juce::ScopedLock sl (thumbnailLock);
    thumbnail = otherThumbnail;
    thumbnailUrl = otherThumbnailUrl;
    return *this;
}

void ZKStoreProduct::setThumbnailUrl (const juce::String& address)
{
    const juce::ScopedLock sl (thumbnailLock);

    if (thumbnailUrl == address)
        return;

    thumbnailUrl = address;
    thumbnail = {};
}

juce::File ZKStoreProduct::getThumbnailCacheFile (const juce::String& address)
{
    auto folder = getThumbnailFolder();

    if (folder == juce::File())
        return {};

    // The extension comes from outside: only a short run of letters and digits is kept, so the name
    // can never leave the thumbnail folder or carry path characters.
    auto extension = getUrlFileExtension (juce::URL (address));

    if (! extension.startsWithChar ('.'))
        extension = "." + extension;

    auto plain = extension.substring (1);

    if (plain.isEmpty() || plain.length() > 8
        || ! plain.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
        extension = ".img";

    return folder.getChildFile (juce::String (address.hashCode64()) + extension);
}

juce::Image ZKStoreProduct::getThumbnailImage()
{
    ZKStoreHttpRequest request;
    return getThumbnailImage (request);
}

juce::Image ZKStoreProduct::getCachedThumbnailImage()
{
    juce::String address;
    return findCachedThumbnail (address);
}

juce::Image ZKStoreProduct::findCachedThumbnail (juce::String& address)
{
    {
        const juce::ScopedLock sl (thumbnailLock);

        if (thumbnail.isValid() && thumbnail.getHeight() > 0)
            return thumbnail;

        if (thumbnailUrl.isEmpty())
            return thumbnail;

        address = thumbnailUrl;
    }

    const auto hash = address.hashCode64();
    auto cached = juce::ImageCache::getFromHashCode (hash);

    if (cached.isValid() && cached.getHeight() > 0)
        return keepThumbnail (address, cached);

    auto file = getThumbnailCacheFile (address);

    if (file != juce::File() && file.existsAsFile())
    {
        auto image = ZKImageDecoder::decodeFile (file);

        if (image.isValid())
        {
            juce::ImageCache::addImageToCache (image, hash);
            return keepThumbnail (address, image);
        }

        // A kept copy that no longer reads as a picture is dropped and fetched again.
        file.deleteFile();
    }

    return {};
}

juce::Image ZKStoreProduct::keepThumbnail (const juce::String& address, const juce::Image& image)
{
    const juce::ScopedLock sl (thumbnailLock);

    if (thumbnailUrl == address)
        thumbnail = image;

    return image;
}

juce::Image ZKStoreProduct::getThumbnailImage (ZKStoreHttpRequest& request)
{
    juce::String address;
    auto found = findCachedThumbnail (address);

    if (found.isValid() || address.isEmpty())
        return found;

    auto keep = [this, &address] (const juce::Image& image) { return keepThumbnail (address, image); };
    const auto hash = address.hashCode64();
    auto file = getThumbnailCacheFile (address);

    ZKStoreHttpRequest::Options options;
    options.connectTimeoutMs = ZKStoreSettings::getRequestTimeoutMs();
    options.totalLimitMs = ZKStoreSettings::getRequestTotalLimitMs();
    options.maxBytes = ZKStoreSettings::maxResponseBytes;

    auto answer = request.perform (juce::URL (address), options);

    if (! answer.connected || answer.statusCode >= 400 || answer.data.isEmpty())
        return keep ({});

    // Only a picture that decodes is kept, so a damaged answer is asked for again next time.
    auto image = ZKImageDecoder::decode (answer.data.getData(), answer.data.getSize(), address);

    if (! image.isValid())
        return keep ({});

    if (file != juce::File() && file.getParentDirectory().isDirectory())
    {
        if (! file.replaceWithData (answer.data.getData(), answer.data.getSize()))
            if (auto* logger = ZKLogger::getInstance())
                logger->logImportant ("Unable to write the contents of URL '" + address + "' to '"
                                      + file.getFullPathName() + "'.");
    }

    juce::ImageCache::addImageToCache (image, hash);
    return keep (image);
}
