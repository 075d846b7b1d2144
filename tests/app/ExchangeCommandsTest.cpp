// "Импорт векторных данных..." (5071) and "Экспорт..." (5073): the files or layers, the
// remembered options in and out of UISettings.xml, the dialogs and the engine's import or export.
#include "FrameTestSupport.h"

#include "app/AppAssembly.h"

#include "common/UiDriver.h"
#include "core/EngineHooks.h"
#include "exchange/ExchangeParams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <deque>

using namespace apptest;
using namespace Qt::StringLiterals;
using uitest::Ctl;

namespace {

// Closes, and counts, every modal window that comes up while it lives.
struct SModalGuard {
    // Polled from the event loop, so it also fires inside the nested loop of a modal window and
    // can close that window while the command that opened it is still waiting.
    QTimer m_timer;
    int m_seen = 0;
    SModalGuard()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || !w->isVisible()) return;
            // Counts ticks that find a visible modal window, so a window that stays open after
            // close() is counted again 5 ms later. The tests compare the count with zero only.
            ++m_seen;
            w->close();
        });
        m_timer.start();
    }
};

// Runs the import and export commands without real system dialogs: a hook answers file dialogs
// from m_answers, in order, and another records message boxes. What a test expects of the dialogs
// in between is set up before WindowProc, since that call returns only after they are closed.
class ExchangeCommandsTest : public FrameTest {
protected:
    struct SAnswer {
        QStringList paths;  // empty: Cancel
        // Goes to m_nFilterIndex as it is; the tests pass 6 along with .wor files.
        int filter = 1;
    };
    std::deque<SAnswer> m_answers;
    int m_fileDialogs = 0;
    QStringList m_captions;
    QString m_filter;

    void SetUp() override
    {
        FrameTest::SetUp();
        // The checks inside the hook run for each file dialog opened, so a dialog without multiple
        // selection fails the test that opened it.
        plat::CFileDialog::SetHook([this](plat::CFileDialog& d) {
            ++m_fileDialogs;
            m_filter = d.m_filter;
            EXPECT_TRUE(d.m_flags & plat::OFN_ALLOWMULTISELECT);
            // A used-up queue also answers Cancel. A command that asks again after a refusal
            // therefore ends instead of looping forever.
            if (m_answers.empty() || m_answers.front().paths.isEmpty()) {
                if (!m_answers.empty()) m_answers.pop_front();
                return int(plat::IDCANCEL);
            }
            d.SetPathNames(m_answers.front().paths);
            d.m_nFilterIndex = m_answers.front().filter;
            m_answers.pop_front();
            return int(plat::IDOK);
        });
        // Takes the place of the hook set by FrameTest::SetUp, which drops the caption, so it has
        // to be set after that call. Text and caption are pushed together, but a test that clears
        // only m_messages leaves the older captions behind.
        plat::SetMessageBoxHook([this](QWidget*, const QString& text, const QString& caption, UINT) {
            m_messages.push_back(text);
            m_captions.push_back(caption);
            return plat::IDOK;
        });
    }
    void TearDown() override
    {
        // The hook holds this, so it is removed before the fixture goes away.
        plat::CFileDialog::SetHook(nullptr);
        FrameTest::TearDown();
    }
    // The frame over an engine that keeps layers.
    CMainFrame* startWithStore()
    {
        startEngine();
        m_gis->CreateStandardStyleCatalog();
        m_gis->CreateVectorStore();
        return startFrame();
    }
    // Writes a layer of two points with one integer column, the values being 7 and 8. The name
    // must end in a three-letter extension, because the last three characters are swapped for the
    // data file: roads.mif gets roads.mid beside it.
    QString writeMif(const QString& name)
    {
        const QString path = m_home.path() + u'/' + name;
        writeFile(path, "Version 300\nCharset \"WindowsCyrillic\"\nDelimiter \",\"\nColumns 1\n  n Integer\nData\n"
                        "Point 1 2\nPoint 3 4\n");
        writeFile(path.left(path.size() - 3) + u"mid"_s, "7\n8\n");
        return path;
    }
};

TEST_F(ExchangeCommandsTest, WorkspaceFilterRefusesSeveralFilesAndTheDialogStaysOpen)
{
    CMainFrame* f = startWithStore();
    EXPECT_TRUE(enabled(5071));
    // The first opening takes the two workspaces and is refused with a message; the second takes
    // the empty entry, which is Cancel. That gives two dialogs, one message and no import dialog.
    m_answers = {{{u"/d/a.wor"_s, u"/d/b.wor"_s}, 6}, {}};
    {
        SModalGuard guard;
        f->WindowProc(WM_COMMAND, 5071, 0);
        EXPECT_EQ(guard.m_seen, 0) << "no import dialog";
    }
    EXPECT_EQ(m_fileDialogs, 2) << "the refused choice asks again";
    EXPECT_EQ(m_messages, QStringList{u"Должен быть выделен только один файл!"_s});
    EXPECT_EQ(m_captions, QStringList{u"Ошибка"_s});
    // Set inside the handler, because the checks there prove nothing if the dialog never opens.
    bool importDialog = false;
    EXPECT_TRUE(m_filter.startsWith(u"Все поддерживаемые форматы (*.mif,*.tab,*.shp,*.dxf,*.dwg)|"_s));

    // Two files under another filter are taken.
    m_messages.clear();
    m_answers = {{{writeMif(u"a.mif"_s), writeMif(u"b.mif"_s)}, 2}};
    uitest::OnModal([&](QWidget* w) {
        importDialog = true;
        // With several files the target is the folder, ending in a slash, and each layer takes its
        // name from its own file.
        EXPECT_EQ(Ctl<QLineEdit>(w, 11482)->text(), m_home.path() + u'/');
        Ctl<QPushButton>(w, 1)->click();
    });
    f->WindowProc(WM_COMMAND, 5071, 0);
    EXPECT_TRUE(importDialog);
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join(u'\n').toStdString();
    EXPECT_TRUE(m_gis->GetLayerByName(u"a"_s));
    EXPECT_TRUE(m_gis->GetLayerByName(u"b"_s));
}

// A workspace goes to the workspace import, whose notices come in one box.
TEST_F(ExchangeCommandsTest, WorkspaceImportShowsItsNotices)
{
    CMainFrame* f = startWithStore();
    // Replaces the fixture's CTestFrame factory with the real map frame, so the workspace import
    // has a genuine map to fill.
    CMainFrame::Hooks().createMap = &velta::CreateMapFrame;
    const QString wor = m_home.path() + u"/city.wor"_s;
    // No file is written for the table "missing", so its layer has to be skipped while the map is
    // still created. The notice names the alias, "Missing", not the table.
    writeFile(wor, "!Workspace\r\n!Version 600\r\n!Charset WindowsCyrillic\r\n"
                   "Open Table \"missing\" As Missing Interactive\r\n"
                   "Map From Missing\r\n  Position (0.05,0.05) Units \"in\" Width 6 Units \"in\" Height 3 Units \"in\"\r\n");
    m_answers = {{{wor}, 6}};
    bool shown = false;
    uitest::OnModal([&](QWidget* w) {
        shown = true;
        EXPECT_EQ(Ctl<QTabWidget>(w, 11480)->tabText(0), u"Рабочий набор MapInfo"_s);
        Ctl<QPushButton>(w, 1)->click();
    });
    f->WindowProc(WM_COMMAND, 5071, 0);
    ASSERT_TRUE(shown);
    ASSERT_EQ(m_captions, QStringList{u"Уведомления"_s}) << m_messages.join(u'\n').toStdString();
    // front() relies on the ASSERT above: one caption means one message, since the hook pushes
    // both.
    EXPECT_TRUE(m_messages.front().contains(u"пропущен слой \"Missing\""_s)) << m_messages.front().toStdString();
    EXPECT_EQ(f->GetChildren().size(), 1) << "the workspace's map";
}

TEST_F(ExchangeCommandsTest, ImportOptionsComeFromAndGoBackToUISettings)
{
    CMainFrame* f = startWithStore();
    CUISettings* ui = m_gis->GetUISettings();
    // Set on the live settings object and not saved, so the values seen in the dialog come from
    // memory.
    ui->MapinfoImportPointSize = 3.5;
    ui->MapinfoImportSegmentsPerEllipse = 48;
    ui->AutocadImportOption11596 = true;
    const QString mif = writeMif(u"roads.mif"_s);
    m_answers = {{{mif}, 1}};
    bool shown = false;
    uitest::OnModal([&](QWidget* w) {
        shown = true;
        EXPECT_EQ(Ctl<QLineEdit>(w, 11453)->text(), u"3.5"_s);
        EXPECT_EQ(Ctl<QLineEdit>(w, 11452)->text(), u"48"_s);
        Ctl<QLineEdit>(w, 11452)->setText(u"16"_s);
        Ctl<QLineEdit>(w, 11453)->setText(u"7.25"_s);
        Ctl<QCheckBox>(w, 11582)->setChecked(false);
        Ctl<QRadioButton>(w, 11490)->setChecked(true);
        // The last part of the target names the layer, so roads.mif arrives as "imported" and not
        // as "roads".
        Ctl<QLineEdit>(w, 11482)->setText(m_home.path() + u"/imported"_s);
        Ctl<QPushButton>(w, 1)->click();
    });
    f->WindowProc(WM_COMMAND, 5071, 0);
    ASSERT_TRUE(shown);
    // The cast gives null both for an absent layer and for one of another kind, so the ASSERT
    // covers the two cases.
    auto* layer = dynamic_cast<CVectorGeoLayer*>(m_gis->GetLayerByName(u"imported"_s));
    ASSERT_TRUE(layer) << "imported into the target";
    EXPECT_EQ(layer->GetStoragePath(), m_home.path() + u"/imported"_s);

    // A second object loaded from disk shows that the import wrote the options out; reading ui
    // would only show that they changed in memory.
    CUISettings fresh;
    fresh.Load();
    EXPECT_EQ(fresh.MapinfoImportSegmentsPerEllipse, 16);
    EXPECT_DOUBLE_EQ(fresh.MapinfoImportPointSize, 7.25);
    EXPECT_FALSE(fresh.MapinfoImportPointAsText);
    EXPECT_FALSE(fresh.MapinfoImportUseVarWChar);
    // Read from the live object, not from fresh, so this says nothing about what the file holds.
    EXPECT_TRUE(ui->AutocadImportOption11596) << "kept while the program runs";

    // Cancel in the import dialog: nothing imported, the settings as they were.
    m_answers = {{{writeMif(u"other.mif"_s)}, 1}};
    uitest::OnModal([&](QWidget* w) {
        Ctl<QLineEdit>(w, 11452)->setText(u"99"_s);
        Ctl<QPushButton>(w, 2)->click();
    });
    f->WindowProc(WM_COMMAND, 5071, 0);
    EXPECT_FALSE(m_gis->GetLayerByName(u"other"_s));
    // 16 is what the first import left; the 99 typed before Cancel must not reach the settings.
    EXPECT_EQ(ui->MapinfoImportSegmentsPerEllipse, 16);
}

TEST_F(ExchangeCommandsTest, ExportChoosesLayersOfEveryKindThenExports)
{
    CMainFrame* f = startWithStore();
    // No layer exists yet, so export is disabled; importing a single one enables it below.
    EXPECT_FALSE(enabled(5073));
    m_answers = {{{writeMif(u"roads.mif"_s)}, 1}};
    uitest::OnModal([&](QWidget* w) { Ctl<QPushButton>(w, 1)->click(); });
    f->WindowProc(WM_COMMAND, 5071, 0);
    CGeoLayer* roads = m_gis->GetLayerByName(u"roads"_s);
    ASSERT_TRUE(roads);
    EXPECT_TRUE(enabled(5073));

    // A copy of what the command asked for, as the chooser gets its parameters by reference and
    // they are checked only after the command has returned.
    SChooseLayerParams asked;
    int chooserRuns = 0;
    m_gis->SetLayerChooser([&](QWidget*, const SChooseLayerParams& params, CGeoLayersArray& chosen) {
        ++chooserRuns;
        asked = params;
        chosen.push_back(roads);
        return int(plat::IDOK);
    });
    // Must come before the command: the dialog is expected to open with this format selected, and
    // the same value is looked for in the saved settings afterwards.
    m_gis->GetUISettings()->ExportFormat = 1;
    const QString target = m_home.path() + u"/out/roads.mif"_s;
    QDir().mkpath(m_home.path() + u"/out"_s);
    uitest::OnModal([&](QWidget* w) {
        EXPECT_EQ(Ctl<QComboBox>(w, 11512)->currentData().toInt(), 1);
        Ctl<QLineEdit>(w, 11506)->setText(target);
        Ctl<QPushButton>(w, 1)->click();
    });
    f->WindowProc(WM_COMMAND, 5073, 0);
    EXPECT_EQ(chooserRuns, 1);
    EXPECT_TRUE(asked.m_multipleChoice);
    EXPECT_TRUE(asked.m_showVector);
    EXPECT_TRUE(asked.m_showQuery);
    EXPECT_TRUE(asked.m_showRaster);
    EXPECT_TRUE(QFile::exists(target));
    // The export writes a pair of files, though only the .mif is named as the target.
    EXPECT_TRUE(QFile::exists(m_home.path() + u"/out/roads.mid"_s));
    CUISettings fresh;
    fresh.Load();
    EXPECT_EQ(fresh.ExportFormat, 1);

    // Nothing chosen: no dialog.
    m_gis->SetLayerChooser([](QWidget*, const SChooseLayerParams&, CGeoLayersArray&) { return int(plat::IDCANCEL); });
    // Lives to the end of the test and would close an export dialog that came up in spite of the
    // cancelled choice, so a failure shows as a count and not as a hang.
    SModalGuard guard;
    f->WindowProc(WM_COMMAND, 5073, 0);
    EXPECT_EQ(guard.m_seen, 0);
}

}  // namespace
