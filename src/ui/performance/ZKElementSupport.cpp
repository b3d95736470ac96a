/*
 * Holds the steps the elements share: bringing changed values to the message thread, turning
 * attributes into usable numbers and placements, and finding pictures. Elements store their
 * pending values first and then call applyPendingValues, which decides where handleAsyncUpdate
 * runs. Pictures come from the preset's own store when the resolver has one, otherwise from JUCE's
 * image cache or the decoder.
 */
#include "ui/performance/ZKElementSupport.h"

#include "effects/ZKRelativePathResolver.h"
#include "foundation/ZKLogger.h"
#include "platform/ZKImageDecoder.h"
#include "platform/ZKPresetPictures.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <limits>

namespace ZKElementSupport
{
bool isMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

void applyPendingValues (juce::AsyncUpdater& element)
{
    if (isMessageThread())
    {
        element.cancelPendingUpdate();
        element.handleAsyncUpdate();
    }
    else
    {
        element.triggerAsyncUpdate();
    }
}

// A text without a number reads as 0, not as the default, and so does a missing attribute unless
// the caller gives getProperty a default too.
double readNumber (const juce::var& value, double defaultValue)
{
    const auto number = (double) value;
    return std::isfinite (number) ? number : defaultValue;
}

int readInteger (const juce::var& value, int defaultValue)
{
    const auto number = readNumber (value, (double) defaultValue);
    // Converting a double outside the range of int is undefined, so it is limited first: 1e12
    // gives 2147483647. The fraction is cut off, so 2.9 gives 2.
    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), number);
}

int placementForAspectMode (const juce::String& text)
{
    // Without an alignment flag JUCE centres: a 200x100 picture in a 100x100 area becomes 100x50
    // with 25 free above and below.
    return text.trim().toLowerCase() == "stretch" ? juce::RectanglePlacement::stretchToFit
                                                  : juce::RectanglePlacement::onlyReduceInSize;
}

juce::Image loadPresetImage (const ZKRelativePathResolver* resolver, const juce::String& path)
{
    if (path.isEmpty())
        return {};

    const auto fullPath = resolver != nullptr ? resolver->resolveRelativePath (path) : juce::String();
    if (fullPath.isNotEmpty())
    {
        // The preset's own pictures: one copy of each, within the preset's memory budget. Only a
        // picture that failed now for the first time is logged here; the decoder has said why, and a
        // refusal for memory is logged by the pictures themselves.
        if (auto* pictures = resolver->getPresetPictures())
        {
            auto outcome = ZKPresetPictures::Outcome::failed;
            auto image = pictures->load (juce::File (fullPath), &outcome);
            if (image.isValid() || outcome != ZKPresetPictures::Outcome::failed)
                return image;
        }
        else
        {
            // The cache is asked by path alone, so a cached picture is used even if its file has
            // changed since.
            const auto hash = fullPath.hashCode64();
            auto image = juce::ImageCache::getFromHashCode (hash);
            if (image.isValid())
                return image;

            image = ZKImageDecoder::decodeFile (juce::File (fullPath));
            if (image.isValid())
            {
                juce::ImageCache::addImageToCache (image, hash);
                return image;
            }
        }
    }

    if (auto* logger = ZKLogger::getInstance())
        logger->logStandard ((fullPath.isEmpty() ? "Image not found: " : "Image could not be read: ") + path);
    return {};
}
} // namespace ZKElementSupport
