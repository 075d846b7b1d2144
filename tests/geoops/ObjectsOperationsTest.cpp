// Combine and erase over layers of a bare engine: union and merge across systems, deleting the
// selection, erase in place with undo, whole-object cases and refused systems.
#include "common/UiDriver.h"
#include "ResourceEngineTest.h"
#include "core/settings/UISettings.h"
#include "geoops/ObjOperationsCombineDialog.h"
#include "core/settings/MapSettings.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "foundation/resource/ResourceModule.h"
#include "geoops/GeoOperations.h"
#include "geoops/ObjectsOperations.h"
#include "layers/Value.h"
#include "model/index/VectorObjIndex.h"
#include "model/proj/VectorTransformer.h"

#include <QAbstractButton>
#include <cmath>

namespace {

using Ring = std::vector<CVectorPoint>;

// The ring is open, with four corners and no repeated first point.
// CombineMergeKeepsPartsAndKeepLeavesTheSources compares such rings point by point, so the corner
// order counts.
Ring Rect(double x0, double y0, double x1, double y1)
{
    return {{x0, y0, 0, 0}, {x1, y0, 0, 0}, {x1, y1, 0, 0}, {x0, y1, 0, 0}};
}

// Compares exactly and in order, so the same shape started at another corner or wound the other
// way counts as different. That suits a merge, where the points should come through unchanged. The
// other two members of a point are ignored.
bool SameXY(const Ring& a, const Ring& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
    return true;
}

// The net area: for each polygon primitive the first part counts as the outer ring and every later
// one is subtracted, so rings of 100 and 4 give 96. A primitive with two separate outer rings
// would come out too small. Polylines are skipped.
double Area(const CVectorObject* o)
{
    double a = 0;
    for (const CVectorPrimitive& p : o->m_primitives) {
        if (p.m_type != CVectorPrimitive::TYPE_POLYGON) continue;
        int start = 0;
        for (int k = 0; k < p.GetPartCount(); ++k) {
            const double part = std::fabs(CVectorPrimitive::GetContourArea(&p.m_points[size_t(start)], p.GetPartSize(k)));
            a += k == 0 ? part : -part;  // results here have their holes after the outer ring
            // The parts lie end to end in one point array, so the next ring starts where this one
            // stops.
            start += p.GetPartSize(k);
        }
    }
    return a;
}

// Common ground for combine and erase. Layer and Add build the data, m_input says which layers
// take part and m_choices how the command behaves, and LiveCount and Only read the result. Choices
// left at their defaults make a combine that unites the shapes and deletes the sources.
class ObjectsOperationsTest : public ResourceEngineTest {
protected:
    void SetUp() override
    {
        ResourceEngineTest::SetUp();
        // The base's fatal assertions return only from its own SetUp, so the failure has to be
        // checked here before the engine is used.
        if (HasFatalFailure()) return;
        m_input.m_gis = m_gis.get();
    }
    // An EPSG code of 0 leaves the projection as the new layer has it. Tests that need no
    // conversion use that and work with plain coordinates.
    CVectorGeoLayer* Layer(const char* name, int epsg)
    {
        CVectorGeoLayer* l = AddLayer(m_xdg.filePath(QString::fromLatin1(name)), {});
        if (epsg) EXPECT_TRUE(l->m_projection.InitFromEPSG(epsg));
        return l;
    }
    // Makes an object with one primitive of a single part. UIDs grow across all layers of the
    // test, and the erase test builds its UID limit on that.
    CVectorObject* Add(CVectorGeoLayer* layer, int type, const Ring& ring, bool select)
    {
        CVectorObject* o = layer->CreateNewObject(m_nextUid++, nullptr, 1);
        o->CreatePrimitives(1);
        CVectorPrimitive& p = o->m_primitives[0];
        p.m_type = type;
        p.m_partSizes = {int32_t(ring.size())};
        p.m_points = ring;
        // The entry's bounds come from the points, so they are computed once the points are in
        // place. The extent test depends on them.
        o->m_entry->CalcMinMax();
        if (select) layer->SelectObject(o->m_entry, true, m_gis.get());
        return o;
    }
    // Counts the entries that have an object and none of the mask's flags. Deleted objects remain
    // in the index so that an undo can bring them back, which is why counting entries alone would
    // not do.
    static int LiveCount(CVectorGeoLayer* layer)
    {
        int n = 0;
        layer->ForEachEntry([&](CVectorObjIndex* e) { n += e->m_object && !(e->m_flags & 0x20000840u) ? 1 : 0; });
        return n;
    }
    // Returns the last live object it meets, or null if there is none. The answer is unambiguous
    // only when LiveCount is 1, so check that first.
    static CVectorObject* Only(CVectorGeoLayer* layer)
    {
        CVectorObject* found = nullptr;
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            if (e->m_object && !(e->m_flags & 0x20000840u)) found = e->m_object;
        });
        return found;
    }

    SObjOperationsInput m_input;
    SObjOperationsChoices m_choices;
    int64_t m_nextUid = 1;
};

// Two squares of 1000 by 1000 m overlap by half, so the union is 1500 by 1000 m, or 1.5 million
// square metres. One is stored in UTM metres and the other in degrees. The shapes are united in
// the map's UTM system and the result is written to the geographic layer, so both conversions are
// exercised.
TEST_F(ObjectsOperationsTest, CombineUnionAcrossTwoSystemsInTheMapSystem)
{
    CVectorGeoLayer* utm = Layer("utm", 32637);
    CVectorGeoLayer* geo = Layer("geo", 4326);
    Add(utm, CVectorPrimitive::TYPE_POLYGON, Rect(500000, 6200000, 501000, 6201000), true);
    // The same size of square, 500 m further east, stored in geographic coordinates.
    CVectorTransformerAdvanced t;
    ASSERT_EQ(t.SetSourceCS(&utm->m_projection), nullptr);
    ASSERT_EQ(t.SetDestanationCS(&geo->m_projection), nullptr);
    Ring east = Rect(500500, 6200000, 501500, 6201000);
    // A last argument of 0 converts from the source system (UTM) to the destination (degrees); 1,
    // used further down, goes the other way.
    for (CVectorPoint& p : east) t.TransformPoint(&p, &p, 0);
    Add(geo, CVectorPrimitive::TYPE_POLYGON, east, true);

    CGeoProjectionNamed map;
    ASSERT_TRUE(map.InitFromEPSG(32637));
    m_input.m_sources = {utm, geo};
    m_input.m_destinations = {utm, geo};
    m_input.m_mapSystem = &map;
    // Starts as true so that the check below proves the command wrote false itself.
    bool incomplete = true;
    ASSERT_EQ(CObjectsOperations::CombineObjects(m_input, m_choices, geo, &map, &incomplete), nullptr);
    EXPECT_FALSE(incomplete);

    // The sources are gone, the union is the only object and the only selected one.
    EXPECT_EQ(LiveCount(utm), 0);
    ASSERT_EQ(LiveCount(geo), 1);
    CVectorObject* result = Only(geo);
    // The selection list is not read until it has been refreshed from the layer, since the command
    // has just changed what is selected.
    geo->UpdateSelectedObjectsList();
    utm->UpdateSelectedObjectsList();
    ASSERT_EQ(geo->m_selection.size(), 1u);
    EXPECT_EQ(geo->m_selection[0], result->m_entry);
    EXPECT_TRUE(utm->m_selection.empty());
    // Carried back into UTM, the union covers 1.5 km².
    CVectorObject back;
    // Works on a copy of the primitives, so the conversion back to metres does not disturb the
    // stored object.
    back.m_primitives = result->m_primitives;
    for (CVectorPrimitive& p : back.m_primitives)
        for (CVectorPoint& q : p.m_points) t.TransformPoint(&q, &q, 1);
    // A tolerance of one square metre leaves room for rounding on the way to degrees and back.
    EXPECT_NEAR(Area(&back), 1.5e6, 1.0);
    // UTM zone 37 is centred on 39 degrees east, at 500000 m, so the right edge lies just past 39.
    // Had the result been stored in metres, this would be about 501500.
    EXPECT_LT(result->m_entry->m_xmax, 40.0);  // stored in degrees

    // One undo step brings both sources back and removes the union.
    ASSERT_TRUE(Undo()->bHasUndo());
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    EXPECT_EQ(LiveCount(utm), 1);
    EXPECT_EQ(LiveCount(geo), 1);
    EXPECT_NE(Only(geo), nullptr);
    EXPECT_NEAR(Area(Only(utm)), 1e6, 1e-6);
}

// A merge gathers the primitives of both objects into one new object without uniting the shapes,
// so a polygon and a polyline can share it. With the sources kept there are three live objects,
// and only the new one is selected. The layer's own system is used for the result, so the points
// can be compared exactly. The pointer for the incomplete flag may be null.
TEST_F(ObjectsOperationsTest, CombineMergeKeepsPartsAndKeepLeavesTheSources)
{
    CVectorGeoLayer* a = Layer("a", 0);
    const Ring square = Rect(0, 0, 10, 10);
    const Ring line = {{20, 0, 0, 0}, {30, 5, 0, 0}, {40, 0, 0, 0}};
    Add(a, CVectorPrimitive::TYPE_POLYGON, square, true);
    Add(a, CVectorPrimitive::TYPE_POLYLINE, line, true);
    m_input.m_sources = {a};
    m_input.m_destinations = {a};
    m_choices.m_mergeObjects = true;
    m_choices.m_keepSourceObjects = true;
    ASSERT_EQ(CObjectsOperations::CombineObjects(m_input, m_choices, a, &a->m_projection, nullptr), nullptr);
    EXPECT_EQ(LiveCount(a), 3);
    a->UpdateSelectedObjectsList();
    ASSERT_EQ(a->m_selection.size(), 1u);
    const CVectorObject* merged = a->m_selection[0]->m_object;
    ASSERT_EQ(merged->m_primitives.size(), 2u);
    EXPECT_TRUE(SameXY(merged->m_primitives[0].m_points, square));
    EXPECT_EQ(merged->m_primitives[1].m_type, CVectorPrimitive::TYPE_POLYLINE);
    EXPECT_TRUE(SameXY(merged->m_primitives[1].m_points, line));
}

// The cutter covers everything from x = 5 to the right, so the first parcel keeps 5 * 10 = 50 of
// its 100. The second, 6 to 8 both ways, lies wholly under the cutter and is deleted. The third
// must keep its area. One undo restores all of it.
TEST_F(ObjectsOperationsTest, EraseInPlaceAndUndo)
{
    CVectorGeoLayer* parcels = Layer("parcels", 0);
    CVectorGeoLayer* cutters = Layer("cutters", 0);
    CVectorObject* cut = Add(parcels, CVectorPrimitive::TYPE_POLYGON, Rect(0, 0, 10, 10), false);
    CVectorObject* inside = Add(parcels, CVectorPrimitive::TYPE_POLYGON, Rect(6, 6, 8, 8), false);
    CVectorObject* beyond = Add(parcels, CVectorPrimitive::TYPE_POLYGON, Rect(100, 100, 110, 110), false);
    Add(cutters, CVectorPrimitive::TYPE_POLYGON, Rect(5, -5, 15, 15), true);
    std::vector<SObjOperationsTarget> set(1);
    set[0].m_layerUid = parcels->m_uid;
    // The limit is exclusive. The third object has UID 3, so with a limit of 3 only UIDs 1 and 2
    // fall below it, although its entry is listed as well.
    set[0].m_uidLimit = beyond->m_uid;  // the last object was added after the set was made
    set[0].m_entries = {cut->m_entry, inside->m_entry, beyond->m_entry};
    m_input.m_sources = {cutters};
    m_input.m_destinations = {parcels, cutters};
    m_input.m_targetSet = &set;
    m_choices.m_projection = 2;

    ASSERT_EQ(CObjectsOperations::EraseObjects(m_input, m_choices, CObjectsOperations::eEraseOverlay, nullptr), nullptr);
    EXPECT_NEAR(Area(cut), 50, 1e-9);             // changed in place
    // The entry can still be read after the deletion because it is flagged and not freed.
    EXPECT_TRUE(inside->m_entry->m_flags & 0x40u);  // wholly inside: deleted
    EXPECT_NEAR(Area(beyond), 100, 1e-9);         // beyond the set's limit
    EXPECT_EQ(LiveCount(parcels), 2);
    // The command has to refresh the bounds along with the shape; with stale bounds this would
    // still be 10.
    EXPECT_DOUBLE_EQ(cut->m_entry->m_xmax, 5);

    // Undo puts a copy in place of the changed object: keep its UID, not the object.
    const int64_t cutUid = cut->m_uid;
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    EXPECT_EQ(LiveCount(parcels), 3);
    CVectorObjIndex* restored = parcels->GetObjectById(cutUid);
    ASSERT_TRUE(restored && restored->m_object);
    EXPECT_NEAR(Area(restored->m_object), 100, 1e-9);
}

// Erasing outside keeps the part under the cutter: the square 0 to 10 and the cutter 5 to 15 share
// 5 * 5 = 25. The result goes to the target layer as a new object, and with the sources kept the
// parcel stays at 100.
TEST_F(ObjectsOperationsTest, EraseOutsideIntoTheTargetLayerKeepingSources)
{
    CVectorGeoLayer* parcels = Layer("parcels", 0);
    CVectorGeoLayer* cutters = Layer("cutters", 0);
    CVectorGeoLayer* target = Layer("target", 0);
    CVectorObject* o = Add(parcels, CVectorPrimitive::TYPE_POLYGON, Rect(0, 0, 10, 10), false);
    Add(cutters, CVectorPrimitive::TYPE_POLYGON, Rect(5, 5, 15, 15), true);
    std::vector<SObjOperationsTarget> set(1);
    // One above the object's UID, so that the object itself falls within the exclusive limit.
    set[0] = {parcels->m_uid, o->m_uid + 1, {o->m_entry}};
    m_input.m_sources = {cutters};
    m_input.m_destinations = {parcels, target};
    m_input.m_target = target;
    m_input.m_targetSet = &set;
    m_choices.m_targetLayer = 1;
    m_choices.m_keepSourceObjects = true;
    ASSERT_EQ(CObjectsOperations::EraseObjects(m_input, m_choices, CObjectsOperations::eEraseOutside, nullptr), nullptr);
    EXPECT_NEAR(Area(o), 100, 1e-9);
    ASSERT_EQ(LiveCount(target), 1);
    EXPECT_NEAR(Area(Only(target)), 25, 1e-9);

    // A set entry whose layer is not among the destinations is skipped.
    m_input.m_destinations = {target};
    ASSERT_EQ(CObjectsOperations::EraseObjects(m_input, m_choices, CObjectsOperations::eEraseOutside, nullptr), nullptr);
    EXPECT_EQ(LiveCount(target), 1);
}

// With the default choices the sources would be deleted, so a conversion that failed halfway would
// show up in the counts or in the undo state. All of them staying unchanged proves that the
// systems are checked before anything is written.
TEST_F(ObjectsOperationsTest, UnconvertibleSystemEndsTheCommandBeforeAnyChange)
{
    CVectorGeoLayer* odd = Layer("odd", 0);
    odd->m_projection.m_type = CGeoProjection::eGaussKruger;  // no ellipsoid: cannot be converted
    CVectorGeoLayer* utm = Layer("utm", 32637);
    Add(odd, CVectorPrimitive::TYPE_POLYGON, Rect(0, 0, 10, 10), true);
    Add(utm, CVectorPrimitive::TYPE_POLYGON, Rect(500000, 6200000, 501000, 6201000), true);
    m_input.m_sources = {odd, utm};
    m_input.m_destinations = {odd, utm};
    CGisError* e = CObjectsOperations::CombineObjects(m_input, m_choices, utm, &utm->m_projection, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 1002);
    EXPECT_EQ(LiveCount(odd), 1);
    EXPECT_EQ(LiveCount(utm), 1);
    EXPECT_FALSE(Undo()->bHasUndo());
}

// The flag limits the extent to selected objects. With it, only the square 0 to 10 counts and the
// top is 10. Without it the second box joins in and the extent becomes -5 to 10 by 0 to 30. A
// layer with no objects makes the call return false, and then the corners should not be used.
TEST_F(ObjectsOperationsTest, ExtentOfSelectedOrAllObjects)
{
    CVectorGeoLayer* a = Layer("a", 0);
    Add(a, CVectorPrimitive::TYPE_POLYGON, Rect(0, 0, 10, 10), true);
    Add(a, CVectorPrimitive::TYPE_POLYGON, Rect(-5, 20, 0, 30), false);
    C2DPoint min{}, max{};
    ASSERT_TRUE(CObjectsOperations::GetLayersExtent({a}, min, max, true, &a->m_projection));
    EXPECT_EQ(max.y, 10);
    ASSERT_TRUE(CObjectsOperations::GetLayersExtent({a}, min, max, false, &a->m_projection));
    EXPECT_EQ(min.x, -5);
    EXPECT_EQ(max.y, 30);
    CVectorGeoLayer* empty = Layer("empty", 0);
    EXPECT_FALSE(CObjectsOperations::GetLayersExtent({empty}, min, max, false, &a->m_projection));
}

// The fixture collects messages instead of showing them. Only a phrase is compared, so the rest of
// the wording may change freely.
TEST_F(ObjectsOperationsTest, IncompleteResultWarning)
{
    CObjectsOperations::ShowIncompleteResult(m_gis.get());
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(m_messages[0].contains(u"может быть неполным"));
}

// The dialog's enabling: which choices a target layer and the source lists allow.
TEST_F(ObjectsOperationsTest, DialogEnablesWhatTheLayersAllow)
{
    // Three empty layers are enough, because the enabling is checked against the lists in m_input,
    // not against objects. Without a target, combining two layers leaves no place for the result,
    // and OK is disabled; one source layer or a chosen target enables it. The erase case has all
    // four choices enabled.
    CVectorGeoLayer* a = Layer("a", 0);
    CVectorGeoLayer* b = Layer("b", 0);
    CVectorGeoLayer* t = Layer("t", 0);
    struct Case {
        const char* name;
        int code;
        CVectorGeoLayer* target;
        std::vector<CVectorGeoLayer*> sources;
        std::vector<int> enabled, disabled, checked;
        bool ok, mergeShown;
    } cases[] = {
        {"combine, one layer, no target", 1, nullptr, {a}, {11102, 11101, 11104}, {11100, 11103}, {11102, 11101}, true, true},
        {"combine, two layers, no target", 1, nullptr, {a, b}, {11104}, {11100, 11103, 11102, 11101}, {11104}, false, true},
        {"combine, two layers, target", 1, t, {a, b}, {11100, 11103}, {11102, 11101}, {11100, 11103}, true, true},
        {"erase, two layers, target", 2, t, {a, b}, {11100, 11102, 11103, 11101}, {}, {11102, 11103}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_input.m_target = c.target;
        m_input.m_sources = c.sources;
        // The same for each case, so that only the target, the sources and the command code make
        // the difference.
        m_input.m_destinations = {a, b, t};
        CObjOperationsCombineDialog dialog(nullptr, m_input, c.code);
        // Runs while the dialog is open, and is set first because DoModal blocks. The checks have
        // to be made in here: a widget counts as visible in Qt only while its window is shown.
        uitest::OnModal([&](QWidget* w) {
            for (int id : c.enabled) EXPECT_TRUE(uitest::Ctl<QWidget>(w, id)->isEnabled()) << id;
            for (int id : c.disabled) EXPECT_FALSE(uitest::Ctl<QWidget>(w, id)->isEnabled()) << id;
            for (int id : c.checked) EXPECT_TRUE(uitest::Ctl<QAbstractButton>(w, id)->isChecked()) << id;
            EXPECT_EQ(uitest::Ctl<QWidget>(w, 1)->isEnabled(), c.ok);
            EXPECT_EQ(uitest::Ctl<QWidget>(w, 11560)->isVisible(), c.mergeShown);
            EXPECT_EQ(uitest::Ctl<QWidget>(w, 11496)->isVisible(), c.mergeShown);
            EXPECT_EQ(w->windowTitle(), c.code == 1 ? QStringLiteral("Объединение объектов")
                                                    : QStringLiteral("Вырезание по наложению"));
            // Closes the dialog by its cancel button, so that no command is run and the next case
            // starts clean.
            uitest::Ctl<QAbstractButton>(w, 2)->click();
        });
        EXPECT_NE(dialog.DoModal(), plat::IDOK);
    }
}

// The combine runs within the dialog when OK is pressed; the test never calls the command itself.
// The squares 0 to 10 and 5 to 15 overlap and unite to 15 * 10 = 150. The choices made are then
// found in the UI settings.
TEST_F(ObjectsOperationsTest, DialogOkCombinesAndRemembersTheChoices)
{
    CVectorGeoLayer* a = Layer("a", 0);
    Add(a, CVectorPrimitive::TYPE_POLYGON, Rect(0, 0, 10, 10), true);
    Add(a, CVectorPrimitive::TYPE_POLYGON, Rect(5, 0, 15, 10), true);
    m_input.m_sources = {a};
    m_input.m_destinations = {a};
    CObjOperationsCombineDialog dialog(nullptr, m_input, CObjectsOperations::eCombine);
    uitest::OnModal([&](QWidget* w) {
        // Set outright and not clicked, because a click would toggle whatever state the dialog
        // started with.
        uitest::Ctl<QAbstractButton>(w, 11441)->setChecked(false);
        uitest::Ctl<QAbstractButton>(w, 11104)->click();  // the map's system (none here)
        uitest::Ctl<QAbstractButton>(w, 1)->click();
    });
    EXPECT_EQ(dialog.DoModal(), plat::IDOK);
    EXPECT_EQ(dialog.LastError(), nullptr);
    ASSERT_EQ(LiveCount(a), 1);
    EXPECT_NEAR(Area(Only(a)), 150, 1e-9);
    EXPECT_EQ(m_gis->GetUISettings()->CombineProjection, 3);
    EXPECT_EQ(m_gis->GetUISettings()->CombineTargetLayer, 2);
    EXPECT_EQ(m_loader.m_endReadModes > 0, true);
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    EXPECT_EQ(LiveCount(a), 2);
}

// The map's lists: shown vector layers only, each data layer once, read-only entries left out of
// the destinations, the target layer and the target set.
TEST_F(ObjectsOperationsTest, ListsOfLayersFromTheMap)
{
    // Layer a is shown twice and must be listed once. The hidden layer has a selected object, so
    // its absence from the sources is due to m_show alone. Layer b has no selection and its one
    // map entry is read-only, so it is in neither list, yet it still comes back as the target
    // layer because the map names it so.
    CVectorGeoLayer* a = Layer("a", 0);
    CVectorGeoLayer* b = Layer("b", 0);
    CVectorGeoLayer* hidden = Layer("hidden", 0);
    CVectorObject* o = Add(a, CVectorPrimitive::TYPE_POLYGON, Rect(0, 0, 1, 1), true);
    Add(hidden, CVectorPrimitive::TYPE_POLYGON, Rect(0, 0, 1, 1), true);
    auto* settings = new CMapSettings;
    ASSERT_TRUE(settings->MapProjection.InitFromEPSG(3857));
    CPlainMap map(m_gis.get(), settings, QStringLiteral("Карта"));
    CVectorMapLayer* e1 = CVectorMapLayer::sCreate(a);
    CVectorMapLayer* e2 = CVectorMapLayer::sCreate(a);
    CVectorMapLayer* e3 = CVectorMapLayer::sCreate(b);
    CVectorMapLayer* e4 = CVectorMapLayer::sCreate(hidden);
    e3->m_readOnly = true;
    e4->m_show = false;
    for (CMapLayer* e : {static_cast<CMapLayer*>(e1), static_cast<CMapLayer*>(e2), static_cast<CMapLayer*>(e3),
                         static_cast<CMapLayer*>(e4)})
        map.AddLayer(e, false);
    map.SetTargetLayer(b->m_uid);
    CPlainMap::CTargetLayer entry;
    entry.m_layerUid = a->m_uid;
    entry.m_uidLimit = o->m_uid + 1;
    entry.m_entries = {o->m_entry};
    // The map receives a copy, so the local entry can serve as the expected value below.
    map.GetTargetLayers().push_back(entry);

    SObjOperationsInput input;
    std::vector<SObjOperationsTarget> set;
    CObjectsOperations::CreateListOfLayersForObjectOperations(&map, input, set);
    EXPECT_EQ(input.m_sources, (std::vector<CVectorGeoLayer*>{a}));
    EXPECT_EQ(input.m_destinations, (std::vector<CVectorGeoLayer*>{a}));
    EXPECT_EQ(input.m_target, b);
    ASSERT_NE(input.m_mapSystem, nullptr);
    // EPSG 3857 is the spherical Mercator system of web maps, which proves the system is taken
    // from the map's settings.
    EXPECT_EQ(input.m_mapSystem->m_type, CGeoProjection::eSphericalMercator);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].m_entries, entry.m_entries);
    // The input points to the caller's own vector, so the set has to live as long as the input is
    // used.
    EXPECT_EQ(input.m_targetSet, &set);
    EXPECT_EQ(input.m_renderer, map.GetVectorRenderer());

    // A layer shown read-only first and editable later: a destination without a selection,
    // a source only with one.
    CPlainMap second(m_gis.get(), new CMapSettings, QStringLiteral("Карта 2"));
    CVectorMapLayer* locked = CVectorMapLayer::sCreate(b);
    locked->m_readOnly = true;
    second.AddLayer(locked, false);
    second.AddLayer(CVectorMapLayer::sCreate(b), false);
    // The input and set from the first map are used again. The sources held layer a before and are
    // now empty, so the call rebuilds the lists and does not add to them.
    CObjectsOperations::CreateListOfLayersForObjectOperations(&second, input, set);
    EXPECT_TRUE(input.m_sources.empty());
    EXPECT_EQ(input.m_destinations, (std::vector<CVectorGeoLayer*>{b}));
    // Selecting an object in b moves it from the destinations to the sources: its read-only entry
    // comes first in the map and is the one that counts once there is something to take.
    Add(b, CVectorPrimitive::TYPE_POLYGON, Rect(0, 0, 1, 1), true);
    CObjectsOperations::CreateListOfLayersForObjectOperations(&second, input, set);
    EXPECT_EQ(input.m_sources, (std::vector<CVectorGeoLayer*>{b}));
    EXPECT_TRUE(input.m_destinations.empty());
}

// The hooks are static function pointers shared by the whole process, so they are saved first and
// put back at the end. Otherwise later tests would run with the installed ones.
TEST_F(ObjectsOperationsTest, InstalledHooks)
{
    const auto mapRenderer = CValue::sm_mapRenderer;
    const auto textRectangle = CGeoOperations::sm_calcTextRectangle;
    InstallObjectOperationHooks();
    ASSERT_NE(CValue::sm_mapRenderer, nullptr);
    EXPECT_NE(CGeoOperations::sm_calcTextRectangle, nullptr);
    CPlainMap map(m_gis.get(), new CMapSettings, QStringLiteral("Карта"));
    // The hook is called through the pointer, as its users do, and must hand back the renderer of
    // the map it was given.
    EXPECT_EQ(CValue::sm_mapRenderer(&map), map.GetVectorRenderer());
    CVectorPrimitive text;
    text.InitializeForText();
    CVectorPoint corners[4];
    // Without a renderer the text cannot be measured. The hook has to answer false and not
    // dereference the null pointer, and the corners are then not to be read.
    EXPECT_FALSE(CGeoOperations::sm_calcTextRectangle(nullptr, &text, corners));  // no renderer
    CValue::sm_mapRenderer = mapRenderer;
    CGeoOperations::sm_calcTextRectangle = textRectangle;
}

}  // namespace
