// What the fuzz targets of the processor share: a processor built as a host builds it, in folders of
// the fuzzer's own.
#pragma once

#include "processor/ZKAudioProcessor.h"

namespace zkfuzz
{
/** Makes a folder of the fuzzer's own (makeOwnFolder) with the program's application-data, home and
    temporary folders in it, and beside them a sample ("a.wav"), a picture ("a.png"), a scale
    ("five.scl") and a keyboard mapping ("map.kbm") for inputs to name; points the store client at a
    closed port of this machine; silences the standard streams and the log; and returns a processor
    prepared to play at 44100 Hz, which lives as long as the fuzzer. Call once, from
    LLVMFuzzerInitialize: its thread becomes the message thread. */
ZKAudioProcessor* makeProcessor (const char* folderName, juce::File& folder);

/** Runs the message loop until the processor's load in progress (if any) has ended: the samples load on
    the loading thread, which hands the end of the load back to the message thread. */
void runMessageLoopUntilLoaded (ZKAudioProcessor& processor);
} // namespace zkfuzz
