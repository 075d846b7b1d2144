// Georeferencing by control vectors: the fit for each count of vectors, the contour rule, the
// world file and table (exact text, and GDAL reading them back), the ".xref" round trip and
// its refusals, and velta-transform --georef.
#include "panels/referencing/RasterReferencing.h"

#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "model/proj/GeoProjection.h"
#include "platform/text/CodePage.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// A control vector runs from where a point lies under the current placement to where it should
// lie.
rref::SVector Vec(double sx, double sy, double ex, double ey)
{
    rref::SVector v;
    v.start.x = sx;
    v.start.y = sy;
    v.end.x = ex;
    v.end.y = ey;
    return v;
}

// The marker keeps a missing file apart from an empty one in the comparisons.
QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Replaces the whole file. The bytes are flushed when f goes out of scope, so the file can be read
// as soon as this returns.
void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A 40 x 20 RGB GeoTIFF without georeference, made by GDAL.
QString MakeTiff(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QProcess p;
    p.start(u"/usr/bin/python3"_s, {u"-c"_s,
                                    u"import sys\nfrom osgeo import gdal\n"
                                    "gdal.GetDriverByName('GTiff').Create(sys.argv[1], 40, 20, 3)\n"_s,
                                    path});
    p.waitForFinished(60000);
    // A failure is only recorded and the path is returned all the same, since a fatal assertion
    // cannot stand in a function with a result.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return path;
}

void ExpectTransform(const QList<double>& got, const QList<double>& want)
{
    // The sizes must agree before the loop indexes both lists. The fatal assertion ends only this
    // helper, and the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (qsizetype i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;
}

// The geotransform GDAL reads with only the named georeference source.
QList<double> GdalTransform(const QString& path, const char* source)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With a single source allowed, GDAL cannot fall back on another file beside the raster, so
    // the result shows that this very file was understood.
    env.insert(u"GDAL_GEOREF_SOURCES"_s, QString::fromLatin1(source));
    p.setProcessEnvironment(env);
    p.start(u"/usr/bin/python3"_s, {u"-c"_s,
                                    u"import sys\nfrom osgeo import gdal\n"
                                    "print(*gdal.Open(sys.argv[1]).GetGeoTransform())\n"_s,
                                    path});
    p.waitForFinished(60000);
    QList<double> out;
    // If Python printed nothing, the split still gives one empty piece, so the list has one zero
    // and fails the size check of the caller.
    for (const QByteArray& t : p.readAllStandardOutput().trimmed().split(' ')) out.push_back(t.toDouble());
    return out;
}

// Read as x = 2 col + 0.5 row + 100 and y = -0.25 col + 3 row + 200. Rows are negative going down,
// so the lower right corner of a 40 x 20 raster is (40, -20) and lands on (170, 130). The columns
// differ in length, so this is no similarity.
const double kAffine[6] = {2, 0.5, 100, -0.25, 3, 200};

TEST(RasterReferencing, FitByCountOfVectors)
{
    // The true placement the vectors describe: scale 2, turned 30 degrees, shifted.
    const double c = 2 * std::cos(M_PI / 6), s = 2 * std::sin(M_PI / 6);
    const double truth[6] = {c, -s, 500, s, c, 700};
    // A similarity as the current placement: the fit of two vectors is then one as well.
    const double similar[6] = {0.5, -0.5, 10, 0.5, 0.5, 20};
    // Places one raster point twice, by the current affine for the start and by the truth for the
    // end. A correct fit therefore gives the truth whatever the current placement is; dx and dy
    // shift the end to make a measuring error.
    auto vector = [&](const double* current, double col, double row, double dx = 0, double dy = 0) {
        double sx, sy, ex, ey;
        rref::ApplyAffine(current, col, row, sx, sy);
        rref::ApplyAffine(truth, col, row, ex, ey);
        return Vec(sx, sy, ex + dx, ey + dy);
    };
    struct SRow {
        const char* name;
        const double* current;
        std::vector<rref::SVector> vectors;
    };
    const SRow rows[] = {
        {"none", kAffine, {}},
        {"one", kAffine, {Vec(10, 20, 15, 12)}},
        {"two", similar, {vector(similar, 0, 0), vector(similar, 40, -20)}},
        {"four",
         kAffine,
         {vector(kAffine, 0, 0), vector(kAffine, 40, 0, 0.5), vector(kAffine, 40, -20),
          vector(kAffine, 0, -20, 0, -0.5)}},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        double out[6];
        // A null result means success; the other outcome is an error object.
        ASSERT_EQ(rref::FitAffine(out, row.current, row.vectors), nullptr);
        if (row.vectors.empty()) {
            for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], kAffine[i]);
        } else if (row.vectors.size() == 1) {
            // One vector can only shift: from (10, 20) to (15, 12) is +5 and -8, so 100 becomes
            // 105 and 200 becomes 192, and the other four numbers stay exactly as they were.
            const double want[6] = {2, 0.5, 105, -0.25, 3, 192};
            for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]);
        } else if (row.vectors.size() == 2) {
            // A similarity: equal column lengths, columns at a right angle, and the truth.
            EXPECT_NEAR(out[0], out[4], 1e-9);
            EXPECT_NEAR(out[1], -out[3], 1e-9);
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], truth[i], 1e-9);
            // The starts' raster places land on the ends exactly.
            for (const rref::SVector& v : row.vectors) {
                double col, rw, x, y;
                // The start is known only in the current placement, so it is taken back to its
                // column and row before the new affine can place it.
                ASSERT_TRUE(rref::InverseAffine(row.current, v.start.x, v.start.y, col, rw));
                rref::ApplyAffine(out, col, rw, x, y);
                EXPECT_NEAR(x, v.end.x, 1e-9);
                EXPECT_NEAR(y, v.end.y, 1e-9);
            }
        } else {
            // Least squares over four ends, two of them off by 0.5: the fit reproduces each pair within the offsets and beats the truth's residual.
            double fitRes = 0, truthRes = 0;
            // The same corners in the same order as the vectors of the "four" row, so that index k
            // means one point in both.
            const double cols[4] = {0, 40, 40, 0}, rws[4] = {0, 0, -20, -20};
            for (int k = 0; k < 4; ++k) {
                double fx, fy, tx, ty;
                rref::ApplyAffine(out, cols[k], rws[k], fx, fy);
                rref::ApplyAffine(truth, cols[k], rws[k], tx, ty);
                const double ex = row.vectors[size_t(k)].end.x, ey = row.vectors[size_t(k)].end.y;
                // Both sums measure squared distances to the same four ends. The truth misses two
                // of them by 0.5 each, which gives 0.25 + 0.25 = 0.5.
                fitRes += (fx - ex) * (fx - ex) + (fy - ey) * (fy - ey);
                truthRes += (tx - ex) * (tx - ex) + (ty - ey) * (ty - ey);
                EXPECT_LT(std::hypot(fx - ex, fy - ey), 0.5);
            }
            // A free affine spreads each offset over the four corners as 0.125, which gives a sum
            // of 4 x 0.125² for each axis, 0.125 together, against 0.5 for the truth.
            EXPECT_LT(fitRes, truthRes);
            // A shear appears: no similarity fits these ends.
            EXPECT_GT(std::fabs(std::hypot(out[0], out[3]) - std::hypot(out[1], out[4])), 1e-6);
        }
    }
    // Equal starts give no fit.
    const double identity[6] = {1, 0, 0, 0, 1, 0};
    double out[6];
    // Three vectors are enough by count, but one shared start fixes no scale or turn. The fit has
    // to report an error and not divide by zero.
    EXPECT_NE(rref::FitAffine(out, identity, {Vec(1, 1, 2, 2), Vec(1, 1, 5, 5), Vec(1, 1, 7, 2)}), nullptr);
}

TEST(RasterReferencing, ContourFollowsOneCornerAndGivesTheAffine)
{
    // The contour is the four corners as x, y pairs, in the order (0, 0), (40, 0), (40, -20), (0,
    // -20). For kAffine they are (100, 200), (180, 190), (170, 130) and (90, 140).
    const rref::SContour start = rref::ContourOfAffine(kAffine, 40, 20);
    double back[6];
    rref::AffineOfContour(start, 40, 20, back);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], kAffine[i], 1e-12) << i;

    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        rref::SContour now = start;
        now.p[2 * k] += 7;
        now.p[2 * k + 1] -= 3;
        // The result is the number of corners that moved. With one moved, the opposite corner goes
        // the other way: for k = 0, (100, 200) becomes (107, 197) and (170, 130) becomes (163,
        // 133).
        EXPECT_EQ(rref::FollowContour(start, now), 1);
        // Still a parallelogram: the diagonals share their middle.
        EXPECT_NEAR(now.X(0) + now.X(2), now.X(1) + now.X(3), 1e-9);
        EXPECT_NEAR(now.Y(0) + now.Y(2), now.Y(1) + now.Y(3), 1e-9);
        // The neighbours of the moved corner stay.
        EXPECT_EQ(now.X(k + 1), start.X(k + 1));
        // For k = 3 the index reaches 6, so the accessors must wrap it round the four corners for
        // this to be a neighbour.
        EXPECT_EQ(now.Y(k + 3), start.Y(k + 3));
    }
    rref::SContour two = start;
    // One coordinate is enough for a corner to count as moved: p[0] is the x of corner 0, p[3] the
    // y of corner 1.
    two.p[0] += 1;
    two.p[3] += 1;
    const rref::SContour moved = two;
    // With two corners moved there is no single one to follow, so the contour is left as given,
    // parallelogram or not.
    EXPECT_EQ(rref::FollowContour(start, two), 2);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(two.p[i], moved.p[i]);
    rref::SContour same = start;
    EXPECT_EQ(rref::FollowContour(start, same), 0);
}

// The world name takes the first and last letter of the extension and adds "w", so "tif" and
// "tiff" both give "tfw" and "bmp" gives "bpw". Without an extension the "w" goes straight onto
// the name. The dot in the folder "d.x" must not be taken for the start of an extension.
TEST(RasterReferencing, FileNamesBesideTheRaster)
{
    const struct {
        const char* raster;
        const char* world;
        const char* tab;
    } rows[] = {
        {"/d/a.tif", "/d/a.tfw", "/d/a.tab"},
        {"/d/a.tiff", "/d/a.tfw", "/d/a.tab"},
        {"/d/карта.bmp", "/d/карта.bpw", "/d/карта.tab"},
        {"/d.x/a", "/d.x/aw", "/d.x/a.tab"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(rref::WorldFileName(QString::fromUtf8(r.raster)), QString::fromUtf8(r.world));
        EXPECT_EQ(rref::TabFileName(QString::fromUtf8(r.raster)), QString::fromUtf8(r.tab));
    }
}

TEST(RasterReferencing, WorldFileAndTableAreExactAndGdalReadsThemBack)
{
    QTemporaryDir dir;
    const QString tif = MakeTiff(dir, u"a.tif"_s);
    const double a[6] = {2, 0, 100, 0, 2, 200};
    ASSERT_EQ(rref::WriteTabAndWorld(tif, a, 40, 20, CGeoProjection()), nullptr);
    // The last two numbers are the centre of the upper left pixel, not its corner: half a pixel of
    // size 2 makes (100, 200) into (101, 199). The row terms change sign because the file counts
    // rows downwards, which turns the zero into "-0". The text ends without a line break.
    EXPECT_EQ(Read(dir.filePath(u"a.tfw"_s)),
              "2.00000000000000000000\n0.00000000000000000000\n-0.00000000000000000000\n"
              "-2.00000000000000000000\n101.00000000000000000000\n199.00000000000000000000");
    // The table gives three corners with rows counted downwards: row 20 is y = 200 - 2 x 20 = 160.
    // The projection text between "CoordSys" and the units is left out of this comparison.
    const QByteArray tab = Read(dir.filePath(u"a.tab"_s));
    EXPECT_TRUE(tab.startsWith("!table\n!version 300\n!charset WindowsCyrillic\nDefinition Table\n"
                               "  File \"a.tif\"\n  Type \"RASTER\"\n"
                               "  (100.00000000000000000000, 200.00000000000000000000) (0,0) Label \"point1\",\n"
                               "  (180.00000000000000000000, 200.00000000000000000000) (40, 0) Label \"point2\",\n"
                               "  (100.00000000000000000000, 160.00000000000000000000) (0, 20) Label \"point3\"\n"
                               "CoordSys "))
        << tab.toStdString();
    EXPECT_TRUE(tab.endsWith("\nUnits \"m\"")) << tab.toStdString();
    // GDAL's order is the origin x, x per column, x per row, then the origin y, y per column, y
    // per row. Its origin is the outer corner, so the half pixel of the world file is taken back.
    const QList<double> gt = {100, 2, 0, 200, 0, -2};
    ExpectTransform(GdalTransform(tif, "WORLDFILE"), gt);
    // Leaves the table as the only georeference beside the raster.
    QFile::remove(dir.filePath(u"a.tfw"_s));
    ExpectTransform(GdalTransform(tif, "TABFILE"), gt);

    // A turned affine reads back the same way through the world file.
    const double turned[6] = {1.5, -0.5, 10, 0.25, 2, 20};
    ASSERT_EQ(rref::WriteTabAndWorld(tif, turned, 40, 20, CGeoProjection()), nullptr);
    const QList<double> g = GdalTransform(tif, "WORLDFILE");
    // Only the row terms change sign against the affine: -0.5 becomes 0.5 and 2 becomes -2, while
    // 0.25 stays.
    const QList<double> want = {10, 1.5, 0.5, 20, 0.25, -2};
    ASSERT_EQ(g.size(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(g[i], want[i], 1e-12) << i;
}

TEST(RasterReferencing, GeographicTableSaysDegreeInWindows1251AndFailureKeepsEarlierFiles)
{
    QTemporaryDir dir;
    // No raster is made here; the writer needs only the name to place its files. The Cyrillic name
    // shows which encoding the table uses.
    const QString raster = dir.filePath(u"снимок.tif"_s);
    CGeoProjection geo;
    geo.m_type = CGeoProjection::eGeographic;
    geo.m_ellipsoid = 'W';
    const double a[6] = {0.001, 0, 37, 0, 0.001, 56};
    ASSERT_EQ(rref::WriteTabAndWorld(raster, a, 40, 20, geo), nullptr);
    const QByteArray tab = Read(dir.filePath(u"снимок.tab"_s));
    EXPECT_TRUE(tab.endsWith("\nUnits \"degree\"")) << tab.toStdString();
    // The name has to be in the code page that the table's "!charset WindowsCyrillic" line
    // announces; UTF-8 bytes would not match.
    EXPECT_TRUE(tab.contains(plat::EncodeCodePage(u"File \"снимок.tif\"", plat::CP_1251)));
    EXPECT_TRUE(tab.contains("CoordSys Earth Projection 1"));

    // The table's place is taken by a folder: nothing is written, the earlier files stay.
    const QString world = dir.filePath(u"снимок.tfw"_s);
    const QByteArray earlier = Read(world);
    // The file must go first, because mkdir fails while something has that name. A folder there
    // cannot be opened for writing.
    QFile::remove(dir.filePath(u"снимок.tab"_s));
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"снимок.tab"_s));
    // Differs from the first affine, so a world file written before the failure would show in the
    // comparison.
    const double b[6] = {5, 0, 1, 0, 5, 2};
    CGisError* e = rref::WriteTabAndWorld(raster, b, 40, 20, geo);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 104);
    EXPECT_EQ(e->m_text, u"CRasterReferensingDlg::OnCreateTabAndWorld, cant create world file"_s);
    EXPECT_EQ(Read(world), earlier);
}

TEST(RasterReferencing, XrefKeepsContourAndVectorsAndRefusesShortLines)
{
    QTemporaryDir dir;
    const QString raster = dir.filePath(u"a.tif"_s);
    const rref::SContour contour = rref::ContourOfAffine(kAffine, 40, 20);
    // These coordinates are sums of powers of two, so twenty decimals hold them exactly and the
    // values read back can be compared for equality.
    const std::vector<rref::SVector> vectors = {Vec(100.125, 200.5, 101, 199), Vec(-3.75, 1e6 + 0.5, 7, 8)};
    CGeoProjectionNamed none;
    ASSERT_EQ(rref::WriteXref(raster, kAffine, none, contour, vectors), nullptr);

    // LoadFromFile gives a root that the caller has to delete, so it is held by a unique_ptr.
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(raster + u".xref"_s));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->m_name, u"VeltaRasterReferencing"_s);
    ASSERT_TRUE(root->GetChild(u"ReferencingParams"));
    _tagXMLNode* ex = root->GetChild(u"ReferencingParamsEx");
    ASSERT_TRUE(ex);
    // A vector is one line of text: start x, start y, end x, end y. The child found is the first
    // vector.
    EXPECT_EQ(ex->GetChild(u"ReferencePoint")->GetText(),
              u"100.12500000000000000000 200.50000000000000000000 101.00000000000000000000 199.00000000000000000000"_s);

    rref::SContour c;
    std::vector<rref::SVector> v;
    CGisError* e = nullptr;
    ASSERT_TRUE(rref::ReadPrevReferencingInfo(raster, c, v, &e));
    EXPECT_EQ(e, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(c.p[i], contour.p[i]) << i;
    ASSERT_EQ(v.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(v[i].start.x, vectors[i].start.x);
        EXPECT_EQ(v[i].start.y, vectors[i].start.y);
        EXPECT_EQ(v[i].end.x, vectors[i].end.x);
        EXPECT_EQ(v[i].end.y, vectors[i].end.y);
    }

    // Each row is one number short: a contour needs eight and a vector four. The second row has a
    // whole contour, so that reading gets as far as the vector.
    const struct {
        const char* contour;
        const char* point;
        const char16_t* error;
    } rows[] = {
        {"1 2 3 4 5 6 7", "1 2 3 4", u"CRasterReferensingDlg::GetPrevReferencingInfo, failed general contour"},
        {"1 2 3 4 5 6 7 8", "1 2 3", u"CRasterReferensingDlg::GetPrevReferencingInfo, failed vector"},
    };
    for (const auto& r : rows) {
        Write(raster + u".xref"_s,
              QByteArray("<VeltaRasterReferencing><ReferencingParamsEx><GeneralContour>") + r.contour +
                  "</GeneralContour><ReferencePoint>" + r.point +
                  "</ReferencePoint></ReferencingParamsEx></VeltaRasterReferencing>");
        // Cleared for each row, so an error left from the row before cannot pass for a new one.
        e = nullptr;
        EXPECT_FALSE(rref::ReadPrevReferencingInfo(raster, c, v, &e));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_code, 3);
        EXPECT_EQ(e->m_text, QString::fromUtf16(r.error));
    }
    // No "ReferencingParamsEx", or no file: false without an error.
    Write(raster + u".xref"_s, "<VeltaRasterReferencing><ReferencingParams/></VeltaRasterReferencing>");
    // e still points to the error of the last row, so the null expected below also shows that the
    // call clears it.
    EXPECT_FALSE(rref::ReadPrevReferencingInfo(raster, c, v, &e));
    EXPECT_EQ(e, nullptr);
    QFile::remove(raster + u".xref"_s);
    EXPECT_FALSE(rref::ReadPrevReferencingInfo(raster, c, v, &e));
    EXPECT_EQ(e, nullptr);
}

// The exit code starts at -1, which is none of the codes the tests expect.
struct SRun {
    int code = -1;
    QByteArray out, err;
};

// Runs the built tool and waits up to a minute. The exit code and both streams are collected after
// it has ended, so the output is complete.
SRun Tool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(VELTA_BIN_DIR) + u"/velta-transform"_s, args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

TEST(RasterReferencing, ToolFitsWritesAndRefuses)
{
    QTemporaryDir dir;
    const QString tif = MakeTiff(dir, u"b.tif"_s);
    // Two vectors on the identity placement: a similarity of scale 2.
    SRun r = Tool({u"--georef"_s, tif, u"--vector"_s, u"0,0,100,200"_s, u"--vector"_s, u"40,-20,180,160"_s,
                   u"--world"_s});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The tool prints the six numbers in the order of the affine arrays. The starts are (40, -20)
    // apart and the ends (80, -40), hence scale 2 without a turn, shifted by (100, 200).
    EXPECT_EQ(r.out, "2 0 100 0 2 200\n");
    ExpectTransform(GdalTransform(tif, "WORLDFILE"), {100, 2, 0, 200, 0, -2});

    // One vector shifts; the ".xref" then places the raster for the next run.
    r = Tool({u"--georef"_s, tif, u"--vector"_s, u"1,2,11,22"_s, u"--xref"_s});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The vector from (1, 2) to (11, 22) shifts by (10, 20). The scale of 1 shows that this run
    // starts from the identity and not from the world file of the run before, which has scale 2.
    EXPECT_EQ(r.out, "1 0 10 0 1 20\n");
    rref::SContour c;
    std::vector<rref::SVector> v;
    ASSERT_TRUE(rref::ReadPrevReferencingInfo(tif, c, v, nullptr));
    const double corners[8] = {0, 0, 40, 0, 40, -20, 0, -20};
    // The stored contour is the placement before the shift, here the identity, and the vector
    // beside it describes the step to the new one.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(c.p[i], corners[i]) << i;
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].end.y, 22);
    // The ".xref" comes first when the raster is opened again: no vector keeps its affine.
    r = Tool({u"--georef"_s, tif, u"--xref"_s});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The shift is there once: it comes from the stored affine, and the stored vector is not
    // applied to it a second time.
    EXPECT_EQ(r.out, "1 0 10 0 1 20\n");

    // Exit code 2 stands for arguments that do not fit: no output asked for, a vector with three
    // numbers, or both outputs at once.
    EXPECT_EQ(Tool({u"--georef"_s, tif}).code, 2);
    EXPECT_EQ(Tool({u"--georef"_s, tif, u"--vector"_s, u"1,2,3"_s, u"--world"_s}).code, 2);
    EXPECT_EQ(Tool({u"--georef"_s, tif, u"--world"_s, u"--xref"_s}).code, 2);
    // The arguments are in order here but the raster does not exist, which gives code 1 and a
    // message on the error stream.
    r = Tool({u"--georef"_s, dir.filePath(u"none.tif"_s), u"--world"_s});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(r.err.isEmpty());
}

}  // namespace
