#pragma once

#include "foundation/ZKXmlReader.h"

// The walk behind check and lengthOfStart (ZKXmlReaderWalk.cpp). The text must be valid UTF-8: the
// walk steps over a character by the length its first byte announces.
namespace ZKXmlReader
{
/** Walks the whole text as the framework's parser will and judges it. */
Verdict walkAll (const juce::String& text, int depthLimit);

/** lengthOfStart's answer: how far the parser reads when it reads only the start of the document
    element, or -1. */
juce::int64 walkStart (const juce::String& text, int depthLimit);
} // namespace ZKXmlReader
