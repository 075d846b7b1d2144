// Number texts of the table cells: the direct forms give what the formatter's "%.12lg", "%lf",
// "%.0lf", "%d" and "%I64d" give, on random and awkward values.
#include "foundation/format/DataConverter.h"
#include "foundation/format/FormatValue.h"
#include "platform/text/Format.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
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

// The natural and whole forms against the C library's "%.6f" and "%.0f", over every exponent
// and on exact halves at the sixth decimal and at the units.
TEST(DataConverterFixed, FixedFormsRoundAsPrintfDoes)
{
    auto printed = [](const char* pattern, double v) {
        char buf[400];
        std::snprintf(buf, sizeof buf, pattern, v);
        return QString::fromLatin1(buf);
    };
    auto natural = [](QString text) {
        if (text.contains(u'.')) {
            while (text.endsWith(u'0')) text.chop(1);
            if (text.endsWith(u'.')) text.chop(1);
        }
        return text;
    };
    std::vector<double> values = {0.0078125, 0.0234375, -0.0078125, 1.0000005, 9007199254740991.0, 18446744073709.55,
                                  18446744073709551616.0, 1.8446744073709552e13, std::ldexp(1.0, -1074),
                                  std::ldexp(1.0, -21), std::ldexp(3.0, -22), 0.5, 1.5, 2.5, 3.5, -4.5};
    std::mt19937_64 random(1087);
    for (int j = 1; j < 400; j += 2) values.push_back(double(j) / 128 + double(random() % 100000));
    for (int i = 0; i < 20000; ++i) {
        // Exponents from 2^-30 to 2^50 mostly, the rest anywhere.
        uint64_t bits = random();
        if (i % 4) bits = (bits & ~(uint64_t(0x7ff) << 52)) | (uint64_t(1023 - 30 + random() % 80) << 52);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
    }
    SFormatValue six, whole;
    whole.Round = 0;
    for (double v : values) {
        QString text;
        CDataConverter::FormatDouble(v, text, &six);
        EXPECT_EQ(text, natural(printed("%.6f", v))) << v;
        // The whole form rounds halves up before it prints, so every value it prints is whole.
        const double w = std::floor(v);
        CDataConverter::FormatDouble(w, text, &whole);
        EXPECT_EQ(text, printed("%.0f", w)) << v;
    }
}
