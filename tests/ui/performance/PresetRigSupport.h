#pragma once

#include "ElementTestSupport.h"
#include "PerformanceTestSupport.h"

#include "foundation/PropertyIds.h"
#include "processor/MidiLearnTestSupport.h"

#include <functional>

namespace perftest
{
// A preset the test writes into a folder of its own (with the files it names), loaded through the
// file manager, and its interface shown by the performance view in a parent of design size.
struct PresetRig
{
    PresetRig (const juce::String& presetXml, const std::function<void (const juce::File& folder)>& writeFiles)
    {
        const auto folder = zktest::makeTempFolder ("preset");
        writeFiles (folder);
        const auto preset = folder.getChildFile ("Test.zkpreset");
        preset.replaceWithText (presetXml);

        processor = learntest::makeProcessor();
        auto& files = processor->fileManager;
        const auto result = files.openFile (juce::URL (preset), false, false, ZKFileManager::originUser);

        // A large preset is read on a worker first; its load begins once the message loop takes it.
        if (result.pending)
            zktest::runMessageLoopUntil ([&files] { return ! files.isPresetLoadPending(); }, 60000);

        loaded = result.success && proctest::waitForLoad (files)
                 && processor->fileManager.loadingStatus.state.load() == ZKFileManager::LoadingStatus::complete;

        parent.setSize (812, 375);
        view = std::make_unique<ZKPerformanceView> (*processor, &host);
        parent.addAndMakeVisible (*view);
        view->setBounds (parent.getLocalBounds());
        view->rebuild();
    }

    ~PresetRig() { view.reset(); }

    juce::ValueTree tab() const
    {
        return processor->getPresetTree().getChildWithName (PropertyIds::ui).getChildWithName (PropertyIds::tab);
    }

    elementtest::LookAndFeelScope lookAndFeel;
    std::unique_ptr<ZKAudioProcessor> processor;
    bool loaded = false;
    RecorderHost host;
    Parent parent;
    std::unique_ptr<ZKPerformanceView> view;
};
} // namespace perftest
