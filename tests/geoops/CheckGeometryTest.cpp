// The geometry check: the vertex check's cases, the dialog's refusals and source choice, the
// markers written into new temporary layers or a chosen one, and the overlay kinds.
#include "common/UiDriver.h"
#include "ResourceEngineTest.h"
#include "core/settings/MapSettings.h"
#include "core/settings/UISettings.h"
#include "foundation/resource/ResourceModule.h"
#include "geoops/CheckGeometryDialog.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"

#include <QAbstractButton>
#include <QComboBox>

namespace {

using Pts = std::vector<std::pair<double, double>>;

// Builds a primitive with one part. A ring is passed open, without repeating its first vertex: the
// part size equals the number of points given.
CVectorPrimitive Prim(int type, const Pts& pts)
{
    CVectorPrimitive p;
    p.m_type = type;
    for (const auto& [x, y] : pts) p.m_points.push_back(CVectorPoint{x, y, 0, 0});
    p.m_partSizes = {int32_t(pts.size())};
    return p;
}

// Sets m_active itself because the dialog's Validate refuses a plain map without it, as
// DialogRefusalsAndSource shows with a CPlainMap.
class CActiveMap : public CPlainMap {
public:
    CActiveMap(CGisMain* gis, CMapSettings* s) : CPlainMap(gis, s, QStringLiteral("Карта")) { m_active = 1; }
};

class CheckGeometryTest : public ResourceEngineTest {
protected:
    void SetUp() override
    {
        ResourceEngineTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it is tested here
        // before m_gis is used.
        if (HasFatalFailure()) return;
        m_map = std::make_unique<CActiveMap>(m_gis.get(), new CMapSettings);
    }
    void TearDown() override
    {
        // The map was built on the base fixture's m_gis, so it goes before the base is torn down.
        m_map.reset();
        ResourceEngineTest::TearDown();
    }
    // Puts one object holding the given primitive into the layer. CalcMinMax comes after the
    // points are in place, since the bounds derive from them. Selecting matters for runs with
    // m_source 0; runs with m_source 1 take whole layers.
    CVectorObject* Add(CVectorGeoLayer* layer, CVectorPrimitive p, bool select)
    {
        CVectorObject* o = layer->CreateNewObject(m_nextUid++, nullptr, 1);
        o->m_primitives.push_back(std::move(p));
        o->m_entry->CalcMinMax();
        if (select) layer->SelectObject(o->m_entry, true, m_gis.get());
        return o;
    }
    static int Live(CVectorGeoLayer* layer)
    {
        int n = 0;
        // Counts entries that still have an object and carry none of the bits of 0x20000840. After
        // an undo the markers drop out of this count, so it is used instead of the raw number of
        // entries.
        layer->ForEachEntry([&](CVectorObjIndex* e) { n += e->m_object && !(e->m_flags & 0x20000840u); });
        return n;
    }

    std::unique_ptr<CActiveMap> m_map;
    // Restarts at 1 for each test, as gtest builds a new fixture, so the first object added has
    // uid 1. GetObjectById(1) below relies on that.
    int64_t m_nextUid = 1;
};

TEST_F(CheckGeometryTest, VertexCheck)
{
    constexpr int polygon = CVectorPrimitive::TYPE_POLYGON, polyline = CVectorPrimitive::TYPE_POLYLINE;
    struct SCase {
        const char* name;
        int type;
        Pts points;
        // The vertices to be reported, in the order of m_faults. An empty list means that the
        // primitive passes.
        Pts faults;
    };
    const SCase cases[] = {
        {"short edge in a ring", polygon, {{0, 0}, {10, 0}, {10.001, 0}, {10, 10}, {0, 10}}, {{10, 0}}},
        {"out and straight back", polyline, {{0, 0}, {10, 0}, {5, 0}}, {{10, 0}}},
        {"a right angle", polyline, {{0, 0}, {10, 0}, {10, 10}}, {}},
        {"a sharp turn within 3 degrees", polyline, {{0, 0}, {10, 0}, {0, 0.3}}, {{10, 0}}},
        // Closed as a ring the first vertex would have a short edge; a polyline's ends are not visited.
        {"ends of a polyline", polyline, {{0, 0}, {10, 0}, {10, 10}, {0, 0.001}}, {}},
        {"the same as a ring", polygon, {{0, 0}, {10, 0}, {10, 10}, {0, 0.001}}, {{0, 0}, {0, 0.001}}},
        {"spike at a ring's first vertex", polygon,
         {{0, 0}, {10, 0.1}, {10, 10}, {20, 10}, {20, -10}, {10, -10}, {10, -0.1}}, {{0, 0}}},
        {"two close points", polyline, {{0, 0}, {0.001, 0}}, {{0, 0}}},
        {"a point primitive", CVectorPrimitive::TYPE_POINT, {{0, 0}, {0, 0}}, {}},
    };
    // A new dialog for each case keeps the faults of one out of the next.
    for (const SCase& c : cases) {
        CObjOperationsCheckGeometryDlg dialog(m_map.get());
        CVectorObject object;
        object.m_primitives.push_back(Prim(c.type, c.points));
        // The limit is passed as a sine: 3 degrees give about 0.0523. The turn {0, 0}, {10, 0},
        // {0, 0.3} opens by atan(0.03), about 1.7 degrees with sine 0.03, and is a fault. The
        // spike at the ring's first vertex opens by about 1.1 degrees, between the last vertex and
        // the second.
        dialog.CheckVertices(std::sin(3.0 * 3.14159265358979 / 180), &object);
        Pts got;
        // The comparison below is exact, so a fault has to carry the coordinates of the vertex
        // itself, with no rounding.
        for (const C2DPoint& p : dialog.m_faults) got.emplace_back(p.x, p.y);
        EXPECT_EQ(got, c.faults) << c.name;
    }
}

TEST_F(CheckGeometryTest, DialogRefusalsAndSource)
{
    CObjOperationsCheckGeometryDlg dialog(m_map.get());
    bool opened = false;
    // The handler is registered before DoModal, which does not return until the handler has closed
    // the dialog. Control 1 confirms and control 2 cancels.
    uitest::OnModal([&](QWidget* w) {
        opened = true;
        // Nothing selected: the selection choice is off and the layers' one taken.
        EXPECT_FALSE(uitest::Ctl<QWidget>(w, 11528)->isEnabled());
        EXPECT_TRUE(uitest::Ctl<QAbstractButton>(w, 11529)->isChecked());
        EXPECT_EQ(uitest::Ctl<QComboBox>(w, 11534)->count(), 5);
        uitest::Ctl<QAbstractButton>(w, 1)->click();
        EXPECT_TRUE(w->isVisible());  // refused
        // The refused dialog is still open, so it has to be cancelled here or DoModal would go on
        // waiting.
        uitest::Ctl<QAbstractButton>(w, 2)->click();
    });
    EXPECT_EQ(dialog.DoModal(), plat::IDCANCEL);
    EXPECT_TRUE(opened);
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0], QStringLiteral("Не выбраны слои для проверки!"));

    // The two checks that follow call Validate directly, with the fields filled in by hand. Each
    // setup lacks one thing: first the active map, then the result layer. A layer to check is
    // present in both, so the message about missing layers cannot come up instead.
    CPlainMap inactive(m_gis.get(), new CMapSettings, QStringLiteral("Карта"));
    CObjOperationsCheckGeometryDlg other(&inactive);
    other.m_source = 1;
    other.m_layers.append(AddLayer(m_xdg.filePath(QStringLiteral("x")), {}));
    EXPECT_FALSE(other.Validate());
    EXPECT_EQ(m_messages.back(), QStringLiteral("Требуется активная карта!"));
    CObjOperationsCheckGeometryDlg noResult(m_map.get());
    noResult.m_source = 1;
    noResult.m_layers = other.m_layers;
    // Result choice 1 means an existing layer, and m_resultLayer is left unset, which is what gets
    // refused.
    noResult.m_result = 1;
    EXPECT_FALSE(noResult.Validate());
    EXPECT_EQ(m_messages.back(), QStringLiteral("Не задан результирующий слой!"));
}

TEST_F(CheckGeometryTest, MarkersIntoTemporaryAndChosenLayers)
{
    CVectorGeoLayer* layer = AddLayer(m_xdg.filePath(QStringLiteral("parcels")), {});
    m_map->AddLayer(CVectorMapLayer::sCreate(layer), false);
    // Two faults by design: the line runs to x = 10 and turns straight back, and the edge from (5,
    // 5) to (5, 5.001) is too short. The corner at (5, 0) is a right angle and passes.
    Add(layer, Prim(CVectorPrimitive::TYPE_POLYLINE, {{0, 0}, {10, 0}, {5, 0}, {5, 5}, {5, 5.001}, {9, 9}}), true);
    CObjOperationsCheckGeometryDlg dialog(m_map.get());
    // RunCheck works from the fields, so no window is needed. Check type 4 is the vertex check,
    // and source 0 takes the selected objects, here the polyline just added.
    dialog.m_checkType = 4;
    dialog.m_source = 0;
    dialog.m_pointSize = 0;
    ASSERT_EQ(dialog.RunCheck(), nullptr);
    EXPECT_EQ(dialog.m_pointSize, 1);  // 0 is taken as 1
    // The corrected size is written to the UI settings as well, not the 0 that was set.
    EXPECT_EQ(m_gis->GetUISettings()->GeometryTestErrorPointSize, 1);
    EXPECT_EQ(dialog.m_markers, 2);  // the turn back at (10, 0) and the short edge at (5, 5)
    // The source layer and one new temporary layer, which is appended after it and so has index 1.
    ASSERT_EQ(m_map->GetLayersCount(), 2);
    auto* result = dynamic_cast<CVectorMapLayer*>(m_map->GetLayer(1));
    ASSERT_TRUE(result && result->m_vectorLayer);
    // The expected title is 29 characters long; whatever follows it in the layer's name is left
    // untested.
    EXPECT_EQ(result->m_vectorLayer->m_name.left(29), QStringLiteral("Результаты проверки геометрии"));
    EXPECT_EQ(Live(result->m_vectorLayer), 2);
    // Each marker: a point at the fault and its direction point one marker size along x.
    result->m_vectorLayer->ForEachEntry([&](CVectorObjIndex* e) {
        // A fatal assertion inside the lambda leaves the lambda for this entry and does not stop
        // the test.
        ASSERT_TRUE(e->m_object);
        const CVectorPrimitive& p = e->m_object->m_primitives.at(0);
        EXPECT_EQ(p.m_type, CVectorPrimitive::TYPE_POINT);
        ASSERT_EQ(p.m_points.size(), 2u);
        // The marker size of 1 is divided by the view scale to get map units: at a scale of 4 the
        // direction point would lie 0.25 to the right.
        EXPECT_DOUBLE_EQ(p.m_points[1].x - p.m_points[0].x, 1 / m_map->GetViewScale());
        EXPECT_EQ(p.m_points[1].y, p.m_points[0].y);
    });

    // Again: a second temporary layer.
    layer->SelectObject(layer->GetObjectById(1), true, m_gis.get());
    CObjOperationsCheckGeometryDlg again(m_map.get());
    again.m_checkType = 4;
    ASSERT_EQ(again.RunCheck(), nullptr);
    EXPECT_EQ(m_map->GetLayersCount(), 3);

    // Into a chosen layer, with an undo step.
    CVectorGeoLayer* markers = AddLayer(m_xdg.filePath(QStringLiteral("markers")), {});
    // The polyline, uid 1, is selected again so that this run has its input whatever the previous
    // run did to the selection.
    layer->SelectObject(layer->GetObjectById(1), true, m_gis.get());
    CObjOperationsCheckGeometryDlg chosen(m_map.get());
    chosen.m_checkType = 4;
    chosen.m_result = 1;
    chosen.m_resultLayer = markers;
    ASSERT_EQ(chosen.RunCheck(), nullptr);
    EXPECT_EQ(Live(markers), 2);
    // The chosen layer was never added to the map, and the count stays at 3: the source and the
    // two temporary layers of the earlier runs.
    EXPECT_EQ(m_map->GetLayersCount(), 3);
    // A single undo takes both markers back out of the chosen layer.
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    EXPECT_EQ(Live(markers), 0);

    // No fault: the information message, no layer.
    CVectorGeoLayer* clean = AddLayer(m_xdg.filePath(QStringLiteral("clean")), {});
    // Left unselected, because this run has source 1 and reads m_layers. Sides of 10 and right
    // angles give the check nothing to report.
    Add(clean, Prim(CVectorPrimitive::TYPE_POLYGON, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}), false);
    CObjOperationsCheckGeometryDlg none(m_map.get());
    none.m_checkType = 4;
    none.m_source = 1;
    none.m_layers.append(clean);
    // Finding nothing is not an error: RunCheck still returns null and tells the user by message.
    ASSERT_EQ(none.RunCheck(), nullptr);
    EXPECT_EQ(m_messages.back(), QStringLiteral("Ошибок найдено не было!"));
    EXPECT_EQ(m_map->GetLayersCount(), 3);
}

TEST_F(CheckGeometryTest, OverlapsOfTwoParcels)
{
    // Near the origin and at Gauss-Krüger coordinates: the displacement brings the latter near
    // zero, so the overlap is found alike and its markers lie where it is.
    for (double x0 : {0.0, 7.4e6}) {
        SCOPED_TRACE(x0);
        const double y0 = x0 ? 6.1e6 : 0;
        // The coordinate goes into the file name so that the two passes work on separate layers.
        CVectorGeoLayer* layer = AddLayer(m_xdg.filePath(QStringLiteral("parcels%1").arg(x0)), {});
        m_map->AddLayer(CVectorMapLayer::sCreate(layer), false);
        Add(layer, Prim(CVectorPrimitive::TYPE_POLYGON, {{x0, y0}, {x0 + 10, y0}, {x0 + 10, y0 + 10}, {x0, y0 + 10}}), false);
        // The parcels share the strip from x0 + 8 to x0 + 10, 2 wide and 10 high.
        Add(layer, Prim(CVectorPrimitive::TYPE_POLYGON, {{x0 + 8, y0}, {x0 + 20, y0}, {x0 + 20, y0 + 10}, {x0 + 8, y0 + 10}}), false);
        CObjOperationsCheckGeometryDlg dialog(m_map.get());
        dialog.m_checkType = 1;  // code 16, overlaps
        dialog.m_source = 1;
        // The first pass leaves its layers in the map, but with source 1 the check reads m_layers,
        // so just this pass's parcels are compared.
        dialog.m_layers.append(layer);
        dialog.m_reportIntersections = 0;
        ASSERT_EQ(dialog.RunCheck(), nullptr);
        ASSERT_EQ(dialog.m_markers, 1);
        // No result layer was chosen, so after the run this field holds the layer that RunCheck
        // made for the markers.
        CVectorGeoLayer* result = dialog.m_resultLayer;
        ASSERT_NE(result, nullptr);
        result->ForEachEntry([&](CVectorObjIndex* e) {
            ASSERT_TRUE(e->m_object);
            // At 7.4e6 neighbouring doubles lie about 1e-9 apart, so the margin of 1e-6 absorbs
            // rounding from the displacement and back, yet would expose a marker left at the
            // displaced position.
            for (const CVectorPoint& p : e->m_object->m_primitives.at(0).m_points) {
                EXPECT_GE(p.x, x0 + 8 - 1e-6);
                EXPECT_LE(p.x, x0 + 10 + 1e-6);
            }
        });
    }
}

TEST_F(CheckGeometryTest, LayoutRuleAndReprojectingMap)
{
    // A layout: no new layer; the result and the only layer to check are the first entry's.
    CVectorGeoLayer* sheet = AddLayer(m_xdg.filePath(QStringLiteral("sheet")), {});
    auto* layoutSettings = new CMapSettings;
    layoutSettings->Layout = true;
    CActiveMap layout(m_gis.get(), layoutSettings);
    layout.AddLayer(CVectorMapLayer::sCreate(sheet), false);
    CObjOperationsCheckGeometryDlg dialog(&layout);
    uitest::OnModal([&](QWidget* w) {
        EXPECT_FALSE(uitest::Ctl<QWidget>(w, 11530)->isEnabled());
        EXPECT_TRUE(uitest::Ctl<QAbstractButton>(w, 11531)->isChecked());
        // The dialog is cancelled, yet the fields checked below are set. The layout rule therefore
        // takes effect by the time the dialog is shown and does not depend on confirming it.
        uitest::Ctl<QAbstractButton>(w, 2)->click();
    });
    dialog.DoModal();
    auto* first = dynamic_cast<CVectorMapLayer*>(layout.GetLayer(0));  // a layout keeps its own first entry
    ASSERT_TRUE(first && first->m_vectorLayer);
    EXPECT_EQ(dialog.m_result, 1);
    EXPECT_EQ(dialog.m_resultLayer, first->m_vectorLayer);
    ASSERT_EQ(dialog.m_layers.size(), 1);
    EXPECT_EQ(dialog.m_layers[0], first->m_vectorLayer);

    // Geographic objects in a Mercator map: measured in degrees, marked at the map's vertex.
    CVectorGeoLayer* geo = AddLayer(m_xdg.filePath(QStringLiteral("geo")), {});
    ASSERT_TRUE(geo->m_projection.InitFromEPSG(4326));
    auto* mercator = new CMapSettings;
    ASSERT_TRUE(mercator->MapProjection.InitFromEPSG(3857));
    CActiveMap map(m_gis.get(), mercator);
    map.AddLayer(CVectorMapLayer::sCreate(geo), false);
    // The line goes east by 0.01 degrees and comes back by half of that, so the one fault is its
    // middle vertex at 30.01.
    Add(geo, Prim(CVectorPrimitive::TYPE_POLYLINE, {{30, 50}, {30.01, 50}, {30.005, 50}}), false);
    CObjOperationsCheckGeometryDlg check(&map);
    check.m_checkType = 4;
    check.m_source = 1;
    check.m_layers.append(geo);
    ASSERT_EQ(check.RunCheck(), nullptr);
    // The fault is stored in map coordinates: 30.01 / 180 of the half equator 20037508.34 is about
    // 3340698 metres.
    ASSERT_EQ(check.m_faults.size(), 1u);
    // Web Mercator x of 30.01 degrees.
    EXPECT_NEAR(check.m_faults[0].x, 30.01 * 20037508.342789244 / 180, 1e-3);
    // Latitude 50 lies at about 6.45e6 metres in Web Mercator. The rough bound is enough to show
    // that y was projected too and not left at 50.
    EXPECT_GT(check.m_faults[0].y, 6e6);
}

}  // namespace
