#include "FuzzFixtures.h"
#include "FuzzFolder.h"

#include "foundation/ZKLogger.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

// The processor's editor lives in the interface layers, which are not built here.
juce::AudioProcessorEditor* ZKAudioProcessor::createEditor()
{
    return nullptr;
}

namespace zkfuzz
{
namespace
{
void writeSample (const juce::File& file)
{
    juce::AudioBuffer<float> buffer (1, 4410);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (0, i, 0.5f * (float) std::sin (i * 0.0627));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 16, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

void writePicture (const juce::File& file)
{
    juce::Image image (juce::Image::ARGB, 8, 32, true);
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

ZKAudioProcessor* makeProcessor (const char* folderName, juce::File& folder)
{
    // The program describes every problem on the standard streams and in its log; the fuzzer needs none of it.
    std::cout.rdbuf (nullptr);
    std::cerr.rdbuf (nullptr);
    std::freopen ("/dev/null", "w", stdout);

    folder = makeOwnFolder (folderName);
    for (const auto* name : { "appdata", "home", "temp" })
        folder.getChildFile (name).createDirectory();
    ::setenv ("CORVALINTHROP_APPDATA_DIR", folder.getChildFile ("appdata").getFullPathName().toRawUTF8(), 1);
    ::setenv ("CORVALINTHROP_HOME_DIR", folder.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
    ::setenv ("CORVALINTHROP_TEMP_DIR", folder.getChildFile ("temp").getFullPathName().toRawUTF8(), 1);
    // The store client is pointed at a closed port on this machine.
    ::setenv ("CORVALINTHROP_STORE_BASE_URL", "https://127.0.0.1:9/store", 1);
    ::setenv ("CORVALINTHROP_VERSIONS_URL", "https://127.0.0.1:9/versions.json", 1);

    writeSample (folder.getChildFile ("a.wav"));
    writePicture (folder.getChildFile ("a.png"));
    folder.getChildFile ("five.scl").replaceWithText ("! five.scl\nfive tones\n5\n!\n240.0\n480.0\n720.0\n960.0\n2/1\n");
    folder.getChildFile ("map.kbm").replaceWithText ("0\n0\n127\n60\n69\n440.0\n0\n");

    juce::initialiseJuce_GUI();
    auto* processor = new ZKAudioProcessor();
    processor->prepareToPlay (44100.0, 512);
    ZKLogger::getInstance()->setThreshold (ZKLogLevel::critical + 1);
    return processor;
}

void runMessageLoopUntilLoaded (ZKAudioProcessor& processor)
{
    auto& files = processor.fileManager;
    for (int i = 0; i < 10000 && files.loadingStatus.loadingInProgress.load(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}
} // namespace zkfuzz
