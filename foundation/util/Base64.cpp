/*
 * Converts bytes to Base64 text and back. Both encoders share one byte routine, and the QString
 * form only widens its result. Both decoders share a template that appends to the caller's buffer
 * and reports no errors, so a caller wanting just the new bytes must clear the buffer first.
 */
#include "foundation/util/Base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet at compile time, so both directions agree; -1 marks characters outside it.
constexpr std::array<int8_t, 128> makeDecodeTable()
{
    std::array<int8_t, 128> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[size_t(kAlphabet[i])] = int8_t(i);
    return t;
}
constexpr std::array<int8_t, 128> kDecode = makeDecodeTable();

QByteArray encode(const void* bytes, int length)
{
    QByteArray out;
    if (!bytes || length <= 0) return out;
    const auto* p = static_cast<const uint8_t*>(bytes);
    const int groups = (length + 2) / 3;
    out.reserve(groups * 4 + groups / 16 + 1);
    int full = 0;
    int i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out.append(kAlphabet[v >> 18]);
        out.append(kAlphabet[(v >> 12) & 63]);
        out.append(kAlphabet[(v >> 6) & 63]);
        out.append(kAlphabet[v & 63]);
        // Sixteen groups make 64 characters, so 48 input bytes already end with a line feed.
        if (++full % 16 == 0) out.append('\n');
    }
    const int rest = length - i;
    // One byte fills two characters, the second padded with zero bits: 0x4D becomes "TQ==".
    if (rest == 1) {
        const uint32_t v = uint32_t(p[i]) << 16;
        out.append(kAlphabet[v >> 18]);
        out.append(kAlphabet[(v >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
        out.append(kAlphabet[v >> 18]);
        out.append(kAlphabet[(v >> 12) & 63]);
        out.append(kAlphabet[(v >> 6) & 63]);
        out.append('=');
    }
    return out;
}

template <class Unit>
void decode(const Unit* text, qsizetype n, QByteArray& out)
{
    uint32_t acc = 0;
    int count = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const uint32_t c = uint32_t(text[i]);
        if (c == '=') break;
        // This also keeps the index inside the 128-entry table.
        if (c >= 128) continue;  // not an alphabet character
        const int8_t d = kDecode[c];
        if (d < 0) continue;
        acc = (acc << 6) | uint32_t(d);
        if (++count == 4) {
            out.append(char(acc >> 16));
            out.append(char(acc >> 8));
            out.append(char(acc));
            acc = 0;
            count = 0;
        }
    }
    // Two leftover characters hold 12 bits, giving one byte; three hold 18, giving two. "TQ"
    // yields 0x4D0, shifted to 0x4D. A single leftover character is dropped.
    if (count == 2) {
        out.append(char(acc >> 4));
    } else if (count == 3) {
        out.append(char(acc >> 10));
        out.append(char(acc >> 2));
    }
}

}  // namespace

QString Base64Encode(const void* bytes, int length) { return QString::fromLatin1(encode(bytes, length)); }

QByteArray Base64EncodeA(const void* bytes, int length) { return encode(bytes, length); }

void Base64Decode(QStringView text, QByteArray& out)
{
    decode(text.utf16(), text.size(), out);
}

void Base64DecodeA(QByteArrayView text, QByteArray& out)
{
    decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out);
}
