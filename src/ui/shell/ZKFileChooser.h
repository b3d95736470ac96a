#pragma once

#include "ui/shell/ZKShellPlatform.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The program's file and folder chooser, behind ZKShellPlatform::runFileDialog.
//
// On Windows the system's own open, save and folder dialogs are shown through the toolkit. On Linux,
// when the toolkit finds the desktop's own dialog (zenity or kdialog on the PATH) that dialog runs
// as a separate process; zenity is started here (ZKFileChooser_posix.cpp), told its starting folder
// by its full path (the toolkit names only the last part of it, which zenity does not take as a
// folder and opens its recent files instead). Otherwise the toolkit's file browser, with its path field, list and
// Open/Cancel buttons, is laid over the whole editor window holding the asking component (or, with
// nothing asking, shown in a window of its own), so that no smaller dialog clips it; choosing a
// folder, it offers "New Folder" and takes the path of one that does not exist yet. Either way the
// chooser opens and returns at once; the answer arrives through the callback. One chooser is open
// per editor window: a new one replaces the one before, unanswered.
class ZKFileChooser
{
public:
    static void open (const ZKShellPlatform::FileDialogRequest& request, ZKShellPlatform::FileDialogCallback onChosen);

    // The browser laid over an editor window when the desktop has no dialog of its own.
    class Overlay : public juce::Component,
                    private juce::FocusChangeListener,
                    private juce::KeyListener
    {
    public:
        ~Overlay() override;

        juce::FileBrowserComponent& getBrowser() { return browser; }
        juce::FileChooserDialogBox& getDialog() { return dialog; }
        // The box in which a path is typed.
        juce::TextEditor* getPathField();
        // The button that takes the choice ("Open" or "Save").
        juce::Button* getActionButton();

        // Any chooser of this kind shown over the component (null when there is none).
        static Overlay* findOver (juce::Component& window);

        void paint (juce::Graphics& g) override;
        void resized() override;
        void parentSizeChanged() override;
        void userTriedToCloseWindow() override;
        // Keys the chooser leaves unused end here: nothing beneath it acts on them.
        bool keyPressed (const juce::KeyPress&) override { return true; }

    private:
        friend class ZKFileChooser;
        Overlay (const ZKShellPlatform::FileDialogRequest& request, std::function<void (const juce::URL&)> finished);
        void show (juce::Component* window);
        void globalFocusChanged (juce::Component* focused) override;
        bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
        void focusPathField();

        std::unique_ptr<juce::LookAndFeel> look;
        juce::WildcardFileFilter filter;
        // The toolkit's browser as it is: it starts reading its folder on a thread of its own from its
        // constructor on, through its own virtual functions, so a class derived from it would still be
        // being made while that thread calls them. Choosing folders, it runs in its save mode (which
        // lets it name and make a new folder) and its button is given the word "Open" (actionVerb).
        juce::FileBrowserComponent browser;
        juce::String actionVerb;
        juce::FileChooserDialogBox dialog;
        std::function<void (const juce::URL&)> onFinished;
    };
};
