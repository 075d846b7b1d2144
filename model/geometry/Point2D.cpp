/*
 * Formats points as comma-separated text, rounding coordinates to twelve significant digits.
 */
#include "model/geometry/Point2D.h"

#include "platform/text/Format.h"

QString C2DPoint::ToXmlString() const
{
    return plat::Format(u"%.12lg,%.12lg", x, y);
}

QString CVectorPoint::ToXmlString() const
{
    return plat::Format(u"%.12lg,%.12lg,%.12lg,%I64i", x, y, z, value);
}
