#include "platform/ZKImageDecoder.h"

// Provisional: hands the bytes to JUCE's readers until the guarded readers are in place.
juce::Image ZKImageDecoder::decode (const void* data, size_t numBytes, const juce::String&)
{
    if (data == nullptr || numBytes == 0 || numBytes > maxInputBytes)
        return {};
    return juce::ImageFileFormat::loadFrom (data, numBytes);
}

juce::Image ZKImageDecoder::decodeFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.existsAsFile() || file.getSize() > (juce::int64) maxInputBytes || ! file.loadFileAsData (bytes))
        return {};
    return decode (bytes.getData(), bytes.getSize(), file.getFullPathName());
}
