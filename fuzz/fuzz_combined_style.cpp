// Combined-style records in either layout: read records one after another, write each back in
// the current layout and read it again; the two writes must agree.
#include "foundation/error/GisError.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
QByteArray Save(const CVectorObjectStyleAdvanced& s)
{
    QByteArray b(qsizetype(s.GetFileSize()), '\0');
    char* w = b.data();
    s.SaveToBuffer(w);
    if (w != b.constData() + b.size()) std::abort();
    return b;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* cur = reinterpret_cast<const char*>(data);
    const char* end = cur + size;
    for (int i = 0; i < 32 && cur < end; ++i) {
        CVectorObjectStyleAdvanced s;
        const char* before = cur;
        if (s.LoadFromBuffer(cur, end)) {
            if (cur < before || cur > end) std::abort();
            if (cur == before) break;
            continue;
        }
        if (cur <= before || cur > end) std::abort();
        const QByteArray first = Save(s);
        CVectorObjectStyleAdvanced back;
        const char* r = first.constData();
        if (back.LoadFromBuffer(r, first.constData() + first.size())) std::abort();
        if (r != first.constData() + first.size() || back.m_name != s.m_name || back.m_assignText != s.m_assignText)
            std::abort();
        if (Save(back) != first) std::abort();
    }
    return 0;
}
