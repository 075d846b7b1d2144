/*
 * Exercises reference counting, a growable buffer and a stopwatch. The buffer tests put one type
 * into three roles: plain storage, a write stream that gathers reservations and empties them into
 * a descriptor, and a read stream fed from a descriptor or a block of memory. Calls that can fail
 * on output return an error object, with null for success, while reads return a pointer, with null
 * when the bytes are not there. The helper file uses one descriptor for both directions, so its
 * offset is shared state, and a test that reads back its own output first seeks to 0.
 */
#include "foundation/base/AutoRelease.h"
#include "foundation/base/GrowBuffer.h"
#include "foundation/base/TimeCounter.h"
#include "foundation/error/GisError.h"
#include "platform/time/Time.h"

#include <QTemporaryDir>
#include <QThread>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The count lives outside the object because the object is gone once Release() has destroyed it;
// the int must outlive every instance.
struct Counted : CAutoRelease {
    explicit Counted(int* d) : deaths(d) {}
    ~Counted() override { ++*deaths; }
    int* deaths;
};

// A file in a private temporary folder, open for reading and writing.
class TempFile {
public:
    TempFile()
    {
        m_path = m_dir.filePath(QStringLiteral("buffer.bin")).toStdString();
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    }
    ~TempFile()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    int fd() const { return m_fd; }
    // Seeking to the end gives the size and leaves the offset there, since pread does not move it.
    // A sequential write that follows appends, so a test can look at the file between two flushes.
    std::string contents() const
    {
        std::string s(size_t(::lseek(m_fd, 0, SEEK_END)), '\0');
        ::pread(m_fd, s.data(), s.size(), 0);
        return s;
    }
    // pwrite leaves the offset alone, and the seek puts it at 0 for the stream that reads next. A
    // failed ASSERT_EQ leaves only this method, not the calling test.
    void write(const std::string& s)
    {
        ASSERT_EQ(::pwrite(m_fd, s.data(), s.size(), 0), ssize_t(s.size()));
        ::lseek(m_fd, 0, SEEK_SET);
    }

private:
    // Removes the folder when it is destroyed, which is after the destructor body has closed the
    // descriptor.
    QTemporaryDir m_dir;
    std::string m_path;
    int m_fd = -1;
};

// The explicit length keeps zero bytes inside the data part of the comparison.
std::string bytesAt(const uint8_t* p, int n) { return std::string(reinterpret_cast<const char*>(p), size_t(n)); }

}  // namespace

TEST(AutoRelease, TheCreatorsReferenceIsImplicit)
{
    int deaths = 0;
    (new Counted(&deaths))->Release();
    EXPECT_EQ(deaths, 1);

    // Two AddRef calls on top of the creator's reference make three, so the object must survive
    // two Releases.
    auto* c = new Counted(&deaths);
    c->AddRef();
    c->AddRef();
    c->Release();
    c->Release();
    EXPECT_EQ(deaths, 1);
    c->Release();  // the (n + 1)-th
    EXPECT_EQ(deaths, 2);
}

TEST(GrowBuffer, AssureSizeGrowsInStepsAndKeepsContentsOnRequest)
{
    CGrowBuffer b(4096, 0);
    EXPECT_EQ(b.GetCurrentSize(), 0);
    // Requests round up to the step of 4096: 1 gives 4096, 4097 gives 8192 and 8193 gives 12288.
    uint8_t* p = b.AssureSize(1, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(b.GetCurrentSize(), 4096);
    for (int i = 0; i < 4096; ++i) p[i] = uint8_t(i * 7);
    // Growing may move the storage, so the pointer is taken again from the return value.
    p = b.AssureSize(4097, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(b.GetCurrentSize(), 8192);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], uint8_t(i * 7)) << i;
    EXPECT_EQ(b.AssureSize(100, false), p) << "a size within the capacity changes nothing";
    EXPECT_NE(b.AssureSize(8193, false), nullptr);
    EXPECT_EQ(b.GetCurrentSize(), 12288);
    // The next multiple of 4096 is 2147483648, one more than an int holds; the request is refused
    // and the capacity stays.
    EXPECT_EQ(b.AssureSize(2147483647, false), nullptr) << "rounding past the int range";
    EXPECT_EQ(b.GetCurrentSize(), 12288);

    CGrowBuffer c(100, 250);  // the initial capacity need not be a multiple of the step
    EXPECT_EQ(c.GetCurrentSize(), 250);
    ASSERT_NE(c.GetBuffer(), nullptr);
    c.AssureSize(251, false);
    EXPECT_EQ(c.GetCurrentSize(), 300);
    // Shrinking takes the size as given, here 40, without rounding it to the step of 100.
    c.ReduceSize(40);
    EXPECT_EQ(c.GetCurrentSize(), 40);
    c.ReduceSize(80);  // never grows
    EXPECT_EQ(c.GetCurrentSize(), 40);
    EXPECT_NE(c.GetBuffer(), nullptr);
}

TEST(GrowBuffer, WriteStreamFlushesWhenTheReservationDoesNotFit)
{
    TempFile f;
    CGrowBuffer b(100, 100);
    b.InitStream();
    uint8_t* p = nullptr;
    // The 90 bytes count as data as soon as they are reserved, before the caller fills them.
    ASSERT_EQ(b.GetFreeSpaceAndFlush(f.fd(), 90, &p), nullptr);
    std::memset(p, 'a', 90);
    EXPECT_EQ(b.GetCurrentDataSize(), 90);
    EXPECT_EQ(b.GetBufferFreeSpace(), 10);
    // Only 10 bytes are free, so the 90 pending ones go to the file and the reservation starts at
    // the front of the buffer.
    ASSERT_EQ(b.GetFreeSpaceAndFlush(f.fd(), 20, &p), nullptr);
    EXPECT_EQ(p, b.GetBuffer());
    EXPECT_EQ(b.GetCurrentDataSize(), 20);
    EXPECT_EQ(f.contents(), std::string(90, 'a'));
    // The reservation must be filled before the next call, because that call may write it out.
    std::memset(p, 'b', 20);
    // Bigger than the capacity: flushed, then grown without keeping.
    ASSERT_EQ(b.GetFreeSpaceAndFlush(f.fd(), 250, &p), nullptr);
    EXPECT_EQ(b.GetCurrentSize(), 300);
    EXPECT_EQ(b.GetCurrentDataSize(), 250);
    std::memset(p, 'c', 250);
    ASSERT_EQ(b.Flush(f.fd()), nullptr);
    EXPECT_EQ(b.GetCurrentDataSize(), 0);
    EXPECT_EQ(f.contents(), std::string(90, 'a') + std::string(20, 'b') + std::string(250, 'c'));
    EXPECT_EQ(b.Flush(f.fd()), nullptr) << "an empty stream writes nothing";
}

TEST(GrowBuffer, MemoryStreamGrowsKeepingContents)
{
    CGrowBuffer b(16, 16);
    b.InitStream();
    std::string want;
    for (int i = 0; i < 50; ++i) {
        uint8_t* p = nullptr;
        const int n = 1 + i % 7;
        // Without a handle there is nowhere to flush, so a full buffer has to grow and keep its
        // contents; the loop stores 197 bytes in a buffer that starts with 16.
        ASSERT_EQ(b.GetFreeSpaceAndFlush(CGrowBuffer::kInvalidHandle, n, &p), nullptr);
        for (int k = 0; k < n; ++k) p[k] = uint8_t('A' + (i + k) % 26);
        want += bytesAt(p, n);
    }
    EXPECT_EQ(bytesAt(b.GetBuffer(), b.GetCurrentDataSize()), want);
    EXPECT_EQ(b.GetCurrentSize() % 16, 0);
}

TEST(GrowBuffer, FailedWriteReportsCode102WithTheHandle)
{
    TempFile f;
    // Opening succeeds but writing to a read-only descriptor fails, which gives a dependable write
    // error.
    const int ro = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(ro, 0);
    CGrowBuffer b(64, 64);
    uint8_t* p = nullptr;
    // 10 bytes fit into 64, so nothing is written yet and the error comes from Flush.
    ASSERT_EQ(b.GetFreeSpaceAndFlush(ro, 10, &p), nullptr);
    CGisError* e = b.Flush(ro);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 102);
    EXPECT_EQ(e->m_text, plat::Format(u"CGrowBuffer::Flush, file handle 0x%08X", ro));
    EXPECT_EQ(b.GetCurrentDataSize(), 10) << "nothing is dropped on failure";
    ::close(ro);
}

TEST(GrowBuffer, ReadDataAssemblesStraddlingRecordsInTheSpillBuffer)
{
    TempFile f;
    f.write("0123456789ABCD");
    CGrowBuffer b(8, 8), spill(4, 4);
    b.InitReadStream(f.fd());
    EXPECT_EQ(b.GetRemainingDataSize(), 8);
    const uint8_t* p = b.ReadData(f.fd(), 4, &spill);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(bytesAt(p, 4), "0123");
    // The remaining "4567" goes to the spill buffer, the main buffer is refilled with "89ABCD",
    // and those 6 bytes complete the record. The spill buffer grows from 4 to 12, the multiple of
    // 4 that holds 10.
    p = b.ReadData(f.fd(), 10, &spill);  // 4 remain, the file holds 6 more
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, spill.GetBuffer());
    EXPECT_EQ(bytesAt(p, 10), "456789ABCD");
    EXPECT_EQ(spill.GetCurrentSize(), 12);
    // Counted in the refilled buffer, where the record took all 6 bytes.
    EXPECT_EQ(b.GetReadPosition(), 6);
    EXPECT_EQ(b.GetRemainingDataSize(), 0);
    EXPECT_EQ(b.ReadData(f.fd(), 1, &spill), nullptr) << "end of file";
}

TEST(GrowBuffer, ReadDataNoAdvance)
{
    TempFile f;
    f.write("abcdefgh");
    CGrowBuffer b(4, 4);
    b.InitReadStream(f.fd());  // "abcd"
    const uint8_t* p = b.ReadDataNoAdvance(f.fd(), 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(bytesAt(p, 2), "ab");
    EXPECT_EQ(b.GetReadPosition(), 0);
    // The spill buffer may be null here because the request lies within the buffered bytes.
    ASSERT_NE(b.ReadData(f.fd(), 1, nullptr), nullptr);
    EXPECT_EQ(b.ReadDataNoAdvance(f.fd(), 4), nullptr) << "3 bytes remain: not refilled";
    ASSERT_NE(b.ReadData(f.fd(), 3, nullptr), nullptr);
    p = b.ReadDataNoAdvance(f.fd(), 4);  // nothing remains: refilled from the file
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(bytesAt(p, 4), "efgh");
    EXPECT_EQ(b.ReadDataNoAdvance(CGrowBuffer::kInvalidHandle, 5), nullptr);
}

TEST(GrowBuffer, MemoryReadStream)
{
    CGrowBuffer b(16, 0), spill(16, 0);
    b.InitReadStream("hello world", 11);
    EXPECT_EQ(bytesAt(b.ReadData(CGrowBuffer::kInvalidHandle, 5, &spill), 5), "hello");
    // 6 bytes remain, so 7 fail; the failed read consumes nothing and the next one still gets all
    // 6.
    EXPECT_EQ(b.ReadData(CGrowBuffer::kInvalidHandle, 7, &spill), nullptr);
    EXPECT_EQ(bytesAt(b.ReadData(CGrowBuffer::kInvalidHandle, 6, &spill), 6), " world");
    EXPECT_EQ(b.ReadData(CGrowBuffer::kInvalidHandle, 1, &spill), nullptr);
}

TEST(GrowBuffer, RecordsWrittenThroughTheStreamReadBackWhole)
{
    TempFile f;
    std::mt19937 rng(5);
    std::vector<std::string> records;
    CGrowBuffer w(64, 64);
    w.InitStream();
    for (int i = 0; i < 500; ++i) {
        // Lengths run from 0 to 149, so records can be empty, fit, or exceed both the 64-byte
        // writer and the 50-byte reader.
        std::string r(size_t(rng() % 150), '\0');
        for (char& c : r) c = char(rng());
        uint8_t* p = nullptr;
        ASSERT_EQ(w.GetFreeSpaceAndFlush(f.fd(), int(r.size()), &p), nullptr);
        std::memcpy(p, r.data(), r.size());
        records.push_back(r);
    }
    ASSERT_EQ(w.Flush(f.fd()), nullptr);
    ::lseek(f.fd(), 0, SEEK_SET);
    CGrowBuffer rd(50, 50), spill(32, 0);
    rd.InitReadStream(f.fd());
    for (size_t i = 0; i < records.size(); ++i) {
        const uint8_t* p = rd.ReadData(f.fd(), int(records[i].size()), &spill);
        // An empty record must also give a non-null pointer, since null means that the data ran
        // out.
        ASSERT_NE(p, nullptr) << i;
        ASSERT_EQ(bytesAt(p, int(records[i].size())), records[i]) << i;
    }
    EXPECT_EQ(rd.ReadData(f.fd(), 1, &spill), nullptr);
}

TEST(TimeCounter, StopwatchAndSplitTimers)
{
    CTimeCounter t;
    QThread::msleep(20);
    // Elapsed time is in microseconds, with 1 ms of tolerance below the 20 ms sleep. Reading it
    // does not stop the clock.
    EXPECT_GE(t.End(), 19000.0);
    EXPECT_GE(t.EndMs(), 19);
    EXPECT_LT(t.EndMs(), 5000);
    t.Begin();
    EXPECT_LT(t.EndMs(), 1000);

    uint64_t phase1 = 0, phase2 = 0;
    // volatile keeps the compiler from removing the loops that are being timed.
    volatile uint64_t sink = 0;
    const uint64_t before = plat::ReadTimeStampCounter();
    t.StartTimer(&phase1);
    for (int i = 0; i < 200000; ++i) sink = sink + uint64_t(i);
    // Closes the first slot and starts timing into the second.
    t.ContinueTimer(&phase2);
    for (int i = 0; i < 200000; ++i) sink = sink + uint64_t(i);
    t.EndTimer();
    const uint64_t total = plat::ReadTimeStampCounter() - before;
    EXPECT_GT(phase1, 0u);
    EXPECT_GT(phase2, 0u);
    EXPECT_LE(phase1 + phase2, total) << "each slot holds a duration, not a counter value";
    t.EndTimer();  // no current slot any more: changes nothing
    EXPECT_LE(phase1 + phase2, total);
}
