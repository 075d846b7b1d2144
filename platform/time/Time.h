// Wall-clock time as FILETIME (100 ns since 1601-01-01 UTC), calendar fields in UTC and local
// time, and tick counts of the monotonic clock.
#pragma once
#include "platform/win/WinTypes.h"

#include <cstdint>

namespace plat {

constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;  // 1970-01-01 as FILETIME

FILETIME GetSystemTimeAsFileTime();
FILETIME FileTimeFromUnixMs(int64_t ms);
int64_t FileTimeToUnixMs(const FILETIME& ft);

// UTC calendar fields; false for a time before 1601 or after 30827.
bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st);
// Fields must be valid (month 1-12, day within the month, ...); wDayOfWeek is ignored.
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft);

// Shift between UTC and the local time zone at that moment.
bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME& local);
bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME& utc);

SYSTEMTIME GetSystemTime();  // UTC now
SYSTEMTIME GetLocalTime();   // local now

// Milliseconds of the monotonic clock; the 32-bit form wraps after 49.7 days.
uint32_t GetTickCount();
uint64_t GetTickCount64();

// High-resolution counter (nanoseconds) and its frequency.
int64_t QueryPerformanceCounter();
constexpr int64_t QueryPerformanceFrequency() { return 1000000000; }

// The processor's time-stamp counter (cycles), or the performance counter where none exists.
uint64_t ReadTimeStampCounter();

}  // namespace plat
