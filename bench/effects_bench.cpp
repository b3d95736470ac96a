/*
 * Times an effect chain that is configured and prepared, along with its test block, before the
 * measured loop, so that the result covers processing alone and the two runs differ only in the
 * highQuality property.
 */
#include "effects/ZKEffectChain.h"

#include <benchmark/benchmark.h>
#include <cmath>

// One chain of filter, EQ and wave shaper over a stereo 512-sample block at 48 kHz; the argument
// selects the wave shaper's oversampling.
static void BM_FilterEqShaperChain (benchmark::State& state)
{
    const bool highQuality = state.range (0) != 0;
    auto setting = [] (std::initializer_list<std::pair<const char*, juce::var>> attributes) {
        juce::ValueTree effect ("effect");
        // The null argument is the undo manager, so these property changes are not recorded for
        // undo.
        for (const auto& [name, value] : attributes)
            effect.setProperty (juce::Identifier (name), value, nullptr);
        return std::make_shared<ZKEffectSetting> (nullptr, effect);
    };

    ZKEffectChain chain (nullptr);
    chain.setEffectSettings ({ setting ({ { "type", "lowpass" }, { "frequency", 2000 } }),
                               setting ({ { "type", "peak" }, { "frequency", 800 }, { "gain", 2 } }),
                               setting ({ { "type", "wave_shaper" }, { "drive", 3 }, { "outputLevel", 0.8 }, { "highQuality", highQuality } }) });
    chain.prepare (48000.0, 512, 2, true);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Both channels get the same sine: 0.05 radians a sample is about 382 Hz at 48 kHz, below the
    // 2000 and 800 given as frequencies above.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (ch, i, 0.5f * std::sin (0.05f * (float) i));

    for (auto _ : state)
    {
        chain.process (buffer, midi, nullptr);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // Rate plus invert gives seconds per stereo frame: 51.2 us a block over 512 frames yields
    // 1e-7, which is 100 ns.
    state.counters["ns_per_sample"] = benchmark::Counter (
        (double) state.iterations() * 512.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_FilterEqShaperChain)->Arg (1)->Arg (0);

BENCHMARK_MAIN();
