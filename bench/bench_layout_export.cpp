// An A1 layout at 300 dpi (7016 x 9933 pixels) whose one frame shows 10^5 polygons, exported
// to BMP and to JPEG, against QGIS (python3-qgis, QgsLayoutExporter.exportToImage of a print
// layout with one map item over the same polygons in a shapefile) in the same run. Prints the
// export times, QGIS/ours and our peak resident memory during each export. JPEGs are written at
// quality 75, the quality QGIS writes by default.
//
//   bench_layout_export FOLDER [N]     N defaults to 100000
#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "core/settings/MapSettings.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gdal.h>
#include <ogr_api.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Side of the square, in map units, in which the polygon centres lie. The frame shows its full
// width.
constexpr double kExtent = 100000;
// Page and frame sizes are in metres; RunQgis turns them into millimetres.
constexpr double kPageW = 0.594, kPageH = 0.841;  // A1
constexpr double kFrameX = 0.01, kFrameY = -0.01, kFrameW = 0.574, kFrameH = 0.821;
constexpr int kDpi = 300;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

[[noreturn]] void Die(const QString& text)
{
    std::fprintf(stderr, "bench_layout_export: %s\n", text.toUtf8().constData());
    std::exit(1);
}

// Peak resident memory since the last reset, MB.
void ResetPeak()
{
    // On Linux, writing 5 here sets VmHWM back to the current resident size. The temporary stream
    // is flushed and closed at the end of the statement. If the write fails, nothing is reported
    // and VmHWM stays the peak of the whole process.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// VmHWM (the peak) or VmRSS (now) of /proc/self/status, MB.
double StatusMb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The key includes its colon, so what follows it is blanks, a number and "kB". atof skips the
    // blanks and stops at the unit: 204800 kB gives 200. A key that isn't found gives 0.
    const size_t len = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, len, key) == 0) return std::atof(line.c_str() + len) / 1024;
    return 0;
}

// Makes n regular octagons with random centres and sizes. Rings are left open, with eight points
// and no repeat of the first; a polygon may overlap others or reach past the edge of the square.
std::vector<std::vector<C2DPoint>> MakePolygons(int n)
{
    std::vector<std::vector<C2DPoint>> out;
    // A fixed seed, so repeated runs of the same build draw the same polygons.
    std::mt19937_64 rng(35);
    std::uniform_real_distribution<double> u(0, 1);
    // The side of one cell if the square were split into n equal cells. For n = 100000 it is about
    // 316, so the radii run from about 63 to 158.
    const double cell = kExtent / std::sqrt(double(n));
    for (int i = 0; i < n; ++i) {
        const double cx = u(rng) * kExtent, cy = u(rng) * kExtent, r = cell * (0.2 + 0.3 * u(rng));
        std::vector<C2DPoint> ring;
        for (int k = 0; k < 8; ++k) {
            const double a = k * M_PI / 4;
            ring.push_back(C2DPoint{cx + r * std::cos(a), cy + r * std::sin(a)});
        }
        out.push_back(std::move(ring));
    }
    return out;
}

// Writes the rings as the polygon shapefile polys.shp, which the QGIS script reads. GDAL's drivers
// must be registered first, or the driver lookup gives null and the run ends.
void SaveShapefile(const std::string& path, const std::vector<std::vector<C2DPoint>>& polygons)
{
    GDALDriverH driver = GDALGetDriverByName("ESRI Shapefile");
    GDALDatasetH ds = driver ? GDALCreate(driver, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr;
    if (!ds) Die(QStringLiteral("cannot write %1").arg(QString::fromStdString(path)));
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "polys", nullptr, wkbPolygon, nullptr);
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    for (const auto& r : polygons) {
        OGRFeatureH feature = OGR_F_Create(defn);
        OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
        // Runs one step past the last point, and the remainder brings it back to index 0. Eight
        // points are added as 0 to 7 and then 0 again, which closes the ring as OGR expects.
        for (size_t k = 0; k <= r.size(); ++k) OGR_G_AddPoint_2D(ring, r[k % r.size()].x, r[k % r.size()].y);
        OGRGeometryH g = OGR_G_CreateGeometry(wkbPolygon);
        // The "Directly" calls hand over ownership: the polygon takes the ring and the feature
        // takes the polygon. Destroying the feature therefore frees all three, and freeing the
        // ring or polygon separately would free them twice.
        OGR_G_AddGeometryDirectly(g, ring);
        OGR_F_SetGeometryDirectly(feature, g);
        if (OGR_L_CreateFeature(layer, feature) != OGRERR_NONE) Die(QStringLiteral("cannot write a feature"));
        OGR_F_Destroy(feature);
    }
    // Closing writes out what GDAL still buffers. It has to happen before QGIS, a separate
    // process, opens the file.
    GDALClose(ds);
}

// Reads its arguments by position: folder, output, four extent values, then frame, page and dpi,
// in the order RunQgis builds them. The clock covers the export call alone, not the start of QGIS
// or loading the layer. The last line printed is the time in seconds, or -1 if the export failed.
const char* c_qgis = R"PY(
import sys, time
from qgis.core import (QgsApplication, QgsVectorLayer, QgsProject, QgsPrintLayout, QgsLayoutItemMap,
                       QgsLayoutSize, QgsLayoutPoint, QgsUnitTypes, QgsLayoutExporter, QgsRectangle, QgsFillSymbol)
app = QgsApplication([], False)
app.initQgis()
folder, out = sys.argv[1], sys.argv[2]
x0, y0, x1, y1 = map(float, sys.argv[3:7])
fx, fy, fw, fh, pw, ph, dpi = map(float, sys.argv[7:14])
layer = QgsVectorLayer(folder + '/polys.shp', 'polys', 'ogr')
layer.renderer().setSymbol(QgsFillSymbol.createSimple({'color': '32,64,128', 'outline_style': 'no'}))
project = QgsProject.instance()
project.addMapLayer(layer)
layout = QgsPrintLayout(project)
layout.initializeDefaults()
mm = QgsUnitTypes.LayoutMillimeters
layout.pageCollection().page(0).setPageSize(QgsLayoutSize(pw, ph, mm))
item = QgsLayoutItemMap(layout)
item.attemptMove(QgsLayoutPoint(fx, fy, mm))
item.attemptResize(QgsLayoutSize(fw, fh, mm))
item.setLayers([layer])
item.setExtent(QgsRectangle(x0, y0, x1, y1))
item.setFrameEnabled(False)
layout.addLayoutItem(item)
settings = QgsLayoutExporter.ImageExportSettings()
settings.dpi = dpi
t = time.time()
result = QgsLayoutExporter(layout).exportToImage(out, settings)
elapsed = time.time() - t
app.exitQgis()
print(elapsed if result == QgsLayoutExporter.Success else -1)
)PY";

// Runs the script in a separate Python process and waits for it, so QGIS isn't running while our
// own export is timed. Returns the seconds the script measured, or -1 on failure.
double RunQgis(const QString& script, const QString& folder, const QString& out)
{
    // Page metres per map unit, 0.574 / 100000 = 5.74e-6. The frame's height then covers 0.821 /
    // 5.74e-6, about 143031 units, so the extent reaches from y = 100000 down to about -43031.
    const double ratio = kFrameW / kExtent;
    const double viewH = kFrameH / ratio;
    QStringList args{script, folder, out};
    // QGIS measures the frame's position downwards from the top of the page, so kFrameY changes
    // sign: -0.01 m becomes 10 mm. Seventeen digits let Python read back exactly the same doubles.
    for (double v : {0.0, kExtent - viewH, kExtent, kExtent, kFrameX * 1000, -kFrameY * 1000, kFrameW * 1000,
                     kFrameH * 1000, kPageW * 1000, kPageH * 1000, double(kDpi)})
        args << QString::number(v, 'g', 17);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/python3"), args);
    // The limit is in milliseconds, one hour. A program that could not be started also gives false
    // here, so a missing Python ends in -1 as well.
    if (!p.waitForFinished(3600 * 1000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s\n", p.readAllStandardError().constData());
        return -1;
    }
    bool ok = false;
    // Other output may come before the time, so just the last line is read. Trimming comes first,
    // or the final newline would leave an empty last piece. The script's own -1 passes through
    // unchanged.
    const double t = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(u'\n').last().toDouble(&ok);
    return ok ? t : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this must come first. A
    // platform the user has already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) Die(QStringLiteral("usage: bench_layout_export FOLDER [N]"));
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int n = argc > 2 ? std::atoi(argv[2]) : 100000;
    QDir().mkpath(folder);
    GDALAllRegister();
    // The same rings go to the shapefile and to our layer, so both programs draw equal geometry.
    const auto polygons = MakePolygons(n);
    SaveShapefile((folder + QStringLiteral("/polys.shp")).toStdString(), polygons);

    CGisError::SetConsoleDescriptor(-1);
    CGisMain gis(CGisMain::EStartup::Bare);
    gis.CreateSettings();
    gis.CreateStandardStyleCatalog();
    gis.CreateVectorStore();
    CVectorGeoLayer* layer = gis.CreateTemporaryGeoLayer(QStringLiteral("polys"), nullptr);
    int64_t uid = 1;
    for (const auto& ring : polygons) {
        CVectorObject* o = layer->CreateNewObject(uid++, nullptr, 1);
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_POLYGON, int(ring.size()), 1);
        // Points are assigned by index, so Initialize has to have sized the array for the ring.
        // The ring stays open here, unlike in the shapefile.
        for (size_t k = 0; k < ring.size(); ++k) p.m_points[k] = CVectorPoint{ring[k].x, ring[k].y, 0, 0};
        o->m_primitives.push_back(std::move(p));
        // Opaque 20 40 80 in hex is 32, 64, 128, the fill colour in the QGIS script, and neither
        // side draws an outline. Change both places together.
        o->m_style.SetPolyFillStyleSolid(0xFF204080);
        o->m_style.SetPolyLineStyleNone();
        o->m_entry->CalcMinMax();
    }
    CPlainMap* map = gis.CreatePlainMap(gis.CreateMapSettings(), QStringLiteral("Карта"));
    map->SetTargetSize(800, 600, false);
    map->AddLayer(CVectorMapLayer::sCreate(layer), false);
    CMapSettings* ls = gis.CreateMapSettings();
    // The settings are filled in before the layout is created from them. The work area is the page
    // size in metres.
    ls->Layout = true;
    ls->UsePrinterPaperSize = false;
    ls->WorkArea = C2DPoint{kPageW, kPageH};
    CPlainMap* layout = gis.CreatePlainMap(ls, QStringLiteral("Отчет"));
    // No layer is added to the layout here: the page is the layer it already has at index 0.
    CVectorGeoLayer* page = dynamic_cast<CVectorGeoLayer*>(layout->GetLayer(0)->m_layer);
    CVectorObject* frame = page->CreateNewObject(1, nullptr, 1);
    CVectorPrimitive p;
    p.Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
    // Clockwise from the top left corner: (0.01, -0.01), (0.584, -0.01), (0.584, -0.831), (0.01,
    // -0.831). The list must keep the four points announced to Initialize.
    p.m_points = {{kFrameX, kFrameY, 0, 0},
                  {kFrameX + kFrameW, kFrameY, 0, 0},
                  {kFrameX + kFrameW, kFrameY - kFrameH, 0, 0},
                  {kFrameX, kFrameY - kFrameH, 0, 0}};
    SLayoutFramePart part;
    // The frame refers to the map by its GUID and not by a pointer, so the map has to stay alive
    // until the last export is done.
    part.m_guid = map->GetGuid();
    part.m_ratio = kFrameW / kExtent;
    part.m_flags = SLayoutFramePart::FLAG_FIXED_ORIGIN;
    // The map point at the frame's top left corner. With the ratio above it gives the same view as
    // the extent passed to QGIS, whose left edge is 0 and top edge kExtent.
    part.m_originX = 0;
    part.m_originY = kExtent;
    // Has to come before the primitive is moved into the frame object, as it writes the filled
    // part into p.
    part.To(p.InitializeForFrame());
    frame->m_primitives.push_back(std::move(p));
    frame->m_style.SetPolyFillStyleNone();
    frame->m_style.SetPolyLineStyleNone();
    frame->m_entry->CalcMinMax();

    QFile script(folder + QStringLiteral("/qgis_export.py"));
    if (!script.open(QIODevice::WriteOnly)) Die(QStringLiteral("cannot write the QGIS script"));
    script.write(c_qgis);
    // Closed here so that the whole script is on disk before Python reads it.
    script.close();

    std::printf("A1 at %d dpi, %d polygons\n%-6s %10s %10s %10s %12s %14s\n", kDpi, n, "format", "velta s", "qgis s",
                "qgis/v", "peak MB", "peak-start MB");
    for (const char* ext : {"bmp", "jpg"}) {
        CPlainMap::SLayoutExport e;
        e.m_path = folder + QStringLiteral("/velta.") + QString::fromLatin1(ext);
        e.m_format = ext[0] == 'j' ? 1 : 0;
        e.m_dpi = kDpi;
        e.m_quality = 75;  // the quality QGIS writes by default
        e.m_width = int(kPageW * 1000 * kDpi / 25.4);
        // Metres to millimetres, then to inches and pixels: 841 * 300 / 25.4 is about 9933.07, cut
        // to 9933.
        e.m_height = int(kPageH * 1000 * kDpi / 25.4);
        // Reset first, then read the starting size, then export. Peak minus start is then the
        // memory the export needed on top of the loaded polygons.
        ResetPeak();
        const double start = StatusMb("VmRSS:");
        const double t0 = Now();
        if (CGisError* error = layout->ExportLayout(e)) Die(error->m_text);
        const double ours = Now() - t0;
        // Read before the QGIS run, so that nothing done for that run can raise our figure.
        const double peak = StatusMb("VmHWM:");
        const double qgis = RunQgis(script.fileName(), folder, folder + QStringLiteral("/qgis.") + QString::fromLatin1(ext));
        // A failed QGIS run shows -1 as its time and 0 as the ratio; our own numbers are still
        // printed.
        std::printf("%-6s %10.2f %10.2f %10.2f %12.1f %14.1f\n", ext, ours, qgis, qgis > 0 ? qgis / ours : 0.0, peak,
                    peak - start);
        // Lets the finished row appear at once even when the output goes to a pipe, since the next
        // format takes a while.
        std::fflush(stdout);
    }
    // The layout goes first, because its frame refers to the map.
    delete layout;
    delete map;
    return 0;
}
