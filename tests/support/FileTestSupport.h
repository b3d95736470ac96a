#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Small helpers for tests that write files.
namespace zktest
{
inline std::string str (const juce::String& s) { return s.toStdString(); }

// Writes the text to the file, creating its folder first.
inline juce::File writeFile (const juce::File& f, const juce::String& text = "x")
{
    f.getParentDirectory().createDirectory();
    f.replaceWithText (text);
    return f;
}
} // namespace zktest
