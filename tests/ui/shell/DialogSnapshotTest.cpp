/*
 * Shows six dialogs one after another over an editor of fixed size, renders the editor to an image
 * for each and checks single pixels of it. The table supplies a factory, the size asked for, the
 * expected panel grey and a corner inset; the loop derives its sample points from the bounds the
 * modal manager gave the dialog. A last pass over the dialog's direct children checks that their
 * text fits.
 */
#include "ShellTestSupport.h"

#include "ui/shell/ZKModalDialogs.h"
#include "ui/shell/ZKSpecifySampleLibraryLocationModal.h"
#include "ui/shell/ZKVerifierModals.h"
#include "ui/shell/ZKWelcomeModal.h"

#include <gtest/gtest.h>

using namespace shelltest;

namespace
{
using DialogSnapshots = ShellFixture;

// Each channel is compared on its own, so a tinted pixel fails even if its brightness matches; the
// tolerance is inclusive.
bool near (juce::Colour c, juce::uint8 grey, int tolerance)
{
    return std::abs (c.getRed() - grey) <= tolerance && std::abs (c.getGreen() - grey) <= tolerance
           && std::abs (c.getBlue() - grey) <= tolerance;
}
} // namespace

TEST_F (DialogSnapshots, PanelsCornersAndCentring)
{
    open();
    editor->setSize (812, 375);
    auto& manager = editor->getModalManager();

    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<ZKModal>()> make;
        int width, height;
        juce::uint8 panelGrey;  // the panel over the dimmed editor, nearly opaque
        // Distance from both the left and top edges at which the panel must already show its full
        // colour.
        int corner;
    };
    const Case cases[] = {
        { "message", [] { return std::make_shared<ZKSimpleMessageModal> ("The scale file could not be read."); }, 320, 150, 0x51, 10 },
        { "yes-no", [] { return std::make_shared<ZKYesNoModal> ("Would you like to install this preset\ninto your instrument library?",
                                                                 "Yes", "No", [] (bool) {}); }, 300, 110, 0x51, 10 },
        { "text-prompt", [] { return std::make_shared<ZKSimpleTextboxModal> ("New folder name", "Folder", "", [] (bool, juce::String) {}); },
          300, 120, 0x51, 10 },
        { "welcome-panel", [this] { return std::make_shared<ZKWelcomeModal> (*processor); }, 320, 300, 0xfc, 10 },
        { "location-panel", [this] { return std::make_shared<ZKSpecifySampleLibraryLocationModal> (*processor, 1); }, 320, 240, 0xf3, 10 },
        { "min-version-panel", [this]
          {
              auto m = std::make_shared<ZKMinVersionModal> (*processor);
              m->checkMinimumVersion ("99.0");
              return m;
          }, 350, 160, 0x4c, 15 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Nothing is hidden between cases, so entry 0 has to be the dialog just shown. All six
        // sizes differ, so one left over from an earlier case would fail the bounds check.
        manager.showModal (c.make(), c.width, c.height, false);
        auto* dialog = manager.getEntry (0);
        const auto b = dialog->getBounds();
        // The centre is that of the 812 x 375 editor, with 187.5 cut to 187; the 320 x 150 message
        // therefore starts at (246, 112).
        EXPECT_EQ (b, juce::Rectangle<int> (c.width, c.height).withCentre ({ 406, 187 }));

        const auto image = snapshot (*editor, juce::String ("dialog-") + c.name);

        // The panel colour along the top edge, away from any text.
        const auto topMiddle = image.getPixelAt (b.getCentreX(), b.getY() + 2);
        EXPECT_TRUE (near (topMiddle, c.panelGrey, 6)) << topMiddle.toDisplayString (false);
        // The rounded corner leaves the dimmed editor visible at the very corner.
        const auto corner = image.getPixelAt (b.getX(), b.getY());
        EXPECT_LT (corner.getBrightness(), topMiddle.getBrightness() * 0.8f) << corner.toDisplayString (false);
        const auto inside = image.getPixelAt (b.getX() + c.corner, b.getY() + c.corner);
        EXPECT_TRUE (near (inside, c.panelGrey, 8)) << inside.toDisplayString (false);
        // Outside the dialog the editor is dimmed: darker than the undimmed background.
        const auto outside = image.getPixelAt (5, 5);
        // The point (5, 5) is clear of every case: the widest dialog starts at x 231 and the
        // tallest at y 37.
        EXPECT_LT (outside.getBrightness(), 0.12f);

        // Labels are tall enough for their font, buttons wide enough for their text.
        for (auto* child : dialog->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                EXPECT_LE (label->getFont().getHeight(), (float) label->getHeight()) << label->getText();
        // JUCE's stock look and feel answers with the text's width plus the button's height as
        // padding, so taking the height off again compares the bare text with the button.
        for (auto* child : dialog->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                EXPECT_LE (button->getBestWidthForHeight (button->getHeight()) - button->getHeight(), button->getWidth())
                    << button->getButtonText();
    }
    manager.hideAllModals();
}
