#include "ui/browser/ZKLibraryChoosers.h"

#include "processor/ZKAudioProcessor.h"

ZKChooserModal::ZKChooserModal (ZKAudioProcessor* p, const juce::String& title)
    : titleLabel ("screenTitle", title), processor (p)
{
    titleLabel.weight = ZKLabel::boldWeight;
    titleLabel.fontSize = 25.0f;
    titleLabel.updateFont();
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, juce::Colour::fromFloatRGBA (0.1f, 0.1f, 0.1f, 0.9f));

    addAndMakeVisible (titleLabel);
    addAndMakeVisible (listBox);
}

ZKChooserModal::~ZKChooserModal()
{
    listBox.setModel (nullptr);
}

void ZKChooserModal::paint (juce::Graphics& g)
{
    paintPanel (g, juce::Colours::white.withAlpha ((juce::uint8) 0xf2));
}

void ZKChooserModal::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    g.fillAll (selected ? juce::Colour::fromFloatRGBA (0.1f, 0.2f, 0.4f, 1.0f) : juce::Colour::fromFloatRGBA (0.2f, 0.2f, 0.2f, 1.0f));
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (0.7f * (float) height));
    g.drawText (getRowText (row), 5, 0, width, height, juce::Justification::centredLeft, true);
}

void ZKChooserModal::listBoxItemClicked (int, const juce::MouseEvent&)
{
    const int row = listBox.getSelectedRow (0);
    if (row < 0 || row >= getNumRows())
        return;

    // Loading may dismiss this dialog (a chooser opened by the load replaces it); the modal manager
    // releases dismissed dialogs only on a later turn of the message loop, so it is still here below.
    juce::Component::SafePointer<ZKChooserModal> self (this);

    choose (row);

    if (self != nullptr && ! dismissed)
        closeModal();
}

//==============================================================================
ZKChooseLibraryPresetModal::ZKChooseLibraryPresetModal (ZKAudioProcessor* p, juce::Array<juce::URL> presets,
                                                        const juce::URL& url)
    : ZKChooserModal (p, "CHOOSE PRESET"), libraryUrl (url)
{
    for (const auto& preset : presets)
        presetPaths.add (preset.getLocalFile().getFullPathName());
    std::sort (presetPaths.begin(), presetPaths.end(), [] (const juce::String& a, const juce::String& b) { return a.compare (b) < 0; });
    listBox.setModel (this); // once the rows are known
}

juce::String ZKChooseLibraryPresetModal::rowTextForPath (const juce::String& path)
{
    const int b = path.lastIndexOfChar (juce::File::getSeparatorChar());
    const int d = path.lastIndexOfChar ('.');
    if (b + 1 < d)
        return path.substring (b + 1, d);
    if (b >= 0)
        return path.substring (b + 1);
    return path;
}

juce::String ZKChooseLibraryPresetModal::getRowText (int row) const
{
    return rowTextForPath (presetPaths[row]);
}

void ZKChooseLibraryPresetModal::choose (int row)
{
    juce::Array<juce::URL> list;
    for (const auto& path : presetPaths)
        list.add (juce::URL (juce::File (path)));

    const juce::URL chosen { juce::File (presetPaths[row]) };
    if (libraryUrl.isEmpty())
        libraryUrl = chosen;

    if (processor != nullptr)
        processor->fileManager.loadPresetFromURL (chosen, libraryUrl, list, false, ZKFileManager::originUser,
                                                  [] (const ZKFileManager::LoadResult&) {});
}

void ZKChooseLibraryPresetModal::resized()
{
    juce::FlexBox titleRow;
    titleRow.flexDirection = juce::FlexBox::Direction::row;
    titleRow.alignItems = juce::FlexBox::AlignItems::stretch;
    titleRow.items.add (juce::FlexItem().withWidth (46.0f));
    titleRow.items.add (juce::FlexItem (titleLabel).withFlex (1.0f).withMargin ({ 0, 5, 0, 5 }));
    titleRow.items.add (juce::FlexItem().withWidth (46.0f));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (titleRow).withHeight (25.0f));
    column.items.add (juce::FlexItem (listBox).withFlex (1.0f).withMargin ({ 0, 0, 10, 0 }));
    column.performLayout (getLocalBounds().reduced (20, 10));
}

//==============================================================================
ZKChooseProductLibraryModal::ZKChooseProductLibraryModal (ZKAudioProcessor* p, juce::Array<ZKDatabaseSampleLibrary> rows)
    : ZKChooserModal (p, "CHOOSE SAMPLE LIBRARY"), libraries (std::move (rows))
{
    listBox.setModel (this); // once the rows are known
}

juce::String ZKChooseProductLibraryModal::getRowText (int row) const
{
    return libraries[row].name;
}

void ZKChooseProductLibraryModal::choose (int row)
{
    const auto url = libraries[row].fileUrl;
    if (processor != nullptr)
        processor->fileManager.openURL (url, true, false, ZKFileManager::originUser);
}

void ZKChooseProductLibraryModal::resized()
{
    juce::FlexBox titleRow;
    titleRow.flexDirection = juce::FlexBox::Direction::row;
    titleRow.alignItems = juce::FlexBox::AlignItems::stretch;
    titleRow.items.add (juce::FlexItem (titleLabel).withFlex (1.0f).withMargin ({ 0, 5, 0, 5 }));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (titleRow).withHeight (25.0f).withMargin ({ 0, 0, 5, 0 }));
    column.items.add (juce::FlexItem (listBox).withFlex (1.0f).withMargin ({ 0, 0, 10, 0 }));
    column.performLayout (getLocalBounds().reduced (20, 10));
}
