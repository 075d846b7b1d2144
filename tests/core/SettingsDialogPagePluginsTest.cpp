// The plug-ins page: registering modules with its refusals, loading (and the host's version
// refusal), unloading, automatic-load check boxes and removal, all on the live engine settings.
#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/GisSettings.h"
#include "core/ui/SettingsDialog.h"
#include "core/ui/SettingsDialogPagePluginsCommon.h"
#include "foundation/resource/ResourceModule.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"

#include "common/UiDriver.h"
#include "common/EngineUiFixture.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Defined in SettingsDialogTest.cpp. It has to sit in the global namespace, next to QString, for
// gtest to find it by argument lookup when a comparison fails.
void PrintTo(const QString& s, std::ostream* os);

namespace {

const QString kPluginsDir = QStringLiteral(VELTA_BUILD_DIR "/tests/plugins/");

// Drives the page as a user would: clicks go to real buttons, while the hook answers the file
// dialog and the base fixture collects message box texts in messages. The records edited are those
// of the live engine settings, so each test starts by filling them or by registering through the
// page.
struct PluginsPage : uitest::EngineUiFixture {
    QTemporaryDir files;
    QString nextFile;  // what the file dialog answers; empty: Cancel

    void SetUp() override
    {
        EngineUiFixture::SetUp();
        // An ASSERT that fails in the base SetUp returns only from that function, so the failure
        // has to be tested here before lookpack is used.
        if (HasFatalFailure()) return;
        // The hook reads nextFile at the moment the dialog is asked for, so a test sets the path
        // just before it clicks the button.
        plat::CFileDialog::SetHook([this](plat::CFileDialog& d) {
            EXPECT_TRUE(d.m_bOpenFileDialog);
            EXPECT_EQ(d.m_filter, lookpack->LoadString(10238));
            if (nextFile.isEmpty()) return plat::IDCANCEL;
            d.SetPathName(nextFile);
            return plat::IDOK;
        });
    }
    int OnMessageBox(QWidget* owner, const QString& text, const QString& caption, UINT type) override
    {
        EXPECT_TRUE(caption.isEmpty());
        // Only the icon bits of the type are compared; the button bits are left out by the 0xF0
        // mask.
        EXPECT_EQ(type & 0xF0, plat::MB_ICONERROR);
        return EngineUiFixture::OnMessageBox(owner, text, caption, type);
    }
    void TearDown() override
    {
        // The hook captures this, so it is dropped before the fixture goes. Plug-ins are unloaded
        // next, while the engine still exists; gis can be null when SetUp failed early.
        plat::CFileDialog::SetHook({});
        if (gis) gis->PluginShutdown();
        EngineUiFixture::TearDown();
    }
    // Returns a reference to the engine's own list, so a record pushed here is what the page
    // shows, and a change by the page is seen at once.
    std::vector<CPluginSettingsRecord>& records() { return gis->GetSettings()->m_plugins; }
    // The expected message box text: the general description of the code, a line break, then the
    // detail.
    static QString error(int code, const QString& text) { return CGisError::DescribeErrorCode(code) + u'\n' + text; }
    QString format(unsigned id, const QString& path) { return plat::Format(lookpack->LoadString(id), path); }

    // Runs the dialog with the plug-ins page shown; fn gets the page and its window.
    void run(std::function<void(CSettingsDialogPagePluginsCommon&, QWidget*)> fn, int button = plat::IDCANCEL)
    {
        // Engine settings are passed along with the plug-ins flag, so the page under test is not
        // the first one and has to be looked up by its type.
        CSettingsDialog::CSettingsData data;
        data.m_pGisSettings = gis->GetSettings();
        data.m_bShowPlugins = true;
        CSettingsDialog dlg(nullptr, &data);
        // The handler is registered before DoModal, because DoModal does not return until the
        // dialog has been closed from inside it.
        uitest::OnModal([&](QWidget* w) {
            CSettingsDialogPagePluginsCommon* page = nullptr;
            for (CSettingsDialogPageBase* p : dlg.GetPages())
                if (!page) page = dynamic_cast<CSettingsDialogPagePluginsCommon*>(p);
            // EXPECT and the null checks below are used rather than ASSERT, since leaving the
            // handler here would skip the click that closes the dialog.
            EXPECT_TRUE(page);
            // The engine pages come first; the plug-ins page is shown by selecting its item.
            if (page && page->m_treeItem) dlg.GetTree()->setCurrentItem(page->m_treeItem);
            if (page) {
                EXPECT_TRUE(page->GetDialog()->isVisible());
                fn(*page, page->GetDialog());
            }
            // An ASSERT that fails inside fn returns from fn only, so this click is still reached
            // and the modal loop ends.
            QTest::mouseClick(uitest::Ctl<QPushButton>(w, button), Qt::LeftButton);
        });
        dlg.DoModal();
    }
};

QTreeWidget* list(QWidget* page) { return uitest::Ctl<QTreeWidget>(page, 11274); }
// The page's buttons by id: 11277 registers a module through the file dialog, 11276 removes the
// selected record, 11275 loads it and 11112 unloads it.
void click(QWidget* page, int id) { QTest::mouseClick(uitest::Ctl<QPushButton>(page, id), Qt::LeftButton); }
bool enabled(QWidget* page, int id) { return uitest::Ctl<QPushButton>(page, id)->isEnabled(); }
// Texts of columns 0 to 3: file, name with author, version, and the loaded mark, which is empty
// for an unloaded module. A row that does not exist gives an empty list, so the comparison fails
// instead of reading through null.
QStringList row(QWidget* page, int i)
{
    QTreeWidgetItem* item = list(page)->topLevelItem(i);
    return item ? QStringList{item->text(0), item->text(1), item->text(2), item->text(3)} : QStringList{};
}
void select(QWidget* page, int i) { list(page)->setCurrentItem(list(page)->topLevelItem(i)); }

}  // namespace

TEST_F(PluginsPage, RegisteringModulesAndItsRefusals)
{
    // Copies of one module under names that differ only in letter case.
    const QString lower = files.path() + u"/plug.so"_s;
    const QString upper = files.path() + u"/PLUG.so"_s;
    ASSERT_TRUE(QFile::copy(kPluginsDir + u"TestPlugin.so"_s, lower));
    // QFile::copy does not overwrite, so this fails at once on a file system that ignores letter
    // case; the test needs two separate files.
    ASSERT_TRUE(QFile::copy(kPluginsDir + u"TestPlugin.so"_s, upper));
    const QString noEntry = kPluginsDir + u"TestPluginNoEntry.so"_s;
    const QString loadedPath = kPluginsDir + u"TestPluginB.so"_s;
    // Loaded through the engine alone, with no record made. The list therefore starts empty, yet
    // the module counts as loaded for the last refusal below.
    ASSERT_TRUE(gis->PluginLoad(loadedPath, nullptr, nullptr));

    run([&](CSettingsDialogPagePluginsCommon&, QWidget* page) {
        QTreeWidget* l = list(page);
        // Columns from string 10236, shown in the order 1, 2, 0, 3.
        EXPECT_EQ(l->columnCount(), 4);
        EXPECT_EQ(l->headerItem()->text(0), u"Файл"_s);
        // logicalIndex maps a position on screen to a column, so position 0 shows column 1 and the
        // file, column 0, stands third. Item texts are still addressed by column.
        EXPECT_EQ(l->header()->logicalIndex(0), 1);
        EXPECT_EQ(l->header()->logicalIndex(1), 2);
        EXPECT_EQ(l->header()->logicalIndex(2), 0);
        EXPECT_EQ(l->header()->logicalIndex(3), 3);
        EXPECT_EQ(l->topLevelItemCount(), 0);
        // With no row selected, removing, loading and unloading are all disabled.
        EXPECT_FALSE(enabled(page, 11276));
        EXPECT_FALSE(enabled(page, 11275));
        EXPECT_FALSE(enabled(page, 11112));

        nextFile.clear();  // the file dialog cancelled: nothing
        click(page, 11277);
        nextFile = lower;
        click(page, 11277);
        ASSERT_EQ(records().size(), 1u);
        EXPECT_EQ(records()[0].FileName, lower);
        EXPECT_FALSE(records()[0].autoLoad);
        // Registering stores the path and fills in no plug-in details; name, author and version
        // show placeholders until the module is loaded by the Load button.
        EXPECT_EQ(row(page, 0), (QStringList{lower, u"Unknown (Unknown)"_s, u"0.0.0"_s, QString()}));

        struct Refusal {
            QString path;
            unsigned string;
        } refusals[] = {
            {upper, 10241},                       // registered already, in another letter case
            {noEntry, 10239},                     // a module without the entry
            {files.path() + u"/missing.so"_s, 10239},  // no such file
            {loadedPath, 10240},                  // loaded in the process already
        };
        // Each refusal must give exactly one message, leave code 100 as the last error, and change
        // neither the records nor the rows. The messages are cleared each time so that the cases
        // do not add up.
        for (const Refusal& r : refusals) {
            messages.clear();
            nextFile = r.path;
            click(page, 11277);
            EXPECT_EQ(messages, QStringList{error(100, format(r.string, r.path))}) << r.string;
            EXPECT_EQ(CGisError::GetGisError()->m_code, 100);
            EXPECT_EQ(records().size(), 1u);
            EXPECT_EQ(l->topLevelItemCount(), 1);
        }
    });
    EXPECT_EQ(records().size(), 1u) << "the record stays after Cancel";
}

TEST_F(PluginsPage, LoadWrongVersionAndUnloadOnTheTick)
{
    const QString good = kPluginsDir + u"TestPlugin.so"_s;
    const QString other = kPluginsDir + u"TestPluginOtherVersion.so"_s;
    CPluginSettingsRecord checked;
    checked.FileName = good;
    checked.autoLoad = true;
    // The record is added before the dialog opens, because the rows checked first are those filled
    // from the list on opening.
    records().push_back(checked);

    run([&](CSettingsDialogPagePluginsCommon& p, QWidget* page) {
        QTreeWidget* l = list(page);
        ASSERT_EQ(l->topLevelItemCount(), 1);
        EXPECT_EQ(l->topLevelItem(0)->checkState(0), Qt::Checked);
        EXPECT_TRUE(records()[0].autoLoad) << "filling the rows writes nothing back";

        nextFile = other;
        click(page, 11277);
        ASSERT_EQ(records().size(), 2u);

        // The host refuses the other version with its message; the row stays as it was.
        select(page, 1);
        EXPECT_TRUE(enabled(page, 11275));
        EXPECT_FALSE(enabled(page, 11112));
        click(page, 11275);
        const CVersionInfo* v = gis->GetGisVersion();
        // The refusal quotes the plug-in's version, which here is the host's with the build number
        // one higher. With a host build of 7 the text would end its version in 8.
        const QString versionText = plat::Format(u"CGisMain::PluginLoad, invalid plug-in version: %i.%i.%i, %s",
                                                 int(v->m_major), int(v->m_minor), int(v->m_build) + 1, other);
        EXPECT_EQ(messages, QStringList{error(100, versionText)});
        EXPECT_EQ(row(page, 1), (QStringList{other, u"Unknown (Unknown)"_s, u"0.0.0"_s, QString()}));
        // A refused module must not stay in the engine's list, or the index used for the next load
        // would be shifted.
        EXPECT_EQ(gis->PluginCount(), 0);

        // Loading the good one fills its row.
        select(page, 0);
        click(page, 11275);
        ASSERT_EQ(gis->PluginCount(), 1);
        const QString loaded = lookpack->LoadString(10237);
        // The row joins the plug-in's name and author as "name (author)" and its version numbers
        // with dots, and the last column now holds string 10237.
        EXPECT_EQ(row(page, 0), (QStringList{good, u"Test plug-in (Tests)"_s, u"1.2.3"_s, loaded}));
        EXPECT_EQ(records()[0].Name, u"Test plug-in"_s);
        EXPECT_TRUE(p.IsPluginLoaded(0));
        EXPECT_FALSE(enabled(page, 11275));
        EXPECT_TRUE(enabled(page, 11112));

        // Unloaded by the engine tick: the page's timer sees the list change within 300 ms.
        ASSERT_TRUE(gis->PluginGet(0)->m_settingsPageMarker == nullptr);
        gis->PluginGet(0)->ScheduleToUnload();
        // The tick is called by hand so that the unload happens at a known moment. The row can
        // then be checked twice: still marked as loaded before the page's timer has run, and
        // cleared after it.
        gis->PluginTimerTick();
        EXPECT_EQ(gis->PluginCount(), 0);
        EXPECT_EQ(row(page, 0)[3], loaded) << "until the page's timer runs";
        // 450 ms leaves half a period to spare over the timer's 300 ms.
        uitest::Spin(450);
        EXPECT_EQ(row(page, 0)[3], QString());
        EXPECT_TRUE(enabled(page, 11275));
        EXPECT_FALSE(enabled(page, 11112));

        // The Unload button unloads at once.
        click(page, 11275);
        ASSERT_EQ(gis->PluginCount(), 1);
        // No waiting this time: the button has to refresh the row itself rather than leave it to
        // the timer.
        click(page, 11112);
        EXPECT_EQ(gis->PluginCount(), 0);
        EXPECT_EQ(row(page, 0)[3], QString());
        // The one message is the version refusal from above, so the loads and unloads since then
        // were silent.
        EXPECT_EQ(messages.size(), 1);
    });
}

TEST_F(PluginsPage, CheckBoxesAndRemoval)
{
    for (const char16_t* name : {u"TestPlugin.so", u"TestPluginB.so", u"TestPluginNoEntry.so"}) {
        CPluginSettingsRecord r;
        r.FileName = kPluginsDir + QString::fromUtf16(name);
        records().push_back(r);
    }
    run([&](CSettingsDialogPagePluginsCommon&, QWidget* page) {
        QTreeWidget* l = list(page);
        l->topLevelItem(1)->setCheckState(0, Qt::Checked);
        EXPECT_TRUE(records()[1].autoLoad) << "a tick writes at once";
        EXPECT_FALSE(records()[0].autoLoad);
        l->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        EXPECT_FALSE(records()[1].autoLoad);
        // The third record is ticked so that pairing can be checked after the removal: the flags
        // off, off, on become off, on once row 0 has gone.
        l->topLevelItem(2)->setCheckState(0, Qt::Checked);

        // Removing a loaded one unloads it; rows and records stay paired.
        select(page, 0);
        click(page, 11275);
        ASSERT_EQ(gis->PluginCount(), 1);
        // The selected module is loaded at this point, so removal has to unload it as well as drop
        // its record and its row.
        click(page, 11276);
        EXPECT_EQ(gis->PluginCount(), 0);
        ASSERT_EQ(records().size(), 2u);
        EXPECT_EQ(l->topLevelItemCount(), 2);
        EXPECT_TRUE(records()[0].FileName.endsWith(u"TestPluginB.so"_s));
        EXPECT_FALSE(records()[0].autoLoad);
        EXPECT_TRUE(records()[1].autoLoad);
        EXPECT_EQ(row(page, 1)[0], records()[1].FileName);
        EXPECT_TRUE(messages.isEmpty());
    }, plat::IDOK);
    // This run ended with OK and the earlier tests with Cancel; either way the live list keeps
    // what the page did to it.
    EXPECT_EQ(records().size(), 2u);
}

TEST_F(PluginsPage, LoadingFromThePageAddsThePluginsPagesAndUnloadingRemovesThem)
{
    CPluginSettingsRecord r;
    r.FileName = kPluginsDir + u"TestPluginPages.so"_s;
    records().push_back(r);
    // No engine settings are handed over, so no engine pages are made: the plug-ins page is page 0
    // and its node is the only one at top level. run() is not used, because the test needs the
    // dialog's tree and page list too.
    CSettingsDialog::CSettingsData data;
    data.m_bShowPlugins = true;
    CSettingsDialog dlg(nullptr, &data);
    uitest::OnModal([&](QWidget* w) {
        QWidget* page = dlg.GetPages().at(0)->GetDialog();
        QTreeWidget* tree = uitest::Ctl<QTreeWidget>(w, 11240);
        select(page, 0);
        click(page, 11275);
        ASSERT_EQ(gis->PluginCount(), 1);
        ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
        QTreeWidgetItem* node = tree->topLevelItem(0)->child(0);
        EXPECT_EQ(node->text(0), u"Pages plug-in"_s);
        EXPECT_EQ(node->childCount(), 1);
        // The plug-ins page plus the two pages the plug-in offers, one on its node and one below
        // it.
        EXPECT_EQ(dlg.GetPages().size(), 3u);
        EXPECT_EQ(row(page, 0)[1], u"Pages plug-in (Tests)"_s);
        // Selecting the plug-in's second page puts it on display, so the unload has to take away
        // the very page being shown.
        tree->setCurrentItem(node->child(0));

        click(page, 11112);
        EXPECT_EQ(gis->PluginCount(), 0);
        EXPECT_EQ(tree->topLevelItem(0)->childCount(), 0) << "its node and every page below it are gone";
        EXPECT_EQ(dlg.GetPages().size(), 1u);
        EXPECT_EQ(row(page, 0)[3], QString());
        // The page itself keeps working.
        tree->setCurrentItem(tree->topLevelItem(0));
        EXPECT_TRUE(page->isVisible());
        // Loading again after an unload must build the node and pages anew. The plug-in is left
        // loaded at the end, and TearDown unloads it.
        click(page, 11275);
        EXPECT_EQ(gis->PluginCount(), 1);
        EXPECT_EQ(tree->topLevelItem(0)->childCount(), 1);
        QTest::mouseClick(uitest::Ctl<QPushButton>(w, plat::IDCANCEL), Qt::LeftButton);
    });
    dlg.DoModal();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
}
