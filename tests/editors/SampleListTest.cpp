// The preset editor's sample list on the real processor and the demo bundle: the table's cells, the
// listed groups, the selection shared with the mapper and the panels, adding, deleting, copying,
// pasting and dropping samples, and tree notices from other threads.
#include "editors/ZKSampleEditor.h"
#include "foundation/ZKLogger.h"
#include "processor/ZKAudioProcessor.h"
#include "support/TestEnvironment.h"
#include "ui/shell/ShellTestSupport.h"
#include "ui/shell/ZKModalDialogs.h"
#include "ui/widgets/PixelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using shelltest::flushMessages;

// Every callback is an empty body, so the callback given to showYesNo is never called. The delete
// question reaches the tests through the ZKModalManager instead.
struct QuietHost : public ZKPresetEditorHost
{
    void showMainView() override {}
    void showLoadPresetDialog() override {}
    void showSavePresetDialog() override {}
    void showPresetXML() override {}
    void setWindowBounds (juce::Rectangle<int>) override {}
    void showYesNo (const juce::String&, const juce::String&, const juce::String&, std::function<void (bool)>) override {}
    void showMessage (const juce::String&) override {}
    void showSequenceManager() override {}
};

// The view fills the window; the dialog layer lies over it.
struct Window : public juce::Component
{
    // This runs only when the size changes, so children have to be added before setSize to be laid
    // out, as the fixture's constructor does.
    void resized() override
    {
        for (auto* child : getChildren())
            child->setBounds (getLocalBounds());
    }
};

// The demo bundle in the real processor, its samples opened, and the preset editor over it at
// 1024 x 668 with the first group ("Tones", six samples) chosen.
class SampleList : public ::testing::Test
{
protected:
    SampleList()
    {
        // The steps short-circuit: without a bundle nothing is opened, and if opening fails the
        // wait is skipped. The result is kept in a flag because a fatal assertion can't be used in
        // a constructor, so each test asserts it first.
        loaded = zktest::demoBundle().isDirectory() && shelltest::openAndWait (*processor, zktest::demoBundle())
                 && filesOpened();
        // The view takes ownership of the host, while the processor and the modal manager stay
        // with the fixture and have to outlive it.
        view = std::make_unique<ZKSampleEditor> (*processor, std::make_unique<QuietHost>(), modals);
        window.addAndMakeVisible (*view);
        window.addChildComponent (modals);
        window.setSize (1024, 668);
        view->refresh();
    }

    // The order matters: the dialogs close while the view still exists, then the view goes, and
    // the last flush runs what is still queued while the processor, window and modal manager are
    // alive.
    ~SampleList() override
    {
        modals.hideAllModals();
        view.reset();
        flushMessages();
    }

    bool filesOpened()
    {
        // The groups are fetched again on every poll. A sample counts as opened once it has
        // _fileLength; children of other types are passed over, and a tree without samples passes
        // at once.
        return zktest::runMessageLoopUntil ([this]
        {
            for (const auto& group : groups())
                for (const auto& sample : group)
                    if (sample.hasType ("sample") && ! sample.hasProperty ("_fileLength"))
                        return false;
            return true;
        }, 20000);
    }

    ZKSampleEditorSampleListBox& list() { return view->getSampleList(); }
    juce::ValueTree groups() { return processor->instrument.groupsTree; }
    juce::ValueTree group (int n) { return groups().getChild (n); }
    // Counts elements of type "sample" only, since a group can also hold others such as "effects".
    // An index past the end gives an invalid tree without children, hence 0.
    int numSamples (int n)
    {
        int count = 0;
        for (const auto& child : group (n))
            count += child.hasType ("sample") ? 1 : 0;
        return count;
    }

    // triggerClick only posts the click, so the view changes during the flush and not before it.
    void showList() { list().getMenuBar().listViewButton.triggerClick(); flushMessages(); }
    void showMapper() { list().getMenuBar().mapperViewButton.triggerClick(); flushMessages(); }

    void selectRows (std::initializer_list<int> rows)
    {
        auto& table = list().getTable();
        table.deselectAllRows();
        // The last argument keeps the rows already selected. With true, only the last row of the
        // list would remain selected.
        for (int row : rows)
            table.selectRow (row, false, false);
    }

    // The table keeps its selection as a sorted set, so the rows come out ascending whatever order
    // they were chosen in.
    juce::Array<int> tableRows()
    {
        juce::Array<int> rows;
        const auto set = list().getTable().getSelectedRows();
        for (int i = 0; i < set.size(); ++i)
            rows.add (set[i]);
        return rows;
    }

    // The listed samples by their paths (or names).
    juce::StringArray listedPaths()
    {
        juce::StringArray paths;
        for (const auto& s : list().getSamples())
            paths.add (s.getProperty (s.hasProperty ("path") ? "path" : "name").toString());
        return paths;
    }

    // Calls the handler directly, so no keyboard focus is needed. The result tells whether the
    // list consumed the key.
    bool press (const juce::KeyPress& key) { return list().keyPressed (key); }

    // Waits until the sample-load pass that the last insertion started has reported every sample:
    // the loading thread then reads the new elements no more, and removing them (undo) is safe.
    bool loadsReported()
    {
        auto& status = processor->fileManager.loadingStatus;
        return zktest::runMessageLoopUntil ([&status]
        {
            // Both numbers are read under the status's lock, so that they belong together. It is
            // held only for the check, not while the message loop runs between polls.
            const juce::ScopedLock sl (status.lock);
            return status.statusLines.size() >= status.totalSamples;
        }, 20000);
    }

    // Looks at the entry added last and gives null if that is not a yes/no dialog, so tests check
    // for null before using it.
    ZKYesNoModal* question() { return dynamic_cast<ZKYesNoModal*> (modals.getEntry (modals.getNumEntries() - 1)); }

    // A group appended without an undo record, as a loaded preset would hold it.
    juce::ValueTree appendGroup (const juce::String& name, const juce::StringArray& sampleXml)
    {
        // The group is filled before it joins the tree, so listeners on the tree hear of one added
        // group and not of each sample.
        juce::ValueTree g ("group");
        g.setProperty ("name", name, nullptr);
        for (const auto& xml : sampleXml)
            g.appendChild (juce::ValueTree::fromXml (xml), nullptr);
        groups().appendChild (g, nullptr);
        return g;
    }

    pixeltest::ScopedLookAndFeel lookAndFeel;
    // Members are destroyed in reverse order, so the processor, declared before the window and the
    // view, outlives both.
    std::unique_ptr<ZKAudioProcessor> processor = shelltest::makeProcessor();
    bool loaded = false;
    ZKModalManager modals;
    Window window;
    std::unique_ptr<ZKSampleEditor> view;
};
} // namespace

TEST_F (SampleList, CellsAndRegionsReadTheElementsAsTheEngineDoes)
{
    ASSERT_TRUE (loaded);
    struct Case
    {
        const char* xml;
        const char* cells; // Path|Root Note|Lo Note|Hi Note|Lo Vel|Hi Vel
        const char* region; // name loNote-hiNote loVel-hiVel
    };
    // The cells show the stored text beside the note name, while the region holds numbers. In the
    // third case "c#3" is note 61 and hiNote 40 lies below it, so the region is 61-61. In the
    // fourth, 200 and -1 have no note name, the velocities 90 and 20 become 90-90, and the dot in
    // "dir.x" does not start an extension. Missing limits read as 0 and 127.
    const Case cases[] = {
        { R"(<sample path="Samples/a.wav" rootNote="60" loNote="48" hiNote="72" loVel="10" hiVel="100"/>)",
          "Samples/a.wav|C3 (60)|C2 (48)|C4 (72)|10|100", "a 48-72 10-100" },
        { R"(<sample name="New Sample"/>)", "Sample 1|--|C-2 (0)|G8 (127)|0|127", " 0-127 0-127" },
        { R"(<sample path="Lib\Strings\violin.C4.aif" rootNote="C3" loNote="c#3" hiNote="40"/>)",
          "Lib\\Strings\\violin.C4.aif|C3 (C3)|C#3 (c#3)|E1 (40)|0|127", "violin.C4 61-61 0-127" },
        { R"(<sample path="/abs/dir.x/noext" rootNote="200" loNote="-1" loVel="90" hiVel="20"/>)",
          "/abs/dir.x/noext|(200)|(-1)|G8 (127)|90|20", "noext -1-127 90-90" },
    };

    juce::StringArray xml;
    for (const auto& c : cases)
        xml.add (c.xml);
    appendGroup ("Table", xml);
    // The bundle's own groups are 0 and 1, so the appended one has index 2.
    list().setGroups ({ 2 });
    ASSERT_EQ (list().getNumRows(), 4);

    for (int row = 0; row < 4; ++row)
    {
        juce::StringArray cells;
        // Column ids start at 1, and 1 to 6 follow the order of the expected cells.
        for (int column = 1; column <= 6; ++column)
            cells.add (list().getCellText (row, column));
        EXPECT_EQ (cells.joinIntoString ("|"), cases[row].cells) << row;

        const auto r = list().getRegion (row);
        // One string compares all five fields at once. The second case has no path and so an empty
        // region name, which is why its expected text begins with a space.
        EXPECT_EQ (r.name + " " + juce::String (r.loNote) + "-" + juce::String (r.hiNote) + " " + juce::String (r.loVel)
                       + "-" + juce::String (r.hiVel),
                   cases[row].region)
            << row;
    }
    EXPECT_EQ (list().getTable().getHeader().getSortColumnId(), 1);
}

TEST_F (SampleList, ListsTheChosenGroupsInOrderWithTheirIndex)
{
    ASSERT_TRUE (loaded);
    appendGroup ("Third", { R"(<sample path="x.wav"/>)", R"(<sample path="y.wav"/>)" });
    // Drops earlier records, so that canUndo below answers only for what choosing and listing the
    // groups does.
    processor->undoManager.clearUndoHistory();

    auto& groupTable = view->getGroupList().getTable();
    groupTable.selectRow (0);
    // The first call replaces the selection and this one adds to it, leaving groups 0 and 2 chosen
    // with group 1 between them left out.
    groupTable.selectRow (2, false, false);
    EXPECT_EQ (list().getGroups(), juce::Array<int> ({ 0, 2 }));

    const auto paths = listedPaths();
    ASSERT_EQ (paths.size(), 8);
    EXPECT_EQ (paths[0], group (0).getChild (0).getProperty ("path").toString());
    EXPECT_EQ (paths[6], "x.wav");
    EXPECT_EQ (paths[7], "y.wav");
    // The index is the group's place in the instrument, not among the chosen ones: the two samples
    // of the third group carry 2, although it is the second one listed.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ ((int) list().getSamples()[i].getProperty ("_groupIndex"), i < 6 ? 0 : 2) << i;
    // Bookkeeping leaves nothing to undo.
    EXPECT_FALSE (processor->undoManager.canUndo());
    EXPECT_EQ (list().getNumRegions(), 8);
}

TEST_F (SampleList, AListedGroupThatGoesAwayLeavesTheListQuietly)
{
    ASSERT_TRUE (loaded);
    auto& groupTable = view->getGroupList().getTable();
    groupTable.selectRow (0);
    groupTable.selectRow (1, false, false);
    ASSERT_EQ (list().getGroups(), juce::Array<int> ({ 0, 1 }));

    // Remembers where the log ends now, so that only text written from here on is examined.
    const auto logStart = ZKLogger::getInstance()->getLogText().length();
    groups().removeChild (1, nullptr);
    // Lets queued notices of the removal run before the list and the group table are read.
    flushMessages();
    EXPECT_EQ (list().getGroups(), juce::Array<int> ({ 0 }));
    EXPECT_EQ (list().getSamples().size(), numSamples (0));
    EXPECT_EQ (groupTable.getSelectedRows().size(), 1);

    // Nothing about the list is logged (the processor's store request to the tests' unreachable
    // address may answer meanwhile: its line is not the list's).
    juce::StringArray logged;
    logged.addLines (ZKLogger::getInstance()->getLogText().substring (logStart));
    logged.removeEmptyStrings();
    // Runs from the end because remove shifts the later lines down; going forward would skip the
    // line after a removed one.
    for (int i = logged.size(); --i >= 0;)
        if (logged[i].contains ("Unable to reach the store at 127.0.0.1:9"))
            logged.remove (i);
    EXPECT_EQ (logged.joinIntoString ("\n"), "");
}

TEST_F (SampleList, TheSameGroupsKeepTheSelectionOthersClearIt)
{
    ASSERT_TRUE (loaded);
    // Both views run the same checks, because the selection is made in the table in one and on the
    // mapper's stage in the other.
    for (bool mapper : { false, true })
    {
        SCOPED_TRACE (mapper ? "mapper view" : "list view");
        if (mapper)
        {
            showMapper();
            list().getStage().setSelection ({ 1, 2 }, true);
        }
        else
        {
            showList();
            selectRows ({ 1, 2 });
        }
        // A ValueTree is a reference to a shared element and compares by identity, so the checks
        // below ask for these very elements, not for equal copies.
        const juce::Array<juce::ValueTree> chosen { list().getSamples()[1], list().getSamples()[2] };
        EXPECT_EQ (list().getDetails().getSelectedSamples(), chosen);
        EXPECT_EQ (list().getMapperBox().getRegionEditBar().getSelectedSamples(), chosen);
        EXPECT_EQ (list().getMenuBar().selectedCount, 2);

        // Group 0 is already listed, so this call changes nothing in the choice and the selection
        // has to survive it.
        list().setGroups ({ 0 });
        EXPECT_EQ (list().getSelectedSamples(), chosen);
        EXPECT_EQ (list().getDetails().getSelectedSamples(), chosen);

        // Another group clears every holder of the selection: the rows, the table, the stage, the
        // details panel, the region edit bar and the menu bar's count.
        list().setGroups ({ 1 });
        EXPECT_TRUE (list().getSelectedRows().isEmpty());
        EXPECT_TRUE (tableRows().isEmpty());
        EXPECT_TRUE (list().getStage().selectedRegions.isEmpty());
        EXPECT_TRUE (list().getDetails().getSelectedSamples().isEmpty());
        EXPECT_TRUE (list().getMapperBox().getRegionEditBar().getSelectedSamples().isEmpty());
        EXPECT_EQ (list().getMenuBar().selectedCount, 0);
        list().setGroups ({ 0 });
    }
}

TEST_F (SampleList, TheSelectionIsSharedByTableAndMapper)
{
    ASSERT_TRUE (loaded);
    ASSERT_EQ (list().getViewMode(), ZKSampleEditorSampleListBox::mapperView);
    // Chosen as 3 then 1; the table reports 1 then 3 after the switch.
    list().getStage().setSelection ({ 3, 1 }, true);
    showList();
    EXPECT_EQ (tableRows(), juce::Array<int> ({ 1, 3 }));
    EXPECT_TRUE (list().getTable().isVisible());
    EXPECT_FALSE (list().getMapperBox().isVisible());

    selectRows ({ 0, 4 });
    // Rows 0 and 4 were selected in the table only, so switching views is what has to carry them
    // to the stage.
    showMapper();
    EXPECT_EQ (list().getStage().selectedRegions, juce::Array<int> ({ 0, 4 }));
    EXPECT_EQ (list().getDetails().getSelectedSamples().getFirst(), list().getSamples()[0]);
    EXPECT_TRUE (list().getMapperBox().isVisible());
    EXPECT_FALSE (list().getTable().isVisible());
}

TEST_F (SampleList, TheEditMenuAddsAndSelectsAll)
{
    ASSERT_TRUE (loaded);
    auto& bar = list().getMenuBar();
    list().setGroups ({ 0, 1 });
    // Opens a transaction of its own, so that the undo below takes back only the added sample.
    processor->undoManager.beginNewTransaction();
    list().menuItemChosen (&bar, 1, ZKSampleEditorSampleListBox::addItem);
    ASSERT_EQ (numSamples (0), 7); // the first listed group
    // The new sample ends the first group's six, so it is row 6, ahead of the second group's
    // samples.
    EXPECT_EQ (list().getSamples()[6].getProperty ("name").toString(), "New Sample");
    // Without a path the cell shows the row number and not the name property.
    EXPECT_EQ (list().getCellText (6, 1), "Sample 6");
    // The undo removes the new element, so the loading thread has to be done with it first.
    ASSERT_TRUE (loadsReported());
    processor->undoManager.undo();
    EXPECT_EQ (numSamples (0), 6);

    for (bool mapper : { true, false })
    {
        SCOPED_TRACE (mapper ? "mapper view" : "list view");
        mapper ? showMapper() : showList();
        // Both holders are cleared, so that selectAllItem has to fill the stage and the table
        // itself, whichever view is showing.
        list().clearMapperSelection();
        list().getTable().deselectAllRows();
        list().menuItemChosen (&bar, 1, ZKSampleEditorSampleListBox::selectAllItem);
        // Six samples of the first group and two of the second make rows 0 to 7.
        EXPECT_EQ (list().getStage().selectedRegions, juce::Array<int> ({ 0, 1, 2, 3, 4, 5, 6, 7 }));
        EXPECT_EQ (tableRows(), juce::Array<int> ({ 0, 1, 2, 3, 4, 5, 6, 7 }));
        EXPECT_EQ (bar.selectedCount, 8);
    }

    // Copying with nothing selected empties the clipboard, which disables pasting.
    list().copySelectedSamples();
    EXPECT_EQ (bar.clipboardCount, 8);
    list().getTable().deselectAllRows();
    list().menuItemChosen (&bar, 1, ZKSampleEditorSampleListBox::copyItem);
    EXPECT_EQ (bar.clipboardCount, 0);
    EXPECT_TRUE (list().getClipboard().isEmpty());
}

TEST_F (SampleList, PastingLandsAtTheAnchorInTheLastListedGroup)
{
    struct Case
    {
        const char* name;
        juce::Array<int> groups;
        bool effectsFirst;
        // The single row selected when pasting; -1 leaves nothing selected.
        int anchor;
        // The target group's samples after pasting copies of rows 0 and 1.
        const char* expected;
    };
    // The copies go in before the anchor row, so anchor 5 gives 0,1,2,3,4,0,1,5, and without an
    // anchor they go to the end. An effects element moves row 3 to child 4, so rows and child
    // positions must not be mixed up. With two groups listed the target is the last one, and the
    // copies follow its two plucks.
    const Case cases[] = {
        { "row 3", { 0 }, false, 3, "0,1,2,0,1,3,4,5" },
        { "row 3 past effects", { 0 }, true, 3, "0,1,2,0,1,3,4,5" },
        { "nothing selected", { 0 }, false, -1, "0,1,2,3,4,5,0,1" },
        { "last row", { 0 }, false, 5, "0,1,2,3,4,0,1,5" },
        { "two groups", { 0, 1 }, false, 3, "p0,p1,0,1" },
    };

    ASSERT_TRUE (loaded);
    showList();
    // The paths are noted before anything is pasted; a path's position here is the row it stands
    // for in the expected strings.
    juce::StringArray original;
    for (const auto& s : group (0))
        if (s.hasType ("sample"))
            original.add (s.getProperty ("path").toString());
    juce::StringArray plucks;
    for (const auto& s : group (1))
        if (s.hasType ("sample"))
            plucks.add (s.getProperty ("path").toString());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor->undoManager.beginNewTransaction();
        // Inserted through the undo manager, so that the undo loop at the end of the case takes it
        // out again.
        if (c.effectsFirst)
            group (0).addChild (juce::ValueTree ("effects"), 0, &processor->undoManager);

        // Copying starts from group 0 in every case; the case's own groups are listed only for the
        // paste.
        list().setGroups ({ 0 });
        selectRows ({ 0, 1 });
        EXPECT_TRUE (press (juce::KeyPress ('c', juce::ModifierKeys::ctrlModifier, 0)));
        EXPECT_EQ (list().getMenuBar().clipboardCount, 2);

        list().setGroups (c.groups);
        list().getTable().deselectAllRows();
        if (c.anchor >= 0)
            selectRows ({ c.anchor });
        EXPECT_TRUE (press (juce::KeyPress ('v', juce::ModifierKeys::ctrlModifier, 0)));

        // Each sample by its row among the tones (the copies carry the paths of rows 0 and 1) or
        // among the plucks.
        juce::StringArray got;
        for (const auto& s : group (c.groups.getLast()))
        {
            const auto path = s.getProperty ("path").toString();
            // indexOf turns a path back into its row, so a copy of row 0 shows as 0 again. Paths
            // not among the tones are looked up in the plucks and marked with p.
            if (s.hasType ("sample"))
                got.add (original.contains (path) ? juce::String (original.indexOf (path)) : "p" + juce::String (plucks.indexOf (path)));
        }
        EXPECT_EQ (got.joinIntoString (","), c.expected);
        if (c.effectsFirst)
            EXPECT_TRUE (group (0).getChild (0).hasType ("effects"));

        ASSERT_TRUE (loadsReported());
        // undo returns false once nothing is left, so this goes back through the whole history and
        // the next case starts from the bundle's own groups.
        while (processor->undoManager.undo())
            ;
        flushMessages();
        EXPECT_EQ (numSamples (0), 6);
        EXPECT_EQ (numSamples (1), 2);
        EXPECT_FALSE (group (0).getChild (0).hasType ("effects"));
    }
}

TEST_F (SampleList, PastingIntoAnotherPresetKeepsTheFilesFound)
{
    ASSERT_TRUE (loaded);
    showList();
    selectRows ({ 0, 1 });
    list().copySelectedSamples();
    // Read before the other preset is opened, because the folder afterwards is that of the new
    // one.
    const auto bundleFolder = processor->fileManager.getPresetFolder();
    const auto firstPath = group (0).getChild (0).getProperty ("path").toString();
    // If the bundle's path were absolute already, finding an absolute path after the paste would
    // prove nothing.
    ASSERT_FALSE (juce::File::isAbsolutePath (firstPath));

    const auto otherFolder = zktest::makeTempFolder ("other");
    shelltest::writeTone (otherFolder.getChildFile ("x.wav"));
    shelltest::writeTone (otherFolder.getChildFile ("y.wav"));
    const auto other = shelltest::writePreset (otherFolder.getChildFile ("Other.zkpreset"), { "x.wav", "y.wav" });
    ASSERT_TRUE (shelltest::openAndWait (*processor, other));
    view->refresh();
    ASSERT_EQ (list().getGroups(), juce::Array<int> ({ 0 }));
    ASSERT_EQ (list().getNumRows(), 2);
    // Nothing of the old preset stays selected.
    EXPECT_TRUE (tableRows().isEmpty());
    EXPECT_TRUE (list().getDetails().getSelectedSamples().isEmpty());
    EXPECT_EQ (list().getMenuBar().selectedCount, 0);

    list().pasteSamples();
    ASSERT_EQ (list().getNumRows(), 4);
    // The new preset has two samples of its own and nothing is selected, so the first copy is row
    // 2.
    const auto pasted = list().getSamples()[2].getProperty ("path").toString();
    EXPECT_TRUE (juce::File::isAbsolutePath (pasted)) << pasted;
    // The relative path has been resolved against the folder of the preset it was copied from, not
    // the one now open.
    EXPECT_EQ (juce::File (pasted), bundleFolder.getChildFile (firstPath));
    EXPECT_TRUE (juce::File (pasted).existsAsFile());
    // The copied element stays a reference: the pasted ones are new elements.
    EXPECT_NE (list().getSamples()[2], list().getClipboard()[0]);
}

TEST_F (SampleList, DeletingAsksAndTakesTheSelectedSamples)
{
    ASSERT_TRUE (loaded);
    EXPECT_EQ (ZKSampleEditorSampleListBox::deleteQuestion (1), "Are you sure you want to delete\n this sample?");
    showList();
    // The whole group as text, so the check after the undo covers the order and properties of the
    // samples, not just their number.
    const auto before = group (0).toXmlString();

    // Refusing comes first: it has to leave the samples in place for the second pass to select the
    // same rows and delete them.
    for (bool yes : { false, true })
    {
        selectRows ({ 1, 2, 4 });
        EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::deleteKey)));
        ASSERT_NE (question(), nullptr);
        EXPECT_EQ (question()->messageLabel.getText(), "Are you sure you want to delete\n these 3 samples?");
        EXPECT_EQ (question()->getWidth(), 300);
        EXPECT_EQ (question()->getHeight(), 110);
        (yes ? question()->yesButton : question()->noButton).triggerClick();
        flushMessages();
        EXPECT_EQ (modals.getNumEntries(), 0);
    }

    EXPECT_EQ (list().getNumRows(), 3);
    EXPECT_TRUE (tableRows().isEmpty());
    EXPECT_TRUE (list().getDetails().getSelectedSamples().isEmpty());
    // A single undo brings all three samples back, at their old places.
    processor->undoManager.undo();
    flushMessages();
    EXPECT_EQ (list().getNumRows(), 6);
    EXPECT_EQ (group (0).toXmlString(), before);

    // Backspace asks too; with nothing selected nothing is asked.
    list().getTable().deselectAllRows();
    // The key still counts as handled although no dialog opens.
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_EQ (modals.getNumEntries(), 0);
}

TEST_F (SampleList, DroppedAudioFilesAreAddedAndLoaded)
{
    ASSERT_TRUE (loaded);
    const auto folder = zktest::makeTempFolder ("drop");
    // The upper-case extension checks that audio files are recognised whatever the case.
    const auto wav = shelltest::writeTone (folder.getChildFile ("A.WAV"));
    const auto text = folder.getChildFile ("b.txt");
    ASSERT_TRUE (text.replaceWithText ("not audio"));

    EXPECT_FALSE (list().isInterestedInFileDrag ({ text.getFullPathName() }));
    // One audio file among those dragged is enough.
    EXPECT_TRUE (list().isInterestedInFileDrag ({ text.getFullPathName(), wav.getFullPathName() }));

    // The text file is passed over, so the group grows from six samples to seven and not to eight.
    list().filesDropped ({ wav.getFullPathName(), text.getFullPathName() }, 10, 10);
    ASSERT_EQ (numSamples (0), 7);
    // Refers to the element in the tree, not a copy, so the wait below sees _fileLength when
    // loading sets it.
    auto added = list().getSamples()[6];
    EXPECT_EQ (added.getProperty ("path").toString(), wav.getFullPathName());
    EXPECT_EQ (list().getNumRows(), 7);

    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return added.hasProperty ("_fileLength"); }, 20000));
    EXPECT_EQ ((int) added.getProperty ("_fileLength"), 4410);

    // With no group listed nothing is added.
    list().setGroups ({});
    list().filesDropped ({ wav.getFullPathName() }, 10, 10);
    EXPECT_EQ (numSamples (0), 7);
}

TEST_F (SampleList, UndoingADropWhileItsFileStillLoadsLeavesTheGroupAsItWas)
{
    ASSERT_TRUE (loaded);
    const auto folder = zktest::makeTempFolder ("drop-undo");
    const auto wav = shelltest::writeTone (folder.getChildFile ("quick.wav"));
    const int before = numSamples (0);

    // The loading thread may still be reading the new sample when the undo takes it out of its group.
    processor->undoManager.beginNewTransaction();
    list().filesDropped ({ wav.getFullPathName() }, 10, 10);
    ASSERT_EQ (numSamples (0), before + 1);
    // There is deliberately no wait between the drop and the undo, so loading may still be under
    // way when the sample leaves its group.
    ASSERT_TRUE (processor->undoManager.undo());
    EXPECT_EQ (numSamples (0), before);
    EXPECT_EQ (list().getNumRows(), before);

    ASSERT_TRUE (loadsReported());
    // Checked only after the load pass has reported, so a sound added late for the removed sample
    // would show up as one too many.
    EXPECT_EQ (processor->instrument.groups[0]->sounds.size(), before);
}

TEST_F (SampleList, NoticesFromOtherThreadsAreHandledOnTheMessageThread)
{
    ASSERT_TRUE (loaded);
    // Atomic because the hook may run on the other thread as well as on this one.
    std::atomic<int> offThreadTouches { 0 };
    ZKSampleEditorSampleDetails::componentTouchHook = [&offThreadTouches]
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            ++offThreadTouches;
    };
    showList();
    selectRows ({ 0 });
    auto first = group (0).getChild (0);

    // join blocks the message thread until both changes are made, so whatever they post is handled
    // only in the flush that follows.
    std::thread ([&] {
        first.setProperty ("hiVel", 77, nullptr);
        group (0).appendChild (juce::ValueTree::fromXml (R"(<sample path="late.wav"/>)"), nullptr);
    }).join();
    flushMessages();
    // The hook is static and refers to a local counter, so it has to be cleared before the test
    // returns.
    ZKSampleEditorSampleDetails::componentTouchHook = nullptr;

    EXPECT_EQ (offThreadTouches.load(), 0);
    EXPECT_EQ (list().getCellText (0, 6), "77");
    EXPECT_EQ (list().getNumRows(), 7);
    EXPECT_EQ (list().getTable().getNumRows(), 7);

    // A notice still on its way when the view goes does nothing.
    std::thread ([&] { first.setProperty ("hiVel", 78, nullptr); }).join();
    // The view goes before the queue is flushed, so a notice posted by the thread above finds it
    // gone.
    view.reset();
    flushMessages();
}

TEST_F (SampleList, TheMapperKeyboardPlaysTheProcessorsNotes)
{
    ASSERT_TRUE (loaded);
    // The keyboard plays only keys it really shows under the mouse: the editor must be on the screen.
    window.addToDesktop (0);
    window.setVisible (true);
    auto& keyboard = list().getMapperBox().getKeyboard();
    const auto key = keyboard.getRectangleForKey (60);
    ASSERT_FALSE (key.isEmpty());
    // From the centre down by 0.3 of the height is 80% of the way down the key, below the black
    // keys that overlap the upper part of a white key such as 60.
    const auto centre = key.getCentre().translated (0.0f, key.getHeight() * 0.3f);
    keyboard.mouseDown (pixeltest::mouseEvent (keyboard, centre, juce::ModifierKeys::leftButtonModifier));
    // The press is looked up in the processor's own keyboard state, on channel 1, which shows that
    // the mapper's keyboard shares it.
    EXPECT_TRUE (processor->keyboardState.isNoteOn (1, 60));
    keyboard.mouseUp (pixeltest::mouseEvent (keyboard, centre, {}));
    EXPECT_FALSE (processor->keyboardState.isNoteOn (1, 60));
}

TEST_F (SampleList, SnapshotsOfThePresetEditor)
{
    ASSERT_TRUE (loaded);
    list().getStage().setSelection ({ 0, 3 }, true);
    flushMessages();
    const auto mapperImage = pixeltest::render (window);
    pixeltest::saveSnapshot (mapperImage, "editors_sample_list_mapper");

    // The stage's selection of 0 and 3 passes to the table here, and the pixel checks below rely
    // on it.
    showList();
    flushMessages();
    const auto listImage = pixeltest::render (window);
    pixeltest::saveSnapshot (listImage, "editors_sample_list_table");

    // The table: the selected rows light blue, the header above them.
    auto& table = list().getTable();
    const auto rowPixel = [&] (int row)
    {
        const auto r = table.getRowPosition (row, true);
        // Goes through global coordinates, because the table is nested in the window while the
        // image starts at the window's corner. The point lies at x 150 in the table, halfway down
        // the row.
        const auto at = table.localPointToGlobal (juce::Point<int> (150, r.getCentreY()))
                        - window.localPointToGlobal (juce::Point<int>());
        return listImage.getPixelAt (at.x, at.y);
    };
    EXPECT_EQ (rowPixel (0), juce::Colour (0xffadd8e6));
    EXPECT_EQ (rowPixel (3), juce::Colour (0xffadd8e6));
    // An unselected row has to differ, otherwise a table painted light blue all over would pass.
    EXPECT_NE (rowPixel (1), juce::Colour (0xffadd8e6));
    EXPECT_EQ (list().getBounds().getRight(), 1024);
    // The menu bar takes the top 33 pixels over the full width, so the table has to start at y 33.
    EXPECT_EQ (list().getMenuBar().getBounds(), juce::Rectangle<int> (0, 0, list().getWidth(), 33));
    EXPECT_EQ (table.getY(), 33);
    EXPECT_EQ (list().getDetails().getBottom(), list().getHeight());
}
