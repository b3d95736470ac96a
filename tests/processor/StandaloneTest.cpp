/*
 * Tests how the standalone program takes file arguments, hands a second launch's file to the
 * running instance, starts without the previous state and plays through JACK. The launch tests
 * start the real program as a child process and judge it by whether it stays up and by what it
 * logs. For that, a scoped environment must be in place before the start, as a child takes its
 * variables from this process. The JACK test instead hosts the processor in this process, on a
 * private server: a wrapped device callback observes the audio thread while a separate JACK client
 * measures the sound that arrives.
 */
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
    // The bundle is a folder, so its case shows that a directory is accepted as well as a regular
    // file.
    bundle.createDirectory();
    const auto preset = writePreset (cwd.getChildFile ("Lead.zkpreset"), presetXml ({}));
    // This file exists, so its rejection below cannot be put down to absence, as that of
    // Missing.zkpreset can.
    cwd.getChildFile ("notes.txt").replaceWithText ("x");

    // Relative names are resolved against cwd. Quotes are dropped whether paired or stray, as the
    // lone one after Lead.zkpreset shows, and an argument that names nothing to open gives an
    // empty File.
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
// Goes from the test executable to its folder and then one level up, so build/tests/runner leads
// to build. An empty File tells the calling tests to skip.
juce::File findStandaloneProgram()
{
    auto build = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
#if JUCE_WINDOWS
    const auto name = "Corvalinthrop.exe";
#else
    const auto name = "Corvalinthrop";
#endif
    // The search is recursive because a configuration folder may lie in between, as in
    // Release/Standalone. The check of the parent folder passes over files of the same name that
    // belong to other plug-in formats.
    for (const auto& f : build.getChildFile ("Corvalinthrop_artefacts").findChildFiles (juce::File::findFiles, true, name))
        if (f.getParentDirectory().getFileName() == "Standalone")
            return f;
    return {};
}

// Joins the logs found at any depth into one text, so a match does not tell which file or process
// wrote the line. The text is empty while there is no log.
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
            // CORVALINTHROP_APPDATA_DIR becomes the folder APPDATA_DIR under root, which is the
            // path the tests build again to find the logs.
            const auto folder = root.getChildFile (juce::String (name).fromFirstOccurrenceOf ("CORVALINTHROP_", false, false));
            folder.createDirectory();
            zktest::setEnvironmentVariable (name, folder.getFullPathName());
        }
        zktest::setEnvironmentVariable ("CORVALINTHROP_STORE_BASE_URL", "https://127.0.0.1:9/store");
    }

    ~ScopedChildEnvironment()
    {
        for (const auto& name : saved.getAllKeys())
            zktest::setEnvironmentVariable (name.toRawUTF8(), saved[name]);
    }

    // Values read before the constructor replaced them, under the variable's name; the destructor
    // goes through these keys.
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
    // The upper-case ending makes the second launch also cover an extension in another case.
    const auto second = writePreset (root.getChildFile ("presets/Second.ZKPRESET"), presetXml ({}));

    ScopedChildEnvironment environment (root.getChildFile ("program"));
    const auto appData = root.getChildFile ("program/APPDATA_DIR");

    juce::ChildProcess running;
    // The missing file comes first, so the program has to pass over it to reach the real one.
    // Stream flags of 0 ask for no output, which leaves no pipe that has to be drained.
    ASSERT_TRUE (running.start (juce::StringArray { program.getFullPathName(), "missing.zkpreset", first.getFullPathName() }, 0));

    // Reads all the logs afresh every 100 ms for up to 20 seconds. A line written before the call
    // counts too, so nothing is lost if the program logs it before the wait begins.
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

    // Outcomes are kept in variables and checked after the program is killed. A failing ASSERT
    // here would leave the test at once, and destroying a ChildProcess does not end its process.
    const bool openedFirst = waitForLog ("Loading preset from URL:" + juce::URL (first).toString (true));

    bool secondEnded = false;
    if (openedFirst)
    {
        juce::ChildProcess secondLaunch;
        if (secondLaunch.start (juce::StringArray { program.getFullPathName(), "missing.zkpreset", "\"" + second.getFullPathName() + "\"" }, 0))
            secondEnded = secondLaunch.waitForProcessToFinish (15000);
        // A second launch that has not ended by itself within 15 seconds is killed, so that it
        // does not outlive the test.
        if (! secondEnded)
            secondLaunch.kill();
    }

    const bool openedSecond = openedFirst && waitForLog ("Loading preset from URL:" + juce::URL (second).toString (true));
    // Has to be read before the kill: it shows that the first instance survived taking over the
    // file.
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
        // The inner block destroys the store before the program starts, so the two do not work on
        // the settings at the same time.
        SettingsStore standaloneSettings ("CorvalinthropStandalone.xml");
        standaloneSettings.openFiles();
        // JUCE's standalone plug-in holder keeps the processor state under this key as Base64
        // text, since a settings file cannot hold the raw binary block.
        standaloneSettings.getUserSettings()->setValue ("filterState", blob.toBase64Encoding());
        standaloneSettings.saveIfNeeded();
    }

    juce::ChildProcess running;
    ASSERT_TRUE (running.start (program.getFullPathName(), 0));
    // That something does not happen can only be judged after a while, so the program gets 2.5
    // seconds in which a restore would show.
    juce::Thread::sleep (2500);
    const bool stillRunning = running.isRunning();
    running.kill();
    running.waitForProcessToFinish (5000);

    EXPECT_TRUE (stillRunning);
    // Without this check, a program that logged nothing at all would pass the next one.
    EXPECT_TRUE (readLogs (appData).isNotEmpty());
    EXPECT_FALSE (readLogs (appData).contains ("Samples loading took")) << readLogs (appData);
}

#if CORVALINTHROP_TEST_JACK
 #include "processor/ZKAudioProcessor.h"
 #include "support/ProcessorSupport.h"

 #include <jack/jack.h>
 #include <juce_audio_utils/juce_audio_utils.h>

 #include <csignal>
 #include <fcntl.h>
 #include <spawn.h>
 #include <sys/wait.h>

// POSIX leaves this declaration to the program. Passing it to the spawn below gives the server the
// variables set just before.
extern char** environ;

namespace
{
juce::File findOnPath (const juce::String& program)
{
    // The first match in PATH order wins. An empty entry, as in "/usr/bin::/bin", is skipped.
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        if (const auto f = juce::File (folder).getChildFile (program); folder.isNotEmpty() && f.existsAsFile())
            return f;
    return {};
}

// A JACK server of the test's own on the dummy driver (no sound card): 48 kHz, 256-frame periods,
// under a name no other test run shares. Clients of this process find it through JACK_DEFAULT_SERVER.
class DummyJackServer
{
public:
    explicit DummyJackServer (const juce::File& jackd)
        : name ("corvalinthrop-test-" + juce::String ((int) ::getpid()) + "-" + juce::String (juce::Random().nextInt (1 << 30)))
    {
        zktest::setEnvironmentVariable ("JACK_DEFAULT_SERVER", name);
        // Keeps the JACK library from starting a server by itself when a client finds none, so the
        // probes below can only join the one spawned here.
        zktest::setEnvironmentVariable ("JACK_NO_START_SERVER", "1");
        zktest::setEnvironmentVariable ("JACK_NO_AUDIO_RESERVATION", "1");

        // The tries to join before the server is up would each print why they failed.
        jack_set_error_function ([] (const char*) {});
        jack_set_info_function ([] (const char*) {});

        const juce::StringArray args { jackd.getFullPathName(), "-n", name, "-d", "dummy", "-r", "48000", "-p", "256" };
        // The pointers refer to the strings in args, which must stay alive and unchanged until the
        // spawn has returned. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.toRawUTF8()));
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Sends the server's standard output and error to /dev/null, so its messages do not mix
        // with the test's.
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);

        // Up once a client can join it.
        for (int i = 0; pid > 0 && i < 1000 && ! running; ++i)
        {
            jack_status_t status {};
            if (auto* probe = jack_client_open ("probe", JackNoStartServer, &status))
            {
                jack_client_close (probe);
                running = true;
            }
            else
            {
                // With 1000 tries and 10 ms between them, a server that never comes up costs at
                // least ten seconds before running is left false.
                juce::Thread::sleep (10);
            }
        }
    }

    ~DummyJackServer()
    {
        // The guard matters: kill with a pid of -1 would signal every process this user may
        // signal. Waiting afterwards reaps the server and makes sure it is gone before the
        // destructor returns.
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            int status = 0;
            ::waitpid (pid, &status, 0);
        }

        zktest::unsetEnvironmentVariable ("JACK_DEFAULT_SERVER");
    }

    const juce::String name;
    bool running = false;

private:
    pid_t pid = -1;
};

// Declared ahead because the constructor of JackMeter passes its address, while its body needs the
// complete class.
int jackMeterProcess (jack_nframes_t frames, void* arg);

// A JACK client that listens to the ports connected to its input and keeps their highest level.
class JackMeter
{
public:
    JackMeter()
    {
        jack_status_t status {};
        client = jack_client_open ("meter", JackNoStartServer, &status);
        if (client == nullptr)
            return;

        // The port and the callback are set up before activation, since JACK may call the process
        // callback from then on and it reads input. If the client could not be opened, client
        // stays null and the test checks for that.
        input = jack_port_register (client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback (client, &jackMeterProcess, this);
        jack_activate (client);
    }

    ~JackMeter()
    {
        // Closing the client ends its process callbacks, which would otherwise go on using this
        // object.
        if (client != nullptr)
            jack_client_close (client);
    }

    // Connects every audio output port of the named client (a prefix of its name) to the meter.
    int listenTo (const juce::String& clientName)
    {
        int connected = 0;
        // JACK takes the name as a regular expression: "Corvalinthrop[^:]*:" also matches a client
        // called Corvalinthrop-01, up to the colon before the port name. No match gives a null
        // pointer and thus a count of 0.
        if (const char** ports = jack_get_ports (client, (clientName + "[^:]*:").toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput))
        {
            // JACK mixes all sources connected to one input, so peak measures their sum and not
            // each channel.
            for (int i = 0; ports[i] != nullptr; ++i)
                if (jack_connect (client, ports[i], jack_port_name (input)) == 0)
                    ++connected;
            jack_free (ports);
        }
        return connected;
    }

    // Raised on JACK's process thread and read by the test's thread, hence atomic.
    std::atomic<float> peak { 0.0f };
    jack_client_t* client = nullptr;

    jack_port_t* input = nullptr;
};

// The meter's JACK process callback. A free function of its own name, so that the sanitizer's report
// names it whatever the compiler made of it (the ThreadSanitizer suppressions let its read of the
// buffer JACK hands over through its own synchronisation through).
int jackMeterProcess (jack_nframes_t frames, void* arg)
{
    auto& self = *static_cast<JackMeter*> (arg);
    const auto* in = static_cast<const float*> (jack_port_get_buffer (self.input, frames));
    // Loading, raising and storing separately is enough, because this callback is the only writer
    // of peak.
    float p = self.peak.load();
    for (jack_nframes_t i = 0; i < frames; ++i)
        p = std::max (p, std::abs (in[i]));
    self.peak.store (p);
    return 0;
}

// The thread that calls the device's callback, and whether it ran with real-time scheduling there
// once the processor had rendered a block.
class SchedulingProbe : public juce::AudioIODeviceCallback
{
public:
    // Only a reference is kept, so the wrapped callback has to outlive the probe.
    explicit SchedulingProbe (juce::AudioIODeviceCallback& wrappedCallback) : wrapped (wrappedCallback) {}

    void audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out, int numOut, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override
    {
        // The wrapped callback runs first, so that a priority raised during rendering is already
        // in effect when the policy is read.
        wrapped.audioDeviceIOCallbackWithContext (in, numIn, out, numOut, numSamples, context);
        int policy = 0;
        // This asks about the thread the device calls on. SCHED_FIFO and SCHED_RR are the
        // real-time policies of POSIX; the ordinary time-sharing policy leaves realtime false.
        sched_param param {};
        pthread_getschedparam (pthread_self(), &policy, &param);
        realtime = policy == SCHED_FIFO || policy == SCHED_RR;
        ++callbacks;
    }

    // Passed on because the player prepares its processor here for the device's sample rate and
    // block size.
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override { wrapped.audioDeviceAboutToStart (device); }
    void audioDeviceStopped() override { wrapped.audioDeviceStopped(); }

    std::atomic<bool> realtime { false };
    std::atomic<int> callbacks { 0 };

private:
    juce::AudioIODeviceCallback& wrapped;
};

bool realtimeAllowedHere()
{
    bool allowed = false;
    // Tried on a short-lived thread, so the test's own thread keeps its priority. The join makes
    // the plain bool ready to read.
    std::thread ([&allowed] { allowed = ZKRealtimePriority::raiseCallingThread().raised; }).join();
    return allowed;
}
} // namespace

TEST (Standalone, OffersJackBesideAlsaAndPlaysThroughIt)
{
    const auto jackd = findOnPath ("jackd");
    if (jackd == juce::File())
        GTEST_SKIP() << "jackd is not installed here (scripts/setup installs jackd2 where it can), so the JACK device is not tried";

    // Declared before the device manager and the meter, so it is destroyed after them and their
    // clients close while the server still runs.
    DummyJackServer server (jackd);
    ASSERT_TRUE (server.running) << "the dummy JACK server " << server.name << " did not start";

    // The device types the standalone program's audio settings offer.
    juce::AudioDeviceManager devices;
    juce::StringArray types;
    for (auto* type : devices.getAvailableDeviceTypes())
        types.add (type->getTypeName());
    EXPECT_TRUE (types.contains ("ALSA")) << types.joinIntoString (", ");
    ASSERT_TRUE (types.contains ("JACK")) << types.joinIntoString (", ");

    devices.setCurrentAudioDeviceType ("JACK", true);
    auto* jack = devices.getCurrentDeviceTypeObject();
    ASSERT_NE (jack, nullptr);
    // JUCE requires a scan before the device names are asked for.
    jack->scanForDevices();
    const auto outputs = jack->getDeviceNames (false);
    ASSERT_TRUE (outputs.contains ("system")) << outputs.joinIntoString (", ");

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = "system";
    setup.inputDeviceName = "system";
    // Default inputs off and an empty channel set open the device for playback only.
    setup.useDefaultInputChannels = false;
    setup.inputChannels.clear();
    setup.useDefaultOutputChannels = true;
    // JUCE reports success as an empty string; otherwise the text is the error message.
    ASSERT_EQ (devices.setAudioDeviceSetup (setup, true), juce::String());
    auto* device = devices.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "JACK");
    // The rate and the period come from the server's -r 48000 and -p 256, as a JACK device follows
    // its server.
    EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), 256);

    // The processor as the standalone program's window holds it, playing a tone.
    const auto folder = zktest::makeTempFolder ("jack");
    writeTone (folder.getChildFile ("Samples/tone.wav"), 440.0, 2.0, 0.5f);
    // The root note equals the note sent below, and the loop keeps it sounding while the test
    // waits for the meter.
    const auto preset = writePreset (folder.getChildFile ("Jack.zkpreset"),
                                     "<Corvalinthrop><groups><group><sample path=\"Samples/tone.wav\" rootNote=\"69\" "
                                     "loopEnabled=\"true\"/></group></groups></Corvalinthrop>");
    // Made as the standalone program's window makes it.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = zktest::makeOfflineProcessor ({ true, 48000.0, 256 });
    // The type is read when a processor is constructed, so it is set back at once to keep later
    // ones from counting as standalone.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_TRUE (processor->fileManager.openFile (juce::URL (preset), false, false, ZKFileManager::originUser).success);
    // Opening only begins the load; a note sent before the samples are there could stay silent.
    ASSERT_TRUE (waitForLoad (processor->fileManager));

    JackMeter meter;
    ASSERT_NE (meter.client, nullptr);
    juce::AudioProcessorPlayer player;
    player.setProcessor (processor.get());
    SchedulingProbe probe (player);
    devices.addAudioCallback (&probe);

    EXPECT_EQ (meter.listenTo ("Corvalinthrop"), 2);
    // The collector places messages by time and expects seconds on the clock of the
    // high-resolution millisecond counter. The note follows addAudioCallback, through which the
    // player readies the collector for the device's rate.
    player.getMidiMessageCollector().addMessageToQueue (
        juce::MidiMessage::noteOn (1, 69, (juce::uint8) 110).withTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001));

    // Runs the message loop instead of sleeping, and stops as soon as the peak passes 0.05 or
    // after 10 seconds.
    const bool played = zktest::runMessageLoopUntil ([&meter] { return meter.peak.load() > 0.05f; }, 10000);
    const int callbacks = probe.callbacks.load();
    const bool realtime = probe.realtime.load();

    // The probe is taken off the device first, so no callback reaches the player while its
    // processor is removed.
    devices.removeAudioCallback (&probe);
    player.setProcessor (nullptr);
    devices.closeAudioDevice();

    EXPECT_TRUE (played) << "peak " << meter.peak.load() << " after " << callbacks << " callbacks";

    // The standalone program's audio thread runs at real-time priority where the system allows it
    // (JACK's own process thread may have it already); where not, the log says so.
    if (realtimeAllowedHere())
        EXPECT_TRUE (realtime);
    else
        EXPECT_TRUE (logText().contains ("real-time priority was refused"));
}
#endif
