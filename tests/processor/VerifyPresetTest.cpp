#include "InstallTestSupport.h"
#include "ProcessorTestSupport.h"

#include "engine/ZKSamplerSound.h"
#include "processor/ZKPresetVerifier.h"

#include <juce_audio_processors/juce_audio_processors.h>

using namespace installtest;

namespace
{
struct FakeDialogs : ZKPresetVerifier::Dialogs
{
    juce::StringArray shown;
    void showMinimumVersionDialog (const juce::String& v) override { shown.add ("minVersion " + v); }
    void showFindMissingLibraryDialog (const juce::URL& u) override { shown.add ("missing " + u.toString (false)); }
};

// A file manager stand-in: reloading from a place where the samples are makes them all found.
struct FakeHost : ZKPresetVerifier::Host
{
    bool presetReady = true, reloadAllowed = false, verificationDone = false;
    int origin = 2, missing = 0, missingAfterReload = 0;
    juce::URL current, canonical;
    juce::String minVersion;
    juce::File samplesAreIn;
    juce::StringArray reloads;
    FakeDialogs dialogs;
    bool editorOpen = true;

    bool isPresetReady() override { return presetReady; }
    bool isHostStateReloadAllowed() override { return reloadAllowed; }
    void clearHostStateReloadAllowed() override { reloadAllowed = false; }
    void setVerificationDone() override { verificationDone = true; }
    int getOrigin() override { return origin; }
    juce::URL getCurrentPresetUrl() override { return current; }
    juce::URL getCanonicalPresetUrl() override { return canonical; }
    juce::String getMinimumVersion() override { return minVersion; }
    int countSoundsAwaitingLoading() override { return missing; }
    bool reloadFrom (const juce::URL& candidate, int) override
    {
        reloads.add (candidate.toString (false));
        if (candidate.getLocalFile() != samplesAreIn)
            return false;
        missing = missingAfterReload;
        return true;
    }
    ZKPresetVerifier::Dialogs* getActiveEditorDialogs() override { return editorOpen ? &dialogs : nullptr; }
};
} // namespace

TEST (VerifyPreset, ANewerMinimumVersionShowsOnlyThatDialog)
{
    Fixture f;
    FakeHost host;
    host.minVersion = "1.13";
    host.missing = 3;
    host.reloadAllowed = true;
    ZKPresetVerifier verifier (host, *f.db);

    host.editorOpen = false; // shown once an editor is there
    verifier.verifyPreset (true);
    EXPECT_FALSE (host.verificationDone);
    host.editorOpen = true;
    verifier.verifyPreset (true);
    EXPECT_EQ (juce::StringArray ({ "minVersion 1.13" }), host.dialogs.shown);
    EXPECT_TRUE (host.verificationDone);
    EXPECT_TRUE (host.reloads.isEmpty());

    // Compared with the build's own version, 1.12.13, number by number.
    for (auto newer : { "1.12.14", "2" })
    {
        FakeHost tooNew;
        tooNew.minVersion = newer;
        ZKPresetVerifier (tooNew, *f.db).verifyPreset (true);
        EXPECT_EQ (juce::StringArray ({ juce::String ("minVersion ") + newer }), tooNew.dialogs.shown);
    }

    for (auto older : { "1.12.13", "1.5", "1.2.99", "" })
    {
        FakeHost ok;
        ok.minVersion = older;
        ZKPresetVerifier (ok, *f.db).verifyPreset (true);
        EXPECT_TRUE (ok.verificationDone) << older;
        EXPECT_TRUE (ok.dialogs.shown.isEmpty()) << older;
    }

    FakeHost notReady;
    notReady.presetReady = false;
    ZKPresetVerifier (notReady, *f.db).verifyPreset (true);
    EXPECT_FALSE (notReady.verificationDone);
}

TEST (VerifyPreset, HostStateReloadsFromWhereTheLibraryWasSeen)
{
    Fixture f;
    // The library moved: its old place is gone, the database knows where it lies now.
    const auto moved = writeFile (f.libraryFolder.getChildFile ("Moved/Strings.zkbundle/Violin.zkpreset")).getParentDirectory();
    f.db->addOrUpdateSampleLibraryRecord ("Strings", juce::URL (moved), "", {}, {}, {});

    FakeHost host;
    host.missing = 4;
    host.reloadAllowed = true;
    host.current = juce::URL (f.folder.getChildFile ("Old/Strings.zkbundle/Violin.zkpreset"));
    host.canonical = juce::URL (f.folder.getChildFile ("Old/Strings.zkbundle"));
    host.samplesAreIn = moved;
    ZKPresetVerifier verifier (host, *f.db);

    EXPECT_EQ (3, verifier.buildCandidates().size());
    verifier.verifyPreset (true);
    EXPECT_EQ (juce::StringArray ({ juce::URL (moved).toString (false) }), host.reloads);
    EXPECT_TRUE (host.verificationDone);
    EXPECT_FALSE (host.reloadAllowed);
    EXPECT_TRUE (host.dialogs.shown.isEmpty());

    // The next load verifies clean.
    host.verificationDone = false;
    verifier.verifyPreset (true);
    EXPECT_TRUE (host.verificationDone);
    EXPECT_EQ (1, host.reloads.size());
}

TEST (VerifyPreset, MissingLibraryDialogOnlyForHostStateWithNothingToTry)
{
    Fixture f;
    // The last case is the default bundle of the standalone program's first start (origin 2 with no
    // reload allowed): its library is in place, so only its missing samples are named.
    struct Case { int origin; bool placeExists; bool reloadAllowed; bool expectDialog; };
    for (auto c : { Case { 2, false, true, true }, Case { 2, true, true, false }, Case { 3, false, true, false },
                    Case { 4, false, true, false }, Case { 2, false, false, true }, Case { 2, true, false, false } })
    {
        FakeHost host;
        host.origin = c.origin;
        host.missing = 1;
        host.reloadAllowed = c.reloadAllowed;
        const auto place = f.folder.getChildFile ("Place" + juce::String (c.origin) + (c.placeExists ? "a" : "b")
                                                  + (c.reloadAllowed ? "r" : "n") + ".zkbundle");
        if (c.placeExists)
            place.createDirectory();
        host.canonical = juce::URL (place);
        ZKPresetVerifier (host, *f.db).verifyPreset (true);

        EXPECT_TRUE (host.verificationDone);
        EXPECT_EQ (c.placeExists && c.reloadAllowed ? 1 : 0, host.reloads.size()); // tried and failed: no dialog either
        EXPECT_EQ (c.expectDialog, host.dialogs.shown.contains ("missing " + host.canonical.toString (false)))
            << c.origin << " " << c.placeExists << " " << c.reloadAllowed;
    }

    // Without an editor nothing is decided, so the next call tries again.
    FakeHost noEditor;
    noEditor.missing = 2;
    noEditor.editorOpen = false;
    ZKPresetVerifier (noEditor, *f.db).verifyPreset (true);
    EXPECT_FALSE (noEditor.verificationDone);
}

// Host state whose library is where it was seen, with one of its samples gone: the reload from there
// works and the instrument plays. Its verification sends nobody to look for the library; the next
// host state whose library is lost still gets the dialog.
TEST (VerifyPreset, ALibraryInPlaceWithASampleMissingIsNotLost)
{
    Fixture f;
    const auto place = f.folder.getChildFile ("InPlace.zkbundle");
    place.createDirectory();
    FakeHost host;
    host.missing = 8;
    host.missingAfterReload = 1;
    host.reloadAllowed = true;
    host.canonical = juce::URL (place);
    host.samplesAreIn = place;
    ZKPresetVerifier verifier (host, *f.db);

    // The verification of the host's load reloads; that of the reload's load ends there.
    for (int pass = 0; pass < 2; ++pass)
    {
        host.verificationDone = false;
        verifier.verifyPreset (true);
        EXPECT_TRUE (host.verificationDone) << pass;
        EXPECT_EQ (1, host.reloads.size()) << pass;
        EXPECT_TRUE (host.dialogs.shown.isEmpty()) << pass;
    }

    host.reloadAllowed = true;
    host.verificationDone = false;
    host.canonical = juce::URL (f.folder.getChildFile ("Gone.zkbundle"));
    verifier.verifyPreset (true);
    EXPECT_EQ (juce::StringArray ({ "missing " + host.canonical.toString (false) }), host.dialogs.shown);
}

namespace
{
int occurrences (const juce::String& text, const juce::String& line)
{
    int n = 0;
    for (int i = text.indexOf (line); i >= 0; i = text.indexOf (i + line.length(), line))
        ++n;
    return n;
}

const juce::String noEditorLine ("ERROR: There is currently no active editor. We are not going to be able to show any error boxes. "
                                 "Aborting verifyPreset().");
} // namespace

TEST (VerifyPreset, WithoutAnEditorEachLoadSaysSoOnceAndRetriesSilently)
{
    Fixture f;
    auto* logger = ZKLogger::getInstance();
    logger->setThreshold (ZKLogLevel::verbose);
    const int mark = proctest::logText().length();
    const auto logged = [mark] (const juce::String& line) { return occurrences (proctest::logText().substring (mark), line); };

    FakeHost host;
    host.missing = 2;
    host.origin = 3;
    host.editorOpen = false;
    ZKPresetVerifier verifier (host, *f.db);

    for (int retry = 0; retry < 10; ++retry) // the timer's calls, 100 ms apart
        verifier.verifyPreset (true);
    EXPECT_FALSE (host.verificationDone);
    EXPECT_TRUE (verifier.isWaitingForEditor());
    EXPECT_EQ (1, logged (noEditorLine));
    EXPECT_EQ (1, logged ("verifyPreset() begins for"));
    EXPECT_EQ (1, logged ("There were initially 2 missing samples."));

    // The next load says it once more.
    verifier.loadBegins();
    for (int retry = 0; retry < 3; ++retry)
        verifier.verifyPreset (true);
    EXPECT_EQ (2, logged (noEditorLine));

    // Once an editor is open the verification decides, and says so.
    host.editorOpen = true;
    verifier.verifyPreset (true);
    EXPECT_TRUE (host.verificationDone);
    EXPECT_FALSE (verifier.isWaitingForEditor());
    EXPECT_EQ (3, logged ("verifyPreset() begins for"));
    EXPECT_EQ (1, logged ("At the end of verifyPreset(), there were still 2 samples missing."));

    // A preset that needs a newer program waits for the editor the same way.
    FakeHost tooNew;
    tooNew.minVersion = "2";
    tooNew.editorOpen = false;
    ZKPresetVerifier waiting (tooNew, *f.db);
    for (int retry = 0; retry < 5; ++retry)
        waiting.verifyPreset (true);
    EXPECT_EQ (1, logged ("This preset needs version 2 or newer of the program."));
    tooNew.editorOpen = true;
    waiting.verifyPreset (true);
    EXPECT_EQ (juce::StringArray ({ "minVersion 2" }), tooNew.dialogs.shown);

    logger->setThreshold (ZKLogLevel::standard);
}

TEST (VerifyPreset, TheFileManagerLogsTheMissingEditorOncePerLoad)
{
    const auto folder = zktest::makeTempFolder ("noeditor");
    proctest::writeTone (folder.getChildFile ("a.wav"), 440.0, 0.1, 0.5f);
    const auto xml = juce::parseXML (proctest::presetXml ({ "a.wav", "missing.wav" }));

    proctest::FakeOwner owner; // no editor open
    auto& files = owner.fileManager;
    files.initialise();
    const int mark = proctest::logText().length();

    for (int load = 1; load <= 2; ++load)
    {
        ASSERT_TRUE (files.loadStateFromXML (xml.get(), {}, {}, {}, "P", folder, ZKFileManager::originUser));
        ASSERT_TRUE (proctest::waitForLoad (files));
        for (int retry = 0; retry < 5; ++retry)
            files.verifyPreset (true);
        EXPECT_EQ (load, occurrences (proctest::logText().substring (mark), noEditorLine));
    }
}

//==============================================================================
TEST (VerifyPreset, TheFileManagerReloadsHostStateFromWhereTheDatabaseSawItsLibrary)
{
    // The library moved after the host saved its state; the database knows its new place.
    const auto work = zktest::makeTempFolder ("verifyfm");
    const auto oldBundle = work.getChildFile ("Old/Keys.zkbundle");
    const auto bundle = work.getChildFile ("New/Keys.zkbundle");
    proctest::writeTone (bundle.getChildFile ("a.wav"), 440.0, 0.1, 0.5f);
    const auto preset = proctest::writePreset (bundle.getChildFile ("Keys.zkpreset"), proctest::presetXml ({ "a.wav" }));

    auto xml = juce::parseXML (proctest::presetXml ({ "a.wav" }));
    xml->setAttribute ("_libraryUrl", juce::URL (oldBundle.getChildFile ("Keys.zkpreset")).toString (false));
    xml->setAttribute ("_libraryCanonicalUrl", juce::URL (oldBundle).toString (false));
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*xml, state);

    auto* logger = ZKLogger::getInstance();
    logger->setThreshold (ZKLogLevel::detail);
    const int mark = proctest::logText().length();
    const auto logSinceStart = [mark] { return proctest::logText().substring (mark); };

    proctest::FakeOwner owner;
    auto& files = owner.fileManager;
    owner.database.addOrUpdateSampleLibraryRecord ("Keys", juce::URL (bundle), {}, {}, {}, {});
    files.initialise();
    files.setStateInformation (state.getData(), (int) state.getSize());

    // The first load misses the sample; the timer's verification reloads the state from the new place.
    const auto line = "Attempting a DUMB reload from " + juce::URL (bundle).toString (false);
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return logSinceStart().contains (line); }, 10000));
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return files.loadingStatus.verificationDone && ! files.loadingStatus.loadingInProgress; },
                                              10000));
    logger->setThreshold (ZKLogLevel::standard);

    ASSERT_EQ (owner.instrument.sounds.size(), 1);
    EXPECT_TRUE (owner.instrument.sounds.getFirst()->isFileOpen());
    EXPECT_EQ (files.getCurrentPresetUrl(), juce::URL (preset));
    EXPECT_EQ (files.canonicalPresetUrl, juce::URL (bundle));
    EXPECT_EQ (files.loadingStatus.origin, ZKFileManager::originHostState);
    EXPECT_FALSE (files.loadingStatus.hostStateReloadAllowed);
    EXPECT_EQ (1, occurrences (logSinceStart(), line)); // once only
    EXPECT_FALSE (logSinceStart().contains ("At the end of verifyPreset()"));
}

//==============================================================================
TEST (VerifyPreset, ALoadIsVerifiedOnceEvenWhenItsVerificationComesBeforeItsLastStep)
{
    // A session whose library has moved: the one sample is missing, so the user is asked once where
    // the library went. On a busy machine the timer's verification can come between the loading
    // thread's end of the samples and the load's last step on the message thread; that step must not
    // have the load verified, and the user asked, a second time.
    struct EditorWithDialogs : proctest::FakeEditor
    {
        FakeDialogs dialogs;
        ZKPresetVerifier::Dialogs* getVerifierDialogs() override { return &dialogs; }
    };

    const auto folder = zktest::makeTempFolder ("verifyonce");
    const auto xml = juce::parseXML (proctest::presetXml ({ "moved.wav" }));

    proctest::FakeOwner owner;
    EditorWithDialogs editor;
    owner.editor = &editor;
    auto& files = owner.fileManager;
    files.initialise();

    ASSERT_TRUE (files.loadStateFromXML (xml.get(), {}, {}, {}, "P", folder, ZKFileManager::originHostState));

    // The message loop is held here: the loading thread ends the samples, and the verification runs
    // before the load's last step, which waits for the message loop.
    const auto hung = juce::Time::getMillisecondCounter() + 30000;
    while (! files.loadingStatus.isReadyForVerification() && juce::Time::getMillisecondCounter() < hung)
        juce::Thread::sleep (1);
    ASSERT_TRUE (files.loadingStatus.isReadyForVerification());
    files.verifyPreset (true);
    ASSERT_EQ (editor.dialogs.shown.size(), 1);

    ASSERT_TRUE (proctest::waitForLoad (files));
    // What the timer does at its next ticks.
    for (int tick = 0; tick < 3; ++tick)
        if (files.loadingStatus.isReadyForVerification())
            files.verifyPreset (true);

    EXPECT_EQ (editor.dialogs.shown.size(), 1) << editor.dialogs.shown.joinIntoString ("|");
}
