/*
 * Drives the settings dialogs against a real processor and editor, checking their layout, what
 * they write and what they change in the engine. Each test asks for a dialog by its kind number,
 * which puts it on the editor's modal stack, then finds it again by type and works its controls.
 * Results are read from three places: the controls themselves, the settings file read afresh from
 * disk, and the processor. Messages must be flushed between acting and checking wherever a control
 * reports its change later. Two checks at the end also call the console's log reading and masking
 * directly.
 */
#include "ShellTestSupport.h"

#include "foundation/Folders.h"
#include "foundation/ZKLogger.h"
#include "foundation/ZKVersion.h"
#include "support/FakeDesktopOpener.h"
#include "ui/shell/ZKAboutAndConsoleModals.h"
#include "ui/shell/ZKInstrumentSettingsModal.h"
#include "ui/shell/ZKModalDialogs.h"
#include "ui/shell/ZKPreferencesModal.h"
#include "ui/shell/ZKSettingsDialogs.h"

#include <gtest/gtest.h>

using namespace shelltest;

namespace
{
class SettingsDialogs : public ShellFixture
{
protected:
    // The setters run before open(), so the editor is built on the defaults and no dialog can pick
    // up a value left by an earlier test.
    SettingsDialogs()
    {
        // The settings file outlives a test inside one run of the program: start from the defaults.
        processor->setOnscreenKeyboardShouldRespondToComputerKeyboard (true);
        processor->setDetailedLoggingEnabled (false);
        processor->setMidiOutputEnabled (false);
        processor->setMpeEnabled (false);
        open();
        // Notes each folder instead of showing it on the desktop. The lambda holds this, so it
        // must not outlive the fixture.
        ZKShellPlatform::setFolderOpener ([this] (const juce::File& f)
        {
            foldersShown.add (f.getFullPathName());
            return true;
        });
    }

    // The opener goes first because it points into this object. Closing and flushing here lets
    // messages still waiting from the editor run while the processor, a member of the base, is
    // alive.
    ~SettingsDialogs() override
    {
        ZKShellPlatform::setFolderOpener ({});
        close();
        flushMessages();
    }

    ZKModalManager& modals() { return editor->getModalManager(); }

    // T has to match the kind: -9 gives the preferences, 9 the instrument settings, 17 the about
    // box and -15 the console. The reference is good only while the dialog stays on the stack.
    template <typename T>
    T& showKind (int kind)
    {
        ZKSettingsDialogs::show (kind, *processor, modals(), editor->getLocalBounds());
        auto* dialog = top<T>();
        EXPECT_NE (dialog, nullptr);
        return *dialog;
    }

    // The user settings as they stand in the file on disk.
    juce::String storedValue (const juce::String& key)
    {
        // Changes may still be only in memory, so they are written out before the file is read.
        processor->settings.saveIfNeeded();
        juce::PropertiesFile::Options options;
        // A second, separate properties object has to load the file itself, so the answer can't
        // come from the processor's memory. The odd fallback text tells a missing key from one
        // stored empty.
        juce::PropertiesFile fromDisk (processor->settings.getSettingsFile(), options);
        return fromDisk.getValue (key, "<absent>");
    }

    // Renders one block with a note-on going in; returns the MIDI that came out.
    juce::MidiBuffer renderWithNote (juce::AudioBuffer<float>& audio)
    {
        // processBlock works in place: the buffer carries the note-on in and holds the output
        // afterwards. An empty result therefore means that the note was taken out, not that none
        // was sent.
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        audio.setSize (2, 512);
        audio.clear();
        processor->processBlock (audio, midi);
        return midi;
    }

    juce::StringArray foldersShown;
};

// Gives null when another tab is showing. The pointer dies with the screen on a tab switch, so
// fetch it again after one.
ZKGeneralPreferencesScreen* generalScreen (ZKPreferencesModal& dialog)
{
    return dynamic_cast<ZKGeneralPreferencesScreen*> (dialog.panel.currentScreen.get());
}

ZKEnginePreferencesScreen* engineScreen (ZKPreferencesModal& dialog)
{
    return dynamic_cast<ZKEnginePreferencesScreen*> (dialog.panel.currentScreen.get());
}

// Looks for one light pixel, as a pale icon on the dark panel would give, and stops at the first.
// Only brightness counts, not alpha; an empty pixel reads as black and so never matches.
bool hasVisibleOpaquePixels (const juce::Image& image, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.8f)
                return true;
    return false;
}
} // namespace

TEST_F (SettingsDialogs, EachKindShowsItsDialogAtItsSizeOverTheOthers)
{
    editor->setSize (900, 500);
    modals().setBounds (editor->getLocalBounds());
    // A plain modal lies at the bottom, so the dialogs under test take entries 1 to 4 and show
    // that opening one leaves those beneath in place.
    modals().showModal (std::make_shared<ZKModal>(), 100, 100, false);

    ZKSettingsDialogs::show (-9, *processor, modals(), editor->getLocalBounds());
    ZKSettingsDialogs::show (9, *processor, modals(), editor->getLocalBounds());
    ZKSettingsDialogs::show (17, *processor, modals(), editor->getLocalBounds());
    // The console follows the area it is given, less 10 pixels on each side: 812 x 375 becomes 792
    // x 355. The other three keep a fixed size whatever the area.
    ZKSettingsDialogs::show (-15, *processor, modals(), { 0, 0, 812, 375 });
    // An unknown kind must add nothing, which is why the count below is 5: the plain modal and
    // four dialogs.
    ZKSettingsDialogs::show (4711, *processor, modals(), editor->getLocalBounds());

    ASSERT_EQ (modals().getNumEntries(), 5);
    struct Expected { int w, h; } const sizes[] = { { 100, 100 }, { 650, 260 }, { 570, 228 }, { 300, 190 }, { 792, 355 } };
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (modals().getEntry (i)->getWidth(), sizes[i].w);
        EXPECT_EQ (modals().getEntry (i)->getHeight(), sizes[i].h);
    }
    EXPECT_NE (dynamic_cast<ZKPreferencesModal*> (modals().getEntry (1)), nullptr);
    EXPECT_NE (dynamic_cast<ZKInstrumentSettingsModal*> (modals().getEntry (2)), nullptr);
    EXPECT_NE (dynamic_cast<ZKAboutBoxModal*> (modals().getEntry (3)), nullptr);
    EXPECT_NE (dynamic_cast<ZKConsoleLogModal*> (modals().getEntry (4)), nullptr);
}

TEST_F (SettingsDialogs, PreferencesLayoutTabsAndCloseButton)
{
    auto& dialog = showKind<ZKPreferencesModal> (-9);
    auto& panel = dialog.panel;
    ASSERT_EQ (panel.tabButtons.size(), 2);
    EXPECT_EQ (panel.tabButtons[0]->getName(), "General");
    EXPECT_EQ (panel.tabButtons[0]->getBounds(), juce::Rectangle<int> (0, 0, 70, 70));
    EXPECT_EQ (panel.tabButtons[1]->getBounds(), juce::Rectangle<int> (0, 70, 70, 70));
    EXPECT_TRUE (panel.tabButtons[0]->getToggleState());
    // The button sits 10 pixels from the right edge: 650 - 18 - 10 = 622.
    EXPECT_EQ (dialog.closeButton.getBounds(), juce::Rectangle<int> (622, 10, 18, 18));

    auto* general = generalScreen (dialog);
    ASSERT_NE (general, nullptr);
    // The screen fills what the tab column leaves: it starts at 75 and 75 + 575 reaches the
    // dialog's width of 650. The rows inside it follow at steps of 35, from 45 to 150.
    EXPECT_EQ (general->getBounds(), juce::Rectangle<int> (75, 0, 575, 260));
    EXPECT_EQ (general->titleLabel.getBounds(), juce::Rectangle<int> (0, 5, 575, 25));
    EXPECT_EQ (general->libraryLocationLabel.getBounds(), juce::Rectangle<int> (0, 45, 150, 30));
    EXPECT_EQ (general->libraryLocationLabel.getText(), "Sample Library Location ");
    EXPECT_EQ (general->useDefaultButton.getBounds(), juce::Rectangle<int> (485, 45, 80, 30));
    EXPECT_EQ (general->keyboardToggle.getBounds().getY(), 80);
    EXPECT_EQ (general->openLogFolderButton.getBounds(), juce::Rectangle<int> (240, 115, 120, 30));
    EXPECT_EQ (general->midiOutputToggle.getBounds().getY(), 150);
    // The button appears only once the text differs from the stored location.
    EXPECT_FALSE (general->setButton.isVisible());

    // The pictures are there and the panel stands on its dark colour.
    const auto image = snapshot (dialog, "preferences_general");
    const auto corner = image.getPixelAt (40, 200);
    // The panel is slightly see-through, so its alpha is checked exactly, while the red value gets
    // a tolerance of 2 for rounding when colour and alpha are combined.
    EXPECT_EQ (corner.getAlpha(), 0xf7);
    EXPECT_NEAR (corner.getRed(), 0x55, 2);
    EXPECT_TRUE (hasVisibleOpaquePixels (image, dialog.closeButton.getBounds()));
    EXPECT_TRUE (hasVisibleOpaquePixels (image, { 10, 5, 50, 40 }));
    // x = 72 falls in the strip between the tabs, which end at 70, and the screen, which starts at
    // 75, so this pixel belongs to the panel itself.
    EXPECT_EQ (image.getPixelAt (72, 200).getRed(), 0x80);

    // Switching tabs replaces the screen; the first screen is gone.
    juce::Component::SafePointer<juce::Component> old (general);
    // The click deletes the screen that general points to, so general must not be used after it.
    // The SafePointer turns null by itself and proves the deletion.
    click (*panel.tabButtons[1]);
    EXPECT_EQ (old.getComponent(), nullptr);
    ASSERT_NE (engineScreen (dialog), nullptr);
    EXPECT_EQ (panel.currentTabName, "Engine");
    snapshot (dialog, "preferences_engine");

    click (dialog.closeButton);
    EXPECT_EQ (modals().getNumEntries(), 0);
}

TEST_F (SettingsDialogs, GeneralTogglesWriteTheFileAndTakeEffect)
{
    auto& dialog = showKind<ZKPreferencesModal> (-9);
    auto* screen = generalScreen (dialog);
    ASSERT_NE (screen, nullptr);
    EXPECT_TRUE (screen->keyboardToggle.getToggleState());
    EXPECT_FALSE (screen->loggingToggle.getToggleState());
    EXPECT_FALSE (screen->midiOutputToggle.getToggleState());

    juce::AudioBuffer<float> audio;
    // With MIDI output off the note-on must not pass through. The same block is rendered again
    // after each click to show that the toggle acts at once, without reopening anything.
    EXPECT_TRUE (renderWithNote (audio).isEmpty());

    click (screen->midiOutputToggle);
    EXPECT_EQ (storedValue ("midiOutputEnabled"), "1");
    EXPECT_FALSE (renderWithNote (audio).isEmpty());
    click (screen->midiOutputToggle);
    EXPECT_EQ (storedValue ("midiOutputEnabled"), "0");
    EXPECT_TRUE (renderWithNote (audio).isEmpty());

    click (screen->keyboardToggle);
    EXPECT_EQ (storedValue ("onscreenKeyboardShouldRespondToComputerKeyboard"), "0");

    auto* logger = ZKLogger::getInstance();
    ASSERT_NE (logger, nullptr);
    // The log is shared by the whole run, so a fresh id in the text keeps lines of other tests
    // from matching.
    const auto marker = "detail line " + juce::Uuid().toString();
    // Logged while detailed logging is off, so this line has to be dropped for good: switching the
    // toggle on later must not bring it back.
    logger->logDetail (marker + " before");
    click (screen->loggingToggle);
    EXPECT_EQ (storedValue ("detailedLoggingEnabled"), "1");
    logger->logDetail (marker + " after");
    const auto text = logger->getLogText();
    EXPECT_FALSE (text.contains (marker + " before"));
    EXPECT_TRUE (text.contains (marker + " after"));
    // The second click also puts the shared logger back to its standard threshold for the tests
    // that follow.
    click (screen->loggingToggle);
    EXPECT_EQ (logger->getThreshold(), ZKLogLevel::standard);

    click (screen->openLogFolderButton);
    ASSERT_EQ (foldersShown.size(), 1);
    EXPECT_EQ (foldersShown[0], logger->getLogFile().getParentDirectory().getFullPathName());
}

// Without the desktop's opener, "Open log folder" tells the user why the folder is not shown and
// where it is, in a message over the preferences.
TEST_F (SettingsDialogs, OpenLogFolderWithoutAnOpenerSaysWhereTheFolderIs)
{
    // Takes away the recorder set by the fixture, so the click goes down the path that really asks
    // the desktop.
    ZKShellPlatform::setFolderOpener ({});
    auto& dialog = showKind<ZKPreferencesModal> (-9);
    auto* screen = generalScreen (dialog);
    ASSERT_NE (screen, nullptr);
    auto* logger = ZKLogger::getInstance();
    ASSERT_NE (logger, nullptr);
    {
        // Scoped to the click alone; the message it causes is read after the object is gone.
        const zktest::NoDesktopOpener noOpener;
        click (screen->openLogFolderButton);
    }
    auto* message = top<ZKSimpleMessageModal>();
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->messageLabel.getText(), "The log folder can't be shown: \"xdg-open\" is not installed. The folder is:\n"
                                                    + logger->getLogFile().getParentDirectory().getFullPathName());
    // The message lies on top of the preferences and must not have replaced them.
    EXPECT_TRUE (modals().isOnStack (&dialog));
    snapshot (*editor, "preferences_log_folder_without_opener");
}

TEST_F (SettingsDialogs, TypedLibraryPaths)
{
    // The starting location, to which each case returns and which a rejected entry must bring
    // back.
    const auto stored = settings().getValue ("sampleLibraryDirectory");
    const auto other = folder.getChildFile ("Other");
    other.createDirectory();
    const auto home = getUserProfileFolder();
    // The folder is made below the user's profile so that the path with the token, once expanded,
    // names something that exists.
    const auto inHome = home.getChildFile ("Libraries In Home");
    inHome.createDirectory();
    const auto aFile = folder.getChildFile ("a file.txt");
    aFile.replaceWithText ("x");
    const juce::String tokenPath = "%USERPROFILE%/Libraries In Home";

    // Accepted means an existing folder, written plainly or with the token. A file, a missing
    // folder, an empty text and one of blanks are all refused.
    struct Case
    {
        juce::String typed;
        bool accepted;
    } const cases[] = {
        { other.getFullPathName(), true },
        { tokenPath, true },
        { aFile.getFullPathName(), false },
        { folder.getChildFile ("missing").getFullPathName(), false },
        { "", false },
        { "   ", false },
    };

    auto& dialog = showKind<ZKPreferencesModal> (-9);
    auto* screen = generalScreen (dialog);
    ASSERT_NE (screen, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        // An accepted case changes the stored location, so each round puts it back first.
        // Otherwise the button's state and the text expected after a refusal would depend on the
        // previous case.
        processor->fileManager.setSampleLibraryDirectory (stored, juce::URL());
        screen->refreshLibraryLocation();
        screen->libraryLocationEditor.setText (stored, juce::sendNotification);
        flushMessages();
        EXPECT_FALSE (screen->setButton.isVisible());

        screen->libraryLocationEditor.setText (c.typed, juce::sendNotification);
        // The flush delivers the editor's change notice; the button is shown or hidden only in
        // answer to it.
        flushMessages();
        EXPECT_TRUE (screen->setButton.isVisible());
        EXPECT_EQ (screen->setButton.getBounds().getWidth(), 40);

        click (screen->setButton);
        EXPECT_FALSE (screen->setButton.isVisible());
        if (c.accepted)
        {
            EXPECT_EQ (storedValue ("sampleLibraryDirectory"), c.typed);
            EXPECT_EQ (screen->libraryLocationEditor.getText(), c.typed);
            // One entry is the preferences alone: an accepted path raises no message. A refused
            // one makes it two.
            EXPECT_EQ (modals().getNumEntries(), 1);
        }
        else
        {
            EXPECT_EQ (storedValue ("sampleLibraryDirectory"), stored);
            EXPECT_EQ (screen->libraryLocationEditor.getText(), stored);
            ASSERT_EQ (modals().getNumEntries(), 2);
            auto* message = modals().getEntry (1);
            bool found = false;
            for (auto* child : message->getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (child))
                    found = found || label->getText() == "The directory you entered does not exist. Reverting to previous value.";
            EXPECT_TRUE (found);
            // Removes the message so that the next case counts from one entry again.
            modals().hideModal (message);
            flushMessages();
        }
    }

    // The token stays in the text shown and stored; the folder in use is the expanded one.
    screen->libraryLocationEditor.setText (tokenPath, juce::sendNotification);
    flushMessages();
    // The return key must do the same as a click on the Set button.
    screen->libraryLocationEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    flushMessages();
    EXPECT_EQ (storedValue ("sampleLibraryDirectory"), tokenPath);
    EXPECT_EQ (juce::File (processor->fileManager.sampleLibraryFolder), inHome);
    // Closing and opening again builds a new dialog, so the text it shows comes from the settings
    // and not from the old editor. The old screen must not be used from here on.
    click (dialog.closeButton);
    auto& reopened = showKind<ZKPreferencesModal> (-9);
    EXPECT_EQ (generalScreen (reopened)->libraryLocationEditor.getText(), tokenPath);
}

TEST_F (SettingsDialogs, BrowseAndUseDefault)
{
    auto& dialog = showKind<ZKPreferencesModal> (-9);
    auto* screen = generalScreen (dialog);
    ASSERT_NE (screen, nullptr);
    const auto before = storedValue ("sampleLibraryDirectory");

    // Cancelled, then an address that is no local folder: nothing changes.
    for (const auto& answer : { juce::URL(), juce::URL ("https://example.invalid/library") })
    {
        // The answer is laid down before the click, because the folder dialog is answered from it
        // rather than by a user.
        desktop.answer = answer;
        click (screen->browseButton);
        EXPECT_EQ (storedValue ("sampleLibraryDirectory"), before);
        // Clears the stack whether or not the answer raised a message, then opens a new dialog.
        // The screen goes with its dialog and has to be fetched again.
        modals().hideAllModals();
        flushMessages();
        ZKSettingsDialogs::show (-9, *processor, modals(), editor->getLocalBounds());
        screen = generalScreen (*top<ZKPreferencesModal>());
    }
    // Both clicks really reached the folder dialog, so the unchanged setting comes from the
    // answers and not from a dead button.
    ASSERT_EQ (desktop.requests.size(), 2);
    EXPECT_EQ (desktop.requests[0].title, "Select your sample library location...");
    EXPECT_EQ (desktop.requests[0].kind, ZKShellPlatform::FileDialogRequest::chooseFolder);

    const auto chosen = folder.getChildFile ("Chosen");
    chosen.createDirectory();
    desktop.answer = juce::URL (chosen);
    click (screen->browseButton);
    EXPECT_EQ (storedValue ("sampleLibraryDirectory"), chosen.getFullPathName());
    EXPECT_EQ (screen->libraryLocationEditor.getText(), chosen.getFullPathName());
    // A browsed folder is stored at once and leaves nothing to confirm.
    EXPECT_FALSE (screen->setButton.isVisible());

    click (screen->useDefaultButton);
    const auto fallback = getAppDataFolder().getChildFile ("Sample Libraries");
    // The default is stored both as a path and as a URL, and the two have to name the same folder.
    EXPECT_EQ (storedValue ("sampleLibraryDirectory"), fallback.getFullPathName());
    EXPECT_EQ (storedValue ("sampleLibraryUrl"), juce::URL (fallback).toString (false));
    EXPECT_EQ (screen->libraryLocationEditor.getText(), fallback.getFullPathName());
}

TEST_F (SettingsDialogs, EngineAppliesOnlyRealChangesWhenLeft)
{
    // A known value on disk, saved before the file's text is taken, so that any later difference
    // comes from the dialog.
    settings().setValue ("maxVoices", 100);
    processor->settings.saveIfNeeded();
    const auto file = processor->settings.getSettingsFile();
    const auto before = file.loadFileAsString();

    // Opened, hovered and closed untouched: nothing written.
    {
        auto& dialog = showKind<ZKPreferencesModal> (-9);
        click (*dialog.panel.tabButtons[1]);
        auto* screen = engineScreen (dialog);
        ASSERT_NE (screen, nullptr);
        // Hovering changes the button's state and tells its listeners, though the toggle's value
        // stays the same. The screen must not take that for an edit.
        screen->effectsToggle.setState (juce::Button::buttonOver);
        screen->effectsToggle.setState (juce::Button::buttonNormal);
        EXPECT_FALSE (screen->changed);
        click (dialog.closeButton);
        flushMessages();
        processor->settings.saveIfNeeded();
        EXPECT_EQ (file.loadFileAsString(), before);
    }

    // A moved voice slider is applied when the dialog closes, not before.
    auto& dialog = showKind<ZKPreferencesModal> (-9);
    click (*dialog.panel.tabButtons[1]);
    auto* screen = engineScreen (dialog);
    ASSERT_NE (screen, nullptr);
    screen->maxVoicesSlider.setValue (37, juce::sendNotificationSync);
    EXPECT_TRUE (screen->changed);
    // storedValue saves before it reads, so the old 100 shows that the new value has not even
    // reached the settings in memory.
    EXPECT_EQ (storedValue ("maxVoices"), "100");
    click (dialog.closeButton);
    flushMessages();
    EXPECT_EQ (storedValue ("maxVoices"), "37");
    // The setting has to arrive in the sampler as well, both as its voice limit and as its number
    // of wave players.
    EXPECT_EQ (processor->sampler.getMaxVoices(), 37);
    EXPECT_EQ (processor->sampler.getNumWavePlayers(), 37);
}

TEST_F (SettingsDialogs, EngineGreysControlsByMode)
{
    auto& dialog = showKind<ZKPreferencesModal> (-9);
    click (*dialog.panel.tabButtons[1]);
    auto* screen = engineScreen (dialog);
    ASSERT_NE (screen, nullptr);
    EXPECT_EQ (screen->maxVoicesSlider.getMinimum(), 1.0);
    EXPECT_EQ (screen->maxVoicesSlider.getMaximum(), 500.0);
    EXPECT_EQ (screen->preloadSlider.getInterval(), 1024.0);
    EXPECT_EQ (screen->readSlider.getMaximum(), 262144.0);
    EXPECT_EQ (screen->effectsToggle.getBounds().getY(), 185);

    // Auto mode greys everything, whichever of the two modes is ticked. With auto off both modes
    // can be chosen, but the buffer sliders matter only for disk: RAM gives true, false and disk
    // gives true, true.
    struct Case
    {
        bool autoMode;
        bool disk;
        bool modesEnabled, buffersEnabled;
    } const cases[] = {
        { true, false, false, false },
        { true, true, false, false },
        { false, false, true, false },
        { false, true, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.autoMode) + " " + juce::String ((int) c.disk));
        // Set silently, so no handler runs and the screen doesn't count as changed. That is why
        // updateControlStates is called by hand below.
        screen->autoToggle.setToggleState (c.autoMode, juce::dontSendNotification);
        if (c.disk)
            screen->diskToggle.setToggleState (true, juce::dontSendNotification);
        else
            screen->ramToggle.setToggleState (true, juce::dontSendNotification);
        screen->updateControlStates();
        EXPECT_EQ (screen->ramToggle.isEnabled(), c.modesEnabled);
        EXPECT_EQ (screen->diskToggle.isEnabled(), c.modesEnabled);
        EXPECT_EQ (screen->preloadSlider.isEnabled(), c.buffersEnabled);
        EXPECT_EQ (screen->readSlider.isEnabled(), c.buffersEnabled);
    }

    // A click on "RAM" greys the buffers at once.
    click (screen->ramToggle);
    EXPECT_TRUE (screen->changed);
    EXPECT_FALSE (screen->preloadSlider.isEnabled());
}

TEST_F (SettingsDialogs, InstrumentSettingsOpenWithoutDisturbingANote)
{
    const auto preset = writePreset (folder.getChildFile ("p/p.zkpreset"), { "tone.wav" });
    writeTone (folder.getChildFile ("p/tone.wav"));
    // MPE is switched on and applied before the note, so the note can go in on channel 2, a member
    // channel next to the master channel 1.
    settings().setValue ("mpeEnabled", true);
    settings().setValue ("numMPEChannels", 7);
    processor->applyMPESettings();
    ASSERT_TRUE (openAndWait (*processor, preset));

    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), 0);
    processor->processBlock (audio, midi);

    // Opening fills the sliders from the settings. If that counted as a user's change, the MPE
    // setup would be applied again and the sounding note cut off.
    auto& dialog = showKind<ZKInstrumentSettingsModal> (9);
    flushMessages();
    EXPECT_EQ (dialog.mpeChannelsSlider.getValue(), 7.0);

    // No MIDI goes into the second block, so what sounds in it comes from the voice started before
    // the dialog opened.
    midi.clear();
    audio.clear();
    processor->processBlock (audio, midi);
    EXPECT_GT (audio.getMagnitude (0, 0, 512), 0.01f);

    // The key is still held: no voice was released behind the player's back.
    int held = 0;
    // Sound alone is not enough, as a released voice still rings through its tail. The key state
    // tells a held note from one fading out.
    for (int i = 0; i < processor->sampler.getNumVoices(); ++i)
        if (auto* voice = processor->sampler.getVoice (i))
            if (voice->isActive() && voice->getCurrentlyPlayingNote().keyState == juce::MPENote::keyDown)
                ++held;
    EXPECT_EQ (held, 1);
}

TEST_F (SettingsDialogs, InstrumentSettingsRowsAndValues)
{
    auto& dialog = showKind<ZKInstrumentSettingsModal> (9);
    EXPECT_EQ (dialog.closeButton.getBounds(), juce::Rectangle<int> (542, 10, 18, 18));

    // The MPE channel row pushes the range row down by 35, from 115 to 150, and one more row
    // follows it. The last row ends at 185 + 30 = 215 with MPE and at 115 + 30 = 145 without; 5
    // pixels of spacing give 220 and 150.
    struct Case
    {
        bool mpe;
        const char* rangeText;
        int rangeRowY, lastRowBottom;
    } const cases[] = { { true, "Global Pitch Bend Range:", 150, 220 }, { false, "Pitch Bend Range:", 115, 150 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mpe);
        // Clicks only when the state differs. The fixture starts with MPE off, so the first case
        // turns it on and the second turns it off again.
        if (dialog.mpeToggle.getToggleState() != c.mpe)
            click (dialog.mpeToggle);
        EXPECT_EQ (storedValue ("mpeEnabled"), c.mpe ? "1" : "0");
        EXPECT_EQ (dialog.pitchBendLabel.getText(), c.rangeText);
        EXPECT_EQ (dialog.pitchBendLabel.getBounds(), juce::Rectangle<int> (0, c.rangeRowY, 210, 30));
        EXPECT_EQ (dialog.mpeChannelsSlider.isVisible(), c.mpe);
        EXPECT_EQ (dialog.notePitchBendLabel.isVisible(), c.mpe);
        const auto last = c.mpe ? dialog.notePitchBendSlider.getBounds() : dialog.pitchBendSlider.getBounds();
        EXPECT_EQ (last.getBottom() + 5, c.lastRowBottom);
        snapshot (dialog, c.mpe ? "instrument_settings_mpe" : "instrument_settings");
    }

    // The loop ended with MPE off, which hides the channel slider, so it is turned on again.
    click (dialog.mpeToggle);
    // The slider counts member channels, which begin at 2, so a count of n ends at channel n + 1:
    // 1 gives 2 - 2 and 15 gives 2 - 16.
    for (const auto& [value, text] : { std::pair<int, const char*> { 1, "Channels: 2 - 2" }, { 15, "Channels: 2 - 16" } })
    {
        dialog.mpeChannelsSlider.setValue (value, juce::sendNotificationSync);
        EXPECT_EQ (dialog.mpeChannelsSlider.getTextFromValue (dialog.mpeChannelsSlider.getValue()), text);
        EXPECT_EQ (storedValue ("numMPEChannels"), juce::String (value));
    }

    // Typed tuning values stay as typed; a double-click returns to 0.
    auto* box = dynamic_cast<juce::Label*> (dialog.tuningSlider.getChildComponent (0));
    ASSERT_NE (box, nullptr);
    // 7.25 is no whole number on purpose: the slider snaps to whole numbers when dragged, and
    // typing must get round that. The value has to reach both the engine and the preset tree.
    box->setText ("7.25", juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (dialog.tuningSlider.getValue(), 7.25);
    EXPECT_FLOAT_EQ (processor->instrument.globalTuning, 7.25f);
    EXPECT_EQ (processor->getPresetTree().getChildWithName ("groups").getProperty ("globalTuning").toString().getFloatValue(), 7.25f);
    EXPECT_TRUE (dialog.tuningSlider.isDoubleClickReturnEnabled());
    EXPECT_EQ (dialog.tuningSlider.getDoubleClickReturnValue(), 0.0);
    EXPECT_EQ (dialog.tuningSlider.snapMode, (int) ZKSlider::wholeNumbers);

    // A drag lands on whole semitones.
    {
        auto& slider = dialog.tuningSlider;
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto track = slider.getLocalBounds().withTrimmedLeft (90);
        // Builds mouse events by hand: each has its press at the centre of the track and its
        // current position at x, so a drag's distance is x less the centre.
        const auto event = [&] (float x)
        {
            const juce::Point<float> at (x, (float) track.getCentreY());
            const auto now = juce::Time::getCurrentTime();
            return juce::MouseEvent (source, at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, now,
                                     juce::Point<float> ((float) track.getCentreX(), (float) track.getCentreY()), now, 1, false);
        };
        slider.mouseDown (event ((float) track.getCentreX()));
        // An uneven 37.3 pixels makes it unlikely that the drag meets a whole number without
        // snapping.
        slider.mouseDrag (event ((float) track.getCentreX() + 37.3f));
        slider.mouseUp (event ((float) track.getCentreX() + 37.3f));
        EXPECT_NE (slider.getValue(), 7.25);
        EXPECT_DOUBLE_EQ (slider.getValue(), std::trunc (slider.getValue()));
        EXPECT_FLOAT_EQ (processor->instrument.globalTuning, (float) slider.getValue());
    }

    dialog.pitchBendSlider.setValue (12, juce::sendNotificationSync);
    EXPECT_EQ (storedValue ("masterPitchBendRange"), "12");
}

TEST_F (SettingsDialogs, AboutBox)
{
    auto& dialog = showKind<ZKAboutBoxModal> (17);
    EXPECT_EQ (dialog.nameLabel.getText(), "Corvalinthrop");
    EXPECT_EQ (dialog.nameLabel.getFont().getHeight(), 40.0f);
    EXPECT_EQ (dialog.versionLabel.getText(), "Version " + ZKVersion::text());
    EXPECT_EQ (dialog.nameLabel.getBounds(), juce::Rectangle<int> (10, 10, 280, 40));
    EXPECT_EQ (dialog.versionLabel.getBounds(), juce::Rectangle<int> (10, 50, 280, 30));
    const auto image = snapshot (dialog, "about");
    // The point lies below both labels, which end at 80, so it shows the bare, slightly
    // see-through background.
    EXPECT_EQ (image.getPixelAt (150, 150).getAlpha(), 0xf2);
}

TEST_F (SettingsDialogs, ConsoleMasksSecretsAndScrolls)
{
    auto* logger = ZKLogger::getInstance();
    ASSERT_NE (logger, nullptr);
    // Four forms in which a login can stand in a log line: a header, a cookie, a JSON field and a
    // plain assignment. Each needs its own recognition, and the text around the value has to stay
    // readable.
    logger->logImportant ("request with Authorization: Bearer abc.def.ghi done");
    logger->logImportant ("cookie JWT=eyJhbGciOi.payload.sig; path=/");
    logger->logImportant ("{\"access_token\":\"tok-123\",\"user\":\"me\"}");
    logger->logImportant ("login password=hunter2 sent");
    // Enough lines to overfill the text area, so that there is something to scroll. The last one
    // also shows that the end of the log is included.
    for (int i = 0; i < 200; ++i)
        logger->logImportant ("filler line " + juce::String (i));

    // Set before showing, since the console takes its size from the editor's bounds at that
    // moment.
    editor->setSize (812, 375);
    auto& dialog = showKind<ZKConsoleLogModal> (-15);
    const auto text = dialog.logText.getText();
    for (const char* secret : { "abc.def.ghi", "eyJhbGciOi", "tok-123", "hunter2" })
        EXPECT_FALSE (text.contains (secret)) << secret;
    EXPECT_TRUE (text.contains ("Bearer ********"));
    EXPECT_TRUE (text.contains ("\"user\":\"me\""));
    EXPECT_TRUE (text.contains ("filler line 199"));

    EXPECT_TRUE (dialog.logText.isReadOnly());
    EXPECT_TRUE (dialog.logText.isMultiLine());
    EXPECT_EQ (dialog.backButton.getBounds(), juce::Rectangle<int> (10, 10, 46, 36));
    EXPECT_EQ (dialog.titleLabel.getText(), "CONSOLE");
    EXPECT_GT (dialog.logText.getTextHeight(), dialog.logText.getHeight());
    // Goes to the top first. Without this the view might already stand at the end, and moving the
    // caret would prove nothing.
    dialog.logText.scrollEditorToPositionCaret (0, 0);
    dialog.logText.moveCaretToEnd();
    // The text editor does not hand out its viewport, so it is looked for among the children.
    juce::Viewport* viewport = nullptr;
    for (auto* child : dialog.logText.getChildren())
        if (auto* v = dynamic_cast<juce::Viewport*> (child))
            viewport = v;
    ASSERT_NE (viewport, nullptr);
    EXPECT_GT (viewport->getViewPositionY(), 0);

    const auto image = snapshot (dialog, "console");
    EXPECT_EQ (image.getPixelAt (400, 5).getAlpha(), 0xf2);

    click (dialog.backButton);
    EXPECT_EQ (modals().getNumEntries(), 0);
}

// The file holds 30000 lines of 100 bytes, about 3 MB, against a limit of 1048576 bytes. Less the
// 10 bytes of the last line, the limit covers 10485 whole lines and 66 bytes of another. Starting
// with 99 x's therefore proves that the cut line was dropped.
TEST (ConsoleLog, ReadsOnlyTheEndOfAHugeFile)
{
    const auto file = zktest::makeTempFolder ("console").getChildFile ("big.log");
    juce::String line = juce::String::repeatedString ("x", 99) + "\n";
    {
        juce::FileOutputStream out (file);
        for (int i = 0; i < 30000; ++i)
            out << line;
        out << "last line\n";
    }
    const auto text = ZKConsoleLogModal::readLogTail (file, 1024 * 1024);
    EXPECT_LE (text.getNumBytesAsUTF8(), (size_t) 1024 * 1024);
    EXPECT_TRUE (text.startsWith (juce::String::repeatedString ("x", 99)));
    EXPECT_TRUE (text.endsWith ("last line\n"));
    // A folder and a missing file both give an empty text instead of an error.
    EXPECT_EQ (ZKConsoleLogModal::readLogTail (file.getParentDirectory(), 100), juce::String());
    EXPECT_EQ (ZKConsoleLogModal::readLogTail (file.getSiblingFile ("none"), 100), juce::String());
    // A quoted value is masked up to its closing quote, blanks included. The eight stars stand for
    // any length, here for three characters, so the length isn't given away.
    EXPECT_EQ (ZKConsoleLogModal::maskSecrets ("password: \"x y\""), "password: \"********\"");
}
