// The plain Windows value types that stored formats and the engine's interfaces keep.
#pragma once
#include <cstdint>
#include <cstring>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using LONG = int32_t;
using ULONG = uint32_t;
using INT64 = int64_t;
using UINT64 = uint64_t;
using BOOL = int;
using COLORREF = uint32_t;  // 0x00BBGGRR
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// Red takes the low byte: (255, 128, 0) gives 0x000080FF.
constexpr COLORREF MakeCOLORREF(BYTE r, BYTE g, BYTE b) { return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16); }
constexpr BYTE GetRValue(COLORREF c) { return BYTE(c); }
// The cast drops the bits above the wanted byte, so no mask is needed.
constexpr BYTE GetGValue(COLORREF c) { return BYTE(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return BYTE(c >> 16); }

constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;

struct POINT {
    LONG x = 0;
    LONG y = 0;
    bool operator==(const POINT&) const = default;
};

struct SIZE {
    LONG cx = 0;
    LONG cy = 0;
    bool operator==(const SIZE&) const = default;
};

struct RECT {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
    bool operator==(const RECT&) const = default;
};

// 16 bytes as Windows lays them out: a 32-bit, two 16-bit and eight single bytes.
struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};
    // Comparing raw bytes is exact because the members fill all 16 bytes without padding, which
    // the assertion below guards.
    bool operator==(const GUID& o) const { return std::memcmp(this, &o, sizeof(GUID)) == 0; }
    // Orders by bytes in memory, not by number: on a little-endian machine Data1 = 0x100 (00 01 00
    // 00) sorts before Data1 = 1 (01 00 00 00). It is a consistent order for use as a key.
    bool operator<(const GUID& o) const { return std::memcmp(this, &o, sizeof(GUID)) < 0; }
};
static_assert(sizeof(GUID) == 16);

// 100 ns intervals since 1601-01-01 UTC, stored as two little-endian 32-bit halves.
struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 0x100000002.
    uint64_t value() const { return (uint64_t(dwHighDateTime) << 32) | dwLowDateTime; }
    // The inverse of value(): the first cast keeps the low 32 bits.
    static FILETIME from(uint64_t v) { return FILETIME{DWORD(v), DWORD(v >> 32)}; }
    bool operator==(const FILETIME&) const = default;
};
static_assert(sizeof(FILETIME) == 8);

struct SYSTEMTIME {
    WORD wYear = 0;
    WORD wMonth = 0;
    WORD wDayOfWeek = 0;  // 0 Sunday
    WORD wDay = 0;
    WORD wHour = 0;
    WORD wMinute = 0;
    WORD wSecond = 0;
    WORD wMilliseconds = 0;
    bool operator==(const SYSTEMTIME&) const = default;
};
// Eight 16-bit fields with no padding.
static_assert(sizeof(SYSTEMTIME) == 16);
