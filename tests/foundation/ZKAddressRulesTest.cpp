#include "foundation/ZKAddressRules.h"

#include <gtest/gtest.h>

TEST (ZKAddressRules, OnlyHttpsOrLoopbackHttpWithoutUserInfoIsPermitted)
{
    const std::pair<const char*, bool> cases[] = {
        // HTTPS anywhere
        { "https://store.example.com/store", true },
        { "HTTPS://Store.Example.com:8443/x?y=1#z", true },
        { "https://203.0.113.5/file.zip", true },
        { "https://[2001:db8::1]:443/", true },
        // plain HTTP on this machine
        { "http://127.0.0.1:8080/store", true },
        { "http://127.255.3.4/", true },
        { "http://localhost/x", true },
        { "http://LOCALHOST:18777", true },
        { "http://[::1]:18777/store", true },
        { "http://[0:0:0:0:0:0:0:1]/", true },
        { "http://[::0:1]/", true },
        // plain HTTP elsewhere
        { "http://192.0.2.2:18777/", false },
        { "http://203.0.113.5/x", false },
        { "http://store.example.com/store", false },
        { "http://127.0.0.1.example.com/x", false },
        { "http://localhost.example.com/x", false },
        { "http://[::2]/", false },
        { "http://[::ffff:192.0.2.2]/", false },
        // user info, in every spelling
        { "http://127.0.0.1:x@192.0.2.2:18777/", false },
        { "http://127.0.0.1@192.0.2.2/", false },
        { "http://user:pass@127.0.0.1/", false },
        { "https://user@store.example.com/", false },
        { "http://a@b@127.0.0.1/", false },
        { "http://[::1]@192.0.2.2/", false },
        // hosts a reader could take more than one way
        { "http://0127.0.0.1/", false },        // octal 87.0.0.1 for some readers
        { "http://127.1/", false },
        { "http://2130706433/", false },
        { "http://0x7f.0.0.1/", false },
        { "http://127.0.0.1%2f@192.0.2.2/", false },
        { "http://%31%32%37.0.0.1/", false },
        { "http://127.0.0.1\\@192.0.2.2/", false },
        { "http://192.0.2.2\\.127.0.0.1/", false },
        { "http://127.0.0.1 .example.com/", false },
        { "http:///127.0.0.1/", false },
        { "http://[::1/", false },
        { "http://[::1]x/", false },
        { "http://[fe80::1%25eth0]/", false },
        // ports
        { "http://127.0.0.1:1/", true },
        { "http://127.0.0.1:65535/", true },
        { "http://127.0.0.1:0/", false },
        { "http://127.0.0.1:65536/", false },
        { "http://127.0.0.1:/", false },
        { "http://127.0.0.1:-1/", false },
        { "http://127.0.0.1:80abc/", false },
        { "http://127.0.0.1:+80/", false },
        { "http://127.0.0.1:8080:9090/", false },
        { "https://store.example.com:999999/", false },
        // other schemes and non-addresses
        { "ftp://127.0.0.1/x", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "https:store.example.com", false },
        { "//store.example.com/", false },
        { "", false },
    };

    for (const auto& [address, permitted] : cases)
        EXPECT_EQ (ZKAddressRules::isHttpsOrLoopbackHttp (address), permitted) << address;
}

TEST (ZKAddressRules, AuthorityPartsAreReadLikeTheHttpLayer)
{
    auto a = ZKAddressRules::parseAuthority ("http://127.0.0.1:x@192.0.2.2:18777/path?q=@");
    ASSERT_TRUE (a.valid);
    EXPECT_TRUE (a.hasUserInfo);
    EXPECT_EQ (a.userInfo, "127.0.0.1:x");
    EXPECT_EQ (a.host, "192.0.2.2");
    EXPECT_EQ (a.port, 18777);

    // '@' after the authority belongs to the path or query.
    auto b = ZKAddressRules::parseAuthority ("https://Store.Example.com/a@b?c=d@e#f@g");
    ASSERT_TRUE (b.valid);
    EXPECT_FALSE (b.hasUserInfo);
    EXPECT_EQ (b.scheme, "https");
    EXPECT_EQ (b.host, "store.example.com");
    EXPECT_EQ (b.port, -1);

    auto c = ZKAddressRules::parseAuthority ("http://[::1]:9/");
    ASSERT_TRUE (c.valid);
    EXPECT_TRUE (c.isIPv6);
    EXPECT_EQ (c.host, "::1");
    EXPECT_EQ (c.port, 9);

    for (auto host : { "localhost", "127.0.0.1", "127.1.2.3", "::1", "[::1]", "0::1" })
        EXPECT_TRUE (ZKAddressRules::isLoopbackHost (host)) << host;

    for (auto host : { "", "localhost.", "128.0.0.1", "127.0.0.256", "::", "::1:0", "1::1", "example.com" })
        EXPECT_FALSE (ZKAddressRules::isLoopbackHost (host)) << host;
}
