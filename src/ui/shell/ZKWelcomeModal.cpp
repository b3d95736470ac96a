/*
 * Runs two modal panels of the shell. The welcome panel shows a fixed text and, once dismissed,
 * asks a factory for the login dialog and hands it to the same modal manager. The XML viewer takes
 * a snapshot of the state when it is constructed, strips the attributes that must stay hidden and
 * puts the text into a document that the code view listens to; later changes to the state do not
 * reach an open viewer. Its close button, Escape and F11 all end in close().
 */
#include "ui/shell/ZKWelcomeModal.h"

#include "foundation/ZKLogger.h"
#include "processor/ZKAudioProcessor.h"
#include "ui/shell/ZKShellFactories.h"
#include "ui/shell/ZKShellPictures.h"
#include "ui/shell/ZKShellStyle.h"

//==============================================================================
ZKWelcomeModal::ZKWelcomeModal (ZKAudioProcessor& p) : processor (p)
{
    setClosesOnOutsideClick (false);

    messageLabel.setJustificationType (juce::Justification::centredLeft);
    messageLabel.setColour (juce::Label::textColourId, juce::Colour (0xff555555));
    messageLabel.setText (getWelcomeText(), juce::dontSendNotification);
    addAndMakeVisible (messageLabel);

    nextButton.onClick = [this] { closeModal(); };
    addAndMakeVisible (nextButton);
}

juce::String ZKWelcomeModal::getWelcomeText()
{
    // The text holds a dash as raw UTF-8 bytes, so it has to go through fromUTF8; the plain char
    // constructor of juce::String expects ASCII.
    return juce::String::fromUTF8 (
        "Welcome to Corval Samples.\n\nIf you click the BROWSE button in the menu bar, you'll be taken to our online store "
        "which has samples \xe2\x80\x93 both free and paid - with more being added every week! Eventually, the entire Corval "
        "Samples catalog will be available within this app.\n\nBefore you can start using Corvalinthrop, we have to do a "
        "couple things to get you set up. Click NEXT to get started.");
}

void ZKWelcomeModal::modalDismissed()
{
    auto* manager = modalManager;
    if (manager == nullptr)
        return;

    auto& factory = ZKShellFactories::get().makeWelcomeLogin;
    auto login = factory != nullptr ? factory (processor) : nullptr;
    if (login == nullptr)
    {
        if (auto* logger = ZKLogger::getInstance())
            logger->logImportant ("The login dialog is not available; the welcome ends here.");
        return;
    }

    // A low window gets the shorter dialog: a manager 170 high gives 150, one of 180 or more gives
    // 180.
    manager->showModal (login, 400, manager->getHeight() < 180 ? 150 : 180, true);
}

void ZKWelcomeModal::paint (juce::Graphics& g)
{
    paintPanel (g, juce::Colours::white.withAlpha ((juce::uint8) 0xfc));
}

void ZKWelcomeModal::resized()
{
    juce::FlexBox row;
    // Two equal springs keep the 100-wide button centred. The column refers to row without copying
    // it, so row must live until performLayout. In a panel 300 high, 280 remain inside the border,
    // the button row takes 20 + 30 + 20, and the message gets the other 210 less its margin of 10,
    // so 200.
    row.items.add (juce::FlexItem().withFlex (1.0f));
    row.items.add (juce::FlexItem (nextButton).withWidth (100.0f));
    row.items.add (juce::FlexItem().withFlex (1.0f));

    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::column;
    box.items.add (juce::FlexItem (messageLabel).withFlex (1.0f).withMargin ({ 0, 0, 10, 0 }));
    box.items.add (juce::FlexItem (row).withHeight (30.0f).withMargin ({ 20, 0, 20, 0 }));
    box.performLayout (getLocalBounds().reduced (10));
}

//==============================================================================
namespace
{
// Bookkeeping attributes (a leading underscore) and anything that looks like a store token stay out
// of the view, however deep they lie.
void removeHiddenAttributes (juce::XmlElement& element)
{
    // Counting down keeps the indices still to be visited valid when an attribute is removed.
    for (int i = element.getNumAttributes(); --i >= 0;)
    {
        const auto name = element.getAttributeName (i);
        if (name.startsWithChar ('_') || name.containsIgnoreCase ("token"))
            element.removeAttribute (name);
    }

    for (auto* child : element.getChildIterator())
        removeHiddenAttributes (*child);
}
} // namespace

ZKCodeViewerModal::ZKCodeViewerModal (ZKAudioProcessor& p) : processor (p)
{
    setWantsKeyboardFocus (true);

    // The view is read-only and measures its lines with this (proportional) font.
    codeEditor.setFont (ZKShellPictures::getRegularFont (18.0f));
    codeEditor.setColour (juce::CodeEditorComponent::backgroundColourId, juce::Colour (0xff3c3c3c));
    codeEditor.setColour (juce::CodeEditorComponent::lineNumberBackgroundId, juce::Colour (0xffd3d3d3));
    codeEditor.setColour (juce::CodeEditorComponent::lineNumberTextId, juce::Colour (0xff000000));

    juce::CodeEditorComponent::ColourScheme scheme;
    const std::pair<const char*, juce::uint32> colours[] = {
        { "Error", 0xffe60000 },   { "Comment", 0xff72d20c },     { "Keyword", 0xffee6f6f },
        { "Operator", 0xffc4eb19 }, { "Identifier", 0xffcfcfcf }, { "Integer", 0xff42c8c4 },
        { "Float", 0xff885500 },   { "String", 0xffbc45dd },      { "Bracket", 0xff058202 },
        { "Punctuation", 0xffcfbeff }, { "Preprocessor Text", 0xfff8f631 }
    };
    // The name is the key the code view looks colours up by, so it must match the tokeniser's
    // spelling; the order is free.
    for (const auto& [name, argb] : colours)
        scheme.set (name, juce::Colour (argb));
    codeEditor.setColourScheme (scheme);
    addAndMakeVisible (codeEditor);

    const auto picture = ZKShellPictures::getClosePicture();
    closeButton.setImages (false, true, true, picture, 1.0f, {}, picture, 0.8f, {}, picture, 0.3f, {});
    closeButton.onClick = [this] { close(); };
    addAndMakeVisible (closeButton);

    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.weight = ZKLabel::boldWeight;
    titleLabel.fontSize = 20.0f;
    titleLabel.updateFont();
    titleLabel.setColour (juce::Label::textColourId, ZKShellStyle::titleGrey);
    addAndMakeVisible (titleLabel);

    // The preset as saved: without the bookkeeping attributes and without any stored store token.
    juce::String text;
    if (auto xml = processor.fileManager.createStateXml (false))
    {
        // Stripped before it becomes text, so the hidden attributes can be neither shown, copied
        // nor returned by getText().
        removeHiddenAttributes (*xml);
        text = xml->toString();
    }
    // Replacing the content makes the code view rebuild through its listener. The load counts as
    // an edit, so the undo history is cleared afterwards.
    document.replaceAllContent (text);
    document.clearUndoHistory();
    document.setSavePoint();
    codeEditor.deselectAll();
    codeEditor.scrollToLine (0);
}

ZKCodeViewerModal::~ZKCodeViewerModal()
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logVerbose ("ZKCodeViewModal got destroyed");
}

void ZKCodeViewerModal::modalShown()
{
    // Focus can only be taken once the panel is on screen, so this waits for modalShown rather
    // than running in the constructor; keyPressed depends on it.
    grabKeyboardFocus();
}

void ZKCodeViewerModal::close()
{
    setClosesOnOutsideClick (true);
    closeModal();
}

bool ZKCodeViewerModal::keyPressed (const juce::KeyPress& key)
{
    // Escape counts only without modifiers, F11 with or without them.
    if (key == juce::KeyPress::escapeKey || key.getKeyCode() == juce::KeyPress::F11Key)
    {
        close();
        return true;
    }
    return false;
}

void ZKCodeViewerModal::paint (juce::Graphics& g)
{
    paintPanel (g, ZKShellStyle::whiteDialog);
}

void ZKCodeViewerModal::resized()
{
    const int w = getWidth(), h = getHeight();
    closeButton.setBounds (7, 7, 46, 36);
    titleLabel.setBounds ((w - 200) / 2, 7, 200, 36);
    codeEditor.setBounds (7, 50, w - 14, h - 57);
}
