#pragma once

#include "ui/shell/ZKShellFactories.h"

#include <functional>

// Stands in for a full-window view that this build does not provide, with a way back.
class ZKPlaceholderView : public ZKShellView
{
public:
    ZKPlaceholderView (const juce::String& title, std::function<void()> onBack);

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Label titleLabel;
    juce::TextButton backButton { "Back" };
};
