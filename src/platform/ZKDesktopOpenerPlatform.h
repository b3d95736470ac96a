#pragma once

#include <juce_core/juce_core.h>

/**
    The launches under ZKDesktopOpener, one implementation per platform (ZKDesktopOpener_posix.cpp,
    ...). Targets arrive checked: existing files and folders by absolute paths, web addresses that
    the rules allow. Each call returns false, with a log line, when the launch fails.
*/
namespace ZKDesktopOpenerPlatform
{
/** The desktop's opener as the user knows it ("xdg-open"). */
juce::String openerName();

bool isOpenerInstalled();

/** True for a path of the platform's absolute form that can never be taken for anything but a path. */
bool isPlainAbsolutePath (const juce::String& path);

bool showFolder (const juce::File& folder);

/** Shows the folder that holds the file or folder, with it selected where the desktop can. */
bool revealFile (const juce::File& file);

bool openFile (const juce::File& file);

/** shownAddress is the address as log lines may name it. */
bool openWebPage (const juce::String& address, const juce::String& shownAddress);
} // namespace ZKDesktopOpenerPlatform
