#pragma once

// The real processor with a preset of our own WAV files loaded, for the region edit bar and the
// sample details panel, plus the few ways a test drives their inputs as a user would.
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "processor/ZKAudioProcessor.h"
#include "support/ProcessorSupport.h"
#include "support/TestEnvironment.h"
#include "ui/widgets/PixelTestSupport.h"
#include "ui/widgets/ZKNumericInput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace panelstest
{
namespace P = PropertyIds;

// A mono 16-bit WAV of a quiet sine with the given number of frames (no loop in its metadata).
inline juce::File writeWav (const juce::File& file, int frames)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::AudioBuffer<float> buffer (1, juce::jmax (1, frames));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (0, i, 0.5f * std::sin ((float) i * 0.05f));

    std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 44100.0, 1, 16, {}, 0));
    if (writer == nullptr)
        return {};
    out.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    return file;
}

// Runs the posted calls queued so far.
inline void flushMessages()
{
    std::atomic<bool> done { false };
    juce::MessageManager::callAsync ([&done] { done = true; });
    zktest::runMessageLoopUntil ([&done] { return done.load(); });
}

// The processor with one group "G" whose samples are given as XML, in a folder holding the named WAV
// files ("name" -> frames). `loaded` tells whether the preset loaded and every existing file opened.
struct Rig
{
    Rig (const juce::String& samplesXml, std::initializer_list<std::pair<const char*, int>> wavs)
    {
        folder = zktest::makeTempFolder ("panels");
        for (const auto& [name, frames] : wavs)
            writeWav (folder.getChildFile (name), frames);

        preset = folder.getChildFile ("Panels.zkpreset");
        preset.replaceWithText ("<Corvalinthrop><groups><group name=\"G\">" + samplesXml + "</group></groups></Corvalinthrop>");

        processor = zktest::makeOfflineProcessor();
        loaded = load() && filesOpened();
        processor->undoManager.clearUndoHistory();
    }

    ~Rig() { flushMessages(); }

    bool load()
    {
        using Status = ZKFileManager::LoadingStatus;
        auto& files = processor->fileManager;
        if (! files.openFile (juce::URL (preset), false, false, ZKFileManager::originUser).success)
            return false;
        return zktest::runMessageLoopUntil ([&files]
        {
            const int state = files.loadingStatus.state.load();
            return ! files.loadingStatus.loadingInProgress.load()
                   && (state == Status::complete || state == Status::openFailed || state == Status::rejected);
        }, 20000) && files.loadingStatus.state.load() == Status::complete;
    }

    // The engine writes what it learnt of each file into the tree on the message thread.
    bool filesOpened()
    {
        return zktest::runMessageLoopUntil ([this]
        {
            for (const auto& sample : group())
                if (sample.hasType (P::sample) && ! sample.hasProperty (P::_fileLength))
                    return false;
            return true;
        }, 20000);
    }

    juce::ValueTree group() { return processor->instrument.groupsTree.getChildWithName (P::group); }
    juce::ValueTree sample (int index) { return getNthChildOfType (group(), P::sample, index); }
    ZKSamplerSound::Ptr sound (int index) { return processor->instrument.getSoundForTree (sample (index)); }
    juce::UndoManager& undo() { return processor->undoManager; }

    pixeltest::ScopedLookAndFeel lookAndFeel;
    juce::File folder, preset;
    std::unique_ptr<ZKAudioProcessor> processor;
    bool loaded = false;
};

// Hands every attribute change of a `sample` element to a panel, as the sample list does.
template <typename Panel>
struct Forwarder : public juce::ValueTree::Listener
{
    Forwarder (juce::ValueTree watched, Panel& p) : tree (std::move (watched)), panel (p) { tree.addListener (this); }
    ~Forwarder() override { tree.removeListener (this); }

    void valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& property) override
    {
        if (t.hasType (P::sample))
            panel.valueTreePropertyChanged (t, property);
    }

    juce::ValueTree tree;
    Panel& panel;
};

// The value box of an input's slider: what the user reads and types into.
inline juce::Label* valueBox (ZKNumericInput& input)
{
    for (auto* child : input.slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

inline juce::String shown (ZKNumericInput& input)
{
    auto* box = valueBox (input);
    return box != nullptr ? box->getText() : juce::String ("<no value box>");
}

// Text typed into the value box and confirmed, as the slider's text editor would hand it over.
inline void type (ZKNumericInput& input, const juce::String& text)
{
    auto* box = valueBox (input);
    ASSERT_NE (box, nullptr);
    box->setText (text, juce::sendNotificationSync);
}

inline juce::Range<double> range (ZKNumericInput& input)
{
    return input.slider.getRange();
}

inline juce::Array<juce::ValueTree> trees (std::initializer_list<juce::ValueTree> list)
{
    return juce::Array<juce::ValueTree> (list);
}
} // namespace panelstest
