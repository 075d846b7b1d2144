/*
 * Exercises the resource module lookpack.so from two directions: its tables are read straight
 * through CResourceModule, and the engine's version check is run on the real file and on copies
 * carrying another version. The patched copies serve both rejection tests, one reading the
 * returned CGisError and the other the exit code and log of a child process. The last test follows
 * the module through the life of a CGisMain, whose strings are empty before loading and again
 * after destruction. XDG_DATA_HOME is process-wide, so the tests that set it do so before creating
 * the engine and clear it afterwards.
 */
#include "core/GisMain.h"
#include "foundation/resource/GRString.h"
#include "foundation/resource/ResourceModule.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>

using namespace Qt::StringLiterals;

namespace {

const QString kLookpack = QStringLiteral(VELTA_BIN_DIR "/lookpack.so");
const CVersionInfo kEngine(VELTA_VERSION_MAJOR, VELTA_VERSION_MINOR, VELTA_VERSION_BUILD);

// A copy of lookpack.so whose ".gisversion" holds another triple (binutils' objcopy rewrites it).
QString patchedCopy(const QTemporaryDir& dir, const CVersionInfo& v)
{
    // Twelve bytes in all, three 32-bit parts with the lowest byte first: a part of 258 is written
    // as 02 01 00 00.
    QByteArray triple;
    for (uint32_t part : {v.m_major, v.m_minor, v.m_build})
        for (int b = 0; b < 4; ++b) triple.append(char(part >> (8 * b)));
    const QString tripleFile = dir.filePath(u"version.bin"_s);
    QFile t(tripleFile);
    EXPECT_TRUE(t.open(QIODevice::WriteOnly));
    t.write(triple);
    // Closing flushes the bytes to disk before objcopy, a separate process, opens the file.
    t.close();
    const QString path = dir.filePath(u"lookpack.so"_s);
    QProcess p;
    // With separate input and output paths objcopy writes a new file and leaves the built module
    // unchanged for the other tests.
    p.start(u"objcopy"_s, {u"--update-section"_s, u".gisversion="_s + tripleFile, kLookpack, path});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // Reading the triple back proves the section was really replaced; otherwise a rejection test
    // could fail for a reason unrelated to the check it targets.
    CVersionInfo check;
    EXPECT_TRUE(GetFileVersion(path, check) && check == v);
    return path;
}

// Reads the log as two-byte UTF-16 units, so the byte count is halved and an odd last byte is
// dropped. A file that cannot be opened gives an empty string, which then fails the caller's
// comparison.
QString logText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    const QByteArray b = f.readAll();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
}

class LookpackTest : public ::testing::Test {
protected:
    void SetUp() override { CGisError::SetConsoleDescriptor(-1); }
    void TearDown() override { CGisError::SetConsoleDescriptor(STDOUT_FILENO); }
};

}  // namespace

TEST_F(LookpackTest, ModuleTablesAreWholeAndUnique)
{
    QString why;
    auto m = CResourceModule::Load(kLookpack, &why);
    ASSERT_TRUE(m) << why.toStdString();
    const res::ResourceTables* t = m->GetTables();
    ASSERT_NE(t, nullptr);
    // Every table file's ids are unique per kind across the module.
    std::set<uint32_t> ids;
    // insert().second is false when the id is already in the set, so a duplicate is reported at
    // its second occurrence.
    for (uint32_t i = 0; i < t->stringCount; ++i) {
        EXPECT_TRUE(ids.insert(t->strings[i].id).second) << "string " << t->strings[i].id << " defined twice";
        EXPECT_NE(t->strings[i].text, nullptr);
    }
    ids.clear();
    for (uint32_t i = 0; i < t->dialogCount; ++i) {
        EXPECT_TRUE(ids.insert(t->dialogs[i].id).second) << "dialog " << t->dialogs[i].id << " defined twice";
        // A template without items may have a null pointer; one with a count must have an array.
        EXPECT_TRUE(t->dialogs[i].count == 0 || t->dialogs[i].items);
    }
    ids.clear();
    for (uint32_t i = 0; i < t->menuCount; ++i) {
        EXPECT_TRUE(ids.insert(t->menus[i].id).second) << "menu " << t->menus[i].id << " defined twice";
        EXPECT_TRUE(t->menus[i].count == 0 || t->menus[i].items);
    }
    // Images are unique by kind and id together, so the kind goes in the upper 32 bits: kind 1
    // with id 5 gives 0x100000005 and does not clash with kind 2, id 5.
    std::set<uint64_t> images;
    for (uint32_t i = 0; i < t->imageCount; ++i)
        EXPECT_TRUE(images.insert((uint64_t(t->images[i].kind) << 32) | t->images[i].id).second)
            << "image " << t->images[i].id << " defined twice";

    // The mixed-value text must begin with "*".
    EXPECT_TRUE(m->LoadString(10112).startsWith(u'*'));
}

TEST_F(LookpackTest, VersionCheckBeforeLoading)
{
    QTemporaryDir dir;
    ASSERT_TRUE(CGisError::Init(dir.path() + u'/'));
    EXPECT_EQ(CGisMain::CheckResourceModule(kLookpack, kEngine), nullptr);

    // Each entry changes one part of the triple, once downwards and twice upwards, so a check that
    // merely asked for "at least this version" would fail here.
    const struct {
        CVersionInfo v;
    } wrong[] = {
        {CVersionInfo(kEngine.m_major, kEngine.m_minor, kEngine.m_build - 1)},
        {CVersionInfo(kEngine.m_major + 1, kEngine.m_minor, kEngine.m_build)},
        {CVersionInfo(kEngine.m_major, kEngine.m_minor + 1, kEngine.m_build)},
    };
    for (const auto& w : wrong) {
        // patchedCopy uses fixed file names, so each pass gets its own directory.
        QTemporaryDir mod;
        const QString path = patchedCopy(mod, w.v);
        CGisError* e = CGisMain::CheckResourceModule(path, kEngine);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_code, 2);
        EXPECT_EQ(e->m_text, plat::Format(u"CGisMain::CGisMain, invalid resource DLL version (%u.%u.%u, requrired: %u.%u.%u)",
                                          w.v.m_major, w.v.m_minor, w.v.m_build, kEngine.m_major, kEngine.m_minor,
                                          kEngine.m_build));
    }
    const QString missing = dir.filePath(u"nothing/lookpack.so"_s);
    CGisError* e = CGisMain::CheckResourceModule(missing, kEngine);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"CGisMain::CGisMain, cannot get version of "_s + missing);
    EXPECT_TRUE(logText(CGisError::GetLogFileName()).contains(e->m_text));
    CGisError::Release();
}

TEST_F(LookpackTest, OneBuildOlderEndsTheProcessWithCode1)
{
    // The fast style forks and runs the statement at once, so the child shares the paths made
    // above. A style that reruns the test from its start would create other temporary directories,
    // and logDir here would stay empty.
    GTEST_FLAG_SET(death_test_style, "fast");
    QTemporaryDir mod, logDir;
    const QString bad = patchedCopy(mod, CVersionInfo(kEngine.m_major, kEngine.m_minor, kEngine.m_build - 1));
    {
        QTemporaryDir xdg;
        qputenv("XDG_DATA_HOME", QFile::encodeName(xdg.path()));
        CGisMain gis(CGisMain::EStartup::Bare);
        // Init runs inside the statement, hence only in the child, which writes its log to logDir.
        // The empty pattern accepts any error output.
        EXPECT_EXIT(
            {
                CGisError::Init(logDir.path() + u'/');
                gis.LoadResourceModule(bad);
            },
            ::testing::ExitedWithCode(1), "");
        // The load was attempted in the child, so the parent's engine still has no module.
        EXPECT_EQ(CGisMain::GetResourceInstance(), nullptr);
        qunsetenv("XDG_DATA_HOME");
    }
    const QStringList logs = QDir(logDir.path()).entryList({u"Velta*.log"_s}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    const QString expected = plat::Format(
        u"  Error 2 (Internal error), CGisMain::CGisMain, invalid resource DLL version (%u.%u.%u, requrired: %u.%u.%u)\r\n",
        kEngine.m_major, kEngine.m_minor, kEngine.m_build - 1, kEngine.m_major, kEngine.m_minor, kEngine.m_build);
    // Only the end of the log is compared, which leaves whatever precedes the message on its line
    // free to vary.
    EXPECT_TRUE(logText(logDir.filePath(logs[0])).endsWith(expected)) << logText(logDir.filePath(logs[0])).toStdString();
}

TEST_F(LookpackTest, EngineStringsComeFromItsModule)
{
    QTemporaryDir xdg;
    qputenv("XDG_DATA_HOME", QFile::encodeName(xdg.path()));
    {
        CGisMain gis(CGisMain::EStartup::Bare);
        EXPECT_TRUE(CGRString(10112).isEmpty()) << "nothing loaded yet";
        gis.LoadResourceModule();
        ASSERT_NE(CGisMain::GetResourceInstance(), nullptr);
        EXPECT_EQ(CGisMain::GetResourceInstance()->GetPath(), CGisMain::GetMapcorePath() + u"lookpack.so"_s);
        const CGRString mixed(10112);
        EXPECT_TRUE(mixed.startsWith(u'*'));
        // MAKEINTRESOURCEW packs the number into a pointer value, so the constructor has to
        // recognise it as an id instead of reading text from that address.
        EXPECT_EQ(CGRString(MAKEINTRESOURCEW(10112)), mixed);
    }
    EXPECT_EQ(CGisMain::GetResourceInstance(), nullptr);
    EXPECT_TRUE(CGRString(10112).isEmpty());
    qunsetenv("XDG_DATA_HOME");
}
