// The engine's undo history in its window: the rows follow the history, a double click moves it.
#include "core/ui/UndoDialog.h"
#include "foundation/resource/ResourceModule.h"

#include "UndoTestSupport.h"
#include "common/UiDriver.h"
#include "common/Existing.h"

#include <QDialog>
#include <QTest>
#include <QTreeView>

using namespace Qt::StringLiterals;

namespace {

// Adds a resource module and a main window to the engine fixture. Both have to be in place before
// the undo window is created, since the window becomes a child of m_main.
class UndoHistoryWindowTest : public UndoEngineTest {
protected:
    std::unique_ptr<CResourceModule> m_lookpack;
    QWidget m_main;
    void SetUp() override
    {
        UndoEngineTest::SetUp();
        QString why;
        m_lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"), &why);
        ASSERT_TRUE(m_lookpack) << why.toStdString();
        // Registers a plain pointer; m_lookpack stays the owner.
        CResourceModule::SetDefault(m_lookpack.get());
        m_gis->SetMainWindow(&m_main);
    }
    void TearDown() override
    {
        // The engine is released while the main window and the default module still exist. Then
        // the default is cleared, before m_lookpack is freed along with the fixture, so it never
        // points at a freed module.
        m_gis.reset();
        CResourceModule::SetDefault(nullptr);
        UndoEngineTest::TearDown();
    }
    void AddCreateStep(CVectorGeoLayer* layer, const QString& title, int64_t id)
    {
        CUndoInstance* step = CUndoInstance::sCreateUndoInstance(title, false);
        // The step records the object as it stands after creation, so the object has to be made
        // first; its id also serves as its x.
        step->AddEntireObjectAfterCreate(AddObject(layer, id, double(id), 0), 1, layer, nullptr);
        // The history takes the step over; it is not deleted here.
        Undo()->AddUndo(step);
    }
};

}  // namespace

TEST_F(UndoHistoryWindowTest, RowsFollowTheHistoryAndADoubleClickMovesIt)
{
    CVectorGeoLayer* layer = AddLayer(u"/data/a"_s, {});
    Undo()->ShowUndoDialog(true);  // no window yet: nothing
    EXPECT_FALSE(Undo()->IsUndoDialogVisible());
    Undo()->CreateUndoDialog(m_gis.get());
    EXPECT_FALSE(Undo()->IsUndoDialogVisible()) << "created hidden";
    Undo()->ShowUndoDialog(true);
    ASSERT_TRUE(Undo()->IsUndoDialogVisible());
    QTreeView* list = nullptr;
    // The window is found as a child of the main window by its numeric name.
    for (QDialog* d : m_main.findChildren<QDialog*>())
        if (d->objectName() == u"10197"_s) list = uitest::Ctl<QTreeView>(d, 11559);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->model()->rowCount(), 0);

    // Gives ids 7, 8 and 9, so row 1 shows id 8.
    for (int i = 0; i < 3; ++i)
        AddCreateStep(layer, u"создание %1"_s.arg(i), 7 + i);
    ASSERT_EQ(list->model()->rowCount(), 3) << "AddUndo refreshes the window";
    EXPECT_EQ(list->model()->index(1, 1).data().toString(), u"создание 1"_s);
    EXPECT_EQ(list->model()->index(1, 2).data().toString(), u"8"_s);
    EXPECT_EQ(list->model()->index(1, 3).data().toString(), u"Polyline"_s);

    // Double-clicking the first row undoes the whole history.
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 1)).center());
    EXPECT_EQ(Undo()->GetPosition(), 0);
    // Undoing a creation empties the object but leaves its index entry, so the lookup still finds
    // it.
    for (int64_t id : {7, 8, 9})
        EXPECT_FALSE(EXISTING(layer->GetObjectById(id))->HasGeometryOrAttributes()) << id;
    // Then the second row: the first step is redone, the second stays undone.
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 1)).center());
    // The position becomes the clicked row: step 0 is done again and object 7 is back, object 8
    // stays empty.
    EXPECT_EQ(Undo()->GetPosition(), 1);
    EXPECT_TRUE(EXISTING(layer->GetObjectById(7))->HasGeometry());
    EXPECT_FALSE(EXISTING(layer->GetObjectById(8))->HasGeometryOrAttributes());

    // A new step drops the undone ones; the rows follow.
    AddCreateStep(layer, u"ещё"_s, 20);
    // One done step is kept, two undone ones go and the new one joins: 1 + 1 = 2.
    EXPECT_EQ(list->model()->rowCount(), 2);
    Undo()->ShowUndoDialog(false);
    EXPECT_FALSE(Undo()->IsUndoDialogVisible());
}
