#pragma once

#include "processor/ZKFileManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The preset-name button of the file-name box. Once a preset is ready it draws a favourite star left
// of its text; a plain click on the star goes to the icon listeners instead of clicking the button.
class ZKFilenameBoxTextButton : public juce::TextButton
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void iconClicked (ZKFilenameBoxTextButton*) = 0;
    };

    ZKFilenameBoxTextButton();
    ~ZKFilenameBoxTextButton() override;

    // Icon listeners are called last added first; nobody is added twice.
    void addIconListener (Listener* listener);
    void removeIconListener (Listener* listener);

    void setFavorite (bool favorite);
    void setPresetReady (bool ready);
    bool isFavorite() const noexcept { return favorite; }
    bool isPresetReady() const noexcept { return presetReady; }

    // Where the star was last drawn (empty while no preset is ready).
    juce::Rectangle<float> getIconBounds() const noexcept { return iconBounds; }

    // The star's x for text whose laid-out left edge is textLeft: halfway between the text area's
    // margin and the text, but never nearer the edge than 5 pixels.
    static float iconXForTextLeft (float textLeft) noexcept;

    void mouseUp (const juce::MouseEvent& e) override;
    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    juce::Array<Listener*> iconListeners;
    bool favorite = false, presetReady = false;
    juce::Rectangle<float> iconBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKFilenameBoxTextButton)
};

// The preset-name box of the main view's header: the current preset's name with its favourite star and
// optional previous/next arrows, kept in step with the file manager. The owner handles the clicks.
class ZKFilenameBox : public juce::Component,
                      public juce::Value::Listener,
                      public ZKFilenameBoxTextButton::Listener
{
public:
    explicit ZKFilenameBox (ZKFileManager& fileManager);
    ~ZKFilenameBox() override;

    // On the two arrows and the name button.
    void addButtonListener (juce::Button::Listener* listener);
    void removeButtonListener (juce::Button::Listener* listener);

    void setLeftArrowShown (bool shown);
    void setRightArrowShown (bool shown);

    void valueChanged (juce::Value& v) override;
    void iconClicked (ZKFilenameBoxTextButton* button) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    ZKFilenameBoxTextButton fileNameButton;
    juce::ImageButton leftArrow { "ZKFileNameBox.LeftArrowButton" };
    juce::ImageButton rightArrow { "ZKFileNameBox.RightArrowButton" };

private:
    ZKFileManager& files;
    juce::Value displayName, hasLibraryPresets, currentPresetIsFavorite, presetReady;
    bool leftArrowShown = false, rightArrowShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKFilenameBox)
};
