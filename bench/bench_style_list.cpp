// The style selection dialog's sample list against a QListView in icon mode, offscreen, on a
// user catalog of 10^4 fills (32x32 PNGs in 100 folders) made here.
//   first-screen: the catalog's root selected in a 1280x1024 dialog until the list's first
//     paint, 20 times; the peer from setModel over the same images already decoded to its
//     first paint.
//   scroll-200-pages: 200 pages down, each painted, in both.
// Prints "first-screen OURS PEER RATIO" and "scroll-200-pages OURS PEER RATIO" (ms).
// --panel: the styles panel against a QListView in list mode instead (bench/StylesPanelBench.h).
#include "StylesPanelBench.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "platform/text/TextUtil.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/UserStyleCatalogArray.h"
#include "styleui/StyleSelectionDialog.h"

#include <QApplication>
#include <cstring>
#include <QBuffer>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <clocale>
#include <cstdio>
#include <vector>

namespace {

constexpr int kStyles = 10000;
constexpr int kFolders = 100;
constexpr int kRuns = 20;
constexpr int kPages = 200;

QByteArray Png(int i)
{
    // The hue steps by 37 degrees per style (i = 10 gives 370 % 360 = 10) and the black dots stand
    // in column i % 32. The two cycles together repeat after 1440 styles, so neighbours differ
    // both in the picture and in the PNG bytes.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(QColor::fromHsv(i * 37 % 360, 200, 220));
    for (int y = 0; y < 32; y += 4) image.setPixel(i % 32, y, 0xFF000000);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return bytes;
}

// Paints the widget's pending updates now.
void PaintNow(QWidget* w)
{
    // repaint() paints before it returns, where update() would only queue a request. The events
    // that the paint or an earlier change posted are then handled inside the caller's timed span.
    w->repaint();
    QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv)
{
    // Declared first, so it is destroyed last: the folder is removed after the engine and the
    // application that may still use files in it.
    QTemporaryDir data;
    // CGisMain::InitFolders takes the data folder from this variable when no DataPath is
    // configured, so it has to be set before the engine object exists. Qt likewise reads the
    // platform name when QApplication is constructed.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // QApplication adopts the environment's locale on Unix, so this follows it. Otherwise a locale
    // with a decimal comma would change the printed numbers.
    std::setlocale(LC_NUMERIC, "C");
    CGisError::SetConsoleDescriptor(-1);
    CGisMain gis(CGisMain::EStartup::Bare);
    gis.LoadResourceModule();
    gis.CreateSettings();
    gis.CreateStandardStyleCatalog();
    if (argc >= 2 && std::strcmp(argv[1], "--panel") == 0) return stylespanelbench::Run(gis);
    gis.CreateUserStyleCatalogs();
    CStyleCatalog* catalog = gis.GetUserStyleCatalogs()->CreateNewUserCatalog(QStringLiteral("bench"));
    if (!catalog) {
        std::fprintf(stderr, "cannot create the user catalog\n");
        return 1;
    }
    std::vector<QImage> images;
    for (int i = 0; i < kStyles; ++i) {
        auto* e = new CStyleCatalogElementFill;
        e->m_guid = plat::CreateGuid();
        // Style 1234 becomes folder34/fill1234, which puts 100 fills into each folder.
        e->m_name = QStringLiteral("folder%1/fill%2").arg(i % kFolders).arg(i);
        e->m_keyColor1 = 0xFF000000;
        e->m_keyColor2 = 0xFFFFFFFF;
        e->m_image = std::make_unique<CStyleCatalogElementFill::CFillImage>();
        e->m_image->SetData(Png(i));
        // The peer gets these decoded images later. QImage shares its pixels, so keeping a copy
        // here is cheap.
        images.push_back(e->m_image->m_image);
        catalog->UpdateFillStyle(kStyles, e, true);
    }

    // Ours.
    double oursFirst = 0, oursScroll = 0;
    {
        CStyleSelectionDialog dialog(nullptr, 4, 0, 0, GUID{}, nullptr);
        if (!dialog.Create(CStyleSelectionDialog::IDD)) {
            std::fprintf(stderr, "no template 11383\n");
            return 1;
        }
        dialog.GetDialog()->resize(1280, 1024);
        dialog.GetDialog()->show();
        QApplication::processEvents();
        QTreeWidget* tree = dialog.GetTree();
        QTreeWidgetItem* root = tree->topLevelItem(tree->topLevelItemCount() - 1);
        QElapsedTimer t;
        for (int r = 0; r < kRuns; ++r) {
            // Selecting another item first makes the timed call a real change of selection, since
            // setting the current item again would signal nothing. This needs at least two
            // top-level items. The cost of leaving the root is settled before the clock starts.
            tree->setCurrentItem(tree->topLevelItem(0));
            QApplication::processEvents();
            t.start();
            tree->setCurrentItem(root);
            PaintNow(dialog.GetList()->viewport());
            oursFirst += double(t.nsecsElapsed()) / 1e6;
        }
        oursFirst /= kRuns;
        QScrollBar* bar = dialog.GetList()->verticalScrollBar();
        t.start();
        for (int p = 0; p < kPages; ++p) {
            bar->setValue(bar->value() + bar->pageStep());
            PaintNow(dialog.GetList()->viewport());
        }
        // The sum for all pages, unlike the first-screen figure, which is a mean over the runs.
        oursScroll = double(t.nsecsElapsed()) / 1e6;
    }

    // The peer: icon mode over the decoded images.
    double peerFirst = 0, peerScroll = 0;
    {
        QListView view;
        view.setViewMode(QListView::IconMode);
        view.setUniformItemSizes(true);
        view.setGridSize(QSize(200, 150));
        view.setIconSize(QSize(180, 100));
        view.setResizeMode(QListView::Adjust);
        view.resize(1020, 1000);
        view.show();
        QApplication::processEvents();
        QElapsedTimer t;
        for (int r = 0; r < kRuns; ++r) {
            // A new model for every run, filled before the clock starts, so that making items and
            // pixmaps isn't charged to the peer. The view doesn't own a model set on it; the
            // parent given here does.
            auto* model = new QStandardItemModel(&view);
            for (int i = 0; i < kStyles; ++i) {
                auto* item = new QStandardItem(QIcon(QPixmap::fromImage(images[size_t(i)])),
                                               QStringLiteral("#%1, fill%1").arg(i));
                model->appendRow(item);
            }
            // Null in the first run, when the view has no model yet.
            QAbstractItemModel* old = view.model();
            t.start();
            view.setModel(model);
            PaintNow(view.viewport());
            peerFirst += double(t.nsecsElapsed()) / 1e6;
            // The replaced model is given up after the time is taken, so its destruction stays out
            // of that run's figure.
            if (old && old != model) old->deleteLater();
        }
        peerFirst /= kRuns;
        // At most five 200-pixel columns fit, so 10000 items need at least 2000 rows of 150
        // pixels, or 300000 pixels. 200 pages of at most 1000 pixels end before that, and each
        // step shows new rows.
        QScrollBar* bar = view.verticalScrollBar();
        t.start();
        for (int p = 0; p < kPages; ++p) {
            bar->setValue(bar->value() + bar->pageStep());
            PaintNow(view.viewport());
        }
        peerScroll = double(t.nsecsElapsed()) / 1e6;
    }
    // A ratio below 1 means that the dialog's list is faster than the peer.
    std::printf("first-screen %.2f %.2f %.2f\n", oursFirst, peerFirst, oursFirst / peerFirst);
    std::printf("scroll-200-pages %.2f %.2f %.2f\n", oursScroll, peerScroll, oursScroll / peerScroll);
    return 0;
}
