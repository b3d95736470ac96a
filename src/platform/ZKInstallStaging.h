#pragma once

#include "foundation/ZKSafeFileWriter.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

/**
    A working folder of an install (a staging folder beside the library folder, an unpacking folder
    among the temporary files), marked as such for as long as the install runs.

    The mark is a lock file beside the folder ("<folder name>.zklease") that the installing process
    keeps open and locked, made before the folder and removed after it is gone or handed on. The
    system lets go of the lock when the process ends, however it ends, so a lock file that can be
    locked again belongs to an install that is gone, and what it left can be removed
    (removeAbandoned). The lock belongs to one open of the file: a second install of the same process
    finds it held as another process would.

    When the lease ends, the folder goes with it unless it was kept (renamed into place, or handed to
    the temporary-folder records).
*/
class ZKInstallLease
{
public:
    ~ZKInstallLease();

    /** A new folder in parent named prefix + random hexadecimal digits, under a lease of its own
        (owner-only access when ownerOnly). Null, with the reason, when it cannot be made. */
    static std::unique_ptr<ZKInstallLease> createFolder (const juce::File& parent, const juce::String& prefix,
                                                         bool ownerOnly, juce::String& error);

    /** The same with the folder's name chosen by freeName, asked again while the names it gives are
        taken; all of them must lie in one folder. */
    static std::unique_ptr<ZKInstallLease> createFolder (const std::function<juce::File()>& freeName, bool ownerOnly,
                                                         juce::String& error);

    const juce::File& getFolder() const noexcept { return folder; }

    /** The folder outlives the lease (it was moved away, or somebody else now keeps track of it). */
    void keepFolder() noexcept { keep = true; }

    static juce::File lockFileOf (const juce::File& folder);

    /** Inside parent, removes each folder whose lease nobody holds (an install that was killed) with
        its lock file, and returns those folders. A folder that cannot be removed keeps its lock file,
        so the next look tries again; failures receives a line for each. */
    static juce::Array<juce::File> removeAbandoned (const juce::File& parent, juce::StringArray& failures);

    ZKInstallLease (const ZKInstallLease&) = delete;
    ZKInstallLease& operator= (const ZKInstallLease&) = delete;

private:
    ZKInstallLease (const juce::File& folder, std::intptr_t handle);

    const juce::File folder;
    const std::intptr_t handle;
    bool keep = false;
};

namespace ZKInstallStaging
{
/** The name prefix of the staging folders beside the library folder (a hidden name, which no scan of
    the library folder takes for a library). */
constexpr const char* stagingPrefix = ".zkinstall-";

/** Copies the folder's content into target (created when missing) through the safe writer, every file
    as long as its source or the copy fails, down to a bounded depth so that a folder linking back to
    an ancestor cannot recurse forever. Stops at the first failure and says which file and why; what
    was copied stays. */
ZKWriteResult copyFolder (const juce::File& source, const juce::File& target);

/** Installs a copy of source in parent without ever showing a part of it under its final name: the
    copy goes into a staging folder beside the final one, is checked against the source (every file
    there, with its size) and flushed to the disk, and only then is renamed to the name freeTarget gives, which must not exist
    (asked again when another install took it meanwhile). On failure nothing is left but the source;
    installedAs receives the final folder on success. */
ZKWriteResult installCopy (const juce::File& source, const juce::File& parent,
                           const std::function<juce::File()>& freeTarget, juce::File& installedAs);

/** Moves a file or a folder to target, which must not exist. On one file system that is a rename.
    Across file systems the item is copied as installCopy copies (every byte through the safe writer,
    checked against the source and flushed), and only then is the source removed; a folder's source
    is first renamed aside in one step, so that it is either all there or gone. A failure leaves the
    source as it was, removes what was copied, and says why. A move that landed but could not remove
    every file of the folder set aside succeeds with the reason in error. */
ZKWriteResult moveItem (const juce::File& source, const juce::File& target);
} // namespace ZKInstallStaging
