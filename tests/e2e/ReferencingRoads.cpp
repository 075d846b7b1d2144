// Raster referencing roads of the assembled program (command 5060): a raster without
// georeference placed in the middle of the active map, its contour dragged by one corner, a
// control vector, the ".xref" of "Завершить привязку" and a second run resuming it; with no map
// window, Yes makes a new map in the raster's system, and Cancel closes the raster again.
#include "ProgramFixture.h"

#include "core/settings/MapSettings.h"
#include "layers/RasterGeoLayer.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/RasterMapLayer.h"
#include "model/index/VectorObjIndex.h"
#include "model/primitives/VectorPrimitive.h"
#include "panels/referencing/RasterReferensingDlg.h"
#include "raster/RasterBase.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

class ReferencingRoads : public ProgramTest {
protected:
    // A 40 x 20 RGB GeoTIFF; with a system it lies at (1000, 2000) in 2 m pixels of UTM 37N.
    bool writeTiff(const QString& path, bool georeferenced)
    {
        QString script = u"import sys\nfrom osgeo import gdal, osr\n"
                         "ds = gdal.GetDriverByName('GTiff').Create(sys.argv[1], 40, 20, 3)\n"_s;
        if (georeferenced)
            script += u"ds.SetGeoTransform((1000, 2, 0, 2000, 0, -2))\n"
                      "s = osr.SpatialReference(); s.ImportFromEPSG(32637); ds.SetProjection(s.ExportToWkt())\n"_s;
        script += u"ds = None\n"_s;
        QProcess p;
        p.start(u"/usr/bin/python3"_s, {u"-c"_s, script, path});
        return p.waitForFinished(60000) && p.exitCode() == 0;
    }
    // Command 5060 with the raster chosen in its open dialog.
    void startRun(const QString& raster)
    {
        WhenModal<QFileDialog>([raster](QFileDialog* dlg) {
            auto* name = dlg->findChild<QLineEdit*>(u"fileNameEdit"_s);
            ASSERT_TRUE(name);
            name->setText(raster);
            QMetaObject::invokeMethod(dlg, "accept");
        });
        command(5060);
        Spin(50);
    }
    CRasterReferensingDlg* dialog() { return dynamic_cast<CRasterReferensingDlg*>(gis()->GetRasterReferencingDlg()); }
    void click(int id)
    {
        auto* b = dialog()->GetDialog()->findChild<QAbstractButton*>(QString::number(id));
        ASSERT_TRUE(b) << id;
        b->click();
        Spin(20);
    }
    // What the map tells the plug-ins after an edit.
    void notifyEdit(CPlainMap* map)
    {
        for (int i = 0; i < gis()->PluginCount(); ++i)
            if (CPluginInfo2* p = gis()->PluginGet(i)) p->OnObjectChanged(CGisFrame::TYPE_MAP, map, 11, nullptr);
    }
    // The contour object's points, or the line's (the map's node editing in short).
    CVectorPrimitive* contourOf(CValue& value)
    {
        CVectorGeoLayer* control = dialog()->GetControlLayer();
        CVectorObjIndex* e = control ? control->GetObjectById(dialog()->GetContourObjectUID()) : nullptr;
        if (!e || control->GetGeoObject(e, &value)) return nullptr;
        return value.objGetCountPrimitives() == 1 ? value.objGetPrimitive(0) : nullptr;
    }
    void rewriteContour(CValue& value)
    {
        CVectorGeoLayer* control = dialog()->GetControlLayer();
        CVectorObjIndex* e = control->GetObjectById(dialog()->GetContourObjectUID());
        ASSERT_EQ(control->Update(e, control->m_attrDescription.GetFieldsCount(), &value, nullptr, nullptr), nullptr);
    }
    static void affineOf(const CRasterBase* r, double a[6])
    {
        r->GetAffineTransform(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
    }
};

}  // namespace

TEST_F(ReferencingRoads, ContourVectorXrefAndResume)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 80, 0, 80}});
    openWithDialog(base + u".geoind"_s);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    const QString tif = folder() + u"/scan.tif"_s;
    ASSERT_TRUE(writeTiff(tif, false));
    const int plugins = gis()->PluginCount();

    ASSERT_TRUE(enabled(5060));
    startRun(tif);
    CRasterReferensingDlg* dlg = dialog();
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(dlg->GetDialog()->isVisible());
    EXPECT_TRUE(gis()->IsActiveRasterReferencing());
    EXPECT_FALSE(enabled(5060)) << "one run at a time";
    EXPECT_EQ(gis()->PluginCount(), plugins + 1) << "the virtual plug-in sits in the list during the run";
    EXPECT_EQ(map->GetTargetLayer(), dlg->GetControlLayerUID());
    EXPECT_FALSE(gis()->IsAnyLayerModified()) << "the control layer is no unsaved work";
    CRasterGeoLayer* raster = dlg->GetRasterLayer();
    ASSERT_TRUE(raster && raster->GetRaster());
    CRasterBase* reader = raster->GetRaster();

    // Placed in the middle of the visible extent, 0.8 of it, half transparent.
    const double scale = map->GetViewScale();
    const double cx = map->GetViewXLeftTop() + map->GetTargetWidth() / scale / 2;
    const double cy = map->GetViewYLeftTop() - map->GetTargetHeight() / scale / 2;
    const rref::SContour c0 = dlg->GetGeneralContour();
    EXPECT_NEAR((c0.X(0) + c0.X(2)) / 2, cx, 1e-6);
    EXPECT_NEAR((c0.Y(0) + c0.Y(2)) / 2, cy, 1e-6);
    const double v = 0.8 * std::min(map->GetTargetHeight() / scale / 20, map->GetTargetWidth() / scale / 40);
    EXPECT_NEAR(c0.X(1) - c0.X(0), 40 * v, 1e-6);
    CRasterMapLayer* entry = nullptr;
    for (CMapLayer* e : map->GetLayersList())
        if (auto* r = dynamic_cast<CRasterMapLayer*>(e); r && r->m_rasterLayer == raster) entry = r;
    ASSERT_TRUE(entry);
    double b = 0, k = 0, alpha = 0;
    entry->GetRValues(b, k, alpha);
    EXPECT_NEAR(alpha, 0.5, 1e-3);

    // A control vector from raster pixel (10, -5) to (500, 600).
    double a0[6];
    affineOf(reader, a0);
    const double sx = a0[0] * 10 + a0[1] * -5 + a0[2], sy = a0[3] * 10 + a0[4] * -5 + a0[5];
    {
        const CVectorPoint line[2] = {{sx, sy, 0, 0}, {500, 600, 0, 0}};
        CValue value;
        ASSERT_EQ(value.objCreateContour(line, 2, CVectorPrimitive::TYPE_POLYLINE, nullptr), nullptr);
        CVectorObjIndex* made = nullptr;
        ASSERT_EQ(dlg->GetControlLayer()->InsertGeoObject(&value, false, nullptr, &made, -1), nullptr);
    }
    notifyEdit(map);

    // Corner 2 dragged: corner 0 follows, the raster follows, the start stays on its pixel.
    {
        CValue value;
        CVectorPrimitive* p = contourOf(value);
        ASSERT_TRUE(p && p->GetPointCount() == 4);
        p->m_points[2].x += 30;
        p->m_points[2].y -= 10;
        rewriteContour(value);
    }
    notifyEdit(map);
    const rref::SContour c1 = dlg->GetGeneralContour();
    EXPECT_NEAR(c1.X(0), c1.X(1) + c1.X(3) - c1.X(2), 1e-9);
    EXPECT_NEAR(c1.X(0), c0.X(0) - 30, 1e-9);
    EXPECT_EQ(c1.X(1), c0.X(1));
    {
        CValue value;
        CVectorPrimitive* p = contourOf(value);
        ASSERT_TRUE(p);
        EXPECT_NEAR(p->m_points[0].x, c1.X(0), 1e-9) << "the opposite corner is written back";
    }
    double a1[6];
    affineOf(reader, a1);
    double want[6];
    rref::AffineOfContour(c1, 40, 20, want);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a1[i], want[i], 1e-9) << i;
    ASSERT_TRUE(dlg->GetVectors(dlg->GetControlLayer(), false, map));
    ASSERT_EQ(dlg->GetStoredVectors().size(), 1u);
    const rref::SVector moved = dlg->GetStoredVectors()[0];
    EXPECT_NEAR(moved.start.x, a1[0] * 10 + a1[1] * -5 + a1[2], 1e-6);
    EXPECT_NEAR(moved.start.y, a1[3] * 10 + a1[4] * -5 + a1[5], 1e-6);
    EXPECT_EQ(moved.end.x, 500);

    // The contour reshaped into a line comes back at its last shape.
    {
        CValue value;
        CVectorPrimitive* p = contourOf(value);
        ASSERT_TRUE(p);
        p->ConvertToPolyline();
        rewriteContour(value);
    }
    notifyEdit(map);
    {
        CValue value;
        CVectorPrimitive* p = contourOf(value);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->m_type, CVectorPrimitive::TYPE_POLYGON);
        ASSERT_EQ(p->GetPointCount(), 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(p->m_points[size_t(i)].x, c1.X(i));
    }

    // "Завершить привязку": one vector shifts the raster; the ".xref" keeps the run.
    click(CRasterReferensingDlg::IDC_FINAL);
    EXPECT_FALSE(gis()->IsActiveRasterReferencing());
    EXPECT_FALSE(dlg->GetDialog()->isVisible());
    EXPECT_EQ(gis()->PluginCount(), plugins);
    ASSERT_TRUE(QFile::exists(tif + u".xref"_s));
    ASSERT_EQ(gis()->GetLayerByUID(raster->m_uid), raster) << "the raster stays open";
    double a2[6];
    affineOf(reader, a2);
    EXPECT_NEAR(a2[2], a1[2] + 500 - moved.start.x, 1e-6);
    EXPECT_NEAR(a2[5], a1[5] + 600 - moved.start.y, 1e-6);
    EXPECT_EQ(a2[0], a1[0]);

    // A second run on the open raster resumes the contour and the vector; Cancel restores.
    focus(map->GetSafeHwnd());
    startRun(tif);
    ASSERT_TRUE(gis()->IsActiveRasterReferencing());
    EXPECT_TRUE(dlg->IsRasterWasOpen());
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(dlg->GetGeneralContour().p[i], c1.p[i], 1e-9) << i;
    ASSERT_TRUE(dlg->GetVectors(dlg->GetControlLayer(), false, map));
    ASSERT_EQ(dlg->GetStoredVectors().size(), 1u);
    EXPECT_EQ(dlg->GetStoredVectors()[0].end.y, 600);
    CVectorGeoLayer* layer = dlg->GetControlLayer();
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->GetNonDeletedObjectCount(), 2) << "the contour and the vector";

    // "Показать результат": the objects leave the layer and the raster shows the fit.
    click(CRasterReferensingDlg::IDC_SHOW_RESULT);
    EXPECT_EQ(layer->GetNonDeletedObjectCount(), 0);
    EXPECT_FALSE(dlg->GetDlgItem(CRasterReferensingDlg::IDC_HIDE_CONTOUR)->isEnabled());
    double shown[6];
    affineOf(reader, shown);
    EXPECT_NEAR(shown[2], a2[2], 1e-6) << "the vector already holds: the fit keeps the place";
    click(CRasterReferensingDlg::IDC_SHOW_RESULT);
    EXPECT_EQ(layer->GetNonDeletedObjectCount(), 2);

    // The world file and the table of the fit.
    click(CRasterReferensingDlg::IDC_TAB_WORLD);
    EXPECT_TRUE(QFile::exists(folder() + u"/scan.tfw"_s));
    EXPECT_TRUE(QFile::exists(folder() + u"/scan.tab"_s));

    // A dragged corner moves the raster; Cancel gives the open raster its affine back.
    {
        CValue value;
        CVectorPrimitive* p = contourOf(value);
        ASSERT_TRUE(p && p->GetPointCount() == 4);
        p->m_points[1].x += 15;
        rewriteContour(value);
    }
    notifyEdit(map);
    double dragged[6];
    affineOf(reader, dragged);
    EXPECT_NE(dragged[0], a2[0]);
    const int64_t control = dlg->GetControlLayerUID();
    click(2);
    EXPECT_FALSE(gis()->IsActiveRasterReferencing());
    EXPECT_FALSE(gis()->GetLayerByUID(control)) << "the control layer is closed";
    ASSERT_EQ(gis()->GetLayerByUID(raster->m_uid), raster);
    double a3[6];
    affineOf(reader, a3);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(a3[i], a2[i]) << i;
}

TEST_F(ReferencingRoads, WithoutAMapYesMakesOneInTheRastersSystem)
{
    ASSERT_TRUE(start());
    const QString tif = folder() + u"/utm.tif"_s;
    ASSERT_TRUE(writeTiff(tif, true));
    ASSERT_TRUE(frame()->GetChildren().isEmpty());
    // No: nothing starts.
    WhenModal<QMessageBox>([](QMessageBox* box) { Press(box, u"Нет"_s); });
    command(5060);
    Spin(50);
    EXPECT_FALSE(gis()->IsActiveRasterReferencing());
    EXPECT_TRUE(frame()->GetChildren().isEmpty());
    WhenModal<QMessageBox>([](QMessageBox* box) { Press(box, u"Да"_s); });
    startRun(tif);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map) << "a new map window";
    CRasterReferensingDlg* dlg = dialog();
    ASSERT_TRUE(dlg && gis()->IsActiveRasterReferencing());
    CRasterGeoLayer* raster = dlg->GetRasterLayer();
    ASSERT_TRUE(raster);
    EXPECT_EQ(map->GetMapSettings()->MapProjection.m_type, raster->m_projection.m_type);
    EXPECT_NE(raster->m_projection.m_type, CGeoProjection::eNone);
    // The whole extent is shown: the raster's middle is in the window.
    const QPoint middle = windowPoint(map, 1040, 1980);
    EXPECT_TRUE(QRect(0, 0, map->GetTargetWidth(), map->GetTargetHeight()).contains(middle));
    const int64_t uid = raster->m_uid;
    click(2);
    EXPECT_FALSE(gis()->GetLayerByUID(uid)) << "the raster the run opened is closed again";
}
