// Holds the XML guard to the framework's parser on arbitrary bytes, as text (read as a file's text is,
// UTF-8 or UTF-16) and as host state in the framework's binary wrapper. Where the guard lets the parser
// have a text, the parser must read a document from it; where the guard says a text is no XML, the
// parser must read none (and, the text being UTF-8, read nothing past its end). Texts the guard
// refuses (too deep, own entities, unsafe, not UTF-8) never reach the parser, in the program or here,
// except that a text refused only for its depth is judged again under a deeper limit.
#include "foundation/ZKXmlReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace
{
const char* nameOf (ZKXmlReader::Verdict verdict)
{
    switch (verdict)
    {
        case ZKXmlReader::Verdict::readable: return "readable";
        case ZKXmlReader::Verdict::notXml: return "not XML";
        case ZKXmlReader::Verdict::tooDeep: return "too deep";
        case ZKXmlReader::Verdict::declaresEntities: return "declares entities";
        case ZKXmlReader::Verdict::unsafe: return "unsafe";
        case ZKXmlReader::Verdict::notUtf8: return "not UTF-8";
    }

    return "?";
}

void compareWithParser (const juce::String& text)
{
    // How far the settings reader lets the parser read a file's start.
    (void) ZKXmlReader::lengthOfStart (text);

    auto verdict = ZKXmlReader::check (text);

    // The parser's own stack holds this much nesting easily, even with the sanitizers' larger frames.
    if (verdict == ZKXmlReader::Verdict::tooDeep)
        verdict = ZKXmlReader::check (text, 4 * ZKXmlReader::maxDepth);

    if (verdict != ZKXmlReader::Verdict::readable && verdict != ZKXmlReader::Verdict::notXml)
        return;

    const auto document = juce::parseXML (text);

    if ((document != nullptr) != (verdict == ZKXmlReader::Verdict::readable))
    {
        std::fprintf (stderr, "the guard judged the text %s, but the parser %s\n", nameOf (verdict),
                      document != nullptr ? "read a document" : "read none");
        std::abort();
    }

    // The program writes what it read back out (presets, host state).
    if (document != nullptr)
        (void) document->toString();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Refusals go to the program's log, which without a message thread writes nothing.
    std::cout.rdbuf (nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    compareWithParser (juce::String::createStringFromData (data, (int) size));

    if (auto state = ZKXmlReader::parseBinary (data, (int) size, "the fuzz input"))
        (void) state->toString();

    return 0;
}
