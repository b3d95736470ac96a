#include "foundation/ZKXmlReaderWalk.h"

#include <cstring>
#include <vector>

// The walk that judges a text before the framework's parser is given it: every step the parser would
// take, without a tree and without recursion.

namespace ZKXmlReader
{
namespace
{
using Text = juce::String::CharPointerType;
using juce::CharacterFunctions;
using juce::CharPointer_ASCII;
using juce::CharPointer_UTF8;

// The characters the framework's parser takes into tag and attribute names.
bool isNameChar (juce::juce_wchar c) noexcept
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';

    return c >= 160 && CharacterFunctions::isLetterOrDigit (c);
}

Text endOfName (Text p) noexcept
{
    while (isNameChar (*p))
        ++p;

    return p;
}

/*  A walk through a text that takes every step the framework's XML parser (juce::XmlDocument) takes,
    in the same order and with the same pointer operations, but keeps no tree and never calls itself:
    where the parser descends into the children of an element, the walk pushes a frame.

    The parser does not stop at an error: it reads on, and only its last report counts (an error that
    it can carry on from, such as an unknown entity, clears an earlier one). So the walk reads on as
    well and keeps the same flag. It stops early only where the outcome is certain: an element lies
    deeper than the limit; the parser would loop for ever, step past the end of the text, or spend
    far longer than one reading of the text (it searches the rest of the text again for each '&' that
    no ';' follows and for each level a closing tag without '>' ends, and copies an attribute value
    again for each entity in it).

    Two places make the parser read elements from a text other than the document: a named entity
    that is not one of the five standard ones stands for its own name, and when that name begins with
    '<' it is read as elements in place; and entities declared in a document type, which are refused. */
class Walk
{
public:
    Walk (const juce::String& textToWalk, int limit)
        : text (textToWalk),
          input (text.getCharPointer()),
          depthLimit (limit),
          workLimit (64 * (juce::int64) std::strlen (text.toRawUTF8()) + (64 << 20))
    {
        marks = marksOf (text);
    }

    Verdict run()
    {
        if (input.isEmpty())
            return Verdict::notXml;

        // The header.
        skipWhiteSpace();

        if (CharacterFunctions::compareUpTo (input, CharPointer_ASCII ("<?xml"), 5) == 0)
        {
            const auto headerEnd = input.indexOf (CharPointer_ASCII ("?>"));

            if (headerEnd < 0)
                return Verdict::notXml;

            input += headerEnd + 2;
            skipWhiteSpace();
        }

        // The document type: read up to its matching '>'; one with entities of its own is refused.
        if (CharacterFunctions::compareUpTo (input, CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
        {
            input += 9;
            const auto start = input.getAddress();

            for (int n = 1; n > 0;)
            {
                const auto c = readNextChar();

                if (outOfData)
                    return Verdict::notXml;

                if (c == '<')
                    ++n;
                else if (c == '>')
                    --n;
            }

            if (std::memchr (start, '[', (size_t) (input.getAddress() - start)) != nullptr)
                return Verdict::declaresEntities;
        }

        // The document element, then whatever frames its children open.
        const auto root = enterElement();

        if (onlyTheStart)
        {
            if (stopped())
                return verdict;

            return root == Start::none || errorOccurred ? Verdict::notXml : Verdict::readable;
        }

        while (! frames.empty() && ! stopped())
        {
            if (frames.back().isEntity)
                stepThroughEntity();
            else
                stepThroughContent();
        }

        if (stopped())
            return verdict;

        return root == Start::none || errorOccurred ? Verdict::notXml : Verdict::readable;
    }

    // How far into the text the parser reads when it reads only the start of the document element;
    // -1 when it reads to the end of the text or finds no element.
    juce::int64 readStart()
    {
        onlyTheStart = true;

        if (run() != Verdict::readable || outOfData || ranToTheEnd || input.isEmpty())
            return -1;

        return input.getAddress() - text.toRawUTF8();
    }

private:
    enum class Start
    {
        none,       // no element: the parser returns null here
        childless,  // an element that ends without children ("/>", or an attribute the parser gives up on)
        withChildren
    };

    // The end of the text being read, and where its last ';' and '>' lie: the parser looks for the
    // next one from each entity and closing tag, and where none is left the answer is known without a
    // search.
    struct Marks
    {
        const char* end = nullptr;
        const char* lastSemicolon = nullptr;
        const char* lastGreaterThan = nullptr;
    };

    static Marks marksOf (const juce::String& s)
    {
        const auto* start = s.toRawUTF8();
        return { start + std::strlen (start), std::strrchr (start, ';'), std::strrchr (start, '>') };
    }

    struct Frame
    {
        bool isEntity = false;
        // Only for an entity's elements: the text they are read from, and where the document goes on.
        juce::String entityText;
        Text resume { nullptr };
        bool resumeOutOfData = false;
        Marks resumeMarks;
    };

    bool stopped() const noexcept { return verdict != Verdict::readable; }

    void stop (Verdict v)
    {
        if (! stopped())
            verdict = v;
    }

    // The parser's two kinds of report: one it gives up on, and one it carries on from, which clears
    // the first.
    void error() noexcept { errorOccurred = true; }
    void carryOn() noexcept { errorOccurred = false; }

    // What the parser spends beyond reading the text once: searches to the end of the text that find
    // nothing, and copies of an attribute value as it grows entity by entity.
    void spend (juce::int64 bytes)
    {
        work += bytes;

        if (work > workLimit)
            stop (Verdict::unsafe);
    }

    void searchedToTheEnd()
    {
        ranToTheEnd = true;
        spend (marks.end - input.getAddress());
    }

    // Reads an element's start where the parser reads one, counts its level and opens a frame for its
    // children.
    Start enterElement()
    {
        const auto start = readElementStart();

        if (stopped() || start == Start::none)
            return start;

        if (openElements + 1 > depthLimit)
        {
            stop (Verdict::tooDeep);
            return start;
        }

        if (start == Start::withChildren)
        {
            frames.emplace_back();
            ++openElements;
        }

        return start;
    }

    void leaveContent()
    {
        frames.pop_back();
        --openElements;
    }

    // One turn of the parser's loop over the children of an element.
    void stepThroughContent()
    {
        const auto before = input;
        skipWhiteSpace();

        if (outOfData)
        {
            error(); // "unmatched tags"
            leaveContent();
            return;
        }

        if (*input == '<')
        {
            const auto c1 = ahead (1);

            if (c1 == '/')
            {
                const auto closeTag = indexOfGreaterThan();

                if (closeTag >= 0)
                    input += closeTag + 1;

                leaveContent();
                return;
            }

            if (c1 == '!' && CharacterFunctions::compareUpTo (input + 2, CharPointer_ASCII ("[CDATA["), 7) == 0)
            {
                input += 9;

                for (;; ++input)
                {
                    const auto c0 = *input;

                    if (c0 == 0)
                    {
                        error(); // "unterminated CDATA section"
                        outOfData = true;
                        return;
                    }

                    if (c0 == ']' && ahead (1) == ']' && ahead (2) == '>')
                    {
                        input += 3;
                        return;
                    }
                }
            }

            if (enterElement() == Start::none && ! stopped())
                leaveContent();

            return;
        }

        // A run of text; the parser reads it again from before the white space.
        input = before;

        for (;;)
        {
            const auto c = *input;

            if (c == '<')
            {
                if (ahead (1) == '!' && ahead (2) == '-' && ahead (3) == '-')
                {
                    input += 4;
                    const auto closeComment = input.indexOf (CharPointer_ASCII ("-->"));

                    if (closeComment < 0)
                    {
                        searchedToTheEnd();
                        error(); // "unterminated comment"
                        outOfData = true;
                        leaveContent();
                        return;
                    }

                    input += closeComment + 3;
                    continue;
                }

                break;
            }

            if (c == 0)
            {
                error(); // "unmatched tags"
                outOfData = true;
                leaveContent();
                return;
            }

            if (c == '&')
            {
                const auto entity = readEntity();

                if (stopped())
                    return;

                // An '&' that no ';' follows ends the parser's reading of elements, but not of this
                // run of text: it reads the run on to its end (and searches the rest of the text
                // again for each further '&'), so the walk does too.
                if (entity.length >= 2 && *entity.name == '<')
                {
                    readEntityElements (entity);
                    return;
                }

                continue;
            }

            for (;; ++input)
            {
                const auto next = *input;

                if (next == '\r' && ahead (1) == '\n')
                    continue;

                if (next == '<' || next == '&')
                    break;

                if (next == 0)
                {
                    error(); // "unmatched tags"
                    outOfData = true;
                    leaveContent();
                    return;
                }
            }
        }

        // Text that ends where it began is read again and again: the parser would never finish.
        if (input == before)
            stop (Verdict::unsafe);
    }

    // One turn of the parser's loop over the elements an entity stands for.
    void stepThroughEntity()
    {
        if (enterElement() != Start::none || stopped())
            return;

        auto& frame = frames.back();
        input = frame.resume;
        outOfData = frame.resumeOutOfData;
        marks = frame.resumeMarks;
        frames.pop_back();
    }

    struct Entity
    {
        Text name { nullptr };
        int length = 0; // 0 unless the entity stands for its own name
    };

    void readEntityElements (const Entity& entity)
    {
        Frame frame;
        frame.isEntity = true;
        frame.entityText = juce::String (entity.name, (size_t) entity.length);
        frame.resume = input;
        frame.resumeOutOfData = outOfData;
        frame.resumeMarks = marks;
        frames.push_back (std::move (frame));

        input = frames.back().entityText.getCharPointer();
        outOfData = false;
        marks = marksOf (frames.back().entityText);
    }

    Start readElementStart()
    {
        skipWhiteSpace();

        if (outOfData || *input != '<')
            return Start::none;

        ++input;
        auto end = endOfName (input);

        if (end == input)
        {
            skipWhiteSpace();
            end = endOfName (input);

            if (end == input)
            {
                error(); // "tag name missing"
                return Start::none;
            }
        }

        input = end;

        for (;;)
        {
            skipWhiteSpace();
            const auto c = *input;

            if (c == '/' && ahead (1) == '>')
            {
                input += 2;
                return Start::childless;
            }

            if (c == '>')
            {
                ++input;
                return Start::withChildren;
            }

            if (isNameChar (c))
            {
                input = endOfName (input);
                skipWhiteSpace();

                if (readNextChar() != '=')
                {
                    error(); // "expected '='"
                    return Start::childless;
                }

                skipWhiteSpace();
                const auto quote = *input;

                if (quote == '"' || quote == '\'')
                {
                    readQuotedString();

                    if (stopped())
                        return Start::childless;

                    continue;
                }
            }
            else if (! outOfData)
            {
                error(); // "illegal character"
            }

            return Start::childless;
        }
    }

    void readQuotedString()
    {
        const auto quote = readNextChar();
        const auto* valueStart = input.getAddress();

        while (! outOfData)
        {
            const auto c = readNextChar();

            if (c == quote)
                break;

            --input;

            if (c == '&')
            {
                // The value read so far is copied to append what the entity stands for.
                spend (input.getAddress() - valueStart);

                if (stopped())
                    return;

                readEntity();

                if (stopped())
                    return;

                continue;
            }

            for (;; ++input)
            {
                const auto character = *input;

                if (character == quote)
                {
                    ++input;
                    return;
                }

                if (character == '&')
                    break;

                if (character == 0)
                {
                    error(); // "unmatched quotes"
                    outOfData = true;
                    break;
                }
            }
        }
    }

    Entity readEntity()
    {
        ++input;

        if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("amp;"), 4) == 0)
            input += 4;
        else if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("quot;"), 5) == 0)
            input += 5;
        else if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("apos;"), 5) == 0)
            input += 5;
        else if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("lt;"), 3) == 0)
            input += 3;
        else if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("gt;"), 3) == 0)
            input += 3;
        else if (*input == '#')
            readCharacterReference();
        else
        {
            Entity entity;
            entity.name = input;
            const auto semicolon = indexOfSemicolon();

            if (semicolon < 0)
            {
                outOfData = true;
                return {};
            }

            input += semicolon + 1;
            entity.length = semicolon;
            carryOn(); // "unknown entity": it stands for its own name
            return entity;
        }

        return {};
    }

    void readCharacterReference()
    {
        ++input;

        if (*input == 'x' || *input == 'X')
        {
            ++input;

            for (int digits = 0; *input != ';'; ++input)
            {
                if (CharacterFunctions::getHexDigitValue (*input) < 0 || ++digits > 8)
                {
                    carryOn(); // "illegal escape sequence"
                    break;
                }
            }

            // The parser steps over the character that ended the digits, even the end of the text.
            if (*input == 0)
            {
                stop (Verdict::unsafe);
                return;
            }

            ++input;
        }
        else if (*input >= '0' && *input <= '9')
        {
            for (int digits = 0;; ++input)
            {
                const auto c = *input;

                if (c == 0)
                {
                    carryOn(); // "unexpected end of input"
                    return;
                }

                if (c == ';')
                    break;

                if (++digits > 12)
                {
                    carryOn(); // "illegal escape sequence"
                    break;
                }
            }

            ++input;
        }
        else
        {
            carryOn(); // "illegal escape sequence"
        }
    }

    void skipWhiteSpace()
    {
        for (;;)
        {
            input.incrementToEndOfWhitespace();

            if (input.isEmpty())
            {
                outOfData = true;
                return;
            }

            if (*input != '<')
                return;

            if (ahead (1) == '!' && ahead (2) == '-' && ahead (3) == '-')
            {
                input += 4;
                const auto closeComment = input.indexOf (CharPointer_ASCII ("-->"));

                if (closeComment < 0)
                {
                    searchedToTheEnd();
                    outOfData = true;
                    return;
                }

                input += closeComment + 3;
                continue;
            }

            if (ahead (1) == '?')
            {
                input += 2;
                const auto closeBracket = input.indexOf (CharPointer_ASCII ("?>"));

                if (closeBracket < 0)
                {
                    searchedToTheEnd();
                    outOfData = true;
                    return;
                }

                input += closeBracket + 2;
                continue;
            }

            return;
        }
    }

    // The character n places after the current one, or 0 where the text ends first: a look-ahead
    // never steps over the end.
    juce::juce_wchar ahead (int n) const noexcept
    {
        auto p = input;

        for (int i = 0; i < n; ++i)
        {
            if (p.isEmpty())
                return 0;

            ++p;
        }

        return *p;
    }

    juce::juce_wchar readNextChar() noexcept
    {
        const auto c = input.getAndAdvance();

        if (c == 0)
        {
            outOfData = true;
            --input;
        }

        return c;
    }

    int indexOfSemicolon()
    {
        if (marks.lastSemicolon == nullptr || input.getAddress() > marks.lastSemicolon)
        {
            searchedToTheEnd();
            return -1;
        }

        return input.indexOf ((juce::juce_wchar) ';');
    }

    int indexOfGreaterThan()
    {
        if (marks.lastGreaterThan == nullptr || input.getAddress() > marks.lastGreaterThan)
        {
            searchedToTheEnd();
            return -1;
        }

        return input.indexOf ((juce::juce_wchar) '>');
    }

    const juce::String text;
    Text input;
    const int depthLimit;
    const juce::int64 workLimit;
    juce::int64 work = 0;
    bool outOfData = false;
    bool ranToTheEnd = false;
    bool onlyTheStart = false;
    bool errorOccurred = false;
    Verdict verdict = Verdict::readable;
    std::vector<Frame> frames;
    int openElements = 0;
    Marks marks;
};
} // namespace

Verdict walkAll (const juce::String& text, int depthLimit)
{
    return Walk (text, depthLimit).run();
}

juce::int64 walkStart (const juce::String& text, int depthLimit)
{
    return Walk (text, depthLimit).readStart();
}
} // namespace ZKXmlReader
