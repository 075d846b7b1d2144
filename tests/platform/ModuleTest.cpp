// Modules: the version section and exported names read without loading; dlopen, dlsym, dlclose;
// the engine's own folder.
#include "PlatformTestSupport.h"
#include "platform/file/File.h"
#include "platform/file/TempFiles.h"
#include "platform/module/Module.h"
#include "platform/path/Path.h"

#include <gtest/gtest.h>

using namespace plat;

namespace {

// A failed read is recorded with EXPECT, because the ASSERT macros return without a value and
// can't be used in a function that returns one. The caller may therefore get an empty array and
// has to check the size itself.
QByteArray ReadAll(const QString& path)
{
    QByteArray b;
    EXPECT_EQ(ReadWholeFile(path, b), FileError::None);
    return b;
}

}  // namespace

TEST(Module, VersionSectionReadWithoutLoading)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("loaded"));
    // The variable has to be set before the module is loaded. The marker file at this path shows
    // whether module code has run: it must be missing after the reads below and present after
    // Load.
    qputenv("PLAT_TEST_MODULE_MARKER", marker.toUtf8());

    ModuleVersion v;
    ASSERT_EQ(ReadModuleVersion(plattest::TestModulePath(), v), ElfResult::Ok);
    // The build number 65539 is above 65535, so this also checks that it isn't cut to 16 bits,
    // which would leave 3.
    EXPECT_EQ(v, (ModuleVersion{7, 42, 65539}));
    EXPECT_TRUE(ModuleExportsSymbol(plattest::TestModulePath(), "PlatTestModuleEntry"));
    // Names are compared without regard to case unless the third argument is false, as the next
    // check shows with the same spelling.
    EXPECT_TRUE(ModuleExportsSymbol(plattest::TestModulePath(), "plattestmoduleENTRY"));
    EXPECT_FALSE(ModuleExportsSymbol(plattest::TestModulePath(), "plattestmoduleENTRY", false));
    EXPECT_FALSE(ModuleExportsSymbol(plattest::TestModulePath(), "VeltaPluginInit2"));
    EXPECT_FALSE(ModuleExportsSymbol(plattest::TestModulePath(), "PlatTestModule"));  // a prefix is not a name
    // The version is read from its section only: neither the module nor the engine exports its
    // symbol, so two modules in one process never resolve to each other's triple.
    EXPECT_FALSE(ModuleExportsSymbol(plattest::TestModulePath(), "velta_gis_version"));
    EXPECT_FALSE(ModuleExportsSymbol(GetEnginePath(), "velta_gis_version"));
    EXPECT_FALSE(PathExists(marker)) << "module code ran while only reading it";

    // The engine library carries the build's version.
    ASSERT_EQ(ReadModuleVersion(GetEnginePath(), v), ElfResult::Ok);
    EXPECT_EQ(v, (ModuleVersion{VELTA_VERSION_MAJOR, VELTA_VERSION_MINOR, VELTA_VERSION_BUILD}));

    // Loading comes after the read-only checks because it creates the marker; done earlier, it
    // would make the check for a missing marker meaningless.
    Module m;
    ASSERT_TRUE(m.Load(plattest::TestModulePath())) << m.ErrorText().toStdString();
    EXPECT_TRUE(PathExists(marker));
    auto entry = m.SymbolAs<int (*)(int)>("PlatTestModuleEntry");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(20), 41);
    EXPECT_EQ(m.Symbol("NoSuchSymbol"), nullptr);
    // The address of a function inside the module is enough to find the file it was loaded from.
    EXPECT_EQ(GetModulePathOf(reinterpret_cast<const void*>(entry)), plattest::TestModulePath());

    // For a library that is already loaded dlopen returns the same handle and counts one more
    // reference, so each object has to give back its own.
    Module again;
    ASSERT_TRUE(again.Load(plattest::TestModulePath()));
    EXPECT_EQ(again.Handle(), m.Handle());
    again.Free();
    m.Free();
    EXPECT_FALSE(m.IsLoaded());
    // The environment belongs to the whole process, so the variable is removed before other tests
    // load the module.
    qunsetenv("PLAT_TEST_MODULE_MARKER");
}

TEST(Module, LoadFailures)
{
    Module m;
    EXPECT_FALSE(m.Load(QStringLiteral("plat_test_module.so")));  // only full paths
    EXPECT_FALSE(m.ErrorText().isEmpty());
    EXPECT_FALSE(m.Load(QStringLiteral("/nonexistent/module.so")));
    EXPECT_FALSE(m.ErrorText().isEmpty());
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("fake.so"));
    // This file exists but has no ELF header, which must be told apart from a file that can't be
    // opened: NotElf for the first, ReadError for the second.
    ASSERT_EQ(WriteFileAtomic(text, "not a module"), FileError::None);
    EXPECT_FALSE(m.Load(text));
    ModuleVersion v;
    EXPECT_EQ(ReadModuleVersion(text, v), ElfResult::NotElf);
    EXPECT_EQ(ReadModuleVersion(dir.filePath(QStringLiteral("missing.so")), v), ElfResult::ReadError);
    EXPECT_FALSE(ModuleExportsSymbol(text, "x"));
}

TEST(Module, DamagedImagesAreRefusedNotRead)
{
    const QByteArray image = ReadAll(plattest::TestModulePath());
    ASSERT_GT(image.size(), 1000);
    ModuleVersion v;
    // Every truncation: a clear answer, never a read past the bytes.
    for (qsizetype cut = 0; cut < image.size(); cut += qMax<qsizetype>(1, image.size() / 97)) {
        const QByteArray part = image.left(cut);
        const ElfResult r = ReadElfVersionSection(part.constData(), size_t(part.size()), v);
        EXPECT_NE(r, ElfResult::Ok) << cut;
        bool found = true;
        // No answer is expected here, since a cut image may or may not still hold the symbol. The
        // call only has to return.
        ElfExportsSymbol(part.constData(), size_t(part.size()), "PlatTestModuleEntry", true, found);
    }
    // Section header fields pointing far away.
    QByteArray bad = image;
    // In a 64-bit ELF header these eight bytes hold the offset of the section header table. Filled
    // with 0x7F they give a huge offset that is still positive as a signed number, so a sign check
    // alone wouldn't catch it.
    for (int i = 0x28; i < 0x30; ++i)
        bad[i] = char(0x7F);  // e_shoff
    EXPECT_EQ(ReadElfVersionSection(bad.constData(), size_t(bad.size()), v), ElfResult::Malformed);
    // Each kind of damage starts from the intact image, so only one header field is wrong at a
    // time.
    bad = image;
    // The field is little-endian, so FF 7F reads as 0x7FFF, or 32767 headers. At 64 bytes each
    // they would need about 2 MB after the table's offset.
    bad[0x3C] = char(0xFF);  // e_shnum
    bad[0x3D] = char(0x7F);
    EXPECT_EQ(ReadElfVersionSection(bad.constData(), size_t(bad.size()), v), ElfResult::Malformed);
    bad = image;
    bad[5] = 2;  // big-endian
    EXPECT_EQ(ReadElfVersionSection(bad.constData(), size_t(bad.size()), v), ElfResult::Unsupported);
    // A whole image still reads.
    EXPECT_EQ(ReadElfVersionSection(image.constData(), size_t(image.size()), v), ElfResult::Ok);
    EXPECT_EQ(v.build, 65539u);
}

TEST(Module, EngineFolder)
{
    const QString folder = GetEngineFolder();
    // The folder comes back with its trailing slash, so a file name can be appended directly.
    EXPECT_EQ(folder, QStringLiteral(VELTA_BIN_DIR "/"));
    EXPECT_EQ(FileNameOf(GetEnginePath()), QStringLiteral("libmapcore.so"));
}

TEST(Module, ExecutablePath)
{
    EXPECT_EQ(FileNameOf(GetExecutablePath()), QStringLiteral("test_platform"));
}
