/*
 * Writes MIF/MID pairs and checks them by their bytes, by reading them back through the same class
 * and by running ogrinfo on the result. The first test takes a hand-written source through objects
 * into a new file and back into objects, then compares both sets. The second works on the header
 * alone: its bounds have a place of constant length, filled in after the rows are written. That
 * order matters, because the extent is known only once the objects have gone out.
 */
#include "MifTestSupport.h"
#include "model/objects/VectorObject.h"

#include <QProcess>
#include <memory>

using namespace Qt::StringLiterals;
using CMif = CMapinfoInterchangeFormat;

namespace {
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Reads a MIF back through our reader: the objects and their rows.
std::vector<std::unique_ptr<CMif::CMifObject>> ReadBack(const QString& path, CMif& format)
{
    // The unique_ptrs take over the raw pointers that ReadMifObject returns; a null return ends
    // the loop.
    std::vector<std::unique_ptr<CMif::CMifObject>> objects;
    // An empty string is the success result of these calls, any other text is the error.
    EXPECT_EQ(format.StartReadFile(path), QString());
    while (CMif::CMifObject* o = format.ReadMifObject(true, false)) objects.emplace_back(o);
    return objects;
}

TEST(MifWriter, OwnWriterRewritesBoundsAndGdalReadsIt)
{
    CMifFiles files;
    // The second ring of the region does not repeat its first point while the first ring does, so
    // both forms pass through the reader. The other objects bring a two-part smoothed line, a
    // point with fractions, a two-line text and a mixed collection.
    const QString source = files.Write(
        u"src.mif"_s,
        "Version 300\nCharset \"WindowsCyrillic\"\nDelimiter \",\"\n"
        "CoordSys Earth Projection 8, 1001, \"m\", 39, 0, 1, 7500000, 0\n"
        "Columns 2\n  id Integer\n  name Char(20)\nData\n"
        "Region 2\n 4\n7400000 6000000\n7400100 6000000\n7400100 6000100\n7400000 6000000\n"
        " 3\n7400010 6000010\n7400020 6000010\n7400010 6000020\n Pen (20,2,255) Brush (5,16711680,65535)\n"
        "Pline Multiple 2\n 2\n7399000 5999000\n7399001 5999001\n 2\n7399002 5999002\n7399003 5999003\n"
        " Pen (1,2,0)\n Smooth\n"
        "Point 7401000.5 6001000.25\n Symbol (35,255,12)\n"
        "Text\n \"two\\nlines\"\n 7400000 6000000 7400100 6000020\n Font (\"Arial\",0,12,0)\n Justify Center\n"
        "Collection 2\nMultipoint 2\n7400000 6000000\n7400001 6000001\nPline 2\n7400000 6000000\n7400005 6000005\n");
    // One row for each of the five objects, in the same order. The first name is in single-byte
    // Cyrillic, as the Charset line says.
    files.Write(u"src.mid"_s, "1,\"\xEF\xE5\xF0\xE2\xFB\xE9\"\n2,\"b\"\n3,\"c\"\n4,\"d\"\n5,\"e\"\n");

    CMif in(4096, 4096);
    auto objects = ReadBack(source, in);
    ASSERT_EQ(objects.size(), 5u);

    const QString target = files.m_dir.filePath(u"out.mif"_s);
    CMif out(4096, 4096);
    // Columns and projection are filled by the read above and must be copied before
    // StartWriteFile, which writes the header from them.
    out.m_columns = in.m_columns;
    out.m_projection = in.m_projection;
    out.m_projection.m_projectionGiven = true;
    ASSERT_EQ(out.StartWriteFile(target, true, true), QString());
    for (auto& o : objects) ASSERT_EQ(o->WriteToMif(&out), QString());
    ASSERT_TRUE(out.m_hasMinMax);
    // The extent runs from the first Pline point (7399000, 5999000) to the Point (7401000.5,
    // 6001000.25), gathered by the WriteToMif calls.
    ASSERT_EQ(out.WriteMinMax(out.m_min[0], out.m_min[1], out.m_max[0], out.m_max[1]), QString());
    out.Close();

    const QByteArray mif = ReadAll(target);
    EXPECT_TRUE(mif.startsWith("Version   300\r\nCharset \"WindowsCyrillic\"\r\nDelimiter \",\"\r\n"));
    // The two corners take 65 characters, so spaces fill the rest of the place; four of them are
    // part of the check.
    EXPECT_TRUE(mif.contains("CoordSys Earth Projection 8, 1001, \"m\", 39.000000, 0.000000, 1.000000, "
                             "7500000.000000, 0.000000 Bounds (7399000.000000, 5999000.000000) "
                             "(7401000.500000, 6001000.250000)    "));
    EXPECT_TRUE(mif.contains("7401000.50000 6001000.25000\r\n"));
    // Fourteen bytes cover the first row with its CR LF and the start of the second: 10 + 2 + 2.
    // The name must come out in the same single-byte charset.
    EXPECT_EQ(ReadAll(files.m_dir.filePath(u"out.mid"_s)).left(14), QByteArray("1,\"\xEF\xE5\xF0\xE2\xFB\xE9\"\r\n2,"));

    // Our reader reads it back as it was.
    CMif again(4096, 4096);
    auto back = ReadBack(target, again);
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(again.m_projection.m_type, 8);
    EXPECT_EQ(again.m_projection.m_falseEasting, 7500000);
    EXPECT_EQ(again.m_projection.m_bounds[2], 7401000.5);
    for (size_t i = 0; i < back.size(); ++i) {
        // The indexes fit both lists, as each was asserted to hold five objects.
        EXPECT_EQ(back[i]->m_type, objects[i]->m_type);
        EXPECT_EQ(back[i]->m_midRow, objects[i]->m_midRow);
        CVectorObject a, b;
        objects[i]->ConvertToVectorObject(&a, nullptr, nullptr);
        back[i]->ConvertToVectorObject(&b, nullptr, nullptr);
        EXPECT_TRUE(a == b) << i;
        EXPECT_TRUE(a.m_style == b.m_style) << i;
    }

    // GDAL reads the same objects, values and system.
    QProcess ogr;
    ogr.start(u"ogrinfo"_s, {u"-ro"_s, u"-al"_s, target});
    // This also fails when ogrinfo cannot be started, for instance when it is not on the PATH.
    ASSERT_TRUE(ogr.waitForFinished(60000));
    const QString info = QString::fromUtf8(ogr.readAllStandardOutput());
    EXPECT_EQ(ogr.exitCode(), 0) << ogr.readAllStandardError().toStdString();
    EXPECT_EQ(info.count(u"OGRFeature(out):"_s), 5) << info.toStdString();
    // The line precedes the multipoint here, although the source lists them the other way round.
    EXPECT_TRUE(info.contains(u"GEOMETRYCOLLECTION (LINESTRING (7400000 6000000,7400005 6000005),MULTIPOINT"_s));
    EXPECT_TRUE(info.contains(u"id (Integer) = 5"_s));
    EXPECT_TRUE(info.contains(u"Gauss-Kruger"_s) || info.contains(u"Transverse_Mercator"_s) ||
                info.contains(u"Transverse Mercator"_s))
        << info.toStdString();
    EXPECT_TRUE(info.contains(u"POINT (7401000.5 6001000.25)"_s)) << info.toStdString();
    EXPECT_TRUE(info.contains(u"Extent: (7399000.000000, 5999000.000000) - (7401000.500000, 6001000.250000)"_s))
        << info.toStdString();
}

TEST(MifWriter, BoundsNeverPassTheirPlace)
{
    CMifFiles files;
    const QString target = files.m_dir.filePath(u"n.mif"_s);
    CMif out(0, 0);
    out.m_columns.push_back({"a", CMif::COL_INTEGER, 0, 0});
    out.m_projection.m_present = true;
    out.m_projection.m_earth = false;
    out.m_projection.m_units = u"m"_s;
    ASSERT_EQ(out.StartWriteFile(target, false, true), QString());
    ASSERT_EQ(out.WriteString("None\r\n"), QString());
    // Too long for "%f": written rounded outwards as whole numbers.
    ASSERT_EQ(out.WriteMinMax(-1.5e40, -2.5, 3.5e40, 4.5), QString());
    out.Close();
    const QByteArray after = ReadAll(target);
    // The place stays exactly 100 characters long.
    EXPECT_EQ(after.indexOf("\r\nColumns") - (after.indexOf("Bounds ") + 7), 100);
    EXPECT_TRUE(after.contains(", -3) (") && after.contains(", 5)") && !after.contains(".000000")) << after.data();
    // The row written before the bounds must still be the end of the file.
    EXPECT_TRUE(after.endsWith("None\r\n"));
    const QString wrong = files.m_dir.filePath(u"w.mif"_s);
    CMif bad(0, 0);
    // 99 is no column type the writer accepts, so the header call itself must return the error.
    bad.m_columns.push_back({"a", 99, 0, 0});
    EXPECT_EQ(bad.StartWriteFile(wrong, false, false), u"CMapinfoInterchangeFormat::StartWriteFile, ошибка структуры"_s);
    CMif::CText label;
    label.m_labelLineType = 5;
    EXPECT_EQ(label.WriteToMif(&out), u"не корректный параметр m_labelLineType"_s);
}
}  // namespace
