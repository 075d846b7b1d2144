#include "raster/OpenGeoreferencingFile.h"

#include "exchange/ExchangeParams.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "model/proj/GeoProjection.h"
#include "platform/text/Format.h"

using namespace Qt::StringLiterals;

namespace {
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
        const QString scale = projection->m_type == CGeoProjection::eGaussKruger ? u"1"_s : u"0.9996"_s;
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
        text += plat::Format(u" Bounds (%f, %f) (%f, %f)", b[0], b[1], b[2], b[3]);
    }
    return nullptr;
}
