// Read-only mapped windows over a file. Another process may shorten a mapped file (Linux allows
// it), so the size is checked before each window is mapped and copies out of a window are
// guarded: a window that lost its pages answers FileError::FileShrunk instead of SIGBUS.
#pragma once
#include "platform/file/FileError.h"

#include <cstddef>
#include <cstdint>

namespace plat {

// Window offsets are multiples of this.
constexpr int64_t kMappingGranularity = 0x10000;

inline int64_t AlignToMappingGranularity(int64_t offset) { return offset & ~(kMappingGranularity - 1); }

class FileMapping {
public:
    FileMapping() = default;
    ~FileMapping() { Unmap(); }
    FileMapping(FileMapping&& o) noexcept;
    FileMapping& operator=(FileMapping&& o) noexcept;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    // Maps [offset, offset + length) of the open file read-only. The offset must be a multiple
    // of kMappingGranularity; the window must lie within the file's current size (fstat), else
    // FileError::BeyondEnd. The descriptor is not kept.
    FileError Map(int fd, int64_t offset, int64_t length);
    void Unmap();

    bool IsMapped() const { return m_view != nullptr; }
    int64_t Offset() const { return m_offset; }
    int64_t Length() const { return m_length; }
    bool Contains(int64_t position) const { return m_view && position >= m_offset && position < m_offset + m_length; }

    // Copies count bytes from the file position (which must lie inside the window with the
    // count). A file shortened under the window gives FileShrunk; nothing else touches the pages.
    FileError Copy(void* destination, int64_t filePosition, size_t count) const;

    // Raw pointer into the window; reading through it is not guarded.
    const uint8_t* Data() const { return static_cast<const uint8_t*>(m_view); }

private:
    void* m_view = nullptr;
    int64_t m_offset = 0;
    int64_t m_length = 0;
};

// memcpy that answers false when a page of the source raises SIGBUS (a mapped file shrank).
bool GuardedCopy(void* destination, const void* source, size_t count);

}  // namespace plat
