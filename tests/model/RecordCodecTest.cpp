// Object and attribute records against the bytes written by an independent oracle
// (tests/data/objects/record_oracle.py), read-back, the Part's sizes and damaged records.
#include "model/ObjectTestSupport.h"

#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"

#include <QProcess>
#include <QtEndian>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Runs the oracle script with `kind` ("object", "deleted", "description" or "row") and returns the
// bytes it prints. A python3 that does not start, a run of more than 30 seconds or a non-zero exit
// code gives an empty array, which callers either test for or see as a mismatch with the bytes
// they wrote.
QByteArray Oracle(const char* kind)
{
    QProcess p;
    p.start(u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/objects/record_oracle.py"), QString::fromLatin1(kind)});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return QByteArray();
    return p.readAllStandardOutput();
}

// Replaces the points and leaves m_partSizes alone. Callers set the part sizes themselves, and
// these have to add up to the number of points: the polygon below has parts of 4 and 3 for its 7
// points.
void SetPoints(CVectorPrimitive& p, std::initializer_list<CVectorPoint> points)
{
    p.m_points.assign(points);
}

// The object of the oracle: one primitive of every type, a text with two lines and a style.
void FillOracleObject(CVectorObject& o, CVectorObjIndex& entry)
{
    entry.m_object = nullptr;  // the object lives on the stack: the entry must not free it
    // The values from here on have to agree with the oracle script, so a change here needs the
    // same change there. This position and the uid have bits above the lower 32, so a field
    // written with only half its width would show.
    entry.m_indexPosition = 0x00000ABCDEF01234;
    o.m_uid = 0x0000001234567890;
    o.m_objectFlags = 0xA5;
    o.m_modified = FILETIME{0x56789ABC, 0x01DA1234};
    o.m_installation = 0x11223344;
    o.m_userId = 0x55667788;
    o.m_previous = 0xFEDCBA;
    // Each style word has its own value, 0xA0000000 to 0xA0000015, so a word that is left out or
    // swapped changes the bytes.
    for (int i = 0; i < 22; ++i) o.m_style.SetWord(i, 0xA0000000u + uint32_t(i));
    // The array gets its full size before its data pointer is taken, because p is used down to the
    // last primitive.
    o.CreatePrimitives(7);
    CVectorPrimitive* p = o.m_primitives.data();
    p[0].Initialize(CVectorPrimitive::TYPE_POINT, 0, 0);
    p[0].m_partSizes = {2};
    SetPoints(p[0], {{1.5, -2.25, 0.5, 7}, {2.5, -2.25, 0, -1}});
    p[1].Initialize(CVectorPrimitive::TYPE_POLYLINE, 0, 0);
    p[1].m_partSizes = {3};
    SetPoints(p[1], {{0, 0, 0, 0}, {10, 0, 1, 2}, {10, 10, 2, 3}});
    p[2].Initialize(CVectorPrimitive::TYPE_POLYGON, 0, 0);
    p[2].m_partSizes = {4, 3};
    SetPoints(p[2], {{0, 0, 0, 0}, {4, 0, 0, 1}, {4, 4, 0, 2}, {0, 4, 0, 3}, {1, 1, 0, 4}, {2, 1, 0, 5}, {1, 2, 0, 6}});
    p[3].Initialize(CVectorPrimitive::TYPE_POLYGON, 0, 0);
    p[3].m_partSizes = {4};
    SetPoints(p[3], {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}});
    // The frame is added to a polygon that already has its points. In memory the type stays
    // TYPE_POLYGON; only the record uses another number for it.
    CFramePrimitive* frame = p[3].InitializeForFrame();
    // Eight different bytes make a wrong byte order visible. The number also needs 54 significant
    // bits, one more than a double holds, so a detour through double would change it.
    frame->m_point1 = CVectorPoint{100, 200, 0, 0x0102030405060708};
    frame->m_point2 = CVectorPoint{300, 400, 0, 0};
    p[4].InitializeForText();
    SetPoints(p[4], {{5, 5, 0, 0}});
    CTextPrimitive& t = *p[4].m_textPart;
    t.m_x1 = 1, t.m_y1 = 2, t.m_x2 = 3, t.m_y2 = 4;
    t.m_anchor = CVectorPoint{1, 2, 0, 0};
    t.m_direction = CVectorPoint{1, 3, 0, 0};
    t.m_textFlags = 0x111;
    t.m_fillColor = 0xFF112233;
    t.m_backgroundColor = 0x44556677;
    t.m_outlineColor = 0x8899AABB;
    t.m_outlineWidth = 1.5f;
    t.m_shadowColor = 0x01020304;
    t.m_shadowAngle = -0.5f;
    t.m_shadowDistance = 0.25f;
    t.m_lineSpacing = 1.25f;
    t.m_charSpacing = 0.125f;
    t.AddTextLine(u"AB"_s);
    t.m_lines[0]->m_width = 2.5;
    // Four Cyrillic letters take 8 bytes in UTF-16. With the entry pushed below, the line record
    // is 20 + 24 + 8 = 52 bytes.
    t.AddTextLine(u"Тест"_s);
    t.m_lines[1]->m_width = 3.75;
    STextCharEntry entry24;
    for (int i = 0; i < 24; ++i) entry24.bytes[i] = uint8_t(i);
    t.m_lines[1]->m_entries.push_back(entry24);
    p[5].m_type = CVectorPrimitive::TYPE_TEXT;  // a text primitive without its text part
    p[6].m_type = 32;
}

// GetMapFileSize has to give the exact length that WriteToFileFormat fills. The buffer starts as
// 0xCC, so a byte the writer leaves out, padding included, differs from the oracle instead of
// passing as zero.
QByteArray Write(const CVectorObject& o)
{
    QByteArray bytes(o.GetMapFileSize(), '\xCC');
    o.WriteToFileFormat(bytes.data(), int(bytes.size()));
    return bytes;
}

class RecordCodecTest : public EngineTest {};

// The reader is fed the oracle's bytes and not those just written, so a mistake made alike in
// writer and reader cannot cancel out. Writing the object that was read then closes the circle.
TEST_F(RecordCodecTest, ObjectRecordMatchesTheOracle)
{
    const QByteArray expected = Oracle("object");
    ASSERT_FALSE(expected.isEmpty()) << "python3 oracle failed";
    CVectorObjIndex entry;
    CVectorObject o(&entry, nullptr);
    FillOracleObject(o, entry);
    EXPECT_EQ(o.GetPrimitive(4)->GetFileSize(), 276);  // 156 + 32 + 24 + 52 + 10, rounded
    const QByteArray written = Write(o);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_EQ(written.toHex(), expected.toHex());

    // Reading gives back everything but the index position, bit for bit.
    CVectorObject back;
    // The readers return nullptr on success and a CGisError otherwise.
    ASSERT_EQ(back.ReadFromFileFormat(expected.constData(), expected.size()), nullptr);
    EXPECT_EQ(back.m_uid, o.m_uid);
    EXPECT_EQ(back.m_modified, o.m_modified);
    EXPECT_EQ(back.m_installation, o.m_installation);
    EXPECT_EQ(back.m_userId, o.m_userId);
    EXPECT_EQ(back.m_previous, o.m_previous);
    EXPECT_EQ(back.GetObjectFlags(), 0xA5);
    EXPECT_EQ(back, o);
    ASSERT_EQ(back.GetPrimitivesCount(), 7);
    // The frame polygon comes back as TYPE_POLYGON with a frame part, although its record carries
    // type 16.
    EXPECT_EQ(back.GetPrimitive(3)->m_type, CVectorPrimitive::TYPE_POLYGON);
    ASSERT_NE(back.GetPrimitive(3)->GetFramePrimitive(), nullptr);
    EXPECT_EQ(back.GetPrimitive(3)->GetFramePrimitive()->m_point1.value, 0x0102030405060708);
    const CTextPrimitive* t = back.GetPrimitive(4)->m_textPart.get();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->m_lines.GetSize(), 2);
    EXPECT_EQ(t->m_lines[1]->m_text, u"Тест"_s);
    EXPECT_EQ(t->m_lines[1]->m_entries.size(), 1u);
    EXPECT_EQ(t->m_fontFace, u"Arial"_s);
    EXPECT_EQ(t->m_shadowAngle, -0.5f);
    EXPECT_EQ(t->m_outlineColor, 0x8899AABBu);
    // The text primitive without text comes back as such, not as a text record.
    EXPECT_EQ(back.GetPrimitive(5)->m_type, CVectorPrimitive::TYPE_TEXT);
    EXPECT_EQ(back.GetPrimitive(5)->m_textPart, nullptr);
    EXPECT_EQ(back.GetPrimitive(6)->m_type, 32);
    // Written again: the same bytes (index position 0 aside).
    CVectorObjIndex entry2;
    // The object that was read has no index entry to take a position from, so it borrows one with
    // the position of the first object.
    entry2.m_indexPosition = entry.m_indexPosition;
    back.m_entry = &entry2;
    EXPECT_EQ(Write(back).toHex(), expected.toHex());
    // entry2 was declared after back and is destroyed before it, so the pointer is cleared while
    // both still exist.
    back.m_entry = nullptr;
}

TEST_F(RecordCodecTest, DeletionMarkerMatchesTheOracle)
{
    CVectorObjIndex entry;
    CVectorObject o(&entry, nullptr);
    FillOracleObject(o, entry);
    // WriteToFileFormatDeleted gets no length; the caller has to supply MAP_RECORD_DELETED bytes.
    QByteArray marker(CVectorObject::MAP_RECORD_DELETED, '\xCC');
    o.WriteToFileFormatDeleted(marker.data());
    EXPECT_EQ(marker.toHex(), Oracle("deleted").toHex());
    CVectorObject back;
    ASSERT_EQ(back.ReadFromFileFormat(marker.constData(), marker.size()), nullptr);
    EXPECT_EQ(back.m_modified, o.m_modified);
    // A marker is read without an error and gives an object with its time but no primitives, so
    // success alone does not mean that the object still exists.
    EXPECT_EQ(back.GetPrimitivesCount(), 0);
}

TEST_F(RecordCodecTest, PartSizes)
{
    CVectorObject o;
    EXPECT_EQ(o.GetMapFileSize(), 140);
    o.CreatePrimitives(1);
    CVectorPrimitive& p = *o.GetPrimitive(0);
    p.Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
    // Initialize takes the point count before the part count. 16 bytes of size, type and two
    // counts, 4 for the one part and 4 * 32 for the points make 148.
    EXPECT_EQ(p.GetFileSize(), 148);
    p.InitializeForFrame();
    // The two frame points add 2 * 32 bytes.
    EXPECT_EQ(p.GetFileSize(), 212);
    const QByteArray bytes = Write(o);
    // Offset 144 is the type word of the first primitive: 140 bytes of object header, then the
    // primitive's size word.
    EXPECT_EQ(qFromLittleEndian<uint32_t>(bytes.constData() + 144), 16u);  // written as type 16
    CVectorPrimitive text;
    text.InitializeForText();
    text.m_textPart->AddTextLine(u"AB"_s);
    // 20 fixed bytes and two UTF-16 characters.
    EXPECT_EQ(text.m_textPart->m_lines[0]->GetFileSize(), 24);
    // 156 fixed bytes, 24 for the line and 10 for "Arial" make 190, rounded up to a multiple of 4.
    EXPECT_EQ(text.GetFileSize(), 192);

    // A primitive of type 32 with size 24 is skipped; the next one is read.
    QByteArray r(140 + 24 + 8, 0);
    // Built by hand because the test needs a primitive with a body of unknown form. The primitive
    // count is at 48, the first primitive at 140 and the second at 140 + 24 = 164, so the second
    // is found only if the reader steps by the stored size.
    qToLittleEndian<uint32_t>(uint32_t(r.size()), r.data());
    qToLittleEndian<uint32_t>(1, r.data() + 4);
    qToLittleEndian<uint32_t>(2, r.data() + 48);
    qToLittleEndian<uint32_t>(24, r.data() + 140);
    qToLittleEndian<uint32_t>(32, r.data() + 144);
    // Size 8 covers just the size and type words; no counts follow, and the primitive still has to
    // be accepted.
    qToLittleEndian<uint32_t>(8, r.data() + 164);
    qToLittleEndian<uint32_t>(2, r.data() + 168);
    CVectorObject back;
    ASSERT_EQ(back.ReadFromFileFormat(r.constData(), r.size()), nullptr);
    ASSERT_EQ(back.GetPrimitivesCount(), 2);
    // The skipped primitive keeps its place in the array, so the indexes of later ones do not
    // shift.
    EXPECT_EQ(back.GetPrimitive(0)->m_type, 32);
    EXPECT_EQ(back.GetPrimitive(0)->GetPointCount(), 0);
    EXPECT_EQ(back.GetPrimitive(1)->m_type, 2);
}

TEST_F(RecordCodecTest, DamagedObjectRecordsAreRefusedWithTheirPosition)
{
    CVectorObjIndex entry;
    CVectorObject o(&entry, nullptr);
    FillOracleObject(o, entry);
    const QByteArray good = Write(o);
    struct Case {
        const char* what;
        int offset;  // where a uint32 is replaced (-1: the record is cut to `value` bytes)
        uint32_t value;
        int code;
    };
    // Code 5 stands for sizes and counts that do not fit the bytes, code 4 for values that
    // contradict each other: the first primitive has 2 points, so a part of 3 is impossible. The
    // point count 0x08000000 times 32 bytes is exactly 2^32, which a 32-bit product would turn
    // into 0 and let through.
    const Case cases[] = {
        {"cut below the header", -1, 6, 5},
        {"size word beyond the bytes", 0, uint32_t(good.size()) + 4, 5},
        {"size word below 8", 0, 4, 5},
        {"huge primitive count", 48, 0x40000000, 5},
        {"point count beyond the record", 140 + 12, 0x08000000, 5},
        {"part count beyond the record", 140 + 8, 0x10000000, 5},
        {"part size above the point count", 140 + 16, 3, 4},
        {"cut inside the text", -1, 140 + 48 + 60 + 220 + 148 + 100, 5},
    };
    for (const Case& c : cases) {
        QByteArray bad = good;
        if (c.offset < 0) {
            bad.truncate(int(c.value));
            // The size word follows the cut, so the reader has to notice the damage further in and
            // not merely a wrong total.
            qToLittleEndian<uint32_t>(uint32_t(std::max<qsizetype>(bad.size(), 8)), bad.data());
            // Below 8 bytes the patched word is dropped again and the plain start of the record is
            // used.
            if (bad.size() < 8) bad = good.left(int(c.value));
        } else {
            qToLittleEndian<uint32_t>(c.value, bad.data() + c.offset);
        }
        CVectorObject back;
        // The last argument is the record's file position; it goes into the error text as eight
        // hex digits.
        CGisError* error = back.ReadFromFileFormat(bad.constData(), bad.size(), 0x1234);
        ASSERT_NE(error, nullptr) << c.what;
        EXPECT_EQ(error->m_code, c.code) << c.what;
        EXPECT_TRUE(error->m_text.endsWith(u"record at 00001234"_s)) << c.what << " " << error->m_text.toStdString();
        // A refused record leaves the object empty, even where the header was intact and only a
        // later primitive was damaged.
        EXPECT_EQ(back.GetPrimitivesCount(), 0) << c.what;
        EXPECT_EQ(back.m_uid, 0) << c.what;
    }
    // Every cut of a valid record fails cleanly or reads a prefix that fits.
    for (qsizetype n = 0; n < good.size(); ++n) {
        QByteArray cut = good.left(n);
        // From 8 bytes on, the size word agrees with the cut. Shorter pieces keep the original
        // bytes, and for n below 4 there is no whole size word to patch.
        if (n >= 8) qToLittleEndian<uint32_t>(uint32_t(n), cut.data());
        CVectorObject back;
        EXPECT_NE(back.ReadFromFileFormat(cut.constData(), cut.size()), nullptr) << n;
    }
}

// ---- attributes ---------------------------------------------------------------------------

void FillOracleDescription(CAttrsDescription& d)
{
    d.m_time = FILETIME{0x00000001, 0x01D00000};
    d.m_installation = 0x0A0B0C0D;
    d.m_userId = 0x01020304;
    d.m_previous = 0x100;
    // The order of the fields is shared with FillOracleRow, which addresses its cells by index 0
    // to 7. The list has one field of each variable and fixed kind, with lengths 10 and 5 for the
    // fixed ones.
    d.AddField(CAttrField(ATTRTYPE_INT, 0, u"Int"_s, u"целое"_s));
    d.AddField(CAttrField(ATTRTYPE_INT64, 0, u"Big"_s, QString(), 2));
    d.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, u"Real"_s, u"d"_s));
    d.AddField(CAttrField(ATTRTYPE_DATETIME, 0, u"When"_s, QString(), 0xF));
    d.AddField(CAttrField(ATTRTYPE_STRING, 0, u"Name"_s, u"строка"_s));
    d.AddField(CAttrField(ATTRTYPE_FIXSTRING, 10, u"Code"_s));
    d.AddField(CAttrField(ATTRTYPE_BINARY, 0, u"Blob"_s));
    d.AddField(CAttrField(ATTRTYPE_FIXBINARY, 5, u"Fix"_s, QString(), 1));
    // Comes after the last AddField, since the cell offsets and the row size depend on the whole
    // list.
    d.CountDispsAndSize();
}

// The row has to be built on a description filled by FillOracleDescription, because the indexes
// and cell types below rely on it.
void FillOracleRow(CAttributes& row)
{
    row.m_time = FILETIME{0x88888888, 0x01D99999};
    row.m_installation = 0x0A0B0C0D;
    row.m_userId = 0x01020304;
    row.m_previous = 0x2000;
    row.SetInt(0, -5);
    // Too large for 32 bits and negative, so both a cut to 32 bits and a lost sign would show.
    row.SetInt64(1, -9000000000);
    row.SetDouble(2, 3.25);
    // The date column takes its 64-bit value through the integer setter.
    row.SetInt64(3, 0x01D5000012345678);
    row.SetString(4, u"Привет"_s);
    row.SetString(5, u"AB"_s);
    row.SetVariable(6, "\x01\x02\x03", 3);
    // The fixed binary cell is filled in place, with exactly the 5 bytes its field declares.
    std::memcpy(row.GetCell(7), "\x09\x08\x07\x06\x05", 5);
}

TEST_F(RecordCodecTest, DescriptionRecordMatchesTheOracle)
{
    CAttrsDescription d;
    FillOracleDescription(d);
    QByteArray bytes(d.GetFileSize(), '\xCC');
    d.WriteToFileFormat(bytes.data(), int(bytes.size()));
    const QByteArray expected = Oracle("description");
    EXPECT_EQ(bytes.toHex(), expected.toHex());

    CAttrsDescription back;
    // Read from the oracle's bytes into an empty description.
    ASSERT_EQ(back.ReadFromFileFormat(expected.constData(), expected.size()), nullptr);
    EXPECT_EQ(back, d);
    EXPECT_EQ(back.GetField(0).m_description, u"целое"_s);
    EXPECT_EQ(back.GetField(3).m_flags, 0xFu);
    EXPECT_EQ(back.GetField(7).m_flags, 1u);
    EXPECT_EQ(back.m_previous, 0x100);
    EXPECT_EQ(back.m_time, d.m_time);
    // Nobody calls CountDispsAndSize on this description, so the reader itself has to leave the
    // row size counted.
    EXPECT_EQ(back.m_rowSize, d.m_rowSize);
}

TEST_F(RecordCodecTest, RowOfEveryFieldTypeMatchesTheOracle)
{
    auto layer = MakeLayer();
    // The fields are in place before any row is constructed, since a row takes its layout from the
    // description it points to.
    FillOracleDescription(layer->m_attrDescription);
    // Each row record stores the position of its description; GetRecordDescriptionPosition below
    // gets it back from the raw bytes, without a row object.
    layer->m_attrDescription.m_recordPosition = 0x40;
    CVectorObjIndex* entry = layer->CreateObjectIndex(0x0000001234567890);
    entry->m_indexPosition = 0x00000ABCDEF01234;
    auto* object = new CVectorObject(entry, layer.get());
    object->m_objectFlags = 0xA5;
    object->m_attributes = new CAttributes(&layer->m_attrDescription);
    CAttributes& row = *object->m_attributes;
    FillOracleRow(row);

    QByteArray bytes(row.GetFileSize(), '\xCC');
    // The entry is passed in because the record also holds the object's UID and index position,
    // which the row does not have.
    row.WriteToFileFormat(bytes.data(), int(bytes.size()), entry);
    const QByteArray expected = Oracle("row");
    EXPECT_EQ(bytes.toHex(), expected.toHex());
    EXPECT_EQ(CAttributes::GetRecordDescriptionPosition(expected.constData(), expected.size()), 0x40);

    CAttributes back(&layer->m_attrDescription);
    CVectorObject target;
    target.m_objectFlags = 1;  // owner-drawn stays
    // The object flags travel in the row record, so the reader gets the object to put them into.
    ASSERT_EQ(back.ReadFromFileFormat(expected.constData(), expected.size(), &target), nullptr);
    EXPECT_EQ(back, row);
    EXPECT_EQ(back.m_time, row.m_time);
    EXPECT_EQ(back.m_previous, 0x2000);
    EXPECT_EQ(target.GetObjectFlags(), 0xA5);
    EXPECT_EQ(back.GetString(4), u"Привет"_s);
    EXPECT_EQ(back.GetString(5), u"AB"_s);
    EXPECT_EQ(back.GetBytes(6), QByteArray("\x01\x02\x03", 3));

    // The deletion marker: 56 bytes with the row's stamp.
    QByteArray marker(CAttributes::kRecordHeader, '\xCC');
    row.WriteToFileFormatDeleted(marker.data(), entry);
    EXPECT_EQ(marker.mid(4, 12).toHex(), expected.mid(4, 12).toHex());   // type and UID
    EXPECT_EQ(marker.mid(16, 8), QByteArray(8, 0));                      // no index position, flags 0
    // Time 8, installation 4, user 4 and previous record 8 bytes: the marker keeps all 24.
    EXPECT_EQ(marker.mid(24, 24).toHex(), expected.mid(24, 24).toHex()); // stamp and previous record
    EXPECT_EQ(qFromLittleEndian<int64_t>(marker.constData() + 48), 0);
    EXPECT_EQ(qFromLittleEndian<uint32_t>(marker.constData()), 56u);
}

TEST_F(RecordCodecTest, DamagedRowsAreRefusedAndLeftUnreadable)
{
    CAttrsDescription d;
    FillOracleDescription(d);
    const QByteArray good = Oracle("row");
    ASSERT_FALSE(good.isEmpty());
    // The sum follows the record: 56 header bytes, int 4, int64 8, double 8, date 8, string length
    // 4 and 12 bytes of text, fixed string 10, binary length 4 and 3 bytes, fixed binary 5. That
    // is 122, so each cut up to 121 loses at least one byte of a cell.
    for (qsizetype n = 8; n < 56 + 4 + 8 + 8 + 8 + 4 + 12 + 10 + 4 + 3 + 5; ++n) {
        QByteArray cut = good.left(n);
        qToLittleEndian<uint32_t>(uint32_t(n), cut.data());
        CAttributes row(&d);
        // A value set beforehand shows that a failed read clears the old row. The int has to read
        // as 0 even for cuts that still contain it.
        row.SetInt(0, 99);
        CGisError* error = row.ReadFromFileFormat(cut.constData(), cut.size(), nullptr, 0x777);
        ASSERT_NE(error, nullptr) << n;
        EXPECT_EQ(error->m_code, 5);
        EXPECT_TRUE(error->m_text.endsWith(u"record at 00000777"_s));
        EXPECT_TRUE(row.m_unreadable);
        EXPECT_EQ(row.GetInt(0), 0);
    }
    QByteArray huge = good;
    // Close to the largest int: adding the 88 bytes before the text would overflow a 32-bit signed
    // sum.
    qToLittleEndian<uint32_t>(0x7FFFFFF0, huge.data() + 56 + 4 + 8 + 8 + 8);  // the string's length
    CAttributes row(&d);
    EXPECT_NE(row.ReadFromFileFormat(huge.constData(), huge.size(), nullptr), nullptr);
}

TEST_F(RecordCodecTest, DamagedDescriptionsChangeNothing)
{
    const QByteArray good = Oracle("description");
    ASSERT_FALSE(good.isEmpty());
    struct Case {
        const char* what;
        int offset;
        uint32_t value;
        int code;
    };
    // Offset -1 stands for the length word of "Code", whose place depends on the entries before
    // it. 0x7FFFFFFF still fits an int, 0x80000000 would turn negative as one. 17 name bytes
    // cannot be UTF-16, which needs an even number.
    const Case cases[] = {
        {"size word beyond the bytes", 0, uint32_t(good.size()) + 4, 5},
        {"not type 1", 4, 2, 4},
        {"field count too large", 32, 1000, 5},
        {"name bytes beyond the record", 36 + 12, 0x1000, 5},
        {"odd name bytes", 36 + 12, 17, 4},
        {"fixed column larger than any record", -1, 0x7FFFFFFF, 4},
        {"fixed column length above the int range", -1, 0x80000000, 4},
    };
    // The length word of the sixth entry (the fixed string "Code").
    int codeLength = 36;
    // Entries start at 36 and begin with their own size, so adding five sizes leads to the sixth.
    for (int i = 0; i < 5; ++i) codeLength += int(qFromLittleEndian<uint32_t>(good.constData() + codeLength));
    codeLength += 8;
    for (const Case& c : cases) {
        QByteArray bad = good;
        qToLittleEndian<uint32_t>(c.value, bad.data() + (c.offset < 0 ? codeLength : c.offset));
        CAttrsDescription d;
        // The old field has to survive: unlike a row or an object, a description is not emptied by
        // a failed read.
        d.AddField(CAttrField(ATTRTYPE_INT, 0, u"Keep"_s));
        d.CountDispsAndSize();
        CGisError* error = d.ReadFromFileFormat(bad.constData(), bad.size(), 0x10);
        ASSERT_NE(error, nullptr) << c.what;
        EXPECT_EQ(error->m_code, c.code) << c.what;
        ASSERT_EQ(d.GetFieldsCount(), 1) << c.what;
        EXPECT_EQ(d.GetField(0).m_name, u"Keep"_s);
    }
}

}  // namespace
