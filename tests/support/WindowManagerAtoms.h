#pragma once

namespace zktest
{
// JUCE looks up the window-manager atoms once, when it opens the display, and only if they exist; on
// the tests' bare X server (no window manager) nobody has made them, and JUCE then sets properties
// with atom 0, which the server refuses fatally as soon as a window goes on the screen. Made before
// JUCE starts, this makes the atoms and keeps its connection open (the server forgets its atoms when
// its last client leaves) until it goes, after JUCE. Without a display it does nothing.
class WindowManagerAtoms
{
public:
    WindowManagerAtoms();
    ~WindowManagerAtoms();

    WindowManagerAtoms (const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator= (const WindowManagerAtoms&) = delete;

private:
    using CloseDisplay = int (*) (void*);
    CloseDisplay closeDisplay = nullptr;
    void* display = nullptr;
};
} // namespace zktest
