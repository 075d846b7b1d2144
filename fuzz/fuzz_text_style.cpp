// The text style block of combined styles: read blocks one after another, write each back
// and read it again; the second read must agree with the first.
#include "foundation/error/GisError.h"
#include "model/primitives/TextPrimitive.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* cur = reinterpret_cast<const char*>(data);
    const char* end = cur + size;
    for (int i = 0; i < 64 && cur < end; ++i) {
        CTextPrimitive t;
        const char* before = cur;
        if (t.ReadStyleFromBuffer(cur, end)) break;
        if (cur <= before || cur > end) std::abort();
        QByteArray buf(t.GetStyleFileSize(), '\0');
        char* w = buf.data();
        t.WriteStyleToBuffer(w);
        if (w != buf.data() + buf.size()) std::abort();
        CTextPrimitive back;
        const char* r = buf.constData();
        if (back.ReadStyleFromBuffer(r, buf.constData() + buf.size())) std::abort();
        if (back.m_fontFace != t.m_fontFace || back.m_textFlags != t.m_textFlags) std::abort();
    }
    return 0;
}
