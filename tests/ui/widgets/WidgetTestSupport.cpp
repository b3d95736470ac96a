/*
 * Gives widget tests a running processor, rendered audio, painted components and hand-made mouse
 * events. The audio helpers build on each other: makeProcessor creates the processor, openAndWait
 * loads a file into it while the message loop runs, render pulls blocks out of it, and
 * estimateFrequency measures the result. Rendering and measuring rely on the same sampleRate and
 * blockSize that the processor was made with. OnDesktop and ProgramLook undo in their destructors
 * what their constructors set up, so their scope decides how long the change lasts.
 */
#include "WidgetTestSupport.h"

#include "ui/widgets/ZKLookAndFeel.h"
#include "support/Snapshots.h"
#include "support/ProcessorSupport.h"

#include <cstdlib>

namespace widgettest
{
std::unique_ptr<ZKAudioProcessor> makeProcessor()
{
    return zktest::makeOfflineProcessor ({ true, sampleRate, blockSize });
}

juce::File demoBundle() { return zktest::demoBundle(); }

bool openAndWait (ZKAudioProcessor& p, const juce::File& file)
{
    const auto result = p.fileManager.openFile (juce::URL (file), false, false, ZKFileManager::originUser);
    auto& status = p.fileManager.loadingStatus;
    // A refused open returns false at once, without waiting. Otherwise all three conditions must
    // hold together: a load that has merely stopped, without reaching the complete state, does not
    // count.
    return result.success && zktest::runMessageLoopUntil ([&status] {
        return ! status.loadingInProgress.load() && (bool) status.presetReady.getValue()
               && status.state.load() == ZKFileManager::LoadingStatus::complete;
    }, 20000);
}

juce::AudioBuffer<float> render (ZKAudioProcessor& p, int numSamples, const juce::MidiBuffer& firstBlockMidi)
{
    juce::AudioBuffer<float> out (2, numSamples);
    juce::AudioBuffer<float> block (2, blockSize);

    for (int pos = 0; pos < numSamples; pos += blockSize)
    {
        juce::MidiBuffer midi;
        if (pos == 0)
            midi = firstBlockMidi;
        p.processBlock (block, midi);
        // The processor always renders whole blocks, and only the part that fits is kept. For 1000
        // samples the second pass starts at 512 and copies 488, though the processor has then
        // advanced by 1024.
        const int n = juce::jmin (blockSize, numSamples - pos);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, pos, block, ch, 0, n);
    }
    return out;
}

double estimateFrequency (const juce::AudioBuffer<float>& b, int start, int length)
{
    int crossings = 0, first = -1, last = -1;
    for (int i = start + 1; i < start + length; ++i)
        if (b.getSample (0, i - 1) < 0.0f && b.getSample (0, i) >= 0.0f)
        {
            ++crossings;
            if (first < 0)
                first = i;
            last = i;
        }
    // N crossings enclose N - 1 periods: five crossings from sample 100 to 500 give 4 * 44100 /
    // 400 = 441 Hz. Fewer than two enclose no period, so the result is 0.
    return crossings > 1 ? (crossings - 1) * sampleRate / (double) (last - first) : 0.0;
}

juce::MouseEvent mouseAt (juce::Component& c, float x, float y, juce::ModifierKeys mods, int clicks, bool dragged,
                          juce::Point<float> downAt)
{
    const auto now = juce::Time::getCurrentTime();
    // A negative x, as in the default argument, stands for a press at the event's own position.
    if (downAt.x < 0.0f)
        downAt = { x, y };
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, downAt, now, clicks, dragged);
}

juce::Image paint (juce::Component& c, juce::Colour ground)
{
    // A component without a size still gets a 1 x 1 image, since an image needs at least one pixel
    // each way.
    juce::Image image (ground.isOpaque() ? juce::Image::RGB : juce::Image::ARGB, juce::jmax (1, c.getWidth()),
                       juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    if (! ground.isTransparent())
        g.fillAll (ground);
    // The true makes JUCE ignore the component's own alpha, so a faded component is painted at
    // full strength.
    c.paintEntireComponent (g, true);
    return image;
}

void saveSnapshot (const juce::Image& image, const juce::String& name)
{
    zktest::saveSnapshot (image, name);
}

RepaintCounter& RepaintCounter::attach (juce::Component& c)
{
    auto* counter = new RepaintCounter();
    c.setVisible (true);
    c.setCachedComponentImage (counter);
    // Attaching a cached image itself triggers a repaint, so the count is cleared afterwards and
    // starts with the test's own requests.
    counter->count = 0;
    return *counter;
}

::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };
    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed())
        && near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " expected "
                                         << expected.toDisplayString (true);
}

OnDesktop::OnDesktop (juce::Component& c) : component (c)
{
    component.addToDesktop (0);
    component.setVisible (true);
}

OnDesktop::~OnDesktop()
{
    component.removeFromDesktop();
}

ProgramLook::ProgramLook() : lookAndFeel (std::make_unique<ZKLookAndFeel>())
{
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
}

ProgramLook::~ProgramLook()
{
    // This runs before the lookAndFeel member is destroyed, so JUCE never holds a default that is
    // already gone.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

juce::Array<juce::Array<int>> bytesOf (const juce::MidiBuffer& midi)
{
    juce::Array<juce::Array<int>> result;
    for (const auto m : midi)
    {
        juce::Array<int> bytes;
        // The length follows the message: a note-on gives three bytes, a program change two. Time
        // stamps are dropped.
        for (int i = 0; i < m.numBytes; ++i)
            bytes.add (m.data[i]);
        result.add (bytes);
    }
    return result;
}
} // namespace widgettest
