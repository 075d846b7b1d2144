/*
 * Converts between bytes and UTF-16 for four single-byte pages and UTF-8. The alias ids are
 * resolved first; then decoding indexes a 128-entry table for the upper half, while encoding uses
 * a reverse table built from it. The configurable ANSI page is the one piece of changeable shared
 * state, and DecodeNarrowText falls back to it when bytes are not valid UTF-8.
 */
#include "platform/text/CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>
#include <atomic>

namespace plat {
namespace {
#include "platform/text/CodePageTables.inc"

std::atomic<int> g_ansi{CP_1251};

const char16_t* tableOf(int cp)
{
    switch (cp) {
    case CP_1251: return kCp1251;
    case CP_866: return kCp866;
    case CP_1252: return kCp1252;
    case CP_437: return kCp437;
    default: return nullptr;
    }
}

// One step is enough: SetAnsiCodePage stores only pages that have a table, so g_ansi never holds
// an alias.
int resolve(int cp)
{
    if (cp == CP_ANSI) return g_ansi.load();
    if (cp == CP_OEM) return CP_866;
    return cp;
}

// Reverse table for one page: UTF-16 unit to byte, 0 where the page has none.
struct Reverse {
    std::array<uint8_t, 65536> map{};
    explicit Reverse(const char16_t* t)
    {
        for (int b = 0; b < 128; ++b) map[size_t(b)] = uint8_t(b);
        // ASCII is entered first and taken slots are kept, so if a table repeats a character, its
        // lowest byte wins.
        for (int b = 0; b < 128; ++b)
            if (map[t[b]] == 0) map[t[b]] = uint8_t(128 + b);
    }
};

const Reverse& reverseOf(int cp)
{
    // Built once, on the first call, with thread-safe initialisation; each table takes 64 KiB.
    static const Reverse r1251(kCp1251), r866(kCp866), r1252(kCp1252), r437(kCp437);
    switch (cp) {
    case CP_866: return r866;
    case CP_1252: return r1252;
    case CP_437: return r437;
    default: return r1251;
    }
}
}  // namespace

bool IsCodePageSupported(int codePage)
{
    const int cp = resolve(codePage);
    return cp == CP_UTF8 || tableOf(cp) != nullptr;
}

QString DecodeCodePage(QByteArrayView bytes, int codePage)
{
    const int cp = resolve(codePage);
    if (cp == CP_UTF8) return QString::fromUtf8(bytes);
    const char16_t* t = tableOf(cp);
    if (!t) t = kCp1251;
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uint8_t b = uint8_t(bytes[i]);
        d[i] = QChar(b < 128 ? char16_t(b) : t[b - 128]);
    }
    return out;
}

QByteArray EncodeCodePage(QStringView text, int codePage, bool* lossy)
{
    const int cp = resolve(codePage);
    bool lost = false;
    QByteArray out;
    if (cp == CP_UTF8) {
        out = text.toUtf8();
    } else {
        // A page without a table is encoded as 1251, matching the fallback in DecodeCodePage.
        const Reverse& r = reverseOf(tableOf(cp) ? cp : CP_1251);
        out.resize(text.size());
        char* d = out.data();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t u = text[i].unicode();
            uint8_t b = r.map[u];
            // 0 marks a missing character, except for U+0000 itself, which really maps to byte 0.
            if (b == 0 && u != 0) {
                b = '?';
                lost = true;
            }
            d[i] = char(b);
        }
    }
    if (lossy) *lossy = lost;
    return out;
}

int AnsiCodePage() { return g_ansi.load(); }

void SetAnsiCodePage(int codePage)
{
    // Ids without a table, including UTF-8 and the aliases, are ignored and the current page
    // stays.
    if (tableOf(codePage)) g_ansi.store(codePage);
}

QString DecodeNarrowText(QByteArrayView bytes)
{
    bool ascii = true;
    for (char c : bytes)
        if (uint8_t(c) >= 128) { ascii = false; break; }
    if (ascii) return QString::fromLatin1(bytes);
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = dec.decode(bytes);
    // A lone byte 0xFF, for example, is not UTF-8 and goes to the ANSI page.
    if (!dec.hasError()) return s;
    return DecodeCodePage(bytes, CP_ANSI);
}

}  // namespace plat
