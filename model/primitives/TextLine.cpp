/*
 * Sizes, writes and reads the little-endian record of one text line, where the size from
 * GetFileSize is also the one the writer expects and stores in the first field.
 */
#include "model/primitives/TextLine.h"

#include "foundation/error/GisError.h"

#include <QtEndian>
#include <cstring>

int CTextLine::GetMemorySize() const
{
    return 24 + 24 * GetEntryCount() + 2 * int(m_text.size());
}

int CTextLine::GetFileSize() const
{
    // Rounds up to a multiple of 4: five characters without entries need 20 + 10 = 30 bytes and
    // take 32.
    return (20 + 24 * GetEntryCount() + 2 * int(m_text.size()) + 3) & ~3;
}

// The size must come from GetFileSize and record must have room for it; the remainder after the
// text is zeroed.
void CTextLine::WriteToFileFormat(char* record, int size) const
{
    const uint32_t textBytes = uint32_t(2 * m_text.size());
    const uint32_t count = uint32_t(m_entries.size());
    qToLittleEndian<uint32_t>(uint32_t(size), record);
    qToLittleEndian<double>(m_width, record + 4);
    qToLittleEndian<uint32_t>(textBytes, record + 12);
    qToLittleEndian<uint32_t>(count, record + 16);
    char* p = record + 20;
    if (count) std::memcpy(p, m_entries.data(), 24 * size_t(count));
    p += 24 * size_t(count);
    qToLittleEndian<char16_t>(reinterpret_cast<const char16_t*>(m_text.utf16()), m_text.size(), p);
    p += textBytes;
    const char* end = record + size;
    if (p < end) std::memset(p, 0, size_t(end - p));
}

// All checks come before the first assignment, so a rejected record leaves the line unchanged.
CGisError* CTextLine::ReadFromFileFormat(const char* record, qsizetype available)
{
    if (available < 20)
        return CGisError::Error(5, u"CTextLine::ReadFromFileFormat, line record of %I64i bytes",
                                int64_t(available));
    const uint32_t size = qFromLittleEndian<uint32_t>(record);
    const uint32_t textBytes = qFromLittleEndian<uint32_t>(record + 12);
    const uint32_t count = qFromLittleEndian<uint32_t>(record + 16);
    // Computed in 64 bits, because 24 times a large count would wrap in 32 bits and pass the
    // check.
    const uint64_t need = 20 + 24 * uint64_t(count) + uint64_t(textBytes);
    if (need > uint64_t(available) || size < need || size > uint64_t(available))
        return CGisError::Error(5, u"CTextLine::ReadFromFileFormat, invalid line record size %u", size);
    m_width = qFromLittleEndian<double>(record + 4);
    m_entries.resize(count);
    if (count) std::memcpy(m_entries.data(), record + 20, 24 * size_t(count));
    // An odd byte count loses its last byte here.
    const qsizetype chars = qsizetype(textBytes / 2);
    m_text.resize(chars);
    qFromLittleEndian<char16_t>(record + 20 + 24 * size_t(count), chars,
                                reinterpret_cast<char16_t*>(m_text.data()));
    return nullptr;
}
