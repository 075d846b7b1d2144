// The transformer's model: the affine fit against numpy's least squares, the project file, and
// the triangulated transform against scipy's Delaunay triangulation.
#include "raster/RasterTestSupport.h"

#include "foundation/xml/XmlNode.h"
#include "panels/transformer/RasterTransformer.h"

#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <algorithm>
#include <array>
#include <cmath>
#include <set>

using namespace Qt::StringLiterals;

namespace {

using SRaster = CRasterTransformer::SRaster;
using SPoint = CRasterTransformer::SPoint;
using STri = CRasterTransformer::SRasterTriangulation;

// Builds a control point, with the source y negative below the top edge of the image. The name
// matters only where a test looks for it in a saved project or an error text.
SPoint Pt(double sx, double sy, double tx, double ty, const QString& name = {})
{
    SPoint p;
    p.Name = name;
    p.SourcePoint = C2DPoint{sx, sy};
    p.TargetPoint = C2DPoint{tx, ty};
    return p;
}

// Runs a script with the input on its standard input and returns what it prints. The input is
// closed after writing, since np.loadtxt reads until its end. Failures are recorded without
// stopping the caller, which then checks the size of the reply.
QByteArray RunPython(const QString& script, const QByteArray& input)
{
    QProcess p;
    p.start(u"/usr/bin/python3"_s, {u"-c"_s, script});
    EXPECT_TRUE(p.waitForStarted());
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// Spells out the layout of the six coefficients, which the fit, its inverse and the triangles
// share: the first three give x, the last three give y, and the constant comes last in each row.
C2DPoint Apply(const double a[6], const C2DPoint& p)
{
    return C2DPoint{a[0] * p.x + a[1] * p.y + a[2], a[3] * p.x + a[4] * p.y + a[5]};
}

// ---- The affine fit -----------------------------------------------------------------------------

TEST(RasterTransformerFit, SmallPointSetsAsATable)
{
    // Two points suffice because the fit then narrows to a similarity, which has four unknowns.
    // Three points on one line are refused, as nothing fixes the mapping across that line.
    struct SCase {
        const char* what;
        std::vector<SPoint> points;
        bool fit;
    } cases[] = {
        {"none", {}, false},
        {"one point", {Pt(10, -10, 500, 600)}, false},
        {"three collinear", {Pt(0, 0, 1, 1), Pt(10, -10, 2, 2), Pt(20, -20, 3, 3)}, false},
        {"two points", {Pt(0, 0, 1000, 2000), Pt(100, -50, 1150, 2120)}, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        SRaster r;
        r.Points = c.points;
        // The filler differs from both valid results, so the -1 expected after a failed fit shows
        // that CalcAffine itself reset the errors.
        for (SPoint& p : r.Points) p.error = 7;
        r.CalcAffine();
        EXPECT_EQ(r.fitValid, c.fit);
        if (!c.fit) {
            EXPECT_EQ(r.maxError, -1);
            for (const SPoint& p : r.Points) EXPECT_EQ(p.error, -1);
            EXPECT_FALSE(r.CalcInverse());
            continue;
        }
        // Two points: a similarity through both (no shear, same scale on both axes).
        EXPECT_NEAR(r.affine[0], r.affine[4], 1e-12);
        // For the two points of the table the fit has 0.72 on the diagonal, -1.56 in affine[1] and
        // 1.56 in affine[3]. The step (100, -50) then maps to (72 + 78, 156 - 36) = (150, 120), as
        // the targets ask.
        EXPECT_NEAR(r.affine[1], -r.affine[3], 1e-12);
        for (const SPoint& p : r.Points) {
            const C2DPoint t = Apply(r.affine, p.SourcePoint);
            EXPECT_NEAR(t.x, p.TargetPoint.x, 1e-7);
            EXPECT_NEAR(t.y, p.TargetPoint.y, 1e-7);
            EXPECT_NEAR(p.error, 0, 1e-7);
        }
    }
}

// Five points that no affine meets exactly, so the coefficients and the residuals depend on a true
// least squares solution. The same raster then serves to check the inverse and the choice of
// transform by type.
TEST(RasterTransformerFit, NoisyPointsMatchNumpyLeastSquaresAndInvert)
{
    SRaster r;
    r.Points = {Pt(0, 0, 5000.3, 7000.1), Pt(800, 0, 5400.2, 7020.7), Pt(0, -600, 4989.9, 6700.4),
                Pt(800, -600, 5389.1, 6721.0), Pt(400, -300, 5195.5, 6860.2)};
    r.CalcAffine();
    ASSERT_TRUE(r.fitValid);
    QByteArray input;
    for (const SPoint& p : r.Points)
        input += QByteArray::number(p.SourcePoint.x, 'g', 17) + ' ' + QByteArray::number(p.SourcePoint.y, 'g', 17) +
                 ' ' + QByteArray::number(p.TargetPoint.x, 'g', 17) + ' ' +
                 QByteArray::number(p.TargetPoint.y, 'g', 17) + '\n';
    const QByteArray out = RunPython(
        u"import sys, numpy as np\n"
        "d = np.loadtxt(sys.stdin).reshape(-1, 4)\n"
        "A = np.c_[d[:, 0], d[:, 1], np.ones(len(d))]\n"
        "cx = np.linalg.lstsq(A, d[:, 2], rcond=None)[0]\n"
        "cy = np.linalg.lstsq(A, d[:, 3], rcond=None)[0]\n"
        "r = np.hypot(A @ cx - d[:, 2], A @ cy - d[:, 3])\n"
        "print(' '.join(repr(float(v)) for v in list(cx) + list(cy) + list(r)))\n"_s,
        input);
    // The reply holds three coefficients for x, three for y and then the five distances between
    // fitted and given targets, so the residual of point i is at 6 + i.
    const QList<QByteArray> f = out.trimmed().split(' ');
    ASSERT_EQ(f.size(), 11);
    // The tolerance grows with the value: offsets in the thousands may differ by some 5e-4, the
    // small linear terms by about 1e-7.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.affine[i], f[i].toDouble(), 1e-7 * (1 + std::fabs(f[i].toDouble())));
    double maxError = -1;
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(r.Points[size_t(i)].error, f[6 + i].toDouble(), 1e-6);
        maxError = std::max(maxError, f[6 + i].toDouble());
    }
    EXPECT_NEAR(r.maxError, maxError, 1e-6);

    ASSERT_TRUE(r.CalcInverse());
    for (const SPoint& p : r.Points) {
        const C2DPoint back = Apply(r.inverse, Apply(r.affine, p.SourcePoint));
        EXPECT_NEAR(back.x, p.SourcePoint.x, 1e-8);
        EXPECT_NEAR(back.y, p.SourcePoint.y, 1e-8);
    }
    SRaster affine = r;
    affine.transformType = 0;
    std::unique_ptr<SRaster> t(CRasterTransformer::CreateRasterForTransform(affine));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->InitTransformation(), nullptr);
    C2DPoint a, b;
    EXPECT_TRUE(t->TransformPoint(123, -45, a));
    EXPECT_TRUE(t->InverseTransformPoint(a.x, a.y, b));
    EXPECT_NEAR(b.x, 123, 1e-8);
    EXPECT_NEAR(b.y, -45, 1e-8);
    // A type with no transform behind it gives a null pointer at creation. A missing fit still
    // gives an object, and it is InitTransformation that reports it with error 4.
    affine.transformType = 2;
    EXPECT_EQ(CRasterTransformer::CreateRasterForTransform(affine), nullptr);
    affine.fitValid = false;
    affine.transformType = 0;
    t.reset(CRasterTransformer::CreateRasterForTransform(affine));
    CGisError* e = t->InitTransformation();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 4);
}

// ---- Project files ------------------------------------------------------------------------------

// The engine's data folder lies in the test's own XDG folder.
class RasterTransformerProject : public CRasterEngineTest {
protected:
    // The variable is redirected before the base setup runs, so that a data folder looked up
    // during that setup is already the temporary one.
    void SetUp() override
    {
        m_oldXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_xdg.path()));
        CRasterEngineTest::SetUp();
    }
    // The engine is torn down while the variable still points to the temporary folder. A null old
    // value means it was not set before, so it is removed instead of being set to an empty string.
    void TearDown() override
    {
        CRasterEngineTest::TearDown();
        if (m_oldXdg.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_oldXdg);
    }
    QTemporaryDir m_xdg;
    QByteArray m_oldXdg;
};

// Saves one raster with values unlike the defaults and one untouched raster, then loads them over
// a project that is already filled. The checks separate what the file stores from what returns to
// a default or is calculated again.
TEST_F(RasterTransformerProject, RoundTripKeepsTwelveDigitsAndRefits)
{
    CRasterTransformer::SProject p;
    p.Name = u"Участок.veltaTransform"_s;
    SRaster r;
    r.Name = u"лист 1"_s;
    r.SourceFilename = u"/data/a.tif"_s;
    r.TargetFilename = u"/data/a_transformed.bmp"_s;
    r.superSampling = 3;
    r.transformInterpolation = 0;
    r.pixelSize = 0;
    r.transformType = 0;
    // This value and the MaxPoint coordinates have exactly twelve significant digits and so return
    // unchanged. The first target point has fifteen and comes back shortened.
    r.PixelSizeUser = 0.123456789012;
    r.CurrentPointNumber = 4;
    r.SwapCoordinates = false;
    r.croppingType = 2;
    r.MinPoint = C2DPoint{1.5, 2.5};
    r.MaxPoint = C2DPoint{1234567.89012, 7654321.09876};
    r.BackgroundColor = 0x80FF0102;
    r.memoryLimit1 = 5 << 20;
    r.Points = {Pt(0, 0, 412345.678901234, 6123456.78901234, u"1"_s), Pt(1000, 0, 413345.67, 6123456.7, u"2"_s),
                Pt(0, -800, 412345.6, 6122656.7, u"3"_s)};
    for (SPoint& pt : r.Points) pt.error = 99;
    r.RasterParameters.SetRValues(20, 1.5, 0.75);
    r.RasterParameters.m_transparencyType = 1;
    r.RasterParameters.m_transparentColor = 0x00FF00FF;
    p.Rasters.push_back(r);
    p.Rasters.push_back(SRaster{});
    const QString path = Path(u"p.veltaTransform"_s);
    ASSERT_TRUE(p.SaveToFile(path));

    CRasterTransformer::SProject q;
    // The old name and the five rasters must be gone after loading: a loader that appended would
    // end with seven rasters instead of two.
    q.Name = u"old"_s;
    q.Rasters.resize(5);
    ASSERT_TRUE(q.LoadFromFile(path));
    EXPECT_EQ(q.Name, p.Name);
    ASSERT_EQ(q.Rasters.size(), 2u);
    const SRaster& l = q.Rasters[0];
    EXPECT_EQ(l.Name, r.Name);
    EXPECT_EQ(l.SourceFilename, r.SourceFilename);
    EXPECT_EQ(l.TargetFilename, r.TargetFilename);
    EXPECT_EQ(l.superSampling, 3);
    EXPECT_EQ(l.transformInterpolation, 0);
    EXPECT_EQ(l.pixelSize, 0);
    EXPECT_EQ(l.transformType, 1);  // not stored
    // The raster was saved with 5 << 20, so the default of 1 << 28 shows that the project form
    // leaves the limit out.
    EXPECT_EQ(l.memoryLimit1, int64_t(1) << 28);  // not stored in projects
    EXPECT_DOUBLE_EQ(l.PixelSizeUser, 0.123456789012);
    EXPECT_EQ(l.CurrentPointNumber, 4);
    EXPECT_FALSE(l.SwapCoordinates);
    EXPECT_EQ(l.croppingType, 2);
    EXPECT_DOUBLE_EQ(l.MaxPoint.x, 1234567.89012);
    EXPECT_EQ(l.BackgroundColor, 0x80FF0102u);
    ASSERT_EQ(l.Points.size(), 3u);
    EXPECT_DOUBLE_EQ(l.Points[0].TargetPoint.x, 412345.678901);  // 12 significant digits
    EXPECT_EQ(l.Points[2].Name, u"3"_s);
    // The fit is made anew from the loaded points. The second raster has none, so its load
    // succeeds but its fit stays invalid.
    EXPECT_TRUE(l.fitValid);
    for (const SPoint& pt : l.Points) EXPECT_LT(pt.error, 1e-6);  // fresh residuals, not the stored 99
    EXPECT_FALSE(q.Rasters[1].fitValid);
    // The display adjustments travel in the raster map layer's form, unbound.
    EXPECT_EQ(l.RasterParameters.m_brightness, r.RasterParameters.m_brightness);
    EXPECT_EQ(l.RasterParameters.m_contrastAlpha, r.RasterParameters.m_contrastAlpha);
    EXPECT_EQ(l.RasterParameters.m_transparencyType, 1u);
    EXPECT_EQ(l.RasterParameters.m_transparentColor, 0x00FF00FFu);
    EXPECT_EQ(l.RasterParameters.m_name, u"Layer"_s);
    EXPECT_EQ(l.RasterParameters.m_layer, nullptr);
    EXPECT_EQ(q.Rasters[1].RasterParameters.m_contrastAlpha, CRasterMapLayer::kDefaultContrastAlpha);
    SRaster copy = l;
    EXPECT_EQ(copy.RasterParameters.m_brightness, l.RasterParameters.m_brightness);

    // The settings form carries the memory limits.
    _tagXMLNode settings;
    settings.m_name = u"DefaultRasterTransformerSettings"_s;
    // The second argument selects saving or loading, and the third asks for the memory limits as
    // well. Only memoryLimit1 was changed, so memoryLimit2 returns with its default.
    r.SaveLoadXML(&settings, true, true);
    SRaster s;
    s.SaveLoadXML(&settings, false, true);
    EXPECT_EQ(s.memoryLimit1, 5 << 20);
    EXPECT_EQ(s.memoryLimit2, int64_t(1) << 28);
}

// Unknown elements among the rasters and the points are skipped without becoming empty entries.
// Files with a wrong root or broken XML are refused as a whole.
TEST_F(RasterTransformerProject, ForeignElementsAndRefusals)
{
    const QString path = Write(u"mixed.veltaTransform"_s,
                               "<TransformerProject><Name>m</Name><Rasters>"
                               "<Raster><Name>a</Name><Points><Point><Name>1</Name><SourcePoint>0,0</SourcePoint>"
                               "<TargetPoint>5,5</TargetPoint></Point><Other/></Points></Raster>"
                               "<Comment>skip me</Comment>"
                               "<Raster><Name>b</Name></Raster></Rasters></TransformerProject>");
    CRasterTransformer::SProject p;
    ASSERT_TRUE(p.LoadFromFile(path));
    ASSERT_EQ(p.Rasters.size(), 2u);
    EXPECT_EQ(p.Rasters[0].Name, u"a"_s);
    EXPECT_EQ(p.Rasters[0].Points.size(), 1u);
    // One point cannot be fitted, so its error is -1 although the file loaded well.
    EXPECT_EQ(p.Rasters[0].Points[0].error, -1);
    EXPECT_EQ(p.Rasters[1].Name, u"b"_s);
    EXPECT_FALSE(p.Rasters[1].fitValid);
    EXPECT_EQ(p.Rasters[1].maxError, -1);
    EXPECT_EQ(p.Rasters[1].superSampling, 2);

    // The first text is well-formed XML with another root, the second breaks off inside a tag.
    // Both must leave the project as it was, still named m and with two rasters.
    for (const QByteArray& bad : {QByteArray("<OtherProject><Name>x</Name></OtherProject>"),
                                  QByteArray("<TransformerProject><Name>x</Nam")}) {
        const QString b = Write(u"bad.veltaTransform"_s, bad);
        EXPECT_FALSE(p.LoadFromFile(b));
        EXPECT_EQ(p.Name, u"m"_s);
        EXPECT_EQ(p.Rasters.size(), 2u);
    }
    // Saving does not create missing folders; it returns false.
    EXPECT_FALSE(p.SaveToFile(Path(u"missing/folder/p.veltaTransform"_s)));
}

// The constructor loads the automatic project and the destructor saves it, so each block stands
// for one session. The order matters: the second session reads what the first left, and the third
// meets a damaged file.
TEST_F(RasterTransformerProject, AutomaticFileLoadsSavesAndSparesADamagedOne)
{
    const QString autoPath = CRasterTransformer::AutoProjectPath();
    // This has to stop the test if the path lies elsewhere, because the next step deletes the file
    // and could otherwise hit the user's own project.
    ASSERT_TRUE(autoPath.startsWith(m_xdg.path())) << autoPath.toStdString();
    QFile::remove(autoPath);
    {
        CRasterTransformer t(m_gis.get());
        EXPECT_EQ(t.m_project.Name, u"Проект.veltaTransform"_s);
        t.m_project.Rasters.push_back(SRaster{});
        // There is no explicit save in this block. The raster reaches the file when t goes out of
        // scope.
        t.m_project.Rasters.back().Name = u"kept"_s;
    }
    {
        CRasterTransformer t(m_gis.get());
        ASSERT_EQ(t.m_project.Rasters.size(), 1u);
        EXPECT_EQ(t.m_project.Rasters[0].Name, u"kept"_s);
    }
    QFile f(autoPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A file broken off inside a tag, as an interrupted write might leave it.
    f.write("<TransformerProject><Na");
    f.close();
    {
        CRasterTransformer t(m_gis.get());
        EXPECT_TRUE(t.m_project.Rasters.empty());
        // After a failed load the save reports no error but leaves the file alone, so the damaged
        // text can still be rescued by hand.
        EXPECT_EQ(t.SaveAutoProject(), nullptr);
    }
    // The file is read only after the block has ended, so the check also covers the save made by
    // the destructor.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("<TransformerProject><Na"));
    QFile::remove(autoPath);
}

// ---- The triangulated transform -----------------------------------------------------------------

class RasterTriangulation : public ::testing::Test {
protected:
    // Replaces the reading of the source raster with fixed dimensions, so the triangulation tests
    // need no image file.
    void SetUp() override
    {
        STri::sm_sourceSize = [this](const QString&, uint32_t& w, uint32_t& h) -> CGisError* {
            w = m_w;
            h = m_h;
            return nullptr;
        };
    }
    // The hook is static and its lambda holds a pointer to this fixture. It has to be cleared
    // before the fixture is gone, and later tests then read real files again.
    void TearDown() override { STri::sm_sourceSize = nullptr; }

    // A raster of the points with the given mode, initialised.
    std::unique_ptr<STri> Make(const std::vector<SPoint>& points, int interpolation)
    {
        // The default type gives the triangulated transform, which the cast confirms. A wrong type
        // is recorded and returned as null, so callers assert the pointer before using it.
        SRaster r;
        r.Points = points;
        r.transformInterpolation = interpolation;
        r.CalcAffine();
        auto* t = dynamic_cast<STri*>(CRasterTransformer::CreateRasterForTransform(r));
        EXPECT_TRUE(t);
        std::unique_ptr<STri> out(t);
        if (t) {
            CGisError* e = t->InitTransformation();
            EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
        }
        return out;
    }
    // Sorts the vertex numbers within each triangle and collects them in a set, so two
    // triangulations compare equal whatever their winding, starting vertex or order in the list.
    static std::set<std::array<int, 3>> Triples(const std::vector<STri::STriangle>& list)
    {
        std::set<std::array<int, 3>> out;
        for (const auto& t : list) {
            std::array<int, 3> v{t.v[0], t.v[1], t.v[2]};
            std::sort(v.begin(), v.end());
            out.insert(v);
        }
        return out;
    }

    // The size reported by the hook. It matches the 1000 x 800 area in which Distorted places its
    // points.
    uint32_t m_w = 1000, m_h = 800;
};

// A smooth distortion of a plane grid.
std::vector<SPoint> Distorted(int n, uint32_t seed)
{
    // A fixed seed gives the same points on each run. The bend reaches 320 units in x and 300 in y
    // at the far corner, too much for one affine, yet the mapping does not fold over inside the
    // area.
    QRandomGenerator g(seed);
    std::vector<SPoint> out;
    for (int i = 0; i < n; ++i) {
        const double x = g.bounded(1000.0), y = -g.bounded(800.0);
        out.push_back(Pt(x, y, 5000 + 2 * x + 0.0004 * x * y, 9000 + 2 * y + 0.0003 * x * x, QString::number(i + 1)));
    }
    return out;
}

TEST_F(RasterTriangulation, ControlPointsMapExactlyBothWaysInBothModes)
{
    for (int n : {3, 4, 12}) {
        for (int interp : {0, 1}) {
            SCOPED_TRACE(testing::Message() << n << " points, interpolation " << interp);
            const std::vector<SPoint> pts = Distorted(n, uint32_t(n));
            std::unique_ptr<STri> t = Make(pts, interp);
            ASSERT_TRUE(t && t->forwardByTriangles);
            // n control points and four corners.
            std::set<int> vertices;
            for (const auto& tri : t->forward.triangles)
                for (int v : tri.v) vertices.insert(v);
            // Each control point and each added corner must belong to some triangle. A smaller
            // number would mean that a point was dropped.
            EXPECT_EQ(vertices.size(), size_t(n + 4));
            for (const SPoint& p : pts) {
                C2DPoint a, b;
                ASSERT_TRUE(t->TransformPoint(p.SourcePoint.x, p.SourcePoint.y, a));
                EXPECT_NEAR(a.x, p.TargetPoint.x, 1e-6);
                EXPECT_NEAR(a.y, p.TargetPoint.y, 1e-6);
                // The way back uses a triangulation of its own over the target points, so exact
                // agreement here is not implied by the forward check.
                ASSERT_TRUE(t->InverseTransformPoint(p.TargetPoint.x, p.TargetPoint.y, b));
                EXPECT_NEAR(b.x, p.SourcePoint.x, 1e-6);
                EXPECT_NEAR(b.y, p.SourcePoint.y, 1e-6);
            }
            // Every pixel of the raster is covered; far outside is not.
            C2DPoint out;
            for (double x : {0.0, 500.0, 1000.0})
                for (double y : {0.0, -400.0, -800.0}) EXPECT_TRUE(t->TransformPoint(x, y, out));
            // The corners lie a few thousand units out, so this point is in no triangle. The call
            // returns false and sets both coordinates to -1000.
            EXPECT_FALSE(t->TransformPoint(1e7, 1e7, out));
            EXPECT_EQ(out.x, -1000);
            EXPECT_EQ(out.y, -1000);
        }
    }
}

// A Delaunay triangulation is unique as long as no four points share an empty circle. Random
// points meet that in practice, so the two sets of triangles can be compared for equality; points
// on one circle have their own test.
TEST_F(RasterTriangulation, MatchesScipyDelaunayOnRandomPoints)
{
    const std::vector<SPoint> pts = Distorted(100, 7);
    std::unique_ptr<STri> t = Make(pts, 0);
    ASSERT_TRUE(t);
    // The working list: the points, then the four corners in their order.
    const double g = 1.05 * std::sqrt(double(m_w) * m_w + double(m_h) * m_h);
    std::vector<C2DPoint> work;
    for (const SPoint& p : pts) work.push_back(p.SourcePoint);
    // For a 1000 x 800 source g is about 1344.7, so the corners enclose the image with a wide
    // margin. Their order must be kept, as they take the numbers 100 to 103 that appear in the
    // triples.
    for (C2DPoint c : {C2DPoint{-g, g}, C2DPoint{2 * g, g}, C2DPoint{2 * g, -2 * g}, C2DPoint{-g, -2 * g}})
        work.push_back(c);
    QByteArray input;
    for (const C2DPoint& p : work)
        input += QByteArray::number(p.x, 'g', 17) + ' ' + QByteArray::number(p.y, 'g', 17) + '\n';
    const QByteArray out = RunPython(u"import sys, numpy as np\n"
                                     "from scipy.spatial import Delaunay\n"
                                     "d = np.loadtxt(sys.stdin)\n"
                                     "for s in Delaunay(d).simplices: print(*sorted(int(v) for v in s))\n"_s,
                                     input);
    std::set<std::array<int, 3>> expected;
    for (const QByteArray& line : out.trimmed().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        ASSERT_EQ(f.size(), 3);
        // The script has already sorted each triple, which is the form that Triples produces.
        expected.insert({f[0].toInt(), f[1].toInt(), f[2].toInt()});
    }
    EXPECT_EQ(Triples(t->forward.triangles), expected);
    EXPECT_EQ(t->forward.triangles.size(), t->backward.triangles.size());
}

TEST_F(RasterTriangulation, CornersCirclesAndTwins)
{
    const double g = 1.05 * std::sqrt(double(m_w) * m_w + double(m_h) * m_h);
    // A control point on a corner position replaces that corner: 3 points + 3 corners.
    {
        // The last point lies 5e-7 beside the corner (2g, g), close enough to count as that
        // corner.
        std::vector<SPoint> pts = {Pt(100, -100, 0, 0), Pt(900, -100, 1600, 0), Pt(500, -700, 800, -1200),
                                   Pt(2 * g + 5e-7, g, 4 * g, 2 * g)};
        std::unique_ptr<STri> t = Make(pts, 0);
        ASSERT_TRUE(t);
        std::set<int> vertices;
        for (const auto& tri : t->forward.triangles)
            for (int v : tri.v) vertices.insert(v);
        // Three inner points, the one at the corner and the three remaining corners make 7.
        // Keeping both the point and its corner would give 8.
        EXPECT_EQ(vertices.size(), 7u);
    }
    // Four points on one circle: a point on a candidate's circle does not count as inside, so
    // the square is split by one diagonal and its centre is covered.
    {
        std::vector<SPoint> pts = {Pt(600, -400, 1, 1), Pt(500, -300, 2, 2), Pt(400, -400, 3, 3),
                                   Pt(500, -500, 4, 4)};
        // With targets at exactly twice the source, either diagonal sends the centre (500, -400)
        // to (1000, -800), so the check does not depend on which one is chosen.
        for (SPoint& p : pts) p.TargetPoint = C2DPoint{p.SourcePoint.x * 2, p.SourcePoint.y * 2};
        std::unique_ptr<STri> t = Make(pts, 0);
        ASSERT_TRUE(t);
        const auto triples = Triples(t->forward.triangles);
        const bool first = triples.count({0, 1, 2}) && triples.count({0, 2, 3});
        const bool second = triples.count({0, 1, 3}) && triples.count({1, 2, 3});
        // Exactly one diagonal may be present: 0-2 or 1-3. Neither would leave a hole, and both
        // would make triangles overlap.
        EXPECT_NE(first, second);
        C2DPoint c;
        ASSERT_TRUE(t->TransformPoint(500, -400, c));
        EXPECT_NEAR(c.x, 1000, 1e-9);
        EXPECT_NEAR(c.y, -800, 1e-9);
    }
    // A twin of point 0 is refused and the affine stays; other twins triangulate.
    {
        std::vector<SPoint> pts = Distorted(5, 3);
        // The copy has the same source position as point 0, and its own name lets the test find it
        // in the error text.
        pts.push_back(pts[0]);
        pts.back().Name = u"twin"_s;
        SRaster r;
        r.Points = pts;
        r.CalcAffine();
        std::unique_ptr<SRaster> t(CRasterTransformer::CreateRasterForTransform(r));
        CGisError* e = t->InitTransformation();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->m_code, 4);
        EXPECT_TRUE(e->m_text.contains(u"twin"_s));
        C2DPoint a;
        // The failed call leaves the object usable, with points going through the affine fit.
        EXPECT_TRUE(t->TransformPoint(10, -10, a));
        EXPECT_NEAR(a.x, r.affine[0] * 10 - r.affine[1] * 10 + r.affine[2], 1e-9);

        std::vector<SPoint> other = Distorted(5, 3);
        // A repeat of the third point, in contrast, does not stop the triangulation.
        other.push_back(other[2]);
        std::unique_ptr<STri> ok = Make(other, 1);
        ASSERT_TRUE(ok && ok->forwardByTriangles);
    }
}

// Works with two transforms of the same points, one plain and one blended. Entry 3 of a triangle's
// affines is its own mapping; entries 0 to 2 belong to its edges and come into play with blending.
TEST_F(RasterTriangulation, SharedEdgesIncentresAndEdgesOfTheBlend)
{
    const std::vector<SPoint> pts = Distorted(8, 11);
    std::unique_ptr<STri> plain = Make(pts, 0);
    std::unique_ptr<STri> blend = Make(pts, 1);
    ASSERT_TRUE(plain && blend);
    // Without blending, a point of a triangle maps by its own affine; a point on a shared edge
    // maps alike by either triangle.
    STri::STransForm& list = plain->forward;
    int shared = 0;
    for (size_t i = 0; i < list.triangles.size(); ++i) {
        for (size_t k = i + 1; k < list.triangles.size(); ++k) {
            const auto& a = list.triangles[i];
            const auto& b = list.triangles[k];
            for (int ea = 0; ea < 3; ++ea) {
                for (int eb = 0; eb < 3; ++eb) {
                    const int a0 = a.v[ea], a1 = a.v[(ea + 1) % 3];
                    // Neighbours may run along their common edge in either direction, so both
                    // orders of the two vertices are accepted.
                    if (!((b.v[eb] == a0 && b.v[(eb + 1) % 3] == a1) || (b.v[eb] == a1 && b.v[(eb + 1) % 3] == a0)))
                        continue;
                    // The point lies 37 percent along the edge, away from the middle, where an
                    // error in the end points could cancel out.
                    const C2DPoint m{a.p[ea].x + a.e[ea].x * 0.37, a.p[ea].y + a.e[ea].y * 0.37};
                    const C2DPoint byA = Apply(a.affines[3], m), byB = Apply(b.affines[3], m);
                    EXPECT_NEAR(byA.x, byB.x, 1e-6);
                    EXPECT_NEAR(byA.y, byB.y, 1e-6);
                    ++shared;
                }
            }
        }
    }
    // Without this, a list in which no edges were found to be shared would pass unchecked.
    EXPECT_GT(shared, 5);
    // Loops over a copy because MapPoint changes the list it searches, moving the triangle it
    // finds to the front. The centroid lies well inside its triangle, so no neighbour can answer
    // for it.
    for (const auto& tri : std::vector<STri::STriangle>(list.triangles)) {
        const C2DPoint c{(tri.p[0].x + tri.p[1].x + tri.p[2].x) / 3, (tri.p[0].y + tri.p[1].y + tri.p[2].y) / 3};
        C2DPoint got;
        ASSERT_TRUE(list.MapPoint(c.x, c.y, got));
        const C2DPoint want = Apply(tri.affines[3], c);
        EXPECT_NEAR(got.x, want.x, 1e-9);
        EXPECT_NEAR(got.y, want.y, 1e-9);
    }
    // With blending: exactly the own affine at the incentre, the edge affine on an edge.
    STri::STransForm& b = blend->forward;
    // Blending changes how points map, not which triangles are built.
    ASSERT_EQ(b.triangles.size(), list.triangles.size());
    for (const auto& tri : std::vector<STri::STriangle>(b.triangles)) {
        C2DPoint got;
        ASSERT_TRUE(b.MapPoint(tri.incentre.x, tri.incentre.y, got));
        const C2DPoint want = Apply(tri.affines[3], tri.incentre);
        // Compared without a tolerance: at the incentre the edge affines have no weight, so the
        // result must be that of the triangle's own affine to the last bit.
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
    }
    // A point on edge 0 of some triangle maps by that edge's mean affine, whichever side.
    const auto tri = b.triangles[0];
    const C2DPoint onEdge{tri.p[0].x + tri.e[0].x * 0.5, tri.p[0].y + tri.e[0].y * 0.5};
    C2DPoint got;
    ASSERT_TRUE(b.MapPoint(onEdge.x, onEdge.y, got));
    const C2DPoint want = Apply(tri.affines[0], onEdge);
    EXPECT_NEAR(got.x, want.x, 1e-6);
    EXPECT_NEAR(got.y, want.y, 1e-6);
    // The list is kept in most-recently-found order.
    EXPECT_EQ(b.triangles[size_t(b.first)].prev, -1);
}

// Runs without the size hook, so the dimensions come from an actual file. It sets up a bare engine
// and its raster cache by hand, as no fixture does it here.
TEST(RasterTriangulationSource, TheSourceSizeComesFromTheRasterAndItsErrorsReturn)
{
    // Keeps the expected error of the missing file off the console. The last statement sets
    // standard output again for the tests that follow.
    CGisError::SetConsoleDescriptor(-1);
    CGisMain gis(CGisMain::EStartup::Bare);
    gis.CreateRasterCache();
    QTemporaryDir dir;
    QImage img(40, 30, QImage::Format_RGB888);
    img.fill(Qt::red);
    const QString bmp = dir.filePath(u"src.bmp"_s);
    ASSERT_TRUE(img.save(bmp, "BMP"));
    uint32_t w = 0, h = 0;
    ASSERT_EQ(STri::OpenSourceSize(bmp, w, h), nullptr);
    EXPECT_EQ(w, 40u);
    EXPECT_EQ(h, 30u);

    SRaster r;
    r.SourceFilename = dir.filePath(u"missing.bmp"_s);
    // The four points are good ones, so the failure below can come only from the missing source
    // file.
    r.Points = Distorted(4, 5);
    r.CalcAffine();
    std::unique_ptr<SRaster> t(CRasterTransformer::CreateRasterForTransform(r));
    EXPECT_NE(t->InitTransformation(), nullptr);
    // The affine mapping chosen before still answers.
    C2DPoint a;
    EXPECT_TRUE(t->TransformPoint(1, -1, a));
    CGisError::SetConsoleDescriptor(1);
}

}  // namespace
