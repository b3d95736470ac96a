#include "platform/ZKAudioFileReader.h"

#include "foundation/ZKRegularFile.h"

namespace ZKAudioFileReader
{
std::unique_ptr<juce::AudioFormatReader> create (juce::AudioFormatManager& formats, const juce::File& file,
                                                 juce::String& failure)
{
    auto stream = ZKRegularFile::openStream (file, failure);

    if (stream == nullptr)
        return {};

    for (auto* format : formats)
    {
        if (! format->canHandleFile (file))
            continue;

        if (auto* reader = format->createReaderFor (stream.get(), false))
        {
            stream.release(); // the reader owns it now
            return std::unique_ptr<juce::AudioFormatReader> (reader);
        }

        stream->setPosition (0);
    }

    failure = "no audio format reads it";
    return {};
}
} // namespace ZKAudioFileReader
