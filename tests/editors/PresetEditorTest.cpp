// The preset editor view on the real processor and the demo bundle: the header, the FILE menu, undo
// and redo, the remembered size, the EDIT menus and the group list following the preset tree.
#include "app/ZKAppWiring.h"
#include "foundation/ValueParsers.h"
#include "editors/ZKSampleEditor.h"
#include "editors/ZKSequenceManagerModal.h"
#include "processor/ZKAudioProcessor.h"
#include "support/OwnDisplay.h"
#include "support/PeerInput.h"
#include "support/ProcessorSupport.h"
#include "support/TestEnvironment.h"
#include "ui/shell/ZKAudioProcessorEditor.h"
#include "ui/shell/ZKModalDialogs.h"
#include "ui/widgets/PixelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// The processor in Rig is prepared with these two figures, and noteRms counts in them: a quarter
// of a second is 11025 samples at this rate, which whole blocks of 512 cover in 22 calls.
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

// Starts the load, then runs the message loop until the loading status reports an end or the wait
// gives up. A refused open, a failed or rejected load and a wait that runs out all come back as
// false.
bool loadAndWait (ZKAudioProcessor& p, const juce::File& file)
{
    using Status = ZKFileManager::LoadingStatus;
    auto& files = p.fileManager;
    const auto result = files.openFile (juce::URL (file), false, false, ZKFileManager::originUser);
    if (! result.success)
        return false;
    // Both conditions are needed. The in-progress flag alone is also clear in states that are no
    // end of a load, and an end state alone could be read while the flag is still set.
    const auto finished = [&files]() -> bool {
        const int state = files.loadingStatus.state.load();
        return ! files.loadingStatus.loadingInProgress.load()
               && (state == Status::complete || state == Status::openFailed || state == Status::rejected);
    };
    // The wait ends on failure as well as on success, so the state is read once more to tell a
    // complete load from the other two ends.
    return zktest::runMessageLoopUntil (finished, 20000) && files.loadingStatus.state.load() == Status::complete;
}

// Covers only what is queued at the moment of the call. A call that one of those posts in its turn
// lands behind the marker and may still be waiting on return.
void flushMessages()
{
    // Posted calls queued so far run before the marker posted behind them.
    std::atomic<bool> done { false };
    juce::MessageManager::callAsync ([&done] { done = true; });
    zktest::runMessageLoopUntil ([&done] { return done.load(); });
}

// The host the preset editor talks to, recording every call.
struct RecordingHost : public ZKPresetEditorHost
{
    // One entry for each call, in the order they came. Tests join the entries into one string, so
    // a missing, extra or reordered call shows up as a difference.
    juce::StringArray calls;
    // Borrowed, not owned. Rig points it at its own window; while it is null, setWindowBounds only
    // records.
    juce::Component* window = nullptr;

    void showMainView() override { calls.add ("main"); }
    void showLoadPresetDialog() override { calls.add ("load"); }
    void showSavePresetDialog() override { calls.add ("save"); }
    void showPresetXML() override { calls.add ("xml"); }
    // Records the request and also carries it out, so a test can follow a resize from the menu
    // through the window's layout to the view. The entry reads like "bounds 0 0 1024 668".
    void setWindowBounds (juce::Rectangle<int> bounds) override
    {
        calls.add ("bounds " + bounds.toString());
        if (window != nullptr)
            window->setBounds (bounds);
    }
    // The answer callback is dropped: a question asked through this host is recorded and never
    // answered. The group list's delete question does not come this way; it opens in Rig's modal
    // manager, where tests press its buttons.
    void showYesNo (const juce::String& message, const juce::String&, const juce::String&,
                    std::function<void (bool)>) override
    {
        calls.add ("yesno " + message);
    }
    void showMessage (const juce::String& message) override { calls.add ("message " + message); }
    void showSequenceManager() override { calls.add ("sequences"); }
};

// A window that the view fills, with the dialog layer over it, as the editor window holds them.
struct Window : public juce::Component
{
    // Every child gets the whole area, hidden ones too, so the dialog layer already has its size
    // when a dialog is first shown.
    void resized() override
    {
        for (auto* child : getChildren())
            child->setBounds (getLocalBounds());
    }
};

// The demo bundle loaded into the real processor and the preset editor shown over it at 1024 x 668.
struct Rig
{
    // The order matters: the preset is loaded before the view is built over the processor, both
    // children are in the window before it gets its size, and refresh comes last, on a view that
    // is laid out.
    Rig()
    {
        processor = zktest::makeOfflineProcessor ({ true, sampleRate, blockSize });
        // Evaluated left to right: without the bundle no load is tried, and the files are waited
        // for only after a complete load. The constructor cannot stop a test, so tests that need
        // the preset assert this flag themselves.
        loaded = zktest::demoBundle().isDirectory() && loadAndWait (*processor, zktest::demoBundle()) && filesOpened();

        // The raw pointer is taken before ownership moves to the view. It stays valid only as long
        // as the view does.
        auto recording = std::make_unique<RecordingHost>();
        host = recording.get();
        host->window = &window;
        view = std::make_unique<ZKSampleEditor> (*processor, std::move (recording), modals);
        // The view goes in first and the dialog layer second, which puts the layer on top.
        // addChildComponent leaves the layer hidden, where addAndMakeVisible shows the view.
        window.addAndMakeVisible (*view);
        window.addChildComponent (modals);
        window.setSize (1024, 668);
        view->refresh();
    }

    // Open dialogs are closed while the view they may answer to still exists. The view goes next,
    // and the flush then runs the calls still queued while the processor, the dialog layer and the
    // window are alive.
    ~Rig()
    {
        modals.hideAllModals();
        view.reset();
        flushMessages();
    }

    // The sample load writes what it learnt of each file into the tree; wait until it has.
    bool filesOpened()
    {
        // A sample counts as opened once it has the _fileLoopEnd property. Those late writes would
        // otherwise turn up as changes between two XML snapshots that a test compares. With no
        // samples at all the condition holds at once.
        return zktest::runMessageLoopUntil ([this]
        {
            for (const auto& group : processor->instrument.groupsTree)
                for (const auto& sample : group)
                    if (sample.hasType ("sample") && ! sample.hasProperty ("_fileLoopEnd"))
                        return false;
            return true;
        }, 20000);
    }

    // The group list belongs to the view, so this may not be called after the view has been reset.
    ZKSampleEditorGroupListBox& list() { return view->getGroupList(); }
    // Read from the instrument on each call, since loading another preset gives it a new groups
    // element. The returned tree is a handle on the live data, so writes through it reach the
    // processor and the list.
    juce::ValueTree groups() { return processor->instrument.groupsTree; }

    // The groups as a preset holds them: without the sample list's bookkeeping of which group it
    // listed a sample under.
    juce::String groupsXml()
    {
        // Works on a deep copy, so that stripping the bookkeeping neither alters the live tree nor
        // sends its listeners any notice.
        auto copy = groups().createCopy();
        const std::function<void (juce::ValueTree)> strip = [&strip] (juce::ValueTree t)
        {
            t.removeProperty ("_groupIndex", nullptr);
            for (auto child : t)
                strip (child);
        };
        strip (copy);
        return copy.toXmlString();
    }
    int rows() { return list().getNumRows(); }

    // A group appended with no undo record (as a loaded preset would hold it).
    void appendGroup (const juce::String& name)
    {
        // The name is set while the group still stands alone, so listeners on the tree hear of one
        // added child that is already complete. Passing nullptr keeps both writes out of the undo
        // history.
        juce::ValueTree group ("group");
        group.setProperty ("name", name, nullptr);
        groups().appendChild (group, nullptr);
    }

    // Looks at the last dialog entry only. The cast gives null when that entry is another kind of
    // dialog, so tests assert the result before they press a button on it.
    ZKYesNoModal* question() { return dynamic_cast<ZKYesNoModal*> (modals.getEntry (modals.getNumEntries() - 1)); }

    // Hands the key straight to the table, so neither keyboard focus nor a window on the desktop
    // is needed.
    void pressDelete() { list().getTable().keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)); }

    // Gives the dialog layer itself a press near its top left corner, away from the question, and
    // then lets whatever that posts run.
    void clickOutside()
    {
        const juce::Point<float> position (2.0f, 2.0f);
        modals.mouseDown (pixeltest::mouseEvent (modals, position, {}));
        flushMessages();
    }

    // The RMS of a note held for a quarter of a second, after its attack.
    float noteRms (int note)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        double sum = 0.0;
        int count = 0;
        // Runs for pos = 0, 512 and so on up to 10752, which is 22 blocks. The first four, below
        // 2048, are rendered but not measured; the other 18 give 18 x 512 = 9216 samples of the
        // first channel.
        for (int pos = 0; pos < 11025; pos += blockSize)
        {
            juce::MidiBuffer midi;
            // The note starts once, on the first sample of the first block. Later blocks carry no
            // events, so it is simply held.
            if (pos == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            processor->processBlock (block, midi);
            if (pos >= 2048)
                for (int i = 0; i < blockSize; ++i, ++count)
                    sum += (double) block.getSample (0, i) * block.getSample (0, i);
        }
        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        // Only the first of these 40 blocks carries the all-notes-off; clearing the buffer leaves
        // the other 39 empty. That gives the release 20480 samples to fade, so the next call
        // measures its own note. One test expects exactly 0 from the call that follows a sounding
        // note.
        for (int i = 0; i < 40; ++i)
        {
            processor->processBlock (block, off);
            off.clear();
        }
        // The lower bound of 1 keeps the division defined should no block be measured.
        return (float) std::sqrt (sum / juce::jmax (1, count));
    }

    // Members are destroyed in reverse order of declaration. The look and feel comes first because
    // the components draw with it, and the processor stands before the dialogs, the window and the
    // view because the view refers to it to its end.
    pixeltest::ScopedLookAndFeel lookAndFeel;
    std::unique_ptr<ZKAudioProcessor> processor;
    bool loaded = false;
    ZKModalManager modals;
    Window window;
    // Owned by the view; dangling once the view has been reset.
    RecordingHost* host = nullptr;
    std::unique_ptr<ZKSampleEditor> view;
};
} // namespace

// Checks three things in turn: the state after a plain load, the layout in pixels, and the colours
// of a rendered image.
TEST (PresetEditor, ShowsTheHeaderAndSelectsTheFirstGroup)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    auto& list = rig.list();

    // The demo bundle holds two groups, Tones and Plucks, and many tests below rely on that order.
    // Selecting the first row must also reach the sample list, which shows the samples of the
    // selected groups.
    EXPECT_EQ (rig.rows(), 2);
    EXPECT_EQ (list.getSelectedRows(), juce::Array<int> ({ 0 }));
    EXPECT_EQ (rig.view->getSampleList().getGroups(), juce::Array<int> ({ 0 }));
    EXPECT_EQ (list.getCellText (0, 1), "0");
    EXPECT_EQ (list.getCellText (0, 2), "Tones");
    EXPECT_EQ (list.getCellText (1, 2), "Plucks");
    EXPECT_EQ (list.getMenuBar().selectedCount, 1);

    // The header buttons stand 10 px apart: 10 + 46 + 10 = 66, 66 + 100 + 10 = 176 and 176 + 30 +
    // 10 = 216. The title is 200 px wide and centred, so it starts at 512 - 100 = 412.
    EXPECT_EQ (rig.view->backButton.getBounds(), juce::Rectangle<int> (10, 10, 46, 36));
    EXPECT_EQ (rig.view->fileButton.getBounds(), juce::Rectangle<int> (66, 10, 100, 30));
    EXPECT_EQ (rig.view->undoButton.getBounds(), juce::Rectangle<int> (176, 10, 30, 30));
    EXPECT_EQ (rig.view->redoButton.getBounds(), juce::Rectangle<int> (216, 10, 30, 30));
    EXPECT_EQ (rig.view->titleLabel.getBounds(), juce::Rectangle<int> (412, 0, 200, 46));
    EXPECT_TRUE (rig.view->fileButton.getTriggeredOnMouseDown());
    // The columns fill the width below the header: 20 %, the 8-px bar, the rest.
    EXPECT_EQ (list.getY(), 46);
    // The window's 668 px less the 46 px header. The width below is a fifth of 1024, or 204.8,
    // hence the tolerance of one pixel.
    EXPECT_EQ (list.getHeight(), 622);
    EXPECT_NEAR (list.getWidth(), 205, 1);
    EXPECT_EQ (rig.view->getSampleList().getX(), list.getRight() + 8);
    EXPECT_EQ (rig.view->getSampleList().getRight(), 1024);

    const auto image = pixeltest::render (rig.window);
    pixeltest::saveSnapshot (image, "editors_preset_editor");

    EXPECT_EQ (image.getPixelAt (300, 20), juce::Colour (0xffffffff)); // the header
    EXPECT_EQ (image.getPixelAt (150, 50), juce::Colour (0xff393939)); // the groups bar, right of EDIT
    // Searches the title's area for dark pixels on the white header, so it proves that some text
    // was drawn there without depending on the exact glyphs.
    const auto title = pixeltest::inkBounds (image.getClippedImage ({ 412, 0, 200, 46 }),
                                             [] (juce::Colour c) { return c.getBrightness() < 0.3f; });
    EXPECT_FALSE (title.isEmpty());

    auto& table = list.getTable();
    // Takes the pixel at the middle height of a row, 200 px into the table, close to the right
    // edge of the 205 px column. The point goes through global coordinates and back by the
    // window's own origin, because the image begins at the window's corner.
    const auto rowPixel = [&] (int row)
    {
        const auto r = table.getRowPosition (row, true);
        const auto at = table.localPointToGlobal (juce::Point<int> (200, r.getCentreY()))
                        - rig.window.localPointToGlobal (juce::Point<int>());
        return image.getPixelAt (at.x, at.y);
    };
    EXPECT_EQ (rowPixel (0), juce::Colour (0xffadd8e6));
    auto& lf = table.getLookAndFeel();
    // The odd row lays the tint over the table's own background, which lies over the white view.
    const auto background = lf.findColour (juce::ListBox::backgroundColourId);
    // Three per cent of the way from the background to the text colour. The expected pixel is then
    // built up in painting order, white view, background, tint, and compared with a tolerance of 3
    // because each blend rounds.
    const auto tint = background.interpolatedWith (lf.findColour (juce::ListBox::textColourId), 0.03f);
    const auto expected = juce::Colours::white.overlaidWith (background).overlaidWith (tint);
    const auto row1 = rowPixel (1);
    EXPECT_NEAR (row1.getRed(), expected.getRed(), 3);
    EXPECT_NEAR (row1.getGreen(), expected.getGreen(), 3);
    EXPECT_NEAR (row1.getBlue(), expected.getBlue(), 3);
    EXPECT_NE (row1, rowPixel (2)); // below the rows: the background alone
}

// Starts from a loaded preset on purpose: the view has a group selected by then, and both the
// selection and the sample list must let go of it when the groups vanish.
TEST (PresetEditor, APresetWithoutGroupsShowsTwoEmptyLists)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    rig.processor->fileManager.newPreset();
    flushMessages();
    rig.view->refresh();

    EXPECT_EQ (rig.rows(), 0);
    EXPECT_TRUE (rig.list().getSelectedRows().isEmpty());
    EXPECT_TRUE (rig.view->getSampleList().getGroups().isEmpty());
}

// Nothing here depends on the preset's content, so this test does not assert that the bundle was
// loaded.
TEST (PresetEditor, TheFileMenuAndTheBackButtonReachTheHost)
{
    Rig rig;
    // The menu is built but never shown; the iterator visits the items in display order. The
    // numbers are item ids and do not follow that order: 4 stands last, after 5 and 6.
    const auto menu = rig.view->buildFileMenu();
    juce::StringArray items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items.add (item.isSeparator ? juce::String ("-") : item.text + "=" + juce::String (item.itemID));
        EXPECT_TRUE (item.isEnabled);
    }
    EXPECT_EQ (items.joinIntoString ("|"),
               "New=1|Load...=2|Save...=3|Show Preset XML...=5|-|Sequence Manager...=6|-|Reset Window Size=4");

    // Five ids but four calls: 0 is what a popup menu reports when it is dismissed, and it must do
    // nothing. New and Reset Window Size are left out, as neither belongs to the recorded dialogs.
    for (int id : { 2, 3, 5, 6, 0 })
        rig.view->fileMenuItemChosen (id);
    EXPECT_EQ (rig.host->calls.joinIntoString (","), "load,save,xml,sequences");

    rig.host->calls.clear();
    // triggerClick posts the click, so the flush has to come before the checks. The recording host
    // hides nothing when it is asked for the main view, which means the view must have hidden
    // itself.
    rig.view->backButton.triggerClick();
    flushMessages();
    EXPECT_EQ (rig.host->calls.joinIntoString (","), "main");
    EXPECT_FALSE (rig.view->isVisible());
}

TEST (PresetEditor, ResetWindowSizeIsRememberedOnlyWhileShown)
{
    Rig rig;
    auto* settings = rig.processor->settings.getUserSettings();
    ASSERT_NE (settings, nullptr);

    // Moves the window off its default size first, since Rig opens it at 1024 x 668 already and a
    // reset would otherwise change nothing.
    rig.window.setSize (900, 700);
    rig.view->fileMenuItemChosen (ZKSampleEditor::resetWindowSizeItem);
    EXPECT_EQ (rig.host->calls.joinIntoString (","), "bounds 0 0 1024 668");
    EXPECT_EQ (rig.window.getBounds(), juce::Rectangle<int> (0, 0, 1024, 668));
    EXPECT_EQ (settings->getIntValue ("sampleEditorWidth"), 1024);
    EXPECT_EQ (settings->getIntValue ("sampleEditorHeight"), 668);
    // The size must have been written out by then, not merely set in memory and left for a later
    // save.
    EXPECT_FALSE (settings->needsToBeSaved());

    // The window still resizes its hidden child, so the view does receive the new bounds. The
    // stored size must stay as it was, or the size of another view would be remembered as this
    // one's.
    rig.view->setVisible (false);
    rig.window.setSize (1200, 800);
    EXPECT_EQ (settings->getIntValue ("sampleEditorWidth"), 1024);
    EXPECT_EQ (settings->getIntValue ("sampleEditorHeight"), 668);
}

TEST (PresetEditor, UndoAndRedoAlwaysStartASampleLoad)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    auto& status = rig.processor->fileManager.loadingStatus;
    // There is nothing to undo in this test, so the preset has to read the same after both clicks;
    // the start of a load is the only effect looked for.
    const auto xml = rig.processor->instrument.rootTree.toXmlString();
    EXPECT_FALSE (rig.processor->undoManager.canUndo());

    for (auto* button : { &rig.view->undoButton, &rig.view->redoButton })
    {
        // A state set by hand as a marker: if it is gone after the click, a load has started and
        // replaced it.
        status.state = ZKFileManager::LoadingStatus::openFailed;
        button->triggerClick();
        flushMessages();
        EXPECT_NE (status.state.load(), (int) ZKFileManager::LoadingStatus::openFailed);
        EXPECT_EQ (rig.processor->instrument.rootTree.toXmlString(), xml);
    }
}

// The timer callback closes the current undo step. Calling it directly stands for one period
// passing, so no test has to wait in real time.
TEST (PresetEditor, TheTimerDrawsTheUndoSteps)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    auto& undo = rig.processor->undoManager;
    auto group = rig.groups().getChild (0);

    // Three writes of 1, 2 and 3, then one undo. Without ticks between them they form a single
    // step, and the undo removes the property altogether. With a tick after each write only the
    // last is taken back, which leaves 2.
    for (bool boundaries : { false, true })
    {
        rig.view->timerCallback();
        for (int i = 1; i <= 3; ++i)
        {
            group.setProperty ("groupTuning", i, &undo);
            if (boundaries)
                rig.view->timerCallback();
        }
        rig.view->timerCallback();
        undo.undo();
        EXPECT_EQ (group.getProperty ("groupTuning").toString(), boundaries ? "2" : "") << boundaries;
        // Removed without an undo record, and the history is cleared after it, so that the second
        // pass starts from the same state as the first.
        group.removeProperty ("groupTuning", nullptr);
        undo.clearUndoHistory();
    }
}

// Each gesture is one undo step, however many periods of the transaction timer it lasts: a region
// dragged, an edge pulled, a region dragged after a lasso, a slider drawn and a value typed, all
// through the window's peer as the windowing system delivers them, with the timer's period passing
// three times during each. An edit made just before the press stays a step of its own.
TEST (PresetEditor, EveryGestureIsOneUndoStep)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    // Puts the window on the desktop to give it a peer, through which the mouse and key events
    // below are delivered.
    rig.window.addToDesktop (0);
    rig.window.setVisible (true);
    rig.view->refresh();
    auto& undo = rig.processor->undoManager;
    auto& sampleList = rig.view->getSampleList();
    auto& stage = sampleList.getStage();
    auto& bar = sampleList.getMapperBox().getRegionEditBar();
    // The drags move by rows of a 127th of the stage's height, so below 127 px a row would be less
    // than a pixel. The cases also address regions 0 to 3 by index.
    ASSERT_GE (stage.getHeight(), 127);
    ASSERT_GE (stage.getNumRegionComponents(), 4);

    zktest::PeerMouse mouse (rig.window);
    // Turns a point in any component into window coordinates, in which the mouse events are given.
    const auto in = [&rig] (juce::Component& c, juce::Point<int> p) { return rig.window.getLocalPoint (&c, p).toFloat(); };
    // Takes the point as fractions of the region's size: 0.5, 0.5 is its centre and 1.0, 0.5 the
    // middle of its right edge. It is worked out at each call, because regions move as the cases
    // run.
    const auto regionPoint = [&] (int i, float fx, float fy)
    {
        auto& r = *stage.getRegionComponent (i);
        return in (r, { (int) ((float) r.getWidth() * fx), (int) ((float) r.getHeight() * fy) });
    };
    const auto column = stage.semitoneWidth();
    const auto row = (float) stage.getHeight() / 127.0f;
    // A press, four moves by the step with the timer's period passing between them, a release.
    const auto drag = [&] (juce::Point<float> from, juce::Point<float> step)
    {
        mouse.down (from);
        auto at = from;
        // The edit must still count as in progress after each tick, and be over once the button is
        // up. That state is what keeps the ticks from cutting one drag into several steps.
        for (int i = 0; i < 4; ++i)
        {
            at += step;
            mouse.drag (at);
            rig.view->timerCallback();
            EXPECT_TRUE (rig.view->gestures.isEditInProgress());
        }
        mouse.up (at);
        EXPECT_FALSE (rig.view->gestures.isEditInProgress());
    };
    const auto select = [&] (int i) { mouse.click (regionPoint (i, 0.5f, 0.5f)); };

    struct Case
    {
        const char* name;
        std::function<void()> gesture;
    };
    const Case cases[] = {
        { "drag", [&] { select (1); drag (regionPoint (1, 0.5f, 0.5f), { -column, row * 3.0f }); } },
        { "right edge", [&] { select (2); drag (regionPoint (2, 1.0f, 0.5f).translated (-2.0f, 0.0f), { column, 0.0f }); } },
        { "lasso, then drag", [&]
          {
              // From the empty stage right of the last region, over the two regions of the top note.
              auto& viewport = sampleList.getMapperBox().viewport;
              const auto right = in (viewport, { viewport.getMaximumVisibleWidth() - 3, 5 });
              mouse.down (right);
              mouse.drag (regionPoint (2, 0.5f, 0.5f));
              mouse.drag (regionPoint (3, 0.5f, 0.5f));
              mouse.up (regionPoint (3, 0.5f, 0.5f));
              EXPECT_EQ (stage.selectedRegions.size(), 2);
              // No select() comes before this drag, since it has to start from the selection the
              // lasso just made.
              drag (regionPoint (3, 0.5f, 0.3f), { -column * 2.0f, -row * 2.0f });
          } },
        { "slider", [&] { select (0); drag (in (bar.rootNoteInput.slider, bar.rootNoteInput.slider.getLocalBounds().getCentre()), { 0.0f, -6.0f }); } },
        { "typed value", [&]
          {
              select (0);
              auto& slider = bar.hiNoteInput.slider;
              mouse.click (in (slider, slider.getLocalBounds().getCentre()));
              // The click on the field must already count as an edit. Otherwise the ticks between
              // the typed characters could close the step before Return hands the value over.
              ASSERT_TRUE (rig.view->gestures.isEditInProgress());
              for (auto c : juce::String ("C4"))
              {
                  zktest::pressKey (rig.window, juce::KeyPress ((int) c, {}, c));
                  rig.view->timerCallback();
              }
              zktest::pressKey (rig.window, juce::KeyPress (juce::KeyPress::returnKey));
              flushMessages(); // the field hands its text over in a posted call
              // Note names put middle C, note 60, at C3, so C4 is 60 + 12 = 72.
              EXPECT_EQ (rig.groups().getChild (0).getChild (0)["hiNote"].toString(), "72");
          } },
    };

    auto group = rig.groups().getChild (0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The tick closes whatever came before, and the tuning written next opens a step of its
        // own. No tick follows that write, so the gesture itself has to begin a new step on the
        // press.
        rig.view->timerCallback();
        group.setProperty ("groupTuning", 1, &undo);
        // Taken with the tuning already in place. If the gesture had joined that edit's step, the
        // undo below would remove the tuning too and the XML would no longer match.
        const auto before = rig.groupsXml();
        const auto steps = undo.getUndoDescriptions().size();

        c.gesture();
        rig.view->timerCallback();
        EXPECT_NE (rig.groupsXml(), before);
        // The step count was read after the tuning edit and includes it, so it goes from one to
        // two here, whatever number of ticks the gesture lasted.
        EXPECT_EQ (undo.getUndoDescriptions().size(), steps + 1);

        undo.undo();
        flushMessages();
        EXPECT_EQ (rig.groupsXml(), before);
        group.removeProperty ("groupTuning", nullptr);
        undo.clearUndoHistory();
    }
    rig.window.removeFromDesktop();
}

// Ctrl+Z undoes and Ctrl+Shift+Z or Ctrl+Y redo, as the header's buttons do, wherever the focus is
// in the view: the view itself, the lists, the buttons, the mapper's keyboard (which takes Z with
// any modifier for its octave shift) and every other control that takes the focus.
TEST (PresetEditor, TheUndoAndRedoKeysReachTheView)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    rig.window.addToDesktop (0);
    rig.window.setVisible (true);
    rig.view->refresh();
    EXPECT_TRUE (rig.view->hasKeyboardFocus (false));

    auto& undo = rig.processor->undoManager;
    auto group = rig.groups().getChild (0);
    const auto command = juce::ModifierKeys::commandModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;

    // Gathers the view and, through all levels below it, each showing component that wants the
    // focus. A child that does not want it is still searched, as its own children may.
    juce::Array<juce::Component*> focusable { rig.view.get() };
    const std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (child->isShowing() && child->getWantsKeyboardFocus())
                focusable.add (child);
            collect (*child);
        }
    };
    collect (*rig.view);
    auto& keyboard = rig.view->getSampleList().getMapperBox().getKeyboard();
    // Makes sure the search found the two controls that matter most here; a search that missed
    // them would let the loop pass without testing them.
    ASSERT_TRUE (focusable.contains (&keyboard));
    ASSERT_TRUE (focusable.contains (&rig.list().getTable()));
    // Kept for the check after the loop: had the keyboard taken a Z for itself, its octave would
    // have moved.
    const int octave = keyboard.getKeyMappingOctave();

    for (auto* focused : focusable)
    {
        SCOPED_TRACE (typeid (*focused).name());
        // Another test on the display may take the window system's focus at any moment: grab again
        // until it holds (the keys below go through the window at once, whoever has it then).
        ASSERT_TRUE (zktest::runMessageLoopUntil ([focused]
        {
            focused->grabKeyboardFocus();
            return focused->hasKeyboardFocus (false);
        }, 20000));
        // A new transaction on either side makes this write exactly one step, so one undo removes
        // the tuning and one redo brings back 5.
        undo.beginNewTransaction();
        group.setProperty ("groupTuning", 5, &undo);
        undo.beginNewTransaction();

        // The keys run undo, redo with Shift, undo, redo with Y. Each must also be reported as
        // handled, and the property's presence shows which way it went.
        EXPECT_TRUE (zktest::pressKey (rig.window, juce::KeyPress ('z', command, 0)));
        EXPECT_FALSE (group.hasProperty ("groupTuning"));
        EXPECT_TRUE (zktest::pressKey (rig.window, juce::KeyPress ('z', command | shift, 0)));
        EXPECT_EQ (group["groupTuning"].toString(), "5");
        EXPECT_TRUE (zktest::pressKey (rig.window, juce::KeyPress ('z', command, 0)));
        EXPECT_TRUE (zktest::pressKey (rig.window, juce::KeyPress ('y', command, 0)));
        EXPECT_EQ (group["groupTuning"].toString(), "5");

        group.removeProperty ("groupTuning", nullptr);
        undo.clearUndoHistory();
    }
    EXPECT_EQ (keyboard.getKeyMappingOctave(), octave);
    rig.window.removeFromDesktop();
}

// As the user met it, with real keys on an X server of the test's own (the mapper's keyboard reads
// the held keys from the X events): a click and a drag on a region leave the focus on the mapper's
// keyboard; Ctrl+Z then undoes the drag and leaves the keyboard's octave alone, and Ctrl+Y redoes it.
TEST (PresetEditor, CtrlZUndoesADragInTheMapperWithRealKeys)
{
    if (! zktest::runOnOwnDisplay())
        return;
    // Asked for first, so that a missing tool is reported by name and not as keys that never
    // arrive.
    ASSERT_TRUE (zktest::runToEnd ({ "xdotool", "version" })) << "xdotool is missing (scripts/setup installs it)";

    Rig rig;
    ASSERT_TRUE (rig.loaded);
    rig.window.addToDesktop (0);
    rig.window.setVisible (true);
    rig.view->refresh();
    flushMessages();

    // F12, which nothing in the view takes, marks the end of each batch of keys.
    struct Marks : juce::KeyListener
    {
        // Returning false lets the key travel on, so the listener only counts and takes nothing
        // away from the view.
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override
        {
            marks += key.getKeyCode() == juce::KeyPress::F12Key ? 1 : 0;
            return false;
        }
        int marks = 0;
    } marks;
    rig.window.addKeyListener (&marks);
    // Sends the keys and F12 in one run of the tool. Its exit does not mean that the window has
    // handled them; the message loop runs until the count of marks has gone up, and by then the
    // keys ahead of F12 have been handled as well.
    const auto type = [&] (const char* keys)
    {
        const int before = marks.marks;
        return zktest::runToEnd ({ "xdotool", "key", "--delay", "20", keys, "F12" })
               && zktest::runMessageLoopUntil ([&] { return marks.marks > before; }, 20000);
    };

    auto& stage = rig.view->getSampleList().getStage();
    auto& keyboard = rig.view->getSampleList().getMapperBox().getKeyboard();
    const auto sample = getNthChildOfType (rig.groups().getChild (0), "sample", 0);
    const int loNote = (int) sample["loNote"], hiNote = (int) sample["hiNote"];

    zktest::PeerMouse mouse (rig.window);
    const auto from = mouse.centreOf (*stage.getRegionComponent (0));
    // Three semitones to the right, made in two moves of half the way each. The sample's lowest
    // note has to rise by exactly 3.
    const juce::Point<float> by (stage.semitoneWidth() * 3.0f, 0.0f);
    mouse.down (from);
    mouse.drag (from + by * 0.5f);
    mouse.drag (from + by);
    mouse.up (from + by);
    flushMessages();
    ASSERT_EQ ((int) sample["loNote"], loNote + 3);
    EXPECT_TRUE (keyboard.hasKeyboardFocus (false));
    rig.view->timerCallback(); // the drag's step closes, as it does 500 ms later

    const int octave = keyboard.getKeyMappingOctave();
    ASSERT_TRUE (type ("ctrl+z"));
    EXPECT_EQ ((int) sample["loNote"], loNote);
    EXPECT_EQ ((int) sample["hiNote"], hiNote);
    EXPECT_EQ (keyboard.getKeyMappingOctave(), octave);

    // Y redoes the drag, so the note is 3 higher again. Nothing is left to redo when Ctrl+Shift+Z
    // follows, and the note stays there; the last Ctrl+Z takes it back.
    ASSERT_TRUE (type ("ctrl+y"));
    EXPECT_EQ ((int) sample["loNote"], loNote + 3);
    ASSERT_TRUE (type ("ctrl+shift+z"));
    EXPECT_EQ ((int) sample["loNote"], loNote + 3);
    ASSERT_TRUE (type ("ctrl+z"));
    EXPECT_EQ ((int) sample["loNote"], loNote);
    EXPECT_EQ (keyboard.getKeyMappingOctave(), octave);

    // The listener is declared after the rig and therefore destroyed before it, so it must be
    // taken off the window first.
    rig.window.removeKeyListener (&marks);
    rig.window.removeFromDesktop();
}

TEST (PresetEditor, TheEditMenuFollowsTheCounts)
{
    struct Case
    {
        // barType 0 is the groups bar, whose ids are the sample bar's plus 100, and 1 is the
        // samples bar. Copy and Delete need a selection, Paste a filled clipboard. The wording
        // follows the selection alone: one selected gives the singular, none or several the
        // plural, even for Paste with two items on the clipboard.
        int barType, selected, clipboard;
        const char* expected;
    };
    // text=id, "!" when disabled, "^" when a shortcut is shown.
    const Case cases[] = {
        { 0, 0, 0, "Add Group=101|Copy Groups=103!^|Paste Groups=104!^|Delete Groups...=102!^|-|Select All=105^" },
        { 0, 1, 0, "Add Group=101|Copy Group=103^|Paste Group=104!^|Delete Group...=102^|-|Select All=105^" },
        { 0, 2, 0, "Add Group=101|Copy Groups=103^|Paste Groups=104!^|Delete Groups...=102^|-|Select All=105^" },
        { 1, 0, 0, "Add Sample=1|Copy Samples=3!^|Paste Samples=4!^|Delete Samples...=2!^|-|Select All=5^" },
        { 1, 1, 2, "Add Sample=1|Copy Sample=3^|Paste Sample=4^|Delete Sample...=2^|-|Select All=5^" },
        { 1, 2, 1, "Add Sample=1|Copy Samples=3^|Paste Samples=4^|Delete Samples...=2^|-|Select All=5^" },
        { 1, 0, 1, "Add Sample=1|Copy Samples=3!^|Paste Samples=4^|Delete Samples...=2!^|-|Select All=5^" },
    };

    pixeltest::ScopedLookAndFeel lf;
    for (const auto& c : cases)
    {
        ZKSampleEditorMenuBar bar (c.barType);
        bar.selectedCount = c.selected;
        bar.clipboardCount = c.clipboard;
        juce::StringArray items;
        juce::StringArray shortcuts;
        const auto menu = bar.buildEditMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSeparator)
            {
                // A separator has no id and no shortcut, so it skips the rest and adds nothing to
                // the list of shortcuts.
                items.add ("-");
                continue;
            }
            items.add (item.text + "=" + juce::String (item.itemID) + (item.isEnabled ? "" : "!")
                       + (item.shortcutKeyDescription.isEmpty() ? "" : "^"));
            shortcuts.add (item.shortcutKeyDescription);
        }
        EXPECT_EQ (items.joinIntoString ("|"), c.expected) << c.barType << " " << c.selected << " " << c.clipboard;
        // Five items give five descriptions. The string begins with a comma because Add has no
        // shortcut and contributes an empty first entry.
        EXPECT_EQ (shortcuts.joinIntoString (","),
                   "," + juce::KeyPress ('c', juce::ModifierKeys::ctrlModifier, 0).getTextDescription() + ","
                       + juce::KeyPress ('v', juce::ModifierKeys::ctrlModifier, 0).getTextDescription() + ","
                       + juce::KeyPress (juce::KeyPress::backspaceKey).getTextDescription() + ","
                       + juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0).getTextDescription());
        EXPECT_EQ (bar.listViewButton.isVisible(), c.barType == 1);
        EXPECT_EQ (bar.mapperViewButton.isVisible(), c.barType == 1);
    }
}

TEST (PresetEditor, TheViewButtonsSwitchTheMode)
{
    pixeltest::ScopedLookAndFeel lf;
    struct Recorder : ZKSampleEditorMenuBar::Listener
    {
        // Records every notice, repeated modes included.
        juce::Array<int> modes;
        void menuItemChosen (ZKSampleEditorMenuBar*, int, int) override {}
        void viewModeChanged (ZKSampleEditorMenuBar*, int mode) override { modes.add (mode); }
    } recorder;

    ZKSampleEditorMenuBar bar (1);
    bar.setSize (400, 33);
    bar.addListener (&recorder);
    // Counted from the right edge with 5 px margins: 400 - 5 - 23 = 372, then 372 - 5 - 23 = 344.
    // The title begins where the EDIT button ends, at 5 + 96 = 101.
    EXPECT_EQ (bar.listViewButton.getBounds(), juce::Rectangle<int> (344, 5, 23, 23));
    EXPECT_EQ (bar.mapperViewButton.getBounds(), juce::Rectangle<int> (372, 5, 23, 23));
    EXPECT_EQ (bar.titleLabel.getBounds(), juce::Rectangle<int> (101, 0, 200, 33));
    EXPECT_EQ (bar.editButton.getBounds(), juce::Rectangle<int> (5, 5, 96, 23));

    bar.listViewButton.triggerClick();
    bar.listViewButton.triggerClick();
    bar.mapperViewButton.triggerClick();
    flushMessages();
    // The list is mode 2 and the mapper mode 1. A second click on the button of the current mode
    // sends its notice again and does not toggle the button off.
    EXPECT_EQ (recorder.modes, juce::Array<int> ({ 2, 2, 1 }));
    EXPECT_EQ (bar.viewMode, 1);
    EXPECT_TRUE (bar.mapperViewButton.getToggleState());
    EXPECT_FALSE (bar.listViewButton.getToggleState());
    bar.removeListener (&recorder);

    const auto image = pixeltest::render (bar);
    pixeltest::saveSnapshot (image, "editors_samples_bar");
    EXPECT_EQ (image.getPixelAt (330, 16), juce::Colour (0xff393939));
}

TEST (PresetEditor, AddingAGroupIsOneUndoStep)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    // Appended outside the undo history, so the undo at the end has to leave it in place and take
    // back only the group added through the menu.
    rig.appendGroup ("Third");
    ASSERT_EQ (rig.rows(), 3);

    rig.view->timerCallback();
    // 101 is the id of Add Group. The new row comes last, and the selection stays on row 0.
    rig.list().menuItemChosen (&rig.list().getMenuBar(), 0, 101);
    EXPECT_EQ (rig.rows(), 4);
    EXPECT_EQ (rig.list().getCellText (3, 2), "Untitled");
    // The instrument's own list of groups is checked beside the rows, because both have to follow
    // the tree.
    EXPECT_EQ (rig.processor->instrument.groups.size(), 4);
    EXPECT_EQ (rig.list().getSelectedRows(), juce::Array<int> ({ 0 }));

    rig.view->timerCallback();
    rig.processor->undoManager.undo();
    flushMessages();
    EXPECT_EQ (rig.rows(), 3);
    EXPECT_EQ (rig.processor->instrument.groups.size(), 3);
}

TEST (PresetEditor, DeletingGroupsAsksFirst)
{
    struct Case
    {
        const char* name;
        // How the question is answered. Each case runs on a fresh rig, so a deletion in one does
        // not reach the next.
        std::function<void (Rig&)> answer;
        bool removed;
    };
    const Case cases[] = {
        { "yes", [] (Rig& r) { r.question()->yesButton.triggerClick(); flushMessages(); }, true },
        { "no", [] (Rig& r) { r.question()->noButton.triggerClick(); flushMessages(); }, false },
        { "outside click", [] (Rig& r) { r.clickOutside(); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        ASSERT_TRUE (rig.loaded);
        rig.appendGroup ("Third");
        const auto before = rig.groupsXml();
        auto& table = rig.list().getTable();
        table.selectRow (0);
        // The last argument keeps the earlier selection, which leaves rows 0 and 2 selected. With
        // a gap between them, deleting one shifts the index of the other, so a deletion that
        // ignored the shift would hit the wrong group.
        table.selectRow (2, false, false);
        rig.view->timerCallback();

        rig.pressDelete();
        ASSERT_NE (rig.question(), nullptr);
        EXPECT_EQ (rig.question()->messageLabel.getText(),
                   "Are you sure you want to delete\n these 2 groups? Any samples under\nthese groups will be deleted as well.");
        EXPECT_EQ (rig.question()->getWidth(), 300);
        EXPECT_EQ (rig.question()->getHeight(), 110);
        EXPECT_EQ (rig.question()->yesButton.getButtonText(), "Yes");
        EXPECT_EQ (rig.question()->noButton.getButtonText(), "No");

        c.answer (rig);
        EXPECT_EQ (rig.modals.getNumEntries(), 0);
        if (! c.removed)
        {
            // A refusal leaves the tree and the selection as they were, whether it came from the
            // button or from a click beside the dialog.
            EXPECT_EQ (rig.groupsXml(), before);
            EXPECT_EQ (rig.list().getSelectedRows(), juce::Array<int> ({ 0, 2 }));
            continue;
        }

        EXPECT_EQ (rig.rows(), 1);
        EXPECT_EQ (rig.list().getCellText (0, 2), "Plucks");
        EXPECT_TRUE (rig.list().getSelectedRows().isEmpty());
        EXPECT_TRUE (rig.view->getSampleList().getGroups().isEmpty());
        EXPECT_EQ (rig.processor->instrument.groups.size(), 1);

        // One undo must bring both groups back in their old places, since the comparison covers
        // the order as well.
        rig.processor->undoManager.undo();
        flushMessages();
        EXPECT_EQ (rig.groupsXml(), before);
        EXPECT_EQ (rig.processor->instrument.groups.size(), 3);
    }
}

// Asks for the text directly, without a dialog. A count of 1 gives "this group", where the two
// groups above give "these 2 groups".
TEST (PresetEditor, OneGroupAsksInTheSingular)
{
    EXPECT_EQ (ZKSampleEditorGroupListBox::deleteQuestion (1),
               "Are you sure you want to delete\n this group? Any samples under\nthis groups will be deleted as well.");
}

TEST (PresetEditor, AForeignChildBeforeTheGroupsChangesNoRow)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    // The extra element moves the groups to child indices 1 and 2 while their rows remain 0 and 1.
    // Taking the row for a child index would delete this element in place of the first group.
    rig.groups().addChild (juce::ValueTree ("tag"), 0, nullptr);
    flushMessages();

    // Rows are the group elements only: row 0 is still the first group.
    EXPECT_EQ (rig.rows(), 2);
    EXPECT_EQ (rig.list().getCellText (0, 2), "Tones");

    rig.list().getTable().selectRow (0);
    // 102 is the id of Delete Group, the menu's way to the same question as the delete key.
    rig.list().menuItemChosen (&rig.list().getMenuBar(), 0, 102);
    ASSERT_NE (rig.question(), nullptr);
    EXPECT_EQ (rig.question()->messageLabel.getText(), ZKSampleEditorGroupListBox::deleteQuestion (1));
    rig.question()->yesButton.triggerClick();
    flushMessages();

    EXPECT_EQ (rig.groups().getNumChildren(), 2);
    EXPECT_TRUE (rig.groups().getChild (0).hasType ("tag"));
    EXPECT_EQ (rig.groups().getChild (1).getProperty ("name").toString(), "Plucks");
    // Waits until the instrument has dropped the group, so the notes below are rendered from what
    // is left.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return rig.processor->instrument.groups.size() == 1; }));
    EXPECT_GT (rig.noteRms (84), 0.001f); // a pluck
    EXPECT_EQ (rig.noteRms (60), 0.0f);   // a tone, gone with its group
}

// One thread renders without pause while the message thread deletes the group that is sounding.
// The two atomics are all that the test itself shares between them.
TEST (PresetEditor, DeletingASoundingGroupWhileItRenders)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, blockSize);
        while (! stop)
        {
            juce::MidiBuffer midi;
            // Strikes note 60, one of the first group's tones, again on every eighth block, so the
            // group keeps getting notes while it is being deleted.
            if (blocks % 8 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            rig.processor->processBlock (block, midi);
            ++blocks;
        }
    });

    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return blocks.load() > 20; }));
    rig.list().getTable().selectRow (0);
    rig.pressDelete();
    ASSERT_NE (rig.question(), nullptr);
    rig.question()->yesButton.triggerClick();
    const int after = blocks.load();
    // Waits for the group to be gone and for more than 20 further blocks, so that rendering has
    // gone on past the click and not merely up to it.
    zktest::runMessageLoopUntil ([&] { return rig.processor->instrument.groups.size() == 1 && blocks.load() > after + 20; }, 20000);
    // The thread uses the rig's processor, so it is stopped and joined before the rig can be
    // destroyed.
    stop = true;
    audio.join();
    EXPECT_EQ (rig.processor->instrument.groups.size(), 1);
    EXPECT_EQ (rig.rows(), 1);
}

TEST (PresetEditor, TheListFollowsTheTree)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    auto& undo = rig.processor->undoManager;
    auto group = rig.groups().getChild (1);

    rig.view->timerCallback();
    group.setProperty ("name", "Renamed", &undo);
    // Read without a flush: a change made on the message thread shows in the list at once.
    EXPECT_EQ (rig.list().getCellText (1, 2), "Renamed");
    rig.view->timerCallback();
    undo.undo();
    EXPECT_EQ (rig.list().getCellText (1, 2), "Plucks");
    group.removeProperty ("name", nullptr);
    // Without a name the row falls back to "Group" and its index counted from zero, so the second
    // row reads "Group 1".
    EXPECT_EQ (rig.list().getCellText (1, 2), "Group 1");

    // A notice from another thread is posted to the message thread.
    std::thread ([&] { rig.appendGroup ("From elsewhere"); }).join();
    flushMessages();
    EXPECT_EQ (rig.list().getTable().getNumRows(), 3);

    // A second preset: the list follows the instrument's new groups element.
    const auto preset = zktest::makeTempFolder ("second").getChildFile ("Second.zkpreset");
    ASSERT_TRUE (preset.replaceWithText ("<Corvalinthrop><groups><group name=\"X\"/><group name=\"Y\"/>"
                                         "<group name=\"Z\"/></groups></Corvalinthrop>"));
    ASSERT_TRUE (loadAndWait (*rig.processor, preset));
    rig.view->refresh();
    EXPECT_EQ (rig.rows(), 3);
    EXPECT_EQ (rig.list().getCellText (2, 2), "Z");
    EXPECT_FALSE (rig.processor->undoManager.canUndo());
    // Appended to the groups element of the new preset. The fourth row proves that the list now
    // listens to that element and not to the one it had before.
    rig.appendGroup ("W");
    EXPECT_EQ (rig.list().getTable().getNumRows(), 4);
}

TEST (PresetEditor, ANoticeAfterTheListHasGoneIsHarmless)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    std::thread ([&] { rig.appendGroup ("Late"); }).join(); // posts an update

    // A delete question still open when the view goes answers into nothing.
    rig.list().getTable().selectRow (0);
    rig.pressDelete();
    // Kept as a pointer because the dialog belongs to the modal manager, which outlives the view.
    auto* question = rig.question();
    ASSERT_NE (question, nullptr);
    rig.view.reset();
    question->yesButton.triggerClick();
    flushMessages();
    // The two groups of the bundle and the late one: the Yes pressed after the view had gone
    // deleted nothing.
    EXPECT_EQ (rig.groups().getNumChildren(), 3);
    EXPECT_EQ (rig.processor->instrument.groups.size(), 3);
}

TEST (PresetEditor, TheEditorWindowEmbedsThePresetEditor)
{
    ZKAppWiring::registerFactories();
    // The caller owns the editor it gets from the processor. The inner block destroys it while the
    // processor is still alive, and the flush after the block runs what it left queued.
    auto processor = zktest::makeOfflineProcessor ({ false, 0.0 });
    {
        std::unique_ptr<ZKAudioProcessorEditor> editor (
            dynamic_cast<ZKAudioProcessorEditor*> (processor->createEditorIfNeeded()));
        ASSERT_NE (editor, nullptr);
        auto* view = dynamic_cast<ZKSampleEditor*> (editor->getPresetEditor());
        ASSERT_NE (view, nullptr);

        editor->showView (ZKAudioProcessorEditor::viewPresetEditor, false);
        EXPECT_TRUE (view->isVisible());
        // The preset editor's own minimum holds while it is shown; the main view's again after it.
        ASSERT_NE (editor->getConstrainer(), nullptr);
        EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 812);
        EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), 600);
        // The same menu item as with the recording host, but here the editor window is the real
        // host and has to carry out the resize itself.
        view->fileMenuItemChosen (ZKSampleEditor::resetWindowSizeItem);
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1024, 668));
        EXPECT_EQ (view->getBounds(), juce::Rectangle<int> (0, 0, 1024, 668));
        EXPECT_EQ (processor->settings.getUserSettings()->getIntValue ("sampleEditorHeight"), 668);

        view->fileMenuItemChosen (ZKSampleEditor::sequenceManagerItem);
        auto& modals = editor->getModalManager();
        // The sequence manager opens in the editor's own dialog layer as its single entry. It is
        // closed again before the back button is tried.
        ASSERT_EQ (modals.getNumEntries(), 1);
        auto* sequences = dynamic_cast<ZKSequenceManagerModal*> (modals.getEntry (0));
        ASSERT_NE (sequences, nullptr);
        EXPECT_EQ (sequences->getWidth(), 400);
        EXPECT_EQ (sequences->getHeight(), 210);
        modals.hideAllModals();
        flushMessages();

        view->backButton.triggerClick();
        flushMessages();
        EXPECT_EQ (editor->getCurrentView(), (int) ZKAudioProcessorEditor::viewMain);
        EXPECT_FALSE (view->isVisible());
        EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), 375);
    }
    flushMessages();
}

// At the smallest size the editor window allows it, the preset editor keeps every part usable: a
// stage tall enough to edit, regions tall enough for their names, a waveform, and every value
// whole. A stage made lower than that (here by a window below the editor's minimum) says so.
TEST (PresetEditor, AtItsSmallestEveryPartStaysUsable)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    auto& sampleList = rig.view->getSampleList();
    auto& stage = sampleList.getStage();
    auto& details = sampleList.getDetails();
    auto& bar = sampleList.getMapperBox().getRegionEditBar();

    // These are the minimum width and height that the editor's constrainer holds while the preset
    // editor is shown.
    rig.window.setSize (812, 600);
    // Selects the first region, so that the edit bar, the details and the waveform have a sample
    // to show.
    stage.setSelection ({ 0 }, true);
    const auto image = pixeltest::render (rig.window);
    pixeltest::saveSnapshot (image, "editors_preset_editor_smallest");

    EXPECT_GE (stage.getHeight(), ZKSampleEditorSampleMapperStage::minimumEditableHeight);
    for (int i = 0; i < stage.getNumRegionComponents(); ++i)
        EXPECT_GE (stage.getRegionComponent (i)->getHeight(), 40) << i;
    EXPECT_GE (details.waveform.getHeight(), 40);

    // Every field lies whole inside its panel, wide and high enough for its caption and value.
    const auto whole = [] (juce::Component& panel, ZKNumericInput& input)
    {
        // Maps the field into the panel's coordinates, which also works when it sits in a
        // component nested inside the panel.
        const auto inPanel = panel.getLocalArea (&input, input.getLocalBounds());
        return panel.getLocalBounds().contains (inPanel) && input.getWidth() >= 100 && input.getHeight() >= 30
               && input.slider.getHeight() >= 17;
    };
    for (auto* input : { &bar.rootNoteInput, &bar.loNoteInput, &bar.hiNoteInput, &bar.loVelInput, &bar.hiVelInput })
        EXPECT_TRUE (whole (bar, *input)) << input->label.getText();
    for (auto* input : { &details.rootNoteInput, &details.tuningInput, &details.seqPositionInput, &details.sampleStartInput,
                         &details.sampleEndInput, &details.lengthInput, &details.volumeInput, &details.panInput,
                         &details.loopStartInput, &details.loopEndInput, &details.loopLengthInput, &details.crossfadeInput })
        EXPECT_TRUE (whole (details, *input)) << input->label.getText();

    // Too low a stage: the notice's dark box lies over it (a stage is otherwise grey and green).
    auto& viewport = sampleList.getMapperBox().viewport;
    // Renders anew on every call, so it sees the size of the moment. The stage is cut to the part
    // visible in its viewport, since what lies outside must not be searched for the box.
    const auto darkOnStage = [&]
    {
        const auto image = pixeltest::render (rig.window);
        const auto area = rig.window.getLocalArea (&stage, stage.getLocalBounds())
                              .getIntersection (rig.window.getLocalArea (&viewport, viewport.getLocalBounds()));
        return ! pixeltest::inkBounds (image.getClippedImage (area), [] (juce::Colour c) { return c.getBrightness() < 0.15f; })
                     .isEmpty();
    };
    // The check before the window shrinks shows that nothing this dark lies on the stage by
    // itself, so the dark pixels found afterwards come from the notice.
    EXPECT_FALSE (darkOnStage());
    rig.window.setSize (812, 375);
    ASSERT_FALSE (stage.isTallEnoughToEdit());
    EXPECT_TRUE (darkOnStage());
    pixeltest::saveSnapshot (pixeltest::render (rig.window), "editors_preset_editor_stage_too_low");
}

// At the smallest size and at 1032 x 702 the waveform's zoom glasses stand inside the waveform, each
// on a dark tile of its own that no other overlaps, so that they read over a white wave.
TEST (PresetEditor, TheZoomGlassesStandApartOverTheWave)
{
    Rig rig;
    ASSERT_TRUE (rig.loaded);
    auto& details = rig.view->getSampleList().getDetails();
    auto& waveform = details.waveform;
    rig.view->getSampleList().getStage().setSelection ({ 0 }, true);

    for (const auto size : { juce::Point<int> (812, 600), juce::Point<int> (1032, 702) })
    {
        SCOPED_TRACE (size.toString());
        rig.window.setSize (size.x, size.y);
        ASSERT_TRUE (waveform.hasWaveform());
        const auto image = pixeltest::render (rig.window);
        pixeltest::saveSnapshot (image, "editors_preset_editor_" + juce::String (size.x) + "x" + juce::String (size.y));

        juce::Array<juce::Rectangle<int>> tiles;
        for (auto* b : { &waveform.zoomInVertical, &waveform.zoomOutVertical, &waveform.zoomInHorizontal, &waveform.zoomOutHorizontal })
        {
            // Buttons hidden at the current size are passed over; the count after the loop makes
            // sure that at least two were really checked.
            if (! b->isVisible())
                continue;
            EXPECT_TRUE (waveform.getLocalBounds().contains (b->getBounds()));
            // Compares only with the tiles already taken, which is enough to meet every pair once.
            for (const auto& other : tiles)
                EXPECT_FALSE (other.intersects (b->getBounds()));
            tiles.add (b->getBounds());

            // The tile's inside edge, next to the glass, is dark whatever the wave does under it.
            const auto at = rig.window.getLocalPoint (&waveform, b->getBounds().getTopLeft() + juce::Point<int> (2, 10));
            EXPECT_LT (image.getPixelAt (at.x, at.y).getBrightness(), 0.45f);
        }
        EXPECT_GE (tiles.size(), 2);
    }
}
