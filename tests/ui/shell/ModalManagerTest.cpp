/*
 * Drives the modal dialog manager through shows, hides, background clicks and key presses, then
 * checks which dialogs heard what and which entries remain. Recording dialogs write "shown",
 * "dismissed" and "destroyed" into a journal that they share with the test, so one comma-joined
 * string captures both the events and their order. The stack rules are covered by a table of short
 * scripts, each run on a fresh stage. Separate tests check the layout and answers of the
 * ready-made dialogs, and what happens when a callback changes the stack or a dialog's last owner
 * goes away.
 */
#include "ShellTestSupport.h"

#include "ui/shell/ZKModalDialogs.h"

#include <gtest/gtest.h>

using namespace shelltest;

namespace
{
// The manager under test together with what its dialogs need. Callbacks in the tests capture a
// Stage by reference, so it has to outlive the dialogs that carry them.
struct Stage
{
    // The expected coordinates in the tests follow from this 812 by 375 layer. Its odd height
    // makes centring round: a dialog 150 high gets y = (375 - 150) / 2 = 112.
    Stage()
    {
        manager.setBounds (0, 0, 812, 375);
    }

    // The stage keeps every dialog it made, so that the journal shows what the manager did, not
    // when a script's own reference went.
    std::shared_ptr<RecordingModal> make (const juce::String& name, bool closesOutside = true)
    {
        made.push_back (std::make_shared<RecordingModal> (name, journal, closesOutside));
        return made.back();
    }

    // Lists the entries from the bottom of the stack, index 0, to the top. An entry that is not a
    // RecordingModal, such as a yes/no question, appears as "?", so it still counts in the
    // comparison.
    juce::StringArray stackNames() const
    {
        juce::StringArray names;
        for (int i = 0; i < manager.getNumEntries(); ++i)
            if (auto* r = dynamic_cast<RecordingModal*> (manager.getEntry (i)))
                names.add (r->name);
            else
                names.add ("?");
        return names;
    }

    // Declared first because the dialogs write to it, even while being destroyed. Members go in
    // reverse order: the manager, then the kept dialogs, then the journal.
    juce::StringArray journal;
    std::vector<std::shared_ptr<RecordingModal>> made;
    ZKModalManager manager;
};

// One row of the table: the actions to run and the state expected once they return.
struct Script
{
    const char* name;
    std::function<void (Stage&)> run;
    const char* journal;  // what the dialogs heard, in order
    const char* stack;    // what is left on the stack, bottom first
    bool managerVisible;
};
} // namespace

TEST (ModalManager, StackScripts)
{
    const Script scripts[] = {
        { "hide before the first show does nothing",
          [] (Stage& s) { auto a = s.make ("a"); s.manager.hideModal (a.get()); },
          "", "", false },
        { "keepOthers false dismisses the shown ones, top first, before the new one is shown",
          [] (Stage& s)
          {
              s.manager.showModal (s.make ("a"), 100, 100, true);
              s.manager.showModal (s.make ("b"), 100, 100, true);
              s.manager.showModal (s.make ("c"), 100, 100, true);
              // The last argument, false, clears the stack before d goes on; true in the calls
              // above lets the dialogs pile up.
              s.manager.showModal (s.make ("d"), 100, 100, false);
          },
          "a shown,b shown,c shown,c dismissed,b dismissed,a dismissed,d shown", "d", true },
        { "a background click with two closable dialogs closes both, top first",
          [] (Stage& s)
          {
              s.manager.showModal (s.make ("a"), 100, 100, true);
              s.manager.showModal (s.make ("b"), 100, 100, true);
              clickBackground (s.manager);
          },
          "a shown,b shown,b dismissed,a dismissed", "", false },
        { "a background click closes the dialogs above the topmost that keeps outside clicks, and no more",
          [] (Stage& s)
          {
              s.manager.showModal (s.make ("a"), 100, 100, true);
              s.manager.showModal (s.make ("b", false), 100, 100, true);
              s.manager.showModal (s.make ("c"), 100, 100, true);
              s.manager.showModal (s.make ("d"), 100, 100, true);
              clickBackground (s.manager);
              // The first click removes d and c and stops at b. This second one finds b on top and
              // changes nothing, so a stays although it would accept an outside click itself.
              clickBackground (s.manager);
          },
          "a shown,b shown,c shown,d shown,d dismissed,c dismissed", "a,b", true },
        { "a dialog on top that keeps outside clicks blocks the background click",
          [] (Stage& s)
          {
              s.manager.showModal (s.make ("a"), 100, 100, true);
              s.manager.showModal (s.make ("b", false), 100, 100, true);
              clickBackground (s.manager);
          },
          "a shown,b shown", "a,b", true },
        { "a dialog shown twice has two entries; one hideModal removes both",
          [] (Stage& s)
          {
              // The same pointer goes in twice and is not merged: the journal holds two "shown"
              // and, after the single hideModal, two "dismissed".
              auto a = s.make ("a");
              s.manager.showModal (a, 100, 100, true);
              s.manager.showModal (a, 100, 100, true);
              s.manager.hideModal (a.get());
          },
          "a shown,a shown,a dismissed,a dismissed", "", false },
        { "a dialog shown from a modalDismissed stays, under the one that replaced the stack",
          [] (Stage& s)
          {
              auto welcome = s.make ("welcome");
              // Runs while "other" is clearing the stack. Login is added in the middle of that
              // call and must not be swept away with welcome; "other" then lands above it, giving
              // "login,other".
              welcome->onDismissed = [&s] { s.manager.showModal (s.make ("login"), 100, 100, true); };
              s.manager.showModal (welcome, 100, 100, true);
              s.manager.showModal (s.make ("other"), 100, 100, false);
          },
          "welcome shown,welcome dismissed,login shown,other shown", "login,other", true },
        { "a dialog that closes itself from its modalDismissed is dismissed once",
          [] (Stage& s)
          {
              auto a = s.make ("a");
              // The callback takes a raw pointer because a shared one would make the dialog own
              // itself through its own onDismissed. The stage keeps the dialog alive meanwhile.
              auto* raw = a.get();
              a->onDismissed = [raw] { raw->closeModal(); raw->modalManager->hideModal (raw); };
              s.manager.showModal (a, 100, 100, true);
              s.manager.hideModal (raw);
          },
          "a shown,a dismissed", "", false },
        { "hideAllModals from a modalDismissed leaves nothing twice",
          [] (Stage& s)
          {
              auto a = s.make ("a");
              auto b = s.make ("b");
              // Starts a second sweep inside the first. With b already being dismissed, a is the
              // one left to tell, and neither sweep may report a dialog the other has handled.
              b->onDismissed = [&s] { s.manager.hideAllModals(); };
              s.manager.showModal (a, 100, 100, true);
              s.manager.showModal (b, 100, 100, true);
              s.manager.hideAllModals();
          },
          "a shown,b shown,b dismissed,a dismissed", "", false },
    };

    for (const auto& script : scripts)
    {
        SCOPED_TRACE (script.name);
        // A new stage for each script keeps journal entries and leftover dialogs from reaching the
        // next one.
        Stage stage;
        script.run (stage);
        EXPECT_EQ (stage.journal.joinIntoString (","), script.journal);
        EXPECT_EQ (stage.stackNames().joinIntoString (","), script.stack);
        EXPECT_EQ (stage.manager.isVisible(), script.managerVisible);

        // Whatever stays on the stack must also be showing, including dialogs that now lie beneath
        // another.
        for (int i = 0; i < stage.manager.getNumEntries(); ++i)
            EXPECT_TRUE (stage.manager.getEntry (i)->isVisible());
    }
}

TEST (ModalManager, YesNoBlocksTheBackgroundUntilAnswered)
{
    Stage s;
    juce::Array<bool> answers;
    s.manager.showModal (s.make ("a"), 100, 100, true);
    s.manager.showYesNo ("Install?", "Yes", "No", [&answers] (bool yes) { answers.add (yes); });

    clickBackground (s.manager);
    // An assertion rather than an expectation, since entry 1 is read next and exists only if the
    // click left the question in place.
    ASSERT_EQ (s.manager.getNumEntries(), 2);

    auto* yesNo = dynamic_cast<ZKYesNoModal*> (s.manager.getEntry (1));
    ASSERT_NE (yesNo, nullptr);
    EXPECT_EQ (yesNo->getBounds(), juce::Rectangle<int> (256, 132, 300, 110));
    click (yesNo->noButton);
    EXPECT_EQ (answers, juce::Array<bool> ({ false }));
    EXPECT_EQ (s.stackNames().joinIntoString (","), "a");

    // With the question gone, the same click that was blocked before now closes a, and the empty
    // manager hides itself.
    clickBackground (s.manager);
    EXPECT_EQ (s.manager.getNumEntries(), 0);
    EXPECT_FALSE (s.manager.isVisible());
}

TEST (ModalManager, DialogsAreCentredAndFollowTheLayer)
{
    Stage s;
    auto small = s.make ("small");
    auto wide = s.make ("wide");
    s.manager.showModal (small, 320, 150, true);
    s.manager.showModal (wide, 1000, 200, true);
    EXPECT_EQ (small->getBounds(), juce::Rectangle<int> (246, 112, 320, 150));
    // A dialog wider than the layer is still centred, not clamped or shrunk: (812 - 1000) / 2 =
    // -94, so it overhangs equally on both sides.
    EXPECT_EQ (wide->getBounds(), juce::Rectangle<int> (-94, 87, 1000, 200));

    // Resizing the layer alone must move the dialogs already shown. For the small one, x = (1000 -
    // 320) / 2 = 340 and y = (600 - 150) / 2 = 225.
    s.manager.setBounds (0, 0, 1000, 600);
    EXPECT_EQ (small->getBounds(), juce::Rectangle<int> (340, 225, 320, 150));
    EXPECT_EQ (wide->getBounds(), juce::Rectangle<int> (0, 200, 1000, 200));
}

TEST (ModalManager, ReadyMadeDialogs)
{
    Stage s;

    s.manager.showMessage ("Hello");
    auto* message = dynamic_cast<ZKSimpleMessageModal*> (s.manager.getEntry (0));
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->getBounds(), juce::Rectangle<int> (246, 112, 320, 150));
    EXPECT_EQ (message->messageLabel.getBounds(), juce::Rectangle<int> (10, 10, 300, 90));
    EXPECT_EQ (message->okButton.getBounds(), juce::Rectangle<int> (110, 105, 100, 30));

    // Escape closes none of them (the layer takes the key, so nothing beneath acts on it either).
    EXPECT_FALSE (message->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (s.manager.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (s.manager.getNumEntries(), 1);

    click (message->okButton);
    EXPECT_EQ (s.manager.getNumEntries(), 0);

    // Shared by both prompts below, so the last check sees the answers of the first and the second
    // in order.
    juce::StringArray results;
    auto prompt = std::make_shared<ZKSimpleTextboxModal> ("Name", "type here", "", [&results] (bool ok, juce::String text)
                                                          { results.add ((ok ? "ok:" : "cancel:") + text); });
    s.manager.showModal (prompt, 300, 120, true);
    EXPECT_EQ (prompt->textEditor.getBounds(), juce::Rectangle<int> (10, 35, 280, 28));
    EXPECT_EQ (prompt->okButton.getBounds(), juce::Rectangle<int> (120, 80, 80, 30));
    EXPECT_EQ (prompt->cancelButton.getBounds(), juce::Rectangle<int> (210, 80, 80, 30));
    EXPECT_EQ (prompt->textEditor.getTextToShowWhenEmpty(), "type here");

    // Escape does nothing; Return with an empty field still answers true.
    prompt->textEditor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    // Lets anything the key press queued run first, so that a delayed close would show up in the
    // count.
    flushMessages();
    EXPECT_EQ (s.manager.getNumEntries(), 1);
    prompt->textEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    flushMessages();
    EXPECT_EQ (results, juce::StringArray ({ "ok:" }));
    EXPECT_EQ (s.manager.getNumEntries(), 0);

    auto second = std::make_shared<ZKSimpleTextboxModal> ("Name", "", "Piano", [&results] (bool ok, juce::String text)
                                                          { results.add ((ok ? "ok:" : "cancel:") + text); });
    s.manager.showModal (second, 300, 120, true);
    EXPECT_EQ (second->textEditor.getText(), "Piano");
    // The given text is selected: what is typed replaces it.
    EXPECT_EQ (second->textEditor.getHighlightedRegion(), juce::Range<int> (0, 5));
    // The first letter replaces the selected "Piano" and the others are appended, which leaves
    // "Organ" and not "PianoOrgan".
    for (const auto c : juce::String ("Organ"))
        second->textEditor.keyPressed (juce::KeyPress ((int) c, juce::ModifierKeys(), c));
    EXPECT_EQ (second->textEditor.getText(), "Organ");
    second->textEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    flushMessages();
    EXPECT_EQ (results, juce::StringArray ({ "ok:", "ok:Organ" }));
}

//==============================================================================
// Re-entrancy and self-destruction (run these in the AddressSanitizer build too).

TEST (ModalManagerLifetime, MessageBoxOutlivesItsOwnOkClick)
{
    auto s = std::make_unique<Stage>();
    s->manager.showMessage ("Only the manager holds me");
    // Watches the dialog without owning it; it turns null when the dialog is deleted. The message
    // box is not made through the stage, so the stage's list holds no reference to it.
    juce::WeakReference<juce::Component> message (s->manager.getEntry (0));
    auto* ok = &dynamic_cast<ZKSimpleMessageModal*> (s->manager.getEntry (0))->okButton;

    ok->triggerClick();
    // triggerClick only posts the click, so the message loop has to run before the dialog can
    // close. The button pointer is not used after this, as its dialog may be gone.
    zktest::runMessageLoopUntil ([&] { return s->manager.getNumEntries() == 0; });
    EXPECT_EQ (s->manager.getNumEntries(), 0);

    flushMessages();
    EXPECT_EQ (message.get(), nullptr);
}

TEST (ModalManagerLifetime, YesNoAnswerThatReplacesTheStackOrAsksAgain)
{
    Stage s;
    bool firstAnswered = false, secondAnswered = false;
    // The answer callback removes the very question whose button is being handled, then puts up
    // another. The new question must survive the closing of the first.
    s.manager.showYesNo ("First?", "Yes", "No", [&] (bool)
    {
        firstAnswered = true;
        // Replaces the stack (the question itself included) and asks again.
        s.manager.showModal (s.make ("replacement"), 100, 100, false);
        s.manager.showYesNo ("Second?", "Yes", "No", [&] (bool) { secondAnswered = true; });
    });

    juce::WeakReference<juce::Component> first (s.manager.getEntry (0));
    click (dynamic_cast<ZKYesNoModal*> (s.manager.getEntry (0))->yesButton);
    EXPECT_TRUE (firstAnswered);
    // The first question is really deleted once its click has finished, not merely taken off the
    // stack.
    EXPECT_EQ (first.get(), nullptr);
    ASSERT_EQ (s.manager.getNumEntries(), 2);
    EXPECT_EQ (s.stackNames().joinIntoString (","), "replacement,?");

    auto* second = dynamic_cast<ZKYesNoModal*> (s.manager.getEntry (1));
    ASSERT_NE (second, nullptr);
    clickBackground (s.manager);
    EXPECT_EQ (s.manager.getNumEntries(), 2);
    click (second->yesButton);
    EXPECT_TRUE (secondAnswered);
    EXPECT_EQ (s.stackNames().joinIntoString (","), "replacement");
}

TEST (ModalManagerLifetime, DestroyingTheManagerTellsNoDialog)
{
    // Lives outside the inner block so that it can still be written to and read after the manager
    // and its dialogs are gone.
    juce::StringArray journal;
    {
        ZKModalManager manager;
        manager.setBounds (0, 0, 400, 300);
        auto a = std::make_shared<RecordingModal> ("a", journal);
        // If destruction did send a dismissal, this would call back into a manager that is being
        // torn down.
        a->onDismissed = [&manager] { manager.showMessage ("too late"); };
        manager.showModal (a, 100, 100, true);
        manager.showModal (std::make_shared<RecordingModal> ("b", journal), 100, 100, true);
        manager.showYesNo ("Still here?", "Yes", "No", [] (bool) {});
    }
    // Two "shown" and two "destroyed" make four; the yes/no question does not write to the
    // journal.
    EXPECT_EQ (journal.size(), 4);
    EXPECT_TRUE (journal.contains ("a destroyed") && journal.contains ("b destroyed"));
    EXPECT_FALSE (journal.joinIntoString (",").contains ("dismissed"));
}
