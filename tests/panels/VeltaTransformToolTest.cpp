// velta-transform: the lines of --dump, --map both ways, --apply and --resave, and its errors.
#include "panels/transformer/RasterTransformer.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// These tests run the velta-transform program as a separate process and check its exit code and
// tab-separated output. The fixture writes a small bitmap and a project with two rasters, one with
// four control points and one with none, so each command meets both a usable raster and one
// without a fit. Tool() runs one command to its end and returns an SRun. The last test stands
// apart: it builds its own input files, adds them by command and loads the resulting project in
// process.
struct SRun {
    int code = -1;
    QByteArray out, err;
};

// Blocks until the program exits. The process checks are EXPECT and not ASSERT because a fatal
// assertion cannot be used in a function that returns a value.
SRun Tool(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(QStringLiteral(VELTA_BIN_DIR) + u"/velta-transform"_s, args);
    EXPECT_TRUE(p.waitForStarted());
    p.write(input);
    // Closing the channel signals end of input; without it, a command that reads points from
    // standard input would wait for more until the timeout.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

class VeltaTransformTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        QImage img(30, 20, QImage::Format_RGB888);
        img.fill(qRgb(10, 200, 30));
        ASSERT_TRUE(img.save(m_dir.filePath(u"a.bmp"_s), "BMP"));
        CRasterTransformer::SProject p;
        p.Name = u"demo"_s;
        CRasterTransformer::SRaster r;
        r.Name = u"a"_s;
        r.SourceFilename = m_dir.filePath(u"a.bmp"_s);
        r.TargetFilename = m_dir.filePath(u"a_transformed.bmp"_s);
        r.pixelSize = 0;
        r.PixelSizeUser = 0.5;
        r.superSampling = 1;
        auto add = [&](const char* name, double sx, double sy, double tx, double ty) {
            CRasterTransformer::SPoint pt;
            pt.Name = QString::fromLatin1(name);
            pt.SourcePoint = C2DPoint{sx, sy};
            pt.TargetPoint = C2DPoint{tx, ty};
            r.Points.push_back(pt);
        };
        // The points are the corners of the 30 by 20 image, with y running downwards as negative
        // values. The first three are a plain shift by (100, 200); the fourth would land on (130,
        // 180) but is set half a unit off, so no affine can match all four exactly.
        add("1", 0, 0, 100, 200);
        add("2", 30, 0, 130, 200);
        add("3", 0, -20, 100, 180);
        add("4", 30, -20, 130.5, 180.5);
        p.Rasters.push_back(r);
        // A raster without points has no fit, which the tests use as raster 2 for the error paths.
        CRasterTransformer::SRaster empty;
        empty.Name = u"b"_s;
        p.Rasters.push_back(empty);
        m_project = m_dir.filePath(u"p.veltaTransform"_s);
        ASSERT_TRUE(p.SaveToFile(m_project));
    }
    // Each test gets a new fixture and so a new directory, which is deleted with its files at the
    // end.
    QTemporaryDir m_dir;
    QString m_project;
};

TEST_F(VeltaTransformTool, DumpListsRastersAffinesAndPoints)
{
    const SRun r = Tool({u"--dump"_s, m_project});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Trimming drops the final newline, which would otherwise give an empty last element and break
    // the check on lines.last().
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    // One project line, raster, affine and four points for the first raster, and one line for the
    // second make 8. This must be fatal since the lines are indexed below.
    ASSERT_GE(lines.size(), 8);
    EXPECT_EQ(lines[0], "project\tdemo\t2");
    EXPECT_TRUE(lines[1].startsWith("raster\t1\ta\t4\t1\t")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("affine\t")) << lines[2].toStdString();
    // Only the first six fields are compared; whatever follows them in a point line is left open.
    EXPECT_EQ(lines[3].split('\t').mid(0, 6), (QList<QByteArray>{"point", "1", "0", "0", "100", "200"}));
    EXPECT_EQ(lines.last(), "raster\t2\tb\t0\t0\t-1");
}

TEST_F(VeltaTransformTool, MapGoesBothWaysAndReportsPointsOutside)
{
    // Type 0 is the affine fit and type 1 the triangulated form.
    for (const char* type : {"0", "1"}) {
        SCOPED_TRACE(type);
        const SRun fwd = Tool({u"--map"_s, m_project, u"1"_s, u"--type"_s, QString::fromLatin1(type)},
                              "30 -20\n0 0\n1e9 1e9\n");
        ASSERT_EQ(fwd.code, 0) << fwd.err.toStdString();
        const QList<QByteArray> l = fwd.out.trimmed().split('\n');
        ASSERT_EQ(l.size(), 3);
        if (type[0] == '1') {
            EXPECT_EQ(l[0], "1\t130.5\t180.5");  // the triangulated form maps points exactly
            EXPECT_EQ(l[1], "1\t100\t200");
            // The triangulated form covers only the area of its points, so 1e9 is flagged with 0
            // and gets -1000 as both coordinates. An affine has no such limit and flags the same
            // point with 1.
            EXPECT_EQ(l[2], "0\t-1000\t-1000");
        } else {
            EXPECT_TRUE(l[2].startsWith("1\t"));
        }
        const SRun inv = Tool({u"--map"_s, m_project, u"1"_s, u"--type"_s, QString::fromLatin1(type), u"--inverse"_s},
                              "100 200\n");
        ASSERT_EQ(inv.code, 0);
        const QList<QByteArray> back = inv.out.trimmed().split('\t');
        ASSERT_EQ(back.size(), 3);
        EXPECT_EQ(back[0], "1");
        // The affine tolerance equals the half unit by which point 4 was shifted.
        const double tolerance = type[0] == '1' ? 1e-9 : 0.5;  // the affine fit keeps residuals
        EXPECT_NEAR(back[1].toDouble(), 0, tolerance);
        EXPECT_NEAR(back[2].toDouble(), 0, tolerance);
    }
    EXPECT_EQ(Tool({u"--map"_s, m_project, u"2"_s}, "0 0\n").code, 1);  // no fit
    EXPECT_EQ(Tool({u"--map"_s, m_project, u"3"_s}, "0 0\n").code, 1);  // no such raster
}

TEST_F(VeltaTransformTool, ApplyWritesTheRastersAndResaveKeepsTheProject)
{
    const SRun r = Tool({u"--apply"_s, m_project, u"1"_s, u"--time"_s});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QList<QByteArray> l = r.out.trimmed().split('\n');
    // Two lines are expected with --time; only the first, for the raster, is taken apart.
    ASSERT_EQ(l.size(), 2);
    const QList<QByteArray> f = l[0].split('\t');
    ASSERT_EQ(f.size(), 4);
    EXPECT_EQ(f[0], "1");
    EXPECT_EQ(QString::fromUtf8(f[1]), m_dir.filePath(u"a_transformed.bmp"_s));
    // At 0.5 units per pixel the 30 by 20 area needs about 60 by 40 pixels. The bounds leave room
    // for the exact rounding of the edges.
    EXPECT_GT(f[2].toInt(), 55);
    EXPECT_GT(f[3].toInt(), 35);
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath(u"a_transformed.bpw"_s)));
    QImage out(QString::fromUtf8(f[1]));
    EXPECT_EQ(out.width(), f[2].toInt());
    // All rasters: the second has no fit, so it is reported and the exit code is 1.
    const SRun all = Tool({u"--apply"_s, m_project});
    EXPECT_EQ(all.code, 1);
    // The failure of the second raster does not stop the first from being written and reported.
    EXPECT_TRUE(all.out.startsWith("1\t"));
    EXPECT_FALSE(all.err.isEmpty());

    const QString copy = m_dir.filePath(u"copy.veltaTransform"_s);
    ASSERT_EQ(Tool({u"--resave"_s, m_project, copy}).code, 0);
    // The copy is compared through its dump, so the two project files may differ in bytes as long
    // as they list the same content.
    EXPECT_EQ(Tool({u"--dump"_s, copy}).out, Tool({u"--dump"_s, m_project}).out);
    const SRun missing = Tool({u"--dump"_s, m_dir.filePath(u"none.veltaTransform"_s)});
    EXPECT_EQ(missing.code, 1);
    EXPECT_FALSE(missing.err.isEmpty());
}

}  // namespace

namespace {

TEST(VeltaTransformToolAdd, RastersStartAsTheAddCommandStartsThem)
{
    QTemporaryDir dir;
    const QString tif = dir.filePath(u"Лист.tif"_s);
    QProcess py;
    // Builds a 40 by 20 GeoTIFF with its top left corner at (500000, 6000100) and 2 units per
    // pixel. Setting d to None closes the dataset and writes it to disk. The test needs python3
    // with the GDAL bindings and fails without them.
    py.start(u"/usr/bin/python3"_s,
             {u"-c"_s, u"import sys\nfrom osgeo import gdal, osr\n"
                       "d = gdal.GetDriverByName('GTiff').Create(sys.argv[1], 40, 20, 3, gdal.GDT_Byte)\n"
                       "d.SetGeoTransform((500000, 2, 0, 6000100, 0, -2))\n"
                       "s = osr.SpatialReference(); s.ImportFromEPSG(32637); d.SetProjection(s.ExportToWkt())\n"
                       "d = None\n"_s,
              tif});
    ASSERT_TRUE(py.waitForFinished(60000));
    ASSERT_EQ(py.exitCode(), 0);
    QImage img(8, 6, QImage::Format_RGB888);
    img.fill(Qt::white);
    ASSERT_TRUE(img.save(dir.filePath(u"plain.BMP"_s), "BMP"));

    const QString project = dir.filePath(u"new.veltaTransform"_s);
    // The project file does not exist yet, so the first --add creates it and the second appends to
    // it.
    ASSERT_EQ(Tool({u"--add"_s, project, tif}).code, 0);
    ASSERT_EQ(Tool({u"--add"_s, project, dir.filePath(u"plain.BMP"_s)}).code, 0);
    const SRun missing = Tool({u"--add"_s, project, dir.filePath(u"none.tif"_s)});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.contains("none.tif"));

    CRasterTransformer::SProject p;
    ASSERT_TRUE(p.LoadFromFile(project));
    EXPECT_EQ(p.Name, u"new.veltaTransform"_s);
    // Still two rasters: the failed --add left the project as it was.
    ASSERT_EQ(p.Rasters.size(), 2u);
    const CRasterTransformer::SRaster& geo = p.Rasters[0];
    EXPECT_EQ(geo.Name, u"Лист"_s);
    EXPECT_EQ(geo.TargetFilename, dir.filePath(u"Лист_transformed.bmp"_s));
    ASSERT_EQ(geo.Points.size(), 3u);
    EXPECT_EQ(geo.CurrentPointNumber, 3);
    EXPECT_EQ(geo.Points[1].SourcePoint.x, 40);
    // 40 pixels at 2 units each give 500000 + 80. The next check goes down 20 rows: 6000100 - 40 =
    // 6000060.
    EXPECT_EQ(geo.Points[1].TargetPoint.x, 500080);
    EXPECT_EQ(geo.Points[2].TargetPoint.y, 6000060);
    EXPECT_TRUE(geo.fitValid);
    // Three points that are not on one line determine an affine exactly, so only rounding error
    // remains.
    EXPECT_LT(geo.maxError, 1e-6);
    const CRasterTransformer::SRaster& plain = p.Rasters[1];
    EXPECT_EQ(plain.format, 0);
    // The target name gets a lower-case .bmp even though the source ends in .BMP.
    EXPECT_EQ(plain.TargetFilename, dir.filePath(u"plain_transformed.bmp"_s));
    // A plain bitmap carries no georeference to take points from, so it starts with none.
    EXPECT_TRUE(plain.Points.empty());
    EXPECT_EQ(plain.CurrentPointNumber, 0);
}

}  // namespace
