#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include "foundation/PropertyIds.h"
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

BENCHMARK_MAIN();
