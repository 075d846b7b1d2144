// Converter benchmark: N polygons of 20 vertices with five columns, written by OGR as a TAB and
// as a MIF with a Bounds clause; mapinfoconv TAB to MIF and MIF to TAB against ogr2ogr with the
// same options (FORMAT, ENCODING=CP1251, BOUNDS), best of three runs taken in turns. Prints both
// times (elapsed and the child's processor time) and the ratios ogr2ogr/ours per direction.
//   bench_mapinfoconv [N] (default 1000000)
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr double kCell = 100;
constexpr int kPerRow = 1000;

bool Make(const QString& path, bool mif, long n, const double box[4])
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("MapInfo File");
    CPLStringList ds, lo;
    ds.SetNameValue("FORMAT", mif ? "MIF" : "TAB");
    lo.SetNameValue("ENCODING", "CP1251");
    lo.SetNameValue("BOUNDS", CPLSPrintf("%.17g,%.17g,%.17g,%.17g", box[0], box[1], box[2], box[3]));
    GDALDataset* out = driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, ds.List());
    if (!out) return false;
    // A system of its own: a MIF writes its Bounds inside the CoordSys clause.
    OGRSpatialReference srs;
    srs.importFromEPSG(32637);
    OGRLayer* layer = out->CreateLayer("polys", &srs, wkbPolygon, lo.List());
    struct {
        const char* name;
        OGRFieldType type;
        int width, precision;
    } fields[] = {{"id", OFTInteger, 0, 0}, {"name", OFTString, 20, 0}, {"area", OFTReal, 12, 2},
                  {"kind", OFTInteger, 0, 0}, {"note", OFTString, 30, 0}};
    for (const auto& f : fields) {
        OGRFieldDefn d(f.name, f.type);
        d.SetWidth(f.width);
        d.SetPrecision(f.precision);
        layer->CreateField(&d);
    }
    OGRFeature feature(layer->GetLayerDefn());
    for (long i = 0; i < n; ++i) {
        const double cx = (i % kPerRow) * kCell + kCell / 2, cy = (i / kPerRow) * kCell + kCell / 2;
        auto* ring = new OGRLinearRing;
        for (int k = 0; k <= 20; ++k) {
            const double a = 2 * M_PI * (k % 20) / 20;
            ring->addPoint(cx + 40 * std::cos(a), cy + 40 * std::sin(a));
        }
        auto* polygon = new OGRPolygon;
        polygon->addRingDirectly(ring);
        feature.SetGeometryDirectly(polygon);
        feature.SetField(0, int(i));
        feature.SetField(1, CPLSPrintf("parcel %ld", i));
        feature.SetField(2, polygon->get_Area());
        feature.SetField(3, int(i % 7));
        feature.SetField(4, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x87\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5");  // UTF-8
        feature.SetFID(OGRNullFID);
        if (layer->CreateFeature(&feature) != OGRERR_NONE) return false;
    }
    GDALClose(out);
    return true;
}

void Remove(const QString& path)
{
    const QFileInfo info(path);
    for (const QString& f : QDir(info.absolutePath()).entryList({info.completeBaseName() + QStringLiteral(".*")}))
        QFile::remove(info.absolutePath() + QLatin1Char('/') + f);
}

struct STimes {
    double wall = 1e30, cpu = 1e30;  // best of the runs: elapsed, and user + system of the child
};

double ChildCpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void RunOnce(const QStringList& argv, const QString& target, STimes& best)
{
    Remove(target);
    // The previous run's output goes to the disk first, so that no run pays for another's.
    sync();
    const double cpu0 = ChildCpu();
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(argv[0], argv.mid(1));
    p.waitForFinished(-1);
    const double wall = t.elapsed() / 1000.0, cpu = ChildCpu() - cpu0;
    if (p.exitCode() != 0)
        std::fprintf(stderr, "%s failed: %s%s\n", qPrintable(argv.join(QLatin1Char(' '))), p.readAllStandardOutput().constData(),
                     p.readAllStandardError().constData());
    best.wall = std::min(best.wall, wall);
    best.cpu = std::min(best.cpu, cpu);
}

// Three runs of each, taking turns, so that a change in the machine's load meets both.
void Compare(const char* what, const QStringList& ours, const QString& oursTarget, const QStringList& theirs,
             const QString& theirsTarget)
{
    STimes a, b;
    for (int run = 0; run < 3; ++run) {
        RunOnce(ours, oursTarget, a);
        RunOnce(theirs, theirsTarget, b);
    }
    std::printf("%-12s mapinfoconv %8.2f s (cpu %8.2f s)  ogr2ogr %8.2f s (cpu %8.2f s)  ratio ogr2ogr/ours %.2f (cpu %.2f)\n",
                what, a.wall, a.cpu, b.wall, b.cpu, b.wall / a.wall, b.cpu / a.cpu);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
    GDALAllRegister();
    QTemporaryDir dir;
    // BENCH_KEEP=1 keeps the files for a look.
    if (qEnvironmentVariableIsSet("BENCH_KEEP")) {
        dir.setAutoRemove(false);
        std::printf("files in %s\n", qPrintable(dir.path()));
    }
    const QString tab = dir.filePath(QStringLiteral("src.tab")), mif = dir.filePath(QStringLiteral("src.mif"));
    const long rows = (n + kPerRow - 1) / kPerRow;
    // The data extent, and the box the converter derives from it for a TAB source.
    const double extent[4] = {kCell / 2 - 40, kCell / 2 - 40, (kPerRow - 1) * kCell + kCell / 2 + 40,
                              (rows - 1) * kCell + kCell / 2 + 40};
    const double margin = std::max(extent[2] - extent[0], extent[3] - extent[1]) * 0.5e-6;
    const double grid[4] = {extent[0] - margin, extent[1] - margin, extent[2] + margin, extent[3] + margin};
    const double mifBox[4] = {-1000, -1000, kPerRow * kCell + 1000, rows * kCell + 1000};
    std::printf("making %ld polygons...\n", n);
    if (!Make(tab, false, n, grid) || !Make(mif, true, n, mifBox)) {
        std::fprintf(stderr, "cannot write the sources\n");
        return 1;
    }
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/OSGeo4W/bin/mapinfoconv");
    // The TAB source's own extent as OGR computes it (the grid rounds the generated one).
    GDALDataset* in = GDALDataset::FromHandle(GDALOpenEx(tab.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
    OGREnvelope env;
    if (!in || in->GetLayer(0)->GetExtent(&env, TRUE) != OGRERR_NONE) return 1;
    GDALClose(in);
    const double m = std::max(env.MaxX - env.MinX, env.MaxY - env.MinY) * 0.5e-6;
    const QString tabBounds = QString::asprintf("BOUNDS=%.17g,%.17g,%.17g,%.17g", env.MinX - m, env.MinY - m, env.MaxX + m, env.MaxY + m);
    const QString mifBounds = QString::asprintf("BOUNDS=%.17g,%.17g,%.17g,%.17g", mifBox[0], mifBox[1], mifBox[2], mifBox[3]);
    const QString outMif = dir.filePath(QStringLiteral("ours.mif")), ogrMif = dir.filePath(QStringLiteral("theirs.mif"));
    const QString outTab = dir.filePath(QStringLiteral("ours.tab")), ogrTab = dir.filePath(QStringLiteral("theirs.tab"));
    const QString mi = QStringLiteral("MapInfo File");
    Compare("TAB to MIF", {tool, tab, outMif}, outMif,
            {QStringLiteral("ogr2ogr"), QStringLiteral("-f"), mi, QStringLiteral("-dsco"), QStringLiteral("FORMAT=MIF"),
             QStringLiteral("-lco"), QStringLiteral("ENCODING=CP1251"), QStringLiteral("-lco"), tabBounds, ogrMif, tab},
            ogrMif);
    Compare("MIF to TAB", {tool, mif, outTab}, outTab,
            {QStringLiteral("ogr2ogr"), QStringLiteral("-f"), mi, QStringLiteral("-dsco"), QStringLiteral("FORMAT=TAB"),
             QStringLiteral("-lco"), QStringLiteral("ENCODING=CP1251"), QStringLiteral("-lco"), mifBounds, ogrTab, mif},
            ogrTab);
    return 0;
}
