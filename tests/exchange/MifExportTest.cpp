/*
 * Exports small vector layers to MIF/MID pairs and checks the result as raw bytes, through the
 * text OgrInfo returns, or against recorded files. Typically a test describes its columns, gets an
 * open layer from NewLayer, fills it through Add with primitives built by Shape, Points and Text,
 * and hands it to Hub()->ExportLayerToMif, which returns null on success. Read then fetches the
 * written files with their line ends intact. Attribute values are matched to columns by position,
 * so the order of AddField calls and of the value lists must agree. One test calls the column
 * calculation directly.
 */
#include "ExchangeTestSupport.h"

#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/TextLine.h"
#include "model/primitives/TextPrimitive.h"
#include "platform/file/File.h"
#include "platform/file/FileFaults.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Packs the parts into the flat layout of a primitive: the points of all parts in one list, with
// m_partSizes telling where each part ends. {{a, b}, {c, d}} gives four points and the sizes {2,
// 2}; the empty part list used with TYPE_NONE leaves both lists empty.
CVectorPrimitive Shape(int32_t type, std::vector<std::vector<CVectorPoint>> parts)
{
    CVectorPrimitive p;
    p.m_type = type;
    for (auto& part : parts) {
        if (type != CVectorPrimitive::TYPE_POINT) p.m_partSizes.push_back(int32_t(part.size()));
        p.m_points.insert(p.m_points.end(), part.begin(), part.end());
    }
    return p;
}

// A point primitive of the given positions (each with its direction point).
CVectorPrimitive Points(std::initializer_list<CVectorPoint> at)
{
    CVectorPrimitive p;
    p.m_type = CVectorPrimitive::TYPE_POINT;
    for (const CVectorPoint& v : at) {
        p.m_points.push_back(v);
        // Each position takes two entries, so Points({a, c}) stores four points and is still
        // expected in the file as "Multipoint 2". The position (10, 0) is followed by the
        // direction point (11, 0).
        p.m_points.push_back(CVectorPoint{v.x + 1, v.y, 0, 0});
    }
    return p;
}

CVectorPrimitive Text(const QString& line, CVectorPoint anchor)
{
    CVectorPrimitive p;
    p.InitializeForText();
    p.m_textPart->m_anchor = anchor;
    p.m_textPart->m_direction = CVectorPoint{anchor.x + 2, anchor.y, 0, 0};
    p.m_textPart->AddTextLine(line);
    // The width belongs to the line that AddTextLine has just added, so the order matters. At 0.5
    // for each UTF-16 unit the expected boxes can be worked out by hand.
    p.m_textPart->m_lines[0]->m_width = 0.5 * line.size();
    return p;
}

class MifExportTest : public ExchangeTest {
protected:
    // A new stored layer of the columns, open in the engine.
    CVectorGeoLayer* NewLayer(const QString& name, const CAttrsDescription& columns)
    {
        CVectorLayerStorageFile storage(Path(name));
        CAttrsDescription d = columns;
        d.CountDispsAndSize();
        // ASSERT macros need a function returning void, so a failure here is only recorded and the
        // helper goes on. The pointer below starts as null for that reason, and callers check it
        // before they use the layer.
        EXPECT_EQ(Loader()->CreateNewLayer(&storage, d.GetFieldsCount() ? 3 : 1, nullptr, &d), nullptr);
        CVectorGeoLayer* layer = nullptr;
        EXPECT_EQ(m_gis->OpenVectorLayer(storage, &layer), nullptr);
        return layer;
    }
    // Creates an object, gives it the primitives and sets its attributes from text, column 0
    // first. A list shorter than the columns leaves the remaining ones unset, and an empty list
    // sets none. The index entry is returned so that a test can still change flags and style
    // through it.
    CVectorObjIndex* Add(CVectorGeoLayer* layer, int64_t uid, std::vector<CVectorPrimitive> primitives,
                         const QStringList& values = {})
    {
        CVectorObject* o = layer->CreateNewObject(uid, nullptr, 3);
        EXPECT_TRUE(o);
        o->m_primitives = std::move(primitives);
        // The primitives were replaced directly on the object, so the entry has to recompute its
        // extents afterwards; doing it before the assignment would measure the old contents.
        o->m_entry->CalcMinMax();
        for (int i = 0; i < values.size(); ++i)
            EXPECT_EQ(layer->UpdateAttrValueAsString(o->m_entry, i, values[i], nullptr, nullptr, nullptr), nullptr);
        return o->m_entry;
    }
    // Opens without QIODevice::Text, so "\r\n" reaches the comparisons unchanged. A file that
    // can't be opened fails the test and yields an empty array.
    QByteArray Read(const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
};

// Seven objects cover the geometry kinds, and the same export is checked twice: first the exact
// bytes, then what the OGR side makes of them.
TEST_F(MifExportTest, ObjectsAndValuesAsOgrReadsThem)
{
    CAttrsDescription columns;
    columns.AddField(CAttrField(ATTRTYPE_INT, 0, u"n"_s));
    columns.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, u"x"_s));
    columns.AddField(CAttrField(ATTRTYPE_STRING, 0, u"s"_s));
    // The length counts bytes at two per character, so 8 becomes Char(4) in the expected header.
    columns.AddField(CAttrField(ATTRTYPE_FIXSTRING, 8, u"f"_s));
    columns.AddField(CAttrField(ATTRTYPE_DATETIME, 0, u"d"_s));
    // The binary column has no counterpart in the file: six fields go in and the header is
    // expected to say "Columns 5".
    columns.AddField(CAttrField(ATTRTYPE_BINARY, 0, u"b"_s));
    CVectorGeoLayer* layer = NewLayer(u"src"_s, columns);
    ASSERT_TRUE(layer);
    const CVectorPoint a{0, 0, 0, 0}, b{10, 0, 0, 0}, c{10, 10, 0, 0}, d{0, 10, 0, 0};
    Add(layer, 1, {Shape(CVectorPrimitive::TYPE_POLYGON, {{a, b, c, d}})},
        {u"7"_s, u"1.5"_s, u"say \"hi\"\nthere"_s, u"abcd"_s, u"31.12.2023 23:59:58.123"_s});
    Add(layer, 2, {Shape(CVectorPrimitive::TYPE_POLYLINE, {{a, b}, {c, d}})}, {u"8"_s});
    Add(layer, 3, {Points({a, c})}, {u"9"_s});
    Add(layer, 4, {Points({b})}, {u"10"_s});
    // A polygon with two texts can't become one record here: it is expected as a region and two
    // text records, each with its own copy of the attribute row. Object 7 below, a polyline with a
    // point, stays one record as a collection.
    Add(layer, 5, {Shape(CVectorPrimitive::TYPE_POLYGON, {{a, b, c}}), Text(u"one"_s, a), Text(u"two"_s, c)}, {u"11"_s});
    Add(layer, 6, {Shape(CVectorPrimitive::TYPE_NONE, {})}, {u"12"_s});
    Add(layer, 7, {Shape(CVectorPrimitive::TYPE_POLYLINE, {{a, c}}), Points({b})}, {u"13"_s});

    // The target is named with ".MIF", while the pair is read back under the lower-case names
    // out.mif and out.mid.
    const QString target = Path(u"out.MIF"_s);
    ASSERT_EQ(Hub()->ExportLayerToMif(layer, target, nullptr), nullptr);
    const QByteArray mif = Read(Path(u"out.mif"_s));
    EXPECT_TRUE(mif.startsWith("Version   300\r\nCharset \"WindowsCyrillic\"\r\nDelimiter \",\"\r\n"));
    EXPECT_TRUE(mif.contains("Columns 5\r\n  n Integer\r\n  x Float\r\n  s Char(254)\r\n  f Char(4)\r\n  d DateTime\r\nData\r\n"));
    // The polygon was given four points; the writer closes the ring by repeating the first, hence
    // the count of 5.
    EXPECT_TRUE(mif.contains("Region 1\r\n   5\r\n0.00000 0.00000\r\n10.00000 0.00000\r\n10.00000 10.00000\r\n"
                             "0.00000 10.00000\r\n0.00000 0.00000\r\n"));
    EXPECT_TRUE(mif.contains("Pline Multiple 2\r\n   2\r\n"));
    EXPECT_TRUE(mif.contains("Multipoint 2\r\n0.00000 0.00000\r\n10.00000 10.00000\r\n"));
    EXPECT_TRUE(mif.contains("Point 10.00000 0.00000\r\n"));
    EXPECT_TRUE(mif.contains("Collection 2\r\n"));
    // The anchor (0, 0) is the top left corner: the box goes down by the height 2 and right by the
    // width 3.
    EXPECT_TRUE(mif.contains("Text\r\n   \"one\"\r\n   0.00000 -2.00000 3.00000 0.00000\r\n   Font(\"Arial\", 0, 0, 0)\r\n"));
    EXPECT_TRUE(mif.contains("none\r\n"));
    const QByteArray mid = Read(Path(u"out.mid"_s));
    const QList<QByteArray> rows = mid.split('\n');
    ASSERT_EQ(rows.size(), 10);  // 1 + 1 + 1 + 1 + 3 + 1 + 1 rows and the end
    // The line break in the text becomes a space, quotes are doubled, and the date is run together
    // as 17 digits down to the milliseconds. Splitting at '\n' leaves the '\r' on each row.
    EXPECT_EQ(rows[0], "7,1.5,\"say \"\"hi\"\" there\",\"abcd\",20231231235958123\r");
    // Objects 1 to 4 take rows 0 to 3, so the three records of object 5 are rows 4 to 6 and object
    // 6 follows in row 7.
    EXPECT_EQ(rows[4], rows[5]);
    EXPECT_EQ(rows[4], rows[6]);
    EXPECT_TRUE(rows[6].startsWith("11,"));
    EXPECT_TRUE(rows[7].startsWith("12,"));

    const QString info = OgrInfo(Path(u"out.mif"_s));
    // Features are numbered from 1, so having number 9 but not 10 means nine features, one for
    // each MID row.
    EXPECT_TRUE(info.contains(u"OGRFeature(out):9\n"_s)) << info.toStdString();
    EXPECT_FALSE(info.contains(u"OGRFeature(out):10\n"_s));
    EXPECT_TRUE(info.contains(u"POLYGON ((0 0,10 0,10 10,0 10,0 0))"_s));
    EXPECT_TRUE(info.contains(u"MULTILINESTRING ((0 0,10 0),(10 10,0 10))"_s));
    EXPECT_TRUE(info.contains(u"MULTIPOINT ((0 0),(10 10))"_s));
    EXPECT_TRUE(info.contains(u"s (String) = say \"hi\" there"_s));
    EXPECT_TRUE(info.contains(u"d (DateTime) = 2023/12/31 23:59:58.123"_s));
    EXPECT_TRUE(info.contains(u"GEOMETRYCOLLECTION (LINESTRING (0 0,10 10),MULTIPOINT ((10 0)))"_s));
}

// Takes a foreign MIF through the importer and back out, then checks that projection, coordinates
// and values survive. The source uses ';' as its delimiter and bare '\n' line ends, neither of
// which the exporter writes.
TEST_F(MifExportTest, CoordSysAndValuesRoundTripThroughOgr)
{
    const QByteArray source = "Version 300\nCharset \"WindowsCyrillic\"\nDelimiter \";\"\n"
                              "CoordSys Earth Projection 8, 1001, \"m\", 39, 0, 1, 7500000, 0\n"
                              "Columns 2\n  id Integer\n  name Char(20)\nData\nPoint 7400000 6000000\nPoint 7400100 6000100\n";
    const QByteArray mid = "1;\"\xC0\xE1\"\n2;\"x\"\n";
    SImportParams params;
    // The default is true; with it off the points stay points, which the POINT geometry expected
    // below depends on.
    params.m_mifPointAsText = false;
    CVectorGeoLayer* layer = ImportMif(source, &mid, Path(u"proj"_s), params);
    ASSERT_TRUE(layer);
    ASSERT_EQ(Hub()->ExportLayerToMif(layer, Path(u"proj_out"_s), nullptr), nullptr);
    const QString info = OgrInfo(Path(u"proj_out.mif"_s));
    EXPECT_TRUE(info.contains(u"Transverse_Mercator"_s) || info.contains(u"Transverse Mercator"_s)) << info.toStdString();
    EXPECT_TRUE(info.contains(u"7500000"_s));
    EXPECT_TRUE(info.contains(u"Feature Count: 2"_s));
    EXPECT_TRUE(info.contains(u"POINT (7400100 6000100)"_s));
    EXPECT_TRUE(info.contains(u"id (Integer) = 2"_s));
}

// A MIF header must declare at least one column, so a layer without any gets a single "uid" column
// and each MID row holds the object's UID.
TEST_F(MifExportTest, LayerWithoutColumnsWritesUids)
{
    CVectorGeoLayer* layer = NewLayer(u"bare"_s, CAttrsDescription());
    ASSERT_TRUE(layer);
    CVectorObject* o = layer->CreateNewObject(41, nullptr, 1);
    ASSERT_TRUE(o);
    o->m_primitives = {Points({CVectorPoint{1, 2, 0, 0}})};
    o->m_entry->CalcMinMax();
    ASSERT_EQ(Hub()->ExportLayerToMif(layer, Path(u"bare_out.mif"_s), nullptr), nullptr);
    EXPECT_TRUE(Read(Path(u"bare_out.mif"_s)).contains("Columns 1\r\nuid integer\r\nData\r\n"));
    EXPECT_EQ(Read(Path(u"bare_out.mid"_s)), "41\r\n");
    EXPECT_TRUE(OgrInfo(Path(u"bare_out.mif"_s)).contains(u"uid (Integer) = 41"_s));
}

TEST_F(MifExportTest, FailedWriteLeavesNothingAtTheTarget)
{
    CAttrsDescription columns;
    columns.AddField(CAttrField(ATTRTYPE_INT, 0, u"n"_s));
    CVectorGeoLayer* layer = NewLayer(u"w"_s, columns);
    ASSERT_TRUE(layer);
    Add(layer, 1, {Points({CVectorPoint{1, 2, 0, 0}})}, {u"1"_s});
    // Only writes are refused; other file operations proceed as usual. The export therefore runs
    // into the full disk while producing its output, and neither file of the pair may remain.
    plat::SetFileFaultHook([](const plat::SFileOpInfo& op) {
        return op.op == plat::FileOp::Write ? plat::FileFault::NoSpace : plat::FileFault::None;
    });
    CGisError* e = Hub()->ExportLayerToMif(layer, Path(u"full"_s), nullptr);
    // The hook must be gone before the first ASSERT: a failing ASSERT leaves the function at once,
    // and the hook would then go on breaking the writes of later tests.
    plat::SetFileFaultHook(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 102);
    EXPECT_FALSE(plat::FileExists(Path(u"full.mif"_s)));
    EXPECT_FALSE(plat::FileExists(Path(u"full.mid"_s)));
}
// Calls the column calculation directly, once measuring the stored text and once not. Measured,
// "abc" and "abcdefg" give Char(7); otherwise a string column takes the limit of 254. The fixed
// string keeps its declared width in both runs, although no row sets it.
TEST_F(MifExportTest, RecalculatedTextWidthsAndRecordBytes)
{
    CAttrsDescription columns;
    columns.AddField(CAttrField(ATTRTYPE_STRING, 0, u"s"_s));
    columns.AddField(CAttrField(ATTRTYPE_INT64, 0, u"i"_s));
    columns.AddField(CAttrField(ATTRTYPE_FIXSTRING, 600, u"f"_s));
    columns.AddField(CAttrField(ATTRTYPE_DATETIME, 0, u"d"_s));
    CVectorGeoLayer* layer = NewLayer(u"widths"_s, columns);
    ASSERT_TRUE(layer);
    Add(layer, 1, {Points({CVectorPoint{1, 2, 0, 0}})}, {u"abc"_s});
    Add(layer, 2, {Points({CVectorPoint{1, 2, 0, 0}})}, {u"abcdefg"_s});
    std::vector<CGisDataExchange::SExportLayerToMif_Column> out;
    int bytes = -1;
    ASSERT_EQ(CGisDataExchange::ExportLayerToMif_CreateColumnArray(layer, out, true, &bytes), nullptr);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].m_definition, u"  s Char(7)\n"_s);
    EXPECT_EQ(out[1].m_definition, u"  i Integer\n"_s);
    EXPECT_EQ(out[2].m_definition, u"  f Char(254)\n"_s);  // 300 characters, cut to the MIF limit
    // Record bytes add up the text widths, 4 for the integer and 8 for the date: 273 here, and 520
    // when the string column takes its full 254. The 64-bit column counts as 4 because it is
    // declared as Integer.
    EXPECT_EQ(bytes, 7 + 4 + 254 + 8);
    // The same vector is passed again, so the call has to replace its contents; appended entries
    // would leave Char(7) in out[0].
    ASSERT_EQ(CGisDataExchange::ExportLayerToMif_CreateColumnArray(layer, out, false, &bytes), nullptr);
    EXPECT_EQ(out[0].m_definition, u"  s Char(254)\n"_s);
    EXPECT_EQ(bytes, 254 + 4 + 254 + 8);
}

TEST_F(MifExportTest, AlignedTextBoxes)
{
    CVectorGeoLayer* layer = NewLayer(u"texts"_s, CAttrsDescription());
    ASSERT_TRUE(layer);
    CVectorPrimitive right = Text(u"abcd"_s, CVectorPoint{10, 10, 0, 0});  // height 2, width 0.5 * 4 heights
    // 0x20 aligns to the right. 0x80 lifts the box by its height, so it spans 10 to 12 in y
    // instead of 8 to 10.
    right.m_textPart->m_textFlags = 0x20 | 0x80;
    // The width is taken from the four characters of the text itself; doubling the quote in the
    // file doesn't widen the box.
    CVectorPrimitive centre = Text(u"ab\"c"_s, CVectorPoint{0, 0, 0, 0});
    centre.m_textPart->m_textFlags = 0x10;
    CVectorObject* o = layer->CreateNewObject(1, nullptr, 1);
    ASSERT_TRUE(o);
    o->m_primitives = {right, centre};
    o->m_entry->CalcMinMax();
    ASSERT_EQ(Hub()->ExportLayerToMif(layer, Path(u"texts"_s), nullptr), nullptr);
    const QByteArray mif = Read(Path(u"texts.mif"_s));
    // Right: back by the width (4), down by the height and up again by it (0x80).
    EXPECT_TRUE(mif.contains("   \"abcd\"\r\n   6.00000 10.00000 10.00000 12.00000\r\n")) << mif.toStdString();
    EXPECT_TRUE(mif.contains("Justify Right\r\n"));
    // Centre: back by half the width (2 of 4), down by the height; the quote doubled.
    EXPECT_TRUE(mif.contains("   \"ab\"\"c\"\r\n   -2.00000 -2.00000 2.00000 0.00000\r\n"));
    EXPECT_TRUE(mif.contains("Justify Center\r\n"));
    // Both texts belong to object 1, so its UID row is written once for each of them.
    EXPECT_EQ(Read(Path(u"texts.mid"_s)), "1\r\n1\r\n");
}
// Every column type, geometry kind, style and awkward value exported, compared byte for byte with
// files recorded from the earlier writer (tests/data/exchange). A mismatch writes the current
// files next to the test binary for diffing.
TEST_F(MifExportTest, FilesAsRecorded)
{
    CAttrsDescription columns;
    columns.AddField(CAttrField(ATTRTYPE_INT, 0, u"n"_s));
    columns.AddField(CAttrField(ATTRTYPE_INT64, 0, u"big"_s));
    columns.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, u"x"_s));
    columns.AddField(CAttrField(ATTRTYPE_STRING, 0, u"s"_s));
    columns.AddField(CAttrField(ATTRTYPE_FIXSTRING, 12, u"f"_s));
    columns.AddField(CAttrField(ATTRTYPE_DATETIME, 0, u"d"_s));
    columns.AddField(CAttrField(ATTRTYPE_BINARY, 0, u"b"_s));
    // Rows for the columns in order, without the binary one. They hold the integer limits, quotes,
    // line breaks, characters outside Windows-1251 and a null character, which survives because
    // fromUtf16 is given the length 5. Short rows leave the later columns unset.
    const QStringList values[] = {
        {u"7"_s, u"-9000000000"_s, u"1.5"_s, u"say \"hi\"\nthere\r"_s, u"abcd"_s, u"31.12.2023 23:59:58.123"_s},
        {u"-2147483648"_s, u"9223372036854775807"_s, u"-0.000001"_s, u"Кадастровый \"квартал\" №5"_s, u"уч\"ок"_s,
         u"01.01.1970 00:00:00.000"_s},
        {u"0"_s, u"0"_s, u"1e20"_s, QString::fromUtf16(u"ab\0cd", 5), u"\"\"\""_s, u"29.02.2024 12:00:00.001"_s},
        {u"12"_s, u"-1"_s, u"123456.7890123"_s, u"中文 и \U0001F600 ok"_s, u"abcdef"_s},
        {u"13"_s, u"-5"_s},
        {u"14"_s, u"5"_s, u"-42"_s, u"long"_s, u"z"_s, u"15.06.2020 08:30:00.500"_s},
    };
    // Both fractions are exact in binary, so rounding meets a true half: 7400000.015625 at five
    // decimals and 37.001953125 at eight. A different rounding rule would change the last digit.
    const double tie = 7400000.015625, tie8 = 37.001953125;
    // These points also bring in negative zero, negative values close to zero, very large numbers,
    // NaN and both infinities, and 0.999995, which sits at the edge of carrying over to 1.
    const CVectorPoint a{0, 0, 0, 0}, b{10.5, -0.0, 0, 0}, c{tie, 6000000.984375, 0, 0}, d{-1e-7, -6e-6, 0, 0},
        e{123456789.123456789, -98765.4321, 0, 0}, f{-0.015625, 1e15, 0, 0}, g{tie8, -tie8, 0, 0},
        h{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0, 0},
        k{1e300, -std::numeric_limits<double>::infinity(), 0, 0}, m{0.999995, 99999.999995, 0, 0};
    // Puts the same ten objects into whichever layer it is given, with UIDs from 100. The second
    // argument is the length of the long text placed in object 5.
    auto fill = [&](CVectorGeoLayer* layer, int longest) {
        std::vector<std::vector<CVectorPrimitive>> objects = {
            {Shape(CVectorPrimitive::TYPE_POLYGON, {{a, b, c, e}, {d, f, g}})},
            {Shape(CVectorPrimitive::TYPE_POLYLINE, {{a, b, c, d, e, f, g, m}})},
            {Shape(CVectorPrimitive::TYPE_POLYLINE, {{a, c}, {e, g, m}, {b, d}})},
            {Points({e})},
            {Points({a, c, m})},
            {Shape(CVectorPrimitive::TYPE_POLYGON, {{a, b, c}}), Shape(CVectorPrimitive::TYPE_POLYGON, {{d, e, f, g}}),
             Shape(CVectorPrimitive::TYPE_POLYLINE, {{m, a}}), Points({g}), Points({f})},
            {Shape(CVectorPrimitive::TYPE_POLYLINE, {{h, k, a}}), Points({h})},
            {Shape(CVectorPrimitive::TYPE_NONE, {})},
            {Text(u"одна строка"_s, c), Shape(CVectorPrimitive::TYPE_POLYGON, {{a, b, e}}), Text(u"two \"q\""_s, d)},
            {Shape(CVectorPrimitive::TYPE_POLYGON, {{m, g, e, d, c}})},
        };
        for (size_t i = 0; i < objects.size(); ++i) {
            QStringList row = layer->m_attrDescription.GetFieldsCount() ? values[i % std::size(values)] : QStringList();
            // Object 5 uses the last row of values, which has all six entries, so index 3 exists;
            // the two-entry row before it would not do. The list is a copy, and the table stays as
            // it is for the next layer.
            if (i == 5 && !row.isEmpty()) row[3] = QString(longest, u'w');
            CVectorObjIndex* entry = Add(layer, int64_t(100 + i), objects[i], row);
            // Selects objects 1, 4 and 7: a polyline, a multipoint and the object without
            // geometry. They are the ones the selected-only export has to pick out.
            if (i % 3 == 1) entry->m_flags |= VOI_SELECTED;
            // The style values are derived from the index so that they vary between objects and
            // stay the same on each run. Odd objects get a negative line width (object 3 has
            // -1.05), and every third one a background colour with a zero top byte. Changing a
            // formula here makes the recorded files differ.
            CVectorObjectStyle& style = entry->m_object->m_style;
            style.m_fillType = uint32_t(i % 4);
            style.m_fillValue = uint32_t(i * 3 % 9);
            style.m_fillForeground = 0xFF000000u | uint32_t(i * 0x10203);
            style.m_fillBackground = (i % 3 ? 0xFF000000u : 0u) | uint32_t(i * 0x30201);
            style.m_lineType = uint32_t(i % 3);
            style.m_lineValue = uint32_t(i);
            style.m_lineWidth = i % 2 ? -0.35f * float(i) : float(i);
            style.m_lineColor1 = uint32_t(0xFF0000u + i);
            style.m_polyLineType = uint32_t((i + 1) % 3);
            style.m_polyLineValue = uint32_t(i + 2);
            style.m_polyLineWidth = float(i) / 2;
            style.m_polyLineColor1 = uint32_t(0x00FF00u + i);
            // Object 8 begins with a text primitive, so m_textPart is there to be changed. The new
            // direction point lies one unit right and one up, which slants the text by 45 degrees.
            if (i == 8) {
                CTextPrimitive* text = entry->m_object->m_primitives[0].m_textPart.get();
                text->m_textFlags = 0x10 | 0x40 | 0x2;
                text->m_direction = CVectorPoint{c.x + 1, c.y + 1, 0, 0};
                text->m_backgroundColor = 0xFF123456;
                text->m_fontFace = u"Times New Roman"_s;
            }
        }
    };
    CVectorGeoLayer* plane = NewLayer(u"plane"_s, columns);
    ASSERT_TRUE(plane);
    // 300 characters exceed the 254 that a MIF text column can hold. The 30 used for the
    // geographic layer is its longest string, and that layer is exported with recalculated widths.
    fill(plane, 300);
    // A row of attributes alone and an object without them.
    CVectorObject* row = plane->CreateNewObject(200, nullptr, CVectorObject::PART_TAB);
    ASSERT_TRUE(row);
    ASSERT_EQ(plane->UpdateAttrValueAsString(row->m_entry, 0, u"99"_s, nullptr, nullptr, nullptr), nullptr);
    CVectorObject* shape = plane->CreateNewObject(201, nullptr, CVectorObject::PART_MAP);
    ASSERT_TRUE(shape);
    shape->m_primitives = {Points({a})};
    shape->m_entry->CalcMinMax();
    CVectorGeoLayer* geo = NewLayer(u"geo"_s, columns);
    ASSERT_TRUE(geo);
    geo->m_projection.m_type = CGeoProjection::eGeographic;
    fill(geo, 30);
    CVectorGeoLayer* bare = NewLayer(u"bare"_s, CAttrsDescription());
    ASSERT_TRUE(bare);
    fill(bare, 0);

    SExportParams recalc, selected;
    recalc.m_recalcTextWidths = true;
    selected.m_selectedOnly = true;
    // The name serves both as the export target and as part of the recorded file's name. One layer
    // is exported twice, whole and with the selection only.
    const struct {
        CVectorGeoLayer* layer;
        const char* name;
        const SExportParams* params;
    } cases[] = {{plane, "plane", nullptr}, {plane, "plane_selected", &selected}, {geo, "geo", &recalc}, {bare, "bare", nullptr}};
    for (const auto& t : cases) {
        const QString name = QString::fromLatin1(t.name);
        ASSERT_EQ(Hub()->ExportLayerToMif(t.layer, Path(name), t.params), nullptr) << t.name;
        for (const char* ext : {".mif", ".mid"}) {
            const QByteArray written = Read(Path(name + QLatin1String(ext)));
            const QString recorded = QStringLiteral(VELTA_TEST_DATA "/exchange/mif_export_") + name + QLatin1String(ext);
            // A recorded file that can't be opened reads as empty, so it counts as a mismatch and
            // the current output is still saved for diffing.
            const bool same = written == Read(recorded);
            EXPECT_TRUE(same) << t.name << ext;
            if (!same) {
                QFile out(QStringLiteral(VELTA_BUILD_DIR "/tests/mif_export_") + name + QLatin1String(ext));
                if (out.open(QIODevice::WriteOnly)) out.write(written);
            }
        }
    }
}
}  // namespace
