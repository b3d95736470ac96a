// Reading only regular files: named pipes, devices, sockets and folders are refused before a byte is
// read. A named pipe here never has a writer, so a reader that waited for one would hang the test.
#include "foundation/ZKRegularFile.h"
#include "support/FileTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <sys/stat.h>
#endif

namespace
{
struct RefusedCase
{
    juce::File file;
    juce::String reason;
};

// Every way in refuses the case with its reason and reads nothing.
void expectRefused (std::initializer_list<RefusedCase> cases)
{
    for (const auto& c : cases)
    {
        const auto name = c.file.getFullPathName();
        juce::String failure;
        juce::MemoryBlock bytes;
        EXPECT_FALSE (ZKRegularFile::read (c.file, bytes, -1, failure)) << name;
        EXPECT_EQ (failure, c.reason) << name;
        EXPECT_EQ (bytes.getSize(), 0u) << name;

        failure.clear();
        EXPECT_EQ (ZKRegularFile::openStream (c.file, failure), nullptr) << name;
        EXPECT_EQ (failure, c.reason) << name;

        failure.clear();
        EXPECT_FALSE (ZKRegularFile::check (c.file, failure)) << name;
        EXPECT_EQ (failure, c.reason) << name;

        juce::String text;
        EXPECT_FALSE (ZKRegularFile::readText (c.file, text, failure)) << name;
    }
}
} // namespace

#if ! JUCE_WINDOWS
TEST (RegularFile, RefusesWhatIsNoRegularFileBeforeReadingIt)
{
    const auto folder = zktest::makeTempFolder ("special");
    const auto fifo = folder.getChildFile ("pipe.png");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto socketFile = folder.getChildFile ("s.wav");
    zktest::BoundSocket socket (socketFile);
    ASSERT_TRUE (socket.bound);

    expectRefused ({
        { fifo, "it is a named pipe, not a regular file" },
        { juce::File ("/dev/zero"), "it is a device, not a regular file" },
        { socketFile, "it is a socket, not a regular file" },
        { folder, "it is a folder, not a regular file" },
        { folder.getChildFile ("missing"), "the file does not exist" },
        { juce::File(), "the file does not exist" },
    });

    // What a named pipe is can be told without opening it; it is known by its node.
    ZKRegularFile::Identity identity;
    juce::String failure;
    EXPECT_FALSE (ZKRegularFile::identify (fifo, identity, failure));
    EXPECT_NE (identity, ZKRegularFile::Identity());
    EXPECT_EQ (failure, "it is a named pipe, not a regular file");
}
#else
// Here a path names a pipe by the system's pipe space, and a device by a reserved name in any folder
// ("NUL"); the pipe is refused by its name, before it is opened, so that it never sees a connection.
TEST (RegularFile, RefusesPipesAndDevicesBeforeReadingThem)
{
    const auto folder = zktest::makeTempFolder ("special");
    const auto pipeName = "\\\\.\\pipe\\corvalinthrop-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    const auto pipe = ::CreateNamedPipeW (pipeName.toWideCharPointer(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                          PIPE_TYPE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0, nullptr);
    ASSERT_NE (pipe, INVALID_HANDLE_VALUE);
    const auto event = ::CreateEventW (nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED waiting {};
    waiting.hEvent = event;
    ASSERT_FALSE (::ConnectNamedPipe (pipe, &waiting));
    ASSERT_EQ (::GetLastError(), (DWORD) ERROR_IO_PENDING);

    // The toolkit's files drop the "." of "\\.\name": "\\.\pipe\name" becomes the share path
    // "\\pipe\name", which names nothing; the pipe reaches the reader as "\\?\pipe\name".
    const juce::File pipeFile ("\\\\?\\pipe\\" + pipeName.fromLastOccurrenceOf ("\\", false, false));
    expectRefused ({
        { pipeFile, "it is a named pipe, not a regular file" },
        { juce::File (pipeName), "the file does not exist" },
        { folder.getChildFile ("NUL"), "it is a device, not a regular file" },
        { juce::File ("\\\\?\\NUL"), "it is a device, not a regular file" },
        { juce::File ("\\\\.\\NUL"), "the file does not exist" },
        { folder, "it is a folder, not a regular file" },
        { folder.getChildFile ("missing"), "the file does not exist" },
        { juce::File(), "the file does not exist" },
    });

    // No one connected to the pipe: its server still waits for its first client.
    EXPECT_EQ (::WaitForSingleObject (event, 0), (DWORD) WAIT_TIMEOUT);

    // It is known by its name.
    ZKRegularFile::Identity identity;
    juce::String failure;
    EXPECT_FALSE (ZKRegularFile::identify (pipeFile, identity, failure));
    EXPECT_NE (identity, ZKRegularFile::Identity());
    EXPECT_EQ (failure, "it is a named pipe, not a regular file");

    ::CancelIoEx (pipe, &waiting);
    DWORD ignored = 0;
    ::GetOverlappedResult (pipe, &waiting, &ignored, TRUE);
    ::CloseHandle (event);
    ::CloseHandle (pipe);
}

// A file that is being read can still be replaced by a save (the reader shares it for deleting).
TEST (RegularFile, AFileOpenForReadingCanBeReplaced)
{
    const auto folder = zktest::makeTempFolder ("replace");
    const auto file = folder.getChildFile ("a.zkpreset");
    const auto next = folder.getChildFile ("b.tmp");
    ASSERT_TRUE (file.replaceWithText ("old"));
    ASSERT_TRUE (next.replaceWithText ("new"));

    juce::String failure;
    auto stream = ZKRegularFile::openStream (file, failure);
    ASSERT_NE (stream, nullptr) << failure;
    const bool replaced = ::MoveFileExW (next.getFullPathName().toWideCharPointer(), file.getFullPathName().toWideCharPointer(),
                                         MOVEFILE_REPLACE_EXISTING);
    if (! replaced && zktest::runsUnderWine())
        GTEST_SKIP() << "Wine replaces no file that is open, whatever it is shared for (error " << (int) ::GetLastError() << ")";
    EXPECT_TRUE (replaced);
    EXPECT_EQ (stream->readEntireStreamAsString(), "old");
    stream.reset();
    EXPECT_EQ (file.loadFileAsString(), "new");
}
#endif

TEST (RegularFile, ReadsRegularFilesWholeOrWithinALimit)
{
    const auto folder = zktest::makeTempFolder ("regular");
    const auto file = folder.getChildFile ("a.txt");
    const char withMark[] = "\xef\xbb\xbf" "hello";
    ASSERT_TRUE (file.replaceWithData (withMark, sizeof (withMark) - 1));

    juce::MemoryBlock bytes;
    juce::String failure, text;
    ZKRegularFile::Identity identity, named;
    ASSERT_TRUE (ZKRegularFile::read (file, bytes, -1, failure, &identity));
    EXPECT_EQ (bytes.getSize(), 8u);
    ASSERT_TRUE (ZKRegularFile::identify (file, named, failure));
    EXPECT_EQ (identity, named);
    EXPECT_EQ (identity.size, 8);

    ASSERT_TRUE (ZKRegularFile::readText (file, text, failure));
    EXPECT_EQ (text, "hello"); // the byte-order mark is not text

    EXPECT_TRUE (ZKRegularFile::read (file, bytes, 8, failure));
    EXPECT_FALSE (ZKRegularFile::read (file, bytes, 7, failure));
    EXPECT_EQ (failure, "it is larger than 7 bytes");

    // A changed file is another identity.
    ASSERT_TRUE (file.replaceWithText ("hello, again"));
    ASSERT_TRUE (ZKRegularFile::identify (file, named, failure));
    EXPECT_NE (identity, named);

    // The stream reads from the judged descriptor and moves about in it.
    auto stream = ZKRegularFile::openStream (file, failure);
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (stream->getTotalLength(), 12);
    EXPECT_TRUE (stream->setPosition (7));
    EXPECT_EQ (stream->readEntireStreamAsString(), "again");
    EXPECT_TRUE (stream->isExhausted());
    EXPECT_TRUE (stream->setPosition (0));
    EXPECT_EQ (stream->readString(), "hello, again");
}
