// Feeds arbitrary bytes to the image decoder: every input must give a picture of an allowed size or
// an empty one, never a crash, a hang or a run-away allocation.
#include "platform/ZKImageDecoder.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto image = ZKImageDecoder::decode (data, size, "fuzz input");

    if (image.isValid()
        && (image.getWidth() > ZKImageDecoder::maxSide || image.getHeight() > ZKImageDecoder::maxSide
            || (juce::int64) image.getWidth() * image.getHeight() > ZKImageDecoder::maxPixels))
        std::abort();

    return 0;
}
