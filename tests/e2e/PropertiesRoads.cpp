// The properties of the selected objects and the object attributes panel, driven as a user
// drives them: two squares clicked, rotated and moved through the properties dialog in one
// undo step; the panel in bar 2 following the selection and writing a typed value.
#include "ProgramFixture.h"

#include "core/undo/Undo.h"
#include "mapview/MapLayer.h"
#include "panels/attrs/ObjectAttrsList.h"

#include <QPlainTextEdit>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

class PropertiesRoads : public ProgramTest {
protected:
    CPlainMap* openAndSelect(const QString& base, const std::vector<std::pair<double, double>>& clicks)
    {
        openWithDialog(base + u".geoind"_s);
        CPlainMap* map = activeMap();
        if (!map) return nullptr;
        QWidget* w = map->GetSafeHwnd();
        focus(w);
        for (size_t i = 0; i < clicks.size(); ++i) {
            QTest::mouseClick(w, Qt::LeftButton, i ? Qt::ShiftModifier : Qt::NoModifier,
                              windowPoint(map, clicks[i].first, clicks[i].second));
            Spin(20);
        }
        return map;
    }
    static CVectorGeoLayer* firstLayer(CPlainMap* map)
    {
        auto* entry = dynamic_cast<CVectorMapLayer*>(map->GetLayer(0));
        return entry ? entry->m_vectorLayer : nullptr;
    }
    // The first point of each live object, by UID.
    static std::vector<CVectorPoint> firstPoints(CVectorGeoLayer* layer)
    {
        std::vector<CVectorPoint> out;
        for (int64_t uid = 1;; ++uid) {
            CVectorObjIndex* e = layer->GetObjectById(uid);
            if (!e) break;
            if (!e->m_object) layer->LoadObject(e, CVectorObject::PART_MAP);
            out.push_back(e->m_object && !e->m_object->m_primitives.empty() ? e->m_object->m_primitives[0].m_points[0]
                                                                           : CVectorPoint{});
        }
        return out;
    }
};

}  // namespace

// Both squares turned by 90 degrees about the centre of their common box (200, 50) and moved by
// 10 along x: the left square's first corner (0, 0) goes to (250, -150) + (10, 0); one Ctrl+Z
// puts both back.
TEST_F(PropertiesRoads, PropertiesDialogTurnsAndMovesTheSelectionInOneUndoStep)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 100, 0, 100}, {300, 0, 400, 0, 400, 100, 300, 100}});
    CPlainMap* map = openAndSelect(base, {{50, 50}, {350, 50}});
    ASSERT_TRUE(map);
    CVectorGeoLayer* layer = firstLayer(map);
    ASSERT_TRUE(layer);
    layer->UpdateSelectedObjectsList();
    ASSERT_EQ(layer->m_selection.size(), 2u) << "the clicks selected both squares";
    EXPECT_TRUE(enabled(40166));
    const int steps = gis()->GetUndo()->GetStepsCount();

    // Enter on the map opens the dialog too; its style button runs the object style dialog and
    // shows the properties again; Cancel in both changes nothing.
    bool cancelled = false, styled = false;
    WhenModalNamed(u"10173"_s, [&](QWidget* d) {
        WhenModalNamed(u"10105"_s, [&](QWidget* style) {
            styled = true;
            WhenModalNamed(u"10173"_s, [&](QWidget* again) {
                cancelled = true;
                again->findChild<QAbstractButton*>(u"2"_s)->click();
            });
            style->findChild<QAbstractButton*>(u"2"_s)->click();
        });
        d->findChild<QAbstractButton*>(u"11112"_s)->click();
    });
    focus(map->GetSafeHwnd());
    QTest::keyClick(frame()->windowHandle(), Qt::Key_Return);
    Spin(100);
    EXPECT_TRUE(styled) << "the style button opens the object style dialog";
    EXPECT_TRUE(cancelled) << "Enter runs 40166, and the dialog comes back after the style button";
    EXPECT_EQ(gis()->GetUndo()->GetStepsCount(), steps);

    QString summary;
    bool asked = false;
    WhenModalNamed(u"10173"_s, [&](QWidget* d) {
        asked = true;
        if (auto* text = d->findChild<QPlainTextEdit*>(u"11285"_s)) summary = text->toPlainText();
        else if (auto* line = d->findChild<QLineEdit*>(u"11285"_s)) summary = line->text();
        d->findChild<QAbstractButton*>(u"11290"_s)->click();
        d->findChild<QLineEdit*>(u"11291"_s)->setText(u"90"_s);
        d->findChild<QAbstractButton*>(u"11276"_s)->click();
        d->findChild<QLineEdit*>(u"11277"_s)->setText(u"10"_s);
        d->findChild<QLineEdit*>(u"11278"_s)->setText(u"0"_s);
        d->findChild<QAbstractButton*>(u"1"_s)->click();
        if (d->isVisible()) {
            ADD_FAILURE() << "the properties dialog stayed open";
            static_cast<QDialog*>(d)->reject();
        }
    });
    command(40166);
    Spin(50);
    ASSERT_TRUE(asked) << "40166 opened the properties dialog";
    EXPECT_TRUE(summary.contains(u"Объектов: 2"_s)) << summary.toStdString();
    EXPECT_TRUE(summary.contains(u"Площадь: 20000.00"_s)) << summary.toStdString();
    std::vector<CVectorPoint> moved = firstPoints(layer);
    ASSERT_EQ(moved.size(), 2u);
    // (0, 0) about (200, 50): relative (-200, -50) turns to (50, -200), then 10 along x.
    EXPECT_NEAR(moved[0].x, 260, 1e-6);
    EXPECT_NEAR(moved[0].y, -150, 1e-6);
    EXPECT_NEAR(moved[1].x, 260, 1e-6);  // (300, 0): (100, -50) turns to (50, 100)
    EXPECT_NEAR(moved[1].y, 150, 1e-6);
    EXPECT_EQ(gis()->GetUndo()->GetStepsCount(), steps + 1) << "one undo step for both objects";

    focus(map->GetSafeHwnd());
    QTest::keyClick(frame()->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    Spin(30);
    const std::vector<CVectorPoint> back = firstPoints(layer);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_NEAR(back[0].x, 0, 1e-9);
    EXPECT_NEAR(back[1].x, 300, 1e-9);
}

// Bar 2 holds the attributes panel: a clicked square shows its block; a click on the value of
// "N" and a typed digit write it into the layer with one undo step.
TEST_F(PropertiesRoads, AttributesPanelShowsTheSelectedObjectAndWritesATypedValue)
{
    ASSERT_TRUE(start());
    auto* panel = dynamic_cast<CObjectAttrsList*>(frame()->GetPanel(CMainFrame::ID_ATTRS_BAR));
    ASSERT_TRUE(panel) << "bar 2 holds the object attributes panel";
    EXPECT_EQ(panel->objectName(), u"9001"_s);
    EXPECT_EQ(gis()->GetObjectAttributesInfo(), static_cast<CObjectAttrsPanel*>(panel));
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 100, 0, 100}, {300, 0, 400, 0, 400, 100, 300, 100}});
    CPlainMap* map = openAndSelect(base, {{350, 50}});
    ASSERT_TRUE(map);
    CVectorGeoLayer* layer = firstLayer(map);
    ASSERT_TRUE(layer);
    SpinUntil([&] { return panel->Objects().size() == 1; });  // the engine's update passes
    ASSERT_EQ(panel->Objects().size(), 1u) << "the panel follows the selection";
    EXPECT_EQ(panel->Objects()[0].m_objectId, 2);
    int row = -1;
    for (int r = 0; r < panel->topLevelItemCount(); ++r)
        if (panel->topLevelItem(r)->text(0) == u"  N"_s) row = r;
    ASSERT_GE(row, 0);
    EXPECT_EQ(panel->topLevelItem(row)->text(1), u"0"_s);

    panel->scrollToItem(panel->topLevelItem(row));
    const QRect cell = panel->visualItemRect(panel->topLevelItem(row));
    QTest::mouseClick(panel->viewport(), Qt::LeftButton, {}, QPoint(10, cell.center().y()));
    SpinUntil([&] { return panel->CurrentRow() == row; });
    ASSERT_EQ(panel->CurrentRow(), row);
    QLineEdit* edit = panel->Edit();
    ASSERT_TRUE(edit->isVisible());
    EXPECT_FALSE(edit->isReadOnly());
    const int steps = gis()->GetUndo()->GetStepsCount();
    QTest::keyClicks(edit, u"7"_s);
    SpinUntil([&] { return layer->AttrGetAsString(layer->GetObjectById(2), 0) == u"7"_s; });
    Spin(50);  // a rebuild, if one came, would come now
    EXPECT_EQ(layer->AttrGetAsString(layer->GetObjectById(2), 0), u"7"_s);
    EXPECT_EQ(gis()->GetUndo()->GetStepsCount(), steps + 1);
    EXPECT_EQ(panel->topLevelItem(row)->text(1), u"7"_s);
    EXPECT_EQ(edit->text(), u"7"_s) << "the panel's own write does not rebuild it";
}
