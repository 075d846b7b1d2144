// velta-render with rasters: a GeoTIFF drawn pixel for pixel, the same raster on a map of
// another zone (--epsg) against gdalwarp, a 16-bit raster with the default window, and raster
// entries written to and read from a ".geoFrame".
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct SRun {
    // -1 stands for a run with no usable exit status, such as a timeout, a failed start or a
    // crash. It differs from the 0 and 1 the tests expect, so such a run fails every comparison
    // made on it.
    int code = -1;
    QString out, err;
};

SRun RunProgram(const QString& program, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child does not inherit the platform plugin chosen for the test process, so it runs with
    // whatever it picks for itself.
    env.remove(u"QT_QPA_PLATFORM"_s);
    p.setProcessEnvironment(env);
    p.start(program, args);
    SRun r;
    // After two minutes, or when the program cannot be started, the untouched result goes back
    // with code -1 and empty texts. The destructor of QProcess kills a child that is still
    // running.
    if (!p.waitForFinished(120000)) return r;
    // The exit code means nothing after a crash, so a crash is reported as -1 too.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// VELTA_BIN_DIR has to be a string literal from the build, as the compiler joins it to the program
// name.
SRun Tool(const QStringList& args) { return RunProgram(QStringLiteral(VELTA_BIN_DIR "/velta-render"), args); }

// 40 x 30 pixels of 10 m at (800000, 6000000) in UTM 37; RGB bytes or one 16-bit band.
const char* c_make = R"(
import sys
import numpy as np
from osgeo import gdal, osr
path, kind = sys.argv[1], sys.argv[2]
rng = np.random.default_rng(5)
s = osr.SpatialReference(); s.ImportFromEPSG(32637)
if kind == 'rgb':
    ds = gdal.GetDriverByName('GTiff').Create(path, 40, 30, 3, gdal.GDT_Byte, ['TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16', 'COMPRESS=LZW'])
    for i in range(3): ds.GetRasterBand(i + 1).WriteArray(rng.integers(0, 256, (30, 40), dtype=np.uint8))
else:
    ds = gdal.GetDriverByName('GTiff').Create(path, 40, 30, 1, gdal.GDT_UInt16)
    a = np.full((30, 40), 32768, dtype=np.uint16); a[:, :20] = 65535
    ds.GetRasterBand(1).WriteArray(a)
ds.SetGeoTransform((800000, 10, 0, 6000000, 0, -10)); ds.SetProjection(s.ExportToWkt())
)";

// gdalwarp of the raster onto EPSG:32638 over the extent and size, as red, green, blue, alpha.
const char* c_warp = R"(
import subprocess, sys
import numpy as np
from osgeo import gdal
src, out, te, ts = sys.argv[1], sys.argv[2], sys.argv[3].split(','), sys.argv[4].split('x')
subprocess.run(['gdalwarp', '-q', '-overwrite', '-r', 'near', '-et', '0', '-dstalpha', '-t_srs', 'EPSG:32638',
                '-te'] + te + ['-ts'] + ts + [src, out + '.tif'], check=True)
d = gdal.Open(out + '.tif').ReadAsArray()
np.stack([d[0], d[1], d[2], d[3]], -1).astype(np.uint8).tofile(out)
)";

class RasterRenderToolTest : public ::testing::Test {
protected:
    // Runs the script c_make to write the raster into the test's folder. The random generator has
    // a fixed seed, so the pixels are the same on each run. A failure is recorded with the
    // script's error text, but the path is still returned and the test goes on.
    QString Make(const QString& name, const char* kind)
    {
        const QString path = m_dir.filePath(name);
        const SRun r = RunProgram(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromLatin1(c_make), path, QString::fromLatin1(kind)});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        return path;
    }
    // A new folder for each test, removed with the fixture, so fixed file names cannot clash
    // between tests.
    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(RasterRenderToolTest, GeoTiffDrawnAtOneToOneAndOnAnotherZone)
{
    const QString tif = Make(u"ortho.tif"_s, "rgb");
    const QString png = m_dir.filePath(u"one.png"_s);
    // The raster's own bounds, one pixel a cell: the file's pixels exactly (and the same with the
    // map in the raster's own system).
    for (const QStringList& extra : {QStringList{}, QStringList{u"--epsg"_s, u"32637"_s}}) {
        // The raster is 400 m by 300 m, so 40 x 30 target pixels are 10 m each and fall exactly on
        // the file's cells. Any other size would need resampling and could not be compared byte
        // for byte.
        SRun r = Tool(QStringList{tif, u"--size"_s, u"40x30"_s, u"-o"_s, png} + extra);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        QImage img(png);
        // The pixel loop below relies on this size; an image that failed to load has size 0 x 0
        // and stops here.
        ASSERT_EQ(img.size(), QSize(40, 30));
        QProcess p;
        // GDAL gives the array as band, row, column. The script turns it into row, column, band,
        // so the three bytes of a pixel lie together.
        p.start(u"/usr/bin/python3"_s,
                {u"-c"_s, u"import sys\nfrom osgeo import gdal\nsys.stdout.buffer.write(gdal.Open(sys.argv[1]).ReadAsArray().transpose(1, 2, 0).tobytes())"_s, tif});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QByteArray bytes = p.readAllStandardOutput();
        // 3600 bytes. A script that failed prints nothing and stops here, before the loop would
        // read past the array.
        ASSERT_EQ(bytes.size(), 40 * 30 * 3);
        int bad = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                // Pixel (2, 1) starts at byte 3 * (1 * 40 + 2) = 126.
                const auto* c = reinterpret_cast<const uint8_t*>(bytes.constData()) + 3 * (y * 40 + x);
                // qRgb sets alpha to 255, so a pixel with the right colour that is not opaque
                // counts as bad as well.
                bad += img.pixel(x, y) != qRgb(c[0], c[1], c[2]);
            }
        EXPECT_EQ(bad, 0) << extra.join(u' ').toStdString();
    }

    // On a zone 38 map over an extent given in that zone: gdalwarp's picture.
    const QString extent = u"407300,5990830,407850,5991242.5"_s;
    const QString ref = m_dir.filePath(u"warp.rgba"_s);
    // The extent is west, south, east, north, the order gdalwarp takes after -te. It spans 550 m
    // by 412.5 m, which over 120 x 90 pixels is about 4.58 m both ways, so the cells are square.
    const SRun w = RunProgram(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromLatin1(c_warp), tif, ref, extent, u"120x90"_s});
    ASSERT_EQ(w.code, 0) << w.err.toStdString();
    const QString png38 = m_dir.filePath(u"z38.png"_s);
    SRun r = Tool({tif, u"--size"_s, u"120x90"_s, u"--extent"_s, extent, u"--epsg"_s, u"32638"_s, u"-o"_s, png38});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QImage img(png38);
    QFile f(ref);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray want = f.readAll();
    ASSERT_EQ(want.size(), 120 * 90 * 4);
    int bad = 0, covered = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) {
            const auto* c = reinterpret_cast<const uint8_t*>(want.constData()) + 4 * (y * 120 + x);
            // Where gdalwarp leaves alpha 0 the raster does not reach, and the tool must show its
            // white background.
            const QRgb expected = c[3] ? qRgb(c[0], c[1], c[2]) : qRgb(255, 255, 255);
            covered += c[3] != 0;
            bad += img.pixel(x, y) != expected;
        }
    // These two bounds make sure the extent crosses the raster's edge, so the comparison covers
    // both raster pixels and background.
    EXPECT_GT(covered, 1000);
    EXPECT_LT(covered, 120 * 90);
    // Integer division allows 10 of the 10800 pixels to differ. A pixel whose centre falls almost
    // on a cell border can take the neighbouring cell.
    EXPECT_LE(bad, 120 * 90 / 1000) << "sub-millimetre differences of the projection formulas only";

    // A bad code ends with status 1.
    r = Tool({tif, u"--size"_s, u"10x10"_s, u"--epsg"_s, u"x"_s, u"-o"_s, png});
    // The first code is not a number, the second is a number without a coordinate system. A crash
    // would give -1 and fail here, so the tool has to refuse both in an orderly way.
    EXPECT_EQ(r.code, 1);
    r = Tool({tif, u"--size"_s, u"10x10"_s, u"--epsg"_s, u"999999"_s, u"-o"_s, png});
    EXPECT_EQ(r.code, 1);
}

TEST_F(RasterRenderToolTest, SixteenBitRasterTakesTheDefaultWindowAndFramesKeepRasterEntries)
{
    // Columns 0 to 19 hold 65535 and columns 20 to 39 hold 32768, so the two pixels checked below
    // lie in different halves.
    const QString tif = Make(u"dem.tif"_s, "gray16");
    const QString png = m_dir.filePath(u"dem.png"_s), frame = m_dir.filePath(u"dem.geoFrame"_s);
    SRun r = Tool({tif, u"--size"_s, u"40x30"_s, u"-o"_s, png, u"--save-frame"_s, frame});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QImage img(png);
    // (v - 1) * 255 / 65534: 65535 gives 255, 32768 gives 127.
    EXPECT_EQ(img.pixel(5, 5), qRgb(255, 255, 255));
    // 32767 * 255 / 65534 is 127.5, and the fraction is cut off, not rounded up.
    EXPECT_EQ(img.pixel(30, 20), qRgb(127, 127, 127));
    QFile f(frame);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The text is UTF-16 behind two leading bytes, which are skipped. The length is given in
    // 16-bit units, hence the halving.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_TRUE(text.contains(u"type=\"CRasterMapLayer\""_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"<ContrastAlpha>0x0000080008000800</ContrastAlpha>"_s));
    // The frame read back draws the same picture and writes the entry again.
    const QString again = m_dir.filePath(u"again.png"_s), frame2 = m_dir.filePath(u"again.geoFrame"_s);
    // No raster is named on this command line, so the picture can come only from the entry in the
    // frame.
    r = Tool({u"--frame"_s, frame, u"--size"_s, u"40x30"_s, u"-o"_s, again, u"--save-frame"_s, frame2});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Both images are brought to one format first, as QImage compares unequal when the formats
    // differ.
    EXPECT_EQ(QImage(again).convertToFormat(QImage::Format_RGB32), img.convertToFormat(QImage::Format_RGB32));
    QFile f2(frame2);
    ASSERT_TRUE(f2.open(QIODevice::ReadOnly));
    const QByteArray bytes2 = f2.readAll();
    const QString text2 = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes2.constData() + 2), (bytes2.size() - 2) / 2);
    EXPECT_TRUE(text2.contains(u"CRasterMapLayer"_s));
}
