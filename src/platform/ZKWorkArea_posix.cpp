#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/ZKWorkArea.h"

namespace ZKWorkArea
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
// The window manager's work area of the current desktop (_NET_WORKAREA on the root window), in
// physical pixels of the whole screen; empty when there is no window manager that sets it.
juce::Rectangle<int> windowManagersWorkArea()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return {};

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto root = x->xRootWindow (display, x->xDefaultScreen (display));
    const auto workAreaAtom = juce::XWindowSystemUtilities::Atoms::getIfExists (display, "_NET_WORKAREA");
    if (workAreaAtom == None)
        return {};

    long desktop = 0;
    if (const auto desktopAtom = juce::XWindowSystemUtilities::Atoms::getIfExists (display, "_NET_CURRENT_DESKTOP"); desktopAtom != None)
    {
        juce::XWindowSystemUtilities::GetXProperty current (display, root, desktopAtom, 0, 1, false, XA_CARDINAL);
        if (current.success && current.actualFormat == 32 && current.numItems == 1)
            desktop = (long) *reinterpret_cast<const unsigned long*> (current.data);
    }

    // Four numbers per desktop: x, y, width, height (format 32 comes as longs).
    juce::XWindowSystemUtilities::GetXProperty area (display, root, workAreaAtom, 0, 1024, false, XA_CARDINAL);
    if (! area.success || area.actualFormat != 32 || area.numItems < 4)
        return {};

    const auto* values = reinterpret_cast<const unsigned long*> (area.data);
    if (desktop < 0 || (unsigned long) (desktop * 4 + 4) > area.numItems)
        desktop = 0;
    values += desktop * 4;
    return { (int) values[0], (int) values[1], (int) values[2], (int) values[3] };
}
} // namespace

// JUCE 7.0.5 gives every display its whole area as its user area on Linux: the window manager's
// work area says where the panels are. It covers all monitors at once; each display gets its share.
juce::Rectangle<int> of (const juce::Displays::Display& display)
{
    const auto physical = windowManagersWorkArea();
    if (physical.isEmpty())
        return display.userArea;

    // The toolkit's conversion leaves the program's own scale (its global scale factor) out, which
    // the displays' areas have in them.
    auto& desktop = juce::Desktop::getInstance();
    const auto unscaled = desktop.getDisplays().physicalToLogical (physical.toFloat(), &display);
    const auto logical = (unscaled / desktop.getGlobalScaleFactor()).toNearestIntEdges();
    const auto share = display.userArea.getIntersection (logical);
    return share.isEmpty() ? display.userArea : share;
}
#else
juce::Rectangle<int> of (const juce::Displays::Display& display)
{
    return display.userArea;
}
#endif
} // namespace ZKWorkArea
