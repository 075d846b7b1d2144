// The styles panel in the real program: bar 5 holds it, Ctrl+1 captures the selected square's
// style into the first clipboard slot, Alt+1 puts it on another square as one undo step, a click
// on the slot's preview does the same, and the slots are written to the style folder at exit.
#include "ProgramFixture.h"

#include "app/SizingControlBar.h"
#include "mapview/MapLayer.h"
#include "render/styles/AVOSDirectory.h"
#include "styleui/StylesPanelControl.h"

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

class StylesPanelRoads : public ProgramTest {
protected:
    CVectorObject* object(CVectorGeoLayer* layer, int64_t uid)
    {
        CVectorObjIndex* e = layer->GetObjectById(uid);
        if (!e) return nullptr;
        if (!e->m_object) layer->LoadObject(e, CVectorObject::PART_MAP);
        return e->m_object;
    }
    void clickAt(CPlainMap* map, double x, double y)
    {
        QWidget* w = map->GetSafeHwnd();
        focus(w);
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, windowPoint(map, x, y));
        Spin(20);
    }
};

}  // namespace

TEST_F(StylesPanelRoads, ClipboardSlotsCaptureAndApply)
{
    ASSERT_TRUE(start());
    auto* panel = dynamic_cast<CStylesPanelControl*>(frame()->GetPanel(CMainFrame::ID_STYLES_BAR));
    ASSERT_TRUE(panel) << "bar 5 holds the styles panel";
    EXPECT_EQ(panel->objectName(), u"9002"_s);
    ASSERT_EQ(panel->ClipboardDirectory().m_styles.size(), 4u);
    for (UINT id = 5050; id <= 5057; ++id) EXPECT_TRUE(enabled(id)) << id;

    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 100, 0, 100}, {300, 0, 400, 0, 400, 100, 300, 100}});
    openWithDialog(base + u".geoind"_s);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    auto* entry = dynamic_cast<CVectorMapLayer*>(map->GetLayer(0));
    ASSERT_TRUE(entry && entry->m_vectorLayer);
    CVectorGeoLayer* layer = entry->m_vectorLayer;
    CVectorObject* square = object(layer, 1);
    ASSERT_TRUE(square);
    square->m_style.m_fillType = 2;
    square->m_style.m_fillValue = 5;

    clickAt(map, 50, 50);
    QTest::keyClick(frame(), Qt::Key_1, Qt::ControlModifier);
    Spin(20);
    const CVectorObjectStyleAdvanced& slot = panel->ClipboardDirectory().m_styles[0];
    EXPECT_EQ(slot.m_parts & 4u, 4u) << "Ctrl+1 captured the square's fill";
    EXPECT_EQ(slot.m_fillValue, 5u);
    EXPECT_TRUE(panel->ClipboardDirectory().m_modified);

    clickAt(map, 350, 50);
    QTest::keyClick(frame(), Qt::Key_1, Qt::AltModifier);
    Spin(20);
    CVectorObject* other = object(layer, 2);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->m_style.m_fillType, 2u) << "Alt+1 applied the slot";
    EXPECT_EQ(other->m_style.m_fillValue, 5u);
    EXPECT_TRUE(layer->m_modifiedFlags);

    focus(map->GetSafeHwnd());
    QTest::keyClick(frame(), Qt::Key_Z, Qt::ControlModifier);
    Spin(50);
    other = object(layer, 2);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->m_style.m_fillType, 1u) << "one undo step gave the solid fill back";

    // A click on the slot's preview in the panel applies it as well.
    frame()->GetBar(CMainFrame::ID_STYLES_BAR)->show();
    Spin(20);
    ASSERT_GT(panel->Rows().size(), 1u);
    const QPoint slotPoint(panel->width() / 2, panel->Rows()[1].m_y - panel->GetScrollPos() + 2);
    ASSERT_EQ(panel->ElementFromPoint(slotPoint), 1);
    QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, slotPoint);
    Spin(20);
    other = object(layer, 2);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->m_style.m_fillValue, 5u) << "a click on the slot applied it";

    const QString file = CStylesPanelControl::StyleFolder() + u"!ClipboardDirectory.veltaStyleDir"_s;
    stop();
    CAVOSDirectory saved;
    ASSERT_EQ(saved.LoadFromFile(file), nullptr) << "the slots were written at exit";
    ASSERT_EQ(saved.m_styles.size(), 4u);
    EXPECT_EQ(saved.m_styles[0].m_fillValue, 5u);
}
