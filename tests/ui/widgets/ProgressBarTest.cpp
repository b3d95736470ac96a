#include "WidgetTestSupport.h"

#include "ui/widgets/ZKProgressBar.h"

#include <gtest/gtest.h>

// The toolkit's bar animates whenever its own visible flag is set: this one sets it only while it is
// wanted and its parent is on screen.
TEST (ProgressBar, IsVisibleOnlyWhileWantedAndItsParentShows)
{
    double progress = 0.5;
    juce::Component window, dialog;
    window.setBounds (0, 0, 200, 100);
    window.addChildComponent (dialog);
    dialog.setBounds (0, 0, 200, 100);

    ZKProgressBar bar (progress);
    dialog.addAndMakeVisible (bar);
    EXPECT_FALSE (bar.isVisible()) << "the dialog is not on screen";

    dialog.setVisible (true);
    EXPECT_FALSE (bar.isVisible()) << "the window is not on screen";

    window.addToDesktop (0);
    window.setVisible (true);
    EXPECT_TRUE (bar.isVisible());

    dialog.setVisible (false);
    EXPECT_FALSE (bar.isVisible());
    dialog.setVisible (true);
    EXPECT_TRUE (bar.isVisible());

    bar.setShown (false);
    EXPECT_FALSE (bar.isVisible());
    bar.setShown (true);
    EXPECT_TRUE (bar.isVisible());

    window.removeChildComponent (&dialog);
    EXPECT_FALSE (bar.isVisible());
    window.removeFromDesktop();
}
