#include "support/ForeignWindowErrors.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace zktest
{
namespace
{
constexpr int badWindow = 3; // the X protocol's error code for a window that does not exist

std::atomic<int> numIgnored { 0 };
XErrorHandler (*setErrorHandler) (XErrorHandler) = nullptr;
XErrorHandler previous = nullptr;

int handleError (Display* display, XErrorEvent* event)
{
    if (event->error_code != badWindow)
        return previous != nullptr ? previous (display, event) : 0;

    ++numIgnored;
    std::fprintf (stderr, "X error ignored: BadWindow for window 0x%lx (request %d), a window that has gone\n",
                  event->resourceid, (int) event->request_code);
    return 0;
}
} // namespace

ForeignWindowErrors::ForeignWindowErrors()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;

    auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;

    setErrorHandler = reinterpret_cast<XErrorHandler (*) (XErrorHandler)> (::dlsym (x11, "XSetErrorHandler"));
    if (setErrorHandler == nullptr)
        return;

    previous = setErrorHandler (handleError);
    installed = true;
}

ForeignWindowErrors::~ForeignWindowErrors()
{
    if (installed)
        setErrorHandler (previous);
}

int ForeignWindowErrors::getNumIgnored()
{
    return numIgnored.load();
}
} // namespace zktest
