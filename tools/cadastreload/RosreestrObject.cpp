#include "tools/cadastreload/RosreestrObject.h"

#include <cstring>
#include <limits>

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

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
    void float64(double d)
    {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        uint32(uint32_t(u));
        uint32(uint32_t(u >> 32));
    }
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
