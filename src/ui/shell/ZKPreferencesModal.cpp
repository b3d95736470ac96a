/*
 * Builds the settings dialog: a modal window holding a panel with two tabs, General and Engine,
 * and a close button above it. The panel owns one screen at a time; showTab() deletes the old
 * screen before it makes the new one. The General screen passes each choice to the processor or
 * its file manager at once, and reports a bad folder through the modal manager, which it reaches
 * by way of the panel. The Engine screen only notes that something changed and hands over all its
 * values in its destructor, so the processor must outlive the dialog.
 */
#include "ui/shell/ZKPreferencesModal.h"

#include "foundation/Folders.h"
#include "foundation/ZKLogger.h"
#include "processor/ZKAudioProcessor.h"
#include "ui/shell/ZKSettingsDialogs.h"
#include "ui/shell/ZKShellPlatform.h"
#include "ui/widgets/ZKLookAndFeel.h"

namespace
{
const juce::Colour dialogColour { juce::Colour (0xff555555).withAlpha ((juce::uint8) 0xf7) };

void setUpTitle (ZKLabel& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.fontSize = 20.0f;
    label.updateFont();
    label.setJustificationType (juce::Justification::centred);
}

void setUpRowLabel (ZKLabel& label, const juce::String& text, bool rightAligned = true)
{
    label.setText (text, juce::dontSendNotification);
    if (rightAligned)
        label.setJustificationType (juce::Justification::centredRight);
}

// Call this before setValue(): a slider starts with the range 0 to 10 and holds its value inside
// its range, so a value set first would be cut. Values also snap to steps counted from low: with
// 4096 and 1024, 5000 lies 0.88 steps up and becomes 5120.
void setUpSlider (juce::Slider& slider, double low, double high, double interval)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 80, 20);
    slider.setRange (low, high, interval);
    slider.setNumDecimalPlacesToDisplay (0);
}

// A row: the label at its width, then the control taking the rest.
juce::FlexBox labelledRow (juce::Component& label, float labelWidth, juce::Component& control)
{
    // The items refer to the components and do not copy them, so the returned row can be copied
    // but is valid only while label and control exist. Margins run top, right, bottom, left: each
    // item has 5 pixels free at its right.
    juce::FlexBox row;
    row.flexDirection = juce::FlexBox::Direction::row;
    row.items.add (juce::FlexItem (label).withWidth (labelWidth).withMargin ({ 0, 5, 0, 0 }));
    row.items.add (juce::FlexItem (control).withFlex (1.0f).withMargin ({ 0, 5, 0, 0 }));
    return row;
}

// The column every screen uses: title, rows of 30 with a gap of 5, the rest empty.
void layOutScreen (juce::Component& screen, juce::Component& title, juce::Array<juce::FlexBox>& rows)
{
    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    // The title takes 5 + 25 + 15 = 45 pixels and each row 30 + 5 = 35, so the third row starts at
    // 45 + 2 * 35 = 115.
    column.items.add (juce::FlexItem (title).withHeight (25.0f).withMargin ({ 5, 0, 15, 0 }));
    // Each row item points at a FlexBox inside the array, so the loop takes references and the
    // array must stay unchanged until performLayout() has run; a copied row would be gone by then.
    for (auto& row : rows)
        column.items.add (juce::FlexItem (row).withHeight (30.0f).withMargin ({ 0, 0, 5, 0 }));
    column.items.add (juce::FlexItem().withFlex (1.0f));
    column.performLayout (screen.getLocalBounds());
}
} // namespace

//==============================================================================
ZKPreferencesModal::ZKPreferencesModal (ZKAudioProcessor& p)
    : processor (p), panel (p, *this)
{
    // The panel was given *this while the modal was still under construction; it and the General
    // screen only store references then, and reach modalManager later, when the user acts.
    addAndMakeVisible (panel);
    ZKSettingsDialogs::setUpIconButton (closeButton, ZKSettingsDialogs::getClosePicture());
    closeButton.addListener (this);
    addAndMakeVisible (closeButton);
}

ZKPreferencesModal::~ZKPreferencesModal()
{
    closeButton.removeListener (this);
    if (auto* logger = ZKLogger::getInstance())
        logger->logVerbose ("ZKPreferencesModal got destroyed");
}

void ZKPreferencesModal::paint (juce::Graphics& g)
{
    paintPanel (g, dialogColour);
}

void ZKPreferencesModal::resized()
{
    panel.setBounds (0, 0, getWidth(), getHeight());
    closeButton.setBounds (getWidth() - 28, 10, 18, 18);
}

void ZKPreferencesModal::buttonClicked (juce::Button* button)
{
    if (button == &closeButton)
        closeModal();
}

//==============================================================================
ZKPreferencesPanel::ZKPreferencesPanel (ZKAudioProcessor& p, ZKPreferencesModal& owner)
    : processor (p), ownerModal (owner)
{
    // setImages() copies the drawable it is given, so the icons need their pictures before
    // addTab() is called.
    generalIcon.setImage (ZKSettingsDialogs::getGeneralTabPicture());
    engineIcon.setImage (ZKSettingsDialogs::getEngineTabPicture());
    // The first addTab() finds no screen and opens General; the second finds one and adds only its
    // button.
    addTab ("General", &generalIcon);
    addTab ("Engine", &engineIcon);
}

ZKPreferencesPanel::~ZKPreferencesPanel()
{
    // The Engine screen applies its changes as it goes, while the processor is still there.
    currentScreen.reset();
}

// The name is the tab's text and also its key: the click handler reads it back with getName(), and
// showTab() compares it with the two names it knows.
void ZKPreferencesPanel::addTab (const juce::String& name, juce::Drawable* icon)
{
    auto* button = tabButtons.add (new juce::DrawableButton (name, juce::DrawableButton::ImageAboveTextLabel));
    button->setImages (icon);
    button->setRadioGroupId (1);
    button->setClickingTogglesState (true);
    button->setWantsKeyboardFocus (false);
    button->setMouseClickGrabsKeyboardFocus (false);

    juce::Component::SafePointer<ZKPreferencesPanel> self (this);
    // Looks for the tab that is on, since the toggle state has already changed when onClick runs.
    // The safe pointer makes the call do nothing once the panel has gone.
    button->onClick = [self]
    {
        if (self == nullptr)
            return;
        for (auto* tab : self->tabButtons)
            if (tab->getToggleState())
            {
                self->showTab (tab->getName());
                return;
            }
    };

    addAndMakeVisible (button);
    resized();

    if (currentScreen == nullptr)
        showTab (name);
}

void ZKPreferencesPanel::showTab (const juce::String& name)
{
    // A second click on the shown tab must not rebuild its screen: that would throw away text
    // typed in General and apply Engine's changes early.
    if (name == currentTabName)
        return;

    currentTabName = name;
    // The old screen goes before the new one is made, so Engine's pending changes reach the
    // processor first.
    currentScreen.reset();

    if (name == "General")
        currentScreen = std::make_unique<ZKGeneralPreferencesScreen> (processor, *this);
    else if (name == "Engine")
        currentScreen = std::make_unique<ZKEnginePreferencesScreen> (processor);

    if (currentScreen != nullptr)
    {
        addAndMakeVisible (*currentScreen);
        currentScreen->toBack();
    }
    resized();

    // Marks the right button when showTab() was called from code and not by a click; without
    // notification, so the click handler does not run again.
    for (auto* tab : tabButtons)
        if (tab->getName() == name)
        {
            tab->setToggleState (true, juce::dontSendNotification);
            break;
        }
}

void ZKPreferencesPanel::paint (juce::Graphics& g)
{
    // The line sits at 72, between the tabs, which end at 70, and the screen, which starts at 75.
    g.setColour (juce::Colour (0xff808080));
    if (vertical)
        g.fillRect (tabSize + 2, 0, 1, getHeight());
    else
        g.fillRect (0, tabSize + 2, getWidth(), 1);
}

void ZKPreferencesPanel::resized()
{
    for (int i = 0; i < tabButtons.size(); ++i)
        tabButtons[i]->setBounds (vertical ? 0 : i * tabSize, vertical ? i * tabSize : 0, tabSize, tabSize);

    if (currentScreen != nullptr)
    {
        // 75 is fixed and does not follow tabSize, so the two must be changed together. jmax()
        // covers the first calls from the constructor, when the width is still 0 and 0 - 75 would
        // be negative.
        if (vertical)
            currentScreen->setBounds (75, 0, juce::jmax (0, getWidth() - 75), getHeight());
        else
            currentScreen->setBounds (0, 75, getWidth(), juce::jmax (0, getHeight() - 75));
    }
}

//==============================================================================
ZKGeneralPreferencesScreen::ZKGeneralPreferencesScreen (ZKAudioProcessor& p, ZKPreferencesPanel& owner)
    : processor (p), panel (owner),
      libraryLocationLabel ("SampleLibraryLocationLabel", "Library Location:"),
      keyboardLabel ("RespondsToComputerKeyboardInputLabel", "Onscreen keyboard:"),
      loggingLabel ("RespondsToComputerKeyboardInputLabel", "Detailed Logging:"),
      midiOutputLabel ("midiOutputInputLabel", "MIDI Output")
{
    setUpTitle (titleLabel, "General Preferences");
    addAndMakeVisible (titleLabel);

    setUpRowLabel (libraryLocationLabel, "Sample Library Location ");
    setUpRowLabel (keyboardLabel, "Onscreen keyboard:");
    setUpRowLabel (loggingLabel, "Detailed Logging:", false);
    setUpRowLabel (midiOutputLabel, "MIDI Output");
    for (auto* label : { &libraryLocationLabel, &keyboardLabel, &loggingLabel, &midiOutputLabel })
        addAndMakeVisible (label);

    libraryLocationEditor.setMultiLine (false);
    libraryLocationEditor.setJustification (juce::Justification::centredLeft);
    libraryLocationEditor.setText (getStoredLibraryLocation(), juce::dontSendNotification);
    libraryLocationEditor.addListener (this);
    addAndMakeVisible (libraryLocationEditor);

    // The toggles take their states silently and before they have a listener, so opening the
    // screen writes nothing back.
    keyboardToggle.setToggleState (processor.shouldOnscreenKeyboardRespondToComputerKeyboard(), juce::dontSendNotification);
    loggingToggle.setToggleState (processor.isDetailedLoggingEnabled(), juce::dontSendNotification);
    midiOutputToggle.setToggleState (processor.isMidiOutputEnabled(), juce::dontSendNotification);

    for (auto* button : std::initializer_list<juce::Button*> { &setButton, &browseButton, &useDefaultButton, &keyboardToggle,
                                                               &loggingToggle, &openLogFolderButton, &midiOutputToggle })
    {
        button->addListener (this);
        addAndMakeVisible (button);
    }
    // The loop above made every button visible, so Set is hidden again here;
    // refreshLibraryLocation() shows it if the text differs from the stored folder.
    setButton.setVisible (false);

    refreshLibraryLocation();
}

ZKGeneralPreferencesScreen::~ZKGeneralPreferencesScreen()
{
    libraryLocationEditor.removeListener (this);
    for (auto* button : std::initializer_list<juce::Button*> { &setButton, &browseButton, &useDefaultButton, &keyboardToggle,
                                                               &loggingToggle, &openLogFolderButton, &midiOutputToggle })
        button->removeListener (this);
}

juce::String ZKGeneralPreferencesScreen::getStoredLibraryLocation()
{
    // The saved setting wins; the folder the file manager uses now is the fallback when there are
    // no settings or the key is missing.
    const auto current = processor.fileManager.sampleLibraryFolder;
    if (auto* settings = processor.userSettings)
        return settings->getValue ("sampleLibraryDirectory", current);
    return current;
}

void ZKGeneralPreferencesScreen::refreshLibraryLocation()
{
    lastLibraryLocation = getStoredLibraryLocation();
    const bool differs = libraryLocationEditor.getText() != lastLibraryLocation;
    // Lays out again only when Set appears or goes, since this also runs for edits of the text.
    if (setButton.isVisible() != differs)
    {
        setButton.setVisible (differs);
        resized();
    }
}

void ZKGeneralPreferencesScreen::applyTypedLibraryLocation()
{
    // The check below uses the expanded and trimmed path, but the file manager gets the text as
    // typed, so a user-profile token stays in what is passed on.
    const auto typed = libraryLocationEditor.getText();
    const auto expanded = replaceUserProfileToken (typed).trim();

    // Only an existing folder can be the library folder; an empty text would make the working folder
    // the library folder.
    const auto folder = expanded.isEmpty() ? juce::File()
                                           : juce::File::getCurrentWorkingDirectory().getChildFile (expanded);

    // An absolute path comes through getChildFile() unchanged; a relative one is joined to the
    // working folder, so "Samples" under /home/me is checked as /home/me/Samples.
    if (expanded.isNotEmpty() && folder.isDirectory())
    {
        processor.fileManager.setSampleLibraryDirectory (typed, juce::URL());
    }
    else
    {
        if (auto* manager = panel.ownerModal.modalManager)
            manager->showMessage ("The directory you entered does not exist. Reverting to previous value.");
        libraryLocationEditor.setText (lastLibraryLocation, juce::sendNotification);
    }

    // On success the text has not changed and no listener call comes, so Set must be brought up to
    // date from here.
    refreshLibraryLocation();
}

void ZKGeneralPreferencesScreen::libraryFolderChosen (const juce::URL& chosen)
{
    // Only a folder on this computer can be the library folder.
    const auto folder = chosen.isLocalFile() ? chosen.getLocalFile() : juce::File();
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
    {
        if (auto* logger = ZKLogger::getInstance())
            logger->logImportant ("The chosen sample library location is not a folder on this computer: " + chosen.toString (false));
        if (auto* manager = panel.ownerModal.modalManager)
            manager->showMessage ("The directory you entered does not exist. Reverting to previous value.");
        return;
    }

    // Stored before the text changes, because the change leads to textEditorTextChanged(), which
    // compares the text with the stored folder to decide whether Set shows.
    processor.fileManager.setSampleLibraryDirectory (folder.getFullPathName(), chosen);
    libraryLocationEditor.setText (folder.getFullPathName(), juce::sendNotification);
}

void ZKGeneralPreferencesScreen::buttonClicked (juce::Button* button)
{
    // A toggle has already flipped when its click arrives, so its state is the new setting.
    if (button == &keyboardToggle)
    {
        processor.setOnscreenKeyboardShouldRespondToComputerKeyboard (keyboardToggle.getToggleState());
    }
    else if (button == &loggingToggle)
    {
        processor.setDetailedLoggingEnabled (loggingToggle.getToggleState());
    }
    else if (button == &midiOutputToggle)
    {
        processor.setMidiOutputEnabled (midiOutputToggle.getToggleState());
    }
    else if (button == &openLogFolderButton)
    {
        if (auto* logger = ZKLogger::getInstance())
        {
            const auto folder = logger->getLogFile().getParentDirectory();
            if (folder.getFullPathName().isNotEmpty())
                if (const auto shown = ZKShellPlatform::showFolder (folder, "The log folder"); shown.failed())
                    if (auto* manager = panel.ownerModal.modalManager)
                        manager->showMessage (shown.getErrorMessage());
        }
    }
    else if (button == &browseButton)
    {
        ZKShellPlatform::FileDialogRequest request;
        request.kind = ZKShellPlatform::FileDialogRequest::chooseFolder;
        request.title = "Select your sample library location...";
        request.patterns = "*";
        request.parent = this;
        // Until the user has chosen something somewhere, the folder in use.
        if (juce::File::isAbsolutePath (processor.fileManager.sampleLibraryFolder))
            request.defaultFolder = juce::File (processor.fileManager.sampleLibraryFolder);

        // The answer may come after the tab was changed or the dialog closed; the safe pointer is
        // null then and the choice is dropped. An empty URL changes nothing either.
        juce::Component::SafePointer<ZKGeneralPreferencesScreen> self (this);
        ZKShellPlatform::runFileDialog (request, [self] (const juce::URL& chosen)
        {
            if (self != nullptr && ! chosen.isEmpty())
                self->libraryFolderChosen (chosen);
        });
    }
    else if (button == &useDefaultButton)
    {
        const auto folder = getDefaultSampleLibraryFolder();
        processor.fileManager.setSampleLibraryDirectory (folder.getFullPathName(), juce::URL (folder));
        libraryLocationEditor.setText (folder.getFullPathName(), juce::sendNotification);
    }
    else if (button == &setButton)
    {
        applyTypedLibraryLocation();
    }
}

void ZKGeneralPreferencesScreen::textEditorTextChanged (juce::TextEditor&)
{
    refreshLibraryLocation();
}

void ZKGeneralPreferencesScreen::textEditorReturnKeyPressed (juce::TextEditor&)
{
    applyTypedLibraryLocation();
}

void ZKGeneralPreferencesScreen::resized()
{
    juce::Array<juce::FlexBox> rows;

    juce::FlexBox library;
    library.flexDirection = juce::FlexBox::Direction::row;
    library.items.add (juce::FlexItem (libraryLocationLabel).withWidth (150.0f).withMargin ({ 0, 5, 0, 0 }));
    library.items.add (juce::FlexItem (libraryLocationEditor).withFlex (1.0f).withMargin ({ 0, 5, 0, 0 }));
    // A hidden Set gets no item, so the editor takes its 40 + 10 pixels; this is why
    // refreshLibraryLocation() lays out again. In a screen 700 wide the editor has 700 - 155 - 5 -
    // 90 - 90 = 360, or 310 with Set shown.
    if (setButton.isVisible())
        library.items.add (juce::FlexItem (setButton).withWidth (40.0f).withMargin ({ 0, 10, 0, 0 }));
    library.items.add (juce::FlexItem (browseButton).withWidth (80.0f).withMargin ({ 0, 10, 0, 0 }));
    library.items.add (juce::FlexItem (useDefaultButton).withWidth (80.0f).withMargin ({ 0, 10, 0, 0 }));
    rows.add (library);

    rows.add (labelledRow (keyboardLabel, 150.0f, keyboardToggle));

    juce::FlexBox logging;
    logging.flexDirection = juce::FlexBox::Direction::row;
    logging.items.add (juce::FlexItem (loggingLabel).withWidth (150.0f).withMargin ({ 0, 5, 0, 0 }));
    logging.items.add (juce::FlexItem (loggingToggle).withWidth (80.0f).withMargin ({ 0, 5, 0, 0 }));
    logging.items.add (juce::FlexItem (openLogFolderButton).withWidth (120.0f).withMargin ({ 0, 10, 0, 0 }));
    logging.items.add (juce::FlexItem().withFlex (1.0f));
    rows.add (logging);

    rows.add (labelledRow (midiOutputLabel, 150.0f, midiOutputToggle));

    layOutScreen (*this, titleLabel, rows);

    // "Use Default" is the longest text on the narrowest button: the screen's buttons share the
    // height at which it fits rather than it alone being squeezed.
    ZKLookAndFeel::shareTextButtonFontHeight ({ &setButton, &browseButton, &useDefaultButton, &openLogFolderButton });
}

//==============================================================================
ZKEnginePreferencesScreen::ZKEnginePreferencesScreen (ZKAudioProcessor& p)
    : processor (p),
      effectsLabel ("disableEffectsWhenNotInUseLabel", "Effects:"),
      maxVoicesLabel ("maxVoicesLabel", "Maximum Voices:")
{
    setUpTitle (titleLabel, "Engine Preferences");
    addAndMakeVisible (titleLabel);

    setUpRowLabel (effectsLabel, "Effects:");
    setUpRowLabel (maxVoicesLabel, "Maximum Voices:");
    setUpRowLabel (engineModeLabel, "Sampling Engine Mode:");
    setUpRowLabel (preloadLabel, "Preload Buffer Size:");
    setUpRowLabel (readLabel, "Read Buffer Size:");
    setUpRowLabel (ramUsageLabel, "Current RAM Usage:");
    for (auto* label : { &effectsLabel, &maxVoicesLabel, &engineModeLabel, &preloadLabel, &readLabel })
        addAndMakeVisible (label);

    auto& sampler = processor.sampler;
    setUpSlider (maxVoicesSlider, 1, 500, 1);
    // The values on this screen are set silently and the listeners come last, so changed stays
    // false and a visit that alters nothing writes nothing on leaving.
    maxVoicesSlider.setValue (processor.getMaxVoices(), juce::dontSendNotification);
    setUpSlider (preloadSlider, 4096, 262144, 1024);
    preloadSlider.setValue (sampler.getPreloadBufferSize(), juce::dontSendNotification);
    setUpSlider (readSlider, 4096, 262144, 1024);
    readSlider.setValue (sampler.getReadBufferSize(), juce::dontSendNotification);

    autoToggle.setToggleState (sampler.getAutoEngineMode(), juce::dontSendNotification);
    // RAM and Disk exclude each other; Auto is outside the group and can be on together with
    // either.
    ramToggle.setRadioGroupId (1001);
    diskToggle.setRadioGroupId (1001);
    ramToggle.setToggleState (sampler.getEngineMode() == 1, juce::dontSendNotification);
    diskToggle.setToggleState (sampler.getEngineMode() == 2, juce::dontSendNotification);
    effectsState = processor.shouldDisableEffectsWhenNotInUse();
    effectsToggle.setToggleState (effectsState, juce::dontSendNotification);

    // The estimate of the memory in use; the layout gives it no row.
    ramUsageField.setReadOnly (true);
    ramUsageField.setText (juce::String (processor.getEstimatedMemoryUsage(), 2) + " MB", juce::dontSendNotification);

    for (auto* button : std::initializer_list<juce::Button*> { &autoToggle, &ramToggle, &diskToggle, &effectsToggle })
    {
        button->addListener (this);
        addAndMakeVisible (button);
    }
    for (auto* slider : { &maxVoicesSlider, &preloadSlider, &readSlider })
    {
        slider->addListener (this);
        addAndMakeVisible (slider);
    }

    updateControlStates();
}

ZKEnginePreferencesScreen::~ZKEnginePreferencesScreen()
{
    for (auto* button : std::initializer_list<juce::Button*> { &autoToggle, &ramToggle, &diskToggle, &effectsToggle })
        button->removeListener (this);
    for (auto* slider : { &maxVoicesSlider, &preloadSlider, &readSlider })
        slider->removeListener (this);

    // Done in the destructor body because apply() reads the sliders and toggles, which still exist
    // here and are destroyed only afterwards.
    if (changed)
        apply();
}

void ZKEnginePreferencesScreen::apply()
{
    // All values go together, changed or not, and the mode is sent even with Auto on. The read
    // size comes before the preload size, the reverse of their order on screen: 64 voices, Auto
    // off, Disk on, read 8192 and preload 16384 give (64, false, 2, 8192, 16384).
    processor.setEngineSettings ((int) maxVoicesSlider.getValue(), autoToggle.getToggleState(), ramToggle.getToggleState() ? 1 : 2,
                                 (int) readSlider.getValue(), (int) preloadSlider.getValue());
    processor.setDisableEffectsWhenNotInUse (effectsToggle.getToggleState());
    changed = false;
}

void ZKEnginePreferencesScreen::updateControlStates()
{
    // Auto on disables RAM, Disk and both buffer sliders; Auto off with RAM chosen frees only the
    // two mode buttons; with Disk chosen the sliders work too. Disabled controls keep their
    // values, which apply() still reads.
    const bool manual = ! autoToggle.getToggleState();
    ramToggle.setEnabled (manual);
    diskToggle.setEnabled (manual);
    preloadSlider.setEnabled (manual && diskToggle.getToggleState());
    readSlider.setEnabled (manual && diskToggle.getToggleState());
}

void ZKEnginePreferencesScreen::buttonClicked (juce::Button* button)
{
    if (button == &effectsToggle)
    {
        // Only a real change counts: pointer-over and press states change nothing.
        if (effectsToggle.getToggleState() != effectsState)
            changed = true;
        return;
    }

    changed = true;
    updateControlStates();
}

void ZKEnginePreferencesScreen::sliderValueChanged (juce::Slider*)
{
    // A drag can call this many times, so it only sets the flag; the engine gets the final value
    // on leaving.
    changed = true;
}

void ZKEnginePreferencesScreen::resized()
{
    juce::Array<juce::FlexBox> rows;
    rows.add (labelledRow (maxVoicesLabel, 200.0f, maxVoicesSlider));

    // The fixed parts take 205 + 70 + 70 + 140 = 485 pixels and the empty last item the rest; a
    // longer button text needs a wider item.
    juce::FlexBox mode;
    mode.flexDirection = juce::FlexBox::Direction::row;
    mode.items.add (juce::FlexItem (engineModeLabel).withWidth (200.0f).withMargin ({ 0, 5, 0, 0 }));
    mode.items.add (juce::FlexItem (autoToggle).withWidth (70.0f));
    mode.items.add (juce::FlexItem (ramToggle).withWidth (70.0f));
    mode.items.add (juce::FlexItem (diskToggle).withWidth (140.0f));
    mode.items.add (juce::FlexItem().withFlex (1.0f));
    rows.add (mode);

    rows.add (labelledRow (preloadLabel, 200.0f, preloadSlider));
    rows.add (labelledRow (readLabel, 200.0f, readSlider));
    rows.add (labelledRow (effectsLabel, 200.0f, effectsToggle));
    layOutScreen (*this, titleLabel, rows);
}
