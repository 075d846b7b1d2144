// Vertex editing: node rectangles, runs round a ring, moving shared vertices, inserting into a
// shared side, typed coordinates and deleting nodes, each result read back from the saved layer.
#include "MapEditFixture.h"

namespace {

// Drives the node editing of CPlainMap and checks the outcome in what was saved, not only in
// memory. Most tests write the pointer positions into the map's fields and call the handlers
// directly, setting the drag state by hand where a timer or a mouse move would; the last one goes
// through pointer and key events. Shapes are given in window coordinates, whose y runs against the
// map's: window y 20 is map y 180. Window() turns stored shapes back for comparison. An edit or an
// undo needs a Save before Stored shows it.
class MapNodes : public MapEditTest {
protected:
    CVectorGeoLayer* m_layer = nullptr;
    void SetUp() override
    {
        MapEditTest::SetUp();
        m_layer = NewLayer(u"nodes"_s);
    }
    // Makes the object the node-edited one (selected, as a click in mode 3 leaves it).
    void Edit(CVectorObject* o)
    {
        // The order follows a real click: the object is selected, the mode entered, and then the
        // object becomes the edited one.
        m_layer->SelectObject(o->m_entry, true, nullptr);
        m_map->SetState(CPlainMap::MODE_MANAGE_POINTS, 0);
        m_map->SetOPMObject(o);
        // A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_EQ(m_map->GetOPMObject(), o);
    }
    // A press without movement: the drag state is reset and both points coincide. No hover is
    // simulated, so a test that inserts a node has to call NodeHover first.
    void Press(double x, double y, Qt::KeyboardModifiers modifiers = {})
    {
        m_map->SetState(CPlainMap::MODE_MANAGE_POINTS, 0);
        m_map->m_pressPoint = m_map->m_currentPoint = C2DPoint{x, y};
        m_map->NodePress(modifiers);
    }
    // Bit 0 of a point's flags means selected. Indices run on through the parts of a primitive, so
    // a hole's vertices follow those of the outer ring.
    std::vector<int> SelectedNodes(int primitive = 0)
    {
        std::vector<int> out;
        const auto& s = m_map->PointState().m_primitives.at(size_t(primitive)).m_points;
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i] & 1) out.push_back(int(i));
        return out;
    }
};

TEST_F(MapNodes, NodeRectangleIsHalfOpen)
{
    // Window y 10 is the rectangle's top (map max), y 50 its bottom (map min).
    CVectorObject* o = Add(m_layer, CVectorPrimitive::TYPE_POLYLINE,
                           {{{10, 30}, {50, 30}, {30, 10}, {30, 50}, {30, 30}, {60, 30}}});
    Draw();
    Edit(o);
    // Drags the same rectangle from both corners, since the direction must not matter. Node 1 on
    // the right edge and node 2 on the top edge stay out, while node 0 on the left and node 3 on
    // the bottom are in: each axis includes its map minimum and excludes its maximum.
    for (auto [from, to] : {std::pair{C2DPoint{10, 10}, C2DPoint{50, 50}}, std::pair{C2DPoint{50, 50}, C2DPoint{10, 10}}}) {
        // Otherwise the second pass could succeed on what the first one selected.
        m_map->PointState().ClearAll();
        m_map->m_pressPoint = from;
        m_map->m_currentPoint = to;
        m_map->NodeRectangleSelection(false);
        EXPECT_EQ(SelectedNodes(), (std::vector<int>{0, 3, 4}));
    }
    // Shift toggles inside and keeps what lies outside.
    m_map->m_pressPoint = C2DPoint{25, 25};
    m_map->m_currentPoint = C2DPoint{70, 35};
    m_map->NodeRectangleSelection(true);
    // Nodes 1 and 5 lie inside and switch on, node 4 lies inside and switches off, and 0 and 3 lie
    // outside and stay selected.
    EXPECT_EQ(SelectedNodes(), (std::vector<int>{0, 1, 3, 5}));
}

TEST_F(MapNodes, CtrlRunsTheShorterWayRoundAndAltTheLonger)
{
    CVectorObject* o = Add(m_layer, CVectorPrimitive::TYPE_POLYGON,
                           {{{20, 20}, {100, 20}, {180, 20}, {180, 180}, {100, 180}, {20, 180}}});
    Draw();
    Edit(o);
    // Selects node 0, which then serves as the start of both runs below.
    Press(20, 20);
    EXPECT_EQ(SelectedNodes(), (std::vector<int>{0}));
    EXPECT_EQ(m_map->GetDragState(), 10) << "a press on a selected node waits for the hold time";
    // One unit away from node 4 in both directions, so the hit works with a tolerance. Backwards
    // the run is 0, 5, 4 with a length of 240; forwards it passes 1, 2 and 3 with a length of 400.
    Press(101, 179, Qt::ControlModifier);
    EXPECT_EQ(SelectedNodes(), (std::vector<int>{0, 4, 5})) << "0 to 4 backwards is the shorter way";
    Press(101, 179, Qt::ControlModifier | Qt::AltModifier);
    // Node 5 is gone: the longer run replaces the shorter one instead of adding to it, and still
    // starts at node 0.
    EXPECT_EQ(SelectedNodes(), (std::vector<int>{0, 1, 2, 3, 4}));
    // A plain click on a selected node keeps the others; on an unselected one selects only it.
    Press(180, 20);
    EXPECT_EQ(SelectedNodes(), (std::vector<int>{0, 1, 2, 3, 4}));
    Press(20, 180);
    EXPECT_EQ(SelectedNodes(), (std::vector<int>{5}));
}

TEST_F(MapNodes, DeletingNodesDropsShortRingsAndEmptyObjects)
{
    CVectorObject* o = Add(m_layer, CVectorPrimitive::TYPE_POLYGON,
                           {{{10, 10}, {90, 10}, {90, 90}, {10, 90}}, {{30, 30}, {60, 30}, {60, 60}, {30, 60}}});
    const int64_t uid = o->m_uid;
    Save(m_layer);
    Draw();
    Edit(o);
    auto& flags = m_map->PointState().m_primitives.at(0).m_points;
    // The outer ring takes indices 0 to 3, so the hole starts at 4. Two vertices remain in it, too
    // few for a ring, and the whole part has to go.
    flags[4] = flags[6] = 1;  // two of the hole's four vertices
    m_map->DeleteSelectedPoints();
    EXPECT_EQ(LastTitle(), CGRString(10228));
    EXPECT_EQ(m_plugin->Codes(), (std::vector<int>{3}));
    Save(m_layer);
    auto stored = Stored(m_layer);
    ASSERT_EQ(stored.at(uid).size(), 1u);
    // One part of four vertices: the hole has vanished and the outer ring is untouched.
    EXPECT_EQ(stored.at(uid)[0].m_partSizes, (std::vector<int32_t>{4}));
    // Every vertex of the last part: the object goes, and undo brings it back.
    CVectorObject* left = m_map->GetOPMObject();
    ASSERT_TRUE(left);
    m_map->PointState().SetBits(1, 1);
    m_map->DeleteSelectedPoints();
    Save(m_layer);
    EXPECT_TRUE(Stored(m_layer).empty());
    // Undo restores the object under its old uid, which the lookup below depends on.
    ASSERT_TRUE(UndoLast());
    Save(m_layer);
    stored = Stored(m_layer);
    ASSERT_EQ(stored.count(uid), 1u);
    EXPECT_EQ(stored.at(uid)[0].m_partSizes, (std::vector<int32_t>{4}));
}

TEST_F(MapNodes, SharedVertexMovesWithBothParcelsAndOneUndoRestoresThem)
{
    CVectorObject* a = Add(m_layer, CVectorPrimitive::TYPE_POLYGON, {{{20, 20}, {60, 20}, {60, 60}, {20, 60}}});
    CVectorObject* b = Add(m_layer, CVectorPrimitive::TYPE_POLYGON, {{{60, 20}, {100, 20}, {100, 60}, {60, 60}}});
    const int64_t ua = a->m_uid, ub = b->m_uid;
    Save(m_layer);
    Draw();
    m_map->GetMapSettings()->MoveSeveralPointsAtOnce = true;
    // The corner (60, 60) is node 2 of the first parcel and node 3 of the second; only the first
    // is being edited.
    Edit(a);
    Press(60, 60);
    ASSERT_EQ(m_map->GetDragState(), 10);
    // Enters the dragging state directly instead of waiting for the hold time to pass.
    m_map->SetState(CPlainMap::MODE_MANAGE_POINTS, 11);
    m_map->m_dragPoint = C2DPoint{70, 65};
    m_map->MoveSelectedNodes();
    EXPECT_EQ(m_map->GetDragState(), 0);
    EXPECT_EQ(LastTitle(), CGRString(10221));
    // One notice for the whole move, although two objects changed.
    EXPECT_EQ(m_plugin->Codes(), (std::vector<int>{2}));
    Save(m_layer);
    auto stored = Stored(m_layer);
    EXPECT_EQ(Window(stored.at(ua)[0]), (Ring{{20, 20}, {60, 20}, {70, 65}, {20, 60}}));
    EXPECT_EQ(Window(stored.at(ub)[0]), (Ring{{60, 20}, {100, 20}, {100, 60}, {70, 65}}));
    // A single undo has to restore both parcels, so the move must be one step in the history.
    ASSERT_TRUE(UndoLast());
    Save(m_layer);
    stored = Stored(m_layer);
    EXPECT_EQ(Window(stored.at(ua)[0]), (Ring{{20, 20}, {60, 20}, {60, 60}, {20, 60}}));
    EXPECT_EQ(Window(stored.at(ub)[0]), (Ring{{60, 20}, {100, 20}, {100, 60}, {60, 60}}));
    // Without the setting only the edited object's vertex moves.
    m_map->GetMapSettings()->MoveSeveralPointsAtOnce = false;
    // Fetched again by its ids, so the test does not depend on the old pointer after the undo.
    Edit(m_gis->GetObjectedByIds(m_layer->m_uid, ua, 1));
    Press(60, 60);
    m_map->SetState(CPlainMap::MODE_MANAGE_POINTS, 11);
    m_map->m_dragPoint = C2DPoint{70, 65};
    m_map->MoveSelectedNodes();
    Save(m_layer);
    stored = Stored(m_layer);
    EXPECT_EQ(Window(stored.at(ua)[0]), (Ring{{20, 20}, {60, 20}, {70, 65}, {20, 60}}));
    EXPECT_EQ(Window(stored.at(ub)[0]), (Ring{{60, 20}, {100, 20}, {100, 60}, {60, 60}}));
}

TEST_F(MapNodes, InsertedNodeAlsoGoesIntoTheNeighbourWithSnapModeTwo)
{
    CVectorObject* a = Add(m_layer, CVectorPrimitive::TYPE_POLYGON, {{{20, 20}, {60, 20}, {60, 60}, {20, 60}}});
    CVectorObject* b = Add(m_layer, CVectorPrimitive::TYPE_POLYGON, {{{60, 20}, {100, 20}, {100, 60}, {60, 60}}});
    const int64_t ua = a->m_uid, ub = b->m_uid;
    Save(m_layer);
    Draw();
    m_map->GetMapSettings()->SnapMode = 2;
    Edit(a);
    m_map->m_currentPoint = C2DPoint{60, 40};
    // The hover finds the side under the pointer; without it the press has no insertion to start.
    m_map->NodeHover({});
    Press(60, 40);
    // The press has landed on a side rather than a node: state 12 instead of 10.
    ASSERT_EQ(m_map->GetDragState(), 12);
    m_map->InsertHoveredNode();
    EXPECT_EQ(m_map->GetDragState(), 0);
    EXPECT_EQ(LastTitle(), CGRString(10222));
    EXPECT_EQ(m_plugin->Codes(), (std::vector<int>{4}));
    EXPECT_EQ(SelectedNodes(), (std::vector<int>{2}));
    Save(m_layer);
    auto stored = Stored(m_layer);
    // The new node falls between nodes 1 and 2 of this ring and so gets index 2.
    EXPECT_EQ(Window(stored.at(ua)[0]), (Ring{{20, 20}, {60, 20}, {60, 40}, {60, 60}, {20, 60}}));
    // In the neighbour the shared side is the closing one, from (60, 60) back to (60, 20), so the
    // node goes to the end of the ring.
    EXPECT_EQ(Window(stored.at(ub)[0]), (Ring{{60, 20}, {100, 20}, {100, 60}, {60, 60}, {60, 40}}));
    ASSERT_TRUE(UndoLast());
    Save(m_layer);
    stored = Stored(m_layer);
    EXPECT_EQ(stored.at(ua)[0].GetPointCount(), 4);
    EXPECT_EQ(stored.at(ub)[0].GetPointCount(), 4);
}

// The point (40, 70) is node 3 of the polygon and the first vertex of the polyline. Deleting by
// location touches both objects, and one undo brings both back.
TEST_F(MapNodes, CoincidentVerticesAreDeletedTogether)
{
    CVectorObject* a = Add(m_layer, CVectorPrimitive::TYPE_POLYGON, {{{20, 20}, {60, 20}, {60, 60}, {40, 70}, {20, 60}}});
    CVectorObject* b = Add(m_layer, CVectorPrimitive::TYPE_POLYLINE, {{{40, 70}, {40, 150}}});
    const int64_t ua = a->m_uid, ub = b->m_uid;
    Save(m_layer);
    Draw();
    Edit(a);
    Press(40, 70);
    m_map->DeleteAllPointsAtSelectedLocations();
    Save(m_layer);
    auto stored = Stored(m_layer);
    EXPECT_EQ(Window(stored.at(ua)[0]), (Ring{{20, 20}, {60, 20}, {60, 60}, {20, 60}}));
    EXPECT_FALSE(stored.count(ub)) << "a polyline left with one vertex is deleted";
    ASSERT_TRUE(UndoLast());
    Save(m_layer);
    EXPECT_EQ(Stored(m_layer).size(), 2u);
}

TEST_F(MapNodes, CoordinatesDialogSetsTheSelectedNode)
{
    CVectorObject* o = Add(m_layer, CVectorPrimitive::TYPE_POLYLINE, {{{20, 20}, {60, 20}}});
    const int64_t uid = o->m_uid;
    Save(m_layer);
    Draw();
    Edit(o);
    Press(60, 20);
    // Runs before a dialog hook is installed, so it must change nothing.
    m_map->EditSelectedNodeCoordinates();
    EXPECT_EQ(History(), 0) << "no dialog: Cancel";
    CVectorPoint shown;
    // The point is both input and output: it arrives with the node's present position and leaves
    // with the typed one. Returning true confirms the dialog.
    CPlainMap::SEditDialogs::sm_pointCoordinates = [&](CPlainMap*, CVectorGeoLayer*, CVectorPoint& p) {
        shown = p;
        p = CVectorPoint{75.5, 150, 2, 7};
        return true;
    };
    m_map->EditSelectedNodeCoordinates();
    EXPECT_DOUBLE_EQ(shown.x, 60);
    // The dialog shows map coordinates, in which window y 20 is 180. What is typed is stored
    // unchanged.
    EXPECT_DOUBLE_EQ(shown.y, 180);
    EXPECT_EQ(LastTitle(), CGRString(10225));
    Save(m_layer);
    const CVectorPoint stored = Stored(m_layer).at(uid)[0].m_points[1];
    EXPECT_DOUBLE_EQ(stored.x, 75.5);
    EXPECT_DOUBLE_EQ(stored.y, 150);
    EXPECT_DOUBLE_EQ(stored.z, 2);
    EXPECT_EQ(stored.value, 7);
    // The same coordinates again: no step.
    m_map->EditSelectedNodeCoordinates();
    EXPECT_EQ(History(), 1);
    EXPECT_TRUE(m_plugin->m_notices.empty()) << "node coordinates notify no plug-in";
}

}  // namespace

namespace {

TEST_F(MapNodes, CtrlSlidesAlongTheNearestSideAndShiftKeepsAnInsertionOnTheSide)
{
    CVectorObject* o = Add(m_layer, CVectorPrimitive::TYPE_POLYLINE, {{{20, 100}, {180, 100}, {180, 20}}});
    Draw();
    Edit(o);
    Press(180, 100);
    ASSERT_EQ(m_map->GetDragState(), 10);
    struct SCase {
        C2DPoint pointer, expected;
    } cases[] = {{{190, 95}, {190, 100}}, {{184, 70}, {180, 70}}, {{150, 104}, {150, 100}}};
    for (const SCase& c : cases) {
        m_map->m_dragPoint = c.pointer;
        // Replaces m_dragPoint with its projection, which is why each case sets the pointer
        // position afresh.
        m_map->SlideSelectedNodes();
        EXPECT_NEAR(m_map->m_dragPoint.x, c.expected.x, 1e-9) << c.pointer.x;
        EXPECT_NEAR(m_map->m_dragPoint.y, c.expected.y, 1e-9) << c.pointer.x;
    }
    // Hovering a side with Shift puts the insertion point onto it.
    m_map->SetState(CPlainMap::MODE_MANAGE_POINTS, 0);
    // Clears the node selection left by the press above before hovering begins.
    m_map->PointState().ClearAll();
    m_map->m_currentPoint = C2DPoint{100, 104};
    m_map->NodeHover(Qt::ShiftModifier);
    EXPECT_NEAR(m_map->m_dragPoint.x, 100, 1e-9);
    EXPECT_NEAR(m_map->m_dragPoint.y, 100, 1e-9);
    m_map->NodeHover(Qt::ControlModifier);
    // Same spot as the Shift hover, but the press finds no side to insert into.
    Press(100, 104, Qt::ControlModifier);
    EXPECT_EQ(m_map->GetDragState(), 1) << "with Ctrl no side is hovered";
}

}  // namespace

namespace {

TEST_F(MapNodes, PointerMovesInsertsAndDeletesSharedNodes)
{
    CVectorObject* a = Add(m_layer, CVectorPrimitive::TYPE_POLYGON, {{{20, 20}, {60, 20}, {60, 60}, {20, 60}}});
    CVectorObject* b = Add(m_layer, CVectorPrimitive::TYPE_POLYGON, {{{60, 20}, {100, 20}, {100, 60}, {60, 60}}});
    const int64_t ua = a->m_uid, ub = b->m_uid;
    Save(m_layer);
    Draw();
    OpenWindow();
    // The two settings cover different steps: this one makes the drag move both parcels, and
    // SnapMode 2 makes the insertion reach the neighbour.
    m_map->GetMapSettings()->MoveSeveralPointsAtOnce = true;
    m_map->GetMapSettings()->SnapMode = 2;
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_MANAGE_POINTS));
    // A click inside A makes it the edited object; a press on its shared corner, held, drags it.
    Click(30, 30);
    ASSERT_TRUE(m_map->GetOPMObject());
    EXPECT_EQ(m_map->GetOPMObject()->m_uid, ua);
    HoldAndDrag(60, 60, 65, 70);
    // A press on the shared side, now (60, 20)-(65, 70), inserts a node there into both parcels.
    MoveTo(62, 40);
    Click(62, 40);
    Save(m_layer);
    auto stored = Stored(m_layer);
    ExpectRing(Window(stored.at(ua)[0]), {{20, 20}, {60, 20}, {62, 40}, {65, 70}, {20, 60}});
    ExpectRing(Window(stored.at(ub)[0]), {{60, 20}, {100, 20}, {100, 60}, {65, 70}, {62, 40}});
    EXPECT_EQ(m_plugin->Codes(), (std::vector<int>{2, 4}));
    // Delete removes the selected (inserted) node from A only; Shift+Delete at a shared corner
    // from both.
    m_map->OnKeyDown(plat::VK_DELETE, false, false, Qt::NoModifier);
    // Selects the corner that is node 1 of the first parcel and node 0 of the second.
    Click(60, 20);
    m_map->OnKeyDown(plat::VK_DELETE, false, false, Qt::ShiftModifier);
    Save(m_layer);
    stored = Stored(m_layer);
    ExpectRing(Window(stored.at(ua)[0]), {{20, 20}, {65, 70}, {20, 60}});
    // The node at (62, 40) is still here because the plain Delete reached the edited parcel only.
    ExpectRing(Window(stored.at(ub)[0]), {{100, 20}, {100, 60}, {65, 70}, {62, 40}});
    // Drag, insertion and two deletions make one step each, however many parcels they changed.
    EXPECT_EQ(History(), 4);
}

}  // namespace
