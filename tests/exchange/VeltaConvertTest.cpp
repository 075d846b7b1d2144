/*
 * Runs the built velta-convert program as a child process and compares its output, error text and
 * exit code with exact expectations. The tests write small MIF and MID inputs through CMifFiles
 * and hand the program their paths. The last test chains the steps: it imports into a stored
 * layer, dumps that layer, exports it again and has ogrinfo read the result.
 */
#include "MifTestSupport.h"

#include <QProcess>

using namespace Qt::StringLiterals;

namespace {
QString RunTool(const QStringList& args, int* exitCode, QString* error = nullptr)
{
    QProcess p;
    p.start(QStringLiteral(VELTA_BIN_DIR "/velta-convert"), args);
    // The exit code and both output channels are read only after the process has ended, so the
    // texts are complete. The limit is 60 seconds.
    EXPECT_TRUE(p.waitForFinished(60000));
    *exitCode = p.exitCode();
    if (error) *error = QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(VeltaConvert, DumpPrintsObjectsMeasuresAndRows)
{
    CMifFiles files;
    const QString mif = files.Write(
        u"d.mif"_s,
        "Version 300\nCharset \"WindowsCyrillic\"\nDelimiter \";\"\nColumns 2\n  \xC8\xEC\xFF Char(20)\n  n Float\nData\n"
        "Region 2\n 5\n0 0\n10 0\n10 10\n0 10\n0 0\n 4\n2 2\n4 2\n4 4\n2 4\n"
        "Pline Multiple 2\n 2\n0 0\n3 4\n 2\n0 0\n0 0.1\n"
        "Point 1 2\nNone\nFrame (0, 0) (1, 1)\nCollection 2\nMultipoint 2\n0 0\n1 1\nPline 2\n0 0\n1 0\n");
    // The rows pair with the MIF objects by order. The first text holds a tab, the second a line
    // feed inside the quotes and a final backslash; the dump must escape them so that each object
    // stays on one line. The bytes are Windows-1251, where \xC0 is the Cyrillic А.
    files.Write(u"d.mid"_s, "\"\xC0\tb\";1.5\n\"two\nlines\\\";2\n;\n\"x\";3\n\"y\";4\n\"z\";5\n");
    int code = -1;
    const QString out = RunTool({u"--dump"_s, mif}, &code);
    EXPECT_EQ(code, 0);
    // The closing point of a ring is not counted: 4 + 4 = 8 points. The second ring is a hole, so
    // the area is 100 - 4 = 96. The two lines give 5 + 0.1 = 5.1.
    EXPECT_EQ(out, u"#uid\tkinds\tparts\tpoints\tarea\tlength\tИмя:1\tn:5\n"
                   "1\t4\t2\t8\t96\t0\tА\\tb\t1.5\n"
                   "2\t2\t2\t4\t0\t5.1\ttwo\\nlines\\\\\t2\n"
                   "3\t8\t0\t0\t0\t0\t\t\n"
                   "4\t-\t0\t0\t0\t0\tx\t3\n"
                   "5\t0\t0\t0\t0\t0\ty\t4\n"
                   "6\t8,8,2\t1\t2\t0\t1\tz\t5\n"_s);
}

TEST(VeltaConvert, CoordSysAndErrors)
{
    CMifFiles files;
    const QString mif = files.Write(
        u"c.mif"_s, "Version 300\nCoordSys Earth Projection 8, 104, \"m\", 39, 0, 0.9996, 500000, 0\n"
                    "Columns 1\n a Integer\nData\n");
    int code = -1;
    EXPECT_EQ(RunTool({u"--coordsys"_s, mif}, &code),
              u"CoordSys Earth Projection 8, 104 , \"m\", 39.0000000000, 0, 0.9996 , 500000.000, 0.000\n"_s);
    EXPECT_EQ(code, 0);
    QString error;
    const QString bad = files.Write(u"b.mif"_s, "Version 200\nColumns 1\n a Integer\nData\n");
    EXPECT_EQ(RunTool({u"--dump"_s, bad}, &code, &error), QString());
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(error.contains(u"некорректная версия файла"_s)) << error.toStdString();
    RunTool({u"--what"_s}, &code);
    EXPECT_EQ(code, 1);
}
TEST(VeltaConvert, ImportDumpAndExportOfAStoredLayer)
{
    CMifFiles files;
    const QString mif = files.Write(u"in.mif"_s, MifHeader("Columns 3\n  n Integer\n  s Char(8)\n  d DateTime\n") +
                                                    "Pline 2\n0 0\n3 4\nRegion 1\n 4\n0 0\n2 0\n2 2\n0 0\n");
    files.Write(u"in.mid"_s, "1,\"a\\tb\",20240102030405678\n2,\"\xC0\",\n");
    const QString layer = files.m_dir.filePath(u"lay"_s);
    int code = -1;
    QString error;
    RunTool({mif, layer}, &code, &error);
    ASSERT_EQ(code, 0) << error.toStdString();
    // Uids of the stored layer start at 0, those of the MIF dump at 1. The empty date comes back
    // as 16010101000000000.
    EXPECT_EQ(RunTool({u"--dump"_s, layer + u".geoind"_s}, &code),
              u"#uid\tkinds\tparts\tpoints\tarea\tlength\tn:1\ts:5\td:4\n"
              "0\t2\t1\t2\t0\t5\t1\ta\\\\tb\t20240102030405678\n"
              "1\t4\t1\t3\t2\t0\t2\tА\t16010101000000000\n"_s);
    EXPECT_EQ(code, 0);
    const QString out = files.m_dir.filePath(u"out.mif"_s);
    RunTool({layer, out}, &code, &error);
    ASSERT_EQ(code, 0) << error.toStdString();
    QProcess ogr;
    ogr.start(u"ogrinfo"_s, {u"-ro"_s, u"-al"_s, out});
    ASSERT_TRUE(ogr.waitForFinished(60000));
    const QString info = QString::fromUtf8(ogr.readAllStandardOutput());
    EXPECT_TRUE(info.contains(u"LINESTRING (0 0,3 4)"_s)) << info.toStdString();
    EXPECT_TRUE(info.contains(u"d (DateTime) = 2024/01/02 03:04:05.678"_s));

    // Shapefiles wait for their reader.
    RunTool({files.Write(u"x.shp"_s, ""), layer + u"2"_s}, &code, &error);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(error.contains(u"shapefiles are not available"_s));
}
}  // namespace
