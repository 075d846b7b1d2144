// The writer of transformed rasters: its resampling against numpy over GDAL's reading of both
// files, an exact-affine project against gdalwarp, the world file as gdalinfo reads it, and
// the failures that must leave an earlier target alone.
#include "raster/RasterTestSupport.h"

#include "panels/transformer/RasterTransformWriter.h"
#include "panels/transformer/RasterTransformer.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

using SRaster = CRasterTransformer::SRaster;
using Writer = CRasterTransformWriter;

// Builds a control point from a source and a target position. Source y runs upwards from the top
// edge of the image, so pixel rows lie at negative y: the lower left corner of a 40-row image is
// (0, -40).
CRasterTransformer::SPoint Pt(double sx, double sy, double tx, double ty)
{
    CRasterTransformer::SPoint p;
    p.SourcePoint = C2DPoint{sx, sy};
    p.TargetPoint = C2DPoint{tx, ty};
    return p;
}

// Runs a tool to its end and returns its standard output. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value, so after a failure the caller still gets
// whatever was printed.
QByteArray RunTool(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForStarted()) << program.toStdString();
    p.write(input);
    // Gives the child its end of input. A script that calls sys.stdin.read() would otherwise wait
    // until the two-minute limit.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// An unreadable file gives an empty array, which differs from the 20-byte hash of an empty file,
// so a deleted target cannot pass for an unchanged one.
QByteArray Hash(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
}

class RasterTransformWriter : public CRasterEngineTest {
protected:
    void SetUp() override
    {
        CRasterEngineTest::SetUp();
        // A 60 x 40 source with a distinct colour in every pixel.
        QImage img(60, 40, QImage::Format_RGB888);
        // Red reaches 59 * 4 = 236 and green 39 * 6 = 234, so neither wraps and together they name
        // the column and row. Only blue is cut to 8 bits. A sample taken one pixel off therefore
        // changes the result.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) img.setPixel(x, y, qRgb(x * 4, y * 6, (x * 7 + y * 13) & 0xFF));
        m_source = Path(u"src.bmp"_s);
        ASSERT_TRUE(img.save(m_source, "BMP"));
    }
    // A raster whose three points give a rotated, scaled fit.
    SRaster Raster(int type = 0) const
    {
        SRaster r;
        r.Name = u"src"_s;
        r.SourceFilename = m_source;
        r.TargetFilename = Path(u"out.bmp"_s);
        r.transformType = type;
        // The first three points alone would send (60, -40) to (1090, 1955). The fourth asks for
        // (1090.5, 1955.2), so with all four the fit is a least squares compromise with residuals
        // above zero.
        r.Points = {Pt(0, 0, 1000, 2000), Pt(60, 0, 1110, 2030), Pt(0, -40, 980, 1925), Pt(60, -40, 1090.5, 1955.2)};
        r.pixelSize = 1;
        r.superSampling = 1;
        // The channels are alpha, red, green, blue from the top byte down. The Python script and
        // the gdalwarp call below repeat this colour as 16, 32, 48 and must change with it.
        r.BackgroundColor = 0xFF102030;
        r.CalcAffine();
        return r;
    }
    QString m_source;
};

TEST_F(RasterTransformWriter, PixelSizesCroppingsAndRefusals)
{
    SRaster r;
    // These points fit x' = 2x and y' = 3y. The pixel size choices then give the user's value, the
    // geometric mean sqrt(2 * 3), 2 and 3.
    r.Points = {Pt(0, 0, 0, 0), Pt(10, 0, 20, 0), Pt(0, -10, 0, -30)};
    r.CalcAffine();
    ASSERT_TRUE(r.fitValid);
    struct {
        int choice;
        double user, want;
    } sizes[] = {{0, 0.6, 0.6}, {1, 0, std::sqrt(6.0)}, {2, 0, 2}, {3, 0, 3}};
    for (const auto& c : sizes) {
        r.pixelSize = c.choice;
        r.PixelSizeUser = c.user;
        double p = 0;
        ASSERT_EQ(Writer::PixelSize(r, p), nullptr);
        EXPECT_NEAR(p, c.want, 1e-12) << c.choice;
    }
    // Choice 0 takes the size from the user, so that value is checked: zero, negative, NaN and
    // infinite sizes all return error 3.
    for (double bad : {0.0, -1.0, std::nan(""), double(INFINITY)}) {
        r.pixelSize = 0;
        r.PixelSizeUser = bad;
        double p = 0;
        CGisError* e = Writer::PixelSize(r, p);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->m_code, 3);
    }
    // The count is rounded up, but with a small tolerance: 10.000000000001 / 2 stays at 5 rather
    // than becoming 6 through rounding noise, while 10.1 / 2 = 5.05 needs 6. An empty span still
    // gives one pixel.
    EXPECT_EQ(Writer::PixelsAcross(10, 2), 5);
    EXPECT_EQ(Writer::PixelsAcross(10.000000000001, 2), 5);
    EXPECT_EQ(Writer::PixelsAcross(10.1, 2), 6);
    EXPECT_EQ(Writer::PixelsAcross(0, 2), 1);

    ASSERT_EQ(r.InitTransformation(), nullptr);
    r.croppingType = 0;
    Writer::SExtent x = Writer::Extent(r, 10, 10);
    EXPECT_NEAR(x.minX, 0, 1e-12);
    EXPECT_NEAR(x.maxX, 20, 1e-12);
    EXPECT_NEAR(x.minY, -30, 1e-12);
    EXPECT_NEAR(x.maxY, 0, 1e-12);
    // The targets of the three points span the same box as the mapped 10 x 10 image, so croppings
    // 0 and 1 expect the same numbers here.
    r.croppingType = 1;
    x = Writer::Extent(r, 10, 10);
    EXPECT_EQ(x.maxX, 20);
    EXPECT_EQ(x.minY, -30);
    r.croppingType = 2;
    // The x values are given in the wrong order on purpose. Extent sorts each axis by itself, so x
    // becomes 1 to 5 while y stays -7 to 3.
    r.MinPoint = C2DPoint{5, -7};
    r.MaxPoint = C2DPoint{1, 3};
    x = Writer::Extent(r, 10, 10);
    EXPECT_EQ(x.minX, 1);
    EXPECT_EQ(x.maxX, 5);
    EXPECT_EQ(x.minY, -7);
    EXPECT_EQ(x.maxY, 3);
}

// Recomputes each output pixel in numpy from the same inverse affine and grid, and asks for
// equality in every band. Both sides must therefore agree on sample positions, on the background
// and on rounding.
TEST_F(RasterTransformWriter, ResamplingMatchesNumpyForEveryCropAndSupersampling)
{
    for (int crop : {0, 1, 2}) {
        for (int k : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "cropping " << crop << ", k " << k);
            SRaster r = Raster(0);
            r.croppingType = crop;
            r.MinPoint = C2DPoint{990, 1930};
            r.MaxPoint = C2DPoint{1070, 1990};
            r.superSampling = k;
            // Cropping 2 also exercises the user's pixel size: the box of 80 x 60 units at 0.75
            // needs 107 x 80 pixels, the width being rounded up from 106.67.
            r.pixelSize = crop == 2 ? 0 : 2;
            r.PixelSizeUser = 0.75;
            Writer::SResult out;
            ASSERT_EQ(Writer::Write(m_gis.get(), r, nullptr, &out), nullptr);
            // Write does not hand back its transform, so the test builds its own from the same
            // raster. InitTransformation has to run before the inverse and the extent are read.
            std::unique_ptr<SRaster> t(CRasterTransformer::CreateRasterForTransform(r));
            ASSERT_EQ(t->InitTransformation(), nullptr);
            double p = 0;
            ASSERT_EQ(Writer::PixelSize(r, p), nullptr);
            const Writer::SExtent e = Writer::Extent(*t, 60, 40);
            QByteArray args;
            // Seventeen significant digits carry a double unchanged. With fewer, a sample close to
            // a pixel border could fall into the neighbouring pixel in Python and break the exact
            // comparison.
            for (double v : t->inverse) args += QByteArray::number(v, 'g', 17) + ' ';
            args += QByteArray::number(e.minX, 'g', 17) + ' ' + QByteArray::number(e.maxY, 'g', 17) + ' ' +
                    QByteArray::number(p, 'g', 17) + ' ' + QByteArray::number(out.width) + ' ' +
                    QByteArray::number(out.height) + ' ' + QByteArray::number(k);
            // Each pixel averages k * k samples at offsets (i + 0.5) / k, so 0.25 and 0.75 for k =
            // 2. Samples outside the source count as background. Adding half the divisor rounds to
            // nearest: four samples summing to 42 give (42 + 2) // 4 = 11.
            const QByteArray verdict = RunTool(u"/usr/bin/python3"_s, {u"-c"_s,
                u"import sys, numpy as np\n"
                "from osgeo import gdal\n"
                "v = sys.stdin.read().split()\n"
                "inv = [float(x) for x in v[:6]]\n"
                "minx, maxy, p = float(v[6]), float(v[7]), float(v[8])\n"
                "w, h, k = int(v[9]), int(v[10]), int(v[11])\n"
                "src = gdal.Open(sys.argv[1]).ReadAsArray().astype(np.int64)\n"
                "out = gdal.Open(sys.argv[2]).ReadAsArray().astype(np.int64)\n"
                "H, W = src.shape[1], src.shape[2]\n"
                "bg = np.array([0x10, 0x20, 0x30])\n"
                "acc = np.zeros((3, h, w), np.int64)\n"
                "c = np.arange(w)[None, :]\n"
                "r = np.arange(h)[:, None]\n"
                "for j in range(k):\n"
                "  for i in range(k):\n"
                "    X = minx + (c + (i + 0.5) / k) * p + 0 * r\n"
                "    Y = maxy - (r + (j + 0.5) / k) * p + 0 * c\n"
                "    x = inv[0] * X + inv[1] * Y + inv[2]\n"
                "    y = inv[3] * X + inv[4] * Y + inv[5]\n"
                "    fx, fy = np.floor(x), np.floor(-y)\n"
                "    ok = (fx >= 0) & (fy >= 0) & (fx < W) & (fy < H)\n"
                "    ix, iy = np.where(ok, fx, 0).astype(int), np.where(ok, fy, 0).astype(int)\n"
                "    for b in range(3): acc[b] += np.where(ok, src[b][iy, ix], bg[b])\n"
                "exp = (acc + (k * k) // 2) // (k * k)\n"
                "print('same' if exp.shape == out.shape and (exp == out).all() else 'differ %d' % int((exp != out).sum()))\n"_s,
                m_source, out.target}, args);
            EXPECT_EQ(verdict.trimmed(), QByteArray("same"));
        }
    }
}

TEST_F(RasterTransformWriter, ExactAffineAgreesWithGdalwarpAndTheWorldFileReadsBack)
{
    SRaster r = Raster(0);
    r.Points.pop_back();  // three points: the fit is exact
    // Raster() fitted four points, so the fit has to be made again once the last one is gone.
    r.CalcAffine();
    r.pixelSize = 0;
    r.PixelSizeUser = 0.8;
    Writer::SResult out;
    ASSERT_EQ(Writer::Write(m_gis.get(), r, nullptr, &out), nullptr);
    EXPECT_TRUE(QFileInfo::exists(Path(u"out.bpw"_s)));
    EXPECT_FALSE(QFileInfo::exists(Path(u"out.bmp.xref"_s)));  // no target system

    std::unique_ptr<SRaster> t(CRasterTransformer::CreateRasterForTransform(r));
    ASSERT_EQ(t->InitTransformation(), nullptr);
    const Writer::SExtent e = Writer::Extent(*t, 60, 40);
    const QByteArray info = RunTool(u"/usr/bin/python3"_s, {u"-c"_s,
        u"import sys\nfrom osgeo import gdal\n"
        "print(*gdal.Open(sys.argv[1]).GetGeoTransform())\n"_s, out.target});
    const QList<QByteArray> gt = info.trimmed().split(' ');
    ASSERT_EQ(gt.size(), 6);
    // A world file stores the centre of the first pixel while GDAL reports its outer corner. A
    // writer that mixed them up would be off by half a pixel, 0.4 here.
    EXPECT_DOUBLE_EQ(gt[0].toDouble(), e.minX);
    EXPECT_DOUBLE_EQ(gt[1].toDouble(), 0.8);
    EXPECT_DOUBLE_EQ(gt[3].toDouble(), e.maxY);
    EXPECT_DOUBLE_EQ(gt[5].toDouble(), -0.8);

    // gdalwarp over the same control points (pixel, line) -> (x, y), onto the same grid.
    QStringList translate = {u"-q"_s, u"-of"_s, u"GTiff"_s};
    for (const auto& p : r.Points)
        translate << u"-gcp"_s << QString::number(p.SourcePoint.x, 'g', 17) << QString::number(-p.SourcePoint.y, 'g', 17)
                  << QString::number(p.TargetPoint.x, 'g', 17) << QString::number(p.TargetPoint.y, 'g', 17);
    translate << m_source << Path(u"gcp.tif"_s);
    RunTool(u"gdal_translate"_s, translate);
    // The lower and right edges come from the pixel counts, not from the extent, because the
    // counts are rounded up and the grid may reach past it. Error threshold 0 makes gdalwarp
    // transform each pixel exactly, and INIT_DEST fills the uncovered part with the test's
    // background.
    RunTool(u"gdalwarp"_s, {u"-q"_s, u"-order"_s, u"1"_s, u"-r"_s, u"near"_s, u"-et"_s, u"0"_s, u"-te"_s,
                        QString::number(e.minX, 'g', 17), QString::number(e.maxY - 0.8 * out.height, 'g', 17),
                        QString::number(e.minX + 0.8 * out.width, 'g', 17), QString::number(e.maxY, 'g', 17),
                        u"-ts"_s, QString::number(out.width), QString::number(out.height), u"-dstnodata"_s, u"none"_s,
                        u"-wo"_s, u"INIT_DEST=16,32,48"_s, Path(u"gcp.tif"_s), Path(u"warp.tif"_s)});
    const QByteArray same = RunTool(u"/usr/bin/python3"_s, {u"-c"_s,
        u"import sys\nfrom osgeo import gdal\n"
        "a = gdal.Open(sys.argv[1]).ReadAsArray(); b = gdal.Open(sys.argv[2]).ReadAsArray()\n"
        "print((a == b).all(axis=0).mean())\n"_s, out.target, Path(u"warp.tif"_s)});
    // Nearest neighbour samples that fall almost on a pixel border may round differently in the
    // two programs, so one pixel in a hundred may differ.
    EXPECT_GE(same.trimmed().toDouble(), 0.99);
}

TEST_F(RasterTransformWriter, SystemsGiveAnXrefAndLimitsKeepTheBytes)
{
    SRaster r = Raster(1);
    r.superSampling = 2;
    r.Projection.m_type = CGeoProjection::eTransverseMercator;
    r.Projection.m_ellipsoid = CGeoProjection::kWGS84;
    Writer::SResult out;
    ASSERT_EQ(Writer::Write(m_gis.get(), r, nullptr, &out), nullptr);
    const QByteArray reference = Hash(out.target);
    // Two unreadable files would both hash to nothing and compare equal, so the reference has to
    // exist first.
    ASSERT_FALSE(reference.isEmpty());
    // The ".xref" opens the result in place.
    CRasterGeoLayer* layer = nullptr;
    ASSERT_EQ(m_gis->OpenRasterLayer(out.target, &layer), nullptr);
    CVectorPoint min, max;
    ASSERT_EQ(layer->CalcBounds(min, max), nullptr);
    // The corner targets run from 980 to 1110 in x, about 130 units but only some 73 pixels at
    // this pixel size. More than 100 therefore means that the position was read, not just the
    // image.
    EXPECT_GT(max.x - min.x, 100);

    // Tiny limits: one output row at a time, the source read through the reader's hook.
    r.memoryLimit1 = 1;
    r.memoryLimit2 = 1;
    r.TargetFilename = Path(u"small.bmp"_s);
    ASSERT_EQ(Writer::Write(m_gis.get(), r, nullptr, &out), nullptr);
    EXPECT_EQ(Hash(out.target), reference);
}

TEST_F(RasterTransformWriter, AdjustmentsMixOverTheBackground)
{
    // An exact fit at 1:1: output pixel (c, r) samples source pixel (c, r).
    SRaster r;
    r.SourceFilename = m_source;
    r.TargetFilename = Path(u"half.bmp"_s);
    r.transformType = 0;
    r.Points = {Pt(0, 0, 0, 0), Pt(60, 0, 60, 0), Pt(0, -40, 0, -40)};
    r.CalcAffine();
    r.pixelSize = 0;
    r.PixelSizeUser = 1;
    r.superSampling = 1;
    r.BackgroundColor = 0xFF000000;  // black
    // The last value mixes the image half and half with the black background, so red 236 at (59,
    // 0) comes out near 118. The checks allow 2 levels for rounding.
    r.RasterParameters.SetAllValues(0, 1, 0.5);
    Writer::SResult out;
    ASSERT_EQ(Writer::Write(m_gis.get(), r, {}, &out), nullptr);
    ASSERT_EQ(out.width, 60);
    QImage got(out.target);
    QImage src(m_source);
    ASSERT_FALSE(got.isNull());
    // Pixel (59, 39) is bright in red and green while (59, 0) has no green, so an image written
    // upside down would fail.
    for (QPoint p : {QPoint(0, 0), QPoint(59, 0), QPoint(30, 20), QPoint(59, 39)}) {
        const QRgb a = got.pixel(p), b = src.pixel(p);
        EXPECT_NEAR(qRed(a), qRed(b) / 2, 2) << p.x() << "," << p.y();
        EXPECT_NEAR(qGreen(a), qGreen(b) / 2, 2);
        EXPECT_NEAR(qBlue(a), qBlue(b) / 2, 2);
    }
}

TEST_F(RasterTransformWriter, FailuresAndCancelKeepTheEarlierTarget)
{
    const QString target = Path(u"out.bmp"_s);
    // The earlier files need not be real rasters, as only their bytes are compared.
    Write(u"out.bmp"_s, "earlier");
    Write(u"out.bpw"_s, "earlier world");
    const QByteArray before = Hash(target), worldBefore = Hash(Path(u"out.bpw"_s));
    SRaster r = Raster(0);
    // Refusals before anything is written.
    SRaster noFit = r;
    noFit.Points.resize(1);
    noFit.CalcAffine();
    SRaster badSize = r;
    badSize.pixelSize = 0;
    badSize.PixelSizeUser = -2;
    SRaster huge = r;
    huge.pixelSize = 0;
    // At 0.0001 units a pixel, the roughly 130 x 105 unit area would need over a million pixels
    // each way. It is refused with the same code as an invalid size.
    huge.PixelSizeUser = 1e-4;
    SRaster missing = r;
    missing.SourceFilename = Path(u"missing.bmp"_s);
    for (const SRaster* bad : {&noFit, &badSize, &huge, &missing}) {
        CGisError* e = Writer::Write(m_gis.get(), *bad, nullptr, nullptr);
        ASSERT_TRUE(e);
        EXPECT_EQ(Hash(target), before);
    }
    EXPECT_EQ(Writer::Write(m_gis.get(), huge, nullptr, nullptr)->m_code, 3);

    int rows = 0;
    // The callback agrees four times and refuses on the fifth call. A count of exactly 5 shows
    // that it is not asked again after refusing.
    CGisError* e = Writer::Write(m_gis.get(), r, [&] { return ++rows < 5; }, nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(e->m_code, 6);
    EXPECT_EQ(Hash(target), before);
    EXPECT_EQ(Hash(Path(u"out.bpw"_s)), worldBefore);
    // A leftover partial output in the folder would raise this count.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 3);  // src.bmp, out.bmp, out.bpw
}

}  // namespace
