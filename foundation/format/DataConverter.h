// Static converters between values and the texts the user sees and types: numbers with an exact
// decimal algorithm, a strict number checker, times by a letter pattern, hexadecimal bytes,
// degrees-minutes-seconds and length units. Locale-free throughout.
#pragma once
#include "platform/win/WinTypes.h"

#include <QString>
#include <QStringList>
#include <cstdint>

struct SFormatValue;

// |value| * 10^decimals (decimals 0 to 19) rounded to a whole number from the value's own bits, as
// "%.Nf" rounds the exact binary value: to the nearest, a tie to even, or away from zero with
// tieAway; false for NaN, infinities and results past 64 bits.
bool ScaledWhole(double value, int decimals, uint64_t& q, bool tieAway = false);

class CDataConverter {
public:
    struct SDegreeMinSec {
        bool m_negative = false;
        double m_degree = 0;
        double m_minute = 0;
        double m_second = 0;

        SDegreeMinSec() = default;
        SDegreeMinSec(double degree, double minute, double second)
            : m_negative(false), m_degree(degree), m_minute(minute), m_second(second)
        {
        }
        // Splits the decimal value held in m_degree.
        void DegreeToDMS();
        // m_degree = degrees + minutes / 60 + seconds / 3600, negated with the sign flag.
        void DMSToDegree();
    };

    static QString m_masterString;      // the pattern letters "YMDhmstWwOo"
    static QStringList m_dayOfWeek;     // 7 names for W, 7 for w, each from Sunday
    static QStringList m_monthStrings;  // 12 names for O, 12 for o, from January
    static QStringList m_dataTypeName;  // attribute data types 0-9
    static const double m_doubleToStrGlobalArray[32];  // entry k = 10^(15 - k)

    // Fills the pattern letters and the name tables from the resource module.
    static void InitStaticMembers();
    // Throws std::invalid_argument for a code outside the table.
    static QString GetDataTypeName(int type);

    // "#ARG" for more than 15 decimals either way, "#INF"/"-#INF" from 10^15 on.
    static QString DoubleToStr(double value, int decimals, const char16_t* groupSeparator = nullptr,
                               const char16_t* decimalSeparator = nullptr);
    static void FormatDouble(double value, QString& text, const SFormatValue* format);
    static void FormatInt(int32_t value, QString& text, const SFormatValue* format);
    static void FormatInt64(int64_t value, QString& text, const SFormatValue* format);
    // Calendar fields as the time stands (no time-zone change); null format: the default pattern.
    static int FILETIMEToString(const FILETIME* time, QString& text, const SFormatValue* format);
    // Type 1 int32, 2 int64, 3 double (another type is only checked); false leaves value as it was.
    static bool ConfirmNumericalString(const QString& text, void* value, int type);
    // Appends two upper-case hexadecimal digits and a blank per byte.
    static void ConvertToHex(const char* bytes, int length, QString& text);
    // Cuts toward zero after n decimals.
    static double RoundDouble(double value, int decimals);
    static double GetDeterminant_3x3(double a11, double a12, double a13, double a21, double a22, double a23,
                                     double a31, double a32, double a33);
    // Metres per unit of a unit name (case-insensitive); 0 for an unknown name.
    static double GetUnitFactor(const QString& name);
};
