#include "ExchangeTestSupport.h"

#include "model/objects/VectorObject.h"
#include "platform/file/File.h"
#include "platform/text/CodePage.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// The dump's rows without the header line.
QStringList Rows(const QString& dump)
{
    QStringList rows = dump.split(u'\n', Qt::SkipEmptyParts);
    if (!rows.isEmpty()) rows.removeFirst();
    return rows;
}

TEST_F(ExchangeTest, MifColumnsBecomeFieldsAndRowsTheirValues)
{
    const QByteArray mif = MifHeader("Columns 6\n  s Char(10)\n  l Logical\n  d Date\n  t Time\n  dt DateTime\n  f Decimal(8,2)\n") +
                           "Point 1 2\nPoint 3 4\nPoint 5 6\n";
    // A quoted value with a doubled quote and the delimiter; T/F logicals; dates of 8 and 17
    // digits, a time without milliseconds; the third row is missing (every cell set from an
    // empty text, which leaves the new row's numbers at 0).
    const QByteArray mid = "\"a\"\"b,c\",T,20240229,101112,20231231235958123,1.25\n"
                           "\"\",F,2024,101112345,2023,2\n";
    SImportParams params;
    params.m_mifPointAsText = false;
    CVectorGeoLayer* layer = ImportMif(mif, &mid, Path(u"cols"_s), params);
    ASSERT_TRUE(layer);
    const CAttrsDescription& d = layer->m_attrDescription;
    ASSERT_EQ(d.GetFieldsCount(), 6);
    EXPECT_EQ(d.GetField(0).m_type, uint32_t(ATTRTYPE_STRING));
    EXPECT_EQ(d.GetField(1).m_type, uint32_t(ATTRTYPE_INT));
    for (int i = 2; i < 5; ++i) EXPECT_EQ(d.GetField(i).m_type, uint32_t(ATTRTYPE_DATETIME));
    EXPECT_EQ(d.GetField(5).m_type, uint32_t(ATTRTYPE_DOUBLE));
    Save(layer);
    EXPECT_EQ(Rows(Dump(Path(u"cols"_s))),
              (QStringList{u"0\t1\t0\t0\t0\t0\ta\"b,c\t1\t20240229000000000\t16010101000000000\t20231231235958123\t1.25"_s,
                           u"1\t1\t0\t0\t0\t0\t\t0\t16010101000000000\t16010101101112345\t16010101000000000\t2"_s,
                           u"2\t1\t0\t0\t0\t0\t\t0\t16010101000000000\t16010101000000000\t16010101000000000\t0"_s}));

    SImportParams fixed;
    fixed.m_mifVarWChar = false;
    CVectorGeoLayer* second = ImportMif(MifHeader("Columns 1\n  s Char(10)\n") + "Point 1 2\n", nullptr, Path(u"fixed"_s), fixed);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->m_attrDescription.GetField(0).m_type, uint32_t(ATTRTYPE_FIXSTRING));
    EXPECT_EQ(second->m_attrDescription.GetField(0).m_length, 20u);
}

TEST_F(ExchangeTest, MifNonEarthUnitsScaleAndNoneObjectsWithoutRowsAreDropped)
{
    const QByteArray header = "Version 300\nCoordSys NonEarth Units \"km\" Bounds (0, 0) (100, 100)\nColumns 1\n  a Integer\nData\n";
    CVectorGeoLayer* layer = ImportMif(header + "Pline 2\n1 2\n3 2\nNone\nPoint 1 1\n", nullptr, Path(u"km"_s));
    ASSERT_TRUE(layer);
    Save(layer);
    // Without a MID file the None object is dropped; the points are in metres.
    const QStringList rows = Rows(Dump(Path(u"km"_s)));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].startsWith(u"0\t2\t1\t2\t0\t2000\t"_s)) << rows[0].toStdString();

    // An earth system keeps the numbers.
    CVectorGeoLayer* earth = ImportMif("Version 300\nCoordSys Earth Projection 1, 104\nColumns 1\n  a Integer\nData\nPline 2\n1 2\n3 2\n",
                                       nullptr, Path(u"deg"_s));
    ASSERT_TRUE(earth);
    Save(earth);
    EXPECT_TRUE(Rows(Dump(Path(u"deg"_s))).value(0).startsWith(u"0\t2\t1\t2\t0\t2\t"_s));
}

TEST_F(ExchangeTest, MifImportTakesUidsInBatchesOfAThousand)
{
    QByteArray body;
    for (int i = 0; i < 2500; ++i) body += "Point " + QByteArray::number(i) + " 0\n";
    CVectorGeoLayer* layer = ImportMif(MifHeader() + body, nullptr, Path(u"many"_s));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->GetNonDeletedObjectCount(), 2500);
    // Three batches: the next UID the layer hands out lies after the third.
    int64_t next = 0;
    ASSERT_EQ(Loader()->GetNewObjectUID(layer, &next, 1), nullptr);
    EXPECT_EQ(next, 3000);
    std::vector<int64_t> uids;
    layer->ForEachEntry([&](CVectorObjIndex* e) { uids.push_back(e->m_uid); });
    ASSERT_EQ(uids.size(), 2500u);
    EXPECT_EQ(uids.front(), 0);
    EXPECT_EQ(uids.back(), 2499);
}

// A syntax error half way: no layer stays open and no file of it stays on disk; over an
// existing layer the old one stays as it was.
TEST_F(ExchangeTest, FailedMifImportLeavesNoHalfLayer)
{
    const QByteArray broken = MifHeader() + "Point 1 1\nPoint 2 2\nRegion x\n";
    SImportParams params;
    params.m_files = QStringList{m_files.Write(u"broken.mif"_s, broken)};
    params.m_target = Path(u"half"_s);
    params.m_overwritePolicy = 1;
    CGeoLayersArray out;
    const int before = m_gis->GetLayersCount();
    CGisError* e = m_gis->LayersImport(&params, &out);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(m_gis->GetLayersCount(), before);
    EXPECT_EQ(QDir(m_files.m_dir.path()).entryList({u"half*"_s}), QStringList());

    CVectorGeoLayer* old = ImportMif(MifHeader() + "Point 7 7\n", nullptr, Path(u"keep"_s));
    ASSERT_TRUE(old);
    Save(old);
    const QString dump = Dump(Path(u"keep"_s));
    ASSERT_TRUE(m_gis->DoCloseLayer(old, false));
    params.m_target = Path(u"keep"_s);
    e = m_gis->LayersImport(&params, &out);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Dump(Path(u"keep"_s)), dump);
    EXPECT_EQ(QDir(m_files.m_dir.path()).entryList({u"keep.*"_s}),
              (QStringList{u"keep.geoind"_s, u"keep.geomap"_s, u"keep.geotab"_s}));

    // A sound import over it replaces it whole.
    CVectorGeoLayer* again = ImportMif(MifHeader() + "Point 1 1\nPoint 2 2\n", nullptr, Path(u"keep"_s));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetStoragePath(), Path(u"keep"_s));
    EXPECT_EQ(Rows(Dump(Path(u"keep"_s))).size(), 2);
    EXPECT_EQ(QDir(m_files.m_dir.path()).entryList({u"keep.*"_s}).size(), 3);
}
}  // namespace

namespace {

// "name=value" for every field of every feature ogrinfo shows, in order.
QStringList OgrCells(const QString& info)
{
    QStringList cells;
    static const QRegularExpression field(u"^  (.+) \\((?:String|Integer|Real)\\) = (.*)$"_s);
    for (const QString& line : info.split(u'\n')) {
        const QRegularExpressionMatch m = field.match(line);
        if (m.hasMatch()) cells << m.captured(1) + u'=' + m.captured(2);
    }
    return cells;
}

}  // namespace

// Column names and text values go through the file's charset, as ogrinfo reads them.
TEST_F(ExchangeTest, MifCharsetAppliesToColumnNamesAndValues)
{
    const QString header = u"Version 300\nCharset \"%1\"\nDelimiter \",\"\nColumns 2\n  Имя Char(40)\n  Район Char(20)\nData\n"
                           u"Point 1 2\nPoint 3 4\n"_s;
    const QString rows = u"\"Участок №1\",\"Северный\"\n\"Ёлки, зелёные\",\"Южный\"\n"_s;
    const struct {
        const char* charset;
        int codePage;
    } cases[] = {{"UTF-8", plat::CP_UTF8}, {"WindowsCyrillic", 1251}};
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.charset).remove(u'-');
        const QByteArray mif = plat::EncodeCodePage(header.arg(QLatin1String(c.charset)), c.codePage);
        const QByteArray mid = plat::EncodeCodePage(rows, c.codePage);
        CVectorGeoLayer* layer = ImportMif(mif, &mid, Path(name));
        ASSERT_TRUE(layer) << c.charset;
        QStringList ours;
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            if (!e->HasAttributes()) return;
            EXPECT_EQ(layer->LoadObject(e, 3), nullptr);
            for (int i = 0; i < layer->m_attrDescription.GetFieldsCount(); ++i)
                ours << layer->GetAttrColumnName(i) + u'=' + layer->AttrGetAsString(e, i);
        });
        const QStringList theirs = OgrCells(OgrInfo(Path(name + u"_src.mif"_s)));
        ASSERT_EQ(theirs.size(), 4) << c.charset;
        EXPECT_EQ(theirs[0], u"Имя=Участок №1"_s) << c.charset;
        EXPECT_EQ(ours, theirs) << c.charset << ": " << ours.join(u'|').toStdString();
    }
}
