// Buttons, menus, XY pads, labels, pictures and film strips on the performance view of a real
// processor: the preset, its tone and its pictures are written by the test.
#include "PresetRigSupport.h"

#include "foundation/PropertyIds.h"
#include "processor/MidiLearnTestSupport.h"
#include "ui/performance/ZKButtonUIElement.h"
#include "ui/performance/ZKImageUIElement.h"
#include "ui/performance/ZKLabelUIElement.h"
#include "ui/performance/ZKMultiFrameImageUIElement.h"
#include "ui/performance/ZKOptionsMenu.h"
#include "ui/performance/ZKXYPadUIElement.h"

namespace P = PropertyIds;
using namespace elementtest;

namespace
{
// A binding that writes the given volume to the first group whatever value triggers it. The volume
// goes into the XML as text.
juce::String groupVolume (const char* volume)
{
    return juce::String ("<binding level=\"group\" type=\"amp\" groupIndex=\"0\" parameter=\"AMP_VOLUME\" "
                         "translation=\"fixed_value\" translationValue=\"") + volume + "\"/>";
}

// Like groupVolume, but for the pan of the whole instrument. The menu test finds the result in
// globalPan on the groups node.
juce::String mainPan (const char* pan)
{
    return juce::String ("<binding level=\"instrument\" type=\"general\" parameter=\"PAN\" translation=\"fixed_value\" "
                         "translationValue=\"") + pan + "\"/>";
}

// Also the order of the frames in lights.png, from top to bottom.
const juce::Array<juce::Colour> lights { juce::Colours::red, juce::Colours::lime, juce::Colours::blue, juce::Colours::yellow };

// The tests depend on the details here: the positions and sizes, the pad without a size of its
// own, and the menu value 2, which names the option with an empty name. The pad starts at X = 1,
// which its binding maps to 10000, the frequency the filter already has.
juce::String presetXml()
{
    return "<Corvalinthrop><ui width=\"812\" height=\"375\"><tab>"
           "<label x=\"20\" y=\"10\" width=\"300\" height=\"30\" text=\"Element test\" textColor=\"ffffffff\" "
           "textSize=\"18\" hAlign=\"left\"/>"
           "<button x=\"20\" y=\"60\" width=\"100\" height=\"30\">"
           "<state name=\"Full\">" + groupVolume ("1") + "</state>"
           "<state name=\"Quarter\">" + groupVolume ("0.25") + "</state>"
           "<state name=\"Mute\">" + groupVolume ("0") + "</state></button>"
           "<menu x=\"20\" y=\"110\" width=\"120\" height=\"26\" value=\"2\">"
           "<option name=\"A\">" + mainPan ("-0.5") + "</option><option name=\"\"/>"
           "<option name=\"C\">" + mainPan ("0.5") + "</option></menu>"
           "<xyPad x=\"200\" y=\"60\" label=\"Filter\" xValue=\"1\" yValue=\"0\" bgColor=\"ff3c4450\" "
           "markerFillColor=\"ffffcc00\">"
           "<x><binding level=\"group\" type=\"effect\" groupIndex=\"0\" effectIndex=\"0\" parameter=\"FX_FILTER_FREQUENCY\" "
           "translation=\"linear\" translationOutputMin=\"100\" translationOutputMax=\"10000\"/></x>"
           "<y><binding level=\"group\" type=\"effect\" groupIndex=\"0\" effectIndex=\"0\" parameter=\"FX_FILTER_RESONANCE\" "
           "translation=\"linear\" translationOutputMin=\"0\" translationOutputMax=\"1\"/></y></xyPad>"
           "<image x=\"340\" y=\"60\" width=\"120\" height=\"80\" path=\"pictures/logo.png\"/>"
           "<multiFrameImage x=\"480\" y=\"60\" width=\"60\" height=\"60\" path=\"pictures\\lights.png\" numFrames=\"4\" "
           "frameRate=\"0\"/>"
           "</tab></ui>"
           "<groups><group><sample path=\"tone.wav\" rootNote=\"69\" loopEnabled=\"true\"/>"
           "<effects><effect type=\"lowpass\" frequency=\"10000\"/></effects></group></groups></Corvalinthrop>";
}

// The processor with the preset loaded, and its interface shown in a parent of design size.
struct Rig : perftest::PresetRig
{
    Rig()
        : PresetRig (presetXml(), [] (const juce::File& folder)
          {
              // The names must match the paths in the preset. The tone is looped there, so it does
              // not run out while a level is measured.
              proctest::writeTone (folder.getChildFile ("tone.wav"), 440.0, 1.0, 0.5f);
              writePng (folder.getChildFile ("pictures/logo.png"), bands ({ juce::Colour (0xff2080ff), juce::Colour (0xffff8020) }, 60, 20));
              writePng (folder.getChildFile ("pictures/lights.png"), bands (lights, 16, 16));
          })
    {
    }

    // Returns the first element of the given type, in the tab's order; the preset has one of each
    // kind. The view owns it, so the reference must not be kept past a rebuild. Assert that the
    // preset loaded before calling this, as it goes through the view's tab.
    template <typename Element>
    Element& element()
    {
        for (auto& e : view->getTab()->getElements())
            if (auto* found = dynamic_cast<Element*> (e.get()))
                return *found;
        // There is nothing to return a reference to, so the exception ends the test as a failure.
        throw std::runtime_error ("no such element");
    }

    // Finds a host parameter by its displayed name and gives its value in the parameter's own
    // range. An unknown name gives -1, which lies outside the 0 to 1 the pad test expects and so
    // fails its comparison.
    float parameter (const juce::String& name) const
    {
        for (auto* p : processor->getParameters())
            if (p->getName (100) == name)
                return dynamic_cast<juce::RangedAudioParameter*> (p)->convertFrom0to1 (p->getValue());
        return -1.0f;
    }
};

// Runs the message loop for 50 ms, so that notifications posted for later, such as those of a
// combo box, are delivered before the next check.
void settle()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}
} // namespace

TEST (TabElements, EveryElementKindIsCreatedAtItsPlace)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    auto* tab = rig.view->getTab();
    ASSERT_NE (nullptr, tab);
    ASSERT_EQ (6, tab->getElements().size());

    EXPECT_EQ (juce::Rectangle<int> (20, 60, 100, 30), rig.element<ZKButtonUIElement>().getBounds());
    // The preset gives the pad no width or height, so 110 by 130 is the element's own default
    // size.
    EXPECT_EQ (juce::Rectangle<int> (200, 60, 110, 130), rig.element<ZKXYPadUIElement>().getBounds());
    EXPECT_EQ (juce::String ("Element test"), rig.element<ZKLabelUIElement>().getLabel().getText());
    EXPECT_TRUE (rig.element<ZKImageUIElement>().getImage().isValid());
    EXPECT_TRUE (rig.element<ZKMultiFrameImageUIElement>().getImage().isValid()); // a path written with "\"
    for (auto& e : tab->getElements())
        EXPECT_TRUE (e->isVisible());
}

TEST (TabElements, ButtonClicksStepTheGroupVolumeAsUndoSteps)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    auto& button = rig.element<ZKButtonUIElement>();
    auto tree = button.getValueTree();
    auto& undo = rig.processor->undoManager;
    // Leaves just the clicks in the history, so that the undo calls below match them one to one.
    undo.clearUndoHistory();

    const auto full = learntest::renderedLevel (*rig.processor);
    // The later levels are compared with this one. Were it silent, a muted group would prove
    // nothing, so the test stops here.
    ASSERT_GT (full, 0.02f);

    // The state after each click, starting from 0: the third click wraps from Mute back to Full.
    const int values[] = { 1, 2, 0, 1 };
    float levels[4];
    for (int i = 0; i < 4; ++i)
    {
        click (button.getTextButton());
        EXPECT_EQ (values[i], (int) tree[P::value]);
        levels[i] = learntest::renderedLevel (*rig.processor);
    }
    // The Quarter state writes a volume of 0.25, so the level falls to a quarter of the full one,
    // within 5 percent of full.
    EXPECT_NEAR (full / 4.0f, levels[0], full * 0.05f);
    EXPECT_LT (levels[1], 1.0e-4f);
    EXPECT_NEAR (full, levels[2], full * 0.05f);
    EXPECT_NEAR (levels[0], levels[3], full * 0.05f);

    // The clicks gave 1, 2, 0, 1, so undoing walks back through 0, 2, 1 and ends at the starting
    // 0. Each click must be exactly one undo step, and the button has to follow the tree.
    for (const int v : { 0, 2, 1, 0 })
    {
        ASSERT_TRUE (undo.undo());
        EXPECT_EQ (v, (int) tree[P::value]);
        EXPECT_EQ (v, button.getCurrentStateIndex());
    }
    // The sound must be back at full level too: undo has to take back the volume a click wrote,
    // not just the state number.
    EXPECT_LT (learntest::renderedLevel (*rig.processor), full * 1.05f);
    EXPECT_GT (learntest::renderedLevel (*rig.processor), full * 0.95f);
}

TEST (TabElements, PadClicksSetTheFilterAndTheHostParameters)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    auto& element = rig.element<ZKXYPadUIElement>();
    auto& pad = element.getPad();
    auto tree = element.getValueTree();
    // The first effect of the first group, which is where both pad bindings point with their
    // indexes of 0.
    auto filter = rig.processor->getPresetTree().getChildWithName (P::groups).getChild (0).getChildWithName (P::effects).getChild (0);

    // The pad keeps a margin of 5 pixels, and Y grows upwards. For the click at (55, 65), X is (55
    // - 5) / 100 = 0.5 and Y is (125 - 65) / 120 = 0.5.
    const std::tuple<float, float, float, float> clicks[] = { { 5, 125, 0, 0 }, { 105, 5, 1, 1 }, { 55, 65, 0.5f, 0.5f } };
    for (const auto& [px, py, x, y] : clicks)
    {
        pad.mouseDown (mouseAt (pad, px, py));
        EXPECT_FLOAT_EQ (x, (float) tree[P::xValue]);
        EXPECT_FLOAT_EQ (y, (float) tree[P::yValue]);
        EXPECT_NEAR (x, rig.parameter ("Filter X"), 1.0e-6f);
        EXPECT_NEAR (y, rig.parameter ("Filter Y"), 1.0e-6f);
        // The linear binding maps 0..1 to 100..10000, so X = 0.5 gives 100 + 9900 * 0.5 = 5050.
        // Resonance takes Y unchanged.
        EXPECT_NEAR (100.0 + 9900.0 * x, (double) filter[P::frequency], 1.0e-3);
        EXPECT_NEAR (y, (double) filter[P::resonance], 1.0e-6);
    }

    // Host automation moves the pad.
    learntest::onOtherThread ([&] { rig.processor->getParameters()[2]->setValueNotifyingHost (0.25f); });
    // The value was set on another thread, so the pad follows once the message loop runs. 0.25 has
    // an exact float value, which makes the plain comparison sound.
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return pad.getXValue() == 0.25f; }));
}

TEST (TabElements, MenuWithAnEmptyOptionKeepsAValueNamingNoEntryAndUndoesTheUsersChoice)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    auto& menu = rig.element<ZKOptionsMenu>();
    auto tree = menu.getValueTree();
    auto groups = rig.processor->getPresetTree().getChildWithName (P::groups);
    const auto panBefore = groups[P::globalPan];
    // Anything the menu posted while being shown gets its chance to run first; otherwise an
    // unwanted pan change could come after the check.
    settle();

    auto& box = menu.getComboBox();
    // The option without a name gets no entry, but the others keep ids counted from their place in
    // the preset: A is 1 and C is 3. Numbering just the visible entries would make C the value 2.
    ASSERT_EQ (2, box.getNumItems());
    EXPECT_EQ (1, box.getItemId (0));
    EXPECT_EQ (3, box.getItemId (1));
    EXPECT_EQ (2, (int) tree[P::value]);
    EXPECT_EQ (panBefore, groups[P::globalPan]); // no option's bindings ran by showing the menu

    // The combo box reports the change through a posted message, so the tree and the pan are
    // checked after settle().
    box.setSelectedId (3);
    settle();
    EXPECT_EQ (3, (int) tree[P::value]);
    EXPECT_DOUBLE_EQ (0.5, (double) groups[P::globalPan]);

    ASSERT_TRUE (rig.processor->undoManager.undo());
    EXPECT_EQ (2, (int) tree[P::value]);
    // The restored value 2 has no entry in the list, and 0 is the combo box's id for nothing
    // selected.
    EXPECT_EQ (0, box.getSelectedId());
}

TEST (TabElements, SnapshotsWithAndWithoutBoundingBoxesAndAFilmStripStepping)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    auto& strip = rig.element<ZKMultiFrameImageUIElement>();
    const auto stripCentre = [&] { return render (strip).getPixelAt (30, 30); };

    // Six rounds go past the end of the four frames and check the wrap to the first.
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_TRUE (near (stripCentre(), lights[i % 4])) << i;
        strip.timerCallback();
    }
    // The loop leaves the strip on frame 2. A chosen frame, with no timer running at rate 0, keeps
    // the saved snapshots the same on each run.
    strip.setFrame (1);

    const auto plain = rig.parent.createComponentSnapshot (rig.parent.getLocalBounds(), true, 1.0f);
    saveSnapshot (plain, "tab_elements");

    rig.view->setShowBoundingBoxes (true);
    const auto boxes = rig.parent.createComponentSnapshot (rig.parent.getLocalBounds(), true, 1.0f);
    saveSnapshot (boxes, "tab_elements_bounding_boxes");

    // Inside the image element's box, beside its picture (kept at its size): red over the ground.
    const auto ground = plain.getPixelAt (345, 65);
    // The 60 by 40 picture is centred in the 120 by 80 element at (340, 60), so it starts at (370,
    // 80). The point (345, 65) is inside the box but beside the picture, and half transparent red
    // is blended over what was there before.
    EXPECT_TRUE (near (boxes.getPixelAt (345, 65), ground.overlaidWith (juce::Colour (0x80ff0000))));
    // The picture's upper band covers rows 80 to 99, so (400, 90) shows the first of its two
    // colours.
    EXPECT_TRUE (near (plain.getPixelAt (400, 90), juce::Colour (0xff2080ff)));
}
