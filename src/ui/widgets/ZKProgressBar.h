#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// A progress bar that animates only while it is on screen. The toolkit's bar runs its animation timer
// whenever its own visible flag is set, also inside a dialog that is not shown; this one sets that
// flag only while it is wanted (setShown) and its parent is showing.
class ZKProgressBar : public juce::ProgressBar
{
public:
    explicit ZKProgressBar (double& progress);
    ~ZKProgressBar() override;

    // Where the owner would call setVisible.
    void setShown (bool shouldBeShown);
    bool isShown() const noexcept { return shown; }

private:
    class Watcher;

    void update();

    bool shown = true;
    std::unique_ptr<Watcher> watcher;

    JUCE_DECLARE_NON_COPYABLE (ZKProgressBar)
};
