// Number texts of the table cells: the direct forms give what the formatter's "%.12lg", "%lf",
// "%.0lf", "%d" and "%I64d" give, on random and awkward values.
#include "foundation/format/DataConverter.h"
#include "foundation/format/FormatValue.h"
#include "platform/text/Format.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

// Digit grouping done the plain way: a blank inserted before every third digit of the whole part.
QString Grouped(QString text)
{
    qsizetype end = text.indexOf(u'.');
    if (end < 0) end = text.size();
    qsizetype start = 0;
    while (start < end && !text[start].isDigit()) ++start;
    for (qsizetype i = end - 3; i > start; i -= 3) text.insert(i, u' ');
    return text;
}

}  // namespace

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
    SFormatValue naturalSplit = natural, wholeSplit = whole, twoSplit;
    naturalSplit.SplitDigits = wholeSplit.SplitDigits = twoSplit.SplitDigits = true;
    twoSplit.Round = 2;
    for (double v : values) {
        QString text;
        CDataConverter::FormatDouble(v, text, nullptr);
        EXPECT_EQ(text, plat::Format(u"%.12lg", v)) << v;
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
        // Grouped forms: the same texts with their whole parts grouped.
        QString plain;
        CDataConverter::FormatDouble(v, plain, &natural);
        CDataConverter::FormatDouble(v, text, &naturalSplit);
        EXPECT_EQ(text, Grouped(plain)) << v;
        CDataConverter::FormatDouble(v, plain, &whole);
        CDataConverter::FormatDouble(v, text, &wholeSplit);
        EXPECT_EQ(text, Grouped(plain)) << v;
        if (std::fabs(v) < 1e15) {
            CDataConverter::FormatDouble(v, text, &twoSplit);
            EXPECT_EQ(text, Grouped(CDataConverter::DoubleToStr(v, 2))) << v;
        }
    }
    // The general form over every exponent, NaN payloads and denormals included.
    for (int i = 0; i < 3000; ++i) {
        const uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        QString text;
        CDataConverter::FormatDouble(v, text, nullptr);
        EXPECT_EQ(text, plat::Format(u"%.12lg", v)) << bits;
    }
    for (int i = 0; i < 2000; ++i) {
        const auto v = int64_t(random());
        QString text;
        CDataConverter::FormatInt64(v, text, nullptr);
        EXPECT_EQ(text, plat::Format(u"%I64d", v));
        CDataConverter::FormatInt(int32_t(v), text, nullptr);
        EXPECT_EQ(text, plat::Format(u"%d", int32_t(v)));
        CDataConverter::FormatInt64(v, text, &naturalSplit);
        EXPECT_EQ(text, Grouped(plat::Format(u"%I64d", v)));
        CDataConverter::FormatInt(int32_t(v), text, &naturalSplit);
        EXPECT_EQ(text, Grouped(plat::Format(u"%d", int32_t(v))));
    }
}
