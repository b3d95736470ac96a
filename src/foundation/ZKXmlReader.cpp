#include "foundation/ZKXmlReader.h"

#include "foundation/ZKLogger.h"
#include "foundation/ZKXmlReaderWalk.h"

#include <cstring>
#include <limits>

// Text from outside judged by the walk and only then parsed, host state's wrapper read, and the reasons
// for a refusal in the log.

namespace ZKXmlReader
{
namespace
{
// The walk, like the parser, steps over a character by the length its first byte announces; only
// whole UTF-8 sequences keep every step inside the text.
bool isUtf8 (const char* bytes, size_t size) noexcept
{
    return size <= (size_t) std::numeric_limits<int>::max() && juce::CharPointer_UTF8::isValidString (bytes, (int) size);
}

void logRefusal (const juce::String& origin, const juce::String& reason)
{
    ZKLogger::logFromAnyThread (ZKLogLevel::important, "Refused to read the XML of " + origin + ": " + reason + ".");
}
} // namespace

Verdict check (const juce::String& text, int depthLimit)
{
    const auto* bytes = text.toRawUTF8();

    if (! isUtf8 (bytes, std::strlen (bytes)))
        return Verdict::notUtf8;

    return walkAll (text, depthLimit);
}

juce::int64 lengthOfStart (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();

    if (! isUtf8 (bytes, std::strlen (bytes)))
        return -1;

    return walkStart (text, maxDepth);
}

juce::String describe (Verdict verdict, int depthLimit)
{
    switch (verdict)
    {
        case Verdict::tooDeep:
            return "its elements are nested more than " + juce::String (depthLimit) + " levels deep";
        case Verdict::declaresEntities:
            return "it declares entities of its own, which are not read";
        case Verdict::unsafe:
            return "it is damaged in a way that would keep the XML reader from finishing in good time";
        case Verdict::notUtf8:
            return "it is not UTF-8 text";
        case Verdict::readable:
        case Verdict::notXml:
            break;
    }

    return {};
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text, const juce::String& origin, juce::String* refusal)
{
    const auto verdict = check (text);

    if (verdict == Verdict::readable)
        return juce::parseXML (text);

    const auto reason = describe (verdict);

    if (reason.isNotEmpty())
    {
        logRefusal (origin, reason);

        if (refusal != nullptr)
            *refusal = reason;
    }

    return {};
}

std::unique_ptr<juce::XmlElement> parseBinary (const void* data, int sizeInBytes, const juce::String& origin)
{
    // The wrapper: a magic number, the length of the text, then the text as UTF-8 (both numbers
    // little-endian, 32 bits).
    constexpr juce::uint32 magicXmlNumber = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return {};

    // The bytes are judged before they become a string: making one of a sequence cut off at the end
    // would read past the data.
    const auto* textStart = static_cast<const char*> (data) + 8;
    const auto textBytes = juce::jmin (sizeInBytes - 8, length);

    if (! isUtf8 (textStart, (size_t) textBytes))
    {
        logRefusal (origin, describe (Verdict::notUtf8));
        return {};
    }

    return parse (juce::String::fromUTF8 (textStart, textBytes), origin);
}
} // namespace ZKXmlReader
