/*
 * Keeps a sequence of entry addresses as runs of a step and a count, each step being the
 * difference from the address before. Append lengthens the open run held in members, and a
 * different step encodes that run into m_bytes and opens a new one. The cursor adds up steps from
 * the front and decodes one run at a time, so going back means starting over. Entries may be
 * appended while the cursor is part way through.
 */
#include "model/store/LoadRequestList.h"

#include <algorithm>
#include <climits>
#include <new>

namespace {

constexpr size_t kKeptBytes = 64 * 1024;  // what Clear keeps of a grown list

void PutVarint(std::vector<uint8_t>& to, uint64_t v)
{
    // Seven bits go out at a time, lowest first, and the high bit says that more follow: 300
    // becomes 0xAC 0x02.
    while (v >= 0x80) {
        to.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    to.push_back(uint8_t(v));
}

// Adds to *length instead of setting it, so RunAt can sum both varints of a run. No end is
// checked: p must point to a complete varint.
uint64_t GetVarint(const uint8_t* p, size_t* length)
{
    uint64_t v = 0;
    size_t n = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t b = p[n++];
        v |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) break;
    }
    *length += n;
    return v;
}

}  // namespace

void CLoadRequestList::Clear()
{
    m_bytes.clear();
    // clear() alone keeps the capacity, so a large buffer is released by swapping it with an empty
    // vector.
    if (m_bytes.capacity() > kKeptBytes) std::vector<uint8_t>().swap(m_bytes);
    m_openStep = m_openCount = 0;
    m_last = 0;
    m_size = 0;
    Seek(0);
}

void CLoadRequestList::WriteRun(int64_t step, int64_t count)
{
    // Zigzag keeps small negative steps short: -48 becomes 95 and 48 becomes 96, one byte each.
    const uint64_t zigzag = (uint64_t(step) << 1) ^ uint64_t(step >> 63);
    PutVarint(m_bytes, zigzag);
    PutVarint(m_bytes, uint64_t(count));
}

bool CLoadRequestList::Append(CVectorObjIndex* entry)
{
    if (m_size == INT_MAX) return false;
    const uintptr_t address = reinterpret_cast<uintptr_t>(entry);
    // The first step is the whole address, as m_last starts at 0. Addresses 1000, 1048 and 1096
    // give the runs (1000, 1) and (48, 2).
    const int64_t step = int64_t(address - m_last);
    if (m_openCount > 0 && step == m_openStep) {
        ++m_openCount;
    } else {
        if (m_openCount > 0) {
            try {
                // A 64-bit varint takes up to 10 bytes. Reserving before any member changes means
                // the writes below cannot run out of memory halfway.
                m_bytes.reserve(m_bytes.size() + 20);  // two varints at most
            } catch (const std::bad_alloc&) {
                return false;
            }
            WriteRun(m_openStep, m_openCount);
        }
        m_openStep = step;
        m_openCount = 1;
    }
    m_last = address;
    ++m_size;
    return true;
}

CLoadRequestList::SRun CLoadRequestList::RunAt(size_t offset) const
{
    SRun run;
    const uint64_t zigzag = GetVarint(m_bytes.data() + offset, &run.length);
    run.step = int64_t(zigzag >> 1) ^ -int64_t(zigzag & 1);
    run.count = int64_t(GetVarint(m_bytes.data() + offset + run.length, &run.length));
    return run;
}

const CLoadRequestList::SRun& CLoadRequestList::Run()
{
    for (;;) {
        if (m_runOffset == m_bytes.size()) {
            // The open run may still grow or be written out; it is read afresh each time.
            m_run = SRun{m_openStep, m_openCount, 0};
            m_runRead = false;
            return m_run;
        }
        if (!m_runRead) {
            m_run = RunAt(m_runOffset);
            m_runRead = true;
        }
        if (m_inRun < m_run.count) return m_run;
        m_runOffset += m_run.length;
        m_inRun = 0;
        m_runRead = false;
    }
}

CVectorObjIndex* CLoadRequestList::Current()
{
    // m_before is the address of the entry before the cursor, so the current one lies a step
    // further.
    return reinterpret_cast<CVectorObjIndex*>(m_before + uintptr_t(Run().step));
}

void CLoadRequestList::Advance()
{
    m_before += uintptr_t(Run().step);
    ++m_inRun;
    ++m_index;
}

void CLoadRequestList::Seek(int index)
{
    if (index < m_index) {
        m_index = 0;
        m_runOffset = 0;
        m_inRun = 0;
        m_before = 0;
        m_runRead = false;
    }
    while (m_index < index && m_index < m_size) {
        const SRun& run = Run();
        // A run is passed in one multiplication, not entry by entry. With the runs (1000, 1) and
        // (48, 2), Seek(2) leaves m_before at 1048, and Current gives 1096.
        const int64_t take = std::min<int64_t>(run.count - m_inRun, int64_t(index - m_index));
        m_before += uintptr_t(run.step) * uintptr_t(take);
        m_inRun += take;
        m_index += int(take);
    }
}

void CLoadRequestList::CopyTo(CVectorObjIndex** out, int n) const
{
    n = std::min(n, m_size);
    uintptr_t address = 0;
    size_t offset = 0;
    int i = 0;
    while (i < n) {
        // The open run has length 0, so offset stays put; the limit of n to m_size ends the loop
        // within it.
        const SRun run = offset < m_bytes.size() ? RunAt(offset) : SRun{m_openStep, m_openCount, 0};
        for (int64_t k = 0; k < run.count && i < n; ++k) {
            address += uintptr_t(run.step);
            out[i++] = reinterpret_cast<CVectorObjIndex*>(address);
        }
        offset += run.length;
    }
}
