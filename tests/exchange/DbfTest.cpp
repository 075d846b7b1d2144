/*
 * Checks the reading and writing of DBF tables. For reading, the tests assemble tables byte by
 * byte, with deliberate damage where needed, and compare the converted values or the error text.
 * For writing, the table class fills a file that is then compared as raw bytes and read by two
 * independent programs, python3 and ogrinfo, which must be installed. A reader goes through the
 * records until it gets null, and the error text then tells the end of the table from a failure. A
 * writer needs its fields set before the file is started, and keeps one record buffer between
 * writes.
 */
#include "MifTestSupport.h"
#include "exchange/dbf/DbfSupport.h"
#include "layers/Value.h"
#include "model/attrs/AttrsDescription.h"
#include "platform/text/Format.h"
#include "platform/time/Time.h"

#include <QProcess>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// One column for Table. The length of a 'C' field may exceed 255, and its decimals are then
// ignored because that byte carries the high part of the length.
struct SField {
    const char* name;
    char type;
    int length;
    int decimals;
};

// A table of the fields and records (each record's bytes after its flag byte, flag first).
QByteArray Table(const std::vector<SField>& fields, const std::vector<QByteArray>& records, uint8_t version = 3,
                 uint8_t language = 0x65, int headerDelta = 0, int recordDelta = 0)
{
    CDbfSupport::SHeader h;
    h.m_version = version;
    h.m_languageDriver = language;
    h.m_records = uint32_t(records.size());
    // 32 bytes of header, 32 for each field and 1 terminator make 32 * n + 33, so 65 for one
    // field. The two deltas falsify the stored lengths without changing the bytes that follow.
    h.m_headerLength = uint16_t(32 * fields.size() + 33 + headerDelta);
    // Starts at 1 for the flag byte in front of each record.
    int length = 1;
    QByteArray descriptors;
    for (const SField& f : fields) {
        CDbfSupport::SFiled d;
        d.SetName(f.name);
        d.m_type = f.type;
        // The cast keeps the low byte: a length of 300 is stored as 44 here and 1 in the decimals
        // byte, as 256 + 44.
        d.m_length = uint8_t(f.length);
        d.m_decimals = uint8_t(f.type == 'C' ? f.length >> 8 : f.decimals);
        length += f.length;
        descriptors.append(reinterpret_cast<const char*>(&d), 32);
    }
    h.m_recordLength = uint16_t(length + recordDelta);
    QByteArray out(reinterpret_cast<const char*>(&h), 32);
    out += descriptors + '\r';
    // Records are appended without padding or a length check, so a test can pass one that is cut
    // short.
    for (const QByteArray& r : records) out += r;
    return out;
}

// Gives an invalid QDate when the file time cannot be converted, so a bad value fails the
// comparison instead of passing for a date.
QDate DateOf(const CValue& v)
{
    SYSTEMTIME st{};
    if (!plat::FileTimeToSystemTime(v.GetFileTime(), st)) return {};
    return QDate(st.wYear, st.wMonth, st.wDay);
}

// Reads a table with one field of each type in use and checks the column types, the values and the
// end of the table.
TEST(DbfTable, ReadsFieldsOfEveryType)
{
    CMifFiles files;
    const QByteArray wide(300, 'w');
    const std::vector<SField> fields = {{"TEXT", 'C', 300, 0}, {"F1", 'F', 4, 0}, {"DAY", 'D', 8, 0},
                                        {"OK", 'L', 1, 0},     {"NUM", 'N', 8, 2}, {"MEMO", 'M', 2, 0},
                                        {"LAST", 'C', 3, 0}};
    // Builds a record of 327 bytes: flag 1, text 300, F1 4, day 8, OK 1, NUM 8, MEMO 2 and LAST 3.
    // The day must come with all 8 characters, since it is not padded.
    auto rec = [&](const QByteArray& flag, const QByteArray& text, const QByteArray& day, char ok, const QByteArray& num) {
        QByteArray r = flag + text.leftJustified(300, ' ') + "1.5 " + day + ok + num.rightJustified(8, ' ') + "xy" + "\x8F\xE0\xA8";
        return r;
    };
    const QString path = files.Write(u"t.dbf"_s, Table(fields, {rec(" ", wide, "2023 1 5", 'Y', "-12.25"),
                                                                rec("*", "gone", "20200101", 'T', "1"),
                                                                rec(" ", "\x8F\xE0\xA8\xA2\xA5\xE2  ", "        ", 't', "  3.5e1x"),
                                                                rec(" ", "", "20231305", '?', "")}));
    CDbfSupport t;
    ASSERT_TRUE(t.StartReadFile(path)) << t.GetLastErrorText().toStdString();
    EXPECT_EQ(t.CodePage(), 866);
    EXPECT_EQ(t.m_fields[0].GetLenght(), 300);
    CAttrsDescription d;
    std::vector<int> columns;
    t.FillAttrsDescription(&d, &columns);
    // F reads as N; M gets no column.
    ASSERT_EQ(d.GetFieldsCount(), 6);
    // Maps table fields to layer columns. MEMO has -1, so the field after it, number 6, lands in
    // column 5.
    EXPECT_EQ(columns, (std::vector<int>{0, 1, 2, 3, 4, -1, 5}));
    EXPECT_EQ(d.GetField(0).m_type, uint32_t(ATTRTYPE_STRING));
    EXPECT_EQ(d.GetField(1).m_type, uint32_t(ATTRTYPE_DOUBLE));
    EXPECT_EQ(d.GetField(1).m_name, u"F1"_s);
    EXPECT_EQ(d.GetField(2).m_type, uint32_t(ATTRTYPE_DATETIME));
    EXPECT_EQ(d.GetField(3).m_type, uint32_t(ATTRTYPE_DOUBLE));
    EXPECT_EQ(d.GetField(4).m_type, uint32_t(ATTRTYPE_DOUBLE));
    EXPECT_EQ(d.GetField(5).m_name, u"LAST"_s);

    struct SRow {
        QString text;
        QDate day;
        bool blankDay;
        double ok, num;
    };
    // Four records were written but three are expected, because the one flagged "*" is skipped.
    // "3.5e1x" reads as 35 up to the letter x, month 13 gives a blank date, and both "?" and an
    // empty number give 0.
    const SRow expected[] = {{QString(wide), QDate(2023, 1, 5), false, 1, -12.25},
                             {u"Привет"_s, QDate(), true, 1, 35},
                             {QString(), QDate(), true, 0, 0}};
    for (const SRow& e : expected) {
        const char* r = t.ReadRecord();
        ASSERT_TRUE(r) << t.GetLastErrorText().toStdString();
        CValue v;
        t.ConvertToCValue(r, 0, &v);
        EXPECT_EQ(v.GetType(), EXPR_TERM_STRING);
        EXPECT_EQ(v.GetText(), e.text);
        t.ConvertToCValue(r, 1, &v);
        EXPECT_EQ(v.GetType(), EXPR_TERM_NUMBER);
        EXPECT_EQ(v.GetAsDouble(), 1.5);
        t.ConvertToCValue(r, 5, &v);
        EXPECT_TRUE(v.IsNull());
        t.ConvertToCValue(r, 2, &v);
        EXPECT_EQ(v.GetType(), EXPR_TERM_DATETIME);
        // A blank or impossible day keeps the date type and has the file time 0; it does not
        // become null as the memo field does.
        if (e.blankDay)
            EXPECT_EQ(v.GetFileTime().value(), 0u);
        else
            EXPECT_EQ(DateOf(v), e.day);
        t.ConvertToCValue(r, 3, &v);
        EXPECT_EQ(v.GetAsDouble(), e.ok);
        t.ConvertToCValue(r, 4, &v);
        EXPECT_EQ(v.GetAsDouble(), e.num);
        // The last field lies behind the memo field, so a right value shows that skipped fields
        // still count in the offsets.
        t.ConvertToCValue(r, 6, &v);
        EXPECT_EQ(v.GetText(), u"При"_s);
    }
    EXPECT_EQ(t.ReadRecord(), nullptr);
    // Null with an empty error text is the normal end of the table.
    EXPECT_TRUE(t.GetLastErrorText().isEmpty());
}

TEST(DbfTable, RefusesWhatItCannotRead)
{
    CMifFiles files;
    const std::vector<SField> one = {{"A", 'C', 2, 0}};
    // With opens false the fault must already be found when the file is opened. With opens true
    // the first record reads well and the second one fails.
    struct SCase {
        QByteArray bytes;
        const char16_t* error;
        bool opens;
    } cases[] = {
        {Table(one, {}, 0x83), u"Unknown file format, %s", false},
        {Table(one, {}, 0x30), u"Unknown file format, %s", false},
        {Table(one, {}, 3, 0x65, 0, 1), u"File \"%s\" is corrupt", false},  // record length beside the fields
        {Table(one, {}, 3, 0x65, -33), u"File \"%s\" is corrupt", false},   // header length 32
        {Table(one, {}).left(20), u"File \"%s\" is corrupt", false},
        {Table(one, {" ab", "xab"}), u"File \"%s\" is corrupt", true},  // a flag neither live nor deleted
        {Table(one, {" ab", " a"}), u"Read error \"%s\"", true},        // a cut record
    };
    int i = 0;
    for (const SCase& c : cases) {
        const QString path = files.Write(QString::number(i++) + u".dbf"_s, c.bytes);
        CDbfSupport t;
        const QString error = plat::Format(QStringView(c.error), path);
        if (!c.opens) {
            EXPECT_FALSE(t.StartReadFile(path)) << i;
            EXPECT_EQ(t.GetLastErrorText(), error) << i;
            continue;
        }
        ASSERT_TRUE(t.StartReadFile(path)) << i;
        EXPECT_TRUE(t.ReadRecord()) << i;
        EXPECT_EQ(t.ReadRecord(), nullptr) << i;
        EXPECT_EQ(t.GetLastErrorText(), error) << i;
    }
    CDbfSupport missing;
    EXPECT_FALSE(missing.StartReadFile(files.m_dir.filePath(u"none.dbf"_s)));
    EXPECT_TRUE(missing.GetLastErrorText().startsWith(u"Can't open file"_s));

    // Every record deleted: the table is empty.
    const QString gone = files.Write(u"gone.dbf"_s, Table(one, {"*ab", "*cd"}));
    // Deleted records are passed over even when nothing else is left, so the first read already
    // reports the end without an error.
    CDbfSupport t;
    ASSERT_TRUE(t.StartReadFile(gone));
    EXPECT_EQ(t.ReadRecord(), nullptr);
    EXPECT_TRUE(t.GetLastErrorText().isEmpty());
}

TEST(DbfTable, CodePagesByLanguageDriver)
{
    const std::pair<int, int> table[] = {{1, 437}, {2, 850}, {3, 1252}, {0x57, 1252}, {0xC9, 1251}, {0, 866}, {0x65, 866}, {0x26, 866}};
    for (auto [byte, page] : table) EXPECT_EQ(CDbfSupport::GetCodePage(uint8_t(byte)), page) << byte;
    CMifFiles files;
    // Under language byte 0xC9 the bytes E9 E8 are "йи" in code page 1251. Read as 866 they would
    // be "щш", so the text shows that the header byte is obeyed.
    const QString path = files.Write(u"w.dbf"_s, Table({{"A", 'C', 2, 0}}, {" \xE9\xE8"}, 3, 0xC9));
    CDbfSupport t;
    ASSERT_TRUE(t.StartReadFile(path));
    CValue v;
    t.ConvertToCValue(t.ReadRecord(), 0, &v);
    EXPECT_EQ(v.GetText(), u"йи"_s);
}

// A number that does not fit gives an empty text rather than a cut one, which would read back as
// another value.
TEST(DbfTable, NumbersFitTheirFieldOrStayBlank)
{
    // The point is written even without decimals and takes up width: 9999999999 fills all 11
    // places, 1e10 would need 12. Halves round away from zero, and a value rounded to zero loses
    // its minus. Doubles near 1.2e17 are 16 apart, so the last literal is itself stored as
    // 123456789012345680.
    struct SCase {
        double value;
        int length, decimals;
        const char* text;
    } cases[] = {
        {1.05, 11, 3, "1.050"},  {0.05, 11, 3, "0.050"}, {-2.5, 11, 1, "-2.5"},   {42, 11, 0, "42."},
        {2.5, 11, 0, "3."},      {-2.5, 11, 0, "-3."},   {-0.0004, 11, 3, "0.000"}, {9999999999, 11, 0, "9999999999."},
        {1e10, 11, 0, ""},       {1e7, 11, 3, ""},       {-99999.5, 8, 1, "-99999.5"}, {-999999.5, 8, 1, ""},
        {NAN, 11, 3, ""},        {INFINITY, 21, 0, ""},  {123456789012345678.0, 21, 0, "123456789012345680."},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CDbfSupport::FormatNumber(c.value, c.length, c.decimals), QByteArray(c.text)) << c.value;
}

// Writes two records, checks every part of the file and then lets other programs read it.
TEST(DbfTable, WrittenTablesReadByGdalAndByteForByte)
{
    CMifFiles files;
    const QString path = files.m_dir.filePath(u"out.dbf"_s);
    CDbfSupport t;
    const struct {
        const char* name;
        char type;
        int length, decimals;
    } defs[] = {{"name_longer_than_ten", 'C', 20, 0}, {"val", 'N', 11, 3}, {"day", 'D', 0, 0}, {"ok", 'L', 0, 0}};
    for (const auto& d : defs) {
        CDbfSupport::SFiled f;
        f.SetName(d.name);
        // D and L are given with length 0 because their widths are fixed; SetType sets 8 for the
        // date.
        f.SetType(d.type, d.length, d.decimals);
        t.m_fields.push_back(f);
    }
    EXPECT_EQ(QByteArray(t.m_fields[0].m_name), QByteArray("name_longe"));
    EXPECT_EQ(t.m_fields[0].GetLenght(), 20);
    CDbfSupport::SFiled wideField;
    wideField.SetType('C', 300, 0);
    EXPECT_EQ(wideField.m_length, 44);
    EXPECT_EQ(wideField.m_decimals, 1);
    EXPECT_EQ(wideField.GetLenght(), 300);
    EXPECT_EQ(t.m_fields[2].GetLenght(), 8);
    ASSERT_TRUE(t.StartWriteFile(path)) << t.GetLastErrorText().toStdString();
    SYSTEMTIME st{};
    st.wYear = 2024, st.wMonth = 2, st.wDay = 29;
    FILETIME ft{};
    ASSERT_TRUE(plat::SystemTimeToFileTime(st, ft));
    CValue text, number, day, yes;
    text.Init(u"Дом № 5 €"_s);
    number.Init(1.05);
    day.InitFileTime(ft);
    yes.Init(1.0);
    // The conditional turns the address of the value into its field number, 0 to 3.
    for (const CValue* v : {&text, &number, &day, &yes}) ASSERT_TRUE(t.UpdateRecord(int(v == &text ? 0 : v == &number ? 1 : v == &day ? 2 : 3), v));
    ASSERT_TRUE(t.WriteRecord());
    number.Init(1e9);
    CValue none;
    ASSERT_TRUE(t.UpdateRecord(1, &number));
    ASSERT_TRUE(t.UpdateRecord(2, &none));
    ASSERT_TRUE(t.WriteRecord());
    // Two cells of the second record end up blank, the number that needs 14 places and the null
    // day, yet the count is 1.
    EXPECT_EQ(t.BlankedCells(), 1);
    ASSERT_TRUE(t.EndWriteFile());

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const int recordLength = 1 + 20 + 11 + 8 + 1;
    // 32 + 4 * 32 + 1 = 161 bytes up to the first record, and two records of 41 make 243. Nothing
    // follows the last record.
    ASSERT_EQ(bytes.size(), 32 * 4 + 33 + 2 * recordLength);
    // Header fields read with python's struct.
    QProcess py;
    py.start(u"python3"_s, {u"-c"_s, u"import struct,sys;d=open(sys.argv[1],'rb').read();"
                                     u"print(struct.unpack('<BBBBIHH',d[:12]),d[29],d[32+16],d[32+17],d[32*5])"_s,
                            path});
    ASSERT_TRUE(py.waitForFinished(30000));
    const SYSTEMTIME now = plat::GetLocalTime();
    EXPECT_EQ(QString::fromUtf8(py.readAllStandardOutput()).trimmed(),
              QString::asprintf("(3, %d, %d, %d, 2, %d, %d) 101 20 0 13", now.wYear - 1900, now.wMonth, now.wDay, 32 * 4 + 33,
                                recordLength));
    // The record: text in 866 with the default character, the number right-aligned.
    const QByteArray first = bytes.mid(32 * 4 + 33, recordLength);
    // The sign № exists in code page 866 as FC, while the euro sign does not and becomes "?".
    EXPECT_EQ(first.left(10), QByteArray(" \x84\xAE\xAC \xFC 5 ?"));
    EXPECT_EQ(first.mid(21, 11), QByteArray("      1.050"));
    EXPECT_EQ(first.mid(32, 9), QByteArray("20240229T"));
    const QByteArray second = bytes.mid(32 * 4 + 33 + recordLength, recordLength);
    // Number and day lie side by side, 11 + 8 bytes, and both must be spaces.
    EXPECT_EQ(second.mid(21, 19), QByteArray(19, ' '));
    EXPECT_EQ(second.mid(1, 10), first.mid(1, 10));  // fields not updated keep their bytes

    QProcess ogr;
    ogr.start(u"ogrinfo"_s, {u"-ro"_s, u"-al"_s, path});
    ASSERT_TRUE(ogr.waitForFinished(60000));
    const QString info = QString::fromUtf8(ogr.readAllStandardOutput());
    EXPECT_TRUE(info.contains(u"name_longe (String) = Дом № 5 ?"_s)) << info.toStdString();
    EXPECT_TRUE(info.contains(u"val (Real) = 1.050"_s)) << info.toStdString();
    EXPECT_TRUE(info.contains(u"day (Date) = 2024/02/29"_s)) << info.toStdString();
    // ogrinfo may show a logical field as a string or as an integer, so either form is accepted.
    EXPECT_TRUE(info.contains(u"ok (String) = T"_s) || info.contains(u"ok (Integer) = 1"_s)) << info.toStdString();
    EXPECT_TRUE(info.contains(u"val (Real) = (null)"_s)) << info.toStdString();

    // Without records: header, descriptors and the terminator only.
    CDbfSupport empty;
    empty.m_fields.push_back(t.m_fields[1]);
    const QString emptyPath = files.m_dir.filePath(u"empty.dbf"_s);
    ASSERT_TRUE(empty.StartWriteFile(emptyPath));
    ASSERT_TRUE(empty.EndWriteFile());
    QFile e(emptyPath);
    ASSERT_TRUE(e.open(QIODevice::ReadOnly));
    const QByteArray eb = e.readAll();
    ASSERT_EQ(eb.size(), 65);
    EXPECT_EQ(eb[64], '\r');
    // Bytes 4 to 7 of the header hold the record count, which must be zero here.
    EXPECT_EQ(eb.mid(4, 4), QByteArray(4, '\0'));
}

}  // namespace
