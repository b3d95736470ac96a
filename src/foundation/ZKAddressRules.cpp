#include "foundation/ZKAddressRules.h"

namespace ZKAddressRules
{
namespace
{
bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }
bool isLetter (juce::juce_wchar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A dotted-decimal IPv4 address in its one unambiguous spelling: four parts of 0..255 without
// leading zeros (a reader may take "0127" as octal).
bool parseIPv4 (const juce::String& text, int (&parts)[4])
{
    juce::StringArray tokens;
    tokens.addTokens (text, ".", {});

    if (tokens.size() != 4)
        return false;

    for (int i = 0; i < 4; ++i)
    {
        auto& t = tokens.getReference (i);

        if (t.isEmpty() || t.length() > 3 || ! t.containsOnly ("0123456789") || (t.length() > 1 && t[0] == '0'))
            return false;

        parts[i] = t.getIntValue();

        if (parts[i] > 255)
            return false;
    }

    return true;
}

bool parseIPv6 (const juce::String& text, juce::uint16 (&groups)[8])
{
    if (text.isEmpty() || ! text.containsOnly ("0123456789abcdefABCDEF:."))
        return false;

    const int gap = text.indexOf ("::");

    if (gap >= 0 && text.indexOf (gap + 1, "::") >= 0)
        return false;

    auto readGroups = [] (const juce::String& part, juce::Array<int>& out, bool mayEndInIPv4)
    {
        if (part.isEmpty())
            return true;

        juce::StringArray tokens;
        tokens.addTokens (part, ":", {});

        for (int i = 0; i < tokens.size(); ++i)
        {
            auto& t = tokens.getReference (i);

            if (t.containsChar ('.'))
            {
                int v4[4];

                if (! mayEndInIPv4 || i != tokens.size() - 1 || ! parseIPv4 (t, v4))
                    return false;

                out.add ((v4[0] << 8) | v4[1]);
                out.add ((v4[2] << 8) | v4[3]);
                continue;
            }

            if (t.isEmpty() || t.length() > 4)
                return false;

            out.add (t.getHexValue32());
        }

        return true;
    };

    juce::Array<int> head, tail;

    if (gap >= 0)
    {
        if (! readGroups (text.substring (0, gap), head, false) || ! readGroups (text.substring (gap + 2), tail, true))
            return false;

        if (head.size() + tail.size() > 7)
            return false;
    }
    else
    {
        if (! readGroups (text, head, true) || head.size() != 8)
            return false;
    }

    for (auto& g : groups)
        g = 0;

    for (int i = 0; i < head.size(); ++i)
        groups[i] = (juce::uint16) head[i];

    for (int i = 0; i < tail.size(); ++i)
        groups[8 - tail.size() + i] = (juce::uint16) tail[i];

    return true;
}

// A host name: letters, digits, '-', '_' and dots. A name whose last label is numeric is an IPv4
// address and must then be written as one in full.
bool isAcceptableHostName (const juce::String& host)
{
    if (host.isEmpty() || host.length() > 253
        || ! host.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_."))
        return false;

    auto lastLabel = host.endsWithChar ('.') ? host.dropLastCharacters (1).fromLastOccurrenceOf (".", false, false)
                                             : host.fromLastOccurrenceOf (".", false, false);

    if (lastLabel.isEmpty() || host.startsWithChar ('.') || host.contains (".."))
        return false;

    const bool numeric = lastLabel.containsOnly ("0123456789")
                         || lastLabel.startsWithIgnoreCase ("0x");

    if (numeric)
    {
        int parts[4];
        return parseIPv4 (host, parts);
    }

    return true;
}
} // namespace

Authority parseAuthority (const juce::String& address)
{
    Authority result;

    const int colon = address.indexOfChar (':');

    if (colon <= 0 || ! isLetter (address[0]))
        return result;

    for (int i = 1; i < colon; ++i)
    {
        auto c = address[i];

        if (! (isLetter (c) || isDigit (c) || c == '+' || c == '-' || c == '.'))
            return result;
    }

    if (address.substring (colon + 1, colon + 3) != "//")
        return result;

    const int start = colon + 3;
    int end = start;

    while (end < address.length() && address[end] != '/' && address[end] != '?' && address[end] != '#')
        ++end;

    auto authority = address.substring (start, end);

    for (auto p = authority.getCharPointer(); ! p.isEmpty(); ++p)
    {
        auto c = *p;

        // White space, control characters, non-ASCII text, backslashes and escapes are read
        // differently by different layers.
        if (c <= 0x20 || c >= 0x7f || c == '\\' || c == '%')
            return result;
    }

    result.scheme = address.substring (0, colon).toLowerCase();

    auto hostAndPort = authority;
    const int at = authority.indexOfChar ('@');

    if (at >= 0)
    {
        if (authority.indexOfChar (at + 1, '@') >= 0)
            return result;

        result.hasUserInfo = true;
        result.userInfo = authority.substring (0, at);
        hostAndPort = authority.substring (at + 1);
    }

    juce::String portText;
    bool hasPort = false;

    if (hostAndPort.startsWithChar ('['))
    {
        const int close = hostAndPort.indexOfChar (']');

        if (close < 0)
            return result;

        auto literal = hostAndPort.substring (1, close);
        juce::uint16 groups[8];

        if (! parseIPv6 (literal, groups))
            return result;

        result.host = literal.toLowerCase();
        result.isIPv6 = true;

        auto rest = hostAndPort.substring (close + 1);

        if (rest.isNotEmpty())
        {
            if (! rest.startsWithChar (':'))
                return result;

            hasPort = true;
            portText = rest.substring (1);
        }
    }
    else
    {
        const int portColon = hostAndPort.indexOfChar (':');
        auto host = portColon >= 0 ? hostAndPort.substring (0, portColon) : hostAndPort;

        if (portColon >= 0)
        {
            hasPort = true;
            portText = hostAndPort.substring (portColon + 1);
        }

        if (! isAcceptableHostName (host))
            return result;

        result.host = host.toLowerCase();
    }

    if (hasPort)
    {
        if (portText.isEmpty() || portText.length() > 5 || ! portText.containsOnly ("0123456789"))
            return result;

        result.port = portText.getIntValue();

        if (result.port < 1 || result.port > 65535)
            return result;
    }

    result.valid = true;
    return result;
}

bool isLoopbackHost (const juce::String& hostText)
{
    auto host = hostText.toLowerCase();

    if (host.startsWithChar ('[') && host.endsWithChar (']'))
        host = host.substring (1, host.length() - 1);

    if (host == "localhost")
        return true;

    int v4[4];

    if (parseIPv4 (host, v4))
        return v4[0] == 127;

    juce::uint16 groups[8];

    if (host.containsChar (':') && parseIPv6 (host, groups))
    {
        for (int i = 0; i < 7; ++i)
            if (groups[i] != 0)
                return false;

        return groups[7] == 1;
    }

    return false;
}

bool isHttpsOrLoopbackHttp (const juce::String& address)
{
    auto authority = parseAuthority (address);

    if (! authority.valid || authority.hasUserInfo || authority.host.isEmpty())
        return false;

    if (authority.scheme == "https")
        return true;

    if (authority.scheme == "http")
        return isLoopbackHost (authority.host);

    return false;
}
} // namespace ZKAddressRules
