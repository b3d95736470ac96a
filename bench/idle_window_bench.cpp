#include <benchmark/benchmark.h>

#include "BenchFolders.h"

#include "processor/ZKAudioProcessor.h"
#include "support/WindowManagerAtoms.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

// What a window costs while nothing happens in it: an empty window of the toolkit, and the processor's
// editor in a window as the standalone program shows it, one after the other in the same process and
// run. Each case lets the window settle, then reads the process's CPU time and its threads' voluntary
// context switches (wake-ups) over twenty seconds. The difference between the two cases is what the
// program itself costs when idle; the empty window is the toolkit's own floor on this display (its
// windows repaint on a timer at the display's refresh rate, 100 Hz where the display reports none).
// Run under a display (xvfb-run -a); scripts/measure-idle-cpu measures the standalone program itself.
namespace
{
constexpr int settleMs = 5000;
constexpr int measuredMs = 20000;

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1.0e-6
         + (double) usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1.0e-6;
}

// Voluntary context switches of the process's threads, summed by thread name.
std::map<std::string, long> wakeUpsByThread()
{
    std::map<std::string, long> result;
    const juce::File tasks ("/proc/self/task");

    for (const auto& task : tasks.findChildFiles (juce::File::findDirectories, false))
    {
        std::ifstream comm (task.getChildFile ("comm").getFullPathName().toStdString());
        std::string name;
        std::getline (comm, name);

        std::ifstream status (task.getChildFile ("status").getFullPathName().toStdString());
        std::string line;
        while (std::getline (status, line))
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                result[name] += std::atol (line.c_str() + 24);
    }
    return result;
}

// Args: 0 an empty window of the editor's size, 1 the processor's editor.
void BM_IdleWindow (benchmark::State& state)
{
    const zktest::WindowManagerAtoms atoms;
    const juce::ScopedJuceInitialiser_GUI gui;
    useScratchFolders (juce::File::createTempFile ("idle-window"));

    std::unique_ptr<ZKAudioProcessor> processor;
    juce::DocumentWindow window ("Idle", juce::Colours::black, juce::DocumentWindow::allButtons);

    if (state.range (0) == 1)
    {
        processor = std::make_unique<ZKAudioProcessor>();
        window.setContentOwned (processor->createEditorIfNeeded(), true);
    }
    else
    {
        auto* empty = new juce::Component();
        empty->setSize (1100, 700);
        window.setContentOwned (empty, true);
    }

    window.setVisible (true);

    // The loop waits for messages as the program's own does (the timed variant polls every millisecond).
    for (auto _ : state)
    {
        std::map<std::string, long> wakeUpsBefore;
        double cpuBefore = 0.0, started = 0.0, seconds = 0.0, cpu = 0.0;
        std::map<std::string, long> wakeUpsAfter;

        juce::Timer::callAfterDelay (settleMs, [&]
        {
            wakeUpsBefore = wakeUpsByThread();
            cpuBefore = processCpuSeconds();
            started = juce::Time::getMillisecondCounterHiRes();
        });
        juce::Timer::callAfterDelay (settleMs + measuredMs, [&]
        {
            cpu = processCpuSeconds() - cpuBefore;
            seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
            wakeUpsAfter = wakeUpsByThread();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
        juce::MessageManager::getInstance()->runDispatchLoop();

        state.SetIterationTime (seconds);
        state.counters["core_percent"] = 100.0 * cpu / seconds;

        for (const auto& [name, count] : wakeUpsAfter)
        {
            const auto before = wakeUpsBefore.find (name);
            const long woken = count - (before != wakeUpsBefore.end() ? before->second : 0);
            if (woken > 0)
                state.counters["wakeups_per_s " + name] = (double) woken / seconds;
        }
    }

    window.clearContentComponent();
    processor.reset();
}
} // namespace

BENCHMARK (BM_IdleWindow)->ArgNames ({ "editor" })->Arg (0)->Arg (1)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

BENCHMARK_MAIN();
