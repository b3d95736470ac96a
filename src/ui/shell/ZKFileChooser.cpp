#include "ui/shell/ZKFileChooser.h"

#include "platform/ZKWorkArea.h"
#include "ui/shell/ZKFileChooserPlatform.h"
#include "ui/widgets/ZKLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace
{
using Request = ZKShellPlatform::FileDialogRequest;

int browserFlags (Request::Kind kind)
{
    using Browser = juce::FileBrowserComponent;
    switch (kind)
    {
        case Request::saveFile:     return Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting;
        case Request::chooseFolder: return Browser::openMode | Browser::canSelectDirectories;
        case Request::openFile:     break;
    }
    return Browser::openMode | Browser::canSelectFiles;
}

// The toolkit's own browser chooses a folder in its save mode: only there does it offer "New Folder"
// and take the path of a folder that does not exist yet (the answer makes it).
int overlayFlags (Request::Kind kind)
{
    using Browser = juce::FileBrowserComponent;
    if (kind == Request::chooseFolder)
        return Browser::saveMode | Browser::canSelectDirectories;
    return browserFlags (kind);
}

// Where the toolkit's browser starts: the given file or folder, else the nearest folder above it that
// exists (a file to save keeps its name), else the user's home folder.
juce::File startFor (const Request& request)
{
    auto start = request.start;
    if (start.getFullPathName().isEmpty())
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (start.exists() || (request.kind == Request::saveFile && start.getParentDirectory().isDirectory()))
        return start;

    while (! start.isDirectory() && start.getParentDirectory() != start)
        start = start.getParentDirectory();
    return start.isDirectory() ? start : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

// The editor window a chooser covers: the plug-in editor holding the asking component, else its
// top-level component.
juce::Component* windowFor (juce::Component* asking)
{
    if (asking == nullptr)
        return nullptr;
    if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (asking))
        return editor;
    if (auto* editor = asking->findParentComponentOfClass<juce::AudioProcessorEditor>())
        return editor;
    return asking->getTopLevelComponent();
}

// The program's look, with the path box's text kept clear of its arrow: a long path is cut short
// instead of running under it.
class BrowserLook : public ZKLookAndFeel
{
public:
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override
    {
        ZKLookAndFeel::positionComboBoxText (box, label);
        label.setBounds (label.getBounds().withTrimmedRight (juce::jmin (24, label.getWidth() / 2)));
    }
};

//==============================================================================
// One open chooser, answered at most once. It lets go of its callback when its editor window goes.
class OpenChooser : private juce::ComponentListener
{
public:
    OpenChooser (juce::Component* w, ZKShellPlatform::FileDialogCallback cb) : window (w), callback (std::move (cb))
    {
        if (window != nullptr)
            window->addComponentListener (this);
    }

    ~OpenChooser() override { stopWatching(); }

    juce::Component* getWindow() const { return window; }
    ZKShellPlatform::FileDialogCallback takeCallback() { return std::exchange (callback, nullptr); }

private:
    void componentBeingDeleted (juce::Component&) override;

    void stopWatching()
    {
        if (window != nullptr)
            window->removeComponentListener (this);
        window = nullptr;
    }

    juce::Component* window;
    ZKShellPlatform::FileDialogCallback callback;
};

// The choosers now open, and those answered or given up, which are destroyed once their own calls
// have returned. Deleted with the toolkit, so that no window outlives it.
class Choosers : public juce::DeletedAtShutdown, private juce::AsyncUpdater
{
public:
    ~Choosers() override
    {
        cancelPendingUpdate();
        auto all = std::move (open);
        closed.clear();
        all.clear();
        clearSingletonInstance();
    }

    // Takes the chooser in; an earlier one over the same window goes unanswered.
    void add (std::unique_ptr<OpenChooser> chooser)
    {
        for (size_t i = open.size(); i-- > 0;)
            if (open[i]->getWindow() == chooser->getWindow())
                close (i);
        open.push_back (std::move (chooser));
    }

    void answer (OpenChooser* chooser, const juce::URL& chosen)
    {
        const auto index = indexOf (chooser);
        if (index < 0)
            return;
        auto callback = chooser->takeCallback();
        close ((size_t) index);
        if (callback)
            callback (chosen);
    }

    void giveUp (OpenChooser* chooser)
    {
        const auto index = indexOf (chooser);
        if (index >= 0)
            close ((size_t) index);
    }

    JUCE_DECLARE_SINGLETON (Choosers, false)

private:
    int indexOf (OpenChooser* chooser) const
    {
        for (size_t i = 0; i < open.size(); ++i)
            if (open[i].get() == chooser)
                return (int) i;
        return -1;
    }

    void close (size_t index)
    {
        open[index]->takeCallback();
        closed.push_back (std::move (open[index]));
        open.erase (open.begin() + (std::ptrdiff_t) index);
        triggerAsyncUpdate();
    }

    void handleAsyncUpdate() override
    {
        auto done = std::move (closed);
        closed.clear();
        done.clear();
    }

    std::vector<std::unique_ptr<OpenChooser>> open, closed;
};

JUCE_IMPLEMENT_SINGLETON (Choosers)

void OpenChooser::componentBeingDeleted (juce::Component&)
{
    stopWatching();
    if (auto* choosers = Choosers::getInstanceWithoutCreating())
        choosers->giveUp (this);
}

//==============================================================================
// The desktop's own dialog as the program starts it itself (ZKFileChooserPlatform.h).
class ExternalChooser : public OpenChooser
{
public:
    ExternalChooser (juce::Component* w, ZKShellPlatform::FileDialogCallback cb,
                     std::unique_ptr<ZKFileChooserPlatform::ExternalDialog> d)
        : OpenChooser (w, std::move (cb)), dialog (std::move (d))
    {
    }

    void launch (juce::Component* window)
    {
        dialog->launch (window, [this] (const juce::URL& chosen)
        {
            // The last thing done here: the answer may end this chooser.
            if (auto* choosers = Choosers::getInstanceWithoutCreating())
                choosers->answer (this, chosen);
        });
    }

private:
    std::unique_ptr<ZKFileChooserPlatform::ExternalDialog> dialog;
};

//==============================================================================
// The desktop's own dialog, a separate process that the toolkit watches; it is ended when this goes.
class DesktopDialog : public OpenChooser
{
public:
    DesktopDialog (const Request& request, juce::Component* window, ZKShellPlatform::FileDialogCallback cb)
        : OpenChooser (window, std::move (cb)),
          chooser (request.title, request.start, request.patterns, true, false, request.parent)
    {
    }

    void launch (int flags)
    {
        chooser.launchAsync (flags, [this] (const juce::FileChooser& answered)
        {
            if (auto* choosers = Choosers::getInstanceWithoutCreating())
                choosers->answer (this, answered.getURLResult());
        });
    }

private:
    juce::FileChooser chooser;
};

class OverlayChooser : public OpenChooser
{
public:
    OverlayChooser (juce::Component* window, ZKShellPlatform::FileDialogCallback cb) : OpenChooser (window, std::move (cb)) {}
    std::unique_ptr<ZKFileChooser::Overlay> overlay;
};
} // namespace

//==============================================================================
void ZKFileChooser::open (const ZKShellPlatform::FileDialogRequest& request, ZKShellPlatform::FileDialogCallback onChosen)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* window = windowFor (request.parent);
    auto* choosers = Choosers::getInstance();

    if (juce::FileChooser::isPlatformDialogAvailable())
    {
        if (auto external = ZKFileChooserPlatform::makeExternalDialog (request))
        {
            auto dialog = std::make_unique<ExternalChooser> (window, std::move (onChosen), std::move (external));
            auto* raw = dialog.get();
            choosers->add (std::move (dialog));
            raw->launch (window);
            return;
        }
    }

    if (juce::FileChooser::isPlatformDialogAvailable())
    {
        auto dialog = std::make_unique<DesktopDialog> (request, window, std::move (onChosen));
        auto* raw = dialog.get();
        choosers->add (std::move (dialog));
        raw->launch (browserFlags (request.kind));
        return;
    }

    auto chooser = std::make_unique<OverlayChooser> (window, std::move (onChosen));
    auto* raw = chooser.get();
    chooser->overlay.reset (new Overlay (request, [raw] (const juce::URL& chosen)
    {
        if (auto* all = Choosers::getInstanceWithoutCreating())
            all->answer (raw, chosen);
    }));
    auto* overlay = chooser->overlay.get();
    choosers->add (std::move (chooser));
    overlay->show (window);
}

//==============================================================================
ZKFileChooser::Overlay::Overlay (const ZKShellPlatform::FileDialogRequest& request, std::function<void (const juce::URL&)> finished)
    : look (std::make_unique<BrowserLook>()),
      filter (request.kind == Request::chooseFolder ? juce::String() : request.patterns.isNotEmpty() ? request.patterns : juce::String ("*"),
              request.kind == Request::chooseFolder ? "*" : juce::String(), {}),
      browser (overlayFlags (request.kind), startFor (request), &filter, nullptr),
      actionVerb (request.kind == Request::chooseFolder ? TRANS ("Open") : browser.getActionVerb()),
      dialog (request.title, {}, browser, request.kind == Request::saveFile,
              browser.findColour (juce::AlertWindow::backgroundColourId), this),
      onFinished (std::move (finished))
{
    setName (request.title);

    // The dialog names its button after the browser's mode ("Save" for a folder to choose).
    if (auto* content = dialog.getContentComponent())
        for (auto* child : content->getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == browser.getActionVerb())
                button->setButtonText (actionVerb);

    setLookAndFeel (look.get());
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (false);
    dialog.setResizable (false, false);
}

ZKFileChooser::Overlay::~Overlay()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    dialog.exitModalState (0);
    setLookAndFeel (nullptr);
}

void ZKFileChooser::Overlay::show (juce::Component* window)
{
    if (window != nullptr)
    {
        window->addAndMakeVisible (this);
        setBounds (window->getLocalBounds());
    }
    else
    {
        // Nothing asked from inside a window: the chooser is a window of its own.
        setOpaque (true);
        const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        const auto area = primary != nullptr ? ZKWorkArea::of (*primary) : juce::Rectangle<int> (0, 0, 800, 600);
        addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton
                      | juce::ComponentPeer::windowAppearsOnTaskbar);
        setBounds (area.withSizeKeepingCentre (juce::jmin (640, area.getWidth()), juce::jmin (500, area.getHeight())));
        setVisible (true);
    }

    const juce::Component::SafePointer<Overlay> self (this);
    dialog.enterModalState (true, juce::ModalCallbackFunction::create ([self] (int result)
    {
        if (self == nullptr || self->onFinished == nullptr)
            return;
        const auto chosen = result != 0 && self->browser.getNumSelectedFiles() > 0 ? juce::URL (self->browser.getSelectedFile (0))
                                                                                 : juce::URL();
        self->setVisible (false);
        std::exchange (self->onFinished, nullptr) (chosen);
    }), false);

    // A path can be typed at once. Return on the path of a file that can be taken takes it (a folder
    // is opened in the list, as the browser does); Escape cancels, as it does anywhere in the chooser.
    if (auto* field = getPathField())
    {
        field->onEscapeKey = [self] { if (self != nullptr) self->dialog.exitModalState (0); };
        field->onReturnKey = [self, browse = field->onReturnKey]
        {
            if (self == nullptr)
                return;
            auto* action = self->getActionButton();
            const auto typed = self->browser.getSelectedFile (0);
            if (action != nullptr && ! typed.isDirectory() && self->browser.currentFileIsValid())
                action->triggerClick();
            else if (browse != nullptr)
                browse();
        };
    }
    focusPathField();
    juce::Desktop::getInstance().addFocusChangeListener (this);
    dialog.addKeyListener (this);
}

bool ZKFileChooser::Overlay::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // A character typed while the path field did not have the keyboard (it reached the chooser
    // itself) goes into the field.
    auto* field = getPathField();
    const auto c = key.getTextCharacter();
    if (field == nullptr || field->hasKeyboardFocus (false) || c < ' ' || key.getModifiers().isCommandDown()
        || key.getModifiers().isAltDown())
        return false;

    field->grabKeyboardFocus();
    field->moveCaretToEnd();
    field->insertTextAtCaret (juce::String::charToString (c));
    return true;
}

void ZKFileChooser::Overlay::focusPathField()
{
    if (auto* field = getPathField(); field != nullptr && field->isShowing() && ! field->hasKeyboardFocus (false))
        field->grabKeyboardFocus();
}

void ZKFileChooser::Overlay::globalFocusChanged (juce::Component* focused)
{
    // When the window gets the keyboard back (a menu that opened the chooser has closed, the user
    // came back from another program), the toolkit returns it to the component that had it before,
    // which the chooser covers: the path field takes it instead.
    if (focused == nullptr || isParentOf (focused) || focused->getPeer() != getPeer() || ! dialog.isCurrentlyModal())
        return;

    const juce::Component::SafePointer<Overlay> self (this);
    juce::MessageManager::callAsync ([self]
    {
        if (self != nullptr)
            self->focusPathField();
    });
}

juce::TextEditor* ZKFileChooser::Overlay::getPathField()
{
    for (auto* child : browser.getChildren())
        if (auto* field = dynamic_cast<juce::TextEditor*> (child))
            return field;
    return nullptr;
}

juce::Button* ZKFileChooser::Overlay::getActionButton()
{
    if (auto* content = dialog.getContentComponent())
        for (auto* child : content->getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == actionVerb)
                return button;
    return nullptr;
}

ZKFileChooser::Overlay* ZKFileChooser::Overlay::findOver (juce::Component& window)
{
    for (auto* child : window.getChildren())
        if (auto* overlay = dynamic_cast<Overlay*> (child); overlay != nullptr && overlay->isVisible())
            return overlay;
    return nullptr;
}

void ZKFileChooser::Overlay::paint (juce::Graphics& g)
{
    if (isOnDesktop())
        g.fillAll (dialog.getBackgroundColour());
    else
        g.fillAll (juce::Colours::black.withAlpha (0.5f));
}

void ZKFileChooser::Overlay::resized()
{
    // As large as the window allows, up to a comfortable size, centred.
    auto area = getLocalBounds();
    if (! isOnDesktop() && area.getWidth() >= 500 && area.getHeight() >= 360)
        area = area.reduced (10);
    dialog.setBounds (area.withSizeKeepingCentre (juce::jmin (area.getWidth(), 760), juce::jmin (area.getHeight(), 560)));
}

void ZKFileChooser::Overlay::parentSizeChanged()
{
    if (auto* window = getParentComponent())
        setBounds (window->getLocalBounds());
}

void ZKFileChooser::Overlay::userTriedToCloseWindow()
{
    dialog.exitModalState (0);
}
