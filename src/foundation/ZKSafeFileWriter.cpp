#include "foundation/ZKSafeFileWriter.h"

#include "foundation/ZKLogger.h"
#include "foundation/ZKRandom.h"
#include "foundation/ZKRegularFile.h"
#include "foundation/ZKSafeFileWriterPlatform.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <set>

namespace ZKSafeFileWriter
{
namespace
{
namespace Platform = ZKSafeFileWriterPlatform;

constexpr size_t chunkBytes = 256 * 1024;
constexpr const char* temporarySuffix = ".zktmp";
constexpr int temporaryStemLength = 40;
constexpr int temporaryHexDigits = 8;
constexpr int maxLinksFollowed = 40;

// When this program (or the plug-in) was loaded: a temporary file older than that was left by a
// write that never finished, since every write of this process began later. Some file systems keep
// times to the second or two, so a file counts as older only from two seconds before.
const juce::Time processStart = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (2);

// The name of a temporary file beside the target, up to its random digits.
juce::String temporaryPrefixFor (const juce::File& target)
{
    return "." + target.getFileName().substring (0, temporaryStemLength) + ".";
}

// True for a name this writer makes, to the letter: '.', up to 40 characters of the target's name,
// '.', 8 hexadecimal digits, ".zktmp".
bool hasTemporaryPattern (const juce::String& name)
{
    const auto suffixLength = (int) std::strlen (temporarySuffix);
    const auto stemLength = name.length() - 1 - 1 - temporaryHexDigits - suffixLength;
    if (! name.startsWithChar ('.') || ! name.endsWith (temporarySuffix) || stemLength < 1 || stemLength > temporaryStemLength)
        return false;

    const auto digitsStart = 1 + stemLength + 1;
    return name[digitsStart - 1] == '.'
           && name.substring (digitsStart, digitsStart + temporaryHexDigits).containsOnly ("0123456789abcdefABCDEF");
}

// Where a write of the target lands: the target itself, or the file its links lead to, so that a link
// stays a link and its target is the file replaced. Invalid, and why, for a loop of links.
juce::File followLinks (const juce::File& target, juce::String& failure)
{
    auto file = target;
    for (int hops = 0; hops < maxLinksFollowed; ++hops)
    {
        if (! file.isSymbolicLink())
            return file;
        file = file.getLinkedTarget();
    }

    failure = "it is a link that leads to itself";
    return {};
}

// Removes the temporary files of this writer in the folder whose names begin with the prefix and that
// are older than this process; says in the log how many went.
int removeLeftoversIn (const juce::File& folder, const juce::String& prefix)
{
    int removed = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, prefix + "*" + temporarySuffix, juce::File::findFiles))
    {
        const auto& file = entry.getFile();
        const auto name = file.getFileName();
        if (name.startsWith (prefix) && hasTemporaryPattern (name) && ! file.isSymbolicLink()
            && file.getLastModificationTime() < processStart)
        {
            Platform::remove (file);
            removed += file.existsAsFile() ? 0 : 1;
        }
    }

    if (removed > 0)
        ZKLogger::logFromAnyThread (ZKLogLevel::standard, juce::String (removed) + (removed == 1 ? " temporary file" : " temporary files")
                                                              + " left by saves that never finished removed from "
                                                              + folder.getFullPathName() + ".");
    return removed;
}

// The first time this process writes a target, the temporary files killed writes of it left go.
void removeLeftoversOf (const juce::File& target)
{
    static std::mutex lock;
    static std::set<juce::String> done;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! done.insert (target.getFullPathName()).second)
            return;
    }

    removeLeftoversIn (target.getParentDirectory(), temporaryPrefixFor (target));
}

//==============================================================================
// The fault a test has asked for, shared by every thread of the process.
struct ActiveFault
{
    Testing::Fault fault;
    int failures = 0;
};

std::mutex faultLock;
ActiveFault* activeFault = nullptr;

std::optional<Testing::Fault> faultFor (const juce::File& target)
{
    const std::lock_guard<std::mutex> lock (faultLock);
    if (activeFault == nullptr)
        return std::nullopt;
    const auto& f = activeFault->fault;
    if (f.onlyFileName.isNotEmpty() && f.onlyFileName != target.getFileName())
        return std::nullopt;
    return f;
}

void countFailure()
{
    const std::lock_guard<std::mutex> lock (faultLock);
    if (activeFault != nullptr)
        ++activeFault->failures;
}

//==============================================================================
// The temporary file beside a target: written, then put in the target's place, or removed.
class TemporaryFile
{
public:
    explicit TemporaryFile (const juce::File& t, Flush f = Flush::now)
        : target (followLinks (t, linkFailure)), fault (faultFor (t)), flush (f)
    {
    }

    ~TemporaryFile()
    {
        if (handle != Platform::noHandle)
            (void) Platform::close (handle);
        if (created)
            Platform::remove (file);
    }

    juce::String open()
    {
        if (linkFailure.isNotEmpty())
            return linkFailure;
        if (target.getFullPathName().isEmpty())
            return "no file was named";
        if (target.isDirectory())
            return "it is a folder";

        const auto folder = target.getParentDirectory();
        if (! folder.isDirectory())
            return "the folder " + folder.getFullPathName() + " does not exist";

        // Hidden, and with an ending no scan takes for a preset or any other file of the program.
        const auto stem = temporaryPrefixFor (target);
        auto random = makeRandom();

        for (int attempt = 0; attempt < 100; ++attempt)
        {
            file = folder.getChildFile (stem + juce::String::toHexString (random.nextInt()).paddedLeft ('0', temporaryHexDigits)
                                        + temporarySuffix);
            juce::String error;

            switch (Platform::createExclusive (file, target, handle, error))
            {
                case Platform::Created::yes:
                    created = true;
                    return {};
                case Platform::Created::nameTaken:
                    continue;
                case Platform::Created::failed:
                    return error;
            }
        }

        return "no free name for a temporary file in " + folder.getFullPathName();
    }

    juce::String write (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const char*> (data);

        while (size > 0)
        {
            const auto chunk = juce::jmin (size, chunkBytes);

            if (fault.has_value() && fault->step == Testing::Fault::Step::write
                && written + (juce::int64) chunk > fault->bytesBeforeFailure)
            {
                // As a full disk does: what fits lands, the rest does not.
                const auto fits = (size_t) juce::jmax ((juce::int64) 0, fault->bytesBeforeFailure - written);
                if (fits > 0)
                    (void) Platform::write (handle, bytes, fits);
                countFailure();
                return fault->error;
            }

            if (auto error = Platform::write (handle, bytes, chunk); error.isNotEmpty())
                return error;

            bytes += chunk;
            size -= chunk;
            written += (juce::int64) chunk;
        }

        return {};
    }

    const juce::File& getTarget() const noexcept { return target; }

    ZKWriteResult commit()
    {
        if (flush == Flush::now)
            if (auto error = injected (Testing::Fault::Step::sync, Platform::sync (handle)); error.isNotEmpty())
                return ZKWriteResult::failure (error);

        const auto closed = Platform::close (handle);
        handle = Platform::noHandle;
        if (auto error = injected (Testing::Fault::Step::close, closed); error.isNotEmpty())
            return ZKWriteResult::failure (error);

        if (auto error = injected (Testing::Fault::Step::replace, {}); error.isNotEmpty())
            return ZKWriteResult::failure (error);
        if (auto error = Platform::replace (file, target); error.isNotEmpty())
            return ZKWriteResult::failure (error);
        created = false;

        if (flush == Flush::byCaller)
            return ZKWriteResult::success();

        // The new file is in place whatever follows; a folder that cannot be flushed only risks the
        // rename on a power cut, which the log records.
        if (auto error = Platform::syncFolder (target.getParentDirectory()); error.isNotEmpty())
            ZKLogger::logFromAnyThread (ZKLogLevel::important, "The folder of " + target.getFullPathName()
                                                                   + " could not be flushed to the disk: " + error + ".");
        return ZKWriteResult::success();
    }

private:
    juce::String injected (Testing::Fault::Step step, const juce::String& error)
    {
        if (error.isEmpty() && fault.has_value() && fault->step == step)
        {
            countFailure();
            return fault->error;
        }
        return error;
    }

    juce::String linkFailure;
    const juce::File target;
    const std::optional<Testing::Fault> fault;
    const Flush flush;
    juce::File file;
    Platform::Handle handle = Platform::noHandle;
    bool created = false;
    juce::int64 written = 0;
};
} // namespace

//==============================================================================
ZKWriteResult writeBytes (const juce::File& target, const void* data, size_t size)
{
    TemporaryFile temporary (target);

    if (auto error = temporary.open(); error.isNotEmpty())
        return ZKWriteResult::failure (error);
    removeLeftoversOf (temporary.getTarget());
    if (auto error = temporary.write (data, size); error.isNotEmpty())
        return ZKWriteResult::failure (error);

    return temporary.commit();
}

ZKWriteResult writeText (const juce::File& target, const juce::String& text)
{
    const auto utf8 = text.toRawUTF8();
    return writeBytes (target, utf8, text.getNumBytesAsUTF8());
}

ZKWriteResult writeXml (const juce::File& target, const juce::XmlElement& xml, const juce::XmlElement::TextFormat& format)
{
    juce::MemoryOutputStream text;
    xml.writeTo (text, format);
    return writeBytes (target, text.getData(), text.getDataSize());
}

ZKWriteResult copyFile (const juce::File& source, const juce::File& target, Flush flush)
{
    juce::String failure;
    auto in = ZKRegularFile::openStream (source, failure);
    if (in == nullptr)
        return ZKWriteResult::failure ("the file " + source.getFullPathName() + " cannot be read: " + failure);

    TemporaryFile temporary (target, flush);
    if (auto error = temporary.open(); error.isNotEmpty())
        return ZKWriteResult::failure (error);

    const auto length = in->getTotalLength();
    juce::HeapBlock<char> buffer (chunkBytes);
    juce::int64 copied = 0;

    while (copied < length)
    {
        const auto wanted = (int) juce::jmin ((juce::int64) chunkBytes, length - copied);
        const auto got = in->read (buffer.get(), wanted);

        if (got <= 0)
            return ZKWriteResult::failure ("the file " + source.getFullPathName() + " could not be read in full ("
                                           + juce::String (copied) + " of " + juce::String (length) + " bytes)");

        if (auto error = temporary.write (buffer.get(), (size_t) got); error.isNotEmpty())
            return ZKWriteResult::failure (error);

        copied += got;
    }

    return temporary.commit();
}

ZKWriteResult flush (const juce::File& fileOrFolder)
{
    auto error = fileOrFolder.isDirectory() ? Platform::syncFolder (fileOrFolder) : Platform::syncFile (fileOrFolder);

    if (const auto fault = faultFor (fileOrFolder); error.isEmpty() && fault.has_value() && fault->step == Testing::Fault::Step::sync)
    {
        countFailure();
        error = fault->error;
    }

    return error.isEmpty() ? ZKWriteResult::success() : ZKWriteResult::failure (error);
}

bool isTemporaryFile (const juce::File& file)
{
    const auto name = file.getFileName();
    return name.startsWithChar ('.') && name.endsWith (temporarySuffix);
}

int removeLeftovers (const juce::File& folder)
{
    return removeLeftoversIn (folder, ".");
}

//==============================================================================
namespace Testing
{
ScopedFault::ScopedFault (const Fault& fault)
{
    const std::lock_guard<std::mutex> lock (faultLock);
    jassert (activeFault == nullptr);
    activeFault = new ActiveFault { fault, 0 };
}

ScopedFault::~ScopedFault()
{
    const std::lock_guard<std::mutex> lock (faultLock);
    delete activeFault;
    activeFault = nullptr;
}

int ScopedFault::failures() const
{
    const std::lock_guard<std::mutex> lock (faultLock);
    return activeFault != nullptr ? activeFault->failures : 0;
}
} // namespace Testing
} // namespace ZKSafeFileWriter
