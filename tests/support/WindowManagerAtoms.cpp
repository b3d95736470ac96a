#include "support/WindowManagerAtoms.h"

#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

namespace zktest
{
WindowManagerAtoms::WindowManagerAtoms()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;

    auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using Sync = int (*) (void*, int);
    auto openDisplay = (OpenDisplay) ::dlsym (x11, "XOpenDisplay");
    auto internAtom = (InternAtom) ::dlsym (x11, "XInternAtom");
    auto sync = (Sync) ::dlsym (x11, "XSync");
    closeDisplay = (CloseDisplay) ::dlsym (x11, "XCloseDisplay");
    if (openDisplay == nullptr || internAtom == nullptr || sync == nullptr || closeDisplay == nullptr)
        return;

    display = openDisplay (nullptr);
    if (display == nullptr)
        return;

    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                        "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                        "_NET_WM_STATE_HIDDEN" })
        internAtom (display, name, 0);
    sync (display, 0);
}

WindowManagerAtoms::~WindowManagerAtoms()
{
    if (display != nullptr)
        closeDisplay (display);
}
} // namespace zktest
