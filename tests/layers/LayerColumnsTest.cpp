// The columns of a vector layer and the reading of its cells: numbering with the virtual
// columns, the description, typed and text readers on in-memory rows, and every cell of a
// stored layer written by the independent layer writer, checked against texts it computes.
#include "model/ObjectTestSupport.h"

#include "foundation/format/FormatValue.h"
#include "layers/Value.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/TextPrimitive.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLoader.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace {

// Checks how a vector layer numbers, describes and reads its columns, on rows built in memory and
// on stored layers. MakeColumnsLayer gives a layer eight stored columns, 0 to 7, so the geometry
// column "_obj" gets number 8 when there is a map part, while "_uid" and "_text" answer to the two
// constants here. The in-memory tests fill a row through CAttributes and read it back by entry, by
// name and by iterator. The stored test needs a cache and a loader registered with the engine
// before it opens anything, and compares the same readers with JSON made by a script.
constexpr int kUid = CVectorGeoLayer::kUidColumn;
constexpr int kText = CVectorGeoLayer::kTextColumn;

// Fixture that supplies one layer with a column of eight different types, plus helpers that append
// primitives to an object. The column numbers below are used as plain indexes in the tests, so
// inserting or reordering a field shifts the expected tables too.
class LayerColumnsTest : public EngineTest {
protected:
    // Columns: 0 Width (int32), 1 Big (int64), 2 Area (double, read-only), 3 When (FILETIME),
    // 4 Name (string), 5 Code (fixed string of 10 bytes), 6 Blob (binary), 7 Fix (fixed binary
    // of 3 bytes).
    std::unique_ptr<CVectorGeoLayer> MakeColumnsLayer(bool hasMap)
    {
        auto layer = MakeLayer(hasMap, true);
        layer->m_name = u"Roads"_s;
        CAttrsDescription& d = layer->m_attrDescription;
        // The one field with a description, so the description lookup has a non-empty answer to
        // find next to the empty ones.
        d.AddField(CAttrField(ATTRTYPE_INT, 0, u"Width"_s, u"ширина"_s));
        d.AddField(CAttrField(ATTRTYPE_INT64, 0, u"Big"_s));
        // Read-only by its own flag, which separates a read-only column from a read-only layer in
        // the numbering test.
        d.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, u"Area"_s, QString(), ATTRFLAG_READONLY));
        d.AddField(CAttrField(ATTRTYPE_DATETIME, 0, u"When"_s));
        // A Cyrillic name makes the caseless lookup prove itself beyond Latin letters: both "имя"
        // and "ИМЯ" have to find column 4.
        d.AddField(CAttrField(ATTRTYPE_STRING, 0, u"Имя"_s));
        // The size is in bytes, so ten bytes hold five UTF-16 units.
        d.AddField(CAttrField(ATTRTYPE_FIXSTRING, 10, u"Code"_s));
        d.AddField(CAttrField(ATTRTYPE_BINARY, 0, u"Blob"_s));
        d.AddField(CAttrField(ATTRTYPE_FIXBINARY, 3, u"Fix"_s));
        // Called after the last AddField, when the set of columns is complete; the tests then
        // write straight into the cells of rows made from this description.
        d.CountDispsAndSize();
        return layer;
    }

    // Appends one text primitive with the given lines. The returned pointer does not own the text:
    // the primitive inside the object keeps it through its unique_ptr.
    static CTextPrimitive* AddText(CVectorObject* o, std::initializer_list<QString> lines)
    {
        CVectorPrimitive p;
        p.m_type = CVectorPrimitive::TYPE_TEXT;
        p.m_textPart = std::make_unique<CTextPrimitive>();
        for (const QString& l : lines) p.m_textPart->AddTextLine(l);
        o->m_primitives.push_back(std::move(p));
        return o->m_primitives.back().m_textPart.get();
    }
    // Appends a triangle as a single part. The part size of 3 has to agree with the three points
    // that follow. Alone in an object it reads as "Polygon" in the geometry column; together with
    // texts the object reads as "Collection".
    static void AddPolygon(CVectorObject* o)
    {
        CVectorPrimitive p;
        p.m_type = CVectorPrimitive::TYPE_POLYGON;
        p.m_partSizes = {3};
        p.m_points = {CVectorPoint{0, 0, 0, 0}, CVectorPoint{1, 0, 0, 0}, CVectorPoint{0, 1, 0, 0}};
        o->m_primitives.push_back(std::move(p));
    }
};

// Looks names up on two layers that differ in the map part, then walks the descriptions by number,
// before and after the layer is made read-only.
TEST_F(LayerColumnsTest, ColumnNumbering)
{
    auto withMap = MakeColumnsLayer(true);
    auto withoutMap = MakeColumnsLayer(false);
    // Expected number with and without a map part, -1 for not found. "_obj" takes the number after
    // the stored columns, 8, and vanishes without a map. A prefix has to equal the layer name
    // "Roads", ignoring case: "ROADS.Code" gives 5, "Rivers.width" gives -1. An empty part on
    // either side of the dot, or a second dot, also gives -1.
    struct Case {
        const char* name;
        int withMap, withoutMap;
    } cases[] = {
        {"Width", 0, 0},          {"width", 0, 0},          {"имя", 4, 4},           {"ИМЯ", 4, 4},
        {"Fix", 7, 7},            {"_uid", kUid, kUid},     {"_Uid", kUid, kUid},    {"_TEXT", kText, kText},
        {"_obj", 8, -1},          {"_OBJ", 8, -1},          {"missing", -1, -1},     {"", -1, -1},
        {"roads.width", 0, 0},    {"ROADS.Code", 5, 5},     {"Roads._uid", kUid, kUid}, {"roads._obj", 8, -1},
        {"Rivers.width", -1, -1}, {"Roads.missing", -1, -1}, {"Roads.", -1, -1},     {".Width", -1, -1},
        {"Roads.a.b", -1, -1},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(withMap->GetAttrColumnNumberByNameEx(name), c.withMap) << c.name;
        EXPECT_EQ(withoutMap->GetAttrColumnNumberByNameEx(name), c.withoutMap) << c.name;
        // Names with a dot are left out because the plain lookup does not split off a layer
        // prefix, as the "roads.width" check after the loop shows.
        if (!name.contains(u'.')) EXPECT_EQ(withMap->GetAttrColumnNumberByName(name), c.withMap) << c.name;
    }
    EXPECT_EQ(withMap->GetAttrColumnNumberByName(u"roads.width"_s), -1);
    // Eight stored columns plus "_obj" make 9. "_uid" and "_text" are reachable by number but not
    // counted, so a loop up to the count does not meet them.
    EXPECT_EQ(withMap->GetAttrColumnsCount(), 9);
    EXPECT_EQ(withoutMap->GetAttrColumnsCount(), 8);

    // Per column number: name, type, size, flags, description, read-only (layer writable and
    // read-only).
    struct Desc {
        // The numbers 9 and -1 stand for unknown columns. They give an empty name, type 0 and size
        // 0 without an error, and they are not reported as read-only while the layer is writable,
        // so that answer cannot serve as a check that a column exists.
        int column;
        const char* name;
        int type, size;
        uint32_t flags;
        const char* description;
        bool readOnly, readOnlyOnReadOnlyLayer;
    } descs[] = {
        {0, "Width", 1, 0, 0, "ширина", false, true},
        {2, "Area", 3, 0, ATTRFLAG_READONLY, "", true, true},
        {4, "Имя", 5, 0, 0, "", false, true},
        {5, "Code", 6, 10, 0, "", false, true},
        {6, "Blob", 7, 0, 0, "", false, true},
        {7, "Fix", 8, 3, 0, "", false, true},
        {8, "_obj", 9, 0, 0, "", false, true},
        {kUid, "_uid", 2, 0, 0, "", true, true},
        {kText, "_text", 5, 0, 0, "", false, true},
        {9, "", 0, 0, 0, "", false, true},
        {-1, "", 0, 0, 0, "", false, true},
    };
    for (const Desc& d : descs) {
        EXPECT_EQ(withMap->GetAttrColumnName(d.column), QString::fromUtf8(d.name)) << d.column;
        EXPECT_EQ(withMap->GetAttrColumnType(d.column), d.type) << d.column;
        EXPECT_EQ(withMap->GetAttrColumnSize(d.column), d.size) << d.column;
        EXPECT_EQ(withMap->GetAttrColumnFlags(d.column), d.flags) << d.column;
        EXPECT_EQ(withMap->GetAttrColumnDescription(d.column), QString::fromUtf8(d.description)) << d.column;
        EXPECT_EQ(withMap->IsAttrColumnReadOnly(d.column), d.readOnly) << d.column;
        EXPECT_FALSE(withMap->IsAttrColumnHasExpression(d.column));
    }
    // Without a map part the number 8 is just another unknown column.
    EXPECT_EQ(withoutMap->GetAttrColumnName(8), QString());
    EXPECT_EQ(withoutMap->GetAttrColumnType(8), 0);
    // Has to come after the first pass over the table, which expects a writable layer. From here
    // on all the listed columns report read-only, the unknown numbers included.
    withMap->m_readOnly = true;
    for (const Desc& d : descs) EXPECT_EQ(withMap->IsAttrColumnReadOnly(d.column), d.readOnlyOnReadOnlyLayer) << d.column;

    // Combined styles resolve their assignments through the layer's lookup (virtual columns
    // outside the column count are left out).
    CVectorObjectStyleAdvanced style;
    // "width" resolves to 0 and "_obj" to 8, which lies below the count of 9 and therefore stays.
    // "none" matches no column and is dropped without making InitAttrsForLayer fail.
    style.m_assignText = u"width=5\r\n_uid=3\r\n_obj=x\r\nnone=1"_s;
    EXPECT_TRUE(style.InitAttrsForLayer(withMap.get()));
    EXPECT_EQ(style.m_attrColumns, (std::vector<int>{0, 8}));
}

// Fills one row with a value per type and reads it through the typed, text, integer and raw
// readers, so that a change in one conversion shows up against the others.
TEST_F(LayerColumnsTest, CellsOfEveryType)
{
    auto layer = MakeColumnsLayer(true);
    // Passing 3 gives the object both a row and geometry; the next test passes PART_MAP alone and
    // gets an object without a row.
    CVectorObject* o = layer->CreateNewObject(77, nullptr, 3);
    ASSERT_NE(o, nullptr);
    CVectorObjIndex* e = o->m_entry;
    CAttributes* row = o->m_attributes;
    row->SetInt(0, -7);
    // 2 to the power 40 does not fit 32 bits. The 64-bit reader has to return it whole, while the
    // int reader is expected to return its low 32 bits, which are 0.
    row->SetInt64(1, int64_t(1) << 40);
    // Two thirds shows the twelve digits of the text form, 0.666666666667, and that the integer
    // reader cuts the fraction off: rounding would give 1, the table expects 0.
    row->SetDouble(2, 2.0 / 3.0);
    // A FILETIME counts steps of 100 ns from 1601. The last digits, 12345, are 1.2345 ms and
    // appear as ".001" in the text; the integer readers return the raw count instead of a date.
    const uint64_t ticks = 133000000000012345;
    row->SetInt64(3, int64_t(ticks));
    // Leading spaces and trailing words are there for the integer reader, which has to give 42.
    // The nine characters take 18 bytes, the size expected from the raw reader below, with no
    // terminator counted.
    row->SetString(4, u"  42 дома"_s);
    // Ten bytes fill the cell to the brim and leave no room for a terminating zero, so a reader
    // has to stop at the column size.
    std::memcpy(row->GetCell(5), u"abcde", 10);
    // The length is passed apart from the bytes because the third byte is zero and would end a C
    // string early.
    row->SetVariable(6, "\xC0\xE1\x00\xFF", 4);
    std::memcpy(row->GetCell(7), "\x41\x42\x43", 3);
    // One polygon and two texts of two and one lines. The mix makes the object a "Collection", and
    // "_text" has to join the lines of both texts in order with CR LF.
    AddPolygon(o);
    AddText(o, {u"Первая"_s, u"вторая"_s});
    AddText(o, {u"третья"_s});

    // The number before the colon in "value" is the type of the CValue: 0 double, 1 string, 2
    // object, 3 binary, 4 int64, 5 date. A binary has an empty text form, hence "3:". The "attr"
    // of column 6 is null because its expected text contains a zero character that a C string
    // cannot carry; it is built in the loop.
    struct Case {
        int column;
        const char* value;  // type:GetAsString of the value read
        const char* string; // GetAttrValueAsString with a binary limit of 3
        const char* attr;   // AttrGetAsString
        int64_t int64;
    } cases[] = {
        {0, "0:-7", "-7", "-7", -7},
        {1, "4:1099511627776", "1099511627776", "1099511627776", int64_t(1) << 40},
        {2, "0:0.666666666667", "0.666666666667", "0.666666666667", 0},
        {3, "5:18.06.2022 04:26:40.001", "18.06.2022 04:26:40.001", "18.06.2022 04:26:40.001", int64_t(ticks)},
        {4, "1:  42 дома", "  42 дома", "  42 дома", 42},
        {5, "1:abcde", "abcde", "abcde", 0},
        {6, "3:", "C0 E1 ", nullptr, 0},
        {7, "3:", "41 42 ", "ABC", 0},
        {8, "2:Collection", "Collection", "<< Geometry >>", 0},
        {kUid, "4:77", "77", "77", 77},
        {kText, "1:Первая\r\nвторая\r\nтретья", "Первая\r\nвторая\r\nтретья", "Первая\r\nвторая\r\nтретья", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        CValue v;
        // Stale contents and a null flag set to true go in on purpose: a reader that returned
        // without writing its outputs would fail the checks below.
        v.Init(u"stale"_s);
        bool isNull = true;
        ASSERT_EQ(layer->GetAttrValue(e, c.column, isNull, &v), nullptr);
        EXPECT_FALSE(isNull);
        EXPECT_EQ(QString::number(v.GetType()) + u':' + v.GetAsString(nullptr), QString::fromUtf8(c.value));
        QString text = u"stale"_s;
        isNull = true;
        ASSERT_EQ(layer->GetAttrValueAsString(e, c.column, isNull, text, nullptr, 3), nullptr);
        EXPECT_FALSE(isNull);
        EXPECT_EQ(text, QString::fromUtf8(c.string));
        // Bytes as characters of Windows-1251, the zero byte included.
        const QString attr = c.attr ? QString::fromUtf8(c.attr) : u"Аб"_s + QChar(0) + u"я"_s;
        EXPECT_EQ(layer->AttrGetAsString(e, c.column), attr);
        EXPECT_EQ(layer->AttrGetAsInt64(e, c.column), c.int64);
        // The expected value is the 64-bit one cut to int, which matters for the big number and
        // for the date ticks.
        EXPECT_EQ(layer->AttrGetAsInt(e, c.column), int(c.int64));
    }
    // An int32 cell reads as a double, a binary as a copy of its bytes.
    CValue v;
    bool isNull = true;
    ASSERT_EQ(layer->GetAttrValue(e, 0, isNull, &v), nullptr);
    EXPECT_EQ(v.GetType(), EXPR_TERM_NUMBER);
    EXPECT_EQ(v.GetAsDouble(), -7.0);
    ASSERT_EQ(layer->GetAttrValue(e, 6, isNull, &v), nullptr);
    EXPECT_EQ(QByteArray(v.GetBinaryData(), v.GetBinarySize()), QByteArray("\xC0\xE1\x00\xFF", 4));
    // Different addresses show that the value holds its own bytes and does not point into the row.
    EXPECT_NE(v.GetBinaryData(), row->GetVariableData(6));
    ASSERT_EQ(layer->GetAttrValue(e, 7, isNull, &v), nullptr);
    EXPECT_EQ(QByteArray(v.GetBinaryData(), v.GetBinarySize()), QByteArray("ABC"));
    // The object column: the layer's system and a detached copy of the object with its row.
    ASSERT_TRUE(layer->m_projection.InitFromEPSG(28407));
    // GetGeoObject fills the value with a separate object: same primitives and row values, but no
    // entry and no layer, so nothing links it back to the layer's index. The projection travels in
    // the value beside it.
    ASSERT_EQ(layer->GetGeoObject(e, &v), nullptr);
    ASSERT_NE(v.GetObject(), nullptr);
    EXPECT_NE(v.GetObject(), o);
    EXPECT_EQ(v.GetObject()->m_entry, nullptr);
    EXPECT_EQ(v.GetObject()->m_layer, nullptr);
    EXPECT_EQ(v.GetObject()->GetPrimitivesCount(), 3);
    ASSERT_NE(v.GetObject()->m_attributes, nullptr);
    EXPECT_EQ(v.GetObject()->m_attributes->GetInt(0), -7);
    EXPECT_EQ(*v.GetProjection(), layer->m_projection);

    // Binary limits: -1 shows one byte, never more than the cell holds.
    for (const auto& [limit, shown] : std::vector<std::pair<int, QString>>{
             {-1, u"C0 "_s}, {-3, QString()}, {0, u"C0 "_s}, {1, u"C0 "_s}, {2, u"C0 E1 "_s}, {100, u"C0 E1 00 FF "_s}}) {
        // The expected texts fit limit / 2 + 1 bytes, dividing toward zero and capped by the cell:
        // -3 gives 0 bytes, -1, 0 and 1 give one, 2 gives two, and 100 gives the four bytes there
        // are.
        QString text;
        ASSERT_EQ(layer->GetAttrValueAsString(e, 6, isNull, text, nullptr, limit), nullptr);
        EXPECT_EQ(text, shown) << limit;
    }
    // Formats reach the converters.
    SFormatValue format;
    format.SplitDigits = true;
    format.DateFormat = u"YYYY"_s;
    QString text;
    ASSERT_EQ(layer->GetAttrValueAsString(e, 1, isNull, text, &format, 0), nullptr);
    // The digit grouping is not spelled out here; both text readers have to agree on it, and the
    // next check makes sure that the format changed the plain digits at all.
    EXPECT_EQ(text, layer->AttrGetAsString(e, 1, &format));
    EXPECT_NE(text, u"1099511627776"_s);
    ASSERT_EQ(layer->GetAttrValueAsString(e, 3, isNull, text, &format, 0), nullptr);
    EXPECT_EQ(text, u"2022"_s);
    // The overloads that take a name ignore case and have no error to return: an unknown name
    // comes back as a message text or as 0, which looks the same as a real zero.
    EXPECT_EQ(layer->AttrGetAsString(e, u"WHEN"_s, &format), u"2022"_s);
    EXPECT_EQ(layer->AttrGetAsInt64(e, u"width"_s), -7);
    EXPECT_EQ(layer->AttrGetAsString(e, u"nothing"_s), u"<< Column not found >>"_s);
    EXPECT_EQ(layer->AttrGetAsInt64(e, u"nothing"_s), 0);

    // Raw cells: fixed cells in the row, variable ones as their payload and byte length.
    struct Raw {
        // Compares addresses, not contents. The raw reader hands out pointers into the row or, for
        // "_uid", into the index entry, so they are good just as long as that storage stays put.
        // "_text" has no stored bytes and gives null and 0 without an error.
        int column;
        const char* data;
        int size;
    } raws[] = {{0, row->GetCell(0), 4}, {1, row->GetCell(1), 8}, {2, row->GetCell(2), 8}, {3, row->GetCell(3), 8},
                {4, row->GetVariableData(4), 18}, {5, row->GetCell(5), 10}, {6, row->GetVariableData(6), 4},
                {7, row->GetCell(7), 3}, {kUid, reinterpret_cast<const char*>(&e->m_uid), 8}, {kText, nullptr, 0}};
    for (const Raw& r : raws) {
        // Starting from an impossible pointer and a size of -1 makes an output that was left
        // unwritten visible, above all in the "_text" case, where null and 0 are expected.
        char* data = reinterpret_cast<char*>(1);
        int size = -1;
        ASSERT_EQ(layer->GetBinaryAttrValue(e, r.column, &data, &size), nullptr) << r.column;
        EXPECT_EQ(data, r.data) << r.column;
        EXPECT_EQ(size, r.size) << r.column;
    }
    char* data = nullptr;
    int size = 0;
    // Geometry has no raw form and is refused with code 3, whereas a number that is no column at
    // all gives code 7.
    CGisError* error = layer->GetBinaryAttrValue(e, 8, &data, &size);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_code, 3);
    EXPECT_EQ(error->m_text, u"CVectorGeoLayer::GetBinaryAttrValue column 8 is ATTRTYPE_GEOOBJ"_s);
    error = layer->GetBinaryAttrValue(e, 9, &data, &size);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_code, 7);

    // Unknown columns.
    error = layer->GetAttrValue(e, 9, isNull, &v);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_code, 7);
    EXPECT_EQ(error->m_text, u"CVectorGeoLayer::GetAttrValue"_s);
    EXPECT_TRUE(isNull);
    // The error text names the reader that failed, so each reader has to report under its own name
    // instead of passing on that of a shared helper.
    error = layer->GetAttrValueAsString(e, -5, isNull, text, nullptr, 0);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_text, u"CVectorGeoLayer::GetAttrValueAsString"_s);
    EXPECT_EQ(layer->AttrGetAsString(e, -1), u"<< Column not found >>"_s);
    EXPECT_EQ(layer->AttrGetAsInt64(e, -1), 0);
}

// Separates a missing part from an error: reading a cell of an absent row, geometry or text
// returns no error, sets the null flag and leaves an empty value.
TEST_F(LayerColumnsTest, MissingPartsReadAsNull)
{
    auto layer = MakeColumnsLayer(true);
    CVectorObject* plain = layer->CreateNewObject(1, nullptr, 3);
    AddPolygon(plain);
    CVectorObject* geometryOnly = layer->CreateNewObject(2, nullptr, CVectorObject::PART_MAP);
    AddText(geometryOnly, {u"12 x"_s});
    CVectorObject* deleted = layer->CreateNewObject(3, nullptr, 3);
    AddPolygon(deleted);
    // Both parts are removed but the index entry stays, which is why the UID of the deleted object
    // still reads as 3 while its other cells are null.
    ASSERT_EQ(deleted->DeleteMapData(nullptr), nullptr);
    ASSERT_EQ(deleted->DeleteTabData(nullptr), nullptr);

    struct Case {
        CVectorObject* object;
        int column;
        bool isNull;
        const char* text;
    } cases[] = {
        {plain, kText, true, ""},          // no text primitive
        {plain, 8, false, "Polygon"},
        {geometryOnly, 0, true, ""},        // no row
        {geometryOnly, 4, true, ""},
        {geometryOnly, kText, false, "12 x"},
        {geometryOnly, kUid, false, "2"},
        {deleted, 0, true, ""},
        {deleted, 8, true, ""},
        {deleted, kText, true, ""},
        {deleted, kUid, false, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.object->m_uid << " column " << c.column);
        CValue v;
        // Preset to the opposite of the expected answer, so the reader has to write the flag in
        // both directions.
        bool isNull = !c.isNull;
        ASSERT_EQ(layer->GetAttrValue(c.object->m_entry, c.column, isNull, &v), nullptr);
        EXPECT_EQ(isNull, c.isNull);
        EXPECT_EQ(v.IsNull(), c.isNull);
        QString text = u"stale"_s;
        isNull = !c.isNull;
        ASSERT_EQ(layer->GetAttrValueAsString(c.object->m_entry, c.column, isNull, text, nullptr, 0), nullptr);
        EXPECT_EQ(isNull, c.isNull);
        EXPECT_EQ(text, QString::fromUtf8(c.text));
    }
    EXPECT_EQ(layer->AttrGetAsString(geometryOnly->m_entry, 0), QString());
    EXPECT_EQ(layer->AttrGetAsInt64(geometryOnly->m_entry, kText), 12);
    // For the raw reader a null cell means a null pointer with size 0, not an untouched output and
    // not an error.
    char* data = reinterpret_cast<char*>(1);
    int size = 5;
    ASSERT_EQ(layer->GetBinaryAttrValue(geometryOnly->m_entry, 0, &data, &size), nullptr);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
    // A row stored under another structure has no known values.
    plain->m_attributes->SetInt(0, 5);
    // The value 5 is written first, so the row does hold data; the flag alone has to make the
    // readers answer null, empty text and 0.
    plain->m_attributes->m_unreadable = true;
    CValue v;
    bool isNull = false;
    ASSERT_EQ(layer->GetAttrValue(plain->m_entry, 0, isNull, &v), nullptr);
    EXPECT_TRUE(isNull);
    EXPECT_EQ(layer->AttrGetAsString(plain->m_entry, 0), QString());
    EXPECT_EQ(layer->AttrGetAsInt64(plain->m_entry, 0), 0);
}

// Covers the overloads that take an iterator, which read the entry the iterator stands on, and the
// hook through which an iterator binds its row for expressions.
TEST_F(LayerColumnsTest, IteratorFormsAndRowBinding)
{
    auto layer = MakeColumnsLayer(true);
    CVectorObject* o = layer->CreateNewObject(5, nullptr, 3);
    o->m_attributes->SetInt(0, 9);
    std::unique_ptr<CVectorGeoLayer::CIterator> it(layer->CreateIterator());
    CValue v;
    bool isNull = false;
    QString text;
    char* data = nullptr;
    int size = 0;
    // No First() yet, so the iterator stands on no entry. The three readers and PrepareRowForWork
    // have to return an error here, and the value reader also sets the null flag.
    CGisError* error = layer->GetAttrValue(it.get(), 0, isNull, &v);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_code, 7);
    EXPECT_TRUE(isNull);
    ASSERT_NE(layer->GetAttrValueAsString(it.get(), 0, isNull, text, nullptr, 0), nullptr);
    ASSERT_NE(layer->GetBinaryAttrValue(it.get(), 0, isNull, &data, &size), nullptr);
    error = it->PrepareRowForWork();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_code, 7);
    EXPECT_EQ(error->m_text, u"CVectorGeoLayer::CIterator::PrepareRowForWork iterator EOT"_s);

    // From here the iterator stands on the layer's single object, and the same calls succeed.
    ASSERT_EQ(it->First(), o->m_entry);
    ASSERT_EQ(layer->GetAttrValue(it.get(), 0, isNull, &v), nullptr);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(v.GetAsDouble(), 9.0);
    ASSERT_EQ(layer->GetAttrValueAsString(it.get(), kUid, isNull, text, nullptr, 0), nullptr);
    EXPECT_EQ(text, u"5"_s);
    isNull = true;
    ASSERT_EQ(layer->GetBinaryAttrValue(it.get(), 0, isNull, &data, &size), nullptr);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(size, 4);

    // Without the expression engine nothing is bound; with it, the current entry is.
    EXPECT_EQ(it->PrepareRowForWork(), nullptr);
    // A lambda that becomes a plain function pointer cannot capture locals; a static variable can
    // be written without a capture.
    static CVectorObjIndex* bound = nullptr;
    // The hook is a static member shared by the whole process, so the previous one is kept and put
    // back right after the call.
    auto* old = CVectorGeoLayer::sm_prepareRowForWork;
    CVectorGeoLayer::sm_prepareRowForWork = [](CVectorGeoLayer*, CVectorObjIndex* entry) -> CGisError* {
        bound = entry;
        return nullptr;
    };
    EXPECT_EQ(it->PrepareRowForWork(), nullptr);
    CVectorGeoLayer::sm_prepareRowForWork = old;
    EXPECT_EQ(bound, o->m_entry);
}

// A stored layer of the independent writer: every cell of every live object through the four
// readers, against the texts the writer's companion script computes.
class StoredLayerColumnsTest : public LayerColumnsTest {
protected:
    QTemporaryDir m_dir;
    std::unique_ptr<CVectorCache> m_cache;
    std::unique_ptr<CVectorLoader> m_loader;

    // The base SetUp goes first because the cache and the loader are built on m_gis. The loader
    // also takes the cache, which fixes their order of creation.
    void SetUp() override
    {
        EngineTest::SetUp();
        m_cache = std::make_unique<CVectorCache>(m_gis.get(), CVectorCache::kDefaultMaxSize);
        m_loader = std::make_unique<CVectorLoader>(m_gis.get(), m_cache.get());
        m_gis->SetVectorStore(m_cache.get(), m_loader.get());
    }
    // Runs backwards: pending loading is finished, the engine lets go of the store, then the
    // loader goes before the cache it was given, and the engine itself comes last.
    void TearDown() override
    {
        m_loader->FinalizeLayerLoad();
        m_gis->SetVectorStore(nullptr, nullptr);
        m_loader.reset();
        m_cache.reset();
        EngineTest::TearDown();
    }
};

// Repeats for layers with both parts, with attributes alone and with geometry alone. A script
// writes the layer, a second one writes the expected texts, and each row the iterator yields is
// looked up in them by its UID.
TEST_F(StoredLayerColumnsTest, EveryCellMatchesTheWriter)
{
    for (const char* kind : {"basic", "attrs_only", "geometry_only"}) {
        SCOPED_TRACE(kind);
        const QString base = m_dir.filePath(QString::fromLatin1(kind));
        const QString json = base + u".cells.json"_s;
        ASSERT_EQ(QProcess::execute(u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/layers/make_layer.py"), base,
                                                   QString::fromLatin1(kind)}),
                  0);
        ASSERT_EQ(QProcess::execute(u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/layers/cell_texts.py"), json,
                                                   QString::fromLatin1(kind)}),
                  0);
        QFile f(json);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QJsonObject expected = QJsonDocument::fromJson(f.readAll()).object();
        // Text that is not valid JSON turns into an empty object in Qt, so this check catches a
        // bad expectation file before the loop.
        ASSERT_FALSE(expected.isEmpty());

        CVectorGeoLayer layer(m_gis.get());
        layer.m_layerStorage = new CVectorLayerStorageFile(base);
        ASSERT_EQ(m_loader->OpenLayer(&layer), nullptr);
        const bool hasTab = std::strcmp(kind, "geometry_only") != 0;
        const bool hasMap = std::strcmp(kind, "attrs_only") != 0;
        // 9 columns for "basic", 8 for "attrs_only" and 1 for "geometry_only", where "_obj" is the
        // sole counted column.
        EXPECT_EQ(layer.GetAttrColumnsCount(), (hasTab ? 8 : 0) + (hasMap ? 1 : 0));

        std::unique_ptr<CVectorGeoLayer::CIterator> it(layer.CreateIterator());
        int rows = 0, cells = 0;
        for (CVectorObjIndex* e = it->First(); e; e = it->Next(), ++rows) {
            const QJsonObject cols = expected.value(QString::number(e->m_uid)).toObject();
            // A UID absent from the JSON gives an empty object, so a row that should not be there
            // stops the test here; the row count after the loop catches the opposite case.
            ASSERT_FALSE(cols.isEmpty()) << e->m_uid;
            EXPECT_EQ(it->GetPosition(), rows);
            for (int c = 0; c < (hasTab ? 8 : 0); ++c, ++cells) {
                SCOPED_TRACE(testing::Message() << e->m_uid << " column " << c);
                // A key missing from the JSON gives an undefined value, for which isNull() is
                // false. It then fails the text comparisons below instead of passing as a null
                // cell.
                const QJsonValue x = cols.value(QString::number(c));
                CValue v;
                bool isNull = false;
                ASSERT_EQ(layer.GetAttrValue(it.get(), c, isNull, &v), nullptr);
                QString text;
                bool textNull = false;
                ASSERT_EQ(layer.GetAttrValueAsString(it.get(), c, textNull, text, nullptr, 5), nullptr);
                if (x.isNull()) {  // the row stored under the older structure
                    EXPECT_TRUE(isNull);
                    EXPECT_TRUE(textNull);
                    EXPECT_EQ(layer.AttrGetAsString(e, c), QString());
                    EXPECT_EQ(layer.AttrGetAsInt64(e, c), 0);
                    continue;
                }
                const QJsonObject t = x.toObject();
                EXPECT_FALSE(isNull);
                // A binary value has no text form of its own, so its bytes are compared as hex
                // digits.
                const QString shown = v.GetType() == EXPR_TERM_BINARY
                                          ? QString::fromLatin1(QByteArray(v.GetBinaryData(), v.GetBinarySize()).toHex())
                                          : v.GetAsString(nullptr);
                EXPECT_EQ(QString::number(v.GetType()) + u':' + shown, t.value(u"value").toString());
                EXPECT_FALSE(textNull);
                EXPECT_EQ(text, t.value(u"string").toString());
                EXPECT_EQ(layer.AttrGetAsString(e, c), t.value(u"attr").toString());
                EXPECT_EQ(layer.AttrGetAsInt64(e, c), t.value(u"int64").toInteger());
            }
            EXPECT_EQ(layer.AttrGetAsString(e, kUid), cols.value(u"_uid").toString());
            if (hasMap) {
                QString text;
                bool isNull = true;
                // Found by name because the number depends on how many stored columns precede it.
                ASSERT_EQ(layer.GetAttrValueAsString(e, layer.GetAttrColumnNumberByName(u"_obj"_s), isNull, text, nullptr, 0),
                          nullptr);
                EXPECT_EQ(text, cols.value(u"_obj").toString()) << e->m_uid;
                CValue v;
                ASSERT_EQ(layer.GetAttrValue(e, kText, isNull, &v), nullptr);
                EXPECT_EQ(isNull, cols.value(u"_text").isNull()) << e->m_uid;
                EXPECT_EQ(v.GetAsString(nullptr), cols.value(u"_text").toString()) << e->m_uid;
            }
        }
        EXPECT_EQ(rows, expected.size());
        // Guards against a loop that checked next to nothing: with eight cells a row, more than 90
        // cells takes at least 12 rows. Null cells count too, as "continue" still runs the
        // increment.
        if (hasTab) EXPECT_GT(cells, 90);
        // Loading has to be finished while the layer still exists, since it is a local that ends
        // with this pass of the loop.
        m_loader->FinalizeLayerLoad();
    }
}

}  // namespace
