#pragma once

#include <juce_core/juce_core.h>

#include <string>

#if ! JUCE_WINDOWS
 #include <sys/socket.h>
 #include <sys/un.h>
 #include <unistd.h>
#endif

// Small helpers for tests that write files.
namespace zktest
{
inline std::string str (const juce::String& s) { return s.toStdString(); }

// Writes the text to the file, creating its folder first.
inline juce::File writeFile (const juce::File& f, const juce::String& text = "x")
{
    f.getParentDirectory().createDirectory();
    f.replaceWithText (text);
    return f;
}

// The file's bytes as they are on disk (empty when it cannot be read).
inline juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    return block;
}

// Bytes that differ from one offset to the next, so that a short or shifted copy shows.
inline juce::MemoryBlock patternedBytes (size_t size)
{
    juce::MemoryBlock bytes (size);
    for (size_t i = 0; i < size; ++i)
        static_cast<char*> (bytes.getData())[i] = (char) ((i * 131) ^ (i >> 9));
    return bytes;
}

#if ! JUCE_WINDOWS
// A named socket bound at the path for as long as this lives (a file that is no file, to be refused).
struct BoundSocket
{
    explicit BoundSocket (const juce::File& file)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        file.getFullPathName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));
        fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        bound = fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    }

    ~BoundSocket()
    {
        if (fd >= 0)
            ::close (fd);
    }

    BoundSocket (const BoundSocket&) = delete;
    BoundSocket& operator= (const BoundSocket&) = delete;

    int fd = -1;
    bool bound = false;
};
#endif
} // namespace zktest
