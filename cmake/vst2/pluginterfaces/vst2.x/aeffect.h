// The VST 2 interface comes from Debian's fst-dev headers; JUCE's wrapper looks for it under this name.
#pragma once
#include <pluginterfaces/fst/aeffect.h>
