#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/**
    Reads files that presets, libraries, hosts and settings name, and only when they are regular files.

    A path can name something that is no file at all: opening a named pipe waits for a writer that
    may never come (or, on Windows, takes one of its connections), a device such as /dev/zero or NUL
    never ends, a socket cannot be read. Every call here looks at what the path names first without
    opening it, then opens it without waiting (O_NONBLOCK; on Windows with read access only, shared
    so that a save may still replace the file), judges the opened handle (on Windows by GetFileType)
    and reads from that same handle, so what is read is what was judged. Anything but a regular file
    is refused before a single byte is read, with a reason that says what it is ("it is a named pipe,
    not a regular file"). Callers log the reason with the name of what they were reading.

    The calls on the disk go through a narrow platform layer (ZKRegularFilePlatform.h), one file per
    platform.

    All functions may be called from any thread.
*/
namespace ZKRegularFile
{
/** What a path named when it was judged: the same file keeps its identity until it is replaced or
    written to. */
struct Identity
{
    juce::uint64 device = 0;
    juce::uint64 inode = 0;
    juce::int64 size = 0;
    juce::int64 modifiedNs = 0;

    bool operator== (const Identity& other) const noexcept
    {
        return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
    }

    bool operator!= (const Identity& other) const noexcept { return ! operator== (other); }
    bool operator< (const Identity& other) const noexcept;
};

/** True when the path names a regular file that can be opened for reading (the file is opened and
    closed again); otherwise false and the reason. For readers that must be given the path itself. */
bool check (const juce::File& file, juce::String& failure);

/** Reads the whole file into bytes. A file larger than maxBytes (when maxBytes is 0 or more) is not
    read: false with the reason "it is larger than N bytes". identity, when given, receives what was read. */
bool read (const juce::File& file, juce::MemoryBlock& bytes, juce::int64 maxBytes, juce::String& failure,
           Identity* identity = nullptr);

/** Reads the whole file as text, decoded like juce::File::loadFileAsString (UTF-8, or UTF-16 after
    its byte-order mark). */
bool readText (const juce::File& file, juce::String& text, juce::String& failure);

/** A stream over the judged handle (seekable, its length that of the file), or null and the reason. */
std::unique_ptr<juce::InputStream> openStream (const juce::File& file, juce::String& failure);

/** What the path names now, judged without opening it: true for a regular file. identity receives
    what the path names whenever it names anything (a named pipe too; on Windows, where a file is
    known only through a handle, it is opened for its attributes alone, and a name in the system's
    pipe and device space is known by its text), and is left as it was when the path names nothing;
    failure receives the reason when the result is false. */
bool identify (const juce::File& file, Identity& identity, juce::String& failure);
} // namespace ZKRegularFile
