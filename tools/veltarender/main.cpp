// velta-render: draws stored vector layers and rasters, or a stored map window, into a PNG
// through a map without a window.
//   velta-render LAYER... --size WxH [--extent minx,miny,maxx,maxy] [--epsg CODE] -o OUT.png [--time]
//   velta-render --frame FILE.geoFrame... [--size WxH] [-o OUT.png] [--save-frame OUT.geoFrame]
//   velta-render --frame FILE.geoFrame... --export OUT.bmp|OUT.jpg --dpi N [--quality Q] [--bind K]
//   velta-render --pkk SERVER LAYER KIND... [--view X Y SCALE] [--select X1 Y1 X2 Y2] [--permanent PATH]
#include "core/GisMain.h"
#include "foundation/xml/XmlNode.h"
#include "foundation/error/GisError.h"
#include "core/settings/MapSettings.h"
#include "layers/RasterGeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/ExportLayoutDialog.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "mapview/RasterMapLayer.h"
#include "mapview/WindowlessMap.h"
#include "model/store/VectorLayerStorage.h"
#include "raster/OpenGeoreferencingFile.h"
#include "raster/RasterBase.h"
#include "render/VectorRendererGDIPlus.h"

#include <QApplication>
#include <QGuiApplication>
#include <QFileInfo>
#include <QImage>
#include <QStringList>
#include <clocale>
#include <cstdio>
#include <memory>
#include <cmath>

using namespace Qt::StringLiterals;

// Declared here by hand instead of through a header, so a change of signature in PkkMode.cpp must
// be repeated here or the link fails.
int RunPkkMode(const QStringList& args);

namespace {

int Fail(const QString& message)
{
    std::fprintf(stderr, "velta-render: %s\n", message.toUtf8().constData());
    return 1;
}

// Callers convert this with QString::fromLatin1, so the text must stay within Latin-1.
const char* c_usage =
    "usage: velta-render LAYER... --size WxH [--extent minx,miny,maxx,maxy] [--epsg CODE] -o OUT.png [--time]\n"
    "       velta-render --frame FILE.geoFrame... [--size WxH] [-o OUT.png] [--save-frame OUT.geoFrame] [--time]\n"
    "       velta-render --frame FILE.geoFrame... --export OUT.bmp|OUT.jpg --dpi N [--quality Q] [--bind K]\n"
    "       velta-render --pkk SERVER LAYER KIND... [--view X Y SCALE] [--select X1 Y1 X2 Y2] [--permanent PATH]";

// Accepts "800x600" or "800X600" with each side from 1 to 65535. Empty parts are kept, so "800x"
// still splits in two and then fails as a number. w and h may already be overwritten when the
// result is false.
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

// The path is taken by value because chop edits it in place; 7 is the length of ".geoind".
// "data/roads.geoind" and "data/roads" thus name the same layer.
QString BasePath(QString path)
{
    if (path.endsWith(QStringLiteral(".geoind"), Qt::CaseInsensitive)) path.chop(7);
    return path;
}

// Layer references of window files open through the engine's list.
CVectorLayerStorage* CreateStorage(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    return CVectorLayerStorageFile::CreateFromXML(node, params);
}

// Has the shape of the openVectorLayer hook that DrawFrames installs. A null engine becomes an
// error object for the caller instead of a call through a null pointer.
CGisError* OpenLayer(CGisMain* gis, const CVectorLayerStorage& storage, CVectorGeoLayer** layer)
{
    if (!gis) return CGisError::Error(2, u"CGisMain::OpenVectorLayer, no engine");
    return gis->OpenVectorLayer(storage, layer);
}

// The extension of a LAYER argument when the raster factory makes a reader for it, else empty.
QString RasterExtension(CGisMain& gis, const QString& path)
{
    // The directory is cut off first, so the dot in "data.v2/roads" is not taken for the start of
    // an extension.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // Covers both a name without a dot (-1) and one that begins with its only dot (0). The empty
    // result makes main open the argument as a vector layer.
    if (dot <= 0) return QString();
    const QString ext = name.mid(dot);
    // The index file of a vector layer is ruled out before the raster factory is asked.
    if (ext.compare(u".geoind"_s, Qt::CaseInsensitive) == 0) return QString();
    CRasterGeoLayer probe(&gis);
    CRasterBase* reader = nullptr;
    // A non-null return is an error, so either that or a missing reader means the extension is not
    // a raster's. The probe layer serves this question alone and is not added to a map.
    if (gis.CreateRasterBaseForFileExtension(ext, &probe, &reader) || !reader) return QString();
    return ext;
}

// The frame's "GisFrame" element as a window file (UTF-16LE with a byte-order mark).
int SaveFrame(CPlainMap* map, const QString& path)
{
    SGisFrameXMLParams params;
    params.m_workspacePath = path;
    // The exported tree belongs to this function and is freed on each way out.
    std::unique_ptr<_tagXMLNode> node(map->ExportToXML(&params));
    if (!node) return Fail(QStringLiteral("the map cannot be written to %1").arg(path));
    if (!node->SaveToFile(path)) return Fail(QStringLiteral("cannot write %1").arg(path));
    return 0;
}

// The options of an image export of the last frame read.
struct SExportOptions {
    QString m_path;
    // Has no usable default: main insists on --dpi, and ExportLayout refuses 0.
    int m_dpi = 0;
    // From 0 to 100, as checked by main.
    int m_quality = 95;
    // Counts from 1; 0 exports without binding to a frame.
    int m_bind = 0;
};

// The export the dialog would make: the size from "WorkArea" and the resolution, the format
// from the extension, the world file through the K-th frame of the dialog's list.
int ExportLayout(CGisMain& gis, CPlainMap* map, const SExportOptions& o)
{
    CMapSettings* s = map->GetMapSettings();
    if (!s || !s->Layout) return Fail(u"--export needs a layout"_s);
    CPlainMap::SLayoutExport e;
    e.m_path = o.m_path;
    const QString ext = QFileInfo(o.m_path).suffix().toLower();
    // The suffix was lowered above, so ".JPG" works too. An unlisted extension is refused before
    // any size is worked out.
    if (ext == u"bmp") e.m_format = 0;
    else if (ext == u"jpg" || ext == u"jpeg") e.m_format = 1;
    else return Fail(u"--export writes .bmp or .jpg files"_s);
    e.m_dpi = o.m_dpi;
    e.m_quality = o.m_quality;
    e.m_width = CExportLayoutDialog::PixelsFor(s->WorkArea.x * 1000, o.m_dpi);
    e.m_height = CExportLayoutDialog::PixelsFor(s->WorkArea.y * 1000, o.m_dpi);
    // Both sides must come out between 1 and 32767 pixels, so a large work area limits the usable
    // resolution.
    if (e.m_width < 1 || e.m_width > 32767 || e.m_height < 1 || e.m_height > 32767 || e.m_dpi == 0)
        return Fail(QStringLiteral("the image of %1 x %2 pixels at %3 dpi cannot be made").arg(e.m_width).arg(e.m_height).arg(e.m_dpi));
    if (o.m_bind > 0) {
        std::vector<SLayoutFrameInfo> frames;
        // The frames are collected from the map's first layer. An empty map, or a first layer that
        // is not a vector layer, passes null instead.
        CMapLayer* first = map->GetLayersCount() ? map->GetLayer(0) : nullptr;
        CollectLayoutFrames(&gis, first ? dynamic_cast<CVectorGeoLayer*>(first->m_layer) : nullptr, frames, nullptr);
        // Keeps the index below in range: with two frames, K = 2 picks frames[1] and K = 3 is
        // refused here.
        if (size_t(o.m_bind) > frames.size())
            return Fail(QStringLiteral("--bind %1: the layout has %2 bound frames").arg(o.m_bind).arg(frames.size()));
        e.m_bound = true;
        e.m_frame = frames[size_t(o.m_bind - 1)];
    }
    if (CGisError* error = map->ExportLayout(e)) return Fail(error->m_text);
    return 0;
}

// Reads every window file in order (each with its own path as workspace path), fixes their
// frame references, and draws the last one at its stored view.
int DrawFrames(CGisMain& gis, const QStringList& files, int width, int height, const QString& output,
               const QString& saveFrame, bool printTime, const SExportOptions* exportOptions)
{
    // The hooks are static members shared by all layers, and they must be set before the first
    // frame is read, since layer references in the XML are opened through them.
    CGeoLayer::sm_openers.createStorageFromXML = &CreateStorage;
    CGeoLayer::sm_openers.openVectorLayer = &OpenLayer;
    CGeoLayer::sm_openers.openRasterFromXML = &CRasterGeoLayer::OpenFromXML;
    // Owns each frame until the end, including those that are not drawn, so a reference from the
    // last frame to an earlier one stays valid.
    std::vector<std::unique_ptr<CGisFrame>> read;
    // One object serves all the files, so that the reference fix after the loop covers every
    // frame; the workspace path alone is replaced for each file.
    SGisFrameXMLParams params;
    for (const QString& file : files) {
        std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(file));
        if (!root) return Fail(QStringLiteral("cannot read %1").arg(file));
        _tagXMLNode* element = root.get();
        // The element may be the root itself or a direct child of it.
        if (element->m_name != u"GisFrame") element = root->GetChild(u"GisFrame");
        if (!element) return Fail(QStringLiteral("%1 holds no GisFrame element").arg(file));
        params.m_workspacePath = file;
        CGisFrame* frame = CGisFrame::CreateGisFrameFromXML(element, &params);
        if (!frame) return Fail(QStringLiteral("%1: the frame cannot be created").arg(file));
        read.emplace_back(frame);
    }
    // Waits until all files are read, because a frame can refer to one from a later file.
    params.AdjustFrameRefGuids();
    // main calls this with at least one file, so back() has an element. Earlier files may hold
    // other kinds of frame; the last must be a map.
    auto* map = dynamic_cast<CPlainMap*>(read.back().get());
    if (!map) return Fail(QStringLiteral("%1 is not a map window").arg(files.back()));
    // An export takes its size from the layout, so this branch leaves before the target is sized
    // and drawn.
    if (exportOptions) {
        const int rc = ExportLayout(gis, map, *exportOptions);
        read.clear();
        CGeoLayer::sm_openers = {};
        return rc;
    }
    if (CGisError* e = map->SetTargetSize(width, height, false)) return Fail(e->m_text);
    if (CGisError* e = map->InternalDraw(nullptr, false)) return Fail(e->m_text);
    // The format is named explicitly, so the file is a PNG whatever its extension.
    if (!output.isEmpty() && !map->GetVectorRenderer()->GetTargetImage().save(output, "PNG"))
        return Fail(QStringLiteral("cannot write %1").arg(output));
    if (!saveFrame.isEmpty())
        if (int rc = SaveFrame(map, saveFrame)) return rc;
    // The stored time is divided by 1000 and printed with three decimals: 1500 prints as 1.500.
    if (printTime) std::printf("%.3f\n", map->GetLastDrawTime() / 1000.0);
    (void)gis;
    // The frames are destroyed while the hooks are still in place, and before main destroys the
    // engine.
    read.clear();
    CGeoLayer::sm_openers = {};
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // No display is needed: the offscreen platform unless one is set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The cadastral map mode opens a dialog and the busy indicator: widgets, offscreen.
    if (argc > 1 && QByteArray(argv[1]) == "--pkk") {
        // Set here even when the variable already has a value, unlike the default above, and
        // before the application object, which reads it on construction.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication widgets(argc, argv);
        std::setlocale(LC_NUMERIC, "C");
        return RunPkkMode(widgets.arguments());
    }
    QGuiApplication app(argc, argv);
    // Must follow the application object: on Unix its constructor adopts the locale of the
    // environment, which could bring a decimal comma into C number formatting and parsing.
    std::setlocale(LC_NUMERIC, "C");

    QStringList layers, frames;
    QString output, saveFrame;
    int width = 0, height = 0;
    double extent[4] = {0, 0, 0, 0};
    bool haveExtent = false, haveSize = false, printTime = false, haveExport = false, haveDpi = false;
    int epsg = 0;
    SExportOptions exportOptions;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == u"--size") {
            // The index moves first and is tested before args[i] is read, so an option at the end
            // of the line is reported instead of read past the end.
            if (++i >= args.size() || !ParseSize(args[i], width, height)) return Fail(u"bad --size (WxH expected)"_s);
            haveSize = true;
        } else if (a == u"--extent") {
            if (++i >= args.size() || !ParseExtent(args[i], extent))
                return Fail(u"bad --extent (minx,miny,maxx,maxy with min < max expected)"_s);
            haveExtent = true;
        } else if (a == u"--epsg") {
            bool ok = false;
            // ok stays false when the value is missing, so that case and a malformed number share
            // one message. Since 0 is refused, epsg == 0 later means that the option was not
            // given.
            epsg = ++i < args.size() ? args[i].toInt(&ok) : 0;
            if (!ok || epsg <= 0) return Fail(u"--epsg needs a positive EPSG code"_s);
        } else if (a == u"-o") {
            if (++i >= args.size()) return Fail(u"-o needs a file name"_s);
            output = args[i];
        } else if (a == u"--frame") {
            if (++i >= args.size()) return Fail(u"--frame needs a file name"_s);
            frames.append(args[i]);
        } else if (a == u"--save-frame") {
            if (++i >= args.size()) return Fail(u"--save-frame needs a file name"_s);
            saveFrame = args[i];
        } else if (a == u"--export") {
            if (++i >= args.size()) return Fail(u"--export needs a file name"_s);
            exportOptions.m_path = args[i];
            haveExport = true;
        } else if (a == u"--dpi" || a == u"--quality" || a == u"--bind") {
            bool ok = false;
            const int v = ++i < args.size() ? args[i].toInt(&ok) : 0;
            if (!ok) return Fail(QStringLiteral("%1 needs a number").arg(a));
            if (a == u"--dpi") {
                exportOptions.m_dpi = v;
                haveDpi = true;
            } else if (a == u"--quality") {
                if (v < 0 || v > 100) return Fail(u"--quality runs from 0 to 100"_s);
                exportOptions.m_quality = v;
            } else {
                if (v < 0) return Fail(u"--bind needs 0 or a frame number"_s);
                exportOptions.m_bind = v;
            }
        } else if (a == u"--time") {
            printTime = true;
        } else if (a.startsWith(u'-') && a.size() > 1) {
            // A lone "-" does not get here; it counts as a LAYER.
            return Fail(QStringLiteral("unknown option %1\n%2").arg(a, QString::fromLatin1(c_usage)));
        } else {
            layers.append(a);
        }
    }
    if (haveExport) {
        // The image size comes from the layout and the resolution, so options that set a size, a
        // view or another output are refused rather than ignored.
        if (frames.isEmpty() || !layers.isEmpty() || haveExtent || epsg || haveSize || !output.isEmpty() || !saveFrame.isEmpty())
            return Fail(u"--export goes with --frame only (no LAYER, --extent, --size, -o or --save-frame)"_s);
        if (!haveDpi) return Fail(u"--export needs --dpi"_s);
    } else if (!frames.isEmpty()) {
        if (!layers.isEmpty() || haveExtent || epsg)
            return Fail(u"LAYER arguments, --extent and --epsg do not go with --frame"_s);
        if (output.isEmpty() && saveFrame.isEmpty()) return Fail(QString::fromLatin1(c_usage));
        // The default size applies to stored windows; plain layers must come with --size.
        if (!haveSize) {
            width = 800;
            height = 600;
        }
    } else if (layers.isEmpty() || !haveSize || (output.isEmpty() && saveFrame.isEmpty())) {
        return Fail(QString::fromLatin1(c_usage));
    }

    CGisError::SetConsoleDescriptor(-1);
    CGisMain gis(CGisMain::EStartup::Bare);
    gis.CreateSettings();
    gis.CreateStandardStyleCatalog();
    gis.CreateVectorStore();
    // Rasters draw through the engine's block cache; a 16-bit raster without ".xref" takes the
    // default colour window (the question has no dialog here and is answered Cancel).
    gis.CreateRasterCache();
    COpenGeoreferencingFile::sm_rescaleColorDialog = [](CRasterBase*) { return 2; };

    // From here exactly one of the two modes runs: stored windows leave through this return, and
    // plain layers go on below.
    if (!frames.isEmpty())
        return DrawFrames(gis, frames, width, height, output, saveFrame, printTime, haveExport ? &exportOptions : nullptr);

    CWindowlessMap map(&gis);
    if (CGisError* e = map.SetTargetSize(width, height)) return Fail(e->m_text);
    // Without --epsg the test stops at 0 and the map keeps the projection it started with.
    if (epsg && !map.GetMapSettings()->MapProjection.InitFromEPSG(epsg))
        return Fail(QStringLiteral("EPSG:%1 is not a coordinate system the engine knows").arg(epsg));
    // Starts as an inverted box, so the first usable bounds replace all four values. If no layer
    // supplies any, bmin.x stays above bmax.x, which is tested after the loop.
    CVectorPoint bmin{1e308, 1e308}, bmax{-1e308, -1e308};
    // Grows the box to the union: (0,0)-(10,5) and (4,-2)-(20,3) give (0,-2)-(20,5). Inverted or
    // NaN bounds are skipped, so an empty layer does not spoil the extent of the others.
    const auto widen = [&](const CVectorPoint& mn, const CVectorPoint& mx) {
        if (!(mn.x <= mx.x && mn.y <= mx.y)) return;
        bmin.x = std::min(bmin.x, mn.x);
        bmin.y = std::min(bmin.y, mn.y);
        bmax.x = std::max(bmax.x, mx.x);
        bmax.y = std::max(bmax.y, mx.y);
    };
    for (const QString& path : layers) {
        if (!RasterExtension(gis, path).isEmpty()) {
            CRasterGeoLayer* raster = nullptr;
            if (CGisError* e = gis.OpenRasterLayer(path, &raster); e || !raster)
                return Fail(QStringLiteral("cannot open %1: %2").arg(path, e ? e->m_text : QStringLiteral("no layer")));
            CVectorPoint mn, mx;
            // Bounds are worked out just when no --extent was given. CalcBounds returns an error
            // or null, and a layer whose bounds fail is still added to the map.
            if (!haveExtent && !raster->CalcBounds(mn, mx)) widen(mn, mx);
            CRasterMapLayer* entry = CRasterMapLayer::sCreate(raster);
            if (!entry) return Fail(u"out of memory"_s);
            map.AddEntry(entry);
            continue;
        }
        CVectorGeoLayer* layer = nullptr;
        if (CGisError* e = gis.OpenVectorLayer(CVectorLayerStorageFile(BasePath(path)), &layer); e || !layer)
            return Fail(QStringLiteral("cannot open %1: %2").arg(path, e ? e->m_text : QStringLiteral("no layer")));
        CVectorPoint mn, mx;
        if (!haveExtent && !layer->CalcBounds(mn, mx)) widen(mn, mx);
        map.AddEntry(CVectorMapLayer::sCreate(layer));
    }
    if (!haveExtent) {
        // No layer had usable bounds, so the unit square gives ShowExtent a box of non-zero size.
        if (bmin.x > bmax.x) {
            bmin = CVectorPoint{0, 0};
            bmax = CVectorPoint{1, 1};
        }
        extent[0] = bmin.x;
        extent[1] = bmin.y;
        extent[2] = bmax.x;
        extent[3] = bmax.y;
    }
    // Set after the whole list is loaded, because the box is complete only then.
    map.ShowExtent(extent[0], extent[1], extent[2], extent[3]);
    if (CGisError* e = map.Draw()) return Fail(e->m_text);
    if (!output.isEmpty() && !map.GetRenderer()->GetTargetImage().save(output, "PNG"))
        return Fail(QStringLiteral("cannot write %1").arg(output));
    // The frame is saved after the view is set, and a failed write passes its exit code on before
    // any time is printed.
    if (!saveFrame.isEmpty())
        if (int rc = SaveFrame(&map, saveFrame)) return rc;
    if (printTime) std::printf("%.3f\n", map.GetLastDrawTimeMs());
    return 0;
}
