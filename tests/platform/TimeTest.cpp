/*
 * Checks the conversions between calendar fields, 100-nanosecond file times, Unix milliseconds and
 * local time, and then the system clock and tick counters. Known dates go through file time and
 * back, so one table covers both directions. Clock readings are bracketed by a reading before and
 * one after, since no exact value can be expected. The local time checks change the TZ variable of
 * the whole process and restore it afterwards.
 */
#include "platform/time/Time.h"

#include <QDateTime>
#include <QFile>
#include <QThread>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

// The day of the week defaults to 0 and matters only where a result is compared as a whole; the
// conversion to file time accepts a day that does not match the date.
SYSTEMTIME st(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0, WORD dow = 0)
{
    SYSTEMTIME t;
    t.wYear = y;
    t.wMonth = mo;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = mi;
    t.wSecond = s;
    t.wMilliseconds = ms;
    t.wDayOfWeek = dow;
    return t;
}

// Switches the process time zone for one test.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz)
    {
        // The old value is copied into a string because setenv may invalidate the pointer from
        // getenv.
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", tz, 1);
        // Makes the C library read TZ again; changing the variable alone need not affect later
        // conversions.
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_old) setenv("TZ", m_old->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at all, which is restored differently from a TZ set to an empty
    // string.
    std::optional<std::string> m_old;
};

}  // namespace

TEST(Time, FileTimeOfKnownDates)
{
    struct Row {
        SYSTEMTIME t;  // with its day of the week
        uint64_t ft;
    };
    // File times count 100 ns units from 1601-01-01 UTC, so one millisecond is 10000. The start of
    // 1970 lies 11644473600 seconds later, which gives 116444736000000000. The last field is the
    // day of the week with Sunday as 0: 1601 began on a Monday, 1970 on a Thursday.
    const Row rows[] = {
        {st(1601, 1, 1, 0, 0, 0, 0, 1), 0ull},
        {st(1601, 1, 1, 0, 0, 0, 1, 1), 10000ull},
        {st(1970, 1, 1, 0, 0, 0, 0, 4), 116444736000000000ull},
        {st(1900, 3, 1, 0, 0, 0, 0, 4), 94405824000000000ull},
        {st(2000, 1, 1, 0, 0, 0, 0, 6), 125911584000000000ull},
        {st(2024, 2, 29, 12, 34, 56, 789, 4), 133536836967890000ull},
        {st(9999, 12, 31, 23, 59, 59, 999, 5), 2650467743999990000ull},
    };
    for (const Row& r : rows) {
        FILETIME ft;
        ASSERT_TRUE(plat::SystemTimeToFileTime(r.t, ft)) << r.ft;
        EXPECT_EQ(ft.value(), r.ft);
        SYSTEMTIME back;
        ASSERT_TRUE(plat::FileTimeToSystemTime(FILETIME::from(r.ft), back));
        EXPECT_EQ(back, r.t) << r.ft;
    }
    EXPECT_EQ(plat::FileTimeToUnixMs(FILETIME::from(116444736000000000ull)), 0);
    // 946684800000 ms is the start of 2000: times 10000, plus the 1970 offset, it gives the value
    // in the table.
    EXPECT_EQ(plat::FileTimeFromUnixMs(946684800000).value(), 125911584000000000ull);
    // Sub-millisecond parts are cut, not rounded.
    SYSTEMTIME cut;
    // 9999 units are 0.9999 ms past the second, which rounding would turn into 1.
    ASSERT_TRUE(plat::FileTimeToSystemTime(FILETIME::from(125911584000009999ull), cut));
    EXPECT_EQ(cut.wMilliseconds, 0);
}

TEST(Time, InvalidCalendarFieldsAreRefused)
{
    // Each entry breaks one rule. 1600 lies before the first representable year, 1900 is no leap
    // year because it divides by 100 but not by 400, and second 60 is refused, so leap seconds
    // cannot be expressed.
    const SYSTEMTIME bad[] = {st(1600, 12, 31), st(2023, 2, 29), st(1900, 2, 29), st(2024, 13, 1), st(2024, 0, 1),
                              st(2024, 4, 31), st(2024, 1, 0),   st(2024, 1, 1, 24), st(2024, 1, 1, 0, 60),
                              st(2024, 1, 1, 0, 0, 60), st(2024, 1, 1, 0, 0, 0, 1000)};
    for (const SYSTEMTIME& t : bad) {
        // A marker value: a refused conversion must leave the output as it was.
        FILETIME ft = FILETIME::from(77);
        EXPECT_FALSE(plat::SystemTimeToFileTime(t, ft)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
        EXPECT_EQ(ft.value(), 77u);
    }
    FILETIME ok;
    // 2000 divides by 400, so it does have a 29 February.
    EXPECT_TRUE(plat::SystemTimeToFileTime(st(2000, 2, 29), ok));
    SYSTEMTIME out;
    // The top bit is set, so the value would be negative as a signed 64-bit number; such times are
    // refused.
    EXPECT_FALSE(plat::FileTimeToSystemTime(FILETIME::from(0x8000000000000000ull), out));
}

TEST(Time, SystemClockAgreesWithQt)
{
    const int64_t before = QDateTime::currentMSecsSinceEpoch();
    const FILETIME now = plat::GetSystemTimeAsFileTime();
    const int64_t after = QDateTime::currentMSecsSinceEpoch();
    // Both bounds are inclusive because the three readings can fall within the same millisecond.
    EXPECT_GE(plat::FileTimeToUnixMs(now), before);
    EXPECT_LE(plat::FileTimeToUnixMs(now), after);

    const int64_t before2 = QDateTime::currentMSecsSinceEpoch();
    const SYSTEMTIME utc = plat::GetSystemTime();
    const int64_t after2 = QDateTime::currentMSecsSinceEpoch();
    FILETIME ft;
    ASSERT_TRUE(plat::SystemTimeToFileTime(utc, ft));
    EXPECT_GE(plat::FileTimeToUnixMs(ft), before2);
    EXPECT_LE(plat::FileTimeToUnixMs(ft), after2);
    const QDate d = QDateTime::fromMSecsSinceEpoch(plat::FileTimeToUnixMs(ft), Qt::UTC).date();
    // Qt counts Monday as 1 to Sunday as 7, SYSTEMTIME counts Sunday as 0; the remainder maps 7 to
    // 0 and keeps the rest.
    EXPECT_EQ(utc.wDayOfWeek, d.dayOfWeek() % 7);
}

TEST(Time, LocalTimeFollowsTheZoneAtThatMoment)
{
    if (!QFile::exists("/usr/share/zoneinfo/Europe/Moscow") || !QFile::exists("/usr/share/zoneinfo/America/New_York"))
        GTEST_SKIP() << "tzdata not installed";
    struct Row {
        const char* tz;
        SYSTEMTIME utc;
        SYSTEMTIME local;
    };
    // The offset must be the one in force at the converted moment, not today's. Moscow was at
    // UTC+4 in July 2010, so 21:30 becomes 01:30 on the next day, but at UTC+3 that January. New
    // York is at UTC-5 in winter, so 03:00 on 1 January 2021 falls on 31 December 2020.
    const Row rows[] = {
        {"Europe/Moscow", st(2020, 6, 1, 12, 0, 0, 250), st(2020, 6, 1, 15, 0, 0, 250, 1)},
        {"Europe/Moscow", st(2010, 7, 1, 21, 30), st(2010, 7, 2, 1, 30, 0, 0, 5)},  // summer time then
        {"Europe/Moscow", st(2010, 1, 1, 0, 0), st(2010, 1, 1, 3, 0, 0, 0, 5)},
        {"America/New_York", st(2021, 7, 1, 16, 0), st(2021, 7, 1, 12, 0, 0, 0, 4)},
        {"America/New_York", st(2021, 1, 1, 3, 0), st(2020, 12, 31, 22, 0, 0, 0, 4)},
    };
    for (const Row& r : rows) {
        ScopedTimeZone zone(r.tz);
        FILETIME utc, local, back;
        ASSERT_TRUE(plat::SystemTimeToFileTime(r.utc, utc));
        ASSERT_TRUE(plat::FileTimeToLocalFileTime(utc, local));
        SYSTEMTIME fields;
        ASSERT_TRUE(plat::FileTimeToSystemTime(local, fields));
        EXPECT_EQ(fields, r.local) << r.tz << " " << r.utc.wYear;
        // The way back is unique here because none of these local times lies in an hour that a
        // clock change skips or repeats.
        ASSERT_TRUE(plat::LocalFileTimeToFileTime(local, back));
        EXPECT_EQ(back.value(), utc.value()) << r.tz << " " << r.utc.wYear;
    }
    ScopedTimeZone zone("Europe/Moscow");  // UTC+3 all year since 2014
    const int64_t before = plat::FileTimeToUnixMs(plat::GetSystemTimeAsFileTime());
    const SYSTEMTIME lt = plat::GetLocalTime();
    const int64_t after = plat::FileTimeToUnixMs(plat::GetSystemTimeAsFileTime());
    FILETIME ltft;
    ASSERT_TRUE(plat::SystemTimeToFileTime(lt, ltft));
    // The local fields were converted as if they were UTC, so the result is three hours, or
    // 10800000 ms, ahead of the real moment.
    EXPECT_GE(plat::FileTimeToUnixMs(ltft) - 3 * 3600000, before);
    EXPECT_LE(plat::FileTimeToUnixMs(ltft) - 3 * 3600000, after);
}

TEST(Time, TickCountIsTheLow32BitsOfTheMonotonicClock)
{
    const uint64_t t64 = plat::GetTickCount64();
    const uint32_t t32 = plat::GetTickCount();
    const uint64_t t64b = plat::GetTickCount64();
    EXPECT_GE(t32, uint32_t(t64));
    EXPECT_LE(t32 - uint32_t(t64), uint32_t(t64b - t64));
    // So it wraps after 2^32 ms exactly as the 64-bit count passes each multiple of 2^32.

    const uint32_t start = plat::GetTickCount();
    const int64_t pc = plat::QueryPerformanceCounter();
    QThread::msleep(30);
    // Unsigned subtraction gives the right distance even when the counter wraps in between: from
    // 0xFFFFFFF6 to 5 it yields 15.
    const uint32_t elapsed = plat::GetTickCount() - start;
    // One millisecond of slack below the sleep, and a wide upper limit so that a busy machine does
    // not fail the test.
    EXPECT_GE(elapsed, 29u);
    EXPECT_LT(elapsed, 5000u);
    // Converts 29 ms into counter units. Multiplying before dividing keeps the precision that an
    // integer division of the frequency could lose.
    EXPECT_GE(plat::QueryPerformanceCounter() - pc, 29 * plat::QueryPerformanceFrequency() / 1000);
}
