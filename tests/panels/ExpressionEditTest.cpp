// The expression edit: the function list against the parser's table, its errors, and the ">"
// button's placement, state and press.
#include "panels/sql/ExpressionEdit.h"

#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "foundation/format/DataConverter.h"
#include "layers/VectorGeoLayer.h"
#include "layers/LayerExpression.h"
#include "layers/expr/ExpressionTerm.h"

#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <functional>
#include <memory>
#include <QSet>
#include <QTest>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

// Gives these tests a suite name of their own over the shared engine fixture, and BuilderTest
// below builds on it.
struct ExpressionEditTest : uitest::EngineUiFixture {};

// One function row of the list together with the heading it stands under.
struct ListedFunction {
    QString group;
    QString name;
    QString note;
};

// Reads the children of each top row in order. The group rows give no entry of their own, just the
// heading text repeated in each child's entry.
std::vector<ListedFunction> Listed(QTreeWidget& list)
{
    std::vector<ListedFunction> out;
    for (int g = 0; g < list.topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = list.topLevelItem(g);
        for (int k = 0; k < group->childCount(); ++k)
            out.push_back({group->text(0), group->child(k)->text(0), group->child(k)->text(1)});
    }
    return out;
}

TEST_F(ExpressionEditTest, FunctionListMatchesTheParser)
{
    QTreeWidget list;
    // An empty string is the success result of the fill; a failure returns its text instead, which
    // the failed check would print.
    ASSERT_EQ(CExpressionEdit::FillFunctionList(&list), QString());
    const auto listed = Listed(list);
    // Without this the loop below would pass on an empty list without checking anything.
    ASSERT_FALSE(listed.empty());

    QSet<QString> names;
    for (const ListedFunction& f : listed) {
        SCOPED_TRACE(f.name.toStdString());
        EXPECT_FALSE(f.note.isEmpty());
        EXPECT_FALSE(names.contains(f.name)) << "listed twice";
        names.insert(f.name);
        // What the builder inserts must parse to that very function.
        CLayerExpression expression(nullptr);
        expression.SetAbstractMode();
        CExpressionTerm root(&expression);
        // The name goes in with a space and empty brackets, as in "sin ()", the text that a double
        // click in the builder inserts. A result of 0 means the parse succeeded.
        EXPECT_EQ(root.ParseString(f.name + u" ()"_s, -1, nullptr), 0);
        ASSERT_FALSE(root.m_children.empty());
        const CExpressionTerm* first = root.m_children.front();
        ASSERT_EQ(first->GetKind(), CExpressionTerm::TERM_FUNCTION);
        // The parsed term holds an index into the parser's table. Comparing that entry's name with
        // the listed one catches a spelling that parses but differs from the table, for example in
        // case.
        EXPECT_EQ(QString::fromUtf16(CExpressionTerm::sm_functions[first->m_code].name), f.name) << "spelled otherwise";
    }
    // The loop above shows that each listed name is known to the parser, and this one that each
    // name in the parser's table is listed. With no repeats and an equal count, the two sets are
    // the same.
    for (const auto& f : CExpressionTerm::sm_functions)
        EXPECT_TRUE(names.contains(QString::fromUtf16(f.name))) << QString::fromUtf16(f.name).toStdString() << " not listed";
    EXPECT_EQ(names.size(), CExpressionTerm::kFunctionsCount);
}

TEST_F(ExpressionEditTest, FunctionListGroupsInDocumentOrder)
{
    QTreeWidget list;
    ASSERT_EQ(CExpressionEdit::FillFunctionList(&list), QString());
    ASSERT_EQ(list.columnCount(), 2);
    EXPECT_EQ(list.headerItem()->text(0), u"Функция");
    EXPECT_EQ(list.headerItem()->text(1), u"Описание");
    // Groups 0 and 1 are read by index below, so the test stops here when they don't exist.
    ASSERT_GE(list.topLevelItemCount(), 2);
    EXPECT_EQ(list.topLevelItem(0)->text(0), u"Математические");
    EXPECT_EQ(list.topLevelItem(0)->child(0)->text(0), u"abs");
    EXPECT_EQ(list.topLevelItem(0)->child(1)->text(0), u"round");
    EXPECT_EQ(list.topLevelItem(1)->text(0), u"Строковые");
    for (int g = 0; g < list.topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = list.topLevelItem(g);
        // Each group row carries its own number as user data, equal to its position after a first
        // fill.
        EXPECT_EQ(group->data(0, Qt::UserRole).toInt(), g);
        EXPECT_FALSE(group->flags() & Qt::ItemIsSelectable) << "group rows are headers";
        EXPECT_TRUE(group->child(0)->flags() & Qt::ItemIsSelectable);
    }
    // A second fill appends: nothing of the first is lost.
    const int groups = list.topLevelItemCount();
    ASSERT_EQ(CExpressionEdit::FillFunctionList(&list), QString());
    EXPECT_EQ(list.topLevelItemCount(), 2 * groups);
}

TEST_F(ExpressionEditTest, MissingResourceGivesTheErrorText)
{
    // The module holds this one string and no other resource, so the fill gets past the header
    // text and fails on loading the function list itself.
    static const res::StringEntry kStrings[] = {{10189, u"Функция|100|Описание|100"}};
    static const res::ResourceTables kTables = {res::kResourceMagic, sizeof(res::ResourceTables), kStrings, 1,
                                                nullptr, 0, nullptr, 0, nullptr, 0};
    CResourceModule bare(&kTables);
    // The default module is global. The checks up to the restoring call are EXPECT and not ASSERT,
    // so a failure can't leave the default pointing at this local object after the test ends.
    CResourceModule::SetDefault(&bare);
    QTreeWidget list;
    EXPECT_EQ(CExpressionEdit::FillFunctionList(&list),
              u"CExpressionEdit::FillFunctionListerror in xNode::LoadUtf8FromResource"_s);
    EXPECT_EQ(list.topLevelItemCount(), 0);
    CResourceModule::SetDefault(lookpack.get());
}

TEST_F(ExpressionEditTest, ButtonFollowsTheEdit)
{
    QDialog dialog;
    dialog.resize(400, 200);
    auto* edit = new CExpressionEdit(&dialog);
    edit->setGeometry(10, 20, 200, 24);
    dialog.show();
    QApplication::processEvents();
    auto* button = dialog.findChild<QPushButton*>(u"0"_s);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button, edit->GetToolWindow());
    EXPECT_EQ(button->text(), u">");
    // The edit gives up part of the width asked for to make room: 200 less 20 for the button and 4
    // for the gap is 176. The button then starts at 10 + 176 + 4 = 190 and ends at 210, where the
    // edit was to end.
    EXPECT_EQ(edit->geometry(), QRect(10, 20, 176, 24));
    EXPECT_EQ(button->geometry(), QRect(190, 20, 20, 24));
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(dialog.findChildren<QPushButton*>().size(), 1) << "created once";

    edit->setGeometry(30, 50, 100, 30);
    // Once the button exists, a new geometry is no longer reduced. The edit keeps its 100 and the
    // button goes beyond it, at 30 + 100 + 4 = 134, taking the edit's top and height.
    EXPECT_EQ(button->geometry(), QRect(134, 50, 20, 30));

    edit->hide();
    EXPECT_FALSE(button->isVisible());
    edit->show();
    EXPECT_TRUE(button->isVisible());
    edit->setEnabled(false);
    EXPECT_FALSE(button->isEnabled());
    edit->setEnabled(true);
    EXPECT_TRUE(button->isEnabled());
    // Disabling the whole dialog disables both.
    dialog.setEnabled(false);
    EXPECT_FALSE(button->isEnabled());
    dialog.setEnabled(true);
    EXPECT_TRUE(button->isEnabled());

    // The button lies in the dialog beside the edit, not inside it, so the edit has to remove it
    // when it is destroyed first.
    delete edit;
    EXPECT_EQ(dialog.findChild<QPushButton*>(u"0"_s), nullptr) << "the button goes with its edit";
}

// Columns "NAME" (fixed text of 20 bytes, with a description), "AREA" (double) and "RAW"
// (binary of 16 bytes).
class FakeLayer : public CVectorGeoLayer {
public:
    // The describe flag decides whether NAME has a description, so two layers with the same
    // columns can show both forms of a column row.
    FakeLayer(CGisMain* gis, const QString& name, bool describe) : CVectorGeoLayer(gis), m_describe(describe)
    {
        m_name = name;
    }
    int GetAttrColumnsCount() override { return 3; }
    QString GetAttrColumnName(int c) override
    {
        static const QString names[] = {u"NAME"_s, u"AREA"_s, u"RAW"_s};
        // Indexes outside the three columns go to the base class, which has names for more than
        // the ordinary columns.
        return c >= 0 && c < 3 ? names[c] : CVectorGeoLayer::GetAttrColumnName(c);
    }
    QString GetAttrColumnDescription(int c) override { return c == 0 && m_describe ? u"Имя участка"_s : QString(); }
    // Type and size must be read together: 6 is the text column of 20 bytes, 3 the double of 8 and
    // 8 the binary one of 16.
    int GetAttrColumnType(int c) override { return c == 0 ? 6 : c == 1 ? 3 : 8; }
    int GetAttrColumnSize(int c) override { return c == 0 ? 20 : c == 2 ? 16 : 8; }

private:
    bool m_describe;
};

// The group is part of the search because different groups can hold rows with the same text, as
// "_uid" does under both layers. The text must match exactly, and null means no such row.
QTreeWidgetItem* FindItem(QTreeWidget* list, const QString& group, const QString& text)
{
    for (int g = 0; g < list->topLevelItemCount(); ++g) {
        QTreeWidgetItem* top = list->topLevelItem(g);
        if (top->text(0) != group) continue;
        for (int k = 0; k < top->childCount(); ++k)
            if (top->child(k)->text(0) == text) return top->child(k);
    }
    return nullptr;
}

void DoubleClick(QTreeWidget* list, QTreeWidgetItem* item)
{
    ASSERT_NE(item, nullptr);
    // The row is scrolled into view first, since the click position is taken from its place in the
    // viewport and a row out of sight would not be hit. The events go to the viewport because that
    // is the widget that receives them in an item view.
    list->scrollToItem(item);
    const QPoint at = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

// Fixture for the builder dialog behind the ">" button. It shows an edit in an owner window with
// two layers ready, and Run opens the builder and works its controls.
struct BuilderTest : ExpressionEditTest {
    QDialog owner;
    CExpressionEdit* edit = nullptr;
    // The test owns these layers and never adds them to the engine; the edit is just told of them
    // through SetLayers.
    std::unique_ptr<FakeLayer> parcels, roads;

    void SetUp() override
    {
        ExpressionEditTest::SetUp();
        if (HasFatalFailure()) return;
        CDataConverter::InitStaticMembers();
        parcels = std::make_unique<FakeLayer>(gis.get(), u"Участки"_s, true);
        roads = std::make_unique<FakeLayer>(gis.get(), u"Дороги"_s, false);
        edit = new CExpressionEdit(&owner);
        edit->setGeometry(10, 10, 200, 24);
        owner.show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // The edit goes first, while the layers it was given still exist, and the layers go before
        // the base tears down the engine they were built on. If SetUp stopped early, the edit is
        // null and the delete does nothing.
        delete edit;
        parcels.reset();
        roads.reset();
        ExpressionEditTest::TearDown();
    }
    // Opens the builder with the ">" button and runs fn on it.
    void Run(std::function<void(QWidget*)> fn)
    {
        // The callback refers to this local and to fn by reference, which works because the click
        // below does not return until the modal builder has closed.
        bool ran = false;
        uitest::OnModal([&](QWidget* w) {
            ran = true;
            fn(w);
        });
        ASSERT_NE(edit->GetToolWindow(), nullptr);
        QTest::mouseClick(edit->GetToolWindow(), Qt::LeftButton);
        EXPECT_TRUE(ran);
    }
};

TEST_F(BuilderTest, CancelKeepsOkReplaces)
{
    edit->setText(u"A + 1"_s);
    Run([](QWidget* w) {
        auto* text = uitest::Ctl<QLineEdit>(w, 11207);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), u"A + 1");
        // The text is changed before Cancel, so the check after this run shows that the builder
        // edits its own copy.
        text->setText(u"changed"_s);
        QTest::mouseClick(uitest::Ctl<QPushButton>(w, 2), Qt::LeftButton);
    });
    EXPECT_EQ(edit->text(), u"A + 1");

    Run([](QWidget* w) {
        auto* text = uitest::Ctl<QLineEdit>(w, 11207);
        // A selection of one character from position 4 covers the "1" in "A + 1". The insertion
        // replaces it and gives "A + sin ()".
        text->setSelection(4, 1);  // the "1"
        auto* functions = uitest::Ctl<QTreeWidget>(w, 11208);
        DoubleClick(functions, FindItem(functions, u"Математические"_s, u"sin"_s));
        EXPECT_EQ(text->text(), u"A + sin ()");
        // Ctrl+Z takes the insertion back.
        text->undo();
        EXPECT_EQ(text->text(), u"A + 1");
        // The insertion is put back before OK, so the edit must receive the builder's text as it
        // stands after an undo and a redo.
        text->redo();
        QTest::mouseClick(uitest::Ctl<QPushButton>(w, 1), Qt::LeftButton);
    });
    EXPECT_EQ(edit->text(), u"A + sin ()");
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(BuilderTest, ColumnsOfEachLayerInsertBareNames)
{
    CGeoLayersArray layers;
    layers.Add(parcels.get());
    layers.Add(roads.get());
    edit->SetLayers(layers);
    Run([](QWidget* w) {
        auto* columns = uitest::Ctl<QTreeWidget>(w, 11206);
        auto* text = uitest::Ctl<QLineEdit>(w, 11207);
        ASSERT_EQ(columns->topLevelItemCount(), 2);
        EXPECT_EQ(columns->headerItem()->text(0), u"Колонка");
        const QTreeWidgetItem* first = columns->topLevelItem(0);
        EXPECT_EQ(first->text(0), u"Участки");
        // Four rows are the row id "_uid", listed first, and the layer's three columns.
        ASSERT_EQ(first->childCount(), 4);
        EXPECT_EQ(first->child(0)->text(0), u"_uid");
        EXPECT_EQ(first->child(0)->text(1), u"Целое 64 бита");
        EXPECT_EQ(first->child(1)->text(0), u"NAME {Имя участка}");
        // The text size is shown in characters and not in bytes, so 20 bytes read as 10. The
        // binary column below keeps its 16.
        EXPECT_EQ(first->child(1)->text(1), CDataConverter::GetDataTypeName(6) + u"(10)"_s);
        EXPECT_EQ(first->child(2)->text(1), CDataConverter::GetDataTypeName(3));
        EXPECT_EQ(first->child(3)->text(1), CDataConverter::GetDataTypeName(8) + u"(16)"_s);
        EXPECT_EQ(columns->topLevelItem(1)->child(1)->text(0), u"NAME");

        // The description is cut from the inserted text, so "NAME {Имя участка}" gives "NAME". No
        // layer name is put in front, even though both layers have a column of that name.
        struct Case {
            QString group, item, expected;
        };
        const Case cases[] = {
            {u"Участки"_s, u"_uid"_s, u"_uid"_s},
            {u"Участки"_s, u"NAME {Имя участка}"_s, u"NAME"_s},
            {u"Дороги"_s, u"NAME"_s, u"NAME"_s},
            {u"Дороги"_s, u"_uid"_s, u"_uid"_s},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.item.toStdString());
            // With everything selected, each insertion replaces the result of the case before it.
            text->selectAll();
            DoubleClick(columns, FindItem(columns, c.group, c.item));
            EXPECT_EQ(text->text(), c.expected);
        }
        // The insert buttons: with a column selected, and with nothing selected nothing happens.
        text->setText(u"X"_s);
        // The cursor stands after the "X", and the row chosen in the last case, "_uid", is still
        // selected, so the button appends it and gives "X_uid".
        text->setCursorPosition(1);
        QTest::mouseClick(uitest::Ctl<QPushButton>(w, 11210), Qt::LeftButton);
        EXPECT_EQ(text->text(), u"X_uid");
        auto* functions = uitest::Ctl<QTreeWidget>(w, 11208);
        functions->clearSelection();
        QTest::mouseClick(uitest::Ctl<QPushButton>(w, 11211), Qt::LeftButton);
        EXPECT_EQ(text->text(), u"X_uid");
        QTest::mouseClick(uitest::Ctl<QPushButton>(w, 2), Qt::LeftButton);
    });
}

TEST_F(BuilderTest, LayerWithoutColumnsListsOnlyTheRowId)
{
    // The plain vector layer has no attributes, which leaves the row id as the one thing to offer.
    CVectorGeoLayer bare(gis.get());
    bare.m_name = u"Пустой"_s;
    edit->SetLayers(&bare);
    Run([](QWidget* w) {
        auto* columns = uitest::Ctl<QTreeWidget>(w, 11206);
        ASSERT_EQ(columns->topLevelItemCount(), 1);
        ASSERT_EQ(columns->topLevelItem(0)->childCount(), 1);
        EXPECT_EQ(columns->topLevelItem(0)->child(0)->text(0), u"_uid");
        QTest::mouseClick(uitest::Ctl<QPushButton>(w, 2), Qt::LeftButton);
    });
    // The layer is local to this test while the edit lives until TearDown, so the edit is given an
    // empty list before the layer is destroyed.
    edit->SetLayers(CGeoLayersArray());
}

}  // namespace
