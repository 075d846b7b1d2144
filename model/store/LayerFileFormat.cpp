/*
 * Builds fresh headers for the layer files, converts index slots between their 56 bytes and
 * fields, and checks sizes and positions taken from the files. Numbers pass through the Put and
 * Get helpers, so they are little-endian on disk at fixed offsets. The check functions read no
 * file themselves: they get values the caller has already read, and return null when these are
 * sound or an error with code 100 that names the place.
 */
#include "model/store/LayerFileFormat.h"

#include "foundation/error/GisError.h"

#include <bit>

using namespace layerfile;

void SIndexFileHeader::Init()
{
    std::memset(m_bytes, 0, sizeof m_bytes);
    std::memcpy(m_bytes, "GeoIndex", 8);
    Put<uint32_t>(m_bytes + 8, 1);
}

static void PutCreator(uint8_t* field, const char16_t* name)
{
    // Clearing the whole field first means a shorter name leaves no tail of a longer one, and a
    // null name gives an empty field.
    std::memset(field, 0, kCreatorBytes);
    if (!name) return;
    // At most 256 units are copied. A name that long fills the field and leaves no terminating
    // zero.
    for (int i = 0; i < kCreatorBytes / 2 && name[i]; ++i) Put<uint16_t>(field + 2 * i, uint16_t(name[i]));
}

void SMapFileHeader::SetCreatorName(const char16_t* name) { PutCreator(m_bytes + 20, name); }

void SMapFileHeader::Init()
{
    // Times, creator name, next object id and style catalog position stay zero here, so Init has
    // to run before their setters, or it wipes what they wrote.
    std::memset(m_bytes, 0, sizeof m_bytes);
    std::memcpy(m_bytes, "VectData", 8);
    Put<uint16_t>(m_bytes + 8, 1);
    Put<uint16_t>(m_bytes + 10, 1);
    SetProjectionSize(kProjectionBlockSize);
}

void STabFileHeader::SetCreatorName(const char16_t* name) { PutCreator(m_bytes + 20, name); }

void STabFileHeader::Init()
{
    std::memset(m_bytes, 0, sizeof m_bytes);
    std::memcpy(m_bytes, "AttrData", 8);
    Put<uint32_t>(m_bytes + 8, 1);
    SetDescriptionPosition(kTabHeaderSize);
}

SIndexSlot SIndexSlot::Decode(const uint8_t* p)
{
    SIndexSlot s;
    s.m_uid = Get<int64_t>(p);
    // The coordinates travel as their 64-bit patterns, so the byte order is handled on integers
    // and each double comes back bit for bit.
    s.m_xmin = std::bit_cast<double>(Get<uint64_t>(p + 8));
    s.m_ymin = std::bit_cast<double>(Get<uint64_t>(p + 16));
    s.m_xmax = std::bit_cast<double>(Get<uint64_t>(p + 24));
    s.m_ymax = std::bit_cast<double>(Get<uint64_t>(p + 32));
    const uint64_t map = Get<uint64_t>(p + 40);
    // The word 0x8000000000000348 decodes to position 0x348 (840) with the text flag set. Masking
    // bit 63 also keeps this position from being negative; the tab position is taken whole and can
    // be, which CheckSlot refuses.
    s.m_mapPosition = int64_t(map & ~kSlotHasTextBit);
    s.m_hasText = (map & kSlotHasTextBit) != 0;
    s.m_tabPosition = Get<int64_t>(p + 48);
    return s;
}

void SIndexSlot::Encode(uint8_t* p) const
{
    Put<int64_t>(p, m_uid);
    Put<uint64_t>(p + 8, std::bit_cast<uint64_t>(m_xmin));
    Put<uint64_t>(p + 16, std::bit_cast<uint64_t>(m_ymin));
    Put<uint64_t>(p + 24, std::bit_cast<uint64_t>(m_xmax));
    Put<uint64_t>(p + 32, std::bit_cast<uint64_t>(m_ymax));
    uint64_t map = uint64_t(m_mapPosition) & ~kSlotHasTextBit;
    // A slot with both positions zero drops the flag, so its map word stays zero. A slot with only
    // a row may keep it: the word is then bit 63 alone and decodes to position 0 with text.
    if (m_hasText && IsUsed()) map |= kSlotHasTextBit;
    Put<uint64_t>(p + 40, map);
    Put<int64_t>(p + 48, m_tabPosition);
}

namespace layerfile {

static CGisError* Damaged(QStringView where, QStringView what, uint32_t size, uint32_t type, int64_t position,
                          QStringView fileName, int64_t fileEnd)
{
    return CGisError::Error(100, u"%ls, damaged file: %ls (size %u, type %u) @ 0x%I64X (file: %ls, size: 0x%I64X)",
                            where, what, size, type, position, fileName, fileEnd);
}

CGisError* CheckRecordFrame(ERecordLog log, uint32_t size, uint32_t type, int64_t position, int64_t fileEnd,
                            QStringView where, QStringView fileName)
{
    const bool map = log == ERecordLog::Map || log == ERecordLog::TempMap;
    const bool temp = log == ERecordLog::TempMap || log == ERecordLog::TempTab;
    uint32_t least = 8;
    bool units4 = true;
    // The type numbers of the two logs overlap: 1 is an object in a map log but a description in a
    // tab log, so the log has to be settled before the type is judged.
    if (map) {
        // The temporary file holds plain object records only.
        if (type == kMapObject) least = kMinObjectRecord;
        else if (type == kMapPacked && !temp) least = kMinPackedRecord;
        else if (type == kMapStyleCatalog && !temp) units4 = false;
        else return Damaged(where, u"unknown record type", size, type, position, fileName, fileEnd);
    } else {
        if (type == kTabRow) least = kMinRowRecord;
        else if (type == kTabDescription && !temp) least = kMinDescriptionRecord;
        else return Damaged(where, u"unknown record type", size, type, position, fileName, fileEnd);
    }
    if (size < 8 || size < least) return Damaged(where, u"record too short", size, type, position, fileName, fileEnd);
    if (size > kMaxRecordSize) return Damaged(where, u"record too long", size, type, position, fileName, fileEnd);
    if (units4 && (size & 3)) return Damaged(where, u"record size not in 4-byte units", size, type, position, fileName, fileEnd);
    // Subtracting from fileEnd, after position is known to lie within it, avoids the overflow that
    // position + size could hit. With fileEnd 1000 and position 960, 40 bytes are left, so a
    // 52-byte record is refused.
    if (position < 0 || position > fileEnd || int64_t(size) > fileEnd - position)
        return Damaged(where, u"record beyond the end of the file", size, type, position, fileName, fileEnd);
    return nullptr;
}

CGisError* CheckPackedSize(uint32_t unpackedSize, int64_t position, QStringView where, QStringView fileName)
{
    // For example 48 is below the least object record of 52, 54 is not a multiple of 4, and 56
    // passes.
    if (unpackedSize >= kMinObjectRecord && unpackedSize <= kMaxRecordSize && !(unpackedSize & 3)) return nullptr;
    return CGisError::Error(100, u"%ls, damaged file: packed record with unpacked size %u @ 0x%I64X (file: %ls)", where,
                            unpackedSize, position, fileName);
}

CGisError* CheckSlot(const SIndexSlot& slot, int64_t slotPosition, int64_t mapSize, int64_t tabSize, QStringView where,
                     QStringView indexFileName)
{
    // Position 0 means no record and passes. In a map log of 900 bytes, positions 552 to 892 pass,
    // the last one leaving just the 8 bytes of a frame.
    auto bad = [&](int64_t pos, int64_t first, int64_t size) {
        return size > 0 && pos != 0 && (pos < first || pos > size - 8);
    };
    // Negative positions are tested apart because the lambda lets everything pass when a log's
    // size is 0.
    if (slot.m_mapPosition < 0 || slot.m_tabPosition < 0 || bad(slot.m_mapPosition, kMapHeaderSize, mapSize) ||
        bad(slot.m_tabPosition, kTabHeaderSize, tabSize))
        return CGisError::Error(100, u"%ls, damaged slot @ 0x%I64X (file: %ls, positions 0x%I64X and 0x%I64X)", where,
                                slotPosition, indexFileName, slot.m_mapPosition, slot.m_tabPosition);
    return nullptr;
}

}  // namespace layerfile
