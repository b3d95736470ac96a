#include "ShellTestSupport.h"

#include "ui/browser/ZKLibraryChoosers.h"
#include "ui/shell/ZKModalDialogs.h"
#include "ui/shell/ZKSampleLoadingModal.h"
#include "ui/shell/ZKSpecifySampleLibraryLocationModal.h"
#include "ui/shell/ZKVerifierModals.h"
#include "ui/shell/ZKWelcomeModal.h"
#include "support/PeerInput.h"

#include <gtest/gtest.h>

#include <typeinfo>

using namespace shelltest;

namespace
{
class WelcomeAndLocation : public ShellFixture
{
protected:
    // The dialogs write into the journal when they go: the editor goes first.
    ~WelcomeAndLocation() override
    {
        close();
        flushMessages();
    }

    juce::StringArray journal;
    std::shared_ptr<ZKModal> lastLogin;

    void provideLogin()
    {
        factories.get().makeWelcomeLogin = [this] (ZKAudioProcessor&)
        {
            lastLogin = std::make_shared<RecordingModal> ("login", journal);
            return lastLogin;
        };
    }
};
} // namespace

TEST_F (WelcomeAndLocation, WelcomeLeadsToTheLogin)
{
    open();
    EXPECT_TRUE (ZKWelcomeModal::getWelcomeText().contains (juce::String::fromUTF8 ("samples \xe2\x80\x93 both free and paid - with")));
    EXPECT_TRUE (ZKWelcomeModal::getWelcomeText().startsWith ("Welcome to Corval Samples.\n\nIf you click the BROWSE button"));

    // Without a login dialog in this build the welcome simply ends.
    auto& manager = editor->getModalManager();
    manager.showModal (std::make_shared<ZKWelcomeModal> (*processor), 320, 300, false);
    auto* welcome = top<ZKWelcomeModal>();
    ASSERT_NE (welcome, nullptr);
    clickBackground (manager);
    EXPECT_EQ (top<ZKWelcomeModal>(), welcome);
    snapshot (*editor, "welcome");
    click (welcome->nextButton);
    EXPECT_EQ (manager.getNumEntries(), 0);

    provideLogin();
    for (const int layerHeight : { 375, 170 })
    {
        SCOPED_TRACE (layerHeight);
        editor->setSize (812, layerHeight);
        manager.setBounds (0, 0, 812, layerHeight);
        manager.showModal (std::make_shared<ZKWelcomeModal> (*processor), 320, 300, false);
        click (top<ZKWelcomeModal>()->nextButton);
        ASSERT_EQ (manager.getNumEntries(), 1);
        EXPECT_EQ (manager.getEntry (0), lastLogin.get());
        EXPECT_EQ (lastLogin->getWidth(), 400);
        EXPECT_EQ (lastLogin->getHeight(), layerHeight < 180 ? 150 : 180);
        manager.hideAllModals();
    }
}

TEST_F (WelcomeAndLocation, LocationDialogTexts)
{
    open();
    struct Case
    {
        int status, partOfWelcome;
        const char* title;
        const char* messageStart;
    };
    const Case cases[] = {
        { 1, 0, "LIBRARY LOCATION", "The bookmark pointing to your instrument library has expired" },
        { 2, 0, "LIBRARY LOCATION", "The currently selected location for your instrument library does not exist." },
        { 3, 1, "WELCOME - STEP 2/2", "Before you can start using Corvalinthrop, you must choose" },
        { 0, 1, "WELCOME - STEP 2/2", "Before you can start using Corvalinthrop, you must choose" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        processor->fileManager.loadingStatus.libraryFolderStatus = c.status;
        ZKSpecifySampleLibraryLocationModal modal (*processor, c.partOfWelcome);
        EXPECT_EQ (modal.titleLabel.getText(), c.title);
        EXPECT_TRUE (modal.messageLabel.getText().startsWith (c.messageStart));
        EXPECT_TRUE (modal.closesOnOutsideClick());
    }
}

TEST_F (WelcomeAndLocation, ChoosingTheLibraryFolder)
{
    open();
    processor->fileManager.loadingStatus.libraryFolderStatus = 3;
    auto& manager = editor->getModalManager();
    manager.showModal (std::make_shared<ZKSpecifySampleLibraryLocationModal> (*processor, 0), 320, 240, false);
    auto* modal = top<ZKSpecifySampleLibraryLocationModal>();
    ASSERT_NE (modal, nullptr);
    EXPECT_EQ (modal->chooseButton.getBounds(), juce::Rectangle<int> (60, 155, 200, 30));
    snapshot (*editor, "library-location");

    const auto before = settings().getValue ("sampleLibraryDirectory");

    // Cancelled, or a place that is not a folder on this computer: nothing is stored, the dialog stays.
    for (const auto& answer : { juce::URL(), juce::URL ("https://example.com/library") })
    {
        desktop.answer = answer;
        click (modal->chooseButton);
        EXPECT_TRUE (manager.isOnStack (modal));
        EXPECT_EQ (settings().getValue ("sampleLibraryDirectory"), before);
        EXPECT_EQ (processor->fileManager.loadingStatus.libraryFolderStatus, 3);
        manager.hideAllModals();
        manager.showModal (std::make_shared<ZKSpecifySampleLibraryLocationModal> (*processor, 0), 320, 240, false);
        modal = top<ZKSpecifySampleLibraryLocationModal>();
    }

    const auto& request = desktop.requests.getReference (0);
    EXPECT_EQ (request.title, "Select your sample library location...");
    EXPECT_EQ (request.kind, ZKShellPlatform::FileDialogRequest::chooseFolder);
    EXPECT_EQ (request.start.getFileName(), "Sample Libraries");
    EXPECT_EQ (request.patterns, "*");

    const auto chosen = folder.getChildFile ("My Samples");
    chosen.createDirectory();
    desktop.answer = juce::URL (chosen);
    click (modal->chooseButton);
    EXPECT_EQ (manager.getNumEntries(), 0);
    EXPECT_EQ (settings().getValue ("sampleLibraryDirectory"), chosen.getFullPathName());
    EXPECT_EQ (processor->fileManager.loadingStatus.libraryFolderStatus, 0);
}

// The standalone program makes its window, opens the file named on its command line, and only then
// runs the editor's first show. A bundle of several presets asks which to load; that question steps
// aside for the welcome or the library-location dialog, comes back when it is done, and loads the
// preset once answered.
TEST_F (WelcomeAndLocation, ABundleOpenedAtTheStartWaitsForTheFirstDialogs)
{
    factories.get().makeChooseLibraryPreset = [] (ZKAudioProcessor& p, const juce::Array<juce::URL>& presets, const juce::URL& library)
    { return std::make_shared<ZKChooseLibraryPresetModal> (&p, presets, library); };

    writeTone (folder.getChildFile ("Two.zkbundle/tone.wav"));
    writePreset (folder.getChildFile ("Two.zkbundle/First.zkpreset"), { "tone.wav" });
    const auto second = writePreset (folder.getChildFile ("Two.zkbundle/Second.zkpreset"), { "tone.wav" });

    for (const bool welcomed : { false, true })
    {
        SCOPED_TRACE (welcomed ? "library-location dialog" : "welcome");
        settings().setValue ("welcomeScreenAlreadyShown", welcomed);
        const auto missing = folder.getChildFile ("Missing Library");
        processor->fileManager.setSampleLibraryDirectory (missing.getFullPathName(), juce::URL (missing));
        processor->fileManager.setCurrentPresetUrl ({});

        open (false);
        const auto opened = processor->fileManager.openFile (juce::URL (folder.getChildFile ("Two.zkbundle")), false, false,
                                                             ZKFileManager::originCommandLine);
        EXPECT_TRUE (opened.success);
        auto* presets = top<ZKChooseLibraryPresetModal>();
        ASSERT_NE (presets, nullptr);

        editor->timerCallback();
        flushMessages();
        auto& manager = editor->getModalManager();
        ASSERT_EQ (manager.getNumEntries(), 1);
        snapshot (*editor, welcomed ? "start_bundle_location" : "start_bundle_welcome");
        if (! welcomed)
        {
            // Through the welcome's steps (the login, which a successful login replaces by the
            // location dialog), the question stays away.
            provideLogin();
            auto* welcome = top<ZKWelcomeModal>();
            ASSERT_NE (welcome, nullptr);
            click (welcome->nextButton);
            ASSERT_EQ (manager.getNumEntries(), 1);
            EXPECT_EQ (manager.getEntry (0), lastLogin.get());
            manager.showModal (std::make_shared<ZKSpecifySampleLibraryLocationModal> (*processor, 1), 400, 180, false);
            flushMessages();
            ASSERT_EQ (manager.getNumEntries(), 1);
        }

        auto* location = top<ZKSpecifySampleLibraryLocationModal>();
        ASSERT_NE (location, nullptr);
        const auto chosen = folder.getChildFile ("Chosen Library");
        chosen.createDirectory();
        desktop.answer = juce::URL (chosen);
        click (location->chooseButton);

        flushMessages();
        ASSERT_EQ (manager.getNumEntries(), 1);
        ASSERT_EQ (top<ZKChooseLibraryPresetModal>(), presets);
        EXPECT_TRUE (presets->isVisible());
        EXPECT_EQ (presets->getBounds().getWidth(), 320);
        const int row = presets->getRowText (0) == "Second" ? 0 : 1;
        ASSERT_EQ (presets->getRowText (row), "Second");
        presets->listBox.selectRow (row);
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent event (source, {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, presets, presets, now, {}, now, 1, false);
        presets->listBoxItemClicked (row, event);
        ASSERT_TRUE (zktest::runMessageLoopUntil ([this] { return ! processor->fileManager.loadingStatus.loadingInProgress.load(); }, 20000));
        flushMessages();
        EXPECT_EQ (processor->fileManager.getCurrentPresetUrl(), juce::URL (second));
        EXPECT_FALSE (manager.isOnStack (presets));
        close();
        flushMessages();
    }
}

// A preset opened at the start puts up the loading dialog, which steps aside for the library-location
// dialog; a load that ends cleanly meanwhile closes it there, and it does not come back afterwards.
TEST_F (WelcomeAndLocation, ALoadingDialogThatClosedWhileSetAsideStaysClosed)
{
    writeTone (folder.getChildFile ("One.zkbundle/tone.wav"));
    writePreset (folder.getChildFile ("One.zkbundle/One.zkpreset"), { "tone.wav" });
    const auto missing = folder.getChildFile ("Missing Library");
    processor->fileManager.setSampleLibraryDirectory (missing.getFullPathName(), juce::URL (missing));
    processor->fileManager.setCurrentPresetUrl ({});

    open (false);
    auto& manager = editor->getModalManager();
    EXPECT_TRUE (processor->fileManager.openFile (juce::URL (folder.getChildFile ("One.zkbundle")), false, false,
                                                  ZKFileManager::originCommandLine).success);
    auto* loading = top<ZKSampleLoadingModal>();
    ASSERT_NE (loading, nullptr);

    editor->timerCallback();
    flushMessages();
    auto* location = top<ZKSpecifySampleLibraryLocationModal>();
    ASSERT_NE (location, nullptr);
    ASSERT_FALSE (manager.isOnStack (loading));

    ASSERT_TRUE (zktest::runMessageLoopUntil ([loading] { return ! loading->isLoadRunning(); }, 20000));
    EXPECT_FALSE (loading->hasErrorLines());
    EXPECT_TRUE (loading->hasClosed());

    const auto chosen = folder.getChildFile ("Chosen Library");
    chosen.createDirectory();
    desktop.answer = juce::URL (chosen);
    click (location->chooseButton);
    flushMessages();
    EXPECT_EQ (manager.getNumEntries(), 0);
}

// A first start in a host that restores a session whose library has moved: the loading
// dialog (with its errors) and the missing-library dialog come over the welcome. Once the user has
// aborted the search, a click on the background or Escape puts the loading dialog away, and the
// welcome goes on as it would have.
TEST_F (WelcomeAndLocation, TheErrorsOverTheWelcomeCanBePutAway)
{
    provideLogin();
    for (const bool escape : { false, true })
    {
        SCOPED_TRACE (escape ? "Escape" : "background click");
        // The session was saved with the preset of a library that has since been moved away.
        const auto bundle = folder.getChildFile (escape ? "Session2.zkbundle" : "Session.zkbundle");
        writeTone (bundle.getChildFile ("tone.wav"));
        ASSERT_TRUE (openAndWait (*processor, writePreset (bundle.getChildFile ("Session.zkpreset"), { "tone.wav" })));
        juce::MemoryBlock session;
        processor->getStateInformation (session);
        folder.getChildFile ("Elsewhere").createDirectory();
        ASSERT_TRUE (bundle.moveFileTo (folder.getChildFile ("Elsewhere").getNonexistentChildFile ("Session", ".zkbundle")));

        settings().setValue ("welcomeScreenAlreadyShown", false);
        open();
        editor->addToDesktop (0);
        editor->setVisible (true);
        auto& manager = editor->getModalManager();
        auto* welcome = top<ZKWelcomeModal>();
        ASSERT_NE (welcome, nullptr);

        processor->setStateInformation (session.getData(), (int) session.getSize());
        auto* loading = &editor->getMainView().getLoadingModal();
        ASSERT_TRUE (zktest::runMessageLoopUntil ([this] { return top<ZKFindMissingSampleLibraryModal>() != nullptr; }, 20000));
        auto* missing = top<ZKFindMissingSampleLibraryModal>();
        click (missing->abortButton);
        ASSERT_EQ (manager.getNumEntries(), 2);
        ASSERT_EQ (top<ZKSampleLoadingModal>(), loading);
        EXPECT_TRUE (loading->hasErrorLines());
        if (escape)
            snapshot (*editor, "first-start-errors-over-the-welcome");

        if (escape)
            EXPECT_TRUE (zktest::pressKey (*editor, juce::KeyPress (juce::KeyPress::escapeKey)));
        else
            clickBackground (manager);
        flushMessages();
        ASSERT_EQ (top<ZKWelcomeModal>(), welcome);
        EXPECT_EQ (manager.getNumEntries(), 1);
        if (escape)
            snapshot (*editor, "first-start-welcome-after-the-errors");

        // The welcome itself still holds against the background, and its NEXT goes on.
        clickBackground (manager);
        ASSERT_EQ (top<ZKWelcomeModal>(), welcome);
        click (welcome->nextButton);
        EXPECT_EQ (top<ZKModal>(), lastLogin.get()) << (top<ZKModal>() != nullptr ? typeid (*top<ZKModal>()).name() : "none");
        editor->removeFromDesktop();
        close();
        flushMessages();
    }
}

// The notice that the settings were reset because their file could not be read: shown with the
// welcome over it, not seen when the user quits while the welcome is up, so told at the next start;
// once put away it is not told again.
TEST_F (WelcomeAndLocation, TheSettingsResetNoticeComesBackUntilItIsSeen)
{
    const auto settingsFile = processor->settings.getSettingsFile();
    const auto library = folder.getChildFile ("Library");
    const auto start = [&] (bool welcomed)
    {
        close();
        processor.reset();
        processor = makeProcessor();
        settings().setValue ("welcomeScreenAlreadyShown", welcomed);
        processor->fileManager.setSampleLibraryDirectory (library.getFullPathName(), juce::URL (library));
        open (true);
        flushMessages();
    };
    const auto noticeOnStack = [this]() -> ZKSimpleMessageModal*
    {
        auto& m = editor->getModalManager();
        for (int i = 0; i < m.getNumEntries(); ++i)
            if (auto* message = dynamic_cast<ZKSimpleMessageModal*> (m.getEntry (i)))
                if (message->messageLabel.getText().startsWith ("The settings could not be read"))
                    return message;
        return nullptr;
    };

    // Bytes that are no settings file: the next start keeps them aside and starts from defaults.
    close();
    processor.reset();
    const char bytes[] = "<PROPERTIES><VALUE name=\"a\" val=\"\xff\xfe\"/></PROPERTIES>";
    ASSERT_TRUE (settingsFile.replaceWithData (bytes, sizeof (bytes) - 1));
    processor = makeProcessor();
    ASSERT_TRUE (settingsFile.getSiblingFile (settingsFile.getFileName() + ".unreadable").existsAsFile());
    processor->fileManager.setSampleLibraryDirectory (library.getFullPathName(), juce::URL (library));
    open (true);
    flushMessages();
    ASSERT_NE (top<ZKWelcomeModal>(), nullptr);
    EXPECT_EQ (noticeOnStack(), nullptr); // set aside under the welcome

    // Quit with the welcome up; at the next start the notice is there.
    start (true);
    auto* notice = noticeOnStack();
    ASSERT_NE (notice, nullptr);
    EXPECT_TRUE (notice->messageLabel.getText().contains (settingsFile.getFileName() + ".unreadable"));
    snapshot (*editor, "settings-reset-notice-next-start");

    // Seen and put away: not told again.
    click (notice->okButton);
    EXPECT_EQ (noticeOnStack(), nullptr);
    start (true);
    EXPECT_EQ (noticeOnStack(), nullptr);
}
