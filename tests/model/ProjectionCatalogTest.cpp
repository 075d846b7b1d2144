// The coordinate-system catalogs: the standard catalog as written (bytes, entries, numbers),
// its entries converted by the engine against points computed with PROJ
// (tests/data/proj/make_catalog_fixture.py), and what the one reader keeps of a catalog.
#include "model/proj/ProjectionCatalog.h"

#include "foundation/xml/XmlNode.h"
#include "model/proj/VectorTransformer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Writes the standard catalog to disk, reads it back through CProjectionCatalog and checks both
// the raw text and the parsed numbers. One test then sends fixture points from geographic WGS-84
// coordinates through catalog entries and compares the results with reference values. The reader
// is also fed small documents built in memory, which Utf16 encodes the way the catalog is stored.
// The last test covers startup, where a catalog already on disk has to survive.
constexpr double kPi = 3.141592653589793;

// Low byte first, with no byte-order mark: the Cyrillic letter U+0421 becomes the bytes 21 04.
// Surrogate pairs need no special care, because QString already holds UTF-16 units.
QByteArray Utf16(const QString& text)
{
    QByteArray b;
    for (QChar c : text) b.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return b;
}

QString FromUtf16(const QByteArray& b)
{
    QString s;
    // The casts to uint8_t stop a signed char from spreading its sign bit: byte 0xD0 could
    // otherwise become a negative int and fill the high bits. A lone last byte is ignored.
    for (qsizetype i = 0; i + 1 < b.size(); i += 2) s += QChar(char16_t(uint8_t(b[i]) | (uint8_t(b[i + 1]) << 8)));
    return s;
}

double Degrees(double radians) { return radians * 180 / kPi; }

// Entry n (from 1) in tree order: the root's entries, then each category's.
const CGeoProjectionNamed* Entry(const CProjectionCatalog& c, int n)
{
    // Each list passed over takes its size off i, which leaves an index into the next list. With
    // an empty root and 60 entries per category, n = 61 gives 60 and then 0: the first entry of
    // the second category. n must be at least 1; a number past the end gives null. The pointer
    // leads into c, so c must outlive it unchanged.
    int i = n - 1;
    if (i < int(c.m_entries.size())) return &c.m_entries[size_t(i)];
    i -= int(c.m_entries.size());
    for (const auto& category : c.m_categories) {
        if (i < int(category.m_entries.size())) return &category.m_entries[size_t(i)];
        i -= int(category.m_entries.size());
    }
    return nullptr;
}

class ProjectionCatalogTest : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so the folder starts empty and is
    // removed when the test ends.
    QTemporaryDir dir;
    QString Standard() const { return dir.path() + u"/!StandardProj.xml"_s; }
};

TEST_F(ProjectionCatalogTest, StandardCatalogBytesAndEntries)
{
    ASSERT_TRUE(CProjectionCatalog::CreateStandardProjectionsFile(dir.path()));
    QFile f(Standard());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // UTF-16LE with neither a byte-order mark nor a declaration: the root's tag comes first.
    const QString text = FromUtf16(bytes);
    EXPECT_TRUE(text.startsWith(u"<StandardProjections>"_s)) << text.left(40).toStdString();
    EXPECT_FALSE(bytes.startsWith("\xFF\xFE"));
    // "%.20f": 183 degrees in radians, zone 1.
    EXPECT_TRUE(text.contains(QRegularExpression(u"<CentralMeridian>3\\.193952531\\d{11}</CentralMeridian>"_s)));
    // Zone 1 of the second category: 1 * 1000000 + 500000, also written with twenty decimals.
    EXPECT_TRUE(text.contains(u"<FalseEasting>1500000.00000000000000000000</FalseEasting>"_s));

    CProjectionCatalog c;
    ASSERT_EQ(c.Read(Standard(), true), CProjectionCatalog::READ_OK);
    EXPECT_TRUE(c.m_entries.empty());
    ASSERT_EQ(c.m_categories.size(), 2u);
    EXPECT_EQ(c.m_categories[0].m_name, u"Universal Transverse Mercator, WGS84"_s);
    EXPECT_EQ(c.m_categories[1].m_name, u"Gauss-Kruger, Pulkovo 1942"_s);
    EXPECT_EQ(c.GetEntriesCount(), 120);
    for (int n = 1; n <= 60; ++n) {
        const CGeoProjectionNamed& utm = c.m_categories[0].m_entries[size_t(n - 1)];
        EXPECT_EQ(utm.GetRawName(), u"UTM Zone %1"_s.arg(n));
        EXPECT_EQ(utm.m_type, CGeoProjection::eTransverseMercator);
        EXPECT_EQ(utm.m_ellipsoid, 'W');
        // Meridians are kept between 0 and 360 degrees, so western zones are written past 180:
        // zone 1 is 183, zone 30 is 357, and zone 31 starts again at 3.
        EXPECT_NEAR(Degrees(utm.m_centralMeridian), n <= 30 ? 6 * n + 177 : 6 * n - 183, 1e-9) << n;
        EXPECT_EQ(utm.m_falseNorthing, 0);
        EXPECT_EQ(utm.m_falseEasting, 500000);
        const CGeoProjectionNamed& gk = c.m_categories[1].m_entries[size_t(n - 1)];
        EXPECT_EQ(gk.GetRawName(), u"Gauss-Kruger Zone %1"_s.arg(n));
        EXPECT_EQ(gk.m_type, CGeoProjection::eGaussKruger);
        EXPECT_EQ(gk.m_ellipsoid, 'K');
        EXPECT_NEAR(Degrees(gk.m_centralMeridian), 6 * n - 3, 1e-9);
        // The zone number leads the easting: zone 7 has 7500000.
        EXPECT_EQ(gk.m_falseEasting, n * 1000000.0 + 500000);
    }
    EXPECT_NEAR(Degrees(c.m_categories[0].m_entries[0].m_centralMeridian), 183, 1e-12);
    EXPECT_NEAR(Degrees(c.m_categories[0].m_entries[30].m_centralMeridian), 3, 1e-12);
}

TEST_F(ProjectionCatalogTest, EntriesConvertAsProjDoes)
{
    ASSERT_TRUE(CProjectionCatalog::CreateStandardProjectionsFile(dir.path()));
    CProjectionCatalog c;
    ASSERT_EQ(c.Read(Standard(), true), CProjectionCatalog::READ_OK);
    QFile f(QStringLiteral(VELTA_TEST_DATA "/proj/catalog_points.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    CGeoProjection wgs;
    wgs.m_type = CGeoProjection::eGeographic;
    wgs.m_ellipsoid = 'W';
    int rows = 0;
    while (!f.atEnd()) {
        const QStringList v = QString::fromLatin1(f.readLine()).split(u' ', Qt::SkipEmptyParts);
        // A row holds the entry number, longitude, latitude and the expected x and y; a line with
        // another number of fields is passed over.
        if (v.size() != 5) continue;
        const CGeoProjectionNamed* entry = Entry(c, v[0].toInt());
        ASSERT_TRUE(entry) << v[0].toStdString();
        CVectorTransformerAdvanced t;
        // The setters return null when they accept a system. ASSERT ends the test otherwise,
        // before a refused system can show up as a puzzling difference in coordinates.
        ASSERT_EQ(t.SetSourceCS(&wgs), nullptr);
        ASSERT_EQ(t.SetDestanationCS(entry), nullptr);
        CVectorPoint in, out;
        in.x = v[1].toDouble();
        in.y = v[2].toDouble();
        t.TransformPoint(in, out, 0);
        // The engine's inverse datum change is the Helmert change with its signs turned.
        const double tolerance = entry->m_ellipsoid == 'K' ? 0.05 : 0.002;
        EXPECT_NEAR(out.x, v[3].toDouble(), tolerance) << entry->GetRawName().toStdString() << " " << v[1].toStdString();
        EXPECT_NEAR(out.y, v[4].toDouble(), tolerance) << entry->GetRawName().toStdString() << " " << v[2].toStdString();
        ++rows;
    }
    // Without this floor a fixture whose rows no longer have five fields would pass with nothing
    // compared.
    EXPECT_GE(rows, 15);
}

TEST_F(ProjectionCatalogTest, ReaderKeepsOnlyProjectionsAndCategories)
{
    CGeoProjectionNamed p;
    p.m_type = CGeoProjection::eGaussKruger;
    p.m_ellipsoid = 'K';
    p.m_centralMeridian = 39 * kPi / 180;
    p.m_falseEasting = 7500000;
    p.SetName(u"Своя"_s);
    _tagXMLNode projection;
    projection.m_name = u"Projection"_s;
    p.ExportAsXML(&projection);
    // The text comes from the exporter itself, so the cases below also check that what ExportAsXML
    // writes is what the reader understands.
    const QString one = projection.GetXML(&optDefault);
    struct SCase {
        const char* what;
        QString xml;
        bool categories;
        CProjectionCatalog::EReadResult result;
        // entries counts the root and the categories together: one at the root and two in category
        // A make 3, while the one inside Other is not reached.
        int root, categoryCount, entries;
    };
    const SCase cases[] = {
        {"any root name", u"<Whatever>"_s + one + one + u"</Whatever>"_s, true, CProjectionCatalog::READ_OK, 2, 0, 2},
        {"other elements skipped", u"<UserProjections><Note>x</Note>"_s + one + u"<Proj/></UserProjections>"_s, true,
         CProjectionCatalog::READ_OK, 1, 0, 1},
        {"categories when asked", u"<R>"_s + one + u"<ProjCategory CategoryName=\"A\">"_s + one + one +
                                      u"<Other>"_s + one + u"</Other></ProjCategory></R>"_s,
         true, CProjectionCatalog::READ_OK, 1, 1, 3},
        {"categories skipped", u"<R><ProjCategory CategoryName=\"A\">"_s + one + u"</ProjCategory></R>"_s, false,
         CProjectionCatalog::READ_OK, 0, 0, 0},
        {"no element", u"   "_s, true, CProjectionCatalog::READ_FAILED, 0, 0, 0},
        {"empty", QString(), true, CProjectionCatalog::READ_FAILED, 0, 0, 0},
    };
    for (const SCase& c : cases) {
        CProjectionCatalog catalog;
        EXPECT_EQ(catalog.ReadBytes(Utf16(c.xml), c.categories), c.result) << c.what;
        EXPECT_EQ(int(catalog.m_entries.size()), c.root) << c.what;
        EXPECT_EQ(int(catalog.m_categories.size()), c.categoryCount) << c.what;
        EXPECT_EQ(catalog.GetEntriesCount(), c.entries) << c.what;
    }
    CProjectionCatalog catalog;
    // The extra byte makes the length odd, so it cannot form a UTF-16 unit; the reader has to
    // accept the document all the same.
    ASSERT_EQ(catalog.ReadBytes(Utf16(u"<R>"_s + one + u"</R>"_s) + QByteArray(1, 'x'), false), CProjectionCatalog::READ_OK);
    ASSERT_EQ(catalog.m_entries.size(), 1u);
    EXPECT_EQ(catalog.m_entries[0].GetRawName(), u"Своя"_s);
    // The cast compares the coordinate system alone; the name has its own check above.
    EXPECT_EQ(static_cast<const CGeoProjection&>(catalog.m_entries[0]), p);
    // A path that cannot be opened has its own result, distinct from READ_FAILED for content
    // without an element.
    EXPECT_EQ(catalog.Read(dir.path() + u"/missing.xml"_s, true), CProjectionCatalog::READ_CANNOT_OPEN);
}

TEST_F(ProjectionCatalogTest, StartupMakesTheStandardCatalogOnlyWhenMissing)
{
    const QString data = dir.path() + u"/data/"_s;
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(CProjectionCatalog::EnsureStandardProjectionsFile(data));
    const QString path = CProjectionCatalog::GetStandardPath(data);
    CProjectionCatalog c;
    ASSERT_EQ(c.Read(path, true), CProjectionCatalog::READ_OK);
    EXPECT_EQ(c.GetEntriesCount(), 120);
    // A catalog already in place is the user's: it stays.
    ASSERT_TRUE(CProjectionCatalog::WriteFile(path, u"<StandardProjections/>"_s));
    ASSERT_TRUE(CProjectionCatalog::EnsureStandardProjectionsFile(data));
    // The same object is read a second time, so a count of 0 also shows that Read drops the 120
    // entries of the first reading.
    ASSERT_EQ(c.Read(path, true), CProjectionCatalog::READ_OK);
    EXPECT_EQ(c.GetEntriesCount(), 0);
}

}  // namespace
