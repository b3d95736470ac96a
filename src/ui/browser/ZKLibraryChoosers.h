#pragma once

#include "library/ZKDatabaseRows.h"
#include "ui/shell/ZKModal.h"
#include "ui/widgets/ZKLabel.h"

class ZKAudioProcessor;

// What the two choosers share: the white panel, the title and a list whose rows load on a click.
class ZKChooserModal : public ZKModal,
                       public juce::ListBoxModel
{
public:
    explicit ZKChooserModal (ZKAudioProcessor* processor, const juce::String& title);
    ~ZKChooserModal() override;

    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void selectedRowsChanged (int) override {}

    void paint (juce::Graphics& g) override;

    // The text of a row.
    virtual juce::String getRowText (int row) const = 0;

    ZKLabel titleLabel;
    juce::ListBox listBox;

protected:
    // Loads the chosen row (known to be in range).
    virtual void choose (int row) = 0;

    ZKAudioProcessor* processor = nullptr;
};

// "CHOOSE PRESET": one preset of a library.
class ZKChooseLibraryPresetModal : public ZKChooserModal
{
public:
    ZKChooseLibraryPresetModal (ZKAudioProcessor* processor, juce::Array<juce::URL> presets, const juce::URL& libraryUrl);

    int getNumRows() override { return presetPaths.size(); }
    juce::String getRowText (int row) const override;
    void resized() override;

    // The row text of a path: the name between its last separator and its last dot.
    static juce::String rowTextForPath (const juce::String& path);

    const juce::StringArray& getPresetPaths() const noexcept { return presetPaths; }

private:
    void choose (int row) override;

    juce::StringArray presetPaths;
    juce::URL libraryUrl;
};

// "CHOOSE SAMPLE LIBRARY": one library of a store product.
class ZKChooseProductLibraryModal : public ZKChooserModal
{
public:
    ZKChooseProductLibraryModal (ZKAudioProcessor* processor, juce::Array<ZKDatabaseSampleLibrary> libraries);

    int getNumRows() override { return libraries.size(); }
    juce::String getRowText (int row) const override;
    void resized() override;

private:
    void choose (int row) override;

    juce::Array<ZKDatabaseSampleLibrary> libraries;
};
