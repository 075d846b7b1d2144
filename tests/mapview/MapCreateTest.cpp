// Creating the six kinds of objects from digitised points, continuing a polyline, and the
// vertices of a new object inserted into the lines it touches; every result read back from the
// saved layer.
#include "MapEditFixture.h"

#include "bench/MapEditScript.h"

#include "model/primitives/TextLine.h"
#include "common/UiDriver.h"
#include "styleui/TextEditDialog.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <cmath>

namespace {

// Gives each test an empty, drawn layer as the target for new objects. A test feeds window points
// through Create or the pointer helpers and compares the saved geometry in window pixels again.
// The kinds are plain numbers: 1 point, 2 polygon, 3 polyline, 4 rectangle, 5 ellipse, 6 text. An
// undo has to be followed by another Save before Stored is read, because the results are taken
// from the saved layer and not from memory.
class MapCreate : public MapEditTest {
protected:
    // Null until SetUp has run; this class never deletes it.
    CVectorGeoLayer* m_layer = nullptr;
    void SetUp() override
    {
        // The base goes first: m_map and the helpers used below are inherited from it.
        MapEditTest::SetUp();
        m_layer = NewLayer(u"new"_s);
        Draw();
        m_map->SetTarget(m_layer->m_uid);
    }
    // Ends the digitising and gives the stored objects after a save.
    std::map<int64_t, std::vector<CVectorPrimitive>> Create(int kind, const Ring& points)
    {
        Digitise(kind, points);
        m_map->EndObjectCreating(0);
        // These two checks hold for an abandoned object as well as for a finished one: ending
        // always leaves no drag state and no leftover points, so a test can call Create several
        // times in a row.
        EXPECT_EQ(m_map->GetDragState(), 0);
        EXPECT_EQ(m_map->GetNewObjectPoints().GetCount(), 0);
        // Without the save, Stored would give the layer as it was before this object.
        Save(m_layer);
        return Stored(m_layer);
    }
    // The result points into the map passed in, so a caller keeps that map in a named variable and
    // fetches the pointer again after assigning a new result to it. Null means there was not
    // exactly one object with exactly one primitive, which is why callers assert on it before
    // reading.
    const CVectorPrimitive* Only(const std::map<int64_t, std::vector<CVectorPrimitive>>& stored)
    {
        EXPECT_EQ(stored.size(), 1u);
        if (stored.size() != 1 || stored.begin()->second.size() != 1) return nullptr;
        return &stored.begin()->second[0];
    }
};

// The same two points are refused as a polygon and accepted as a polyline. A refused object must
// leave no trace at all: nothing stored, no history step and no notice to the plugin.
TEST_F(MapCreate, PolylinesAndPolygonsNeedTheirPoints)
{
    EXPECT_TRUE(Create(2, {{10, 10}, {50, 10}}).empty()) << "two points make no polygon";
    EXPECT_EQ(History(), 0);
    EXPECT_TRUE(m_plugin->m_notices.empty());
    const auto line = Create(3, {{10, 10}, {50, 10}});
    const CVectorPrimitive* p = Only(line);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->m_type, CVectorPrimitive::TYPE_POLYLINE);
    EXPECT_EQ(Window(*p), (Ring{{10, 10}, {50, 10}}));
    EXPECT_EQ(LastTitle(), CGRString(10229));
    ASSERT_EQ(m_plugin->m_notices.size(), 1u);
    // Code 6 is also what a continued polyline reports further down, while an edited text reports
    // 10.
    EXPECT_EQ(m_plugin->m_notices[0].code, 6);
    EXPECT_EQ(m_plugin->m_notices[0].history, 0);
    // The new object is the whole selection.
    EXPECT_TRUE(m_layer->GetObjectById(line.begin()->first)->IsSelected());
    // The undo works on the layer in memory, so the save after it is what makes the removal
    // visible to Stored.
    ASSERT_TRUE(UndoLast());
    Save(m_layer);
    EXPECT_TRUE(Stored(m_layer).empty());
    const auto ring = Create(2, {{10, 10}, {50, 10}, {30, 40}});
    p = Only(ring);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->m_type, CVectorPrimitive::TYPE_POLYGON);
    // One part of three vertices: the first vertex is not repeated at the end to close the ring.
    EXPECT_EQ(p->m_partSizes, (std::vector<int32_t>{3}));
    EXPECT_EQ(Window(*p), (Ring{{10, 10}, {50, 10}, {30, 40}}));
}

// A point object is stored as two vertices, its position and a second one giving direction and
// length. The test separates a click from a drag and shows that the length of a drag is
// remembered.
TEST_F(MapCreate, ClickedPointPointsRightAndDraggedOneSetsTheLength)
{
    // The press and current points are set by hand to agree with the digitised ones. They lie 3
    // and 4 pixels apart, a distance of 5, which still counts as a click.
    m_map->m_pressPoint = C2DPoint{50, 50};
    m_map->m_currentPoint = C2DPoint{53, 54};
    auto stored = Create(1, {{50, 50}, {53, 54}});
    const CVectorPrimitive* p = Only(stored);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->m_type, CVectorPrimitive::TYPE_POINT);
    // The click ignores the small movement: the second vertex lies level with the first, 40 pixels
    // to its right.
    EXPECT_EQ(Window(*p), (Ring{{50, 50}, {90, 50}}));
    ASSERT_TRUE(UndoLast());
    // Now the distance from (50,50) is 30 and 40 pixels, so 50 in all: a drag, and its end is kept
    // as the second vertex.
    m_map->m_currentPoint = C2DPoint{80, 90};
    stored = Create(1, {{50, 50}, {80, 90}});
    p = Only(stored);
    ASSERT_TRUE(p);
    EXPECT_EQ(Window(*p), (Ring{{50, 50}, {80, 90}}));
    ASSERT_TRUE(UndoLast());
    // The next click takes the dragged length, 50 pixels.
    m_map->m_pressPoint = C2DPoint{20, 20};
    m_map->m_currentPoint = C2DPoint{20, 20};
    stored = Create(1, {{20, 20}, {20, 20}});
    p = Only(stored);
    ASSERT_TRUE(p);
    // 20 + 50 = 70. The undo just before took back the object but not the remembered length.
    EXPECT_EQ(Window(*p), (Ring{{20, 20}, {70, 20}}));
}

// Two equal points mean a click, which needs a size from the dialog; two different points are
// opposite corners. The counter shows in which cases the dialog was asked.
TEST_F(MapCreate, ClickedRectangleAsksItsSizeAndIsCentred)
{
    EXPECT_TRUE(Create(4, {{50, 50}, {50, 50}}).empty()) << "no size dialog: Cancel";
    int asked = 0;
    // The hook is static and stays in place for the later steps of this test. It holds a reference
    // to the local counter, so it must not be called once the test has returned.
    CPlainMap::SEditDialogs::sm_rectangleSize = [&](CPlainMap*, double& w, double& h) {
        ++asked;
        w = 20;
        h = 10;
        return true;
    };
    auto stored = Create(4, {{50, 50}, {50, 50}});
    const CVectorPrimitive* p = Only(stored);
    ASSERT_TRUE(p);
    EXPECT_EQ(asked, 1);
    // 20 by 10 around (50,50): x runs from 50 - 10 to 50 + 10, y from 50 - 5 to 50 + 5.
    EXPECT_EQ(Window(*p), (Ring{{40, 45}, {60, 45}, {60, 55}, {40, 55}}));
    ASSERT_TRUE(UndoLast());
    // A dragged one takes its corners and asks nothing.
    stored = Create(4, {{10, 10}, {30, 40}});
    p = Only(stored);
    ASSERT_TRUE(p);
    EXPECT_EQ(asked, 1);
    // The vertices start at the first corner and go along the horizontal side first.
    EXPECT_EQ(Window(*p), (Ring{{10, 10}, {30, 10}, {30, 40}, {10, 40}}));
    ASSERT_TRUE(UndoLast());
    // In a layout the size is in millimetres.
    m_map->GetMapSettings()->Layout = true;
    stored = Create(4, {{100, 100}, {100, 100}});
    p = Only(stored);
    ASSERT_TRUE(p);
    // The hook still answers 20 and 10; taken as millimetres they give 0.02 and 0.01 in map units
    // of a metre.
    EXPECT_NEAR(p->m_points[1].x - p->m_points[0].x, 0.02, 1e-12);
    // The first vertex minus the third, because map y grows upwards while window y grows
    // downwards.
    EXPECT_NEAR(p->m_points[0].y - p->m_points[2].y, 0.01, 1e-12);
    ASSERT_TRUE(UndoLast());
    // The dialog is accepted here, so it is the zero width alone that stops the object.
    CPlainMap::SEditDialogs::sm_rectangleSize = [](CPlainMap*, double& w, double& h) {
        w = 0;
        h = 5;
        return true;
    };
    EXPECT_TRUE(Create(4, {{50, 50}, {50, 50}}).empty()) << "a zero size abandons";
}

// The two points are opposite corners of the box around the ellipse. Here the box is 100 by 60
// pixels, so the centre is (70,70) and the half axes are 50 and 30.
TEST_F(MapCreate, EllipseHasItsSegmentsAndOrientation)
{
    auto stored = Create(5, {{20, 40}, {120, 100}});
    const CVectorPrimitive* p = Only(stored);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->GetPointCount(), 128);
    EXPECT_EQ(p->m_partSizes, (std::vector<int32_t>{128}));
    const Ring w = Window(*p);
    // Vertex 0 is the right end of the horizontal axis: 70 + 50 = 120.
    EXPECT_NEAR(w[0].first, 120, 1e-9);
    EXPECT_NEAR(w[0].second, 70, 1e-9);
    // Vertex 32 is a quarter of the 128 segments further on, at the lower end of the vertical
    // axis: 70 + 30 = 100.
    EXPECT_NEAR(w[32].first, 70, 1e-9);
    EXPECT_NEAR(w[32].second, 100, 1e-9);
    const bool leftToRight = CVectorPrimitive::GetContourOrientation(p->m_points.data(), 128);
    ASSERT_TRUE(UndoLast());
    // The same box dragged from right to left: the outline is traced the other way round, so the
    // direction of the drag decides the orientation of the contour.
    stored = Create(5, {{120, 40}, {20, 100}});
    p = Only(stored);
    ASSERT_TRUE(p);
    EXPECT_NE(CVectorPrimitive::GetContourOrientation(p->m_points.data(), 128), leftToRight);
    ASSERT_TRUE(UndoLast());
    // Fewer than three segments enclose no area, so no object is made.
    for (int segments : {0, 2}) {
        m_map->GetMapSettings()->SegmentsPerEllipse = segments;
        EXPECT_TRUE(Create(5, {{20, 40}, {120, 100}}).empty()) << segments;
    }
    // Put back so that the zero height of the box is the only reason left for the next ellipse to
    // be abandoned.
    m_map->GetMapSettings()->SegmentsPerEllipse = 128;
    EXPECT_TRUE(Create(5, {{20, 40}, {120, 40}}).empty()) << "flat: abandoned";
}

TEST_F(MapCreate, TextComesFromTheDialogAndCancelLeavesNothing)
{
    CPlainMap::SEditDialogs::sm_textEdit = [](CPlainMap*, CPlainMap::SEditDialogs::STextRequest&) { return false; };
    EXPECT_TRUE(Create(6, {{30, 30}, {60, 30}}).empty());
    EXPECT_EQ(History(), 0);
    bool preset = false;
    double height = 0;
    // The hook notes what the map preset before it overwrites the height, so the variables show
    // what the dialog would have opened with.
    CPlainMap::SEditDialogs::sm_textEdit = [&](CPlainMap*, CPlainMap::SEditDialogs::STextRequest& r) {
        preset = r.m_presetHeight && r.m_presetAngle;
        height = r.m_height;
        r.m_text->m_lines.Add(new CTextLine(u"Участок 5"_s));
        r.m_height = 12;
        return true;
    };
    const auto stored = Create(6, {{30, 30}, {60, 30}});
    const CVectorPrimitive* p = Only(stored);
    ASSERT_TRUE(p);
    EXPECT_TRUE(preset);
    EXPECT_DOUBLE_EQ(height, 20) << "the remembered 20 pixels at zoom 1";
    ASSERT_EQ(p->m_type, CVectorPrimitive::TYPE_TEXT);
    ASSERT_TRUE(p->m_textPart);
    ASSERT_EQ(p->m_textPart->m_lines.GetSize(), 1);
    EXPECT_EQ(p->m_textPart->m_lines[0]->m_text, u"Участок 5"_s);
    // At zoom 1 the map x equals the window x, so the anchor lies at the first digitised point.
    EXPECT_DOUBLE_EQ(p->m_textPart->m_anchor.x, 30);
    // The typed line belongs to the new object only; the map's default text style must stay
    // without lines.
    EXPECT_EQ(m_map->GetMapSettings()->DefaultTextObjectStyle.m_lines.GetSize(), 0);
    // The hook runs a second time and finds the 12 it had answered before, instead of the initial
    // 20.
    Create(6, {{80, 80}, {90, 80}});
    EXPECT_DOUBLE_EQ(height, 12) << "the height of the last text";
}

// Digitising goes on at the end of the point list. To extend the first end, the vertices are
// therefore loaded in reverse, and the object is also stored in that reversed order under its old
// uid.
TEST_F(MapCreate, ContinuingAPolylineFromItsFirstVertexExtendsThatEnd)
{
    CVectorObject* o = Add(m_layer, CVectorPrimitive::TYPE_POLYLINE, {{{50, 50}, {100, 50}, {150, 50}}});
    const int64_t uid = o->m_uid;
    CVectorObjIndex* entry = o->m_entry;
    Save(m_layer);
    m_layer->SelectObject(entry, true, nullptr);
    // About 2 pixels from the first vertex and far from the last, so the first end is the one
    // picked.
    m_map->m_currentPoint = C2DPoint{52, 51};
    m_map->OnContinueDigitizingExistingObject();
    ASSERT_EQ(m_map->GetMode(), CPlainMap::MODE_CREATE_OBJECT);
    ASSERT_EQ(m_map->GetDragState(), 20);
    ASSERT_EQ(m_map->GetNewObjectKind(), 3);
    CPlainMap::CNewObjectPoints& pts = m_map->GetNewObjectPoints();
    // The index of the last of the three loaded points; the next point goes after it.
    ASSERT_EQ(pts.m_current, 2);
    EXPECT_DOUBLE_EQ(pts.m_points[0].x, 150);
    EXPECT_DOUBLE_EQ(pts.m_points[2].x, 50);
    pts.Add(M(20, 70), false);
    m_map->EndObjectCreating(0);
    EXPECT_EQ(m_map->GetMode(), CPlainMap::MODE_MANAGE_OBJECTS);
    Save(m_layer);
    auto stored = Stored(m_layer);
    ASSERT_EQ(stored.size(), 1u);
    // The point added at (20,70) follows (50,50), the former first vertex.
    EXPECT_EQ(Window(stored.at(uid)[0]), (Ring{{150, 50}, {100, 50}, {50, 50}, {20, 70}}));
    EXPECT_EQ(m_plugin->Codes(), (std::vector<int>{6}));
    ASSERT_TRUE(UndoLast());
    Save(m_layer);
    // The undo brings back the old vertex order too, not just the old number of vertices.
    EXPECT_EQ(Window(Stored(m_layer).at(uid)[0]), (Ring{{50, 50}, {100, 50}, {150, 50}}));
}

// A continuation remembers which object it extends. If that memory outlived an abandoned
// continuation, the next digitised line would overwrite the old polyline instead of becoming an
// object of its own.
TEST_F(MapCreate, AbandonedContinuationLeavesThePartAlone)
{
    CVectorObject* o = Add(m_layer, CVectorPrimitive::TYPE_POLYLINE, {{{50, 50}, {100, 50}, {150, 50}}});
    const int64_t uid = o->m_uid;
    m_layer->SelectObject(o->m_entry, true, nullptr);
    // Every point removed again: back to the mode before, the object forgotten.
    m_map->m_currentPoint = C2DPoint{149, 50};
    m_map->OnContinueDigitizingExistingObject();
    ASSERT_EQ(m_map->GetDragState(), 20);
    // One key press for each of the three vertices; the limit keeps a failure from looping for
    // ever.
    for (int i = 0; i < 3 && m_map->GetDragState() == 20; ++i) m_map->OnKeyDown(plat::VK_BACK, false, false, {});
    EXPECT_EQ(m_map->GetDragState(), 0);
    EXPECT_EQ(m_map->GetMode(), CPlainMap::MODE_MANAGE_OBJECTS);
    // A new line digitised afterwards is a new object.
    m_map->SetCreateNewObjectMode(3);
    Digitise(3, {{10, 150}, {60, 150}});
    m_map->EndObjectCreating(0);
    // Leaving by another mode forgets it too.
    m_gis->ClearSelection(nullptr);
    m_layer->SelectObject(m_layer->GetObjectById(uid), true, nullptr);
    m_map->m_currentPoint = C2DPoint{149, 50};
    m_map->SetState(CPlainMap::MODE_MANAGE_OBJECTS, 0);
    m_map->OnContinueDigitizingExistingObject();
    ASSERT_EQ(m_map->GetDragState(), 20);
    // The mode changes while the continuation is still open, without EndObjectCreating.
    m_map->SetCreateNewObjectMode(3);
    Digitise(3, {{10, 180}, {60, 180}});
    m_map->EndObjectCreating(0);
    Save(m_layer);
    auto stored = Stored(m_layer);
    // The old polyline and the two new lines, each an object of its own.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(Window(stored.at(uid)[0]), (Ring{{50, 50}, {100, 50}, {150, 50}}));
}

// Ending a continuation normally without having added a point must not leave an empty undo step or
// tell the plugin of a change.
TEST_F(MapCreate, UnchangedContinuationRecordsNoStep)
{
    CVectorObject* o = Add(m_layer, CVectorPrimitive::TYPE_POLYLINE, {{{50, 50}, {100, 50}, {150, 50}}});
    m_layer->SelectObject(o->m_entry, true, nullptr);
    m_map->m_currentPoint = C2DPoint{149, 50};
    m_map->OnContinueDigitizingExistingObject();
    ASSERT_EQ(m_map->GetDragState(), 20);
    m_map->EndObjectCreating(0);
    EXPECT_EQ(History(), 0);
    EXPECT_TRUE(m_plugin->m_notices.empty());
    EXPECT_EQ(m_map->GetMode(), CPlainMap::MODE_MANAGE_OBJECTS);
}

// Vertices of the new line that lie on an existing line become vertices of that line too, so both
// share the point. Mere crossings get none: the road also crosses the field, yet no vertex appears
// there.
TEST_F(MapCreate, SnapModeTwoInsertsTheNewVerticesIntoTouchingLines)
{
    CVectorObject* road = Add(m_layer, CVectorPrimitive::TYPE_POLYLINE, {{{0, 100}, {200, 100}}});
    CVectorObject* field = Add(m_layer, CVectorPrimitive::TYPE_POLYGON, {{{120, 60}, {160, 60}, {160, 140}, {120, 140}}});
    const int64_t roadUid = road->m_uid, fieldUid = field->m_uid;
    Save(m_layer);
    m_map->GetMapSettings()->SnapMode = 2;
    // The new line starts on the road and ends on the field's left side.
    auto stored = Create(3, {{100, 100}, {100, 20}, {120, 80}});
    ASSERT_EQ(stored.size(), 3u);
    // The new line and both inserted vertices form one step, so the single undo below restores all
    // three objects together.
    EXPECT_EQ(History(), 1);
    EXPECT_EQ(Window(stored.at(roadUid)[0]), (Ring{{0, 100}, {100, 100}, {200, 100}}));
    // The left side is the closing segment from (120,140) back to (120,60). A vertex on it
    // therefore goes to the end of the list and not between two stored vertices.
    EXPECT_EQ(Window(stored.at(fieldUid)[0]), (Ring{{120, 60}, {160, 60}, {160, 140}, {120, 140}, {120, 80}}));
    ASSERT_TRUE(UndoLast());
    Save(m_layer);
    stored = Stored(m_layer);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(Window(stored.at(roadUid)[0]), (Ring{{0, 100}, {200, 100}}));
    EXPECT_EQ(stored.at(fieldUid)[0].GetPointCount(), 4);
}

}  // namespace

namespace {

TEST_F(MapCreate, DoubleClickEditsTheTextOfASelectedText)
{
    CPlainMap::SEditDialogs::sm_textEdit = [](CPlainMap*, CPlainMap::SEditDialogs::STextRequest& r) {
        r.m_text->m_lines.DeleteAll();
        r.m_text->m_lines.Add(new CTextLine(u"Новый"_s));
        r.m_height = 30;
        return true;
    };
    const auto created = Create(6, {{30, 30}, {60, 30}});
    ASSERT_EQ(created.size(), 1u);
    const int64_t uid = created.begin()->first;
    CVectorObject* road = Add(m_layer, CVectorPrimitive::TYPE_POLYLINE, {{{0, 100}, {200, 100}}});
    // A polyline selected alone is no text.
    m_gis->ClearSelection(nullptr);
    m_layer->SelectObject(road->m_entry, true, nullptr);
    EXPECT_FALSE(m_map->EditSelectedText());
    m_gis->ClearSelection(nullptr);
    m_layer->SelectObject(m_layer->GetObjectById(uid), true, nullptr);
    // Creating the text has already recorded a step, so the edit is measured against this count.
    const int steps = History();
    CPlainMap::SEditDialogs::sm_textEdit = [](CPlainMap*, CPlainMap::SEditDialogs::STextRequest& r) {
        // The dialog is opened with the line the object already has, unlike for a new text.
        EXPECT_EQ(r.m_text->m_lines.GetSize(), 1);
        r.m_text->m_lines.DeleteAll();
        r.m_text->m_lines.Add(new CTextLine(u"Изменён"_s));
        r.m_height = 30;
        return true;
    };
    EXPECT_TRUE(m_map->EditSelectedText());
    EXPECT_EQ(History(), steps + 1);
    EXPECT_EQ(LastTitle(), CGRString(10223));
    // The last code only, since the creation has sent its own notice before.
    EXPECT_EQ(m_plugin->Codes().back(), 10);
    Save(m_layer);
    EXPECT_EQ(Stored(m_layer).at(uid)[0].m_textPart->m_lines[0]->m_text, u"Изменён"_s);
}

}  // namespace

namespace {

// Goes through pointer events instead of Create, so the change from press, move and release to
// finished objects is covered as well.
TEST_F(MapCreate, PointerDigitisesPolylineRectangleAndPoint)
{
    OpenWindow();
    m_map->SetCreateNewObjectMode(3);
    ASSERT_EQ(m_map->GetMode(), CPlainMap::MODE_CREATE_OBJECT);
    // A polyline: clicks, then a double click on the last point.
    Click(10, 10);
    Click(50, 10);
    // Adds the last point and ends the line; (50,50) must appear only once in the result.
    DoubleClick(50, 50);
    EXPECT_EQ(m_map->GetDragState(), 0);
    // A rectangle and a point by dragging, a point by a click.
    m_map->SetCreateNewObjectMode(4);
    Press(60, 60);
    // A passing position: only the press at (60,60) and the release at (90,70) shape the
    // rectangle.
    MoveTo(80, 75);
    MoveTo(90, 70);
    Release(90, 70);
    m_map->SetCreateNewObjectMode(1);
    Click(120, 120);
    // With both text options off a text takes one click.
    CPlainMap::SEditDialogs::sm_textEdit = [](CPlainMap*, CPlainMap::SEditDialogs::STextRequest& r) {
        r.m_text->m_lines.Add(new CTextLine(u"Щелчок"_s));
        return true;
    };
    m_map->SetCreateNewObjectMode(6);
    Click(150, 30);
    Save(m_layer);
    auto stored = Stored(m_layer);
    ASSERT_EQ(stored.size(), 4u);
    // The map is sorted by uid, and the test relies on later objects having higher ones: the text,
    // created last, is the last entry. Once it is erased, the others follow in the order they were
    // drawn.
    EXPECT_EQ(stored.rbegin()->second[0].m_type, CVectorPrimitive::TYPE_TEXT);
    EXPECT_EQ(stored.rbegin()->second[0].m_textPart->m_lines[0]->m_text, u"Щелчок"_s);
    stored.erase(std::prev(stored.end()));
    auto it = stored.begin();
    EXPECT_EQ(Window(it->second[0]), (Ring{{10, 10}, {50, 10}, {50, 50}}));
    ++it;
    EXPECT_EQ(Window(it->second[0]), (Ring{{60, 60}, {90, 60}, {90, 70}, {60, 70}}));
    ++it;
    EXPECT_EQ(it->second[0].m_type, CVectorPrimitive::TYPE_POINT);
    // A click, so the second vertex is 40 pixels to the right: 120 + 40 = 160.
    EXPECT_EQ(Window(it->second[0]), (Ring{{120, 120}, {160, 120}}));
    EXPECT_EQ(History(), 4);
    EXPECT_EQ(m_plugin->Codes(), (std::vector<int>{6, 6, 6, 6}));
}

}  // namespace


namespace {

TEST_F(MapCreate, ScriptLinesOfTheInputProgram)
{
    CVectorGeoLayer* other = NewLayer(u"other"_s);
    CVectorObject* road = Add(other, CVectorPrimitive::TYPE_POLYLINE, {{{0, 100}, {200, 100}}});
    const int64_t roadUid = road->m_uid;
    Draw();
    // Script lines name a layer by its index here, so 1 is the other layer and 7 is out of range.
    // One layer is listed twice, and saving has to cope with that.
    const std::vector<CVectorGeoLayer*> args = {m_layer, other, m_layer};
    // Two results are kept apart: the return value tells whether the command is known, the error
    // text whether a known command failed. The helper expects a known command and hands back the
    // text, empty on success.
    auto run = [&](const QString& line) {
        QString error;
        const bool known = mapscript::RunEditLine(*m_map, *m_gis, line.split(u' '), args, error);
        EXPECT_TRUE(known) << line.toStdString();
        return error;
    };
    EXPECT_TRUE(run(u"target 1"_s).isEmpty());
    EXPECT_EQ(m_map->GetTargetLayer(), other->m_uid);
    EXPECT_TRUE(run(u"kind 3"_s).isEmpty());
    EXPECT_EQ(m_map->GetNewObjectKind(), 3);
    EXPECT_TRUE(run(u"set General SnapMode 2"_s).isEmpty());
    EXPECT_EQ(m_map->GetMapSettings()->SnapMode, 2);
    EXPECT_TRUE(run(u"set General MoveSeveralPointsAtOnce True"_s).isEmpty());
    EXPECT_TRUE(m_map->GetMapSettings()->MoveSeveralPointsAtOnce);
    EXPECT_FALSE(run(u"set Nowhere SnapMode 1"_s).isEmpty());
    EXPECT_TRUE(run(u"select 1 "_s + QString::number(roadUid)).isEmpty());
    EXPECT_TRUE(other->GetObjectById(roadUid)->IsSelected());
    EXPECT_FALSE(run(u"select 1 999999"_s).isEmpty());
    EXPECT_FALSE(run(u"target 7"_s).isEmpty());
    QString error;
    // Called directly because a pointer command is not an edit line: false is the expected answer,
    // which the helper would report as a failure.
    EXPECT_FALSE(mapscript::RunEditLine(*m_map, *m_gis, {u"press"_s, u"1"_s, u"2"_s}, args, error));
    // A line created, undone and redone; the end of the script saves the modified layers.
    Digitise(3, {{10, 10}, {50, 10}});
    m_map->SetTargetLayer(other->m_uid);
    m_map->EndObjectCreating(0);
    EXPECT_TRUE(run(u"undo"_s).isEmpty());
    EXPECT_TRUE(run(u"redo"_s).isEmpty());
    ASSERT_TRUE(mapscript::SaveModifiedLayers(*m_gis, args, error)) << error.toStdString();
    // The road and the redone line; nothing may have gone to the first layer.
    EXPECT_EQ(Stored(other).size(), 2u);
    EXPECT_TRUE(Stored(m_layer).empty());
}

}  // namespace

// A new text through the real text dialog: two typed lines, the preset height kept.
TEST_F(MapCreate, NewTextThroughTheRealTextDialog)
{
    CPlainMap::SEditDialogs::sm_textEdit = &CTextEditDialog::RunForRequest;
    QString height;
    // Set up before Create, because the modal dialog holds Create up until it is closed. The
    // controls are found by their object names, which are numbers.
    uitest::OnModal([&](QWidget* d) {
        EXPECT_EQ(d->objectName(), u"10111"_s);
        // Read before the button is clicked, while the dialog is still open.
        height = d->findChild<QLineEdit*>(u"11083"_s)->text();
        d->findChild<QPlainTextEdit*>(u"11094"_s)->setPlainText(u"Участок\n7"_s);
        d->findChild<QAbstractButton*>(u"1"_s)->click();
    });
    const auto stored = Create(6, {{30, 30}, {60, 30}});
    const CVectorPrimitive* p = Only(stored);
    ASSERT_TRUE(p);
    EXPECT_EQ(height, u"20"_s) << "the remembered height, preset";
    ASSERT_TRUE(p->m_textPart);
    ASSERT_EQ(p->m_textPart->m_lines.GetSize(), 2);
    EXPECT_EQ(p->m_textPart->m_lines[0]->m_text, u"Участок"_s);
    EXPECT_EQ(p->m_textPart->m_lines[1]->m_text, u"7"_s);
    // The height of a text is stored as the distance from its anchor to its direction point, here
    // the preset 20.
    EXPECT_NEAR(std::hypot(p->m_textPart->m_direction.x - p->m_textPart->m_anchor.x,
                           p->m_textPart->m_direction.y - p->m_textPart->m_anchor.y),
                20, 1e-6);
}

// The script's dialog blocks: a block read up to its own end (a nested block stays its lines),
// then answering the text dialog of a new text: the escapes typed, OK clicked.
TEST_F(MapCreate, ScriptDialogBlocksAnswerTheTextDialog)
{
    QString script = u"text 11094 a\nclick 11111\ndialog 10151\nclick 1\nend\nclick 1\nend\nrest\n"_s;
    QTextStream in(&script);
    int line = 0;
    mapscript::CDialogAnswers::SBlock read;
    ASSERT_TRUE(mapscript::CDialogAnswers::ReadBlock(in, line, read));
    EXPECT_EQ(read.m_lines, (QStringList{u"text 11094 a"_s, u"click 11111"_s, u"dialog 10151"_s, u"click 1"_s, u"end"_s,
                                         u"click 1"_s}));
    // The six kept lines and the closing end, which is counted but not kept. The line after it is
    // left in the stream for the caller.
    EXPECT_EQ(line, 7);

    CPlainMap::SEditDialogs::sm_textEdit = &CTextEditDialog::RunForRequest;
    // Has to stay alive until Create returns, since the dialog opens inside that call.
    mapscript::CDialogAnswers answers;
    mapscript::CDialogAnswers::SBlock block;
    block.m_id = u"10111"_s;
    // After the C++ escapes the script text holds a backslash with n, the code 0023 and a doubled
    // backslash. They are typed as a line break, the sign # and one backslash, so the text has two
    // lines, the second being # 5 and a backslash.
    block.m_lines = {u"text 11094 Дом\\n\\u0023 5\\\\"_s, u"text 11083 3"_s, u"click 1"_s};
    answers.Queue(block);
    const auto stored = Create(6, {{30, 30}, {60, 30}});
    const CVectorPrimitive* p = Only(stored);
    ASSERT_TRUE(p && p->m_textPart);
    ASSERT_EQ(p->m_textPart->m_lines.GetSize(), 2);
    EXPECT_EQ(p->m_textPart->m_lines[0]->m_text, u"Дом"_s);
    EXPECT_EQ(p->m_textPart->m_lines[1]->m_text, u"# 5\\"_s);
    // The 3 typed into the height field replaces the preset 20.
    EXPECT_NEAR(std::hypot(p->m_textPart->m_direction.x - p->m_textPart->m_anchor.x,
                           p->m_textPart->m_direction.y - p->m_textPart->m_anchor.y),
                3, 1e-6);
}
