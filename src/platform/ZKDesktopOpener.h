#pragma once

#include <juce_core/juce_core.h>

// The one way the program hands folders, files and web pages to the desktop: an opener program
// started with an argument list, never through a shell (Linux), or the shell's own call for opening
// a target (Windows), never a command line. Files and folders must exist and are passed as absolute
// paths; web addresses must be https (plain http only for loopback hosts). Each call returns false,
// with a log line, when it refuses or the launch fails. The launches themselves are one file per
// platform (ZKDesktopOpenerPlatform.h). On Windows, openFile refuses a file that opening would run
// (a program, a script, a link).
class ZKDesktopOpener
{
public:
    static bool showFolder (const juce::File& folder);
    static bool revealFile (const juce::File& file);
    static bool openFile (const juce::File& file);
    static bool openWebPage (const juce::String& address);

    // Shows a folder as showFolder does. When that cannot be done, the failure says in words for the
    // user what could not be shown (`what`, e.g. "The samples folder"), why, and where it is, so that
    // they can go there themselves.
    static juce::Result showFolderOrSayWhy (const juce::File& folder, const juce::String& what);

    // The desktop's opener program ("xdg-open"), and whether it is installed (found on PATH); on
    // Windows the shell, which is always there.
    static juce::String getOpenerName();
    static bool isOpenerInstalled();
};
