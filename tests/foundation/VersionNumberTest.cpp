#include "foundation/VersionNumber.h"

#include <gtest/gtest.h>

TEST (VersionNumber, ParsesLikeAtolPerPart)
{
    const struct { const char* text; int major, minor, patch; const char* written; } cases[] = {
        { "1.12.13", 1, 12, 13, "1.12.13" }, { "2", 2, 0, 0, "2.0.0" },      { "2.5", 2, 5, 0, "2.5.0" },
        { "", 0, 0, 0, "0.0.0" },            { "1..3", 1, 0, 3, "1.0.3" },   { "1.x.3", 1, 0, 3, "1.0.3" },
        { "x1.2.3", 0, 2, 3, "0.2.3" },      { "1.2.3.4", 1, 2, 3, "1.2.3" }, { "1.2.3-beta", 1, 2, 3, "1.2.3" },
        { "1. 2", 1, 2, 0, "1.2.0" },        { "01.02.03", 1, 2, 3, "1.2.3" }, { "-1.2.3", -1, 2, 3, "-1.2.3" },
    };

    for (const auto& c : cases)
    {
        const VersionNumber v (c.text);
        EXPECT_EQ (v.major, c.major) << c.text;
        EXPECT_EQ (v.minor, c.minor) << c.text;
        EXPECT_EQ (v.patch, c.patch) << c.text;
        EXPECT_EQ (v.toString(), c.written) << c.text;
    }

    EXPECT_EQ (VersionNumber().toString(), "0.0.0");
}

TEST (VersionNumber, ComparesPartByPart)
{
    EXPECT_LT (VersionNumber::fromString ("1.9.9"), VersionNumber::fromString ("1.10.0"));
    EXPECT_LT (VersionNumber::fromString ("1.2.3"), VersionNumber::fromString ("1.2.4"));
    EXPECT_GT (VersionNumber::fromString ("2.0.0"), VersionNumber::fromString ("1.99.99"));
    EXPECT_EQ (VersionNumber::fromString ("1.2"), VersionNumber::fromString ("1.2.0"));
    EXPECT_LE (VersionNumber::fromString ("1.2"), VersionNumber::fromString ("1.2.0"));
}
