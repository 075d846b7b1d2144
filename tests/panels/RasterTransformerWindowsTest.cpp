// The transformer's windows driven by control id: the main window's list, combo and commands;
// the referencing window's start from a source, its maps (point creation, picking, dragging,
// Esc, the cropping outline, auto-scroll) and its point list with the in-place editor.
#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "core/settings/MapSettings.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/RasterMapLayer.h"
#include "panels/transformer/RasterRefDialog.h"
#include "panels/transformer/RasterTransformerMainDialog.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/Keys.h"
#include "platform/ui/WinUser.h"
#include "raster/RasterCache.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

using SRaster = CRasterTransformer::SRaster;
using CMainDialog = CRasterTransformer::CMainDialog;
using CRefDialog = CRasterTransformer::CRasterRefDialog;

class RasterTransformerWindows : public uitest::EngineUiFixture {
protected:
    void SetUp() override
    {
        EngineUiFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so the failure has to
        // be checked here before gis is used.
        if (HasFatalFailure()) return;
        gis->CreateRasterCache();
        QImage img(200, 100, QImage::Format_RGB888);
        // One colour throughout, so a transformed pixel can be compared exactly: resampling equal
        // neighbours gives the same colour again.
        img.fill(qRgb(200, 10, 10));
        m_bmp = dir.filePath(u"plain.BMP"_s);
        ASSERT_TRUE(img.save(m_bmp, "BMP"));
        m_tif = dir.filePath(u"geo.tif"_s);
        QProcess py;
        // The script writes a 40 x 20 GeoTIFF with 2-unit pixels and its top left corner at
        // (500000, 6000100), so it covers x 500000 to 500080 and y 6000060 to 6000100. Setting d
        // to None closes the dataset, which flushes it to disk.
        py.start(u"/usr/bin/python3"_s,
                 {u"-c"_s, u"import sys\nfrom osgeo import gdal\n"
                           "d = gdal.GetDriverByName('GTiff').Create(sys.argv[1], 40, 20, 3, gdal.GDT_Byte)\n"
                           "d.SetGeoTransform((500000, 2, 0, 6000100, 0, -2))\n"
                           "d.SetProjection('EPSG:32637')\nd = None\n"_s,
                  m_tif});
        ASSERT_TRUE(py.waitForFinished(60000));
        ASSERT_EQ(py.exitCode(), 0);
        // Each dialog consumes one queued path and answers OK; with an empty queue it answers
        // Cancel. A dialog that a test did not plan for therefore acts as if the user had
        // dismissed it.
        plat::CFileDialog::SetHook([this](plat::CFileDialog& d) {
            if (m_files.isEmpty()) return int(plat::IDCANCEL);
            d.SetPathName(m_files.takeFirst());
            return int(plat::IDOK);
        });
    }
    void TearDown() override
    {
        // The hooks are static and hold references to this fixture or to locals of a test body, so
        // they must not outlive the test. They are cleared before the base class takes the engine
        // down.
        plat::CFileDialog::SetHook({});
        CMainDialog::sm_refWindow = nullptr;
        CRefDialog::sm_parameters = nullptr;
        EngineUiFixture::TearDown();
    }
    int OnMessageBox(QWidget* owner, const QString& text, const QString& caption, UINT type) override
    {
        // The base call stays for its own handling of the box, but its result is dropped: m_answer
        // decides what the window under test sees.
        EngineUiFixture::OnMessageBox(owner, text, caption, type);
        return m_answer;
    }
    // A map frame of the engine with a name.
    CPlainMap* Map(const QString& name, bool layout = false)
    {
        CMapSettings* s = gis->CreateMapSettings();
        // A layout frame is a report page, which the main window's map combo must leave out.
        s->Layout = layout;
        return gis->CreatePlainMap(s, name);
    }
    static SRaster Raster(const QString& name, int points, double error)
    {
        SRaster r;
        r.Name = name;
        r.SourceFilename = u"/x/"_s + name + u".tif"_s;
        // The points are default ones; only their number matters to the list. An error of -1
        // stands for no error and is shown as a dash.
        r.Points.resize(size_t(points));
        r.maxError = error;
        return r;
    }

    QTemporaryDir dir;
    QString m_bmp, m_tif;
    QStringList m_files;
    // Stays in force until a test changes it, so one assignment governs all later boxes of that
    // test.
    int m_answer = plat::IDOK;
};

// Runs one long session in a single window: the steps build on each other, so the row numbers in a
// later step depend on the additions, edits and deletions before it.
TEST_F(RasterTransformerWindows, MainWindowListsCombosAndCommands)
{
    Map(u"Карта А"_s);
    Map(u"Отчёт"_s, true);
    Map(u"Карта Б"_s);
    CRasterTransformer t(gis.get());
    t.m_project.Rasters = {Raster(u"a"_s, 3, 0.25), Raster(u"b"_s, 0, -1), Raster(u"c"_s, 1, -1)};
    int refCalls = 0;
    CPlainMap* refSeen = nullptr;
    // Replaces the referencing window. A null raster means Add and yields a new one with two
    // points; otherwise the given raster is copied. The appended star shows in the list which rows
    // went through this call, and refSeen keeps the map that was passed.
    CMainDialog::sm_refWindow = [&](QWidget*, const SRaster* raster, CPlainMap* map, SRaster& out) {
        ++refCalls;
        refSeen = map;
        out = raster ? *raster : Raster(u"new"_s, 2, 0.5);
        out.Name += u"*"_s;
        return int(plat::IDOK);
    };
    uitest::OnModal([&](QWidget* d) {
        auto* list = uitest::Ctl<QTreeWidget>(d, CMainDialog::IDC_LIST);
        auto* combo = uitest::Ctl<QComboBox>(d, CMainDialog::IDC_MAP);
        ASSERT_TRUE(list && combo);
        EXPECT_EQ(list->topLevelItem(0)->text(2), u"3"_s);
        EXPECT_EQ(list->topLevelItem(0)->text(3), u"0.25000000"_s);
        EXPECT_EQ(list->topLevelItem(1)->text(3), u"-"_s);
        // Two ordinary maps plus the entry for no map; the layout frame made between them is
        // missing.
        ASSERT_EQ(combo->count(), 3);  // no report page
        EXPECT_EQ(combo->itemText(0), u"<< Нет >>"_s);
        // The first real map is preselected, not the entry for no map, so the Add below passes
        // that map on.
        EXPECT_EQ(combo->currentIndex(), 1);
        EXPECT_EQ(combo->currentText(), u"Карта А"_s);

        uitest::Ctl<QAbstractButton>(d, CMainDialog::IDC_ADD)->click();
        EXPECT_EQ(list->topLevelItemCount(), 4);
        EXPECT_EQ(list->topLevelItem(3)->text(0), u"new*"_s);
        EXPECT_EQ(refSeen, gis->GetFrameByName(u"Карта А"_s));
        // Edit needs exactly one row.
        list->topLevelItem(0)->setSelected(true);
        list->topLevelItem(1)->setSelected(true);
        // Selecting the entry for no map is what makes refSeen null once an edit does go through.
        combo->setCurrentIndex(0);
        uitest::Ctl<QAbstractButton>(d, CMainDialog::IDC_EDIT)->click();
        // Still 1, from the Add: with two rows selected the button did not open the referencing
        // window.
        EXPECT_EQ(refCalls, 1);
        list->clearSelection();
        list->topLevelItem(1)->setSelected(true);
        uitest::Ctl<QAbstractButton>(d, CMainDialog::IDC_EDIT)->click();
        EXPECT_EQ(refCalls, 2);
        EXPECT_EQ(refSeen, nullptr);
        EXPECT_EQ(list->topLevelItem(1)->text(0), u"b*"_s);
        // Delete from the last row upward.
        list->clearSelection();
        list->topLevelItem(0)->setSelected(true);
        list->topLevelItem(2)->setSelected(true);
        // The rows are a, b*, c, new* and rows 0 and 2 go. Removing row 0 first would move c to
        // row 1 and new* to row 2, so the second removal would take new* instead of c; going
        // upward keeps the smaller index valid.
        uitest::Ctl<QAbstractButton>(d, CMainDialog::IDC_DELETE)->click();
        ASSERT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(t.m_project.Rasters[0].Name, u"b*"_s);
        EXPECT_EQ(t.m_project.Rasters[1].Name, u"new*"_s);
        // Transform asks about all rasters without a selection; Cancel ends it.
        list->clearSelection();
        // Remains set to the end of this test, so both questions below are declined and no raster
        // is transformed.
        m_answer = plat::IDCANCEL;
        uitest::Ctl<QAbstractButton>(d, CMainDialog::IDC_TRANSFORM)->click();
        ASSERT_FALSE(messages.isEmpty());
        EXPECT_EQ(messages.last(), u"Трансформировать все растры?"_s);
        list->topLevelItem(0)->setSelected(true);
        uitest::Ctl<QAbstractButton>(d, CMainDialog::IDC_TRANSFORM)->click();
        EXPECT_EQ(messages.last(), u"Трансформировать выбранные растры?"_s);
        // Save and open: the project takes the file's name.
        m_files = {dir.filePath(u"saved.veltaTransform"_s)};
        uitest::Ctl<QAbstractButton>(d, CMainDialog::IDC_SAVE)->click();
        EXPECT_EQ(t.m_project.Name, u"saved.veltaTransform"_s);
        // Emptying the project and renaming it first means that the name and both rows found after
        // Open can only come from the file.
        t.m_project.Rasters.clear();
        t.m_project.Name = u"x"_s;
        m_files = {dir.filePath(u"saved.veltaTransform"_s)};
        uitest::Ctl<QAbstractButton>(d, CMainDialog::IDC_OPEN)->click();
        EXPECT_EQ(t.m_project.Name, u"saved.veltaTransform"_s);
        EXPECT_EQ(list->topLevelItemCount(), 2);
        uitest::Ctl<QAbstractButton>(d, plat::IDCANCEL)->click();
    });
    // A file left from an earlier run would satisfy the last check, so it is removed first.
    QFile::remove(CRasterTransformer::AutoProjectPath());
    {
        // The inner block destroys the dialog before the file is looked for, while the transformer
        // it points to lives on.
        CMainDialog dialog(nullptr, &t);
        dialog.DoModal();
    }
    // Closing the window writes the automatic project file.
    EXPECT_TRUE(QFileInfo::exists(CRasterTransformer::AutoProjectPath()));
}

// Runs a real transformation from the main window and reads the written image back.
TEST_F(RasterTransformerWindows, TransformWritesTheChosenRasters)
{
    CRasterTransformer t(gis.get());
    SRaster r;
    r.Name = u"plain"_s;
    r.SourceFilename = m_bmp;
    r.TargetFilename = dir.filePath(u"out.bmp"_s);
    r.superSampling = 1;
    r.transformType = 0;
    // The points keep the origin and send x 200 to 400, which is a scale of 2 without rotation.
    r.Points = {CRasterTransformer::SPoint{u"1"_s, {0, 0}, {0, 0}, -1}, CRasterTransformer::SPoint{u"2"_s, {200, 0}, {400, 0}, -1}};
    // The points were assigned directly, not through the referencing window, so the fit has to be
    // computed by hand before the transformation can use it.
    r.CalcAffine();
    t.m_project.Rasters = {r};
    uitest::OnModal([&](QWidget* d) {
        // No row is selected, so the window asks about all rasters, and the default answer OK lets
        // it go ahead.
        uitest::Ctl<QAbstractButton>(d, CMainDialog::IDC_TRANSFORM)->click();
        uitest::Ctl<QAbstractButton>(d, plat::IDCANCEL)->click();
    });
    CMainDialog dialog(nullptr, &t);
    dialog.DoModal();
    QImage out(dir.filePath(u"out.bmp"_s));
    ASSERT_FALSE(out.isNull());
    // The centre pixel lies well away from the borders, where background could mix in.
    EXPECT_EQ(out.pixel(out.width() / 2, out.height() / 2), qRgb(200, 10, 10));
}

// A null raster argument makes the referencing window start a new one from the source picked in
// the file dialog. A georeferenced source brings three points of its own, a plain one brings none.
TEST_F(RasterTransformerWindows, NewRastersStartFromTheirSource)
{
    struct {
        QString source;
        int points;
        QString target;
    } cases[] = {{m_tif, 3, dir.filePath(u"geo_transformed.bmp"_s)}, {m_bmp, 0, dir.filePath(u"plain_transformed.bmp"_s)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        // Queued before the dialog is built, because the source is asked for without any click
        // from the script.
        m_files = {c.source};
        CRefDialog dialog(nullptr, nullptr, nullptr);
        uitest::OnModal([&](QWidget* d) {
            EXPECT_EQ(plat::GetWindowText(uitest::Ctl<QWidget>(d, CRefDialog::IDC_TARGET)), c.target);
            // Without a reference map window there is no second map to switch to.
            EXPECT_FALSE(uitest::Ctl<QWidget>(d, CRefDialog::IDC_SWITCH)->isEnabled());
            EXPECT_EQ(dialog.Points()->topLevelItemCount(), c.points);
            // The file's georeference is linear, so a fit through points taken from it leaves no
            // remainder.
            if (c.points) EXPECT_EQ(dialog.Points()->topLevelItem(1)->text(5), u"0.0000000"_s);
            uitest::Ctl<QAbstractButton>(d, plat::IDOK)->click();
        });
        ASSERT_EQ(dialog.DoModal(), plat::IDOK);
        EXPECT_EQ(dialog.Raster().format, 0);
        EXPECT_EQ(int(dialog.Raster().Points.size()), c.points);
        // The counter holds the last number used: after three points from the file the next point
        // made by hand would be 4.
        EXPECT_EQ(dialog.Raster().CurrentPointNumber, c.points ? 3 : 0);
    }
    // An unreadable source: the message and Cancel, no window.
    m_files = {dir.filePath(u"missing.tif"_s)};
    // No script is registered here, since DoModal must return before a window comes up.
    CRefDialog dialog(nullptr, nullptr, nullptr);
    EXPECT_EQ(dialog.DoModal(), plat::IDCANCEL);
    ASSERT_FALSE(messages.isEmpty());
    // Only the beginning of the text is compared; what follows the line break is left open.
    EXPECT_TRUE(messages.last().startsWith(u"Невозможно открыть растр\r\n"_s));
}

// Follows a raster from its first click to a discarded session. Most steps call the map's mouse
// and key handlers directly with window pixels, which keeps the coordinates exact.
TEST_F(RasterTransformerWindows, PointsOnTheRasterAndTheReferenceMap)
{
    CPlainMap* window = Map(u"Карта"_s);
    // A position and zoom unlike any default, so that finding them on the reference map proves
    // they were copied from this window.
    window->SetViewPosition(1000, 2000, 0.5);
    m_files = {m_bmp};
    CRefDialog dialog(nullptr, nullptr, window);
    uitest::OnModal([&](QWidget* d) {
        CRasterTransformer::CTransformerMap* raster = dialog.RasterMap();
        CRasterTransformer::CTransformerMap* ref = dialog.ReferenceMap();
        ASSERT_TRUE(raster && ref);
        EXPECT_TRUE(uitest::Ctl<QWidget>(d, CRefDialog::IDC_SWITCH)->isEnabled());
        EXPECT_EQ(ref->GetViewXLeftTop(), 1000);
        EXPECT_EQ(ref->GetZoom(), 0.5);
        // At zoom 1 with the origin in the top left corner a window pixel (x, y) is the raster
        // point (x, -y), as y grows upward on the map.
        raster->SetViewPosition(0, 0, 1);
        SRaster& r = dialog.Raster();
        {
            QWidget* w = raster->GetSafeHwnd();
            ASSERT_TRUE(w && w->isVisible());
            // The one click sent through Qt, to show that events of the real widget reach the
            // handlers called directly below.
            QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
            ASSERT_EQ(r.Points.size(), 1u) << "a click on the map window makes a point";
            // Undoes that click completely: the point, the list and fit that PointsChanged brings
            // up to date, and the number counter.
            r.Points.clear();
            dialog.PointsChanged();
            r.CurrentPointNumber = 0;
        }
        // The next point is named by adding one to this counter, not by counting the points, so an
        // empty raster gets point 8.
        r.CurrentPointNumber = 7;
        // A click on the raster makes point 8 at the click and opens the editor on column 3.
        raster->OnMouseMove(10, 20, Qt::NoButton, Qt::NoModifier);
        raster->OnLButtonDown(10, 20, Qt::NoModifier);
        raster->OnLButtonUp(10, 20, Qt::NoModifier);
        ASSERT_EQ(r.Points.size(), 1u);
        EXPECT_EQ(r.Points[0].Name, u"8"_s);
        EXPECT_EQ(r.Points[0].SourcePoint.x, 10);
        EXPECT_EQ(r.Points[0].SourcePoint.y, -20);
        EXPECT_EQ(dialog.Points()->EditRow(), 0);
        // Column 3 is the first target coordinate: the click has already supplied the source, so
        // the editor opens on what still has to be entered.
        EXPECT_EQ(dialog.Points()->EditColumn(), 3);
        EXPECT_TRUE(dialog.IsModified());
        // Even when a point of that name exists, the next one is 9.
        r.Points[0].Name = u"9"_s;
        // Far more than 8 pixels from the first point, so that point is not picked and the press
        // makes a new one instead of starting a drag.
        raster->OnMouseMove(100, 50, Qt::NoButton, Qt::NoModifier);
        raster->OnLButtonDown(100, 50, Qt::NoModifier);
        raster->OnLButtonUp(100, 50, Qt::NoModifier);
        ASSERT_EQ(r.Points.size(), 2u);
        EXPECT_EQ(r.Points[1].Name, u"9"_s);

        // The reference map: nothing with two rows or none selected; with one the target is set.
        dialog.OnSwitch();
        EXPECT_EQ(plat::GetWindowText(uitest::Ctl<QWidget>(d, CRefDialog::IDC_LABEL)), u"Референсная карта"_s);
        // Set again so that the numbers below start from a known view. At zoom 0.5 one pixel is 2
        // map units.
        ref->SetViewPosition(1000, 2000, 0.5);
        dialog.Points()->clearSelection();
        ref->OnMouseMove(300, 300, Qt::NoButton, Qt::NoModifier);
        ref->OnLButtonDown(300, 300, Qt::NoModifier);
        ref->OnLButtonUp(300, 300, Qt::NoModifier);
        // No row was selected, so the click had no point to give a target to and the initial 0
        // remains.
        EXPECT_EQ(r.Points[0].TargetPoint.x, 0);
        dialog.Points()->topLevelItem(0)->setSelected(true);
        ref->OnLButtonDown(20, 40, Qt::NoModifier);
        ref->OnLButtonUp(20, 40, Qt::NoModifier);
        // Pixel (20, 40) gives x = 1000 + 20 / 0.5 = 1040 and y = 2000 - 40 / 0.5 = 1920.
        EXPECT_EQ(r.Points[0].TargetPoint.x, 1040);
        EXPECT_EQ(r.Points[0].TargetPoint.y, 1920);
        dialog.Points()->clearSelection();
        dialog.Points()->topLevelItem(1)->setSelected(true);
        ref->OnLButtonDown(220, 40, Qt::NoModifier);
        ref->OnLButtonUp(220, 40, Qt::NoModifier);
        // Both points now have a source and a distinct target, which is enough for a fit here.
        EXPECT_TRUE(r.fitValid);
        dialog.OnSwitch();
        EXPECT_EQ(plat::GetWindowText(uitest::Ctl<QWidget>(d, CRefDialog::IDC_LABEL)), u"Растр"_s);

        // A drag on the raster refits; Esc during it restores the point; after the release Esc
        // does nothing.
        const double before = r.affine[2];
        // A move without a button picks the point under the pointer; the press that follows then
        // drags it and makes no new one.
        raster->OnMouseMove(10, 20, Qt::NoButton, Qt::NoModifier);
        EXPECT_EQ(raster->GetCurrentPoint(), 0);
        raster->OnLButtonDown(10, 20, Qt::NoModifier);
        raster->OnMouseMove(30, 25, Qt::LeftButton, Qt::NoModifier);
        EXPECT_EQ(r.Points[0].SourcePoint.x, 30);
        // The fit is recomputed during the drag, not only on release.
        EXPECT_NE(r.affine[2], before);
        raster->OnKeyDown(plat::VK_ESCAPE, false, false, Qt::NoModifier);
        EXPECT_EQ(r.Points[0].SourcePoint.x, 10);
        // Esc takes back the refit as well as the point, so the two stay in step.
        EXPECT_DOUBLE_EQ(r.affine[2], before);
        // The button is still down after Esc, so the release is sent to end the gesture before the
        // next drag begins.
        raster->OnLButtonUp(10, 20, Qt::NoModifier);
        raster->OnLButtonDown(10, 20, Qt::NoModifier);
        raster->OnMouseMove(40, 20, Qt::LeftButton, Qt::NoModifier);
        raster->OnLButtonUp(40, 20, Qt::NoModifier);
        // The release has made the new place final, so there is nothing left to restore and x
        // stays 40.
        raster->OnKeyDown(plat::VK_ESCAPE, false, false, Qt::NoModifier);
        EXPECT_EQ(r.Points[0].SourcePoint.x, 40);
        // Of two points within 8 pixels the earlier is picked.
        r.Points[1].SourcePoint = C2DPoint{44, -22};
        // The pointer is at (42, -21), and the points at (40, -20) and (44, -22) are both about
        // 2.24 away, so only their order decides.
        raster->OnMouseMove(42, 21, Qt::NoButton, Qt::NoModifier);
        EXPECT_EQ(raster->GetCurrentPoint(), 0);

        // Cancel asks when modified; the answer Cancel keeps the window.
        m_answer = plat::IDCANCEL;
        // The points changed, so closing has to be confirmed. The same click is made twice, with
        // the answer alone deciding whether the window stays.
        uitest::Ctl<QAbstractButton>(d, plat::IDCANCEL)->click();
        EXPECT_TRUE(d->isVisible());
        m_answer = plat::IDOK;
        uitest::Ctl<QAbstractButton>(d, plat::IDCANCEL)->click();
    });
    EXPECT_EQ(dialog.DoModal(), plat::IDCANCEL);
    EXPECT_TRUE(messages.last().startsWith(u"В параметры трансформации"_s));
}

// Works on points put straight into the raster, so PointsChanged, RefreshTexts or RedrawOverlay
// has to follow each such change before the result is checked.
TEST_F(RasterTransformerWindows, PointListEditorKeysAndCroppingOutline)
{
    m_files = {m_bmp};
    CRefDialog dialog(nullptr, nullptr, nullptr);
    uitest::OnModal([&](QWidget* d) {
        SRaster& r = dialog.Raster();
        // Three corners of the 200 x 100 image, each moved by (100, 200), so the fit is a plain
        // shift and easy to invert by hand.
        r.Points = {CRasterTransformer::SPoint{u"1"_s, {0, 0}, {100, 200}, -1},
                    CRasterTransformer::SPoint{u"2"_s, {200, 0}, {300, 200}, -1},
                    CRasterTransformer::SPoint{u"3"_s, {0, -100}, {100, 100}, -1}};
        dialog.PointsChanged();
        CRasterTransformer::CPointList* list = dialog.Points();
        // Swapped axes exchange columns 3 and 4.
        r.SwapCoordinates = false;
        // The flag alone does not alter the cells. Column 3 shows the target x 100 at first and,
        // once swapped, the target y 200; the stored points stay the same.
        list->RefreshTexts();
        EXPECT_EQ(list->topLevelItem(0)->text(3), u"100.000"_s);
        r.SwapCoordinates = true;
        list->RefreshTexts();
        EXPECT_EQ(list->topLevelItem(0)->text(3), u"200.000"_s);
        EXPECT_EQ(list->topLevelItem(0)->text(4), u"100.000"_s);
        // The editor: typed text sets the coordinate, a non-number sets 0.
        list->ShowEditor(1, 1, true);
        QLineEdit* e = list->Editor();
        // The editor shows six decimals where the list cells above show three.
        EXPECT_EQ(e->text(), u"200.000000"_s);
        e->selectAll();
        QTest::keyClicks(e, u"150.5"_s);
        // No Enter was pressed: the coordinate follows the text as it is typed.
        EXPECT_EQ(r.Points[1].SourcePoint.x, 150.5);
        e->selectAll();
        QTest::keyClicks(e, u"abc"_s);
        EXPECT_EQ(r.Points[1].SourcePoint.x, 0);
        // Tab and Shift+Tab go round 1 to 4; Up and Down change rows.
        QTest::keyClick(e, Qt::Key_Tab);
        EXPECT_EQ(list->EditColumn(), 2);
        QTest::keyClick(e, Qt::Key_Tab);
        QTest::keyClick(e, Qt::Key_Tab);
        // Columns 2, 3 and 4 have been visited and this Tab wraps to 1, so the name in column 0
        // and column 5 are never entered.
        QTest::keyClick(e, Qt::Key_Tab);
        EXPECT_EQ(list->EditColumn(), 1);
        QTest::keyClick(e, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(list->EditColumn(), 4);
        QTest::keyClick(e, Qt::Key_Down);
        EXPECT_EQ(list->EditRow(), 2);
        QTest::keyClick(e, Qt::Key_Down);
        // Already on the last of three rows: Down stops there and does not wrap as Tab does.
        EXPECT_EQ(list->EditRow(), 2);
        QTest::keyClick(e, Qt::Key_Up);
        EXPECT_EQ(list->EditRow(), 1);
        QTest::keyClick(e, Qt::Key_Escape);
        EXPECT_FALSE(e->isVisible());
        EXPECT_TRUE(d->isVisible());  // Esc never closes the window

        // The cropping outline: only with three points and an invertible fit.
        r.Points[1].SourcePoint = C2DPoint{200, 0};
        // Typing abc left this point's x at 0. All three source points then had x 0, which allows
        // no invertible fit and so no outline, hence the repair and the refit.
        dialog.PointsChanged();
        CRasterTransformer::CTransformerMap* map = dialog.RasterMap();
        // Puts raster point (0, 0) at window pixel (10, 10), so the whole outline lies inside the
        // view with a margin.
        map->SetViewPosition(-10, 10, 1);
        r.croppingType = 2;
        r.MinPoint = C2DPoint{100, 100};
        r.MaxPoint = C2DPoint{300, 200};
        map->RedrawOverlay();
        // The target rectangle maps onto source x 0..200, y -100..0: its top edge runs at window y 10.
        EXPECT_EQ(map->GetBackBuffer().pixel(60, 10), qRgb(255, 0, 0));
        r.croppingType = 0;
        map->RedrawOverlay();
        EXPECT_NE(map->GetBackBuffer().pixel(60, 10), qRgb(255, 0, 0));

        // Delete removes the selected points and refits.
        list->clearSelection();
        list->topLevelItem(0)->setSelected(true);
        list->topLevelItem(2)->setSelected(true);
        // The Delete key is handled by the list, so the focus is put there after the work in the
        // editor.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Delete);
        ASSERT_EQ(r.Points.size(), 1u);
        EXPECT_EQ(r.Points[0].Name, u"2"_s);
        // A single remaining point cannot determine a fit, and the old one must not stay marked
        // valid.
        EXPECT_FALSE(r.fitValid);

        // The parameters page edits the working raster's parameters.
        CRefDialog::sm_parameters = [](QWidget*, _tagXMLNode* record) {
            SRaster edited;
            edited.SaveLoadXML(record, false, true);
            edited.superSampling = 3;
            edited.memoryLimit1 = 1 << 20;
            while (record->GetChildCount()) record->RemoveChild(record->GetChild(0));
            edited.SaveLoadXML(record, true, true);
            return true;
        };
        uitest::Ctl<QAbstractButton>(d, CRefDialog::IDC_PARAMETERS)->click();
        EXPECT_EQ(r.superSampling, 3);
        EXPECT_EQ(r.memoryLimit1, 1 << 20);
        // The edit came back through the record without bringing back the deleted points or losing
        // the one that is left.
        EXPECT_EQ(r.Points.size(), 1u);
        // OK hands back the raster map's adjustments, unbound.
        auto* entry = dynamic_cast<CRasterMapLayer*>(map->GetLayer(0));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->m_rasterLayer, dialog.Layer());
        // The change is made on the map's layer entry, not on the raster's own parameters, so OK
        // must copy it over for the check after DoModal to find it.
        entry->SetAllValues(10, 1, 0.5);
        uitest::Ctl<QAbstractButton>(d, plat::IDOK)->click();
    });
    ASSERT_EQ(dialog.DoModal(), plat::IDOK);
    double b = 0, c = 0, a = 0;
    dialog.Raster().RasterParameters.GetRValues(b, c, a);
    // The third value comes back only within a tolerance, so it is not compared exactly.
    EXPECT_NEAR(a, 0.5, 1e-3);
    EXPECT_EQ(dialog.Raster().RasterParameters.m_layer, nullptr);
}

// Covers behaviour that depends on time and keys, then the closing of an untouched window.
TEST_F(RasterTransformerWindows, AutoScrollCtrlSwitchAndQuietCancel)
{
    // Switching with Ctrl needs two maps, so this dialog gets a reference window.
    CPlainMap* window = Map(u"Карта"_s);
    m_files = {m_bmp};
    CRefDialog dialog(nullptr, nullptr, window);
    uitest::OnModal([&](QWidget* d) {
        CRasterTransformer::CTransformerMap* raster = dialog.RasterMap();
        raster->SetViewPosition(0, 0, 1);
        int64_t now = 1000;
        // Time advances only when the test adds to now, so the scrolled distance does not depend
        // on the speed of the machine.
        raster->m_clockMs = [&now] { return now; };
        // A point dragged into the left edge band scrolls the view on the timer.
        raster->OnLButtonDown(100, 100, Qt::NoModifier);
        // The raster has no points yet, so the press itself makes one and starts dragging it,
        // before any release.
        ASSERT_TRUE(raster->IsDragging());
        raster->OnMouseMove(2, 100, Qt::LeftButton, Qt::NoModifier);
        // Positive speed moves the view to the left, so its left coordinate falls. The pointer's y
        // of 100 is outside the upper and lower bands, so the other speed stays 0.
        EXPECT_GT(raster->m_autoScrollSpeedX, 0);
        EXPECT_EQ(raster->m_autoScrollSpeedY, 0);
        const double x0 = raster->GetViewXLeftTop();
        now += 100;
        raster->OnTimer();
        EXPECT_LT(raster->GetViewXLeftTop(), x0) << "the view moves left";
        // The dragged point follows the pointer into the new view.
        EXPECT_NEAR(dialog.Raster().Points[0].SourcePoint.x, raster->GetViewXLeftTop() + 2, 1e-9);
        raster->OnLButtonUp(2, 100, Qt::NoModifier);
        const double x1 = raster->GetViewXLeftTop();
        // The same 100 ms pass as before, so an unchanged view shows that the release stopped the
        // scrolling and not a lack of time.
        now += 100;
        raster->OnTimer();
        EXPECT_EQ(raster->GetViewXLeftTop(), x1) << "no scrolling after the release";

        // Ctrl switches the maps.
        QTest::keyClick(d, Qt::Key_Control);
        EXPECT_EQ(plat::GetWindowText(uitest::Ctl<QWidget>(d, CRefDialog::IDC_LABEL)), u"Референсная карта"_s);
        QTest::keyClick(d, Qt::Key_Control);
        EXPECT_EQ(plat::GetWindowText(uitest::Ctl<QWidget>(d, CRefDialog::IDC_LABEL)), u"Растр"_s);
        uitest::Ctl<QAbstractButton>(d, plat::IDOK)->click();
    });
    ASSERT_EQ(dialog.DoModal(), plat::IDOK);

    // An unchanged window closes on Cancel without a question.
    m_files = {m_bmp};
    // Messages pile up over the whole test, so the count is taken beforehand and compared
    // afterwards.
    const qsizetype asked = messages.size();
    CRefDialog quiet(nullptr, nullptr, nullptr);
    uitest::OnModal([&](QWidget* d) { uitest::Ctl<QAbstractButton>(d, plat::IDCANCEL)->click(); });
    // Loading a source does not by itself count as a modification, so Cancel closes at once.
    EXPECT_EQ(quiet.DoModal(), plat::IDCANCEL);
    EXPECT_EQ(messages.size(), asked);
}

}  // namespace
