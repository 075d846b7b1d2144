// The autosaved workspaces dialog: order by write time with ties, the empty folder, the buttons
// and the check box, driven by control id.
#include "AppTestSupport.h"
#include "app/StartupDialog.h"
#include "common/UiDriver.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTreeWidget>
#include <fcntl.h>
#include <sys/stat.h>

using namespace apptest;
using namespace Qt::StringLiterals;

namespace {

class StartupDialogTest : public AppTest {
protected:
    // An autosave that does not load (its open reports its path) with a write time in ns.
    QString autosave(int n, int64_t ns)
    {
        const QString name = u"VeltaAutosave"_s + QString::number(n, 16).toUpper().rightJustified(8, u'0') + u".geoProject"_s;
        const QString path = CMainFrame::AutosaveFolder() + name;
        writeFile(path, QByteArray("broken ") + QByteArray::number(n));
        timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        return name;
    }
    // The start with the messages caught; a frame without autosaves shows no dialog at start.
    void begin()
    {
        startEngine();
        m_frame = std::make_unique<CMainFrame>(m_gis.get());
        ASSERT_EQ(m_frame->OnCreate(), 0);
        m_frame->show();
        plat::SetMessageBoxHook([this](QWidget*, const QString& text, const QString&, UINT) {
            m_messages << text;
            return plat::IDOK;
        });
    }
    // The paths whose open failed, in order.
    QStringList opened() const
    {
        QStringList out;
        for (const QString& m : m_messages)
            if (m.startsWith(u"Невозможно открыть файл проекта "_s)) out << QFileInfo(m.mid(32)).fileName();
        return out;
    }
    QStringList m_messages;
};

TEST_F(StartupDialogTest, NewestFirstTiesInNameOrderAndTheRows)
{
    begin();
    const int64_t t = int64_t(1700000000) * 1000000000;
    // Same second, 1 ns apart for the newest; a tie of two names.
    const QString a = autosave(1, t + 5), b = autosave(2, t + 6), c = autosave(3, t + 5), d = autosave(4, t - 1000);
    const std::vector<CStartupDialog::SFound> found = CStartupDialog::FindAutosaves(CMainFrame::AutosaveFolder());
    QStringList names;
    for (const auto& f : found) names << f.name;
    EXPECT_EQ(names, (QStringList{b, a, c, d}));
    // A folder with a matching name is no autosave.
    QDir().mkpath(CMainFrame::AutosaveFolder() + u"VeltaAutosave0000000A.geoProject"_s);
    EXPECT_EQ(CStartupDialog::FindAutosaves(CMainFrame::AutosaveFolder()).size(), 4u);

    CStartupDialog dialog(m_frame.get(), m_gis.get());
    QStringList rows;
    bool selectedEnabled = true;
    uitest::OnModal([&](QWidget* w) {
        auto* list = uitest::Ctl<QTreeWidget>(w, 1011);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->columnCount(), 3);
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows << list->topLevelItem(i)->text(0) + u'|' + list->topLevelItem(i)->text(2);
        EXPECT_FALSE(list->topLevelItem(0)->text(1).isEmpty());
        selectedEnabled = uitest::Ctl<QPushButton>(w, 1013)->isEnabled();
        // The newest first: its row 1 opens.
        uitest::Ctl<QPushButton>(w, 1012)->click();
    });
    EXPECT_EQ(dialog.DoModal(), plat::IDOK);
    EXPECT_EQ(rows, (QStringList{u"1|8"_s, u"2|8"_s, u"3|8"_s, u"4|8"_s}));
    EXPECT_FALSE(selectedEnabled);
    EXPECT_EQ(opened(), QStringList{b});
}

TEST_F(StartupDialogTest, NoAutosaveGivesNoAndTheMessageOnTheCommand)
{
    begin();
    CStartupDialog dialog(m_frame.get(), m_gis.get());
    EXPECT_EQ(dialog.DoModal(), plat::IDNO);
    EXPECT_TRUE(m_messages.isEmpty());
    m_frame->WindowProc(WM_COMMAND, 5061, 0);
    EXPECT_EQ(m_messages, QStringList{u"Нет автоматически сохраненных проектов!"_s});
}

TEST_F(StartupDialogTest, SelectionButtonsDoubleClickAndTheCheckBox)
{
    begin();
    const int64_t t = int64_t(1700000000) * 1000000000;
    const QString a = autosave(1, t), c = autosave(3, t + 2000);
    autosave(2, t + 1000);
    // A double click on the empty part with nothing selected: closed, nothing opened.
    {
        CStartupDialog dialog(m_frame.get(), m_gis.get());
        uitest::OnModal([&](QWidget* w) {
            auto* list = uitest::Ctl<QTreeWidget>(w, 1011);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, list->viewport()->height() - 4));
        });
        EXPECT_EQ(dialog.DoModal(), plat::IDOK);
        EXPECT_TRUE(opened().isEmpty());
    }
    // Two rows selected: 1013 enabled, both open in row order.
    {
        CStartupDialog dialog(m_frame.get(), m_gis.get());
        bool enabled = false;
        uitest::OnModal([&](QWidget* w) {
            auto* list = uitest::Ctl<QTreeWidget>(w, 1011);
            list->topLevelItem(2)->setSelected(true);
            list->topLevelItem(0)->setSelected(true);
            enabled = uitest::Ctl<QPushButton>(w, 1013)->isEnabled();
            uitest::Ctl<QPushButton>(w, 1013)->click();
        });
        EXPECT_EQ(dialog.DoModal(), plat::IDOK);
        EXPECT_TRUE(enabled);
        EXPECT_EQ(opened(), (QStringList{c, a}));
    }
    // 1014 unticked and Cancel: off at once, written at the close.
    m_messages.clear();
    ASSERT_EQ(m_frame->GetSettings().showStartupDialog, 1);
    {
        CStartupDialog dialog(m_frame.get(), m_gis.get());
        uitest::OnModal([&](QWidget* w) {
            auto* box = uitest::Ctl<QCheckBox>(w, 1014);
            EXPECT_TRUE(box->isChecked());
            box->click();
            uitest::Ctl<QPushButton>(w, 2)->click();
        });
        EXPECT_EQ(dialog.DoModal(), plat::IDCANCEL);
    }
    EXPECT_EQ(m_frame->GetSettings().showStartupDialog, 0);
    EXPECT_TRUE(opened().isEmpty());
    EXPECT_TRUE(m_frame->OnClose());
    SMainFrameOptions read;
    InitMainFrameSettings(&read);
    LoadMainFrameSettings(&read);
    EXPECT_EQ(read.showStartupDialog, 0);
}

}  // namespace
