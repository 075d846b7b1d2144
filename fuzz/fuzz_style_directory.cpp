// A style directory file: read, written back and read again; the two writes must agree.
#include "render/styles/AVOSDirectory.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Feeds the directory reader and follows it with two writes. A refusal ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* cur = reinterpret_cast<const char*>(data);
    CAVOSDirectory dir;
    // A true result means the load was refused, and the directory must then hold no styles.
    if (dir.LoadFromBuffer(cur, cur + size)) {
        if (!dir.m_styles.empty()) std::abort();
        return 0;
    }
    if (cur < reinterpret_cast<const char*>(data) || cur > reinterpret_cast<const char*>(data) + size) std::abort();
    QByteArray first(dir.GetFileSize(), '\0');
    char* w = first.data();
    dir.SaveToBuffer(w);
    // SaveToBuffer moves w forward, so its final place must match the size GetFileSize() promised.
    if (w != first.constData() + first.size()) std::abort();
    CAVOSDirectory back;
    const char* r = first.constData();
    if (back.LoadFromBuffer(r, first.constData() + first.size())) std::abort();
    if (back.m_name != dir.m_name || back.m_styles.size() != dir.m_styles.size()) std::abort();
    QByteArray second(back.GetFileSize(), '\0');
    w = second.data();
    back.SaveToBuffer(w);
    // Compares whole buffers, which covers the style contents the name and count check leaves out.
    if (second != first) std::abort();
    return 0;
}
