// Opens arbitrary bytes as a preset file through the processor's file manager, as a user opening a
// ".zkpreset" does, and lets its samples load. Beside the preset lie a sample, a picture and a scale
// that the seeds name.
#include "FuzzFixtures.h"

#include <cstdint>

namespace
{
ZKAudioProcessor* processor = nullptr;
juce::File folder;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    processor = zkfuzz::makeProcessor ("preset-fuzz", folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto preset = folder.getChildFile ("fuzz.zkpreset");
    preset.replaceWithData (data, size);

    auto& files = processor->fileManager;
    files.openFile (juce::URL (preset), false, false, ZKFileManager::originUser);
    zkfuzz::runMessageLoopUntilLoaded (*processor);
    return 0;
}
