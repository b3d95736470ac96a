#include "ui/shell/ZKMainViewScreen.h"

#include "engine/ZKInstrument.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "foundation/ZKLogger.h"
#include "foundation/ZKVersion.h"
#include "foundation/ZKRegularFile.h"
#include "foundation/ZKSafeFileWriter.h"
#include "platform/ZKImageDecoder.h"
#include "platform/ZKPresetPictures.h"
#include "ui/shell/ZKAudioProcessorEditor.h"
#include "ui/shell/ZKBackgroundBlur.h"
#include "ui/shell/ZKModal.h"
#include "ui/shell/ZKModalDialogs.h"
#include "ui/shell/ZKSettingsDialogs.h"
#include "ui/shell/ZKShellFactories.h"
#include "ui/shell/ZKShellPlatform.h"
#include "ui/widgets/ZKKeyboardFocus.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cmath>

namespace P = PropertyIds;

namespace
{
void logAt (int level, const juce::String& message)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->log (level, message);
}

bool isControlElement (const juce::ValueTree& tree)
{
    return tree.hasType (P::labeled_knob) || tree.hasType (P::labeledKnob) || tree.hasType (P::control);
}

constexpr juce::uint32 sampledKeyColour = 0xffadd8e6;
constexpr int fadedRows = 200;
} // namespace

//==============================================================================
ZKKeyboardColorRange::ZKKeyboardColorRange (const juce::ValueTree& element)
    : tree (element)
{
    loNote = element.hasProperty (P::loNote) ? parseNoteNumber (element[P::loNote].toString()) : -1;
    hiNote = element.hasProperty (P::hiNote) ? parseNoteNumber (element[P::hiNote].toString()) : -1;

    const auto text = element.getProperty (P::color, "00FFFFFF").toString();
    color = text == "00FFFFFF" ? juce::Colour (ZKMidiKeyboardComponent::noColour) : parseColour (text);
    enabled = element.getProperty (P::enabled, true);
}

//==============================================================================
juce::Image ZKLogoBox::getMark()
{
    static const juce::int64 cacheKey = juce::String ("ZKLogoBox.mark").hashCode64();

    auto mark = juce::ImageCache::getFromHashCode (cacheKey);
    if (mark.isValid())
        return mark;

    // A "C" open to the right with a short wave inside it, in white: a mark, not a control (a ring
    // crossed by a bar reads as an off switch).
    mark = juce::Image (juce::Image::ARGB, markWidth, markHeight, true);
    {
        juce::Graphics g (mark);
        g.setColour (juce::Colours::white);
        juce::Path letter;
        letter.addCentredArc (13.0f, 12.5f, 10.5f, 10.5f, 0.0f, juce::MathConstants<float>::pi * 0.25f,
                              juce::MathConstants<float>::pi * 1.75f, true);
        g.strokePath (letter, juce::PathStrokeType (2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        juce::Path wave;
        wave.startNewSubPath (7.5f, 12.5f);
        wave.quadraticTo (10.0f, 6.5f, 12.5f, 12.5f);
        wave.quadraticTo (15.0f, 18.5f, 17.5f, 12.5f);
        g.strokePath (wave, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    juce::ImageCache::addImageToCache (mark, cacheKey);
    return mark;
}

void ZKLogoBox::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.55f));

    const juce::Rectangle<float> area ((float) (int) ((getWidth() - markWidth) * 0.5), (getHeight() - markHeight) * 0.5f,
                                       (float) markWidth, (float) markHeight);
    g.setOpacity (1.0f);
    g.drawImage (getMark(), area, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}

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

    auto& files = *processor.getFileManager();
    fileNameBox.fileNameButton.setEnabled (! files.libraryPresets.isEmpty());
    fileNameBox.setLeftArrowShown (! files.previousPresetUrl.isEmpty());
    fileNameBox.setRightArrowShown (! files.nextPresetUrl.isEmpty());

    instrument.refreshControlValues();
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
std::array<juce::Colour, 128> ZKMainViewScreen::computeKeyColours (const juce::OwnedArray<ZKKeyboardColorRange>& ranges,
                                                                  const bool (&mappedNotes)[128])
{
    std::array<juce::Colour, 128> colours;

    for (int note = 0; note < 128; ++note)
    {
        auto colour = juce::Colour (ZKMidiKeyboardComponent::noColour);

        if (ranges.isEmpty())
        {
            if (mappedNotes[note])
                colour = juce::Colour (sampledKeyColour);
        }
        else
        {
            for (auto* range : ranges)
            {
                if (range->enabled && range->loNote <= note && note <= range->hiNote)
                {
                    colour = range->color;
                    break;
                }
            }
        }

        colours[(size_t) note] = colour;
    }

    return colours;
}

void ZKMainViewScreen::updateKeyboardColours()
{
    keyboardColorRanges.clear();

    if (uiTree.isValid())
    {
        auto keyboardTree = uiTree.getChildWithName (P::keyboard);
        if (! keyboardTree.isValid())
            keyboardTree = uiTree.getOrCreateChildWithName (P::keyboard, processor.getUndoManager());

        for (const auto& child : keyboardTree)
            if (child.hasType (P::color))
                keyboardColorRanges.add (new ZKKeyboardColorRange (child));
    }

    keyboard.keyColours = computeKeyColours (keyboardColorRanges, instrument.mappedNotes);
    keyboard.repaint();
}

int ZKMainViewScreen::centredLowestKey (int first, int last, double visibleOctaves)
{
    const double span = (last - first) / 12.0;
    if (span < visibleOctaves)
        first -= (int) ((visibleOctaves - span) * 12.0) / 2;
    return juce::jmax (first, 0);
}

void ZKMainViewScreen::updateKeyboardRange()
{
    int first = -1, last = -1;
    for (int note = 0; note < 128; ++note)
    {
        if (instrument.mappedNotes[note])
        {
            if (first < 0)
                first = note;
            last = note;
        }
    }

    if (first < 0 || first == last)
        return;

    // Before the first layout the keyboard has no width: the range waits for a later refresh.
    const float keyWidth = keyboard.getRectangleForKey (0).getWidth();
    if (keyboard.getWidth() <= 0 || keyWidth <= 0.0f)
        return;

    const double visible = (double) ((int) (keyboard.getWidth() / keyWidth) / 7);
    keyboard.setLowestVisibleKey (centredLowestKey (first, last, visible));
}

//==============================================================================
void ZKMainViewScreen::releaseBackground()
{
    backgroundImage = {};
    backgroundImageBlurred = {};
    backgroundImageSharp = {};
}

void ZKMainViewScreen::fadeBottomRows (juce::Image& image)
{
    if (! image.isValid() || image.getFormat() == juce::Image::RGB)
        return;

    const int height = image.getHeight();
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

    for (int i = 0; i < fadedRows; ++i)
    {
        const int y = height - fadedRows + i;
        if (y < 0 || y >= height)
            continue;

        const auto factor = (juce::uint32) (255 * (fadedRows - i) / fadedRows);
        for (int x = 0; x < image.getWidth(); ++x)
        {
            auto* pixel = data.getPixelPointer (x, y);
            if (image.getFormat() == juce::Image::ARGB)
                reinterpret_cast<juce::PixelARGB*> (pixel)->multiplyAlpha ((int) factor);
            else
                reinterpret_cast<juce::PixelAlpha*> (pixel)->multiplyAlpha ((int) factor);
        }
    }
}

void ZKMainViewScreen::updateBackgroundImage()
{
    const auto path = uiTree[P::bgImage].toString();
    if (path == backgroundImagePath)
        return;
    backgroundImagePath = path;

    if (path.isEmpty())
    {
        releaseBackground();
        return;
    }

    // The file manager's own lookup: back-slashes become slashes, the preset folder comes first.
    const juce::File file (processor.getFileManager()->resolveRelativePath (path));
    if (! file.existsAsFile())
    {
        releaseBackground();
        return;
    }

    // Only a regular file is read: a named pipe or a device named as the background would hold the
    // interface for good.
    juce::MemoryBlock bytes;
    juce::String failure;
    if (! ZKRegularFile::read (file, bytes, (juce::int64) ZKImageDecoder::maxInputBytes, failure))
    {
        logAt (ZKLogLevel::standard, "The background picture " + file.getFullPathName() + " could not be read: " + failure + ".");
        releaseBackground();
        return;
    }

    const auto hash = juce::MD5 (bytes).getRawChecksumData();

    if (hash == backgroundImageHash && backgroundImage.isValid())
        return;

    // The preset's pictures hold one copy of it, within their memory budget.
    auto* pictures = processor.getFileManager()->getPresetPictures();
    auto picture = pictures != nullptr ? pictures->load (file) : ZKImageDecoder::decodeFile (file);

    if (! picture.isValid())
    {
        logAt (ZKLogLevel::standard, "The background picture " + file.getFullPathName() + " could not be read.");
        releaseBackground();
        return;
    }

    backgroundImageHash = hash;
    backgroundImage = picture;

    // Private copies: the cached picture is shared and must stay as it was read.
    backgroundImageBlurred = picture.createCopy();
    stackBlurImage (backgroundImageBlurred);
    backgroundImageSharp = picture.createCopy();

    if (backgroundImageSharp.getHeight() >= 1 && backgroundImageSharp.getHeight() < getHeight())
        fadeBottomRows (backgroundImageSharp);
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
        processor.getFileManager()->reloadPreset();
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
void ZKMainViewScreen::presetLoaded() { rebuildMenuOnMessageThread(); }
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

//==============================================================================
// MIDI learn

bool ZKMainViewScreen::isArmed (const juce::ValueTree& target) const
{
    // Two invalid trees compare equal: a target that names nothing is never armed.
    return target.isValid() && processor.midiLearnTarget.isValid() && processor.midiLearnTarget == target;
}

void ZKMainViewScreen::showMidiLearnMenu (int target, juce::ValueTree control)
{
    juce::PopupMenu menu;

    if (isArmed (control))
    {
        menu.addItem (1, "MIDI Learn in progress", false);
        menu.addItem (2, "Cancel MIDI Learn");
    }
    else
    {
        menu.addItem (1, "MIDI Learn", control.isValid());
    }

    juce::Array<ZKAudioProcessor::MidiMapping> mappings;
    if (control.isValid())
        processor.getMidiMappings (mappings, target, control);

    for (int i = 0; i < mappings.size(); ++i)
        menu.addItem (10 + i, "Remove MIDI Automation: CC# " + juce::String (mappings.getReference (i).ccNumber));

    lastMidiLearnMenu = menu;

    juce::Component::SafePointer<ZKMainViewScreen> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withParentComponent (this),
                        [safe, target, control, mappings] (int result)
                        {
                            if (safe != nullptr)
                                safe->handleMidiLearnMenuResult (result, target, control, mappings);
                        });
}

void ZKMainViewScreen::handleMidiLearnMenuResult (int itemId, int target, juce::ValueTree control,
                                                  const juce::Array<ZKAudioProcessor::MidiMapping>& mappings)
{
    if (itemId == 1)
    {
        if (control.isValid())
            processor.beginMidiLearn (control, target);
    }
    else if (itemId == 2)
    {
        processor.cancelMidiLearn();
    }
    else if (itemId >= 10 && itemId - 10 < mappings.size())
    {
        processor.removeMidiMapping (mappings.getReference (itemId - 10));
    }
}

void ZKMainViewScreen::addMenuAction (juce::PopupMenu& menu, const juce::String& text, int kind, int value,
                                      const juce::URL& url, const juce::MemoryBlock& bookmark, const juce::String& shortcut,
                                      bool ticked)
{
    const int id = nextMenuId++;
    menuActions.set (id, { kind, value, url, bookmark });

    juce::PopupMenu::Item item (text);
    item.itemID = id;
    item.isTicked = ticked;
    item.shortcutKeyDescription = shortcut;
    menu.addItem (std::move (item));
}

void ZKMainViewScreen::addMidiLearnEntry (juce::PopupMenu& submenu, juce::ValueTree target, int index)
{
    juce::String text;

    if (target.hasType (P::groups))
    {
        if (index == ZKAudioProcessor::midiLearnMainTuning)
            text = "Global Tuning";
        else if (index == ZKAudioProcessor::midiLearnMainVolume)
            text = "Global Volume";
        else
            return;
    }
    else if (isControlElement (target))
    {
        text = "Control #" + juce::String (index + 1);
        const auto label = target.hasProperty (P::label) ? target[P::label].toString()
                                                         : target[P::parameterName].toString();
        if (label.isNotEmpty())
            text << ": " << label;
    }
    else
    {
        return;
    }

    if (isArmed (target))
        text << " (learn in progress)";

    juce::Array<ZKAudioProcessor::MidiMapping> mappings;
    processor.getMidiMappings (mappings, target.hasType (P::groups) ? index : ZKAudioProcessor::midiLearnControl, target);

    if (mappings.isEmpty())
    {
        addMenuAction (submenu, text, beginMidiLearnAction, index);
        return;
    }

    juce::PopupMenu entry;
    addMenuAction (entry, "Begin MIDI Learn", beginMidiLearnAction, index);
    for (const auto& mapping : mappings)
    {
        midiMappings.add (mapping);
        addMenuAction (entry, "Remove MIDI Mapping: CC# " + juce::String (mapping.ccNumber), removeMidiMappingAction,
                       midiMappings.size() - 1);
    }
    submenu.addSubMenu (text, entry);
}

//==============================================================================
// Main menu

void ZKMainViewScreen::addFavorites (juce::PopupMenu& menu)
{
    std::vector<FavoriteEntry> favorites;

    for (const auto& library : processor.database.getFavoriteSampleLibraries())
        favorites.push_back ({ library.name, library.fileUrl, {}, false });

    for (const auto& preset : processor.database.getFavoritePresets())
        if (! preset.fileUrl.isEmpty())
            favorites.push_back ({ preset.name, preset.fileUrl, {}, true });

    if (favorites.empty())
    {
        menu.addItem ("There are no favorites yet. Press BROWSE,", false, false, {});
        menu.addItem ("then go to the FILE BROWSER tab. From", false, false, {});
        menu.addItem ("there you can mark some libraries as favorites.", false, false, {});
        return;
    }

    // By character code: upper-case letters before lower-case ones.
    std::stable_sort (favorites.begin(), favorites.end(),
                      [] (const FavoriteEntry& a, const FavoriteEntry& b) { return a.name.compare (b.name) < 0; });

    for (const auto& favorite : favorites)
        if (favorite.url.isLocalFile() && favorite.url.getLocalFile().exists())
            addMenuAction (menu, favorite.name, openFileAction, 0, favorite.url, favorite.bookmark);
}

void ZKMainViewScreen::showMainMenu()
{
    mainMenu.clear();
    menuActions.clear();
    midiMappings.clear();
    nextMenuId = 1;

    // The submenus' items are made first, then the top level in display order.
    juce::PopupMenu recent;
    if (auto& recentFiles = processor.getFileManager()->recentFiles)
    {
        const auto texts = ZKRecentFiles::menuTexts (recentFiles->entries);
        for (int i = 0; i < recentFiles->entries.size(); ++i)
        {
            const auto& entry = recentFiles->entries.getReference (i);
            addMenuAction (recent, texts[i], openFileAction, 0, entry.url, entry.bookmark);
        }
        if (! recentFiles->entries.isEmpty())
            recent.addSeparator();
    }
    addMenuAction (recent, "Clear Menu", commandAction, clearRecentCommand);

    juce::PopupMenu favorites;
    addFavorites (favorites);

    juce::PopupMenu learn;
    const auto groups = getGroupsTree();
    addMidiLearnEntry (learn, groups, ZKAudioProcessor::midiLearnMainVolume);
    addMidiLearnEntry (learn, groups, ZKAudioProcessor::midiLearnMainTuning);

    const auto tab = getFirstTab();
    for (int i = 0; i < tab.getNumChildren(); ++i)
    {
        const auto child = tab.getChild (i);
        if (isControlElement (child))
            addMidiLearnEntry (learn, child, i);
    }

    if (processor.isMidiLearnActive())
    {
        learn.addSeparator();
        addMenuAction (learn, "Cancel MIDI Learn", cancelMidiLearnAction);
    }

    juce::PopupMenu developer;
    addMenuAction (developer, "Save Preset...", commandAction, saveCommand);
    addMenuAction (developer, "Import EXS or SFZ File...", importAction);
    developer.addSeparator();
    addMenuAction (developer, "Preset Editor (beta)...", presetEditorAction, 0, {}, {}, "F12");
    addMenuAction (developer, "Show Preset XML...", presetXmlAction, 0, {}, {}, "F11");
    developer.addSeparator();
    addMenuAction (developer, "Show Bounding Boxes", boundingBoxesAction, 0, {}, {}, {}, performanceView.areBoundingBoxesShown());
    addMenuAction (developer, "Save Screenshot...", screenshotAction);
    addMenuAction (developer, "Save Screenshot without BG...", screenshotWithoutBackgroundAction);
    addMenuAction (developer, "Log Console...", commandAction, consoleCommand);
    addMenuAction (developer, "Random Notes Test...", commandAction, randomNotesCommand);

    addMenuAction (mainMenu, "Load...", commandAction, loadCommand);
    mainMenu.addSubMenu ("Load Recent", recent);
    mainMenu.addSubMenu ("Favorites", favorites);
    addMenuAction (mainMenu, "Reload", commandAction, reloadCommand);
    addMenuAction (mainMenu, "Browse Presets...", browsePresetsAction);
    addMenuAction (mainMenu, "Show Samples Folder...", samplesFolderAction);
    mainMenu.addSeparator();
    if (processor.onlineManager.isLoggedIn())
    {
        addMenuAction (mainMenu, "My Account...", myAccountAction);
        addMenuAction (mainMenu, "Logout...", commandAction, logoutCommand);
    }
    else
    {
        addMenuAction (mainMenu, "Login...", commandAction, loginCommand);
    }
    mainMenu.addSeparator();
    mainMenu.addSubMenu ("MIDI Learn", learn);
    addMenuAction (mainMenu, "Instrument Settings...", instrumentSettingsAction);

    juce::PopupMenu tuning;
    addMenuAction (tuning, "Revert to Default Tuning", revertTuningAction);
    addMenuAction (tuning, "Remap A4 (Midi Note 69) to frequency...", remapA4Action);
    addMenuAction (tuning, "Load .kbm Keyboard Mapping...", loadKbmAction);
    addMenuAction (tuning, "Load .scl Scale...", loadSclAction);
    addMenuAction (tuning, "Select samples based on scale tuning", selectByTuningAction, 0, {}, {}, {},
                   processor.shouldSelectSamplesBasedOnAdjustedTuning());
    mainMenu.addSubMenu ("Tuning Settings", tuning);

    addMenuAction (mainMenu, "Preferences...", commandAction, preferencesCommand);
    addMenuAction (mainMenu, "About...", aboutAction);
    mainMenu.addSeparator();
    mainMenu.addSubMenu ("Developer Tools", developer);
}

void ZKMainViewScreen::showModal (std::shared_ptr<ZKModal> modal, int width, int height)
{
    if (modalManager != nullptr && modal != nullptr)
        modalManager->showModal (std::move (modal), width, height, true);
}

void ZKMainViewScreen::chooseFile (bool save, const juce::String& title, const juce::String& patterns,
                                   std::function<void (ZKMainViewScreen&, const juce::URL&)> chosen)
{
    ZKShellPlatform::FileDialogRequest request;
    request.kind = save ? ZKShellPlatform::FileDialogRequest::saveFile : ZKShellPlatform::FileDialogRequest::openFile;
    request.title = title;
    request.patterns = patterns;
    request.parent = save ? static_cast<juce::Component*> (this) : static_cast<juce::Component*> (editor);

    juce::Component::SafePointer<ZKMainViewScreen> self (this);
    ZKShellPlatform::runFileDialog (request, [self, chosen = std::move (chosen)] (const juce::URL& url)
    {
        if (self != nullptr && ! url.isEmpty())
            chosen (*self, url);
    });
}

void ZKMainViewScreen::applyA4Frequency (const juce::String& text)
{
    const double hz = text.trim().getDoubleValue();
    if (hz < 50.0 || hz > 12000.0)
        return;

    try
    {
        tuningManager.setA69Frequency ((float) hz);
    }
    catch (const Tunings::TuningError& e)
    {
        if (modalManager != nullptr)
            modalManager->showMessage ("Keyboard Mapping error: " + juce::String (e.what()));
    }
}

void ZKMainViewScreen::loadTuningFile (bool scale)
{
    const auto then = [scale] (ZKMainViewScreen& view, const juce::URL& url) { view.tuningFileChosen (scale, url); };
    if (scale)
        chooseFile (false, "Select a Scala (.scl) file...", "*.scl", then);
    else
        chooseFile (false, "Select a Keyboard Mapping (.kbm) file...", "*.kbm", then);
}

void ZKMainViewScreen::tuningFileChosen (bool scale, const juce::URL& url)
{
    const auto extension = url.isLocalFile() ? url.getLocalFile().getFileExtension() : juce::String();
    if (! extension.equalsIgnoreCase (scale ? ".scl" : ".kbm"))
        return;

    try
    {
        if (scale)
            tuningManager.readSCLUrl (url);
        else
            tuningManager.readKBMFile (url);
    }
    catch (const Tunings::TuningError& e)
    {
        if (modalManager != nullptr)
            modalManager->showMessage ((scale ? "Scale error: " : "Keyboard Mapping error: ") + juce::String (e.what()));
    }
}

bool ZKMainViewScreen::saveScreenshot (const juce::File& file, bool withBackground)
{
    hideBackground = ! withBackground;
    const auto image = createComponentSnapshot (getLocalBounds(), true, 2.0f);
    hideBackground = false;

    juce::MemoryOutputStream encoded;
    const bool ok = withBackground ? juce::JPEGImageFormat().writeImageToStream (image, encoded)
                                   : juce::PNGImageFormat().writeImageToStream (image, encoded);

    if (! ok)
    {
        logAt (ZKLogLevel::standard, "The screenshot could not be written to " + file.getFullPathName() + ": it could not be encoded.");
        return false;
    }

    // The whole picture or, on a full disk, the file that was there before.
    if (const auto written = ZKSafeFileWriter::writeBytes (file, encoded.getData(), encoded.getDataSize()); ! written)
    {
        logAt (ZKLogLevel::standard, "The screenshot could not be written to " + file.getFullPathName() + ": " + written.error + ".");
        return false;
    }
    return true;
}

void ZKMainViewScreen::runCommand (int command)
{
    auto& files = *processor.getFileManager();

    switch (command)
    {
        case loadCommand:        if (editor != nullptr) editor->showLoadPresetDialog(); break;
        case saveCommand:        if (editor != nullptr) editor->showSavePresetDialog(); break;
        case reloadCommand:      files.reloadPreset(); break;
        case randomNotesCommand: processor.toggleRandomNotesTest(); break;
        case logoutCommand:      processor.onlineManager.logout(); break;

        case preferencesCommand:
        case consoleCommand:
            if (modalManager != nullptr)
                ZKSettingsDialogs::show (command, processor, *modalManager, getBounds());
            break;

        case loginCommand:
        {
            auto& factory = ZKShellFactories::get().makeLogin;
            if (factory != nullptr && modalManager != nullptr)
                showModal (factory (processor), 400, modalManager->getHeight() < 180 ? 150 : 180);
            else
                logAt (ZKLogLevel::standard, "The login dialog is not available in this build.");
            break;
        }

        case clearRecentCommand:
            if (auto& recent = files.recentFiles)
            {
                recent->entries.clear();
                recent->saveToSettings();
                const auto entries = recent->entries;
                recent->listeners.call ([&entries] (ZKRecentFiles::Listener& l) { l.recentFilesChanged (entries); });
            }
            break;

        default:
            break;
    }
}

void ZKMainViewScreen::handleMainMenuResult (int itemId)
{
    if (itemId <= 0 || ! menuActions.contains (itemId))
        return;

    const auto action = menuActions[itemId];
    auto& files = *processor.getFileManager();

    switch (action.kind)
    {
        case openFileAction:
            if (! action.url.isEmpty())
                files.openURL (action.url, false, false, 3);
            break;

        case commandAction:
            runCommand (action.value);
            break;

        case beginMidiLearnAction:
        {
            if (action.value >= 0)
            {
                const auto child = getFirstTab().getChild (action.value);
                if (! child.isValid() || ! isControlElement (child))
                    return;
                processor.beginMidiLearn (child, ZKAudioProcessor::midiLearnControl);
            }
            else if (action.value == ZKAudioProcessor::midiLearnMainTuning || action.value == ZKAudioProcessor::midiLearnMainVolume)
            {
                const auto groups = getGroupsTree();
                if (! groups.isValid())
                    return;
                processor.beginMidiLearn (groups, action.value);
            }
            else
            {
                return;
            }
            showMainMenu();
            break;
        }

        case cancelMidiLearnAction:
            processor.cancelMidiLearn();
            showMainMenu();
            break;

        case removeMidiMappingAction:
            if (juce::isPositiveAndBelow (action.value, midiMappings.size()))
            {
                processor.removeMidiMapping (midiMappings.getReference (action.value));
                showMainMenu();
            }
            else
            {
                logAt (ZKLogLevel::important,
                       "midiLearnRemoveMapping menu handler received an index that was out of bounds. This should never happen.");
            }
            break;

        case presetEditorAction:
            if (editor != nullptr)
                editor->showView (ZKAudioProcessorEditor::viewPresetEditor, false);
            break;

        case instrumentSettingsAction:
        case aboutAction:
            if (modalManager != nullptr)
                ZKSettingsDialogs::show (action.kind, processor, *modalManager, getBounds());
            break;

        case importAction:
        {
            chooseFile (false, "Select an EXS or SFZ file to import...", "*.exs,*.sfz", [] (ZKMainViewScreen& view, const juce::URL& url)
            {
                const auto extension = url.isLocalFile() ? url.getLocalFile().getFileExtension() : juce::String();
                if (extension.equalsIgnoreCase (".exs"))
                    view.processor.fileManager.importEXSFile (url);
                else if (extension.equalsIgnoreCase (".sfz"))
                    view.processor.fileManager.importSFZFile (url);
            });
            break;
        }

        case samplesFolderAction:
            if (const auto shown = files.showSampleLibraryFolder(); shown.failed() && editor != nullptr)
                editor->getModalManager().showMessage (shown.getErrorMessage());
            break;

        case selectByTuningAction:
            // The processor stores the setting, saves it and hands it to the engine.
            processor.setSelectSamplesBasedOnAdjustedTuning (! processor.shouldSelectSamplesBasedOnAdjustedTuning());
            showMainMenu();
            break;

        case revertTuningAction:
            tuningManager.revertToDefaultTuning();
            break;

        case remapA4Action:
        {
            juce::Component::SafePointer<ZKMainViewScreen> safe (this);
            showModal (std::make_shared<ZKSimpleTextboxModal> ("Frequency for A 69", "Frequency for A", "440.0",
                                                               [safe] (bool ok, juce::String text)
                                                               {
                                                                   if (ok && safe != nullptr)
                                                                       safe->applyA4Frequency (text);
                                                               }),
                       300, 110);
            break;
        }

        case loadKbmAction:
        case loadSclAction:
            loadTuningFile (action.kind == loadSclAction);
            break;

        case browsePresetsAction:
            if (editor != nullptr)
                editor->showView (ZKAudioProcessorEditor::viewLibraryBrowser, false);
            break;

        case boundingBoxesAction:
            performanceView.setShowBoundingBoxes (! performanceView.areBoundingBoxesShown());
            showMainMenu();
            break;

        case myAccountAction:
        {
            auto& factory = ZKShellFactories::get().makeMyAccount;
            if (factory != nullptr)
                showModal (factory (processor), 400, 210);
            else
                logAt (ZKLogLevel::standard, "The account dialog is not available in this build.");
            break;
        }

        case screenshotAction:
        case screenshotWithoutBackgroundAction:
        {
            const bool withBackground = action.kind == screenshotAction;
            const auto then = [withBackground] (ZKMainViewScreen& view, const juce::URL& url)
            {
                if (url.isLocalFile())
                    view.saveScreenshot (url.getLocalFile(), withBackground);
            };
            if (withBackground)
                chooseFile (true, "Save Screenshot...", "*.jpg", then);
            else
                chooseFile (true, "Save Screenshot (without Background Image)...", "*.png", then);
            break;
        }

        case presetXmlAction:
            if (editor != nullptr)
                editor->showPresetXML();
            break;

        default:
            break;
    }
}
