// The engine's side of the cadastral import: a stand-in worker (this program, started by the
// host) streams parcel records (two rings, 40 points, four attributes) into a new stored layer,
// undo recording included, and the layer is saved; the same parcels as GeoJSON go through
// ogr2ogr into a GeoPackage, in one run.
// bench_cadastral_host [parcels]   (default 100000)
#include "core/GisMain.h"
#include "core/undo/Undo.h"
#include "exchange/rosreestr/ImportFromTxtDlg.h"
#include "foundation/error/GisError.h"
#include "layers/GeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/AttrsDescription.h"
#include "model/proj/GeoProjection.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "platform/ui/MessageBox.h"
#include "tools/cadastreload/RosreestrChannel.h"
#include "tools/cadastreload/RosreestrIO.h"
#include "tools/cadastreload/RosreestrObject.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

// The record depends on i alone, so the worker process and geojson in the host build identical
// parcels without exchanging them.
SRosreestrObject parcel(long i)
{
    SRosreestrObject o;
    o.m_color = 0xFF20A020;
    SRosreestrObject::SPrimitive p;
    p.m_type = 4;
    // Both rings share one point array: ring 0 takes indices 0 to 19 and ring 1 takes 20 to 39.
    // The first point is not repeated at the end; geojson relies on this layout and closes the
    // rings itself.
    p.m_parts = {20, 20};
    // The division is done on integers, which gives a grid 1000 parcels wide with a step of 100:
    // parcel 2345 gets x0 = 34500 and y0 = 200.
    const double x0 = double(i % 1000) * 100, y0 = double(i / 1000) * 100;
    for (int ring = 0; ring < 2; ++ring)
        for (int k = 0; k < 20; ++k) {
            // With a radius of 40 in a cell of 100, neighbouring outlines stay 20 apart and never
            // touch.
            const double r = ring == 0 ? 40 : 10;
            const double a = 6.283185307179586 * k / 20;
            p.m_points.push_back({x0 + 50 + r * std::cos(a), y0 + 50 + r * std::sin(a)});
        }
    o.m_primitives.push_back(p);
    // The order has to match the Field elements of the template in main and the names array in
    // geojson, since the values are matched by position there.
    o.m_attributes = {QStringLiteral("50:01:%1").arg(i), QStringLiteral("003002000000"), QString::number(1000 + i % 97),
                      QStringLiteral("Участок %1").arg(i)};
    return o;
}

// Worker mode: the arguments the host passes; the document holds the parcel count.
int worker(char** argv)
{
    CRosreestrIO io;
    // InitClient answers with a string, and an empty one means success. The parcel count is not
    // among these three arguments: it comes from the document named by the fifth.
    if (!io.InitClient(QString::fromUtf8(argv[1]), QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3])).isEmpty())
        return 1;
    QFile doc(QString::fromUtf8(argv[5]));
    // A document that does not open, or does not hold a number, counts as 0 parcels; the host then
    // notices the wrong object count after the import.
    const long n = doc.open(QIODevice::ReadOnly) ? doc.readAll().trimmed().toLong() : 0;
    for (long i = 0; i < n; ++i) {
        const QByteArray record = parcel(i).Serialize();
        // A failed send ends the worker with code 1 and without the finished message.
        if (!io.Send(rosreestr::kMsgObject, record.constData(), record.size())) return 1;
    }
    // The closing message has no payload and is sent even when there were no parcels.
    io.Send(rosreestr::kMsgFinished, nullptr, 0);
    return 0;
}

// The whole collection is built in memory before main writes it, so memory use grows with n.
QByteArray geojson(long n)
{
    QByteArray out("{\"type\":\"FeatureCollection\",\"features\":[\n");
    for (long i = 0; i < n; ++i) {
        const SRosreestrObject o = parcel(i);
        const auto& p = o.m_primitives[0];
        QByteArray f("{\"type\":\"Feature\",\"properties\":{");
        const char* names[4] = {"cn", "category", "area", "name"};
        // All four values are written as quoted strings, the area too. Nothing is escaped, which
        // holds because the attributes parcel makes contain no quotes, backslashes or control
        // characters.
        for (int a = 0; a < 4; ++a)
            f += (a ? ",\"" : "\"") + QByteArray(names[a]) + "\":\"" + o.m_attributes[size_t(a)].toUtf8() + '"';
        f += "},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[";
        for (int ring = 0; ring < 2; ++ring) {
            f += ring ? ",[" : "[";
            // GeoJSON wants closed rings, so k runs one past the end and k % 20 brings back the
            // first point: for ring 1, k = 20 reads index 20 again.
            for (int k = 0; k <= 20; ++k) {
                const auto& pt = p.m_points[size_t(ring * 20 + k % 20)];
                f += (k ? ",[" : "[") + QByteArray::number(pt.x, 'f', 6) + ',' + QByteArray::number(pt.y, 'f', 6) + ']';
            }
            f += ']';
        }
        f += "]}}";
        out += f + (i + 1 < n ? ",\n" : "\n");
    }
    return out + "]}\n";
}

}  // namespace

int main(int argc, char** argv)
{
    // Five arguments after the program name mean that the host started this process as its worker.
    // This is tested before QApplication is made, so the worker runs without any GUI setup.
    if (argc == 6) return worker(argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Has to come after QApplication, whose constructor on Unix takes the locale from the
    // environment and could bring in a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    CGisError::SetConsoleDescriptor(-1);
    // A step over the undo budget is told in a message box: answered here.
    bool overBudget = false;
    // The hook keeps a reference to overBudget, so the flag must outlive every message box raised
    // during the run. Answering at once keeps the run from waiting for a user.
    plat::SetMessageBoxHook([&](QWidget*, const QString&, const QString&, UINT) {
        overBudget = true;
        return int(plat::IDOK);
    });
    const long n = argc > 1 ? std::atol(argv[1]) : 100000;
    QTemporaryDir dir;
    CGisMain gis(CGisMain::EStartup::Bare);
    gis.LoadResourceModule();
    gis.CreateSettings();
    gis.CreateStandardStyleCatalog();
    gis.CreateVectorStore();

    const QString templ = dir.filePath(QStringLiteral("template.xml"));
    {
        const QString t = QStringLiteral(
            "<RosreestrTemplate><LayerStructure type=\"layerStructure\"><Field name=\"cn\"/><Field name=\"category\"/>"
            "<Field name=\"area\"/><Field name=\"name\"/></LayerStructure><Doc/></RosreestrTemplate>");
        QFile f(templ);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        // The byte order mark of little-endian UTF-16 goes first, then the string's own code
        // units. QString::size counts 16-bit units, hence the doubling; the host has to be
        // little-endian for mark and data to agree.
        f.write("\xFF\xFE", 2);
        f.write(reinterpret_cast<const char*>(t.utf16()), t.size() * 2);
    }
    const QString doc = dir.filePath(QStringLiteral("parcels.xml"));
    {
        // The inner block closes the file, so the count is on disk before the worker opens it.
        QFile f(doc);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(QByteArray::number(qlonglong(n)));
    }
    CImportFromTxtDlg work(&gis, nullptr);
    work.m_templatePath = templ;
    work.LoadTemplate();
    // The worker is this same executable, given by absolute path so that it does not depend on the
    // directory it is started from.
    work.m_importer.SetWorkerProgram(QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath());
    CAttrsDescription columns;
    // The columns come from the template, so LoadTemplate has to run first.
    work.FillAttrDescription(&columns);

    QElapsedTimer timer;
    timer.start();
    CVectorLayerStorageFile storage(dir.filePath(QStringLiteral("parcels")));
    const CGeoProjectionNamed none;
    // A null pointer means success. On an error the comma expression prints the text and then
    // yields 1 as the exit code.
    if (CGisError* e = gis.GetVectorLoaderObject()->CreateNewLayer(&storage, 3, &none, &columns)) return fprintf(stderr, "%s\n", qPrintable(e->m_text)), 1;
    CVectorGeoLayer* layer = nullptr;
    if (gis.OpenVectorLayer(storage, &layer) || !layer) return 1;
    CUndoInstance* step = CUndoInstance::sCreateUndoInstance(QStringLiteral("занесение участков"), false);
    work.m_importer.ImportFile(doc, layer, step);
    // Taken before AddUndo, so handing over the undo step is counted in the save figure, which is
    // ours minus imported.
    const double imported = double(timer.nsecsElapsed()) / 1e9;
    gis.GetUndo()->AddUndo(step);
    CGeoLayersArray save;
    save.Add(layer);
    if (!gis.SaveVectorLayers(&save)) return 1;
    const double ours = double(timer.nsecsElapsed()) / 1e9;
    // Processor time so far: the host's (with the engine's start) and the stand-in worker's.
    rusage self{}, children{};
    // RUSAGE_CHILDREN covers only children that have ended and been waited for. It is read before
    // ogr2ogr starts, so that process's time cannot get into the worker's figure.
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    // The result is checked after the clock was read, so the check costs nothing in the figures:
    // exactly one log entry, reading OK, and one live object per parcel.
    if (work.m_log.size() != 1 || work.m_log[0].m_message != QStringLiteral("OK") ||
        layer->GetNonDeletedObjectCount() != int(n)) {
        fprintf(stderr, "import failed: %d objects, %s\n", layer->GetNonDeletedObjectCount(),
                work.m_log.empty() ? "no log" : qPrintable(work.m_log[0].m_message));
        return 1;
    }

    const QString json = dir.filePath(QStringLiteral("parcels.geojson"));
    {
        QFile f(json);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(geojson(n));
    }
    // Restarted after the GeoJSON is written, so preparing the input is not charged to ogr2ogr.
    timer.restart();
    QProcess ogr;
    ogr.start(QStringLiteral("ogr2ogr"), {QStringLiteral("-f"), QStringLiteral("GPKG"), dir.filePath(QStringLiteral("out.gpkg")), json});
    // The argument -1 waits without a time limit; the call also returns false when ogr2ogr could
    // not be started.
    if (!ogr.waitForFinished(-1) || ogr.exitCode() != 0) {
        fprintf(stderr, "ogr2ogr failed: %s\n", ogr.readAllStandardError().constData());
        return 1;
    }
    const double theirs = double(timer.nsecsElapsed()) / 1e9;
    // Each processor time is user plus system time, with the microsecond parts added as fractions
    // of a second.
    printf("import %.3f s, save %.3f s; processor time: host %.3f s, worker %.3f s\n", imported, ours - imported,
           double(self.ru_utime.tv_sec + self.ru_stime.tv_sec) + double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6,
           double(children.ru_utime.tv_sec + children.ru_stime.tv_sec) +
               double(children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1e6);
    if (overBudget) printf("the undo step went over the undo memory budget\n");
    printf("parcels %ld\nours (worker stream, layer, undo, save) %.3f s\nogr2ogr GeoJSON -> GPKG %.3f s\nratio ogr2ogr/ours %.2f\n",
           n, ours, theirs, theirs / ours);
    return 0;
}
