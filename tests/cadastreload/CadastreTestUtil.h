// Helpers of the cadastral worker tests: files in the worker's formats and an engine stand-in
// that speaks only the channel's transport.
#pragma once
#include "tools/cadastreload/RosreestrChannel.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace cadastretest {

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    f.write(bytes);
}

// UTF-16LE with a byte-order mark, as templates are stored.
inline void writeUtf16(const QString& path, const QString& text)
{
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    writeBytes(path, bytes);
}

inline int32_t int32At(const QByteArray& b, qsizetype at)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= uint32_t(uchar(b[at + i])) << (8 * i);
    return int32_t(u);
}

// One message as the engine reassembles it, with the sizes of the records it came in.
struct Message {
    int32_t code = -1;
    QByteArray payload;
    std::vector<size_t> records;
};

// The text of a code 4 message; empty when the payload is not n and n code units.
inline QString errorText(const Message& m)
{
    if (m.payload.size() < 4) return QString();
    const int32_t n = int32At(m.payload, 0);
    if (n < 0 || m.payload.size() != 4 + 2 * qsizetype(n)) return QString();
    return QString(reinterpret_cast<const QChar*>(m.payload.constData() + 4), n);
}

// The engine's turn-taking: a go-ahead after the connection and after every record read; the
// messages are put together from the header's total length. Stops when the peer closes or a
// record is malformed (then `broken` is set). After `stopAfter` records it refuses the next
// turn: with `badRecord` it sends a two-byte record instead of the go-ahead and then only
// watches (any further record sets `broken`), else it returns at once and the caller closes.
// `partial` gets the records of a message left unfinished.
inline std::vector<Message> serveMessages(int fd, bool* broken = nullptr, size_t stopAfter = size_t(-1),
                                          bool badRecord = false, int timeoutMs = 20000, Message* partial = nullptr)
{
    size_t records = 0;
    std::vector<Message> out;
    QByteArray buf(rosreestr::kChannelBufferSize + 16, '\0');
    Message cur;
    int64_t want = 0;
    if (broken) *broken = false;
    auto bad = [&] {
        if (broken) *broken = true;
        return out;
    };
    if (!rosreestr::SendGoAhead(fd)) return out;
    for (;;) {
        size_t n = 0;
        const rosreestr::ReceiveResult r = rosreestr::ReceiveRecord(fd, buf.data(), size_t(buf.size()), &n, timeoutMs);
        if (r != rosreestr::ReceiveResult::Record) {
            if (want > 0) return bad();
            return out;
        }
        if (n > size_t(rosreestr::kChannelBufferSize)) return bad();
        const QByteArray rec(buf.constData(), qsizetype(n));
        if (want == 0) {
            if (n < 8) return bad();
            cur = Message();
            want = int32At(rec, 0) - 8;
            cur.code = int32At(rec, 4);
            if (want < 0) return bad();
            cur.payload = rec.mid(8);
            want -= int64_t(n) - 8;
        } else {
            cur.payload += rec;
            want -= int64_t(n);
        }
        if (want < 0) return bad();
        cur.records.push_back(n);
        if (want == 0) out.push_back(cur);
        else if (partial) *partial = cur;
        if (++records == stopAfter) {
            if (!badRecord) return out;
            const char two[2] = {1, 1};
            rosreestr::SendRecord(fd, two, 2);
            if (rosreestr::ReceiveRecord(fd, buf.data(), size_t(buf.size()), &n, timeoutMs) == rosreestr::ReceiveResult::Record)
                return bad();
            return out;
        }
        if (!rosreestr::SendGoAhead(fd)) return out;
    }
}

// An object record read back field by field (the layout of the record, independent of the
// worker's writer); `ok` is false when the bytes do not hold exactly one record.
struct DecodedObject {
    struct Prim {
        int32_t type = 0;
        std::vector<int32_t> parts;
        std::vector<std::pair<double, double>> points;
    };
    bool ok = false;
    std::vector<Prim> prims;
    uint32_t color = 0;
    std::vector<QString> attrs;
};

inline DecodedObject decodeRecord(const QByteArray& b)
{
    DecodedObject o;
    qsizetype at = 0;
    auto i32 = [&](int32_t& v) {
        if (at + 4 > b.size()) return false;
        v = int32At(b, at);
        at += 4;
        return true;
    };
    auto f64 = [&](double& d) {
        if (at + 8 > b.size()) return false;
        std::memcpy(&d, b.constData() + at, 8);
        at += 8;
        return true;
    };
    int32_t p = 0;
    if (!i32(p) || p < 0) return o;
    for (int32_t k = 0; k < p; ++k) {
        DecodedObject::Prim prim;
        int32_t parts = 0, n = 0;
        if (!i32(prim.type) || !i32(parts) || parts < 0) return o;
        prim.parts.resize(size_t(parts));
        for (auto& v : prim.parts)
            if (!i32(v)) return o;
        if (!i32(n) || n < 0) return o;
        for (int32_t j = 0; j < n; ++j) {
            double x, y;
            if (!f64(x) || !f64(y)) return o;
            prim.points.push_back({x, y});
        }
        o.prims.push_back(prim);
    }
    int32_t color = 0, a = 0;
    if (!i32(color) || !i32(a) || a < 0) return o;
    o.color = uint32_t(color);
    for (int32_t k = 0; k < a; ++k) {
        int32_t len = 0;
        if (!i32(len) || len < 0 || at + 2 * qsizetype(len) > b.size()) return o;
        o.attrs.push_back(QString(reinterpret_cast<const QChar*>(b.constData() + at), len));
        at += 2 * qsizetype(len);
    }
    o.ok = at == b.size();
    return o;
}

}  // namespace cadastretest
