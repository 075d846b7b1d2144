// The status bar's configurations, prompts, icon panes, blanking and the Oracle indicator.
#include "AppTestSupport.h"

#include "app/AppResources.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusTipEvent>
#include <QToolBar>

using namespace Qt::StringLiterals;
using apptest::AppTest;

namespace {

std::vector<uint32_t> ids(const CGisStatusBar* sb)
{
    std::vector<uint32_t> out;
    for (int i = 0; i < sb->GetCount(); ++i) out.push_back(sb->GetItemID(i));
    return out;
}

bool showsIcon(const QLabel* label, uint32_t icon)
{
    return label->pixmap().toImage() == velta::Icon(icon).pixmap(16, 16).toImage();
}

}  // namespace

TEST_F(AppTest, StatusBarConfigurationsPromptsAndIconPanes)
{
    CMainFrame* f = start();
    CGisStatusBar* sb = f->GetStatusBar();
    EXPECT_EQ(sb->objectName(), u"59393"_s);
    EXPECT_GE(sb->minimumHeight(), 26);
    EXPECT_EQ(ids(sb), (std::vector<uint32_t>{0, 117, 110, 0}));
    ASSERT_TRUE(sb->SetConfiguration(1));
    EXPECT_EQ(ids(sb), (std::vector<uint32_t>{40168, 40169, 40170, 40001, 40294, 40002, 40030, 40040, 40037, 40038,
                                               40153, 40167, 117, 110, 0}));
    ASSERT_TRUE(sb->SetConfiguration(2));
    EXPECT_EQ(ids(sb), (std::vector<uint32_t>{11402, 11403, 11404, 40330, 117, 110, 0}));
    EXPECT_FALSE(sb->SetConfiguration(3));
    EXPECT_EQ(sb->GetConfiguration(), 2) << "an unregistered number leaves the bar as it was";

    // A menu prompt shows in the default configuration, the idle message brings the map's back.
    ASSERT_TRUE(sb->SetConfiguration(1));
    sb->SetWindowText(f->GetMessageString(5058));
    EXPECT_EQ(sb->GetConfiguration(), 0);
    EXPECT_EQ(sb->GetPaneText(0), u"Открыть слой или проект"_s);
    sb->SetWindowText(f->GetMessageString(57603));
    EXPECT_EQ(sb->GetConfiguration(), 0);
    sb->SetWindowText(QString());
    EXPECT_EQ(sb->GetConfiguration(), 1);

    // Icon panes: the tool tip is the text; enabling twice changes nothing more.
    const int snap = sb->CommandToIndex(40001);
    QLabel* pane = sb->GetPane(snap);
    EXPECT_EQ(pane->toolTip(), u"Привязка к узлам объектов"_s);
    EXPECT_TRUE(pane->text().isEmpty());
    EXPECT_TRUE(showsIcon(pane, 5042));
    for (int twice = 0; twice < 2; ++twice) {
        sb->EnablePane(snap, true);
        EXPECT_TRUE(showsIcon(pane, 5034));
        EXPECT_FALSE(sb->GetPaneStyle(snap) & CGisStatusBar::SBPS_DISABLED);
    }
    for (int twice = 0; twice < 2; ++twice) {
        sb->EnablePane(snap, false);
        EXPECT_TRUE(showsIcon(pane, 5042));
        EXPECT_TRUE(sb->GetPaneStyle(snap) & CGisStatusBar::SBPS_DISABLED);
    }

    // Panes that nobody updates lose their text, except the first one.
    sb->SetPaneText(0, u"X: 1"_s);
    sb->SetPaneText(1, u"Y: 2"_s);
    f->OnIdleUpdateCmdUI();
    EXPECT_EQ(sb->GetPaneText(0), u"X: 1"_s);
    EXPECT_TRUE(sb->GetPaneText(1).isEmpty());

    // The frame timer: no database module in this build.
    f->OnTimer(1);
    const int oracle = sb->CommandToIndex(117);
    EXPECT_EQ(sb->GetPane(oracle)->toolTip(), u"Подключение к серверу Oracle отсутствует"_s);
    EXPECT_TRUE(showsIcon(sb->GetPane(oracle), 5095));
    sb->SetIndicator(velta::Icon(5086), u"x"_s);
    EXPECT_TRUE(showsIcon(sb->GetPane(oracle), 5086));
    EXPECT_EQ(sb->GetPane(oracle)->toolTip(), u"x"_s);
    // A click on pane 117 asks the engine for the database settings: not in this build.
    QStringList shown;
    plat::SetMessageBoxHook([&](QWidget*, const QString& text, const QString&, UINT) {
        shown << text;
        return plat::IDOK;
    });
    QTest::mouseClick(sb->GetPane(oracle), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(shown, QStringList{QString::fromUtf16(CGisMain::kNoOracleText)});
}

TEST_F(AppTest, PromptsAndToolTipsOfCommands)
{
    CMainFrame* f = start();
    EXPECT_EQ(f->GetMessageString(57603), u"Сохранить изменения в слоях"_s);
    EXPECT_EQ(f->GetToolTipText(57603), u"Сохранить"_s);
    EXPECT_TRUE(f->GetToolTipText(0).isEmpty());
    EXPECT_TRUE(f->GetToolTipText(40008).isEmpty());
    QAction* open = f->GetMainToolBar()->findChild<QAction*>(u"5058"_s);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->toolTip(), u"Открыть слой или проект"_s);
    // The toolbar's status tip reaches the first pane through the prompt configuration.
    f->GetStatusBar()->SetConfiguration(2);
    QStatusTipEvent tip(open->statusTip());
    QApplication::sendEvent(f, &tip);
    EXPECT_EQ(f->GetStatusBar()->GetConfiguration(), 0);
    EXPECT_EQ(f->GetStatusBar()->GetPaneText(0), u"Открыть слой или проект"_s);
    f->GetStatusBar()->SetWindowText(QString());
    EXPECT_EQ(f->GetStatusBar()->GetConfiguration(), 2);

    // A menu item under the mouse shows its prompt; closing the menu brings the configuration back.
    QMenu* file = nullptr;
    for (QAction* a : f->menuBar()->actions())
        if (a->menu() && a->text() == u"&Файл"_s) file = a->menu();
    ASSERT_NE(file, nullptr);
    QAction* exitItem = nullptr;
    for (QAction* a : file->actions())
        if (a->data().toUInt() == 57665) exitItem = a;
    ASSERT_NE(exitItem, nullptr);
    file->popup(f->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
    file->setActiveAction(exitItem);
    EXPECT_EQ(f->GetStatusBar()->GetConfiguration(), 0);
    EXPECT_EQ(f->GetStatusBar()->GetPaneText(0), u"Завершить работу ГИС"_s);
    file->hide();
    QApplication::processEvents();
    EXPECT_EQ(f->GetStatusBar()->GetConfiguration(), 2);
}
