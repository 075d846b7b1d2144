// A reusable byte buffer that grows in steps; also a write stream flushed to a file and a read
// stream refilled from a file (or over bytes copied in).
#pragma once
#include "foundation/base/AutoRelease.h"

#include <cstdint>

class CGisError;

class CGrowBuffer : public CAutoRelease {
public:
    using FileHandle = int;                          // POSIX file descriptor
    static constexpr FileHandle kInvalidHandle = -1;  // memory stream

    CGrowBuffer(int step, int initialCapacity);
    ~CGrowBuffer() override;
    CGrowBuffer(const CGrowBuffer&) = delete;
    CGrowBuffer& operator=(const CGrowBuffer&) = delete;

    uint8_t* GetBuffer();
    // Capacity of at least size (rounded up to the step); null when the memory is not there.
    uint8_t* AssureSize(int size, bool keepContents);
    void ReduceSize(int size);
    // Gives the memory back, keeping the capacity: the next GetBuffer or AssureSize takes it again.
    void FreeMemory();
    int GetCurrentSize() const { return m_capacity; }

    // Write stream.
    void InitStream() { m_position = 0; }
    int GetCurrentDataSize() const { return m_position; }
    int GetBufferFreeSpace() const { return m_capacity - m_position; }
    // Reserves n bytes at the end of the stream, flushing to the file first when they do not fit.
    CGisError* GetFreeSpaceAndFlush(FileHandle file, int n, uint8_t** out);
    CGisError* Flush(FileHandle file);

    // Read stream.
    void InitReadStream(FileHandle file);
    void InitReadStream(const void* bytes, int length);
    // The next n bytes (assembled in spill when they straddle a refill); null at the end.
    const uint8_t* ReadData(FileHandle file, int n, CGrowBuffer* spill);
    const uint8_t* ReadDataNoAdvance(FileHandle file, int n);
    int GetReadPosition() const { return m_position; }
    int GetRemainingDataSize() const { return m_remaining; }

private:
    int refill(FileHandle file);

    uint8_t* m_data = nullptr;
    int m_step;
    int m_capacity;
    int m_position = 0;
    int m_remaining = 0;
};
