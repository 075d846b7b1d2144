/*
 * Runs one referencing session at a time. StartReferencing picks the map and the raster, adds a
 * temporary control layer and registers the plugin that passes map edits to OnContourChanged. The
 * contour polygon sets the raster's working affine, while two-point lines in the control layer are
 * the vectors from which FitAffine computes the result. GetVectors and UpdateControlObjects move
 * those lines between the layer and m_vectors. Layers and map are kept as identifiers and looked
 * up on use, so callers test for null. OnFinal and OnCreateTabAndWorld take their coefficients
 * from ResultAffine, and StopReferencing undoes or closes what the run opened.
 */
#include "panels/referencing/RasterReferensingDlg.h"

#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "foundation/controls/SliderConrol.h"
#include "foundation/error/GisError.h"
#include "layers/RasterGeoLayer.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "mapview/RasterMapLayer.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/VectorPrimitive.h"
#include "platform/text/Numbers.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ResourceModule.h"
#include "raster/OpenGeoreferencingFile.h"
#include "raster/RasterBase.h"

#include <QEvent>
#include <QFileInfo>
#include <QMouseEvent>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Right clicks on the dialog's own surface.
class CRightClick : public QObject {
public:
    // The parent has two roles: it owns the filter, and it is the object that eventFilter compares
    // with the watched one, so it must be the dialog's own widget.
    CRightClick(CRasterReferensingDlg* dialog, QObject* parent) : QObject(parent), m_dialog(dialog) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton &&
            watched == parent())
            m_dialog->RoundTripAffine();
        // False lets the click go on to its normal handling after the round trip.
        return false;
    }

private:
    CRasterReferensingDlg* m_dialog;
};

// Builds a point from two coordinates; the empty braces value-initialise it first, so no other
// member is left undefined.
CVectorPoint Point(double x, double y)
{
    CVectorPoint p{};
    p.x = x;
    p.y = y;
    return p;
}

}  // namespace

// Forwards map edits to the dialog without force, so OnContourChanged still returns early when the
// control layer has no modified flags. Edits in other map windows are dropped by comparing GUIDs.
void CRasterReferensingDlg::CRRDVirtualPlugin::OnObjectChanged(int sourceType, void* source, int, CUndoInstance*)
{
    // The type test must come before the cast below, since source is a bare void pointer. A raster
    // id of -1 means that no run is going on.
    if (!m_dialog || m_dialog->m_rasterLayer == -1 || sourceType != CGisFrame::TYPE_MAP || !source) return;
    auto* map = static_cast<CPlainMap*>(source);
    if (map->GetGuid() == m_dialog->m_map) m_dialog->OnContourChanged(false, map);
}

// The base receives the address of m_layoutTable before its rows are filled in, because bases are
// constructed ahead of members. Create is therefore called from the body, when the table is
// complete.
CRasterReferensingDlg::CRasterReferensingDlg(CGisMain* gis, QWidget* parent)
    : CResizeableDialog(IDD, parent, m_layoutTable),
      m_gis(gis),
      m_plugin(std::make_unique<CRRDVirtualPlugin>(gis, this)),
      m_parentWindow(parent),
      m_layoutTable{{IDC_OPACITY, 0, 0, 256, 0, {}},      {IDC_HIDE_CONTOUR, 0, 0, 256, 0, {}},
                    {IDC_SHOW_RESULT, 0, 0, 256, 0, {}},  {IDC_DRAW, 0, 0, 256, 0, {}},
                    {IDC_TAB_WORLD, 0, 0, 256, 0, {}},    {IDC_FINAL, 0, 0, 256, 0, {}},
                    {2, 256, 0, 256, 0, {}},              {0, 0, 0, 0, 0, {}},
                    {0, 0, 0, 0, 0, {}}}
{
    // In the constructor body the object already has this class's type, so virtual calls made by
    // Create reach the overrides here.
    Create(IDD, parent);
}

CRasterReferensingDlg::~CRasterReferensingDlg()
{
    // The engine has to drop its pointer to the plugin before the unique_ptr frees it. The window
    // is then destroyed while the members used by its handlers still exist.
    if (m_gis && m_plugin) m_gis->PluginRemoveVirtual(m_plugin.get());
    DestroyWindow();
}

bool CRasterReferensingDlg::OnInitDialog()
{
    CResizeableDialog::OnInitDialog();
    m_opacity = new CSliderConrol(GetDialog());
    // Any result other than the slider itself counts as a failed replacement. The slider is then
    // deleted and m_opacity stays null, which the later uses test for.
    if (ReplaceDlgItem(IDC_OPACITY, m_opacity) != m_opacity) {
        delete m_opacity;
        m_opacity = nullptr;
    }
    if (m_opacity) {
        m_opacity->SetLimits(0, 1, false, true);
        m_opacity->SetParams(2, 0.01);
        m_opacity->SetValue(0.5, false);
    }
    OnControl(IDC_OPACITY, 0, [this] { OnOpacity(); });
    OnControl(IDC_HIDE_CONTOUR, 0, [this] { OnHideContour(); });
    OnControl(IDC_SHOW_RESULT, 0, [this] { OnShowResult(); });
    OnControl(IDC_DRAW, 0, [this] { OnDraw(); });
    OnControl(IDC_TAB_WORLD, 0, [this] { OnCreateTabAndWorld(); });
    OnControl(IDC_FINAL, 0, [this] { OnFinal(); });
    // The dialog is passed as the filter's parent, so Qt deletes the filter together with it.
    if (QDialog* d = GetDialog()) d->installEventFilter(new CRightClick(this, d));
    return true;
}

// Cancelling ends the run but does not call the base: StopReferencing hides the window, and the
// same object can start another run.
void CRasterReferensingDlg::OnCancel() { StopReferencing(); }

// ---- Lookups --------------------------------------------------------------------------------

CPlainMap* CRasterReferensingDlg::GetRunMap() const
{
    // The lookup is repeated on each call because the user can close the map window during a run.
    // Callers must handle null.
    return m_gis ? dynamic_cast<CPlainMap*>(m_gis->GetFrameByGuid(&m_map)) : nullptr;
}

CRasterGeoLayer* CRasterReferensingDlg::GetRasterLayer() const
{
    // An id of -1 stands for no layer and skips the lookup. The cast also gives null if the id
    // belongs to a layer of another kind.
    return m_gis && m_rasterLayer != -1 ? dynamic_cast<CRasterGeoLayer*>(m_gis->GetLayerByUID(m_rasterLayer)) : nullptr;
}

CVectorGeoLayer* CRasterReferensingDlg::GetControlLayer() const
{
    return m_gis && m_controlLayer != -1 ? dynamic_cast<CVectorGeoLayer*>(m_gis->GetLayerByUID(m_controlLayer))
                                         : nullptr;
}

CRasterBase* CRasterReferensingDlg::Reader() const
{
    CRasterGeoLayer* layer = GetRasterLayer();
    return layer ? layer->GetRaster() : nullptr;
}

// Finds the map entry that shows the run's raster by comparing layer pointers. If the raster is on
// the map twice, the first entry in list order is returned.
CRasterMapLayer* CRasterReferensingDlg::RunRasterEntry() const
{
    CPlainMap* map = GetRunMap();
    CRasterGeoLayer* layer = GetRasterLayer();
    if (!map || !layer) return nullptr;
    for (CMapLayer* e : map->GetLayersList())
        if (auto* r = dynamic_cast<CRasterMapLayer*>(e); r && r->m_rasterLayer == layer) return r;
    return nullptr;
}

void CRasterReferensingDlg::GetAffine(const CRasterBase* r, double a[6]) const
{
    // The default placement in StartReferencing shows the order: a[2] and a[5] hold the x and y
    // offsets, the others the scale and cross terms.
    r->GetAffineTransform(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
}

void CRasterReferensingDlg::SetAffine(CRasterBase* r, const double a[6])
{
    // A nonzero result is a failure and goes to the reader's RGisError. The method returns
    // nothing, so its callers carry on either way.
    if (r->SetAffineTransform(a[0], a[1], a[2], a[3], a[4], a[5]) != 0) r->RGisError();
}

// The dialog's own inserts and deletes also touch the control layer. Clearing the flags after them
// keeps the next notification from being taken for an edit by the user.
void CRasterReferensingDlg::ClearModified()
{
    if (CVectorGeoLayer* c = GetControlLayer()) c->m_modifiedFlags = 0;
    if (m_gis) m_gis->ResetModificationFlag();
}

void CRasterReferensingDlg::Redraw()
{
    if (CPlainMap* map = GetRunMap()) map->FullRedraw();
}

// ---- Run --------------------------------------------------------------------------------------

void CRasterReferensingDlg::StartReferencing()
{
    if (!m_gis) return;
    // The window stays hidden until the setup is complete; the early returns below leave it that
    // way.
    if (QDialog* d = GetDialog()) d->hide();
    CheckDlgButton(IDC_HIDE_CONTOUR, 0);
    CheckDlgButton(IDC_SHOW_RESULT, 0);
    if (QWidget* w = GetDlgItem(IDC_HIDE_CONTOUR)) w->setEnabled(true);
    m_contourHidden = false;
    // Vectors left from an earlier run must go, or UpdateControlObjects could insert them into the
    // new control layer.
    m_vectors.clear();

    // The map: the active map window that is no layout page, else a new one on Yes.
    auto* map = dynamic_cast<CPlainMap*>(m_gis->GetActiveFrame(CGisFrame::TYPE_MAP));
    if (map && map->GetMapSettings() && map->GetMapSettings()->Layout) map = nullptr;
    bool newMap = false;
    if (!map) {
        if (plat::MessageBox(m_parentWindow, plat::LoadResString(IDS_NO_MAP), QString(),
                             plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
            return;
        // The command's result is reinterpreted as a frame pointer, and the dynamic_cast then
        // gives null for a frame that is no map.
        map = dynamic_cast<CPlainMap*>(
            reinterpret_cast<CGisFrame*>(m_gis->PerformUIMainFrameCommand(1, 1)));
        if (!map) return;
        newMap = true;
    }
    m_map = map->GetGuid();

    plat::CFileDialog open(true, QString(), QString(),
                           plat::OFN_HIDEREADONLY | plat::OFN_FILEMUSTEXIST | plat::OFN_ENABLESIZING,
                           plat::LoadResString(IDS_FILTER), m_parentWindow);
    // No layer has been added yet, so cancelling the file dialog needs no StopReferencing.
    if (open.DoModal() != plat::IDOK) return;
    const QString path = open.GetPathName();

    // The visible extent of the map.
    const double scale = map->GetViewScale() > 0 ? map->GetViewScale() : 1;
    // Dividing the target size by the view scale gives map units: a target 800 wide at scale 2
    // covers 400. The lower bound of 1 keeps the extent above zero, since the default placement is
    // fitted into it.
    const double extentW = std::max(map->GetTargetWidth(), 1) / scale;
    const double extentH = std::max(map->GetTargetHeight(), 1) / scale;
    // Map y grows upwards, so the centre lies half the height below the top edge.
    const double centerX = map->GetViewXLeftTop() + extentW / 2, centerY = map->GetViewYLeftTop() - extentH / 2;

    CRasterGeoLayer* raster = nullptr;
    // A raster that is already open under the same path is reused instead of being loaded a second
    // time.
    for (int i = 0; i < m_gis->GetLayersCount() && !raster; ++i)
        if (auto* r = dynamic_cast<CRasterGeoLayer*>(m_gis->GetLayer(i)); r && r->GetRaster() &&
                                                                        r->GetRaster()->GetFileName() == path)
            raster = r;
    m_rasterWasOpen = raster != nullptr;
    if (raster) {
        // Kept so that StopReferencing can put back the placement of a raster the run did not
        // open.
        GetAffine(raster->GetRaster(), m_initialAffine);
    } else {
        // The unique_ptr owns the layer until release() hands it to AddLayer, so the failure
        // return frees it.
        auto layer = std::make_unique<CRasterGeoLayer>(m_gis);
        layer->m_sourceFileName = path;
        if (COpenGeoreferencingFile::OpenRasterFile(path, layer.get(), false) || !layer->GetRaster()) {
            StopReferencing();
            return;
        }
        CRasterBase* r = layer->GetRaster();
        // A system the raster carries stays; the map's is only taken for none.
        if (layer->m_projection.m_type == CGeoProjection::eNone && map->GetMapSettings())
            layer->m_projection = map->GetMapSettings()->MapProjection;
        layer->m_name = m_gis->CreateUniqueLayerName(QFileInfo(path).completeBaseName());
        if (!r->HasGeoreference()) {
            const double W = r->GetXSize(), H = r->GetYSize();
            // Fits the raster into 80 percent of the view by its tighter side. For an extent of
            // 400 by 300 and a raster of 1000 by 500 pixels, min(300/500, 400/1000) is 0.4, so v
            // is 0.32 and the raster covers 320 by 160 map units.
            const double v = 0.8 * std::min(extentH / H, extentW / W);
            // The offsets centre the raster: with the numbers above they are 160 left of the
            // view's centre and 80 above it.
            const double a[6] = {v, 0, centerX - W * v / 2, 0, v, centerY + H * v / 2};
            SetAffine(r, a);
        }
        raster = layer.release();
        m_gis->AddLayer(raster);
    }
    m_rasterLayer = raster->m_uid;
    CRasterBase* reader = raster->GetRaster();

    // An entry already on the map keeps its opacity and the slider takes that value over. A newly
    // made entry and the slider both start at 0.5.
    if (CRasterMapLayer* entry = RunRasterEntry()) {
        double b = 0, c = 0, alpha = 0.5;
        entry->GetRValues(b, c, alpha);
        if (m_opacity) m_opacity->SetValue(alpha, false);
    } else if (CRasterMapLayer* made = CRasterMapLayer::sCreate(raster)) {
        made->SetAllValues(1, 1, 0.5);
        if (m_opacity) m_opacity->SetValue(0.5, false);
        map->GetLayersList().push_back(made);
        m_gis->OnMapLayersContentChanged(map, nullptr);
    }
    // Only a map window made for this run takes the raster's projection; one that was there before
    // keeps its own.
    if (newMap && reader->HasGeoreference()) {
        if (CMapSettings* s = map->GetMapSettings()) s->MapProjection = raster->m_projection;
        map->OnCommand(40011, 0);
    }

    CVectorGeoLayer* control = m_gis->CreateTemporaryGeoLayer(reader->GetFileName() + u"_ref"_s, nullptr);
    if (!control) {
        CGisError::Error(2, u"CRasterReferensingDlg::StartReferencing, ошибка создания временного слоя.");
        StopReferencing();
        return;
    }
    m_controlLayer = control->m_uid;
    if (CVectorMapLayer* entry = CVectorMapLayer::sCreate(control)) {
        // The line style is set on the map entry for polylines, so UpdateControlObjects can insert
        // vectors without styling them.
        entry->m_objectTypesToRestyle |= CVectorPrimitive::TYPE_POLYLINE;
        entry->m_objectRestyleStyle.m_lineType = 2;
        entry->m_objectRestyleStyle.m_lineValue = 58;
        entry->m_objectRestyleStyle.m_lineWidth = 2;
        map->GetLayersList().push_back(entry);
        m_gis->OnMapLayersContentChanged(map, nullptr);
    }
    // Lines the user draws must land in the control layer, because GetVectors reads them from
    // there.
    map->SetTargetLayer(control->m_uid);

    // Stored info fills m_contour and m_vectors. Both are inserted as objects, and the forced call
    // then places the raster by the stored contour.
    if (GetPrevReferencingInfo(path)) {
        UpdateControlObjects(false, 3, true);
        OnContourChanged(true, nullptr);
    } else {
        double a[6];
        GetAffine(reader, a);
        // With no stored info the contour is derived from the raster's present affine, so it
        // starts out on the raster's own corners.
        m_contour = rref::ContourOfAffine(a, reader->GetXSize(), reader->GetYSize());
        if (!InsertContour()) {
            StopReferencing();
            return;
        }
    }
    // OnContourChanged may have met an error and called StopReferencing, which resets the id. The
    // plugin must not be registered for a run that is already over.
    if (m_rasterLayer == -1) return;
    // The setup's own inserts are cleared before the plugin is registered, so they don't count as
    // edits.
    ClearModified();
    m_gis->PluginAddVirtual(m_plugin.get());
    map->FullRedraw();
    if (QDialog* d = GetDialog()) d->show();
}

// Ends a run from whatever stage it has reached, since the lookups give null for layers that were
// not opened. A raster that was open before gets its first affine back, while one opened by the
// run is closed with the control layer.
void CRasterReferensingDlg::StopReferencing()
{
    if (m_gis) {
        CGeoLayersArray close;
        if (CRasterGeoLayer* raster = GetRasterLayer()) {
            if (m_rasterWasOpen) {
                if (raster->GetRaster()) SetAffine(raster->GetRaster(), m_initialAffine);
            } else {
                close.append(raster);
            }
        }
        if (CVectorGeoLayer* control = GetControlLayer()) close.append(control);
        if (!close.isEmpty()) m_gis->DoCloseLayers(&close, false);
        m_gis->PluginRemoveVirtual(m_plugin.get());
    }
    m_vectors.clear();
    if (QDialog* d = GetDialog()) d->hide();
    // These resets mark the end of the run: OnObjectChanged ignores edits while the raster id is
    // -1.
    m_rasterLayer = m_controlLayer = m_contourObject = -1;
    m_map = GUID{};
}

bool CRasterReferensingDlg::GetPrevReferencingInfo(const QString& rasterPath)
{
    return rref::ReadPrevReferencingInfo(rasterPath, m_contour, m_vectors, nullptr);
}

// ---- Control objects ------------------------------------------------------------------------

bool CRasterReferensingDlg::InsertContour()
{
    CVectorGeoLayer* control = GetControlLayer();
    CPlainMap* map = GetRunMap();
    if (!control || !map) return false;
    CVectorPoint points[4];
    for (int k = 0; k < 4; ++k) points[k] = Point(m_contour.X(k), m_contour.Y(k));
    CValue value;
    const CGeoProjectionNamed* cs = map->GetMapSettings() ? &map->GetMapSettings()->MapProjection : nullptr;
    if (value.objCreateContour(points, 4, CVectorPrimitive::TYPE_POLYGON, cs)) return false;
    if (CVectorObjectStyle* style = value.objGetStyle()) style->m_fillType = 0;
    CVectorObjIndex* entry = nullptr;
    if (control->InsertGeoObject(&value, false, this, &entry, -1) || !entry) return false;
    // The id is remembered so that GetVectors can leave the contour out and OnContourChanged can
    // find it again.
    m_contourObject = entry->m_uid;
    return true;
}

// Hiding deletes the objects and showing inserts them again. The contour can be rebuilt from
// m_contour, whereas the vectors must first be saved into m_vectors. A value of 3 for parts
// handles both, and a failed step returns without the redraw.
void CRasterReferensingDlg::UpdateControlObjects(bool hide, int parts, bool redraw)
{
    CVectorGeoLayer* control = GetControlLayer();
    CPlainMap* map = GetRunMap();
    if (!control || !map) return;
    if (parts & 1) {
        if (hide) {
            if (CVectorObjIndex* e = m_contourObject != -1 ? control->GetObjectById(m_contourObject) : nullptr)
                if (control->DeleteRecord(e, this, nullptr)) return;
            m_contourObject = -1;
        } else if (m_contourObject == -1 || !control->GetObjectById(m_contourObject)) {
            if (!InsertContour()) return;
        }
    }
    if (parts & 2) {
        if (hide) {
            // Reading with remove set is what saves the vectors, as it fills m_vectors while
            // deleting the lines from the layer.
            if (!GetVectors(control, true, map)) return;
        } else {
            const CGeoProjectionNamed* cs = map->GetMapSettings() ? &map->GetMapSettings()->MapProjection : nullptr;
            for (const SVector& v : m_vectors) {
                const CVectorPoint line[2] = {Point(v.start.x, v.start.y), Point(v.end.x, v.end.y)};
                CValue value;
                CVectorObjIndex* entry = nullptr;
                if (value.objCreateContour(line, 2, CVectorPrimitive::TYPE_POLYLINE, cs) ||
                    control->InsertGeoObject(&value, false, this, &entry, -1))
                    return;
            }
            // The lines are in the layer again, and dropping the copies keeps a later show from
            // inserting them twice.
            m_vectors.clear();
        }
    }
    if (redraw) map->FullRedraw();
}

// Refills m_vectors from the layer's lines and, with remove set, deletes each line it has taken
// over. No lines at all still counts as success; false means a missing layer or a failed read or
// delete.
bool CRasterReferensingDlg::GetVectors(CVectorGeoLayer* layer, bool remove, CPlainMap*)
{
    m_vectors.clear();
    if (!layer) return false;
    // Entries are collected first and handled afterwards, so that no record is deleted while
    // ForEachEntry is still walking the layer.
    std::vector<CVectorObjIndex*> entries;
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (e->HasGeometry() && e->m_uid != m_contourObject) entries.push_back(e);
    });
    for (CVectorObjIndex* e : entries) {
        CValue value;
        if (layer->GetGeoObject(e, &value)) return false;
        CVectorPrimitive* p = value.objGetCountPrimitives() > 0 ? value.objGetPrimitive(0) : nullptr;
        // A vector is a single polyline of one part with exactly two points. Anything else the
        // user drew is passed over and stays in the layer.
        if (!p || p->m_type != CVectorPrimitive::TYPE_POLYLINE || p->GetPartCount() != 1 || p->GetPointCount() != 2)
            continue;
        SVector v;
        v.start.x = p->m_points[0].x;
        v.start.y = p->m_points[0].y;
        v.end.x = p->m_points[1].x;
        v.end.y = p->m_points[1].y;
        m_vectors.push_back(v);
        if (remove && layer->DeleteRecord(e, this, nullptr)) return false;
    }
    return true;
}

// Fits m_vectors against the reader's current affine, so the vectors must have been read by
// GetVectors beforehand. FitAffine reports success by returning null.
bool CRasterReferensingDlg::GetAffineParams(double out[6], CRasterBase* reader)
{
    if (!reader) return false;
    double current[6];
    GetAffine(reader, current);
    return rref::FitAffine(out, current, m_vectors) == nullptr;
}

// Puts the last accepted contour back after the user has deleted it or changed its shape. With the
// id set to -1, UpdateControlObjects inserts a new polygon from m_contour.
void CRasterReferensingDlg::ResetContour()
{
    if (CVectorGeoLayer* control = GetControlLayer())
        if (CVectorObjIndex* e = m_contourObject != -1 ? control->GetObjectById(m_contourObject) : nullptr)
            control->DeleteRecord(e, this, nullptr);
    m_contourObject = -1;
    UpdateControlObjects(false, 1, true);
}

// Takes the contour as the user left it, turns it into the raster's new affine and carries the
// vectors' start points along. With force set it does this even if nothing was modified, as the
// start of a run from stored info needs.
void CRasterReferensingDlg::OnContourChanged(bool force, CPlainMap*)
{
    CVectorGeoLayer* control = GetControlLayer();
    if (!control) {
        plat::MessageBox(GetDialog(), u"Критическая ошибка!\nНе открыт системный векторный слой!"_s);
        StopReferencing();
        return;
    }
    if (!force && control->m_modifiedFlags == 0) return;
    CRasterBase* reader = Reader();
    if (!reader) {
        plat::MessageBox(GetDialog(), u"Критическая ошибка!\nНе открыт растр!"_s);
        StopReferencing();
        return;
    }
    const double W = reader->GetXSize(), H = reader->GetYSize();
    rref::SContour now = m_contour;
    if (!m_contourHidden && m_contourObject != -1) {
        CVectorObjIndex* e = control->GetObjectById(m_contourObject);
        // The contour object was deleted, so it is restored and the raster stays where it is.
        if (!e || !e->HasGeometry()) {
            ResetContour();
            return;
        }
        CValue value;
        if (control->GetGeoObject(e, &value)) {
            StopReferencing();
            return;
        }
        CVectorPrimitive* p = value.objGetCountPrimitives() == 1 ? value.objGetPrimitive(0) : nullptr;
        // The affine is computed from four corners, so a polygon with a point added or removed is
        // replaced by the last good contour.
        if (!p || p->m_type != CVectorPrimitive::TYPE_POLYGON || p->GetPartCount() != 1 || p->GetPointCount() != 4) {
            ResetContour();
            return;
        }
        for (int k = 0; k < 4; ++k) {
            now.p[2 * k] = p->m_points[size_t(k)].x;
            now.p[2 * k + 1] = p->m_points[size_t(k)].y;
        }
        // After 0 there is nothing to do unless forced. After 1 the polygon is rewritten from the
        // corners in now, so that the drawing agrees with the contour used below.
        const int moved = rref::FollowContour(m_contour, now);
        if (moved == 0 && !force) {
            ClearModified();
            return;
        }
        if (moved == 1) {
            for (int k = 0; k < 4; ++k) {
                p->m_points[size_t(k)].x = now.X(k);
                p->m_points[size_t(k)].y = now.Y(k);
            }
            control->Update(e, control->m_attrDescription.GetFieldsCount(), &value, this, nullptr);
        }
    } else if (!force) {
        // While the contour is hidden its corners can't have moved, so new lines stay in the layer
        // untouched.
        ClearModified();
        return;
    }
    m_contour = now;
    double fresh[6];
    rref::AffineOfContour(m_contour, W, H, fresh);
    // Setting the affine first makes old equal to fresh below, so stored vectors keep their start
    // points instead of being moved by a placement they don't belong to.
    if (force) SetAffine(reader, fresh);
    double old[6];
    GetAffine(reader, old);
    if (!GetVectors(control, true, nullptr)) return;
    // A start point marks a place on the raster and must move with it, while the end point stays
    // on the map. At unit scale, moving the contour 10 to the right takes a start at x 100, column
    // 100, to 110. A start whose inverse fails is left alone.
    for (SVector& v : m_vectors) {
        double col = 0, row = 0;
        if (rref::InverseAffine(old, v.start.x, v.start.y, col, row))
            rref::ApplyAffine(fresh, col, row, v.start.x, v.start.y);
    }
    SetAffine(reader, fresh);
    // GetVectors removed the lines above; they go back into the layer with their new start points.
    UpdateControlObjects(false, 2, false);
    ClearModified();
}

// ---- Commands ---------------------------------------------------------------------------------

void CRasterReferensingDlg::OnOpacity()
{
    CRasterMapLayer* entry = RunRasterEntry();
    if (!entry || !m_opacity) return;
    entry->SetAllValues(1, 1, m_opacity->GetValue());
    Redraw();
}

// The box state is kept in m_contourHidden because OnContourChanged and OnShowResult also depend
// on it.
void CRasterReferensingDlg::OnHideContour()
{
    m_contourHidden = IsDlgButtonChecked(IDC_HIDE_CONTOUR) != 0;
    UpdateControlObjects(m_contourHidden, 1, true);
}

void CRasterReferensingDlg::OnShowResult()
{
    CRasterBase* reader = Reader();
    if (!reader) return;
    const bool on = IsDlgButtonChecked(IDC_SHOW_RESULT) != 0;
    // The contour is out of the layer during the preview, so its box is locked until the preview
    // ends.
    if (QWidget* w = GetDlgItem(IDC_HIDE_CONTOUR)) w->setEnabled(!on);
    if (on) {
        // Hiding must come before the fit, since it moves the drawn lines into m_vectors, which
        // GetAffineParams reads.
        UpdateControlObjects(true, 3, false);
        // The working affine is saved before the fitted one replaces it. Switching the preview off
        // puts it back, and the vectors' start points fit the raster again.
        GetAffine(reader, m_previewAffine);
        double a[6];
        if (GetAffineParams(a, reader)) {
            SetAffine(reader, a);
            Redraw();
        }
    } else {
        SetAffine(reader, m_previewAffine);
        // A contour hidden by its own box stays hidden, so in that case just the vectors return.
        UpdateControlObjects(false, m_contourHidden ? 2 : 3, true);
    }
    if (CPlainMap* map = GetRunMap())
        if (QWidget* w = map->GetSafeHwnd()) w->setFocus();
    ClearModified();
}

void CRasterReferensingDlg::OnDraw()
{
    CPlainMap* map = GetRunMap();
    if (!map) return;
    map->OnCommand(40022, 0);
    // Focus goes from the button to the map, where the drawing is done.
    if (QWidget* w = map->GetSafeHwnd()) w->setFocus();
}

void CRasterReferensingDlg::RoundTripAffine()
{
    CRasterBase* reader = Reader();
    if (!reader) return;
    double a[6];
    GetAffine(reader, a);
    // Twenty decimals are kept, so a coefficient of 1e-21 comes back as 0.
    for (double& v : a) v = plat::StrToD(rref::Fixed20(v));
    SetAffine(reader, a);
    Redraw();
}

// Supplies the coefficients to be written and leaves m_vectors filled, because OnFinal stores the
// vectors as well.
bool CRasterReferensingDlg::ResultAffine(double a[6])
{
    CRasterBase* reader = Reader();
    // In the preview the reader already carries the result and the lines are in m_vectors, so
    // nothing is read or fitted again.
    if (IsDlgButtonChecked(IDC_SHOW_RESULT)) {
        GetAffine(reader, a);
        return true;
    }
    // The lines are read without being removed, so the user can go on editing after
    // OnCreateTabAndWorld.
    if (!GetVectors(GetControlLayer(), false, GetRunMap())) {
        plat::MessageBox(GetDialog(), u"CRasterReferensingDlg::OnCreateTabAndWorld, GetVectors failed"_s);
        return false;
    }
    if (!GetAffineParams(a, reader)) {
        plat::MessageBox(GetDialog(), u"CRasterReferensingDlg::OnCreateTabAndWorld, GetAffineParams failed"_s);
        return false;
    }
    return true;
}

// Applies the result, stores it with the contour and vectors, and ends the run. If the fit or the
// writing fails, StopReferencing takes the new placement back or closes the raster the run opened.
void CRasterReferensingDlg::OnFinal()
{
    CRasterGeoLayer* raster = GetRasterLayer();
    if (!raster || !raster->GetRaster() || !GetControlLayer()) return;
    CRasterBase* reader = raster->GetRaster();
    if (CRasterMapLayer* entry = RunRasterEntry()) {
        entry->SetAllValues(1, 1, 1);
        Redraw();
    }
    double a[6];
    if (!ResultAffine(a)) {
        StopReferencing();
        return;
    }
    SetAffine(reader, a);
    if (rref::WriteXref(reader->GetFileName(), a, raster->m_projection, m_contour, m_vectors)) {
        StopReferencing();
        return;
    }
    // The raster stays open with its new georeference.
    if (CVectorGeoLayer* control = GetControlLayer()) {
        // The control layer is closed here because StopReferencing can't find it once the ids are
        // cleared.
        CGeoLayersArray close;
        close.append(control);
        m_gis->DoCloseLayers(&close, false);
    }
    // Clearing the ids first keeps StopReferencing from closing the raster or restoring its
    // initial affine.
    m_rasterLayer = m_controlLayer = -1;
    StopReferencing();
}

// Writes the files from the computed result without applying it to the raster. The run goes on
// afterwards, and a write error is just shown.
void CRasterReferensingDlg::OnCreateTabAndWorld()
{
    CRasterGeoLayer* raster = GetRasterLayer();
    if (!raster || !raster->GetRaster() || !GetControlLayer()) return;
    CRasterBase* reader = raster->GetRaster();
    double a[6];
    if (!ResultAffine(a)) return;
    if (CGisError* e = rref::WriteTabAndWorld(reader->GetFileName(), a, reader->GetXSize(), reader->GetYSize(),
                                              raster->m_projection))
        plat::MessageBox(GetDialog(), e->m_text, QString(), plat::MB_OK | plat::MB_ICONERROR);
}
