/*
 * Checks how the settings files survive a round trip through a temporary folder, and how an update
 * script changes the plugin list a single time. Tests place raw bytes in the folder, let the
 * settings objects load and save there, then compare members, file bytes and the lines gathered by
 * the error panel. Where a test loads before saving, that order matters: what Load met decides
 * whether Save may replace a file. The script tests depend in the same way on a journal that
 * outlives the call. One test runs CGisMain itself, with XDG_DATA_HOME pointing at a second
 * temporary folder.
 */
#include "common/QtPrinters.h"
#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "core/settings/SettingsFiles.h"
#include "core/settings/UISettings.h"
#include "foundation/error/GisError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Keeps the text of reports in order of arrival and ignores the error object, so tests can check
// how many there were and which came first.
struct CPanel : CAbstractErrorPanel {
    QStringList lines;
    void OnError(CGisError*, const QString& line) override { lines << line; }
};

class SettingsFilesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    CPanel panel;
    // The trailing slash matters: file() appends the name directly, so without it the files would
    // land beside the folder instead of inside it.
    QString folder() const { return dir.path() + u'/'; }
    QString file(const char16_t* name) const { return folder() + QString::fromUtf16(name); }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Descriptor and panel are set through static calls and outlast the test, so TearDown has
        // to put both back.
        CGisError::SetConsoleDescriptor(-1);
        CGisError::SetErrorPanel(&panel);
    }
    void TearDown() override
    {
        // The panel is a member of the fixture and dies with it; a pointer left behind would
        // dangle in the next test.
        CGisError::SetErrorPanel(nullptr);
        CGisError::SetConsoleDescriptor(STDOUT_FILENO);
    }
    // Replaces whatever the file held. A failed ASSERT here leaves this helper but not the calling
    // test.
    void write(const char16_t* name, const QByteArray& bytes)
    {
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened gives the same empty array as an empty file, so existence is
    // checked separately with QFile::exists.
    QByteArray read(const char16_t* name)
    {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Replaces the previous script but leaves the journal alone, which lets a test run a second
    // script against the guids already recorded.
    void script(const QString& body) { write(settings_files::kUpdateScriptFile, (u"<Script>"_s + body + u"</Script>"_s).toUtf8()); }
};

}  // namespace

TEST_F(SettingsFilesTest, FirstStartWritesAllFilesAndLoadRestoresThem)
{
    CGisSettings s;
    s.Load(folder());
    EXPECT_TRUE(panel.lines.isEmpty()) << "an empty folder is no error";
    // 512 MiB differs from the default of 0x8000000 (128 MiB), so finding it again proves that it
    // came from the file.
    s.VectorCacheSize = 0x20000000;
    s.LayerUpdateCheckInterval = 750;
    s.m_styleCatalogs << u"UserStyleCatalog1.veltaStyleCat"_s;
    s.m_plugins.push_back({});
    s.Save(folder());
    CUISettings ui;
    ui.Load(folder());
    ui.LastSQLQuery = u"SELECT 1"_s;
    ui.Save(folder());
    for (const char16_t* f : {u"Settings.xml", u"Styles.xml", u"UISettings.xml"}) EXPECT_TRUE(QFile::exists(file(f)));
    // FF FE is the byte order mark of little-endian UTF-16. The inputs written by hand in these
    // tests lack it, so it also tells a saved file from a planted one.
    EXPECT_TRUE(read(u"Settings.xml").startsWith("\xFF\xFE"));
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 3) << "no temporary files left";

    CGisSettings back;
    back.Load(folder());
    EXPECT_EQ(back.VectorCacheSize, 0x20000000u);
    EXPECT_EQ(back.LayerUpdateCheckInterval, 750u);
    EXPECT_EQ(back.m_styleCatalogs, QStringList{u"UserStyleCatalog1.veltaStyleCat"_s});
    EXPECT_EQ(back.m_plugins.size(), 1u);
    CUISettings uiBack;
    uiBack.Load(folder());
    EXPECT_EQ(uiBack.LastSQLQuery, u"SELECT 1"_s);

    // Saving what was loaded gives the same bytes (nothing grows from run to run).
    const QByteArray first = read(u"Settings.xml");
    back.Save(folder());
    EXPECT_EQ(read(u"Settings.xml"), first);

    // Without Styles.xml the catalog list is empty unless Settings.xml holds one.
    QFile::remove(file(u"Styles.xml"));
    CGisSettings noStyles;
    noStyles.Load(folder());
    EXPECT_TRUE(noStyles.m_styleCatalogs.isEmpty());
    EXPECT_EQ(noStyles.VectorCacheSize, 0x20000000u);

    // Without Settings.xml Styles.xml is not read, and so not replaced.
    noStyles.Save(folder());
    QFile::remove(file(u"Settings.xml"));
    const QByteArray styles = read(u"Styles.xml");
    CGisSettings fresh;
    fresh.Load(folder());
    // The extra entry makes a rewrite visible: had Save replaced Styles.xml, its bytes would no
    // longer match.
    fresh.m_styleCatalogs << u"other"_s;
    fresh.Save(folder());
    EXPECT_EQ(read(u"Styles.xml"), styles);
    EXPECT_TRUE(QFile::exists(file(u"Settings.xml")));
}

TEST_F(SettingsFilesTest, DamagedFilesAreReportedAndSurviveTheNextSave)
{
    const QByteArray damaged = "<Settings><VectorCacheSize>0x10000000</VectorCache";
    write(u"Settings.xml", damaged);
    // This file is well-formed, yet it stays unread because Settings.xml fails first. It therefore
    // adds no report, and the count below is two, not three.
    write(u"Styles.xml", QByteArray("<Styles><StyleCatalogs><StyleCatalogFile>a</StyleCatalogFile></StyleCatalogs></Styles>"));
    write(u"UISettings.xml", QByteArray("<UISettings><CSQLDlg>"));
    CGisSettings s;
    s.Load(folder());
    CUISettings ui;
    ui.Load(folder());
    ASSERT_EQ(panel.lines.size(), 2);
    EXPECT_TRUE(panel.lines[0].contains(u"CGisSettings::Load"_s));
    EXPECT_TRUE(panel.lines[0].contains(file(u"Settings.xml")));
    EXPECT_TRUE(panel.lines[1].contains(u"CUISettings::Load"_s));
    // The damaged text holds a complete 0x10000000 (256 MiB) before it breaks off, but nothing is
    // taken from a partly parsed file.
    EXPECT_EQ(s.VectorCacheSize, 0x8000000u) << "defaults apply";
    EXPECT_TRUE(s.IsSettingsFileKept());
    EXPECT_TRUE(s.IsStylesFileKept()) << "Styles.xml was not read, so it is not replaced either";

    const QByteArray styles = read(u"Styles.xml");
    s.Save(folder());
    ui.Save(folder());
    EXPECT_EQ(read(u"Settings.xml"), damaged);
    EXPECT_EQ(read(u"Styles.xml"), styles);
    EXPECT_EQ(read(u"UISettings.xml"), QByteArray("<UISettings><CSQLDlg>"));

    // Only a damaged Styles.xml: the settings are read and written, the styles file is kept.
    write(u"Settings.xml", QByteArray("<Settings><VectorCacheSize>0x10000000</VectorCacheSize></Settings>"));
    write(u"Styles.xml", QByteArray("<Styles><StyleCatalogs>"));
    // A new object is used because s already carries the kept marks from its own load.
    CGisSettings t;
    t.Load(folder());
    t.Save(folder());
    EXPECT_FALSE(t.IsSettingsFileKept());
    EXPECT_EQ(t.VectorCacheSize, 0x10000000u);
    // The planted text was plain ASCII, so the mark shows that this file was rewritten while the
    // damaged Styles.xml beside it was left alone.
    EXPECT_TRUE(read(u"Settings.xml").startsWith("\xFF\xFE"));
    EXPECT_EQ(read(u"Styles.xml"), QByteArray("<Styles><StyleCatalogs>"));
}

TEST_F(SettingsFilesTest, UpdateScriptRunsEachCommandOnce)
{
    // The first G1 adds a record and the second is skipped as already performed. The command
    // without a guid is ignored. G2 finds nothing to remove and G3 is not a known command, yet
    // both guids enter the journal and are not tried again.
    script(u"<AddPlugin guid=\"G1\">Plugins\\Some.so</AddPlugin>"
           u"<AddPlugin guid=\"G1\">Plugins\\Other.so</AddPlugin>"
           u"<AddPlugin>NoGuid.so</AddPlugin>"
           u"<RemovePlugin guid=\"G2\">missing.so</RemovePlugin>"
           u"<Unknown guid=\"G3\">x</Unknown>"_s);
    CGisSettings s;
    EXPECT_TRUE(settings_files::ApplyUpdateScript(s, folder()));
    ASSERT_EQ(s.m_plugins.size(), 1u);
    // Backslashes from the script are stored as forward slashes.
    EXPECT_EQ(s.m_plugins[0].FileName, u"Plugins/Some.so"_s);
    EXPECT_TRUE(s.m_plugins[0].autoLoad);
    EXPECT_EQ(s.m_plugins[0].Name, u"Unknown"_s);

    std::unique_ptr<_tagXMLNode> journal(_tagXMLNode::LoadFromFile(file(u"PerformedUpdates.xml")));
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(journal->m_name, u"PerformedUpdates"_s);
    QStringList guids;
    for (const _tagXMLNode* g : journal->m_children) {
        guids << g->m_value;
        const QString* t = g->GetAttrValue(u"time");
        ASSERT_NE(t, nullptr);
        // "0x" and 16 digits make 18 characters, the fixed width of a 64-bit number in
        // hexadecimal.
        EXPECT_TRUE(t->startsWith(u"0x"_s) && t->size() == 18) << t->toStdString();
    }
    // The extra parentheses stop the macro from splitting the braced list at its commas.
    EXPECT_EQ(guids, (QStringList{u"G1"_s, u"G2"_s, u"G3"_s}));

    // The second start changes nothing and writes nothing.
    const QByteArray before = read(u"PerformedUpdates.xml");
    EXPECT_FALSE(settings_files::ApplyUpdateScript(s, folder()));
    EXPECT_EQ(s.m_plugins.size(), 1u);
    EXPECT_EQ(read(u"PerformedUpdates.xml"), before);

    // A removal under a new guid takes the record out once.
    script(u"<RemovePlugin guid=\"G4\">some.so</RemovePlugin>"_s);
    // "some.so" removes "Plugins/Some.so": the match looks at the file name without its folder and
    // ignores letter case.
    EXPECT_TRUE(settings_files::ApplyUpdateScript(s, folder()));
    EXPECT_TRUE(s.m_plugins.empty());
    s.m_plugins.push_back({});
    // By the same matching rule this record would be removed too; it stays because G4 is in the
    // journal by now.
    s.m_plugins.back().FileName = u"/opt/Some.so"_s;
    EXPECT_FALSE(settings_files::ApplyUpdateScript(s, folder()));
    EXPECT_EQ(s.m_plugins.size(), 1u);
}

TEST_F(SettingsFilesTest, AddPluginTurnsAutoLoadOnAndTheEngineSavesAtStart)
{
    QTemporaryDir xdg;
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    // Must be set before the engine creates its settings, since their folder is found through this
    // variable.
    qputenv("XDG_DATA_HOME", QFile::encodeName(xdg.path()));
    {
        const QString data = xdg.path() + u"/Gis Velta Demo/"_s;
        ASSERT_TRUE(QDir().mkpath(data));
        CGisSettings seed;
        CPluginSettingsRecord r;
        r.FileName = u"/opt/velta/plugins/zoneplan.so"_s;
        r.Name = u"Zoneplan"_s;
        seed.m_plugins.push_back(r);
        seed.Save(data);
        QFile f(data + u"UpdateScript.xml"_s);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Has the same file name as the seeded record but another folder, so the script updates
        // that record instead of adding a second: the path is replaced and the name "Zoneplan" is
        // kept.
        f.write("<S><AddPlugin guid=\"{A}\">plugins\\zoneplan.so</AddPlugin></S>");
        f.close();

        CGisMain gis(CGisMain::EStartup::Bare);
        // Loads the seeded file, applies the script and saves the result, all within this call.
        gis.CreateSettings();
        ASSERT_NE(gis.GetSettings(), nullptr);
        ASSERT_EQ(gis.GetSettings()->m_plugins.size(), 1u);
        EXPECT_TRUE(gis.GetSettings()->m_plugins[0].autoLoad);
        EXPECT_EQ(gis.GetSettings()->m_plugins[0].FileName, u"plugins/zoneplan.so"_s);
        EXPECT_EQ(gis.GetSettings()->m_plugins[0].Name, u"Zoneplan"_s);

        CGisSettings onDisk;
        onDisk.Load(data);
        ASSERT_EQ(onDisk.m_plugins.size(), 1u);
        EXPECT_TRUE(onDisk.m_plugins[0].autoLoad) << "saved at start-up";

        // New frames get copies of the defaults.
        gis.GetSettings()->m_defaultMapSettings.NodeSize = 9;
        std::unique_ptr<CMapSettings> map(gis.CreateMapSettings());
        EXPECT_EQ(map->NodeSize, 9);
        // The map was created while the default was 9, so a later change of the default must not
        // reach it.
        gis.GetSettings()->m_defaultMapSettings.NodeSize = 4;
        EXPECT_EQ(map->NodeSize, 9);
        std::unique_ptr<CAttrBrowserSettings> browser(gis.CreateBrowserSettings());
        EXPECT_NE(browser, nullptr);

        // The engine's temporary files follow the settings' folder.
        QTemporaryDir tmp;
        // GetTempFileNameW is static and gets no engine as argument, yet it must pick up the
        // folder from this engine's settings.
        gis.GetSettings()->TemporaryPath = tmp.path() + u'/';
        const QString name = CGisMain::GetTempFileNameW(u"x"_s, nullptr, 3, 1);
        EXPECT_TRUE(name.startsWith(tmp.path() + u"/x"_s)) << name.toStdString();
    }
    // A null array means the variable was not set at all, which differs from set but empty; the
    // two need different calls to restore.
    if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME");
    else qputenv("XDG_DATA_HOME", oldXdg);
}

// With an unreadable journal nobody can tell which commands have run, so none is run and the
// journal stays as it is.
TEST_F(SettingsFilesTest, DamagedJournalStopsTheScript)
{
    script(u"<AddPlugin guid=\"G1\">a.so</AddPlugin>"_s);
    write(u"PerformedUpdates.xml", QByteArray("<PerformedUpdates><Guid>G1"));
    CGisSettings s;
    EXPECT_FALSE(settings_files::ApplyUpdateScript(s, folder()));
    EXPECT_TRUE(s.m_plugins.empty());
    EXPECT_EQ(read(u"PerformedUpdates.xml"), QByteArray("<PerformedUpdates><Guid>G1"));
    EXPECT_EQ(panel.lines.size(), 1);
}

// Here the failure comes at writing, after the command has run. The new record has to be taken out
// again, or the same command would be repeated on a later start.
TEST_F(SettingsFilesTest, UnwritableJournalStopsTheScript)
{
    script(u"<AddPlugin guid=\"G1\">a.so</AddPlugin>"_s);
    // A link into a folder that does not exist: the journal reads as empty and cannot be written.
    ASSERT_TRUE(QFile::link(folder() + u"missing/PerformedUpdates.xml"_s, file(u"PerformedUpdates.xml")));
    CGisSettings s;
    EXPECT_FALSE(settings_files::ApplyUpdateScript(s, folder()));
    EXPECT_TRUE(s.m_plugins.empty()) << "the command is undone, so it runs once the journal can be written";
    ASSERT_EQ(panel.lines.size(), 1);
    EXPECT_TRUE(panel.lines[0].contains(u"the update script is not applied"_s)) << panel.lines[0].toStdString();
}
