// User catalogs: file names, creating, renaming and deleting with their files, loading from
// the settings' list.
#include "StyleTestSupport.h"

#include "foundation/error/GisError.h"
#include "platform/text/TextUtil.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/UserStyleCatalogArray.h"

#include <QFile>
#include <QTemporaryDir>

using namespace styletest;

namespace {

// Runs CUserStyleCatalogArray against real files in a temporary folder. The list of file names is
// shared state: the array edits it through a pointer as catalogs come and go, and a later array
// loads from the same list, so it has to outlive both. Some checks read the files back from disk,
// others look only at memory and the list. Destroying an array also saves pending changes, which
// is why the arrays live in inner scopes that end before the final checks. The folder string ends
// in a slash because file names are appended to it directly.
QString Folder(const QTemporaryDir& dir) { return dir.path() + QStringLiteral("/StyleCatalogs/"); }

// A missing file and an empty one both give an empty array, so only a comparison with non-empty
// bytes proves that the file exists.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(UserStyleCatalogs, NewFileNames)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + u'/';
    // The second name is in capitals and still takes number 3, so the comparison ignores case.
    // With 1 and 3 taken, the first gap is 2.
    QStringList names = {QStringLiteral("UserStyleCatalog1.veltaStyleCat"),
                         QStringLiteral("USERSTYLECATALOG3.VELTASTYLECAT")};
    EXPECT_EQ(CUserStyleCatalogArray::sGetFileNameForNewStyleCatalog(names, folder),
              QStringLiteral("UserStyleCatalog2.veltaStyleCat"));
    names.append(QStringLiteral("UserStyleCatalog2.veltaStyleCat"));
    EXPECT_EQ(CUserStyleCatalogArray::sGetFileNameForNewStyleCatalog(names, folder),
              QStringLiteral("UserStyleCatalog4.veltaStyleCat"));
    // A file left on disk by a catalog that is no longer listed keeps its number.
    QFile(folder + QStringLiteral("UserStyleCatalog4.veltaStyleCat")).open(QIODevice::WriteOnly);
    EXPECT_EQ(CUserStyleCatalogArray::sGetFileNameForNewStyleCatalog(names, folder),
              QStringLiteral("UserStyleCatalog5.veltaStyleCat"));
}

TEST(UserStyleCatalogs, CreateRenameDeleteWithFiles)
{
    QTemporaryDir dir;
    const QString folder = Folder(dir);
    QStringList names;
    GUID firstGuid;
    {
        CUserStyleCatalogArray users(nullptr, &names, folder);
        EXPECT_EQ(users.GetUserCatalog(-1), nullptr);
        CStyleCatalog* a = users.CreateNewUserCatalog(QStringLiteral("Первый"));
        CStyleCatalog* b = users.CreateNewUserCatalog(QStringLiteral("Второй"));
        // Copied out because the comparison with the reloaded list comes after this array is gone.
        firstGuid = a->m_guid;
        EXPECT_FALSE(a->m_guid == b->m_guid);
        EXPECT_EQ(names, QStringList({QStringLiteral("UserStyleCatalog1.veltaStyleCat"),
                                      QStringLiteral("UserStyleCatalog2.veltaStyleCat")}));
        // Written at once.
        EXPECT_EQ(ReadAll(folder + names[0]), a->WriteToByteArray());
        EXPECT_EQ(users.GetUserCatalogByGuid(b->m_guid), b);

        // Renamed: written by Save.
        a->m_name = QStringLiteral("Переименован");
        // The name is assigned straight to the field, so the flag that marks a pending change is
        // raised by hand.
        a->m_modified = true;
        users.Save();
        EXPECT_FALSE(a->m_modified);
        // A second object reads the file, so the checks see what is on disk and not the catalog in
        // memory. A null result from ReadFromFile means success.
        CStyleCatalog check(folder + names[0]);
        ASSERT_EQ(check.ReadFromFile(), nullptr);
        EXPECT_EQ(check.m_name, QStringLiteral("Переименован"));
        EXPECT_EQ(check.m_guid, firstGuid);

        // Deleted: out of the list and the settings, the file stays.
        users.DeleteUserCatalog(1);
        EXPECT_EQ(users.GetUserCatalogsCount(), 1);
        EXPECT_EQ(names.size(), 1);
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral("UserStyleCatalog2.veltaStyleCat")));
        const QByteArray deleted = ReadAll(folder + QStringLiteral("UserStyleCatalog2.veltaStyleCat"));
        // A new catalog does not overwrite the file of the deleted one.
        CStyleCatalog* c = users.CreateNewUserCatalog(QStringLiteral("Третий"));
        EXPECT_EQ(c->m_fileName, folder + QStringLiteral("UserStyleCatalog3.veltaStyleCat"));
        EXPECT_EQ(ReadAll(folder + QStringLiteral("UserStyleCatalog2.veltaStyleCat")), deleted);

        // Adopted: keeps GUID, name and styles under a new file.
        auto* adopted = new CStyleCatalog;
        adopted->m_name = QStringLiteral("Чужой");
        // Index -1 adds a new style instead of replacing one.
        adopted->UpdateLineStyle(-1, new CStyleCatalogElementLine, true);
        const GUID adoptedGuid = adopted->m_guid;
        EXPECT_TRUE(users.AddUserCatalog(adopted));
        EXPECT_EQ(adopted->m_guid, adoptedGuid);
        EXPECT_EQ(adopted->m_fileName, folder + QStringLiteral("UserStyleCatalog4.veltaStyleCat"));
        EXPECT_FALSE(adopted->m_modified);
        // Three catalogs have indexes 0 to 2, so 5 is out of range and the call is ignored.
        users.DeleteUserCatalog(5);  // nothing
        EXPECT_EQ(users.GetUserCatalogsCount(), 3);
        // Index 1 is now the third catalog created, since the second was deleted. No Save follows:
        // only the array's destruction can write this line style.
        users.GetUserCatalog(1)->UpdateLineStyle(-1, new CStyleCatalogElementLine, true);
    }
    // The list loads back in its order; the change made before shutdown was saved.
    ASSERT_EQ(names.size(), 3);
    CUserStyleCatalogArray again(nullptr, &names, folder);
    ASSERT_EQ(again.GetUserCatalogsCount(), 3);
    EXPECT_EQ(again.GetUserCatalog(0)->m_guid, firstGuid);
    EXPECT_EQ(again.GetUserCatalog(1)->m_name, QStringLiteral("Третий"));
    // The one line style shows that the destructor wrote the change.
    EXPECT_EQ(again.GetUserCatalog(1)->GetLineCount(), 1);
    EXPECT_EQ(again.GetUserCatalog(2)->m_name, QStringLiteral("Чужой"));
}

TEST(UserStyleCatalogs, LoadingDropsUnreadableButKeepsBadImages)
{
    CCodecScope codec;
    QTemporaryDir dir;
    const QString folder = Folder(dir);
    // The test writes its files before any array exists, and opening a QFile does not create
    // missing folders.
    ASSERT_TRUE(QDir().mkpath(folder));
    // 1: missing; 2: a catalog whose fill image does not decode; 3: not a catalog; 4: empty file.
    QByteArray bad = OracleFile("catalog.bin");
    // The position of the fill depends on a 32-bit value stored in the file, so it is computed
    // from the data.
    const qsizetype fill = 20 + GetU32(bad, 20);
    bad[fill + 48 + 20 + 28 + 32 + 16] = 'X';
    QFile f2(folder + QStringLiteral("two.cat"));
    ASSERT_TRUE(f2.open(QIODevice::WriteOnly));
    f2.write(bad);
    f2.close();
    QFile f3(folder + QStringLiteral("three.cat"));
    ASSERT_TRUE(f3.open(QIODevice::WriteOnly));
    f3.write(QByteArray(40, '\x01'));
    f3.close();
    // The temporary QFile closes at the end of the statement and leaves a file of zero bytes.
    QFile(folder + QStringLiteral("four.cat")).open(QIODevice::WriteOnly);
    QStringList names = {QStringLiteral("one.cat"), QStringLiteral("two.cat"), QStringLiteral("three.cat"),
                         QStringLiteral("four.cat")};
    {
        CUserStyleCatalogArray users(nullptr, &names, folder);
        // Loading also prunes the caller's list. The indexes close up: two.cat becomes 0 and
        // four.cat becomes 1.
        EXPECT_EQ(names, QStringList({QStringLiteral("two.cat"), QStringLiteral("four.cat")}));
        ASSERT_EQ(users.GetUserCatalogsCount(), 2);
        // The damaged image is counted as one bad element, while the line style of the same
        // catalog survives.
        EXPECT_EQ(users.GetUserCatalog(0)->GetBadElementCount(), 1);
        EXPECT_EQ(users.GetUserCatalog(0)->GetLineCount(), 1);
        EXPECT_TRUE(users.GetUserCatalog(1)->IsEmpty());
        // An empty file holds no GUID, so loading has to supply one.
        EXPECT_FALSE(plat::IsNullGuid(users.GetUserCatalog(1)->m_guid));
    }
    // Not modified: the damaged file is left as it was.
    EXPECT_EQ(ReadAll(folder + QStringLiteral("two.cat")), bad);
}
