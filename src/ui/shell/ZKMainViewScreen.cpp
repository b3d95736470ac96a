#include "ui/shell/ZKMainViewScreen.h"

#include "ui/shell/ZKMainViewScreenShared.h"
#include "engine/ZKInstrument.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "foundation/ZKLogger.h"
#include "foundation/ZKVersion.h"
#include "ui/shell/ZKAudioProcessorEditor.h"
#include "ui/shell/ZKModal.h"
#include "ui/widgets/ZKKeyboardFocus.h"

#include <cmath>

namespace P = PropertyIds;

using zkmainview::logAt;

//==============================================================================
ZKMainViewScreen::ZKMainViewScreen (ZKAudioProcessor& p, ZKInstrument& i, ZKAudioProcessorEditor* e,
                                    ZKModalManager* manager, ZKLookAndFeel* laf)
    : fileNameBox (*p.getFileManager()),
      performanceView (p, this),
      keyboard (p.keyboardState),
      pitchBendWheel (&p.pitchBendModWheelState),
      modWheel (&p.pitchBendModWheelState),
      levelMeter (p.engineStatus.peakLeft, p.engineStatus.peakRight, &p.engineStatus.peaksDoorbell),
      processor (p),
      instrument (i),
      tuningManager (p.getTuningManager()),
      editor (e),
      modalManager (manager),
      lookAndFeel (laf),
      loadingModal (std::make_shared<ZKSampleLoadingModal> (p, i))
{
    const auto setUpInput = [this] (ZKNumericInput& input, const juce::String& text, double low, double high,
                                    const juce::String& suffix)
    {
        input.setText (text);
        input.setFontSize();
        input.setNormalisableRange ({ low, high });
        input.setTextValueSuffix (suffix);
        input.slider.setNumDecimalPlacesToDisplay (2);
        input.setResetValue (0.0);
        input.setValue (0.0, juce::dontSendNotification);
        input.addListener (this);
    };
    setUpInput (volumeInput, "VOLUME", -100.0, 12.0, " dB");
    setUpInput (tuneInput, "TUNE", -36.0, 36.0, " st");
    tuneInput.setSnapToWholeNumbers();
    tuneInput.setDefeatSnapWithShift();

    logoBox.setTooltip ("Corvalinthrop " + ZKVersion::text());
    pitchBendWheel.setTooltip ("Pitch bend");
    modWheel.setTooltip ("Modulation wheel");
    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, juce::Colour (0xff555555));
    keyboard.respondToComputerKeyboard = processor.shouldOnscreenKeyboardRespondToComputerKeyboard();
    fileButton.setTriggeredOnMouseDown (true);

    for (auto* child : std::initializer_list<juce::Component*> { &logoBox, &browseButton, &fileNameBox, &volumeInput,
                                                                 &levelMeter, &tuneInput, &fileButton, &performanceView,
                                                                 &pitchBendWheel, &modWheel, &keyboard })
        addAndMakeVisible (child);

    showMainMenu();

    fileButton.addListener (this);
    browseButton.addListener (this);
    fileNameBox.addButtonListener (this);

    // Each registration happens once: the lists ignore a listener that is already there.
    processor.addListener (this);
    processor.getFileManager()->addListener (this);
    processor.onlineManager.addListener (this);
    if (auto& recent = processor.getFileManager()->recentFiles)
        recent->addListener (this);
    processor.database.addListener (this);

    // The view keeps the keyboard (keys play the on-screen keyboard) and Tab goes round the controls
    // that take keys: the header's buttons, the value boxes of VOLUME and TUNE (a number typed there
    // is taken on Return), the preset's controls and the keyboard.
    ZKKeyboardFocus::makeContainer (*this);
}

std::unique_ptr<juce::ComponentTraverser> ZKMainViewScreen::createKeyboardFocusTraverser()
{
    return ZKKeyboardFocus::createTraverser (*this);
}

ZKMainViewScreen::~ZKMainViewScreen()
{
    processor.database.removeListener (this);
    processor.removeListener (this);
    processor.getFileManager()->removeListener (this);
    processor.onlineManager.removeListener (this);
    if (auto& recent = processor.getFileManager()->recentFiles)
        recent->removeListener (this);
    groupsTree.removeListener (this);
    uiTree.removeListener (this);

    fileButton.removeListener (this);
    browseButton.removeListener (this);
    fileNameBox.removeButtonListener (this);
    volumeInput.removeListener (this);
    tuneInput.removeListener (this);

    keyboardColorRanges.clear();
    menuActions.clear();
    mainMenu.clear();
}

//==============================================================================
void ZKMainViewScreen::sampleLibraryLoadingBegins (const juce::String& fileName)
{
    juce::ignoreUnused (fileName);

    // The load that began tells its own outcome.
    failedOpenWatchedFrom = -1;

    // The editor and the file manager's listeners both announce a load, and a refresh during the
    // load announces it again: the dialog is put on the stack, and that logged, only when it is not
    // there already.
    if (modalManager != nullptr && ! modalManager->isOnStack (loadingModal.get()))
    {
        logAt (ZKLogLevel::detail, "sampleLibraryLoadingBegins calls showModal on the ZKSampleLoadingModal");
        modalManager->showModal (loadingModal, 400, 290, true);
    }

    loadingModal->beginLoad();
}

void ZKMainViewScreen::setOnscreenKeyboardShouldRespondToComputerKeyboard (bool shouldRespond)
{
    keyboard.respondToComputerKeyboard = shouldRespond;
}

void ZKMainViewScreen::refreshForLoadedPreset()
{
    uiTree.removeListener (this);
    uiTree = instrument.uiTree;
    keyboardColorRanges.clear();
    uiTree.addListener (this);

    forceBarebonesLayout = processor.shouldForceBarebonesLayout();
    uiScrollPosition = {};
    performanceView.rebuild();

    groupsTree.removeListener (this);
    groupsTree = getGroupsTree();
    groupsTree.addListener (this);

    const double volume = instrument.volume.load (std::memory_order_relaxed);
    volumeInput.setValue (volume > 0.0 ? juce::jmax (-100.0, 20.0 * std::log10 (volume)) : -100.0, juce::sendNotificationAsync);
    tuneInput.setValue (instrument.globalTuning.load (std::memory_order_relaxed), juce::sendNotificationAsync);

    resized();
    updateKeyboardColours();
    updateKeyboardRange();
    updateBackgroundImage();
    repaint();

    refreshPresetNavigation();

    instrument.refreshControlValues();
}

void ZKMainViewScreen::refreshPresetNavigation()
{
    auto& files = *processor.getFileManager();
    fileNameBox.fileNameButton.setEnabled (! files.libraryPresets.isEmpty());
    fileNameBox.setLeftArrowShown (! files.previousPresetUrl.isEmpty());
    fileNameBox.setRightArrowShown (! files.nextPresetUrl.isEmpty());
}

void ZKMainViewScreen::setUIScrollPosition (juce::Point<int> position)
{
    uiScrollPosition = position;
    repaint();
}

juce::ValueTree ZKMainViewScreen::getFirstTab() const
{
    return processor.getPresetTree().getChildWithName (P::ui).getChildWithName (P::tab);
}

juce::ValueTree ZKMainViewScreen::getGroupsTree() const
{
    return processor.getPresetTree().getChildWithName (P::groups);
}

int ZKMainViewScreen::getInterfaceWidth() const
{
    return uiTree.getProperty (P::width, getWidth());
}

//==============================================================================
void ZKMainViewScreen::paint (juce::Graphics& g)
{
    if (performanceView.getTab() == nullptr || hideBackground)
        return;

    const auto bgColor = uiTree[P::bgColor].toString();
    if (bgColor.isNotEmpty())
        g.fillAll (juce::Colour ((juce::uint32) bgColor.getHexValue32()));

    const int uiWidth = performanceView.getUIWidth(), uiHeight = performanceView.getUIHeight();
    if (! backgroundImage.isValid() || uiWidth <= 0 || uiHeight <= 0)
        return;

    if (backgroundImageBlurred.isValid())
        g.drawImage (backgroundImageBlurred, getLocalBounds().toFloat(), juce::RectanglePlacement::fillDestination);

    if (backgroundImageSharp.isValid())
    {
        const float scale = performanceView.getUIScale();
        const juce::Rectangle<float> box ((float) (performanceView.getX() - uiScrollPosition.x), (float) -uiScrollPosition.y,
                                          std::ceil ((float) uiWidth * scale), std::ceil ((float) uiHeight * scale));
        g.drawImage (backgroundImageSharp, box, juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop);
    }
}

void ZKMainViewScreen::resized()
{
    using juce::FlexBox;
    using juce::FlexItem;

    const bool wide = getWidth() >= narrowLayoutWidth;

    FlexBox header;
    header.flexDirection = FlexBox::Direction::row;
    header.items.add (FlexItem (logoBox).withWidth (46.0f));
    header.items.add (FlexItem (browseButton).withMinWidth (160.0f).withMargin ({ 0, 0, 0, 1 }));
    header.items.add (FlexItem (fileNameBox).withFlex (1.0f).withMinWidth (100.0f).withMargin ({ 0, 0, 0, 1 }));
    header.items.add (FlexItem (volumeInput).withWidth (80.0f).withMargin ({ 0, 0, 0, 1 }));
    header.items.add (FlexItem (levelMeter).withWidth (15.0f).withMargin ({ 0, 0, 0, 1 }));
    tuneInput.setVisible (wide);
    if (wide)
        header.items.add (FlexItem (tuneInput).withWidth (80.0f).withMargin ({ 0, 0, 0, 1 }));
    header.items.add (FlexItem (fileButton).withMinWidth (100.0f).withMargin ({ 0, 0, 0, 1 }));

    FlexBox view;
    view.flexDirection = FlexBox::Direction::row;
    const float interfaceWidth = (float) getInterfaceWidth();
    if (performanceView.isShownUnscaled())
    {
        view.items.add (FlexItem().withFlex (1.0f));
        view.items.add (FlexItem (performanceView).withWidth (interfaceWidth));
        view.items.add (FlexItem().withFlex (1.0f));
    }
    else
    {
        view.items.add (FlexItem (performanceView).withFlex (1.0f).withMinWidth (interfaceWidth));
    }

    FlexBox keys;
    keys.flexDirection = FlexBox::Direction::row;
    keys.flexWrap = FlexBox::Wrap::wrap;
    keys.justifyContent = FlexBox::JustifyContent::center;
    keys.alignContent = FlexBox::AlignContent::center;
    pitchBendWheel.setVisible (wide);
    modWheel.setVisible (wide);
    if (wide)
    {
        const float wheelWidth = juce::jmax (20.0f, keyboard.getKeyWidth());
        keys.items.add (FlexItem (pitchBendWheel).withWidth (wheelWidth).withMinHeight (100.0f).withMargin ({ 0, 5, 0, 0 }));
        keys.items.add (FlexItem (modWheel).withWidth (wheelWidth).withMinHeight (100.0f).withMargin ({ 0, 5, 0, 0 }));
    }
    keys.items.add (FlexItem (keyboard).withFlex (1.0f).withMinWidth (300.0f).withMaxWidth (1200.0f).withMinHeight (100.0f));

    FlexBox outer;
    outer.flexDirection = FlexBox::Direction::column;
    outer.items.add (FlexItem (header).withHeight (50.0f));
    outer.items.add (FlexItem (view).withFlex (1.0f));
    outer.items.add (FlexItem (keys).withMinHeight (100.0f).withMargin ({ 0, 10, 10, 10 }));
    outer.performLayout (getLocalBounds());
}

//==============================================================================
bool ZKMainViewScreen::keyPressed (const juce::KeyPress& key)
{
    const bool ctrl = key.getModifiers().isCommandDown();

    if (ctrl && (key.getKeyCode() == 'O' || key.getKeyCode() == 'o'))
    {
        if (editor != nullptr)
            editor->showLoadPresetDialog();
        return true;
    }
    if (ctrl && (key.getKeyCode() == 'S' || key.getKeyCode() == 's'))
    {
        if (editor != nullptr)
            editor->showSavePresetDialog();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::F5Key)
    {
        openSayingWhyNot ({}, false);
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::F11Key)
    {
        if (editor != nullptr)
            editor->showPresetXML();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::F12Key)
    {
        if (editor != nullptr)
            editor->togglePresetEditor();
        return true;
    }

    return keyboard.keyPressed (key);
}

bool ZKMainViewScreen::keyStateChanged (bool isKeyDown)
{
    return keyboard.keyStateChanged (isKeyDown);
}

//==============================================================================
void ZKMainViewScreen::buttonClicked (juce::Button* button)
{
    auto& files = *processor.getFileManager();

    if (button == &fileButton)
    {
        juce::Component::SafePointer<ZKMainViewScreen> safe (this);
        mainMenu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&fileButton),
                                [safe] (int result)
                                {
                                    if (safe != nullptr)
                                        safe->handleMainMenuResult (result);
                                });
    }
    else if (button == &browseButton)
    {
        if (editor != nullptr)
            editor->showView (ZKAudioProcessorEditor::viewLibraryBrowser, false);
    }
    else if (button == &fileNameBox.leftArrow)
    {
        files.loadPreviousPreset();
    }
    else if (button == &fileNameBox.rightArrow)
    {
        files.loadNextPreset();
    }
    else if (button == &fileNameBox.fileNameButton)
    {
        showPresetListMenu();
    }
}

void ZKMainViewScreen::showPresetListMenu()
{
    auto& files = *processor.getFileManager();
    if (files.libraryPresets.isEmpty())
        return;

    auto& nameButton = fileNameBox.fileNameButton;
    nameButton.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xcc000000));

    juce::PopupMenu menu;
    const auto current = files.getCurrentPresetUrl();
    for (int i = 0; i < files.libraryPresets.size(); ++i)
    {
        const auto& url = files.libraryPresets.getReference (i);
        const auto name = url.isLocalFile() ? url.getLocalFile().getFileNameWithoutExtension()
                                            : juce::File::createFileWithoutCheckingPath (url.getFileName()).getFileNameWithoutExtension();
        const bool isCurrent = url == current;
        menu.addItem (i + 1, name, ! isCurrent, isCurrent);
    }

    juce::Component::SafePointer<ZKMainViewScreen> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&nameButton).withMinimumWidth (nameButton.getWidth()),
                        [safe] (int result)
                        {
                            if (safe != nullptr && result > 0)
                                safe->processor.getFileManager()->loadLibraryPreset (result - 1);
                        });
}

//==============================================================================
void ZKMainViewScreen::lowMemoryWarning()
{
    if (modalManager != nullptr)
        modalManager->showMessage ("ERROR: The operating system has notified us that we are using too much RAM. We are going to unload the current preset.");
}

void ZKMainViewScreen::rebuildMenuOnMessageThread()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        showMainMenu();
        return;
    }

    juce::Component::SafePointer<ZKMainViewScreen> safe (this);
    juce::MessageManager::callAsync ([safe]
                                     {
                                         if (safe != nullptr)
                                             safe->showMainMenu();
                                     });
}

void ZKMainViewScreen::midiLearnStateChanged() { rebuildMenuOnMessageThread(); }
void ZKMainViewScreen::sampleLibraryLocationChanged (const juce::String&) { rebuildMenuOnMessageThread(); }
void ZKMainViewScreen::presetLoaded()
{
    failedOpenWatchedFrom = -1;
    rebuildMenuOnMessageThread();
}

void ZKMainViewScreen::presetLoadFailed()
{
    // An open that failed before any load began (a large preset read in the background, say).
    if (failedOpenWatchedFrom >= 0 && ! loadingModal->isLoadRunning())
        showFailedOpen ({});
}

void ZKMainViewScreen::openSayingWhyNot (const juce::URL& url, bool fromRecentList)
{
    auto& files = *processor.getFileManager();
    const auto target = url.isEmpty() ? files.getPresetUrlToReload() : url;
    if (target.isEmpty())
        return;

    failedOpenWatchedFrom = loadingModal->countStatusLines();
    const auto result = files.openURL (target, false, false, ZKFileManager::originUser);
    if (result.success || result.pending)
    {
        // Pending (an answer awaited, a file read in the background): its failure may come later.
        if (! result.pending)
            failedOpenWatchedFrom = -1;
        return;
    }

    // Unless the file manager's report of the failure showed it already.
    const auto local = target.isLocalFile() ? target.getLocalFile() : juce::File();
    const bool gone = local != juce::File() && ! local.exists();
    if (failedOpenWatchedFrom >= 0)
        showFailedOpen ({ "Unable to open " + (local != juce::File() ? local.getFullPathName() : target.toString (false))
                          + (gone ? ": it does not exist." : ".") });

    // A file gone from a folder that is still there was deleted or renamed: its entry goes. One whose
    // folder is gone too (a drive not mounted, a library moved) may come back, and stays.
    if (fromRecentList && gone && local.getParentDirectory().isDirectory())
        if (auto& recent = files.recentFiles)
            recent->removeRecentFile (target);
}

void ZKMainViewScreen::showFailedOpen (const juce::StringArray& lines)
{
    const int from = std::exchange (failedOpenWatchedFrom, -1);
    if (modalManager == nullptr)
        return;
    if (! modalManager->isOnStack (loadingModal.get()))
        modalManager->showModal (loadingModal, 400, 290, true);
    loadingModal->showFailedOpen (juce::jmax (0, from), lines);
}
void ZKMainViewScreen::loginSucceeded() { rebuildMenuOnMessageThread(); }
void ZKMainViewScreen::loggedOut() { rebuildMenuOnMessageThread(); }
void ZKMainViewScreen::recentFilesChanged (const juce::Array<ZKRecentFiles::Entry>&) { rebuildMenuOnMessageThread(); }
void ZKMainViewScreen::favoritesChanged() { rebuildMenuOnMessageThread(); }

//==============================================================================
void ZKMainViewScreen::numericInputValueChanged (ZKNumericInput* input)
{
    if (input == &volumeInput)
    {
        const double db = volumeInput.getValue();
        const double gain = db <= -100.0 ? 0.0 : std::pow (10.0, db / 20.0);
        instrument.setVolume ((float) gain, true);
    }
    else if (input == &tuneInput)
    {
        instrument.setGlobalTuning ((float) tuneInput.getValue(), true);
    }
}

void ZKMainViewScreen::numericInputRightClicked (ZKNumericInput* input, const juce::MouseEvent&)
{
    if (input == &volumeInput)
        showMidiLearnMenu (ZKAudioProcessor::midiLearnMainVolume, getGroupsTree());
    else if (input == &tuneInput)
        showMidiLearnMenu (ZKAudioProcessor::midiLearnMainTuning, getGroupsTree());
}

//==============================================================================
void ZKMainViewScreen::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (! (tree.hasType (P::groups) || tree.hasType (P::color) || tree.hasType (P::ui)))
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        handleTreeChange (tree, property);
        return;
    }

    juce::Component::SafePointer<ZKMainViewScreen> safe (this);
    juce::MessageManager::callAsync ([safe, tree, property]
                                     {
                                         if (safe != nullptr)
                                             safe->handleTreeChange (tree, property);
                                     });
}

void ZKMainViewScreen::handleTreeChange (juce::ValueTree tree, const juce::Identifier& property)
{
    if (property == P::bgImage && tree.hasType (P::ui))
    {
        updateBackgroundImage();
        repaint();
    }
    else if (property == P::volume)
    {
        volumeInput.setValue (parseVolumeStringToDecibels (tree[P::volume].toString()), juce::dontSendNotification);
    }
    else if (property == P::globalTuning)
    {
        tuneInput.setValue ((double) tree[P::globalTuning], juce::dontSendNotification);
    }
    else if (property == P::color || property == P::enabled)
    {
        updateKeyboardColours();
    }
}
