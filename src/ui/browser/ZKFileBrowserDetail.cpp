/*
 * Fills and lays out the pane that shows one sample library, and puts a menu button over a tree
 * row. The row component only passes its button click on to the tree item it was given, which
 * builds the menu itself. The pane keeps the path and row last given to setSampleLibrary, and a
 * click on its button hands exactly these to the listeners, so the pane loads nothing by itself.
 * It starts hidden, and its owner has to show it.
 */
#include "ui/browser/ZKFileBrowserDetail.h"

#include "platform/ZKImageDecoder.h"
#include "ui/browser/ZKBrowserPictures.h"
#include "ui/browser/ZKFileBrowserTreeViewItem.h"

ZKFileBrowserTreeViewItemComponent::ZKFileBrowserTreeViewItemComponent (ZKFileBrowserTreeViewItem* i)
    : item (i)
{
    ZKBrowserPictures::setUpIconButton (menuButton, ZKBrowserPictures::threeDots());
    addAndMakeVisible (menuButton);
    menuButton.addListener (this);
    // The row's own area lets clicks through while its child button still takes them. Without this
    // the tree would not see clicks on a row, and selecting or dragging would stop working.
    setInterceptsMouseClicks (false, true);
}

ZKFileBrowserTreeViewItemComponent::~ZKFileBrowserTreeViewItemComponent()
{
    menuButton.removeListener (this);
}

void ZKFileBrowserTreeViewItemComponent::resized()
{
    menuButton.setBounds (getWidth() - 30, 0, 30, getHeight());
}

void ZKFileBrowserTreeViewItemComponent::buttonClicked (juce::Button*)
{
    if (item != nullptr)
        item->showPopupMenu (&menuButton);
}

//==============================================================================
ZKFileBrowserDetail::ZKFileBrowserDetail()
{
    titleLabel.weight = ZKLabel::boldWeight;
    titleLabel.fontSize = 25.0f;
    titleLabel.updateFont();
    titleLabel.setJustificationType (juce::Justification::topLeft);
    titleLabel.setColour (juce::Label::textColourId, juce::Colour::fromFloatRGBA (0.1f, 0.1f, 0.1f, 0.9f));

    pathLabel.setJustificationType (juce::Justification::bottomLeft);
    pathLabel.setColour (juce::Label::textColourId, juce::Colour::fromFloatRGBA (0.5f, 0.5f, 0.5f, 0.9f));

    // With only these two flags the picture is scaled to fit, keeps its proportions and sits at
    // the top left.
    coverImage.setImagePlacement (juce::RectanglePlacement (juce::RectanglePlacement::xLeft
                                                            | juce::RectanglePlacement::yTop));

    addAndMakeVisible (titleLabel);
    addAndMakeVisible (pathLabel);
    addAndMakeVisible (loadButton);
    addAndMakeVisible (coverImage);
    loadButton.addListener (this);
    setVisible (false);
}

ZKFileBrowserDetail::~ZKFileBrowserDetail()
{
    loadButton.removeListener (this);
}

void ZKFileBrowserDetail::setSampleLibrary (const juce::String& newPath, const ZKDatabaseSampleLibrary& library)
{
    path = newPath;
    sampleLibrary = library;

    const juce::File file (path);
    // The row's name wins, then the file name. Only a bundle folder loses its extension:
    // "Strings.zkbundle" is titled "Strings", while a folder "Strings.v2" keeps its full name.
    auto title = file.getFileName();
    if (library.name.isNotEmpty())
        title = library.name;
    else if (file.isDirectory() && file.hasFileExtension (".zkbundle"))
        title = file.getFileNameWithoutExtension();
    titleLabel.setText (title, juce::dontSendNotification);

    pathLabel.setText (path.isNotEmpty() ? "FILE PATH\n" + path : juce::String(), juce::dontSendNotification);

    // Cover art comes from outside the program: only the guarded decoder reads it.
    juce::Image picture;
    if (! library.coverArtUrl.isEmpty() && library.coverArtUrl.isLocalFile())
    {
        const auto art = library.coverArtUrl.getLocalFile();
        if (art.existsAsFile())
        {
            // The key comes from the file's path, so showing the same library again can skip
            // decoding. A failed decode is not cached and is tried again next time.
            const auto key = (juce::int64) art.hashCode64();
            picture = juce::ImageCache::getFromHashCode (key);
            if (! picture.isValid())
            {
                picture = ZKImageDecoder::decodeFile (art);
                if (picture.isValid())
                    juce::ImageCache::addImageToCache (picture, key);
            }
        }
    }

    // An invalid picture is set as well, so a library without cover art clears the cover of the
    // one shown before.
    if (picture != coverImage.getImage())
    {
        coverImage.setImage (picture);
        coverImage.repaint();
    }
    resized();
}

void ZKFileBrowserDetail::buttonClicked (juce::Button*)
{
    // Copies: a listener may replace what this pane shows.
    const auto shownPath = path;
    const auto shownLibrary = sampleLibrary;
    listeners.call ([&] (Listener& l) { l.loadClicked (shownPath, shownLibrary); });
}

void ZKFileBrowserDetail::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xffd3d3d3));
    g.drawLine (0.0f, 0.0f, 0.0f, (float) getHeight(), 1.0f);
}

void ZKFileBrowserDetail::resized()
{
    const auto area = juce::Rectangle<int> (10, 10, juce::jmax (0, getWidth() - 20), juce::jmax (0, getHeight() - 20));

    // The column refers to this row rather than copying it, so the row must live until
    // performLayout has run.
    juce::FlexBox buttonRow;
    buttonRow.flexDirection = juce::FlexBox::Direction::row;
    buttonRow.items.add (juce::FlexItem (loadButton).withFlex (1.0f));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (titleLabel).withHeight (30.0f).withMargin ({ 0, 0, 10, 0 }));
    column.items.add (juce::FlexItem (buttonRow).withHeight (30.0f).withMargin ({ 0, 0, 10, 0 }));
    column.items.add (juce::FlexItem (coverImage).withFlex (1.0f).withMinHeight (10.0f));
    // At a height of 300 the area is 280: title and button take 40 each with their margins, the
    // path 80, and the cover gets the remaining 120. At 200 or less the path is left out, and must
    // also be hidden because it would keep its old bounds.
    const bool showPath = getHeight() > 200;
    if (showPath)
        column.items.add (juce::FlexItem (pathLabel).withHeight (80.0f));
    column.performLayout (area);
    pathLabel.setVisible (showPath);
}
