#include "platform/ZKDesktopOpenerPlatform.h"

#include "foundation/ZKLogger.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace ZKDesktopOpenerPlatform
{
namespace
{
#if JUCE_MAC
const char* const opener = "open";
#else
const char* const opener = "xdg-open";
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

        const auto candidate = juce::File (folder).getChildFile (opener);

        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }

    return {};
}

// Launched openers stay here until they have ended, so that each one is waited for (no process is
// left behind unreaped) without any thread having to block on them.
std::mutex launchedLock;
std::vector<std::unique_ptr<juce::ChildProcess>> launched;

// Runs the opener with the target as its one argument. The target is never seen by a shell; log
// lines name it as shownTarget.
bool launch (const juce::String& target, const juce::String& what, const juce::String& shownTarget)
{
    const auto found = findOpener();

    if (found == juce::File())
    {
        logRefusal ("Unable to open " + what + " '" + shownTarget + "': the program \"" + juce::String (opener)
                    + "\" was not found.");
        return false;
    }

    auto process = std::make_unique<juce::ChildProcess>();

    if (! process->start (juce::StringArray { found.getFullPathName(), target }, 0))
    {
        logRefusal ("Unable to open " + what + " '" + shownTarget + "': \"" + found.getFullPathName() + "\" could not be started.");
        return false;
    }

    const std::lock_guard<std::mutex> sl (launchedLock);
    launched.erase (std::remove_if (launched.begin(), launched.end(), [] (auto& p) { return ! p->isRunning(); }),
                    launched.end());
    launched.push_back (std::move (process));
    return true;
}
} // namespace

juce::String openerName()
{
    return opener;
}

bool isOpenerInstalled()
{
    return findOpener() != juce::File();
}

bool isPlainAbsolutePath (const juce::String& path)
{
    return path.startsWithChar ('/');
}

bool showFolder (const juce::File& folder)
{
    return launch (folder.getFullPathName(), "the folder", folder.getFullPathName());
}

bool revealFile (const juce::File& file)
{
    // Desktops have no common way to point at one item: the folder that holds it is opened.
    return showFolder (file.getParentDirectory());
}

bool openFile (const juce::File& file)
{
    return launch (file.getFullPathName(), "the file", file.getFullPathName());
}

bool openWebPage (const juce::String& address, const juce::String& shownAddress)
{
    return launch (address, "the web page", shownAddress);
}
} // namespace ZKDesktopOpenerPlatform
