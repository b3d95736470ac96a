// A window of another program that goes away while a test program asks the server about it (the
// display is shared by the test programs running at the same time) is no reason for the test
// program to end.
#include "support/ForeignWindowErrors.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <dlfcn.h>

TEST (ForeignWindowErrors, AskingAboutAWindowThatHasGoneFailsAndTheProgramGoesOn)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";

    auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE (x11, nullptr);
    const auto openDisplay = reinterpret_cast<Display* (*) (const char*)> (::dlsym (x11, "XOpenDisplay"));
    const auto closeDisplay = reinterpret_cast<int (*) (Display*)> (::dlsym (x11, "XCloseDisplay"));
    const auto defaultRoot = reinterpret_cast<Window (*) (Display*)> (::dlsym (x11, "XDefaultRootWindow"));
    const auto createWindow = reinterpret_cast<Window (*) (Display*, Window, int, int, unsigned, unsigned, unsigned, unsigned long, unsigned long)> (::dlsym (x11, "XCreateSimpleWindow"));
    const auto destroyWindow = reinterpret_cast<int (*) (Display*, Window)> (::dlsym (x11, "XDestroyWindow"));
    const auto queryTree = reinterpret_cast<Status (*) (Display*, Window, Window*, Window*, Window**, unsigned*)> (::dlsym (x11, "XQueryTree"));
    const auto sync = reinterpret_cast<int (*) (Display*, Bool)> (::dlsym (x11, "XSync"));
    ASSERT_TRUE (openDisplay && closeDisplay && defaultRoot && createWindow && destroyWindow && queryTree && sync);

    // Another program's window, gone by the time it is asked about (that program stays connected,
    // so that nobody else is given the window's number meanwhile).
    auto* other = openDisplay (nullptr);
    ASSERT_NE (other, nullptr);
    const auto gone = createWindow (other, defaultRoot (other), 0, 0, 10, 10, 0, 0, 0);
    sync (other, False);
    destroyWindow (other, gone);
    sync (other, False);

    auto* display = openDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const int before = zktest::ForeignWindowErrors::getNumIgnored();
    Window root = 0, parent = 0, *children = nullptr;
    unsigned numChildren = 0;
    EXPECT_EQ (queryTree (display, gone, &root, &parent, &children, &numChildren), 0);
    sync (display, False);
    EXPECT_EQ (zktest::ForeignWindowErrors::getNumIgnored(), before + 1);
    closeDisplay (display);
    closeDisplay (other);
    ::dlclose (x11);
}
