// "SQL-запрос" (5007): the frame's own SQL dialog, with the frame as parent; a result it opens
// comes back to the frame as a table child.
#include "FrameTestSupport.h"

#include "common/UiDriver.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace apptest;
using namespace Qt::StringLiterals;

namespace {

// Taken before any test replaces the hooks.
const auto g_defaultSqlDialog = CMainFrame::Hooks().sqlDialog;

TEST_F(FrameTest, SqlCommandRunsTheSqlDialogOverTheFrame)
{
    ASSERT_TRUE(g_defaultSqlDialog);
    CMainFrame* f = startWithFrames();
    CMainFrame::Hooks().sqlDialog = g_defaultSqlDialog;
    ASSERT_TRUE(m_gis->CreateTemporaryGeoLayer(u"a"_s, nullptr));
    m_gis->OnAnyLayerModify();
    ASSERT_TRUE(enabled(5007));
    const qsizetype children = f->GetChildren().size();
    bool shown = false;
    uitest::OnModal([&](QWidget* w) {
        shown = true;
        EXPECT_EQ(w->parentWidget(), f);
        EXPECT_EQ(w->windowTitle(), u"SQL-запрос");
        uitest::Ctl<QCheckBox>(w, 11441)->setChecked(true);
        uitest::Ctl<QPlainTextEdit>(w, 11427)->setPlainText(u"SELECT * FROM a INTO res"_s);
        uitest::Ctl<QPushButton>(w, 1)->click();
        if (w->isVisible()) uitest::Ctl<QPushButton>(w, 2)->click();
    });
    f->WindowProc(WM_COMMAND, 5007, 0);
    EXPECT_TRUE(shown);
    ASSERT_EQ(f->GetChildren().size(), children + 1);
    CTestFrame* table = frameOf(f->GetChildren().back());
    ASSERT_TRUE(table);
    ASSERT_EQ(table->m_layers.size(), 1u);
    EXPECT_EQ(table->m_layers.front(), m_gis->GetLayerByName(u"res"_s));
}

}  // namespace
