// Coordinates of the MIF writer: the direct form of a point line is what the formatter writes
// through the coordinate format, for both precisions and the awkward values.
#include "exchange/mif/MapinfoInterchangeFormat.h"

#include <gtest/gtest.h>
#include <cmath>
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
