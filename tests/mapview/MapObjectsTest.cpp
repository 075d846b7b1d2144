// Selecting by rectangle and polygon, moving, copying, scaling and deleting the selection,
// each edit checked in the stored layer after saving, and undone before saving.
#include "MapEditFixture.h"

#include "mapview/EditFrameDialog.h"
#include "render/styles/VectorObjectStyleAdvanced.h"
#include "common/UiDriver.h"
#include "foundation/dialogs/DdxHelpers.h"
#include "styleui/ObjectStyleDialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

namespace {

// Drives selection and editing of two squares in one layer and checks what each command leaves
// behind. A test selects objects through a rectangle, a digitised polygon, SelectObject or pointer
// input, then runs an edit command and looks at the step title, the notices collected by the
// plug-in and the stored geometry. Edits and undo act on the objects in memory, so Save has to
// come before Stored for a change to be seen there. Most geometry is written in window pixels, and
// Window converts stored rings back to them.
class MapObjects : public MapEditTest {
protected:
    CVectorGeoLayer* m_layer = nullptr;
    // The two squares (window 20..40 and 60..80): entries and UIDs (objects may leave memory).
    struct SObj {
        CVectorObjIndex* m_entry;
        // The UID is the key for looking things up in Stored and through GetObjectedByIds, and it
        // holds when the object itself has left memory.
        int64_t m_uid;
    } m_a{}, m_b{};
    void SetUp() override
    {
        MapEditTest::SetUp();
        m_layer = NewLayer(u"parcels"_s);
        // The last argument ends up in attribute 0: the copying test reads 1 back from the copy of
        // this square.
        CVectorObject* a = Add(m_layer, CVectorPrimitive::TYPE_POLYGON, {{{20, 20}, {40, 20}, {40, 40}, {20, 40}}}, 1);
        m_a = {a->m_entry, a->m_uid};
        CVectorObject* b = Add(m_layer, CVectorPrimitive::TYPE_POLYGON, {{{60, 60}, {80, 60}, {80, 80}, {60, 80}}}, 2);
        m_b = {b->m_entry, b->m_uid};
        // Stored holds both squares from here on, so a test can save an undone edit and compare
        // with this state. No history step comes from the set-up; tests count steps from 0.
        Save(m_layer);
        Draw();
    }
    // Refreshes the layer's selection list, then returns the UIDs in ascending order, so that
    // comparisons don't depend on the order of selecting. The tests list A before B, which relies
    // on A, added first, having the smaller UID.
    std::vector<int64_t> Selected()
    {
        std::vector<int64_t> uids;
        m_layer->UpdateSelectedObjectsList();
        for (int i = 0; i < m_layer->GetSelectedObjectsCount(); ++i) uids.push_back(m_layer->GetSelectedObject(i)->m_uid);
        std::sort(uids.begin(), uids.end());
        return uids;
    }
    // Sets the two corners straight on the map instead of sending mouse events; the corners may
    // come in either order. toggle plays the part of Shift, and a null result means success. A
    // failed ASSERT here ends this helper but not the calling test.
    void Rect(double x0, double y0, double x1, double y1, bool toggle)
    {
        m_map->m_pressPoint = C2DPoint{x0, y0};
        m_map->m_currentPoint = C2DPoint{x1, y1};
        ASSERT_EQ(m_map->SelectByRect(toggle), nullptr);
    }
    // Runs one drag as if the button had just been released. The state picks the operation: the
    // callers pass 3 to move or copy, 4 to scale and 5 to rotate. centre is the fixed point of
    // scaling and rotation, and moves pass an empty one. The state returns to 0 so that later
    // commands don't start inside a drag.
    void Displace(int state, C2DPoint centre, C2DPoint press, C2DPoint drag, Qt::KeyboardModifiers modifiers = {})
    {
        m_map->SetState(CPlainMap::MODE_MANAGE_OBJECTS, state);
        m_map->m_centerPoint = centre;
        m_map->m_pressPoint = press;
        m_map->m_dragPoint = drag;
        // Has to be set before the call below, where Ctrl turns a move into a copy.
        m_map->SetModifiers(modifiers);
        ASSERT_EQ(m_map->DisplaceSelectedObjects(), nullptr);
        m_map->SetState(CPlainMap::MODE_MANAGE_OBJECTS, 0);
    }
};

TEST_F(MapObjects, RectangleSelectsWhatLiesInsideAndShiftToggles)
{
    // B sticks out of the rectangle by a tenth of a pixel.
    Rect(10, 10, 79.9, 90, false);
    EXPECT_EQ(Selected(), (std::vector<int64_t>{m_a.m_uid}));
    // Drawn the other way round, wider: both.
    Rect(85, 85, 15, 15, false);
    EXPECT_EQ(Selected(), (std::vector<int64_t>{m_a.m_uid, m_b.m_uid}));
    // Shift over A only: A leaves the selection, B stays.
    Rect(10, 10, 50, 50, true);
    EXPECT_EQ(Selected(), (std::vector<int64_t>{m_b.m_uid}));
    // Without Shift an empty rectangle clears the selection.
    Rect(100, 100, 120, 120, false);
    EXPECT_TRUE(Selected().empty());
}

TEST_F(MapObjects, PolygonSelectsObjectsWithEveryVertexInside)
{
    // Concave polygons: a deep notch leaves A's vertex (20, 40) outside; a shallow one leaves
    // every vertex of A inside though A's edge (20,40)-(40,40) crosses it. B has (80, 80) outside.
    m_map->SetTarget(m_layer->m_uid);
    // At x = 20 the edge from (30, 25) to (10, 50) runs at y = 37.5, so A's vertex at y = 40 is
    // cut off.
    Digitise(2, {{10, 10}, {90, 10}, {90, 70}, {50, 70}, {30, 25}, {10, 50}});
    ASSERT_EQ(m_map->SelectByPoly(false), nullptr);
    EXPECT_TRUE(Selected().empty()) << "(20, 40) lies in the notch";
    // With the notch tip at y = 38 the outline passes x = 20 at y = 44 and x = 40 at y = 54, so
    // A's lower vertices are inside. The tip still reaches above A's lower edge at y = 40, which
    // shows that vertices decide and not edges.
    Digitise(2, {{10, 10}, {90, 10}, {90, 70}, {50, 70}, {30, 38}, {10, 50}});
    ASSERT_EQ(m_map->SelectByPoly(false), nullptr);
    EXPECT_EQ(Selected(), (std::vector<int64_t>{m_a.m_uid}));
    Digitise(2, {{10, 10}, {90, 10}, {90, 90}, {10, 90}});
    // The polygon now holds both squares and toggling flips each of them: A, selected before,
    // drops out and B comes in.
    ASSERT_EQ(m_map->SelectByPoly(true), nullptr);
    EXPECT_EQ(Selected(), (std::vector<int64_t>{m_b.m_uid}));
}

TEST_F(MapObjects, DragMovesAndUndoRestores)
{
    m_layer->SelectObject(m_a.m_entry, true, nullptr);
    // The shift is drag minus press, (10, -5), so the corner (20, 20) goes to (30, 15).
    Displace(3, {}, {30, 30}, {40, 25});
    EXPECT_EQ(LastTitle(), CGRString(10225));
    EXPECT_EQ(m_plugin->Codes(), (std::vector<int>{1}));
    EXPECT_EQ(m_plugin->m_notices[0].history, 0) << "told before the step is added";
    Save(m_layer);
    auto stored = Stored(m_layer);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(Window(stored.at(m_a.m_uid)[0]), (Ring{{30, 15}, {50, 15}, {50, 35}, {30, 35}}));
    ASSERT_TRUE(UndoLast());
    // The undo restored the geometry in memory; this second save carries it into the stored layer.
    Save(m_layer);
    EXPECT_EQ(Window(Stored(m_layer).at(m_a.m_uid)[0]), (Ring{{20, 20}, {40, 20}, {40, 40}, {20, 40}}));
}

TEST_F(MapObjects, CtrlAtReleaseCopiesAndSelectsTheCopies)
{
    m_layer->SelectObject(m_a.m_entry, true, nullptr);
    m_layer->SelectObject(m_b.m_entry, true, nullptr);
    // A shift of (100, 0) with Ctrl held: the originals stay put and the duplicates appear 100
    // pixels to the right.
    Displace(3, {}, {30, 30}, {130, 30}, Qt::ControlModifier);
    const std::vector<int64_t> copies = Selected();
    ASSERT_EQ(copies.size(), 2u);
    for (int64_t uid : copies) EXPECT_TRUE(uid != m_a.m_uid && uid != m_b.m_uid);
    Save(m_layer);
    auto stored = Stored(m_layer);
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(Window(stored.at(m_a.m_uid)[0]), (Ring{{20, 20}, {40, 20}, {40, 40}, {20, 40}}));
    // Copies get their UIDs in the order of their originals, so after sorting copies[0] belongs to
    // A and copies[1] to B.
    EXPECT_EQ(Window(stored.at(copies[0])[0]), (Ring{{120, 20}, {140, 20}, {140, 40}, {120, 40}}));
    EXPECT_EQ(Window(stored.at(copies[1])[0]), (Ring{{160, 60}, {180, 60}, {180, 80}, {160, 80}}));
    CVectorObject* copy = m_gis->GetObjectedByIds(m_layer->m_uid, copies[0], 2);
    ASSERT_TRUE(copy && copy->m_attributes);
    EXPECT_EQ(copy->m_attributes->GetInt(0), 1) << "the row is copied";
    ASSERT_TRUE(UndoLast());
    Save(m_layer);
    // Both copies belong to one step, so a single undo takes them away together.
    EXPECT_EQ(Stored(m_layer).size(), 2u);
}

TEST_F(MapObjects, CornerPastTheOppositeMirrorsAndTheCentreLineChangesNothing)
{
    m_layer->SelectObject(m_a.m_entry, true, nullptr);
    // Opposite corner (20, 40), grabbed (40, 20), dragged to (0, 50): sx -1, sy -0.5.
    Displace(4, {20, 40}, {40, 20}, {0, 50});
    Save(m_layer);
    // Scaling about (20, 40) takes (20, 20) to y = 40 + (-20)(-0.5) = 50 and (40, 20) to (0, 50),
    // while (20, 40) stays. The vertices keep their order, so the mirrored ring runs the other way
    // round.
    EXPECT_EQ(Window(Stored(m_layer).at(m_a.m_uid)[0]), (Ring{{20, 50}, {0, 50}, {0, 40}, {20, 40}}));
    // A press on the centre's x line: nothing moves (the step is still recorded).
    const int before = History();
    // The press is 0 pixels from the centre in x, so no x factor can be formed. The y factor would
    // be (0 - 40) / (20 - 40) = 2, but it isn't applied alone.
    Displace(4, {20, 40}, {20, 20}, {60, 0});
    EXPECT_EQ(History(), before + 1);
    Save(m_layer);
    EXPECT_EQ(Window(Stored(m_layer).at(m_a.m_uid)[0]), (Ring{{20, 50}, {0, 50}, {0, 40}, {20, 40}}));
}

TEST_F(MapObjects, DeleteGoesThroughTheLayerAndUndoRestores)
{
    const int64_t b = m_b.m_uid;
    // Undone before saving: the stored layer stays as it was.
    m_layer->SelectObject(m_b.m_entry, true, nullptr);
    ASSERT_EQ(m_map->DeleteSelectedObjects(), nullptr);
    ASSERT_TRUE(UndoLast());
    Save(m_layer);
    EXPECT_EQ(Stored(m_layer).size(), 2u);
    // Drops the notices of the first deletion and its undo, so that the codes checked below belong
    // to the second deletion.
    m_plugin->m_notices.clear();
    m_gis->ClearSelection(nullptr);
    // Looks the entry up again by UID, because the deletion and its undo may have replaced the one
    // kept in m_b.
    m_layer->SelectObject(m_layer->GetObjectById(b), true, nullptr);
    ASSERT_EQ(m_map->DeleteSelectedObjects(), nullptr);
    EXPECT_EQ(LastTitle(), CGRString(10226));
    // A deletion sends two notices in this order, 9 and then 5.
    EXPECT_EQ(m_plugin->Codes(), (std::vector<int>{9, 5}));
    Save(m_layer);
    auto stored = Stored(m_layer);
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_FALSE(stored.count(b));
    // Unlike the first round, the deletion has been saved here, so the undo and the next save must
    // put the object back into the stored layer.
    ASSERT_TRUE(UndoLast());
    Save(m_layer);
    EXPECT_TRUE(Stored(m_layer).count(b));
}

// A read-only layer doesn't make the command fail: it returns null and still sends both notices,
// but the step it hands on holds no elements and never reaches the history.
TEST_F(MapObjects, DeleteWithNoEditableLayerHandsOnAnEmptyStep)
{
    m_layer->SelectObject(m_b.m_entry, true, nullptr);
    // The flag sits on the map's entry for the layer, not on the layer's data, hence the cast of
    // the map layer.
    static_cast<CVectorMapLayer*>(m_map->GetLayer(0))->m_readOnly = true;
    ASSERT_EQ(m_map->DeleteSelectedObjects(), nullptr);
    ASSERT_EQ(m_plugin->Codes(), (std::vector<int>{9, 5}));
    EXPECT_EQ(m_plugin->m_notices[1].title, CGRString(10226));
    EXPECT_EQ(m_plugin->m_notices[1].elements, 0);
    // The history keeps no empty step.
    EXPECT_EQ(History(), 0);
    Save(m_layer);
    EXPECT_EQ(Stored(m_layer).size(), 2u);
}

}  // namespace

namespace {

// Compares word by word through the style's own test, so one differing property is enough to
// return false.
bool SameStyle(const CVectorObjectStyle& a, const CVectorObjectStyle& b)
{
    for (int i = 0; i < CVectorObjectStyle::WORD_COUNT; ++i)
        if (!a.IsWordEqual(b, i)) return false;
    return true;
}

TEST_F(MapObjects, RotationBySideHandleTurnsAboutTheCentre)
{
    m_layer->SelectObject(m_a.m_entry, true, nullptr);
    // A quarter turn on the screen about the square's centre (30, 30).
    Displace(5, {30, 30}, {40, 30}, {30, 20});
    Save(m_layer);
    const Ring r = Window(Stored(m_layer).at(m_a.m_uid)[0]);
    const Ring expected = {{20, 40}, {20, 20}, {40, 20}, {40, 40}};
    ASSERT_EQ(r.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // Rotation goes through floating-point arithmetic, so the corners are compared with a
        // tolerance and not as whole rings.
        EXPECT_NEAR(r[i].first, expected[i].first, 1e-9) << i;
        EXPECT_NEAR(r[i].second, expected[i].second, 1e-9) << i;
    }
}

TEST_F(MapObjects, RestyleThroughTheDialogIsOneStep)
{
    m_layer->SelectObject(m_a.m_entry, true, nullptr);
    m_layer->SelectObject(m_b.m_entry, true, nullptr);
    // Both squares start with the same style, so A's copy can be compared with B after the undo.
    const CVectorObjectStyle before = StoredStyles(m_layer).at(m_a.m_uid);
    m_map->OnObjectStyle();
    EXPECT_EQ(History(), 0) << "no dialog: Cancel";
    CVectorGeoLayer* single = nullptr;
    // Takes the place of the dialog; returning true stands for OK. It captures single by
    // reference, so it may be called only while this test runs.
    CPlainMap::SEditDialogs::sm_objectStyle = [&](CPlainMap*, CVectorObjectStyleAdvanced& style, CVectorGeoLayer* layer) {
        single = layer;
        style.SetPolyFillStyleSolid(0xFFFF0000);
        return true;
    };
    m_map->OnObjectStyle();
    EXPECT_EQ(single, m_layer);
    EXPECT_EQ(LastTitle(), CGRString(10227));
    EXPECT_EQ(m_plugin->Codes(), (std::vector<int>{7}));
    // A default style with just the fill changed. Equality in every word shows that the command
    // altered nothing else.
    CVectorObjectStyle red;
    red.SetPolyFillStyleSolid(0xFFFF0000);
    Save(m_layer);
    auto styles = StoredStyles(m_layer);
    EXPECT_TRUE(SameStyle(styles.at(m_a.m_uid), red));
    EXPECT_TRUE(SameStyle(styles.at(m_b.m_uid), red));
    ASSERT_TRUE(UndoLast());
    Save(m_layer);
    EXPECT_TRUE(SameStyle(StoredStyles(m_layer).at(m_b.m_uid), before));
}

TEST_F(MapObjects, FramePropertiesOfALayoutPolygon)
{
    using Edit = bool (*)(CPlainMap*, CVectorObjIndex*, const CFramePrimitive*, bool&, CFramePrimitive&);
    // target gives a pointer only if the stored callable has exactly this function type, so it's
    // checked before being dereferenced.
    ASSERT_TRUE(m_dialogs.frame.target<Edit>());
    EXPECT_EQ(*m_dialogs.frame.target<Edit>(), &CEditFrameDialog::Edit) << "the frame dialog of the layouts";
    CEditMap other(m_gis.get(), new CMapSettings);
    m_gis->AddGisFrame(m_map.get());
    m_gis->AddGisFrame(&other);
    m_layer->SelectObject(m_a.m_entry, true, nullptr);
    // The hook reads this by reference, so changing it later switches the frame off without
    // installing another hook.
    bool on = true;
    CPlainMap::SEditDialogs::sm_editFrame = [&](CPlainMap*, CVectorObjIndex*, const CFramePrimitive*, bool& frameOn,
                                                CFramePrimitive& out) {
        frameOn = on;
        out.m_point1 = CVectorPoint{1, 2, 3, 4};
        out.m_point2 = CVectorPoint{5, 6, 7, 8};
        return true;
    };
    m_map->OnFrameProperties();
    EXPECT_EQ(LastTitle(), CGRString(10224));
    // Frame edits record a step but send no plug-in notice, unlike moves and restyling.
    EXPECT_TRUE(m_plugin->m_notices.empty());
    Save(m_layer);
    {
        // f points into this container, so it's kept in a variable for as long as f is used.
        auto stored = Stored(m_layer);
        const CFramePrimitive* f = stored.at(m_a.m_uid)[0].GetFramePrimitive();
        ASSERT_TRUE(f);
        // The fourth component of the second point, the last value that the hook wrote.
        EXPECT_EQ(f->m_point2.value, 8);
    }
    on = false;
    m_map->OnFrameProperties();
    Save(m_layer);
    // Switching off removes the frame primitive. A repeat finds none and must not add a step.
    EXPECT_FALSE(Stored(m_layer).at(m_a.m_uid)[0].GetFramePrimitive());
    const int steps = History();
    m_map->OnFrameProperties();
    EXPECT_EQ(History(), steps) << "off without a frame: nothing to do";
    m_gis->OnDeleteGisFrame(m_map.get());
}

}  // namespace

namespace {

TEST_F(MapObjects, PointerSelectsDragsCopiesAndDeletes)
{
    OpenWindow();
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_MANAGE_OBJECTS));
    // A click selects A; a press on it held past the hold time drags it.
    Click(30, 30);
    EXPECT_EQ(Selected(), (std::vector<int64_t>{m_a.m_uid}));
    // Moves A by (15, 5), which puts its corner at (35, 25).
    HoldAndDrag(30, 30, 45, 35);
    // With Ctrl at the release B is copied instead.
    Click(70, 70);
    // The copy lands 50 pixels below B, at y 110 to 130, clear of both squares.
    HoldAndDrag(70, 70, 70, 120, Qt::ControlModifier);
    const std::vector<int64_t> copy = Selected();
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_NE(copy[0], m_b.m_uid);
    // A rubber band selects what lies inside it, then Delete removes it.
    Press(5, 100);
    MoveTo(100, 150);
    Release(100, 150);
    // The band covers y 100 to 150, so A and B, which end above it, stay unselected.
    EXPECT_EQ(Selected(), copy);
    m_map->OnKeyDown(plat::VK_DELETE, false, false, Qt::NoModifier);
    Save(m_layer);
    auto stored = Stored(m_layer);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(Window(stored.at(m_a.m_uid)[0]), (Ring{{35, 25}, {55, 25}, {55, 45}, {35, 45}}));
    EXPECT_EQ(Window(stored.at(m_b.m_uid)[0]), (Ring{{60, 60}, {80, 60}, {80, 80}, {60, 80}}));
    // The drag and the copy each send code 1; the deletion adds 9 and 5.
    EXPECT_EQ(m_plugin->Codes(), (std::vector<int>{1, 1, 9, 5}));
    // Three steps; undoing the deletion brings the copy back.
    EXPECT_EQ(History(), 3);
    ASSERT_TRUE(UndoLast());
    Save(m_layer);
    EXPECT_EQ(Window(Stored(m_layer).at(copy[0])[0]), (Ring{{60, 110}, {80, 110}, {80, 130}, {60, 130}}));
}

}  // namespace

namespace {

TEST_F(MapObjects, QueryLayerRowsAreSelectedThroughItsRows)
{
    // A query over both squares, shown alone.
    m_layer->SelectObject(m_a.m_entry, true, nullptr);
    m_layer->SelectObject(m_b.m_entry, true, nullptr);
    // The query is built from the current selection, so both squares have to be selected first.
    ASSERT_EQ(m_gis->CreateQueryLayerOnSelection(m_layer, u"выборка"_s), nullptr);
    auto* query = dynamic_cast<CVectorGeoLayer*>(m_gis->GetLayerByName(u"выборка"_s));
    ASSERT_TRUE(query);
    ASSERT_EQ(query->GetType(), CGeoLayer::TYPE_QUERY);
    // The selection that built the query must go, or it would hide what the rectangle selects.
    m_gis->ClearSelection(nullptr);
    // Hides the source layer, so that the objects can be reached only through the query.
    m_map->GetLayersList().front()->m_show = false;
    Show(query);
    Draw();
    Rect(10, 10, 50, 50, false);
    query->UpdateSelectedObjectsList(true);
    ASSERT_EQ(query->GetSelectedObjectsCount(), 1);
    // A query row carries the UID of its source object.
    EXPECT_EQ(query->GetSelectedObject(0)->m_uid, m_a.m_uid);
    // Snapping finds the query's vertices too.
    const C2DPoint p{41, 41};
    C2DPoint out;
    // The probe is one pixel off A's corner (40, 40) in both directions, and the result must be
    // the corner itself.
    EXPECT_TRUE(m_map->SnapToMap(&p, &out, false, nullptr, false, false));
    EXPECT_NEAR(out.x, 40, 1e-9);
    EXPECT_NEAR(out.y, 40, 1e-9);
}

}  // namespace

namespace {

TEST_F(MapObjects, PolygonSelectsAPointByItsTurnedSquare)
{
    // A point at (120, 30) whose direction point lies 5 pixels to the right: the square
    // (115..125, 25..35) must lie inside.
    CVectorObject* p = Add(m_layer, CVectorPrimitive::TYPE_POINT, {{{120, 30}, {125, 30}}});
    const int64_t uid = p->m_uid;
    Draw();
    m_map->SetTarget(m_layer->m_uid);
    // Reaches x = 124 and so holds the position (120, 30), but not the square's side at 125.
    Digitise(2, {{116, 26}, {124, 26}, {124, 34}, {116, 34}});
    ASSERT_EQ(m_map->SelectByPoly(false), nullptr);
    EXPECT_TRUE(Selected().empty()) << "the position alone is inside";
    Digitise(2, {{114, 24}, {126, 24}, {126, 36}, {114, 36}});
    ASSERT_EQ(m_map->SelectByPoly(false), nullptr);
    EXPECT_EQ(Selected(), (std::vector<int64_t>{uid}));
}

}  // namespace

namespace {

TEST_F(MapObjects, ObjectsOutOfMemoryAreLoadedForSnappingAndMoving)
{
    auto* cache = m_gis->GetVectorCacheObject();
    ASSERT_TRUE(cache);
    // A limit this small pushes objects out of memory at once. The entry remains valid with a null
    // m_object, as the next check shows for A.
    cache->SetMaxSize(1);
    ASSERT_FALSE(m_a.m_entry->m_object) << "A left memory";
    const C2DPoint p{41, 41};
    C2DPoint out;
    EXPECT_TRUE(m_map->SnapToMap(&p, &out, false, nullptr, false, false));
    EXPECT_NEAR(out.x, 40, 1e-9);
    EXPECT_NEAR(out.y, 40, 1e-9);
    // Snapping loaded objects again, so they are pushed out once more before the move.
    cache->SetMaxSize(1);
    m_layer->SelectObject(m_a.m_entry, true, nullptr);
    m_layer->SelectObject(m_b.m_entry, true, nullptr);
    Displace(3, {}, {30, 30}, {31, 32});
    Save(m_layer);
    auto stored = Stored(m_layer);
    EXPECT_EQ(Window(stored.at(m_a.m_uid)[0]), (Ring{{21, 22}, {41, 22}, {41, 42}, {21, 42}}));
    EXPECT_EQ(Window(stored.at(m_b.m_uid)[0]), (Ring{{61, 62}, {81, 62}, {81, 82}, {61, 82}}));
    // Copies too.
    cache->SetMaxSize(1);
    // Starts from the moved squares: A's corner (21, 22) gives a copy at (121, 22).
    Displace(3, {}, {30, 30}, {130, 30}, Qt::ControlModifier);
    Save(m_layer);
    stored = Stored(m_layer);
    ASSERT_EQ(stored.size(), 4u);
    const std::vector<int64_t> copies = Selected();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(Window(stored.at(copies[0])[0]), (Ring{{121, 22}, {141, 22}, {141, 42}, {121, 42}}));
    cache->SetMaxSize(CVectorCache::kDefaultMaxSize);
}

}  // namespace

// The map's object style command with the real dialog: the two selected squares' differing
// outline widths stay each one's own, the fill type chosen in the dialog goes to both.
TEST_F(MapObjects, RestyleThroughTheRealObjectStyleDialog)
{
    for (auto [o, width] : {std::pair{m_a, 2.0f}, std::pair{m_b, 3.0f}}) {
        CVectorObject* object = m_gis->GetObjectedByIds(m_layer->m_uid, o.m_uid, 1);
        ASSERT_TRUE(object);
        // Written straight into the style, so the widths add no history step.
        object->m_style.m_polyLineWidth = width;
    }
    Save(m_layer);
    m_layer->SelectObject(m_a.m_entry, true, nullptr);
    m_layer->SelectObject(m_b.m_entry, true, nullptr);
    CPlainMap::SEditDialogs::sm_objectStyle = &CObjectStyleDialog::RunForSelection;
    bool shown = false;
    // Must be registered before OnObjectStyle, which doesn't return until the modal dialog is
    // closed.
    uitest::OnModal([&](QWidget* d) {
        shown = d->objectName() == u"10105"_s;
        auto* width = d->findChild<QLineEdit*>(u"11046"_s);
        ASSERT_TRUE(width);
        // Different widths show as the mixed text. The field isn't touched, which is why each
        // object keeps its own width.
        EXPECT_EQ(width->text(), GetMixedText());
        auto* fill = d->findChild<QComboBox*>(u"11029"_s);
        ASSERT_TRUE(fill);
        fill->setCurrentIndex(2);
        // Qt emits activated only for a user's choice and not for setCurrentIndex, so it's sent by
        // hand.
        emit fill->activated(2);
        d->findChild<QAbstractButton*>(u"1"_s)->click();
    });
    m_map->OnObjectStyle();
    // Shows that the handler ran, and on the expected dialog; otherwise its checks could have been
    // skipped unnoticed.
    EXPECT_TRUE(shown);
    EXPECT_EQ(LastTitle(), CGRString(10227));
    Save(m_layer);
    auto styles = StoredStyles(m_layer);
    EXPECT_EQ(styles.at(m_a.m_uid).m_fillType, 2u);
    EXPECT_EQ(styles.at(m_b.m_uid).m_fillType, 2u);
    EXPECT_FLOAT_EQ(styles.at(m_a.m_uid).m_polyLineWidth, 2.0f);
    EXPECT_FLOAT_EQ(styles.at(m_b.m_uid).m_polyLineWidth, 3.0f);
}
