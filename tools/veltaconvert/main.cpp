// velta-convert: check tool of the exchange formats.
//   IN OUT               IN (.mif, .shp, .tab, .dxf or .dwg) imported into the new stored layer
//                        OUT and saved, or the stored layer IN exported to OUT (.mif, .tab, .shp
//                        or .dxf)
//   --cad-layers IN.dxf BASE  one layer per drawing layer, named BASE + "_" + its name, saved
//   --dump FILE.mif      what the MIF reader makes of the file, one object a line
//   --dump LAYER         a stored layer the same way, values as the layer's texts
//   --coordsys FILE.mif  the CoordSys clause the engine writes for the file's system
//   --srs LAYER X Y      WGS 84 longitude and latitude of map point (X, Y) of a stored layer,
//                        through the GDAL bridge alone
//   --projections [CATALOG] [--points FILE]
//                        the entries of a coordinate-system catalog (default: the data folder's
//                        standard catalog) with an equivalent PROJ definition each; with FILE
//                        ("N LON LAT" lines, WGS 84 degrees) the engine's coordinates in entry N
//   --history LAYER [--objects ...] [--author ...] [--from T] [--to T] [--select UIDS] [--restore ROWS] [--save]
//                        the stored states of a layer listed as the previous versions viewer lists
//                        them (History.cpp), restored and saved when asked
//   --structure LAYER SCRIPT, --new-layer BASE SCRIPT
//                        the layer structure editor run from a script over a stored layer, or
//                        for a new layer at BASE; the result is applied and its fields printed
//   --wor FILE.wor [--target DIR] [--absolute] [--overwrite]
//                        a MapInfo workspace imported, its tables, windows and frames listed
#include "History.h"
#include "core/GisMain.h"
#include "exchange/ExchangeParams.h"
#include "exchange/rosreestr/ImportFromTxtDlg.h"
#include "tools/veltaconvert/Workspace.h"
#include "tools/veltaconvert/DumpText.h"
#include "exchange/GisDataExchange.h"
#include "foundation/format/FormatValue.h"
#include "layers/GeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "exchange/mif/MapinfoInterchangeFormat.h"
#include "foundation/error/GisError.h"
#include "geoops/GdalSpatialReference.h"
#include "model/store/LayerFileFormat.h"
#include "modules/gdalbridge/GDAL_Bridge.h"
#include "platform/file/File.h"
#include "model/objects/VectorObject.h"
#include "model/proj/GeoProjection.h"
#include "platform/text/Numbers.h"
#include "raster/OpenGeoreferencingFile.h"
#include "render/VectorRendererGDIPlus.h"

#include "layers/ModifyAttrStructure.h"
#include "model/proj/ProjectionCatalog.h"
#include "model/proj/VectorTransformer.h"
#include "panels/structure/ModifyLayerStructureDialog.h"
#include "panels/structure/StructureEditorScript.h"
#include "platform/text/Format.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <cmath>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {
// Runs one conversion or check per call: main picks the mode from the arguments, and the mode's
// return value becomes the exit code. Results go to standard output, errors to standard error,
// mostly through Fail with code 1; the structure scripts also use 2. Modes that open, import or
// save layers start their own SEngine and reach stored layers by a path without the index
// extension. The two dumps share Measures and the same leading columns, so the text of a MIF file
// and that of a stored layer can be compared column by column.
void Print(const QString& s) { fputs(s.toUtf8().constData(), stdout); }
// The return value lets a mode report and leave in one statement, as in "return Fail(text)".
int Fail(const QString& s)
{
    fprintf(stderr, "%s\n", s.toUtf8().constData());
    return 1;
}

// Area of a polygon primitive with its holes subtracted: rings nested an odd number of
// times count negative.
double PolygonArea(const CVectorPrimitive& p)
{
    double area = 0;
    const int parts = p.GetPartCount();
    for (int k = 0; k < parts; ++k) {
        const int n = p.GetPartSize(k);
        // An empty ring has no first point, and ring[0] is read below.
        if (n <= 0) continue;
        const CVectorPoint* ring = &p.m_points[size_t(p.GetPartStartPoint(k))];
        int depth = 0;
        for (int j = 0; j < parts; ++j) {
            // A ring is not tested against itself, and fewer than three points enclose nothing.
            if (j == k || p.GetPartSize(j) < 3) continue;
            const CVectorPoint* other = &p.m_points[size_t(p.GetPartStartPoint(j))];
            // The first point stands for the whole ring, which holds as long as rings do not
            // cross. A first point that lies on the other contour is not POINT_INSIDE and adds no
            // depth.
            if (CVectorPrimitive::IsPointInsideContour(other, p.GetPartSize(j), ring[0]) == POINT_INSIDE) ++depth;
        }
        const double a = std::fabs(CVectorPrimitive::GetContourArea(ring, n));
        area += depth % 2 ? -a : a;
    }
    return area;
}

// Sums the straight segments within each part. The jump from the end of one part to the start of
// the next is not counted: parts (0,0)-(3,4) and (10,0)-(10,2) give 5 + 2 = 7.
double PolylineLength(const CVectorPrimitive& p)
{
    double length = 0;
    for (int k = 0; k < p.GetPartCount(); ++k) {
        const int start = p.GetPartStartPoint(k), n = p.GetPartSize(k);
        // Starting at 1 pairs each point with the one before it; a part of one point or none adds
        // nothing.
        for (int i = 1; i < n; ++i) {
            const CVectorPoint& a = p.m_points[size_t(start + i - 1)];
            const CVectorPoint& b = p.m_points[size_t(start + i)];
            length += std::hypot(b.x - a.x, b.y - a.y);
        }
    }
    return length;
}

// The measures of an object's primitives: kinds, parts, points, area, length.
QString Measures(const CVectorObject& object)
{
    QString kinds;
    int parts = 0, points = 0;
    double area = 0, length = 0;
    for (const CVectorPrimitive& p : object.m_primitives) {
        if (!kinds.isEmpty()) kinds += u',';
        kinds += QString::number(p.m_type);
        // Other primitive types show up in the kinds cell but add nothing to the part and point
        // counts.
        if (p.m_type == CVectorPrimitive::TYPE_POLYGON || p.m_type == CVectorPrimitive::TYPE_POLYLINE) {
            parts += p.GetPartCount();
            points += p.GetPointCount();
        }
        if (p.m_type == CVectorPrimitive::TYPE_POLYGON) area += PolygonArea(p);
        if (p.m_type == CVectorPrimitive::TYPE_POLYLINE) length += PolylineLength(p);
    }
    // A dash keeps the cell from being empty when the object has no primitives.
    if (kinds.isEmpty()) kinds = u"-"_s;
    return kinds + u'\t' + QString::number(parts) + u'\t' + QString::number(points) + u'\t' + plat::DoubleToText(area) +
           u'\t' + plat::DoubleToText(length);
}

// Lets the user name a layer by its index file or by its bare base path. The 7 is the length of
// ".geoind", so "data/roads.GEOIND" becomes "data/roads"; other extensions stay.
QString BasePath(const QString& path)
{
    return path.endsWith(u".geoind"_s, Qt::CaseInsensitive) ? path.left(path.size() - 7) : path;
}

// An engine without a window, with the layer store.
struct SEngine {
    CGisMain gis{CGisMain::EStartup::Bare};
    SEngine()
    {
        // The export's file filters come from the resource module.
        gis.LoadResourceModule();
        gis.CreateSettings();
        gis.CreateStandardStyleCatalog();
        gis.CreateVectorStore();
    }
};

// Opens the layer, writes the head line, then one line per entry that has geometry or attributes.
// An error in the middle ends the dump with code 1, and the lines already printed stay.
int DumpLayer(const QString& path)
{
    SEngine engine;
    CVectorGeoLayer* layer = nullptr;
    // Opening can fail with an error object or by leaving the layer null, and both must be caught
    // before the layer is used.
    if (CGisError* e = engine.gis.OpenVectorLayer(CVectorLayerStorageFile(BasePath(path)), &layer); e || !layer)
        return Fail(e ? e->m_text : u"no layer"_s);
    QString head = u"#uid\tkinds\tparts\tpoints\tarea\tlength"_s;
    const CAttrsDescription& d = layer->m_attrDescription;
    // Every field adds a "name:type" cell; names are escaped because tabs and line ends separate
    // the cells and lines of the output.
    for (int i = 0; i < d.GetFieldsCount(); ++i)
        head += u'\t' + Escape(d.GetField(i).m_name) + u':' + QString::number(d.GetField(i).m_type);
    Print(head + u'\n');
    SFormatValue format;
    // One fixed pattern is handed to each value conversion below, so dates come out in the same
    // form for every row.
    format.DateFormat = u"YYYYMMDDhhmmssttt"_s;
    std::vector<CVectorObjIndex*> rows;
    // The entries are collected first and loaded afterwards, so no object is loaded while the walk
    // over the index is still running.
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (e->HasGeometryOrAttributes()) rows.push_back(e);
    });
    for (CVectorObjIndex* e : rows) {
        // The object and the attribute values used below are read from the entry after this load.
        if (CGisError* error = layer->LoadObject(e, 3)) return Fail(error->m_text);
        QString line = QString::number(e->m_uid) + u'\t';
        // Without geometry the placeholder fills the same five cells as Measures, which keeps the
        // attribute columns in place.
        line += e->m_object && e->HasGeometry() ? Measures(*e->m_object) : u"-\t0\t0\t0\t0"_s;
        for (int i = 0; i < d.GetFieldsCount(); ++i) {
            // Starting as null makes an entry without attributes print an empty cell for each
            // field instead of a shorter line.
            bool isNull = true;
            QString text;
            if (e->HasAttributes())
                if (CGisError* error = layer->GetAttrValueAsString(e, i, isNull, text, &format, 0)) return Fail(error->m_text);
            line += u'\t' + (isNull ? QString() : Escape(text));
        }
        Print(line + u'\n');
    }
    return 0;
}

// Imports IN into the layer OUT (for drawings with --cad-layers one layer per drawing layer,
// named OUT + "_" + its name) and saves every layer the import opened.
int Import(const QString& in, const QString& out, bool cadLayers)
{
    SEngine engine;
    SImportParams params;
    params.m_files = QStringList{in};
    params.m_target = BasePath(out);
    params.m_overwritePolicy = 1;
    // The parameter asks for one common layer, the opposite of cadLayers. Convert passes false, so
    // a drawing goes into a single layer.
    params.m_cadOneLayer = !cadLayers;
    // Layers from this index on are taken as the import's own. With 0 layers before and 3 after,
    // the loop below visits 0, 1 and 2.
    const int before = engine.gis.GetLayersCount();
    CGeoLayersArray layers;
    if (CGisError* e = engine.gis.LayersImport(&params, &layers)) return Fail(e->m_text);
    // Shapefile and drawing imports hand back no layer: they stay open in the engine.
    auto* loader = engine.gis.GetVectorLoaderObject();
    // Counts successful saves; zero is how an import that returned no error but opened no vector
    // layer is noticed.
    int saved = 0;
    for (int i = before; i < engine.gis.GetLayersCount(); ++i)
        if (auto* v = dynamic_cast<CVectorGeoLayer*>(engine.gis.GetLayer(i))) {
            if (CGisError* e = loader->SaveLayer(v)) return Fail(e->m_text);
            ++saved;
        }
    if (saved == 0) {
        // A file the import refused: its error was logged, not returned.
        const CGisError* last = CGisError::GetGisError();
        return Fail(last && !last->m_text.isEmpty() ? last->m_text : u"nothing imported"_s);
    }
    return 0;
}

// The extension of IN alone decides the direction. "roads.mif roads" is an import; "roads
// roads.tab" finds no import extension, opens the stored layer and exports it. Case does not
// matter, since both suffixes are lowered.
int Convert(const QString& in, const QString& out)
{
    static const QStringList kImported{u"mif"_s, u"shp"_s, u"tab"_s, u"dxf"_s, u"dwg"_s};
    const QString ext = QFileInfo(in).suffix().toLower();
    // This return comes before the engine is made, because Import starts its own.
    if (kImported.contains(ext)) return Import(in, out, false);
    SEngine engine;
    CVectorGeoLayer* layer = nullptr;
    if (CGisError* e = engine.gis.OpenVectorLayer(CVectorLayerStorageFile(BasePath(in)), &layer); e || !layer)
        return Fail(e ? e->m_text : u"no layer"_s);
    const QString outExt = QFileInfo(out).suffix().toLower();
    SExportParams params;
    // The export finds its layer by uid in the engine, so the layer has to be open there at this
    // point.
    params.m_layers = {layer->m_uid};
    // The format follows the extension of OUT, and 0 marks one that is not supported. For
    // "roads.SHP" the lowered suffix is "shp" and the format 3.
    params.m_format = outExt == u"mif"_s ? 1 : outExt == u"tab"_s ? 2 : outExt == u"shp"_s ? 3 : outExt == u"dxf"_s ? 4 : 0;
    if (!params.m_format) return Fail(u"OUT must end in .mif, .tab, .shp or .dxf"_s);
    params.m_target = out;
    params.m_overwritePolicy = 1;
    if (CGisError* e = engine.gis.LayersExport(&params)) return Fail(e->m_text);
    return 0;
}

// Reads the MIF file directly, with no engine or stored layer. Objects are numbered from 1 in file
// order, and that number takes the place of the uid that DumpLayer prints.
int Dump(const QString& path)
{
    CMapinfoInterchangeFormat format(0x100000, 0x100000);
    // The reader reports failure as text, and an empty text means success. The columns used for
    // the head line are read from it after this call.
    const QString message = format.StartReadFile(path);
    if (!message.isEmpty()) return Fail(message);
    QString head = u"#uid\tkinds\tparts\tpoints\tarea\tlength"_s;
    for (const auto& c : format.m_columns)
        head += u'\t' + Escape(format.DecodeText(c.m_name)) + u':' + QString::number(c.m_type);
    Print(head + u'\n');
    SImportParams params;
    CVectorRendererGDIPlus renderer;
    int number = 0;
    try {
        for (;;) {
            // A null object ends the loop. The pointer is owned here, so each object is freed
            // before the next one is read, also on an early return or an exception.
            std::unique_ptr<CMapinfoInterchangeFormat::CMifObject> mif(format.ReadMifObject(true, false));
            if (!mif) break;
            ++number;
            CVectorObject object;
            if (CGisError* e = mif->ConvertToVectorObject(&object, &renderer, &params)) return Fail(e->m_text);
            QString line = QString::number(number) + u'\t' + Measures(object);
            // An object without a row gets no attribute cells at all, so its line ends after the
            // measures.
            if (mif->m_hasRow) {
                const QList<QByteArray> values = format.SplitMidRow(mif->m_midRow);
                // The loop runs over the declared columns, not the values found. With 3 columns
                // and a row of 2 values the third cell is empty, and values past the last column
                // are not printed.
                for (qsizetype i = 0; i < qsizetype(format.m_columns.size()); ++i)
                    line += u'\t' + (i < values.size() ? Escape(format.DecodeText(values[i])) : QString());
            }
            Print(line + u'\n');
        }
    } catch (const QString& error) {
        // Standard output is buffered, so it is flushed to put the objects already read ahead of
        // the error message when both streams go to the same place.
        fflush(stdout);
        return Fail(error);
    }
    return 0;
}

// The printed clause is not copied from the file: the parsed system is converted to the engine's
// projection and then written back as MapInfo text, so the output shows what survives both steps.
int CoordSys(const QString& path)
{
    CMapinfoInterchangeFormat format(0x10000, 0x1000);
    const QString message = format.StartReadFile(path);
    if (!message.isEmpty()) return Fail(message);
    CGeoProjectionNamed projection;
    format.m_projection.ConvertToGisProj(&projection);
    QString text;
    if (CGisError* e = COpenGeoreferencingFile::MI_ConvertProjectionToString(text, &projection, nullptr, nullptr))
        return Fail(e->m_text);
    Print(text + u'\n');
    return 0;
}
// The coordinate system stored after the header of the layer's ".geomap".
bool ReadLayerSystem(QString path, CGeoProjectionNamed& cs)
{
    // The extension is cut only when the last dot comes after the last slash. "data/roads.geoind"
    // becomes "data/roads", while "data.v1/roads" keeps its dot because it belongs to the folder.
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot > path.lastIndexOf(u'/')) path.truncate(dot);
    QFile file(path + QString::fromUtf16(layerfile::kMapExt));
    if (!file.open(QIODevice::ReadOnly)) return false;
    SMapFileHeader header;
    // The byte count is tested first, so the header fields are never read from a partly filled
    // header. A wrong mark or another block size makes the layer count as unreadable.
    if (file.read(reinterpret_cast<char*>(header.m_bytes), sizeof header.m_bytes) != qint64(sizeof header.m_bytes) ||
        !header.HasMagic() || header.GetProjectionSize() != uint32_t(layerfile::kProjectionBlockSize))
        return false;
    // The block follows the header directly, so this read continues where the last one ended. The
    // size passed on is the number of bytes really read, which may be less than asked for.
    const QByteArray block = file.read(layerfile::kProjectionBlockSize);
    return cs.LoadFromBlock(reinterpret_cast<const uint8_t*>(block.constData()), size_t(block.size()));
}

// Checks the numbers and the stored system before the engine and the bridge are started. The layer
// itself is not opened; only its map file is read.
int Srs(const QString& layer, const QString& xText, const QString& yText)
{
    bool okX = false, okY = false;
    double x = xText.toDouble(&okX), y = yText.toDouble(&okY);
    if (!okX || !okY) return Fail(u"X and Y must be numbers"_s);
    CGeoProjectionNamed cs;
    if (!ReadLayerSystem(layer, cs)) return Fail(u"cannot read the coordinate system of "_s + layer);
    CGisMain gis(CGisMain::EStartup::Bare);
    GDAL_Bridge* bridge = GetEngineGdalBridge();
    if (!bridge) return Fail(u"GDAL_Bridge.so cannot be loaded"_s);
    void* source = cs.GDAL_CreateSpatialReference();
    if (!source) return Fail(u"GDAL does not accept the layer's coordinate system"_s);
    void* wgs = bridge->SpatialRefFromEPSG(4326);
    // Each step runs only if the one before gave a result, so a missing system, a missing
    // transformation and a failed point all end in the same message after the clean-up.
    void* ct = wgs ? bridge->NewCoordinateTransformation(source, wgs) : nullptr;
    // The point is transformed in place: x and y go in as map coordinates and hold the result
    // afterwards.
    const bool ok = ct && bridge->TransformPoints(ct, 1, &x, &y, nullptr);
    // The clean-up comes before the test of ok, so the failure path releases the objects too. The
    // transformation goes first, then the two systems it was made from.
    bridge->DestroyCoordinateTransformation(ct);
    bridge->DestroySpatialRef(wgs);
    bridge->DestroySpatialRef(source);
    if (!ok) return Fail(u"the point cannot be transformed"_s);
    // Ten decimals of a degree are about a hundredth of a millimetre on the ground.
    Print(QString::asprintf("%.10f %.10f\n", x, y));
    return 0;
}

// ---- Coordinate-system catalogs ----------------------------------------------------------

// A PROJ definition of what the engine's transformer does for the system; empty for none.
QString ProjDefinition(const CGeoProjection& cs)
{
    // Anything that is not on the Krasovsky ellipsoid is described with the WGS 84 datum. The
    // spherical Mercator case below does not use this text.
    const QString datum = cs.GetEffectiveEllipsoid() == CGeoProjection::kKrasovsky
                              ? u"+ellps=krass +towgs84=23.57,-140.95,-79.8,0,0.35,0.79,-0.22"_s
                              : u"+datum=WGS84"_s;
    // The engine keeps the meridian in radians and PROJ wants degrees: 0.6806784 becomes about 39.
    const double meridian = cs.m_centralMeridian * 180 / 3.141592653589793;
    switch (cs.m_type) {
    case CGeoProjection::eGeocentric: return u"+proj=geocent "_s + datum + u" +units=m +no_defs"_s;
    case CGeoProjection::eGeographic: return u"+proj=longlat "_s + datum + u" +no_defs"_s;
    case CGeoProjection::eGaussKruger:
    case CGeoProjection::eTransverseMercator:
        // Both types share the transverse Mercator formula and differ in scale, 1 or 0.9996.
        // Gauss-Kruger with meridian 39 and false easting 7500000 gives "+lon_0=39.0000000000 +k=1
        // +x_0=7500000.0000".
        return plat::Format(u"+proj=tmerc +lat_0=0 +lon_0=%.10f +k=%s +x_0=%.4f +y_0=%.4f ", meridian,
                            cs.m_type == CGeoProjection::eGaussKruger ? u"1"_s : u"0.9996"_s, cs.m_falseEasting,
                            cs.m_falseNorthing) +
               datum + u" +units=m +no_defs"_s;
    case CGeoProjection::eSphericalMercator:
        // Equal axes make the earth a sphere, and the null grid keeps PROJ from shifting the
        // datum. The meridian and offsets of the entry are not used here.
        return u"+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m +nadgrids=@null "
               u"+no_defs"_s;
    // For a type with no equivalent here the listing ends its line with an empty last cell.
    default: return QString();
    }
}

// Lists the catalog or, given a points file, transforms its points. Both number the entries in the
// same way, so N in a points line is the first cell of the listing.
int Projections(QString catalogPath, const QString& pointsPath)
{
    if (catalogPath.isEmpty()) {
        // This engine lives only to the end of the block, long enough to find the data folder. The
        // standard file is ensured before its path is used, so that the read below has a file to
        // open.
        CGisMain gis(CGisMain::EStartup::Bare);
        const QString data = CGisMain::GetApplicationDataPath();
        CProjectionCatalog::EnsureStandardProjectionsFile(data);
        catalogPath = CProjectionCatalog::GetStandardPath(data);
    }
    CProjectionCatalog catalog;
    switch (catalog.Read(catalogPath, true)) {
    case CProjectionCatalog::READ_CANNOT_OPEN: return Fail(u"can't open \""_s + catalogPath + u'"');
    case CProjectionCatalog::READ_FAILED: return Fail(u"\""_s + catalogPath + u"\" is not a coordinate-system catalog"_s);
    default: break;
    }
    struct SEntry {
        QString category;
        // Points into the catalog, which must therefore outlive the entries and stay unchanged
        // while they are in use.
        const CGeoProjectionNamed* cs;
    };
    std::vector<SEntry> entries;
    // Entries outside a category come first, then the categories in order. With 2 loose entries
    // and a first category of 3, that category takes numbers 3 to 5.
    for (const CGeoProjectionNamed& p : catalog.m_entries) entries.push_back({QString(), &p});
    for (const CProjectionCatalog::SCategory& c : catalog.m_categories)
        for (const CGeoProjectionNamed& p : c.m_entries) entries.push_back({c.m_name, &p});
    if (pointsPath.isEmpty()) {
        for (size_t i = 0; i < entries.size(); ++i) {
            const CGeoProjectionNamed& p = *entries[i].cs;
            // The false northing is printed before the false easting, the reverse of the x_0, y_0
            // order in the PROJ text at the end of the line.
            Print(QString::number(i + 1) + u'\t' + Escape(entries[i].category) + u'\t' + Escape(p.GetRawName()) + u'\t' +
                  QString::number(p.m_type) + u'\t' + QString::number(p.m_ellipsoid) + u'\t' +
                  plat::Format(u"%.10f\t%.4f\t%.4f\t", p.m_centralMeridian * 180 / 3.141592653589793, p.m_falseNorthing,
                               p.m_falseEasting) +
                  ProjDefinition(p) + u'\n');
        }
        return 0;
    }
    QFile points(pointsPath);
    if (!points.open(QIODevice::ReadOnly)) return Fail(u"can't open \""_s + pointsPath + u'"');
    // The source of every transformation is plain WGS 84 longitude and latitude; the target
    // changes with the entry number.
    CGeoProjection wgs;
    wgs.m_type = CGeoProjection::eGeographic;
    wgs.m_ellipsoid = CGeoProjection::kWGS84;
    while (!points.atEnd()) {
        // Only spaces separate the values. The line end stays on the last piece, which is why the
        // pieces are trimmed below and why a blank line shows up as one piece that trims to
        // nothing.
        const QStringList v = QString::fromUtf8(points.readLine()).split(u' ', Qt::SkipEmptyParts);
        if (v.isEmpty() || v[0].trimmed().isEmpty()) continue;
        bool okN = false, okX = false, okY = false;
        const int n = v[0].toInt(&okN);
        CVectorPoint in, out;
        // With any other number of values okX and okY stay false, so the line is refused below
        // together with text that is not a number.
        if (v.size() == 3) {
            in.x = v[1].trimmed().toDouble(&okX);
            in.y = v[2].trimmed().toDouble(&okY);
        }
        // N is checked against the range here because it is used as an index below. The first bad
        // line ends the run, after the results of the lines before it were printed.
        if (!okN || !okX || !okY || n < 1 || n > int(entries.size()))
            return Fail(u"bad point line: "_s + v.join(u' ').trimmed());
        // A new transformer is made for each line, since each line may name another target entry.
        CVectorTransformerAdvanced t;
        if (CGisError* e = t.SetSourceCS(&wgs)) return Fail(e->m_text);
        if (CGisError* e = t.SetDestanationCS(entries[size_t(n - 1)].cs)) return Fail(e->m_text);
        t.TransformPoint(in, out, 0);
        Print(plat::Format(u"%d %.10f %.10f %.10f\n", n, out.x, out.y, out.z));
    }
    return 0;
}

// ---- The structure editor from a script ---------------------------------------------------

QStringList ReadScript(const QString& path, bool& ok)
{
    QFile f(path);
    ok = f.open(QIODevice::ReadOnly);
    return ok ? QString::fromUtf8(f.readAll()).split(u'\n') : QStringList();
}

// The cells after "field" are name, type, length, flags, source column and description. Name and
// description are escaped because they are free text.
void PrintFields(const CModifyAttrStructure& s)
{
    for (const auto& f : s.m_fields)
        Print(u"field\t"_s + Escape(f.m_field.m_name) + u'\t' + QString::number(f.m_field.m_type) + u'\t' +
              QString::number(f.m_field.m_length) + u'\t' + QString::number(f.m_field.m_flags) + u'\t' +
              QString::number(f.m_sourceColumn) + u'\t' + Escape(f.m_field.m_description) + u'\n');
}

// Both ways run the same script through run and differ in who applies the result: CreateNewLayer
// calls back into it, while for a stored layer it is called directly and ModifyLayerStructure
// follows. Code 2 means that the script could not be read or did not finish, code 1 that the
// engine refused.
int StructureScript(bool newLayer, const QString& target, const QString& scriptPath)
{
    bool read = false;
    const QStringList script = ReadScript(scriptPath, read);
    if (!read) {
        fprintf(stderr, "can't open \"%s\"\n", scriptPath.toUtf8().constData());
        return 2;
    }
    SEngine engine;
    CGisMain& gis = engine.gis;
    // The chooser's standard branch, as the program's start-up puts it in place.
    CProjectionCatalog::EnsureStandardProjectionsFile(CGisMain::GetApplicationDataPath());
    CModifyAttrStructure* edited = nullptr;
    SStructureEditorScriptResult outcome;
    // Stands in for the dialog: the script edits the structure in place and its result is turned
    // into the OK or Cancel answer a dialog would give. The outcome is kept outside because the
    // callers need its status and error text later.
    auto run = [&](CModifyAttrStructure* structure) {
        outcome = RunStructureEditorScript(&gis, structure, script);
        for (const QString& line : outcome.m_lines) Print(line + u'\n');
        edited = structure;
        return outcome.m_status == SStructureEditorScriptResult::OK_DONE ? int(plat::IDOK) : int(plat::IDCANCEL);
    };
    if (newLayer) {
        CModifyAttrStructure copy;
        // The editor must be set before CreateNewLayer, which asks it for the structure of the new
        // layer.
        gis.SetStructureEditor([&](QWidget*, CModifyAttrStructure* structure) {
            const int answer = run(structure);
            // The structure is reachable only through the callback's pointer, so a copy is taken
            // for PrintFields below.
            copy = *structure;
            return answer;
        });
        CGisError* e = gis.CreateNewLayer(BasePath(target));
        // The script's outcome is tested before the engine's error, so a failed script is reported
        // with its own message and code 2.
        if (outcome.m_status != SStructureEditorScriptResult::OK_DONE) {
            fprintf(stderr, "%s\n", outcome.m_error.toUtf8().constData());
            return 2;
        }
        if (e) return Fail(e->m_text);
        PrintFields(copy);
        return 0;
    }
    CVectorGeoLayer* layer = nullptr;
    if (CGisError* e = gis.OpenVectorLayer(CVectorLayerStorageFile(BasePath(target)), &layer); e || !layer)
        return Fail(e ? e->m_text : u"no layer"_s);
    // The structure starts from the layer's present fields, and the script changes this object,
    // not yet the layer.
    CModifyAttrStructure structure(layer);
    run(&structure);
    if (outcome.m_status != SStructureEditorScriptResult::OK_DONE) {
        fprintf(stderr, "%s\n", outcome.m_error.toUtf8().constData());
        return 2;
    }
    // Reached only after a finished script. The change is applied to the open layer first and then
    // saved, and the fields are printed only when both steps worked.
    if (CGisError* e = gis.ModifyLayerStructure(layer, &structure)) return Fail(e->m_text);
    CGeoLayersArray save;
    save.Add(layer);
    if (!gis.SaveVectorLayers(&save)) return Fail(CGisError::GetGisError() ? CGisError::GetGisError()->m_text : u"save failed"_s);
    (void)edited;
    PrintFields(structure);
    return 0;
}
// ---- Parcels and cadastral documents --------------------------------------------------------

int Parcels(const QStringList& args)
{
    // --parcels KIND [--template T] LAYER FILE...
    int at = 2;
    bool ok = false;
    const int kind = at < args.size() ? args[at++].toInt(&ok) : -1;
    // A missing KIND and one that is not a number both leave ok false; numbers outside 0 to 4 are
    // refused as well.
    if (!ok || kind < 0 || kind > 4) return Fail(u"bad source kind"_s);
    QString templatePath;
    // The option counts only when a value follows it and only in this place, between KIND and
    // LAYER.
    if (at + 1 < args.size() && args[at] == u"--template"_s) {
        templatePath = args[at + 1];
        at += 2;
    }
    if (at >= args.size()) return Fail(u"no layer"_s);
    const QString base = BasePath(args[at++]);
    SEngine engine;
    CGisMain& gis = engine.gis;
    // No window is shown: message boxes (an undo step over its budget) go to standard error.
    plat::SetMessageBoxHook([](QWidget*, const QString& text, const QString&, UINT) {
        fprintf(stderr, "%s\n", text.toUtf8().constData());
        return int(plat::IDOK);
    });
    CImportFromTxtDlg work(&gis, nullptr);
    // Without the option the path that the dialog object set for itself stays in use.
    if (!templatePath.isEmpty()) work.m_templatePath = templatePath;
    const QString templateError = work.m_importer.ReadTemplate(work.m_templatePath, nullptr);
    // The template is read for every kind, but only kind 0 stops when it cannot be read.
    if (kind == 0 && !templateError.isEmpty()) return Fail(work.m_templatePath + u": "_s + templateError);
    work.m_kind = kind;
    // A missing index file means a new layer. It is created with the fields the dialog describes
    // and a default projection object; an existing layer keeps its own fields.
    if (!plat::FileExists(base + u".geoind"_s)) {
        CAttrsDescription description;
        work.FillAttrDescription(&description);
        CVectorLayerStorageFile storage(base);
        const CGeoProjectionNamed none;
        auto* loader = gis.GetVectorLoaderObject();
        if (CGisError* e = loader ? loader->CreateNewLayer(&storage, 3, &none, &description) : nullptr) return Fail(e->m_text);
    }
    CVectorGeoLayer* layer = nullptr;
    if (CGisError* e = gis.OpenVectorLayer(CVectorLayerStorageFile(base), &layer); e || !layer)
        return Fail(e ? e->m_text : u"no layer"_s);
    // The import work is told its target by name, so the layer must already be open under that
    // name.
    work.m_layerName = layer->m_name;
    // Relative paths are resolved against the current folder before the work starts.
    for (; at < args.size(); ++at) work.m_sources.append(QFileInfo(args[at]).absoluteFilePath());
    work.WorkProcRoot();
    // Log entries are printed but do not change the exit code: an import that logged messages and
    // could be saved still ends with 0.
    for (const CImportFromTxtDlg::SLogStruct& e : work.m_log)
        Print(u"log\t"_s + Escape(e.m_source) + u'\t' + Escape(e.m_message) + u'\n');
    CGeoLayersArray save;
    save.Add(layer);
    if (!gis.SaveVectorLayers(&save)) return Fail(CGisError::GetGisError() ? CGisError::GetGisError()->m_text : u"save failed"_s);
    return 0;
}

}  // namespace

// Sets up Qt, number formats and error output, then tries the modes in turn. A known option with
// the wrong number of arguments matches no branch and ends at the usage text with code 1.
int main(int argc, char** argv)
{
    // Lets the tool run without a display. It must be set before the application object is made,
    // and a platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The structure editor is a dialog: those commands need the widget application.
    // The parcel import's busy indicator and message boxes are widgets too.
    const bool widgets = argc > 1 && (qstrcmp(argv[1], "--structure") == 0 || qstrcmp(argv[1], "--new-layer") == 0 ||
                                      qstrcmp(argv[1], "--parcels") == 0 || qstrcmp(argv[1], "--wor") == 0 ||
                                      qstrcmp(argv[1], "--history") == 0);
    std::unique_ptr<QGuiApplication> application(widgets ? new QApplication(argc, argv) : new QGuiApplication(argc, argv));
    QGuiApplication& app = *application;
    // Qt may switch the process to the user's locale when the application is made, so this comes
    // after it. Otherwise C library calls could read and write numbers with a decimal comma.
    setlocale(LC_NUMERIC, "C");
    CGisError::Init(u"-"_s);
    // Engine errors reach the user once, through the tool's own message on standard error.
    CGisError::SetConsoleDescriptor(-1);
    const QStringList args = app.arguments();
    if (args.size() >= 2 && args[1] == u"--history"_s) return RunHistory(args);
    if (args.size() == 3 && args[1] == u"--dump"_s)
        return args[2].endsWith(u".mif"_s, Qt::CaseInsensitive) ? Dump(args[2]) : DumpLayer(args[2]);
    if (args.size() == 3 && args[1] == u"--coordsys"_s) return CoordSys(args[2]);
    if (args.size() == 5 && args[1] == u"--srs"_s) return Srs(args[2], args[3], args[4]);
    if (args.size() >= 2 && args[1] == u"--projections"_s) {
        QString catalog, points;
        bool ok = true;
        for (int i = 2; i < args.size() && ok; ++i) {
            // "--points" as the last argument has no value and falls through to the last branch,
            // as does a second catalog path; both lead to the usage text.
            if (args[i] == u"--points"_s && i + 1 < args.size()) points = args[++i];
            else if (!args[i].startsWith(u'-') && catalog.isEmpty()) catalog = args[i];
            else ok = false;
        }
        if (ok) return Projections(catalog, points);
    }
    if (args.size() == 4 && (args[1] == u"--structure"_s || args[1] == u"--new-layer"_s))
        return StructureScript(args[1] == u"--new-layer"_s, args[2], args[3]);
    if (args.size() >= 4 && args[1] == u"--parcels"_s) return Parcels(args);
    if (args.size() >= 3 && args[1] == u"--wor"_s) return ImportWorkspaceCheck(args);
    // A first argument that starts with a dash is never taken as a file name, so a mistyped option
    // gives the usage text.
    if (args.size() == 3 && !args[1].startsWith(u'-')) return Convert(args[1], args[2]);
    if (args.size() == 4 && args[1] == u"--cad-layers"_s) return Import(args[2], args[3], true);
    return Fail(u"usage: velta-convert IN OUT | --cad-layers IN.dxf BASE | --dump FILE.mif | --dump LAYER | --coordsys FILE.mif | --srs LAYER X Y | "
                u"--projections [CATALOG] [--points FILE] | --structure LAYER SCRIPT | --new-layer BASE SCRIPT | "
                u"--parcels KIND [--template T] LAYER FILE... | --wor FILE.wor [--target DIR] [--absolute] [--overwrite]"_s);
}
