// The expression edit: the function list against the parser's table, its errors, and the ">"
// button's placement, state and press.
#include "panels/sql/ExpressionEdit.h"

#include "common/EngineUiFixture.h"
#include "layers/LayerExpression.h"
#include "layers/expr/ExpressionTerm.h"

#include <QDialog>
#include <QHeaderView>
#include <QSet>
#include <QTest>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

struct ExpressionEditTest : uitest::EngineUiFixture {};

struct ListedFunction {
    QString group;
    QString name;
    QString note;
};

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
    ASSERT_EQ(CExpressionEdit::FillFunctionList(&list), QString());
    const auto listed = Listed(list);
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
        EXPECT_EQ(root.ParseString(f.name + u" ()"_s, -1, nullptr), 0);
        ASSERT_FALSE(root.m_children.empty());
        const CExpressionTerm* first = root.m_children.front();
        ASSERT_EQ(first->GetKind(), CExpressionTerm::TERM_FUNCTION);
        EXPECT_EQ(QString::fromUtf16(CExpressionTerm::sm_functions[first->m_code].name), f.name) << "spelled otherwise";
    }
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
    ASSERT_GE(list.topLevelItemCount(), 2);
    EXPECT_EQ(list.topLevelItem(0)->text(0), u"Математические");
    EXPECT_EQ(list.topLevelItem(0)->child(0)->text(0), u"abs");
    EXPECT_EQ(list.topLevelItem(0)->child(1)->text(0), u"round");
    EXPECT_EQ(list.topLevelItem(1)->text(0), u"Строковые");
    for (int g = 0; g < list.topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = list.topLevelItem(g);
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
    static const res::StringEntry kStrings[] = {{10189, u"Функция|100|Описание|100"}};
    static const res::ResourceTables kTables = {res::kResourceMagic, sizeof(res::ResourceTables), kStrings, 1,
                                                nullptr, 0, nullptr, 0, nullptr, 0};
    CResourceModule bare(&kTables);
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
    EXPECT_EQ(edit->geometry(), QRect(10, 20, 176, 24));
    EXPECT_EQ(button->geometry(), QRect(190, 20, 20, 24));
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(dialog.findChildren<QPushButton*>().size(), 1) << "created once";

    edit->setGeometry(30, 50, 100, 30);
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

    delete edit;
    EXPECT_EQ(dialog.findChild<QPushButton*>(u"0"_s), nullptr) << "the button goes with its edit";
}

TEST_F(ExpressionEditTest, ButtonPressRunsTheBuilder)
{
    QDialog dialog;
    auto* edit = new CExpressionEdit(&dialog);
    edit->setGeometry(10, 10, 200, 24);
    edit->setText(u"A + 1"_s);
    dialog.show();
    QApplication::processEvents();
    ASSERT_NE(edit->GetToolWindow(), nullptr);

    static QString shown;
    static bool confirm = false;
    CExpressionEdit::sm_runToolDialog = [](CExpressionEdit* e, QString* text) {
        shown = e->text();
        *text = u"sin (A)"_s;
        return confirm;
    };
    confirm = false;
    QTest::mouseClick(edit->GetToolWindow(), Qt::LeftButton);
    EXPECT_EQ(shown, u"A + 1");
    EXPECT_EQ(edit->text(), u"A + 1") << "Cancel keeps the text";
    confirm = true;
    QTest::mouseClick(edit->GetToolWindow(), Qt::LeftButton);
    EXPECT_EQ(edit->text(), u"sin (A)");
    shown.clear();
    QTest::mouseClick(edit->GetToolWindow(), Qt::RightButton);
    EXPECT_TRUE(shown.isEmpty()) << "only the left button opens it";
    CExpressionEdit::sm_runToolDialog = nullptr;
}

}  // namespace
