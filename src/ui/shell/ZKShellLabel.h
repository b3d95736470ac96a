#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Stand-in label until the shared widget label is available.
class ZKShellLabel : public juce::Label
{
public:
    ZKShellLabel (const juce::String& name = {}, const juce::String& text = {}) : juce::Label (name, text) { updateFont(); }

    void updateFont()
    {
        const float height = fontSize > 0 ? fontSize : juce::jmin (16.0f, getHeight() * 0.6f);
        setFont (juce::Font (juce::jmax (1.0f, height), weight == 2 ? juce::Font::bold : juce::Font::plain));
    }

    void resized() override
    {
        juce::Label::resized();
        if (fontSize < 0)
            updateFont();
    }

    int weight = 0;
    float fontSize = -1.0f;
};
