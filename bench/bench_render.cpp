// Drawing 10^6 polygons (8-20 vertices) and 10^6 points with a symbol of the layer's catalog at
// 1920 x 1080, with velta-render against Mapnik (python3-mapnik, the same features in a
// shapefile) and QGIS (python3-qgis, QgsMapRendererSequentialJob over a GeoPackage), at the full
// extent and at a tenth of it. Cold: process start, open, draw and PNG; warm: the drawing alone
// (velta-render --time against the peers' own draw times). Then N/10 polylines of 20 vertices
// with a line style (a casing from CreateBuffer, a dash pattern and chevrons every 20 W) against
// Mapnik's two line symbolizers and markers placed along the line.
//
//   bench_render FOLDER [N]     N defaults to 1000000 of each kind; prints times and peer/ours
#include "core/GisMain.h"
#include "exchange/GisDataExchange.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleCatalogElement.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gdal.h>
#include <ogr_api.h>
#include <random>
#include <string>
#include <vector>

namespace {

// The drawing programs don't get their size from here: the --size arguments and the Python scripts
// repeat 1920 and 1080 as literals. kWidth only feeds the zoom in main, so a new size has to be
// changed in all these places.
constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kExtent = 100000;  // the features cover 0..kExtent x 0..kExtent * 9 / 16
constexpr double kSymbolSize = 40;  // map units: 0.77 px at the full extent, 7.7 px at 1:10

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Leaves through std::exit, so the local objects of the callers, such as the cache and the loader,
// are not destroyed and open datasets are not closed.
[[noreturn]] void Die(const QString& text)
{
    std::fprintf(stderr, "bench_render: %s\n", text.toUtf8().constData());
    std::exit(1);
}

// Index i in both vectors belongs to the same grid cell, so each polygon has one point near its
// centre.
struct SFeatures {
    std::vector<std::vector<C2DPoint>> polygons;
    std::vector<C2DPoint> points;
};

// Spreads n features over a grid of square cells whose total area equals the extent, one polygon
// and one point a cell. The fixed seed makes the data the same for equal n.
SFeatures Make(int64_t n)
{
    SFeatures f;
    std::mt19937_64 rng(29);
    const double h = kExtent * 9 / 16;
    // For n = 1000000 this is sqrt(100000 * 56250 / 1000000) = 75 map units, which gives 1333
    // columns. That takes 751 rows, so the last one reaches slightly above the extent.
    const double cell = std::sqrt(kExtent * h / double(n));
    const int64_t cols = std::max<int64_t>(1, int64_t(kExtent / cell));
    std::uniform_real_distribution<double> u(0, 1);
    f.polygons.resize(size_t(n));
    f.points.resize(size_t(n));
    for (int64_t i = 0; i < n; ++i) {
        const double cx = (double(i % cols) + 0.5) * cell, cy = (double(i / cols) + 0.5) * cell;
        // The remainder is 0 to 12, which gives 8 to 20 vertices.
        const int k = 8 + int(rng() % 13);
        auto& ring = f.polygons[size_t(i)];
        for (int j = 0; j < k; ++j) {
            // The radius stays between 0.25 and 0.45 of the cell, under half of it, so
            // neighbouring polygons can't overlap. The angle only grows, so a ring doesn't cross
            // itself. The first vertex is not repeated at the end; SaveOgr adds it for the peers.
            const double a = 2 * M_PI * j / k, r = cell * (0.25 + 0.2 * u(rng));
            ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
        // The offset is at most 0.225 of a cell each way, about 17 units in a cell of 75, so the
        // point stays in its own cell.
        f.points[size_t(i)] = {cx + cell * 0.45 * (u(rng) - 0.5), cy + cell * 0.45 * (u(rng) - 0.5)};
    }
    return f;
}

// Writes the polygons or the points as one layer of our own format. The order matters: the store
// is registered in gis, the empty layer is created on disk, a layer object opens it, the objects
// are added through the cache, and SaveLayer writes them before the layer is deleted.
void SaveOurs(const QString& base, const SFeatures& f, bool points)
{
    CGisMain& gis = *CGisMain::GetGisMain();
    // The cast is needed because 1 << 36 doesn't fit in an int.
    CVectorCache cache(&gis, int64_t(1) << 36);
    CVectorLoader loader(&gis, &cache);
    gis.SetVectorStore(&cache, &loader);
    CVectorLayerStorageFile storage(base);
    storage.m_mapHeader.SetNextObjectId(1);
    if (CGisError* e = loader.CreateNewLayer(&storage, 1, nullptr, nullptr)) Die(e->m_text);
    auto* layer = new CVectorGeoLayer(&gis);
    // The layer gets its own storage object on the heap for the same base path; the local one
    // above only serves to create the files.
    layer->m_layerStorage = new CVectorLayerStorageFile(base);
    if (CGisError* e = loader.OpenLayer(layer)) Die(e->m_text);
    const int64_t n = int64_t(points ? f.points.size() : f.polygons.size());
    if (points) {
        // A filled square symbol in the layer's own catalog.
        auto* symbol = new CStyleCatalogElementSymbol;
        // The anchor (5, 5) is the middle of the 10 x 10 square drawn below, so the symbol is
        // centred on its point.
        symbol->m_width = symbol->m_height = 10;
        symbol->m_anchorX = symbol->m_anchorY = 5;
        // The same black as the fill of the square below. The points themselves carry 0xFFC80000,
        // the red that the Mapnik and QGIS scripts use.
        symbol->m_keyColor1 = 0xFF000000;
        auto* square = new CVectorObject;
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
        p.m_points = {{0, 0, 0, 0}, {10, 0, 0, 0}, {10, 10, 0, 0}, {0, 10, 0, 0}};
        square->m_primitives.push_back(std::move(p));
        square->m_style.SetPolyFillStyleSolid(0xFF000000);
        square->m_style.SetPolyLineStyleNone();
        symbol->AddObject(square);
        CStyleCatalog* catalog = layer->GetStyleCatalog();
        catalog->UpdateSymbolStyle(-1, symbol, true);
        catalog->m_modified = true;
    }
    int64_t first = 0;
    // One call covers all n objects, which then take the consecutive ids first, first + 1 and so
    // on.
    loader.GetNewObjectUID(layer, &first, n);
    for (int64_t i = 0; i < n; ++i) {
        CVectorObject* o = layer->CreateNewObject(first + i, nullptr, 1);
        CVectorPrimitive p;
        if (points) {
            const C2DPoint& q = f.points[size_t(i)];
            // A point object has two points here: the position and one 20 map units to its right,
            // half of kSymbolSize. This is how the symbol size gets into our data in map units,
            // whereas the peers are given it in pixels.
            p.Initialize(CVectorPrimitive::TYPE_POINT, 2, 0);
            p.m_points[0] = {q.x, q.y, 0, 0};
            p.m_points[1] = {q.x + kSymbolSize / 2, q.y, 0, 0};
            o->m_style.SetPointStyle(0, 0xFFC80000, 2, 0xFFC0C0C0);
        } else {
            const auto& ring = f.polygons[size_t(i)];
            p.Initialize(CVectorPrimitive::TYPE_POLYGON, int(ring.size()), 1);
            for (size_t k = 0; k < ring.size(); ++k) p.m_points[k] = {ring[k].x, ring[k].y, 0, 0};
            // The colour is #204080, or 32,64,128 as the QGIS script writes it, and the outline is
            // off in all three programs, so that they fill the same shapes.
            o->m_style.SetPolyFillStyleSolid(0xFF204080);
            o->m_style.SetPolyLineStyleNone();
        }
        o->m_primitives.push_back(std::move(p));
        // Has to come after the primitive is moved into the object, since the bounds are taken
        // from its points.
        o->m_entry->CalcMinMax();
        cache.AddObject(o, false);
    }
    if (CGisError* e = loader.SaveLayer(layer)) Die(e->m_text);
    delete layer;
    // The cache and the loader are locals of this function, so gis must let go of them before they
    // are destroyed; otherwise it would keep dangling pointers.
    gis.SetVectorStore(nullptr, nullptr);
}

// The styled lines: a zigzag of 20 vertices across each cell.
std::vector<std::vector<C2DPoint>> MakeLines(int64_t n)
{
    std::vector<std::vector<C2DPoint>> lines;
    lines.resize(size_t(n));
    const double h = kExtent * 9 / 16;
    // The same kind of grid as in Make. For 100000 lines a cell is about 237 map units wide and
    // there are 421 columns.
    const double cell = std::sqrt(kExtent * h / double(n));
    const int64_t cols = std::max<int64_t>(1, int64_t(kExtent / cell));
    for (int64_t i = 0; i < n; ++i) {
        // x0 is the left edge of the cell but y0 is its middle. The vertices run from 0.05 to 0.95
        // of the width and alternate 0.2 of a cell above and below the middle, so the lines stay
        // clear of their neighbours.
        const double x0 = double(i % cols) * cell, y0 = (double(i / cols) + 0.5) * cell;
        for (int k = 0; k < 20; ++k)
            lines[size_t(i)].push_back({x0 + cell * (0.05 + 0.9 * k / 19.0), y0 + cell * ((k % 2) ? 0.2 : -0.2)});
    }
    return lines;
}

// Lengths are multiples of the line width. At a width of 2 px the buffer of 3 is a 6 px casing,
// the dashes 4, 2 are 8 and 4 px, Skip (5) is 10 px, Skip (20) is 40 px and the chevron measures 7
// x 8 px. c_mapnikLines holds these results as literals, so a change here or in kLineWidth must be
// carried over there. The casing comes first so that the dashes lie on top of it.
const char* c_lineStyle = "Begin (0, \"bench\"); LineColor (2); CreateBuffer (3); FillColor (2); FillBuffer; "
                          "LineColor (1); DashPattern (4, 2); DrawLine; DashPattern; LineWidth (0.5); Skip (5); "
                          "RepeatPoint; MoveTo ((3.5, -2)); LineTo ((0, 0), (3.5, 2)); Skip (20); Repeat; End;";
constexpr double kLineWidth = 2;  // pixels

// Takes the same steps in the same order as SaveOurs, but the layer's catalog gets an imported
// line style instead of a symbol.
void SaveOurLines(const QString& base, const std::vector<std::vector<C2DPoint>>& lines)
{
    CGisMain& gis = *CGisMain::GetGisMain();
    CVectorCache cache(&gis, int64_t(1) << 36);
    CVectorLoader loader(&gis, &cache);
    gis.SetVectorStore(&cache, &loader);
    CVectorLayerStorageFile storage(base);
    storage.m_mapHeader.SetNextObjectId(1);
    if (CGisError* e = loader.CreateNewLayer(&storage, 1, nullptr, nullptr)) Die(e->m_text);
    auto* layer = new CVectorGeoLayer(&gis);
    layer->m_layerStorage = new CVectorLayerStorageFile(base);
    if (CGisError* e = loader.OpenLayer(layer)) Die(e->m_text);
    CStyleCatalog* catalog = layer->GetStyleCatalog();
    if (CGisError* e = catalog->ImportLineStylesFromString(QString::fromLatin1(c_lineStyle), true)) Die(e->m_text);
    const int64_t n = int64_t(lines.size());
    int64_t first = 0;
    loader.GetNewObjectUID(layer, &first, n);
    for (int64_t i = 0; i < n; ++i) {
        CVectorObject* o = layer->CreateNewObject(first + i, nullptr, 1);
        CVectorPrimitive p;
        const auto& line = lines[size_t(i)];
        p.Initialize(CVectorPrimitive::TYPE_POLYLINE, int(line.size()), 1);
        for (size_t k = 0; k < line.size(); ++k) p.m_points[k] = {line[k].x, line[k].y, 0, 0};
        // Black is the colour of the dashes and chevrons and 0xFFB0B0B0 that of the casing,
        // matching the strokes in c_mapnikLines.
        o->m_style.SetLineStyle(0, float(kLineWidth), 0xFF000000, 3, 0xFFB0B0B0);
        o->m_primitives.push_back(std::move(p));
        o->m_entry->CalcMinMax();
        cache.AddObject(o, false);
    }
    if (CGisError* e = loader.SaveLayer(layer)) Die(e->m_text);
    delete layer;
    // As in SaveOurs, gis must drop the local cache and loader before they go out of scope.
    gis.SetVectorStore(nullptr, nullptr);
}

void SaveOgrLines(const std::string& path, const std::vector<std::vector<C2DPoint>>& lines)
{
    GDALDriverH driver = GDALGetDriverByName("ESRI Shapefile");
    // A missing driver leaves ds null as well, so the one check below covers both failures.
    GDALDatasetH ds = driver ? GDALCreate(driver, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr;
    if (!ds) Die(QStringLiteral("cannot write %1").arg(QString::fromStdString(path)));
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "lines", nullptr, wkbLineString, nullptr);
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    for (const auto& line : lines) {
        OGRFeatureH feature = OGR_F_Create(defn);
        OGRGeometryH g = OGR_G_CreateGeometry(wkbLineString);
        for (const C2DPoint& q : line) OGR_G_AddPoint_2D(g, q.x, q.y);
        // The feature takes over the geometry, so OGR_F_Destroy frees both and the geometry must
        // not be destroyed separately.
        OGR_F_SetGeometryDirectly(feature, g);
        if (OGR_L_CreateFeature(layer, feature) != OGRERR_NONE) Die(QStringLiteral("cannot write a feature"));
        OGR_F_Destroy(feature);
    }
    GDALClose(ds);
}

// Writes one layer for the peers. With create the file is made anew; without it an existing file
// is opened for update and gets a further layer, which is how polygons and points end up in the
// same GeoPackage.
void SaveOgr(const char* driverName, const std::string& path, const char* name, const SFeatures& f, bool points,
             bool create)
{
    GDALDriverH driver = GDALGetDriverByName(driverName);
    if (!driver) Die(QStringLiteral("no OGR driver %1").arg(QString::fromLatin1(driverName)));
    GDALDatasetH ds = create ? GDALCreate(driver, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr)
                             : GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
    if (!ds) Die(QStringLiteral("cannot write %1").arg(QString::fromStdString(path)));
    // No spatial reference is stored. The Mapnik script gives the map and its layers the same one,
    // so no reprojection enters its draw time.
    OGRLayerH layer = GDALDatasetCreateLayer(ds, name, nullptr, points ? wkbPoint : wkbPolygon, nullptr);
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    // All features go into one transaction, because a GeoPackage is an SQLite database and
    // committing each insert by itself would be very slow.
    if (OGR_L_StartTransaction(layer) != OGRERR_NONE) Die(QStringLiteral("no transaction"));
    const size_t n = points ? f.points.size() : f.polygons.size();
    for (size_t i = 0; i < n; ++i) {
        OGRFeatureH feature = OGR_F_Create(defn);
        OGRGeometryH g;
        if (points) {
            g = OGR_G_CreateGeometry(wkbPoint);
            OGR_G_SetPoint_2D(g, 0, f.points[i].x, f.points[i].y);
        } else {
            OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
            const auto& r = f.polygons[i];
            // OGR expects a closed ring, so the loop runs one step past the end and the modulo
            // brings back the first vertex: 8 vertices give 9 points.
            for (size_t k = 0; k <= r.size(); ++k) OGR_G_AddPoint_2D(ring, r[k % r.size()].x, r[k % r.size()].y);
            g = OGR_G_CreateGeometry(wkbPolygon);
            // Ownership passes from ring to polygon and then from polygon to feature, so
            // destroying the feature frees all three.
            OGR_G_AddGeometryDirectly(g, ring);
        }
        OGR_F_SetGeometryDirectly(feature, g);
        if (OGR_L_CreateFeature(layer, feature) != OGRERR_NONE) Die(QStringLiteral("cannot write a feature"));
        OGR_F_Destroy(feature);
    }
    if (OGR_L_CommitTransaction(layer) != OGRERR_NONE) Die(QStringLiteral("cannot commit"));
    // Closing writes out what is still buffered; the peers open the file only after that.
    GDALClose(ds);
}

struct SRun {
    double wall = 0;  // seconds, process start to end
    double draw = 0;  // milliseconds, the program's own figure (last line)
    // Starts as false, so a run that is given up early counts as failed with zero times.
    bool ok = false;
};

// Runs a drawing program to its end and collects both figures from that one run: the wall time
// measured here and the draw time the program prints itself.
SRun RunProcess(const QString& program, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child gets a copy of this environment with the offscreen platform set, so that Qt
    // programs draw without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    SRun r;
    const double t0 = Now();
    p.start(program, args);
    // Waits up to an hour. It also returns false when the program can't be started; the result is
    // then returned as failed without a message.
    if (!p.waitForFinished(3600 * 1000)) return r;
    // Taken before the output is parsed, so only the process itself is timed.
    r.wall = Now() - t0;
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(u'\n');
    bool ok = false;
    // Only the last line is read, so notes printed earlier do no harm: "note" followed by "812.5"
    // gives 812.5. If the last line isn't a number, ok stays false and the run fails even with
    // exit code 0.
    r.draw = lines.isEmpty() ? 0 : lines.last().trimmed().toDouble(&ok);
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && ok;
    if (!r.ok)
        std::fprintf(stderr, "%s failed: %s\n", program.toUtf8().constData(),
                     QString::fromUtf8(p.readAllStandardError()).right(2000).toUtf8().constData());
    return r;
}

const char* c_mapnik = R"PY(
import sys, time
t0 = time.time()
import mapnik
folder, minx, miny, maxx, maxy, size, out = sys.argv[1], *map(float, sys.argv[2:7]), sys.argv[7]
srs = '+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m +no_defs'
xml = f'''<Map background-color="white" srs="{srs}">
<Style name="poly"><Rule><PolygonSymbolizer fill="#204080"/></Rule></Style>
<Style name="pt"><Rule><MarkersSymbolizer marker-type="ellipse" width="{size}" height="{size}" fill="#c80000"
  stroke-width="0" allow-overlap="true" ignore-placement="true"/></Rule></Style>
<Layer name="polys" srs="{srs}"><StyleName>poly</StyleName><Datasource><Parameter name="type">shape</Parameter>
  <Parameter name="file">{folder}/polys.shp</Parameter></Datasource></Layer>
<Layer name="points" srs="{srs}"><StyleName>pt</StyleName><Datasource><Parameter name="type">shape</Parameter>
  <Parameter name="file">{folder}/points.shp</Parameter></Datasource></Layer>
</Map>'''
m = mapnik.Map(1920, 1080)
mapnik.load_map_from_string(m, xml)
m.zoom_to_box(mapnik.Box2d(minx, miny, maxx, maxy))
image = mapnik.Image(1920, 1080)
t = time.time()
mapnik.render(m, image)
draw = (time.time() - t) * 1000
image.save(out, 'png')
print(draw)
)PY";

// The same look as the line style at W = 2 px: a casing 6 px wide, the dashed line, chevrons
// every 40 px starting 10 px in.
const char* c_mapnikLines = R"PY(
import sys, time
t0 = time.time()
import mapnik
folder, minx, miny, maxx, maxy, out = sys.argv[1], *map(float, sys.argv[2:6]), sys.argv[6]
srs = '+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m +no_defs'
xml = f'''<Map background-color="white" srs="{srs}">
<Style name="line"><Rule>
  <LineSymbolizer stroke="#b0b0b0" stroke-width="6"/>
  <LineSymbolizer stroke="#000000" stroke-width="2" stroke-dasharray="8,4"/>
  <MarkersSymbolizer placement="line" spacing="40" marker-type="arrow" width="7" height="8" fill="#000000"
    allow-overlap="true" ignore-placement="true"/>
</Rule></Style>
<Layer name="lines" srs="{srs}"><StyleName>line</StyleName><Datasource><Parameter name="type">shape</Parameter>
  <Parameter name="file">{folder}/lines.shp</Parameter></Datasource></Layer>
</Map>'''
m = mapnik.Map(1920, 1080)
mapnik.load_map_from_string(m, xml)
m.zoom_to_box(mapnik.Box2d(minx, miny, maxx, maxy))
image = mapnik.Image(1920, 1080)
t = time.time()
mapnik.render(m, image)
draw = (time.time() - t) * 1000
image.save(out, 'png')
print(draw)
)PY";

// Only the render job lies between the two clock readings; loading QGIS and opening the layers
// count only in the wall time. QGIS takes its layer list from the top down, so points come before
// polys here, while the Mapnik map lists them from the bottom up. The flush in the last print is
// needed because os._exit doesn't empty Python's buffers.
const char* c_qgis = R"PY(
import sys, time
from qgis.core import (QgsApplication, QgsVectorLayer, QgsFillSymbol, QgsMarkerSymbol, QgsMapSettings,
                       QgsRectangle, QgsMapRendererSequentialJob)
from qgis.PyQt.QtCore import QSize
from qgis.PyQt.QtGui import QColor
folder, minx, miny, maxx, maxy, size, out = sys.argv[1], *map(float, sys.argv[2:7]), sys.argv[7]
QgsApplication.setPrefixPath('/usr', True)
app = QgsApplication([], False)
app.initQgis()
polys = QgsVectorLayer(folder + '/data.gpkg|layername=polys', 'polys', 'ogr')
points = QgsVectorLayer(folder + '/data.gpkg|layername=points', 'points', 'ogr')
polys.renderer().setSymbol(QgsFillSymbol.createSimple({'color': '32,64,128,255', 'outline_style': 'no'}))
points.renderer().setSymbol(QgsMarkerSymbol.createSimple({'name': 'square', 'color': '200,0,0,255', 'size': str(size),
                                                           'size_unit': 'Pixel', 'outline_style': 'no'}))
settings = QgsMapSettings()
settings.setLayers([points, polys])
settings.setOutputSize(QSize(1920, 1080))
settings.setExtent(QgsRectangle(minx, miny, maxx, maxy))
settings.setBackgroundColor(QColor(255, 255, 255))
job = QgsMapRendererSequentialJob(settings)
t = time.time()
job.start()
job.waitForFinished()
draw = (time.time() - t) * 1000
job.renderedImage().save(out, 'PNG')
print(draw, flush=True)
import os
os._exit(0)  # QGIS's own shutdown crashes in scripts; the figures are out
)PY";

}  // namespace

// Writes the same features in three formats, has each program draw them at both extents, then
// repeats this with lines for Mapnik. All drawing happens in child processes, so each run starts
// with nothing loaded by this one.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) Die(QStringLiteral("usage: bench_render FOLDER [N]"));
    // Made absolute because the path is handed on to other programs and to the Python scripts.
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const int64_t n = argc > 2 ? std::atoll(argv[2]) : 1000000;
    QDir().mkpath(folder);
    CGisError::SetConsoleDescriptor(-1);
    // Must exist before SaveOurs and SaveOurLines are called, since they fetch it through
    // GetGisMain.
    CGisMain gis(CGisMain::EStartup::Bare);
    // Registers the drivers that SaveOgr and SaveOgrLines look up by name.
    GDALAllRegister();

    std::printf("making %lld polygons and %lld points...\n", (long long)n, (long long)n);
    const SFeatures f = Make(n);
    SaveOurs(folder + QStringLiteral("/polys"), f, false);
    SaveOurs(folder + QStringLiteral("/points"), f, true);
    const std::string base = folder.toStdString();
    SaveOgr("ESRI Shapefile", base + "/polys.shp", "polys", f, false, true);
    SaveOgr("ESRI Shapefile", base + "/points.shp", "points", f, true, true);
    // A file left by an earlier run is removed, so the first call below starts a new one and the
    // second adds the points layer to it.
    QFile::remove(folder + QStringLiteral("/data.gpkg"));
    SaveOgr("GPKG", base + "/data.gpkg", "polys", f, false, true);
    SaveOgr("GPKG", base + "/data.gpkg", "points", f, true, false);
    QFile mapnikScript(folder + QStringLiteral("/mapnik_draw.py")), qgisScript(folder + QStringLiteral("/qgis_draw.py"));
    mapnikScript.open(QIODevice::WriteOnly);
    mapnikScript.write(c_mapnik);
    mapnikScript.close();
    qgisScript.open(QIODevice::WriteOnly);
    qgisScript.write(c_qgis);
    qgisScript.close();

    // Looked up relative to this program's own directory, so velta-render is expected in a bin
    // folder next to it, whatever the current directory is.
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/velta-render");
    const double h = kExtent * 9 / 16;
    // Both boxes have the 16:9 shape of the image, so no program has to widen the extent to fit.
    // The second one spans 45000 to 55000 in x and 25312.5 to 30937.5 in y.
    struct SCase {
        const char* name;
        double minx, miny, maxx, maxy;
    } cases[] = {
        {"full extent", 0, 0, kExtent, h},
        {"1:10 zoom", kExtent * 0.45, h * 0.45, kExtent * 0.55, h * 0.55},
    };
    std::printf("%-12s %-8s %12s %12s %12s %10s %10s\n", "case", "timing", "velta", "mapnik", "qgis", "mapnik/v",
                "qgis/v");
    for (const SCase& c : cases) {
        // Pixels per map unit: 1920 / 100000 = 0.0192 at the full extent, so the peers get a
        // symbol of 0.768 px, and of 7.680 px at the tenth.
        const double zoom = kWidth / (c.maxx - c.minx);
        const QString px = QString::number(kSymbolSize * zoom, 'f', 3);
        // velta-render takes the extent as one argument joined by commas; the scripts take the
        // same four numbers as separate arguments, which is what box is for.
        const QString extent = QStringLiteral("%1,%2,%3,%4").arg(c.minx, 0, 'f', 3).arg(c.miny, 0, 'f', 3)
                                   .arg(c.maxx, 0, 'f', 3).arg(c.maxy, 0, 'f', 3);
        const QStringList box = {QString::number(c.minx, 'f', 3), QString::number(c.miny, 'f', 3),
                                 QString::number(c.maxx, 'f', 3), QString::number(c.maxy, 'f', 3)};
        const SRun ours = RunProcess(tool, {folder + QStringLiteral("/polys"), folder + QStringLiteral("/points"),
                                            QStringLiteral("--size"), QStringLiteral("1920x1080"), QStringLiteral("--extent"),
                                            extent, QStringLiteral("-o"), folder + QStringLiteral("/velta.png"),
                                            QStringLiteral("--time")});
        const SRun mapnik = RunProcess(QStringLiteral("/usr/bin/python3"),
                                       QStringList{mapnikScript.fileName(), folder} + box +
                                           QStringList{px, folder + QStringLiteral("/mapnik.png")});
        const SRun qgis = RunProcess(QStringLiteral("/usr/bin/python3"),
                                     QStringList{qgisScript.fileName(), folder} + box +
                                         QStringList{px, folder + QStringLiteral("/qgis.png")});
        // Gives NaN when either run failed or our time is zero, so the table shows nan instead of
        // a misleading ratio. A peer at 3 s against our 1.5 s gives 2.00; above 1 means ours is
        // faster.
        auto ratio = [](const SRun& peer, double peerValue, const SRun& us, double usValue) {
            return peer.ok && us.ok && usValue > 0 ? peerValue / usValue : std::nan("");
        };
        // The cold and the warm row come from the same run of each program: wall is in seconds,
        // draw in milliseconds.
        std::printf("%-12s %-8s %11.3fs %11.3fs %11.3fs %10.2f %10.2f\n", c.name, "cold", ours.wall, mapnik.wall,
                    qgis.wall, ratio(mapnik, mapnik.wall, ours, ours.wall), ratio(qgis, qgis.wall, ours, ours.wall));
        std::printf("%-12s %-8s %10.1fms %10.1fms %10.1fms %10.2f %10.2f\n", c.name, "warm", ours.draw, mapnik.draw,
                    qgis.draw, ratio(mapnik, mapnik.draw, ours, ours.draw), ratio(qgis, qgis.draw, ours, ours.draw));
        // Shows the finished case at once even when the output goes to a pipe, as the next case
        // may take long.
        std::fflush(stdout);
    }

    // Styled lines against Mapnik.
    const int64_t lineCount = std::max<int64_t>(1, n / 10);
    std::printf("making %lld styled polylines...\n", (long long)lineCount);
    const auto lines = MakeLines(lineCount);
    SaveOurLines(folder + QStringLiteral("/lines"), lines);
    SaveOgrLines(base + "/lines.shp", lines);
    QFile linesScript(folder + QStringLiteral("/mapnik_lines.py"));
    linesScript.open(QIODevice::WriteOnly);
    linesScript.write(c_mapnikLines);
    linesScript.close();
    std::printf("%-12s %-8s %12s %12s %10s\n", "lines", "timing", "velta", "mapnik", "mapnik/v");
    // The same two extents, but without a symbol size: the widths are in pixels and don't follow
    // the zoom. The script therefore expects the output path right after the box, as its sixth
    // argument.
    for (const SCase& c : cases) {
        const QString extent = QStringLiteral("%1,%2,%3,%4").arg(c.minx, 0, 'f', 3).arg(c.miny, 0, 'f', 3)
                                   .arg(c.maxx, 0, 'f', 3).arg(c.maxy, 0, 'f', 3);
        const QStringList box = {QString::number(c.minx, 'f', 3), QString::number(c.miny, 'f', 3),
                                 QString::number(c.maxx, 'f', 3), QString::number(c.maxy, 'f', 3)};
        const SRun ours = RunProcess(tool, {folder + QStringLiteral("/lines"), QStringLiteral("--size"),
                                            QStringLiteral("1920x1080"), QStringLiteral("--extent"), extent,
                                            QStringLiteral("-o"), folder + QStringLiteral("/velta_lines.png"),
                                            QStringLiteral("--time")});
        const SRun mapnik = RunProcess(QStringLiteral("/usr/bin/python3"),
                                       QStringList{linesScript.fileName(), folder} + box +
                                           QStringList{folder + QStringLiteral("/mapnik_lines.png")});
        auto ratio = [](const SRun& peer, double peerValue, const SRun& us, double usValue) {
            return peer.ok && us.ok && usValue > 0 ? peerValue / usValue : std::nan("");
        };
        std::printf("%-12s %-8s %11.3fs %11.3fs %10.2f\n", c.name, "cold", ours.wall, mapnik.wall,
                    ratio(mapnik, mapnik.wall, ours, ours.wall));
        std::printf("%-12s %-8s %10.1fms %10.1fms %10.2f\n", c.name, "warm", ours.draw, mapnik.draw,
                    ratio(mapnik, mapnik.draw, ours, ours.draw));
        std::fflush(stdout);
    }
    // Failed drawing runs don't change the exit code; they appear as nan in the table and as
    // messages on stderr.
    return 0;
}
