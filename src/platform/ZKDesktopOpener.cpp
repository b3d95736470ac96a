#include "platform/ZKDesktopOpener.h"

// Provisional: the checked, shell-free launcher replaces these.
bool ZKDesktopOpener::showFolder (const juce::File& folder) { return folder.isDirectory() && folder.startAsProcess(); }
bool ZKDesktopOpener::revealFile (const juce::File& file) { if (! file.exists()) return false; file.revealToUser(); return true; }
bool ZKDesktopOpener::openFile (const juce::File& file) { return file.existsAsFile() && file.startAsProcess(); }
bool ZKDesktopOpener::openWebPage (const juce::String& address) { return juce::URL (address).launchInDefaultBrowser(); }
