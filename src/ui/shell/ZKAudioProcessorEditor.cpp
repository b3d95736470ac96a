#include "ui/shell/ZKAudioProcessorEditor.h"

#include "foundation/ZKLogger.h"
#include "processor/ZKAudioProcessor.h"
#include "ui/shell/ZKModalDialogs.h"
#include "ui/shell/ZKPlaceholderView.h"
#include "ui/shell/ZKShellPictures.h"
#include "ui/shell/ZKSpecifySampleLibraryLocationModal.h"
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

// The settings key that holds where an unreadable settings file was kept until the user has seen the
// notice that says so: a start that ends before (quit while the welcome is up) tells it at the next.
constexpr const char* unseenResetNoticeKey = "unseenSettingsResetNotice";

// A message that hears when it goes, whether the user put it away or it was set aside for another.
class ResetNoticeModal : public ZKSimpleMessageModal
{
public:
    using ZKSimpleMessageModal::ZKSimpleMessageModal;
    std::function<void()> onDismissed;
    void modalDismissed() override
    {
        if (onDismissed)
            onDismissed();
    }
};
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
    {
        window->removeKeyListener (&windowKeys);
        window->removeComponentListener (&windowShown);
    }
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

void ZKAudioProcessorEditor::setOnscreenKeyboardShouldRespondToComputerKeyboard (bool shouldRespond)
{
    mainView.setOnscreenKeyboardShouldRespondToComputerKeyboard (shouldRespond);
}

//==============================================================================
void ZKAudioProcessorEditor::timerCallback()
{
    if (processor.getActiveEditor() != this)
        return;

    stopTimer();

    showSettingsResetNotice();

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

void ZKAudioProcessorEditor::showSettingsResetNotice()
{
    // Settings that started from their defaults because their file could not be read are told of in
    // the first editor shown, and again at later starts until the user has seen it.
    auto* settings = processor.settings.getUserSettings();
    auto keptAs = processor.settings.takeResetNotice();
    if (settings != nullptr)
    {
        if (keptAs != juce::File())
        {
            settings->setValue (unseenResetNoticeKey, keptAs.getFullPathName());
            processor.settings.saveIfNeeded();
        }
        else if (const auto stored = settings->getValue (unseenResetNoticeKey); juce::File::isAbsolutePath (stored))
        {
            keptAs = juce::File (stored);
        }
    }

    if (keptAs == juce::File())
        return;

    const auto forget = [this]
    {
        if (auto* s = processor.settings.getUserSettings(); s != nullptr && s->containsKey (unseenResetNoticeKey))
        {
            s->removeValue (unseenResetNoticeKey);
            processor.settings.saveIfNeeded();
        }
    };

    // A kept file the user has removed since needs no word.
    if (! keptAs.exists())
    {
        forget();
        return;
    }

    auto notice = std::make_shared<ResetNoticeModal> ("The settings could not be read and start from their defaults. The old "
                                                      "settings file was kept as " + keptAs.getFullPathName() + ".");
    juce::Component::SafePointer<ZKAudioProcessorEditor> self (this);
    notice->onDismissed = [self, forget, shown = notice.get()]
    {
        // Set aside for the welcome or the library-location dialog, it has not been seen yet.
        if (self == nullptr)
            return;
        for (const auto& entry : self->waitingDialogs)
            if (entry.modal.get() == shown)
                return;
        forget();
    };
    modalManager.showModal (notice, 320, 150, true);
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
    {
        old->removeKeyListener (&windowKeys);
        old->removeComponentListener (&windowShown);
    }
    keysWindow = window;
    if (window != nullptr)
    {
        window->addKeyListener (&windowKeys);
        window->addComponentListener (&windowShown);
    }
}

void ZKAudioProcessorEditor::WindowShown::componentVisibilityChanged (juce::Component& window)
{
    if (! window.isShowing())
        return;

    // After the window has taken its place and its frame on screen.
    juce::Component::SafePointer<ZKAudioProcessorEditor> self (&editor);
    juce::MessageManager::callAsync ([self]
    {
        if (self != nullptr)
            self->keepWindowOnScreen();
    });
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
