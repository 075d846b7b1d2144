// The private temporary folder, temporary files beside planted symlinks, atomic whole-file writes.
#include "PlatformTestSupport.h"
#include "platform/file/File.h"
#include "platform/file/TempFiles.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace plat;

namespace {

QByteArray Utf8(const QString& s) { return s.toUtf8(); }

// Points TMPDIR at a scratch folder for one test and puts it back afterwards.
class TmpDirScope {
public:
    explicit TmpDirScope(const QString& dir) : m_old(qgetenv("TMPDIR")), m_had(qEnvironmentVariableIsSet("TMPDIR"))
    {
        qputenv("TMPDIR", Utf8(dir));
        // The folder is settled once per process, so it has to be reset after TMPDIR changes, or
        // the next call could still return the earlier one.
        ResetPrivateTempFolder();
    }
    ~TmpDirScope()
    {
        if (m_had)
            qputenv("TMPDIR", m_old);
        else
            qunsetenv("TMPDIR");
        // Without this second reset later tests could be handed a folder inside a scratch
        // directory that has since been deleted.
        ResetPrivateTempFolder();
    }

private:
    // The old value is read in the initialiser list, before the constructor body overwrites
    // TMPDIR.
    QByteArray m_old;
    bool m_had;
};

// A failed read is recorded as a test failure but does not stop the test; the caller still gets
// whatever the buffer holds.
QByteArray ReadAll(const QString& path)
{
    QByteArray b;
    EXPECT_EQ(ReadWholeFile(path, b), FileError::None);
    return b;
}

}  // namespace

TEST(TempFiles, PrivateFolderIsOursAndClosed)
{
    QTemporaryDir base;
    // Declared after base, so it is destroyed first: TMPDIR is back in place before the scratch
    // directory is deleted.
    TmpDirScope scope(base.path());
    const QString folder = GetPrivateTempFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(folder.endsWith(u'/'));
    EXPECT_TRUE(folder.startsWith(base.path() + u'/'));
    struct stat st {};
    ASSERT_EQ(lstat(Utf8(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits, which leaves the permissions: full access for the owner
    // and none for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(GetPrivateTempFolder(), folder);  // settled once
}

TEST(TempFiles, PlantedFolderSymlinkIsNotUsed)
{
    QTemporaryDir base, elsewhere;
    // The link takes the name velta- plus the effective user id, for example velta-1000, and
    // points to a real, writable directory. Using it would therefore succeed quietly, which is why
    // the result is compared with this path below.
    const QString stable = base.path() + QStringLiteral("/velta-") + QString::number(geteuid());
    ASSERT_EQ(symlink(Utf8(elsewhere.path()).constData(), Utf8(stable).constData()), 0);
    TmpDirScope scope(base.path());
    const QString folder = GetPrivateTempFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_NE(folder, stable + u'/');
    struct stat st {};
    ASSERT_EQ(lstat(Utf8(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    File f;
    const QString name = CreateTempFile(folder, QStringLiteral("gisTempLayerData"), &f);
    ASSERT_FALSE(name.isEmpty());
    EXPECT_FALSE(name.startsWith(elsewhere.path()));
    // A file created through the link would carry the link's path in its name, so the name check
    // alone could miss it. The link's target must also still be empty.
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
}

TEST(TempFiles, NamesCarryThePrefixAndFourHexDigits)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + u'/';
    const QRegularExpression form(QStringLiteral("^gisTempLayerData[0-9A-F]{4}\\.tmp$"));
    QStringList names;
    for (int i = 0; i < 20; ++i) {
        File f;
        // Starts as an error so that the check for None proves the call has written it.
        FileError e = FileError::Other;
        const QString name = CreateTempFile(folder, QStringLiteral("gisTempLayerData"), &f, kFileReadWrite, kShareRead, &e);
        ASSERT_FALSE(name.isEmpty());
        EXPECT_EQ(e, FileError::None);
        // The pattern is anchored at both ends, so the folder part is cut off before matching.
        EXPECT_TRUE(form.match(name.mid(folder.size())).hasMatch()) << name.toStdString();
        EXPECT_FALSE(names.contains(name));
        names.append(name);
        ASSERT_TRUE(f.IsOpen());
        struct stat st {};
        ASSERT_EQ(fstat(f.Fd(), &st), 0);
        // Read from the open descriptor, so it describes the very file that was created: the owner
        // may read and write, others nothing.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(f.WriteExact("Layer", 5));
        // Opened sharing read only: a second writer is refused.
        File other;
        EXPECT_EQ(other.Open(name, kFileReadWrite, kShareRead, FileCreate::OpenExisting), FileError::SharingViolation);
    }
    // An unwritable folder stops at once with the reason.
    FileError e = FileError::None;
    // The file pointer may be null when just the name or the error is wanted.
    EXPECT_TRUE(CreateTempFile(folder + QStringLiteral("missing/"), QStringLiteral("Test"), nullptr, kFileReadWrite,
                               kShareRead, &e)
                    .isEmpty());
    EXPECT_EQ(e, FileError::NotFound);
}

TEST(TempFiles, PlantedSymlinksAreNeverFollowed)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + u'/';
    // The victim does not exist, so the links dangle. Creating a file through one of them would
    // bring the victim into being, and that is how following a link shows up.
    const QString victim = dir.filePath(QStringLiteral("victim"));
    // Every possible name is a symlink to the victim: nothing may be created through any of them.
    for (int n = 0; n <= 0x7FFF; ++n) {
        // The number is written as four upper-case hex digits, padded with zeros: 255 gives
        // querytemp00FF.tmp.
        const QString link =
            folder + QStringLiteral("querytemp") + QString::number(n, 16).toUpper().rightJustified(4, u'0') + QStringLiteral(".tmp");
        ASSERT_EQ(symlink(Utf8(victim).constData(), Utf8(link).constData()), 0);
    }
    FileError e = FileError::None;
    EXPECT_TRUE(CreateTempFile(folder, QStringLiteral("querytemp"), nullptr, kFileReadWrite, kShareRead, &e, 3000).isEmpty());
    // A dangling link still occupies its name, so each attempt meets an existing entry and the
    // call gives up with Exists.
    EXPECT_EQ(e, FileError::Exists);
    EXPECT_FALSE(PathExists(victim));

    // The file layer refuses a symlink as the last component with no-follow, dangling or not.
    File f;
    const QString link = folder + QStringLiteral("querytemp0000.tmp");
    // OpenAlways creates a missing file, so a followed link would create the victim here rather
    // than just fail to open.
    EXPECT_EQ(f.Open(link, kFileReadWrite, kShareRead, FileCreate::OpenAlways, kFileNoFollow), FileError::SymlinkRefused);
    EXPECT_FALSE(PathExists(victim));
}

TEST(TempFiles, AtomicWriteReplacesWholeAndKeepsMode)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("Settings.xml"));
    ASSERT_EQ(WriteFileAtomic(target, "first"), FileError::None);
    EXPECT_EQ(ReadAll(target), "first");
    // A mode unlike the 0600 of a fresh temporary file, so the later check shows that the
    // replacement took its mode from the old target.
    ASSERT_EQ(chmod(Utf8(target).constData(), 0640), 0);
    ASSERT_EQ(WriteFileAtomic(target, "second, longer"), FileError::None);
    EXPECT_EQ(ReadAll(target), "second, longer");
    struct stat st {};
    ASSERT_EQ(stat(Utf8(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{QStringLiteral("Settings.xml")});

    // A writer that is abandoned leaves the old content and removes its temporary file.
    {
        // This writer leaves its scope without Commit, so its destructor has to remove the
        // temporary file.
        AtomicFileWriter w;
        ASSERT_EQ(w.Begin(target), FileError::None);
        ASSERT_EQ(w.Write(QByteArray("partial")), FileError::None);
        EXPECT_TRUE(PathExists(w.TempPath()));
    }
    EXPECT_EQ(ReadAll(target), "second, longer");
    // Hidden entries are listed too, so a leftover whose name starts with a dot would be counted.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).size(), 1);

    // A folder that does not exist fails cleanly.
    EXPECT_NE(WriteFileAtomic(dir.filePath(QStringLiteral("no/such.xml")), "x"), FileError::None);

    // Without replace, a target created after Begin stays as it is and the copy is dropped.
    const QString late = dir.filePath(QStringLiteral("late.xml"));
    {
        AtomicFileWriter w;
        ASSERT_EQ(w.Begin(late), FileError::None);
        ASSERT_EQ(w.Write(QByteArray("copy")), FileError::None);
        // Creates the target between Begin and Commit, so an existence check made at Begin alone
        // would not notice it.
        ASSERT_EQ(WriteFileAtomic(late, "created in between"), FileError::None);
        EXPECT_EQ(w.Commit(false), FileError::Exists);
    }
    EXPECT_EQ(ReadAll(late), "created in between");
    // The two entries are Settings.xml and late.xml; the refused copy has left nothing behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).size(), 2);
}

TEST(TempFiles, AtomicWriteKilledBeforeRenameLeavesOldFileWhole)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("Workspace.xml"));
    // The old content is 100023 bytes and the child writes 25, so a target that was truncated or
    // partly overwritten would differ clearly.
    const QByteArray old = QByteArray("<Workspace>") + QByteArray(100000, 'w') + "</Workspace>";
    ASSERT_EQ(WriteFileAtomic(target, old), FileError::None);

    Process child;
    ASSERT_TRUE(plattest::StartChild(child, {QStringLiteral("atomic"), target}));
    // The child reports ready after Begin and Write and then sleeps without calling Commit, so it
    // is stopped with new data written but not yet in place.
    ASSERT_EQ(plattest::ReadLine(child), "ready");
    ASSERT_TRUE(child.Terminate());
    // Only the target is checked. The child is killed in its sleep and never reaches the
    // destructor that would remove its temporary file.
    EXPECT_EQ(ReadAll(target), old);
}
