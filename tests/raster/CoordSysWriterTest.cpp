/*
 * Tests the text of MapInfo CoordSys clauses made by MI_ConvertProjectionToString, using two
 * readers. System builds a projection, the writer turns it into a clause, and ReadBack parses the
 * clause with the MIF reader so that the fields can be compared. For GDAL, the engine's clause and
 * GDAL's own are both imported into SGdalSrs handles and OSRIsSame decides. The bounds test also
 * needs a CGisMain with a vector layer, and the last test runs ogr2ogr and reads the MIF files it
 * leaves.
 */
#include "exchange/ExchangeParams.h"
#include "exchange/mif/MapinfoInterchangeFormat.h"
#include "foundation/error/GisError.h"
#include "model/proj/GeoProjection.h"
#include "raster/OpenGeoreferencingFile.h"

#include <cpl_conv.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {
// The meridian is given in degrees but stored in radians: 39 becomes about 0.6807. The false
// easting and northing are stored as given.
CGeoProjection System(int type, int ellipsoid, double meridianDegrees = 0, double falseEasting = 0,
                      double falseNorthing = 0)
{
    CGeoProjection p;
    p.m_type = type;
    p.m_ellipsoid = ellipsoid;
    p.m_centralMeridian = meridianDegrees * 3.141592653589793 / 180;
    p.m_falseEasting = falseEasting;
    p.m_falseNorthing = falseNorthing;
    return p;
}

// The clause read back by the MIF reader.
CGeoProjection ReadBack(const QString& clause)
{
    QByteArray text = clause.toLatin1();
    // GDAL's clauses come without the keyword.
    if (text.startsWith("CoordSys ")) text.remove(0, 9);
    // The text is a named local declared before the tokenizer, so its bytes outlive both the
    // tokenizer and the format that reads from it.
    CTextFileForString tokenizer(text);
    CMapinfoInterchangeFormat format(&tokenizer);
    CGeoProjection p;
    // The reader reports a bad clause by throwing a QString. ADD_FAILURE records it without
    // leaving the function, so the caller still gets a projection and its own comparisons run too.
    try {
        format.ReadProjection(false);
    } catch (const QString& message) {
        ADD_FAILURE() << message.toStdString() << " in " << clause.toStdString();
    }
    // The parser fills its own m_projection; the engine's form exists only after this conversion.
    format.m_projection.ConvertToGisProj(&p);
    return p;
}

// Owns one GDAL handle and frees it even when an ASSERT leaves the test early. It must not be
// copied, since both copies would destroy the same handle.
struct SGdalSrs {
    OGRSpatialReferenceH h = OSRNewSpatialReference(nullptr);
    ~SGdalSrs() { OSRDestroySpatialReference(h); }
};

TEST(CoordSysWriter, EveryKindReadsBackAsWritten)
{
    const CGeoProjection systems[] = {
        System(CGeoProjection::eGaussKruger, 'K', 39, 7500000, 0),
        System(CGeoProjection::eGaussKruger, 'W', -75, 500000, 10),
        System(CGeoProjection::eTransverseMercator, 'W', 39, 500000, 0),
        System(CGeoProjection::eTransverseMercator, 'W', 27, 500000, 10000000),
        System(CGeoProjection::eGeographic, 'W'),
        System(CGeoProjection::eGeographic, 'K'),
        System(CGeoProjection::eSphericalMercator, 'W'),
    };
    for (const CGeoProjection& p : systems) {
        QString clause;
        // A null result is success. With neither a layer nor parameters the clause has no bounds.
        ASSERT_EQ(COpenGeoreferencingFile::MI_ConvertProjectionToString(clause, &p, nullptr, nullptr), nullptr);
        EXPECT_TRUE(clause.startsWith(u"CoordSys Earth Projection "_s));
        const CGeoProjection back = ReadBack(clause);
        EXPECT_EQ(back.m_type, p.m_type) << clause.toStdString();
        EXPECT_EQ(back.m_ellipsoid, p.m_ellipsoid) << clause.toStdString();
        // The meridian passes through degrees in decimal text and back to radians, so it gets a
        // tolerance. The false easting and northing are whole numbers here, which three decimals
        // carry exactly, so they are compared for equality.
        EXPECT_NEAR(back.m_centralMeridian, p.m_centralMeridian, 1e-12) << clause.toStdString();
        EXPECT_EQ(back.m_falseEasting, p.m_falseEasting);
        EXPECT_EQ(back.m_falseNorthing, p.m_falseNorthing);
    }
    QString clause;
    // The round trip would not notice a change of spacing or of the number of decimals, so one
    // clause is pinned letter for letter.
    const CGeoProjection gk7 = System(CGeoProjection::eGaussKruger, 'K', 39, 7500000, 0);
    COpenGeoreferencingFile::MI_ConvertProjectionToString(clause, &gk7, nullptr, nullptr);
    EXPECT_EQ(clause, u"CoordSys Earth Projection 8, 1001 , \"m\", 39.0000000000, 0, 1 , 7500000.000, 0.000"_s);
    // A default-constructed projection stands for no system and is written as NonEarth.
    const CGeoProjection none;
    COpenGeoreferencingFile::MI_ConvertProjectionToString(clause, &none, nullptr, nullptr);
    EXPECT_EQ(clause, u"CoordSys NonEarth Units \"m\""_s);
}

TEST(CoordSysWriter, BoundsAndFailures)
{
    // Defined bounds come from the request; a layer must be given for bounds at all.
    SExportParams params;
    params.m_useDefinedBounds = true;
    params.m_bounds[0] = 1;
    params.m_bounds[1] = 2;
    params.m_bounds[2] = 3.5;
    params.m_bounds[3] = 4.25;
    QString clause;
    const CGeoProjection none;
    ASSERT_EQ(COpenGeoreferencingFile::MI_ConvertProjectionToString(clause, &none, nullptr, &params), nullptr);
    EXPECT_FALSE(clause.contains(u"Bounds"_s));

    // The writer refuses a geocentric system with an error object of code 3, not with an empty
    // clause.
    const CGeoProjection geocentric = System(CGeoProjection::eGeocentric, 'W');
    CGisError* e = COpenGeoreferencingFile::MI_ConvertProjectionToString(clause, &geocentric, nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
    EXPECT_EQ(e->m_text, u"COpenGeoreferencingFile::MI_ConvertProjectionToString, COORD_SYS_SPACE!!!"_s);
    // Type 9 matches no kind the writer knows, which leads to a different message from the
    // geocentric one. Both texts are compared in full, so their spelling is part of the test.
    const CGeoProjection unknown = System(9, 'W');
    e = COpenGeoreferencingFile::MI_ConvertProjectionToString(clause, &unknown, nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"COpenGeoreferencingFile::MI_ConvertProjectionToString, uncknown projection"_s);
}

TEST(CoordSysWriter, GdalReadsTheSameSystemsAsItsOwnClauses)
{
    // Pairs each EPSG code with the engine's system. UTM zone 37 has its meridian at 37 * 6 - 183
    // = 39 degrees; Gauss-Kruger zone 7 has the same meridian, with the zone number leading the
    // false easting of 7500000.
    struct {
        int epsg;
        CGeoProjection system;
    } cases[] = {
        {28407, System(CGeoProjection::eGaussKruger, 'K', 39, 7500000, 0)},
        {32637, System(CGeoProjection::eTransverseMercator, 'W', 39, 500000, 0)},
        {4326, System(CGeoProjection::eGeographic, 'W')},
        {3857, System(CGeoProjection::eSphericalMercator, 'W')},
    };
    for (const auto& c : cases) {
        // GDAL's own clause for the code, as ogr2ogr writes it into a MIF.
        SGdalSrs epsg;
        ASSERT_EQ(OSRImportFromEPSG(epsg.h, c.epsg), OGRERR_NONE);
        // GDAL allocates this string and the caller must release it with CPLFree, so it is copied
        // into a QString first.
        char* gdalClause = nullptr;
        ASSERT_EQ(OSRExportToMICoordSys(epsg.h, &gdalClause), OGRERR_NONE);
        const QString theirs = QString::fromLatin1(gdalClause);
        CPLFree(gdalClause);

        // Our reader makes the engine's system of it.
        const CGeoProjection read = ReadBack(theirs);
        EXPECT_EQ(read.m_type, c.system.m_type) << theirs.toStdString();
        EXPECT_EQ(read.m_ellipsoid, c.system.m_ellipsoid) << theirs.toStdString();
        EXPECT_NEAR(read.m_centralMeridian, c.system.m_centralMeridian, 1e-12);
        EXPECT_EQ(read.m_falseEasting, c.system.m_falseEasting);

        // Our clause of that system is the same system for GDAL.
        QString ours;
        ASSERT_EQ(COpenGeoreferencingFile::MI_ConvertProjectionToString(ours, &c.system, nullptr, nullptr), nullptr);
        // Both sides are imported from clauses, not from the EPSG code, so whatever a CoordSys
        // clause cannot carry is absent from both and cannot make them differ.
        SGdalSrs mine, theirsSrs;
        ASSERT_EQ(OSRImportFromMICoordSys(mine.h, ours.toLatin1().constData()), OGRERR_NONE) << ours.toStdString();
        ASSERT_EQ(OSRImportFromMICoordSys(theirsSrs.h, theirs.toLatin1().constData()), OGRERR_NONE);
        EXPECT_TRUE(OSRIsSame(mine.h, theirsSrs.h)) << ours.toStdString() << " vs " << theirs.toStdString();
    }
}
}  // namespace

#include "core/GisMain.h"
#include "layers/VectorGeoLayer.h"

#include <QTemporaryDir>
#include <memory>

namespace {
TEST(CoordSysWriter, BoundsFromTheLayerOrTheRequest)
{
    // The engine runs with its XDG data folder pointed at a temporary one, which keeps the test
    // apart from the user's own data.
    QTemporaryDir xdg;
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(xdg.path()));
    {
        // The layer holds a pointer to the engine, so it is declared second and destroyed first.
        // The enclosing block ends both before the environment variable is put back.
        auto gis = std::make_unique<CGisMain>(CGisMain::EStartup::Bare);
        auto layer = std::make_unique<CVectorGeoLayer>(gis.get());
        // The two boxes are (0, -5)-(1.5, 0) and (10, -5)-(11.5, 20). Their union, (0, -5)-(11.5,
        // 20), is what the clause must show, so neither box alone would give the expected text.
        for (int i = 0; i < 2; ++i) {
            CVectorObjIndex* e = layer->CreateObjectIndex(10 + i);
            ASSERT_NE(e, nullptr);
            e->m_mapPosition = 100;
            e->m_xmin = 10 * i;
            e->m_ymin = -5;
            e->m_xmax = 10 * i + 1.5;
            e->m_ymax = 20 * i;
        }
        const CGeoProjection gk = System(CGeoProjection::eGaussKruger, 'K', 39, 7500000, 0);
        QString clause;
        ASSERT_EQ(COpenGeoreferencingFile::MI_ConvertProjectionToString(clause, &gk, layer.get(), nullptr), nullptr);
        EXPECT_TRUE(clause.endsWith(u" 0.000 Bounds (0.000000, -5.000000) (11.500000, 20.000000)"_s))
            << clause.toStdString();
        SExportParams params;
        params.m_useDefinedBounds = true;
        params.m_bounds[0] = 1;
        params.m_bounds[1] = 2;
        params.m_bounds[2] = 3.5;
        params.m_bounds[3] = 4.25;
        const CGeoProjection none;
        // The layer still has its own extent, yet the requested bounds win. The array order is
        // xmin, ymin, xmax, ymax.
        ASSERT_EQ(COpenGeoreferencingFile::MI_ConvertProjectionToString(clause, &none, layer.get(), &params), nullptr);
        EXPECT_EQ(clause, u"CoordSys NonEarth Units \"m\" Bounds (1.000000, 2.000000) (3.500000, 4.250000)"_s);
        // Geographic systems carry no bounds.
        const CGeoProjection geo = System(CGeoProjection::eGeographic, 'W');
        ASSERT_EQ(COpenGeoreferencingFile::MI_ConvertProjectionToString(clause, &geo, layer.get(), &params), nullptr);
        EXPECT_EQ(clause, u"CoordSys Earth Projection 1, 104 "_s);
        // The non-earth clause with bounds reads back in the strict form.
        const CGeoProjection back = ReadBack(u"CoordSys NonEarth Units \"m\" Bounds (1, 2) (3, 4)"_s);
        EXPECT_EQ(back.m_type, CGeoProjection::eNone);
    }
    // A null array means the variable was not set, so it is removed again and not left behind as
    // an empty one.
    if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME");
    else qputenv("XDG_DATA_HOME", oldXdg);
}
}  // namespace

#include <QProcess>

namespace {
TEST(CoordSysWriter, MifFilesWrittenByOgr2ogr)
{
    QTemporaryDir dir;
    const QString csv = dir.filePath(u"p.csv"_s);
    {
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // GDAL's CSV driver takes the geometry from a column named WKT.
        f.write("WKT,id\n\"POINT (1 2)\",1\n");
    }
    for (int epsg : {28407, 32637, 4326, 3857}) {
        const QString mif = dir.filePath(u"e%1.mif"_s.arg(epsg));
        QProcess ogr;
        // The destination comes before the source. -a_srs only assigns the system and transforms
        // nothing, so the same point serves every code.
        ogr.start(u"ogr2ogr"_s, {u"-f"_s, u"MapInfo File"_s, u"-dsco"_s, u"FORMAT=MIF"_s, u"-a_srs"_s,
                                 u"EPSG:%1"_s.arg(epsg), mif, csv});
        // This is also false when ogr2ogr cannot be started, so the program has to be on the path.
        ASSERT_TRUE(ogr.waitForFinished(60000));
        ASSERT_EQ(ogr.exitCode(), 0) << ogr.readAllStandardError().toStdString();

        CMapinfoInterchangeFormat format(4096, 4096);
        // StartReadFile returns an error text; an empty one is success.
        ASSERT_EQ(format.StartReadFile(mif), QString()) << epsg;
        CGeoProjection system;
        format.m_projection.ConvertToGisProj(&system);
        QString ours;
        ASSERT_EQ(COpenGeoreferencingFile::MI_ConvertProjectionToString(ours, &system, nullptr, nullptr), nullptr);

        QFile f(mif);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray theirs;
        // GDAL's clause is picked from the raw file, keyword included, so this side of the
        // comparison does not depend on the engine's reader.
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("CoordSys ")) theirs = line.trimmed();
        ASSERT_FALSE(theirs.isEmpty()) << epsg;
        SGdalSrs a, b;
        ASSERT_EQ(OSRImportFromMICoordSys(a.h, ours.toLatin1().constData()), OGRERR_NONE) << ours.toStdString();
        ASSERT_EQ(OSRImportFromMICoordSys(b.h, theirs.constData()), OGRERR_NONE) << theirs.toStdString();
        EXPECT_TRUE(OSRIsSame(a.h, b.h)) << ours.toStdString() << " vs " << theirs.toStdString();
    }
}
}  // namespace
