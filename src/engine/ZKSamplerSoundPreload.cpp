#include "engine/ZKSamplerSound.h"

#include "foundation/ValueParsers.h"
#include "foundation/ZKLogger.h"

#include <cstring>
#include <new>
#include <utility>

// A zone's preloads and its reads of sample frames, from the preload or the file.

namespace
{
void allocateChannels (juce::AudioBuffer<float>& buffer, int channels, int frames, const juce::String& fileName)
{
    try
    {
        buffer.setSize (channels, juce::jmax (0, frames), false, true, false);
    }
    catch (const std::bad_alloc&)
    {
        throw LoadingError { fileName, "out of Memory!" };
    }
}
} // namespace

void ZKSamplerSound::setPreloadSize (int frames)
{
    const juce::ScopedLock sl (zoneLock);

    requestedPreloadSize = frames;

    if (! hasOpenFile())
    {
        if (auto* logger = ZKLogger::getInstance())
            logger->log (ZKLogLevel::severe, "Attempted to setPreloadSize() on a sample with a bad file. This hsould never happen.");
        return;
    }

    ZKWaveCacheFile::Ptr file (getCacheFile());

    // The start is read once: a binding may move it meanwhile, and the preload must hold the frames
    // from the one start it records.
    const auto len = fileLength();
    // A start past the zone's end (a preset may say anything) is read from that end: nothing lies
    // beyond it, and the positions counted from it stay within the numbers.
    const int from = juce::jlimit (0, juce::jmax (0, juce::jmin (len, getEnd())), start.load());
    const auto available = juce::jmax (0, len - juce::jmin (from, getEnd()));

    preloadSize = frames;
    if (frames < 0 || frames > available)
        preloadSize = available;

    // Preloads hold the file's own channels and are shared by the zones that would read the same frames.
    using Key = ZKSampleData::BufferKey;
    const int channels = juce::jlimit (1, 2, file->numChannels);
    const auto previousData = std::exchange (preloadData, file->getData());
    const auto previousPlain = std::move (startPreload);
    const auto previousPacked = std::move (packedPreload);
    const auto previousLooped = std::move (loopPreload);
    startPreload.reset();
    packedPreload.reset();
    loopPreload.reset();

    Key plainKey;
    plainKey.kind = Key::plainPreload;
    plainKey.channels = channels;
    plainKey.start = from;
    plainKey.frames = preloadSize;

    // A file of 16- or 24-bit frames keeps its plain preload in that form: converted from there as a
    // read of the file converts the frames, it plays the same.
    const auto content = file->getData();
    const int packedBytes = content != nullptr ? content->getPackedBytesPerSample() : 0;

    if (packedBytes > 0 && preloadSize > 0)
    {
        plainKey.kind = Key::packedPreload;
        packedPreload = file->findOrMakePackedBuffer (plainKey, [this, &file, channels, from, packedBytes] (ZKPackedFrames& frames)
        {
            try
            {
                frames.allocate (preloadSize, packedBytes, channels);
            }
            catch (const std::bad_alloc&)
            {
                throw LoadingError { fileName, "out of Memory!" };
            }

            // Read as floats as a float preload is (in one read: the pages of a file's map that a read
            // hands back are whole pages of its range), and packed back: exactly the file's own frames.
            juce::AudioBuffer<float> floats;
            allocateChannels (floats, channels, preloadSize, fileName);
            file->readSamples (&floats, 0, preloadSize, from);
            ZKSampleData::packIntegerFrames (floats.getReadPointer (0), channels > 1 ? floats.getReadPointer (1) : nullptr, packedBytes,
                                             channels, frames.frameAt (0), preloadSize);

            return from + preloadSize;
        }).packed;
    }
    else
    {
        startPreload = file->findOrMakeBuffer (plainKey, [this, &file, channels, from] (std::shared_ptr<juce::AudioBuffer<float>>& buffer)
        {
            allocateChannels (*buffer, channels, preloadSize, fileName);
            file->readSamples (buffer.get(), 0, preloadSize, from);
            return from + preloadSize;
        }).buffer;
    }

    preloadStart = from;
    positionAfterPreload = from + preloadSize;

    // The looped preload is needed when the requested frames, counted from the start, reach past the
    // loop end.
    if (loopEnabled && juce::jmin (getEnd(), loopEnd.load()) - from < frames)
    {
        if (getLoopEnd() > len - 1)
            throw LoadingError { fileName, "Loop end is longer than file length!" };

        Key loopKey;
        loopKey.kind = Key::loopedPreload;
        loopKey.channels = channels;
        loopKey.start = from;
        loopKey.frames = frames;
        loopKey.loopStart = getLoopStart();
        loopKey.loopEnd = getLoopEnd();
        loopKey.crossfade = getLoopCrossfade();
        loopKey.crossfadeMode = loopCrossfadeMode;
        loopKey.end = getEnd();

        const auto made = file->findOrMakeBuffer (loopKey, [this, channels, frames, from] (std::shared_ptr<juce::AudioBuffer<float>>& buffer)
        {
            allocateChannels (*buffer, channels, frames, fileName);
            return readLooped (*buffer, frames, from);
        });

        loopPreload = made.buffer;
        positionAfterPreload = made.positionAfter;
        useLoopPreload = true;
    }
    else
    {
        useLoopPreload = false;
    }

    if (previousData != nullptr)
    {
        previousData->releaseIfUnused (previousPlain);
        previousData->releaseIfUnused (previousPacked);
        previousData->releaseIfUnused (previousLooped);
    }
}

juce::AudioBuffer<float>* ZKSamplerSound::getPreloadBuffer (int& firstFrame)
{
    const ZKPackedFrames* packed = nullptr;
    return getPreloadBuffer (firstFrame, packed);
}

juce::AudioBuffer<float>* ZKSamplerSound::getPreloadBuffer (int& firstFrame, const ZKPackedFrames*& packed)
{
    const juce::ScopedLock sl (zoneLock);
    firstFrame = preloadStart;
    packed = useLoopPreload ? nullptr : packedPreload.get();
    auto* preload = useLoopPreload ? loopPreload.get() : startPreload.get();
    return preload != nullptr ? preload : &noPreload;
}

void ZKSamplerSound::readPlainSamples (juce::AudioBuffer<float>& dest, int numSamples, juce::int64 position, int destStart)
{
    if (numSamples <= 0)
        return;

    {
        const juce::ScopedLock sl (zoneLock);
        const auto offset = position - preloadStart;
        const auto* preload = startPreload.get();
        const auto* packed = packedPreload.get();
        const auto held = packed != nullptr ? packed->frames : preload != nullptr ? preload->getNumSamples() : 0;

        if ((preload != nullptr || packed != nullptr) && offset > 0 && offset + numSamples < preloadSize && offset + numSamples <= held)
        {
            // A mono preload fills both channels, as a read of the mono file does.
            const auto channels = juce::jmin (2, dest.getNumChannels());

            if (packed != nullptr)
            {
                if (channels > 0)
                {
                    auto* left = dest.getWritePointer (0, destStart);
                    auto* right = channels > 1 ? dest.getWritePointer (1, destStart) : nullptr;
                    ZKSampleData::convertIntegerFrames (packed->frameAt ((int) offset), packed->bytesPerSample, packed->channels, left,
                                                        packed->channels == 2 ? right : nullptr, numSamples);

                    if (packed->channels == 1 && right != nullptr)
                        std::memcpy (right, left, sizeof (float) * (size_t) numSamples);
                }

                return;
            }

            const auto sourceChannels = preload->getNumChannels();
            for (int ch = 0; ch < channels; ++ch)
                dest.copyFrom (ch, destStart, *preload, juce::jmin (ch, sourceChannels - 1), (int) offset, numSamples);
            return;
        }
    }

    if (auto* f = getCacheFile())
        f->readSamples (&dest, destStart, numSamples, position);
}

void ZKSamplerSound::readSamples (juce::AudioBuffer<float>& dest, int numSamples, juce::int64 position, int destStart, bool crossfade)
{
    if (numSamples <= 0)
        return;

    const auto X = getLoopCrossfade();

    if (! crossfade || ! loopEnabled || X <= 0)
    {
        readPlainSamples (dest, numSamples, position, destStart);
        return;
    }

    const auto loopStartFrame = getLoopStart();
    const juce::int64 S = juce::jmax (0, loopStartFrame - X);
    const juce::int64 F = loopStartFrame - S;
    const juce::int64 Z = (juce::int64) juce::jmin (getEnd(), loopEnd.load()) + 1 - F;

    const int plain = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, Z - position);
    readPlainSamples (dest, plain, position, destStart);

    int k = 0;

    if (plain < numSamples && F > 0)
    {
        const auto o = position + plain - Z;
        k = (int) juce::jmax ((juce::int64) 0, juce::jmin ((juce::int64) (numSamples - plain), F - o));

        if (k > 0)
        {
            const auto channels = juce::jmax (1, dest.getNumChannels());
            juce::AudioBuffer<float> a (channels, k), b (channels, k);
            readPlainSamples (a, k, position + plain, 0);
            readPlainSamples (b, k, S + o, 0);

            const auto outChannels = juce::jmin (2, dest.getNumChannels());

            for (int i = 0; i < k; ++i)
            {
                const auto h = (float) ((double) (o + i) / (double) F);
                float gainOut, gainIn;

                if (loopCrossfadeMode == 2)
                {
                    gainOut = 1.0f - h;
                    gainIn = h;
                }
                else
                {
                    gainOut = getEqualPowerGain (h, true);
                    gainIn = getEqualPowerGain (h, false);
                }

                for (int ch = 0; ch < outChannels; ++ch)
                    dest.setSample (ch, destStart + plain + i, gainOut * a.getSample (ch, i) + gainIn * b.getSample (ch, i));
            }
        }
    }

    const auto rest = numSamples - plain - k;
    if (rest > 0)
        readPlainSamples (dest, rest, position + plain + k, destStart + plain + k);
}

int ZKSamplerSound::readLooped (juce::AudioBuffer<float>& dest, int numSamples, int position)
{
    return forEachLoopedSpan (numSamples, position, [this, &dest] (int done, int count, int from)
                              { readSamples (dest, count, from, done, true); });
}

int ZKSamplerSound::forEachLoopedSpan (int numSamples, int position, const std::function<void (int, int, int)>& read)
{
    if (numSamples <= 0)
        return position;

    if (! loopEnabled)
    {
        read (0, numSamples, position);
        return position + numSamples;
    }

    int done = 0;

    while (done < numSamples)
    {
        const auto ls = getLoopStart();
        const auto le = getLoopEnd();
        const auto L = juce::jmax (1, le - ls + 1);

        if (position > le)
            position = ls + (position - ls) % L;

        const auto remaining = numSamples - done;

        if (position + remaining > le)
        {
            const auto count = juce::jmax (1, le - position + 1);
            read (done, juce::jmin (count, remaining), position);
            done += juce::jmin (count, remaining);
            position = ls;
        }
        else
        {
            read (done, remaining, position);
            return position + remaining;
        }
    }

    return position;
}

bool ZKSamplerSound::hasDataAt (juce::int64 position) const
{
    auto* f = getCacheFile();

    if (f == nullptr)
        return false;

    if (loopEnabled)
        return true;

    if (! f->isOpen)
        return false;

    return position < getEnd();
}
