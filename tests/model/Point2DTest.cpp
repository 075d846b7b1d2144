/*
 * Checks the text that points write for XML: coordinates joined by commas with at most twelve
 * significant digits, the integer value in full, and zeroed defaults.
 */
#include "model/geometry/Point2D.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(Point2D, XmlTextForms)
{
    EXPECT_EQ((C2DPoint{1.5, -2}).ToXmlString(), u"1.5,-2"_s);
    EXPECT_EQ((C2DPoint{0.1, 1e20}).ToXmlString(), u"0.1,1e+20"_s);
    EXPECT_EQ((CVectorPoint{1, 2, 3, -1}).ToXmlString(), u"1,2,3,-1"_s);
    EXPECT_EQ((CVectorPoint{123456.789012345, 0, 0, INT64_MAX}).ToXmlString(),
              u"123456.789012,0,0,9223372036854775807"_s);
    CVectorPoint p;
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.value, 0);
}
