// Little-endian fields of the style records, read through a cursor bounded by the bytes at hand.
#pragma once
#include "platform/win/WinTypes.h"

#include <QString>
#include <QtEndian>
#include <cstdint>
#include <cstring>

namespace stylebytes {

constexpr int64_t Pad4(int64_t n) { return (n + 3) & ~int64_t(3); }

inline int64_t StringBytes(const QString& s) { return 2 * int64_t(s.size()); }

// Reads within [m_cur, m_end); every read checks the room first and fails without moving.
struct CReader {
    const char* m_cur;
    const char* m_end;

    int64_t Left() const { return m_end - m_cur; }
    bool Has(int64_t n) const { return n >= 0 && n <= Left(); }

    bool U32(uint32_t& v)
    {
        if (!Has(4)) return false;
        v = qFromLittleEndian<uint32_t>(m_cur);
        m_cur += 4;
        return true;
    }
    bool F64(double& v)
    {
        if (!Has(8)) return false;
        v = qFromLittleEndian<double>(m_cur);
        m_cur += 8;
        return true;
    }
    bool Guid(GUID& g)
    {
        if (!Has(16)) return false;
        g.Data1 = qFromLittleEndian<uint32_t>(m_cur);
        g.Data2 = qFromLittleEndian<uint16_t>(m_cur + 4);
        g.Data3 = qFromLittleEndian<uint16_t>(m_cur + 6);
        std::memcpy(g.Data4, m_cur + 8, 8);
        m_cur += 16;
        return true;
    }
    // A UTF-16LE string of `bytes` bytes followed by padding to 4.
    bool String(uint32_t bytes, QString& out)
    {
        const int64_t padded = Pad4(bytes);
        if (!Has(padded)) return false;
        const qsizetype chars = qsizetype(bytes / 2);
        out.resize(chars);
        qFromLittleEndian<char16_t>(m_cur, chars, reinterpret_cast<char16_t*>(out.data()));
        m_cur += padded;
        return true;
    }
    // Raw bytes followed by padding to 4.
    bool Bytes(uint32_t bytes, QByteArray& out)
    {
        const int64_t padded = Pad4(bytes);
        if (!Has(padded)) return false;
        out = QByteArray(m_cur, qsizetype(bytes));
        m_cur += padded;
        return true;
    }
};

struct CWriter {
    char* m_cur;

    void U32(uint32_t v)
    {
        qToLittleEndian<uint32_t>(v, m_cur);
        m_cur += 4;
    }
    void F64(double v)
    {
        qToLittleEndian<double>(v, m_cur);
        m_cur += 8;
    }
    void Guid(const GUID& g)
    {
        qToLittleEndian<uint32_t>(g.Data1, m_cur);
        qToLittleEndian<uint16_t>(g.Data2, m_cur + 4);
        qToLittleEndian<uint16_t>(g.Data3, m_cur + 6);
        std::memcpy(m_cur + 8, g.Data4, 8);
        m_cur += 16;
    }
    // The characters only (the length word is written by the caller), then zero padding.
    void String(const QString& s)
    {
        const int64_t bytes = StringBytes(s);
        qToLittleEndian<char16_t>(reinterpret_cast<const char16_t*>(s.utf16()), s.size(), m_cur);
        Zero(Pad4(bytes) - bytes, bytes);
    }
    void Bytes(const QByteArray& b)
    {
        if (!b.isEmpty()) std::memcpy(m_cur, b.constData(), size_t(b.size()));
        Zero(Pad4(b.size()) - b.size(), b.size());
    }

private:
    void Zero(int64_t pad, int64_t used)
    {
        m_cur += used;
        if (pad > 0) std::memset(m_cur, 0, size_t(pad));
        m_cur += pad;
    }
};

}  // namespace stylebytes
