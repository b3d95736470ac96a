#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/**
    The one way XML from outside the program is read: preset files, host state, library information
    files, settings files.

    The framework's XML parser calls itself once per level of nesting, so a text nested tens of
    thousands of levels deep exhausts the stack and ends the process (in a plug-in, the host's). Some
    damaged texts also keep it from ever finishing (or busy for minutes), or make it read past the end
    of the text. Every
    text is therefore first walked once, without recursion, exactly as that parser will walk it: a
    text whose elements lie deeper than maxDepth levels, or that declares its own entities, is refused
    with one line in the log naming where it came from; a text the parser could not read (or would
    never finish with) gives no XML, like any other text that is not XML. A text that is not valid
    UTF-8 (a string can hold such bytes) is refused before the walk, as the steps of both would run
    over its end. Only a text that passes is handed to the parser.

    All functions may be called from any thread.
*/
namespace ZKXmlReader
{
/** Deepest nesting of elements read; far above anything the program itself writes. */
constexpr int maxDepth = 256;

enum class Verdict
{
    readable,         // the parser may be given the text
    notXml,           // the parser would give nothing
    tooDeep,          // elements lie deeper than the limit
    declaresEntities, // a document type declaration with its own entities
    unsafe,           // the parser would never finish (or not in good time), or would read past the end of the text
    notUtf8           // bytes that are not UTF-8, over which both the parser and the walk would step past the end
};

/** Walks the text as the framework's parser will and judges it. */
Verdict check (const juce::String& text, int depthLimit = maxDepth);

/** How many bytes of the text the framework's parser reads when it reads only the start of the document
    element, as it first does with a file (from the file's first 8192 bytes); -1 when it would read to
    the end of the text, or find no element. */
juce::int64 lengthOfStart (const juce::String& text);

/** Why a verdict refuses a text, as a phrase ("its elements are nested more than 256 levels deep");
    empty for readable and notXml. */
juce::String describe (Verdict verdict, int depthLimit = maxDepth);

/** Parses a text from outside. origin names it for the log ("the preset file /x/y.zkpreset"). Returns
    null for a text that is not XML, and (with a line in the log) for one that check refuses; the
    reason for such a refusal is written to refusal when given. */
std::unique_ptr<juce::XmlElement> parse (const juce::String& text, const juce::String& origin,
                                         juce::String* refusal = nullptr);

/** Host state in the framework's binary wrapper (juce::AudioProcessor::copyXmlToBinary): the wrapper
    is read here and its text parsed like parse. */
std::unique_ptr<juce::XmlElement> parseBinary (const void* data, int sizeInBytes, const juce::String& origin);
} // namespace ZKXmlReader
