#pragma once

#include <juce_core/juce_core.h>

// Output-target codes of bus and sample outputs: 0 no output, 1 the main output, 2..17 the auxiliary
// stereo outputs 1..16, 18..33 the internal buses 1..16.
using OutputTarget = int;

namespace OutputTargetCode
{
constexpr int noOutput = 0;
constexpr int mainOutput = 1;
constexpr int firstAuxOutput = 2;
constexpr int lastAuxOutput = 17;
constexpr int firstBus = 18;
constexpr int lastBus = 33;
} // namespace OutputTargetCode

// The code of an output-target name (exact, case-sensitive). With allowBuses false the bus names give 0.
OutputTarget getOutputTargetCode (const juce::String& name, bool allowBuses);

// The same for a value as the tree stores it (a text, or a number that names no output), without
// building a text: allocation-free, for the thread that delivers a binding.
OutputTarget getOutputTargetCodeForValue (const juce::var& value, bool allowBuses);
