#include "platform/ZKDesktopOpener.h"

#include "foundation/ZKAddressRules.h"
#include "foundation/ZKLogger.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace
{
#if JUCE_MAC
const char* const openerName = "open";
#else
const char* const openerName = "xdg-open";
#endif

void logRefusal (const juce::String& message)
{
    ZKLogger::logFromAnyThread (ZKLogLevel::important, message);
}

// The opener program as an absolute path, looked up in PATH the way a shell would; an empty File
// where no executable one is installed.
juce::File findOpener()
{
    auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});

    if (path.isEmpty())
        path = "/usr/local/bin:/usr/bin:/bin";

    for (auto& folder : juce::StringArray::fromTokens (path, ":", {}))
    {
        if (! juce::File::isAbsolutePath (folder))
            continue;

        const auto candidate = juce::File (folder).getChildFile (openerName);

        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }

    return {};
}

// Launched openers stay here until they have ended, so that each one is waited for (no process is
// left behind unreaped) without any thread having to block on them.
std::mutex launchedLock;
std::vector<std::unique_ptr<juce::ChildProcess>> launched;

// A web address as the log may show it: without its query and fragment, which can carry a login
// token, and on one line.
juce::String addressForLog (const juce::String& address)
{
    return address.upToFirstOccurrenceOf ("?", false, false)
                  .upToFirstOccurrenceOf ("#", false, false)
                  .replaceCharacters ("\r\n\t", "   ");
}

// Runs the opener with the target as its one argument. The target is never seen by a shell; log
// lines name it as shownTarget.
bool launch (const juce::String& target, const juce::String& what, const juce::String& shownTarget)
{
    const auto opener = findOpener();

    if (opener == juce::File())
    {
        logRefusal ("Unable to open " + what + " '" + shownTarget + "': the program \"" + juce::String (openerName)
                    + "\" was not found.");
        return false;
    }

    auto process = std::make_unique<juce::ChildProcess>();

    if (! process->start (juce::StringArray { opener.getFullPathName(), target }, 0))
    {
        logRefusal ("Unable to open " + what + " '" + shownTarget + "': \"" + opener.getFullPathName() + "\" could not be started.");
        return false;
    }

    const std::lock_guard<std::mutex> sl (launchedLock);
    launched.erase (std::remove_if (launched.begin(), launched.end(), [] (auto& p) { return ! p->isRunning(); }),
                    launched.end());
    launched.push_back (std::move (process));
    return true;
}

enum class Kind
{
    folder,
    file,
    fileOrFolder
};

// Files and folders are handed over only when they exist and are named by an absolute path (so the
// argument can never be taken for an option of the opener).
bool isExistingLocation (const juce::File& location, Kind kind, const juce::String& what)
{
    const auto path = location.getFullPathName();

    if (location == juce::File() || ! juce::File::isAbsolutePath (path) || ! path.startsWithChar ('/'))
    {
        logRefusal ("Unable to open " + what + " '" + path + "': it is not an absolute path.");
        return false;
    }

    const bool exists = kind == Kind::folder ? location.isDirectory()
                      : kind == Kind::file   ? location.existsAsFile()
                                             : location.exists();

    if (! exists)
    {
        logRefusal ("Unable to open " + what + " '" + path + "': it does not exist.");
        return false;
    }

    return true;
}
} // namespace

juce::String ZKDesktopOpener::getOpenerName()
{
    return openerName;
}

bool ZKDesktopOpener::isOpenerInstalled()
{
    return findOpener() != juce::File();
}

bool ZKDesktopOpener::showFolder (const juce::File& folder)
{
    return isExistingLocation (folder, Kind::folder, "the folder") && launch (folder.getFullPathName(), "the folder", folder.getFullPathName());
}

juce::Result ZKDesktopOpener::showFolderOrSayWhy (const juce::File& folder, const juce::String& what)
{
    const auto path = folder.getFullPathName();

    if (! folder.isDirectory())
        return juce::Result::fail (what + " does not exist:\n" + path);

    if (showFolder (folder))
        return juce::Result::ok();

    if (! isOpenerInstalled())
        return juce::Result::fail (what + " can't be shown: \"" + getOpenerName() + "\" is not installed. The folder is:\n" + path);

    return juce::Result::fail (what + " can't be shown. The folder is:\n" + path);
}

bool ZKDesktopOpener::revealFile (const juce::File& file)
{
    if (! isExistingLocation (file, Kind::fileOrFolder, "the folder of"))
        return false;

    // Desktops have no common way to point at one item: the folder that holds it is opened.
    return showFolder (file.getParentDirectory());
}

bool ZKDesktopOpener::openFile (const juce::File& file)
{
    return isExistingLocation (file, Kind::file, "the file") && launch (file.getFullPathName(), "the file", file.getFullPathName());
}

bool ZKDesktopOpener::openWebPage (const juce::String& address)
{
    if (! ZKAddressRules::isHttpsOrLoopbackHttp (address))
    {
        logRefusal ("Unable to open the web page '" + addressForLog (address) + "': only https addresses (and http to this computer) are opened.");
        return false;
    }

    return launch (address, "the web page", addressForLog (address));
}
