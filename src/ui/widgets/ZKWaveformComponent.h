#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

// The waveform of one sample file between a visible start and end time, with the part before the
// sample's start dimmed, an optional loop region, zoom buttons and a horizontal scroll bar.
class ZKWaveformComponent : public juce::Component,
                            public juce::ChangeListener,
                            public juce::Button::Listener,
                            public juce::ScrollBar::Listener
{
public:
    // The narrowest time span the view zooms in to, in seconds.
    static constexpr double minimumVisibleSpan = 0.001;

    explicit ZKWaveformComponent (juce::AudioFormatManager& formatManager);
    ~ZKWaveformComponent() override;

    // Takes ownership of the source (null clears the view).
    void setSource (juce::InputSource* source);

    void setBackgroundColour (juce::Colour colour);
    void setSampleRate (double rate);
    void setShowLoop (bool show);
    void setSampleStart (int start);
    void setLoopStart (int start);
    void setLoopEnd (int end);

    void buttonClicked (juce::Button* button) override;
    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void resized() override;
    void paint (juce::Graphics& g) override;

    float getVerticalZoom() const noexcept { return verticalZoom; }
    double getVisibleStart() const noexcept { return visibleStart; }
    double getVisibleEnd() const noexcept { return visibleEnd; }
    // True when a file with at least one sample is shown and the sample rate is known.
    bool hasWaveform() const;
    const juce::AudioThumbnail& getThumbnail() const noexcept { return thumbnail; }

    // Declared before the thumbnail and its cache, so that they are destroyed first.
    juce::ImageButton zoomInVertical, zoomOutVertical, zoomInHorizontal, zoomOutHorizontal;

private:
    void paintButtonBackdrops (juce::Graphics& g);
    void zoomHorizontally (double factor);
    float xOf (double samplePosition) const;

    juce::AudioThumbnailCache thumbnailCache { 5 };
    juce::AudioThumbnail thumbnail;

public:
    juce::ScrollBar scrollBar { false };

private:
    float verticalZoom = 1.0f;
    double visibleStart = 0.0, visibleEnd = 0.0;
    int sampleStart = 0, loopStart = 0, loopEnd = 0;
    bool showLoop = false;
    double sampleRate = 0.0;
    juce::Colour backgroundColour { 0x8c000000 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKWaveformComponent)
};
