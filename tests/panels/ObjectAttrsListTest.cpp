// The object attributes panel over in-memory layers: which objects it shows, the rows of a
// block, typing into values with undo, read-only and long values, Enter, refreshes after other
// writers, the menu, the font, the double click, the structure change and the plug-ins' menus.
#include "core/UndoTestSupport.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/UISettings.h"
#include "foundation/resource/GRString.h"
#include "foundation/resource/ResourceModule.h"
#include "model/attrs/AttrField.h"
#include "model/index/VectorObjIndex.h"
#include "model/primitives/LayoutFramePart.h"
#include "panels/attrs/ObjectAttrsList.h"
#include "platform/ui/Menu.h"

#include <QApplication>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

using namespace Qt::StringLiterals;

namespace {

// One row as the panel shows it: the texts of columns 0 and 1 plus RowData. The tests expect the
// column index for an editable value (N gives 0, S gives 1), -1 for the object id and for values
// of a read-only layer, and -2 for the attribute heading and a null value.
struct SRow {
    QString name, value;
    int data;
};

// Adds a menu item, takes the menu over, or handles its own item, as told.
class CMenuPlugin : public CPluginInfo2 {
public:
    explicit CMenuPlugin(CGisMain* gis) : CPluginInfo2(gis, nullptr) {}
    bool m_takeOver = false;
    UINT m_added = 0;
    int m_initSource = 0, m_commandSource = 0;
    UINT m_command = 0;
    // nextId comes by reference and is advanced when an item is added, so the next user of the
    // counter gets a different id. Returning true claims the whole menu; returning false lets the
    // panel go on to show it.
    bool OnPopupMenuInit(int sourceType, void*, POINT, plat::CMenu* menu, DWORD& nextId) override
    {
        m_initSource = sourceType;
        // Leaves before an id is taken, so m_added keeps the value of an earlier call and the menu
        // gets no item.
        if (m_takeOver) return true;
        m_added = UINT(nextId++);
        menu->AppendMenu(0, m_added, u"Модуль"_s);
        return false;
    }
    bool OnPopupMenuCommand(int sourceType, void*, POINT, UINT command) override
    {
        m_commandSource = sourceType;
        m_command = command;
        // Claims just the item added here; a false result leaves the command to its other
        // handlers.
        return command == m_added;
    }
};

// Fixture with two layers of the same structure, N (int, column 0) and S (text, column 1). Layer a
// holds objects 1 to 4, layer b objects 1 and 2. Tests change the selection, run an update pass
// and then compare the panel's rows with the values stored in the layers.
class ObjectAttrsListTest : public UndoEngineTest {
protected:
    std::unique_ptr<CResourceModule> m_lookpack;
    std::unique_ptr<CObjectAttrsList> m_panel;
    // Plain pointers that the fixture never deletes.
    CVectorGeoLayer* m_a = nullptr;
    CVectorGeoLayer* m_b = nullptr;

    void SetUp() override
    {
        UndoEngineTest::SetUp();
        QString why;
        m_lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"), &why);
        // A fatal failure here leaves SetUp and skips the test body, but TearDown still runs;
        // m_panel is then null, which reset accepts.
        ASSERT_TRUE(m_lookpack) << why.toStdString();
        CResourceModule::SetDefault(m_lookpack.get());
        m_gis->CreateSettings();
        const std::vector<CAttrField> fields = {CAttrField(ATTRTYPE_INT, 0, u"N"_s), CAttrField(ATTRTYPE_STRING, 0, u"S"_s)};
        m_a = AddLayer(m_xdg.filePath(u"a"_s), fields);
        m_b = AddLayer(m_xdg.filePath(u"b"_s), fields);
        for (int64_t id = 1; id <= 4; ++id) Object(m_a, id);
        for (int64_t id = 1; id <= 2; ++id) Object(m_b, id);
        m_panel = std::make_unique<CObjectAttrsList>(m_gis.get(), nullptr);
        m_panel->resize(500, 700);
        m_panel->show();
        CObjectAttrsList::sm_trackMenu = nullptr;
    }
    void TearDown() override
    {
        // The hook is static and outlives a test, while the tests store lambdas that capture their
        // locals by reference. Left set, it would reach into a finished stack frame.
        CObjectAttrsList::sm_trackMenu = nullptr;
        // The panel was built on m_gis and unregisters itself from it when destroyed, so it has to
        // go before the base class tears down.
        m_panel.reset();
        UndoEngineTest::TearDown();
        // The default is a raw pointer to the module that m_lookpack owns; it is cleared before
        // the fixture's members are destroyed.
        CResourceModule::SetDefault(nullptr);
    }
    // Fills the row from the id: object 3 gets N = 3 and S = "s3". EXPECT is used because ASSERT
    // cannot stand in a function that returns a value.
    CVectorObject* Object(CVectorGeoLayer* layer, int64_t id)
    {
        CVectorObject* o = AddObject(layer, id, double(id), 0);
        CVectorObjIndex* e = o->m_entry;
        EXPECT_TRUE(layer->AttrSetAsInt64(e, 0, id, nullptr, nullptr));
        EXPECT_TRUE(layer->AttrSetAsString(e, 1, u"s%1"_s.arg(id), nullptr, nullptr));
        return o;
    }
    // Adds to the selection without clearing it, so repeated calls build up a list in call order.
    // The id must exist in the layer.
    void Select(CVectorGeoLayer* layer, int64_t id) { layer->SelectObject(layer->GetObjectById(id), true, nullptr); }
    // Runs the engine's update pass instead of calling the panel, so the tests also cover the path
    // by which the panel learns of changes.
    void Update() { m_gis->InternalUpdateData(); }
    std::vector<SRow> Rows() const
    {
        std::vector<SRow> out;
        for (int r = 0; r < m_panel->topLevelItemCount(); ++r)
            out.push_back({m_panel->topLevelItem(r)->text(0), m_panel->topLevelItem(r)->text(1), m_panel->RowData(r)});
        return out;
    }
    // Compares column 0 exactly; attribute names carry two leading spaces, as in "  N". The from
    // argument skips earlier blocks that repeat the same names. A missing row gives -1, which must
    // not be used as an index into Rows().
    int RowOf(const QString& name, int from = 0) const
    {
        for (int r = from; r < m_panel->topLevelItemCount(); ++r)
            if (m_panel->topLevelItem(r)->text(0) == name) return r;
        return -1;
    }
    // Sets the current item directly, without a mouse event; that is enough for the panel to open
    // its edit on the row.
    void Click(int row) { m_panel->setCurrentItem(m_panel->topLevelItem(row)); }
    // Sends one key event per character, which matters because each accepted key becomes a write
    // of its own.
    void Type(const QString& text) { QTest::keyClicks(m_panel->Edit(), text); }
    int Steps() const { return Undo()->GetStepsCount(); }
    CUISettings* Ui() const { return m_gis->GetUISettings(); }
    // Reads from the layer and not from the panel, so a test can tell a stored value from a merely
    // displayed one.
    QString Value(CVectorGeoLayer* layer, int64_t id, int column) const
    {
        return layer->AttrGetAsString(layer->GetObjectById(id), column);
    }
};

// Layer b is selected first, yet a's objects must lead. The limit of five leaves room for a's four
// and one of b, and that one is 2 because b's list starts with it.
TEST_F(ObjectAttrsListTest, ShowsTheFirstFiveLiveObjectsInLayerOrderAndRegistersItself)
{
    // The cast yields the address of the base part of the panel, which is what the engine holds.
    EXPECT_EQ(m_gis->GetObjectAttributesInfo(), static_cast<CObjectAttrsPanel*>(m_panel.get()));
    // A dead selected object does not count.
    CVectorObject* dead = Object(m_a, 9);
    // Selected while still alive, so that the dead object is in the selection list when the panel
    // reads it.
    Select(m_a, 9);
    ASSERT_EQ(dead->DeleteMapData(nullptr), nullptr);
    ASSERT_EQ(dead->DeleteTabData(nullptr), nullptr);
    // Within a layer the order of its selection list.
    for (int64_t id : {2, 1}) Select(m_b, id);
    for (int64_t id : {1, 2, 3, 4}) Select(m_a, id);
    Update();
    std::vector<std::pair<int64_t, int64_t>> shown;
    for (const auto& o : m_panel->Objects()) shown.emplace_back(o.m_layerUid, o.m_objectId);
    const std::vector<std::pair<int64_t, int64_t>> expected = {
        {m_a->m_uid, 1}, {m_a->m_uid, 2}, {m_a->m_uid, 3}, {m_a->m_uid, 4}, {m_b->m_uid, 2}};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(RowOf(u"Слой:"_s), 0);
    EXPECT_EQ(m_panel->objectName(), u"9001"_s);
    EXPECT_EQ(m_panel->header()->objectName(), u"1"_s);
    m_panel.reset();
    EXPECT_EQ(m_gis->GetObjectAttributesInfo(), nullptr);
}

TEST_F(ObjectAttrsListTest, BlockRowsWithAndWithoutAdditionalInfoAndTheHexId)
{
    Select(m_a, 3);
    // Set before the update pass, because the rows are built from the settings in force at that
    // time.
    Ui()->AttrsListShowAdditionalInfo = false;
    Update();
    std::vector<QString> names;
    for (const SRow& r : Rows()) names.push_back(r.name);
    // The names also fix the order inside a block and the line of equals signs that closes it.
    EXPECT_EQ(names, (std::vector<QString>{u"Слой:"_s, u"ID объекта:"_s, u"Атрибуты:"_s, u"  N"_s, u"  S"_s, u"=========="_s}));
    const std::vector<SRow> rows = Rows();
    EXPECT_EQ(rows[0].value, u"a"_s);
    EXPECT_EQ(rows[1].value, u"3"_s);
    EXPECT_EQ(rows[1].data, -1);
    EXPECT_EQ(rows[2].data, -2);
    EXPECT_EQ(rows[3].value, u"3"_s);
    EXPECT_EQ(rows[3].data, 0);
    EXPECT_EQ(rows[4].data, 1);

    // The menu toggles the extra rows and the hexadecimal id.
    m_panel->OnMenuCommand(40101);
    // Both commands refill the list at once: the checks below run without another update pass. Id
    // 3 then appears as 16 hexadecimal digits.
    m_panel->OnMenuCommand(40116);
    EXPECT_TRUE(Ui()->AttrsListShowAdditionalInfo);
    EXPECT_TRUE(Ui()->AttrsListHexID);
    EXPECT_EQ(Rows()[1].value, u"0x0000000000000003"_s);
    for (const QString& name : {u"Примитивов:"_s, u"Тип примитивов:"_s, u"Всего точек:"_s, u"Всего частей:"_s,
                                u"Фрейм:"_s, u"Объект изменен:"_s, u"Данные изменены:"_s})
        EXPECT_GE(RowOf(name), 0) << name.toStdString();
    EXPECT_EQ(Rows()[size_t(RowOf(u"Тип примитивов:"_s))].value, u"Polyline"_s);
    EXPECT_EQ(Rows()[size_t(RowOf(u"Фрейм:"_s))].value, u"Нет"_s);
    EXPECT_EQ(Rows()[size_t(RowOf(u"Всего точек:"_s))].value, u"2"_s);
    // The object's stamp: dd.mm.yyyy hh:mm:ss.mmm.
    const QString stamp = Rows()[size_t(RowOf(u"Данные изменены:"_s))].value;
    // The moment differs from run to run, so the form of the text is checked and not its value.
    EXPECT_TRUE(QRegularExpression(u"^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"_s).match(stamp).hasMatch())
        << stamp.toStdString();
    // A layout frame bound to a window that no longer exists.
    {
        CVectorObject* o = m_a->GetObjectById(3)->m_object;
        CVectorPrimitive frame;
        frame.Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
        ASSERT_TRUE(frame.InitializeForFrame());
        SLayoutFramePart part;
        part.m_guid.Data1 = 0x5A5A;  // a GUID of no window
        part.To(frame.GetFramePrimitive());
        // Pushed straight into the object in memory, which tells nobody; hence the explicit
        // FillList(true) that follows.
        o->m_primitives.push_back(std::move(frame));
        m_panel->FillList(true);
        EXPECT_EQ(Rows()[size_t(RowOf(u"Фрейм:"_s))].value, u"<< Карты не существует >>"_s);
        // The types are listed in the order of the primitives: the object's own line, then the
        // frame just added.
        EXPECT_EQ(Rows()[size_t(RowOf(u"Тип примитивов:"_s))].value, u"Polyline, Polygon"_s);
    }
}

TEST_F(ObjectAttrsListTest, TypingWritesEachAcceptedKeyWithUndoAndRefusesLetters)
{
    Select(m_a, 2);
    Update();
    const int row = RowOf(u"  N"_s);
    Click(row);
    ASSERT_EQ(m_panel->CurrentRow(), row);
    ASSERT_TRUE(m_panel->Edit()->isVisible());
    EXPECT_FALSE(m_panel->Edit()->isReadOnly());
    // Opening the edit selects the whole value, so the first key typed replaces it instead of
    // adding to it.
    EXPECT_EQ(m_panel->Edit()->selectedText(), u"2"_s);
    // Counts are compared with this baseline, so steps that already exist do not matter.
    const int before = Steps();
    Type(u"x"_s);  // replaces the selected "2": refused
    EXPECT_EQ(m_panel->Edit()->text(), u"2"_s);
    EXPECT_EQ(Steps(), before);
    EXPECT_EQ(Value(m_a, 2, 0), u"2"_s);
    m_panel->Edit()->selectAll();
    Type(u"7"_s);
    EXPECT_EQ(Value(m_a, 2, 0), u"7"_s);
    EXPECT_EQ(Steps(), before + 1);
    EXPECT_EQ(Undo()->GetStep(Steps() - 1)->m_title, CGRString(10220u));
    // Typed after the 7 without a selection, giving 75 and a second step: two accepted keys make
    // two undo steps.
    Type(u"5"_s);
    EXPECT_EQ(Value(m_a, 2, 0), u"75"_s);
    EXPECT_EQ(Steps(), before + 2);
    Type(u"q"_s);
    EXPECT_EQ(m_panel->Edit()->text(), u"75"_s);
    // A refused key restores both text and caret; position 2 is the end of "75".
    EXPECT_EQ(m_panel->Edit()->cursorPosition(), 2);
    EXPECT_EQ(Steps(), before + 2);
    EXPECT_EQ(Rows()[size_t(row)].value, u"75"_s);

    // Escape puts the entry text back as one more write.
    QTest::keyClick(m_panel->Edit(), Qt::Key_Escape);
    // The entry text is "2", the value the edit was opened with, not the previous key's "7". One
    // undo afterwards therefore returns to "75".
    EXPECT_EQ(Value(m_a, 2, 0), u"2"_s);
    EXPECT_EQ(Steps(), before + 3);
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), true));
    EXPECT_EQ(Value(m_a, 2, 0), u"75"_s);
}

TEST_F(ObjectAttrsListTest, ReadOnlyLayerNullValueAndLongText)
{
    // A null value (a row stored with another structure reads as null): no edit.
    CVectorObject* o = Object(m_b, 7);
    // Makes the stored row read as null without touching its contents, so clearing the flag later
    // brings the values back.
    o->m_attributes->m_unreadable = true;
    Select(m_b, 7);
    Update();
    const int nullRow = RowOf(u"  S"_s);
    ASSERT_GE(nullRow, 0);
    EXPECT_EQ(Rows()[size_t(nullRow)].value, u"<< NULL >>"_s);
    EXPECT_EQ(Rows()[size_t(nullRow)].data, -2);
    Click(nullRow);
    EXPECT_FALSE(m_panel->Edit()->isVisible());

    // A read-only layer: the value in a read-only edit.
    o->m_attributes->m_unreadable = false;
    // Setting the flag alone does not rebuild the rows, so FillList(true) follows.
    m_b->m_readOnly = true;
    m_panel->FillList(true);
    Click(RowOf(u"  N"_s));
    EXPECT_EQ(m_panel->RowData(RowOf(u"  N"_s)), -1);
    EXPECT_TRUE(m_panel->Edit()->isVisible());
    EXPECT_TRUE(m_panel->Edit()->isReadOnly());
    EXPECT_EQ(m_panel->Edit()->text(), u"7"_s);
    // With the layer writable again, the read-only edit below can come just from the length of the
    // text.
    m_b->m_readOnly = false;

    // 5000 characters: 4096 and "..." read-only; ">" edits the whole text.
    const QString longText(5000, u'ж');
    // Each letter is one UTF-16 unit, so 5000 units are stored and the edit shows 4096 of them
    // plus three dots, 4099 in total.
    ASSERT_TRUE(m_b->AttrSetAsString(o->m_entry, 1, longText, nullptr, nullptr));
    m_panel->FillList(true);
    Click(RowOf(u"  S"_s));
    EXPECT_TRUE(m_panel->Edit()->isReadOnly());
    EXPECT_EQ(m_panel->Edit()->text(), longText.left(4096) + u"..."_s);
    ASSERT_TRUE(m_panel->MoreButton()->isVisible());
    QString opened;
    // Queued before the button is clicked, because the dialog runs its own event loop and click()
    // does not return until it closes. The lambda runs inside that loop.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_TRUE(dialog);
        // Two text controls may hold the value; the visible one is read and changed.
        for (auto* edit : dialog->findChildren<QPlainTextEdit*>())
            if (edit->isVisible() && (edit->objectName() == u"11381"_s || edit->objectName() == u"11379"_s)) {
                opened = edit->toPlainText();
                edit->setPlainText(u"короче"_s);
            }
        dialog->findChild<QPushButton*>(u"1"_s)->click();
    });
    const int before = Steps();
    m_panel->MoreButton()->click();
    EXPECT_EQ(opened, longText);
    EXPECT_EQ(Value(m_b, 7, 1), u"короче"_s);
    // The dialog writes the whole new text as a single step, unlike typing in the panel.
    EXPECT_EQ(Steps(), before + 1);
    EXPECT_EQ(m_panel->Edit()->text(), u"короче"_s);
    // Six characters fit below the limit, so the same row becomes editable again.
    EXPECT_FALSE(m_panel->Edit()->isReadOnly());
}

TEST_F(ObjectAttrsListTest, EnterWrapsToTheFirstEditableRowAndOtherWritersRefreshTheValues)
{
    Select(m_a, 1);
    Select(m_b, 2);
    Update();
    // The last editable row: S of the second block.
    const int last = RowOf(u"  S"_s, RowOf(u"  S"_s) + 1);
    // The search for the second S starts one row after the first, which skips the block of layer
    // a.
    ASSERT_GT(last, 0);
    Click(last);
    QTest::keyClick(m_panel->Edit(), Qt::Key_Return);
    EXPECT_EQ(m_panel->CurrentRow(), RowOf(u"  N"_s));
    EXPECT_TRUE(m_panel->Edit()->isVisible());

    // Another writer (the attribute table): the value follows within one update pass.
    int dummy = 0;
    // The address of a local is passed where the other calls pass null; it marks this write as
    // coming from somebody other than the panel.
    ASSERT_TRUE(m_b->AttrSetAsString(m_b->GetObjectById(2), 1, u"из таблицы"_s, &dummy, nullptr));
    Update();
    EXPECT_EQ(Rows()[size_t(last)].value, u"из таблицы"_s);

    // The panel's own write does not refill the rows.
    Type(u"4"_s);
    // Enter has selected the value of the first N, so "1" becomes "4" and not "14".
    ASSERT_EQ(Value(m_a, 1, 0), u"4"_s);
    // A text planted in the widget but not in the layer: a refill would overwrite it, so its
    // survival shows that the panel skips its own write.
    m_panel->topLevelItem(last)->setText(1, u"mark"_s);
    Update();
    EXPECT_EQ(Rows()[size_t(last)].value, u"mark"_s);
}

TEST_F(ObjectAttrsListTest, MenuStatesFontHeightsAndTheWheel)
{
    Select(m_a, 1);
    Update();
    UINT state40111 = 0, state40113 = 0;
    // The hook stands in for showing the menu: it inspects the finished menu and returns the id of
    // the chosen command, here 40110.
    CObjectAttrsList::sm_trackMenu = [&](CObjectAttrsList*, plat::CMenu& menu, QPoint) -> UINT {
        state40111 = menu.GetMenuState(40111, plat::MF_BYCOMMAND);
        state40113 = menu.GetMenuState(40113, plat::MF_BYCOMMAND);
        return 40110;
    };
    m_panel->RunContextMenu(QPoint(10, 10));
    EXPECT_TRUE(state40111 & plat::MF_CHECKED);  // 13 at start
    EXPECT_FALSE(state40113 & plat::MF_GRAYED);
    EXPECT_EQ(m_panel->FontHeight(), 18);
    EXPECT_EQ(Ui()->AttrsListFontSize, 18);
    // A row is 3 pixels taller than the font: 18 gives 21.
    EXPECT_EQ(m_panel->visualItemRect(m_panel->topLevelItem(0)).height(), 21);
    // 40113 and 40114 move the height by 3 (18 to 21 and back), while 40112 and 40111 set 11 and
    // 13 outright.
    for (auto [command, height] : std::vector<std::pair<UINT, int>>{{40113, 21}, {40114, 18}, {40112, 11}, {40111, 13}}) {
        m_panel->OnMenuCommand(command);
        EXPECT_EQ(m_panel->FontHeight(), height) << command;
    }
    // One wheel notch is 120 units and changes the height by 1 with Ctrl held: two notches take 13
    // to 15. A hundred notches stop at the limits, 72 upwards and 6 downwards.
    auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(50, 50), m_panel->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_panel->viewport(), &e);
    };
    wheel(120 * 2);
    EXPECT_EQ(m_panel->FontHeight(), 15);
    wheel(120 * 100);
    EXPECT_EQ(m_panel->FontHeight(), 72);
    CObjectAttrsList::sm_trackMenu = [&](CObjectAttrsList*, plat::CMenu& menu, QPoint) -> UINT {
        state40113 = menu.GetMenuState(40113, plat::MF_BYCOMMAND);
        // Zero means that nothing was chosen, so the height stays at 72 while the state of 40113
        // is read.
        return 0;
    };
    m_panel->RunContextMenu(QPoint(10, 10));
    EXPECT_TRUE(state40113 & plat::MF_GRAYED);
    wheel(-120 * 100);
    EXPECT_EQ(m_panel->FontHeight(), 6);
}

TEST_F(ObjectAttrsListTest, DoubleClickKeepsOneObjectAndStructureChangeDropsTheRows)
{
    Select(m_a, 1);
    Select(m_a, 2);
    Update();
    ASSERT_EQ(m_panel->Objects().size(), 2u);
    // Row 0 heads the first block, so the search from row 1 finds the second heading; the row
    // below it holds the id.
    const int second = RowOf(u"Слой:"_s, 1) + 1;
    Click(second);
    // Item views take mouse events on their viewport, and visualItemRect is given in viewport
    // coordinates.
    QTest::mouseDClick(m_panel->viewport(), Qt::LeftButton, {}, m_panel->visualItemRect(m_panel->topLevelItem(second)).center());
    ASSERT_EQ(m_panel->Objects().size(), 1u);
    EXPECT_EQ(m_panel->Objects()[0].m_objectId, 2);
    m_a->UpdateSelectedObjectsList();
    ASSERT_EQ(m_a->GetSelectedObjectsCount(), 1);
    EXPECT_EQ(m_a->GetSelectedObject(0)->m_uid, 2);

    // What the engine calls after a structure change.
    CObjectAttrsPanel* engineSide = m_gis->GetObjectAttributesInfo();
    // Called through the registered interface, as the engine does it. The selection is left alone,
    // so the next InternalUpdateData fills the panel with the one object again.
    engineSide->DropRows();
    EXPECT_EQ(m_panel->topLevelItemCount(), 0);
    EXPECT_TRUE(m_panel->Objects().empty());
    EXPECT_EQ(m_panel->CurrentRow(), -1);
    EXPECT_FALSE(m_panel->Edit()->isVisible());
    engineSide->InternalUpdateData();
    EXPECT_EQ(m_panel->Objects().size(), 1u);
}

TEST_F(ObjectAttrsListTest, PluginsAddToTheMenuOrTakeItOver)
{
    CMenuPlugin plugin(m_gis.get());
    ASSERT_TRUE(m_gis->PluginAddVirtual(&plugin));
    Select(m_a, 1);
    Update();
    bool hadItem = false;
    int tracked = 0;
    CObjectAttrsList::sm_trackMenu = [&](CObjectAttrsList*, plat::CMenu& menu, QPoint) -> UINT {
        ++tracked;
        // GetMenuState answers 0xFFFFFFFF for an id that is not in the menu.
        hadItem = menu.GetMenuState(plugin.m_added, plat::MF_BYCOMMAND) != 0xFFFFFFFFu;
        return plugin.m_added;
    };
    // The height shows that the panel did not act on a command the plug-in had claimed.
    const int font = m_panel->FontHeight();
    m_panel->RunContextMenu(QPoint(10, 10));
    EXPECT_EQ(plugin.m_initSource, CObjectAttrsList::kPopupSource);
    EXPECT_EQ(plugin.m_commandSource, CObjectAttrsList::kPopupSource);
    EXPECT_TRUE(hadItem);
    EXPECT_EQ(plugin.m_command, plugin.m_added);
    EXPECT_EQ(m_panel->FontHeight(), font);
    plugin.m_takeOver = true;
    m_panel->RunContextMenu(QPoint(10, 10));
    // After the takeover the hook is not called a second time, so the count stays at 1.
    EXPECT_EQ(tracked, 1);
    // The plug-in lives on this stack frame and must be unregistered before it goes out of scope.
    m_gis->PluginRemoveVirtual(&plugin);
}

}  // namespace
