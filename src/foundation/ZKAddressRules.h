#pragma once

#include <juce_core/juce_core.h>

// Reading of web addresses for the decisions that guard a connection: which scheme, which host and
// port, and whether the host is this machine. The authority ("user@host:port") is read the way the
// HTTP layer reads it, and anything that a reader could take two ways (user info, backslashes,
// percent-escapes or odd characters in the host, octal or shortened IPv4 forms, a bad port) makes the
// address invalid rather than guessed at. Pure functions: no name look-up, no connection.
namespace ZKAddressRules
{
struct Authority
{
    bool valid = false;       // scheme and authority could be read without doubt
    juce::String scheme;      // lower case
    juce::String userInfo;    // the part before '@' (an address with one is never permitted)
    bool hasUserInfo = false;
    juce::String host;        // lower case; an IPv6 literal without its brackets
    bool isIPv6 = false;
    int port = -1;            // -1 when the address names none
};

// Splits "scheme://[userinfo@]host[:port]" from the rest of the address.
Authority parseAuthority (const juce::String& address);

// True for "localhost", a dotted-decimal IPv4 address in 127.0.0.0/8 and the IPv6 loopback ::1
// (in any spelling); IPv6 literals may be given with or without brackets.
bool isLoopbackHost (const juce::String& host);

// True for an https address with a host, and for an http address whose host is loopback; false for
// every other scheme, for addresses carrying user info and for any address that cannot be read
// without doubt.
bool isHttpsOrLoopbackHttp (const juce::String& address);
} // namespace ZKAddressRules
