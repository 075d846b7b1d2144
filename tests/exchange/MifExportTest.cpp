#include "ExchangeTestSupport.h"

#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/TextLine.h"
#include "model/primitives/TextPrimitive.h"
#include "platform/file/File.h"
#include "platform/file/FileFaults.h"

using namespace Qt::StringLiterals;

namespace {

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
        EXPECT_EQ(Loader()->CreateNewLayer(&storage, d.GetFieldsCount() ? 3 : 1, nullptr, &d), nullptr);
        CVectorGeoLayer* layer = nullptr;
        EXPECT_EQ(m_gis->OpenVectorLayer(storage, &layer), nullptr);
        return layer;
    }
    CVectorObjIndex* Add(CVectorGeoLayer* layer, int64_t uid, std::vector<CVectorPrimitive> primitives,
                         const QStringList& values = {})
    {
        CVectorObject* o = layer->CreateNewObject(uid, nullptr, 3);
        EXPECT_TRUE(o);
        o->m_primitives = std::move(primitives);
        o->m_entry->CalcMinMax();
        for (int i = 0; i < values.size(); ++i)
            EXPECT_EQ(layer->UpdateAttrValueAsString(o->m_entry, i, values[i], nullptr, nullptr, nullptr), nullptr);
        return o->m_entry;
    }
    QByteArray Read(const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
};

TEST_F(MifExportTest, ObjectsAndValuesAsOgrReadsThem)
{
    CAttrsDescription columns;
    columns.AddField(CAttrField(ATTRTYPE_INT, 0, u"n"_s));
    columns.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, u"x"_s));
    columns.AddField(CAttrField(ATTRTYPE_STRING, 0, u"s"_s));
    columns.AddField(CAttrField(ATTRTYPE_FIXSTRING, 8, u"f"_s));
    columns.AddField(CAttrField(ATTRTYPE_DATETIME, 0, u"d"_s));
    columns.AddField(CAttrField(ATTRTYPE_BINARY, 0, u"b"_s));
    CVectorGeoLayer* layer = NewLayer(u"src"_s, columns);
    ASSERT_TRUE(layer);
    const CVectorPoint a{0, 0, 0, 0}, b{10, 0, 0, 0}, c{10, 10, 0, 0}, d{0, 10, 0, 0};
    Add(layer, 1, {Shape(CVectorPrimitive::TYPE_POLYGON, {{a, b, c, d}})},
        {u"7"_s, u"1.5"_s, u"say \"hi\"\nthere"_s, u"abcd"_s, u"31.12.2023 23:59:58.123"_s});
    Add(layer, 2, {Shape(CVectorPrimitive::TYPE_POLYLINE, {{a, b}, {c, d}})}, {u"8"_s});
    Add(layer, 3, {Points({a, c})}, {u"9"_s});
    Add(layer, 4, {Points({b})}, {u"10"_s});
    Add(layer, 5, {Shape(CVectorPrimitive::TYPE_POLYGON, {{a, b, c}}), Text(u"one"_s, a), Text(u"two"_s, c)}, {u"11"_s});
    Add(layer, 6, {Shape(CVectorPrimitive::TYPE_NONE, {})}, {u"12"_s});
    Add(layer, 7, {Shape(CVectorPrimitive::TYPE_POLYLINE, {{a, c}}), Points({b})}, {u"13"_s});

    const QString target = Path(u"out.MIF"_s);
    ASSERT_EQ(Hub()->ExportLayerToMif(layer, target, nullptr), nullptr);
    const QByteArray mif = Read(Path(u"out.mif"_s));
    EXPECT_TRUE(mif.startsWith("Version   300\r\nCharset \"WindowsCyrillic\"\r\nDelimiter \",\"\r\n"));
    EXPECT_TRUE(mif.contains("Columns 5\r\n  n Integer\r\n  x Float\r\n  s Char(254)\r\n  f Char(4)\r\n  d DateTime\r\nData\r\n"));
    EXPECT_TRUE(mif.contains("Region 1\r\n   5\r\n0.00000 0.00000\r\n10.00000 0.00000\r\n10.00000 10.00000\r\n"
                             "0.00000 10.00000\r\n0.00000 0.00000\r\n"));
    EXPECT_TRUE(mif.contains("Pline Multiple 2\r\n   2\r\n"));
    EXPECT_TRUE(mif.contains("Multipoint 2\r\n0.00000 0.00000\r\n10.00000 10.00000\r\n"));
    EXPECT_TRUE(mif.contains("Point 10.00000 0.00000\r\n"));
    EXPECT_TRUE(mif.contains("Collection 2\r\n"));
    EXPECT_TRUE(mif.contains("Text\r\n   \"one\"\r\n   0.00000 -2.00000 3.00000 0.00000\r\n   Font(\"Arial\", 0, 0, 0)\r\n"));
    EXPECT_TRUE(mif.contains("none\r\n"));
    const QByteArray mid = Read(Path(u"out.mid"_s));
    const QList<QByteArray> rows = mid.split('\n');
    ASSERT_EQ(rows.size(), 10);  // 1 + 1 + 1 + 1 + 3 + 1 + 1 rows and the end
    EXPECT_EQ(rows[0], "7,1.5,\"say \"\"hi\"\" there\",\"abcd\",20231231235958123\r");
    EXPECT_EQ(rows[4], rows[5]);
    EXPECT_EQ(rows[4], rows[6]);
    EXPECT_TRUE(rows[6].startsWith("11,"));
    EXPECT_TRUE(rows[7].startsWith("12,"));

    const QString info = OgrInfo(Path(u"out.mif"_s));
    EXPECT_TRUE(info.contains(u"OGRFeature(out):9\n"_s)) << info.toStdString();
    EXPECT_FALSE(info.contains(u"OGRFeature(out):10\n"_s));
    EXPECT_TRUE(info.contains(u"POLYGON ((0 0,10 0,10 10,0 10,0 0))"_s));
    EXPECT_TRUE(info.contains(u"MULTILINESTRING ((0 0,10 0),(10 10,0 10))"_s));
    EXPECT_TRUE(info.contains(u"MULTIPOINT ((0 0),(10 10))"_s));
    EXPECT_TRUE(info.contains(u"s (String) = say \"hi\" there"_s));
    EXPECT_TRUE(info.contains(u"d (DateTime) = 2023/12/31 23:59:58.123"_s));
    EXPECT_TRUE(info.contains(u"GEOMETRYCOLLECTION (LINESTRING (0 0,10 10),MULTIPOINT ((10 0)))"_s));
}

TEST_F(MifExportTest, CoordSysAndValuesRoundTripThroughOgr)
{
    const QByteArray source = "Version 300\nCharset \"WindowsCyrillic\"\nDelimiter \";\"\n"
                              "CoordSys Earth Projection 8, 1001, \"m\", 39, 0, 1, 7500000, 0\n"
                              "Columns 2\n  id Integer\n  name Char(20)\nData\nPoint 7400000 6000000\nPoint 7400100 6000100\n";
    const QByteArray mid = "1;\"\xC0\xE1\"\n2;\"x\"\n";
    SImportParams params;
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
    plat::SetFileFaultHook([](const plat::SFileOpInfo& op) {
        return op.op == plat::FileOp::Write ? plat::FileFault::NoSpace : plat::FileFault::None;
    });
    CGisError* e = Hub()->ExportLayerToMif(layer, Path(u"full"_s), nullptr);
    plat::SetFileFaultHook(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 102);
    EXPECT_FALSE(plat::FileExists(Path(u"full.mif"_s)));
    EXPECT_FALSE(plat::FileExists(Path(u"full.mid"_s)));
}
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
    EXPECT_EQ(bytes, 7 + 4 + 254 + 8);
    ASSERT_EQ(CGisDataExchange::ExportLayerToMif_CreateColumnArray(layer, out, false, &bytes), nullptr);
    EXPECT_EQ(out[0].m_definition, u"  s Char(254)\n"_s);
    EXPECT_EQ(bytes, 254 + 4 + 254 + 8);
}

TEST_F(MifExportTest, AlignedTextBoxes)
{
    CVectorGeoLayer* layer = NewLayer(u"texts"_s, CAttrsDescription());
    ASSERT_TRUE(layer);
    CVectorPrimitive right = Text(u"abcd"_s, CVectorPoint{10, 10, 0, 0});  // height 2, width 0.5 * 4 heights
    right.m_textPart->m_textFlags = 0x20 | 0x80;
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
    EXPECT_EQ(Read(Path(u"texts.mid"_s)), "1\r\n1\r\n");
}
}  // namespace
