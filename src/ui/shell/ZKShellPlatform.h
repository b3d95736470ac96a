#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The system's file dialogs and the web browser, as the shell uses them. Both go through a
// replaceable function so that tests can answer in place of the desktop.
namespace ZKShellPlatform
{
struct FileDialogRequest
{
    enum Kind { openFile, saveFile, chooseFolder };

    Kind kind = openFile;
    juce::String title;
    juce::File start;
    juce::String patterns;
    juce::Component* parent = nullptr;
};

// Runs the dialog modally; the chosen address, or the empty URL when cancelled.
using FileDialogRunner = std::function<juce::URL (const FileDialogRequest&)>;
juce::URL runFileDialog (const FileDialogRequest& request);

// Opens a web page in the user's browser (through the desktop opener).
using WebPageOpener = std::function<bool (const juce::String& address)>;
bool openWebPage (const juce::String& address);

// Shows a folder in the system's file browser; a path that is not a folder is revealed instead
// (through the desktop opener).
using FolderOpener = std::function<bool (const juce::File& folder)>;
bool showFolder (const juce::File& folder);
FolderOpener setFolderOpener (FolderOpener opener);

// Replace the desktop (tests); an empty function restores it. Returns the previous function.
FileDialogRunner setFileDialogRunner (FileDialogRunner runner);
WebPageOpener setWebPageOpener (WebPageOpener opener);
} // namespace ZKShellPlatform
