// The sequence manager and the MIDI import settings dialog on a real processor: rows, the EDIT menu,
// deletion, import through the fake desktop, undo, preset loads, playback of an imported sequence.
#include "editors/ZKMidiImportSettingsModal.h"
#include "editors/ZKSequenceManagerModal.h"
#include "engine/ZKSequenceManager.h"
#include "foundation/PropertyIds.h"
#include "ui/shell/ShellTestSupport.h"
#include "ui/shell/ZKModalDialogs.h"
#include "ui/widgets/PixelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <cmath>
#include <optional>
#include <thread>

namespace P = PropertyIds;

namespace
{
using Bar = ZKSequenceManagerModalMenuBar;

// The events may come in any order: each is copied, stamped with its tick and put into the track,
// which keeps itself sorted by time stamp. Ticks count from the start of the file, so at 480 ticks
// per quarter note a tick of 960.0 is the start of the third quarter note.
juce::File writeMidiFile (const juce::File& file, short ticksPerQuarterNote,
                          std::initializer_list<std::pair<juce::MidiMessage, double>> events)
{
    juce::MidiMessageSequence track;
    for (const auto& [message, tick] : events)
    {
        // The list's messages are const, so the time stamp goes on a copy.
        auto m = message;
        m.setTimeStamp (tick);
        track.addEvent (m);
    }
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerQuarterNote);
    midi.addTrack (track);
    // A FileOutputStream opened on an existing file writes from its end, so an old file has to go
    // first or the new data would be appended to it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    midi.writeTo (out);
    return file;
}

// Notes 60, 62 and 64, each half a quarter note long, starting on quarter notes 0, 1 and 3 (480
// ticks per quarter note): with "1/4" they fall on steps 0, 1 and 3 of a pattern 4 steps long.
juce::File writeStepsFile (const juce::File& file)
{
    // Each note ends before the next begins (240 before 480, 720 before 1440), so a test that
    // listens to the pattern meets one note at a time.
    return writeMidiFile (file, 480, { { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0.0 },
                                       { juce::MidiMessage::noteOff (1, 60), 240.0 },
                                       { juce::MidiMessage::noteOn (1, 62, (juce::uint8) 127), 480.0 },
                                       { juce::MidiMessage::noteOff (1, 62), 720.0 },
                                       { juce::MidiMessage::noteOn (1, 64, (juce::uint8) 127), 1440.0 },
                                       { juce::MidiMessage::noteOff (1, 64), 1680.0 } });
}

// The texts and enabled states of the EDIT menu, by item id.
struct MenuItem
{
    juce::String text, shortcut;
    // Looking up an id that the menu lacks gives a default item, which is disabled and has no
    // text. The tests therefore check the text as well as the disabled state.
    bool enabled = false;
};

// A copy of the menu as it stands at the moment of the call. The bar builds its menu anew from the
// current selection, so a test must call this again after it changes the selection.
std::map<int, MenuItem> menuItems (const Bar& bar)
{
    std::map<int, MenuItem> items;
    const auto menu = bar.buildMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items[item.itemID] = { item.text, item.shortcutKeyDescription, item.isEnabled };
    }
    return items;
}

class SequenceManagerTest : public ::testing::Test
{
protected:
    SequenceManagerTest()
    {
        modals.setBounds (0, 0, 900, 700);
        tone = shelltest::writeTone (folder.getChildFile ("tone.wav"));
        const auto library = folder.getChildFile ("Library");
        library.createDirectory();
        // The sample library lies in the test's own temporary folder, which must exist before it
        // is handed over.
        processor->fileManager.setSampleLibraryDirectory (library.getFullPathName(), juce::URL (library));
    }

    ~SequenceManagerTest() override
    {
        // The order counts: the fixture lets go of its dialog, the manager closes whatever is
        // still open, and then the calls they posted are run. All of this happens before the
        // members are destroyed, so those calls still find a living processor.
        dialog.reset();
        modals.hideAllModals();
        shelltest::flushMessages();
    }

    // Loads a preset whose `noteSequences` element reads as given, then opens the manager.
    void openWith (const juce::String& noteSequencesXml)
    {
        // The ASSERT macros work only in functions that return void, which is why load() hands
        // back a bool and the check is made here.
        ASSERT_TRUE (load (noteSequencesXml));
        dialog = ZKSequenceManagerModal::show (*processor, modals);
    }

    // Can be called again while the dialog is open, to replace the preset under it. The counter
    // gives each preset a file of its own: p1.zkpreset, then p2.zkpreset.
    bool load (const juce::String& noteSequencesXml)
    {
        const auto preset = shelltest::writePreset (folder.getChildFile ("p" + juce::String (++loads) + ".zkpreset"),
                                                    { "tone.wav" }, {}, noteSequencesXml);
        return shelltest::openAndWait (*processor, preset);
    }

    // One string per row, made of the cells in columns 1 and 2: the row's number and the name, as
    // in "0 Bass". It asks the dialog for the cells directly, so it does not show whether the
    // table component has been refreshed; contentHeight in a later test does that.
    juce::StringArray names()
    {
        juce::StringArray result;
        for (int row = 0; row < dialog->getNumRows(); ++row)
            result.add (dialog->getCellText (row, 1) + " " + dialog->getCellText (row, 2));
        return result;
    }

    // The frontmost dialog if it is of the type asked for, else null, also when nothing is open. A
    // null check on the result thus tells both that a dialog opened and that it is the expected
    // one. The pointer does not own the dialog, so it should not be used once a click may have
    // closed it.
    template <typename T>
    T* top()
    {
        return modals.getNumEntries() > 0 ? dynamic_cast<T*> (modals.getEntry (modals.getNumEntries() - 1)) : nullptr;
    }

    // Fetched anew on each call, because a preset load puts another element in its place and a
    // tree kept from before would still point to the old one.
    juce::ValueTree noteSequences() { return processor->getInstrument()->noteSequencesTree; }
    juce::UndoManager& undo() { return *processor->getUndoManager(); }

    pixeltest::ScopedLookAndFeel lookAndFeel;
    juce::File folder = zktest::makeTempFolder ("sequences");
    juce::File tone;
    int loads = 0;
    std::unique_ptr<ZKAudioProcessor> processor = shelltest::makeProcessor();
    shelltest::FakeDesktop desktop;
    ZKModalManager modals;
    std::shared_ptr<ZKSequenceManagerModal> dialog;
};

// The foreign `foo` child makes row numbers and child indices differ: row 0 is child 1. The
// sequence without a name shows the fallback, which is built from its row.
const juce::String threeSequences = "<noteSequences><foo/><sequence name=\"Bass\"/><sequence/><sequence name=\"Lead\"/></noteSequences>";
// A pixel of a panel: the colour within rounding, at the given alpha.
void expectPanel (juce::Colour pixel, juce::Colour colour, juce::uint8 alpha)
{
    // Alpha must match exactly, while the colours may be off by 2: a translucent pixel is stored
    // with its colours multiplied by alpha, and dividing them out again loses a little.
    EXPECT_EQ (pixel.getAlpha(), alpha);
    EXPECT_NEAR (pixel.getRed(), colour.getRed(), 2);
    EXPECT_NEAR (pixel.getGreen(), colour.getGreen(), 2);
    EXPECT_NEAR (pixel.getBlue(), colour.getBlue(), 2);
}
} // namespace

// Walks through one dialog from start to end, so each step relies on the rows and the selection
// that the step before left behind. Every deletion is undone before the next step needs the three
// rows again.
TEST_F (SequenceManagerTest, RowsListOnlySequencesAndDeletionTakesTheSequenceOfTheRow)
{
    openWith (threeSequences);
    ASSERT_TRUE (modals.isOnStack (dialog.get()));
    EXPECT_EQ (dialog->getBounds().getWidth(), 400);
    EXPECT_EQ (dialog->getBounds().getHeight(), 210);
    EXPECT_EQ (names(), juce::StringArray ({ "0 Bass", "1 Sequence 1", "2 Lead" }));

    // Nothing selected: the delete item is disabled and the key does nothing.
    auto items = menuItems (dialog->menuBar);
    EXPECT_EQ (items[Bar::importMidiFileItem].text, "Import MIDI File...");
    EXPECT_TRUE (items[Bar::importMidiFileItem].enabled);
    EXPECT_EQ (items[Bar::deleteItem].text, "Delete Sequences...");
    // The wording is singular for exactly one selected row, so with none selected it reads as a
    // plural and only the disabled state tells the difference.
    EXPECT_FALSE (items[Bar::deleteItem].enabled);
    EXPECT_TRUE (items[Bar::deleteItem].shortcut.isNotEmpty());
    EXPECT_EQ (items[Bar::selectAllItem].text, "Select All");
    EXPECT_TRUE (items[Bar::selectAllItem].enabled);
    // The list box passes the last selected row here, and -1 when there is none.
    dialog->deleteKeyPressed (-1);
    EXPECT_EQ (modals.getNumEntries(), 1);

    // One row: the question is about one sequence; "Yes" removes Bass (not the foreign child before it).
    dialog->table.selectRow (0);
    // Read again because the first map was taken before the row was selected.
    items = menuItems (dialog->menuBar);
    EXPECT_EQ (items[Bar::deleteItem].text, "Delete Sequence...");
    EXPECT_TRUE (items[Bar::deleteItem].enabled);
    // The list box turns both backspace and delete into deleteKeyPressed, so this takes the user's
    // path rather than calling the handler.
    EXPECT_TRUE (dialog->table.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey)));
    auto* question = top<ZKYesNoModal>();
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->messageLabel.getText(), "Are you sure you want to delete\n this sequence?");
    EXPECT_EQ (question->getWidth(), 300);
    EXPECT_EQ (question->getHeight(), 110);
    shelltest::click (question->yesButton);

    // Four children less one. Had row 0 been taken as child 0, `foo` would be gone and Bass still
    // there.
    EXPECT_EQ (noteSequences().getNumChildren(), 3);
    EXPECT_TRUE (noteSequences().getChild (0).hasType ("foo"));
    // The unnamed sequence has moved up from row 1 to row 0, and its shown name has changed with
    // it: the fallback is worked out when the cell is read and is not stored in the tree.
    EXPECT_EQ (names(), juce::StringArray ({ "0 Sequence 0", "1 Lead" }));
    EXPECT_EQ (dialog->table.getNumSelectedRows(), 0);
    // The menu bar keeps its own count of selected rows, which must drop along with the table's
    // selection or the delete item would stay enabled.
    EXPECT_EQ (dialog->menuBar.selectedCount, 0);

    // Bass comes back at its old place ahead of the unnamed sequence, not at the end.
    undo().undo();
    EXPECT_EQ (names(), juce::StringArray ({ "0 Bass", "1 Sequence 1", "2 Lead" }));

    // Select all, then answer "No": nothing goes. Then "Yes": all three go in one undoable step.
    dialog->menuItemChosen (&dialog->menuBar, Bar::selectAllItem);
    EXPECT_EQ (dialog->menuBar.selectedCount, 3);
    EXPECT_EQ (menuItems (dialog->menuBar)[Bar::deleteItem].text, "Delete Sequences...");
    dialog->menuItemChosen (&dialog->menuBar, Bar::deleteItem);
    question = top<ZKYesNoModal>();
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->messageLabel.getText(), "Are you sure you want to delete\n these 3 sequences?");
    shelltest::click (question->noButton);
    EXPECT_EQ (dialog->getNumRows(), 3);

    dialog->menuItemChosen (&dialog->menuBar, Bar::deleteItem);
    question = top<ZKYesNoModal>();
    ASSERT_NE (question, nullptr);
    shelltest::click (question->yesButton);
    EXPECT_EQ (dialog->getNumRows(), 0);
    // The one child left is `foo`, which has no row and so cannot be selected or deleted here.
    EXPECT_EQ (noteSequences().getNumChildren(), 1);

    // A single undo has to bring back all three; with one transaction per sequence it would
    // restore only one.
    undo().undo();
    EXPECT_EQ (names(), juce::StringArray ({ "0 Bass", "1 Sequence 1", "2 Lead" }));

    // Ctrl+A in the table selects every row too.
    dialog->table.deselectAllRows();
    // commandModifier is Ctrl on Windows and Linux and Cmd on macOS.
    EXPECT_TRUE (dialog->table.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ (dialog->menuBar.selectedCount, 3);

    // A rename elsewhere shows at once.
    noteSequences().getChild (2).setProperty (P::name, "Pad", &undo());
    // The renamed child 2 is row 1, again because `foo` takes up child 0.
    EXPECT_EQ (dialog->getCellText (1, 2), "Pad");

    // Dismissed menu or unknown ids do nothing.
    dialog->menuItemChosen (&dialog->menuBar, 0);
    EXPECT_EQ (modals.getNumEntries(), 1);
}

TEST_F (SequenceManagerTest, TableFollowsOffThreadChangesAndPresetLoads)
{
    openWith (threeSequences);
    // The height of the scrolled content changes only when the table updates itself, so it shows
    // that a refresh really reached the component. The dialog's row count could be right while the
    // table still drew the old rows.
    const auto contentHeight = [this]
    {
        return dialog->table.getViewport()->getViewedComponent()->getHeight();
    };
    const int rowHeight = dialog->table.getRowHeight();
    EXPECT_EQ (contentHeight(), 3 * rowHeight);

    // A change made on another thread reaches the table through a posted refresh.
    auto tree = noteSequences();
    // Copies of a ValueTree share one node, so the append changes the preset's own tree. Joining
    // before the flush makes sure that the refresh has been posted by the time the message loop
    // runs.
    std::thread ([tree]() mutable { tree.appendChild (juce::ValueTree (P::sequence), nullptr); }).join();
    shelltest::flushMessages();
    EXPECT_EQ (contentHeight(), 4 * rowHeight);

    // A preset load brings in a new `noteSequences` element; the dialog follows it.
    ASSERT_TRUE (load ("<noteSequences><sequence name=\"Arp\"/></noteSequences>"));
    EXPECT_EQ (names(), juce::StringArray ({ "0 Arp" }));
    EXPECT_EQ (contentHeight(), rowHeight);
    // Trees compare equal only if they are the same node, so this fails for an element that merely
    // has the same content.
    EXPECT_TRUE (dialog->getNoteSequences() == noteSequences());

    // The name is set before the sequence joins the tree and needs no undo record; the append is
    // the undoable step. This change is made on the message thread, and the next line expects it
    // to show without a flush.
    noteSequences().appendChild (juce::ValueTree (P::sequence).setProperty (P::name, "Drone", nullptr), &undo());
    EXPECT_EQ (names(), juce::StringArray ({ "0 Arp", "1 Drone" }));

    // A refresh posted by a dialog that has gone by then is dropped.
    auto again = noteSequences();
    std::thread ([again]() mutable { again.appendChild (juce::ValueTree (P::sequence), nullptr); }).join();
    // The refresh is already queued at this point. Both the fixture's pointer and the manager's
    // entry must go before the flush, so that the posted call runs with the dialog closed. There
    // is nothing to expect afterwards except that it does no harm.
    dialog.reset();
    modals.hideAllModals();
    shelltest::flushMessages();
}

TEST_F (SequenceManagerTest, ImportGoesThroughTheChooserTheSettingsAndOneUndoStep)
{
    openWith ("<noteSequences><sequence name=\"Old\"/></noteSequences>");
    {
        const auto image = pixeltest::render (*dialog);
        // A point on the panel's left margin, outside the table. The panel itself is slightly
        // see-through, with alpha 0xf2 of 0xff.
        expectPanel (image.getPixelAt (5, 100), juce::Colours::white, 0xf2);
        // The menu bar's dark strip under the panel's margin.
        expectPanel (image.getPixelAt (200, 12), juce::Colour (0xff393939), 0xff);
    }

    const auto midi = writeMidiFile (folder.getChildFile ("Bass Line.MID"), 480,
                                     { { juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 0.0 },
                                       { juce::MidiMessage::noteOff (1, 40), 480.0 },
                                       { juce::MidiMessage::noteOn (1, 43, (juce::uint8) 100), 960.0 },
                                       { juce::MidiMessage::noteOff (1, 43), 1200.0 } });

    // A file that does not end in "mid" opens nothing; a cancelled chooser neither.
    desktop.answer = juce::URL (folder.getChildFile ("Bass Line.midi"));
    // The file named in the answer was never written, so it is refused by its name alone.
    dialog->menuItemChosen (&dialog->menuBar, Bar::importMidiFileItem);
    shelltest::flushMessages();
    EXPECT_EQ (modals.getNumEntries(), 1);
    desktop.answer = {};
    dialog->menuItemChosen (&dialog->menuBar, Bar::importMidiFileItem);
    shelltest::flushMessages();
    EXPECT_EQ (modals.getNumEntries(), 1);
    // Both attempts did open the chooser, so it was the answers that led to nothing. Asserted,
    // since the next lines index into the list.
    ASSERT_EQ (desktop.requests.size(), 2);
    EXPECT_EQ (desktop.requests[0].title, "Select a MIDI (.mid) file...");
    EXPECT_EQ (desktop.requests[0].patterns, "*.mid");
    EXPECT_EQ (desktop.requests[0].kind, ZKShellPlatform::FileDialogRequest::openFile);

    // Capitals match; "1/8" and OK append the sequence as the last row.
    desktop.answer = juce::URL (midi);
    dialog->menuItemChosen (&dialog->menuBar, Bar::importMidiFileItem);
    shelltest::flushMessages();
    auto* settings = top<ZKMidiImportSettingsModal>();
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (settings->getWidth(), 300);
    EXPECT_EQ (settings->getHeight(), 190);
    // The settings open on top of the manager and do not replace it.
    EXPECT_TRUE (modals.isOnStack (dialog.get()));
    pixeltest::saveSnapshot (pixeltest::render (*settings), "editors_midi_import_settings");

    // Id 2 is "1/8", that is, two steps per quarter note.
    settings->quantizeBox.setSelectedId (2);
    undo().beginNewTransaction();
    // A transaction that has only just been opened counts no actions, so the difference taken
    // below is what the import recorded.
    const int undoStepsBefore = undo().getNumActionsInCurrentTransaction();
    shelltest::click (settings->okButton);
    EXPECT_FALSE (modals.isOnStack (settings));
    EXPECT_EQ (names(), juce::StringArray ({ "0 Old", "1 Bass Line" }));
    dialog->table.selectRow (1);
    const auto image = pixeltest::render (*dialog);
    pixeltest::saveSnapshot (image, "editors_sequence_manager");
    // Nothing beneath the dialog shows through the table.
    const auto tableArea = dialog->table.getBounds();
    int seeThrough = 0;
    for (int y = tableArea.getY(); y < tableArea.getBottom(); ++y)
        for (int x = tableArea.getX(); x < tableArea.getRight(); ++x)
            seeThrough += image.getPixelAt (x, y).isOpaque() ? 0 : 1;
    // The panel is translucent, so the table has to paint an opaque background of its own.
    // Counting the pixels gives one failure with a total instead of one for each pixel.
    EXPECT_EQ (seeThrough, 0);
    dialog->table.deselectAllRows();
    const auto imported = noteSequences().getChild (1);
    EXPECT_EQ ((int) imported[P::rate], 2);
    // At 480 ticks per quarter note a "1/8" step is 240 ticks. The second note starts at 960, step
    // 4, and ends at 1200, step 5, which gives a length of 5.
    EXPECT_EQ ((double) imported[P::length], 5.0);
    // One child for each note; the note-offs add none.
    EXPECT_EQ (imported.getNumChildren(), 2);
    // The one record of the import is the append.
    EXPECT_EQ (undo().getNumActionsInCurrentTransaction() - undoStepsBefore, 1);

    undo().undo();
    EXPECT_EQ (names(), juce::StringArray ({ "0 Old" }));
    undo().redo();
    EXPECT_EQ (names(), juce::StringArray ({ "0 Old", "1 Bass Line" }));
    // The notes return with the sequence although only the append was recorded, since that record
    // holds the whole subtree.
    EXPECT_EQ (noteSequences().getChild (1).getNumChildren(), 2);

    // Cancel adds nothing.
    dialog->menuItemChosen (&dialog->menuBar, Bar::importMidiFileItem);
    shelltest::flushMessages();
    settings = top<ZKMidiImportSettingsModal>();
    ASSERT_NE (settings, nullptr);
    shelltest::click (settings->cancelButton);
    EXPECT_EQ (dialog->getNumRows(), 2);
    EXPECT_EQ (modals.getNumEntries(), 1);
}

// Calls importMidiFile directly, past the chooser and the settings dialog, so that each refusal
// comes from the import itself. The second argument is the quantize step the settings would have
// given.
TEST_F (SequenceManagerTest, RefusedFilesShowTheirMessageAndAddNothing)
{
    openWith ({});
    // Takes ints so that characters and numbers up to 0xff can stand in one list; each is cut down
    // to a byte.
    const auto bytes = [] (std::initializer_list<int> values)
    {
        juce::MemoryBlock block;
        for (auto v : values)
        {
            const auto byte = (juce::uint8) v;
            block.append (&byte, 1);
        }
        return block;
    };
    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        const char* message;
    };
    const Case cases[] = {
        { "broken.mid", bytes ({ 'M', 'T', 'h', 'x' }), "Unable to read from this MIDI file." },
        { "zero.mid", bytes ({ 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xff, 0x2f, 0 }),
          "MIDI file's time is not in a compatible format." },
        { "empty.mid", bytes ({ 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 0, 1, 0xe0 }), "This MIDI file does not contain any tracks." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);
        file.replaceWithData (c.data.getData(), c.data.getSize());
        dialog->importMidiFile (file, 4);
        auto* message = top<ZKSimpleMessageModal>();
        ASSERT_NE (message, nullptr);
        EXPECT_EQ (message->messageLabel.getText(), c.message);
        // Closed before the next case, so that top() cannot find the message of the case before.
        shelltest::click (message->okButton);
        EXPECT_EQ (noteSequences().getNumChildren(), 0);
    }

    // A file beyond the size limit is refused before it is read.
    const auto big = folder.getChildFile ("big.mid");
    // The block holds 2 MiB of zeros, which is no MIDI file either. That it gets the size message
    // and not the "Unable to read" one shows that the size is checked first. The temporary block
    // lives until the end of the statement, long enough for the write.
    big.replaceWithData (juce::MemoryBlock (2 * 1024 * 1024, true).getData(), 2 * 1024 * 1024);
    dialog->importMidiFile (big, 4);
    auto* message = top<ZKSimpleMessageModal>();
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->messageLabel.getText(), "This MIDI file is too large to import.");
    EXPECT_EQ (noteSequences().getNumChildren(), 0);
}

TEST (MidiImportSettingsModal, ChoicesLayoutAndAnswers)
{
    pixeltest::ScopedLookAndFeel lookAndFeel;
    // Every call of the callback is recorded, so a second answer from the same dialog would show
    // up in the size.
    juce::Array<std::pair<bool, int>> answers;
    ZKModalManager modals;
    modals.setBounds (0, 0, 800, 600);

    auto dialog = std::make_shared<ZKMidiImportSettingsModal> ([&answers] (bool ok, int steps) { answers.add ({ ok, steps }); });
    modals.showModal (dialog, 300, 190, true);

    EXPECT_EQ (dialog->label.getText(),
               "In order for MIDI import to work correctly, you must choose a quantize factor for the imported MIDI notes. "
               "This will snap the notes to the nearest note length unit.");
    const juce::StringArray texts { "1/4", "1/8", "1/16", "1/32", "1/64", "1/128", "No quantize" };
    // The ids are the steps per quarter note: "1/16" is 16 / 4 = 4 and "1/128" is 128 / 4 = 32.
    // "No quantize" has -1 because a combo box uses 0 for no selection.
    const int ids[] = { 1, 2, 4, 8, 16, 32, -1 };
    ASSERT_EQ (dialog->quantizeBox.getNumItems(), 7);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ (dialog->quantizeBox.getItemText (i), texts[i]);
        EXPECT_EQ (dialog->quantizeBox.getItemId (i), ids[i]);
    }
    EXPECT_EQ (dialog->quantizeBox.getSelectedId(), 4);
    EXPECT_EQ (dialog->label.getBounds(), juce::Rectangle<int> (7, 7, 286, 99));
    EXPECT_EQ (dialog->quantizeBox.getBounds(), juce::Rectangle<int> (10, 101, 280, 28));
    // The buttons are laid out from the bottom right corner with margins of 10: 210 + 80 = 290 of
    // 300 across and 150 + 30 = 180 of 190 down. "OK" ends at 200, 10 before "Cancel".
    EXPECT_EQ (dialog->cancelButton.getBounds(), juce::Rectangle<int> (210, 150, 80, 30));
    EXPECT_EQ (dialog->okButton.getBounds(), juce::Rectangle<int> (120, 150, 80, 30));

    const auto image = pixeltest::render (*dialog);
    // This point lies between the box, which ends at y = 129, and the buttons, which start at 150,
    // so it shows the bare panel.
    expectPanel (image.getPixelAt (150, 140), juce::Colour (0xff555555), 0xf2);

    // Return answers like "OK" with the chosen step, and the dialog closes; a second Return does nothing.
    dialog->quantizeBox.setSelectedId (-1);
    EXPECT_TRUE (dialog->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (dialog->dismissed);
    // The test's own pointer keeps the dismissed dialog alive, so the key can still be sent to it.
    dialog->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_EQ (answers.size(), 1);
    EXPECT_EQ (answers[0], std::make_pair (true, -1));

    // "Cancel" answers (false, 0). A callback that closes every dialog (its own included) is safe.
    auto second = std::make_shared<ZKMidiImportSettingsModal> ([&answers, &modals] (bool ok, int steps)
    {
        answers.add ({ ok, steps });
        modals.hideAllModals();
    });
    modals.showModal (second, 300, 190, true);
    ZKMidiImportSettingsModal* raw = second.get();
    // From here on the test no longer keeps the dialog alive, so closing everything inside the
    // callback can destroy it in the middle of its own button click.
    second.reset();
    shelltest::click (raw->cancelButton);
    ASSERT_EQ (answers.size(), 2);
    // The 0 of "Cancel" differs from each step value, -1 for "No quantize" included.
    EXPECT_EQ (answers[1], std::make_pair (false, 0));
    EXPECT_EQ (modals.getNumEntries(), 0);
    shelltest::flushMessages();
}

TEST_F (SequenceManagerTest, ImportedSequencePlaysOnTheProcessorAndUndoWhilePlayingIsSafe)
{
    openWith ({});
    // "1/4": notes on steps 0, 1 and 3.
    const auto midi = writeStepsFile (folder.getChildFile ("Steps.mid"));
    dialog->importMidiFile (midi, 1);
    ASSERT_EQ (noteSequences().getNumChildren(), 1);
    // This handle keeps the sequence's node alive while undo has it out of the tree.
    const auto sequence = noteSequences().getChild (0);

    auto& sequencer = *processor->getSequenceManager();
    sequencer.triggerSequence (sequence, true, "test", 1.0f, 0, 1.0f, 1, 0, false);

    // The blocks run here, on this thread, until the third note has started.
    std::vector<std::pair<int, juce::int64>> noteOns; // note, sample
    // Event positions are relative to their block, so the block's start is added to get the sample
    // counted from the trigger.
    juce::int64 blockStart = 0;
    const int blockSize = 512;
    float samplesPerStep = 0.0f;
    // The limit of 2000 blocks, 1,024,000 samples, ends the loop if the notes never come; the size
    // check after it then fails.
    for (int block = 0; block < 2000 && noteOns.size() < 3; ++block, blockStart += blockSize)
    {
        juce::MidiBuffer buffer;
        sequencer.processBlock (buffer, blockSize);
        for (const auto metadata : buffer)
            if (metadata.getMessage().isNoteOn())
                noteOns.push_back ({ metadata.getMessage().getNoteNumber(), blockStart + metadata.samplePosition });
        samplesPerStep = sequencer.getPlayer (0).getSamplesPerStep();
    }
    ASSERT_EQ (noteOns.size(), 3u);
    ASSERT_GT (samplesPerStep, 0.0f);
    const int expected[][2] = { { 60, 0 }, { 62, 1 }, { 64, 3 } };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (noteOns[i].first, expected[i][0]);
        // A step need not be a whole number of samples, while an event sits on one, hence the
        // tolerance of one sample.
        EXPECT_NEAR ((double) noteOns[i].second, expected[i][1] * (double) samplesPerStep, 1.0);
    }

    // Now the processor renders on an audio thread while the import is undone and redone.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // The thread uses the test's locals by reference, so it has to be joined before they go out of
    // scope.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> audioBuffer (processor->getTotalNumOutputChannels(), blockSize);
        while (! stop.load())
        {
            juce::MidiBuffer buffer;
            audioBuffer.clear();
            processor->processBlock (audioBuffer, buffer);
            blocks.fetch_add (1);
        }
    });
    // Waits for further blocks, counted from now, and runs the message loop meanwhile. With 7
    // blocks done and a count of 3 it waits for the tenth. The eighth may have begun before the
    // call, but the ninth and tenth begin after it, so at least two whole blocks see the latest
    // change to the tree.
    const auto waitForBlocks = [&blocks] (int count)
    {
        const int target = blocks.load() + count;
        return zktest::runMessageLoopUntil ([&blocks, target] { return blocks.load() >= target; }, 20000);
    };

    sequencer.triggerSequence (sequence, true, "test", 1.0f, 0, 1.0f, 1, 0, false);
    for (int round = 0; round < 5; ++round)
    {
        ASSERT_TRUE (waitForBlocks (3));
        // Takes the sequence out of the tree while the audio thread may be playing it; the wait
        // that follows lets blocks render in that state before redo puts it back.
        undo().undo();
        EXPECT_EQ (noteSequences().getNumChildren(), 0);
        ASSERT_TRUE (waitForBlocks (3));
        undo().redo();
        EXPECT_EQ (noteSequences().getNumChildren(), 1);
    }
    // The sequencer is stopped only after the join, when no other thread is rendering.
    stop = true;
    audio.join();
    sequencer.stopAllSequences();
}

// An imported sequence is a pattern that the preset plays when one of its bindings starts it (here a
// key held down); importing it starts nothing. Rendered through the processor as a host renders it,
// with the MIDI the engine played let out.
TEST_F (SequenceManagerTest, AnImportedSequenceIsHeardWhenTheKeyThatStartsItIsHeld)
{
    // The preset has no sequence yet: seqIndex 0 comes to mean the one that the import appends.
    // The key's own note must be swallowed, or its note-on would be counted among the notes heard
    // below.
    openWith ("<midi><note note=\"26\" swallowNotes=\"true\"><binding level=\"instrument\" type=\"note_sequence\" "
              "seqIndex=\"0\" seqTriggerBehavior=\"midi_key\"/></note></midi>");
    // "1/4": the notes fall on steps 0, 1 and 3 of a pattern 4 steps long, a step per beat.
    const auto midi = writeStepsFile (folder.getChildFile ("Melody.mid"));
    dialog->importMidiFile (midi, 1);
    ASSERT_EQ (noteSequences().getNumChildren(), 1);
    processor->setMidiOutputEnabled (true);

    const int blockSize = 512;
    // prepareToPlay does not set what getSampleRate() returns; this call does, and the beat length
    // below is worked out from it.
    processor->setRateAndBufferSizeDetails (44100.0, blockSize);
    processor->prepareToPlay (44100.0, blockSize);
    const double samplesPerBeat = 60.0 / 120.0 * processor->getSampleRate();
    ASSERT_GT (samplesPerBeat, 0.0);
    // At 120 beats per minute a beat is 0.5 * 44100 = 22050 samples, so the pattern takes 88200
    // samples, or 172.3 blocks, rounded up to 173.
    const int blocksPerPattern = (int) std::ceil (4.0 * samplesPerBeat / blockSize);

    // Renders the blocks on an audio thread; the first block gets the given event at its sample 0.
    struct Heard
    {
        std::vector<std::pair<int, juce::int64>> noteOns; // note, sample
        std::vector<float> peaks;                         // the loudest sample of each block
    };
    // The processor keeps its state between calls, so a key held in one render is still down in
    // the next. Sample positions start from 0 in each call. The results need no lock, as they are
    // read only after the join.
    const auto render = [&] (int blocks, std::optional<juce::MidiMessage> first)
    {
        Heard heard;
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);
            for (int b = 0; b < blocks; ++b)
            {
                juce::MidiBuffer events;
                if (b == 0 && first.has_value())
                    events.addEvent (*first, 0);
                buffer.clear();
                processor->processBlock (buffer, events);
                // The same buffer carries the input in and the engine's MIDI out, so an input note
                // that is passed through would be listed here as well.
                for (const auto metadata : events)
                    if (metadata.getMessage().isNoteOn())
                        heard.noteOns.push_back ({ metadata.getMessage().getNoteNumber(), (juce::int64) b * blockSize + metadata.samplePosition });
                heard.peaks.push_back (buffer.getMagnitude (0, blockSize));
            }
        });
        audio.join();
        return heard;
    };
    const auto loudAt = [&] (const Heard& heard, double sample)
    {
        const auto block = (size_t) (sample / blockSize);
        // Looks at the following block too, because a note may start late in its own. Beat 1,
        // sample 22050, falls in block 43, which starts at 22016. Positions past the end of the
        // render count as silent.
        return block < heard.peaks.size() && juce::jmax (heard.peaks[block], block + 1 < heard.peaks.size() ? heard.peaks[block + 1] : 0.0f) > 0.01f;
    };

    // Imported, listed, and silent until something starts it.
    const auto idle = render (blocksPerPattern, {});
    EXPECT_TRUE (idle.noteOns.empty());
    EXPECT_FALSE (loudAt (idle, 0.0));

    // Holding key 26 plays it from the block the key went down in: its notes on their steps, each
    // heard (the tone is short, so the step without a note is silent).
    const auto held = render (2 * blocksPerPattern, juce::MidiMessage::noteOn (1, 26, (juce::uint8) 100));
    ASSERT_GE (held.noteOns.size(), 3u);
    const std::pair<int, int> expected[] = { { 60, 0 }, { 62, 1 }, { 64, 3 } };
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (held.noteOns[i].first, expected[i].first);
        EXPECT_NEAR ((double) held.noteOns[i].second, expected[i].second * samplesPerBeat, 1.0);
        EXPECT_TRUE (loudAt (held, expected[i].second * samplesPerBeat));
    }
    // Sample 55125 lies between the end of note 62 at beat 1.5 and the start of note 64 at beat 3.
    EXPECT_FALSE (loudAt (held, 2.5 * samplesPerBeat));
    // A binding that names no loop mode plays the pattern once: the key is still held, and nothing
    // more is heard.
    EXPECT_EQ (held.noteOns.size(), 3u);
    // A second pass would begin here, at sample 88200, with note 60, and would bring the count of
    // note-ons to six.
    EXPECT_FALSE (loudAt (held, 4.0 * samplesPerBeat));

    // Letting the key go stops it; held again, it starts over from its first step.
    const auto released = render (blocksPerPattern, juce::MidiMessage::noteOff (1, 26));
    EXPECT_TRUE (released.noteOns.empty());
    // Two blocks are 1024 samples, far less than a step, so only the first note can have started.
    const auto again = render (2, juce::MidiMessage::noteOn (1, 26, (juce::uint8) 100));
    ASSERT_EQ (again.noteOns.size(), 1u);
    EXPECT_EQ (again.noteOns[0], std::make_pair (60, (juce::int64) 0));
}

TEST (SequenceManagerEndToEnd, DemoBundleInsideTheEditor)
{
    pixeltest::ScopedLookAndFeel lookAndFeel;
    const auto folder = zktest::makeTempFolder ("sequences-demo");
    const auto bundle = zktest::demoBundle();
    ASSERT_TRUE (bundle.isDirectory());

    auto processor = shelltest::makeProcessor();
    // Set before the editor is built, so that the welcome screen counts as already seen.
    processor->settings.getUserSettings()->setValue ("welcomeScreenAlreadyShown", true);
    const auto library = folder.getChildFile ("Library");
    library.createDirectory();
    processor->fileManager.setSampleLibraryDirectory (library.getFullPathName(), juce::URL (library));
    ASSERT_TRUE (shelltest::openAndWait (*processor, bundle));

    shelltest::FakeDesktop desktop;
    {
        // The inner scope closes the editor before the last flush and before the processor goes.
        shelltest::EditorHolder holder (*processor);
        ASSERT_NE (holder.editor, nullptr);
        auto& modals = holder.editor->getModalManager();
        const auto dialog = ZKSequenceManagerModal::show (*processor, modals);
        // The bundle may bring sequences of its own, so the checks are relative to this count,
        // which is also the row number of the imported sequence.
        const int rowsBefore = dialog->getNumRows();
        shelltest::snapshot (*holder.editor, "editors_sequence_manager_in_editor");

        // Unlike the other files, this one has 96 ticks per quarter note and uses channel 2.
        desktop.answer = juce::URL (writeMidiFile (folder.getChildFile ("Bass Line.MID"), 96,
                                                   { { juce::MidiMessage::noteOn (2, 36, (juce::uint8) 90), 0.0 },
                                                     { juce::MidiMessage::noteOff (2, 36), 96.0 } }));
        dialog->menuItemChosen (&dialog->menuBar, ZKSequenceManagerModalMenuBar::importMidiFileItem);
        shelltest::flushMessages();
        auto* settings = dynamic_cast<ZKMidiImportSettingsModal*> (modals.getEntry (modals.getNumEntries() - 1));
        ASSERT_NE (settings, nullptr);
        shelltest::snapshot (*holder.editor, "editors_sequence_import_in_editor");
        settings->quantizeBox.setSelectedId (2);
        shelltest::click (settings->okButton);

        // Asserted because the next lines read the new row.
        ASSERT_EQ (dialog->getNumRows(), rowsBefore + 1);
        EXPECT_EQ (dialog->getCellText (rowsBefore, 2), "Bass Line");
        EXPECT_EQ ((int) dialog->getSequenceForRow (rowsBefore)[PropertyIds::rate], 2);

        processor->getUndoManager()->undo();
        EXPECT_EQ (dialog->getNumRows(), rowsBefore);
        processor->getUndoManager()->redo();
        EXPECT_EQ (dialog->getCellText (rowsBefore, 2), "Bass Line");
    }
    shelltest::flushMessages();
}

TEST_F (SequenceManagerTest, DialogClosedWhileTheChooserIsOpenImportsNothing)
{
    openWith ({});
    const auto midi = writeMidiFile (folder.getChildFile ("Late.mid"), 480,
                                     { { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0 },
                                       { juce::MidiMessage::noteOff (1, 60), 480.0 } });
    auto* raw = dialog.get();
    ZKShellPlatform::FileDialogCallback answer;
    // Keeps the callback instead of answering, which leaves the chooser open until the test calls
    // it.
    ZKShellPlatform::setFileDialogRunner ([&answer] (const ZKShellPlatform::FileDialogRequest&, ZKShellPlatform::FileDialogCallback chosen)
    {
        answer = std::move (chosen);
    });
    raw->menuItemChosen (&raw->menuBar, Bar::importMidiFileItem);
    ASSERT_TRUE (answer != nullptr);

    // The editor goes away while the chooser is open; its answer comes afterwards.
    dialog.reset();
    modals.hideAllModals();
    shelltest::flushMessages();
    // The file is a valid one with a matching name, so only the closed dialog can keep it from
    // being imported.
    answer (juce::URL (midi));
    shelltest::flushMessages();
    EXPECT_EQ (modals.getNumEntries(), 0);
    EXPECT_EQ (noteSequences().getNumChildren(), 0);
}
