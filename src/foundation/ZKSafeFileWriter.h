#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** What a write of a user's file came to: ok, or the reason it failed ("No space left on device"). */
struct ZKWriteResult
{
    bool ok = false;
    juce::String error;

    explicit operator bool() const noexcept { return ok; }

    static ZKWriteResult success() { return { true, {} }; }
    static ZKWriteResult failure (const juce::String& reason) { return { false, reason }; }
};

/**
    Writes the user's files (presets, settings, library information files, the copies an install makes)
    so that a write either lands whole or leaves the old file exactly as it was.

    A target that is a symbolic link stays one: the file it leads to is the one replaced, its temporary
    file beside it.

    Every write goes to a temporary file created beside the target (never an existing file, and never
    a name the program takes for one of its files: see isTemporaryFile), checks every write and the
    final close, flushes the file to the disk, and only then renames it over the target and flushes the
    folder. On any failure the temporary file is removed, the target is untouched and the result says
    why in the system's words. The folder the target lies in must exist.

    The calls on the disk go through a narrow platform layer (ZKSafeFileWriterPlatform.h), one file
    per platform. All functions may be called from any thread; two writes of one target at once each
    land whole, the later rename winning.
*/
namespace ZKSafeFileWriter
{
ZKWriteResult writeBytes (const juce::File& target, const void* data, size_t size);

/** The text as UTF-8, exactly as given (no byte-order mark, line ends untouched). */
ZKWriteResult writeText (const juce::File& target, const juce::String& text);

/** The element as XML, as juce::XmlElement::writeTo writes it with the same format. */
ZKWriteResult writeXml (const juce::File& target, const juce::XmlElement& xml,
                        const juce::XmlElement::TextFormat& format = {});

/** When a write reaches the disk: flushed (the file, and its folder after the rename) before the call
    returns, or left to the caller, who flushes a whole batch of copies at once (flush) before it
    relies on them: an install flushes the copy it has made before it puts the copy in place, which
    costs a fraction of flushing every file on its own. */
enum class Flush
{
    now,
    byCaller
};

/** Copies a regular file's bytes; the copy is as long as the source or it fails. */
ZKWriteResult copyFile (const juce::File& source, const juce::File& target, Flush flush = Flush::now);

/** Flushes a file or a folder (its entries) written with Flush::byCaller to the disk. */
ZKWriteResult flush (const juce::File& fileOrFolder);

/** True for the name of a temporary file this writer makes (".<name>.<hex>.zktmp"), which a write
    that was killed can leave behind: scans skip such files and clean-ups may remove them. */
bool isTemporaryFile (const juce::File& file);

/** Removes the temporary files this writer's own pattern names in the folder (not in folders inside
    it) that are older than the running process, which only a write killed before it finished leaves;
    the count removed. A write also removes those of its target, the first time the process writes it. */
int removeLeftovers (const juce::File& folder);

/** For tests: makes the writes of this process fail as a full disk or a broken device would, while
    the object lives. */
namespace Testing
{
struct Fault
{
    enum class Step
    {
        write, // the bytes after bytesBeforeFailure do not reach the temporary file
        sync,  // flushing the temporary file to the disk fails
        close, // closing the temporary file fails (a delayed write error)
        replace // renaming the temporary file over the target fails
    };

    Step step = Step::write;
    juce::int64 bytesBeforeFailure = 0;
    juce::String error = "No space left on device";

    /** When not empty, only writes of targets with this file name fail. */
    juce::String onlyFileName;
};

class ScopedFault
{
public:
    explicit ScopedFault (const Fault& fault);
    ~ScopedFault();

    /** How many writes the fault has failed so far. */
    int failures() const;

    JUCE_DECLARE_NON_COPYABLE (ScopedFault)
};
} // namespace Testing
} // namespace ZKSafeFileWriter
