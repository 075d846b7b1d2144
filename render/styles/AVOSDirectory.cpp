/*
 * Stores a named, GUID-tagged list of styles as one binary record and reads it back, either in a
 * memory buffer or in a file that puts 8 magic bytes before the record. The file methods wrap the
 * buffer methods, which hand each style its own part of the data through a shared cursor. Saving
 * relies on the size calculation and the writer agreeing on the layout, so a change to one must be
 * made in the other and in the loader. Lookups give an index into the list, or -1.
 */
#include "render/styles/AVOSDirectory.h"

#include "foundation/error/GisError.h"
#include "platform/file/File.h"
#include "platform/file/TempFiles.h"

#include <cstring>
#include <limits>

namespace {

int Pad4(int n)
{
    // Rounds up to a multiple of 4: 6 becomes 9, and clearing the low two bits gives 8, while 8
    // stays 8.
    return (n + 3) & ~3;
}

void PutU32(char*& c, uint32_t v)
{
    std::memcpy(c, &v, 4);
    c += 4;
}

}  // namespace

int CAVOSDirectory::GetFileSize() const
{
    // The fixed head is 28 bytes: size 4, GUID 16, style count 4, name length 4. With no styles, a
    // three-character name takes 6 bytes padded to 8, so the record is 36 bytes.
    int64_t n = 28 + Pad4(int(m_name.size() * 2));
    for (const CVectorObjectStyleAdvanced& s : m_styles) n += s.GetFileSize();
    return n > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(n);
}

// The caller provides a buffer of at least GetFileSize() bytes; the cursor ends just past the
// padded name.
void CAVOSDirectory::SaveToBuffer(char*& cursor) const
{
    PutU32(cursor, uint32_t(GetFileSize()));
    std::memcpy(cursor, &m_guid, 16);
    cursor += 16;
    PutU32(cursor, uint32_t(m_styles.size()));
    const uint32_t nameBytes = uint32_t(m_name.size() * 2);
    // The unpadded length is stored, so the loader can tell the name from its padding.
    PutU32(cursor, nameBytes);
    for (const CVectorObjectStyleAdvanced& s : m_styles) s.SaveToBuffer(cursor);
    std::memcpy(cursor, m_name.utf16(), nameBytes);
    const int padded = Pad4(int(nameBytes));
    std::memset(cursor + nameBytes, 0, size_t(padded) - nameBytes);
    cursor += padded;
}

// On success the cursor moves to the end of the record; on failure it stays put and the style list
// is empty.
CGisError* CAVOSDirectory::LoadFromBuffer(const char*& cursor, const char* end)
{
    m_styles.clear();
    m_modified = false;
    auto fail = [&](const char16_t* what) {
        m_styles.clear();
        return CGisError::Error(100, u"CAVOSDirectory::LoadFromBuffer, %s", QString::fromUtf16(what));
    };
    if (end - cursor < 28) return fail(u"record too short");
    uint32_t size, count, nameBytes;
    std::memcpy(&size, cursor, 4);
    std::memcpy(&m_guid, cursor + 4, 16);
    std::memcpy(&count, cursor + 20, 4);
    std::memcpy(&nameBytes, cursor + 24, 4);
    // The declared size becomes the limit for all later reads, so it must cover the head and fit
    // in the data.
    if (size < 28 || size > uint64_t(end - cursor)) return fail(u"record size outside the data");
    const char* recordEnd = cursor + size;
    const char* c = cursor + 28;
    // Every style record takes at least its head: a count beyond that is forged.
    if (uint64_t(count) > uint64_t(recordEnd - c) / 4) return fail(u"style count outside the record");
    // The check above bounds this allocation: a 100-byte record leaves 72 bytes after the head, so
    // at most 18 styles are accepted.
    m_styles.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Read in place: a style record is costly to copy.
        CVectorObjectStyleAdvanced& style = m_styles.emplace_back();
        const char* before = c;
        if (CGisError* e = style.LoadFromBuffer(c, recordEnd)) {
            m_styles.clear();
            return e;
        }
        // Each style must consume something and stay inside the record, or the following reads
        // would start from a wrong position.
        if (c <= before || c > recordEnd) return fail(u"style record outside the record");
    }
    // Names are UTF-16, two bytes per unit, so an odd length cannot be valid.
    if ((nameBytes & 1) || nameBytes > uint64_t(recordEnd - c)) return fail(u"name outside the record");
    m_name = QString(reinterpret_cast<const QChar*>(c), qsizetype(nameBytes / 2));
    c += std::min<uint64_t>(uint64_t(Pad4(int(nameBytes))), uint64_t(recordEnd - c));
    // Jumps by the declared size, so any bytes left after the name are skipped.
    cursor = recordEnd;
    return nullptr;
}

CGisError* CAVOSDirectory::SaveToFile(const QString& path)
{
    const int size = GetFileSize();
    // The record size does not include the 8 magic bytes, hence the extra room.
    QByteArray bytes(8 + qsizetype(size), '\0');
    std::memcpy(bytes.data(), c_magic, 8);
    char* c = bytes.data() + 8;
    SaveToBuffer(c);
    plat::AtomicFileWriter writer;
    if (writer.Begin(path) != plat::FileError::None)
        return CGisError::Error(104, u"CAVOSDirectory::SaveToFile, cannot create %s", path);
    // Commit runs only if the write succeeded; either failure aborts, and m_modified keeps its
    // value.
    if (writer.Write(bytes) != plat::FileError::None || writer.Commit() != plat::FileError::None) {
        writer.Abort();
        return CGisError::Error(102, u"CAVOSDirectory::SaveToFile, cannot write %i bytes to %s", size, path);
    }
    // Reopened after the commit to pick up the time of the finished file. If this open fails, the
    // save still counts as successful.
    plat::File file;
    if (file.Open(path, plat::kFileRead, plat::kShareRead, plat::FileCreate::OpenExisting) == plat::FileError::None)
        file.GetLastWriteTime(m_fileTime);
    m_modified = false;
    return nullptr;
}

CGisError* CAVOSDirectory::LoadFromFile(const QString& path)
{
    plat::File file;
    if (file.Open(path, plat::kFileRead, plat::kShareRead, plat::FileCreate::OpenExisting) != plat::FileError::None)
        return CGisError::Error(101, u"CAVOSDirectory::LoadFromFile, cannot open %s", path);
    file.GetLastWriteTime(m_fileTime);
    const int64_t size = file.Size();
    if (size < 0 || size > std::numeric_limits<int>::max())
        return CGisError::Error(103, u"CAVOSDirectory::LoadFromFile, cannot read file %s", path);
    QByteArray data(qsizetype(size), '\0');
    if (size > 0 && !file.ReadExact(data.data(), size))
        return CGisError::Error(103, u"CAVOSDirectory::LoadFromFile, cannot read file %s", path);
    file.Close();
    // The length is tested first, so the comparison never reads past a short file.
    if (size < 8 || std::memcmp(data.constData(), c_magic, 8) != 0)
        return CGisError::Error(100, u"CAVOSDirectory::LoadFromFile, invalid file %s", path);
    // Read into a scratch directory: a damaged record leaves this one as it was.
    CAVOSDirectory read;
    const char* cursor = data.constData() + 8;
    if (read.LoadFromBuffer(cursor, data.constData() + data.size()))
        return CGisError::Error(100, u"CAVOSDirectory::LoadFromFile, invalid file %s", path);
    // Members are taken over one by one, which keeps the m_fileTime read from the open file above.
    m_guid = read.m_guid;
    m_name = read.m_name;
    m_styles = std::move(read.m_styles);
    m_modified = false;
    return nullptr;
}

// Works by address, not by content: a copy of a style held elsewhere is not found.
int CAVOSDirectory::GetStyleIndex(const CVectorObjectStyleAdvanced* style) const
{
    if (m_styles.empty() || style < m_styles.data() || style >= m_styles.data() + m_styles.size()) return -1;
    return int(style - m_styles.data());
}

// The comparison is case-sensitive, and with duplicate names the lowest index wins.
int CAVOSDirectory::FindStyleByName(const QString& name) const
{
    for (size_t i = 0; i < m_styles.size(); ++i)
        if (m_styles[i].m_name == name) return int(i);
    return -1;
}
