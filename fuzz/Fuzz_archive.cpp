// Feeds arbitrary bytes to the archive extraction as a zip archive, unpacked into a scratch folder
// nested a few levels deep. After every input nothing may exist beside the scratch folder on the way
// up, and nothing inside it may be a symbolic link; the scratch folder is emptied for the next input.
#include "platform/ZKArchiveExtraction.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
struct Scratch
{
    Scratch()
    {
        base = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("corvalinthrop-fuzz-archive-" + juce::String ((int) ::getpid()));
        base.deleteRecursively();
        folder = base.getChildFile ("one/two/three/scratch");
        folder.createDirectory();
    }

    ~Scratch() { base.deleteRecursively(); }

    bool onTheWayToScratch (const juce::File& f) const { return f == folder || folder.isAChildOf (f); }

    juce::File base, folder;
};

[[noreturn]] void fail (const char* what, const juce::File& f)
{
    std::fprintf (stderr, "archive extraction: %s: %s\n", what, f.getFullPathName().toRawUTF8());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Scratch scratch;

    juce::MemoryInputStream in (data, size, false);
    (void) ZKArchiveExtraction::extractAll (in, scratch.folder.getChildFile ("target"));

    for (const auto& f : scratch.base.findChildFiles (juce::File::findFilesAndDirectories, true, "*",
                                                      juce::File::FollowSymlinks::no))
    {
        if (f.isSymbolicLink())
            fail ("a symbolic link was created", f);

        if (! scratch.onTheWayToScratch (f) && ! f.isAChildOf (scratch.folder))
            fail ("a file was written outside the scratch folder", f);
    }

    scratch.folder.deleteRecursively();
    scratch.folder.createDirectory();
    return 0;
}
