#pragma once

namespace zktest
{
// The test programs' windows share one X display with the windows of every other test program
// running at the same time, and those come and go at any moment. JUCE asks the server about windows
// that are not its own (the window holding the keyboard focus, walked up to its top-level window);
// when such a window has gone in the meantime, the server answers BadWindow. The program runs as an
// application, for which JUCE installs an X error handler that ignores errors; a test program is no
// application, so Xlib's default handler was in force there, and that ends the process. While this
// lives, a BadWindow error is noted on standard error and ignored (the request fails, as it does in
// the program); every other error still goes to the handler there was before. Without a display it
// does nothing.
class ForeignWindowErrors
{
public:
    ForeignWindowErrors();
    ~ForeignWindowErrors();

    ForeignWindowErrors (const ForeignWindowErrors&) = delete;
    ForeignWindowErrors& operator= (const ForeignWindowErrors&) = delete;

    // How many BadWindow errors have been ignored in this process.
    static int getNumIgnored();

private:
    bool installed = false;
};
} // namespace zktest
