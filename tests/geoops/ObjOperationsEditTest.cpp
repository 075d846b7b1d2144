// Divide, disaggregate and the simple conversions over layers of a bare engine, with undo.
#include "common/UiDriver.h"
#include "ResourceEngineTest.h"
#include "core/settings/MapSettings.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "foundation/resource/ResourceModule.h"
#include "geoops/ObjectsOperations.h"
#include "model/index/VectorObjIndex.h"

#include <QAbstractButton>
#include <algorithm>
#include <cmath>

namespace {

using Ring = std::vector<CVectorPoint>;

// Gives the four corners in order around the box from (x0, y0), without repeating the first one at
// the end. The last two members of each point stay 0.
Ring Rect(double x0, double y0, double x1, double y1)
{
    return {{x0, y0, 0, 0}, {x1, y0, 0, 0}, {x1, y1, 0, 0}, {x0, y1, 0, 0}};
}

// Adds up just the first ring of each polygon primitive, so holes and further parts are left out:
// a 10 by 10 square with a 2 by 2 hole counts as 100, not 96. The absolute value makes the winding
// of the ring irrelevant, which matters after a division, where the direction of the pieces is not
// fixed. Polylines add nothing.
double Area(const CVectorObject* o)
{
    double a = 0;
    for (const CVectorPrimitive& p : o->m_primitives)
        if (p.m_type == CVectorPrimitive::TYPE_POLYGON)
            a += std::fabs(CVectorPrimitive::GetContourArea(p.m_points.data(), p.GetPartSize(0)));
    return a;
}

// Common ground for tests that edit objects. A test builds layers with Layer and Add, fills
// m_input (through TargetSet where the command needs a target set), calls a static command of
// CObjectsOperations and then reads the outcome with Live and Selected. The commands report
// failure by returning a CGisError, and null means success.
class ObjOperationsEditTest : public ResourceEngineTest {
protected:
    void SetUp() override
    {
        ResourceEngineTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // next line would go on with an engine that may not exist.
        if (HasFatalFailure()) return;
        m_input.m_gis = m_gis.get();
    }
    // A layer with attributes gets a single string field, at index 0, which is the index Add
    // writes and the tests read. The name becomes a file path, so each layer within a test has its
    // own.
    CVectorGeoLayer* Layer(const char* name, bool attributes)
    {
        std::vector<CAttrField> fields;
        if (attributes) {
            fields.emplace_back(ATTRTYPE_STRING, 0, QStringLiteral("name"));
        }
        return AddLayer(m_xdg.filePath(QString::fromLatin1(name)), fields);
    }
    // Builds one object and, if asked, names and selects it. UIDs come from one counter shared by
    // all layers of the test, so they grow in order of creation, and Live relies on that. A name
    // may be given only for a layer made with attributes.
    CVectorObject* Add(CVectorGeoLayer* layer, std::vector<CVectorPrimitive> prims, bool select, const char* name = nullptr)
    {
        CVectorObject* o = layer->CreateNewObject(m_nextUid++, nullptr, name ? 3 : 1);
        o->m_primitives = std::move(prims);
        o->m_style.m_lineColor1 = 0xFF102030;
        // The bounds belong to the index entry and are worked out from the points, so this has to
        // follow the assignment of the primitives.
        o->m_entry->CalcMinMax();
        if (name) EXPECT_TRUE(layer->AttrSetAsString(o->m_entry, 0, QString::fromLatin1(name), nullptr, nullptr));
        if (select) layer->SelectObject(o->m_entry, true, m_gis.get());
        return o;
    }
    // Packs the rings into one primitive: the points lie end to end in a single array and
    // m_partSizes tells where each ring stops. Two rectangles give 8 points and sizes {4, 4}.
    static CVectorPrimitive Prim(int type, std::vector<Ring> parts)
    {
        CVectorPrimitive p;
        p.m_type = type;
        for (const Ring& r : parts) {
            p.m_points.insert(p.m_points.end(), r.begin(), r.end());
            p.m_partSizes.push_back(int32_t(r.size()));
        }
        return p;
    }
    // Collects the objects that still count, ordered by UID. An entry without an object, or with
    // any bit of the mask set, is passed over; deleted entries stay in the index with such a flag.
    // Call it again after an undo, since the pointers from before may no longer be the layer's
    // objects.
    static std::vector<CVectorObject*> Live(CVectorGeoLayer* layer)
    {
        std::vector<CVectorObject*> out;
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            if (e->m_object && !(e->m_flags & 0x20000840u)) out.push_back(e->m_object);
        });
        // Sorting makes the positions predictable: the original objects keep their low UIDs and
        // come first, and the pieces a command adds follow them.
        std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->m_uid < b->m_uid; });
        return out;
    }
    static bool Selected(CVectorObject* o) { return o->m_entry && (o->m_entry->m_flags & 0x400u); }
    // Adds one layer's objects to the target set. The limit is exclusive, one above the highest
    // UID given: objects 1 and 2 lead to a limit of 3. The input keeps a pointer to m_set, which
    // is why the set is a member and not a local.
    void TargetSet(CVectorGeoLayer* layer, std::vector<CVectorObject*> objects)
    {
        SObjOperationsTarget t;
        t.m_layerUid = layer->m_uid;
        for (CVectorObject* o : objects) {
            t.m_entries.push_back(o->m_entry);
            t.m_uidLimit = std::max(t.m_uidLimit, o->m_uid + 1);
        }
        m_set.push_back(t);
        m_input.m_targetSet = &m_set;
    }

    SObjOperationsInput m_input;
    std::vector<SObjOperationsTarget> m_set;
    int64_t m_nextUid = 1;
};

// The knife runs along x = 4 from y = -1 to y = 11, past both edges of the square, so it cuts the
// area of 100 into 4 * 10 = 40 and 6 * 10 = 60. The second parcel is in the target set too but is
// not touched by the knife, and so must stay as it was.
TEST_F(ObjOperationsEditTest, DivideAPolygonByASelectedPolyline)
{
    CVectorGeoLayer* parcels = Layer("parcels", true);
    CVectorGeoLayer* lines = Layer("lines", false);
    CVectorObject* square = Add(parcels, {Prim(CVectorPrimitive::TYPE_POLYGON, {Rect(0, 0, 10, 10)})}, false, "A-1");
    CVectorObject* apart = Add(parcels, {Prim(CVectorPrimitive::TYPE_POLYGON, {Rect(50, 50, 60, 60)})}, false, "B");
    CVectorObject* knife = Add(lines, {Prim(CVectorPrimitive::TYPE_POLYLINE, {{{4, -1, 0, 0}, {4, 11, 0, 0}}})}, true);
    TargetSet(parcels, {square, apart});
    m_input.m_sources = {lines};
    // Kept as a number because the object itself may be replaced by the undo further down.
    const int64_t uid = square->m_uid;

    ASSERT_EQ(CObjectsOperations::DivideThePolyline(m_input), nullptr);
    const std::vector<CVectorObject*> live = Live(parcels);
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(live[0]->m_uid, uid);  // the divided object keeps its UID and attributes
    EXPECT_EQ(parcels->AttrGetAsString(live[0]->m_entry, 0), QStringLiteral("A-1"));
    EXPECT_EQ(live[1], apart);
    CVectorObject* added = live[2];
    EXPECT_EQ(parcels->AttrGetAsString(added->m_entry, 0), QStringLiteral("A-1"));  // copied
    EXPECT_EQ(added->m_style.m_lineColor1, 0xFF102030u);
    EXPECT_DOUBLE_EQ(Area(live[0]) + Area(added), 100);
    // Either piece may stay in the old object, so both areas are accepted. The exact comparison
    // works because all the coordinates are small whole numbers.
    EXPECT_TRUE(Area(live[0]) == 40 || Area(live[0]) == 60);
    EXPECT_TRUE(Selected(live[0]));
    EXPECT_TRUE(Selected(added));
    EXPECT_FALSE(Selected(apart));
    EXPECT_FALSE(Selected(knife));  // the knife is deselected
    EXPECT_GE(m_loader.m_endReadModes, 1);

    // One undo step takes it all back.
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    const std::vector<CVectorObject*> back = Live(parcels);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0]->m_uid, uid);
    EXPECT_DOUBLE_EQ(Area(back[0]), 100);
}

// The selected object crosses the square but is a polygon, and only polylines serve as knives. The
// command then succeeds without an error, leaves both objects alone and records nothing to undo.
TEST_F(ObjOperationsEditTest, DivideWithoutAPolylineChangesNothing)
{
    CVectorGeoLayer* parcels = Layer("parcels", false);
    CVectorObject* square = Add(parcels, {Prim(CVectorPrimitive::TYPE_POLYGON, {Rect(0, 0, 10, 10)})}, false);
    Add(parcels, {Prim(CVectorPrimitive::TYPE_POLYGON, {Rect(4, -1, 5, 11)})}, true);
    TargetSet(parcels, {square});
    m_input.m_sources = {parcels};
    ASSERT_EQ(CObjectsOperations::DivideThePolyline(m_input), nullptr);
    EXPECT_EQ(Live(parcels).size(), 2u);
    EXPECT_DOUBLE_EQ(Area(square), 100);
    EXPECT_FALSE(Undo()->bHasUndo());  // the step stayed empty

    // No target set or no sources: nothing at all.
    m_input.m_sources.clear();
    // The target set from above is still in place here, so it is the empty source list that ends
    // the command.
    EXPECT_EQ(CObjectsOperations::DivideThePolyline(m_input), nullptr);
}

// The road and the knife share a layer. The knife rises from (2, -1) to (5, 3) and crosses y = 0 a
// quarter of the way, at x = 2 + 3 / 4 = 2.75; on the way down it crosses again at 7.25. The road
// becomes 0 to 2.75, 2.75 to 7.25 and 7.25 to 10. The first piece keeps the road's UID, so in UID
// order the knife comes second and the new pieces last.
TEST_F(ObjOperationsEditTest, DivideAPolylineTwice)
{
    CVectorGeoLayer* roads = Layer("roads", false);
    CVectorObject* road = Add(roads, {Prim(CVectorPrimitive::TYPE_POLYLINE, {{{0, 0, 0, 0}, {10, 0, 0, 0}}})}, false);
    Add(roads, {Prim(CVectorPrimitive::TYPE_POLYLINE, {{{2, -1, 0, 0}, {5, 3, 0, 0}, {8, -1, 0, 0}}})}, true);
    TargetSet(roads, {road});
    m_input.m_sources = {roads};
    ASSERT_EQ(CObjectsOperations::DivideThePolyline(m_input), nullptr);
    const std::vector<CVectorObject*> live = Live(roads);
    ASSERT_EQ(live.size(), 4u);  // the road in three and the knife
    EXPECT_EQ(live[0]->m_primitives[0].m_points[1].x, 2.75);
    EXPECT_FALSE(Selected(live[1]));  // the knife, deselected
    EXPECT_EQ(live[2]->m_primitives[0].m_points[0].x, 2.75);
    EXPECT_EQ(live[3]->m_primitives[0].m_points[1].x, 10);
}

// Modes 1 and 2 give one object for each of the three primitives, and the hole stays with its
// polygon. Mode 3 goes down to single parts, so the hole's ring becomes an object of its own and
// there are four. All results are selected and carry the attribute of the object they came from.
TEST_F(ObjOperationsEditTest, Disaggregate)
{
    struct SCase {
        int mode;
        size_t objects;
    };
    // One object: a polygon with a hole, a second polygon and a polyline.
    const SCase cases[] = {{1, 3}, {2, 3}, {3, 4}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.mode);
        CVectorGeoLayer* layer = Layer(("d" + std::to_string(c.mode)).c_str(), true);
        Add(layer,
            {Prim(CVectorPrimitive::TYPE_POLYGON, {Rect(0, 0, 10, 10), Rect(2, 2, 4, 4)}),
             Prim(CVectorPrimitive::TYPE_POLYGON, {Rect(20, 0, 30, 10)}),
             Prim(CVectorPrimitive::TYPE_POLYLINE, {{{0, 20, 0, 0}, {5, 25, 0, 0}}})},
            true, "X");
        m_input.m_sources = {layer};
        m_input.m_destinations = {layer};
        ASSERT_EQ(CObjectsOperations::Disaggregate(m_input, c.mode), nullptr);
        const std::vector<CVectorObject*> live = Live(layer);
        ASSERT_EQ(live.size(), c.objects);
        for (CVectorObject* o : live) {
            EXPECT_TRUE(Selected(o));
            EXPECT_EQ(layer->AttrGetAsString(o->m_entry, 0), QStringLiteral("X"));
        }
        // The first object still has its outer ring and hole, two parts, except in mode 3, where a
        // single ring is left.
        EXPECT_EQ(live[0]->m_primitives[0].GetPartCount(), c.mode == 3 ? 1 : 2);
        ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
        EXPECT_EQ(Live(layer).size(), 1u);
    }
    // A one-primitive object in mode 1 changes nothing; a layer that is no destination neither.
    CVectorGeoLayer* single = Layer("single", false);
    // Two separate rings in one primitive: mode 1 splits between primitives, so there is nothing
    // to split.
    Add(single, {Prim(CVectorPrimitive::TYPE_POLYGON, {Rect(0, 0, 1, 1), Rect(5, 5, 6, 6)})}, true);
    m_input.m_sources = {single};
    m_input.m_destinations = {single};
    ASSERT_EQ(CObjectsOperations::Disaggregate(m_input, 1), nullptr);
    EXPECT_EQ(Live(single).size(), 1u);
    m_input.m_destinations = {};
    // Mode 3 would split these two rings. Being the target layer does not help: the layer has to
    // be among the destinations to be changed.
    m_input.m_target = single;
    ASSERT_EQ(CObjectsOperations::Disaggregate(m_input, 3), nullptr);
    EXPECT_EQ(Live(single).size(), 1u);
}

// Runs each conversion on a selected object and undoes it. Code 1 turns polylines into polygons,
// code 2 polygons into polylines, code 3 reverses the order of the points and code 4 moves points.
// An object that already has the wanted type is not recorded for undo.
TEST_F(ObjOperationsEditTest, SimpleConversions)
{
    struct SCase {
        int code;
        std::vector<int> typesBefore, typesAfter;
        bool recorded;
    };
    const SCase cases[] = {
        {1, {CVectorPrimitive::TYPE_POLYLINE}, {CVectorPrimitive::TYPE_POLYGON}, true},
        {1, {CVectorPrimitive::TYPE_POLYGON}, {CVectorPrimitive::TYPE_POLYGON}, false},
        {2, {CVectorPrimitive::TYPE_POLYGON, CVectorPrimitive::TYPE_POLYLINE},
         {CVectorPrimitive::TYPE_POLYLINE, CVectorPrimitive::TYPE_POLYLINE}, true},
        {3, {CVectorPrimitive::TYPE_POLYLINE}, {CVectorPrimitive::TYPE_POLYLINE}, true},
        {4, {CVectorPrimitive::TYPE_POLYGON}, {CVectorPrimitive::TYPE_POLYGON}, true},
    };
    int n = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.code);
        CVectorGeoLayer* layer = Layer(("s" + std::to_string(n++)).c_str(), false);
        // An ordinary layer with a selected object of the same shape. It is merely left out of the
        // destinations, which must be enough to protect it.
        CVectorGeoLayer* readOnly = Layer(("r" + std::to_string(n)).c_str(), false);
        std::vector<CVectorPrimitive> prims;
        for (int type : c.typesBefore)
            prims.push_back(Prim(type, {{{0, 0, 0, 0}, {10, 0.5, 0, 0}, {10, 10, 0, 0}, {0, 10, 0, 0}}}));
        CVectorObject* o = Add(layer, prims, true);
        CVectorObject* untouched = Add(readOnly, prims, true);
        // The UID and the coordinates are copied out beforehand, because the conversion changes
        // the object in place and the undo then replaces it.
        const int64_t uid = o->m_uid;
        const double firstX = o->m_primitives[0].m_points[1].x;
        const double firstY = o->m_primitives[0].m_points[1].y;
        const bool hadUndo = Undo()->bHasUndo();
        m_input.m_destinations = {layer};  // the read-only entry's layer is not a destination
        ASSERT_EQ(CObjectsOperations::SimpleOperation(m_input, c.code), nullptr);
        std::vector<int> types;
        for (const CVectorPrimitive& p : o->m_primitives) types.push_back(p.m_type);
        EXPECT_EQ(types, c.typesAfter);
        EXPECT_EQ(untouched->m_primitives[0].m_type, c.typesBefore[0]);
        if (c.code == 3) EXPECT_EQ(o->m_primitives[0].m_points[1].x, 10.0);  // (10, 10) now second
        if (c.code == 3) EXPECT_EQ(o->m_primitives[0].m_points[1].y, 10.0);
        if (c.code == 4) EXPECT_NE(o->m_primitives[0].m_points[1].y, firstY);
        // A case that records nothing must leave the undo state as it found it, whatever the
        // earlier cases left there.
        EXPECT_EQ(Undo()->bHasUndo(), c.recorded || hadUndo);
        if (c.recorded) {
            ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
            CVectorObjIndex* entry = layer->GetObjectById(uid);  // undo puts a copy in place
            ASSERT_TRUE(entry && entry->m_object);
            CVectorObject* back = entry->m_object;
            EXPECT_EQ(back->m_primitives[0].m_type, c.typesBefore[0]);
            EXPECT_EQ(back->m_primitives[0].m_points[1].x, firstX);
        }
    }
}

// The order of the destinations matters: the open layer is converted before the locked one fails.
// An error therefore does not roll back what was done, and the caller can still take it back with
// one undo.
TEST_F(ObjOperationsEditTest, AnErrorKeepsTheUndoStep)
{
    // The second layer refuses the write: the first layer's change stays and can be undone.
    CVectorGeoLayer* open = Layer("open", false);
    CVectorGeoLayer* locked = Layer("locked", false);
    CVectorObject* o = Add(open, {Prim(CVectorPrimitive::TYPE_POLYLINE, {{{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}}})}, true);
    Add(locked, {Prim(CVectorPrimitive::TYPE_POLYLINE, {{{5, 0, 0, 0}, {6, 0, 0, 0}, {6, 1, 0, 0}}})}, true);
    // Set only after the object has been added and selected, so that the setup itself is not
    // refused.
    locked->m_readOnly = true;
    m_input.m_destinations = {open, locked};
    const int64_t uid = o->m_uid;
    CGisError* e = CObjectsOperations::SimpleOperation(m_input, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(o->m_primitives[0].m_type, CVectorPrimitive::TYPE_POLYGON);
    ASSERT_TRUE(Undo()->bHasUndo());
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    EXPECT_EQ(open->GetObjectById(uid)->m_object->m_primitives[0].m_type, CVectorPrimitive::TYPE_POLYLINE);
}

// Takes the whole path from the map: the dialog opens, its OK button is pressed, the write fails,
// and the error is both returned and shown to the user once.
TEST_F(ObjOperationsEditTest, DisaggregateErrorIsShown)
{
    CVectorGeoLayer* layer = Layer("parts", false);
    Add(layer, {Prim(CVectorPrimitive::TYPE_POLYGON, {Rect(0, 0, 1, 1)}), Prim(CVectorPrimitive::TYPE_POLYGON, {Rect(5, 5, 6, 6)})},
        true);
    CPlainMap map(m_gis.get(), new CMapSettings, QStringLiteral("Карта"));
    map.AddLayer(CVectorMapLayer::sCreate(layer), false);
    layer->m_readOnly = true;  // the layer refuses the write; its entry in the map stays editable
    SObjOperationsInput input;
    std::vector<SObjOperationsTarget> set;
    // Shows that the layer passes as source and destination, so the error below comes from the
    // write and not from an empty list.
    CObjectsOperations::CreateListOfLayersForObjectOperations(&map, input, set);
    EXPECT_EQ(input.m_sources.size(), 1u);
    EXPECT_EQ(input.m_destinations.size(), 1u);
    bool opened = false;
    // The handler has to be set before the command starts, because the command does not return
    // until the modal dialog is closed. The flag proves that the dialog really appeared.
    uitest::OnModal([&](QWidget* w) {
        opened = true;
        uitest::Ctl<QAbstractButton>(w, 1)->click();
    });
    CGisError* e = CObjectsOperations::DisaggregateOnMap(&map);
    EXPECT_TRUE(opened);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(m_messages.size(), 1);
    // The message is the general text for the error code, a line break and then the error's own
    // text.
    EXPECT_EQ(m_messages[0], CGisError::DescribeErrorCode(e->m_code) + u'\n' + e->m_text);
    EXPECT_EQ(Live(layer).size(), 1u);
}

}  // namespace
