#pragma once

#include "foundation/VersionNumber.h"

#include <juce_core/juce_core.h>

/** The program's one version, set by the build (the project version of the build files). The
    plug-in wrappers report the same version to hosts; everything in the program that names or
    compares its own version asks here. */
namespace ZKVersion
{
/** The version as "major.minor.patch" text. */
juce::String text();

/** The version as numbers. */
VersionNumber current();
} // namespace ZKVersion
