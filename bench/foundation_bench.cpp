#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

// Identifier comparison must stay a pointer comparison of pooled strings.
static void BM_IdentifierCompare (benchmark::State& state)
{
    const juce::Identifier a ("loCC64"), b ("loCC64");
    for (auto _ : state)
        benchmark::DoNotOptimize (a == b);
}
BENCHMARK (BM_IdentifierCompare);

BENCHMARK_MAIN();
