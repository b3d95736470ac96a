#pragma once

#include "ui/performance/ZKUIElement.h"

class ZKRelativePathResolver;

/**
    The preset's `multiFrameImage` element: one frame of a film strip (frames stacked or side by
    side in one picture), stepped on a timer in one of six playback modes. It follows every attribute
    of its element and takes no mouse clicks.
*/
class ZKMultiFrameImageUIElement : public ZKUIElement,
                                   public juce::ValueTree::Listener,
                                   public juce::AsyncUpdater,
                                   public juce::SettableTooltipClient,
                                   public juce::Timer
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ZKMultiFrameImageUIElement>;

    enum PlaybackMode
    {
        stopped = 0,
        forwardLoop = 1,
        forwardOnce = 2,
        reverseLoop = 3,
        reverseOnce = 4,
        pingPongLoop = 5
    };

    static constexpr int maxFrames = 1000;
    static constexpr int maxFrameRate = 24;

    ZKMultiFrameImageUIElement (const bool* showBoundingBoxesFlag, const ZKRelativePathResolver* pathResolver);
    ~ZKMultiFrameImageUIElement() override;

    /** The playback mode of a `playbackMode` text (lower-cased and trimmed); unknown texts loop forward. */
    static int playbackModeFromText (const juce::String& text);

    /** Shows frame n, kept inside the strip (frame 0 while the strip has no frames). */
    void setFrame (int n);
    void advanceFrame();
    void loadImage (const juce::String& newPath);

    int getCurrentFrame() const noexcept { return currentFrame; }
    int getNumFrames() const noexcept { return numFrames; }
    int getFrameRate() const noexcept { return frameRate; }
    int getPlaybackMode() const noexcept { return playbackMode; }
    bool isVertical() const noexcept { return vertical; }
    float getOpacity() const noexcept { return opacity; }
    int getPlacement() const noexcept { return placement; }
    const juce::Image& getImage() const noexcept { return image; }

    void setValueTree (juce::ValueTree tree) override;
    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;

private:
    // Attribute values read on the thread that changed them, applied on the message thread.
    struct Pending
    {
        juce::uint32 changed = 0;
        juce::String path, sourceFormat, playbackMode, tooltip, aspectRatioMode;
        int numFrames = 1, frameRate = 12, currentFrame = 0;
        float opacity = 1.0f;
        bool visible = true;
    };

    void readAttribute (const juce::ValueTree& tree, const juce::Identifier& property, Pending& into) const;
    void applyPending (Pending& pending);
    void setFrameRate (int rate);

    const ZKRelativePathResolver* resolver = nullptr;
    juce::Image image;
    float opacity = 1.0f;
    int currentFrame = 0;
    int numFrames = 31;
    int frameRate = -1;
    bool vertical = true;
    int playbackMode = forwardLoop;
    bool pingPongForward = true;
    int placement = juce::RectanglePlacement::centred;
    juce::String path;

    juce::SpinLock pendingLock;
    Pending pending;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKMultiFrameImageUIElement)
};
