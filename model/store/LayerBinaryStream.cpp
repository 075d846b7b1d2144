/*
 * Writes the header of a layer stream and walks its records in memory. ReadHeader must come first,
 * as it places the position behind the header and any description; Next then steps through the
 * records by way of Frame, which does the bounds checks. Records are handed out as pointers into
 * the caller's block, so that block must outlive them.
 */
#include "model/store/LayerBinaryStream.h"

#include "foundation/error/GisError.h"
#include "model/store/LayerFileFormat.h"

#include <cstring>

using layerfile::Get;
using layerfile::Put;

namespace layerstream {

namespace {
constexpr char kMagic[8] = {'V', 'e', 'l', 't', 'a', 'B', 'i', 'n'};

CGisError* Invalid() { return CGisError::Error(4, u"CVectorLoader::LoadLayerFromBinaryStream, invalid binary data"); }
CGisError* InvalidSize()
{
    return CGisError::Error(5, u"CVectorLoader::LoadLayerFromBinaryStream, invalid binary data size");
}
}  // namespace

// The caller provides at least kHeaderSize bytes.
void WriteHeader(uint8_t* out, uint32_t flags)
{
    std::memcpy(out, kMagic, 8);
    Put<uint32_t>(out + 8, kVersion);
    Put<uint32_t>(out + 12, flags);
}

CGisError* CLayerStreamReader::ReadHeader(uint32_t* flags, const uint8_t** description, uint32_t* descriptionSize)
{
    *description = nullptr;
    *descriptionSize = 0;
    // The size test comes first, so a short or null block is never read.
    if (m_size < kHeaderSize || std::memcmp(m_data, kMagic, 8) != 0 || Get<uint32_t>(m_data + 8) != kVersion)
        return Invalid();
    *flags = Get<uint32_t>(m_data + 12);
    m_position = kHeaderSize;
    if (*flags & kFlagTab) {
        uint32_t type = 0;
        if (CGisError* e = Frame(description, descriptionSize, &type)) return e;
        // Frame reports the end of data as a null record without an error, so a missing
        // description has to be caught here.
        if (!*description || type != layerfile::kTabDescription) return Invalid();
    }
    return nullptr;
}

CGisError* CLayerStreamReader::Frame(const uint8_t** record, uint32_t* size, uint32_t* type)
{
    *record = nullptr;
    *size = 0;
    *type = 0;
    // Up to 7 trailing bytes count as the end.
    if (m_size - m_position < 8) return nullptr;
    const uint8_t* p = m_data + m_position;
    // The size includes the 8 bytes of size and type.
    const uint32_t n = Get<uint32_t>(p);
    // A record shorter than its own frame would never move the walk on.
    if (n < 8 || n > layerfile::kMaxRecordSize || int64_t(n) > m_size - m_position) return InvalidSize();
    *record = p;
    *size = n;
    *type = Get<uint32_t>(p + 4);
    m_position += n;
    return nullptr;
}

CGisError* CLayerStreamReader::Next(const uint8_t** record, uint32_t* size, uint32_t* type)
{
    if (CGisError* e = Frame(record, size, type)) return e;
    if (!*record) return nullptr;
    // The row bit is removed only for the comparison; the caller still sees it in type.
    const uint32_t kind = *type & ~kRowBit;
    if ((*type & kRowBit) ? kind != layerfile::kTabRow : kind != layerfile::kMapObject) return Invalid();
    return nullptr;
}

}  // namespace layerstream
