#include "WidgetTestSupport.h"

#include "support/OwnDisplay.h"
#include "ui/widgets/ZKTooltipHost.h"

#include <gtest/gtest.h>

namespace
{
template <typename Condition>
bool dispatchUntil (Condition condition)
{
    for (int i = 0; i < 30000 && ! condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    return condition();
}
} // namespace

// The toolkit's tooltip window polls the pointer for as long as it exists: the host keeps one only
// while the real pointer moves over its component, which shows tips as before, and lets it go once
// the pointer rests.
TEST (TooltipHost, ATooltipWindowExistsOnlyWhileThePointerMovesOverTheComponent)
{
    if (! zktest::runOnOwnDisplay())
        return;
    ASSERT_TRUE (zktest::runToEnd ({ "xdotool", "mousemove", "500", "500" })) << "xdotool is missing (scripts/setup installs it)";

    juce::Component window;
    window.setBounds (0, 0, 600, 400);
    juce::TextButton button ("Button");
    button.setTooltip ("What the button does");
    button.setBounds (20, 20, 100, 30);
    window.addAndMakeVisible (button);

    ZKTooltipHost host (window, 1500);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (dispatchUntil ([&] { return window.getPeer()->contains ({ 10, 10 }, true); }));
    window.toFront (true); // the toolkit shows tips only while its process has the focus
    ASSERT_TRUE (dispatchUntil ([] { return juce::Process::isForegroundProcess(); }));
    EXPECT_EQ (host.getTooltipWindow(), nullptr) << "nothing polls before the pointer comes";

    for (const auto* at : { "70 35", "80 40" })
    {
        const auto xy = juce::StringArray::fromTokens (at, false);
        ASSERT_TRUE (zktest::runToEnd ({ "xdotool", "mousemove", xy[0], xy[1] }));
        ASSERT_TRUE (dispatchUntil ([&] { return host.getTooltipWindow() != nullptr; })) << at;

        auto* tooltips = host.getTooltipWindow();
        EXPECT_EQ (tooltips->getParentComponent(), &window);
        EXPECT_TRUE (dispatchUntil ([&] { return host.getTooltipWindow() == nullptr || tooltips->isVisible(); }));
        EXPECT_TRUE (host.getTooltipWindow() != nullptr && tooltips->isVisible()) << "the tip shows while the pointer rests on the button";

        EXPECT_TRUE (dispatchUntil ([&] { return host.getTooltipWindow() == nullptr; })) << "the pointer rests: " << at;
        EXPECT_EQ (window.getNumChildComponents(), 1);
    }

    window.removeFromDesktop();
}
