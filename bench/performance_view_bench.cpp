#include <benchmark/benchmark.h>

#include "BenchFolders.h"
#include "BenchPresets.h"

#include "effects/ZKRelativePathResolver.h"
#include "foundation/PropertyIds.h"
#include "ui/performance/ZKImageUIElement.h"
#include "ui/performance/ZKPerformanceViewTab.h"
#include "ui/shell/ZKMainViewScreen.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Building one tab of a preset's interface, building the whole interface of a preset with its menus,
// and painting one.
//
// Building: every `control` of a preset's interface: every `control` becomes a knob with an identifier of its
// own. Half the controls come without an identifier and half share one, so both the check of a
// given identifier and the making of new ones are measured. Run under a display (xvfb-run -a).
namespace
{
juce::ValueTree makeTab (int controls)
{
    juce::ValueTree tab (PropertyIds::tab);
    for (int i = 0; i < controls; ++i)
    {
        juce::ValueTree control (PropertyIds::control);
        control.setProperty (PropertyIds::x, (i % 100) * 8, nullptr)
               .setProperty (PropertyIds::y, (i / 100) % 50 * 8, nullptr)
               .setProperty (PropertyIds::width, 40, nullptr)
               .setProperty (PropertyIds::height, 40, nullptr)
               .setProperty (PropertyIds::parameterName, "Knob " + juce::String (i), nullptr);
        if (i % 2 == 1)
            control.setProperty (PropertyIds::_uid, "shared", nullptr);
        tab.appendChild (control, nullptr);
    }
    return tab;
}

void BM_BuildTabOfControls (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    bool boundingBoxes = false;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto tab = makeTab ((int) state.range (0));
        state.ResumeTiming();

        auto built = std::make_unique<ZKPerformanceViewTab> (tab, nullptr, nullptr, nullptr, &boundingBoxes);
        benchmark::DoNotOptimize (built->getControls().size());

        state.PauseTiming();
        built.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN (state.range (0));
}

// The whole interface of a loaded preset of that many controls, as a window shows it: the main view,
// its performance view (every control a knob) and its main menu, whose MIDI-learn menu has an entry for
// each control and lists the mappings of every tenth (the preset's `midi` element binds a controller
// to each of them). Building it must grow linearly with the controls.
void BM_BuildInterfaceOfControls (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto controls = (int) state.range (0);
    const auto scratch = juce::File::createTempFile ("interface-bench");
    scratch.createDirectory();
    useScratchFolders (scratch);

    juce::Random random (controls);
    writeNoiseWave (scratch.getChildFile ("tone.wav"), 1, 4410, random);
    {
        juce::MemoryOutputStream xml;
        xml << "<Corvalinthrop><ui width=\"812\" height=\"375\"><tab>";
        for (int i = 0; i < controls; ++i)
            xml << "<control x=\"" << (i % 100) * 8 << "\" y=\"" << (i / 100) % 50 * 8
                << "\" width=\"40\" height=\"40\" parameterName=\"Knob " << i << "\"/>";
        xml << "</tab></ui><groups><group><sample path=\"tone.wav\" rootNote=\"60\"/></group></groups><midi>";
        for (int i = 0; i < controls; i += 10)
            xml << "<cc number=\"" << (i / 10) % 128 << "\"><binding level=\"ui\" type=\"control\" parameter=\"VALUE\" position=\""
                << i << "\"/></cc>";
        xml << "</midi></Corvalinthrop>";
        scratch.getChildFile ("Interface.zkpreset").replaceWithText (xml.toString());
    }

    auto processor = std::make_unique<ZKAudioProcessor>();
    processor->prepareToPlay (44100.0, 512);
    auto& files = processor->fileManager;
    files.openFile (juce::URL (scratch.getChildFile ("Interface.zkpreset")), false, false, ZKFileManager::originUser);
    while (files.isPresetLoadPending() || ! presetLoadComplete (*processor))
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    for (auto _ : state)
    {
        auto screen = std::make_unique<ZKMainViewScreen> (*processor, processor->instrument, nullptr, nullptr, nullptr);
        screen->setSize (1000, 700);
        screen->refreshForLoadedPreset();
        benchmark::DoNotOptimize (screen->getMainMenu().getNumItems());

        state.PauseTiming();
        screen.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN (controls);

    processor.reset();
    scratch.deleteRecursively();
}

// Painting a stack of pictures that all fill the interface, opaque or with an alpha channel that
// is opaque everywhere: only the top one can be seen.
void BM_PaintStackedFullSizePictures (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto withAlpha = state.range (1) != 0;

    struct Folder : ZKRelativePathResolver
    {
        juce::File folder = juce::File::createTempFile ("pictures");
        juce::String resolveRelativePath (const juce::String& path) const override
        {
            return folder.getChildFile (path).getFullPathName();
        }
    } files;
    files.folder.createDirectory();

    juce::Image picture (withAlpha ? juce::Image::ARGB : juce::Image::RGB, 812, 375, true);
    juce::Graphics (picture).fillAll (juce::Colour (0xff3070a0));
    {
        juce::FileOutputStream out (files.folder.getChildFile ("full.png"));
        juce::PNGImageFormat().writeImageToStream (picture, out);
    }

    bool boundingBoxes = false;
    juce::Component content;
    content.setSize (812, 375);
    juce::OwnedArray<ZKImageUIElement> pictures;
    for (int i = 0; i < state.range (0); ++i)
    {
        auto* element = pictures.add (new ZKImageUIElement (&boundingBoxes, &files));
        element->setValueTree (juce::ValueTree::fromXml ("<image path=\"full.png\"/>"));
        content.addAndMakeVisible (element);
        element->setBounds (content.getLocalBounds());
    }

    for (auto _ : state)
        benchmark::DoNotOptimize (content.createComponentSnapshot (content.getLocalBounds()));

    content.removeAllChildren();
    files.folder.deleteRecursively();
}
} // namespace

BENCHMARK (BM_PaintStackedFullSizePictures)->Args ({ 2675, 0 })->Args ({ 2675, 1 })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BuildTabOfControls)->Arg (10000)->Arg (50000)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_BuildInterfaceOfControls)->Arg (1000)->Arg (10000)->Arg (50000)->Unit (benchmark::kMillisecond)->Iterations (1)->Complexity();
BENCHMARK_MAIN();
