/*
 * Checks version triples: their ordering, reading them from ELF modules, and storing them as XML
 * attributes. The file tests fill the target with a marker triple or zeros first, so a value that
 * was read can be told from one left alone. On failure GetFileVersion must return false and keep
 * the marker.
 */
#include "foundation/version/VersionInfo.h"
#include "foundation/xml/XmlNode.h"
#include "platform/text/TextUtil.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

TEST(VersionInfo, TriplesCompareInOrder)
{
    using V = CVersionInfo;
    const struct {
        V a, b;
        int order;  // -1 a<b, 0 equal, 1 a>b
    } cases[] = {
        {V(1, 2, 3), V(1, 3, 0), -1},
        {V(2, 0, 0), V(1, 9, 9), 1},
        {V(1, 2, 3), V(1, 2, 3), 0},
        {V(1, 2, 3), V(1, 2, 4), -1},
        {V(0, 0, 0x80000000u), V(0, 0, 1), 1},  // unsigned build
        {V(0x80000000u, 0, 0), V(1, 0, 0), 1},
        {V(), V(0, 0, 0), 0},
    };
    // The first part that differs decides, so 2.0.0 is above 1.9.9. Compared as signed, 0x80000000
    // would be negative and sort below 1. Swapping the operands checks that both directions agree.
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.order == 0);
        EXPECT_EQ(c.a < c.b, c.order < 0);
        EXPECT_EQ(c.a > c.b, c.order > 0);
        EXPECT_EQ(c.b < c.a, c.order > 0);
    }
}

TEST(VersionInfo, FileVersionFromModuleSection)
{
    const CVersionInfo engine(VELTA_VERSION_MAJOR, VELTA_VERSION_MINOR, VELTA_VERSION_BUILD);
    for (const char* name : {"/libmapcore.so", "/lookpack.so"}) {
        CVersionInfo v(9, 9, 9);
        ASSERT_TRUE(GetFileVersion(QStringLiteral(VELTA_BIN_DIR) + QLatin1String(name), v)) << name;
        EXPECT_TRUE(v == engine) << name;
    }
    // Not a module, or no such file: false and the triple unchanged.
    CVersionInfo v(4, 5, 6);
    EXPECT_FALSE(GetFileVersion(QStringLiteral(VELTA_TEST_DATA) + u"/no-such-file"_s, v));
    QTemporaryDir dir;
    QFile text(dir.filePath(u"plain.txt"_s));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just text, no ELF header here at all .......................................");
    text.close();
    EXPECT_FALSE(GetFileVersion(text.fileName(), v));
    EXPECT_TRUE(v == CVersionInfo(4, 5, 6));
}

TEST(VersionInfo, DamagedModuleGivesNoVersion)
{
    const QByteArray module = readAll(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"));
    ASSERT_GT(module.size(), 1000);
    QTemporaryDir dir;
    // The section headers sit at the end: a cut file has no readable version.
    for (qsizetype cut : {qsizetype(0), qsizetype(63), module.size() / 2, module.size() - 1}) {
        // The same file is rewritten for each length. 63 is one byte short of an ELF64 file
        // header, and size - 1 takes a single byte off the end of the file.
        QFile f(dir.filePath(u"cut.so"_s));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(module.left(cut));
        f.close();
        CVersionInfo v(7, 7, 7);
        EXPECT_FALSE(GetFileVersion(f.fileName(), v)) << cut;
        EXPECT_TRUE(v == CVersionInfo(7, 7, 7));
    }
}

TEST(VersionInfo, StandardLibraryGuid)
{
    EXPECT_EQ(plat::GuidToString(__GetStandardLibraryGuid()), u"{C0C27908-1EDB-4A9A-B2F4-44BC3F01A9E1}"_s);
}

TEST(VersionInfo, MinimalElfFile)
{
    // A hand-made ELF64 file with (3, 1, 25 * 65536 + 7) and nothing else.
    for (const char* name : {"/elf/min64le"}) {
        CVersionInfo v;
        ASSERT_TRUE(GetFileVersion(QStringLiteral(VELTA_TEST_DATA) + QLatin1String(name), v)) << name;
        // The build number is 1638407, too large for 16 bits, so a reader that kept only the low
        // half would return 7.
        EXPECT_TRUE(v == CVersionInfo(3, 1, 25 * 65536 + 7)) << name;
    }
}

TEST(VersionInfo, XmlAttributes)
{
    _tagXMLNode node;
    CVersionInfo(3, 1, 0x80000001u).ExportAsXML(&node);
    EXPECT_EQ(node.GetAttrCount(), 3);
    EXPECT_EQ(*node.GetAttrValue(u"major"), u"3"_s);
    // 0x80000001 is 2147483649, and subtracting 2^32 gives -2147483647. Reading it back must
    // restore the same 32 bits, as the comparison below checks.
    EXPECT_EQ(*node.GetAttrValue(u"build"), u"-2147483647"_s) << "written as a signed integer";
    CVersionInfo back;
    back.ImportFromXML(&node);
    EXPECT_TRUE(back == CVersionInfo(3, 1, 0x80000001u));

    _tagXMLNode partial;
    partial.AppendAttr(u"major"_s, u"2"_s);
    partial.AppendAttr(u"minor"_s, u"5"_s);
    CVersionInfo v(9, 9, 9);
    v.ImportFromXML(&partial);
    // The missing build attribute becomes 0 instead of keeping the old 9.
    EXPECT_TRUE(v == CVersionInfo(2, 5, 0));
    // A null node, unlike a missing attribute, leaves the whole triple as it was.
    v.ImportFromXML(nullptr);
    EXPECT_TRUE(v == CVersionInfo(2, 5, 0));
}
