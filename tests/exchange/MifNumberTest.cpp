// Coordinates of the MIF writer: the direct form of a point line is what the formatter writes
// through the coordinate format, for both precisions and the awkward values.
#include "exchange/GisDataExchange.h"
#include "exchange/mif/MapinfoInterchangeFormat.h"

#include <QString>

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

TEST(MifNumbers, PointLinesAsTheFormatterWritesThem)
{
    std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 2.5, 0.000005, 0.000015, -0.000004, 0.123456785,
                                  123456789.123456789, -98765.4321, 1e300, -1e-300, 5e-324, 1e22, 4503599627370496.5,
                                  std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    std::mt19937_64 random(87);
    std::uniform_real_distribution<double> spread(-2e7, 2e7);
    for (int i = 0; i < 2000; ++i) values.push_back(spread(random));
    for (int i = 0; i < 200; ++i) values.push_back(double(int64_t(random() % 2000001) - 1000000) / 1e5 + 0.000005);
    CMapinfoInterchangeFormat format(4096, 4096);
    for (const char* coord : {"%.5f", "%.8f", "%.2f"}) {
        format.m_coordFormat = coord;
        for (size_t i = 0; i + 1 < values.size(); ++i) {
            QByteArray direct = "Pline ";
            format.AppendPointLine(direct, values[i], values[i + 1]);
            EXPECT_EQ(direct, "Pline " + format.FormatNumbers("%f %f\r\n", {values[i], values[i + 1]}))
                << coord << " " << values[i] << " " << values[i + 1];
        }
    }
}

// The layer export's numbers against QString::asprintf, which wrote them before: exact digits,
// ties away from zero, no sign on a zero, the formatter's own texts for NaN, infinities and huge
// values.
TEST(MifNumbers, ExportNumbersAsAsprintfWritesThem)
{
    std::vector<double> values = {0.0, -0.0, 0.5, 2.5, 1e-7, -1e-7, -6e-6, 5e-324, 1e-300, 0.015625, -0.015625,
                                  7400000.015625, 37.001953125, 0.999995, 99999.999995, 9.998046875, 1e15, 1e22,
                                  4503599627370495.5, 9007199254740991.0, 9007199254740992.0, 1e300, 92233720368.547758,
                                  std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    std::mt19937_64 random(87);
    for (int i = 0; i < 4000; ++i) {
        const double m = std::uniform_real_distribution<double>(1, 2)(random);
        values.push_back(std::ldexp(random() & 1 ? m : -m, int(random() % 120) - 70));
    }
    for (int i = 0; i < 4000; ++i) {
        // Multiples of 2^-k: ties at five and eight decimals among them.
        const double whole = double(int64_t(random() % (uint64_t(1) << 44)) - (int64_t(1) << 43));
        values.push_back(std::ldexp(whole, -int(random() % 14)));
    }
    for (int i = 0; i < 500; ++i) {
        uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        values.push_back(any);
    }
    const size_t n = values.size();
    for (size_t i = 0; i < n; ++i) {
        values.push_back(std::nextafter(values[i], 0.0));
        values.push_back(std::nextafter(values[i], std::numeric_limits<double>::infinity()));
    }
    for (const int decimals : {5, 8, 2}) {
        const char format[] = {'%', '.', char('0' + decimals), 'f', 0};
        for (const double v : values) {
            QByteArray written = "x";
            CGisDataExchange::ExportLayerToMif_AppendNumber(written, v, decimals);
            ASSERT_EQ(written, "x" + QString::asprintf(format, v).toLatin1()) << decimals << " " << v;
        }
    }
}
