#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Tooltips for everything inside one component, at no cost while the mouse is elsewhere or at rest.
// The toolkit's tooltip window polls the pointer for as long as it exists (its own timer, and the
// desktop's global mouse timer that it switches on, each about ten times a second, each poll a round
// trip to the display server). This host makes the tooltip window when the pointer moves over its
// component and lets it go once the pointer has not moved for `restMs`, taking a shown tip with it,
// as desktop tooltips time out.
class ZKTooltipHost : private juce::MouseListener,
                      private juce::Timer
{
public:
    explicit ZKTooltipHost (juce::Component& owner, int restMs = 5000);
    ~ZKTooltipHost() override;

    // The tooltip window while the pointer is active over the owner, null at rest.
    juce::TooltipWindow* getTooltipWindow() const noexcept { return window.get(); }

private:
    void mouseEnter (const juce::MouseEvent& e) override      { pointerMoved (e, false); }
    void mouseExit (const juce::MouseEvent& e) override       { pointerMoved (e, false); }
    void mouseMove (const juce::MouseEvent& e) override       { pointerMoved (e, false); }
    void mouseDown (const juce::MouseEvent& e) override       { pointerMoved (e, true); }
    void mouseDrag (const juce::MouseEvent& e) override       { pointerMoved (e, true); }
    void mouseUp (const juce::MouseEvent& e) override         { pointerMoved (e, true); }
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails&) override { pointerMoved (e, true); }

    // Entering and leaving without a move (a component, a shown tip among them, appearing under the
    // pointer or going) is no activity of the user's: it neither makes nor keeps the window.
    void pointerMoved (const juce::MouseEvent& e, bool activityWherever);
    void timerCallback() override;

    juce::Component& owner;
    const int restMs;
    std::unique_ptr<juce::TooltipWindow> window;
    juce::Point<float> lastPosition { -1.0e9f, -1.0e9f };

    JUCE_DECLARE_NON_COPYABLE (ZKTooltipHost)
};
