// The ".geotab" records: the attribute description (type 1) and the attribute row (type 2).
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/codec/RecordBytes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"

#include <cstring>

using namespace recbytes;

// The caller supplies size bytes at b, and they must cover the header and every field entry, since
// only the final padding step looks at size. Passing GetFileSize() keeps the two in step.
void CAttrsDescription::WriteToFileFormat(char* b, int size) const
{
    Put<uint32_t>(b, uint32_t(size));
    Put<uint32_t>(b + 4, 1);
    Put<uint32_t>(b + 8, m_time.dwLowDateTime);
    Put<uint32_t>(b + 12, m_time.dwHighDateTime);
    Put<uint32_t>(b + 16, m_installation);
    Put<uint32_t>(b + 20, m_userId);
    Put<int64_t>(b + 24, m_previous);
    Put<uint32_t>(b + 32, uint32_t(m_fields.size()));
    char* p = b + kRecordHeader;
    for (const CAttrField& f : m_fields) {
        QString text;
        // The flags travel as one character in front of the name and are left out when zero. The
        // reader takes a first character below 16 as flags and removes it from the text.
        if (f.m_flags & ATTRFLAG_STORED_MASK) text += QChar(char16_t(f.m_flags & ATTRFLAG_STORED_MASK));
        text += f.m_name;
        text += u'\n';
        text += f.m_description;
        // Two bytes per UTF-16 unit: name "AB" with no flags and no description is stored as "AB"
        // plus the newline, so 6 bytes of text in an entry of 22.
        const uint32_t bytes = uint32_t(2 * text.size());
        Put<uint32_t>(p, 16 + bytes);
        Put<uint32_t>(p + 4, f.m_type);
        Put<uint32_t>(p + 8, f.m_length);
        Put<uint32_t>(p + 12, bytes);
        qToLittleEndian<char16_t>(reinterpret_cast<const char16_t*>(text.utf16()), text.size(), p + 16);
        p += 16 + bytes;
    }
    if (p < b + size) std::memset(p, 0, size_t(b + size - p));
}

// Parses into a local description and takes it over only after the last check. Offsets are not
// stored, so they are computed again at the end. m_modified and m_recordPosition keep their
// values.
CGisError* CAttrsDescription::ReadFromFileFormat(const char* b, qsizetype length, int64_t position)
{
    static constexpr char16_t kWhere[] = u"CAttrsDescription::ReadFromFileFormat, %ls, record at %08I64X";
    auto fail = [&](int code, const char16_t* what) { return CGisError::Error(code, kWhere, what, position); };

    if (!b || length < kRecordHeader) return fail(5, u"record shorter than its header");
    const uint32_t sizeWord = Get<uint32_t>(b);
    if (sizeWord < uint32_t(kRecordHeader) || sizeWord > uint64_t(length)) return fail(5, u"invalid record size");
    if (Get<uint32_t>(b + 4) != 1) return fail(4, u"not a description record");
    const int64_t end = sizeWord;
    const uint32_t count = Get<uint32_t>(b + 32);
    // An entry takes at least 16 bytes, so a count that passes here also bounds the reserve below:
    // a record of 100 bytes can hold at most (100 - 36) / 16 = 4 fields.
    if (count > uint64_t(end - kRecordHeader) / 16) return fail(5, u"field count does not fit");

    CAttrsDescription read;
    read.m_fields.reserve(count);
    int64_t pos = kRecordHeader;
    int64_t rowSize = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (end - pos < 16) return fail(5, u"field entry does not fit");
        const char* p = b + pos;
        const uint32_t bytes = Get<uint32_t>(p + 12);
        if (bytes > uint64_t(end - pos - 16)) return fail(5, u"field name does not fit");
        if (bytes & 1) return fail(4, u"odd field name length");
        CAttrField f;
        f.m_type = Get<uint32_t>(p + 4);
        // The stored length of a variable column is ignored. Each row carries the actual length in
        // front of the value.
        f.m_length = f.IsVariable() ? 0 : Get<uint32_t>(p + 8);
        QString text(qsizetype(bytes / 2), Qt::Uninitialized);
        qFromLittleEndian<char16_t>(p + 16, text.size(), reinterpret_cast<char16_t*>(text.data()));
        if (!text.isEmpty() && text[0].unicode() < 16) {
            f.m_flags = text[0].unicode();
            text.remove(0, 1);
        }
        const qsizetype newline = text.indexOf(u'\n');
        if (newline >= 0) {
            f.m_name = text.left(newline);
            f.m_description = text.mid(newline + 1);
        } else {
            f.m_name = text;
        }
        // Checked before GetMemorySize, which holds lengths as int.
        if (f.m_length > uint64_t(kMaxRowSize)) return fail(4, u"row size too large");
        rowSize += f.GetMemorySize();
        // Tested after each column, so the total stays far below the int32 range that
        // CountDispsAndSize narrows the offsets and the row size to.
        if (rowSize > kMaxRowSize) return fail(4, u"row size too large");
        read.m_fields.push_back(std::move(f));
        pos += 16 + int64_t(bytes);
    }
    m_fields = std::move(read.m_fields);
    m_time.dwLowDateTime = Get<uint32_t>(b + 8);
    m_time.dwHighDateTime = Get<uint32_t>(b + 12);
    m_installation = Get<uint32_t>(b + 16);
    m_userId = Get<uint32_t>(b + 20);
    m_previous = Get<int64_t>(b + 24);
    CountDispsAndSize();
    return nullptr;
}

// Without a description or a row nothing is written and the record bytes stay as they were.
// Otherwise the layout is the 56-byte header, then the values in column order with no gaps, then
// zeros up to size.
void CAttributes::WriteToFileFormat(char* b, int size, const CVectorObjIndex* entry) const
{
    if (!m_description || !m_row) return;
    const CVectorObject* object = entry ? entry->m_object : nullptr;
    Put<uint32_t>(b, uint32_t(size));
    Put<uint32_t>(b + 4, 2);
    // A loaded object's own identifier wins over the index entry's; with neither, 0 is stored.
    Put<int64_t>(b + 8, object ? object->m_uid : entry ? entry->m_uid : 0);
    const uint64_t indexPosition = entry ? uint64_t(entry->m_indexPosition) : 0;
    const uint32_t flags = object ? uint32_t(object->m_objectFlags & 0xFF) : 0;
    Put<uint32_t>(b + 16, uint32_t(indexPosition));
    // The object flags take the top byte of this word, which is byte 23 of the record, so the
    // index position must fit in 56 bits. Position 0x123456789 with flags 5 is stored as
    // 0x23456789 and 0x05000001.
    Put<uint32_t>(b + 20, uint32_t(indexPosition >> 32) | (flags << 24));
    Put<uint32_t>(b + 24, m_time.dwLowDateTime);
    Put<uint32_t>(b + 28, m_time.dwHighDateTime);
    Put<uint32_t>(b + 32, m_installation);
    Put<uint32_t>(b + 36, m_userId);
    Put<int64_t>(b + 40, m_previous);
    const CVectorGeoLayer* layer = object ? object->m_layer : nullptr;
    // Taken from the layer's description, not from m_description, and 0 when the entry has no
    // object or the object no layer. GetRecordDescriptionPosition reads it back.
    Put<int64_t>(b + 48, layer ? layer->m_attrDescription.m_recordPosition : 0);
    char* p = b + kRecordHeader;
    for (int i = 0; i < m_description->GetFieldsCount(); ++i) {
        const CAttrField& f = m_description->m_fields[size_t(i)];
        if (f.IsVariable()) {
            const uint32_t n = GetVariableLength(i);
            Put<uint32_t>(p, n);
            if (n) std::memcpy(p + 4, GetVariableData(i), n);
            p += 4 + n;
        } else {
            // Fixed values are copied as they lie in the row, without a length. Reading them back
            // therefore depends on a description with the same column sizes in the same order.
            const int n = f.GetMemorySize();
            if (n) std::memcpy(p, GetCell(i), size_t(n));
            p += n;
        }
    }
    if (p < b + size) std::memset(p, 0, size_t(b + size - p));
}

// The marker is a header alone. The index position, flags and description position stay zero, and
// the identifier comes from the entry even when that entry has an object.
void CAttributes::WriteToFileFormatDeleted(char* b, const CVectorObjIndex* entry) const
{
    std::memset(b, 0, kRecordHeader);
    Put<uint32_t>(b, kRecordHeader);
    Put<uint32_t>(b + 4, 2);
    Put<int64_t>(b + 8, entry ? entry->m_uid : 0);
    Put<uint32_t>(b + 24, m_time.dwLowDateTime);
    Put<uint32_t>(b + 28, m_time.dwHighDateTime);
    Put<uint32_t>(b + 32, m_installation);
    Put<uint32_t>(b + 36, m_userId);
    Put<int64_t>(b + 40, m_previous);
}

int64_t CAttributes::GetRecordDescriptionPosition(const char* b, qsizetype length)
{
    // Checks only that the whole header is there; the record's type and size word are left to the
    // caller.
    return b && length >= kRecordHeader ? Get<int64_t>(b + 48) : 0;
}

// Works in two passes over the same columns: the first only measures, the second stores. A row
// that is already filled is thus never left with a mixture of old and new values by a record that
// is too short.
CGisError* CAttributes::ReadFromFileFormat(const char* b, qsizetype length, CVectorObject* object, int64_t position)
{
    static constexpr char16_t kWhere[] = u"CAttributes::ReadFromFileFormat, %ls, record at %08I64X";
    auto fail = [&](int code, const char16_t* what) {
        ZeroAttributes();
        m_unreadable = true;
        return CGisError::Error(code, kWhere, what, position);
    };
    if (!m_description || !m_row) return nullptr;
    if (!b || length < 8) return fail(5, u"record shorter than its header");
    const uint32_t sizeWord = Get<uint32_t>(b);
    if (sizeWord < 8 || sizeWord > uint64_t(length)) return fail(5, u"invalid record size");
    // A record of another type is not an error: the row, its values and m_unreadable stay as they
    // were. The full header size is demanded only after this test, because other types may be
    // shorter.
    if (Get<uint32_t>(b + 4) != 2) return nullptr;
    if (sizeWord < uint32_t(kRecordHeader)) return fail(5, u"record shorter than its header");
    const int64_t end = sizeWord;

    // Every value must fit before anything changes.
    int64_t pos = kRecordHeader;
    for (const CAttrField& f : m_description->m_fields) {
        if (f.IsVariable()) {
            if (end - pos < 4) return fail(5, u"value length does not fit");
            const uint32_t n = Get<uint32_t>(b + pos);
            // Compared in 64 bits, so a huge length cannot wrap around. With 10 bytes left, 4 go
            // to the length and a value of 7 bytes is refused.
            if (n > uint64_t(end - pos - 4)) return fail(5, u"variable value does not fit");
            pos += 4 + int64_t(n);
        } else {
            const int n = f.GetMemorySize();
            if (n > end - pos) return fail(5, u"value does not fit");
            pos += n;
        }
    }

    m_time.dwLowDateTime = Get<uint32_t>(b + 24);
    m_time.dwHighDateTime = Get<uint32_t>(b + 28);
    m_installation = Get<uint32_t>(b + 32);
    m_userId = Get<uint32_t>(b + 36);
    m_previous = Get<int64_t>(b + 40);
    // Byte 23 holds the flags that the writer put above the index position. FLAG_OWNER_DRAWN is
    // carried over from the object's present flags, so reading a row does not switch it off.
    if (object) object->m_objectFlags = uint8_t(b[23]) | (object->m_objectFlags & CVectorObject::FLAG_OWNER_DRAWN);
    pos = kRecordHeader;
    for (int i = 0; i < m_description->GetFieldsCount(); ++i) {
        const CAttrField& f = m_description->m_fields[size_t(i)];
        if (f.IsVariable()) {
            const uint32_t n = Get<uint32_t>(b + pos);
            SetVariable(i, b + pos + 4, n);
            pos += 4 + int64_t(n);
        } else {
            const int n = f.GetMemorySize();
            if (n) std::memcpy(GetCell(i), b + pos, size_t(n));
            pos += n;
        }
    }
    // Cleared only once every value is stored, so a successful read also makes a formerly
    // unreadable row usable again.
    m_unreadable = false;
    return nullptr;
}
