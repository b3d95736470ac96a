#pragma once

#include <juce_core/juce_core.h>

// Reading the parts of a web address that decide where a request or a launched browser goes. The
// authority is split the way browsers and libcurl split it (user information up to the last '@',
// a bracketed IPv6 host, a numeric port), so a host like "127.0.0.1@example.com" or
// "127.0.0.1.example.com" is never mistaken for a loopback host.
namespace ZKWebAddress
{
struct Parts
{
    juce::String scheme;   // lower case, without the ':'
    juce::String userInfo; // before the last '@' of the authority, empty when there is none
    juce::String host;     // lower case; an IPv6 host keeps its brackets
    int port = -1;         // -1 when the address names none
    juce::String rest;     // path, query and fragment as written
};

// Splits "scheme://authority/rest". Fails (returning false) for an address without "//" after the
// scheme, with an empty host, a malformed port, a control character anywhere, or a character that
// address readers disagree on (space, '\\') in the authority.
bool parse (const juce::String& address, Parts& parts);

// "localhost", an IPv4 address 127.x.x.x written as four decimal numbers, or the IPv6 loopback
// address (with or without brackets).
bool isLoopbackHost (const juce::String& host);

// True for https addresses with a host, and for http addresses whose host is a loopback host.
bool isSecureOrLoopback (const juce::String& address);
} // namespace ZKWebAddress
