// Share modes between opens and processes, the retry path, sizes, times and the read-only test.
#include "PlatformTestSupport.h"
#include "platform/file/File.h"
#include "platform/time/Time.h"

#include <chrono>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

using namespace plat;

namespace {

// The file is closed again on return; otherwise its kShareNone would refuse the opens that the
// tests make next.
QString MakeFile(const QTemporaryDir& dir, const char* name, const QByteArray& content)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    File f;
    EXPECT_EQ(f.Open(path, kFileWrite, kShareNone, FileCreate::CreateAlways), FileError::None);
    EXPECT_TRUE(f.WriteExact(content.constData(), content.size()));
    return path;
}

// Two opens of one file, in order. The second succeeds only if the first shares what the second
// wants to do and the second shares what the first already does.
struct ShareCase {
    const char* what;
    uint32_t access1, share1, access2, share2;
    bool secondOpens;
};

// The rule works in both directions. "writer, then index reader" fails although the writer shares
// reading, because the index reader doesn't share the writing already under way. "log reader, then
// exclusive reader" fails for the same reason: the newcomer shares nothing while someone reads.
const ShareCase kShareCases[] = {
    // The layer store's opens: writer = read-write sharing read; log readers share read and write;
    // the index reader shares read only.
    {"writer, then log reader", kFileReadWrite, kShareRead, kFileRead, kShareReadWrite, true},
    {"writer, then second writer", kFileReadWrite, kShareRead, kFileReadWrite, kShareRead, false},
    {"writer, then index reader", kFileReadWrite, kShareRead, kFileRead, kShareRead, false},
    {"index reader, then writer", kFileRead, kShareRead, kFileReadWrite, kShareRead, false},
    {"index reader, then index reader", kFileRead, kShareRead, kFileRead, kShareRead, true},
    {"log reader, then writer", kFileRead, kShareReadWrite, kFileReadWrite, kShareRead, true},
    {"writer sharing all, then writer sharing all", kFileReadWrite, kShareReadWrite, kFileReadWrite, kShareReadWrite, true},
    {"exclusive reader, then log reader", kFileRead, kShareNone, kFileRead, kShareReadWrite, false},
    {"log reader, then exclusive reader", kFileRead, kShareReadWrite, kFileRead, kShareNone, false},
    {"write-only sharing read, then reader sharing write", kFileWrite, kShareRead, kFileRead, kShareReadWrite, true},
    {"write-only sharing read, then write-only", kFileWrite, kShareRead, kFileWrite, kShareReadWrite, false},
};

}  // namespace

// Both opens live in one process, so the marks have to belong to the open and not to the process.
TEST(FileShare, ModeTableWithinOneProcess)
{
    QTemporaryDir dir;
    const QString path = MakeFile(dir, "layer.geomap", "data");
    for (const ShareCase& c : kShareCases) {
        SCOPED_TRACE(c.what);
        File a, b;
        ASSERT_EQ(a.Open(path, c.access1, c.share1, FileCreate::OpenExisting), FileError::None);
        const FileError e = b.Open(path, c.access2, c.share2, FileCreate::OpenExisting);
        EXPECT_EQ(e, c.secondOpens ? FileError::None : FileError::SharingViolation);
        // Closing the first releases its marks: the second open then always succeeds.
        a.Close();
        // b may hold the file from the first attempt, so it is closed before it opens again with
        // the same modes.
        b.Close();
        EXPECT_EQ(b.Open(path, c.access2, c.share2, FileCreate::OpenExisting), FileError::None);
    }
}

// CreateAlways empties an existing file, so the share check has to come before the truncation. If
// it came after, a refused writer would already have destroyed what the reader is using.
TEST(FileShare, RefusedCreateLeavesTheHeldFileWhole)
{
    QTemporaryDir dir;
    const QString path = MakeFile(dir, "Settings.xml", "old content");
    File reader;
    ASSERT_EQ(reader.Open(path, kFileRead, kShareRead, FileCreate::OpenExisting), FileError::None);
    File writer;
    EXPECT_EQ(writer.Open(path, kFileWrite, kShareRead, FileCreate::CreateAlways), FileError::SharingViolation);
    // Still the 11 bytes of "old content".
    EXPECT_EQ(GetFileSize(path), 11);
    reader.Close();
    ASSERT_EQ(writer.Open(path, kFileWrite, kShareRead, FileCreate::CreateAlways), FileError::None);
    EXPECT_EQ(writer.Size(), 0);
}

TEST(FileShare, TwoProcessesOneWriterReadersAlongside)
{
    QTemporaryDir dir;
    const QString path = MakeFile(dir, "roads.geomap", "records");
    Process child;
    ASSERT_TRUE(plattest::StartChild(child, {QStringLiteral("open"), path, QStringLiteral("rw"), QString::number(kShareRead)}))
        << child.ErrorText().toStdString();
    // The child prints "ok" once it holds the file. Without waiting for that line, the opens below
    // could run before the child's and succeed.
    ASSERT_EQ(plattest::ReadLine(child), "ok");

    // A second writer and a reader denying writers are refused; a log reader gets in and reads.
    File f;
    EXPECT_EQ(f.Open(path, kFileReadWrite, kShareRead, FileCreate::OpenExisting), FileError::SharingViolation);
    EXPECT_EQ(f.Open(path, kFileRead, kShareRead, FileCreate::OpenExisting), FileError::SharingViolation);
    ASSERT_EQ(f.Open(path, kFileRead, kShareReadWrite, FileCreate::OpenExisting), FileError::None);
    char buf[7];
    ASSERT_TRUE(f.ReadExactAt(0, buf, 7));
    EXPECT_EQ(QByteArray(buf, 7), "records");
    File other;
    EXPECT_EQ(other.Open(path, kFileRead, kShareReadWrite, FileCreate::OpenExisting), FileError::None);

    // Three attempts 100 ms apart, then the sharing violation.
    const auto t0 = std::chrono::steady_clock::now();
    File w;
    EXPECT_EQ(w.OpenRetry(path, kFileReadWrite, kShareRead, FileCreate::OpenExisting), FileError::SharingViolation);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Three attempts have two pauses between them, 2 * 100 ms. The upper limit is wide so that a
    // loaded machine doesn't fail the test.
    EXPECT_GE(ms, 200);
    EXPECT_LT(ms, 5000);

    // The writer goes away while we retry: a later attempt succeeds.
    child.CloseStdin();
    // The child ends some time after its input closes, so a single open could still be refused. f
    // and other stay open, but they share reading and writing and don't stand in the way.
    ASSERT_EQ(w.OpenRetry(path, kFileReadWrite, kShareRead, FileCreate::OpenExisting, 0, 100, 50), FileError::None);
    EXPECT_EQ(child.Wait(10000), WaitResult::Exited);
}

TEST(FileShare, ChildDeathReleasesItsShareMarks)
{
    QTemporaryDir dir;
    const QString path = MakeFile(dir, "roads.geoind", "GeoIndex");
    Process child;
    ASSERT_TRUE(plattest::StartChild(child, {QStringLiteral("open"), path, QStringLiteral("r"), QString::number(kShareRead)}));
    ASSERT_EQ(plattest::ReadLine(child), "ok");
    File w;
    EXPECT_EQ(w.Open(path, kFileReadWrite, kShareRead, FileCreate::OpenExisting), FileError::SharingViolation);
    // The child is killed while it still holds the file, so it gets no chance to close it. The
    // open that follows has no retry and relies on the marks being gone once Terminate has
    // returned.
    ASSERT_TRUE(child.Terminate());
    EXPECT_EQ(w.Open(path, kFileReadWrite, kShareRead, FileCreate::OpenExisting), FileError::None);
}

TEST(FileShare, OpenErrorsAreDistinct)
{
    QTemporaryDir dir;
    const QString path = MakeFile(dir, "a.dat", "x");
    File f;
    EXPECT_EQ(f.Open(dir.filePath(QStringLiteral("missing")), kFileRead, kShareRead, FileCreate::OpenExisting), FileError::NotFound);
    // CreateNew refuses a file that is already there, even though nobody holds it.
    EXPECT_EQ(f.Open(path, kFileReadWrite, kShareRead, FileCreate::CreateNew), FileError::Exists);
    EXPECT_EQ(f.Open(dir.path(), kFileRead, kShareRead, FileCreate::OpenExisting), FileError::IsDirectory);
    // A missing file is final for the retry path, while a denied access counts as something that
    // may pass.
    EXPECT_FALSE(IsRetryableOpenError(FileError::NotFound));
    EXPECT_TRUE(IsRetryableOpenError(FileError::AccessDenied));
    EXPECT_FALSE(FileErrorText(FileError::NotFound, ENOENT).isEmpty());
}

TEST(FileShare, SizeTimeAndReadOnlyAttribute)
{
    QTemporaryDir dir;
    const QString path = MakeFile(dir, "x.geotab", QByteArray(548, 'a'));
    EXPECT_EQ(GetFileSize(path), 548);
    // A missing file gives -1, which keeps it apart from an empty one with size 0.
    EXPECT_EQ(GetFileSize(dir.filePath(QStringLiteral("none"))), -1);

    FILETIME ft;
    ASSERT_TRUE(GetFileLastWriteTime(path, ft));
    const int64_t now = int64_t(GetSystemTimeAsFileTime().value());
    // FILETIME counts in units of 100 ns, so 600,000,000 units are 60 seconds.
    EXPECT_LT(std::abs(now - int64_t(ft.value())), 600000000ll);  // within a minute

    File f;
    ASSERT_EQ(f.Open(path, kFileReadWrite, kShareRead, FileCreate::OpenExisting), FileError::None);
    FILETIME ft2;
    ASSERT_TRUE(f.GetLastWriteTime(ft2));
    // The time by handle must equal the time by path. It is compared before SetSize, which changes
    // the file's modification time.
    EXPECT_EQ(ft2, ft);
    ASSERT_TRUE(f.SetSize(1000));
    EXPECT_EQ(f.Size(), 1000);
    f.Close();

    EXPECT_FALSE(IsFileReadOnly(path));
    // Mode 0444 takes the write bit from everyone; 0644 gives it back to the owner.
    ASSERT_EQ(chmod(path.toUtf8().constData(), 0444), 0);
    EXPECT_TRUE(IsFileReadOnly(path));
    ASSERT_EQ(chmod(path.toUtf8().constData(), 0644), 0);
    EXPECT_FALSE(IsFileReadOnly(path));
}

TEST(FileShare, SequentialAndPositionedTransfers)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("seq.bin"));
    File f;
    ASSERT_EQ(f.Open(path, kFileReadWrite, kShareRead, FileCreate::CreateNew, kFileWriteThrough), FileError::None);
    ASSERT_TRUE(f.WriteExact("0123456789", 10));
    EXPECT_EQ(f.Position(), 10);
    ASSERT_TRUE(f.WriteExactAt(2, "ab", 2));
    EXPECT_EQ(f.Position(), 10);  // positioned writes leave the file position
    char buf[16] = {};
    // From offset 8 only 2 of the 4 bytes are left, and the exact read reports failure instead of
    // a partial success.
    EXPECT_FALSE(f.ReadExactAt(8, buf, 4));
    EXPECT_EQ(f.LastError(), FileError::ShortRead);
    EXPECT_EQ(f.Seek(0), 0);
    ASSERT_TRUE(f.ReadExact(buf, 10));
    EXPECT_EQ(QByteArray(buf, 10), "01ab456789");
    // At the end of the file a plain Read returns 0, which is not an error, unlike the short exact
    // read above.
    EXPECT_EQ(f.Read(buf, 5), 0);
}

TEST(FileShare, CopyKeepsTimeAndReplacesByRename)
{
    QTemporaryDir dir;
    const QString src = MakeFile(dir, "new.so", "new program file");
    const QString dst = MakeFile(dir, "old.so", "old");
    // The first entry is the access time and the second the modification time. Its half second
    // shows whether the copy keeps the fraction too.
    struct timespec times[2] = {{1000000000, 0}, {1200000000, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, src.toUtf8().constData(), times, 0), 0);
    ASSERT_EQ(chmod(src.toUtf8().constData(), 0750), 0);
    struct stat before {};
    // The inode is noted before the copy, to tell a replaced file from a rewritten one.
    ASSERT_EQ(stat(dst.toUtf8().constData(), &before), 0);

    // Without permission to replace, an existing target is refused; the successful call below
    // needs the flag set.
    EXPECT_EQ(CopyFile(src, dst, false), FileError::Exists);
    ASSERT_EQ(CopyFile(src, dst, true), FileError::None);
    QByteArray got;
    ASSERT_EQ(ReadWholeFile(dst, got), FileError::None);
    EXPECT_EQ(got, "new program file");
    FILETIME a, b;
    ASSERT_TRUE(GetFileLastWriteTime(src, a));
    ASSERT_TRUE(GetFileLastWriteTime(dst, b));
    EXPECT_EQ(a, b);
    struct stat after {};
    ASSERT_EQ(stat(dst.toUtf8().constData(), &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0750u);
    // A process that still has the old file open or mapped keeps the old inode with its content,
    // so replacing a library in use doesn't change code under a running program.
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file, not the old one rewritten
    EXPECT_EQ(CopyFile(dir.filePath(QStringLiteral("none")), dst, true), FileError::NotFound);
}

TEST(FileShare, WildcardSearch)
{
    QTemporaryDir dir;
    for (const char* n : {"mapcore.so", "MapCore.SO.bak", "lookpack.so", "a.xml", "ab.xml", "abc.XML"})
        MakeFile(dir, n, "x");
    // A folder whose name also fits "*.so": it is left out by default and listed only when the
    // third argument is true.
    ASSERT_EQ(CreateFolder(dir.filePath(QStringLiteral("sub.so"))), FileError::None);
    // The results come sorted by name, not in the order of creation. "MapCore.SO.bak" stays out
    // because the pattern has to match up to the end of the name.
    EXPECT_EQ(FindFilesWildcard(dir.path(), QStringLiteral("*.so")), (QStringList{QStringLiteral("lookpack.so"), QStringLiteral("mapcore.so")}));
    EXPECT_EQ(FindFilesWildcard(dir.path(), QStringLiteral("*.so"), true),
              (QStringList{QStringLiteral("lookpack.so"), QStringLiteral("mapcore.so"), QStringLiteral("sub.so")}));
    // The question mark stands for exactly one character, so neither "a.xml" nor "abc.XML" fits.
    EXPECT_EQ(FindFilesWildcard(dir.path(), QStringLiteral("a?.xml")), QStringList{QStringLiteral("ab.xml")});
    EXPECT_EQ(FindFilesWildcard(dir.path(), QStringLiteral("A*.xml")),
              (QStringList{QStringLiteral("a.xml"), QStringLiteral("ab.xml"), QStringLiteral("abc.XML")}));
    EXPECT_EQ(FindFilesWildcard(dir.path(), QStringLiteral("MAPCORE.SO")), QStringList{QStringLiteral("mapcore.so")});
    EXPECT_TRUE(FindFilesWildcard(dir.filePath(QStringLiteral("missing")), QStringLiteral("*")).isEmpty());
    // The name comes first and the pattern second; a star also matches nothing at all.
    EXPECT_TRUE(WildcardMatchNoCase(u"", u"*"));
    EXPECT_FALSE(WildcardMatchNoCase(u"abc", u"*b"));
    // The star can't stop at the first b, at index 2, because "Yb" would be left over; it has to
    // stretch on to the last b.
    EXPECT_TRUE(WildcardMatchNoCase(u"aXbYb", u"a*b"));
    // As on Windows, "*.*" matches a name without a dot, and so does a trailing ".*" in the next
    // line.
    EXPECT_TRUE(WildcardMatchNoCase(u"README", u"*.*"));
    EXPECT_TRUE(WildcardMatchNoCase(u"readme", u"README.*"));
    EXPECT_FALSE(WildcardMatchNoCase(u"readme", u"*.txt"));
}

TEST(FileShare, RacingWritersOnlyOneGetsIn)
{
    QTemporaryDir dir;
    const QString path = MakeFile(dir, "race.geoind", "GeoIndex");
    for (int round = 0; round < 3; ++round) {
        Process p[8];
        // All eight are started before any answer is read, so that their opens can overlap.
        for (Process& c : p)
            ASSERT_TRUE(plattest::StartChild(c, {QStringLiteral("open"), path, QStringLiteral("rw"), QString::number(kShareRead)}));
        int ok = 0, refused = 0;
        for (Process& c : p) {
            const QByteArray line = plattest::ReadLine(c);
            // Each comparison adds 0 or 1. A child that fails with another error raises neither
            // count, and the sums below show it.
            ok += line == "ok";
            refused += line == "err " + QByteArray::number(int(FileError::SharingViolation));
        }
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(refused, 7);
        // The winner keeps the file open until its input closes. Releasing it before all eight
        // have answered could let a slow starter in as a second "ok". Waiting for every exit
        // leaves the file free for the next round.
        for (Process& c : p) {
            c.CloseStdin();
            EXPECT_EQ(c.Wait(20000), WaitResult::Exited);
        }
    }
}
