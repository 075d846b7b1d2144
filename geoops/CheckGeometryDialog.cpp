/*
 * Checks vector layers for geometry faults and puts a marker object at each place found. The
 * dialog takes its choices from the UI settings, Refresh keeps the controls in step with them, and
 * OnOK reads them back, validates and starts RunCheck. Check type 4 measures vertices in
 * CheckVertices, while the other types hand the objects to CGeoOperations as an overlay; both
 * paths end in the same marker loop. The distance and angle thresholds are static, so they outlive
 * the dialog but are not written to the settings.
 */
#include "geoops/CheckGeometryDialog.h"

#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "core/settings/UISettings.h"
#include "core/undo/Undo.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "geoops/GeoOperations.h"
#include "geoops/ObjectsOperations.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorStoreHooks.h"
#include "platform/text/Format.h"
#include "platform/ui/MessageBox.h"

#include <QComboBox>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace {

// Dialog control ids. The two source buttons and the two result buttons form radio groups, and
// DDX_Radio is given the first id of each.
enum : int {
    kChooseLayers = 11111,
    kChooseResult = 11112,
    kSourceSelected = 11528,
    kSourceLayers = 11529,
    kResultNew = 11530,
    kResultChosen = 11531,
    kReportIntersections = 11532,
    kSourceText = 11533,
    kKind = 11534,
    kPointSize = 11535,
    kDistance = 11601,
    kAngle = 11687,
};

// Operation codes for check types 0 to 3, indexed by the type itself. Type 4 has no code because
// it doesn't use the overlay.
constexpr int kOverlayCodes[4] = {8, 16, 32, 64};
const QString kResultName = QStringLiteral("Результаты проверки геометрии");

// An entry qualifies if it has a map position or is already loaded, and none of the three bits in
// 0x20000840 is set. A null entry is refused.
bool LiveGeometry(const CVectorObjIndex* e)
{
    return e && (e->m_mapPosition != 0 || (e->m_flags & VOI_MAP_LOADED)) && !(e->m_flags & 0x20000840u);
}

void Error(QWidget* owner, const QString& text) { plat::MessageBox(owner, text, QString(), plat::MB_OK | plat::MB_ICONERROR); }

// Every open vector layer of the engine.
std::vector<CVectorGeoLayer*> VectorLayers(CGisMain* gis)
{
    // A null engine gives an empty list, because the loop condition tests it before asking for the
    // count.
    std::vector<CVectorGeoLayer*> out;
    for (int i = 0; gis && i < gis->GetLayersCount(); ++i) {
        CGeoLayer* l = gis->GetLayer(i);
        if (l && l->GetType() == CGeoLayer::TYPE_VECTOR)
            if (auto* v = dynamic_cast<CVectorGeoLayer*>(l)) out.push_back(v);
    }
    return out;
}

// Twelve significant digits without trailing zeros, so 0.005 appears as "0.005".
QString Number(double v) { return QString::number(v, 'g', 12); }

}  // namespace

// Hands out a reference to one shared value, which DoDataExchange writes through and CheckVertices
// reads. It is compared with lengths in each object's own units.
double& CObjOperationsCheckGeometryDlg::DistanceThreshold()
{
    static double value = 0.005;
    return value;
}

// In degrees; RunCheck turns it into a sine once, so the default 3 becomes about 0.0523.
double& CObjOperationsCheckGeometryDlg::AngleThreshold()
{
    static double value = 3.0;
    return value;
}

CObjOperationsCheckGeometryDlg::CObjOperationsCheckGeometryDlg(CPlainMap* map, QWidget* parent)
    : plat::CDialog(kTemplate, parent), m_map(map)
{
    CGisMain* gis = map ? map->GetGisMain() : CGisMain::GetGisMain();
    if (CUISettings* ui = gis ? gis->GetUISettings() : nullptr) {
        m_checkType = ui->GeometryTestCheckType;
        m_source = ui->GeometryTestSource;
        m_result = ui->GeometryTestResult;
        m_reportIntersections = ui->GeometryTestReportIntersections;
        m_pointSize = ui->GeometryTestErrorPointSize;
    }
    for (CVectorGeoLayer* l : VectorLayers(gis)) {
        // Brought up to date before counting, since the total decides whether "selected objects"
        // can be offered at all.
        l->UpdateSelectedObjectsList();
        m_selectedCount += l->GetSelectedObjectsCount();
    }
}

bool CObjOperationsCheckGeometryDlg::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    // These texts are format patterns. They must be taken before the first Refresh, which
    // overwrites the same controls with filled-in text.
    m_sourceFormats = GetDlgItemText(kSourceText);
    m_resultFormat = GetDlgItemText(kResultChosen);
    if (QWidget* w = GetDlgItem(kSourceSelected)) w->setEnabled(m_selectedCount > 0);
    // The "selected" button has just been disabled, so the choice moves to the layer list.
    if (m_selectedCount == 0 && m_source == 0) m_source = 1;
    // On a layout map no new layer can be made: the result goes to a chosen layer, and the map's
    // first layer, if it is a vector one, is preset as both source and result.
    if (m_map && m_map->GetMapSettings() && m_map->GetMapSettings()->Layout) {
        if (QWidget* w = GetDlgItem(kResultNew)) w->setEnabled(false);
        if (m_result == 0) m_result = 1;
        auto* first = m_map->GetLayersCount() > 0 ? dynamic_cast<CVectorMapLayer*>(m_map->GetLayer(0)) : nullptr;
        if (first && first->m_vectorLayer) {
            m_resultLayer = first->m_vectorLayer;
            m_layers.clear();
            m_layers.append(first->m_vectorLayer);
        }
    }
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kKind))) {
        combo->clear();
        combo->addItems(QString(CGRString(10291u)).split(u'|'));
    }
    // Must come before Refresh, which starts by reading the controls and would otherwise replace
    // the loaded choices with the controls' initial state.
    UpdateData(false);
    for (int id : {kSourceSelected, kSourceLayers, kResultNew, kResultChosen, kReportIntersections})
        OnControl(UINT(id), 0 /* BN_CLICKED */, [this] { Refresh(); });
    OnControl(kChooseLayers, 0, [this] { ChooseLayers(true); });
    OnControl(kChooseResult, 0, [this] { ChooseLayers(false); });
    Refresh();
    return true;
}

void CObjOperationsCheckGeometryDlg::DoDataExchange(plat::CDataExchange* pDX)
{
    plat::DDX_Radio(pDX, kSourceSelected, m_source);
    plat::DDX_Radio(pDX, kResultNew, m_result);
    plat::DDX_CBIndex(pDX, kKind, m_checkType);
    plat::DDX_Check(pDX, kReportIntersections, m_reportIntersections);
    auto number = [pDX](int id, double& value) {
        QString text = Number(value);
        plat::DDX_Text(pDX, id, text);
        if (pDX->m_bSaveAndValidate) {
            bool ok = false;
            const double v = text.trimmed().toDouble(&ok);
            if (ok) value = v;
        }
    };
    number(kPointSize, m_pointSize);
    number(kDistance, DistanceThreshold());
    number(kAngle, AngleThreshold());
}

// Reads the controls first, so the enabling and texts below follow the button just clicked.
void CObjOperationsCheckGeometryDlg::Refresh()
{
    UpdateData(true);
    if (QWidget* w = GetDlgItem(kChooseLayers)) w->setEnabled(m_source == 1);
    if (QWidget* w = GetDlgItem(kChooseResult)) w->setEnabled(m_result == 1);
    const QStringList formats = m_sourceFormats.split(u'|');
    if (m_source == 0) {
        // value() gives an empty string if the pattern has no such part, where indexing would be
        // out of range.
        SetDlgItemText(kSourceText, plat::Format(formats.value(0), m_selectedCount));
    } else {
        QStringList names;
        for (CGeoLayer* l : m_layers) names << l->m_name;
        SetDlgItemText(kSourceText, plat::Format(formats.value(1), int(m_layers.size()), names.join(QStringLiteral(", "))));
    }
    if (QWidget* w = GetDlgItem(kPointSize)) w->setEnabled(m_reportIntersections != 0);
    SetDlgItemText(kResultChosen, plat::Format(m_resultFormat, m_resultLayer ? m_resultLayer->m_name : QStringLiteral("< не выбран >")));
}

// Serves both buttons: with multiple set it replaces the source list, otherwise the first layer
// picked becomes the result. Cancelling changes nothing.
void CObjOperationsCheckGeometryDlg::ChooseLayers(bool multiple)
{
    CGisMain* gis = m_map ? m_map->GetGisMain() : nullptr;
    if (!gis) return;
    SChooseLayerParams params;
    params.m_map = m_map;
    params.m_multipleChoice = multiple;
    CGeoLayersArray chosen;
    if (gis->RunLayerChooser(GetSafeHwnd(), params, chosen) != plat::IDOK) return;
    if (multiple) {
        m_layers = chosen;
    } else {
        CGeoLayer* first = chosen.isEmpty() ? nullptr : chosen.front();
        // A first pick that isn't a vector layer clears the result layer, and Validate then
        // refuses to go on.
        m_resultLayer = first && first->GetType() == CGeoLayer::TYPE_VECTOR ? dynamic_cast<CVectorGeoLayer*>(first) : nullptr;
    }
    UpdateData(false);
    Refresh();
}

// Source and result layers are required only when their "chosen" option (1) is active. Each
// failure shows its own message.
bool CObjOperationsCheckGeometryDlg::Validate()
{
    CGisMain* gis = m_map ? m_map->GetGisMain() : nullptr;
    QWidget* owner = GetSafeHwnd();
    if (!gis || !m_map || !m_map->IsActive()) {
        Error(owner, QStringLiteral("Требуется активная карта!"));
        return false;
    }
    if (m_source == 1 && m_layers.isEmpty()) {
        Error(owner, QStringLiteral("Не выбраны слои для проверки!"));
        return false;
    }
    if (m_result == 1 && !m_resultLayer) {
        Error(owner, QStringLiteral("Не задан результирующий слой!"));
        return false;
    }
    return true;
}

// A failed validation returns before the base OnOK, leaving the dialog open for correction.
void CObjOperationsCheckGeometryDlg::OnOK()
{
    UpdateData(true);
    if (!Validate()) return;
    plat::CDialog::OnOK();
    RunCheck();
}

// Adds a fault for each vertex next to a side that is too short or at the tip of a sharp spike.
// Only polygons and polylines are looked at, and the faults are appended, so the caller can tell
// this object's share by the old size.
void CObjOperationsCheckGeometryDlg::CheckVertices(double sine, const CVectorObject* object)
{
    if (!object) return;
    const double d = DistanceThreshold();
    for (const CVectorPrimitive& p : object->m_primitives) {
        const bool ring = p.m_type == CVectorPrimitive::TYPE_POLYGON;
        if (!ring && p.m_type != CVectorPrimitive::TYPE_POLYLINE) continue;
        int start = 0;
        for (int32_t n : p.m_partSizes) {
            const CVectorPoint* pts = p.m_points.data() + start;
            // Moved on before any skip, so the next part still begins at the right point: with
            // parts of 5 and 3, the second starts at 5.
            start += n;
            if (n < 2) continue;
            // Two points make a single segment with no angle to measure, so just its length is
            // tested and reported at the first point.
            if (n == 2) {
                if (std::hypot(pts[1].x - pts[0].x, pts[1].y - pts[0].y) < d) m_faults.push_back(C2DPoint{pts[0].x, pts[0].y});
                continue;
            }
            // A ring has a corner at each vertex, with neighbours wrapping round the ends. A
            // polyline's end points have one neighbour, so only 1 to n - 2 are visited.
            const int first = ring ? 0 : 1, last = ring ? n - 1 : n - 2;
            for (int i = first; i <= last; ++i) {
                const CVectorPoint& v = pts[i];
                const CVectorPoint& prev = pts[i > 0 ? i - 1 : n - 1];
                const CVectorPoint& next = pts[i + 1 < n ? i + 1 : 0];
                const double ax = prev.x - v.x, ay = prev.y - v.y, bx = next.x - v.x, by = next.y - v.y;
                const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
                // Skipping the next vertex avoids reporting one short side from both ends: if side
                // 3-4 is short, 3 is reported and 4 passed over. With a positive threshold this
                // test also keeps zero lengths out of the division below.
                if (la < d || lb < d) {
                    m_faults.push_back(C2DPoint{v.x, v.y});
                    ++i;  // the following vertex is not visited
                    continue;
                }
                // A negative dot product means the angle is over 90 degrees. Without this test a
                // straight run, whose sine is also near 0, would count as a spike.
                if (ax * bx + ay * by < 0) continue;
                // The cross product over both lengths is the sine of the angle. Sides (10, 0) and
                // (10, 0.3) give 3 / 100.04, about 0.03, which is below 0.0523 and so a fault at 3
                // degrees.
                if (std::fabs(ax * by - ay * bx) / (la * lb) < sine) m_faults.push_back(C2DPoint{v.x, v.y});
            }
        }
    }
}

// Works in stages: collect and load the objects, find the faults, then create the markers. Null is
// returned also when nothing was found; an error while loading or in the overlay ends the run
// before the selection or result layer is touched.
CGisError* CObjOperationsCheckGeometryDlg::RunCheck()
{
    m_markers = 0;
    m_faults.clear();
    CGisMain* gis = m_map ? m_map->GetGisMain() : nullptr;
    if (!gis) return nullptr;
    if (m_pointSize == 0) m_pointSize = 1;
    // Saved before the check starts, so the choices are kept even if it fails.
    if (CUISettings* ui = gis->GetUISettings()) {
        ui->GeometryTestCheckType = m_checkType;
        ui->GeometryTestSource = m_source;
        ui->GeometryTestResult = m_result;
        ui->GeometryTestReportIntersections = m_reportIntersections;
        ui->GeometryTestErrorPointSize = m_pointSize;
    }
    std::vector<CVectorGeoLayer*> layers;
    if (m_source == 0) {
        layers = VectorLayers(gis);
    } else {
        for (CGeoLayer* l : m_layers)
            if (l && l->GetType() == CGeoLayer::TYPE_VECTOR)
                if (auto* v = dynamic_cast<CVectorGeoLayer*>(l)) layers.push_back(v);
    }
    const CGeoProjection* mapSystem = m_map->GetMapSettings() ? &m_map->GetMapSettings()->MapProjection : nullptr;
    C2DPoint min, max;
    double tolerance = 1e-6;
    C2DPoint displacement{0, 0};
    if (CObjectsOperations::GetLayersExtent(layers, min, max, m_source == 0, mapSystem)) {
        // Shifts the centre of the extent to the origin, so the engine works with smaller numbers.
        // For x from 6,000,000 to 6,400,000 and a smaller y range, the largest shifted value is
        // 200,000 and the tolerance 0.0001; up to 2,000 the floor of 1e-6 applies.
        displacement = C2DPoint{-(min.x + max.x) / 2, -(min.y + max.y) / 2};
        const double largest = std::max({std::fabs(min.x + displacement.x), std::fabs(max.x + displacement.x),
                                         std::fabs(min.y + displacement.y), std::fabs(max.y + displacement.y)});
        tolerance = std::max(5e-10 * largest, 1e-6);
    }
    CGeoOperations engine(tolerance);
    engine.SetDisplacement(displacement);
    const bool vertex = m_checkType == 4;
    const double sine = std::sin(AngleThreshold() * std::numbers::pi / 180);
    CVectorRenderer* renderer = m_map->GetVectorRenderer();
    for (CVectorGeoLayer* layer : layers) {
        CVectorTransformer* t = m_map->GetTransformerForLayer(layer);
        // Set only for a non-linear transformation; otherwise it stays null and coordinates are
        // used as they are.
        auto* advanced = t && !t->IsTransformationLinear() ? dynamic_cast<CVectorTransformerAdvanced*>(t) : nullptr;
        std::vector<CVectorObjIndex*> entries;
        if (m_source == 1) {
            layer->ForEachEntry([&](CVectorObjIndex* e) {
                if (LiveGeometry(e)) entries.push_back(e);
            });
        } else {
            layer->UpdateSelectedObjectsList();
            for (CVectorObjIndex* e : layer->m_selection)
                if (LiveGeometry(e)) entries.push_back(e);
        }
        for (CVectorObjIndex* e : entries) {
            if (CGisError* error = layer->LoadObject(e, 1)) return error;
            if (!e->m_object) continue;
            if (vertex) {
                // Measured in the object's own units; the faults go where the markers are drawn.
                const size_t from = m_faults.size();
                // Faults from earlier objects are already converted, so the loop after this call
                // starts at the old size and leaves them alone.
                CheckVertices(sine, e->m_object);
                if (advanced)
                    for (size_t i = from; i < m_faults.size(); ++i) {
                        CVectorPoint p{m_faults[i].x, m_faults[i].y, 0, 0};
                        advanced->TransformPoint(&p, &p, 0);
                        m_faults[i] = C2DPoint{p.x, p.y};
                    }
            } else
                engine.AddObject(e->m_object, 1, advanced, 15, renderer);
        }
    }
    int results = 0;
    if (!vertex) {
        CBusyIndicator* busy = gis->GetBusyIndicator();
        if (busy) busy->BeginOperation(u"Проверка геометрии");
        // The clamp keeps the index inside the table: a type of -1, such as an empty combo box,
        // uses code 8.
        CGisError* error = engine.DoGeoOperation(kOverlayCodes[std::clamp(m_checkType, 0, 3)], m_reportIntersections ? 1 : 0);
        // Ends the busy state before the error is looked at, so a failed check doesn't leave it
        // running.
        if (busy) busy->EndOperation();
        if (error) {
            Error(m_map->GetSafeHwnd(), error->m_text);
            return error;
        }
        results = engine.GeoTestCountResultObjects();
    } else {
        results = int(m_faults.size());
    }
    // Leaves before the selection is cleared or a layer created, so a clean result changes nothing
    // on the map.
    if (results == 0) {
        plat::MessageBox(m_map->GetSafeHwnd(), QStringLiteral("Ошибок найдено не было!"), QString(),
                         plat::MB_OK | plat::MB_ICONINFORMATION);
        return nullptr;
    }
    gis->ClearSelection(m_map);
    std::unique_ptr<CUndoInstance> step;
    CVectorGeoLayer* target = m_resultLayer;
    if (m_result == 1) {
        // Only a chosen layer gets an undo step; markers in a new temporary layer are not
        // recorded.
        step.reset(CUndoInstance::sCreateUndoInstance(kResultName, false));
    } else {
        target = gis->CreateTemporaryGeoLayer(kResultName, nullptr);
        if (!target) return CGisError::Error(2, u"CObjOperationsCheckGeometryDlg, no result layer");
        m_map->AddLayer(CVectorMapLayer::sCreate(target), false);
        gis->OnMapLayersContentChanged(m_map, nullptr);
        m_map->FullRedraw();
        m_resultLayer = target;
    }
    CVectorLoaderBase* loader = gis->GetVectorLoader();
    int64_t uid = 0;
    // Asks for one id per result in a single call; the loop below then uses uid + i. A true result
    // means failure.
    if (!loader || loader->GetNewObjectUID(target, &uid, results)) {
        if (step)
            if (CUndo* undo = gis->GetUndo()) undo->AddUndo(step.release());
        return nullptr;
    }
    // Turns the marker size into map units: size 5 at scale 0.5 gives 10. A scale of zero or less
    // would break the division, so the size is then used unscaled.
    const double size = m_map->GetViewScale() > 0 ? m_pointSize / m_map->GetViewScale() : m_pointSize;
    // Markers are in the map's system; a chosen layer in another one gets them carried there.
    std::unique_ptr<CVectorTransformerAdvanced> toResult;
    // Needed only for a chosen layer, and only if both systems are defined and differ.
    if (m_result == 1 && mapSystem && mapSystem->m_type != CGeoProjection::eNone &&
        target->m_projection.m_type != CGeoProjection::eNone && mapSystem->NeedToReproject(target->m_projection)) {
        toResult = std::make_unique<CVectorTransformerAdvanced>();
        if (toResult->SetSourceCS(mapSystem) || toResult->SetDestanationCS(&target->m_projection)) toResult.reset();
    }
    for (int i = 0; i < results; ++i) {
        CVectorObject* object = target->CreateNewObject(uid + i, m_map, 1);
        if (!object) continue;
        if (vertex) {
            CVectorPrimitive p;
            // One part of two points: the fault itself and a second point to its right, whose
            // distance carries the marker size.
            p.Initialize(CVectorPrimitive::TYPE_POINT, 2, 1);
            p.m_points[0] = CVectorPoint{m_faults[size_t(i)].x, m_faults[size_t(i)].y, 0, 0};
            p.m_points[1] = CVectorPoint{m_faults[size_t(i)].x + size, m_faults[size_t(i)].y, 0, 0};
            object->m_primitives.push_back(std::move(p));
        } else {
            engine.GeoTestFillObject(i, object, size);
        }
        if (toResult)
            for (CVectorPrimitive& p : object->m_primitives) p.ProcessByTransformer(toResult.get(), renderer);
        object->MarkMapAsModified(m_map);
        // The bounds are computed after any reprojection, so they match the final coordinates.
        object->m_entry->CalcMinMax();
        if (CVectorCacheBase* cache = gis->GetVectorCache()) cache->AddObject(object, true);
        if (step) step->AddEntireObjectAfterCreate(object, 1, target, nullptr);
        ++m_markers;
    }
    // Released only if there is an undo store to take it; otherwise the unique_ptr frees the step.
    if (step)
        if (CUndo* undo = gis->GetUndo()) undo->AddUndo(step.release());
    m_map->FullRedraw();
    return nullptr;
}
