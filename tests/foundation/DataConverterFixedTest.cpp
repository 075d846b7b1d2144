// Number texts of the table cells: the direct forms give what the formatter's "%lf", "%.0lf",
// "%d" and "%I64d" give, on random and awkward values.
#include "foundation/format/DataConverter.h"
#include "foundation/format/FormatValue.h"
#include "platform/text/Format.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <random>

TEST(DataConverterFixed, NumberTextsAsTheFormatterWritesThem)
{
    std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 1e-7, 4.9999995e-7, 123456789.1234567, -1e300, 1e22,
                                  std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    std::mt19937_64 random(87);
    for (int i = 0; i < 3000; ++i)
        values.push_back(std::ldexp(double(int64_t(random() % 2000001) - 1000000), int(random() % 60) - 40));
    SFormatValue natural;
    natural.Round = -1;
    SFormatValue whole;
    whole.Round = 0;
    for (double v : values) {
        QString text;
        CDataConverter::FormatDouble(v, text, &natural);
        QString want = plat::Format(u"%lf", v);
        if (want.contains(u'.')) {
            while (want.endsWith(u'0')) want.chop(1);
            if (want.endsWith(u'.')) want.chop(1);
        }
        EXPECT_EQ(text, want) << v;
        CDataConverter::FormatDouble(v, text, &whole);
        double w = std::floor(v);
        if (v - w >= 0.5) w += 1;
        EXPECT_EQ(text, plat::Format(u"%.0lf", w)) << v;
    }
    for (int i = 0; i < 2000; ++i) {
        const auto v = int64_t(random());
        QString text;
        CDataConverter::FormatInt64(v, text, nullptr);
        EXPECT_EQ(text, plat::Format(u"%I64d", v));
        CDataConverter::FormatInt(int32_t(v), text, nullptr);
        EXPECT_EQ(text, plat::Format(u"%d", int32_t(v)));
    }
}
