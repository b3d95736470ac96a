#include "ui/widgets/ZKProgressBar.h"

// Told when the bar or any of its parents is shown, hidden or moved to another parent or window.
class ZKProgressBar::Watcher : public juce::ComponentMovementWatcher
{
public:
    explicit Watcher (ZKProgressBar& barToWatch) : juce::ComponentMovementWatcher (&barToWatch), bar (barToWatch) {}

    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override { bar.update(); }
    void componentVisibilityChanged() override { bar.update(); }

    void componentVisibilityChanged (juce::Component& c) override
    {
        juce::ComponentMovementWatcher::componentVisibilityChanged (c);
        bar.update();
    }

    void componentParentHierarchyChanged (juce::Component& c) override
    {
        juce::ComponentMovementWatcher::componentParentHierarchyChanged (c);
        bar.update();
    }

private:
    ZKProgressBar& bar;
};

ZKProgressBar::ZKProgressBar (double& progress)
    : juce::ProgressBar (progress)
{
    setVisible (false);
    watcher = std::make_unique<Watcher> (*this);
}

ZKProgressBar::~ZKProgressBar()
{
    watcher.reset();
}

void ZKProgressBar::setShown (bool shouldBeShown)
{
    shown = shouldBeShown;
    update();
}

void ZKProgressBar::update()
{
    auto* parent = getParentComponent();
    setVisible (shown && parent != nullptr && parent->isShowing());
}
