// velta-render: draws stored vector layers into a PNG through a map without a window.
//   velta-render LAYER... --size WxH [--extent minx,miny,maxx,maxy] -o OUT.png [--time]
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/WindowlessMap.h"
#include "model/store/VectorLayerStorage.h"
#include "render/VectorRendererGDIPlus.h"

#include <QGuiApplication>
#include <QImage>
#include <QStringList>
#include <clocale>
#include <cstdio>
#include <memory>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

int Fail(const QString& message)
{
    std::fprintf(stderr, "velta-render: %s\n", message.toUtf8().constData());
    return 1;
}

const char* c_usage = "usage: velta-render LAYER... --size WxH [--extent minx,miny,maxx,maxy] -o OUT.png [--time]";

bool ParseSize(const QString& text, int& w, int& h)
{
    const QStringList parts = text.split(u'x', Qt::KeepEmptyParts, Qt::CaseInsensitive);
    if (parts.size() != 2) return false;
    bool okW = false, okH = false;
    w = parts[0].toInt(&okW);
    h = parts[1].toInt(&okH);
    return okW && okH && w > 0 && h > 0 && w <= 65535 && h <= 65535;
}

bool ParseExtent(const QString& text, double e[4])
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        e[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(e[i])) return false;
    }
    return e[2] > e[0] && e[3] > e[1];
}

QString BasePath(QString path)
{
    if (path.endsWith(QStringLiteral(".geoind"), Qt::CaseInsensitive)) path.chop(7);
    return path;
}

}  // namespace

int main(int argc, char** argv)
{
    // No display is needed: the offscreen platform unless one is set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    QStringList layers;
    QString output;
    int width = 0, height = 0;
    double extent[4] = {0, 0, 0, 0};
    bool haveExtent = false, haveSize = false, printTime = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == u"--size") {
            if (++i >= args.size() || !ParseSize(args[i], width, height)) return Fail(u"bad --size (WxH expected)"_s);
            haveSize = true;
        } else if (a == u"--extent") {
            if (++i >= args.size() || !ParseExtent(args[i], extent))
                return Fail(u"bad --extent (minx,miny,maxx,maxy with min < max expected)"_s);
            haveExtent = true;
        } else if (a == u"-o") {
            if (++i >= args.size()) return Fail(u"-o needs a file name"_s);
            output = args[i];
        } else if (a == u"--time") {
            printTime = true;
        } else if (a.startsWith(u'-') && a.size() > 1) {
            return Fail(QStringLiteral("unknown option %1\n%2").arg(a, QString::fromLatin1(c_usage)));
        } else {
            layers.append(a);
        }
    }
    if (layers.isEmpty() || !haveSize || output.isEmpty()) return Fail(QString::fromLatin1(c_usage));

    CGisError::SetConsoleDescriptor(-1);
    CGisMain gis(CGisMain::EStartup::Bare);
    gis.CreateSettings();
    gis.CreateStandardStyleCatalog();
    gis.CreateVectorStore();

    CWindowlessMap map(&gis);
    if (CGisError* e = map.SetTargetSize(width, height)) return Fail(e->m_text);
    CVectorPoint bmin{1e308, 1e308}, bmax{-1e308, -1e308};
    for (const QString& path : layers) {
        CVectorGeoLayer* layer = nullptr;
        if (CGisError* e = gis.OpenVectorLayer(CVectorLayerStorageFile(BasePath(path)), &layer); e || !layer)
            return Fail(QStringLiteral("cannot open %1: %2").arg(path, e ? e->m_text : QStringLiteral("no layer")));
        CVectorPoint mn, mx;
        if (!layer->CalcBounds(mn, mx) && mn.x <= mx.x && mn.y <= mx.y) {
            bmin.x = std::min(bmin.x, mn.x);
            bmin.y = std::min(bmin.y, mn.y);
            bmax.x = std::max(bmax.x, mx.x);
            bmax.y = std::max(bmax.y, mx.y);
        }
        map.AddEntry(CVectorMapLayer::sCreate(layer));
    }
    if (!haveExtent) {
        if (bmin.x > bmax.x) {
            bmin = CVectorPoint{0, 0};
            bmax = CVectorPoint{1, 1};
        }
        extent[0] = bmin.x;
        extent[1] = bmin.y;
        extent[2] = bmax.x;
        extent[3] = bmax.y;
    }
    map.ShowExtent(extent[0], extent[1], extent[2], extent[3]);
    if (CGisError* e = map.Draw()) return Fail(e->m_text);
    if (!map.GetRenderer()->GetTargetImage().save(output, "PNG")) return Fail(QStringLiteral("cannot write %1").arg(output));
    if (printTime) std::printf("%.3f\n", map.GetLastDrawTime());
    return 0;
}
