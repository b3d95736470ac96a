#pragma once

// Included by the Windows implementations only: the system's API without its min/max macros and
// without the parts of it none of them use.

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
 #define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
