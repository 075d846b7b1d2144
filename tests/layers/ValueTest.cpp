// The variant value: conversions, the comparison and arithmetic rules, copies and ownership,
// the shared renderer, and the value record.
#include "foundation/error/GisError.h"
#include "foundation/format/FormatValue.h"
#include "layers/Value.h"
#include "model/attrs/Attributes.h"
#include "model/codec/RecordBytes.h"
#include "model/objects/VectorObject.h"
#include "platform/time/Time.h"
#include "render/VectorRenderer.h"

#include <QByteArray>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The int64 limits serve both as inputs that make arithmetic wrap and as the results expected when
// an out-of-range double saturates.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Builds a one-part triangle: the single entry 3 in m_partSizes matches the three points. Shifting
// x0 gives primitives of the same kind with different coordinates.
CVectorPrimitive Polygon(double x0)
{
    CVectorPrimitive p;
    p.m_type = CVectorPrimitive::TYPE_POLYGON;
    p.m_partSizes = {3};
    p.m_points = {CVectorPoint{x0, 0, 0, 0}, CVectorPoint{x0 + 1, 0, 0, 1}, CVectorPoint{x0, 1, 0.5, 2}};
    return p;
}

// Holds two points in one primitive and leaves m_partSizes empty. Even so, the kind text of an
// object holding only this primitive is "Point", not "Collection".
CVectorPrimitive PointPrimitive()
{
    CVectorPrimitive p;
    p.m_type = CVectorPrimitive::TYPE_POINT;
    p.m_points = {CVectorPoint{5, 6, 0, 0}, CVectorPoint{6, 6, 0, 0}};
    return p;
}

// Builders of the table entries.
using Make = std::function<void(CValue&)>;
// The builders return closures that capture their argument by value and fill a CValue later. A
// case table can thus list operands without holding live values, and the loop applies each builder
// to a fresh one.
Make Num(double d) { return [d](CValue& v) { v.Init(d); }; }
Make Str(const QString& s) { return [s](CValue& v) { v.Init(s); }; }
Make I64(int64_t i) { return [i](CValue& v) { v.Init(i); }; }
Make Dt(uint64_t t) { return [t](CValue& v) { v.InitFileTime(FILETIME::from(t)); }; }
Make Null() { return [](CValue& v) { v.Free(); }; }
// The length comes from strlen, so this suits only bytes without an embedded zero. The closure
// keeps the bare pointer, so the bytes must outlive the table, as literals do.
Make Bin(const char* bytes) { return [bytes](CValue& v) { ASSERT_EQ(v.Init(bytes, int(std::strlen(bytes))), nullptr); }; }
// The object is local to the closure and is gone once the closure returns, so a value built here
// works later only because Init takes its own copy. The null second argument asks for the default
// projection.
Make Obj(std::vector<CVectorPrimitive> prims)
{
    return [prims](CValue& v) {
        CVectorObject o;
        o.m_primitives = prims;
        ASSERT_EQ(v.Init(&o, nullptr), nullptr);
    };
}

// "type:shown form" of a value; numbers through "%.17lg" so that results compare exactly.
QString Describe(const CValue& v)
{
    QString shown;
    switch (v.m_type) {
    case EXPR_TERM_NUMBER: shown = QString::number(v.m_value.m_double, 'g', 17); break;
    // Int64 and date-time share the m_int64 payload and print the same digits, so only the type
    // prefix tells them apart: 5:100 is a date-time of 100 ticks, 4:100 an integer.
    case EXPR_TERM_INT64:
    case EXPR_TERM_DATETIME: shown = QString::number(v.m_value.m_int64); break;
    case EXPR_TERM_BINARY: shown = QString::fromLatin1(QByteArray(v.GetBinaryData(), v.GetBinarySize()).toHex()); break;
    default: shown = v.GetAsString(nullptr); break;
    }
    // The prefix is the raw m_type. Expected strings in the tests rely on 0 for number, 1 string,
    // 2 object, 3 binary, 4 int64, 5 date-time and 6 null, so renumbering the types breaks them.
    return QString::number(v.m_type) + u':' + shown;
}

class ValueTest : public ::testing::Test {
protected:
    // The descriptor is static state of CGisError, shared by the whole process, so TearDown has to
    // put standard output back for whatever runs next.
    void SetUp() override { CGisError::SetConsoleDescriptor(-1); }
    void TearDown() override { CGisError::SetConsoleDescriptor(STDOUT_FILENO); }
};

// Pairs that have no comparison, such as null with anything, two objects or a date-time with a
// double, answer false to every operator tried, <> included. A false == therefore does not imply a
// true !=.
TEST_F(ValueTest, ComparisonMatrix)
{
    // NaN is kept apart from the pairs without a comparison: it follows IEEE rules, so NaN = NaN
    // is false but NaN <> 1 is true, whereas null <> 5 is false.
    const double nan = std::nan("");
    const std::vector<CVectorPrimitive> polygon{Polygon(0)};
    // Operand order is part of a case, so mixed types appear in both orders. A string meeting an
    // int64 is read as an integer, so 3.7 equals 3; meeting a double it is read as a number, so
    // 3.7 is greater than 3. For precision, 2^53 + 1 equals 2^53 when compared as doubles, but is
    // greater when both sides are int64.
    struct Case {
        const char* name;
        Make a, b;
        // A plain int, so that rows can also pass codes that are no comparison, such as 15 or
        // VALUE_OP_ADD; these must give false.
        int op;
        bool expected;
    } cases[] = {
        {"string 10 = number 10", Str(u"10"_s), Num(10), VALUE_OP_EQ, true},
        {"number 10 = string 10", Num(10), Str(u"10"_s), VALUE_OP_EQ, true},
        {"two strings 10 and 10.0", Str(u"10"_s), Str(u"10.0"_s), VALUE_OP_EQ, false},
        {"abc reads as 0", Str(u"abc"_s), Num(0), VALUE_OP_EQ, true},
        {"strings with regard to case", Str(u"a"_s), Str(u"B"_s), VALUE_OP_LT, false},
        {"strings by code unit", Str(u"B"_s), Str(u"a"_s), VALUE_OP_LT, true},
        {"Cyrillic strings by code unit", Str(u"Я"_s), Str(u"а"_s), VALUE_OP_LT, true},
        {"kind text ignoring case", Str(u"polygon"_s), Obj(polygon), VALUE_OP_EQ, true},
        {"object against kind text", Obj(polygon), Str(u"POLYGON"_s), VALUE_OP_EQ, true},
        {"object against other kind", Obj(polygon), Str(u"point"_s), VALUE_OP_NE, true},
        {"collection kind", Obj({Polygon(0), PointPrimitive()}), Str(u"Collection"_s), VALUE_OP_EQ, true},
        {"null = null", Null(), Null(), VALUE_OP_EQ, false},
        {"null <> 5", Null(), Num(5), VALUE_OP_NE, false},
        {"5 <> null", Num(5), Null(), VALUE_OP_NE, false},
        {"int64 3 < number 3.5", I64(3), Num(3.5), VALUE_OP_LT, true},
        {"number 3.5 < int64 3", Num(3.5), I64(3), VALUE_OP_LT, false},
        {"int64 against number as doubles", I64((int64_t(1) << 53) + 1), Num(double(int64_t(1) << 53)), VALUE_OP_EQ, true},
        {"two int64 exactly", I64((int64_t(1) << 53) + 1), I64(int64_t(1) << 53), VALUE_OP_GT, true},
        {"string 3.7 = int64 3 reads an integer", Str(u"3.7"_s), I64(3), VALUE_OP_EQ, true},
        {"int64 3 = string 3.7 reads an integer", I64(3), Str(u"3.7"_s), VALUE_OP_EQ, true},
        {"number 3 = string 3.7 reads a number", Num(3), Str(u"3.7"_s), VALUE_OP_EQ, false},
        {"string 3.7 > number 3", Str(u"3.7"_s), Num(3), VALUE_OP_GT, true},
        {"int64 signed", I64(-1), I64(1), VALUE_OP_LT, true},
        {"date-time with number", Dt(100), Num(100), VALUE_OP_EQ, false},
        {"number with date-time", Num(100), Dt(100), VALUE_OP_NE, false},
        {"date-time with int64 raw ticks", Dt(100), I64(100), VALUE_OP_EQ, true},
        {"int64 with date-time", I64(99), Dt(100), VALUE_OP_LT, true},
        {"two date-times", Dt(5), Dt(7), VALUE_OP_GE, false},
        {"date-time with string", Dt(100), Str(u"100"_s), VALUE_OP_EQ, false},
        {"two objects", Obj(polygon), Obj(polygon), VALUE_OP_EQ, false},
        {"two binaries", Bin("ab"), Bin("ab"), VALUE_OP_EQ, false},
        {"binary <> string", Bin("ab"), Str(u"ab"_s), VALUE_OP_NE, false},
        {"string <> binary", Str(u"ab"_s), Bin("ab"), VALUE_OP_NE, false},
        {"NaN = NaN", Num(nan), Num(nan), VALUE_OP_EQ, false},
        {"NaN <> 1", Num(nan), Num(1), VALUE_OP_NE, true},
        {"NaN < 1", Num(nan), Num(1), VALUE_OP_LT, false},
        {"<= on equal numbers", Num(2), Num(2), VALUE_OP_LE, true},
        {">= on int64", I64(2), I64(3), VALUE_OP_GE, false},
        {"unknown operator", Num(2), Num(2), 15, false},
        {"arithmetic code is no comparison", Num(2), Num(2), VALUE_OP_ADD, false},
    };
    for (const Case& c : cases) {
        CValue a, b;
        c.a(a);
        c.b(b);
        EXPECT_EQ(a.DoCompOperator(b, c.op), c.expected) << c.name;
    }
    // The operators map onto the codes.
    CValue two, three;
    // One double and one int64, so the six operators also go through the mixed-type path, where
    // both sides are compared as doubles.
    two.Init(2.0);
    three.Init(int64_t(3));
    EXPECT_TRUE(two < three);
    EXPECT_TRUE(two <= three);
    EXPECT_TRUE(two != three);
    EXPECT_FALSE(two == three);
    EXPECT_FALSE(two > three);
    EXPECT_FALSE(two >= three);
}

// The left operand decides the type of the result and the right one is converted to it: int64 7 /
// 2.9 divides by 2 and gives int64 3, while 0.5 * int64 3 stays a double, 1.5. A null on the left
// instead takes over the right operand unchanged, even for subtraction.
TEST_F(ValueTest, Arithmetic)
{
    // Integer rows pin the edges: kMax + 1 wraps to kMin, 2^62 * 4 is 2^64 and wraps to 0,
    // division by zero gives 0, and kMin / -1 stays kMin because 2^63 does not fit. A double
    // operand is converted first, so NaN adds 0 and 1e300 adds kMax.
    struct Case {
        const char* name;
        Make a, b;
        int op;
        // Written in the form of Describe, so a row checks the resulting type as well as the
        // payload. A string left operand shows it: + appends the text of the right side, while -
        // and * leave the string as it was.
        QString expected;
    } cases[] = {
        {"null + 5", Null(), Num(5), VALUE_OP_ADD, u"0:5"_s},
        {"null - 5 takes the operand as it is", Null(), Num(5), VALUE_OP_SUB, u"0:5"_s},
        {"null * string", Null(), Str(u"x"_s), VALUE_OP_MUL, u"1:x"_s},
        {"string + number", Str(u"abc"_s), Num(1.5), VALUE_OP_ADD, u"1:abc1.5"_s},
        {"string + 0.1 with 12 digits", Str(u"a"_s), Num(0.1), VALUE_OP_ADD, u"1:a0.1"_s},
        {"string + int64", Str(u"n"_s), I64(-12), VALUE_OP_ADD, u"1:n-12"_s},
        {"string - number unchanged", Str(u"abc"_s), Num(1), VALUE_OP_SUB, u"1:abc"_s},
        {"string * unchanged", Str(u"abc"_s), Num(2), VALUE_OP_MUL, u"1:abc"_s},
        {"number + string", Num(2), Str(u"1.5"_s), VALUE_OP_ADD, u"0:3.5"_s},
        {"number * int64", Num(0.5), I64(3), VALUE_OP_MUL, u"0:1.5"_s},
        {"number / 0", Num(1), Num(0), VALUE_OP_DIV, u"0:inf"_s},
        {"number - null", Num(1), Null(), VALUE_OP_SUB, u"0:1"_s},
        {"int64 7 / number 2", I64(7), Num(2), VALUE_OP_DIV, u"4:3"_s},
        {"int64 7 / number 2.9 truncates the operand", I64(7), Num(2.9), VALUE_OP_DIV, u"4:3"_s},
        {"int64 -7 / 2 toward zero", I64(-7), I64(2), VALUE_OP_DIV, u"4:-3"_s},
        {"int64 * string", I64(7), Str(u"3"_s), VALUE_OP_MUL, u"4:21"_s},
        {"int64 overflow wraps", I64(kMax), I64(1), VALUE_OP_ADD, u"4:-9223372036854775808"_s},
        {"int64 underflow wraps", I64(kMin), I64(1), VALUE_OP_SUB, u"4:9223372036854775807"_s},
        {"int64 product wraps", I64(int64_t(1) << 62), I64(4), VALUE_OP_MUL, u"4:0"_s},
        {"int64 / 0 gives 0", I64(5), I64(0), VALUE_OP_DIV, u"4:0"_s},
        {"int64 / string 0 gives 0", I64(5), Str(u"x"_s), VALUE_OP_DIV, u"4:0"_s},
        {"INT64_MIN / -1", I64(kMin), I64(-1), VALUE_OP_DIV, u"4:-9223372036854775808"_s},
        {"int64 / -1", I64(5), I64(-1), VALUE_OP_DIV, u"4:-5"_s},
        {"int64 + NaN saturates nothing", I64(5), Num(std::nan("")), VALUE_OP_ADD, u"4:5"_s},
        {"int64 + huge number saturates", I64(0), Num(1e300), VALUE_OP_ADD, u"4:9223372036854775807"_s},
        {"date-time + date-time", Dt(100), Dt(23), VALUE_OP_ADD, u"5:123"_s},
        {"date-time - date-time", Dt(100), Dt(23), VALUE_OP_SUB, u"5:77"_s},
        {"date-time + int64 unchanged", Dt(100), I64(23), VALUE_OP_ADD, u"5:100"_s},
        {"date-time * date-time unchanged", Dt(100), Dt(2), VALUE_OP_MUL, u"5:100"_s},
        {"object unchanged", Obj({Polygon(0)}), Num(1), VALUE_OP_ADD, u"2:Polygon"_s},
        {"binary unchanged", Bin("\x01\x02"), Num(1), VALUE_OP_ADD, u"3:0102"_s},
        {"unknown operator leaves the value", Num(2), Num(3), 5, u"0:2"_s},
        {"unknown operator leaves null null", Null(), Num(3), 9, u"6:"_s},
    };
    for (const Case& c : cases) {
        CValue a, b;
        c.a(a);
        c.b(b);
        // The operator changes the left value in place and leaves it untouched for a combination
        // it does not support, such as a date-time plus an int64.
        a.DoArOperator(b, c.op);
        EXPECT_EQ(Describe(a), c.expected) << c.name;
    }
    // The compound operators must return a reference to x for the chain to act on it: 6 + 4 = 10,
    // - 4 = 6, * 4 = 24, then / 4 = 6. If += returned a copy, x would stop at 10 and the last
    // division would give 2.5.
    CValue x, y;
    x.Init(6.0);
    y.Init(int64_t(4));
    ((x += y) -= y) *= y;
    x /= y;
    EXPECT_EQ(Describe(x), u"0:6"_s);
    // Null copies the right operand's text and payload, not its block.
    CValue null, bin;
    ASSERT_EQ(bin.Init("xyz", 3), nullptr);
    null += bin;
    EXPECT_EQ(Describe(null), u"3:78797a"_s);
    // Both values are destroyed at the end of the test, so one block shared between them would
    // have two owners.
    EXPECT_NE(null.GetBinaryData(), bin.GetBinaryData());
}

TEST_F(ValueTest, Conversions)
{
    SYSTEMTIME st;
    st.wYear = 2024;
    st.wMonth = 3;
    st.wDay = 5;
    st.wHour = 7;
    st.wMinute = 8;
    st.wSecond = 9;
    st.wMilliseconds = 123;
    FILETIME ft;
    // The expected ticks come from the platform conversion, not from a literal, so the date-time
    // row checks that the value keeps them and formats them back to the same calendar time.
    ASSERT_TRUE(plat::SystemTimeToFileTime(st, ft));
    const double nan = std::nan("");
    struct Case {
        const char* name;
        Make make;
        // Truth follows the number: zero and the empty string are false, NaN is true. Objects,
        // binaries and null are false whatever they hold.
        bool b;
        double d;
        // Truncated toward zero and saturated: -2.9 gives -2, 1e300 gives kMax, NaN gives 0. For a
        // date-time this is the exact tick count, whereas the double beside it is rounded, since
        // present-day ticks exceed 2^53.
        int64_t i;
        QString s;
        // The attribute type has its own numbering, separate from m_type: a number is 0 there but
        // 3 here, a string 1 there but 5 here.
        int attrType;
    } cases[] = {
        {"0.1", Num(0.1), true, 0.1, 0, u"0.1"_s, 3},
        {"12 significant digits", Num(2.0 / 3.0), true, 2.0 / 3.0, 0, u"0.666666666667"_s, 3},
        {"negative truncates toward zero", Num(-2.9), true, -2.9, -2, u"-2.9"_s, 3},
        {"NaN is true and 0 as integer", Num(nan), true, nan, 0, CValue().GetAsString(nullptr), 3},
        {"huge saturates", Num(1e300), true, 1e300, kMax, u"1e+300"_s, 3},
        {"huge negative saturates", Num(-1e300), true, -1e300, kMin, u"-1e+300"_s, 3},
        {"zero", Num(0), false, 0, 0, u"0"_s, 3},
        {"numeric prefix", Str(u"  12.5abc"_s), true, 12.5, 12, u"  12.5abc"_s, 5},
        {"empty string", Str(QString()), false, 0, 0, QString(), 5},
        {"int64", I64(-1234567), true, -1234567.0, -1234567, u"-1234567"_s, 2},
        {"int64 zero", I64(0), false, 0, 0, u"0"_s, 2},
        {"date-time without format", Dt(ft.value()), true, double(ft.value()), int64_t(ft.value()),
         u"05.03.2024 07:08:09.123"_s, 4},
        {"zero date-time", Dt(0), false, 0, 0, u"01.01.1601 00:00:00.000"_s, 4},
        {"object", Obj({Polygon(0)}), false, 0, 0, u"Polygon"_s, 9},
        {"binary", Bin("ab"), false, 0, 0, QString(), 7},
        {"null", Null(), false, 0, 0, QString(), 0},
    };
    for (const Case& c : cases) {
        CValue v;
        c.make(v);
        EXPECT_EQ(v.GetAsBool(), c.b) << c.name;
        // NaN compares unequal to itself, so an equality check could not pass for that row.
        if (std::isnan(c.d)) EXPECT_TRUE(std::isnan(v.GetAsDouble())) << c.name;
        else EXPECT_EQ(v.GetAsDouble(), c.d) << c.name;
        EXPECT_EQ(v.GetAsInt64(), c.i) << c.name;
        // The text of NaN is not checked, so the string given in its row is only a filler.
        if (!std::isnan(c.d)) EXPECT_EQ(v.GetAsString(nullptr), c.s) << c.name;
        EXPECT_EQ(v.GetAttrType(), c.attrType) << c.name;
        EXPECT_TRUE(v.IsBasicValue()) << c.name;
    }
    // Formats reach the converters.
    SFormatValue f;
    // Round pads as well as rounds, so 2.5 is shown as 2.50; the date pattern replaces the default
    // layout and drops the time of day.
    f.Round = 2;
    f.DateFormat = u"YYYY-MM-DD"_s;
    CValue v;
    v.Init(2.5);
    EXPECT_EQ(v.GetAsString(&f), u"2.50"_s);
    v.InitFileTime(ft);
    EXPECT_EQ(v.GetAsString(&f), u"2024-03-05"_s);
    EXPECT_EQ(v.GetFileTime(), ft);
    // StringToDouble reads the text of any type.
    v.m_text = u"7.25"_s;
    // The value still holds the date-time set above, so 7.25 can only have come from m_text.
    EXPECT_EQ(v.StringToDouble(), 7.25);
    // Setting the type by hand gives a kind outside the value types. It stops being basic, reports
    // the attribute type of a string, and shows empty text although m_text still holds 7.25.
    v.m_type = 11;
    EXPECT_FALSE(v.IsBasicValue());
    EXPECT_EQ(v.GetAttrType(), 5);
    EXPECT_EQ(v.GetAsString(nullptr), QString());

    // The literal is not representable as a double and rounds up to 2^63, one more than kMax, so
    // the result needs the saturation; a plain cast would be undefined here. Likewise 2^53 + 1
    // below has already become 2^53 before the call.
    EXPECT_EQ(CValue::DoubleToInt64(9223372036854775807.0), kMax);
    EXPECT_EQ(CValue::DoubleToInt64(-9223372036854775808.0), kMin);
    EXPECT_EQ(CValue::DoubleToInt64(9007199254740993.0), int64_t(9007199254740992));
    EXPECT_EQ(CValue::DoubleToInt64(-std::numeric_limits<double>::infinity()), kMin);

    // Codes 0 to 11 have texts of their own, and the two tried outside that range, 12 and -1,
    // share one fallback. The match is exact, so any change of wording fails here.
    const std::pair<int, const char*> texts[] = {{0, "TRUE"}, {1, "FALSE"}, {2, "use null index"}, {3, "invalid type"},
                                                 {4, "cant find column"}, {5, "not unique column"}, {6, "GetValue error"},
                                                 {7, "invalid parametr"}, {8, "out of memory"}, {9, "load data error"},
                                                 {10, "load data error (2)"}, {11, "unknown error"}, {12, "unknow code"},
                                                 {-1, "unknow code"}};
    for (const auto& [code, text] : texts) EXPECT_EQ(CValue::TranslateErrorCode(code), QString::fromLatin1(text)) << code;
}

TEST_F(ValueTest, GeometryValuesOwnTheirCopies)
{
    CVectorObject source;
    source.m_uid = 42;
    source.m_primitives = {Polygon(0), PointPrimitive()};
    source.m_style.m_lineColor1 = 0xFF123456;
    // Init keeps the owner-drawn flag but clears the added-to-database one, so both are set to
    // show that the mask is selective.
    source.m_objectFlags = CVectorObject::FLAG_ADDED_TO_DB | CVectorObject::FLAG_OWNER_DRAWN;
    CAttrsDescription description;
    description.AddField(CAttrField(ATTRTYPE_INT, 0, u"a"_s));
    description.CountDispsAndSize();
    // The source gets attributes so that the null check on the stored copy means something: the
    // value takes geometry, uid and style but leaves the attributes behind.
    source.m_attributes = new CAttributes(&description);

    CGeoProjectionNamed cs;
    ASSERT_TRUE(cs.InitFromEPSG(28407));
    CValue v;
    ASSERT_EQ(v.Init(&source, &cs), nullptr);
    ASSERT_NE(v.GetObject(), nullptr);
    EXPECT_NE(v.GetObject(), &source);
    EXPECT_EQ(v.GetObject()->m_uid, 42);
    EXPECT_EQ(v.GetObject()->m_objectFlags, CVectorObject::FLAG_OWNER_DRAWN);
    EXPECT_EQ(v.GetObject()->m_attributes, nullptr);
    EXPECT_EQ(v.GetObject()->m_style.m_lineColor1, 0xFF123456u);
    EXPECT_EQ(*v.GetProjection(), cs);
    // The kind text is derived from the primitives: a polygon together with a point makes a
    // collection.
    EXPECT_EQ(v.objGetTypeStr(), u"Collection"_s);
    EXPECT_EQ(v.GetObject()->GetPrimitivesCount(), 2);

    {
        CValue copy(v);
        ASSERT_NE(copy.GetObject(), nullptr);
        EXPECT_NE(copy.GetObject(), v.GetObject());
        EXPECT_EQ(*copy.GetProjection(), cs);
        // Changing the copy is the real test of depth. Without the point it becomes a plain
        // polygon, while the original must still report a collection.
        copy.GetObject()->m_primitives.pop_back();
        EXPECT_EQ(copy.objGetTypeStr(), u"Polygon"_s);
        EXPECT_EQ(v.objGetTypeStr(), u"Collection"_s);
        // CreateCopy hands ownership to the caller, hence the unique_ptr.
        std::unique_ptr<CValue> third(copy.CreateCopy());
        EXPECT_NE(third->GetObject(), copy.GetObject());
        CValue assigned;
        // Assignment lands on a value that already holds a string, so it has to replace both the
        // old content and the type.
        assigned.Init(u"old"_s);
        assigned = *third;
        EXPECT_EQ(assigned.objGetTypeStr(), u"Polygon"_s);
        // Self-assignment must keep the object; an implementation that released its own content
        // before copying would lose it here.
        assigned = assigned;
        EXPECT_EQ(assigned.objGetTypeStr(), u"Polygon"_s);
    }  // copies released separately; the source value still holds its object
    EXPECT_EQ(v.GetObject()->GetPrimitivesCount(), 2);

    // From primitives: copies in order, the style when given, the default system when null.
    CVectorPrimitive a = Polygon(10), b = PointPrimitive();
    // Init takes pointers but copies what they point to, so a and b stay with the test and can be
    // compared with the stored primitives afterwards.
    std::vector<CVectorPrimitive*> prims{&a, &b};
    CVectorObjectStyle style;
    style.m_lineColor1 = 0xFF00FF00;
    CValue fromPrims;
    ASSERT_EQ(fromPrims.Init(&prims, nullptr, &style), nullptr);
    ASSERT_EQ(fromPrims.GetObject()->GetPrimitivesCount(), 2);
    EXPECT_TRUE(fromPrims.GetObject()->m_primitives[0] == a);
    EXPECT_TRUE(fromPrims.GetObject()->m_primitives[1] == b);
    EXPECT_EQ(fromPrims.GetObject()->m_style.m_lineColor1, 0xFF00FF00u);
    EXPECT_EQ(*fromPrims.GetProjection(), CGeoProjectionNamed());
    CValue one;
    ASSERT_EQ(one.Init(&b, &cs, nullptr), nullptr);
    EXPECT_EQ(one.objGetTypeStr(), u"Point"_s);
    // A null style leaves the object with the default one, just as a null projection gives the
    // default system.
    EXPECT_EQ(one.GetObject()->m_style.m_lineColor1, CVectorObjectStyle().m_lineColor1);

    // A binary copy is its own block.
    CValue bin;
    // The data starts with a zero byte, so the explicit length matters: a copy that looked for a
    // terminator would keep nothing.
    ASSERT_EQ(bin.Init("\0\1\2", 3), nullptr);
    CValue binCopy = bin;
    EXPECT_NE(binCopy.GetBinaryData(), bin.GetBinaryData());
    EXPECT_EQ(QByteArray(binCopy.GetBinaryData(), 3), QByteArray("\0\1\2", 3));
    // Freeing the original first shows that the copy does not depend on its block.
    bin.Free();
    EXPECT_EQ(bin.GetType(), EXPR_TERM_NULL);
    EXPECT_EQ(binCopy.GetBinarySize(), 3);
    // Text travels with every copy.
    CValue named;
    named.Init(2.5);
    // m_text is independent of the payload: even a number can carry a text, and copying must bring
    // both.
    named.m_text = u"x"_s;
    CValue namedCopy;
    named.CopyTo(&namedCopy);
    EXPECT_EQ(namedCopy.m_text, u"x"_s);
    EXPECT_EQ(namedCopy.GetAsDouble(), 2.5);
}

// The shared renderer lives only while some value does: it is created on first request, kept while
// the count is above zero and released with the last value.
TEST_F(ValueTest, LiveCountAndSharedRenderer)
{
    // The count is global to the process, so a CValue held in static storage, or leaked by an
    // earlier test, would fail this check.
    ASSERT_EQ(CValue::sm_CValueRefCount, 0);
    ASSERT_EQ(CValue::sm_textRecalcVectorRenderer, nullptr);
    {
        CValue a;
        EXPECT_EQ(CValue::sm_CValueRefCount, 1);
        CVectorRenderer* r = CValue::GetTextRecalcRenderer();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(CValue::GetTextRecalcRenderer(), r);
        {
            CValue b(a);
            std::unique_ptr<CValue> c(b.CreateCopy());
            // Copy construction and CreateCopy count like any other construction: a, b and c make
            // 3.
            EXPECT_EQ(CValue::sm_CValueRefCount, 3);
        }
        EXPECT_EQ(CValue::sm_CValueRefCount, 1);
        EXPECT_EQ(CValue::sm_textRecalcVectorRenderer, r);  // a value still lives
    }
    EXPECT_EQ(CValue::sm_CValueRefCount, 0);
    EXPECT_EQ(CValue::sm_textRecalcVectorRenderer, nullptr);
    // Releasing the renderer is not final: once a value exists again, the next request builds a
    // new one.
    CValue again;
    EXPECT_NE(CValue::GetTextRecalcRenderer(), nullptr);
}

// ---------------------------------------------------------------- value record

class ValueRecordTest : public ValueTest {
protected:
    static QByteArray Record(const CValue& v)
    {
        // The buffer is prefilled with AA, so a byte that GetFileSize counts but the writer skips
        // shows up in the comparison instead of passing as zero.
        QByteArray b(v.GetFileSize(), '\xAA');
        EXPECT_EQ(v.WriteToFileFormat(b.data()), nullptr);
        return b;
    }
};

// A record is little-endian: a 4-byte type, a 4-byte text length in bytes, the UTF-16 text without
// a terminator, then the payload. Null and string have no payload, numbers and times have 8 bytes,
// and a binary has a 4-byte length and its bytes.
TEST_F(ValueRecordTest, RecordBytes)
{
    CValue null;
    EXPECT_EQ(Record(null).toHex(), QByteArray("0600000000000000"));
    CValue ab;
    ab.Init(u"ab"_s);
    EXPECT_EQ(Record(ab).toHex(), QByteArray("010000000400000061006200"));
    CValue named;
    named.Init(2.5);
    named.m_text = u"x"_s;
    // The text x takes two bytes, 7800, and the double follows at once without padding; 2.5 is
    // 4004000000000000 in hex, stored lowest byte first.
    EXPECT_EQ(Record(named).toHex(), QByteArray("00000000020000007800") + QByteArray("0000000000000440"));
    CValue big;
    big.Init(int64_t(-2));
    EXPECT_EQ(Record(big).toHex(), QByteArray("0400000000000000feffffffffffffff"));
    CValue time;
    time.InitFileTime(FILETIME{0x11223344, 0x55667788});
    // The low half is stored first, which equals writing the 64-bit tick count in little-endian
    // order.
    EXPECT_EQ(Record(time).toHex(), QByteArray("05000000000000004433221188776655"));
    CValue empty;
    ASSERT_EQ(empty.Init("", 0), nullptr);
    // An empty binary still writes its length field, so the record has 12 bytes, not 8.
    EXPECT_EQ(Record(empty).toHex(), QByteArray("030000000000000000000000"));
    CValue bin;
    ASSERT_EQ(bin.Init("\x01\x02\x03", 3), nullptr);
    bin.m_text = u"Я"_s;
    EXPECT_EQ(Record(bin).toHex(), QByteArray("03000000020000002f0403000000010203"));
    // Expression-node kinds have no record.
    CValue node;
    node.m_type = 9;
    // Size 0 and a successful write that touches nothing go together: a caller that allocates by
    // GetFileSize can still call the writer.
    EXPECT_EQ(node.GetFileSize(), 0);
    char untouched = 'z';
    EXPECT_EQ(node.WriteToFileFormat(&untouched), nullptr);
    EXPECT_EQ(untouched, 'z');

    for (CValue* v : {&null, &ab, &named, &big, &time, &empty, &bin}) {
        const QByteArray r = Record(*v);
        CValue back;
        // Starts at -1 so that a reader that never reports the consumed length is noticed. The
        // length matters when more data follows the record.
        qsizetype used = -1;
        ASSERT_EQ(back.ReadFromFileFormat(r.constData(), r.size(), &used), nullptr) << r.toHex().constData();
        EXPECT_EQ(used, r.size());
        EXPECT_EQ(Describe(back), Describe(*v));
        // Describe leaves out m_text for numbers and binaries, so the text is compared separately;
        // writing the value again then proves that the bytes survive a round trip.
        EXPECT_EQ(back.m_text, v->m_text);
        EXPECT_EQ(Record(back), r);
    }
}

TEST_F(ValueRecordTest, ObjectValueEmbedsTheObjectRecord)
{
    CVectorObject source;
    // Wider than 32 bits, so a uid cut to 32 bits on the way would be noticed.
    source.m_uid = 0x123456789;
    source.m_primitives = {Polygon(3), PointPrimitive()};
    source.m_style.m_pointValue = 17;
    CGeoProjectionNamed cs;
    ASSERT_TRUE(cs.InitFromEPSG(28407));
    CValue v;
    ASSERT_EQ(v.Init(&source, &cs), nullptr);
    v.m_text = u"geom"_s;

    const QByteArray r = Record(v);
    QByteArray block(CGeoProjectionNamed::kFileSize, 0);
    cs.SaveToBlock(reinterpret_cast<uint8_t*>(block.data()));
    QByteArray object(source.GetMapFileSize(), 0);
    source.WriteToFileFormat(object.data(), int(object.size()));
    // The parts are 8 bytes of type and text length, 8 for the four letters of geom, 288 for the
    // projection block, then the object's own record exactly as the object writes it.
    EXPECT_EQ(r.size(), 8 + 8 + 288 + object.size());
    EXPECT_EQ(r.left(16).toHex(), QByteArray("020000000800000067006500") + QByteArray("6f006d00"));
    EXPECT_EQ(r.mid(16, 288), block);
    EXPECT_EQ(r.mid(16 + 288), object);

    CValue back;
    ASSERT_EQ(back.ReadFromFileFormat(r.constData(), r.size()), nullptr);
    ASSERT_NE(back.GetObject(), nullptr);
    EXPECT_TRUE(*back.GetObject() == source);
    // The uid and the style are checked by themselves as well, so the test does not depend on what
    // the object's equality takes into account.
    EXPECT_EQ(back.GetObject()->m_uid, source.m_uid);
    EXPECT_EQ(back.GetObject()->m_style.m_pointValue, 17u);
    EXPECT_EQ(back.GetObject()->m_attributes, nullptr);
    EXPECT_EQ(back.GetObject()->m_entry, nullptr);
    EXPECT_EQ(*back.GetProjection(), cs);
    EXPECT_EQ(back.GetProjection()->GetRawName(), cs.GetRawName());
    EXPECT_EQ(back.m_text, u"geom"_s);
    EXPECT_EQ(Record(back), r);
}

// Every prefix of a record is refused with error 5 and leaves the value null; forged lengths
// and types too, each naming the offset of the bad field.
TEST_F(ValueRecordTest, DamagedRecordsAreRefused)
{
    CVectorObject source;
    source.m_primitives = {Polygon(0)};
    // The last value stays null and gets only a text, so the prefixes also cut through the text of
    // a record that has no payload.
    std::vector<CValue> values(6);
    values[0].Init(1.0);
    values[1].Init(u"text"_s);
    ASSERT_EQ(values[2].Init(&source, nullptr), nullptr);
    ASSERT_EQ(values[3].Init("abc", 3), nullptr);
    values[4].Init(int64_t(5));
    values[5].m_text = u"n"_s;
    for (CValue& v : values) {
        const QByteArray r = Record(v);
        for (qsizetype n = 0; n < r.size(); ++n) {
            CValue back;
            // The target holds something beforehand, so the null check below shows that a failed
            // read clears the old content and does not merely leave a new value alone.
            back.Init(u"previous"_s);
            // A copy of exactly n bytes, so that a read past them is seen by the sanitizers.
            std::unique_ptr<char[]> part(new char[size_t(std::max<qsizetype>(n, 1))]);
            std::memcpy(part.get(), r.constData(), size_t(n));
            CGisError* error = back.ReadFromFileFormat(part.get(), n);
            ASSERT_NE(error, nullptr) << v.m_type << " at " << n;
            EXPECT_EQ(error->m_code, 5);
            EXPECT_EQ(back.GetType(), EXPR_TERM_NULL);
            EXPECT_TRUE(back.m_text.isEmpty());
        }
    }
    EXPECT_NE(CValue().ReadFromFileFormat(nullptr, 8), nullptr);

    // This value has no text, so the projection starts at offset 8 and the object record at 8 +
    // 288 = 296, which is 128 in hex, the offset expected in most of the object rows.
    const QByteArray object = Record(values[2]);
    // The array is taken by value, so each forged record differs from the good one in a single
    // 32-bit word and the original stays usable for the next row.
    auto forged = [](QByteArray r, int offset, uint32_t word) {
        recbytes::Put<uint32_t>(r.data() + offset, word);
        return r;
    };
    // The string record holds 8 text bytes, so a length of 7 splits a UTF-16 unit and 10 runs past
    // the end. The binary has no text, so its length is at offset 8, and 4 is one more than the 3
    // bytes present.
    const QByteArray str = Record(values[1]), bin = Record(values[3]);
    struct Case {
        const char* name;
        QByteArray bytes;
        // Eight uppercase hex digits, as in the error text. A forged primitive count is reported
        // at the start of the object record, 128, not at the count's own position.
        const char* offset;
    } cases[] = {
        {"type 7", forged(Record(CValue()), 0, 7), "00000000"},
        {"negative type", forged(Record(CValue()), 0, 0xFFFFFFFF), "00000000"},
        {"odd text length", forged(str, 4, 7), "00000004"},
        {"overlong text length", forged(str, 4, 10), "00000004"},
        {"huge text length", forged(str, 4, 0xFFFFFFFE), "00000004"},
        {"binary length too long", forged(bin, 8, 4), "00000008"},
        {"huge binary length", forged(bin, 8, 0xFFFFFFFF), "00000008"},
        {"object record size too big", forged(object, 8 + 288, uint32_t(object.size())), "00000128"},
        {"object record size below its header", forged(object, 8 + 288, 4), "00000128"},
        {"not an object record", forged(object, 8 + 292, 2), "0000012C"},
        {"primitive count forged", forged(object, 8 + 288 + 48, 1000), "00000128"},
    };
    for (const Case& c : cases) {
        CValue back;
        CGisError* error = back.ReadFromFileFormat(c.bytes.constData(), c.bytes.size());
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->m_code, 5) << c.name;
        // Checking the offset as well as the code shows that the record was refused for the forged
        // field and not for some later consequence of it.
        EXPECT_TRUE(error->m_text.contains(u"record at "_s + QString::fromLatin1(c.offset))) << c.name << " "
                                                                                             << error->m_text.toStdString();
        EXPECT_EQ(back.GetType(), EXPR_TERM_NULL) << c.name;
    }
}

}  // namespace
