#include "ui/widgets/ZKMenus.h"

namespace
{
// How far the toolkit's shadow of a window reaches beyond it (its radius and offset).
constexpr int shadowReach = 12;

class ClosedMenuRepainter : private juce::ComponentListener
{
public:
    // Never destroyed: a menu window that outlives the program's other objects (a plug-in unloaded
    // with a menu open) still finds its listener.
    static ClosedMenuRepainter& get()
    {
        static auto* instance = new ClosedMenuRepainter();
        return *instance;
    }

    void watch (juce::Component& menuWindow)
    {
        menuWindow.removeComponentListener (this);
        menuWindow.addComponentListener (this);
    }

private:
    void componentVisibilityChanged (juce::Component& menuWindow) override
    {
        if (! menuWindow.isVisible())
            repaintBeneath (menuWindow);
    }

    void componentBeingDeleted (juce::Component& menuWindow) override
    {
        menuWindow.removeComponentListener (this);
        if (menuWindow.isVisible())
            repaintBeneath (menuWindow);
    }

    static void repaintBeneath (juce::Component& menuWindow)
    {
        const auto covered = menuWindow.getScreenBounds();
        if (covered.isEmpty())
            return;

        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
        {
            auto* window = desktop.getComponent (i);
            if (window == nullptr || window == &menuWindow || ! window->isShowing())
                continue;
            // With the shadow the toolkit draws around a menu window where windows can be see-through,
            // and a pixel more where a scaled window's pixels round outwards.
            const auto area = window->getLocalArea (nullptr, covered).expanded (shadowReach + 1).getIntersection (window->getLocalBounds());
            if (! area.isEmpty())
                window->repaint (area);
        }
    }
};

class ActAtOnce : public juce::PopupMenu::CustomCallback
{
public:
    explicit ActAtOnce (std::function<void()> a) : action (std::move (a)) {}

    bool menuItemTriggered() override
    {
        if (action != nullptr)
            action();
        return false;
    }

private:
    std::function<void()> action;
};
} // namespace

namespace ZKMenus
{
void repaintBeneathWhenClosed (juce::Component& menuWindow)
{
    ClosedMenuRepainter::get().watch (menuWindow);
}

bool actAtOnce (juce::PopupMenu& menu, int itemId, std::function<void()> action)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (auto& item = it.getItem(); item.itemID == itemId && item.subMenu == nullptr)
        {
            item.customCallback = new ActAtOnce (std::move (action));
            return true;
        }
    return false;
}
} // namespace ZKMenus
