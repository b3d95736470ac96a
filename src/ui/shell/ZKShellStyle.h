#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Colours and small helpers the shell's dialogs share.
namespace ZKShellStyle
{
// Dark dialogs (messages, questions, prompts).
inline const juce::Colour darkDialog { juce::Colour (0xff555555).withAlpha ((juce::uint8) 0xf2) };
// White dialogs (loading, viewer, library location). Written out rather than made from the
// framework's named colours: those are constants of each file, and this one may be made first.
inline const juce::Colour whiteDialog { juce::Colour (0xf2ffffff) };
// Titles on white dialogs.
inline const juce::Colour darkTitle { juce::Colour (0xe61a1a1a) };
// The loading dialog's and the viewer's titles: red, green and blue 0.1 at alpha 0.9.
inline const juce::Colour titleGrey { juce::Colour::fromFloatRGBA (0.1f, 0.1f, 0.1f, 0.9f) };
} // namespace ZKShellStyle
