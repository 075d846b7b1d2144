// The map roads of the assembled program, driven as a user drives them: a stored layer opened
// into a new map and drawn as velta-render draws it; a new map with a layer added, panned,
// zoomed, an object selected, deleted and brought back; a polygon digitised into an empty layer,
// saved, and read by a fresh program; a report with a frame of a map exported and printed.
#include "ProgramFixture.h"

#include "core/frames/GisFrame.h"
#include "core/settings/MapSettings.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/attrs/AttrsDescription.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "panels/chooser/ChooseLayerDialog.h"
#include "panels/layers/LayersControlTree.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QImage>
#include <QLineEdit>
#include <QMdiArea>
#include <QProcess>
#include <QTreeWidget>
#include <QWheelEvent>
#include <cmath>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

// Pixels that are not the map's white paper.
std::vector<bool> InkMask(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // The sizes are widened to size_t before they are multiplied, so the product is not formed in
    // int. Pixel (x, y) sits at y * width + x, and the inner loop must use the same row order.
    std::vector<bool> mask(size_t(rgb.width()) * size_t(rgb.height()));
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb c = rgb.pixel(x, y);
            // One channel below 200 is enough to count as ink: pure yellow (255, 255, 0) counts
            // through its blue, while a pale edge pixel such as (230, 230, 230) still counts as
            // paper.
            mask[size_t(y) * size_t(rgb.width()) + size_t(x)] = qRed(c) < 200 || qGreen(c) < 200 || qBlue(c) < 200;
        }
    return mask;
}

// Shared ink divided by all ink in either picture. Two masks of 100 pixels with 90 in common give
// 90 / 110, about 0.82; white paper adds nothing, so a large empty margin cannot raise the score.
double IoU(const QImage& a, const QImage& b)
{
    // The loop below indexes both masks by the length of the first, so unequal sizes must leave
    // here.
    if (a.size() != b.size()) return 0;
    const std::vector<bool> ma = InkMask(a), mb = InkMask(b);
    size_t both = 0, any = 0;
    for (size_t i = 0; i < ma.size(); ++i) {
        both += ma[i] && mb[i];
        any += ma[i] || mb[i];
    }
    // Two blank pictures score 0 rather than 1, so a comparison in which neither side drew
    // anything fails.
    return any ? double(both) / double(any) : 0;
}

class MapRoads : public ProgramTest {
protected:
    QWidget* mapWidget(CPlainMap* map) { return map->GetSafeHwnd(); }
    // Null when the panel is absent or of another type; panelTexts and panelRow both allow for
    // that.
    CLayersControlTree* layersPanel() { return dynamic_cast<CLayersControlTree*>(frame()->GetPanel(CMainFrame::ID_LAYERS_BAR)); }
    // The layer names of the layers panel's rows.
    QStringList panelTexts()
    {
        QStringList out;
        CLayersControlTree* tree = layersPanel();
        if (!tree) return out;
        // A std::function rather than auto, because the lambda has to call itself by name.
        std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
            // A row without a layer adds no name, but its children are still walked, so layers
            // nested under it are found.
            if (const CMapLayer* l = CLayersControlTree::GetItemLayer(item)) out << l->m_name;
            for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
        };
        for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i));
        return out;
    }
    // Depth-first search for an exact layer name. The first match wins; the result is null when no
    // row matches or there is no panel.
    QTreeWidgetItem* panelRow(const QString& layerName)
    {
        CLayersControlTree* tree = layersPanel();
        QTreeWidgetItem* found = nullptr;
        std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
            const CMapLayer* l = CLayersControlTree::GetItemLayer(item);
            if (!found && l && l->m_name == layerName) found = item;
            for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
        };
        // The null test is part of the loop condition, so a missing panel skips the walk and
        // returns null.
        for (int i = 0; tree && i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i));
        return found;
    }
};

}  // namespace

// The map's own back buffer is compared with the picture the separate velta-render process makes
// of the same files, at the same size and over the same extent.
TEST_F(MapRoads, StoredLayerOpensIntoANewMapDrawnAsTheRenderToolDrawsIt)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 80, 0, 80}, {150, 20, 250, 20, 220, 120}});
    openWithDialog(base + u".geoind"_s);

    ASSERT_EQ(frame()->GetChildren().size(), 1) << "one new map child";
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    ASSERT_EQ(map->GetLayersCount(), 1);
    EXPECT_EQ(map->GetLayer(0)->m_layer->m_name, u"parcels"_s);
    const QStringList rows = panelTexts();
    EXPECT_TRUE(rows.join(u'|').contains(u"parcels"_s)) << rows.join(u'|').toStdString();
    QWidget* w = mapWidget(map);
    EXPECT_GE(w->width(), 300) << "the child opens at a usable size";
    EXPECT_GE(w->height(), 200);

    Spin(100);
    // Cut to the target size, which is also the size passed to the tool; IoU gives 0 for any
    // difference in size.
    const QImage shown = map->GetBackBuffer().copy(0, 0, map->GetTargetWidth(), map->GetTargetHeight());
    // The extent is taken from the window's corners as the map converts them, so the tool draws
    // what is on view and not the layer's bounds. It is passed as tl.x, br.y, br.x, tl.y: the
    // lower left corner, then the upper right. 17 significant digits carry a double through text
    // unchanged.
    const CVectorPoint tl = mapPoint(map, 0, 0), br = mapPoint(map, map->GetTargetWidth(), map->GetTargetHeight());
    const QString png = folder() + u"/tool.png"_s;
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The tool must not inherit the Qt platform plugin chosen for the test process.
    env.remove(u"QT_QPA_PLATFORM"_s);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(VELTA_BIN_DIR "/velta-render"),
               {base, u"--size"_s, u"%1x%2"_s.arg(map->GetTargetWidth()).arg(map->GetTargetHeight()), u"--extent"_s,
                u"%1,%2,%3,%4"_s.arg(tl.x, 0, 'g', 17).arg(br.y, 0, 'g', 17).arg(br.x, 0, 'g', 17).arg(tl.y, 0, 'g', 17),
                u"-o"_s, png});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QImage drawn(png);
    ASSERT_FALSE(drawn.isNull());
    // Of 10000 pixels inked in either picture, up to 200 may differ, which leaves room for edge
    // pixels but not for a shifted or missing shape.
    EXPECT_GE(IoU(shown, drawn), 0.98);
}

TEST_F(MapRoads, NewMapTakesALayerPansZoomsSelectsDeletesAndUndoes)
{
    ASSERT_TRUE(start());
    // A second open layer, so that the chooser has a wrong answer to offer.
    WriteLayer(gis(), folder() + u"/first"_s, {{0, 0, 10, 0, 10, 10, 0, 10}});
    WriteLayer(gis(), folder() + u"/second"_s, {{0, 0, 100, 0, 100, 100, 0, 100}, {200, 0, 300, 0, 300, 100, 200, 100}});
    CVectorGeoLayer* first = nullptr;
    CVectorGeoLayer* second = nullptr;
    ASSERT_EQ(gis()->OpenVectorLayer(CVectorLayerStorageFile(folder() + u"/first"_s), &first), nullptr);
    ASSERT_EQ(gis()->OpenVectorLayer(CVectorLayerStorageFile(folder() + u"/second"_s), &second), nullptr);

    QTest::keyClick(frame(), Qt::Key_N, Qt::ControlModifier);
    Spin(30);
    ASSERT_EQ(frame()->GetChildren().size(), 1) << "Ctrl+N makes a map";
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    // Armed before the command that brings the chooser up.
    WhenModal<QDialog>([](QDialog* d) {
        auto* list = d->findChild<QTreeWidget*>(QString::number(CChooseLayerDialog::IDC_LIST));
        ASSERT_TRUE(list);
        // Any row the dialog selected by itself is dropped, so only the layer named below is
        // added.
        list->clearSelection();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0).contains(u"second"_s)) list->topLevelItem(i)->setSelected(true);
        d->findChild<QAbstractButton*>(QString::number(plat::IDOK))->click();
    });
    command(40017);
    Spin(50);
    ASSERT_EQ(map->GetLayersCount(), 1);
    // Compared by pointer: the map must hold the layer object already opened, not another one of
    // the same name.
    EXPECT_EQ(map->GetLayer(0)->m_layer, second);
    EXPECT_TRUE(panelTexts().join(u'|').contains(u"second"_s));

    QWidget* w = mapWidget(map);
    focus(w);
    const CVectorPoint before = mapPoint(map, 0, 0);
    QTest::keyClick(w, Qt::Key_Left);
    Spin(30);
    const CVectorPoint panned = mapPoint(map, 0, 0);
    EXPECT_NE(panned.x, before.x) << "the arrow key pans";
    const double zoom = map->GetZoom();
    const QPointF centre(w->width() / 2.0, w->height() / 2.0);
    // An angle delta of 120 is one notch of an ordinary wheel.
    QWheelEvent wheel(centre, w->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &wheel);
    Spin(30);
    EXPECT_NE(map->GetZoom(), zoom) << "the wheel zooms";

    // A click on the left square selects it; Delete removes it; Ctrl+Z brings it back.
    const QPoint inside = windowPoint(map, 50, 50);
    // The point was converted after the pan and the zoom, since both move the square in the
    // window. It must still lie within the widget for the click to reach it.
    ASSERT_TRUE(w->rect().contains(inside));
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, inside);
    Spin(30);
    EXPECT_EQ(second->m_selection.size(), 1u);
    QTest::keyClick(w, Qt::Key_Delete);
    Spin(30);
    EXPECT_EQ(LiveObjects(second), 1) << "Delete removed the selected object";
    EXPECT_TRUE(enabled(57643)) << "Undo is offered";
    // Through the window, as the window system delivers a key: shortcuts first.
    QTest::keyClick(frame()->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    Spin(30);
    EXPECT_EQ(LiveObjects(second), 2) << "Ctrl+Z brought it back";
}

TEST_F(MapRoads, PolygonDigitisedIntoAnEmptyLayerIsSavedAndReadByAFreshProgram)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/drawn"_s;
    WriteLayer(gis(), base, {});
    // The drawn layer has no objects, so this 1000 by 1000 square opens the map on an area that
    // holds the corners clicked below.
    WriteLayer(gis(), folder() + u"/frame"_s, {{0, 0, 1000, 0, 1000, 1000, 0, 1000}});
    openWithDialog(folder() + u"/frame.geoind"_s);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    CVectorGeoLayer* layer = nullptr;
    ASSERT_EQ(gis()->OpenVectorLayer(CVectorLayerStorageFile(base), &layer), nullptr);
    WhenModal<QDialog>([](QDialog* d) {
        auto* list = d->findChild<QTreeWidget*>(QString::number(CChooseLayerDialog::IDC_LIST));
        ASSERT_TRUE(list);
        list->clearSelection();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0).contains(u"drawn"_s)) list->topLevelItem(i)->setSelected(true);
        d->findChild<QAbstractButton*>(QString::number(plat::IDOK))->click();
    });
    command(40017);
    Spin(50);
    ASSERT_EQ(map->GetLayersCount(), 2);

    // The target mark of the layer's row in the layers panel.
    CLayersControlTree* tree = layersPanel();
    QTreeWidgetItem* row = panelRow(u"drawn"_s);
    // panelRow also returns null when the panel itself is missing, so both are checked before use.
    ASSERT_TRUE(tree && row);
    const QRect mark = tree->GetSubItemRect(row, CLayersControlTree::SUB_VECTOR_TARGET);
    ASSERT_TRUE(mark.isValid());
    // Sent to the viewport, since that is the widget on which a Qt item view receives its mouse
    // events.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, mark.center());
    Spin(30);
    ASSERT_EQ(map->GetTargetLayer(), layer->m_uid) << "the panel made the layer the map's target";

    command(40020);
    QWidget* w = mapWidget(map);
    const std::vector<std::pair<double, double>> corners{{100, 100}, {400, 100}, {400, 300}, {100, 300}};
    for (size_t i = 0; i < corners.size(); ++i) {
        const QPoint p = windowPoint(map, corners[i].first, corners[i].second);
        // Corners 0 to 2 are single clicks and corner 3 is the double click that ends the polygon,
        // so the first corner is not clicked again.
        if (i + 1 < corners.size()) QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, p);
        else QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, p);
        Spin(20);
    }
    ASSERT_EQ(LiveObjects(layer), 1) << "the double click ended the polygon";
    // The area is measured rather than taken as 300 * 200 = 60000, because windowPoint gives whole
    // pixels and the clicked corners can be slightly off the listed ones.
    double digitised = 0;
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (e->m_object) digitised = Area(e->m_object);
    });
    EXPECT_GT(digitised, 0);
    QTest::keyClick(frame(), Qt::Key_S, Qt::ControlModifier);
    Spin(50);
    EXPECT_FALSE(gis()->IsAnyLayerModified()) << "Ctrl+S saved the layer";

    // The map, layer and widget pointers belong to the program being stopped and must not be used
    // after this; only the plain number digitised is carried over.
    stop();
    ASSERT_TRUE(start());
    CVectorGeoLayer* reread = nullptr;
    ASSERT_EQ(gis()->OpenVectorLayer(CVectorLayerStorageFile(base), &reread), nullptr);
    int objects = 0;
    double area = 0;
    reread->ForEachEntry([&](CVectorObjIndex* e) {
        if (!e->HasGeometry()) return;
        ++objects;
        // An entry can have geometry whose object is not in memory yet, so it is loaded before its
        // area is taken.
        if (!e->m_object) reread->LoadObject(e, CVectorObject::PART_MAP);
        if (e->m_object) area = Area(e->m_object);
    });
    EXPECT_EQ(objects, 1);
    EXPECT_NEAR(area, digitised, 1e-9);
}

TEST_F(MapRoads, ReportWithAMapFrameExportedAsAnImageAndPrintedToAFile)
{
    ASSERT_TRUE(start());
    // "Новый отчет" alone: a layout window named "Отчет".
    command(5017);
    Spin(30);
    ASSERT_EQ(frame()->GetChildren().size(), 1u);
    CPlainMap* empty = activeMap();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->GetMapSettings()->Layout);
    EXPECT_TRUE(empty->GetName().startsWith(u"Отчет"_s)) << empty->GetName().toStdString();
    // The empty report is closed so that the windows made next are the only ones activeMap can
    // return.
    frame()->GetChildren().front()->close();
    Spin(30);

    // A map of a layer, and a report made from it with a frame bound to the map.
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 80, 0, 80}});
    openWithDialog(base + u".geoind"_s);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    command(40329);
    Spin(50);
    CPlainMap* report = activeMap();
    // activeMap would still return the source map if the command had opened nothing, hence the
    // comparison.
    ASSERT_TRUE(report && report != map);
    ASSERT_TRUE(report->GetMapSettings()->Layout);

    const QString bmp = folder() + u"/page.bmp"_s;
    WhenModal<QDialog>([bmp](QDialog* d) {
        d->findChild<QLineEdit*>(u"11132"_s)->setText(u"50"_s);
        d->findChild<QLineEdit*>(u"11135"_s)->setText(bmp);
        d->findChild<QAbstractButton*>(u"1"_s)->click();
    });
    command(40128);
    Spin(30);
    const QImage page(bmp);
    ASSERT_FALSE(page.isNull()) << "the export wrote a BMP";
    int layerPixels = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QRgb c = page.pixel(x, y);
            // Each channel must be less than 24 away from (32, 80, 160): red 9 to 55, green 57 to
            // 103, blue 137 to 183.
            layerPixels += std::abs(qRed(c) - 0x20) < 24 && std::abs(qGreen(c) - 0x50) < 24 && std::abs(qBlue(c) - 0xA0) < 24;
        }
    EXPECT_GT(layerPixels, 100) << "the page shows the layer's fill through the map frame";

    const QString pdf = folder() + u"/page.pdf"_s;
    bool asked = false;
    WhenModal<QPrintDialog>([&](QPrintDialog* dialog) {
        asked = true;
        // The settings go on the dialog's own printer object, so the job is written as a PDF to
        // the named file and needs no real printer.
        dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
        dialog->printer()->setOutputFileName(pdf);
        dialog->printer()->setResolution(72);
        dialog->done(QDialog::Accepted);
    });
    command(57607);
    Spin(30);
    EXPECT_TRUE(asked);
    // QFileInfo reports size 0 for a file that does not exist, so this catches both a missing and
    // an empty PDF.
    EXPECT_GT(QFileInfo(pdf).size(), 0) << "the job went to the file the print dialog names";
}
