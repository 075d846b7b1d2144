// Catalog records: read records one after another, write each back, read and write again; the
// second and third writes must agree byte for byte. Objects go through the object record codec.
#include "foundation/error/GisError.h"
#include "render/styles/StyleCatalog.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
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
