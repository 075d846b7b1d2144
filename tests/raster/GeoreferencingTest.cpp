// Rasters opened as layers: GeoTIFF files GDAL writes, compared with GDAL's geotransform; the
// lookup order of ".xref", tags, world files and MapInfo tables; least squares; CoordSys text;
// the 16-bit window in ".xref" and from the statistics; layer names and workspace references.
#include "RasterTestSupport.h"

#include "foundation/xml/XmlNode.h"
#include "platform/proc/Process.h"
#include "raster/OpenGeoreferencingFile.h"
#include "raster/RasterTiff.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Radians in a degree: the tables below give meridians in degrees, while m_centralMeridian is in
// radians.
constexpr double kDeg = 3.141592653589793 / 180;

// Runs a Python script once for the whole suite. It writes the sample rasters into s_dir, and the
// numbers it prints become the expected values in s_lines. The files are shared between tests, so
// a test that needs siblings beside a raster works on a copy in its own folder.
class GeoreferencingTest : public CRasterEngineTest {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        plat::Process p;
        plat::ProcessOptions o;
        o.stdoutMode = plat::StdStream::Pipe;
        const QString script = QStringLiteral(VELTA_TEST_DATA) + u"/raster/make_geotiffs.py"_s;
        ASSERT_TRUE(p.Start({u"/usr/bin/python3"_s, script, s_dir->path()}, o)) << p.ErrorText().toStdString();
        // The output is read to its end before waiting. In the other order a script that filled
        // the pipe would block on writing while the test waited for it to exit.
        const QByteArray out = p.ReadAllStdout();
        ASSERT_EQ(p.Wait(120000), plat::WaitResult::Exited);
        ASSERT_EQ(p.ExitCode(), 0u);
        // Each useful line is a name followed by at least six numbers, such as a geotransform
        // under "utm37". Shorter lines are skipped, among them the empty piece after the last
        // newline.
        for (const QByteArray& line : out.split('\n')) {
            const QList<QByteArray> f = line.trimmed().split(' ');
            if (f.size() < 7) continue;
            std::vector<double> v;
            for (int i = 1; i < f.size(); ++i) v.push_back(f[i].toDouble());
            s_lines[QString::fromLatin1(f[0])] = v;
        }
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the generated files from disk.
        delete s_dir;
        s_dir = nullptr;
    }
    // A copy of a generated file under another name in the test's own folder.
    QString Copy(const QString& from, const QString& to)
    {
        // QFile::copy does not overwrite, so an earlier file of that name has to go first. The
        // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
        QFile::remove(Path(to));
        EXPECT_TRUE(QFile::copy(s_dir->filePath(from), Path(to)));
        return Path(to);
    }
    // The six values are in the order x = a0 * c + a1 * r + a2, y = a3 * c + a4 * r + a5, where r
    // is the negated row, so it falls towards the bottom of the image.
    static std::vector<double> Affine(CRasterBase* r)
    {
        std::vector<double> a(6);
        r->GetAffineTransform(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
        return a;
    }
    // The reader's affine from GDAL's geotransform.
    static std::vector<double> FromGdal(const std::vector<double>& gt, double factor = 1)
    {
        // GDAL counts rows downwards and the reader's r is the negated row, so the two row
        // coefficients change sign. The geotransform {500000, 10, 0, 6000000, 0, -10} becomes {10,
        // 0, 500000, 0, 10, 6000000}. The factor turns the units of the file into metres.
        return {gt[1] * factor, -gt[2] * factor, gt[0] * factor, gt[4] * factor, -gt[5] * factor, gt[3] * factor};
    }
    static void ExpectAffine(const std::vector<double>& got, const std::vector<double>& want, const std::string& what)
    {
        // The tolerance is relative for large coefficients and absolute below 1: 0.006 for an
        // origin of 6000000, but 1e-9 for a zero rotation term.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(got[size_t(i)], want[size_t(i)], 1e-9 * std::max(1.0, std::fabs(want[size_t(i)])))
                << what << " coefficient " << i;
    }
    // Returns null on success. The tests never delete the layer they get, as it stays among the
    // layers of m_gis.
    CGisError* OpenLayer(const QString& path, CRasterGeoLayer** layer)
    {
        *layer = nullptr;
        return m_gis->OpenRasterLayer(path, layer);
    }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline QMap<QString, std::vector<double>> s_lines;
};

// Packs values for tags of TIFF type 12 (DOUBLE), eight bytes each, in the byte order of the
// machine that runs the test.
QByteArray Doubles(std::initializer_list<double> values)
{
    QByteArray out;
    for (double v : values) out.append(reinterpret_cast<const char*>(&v), 8);
    return out;
}

// GeoTIFF files of GDAL: the affine against GDAL's geotransform and the coordinate system.
TEST_F(GeoreferencingTest, GeoTiffFilesOfGdal)
{
    // One expected result. The kind is compared with m_type; the meridian and offsets are checked
    // only for kinds 3 and 4, which are the transverse Mercator family here. A negative ellipsoid
    // means it is not compared.
    struct SRow {
        const char16_t* name;
        int kind;
        int ellipsoid;
        double meridian, easting, northing, factor;
    };
    // Zone 1 has its meridian at -177 degrees, which the reader gives as 183. The Lambert file
    // must still open with its affine, but with no system. In the feet row the false easting is
    // scaled like the geotransform: 1640416.667 * 0.3048 is about 499999.0, not 500000.
    const SRow rows[] = {
        {u"utm37", 4, 'W', 39, 500000, 0, 1},
        {u"utm1n", 4, 'W', 183, 500000, 0, 1},
        {u"utm1s", 4, 'W', 183, 500000, 10000000, 1},
        {u"gk7", 3, 'K', 39, 7500000, 0, 1},
        {u"wgs", 2, 'W', 0, 0, 0, 1},
        {u"pulkovo", 2, 'K', 0, 0, 0, 1},
        {u"lambert", 0, -1, 0, 0, 0, 1},
        {u"point", 4, 'W', 39, 500000, 0, 1},
        {u"rotated", 4, 'W', 39, 500000, 0, 1},
        {u"usertm", 3, 'K', 39, 7500000, 0, 1},
        {u"feet", 4, 'W', 33, 1640416.667 * 0.3048, 0, 0.3048},
    };
    for (const SRow& row : rows) {
        const QString name = QString::fromUtf16(row.name);
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(s_lines.contains(name));
        CRasterGeoLayer* layer = nullptr;
        CGisError* e = OpenLayer(s_dir->filePath(name + u".tif"_s), &layer);
        ASSERT_EQ(e, nullptr) << e->m_text.toStdString();
        CRasterBase* r = layer->GetRaster();
        EXPECT_TRUE(r->HasGeoreference());
        ExpectAffine(Affine(r), FromGdal(s_lines[name], row.factor), name.toStdString());
        const CGeoProjectionNamed& p = layer->m_projection;
        EXPECT_EQ(p.m_type, row.kind);
        if (row.ellipsoid >= 0) EXPECT_EQ(p.m_ellipsoid, row.ellipsoid);
        if (row.kind >= 3) {
            EXPECT_NEAR(p.m_centralMeridian, row.meridian * kDeg, 1e-12);
            EXPECT_NEAR(p.m_falseEasting, row.easting, 1e-6);
            EXPECT_NEAR(p.m_falseNorthing, row.northing, 1e-6);
        }
    }
    // A zone system is the engine's own: a map in it draws the raster without reprojecting.
    CRasterGeoLayer* layer = nullptr;
    ASSERT_EQ(OpenLayer(s_dir->filePath(u"gk7.tif"_s), &layer), nullptr);
    CGeoProjectionNamed zone;
    // The zone is built from its code alone, without the file, so this compares two separate ways
    // to the same system.
    ASSERT_TRUE(zone.InitFromEPSG(28407));
    EXPECT_FALSE(zone.NeedToReproject(layer->m_projection));
    EXPECT_TRUE(static_cast<const CGeoProjection&>(zone) == layer->m_projection);
}

// Tags put together by hand: tie point with pixel scale and no keys; short key directories.
TEST_F(GeoreferencingTest, TagsWithoutKeysAndBrokenKeys)
{
    // Builds a 4 by 4 grey raster with optional GeoTIFF tags: 33922 is the tie point, 33550 the
    // pixel scale and 34735 the key directory. Either part can be left out, which separates
    // failures of the keys from the affine.
    const auto tiff = [](bool tie, std::vector<uint32_t> keys) {
        CTiffWriter t = GrayTiff(4, 4, QByteArray(16, 9));
        if (tie) {
            t.Raw(33922, 12, 6, Doubles({100, 50, 0, 1000, 2000, 0}));
            t.Raw(33550, 12, 3, Doubles({2, 2, 0}));
        }
        if (!keys.empty()) t.Short(34735, keys);
        return t.Bytes();
    };
    CRasterGeoLayer* layer = nullptr;
    // Tie point at raster (100, 50), scale 2, map (1000, 2000): origin (800, 2100).
    ASSERT_EQ(OpenLayer(Write(u"tags.tif"_s, tiff(true, {})), &layer), nullptr);
    EXPECT_TRUE(layer->GetRaster()->HasGeoreference());
    // The origin is worked back from the tie point: x = 1000 - 100 * 2 = 800 and y = 2000 + 50 * 2
    // = 2100. A reader that took the tie point for the corner would give 1000 and 2000.
    ExpectAffine(Affine(layer->GetRaster()), {2, 0, 800, 0, 2, 2100}, "tie point");
    EXPECT_EQ(layer->m_projection.m_type, 0);

    // Four keys announced, one given: with the tie point the file opens in its own units.
    const std::vector<uint32_t> shortDirectory = {1, 1, 0, 4, 1024, 0, 1, 1};
    ASSERT_EQ(OpenLayer(Write(u"short.tif"_s, tiff(true, shortDirectory)), &layer), nullptr);
    ExpectAffine(Affine(layer->GetRaster()), {2, 0, 800, 0, 2, 2100}, "short directory");
    EXPECT_EQ(layer->m_projection.m_type, 0);
    // Without it the stored refusal is the opening's error.
    CGisError* e = OpenLayer(Write(u"bare.tif"_s, tiff(false, shortDirectory)), &layer);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 1004);
    EXPECT_EQ(e->m_text, u"CRasterTiff::Processing_GeoDirectory, bare.tif"_s);
    // A bad raster type after a usable affine: still georeferenced, no system.
    ASSERT_EQ(OpenLayer(Write(u"type.tif"_s, tiff(true, {1, 1, 0, 2, 1024, 0, 1, 1, 1025, 0, 1, 7})), &layer), nullptr);
    EXPECT_TRUE(layer->GetRaster()->HasGeoreference());
    // The opening returned no error, so the reason the system was dropped can only be read from
    // the raster itself.
    EXPECT_EQ(layer->GetRaster()->GetOpenErrorText(),
              u"CRasterTiff::GEOTiff_IFD_Analysis, type.tif GTRasterTypeGeoKey!=1 && GTRasterTypeGeoKey!=2"_s);
}

// The ASSERT leaves only this helper: after a failed open the calling test goes on, without the
// file.
void WriteText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Builds the text of an ".xref" file from six coefficients in the order Affine returns them.
// Seventeen significant digits are enough for a double to come back unchanged.
QByteArray Xref(const std::vector<double>& a)
{
    QByteArray s = "<VeltaRasterReferencing><ReferencingParams>";
    const char* names[6] = {"ax", "bx", "cx", "ay", "by", "cy"};
    for (int i = 0; i < 6; ++i) s += QByteArray("<") + names[i] + ">" + QByteArray::number(a[size_t(i)], 'g', 17) + "</" + names[i] + ">";
    return s + "<Projection/></ReferencingParams></VeltaRasterReferencing>";
}

// Builds a MapInfo table for a raster. With typeFirst false the points come before the Type line,
// an order the reader refuses.
QByteArray Table(const QByteArray& file, const QByteArray& points, bool typeFirst = true)
{
    QByteArray head = "!table\n!version 300\n!charset WindowsCyrillic\nDefinition Table\n  File \"" + file + "\"\n";
    const QByteArray type = "  Type \"RASTER\"\n";
    return head + (typeFirst ? type + points : points + type) + "  CoordSys NonEarth Units \"m\" Bounds (0, 0) (100000, 100000)\n";
}

// Each line gives a map position and then its pixel. 80 units over 40 columns and 60 over 30 rows
// make a scale of 2 both ways, with pixel (0, 0) at (1000, 2000). The expected affine is therefore
// {2, 0, 1000, 0, 2, 2000}.
const QByteArray kFourPoints = "(1000,2000) (0,0) Label \"a\",\n(1080,2000) (40,0) Label \"b\",\n"
                               "(1000,1940) (0,30) Label \"c\",\n(1080,1940) (40,30) Label \"d\"\n";

// The order of the georeferencing sources and the failures of each, one fixture a row.
TEST_F(GeoreferencingTest, LookupOrder)
{
    // These coefficients differ from those of the other sources in the first row, so the result
    // shows which source was used. They are expected back unchanged, with no half-pixel shift.
    const std::vector<double> xref = {3, 0, 100, 0, 3, 900};
    // A sibling with an empty text is not written empty: its content is taken from the file the
    // script generated beside the source raster.
    struct SRow {
        const char* what;
        const char16_t* source;                           // generated file copied as NAME.tif
        std::vector<std::pair<QString, QByteArray>> files;  // siblings (NAME replaced)
        std::vector<double> affine;                       // expected, when no error
        QString error;                                    // expected text start, "%p" the prefix
    };
    // A world file gives the centre of the top left pixel, while the affine refers to its corner.
    // Half a pixel is taken off: 500005 - 5 = 500000 and 6000005 + 5 = 6000010. In the same way
    // 0.5 and -0.5 with a pixel of 1 give an origin of (0, 0).
    const QByteArray world10 = "10\n0\n0\n-10\n500005\n6000005\n";
    const std::vector<SRow> rows = {
        {"xref over tags, world file and table", u"utm37",
         {{u"NAME.tif.xref"_s, Xref(xref)}, {u"NAME.tfw"_s, world10}, {u"NAME.tab"_s, Table("NAME.tif", kFourPoints)}},
         xref, {}},
        {"tags over a world file", u"utm37", {{u"NAME.tfw"_s, world10}}, FromGdal(s_lines[u"utm37"_s]), {}},
        {"the world file example", u"plain", {{u"NAME.tfw"_s, world10}}, {10, 0, 500000, 0, 10, 6000010}, {}},
        {".tfw over .tifw", u"plain", {{u"NAME.tfw"_s, world10}, {u"NAME.tifw"_s, "1\n0\n0\n-1\n0.5\n-0.5\n"}},
         {10, 0, 500000, 0, 10, 6000010}, {}},
        {".tifw alone", u"plain", {{u"NAME.tifw"_s, "1\n0\n0\n-1\n0.5\n-0.5\n"}}, {1, 0, 0, 0, 1, 0}, {}},
        {"a world file found ignoring case", u"plain", {{u"NAME.TFW"_s, world10}}, {10, 0, 500000, 0, 10, 6000010}, {}},
        {"a world file over a table", u"plain", {{u"NAME.tfw"_s, world10}, {u"NAME.tab"_s, Table("NAME.tif", kFourPoints)}},
         {10, 0, 500000, 0, 10, 6000010}, {}},
        {"the world file GDAL writes", u"world", {{u"NAME.tfw"_s, {}}}, FromGdal(s_lines[u"world"_s]), {}},
        {"four points of a table", u"plain", {{u"NAME.tab"_s, Table("NAME.tif", kFourPoints)}}, {2, 0, 1000, 0, 2, 2000}, {}},
        {"the table GDAL reads", u"table", {{u"NAME.tab"_s, {}}}, FromGdal(s_lines[u"table"_s]), {}},
        {"five lines", u"plain", {{u"NAME.tfw"_s, "10\n0\n0\n-10\n500005\n"}}, {}, u"%p not enough geo data, "_s},
        {"a table naming another raster", u"plain", {{u"NAME.tab"_s, Table("other.tif", kFourPoints)}}, {},
         u"%p tab-file indicates another raster"_s},
        {"two points", u"plain", {{u"NAME.tab"_s, Table("NAME.tif", "(0,0) (0,0) Label \"a\",\n(100,100) (100,100)\n")}}, {},
         u"COpenGeoreferencingFile::least_squares_method_flat Degenerate matrix"_s},
        {"a point before Type", u"plain", {{u"NAME.tab"_s, Table("NAME.tif", kFourPoints, false)}}, {},
         u"COpenGeoreferencingFile::OpenTabFile_Ver2, \"%t\" not a RASTER"_s},
        {"nothing", u"plain", {}, {}, u"%p no geo-referencing"_s},
    };
    // Every row gets its own base name, r0, r1 and so on, so siblings written for one row are not
    // found by the next. The second counter follows the layers, which stay open through the loop.
    int n = 0, opened = 0;
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = u"r%1"_s.arg(n++);
        const QString path = Copy(QString::fromUtf16(row.source) + u".tif"_s, name + u".tif"_s);
        for (const auto& [file, text] : row.files) {
            QString target = file;
            target.replace(u"NAME"_s, name);
            QByteArray body = text;
            if (body.isEmpty()) {
                QFile generated(s_dir->filePath(QString(file).replace(u"NAME"_s, QString::fromUtf16(row.source))));
                ASSERT_TRUE(generated.open(QIODevice::ReadOnly));
                body = generated.readAll();
            }
            body.replace("NAME", name.toUtf8());
            // A generated table names the raster it was made for and would be refused beside a
            // renamed copy, so "table.tif" becomes "r9.tif". Including the ending in the search
            // leaves the bare word "table" elsewhere in the text alone.
            body.replace(QByteArray::fromStdString(QString::fromUtf16(row.source).toStdString()) + ".tif", name.toUtf8() + ".tif");
            WriteText(Path(target), body);
        }
        CRasterGeoLayer* layer = nullptr;
        CGisError* e = OpenLayer(path, &layer);
        if (row.error.isEmpty()) {
            ASSERT_EQ(e, nullptr) << e->m_text.toStdString();
            ExpectAffine(Affine(layer->GetRaster()), row.affine, row.what);
        } else {
            ASSERT_NE(e, nullptr);
            // The placeholders can be filled in only now, as the messages quote the full path of
            // this row's copy. Only the start is compared, so a message may carry more detail
            // after it.
            QString want = row.error;
            want.replace(u"%p"_s, u"COpenGeoreferencingFile::OpenRasterFile, \""_s + path + u"\""_s);
            want.replace(u"%t"_s, Path(name + u".tab"_s));
            EXPECT_TRUE(e->m_text.startsWith(want)) << e->m_text.toStdString();
            // The count must equal the successful openings so far; a layer left over from this
            // failure would make it one more.
            EXPECT_EQ(m_gis->GetLayersCount(), opened) << "a failed opening keeps no layer";
            continue;
        }
        ++opened;
        EXPECT_EQ(layer->GetSourceFileName(), path);
        // The table's own system.
        if (QString::fromUtf16(row.source) == u"table"_s) {
            // The system has to come from the CoordSys line of the table, as a wrong or ignored
            // line would still leave the affine correct.
            EXPECT_EQ(layer->m_projection.m_type, CGeoProjection::eGaussKruger);
            EXPECT_NEAR(layer->m_projection.m_centralMeridian, 39 * kDeg, 1e-12);
        }
    }
}

// Without a georeference asked for, a bare raster opens with the identity.
TEST_F(GeoreferencingTest, OpenWithoutGeoreference)
{
    CRasterGeoLayer layer(m_gis.get());
    ASSERT_EQ(COpenGeoreferencingFile::OpenRasterFile(Copy(u"plain.tif"_s, u"p.tif"_s), &layer, false), nullptr);
    ExpectAffine(Affine(layer.GetRaster()), {1, 0, 0, 0, 1, 0}, "identity");
    // The flag is what tells this identity apart from a real georeference that happens to have the
    // same coefficients.
    EXPECT_FALSE(layer.GetRaster()->HasGeoreference());
}

TEST(LeastSquares, FourPointsOnAnAffineGiveItBack)
{
    // Both cross terms are non-zero and differ from each other, so swapped rows or columns in the
    // solver would show.
    const double a[6] = {0.7, -0.2, 5000.25, 0.3, 1.1, -7000.5};
    std::vector<COpenGeoreferencingFile::SGeoReferencingPoint> points;
    for (const auto& [c, r] : std::vector<std::pair<double, double>>{{0, 0}, {1000, -3}, {17, -800}, {950, -640}})
        points.push_back({c, r, a[0] * c + a[1] * r + a[2], a[3] * c + a[4] * r + a[5]});
    double out[6];
    ASSERT_EQ(COpenGeoreferencingFile::least_squares_method_flat(out, points), nullptr);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], a[i], 1e-9) << i;
    // Two points give four equations for six unknowns, so the matrix is degenerate and an error
    // must come back in place of coefficients.
    points.resize(2);
    CGisError* e = COpenGeoreferencingFile::least_squares_method_flat(out, points);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
}

// Every clause the writer makes reads back as the same system; the parser's refusals.
TEST(CoordSysText, RoundTripAndRefusals)
{
    std::vector<CGeoProjection> systems(6);
    systems[0].m_type = CGeoProjection::eNone;
    systems[1].m_type = CGeoProjection::eGeographic;
    systems[1].m_ellipsoid = CGeoProjection::kKrasovsky;
    systems[2].m_type = CGeoProjection::eGeographic;
    systems[2].m_ellipsoid = CGeoProjection::kWGS84;
    // Takes the meridian in radians, and the northing before the easting.
    const auto projected = [](int type, int ellipsoid, double meridian, double northing, double easting) {
        CGeoProjection p;
        p.m_type = type;
        p.m_ellipsoid = ellipsoid;
        p.m_centralMeridian = meridian;
        p.m_falseNorthing = northing;
        p.m_falseEasting = easting;
        return p;
    };
    systems[3] = projected(CGeoProjection::eGaussKruger, CGeoProjection::kKrasovsky, 39 * kDeg, 0, 7500000);
    // The meridian of 183 degrees must come back as 183 and not as the equivalent -177, because
    // the comparison below is of plain numbers.
    systems[4] = projected(CGeoProjection::eTransverseMercator, CGeoProjection::kWGS84, 183 * kDeg, 10000000, 500000);
    systems[5].m_type = CGeoProjection::eSphericalMercator;
    systems[5].m_ellipsoid = CGeoProjection::kWGS84;
    for (const CGeoProjection& s : systems) {
        QString text;
        ASSERT_EQ(COpenGeoreferencingFile::MI_ConvertProjectionToString(text, &s, nullptr, nullptr), nullptr);
        SCOPED_TRACE(text.toStdString());
        CGeoProjection back;
        // Starts at a value no clause produces, so a factor the parser failed to set cannot pass
        // for 0 or 1.
        double factor = -1;
        CGisError* e = COpenGeoreferencingFile::MI_ConvertStringProjection(text, &back, &factor);
        ASSERT_EQ(e, nullptr) << e->m_text.toStdString();
        EXPECT_EQ(back.m_type, s.m_type);
        EXPECT_EQ(back.m_ellipsoid, s.m_ellipsoid);
        EXPECT_NEAR(back.m_centralMeridian, s.m_centralMeridian, 1e-10);
        EXPECT_NEAR(back.m_falseEasting, s.m_falseEasting, 1e-3);
        EXPECT_NEAR(back.m_falseNorthing, s.m_falseNorthing, 1e-3);
        // The factor converts the clause's unit to metres: 1 for "m", and 0 for geographic
        // systems, which have no length unit.
        EXPECT_EQ(factor, s.m_type == CGeoProjection::eGeographic ? 0 : 1);
    }
    CGeoProjection p;
    double f = 0;
    ASSERT_EQ(COpenGeoreferencingFile::MI_ConvertStringProjection(u"CoordSys NonEarth Units \"km\""_s, &p, &f), nullptr);
    EXPECT_EQ(f, 1000);
    // Each clause is paired with the end of its message. Projection 8 is accepted only with a zero
    // origin latitude, so 10 is refused, and a scale of 0.5 is refused too. "Earth Projection 3,
    // 104" stops before any unit, so it is the unit that is reported, not the projection number.
    const std::pair<const char16_t*, const char16_t*> refusals[] = {
        {u"Coord NonEarth", u"String must beginning \"CoordSys\""},
        {u"CoordSys NonEarth Bounds", u", waiting Units"},
        {u"CoordSys Earth Projection 8, 1001, \"m\", 39, 10, 1, 0, 0", u"origin latitude"},
        {u"CoordSys Earth Projection 8, 1001, \"m\", 39, 0, 0.5, 0, 0", u"Scale!=0.99996"},
        {u"CoordSys Earth Projection 3, 104", u" unknown Units"},
        {u"CoordSys Earth Projection 8, 104, \"furlong\", 39, 0, 1, 0, 0", u" unknown Units"},
        {u"CoordSys Layout Units \"m\"", u"not Earth and not NonEarth"},
    };
    for (const auto& [text, message] : refusals) {
        CGisError* e = COpenGeoreferencingFile::MI_ConvertStringProjection(QString::fromUtf16(text), &p, &f);
        ASSERT_NE(e, nullptr) << QString::fromUtf16(text).toStdString();
        EXPECT_EQ(e->m_code, 1004);
        EXPECT_TRUE(e->m_text.endsWith(QString::fromUtf16(message))) << e->m_text.toStdString();
    }
}

// Names after the file, made unique; the same path gives the open layer; a workspace reference.
TEST_F(GeoreferencingTest, LayerNamesAndReferences)
{
    // The same file name in two folders forces a clash of layer names, while the full paths stay
    // different.
    QDir().mkpath(Path(u"a"_s));
    QDir().mkpath(Path(u"b"_s));
    QFile::copy(s_dir->filePath(u"utm37.tif"_s), Path(u"a/plan.tif"_s));
    QFile::copy(s_dir->filePath(u"utm37.tif"_s), Path(u"b/plan.tif"_s));
    CRasterGeoLayer *first = nullptr, *second = nullptr, *again = nullptr;
    ASSERT_EQ(OpenLayer(Path(u"a/plan.tif"_s), &first), nullptr);
    ASSERT_EQ(OpenLayer(Path(u"b/plan.tif"_s), &second), nullptr);
    ASSERT_EQ(OpenLayer(Path(u"a/plan.tif"_s), &again), nullptr);
    EXPECT_EQ(first->m_name, u"plan"_s);
    EXPECT_EQ(second->m_name, u"plan1"_s);
    // Layers are recognised by path and not by name: the repeated opening must add nothing, so the
    // count stays at two after three calls.
    EXPECT_EQ(again, first);
    EXPECT_EQ(m_gis->GetLayersCount(), 2);
    CVectorPoint min, max;
    ASSERT_EQ(first->CalcBounds(min, max), nullptr);
    // For a raster with north up, the smallest x and the largest y are its top left corner, the
    // origin in the geotransform.
    EXPECT_DOUBLE_EQ(min.x, 500000);
    EXPECT_DOUBLE_EQ(max.y, 6000000);

    // The reference a workspace stores, read back by the raster opener.
    std::unique_ptr<_tagXMLNode> node(_tagXMLNode::CreateNode(u"Layer"_s));
    first->ExportAsXMLForReference(node.get(), nullptr);
    EXPECT_EQ(*node->GetAttrValue(u"type"), u"Raster"_s);
    // The stored path is already open, so the opener must return that very layer and not a second
    // one.
    EXPECT_EQ(CRasterGeoLayer::OpenFromXML(node.get(), nullptr), first);
    node->GetChild(u"FileName")->m_value = Path(u"missing.tif"_s);
    // A reference that cannot be opened gives a null layer; there is no error object to read here.
    EXPECT_EQ(CRasterGeoLayer::OpenFromXML(node.get(), nullptr), nullptr);
    node->GetAttr(u"type")->m_value = u"Vector"_s;
    EXPECT_EQ(CRasterGeoLayer::OpenFromXML(node.get(), nullptr), nullptr);
}

// The 16-bit window: mapping, the partial ".xref" section, statistics against numpy, and the
// question asked only at a first opening.
TEST_F(GeoreferencingTest, SixteenBitWindow)
{
    int asked = 0;
    // The hook stands in for the colour dialog. It counts the call and then, through the comma
    // operator, answers 2.
    COpenGeoreferencingFile::sm_rescaleColorDialog = [&](CRasterBase*) { return ++asked, 2; };
    CRasterGeoLayer* layer = nullptr;
    const QString path = Copy(u"rgb48.tif"_s, u"rgb48.tif"_s);
    ASSERT_EQ(OpenLayer(path, &layer), nullptr);
    EXPECT_EQ(asked, 1);
    auto* tiff = dynamic_cast<CRasterTiff*>(layer->GetRaster());
    ASSERT_NE(tiff, nullptr);
    // Before any statistics the window is centred on 32768 with a half-width of 32767, so it
    // covers 1 to 65535. The centre falls at 127.5, which is cut down to 127.
    EXPECT_EQ(tiff->Rescale(0, 0), 0);
    EXPECT_EQ(tiff->Rescale(0, 32768), 127);
    EXPECT_EQ(tiff->Rescale(0, 65535), 255);

    tiff->CreateStatistic(2.5);
    // The script's line holds a mean and a deviation for each channel in turn, so channel c is at
    // 2c and 2c + 1. If the line is missing the vector is empty, and the size check stops the test
    // before it is indexed.
    const std::vector<double>& s = s_lines.contains(u"stats"_s) ? s_lines[u"stats"_s] : std::vector<double>{};
    ASSERT_EQ(s.size(), 6u);
    for (int c = 0; c < 3; ++c) {
        // The raster keeps whole numbers, so the fractions of the reference values are cut off
        // before comparing.
        EXPECT_EQ(tiff->m_mid[c], int(s[size_t(2 * c)])) << c;
        EXPECT_EQ(tiff->m_dev[c], int(s[size_t(2 * c + 1)])) << c;
    }
    EXPECT_EQ(tiff->m_deviationFactor, 2.5);

    // Saved and read back; a partial section leaves the rest as it was.
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::CreateNode(u"VeltaRasterReferencing"_s));
    ASSERT_EQ(tiff->SaveReferencingParams(root.get()), nullptr);
    // The name is the full raster name with ".xref" added, which is where the next opening looks
    // first.
    ASSERT_TRUE(root->SaveToFile(path + u".xref"_s));
    _tagXMLNode* section = root->GetChild(u"ColorRescaleData");
    ASSERT_NE(section, nullptr);
    // The attribute name is part of the stored format: the partial section further down is read
    // under the same spelling.
    EXPECT_EQ(*section->GetAttrValue(u"rMidle"), QString::number(int(s[0])));

    CRasterGeoLayer second(m_gis.get());
    // Opened directly into a fresh layer, because m_gis would hand back the layer already open for
    // this path and nothing would be read from the ".xref".
    ASSERT_EQ(COpenGeoreferencingFile::OpenRasterFile(path, &second, true), nullptr);
    EXPECT_EQ(asked, 1) << "no question once the .xref is there";
    auto* back = dynamic_cast<CRasterTiff*>(second.GetRaster());
    for (int c = 0; c < 3; ++c) EXPECT_EQ(back->m_mid[c], tiff->m_mid[c]);
    EXPECT_EQ(back->m_deviationFactor, 2.5);

    // Only the first channel is described, and only by its centre and half-width.
    std::unique_ptr<_tagXMLNode> partial(_tagXMLNode::CreateNode(u"ColorRescaleData"_s));
    partial->AppendAttr(u"rMidle"_s, u"2000"_s);
    partial->AppendAttr(u"rDev"_s, u"1000"_s);
    CRasterGeoLayer third(m_gis.get());
    ASSERT_EQ(COpenGeoreferencingFile::OpenRasterFile(s_dir->filePath(u"grey16.tif"_s), &third, true), nullptr);
    // This raster has no ".xref" beside it, so the question is asked a second time.
    EXPECT_EQ(asked, 2);
    auto* grey = dynamic_cast<CRasterTiff*>(third.GetRaster());
    // With false the section is read into the raster. Values it does not name keep their defaults,
    // 32768 for the centre and 32767 for the half-width.
    grey->LoadSaveAcceleratingConstants(partial.get(), false);
    EXPECT_EQ(grey->m_mid[0], 2000);
    EXPECT_EQ(grey->m_mid[1], 32768);
    EXPECT_EQ(grey->m_dev[2], 32767);
    // The window runs from 2000 - 1000 to 2000 + 1000. The value 2000 gives 1000 * 255 / 2000 =
    // 127.5, cut to 127, and 3500 lies above the window and is held at 255.
    const std::pair<uint32_t, int> mapping[] = {{1000, 0}, {2000, 127}, {3000, 255}, {3500, 255}};
    for (const auto& [v, level] : mapping) EXPECT_EQ(grey->Rescale(0, v), level) << v;
    // The hook is static and refers to the local counter, so it has to be emptied before the
    // counter goes out of scope, or a later opening would call into a dead variable.
    COpenGeoreferencingFile::sm_rescaleColorDialog = {};
}

}  // namespace
