/*
 * Holds one malloc'd block, taken on first use, and runs it as a write stream or a read stream,
 * one at a time. Both share m_position: the count of pending bytes when writing, the offset of the
 * next unread byte when reading, where m_remaining counts the bytes left. Writing reserves space,
 * lets the caller fill it and ends with Flush; reading starts with InitReadStream. Returned
 * pointers lead into the block, so a refill, flush or reallocation makes them stale.
 */
#include "foundation/base/GrowBuffer.h"

#include "foundation/error/GisError.h"
#include "platform/file/FileFaults.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Reads up to n bytes, retrying short reads; returns the count read (0 at end or on error).
int readFully(int fd, uint8_t* to, int n)
{
    int got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, to + got, size_t(n - got));
        // A signal arrived before any byte did; this is neither the end of the file nor an error.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += int(r);
    }
    return got;
}

}  // namespace

CGrowBuffer::CGrowBuffer(int step, int initialCapacity)
    : m_step(step > 0 ? step : 1), m_capacity(initialCapacity > 0 ? initialCapacity : 0)
{
}

CGrowBuffer::~CGrowBuffer() { std::free(m_data); }

uint8_t* CGrowBuffer::GetBuffer()
{
    // malloc(0) may return null, which would look like a failure, so a zero capacity still takes
    // one byte.
    if (!m_data) m_data = static_cast<uint8_t*>(std::malloc(size_t(m_capacity > 0 ? m_capacity : 1)));
    return m_data;
}

uint8_t* CGrowBuffer::AssureSize(int size, bool keepContents)
{
    if (size <= m_capacity) return GetBuffer();
    // Rounded in 64 bits so that sizes near INT_MAX do not overflow. With step 1024, size 1500
    // gives 2523 / 1024 * 1024 = 2048.
    const int64_t rounded = (int64_t(size) + m_step - 1) / m_step * m_step;
    if (rounded > INT_MAX) return nullptr;
    const int newCapacity = int(rounded);
    if (keepContents && m_data) {
        // The new block is taken before the old one is freed, so a failure leaves contents and
        // capacity as they were.
        auto* p = static_cast<uint8_t*>(std::malloc(size_t(newCapacity)));
        if (!p) return nullptr;
        std::memcpy(p, m_data, size_t(m_capacity));
        std::free(m_data);
        m_data = p;
        m_capacity = newCapacity;
        return m_data;
    }
    std::free(m_data);
    m_capacity = newCapacity;
    m_data = static_cast<uint8_t*>(std::malloc(size_t(newCapacity)));
    return m_data;
}

void CGrowBuffer::ReduceSize(int size)
{
    if (size < 0 || size >= m_capacity) return;
    std::free(m_data);
    m_data = nullptr;
    m_capacity = size;
    GetBuffer();
    // The contents are gone; keep the stream counters inside the new capacity.
    if (m_position > size) m_position = size;
    m_remaining = 0;
}

void CGrowBuffer::FreeMemory()
{
    std::free(m_data);
    m_data = nullptr;
    m_position = 0;
    m_remaining = 0;
}

CGisError* CGrowBuffer::GetFreeSpaceAndFlush(FileHandle file, int n, uint8_t** out)
{
    *out = nullptr;
    if (n < 0 || int64_t(m_position) + n > INT_MAX) return CGisError::OutOfMemory();
    // A memory stream has no file to flush to, so it grows with its contents kept and the fit test
    // below then holds.
    if (file == kInvalidHandle) {
        if (!AssureSize(m_position + n, true)) return CGisError::OutOfMemory();
    }
    if (m_position + n <= m_capacity && GetBuffer()) {
        *out = m_data + m_position;
        m_position += n;
        return nullptr;
    }
    // With capacity 100 and 80 bytes pending, a request for 30 writes the 80 out and returns the
    // start of the block, m_position becoming 30. Growing afterwards need not keep the contents.
    if (CGisError* e = Flush(file)) return e;
    if (m_capacity < n) {
        if (!AssureSize(n, false)) return CGisError::OutOfMemory();
    }
    if (!GetBuffer()) return CGisError::OutOfMemory();
    *out = m_data;
    m_position = n;
    return nullptr;
}

CGisError* CGrowBuffer::Flush(FileHandle file)
{
    if (m_position == 0) return nullptr;
    int written = 0;
    if (file != kInvalidHandle && m_data) {
        const int64_t w = plat::WriteFd(file, m_data, m_position);
        written = w > 0 ? int(w) : 0;
    }
    // After a short write m_position stays, so the bytes still count as pending. A memory stream
    // with pending bytes also ends here.
    if (written < m_position)
        return CGisError::Error(102, u"CGrowBuffer::Flush, file handle 0x%08X", uint32_t(file));
    m_position = 0;
    return nullptr;
}

// Overwrites the block from its start, losing unread bytes, so the read methods call it only once
// m_remaining is 0.
int CGrowBuffer::refill(FileHandle file)
{
    uint8_t* d = GetBuffer();
    const int got = d ? readFully(file, d, m_capacity) : 0;
    m_position = 0;
    m_remaining = got;
    return got;
}

void CGrowBuffer::InitReadStream(FileHandle file)
{
    if (file == kInvalidHandle) {
        m_position = 0;
        m_remaining = 0;
        return;
    }
    refill(file);
}

void CGrowBuffer::InitReadStream(const void* bytes, int length)
{
    m_position = 0;
    m_remaining = 0;
    if (length <= 0) return;
    if (!AssureSize(length, false)) return;
    std::memcpy(m_data, bytes, size_t(length));
    m_remaining = length;
}

const uint8_t* CGrowBuffer::ReadData(FileHandle file, int n, CGrowBuffer* spill)
{
    if (n < 0) return nullptr;
    if (m_remaining >= n) {
        const uint8_t* p = GetBuffer() + m_position;
        m_position += n;
        m_remaining -= n;
        return p;
    }
    // The pieces must be gathered in another buffer, because refill overwrites this one between
    // them.
    if (file == kInvalidHandle || !spill || spill == this) return nullptr;
    uint8_t* to = spill->AssureSize(n, false);
    if (!to) return nullptr;
    int have = 0;
    while (true) {
        // With 10 bytes unread, capacity 16 and n = 30, the rounds take 10, 16 and 4 bytes.
        const int take = m_remaining < n - have ? m_remaining : n - have;
        if (take > 0) {
            std::memcpy(to + have, m_data + m_position, size_t(take));
            have += take;
            m_position += take;
            m_remaining -= take;
        }
        if (have == n) return to;
        if (refill(file) == 0) return nullptr;
    }
}

const uint8_t* CGrowBuffer::ReadDataNoAdvance(FileHandle file, int n)
{
    if (n < 0) return nullptr;
    if (m_remaining >= n) return GetBuffer() + m_position;
    // Peeking has no spill buffer, and a refill would drop the unread bytes, so a request that
    // straddles a refill returns null even when the file has more.
    if (m_remaining > 0 || file == kInvalidHandle) return nullptr;
    if (refill(file) >= n) return m_data;
    return nullptr;
}
