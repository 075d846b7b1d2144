/*
 * Checks how the settings object reads and writes XML, limits its values, finds plug-in records
 * and names new files. The tests make fresh CGisSettings objects, feed them small XML trees
 * through ImportFromXML or set fields directly, and then read the public fields. The key table
 * goes to a shared helper, which gets callbacks for export, import and construction. The last test
 * also needs a live engine, because the style folder lies under the engine's data path.
 */
#include "SettingsTestUtil.h"
#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "foundation/error/GisError.h"
#include "platform/file/TempFiles.h"

#include <QDir>
#include <QFile>
#include <unistd.h>
#include <QTemporaryDir>
#include <memory>

using namespace Qt::StringLiterals;
using settings_test::SKey;

namespace {

// A text that fails to load is reported as a test failure, yet the node is still returned, so
// callers get a non-null pointer either way.
std::unique_ptr<_tagXMLNode> parse(const QString& text)
{
    auto n = std::make_unique<_tagXMLNode>();
    EXPECT_NE(n->Load(text), nullptr);
    return n;
}

}  // namespace

TEST(GisSettingsTest, KeysDefaultsRoundTripAndReadModes)
{
    const QString tmp = CGisSettings::SystemTemporaryPath();
    ASSERT_FALSE(tmp.isEmpty());
    // The second temporary path must be a folder that really exists, since the import replaces an
    // unusable one with the system folder.
    QTemporaryDir other;
    const QString otherTmp = other.path() + u'/';
    // A row holds the key path, the default text, a changed text and a fourth text, which differs
    // from the changed one in the two shortcut rows alone. Cache and mapping sizes are written as
    // 0x with eight digits, so the default vector cache 0x08000000 is 134217728; intervals are
    // decimal.
    const std::vector<SKey> keys = {
        {u"TemporaryPath"_s, tmp, otherTmp, otherTmp},
        {u"VectorCacheSize"_s, u"0x08000000"_s, u"0x10000000"_s, u"0x10000000"_s},
        {u"VectorLoaderMappingSize"_s, u"0x04000000"_s, u"0x08000000"_s, u"0x08000000"_s},
        {u"RasterCacheSize"_s, u"0x10000000"_s, u"0x02000000"_s, u"0x02000000"_s},
        {u"RasterElementCacheSize"_s, u"0x00010000"_s, u"0x00020000"_s, u"0x00020000"_s},
        {u"RasterLoaderMappingSize"_s, u"0x04000000"_s, u"0x01000000"_s, u"0x01000000"_s},
        {u"HatchBrushCacheSize"_s, u"0x0000000A"_s, u"0x00000014"_s, u"0x00000014"_s},
        {u"MapinfoBrushCacheSize"_s, u"0x00000032"_s, u"0x00000064"_s, u"0x00000064"_s},
        {u"StyleBrushCacheSize"_s, u"0x00000100"_s, u"0x00000200"_s, u"0x00000200"_s},
        {u"LayerUpdateCheckInterval"_s, u"500"_s, u"1000"_s, u"1000"_s},
        {u"InternalUpdateCheckInterval"_s, u"300"_s, u"250"_s, u"250"_s},
        {u"LayerControlHighlightLayersWithSelectedObjects"_s, u"True"_s, u"False"_s, u"False"_s},
        {u"RespectReadOnlyFileAttribute"_s, u"True"_s, u"False"_s, u"False"_s},
        {u"UnloadOracleDllWhenFinished"_s, u"False"_s, u"True"_s, u"True"_s},
        {u"DefaultMapSettings/General/NodeSize"_s, u"2"_s, u"3"_s, u"3"_s},
        {u"DefaultBrowserSettings/BrowserSettings/Colors/Null"_s, u"0xFFAAAAAA"_s, u"0x01020304"_s, u"0x01020304"_s},
        {u"MapShortcuts/Shortcut:virtualKey"_s, u"67"_s, u"68"_s, u"0"_s},
        {u"BrowserShortcuts/Shortcut:command"_s, u"57634"_s, u"11111"_s, u"0"_s},
    };
    auto exportTo = [](const CGisSettings& s, _tagXMLNode* n) { s.ExportAsXML(n, nullptr); };
    auto importFrom = [](CGisSettings& s, const _tagXMLNode* n) { s.ImportFromXML(n, nullptr); };
    // The helper receives a factory rather than an object, so it can start from untouched defaults
    // whenever it needs to.
    settings_test::CheckKeyTable<CGisSettings>(keys, exportTo, importFrom,
                                               [] { return std::make_unique<CGisSettings>(); });
}

TEST(GisSettingsTest, SizesParseAnyBaseAndAreClampedIn64Bits)
{
    // Values are limited to 128 up to 1 << 30. 0x100000000 is 2 to the power 32: cut to 32 bits it
    // would become 0 and end at 128, so the upper limit in the result proves the 64-bit reading.
    // -1 ends at the lower limit, so it is taken as signed. Texts that are no number leave the
    // default 0x8000000.
    struct {
        const char16_t* text;
        uint64_t vectorCache;
    } const cases[] = {
        {u"0x10000000", 0x10000000},     {u"268435456", 0x10000000}, {u"0x100000000", 1ull << 30},
        {u"99999999999999", 1ull << 30}, {u"5", 128},                 {u"-1", 128},
        {u"junk", 0x8000000},            {u"", 0x8000000},
    };
    for (const auto& c : cases) {
        // A new object for each case, so that "junk" and the empty text show the default and not
        // the value of the case before.
        CGisSettings s;
        // The temporary node lives to the end of the full expression, so the raw pointer stays
        // valid during the import.
        s.ImportFromXML(parse(u"<S><VectorCacheSize>"_s + QString::fromUtf16(c.text) + u"</VectorCacheSize>"
                              u"<HatchBrushCacheSize>0</HatchBrushCacheSize>"
                              u"<RasterElementCacheSize>0x7FFFFFFF</RasterElementCacheSize></S>"_s)
                            .get(),
                        nullptr);
        EXPECT_EQ(s.VectorCacheSize, c.vectorCache) << QString::fromUtf16(c.text).toStdString();
        // The other two sizes have limits of their own: 0 is raised to 1, and 0x7FFFFFFF is
        // lowered to 1 << 20, which is 1048576.
        EXPECT_EQ(s.HatchBrushCacheSize, 1u);
        EXPECT_EQ(s.RasterElementCacheSize, 1u << 20);
    }
}

TEST(GisSettingsTest, ListsShortcutsAndTemporaryFolder)
{
    CGisSettings s;
    ASSERT_EQ(s.m_mapShortcuts.size(), 27u);
    ASSERT_EQ(s.m_browserShortcuts.size(), 12u);
    // The fields are virtual key, modifier bits and command. 0x2D is the Insert key, and 10 is 8 +
    // 2, where 2 stands for Control.
    EXPECT_EQ(s.m_mapShortcuts[1], (SKeyboardShortcut{0x2D, 10, 57634}));
    EXPECT_EQ(s.m_mapShortcuts[26], (SKeyboardShortcut{0x0D, 2, 40284}));
    EXPECT_EQ(s.m_browserShortcuts[7], (SKeyboardShortcut{0x08, 0, 11392}));
    EXPECT_EQ(s.m_browserShortcuts[11], (SKeyboardShortcut{'F', 1, 11405}));

    // The text mixes present, empty and absent parts on purpose: the map shortcuts are there but
    // empty, while the browser shortcuts are missing and so keep their 12 defaults.
    const QString xml =
        u"<S><TemporaryPath>/no/such/folder/</TemporaryPath><MapShortcuts/>"
        u"<Plugins><Plugin autoLoad=\"True\"><FileName>/opt/a/x.so</FileName><Version major=\"1\"/></Plugin>"
        u"<Plugin><FileName>/opt/b/x.so</FileName></Plugin><plugin/></Plugins>"
        u"<StyleDirectories><StyleDirectoryFile>UserDirectory1.veltaStyleDir</StyleDirectoryFile>"
        u"<StyleDirectoryFile>USERDIRECTORY2.veltaStyleDir</StyleDirectoryFile></StyleDirectories>"
        u"<StyleCatalogs><StyleCatalogFile>UserStyleCatalog2.veltaStyleCat</StyleCatalogFile></StyleCatalogs>"
        u"<DefaultRasterTransformerSettings><PixelSizeUser>0.6</PixelSizeUser></DefaultRasterTransformerSettings>"
        u"</S>"_s;
    s.ImportFromXML(parse(xml).get(), nullptr);
    EXPECT_TRUE(s.m_mapShortcuts.empty()) << "a present empty table replaces the defaults";
    EXPECT_EQ(s.m_browserShortcuts.size(), 12u);
    EXPECT_EQ(s.TemporaryPath, CGisSettings::SystemTemporaryPath()) << "an unusable folder is replaced";
    // The third entry, an empty element with a lower-case name, makes no record.
    ASSERT_EQ(s.m_plugins.size(), 2u);
    EXPECT_TRUE(s.m_plugins[0].autoLoad);
    EXPECT_EQ(s.m_plugins[0].VersionMajor, 1);
    EXPECT_EQ(s.m_plugins[1].Name, QString()) << "absent texts read empty, not \"Unknown\"";
    EXPECT_EQ(s.FindPluginRecordByLastFileNamePart(u"x.so"_s), 0) << "the first of equal names";
    // Case is ignored and a backslash counts as a slash. The folder part "B" rules out /opt/a/x.so
    // and selects the second record.
    EXPECT_EQ(s.FindPluginRecordByLastFileNamePart(u"B\\X.SO"_s), 1);
    // The lowest free number is used and names compare without case: directories 1 and 2 are
    // taken, which gives 3, while for catalogs just 2 is taken, which gives 1.
    EXPECT_EQ(s.GetFileNameForNewStyleDirectory(), u"UserDirectory3.veltaStyleDir"_s);
    EXPECT_EQ(s.GetFileNameForNewStyleCatalog(), u"UserStyleCatalog1.veltaStyleCat"_s);
    EXPECT_EQ(*s.GetRasterTransformerDefaults()->GetChildValue(u"PixelSizeUser"), u"0.6"_s);

    // Temporary files in the configured folder.
    const QString name = s.GetTempFileNameW(u"gisTest"_s);
    // The call also creates the file, which is why it must exist below and is removed by the test.
    ASSERT_FALSE(name.isEmpty());
    EXPECT_TRUE(name.startsWith(s.TemporaryPath + u"gisTest"_s));
    EXPECT_TRUE(name.endsWith(u".tmp"_s));
    EXPECT_TRUE(QFile::exists(name));
    QFile::remove(name);

    // Assignment leaves each object its own raster-transformer defaults.
    {
        // The copy is destroyed at the end of this block. The source is read again after it, to
        // show that its defaults were neither shared with the copy nor freed along with it.
        auto copy = std::make_unique<CGisSettings>();
        *copy = s;
        EXPECT_EQ(copy->m_plugins, s.m_plugins);
        EXPECT_EQ(copy->GetRasterTransformerDefaults()->GetChildCount(), 0);
    }
    EXPECT_EQ(*s.GetRasterTransformerDefaults()->GetChildValue(u"PixelSizeUser"), u"0.6"_s);
}

TEST(GisSettingsTest, PluginRecordsMatchWholeTrailingPathComponents)
{
    // A match must begin at a path separator or at the start of the name. "some.so" is also the
    // tail of "awesome.so", but the character before it is "e", so it fails. A text longer than
    // the file name fails, and so does an empty one.
    struct {
        const char16_t* fileName;
        const char16_t* text;
        bool match;
    } const cases[] = {
        {u"/opt/velta/Tools/Some.so", u"some.so", true},
        {u"/opt/velta/Tools/Some.so", u"tools\\some.so", true},
        {u"/opt/velta/Tools/Some.so", u"Tools/Some.so", true},
        {u"/opt/velta/awesome.so", u"some.so", false},
        {u"/opt/velta/xTools/Some.so", u"Tools/Some.so", false},
        {u"Some.so", u"Plugins/Some.so", false},
        {u"/opt/velta/Tools/Some.so", u"/opt/velta/Tools/Some.so", true},
        {u"/x/opt/velta/Tools/Some.so", u"/opt/velta/Tools/Some.so", false},
        {u"Plugins\\Some.dll", u"plugins/some.dll", true},
        {u"/opt/Some.so", u"", false},
    };
    for (const auto& c : cases) {
        CPluginSettingsRecord r;
        r.FileName = QString::fromUtf16(c.fileName);
        EXPECT_EQ(r.IsLastFilePartEqual(QString::fromUtf16(c.text)), c.match)
            << QString::fromUtf16(c.fileName).toStdString() << " vs " << QString::fromUtf16(c.text).toStdString();
    }
}

TEST(GisSettingsTest, NewStyleDirectoryNameSkipsFilesLeftInTheStyleFolder)
{
    QTemporaryDir xdg;
    ASSERT_TRUE(xdg.isValid());
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    // Set before the engine is built, because the style folder is derived from the engine's data
    // path.
    qputenv("XDG_DATA_HOME", QFile::encodeName(xdg.path()));
    CGisError::SetConsoleDescriptor(-1);
    {
        CGisMain gis(CGisMain::EStartup::Bare);
        const QString folder = CGisMain::GetApplicationDataPath() + u"ObjectStyles/"_s;
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile left(folder + u"UserDirectory1.veltaStyleDir"_s);
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
        left.close();
        CGisSettings s;
        // Number 1 is taken on disk alone and number 2 in the list alone, in lower case. Both
        // sources have to be looked at to arrive at 3.
        s.m_styleDirectories = QStringList{u"userdirectory2.veltastyledir"_s};
        EXPECT_EQ(s.GetFileNameForNewStyleDirectory(), u"UserDirectory3.veltaStyleDir"_s);
    }
    // The engine is already gone at the end of the block above, so the environment changes back
    // with no engine alive.
    if (old.isNull()) qunsetenv("XDG_DATA_HOME");
    else qputenv("XDG_DATA_HOME", old);
    CGisError::SetConsoleDescriptor(STDOUT_FILENO);
}
