// The pointer machine beyond clicks: selecting polygons, the Shift constraints of the handles,
// digitising shapes, node editing hand-offs, plug-in point picking, the view of a layout frame
// and the cursor of each mode and state.
#include "mapview/MapInputFixtures.h"

#include "core/plugins/PluginInfo2.h"
#include "core/undo/Undo.h"
#include "foundation/resource/ResourceModule.h"
#include "model/geometry/PlaneGeometry.h"
#include "model/primitives/VectorPrimitive.h"

#include <QApplication>
#include <QWidget>
#include <cmath>
#include <cstring>

using namespace maptest;

namespace {

// Window (px, py) lies at map (1000.37 + px, 5200.21 - py).
CVectorPoint At(double px, double py)
{
    // Window y grows downwards and map y upwards, so py is subtracted: At(100, 100) is (1100.37,
    // 5100.21).
    return CVectorPoint{1000.37 + px, 5200.21 - py, 0, 0};
}

// Takes window pixels like At but compares map coordinates. The 1e-9 tolerance absorbs the
// rounding of the fractional offsets, and what tells apart the points of one test in a failure
// report.
void ExpectAt(const CVectorPoint& p, double px, double py, const char* what)
{
    EXPECT_NEAR(p.x, 1000.37 + px, 1e-9) << what;
    EXPECT_NEAR(p.y, 5200.21 - py, 1e-9) << what;
}

// A press and release in this mode is either the first click of a polygon or a rubber band. The
// choice falls on the release, from how far it lies from the press.
TEST_F(MapPointer, SelectByPolygonStartsOnAClickOfUnderEightPixels)
{
    // The limit is tested per axis, not as a distance: (7, 7) is about 9.9 pixels away and still
    // counts as a click, while (-8, -3) fails by x alone and (3, -9) by y alone.
    struct SCase {
        int dx, dy;
        bool polygon;
    } cases[] = {{7, 7, true}, {-7, 0, true}, {0, -7, true}, {8, 0, false}, {0, 8, false}, {-8, -3, false}, {3, -9, false}};
    for (const SCase& c : cases) {
        // The first three cases leave a polygon open in state 40. Setting the mode again, even the
        // same one, must drop it, or the next press would add a point instead of giving state 1.
        ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_SELECT_BY_POLYGON));
        // The counter runs on through the loop, so each case is judged by the change against this
        // value.
        const int before = m_gesture->m_rectSelections;
        m_map->OnLButtonDown(100, 100, Qt::NoModifier);
        EXPECT_EQ(m_map->GetDragState(), 1);
        m_map->OnMouseMove(100 + c.dx, 100 + c.dy, Qt::LeftButton, Qt::NoModifier);
        m_map->OnLButtonUp(100 + c.dx, 100 + c.dy, Qt::NoModifier);
        if (c.polygon) {
            EXPECT_EQ(m_map->GetDragState(), 40) << c.dx << "," << c.dy;
            // One click gives two points: the placed one and the floating one that follows the
            // pointer until the next press.
            ASSERT_EQ(m_map->GetNewObjectPoints().GetCount(), 2);
            ExpectAt(m_map->GetNewObjectPoints().m_points[0], 100, 100, "the press point is the first point");
            EXPECT_EQ(m_gesture->m_rectSelections, before);
        } else {
            EXPECT_EQ(m_map->GetDragState(), 0) << c.dx << "," << c.dy;
            EXPECT_EQ(m_gesture->m_rectSelections, before + 1);
        }
    }
    // The polygon goes on with presses and ends by a double click in SelectByPoly.
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_SELECT_BY_POLYGON));
    Click(20, 20);
    ASSERT_EQ(m_map->GetDragState(), 40);
    m_map->OnMouseMove(80, 20, Qt::NoButton, Qt::NoModifier);
    ExpectAt(m_map->GetNewObjectPoints().m_points.back(), 80, 20, "the floating point follows");
    Click(80, 20);
    Click(80, 80);
    // m_current is the index of the last placed point, counted from zero, so three presses leave
    // it at 2.
    EXPECT_EQ(m_map->GetNewObjectPoints().m_current, 2);
    // The double click both hands the polygon over and cleans up: the state returns to 0 and the
    // point list is emptied, so nothing is carried into the next gesture.
    m_map->OnLButtonDblClk(80, 80, Qt::NoModifier);
    EXPECT_EQ(m_gesture->Count("SelectByPoly"), 1);
    EXPECT_EQ(m_map->GetDragState(), 0);
    EXPECT_EQ(m_map->GetNewObjectPoints().GetCount(), 0);
}

TEST_F(MapPointer, ShiftRotatesInStepsAndScalesInProportion)
{
    // The handles belong to a selection, so object 1 is selected first. Its box runs from 10 to 90
    // in window pixels, and the presses below hit handles lying outside it: y 1 above the top
    // side, (0, 0) beyond the corner.
    Click(20, 20);
    ASSERT_EQ(Selected(), (std::vector<int64_t>{1}));
    double l, t, r, b;
    ASSERT_TRUE(m_map->GetSelectionBox(l, t, r, b));
    ASSERT_NEAR(l, 10, 1e-9);
    ASSERT_NEAR(b, 90, 1e-9);
    // The top side handle rotates about the centre (50, 50); the press at (50, 1) lies at 270 degrees.
    struct SCase {
        // Angles are measured with window y downwards, so 270 degrees points straight up. The
        // offset from the press angle is turned into whole steps of 22.5 degrees: for 300 it is
        // (30 + 11.25) / 22.5 = 1.83, so one step and 292.5.
        double degrees;   // pointer angle about the centre
        double expected;  // constrained angle
    } cases[] = {{300, 292.5}, {240, 270}, {230, 247.5}, {280, 270}, {285, 292.5}, {180, 202.5}};
    // 180: (-90 + 11.25) / 22.5 = -3.5 truncates towards zero to -3 steps.
    for (const SCase& c : cases) {
        // The same press point has to hit the handle in each pass, so the selection box must stay
        // where it is after the releases.
        m_map->OnLButtonDown(50, 1, Qt::NoModifier);
        ASSERT_EQ(m_map->GetDragState(), 5);
        const double a = c.degrees * M_PI / 180;
        // Rounding to whole pixels at radius 60 shifts the angle by well under one degree. The
        // cases nearest to a step limit, such as 280 against 281.25, keep more distance than that.
        const int x = int(std::lround(50 + 60 * std::cos(a))), y = int(std::lround(50 + 60 * std::sin(a)));
        m_map->OnMouseMove(x, y, Qt::LeftButton, Qt::ShiftModifier);
        const C2DPoint d = m_map->m_dragPoint;
        EXPECT_NEAR(GetVectorAngle(d.x - 50, d.y - 50) * 180 / M_PI, c.expected, 1e-9) << c.degrees;
        // With Shift only the direction of the pointer counts. The drag point is put 100 pixels
        // from the centre although the pointer is about 60 away.
        EXPECT_NEAR(std::hypot(d.x - 50, d.y - 50), 100, 1e-9);
        // The constraint is worked out anew on each move from the modifiers passed with it, so
        // letting go of Shift in the middle of a drag brings the plain pointer position back at
        // once.
        m_map->OnMouseMove(x, y, Qt::LeftButton, Qt::NoModifier);
        EXPECT_EQ(m_map->m_dragPoint.x, x) << "without Shift the drag point is the pointer";
        m_map->OnLButtonUp(x, y, Qt::NoModifier);
        EXPECT_EQ(m_map->GetDragState(), 0);
    }
    EXPECT_EQ(m_gesture->m_displacements, int(std::size(cases)));
    // The top-left corner scales about the opposite corner (90, 90), in proportion with Shift.
    m_map->OnLButtonDown(0, 0, Qt::NoModifier);
    ASSERT_EQ(m_map->GetDragState(), 4);
    // The box is 80 wide and high, and the scales are taken from the pointer to the fixed corner:
    // sx = (90 - 30) / 80 = 0.75, sy = (90 - 60) / 80 = 0.375. The larger one is used for both
    // axes, so y becomes 90 - 80 * 0.75 = 30.
    m_map->OnMouseMove(30, 60, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(m_map->m_dragPoint.x, 30);
    EXPECT_NEAR(m_map->m_dragPoint.y, 30, 1e-12) << "sx 0.75 wins over sy 0.375";
    // Here the vertical scale is the larger: sx = (90 - 80) / 80 = 0.125, sy = (90 - 40) / 80 =
    // 0.625. Now y stays with the pointer and x is derived, 90 - 50 = 40.
    m_map->OnMouseMove(80, 40, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_NEAR(m_map->m_dragPoint.x, 90 - 80 * 0.625, 1e-12);
    EXPECT_EQ(m_map->m_dragPoint.y, 40);
    // Escape-free end: a release displaces.
    m_map->OnLButtonUp(80, 40, Qt::NoModifier);
    EXPECT_EQ(m_gesture->m_displacements, int(std::size(cases)) + 1);
    // A map that is not interactive offers no handles and no drags.
    m_map->SetInteractive(false);
    // The same point hit the corner handle a moment ago. The object is still selected, so only the
    // interactive flag makes the difference.
    m_map->OnLButtonDown(0, 0, Qt::NoModifier);
    EXPECT_EQ(m_map->GetDragState(), 1) << "a press beside the object is a rubber band";
    m_map->OnLButtonUp(0, 0, Qt::NoModifier);
    // A press on the object itself arms no object drag and does not fall back to a rubber band
    // either.
    m_map->OnLButtonDown(20, 20, Qt::NoModifier);
    EXPECT_EQ(m_map->GetDragState(), 0);
    m_map->OnLButtonUp(20, 20, Qt::NoModifier);
}

TEST_F(MapPointer, DigitizingShapesAndTheirConstraints)
{
    m_map->SetTargetLayer(m_layer->m_uid);
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_CREATE_OBJECT));
    ASSERT_EQ(m_map->GetMode(), CPlainMap::MODE_CREATE_OBJECT);

    // Rectangle: Shift squares it, Ctrl makes the press point its centre; the release ends it.
    struct SCase {
        // The pointer goes from (50, 50) to (70, 60), that is 20 across and 10 down. Shift takes
        // the larger extent for both, giving (70, 70). Ctrl mirrors the extents about the press
        // point, giving (30, 40) as the first corner. With both keys the squaring comes first and
        // the mirroring uses 20 twice, hence (30, 30).
        int kind;
        Qt::KeyboardModifiers mods;
        double first[2], second[2];
    } cases[] = {
        {4, Qt::NoModifier, {50, 50}, {70, 60}},
        {4, Qt::ShiftModifier, {50, 50}, {70, 70}},
        {5, Qt::ControlModifier, {30, 40}, {70, 60}},
        {5, Qt::ShiftModifier | Qt::ControlModifier, {30, 30}, {70, 70}},
        {1, Qt::NoModifier, {50, 50}, {70, 60}},
    };
    for (const SCase& c : cases) {
        m_gesture->SetKind(c.kind);
        // Emptied per case, so that the size check below cannot pass on the points of the case
        // before.
        m_gesture->m_created.clear();
        m_map->OnMouseMove(50, 50, Qt::NoButton, c.mods);
        m_map->OnLButtonDown(50, 50, c.mods);
        EXPECT_EQ(m_map->GetDragState(), 20);
        // The modifiers go with the move and the release alike, since the second corner is settled
        // by the last event and not by the keys held at the press.
        m_map->OnMouseMove(70, 60, Qt::LeftButton, c.mods);
        m_map->OnLButtonUp(70, 60, c.mods);
        ASSERT_EQ(m_gesture->m_created.size(), 2u) << c.kind;
        ExpectAt(m_gesture->m_created[0], c.first[0], c.first[1], "first point");
        ExpectAt(m_gesture->m_created[1], c.second[0], c.second[1], "second point");
        EXPECT_EQ(m_map->GetDragState(), 0);
    }

    // Polyline: presses add points, Shift asks for 45-degree steps relative to the last segment
    // (screen directions with Ctrl), a double click ends it.
    m_gesture->SetKind(3);
    Click(10, 100);
    m_map->OnMouseMove(60, 100, Qt::NoButton, Qt::NoModifier);
    Click(60, 100);
    // The point (90, 70) lies 45 degrees above the segment drawn so far, so it already sits on an
    // allowed direction.
    m_map->OnMouseMove(90, 70, Qt::NoButton, Qt::ShiftModifier);
    // Stops the test before back() is called on an empty vector, which would be undefined. Each
    // entry pairs the base point in window pixels with the reference angle in radians.
    ASSERT_FALSE(m_gesture->m_adjusts.empty());
    EXPECT_NEAR(m_gesture->m_adjusts.back().first.x, 60, 1e-9) << "the last placed point";
    EXPECT_NEAR(m_gesture->m_adjusts.back().first.y, 100, 1e-9);
    EXPECT_NEAR(m_gesture->m_adjusts.back().second, 0, 1e-12) << "the segment to the right";
    Click(90, 70);
    // The reference is now the segment from (60, 100) to (90, 70). Its window offsets (30, -30)
    // are flipped in y before the angle is taken, which gives plus and not minus 45 degrees.
    m_map->OnMouseMove(120, 70, Qt::NoButton, Qt::ShiftModifier);
    EXPECT_NEAR(m_gesture->m_adjusts.back().second, M_PI / 4, 1e-12) << "up and to the right, y counted upwards";
    m_map->OnMouseMove(120, 70, Qt::NoButton, Qt::ShiftModifier | Qt::ControlModifier);
    // Compared exactly, because with Ctrl the angle is a plain zero and is not computed from a
    // segment.
    EXPECT_EQ(m_gesture->m_adjusts.back().second, 0) << "Ctrl: screen directions";
    // The count so far comes from the rectangle cases, one per release. The points placed for the
    // polyline have ended nothing yet.
    EXPECT_EQ(m_gesture->Count("EndObjectCreating"), int(std::size(cases)));
    m_map->OnLButtonDblClk(120, 70, Qt::NoModifier);
    EXPECT_EQ(m_gesture->Count("EndObjectCreating"), int(std::size(cases)) + 1);
    // Only the three clicked points are stored. The floating point at (120, 70), where the double
    // click fell, is left out.
    ASSERT_EQ(m_gesture->m_created.size(), 3u);
    ExpectAt(m_gesture->m_created[2], 90, 70, "third placed point");

    // A text with both text options off is placed by one click.
    m_gesture->SetKind(6);
    m_map->OnMouseMove(40, 30, Qt::NoButton, Qt::NoModifier);
    m_map->OnLButtonDown(40, 30, Qt::NoModifier);
    // The object is finished by the press. The release that follows must not end a second one,
    // which the last count of this test confirms.
    EXPECT_EQ(m_gesture->Count("EndObjectCreating"), int(std::size(cases)) + 2);
    ASSERT_EQ(m_gesture->m_created.size(), 2u);
    ExpectAt(m_gesture->m_created[1], 40, 30, "the anchor doubled as placed");
    m_map->OnLButtonUp(40, 30, Qt::NoModifier);

    // Measuring: the first press starts state 30; a double click ends it without creating.
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_MEASURE));
    Click(10, 10);
    EXPECT_EQ(m_map->GetDragState(), 30);
    // The floating end of the measured line is moved with no button held, as in digitising;
    // measuring goes on between the presses.
    m_map->OnMouseMove(50, 10, Qt::NoButton, Qt::NoModifier);
    m_map->OnLButtonDblClk(50, 10, Qt::NoModifier);
    EXPECT_EQ(m_map->GetDragState(), 0);
    EXPECT_EQ(m_map->GetNewObjectPoints().GetCount(), 0);
    // Measuring shares the point list with object creation but not its ending, so the count is
    // still that of the text.
    EXPECT_EQ(m_gesture->Count("EndObjectCreating"), int(std::size(cases)) + 2);
}

TEST_F(MapPointer, ManagePointsHandsTheGesturesToNodeEditing)
{
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_MANAGE_POINTS));
    m_map->OnMouseMove(30, 30, Qt::NoButton, Qt::NoModifier);
    EXPECT_EQ(m_gesture->Count("NodeHover"), 1) << "hover on every idle move";
    // The value set here is the drag state that node editing answers to a press. The map takes it
    // over, and it decides which call the release makes.
    m_gesture->m_nodePressState = 1;
    // State 1 is the rubber band state of the other modes too, but in this mode its release goes
    // to the node selection and not to the object selection.
    Drag(30, 30, 60, 60);
    EXPECT_EQ(m_gesture->Count("NodePress"), 1);
    EXPECT_EQ(m_gesture->Count("NodeRectangleSelection"), 1);
    // A press on a selected node: the hold time starts the drag, Ctrl slides, the release moves.
    m_gesture->m_nodePressState = 10;
    m_map->OnLButtonDown(30, 30, Qt::NoModifier);
    // The clock belongs to the test, so the hold time passes without waiting. Only after it does a
    // move turn the press state 10 into the drag state 11.
    m_map->AdvanceClock(300);
    m_map->OnMouseMove(35, 30, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(m_map->GetDragState(), 11);
    EXPECT_EQ(m_gesture->Count("SlideSelectedNodes"), 1);
    // Ctrl is read per event: the move with it slid the nodes, and this release without it moves
    // them.
    m_map->OnLButtonUp(35, 30, Qt::NoModifier);
    EXPECT_EQ(m_gesture->Count("MoveSelectedNodes"), 1);
    // State 12 stands for a press where a node can be inserted; the insertion is made on the
    // release.
    m_gesture->m_nodePressState = 12;
    Drag(30, 30, 32, 33);
    EXPECT_EQ(m_gesture->Count("InsertHoveredNode"), 1);
    m_map->OnLButtonDblClk(30, 30, Qt::NoModifier);
    EXPECT_EQ(m_gesture->Count("EditSelectedNodeCoordinates"), 1);
    // Elsewhere a double click edits a text, or else the style.
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_MANAGE_OBJECTS));
    m_map->OnLButtonDblClk(30, 30, Qt::NoModifier);
    EXPECT_EQ(m_gesture->Count("OnObjectStyle"), 1);
    m_gesture->m_hasText = true;
    m_map->OnLButtonDblClk(30, 30, Qt::NoModifier);
    // The text editor is asked first on both double clicks, hence 2. On the first it had no text
    // to edit and the style followed; on the second it took the click, so the style count stays at
    // 1.
    EXPECT_EQ(m_gesture->Count("EditSelectedText"), 2);
    EXPECT_EQ(m_gesture->Count("OnObjectStyle"), 1);
}

TEST_F(MapPointer, PluginPointKinds)
{
    // Kind 1: one click answers one point in the layer's coordinates and restores the mode.
    m_plugin->ObtainMapPoints(m_map.get(), 1, QString(), m_layer);
    // The request itself switches the mode and remembers the one to return to. Without a caption
    // of its own it shows the default one.
    EXPECT_EQ(m_map->GetMode(), CPlainMap::MODE_PLUGIN_POINTS);
    EXPECT_EQ(m_map->GetPluginPointCaption(), u"Выбор точек для подключаемого модуля"_s);
    Click(40, 60);
    ASSERT_EQ(m_plugin->m_answers.size(), 1u);
    ASSERT_EQ(m_plugin->m_answers[0].points.size(), 1u);
    ExpectAt(m_plugin->m_answers[0].points[0], 40, 60, "kind 1");
    EXPECT_EQ(m_map->GetMode(), CPlainMap::MODE_MANAGE_OBJECTS);

    // Kinds 2 and 5: two points on the release.
    for (int kind : {2, 5}) {
        m_plugin->ObtainMapPoints(m_map.get(), kind, u"Отрезок"_s, m_layer);
        EXPECT_EQ(m_map->GetPluginPointCaption(), u"Отрезок"_s);
        m_map->OnLButtonDown(20, 30, Qt::NoModifier);
        // The two kinds pass through different states, the rubber band's 1 and the digitising
        // state 50, yet both answer the press and the release point in that order.
        EXPECT_EQ(m_map->GetDragState(), kind == 2 ? 1 : 50);
        m_map->OnMouseMove(70, 90, Qt::LeftButton, Qt::NoModifier);
        m_map->OnLButtonUp(70, 90, Qt::NoModifier);
        ASSERT_EQ(m_plugin->m_answers.back().points.size(), 2u) << kind;
        ExpectAt(m_plugin->m_answers.back().points[0], 20, 30, "press");
        ExpectAt(m_plugin->m_answers.back().points[1], 70, 90, "release");
        EXPECT_EQ(m_map->GetMode(), CPlainMap::MODE_MANAGE_OBJECTS);
    }

    // Kinds 3 and 4 digitise a polygon or a polyline at once and answer the whole list.
    for (int kind : {3, 4}) {
        m_plugin->ObtainMapPoints(m_map.get(), kind, QString(), m_layer);
        // Digitising is already active before the first press, unlike the kinds above, which stay
        // idle until one comes.
        EXPECT_EQ(m_map->GetDragState(), 50);
        // The plug-in kinds are numbered one higher than the object kinds they are digitised as: 3
        // becomes 2 and 4 becomes 3.
        EXPECT_EQ(m_map->GetNewObjectKind(), kind == 3 ? 2 : 3);
        Click(10, 10);
        m_map->OnMouseMove(50, 10, Qt::NoButton, Qt::NoModifier);
        Click(50, 10);
        m_map->OnMouseMove(50, 50, Qt::NoButton, Qt::NoModifier);
        m_map->OnLButtonDblClk(50, 50, Qt::NoModifier);
        // Two clicks and the floating point make three. Here the point under the pointer at the
        // double click is part of the answer, while a created polyline drops it.
        ASSERT_EQ(m_plugin->m_answers.back().points.size(), 3u) << kind;
        ExpectAt(m_plugin->m_answers.back().points[1], 50, 10, "second point");
        ExpectAt(m_plugin->m_answers.back().points[2], 50, 50, "the point under the pointer");
        EXPECT_EQ(m_map->GetMode(), CPlainMap::MODE_MANAGE_OBJECTS);
        EXPECT_EQ(m_gesture->Count("EndObjectCreating"), 0) << "no object is created";
    }
    const size_t answered = m_plugin->m_answers.size();
    // One answer for kind 1, two for kinds 2 and 5, two for kinds 3 and 4: a request is answered
    // exactly once.
    EXPECT_EQ(answered, 5u);

    // Leaving mode 6 any other way tells the plug-in once, with no points.
    m_plugin->ObtainMapPoints(m_map.get(), 2, QString(), m_layer);
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_MOVE_MAP));
    ASSERT_EQ(m_plugin->m_answers.size(), answered + 1);
    EXPECT_TRUE(m_plugin->m_answers.back().null);
    m_plugin->ObtainMapPoints(m_map.get(), 1, QString(), m_layer);
    // The second request arrives while the map is already in plug-in mode. The mode to return to
    // must be carried over from the first one; were the current mode stored, the map would later
    // return to plug-in mode itself.
    m_plugin->ObtainMapPoints(m_map.get(), 2, QString(), m_layer);
    EXPECT_EQ(m_plugin->m_answers.size(), answered + 2) << "a new request ends the pending one";
    EXPECT_EQ(m_map->GetPreviousMode(), CPlainMap::MODE_MOVE_MAP);
    m_plugin->CancelObtainMapPoints(m_map.get());
    // Three empty answers since the count was taken: the mode change, the replaced request and
    // this cancel.
    EXPECT_EQ(m_plugin->m_answers.size(), answered + 3);
    EXPECT_EQ(m_map->GetMode(), CPlainMap::MODE_MOVE_MAP);

    // A plug-in may ask again from its answer: the new request stands.
    for (int kind : {1, 3}) {
        m_plugin->ObtainMapPoints(m_map.get(), kind, QString(), m_layer);
        // Makes the plug-in request kind 2 from inside its answer. The map therefore has to be
        // back in its own mode before it calls the plug-in; restoring the mode afterwards would
        // end the new request.
        m_plugin->m_askAgain = 2;
        Click(10, 10);
        // Kind 1 is answered by the click alone, while for kind 3 the click only places the first
        // point and a double click has to end the polygon.
        if (kind == 3) {
            m_map->OnMouseMove(40, 10, Qt::NoButton, Qt::NoModifier);
            m_map->OnLButtonDblClk(40, 10, Qt::NoModifier);
        }
        EXPECT_EQ(m_map->GetMode(), CPlainMap::MODE_PLUGIN_POINTS) << kind;
        EXPECT_EQ(m_map->GetPluginPointKind(), 2);
        EXPECT_EQ(m_map->GetPreviousMode(), CPlainMap::MODE_MOVE_MAP);
        // The latest answer is still the one with points, so the new request is pending and has
        // not been cancelled on the way out of the first.
        EXPECT_FALSE(m_plugin->m_answers.back().null);
        m_plugin->CancelObtainMapPoints(m_map.get());
        EXPECT_TRUE(m_plugin->m_answers.back().null);
    }

    // An unloaded plug-in is not called; the map only returns to its mode.
    m_plugin->ObtainMapPoints(m_map.get(), 1, QString(), m_layer);
    // The plug-in is removed between the request and the click, so the map has to check that it is
    // still registered at the time of answering.
    m_gis->PluginRemoveVirtual(m_plugin.get());
    const size_t before = m_plugin->m_answers.size();
    Click(40, 60);
    EXPECT_EQ(m_plugin->m_answers.size(), before);
    EXPECT_EQ(m_map->GetMode(), CPlainMap::MODE_MOVE_MAP);
    ASSERT_TRUE(m_gis->PluginAddVirtual(m_plugin.get()));
}

// The frame part of a layout polygon as stored: GUID, ratio, rotation, apply-scale, flags, origin.
struct SFrame {
    // The struct is copied byte by byte to and from the primitive, so the order and the sizes of
    // the fields must stay as they are. They add up to 64 bytes without padding, the reserved tail
    // included.
    GUID guid;
    double ratio;
    double rotation;
    int32_t applyScale;
    int32_t flags;
    double originX;
    double originY;
    char reserved[8];
};

TEST_F(MapPointer, FrameViewDragMovesTheViewInOneUndoStep)
{
    CVectorObject* frame = AddObject(m_layer, 20, CVectorPrimitive::TYPE_POLYGON, Square(110, 110, 80));
    auto setFrame = [&](double ratio, double rotation) {
        // Zeroed first, so the fields not set below go into the frame as zeros. The origin is put
        // back to (100, 200) in each case, so the shifts do not add up.
        SFrame f{};
        f.ratio = ratio;
        f.rotation = rotation;
        f.flags = 1;
        f.originX = 100;
        f.originY = 200;
        std::memcpy(static_cast<void*>(frame->m_primitives[0].InitializeForFrame()), &f, sizeof f);
    };
    auto origin = [&] {
        SFrame f;
        std::memcpy(&f, static_cast<const void*>(frame->m_primitives[0].GetFramePrimitive()), sizeof f);
        return std::pair{f.originX, f.originY};
    };
    CUndo* undo = m_gis->GetUndo();
    ASSERT_NE(undo, nullptr);
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_MOVE_FRAME_VIEW));
    struct SCase {
        // The drag is 10 right and 20 down. Divided by the ratio 0.5 and by 1000 it is 0.02 and
        // 0.04; the origin goes against the pointer in x, and up as the pointer goes down. At 90
        // degrees the shift (-0.02, 0.04) is turned clockwise into (0.04, 0.02).
        double ratio, rotation, x, y;
    } cases[] = {{0.5, 0, 100 - 0.02, 200 + 0.04}, {0.5, 90, 100 + 0.04, 200 + 0.02}};
    for (const SCase& c : cases) {
        setFrame(c.ratio, c.rotation);
        const int steps = undo->GetStepsCount();
        m_map->OnLButtonDown(150, 150, Qt::NoModifier);
        ASSERT_EQ(m_map->GetDragState(), 60);
        EXPECT_EQ(m_map->GetCurrentCursorId(), 10106u);
        m_map->OnMouseMove(160, 170, Qt::LeftButton, Qt::NoModifier);
        m_map->OnLButtonUp(160, 170, Qt::NoModifier);
        EXPECT_NEAR(origin().first, c.x, 1e-12) << c.rotation;
        EXPECT_NEAR(origin().second, c.y, 1e-12) << c.rotation;
        ASSERT_EQ(undo->GetStepsCount(), steps + 1);
        // Steps are indexed from zero, so the count taken before the drag is the index of the new
        // step.
        EXPECT_EQ(undo->GetStep(steps)->m_title, u"Изменение вида фрейма"_s);
        EXPECT_EQ(m_plugin->m_changes.back(), 11);
    }
    // A frame scale of 0 moves and records nothing.
    setFrame(0, 0);
    // The shift is divided by the scale, so 0 has to be caught before it. The origin is compared
    // exactly, as it must not be written at all.
    const int steps = undo->GetStepsCount();
    Drag(150, 150, 160, 170);
    EXPECT_EQ(origin(), std::pair(100.0, 200.0));
    EXPECT_EQ(undo->GetStepsCount(), steps);
    // A press beside every frame starts nothing.
    m_map->OnLButtonDown(5, 195, Qt::NoModifier);
    EXPECT_EQ(m_map->GetDragState(), 0);
    EXPECT_EQ(m_map->GetCurrentCursorId(), 0u);
    m_map->OnLButtonUp(5, 195, Qt::NoModifier);
}

TEST_F(MapPointer, CursorOfEachModeAndState)
{
    QString why;
    auto lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"), &why);
    ASSERT_TRUE(lookpack) << why.toStdString();
    // The default is a plain pointer while lookpack owns the module, so it is reset at the end of
    // the test, before the module goes away.
    CResourceModule::SetDefault(lookpack.get());
    m_map->SetTargetLayer(m_layer->m_uid);
    struct SCase {
        int mode;
        unsigned cursor;
    } modes[] = {{CPlainMap::MODE_MOVE_MAP, 10106}, {CPlainMap::MODE_MANAGE_OBJECTS, 0}, {CPlainMap::MODE_MANAGE_POINTS, 0},
                 {CPlainMap::MODE_CREATE_OBJECT, 10190}, {CPlainMap::MODE_MEASURE, 10190},
                 {CPlainMap::MODE_SELECT_BY_POLYGON, 0}, {CPlainMap::MODE_MOVE_FRAME_VIEW, 0}};
    // Id 0 means that the mode has no cursor of its own, and the arrow is shown then. These are
    // the idle cursors; the drag states checked below override them.
    for (const SCase& c : modes) {
        ASSERT_TRUE(m_map->SetMode(c.mode));
        EXPECT_EQ(m_map->GetCurrentCursorId(), c.cursor) << c.mode;
    }
    m_plugin->ObtainMapPoints(m_map.get(), 2, QString(), m_layer);
    EXPECT_EQ(m_map->GetCurrentCursorId(), 10190u);
    m_map->SetMode(CPlainMap::MODE_SELECT_BY_POLYGON);
    Click(50, 50);
    EXPECT_EQ(m_map->GetCurrentCursorId(), 10190u) << "state 40";
    // Mode 3: a node under the pointer, else a hovered segment.
    m_map->SetMode(CPlainMap::MODE_MANAGE_POINTS);
    // The hover index alone, with no point entries present, reads as a segment; -1 means that
    // nothing is hovered.
    m_gesture->SetHover(0);
    EXPECT_EQ(m_map->GetCurrentCursorId(), 11453u);
    m_gesture->PointState().m_primitives.resize(1);
    // The hovered segment is still set at this point, so the changed cursor shows that the node
    // takes precedence.
    m_gesture->PointState().m_primitives[0].m_points = {0, 2, 0};
    EXPECT_EQ(m_map->GetCurrentCursorId(), 11452u);
    m_gesture->PointState().m_primitives.clear();
    m_gesture->SetHover(-1);
    // Dragging objects with Ctrl: copy.
    m_map->SetMode(CPlainMap::MODE_MANAGE_OBJECTS);
    m_map->OnLButtonDown(20, 20, Qt::NoModifier);
    m_map->AdvanceClock(300);
    // Three things are needed for the copy cursor: a press on the object, the hold time and Ctrl
    // on the move.
    m_map->OnMouseMove(25, 25, Qt::LeftButton, Qt::ControlModifier);
    ASSERT_EQ(m_map->GetDragState(), 3);
    EXPECT_EQ(m_map->GetCurrentCursorId(), 10145u);
    // The cursors come from the resource module as images with their hot spots.
    const QCursor copy = m_map->GetCurrentCursor();
    EXPECT_EQ(copy.shape(), Qt::BitmapCursor);
    EXPECT_EQ(copy.pixmap().size(), QSize(32, 32));
    // The release brings back id 0 of this mode, and with it the arrow instead of a bitmap.
    m_map->OnLButtonUp(25, 25, Qt::NoModifier);
    EXPECT_EQ(m_map->GetCurrentCursor().shape(), Qt::ArrowCursor);
    CResourceModule::SetDefault(nullptr);
}

}  // namespace
