#include "foundation/WebAddress.h"

namespace ZKWebAddress
{
namespace
{
bool isSchemeCharacter (juce::juce_wchar c, bool first)
{
    if (juce::CharacterFunctions::isLetter (c) && c < 128)
        return true;

    return ! first && (juce::CharacterFunctions::isDigit (c) || c == '+' || c == '-' || c == '.');
}

bool hasControlCharacter (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 32 || *p == 127)
            return true;

    return false;
}

bool isDecimal (const juce::String& text, int maxDigits)
{
    return text.isNotEmpty() && text.length() <= maxDigits && text.containsOnly ("0123456789");
}
} // namespace

bool parse (const juce::String& address, Parts& parts)
{
    parts = {};

    if (address.isEmpty() || hasControlCharacter (address))
        return false;

    const auto colon = address.indexOfChar (':');

    if (colon <= 0)
        return false;

    for (int i = 0; i < colon; ++i)
        if (! isSchemeCharacter (address[i], i == 0))
            return false;

    if (address.substring (colon + 1, colon + 3) != "//")
        return false;

    const auto authorityStart = colon + 3;
    auto authorityEnd = address.indexOfAnyOf ("/?#", authorityStart);

    if (authorityEnd < 0)
        authorityEnd = address.length();

    auto authority = address.substring (authorityStart, authorityEnd);

    // Readers differ on where an authority with these ends.
    if (authority.containsAnyOf (" \\"))
        return false;
    const auto at = authority.lastIndexOfChar ('@');

    if (at >= 0)
    {
        parts.userInfo = authority.substring (0, at);
        authority = authority.substring (at + 1);
    }

    juce::String host, port;
    bool hasPort = false;

    if (authority.startsWithChar ('['))
    {
        const auto close = authority.indexOfChar (']');

        if (close < 0)
            return false;

        host = authority.substring (0, close + 1);
        const auto after = authority.substring (close + 1);

        if (after.isNotEmpty())
        {
            if (! after.startsWithChar (':'))
                return false;

            hasPort = true;
            port = after.substring (1);
        }
    }
    else
    {
        const auto portColon = authority.indexOfChar (':');
        host = portColon >= 0 ? authority.substring (0, portColon) : authority;

        if (portColon >= 0)
        {
            hasPort = true;
            port = authority.substring (portColon + 1);
        }
    }

    if (host.isEmpty() || host == "[]")
        return false;

    if (hasPort && port.isNotEmpty())
    {
        if (! isDecimal (port, 5) || port.getIntValue() > 65535)
            return false;

        parts.port = port.getIntValue();
    }

    parts.scheme = address.substring (0, colon).toLowerCase();
    parts.host = host.toLowerCase();
    parts.rest = address.substring (authorityEnd);
    return true;
}

bool isLoopbackHost (const juce::String& host)
{
    auto h = host.toLowerCase();

    if (h.startsWithChar ('[') && h.endsWithChar (']'))
        h = h.substring (1, h.length() - 1);

    if (h == "localhost" || h == "::1" || h == "0:0:0:0:0:0:0:1")
        return true;

    juce::StringArray numbers;
    numbers.addTokens (h, ".", {});

    if (numbers.size() != 4 || numbers[0] != "127")
        return false;

    for (auto& n : numbers)
        if (! isDecimal (n, 3) || n.getIntValue() > 255)
            return false;

    return true;
}

bool isSecureOrLoopback (const juce::String& address)
{
    Parts parts;

    if (! parse (address, parts))
        return false;

    if (parts.scheme == "https")
        return true;

    return parts.scheme == "http" && isLoopbackHost (parts.host);
}
} // namespace ZKWebAddress
