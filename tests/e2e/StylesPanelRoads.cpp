// The styles panel in the real program: bar 5 holds it, Ctrl+1 captures the selected square's
// style into the first clipboard slot, Alt+1 puts it on another square as one undo step, a click
// on the slot's preview does the same, and the slots are written to the style folder at exit; a
// right click opens the style directories dialog, whose tree menu makes a new directory.
#include "ProgramFixture.h"

#include "app/SizingControlBar.h"
#include "mapview/MapLayer.h"
#include "render/styles/AVOSDirectory.h"
#include "core/settings/GisSettings.h"
#include "styleui/StyleDirectoriesDialog.h"
#include "styleui/StylesPanelControl.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTreeWidget>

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
    // Chooses the command in the next popup menu as a user would: highlighted, then Enter.
    static void whenPopup(UINT command)
    {
        auto* timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [timer, command] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible()) return;
            timer->stop();
            timer->deleteLater();
            for (QAction* a : menu->actions())
                if (a->data().toUInt() == command) {
                    menu->setActiveAction(a);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            menu->close();
        });
        timer->start();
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

// A right click on the panel's empty space opens the directories dialog; "Новый каталог..." of
// its tree menu asks for the name, adds the root and writes the directory's file, which is
// listed in the settings; the panel keeps the directory after the dialog.
TEST_F(StylesPanelRoads, RightClickOpensTheDirectoriesDialog)
{
    ASSERT_TRUE(start());
    auto* panel = dynamic_cast<CStylesPanelControl*>(frame()->GetPanel(CMainFrame::ID_STYLES_BAR));
    ASSERT_TRUE(panel);
    frame()->GetBar(CMainFrame::ID_STYLES_BAR)->show();
    Spin(20);
    bool opened = false, asked = false;
    int roots = 0;
    WhenModalNamed(u"11390"_s, [&](QWidget* d) {
        opened = true;
        auto* tree = d->findChild<QTreeWidget*>(u"11443"_s);
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree->topLevelItemCount(), 1) << "the clipboard directory";
        WhenModalNamed(u"10104"_s, [&](QWidget* box) {
            asked = true;
            auto* edit = box->findChild<QLineEdit*>(u"11019"_s);
            ASSERT_TRUE(edit);
            edit->setText(u"Кадастр"_s);
            box->findChild<QAbstractButton*>(u"1"_s)->click();
        });
        whenPopup(40238);
        const QPoint at(5, tree->viewport()->height() - 5);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree->viewport(), &menu);
        Spin(20);
        roots = tree->topLevelItemCount();
        d->findChild<QAbstractButton*>(u"1"_s)->click();
    });
    QTest::mouseClick(panel, Qt::RightButton, Qt::NoModifier, QPoint(panel->width() / 2, panel->height() - 2));
    Spin(50);
    ASSERT_TRUE(opened) << "the right click opened the directories dialog";
    EXPECT_TRUE(asked);
    EXPECT_EQ(roots, 2);
    ASSERT_EQ(panel->Directories().size(), 1u);
    const CAVOSDirectory* made = panel->Directories()[0];
    EXPECT_EQ(made->m_name, u"Кадастр"_s);
    EXPECT_TRUE(QFile::exists(CStylesPanelControl::StyleFolder() + made->m_fileName));
    EXPECT_TRUE(gis()->GetSettings()->m_styleDirectories.contains(made->m_fileName));
}
