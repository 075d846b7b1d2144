#include "platform/text/Format.h"

#include <gtest/gtest.h>

using plat::Format;
using namespace Qt::StringLiterals;

TEST(Format, Smoke)
{
    EXPECT_EQ(Format(u"%d-%ls", 5, u"x"_s), u"5-x");
}
