/*
 * Turns bytes into a self-checking scrambled form and back. The leading CRC serves twice: it seeds
 * the key stream and later verifies the result, so both directions must derive the same stream
 * from it.
 */
#include "model/proj/HiddenForm.h"

#include <zlib.h>

namespace {

uint32_t Crc32(const char* data, qsizetype size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        // zlib takes the length as a uInt, so larger data is fed in pieces of at most 1 GiB.
        const uInt n = uInt(std::min<qsizetype>(size, 1 << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), n);
        data += n;
        size -= n;
    }
    return uint32_t(crc);
}

// xorshift32 over a seed that is never zero.
void ApplyKeyStream(uint32_t seed, char* data, qsizetype size)
{
    uint32_t state = seed ^ 0x9E3779B9u;
    // Xorshift never leaves a zero state, which would leave the data unchanged.
    if (state == 0)
        state = 0x6D2B79F5u;
    for (qsizetype i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        data[i] = char(uint8_t(data[i]) ^ uint8_t(state >> 24));
    }
}

}  // namespace

QByteArray ScrambleHiddenForm(const QByteArray& plain)
{
    const uint32_t crc = Crc32(plain.constData(), plain.size());
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char(uint8_t(crc >> (8 * i)));
    QByteArray body = plain;
    ApplyKeyStream(crc, body.data(), body.size());
    out += body;
    return out;
}

bool UnscrambleHiddenForm(const QByteArray& scrambled, QByteArray& plain)
{
    if (scrambled.size() < 4)
        return false;
    uint32_t crc = 0;
    for (int i = 0; i < 4; ++i)
        crc |= uint32_t(uint8_t(scrambled[i])) << (8 * i);
    QByteArray body = scrambled.mid(4);
    // XOR is its own inverse, so the same call restores the bytes. The caller's output is written
    // only after the CRC matches.
    ApplyKeyStream(crc, body.data(), body.size());
    if (Crc32(body.constData(), body.size()) != crc)
        return false;
    plain = body;
    return true;
}
