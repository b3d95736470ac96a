#include "platform/ZKDesktopOpenerPlatform.h"

#include "foundation/ZKLogger.h"

#include "foundation/ZKWindowsApi.h"
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

namespace ZKDesktopOpenerPlatform
{
namespace
{
void logRefusal (const juce::String& message)
{
    ZKLogger::logFromAnyThread (ZKLogLevel::important, message);
}

// The shell's handlers may be objects of their own: the calling thread takes part in COM for the
// time of the call, unless it already does.
class ScopedShellApartment
{
public:
    ScopedShellApartment()
        : result (::CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ScopedShellApartment()
    {
        if (SUCCEEDED (result))
            ::CoUninitialize();
    }

private:
    HRESULT result;
};

// Hands the target to the shell's own handler for it (a folder to the file browser, an address to
// the web browser). No command line is built: the target is one argument of the call.
bool execute (const juce::String& target, const juce::String& what, const juce::String& shownTarget)
{
    ScopedShellApartment apartment;
    SHELLEXECUTEINFOW info {};
    info.cbSize = sizeof (info);
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = target.toWideCharPointer();
    info.nShow = SW_SHOWNORMAL;

    if (! ::ShellExecuteExW (&info))
    {
        logRefusal ("Unable to open " + what + " '" + shownTarget + "': the shell refused it (error "
                    + juce::String ((juce::int64) ::GetLastError()) + ").");
        return false;
    }

    return true;
}

// Files whose opening runs them: they are programs, scripts or links to either, so they are never
// opened from here.
bool runsWhenOpened (const juce::File& file)
{
    juce::StringArray running { ".exe", ".com", ".bat", ".cmd", ".scr", ".pif", ".lnk", ".url", ".hta", ".msi",  ".msp",
                                ".msc", ".cpl", ".reg", ".vbs", ".vbe", ".js",  ".jse", ".wsf", ".wsh", ".ps1", ".psm1",
                                ".jar", ".application", ".appref-ms", ".library-ms", ".settingcontent-ms", ".inf", ".scf" };
    running.addTokens (juce::SystemStats::getEnvironmentVariable ("PATHEXT", {}), ";", {});
    running.trim();
    running.removeEmptyStrings();

    const auto extension = file.getFileExtension();
    return extension.isEmpty() || running.contains (extension, true);
}
} // namespace

juce::String openerName()
{
    return "the shell";
}

bool isOpenerInstalled()
{
    return true;
}

bool isPlainAbsolutePath (const juce::String& path)
{
    // "C:\..." or "\\server\share\...": names of the system's device space ("\\?\", "\\.\") are not
    // handed to the shell.
    const bool drive = path.length() >= 3 && juce::CharacterFunctions::isLetter (path[0]) && path[1] == ':' && path[2] == '\\';
    const bool share = path.startsWith ("\\\\") && ! path.startsWith ("\\\\?\\") && ! path.startsWith ("\\\\.\\");
    return drive || share;
}

bool showFolder (const juce::File& folder)
{
    return execute (folder.getFullPathName(), "the folder", folder.getFullPathName());
}

bool revealFile (const juce::File& file)
{
    ScopedShellApartment apartment;
    const auto path = file.getFullPathName();
    auto* item = ::ILCreateFromPathW (path.toWideCharPointer());

    if (item == nullptr)
    {
        logRefusal ("Unable to open the folder of '" + path + "': the shell does not know it.");
        return false;
    }

    const auto result = ::SHOpenFolderAndSelectItems (item, 0, nullptr, 0);
    ::ILFree (item);

    if (FAILED (result))
    {
        // The folder is shown without the selection then.
        return showFolder (file.getParentDirectory());
    }

    return true;
}

bool openFile (const juce::File& file)
{
    if (runsWhenOpened (file))
    {
        logRefusal ("Unable to open the file '" + file.getFullPathName() + "': opening it would run it.");
        return false;
    }

    return execute (file.getFullPathName(), "the file", file.getFullPathName());
}

bool openWebPage (const juce::String& address, const juce::String& shownAddress)
{
    return execute (address, "the web page", shownAddress);
}
} // namespace ZKDesktopOpenerPlatform
