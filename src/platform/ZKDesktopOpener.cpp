#include "platform/ZKDesktopOpener.h"

#include "foundation/ZKAddressRules.h"
#include "foundation/ZKLogger.h"
#include "platform/ZKDesktopOpenerPlatform.h"

namespace
{
namespace Platform = ZKDesktopOpenerPlatform;

void logRefusal (const juce::String& message)
{
    ZKLogger::logFromAnyThread (ZKLogLevel::important, message);
}

// A web address as the log may show it: without its query and fragment, which can carry a login
// token, and on one line.
juce::String addressForLog (const juce::String& address)
{
    return address.upToFirstOccurrenceOf ("?", false, false)
                  .upToFirstOccurrenceOf ("#", false, false)
                  .replaceCharacters ("\r\n\t", "   ");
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

    if (location == juce::File() || ! juce::File::isAbsolutePath (path) || ! Platform::isPlainAbsolutePath (path))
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
    return Platform::openerName();
}

bool ZKDesktopOpener::isOpenerInstalled()
{
    return Platform::isOpenerInstalled();
}

bool ZKDesktopOpener::showFolder (const juce::File& folder)
{
    return isExistingLocation (folder, Kind::folder, "the folder") && Platform::showFolder (folder);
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
    return isExistingLocation (file, Kind::fileOrFolder, "the folder of") && Platform::revealFile (file);
}

bool ZKDesktopOpener::openFile (const juce::File& file)
{
    return isExistingLocation (file, Kind::file, "the file") && Platform::openFile (file);
}

bool ZKDesktopOpener::openWebPage (const juce::String& address)
{
    if (! ZKAddressRules::isHttpsOrLoopbackHttp (address))
    {
        logRefusal ("Unable to open the web page '" + addressForLog (address) + "': only https addresses (and http to this computer) are opened.");
        return false;
    }

    return Platform::openWebPage (address, addressForLog (address));
}
