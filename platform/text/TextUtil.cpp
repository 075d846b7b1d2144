/*
 * Compares text without regard to case and converts GUIDs between their binary form and
 * 38-character text. Writer and parser use the same layout, so a formatted GUID parses back to an
 * equal one. New GUIDs are filled from the system random generator.
 */
#include "platform/text/TextUtil.h"

#include <QRandomGenerator>

namespace plat {

int CompareNoCase(QStringView a, QStringView b)
{
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

QString GuidToString(const GUID& g)
{
    return QString::asprintf("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                             unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2],
                             g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

bool GuidFromString(QStringView text, GUID& out)
{
    QStringView t = text.trimmed();
    // Fixing the length and separators first keeps the indexes used below within the text; the
    // last hex digit is at 36.
    if (t.size() != 38 || t[0] != u'{' || t[37] != u'}' || t[9] != u'-' || t[14] != u'-' || t[19] != u'-' ||
        t[24] != u'-')
        return false;
    auto hex = [&](qsizetype from, int count, uint64_t& v) {
        v = 0;
        for (int k = 0; k < count; ++k) {
            const char16_t c = t[from + k].unicode();
            int d;
            if (c >= u'0' && c <= u'9') d = c - u'0';
            else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
            else return false;
            v = (v << 4) | uint64_t(d);
        }
        return true;
    };
    GUID g;
    uint64_t v;
    if (!hex(1, 8, v)) return false;
    g.Data1 = uint32_t(v);
    if (!hex(10, 4, v)) return false;
    g.Data2 = uint16_t(v);
    if (!hex(15, 4, v)) return false;
    g.Data3 = uint16_t(v);
    // The first two bytes stand before the dash at 24, the other six after it.
    const qsizetype pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int k = 0; k < 8; ++k) {
        if (!hex(pos[k], 2, v)) return false;
        g.Data4[k] = uint8_t(v);
    }
    // Assigned only now, so out keeps its old value when the text is malformed.
    out = g;
    return true;
}

GUID CreateGuid()
{
    GUID g;
    QRandomGenerator* r = QRandomGenerator::system();
    r->fillRange(reinterpret_cast<uint32_t*>(&g), 4);
    // Only the top four bits change: 0xABCD becomes 0x4BCD.
    g.Data3 = uint16_t((g.Data3 & 0x0FFF) | 0x4000);  // version 4
    g.Data4[0] = uint8_t((g.Data4[0] & 0x3F) | 0x80);  // variant
    return g;
}

bool IsNullGuid(const GUID& g)
{
    return g == GUID{};
}

}  // namespace plat
