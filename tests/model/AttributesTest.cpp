// Attribute structures and rows: layout, sizes, names, copies and the conversion table.
#include "model/attrs/Attributes.h"

#include <QString>
#include <cstring>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Covers attribute storage from the field list to converted values. A CAttrsDescription collects
// fields, CountDispsAndSize turns them into offsets and a row size, and a CAttributes row built on
// it holds the cells, with variable values in blocks of their own. AssignWithConversion then fills
// one row from another with different types. The offsets must be counted after the last AddField
// and before a row is created.
TEST(AttributesTest, LayoutSizesAndNames)
{
    CAttrsDescription d;
    d.AddField(CAttrField(ATTRTYPE_INT, 0, u"Id"_s));
    d.AddField(CAttrField(ATTRTYPE_STRING, 0, u"Name"_s));
    d.AddField(CAttrField(ATTRTYPE_FIXSTRING, 20, u"Code"_s));
    d.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, u"Area"_s));
    d.CountDispsAndSize();
    // The variable cell holds a length and a 64-bit pointer (8 bytes in the 32-bit layout).
    const int cell = CAttrField::kVariableCellSize;
    EXPECT_EQ(cell, 12);
    // Cells follow each other without padding: the int takes 0 to 4, the string cell 4 to 16, the
    // 20-byte code 16 to 36, and the double starts at 36, which is not a multiple of 8. The row is
    // 44 bytes.
    EXPECT_EQ(d.GetField(1).m_offset, 4);
    EXPECT_EQ(d.GetField(2).m_offset, 4 + cell);
    EXPECT_EQ(d.GetField(3).m_offset, 24 + cell);
    EXPECT_EQ(d.m_rowSize, 32 + cell);
    // Lookup by name ignores case, unlike the comparison of descriptions further down.
    EXPECT_EQ(d.GetColumnNumberByName(u"nAmE"_s), 1);
    EXPECT_EQ(d.GetColumnNumberByName(u"Nothing"_s), -1);

    const CAttrField flagged(ATTRTYPE_INT, 0, u"Abcd"_s, u"Abcdef"_s, 2);
    EXPECT_EQ(flagged.GetFileSize(), 40);
    const CAttrField plain(ATTRTYPE_INT, 0, u"Abcd"_s);
    EXPECT_EQ(plain.GetFileSize(), 26);
    CAttrsDescription one;
    one.AddField(plain);
    // The structure adds 38 bytes of its own to the 26 of its single field.
    EXPECT_EQ(one.GetFileSize(), 64);
    // An unknown type takes no room in memory, whatever length it is given.
    EXPECT_EQ(CAttrField(99, 5, u"x"_s).GetMemorySize(), 0);

    CAttrsDescription other = d;
    other.m_fields[1].m_description = u"ignored"_s;
    // Descriptions of fields do not count in the comparison.
    EXPECT_EQ(other, d);
    other.m_fields[1].m_name = u"name"_s;  // names compare with their case
    EXPECT_NE(other, d);
}

TEST(AttributesTest, RowSizesCopiesAndComparison)
{
    CAttrsDescription d;
    d.AddField(CAttrField(ATTRTYPE_INT, 0, u"I"_s));
    d.AddField(CAttrField(ATTRTYPE_STRING, 0, u"S"_s));
    d.AddField(CAttrField(ATTRTYPE_FIXBINARY, 3, u"B"_s));
    d.CountDispsAndSize();
    CAttributes row(&d);
    // After the fixed 56 bytes come the int, the string's length and the 3 binary bytes, 11 in
    // all, and 1 byte pads them to a multiple of 4. With "abc" the 6 text bytes make it 17, padded
    // by 3 to 20.
    EXPECT_EQ(row.GetFileSize(), 56 + 4 + 4 + 3 + 1);
    // Counts 8 bytes for the variable cell, not the 12 it occupies in the row, so this figure
    // differs from m_rowSize.
    EXPECT_EQ(row.GetMemorySize(), 4 + 8 + 3);
    row.SetString(1, u"abc"_s);
    EXPECT_EQ(row.GetFileSize(), 56 + 4 + 4 + 6 + 3 + 3);
    EXPECT_EQ(row.GetMemorySize(), 4 + 6 + 8 + 3);
    row.SetInt(0, 7);
    std::unique_ptr<CAttributes> copy(row.CreateCopy());
    // Rows compare by content: the variable blocks lie at different addresses and the rows are
    // still equal.
    EXPECT_EQ(*copy, row);
    EXPECT_NE(copy->GetVariableData(1), row.GetVariableData(1));  // a block of its own
    copy->SetString(1, u"abd"_s);
    EXPECT_NE(*copy, row);
    row.ZeroAttributes();
    // Length and pointer are reset together; a length left behind would describe a block that is
    // no longer there.
    EXPECT_EQ(row.GetVariableLength(1), 0u);
    EXPECT_EQ(row.GetVariableData(1), nullptr);
    EXPECT_EQ(row.GetInt(0), 0);
    // An empty variable value has no block.
    row.SetString(1, QString());
    EXPECT_EQ(row.GetVariableData(1), nullptr);
}

// One column of each type as the source row.
struct Source {
    // Declared before row, so it is destroyed after the row built on its address.
    CAttrsDescription d;
    std::unique_ptr<CAttributes> row;
    Source()
    {
        // The order matters: the tests name source columns by these numbers.
        d.AddField(CAttrField(ATTRTYPE_INT, 0, u"i"_s));        // 0
        d.AddField(CAttrField(ATTRTYPE_INT64, 0, u"l"_s));      // 1
        d.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, u"d"_s));     // 2
        d.AddField(CAttrField(ATTRTYPE_DATETIME, 0, u"t"_s));   // 3
        d.AddField(CAttrField(ATTRTYPE_STRING, 0, u"s"_s));     // 4
        d.AddField(CAttrField(ATTRTYPE_FIXSTRING, 8, u"f"_s));  // 5
        d.AddField(CAttrField(ATTRTYPE_BINARY, 0, u"b"_s));     // 6
        d.AddField(CAttrField(ATTRTYPE_FIXBINARY, 2, u"x"_s));  // 7
        d.CountDispsAndSize();
        row = std::make_unique<CAttributes>(&d);
    }
};

TEST(AttributesTest, ConversionTable)
{
    Source src;
    CAttributes& s = *src.row;
    // 2021-03-04 05:06:07.089 UTC
    const int64_t when = 132593079670890000;
    struct Case {
        const char* what;
        std::function<void(CAttributes&)> fill;
        int sourceColumn;
        uint32_t targetType, targetLength;
        QByteArray expected;  // the target cell bytes (variable: the block)
    };
    auto i32 = [](int32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto i64 = [](int64_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 8); };
    auto dbl = [](double v) { return QByteArray(reinterpret_cast<const char*>(&v), 8); };
    // Two bytes for each UTF-16 unit and no terminator, which is how text is stored in a cell or
    // block.
    auto utf16 = [](const QString& t) { return QByteArray(reinterpret_cast<const char*>(t.utf16()), 2 * t.size()); };
    // Doubles lose their fraction towards zero, so 2.9 gives 2 and -2.9 gives -2, and a number
    // that does not fit gives 0, not the nearest limit. Fixed lengths are in bytes: 4 bytes keep
    // two characters, so 12345 becomes "12", while the 6 bytes of a three-letter word in 8 are
    // followed by two zero bytes. In the last case the two bytes 05 00 go into a cleared int cell
    // and read as 5.
    const Case cases[] = {
        {"int32 -5 to double", [](CAttributes& r) { r.SetInt(0, -5); }, 0, ATTRTYPE_DOUBLE, 0, dbl(-5.0)},
        {"double 2.9 to int32", [](CAttributes& r) { r.SetDouble(2, 2.9); }, 2, ATTRTYPE_INT, 0, i32(2)},
        {"double -2.9 to int64", [](CAttributes& r) { r.SetDouble(2, -2.9); }, 2, ATTRTYPE_INT64, 0, i64(-2)},
        {"double 1e30 to int32 does not fit", [](CAttributes& r) { r.SetDouble(2, 1e30); }, 2, ATTRTYPE_INT, 0, i32(0)},
        {"double NaN to int64 does not fit", [](CAttributes& r) { r.SetDouble(2, std::nan("")); }, 2, ATTRTYPE_INT64,
         0, i64(0)},
        {"int32 -5 to int64 sign-extends", [](CAttributes& r) { r.SetInt(0, -5); }, 0, ATTRTYPE_INT64, 0, i64(-5)},
        {"int64 fitting to int32", [](CAttributes& r) { r.SetInt64(1, -7); }, 1, ATTRTYPE_INT, 0, i32(-7)},
        {"int64 too large for int32", [](CAttributes& r) { r.SetInt64(1, 0x100000000); }, 1, ATTRTYPE_INT, 0, i32(0)},
        {"string to int32", [](CAttributes& r) { r.SetString(4, u" 42abc"_s); }, 4, ATTRTYPE_INT, 0, i32(42)},
        {"string without number to int32", [](CAttributes& r) { r.SetString(4, u"x"_s); }, 4, ATTRTYPE_INT, 0, i32(0)},
        {"string to int64", [](CAttributes& r) { r.SetString(4, u"-9000000000"_s); }, 4, ATTRTYPE_INT64, 0,
         i64(-9000000000)},
        {"string to double", [](CAttributes& r) { r.SetString(4, u"3.5e2"_s); }, 4, ATTRTYPE_DOUBLE, 0, dbl(350)},
        {"string to date", [](CAttributes& r) { r.SetString(4, u"2021.03.04 05:06:07.089"_s); }, 4,
         ATTRTYPE_DATETIME, 0, i64(when)},
        {"fixed string to int32", [](CAttributes& r) { r.SetString(5, u"12"_s); }, 5, ATTRTYPE_INT, 0, i32(12)},
        {"string to binary: nothing", [](CAttributes& r) { r.SetString(4, u"ab"_s); }, 4, ATTRTYPE_BINARY, 0,
         QByteArray()},
        {"int32 to string", [](CAttributes& r) { r.SetInt(0, -17); }, 0, ATTRTYPE_STRING, 0, utf16(u"-17"_s)},
        {"int64 to string", [](CAttributes& r) { r.SetInt64(1, 1234567890123); }, 1, ATTRTYPE_STRING, 0,
         utf16(u"1234567890123"_s)},
        {"double to string", [](CAttributes& r) { r.SetDouble(2, 0.1); }, 2, ATTRTYPE_STRING, 0, utf16(u"0.1"_s)},
        {"date to string", [=](CAttributes& r) { r.SetInt64(3, when); }, 3, ATTRTYPE_STRING, 0,
         utf16(u"2021.03.04 05:06:07.089"_s)},
        {"int32 to short fixed string is cut", [](CAttributes& r) { r.SetInt(0, 12345); }, 0, ATTRTYPE_FIXSTRING, 4,
         utf16(u"12"_s)},
        {"string to string", [](CAttributes& r) { r.SetString(4, u"Мир"_s); }, 4, ATTRTYPE_FIXSTRING, 8,
         utf16(u"Мир"_s) + QByteArray(2, 0)},
        {"binary to fixed binary", [](CAttributes& r) { r.SetVariable(6, "\x01\x02\x03", 3); }, 6,
         ATTRTYPE_FIXBINARY, 2, QByteArray("\x01\x02", 2)},
        {"binary to string: nothing", [](CAttributes& r) { r.SetVariable(6, "\x01\x02", 2); }, 6, ATTRTYPE_STRING, 0,
         QByteArray()},
        {"empty variable value: cleared", [](CAttributes& r) { r.SetString(4, QString()); }, 4, ATTRTYPE_INT, 0,
         i32(0)},
        {"other pair copies bytes (binary to int32)", [](CAttributes& r) { r.SetVariable(6, "\x05\x00", 2); }, 6,
         ATTRTYPE_INT, 0, i32(5)},
    };
    for (const Case& c : cases) {
        // One source row serves all cases, so the values of the previous case must go first.
        s.ZeroAttributes();
        c.fill(s);
        CAttrsDescription td;
        td.AddField(CAttrField(c.targetType, c.targetLength, u"t"_s));
        td.CountDispsAndSize();
        CAttributes t(&td);
        // The target starts with junk, so an expected zero or empty value proves that the
        // conversion cleared the cell.
        if (td.GetField(0).IsVariable()) t.SetVariable(0, "zz", 2);
        else std::memset(t.GetCell(0), 0x55, size_t(td.GetField(0).GetMemorySize()));  // cleared first
        // Position in the map is the target column and the number there is the source column.
        const std::vector<int> map{c.sourceColumn};
        t.AssignWithConversion(&s, &map);
        // Hex text makes a mismatch readable when the test fails.
        EXPECT_EQ(t.GetBytes(0).toHex(), c.expected.toHex()) << c.what;
    }
}

TEST(AttributesTest, ConversionMapsAndMissingSources)
{
    Source src;
    src.row->SetInt(0, 9);
    src.row->SetString(4, u"x"_s);
    CAttrsDescription td;
    td.AddField(CAttrField(ATTRTYPE_INT, 0, u"a"_s));
    td.AddField(CAttrField(ATTRTYPE_STRING, 0, u"b"_s));
    td.AddField(CAttrField(ATTRTYPE_INT, 0, u"c"_s));
    td.CountDispsAndSize();
    CAttributes t(&td);
    t.SetInt(2, 5);
    // Without a map column i takes source column i; with a short map the rest is cleared.
    t.AssignWithConversion(src.row.get(), nullptr);
    EXPECT_EQ(t.GetInt(0), 9);
    // A numeric zero is a value, not an empty one, so it becomes the text "0".
    EXPECT_EQ(t.GetString(1), u"0"_s);  // source 1 is the int64 0
    // -1 means that target column 0 has no source, and column 2 lies past the end of the map; both
    // are cleared.
    const std::vector<int> map{-1, 4};
    // Set again because the conversion above has already overwritten the first 5; without it the
    // zero below would prove nothing.
    t.SetInt(2, 5);
    t.AssignWithConversion(src.row.get(), &map);
    EXPECT_EQ(t.GetInt(0), 0);
    EXPECT_EQ(t.GetString(1), u"x"_s);
    EXPECT_EQ(t.GetInt(2), 0);
    // A row stored with another structure gives nothing to convert.
    src.row->m_unreadable = true;
    t.AssignWithConversion(src.row.get(), &map);
    // The source still holds "x" and the target held it too, so the empty result shows that the
    // flag blocks reading and the old value is cleared.
    EXPECT_EQ(t.GetString(1), QString());
}

}  // namespace
