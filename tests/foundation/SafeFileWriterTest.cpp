// The one writer of the user's files: a write lands whole or the old file stays byte for byte, with no
// temporary file left beside it, whether the disk fills up at any byte, the flush or the close fails,
// or the rename does; on a real full file system as well as through the writer's fault seam.
#include "foundation/ZKSafeFileWriter.h"
#include "support/FileTestSupport.h"
#include "support/SmallFileSystem.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <sys/stat.h>
 #include <unistd.h>
#endif

using ZKSafeFileWriter::Testing::Fault;
using ZKSafeFileWriter::Testing::ScopedFault;

namespace
{
juce::MemoryBlock pattern (size_t size, int seed)
{
    juce::MemoryBlock block (size);
    juce::Random random (seed);
    for (size_t i = 0; i < size; ++i)
        static_cast<char*> (block.getData())[i] = (char) random.nextInt (256);
    return block;
}

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    // Hidden files too: a name that starts with a dot, or on Windows the hidden mark.
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
        names.addIfNotAlreadyThere (f.getFileName());
    names.sort (true);
    return names;
}
} // namespace

TEST (SafeFileWriter, WritesLandWholeAndKeepTheReplacedFilesPermissions)
{
    const auto folder = zktest::makeTempFolder ("writer");
    const auto target = folder.getChildFile ("Strings.zkpreset");

    // Bytes (more than one chunk), then text as given, then XML as the framework writes it.
    const auto data = pattern (600 * 1024 + 17, 1);
    ASSERT_TRUE (ZKSafeFileWriter::writeBytes (target, data.getData(), data.getSize()));
    EXPECT_EQ (zktest::bytesOf (target), data);

    // The replaced file keeps what the user set on it: its permissions, or here its hidden mark.
   #if JUCE_WINDOWS
    ASSERT_TRUE (::SetFileAttributesW (target.getFullPathName().toWideCharPointer(), FILE_ATTRIBUTE_HIDDEN));
   #else
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0640), 0);
   #endif
    const juce::String text (juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f" "e\r\nno BOM\n"));
    ASSERT_TRUE (ZKSafeFileWriter::writeText (target, text));
    EXPECT_EQ (target.loadFileAsString(), text);
    EXPECT_EQ (target.getSize(), (juce::int64) text.getNumBytesAsUTF8());
   #if JUCE_WINDOWS
    EXPECT_NE (::GetFileAttributesW (target.getFullPathName().toWideCharPointer()) & FILE_ATTRIBUTE_HIDDEN, 0u);
   #else
    struct stat info {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0640u);
   #endif

    juce::XmlElement xml ("Corvalinthrop");
    xml.createNewChildElement ("groups")->setAttribute ("name", "a \"quoted\" <name>");
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\r\n";
    format.lineWrapLength = 20000;
    ASSERT_TRUE (ZKSafeFileWriter::writeXml (target, xml, format));
    EXPECT_EQ (target.loadFileAsString(), xml.toString (format));

    // A copy is the source's bytes; an empty file copies as an empty file.
    const auto source = folder.getChildFile ("source.wav");
    ASSERT_TRUE (source.replaceWithData (data.getData(), data.getSize()));
    const auto copy = folder.getChildFile ("copy.wav");
    ASSERT_TRUE (ZKSafeFileWriter::copyFile (source, copy));
    EXPECT_EQ (zktest::bytesOf (copy), data);
    const auto empty = folder.getChildFile ("empty.wav");
    ASSERT_TRUE (empty.create());
    ASSERT_TRUE (ZKSafeFileWriter::copyFile (empty, copy));
    EXPECT_EQ (copy.getSize(), 0);

    EXPECT_EQ (namesIn (folder).joinIntoString (","), "copy.wav,empty.wav,source.wav,Strings.zkpreset");
}

TEST (SafeFileWriter, AFailureAtAnyStepLeavesTheOldFileAndNoTemporaryFile)
{
    const auto folder = zktest::makeTempFolder ("faults");
    const auto old = pattern (9933, 2);
    const auto data = pattern (300 * 1024 + 5, 3); // two chunks and a bit

    const struct
    {
        const char* name;
        Fault::Step step;
        juce::int64 bytesBeforeFailure;
    } cases[] = {
        { "nothing fits", Fault::Step::write, 0 },
        { "a few kilobytes fit", Fault::Step::write, 4096 },
        { "all but the last chunk fits", Fault::Step::write, 256 * 1024 },
        { "all but the last byte fits", Fault::Step::write, (juce::int64) data.getSize() - 1 },
        { "the flush fails", Fault::Step::sync, 0 },
        { "the close fails", Fault::Step::close, 0 },
        { "the rename fails", Fault::Step::replace, 0 },
    };

    for (const auto& c : cases)
    {
        for (const bool existed : { true, false })
        {
            SCOPED_TRACE (juce::String (c.name) + (existed ? ", over a file" : ", a new file"));
            const auto target = folder.getChildFile ("Preset.zkpreset");
            target.deleteFile();
            if (existed)
                ASSERT_TRUE (target.replaceWithData (old.getData(), old.getSize()));

            Fault fault;
            fault.step = c.step;
            fault.bytesBeforeFailure = c.bytesBeforeFailure;
            const ScopedFault scoped (fault);

            const auto copySource = folder.getSiblingFile ("faults-source.bin");
            ASSERT_TRUE (copySource.replaceWithData (data.getData(), data.getSize()));

            for (const bool viaCopy : { false, true })
            {
                const auto result = viaCopy ? ZKSafeFileWriter::copyFile (copySource, target)
                                            : ZKSafeFileWriter::writeBytes (target, data.getData(), data.getSize());
                EXPECT_FALSE (result.ok);
                EXPECT_EQ (result.error, "No space left on device");
                if (existed)
                    EXPECT_EQ (zktest::bytesOf (target), old);
                else
                    EXPECT_FALSE (target.exists());
                EXPECT_EQ (namesIn (folder).joinIntoString (","), existed ? "Preset.zkpreset" : "");
            }
            EXPECT_EQ (scoped.failures(), 2);
        }
    }

    // Once the fault is gone, the same write lands.
    const auto target = folder.getChildFile ("Preset.zkpreset");
    ASSERT_TRUE (ZKSafeFileWriter::writeBytes (target, data.getData(), data.getSize()));
    EXPECT_EQ (zktest::bytesOf (target), data);
}

TEST (SafeFileWriter, AFaultCanBeLimitedToOneFileName)
{
    const auto folder = zktest::makeTempFolder ("named");
    Fault fault;
    fault.onlyFileName = "Corvalinthrop.xml";
    fault.error = "Input/output error";
    const ScopedFault scoped (fault);

    EXPECT_TRUE (ZKSafeFileWriter::writeText (folder.getChildFile ("other.xml"), "<a/>"));
    const auto result = ZKSafeFileWriter::writeText (folder.getChildFile ("Corvalinthrop.xml"), "<a/>");
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "Input/output error");
    EXPECT_EQ (scoped.failures(), 1);
}

TEST (SafeFileWriter, RefusesTargetsItCannotWriteAndSourcesThatAreNoFiles)
{
    const auto folder = zktest::makeTempFolder ("refused");
    const auto sub = folder.getChildFile ("sub");
    ASSERT_TRUE (sub.createDirectory());
   #if JUCE_WINDOWS
    // The toolkit's files drop the "." of "\\.\pipe\": a pipe reaches the program as "\\?\pipe\name".
    const auto pipeName = "corvalinthrop-writer-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    const juce::File fifo ("\\\\?\\pipe\\" + pipeName);
    const auto pipe = ::CreateNamedPipeW (("\\\\.\\pipe\\" + pipeName).toWideCharPointer(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    ASSERT_NE (pipe, INVALID_HANDLE_VALUE);
   #else
    const auto fifo = folder.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
   #endif

    const struct
    {
        juce::File target;
        const char* error;
    } cases[] = {
        { sub, "it is a folder" },
        { juce::File(), "no file was named" },
        { folder.getChildFile ("missing/a.zkpreset"), nullptr }, // "the folder ... does not exist"
    };

    for (const auto& c : cases)
    {
        const auto result = ZKSafeFileWriter::writeText (c.target, "x");
        EXPECT_FALSE (result.ok) << c.target.getFullPathName();
        if (c.error != nullptr)
            EXPECT_EQ (result.error, c.error);
        else
            EXPECT_EQ (result.error, "the folder " + folder.getChildFile ("missing").getFullPathName() + " does not exist");
    }

    // A named pipe is never opened for reading (it would wait for a writer that never comes).
    const auto copy = ZKSafeFileWriter::copyFile (fifo, folder.getChildFile ("copy.wav"));
    EXPECT_FALSE (copy.ok);
    EXPECT_TRUE (copy.error.contains ("it is a named pipe, not a regular file")) << copy.error;
    EXPECT_FALSE (folder.getChildFile ("copy.wav").exists());

   #if JUCE_WINDOWS
    ::CloseHandle (pipe);
   #else
    // A folder the process may not write in: the system's own words.
    if (::geteuid() != 0)
    {
        const auto locked = folder.getChildFile ("locked");
        ASSERT_TRUE (locked.createDirectory());
        ::chmod (locked.getFullPathName().toRawUTF8(), 0555);
        EXPECT_EQ (ZKSafeFileWriter::writeText (locked.getChildFile ("a.xml"), "x").error, "Permission denied");
        ::chmod (locked.getFullPathName().toRawUTF8(), 0755);
    }
   #endif
}

TEST (SafeFileWriter, OnAFullFileSystemTheOldFileStays)
{
    zktest::SmallFileSystem disk (64 * 1024);
    if (! disk.mounted)
        GTEST_SKIP() << disk.whyNot;

    // A preset of 9.7 KB saved over itself with 4 and 8 KiB free; a sample copied onto 8 KiB free.
    const auto target = disk.folder.getChildFile ("Keys.zkpreset");
    const auto old = pattern (9933, 4);
    const auto data = pattern (9941, 5);

    for (const juce::int64 free : { 4096, 8192 })
    {
        SCOPED_TRACE (free);
        disk.folder.getChildFile ("filler").deleteFile();
        ASSERT_TRUE (target.replaceWithData (old.getData(), old.getSize()));
        ASSERT_TRUE (disk.leaveFree (free));

        const auto result = ZKSafeFileWriter::writeBytes (target, data.getData(), data.getSize());
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.error, "No space left on device");
        EXPECT_EQ (zktest::bytesOf (target), old);
        EXPECT_EQ (namesIn (disk.folder).joinIntoString (","), "filler,Keys.zkpreset");
        EXPECT_EQ (disk.freeBytes(), free);
    }

    const auto source = zktest::makeTempFolder ("source").getChildFile ("tone.wav");
    const auto wave = pattern (132264, 6);
    ASSERT_TRUE (source.replaceWithData (wave.getData(), wave.getSize()));
    const auto copy = disk.folder.getChildFile ("tone.wav");
    const auto copied = ZKSafeFileWriter::copyFile (source, copy);
    EXPECT_FALSE (copied.ok);
    EXPECT_EQ (copied.error, "No space left on device");
    EXPECT_FALSE (copy.exists());

    // With room again, the write lands.
    disk.folder.getChildFile ("filler").deleteFile();
    ASSERT_TRUE (ZKSafeFileWriter::writeBytes (target, data.getData(), data.getSize()));
    EXPECT_EQ (zktest::bytesOf (target), data);
}

TEST (SafeFileWriter, KnowsItsTemporaryFilesByName)
{
    EXPECT_TRUE (ZKSafeFileWriter::isTemporaryFile (juce::File ("/x/.Keys.zkpreset.0a1b2c3d.zktmp")));
    EXPECT_FALSE (ZKSafeFileWriter::isTemporaryFile (juce::File ("/x/Keys.zkpreset")));
    EXPECT_FALSE (ZKSafeFileWriter::isTemporaryFile (juce::File ("/x/Keys.zktmp")));
    EXPECT_FALSE (ZKSafeFileWriter::isTemporaryFile (juce::File ("/x/.hidden.zkpreset")));

    // The temporary name stays within the system's limit even beside the longest names.
    const auto folder = zktest::makeTempFolder ("names");
    const auto longName = juce::String::repeatedString ("n", 246) + ".zkpreset";
    const auto longResult = ZKSafeFileWriter::writeText (folder.getChildFile (longName), "x");
    ASSERT_TRUE (longResult) << longResult.error;
    EXPECT_EQ (namesIn (folder).joinIntoString (","), longName);
}

#if ! JUCE_WINDOWS
// A target that is a symbolic link (a relative one, a chain of two) stays a link: the file it leads
// to is replaced, with its temporary file beside it; a loop of links is refused and nothing changes.
TEST (SafeFileWriter, ALinkedTargetStaysALinkAndItsTargetIsReplaced)
{
    const auto folder = zktest::makeTempFolder ("links");
    const auto real = folder.getChildFile ("elsewhere").getChildFile ("Keys.zkpreset");
    ASSERT_TRUE (real.getParentDirectory().createDirectory() && real.replaceWithText ("old"));
    const auto link = folder.getChildFile ("Keys.zkpreset");
    const auto chained = folder.getChildFile ("Chained.zkpreset");
    ASSERT_EQ (::symlink ("elsewhere/Keys.zkpreset", link.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (link.getFullPathName().toRawUTF8(), chained.getFullPathName().toRawUTF8()), 0);

    for (const auto& target : { link, chained })
    {
        SCOPED_TRACE (target.getFileName());
        const auto text = "new through " + target.getFileName();
        ASSERT_TRUE (ZKSafeFileWriter::writeText (target, text));
        EXPECT_TRUE (target.isSymbolicLink());
        EXPECT_EQ (real.loadFileAsString(), text);
        EXPECT_EQ (namesIn (real.getParentDirectory()).joinIntoString (","), "Keys.zkpreset") << "no temporary file left";
    }

    const auto loop = folder.getChildFile ("Loop.zkpreset");
    ASSERT_EQ (::symlink ("Loop.zkpreset", loop.getFullPathName().toRawUTF8()), 0);
    const auto result = ZKSafeFileWriter::writeText (loop, "x");
    EXPECT_FALSE (result);
    EXPECT_EQ (result.error, "it is a link that leads to itself");
    EXPECT_TRUE (loop.isSymbolicLink());
}
#endif

// Temporary files older than the running process that match the writer's own pattern are removed
// (from a folder at start-up, or beside a target the first time it is written); any other file,
// and one a write of this process may still have open, stays.
TEST (SafeFileWriter, LeftoversOfKilledWritesAreRemovedAndNothingElse)
{
    const auto folder = zktest::makeTempFolder ("leftovers");
    const auto past = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    const struct
    {
        const char* name;
        bool old, removed;
    } files[] = {
        { ".Corvalinthrop.xml.0a1b2c3d.zktmp", true, true },
        { ".Keys.zkpreset.FFFFFFFF.zktmp", true, true },
        { ".Keys.zkpreset.01234567.zktmp", false, false }, // newer than the process: a write may have it open
        { ".Keys.zkpreset.0123456.zktmp", true, false },   // seven digits
        { ".Keys.zkpreset.0123456g.zktmp", true, false },
        { "Keys.zkpreset.0a1b2c3d.zktmp", true, false },   // not hidden
        { ".Keys.zkpreset.0a1b2c3d.zktmp.bak", true, false },
        { ".zktmp", true, false },
        { "Keys.zkpreset", true, false },
    };

    const auto make = [&]
    {
        for (const auto& f : files)
        {
            const auto file = folder.getChildFile (f.name);
            ASSERT_TRUE (file.replaceWithText ("leftover"));
            if (f.old)
                ASSERT_TRUE (file.setLastModificationTime (past));
        }
    };

    make();
    EXPECT_EQ (ZKSafeFileWriter::removeLeftovers (folder), 2);
    for (const auto& f : files)
        EXPECT_EQ (folder.getChildFile (f.name).exists(), ! f.removed) << f.name;

    // A write of a target removes only the leftovers of that target, once.
    make();
    ASSERT_TRUE (ZKSafeFileWriter::writeText (folder.getChildFile ("Keys.zkpreset"), "saved again"));
    EXPECT_FALSE (folder.getChildFile (".Keys.zkpreset.FFFFFFFF.zktmp").exists());
    EXPECT_TRUE (folder.getChildFile (".Corvalinthrop.xml.0a1b2c3d.zktmp").exists());
    EXPECT_TRUE (folder.getChildFile (".Keys.zkpreset.01234567.zktmp").exists());
}
