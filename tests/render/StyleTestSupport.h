// Helpers of the style tests: an object codec over raw object records (the object model is
// not needed to test the catalog framing) and the records of the independent python writer.
#pragma once
#include "render/styles/StyleObjectCodec.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <gtest/gtest.h>

namespace styletest {

// An object is its record; the box comes from the points of its point, line and polygon parts.
class CRawObjectCodec : public CStyleObjectCodec {
public:
    static QByteArray* Raw(const CVectorObject* o) { return reinterpret_cast<QByteArray*>(const_cast<CVectorObject*>(o)); }
    static CVectorObject* Make(const QByteArray& record) { return reinterpret_cast<CVectorObject*>(new QByteArray(record)); }

    CGisError* ReadObject(const char* record, uint32_t size, CVectorObject*& out) override
    {
        out = nullptr;
        if (size >= 52 && qFromLittleEndian<uint32_t>(record + 48) == 0) return nullptr;
        out = Make(QByteArray(record, size));
        return nullptr;
    }
    uint32_t GetObjectSize(const CVectorObject* o) override { return uint32_t(Raw(o)->size()); }
    void WriteObject(const CVectorObject* o, char* record, uint32_t size) override
    {
        std::memcpy(record, Raw(o)->constData(), size);
    }
    CVectorObject* CopyObject(const CVectorObject* o) override { return Make(*Raw(o)); }
    void DeleteObject(CVectorObject* o) override { delete Raw(o); }
    bool GetObjectBox(const CVectorObject* o, C2DPoint& lo, C2DPoint& hi) override
    {
        const QByteArray& r = *Raw(o);
        bool any = false;
        for (int64_t p = 140; p + 16 <= r.size();) {
            const char* prim = r.constData() + p;
            const uint32_t size = qFromLittleEndian<uint32_t>(prim);
            const uint32_t parts = qFromLittleEndian<uint32_t>(prim + 8);
            const uint32_t points = qFromLittleEndian<uint32_t>(prim + 12);
            for (uint32_t i = 0; i < points; ++i) {
                const char* pt = prim + 16 + 4 * parts + 32 * i;
                const double x = qFromLittleEndian<double>(pt), y = qFromLittleEndian<double>(pt + 8);
                if (!any) {
                    lo = {x, y};
                    hi = {x, y};
                    any = true;
                }
                lo = {std::min(lo.x, x), std::min(lo.y, y)};
                hi = {std::max(hi.x, x), std::max(hi.y, y)};
            }
            if (size == 0) break;
            p += size;
        }
        return any;
    }
};

// Installs the raw codec for one test.
class CCodecScope {
public:
    CCodecScope() : m_old(CStyleObjectCodec::Set(&m_codec)) {}
    ~CCodecScope() { CStyleObjectCodec::Set(m_old); }

private:
    CRawObjectCodec m_codec;
    CStyleObjectCodec* m_old;
};

// Runs the python writer once into a temporary folder.
inline QString OracleDir()
{
    static QTemporaryDir dir;
    static bool done = false;
    if (!done) {
        const int rc = QProcess::execute(QStringLiteral("python3"),
                                         {QStringLiteral(VELTA_TEST_DATA "/style_records.py"), dir.path()});
        EXPECT_EQ(rc, 0) << "python3 style_records.py failed";
        done = true;
    }
    return dir.path() + u'/';
}

inline QByteArray OracleFile(const char* name)
{
    QFile f(OracleDir() + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

inline void PutU32(QByteArray& b, qsizetype at, uint32_t v) { qToLittleEndian<uint32_t>(v, b.data() + at); }
inline uint32_t GetU32(const QByteArray& b, qsizetype at) { return qFromLittleEndian<uint32_t>(b.constData() + at); }

}  // namespace styletest
