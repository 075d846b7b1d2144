// Byte layout of the four layer files (".geoind", ".geomap", ".geotab", ".metadata"): the header
// copies, the 56-byte index slot, and the checks every header, slot and record frame passes
// before anything is read through it.
#pragma once
#include "platform/win/WinTypes.h"

#include <QString>
#include <QStringView>
#include <QtEndian>
#include <cstdint>
#include <cstring>

class CGisError;

namespace layerfile {

inline constexpr char16_t kIndexExt[] = u".geoind";
inline constexpr char16_t kMapExt[] = u".geomap";
inline constexpr char16_t kTabExt[] = u".geotab";
inline constexpr char16_t kMetadataExt[] = u".metadata";

constexpr int kIndexHeaderSize = 12;
constexpr int kSlotSize = 56;
constexpr int kMapHeaderSize = 552;
constexpr int kProjectionBlockSize = 288;
constexpr int kMapFirstRecord = kMapHeaderSize + kProjectionBlockSize;  // 840
constexpr int kTabHeaderSize = 548;
constexpr int kCreatorBytes = 512;
// Largest record size word the files may hold.
constexpr uint32_t kMaxRecordSize = 0x4000000;
constexpr uint64_t kSlotHasTextBit = uint64_t(1) << 63;

// Record types.
enum : uint32_t {
    kMapObject = 1,
    kMapStyleCatalog = 2,
    kMapPacked = 3,
    kTabDescription = 1,
    kTabRow = 2,
};
// Smallest whole records of each kind: the object deletion marker, the packed record with an
// empty stream, the row deletion marker and the description without fields.
constexpr uint32_t kMinObjectRecord = 52;
constexpr uint32_t kMinPackedRecord = 12;
constexpr uint32_t kMinRowRecord = 56;
constexpr uint32_t kMinDescriptionRecord = 36;

template <class T>
inline T Get(const uint8_t* p)
{
    return qFromLittleEndian<T>(p);
}
template <class T>
inline void Put(uint8_t* p, T v)
{
    qToLittleEndian<T>(v, p);
}

inline FILETIME GetFileTime(const uint8_t* p) { return {Get<uint32_t>(p), Get<uint32_t>(p + 4)}; }
inline void PutFileTime(uint8_t* p, const FILETIME& t)
{
    Put<uint32_t>(p, t.dwLowDateTime);
    Put<uint32_t>(p + 4, t.dwHighDateTime);
}
inline int64_t FileTimeToInt64(const FILETIME& t) { return int64_t((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime); }

}  // namespace layerfile

// Copy of the 12-byte ".geoind" header.
struct SIndexFileHeader {
    alignas(8) uint8_t m_bytes[layerfile::kIndexHeaderSize] = {};

    bool HasMagic() const { return std::memcmp(m_bytes, "GeoIndex", 8) == 0; }
    uint32_t GetVersion() const { return layerfile::Get<uint32_t>(m_bytes + 8); }
    void Init();  // magic and version 1
};

// Copy of the 552-byte ".geomap" header (the coordinate-system block that follows is not part of it).
struct SMapFileHeader {
    alignas(8) uint8_t m_bytes[layerfile::kMapHeaderSize] = {};

    bool HasMagic() const { return std::memcmp(m_bytes, "VectData", 8) == 0; }
    bool HasVersion() const
    {
        return layerfile::Get<uint16_t>(m_bytes + 8) == 1 && layerfile::Get<uint16_t>(m_bytes + 10) == 1;
    }
    FILETIME GetCreateTime() const { return layerfile::GetFileTime(m_bytes + 12); }
    void SetCreateTime(const FILETIME& t) { layerfile::PutFileTime(m_bytes + 12, t); }
    const char16_t* GetCreatorName() const { return reinterpret_cast<const char16_t*>(m_bytes + 20); }
    void SetCreatorName(const char16_t* name);  // 256 units, zero-padded
    int64_t GetNextObjectId() const { return layerfile::Get<int64_t>(m_bytes + 532); }
    void SetNextObjectId(int64_t v) { layerfile::Put<int64_t>(m_bytes + 532, v); }
    int64_t GetStyleCatalogPosition() const { return layerfile::Get<int64_t>(m_bytes + 540); }
    void SetStyleCatalogPosition(int64_t v) { layerfile::Put<int64_t>(m_bytes + 540, v); }
    uint32_t GetProjectionSize() const { return layerfile::Get<uint32_t>(m_bytes + 548); }
    void SetProjectionSize(uint32_t v) { layerfile::Put<uint32_t>(m_bytes + 548, v); }
    void Init();  // magic, versions 1 and 1, block size 288
};

// Copy of the 548-byte ".geotab" header.
struct STabFileHeader {
    alignas(8) uint8_t m_bytes[layerfile::kTabHeaderSize] = {};

    bool HasMagic() const { return std::memcmp(m_bytes, "AttrData", 8) == 0; }
    uint32_t GetVersion() const { return layerfile::Get<uint32_t>(m_bytes + 8); }
    FILETIME GetCreateTime() const { return layerfile::GetFileTime(m_bytes + 12); }
    void SetCreateTime(const FILETIME& t) { layerfile::PutFileTime(m_bytes + 12, t); }
    const char16_t* GetCreatorName() const { return reinterpret_cast<const char16_t*>(m_bytes + 20); }
    void SetCreatorName(const char16_t* name);
    int64_t GetNextObjectId() const { return layerfile::Get<int64_t>(m_bytes + 532); }
    void SetNextObjectId(int64_t v) { layerfile::Put<int64_t>(m_bytes + 532, v); }
    int64_t GetDescriptionPosition() const { return layerfile::Get<int64_t>(m_bytes + 540); }
    void SetDescriptionPosition(int64_t v) { layerfile::Put<int64_t>(m_bytes + 540, v); }
    void Init();  // magic, version 1, description at 548
};

// One ".geoind" slot decoded.
struct SIndexSlot {
    int64_t m_uid = 0;
    double m_xmin = 0, m_ymin = 0, m_xmax = 0, m_ymax = 0;
    int64_t m_mapPosition = 0;  // bits 0-62 of the word
    bool m_hasText = false;     // bit 63
    int64_t m_tabPosition = 0;

    bool IsUsed() const { return m_mapPosition != 0 || m_tabPosition != 0; }
    static SIndexSlot Decode(const uint8_t* slot);
    void Encode(uint8_t* slot) const;
};

namespace layerfile {

// Which log a record frame lies in; the temporary file holds records of both kinds.
enum class ERecordLog { Map, Tab, TempMap, TempTab };

// The 8-byte frame {size, type} of a record at `position`, checked against the log's end:
// size below 8 or below the record kind's least size, not a multiple of 4 (every record kind
// but the style catalog is written in 4-byte units), above kMaxRecordSize, a type the log does
// not hold, or an end beyond `fileEnd`. Null when sound; otherwise code 100 with `where`, the
// position and the file name.
CGisError* CheckRecordFrame(ERecordLog log, uint32_t size, uint32_t type, int64_t position, int64_t fileEnd,
                            QStringView where, QStringView fileName);

// The unpacked size word of a type-3 record (offset 8): within [kMinObjectRecord,
// kMaxRecordSize] and a multiple of 4. Null when sound.
CGisError* CheckPackedSize(uint32_t unpackedSize, int64_t position, QStringView where, QStringView fileName);

// A slot's two positions against the logs: a non-zero position must leave room for a record
// frame after the log's header and before its end (sizes 0: the log is missing, any non-zero
// position is then left to the caller's missing-file rule). Null when sound.
CGisError* CheckSlot(const SIndexSlot& slot, int64_t slotPosition, int64_t mapSize, int64_t tabSize,
                     QStringView where, QStringView indexFileName);

}  // namespace layerfile
