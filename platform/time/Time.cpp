/*
 * Converts between 100 ns tick counts since 1601, Unix time and calendar fields, and reads the
 * wall and monotonic clocks. Calendar work goes through a day number counted from 1601, with one
 * helper for each direction. Local time is the UTC tick count shifted by the zone offset, so the
 * same field conversion serves both. Wall-clock values can jump when the clock is set, so
 * intervals are better measured with GetTickCount64 or QueryPerformanceCounter.
 */
#include "platform/time/Time.h"

#include <ctime>
#include <time.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace plat {
namespace {

// Days from 1601-01-01 to y-m-d of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so that the leap day comes last and the month lengths follow
    // one formula. 1970-01-01 becomes day 306 of year 1969, which is day 135080 of era 4; 4 *
    // 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t unixDays = era * 146097 + int64_t(doe) - 719468;
    return unixDays + 134774;  // 1601-01-01 is 134774 days before 1970-01-01
}

void civilFromDays(int64_t days1601, int64_t& y, unsigned& m, unsigned& d)
{
    const int64_t z = days1601 - 134774 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Takes out the leap days gathered so far, so that dividing by 365 gives the right year even
    // on the last day of an era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next calendar year: day 0 gives year 1600 with mp 10,
    // hence 1601-01-01.
    y += m <= 2;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t localOffsetSeconds(int64_t unixSeconds)
{
    time_t t = time_t(unixSeconds);
    struct tm lt;
    if (!localtime_r(&t, &lt)) return 0;
    return lt.tm_gmtoff;
}

}  // namespace

FILETIME GetSystemTimeAsFileTime()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return FILETIME::from(kFileTimeUnixEpoch + uint64_t(ts.tv_sec) * 10000000ull + uint64_t(ts.tv_nsec) / 100);
}

FILETIME FileTimeFromUnixMs(int64_t ms)
{
    return FILETIME::from(uint64_t(int64_t(kFileTimeUnixEpoch) + ms * 10000));
}

int64_t FileTimeToUnixMs(const FILETIME& ft)
{
    // The division rounds toward zero, so the last tick before 1970 gives 0 rather than -1.
    return (int64_t(ft.value()) - int64_t(kFileTimeUnixEpoch)) / 10000;
}

bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st)
{
    const uint64_t v = ft.value();
    if (v >> 63) return false;
    const uint64_t totalMs = v / 10000;
    const int64_t days = int64_t(totalMs / 86400000ull);
    const uint64_t msOfDay = totalMs % 86400000ull;
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    if (y > 30827) return false;
    st.wYear = WORD(y);
    st.wMonth = WORD(m);
    st.wDay = WORD(d);
    // Sunday is 0, so day 0 gives 1.
    st.wDayOfWeek = WORD((days + 1) % 7);  // 1601-01-01 was a Monday
    st.wHour = WORD(msOfDay / 3600000);
    st.wMinute = WORD(msOfDay / 60000 % 60);
    st.wSecond = WORD(msOfDay / 1000 % 60);
    st.wMilliseconds = WORD(msOfDay % 1000);
    return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft)
{
    static const int dim[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wHour > 23 ||
        st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999)
        return false;
    // The month was checked above, which keeps the index within dim.
    const int maxDay = dim[st.wMonth - 1] + (st.wMonth == 2 && isLeap(st.wYear) ? 1 : 0);
    if (st.wDay > maxDay) return false;
    const int64_t days = daysFromCivil(st.wYear, st.wMonth, st.wDay);
    const uint64_t ms = uint64_t(days) * 86400000ull + uint64_t(st.wHour) * 3600000ull +
                        uint64_t(st.wMinute) * 60000ull + uint64_t(st.wSecond) * 1000ull + st.wMilliseconds;
    ft = FILETIME::from(ms * 10000ull);
    return true;
}

bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME& local)
{
    const int64_t unixSec = (int64_t(utc.value()) - int64_t(kFileTimeUnixEpoch)) / 10000000;
    local = FILETIME::from(uint64_t(int64_t(utc.value()) + localOffsetSeconds(unixSec) * 10000000));
    return true;
}

bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME& utc)
{
    const int64_t unixSec = (int64_t(local.value()) - int64_t(kFileTimeUnixEpoch)) / 10000000;
    // Use the offset in force at the resulting UTC moment (two steps settle DST edges).
    int64_t off = localOffsetSeconds(unixSec);
    // Take an offset of +1 that becomes +2 at 01:00 UTC. Local 01:30 first finds +2; looking again
    // at 23:30 UTC finds +1, which gives 00:30 UTC.
    off = localOffsetSeconds(unixSec - off);
    utc = FILETIME::from(uint64_t(int64_t(local.value()) - off * 10000000));
    return true;
}

SYSTEMTIME GetSystemTime()
{
    SYSTEMTIME st;
    FileTimeToSystemTime(GetSystemTimeAsFileTime(), st);
    return st;
}

SYSTEMTIME GetLocalTime()
{
    FILETIME local;
    FileTimeToLocalFileTime(GetSystemTimeAsFileTime(), local);
    SYSTEMTIME st;
    FileTimeToSystemTime(local, st);
    return st;
}

uint64_t GetTickCount64()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000ull + uint64_t(ts.tv_nsec) / 1000000ull;
}

// Unsigned subtraction of two values still gives the elapsed time across one wrap: 0x10 -
// 0xFFFFFFF0 is 32.
uint32_t GetTickCount() { return uint32_t(GetTickCount64()); }

int64_t QueryPerformanceCounter()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}

// The unit depends on the processor, so QueryPerformanceFrequency applies only to the fallback.
uint64_t ReadTimeStampCounter()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return uint64_t(QueryPerformanceCounter());
#endif
}

}  // namespace plat
