// Interfaces made to hurt, loaded through the file manager and shown by the real performance view:
// tens of thousands of controls, elements a billion pixels large, thousands of pictures filling the
// whole interface. Each builds, draws only what can be seen, and leaves the view quiet afterwards.
#include "PresetRigSupport.h"

#include "ui/performance/ZKImageUIElement.h"

#include <set>

namespace P = PropertyIds;
using namespace elementtest;

namespace
{
// A preset of the given tab, with a tone and the given pictures beside it, loaded and shown.
struct Rig : perftest::PresetRig
{
    explicit Rig (const juce::String& tabXml, const std::map<juce::String, juce::Image>& pictures = {})
        : PresetRig ("<Corvalinthrop><ui width=\"812\" height=\"375\"><tab>" + tabXml + "</tab></ui>"
                         + learntest::toneGroup() + "</Corvalinthrop>",
                     [&pictures] (const juce::File& folder)
                     {
                         proctest::writeTone (folder.getChildFile ("tone.wav"), 440.0, 0.2, 0.5f);
                         for (const auto& [name, picture] : pictures)
                             writePng (folder.getChildFile (name), picture);
                     })
    {
    }
};

// Counts the repaints asked of a component and everything inside it (they stop there).
struct RepaintCounter : juce::CachedComponentImage
{
    explicit RepaintCounter (juce::Component& c) : owner (c) {}

    void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, true); }
    bool invalidateAll() override { ++requests; return false; }
    bool invalidate (const juce::Rectangle<int>&) override { ++requests; return false; }
    void releaseResources() override {}

    juce::Component& owner;
    int requests = 0;
};

// Paints like the program's renderer and notes what it is asked to draw.
struct RecordingContext : juce::LowLevelGraphicsSoftwareRenderer
{
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    // A list of rectangles is turned into an edge table as large as the whole list: the largest
    // side of any such list drawn.
    void fillRectList (const juce::RectangleList<float>& list) override
    {
        const auto bounds = list.getBounds();
        largestRectangleList = juce::jmax (largestRectangleList, bounds.getWidth(), bounds.getHeight());
        juce::LowLevelGraphicsSoftwareRenderer::fillRectList (list);
    }

    void drawImage (const juce::Image& image, const juce::AffineTransform& transform) override
    {
        ++picturesDrawn;
        juce::LowLevelGraphicsSoftwareRenderer::drawImage (image, transform);
    }

    float largestRectangleList = 0.0f;
    int picturesDrawn = 0;
};

// Delivers every message already posted, and those they post in turn, a few rounds deep.
void deliverPendingMessages()
{
    for (int round = 0; round < 3; ++round)
    {
        bool reached = false;
        juce::MessageManager::callAsync ([&reached] { reached = true; });
        while (! reached)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
}

struct Painted
{
    float largestRectangleList = 0.0f;
    int picturesDrawn = 0;
    juce::Image image;
};

Painted paintView (ZKPerformanceView& view)
{
    Painted painted;
    painted.image = juce::Image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    RecordingContext context (painted.image);
    {
        juce::Graphics g (context);
        view.paintEntireComponent (g, true);
    }
    painted.largestRectangleList = context.largestRectangleList;
    painted.picturesDrawn = context.picturesDrawn;
    return painted;
}

juce::Image filled (juce::Image::PixelFormat format, juce::Colour colour, int w = 812, int h = 375)
{
    juce::Image image (format, w, h, true);
    juce::Graphics (image).fillAll (colour);
    return image;
}

juce::String repeated (const juce::String& element, int times)
{
    juce::MemoryOutputStream text;
    for (int i = 0; i < times; ++i)
        text << element;
    return text.toString();
}
} // namespace

TEST (HostileLayout, FiftyThousandControlsBuildAndEachKeepsOrGetsAnIdentifierOfItsOwn)
{
    // Only earlier children count: an identifier a later child carries stays with the control, one
    // that an earlier child (of any kind) carries is replaced.
    juce::MemoryOutputStream xml;
    xml << "<label _uid=\"taken\"/><control _uid=\"taken\"/><control _uid=\"mine\"/><label _uid=\"mine\"/>";
    constexpr int bulk = 50000;
    for (int i = 0; i < bulk; ++i)
    {
        if (i % 3 == 0)
            xml << "<control x=\"" << (i % 800) << "\"/>"; // none: made
        else if (i % 3 == 1)
            xml << "<control _uid=\"k" << i << "\"/>"; // its own: kept
        else
            xml << "<labeled-knob _uid=\"k" << (i - 1) << "\"/>"; // a copy: made
    }

    Rig rig (xml.toString());
    ASSERT_TRUE (rig.loaded);
    const auto* tab = rig.view->getTab();
    ASSERT_NE (tab, nullptr);
    ASSERT_EQ (tab->getControls().size(), bulk + 2);

    const auto tree = rig.tab();
    EXPECT_NE (tree.getChild (1)[P::_uid].toString(), "taken");
    EXPECT_EQ (tree.getChild (2)[P::_uid].toString(), "mine");

    std::set<juce::String> seen;
    for (int c = 0; c < tab->getControls().size(); ++c)
    {
        auto& knob = *tab->getControls()[c];
        const auto uid = knob.getValueTree()[P::_uid].toString();
        ASSERT_TRUE (seen.insert (uid).second) << "control " << c << " shares " << uid;
        ASSERT_EQ (knob.getSlider().getName(), uid);

        if (c < 2)
            continue;
        const auto i = c - 2;
        if (i % 3 == 1)
            ASSERT_EQ (uid, "k" + juce::String (i));
        else
            ASSERT_EQ (uid.length(), 11) << uid;
    }
}

TEST (HostileLayout, ElementsABillionPixelsLargeDrawOnlyWhatShowsAndThenStayQuiet)
{
    struct Case { const char* name; const char* xml; };
    const Case cases[] = {
        { "pad", "<xyPad x=\"0\" y=\"0\" width=\"1e9\" height=\"1e9\" markerDiameter=\"1e9\" outlineColor=\"ffffffff\"/>" },
        { "label", "<label x=\"0\" y=\"0\" width=\"1e9\" height=\"1e9\" text=\"Huge\" textSize=\"1e9\"/>" },
        { "control", "<control x=\"-1e9\" y=\"-1e9\" width=\"1e9\" height=\"1e9\" label=\"Huge\" textSize=\"1e9\"/>" },
        { "menu", "<menu x=\"0\" y=\"0\" width=\"1e9\" height=\"1e9\" value=\"1\"><option name=\"A\"/></menu>" },
        { "button", "<button x=\"0\" y=\"0\" width=\"1e9\" height=\"1e9\"><state name=\"A\"/><state name=\"B\"/></button>" },
        { "picture", "<image x=\"0\" y=\"0\" width=\"1e9\" height=\"1e9\" aspectRatioMode=\"stretch\" path=\"p.png\"/>" },
    };

    juce::String everything;
    for (const auto& c : cases)
        everything << c.xml;

    const auto check = [] (const juce::String& name, const juce::String& xml)
    {
        SCOPED_TRACE (name);
        Rig rig (xml, { { "p.png", filled (juce::Image::ARGB, juce::Colour (0x8020a040), 64, 64) } });
        ASSERT_TRUE (rig.loaded);
        ASSERT_NE (rig.view->getTab(), nullptr);
        for (auto& element : rig.view->getTab()->getElements())
        {
            EXPECT_LE (juce::jmax (std::abs (element->getX()), std::abs (element->getY()), element->getWidth(), element->getHeight()),
                       ZKPerformanceView::maxDesignSize + 50);
            if (auto* timer = dynamic_cast<juce::Timer*> (element.get()))
                EXPECT_FALSE (timer->isTimerRunning());
        }

        auto* counter = new RepaintCounter (*rig.view);
        rig.view->setCachedComponentImage (counter);
        deliverPendingMessages();
        const auto first = paintView (*rig.view);
        deliverPendingMessages();

        // Nothing larger than the view is drawn, and drawing asks for nothing more.
        EXPECT_LE (first.largestRectangleList, (float) rig.view->getWidth() + 2.0f);
        counter->requests = 0;
        const auto second = paintView (*rig.view);
        deliverPendingMessages();
        EXPECT_EQ (counter->requests, 0);
        EXPECT_LE (second.largestRectangleList, (float) rig.view->getWidth() + 2.0f);
        saveSnapshot (second.image, "hostile_huge_" + name);
    };

    for (const auto& c : cases)
        check (c.name, c.xml);
    check ("everything", everything);
}

TEST (HostileLayout, PicturesUnderAnOpaquePictureThatCoversThemAreNotDrawn)
{
    // Thousands of pictures filling the interface: without transparency (or with an alpha channel
    // that is opaque everywhere) only the top one can be seen and only it is drawn.
    const auto stack = repeated ("<image x=\"0\" y=\"0\" width=\"812\" height=\"375\" path=\"solid.png\"/>", 2675);
    const auto stackWithAlpha = repeated ("<image x=\"0\" y=\"0\" width=\"812\" height=\"375\" path=\"alpha.png\"/>", 2675);
    const std::map<juce::String, juce::Image> pictures {
        { "solid.png", filled (juce::Image::RGB, juce::Colour (0xff3070a0)) },
        { "alpha.png", filled (juce::Image::ARGB, juce::Colour (0xff3070a0)) },
        { "see-through.png", filled (juce::Image::ARGB, juce::Colour (0x80a07030)) },
        { "small.png", filled (juce::Image::RGB, juce::Colour (0xff30a070), 100, 50) },
    };

    struct Case { const char* name; juce::String xml; int drawn; };
    const Case cases[] = {
        { "opaque", stack, 1 },
        { "alpha channel, opaque", stackWithAlpha, 1 },
        // A translucent picture on top shows the one below.
        { "translucent on top", stack + "<image x=\"0\" y=\"0\" width=\"812\" height=\"375\" path=\"see-through.png\"/>", 2 },
        // A picture kept at its size covers only part of its element; one made translucent hides nothing.
        { "smaller picture on top", stack + "<image x=\"0\" y=\"0\" width=\"812\" height=\"375\" path=\"small.png\"/>", 2 },
        { "opacity below one", stack + "<image x=\"0\" y=\"0\" width=\"812\" height=\"375\" path=\"solid.png\" opacity=\"0.5\"/>", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (c.xml, pictures);
        ASSERT_TRUE (rig.loaded);
        auto* counter = new RepaintCounter (*rig.view);
        rig.view->setCachedComponentImage (counter);
        deliverPendingMessages();
        const auto first = paintView (*rig.view);
        EXPECT_EQ (first.picturesDrawn, c.drawn);
        if (c.drawn == 1)
            EXPECT_TRUE (near (first.image.getPixelAt (700, 300), juce::Colour (0xff3070a0)));

        counter->requests = 0;
        paintView (*rig.view);
        deliverPendingMessages();
        EXPECT_EQ (counter->requests, 0);
    }
}
