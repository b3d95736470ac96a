/*
 * Drives the editor's main screen through menu choices, key presses, resizing and changes to the
 * preset tree, and checks the layout, pictures, dialogs and processor state that follow. Two plain
 * tests call static calculations of the screen; the others use the MainView fixture, most of them
 * starting with loadAndShow(), which writes a preset, opens the editor and loads the file. Menus
 * are compared as text made by describe(), and a choice is made by looking up an item's id in the
 * current menu and passing it to handleMainMenuResult(). Ids depend on what the menu holds at that
 * moment, so they are looked up anew for each choice. Much of the work is posted as messages, so
 * results are often read only after flushMessages() or a bounded wait.
 */
#include "ShellTestSupport.h"

#include "engine/ZKInstrument.h"
#include "support/FakeDesktopOpener.h"
#include "foundation/PropertyIds.h"
#include "foundation/ZKSafeFileWriter.h"
#include "platform/ZKPresetPictures.h"
#include "ui/shell/ZKMainViewScreen.h"
#include "ui/shell/ZKAboutAndConsoleModals.h"
#include "ui/shell/ZKInstrumentSettingsModal.h"
#include "ui/shell/ZKModalDialogs.h"
#include "ui/shell/ZKPreferencesModal.h"

#include <gtest/gtest.h>

#include <thread>

using namespace shelltest;
namespace P = PropertyIds;

namespace
{
// The menu as indented lines: "-" for a separator, "[x]" for a disabled item, "+" for a ticked one.
void describe (const juce::PopupMenu& menu, juce::StringArray& lines, const juce::String& indent = {})
{
    // The iterator stands before the first item until next() has succeeded, so the call belongs in
    // the loop condition.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
        {
            lines.add (indent + "-");
            continue;
        }
        // The marks come in a fixed order, disabled before ticked: an item "Grid" that is both
        // gives "Grid [x] +". Expected strings in the tests depend on this and on two spaces of
        // indent for each level.
        lines.add (indent + item.text + (item.isEnabled ? "" : " [x]") + (item.isTicked ? " +" : ""));
        if (item.subMenu != nullptr)
            describe (*item.subMenu, lines, indent + "  ");
    }
}

// Starts with no indent, so entries of the menu passed in stand at the left edge and those of its
// submenus move right.
juce::StringArray describe (const juce::PopupMenu& menu)
{
    juce::StringArray lines;
    describe (menu, lines);
    return lines;
}

// The submenu with this title (an empty menu when there is none).
juce::PopupMenu submenu (const juce::PopupMenu& menu, const juce::String& title)
{
    // Only the top level is searched, and an item with the right title but no submenu is passed
    // over. The result is returned by value, so it does not depend on the menu passed in staying
    // alive.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == title && it.getItem().subMenu != nullptr)
            return *it.getItem().subMenu;
    return {};
}

class MainView : public ShellFixture
{
protected:
    // A preset with three samples' worth of notes (C1 to C3), a tab with two knobs and a label,
    // keyboard colour ranges and a background picture 812 x 300 (lower than the screen) in its folder.
    juce::File writeInterfacePreset (const juce::String& keyboardElement)
    {
        writeTone (folder.getChildFile ("tone.wav"));

        // Columns 0 to 405 are orange and 406 to 811 blue. The sharp edge between them is what the
        // blur check looks at later.
        juce::Image picture (juce::Image::ARGB, 812, 300, true);
        {
            // The graphics context ends with this block, so drawing is finished before the picture
            // is encoded.
            juce::Graphics g (picture);
            g.fillAll (juce::Colour (0xff204060));
            g.setColour (juce::Colours::orange);
            g.fillRect (0, 0, 406, 300);
        }
        folder.getChildFile ("art").createDirectory();
        {
            // The stream's destructor writes out its buffer and closes the file, which has to
            // happen before the preset that names the picture is loaded.
            juce::FileOutputStream stream (folder.getChildFile ("art/bg.png"));
            juce::PNGImageFormat().writeImageToStream (picture, stream);
        }

        // The two samples cover notes 36 to 48 and 49 to 60 without a gap. The picture path uses a
        // back-slash on purpose, and the second knob has no label, so menus have to name it by its
        // number. An empty keyboardElement leaves the keyboard out altogether.
        const juce::String xml =
            "<Corvalinthrop>"
            "<ui width=\"812\" height=\"375\" bgColor=\"FF102030\" bgImage=\"art\\bg.png\"><tab name=\"Main\">"
            "<labeled-knob x=\"20\" y=\"20\" width=\"80\" height=\"80\" label=\"Cutoff\" minValue=\"0\" maxValue=\"100\" value=\"10\"/>"
            "<label x=\"120\" y=\"20\" width=\"80\" height=\"30\" text=\"Hello\"/>"
            "<labeled-knob x=\"220\" y=\"20\" width=\"80\" height=\"80\" value=\"0\"/>"
            "</tab>" + keyboardElement + "</ui>"
            "<groups><group>"
            "<sample path=\"tone.wav\" rootNote=\"36\" loNote=\"36\" hiNote=\"48\"/>"
            "<sample path=\"tone.wav\" rootNote=\"60\" loNote=\"49\" hiNote=\"60\"/>"
            "</group></groups><midi/></Corvalinthrop>";
        const auto file = folder.getChildFile ("Interface.zkpreset");
        file.replaceWithText (xml);
        return file;
    }

    // The preset is written before the editor opens and loaded before the size is set; the screen
    // is then refreshed and pending messages are delivered, so the caller finds it settled. The
    // load is checked with EXPECT because ASSERT returns without a value, which a function
    // returning a reference cannot do.
    ZKMainViewScreen& loadAndShow (const juce::String& keyboardElement, int width, int height)
    {
        const auto preset = writeInterfacePreset (keyboardElement);
        open();
        EXPECT_TRUE (openAndWait (*processor, preset));
        editor->setSize (width, height);
        auto& screen = editor->getMainView();
        screen.refreshForLoadedPreset();
        flushMessages();
        return screen;
    }

    // Entries are joined by "|", and those of a nested submenu keep their two leading spaces, as
    // in "Control #1: Cutoff|  Begin MIDI Learn".
    static juce::String learnMenu (ZKMainViewScreen& screen)
    {
        return describe (submenu (screen.getMainMenu(), "MIDI Learn")).joinIntoString ("|");
    }

    // A ValueTree is a handle to shared data, so setting a property on the returned object changes
    // the loaded preset.
    juce::ValueTree groups() { return processor->getPresetTree().getChildWithName (P::groups); }
    // The index counts all children of the first tab, the label included: 0 is Cutoff, 1 is the
    // label and 2 is the unnamed knob.
    juce::ValueTree knob (int index)
    {
        return processor->getPresetTree().getChildWithName (P::ui).getChildWithName (P::tab).getChild (index);
    }
};
} // namespace

//==============================================================================
TEST (MainViewParts, CentredKeyboardRange)
{
    // Takes the first and last sampled note and the number of visible octaves. For 36 to 60 in
    // five octaves, the middle is 48 and half the view is 30 keys, so the lowest key is 18. For 2
    // to 26 in seven octaves, 14 minus 42 is below zero and is held at 0.
    struct Case { int first, last; double visible; int lowest; };
    const Case cases[] = {
        { 36, 60, 5.0, 18 },   // two sampled octaves stand in the middle of five
        { 24, 96, 5.0, 24 },   // more octaves than are shown: start at the lowest sampled note
        { 2, 26, 7.0, 0 },     // never below note 0
        { 40, 41, 0.0, 40 },   // a keyboard too narrow to show an octave
    };
    for (const auto& c : cases)
        EXPECT_EQ (ZKMainViewScreen::centredLowestKey (c.first, c.last, c.visible), c.lowest) << c.first << ".." << c.last;
}

TEST (MainViewParts, KeyColoursFromRangesOrSamples)
{
    // One flag for each MIDI note, all false at the start; 60 and 61 stand for notes that have a
    // sample.
    bool mapped[128] {};
    mapped[60] = mapped[61] = true;

    // With no ranges given, the colour comes from the sample flags: note 60 gets the default
    // colour and its neighbour 59 none.
    juce::OwnedArray<ZKKeyboardColorRange> none;
    auto colours = ZKMainViewScreen::computeKeyColours (none, mapped);
    EXPECT_EQ (colours[60].getARGB(), 0xffadd8e6u);
    EXPECT_EQ (colours[59].getARGB(), (juce::uint32) ZKMidiKeyboardComponent::noColour);

    juce::OwnedArray<ZKKeyboardColorRange> ranges;
    // Builds a range from attributes as a preset would hold them. The owned array deletes the
    // object, so it is not deleted here.
    const auto range = [&ranges] (const char* attributes)
    {
        ranges.add (new ZKKeyboardColorRange (juce::ValueTree::fromXml ("<color " + juce::String (attributes) + "/>")));
    };
    // C2 is note 48 here, so this range covers 48 to 50 and mixes a note name with a number.
    range ("loNote=\"C2\" hiNote=\"50\" color=\"#FF0000\"");
    // Overlaps the red range on 48 to 50 but has an alpha of 00. Note 50 must stay red and note 60
    // must stay without colour, so this range may neither hide the other nor colour anything
    // itself.
    range ("loNote=\"40\" hiNote=\"70\" color=\"00FFFFFF\"");
    // Covers the whole keyboard, so if its enabled flag were ignored, note 100 would turn green.
    range ("loNote=\"0\" hiNote=\"127\" color=\"FF00FF00\" enabled=\"0\"");

    colours = ZKMainViewScreen::computeKeyColours (ranges, mapped);
    EXPECT_EQ (colours[48].getARGB(), 0xffff0000u);
    EXPECT_EQ (colours[50].getARGB(), 0xffff0000u);
    // Ranges replace the sample colouring, and the disabled range colours nothing.
    EXPECT_EQ (colours[60].getARGB(), (juce::uint32) ZKMidiKeyboardComponent::noColour);
    EXPECT_EQ (colours[100].getARGB(), (juce::uint32) ZKMidiKeyboardComponent::noColour);
}

//==============================================================================
TEST_F (MainView, LayoutAtTwoWidthsWithKeyColoursAndBackground)
{
    auto& screen = loadAndShow ("<keyboard><color loNote=\"36\" hiNote=\"47\" color=\"#FF0000\"/></keyboard>", 1000, 700);

    EXPECT_EQ (screen.fileButton.getHeight(), 50);
    EXPECT_EQ (screen.logoBox.getBounds(), juce::Rectangle<int> (0, 0, 46, 50));
    EXPECT_GE (screen.keyboard.getHeight(), 100);
    EXPECT_TRUE (screen.tuneInput.isVisible());
    EXPECT_TRUE (screen.pitchBendWheel.isVisible());
    EXPECT_EQ (screen.fileButton.getRight(), screen.getWidth());
    EXPECT_EQ (screen.keyboard.getBottom(), screen.getHeight() - 10);

    // The keyboard shows the sampled C1..C3 centred.
    EXPECT_LT (screen.keyboard.getLowestVisibleKey(), 36);
    // Note 40 lies in the preset's range 36 to 47. Note 55 has a sample but lies outside it, so it
    // stays plain once a range exists.
    EXPECT_EQ (screen.keyboard.keyColours[40].getARGB(), 0xffff0000u);
    EXPECT_EQ (screen.keyboard.keyColours[55].getARGB(), (juce::uint32) ZKMidiKeyboardComponent::noColour);

    // The picture was found with its back-slash path; the preset's shared copy is left as read.
    auto& pictures = *processor->getFileManager()->getPresetPictures();
    EXPECT_EQ (pictures.getNumPictures(), 1);
    // Asking for the same file again must give the picture already held, which is why the count is
    // still 1 afterwards.
    const auto cached = pictures.load (folder.getChildFile ("art/bg.png"));
    ASSERT_TRUE (cached.isValid());
    EXPECT_EQ (pictures.getNumPictures(), 1);
    // Both points lie in the orange half, one near the bottom and one near the top. Equal, opaque
    // values show that the fade was made on a separate picture and not on the shared one.
    EXPECT_EQ (cached.getPixelAt (400, 290).getARGB(), 0xffffa500u);
    EXPECT_EQ (cached.getPixelAt (10, 10).getARGB(), 0xffffa500u);

    const auto& sharp = screen.getBackgroundImageSharp();
    const auto& blurred = screen.getBackgroundImageBlurred();
    ASSERT_TRUE (sharp.isValid() && blurred.isValid());
    // The picture is lower than the screen, so the sharp copy fades out downwards: row 100 is
    // still opaque and row 299, the last, is nearly clear. The blurred copy behind it stays opaque
    // to its bottom row.
    EXPECT_EQ (sharp.getPixelAt (10, 100).getAlpha(), 255);
    EXPECT_LT (sharp.getPixelAt (10, 299).getAlpha(), 5);
    EXPECT_EQ (blurred.getPixelAt (10, 299).getAlpha(), 255);
    // Blurred across the colour edge.
    EXPECT_NE (blurred.getPixelAt (405, 100).getARGB(), cached.getPixelAt (405, 100).getARGB());

    auto wide = snapshot (screen, "MainView_1000");
    // bgColor shows nowhere the blurred picture covers; the key colour shows on the keyboard.
    const auto key = screen.keyboard.getRectangleForKey (40).getCentre().toInt() + screen.keyboard.getPosition();
    // Only the x of the key's centre is used. Near the bottom edge a white key such as 40 is not
    // covered by black ones, and the limits below leave room for how the key is painted.
    const auto keyColour = wide.getPixelAt (key.x, screen.keyboard.getBottom() - 10);
    EXPECT_GT (keyColour.getRed(), 150);
    EXPECT_LT (keyColour.getGreen(), 90);

    // At this width the tune input and both wheels give up their space, while the file button must
    // still end at the right edge.
    editor->setSize (700, 600);
    flushMessages();
    EXPECT_FALSE (screen.tuneInput.isVisible());
    EXPECT_FALSE (screen.pitchBendWheel.isVisible());
    EXPECT_FALSE (screen.modWheel.isVisible());
    EXPECT_EQ (screen.fileButton.getRight(), screen.getWidth());
    // The 812-wide interface does not fit: it is shown unscaled, scrollable in the whole row.
    EXPECT_TRUE (screen.performanceView.isShownUnscaled());
    // The interface is 812 wide and the row 700. A scale of exactly 1 shows that it is not shrunk
    // to fit.
    EXPECT_EQ (screen.performanceView.getUIScale(), 1.0f);
    EXPECT_EQ (screen.performanceView.getWidth(), 700);
    snapshot (screen, "MainView_700");
}

TEST_F (MainView, AMissingKeyboardElementIsMadeThroughTheUndoManager)
{
    loadAndShow ({}, 1000, 700);
    const auto ui = processor->getPresetTree().getChildWithName (P::ui);
    // The preset was written without this element, so finding it in the tree means that loading
    // and showing the preset added it.
    EXPECT_TRUE (ui.getChildWithName (P::keyboard).isValid());
    EXPECT_TRUE (processor->undoManager.canUndo());
}

TEST_F (MainView, VolumeAndTuneFollowTheTreeBothWays)
{
    auto& screen = loadAndShow ({}, 1000, 700);
    auto g = groups();

    // A bare number is a linear gain: 0.5 is 20 * log10 (0.5), or -6.0206 dB, and 1 is 0 dB. Text
    // ending in dB is taken as decibels, with or without a space. A gain of 0 shows as the lower
    // end, -100, and 40 dB is held at the upper end, 12.
    struct Case { const char* text; double db; };
    const Case cases[] = {
        { "-6 dB", -6.0 }, { "0.5", -6.0206 }, { "0", -100.0 }, { "40 dB", 12.0 }, { "1", 0.0 }, { "-3dB", -3.0 },
    };
    for (const auto& c : cases)
    {
        // The change is made on the message thread, where the tree calls its listeners at once, so
        // the input can be read on the next line.
        g.setProperty (P::volume, c.text, nullptr);
        EXPECT_NEAR (screen.volumeInput.getValue(), c.db, 0.001) << c.text;
    }

    g.setProperty (P::globalTuning, 7, nullptr);
    EXPECT_DOUBLE_EQ (screen.tuneInput.getValue(), 7.0);

    // The synchronous notification runs the change handler before returning, so the instrument
    // already has the new gain: 10 to the power of -6/20 is 0.501187.
    screen.volumeInput.setValue (-6.0, juce::sendNotificationSync);
    EXPECT_NEAR (processor->getInstrument()->volume, 0.501187, 1.0e-4);
    screen.volumeInput.setValue (-100.0, juce::sendNotificationSync);
    // The lowest setting means silence. Converted like the others, -100 dB would leave a gain of
    // 0.00001, but an exact zero is expected.
    EXPECT_EQ (processor->getInstrument()->volume, 0.0f);
    screen.tuneInput.setValue (-12.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor->getInstrument()->globalTuning, -12.0f);

    // A change from another thread arrives on the message thread.
    std::thread worker ([g]() mutable { g.setProperty (P::globalTuning, 3, nullptr); });
    // The worker is finished with the tree before this thread goes on; the input is then expected
    // to follow while the message loop runs.
    worker.join();
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return screen.tuneInput.getValue() == 3.0; }, 20000));

    // One still pending when the screen goes must find it gone.
    std::thread late ([g]() mutable { g.setProperty (P::globalTuning, 5, nullptr); });
    // Joining makes sure the change has been made, and no message loop runs before close(). The
    // flush after it delivers whatever is left over, so the test passes by getting through that
    // without touching the closed screen.
    late.join();
    close();
    flushMessages();
}

TEST_F (MainView, KeysOfTheMainView)
{
    auto& screen = loadAndShow ({}, 1000, 700);

    // The command modifier is Cmd on macOS and Ctrl elsewhere, so the same line covers the
    // shortcut on each platform.
    EXPECT_TRUE (screen.keyPressed (juce::KeyPress ('o', juce::ModifierKeys::commandModifier, 0)));
    // The request for the file dialog arrives by message, so it can be counted only after the
    // flush. Requests add up, which is why the save below expects two.
    flushMessages();
    ASSERT_EQ (desktop.requests.size(), 1);
    EXPECT_EQ (desktop.requests[0].kind, ZKShellPlatform::FileDialogRequest::openFile);

    EXPECT_TRUE (screen.keyPressed (juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 0)));
    flushMessages();
    ASSERT_EQ (desktop.requests.size(), 2);
    EXPECT_EQ (desktop.requests[1].kind, ZKShellPlatform::FileDialogRequest::saveFile);

    EXPECT_TRUE (screen.keyPressed (juce::KeyPress (juce::KeyPress::F12Key)));
    EXPECT_EQ (editor->getCurrentView(), ZKAudioProcessorEditor::viewPresetEditor);
    // The same key leads back. It is sent to the main screen directly, even though the preset
    // editor is the current view at this point.
    EXPECT_TRUE (screen.keyPressed (juce::KeyPress (juce::KeyPress::F12Key)));
    EXPECT_EQ (editor->getCurrentView(), ZKAudioProcessorEditor::viewMain);
}

//==============================================================================
TEST_F (MainView, MidiLearnEndToEnd)
{
    auto& screen = loadAndShow ({}, 1000, 700);

    // Controls are numbered by their place in the tab. The label is the second child and cannot be
    // learned, so the list goes from #1 to #3.
    EXPECT_EQ (learnMenu (screen),
               "Global Volume|Global Tuning|Control #1: Cutoff|Control #3");

    // Arm the knob from the main menu and let controller 74 arrive from the audio side.
    screen.handleMainMenuResult (idOf (screen.getMainMenu(), "Control #1: Cutoff"));
    // Comparing trees asks whether both refer to the same node, so another knob with equal
    // properties would not pass.
    EXPECT_TRUE (processor->midiLearnTarget == knob (0));
    EXPECT_TRUE (learnMenu (screen).contains ("Control #1: Cutoff (learn in progress)"));
    // Takes the text from the last "Control #3" to the end, which shows that the cancel entry is
    // added after a separator while a target is armed.
    EXPECT_EQ (learnMenu (screen).fromLastOccurrenceOf ("Control #3", true, false), "Control #3|-|Cancel MIDI Learn");

    std::thread audio ([this] { processor->controllerMoved (1, 74, 64); });
    audio.join();
    // The controller arrives on another thread while the mapping is expected on this one. The end
    // of the armed state is the sign that it was taken up.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return ! processor->isMidiLearnActive(); }, 20000));
    flushMessages();

    const auto midi = processor->getPresetTree().getChildWithName (P::midi);
    ASSERT_EQ (midi.getNumChildren(), 1);
    EXPECT_EQ ((int) midi.getChild (0)[P::number], 74);
    // The controller element alone maps nothing; the binding inside it is what ties the controller
    // to the knob.
    EXPECT_TRUE (midi.getChild (0).getChild (0).hasType (P::binding));

    EXPECT_EQ (learnMenu (screen),
               "Global Volume|Global Tuning|Control #1: Cutoff|  Begin MIDI Learn|  Remove MIDI Mapping: CC# 74|Control #3");

    screen.showMidiLearnMenu (0, knob (0));
    EXPECT_EQ (describe (screen.getLastMidiLearnMenu()).joinIntoString ("|"), "MIDI Learn|Remove MIDI Automation: CC# 74");
    // The menu stays open until it is dismissed, so it is closed here before the test goes on. Its
    // contents were kept by the screen and have already been compared.
    juce::PopupMenu::dismissAllActiveMenus();
    flushMessages();

    screen.handleMainMenuResult (idOf (screen.getMainMenu(), "Remove MIDI Mapping: CC# 74"));
    // Zero covers both ways of removing the mapping: the controller element may stay without a
    // binding, or it may be gone, as an invalid tree has no children either. A second controller
    // element would add 1.
    EXPECT_EQ (midi.getChild (0).getNumChildren() + (midi.getNumChildren() > 1 ? 1 : 0), 0);
    EXPECT_EQ (learnMenu (screen),
               "Global Volume|Global Tuning|Control #1: Cutoff|Control #3");
}

TEST_F (MainView, TheGlobalTargetsShareOneArmedElement)
{
    auto& screen = loadAndShow ({}, 1000, 700);

    // Right-clicking TUNE and choosing the first item arms the global tuning.
    screen.showMidiLearnMenu (ZKAudioProcessor::midiLearnMainTuning, groups());
    EXPECT_EQ (describe (screen.getLastMidiLearnMenu()).joinIntoString ("|"), "MIDI Learn");
    juce::PopupMenu::dismissAllActiveMenus();
    // The choice is passed in directly in place of a click; 1 is the id of the first item, and the
    // last argument is left empty because no mapping exists yet.
    screen.handleMidiLearnMenuResult (1, ZKAudioProcessor::midiLearnMainTuning, groups(), {});
    flushMessages();

    screen.showMidiLearnMenu (ZKAudioProcessor::midiLearnMainVolume, groups());
    // Volume and tuning both belong to the groups element, and the armed state is told by element.
    // Arming the tuning therefore marks the volume as in progress too.
    EXPECT_EQ (describe (screen.getLastMidiLearnMenu()).joinIntoString ("|"), "MIDI Learn in progress [x]|Cancel MIDI Learn");
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_EQ (learnMenu (screen),
               "Global Volume (learn in progress)|Global Tuning (learn in progress)|Control #1: Cutoff|Control #3|-|Cancel MIDI Learn");

    // A control is not the armed element; an invalid tree never counts as armed and cannot be armed.
    screen.showMidiLearnMenu (0, knob (0));
    EXPECT_EQ (describe (screen.getLastMidiLearnMenu()).joinIntoString ("|"), "MIDI Learn");
    juce::PopupMenu::dismissAllActiveMenus();
    screen.showMidiLearnMenu (0, {});
    EXPECT_EQ (describe (screen.getLastMidiLearnMenu()).joinIntoString ("|"), "MIDI Learn [x]");
    juce::PopupMenu::dismissAllActiveMenus();
    screen.handleMidiLearnMenuResult (1, 0, {}, {});
    // The attempt with an invalid tree must leave the earlier target armed instead of replacing it
    // with nothing.
    EXPECT_TRUE (processor->midiLearnTarget == groups());

    // Cancel through the main menu.
    screen.handleMainMenuResult (idOf (screen.getMainMenu(), "Cancel MIDI Learn"));
    EXPECT_FALSE (processor->isMidiLearnActive());
    flushMessages();
}

//==============================================================================
TEST_F (MainView, TheMainMenuInDisplayOrderWithIdsInCreationOrder)
{
    auto& screen = loadAndShow ({}, 1000, 700);
    // The loaded preset is the one recent file: a separator keeps it from "Clear Menu".
    EXPECT_EQ (describe (submenu (screen.getMainMenu(), "Load Recent")).joinIntoString ("|"), "Interface|-|Clear Menu");
    // Emptying the recent list keeps the preset's own entry out of the full listing compared
    // below.
    screen.handleMainMenuResult (idOf (screen.getMainMenu(), "Clear Menu"));

    // This is the order the user sees. A separator has no text, and the three hint lines under
    // Favorites are disabled, so they cannot be chosen.
    EXPECT_EQ (describe (screen.getMainMenu()).joinIntoString ("|"),
               "Load...|Load Recent|  Clear Menu|Favorites|"
               "  There are no favorites yet. Press BROWSE, [x]|  then go to the FILE BROWSER tab. From [x]|"
               "  there you can mark some libraries as favorites. [x]|"
               "Reload|Browse Presets...|Show Samples Folder...|-|Login...|-|"
               "MIDI Learn|  Global Volume|  Global Tuning|  Control #1: Cutoff|  Control #3|"
               "Instrument Settings...|Tuning Settings|  Revert to Default Tuning|  Remap A4 (Midi Note 69) to frequency...|"
               "  Load .kbm Keyboard Mapping...|  Load .scl Scale...|  Select samples based on scale tuning|"
               "Preferences...|About...|-|Developer Tools|  Save Preset...|  Import EXS or SFZ File...|  -|"
               "  Preset Editor (beta)...|  Show Preset XML...|  -|  Show Bounding Boxes|  Save Screenshot...|"
               "  Save Screenshot without BG...|  Log Console...|  Random Notes Test...");

    // Submenu entries are made before the top level.
    EXPECT_EQ (idOf (screen.getMainMenu(), "Clear Menu"), 1);
    EXPECT_EQ (idOf (screen.getMainMenu(), "Global Volume"), 2);
    EXPECT_EQ (idOf (screen.getMainMenu(), "Save Preset..."), 6);
    // The four MIDI learn entries take 2 to 5 and the nine developer entries 6 to 14, so the first
    // top-level entry gets 15. One more learnable control in the preset would shift all ids from
    // there on.
    EXPECT_EQ (idOf (screen.getMainMenu(), "Load..."), 15);
    EXPECT_EQ (idOf (screen.getMainMenu(), "About..."), 27);

    // Actions chosen by their text.
    screen.handleMainMenuResult (idOf (screen.getMainMenu(), "Select samples based on scale tuning"));
    EXPECT_TRUE (processor->shouldSelectSamplesBasedOnAdjustedTuning());
    EXPECT_TRUE (describe (screen.getMainMenu()).contains ("  Select samples based on scale tuning +"));
    // The tick is not part of the item's text, so the same name finds the entry in both states and
    // the second choice switches it off again.
    screen.handleMainMenuResult (idOf (screen.getMainMenu(), "Select samples based on scale tuning"));
    EXPECT_FALSE (processor->shouldSelectSamplesBasedOnAdjustedTuning());

    screen.handleMainMenuResult (idOf (screen.getMainMenu(), "Show Bounding Boxes"));
    EXPECT_TRUE (screen.performanceView.areBoundingBoxesShown());
    EXPECT_TRUE (describe (screen.getMainMenu()).contains ("  Show Bounding Boxes +"));

    screen.handleMainMenuResult (idOf (screen.getMainMenu(), "Preset Editor (beta)..."));
    EXPECT_EQ (editor->getCurrentView(), ZKAudioProcessorEditor::viewPresetEditor);
    // Returns to the main view so that the next choice is made from the screen the menu belongs
    // to.
    editor->showView (ZKAudioProcessorEditor::viewMain, false);

    screen.handleMainMenuResult (idOf (screen.getMainMenu(), "Load..."));
    flushMessages();
    ASSERT_EQ (desktop.requests.size(), 1);
    EXPECT_EQ (desktop.requests[0].kind, ZKShellPlatform::FileDialogRequest::openFile);

    // An id of no item does nothing.
    screen.handleMainMenuResult (0);
    screen.handleMainMenuResult (999);
}

TEST_F (MainView, RecentFilesAndFavorites)
{
    auto& screen = loadAndShow ({}, 1000, 700);
    ASSERT_TRUE (processor->fileManager.recentFiles != nullptr);
    EXPECT_TRUE (describe (submenu (screen.getMainMenu(), "Load Recent")).joinIntoString ("|").endsWith ("-|Clear Menu"));

    screen.handleMainMenuResult (idOf (screen.getMainMenu(), "Clear Menu"));
    EXPECT_EQ (describe (submenu (screen.getMainMenu(), "Load Recent")).joinIntoString ("|"), "Clear Menu");

    // Two files of one name show where they lie.
    auto& recent = *processor->fileManager.recentFiles;
    // Neither file is created: the list takes them as given. The one added last comes first, and
    // the equal names make the menu add the folder to tell them apart.
    recent.addRecentFile ("Demo", juce::URL (folder.getChildFile ("Old/Demo.zkbundle")), {});
    recent.addRecentFile ("Demo", juce::URL (folder.getChildFile ("New/Demo.zkbundle")), {});
    EXPECT_EQ (describe (submenu (screen.getMainMenu(), "Load Recent")).joinIntoString ("|"),
               "Demo (New/Demo.zkbundle)|Demo (Old/Demo.zkbundle)|-|Clear Menu");

    auto& db = processor->database;
    // The names differ in case on purpose, to fix the sort order. Alpha and alpha need separate
    // folders, so this relies on a file system that tells upper and lower case apart.
    for (auto name : { "beta", "Alpha", "alpha", "Zeta", "Gone" })
    {
        const auto dir = folder.getChildFile ("libs").getChildFile (name);
        dir.createDirectory();
        const int id = db.addOrUpdateSampleLibraryRecord (name, juce::URL (dir), {}, {}, {}, {});
        ASSERT_GT (id, 0);
        db.toggleFavoriteSampleLibrary (id);
        // This library is marked as a favorite first and then loses its folder, so it must be
        // missing from the menu although its record was made.
        if (juce::String (name) == "Gone")
            dir.deleteRecursively();
    }
    flushMessages();
    screen.showMainMenu();
    // The order is by character code, capitals before small letters: Zeta comes before alpha.
    EXPECT_EQ (describe (submenu (screen.getMainMenu(), "Favorites")).joinIntoString ("|"), "Alpha|Zeta|alpha|beta");
}

// The samples folder opens through the desktop's opener; without one installed, or for a folder that
// is gone, the user is told so (and where the folder is) instead of nothing happening.
TEST_F (MainView, ShowSamplesFolderOpensItOrSaysWhyNot)
{
    auto& screen = loadAndShow ({}, 1000, 700);
    const auto libraryFolder = juce::File (processor->fileManager.sampleLibraryFolder);
    ASSERT_TRUE (libraryFolder.isDirectory());
    // Looks up the item and delivers pending messages each time, so that the message box, if one
    // is shown, is there when the lambda returns.
    const auto choose = [&screen]
    {
        screen.handleMainMenuResult (idOf (screen.getMainMenu(), "Show Samples Folder..."));
        flushMessages();
    };

    {
        // Lives only in this block, so it is gone before the case without an opener begins.
        zktest::FakeDesktopOpener opener;
        choose();
        // The opener is waited for because its call need not have happened when the menu handler
        // returns. Only then can its argument, the folder's full path, be read.
        ASSERT_TRUE (opener.waitForCalls (1));
        EXPECT_EQ (opener.calls().front(), juce::StringArray (libraryFolder.getFullPathName()));
        EXPECT_EQ (top<ZKSimpleMessageModal>(), nullptr);
    }

    {
        const zktest::NoDesktopOpener noOpener;
        choose();
    }
    auto* message = top<ZKSimpleMessageModal>();
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->messageLabel.getText(), "The samples folder can't be shown: \"xdg-open\" is not installed. The folder is:\n"
                                                    + libraryFolder.getFullPathName());
    snapshot (*editor, "main_view_samples_folder_without_opener");
    // Closed so that the next search for a message finds a new one and not this.
    message->closeModal();

    libraryFolder.deleteRecursively();
    choose();
    message = top<ZKSimpleMessageModal>();
    ASSERT_NE (message, nullptr);
    EXPECT_TRUE (message->messageLabel.getText().startsWith ("The samples folder does not exist:"));
}

TEST_F (MainView, A4PromptAndScreenshots)
{
    auto& screen = loadAndShow ({}, 1000, 700);
    auto& tuning = processor->getTuningManager();

    struct Case { const char* text; float a4; bool error; };
    // The tuning carries over from one case to the next. 25 and 15000 are dropped without a
    // message and leave 440; 5000 is refused with an error and leaves the 880 set just before it.
    const Case cases[] = { { "25", 440.0f, false }, { "15000", 440.0f, false }, { "880", 880.0f, false },
                           { "5000", 880.0f, true }, { "220.5", 220.5f, false } };
    for (const auto& c : cases)
    {
        screen.applyA4Frequency (c.text);
        EXPECT_FLOAT_EQ (tuning.getA4Frequency(), c.a4) << c.text;
        auto* message = top<ZKSimpleMessageModal>();
        EXPECT_EQ (message != nullptr, c.error) << c.text;
        if (message != nullptr)
        {
            EXPECT_TRUE (message->messageLabel.getText().startsWith ("Keyboard Mapping error: "));
            // An open message would be found again in the next round and make a case without an
            // error fail.
            message->closeModal();
        }
    }

    // Screenshots replace the file and come at twice the size.
    const auto jpg = folder.getChildFile ("shot.jpg");
    // The old file is made far larger than any screenshot here. If the new picture were merely
    // written over its start, the size would stay at 8 MiB and the check below would fail.
    jpg.replaceWithData (juce::MemoryBlock (8 * 1024 * 1024, true).getData(), 8 * 1024 * 1024);
    // This is the file the dialog gives back as the user's choice, for this request and the ones
    // after it until it is changed.
    desktop.answer = juce::URL (jpg);
    screen.handleMainMenuResult (idOf (screen.getMainMenu(), "Save Screenshot..."));
    flushMessages();
    auto image = juce::ImageFileFormat::loadFrom (jpg);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), screen.getWidth() * 2);
    EXPECT_EQ (image.getHeight(), screen.getHeight() * 2);
    EXPECT_LT (jpg.getSize(), 8 * 1024 * 1024);

    // One that cannot be written whole leaves the one before.
    {
        juce::MemoryBlock before, after;
        jpg.loadFileAsData (before);
        ZKSafeFileWriter::Testing::Fault fault;
        // The write breaks off after 1000 bytes, in the middle of the picture, for as long as the
        // scoped fault lives.
        fault.bytesBeforeFailure = 1000;
        const ZKSafeFileWriter::Testing::ScopedFault scoped (fault);
        screen.handleMainMenuResult (idOf (screen.getMainMenu(), "Save Screenshot..."));
        flushMessages();
        // Makes sure the write really failed. The screen has not changed, so a successful
        // screenshot could give the same bytes and the comparison below would prove nothing.
        EXPECT_EQ (scoped.failures(), 1);
        jpg.loadFileAsData (after);
        EXPECT_EQ (after, before);
    }

    // PNG keeps the alpha channel, which JPEG cannot, and the last check needs it.
    const auto png = folder.getChildFile ("shot.png");
    desktop.answer = juce::URL (png);
    screen.handleMainMenuResult (idOf (screen.getMainMenu(), "Save Screenshot without BG..."));
    flushMessages();
    image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), screen.getWidth() * 2);
    EXPECT_EQ (desktop.requests.getLast().title, "Save Screenshot (without Background Image)...");
    // Without background the middle of the empty interface is transparent.
    EXPECT_EQ (image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2).getAlpha(), 0);
}

TEST_F (MainView, ABackgroundPictureFollowsBgImageAndAnOversizedOneIsRefused)
{
    auto& screen = loadAndShow ({}, 1000, 700);
    ASSERT_TRUE (screen.getBackgroundImage().isValid());
    auto ui = processor->getPresetTree().getChildWithName (P::ui);

    {
        // One column wider than 8192 but only two rows high. It has 16386 pixels, far fewer than
        // the 243600 of the accepted picture, so the refusal must come from the length of a side
        // and not from the area.
        juce::Image huge (juce::Image::RGB, 8193, 2, true);
        juce::FileOutputStream stream (folder.getChildFile ("huge.png"));
        juce::PNGImageFormat().writeImageToStream (huge, stream);
    }
    ui.setProperty (P::bgImage, "huge.png", nullptr);
    // The picture shown before must go as well; keeping it would show a background the preset no
    // longer names.
    EXPECT_FALSE (screen.getBackgroundImage().isValid());
    EXPECT_FALSE (screen.getBackgroundImageBlurred().isValid());

    // Back to the first picture, then to none at all.
    ui.setProperty (P::bgImage, "art/bg.png", nullptr);
    EXPECT_TRUE (screen.getBackgroundImageBlurred().isValid());
    // An empty name means no picture, so the earlier one has to be dropped here too.
    ui.setProperty (P::bgImage, "", nullptr);
    EXPECT_FALSE (screen.getBackgroundImage().isValid());
    snapshot (screen, "MainView_NoPicture");
}

TEST_F (MainView, TheSettingsItemsOfTheMenuShowTheirDialogsOverTheOthers)
{
    auto& screen = loadAndShow ({}, 1000, 600);
    // A plain modal lies at the bottom of the stack, to show that the menu's dialogs are put on
    // top of it and do not replace it.
    editor->getModalManager().showModal (std::make_shared<ZKModal>(), 100, 100, false);

    // The order here sets the entry numbers below: Preferences becomes entry 1 and the console
    // entry 4, above the plain modal at 0.
    for (const auto* item : { "Preferences...", "Instrument Settings...", "About...", "Log Console..." })
        screen.handleMainMenuResult (idOf (screen.getMainMenu(), item));
    flushMessages();

    ASSERT_EQ (editor->getModalManager().getNumEntries(), 5);
    // The console takes its size from the screen, 20 less in each direction, while the other
    // dialogs have fixed sizes.
    const int w = screen.getWidth() - 20, h = screen.getHeight() - 20;
    struct Expected { int w, h; } const sizes[] = { { 100, 100 }, { 650, 260 }, { 570, 228 }, { 300, 190 }, { w, h } };
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (editor->getModalManager().getEntry (i)->getWidth(), sizes[i].w);
        EXPECT_EQ (editor->getModalManager().getEntry (i)->getHeight(), sizes[i].h);
    }
    // Sizes alone do not identify a dialog, so the type of each entry is checked too; the cast
    // gives null for any other class.
    EXPECT_NE (dynamic_cast<ZKPreferencesModal*> (editor->getModalManager().getEntry (1)), nullptr);
    EXPECT_NE (dynamic_cast<ZKInstrumentSettingsModal*> (editor->getModalManager().getEntry (2)), nullptr);
    EXPECT_NE (dynamic_cast<ZKAboutBoxModal*> (editor->getModalManager().getEntry (3)), nullptr);
    EXPECT_NE (dynamic_cast<ZKConsoleLogModal*> (editor->getModalManager().getEntry (4)), nullptr);
}
