#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The system's file dialogs and the web browser, as the shell uses them. Both go through a
// replaceable function so that tests can answer in place of the desktop.
//
// Every file and folder choice of the program goes through runFileDialog, which opens the chooser
// and returns at once (a plug-in never holds its host up): the desktop's own dialog when the toolkit
// finds one, otherwise the toolkit's file browser laid over the whole editor window that asked
// (ZKFileChooser).
namespace ZKShellPlatform
{
struct FileDialogRequest
{
    enum Kind { openFile, saveFile, chooseFolder };

    Kind kind = openFile;
    juce::String title;
    // Where the chooser starts. Left empty, it starts where the user last chose something (in any
    // chooser of the program), else in defaultFolder, else in the home folder.
    juce::File start;
    juce::String patterns;
    // The component that asks: the chooser covers the editor window holding it.
    juce::Component* parent = nullptr;
    juce::File defaultFolder;
};

// A folder chosen that does not exist yet (named in the chooser) is made before the answer; when it
// cannot be, the answer is the empty URL and the log says why.
//
// Called later on the message thread with the chosen address, or with the empty URL when the user
// cancels; never called for a chooser that went away unanswered (its editor closed, another
// chooser opened over the same editor, the program ending). The asking object may be gone by then:
// the callback checks.
using FileDialogCallback = std::function<void (const juce::URL& chosen)>;
using FileDialogRunner = std::function<void (const FileDialogRequest&, FileDialogCallback)>;
void runFileDialog (const FileDialogRequest& request, FileDialogCallback onChosen);

// Opens a web page in the user's browser (through the desktop opener).
using WebPageOpener = std::function<bool (const juce::String& address)>;
bool openWebPage (const juce::String& address);

// Shows a folder in the system's file browser (through the desktop opener). When it cannot, the
// failure says in words for the user what could not be shown (`what`, e.g. "The log folder"), why,
// and where it is, for the caller to show in a message.
using FolderOpener = std::function<bool (const juce::File& folder)>;
juce::Result showFolder (const juce::File& folder, const juce::String& what);
FolderOpener setFolderOpener (FolderOpener opener);

// The folder the next chooser without a start of its own opens in (empty: none chosen yet), and a
// way to forget it (tests begin from nothing).
juce::File getLastChosenFolder();
void forgetLastChosenFolder();

// Replace the desktop (tests); an empty function restores it. Returns the previous function.
FileDialogRunner setFileDialogRunner (FileDialogRunner runner);
WebPageOpener setWebPageOpener (WebPageOpener opener);
} // namespace ZKShellPlatform
