// Hands arbitrary bytes to the processor as the state a host restores, lets the state load, and reads
// the state back as a host does when it saves its project: whatever the processor hands the host must
// read back. Beside the state lie a sample, a picture and tuning files that the seeds name.
#include "FuzzFixtures.h"

#include "foundation/ZKXmlReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
ZKAudioProcessor* processor = nullptr;
juce::File folder;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    processor = zkfuzz::makeProcessor ("hoststate-fuzz", folder);

    // A host restores its state once the processor's start-up delay has passed (before that the state
    // waits for the delay's end); the fuzzer waits for it, and for the first preset's load.
    while (! processor->hasStartupDelayPassed())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    zkfuzz::runMessageLoopUntilLoaded (*processor);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    processor->setStateInformation (data, (int) size);
    zkfuzz::runMessageLoopUntilLoaded (*processor);

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    if (ZKXmlReader::parseBinary (saved.getData(), (int) saved.getSize(), "the state saved") == nullptr)
    {
        std::fprintf (stderr, "the state the processor saved does not read back\n");
        std::abort();
    }

    return 0;
}
