/*
 * Translates between the engine's coordinate systems and the text of MapInfo "CoordSys" clauses,
 * in both directions. The writer picks the clause by projection type and may append bounds; the
 * reader splits the text into words, consumes them in order and fills a local projection that it
 * copies out at the end. They share no state, but must agree on projection numbers, datum numbers
 * and scales, because an Earth clause carries the type only through these. Angles are radians in
 * the engine and degrees in the clause.
 */
#include "raster/OpenGeoreferencingFile.h"

#include "exchange/ExchangeParams.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "model/proj/GeoProjection.h"
#include "foundation/format/DataConverter.h"
#include "platform/text/Format.h"
#include "platform/text/Numbers.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {
// MI_ConvertStringProjection holds the inverse of this table, so a new ellipsoid needs an entry in
// both. One without an entry is written as datum 0 and reads back as ellipsoid 0.
int MapinfoDatum(int32_t ellipsoid)
{
    if (ellipsoid == CGeoProjection::kKrasovsky) return 1001;
    if (ellipsoid == CGeoProjection::kWGS84) return 104;
    return 0;
}
}  // namespace

CGisError* COpenGeoreferencingFile::MI_ConvertProjectionToString(QString& text, const CGeoProjection* projection,
                                                                 CVectorGeoLayer* layer, const SExportParams* params)
{
    if (!projection) return CGisError::Error(3, u"COpenGeoreferencingFile::MI_ConvertProjectionToString, uncknown projection");
    // The text is overwritten before the type is checked, so after a later error it holds an
    // unfinished clause, not the caller's old value.
    text = u"CoordSys "_s;
    bool bounds = true;
    const int datum = MapinfoDatum(projection->m_ellipsoid);
    switch (projection->m_type) {
    case CGeoProjection::eNone: text += u"NonEarth Units \"m\""_s; break;
    case CGeoProjection::eGeocentric:
        return CGisError::Error(3, u"COpenGeoreferencingFile::MI_ConvertProjectionToString, COORD_SYS_SPACE!!!");
    case CGeoProjection::eGeographic:
        text += u"Earth Projection "_s + plat::Format(u"%d, %d %s", 1, datum, QString());
        bounds = false;
        break;
    case CGeoProjection::eGaussKruger:
    case CGeoProjection::eTransverseMercator: {
        // Both types are written as projection 8, and the scale alone tells them apart on reading.
        const QString scale = projection->m_type == CGeoProjection::eGaussKruger ? u"1"_s : u"0.9996"_s;
        // The meridian goes from radians to degrees, 0.6806784 becoming about 39. The 0 after it
        // is the origin latitude, the only one the reader accepts.
        QString parameters = plat::Format(u", \"m\", %.10f, 0, %s", projection->m_centralMeridian * 180 / 3.141592653589793,
                                          scale);
        parameters += plat::Format(u" , %.3f, %.3f", projection->m_falseEasting, projection->m_falseNorthing);
        text += u"Earth Projection "_s + plat::Format(u"%d, %d %s", 8, datum, parameters);
        break;
    }
    case CGeoProjection::eSphericalMercator:
        // The clause GDAL writes for EPSG:3857; type 10 always reads back on WGS-84.
        text += u"Earth Projection "_s + plat::Format(u"%d, %d%s", 10, 157, u", \"m\", 0"_s);
        break;
    default: return CGisError::Error(3, u"COpenGeoreferencingFile::MI_ConvertProjectionToString, uncknown projection");
    }
    // Without a layer no bounds are written, even when the request defines its own; with one, the
    // request's bounds spare the call to CalcBounds.
    if (bounds && layer) {
        double b[4];
        if (params && params->m_useDefinedBounds) {
            for (int i = 0; i < 4; ++i) b[i] = params->m_bounds[i];
        } else {
            CVectorPoint min, max;
            if (CGisError* e = layer->CalcBounds(min, max)) return e;
            b[0] = min.x;
            b[1] = min.y;
            b[2] = max.x;
            b[3] = max.y;
        }
        // The reader stops before these words, so bounds do not survive a round trip and do not
        // disturb it.
        text += plat::Format(u" Bounds (%f, %f) (%f, %f)", b[0], b[1], b[2], b[3]);
    }
    return nullptr;
}

namespace {
// The clause's words: split at blanks and commas; a quoted text is one word without its quotes.
QStringList ClauseTokens(const QString& text)
{
    QStringList out;
    QString word;
    bool quoted = false;
    const auto flush = [&]() {
        if (!word.isEmpty()) out.append(word);
        word.clear();
    };
    for (const QChar c : text) {
        if (quoted) {
            if (c == u'"') {
                // Appended even when empty, unlike in flush, so that "" keeps its place among
                // words that are read by position.
                out.append(word);
                word.clear();
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == u'"') {
            flush();
            quoted = true;
        } else if (c == u' ' || c == u',' || c == u'\t' || c == u'\r' || c == u'\n') {
            flush();
        } else {
            word += c;
        }
    }
    // Takes the last word, and also the rest of a text whose closing quote is absent.
    flush();
    return out;
}
}  // namespace

CGisError* COpenGeoreferencingFile::MI_ConvertStringProjection(const QString& text, CGeoProjection* projection,
                                                               double* unitFactor)
{
    const auto fail = [](QStringView message) { return CGisError::ErrorText(1004, message.toString()); };
    if (!projection) return fail(u"COpenGeoreferencingFile::ConvertMIStringProjection String must beginning \"CoordSys\"");
    const QStringList t = ClauseTokens(text);
    qsizetype i = 0;
    const auto next = [&]() { return i < t.size() ? t[i++] : QString(); };
    // Past the last word next() yields an empty string, so an absent number clears ok just as one
    // with trailing characters does, such as "39E".
    const auto number = [&](bool* ok) {
        const QString s = next();
        qsizetype end = 0;
        const double v = plat::StrToD(s, &end);
        *ok = !s.isEmpty() && end == s.size();
        return v;
    };
    if (next().compare(u"CoordSys", Qt::CaseInsensitive) != 0)
        return fail(u"COpenGeoreferencingFile::ConvertMIStringProjection String must beginning \"CoordSys\"");
    // Filled apart from the caller's object, which is replaced only once the checks have passed.
    // The one exception is an Earth clause without "Projection", which sets the caller's type to
    // eNone.
    CGeoProjection p;
    double factor = 0;
    const QString kind = next();
    if (kind.compare(u"NonEarth", Qt::CaseInsensitive) == 0) {
        p.m_type = CGeoProjection::eNone;
        p.m_ellipsoid = 0;
        if (next().compare(u"Units", Qt::CaseInsensitive) != 0)
            return fail(u"COpenGeoreferencingFile::ConvertMIStringProjection, waiting Units");
        factor = CDataConverter::GetUnitFactor(next());
    } else if (kind.compare(u"Earth", Qt::CaseInsensitive) == 0) {
        if (next().compare(u"Projection", Qt::CaseInsensitive) != 0) {
            projection->m_type = CGeoProjection::eNone;
            return fail(u"COpenGeoreferencingFile::ConvertMIStringProjection, unknown projection");
        }
        bool ok1 = false, ok2 = false;
        // Numbers outside int are no projection or datum the engine knows.
        const auto whole = [](double v) { return v >= -1e9 && v <= 1e9 ? int(v) : -1; };
        const int type = whole(number(&ok1));
        const int datum = whole(number(&ok2));
        if (!ok1 || !ok2) return fail(u"COpenGeoreferencingFile::ConvertMIStringProjection, unknown projection");
        p.m_ellipsoid = datum == 104 ? CGeoProjection::kWGS84 : datum == 1001 ? CGeoProjection::kKrasovsky : 0;
        if (type == 1) {
            p.m_type = CGeoProjection::eGeographic;
        } else if (type == 10) {
            // Always on WGS-84, as the writer's clause for it.
            p.m_type = CGeoProjection::eSphericalMercator;
            // Overrides the ellipsoid taken from the datum: the 157 that the writer puts in this
            // clause would otherwise give 0.
            p.m_ellipsoid = CGeoProjection::kWGS84;
            factor = CDataConverter::GetUnitFactor(next());
        } else if (type == 8) {
            factor = CDataConverter::GetUnitFactor(next());
            bool ok[5] = {};
            const double longitude = number(&ok[0]);
            const double latitude = number(&ok[1]);
            const double scale = number(&ok[2]);
            const double easting = number(&ok[3]);
            const double northing = number(&ok[4]);
            // A clause that leaves out its false offsets is refused, not completed with zeros.
            for (bool b : ok)
                if (!b) return fail(u"COpenGeoreferencingFile::ConvertMIStringProjection, unknown projection");
            if (latitude != 0)
                return fail(u"COpenGeoreferencingFile::ConvertMIStringProjection, don't support Transverse Mercator with origin latitude");
            // The comparison is exact: "0.99960" parses to the same double as the literal and
            // passes, "0.9997" does not.
            if (scale == 1) p.m_type = CGeoProjection::eGaussKruger;
            else if (scale == 0.9996 || scale == 0.99996) p.m_type = CGeoProjection::eTransverseMercator;
            else
                return fail(u"COpenGeoreferencingFile::ConvertMIStringProjection, don't support Transverse Mercator with Scale!=0.99996");
            p.m_centralMeridian = longitude * 3.141592653589793 / 180;
            p.m_falseEasting = easting;
            p.m_falseNorthing = northing;
        } else {
            // Other projection numbers arrive here with the factor still 0, so the unit check
            // below rejects them.
            p.m_type = CGeoProjection::eNone;
        }
    } else {
        return fail(u"COpenGeoreferencingFile::ConvertMIStringProjection, Projection type not Earth and not NonEarth");
    }
    // A geographic clause has no unit read, so its factor stays 0 and is handed out as 0; callers
    // must not divide by it. For the other types 0 means an unknown unit.
    if (p.m_type != CGeoProjection::eGeographic) {
        if (factor == 0) return fail(u"COpenGeoreferencingFile::ConvertMIStringProjection unknown Units");
        // The offsets are given in the clause's unit: with a factor of 1000, an easting of 500 is
        // stored as 500000.
        p.m_falseEasting *= factor;
        p.m_falseNorthing *= factor;
    }
    *projection = p;
    if (unitFactor) *unitFactor = factor;
    return nullptr;
}
