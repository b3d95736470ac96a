/*
 * Checks which dialogs appear when a preset needs a newer program, when its sample library cannot
 * be found, and when only one sample is gone. Some tests call the editor's verifier dialogs
 * directly, others run a real load, and then they look at the top of the modal stack. File
 * choosers and web pages go to the fixture's fake desktop, whose recorded requests show what the
 * user would have been asked. Because dialogs and loads finish through the message loop, the tests
 * wait for them before checking that something is absent.
 */
#include "ShellTestSupport.h"

#include "store/ZKStoreSettings.h"
#include "ui/shell/ZKSampleLoadingModal.h"
#include "ui/shell/ZKVerifierModals.h"

#include <gtest/gtest.h>

using namespace shelltest;

namespace
{
class VerifierDialogs : public ShellFixture
{
protected:
    // A loaded preset whose sample is missing, as if restored by a host, whose library has gone from
    // where it was, so that a verification without the version check ends in the missing-library dialog.
    void loadWithMissingSample()
    {
        // The sample gone.wav is never written, so the load itself ends with a sample missing.
        const auto preset = writePreset (folder.getChildFile ("Lost.zkpreset"), { "gone.wav" });
        ASSERT_TRUE (openAndWait (*processor, preset));
        ASSERT_TRUE (preset.deleteFile());
        // openAndWait() opens as the user, so the origin can only be changed once the load has
        // ended.
        processor->fileManager.loadingStatus.origin = ZKFileManager::originHostState;
        // Takes away what the load put up, so that top() finds only what the verification shows
        // next.
        editor->getModalManager().hideAllModals();
        flushMessages();
    }

    // Needs an open editor, so open() comes first.
    ZKPresetVerifier::Dialogs& dialogs() { return *editor->getVerifierDialogs(); }
};

// Always newer than the running program: 1.12.13 gives "2.0".
juce::String nextMajorVersion()
{
    const VersionNumber program (getProgramVersionString());
    return juce::String (program.major + 1) + ".0";
}
} // namespace

TEST_F (VerifierDialogs, MinimumVersionCheck)
{
    open();
    const VersionNumber program (getProgramVersionString());
    const auto programText = getProgramVersionString();
    const auto majorMinor = juce::String (program.major) + "." + juce::String (program.minor);

    struct Case
    {
        juce::String version;
        bool newer;
    };
    // Built from the running version, so the table holds after a version change. For 1.12.13 the
    // cases are an empty text, "1.12.13" and "1.12.0", which pass, then "1.12.14", "1.13" and
    // "2.0.0", which are too new.
    const Case cases[] = {
        { "", false },
        { programText, false },
        { majorMinor + (program.patch == 0 ? "" : ".0"), false },
        { juce::String (program.major) + "." + juce::String (program.minor) + "." + juce::String (program.patch + 1), true },
        { juce::String (program.major) + "." + juce::String (program.minor + 1), true },
        { nextMajorVersion() + ".0", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.version.toStdString());
        // A fresh dialog for each case, so labels filled by an earlier one cannot satisfy the
        // checks. They stay empty when the program is new enough.
        ZKMinVersionModal modal (*processor);
        EXPECT_EQ (modal.checkMinimumVersion (c.version), c.newer);
        EXPECT_EQ (modal.versionLabel.getText(), c.newer ? "Corvalinthrop version " + c.version + " or later." : juce::String());
        EXPECT_EQ (modal.headingLabel.getText().isNotEmpty(), c.newer);
    }
}

TEST_F (VerifierDialogs, MinimumVersionsAgainstTheReleasedVersion)
{
    // The versions below are written out and only mean something next to 1.12.13, so any other
    // program version skips the test.
    if (getProgramVersionString() != "1.12.13")
        GTEST_SKIP() << "the program is version " << getProgramVersionString();

    // A version without a patch number is met by any patch of it: "1.12" is not newer than
    // 1.12.13.
    for (const auto* version : { "1.12.13", "1.12" })
        EXPECT_FALSE (ZKMinVersionModal (*processor).checkMinimumVersion (version)) << version;

    // A higher minor number is enough to be newer, even though "1.13" names no patch.
    for (const auto* version : { "1.13", "2.0.0" })
    {
        ZKMinVersionModal modal (*processor);
        EXPECT_TRUE (modal.checkMinimumVersion (version));
        EXPECT_EQ (modal.versionLabel.getText(), "Corvalinthrop version " + juce::String (version) + " or later.");
    }
}

TEST_F (VerifierDialogs, DownloadAndIgnoreGoOnWithoutTheVersionCheck)
{
    open();
    for (const bool download : { true, false })
    {
        SCOPED_TRACE (download ? "Download" : "Ignore");
        loadWithMissingSample();
        // The pages opened by the Download pass would otherwise still be there when the Ignore
        // pass expects none.
        desktop.pagesOpened.clear();

        dialogs().showMinimumVersionDialog (nextMajorVersion());
        auto* modal = top<ZKMinVersionModal>();
        ASSERT_NE (modal, nullptr);
        EXPECT_EQ (modal->getBounds().getWidth(), 350);
        EXPECT_EQ (modal->getBounds().getHeight(), 160);
        EXPECT_EQ (modal->versionLabel.getText(), "Corvalinthrop version " + nextMajorVersion() + " or later.");
        if (download)
            snapshot (*editor, "min-version");

        // The click closes the dialog, so the modal pointer is not used after this line.
        click (download ? modal->downloadButton : modal->ignoreButton);
        // Only Download opens the product page; Ignore leaves the list empty.
        EXPECT_EQ (desktop.pagesOpened, download ? juce::StringArray (ZKStoreSettings::getProductPageUrl()) : juce::StringArray());
        EXPECT_EQ (top<ZKMinVersionModal>(), nullptr);
        // The verification went on to the missing samples.
        EXPECT_NE (top<ZKFindMissingSampleLibraryModal>(), nullptr);
        // Removes the missing-library dialog that this pass ended in, so the next one starts with
        // an empty stack.
        editor->getModalManager().hideAllModals();
    }
}

TEST_F (VerifierDialogs, AProgramThatIsNewEnoughShowsNothingAndGoesOn)
{
    open();
    loadWithMissingSample();
    // The program's own version is not newer than itself, so no version dialog is due. Nothing is
    // flushed before the checks: the missing-library dialog must be up by the time this call
    // returns.
    dialogs().showMinimumVersionDialog (getProgramVersionString());
    EXPECT_EQ (top<ZKMinVersionModal>(), nullptr);
    EXPECT_NE (top<ZKFindMissingSampleLibraryModal>(), nullptr);
}

TEST_F (VerifierDialogs, LocatingAMissingLibrary)
{
    open();
    writeTone (folder.getChildFile ("tone.wav"));
    const auto found = writePreset (folder.getChildFile ("Found.zkpreset"), { "tone.wav" });
    // The folder "Old" is never created. The %20 shows that the name is decoded for display, as
    // "My Piano.zkbundle" in the message and without its extension in the chooser's title.
    const auto missing = juce::URL ("file://" + folder.getChildFile ("Old").getFullPathName() + "/My%20Piano.zkbundle");

    dialogs().showFindMissingLibraryDialog (missing);
    auto* modal = top<ZKFindMissingSampleLibraryModal>();
    ASSERT_NE (modal, nullptr);
    EXPECT_EQ (modal->getBounds().getWidth(), 320);
    EXPECT_EQ (modal->getBounds().getHeight(), 250);
    EXPECT_TRUE (modal->messageLabel.getText().startsWith ("Unable to find this sample library:\nMy Piano.zkbundle\n\n"));
    snapshot (*editor, "missing-library");

    // Cancelled: the dialog stays.
    click (modal->locateButton);
    // An assertion rather than an expectation, because the lines below read the first request.
    ASSERT_EQ (desktop.requests.size(), 1);
    EXPECT_EQ (desktop.requests[0].title, "Locate the file \"My Piano\"");
    // The chooser starts in the folder the library was last known in, even though that folder does
    // not exist.
    EXPECT_EQ (desktop.requests[0].start, folder.getChildFile ("Old"));
    EXPECT_EQ (desktop.requests[0].patterns, "*.zkpreset;*.zklibrary;*.zkbundle;*.zip");
    EXPECT_EQ (desktop.requests[0].parent, &editor->getModalManager());
    EXPECT_EQ (top<ZKFindMissingSampleLibraryModal>(), modal);

    // Chosen: it is opened and the dialog closes.
    desktop.answer = juce::URL (found);
    click (modal->locateButton);
    // The click has already delivered the chooser's answer, so the load has been started by now
    // and only its end is awaited.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([this] { return ! processor->fileManager.loadingStatus.loadingInProgress.load(); }, 20000));
    EXPECT_EQ (processor->fileManager.getCurrentPresetUrl(), juce::URL (found));
    // The dialog may have been deleted by now, so its pointer is only looked up and not followed.
    EXPECT_FALSE (editor->getModalManager().isOnStack (modal));
    // After a clean load the loading dialog closes by itself. It has to be gone before the loop
    // below, which expects an empty stack after each round.
    auto* loading = &editor->getMainView().getLoadingModal();
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return ! editor->getModalManager().isOnStack (loading); }, 20000));

    // "Abort loading" and a background click close it and open nothing.
    for (const bool abort : { true, false })
    {
        // An empty URL gives no library name to quote, so the chooser's title falls back to the
        // general wording.
        dialogs().showFindMissingLibraryDialog (juce::URL());
        auto* again = top<ZKFindMissingSampleLibraryModal>();
        ASSERT_NE (again, nullptr);
        EXPECT_EQ (again->getLocateDialogTitle(), "Locate the sample library");
        if (abort)
            click (again->abortButton);
        else
            clickBackground (editor->getModalManager());
        EXPECT_EQ (editor->getModalManager().getNumEntries(), 0);
    }
    // Still the cancelled request and the answered one: neither way of closing the dialog asked
    // for a file.
    EXPECT_EQ (desktop.requests.size(), 2);
}

// The standalone program's first road: the default bundle of the library folder, whose library is in
// place though one of its eight samples is gone. Nobody is sent to look for the library; the loading
// dialog names the sample that is missing, and the seven others play.
TEST_F (VerifierDialogs, TheDefaultBundleWithASampleGoneNamesTheSampleAndIsNotLost)
{
    const auto bundle = juce::File (processor->fileManager.sampleLibraryFolder).getChildFile ("Corvalinthrop.zkbundle");
    // Works on a copy, so deleting a sample does not touch the demo bundle that other tests may
    // use.
    ASSERT_TRUE (zktest::demoBundle().copyDirectoryTo (bundle));
    ASSERT_TRUE (bundle.getChildFile ("Samples/pluck_b.wav").deleteFile());
    open();

    auto& files = processor->fileManager;
    files.initialLoadStarted = true; // the timer's start-up load is the one made here
    files.defaultBundlePath = bundle.getFullPathName();
    files.loadInitialPreset();
    auto& status = files.loadingStatus;
    // Waits for the verification as well as the load. Checking earlier would find no
    // missing-library dialog simply because none had had time to appear. A failed open never meets
    // the condition, so it fails the assertion.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&]
    {
        return ! status.loadingInProgress.load() && status.state.load() == ZKFileManager::LoadingStatus::complete
               && ! status.isReadyForVerification() && (bool) status.presetReady.getValue();
    }, 20000));
    flushMessages();
    // This is the same origin that loadWithMissingSample() sets, where the missing-library dialog
    // does appear. Without it, the absence checked next would prove nothing about the library
    // being in place.
    ASSERT_EQ (status.origin, ZKFileManager::originHostState);

    EXPECT_EQ (top<ZKFindMissingSampleLibraryModal>(), nullptr);
    auto& loading = editor->getMainView().getLoadingModal();
    // Errors keep the loading dialog open, whereas a clean load closes it.
    EXPECT_TRUE (editor->getModalManager().isOnStack (&loading));
    EXPECT_EQ (loading.titleLabel.getText(), "ERRORS WERE ENCOUNTERED");
    EXPECT_TRUE (loading.getLogText().contains ("pluck_b.wav")) << loading.getLogText();
    // Looks for the error text and not just the name, since the log may also mention samples that
    // loaded well.
    EXPECT_FALSE (loading.getLogText().contains ("pluck_a.wav: ERROR")) << loading.getLogText();
    snapshot (*editor, "default-bundle-with-a-sample-gone");
}
