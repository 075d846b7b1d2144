// The GDAL bridge module reached through the engine's loader: files made by ogr2ogr, OGR itself
// (python3) and cs2cs as oracles.
#include "common/EngineUiFixture.h"
#include "exchange/GisDataExchange.h"
#include "geoops/GdalSpatialReference.h"
#include "geoops/Geos.h"
#include "model/proj/GeoProjection.h"
#include "model/store/LayerFileFormat.h"
#include "modules/gdalbridge/GDAL_Bridge.h"
#include "raster/OpenGeoreferencingFile.h"

#include <geos_c.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>

namespace {

// Drives the GDAL bridge through reading features, asking extents, exporting geometry and
// transforming coordinates, and checks the answers against outside tools. The fixture writes this
// collection to a temporary directory and takes the bridge from the loader; datasets opened
// through Open stay listed until TearDown closes them. The three features are a polygon with a
// hole, one with neither geometry nor text, and a line, and the tests rely on that order. RunTool
// and Python supply the expected values as text.
const char* kGeoJson = R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"i": 5, "big": 5000000000, "r": 2.5, "s": "Дом", "d": "2020-01-02"},
 "geometry": {"type": "Polygon", "coordinates": [[[10, 20], [40, 20], [40, 50], [10, 20]], [[20, 25], [30, 25], [30, 30], [20, 25]]]}},
{"type": "Feature", "properties": {"i": 7, "big": 1, "r": 0.5, "s": null, "d": "2021-03-04"}, "geometry": null},
{"type": "Feature", "properties": {"i": 9, "big": 2, "r": 1.5, "s": "x", "d": "2022-05-06"},
 "geometry": {"type": "LineString", "coordinates": [[-5, 1], [60, 70]]}}
]})";

// Gives the trimmed standard output. When that is empty it gives the error output, exit code and
// process error instead, so a failed run is not signalled separately: it shows up as text that
// does not match what the caller expects.
QString RunTool(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    // The oracles run with a plain environment, apart from what the engine set for itself.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), QDir::tempPath());
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(10000)) return QStringLiteral("not started");
    if (!input.isEmpty()) p.write(input);
    // Ends the tool's input; cs2cs reads points until end of file and would otherwise wait for
    // more until the timeout.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    if (out.isEmpty()) return QString::fromUtf8(p.readAllStandardError()) + QString::number(p.exitCode()) + p.errorString();
    return out;
}

QString Python(const QString& script, const QStringList& args = {})
{
    return RunTool(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
}

// The pointer leads into the string's own buffer, so it holds only while that QString lives
// unchanged.
const char16_t* U(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }
// Qt compares a null string equal to an empty one, so a null pointer gets a visible text of its
// own.
QString Q(const char16_t* s) { return s ? QString::fromUtf16(s) : QStringLiteral("(null)"); }

class GdalBridgeTest : public uitest::EngineUiFixture {
protected:
    void SetUp() override
    {
        uitest::EngineUiFixture::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so the failure has to be
        // checked before going on.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(dir.isValid());
        json = dir.filePath(QStringLiteral("src.geojson"));
        QFile f(json);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kGeoJson);
        // Closed here so that the whole text is on disk before OGR or ogr2ogr opens it.
        f.close();
        QString why;
        bridge = static_cast<GDAL_Bridge*>(loader.GetInstance(&why));
        ASSERT_NE(bridge, nullptr) << why.toStdString();
    }
    void TearDown() override
    {
        // Runs before the base TearDown. If SetUp never got a bridge, the list is empty and the
        // null pointer is not used.
        for (void* ds : datasets) bridge->CloseDataset(ds);
        uitest::EngineUiFixture::TearDown();
    }
    // Records what it opens, so a test stopped halfway by an ASSERT still has its datasets closed.
    // Null results are not recorded.
    void* Open(const QString& path, int32_t* layers)
    {
        void* ds = bridge->OpenDataset(U(path), layers);
        if (ds) datasets.push_back(ds);
        return ds;
    }

    // Declared before the loader and so destroyed after it; the files go only once TearDown has
    // closed the datasets.
    QTemporaryDir dir;
    QString json;
    CGdalBridgeLoader loader;
    GDAL_Bridge* bridge = nullptr;
    std::vector<void*> datasets;
};

TEST_F(GdalBridgeTest, FeaturesFieldsAndGeometriesOfGeoJsonAndMif)
{
    const QString mif = dir.filePath(QStringLiteral("out.mif"));
    // The tool's answer is ignored; the existence of the file is what shows that the conversion
    // worked.
    RunTool(QStringLiteral("ogr2ogr"), {QStringLiteral("-f"), QStringLiteral("MapInfo File"), mif, json});
    ASSERT_TRUE(QFile::exists(mif));

    int32_t layers = -1;
    // A failed open must return null and leave the layer count at the -1 it had before.
    void* notVector = Open(dir.filePath(QStringLiteral("missing.geojson")), &layers);
    EXPECT_EQ(notVector, nullptr);
    EXPECT_EQ(layers, -1);

    for (const QString& path : {json, mif}) {
        SCOPED_TRACE(path.toStdString());
        layers = -1;
        void* ds = Open(path, &layers);
        ASSERT_NE(ds, nullptr);
        EXPECT_EQ(layers, 1);
        void* layer = bridge->GetLayer(ds, 0);
        ASSERT_NE(layer, nullptr);
        const QString name = Q(bridge->GetLayerName(layer));
        EXPECT_EQ(name, path == json ? QStringLiteral("src") : QStringLiteral("out"));

        // Neither format knows its extent without a pass over the features: OGR's failure unchanged.
        double e[4] = {};
        EXPECT_NE(bridge->GetLayerExtent(layer, &e[0], &e[1], &e[2], &e[3]), 0);

        int64_t fid = -99;
        void* f1 = bridge->GetNextFeature(layer, &fid);
        ASSERT_NE(f1, nullptr);
        EXPECT_NE(fid, -99);
        EXPECT_EQ(bridge->GetFieldCount(f1), 5);
        // MIF keeps no 64-bit integers nor dates apart; GeoJSON does.
        const std::vector<int32_t> types = path == json ? std::vector<int32_t>{1, 2, 3, 5, 0}
                                                        : std::vector<int32_t>{1, 3, 3, 5, 0};
        // The codes follow the order of the properties: i is 1, the 64-bit big is 2, r is 3, s is
        // 5 and d is 0. In MIF big comes back as 3, the same as r.
        for (int i = 0; i < 5; ++i) {
            const char16_t* fieldName = nullptr;
            int32_t type = -1;
            bool set = false;
            EXPECT_EQ(bridge->GetFieldInfo(f1, i, &fieldName, &type, &set), 0);
            EXPECT_EQ(type, types[size_t(i)]) << i;
            EXPECT_TRUE(set);
        }
        // Index 5 is one past the last of the five fields. The preset values show that a refused
        // index leaves all three outputs as they were.
        const char16_t* untouchedName = u"keep";
        int32_t untouchedType = 77;
        bool untouchedSet = true;
        EXPECT_EQ(bridge->GetFieldInfo(f1, 5, &untouchedName, &untouchedType, &untouchedSet), -1);
        EXPECT_EQ(Q(untouchedName), QStringLiteral("keep"));
        EXPECT_EQ(untouchedType, 77);
        EXPECT_TRUE(untouchedSet);
        EXPECT_EQ(bridge->GetFieldInfo(f1, -1, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(bridge->GetFieldAsInteger(f1, 0), 5);
        EXPECT_DOUBLE_EQ(bridge->GetFieldAsDouble(f1, 2), 2.5);
        EXPECT_EQ(Q(bridge->GetFieldAsString(f1, 3)), QStringLiteral("Дом"));
        // 5000000000 does not fit in 32 bits, so a narrowing anywhere on the way would show. In
        // the MIF file this column has another type, hence the condition.
        if (path == json) EXPECT_EQ(bridge->GetFieldAsInteger64(f1, 1), 5000000000LL);

        // WKB equal to OGR's big-endian export.
        int32_t size = 0, error = -1;
        const uint8_t* wkb = bridge->GetGeometryWkb(f1, &size, &error);
        ASSERT_NE(wkb, nullptr);
        EXPECT_EQ(error, 0);
        const QString ogrWkb = Python(QStringLiteral("import sys; from osgeo import ogr; "
                                                     "ds = ogr.Open(sys.argv[1]); f = ds.GetLayer(0).GetNextFeature(); "
                                                     "print(f.GetGeometryRef().ExportToWkb(ogr.wkbXDR).hex())"),
                                      {path});
        // Compared as hex text, so both the length and each byte have to agree with OGR's export.
        EXPECT_EQ(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(wkb), size).toHex()), ogrWkb);
        EXPECT_EQ(wkb[0], 0);  // XDR

        double fe[4] = {};
        // The order is minimum x, minimum y, maximum x, maximum y: the outer ring spans 10 to 40
        // in x and 20 to 50 in y.
        EXPECT_EQ(bridge->GetFeatureExtent(f1, &fe[0], &fe[1], &fe[2], &fe[3]), 0);
        EXPECT_EQ(QString::asprintf("%g %g %g %g", fe[0], fe[1], fe[2], fe[3]), QStringLiteral("10 20 40 50"));

        // Into a caller's GEOS context: the same polygon with its hole.
        CGeos geos;
        // The result is made in the caller's context, so it is measured with that context and
        // handed back with it.
        void* g = bridge->GeometryToGEOS(bridge->GetGeometry(f1), geos.Context());
        ASSERT_NE(g, nullptr);
        double area = 0;
        GEOSArea_r(geos, static_cast<GEOSGeometry*>(g), &area);
        // The outer triangle has legs of 30 and 30, giving 450; the hole has legs of 10 and 5,
        // giving 25.
        EXPECT_DOUBLE_EQ(area, 450 - 25);
        bridge->DestroyGEOSGeometry(g, geos.Context());
        void* clone = bridge->CloneGeometry(bridge->GetGeometry(f1));

        // The second feature has no geometry.
        void* f2 = bridge->GetNextFeature(layer, &fid);
        ASSERT_NE(f2, nullptr);
        // The && keeps the call to the GeoJSON run. Null name and type pointers are accepted, and
        // the flag still holds true from the earlier check, so finding false next proves that the
        // call wrote it for the null text.
        EXPECT_FALSE(path == json && bridge->GetFieldInfo(f2, 3, nullptr, nullptr, &untouchedSet) != 0);
        if (path == json) EXPECT_FALSE(untouchedSet);
        size = 123;
        error = -1;
        if (path == json) {
            // Null with error 0 means there is no geometry, as opposed to a failed export. The
            // size is not written and keeps 123, while the extent call reports -1.
            EXPECT_EQ(bridge->GetGeometryWkb(f2, &size, &error), nullptr);
            EXPECT_EQ(size, 123);
            EXPECT_EQ(error, 0);
            EXPECT_EQ(bridge->GetFeatureExtent(f2, &fe[0], &fe[1], &fe[2], &fe[3]), -1);
        }
        // The clone outlives the feature it came from.
        double ce[4];
        CGeos geos2;
        void* cg = bridge->GeometryToGEOS(clone, geos2.Context());
        ASSERT_NE(cg, nullptr);
        EXPECT_EQ(CGeosGeom::GetGisType(&geos2, static_cast<GEOSGeometry*>(cg)), 4);
        bridge->DestroyGEOSGeometry(cg, geos2.Context());
        (void)ce;
        bridge->DestroyGeometry(clone);

        // This is the third and last feature, so the next call returns null and must leave fid at
        // its preset -99.
        EXPECT_NE(bridge->GetNextFeature(layer, &fid), nullptr);
        fid = -99;
        EXPECT_EQ(bridge->GetNextFeature(layer, &fid), nullptr);  // end of the layer
        EXPECT_EQ(fid, -99);
        bridge->ResetReading(layer);
        // After the reset reading starts again, and the feature number may be left out by passing
        // null.
        EXPECT_NE(bridge->GetNextFeature(layer, nullptr), nullptr);
    }
}

// A shapefile stores its bounds in the header, so the extent is available without a pass over the
// features, unlike in the two formats of the test before.
TEST_F(GdalBridgeTest, ExtentsInMinimumMaximumOrder)
{
    const QString shp = dir.filePath(QStringLiteral("poly.shp"));
    // Only the polygon feature is kept, since a shapefile holds one kind of geometry.
    RunTool(QStringLiteral("ogr2ogr"), {QStringLiteral("-where"), QStringLiteral("i = 5"), shp, json});
    int32_t layers = 0;
    void* ds = Open(shp, &layers);
    ASSERT_NE(ds, nullptr);
    void* layer = bridge->GetLayer(ds, 0);
    double e[4] = {};
    ASSERT_EQ(bridge->GetLayerExtent(layer, &e[0], &e[1], &e[2], &e[3]), 0);
    // force=0 forbids OGR a scan, so the oracle answers from the stored bounds too.
    const QString ogr = Python(QStringLiteral("import sys; from osgeo import ogr; ds = ogr.Open(sys.argv[1]); "
                                              "print('%g %g %g %g' % ds.GetLayer(0).GetExtent(force=0))"),
                               {shp});
    EXPECT_EQ(ogr, QStringLiteral("10 40 20 50"));  // OGR's own order
    // OGR gives both x bounds and then both y bounds; the bridge has to swap the middle two,
    // turning 10 40 20 50 into 10 20 40 50.
    EXPECT_EQ(QString::asprintf("%g %g %g %g", e[0], e[1], e[2], e[3]), QStringLiteral("10 20 40 50"));
    // A null layer gives OGR's general failure code and overwrites the earlier bounds with an
    // empty box, whose minimum is plus infinity and maximum minus infinity.
    EXPECT_EQ(bridge->GetLayerExtent(nullptr, &e[0], &e[1], &e[2], &e[3]), 6);
    EXPECT_TRUE(std::isinf(e[0]) && e[0] > 0 && std::isinf(e[3]) && e[3] < 0);
}

TEST_F(GdalBridgeTest, SpatialReferencesAndTransformations)
{
    // Unreadable text, a null pointer and an unknown code each have to give null, so callers can
    // test the pointer alone.
    EXPECT_EQ(bridge->SpatialRefFromMICoordSys("CoordSys Nonsense 12, ,"), nullptr);
    EXPECT_EQ(bridge->SpatialRefFromMICoordSys(nullptr), nullptr);
    EXPECT_EQ(bridge->SpatialRefFromEPSG(999999), nullptr);
    void* wgs = bridge->SpatialRefFromEPSG(4326);
    void* merc = bridge->SpatialRefFromEPSG(3857);
    ASSERT_TRUE(wgs && merc);
    void* ct = bridge->NewCoordinateTransformation(wgs, merc);
    ASSERT_NE(ct, nullptr);
    double x[2] = {0, 180}, y[2] = {0, 0};
    // Both arrays are overwritten in place. EPSG:4326 itself puts latitude first, so 180 passed as
    // x works only if the bridge uses longitude first; it becomes half the equator, pi * 6378137
    // m.
    EXPECT_TRUE(bridge->TransformPoints(ct, 2, x, y, nullptr));  // x is longitude
    EXPECT_NEAR(x[1], 20037508.342789244, 1e-6);
    EXPECT_NEAR(y[0], 0, 1e-9);
    EXPECT_FALSE(bridge->TransformPoints(nullptr, 1, x, y, nullptr));
    bridge->DestroyCoordinateTransformation(ct);
    EXPECT_EQ(bridge->NewCoordinateTransformation(nullptr, wgs), nullptr);
    bridge->DestroySpatialRef(merc);
    bridge->DestroySpatialRef(wgs);
}

// Each point goes to WGS 84 twice: through the engine's own spatial reference and the bridge, and
// through cs2cs with the system GDAL reads from the engine's MapInfo clause. Agreement checks both
// descriptions of the system.
TEST_F(GdalBridgeTest, EngineSystemsCarryPointsAsCs2csDoes)
{
    // Projected points are in metres, the 4326 one in degrees, x first. For 28407 the false
    // easting is 7500000, so x = 7400000 lies 100 km west of the 39 degree meridian.
    struct Case {
        int epsg;
        double x, y;
    } cases[] = {{32637, 500000, 6200000}, {4326, 37.5, 55.7}, {3857, 4000000, 7000000}, {28407, 7400000, 6200000}};
    void* wgs = bridge->SpatialRefFromEPSG(4326);
    ASSERT_NE(wgs, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epsg);
        CGeoProjectionNamed cs;
        ASSERT_TRUE(cs.InitFromEPSG(c.epsg));
        // Made by the engine's class but released through the bridge, after the transformation
        // built on it.
        void* srs = cs.GDAL_CreateSpatialReference();
        ASSERT_NE(srs, nullptr);
        void* ct = bridge->NewCoordinateTransformation(srs, wgs);
        ASSERT_NE(ct, nullptr);
        // TransformPoints writes over its arguments; copies keep c intact as the input for cs2cs.
        double x = c.x, y = c.y;
        EXPECT_TRUE(bridge->TransformPoints(ct, 1, &x, &y, nullptr));
        bridge->DestroyCoordinateTransformation(ct);
        bridge->DestroySpatialRef(srs);

        QString clause;
        // A null result means success here, and the text is then in clause.
        ASSERT_EQ(COpenGeoreferencingFile::MI_ConvertProjectionToString(clause, &cs, nullptr, nullptr), nullptr);
        // GDAL's reading of the clause: its PROJ parameters, and its full definition for cs2cs (GDAL
        // names MapInfo datum 1001 Pulkovo 1942, for which PROJ knows a shift to WGS 84).
        const QString script = QStringLiteral("import sys; from osgeo import osr; s = osr.SpatialReference(); "
                                              "s.ImportFromMICoordSys(sys.argv[1]); "
                                              "print(s.ExportToProj4() if sys.argv[2] == 'p' else s.ExportToWkt(['FORMAT=WKT2_2018']))");
        const QString proj = Python(script, {clause, QStringLiteral("p")});
        // RunTool returns error text in place of output, so the prefix shows that Python really
        // printed a definition.
        ASSERT_TRUE(proj.startsWith(u"+proj=")) << proj.toStdString();
        if (c.epsg == 28407) {
            EXPECT_TRUE(proj.contains(u"+lon_0=39") && proj.contains(u"+x_0=7500000") && proj.contains(u"+ellps=krass"));
            // The PROJ form carries the ellipsoid but no datum shift, so cs2cs is given the WKT
            // form instead.
            EXPECT_FALSE(proj.contains(u"towgs84"));
        }
        const QString wkt = Python(script, {clause, QStringLiteral("w")});
        QStringList args{wkt, QStringLiteral("+to"), QStringLiteral("+proj=longlat"), QStringLiteral("+datum=WGS84"),
                         QStringLiteral("+no_defs"), QStringLiteral("-f"), QStringLiteral("%.10f")};
        // A geographic definition of GDAL's takes latitude first.
        const bool geographic = cs.m_type == CGeoProjection::eGeographic;
        // For 4326 the line becomes "55.700000 37.500000"; the projected systems keep x before y.
        const QString input = QString::asprintf("%.6f %.6f\n", geographic ? c.y : c.x, geographic ? c.x : c.y);
        const QStringList out = RunTool(QStringLiteral("cs2cs"), args, input.toLatin1())
                                    .split(QRegularExpression(QStringLiteral("\\s+")));
        // cs2cs prints a height after the two coordinates, so more than two pieces are normal.
        ASSERT_GE(out.size(), 2);
        // The tolerance of 1e-8 degree is about a millimetre on the ground; ten printed decimals
        // keep rounding below it.
        EXPECT_NEAR(x, out[0].toDouble(), 1e-8);
        EXPECT_NEAR(y, out[1].toDouble(), 1e-8);
    }
    bridge->DestroySpatialRef(wgs);
}

}  // namespace

namespace {

// velta-convert --srs reads a stored layer's system and carries the point through the bridge.
TEST_F(GdalBridgeTest, ConvertToolCarriesALayerPointToWgs84)
{
    // The expected point comes from cs2cs using the EPSG code directly, so no engine output takes
    // part in the oracle.
    CGeoProjectionNamed cs;
    ASSERT_TRUE(cs.InitFromEPSG(32637));
    SMapFileHeader header;
    header.Init();
    uint8_t block[CGeoProjectionNamed::kFileSize];
    cs.SaveToBlock(block);
    const QString base = dir.filePath(QStringLiteral("utm"));
    // Only the .geomap file is written, as the header followed at once by the projection block.
    // The tool is given the .geotab name and has to find the system from the shared base name.
    QFile f(base + QStringLiteral(".geomap"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(header.m_bytes), sizeof header.m_bytes);
    f.write(reinterpret_cast<const char*>(block), sizeof block);
    f.close();

    const QString tool = QStringLiteral(VELTA_BIN_DIR "/velta-convert");
    const QString out = RunTool(tool, {QStringLiteral("--srs"), base + QStringLiteral(".geotab"),
                                       QStringLiteral("500000"), QStringLiteral("6200000")});
    // One space separates longitude and latitude; an error message would normally split
    // differently, and it is printed on failure.
    const QStringList lonLat = out.split(u' ');
    ASSERT_EQ(lonLat.size(), 2) << out.toStdString();
    const QString cs2cs = RunTool(QStringLiteral("cs2cs"), {QStringLiteral("EPSG:32637"), QStringLiteral("+to"),
                                                          QStringLiteral("+proj=longlat"), QStringLiteral("+datum=WGS84"),
                                                          QStringLiteral("-f"), QStringLiteral("%.10f")},
                                  QByteArrayLiteral("500000 6200000\n"));
    const QStringList want = cs2cs.split(QRegularExpression(QStringLiteral("\\s+")));
    ASSERT_GE(want.size(), 2);
    EXPECT_NEAR(lonLat[0].toDouble(), want[0].toDouble(), 1e-8);
    EXPECT_NEAR(lonLat[1].toDouble(), want[1].toDouble(), 1e-8);
    // 500000 is the false easting of UTM, so the point lies on the central meridian of zone 37: 37
    // * 6 - 183 = 39.
    EXPECT_NEAR(lonLat[0].toDouble(), 39.0, 1e-9);

    // RunTool falls back to the error output when nothing was printed, so the message is found on
    // either stream.
    EXPECT_TRUE(RunTool(tool, {QStringLiteral("--srs"), dir.filePath(QStringLiteral("none")), QStringLiteral("1"),
                               QStringLiteral("2")})
                    .contains(u"cannot read"));
}

}  // namespace
