/*
 * Makes what the processor tests share: small WAV files, preset XML, zip archives and an interface
 * with bindings, plus helpers that look at or wait for background work. The file writers return
 * the path they were given, so a call can stand inside another. FakeOwner takes the processor's
 * place for a file manager and notes the engine steps asked of it in a locked list, which a test
 * takes with takeCalls. A test that starts a load calls waitForLoad before it looks at the
 * outcome.
 */
#include "ProcessorTestSupport.h"

#include "effects/ConvolutionProcessor.h"
#include "engine/ZKSamplerSound.h"
#include "processor/ZKAudioProcessor.h"

namespace proctest
{
juce::File writeImpulse (const juce::File& file, float gain, int delay)
{
    // juce::FileOutputStream opens an existing file at its end, so without this a leftover file
    // would keep its old content in front of the new.
    file.deleteFile();
    juce::AudioBuffer<float> buffer (1, delay + 1);
    buffer.clear();
    buffer.setSample (0, delay, gain);
    // The writer takes over the stream and completes the file when it is destroyed at the end of
    // this function, so the caller gets a finished WAV.
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    return file;
}

juce::String boundInterfaceXml (int pan, int irEffect, const juce::String& firstIr, const juce::String& secondIr)
{
    const auto panBinding = [] (int value)
    {
        return R"(<binding level="group" type="amp" groupIndex="1" parameter="PAN" translation="fixed_value" translationValue=")"
               + juce::String (value) + "\"/>";
    };

    const auto irBinding = [irEffect] (const juce::String& file)
    {
        return R"(<binding level="instrument" type="effect" effectIndex=")" + juce::String (irEffect)
               + R"(" parameter="FX_IR_FILE" translation="fixed_value" translationValue=")" + file + "\"/>";
    };

    return R"(<ui><tab><labeled-knob minValue="0" maxValue="1" value="1"><binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME"/></labeled-knob>)"
           "<button value=\"0\"><state>" + panBinding (-pan) + "</state><state>" + panBinding (pan) + "</state></button>"
           "<menu value=\"1\"><option>" + irBinding (firstIr) + "</option><option>" + irBinding (secondIr) + "</option></menu>"
           R"(<xyPad xValue="1" yValue="0"><x><binding level="group" type="amp" groupIndex="0" parameter="OUTPUT_1_VOLUME"/></x>)"
           R"(<y><binding level="instrument" type="amp" parameter="AMP_VEL_TRACK"/></y></xyPad></tab></ui>)";
}

// Looks once and does not wait, so a test can poll it while files are being read. With no
// convolution effect in the chains the answer is true.
bool convolutionFilesRead (ZKAudioProcessor& p)
{
    for (auto* bus : p.sampler.getBuses())
    {
        for (int i = 0; i < bus->chain.getNumSlots(); ++i)
        {
            auto* convolution = dynamic_cast<ZKConvolutionProcessor*> (bus->chain.getProcessor (i));
            if (convolution == nullptr)
                continue;

            const auto& setting = *convolution->getEffectSetting();
            const auto& engine = convolution->getEngine();

            // Being ready is not enough, since the engine may be ready with another file than the
            // one the setting names now: both must hold.
            if (engine.getCurrentIrFile() != setting.getImpulseResponseFile() || ! engine.isReady())
                return false;

            for (const auto& choice : setting.getImpulseResponseChoices())
                if (! engine.isReadyToChoose (choice.path))
                    return false;
        }
    }

    return true;
}

juce::File writeTone (const juce::File& file, double frequency, double seconds, float amplitude, bool looped, double sampleRate)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();

    const int frames = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample (0, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate));

    juce::StringPairArray metadata;
    if (looped)
    {
        // Whole periods, so that the loop is seamless.
        const double period = sampleRate / frequency;
        // At 441 Hz and 44100 Hz a period is 100 frames. Half a second gives 22050 frames, so the
        // loop ends at 22000, after 220 periods, and starts 110 periods in, at 11000.
        const int loopEnd = (int) std::floor (std::floor ((frames - 1) / period) * period);
        const int loopStart = (int) std::round (std::floor (loopEnd / period / 2.0) * period);
        metadata.set ("NumSampleLoops", "1");
        metadata.set ("Loop0Type", "0");
        metadata.set ("Loop0Start", juce::String (loopStart));
        metadata.set ("Loop0End", juce::String (loopEnd));
        metadata.set ("MidiUnityNote", "60");
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, 1, 16,
                                                                          metadata, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    return file;
}

juce::String presetXml (const juce::StringArray& samplePaths)
{
    juce::String xml = "<Corvalinthrop><groups><group>";
    for (const auto& p : samplePaths)
        xml << "<sample path=\"" << p << "\" rootNote=\"60\" loNote=\"0\" hiNote=\"127\"/>";
    xml << "</group></groups></Corvalinthrop>";
    return xml;
}

juce::File writePreset (const juce::File& file, const juce::String& xml)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (xml);
    return file;
}

juce::File makeZip (const juce::File& zip, const juce::StringPairArray& entries)
{
    juce::ZipFile::Builder builder;
    for (const auto& name : entries.getAllKeys())
    {
        const auto value = entries[name];
        // A value counts as a path only if it is absolute and names a file that exists; other
        // values, a mistyped path included, become the entry's text.
        if (juce::File::isAbsolutePath (value) && juce::File (value).existsAsFile())
            builder.addFile (juce::File (value), 0, name);
        else
            builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock (value.toRawUTF8(), value.getNumBytesAsUTF8()), true),
                              0, name, juce::Time::getCurrentTime());
    }
    zip.getParentDirectory().createDirectory();
    zip.deleteFile();
    juce::FileOutputStream out (zip);
    builder.writeToStream (out, nullptr);
    return zip;
}

juce::String logText()
{
    auto* logger = ZKLogger::getInstance();
    return logger != nullptr ? logger->getLogText() : juce::String();
}

bool waitForLoad (ZKFileManager& files, int timeoutMs)
{
    const bool finished = zktest::runMessageLoopUntil ([&files]
    {
        // Failed and rejected loads count as finished too, so a true result does not mean that a
        // preset was loaded; the test has to check that itself.
        const int state = files.loadingStatus.state.load();
        return ! files.isOpeningArchive() && ! files.loadingStatus.loadingInProgress.load()
               && (state == ZKFileManager::LoadingStatus::complete || state == ZKFileManager::LoadingStatus::openFailed
                   || state == ZKFileManager::LoadingStatus::rejected);
    }, timeoutMs);

    // The completion step marks the load complete before its last calls (the sequence reset on the
    // loading thread, the posted hand-back to the message thread): let those land too, so a test
    // that looks at what happened next does not see them arrive late.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    return finished;
}

//==============================================================================
FakeOwner::FakeOwner()
    : database ([] { return juce::File(); }, folder.getChildFile ("SampleLibrary.db")),
      instrument (this, &undoManager, tree),
      fileManager (*this, settings, database)
{
    // The members are built in the header's order by now: the folder before the database whose
    // file lies in it, settings and database before the file manager that is given them.
    database.open();
}

FakeOwner::~FakeOwner()
{
    // The flag goes up before the load is stopped, so that code asking isBeingDestroyed meanwhile
    // gets the right answer. The instrument is emptied before the wave cache, as in clearEngine.
    destroyed = true;
    fileManager.stopLoading (1000);
    instrument.clear();
    waveCache.clear();
}

// The lock is needed because steps can come from the loading thread as well as from the message
// thread.
void FakeOwner::record (const juce::String& step)
{
    const juce::ScopedLock sl (callLock);
    calls.add (step);
}

// Copies and clears under one lock, so a step recorded at the same moment lands in this list or
// the next one and is not lost.
juce::StringArray FakeOwner::takeCalls()
{
    const juce::ScopedLock sl (callLock);
    auto result = calls;
    calls.clear();
    return result;
}

void FakeOwner::addSoundToSampler (ZKSamplerSound* zone)
{
    if (onAddSound)
        onAddSound (zone);
}

// A juce::ValueTree refers to shared data, so afterwards the owner and the caller hold the same
// tree. The undo history describes changes to the old tree and goes with it.
void FakeOwner::replacePresetTree (const juce::ValueTree& newTree)
{
    record ("replace");
    const juce::ScopedLock sl (treeLock);
    tree = newTree;
    undoManager.clearUndoHistory();
}

// Empties the tree in place and past the undo manager, so whoever else refers to this tree sees it
// empty too.
void FakeOwner::clearPresetTree()
{
    record ("clearTree");
    const juce::ScopedLock sl (treeLock);
    tree.removeAllChildren (nullptr);
    tree.removeAllProperties (nullptr);
}

juce::ValueTree FakeOwner::copyPresetTree()
{
    const juce::ScopedLock sl (treeLock);
    return tree.createCopy();
}

void FakeOwner::clearEngine()
{
    record ("clearEngine");
    instrument.clear();
    waveCache.clear();
}

void FakeOwner::rebuildInstrument (bool readZones)
{
    record ("rebuild");
    instrument.loadFromTree (nullptr, tree, readZones);
}

juce::String FakeOwner::presetXmlText()
{
    return copyPresetTree().toXmlString();
}
} // namespace proctest
