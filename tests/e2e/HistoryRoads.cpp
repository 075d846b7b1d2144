// The history road of the assembled program: an object deleted and the layer saved; "Предыдущие/
// удаленные объекты" lists the deleted states, restores them and the layer is saved again; a
// fresh program opens the layer with the object back.
#include "ProgramFixture.h"

#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

class HistoryRoads : public ProgramTest {};

}  // namespace

TEST_F(HistoryRoads, DeletedAndSavedObjectIsRestoredFromItsHistoryAndReadByAFreshProgram)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 100, 0, 100}, {200, 0, 300, 0, 300, 100, 200, 100}});
    openWithDialog(base + u".geoind"_s);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    CVectorGeoLayer* layer = gis()->GetVectorLayerByName(u"parcels"_s, false);
    ASSERT_TRUE(layer);
    QWidget* w = map->GetSafeHwnd();
    focus(w);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, windowPoint(map, 50, 50));
    Spin(30);
    ASSERT_EQ(layer->GetSelectedObjectsCount(), 1);
    QTest::keyClick(w, Qt::Key_Delete);
    Spin(30);
    ASSERT_EQ(LiveObjects(layer), 1);
    QTest::keyClick(frame()->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    Spin(50);
    ASSERT_FALSE(gis()->IsAnyLayerModified()) << "Ctrl+S saved the deletion";

    // 5079: the only layer is taken; deleted objects searched, all rows restored.
    ASSERT_TRUE(menuOffers(5079));
    ASSERT_TRUE(enabled(5079));
    bool shown = false;
    int listed = 0;
    WhenModalNamed(u"10196"_s, [&](QWidget* dlg) {
        shown = true;
        auto* deleted = dlg->findChild<QRadioButton*>(u"11541"_s);
        ASSERT_TRUE(deleted);
        QTest::mouseClick(deleted, Qt::LeftButton);
        QTest::mouseClick(dlg->findChild<QPushButton*>(u"1"_s), Qt::LeftButton);
        auto* list = dlg->findChild<QTableView*>(u"11550"_s);
        ASSERT_TRUE(list);
        listed = list->model()->rowCount();
        // The geometry state previews on the viewer's map; the row's text shows once selected.
        list->selectAll();
        Spin(30);
        bool rowText = false;
        for (int r = 0; r < list->model()->rowCount(); ++r)
            rowText |= list->model()->index(r, 6).data().toString() == u"N (int32): 0"_s;
        EXPECT_TRUE(rowText);
        auto* restore = dlg->findChild<QPushButton*>(u"11472"_s);
        ASSERT_TRUE(restore && restore->isEnabled());
        WhenModal<QMessageBox>([](QMessageBox* box) { Press(box, u"Да"_s); });
        QTest::mouseClick(restore, Qt::LeftButton);
        if (dlg->isVisible()) {
            ADD_FAILURE() << "the viewer stayed open after the restore";
            static_cast<QDialog*>(dlg)->reject();
        }
    });
    command(5079);
    Spin(50);
    EXPECT_TRUE(shown);
    EXPECT_EQ(listed, 2) << "the deletion records of the geometry and the row";
    EXPECT_EQ(LiveObjects(layer), 2) << "the object is back";
    focus(w);
    QTest::keyClick(frame()->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    Spin(50);
    EXPECT_FALSE(gis()->IsAnyLayerModified()) << "Ctrl+S saved the restore";

    stop();
    ASSERT_TRUE(start());
    CVectorGeoLayer* reread = nullptr;
    ASSERT_EQ(gis()->OpenVectorLayer(CVectorLayerStorageFile(base), &reread), nullptr);
    EXPECT_EQ(LiveObjects(reread), 2);
    CVectorObjIndex* back = reread->GetObjectById(1);
    ASSERT_TRUE(back && back->HasGeometry());
    ASSERT_EQ(reread->LoadObject(back, 3), nullptr);
    EXPECT_DOUBLE_EQ(Area(back->m_object), 10000.0);
    EXPECT_TRUE(back->HasAttributes());
}
