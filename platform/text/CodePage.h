// Single-byte code pages (Windows-1251 as the ANSI page, 866 as the OEM page, 1252 and 437)
// and UTF-8, both directions over UTF-16.
#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace plat {

enum CodePageId : int {
    CP_ANSI = 0,      // the configured ANSI page (Windows-1251 unless set otherwise)
    CP_OEM = 1,       // 866
    CP_437 = 437,
    CP_866 = 866,
    CP_1251 = 1251,
    CP_1252 = 1252,
    CP_UTF8 = 65001,
};

bool IsCodePageSupported(int codePage);
QString DecodeCodePage(QByteArrayView bytes, int codePage);
// Characters the page cannot hold become '?'; *lossy tells whether that happened.
QByteArray EncodeCodePage(QStringView text, int codePage, bool* lossy = nullptr);

int AnsiCodePage();
void SetAnsiCodePage(int codePage);

inline QString FromAnsi(QByteArrayView b) { return DecodeCodePage(b, CP_ANSI); }
inline QByteArray ToAnsi(QStringView s) { return EncodeCodePage(s, CP_ANSI); }

// 8-bit text of unknown origin (library messages, "%hs" arguments): UTF-8 when it is valid
// UTF-8, else the ANSI page.
QString DecodeNarrowText(QByteArrayView bytes);

}  // namespace plat
