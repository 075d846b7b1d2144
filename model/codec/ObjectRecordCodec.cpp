// The ".geomap" object record (type 1) and its deletion marker.
#include "foundation/error/GisError.h"
#include "model/codec/RecordBytes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"

#include <bit>
#include <cstddef>
#include <compare>
#include <cstring>
#include <iterator>
#include <type_traits>

using namespace recbytes;

namespace {

// A stored point takes 32 bytes: three doubles and a 64-bit integer without padding. The size and
// position calculations below rely on that number.
void PutPoint(char* p, const CVectorPoint& v)
{
    Put<double>(p, v.x);
    Put<double>(p + 8, v.y);
    Put<double>(p + 16, v.z);
    Put<int64_t>(p + 24, v.value);
}

// The field-by-field inverse of PutPoint, which works for either byte order and at any address.
CVectorPoint GetPoint(const char* p)
{
    return CVectorPoint{Get<double>(p), Get<double>(p + 8), Get<double>(p + 16), Get<int64_t>(p + 24)};
}

void PutPoints(char* p, const std::vector<CVectorPoint>& points)
{
    for (const CVectorPoint& v : points) {
        PutPoint(p, v);
        p += 32;
    }
}

// The stored points of a record as an iterator over CVectorPoint values, so that a vector is
// filled straight from the record (without first clearing the storage it grows into).
class CStoredPoints {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = CVectorPoint;
    using difference_type = std::ptrdiff_t;
    using pointer = const CVectorPoint*;
    using reference = CVectorPoint;

    explicit CStoredPoints(const char* p) : m_p(p) {}
    CVectorPoint operator*() const
    {
        if constexpr (kSameLayout) {
            CVectorPoint v;
            // Copied rather than accessed through a cast pointer, because a point inside a record
            // need not lie at an address aligned for doubles.
            std::memcpy(static_cast<void*>(&v), m_p, 32);
            return v;
        } else {
            return GetPoint(m_p);
        }
    }
    CVectorPoint operator[](difference_type i) const { return *(*this + i); }
    CStoredPoints& operator++()
    {
        m_p += 32;
        return *this;
    }
    CStoredPoints operator++(int)
    {
        CStoredPoints old = *this;
        m_p += 32;
        return old;
    }
    CStoredPoints& operator--()
    {
        m_p -= 32;
        return *this;
    }
    CStoredPoints operator--(int)
    {
        CStoredPoints old = *this;
        m_p -= 32;
        return old;
    }
    CStoredPoints& operator+=(difference_type n)
    {
        // Steps are counted in points while m_p counts bytes: adding 3 moves 96 bytes.
        m_p += 32 * n;
        return *this;
    }
    CStoredPoints& operator-=(difference_type n)
    {
        m_p -= 32 * n;
        return *this;
    }
    friend CStoredPoints operator+(CStoredPoints a, difference_type n) { return a += n; }
    friend CStoredPoints operator+(difference_type n, CStoredPoints a) { return a += n; }
    friend CStoredPoints operator-(CStoredPoints a, difference_type n) { return a -= n; }
    // Counts whole points, so both iterators must belong to the same run of points: 96 bytes apart
    // gives 3.
    friend difference_type operator-(const CStoredPoints& a, const CStoredPoints& b) { return (a.m_p - b.m_p) / 32; }
    friend bool operator==(const CStoredPoints& a, const CStoredPoints& b) { return a.m_p == b.m_p; }
    friend auto operator<=>(const CStoredPoints& a, const CStoredPoints& b) { return a.m_p <=> b.m_p; }

private:
    // The record's points are the in-memory points on a little-endian machine.
    static constexpr bool kSameLayout = std::endian::native == std::endian::little && sizeof(CVectorPoint) == 32 &&
                                        offsetof(CVectorPoint, y) == 8 && offsetof(CVectorPoint, z) == 16 &&
                                        offsetof(CVectorPoint, value) == 24;
    const char* m_p;
};

// The n points at p into points, into its present storage when that is large enough.
void GetPoints(const char* p, std::vector<CVectorPoint>& points, size_t n)
{
    // The iterators are random access, so assign can learn the number of points first and allocate
    // at most once. The caller must already have checked that 32 * n bytes follow p.
    points.assign(CStoredPoints(p), CStoredPoints(p) + std::ptrdiff_t(n));
}

// Writes a fixed header of 156 bytes, then the points, the lines, the font face and padding. The
// primitive must have a text part; WriteToFileFormat tests for it before calling.
void WriteText(char* p, const CVectorPrimitive& primitive)
{
    const CTextPrimitive& t = *primitive.m_textPart;
    // The points belong to the primitive and not to its text part, so their number has to be
    // passed in for the size.
    const int size = t.GetFileSize(primitive.GetPointCount());
    Put<uint32_t>(p, uint32_t(size));
    Put<uint32_t>(p + 4, CVectorPrimitive::TYPE_TEXT);
    Put<uint32_t>(p + 8, uint32_t(primitive.GetPointCount()));
    Put<double>(p + 12, t.m_x1);
    Put<double>(p + 20, t.m_y1);
    Put<double>(p + 28, t.m_x2);
    Put<double>(p + 36, t.m_y2);
    PutPoint(p + 44, t.m_anchor);
    PutPoint(p + 76, t.m_direction);
    Put<uint32_t>(p + 108, t.m_textFlags);
    Put<uint32_t>(p + 112, t.m_fillColor);
    Put<uint32_t>(p + 116, t.m_backgroundColor);
    Put<uint32_t>(p + 120, t.m_outlineColor);
    Put<float>(p + 124, t.m_outlineWidth);
    Put<uint32_t>(p + 128, t.m_shadowColor);
    Put<float>(p + 132, t.m_shadowAngle);
    Put<float>(p + 136, t.m_shadowDistance);
    Put<float>(p + 140, t.m_lineSpacing);
    Put<float>(p + 144, t.m_charSpacing);
    Put<uint32_t>(p + 148, uint32_t(t.m_lines.GetSize()));
    const uint32_t faceBytes = uint32_t(2 * t.m_fontFace.size());
    Put<uint32_t>(p + 152, faceBytes);
    char* q = p + 156;
    PutPoints(q, primitive.m_points);
    q += 32 * size_t(primitive.GetPointCount());
    for (int i = 0; i < t.m_lines.GetSize(); ++i) {
        const int lineSize = t.m_lines[i]->GetFileSize();
        // The reader moves from line to line by the first word of each stored line, so that word
        // must equal the size used for the step here.
        t.m_lines[i]->WriteToFileFormat(q, lineSize);
        q += lineSize;
    }
    qToLittleEndian<char16_t>(reinterpret_cast<const char16_t*>(t.m_fontFace.utf16()), t.m_fontFace.size(), q);
    q += faceBytes;
    // The font face can end between multiples of 4: a face of 5 characters takes 10 bytes, which
    // from an aligned start leaves 2 bytes to clear. The reader skips them with Align4.
    if (q < p + size) std::memset(q, 0, size_t(p + size - q));
}

}  // namespace

// These sizes must agree with the steps WriteToFileFormat takes from primitive to primitive,
// because that method neither checks for the end of the buffer nor clears what is left over.
int64_t CVectorObject::GetMapFileSize() const
{
    int64_t size = MAP_RECORD_HEADER;
    for (const CVectorPrimitive& p : m_primitives) size += p.GetFileSize();
    return size;
}

// The caller provides at least GetMapFileSize() bytes and passes that number as size; it is only
// stored in the first word and does not limit the writing.
void CVectorObject::WriteToFileFormat(char* b, int size) const
{
    Put<uint32_t>(b, uint32_t(size));
    Put<uint32_t>(b + 4, 1);
    Put<int64_t>(b + 8, m_uid);
    const uint64_t indexPosition = m_entry ? uint64_t(m_entry->m_indexPosition) : 0;
    Put<uint32_t>(b + 16, uint32_t(indexPosition));
    // Shares its top byte with the flags, as in the attribute row record: position 0x123456789
    // with flags 5 gives the words 0x23456789 and 0x05000001. An object without an index entry
    // stores position 0.
    Put<uint32_t>(b + 20, uint32_t(indexPosition >> 32) | (uint32_t(m_objectFlags & 0xFF) << 24));
    Put<uint32_t>(b + 24, m_modified.dwLowDateTime);
    Put<uint32_t>(b + 28, m_modified.dwHighDateTime);
    Put<uint32_t>(b + 32, m_installation);
    Put<uint32_t>(b + 36, m_userId);
    Put<int64_t>(b + 40, m_previous);
    Put<uint32_t>(b + 48, uint32_t(m_primitives.size()));
    for (int i = 0; i < CVectorObjectStyle::WORD_COUNT; ++i) Put<uint32_t>(b + 52 + 4 * i, m_style.GetWord(i));
    char* p = b + MAP_RECORD_HEADER;
    for (const CVectorPrimitive& primitive : m_primitives) {
        const int type = primitive.m_type;
        if (type == CVectorPrimitive::TYPE_POINT || type == CVectorPrimitive::TYPE_POLYLINE ||
            type == CVectorPrimitive::TYPE_POLYGON) {
            const CFramePrimitive* frame = primitive.GetFramePrimitive();
            const int psize = primitive.GetFileSize();
            Put<uint32_t>(p, uint32_t(psize));
            // A frame is marked only in the stored type. In memory the primitive keeps its
            // ordinary type and a separate frame part, and the reader turns the stored type back
            // into that form.
            Put<uint32_t>(p + 4, uint32_t(frame ? CVectorPrimitive::TYPE_POLYGON_FRAME : type));
            Put<uint32_t>(p + 8, uint32_t(primitive.GetPartCount()));
            Put<uint32_t>(p + 12, uint32_t(primitive.GetPointCount()));
            char* q = p + 16;
            for (int32_t n : primitive.m_partSizes) {
                Put<uint32_t>(q, uint32_t(n));
                q += 4;
            }
            PutPoints(q, primitive.m_points);
            q += 32 * size_t(primitive.GetPointCount());
            // The two frame points close the primitive. A frame with 2 parts and 8 points takes 16
            // + 8 + 256 + 64 = 344 bytes, the same sum the reader forms as need.
            if (frame) {
                PutPoint(q, frame->m_point1);
                PutPoint(q + 32, frame->m_point2);
            }
            p += psize;
        } else if (type == CVectorPrimitive::TYPE_TEXT && primitive.m_textPart) {
            WriteText(p, primitive);
            p += primitive.GetFileSize();
        } else {
            // Any other type, and a text without its text part, is reduced to size and type.
            // Points such a primitive may hold are not stored.
            Put<uint32_t>(p, 8);
            Put<uint32_t>(p + 4, uint32_t(type));
            p += 8;
        }
    }
}

// Keeps the identifier and the change stamp, while the index position and flags stay zero. The
// reader accepts this length as an object without primitives or style.
void CVectorObject::WriteToFileFormatDeleted(char* b) const
{
    std::memset(b, 0, MAP_RECORD_DELETED);
    Put<uint32_t>(b, MAP_RECORD_DELETED);
    Put<uint32_t>(b + 4, 1);
    Put<int64_t>(b + 8, m_uid);
    Put<uint32_t>(b + 24, m_modified.dwLowDateTime);
    Put<uint32_t>(b + 28, m_modified.dwHighDateTime);
    Put<uint32_t>(b + 32, m_installation);
    Put<uint32_t>(b + 36, m_userId);
    Put<int64_t>(b + 40, m_previous);
}

// Identifier, flags, stamp and style are assigned only after all primitives have been read, so a
// failed read leaves them as they were, although the old primitives are gone by then.
CGisError* CVectorObject::ReadFromFileFormat(const char* b, qsizetype length, int64_t position)
{
    static constexpr char16_t kWhere[] = u"CVectorObject::ReadFromFileFormat, %ls, record at %08I64X";
    auto fail = [&](int code, const char16_t* what) { return CGisError::Error(code, kWhere, what, position); };

    // The primitives already held lend their buffers to the new ones; on failure none is left.
    std::vector<CVectorPrimitive> primitives = std::move(m_primitives);
    m_primitives.clear();
    if (!b || length < 8) return fail(5, u"record shorter than its header");
    const uint32_t sizeWord = Get<uint32_t>(b);
    if (sizeWord < 8 || sizeWord > uint64_t(length)) return fail(5, u"invalid record size");
    // Another record type reports no error, yet the object ends up without primitives; its other
    // fields are unchanged.
    if (Get<uint32_t>(b + 4) != 1) return nullptr;
    const int64_t end = sizeWord;
    if (end < MAP_RECORD_DELETED) return fail(5, u"record shorter than its header");
    const uint32_t count = Get<uint32_t>(b + 48);
    // A record may stop before the style, as a deletion marker does, but only when it announces no
    // primitives.
    if (count && end < MAP_RECORD_HEADER) return fail(5, u"primitives without style");
    // The smallest primitive takes 8 bytes, which bounds the resize below. For a record without
    // style the difference is negative and wraps to a huge number, which is harmless because the
    // count is then 0.
    if (count > uint64_t(end - MAP_RECORD_HEADER) / 8) return fail(5, u"primitive count does not fit");

    // Elements that remain keep their vectors and so their storage, but also their old contents,
    // which the loop has to replace or clear one by one.
    primitives.resize(count);
    int64_t pos = MAP_RECORD_HEADER;
    for (uint32_t i = 0; i < count; ++i) {
        CVectorPrimitive& primitive = primitives[i];
        if (end - pos < 8) return fail(5, u"primitive header does not fit");
        const char* p = b + pos;
        const uint32_t psize = Get<uint32_t>(p);
        const uint32_t type = Get<uint32_t>(p + 4);
        primitive.m_type = int32_t(type);
        primitive.m_textPart.reset();
        const bool pointed = psize != 8 && (type == CVectorPrimitive::TYPE_POINT || type == CVectorPrimitive::TYPE_POLYLINE ||
                                            type == CVectorPrimitive::TYPE_POLYGON || type == CVectorPrimitive::TYPE_POLYGON_FRAME ||
                                            type == CVectorPrimitive::TYPE_TEXT);
        // Clears what the branches below will not overwrite in a reused primitive: a text fills
        // only its points, and a primitive without data fills neither vector.
        if (!pointed || type == CVectorPrimitive::TYPE_TEXT) primitive.m_partSizes.clear();
        if (!pointed) primitive.m_points.clear();
        // The short form {8, type}: a primitive without data, as the writer stores it.
        if (psize == 8) {
            pos += 8;
            continue;
        }
        const int64_t avail = end - pos;
        if (type == CVectorPrimitive::TYPE_POINT || type == CVectorPrimitive::TYPE_POLYLINE ||
            type == CVectorPrimitive::TYPE_POLYGON || type == CVectorPrimitive::TYPE_POLYGON_FRAME) {
            if (avail < 16) return fail(5, u"primitive header does not fit");
            const uint64_t parts = Get<uint32_t>(p + 8);
            const uint64_t points = Get<uint32_t>(p + 12);
            // Summed in 64 bits, where two 32-bit counts cannot overflow: 2 parts and 8 points
            // without a frame need 16 + 8 + 256 = 280 bytes. This sum, not the stored psize, also
            // moves pos on.
            const uint64_t need = 16 + 4 * parts + 32 * points + (type == CVectorPrimitive::TYPE_POLYGON_FRAME ? 64 : 0);
            if (need > uint64_t(avail)) return fail(5, u"part or point count does not fit");
            primitive.m_partSizes.resize(parts);
            uint64_t total = 0;
            for (uint64_t k = 0; k < parts; ++k) {
                const uint32_t n = Get<uint32_t>(p + 16 + 4 * k);
                // The point count has already been checked against the record's length, so a part
                // size no larger than it fits the int32 it is stored in.
                if (n > points) return fail(4, u"invalid part size");
                total += n;
                primitive.m_partSizes[k] = int32_t(n);
            }
            // Each part may pass alone while the sum does not: with 8 points, parts of 5 and 4 are
            // refused here. A sum below the point count is accepted.
            if (total > points) return fail(4, u"part sizes exceed the point count");
            const char* q = p + 16 + 4 * parts;
            GetPoints(q, primitive.m_points, points);
            q += 32 * points;
            if (type == CVectorPrimitive::TYPE_POLYGON_FRAME) {
                // The frame type exists only in records. In memory this becomes a polygon that
                // owns a frame part, which receives the two points stored behind the ordinary
                // ones.
                primitive.m_type = CVectorPrimitive::TYPE_POLYGON;
                CFramePrimitive* frame = primitive.InitializeForFrame();
                frame->m_point1 = GetPoint(q);
                frame->m_point2 = GetPoint(q + 32);
            }
            pos += int64_t(need);
        } else if (type == CVectorPrimitive::TYPE_TEXT) {
            if (avail < 156) return fail(5, u"text header does not fit");
            const uint64_t points = Get<uint32_t>(p + 8);
            const uint64_t lines = Get<uint32_t>(p + 148);
            const uint64_t faceBytes = Get<uint32_t>(p + 152);
            if (156 + 32 * points > uint64_t(avail)) return fail(5, u"text point count does not fit");
            // The check before this one keeps the subtraction from going below zero. A stored line
            // is taken to need at least 20 bytes: with 300 bytes available and 2 points, 80 remain
            // and up to 4 lines are allowed.
            if (lines > (uint64_t(avail) - 156 - 32 * points) / 20) return fail(5, u"text line count does not fit");
            primitive.m_textPart = std::make_unique<CTextPrimitive>();
            CTextPrimitive& t = *primitive.m_textPart;
            t.m_x1 = Get<double>(p + 12);
            t.m_y1 = Get<double>(p + 20);
            t.m_x2 = Get<double>(p + 28);
            t.m_y2 = Get<double>(p + 36);
            t.m_anchor = GetPoint(p + 44);
            t.m_direction = GetPoint(p + 76);
            t.m_textFlags = Get<uint32_t>(p + 108);
            t.m_fillColor = Get<uint32_t>(p + 112);
            t.m_backgroundColor = Get<uint32_t>(p + 116);
            t.m_outlineColor = Get<uint32_t>(p + 120);
            t.m_outlineWidth = Get<float>(p + 124);
            t.m_shadowColor = Get<uint32_t>(p + 128);
            t.m_shadowAngle = Get<float>(p + 132);
            t.m_shadowDistance = Get<float>(p + 136);
            t.m_lineSpacing = Get<float>(p + 140);
            t.m_charSpacing = Get<float>(p + 144);
            GetPoints(p + 156, primitive.m_points, points);
            int64_t q = 156 + 32 * int64_t(points);
            for (uint64_t l = 0; l < lines; ++l) {
                auto line = std::make_unique<CTextLine>();
                if (line->ReadFromFileFormat(p + q, avail - q)) return fail(5, u"text line does not fit");
                // Read only after the line has been accepted. The line's own size word says where
                // the next line or the font face begins.
                q += Get<uint32_t>(p + q);
                // Until this point the unique_ptr frees the line on an early return; release then
                // leaves it to m_lines.
                t.m_lines.Add(line.release());
            }
            if (faceBytes > uint64_t(avail - q)) return fail(5, u"font face does not fit");
            // Half the byte count, rounded down: 11 bytes give 5 characters, while the step below
            // still counts all 11.
            QString face(qsizetype(faceBytes / 2), Qt::Uninitialized);
            qFromLittleEndian<char16_t>(p + q, face.size(), reinterpret_cast<char16_t*>(face.data()));
            t.m_fontFace = face;
            // Skips the writer's padding: a face of 10 bytes at offset 220 ends at 230, and the
            // next primitive starts at 232. Rounding may carry pos up to 3 bytes past the end,
            // which the header test of the next round catches.
            pos += int64_t(Align4(q + int64_t(faceBytes)));
        } else {
            // An unknown type is stepped over by its stored size and kept as a bare type without
            // its data, so writing the object again stores the short form. The lower limit of 8
            // guarantees that pos advances.
            if (psize < 8 || psize > uint64_t(avail)) return fail(4, u"invalid primitive size");
            pos += psize;
        }
    }

    m_uid = Get<int64_t>(b + 8);
    // Replaces all the flags, unlike the attribute row reader, which carries FLAG_OWNER_DRAWN
    // over.
    m_objectFlags = uint8_t(b[23]);
    m_modified.dwLowDateTime = Get<uint32_t>(b + 24);
    m_modified.dwHighDateTime = Get<uint32_t>(b + 28);
    m_installation = Get<uint32_t>(b + 32);
    m_userId = Get<uint32_t>(b + 36);
    m_previous = Get<int64_t>(b + 40);
    // A record that ends before the style leaves the object's present style in place.
    if (end >= MAP_RECORD_HEADER) {
        // The style's words are its stored words on a little-endian machine: one copy.
        if constexpr (std::endian::native == std::endian::little && sizeof(CVectorObjectStyle) == CVectorObjectStyle::FILE_SIZE &&
                      std::is_trivially_copyable_v<CVectorObjectStyle>) {
            std::memcpy(static_cast<void*>(&m_style), b + 52, CVectorObjectStyle::FILE_SIZE);
        } else {
            for (int i = 0; i < CVectorObjectStyle::WORD_COUNT; ++i) m_style.SetWord(i, Get<uint32_t>(b + 52 + 4 * i));
        }
    }
    m_primitives = std::move(primitives);
    return nullptr;
}
