// Mapped windows: alignment, the size check, a file truncated by another process, appends followed
// with pread.
#include "PlatformTestSupport.h"
#include "platform/file/File.h"
#include "platform/file/FileMapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>

using namespace plat;

namespace {

// With i * 7 alone the bytes would repeat every 256, and a copy from the wrong window could still
// match. The i / 251 term shifts them: byte 0 is 0, byte 256 is 1 and byte 65536 is 5.
QByteArray Pattern(int64_t size)
{
    QByteArray b(qsizetype(size), Qt::Uninitialized);
    for (qsizetype i = 0; i < b.size(); ++i)
        b[i] = char((i * 7 + i / 251) & 0xFF);
    return b;
}

// EXPECT is used because gtest's ASSERT macros need a function that returns void.
QString WriteFile(const QTemporaryDir& dir, const QByteArray& data)
{
    const QString path = dir.filePath(QStringLiteral("layer.geomap"));
    File f;
    EXPECT_EQ(f.Open(path, kFileWrite, kShareRead, FileCreate::CreateAlways), FileError::None);
    EXPECT_TRUE(f.WriteExact(data.constData(), data.size()));
    return path;
}

// Gives -1 when the shell can't start or doesn't exit within 20 seconds, so callers compare with 0
// to know the script has finished its work.
int RunShell(const QString& script)
{
    Process p;
    if (!p.Start({QStringLiteral("/bin/sh"), QStringLiteral("-c"), script}))
        return -1;
    return p.Wait(20000) == WaitResult::Exited ? int(p.ExitCode()) : -1;
}

}  // namespace

TEST(FileMapping, WindowsWithinTheFile)
{
    QTemporaryDir dir;
    const QByteArray data = Pattern(5 * kMappingGranularity + 1234);
    const QString path = WriteFile(dir, data);
    File f;
    ASSERT_EQ(f.Open(path, kFileRead, kShareReadWrite, FileCreate::OpenExisting), FileError::None);

    FileMapping m;
    EXPECT_EQ(m.Map(f.Fd(), 4096, 100), FileError::InvalidArgument);  // not on a 64 KiB boundary
    EXPECT_EQ(m.Map(f.Fd(), 0, data.size() + 1), FileError::BeyondEnd);
    EXPECT_EQ(m.Map(f.Fd(), 6 * kMappingGranularity, 1), FileError::BeyondEnd);
    EXPECT_FALSE(m.IsMapped());

    // The last window ends exactly at the end of the file.
    const int64_t start = AlignToMappingGranularity(data.size() - 10);
    // The size is 5 * 65536 + 1234 = 328914. Ten bytes less rounds down to 327680, which leaves a
    // window of 1234 bytes.
    ASSERT_EQ(m.Map(f.Fd(), start, data.size() - start), FileError::None);
    EXPECT_TRUE(m.Contains(data.size() - 1));
    EXPECT_FALSE(m.Contains(start - 1));
    QByteArray out(1200, 0);
    // The last 1200 bytes begin 34 bytes into the window. Copy takes file offsets, not offsets
    // within the window.
    ASSERT_EQ(m.Copy(out.data(), data.size() - out.size(), size_t(out.size())), FileError::None);
    EXPECT_EQ(out, data.right(out.size()));
    EXPECT_EQ(m.Copy(out.data(), data.size() - 4, 8), FileError::BeyondEnd);
    // The file does have this byte, but the window doesn't: BeyondEnd covers both ends of the
    // window.
    EXPECT_EQ(m.Copy(out.data(), start - 1, 2), FileError::BeyondEnd);
}

TEST(FileMapping, FileTruncatedByAnotherProcessGivesAnError)
{
    QTemporaryDir dir;
    const QByteArray data = Pattern(4 * kMappingGranularity);
    const QString path = WriteFile(dir, data);
    File f;
    ASSERT_EQ(f.Open(path, kFileRead, kShareReadWrite, FileCreate::OpenExisting), FileError::None);
    FileMapping m;
    ASSERT_EQ(m.Map(f.Fd(), kMappingGranularity, 2 * kMappingGranularity), FileError::None);
    char buf[64];
    // A good copy before the truncation ties the later failures to the truncation.
    ASSERT_EQ(m.Copy(buf, kMappingGranularity + 10, sizeof buf), FileError::None);

    // The new end, 1000, lies in the file's first page and the window starts at 65536, so no page
    // of the window is backed any more.
    ASSERT_EQ(RunShell(QStringLiteral("truncate -s 1000 '%1'").arg(path)), 0);
    // The pages under the window are gone: an error, not SIGBUS; the process goes on.
    EXPECT_EQ(m.Copy(buf, kMappingGranularity + 10, sizeof buf), FileError::FileShrunk);
    EXPECT_EQ(m.Copy(buf, 3 * kMappingGranularity - 64, sizeof buf), FileError::FileShrunk);
    // A new window is checked against the current size first.
    EXPECT_EQ(m.Map(f.Fd(), kMappingGranularity, 2 * kMappingGranularity), FileError::BeyondEnd);
    ASSERT_EQ(m.Map(f.Fd(), 0, 1000), FileError::None);
    ASSERT_EQ(m.Copy(buf, 0, sizeof buf), FileError::None);
    EXPECT_EQ(QByteArray(buf, sizeof buf), data.left(sizeof buf));

    // A plain fault elsewhere still ends a process: the guard only covers its own copy.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the test again from its start in a new process, so the child has
    // its own file to truncate. The read goes through Data() and not Copy, and volatile keeps the
    // compiler from dropping it.
    EXPECT_DEATH(
        {
            FileMapping w;
            File g;
            g.Open(path, kFileRead, kShareReadWrite, FileCreate::OpenExisting);
            w.Map(g.Fd(), 0, 1000);
            ::ftruncate(::open(path.toUtf8().constData(), O_RDWR), 0);
            volatile uint8_t v = w.Data()[10];
            (void)v;
        },
        "");
}

TEST(FileMapping, AppendsOfAnotherProcessFollowedWithPread)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "HEAD");
    File f;
    ASSERT_EQ(f.Open(path, kFileRead, kShareReadWrite, FileCreate::OpenExisting), FileError::None);
    EXPECT_EQ(f.Size(), 4);
    ASSERT_EQ(RunShell(QStringLiteral("printf 'RECORD1' >> '%1'").arg(path)), 0);
    // The size is asked of the system again, so the growth from 4 to 4 + 7 = 11 shows without
    // reopening.
    EXPECT_EQ(f.Size(), 11);
    char buf[7];
    ASSERT_TRUE(f.ReadExactAt(4, buf, 7));
    EXPECT_EQ(QByteArray(buf, 7), "RECORD1");
    // Only 3 of the 7 bytes exist from offset 8 on.
    EXPECT_FALSE(f.ReadExactAt(8, buf, 7));  // half a record: short, read again later
    EXPECT_EQ(f.LastError(), FileError::ShortRead);
}
