// The file layer's test hook for failing writes, syncs, truncations and renames, and file ids.
#include "PlatformTestSupport.h"
#include "platform/file/File.h"
#include "platform/file/FileFaults.h"

#include <QFile>
#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace plat;

// Each round faults the same 10-byte write through three routes: WriteExactAt, Write and the raw
// WriteFd. The hook gets the operation and its byte count and returns the fault to apply, so the
// SetSize calls and the 4-byte write of the same round pass.
TEST(FileFaults, EachKindFailsTheCallItIsGivenAndNoOther)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    File f;
    ASSERT_EQ(f.Open(path, kFileReadWrite, kShareNone, FileCreate::CreateAlways), FileError::None);
    const char bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct SCase {
        FileFault kind;
        int64_t written;  // bytes that reach the file
        FileError error;
    } cases[] = {{FileFault::Error, 0, FileError::Other}, {FileFault::NoSpace, 0, FileError::NoSpace},
                 {FileFault::Short, 5, FileError::NoSpace}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(int(c.kind));
        int calls = 0;
        // The lambda holds calls and c by reference, so it has to be replaced before another file
        // operation runs after the round.
        SetFileFaultHook([&](const SFileOpInfo& op) {
            ++calls;
            return op.op == FileOp::Write && op.count == 10 ? c.kind : FileFault::None;
        });
        ASSERT_TRUE(f.SetSize(0));
        EXPECT_FALSE(f.WriteExactAt(0, bytes, 10));
        EXPECT_EQ(f.LastError(), c.error);
        EXPECT_EQ(f.Size(), c.written);
        // Emptied again so that the size checked below comes from the next write alone.
        ASSERT_TRUE(f.SetSize(0));
        f.Seek(0);
        // A write cut short reports the 5 bytes it moved; a write that moved nothing reports -1,
        // not 0.
        EXPECT_EQ(f.Write(bytes, 10), c.written ? c.written : -1);
        EXPECT_EQ(f.Size(), c.written);
        // Cleared first, so a nonzero value afterwards comes from WriteFd, even when it returns 5.
        errno = 0;
        EXPECT_EQ(WriteFd(f.Fd(), bytes, 10), c.written ? c.written : -1);
        EXPECT_NE(errno, 0);
        // Other sizes go through.
        EXPECT_TRUE(f.WriteExactAt(0, bytes, 4));
        // Two SetSize calls and four writes make six; the bound leaves room for several hook calls
        // per operation.
        EXPECT_GE(calls, 6);
    }
    // Syncs, truncations and renames fail when asked; off, nothing fails.
    SetFileFaultHook([](const SFileOpInfo& op) { return op.op == FileOp::Write ? FileFault::None : FileFault::Error; });
    EXPECT_FALSE(f.Flush());
    EXPECT_FALSE(f.SetSize(1));
    EXPECT_NE(MoveFile(path, dir.filePath(QStringLiteral("g")), true), FileError::None);
    SetFileFaultHook(nullptr);
    EXPECT_TRUE(f.Flush());
    EXPECT_TRUE(f.WriteExactAt(0, bytes, 10));
    EXPECT_EQ(WriteFd(f.Fd(), bytes, 10), 10);
    f.Close();
    EXPECT_EQ(MoveFile(path, dir.filePath(QStringLiteral("g")), true), FileError::None);
}

TEST(FileFaults, FileIdsNameOneFileUnderEverySpelling)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("b"));
    for (const QString& p : {a, b}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A hard link is a second name for the same inode, while a symbolic link is an inode of its
    // own. Equal ids for both therefore mean that GetFileId follows the symbolic link.
    ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(dir.filePath(QStringLiteral("hard"))).constData()), 0);
    ASSERT_TRUE(QFile::link(a, dir.filePath(QStringLiteral("soft"))));
    SFileId ida, other;
    ASSERT_TRUE(GetFileId(a, ida));
    for (const char* name : {"hard", "soft", "./a"}) {
        SFileId id;
        ASSERT_TRUE(GetFileId(dir.path() + QStringLiteral("/") + QLatin1String(name), id)) << name;
        EXPECT_EQ(id, ida) << name;
    }
    ASSERT_TRUE(GetFileId(b, other));
    EXPECT_FALSE(other == ida);
    SFileId none;
    EXPECT_FALSE(GetFileId(dir.filePath(QStringLiteral("missing")), none));
}
