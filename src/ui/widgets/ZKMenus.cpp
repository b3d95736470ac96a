#include "ui/widgets/ZKMenus.h"

namespace
{
class ClosedMenuRepainter : private juce::ComponentListener
{
public:
    static ClosedMenuRepainter& get()
    {
        static ClosedMenuRepainter instance;
        return instance;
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
            // Widened by a pixel: a scaled window's own pixels round outwards.
            const auto area = window->getLocalArea (nullptr, covered).expanded (1).getIntersection (window->getLocalBounds());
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
