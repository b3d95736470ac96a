#pragma once

// What the library browser needs of the editor: switching its full-window view (1 main view,
// 2 library browser, 3 preset editor).
class ZKViewSwitcher
{
public:
    virtual ~ZKViewSwitcher() = default;
    virtual void showView (int view, bool force) = 0;
};
