// Catalog records: read records one after another, write each back, read and write again; the
// second and third writes must agree byte for byte.
#include "foundation/error/GisError.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleObjectCodec.h"

#include <QByteArray>
#include <QtEndian>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Objects kept as their raw records; enough to exercise the element framing.
class CRawCodec : public CStyleObjectCodec {
public:
    static QByteArray* Raw(const CVectorObject* o) { return reinterpret_cast<QByteArray*>(const_cast<CVectorObject*>(o)); }
    CGisError* ReadObject(const char* record, uint32_t size, CVectorObject*& out) override
    {
        out = size >= 52 && qFromLittleEndian<uint32_t>(record + 48) == 0
                  ? nullptr
                  : reinterpret_cast<CVectorObject*>(new QByteArray(record, size));
        return nullptr;
    }
    uint32_t GetObjectSize(const CVectorObject* o) override { return uint32_t(Raw(o)->size()); }
    void WriteObject(const CVectorObject* o, char* record, uint32_t size) override
    {
        std::memcpy(record, Raw(o)->constData(), size);
    }
    CVectorObject* CopyObject(const CVectorObject* o) override
    {
        return reinterpret_cast<CVectorObject*>(new QByteArray(*Raw(o)));
    }
    void DeleteObject(CVectorObject* o) override { delete Raw(o); }
    bool GetObjectBox(const CVectorObject* o, C2DPoint& lo, C2DPoint& hi) override
    {
        // Any two doubles of the record will do as a box.
        const QByteArray& r = *Raw(o);
        if (r.size() < 24) return false;
        lo.x = hi.x = qFromLittleEndian<double>(r.constData() + 8);
        lo.y = hi.y = qFromLittleEndian<double>(r.constData() + 16);
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CRawCodec codec;
    if (!CStyleObjectCodec::Get()) CStyleObjectCodec::Set(&codec);
    const char* cur = reinterpret_cast<const char*>(data);
    const char* end = cur + size;
    for (int i = 0; i < 16 && cur < end; ++i) {
        CStyleCatalog c;
        const char* before = cur;
        c.ReadFromBuffer(cur, end);
        if (cur < before || cur > end) std::abort();
        const QByteArray first = c.WriteToByteArray();
        if (first.size() != c.GetFileSize()) std::abort();
        CStyleCatalog again;
        const char* r = first.constData();
        again.ReadFromBuffer(r, first.constData() + first.size());
        if (r != first.constData() + first.size()) std::abort();
        if (again.GetSymbolCount() != c.GetSymbolCount() || again.GetFillCount() != c.GetFillCount() ||
            again.GetLineCount() != c.GetLineCount())
            std::abort();
        const QByteArray second = again.WriteToByteArray();
        CStyleCatalog third;
        r = second.constData();
        third.ReadFromBuffer(r, second.constData() + second.size());
        if (third.WriteToByteArray() != second) std::abort();
        if (cur == before) break;
    }
    return 0;
}
