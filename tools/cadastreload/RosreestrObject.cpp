/*
 * Turns a cadastral object into a flat little-endian byte record and back. Serialize checks the
 * counts, takes the exact length from SerializedSize and fills one buffer through RecordWriter;
 * Deserialize walks the same order through RecordReader and changes the object only once the whole
 * record has been read. The writer does not check bounds, so a change to the layout must be made
 * in SerializedSize, Serialize and Deserialize together.
 */
#include "tools/cadastreload/RosreestrObject.h"

#include <cstring>
#include <limits>

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Writes at a moving pointer into a buffer the caller has sized beforehand. Bytes are produced by
// shifts, so the record does not depend on the byte order of the machine.
class RecordWriter {
public:
    explicit RecordWriter(char* p) : m_p(p) {}
    void int32(int64_t v) { uint32(uint32_t(int32_t(v))); }
    void uint32(uint32_t u)
    {
        m_p[0] = char(u & 0xFF);
        m_p[1] = char((u >> 8) & 0xFF);
        m_p[2] = char((u >> 16) & 0xFF);
        m_p[3] = char((u >> 24) & 0xFF);
        m_p += 4;
    }
    // The bit pattern is copied unchanged and written low half first, so a coordinate comes back
    // exactly.
    void float64(double d)
    {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        uint32(uint32_t(u));
        uint32(uint32_t(u >> 32));
    }
    // Writes the units only; the caller has to write the length first.
    void utf16(const QString& s)
    {
        for (const QChar c : s) {
            const char16_t u = c.unicode();
            m_p[0] = char(u & 0xFF);
            m_p[1] = char(u >> 8);
            m_p += 2;
        }
    }

private:
    char* m_p;
};

}  // namespace

// The fixed 12 bytes are the primitive count, the colour and the attribute count. One polygon with
// one part of 4 points and the attribute "AB" takes 12 + (12 + 4 + 64) + (4 + 4) = 100 bytes.
int64_t SRosreestrObject::SerializedSize() const
{
    int64_t size = 4 + 8;
    for (const SPrimitive& p : m_primitives)
        size += 12 + 4 * int64_t(p.m_parts.size()) + 16 * int64_t(p.m_points.size());
    for (const QString& a : m_attributes) size += 4 + 2 * int64_t(a.size());
    return size;
}

QByteArray SRosreestrObject::Serialize() const
{
    // An empty result can only mean failure, as the record of an empty object already has 12
    // bytes. These checks also make the narrowing in RecordWriter::int32 lossless for the counts.
    if (int64_t(m_primitives.size()) > kInt32Max || int64_t(m_attributes.size()) > kInt32Max) return QByteArray();
    for (const SPrimitive& p : m_primitives)
        if (int64_t(p.m_parts.size()) > kInt32Max || int64_t(p.m_points.size()) > kInt32Max) return QByteArray();
    const int64_t size = SerializedSize();
    if (size > kInt32Max - 8) return QByteArray();  // the message header must fit too
    QByteArray record(qsizetype(size), Qt::Uninitialized);
    RecordWriter w(record.data());
    w.int32(int64_t(m_primitives.size()));
    for (const SPrimitive& p : m_primitives) {
        w.int32(p.m_type);
        w.int32(int64_t(p.m_parts.size()));
        for (const int32_t k : p.m_parts) w.int32(k);
        w.int32(int64_t(p.m_points.size()));
        for (const SPoint& pt : p.m_points) {
            w.float64(pt.x);
            w.float64(pt.y);
        }
    }
    w.uint32(m_color);
    w.int32(int64_t(m_attributes.size()));
    for (const QString& a : m_attributes) {
        w.int32(a.size());
        w.utf16(a);
    }
    return record;
}

namespace {

// Reads from a moving pointer and keeps the number of bytes left. uint32 and count check that
// number themselves; float64 and utf16 do not report a shortage, so a count with the matching item
// size must have succeeded before they are called.
class RecordReader {
public:
    RecordReader(const char* p, int64_t size) : m_p(p), m_left(size) {}
    bool has(int64_t bytes) const { return bytes >= 0 && bytes <= m_left; }
    bool uint32(uint32_t* u)
    {
        if (!has(4)) return false;
        *u = 0;
        for (int i = 0; i < 4; ++i) *u |= uint32_t(uint8_t(m_p[i])) << (8 * i);
        m_p += 4;
        m_left -= 4;
        return true;
    }
    // A count whose items of itemSize bytes still fit the record.
    bool count(int64_t itemSize, int32_t* n)
    {
        uint32_t u;
        if (!uint32(&u)) return false;
        *n = int32_t(u);
        // The product is formed in 64 bits and cannot overflow. A count of 1000 points passes only
        // if 16000 bytes are left, so a false count is refused before memory is reserved for it.
        return *n >= 0 && has(int64_t(*n) * itemSize);
    }
    double float64()
    {
        uint32_t lo = 0, hi = 0;
        uint32(&lo);
        uint32(&hi);
        const uint64_t u = uint64_t(lo) | (uint64_t(hi) << 32);
        double d;
        std::memcpy(&d, &u, 8);
        return d;
    }
    void utf16(QString* s, int32_t n)
    {
        s->resize(n);
        for (int32_t i = 0; i < n; ++i) (*s)[i] = QChar(char16_t(uint8_t(m_p[2 * i]) | (uint8_t(m_p[2 * i + 1]) << 8)));
        m_p += 2 * int64_t(n);
        m_left -= 2 * int64_t(n);
    }

private:
    const char* m_p;
    int64_t m_left;
};

}  // namespace

bool SRosreestrObject::Deserialize(const char* data, int64_t size)
{
    RecordReader r(data, size);
    int32_t primitives = 0;
    // Each primitive takes at least 12 bytes.
    if (!r.count(12, &primitives)) return false;
    // The primitives are collected in a local list, so each early return below leaves the object
    // as it was.
    std::vector<SPrimitive> read(static_cast<size_t>(primitives));
    for (SPrimitive& p : read) {
        uint32_t type;
        int32_t k, n;
        if (!r.uint32(&type) || !r.count(4, &k)) return false;
        p.m_type = int32_t(type);
        p.m_parts.resize(size_t(k));
        for (int32_t& part : p.m_parts) {
            uint32_t u;
            // The result needs no test, since count(4, &k) has already made sure of the bytes for
            // all parts.
            r.uint32(&u);
            part = int32_t(u);
        }
        if (!r.count(16, &n)) return false;
        p.m_points.resize(size_t(n));
        for (SPoint& pt : p.m_points) {
            pt.x = r.float64();
            pt.y = r.float64();
        }
    }
    uint32_t color;
    int32_t attributes;
    // Four bytes is the least an attribute takes, namely its length with no units after it.
    if (!r.uint32(&color) || !r.count(4, &attributes)) return false;
    std::vector<QString> texts(static_cast<size_t>(attributes));
    for (QString& t : texts) {
        int32_t n;
        if (!r.count(2, &n)) return false;
        r.utf16(&t, n);
    }
    // From here on nothing can fail, so geometry, colour and attributes are replaced together.
    m_primitives = std::move(read);
    m_color = color;
    m_attributes = std::move(texts);
    return true;
}
