// Read-only random access to a layer file through mapped windows, and the mapping object that a
// storage keeps for each log while it is in read mode.
#pragma once
#include "platform/file/File.h"
#include "platform/file/FileMapping.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CGisError;

// Stands for a read-only file mapping: the open file and the size that views over it may reach.
// Made only when the file is at least that large at the time.
class CFileMappingObject {
public:
    static std::unique_ptr<CFileMappingObject> Create(int fd, int64_t size);
    int Fd() const { return m_fd; }
    int64_t Size() const { return m_size; }

private:
    CFileMappingObject(int fd, int64_t size) : m_fd(fd), m_size(size) {}
    int m_fd;
    int64_t m_size;
};

class CRandomAccessFile {
public:
    // "VectorLoaderMappingSize"; rounded down to the 64 KiB mapping unit (at least one unit).
    static constexpr int64_t kDefaultWindowSize = 0x4000000;

    // file and mapping may be null (the file is then opened by name with shareMode, the mapping
    // made from the file's size); neither is owned.
    CRandomAccessFile(plat::File* file, CFileMappingObject* mapping, int64_t size, const QString& name,
                      uint32_t shareMode, int64_t windowSize = kDefaultWindowSize);
    ~CRandomAccessFile();
    CRandomAccessFile(const CRandomAccessFile&) = delete;
    CRandomAccessFile& operator=(const CRandomAccessFile&) = delete;

    CGisError* ReadFileAt(void* destination, int64_t position, uint32_t count);
    // The same bytes without a copy: a pointer valid until the next call on this reader, or
    // null with *error set.
    const uint8_t* PeekAt(int64_t position, uint32_t count, CGisError** error)
    {
        // Inside the chunk copied last, which lies inside the file: nothing more to check.
        if (count && position >= m_chunkStart && position - m_chunkStart + int64_t(count) <= m_chunkLength) {
            *error = nullptr;
            return m_chunk.data() + (position - m_chunkStart);
        }
        return PeekOutsideChunk(position, count, error);
    }

    int64_t GetFileSize() const { return m_fileSize; }
    const QString& GetFileName() const { return m_fileName; }

private:
    const uint8_t* PeekOutsideChunk(int64_t position, uint32_t count, CGisError** error);
    CGisError* EnsureOpen();
    CGisError* MapAt(int64_t offset);
    CGisError* CopyFromViews(uint8_t* out, int64_t position, uint32_t count);

    int64_t m_windowSize = 0;  // the view in use
    int64_t m_granularity;     // G
    uint32_t m_shareMode;
    plat::File* m_hFileGiven;
    CFileMappingObject* m_hMappingGiven;
    plat::File* m_hFile = nullptr;
    CFileMappingObject* m_hMapping = nullptr;
    plat::FileMapping m_view;
    int64_t m_fileSize;
    int64_t m_windowStart = 0;
    QString m_fileName;

    std::unique_ptr<plat::File> m_ownFile;
    std::unique_ptr<CFileMappingObject> m_ownMapping;
    // Guarded copies cost a signal-mask call each: small reads are served from a chunk copied
    // out of the view in one go.
    std::vector<uint8_t> m_chunk;  // also holds a read larger than a chunk
    int64_t m_chunkStart = 0;
    int64_t m_chunkLength = 0;
};
