#include "store/ZKStoreJson.h"

#include "foundation/ZKLogger.h"

#include <cstring>

bool isJsonNestingWithin (const juce::String& text, int maxDepth)
{
    int depth = 0;
    juce::juce_wchar quote = 0; // the quote character of the string being read, 0 outside one

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (quote != 0)
        {
            if (c == '\\')
            {
                ++p;

                if (p.isEmpty())
                    break;
            }
            else if (c == quote)
            {
                quote = 0;
            }

            continue;
        }

        // The framework's parser takes single-quoted strings too.
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }

    return true;
}

juce::var parseStoreJson (const juce::String& text)
{
    // Bytes that are not UTF-8 would make the steps over them run past the text's end.
    const auto* bytes = text.toRawUTF8();
    if (! juce::CharPointer_UTF8::isValidString (bytes, (int) std::strlen (bytes)))
    {
        if (auto* logger = ZKLogger::getInstance())
            logger->logImportant ("Refused JSON data that is not UTF-8 text.");

        return {};
    }

    if (! isJsonNestingWithin (text))
    {
        if (auto* logger = ZKLogger::getInstance())
            logger->logImportant ("Refused JSON data nested deeper than " + juce::String (maxStoreJsonDepth) + " levels.");

        return {};
    }

    return juce::JSON::parse (text);
}
