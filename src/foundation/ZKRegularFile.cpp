#include "foundation/ZKRegularFile.h"

#include "foundation/ZKRegularFilePlatform.h"

#include <limits>
#include <tuple>
#include <utility>

namespace ZKRegularFile
{
namespace
{
namespace Platform = ZKRegularFilePlatform;

constexpr juce::int64 chunkBytes = 65536;

// An open handle of a regular file, closed with this object.
class JudgedFile
{
public:
    JudgedFile (const juce::File& file, juce::String& failure) : handle (Platform::open (file, identity, failure)) {}
    ~JudgedFile() { if (isOpen()) Platform::close (handle); }

    bool isOpen() const noexcept { return handle != Platform::noHandle; }
    Platform::Handle get() const noexcept { return handle; }
    const Identity& getIdentity() const noexcept { return identity; }

    // The handle, now owned by the caller.
    Platform::Handle release() noexcept { return std::exchange (handle, Platform::noHandle); }

private:
    Identity identity;
    Platform::Handle handle;

    JUCE_DECLARE_NON_COPYABLE (JudgedFile)
};

// A seekable stream over a judged handle, which it owns.
class JudgedInputStream : public juce::InputStream
{
public:
    JudgedInputStream (Platform::Handle h, juce::int64 length) : handle (h), totalLength (length) {}
    ~JudgedInputStream() override { Platform::close (handle); }

    juce::int64 getTotalLength() override { return totalLength; }
    bool isExhausted() override { return position >= totalLength; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0 || ! Platform::seek (handle, newPosition))
            return false;

        position = newPosition;
        return true;
    }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        if (maxBytesToRead <= 0)
            return 0;

        juce::String failure;
        const auto n = Platform::read (handle, destBuffer, maxBytesToRead, failure);

        if (n <= 0)
            return 0;

        position += n;
        return (int) n;
    }

private:
    Platform::Handle handle;
    juce::int64 totalLength;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (JudgedInputStream)
};
} // namespace

bool Identity::operator< (const Identity& other) const noexcept
{
    return std::tie (device, inode, size, modifiedNs) < std::tie (other.device, other.inode, other.size, other.modifiedNs);
}

bool check (const juce::File& file, juce::String& failure)
{
    return JudgedFile (file, failure).isOpen();
}

bool read (const juce::File& file, juce::MemoryBlock& bytes, juce::int64 maxBytes, juce::String& failure, Identity* identity)
{
    bytes.reset();
    JudgedFile judged (file, failure);

    if (! judged.isOpen())
        return false;

    const auto limit = maxBytes >= 0 ? maxBytes : std::numeric_limits<juce::int64>::max();
    const auto tooLarge = "it is larger than " + juce::String (maxBytes) + " bytes";

    if (judged.getIdentity().size > limit)
    {
        failure = tooLarge;
        return false;
    }

    {
        // The file may grow while it is read: what is read counts, not the size it had.
        juce::MemoryOutputStream out (bytes, false);
        out.preallocate ((size_t) judged.getIdentity().size);
        juce::HeapBlock<char> buffer (chunkBytes);

        for (juce::int64 total = 0;;)
        {
            juce::String error;
            const auto n = Platform::read (judged.get(), buffer.get(), chunkBytes, error);

            if (n < 0 || total + n > limit)
            {
                failure = n < 0 ? error : tooLarge;
                out.reset();
                return false;
            }

            if (n == 0)
                break;

            out.write (buffer.get(), (size_t) n);
            total += n;
        }
    }

    if (identity != nullptr)
        *identity = judged.getIdentity();

    return true;
}

bool readText (const juce::File& file, juce::String& text, juce::String& failure)
{
    juce::MemoryBlock bytes;

    if (! read (file, bytes, -1, failure))
        return false;

    text = bytes.getSize() > 0 ? juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize()) : juce::String();
    return true;
}

std::unique_ptr<juce::InputStream> openStream (const juce::File& file, juce::String& failure)
{
    JudgedFile judged (file, failure);

    if (! judged.isOpen())
        return {};

    const auto size = judged.getIdentity().size;
    return std::make_unique<JudgedInputStream> (judged.release(), size);
}

bool identify (const juce::File& file, Identity& identity, juce::String& failure)
{
    return Platform::identify (file, identity, failure);
}
} // namespace ZKRegularFile
