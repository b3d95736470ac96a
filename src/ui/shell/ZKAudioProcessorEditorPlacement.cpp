#include "ui/shell/ZKAudioProcessorEditor.h"

#include "platform/ZKWorkArea.h"


// The editor's window kept on the screen.

std::optional<ZKAudioProcessorEditor::Placement> ZKAudioProcessorEditor::getPlacement() const
{
    auto* window = getTopLevelComponent();
    if (window == nullptr || ! window->isOnDesktop())
        return {};

    auto* peer = window->getPeer();
    if (peer == nullptr)
        return {};

    // The frame a window manager draws around the window counts as part of it.
    const auto frameSize = peer->getFrameSizeIfPresent();
    const auto nativeFrame = frameSize ? *frameSize : juce::BorderSize<int>();
    const auto outer = nativeFrame.addedTo (window->getScreenBounds());
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (outer);
    if (display == nullptr)
        return {};

    // The standalone program's window is a top-level window of its own; a host embeds the editor
    // in a window that is the host's to place.
    const auto inner = getScreenBounds();
    Placement placement;
    placement.workArea = ZKWorkArea::of (*display);
    placement.ownWindow = window != this && dynamic_cast<juce::TopLevelWindow*> (window) != nullptr;
    if (placement.ownWindow)
    {
        // Above and left of the editor the window has what it has now (its title bar, a notice). Its
        // right and bottom edges are its border's: while the window is dragged larger it is resized
        // before the editor inside it, which would otherwise seem to have that much more around it.
        auto right = outer.getRight() - inner.getRight(), bottom = outer.getBottom() - inner.getBottom();
        if (auto* resizable = dynamic_cast<juce::ResizableWindow*> (window))
        {
            const auto border = resizable->getContentComponentBorder();
            right = border.getRight() + nativeFrame.getRight();
            bottom = border.getBottom() + nativeFrame.getBottom();
        }
        placement.frame = { inner.getY() - outer.getY(), inner.getX() - outer.getX(), bottom, right };
    }
    return placement;
}

juce::Point<int> ZKAudioProcessorEditor::getRoomOnScreen (const Placement& p, bool leftEdgeMoves, bool topEdgeMoves, bool mayMove) const
{
    const auto area = p.workArea;
    const auto at = getScreenBounds();
    const auto& f = p.frame;

    const int w = mayMove ? area.getWidth() - f.getLeftAndRight()
                          : leftEdgeMoves ? at.getRight() - area.getX() - f.getLeft()
                                          : area.getRight() - at.getX() - f.getRight();
    const int h = mayMove ? area.getHeight() - f.getTopAndBottom()
                          : topEdgeMoves ? at.getBottom() - area.getY() - f.getTop()
                                         : area.getBottom() - at.getY() - f.getBottom();
    return { w, h };
}

void ZKAudioProcessorEditor::SizeConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                                           const juce::Rectangle<int>& limits, bool stretchingTop,
                                                           bool stretchingLeft, bool stretchingBottom, bool stretchingRight)
{
    const auto placement = editor.getPlacement();
    if (! placement)
    {
        ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, stretchingTop, stretchingLeft, stretchingBottom, stretchingRight);
        return;
    }

    // A drag moves some edges while the others stay where they are on screen; a new placement of the
    // whole window may put it anywhere. Either way the editor gets no larger than the screen allows,
    // and never smaller than its minimum.
    const bool mayMove = ! (stretchingTop || stretchingLeft || stretchingBottom || stretchingRight);
    const auto room = editor.getRoomOnScreen (*placement, stretchingLeft, stretchingTop, mayMove);
    const int maxW = getMaximumWidth(), maxH = getMaximumHeight();
    setMaximumWidth (juce::jmax (getMinimumWidth(), juce::jmin (maxW, room.x)));
    setMaximumHeight (juce::jmax (getMinimumHeight(), juce::jmin (maxH, room.y)));
    ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, stretchingTop, stretchingLeft, stretchingBottom, stretchingRight);
    setMaximumWidth (maxW);
    setMaximumHeight (maxH);
}

bool ZKAudioProcessorEditor::fitProgramScaleToWorkArea (const Placement& p)
{
    auto* limits = getConstrainer();
    if (fittingProgramScale || limits == nullptr || p.workArea.isEmpty())
        return false;

    // The work area and the smallest window are both in logical pixels of the present scale: at a
    // scale s the work area holds present / s times as many, the window the same number.
    auto& desktop = juce::Desktop::getInstance();
    const double present = desktop.getGlobalScaleFactor();
    const double neededWidth = limits->getMinimumWidth() + p.frame.getLeftAndRight();
    const double neededHeight = limits->getMinimumHeight() + p.frame.getTopAndBottom();
    const double fits = juce::jmin (p.workArea.getWidth() / neededWidth, p.workArea.getHeight() / neededHeight);
    // In whole hundredths, rounded down: the window then fits however its edges round.
    const double wanted = juce::jlimit (0.25, 1.0, std::floor (present * fits * 100.0) / 100.0);
    if (std::abs (wanted - present) < 0.005)
        return false;

    const juce::ScopedValueSetter<bool> fitting (fittingProgramScale, true);
    desktop.setGlobalScaleFactor ((float) wanted);
    return true;
}

void ZKAudioProcessorEditor::keepWindowOnScreen()
{
    auto placement = getPlacement();
    if (! placement)
        return;

    if (placement->ownWindow && fitProgramScaleToWorkArea (*placement))
    {
        // The window keeps its size in the screen's pixels, and so has more of the new, smaller ones,
        // once the window system has told of it: it is fitted again after that.
        juce::Component::SafePointer<ZKAudioProcessorEditor> self (this);
        juce::MessageManager::callAsync ([self]
        {
            if (self != nullptr)
                self->keepWindowOnScreen();
        });
        placement = getPlacement();
        if (! placement)
            return;
    }

    const auto area = placement->workArea;
    if (placement->ownWindow)
    {
        auto* window = getTopLevelComponent();
        const auto outer = placement->frame.addedTo (getScreenBounds());
        auto target = outer;
        if (target.getRight() > area.getRight())
            target.setX (juce::jmax (area.getX(), area.getRight() - target.getWidth()));
        if (target.getBottom() > area.getBottom())
            target.setY (juce::jmax (area.getY(), area.getBottom() - target.getHeight()));
        if (target.getPosition() != outer.getPosition())
            window->setTopLeftPosition (window->getPosition() + (target.getPosition() - outer.getPosition()));
    }

    const auto room = getRoomOnScreen (*placement, false, false, true);
    if (getWidth() <= room.x && getHeight() <= room.y)
        return;

    // What still does not fit comes off the size, in the interface's proportions where the view keeps them.
    auto* limits = getConstrainer();
    const int minW = limits != nullptr ? limits->getMinimumWidth() : 0, minH = limits != nullptr ? limits->getMinimumHeight() : 0;
    int w = juce::jmax (minW, juce::jmin (getWidth(), room.x));
    int h = juce::jmax (minH, juce::jmin (getHeight(), room.y));
    const double ratio = limits != nullptr ? limits->getFixedAspectRatio() : 0.0;
    if (ratio > 0.0)
    {
        w = juce::jmax (minW, juce::jmin (w, (int) (h * ratio)));
        h = (int) (w / ratio);
    }
    setSize (w, h);
}
