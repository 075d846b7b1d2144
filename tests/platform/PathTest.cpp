// Stored Windows paths, full and relative paths against a folder, sibling lookup ignoring case.
#include "platform/file/File.h"
#include "platform/path/Path.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace plat;

TEST(Path, StoredWindowsPathsAreConverted)
{
    // A drive letter is dropped, and what follows decides the kind of path: "D:\Work" becomes
    // "/Work", while "C:Roads" has no separator after the colon and stays relative. The two
    // backslashes before a server name become one slash, and a doubled separator inside a path is
    // merged. Paths that already use slashes pass unchanged.
    const struct {
        const char16_t* stored;
        const char16_t* expected;
    } cases[] = {
        {u"D:\\Work\\Layers\\Roads", u"/Work/Layers/Roads"},
        {u"d:/Work/Roads", u"/Work/Roads"},
        {u"C:Roads", u"Roads"},
        {u"\\\\server\\share\\maps\\a.geoind", u"/server/share/maps/a.geoind"},
        {u"Layers\\Roads", u"Layers/Roads"},
        {u"..\\Data\\\\x.tab", u"../Data/x.tab"},
        {u"/home/user/maps/a", u"/home/user/maps/a"},
        {u"Дороги\\Слой", u"Дороги/Слой"},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FromStoredPath(QString::fromUtf16(c.stored)), QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.stored).toStdString();
}

TEST(Path, FullAndRelativeAgainstAFolder)
{
    // The base may come with or without its trailing slash, and an absolute path ignores it. Dot
    // parts are resolved in order: in "./a/./b/../c" the b is taken back by the "..", leaving
    // /Work/a/c. Going up from the root stays at the root. With an empty base the path is returned
    // as it is.
    const struct {
        const char16_t* base;
        const char16_t* path;
        const char16_t* full;
    } full[] = {
        {u"/Work/", u"Layers/Roads", u"/Work/Layers/Roads"},
        {u"/Work", u"Layers/Roads", u"/Work/Layers/Roads"},
        {u"/Work/", u"/Other/Roads", u"/Other/Roads"},
        {u"/Work/Sub/", u"../Roads", u"/Work/Roads"},
        {u"/Work/", u"./a/./b/../c", u"/Work/a/c"},
        {u"/", u"../../x", u"/x"},
        {u"", u"rel/x", u"rel/x"},
    };
    for (const auto& c : full)
        EXPECT_EQ(MakeFullPath(QString::fromUtf16(c.base), QString::fromUtf16(c.path)), QString::fromUtf16(c.full));

    // A path is shortened only if it lies below the folder. Otherwise it comes back whole, not as
    // a chain of "../", and the same goes for the folder itself and for an empty folder.
    const struct {
        const char16_t* folder;
        const char16_t* path;
        const char16_t* relative;
    } rel[] = {
        {u"/Work/", u"/Work/Layers/Roads", u"Layers/Roads"},
        {u"/Work", u"/Work/Layers/Roads", u"Layers/Roads"},
        {u"/Work/", u"/Other/Roads", u"/Other/Roads"},
        {u"/Work", u"/Work2/Roads", u"/Work2/Roads"},  // a folder ends at a separator
        {u"/Work/", u"/Work/", u"/Work/"},
        {u"", u"/Work/x", u"/Work/x"},
    };
    for (const auto& c : rel)
        EXPECT_EQ(MakeRelativePath(QString::fromUtf16(c.folder), QString::fromUtf16(c.path)), QString::fromUtf16(c.relative));
}

TEST(Path, PartsOfAPath)
{
    // The folder keeps its trailing slash, so joining FolderOf and FileNameOf gives the path
    // again: "/a/b/" and "c.geoind".
    EXPECT_EQ(FolderOf(QStringLiteral("/a/b/c.geoind")), QStringLiteral("/a/b/"));
    EXPECT_EQ(FolderOf(QStringLiteral("c.geoind")), QString());
    EXPECT_EQ(FileNameOf(QStringLiteral("/a/b/c.geoind")), QStringLiteral("c.geoind"));
    // A dot in a folder name doesn't start an extension, and neither does the leading dot of a
    // hidden file in the next check. With several dots the last one counts, so roads.v1.geomap has
    // ".geomap".
    EXPECT_EQ(ExtensionOf(QStringLiteral("/a/b.d/c")), QString());
    EXPECT_EQ(ExtensionOf(QStringLiteral("/a/.hidden")), QString());
    EXPECT_EQ(ExtensionOf(QStringLiteral("/a/roads.v1.geomap")), QStringLiteral(".geomap"));
    EXPECT_EQ(WithoutExtension(QStringLiteral("/a/roads.geomap")), QStringLiteral("/a/roads"));
    EXPECT_EQ(WithTrailingSlash(QStringLiteral("/a")), QStringLiteral("/a/"));
    // An empty path stays empty; adding a slash would turn it into the root.
    EXPECT_EQ(WithTrailingSlash(QString()), QString());
}

TEST(Path, SiblingsFoundIgnoringCase)
{
    QTemporaryDir dir;
    const QString d = dir.path() + u'/';
    // ROADS.SHX and Roads.shx differ only in case and are both made with CreateNew, so the test
    // needs a file system that tells case apart.
    for (const char* name : {"PARCELS.MIF", "parcels.mid", "roads.shp", "ROADS.SHX", "Roads.shx", "roads.dbf"}) {
        File f;
        ASSERT_EQ(f.Open(d + QString::fromLatin1(name), kFileWrite, kShareRead, FileCreate::CreateNew), FileError::None);
    }
    // The extension of the given path is replaced and the name is then matched ignoring case. The
    // result has the spelling found on disk, not the one asked for.
    EXPECT_EQ(FindSiblingNoCase(d + QStringLiteral("PARCELS.MIF"), QStringLiteral(".MID")), d + QStringLiteral("parcels.mid"));
    // The exact name wins; otherwise the first match in sorted order.
    EXPECT_EQ(FindSiblingNoCase(d + QStringLiteral("Roads.shp"), QStringLiteral(".shx")), d + QStringLiteral("Roads.shx"));
    // Neither file is spelled roads.shx exactly, so sorting decides: capital O comes before small
    // o, which puts ROADS.SHX first. The result doesn't depend on the order in which the folder
    // lists its files.
    EXPECT_EQ(FindSiblingNoCase(d + QStringLiteral("roads.shp"), QStringLiteral(".shx")), d + QStringLiteral("ROADS.SHX"));
    EXPECT_EQ(FindSiblingNoCase(d + QStringLiteral("roads.shp"), QStringLiteral(".prj")), QString());
    EXPECT_EQ(FindFileNoCase(d, QStringLiteral("ROADS.DBF")), d + QStringLiteral("roads.dbf"));
    // A folder that doesn't exist gives an empty result, the same as a file that isn't found.
    EXPECT_EQ(FindFileNoCase(d + QStringLiteral("none/"), QStringLiteral("x")), QString());
}
