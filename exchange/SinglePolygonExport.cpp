// Export of the selected area: the one single-part polygon of a layer, or its one selected
// object, found by the same check that the export dialog shows, written as a MIF/MID pair.
#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "core/settings/MapSettings.h"
#include "exchange/ExchangeParams.h"
#include "exchange/ExportFiles.h"
#include "exchange/GisDataExchange.h"
#include "foundation/error/GisError.h"
#include "layers/GeoLayer.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/VectorPrimitive.h"
#include "platform/text/Format.h"
#include "raster/OpenGeoreferencingFile.h"
#include "render/RendererMap.h"

#include <memory>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// Only polygon primitives, at least one.
bool OnlyPolygons(const CValue& value)
{
    return value.objGetCountPrimitives() > 0 && value.objGetType() == CVectorPrimitive::TYPE_POLYGON;
}

bool SinglePart(const CValue& value)
{
    // The count is tested first, so primitive 0 is asked for only when it exists.
    return value.objGetCountPrimitives() == 1 && value.objGetPrimitive(0)->GetPartCount() == 1;
}

// A polygon without a coordinate system takes the active map's; M4 when there is none.
int GiveSystem(CGisMain* gis, CValue* polygon)
{
    CGeoProjectionNamed* own = polygon->objGetProjection();
    // Only a system of type eNone is replaced; a polygon that has its own, or returns no
    // projection at all, is left as it is.
    if (!own || own->m_type != CGeoProjection::eNone) return CGisDataExchange::POLYGON_FOUND;
    CGeoProjectionNamed active;
    if (!CGisDataExchange::ActiveMapProjection(gis, &active)) return 4;
    polygon->objChangeProjection(&active);
    return CGisDataExchange::POLYGON_FOUND;
}

// One vertex line. Degrees get eight decimals, about a millimetre on the ground, and other systems
// five. asprintf does not follow the locale, so the decimal sign stays a point, as MIF needs.
QString Coord(bool geographic, double x, double y)
{
    return QString::asprintf(geographic ? "%.8f %.8f\n" : "%.5f %.5f\n", x, y);
}

}  // namespace

// The first active frame decides: if it is not a map of type 1 with a coordinate system, the
// answer is false and no other frame is tried. projection may be null when only the answer
// matters, and it is left unchanged on false.
bool CGisDataExchange::ActiveMapProjection(CGisMain* gis, CGeoProjectionNamed* projection)
{
    if (!gis) return false;
    for (int i = 0; i < gis->GetFramesCount(); ++i) {
        CGisFrame* frame = gis->GetFrame(i);
        if (!frame || !frame->IsActive()) continue;
        auto* map = dynamic_cast<CRendererMap*>(frame);
        const CMapSettings* settings = map ? map->GetMapSettings() : nullptr;
        if (frame->GetType() != 1 || !settings || settings->MapProjection.m_type == CGeoProjection::eNone) return false;
        if (projection) *projection = settings->MapProjection;
        return true;
    }
    return false;
}

// Looks for the one polygon that can be exported, among the selected objects or in the whole
// layer, and copies it to polygon. The result is POLYGON_FOUND or the number of the reason against
// it.
int CGisDataExchange::FindSinglePolygon(CGisMain* gis, const std::vector<int64_t>& layers, bool selection,
                                        CValue* polygon)
{
    // Emptied first, so no return below leaves the caller's old value in place.
    polygon->Free();
    if (layers.size() != 1 || !gis) return 0;
    CGeoLayer* l = gis->GetLayerByUID(layers.front());
    auto* layer = dynamic_cast<CVectorGeoLayer*>(l);
    if (!layer || (l->GetType() != CGeoLayer::TYPE_VECTOR && l->GetType() != CGeoLayer::TYPE_QUERY)) return 1;
    const int objects = layer->GetAttrColumnNumberByName(u"_obj"_s);
    bool isNull = true;
    try {
        if (selection) {
            // The list is brought up to date before it is counted and its first entry read.
            layer->UpdateSelectedObjectsList();
            const int selected = layer->GetSelectedObjectsCount();
            if (selected >= 2) return 6;
            if (selected == 0) return 5;
            CValue value;
            // A negative number means the layer has no "_obj" column to read a polygon from.
            if (objects < 0) return 2;
            if (layer->GetAttrValue(layer->GetSelectedObject(0), objects, isNull, &value)) return POLYGON_UNREADABLE;
            if (!OnlyPolygons(value)) return 2;
            if (!SinglePart(value)) return 3;
            *polygon = value;
            return GiveSystem(gis, polygon);
        }
        // Held by a unique_ptr, so the iterator is released on each way out, exceptions included.
        std::unique_ptr<CVectorGeoLayer::CIterator> it(layer->CreateIterator());
        int message = POLYGON_FOUND;
        bool found = false;
        for (it->First(); it->IsValid(); it->Next()) {
            // Records that fail this check are passed over and do not count as a second object.
            if (!it->VerifyRecord()) continue;
            CValue value;
            if (objects >= 0 && layer->GetAttrValue(it.get(), objects, isNull, &value)) {
                message = POLYGON_UNREADABLE;
                break;
            }
            if (!OnlyPolygons(value)) {
                message = 2;
                break;
            }
            // found makes a second polygon fail even when it has a single part, so the scan can
            // stop there without reading the rest of the layer.
            if (found || !SinglePart(value)) {
                message = 3;
                break;
            }
            *polygon = value;
            found = true;
        }
        if (!found) {
            polygon->Free();
            return 0;
        }
        if (message != POLYGON_FOUND) return message;
        return GiveSystem(gis, polygon);
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as an unreadable polygon, and a partly filled result
        // is dropped.
        polygon->Free();
        return POLYGON_UNREADABLE;
    }
}

// Writes the polygon as a MIF/MID pair. Both files are created through CExportFiles, and any
// failure after that goes through fail, so the pair is either committed together or aborted
// together.
CGisError* CGisDataExchange::ExportPolygonToMif(const CValue& polygon, const QString& path, const SExportParams* params)
{
    const CVectorObject* object = polygon.GetObject();
    const CGeoProjectionNamed* projection = polygon.GetProjection();
    if (!object || !projection || polygon.objGetCountPrimitives() != 1)
        return CGisError::Error(3, u"CGisDataExchange::ExportPolygonToMif, no polygon");
    const CVectorPrimitive* ring = polygon.objGetPrimitive(0);
    QString base = path;
    // The extension is removed in any case of letters, so "area.MIF" and "area" both lead to
    // area.mif and area.mid.
    if (base.endsWith(u".mif"_s, Qt::CaseInsensitive)) base.chop(4);
    const QString mifPath = base + u".mif"_s, midPath = base + u".mid"_s;
    SExportFile mif, mid;
    CExportFiles files;
    // Closes both files before Abort, just as they are closed before Commit. It also runs when one
    // or both were never opened.
    auto fail = [&](CGisError* e) {
        mif.m_file.Close();
        mid.m_file.Close();
        files.Abort();
        return e;
    };
    try {
        if (files.Create(mifPath, &mif.m_file).isEmpty())
            return fail(CGisError::Error(104, u"CGisDataExchange::ExportPolygonToMif, cant't create file \"%s\"", mifPath));
        if (files.Create(midPath, &mid.m_file).isEmpty())
            return fail(CGisError::Error(104, u"CGisDataExchange::ExportPolygonToMif, cant't create file \"%s\"", midPath));
        QString coordSys;
        if (CGisError* e = COpenGeoreferencingFile::MI_ConvertProjectionToString(coordSys, projection, nullptr, params))
            return fail(e);
        const bool geographic = projection->m_type == CGeoProjection::eGeographic;
        // Projected and plane systems carry bounds: the request's, or the polygon's own extent.
        if (!geographic) {
            double b[4] = {0, 0, 0, 0};
            if (params && params->m_useDefinedBounds) {
                for (int i = 0; i < 4; ++i) b[i] = params->m_bounds[i];
            } else {
                C2DPoint min, max;
                if (!polygon.objGetMinMax(&min, &max))
                    return fail(CGisError::Error(3, u"CGisDataExchange::ExportPolygonToMif, no polygon"));
                b[0] = min.x;
                b[1] = min.y;
                b[2] = max.x;
                b[3] = max.y;
            }
            // The order is minimum x, minimum y, maximum x, maximum y, so m_bounds must be filled
            // that way too.
            coordSys += plat::Format(u" Bounds (%f, %f) (%f, %f)", b[0], b[1], b[2], b[3]);
        }
        // The header declares a single Integer column, which must match the one row "1" written to
        // the MID file below.
        QString text = u"Version   300\nCharset \"WindowsCyrillic\"\nDelimiter \",\"\n"_s + coordSys +
                       u"\nColumns 1\n  ID Integer\nData\n"_s;
        const int n = ring->GetPointCount();
        // The ring is written closed: four corners give a count of 5, with the first corner
        // repeated as the fifth line.
        text += plat::Format(u"Region %d\n   %d\n", 1, n + 1);
        for (int i = 0; i < n; ++i) text += Coord(geographic, ring->m_points[size_t(i)].x, ring->m_points[size_t(i)].y);
        if (n > 0) text += Coord(geographic, ring->m_points[0].x, ring->m_points[0].y);
        const QString style = ExportLayerToMif_ExportStyle(&object->m_style, STYLE_POLYGON);
        // The style may come without a line end, so one is added where it is lacking.
        if (!style.isEmpty()) text += style.endsWith(u'\n') ? style : style + u'\n';
        if (CGisError* e = fwrite_multibyteString(mif, text)) return fail(e);
        if (CGisError* e = fwrite_multibyteString(mid, u"1\n"_s)) return fail(e);
        // Flushed before closing so that a failed write is still noticed while the pair can be
        // aborted.
        if (CGisError* e = mif.Flush()) return fail(e);
        if (CGisError* e = mid.Flush()) return fail(e);
    } catch (const std::bad_alloc&) {
        return fail(CGisError::OutOfMemory());
    }
    mif.m_file.Close();
    mid.m_file.Close();
    // Commit comes last, with both files closed, and its own error, if any, is the result.
    return files.Commit();
}
