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

// Shows a file or folder in the system's file browser (through the desktop opener): with reveal
// set, the item is shown selected in its folder; otherwise the folder itself is opened.
using FileShower = std::function<bool (const juce::File& file, bool reveal)>;
bool showInFileBrowser (const juce::File& file, bool reveal);

// Replace the desktop (tests); an empty function restores it. Returns the previous function.
FileDialogRunner setFileDialogRunner (FileDialogRunner runner);
WebPageOpener setWebPageOpener (WebPageOpener opener);
FileShower setFileShower (FileShower shower);
} // namespace ZKShellPlatform
