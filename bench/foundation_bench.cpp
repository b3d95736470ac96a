#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include "foundation/PropertyIds.h"
#include "foundation/SettingsStore.h"
#include "foundation/ValueParsers.h"

// Identifier comparison must stay a pointer comparison of pooled strings.
static void BM_IdentifierCompare (benchmark::State& state)
{
    const juce::Identifier a ("loCC64"), b ("loCC64");
    for (auto _ : state)
        benchmark::DoNotOptimize (a == b);
}
BENCHMARK (BM_IdentifierCompare);

// A run-time built controller-range name against the table's constant.
static void BM_PropertyIdLookupBuiltAtRunTime (benchmark::State& state)
{
    const juce::Identifier built ("loCC" + juce::String (64));
    for (auto _ : state)
        benchmark::DoNotOptimize (built == PropertyIds::loCC64);
}
BENCHMARK (BM_PropertyIdLookupBuiltAtRunTime);

// The crossfade gain is read per sample on the audio thread.
static void BM_EqualPowerGain (benchmark::State& state)
{
    float position = 0.0f;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (getEqualPowerGain (position, true));
        position = position > 1.0f ? 0.0f : position + 0.001f;
    }
}
BENCHMARK (BM_EqualPowerGain);

static void BM_ParseNoteNumber (benchmark::State& state)
{
    const juce::String text ("C#4");
    for (auto _ : state)
        benchmark::DoNotOptimize (parseNoteNumber (text));
}
BENCHMARK (BM_ParseNoteNumber);

// Opening a settings file of many settings (the first look at the settings, as the program starts),
// then changing one and writing the file: both linear in the count of settings.
static void BM_OpenAndSaveSettings (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto folder = juce::File::createTempFile ("settings-bench");
    folder.createDirectory();
    const auto file = folder.getChildFile ("Corvalinthrop.xml");

    juce::MemoryOutputStream text;
    text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
    for (int i = 0; i < state.range (0); ++i)
        text << "  <VALUE name=\"userSetting" << i << "\" val=\"a value the user chose, number " << i << "\"/>\n";
    text << "</PROPERTIES>\n";

    for (auto _ : state)
    {
        state.PauseTiming();
        file.replaceWithData (text.getData(), text.getDataSize());
        state.ResumeTiming();

        SettingsStore store (file.getFullPathName());
        auto* settings = store.getUserSettings();
        settings->setValue ("userSetting0", "changed");
        benchmark::DoNotOptimize (store.saveIfNeeded());
    }

    state.SetComplexityN (state.range (0));
    folder.deleteRecursively();
}
BENCHMARK (BM_OpenAndSaveSettings)->Arg (1000)->Arg (10000)->Unit (benchmark::kMillisecond)->Complexity();

BENCHMARK_MAIN();
