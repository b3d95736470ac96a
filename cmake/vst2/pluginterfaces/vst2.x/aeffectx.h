// The VST 2 interface comes from Debian's fst-dev headers; JUCE's wrapper looks for it under this name.
// The speaker arrangement is declared in aeffect.h beside it.
#pragma once
#include "aeffect.h"
#include <pluginterfaces/fst/aeffectx.h>
