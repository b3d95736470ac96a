/*
 * Unpacks a zip stream into a folder, or fails and takes back what it made. extractAll first reads
 * the entry names as stored bytes and judges them, then opens the archive with JUCE and requires
 * the same names in the same order. The stated sizes are held against a budget before anything is
 * written. After that each entry is resolved to a path inside the folder and copied with its size
 * enforced, while MadeByExtraction records new files and folders for removal on failure.
 */
#include "platform/ZKArchiveExtraction.h"

#include "platform/ZKFolderSafety.h"

namespace ZKArchiveExtraction
{
namespace
{
juce::uint16 readShort (const unsigned char* p) { return (juce::uint16) (p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 would
// overflow a signed int. Building the value byte by byte also makes it independent of the
// machine's byte order and of alignment.
juce::uint32 readInt (const unsigned char* p) { return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24); }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Returns the code points.
bool decodeUtf8 (const unsigned char* bytes, size_t size, std::vector<juce::uint32>& out)
{
    for (size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];
        int extra = 0;
        juce::uint32 code = 0, minimum = 0;

        if (lead < 0x80)                { code = lead; }
        else if ((lead & 0xe0) == 0xc0) { code = lead & 0x1fu; extra = 1; minimum = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { code = lead & 0x0fu; extra = 2; minimum = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { code = lead & 0x07u; extra = 3; minimum = 0x10000; }
        else                            { return false; }

        // The last byte of the sequence must lie inside the input, so a sequence cut off at the
        // end fails before it is read.
        if (i + (size_t) extra >= size)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto next = bytes[i + (size_t) k];

            if ((next & 0xc0) != 0x80)
                return false;

            code = (code << 6) | (next & 0x3fu);
        }

        // minimum is the smallest code that needs this many bytes. The pair C0 AF decodes to 0x2F,
        // a slash, which is below 0x80, so this disguised separator is refused.
        if ((extra > 0 && code < minimum) || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        out.push_back (code);
        i += 1 + (size_t) extra;
    }

    return true;
}

// A name's bytes for a log line: printable ASCII as it is, everything else as \xNN.
juce::String printable (const std::string& raw)
{
    juce::String text;

    for (size_t i = 0; i < raw.size() && i < 120; ++i)
    {
        const auto c = (unsigned char) raw[i];

        // The backslash is escaped as well, so a \x in the result marks an escaped byte and not
        // text from the name. A line feed comes out as \x0a.
        if (c >= 0x20 && c < 0x7f && c != '\\')
            text << (char) c;
        else
            text << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
    }

    if (raw.size() > 120)
        text << "...";

    return text;
}
} // namespace

// Returns the reason as a clause without a full stop, which extractAll sets into its own sentence.
// The tests go from the whole name to its parts, and the first that fails decides the message.
juce::Result checkEntryName (const void* nameBytes, size_t numBytes)
{
    const auto* bytes = static_cast<const unsigned char*> (nameBytes);

    if (numBytes == 0)
        return juce::Result::fail ("the name is empty");

    if (numBytes > maxEntryNameBytes)
        return juce::Result::fail ("the name is longer than " + juce::String ((int) maxEntryNameBytes) + " bytes");

    std::vector<juce::uint32> codes;

    if (! decodeUtf8 (bytes, numBytes, codes))
        return juce::Result::fail ("the name is not valid UTF-8");

    // Tests code points, not bytes, because the bytes 0x80 to 0x9f also occur as ordinary
    // continuation bytes inside longer characters.
    for (auto c : codes)
        if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            return juce::Result::fail (c == 0 ? "the name holds a NUL character" : "the name holds a control character");

    // codes has a first element here, since the name is not empty and decoded without error.
    if (codes[0] == '/' || codes[0] == '\\')
        return juce::Result::fail ("the name is an absolute path");

    // Components, split at either separator, judged on the raw text.
    size_t start = 0, componentBytes = 0;
    int components = 0;

    // Runs one step past the last byte, so the final part is judged as if a separator followed it.
    // Splitting by bytes is sound because valid UTF-8 has no byte below 0x80 inside a longer
    // character.
    for (size_t i = 0; i <= numBytes; ++i)
    {
        if (i < numBytes && bytes[i] != '/' && bytes[i] != '\\')
        {
            ++componentBytes;
            continue;
        }

        // A part made up of nothing but dots and blanks is refused unless it is a single dot, so
        // "a/../b" and "a/ /b" fail while "a/./b" passes.
        const std::string part (reinterpret_cast<const char*> (bytes + start), i - start);

        // Windows drops trailing dots and blanks, which turns "..." or ".. " into "..".
        if (part != "." && ! part.empty() && part.find_first_not_of (". ") == std::string::npos)
            return juce::Result::fail ("the name climbs out of its folder");

        // Tested for each part and not just the first, so "a/C:x" is refused as well as "C:x".
        if (part.size() >= 2 && part[1] == ':' && ((part[0] >= 'a' && part[0] <= 'z') || (part[0] >= 'A' && part[0] <= 'Z')))
            return juce::Result::fail ("the name names a drive");

        // The limit counts bytes, so a character stored in two bytes uses up two.
        if (componentBytes > maxEntryComponentBytes)
            return juce::Result::fail ("a part of the name is longer than " + juce::String ((int) maxEntryComponentBytes) + " bytes");

        // Empty parts, from doubled or trailing separators, and single dots add nothing to the
        // path and are not counted.
        if (! part.empty() && part != ".")
            ++components;

        start = i + 1;
        componentBytes = 0;
    }

    // A name such as "./" gets this far but would mean the target folder itself.
    if (components == 0)
        return juce::Result::fail ("the name has no file or folder in it");

    return juce::Result::ok();
}

// Returns the names exactly as stored, without any text conversion. Damaged input gives a shorter
// or empty list and no error; extractAll notices by comparing the count with what ZipFile reads.
// The stream is left at another position.
std::vector<std::string> readRawEntryNames (juce::InputStream& input)
{
    std::vector<std::string> names;

    // Finding the end-of-directory record: scanned backwards in 22-byte steps over the last MiB, as
    // the framework's reader does.
    juce::int64 directoryPos = 0;
    int numEntries = 0;

    {
        juce::BufferedInputStream in (input, 8192);
        in.setPosition (in.getTotalLength());
        auto pos = in.getPosition();
        const auto lowestPos = juce::jmax ((juce::int64) 0, pos - 1048576);
        unsigned char buffer[32] = {};
        bool found = false;

        while (pos > lowestPos && ! found)
        {
            in.setPosition (pos - 22);
            pos = in.getPosition();
            // Puts the first four bytes of the block read before, which follows this one in the
            // stream, behind the new block. A signature split between two steps is found that way:
            // at i = 20 its four bytes are buffer[20] to buffer[23].
            memcpy (buffer + 22, buffer, 4);

            if (in.read (buffer, 22) != 22)
                return names;

            for (int i = 0; i < 22; ++i)
            {
                if (readInt (buffer + i) == 0x06054b50)
                {
                    // Reads the record again from its signature, so its fields sit at fixed
                    // places: the number of entries at byte 10 and the position of the directory
                    // at byte 16.
                    in.setPosition (pos + i);
                    in.read (buffer, 22);
                    numEntries = readShort (buffer + 10);
                    auto offset = (juce::int64) readInt (buffer + 16);

                    // If no entry starts at the stated offset, the place four bytes earlier is
                    // tried and taken when an entry does start there. With 1000 stated and the
                    // entry at 996, the result is 996. The test for at least 4 keeps the position
                    // from going negative.
                    if (offset >= 4)
                    {
                        in.setPosition (offset);

                        if (in.readInt() != 0x02014b50)
                        {
                            in.setPosition (offset - 4);

                            if (in.readInt() == 0x02014b50)
                                offset -= 4;
                        }
                    }

                    directoryPos = offset;
                    found = true;
                    break;
                }
            }
        }
    }

    const auto total = input.getTotalLength();

    // A position at or past the end leaves nothing to read and would make the size below zero or
    // negative. When no record was found, numEntries is still 0 and the list comes back empty.
    if (directoryPos < 0 || directoryPos >= total)
        return names;

    const auto size = (size_t) (total - directoryPos);
    juce::MemoryBlock header;
    input.setPosition (directoryPos);

    if (input.readIntoMemoryBlock (header, (ssize_t) size) != size)
        return names;

    const auto* data = static_cast<const unsigned char*> (header.getData());
    size_t pos = 0;

    for (int i = 0; i < numEntries; ++i)
    {
        // An entry has 46 fixed bytes before its name, and they must be present before the length
        // fields in them are read. The name itself gets its own test below.
        if (pos + 46 > size)
            break;

        const auto* entry = data + pos;
        const size_t nameLength = readShort (entry + 28);

        if (pos + 46 + nameLength > size)
            break;

        names.emplace_back (reinterpret_cast<const char*> (entry + 46), nameLength);
        // The name is followed by two more variable fields, whose lengths are at bytes 30 and 32.
        // A name of 9 bytes and an extra field of 4 move on by 59. Going past the end is caught by
        // the test at the top of the loop.
        pos += 46 + nameLength + readShort (entry + 30) + readShort (entry + 32);
    }

    return names;
}

// Gives an empty File for a name it refuses, so callers must compare the result with juce::File().
// It works on the converted text and does not rely on checkEntryName having run.
juce::File entryTarget (const juce::File& targetFolder, const juce::String& entryName)
{
    // Archives made on Windows may use back slashes; they are separators here too.
    auto name = entryName.replaceCharacter ('\\', '/');
    if (name.isEmpty() || name.startsWithChar ('/') || (name.length() > 1 && name[1] == ':'))
        return {};

    juce::StringArray parts;
    parts.addTokens (name, "/", "");
    // Doubled and trailing separators vanish here, so "a//b/" leads to the same path as "a/b".
    parts.removeEmptyStrings();
    if (parts.isEmpty())
        return {};

    auto target = targetFolder;
    for (auto& part : parts)
    {
        if (part == "." )
            continue;
        if (part == "..")
            return {};
        target = target.getChildFile (part);
    }

    // The joined path is tested again because getChildFile returns an absolute path unchanged, and
    // on macOS and Linux a part that starts with "~" counts as one. A name of single dots leaves
    // target at the folder itself and is refused too.
    if (target == targetFolder || ! ZKFolderSafety::isStrictlyInside (target, targetFolder))
        return {};
    return target;
}

namespace
{
// The files and folders an extraction made, removed again when it fails: files first, then the
// folders it created, deepest first (a folder that already held something of the user's stays).
class MadeByExtraction
{
public:
    void fileWritten (const juce::File& file) { files.push_back (file); }

    bool createFolder (const juce::File& folder)
    {
        // Collected before the folder is made, since afterwards new folders could not be told from
        // old ones. The walk goes up to the first path that exists, or to the root, which is its
        // own parent.
        std::vector<juce::File> missing;
        for (auto f = folder; ! f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
            missing.push_back (f);

        if (! folder.createDirectory())
            return false;

        // Stored outermost first, so the backwards walk in removeAll meets the deepest first. If
        // x, x/y and x/y/z are new, z is removed first, then y, then x.
        folders.insert (folders.end(), missing.rbegin(), missing.rend());
        return true;
    }

    // A link found where a file or folder was made is left in place, as it is not what the
    // extraction put there.
    void removeAll()
    {
        for (auto it = files.rbegin(); it != files.rend(); ++it)
            if (! it->isSymbolicLink())
                it->deleteFile();

        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            if (it->isDirectory() && ! it->isSymbolicLink())
                it->deleteFile(); // only when empty
    }

private:
    std::vector<juce::File> files, folders;
};

// Works from the sizes stated in the table of contents, before any data is unpacked. writeEntry
// later holds each entry to its stated size, which is what makes this total binding.
juce::Result checkBudget (const juce::ZipFile& archive, juce::int64 archiveBytes, const juce::File& targetFolder,
                          const Budget& budget)
{
    const int count = archive.getNumEntries();
    if (count > budget.maxEntries)
        return juce::Result::fail ("The archive was refused: it holds " + juce::String (count) + " entries, more than the "
                                   + juce::String (budget.maxEntries) + " an archive may hold.");

    juce::int64 total = 0;
    // A negative size counts as 0, so it cannot offset the sizes of other entries.
    for (int i = 0; i < count; ++i)
        if (const auto* entry = archive.getEntry (i))
            total += juce::jmax ((juce::int64) 0, entry->uncompressedSize);

    const auto megabytes = [] (juce::int64 bytes) { return juce::String ((double) bytes / (1024.0 * 1024.0), 1) + " MB"; };

    if (total > budget.maxTotalBytes)
        return juce::Result::fail ("The archive was refused: it unpacks to " + megabytes (total) + ", more than the "
                                   + megabytes (budget.maxTotalBytes) + " an archive may unpack to.");

    // The allowance leaves room for small archives that shrink unusually well. With a factor of
    // 100 and an allowance of 10 MB, an archive of 2 MB could state up to 210 MB. An unknown
    // archive size skips this test.
    if (archiveBytes > 0 && total > archiveBytes * budget.maxExpansion + budget.expansionAllowance)
        return juce::Result::fail ("The archive was refused: it states that its " + megabytes (archiveBytes)
                                   + " unpack to " + megabytes (total) + ", more than any real archive of samples.");

    // JUCE returns 0 when it cannot find out the free space, so 0 means unknown here and does not
    // refuse the archive.
    if (const auto free = targetFolder.getBytesFreeOnVolume(); free > 0 && total > free)
        return juce::Result::fail ("The archive was refused: it unpacks to " + megabytes (total) + " but only "
                                   + megabytes (free) + " are free on the disk.");

    return juce::Result::ok();
}

// Copies an entry's stream to the file, never more than the size the entry states: one byte beyond
// it means the entry is not what the archive says it is.
juce::Result writeEntry (juce::InputStream& in, const juce::ZipFile::ZipEntry& entry, const juce::File& target,
                         const KeepGoing& keepGoing)
{
    juce::FileOutputStream out (target);
    if (out.failedToOpen())
        return juce::Result::fail ("Unable to write " + target.getFullPathName());

    const auto stated = juce::jmax ((juce::int64) 0, entry.uncompressedSize);
    char buffer[65536];
    juce::int64 written = 0;

    for (;;)
    {
        // Asks for up to one byte more than is due, so that surplus data shows itself. For 100000
        // stated bytes, the first request is 65536 and the second 34465; once all 100000 are
        // written, a request for 1 byte should bring nothing.
        const auto wanted = (int) juce::jmin ((juce::int64) sizeof (buffer), stated + 1 - written);
        if (wanted <= 0)
            break;

        // Asked before each block, so a large entry can be cancelled halfway. An empty function
        // means that nobody can cancel.
        if (keepGoing != nullptr && ! keepGoing())
            return juce::Result::fail (cancelledMessage);

        const auto got = in.read (buffer, wanted);
        if (got <= 0)
            break;

        // Tested before the write, so the file does not grow beyond the stated size.
        if (written + got > stated)
            return juce::Result::fail ("The archive was refused: entry " + entry.filename + " unpacks to more than the "
                                       + juce::String (stated) + " bytes it states");

        if (! out.write (buffer, (size_t) got))
            return juce::Result::fail ("Unable to write " + target.getFullPathName());
        written += got;
    }

    // The loop ends alike on the end of the data and on a read error; too few bytes written is how
    // either is noticed.
    if (written < stated)
        return juce::Result::fail ("Unable to decompress archive entry " + entry.filename);

    // Pushes out what is still buffered before the status is asked, so that a failure in this last
    // write can show in it.
    out.flush();
    if (out.getStatus().failed())
        return juce::Result::fail ("Unable to write " + target.getFullPathName());

    return juce::Result::ok();
}
} // namespace

// A cancel is an ordinary failed Result with this text, so extractAll cleans up after it as after
// other failures.
const char* const cancelledMessage = "The extraction was cancelled.";

juce::Result extractAll (juce::InputStream& source, const juce::File& targetFolder, const Budget& budget,
                         const KeepGoing& keepGoing)
{
    // Every name is judged on its stored bytes before the archive is read any further.
    const auto rawNames = readRawEntryNames (source);

    for (size_t i = 0; i < rawNames.size(); ++i)
    {
        const auto check = checkEntryName (rawNames[i].data(), rawNames[i].size());

        if (check.failed())
            return juce::Result::fail ("The archive was refused: entry " + juce::String ((int) i + 1) + " (\""
                                       + printable (rawNames[i]) + "\") cannot be unpacked safely: "
                                       + check.getErrorMessage() + ".");
    }

    // The name scan moved the stream. Passing false leaves ownership with the caller, so the
    // source must outlive the archive object, as it does within this call.
    source.setPosition (0);
    juce::ZipFile archive (&source, false);

    // The names were judged on this code's own reading of the table. Unless ZipFile sees the same
    // count and, in the loop below, the same names, the checks would have covered other names than
    // the ones being unpacked.
    if ((size_t) archive.getNumEntries() != rawNames.size())
        return juce::Result::fail ("The archive was refused: its table of contents could not be read.");

    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto* entry = archive.getEntry (i);

        if (entry == nullptr || entry->filename != juce::String::fromUTF8 (rawNames[(size_t) i].data(), (int) rawNames[(size_t) i].size()))
            return juce::Result::fail ("The archive was refused: its table of contents could not be read.");
    }

    if (const auto withinBudget = checkBudget (archive, source.getTotalLength(), targetFolder, budget); withinBudget.failed())
        return withinBudget;

    MadeByExtraction made;
    // The work sits in a lambda so that each early return inside it ends at the cleanup below.
    const auto result = [&]
    {
        if (! targetFolder.isDirectory() && ! made.createFolder (targetFolder))
            return juce::Result::fail ("Unable to create the folder " + targetFolder.getFullPathName());

        for (int i = 0; i < archive.getNumEntries(); ++i)
        {
            // Asked here as well as in writeEntry, so a long run of folder entries can also be
            // stopped.
            if (keepGoing != nullptr && ! keepGoing())
                return juce::Result::fail (cancelledMessage);

            const auto* entry = archive.getEntry (i);
            if (entry == nullptr)
                return juce::Result::fail ("Unreadable archive entry " + juce::String (i));

            const auto target = entryTarget (targetFolder, entry->filename);
            if (target == juce::File())
                return juce::Result::fail ("Archive entry " + entry->filename + " lies outside its folder");

            if (entry->isSymbolicLink)
                return juce::Result::fail ("Archive entry " + entry->filename + " is a symbolic link");

            // A trailing separator of either kind marks a folder entry. entryTarget has already
            // dropped it from the path.
            if (entry->filename.endsWithChar ('/') || entry->filename.endsWithChar ('\\'))
            {
                if (target.isSymbolicLink() || ! made.createFolder (target))
                    return juce::Result::fail ("Unable to create the folder " + target.getFullPathName());
                continue;
            }

            // An archive may list a file without an entry for its folder, or list the folder
            // later, so missing parents are made here.
            if (! made.createFolder (target.getParentDirectory()))
                return juce::Result::fail ("Unable to create the folder " + target.getParentDirectory().getFullPathName());

            // Never write through a link that an earlier entry or the folder already had in this place.
            if (target.isSymbolicLink() || target.isDirectory())
                return juce::Result::fail ("Unable to write " + target.getFullPathName());

            std::unique_ptr<juce::InputStream> in (archive.createStreamForEntry (i));
            if (in == nullptr)
                return juce::Result::fail ("Unable to read archive entry " + entry->filename);

            // FileOutputStream appends to a file that already exists, so an old one has to go
            // first or its content would stay in front of the new data.
            target.deleteFile();
            // Recorded before the writing starts, so a half-written file is removed too when
            // writeEntry fails.
            made.fileWritten (target);

            // The output stream is local to writeEntry and is closed when it returns, so the size
            // read below is that of the finished file.
            if (const auto written = writeEntry (*in, *entry, target, keepGoing); written.failed())
                return written;

            // The stream forgets a write that failed while it emptied its buffer (a full disk): what
            // reached the file is what counts.
            if (const auto landed = target.getSize(); landed != entry->uncompressedSize)
                return juce::Result::fail ("Unable to write " + target.getFullPathName() + ": only " + juce::String (landed)
                                           + " of " + juce::String (entry->uncompressedSize) + " bytes reached the disk");
        }

        return juce::Result::ok();
    }();

    // Runs for cancels as well as errors. Folders that existed before the call were not recorded
    // and are not touched.
    if (result.failed())
        made.removeAll();

    return result;
}
} // namespace ZKArchiveExtraction
