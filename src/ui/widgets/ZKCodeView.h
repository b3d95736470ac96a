#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <vector>

// The toolkit's XML token types, with XML's own names: a tag or attribute name such as
// "labeled-knob" or "xml:lang" is one token (the toolkit's tokeniser stops at the "-" and colours the
// rest as something else).
class ZKXmlTokeniser : public juce::XmlTokeniser
{
public:
    int readNextToken (juce::CodeDocument::Iterator& source) override;
};

// A read-only view of a code document: syntax colours from a tokeniser, line numbers in a gutter,
// scrolling both ways, and text selected with the mouse and copied with Ctrl+C. Lines are laid out
// with the real glyph widths of the font, which may be proportional: a line is drawn whole wherever
// it fits, the scroll range is the width of the widest line, and a selection follows the glyphs as
// drawn. Its colours are those of juce::CodeEditorComponent's colour ids.
class ZKCodeView : public juce::Component,
                   private juce::CodeDocument::Listener
{
public:
    ZKCodeView (juce::CodeDocument& document, juce::CodeTokeniser* tokeniser);
    ~ZKCodeView() override;

    void setFont (const juce::Font& font);
    const juce::Font& getFont() const noexcept { return font; }

    // Token colours by the name of the token type (the tokeniser's names; a scheme entry of another
    // name colours nothing), else by its place in the scheme when there is no tokeniser.
    void setColourScheme (const juce::CodeEditorComponent::ColourScheme& scheme);
    const juce::CodeEditorComponent::ColourScheme& getColourScheme() const noexcept { return colourScheme; }
    juce::Colour getColourForTokenType (int tokenType) const;

    int getNumLines() const noexcept { return (int) lines.size(); }
    int getLineHeight() const noexcept { return lineHeight; }
    // Scrolls so that this line is the first one shown, and to the left edge.
    void scrollToLine (int line);

    // Where the character at (line, index) is drawn, in this component's coordinates; an index at or
    // past the end of the line gives the place after its last character.
    juce::Rectangle<float> getCharacterBounds (int line, int index) const;

    void selectAll();
    void deselectAll();
    juce::String getSelectedText() const;
    bool copyToClipboard() const;

    bool keyPressed (const juce::KeyPress& key) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    struct Token
    {
        int start = 0, end = 0; // character indices within the line
        int type = 0;
    };

    struct Line
    {
        juce::String text;
        std::vector<Token> tokens;
        juce::Array<float> x; // left edge of every character, then the line's right edge
    };

    struct Place
    {
        int line = 0, index = 0;
        bool operator< (const Place& other) const { return line != other.line ? line < other.line : index < other.index; }
        bool operator== (const Place& other) const { return line == other.line && index == other.index; }
    };

    class TextArea;
    class Gutter;
    class Scroller;

    void codeDocumentTextInserted (const juce::String&, int) override { rebuild(); }
    void codeDocumentTextDeleted (int, int) override { rebuild(); }

    void rebuild();
    void measure (Line& line) const;
    void updateLayout();
    Place placeAt (juce::Point<float> inTextArea) const;
    juce::String textBetween (Place from, Place to) const;

    juce::CodeDocument& document;
    juce::CodeTokeniser* tokeniser = nullptr;
    juce::CodeEditorComponent::ColourScheme colourScheme;
    juce::StringArray tokenTypeNames;
    juce::Font font;
    int lineHeight = 18;
    float textWidth = 0.0f;
    std::vector<Line> lines;
    Place anchor, caret;

    std::unique_ptr<TextArea> textArea;
    std::unique_ptr<Gutter> gutter;
    std::unique_ptr<Scroller> scroller;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKCodeView)
};
