// The XML reader's walk against the framework's parser: the walk must judge every text as the parser
// reads it (comments, CDATA, processing instructions, quoted values, self-closing tags, entities), so
// that no text it passes can take the parser deeper than the limit.
#include "foundation/ZKXmlReader.h"
#include "foundation/ZKLogger.h"
#include "support/HostileInputs.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

using Verdict = ZKXmlReader::Verdict;

namespace
{
juce::String nested (const juce::String& tag, int levels, const juce::String& inner = {})
{
    juce::MemoryOutputStream text;
    for (int i = 0; i < levels; ++i)
        text << "<" << tag << ">";
    text << inner;
    for (int i = 0; i < levels; ++i)
        text << "</" << tag << ">";
    return text.toString();
}

// Levels of elements in a parsed tree (text is no level).
int depthOf (const juce::XmlElement& element)
{
    int deepest = 0;
    for (auto* child : element.getChildIterator())
        if (! child->isTextElement())
            deepest = std::max (deepest, depthOf (*child));
    return deepest + 1;
}

// What the framework's parser makes of a text the walk does not call unsafe: a tree exactly when the
// walk finds it readable (the limit aside), and one deeper than the limit exactly when the walk
// refuses it as too deep.
void expectTheParserAgrees (const juce::String& text, int limit)
{
    const auto verdict = ZKXmlReader::check (text, limit);
    const auto unlimited = ZKXmlReader::check (text, 1 << 20);
    if (verdict != Verdict::tooDeep)
        EXPECT_EQ (verdict, unlimited) << text;

    if (unlimited == Verdict::unsafe || unlimited == Verdict::declaresEntities)
        return;

    // The walk stops at the first error (the parser gives nothing then); the parser reads on, and may
    // then meet text after an instruction (and never finish) or a reference cut off at the end.
    if (unlimited == Verdict::notXml && (text.contains ("<?") || text.contains ("&#x")))
        return;

    const auto xml = juce::parseXML (text);
    EXPECT_EQ (xml != nullptr, unlimited == Verdict::readable) << text;
    if (xml != nullptr)
        EXPECT_EQ (depthOf (*xml) > limit, verdict == Verdict::tooDeep) << text;
}
} // namespace

TEST (XmlReader, JudgesEachConstructAsTheParserReadsIt)
{
    const struct
    {
        const char* name;
        juce::String text;
        int limit;
        Verdict expected;
    } cases[] = {
        { "empty", "", 4, Verdict::notXml },
        { "white space", "  \n ", 4, Verdict::notXml },
        { "plain", "<?xml version=\"1.0\"?>\n<r a=\"1\"><b/>text</r>", 4, Verdict::readable },
        { "at the limit", nested ("a", 4), 4, Verdict::readable },
        { "one deeper", nested ("a", 5), 4, Verdict::tooDeep },
        { "a leaf one deeper", nested ("a", 4, "<b/>"), 4, Verdict::tooDeep },
        { "unclosed at the end", "<r><a><b></b", 4, Verdict::readable },
        { "comment", "<r><!-- <a><a><a><a><a> --></r>", 2, Verdict::readable },
        { "CDATA", "<r><![CDATA[<a><a><a><a>]]></r>", 2, Verdict::readable },
        { "processing instruction", "<r><?p <a><a><a><a> ?></r>", 2, Verdict::readable },
        { "quoted values", "<r x=\"<a><a><a>\" y='>'><s z=\"/>\"/></r>", 2, Verdict::readable },
        { "self-closing siblings", "<r><a/><a/><a x='1'/></r>", 2, Verdict::readable },
        { "quotes in text are text", "<r>\"<a><a><a></a></a></a>\"</r>", 3, Verdict::tooDeep },
        { "an illegal character does not end the parse", "<r><a $ \"<a><a><a><a>", 3, Verdict::tooDeep },
        { "an unknown entity clears an earlier error", "<r><a $/>&x;</r>", 3, Verdict::readable },
        { "an error that nothing clears", "<r><a $/></r>", 3, Verdict::notXml },
        { "an entity runs to the next ';'", "<r b=\"&x\"><s c=';\"><a><a><a></a></a></a></s></r>", 3, Verdict::tooDeep },
        { "an entity named like elements", "<r>&<a><a><a></a></a></a>;</r>", 3, Verdict::tooDeep },
        { "the same, within the limit", "<r>&<a><a></a></a>;</r>", 3, Verdict::readable },
        { "an '&' with no ';' after it", "<r>bass & drums</r>", 4, Verdict::notXml },
        { "text after an instruction", "<r><?p?>x</r>", 4, Verdict::unsafe },
        { "a reference cut off at the end", "<r a=\"&#x", 4, Verdict::unsafe },
        { "a document type", "<!DOCTYPE r SYSTEM \"r.dtd\"><r/>", 4, Verdict::readable },
        { "a document type with entities", "<!DOCTYPE r [<!ENTITY e \"<a><a>\">]><r>&e;</r>", 4, Verdict::declaresEntities },
        { "a tag without a name", "<r>< ></r>", 4, Verdict::notXml },
        // Texts the parser would search to the end again and again.
        { "many '&' with no ';'", "<r>" + juce::String::repeatedString ("&", 200000) + "</r>", 4, Verdict::unsafe },
        // After an '&' with no ';' the parser reads the rest of the run of text, and steps over the end
        // of the text after a reference cut off there.
        { "a reference cut off after an '&' with no ';'", "<a>&&#x", 4, Verdict::unsafe },
        { "the same with text after it", "<r>a & b &#x", 4, Verdict::unsafe },
        { "an '&' with no ';' before an element", "<r>a & b<c/>&#x</r>", 4, Verdict::notXml },
        { "the same inside an entity", "<r>&<a>" + juce::String::repeatedString ("&", 200000) + ";</r>", 4, Verdict::unsafe },
        { "closing tags without '>'", nested ("a", 4).upToLastOccurrenceOf ("</a>", false, false) + "</a"
                                         + juce::String::repeatedString (" ", 1 << 22), 4, Verdict::readable },
        { "the same, deep", "<r>" + juce::String::repeatedString ("<a>", 250) + "</a" + juce::String::repeatedString (" ", 1 << 22),
          256, Verdict::unsafe },
        { "a value made of entities", "<r a=\"" + juce::String::repeatedString ("&amp;", 400000) + "\"/>", 4, Verdict::unsafe },
        { "a value with a few", "<r a=\"" + juce::String::repeatedString ("x", 400000) + "&amp;&lt;\"/>", 4, Verdict::readable },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (ZKXmlReader::check (c.text, c.limit), c.expected) << c.name;

        // The long ones would keep the parser busy for minutes.
        if (c.text.length() < 4096)
            expectTheParserAgrees (c.text, c.limit);
    }

    // The program's own limit.
    EXPECT_EQ (ZKXmlReader::check (nested ("groups", ZKXmlReader::maxDepth)), Verdict::readable);
    EXPECT_EQ (ZKXmlReader::check (nested ("groups", ZKXmlReader::maxDepth + 1)), Verdict::tooDeep);
}

TEST (XmlReader, AgreesWithTheParserOnRandomTexts)
{
    // Pieces that change how the parser reads what follows; texts made of them are short enough for
    // the parser to read however deep they go.
    const juce::StringArray pieces { "<a>", "</a>", "<a/>", "<b x='1'>", "<b x=\"&y\">", "<!--", "-->", "<?p", "?>",
                                     "<![CDATA[", "]]>", "&", ";", "&lt;", "&#x4", "&#12", "\"", "'", "=", "x", " ",
                                     "<", ">", "/", "&<a>", "\r\n", "<!DOCTYPE r>" };
    std::mt19937 random (38);

    for (int round = 0; round < 100000; ++round)
    {
        juce::String text ("<r>");
        const auto length = std::uniform_int_distribution<int> (1, 40) (random);
        for (int i = 0; i < length; ++i)
            text << pieces[std::uniform_int_distribution<int> (0, pieces.size() - 1) (random)];

        expectTheParserAgrees (text, 3);
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST (XmlReader, RefusesWithALineNamingTheOrigin)
{
    const auto mark = ZKLogger::getInstance()->getLogText().length();
    juce::String refusal;

    EXPECT_EQ (ZKXmlReader::parse ("<Corvalinthrop>" + nested ("groups", 40000) + "</Corvalinthrop>", "the test preset", &refusal),
               nullptr);
    EXPECT_EQ (refusal, "its elements are nested more than 256 levels deep");
    EXPECT_TRUE (ZKLogger::getInstance()->getLogText().substring (mark).contains (
        "Refused to read the XML of the test preset: its elements are nested more than 256 levels deep."));

    // Text that is simply not XML is no refusal.
    refusal.clear();
    EXPECT_EQ (ZKXmlReader::parse ("not xml", "the other one", &refusal), nullptr);
    EXPECT_TRUE (refusal.isEmpty());

    auto xml = ZKXmlReader::parse ("<r a=\"1\"/>", "a small one");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("a"), 1);
}

TEST (XmlReader, ReadsTheHostWrapperItself)
{
    // The framework's own wrapper, and the same layout written here for a text it could not write.
    juce::MemoryBlock good;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Corvalinthrop"), good);
    auto xml = ZKXmlReader::parseBinary (good.getData(), (int) good.getSize(), "host state");
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("Corvalinthrop"));

    juce::MemoryBlock deep;
    {
        const auto text = nested ("a", 40000);
        juce::MemoryOutputStream out (deep, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
        out << text;
        out.writeByte (0);
    }
    EXPECT_EQ (ZKXmlReader::parseBinary (deep.getData(), (int) deep.getSize(), "host state"), nullptr);

    const char notWrapped[] = "<Corvalinthrop/>";
    EXPECT_EQ (ZKXmlReader::parseBinary (notWrapped, (int) sizeof (notWrapped), "host state"), nullptr);
    EXPECT_EQ (ZKXmlReader::parseBinary (good.getData(), 8, "host state"), nullptr);
}

namespace
{
// A string holding exactly these bytes, whether or not they are UTF-8 (as the framework's streams
// make them).
juce::String rawString (const void* bytes, size_t size)
{
    const auto* start = static_cast<const char*> (bytes);
    return juce::String (juce::CharPointer_UTF8 (start), juce::CharPointer_UTF8 (start + size));
}

juce::String rawString (const juce::MemoryBlock& bytes) { return rawString (bytes.getData(), bytes.getSize()); }

// The host wrapper around a text's bytes, as the framework writes it (the length counts the closing
// zero byte).
juce::MemoryBlock wrapped (const juce::MemoryBlock& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getSize() + 1);
    out.write (text.getData(), text.getSize());
    out.writeByte (0);
    return block;
}
} // namespace

// Settings values and host state that are not UTF-8: the parser and a walk as it steps would run past
// their end. Each is refused before any step, with the line every refusal gives.
TEST (XmlReader, RefusesTextThatIsNotUtf8BeforeAnyStep)
{
    const struct
    {
        const char* name;
        const char* base64; // the bytes a settings value or host state held
    } cases[] = {
        { "an element cut off in a byte that starts a sequence", "PEE+/w==" },   // <A>\xff
        { "a quoted value ending in one", "PDcgLj0i/w==" },                       // <7 .="\xff
        { "an element after an entity", "PEM+/w==" },                             // <C>\xff
        { "a lone byte that starts a sequence", "/Q==" },                         // \xfd
        { "a sequence cut off by the end", "6Q==" },                              // \xe9
        { "a continuation byte on its own", "PHI+gDwvcj4=" },                     // <r>\x80</r>
        { "a byte that never starts a sequence", "PHIgYT0i+CI+PC9yPg==" },        // <r a="\xf8"></r>
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = zktest::fromBase64 (c.base64);
        const auto text = rawString (bytes);
        EXPECT_EQ (ZKXmlReader::check (text), Verdict::notUtf8);

        const auto mark = ZKLogger::getInstance()->getLogText().length();
        juce::String refusal;
        EXPECT_EQ (ZKXmlReader::parse (text, "the test value", &refusal), nullptr);
        EXPECT_EQ (refusal, "it is not UTF-8 text");

        const auto state = wrapped (bytes);
        EXPECT_EQ (ZKXmlReader::parseBinary (state.getData(), (int) state.getSize(), "the test state"), nullptr);
        const auto log = ZKLogger::getInstance()->getLogText().substring (mark);
        EXPECT_TRUE (log.contains ("Refused to read the XML of the test value: it is not UTF-8 text."));
        EXPECT_TRUE (log.contains ("Refused to read the XML of the test state: it is not UTF-8 text."));
    }

    // Host state whose text is cut off inside a sequence by the end of the data itself, with no zero
    // byte after it.
    const auto state = zktest::fromBase64 (zktest::hostileHostState);
    EXPECT_EQ (ZKXmlReader::parseBinary (state.getData(), (int) state.getSize(), "the test state"), nullptr);

    // Text in other scripts is UTF-8 like any other.
    EXPECT_EQ (ZKXmlReader::check (juce::String (juce::CharPointer_UTF8 ("<r a=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9\">\xe6\x97\xa5</r>"))),
               Verdict::readable);
}

// Every look-ahead stops at the end: a text cut off after any of its characters is judged as the
// parser judges it (under the address sanitizer, a step past the end is a report), and one cut off
// inside a character is refused.
TEST (XmlReader, EveryCutOfATextIsJudgedWithinIt)
{
    const juce::String whole (juce::CharPointer_UTF8 (
        "<?xml version=\"1.0\"?>\r\n<!-- c --><?p x?><r a=\"&amp;&#x41;&#65;&x;\" b='\xc3\xa9'>\r\n"
        "t\xe2\x82\xac<![CDATA[<x>]]><s/><t u=\"1\"/>&lt;&<e/>;<!-- d -->\xf0\x9f\x8e\xb9</r>"));
    const auto* bytes = whole.toRawUTF8();
    const auto size = std::strlen (bytes);

    for (size_t cut = 0; cut <= size; ++cut)
    {
        // A copy of exactly the bytes kept, so that a step past them leaves the allocation.
        const auto text = rawString (bytes, cut);
        const auto insideACharacter = cut < size && (static_cast<unsigned char> (bytes[cut]) & 0xc0) == 0x80;
        const auto verdict = ZKXmlReader::check (text, 4);

        if (insideACharacter)
            EXPECT_EQ (verdict, Verdict::notUtf8) << cut;
        else
            expectTheParserAgrees (text, 4);
    }
}
