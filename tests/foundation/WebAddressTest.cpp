// Reading web addresses: the host is the one a browser or libcurl would contact.
#include "foundation/WebAddress.h"

#include <gtest/gtest.h>

TEST (WebAddress, AuthorityIsSplitLikeBrowsersDo)
{
    struct Case
    {
        const char* address;
        bool valid;
        const char* scheme;
        const char* host;
        int port;
        const char* userInfo;
    };
    const Case cases[] = {
        { "https://Store.Example.com/a?b#c", true, "https", "store.example.com", -1, "" },
        { "http://127.0.0.1:8080/x", true, "http", "127.0.0.1", 8080, "" },
        { "http://127.0.0.1@example.com/", true, "http", "example.com", -1, "127.0.0.1" },
        { "http://a@b@localhost:1?x=@y", true, "http", "localhost", 1, "a@b" },
        { "http://[::1]:9/", true, "http", "[::1]", 9, "" },
        { "https://example.com:/", true, "https", "example.com", -1, "" },
        { "http://[::1/", false, "", "", -1, "" },
        { "http://host:99999/", false, "", "", -1, "" },
        { "http://host:8x/", false, "", "", -1, "" },
        { "http://user@/", false, "", "", -1, "" },
        { "http:/host/", false, "", "", -1, "" },
        { "1http://host/", false, "", "", -1, "" },
        { "http://127.0.0.1\\@example.com/", false, "", "", -1, "" },
        { "https://host/a b", true, "https", "host", -1, "" },
        { "https://ho st/", false, "", "", -1, "" },
        { "https://host/a\tb", false, "", "", -1, "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        ZKWebAddress::Parts parts;
        ASSERT_EQ (ZKWebAddress::parse (c.address, parts), c.valid);

        if (c.valid)
        {
            EXPECT_EQ (parts.scheme, c.scheme);
            EXPECT_EQ (parts.host, c.host);
            EXPECT_EQ (parts.port, c.port);
            EXPECT_EQ (parts.userInfo, c.userInfo);
        }
    }
}

TEST (WebAddress, OnlyLoopbackHostsMayUsePlainHttp)
{
    for (auto* host : { "localhost", "LOCALHOST", "127.0.0.1", "127.255.0.9", "::1", "[::1]" })
        EXPECT_TRUE (ZKWebAddress::isLoopbackHost (host)) << host;

    for (auto* host : { "", "localhost.example.com", "127.0.0.1.example.com", "127.0.0", "127.0.0.256", "128.0.0.1",
                        "0x7f.0.0.1", "127.0.0.01a", "[::2]", "example.com" })
        EXPECT_FALSE (ZKWebAddress::isLoopbackHost (host)) << host;

    for (auto* address : { "https://example.com/", "HTTPS://example.com", "http://127.0.0.1:5/", "http://localhost/" })
        EXPECT_TRUE (ZKWebAddress::isSecureOrLoopback (address)) << address;

    for (auto* address : { "http://example.com/", "http://127.0.0.1@example.com/", "ftp://127.0.0.1/", "file:///etc/passwd",
                           "javascript:alert(1)", "https:example.com" })
        EXPECT_FALSE (ZKWebAddress::isSecureOrLoopback (address)) << address;
}
