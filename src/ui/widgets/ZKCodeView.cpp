/*
 * Draws a code document as coloured, selectable lines with a number gutter. rebuild() runs on
 * construction, on a font change and on each document change: it copies the lines, cuts the
 * tokeniser's tokens at line ends, measures the glyph positions and lets updateLayout() size the
 * three child components. Painting and hit testing then read that table, so a new font or line
 * height needs a rebuild() too. The text area turns mouse positions into an anchor and a caret,
 * which are put in order only when used, and copying reads the text between them from the
 * document.
 */
#include "ui/widgets/ZKCodeView.h"

#include <cstring>

namespace
{
constexpr float textPadding = 4.0f;   // left of the first character and right of the widest line
constexpr int gutterPadding = 6;      // each side of the line numbers

using ColourIds = juce::CodeEditorComponent::ColourIds;
} // namespace

//==============================================================================
// Scrolls the lines; the gutter follows.
class ZKCodeView::Scroller : public juce::Viewport
{
public:
    explicit Scroller (ZKCodeView& v) : view (v) {}
    void visibleAreaChanged (const juce::Rectangle<int>&) override;

private:
    ZKCodeView& view;
};

//==============================================================================
// The lines themselves, as large as the widest line and all lines together, scrolled by the view's
// viewport. Only the lines in the clip region are drawn.
class ZKCodeView::TextArea : public juce::Component
{
public:
    explicit TextArea (ZKCodeView& v) : view (v)
    {
        setMouseCursor (juce::MouseCursor::IBeamCursor);
    }

    void paint (juce::Graphics& g) override
    {
        const auto clip = g.getClipBounds();
        const int h = view.lineHeight;
        const int first = juce::jmax (0, clip.getY() / h);
        const int last = juce::jmin ((int) view.lines.size(), clip.getBottom() / h + 1);

        // The caret lies before the anchor after a drag upwards or to the left; only these copies
        // are put in order, so the anchor stays put while the drag goes on.
        auto from = view.anchor, to = view.caret;
        if (to < from)
            std::swap (from, to);

        g.setFont (view.font);
        // Text is placed by its baseline. Half the difference between line and font height centres
        // it: a font 14 high in an 18-pixel line moves down by 2.
        const float ascent = view.font.getAscent() + ((float) h - view.font.getHeight()) * 0.5f;

        for (int i = first; i < last; ++i)
        {
            const auto& line = view.lines[(size_t) i];
            const float top = (float) (i * h);

            if (! (from == to) && from.line <= i && i <= to.line)
            {
                // x has one entry more than the text has characters, so an index at the line's end
                // is valid too. A line whose break is selected is marked one space wider, which
                // makes a selected empty line visible.
                const float left = i == from.line ? line.x[juce::jmin (from.index, line.text.length())] : 0.0f;
                const float right = i == to.line ? line.x[juce::jmin (to.index, line.text.length())]
                                                 : line.x.getLast() + view.font.getStringWidthFloat (" ");
                g.setColour (view.findColour (ColourIds::highlightColourId));
                g.fillRect (juce::Rectangle<float>::leftTopRightBottom (textPadding + left, top, textPadding + right, top + (float) h));
            }

            for (const auto& token : line.tokens)
            {
                g.setColour (view.getColourForTokenType (token.type));
                g.drawSingleLineText (line.text.substring (token.start, token.end), juce::roundToInt (textPadding + line.x[token.start]),
                                      juce::roundToInt (top + ascent));
            }
        }
    }

    void mouseDown (const juce::MouseEvent& e) override
    {
        const auto place = view.placeAt (e.position);
        // With Shift the anchor stays, so the click extends the selection; without it both ends
        // meet and the old selection is gone.
        if (! e.mods.isShiftDown())
            view.anchor = place;
        view.caret = place;
        repaint();
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        view.caret = view.placeAt (e.position);
        const auto inViewport = view.scroller->getLocalPoint (this, e.position).toInt();
        view.scroller->autoScroll (inViewport.x, inViewport.y, 20, 10);
        repaint();
    }

    void mouseDoubleClick (const juce::MouseEvent& e) override
    {
        // The token under the pointer.
        const auto place = view.placeAt (e.position);
        if (! juce::isPositiveAndBelow (place.line, (int) view.lines.size()))
            return;

        // A token's end is exclusive, so a double click behind the last character finds none and
        // changes nothing.
        for (const auto& token : view.lines[(size_t) place.line].tokens)
            if (token.start <= place.index && place.index < token.end)
            {
                view.anchor = { place.line, token.start };
                view.caret = { place.line, token.end };
                repaint();
                return;
            }
    }

private:
    ZKCodeView& view;
};

//==============================================================================
// The line numbers, beside the viewport and following its vertical scrolling.
class ZKCodeView::Gutter : public juce::Component
{
public:
    explicit Gutter (ZKCodeView& v) : view (v) {}

    juce::Font numberFont() const { return view.font.withHeight (juce::jmax (8.0f, view.font.getHeight() * 0.65f)); }

    int preferredWidth() const
    {
        return juce::roundToInt (numberFont().getStringWidthFloat (juce::String (juce::jmax (1, view.getNumLines())))) + 2 * gutterPadding;
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (view.findColour (ColourIds::lineNumberBackgroundId));
        g.setColour (view.findColour (ColourIds::lineNumberTextId));
        g.setFont (numberFont());

        const int h = view.lineHeight;
        const int offset = view.scroller->getViewPositionY();
        const int first = juce::jmax (0, offset / h);
        const int last = juce::jmin (view.getNumLines(), (offset + getHeight()) / h + 1);

        for (int i = first; i < last; ++i)
            g.drawText (juce::String (i + 1), 0, i * h - offset, getWidth() - gutterPadding, h,
                        juce::Justification::centredRight, false);
    }

private:
    ZKCodeView& view;
};

void ZKCodeView::Scroller::visibleAreaChanged (const juce::Rectangle<int>&)
{
    if (view.gutter != nullptr)
        view.gutter->repaint();
}

//==============================================================================
ZKCodeView::ZKCodeView (juce::CodeDocument& doc, juce::CodeTokeniser* t)
    : document (doc), tokeniser (t), font (juce::Font::getDefaultMonospacedFontName(), 14.0f, juce::Font::plain)
{
    if (tokeniser != nullptr)
    {
        // The tokeniser's own scheme names its token types in the order of their numbers.
        colourScheme = tokeniser->getDefaultColourScheme();
        // These names are kept apart from colourScheme, because setColourScheme() replaces that
        // scheme while the token numbers still follow the tokeniser's order.
        for (const auto& type : colourScheme.types)
            tokenTypeNames.add (type.name);
    }

    // All three children must exist before rebuild(), whose updateLayout() uses them.
    textArea = std::make_unique<TextArea> (*this);
    gutter = std::make_unique<Gutter> (*this);
    scroller = std::make_unique<Scroller> (*this);
    scroller->setViewedComponent (textArea.get(), false);
    addAndMakeVisible (*scroller);
    addAndMakeVisible (*gutter);

    setWantsKeyboardFocus (true);
    document.addListener (this);
    rebuild();
}

ZKCodeView::~ZKCodeView()
{
    // The document is only referenced and can outlive the view; without this, a later edit would
    // call rebuild() on a destroyed object.
    document.removeListener (this);
    scroller->setViewedComponent (nullptr, false);
}

void ZKCodeView::setFont (const juce::Font& newFont)
{
    font = newFont;
    // At least 1, because painting and hit testing divide by it.
    lineHeight = juce::jmax (1, juce::roundToInt (font.getHeight()));
    rebuild();
}

void ZKCodeView::setColourScheme (const juce::CodeEditorComponent::ColourScheme& scheme)
{
    // Tokens store type numbers, not colours, so a repaint is enough and the selection survives.
    colourScheme = scheme;
    repaint();
    textArea->repaint();
}

juce::Colour ZKCodeView::getColourForTokenType (int tokenType) const
{
    if (tokeniser != nullptr)
    {
        // The number leads to a name and the name to a colour, so a scheme may list its types in
        // another order. A name it lacks falls back to the default text colour.
        const auto name = tokenTypeNames[tokenType];
        for (const auto& type : colourScheme.types)
            if (type.name == name)
                return type.colour;
        return findColour (ColourIds::defaultTextColourId);
    }

    return juce::isPositiveAndBelow (tokenType, colourScheme.types.size()) ? colourScheme.types.getReference (tokenType).colour
                                                                            : findColour (ColourIds::defaultTextColourId);
}

//==============================================================================
namespace
{
bool isXmlNameStart (juce::juce_wchar c)
{
    // Every character above 0x7f counts as a letter, which is broader than XML's own rule, so
    // names with accents stay in one token.
    return juce::CharacterFunctions::isLetter (c) || c == '_' || c == ':' || c > 0x7f;
}

bool isXmlNameCharacter (juce::juce_wchar c)
{
    return isXmlNameStart (c) || juce::CharacterFunctions::isDigit (c) || c == '-' || c == '.';
}

void skipXmlName (juce::CodeDocument::Iterator& source)
{
    while (isXmlNameCharacter (source.peekNextChar()))
        source.skip();
}

// Skips up to and including the text that ends a construct ("?>", "-->", ">"), or to the end.
void skipPast (juce::CodeDocument::Iterator& source, const char* ending)
{
    const auto length = (int) std::strlen (ending);
    int matched = 0;
    while (! source.isEOF())
    {
        const auto c = source.nextChar();
        matched = c == (juce::juce_wchar) ending[matched] ? matched + 1 : (c == (juce::juce_wchar) ending[0] ? 1 : 0);
        if (matched == length)
            return;
    }
}
} // namespace

// Decides by the first character after any whitespace and keeps no state between calls. A
// self-closing tag named knob with size="3" comes out as keyword, identifier, operator, string and
// keyword.
int ZKXmlTokeniser::readNextToken (juce::CodeDocument::Iterator& source)
{
    source.skipWhitespace();
    const auto c = source.peekNextChar();

    if (c == '"' || c == '\'')
    {
        source.skip();
        while (! source.isEOF() && source.nextChar() != c) {}
        return tokenType_string;
    }

    if (c == '<')
    {
        source.skip();
        const auto next = source.peekNextChar();
        if (next == '?')
        {
            skipPast (source, "?>");
            return tokenType_preprocessor;
        }
        if (next == '!')
        {
            source.skip();
            const bool comment = source.peekNextChar() == '-';
            skipPast (source, comment ? "-->" : ">");
            return comment ? tokenType_comment : tokenType_preprocessor;
        }
        if (next == '/')
            source.skip();
        skipXmlName (source);
        return tokenType_keyword;
    }

    if (c == '/' || c == '>')
    {
        source.skip();
        if (c == '/' && source.peekNextChar() == '>')
            source.skip();
        return tokenType_keyword;
    }

    if (c == '=')
    {
        source.skip();
        return tokenType_operator;
    }

    if (isXmlNameStart (c))
    {
        skipXmlName (source);
        return tokenType_identifier;
    }

    // Text between tags, up to the next tag or gap.
    while (! source.isEOF() && source.peekNextChar() != '<' && ! juce::CharacterFunctions::isWhitespace (source.peekNextChar()))
        source.skip();
    return tokenType_identifier;
}

//==============================================================================
void ZKCodeView::measure (Line& line) const
{
    juce::Array<int> glyphs;
    line.x.clearQuick();
    font.getGlyphPositions (line.text, glyphs, line.x);

    // One position per character and one after the last, whatever the font made of them.
    const int wanted = line.text.length() + 1;
    if (line.x.isEmpty())
        line.x.add (0.0f);
    // paint() and placeAt() index x up to the text length unchecked. If three characters yield
    // only three positions, the last is repeated to make four; surplus ones are cut.
    while (line.x.size() < wanted)
        line.x.add (line.x.getLast());
    line.x.resize (wanted);
}

void ZKCodeView::rebuild()
{
    lines.clear();
    // An empty document still gets one empty line, so the gutter shows a 1 and lines.back() has
    // something to return.
    const int numLines = juce::jmax (1, document.getNumLines());
    lines.resize ((size_t) numLines);
    for (int i = 0; i < numLines; ++i)
        lines[(size_t) i].text = document.getLine (i).trimCharactersAtEnd ("\r\n");

    // The tokens, split where they run over a line end.
    juce::CodeDocument::Iterator source (document);
    while (! source.isEOF())
    {
        // Taken before the tokeniser skips whitespace, so a token carries the gap in front of it,
        // and indentation belongs to the token that follows.
        const auto start = source.toPosition();
        const int type = tokeniser != nullptr ? tokeniser->readNextToken (source) : 0;
        if (tokeniser == nullptr)
            while (! source.isEOF() && source.peekNextChar() != '\n')
                source.skip();
        // Guarantees progress. Without a tokeniser the scan stops in front of each line feed, and
        // this is what steps over it.
        if (source.getPosition() <= start.getPosition())
            source.skip();
        const auto end = source.toPosition();

        for (int l = start.getLineNumber(); l <= end.getLineNumber() && l < numLines; ++l)
        {
            auto& line = lines[(size_t) l];
            const int from = l == start.getLineNumber() ? start.getIndexInLine() : 0;
            const int to = juce::jmin (line.text.length(), l == end.getLineNumber() ? end.getIndexInLine() : line.text.length());
            if (to > from)
                line.tokens.push_back ({ from, to, type });
        }
    }

    textWidth = 0.0f;
    for (auto& line : lines)
    {
        measure (line);
        textWidth = juce::jmax (textWidth, line.x.getLast());
    }

    // Old places may lie beyond the new text, so the selection is reset.
    anchor = caret = {};
    updateLayout();
}

void ZKCodeView::updateLayout()
{
    gutter->setBounds (0, 0, gutter->preferredWidth(), getHeight());
    scroller->setBounds (gutter->getRight(), 0, juce::jmax (0, getWidth() - gutter->getRight()), getHeight());
    textArea->setSize (juce::roundToInt (std::ceil (textWidth + 2.0f * textPadding)), getNumLines() * lineHeight);
    repaint();
    textArea->repaint();
}

void ZKCodeView::paint (juce::Graphics& g)
{
    g.fillAll (findColour (ColourIds::backgroundColourId));
}

void ZKCodeView::resized()
{
    updateLayout();
}

void ZKCodeView::scrollToLine (int line)
{
    scroller->setViewPosition (0, juce::jlimit (0, juce::jmax (0, getNumLines() - 1), line) * lineHeight);
}

juce::Rectangle<float> ZKCodeView::getCharacterBounds (int line, int index) const
{
    if (! juce::isPositiveAndBelow (line, getNumLines()))
        return {};

    const auto& l = lines[(size_t) line];
    const int i = juce::jlimit (0, l.text.length(), index);
    const float left = l.x[i];
    const float right = i < l.text.length() ? l.x[i + 1] : left;
    const auto inArea = juce::Rectangle<float>::leftTopRightBottom (textPadding + left, (float) (line * lineHeight),
                                                                    textPadding + right, (float) ((line + 1) * lineHeight));
    return getLocalArea (textArea.get(), inArea);
}

ZKCodeView::Place ZKCodeView::placeAt (juce::Point<float> p) const
{
    if (lines.empty())
        return {};

    const int line = juce::jlimit (0, getNumLines() - 1, (int) std::floor (p.y / (float) lineHeight));
    const auto& l = lines[(size_t) line];
    const float x = p.x - textPadding;

    // Before the first character whose middle lies right of the pointer.
    int index = 0;
    // With characters 10 wide, x = 14 passes the middle at 5 but not the one at 15 and gives index
    // 1; x = 16 gives 2.
    while (index < l.text.length() && (l.x[index] + l.x[index + 1]) * 0.5f < x)
        ++index;
    return { line, index };
}

//==============================================================================
void ZKCodeView::selectAll()
{
    anchor = {};
    caret = { getNumLines() - 1, lines.empty() ? 0 : lines.back().text.length() };
    textArea->repaint();
}

void ZKCodeView::deselectAll()
{
    // Collapses onto the caret, from where a Shift click can extend again.
    anchor = caret;
    textArea->repaint();
}

juce::String ZKCodeView::textBetween (Place from, Place to) const
{
    if (to < from)
        std::swap (from, to);
    // Read from the document rather than from lines, so the original line breaks are kept. Indices
    // agree because only the end of each line was trimmed.
    return document.getTextBetween (juce::CodeDocument::Position (document, from.line, from.index),
                                    juce::CodeDocument::Position (document, to.line, to.index));
}

juce::String ZKCodeView::getSelectedText() const
{
    return textBetween (anchor, caret);
}

bool ZKCodeView::copyToClipboard() const
{
    const auto text = getSelectedText();
    // An empty selection leaves the clipboard as it is, and false lets the key travel on to the
    // parent.
    if (text.isEmpty())
        return false;
    juce::SystemClipboard::copyTextToClipboard (text);
    return true;
}

bool ZKCodeView::keyPressed (const juce::KeyPress& key)
{
    const auto command = juce::ModifierKeys::commandModifier;
    if (key == juce::KeyPress ('c', command, 0) || key == juce::KeyPress (juce::KeyPress::insertKey, command, 0))
        return copyToClipboard();
    if (key == juce::KeyPress ('a', command, 0))
    {
        selectAll();
        return true;
    }
    // Arrows, pages, home and end scroll.
    return scroller->keyPressed (key);
}
