#include "base/versiontext.h"

#include <gtest/gtest.h>

TEST(VersionText, FourNumbersAfterOnePoint)
{
    struct Case
    {
        std::uint16_t numbers[4];
        const char* text;
    };
    const Case cases[] = {
        {{2, 1, 2, 4}, "V2.124"},
        {{10, 2, 3, 4}, "V10.234"},
        {{1, 0, 0, 0}, "V1.000"},
        {{3, 12, 0, 7}, "V3.1207"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatVersionText(c.numbers[0], c.numbers[1], c.numbers[2], c.numbers[3]),
                  QLatin1String(c.text));
}

TEST(VersionText, ThisBuildFollowsTheProjectVersion)
{
    EXPECT_EQ(GetVersionText(), QStringLiteral("V1.000"));
}
