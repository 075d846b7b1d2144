// velta-render --pkk: the public cadastral map dialog run for a windowless map over a stored
// layer, once per service layer kind, with its message boxes answered and what it made printed.
#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "core/settings/MapSettings.h"
#include "exchange/pkk/PublicCadastralMapDlg.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/WindowlessMap.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorLayerStorage.h"
#include "platform/ui/MessageBox.h"
#include "raster/RasterBase.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLocale>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Returns 1 so that a caller can report and leave in one statement. The text goes to standard
// error, apart from the records on standard output.
int PkkFail(const QString& message)
{
    std::fprintf(stderr, "velta-render: %s\n", message.toUtf8().constData());
    return 1;
}

void Print(const QString& line) { std::printf("%s\n", line.toUtf8().constData()); }

// Tab, line feed, carriage return and backslash as \t, \n, \r, \\.
QString Escape(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\t': out += u"\\t"_s; break;
        case '\n': out += u"\\n"_s; break;
        case '\r': out += u"\\r"_s; break;
        // Doubling the backslash keeps the output reversible: a line feed prints as \n, while a
        // backslash followed by the letter n prints as \\n.
        case '\\': out += u"\\\\"_s; break;
        default: out += c;
        }
    }
    return out;
}

QString Shortest(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

// Enters with i on the option's name and leaves it on the last number read, so the caller's loop
// step lands on the next argument: "--view 10 20 5000" with i at 5 ends with i at 8. A missing or
// malformed number gives false, with out possibly filled in part.
bool Numbers(const QStringList& args, int& i, int count, double* out)
{
    for (int k = 0; k < count; ++k) {
        bool ok = false;
        out[k] = ++i < args.size() ? args[i].toDouble(&ok) : 0;
        if (!ok) return false;
    }
    return true;
}

void Click(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w)) b->click();
}

}  // namespace

// Returns 1 for bad arguments, or when the layer or the map's target cannot be set up. A dialog
// that ends without a layer prints "closed" and leaves the exit code at 0.
int RunPkkMode(const QStringList& args)
{
    // args: program, "--pkk", SERVER, LAYER, KIND..., options.
    if (args.size() < 5) return PkkFail(u"usage: velta-render --pkk SERVER LAYER KIND... [--view X Y SCALE] "
                                        u"[--select X1 Y1 X2 Y2] [--permanent PATH]"_s);
    const QString server = args[2];
    QString layerPath = args[3];
    QList<int> kinds;
    double view[3] = {0, 0, 0}, select[4] = {0, 0, 0, 0};
    bool haveView = false, haveSelect = false;
    QString permanent;
    for (int i = 4; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == u"--view") {
            if (!Numbers(args, i, 3, view) || view[2] <= 0) return PkkFail(u"--view needs X Y and a positive SCALE"_s);
            haveView = true;
        } else if (a == u"--select") {
            if (!Numbers(args, i, 4, select)) return PkkFail(u"--select needs X1 Y1 X2 Y2"_s);
            haveSelect = true;
        } else if (a == u"--permanent") {
            if (++i >= args.size()) return PkkFail(u"--permanent needs a path"_s);
            permanent = args[i];
        } else {
            bool ok = false;
            const int kind = a.toInt(&ok);
            if (!ok || (kind != 1 && kind != 2)) return PkkFail(u"KIND is 1 (cadastral division) or 2 (zones): "_s + a);
            kinds.append(kind);
        }
    }
    // The count check above does not prove that a KIND was given: "--pkk S L --permanent P" passes
    // it.
    if (kinds.isEmpty()) return PkkFail(u"no KIND given"_s);
    if (layerPath.endsWith(u".geoind"_s, Qt::CaseInsensitive)) layerPath.chop(7);

    CGisError::SetConsoleDescriptor(-1);
    CGisMain gis(CGisMain::EStartup::Bare);
    gis.LoadResourceModule();
    gis.CreateSettings();
    gis.CreateStandardStyleCatalog();
    gis.CreateVectorStore();
    gis.CreateRasterCache();
    gis.GetSettings()->PublicCadastralMapServer = server;
    CBusyIndicator busy;
    gis.SetBusyIndicator(&busy);
    // The low four bits of type hold the button set, so the mask drops icon and other flags before
    // the comparison. Questions with a No button are answered No, everything else OK, and the run
    // goes on without a user.
    plat::SetMessageBoxHook([](QWidget*, const QString& text, const QString&, UINT type) {
        Print(u"message\t"_s + Escape(text));
        const UINT buttons = type & 0x0F;
        return buttons == plat::MB_YESNO || buttons == plat::MB_YESNOCANCEL ? int(plat::IDNO) : int(plat::IDOK);
    });

    CVectorGeoLayer* layer = nullptr;
    if (CGisError* e = gis.OpenVectorLayer(CVectorLayerStorageFile(layerPath), &layer); e || !layer)
        return PkkFail(u"cannot open %1: %2"_s.arg(layerPath, e ? e->m_text : u"no layer"_s));
    int rc = 0;
    {
        // The inner block ends the map's life before the hook and the busy indicator are taken
        // away below.
        CWindowlessMap map(&gis);
        map.GetMapSettings()->MapProjection = layer->m_projection;
        if (CGisError* e = map.SetTargetSize(1024, 1024)) return PkkFail(e->m_text);
        map.AddEntry(CVectorMapLayer::sCreate(layer));
        if (haveView) {
            map.SetViewPosition(view[0], view[1], view[2]);
        } else {
            CVectorPoint mn, mx;
            // The comparison is negated so that NaN bounds fail it as well as inverted ones. Both
            // assignments belong to the if, joined by the comma, and put the unit square in place
            // of unusable bounds.
            if (layer->CalcBounds(mn, mx) || !(mn.x <= mx.x && mn.y <= mx.y)) mn = CVectorPoint{0, 0}, mx = CVectorPoint{1, 1};
            map.ShowExtent(mn.x, mn.y, mx.x, mx.y);
        }
        if (haveSelect) {
            C2DPoint a, b;
            const CVectorPoint p1{select[0], select[1]}, p2{select[2], select[3]};
            // The box is given in map coordinates but set in pixels, so the view must already be
            // in place. The corners are sorted after the conversion, because the direction of an
            // axis can differ between map and screen.
            map.GetTransformer()->MapToScreenD(&p1, &a);
            map.GetTransformer()->MapToScreenD(&p2, &b);
            map.SetSelectionBox(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
        }

        QStringList files;
        CGeoLayersArray made;
        for (int kind : kinds) {
            CPublicCadastralMapDlg dlg(&map, nullptr);
            // Queued before DoModal blocks, this runs from the dialog's own event loop, when its
            // controls can be reached. Capturing by reference works because dlg and kind outlive
            // the DoModal call.
            QTimer::singleShot(0, [&] {
                if (auto* combo = qobject_cast<QComboBox*>(dlg.GetDlgItem(CPublicCadastralMapDlg::IDC_LAYER_KIND)))
                    combo->setCurrentIndex(combo->findData(kind));
                if (haveSelect) Click(dlg.GetDlgItem(CPublicCadastralMapDlg::IDC_SELECTION));
                if (!permanent.isEmpty()) {
                    Click(dlg.GetDlgItem(CPublicCadastralMapDlg::IDC_PERMANENT));
                    dlg.SetPermanentPath(permanent);
                }
                // click() returns after the OK handler has run, so the check below sees its
                // outcome. Without the Cancel click a refused dialog would keep DoModal waiting.
                Click(dlg.GetDlgItem(plat::IDOK));
                // An error box was answered: the dialog is still open.
                if (dlg.GetDialog() && dlg.GetDialog()->isVisible()) Click(dlg.GetDlgItem(plat::IDCANCEL));
            });
            dlg.DoModal();
            if (!dlg.GetWrittenFile().isEmpty()) {
                files << dlg.GetWrittenFile();
                Print(u"file\t"_s + dlg.GetWrittenFile());
            }
            CRasterGeoLayer* raster = dlg.GetCreatedLayer();
            if (!raster || !raster->GetRaster()) {
                Print(u"closed"_s);
                continue;
            }
            made.push_back(raster);
            double a[6];
            raster->GetRaster()->GetAffineTransform(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
            QString line = u"layer\t"_s + raster->m_name;
            for (double v : a) line += u'\t' + Shortest(v);
            Print(line);
        }
        // The map is told while the layers still exist, and they are closed after the last dialog
        // has run.
        if (!made.isEmpty()) {
            map.OnLayersClosing(&made);
            gis.DoCloseLayers(&made, false);
        }
        // Checked after the layers are closed: 1 means the file is gone, 0 that it is still on
        // disk.
        for (const QString& f : files) Print(u"deleted\t%1\t%2"_s.arg(f).arg(QFile::exists(f) ? 0 : 1));
    }
    std::fflush(stdout);
    plat::SetMessageBoxHook(nullptr);
    // gis is declared before busy and so outlives it; the pointer is withdrawn before busy is
    // destroyed.
    gis.SetBusyIndicator(nullptr);
    return rc;
}
