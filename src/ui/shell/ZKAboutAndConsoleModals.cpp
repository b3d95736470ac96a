/*
 * Builds two dialogs: one shows the product name and version, the other a snapshot of the log. The
 * console dialog finds the log through the logger, reads its end with readLogTail and passes that
 * through maskSecrets before the text editor gets it. Both lay out their children as a flex column
 * inside innerBounds.
 */
#include "ui/shell/ZKAboutAndConsoleModals.h"

#include "foundation/ZKLogger.h"
#include "foundation/ZKVersion.h"
#include "ui/shell/ZKSettingsDialogs.h"
#include "ui/shell/ZKShellStyle.h"

namespace
{
// A flex column over the bounds reduced by 10 on every side.
juce::Rectangle<int> innerBounds (const juce::Component& c)
{
    // A 320 by 200 dialog gives 300 by 180; one under 20 in either direction gives 0 there, not a
    // negative size.
    return { 10, 10, juce::jmax (0, c.getWidth() - 20), juce::jmax (0, c.getHeight() - 20) };
}
} // namespace

//==============================================================================
ZKAboutBoxModal::ZKAboutBoxModal()
    : nameLabel ({}, "Corvalinthrop"), versionLabel ({}, "Version " + ZKVersion::text())
{
    nameLabel.fontSize = 40.0f;
    nameLabel.updateFont();
    addAndMakeVisible (nameLabel);
    addAndMakeVisible (versionLabel);
}

ZKAboutBoxModal::~ZKAboutBoxModal()
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logVerbose ("ZKAboutBoxModal got destroyed");
}

void ZKAboutBoxModal::paint (juce::Graphics& g)
{
    paintPanel (g, ZKShellStyle::darkDialog);
}

void ZKAboutBoxModal::resized()
{
    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (nameLabel).withHeight (40.0f));
    column.items.add (juce::FlexItem (versionLabel).withHeight (30.0f));
    column.performLayout (innerBounds (*this));
}

//==============================================================================
ZKConsoleLogModal::ZKConsoleLogModal()
    : titleLabel ({}, "CONSOLE")
{
    ZKSettingsDialogs::setUpIconButton (backButton, ZKSettingsDialogs::getBackPicture());
    backButton.addListener (this);
    addAndMakeVisible (backButton);

    titleLabel.weight = ZKLabel::boldWeight;
    titleLabel.fontSize = 25.0f;
    titleLabel.updateFont();
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, ZKShellStyle::darkTitle);
    addAndMakeVisible (titleLabel);

    logText.setReadOnly (true);
    logText.setMultiLine (true, true);
    logText.setScrollbarsShown (true);

    juce::File file;
    // Without a logger the file stays empty, readLogTail returns empty text and the dialog opens
    // blank.
    if (auto* logger = ZKLogger::getInstance())
        file = logger->getLogFile();
    logText.setText (maskSecrets (readLogTail (file, maxLogBytes)), juce::dontSendNotification);
    addAndMakeVisible (logText);
}

ZKConsoleLogModal::~ZKConsoleLogModal()
{
    backButton.removeListener (this);
    if (auto* logger = ZKLogger::getInstance())
        logger->logVerbose ("ZKConsoleLogModal got destroyed");
}

juce::String ZKConsoleLogModal::readLogTail (const juce::File& file, juce::int64 maxBytes)
{
    if (! file.existsAsFile())
        return {};

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};

    const auto size = in.getTotalLength();
    // With the 1048576 byte limit, a file of 1500000 bytes is read from 451424; a shorter file is
    // read from 0.
    const auto start = juce::jmax ((juce::int64) 0, size - maxBytes);
    if (! in.setPosition (start))
        return {};

    juce::MemoryBlock block;
    // The length was fixed above, so lines appended to the log meanwhile are left out.
    in.readIntoMemoryBlock (block, (ssize_t) (size - start));
    auto text = juce::String::fromUTF8 (static_cast<const char*> (block.getData()), (int) block.getSize());

    // A cut file starts at the next whole line.
    if (start > 0)
        text = text.fromFirstOccurrenceOf ("\n", false, false);
    // Dropping the partial first line also drops a character split by the cut, and a value whose
    // marker lay before the cut on that line. If the cut part has no line break at all, the result
    // is empty.
    return text;
}

juce::String ZKConsoleLogModal::maskSecrets (const juce::String& text)
{
    static const char* const markers[] = { "JWT=", "access_token", "Bearer ", "password" };

    // Each marker gets its own pass over the text as the earlier passes left it.
    auto result = text;
    for (const auto* marker : markers)
    {
        const juce::String key (marker);
        int from = 0;
        for (;;)
        {
            const int found = result.indexOfIgnoreCase (from, key);
            if (found < 0)
                break;

            // The value follows the marker after any quotes, colons, equals signs and spaces.
            int valueStart = found + key.length();
            // Holds the last quote skipped, which decides how the value ends. In "password": "a b"
            // it is the double quote, so the space belongs to the value and the whole of a b is
            // masked; in JWT=abc;x there is none, and the value ends at the semicolon.
            juce::juce_wchar quote = 0;
            while (valueStart < result.length() && juce::String ("\"': =").containsChar (result[valueStart]))
            {
                if (result[valueStart] == '"' || result[valueStart] == '\'')
                    quote = result[valueStart];
                ++valueStart;
            }

            // A quoted value runs to its closing quote; a bare one to the next space or separator.
            const juce::String ends = quote != 0 ? juce::String::charToString (quote) + "\r\n"
                                                 : juce::String ("\"' \t\r\n,;&}");
            // Both sets of end characters hold the line breaks, so a value never runs on into the
            // next line.
            int valueEnd = valueStart;
            while (valueEnd < result.length() && ! ends.containsChar (result[valueEnd]))
                ++valueEnd;

            // The mask has eight characters whatever the value's length, so the length does not
            // show. An empty value is left as it is.
            if (valueEnd > valueStart)
                result = result.replaceSection (valueStart, valueEnd - valueStart, "********");

            // Resumes behind the mask, whose length is the 8 here; the two must change together.
            // For password=x the value starts at 9 and the search goes on from 17. Since it moves
            // on by at least the marker's length, the loop ends.
            from = juce::jmax (found + key.length(), valueStart + (valueEnd > valueStart ? 8 : 0));
        }
    }
    return result;
}

void ZKConsoleLogModal::paint (juce::Graphics& g)
{
    paintPanel (g, ZKShellStyle::whiteDialog);
}

void ZKConsoleLogModal::resized()
{
    juce::FlexBox header;
    header.flexDirection = juce::FlexBox::Direction::row;
    header.items.add (juce::FlexItem (backButton).withWidth (46.0f));
    header.items.add (juce::FlexItem (titleLabel).withFlex (1.0f).withMargin ({ 0, 5, 0, 5 }));
    // An empty item as wide as the back button keeps the title centred in the dialog: of 300
    // inside, 46 go to each side and 10 to the margins, leaving the title 198.
    header.items.add (juce::FlexItem().withWidth (46.0f));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    // The item refers to header and does not copy it, so header has to live until performLayout
    // has run.
    column.items.add (juce::FlexItem (header).withHeight (36.0f));
    column.items.add (juce::FlexItem (logText).withFlex (1.0f));
    column.performLayout (innerBounds (*this));
}

void ZKConsoleLogModal::buttonClicked (juce::Button* button)
{
    if (button == &backButton)
        closeModal();
}
