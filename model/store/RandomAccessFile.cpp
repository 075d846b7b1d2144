/*
 * Serves reads at any file position from a buffered chunk, which is refilled from a mapped window
 * that moves over the file. PeekAt answers from the chunk when it can; otherwise PeekOutsideChunk
 * checks the range, opens file and mapping when needed and refills the chunk through
 * CopyFromViews, which has MapAt move the window. ReadFileAt copies out of what PeekAt returns.
 * Chunk, window and file size belong to the reader and have no lock, so calls on one reader must
 * not overlap.
 */
#include "model/store/RandomAccessFile.h"

#include "foundation/error/GisError.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace {
constexpr int64_t kChunkSize = 0x40000;
}

std::unique_ptr<CFileMappingObject> CFileMappingObject::Create(int fd, int64_t size)
{
    if (fd < 0 || size <= 0) return nullptr;
    // Views are made only over bytes the file holds now: the file must be at least that large.
    struct stat st {};
    if (fstat(fd, &st) != 0) return nullptr;
    const int64_t current = int64_t(st.st_size);
    // Touching a mapped page that lies wholly past the end of the file raises a bus error instead
    // of returning a failure, so a size the file does not reach is refused.
    if (current < size) return nullptr;
    return std::unique_ptr<CFileMappingObject>(new CFileMappingObject(fd, size));
}

// A given file that is not open counts as none and is opened by name at the first need. The
// rounded window size becomes m_granularity, which serves both as the greatest window length and
// as the alignment of window starts.
CRandomAccessFile::CRandomAccessFile(plat::File* file, CFileMappingObject* mapping, int64_t size,
                                     const QString& name, uint32_t shareMode, int64_t windowSize)
    : m_granularity(std::max(plat::kMappingGranularity, plat::AlignToMappingGranularity(windowSize))),
      m_shareMode(shareMode),
      m_hFileGiven(file && file->IsOpen() ? file : nullptr),
      m_hMappingGiven(mapping),
      m_fileSize(size),
      m_fileName(name)
{
    m_hFile = m_hFileGiven;
    m_hMapping = m_hMappingGiven;
}

CRandomAccessFile::~CRandomAccessFile()
{
    // The view goes before the mapping and the file it was made from. A file or mapping given by
    // the caller is left alone.
    m_view.Unmap();
    m_ownMapping.reset();
    if (m_ownFile) m_ownFile->Close();
}

CGisError* CRandomAccessFile::EnsureOpen()
{
    if (!m_hFile) {
        auto f = std::make_unique<plat::File>();
        if (f->Open(m_fileName, plat::kFileRead, m_shareMode, plat::FileCreate::OpenExisting) != plat::FileError::None)
            return CGisError::Error(101, u"CRandomAccessFile::ReadFileAt, %ls", m_fileName);
        m_ownFile = std::move(f);
        m_hFile = m_ownFile.get();
    }
    // File and mapping are made independently, so when PeekOutsideChunk has dropped only the
    // mapping, the open file is kept and its size is read again here.
    if (!m_hMapping) {
        m_fileSize = std::max<int64_t>(0, m_hFile->Size());
        m_ownMapping = CFileMappingObject::Create(m_hFile->Fd(), m_fileSize);
        if (!m_ownMapping) return CGisError::Error(1, u"CRandomAccessFile::ReadFileAt, can't create file mapping");
        m_hMapping = m_ownMapping.get();
    }
    return nullptr;
}

CGisError* CRandomAccessFile::MapAt(int64_t offset)
{
    m_view.Unmap();
    // With the size at zero, a failed mapping leaves no old window range behind.
    m_windowSize = 0;
    if (offset < 0 || offset >= m_fileSize)
        return CGisError::Error(3, u"CRandomAccessFile::ReadFileAt, invalid mapping position 0x%I64X (file: %s, size: 0x%I64X)",
                                offset, m_fileName, m_fileSize);
    const int64_t length = std::min(m_granularity, m_fileSize - offset);
    if (m_view.Map(m_hMapping->Fd(), offset, length) != plat::FileError::None)
        return CGisError::Error(1, u"CRandomAccessFile::ReadFileAt, can't map view of file");
    m_windowStart = offset;
    m_windowSize = length;
    return nullptr;
}

CGisError* CRandomAccessFile::CopyFromViews(uint8_t* out, int64_t position, uint32_t count)
{
    while (count) {
        if (!m_view.Contains(position)) {
            // A read that runs off the window goes on right behind it; any other position is
            // rounded down to a window boundary. With windows of 0x4000000, position 0x5000000
            // maps from 0x4000000.
            const int64_t next = m_view.IsMapped() && position == m_windowStart + m_windowSize
                                     ? position
                                     : position - position % m_granularity;
            if (CGisError* e = MapAt(next)) return e;
        }
        // A read across a window boundary is split: each pass takes what the current window still
        // holds.
        const uint32_t n = uint32_t(std::min<int64_t>(count, m_windowStart + m_windowSize - position));
        if (m_view.Copy(out, position, n) != plat::FileError::None)
            return CGisError::Error(103, u"CRandomAccessFile::ReadFileAt, file became shorter while read: %ls", m_fileName);
        out += n;
        position += n;
        count -= n;
    }
    return nullptr;
}

const uint8_t* CRandomAccessFile::PeekOutsideChunk(int64_t position, uint32_t count, CGisError** error)
{
    static const uint8_t kNothing = 0;
    *error = nullptr;
    // An empty read succeeds at any position, and needs a non-null pointer because null stands for
    // failure.
    if (count == 0) return &kNothing;
    auto beyond = [&] { return position < 0 || position > m_fileSize || int64_t(count) > m_fileSize - position; };
    if (beyond() && !m_hMappingGiven) {
        // A file of our own (the temporary file) grows while it is read: take its size anew.
        m_view.Unmap();
        m_hMapping = nullptr;
        m_ownMapping.reset();
        // The chunk was filled under the old mapping, so it is dropped too.
        m_chunkLength = 0;
        if ((*error = EnsureOpen())) return nullptr;
    }
    if (beyond()) {
        *error = CGisError::Error(3,
                                  u"CRandomAccessFile::ReadFileAt, attempt to read file beyond its end: %i bytes @ 0x%I64X "
                                  u"(file: %s, size: 0x%I64X)",
                                  count, position, m_fileName, m_fileSize);
        return nullptr;
    }
    if ((!m_hFile || !m_hMapping) && (*error = EnsureOpen())) return nullptr;
    // A 100-byte read fills a whole chunk of 0x40000 bytes, or just 5000 when only that many are
    // left. A read larger than a chunk takes exactly its own size.
    const int64_t length = std::max<int64_t>(count, std::min(kChunkSize, m_fileSize - position));
    if (m_chunk.size() < size_t(length)) m_chunk.resize(size_t(std::max(length, kChunkSize)));
    // The copy may fail after overwriting part of the buffer, so the chunk counts as empty until
    // all of it has arrived.
    m_chunkLength = 0;
    if ((*error = CopyFromViews(m_chunk.data(), position, uint32_t(length)))) return nullptr;
    m_chunkStart = position;
    m_chunkLength = length;
    return m_chunk.data();
}

CGisError* CRandomAccessFile::ReadFileAt(void* destination, int64_t position, uint32_t count)
{
    CGisError* e = nullptr;
    const uint8_t* p = PeekAt(position, count, &e);
    // On failure the destination is left untouched, and with a count of 0 it is not accessed.
    if (p && count) std::memcpy(destination, p, count);
    return e;
}
