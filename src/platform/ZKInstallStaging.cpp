/*
 * Installs a folder by building it under a working name and renaming it once it is complete, and
 * clears up what killed installs left behind. An install first takes a lease, which locks a mark
 * and then makes the working folder; the copy is written there, compared with the source, flushed
 * and renamed, in that order. An early return needs no cleanup of its own, because the lease's
 * destructor deals with the folder and its mark. A move tries a plain rename first and takes the
 * same install path only for a folder that goes to another file system.
 */
#include "platform/ZKInstallStaging.h"

#include "platform/ZKFolderSafety.h"
#include "platform/ZKInstallStagingPlatform.h"

#include "foundation/ZKRandom.h"

namespace
{
namespace Platform = ZKInstallStagingPlatform;

// Added to the whole folder name when marking and cut off again by length in removeAbandoned, so
// both sides must use this one constant.
constexpr const char* leaseSuffix = ".zklease";

// Deeper than any real library; stops a folder that links back to an ancestor from recursing forever.
constexpr int maxCopyDepth = 64;

ZKWriteResult copyFolderTo (const juce::File& source, const juce::File& target, int depth, ZKSafeFileWriter::Flush flush)
{
    // The top folder is depth 0, so folders down to depth 64 are copied and one at depth 65 fails
    // the whole copy.
    if (depth > maxCopyDepth)
        return ZKWriteResult::failure ("the folder " + source.getFullPathName() + " lies too deep");
    if (! source.isDirectory())
        return ZKWriteResult::failure ("the folder " + source.getFullPathName() + " does not exist");
    // A folder that is already there counts as made, which lets installCopy pass in the staging
    // folder its lease has just created.
    if (const auto made = target.createDirectory(); made.failed())
        return ZKWriteResult::failure ("the folder " + target.getFullPathName() + " cannot be made: " + made.getErrorMessage());

    for (const auto& file : source.findChildFiles (juce::File::findFiles, false, "*"))
        if (auto copied = ZKSafeFileWriter::copyFile (file, target.getChildFile (file.getFileName()), flush); ! copied)
            return ZKWriteResult::failure ("the file " + file.getFullPathName() + " could not be copied: " + copied.error);

    for (const auto& folder : source.findChildFiles (juce::File::findDirectories, false, "*"))
        if (auto copied = copyFolderTo (folder, target.getChildFile (folder.getFileName()), depth + 1, flush); ! copied)
            return copied;

    return ZKWriteResult::success();
}

// Every file of the source is in the copy, as long as it is there.
ZKWriteResult checkCopy (const juce::File& source, const juce::File& copy, int depth)
{
    // copyFolderTo fails at this same depth, so a tree that was copied successfully has nothing
    // below here to compare.
    if (depth > maxCopyDepth)
        return ZKWriteResult::success();

    for (const auto& file : source.findChildFiles (juce::File::findFiles, false, "*"))
    {
        const auto copied = copy.getChildFile (file.getFileName());
        // Only presence and size are compared, not content. A source file that grew from 100 to
        // 120 bytes after it was copied fails here as "100 of 120 bytes".
        if (! copied.existsAsFile() || copied.getSize() != file.getSize())
            return ZKWriteResult::failure ("the copy of " + file.getFullPathName() + " is not complete ("
                                           + juce::String (copied.getSize()) + " of " + juce::String (file.getSize())
                                           + " bytes)");
    }

    for (const auto& folder : source.findChildFiles (juce::File::findDirectories, false, "*"))
        if (auto checked = checkCopy (folder, copy.getChildFile (folder.getFileName()), depth + 1); ! checked)
            return checked;

    return ZKWriteResult::success();
}
// Flushes every file and folder of a copy made with the flush left to the caller: once, after all
// of it was written, which costs little more than one flush.
ZKWriteResult flushCopy (const juce::File& copy)
{
    for (const auto& entry : juce::RangedDirectoryIterator (copy, true, "*", juce::File::findFilesAndDirectories))
        if (auto flushed = ZKSafeFileWriter::flush (entry.getFile()); ! flushed)
            return ZKWriteResult::failure ("the copy of " + entry.getFile().getFullPathName()
                                           + " could not be flushed to the disk: " + flushed.error);
    // The iterator gives only what lies inside the copy, so the top folder needs a flush of its
    // own.
    return ZKSafeFileWriter::flush (copy);
}
} // namespace

//==============================================================================
ZKInstallLease::ZKInstallLease (const juce::File& f, std::intptr_t h) : folder (f), handle (h) {}

// A kept folder is not touched, since keep is tested first; then, as when the folder is already
// gone, only the mark is removed. The handle is closed on both paths.
ZKInstallLease::~ZKInstallLease()
{
    // The folder goes before its mark, so that a mark never goes missing while its folder is there;
    // a folder that cannot be removed keeps its mark for the next start to try again.
    if (! keep && folder.exists() && ! ZKFolderSafety::deleteFolderInside (folder, { folder.getParentDirectory() }))
        Platform::unlock (handle);
    else
        Platform::removeAndUnlock (lockFileOf (folder), handle);
}

juce::File ZKInstallLease::lockFileOf (const juce::File& folder)
{
    // The mark lies beside the folder, not in it, so it can exist before the folder does and stays
    // behind when the folder is renamed.
    return folder.getSiblingFile (folder.getFileName() + leaseSuffix);
}

std::unique_ptr<ZKInstallLease> ZKInstallLease::createFolder (const juce::File& parent, const juce::String& prefix,
                                                              bool ownerOnly, juce::String& error)
{
    // Archives are unpacked on a thread of their own: a generator of this call's own, not the shared one.
    auto random = makeRandom();
    // Padding keeps the names equally long: 42 with the prefix ".zkinstall-" gives
    // ".zkinstall-0000002a". Each attempt calls the lambda again and so draws a new number.
    return createFolder ([&] { return parent.getChildFile (prefix + juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8)); },
                         ownerOnly, error);
}

std::unique_ptr<ZKInstallLease> ZKInstallLease::createFolder (const std::function<juce::File()>& freeName, bool ownerOnly,
                                                              juce::String& error)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto folder = freeName();
        // Another name would not help here, as all names lie in the same folder, so this ends the
        // search at once.
        if (! folder.getParentDirectory().isDirectory())
        {
            error = "the folder " + folder.getParentDirectory().getFullPathName() + " does not exist";
            return nullptr;
        }

        // exists() follows links and reports a link to nothing as absent, so the link test is
        // needed to see that such a name is taken.
        if (folder.exists() || folder.isSymbolicLink())
            continue;

        // The mark first: from the moment the folder exists it is known to be an install's. A lock
        // file that a killed install left for this name is taken over.
        const auto lock = lockFileOf (folder);
        Platform::Handle handle = Platform::noHandle;
        // The continue goes on with the next attempt of the for loop, while break leaves only the
        // switch, with the lock now held.
        switch (Platform::lockFile (lock, true, handle, error))
        {
            case Platform::Locked::yes:     break;
            case Platform::Locked::held:
            case Platform::Locked::missing: continue;
            case Platform::Locked::failed:  return nullptr;
        }

        bool nameTaken = false;
        // The name may have been taken since the test above; the creation itself decides, and
        // nameTaken tells that case from a real failure.
        error = Platform::createFolder (folder, ownerOnly, nameTaken);
        if (error.isEmpty())
            return std::unique_ptr<ZKInstallLease> (new ZKInstallLease (folder, handle));

        // No folder of this install goes with the mark, so it must not stay behind. Only a taken
        // name is worth another attempt.
        Platform::removeAndUnlock (lock, handle);
        if (! nameTaken)
            return nullptr;
    }

    error = "no free name for a working folder";
    return nullptr;
}

juce::Array<juce::File> ZKInstallLease::removeAbandoned (const juce::File& parent, juce::StringArray& failures)
{
    juce::Array<juce::File> removed;
    if (! parent.isDirectory())
        return removed;

    // The search goes by marks, not by folder names, so a folder without a lock file beside it is
    // never removed.
    for (const auto& lock : parent.findChildFiles (juce::File::findFiles, false, juce::String ("*") + leaseSuffix))
    {
        Platform::Handle handle = Platform::noHandle;
        juce::String error;
        // Called without create, so a mark that its owner removed since the listing is not made
        // anew.
        if (Platform::lockFile (lock, false, handle, error) != Platform::Locked::yes)
            continue; // a running install's, or gone meanwhile

        const auto folder = parent.getChildFile (lock.getFileName().dropLastCharacters (juce::String (leaseSuffix).length()));
        // The folder can be missing when an install ended before making it or after renaming it;
        // then only the mark goes and nothing is added to removed.
        const bool there = folder.exists() || folder.isSymbolicLink();

        if (there && ! ZKFolderSafety::deleteFolderInside (folder, { parent }))
        {
            failures.add ("Unable to delete " + folder.getFullPathName());
            Platform::unlock (handle);
            continue;
        }

        if (there)
            removed.add (folder);
        // The lock is held until the folder is gone, so an install that happens on the same name
        // meanwhile finds it held and picks another.
        Platform::removeAndUnlock (lock, handle);
    }

    return removed;
}

//==============================================================================
namespace ZKInstallStaging
{
ZKWriteResult copyFolder (const juce::File& source, const juce::File& target)
{
    // No flush of the whole tree follows here, so each file is flushed as it is copied, unlike in
    // installCopy.
    return copyFolderTo (source, target, 0, ZKSafeFileWriter::Flush::now);
}

ZKWriteResult installCopy (const juce::File& source, const juce::File& parent, const std::function<juce::File()>& freeTarget,
                           juce::File& installedAs)
{
    juce::String error;
    // The staging folder is made in parent itself, so that the later rename does not have to cross
    // file systems.
    auto staging = ZKInstallLease::createFolder (parent, stagingPrefix, false, error);
    if (staging == nullptr)
        return ZKWriteResult::failure ("nothing can be written in " + parent.getFullPathName() + ": " + error);

    if (auto copied = copyFolderTo (source, staging->getFolder(), 0, ZKSafeFileWriter::Flush::byCaller); ! copied)
        return copied;
    if (auto checked = checkCopy (source, staging->getFolder(), 0); ! checked)
        return checked;
    // This must come before the rename, so that the final name does not appear before the data
    // under it has reached the disk.
    if (auto flushed = flushCopy (staging->getFolder()); ! flushed)
        return flushed;

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto target = freeTarget();
        bool nameTaken = false;
        error = Platform::renameWithoutReplacing (staging->getFolder(), target, nameTaken);

        if (error.isEmpty())
        {
            // The working name is free again after the rename; from here the destructor removes
            // only the mark and leaves alone whatever may take that name.
            staging->keepFolder();
            installedAs = target;
            // In place whatever follows; a folder that cannot be flushed only risks the rename on a
            // power cut.
            (void) ZKSafeFileWriter::flush (parent);
            return ZKWriteResult::success();
        }

        // A taken name asks freeTarget again, up to 100 times; any other reason would come back
        // with every name.
        if (! nameTaken)
            return ZKWriteResult::failure ("the copy could not be renamed to " + target.getFullPathName() + ": " + error);
    }

    return ZKWriteResult::failure ("no free name for the library in " + parent.getFullPathName());
}

ZKWriteResult moveItem (const juce::File& source, const juce::File& target)
{
    // A link whose target is missing still counts as an item, both as the source and as something
    // in the way at the target.
    if (! source.exists() && ! source.isSymbolicLink())
        return ZKWriteResult::failure (source.getFullPathName() + " does not exist");
    if (target.exists() || target.isSymbolicLink())
        return ZKWriteResult::failure (target.getFullPathName() + " already exists");

    bool nameTaken = false, otherDevice = false;
    const auto renamed = Platform::moveWithoutReplacing (source, target, nameTaken, otherDevice);
    if (renamed.isEmpty())
    {
        (void) ZKSafeFileWriter::flush (target.getParentDirectory());
        return ZKWriteResult::success();
    }
    if (nameTaken)
        return ZKWriteResult::failure (target.getFullPathName() + " already exists");
    // Only a target on another file system goes on to copying; every other failure ends here with
    // nothing copied.
    if (! otherDevice)
        return ZKWriteResult::failure (renamed);

    if (! source.isDirectory())
    {
        if (auto copied = ZKSafeFileWriter::copyFile (source, target); ! copied)
            return copied;
        // If the original stays, the new copy is taken away again, so that the file does not end
        // up in both places.
        if (! source.deleteFile())
        {
            (void) target.deleteFile();
            return ZKWriteResult::failure ("the original " + source.getFullPathName() + " could not be removed");
        }
        return ZKWriteResult::success();
    }

    juce::File copy;
    // The lambda gives the same target each time, so if that name gets taken, the attempts run out
    // and the move fails without replacing anything.
    if (auto copied = installCopy (source, target.getParentDirectory(), [&target] { return target; }, copy); ! copied)
        return copied;

    // The source leaves its place in one step before anything of it is removed.
    const auto aside = source.getParentDirectory().getNonexistentChildFile ("." + source.getFileName() + ".zkmoved", {}, false);
    bool asideTaken = false;
    // The new name lies beside the source, so this is a rename within one folder. If it fails, the
    // source is still whole and the installed copy is removed.
    if (const auto error = Platform::renameWithoutReplacing (source, aside, asideTaken); error.isNotEmpty())
    {
        (void) copy.deleteRecursively();
        return ZKWriteResult::failure ("the original " + source.getFullPathName() + " could not be removed: " + error);
    }

    // The move already counts as done, so leftovers are reported as success with a text, not as a
    // failure.
    if (! aside.deleteRecursively())
        return { true, "some files of the original are left in " + aside.getFullPathName() };
    return ZKWriteResult::success();
}
} // namespace ZKInstallStaging
