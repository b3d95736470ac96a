#pragma once

#include <juce_core/juce_core.h>

// The one way the program hands folders, files and web pages to the desktop. The opener is started
// with an argument list, never through a shell. Files and folders must exist and are passed as
// absolute paths; web addresses must be https (plain http only for loopback hosts). Each call
// returns false, with a log line, when it refuses or the launch fails.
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

    // The desktop's opener program ("xdg-open"), and whether it is installed (found on PATH).
    static juce::String getOpenerName();
    static bool isOpenerInstalled();
};
