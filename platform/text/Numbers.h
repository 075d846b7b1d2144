// Locale-free number conversion with the C runtime's rules as Windows has them
// (long is 32-bit). "end" receives the index just past the characters used (0 when nothing
// was converted). Overflow saturates.
#pragma once
#include <QString>
#include <QStringView>
#include <cstdint>

namespace plat {

int32_t StrToL(QStringView s, qsizetype* end = nullptr, int base = 10);    // wcstol
uint32_t StrToUL(QStringView s, qsizetype* end = nullptr, int base = 10);  // wcstoul
int64_t StrToI64(QStringView s, qsizetype* end = nullptr, int base = 10);  // _wcstoi64
uint64_t StrToUI64(QStringView s, qsizetype* end = nullptr, int base = 10);// _wcstoui64
double StrToD(QStringView s, qsizetype* end = nullptr);                    // wcstod

inline int32_t WToI(QStringView s) { return StrToL(s, nullptr, 10); }        // _wtoi
inline int64_t WToI64(QStringView s) { return StrToI64(s, nullptr, 10); }    // _wtoi64
inline double WToF(QStringView s) { return StrToD(s, nullptr); }              // _wtof

// swscanf(s, "%lf") / "%lg": true when a number was read.
bool ScanDouble(QStringView s, double& value);
// swscanf(s, "%i") / "%d" / "%x": true when a number was read.
bool ScanInt(QStringView s, int32_t& value, int base = 10);

// Shortest text that reads back to the same double ("%.17lg" where needed); locale-free.
QString DoubleToText(double v);

}  // namespace plat
