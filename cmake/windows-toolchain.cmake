# Cross-compiling for Windows with Debian's MinGW-w64 (POSIX threads) and running what it builds
# under Wine.
#   CORVALINTHROP_WINDOWS_ARCH         x86_64 (default) or i686
#   CORVALINTHROP_WINDOWS_DEPS_PREFIX  the prefix scripts/windows-deps printed
# Both may be given as cache variables (-D) or in the environment; try_compile projects see them
# through the environment, which this file sets from the cache.
if(NOT CORVALINTHROP_WINDOWS_ARCH)
    set(CORVALINTHROP_WINDOWS_ARCH "$ENV{CORVALINTHROP_WINDOWS_ARCH}")
endif()
if(NOT CORVALINTHROP_WINDOWS_ARCH)
    set(CORVALINTHROP_WINDOWS_ARCH x86_64)
endif()
if(NOT CORVALINTHROP_WINDOWS_DEPS_PREFIX)
    set(CORVALINTHROP_WINDOWS_DEPS_PREFIX "$ENV{CORVALINTHROP_WINDOWS_DEPS_PREFIX}")
endif()
set(ENV{CORVALINTHROP_WINDOWS_ARCH} "${CORVALINTHROP_WINDOWS_ARCH}")
set(ENV{CORVALINTHROP_WINDOWS_DEPS_PREFIX} "${CORVALINTHROP_WINDOWS_DEPS_PREFIX}")

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${CORVALINTHROP_WINDOWS_ARCH})
set(CORVALINTHROP_WINDOWS_TRIPLE ${CORVALINTHROP_WINDOWS_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${CORVALINTHROP_WINDOWS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVALINTHROP_WINDOWS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVALINTHROP_WINDOWS_TRIPLE}-windres)
set(CMAKE_AR ${CORVALINTHROP_WINDOWS_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${CORVALINTHROP_WINDOWS_TRIPLE}-ranlib CACHE FILEPATH "")

# 32-bit x86 code uses SSE2 for its floating point, as the 64-bit code does: the vector code of the
# program and of JUCE then takes the same paths on both, and every processor that runs the hosts of
# today has it.
if(CORVALINTHROP_WINDOWS_ARCH STREQUAL "i686")
    set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
    set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
endif()

# Headers, libraries and packages come from the MinGW root and the dependency prefix only; programs
# (the native juceaide among them) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${CORVALINTHROP_WINDOWS_TRIPLE})
if(CORVALINTHROP_WINDOWS_DEPS_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH "${CORVALINTHROP_WINDOWS_DEPS_PREFIX}")
    # pkg-config reads the cross .pc files only, never the build machine's.
    set(ENV{PKG_CONFIG_LIBDIR} "${CORVALINTHROP_WINDOWS_DEPS_PREFIX}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything links statically: a program or plug-in is one file that needs no MinGW DLL beside it.
# JUCE's modules ask for some libraries by bare name (-lz): the prefix is searched for them too.
set(CORVALINTHROP_WINDOWS_LINK_FLAGS "-static -static-libgcc -static-libstdc++")
if(CORVALINTHROP_WINDOWS_DEPS_PREFIX)
    string(APPEND CORVALINTHROP_WINDOWS_LINK_FLAGS " -L${CORVALINTHROP_WINDOWS_DEPS_PREFIX}/lib")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${CORVALINTHROP_WINDOWS_LINK_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${CORVALINTHROP_WINDOWS_LINK_FLAGS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CORVALINTHROP_WINDOWS_LINK_FLAGS}")

# Tests, try_run and the programs the build runs go through Wine, in the project's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run")
