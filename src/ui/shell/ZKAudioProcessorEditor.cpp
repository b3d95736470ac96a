#include "ui/shell/ZKAudioProcessorEditor.h"

#include "foundation/ZKLogger.h"
#include "processor/ZKAudioProcessor.h"
#include "ui/shell/ZKModalDialogs.h"
#include "ui/shell/ZKPlaceholderView.h"
#include "ui/shell/ZKShellPictures.h"
#include "ui/shell/ZKShellPlatform.h"
#include "ui/shell/ZKSpecifySampleLibraryLocationModal.h"
#include "ui/shell/ZKVerifierModals.h"
#include "ui/shell/ZKWelcomeModal.h"

namespace
{
constexpr int defaultInterfaceWidth = 812, defaultInterfaceHeight = 375;
// The preset editor's lists, mapper and details need this much height; it always comes up at least
// this high, and is kept so.
constexpr int presetEditorMinimumHeight = 600;

struct SharedLookAndFeel
{
    juce::SpinLock lock;
    std::weak_ptr<ZKAudioProcessorEditor::DefaultLookAndFeel> instance;
};

SharedLookAndFeel& sharedLookAndFeel()
{
    static SharedLookAndFeel holder;
    return holder;
}

bool hasExtension (const juce::File& file, const char* const* extensions)
{
    for (auto* e = extensions; *e != nullptr; ++e)
        if (file.getFileExtension().equalsIgnoreCase (juce::String (".") + *e))
            return true;
    return false;
}

const char* const droppableExtensions[] = { "zkpreset", "zklibrary", "zkbundle", "zip", "exs", "sfz", "kbm", "scl", nullptr };
const char* const installableExtensions[] = { "zip", "zklibrary", nullptr };

bool isDroppable (const juce::File& file)
{
    return file.isDirectory() || hasExtension (file, droppableExtensions);
}
} // namespace

//==============================================================================
ZKAudioProcessorEditor::DefaultLookAndFeel::~DefaultLookAndFeel()
{
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == this)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

std::shared_ptr<ZKAudioProcessorEditor::DefaultLookAndFeel> ZKAudioProcessorEditor::DefaultLookAndFeel::acquire()
{
    auto& holder = sharedLookAndFeel();
    const juce::SpinLock::ScopedLockType sl (holder.lock);

    if (auto existing = holder.instance.lock())
        return existing;

    auto created = std::make_shared<DefaultLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel (created.get());
    holder.instance = created;
    return created;
}

//==============================================================================
ZKAudioProcessorEditor::ZKAudioProcessorEditor (ZKAudioProcessor& p, ZKInstrument& i)
    : juce::AudioProcessorEditor (p),
      interfaceShown (p.fileManager),
      lookAndFeel (DefaultLookAndFeel::acquire()),
      processor (p),
      instrument (i),
      mainView (p, i, this, &modalManager, lookAndFeel.get())
{
    // What the processor remembers of the last editor; the steps below resize the editor before
    // they are applied.
    const int storedWidth = processor.editorWidth, storedHeight = processor.editorHeight;

    setLookAndFeel (lookAndFeel.get());
    background = ZKShellPictures::getBackgroundPicture();

    presetEditor = makeView (viewPresetEditor);

    addAndMakeVisible (mainView);
    addChildComponent (modalManager);

    setConstrainer (&sizeConstrainer);
    refreshForLoadedPreset();

    setResizable (true, true);

    if (storedWidth > 0 && storedHeight > 0)
    {
        sizeConstrainer.setSizeLimits (defaultInterfaceWidth, defaultInterfaceHeight, 1920, 1080);
        setBoundsConstrained (getBounds());
        setSize (storedWidth, storedHeight);
    }

    constructing = false;
    showView (processor.currentEditorView, true);
    resized();

    startTimer (100);
    processor.fileManager.addListener (this);
    modalManager.addComponentListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    processor.setEditorServices (this);
}

ZKAudioProcessorEditor::~ZKAudioProcessorEditor()
{
    if (processor.getEditorServices() == this)
        processor.setEditorServices (nullptr);

    stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    processor.fileManager.removeListener (this);
    modalManager.removeComponentListener (this);
    if (auto* window = keysWindow.getComponent())
        window->removeKeyListener (&windowKeys);
    // The corner and the window's peer hold the constrainer, which goes with this object.
    setResizable (true, false);
    setConstrainer (nullptr);
    setLookAndFeel (nullptr);
    uiTree = {};

    // The version check may still run: it ends (or is dropped) before the prompt it uses goes, so
    // that no component is ever destroyed on the runner's thread. A lookup in progress is cut off
    // first, so the runner never has to be killed.
    if (versionChecker != nullptr)
        versionChecker->cancelCheck();
    taskRunner.stopAndClear (5000);
    versionChecker.reset();

    presetEditor.reset();
    libraryBrowser.reset();
}

int ZKAudioProcessorEditor::getCurrentView() const
{
    return processor.currentEditorView;
}

void ZKAudioProcessorEditor::logSkipped (const juce::String& what)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logImportant (what + " is not available in this build; skipped.");
}

std::unique_ptr<ZKShellView> ZKAudioProcessorEditor::makeView (int view)
{
    auto& factories = ZKShellFactories::get();
    auto& factory = view == viewLibraryBrowser ? factories.makeLibraryBrowser : factories.makePresetEditor;

    if (factory != nullptr)
        if (auto made = factory ({ processor, *this, modalManager }))
            return made;

    juce::Component::SafePointer<ZKAudioProcessorEditor> self (this);
    return std::make_unique<ZKPlaceholderView> (view == viewLibraryBrowser ? "The library browser" : "The preset editor",
                                                [self] { if (self != nullptr) self->showView (viewMain, false); });
}

//==============================================================================
juce::Point<int> ZKAudioProcessorEditor::getInterfaceSize() const
{
    if (processor.shouldForceBarebonesLayout())
        return { defaultInterfaceWidth, defaultInterfaceHeight };

    // A size that is missing, not a number, zero or negative gives the default (never a ratio of 0).
    const auto readDimension = [this] (const char* name)
    {
        const auto value = uiTree.getProperty (name);
        if (value.isVoid() || value.toString().trim().isEmpty())
            return 0;
        return value.toString().trim().getIntValue();
    };

    const int w = readDimension ("width"), h = readDimension ("height");
    if (w <= 0 || h <= 0)
        return { defaultInterfaceWidth, defaultInterfaceHeight };
    return { w, h };
}

void ZKAudioProcessorEditor::showView (int view, bool force)
{
    if (view < viewMain || view > viewPresetEditor)
        view = viewMain;

    if (! force && processor.currentEditorView == view)
        return;

    const int oldView = processor.currentEditorView;
    processor.currentEditorView = view;

    bool leftAnotherView = false;
    if (view != oldView)
    {
        if (oldView == viewLibraryBrowser && libraryBrowser != nullptr)
        {
            removeChildComponent (libraryBrowser.get());
            leftAnotherView = true;
        }
        else if (oldView == viewPresetEditor && presetEditor != nullptr)
        {
            presetEditor->setVisible (false);
            removeChildComponent (presetEditor.get());
            leftAnotherView = true;
        }
    }

    if (view == viewMain)
    {
        if (leftAnotherView && processor.mainViewWidth > 0 && processor.mainViewHeight > 0)
            setSize (processor.mainViewWidth, processor.mainViewHeight);
        if (force)
            fitHeightToAspectRatio();
        applySizeForView();
    }
    else if (view == viewLibraryBrowser)
    {
        if (libraryBrowser == nullptr)
            libraryBrowser = makeView (viewLibraryBrowser);

        bringInView (*libraryBrowser);

        if (keepAspectRatio)
        {
            keepAspectRatio = false;
            updateSizeConstraints();
        }
        libraryBrowser->refreshView();
    }
    else
    {
        showPresetEditorView();
    }
}

void ZKAudioProcessorEditor::bringInView (ZKShellView& view)
{
    addAndMakeVisible (view);
    view.setBounds (getLocalBounds());
    modalManager.toFront (false);
}

void ZKAudioProcessorEditor::showPresetEditorView()
{
    bringInView (*presetEditor);
    presetEditor->refreshView();
    applySizeForView();
}

void ZKAudioProcessorEditor::togglePresetEditor()
{
    if (presetEditor->isVisible() && presetEditor->getParentComponent() == this)
    {
        showView (viewMain, false);
        return;
    }

    if (processor.currentEditorView == viewPresetEditor)
        return;

    const int oldView = processor.currentEditorView;
    processor.currentEditorView = viewPresetEditor;
    if (oldView == viewLibraryBrowser && libraryBrowser != nullptr)
        removeChildComponent (libraryBrowser.get());

    showPresetEditorView();
}

void ZKAudioProcessorEditor::applySizeForView()
{
    if (processor.currentEditorView == viewPresetEditor)
    {
        int w = 1024, h = 768;
        if (auto* settings = processor.settings.getUserSettings())
        {
            w = settings->getIntValue ("sampleEditorWidth", 1024);
            h = settings->getIntValue ("sampleEditorHeight", 768);
        }
        keepAspectRatio = true;
        updateSizeConstraints();
        setSize (juce::jmax (800, w), juce::jmax (presetEditorMinimumHeight, h));
    }
    else if (processor.currentEditorView == viewLibraryBrowser && libraryBrowser != nullptr && libraryBrowser->isVisible())
    {
        if (keepAspectRatio)
        {
            keepAspectRatio = false;
            updateSizeConstraints();
        }
    }
    else
    {
        keepAspectRatio = true;
        updateSizeConstraints();
        fitHeightToAspectRatio();
    }

    keepWindowOnScreen();
}

void ZKAudioProcessorEditor::updateSizeConstraints()
{
    auto* constrainer = getConstrainer();
    if (constrainer == nullptr)
        return;

    const bool presetEditorShown = processor.currentEditorView == viewPresetEditor;
    const int minimumHeight = presetEditorShown ? presetEditorMinimumHeight : defaultInterfaceHeight;
    constrainer->setMinimumSize (defaultInterfaceWidth, minimumHeight);

    if (! keepAspectRatio)
    {
        constrainer->setFixedAspectRatio (0.0);
        return;
    }

    if (presetEditorShown)
    {
        constrainer->setFixedAspectRatio (0.0);
        constrainer->setMaximumSize (juce::jmax (constrainer->getMaximumWidth(), defaultInterfaceWidth),
                                     juce::jmax (constrainer->getMaximumHeight(), minimumHeight));
        return;
    }

    const auto size = getInterfaceSize();
    const double ratio = (double) size.x / (double) size.y;
    constrainer->setFixedAspectRatio (ratio);

    if (size.x > getWidth() || size.y > getHeight())
    {
        juce::Rectangle<int> display;
        if (auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            display = primary->totalArea;

        if (size.x < display.getWidth() && size.y < display.getHeight())
            setSize (size.x, size.y);
    }
    else
    {
        setSize (getWidth(), (int) (getWidth() / ratio));
    }
}

void ZKAudioProcessorEditor::fitHeightToAspectRatio()
{
    if (processor.currentEditorView == viewPresetEditor)
        return;

    const auto size = getInterfaceSize();
    const double ratio = (double) size.x / (double) size.y;
    setSize (getWidth(), (int) (getWidth() / ratio));
}

//==============================================================================
void ZKAudioProcessorEditor::refreshForLoadedPreset()
{
    uiTree = instrument.uiTree;

    if (presetEditor != nullptr)
        presetEditor->refreshView();

    if (! keepAspectRatio)
    {
        keepAspectRatio = true;
        updateSizeConstraints();
    }
    updateSizeConstraints();
    fitHeightToAspectRatio();
    keepWindowOnScreen();

    mainView.refreshForLoadedPreset();

    if (processor.fileManager.loadingStatus.loadingInProgress.load())
        mainView.sampleLibraryLoadingBegins ({});
}

void ZKAudioProcessorEditor::presetLoaded()
{
    refreshForLoadedPreset();
}

void ZKAudioProcessorEditor::sampleLibraryLoadingBegins (const juce::String& fileName)
{
    mainView.sampleLibraryLoadingBegins (fileName);
}

void ZKAudioProcessorEditor::showYesNo (const juce::String& message, const juce::String& yesText, const juce::String& noText,
                                        std::function<void (bool)> answer)
{
    modalManager.showYesNo (message, yesText, noText, std::move (answer));
}

void ZKAudioProcessorEditor::showMessage (const juce::String& message)
{
    modalManager.showMessage (message);
}

void ZKAudioProcessorEditor::showChooseLibraryPreset (const juce::Array<juce::URL>& presets, const juce::URL& libraryUrl)
{
    auto& factory = ZKShellFactories::get().makeChooseLibraryPreset;
    if (auto modal = factory != nullptr ? factory (processor, presets, libraryUrl) : nullptr)
        modalManager.showModal (modal, 320, 300, false);
    else
        logSkipped ("The library preset chooser");
}

void ZKAudioProcessorEditor::showChooseProductLibrary (const juce::Array<ZKDatabaseSampleLibrary>& libraries)
{
    auto& factory = ZKShellFactories::get().makeChooseProductLibrary;
    if (auto modal = factory != nullptr ? factory (processor, libraries) : nullptr)
        modalManager.showModal (modal, 320, 300, false);
    else
        logSkipped ("The product library chooser");
}

void ZKAudioProcessorEditor::setOnscreenKeyboardShouldRespondToComputerKeyboard (bool shouldRespond)
{
    mainView.setOnscreenKeyboardShouldRespondToComputerKeyboard (shouldRespond);
}

void ZKAudioProcessorEditor::showMinimumVersionDialog (const juce::String& minimumVersion)
{
    auto modal = std::make_shared<ZKMinVersionModal> (processor);
    if (modal->checkMinimumVersion (minimumVersion))
    {
        modalManager.showModal (modal, 350, 160, true);
        return;
    }

    // This program is new enough after all: the verification goes on without the version check.
    processor.fileManager.verifyPreset (false);
}

void ZKAudioProcessorEditor::showFindMissingLibraryDialog (const juce::URL& canonicalPresetUrl)
{
    modalManager.showModal (std::make_shared<ZKFindMissingSampleLibraryModal> (processor, canonicalPresetUrl), 320, 250, true);
}

//==============================================================================
void ZKAudioProcessorEditor::timerCallback()
{
    if (processor.getActiveEditor() != this)
        return;

    stopTimer();

    if (auto& factory = ZKShellFactories::get().makeVersionPrompt)
        versionChecker = factory (processor);

    if (versionChecker != nullptr)
    {
        // The runner is stopped before versionChecker is released, so the raw pointer outlives the job.
        auto* checker = versionChecker.get();
        juce::Component::SafePointer<ZKAudioProcessorEditor> self (this);
        taskRunner.addTask ([checker, self]
        {
            if (checker->checkForNewVersion())
                juce::MessageManager::callAsync ([self]
                {
                    if (self != nullptr)
                        self->showVersionPrompt();
                });
        });
    }
    else
    {
        logSkipped ("The new-version check");
    }

    auto& files = processor.fileManager;
    if (files.loadingStatus.isReadyForVerification())
    {
        files.verifyPreset (true);
        refreshForLoadedPreset();
    }

    // Dialogs shown already (the presets of a bundle named on the command line waiting for a choice)
    // step aside for the welcome or the library-location dialog and come back once it is done.
    if (modalManager.getNumEntries() > 0)
        waitingDialogs = modalManager.getEntries();

    auto* settings = processor.settings.getUserSettings();
    if (settings != nullptr && ! settings->getBoolValue ("welcomeScreenAlreadyShown", false))
    {
        modalManager.showModal (std::make_shared<ZKWelcomeModal> (processor), 320, 300, false);
        settings->setValue ("welcomeScreenAlreadyShown", true);
        processor.settings.saveIfNeeded();
        return;
    }

    // A preset load resets the folder status: it is worked out again here.
    files.getSampleLibraryDirectory();
    if (files.loadingStatus.libraryFolderStatus != 0)
        modalManager.showModal (std::make_shared<ZKSpecifySampleLibraryLocationModal> (processor, 0), 320, 240, false);
    else
        waitingDialogs.clear();
}

void ZKAudioProcessorEditor::componentVisibilityChanged (juce::Component& component)
{
    if (&component != &modalManager || modalManager.isVisible() || waitingDialogs.isEmpty())
        return;

    // The dialog layer empties for a moment between the steps of the welcome: the waiting dialogs
    // come back only when it is still empty once those steps have run.
    juce::Component::SafePointer<ZKAudioProcessorEditor> self (this);
    juce::MessageManager::callAsync ([self]
    {
        if (self == nullptr || self->modalManager.getNumEntries() > 0)
            return;
        const auto waiting = std::exchange (self->waitingDialogs, {});
        for (const auto& entry : waiting)
            if (! entry.modal->hasClosed())
                self->modalManager.showModal (entry.modal, entry.width, entry.height, true);
    });
}

juce::Component* ZKAudioProcessorEditor::getCurrentViewComponent()
{
    // The view on show; the main view until that one is up.
    auto* view = getShownView();
    return view != nullptr && view->isShowing() ? view : &mainView;
}

void ZKAudioProcessorEditor::globalFocusChanged (juce::Component* focused)
{
    if (modalManager.isVisible())
        return;

    // Nothing holds the keyboard although the window has the X focus (the control that had it went).
    auto* peer = getPeer();
    const bool onNothing = focused == nullptr && peer != nullptr && peer->isFocused();
    if (focused == nullptr ? ! onNothing : focused->getPeer() != peer)
        return;

    auto* view = getCurrentViewComponent();
    const bool onTheWindow = onNothing || focused->isParentOf (this);
    const bool onACoveredView = ! onNothing && view != &mainView && (focused == &mainView || mainView.isParentOf (focused));
    if (! onTheWindow && ! onACoveredView)
        return;

    juce::Component::SafePointer<ZKAudioProcessorEditor> self (this);
    juce::MessageManager::callAsync ([self]
    {
        if (self != nullptr)
            self->focusCurrentView();
    });
}

void ZKAudioProcessorEditor::focusCurrentView()
{
    if (! isShowing())
        return;

    if (modalManager.isVisible())
    {
        modalManager.focusTopmost();
        return;
    }

    auto* view = getCurrentViewComponent();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && (focused == view || view->isParentOf (focused)))
        return;
    view->grabKeyboardFocus();
}

namespace
{
// Where the keyboard goes when the editor is asked to take it (a dialog or view that had it went
// away): the topmost dialog, else the view shown, never a view another covers.
class EditorFocusTraverser : public juce::KeyboardFocusTraverser
{
public:
    explicit EditorFocusTraverser (std::function<juce::Component*()> target) : findTarget (std::move (target)) {}

    juce::Component* getDefaultComponent (juce::Component* parent) override
    {
        if (auto* target = findTarget())
            return target;
        return juce::KeyboardFocusTraverser::getDefaultComponent (parent);
    }

private:
    std::function<juce::Component*()> findTarget;
};
} // namespace

std::unique_ptr<juce::ComponentTraverser> ZKAudioProcessorEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<EditorFocusTraverser> ([this]() -> juce::Component*
    {
        if (modalManager.isVisible())
            return modalManager.getFocusTarget();
        auto* view = getCurrentViewComponent();
        return view->isShowing() ? view : nullptr;
    });
}

void ZKAudioProcessorEditor::showVersionPrompt()
{
    if (versionChecker != nullptr)
        modalManager.showModal (versionChecker, 500, 280, false);
}

//==============================================================================
std::optional<ZKAudioProcessorEditor::Placement> ZKAudioProcessorEditor::getPlacement() const
{
    auto* window = getTopLevelComponent();
    if (window == nullptr || ! window->isOnDesktop())
        return {};

    auto* peer = window->getPeer();
    if (peer == nullptr)
        return {};

    // The frame a window manager draws around the window counts as part of it.
    const auto frameSize = peer->getFrameSizeIfPresent();
    const auto nativeFrame = frameSize ? *frameSize : juce::BorderSize<int>();
    const auto outer = nativeFrame.addedTo (window->getScreenBounds());
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (outer);
    if (display == nullptr)
        return {};

    // The standalone program's window is a top-level window of its own; a host embeds the editor
    // in a window that is the host's to place.
    const auto inner = getScreenBounds();
    Placement placement;
    placement.workArea = display->userArea;
    placement.ownWindow = window != this && dynamic_cast<juce::TopLevelWindow*> (window) != nullptr;
    if (placement.ownWindow)
    {
        // Above and left of the editor the window has what it has now (its title bar, a notice). Its
        // right and bottom edges are its border's: while the window is dragged larger it is resized
        // before the editor inside it, which would otherwise seem to have that much more around it.
        auto right = outer.getRight() - inner.getRight(), bottom = outer.getBottom() - inner.getBottom();
        if (auto* resizable = dynamic_cast<juce::ResizableWindow*> (window))
        {
            const auto border = resizable->getContentComponentBorder();
            right = border.getRight() + nativeFrame.getRight();
            bottom = border.getBottom() + nativeFrame.getBottom();
        }
        placement.frame = { inner.getY() - outer.getY(), inner.getX() - outer.getX(), bottom, right };
    }
    return placement;
}

juce::Point<int> ZKAudioProcessorEditor::getRoomOnScreen (const Placement& p, bool leftEdgeMoves, bool topEdgeMoves, bool mayMove) const
{
    const auto area = p.workArea;
    const auto at = getScreenBounds();
    const auto& f = p.frame;

    const int w = mayMove ? area.getWidth() - f.getLeftAndRight()
                          : leftEdgeMoves ? at.getRight() - area.getX() - f.getLeft()
                                          : area.getRight() - at.getX() - f.getRight();
    const int h = mayMove ? area.getHeight() - f.getTopAndBottom()
                          : topEdgeMoves ? at.getBottom() - area.getY() - f.getTop()
                                         : area.getBottom() - at.getY() - f.getBottom();
    return { w, h };
}

void ZKAudioProcessorEditor::SizeConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                                           const juce::Rectangle<int>& limits, bool stretchingTop,
                                                           bool stretchingLeft, bool stretchingBottom, bool stretchingRight)
{
    const auto placement = editor.getPlacement();
    if (! placement)
    {
        ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, stretchingTop, stretchingLeft, stretchingBottom, stretchingRight);
        return;
    }

    // A drag moves some edges while the others stay where they are on screen; a new placement of the
    // whole window may put it anywhere. Either way the editor gets no larger than the screen allows,
    // and never smaller than its minimum.
    const bool mayMove = ! (stretchingTop || stretchingLeft || stretchingBottom || stretchingRight);
    const auto room = editor.getRoomOnScreen (*placement, stretchingLeft, stretchingTop, mayMove);
    const int maxW = getMaximumWidth(), maxH = getMaximumHeight();
    setMaximumWidth (juce::jmax (getMinimumWidth(), juce::jmin (maxW, room.x)));
    setMaximumHeight (juce::jmax (getMinimumHeight(), juce::jmin (maxH, room.y)));
    ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, stretchingTop, stretchingLeft, stretchingBottom, stretchingRight);
    setMaximumWidth (maxW);
    setMaximumHeight (maxH);
}

void ZKAudioProcessorEditor::keepWindowOnScreen()
{
    const auto placement = getPlacement();
    if (! placement)
        return;

    const auto area = placement->workArea;
    if (placement->ownWindow)
    {
        auto* window = getTopLevelComponent();
        const auto outer = placement->frame.addedTo (getScreenBounds());
        auto target = outer;
        if (target.getRight() > area.getRight())
            target.setX (juce::jmax (area.getX(), area.getRight() - target.getWidth()));
        if (target.getBottom() > area.getBottom())
            target.setY (juce::jmax (area.getY(), area.getBottom() - target.getHeight()));
        if (target.getPosition() != outer.getPosition())
            window->setTopLeftPosition (window->getPosition() + (target.getPosition() - outer.getPosition()));
    }

    const auto room = getRoomOnScreen (*placement, false, false, true);
    if (getWidth() <= room.x && getHeight() <= room.y)
        return;

    // What still does not fit comes off the size, in the interface's proportions where the view keeps them.
    auto* limits = getConstrainer();
    const int minW = limits != nullptr ? limits->getMinimumWidth() : 0, minH = limits != nullptr ? limits->getMinimumHeight() : 0;
    int w = juce::jmax (minW, juce::jmin (getWidth(), room.x));
    int h = juce::jmax (minH, juce::jmin (getHeight(), room.y));
    const double ratio = limits != nullptr ? limits->getFixedAspectRatio() : 0.0;
    if (ratio > 0.0)
    {
        w = juce::jmax (minW, juce::jmin (w, (int) (h * ratio)));
        h = (int) (w / ratio);
    }
    setSize (w, h);
}

//==============================================================================
void ZKAudioProcessorEditor::parentHierarchyChanged()
{
    // Keys reach the window when no control has the focus (at the first show, after a popup menu
    // closed): the window hands them to the editor.
    auto* window = getTopLevelComponent();
    if (window == this)
        window = nullptr;
    if (window == keysWindow.getComponent())
        return;

    if (auto* old = keysWindow.getComponent())
        old->removeKeyListener (&windowKeys);
    keysWindow = window;
    if (window != nullptr)
        window->addKeyListener (&windowKeys);
}

juce::Component* ZKAudioProcessorEditor::getShownView()
{
    switch (processor.currentEditorView)
    {
        case viewLibraryBrowser: return libraryBrowser.get();
        case viewPresetEditor: return presetEditor.get();
        default: return &mainView;
    }
}

ZKAudioProcessorEditor::KeySource ZKAudioProcessorEditor::getKeySource()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || focused == this || ! isParentOf (focused))
        return keysFromOutside;
    auto* view = getShownView();
    return view != nullptr && view->hasKeyboardFocus (true) ? keysFromView : keysFromElsewhere;
}

bool ZKAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    // A dialog or a chooser over the views keeps the keys its controls do not take.
    const auto source = getKeySource();
    if (modalManager.isVisible() || source == keysFromElsewhere)
        return false;

    if (key.getKeyCode() == juce::KeyPress::F12Key)
    {
        togglePresetEditor();
        return true;
    }

    // A key that came up from inside the view has been offered to it already.
    auto* view = getShownView();
    return source == keysFromOutside && view != nullptr && view->keyPressed (key);
}

bool ZKAudioProcessorEditor::keyStateChanged (bool isKeyDown)
{
    auto* view = getShownView();
    return ! modalManager.isVisible() && getKeySource() == keysFromOutside && view != nullptr && view->keyStateChanged (isKeyDown);
}

bool ZKAudioProcessorEditor::WindowKeys::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    return ! editor.hasKeyboardFocus (true) && editor.keyPressed (key);
}

bool ZKAudioProcessorEditor::WindowKeys::keyStateChanged (bool isKeyDown, juce::Component*)
{
    return ! editor.hasKeyboardFocus (true) && editor.keyStateChanged (isKeyDown);
}

//==============================================================================
void ZKAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.drawImageWithin (background, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::fillDestination);
}

void ZKAudioProcessorEditor::resized()
{
    if (! constructing)
    {
        processor.editorWidth = getWidth();
        processor.editorHeight = getHeight();
        if (processor.currentEditorView == viewMain)
        {
            processor.mainViewWidth = getWidth();
            processor.mainViewHeight = getHeight();
        }
    }

    const auto area = getLocalBounds();
    mainView.setBounds (area);
    modalManager.setBounds (area);
    if (libraryBrowser != nullptr)
        libraryBrowser->setBounds (area);
    if (presetEditor != nullptr)
        presetEditor->setBounds (area);
}

//==============================================================================
bool ZKAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
        if (isDroppable (juce::File (path)))
            return true;
    return false;
}

void ZKAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    for (const auto& path : files)
    {
        const juce::File file (path);
        if (! isDroppable (file))
            continue;

        const auto extension = file.getFileExtension().toLowerCase();
        try
        {
            if (extension == ".kbm")
                processor.tuningManager.readKBMFile (juce::URL (file));
            else if (extension == ".scl")
                processor.tuningManager.readSCLUrl (juce::URL (file));
            else
                processor.fileManager.openURL (juce::URL (file), ! file.isDirectory() && hasExtension (file, installableExtensions),
                                               false, ZKFileManager::originUser);
        }
        catch (const Tunings::TuningError& error)
        {
            modalManager.showMessage ((extension == ".kbm" ? "Keyboard Mapping error: " : "Scale error: ")
                                      + juce::String (error.what()));
        }
        return;
    }
}

//==============================================================================
void ZKAudioProcessorEditor::showPresetXML()
{
    modalManager.showModal (std::make_shared<ZKCodeViewerModal> (processor), getWidth() - 40, getHeight() - 40, false);
}

void ZKAudioProcessorEditor::confirmLeavingEditedPreset (std::function<void()> leave)
{
    juce::Component::SafePointer<ZKAudioProcessorEditor> self (this);
    auto question = std::make_shared<ZKChoiceModal> (unsavedEditsQuestion, juce::StringArray { "Save", "Discard", "Cancel" },
                                                     [self, leave] (int answer)
    {
        if (self == nullptr)
            return;

        if (answer == 0)
        {
            self->showSavePresetDialog (leave);
        }
        else if (answer == 1)
        {
            self->processor.fileManager.forgetUnsavedEdits();
            leave();
        }
    });
    question->setClosesOnOutsideClick (false);

    // Asked again (a second click on the window's close button, another load meanwhile): the newer
    // question takes the place of the earlier one, whose road is dropped.
    if (auto earlier = leavingQuestion.lock(); earlier != nullptr && modalManager.isOnStack (earlier.get()))
        modalManager.hideModal (earlier.get());
    leavingQuestion = question;

    modalManager.showModal (question, 320, 130, true);
}

void ZKAudioProcessorEditor::showSavePresetDialog (std::function<void()> afterSaving)
{
    auto& files = processor.fileManager;
    const auto current = files.getCurrentPresetUrl();

    juce::File start;
    if (current.isLocalFile())
        start = current.getLocalFile().withFileExtension ("zkpreset");

    if (start.getFullPathName().isEmpty() || ! start.getParentDirectory().isDirectory())
    {
        // The preset's name may hold characters no file name can: it is made legal first.
        auto name = juce::File::createLegalFileName (files.displayName.toString()).trim();
        if (name.isEmpty() || name.containsOnly ("."))
            name = "Untitled Preset";
        start = juce::File::getSpecialLocation (juce::File::userDesktopDirectory)
                    .getChildFile (name + ".zkpreset")
                    .getNonexistentSibling (true);
    }

    ZKShellPlatform::FileDialogRequest request;
    request.kind = ZKShellPlatform::FileDialogRequest::saveFile;
    request.title = "Choose a preset file name...";
    request.start = start;
    request.patterns = "*.zkpreset";
    request.parent = this;

    juce::Component::SafePointer<ZKAudioProcessorEditor> self (this);
    ZKShellPlatform::runFileDialog (request, [self, afterSaving] (const juce::URL& chosen)
    {
        if (self == nullptr || chosen.isEmpty() || ! chosen.isLocalFile())
            return;

        const auto target = chosen.getLocalFile();
        if (const auto saved = self->processor.fileManager.savePresetToFile (target); ! saved)
            self->modalManager.showMessage ("Unable to save the preset to " + target.getFullPathName() + ": " + saved.error + ".");
        else if (afterSaving != nullptr)
            afterSaving();
    });
}

void ZKAudioProcessorEditor::showLoadPresetDialog()
{
    ZKShellPlatform::FileDialogRequest request;
    request.kind = ZKShellPlatform::FileDialogRequest::openFile;
    request.title = "Select a preset file...";
    request.patterns = "*.zkpreset;*.zklibrary;*.zkbundle;*.zip";
    request.parent = this;
    // Until the user has chosen something somewhere, the libraries are where presets are looked for.
    if (juce::File::isAbsolutePath (processor.fileManager.sampleLibraryFolder))
        request.defaultFolder = juce::File (processor.fileManager.sampleLibraryFolder);

    juce::Component::SafePointer<ZKAudioProcessorEditor> self (this);
    ZKShellPlatform::runFileDialog (request, [self] (const juce::URL& chosen)
    {
        if (self != nullptr && ! chosen.isEmpty())
            self->processor.fileManager.openURL (chosen, true, false, ZKFileManager::originUser);
    });
}
