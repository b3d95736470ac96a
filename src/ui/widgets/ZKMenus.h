#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// What the program's popup menus do beyond the toolkit's own.
namespace ZKMenus
{
// Called for every menu window as it is made (the look and feel's preparePopupMenuWindow): when the
// window is hidden or goes, the area it covered is painted again at once in every window of the
// program beneath it, rather than whenever the window system gets round to telling of it.
void repaintBeneathWhenClosed (juce::Component& menuWindow);

// Makes the menu's item of this id (in the menu itself, not its submenus) run the action as it is
// chosen, inside the click or key press that chose it, instead of after the menu has closed. A prompt
// that the action opens is then there for the keys typed right after the click, however late the
// program would otherwise have got round to opening it. The menu itself then reports nothing chosen
// for that item. False when the menu holds no such item.
bool actAtOnce (juce::PopupMenu& menu, int itemId, std::function<void()> action);
} // namespace ZKMenus
