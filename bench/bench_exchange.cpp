// Exchange benchmark: N polygons of 20 vertices with five columns as MIF/MID, imported into a
// stored layer (saved) and exported to MIF by the engine, against ogr2ogr on the same files
// (MIF to GPKG, MIF to FlatGeobuf; GPKG to MIF). Prints each time and the ratio ogr2ogr/ours.
// Shapefiles join when the engine reads and writes them.
//   bench_exchange [N] (default 1000000)
#include "core/GisMain.h"
#include "exchange/ExchangeParams.h"
#include "layers/GeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLoader.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <clocale>
#include <cmath>
#include <cstdio>

namespace {
// Measures wall-clock time including the start of the process. A non-zero exit code is only
// reported on stderr, and the elapsed time is returned all the same.
double Run(const QStringList& argv)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(argv[0], argv.mid(1));
    p.waitForFinished(-1);
    if (p.exitCode() != 0) std::fprintf(stderr, "%s failed: %s\n", qPrintable(argv.join(' ')), p.readAllStandardError().constData());
    return t.elapsed() / 1000.0;
}

// A ratio above 1 means that the engine was faster.
void Report(const char* what, double ours, double theirs)
{
    std::printf("%-28s ours %8.2f s  ogr2ogr %8.2f s  ratio %.2f\n", what, ours, theirs, theirs / ours);
}
}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
    QTemporaryDir dir;
    const QString mif = dir.filePath("polys.mif");
    {
        // The two files are matched by position: the i-th Region in the MIF belongs to the i-th
        // line of the MID, so each pass of the loop must add exactly one of both.
        QFile m(mif), d(dir.filePath("polys.mid"));
        if (!m.open(QIODevice::WriteOnly) || !d.open(QIODevice::WriteOnly)) return 1;
        m.write("Version 300\nCharset \"WindowsCyrillic\"\nDelimiter \",\"\n"
                "CoordSys Earth Projection 8, 1001, \"m\", 39, 0, 1, 7500000, 0\n"
                "Columns 5\n  id Integer\n  name Char(20)\n  area Float\n  kind Integer\n  note Char(40)\nData\n");
        QByteArray mb, db;
        for (long i = 0; i < n; ++i) {
            // Centres lie on a grid 1000 wide with a step of 100: i = 1234 gives cx = 7423400 and
            // cy = 6000100. The radius of 40 keeps neighbours apart.
            const double cx = 7400000 + (i % 1000) * 100.0, cy = 6000000 + (i / 1000) * 100.0;
            mb += "Region 1\n  20\n";
            for (int k = 0; k < 20; ++k) {
                const double a = k * 2 * M_PI / 20;
                mb += QByteArray::number(cx + 40 * std::cos(a), 'f', 2) + ' ' + QByteArray::number(cy + 40 * std::sin(a), 'f', 2) + '\n';
            }
            // The values follow the Columns list of the header: i = 8 gives 8,"parcel
            // 8",5008.5,1,"note".
            db += QByteArray::number(qlonglong(i)) + ",\"parcel " + QByteArray::number(qlonglong(i)) + "\"," +
                  QByteArray::number(5000.5 + i) + ',' + QByteArray::number(qlonglong(i % 7)) + ",\"note\"\n";
            // Text is flushed once the MIF buffer passes 4 MiB (1 << 22 bytes), which keeps memory
            // bounded for a large N. The MID buffer is flushed along with it, whatever its size.
            if (mb.size() > (1 << 22)) {
                m.write(mb);
                d.write(db);
                mb.clear();
                db.clear();
            }
        }
        // Writes what has gathered since the last flush; for a small N this is the whole data.
        m.write(mb);
        d.write(db);
    }
    CGisError::SetConsoleDescriptor(-1);
    CGisMain gis(CGisMain::EStartup::Bare);
    gis.CreateSettings();
    gis.CreateStandardStyleCatalog();
    gis.CreateVectorStore();

    QElapsedTimer t;
    t.start();
    SImportParams ip;
    ip.m_files = QStringList{mif};
    ip.m_target = dir.filePath("layer");
    ip.m_overwritePolicy = 1;
    CGeoLayersArray layers;
    // LayersImport returns null on success, and an empty layer list counts as failure too. Exit
    // codes 2, 3 and 4 tell import, save and export failures apart.
    if (CGisError* e = gis.LayersImport(&ip, &layers); e || layers.isEmpty()) return 2;
    auto* layer = dynamic_cast<CVectorGeoLayer*>(layers.front());
    if (gis.GetVectorLoaderObject()->SaveLayer(layer)) return 3;
    // Read after SaveLayer, so the figure covers import and saving, as ogr2ogr's time covers
    // writing its output file.
    const double ourImport = t.elapsed() / 1000.0;
    // The GeoPackage written here is also the source of the export comparison below, so this run
    // has to come before it.
    const double gpkg = Run({"ogr2ogr", "-f", "GPKG", dir.filePath("p.gpkg"), mif});
    const double fgb = Run({"ogr2ogr", "-f", "FlatGeobuf", dir.filePath("p.fgb"), mif});
    Report("MIF import vs MIF->GPKG", ourImport, gpkg);
    Report("MIF import vs MIF->FlatGeobuf", ourImport, fgb);

    // The clock starts again here, which leaves the two ogr2ogr runs out of the export time.
    t.restart();
    SExportParams ep;
    // The export picks its layer by identifier from the running engine, whereas ogr2ogr has to
    // open the GeoPackage first.
    ep.m_layers = {layer->m_uid};
    ep.m_target = dir.filePath("out.mif");
    ep.m_overwritePolicy = 1;
    if (gis.LayersExport(&ep)) return 4;
    const double ourExport = t.elapsed() / 1000.0;
    const double toMif = Run({"ogr2ogr", "-f", "MapInfo File", dir.filePath("g.mif"), dir.filePath("p.gpkg")});
    Report("MIF export vs GPKG->MIF", ourExport, toMif);
    return 0;
}
