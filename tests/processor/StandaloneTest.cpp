#include "ProcessorTestSupport.h"

#include "processor/ZKFileArgument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace proctest;

TEST (Standalone, CommandLineArgumentsNameFilesToOpen)
{
    const auto cwd = zktest::makeTempFolder ("args");
    const auto bundle = cwd.getChildFile ("Piano.ZKBUNDLE");
    bundle.createDirectory();
    const auto preset = writePreset (cwd.getChildFile ("Lead.zkpreset"), presetXml ({}));
    cwd.getChildFile ("notes.txt").replaceWithText ("x");

    const struct
    {
        juce::String argument;
        juce::File expected;
    } cases[] = {
        { "\"Piano.ZKBUNDLE\"", bundle },
        { "Lead.zkpreset'", preset },
        { "'" + preset.getFullPathName() + "'", preset },
        { "Missing.zkpreset", {} },
        { "notes.txt", {} },
        { "\"\"", {} },
        { "--some-option", {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (acceptFileArgument (c.argument, cwd), c.expected) << c.argument;
}

namespace
{
juce::File findStandaloneProgram()
{
    auto build = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
    for (const auto& f : build.getChildFile ("Corvalinthrop_artefacts").findChildFiles (juce::File::findFiles, true, "Corvalinthrop"))
        if (f.getParentDirectory().getFileName() == "Standalone")
            return f;
    return {};
}

juce::String readLogs (const juce::File& appData)
{
    juce::String text;
    for (const auto& f : appData.findChildFiles (juce::File::findFiles, true, "ZKLog_*.log"))
        text << f.loadFileAsString();
    return text;
}

// Points the program folders of the programs started from here to their own scratch folders.
struct ScopedChildEnvironment
{
    explicit ScopedChildEnvironment (const juce::File& root)
    {
        for (auto name : { "CORVALINTHROP_APPDATA_DIR", "CORVALINTHROP_HOME_DIR", "CORVALINTHROP_TEMP_DIR" })
        {
            saved.set (name, juce::SystemStats::getEnvironmentVariable (name, {}));
            const auto folder = root.getChildFile (juce::String (name).fromFirstOccurrenceOf ("CORVALINTHROP_", false, false));
            folder.createDirectory();
            ::setenv (name, folder.getFullPathName().toRawUTF8(), 1);
        }
        ::setenv ("CORVALINTHROP_STORE_BASE_URL", "https://127.0.0.1:9/store", 1);
    }

    ~ScopedChildEnvironment()
    {
        for (const auto& name : saved.getAllKeys())
            ::setenv (name.toRawUTF8(), saved[name].toRawUTF8(), 1);
    }

    juce::StringPairArray saved;
};
} // namespace

TEST (Standalone, OpensItsArgumentAndTakesOverTheFileOfASecondLaunch)
{
    const auto program = findStandaloneProgram();
    if (program == juce::File() || juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "the standalone program is not built or there is no display";

    const auto root = zktest::makeTempFolder ("standalone");
    const auto first = writePreset (root.getChildFile ("presets/First.zkpreset"), presetXml ({}));
    const auto second = writePreset (root.getChildFile ("presets/Second.ZKPRESET"), presetXml ({}));

    ScopedChildEnvironment environment (root.getChildFile ("program"));
    const auto appData = root.getChildFile ("program/APPDATA_DIR");

    juce::ChildProcess running;
    ASSERT_TRUE (running.start (juce::StringArray { program.getFullPathName(), "missing.zkpreset", first.getFullPathName() }, 0));

    const auto waitForLog = [&appData] (const juce::String& text)
    {
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        while (juce::Time::getMillisecondCounter() < end)
        {
            if (readLogs (appData).contains (text))
                return true;
            juce::Thread::sleep (100);
        }
        return false;
    };

    const bool openedFirst = waitForLog ("Loading preset from URL:" + juce::URL (first).toString (true));

    bool secondEnded = false;
    if (openedFirst)
    {
        juce::ChildProcess secondLaunch;
        if (secondLaunch.start (juce::StringArray { program.getFullPathName(), "\"" + second.getFullPathName() + "\"" }, 0))
            secondEnded = secondLaunch.waitForProcessToFinish (15000);
        if (! secondEnded)
            secondLaunch.kill();
    }

    const bool openedSecond = openedFirst && waitForLog ("Loading preset from URL:" + juce::URL (second).toString (true));
    const bool stillRunning = running.isRunning();
    running.kill();
    running.waitForProcessToFinish (5000);

    EXPECT_TRUE (openedFirst) << readLogs (appData);
    EXPECT_TRUE (secondEnded);
    EXPECT_TRUE (openedSecond) << readLogs (appData);
    EXPECT_TRUE (stillRunning);
}

TEST (Standalone, TheStateOfAnEarlierRunIsNotRestored)
{
    const auto program = findStandaloneProgram();
    if (program == juce::File() || juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "the standalone program is not built or there is no display";

    const auto root = zktest::makeTempFolder ("restart");
    const auto earlier = writePreset (root.getChildFile ("presets/Earlier.zkpreset"), presetXml ({}));
    ScopedChildEnvironment environment (root.getChildFile ("program"));
    const auto appData = root.getChildFile ("program/APPDATA_DIR");

    // The host state of an earlier run, as the window's holder saved it.
    juce::XmlElement state ("Corvalinthrop");
    state.setAttribute ("_presetName", "Earlier");
    state.setAttribute ("_libraryUrl", juce::URL (earlier).toString (false));
    state.createNewChildElement ("groups");
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (state, blob);
    {
        SettingsStore standaloneSettings ("CorvalinthropStandalone.xml");
        standaloneSettings.openFiles();
        standaloneSettings.getUserSettings()->setValue ("filterState", blob.toBase64Encoding());
        standaloneSettings.saveIfNeeded();
    }

    juce::ChildProcess running;
    ASSERT_TRUE (running.start (program.getFullPathName(), 0));
    juce::Thread::sleep (2500);
    const bool stillRunning = running.isRunning();
    running.kill();
    running.waitForProcessToFinish (5000);

    EXPECT_TRUE (stillRunning);
    EXPECT_TRUE (readLogs (appData).isNotEmpty());
    EXPECT_FALSE (readLogs (appData).contains ("Samples loading took")) << readLogs (appData);
}
