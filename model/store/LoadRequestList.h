// The loader's request list in a compact form: entries are kept as runs of equal address steps
// (entries queued in the order of their blocks take a few bytes per block), read front to back
// by a cursor that may be set back to any index.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class CVectorObjIndex;

class CLoadRequestList {
public:
    // Drops every entry; the memory is kept while it is small.
    void Clear();
    // False when the memory is not there (the list is as before).
    bool Append(CVectorObjIndex* entry);
    int Size() const { return m_size; }

    // The cursor: the entry at its index (Index() < Size()), the step to the next one, and a jump
    // to any index <= Size().
    int Index() const { return m_index; }
    CVectorObjIndex* Current();
    void Advance();
    void Seek(int index);

    // The first n entries (at most Size()) into out; the cursor stays.
    void CopyTo(CVectorObjIndex** out, int n) const;

    // Bytes held, for the tests.
    size_t HeldBytes() const { return m_bytes.capacity(); }

private:
    struct SRun {
        int64_t step = 0;
        int64_t count = 0;
        size_t length = 0;  // encoded bytes
    };
    // The run that starts at offset: a written one, or the open one at the end.
    SRun RunAt(size_t offset) const;
    // The run the cursor stands in, with entries left (Index() < Size()).
    const SRun& Run();
    void WriteRun(int64_t step, int64_t count);

    std::vector<uint8_t> m_bytes;  // written runs: zigzag step, count, both as varints
    int64_t m_openStep = 0;        // the last run, not written yet (count 0: none)
    int64_t m_openCount = 0;
    uintptr_t m_last = 0;  // the address of the last entry appended
    int m_size = 0;

    // Cursor: the run it stands in, how many of that run it has passed, the address before it.
    int m_index = 0;
    size_t m_runOffset = 0;
    int64_t m_inRun = 0;
    uintptr_t m_before = 0;
    SRun m_run;
    bool m_runRead = false;
};
