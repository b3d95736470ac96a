// The VST 2 interface comes from Debian's fst-dev headers; JUCE's wrapper looks for it under this name.
//
// One structure is declared here instead of taken from fst: the speaker arrangement. fst declares
// its speakers as an array of no length, but the interface holds eight speakers inline (an
// arrangement of more channels runs on past its end), and JUCE sizes the arrangements it makes by
// that: `sizeof` plus the speakers beyond the eighth. With fst's declaration an arrangement of two
// speakers was made 8 bytes long and 224 were written into it, which broke the heap of the host
// and of the plug-in in it. The layout before the speakers, and each speaker, stay fst's.
#pragma once
#define VstSpeakerArrangement fstSpeakerArrangementWithoutSpeakers
#include <pluginterfaces/fst/aeffect.h>
#undef VstSpeakerArrangement

struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};
