#pragma once

#include "ui/performance/ZKUIElement.h"
#include "ui/widgets/ZKButtons.h"

#include <atomic>

class ZKRelativePathResolver;

/**
    The preset's `button` element: a button that steps through its `state` children, each shown as a
    caption (text style) or a set of pictures (image style). A click writes the next state's index
    into `value` through the undo manager; a change of `value`, `enabled` or `visible` in the element
    is followed.
*/
class ZKButtonUIElement : public ZKUIElement,
                          public juce::ValueTree::Listener,
                          public juce::AsyncUpdater,
                          public juce::Button::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ZKButtonUIElement>;

    enum Style
    {
        noStyle = 0,
        textStyle = 1,
        imageStyle = 2
    };

    struct State
    {
        juce::String name;
        juce::Image mainImage, hoverImage, clickImage;
    };

    /** Overlay of a hovered (or pressed) picture that has no picture of its own for it. */
    static constexpr juce::uint32 overlayColour = 0x4c000000;

    ZKButtonUIElement (juce::UndoManager* undoManager, const ZKRelativePathResolver* pathResolver,
                       juce::ValueTree element, const bool* showBoundingBoxesFlag);
    ~ZKButtonUIElement() override;

    void setStyle (int newStyle);
    int getStyle() const noexcept { return style; }

    /** Reads one attribute of the element into the widgets; other names do nothing. */
    void applyProperty (const juce::Identifier& property);

    void addState (const juce::String& name, const juce::String& mainPath, const juce::String& hoverPath,
                   const juce::String& clickPath);

    /** Shows state `index` and writes it into `value` (telling every listener but this element); an
        index outside the states does nothing. */
    void setState (int index);

    int getCurrentStateIndex() const noexcept { return currentStateIndex; }
    int getNumStates() const noexcept { return states.size(); }
    ZKTextButton& getTextButton() noexcept { return textButton; }
    ZKImageButton& getImageButton() noexcept { return imageButton; }

    void applyCurrentValue() override;
    void setValueTree (juce::ValueTree tree) override;
    void resized() override;
    void paint (juce::Graphics& g) override;

    void buttonClicked (juce::Button* button) override;
    void buttonStateChanged (juce::Button*) override {}

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;

private:
    juce::Image loadImage (const juce::String& path, const juce::Image& unchanged) const;

    juce::UndoManager* undoManager = nullptr;
    const ZKRelativePathResolver* resolver = nullptr;
    int style = noStyle;
    juce::Image mainImage, hoverImage, clickImage;
    ZKTextButton textButton;
    ZKImageButton imageButton;
    juce::Array<State> states;
    State currentState;
    int currentStateIndex = 0;

    std::atomic<int> pendingStateIndex { -1 };
    std::atomic<bool> pendingVisible { true }, pendingEnabled { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKButtonUIElement)
};
