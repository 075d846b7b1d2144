// Little-endian fields of stored records, read and written at byte offsets.
#pragma once
#include <QtEndian>
#include <cstdint>
#include <cstring>

namespace recbytes {

template <class T>
inline T Get(const char* p)
{
    return qFromLittleEndian<T>(p);
}

template <class T>
inline void Put(char* p, T v)
{
    qToLittleEndian<T>(v, p);
}

// Bytes needed to round n up to a multiple of 4.
constexpr int64_t Align4(int64_t n)
{
    return (n + 3) & ~int64_t(3);
}

}  // namespace recbytes
