// Coordinate-system definitions: validity, equality, EPSG codes (against projinfo output in
// tests/data/proj/epsg.txt) and the stored 288-byte block.
#include "foundation/resource/ResourceModule.h"
#include "foundation/util/Base64.h"
#include "foundation/xml/XmlNode.h"
#include "model/proj/HiddenForm.h"
#include "model/proj/GeoProjection.h"
#include "platform/text/Format.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Builds coordinate systems field by field through System or from an EPSG code, then checks how
// they compare, what they are called and how they survive being stored. The EPSG initialiser is
// first checked against a reference table, and later tests use it to get filled systems for the
// binary block and the XML forms. Round trips are judged on the saved 288 bytes, because equality
// passes over some fields. Each test makes its own objects, so the tests can run in any order.
constexpr double kPi = 3.141592653589793;

// Sets the fields directly with no check, so that invalid combinations can be built too. The
// central meridian is in radians.
CGeoProjection System(int type, int ellipsoid, double cm = 0, double fn = 0, double fe = 0)
{
    CGeoProjection cs;
    cs.m_type = type;
    cs.m_ellipsoid = ellipsoid;
    cs.m_centralMeridian = cm;
    cs.m_falseNorthing = fn;
    cs.m_falseEasting = fe;
    return cs;
}

// Reads the number after "+key=" in a PROJ string, so "+x_0=7500000" with key x_0 gives 7500000.
// Callers pass NAN as the fallback for parameters that must be present: NaN equals nothing, so a
// missing one fails the comparison. The key goes into the pattern unescaped and must hold no regex
// characters.
double ProjParam(const QString& proj, const QString& key, double fallback)
{
    const QRegularExpression re(u"\\+"_s + key + u"=([-0-9.eE+]+)"_s);
    const auto m = re.match(proj);
    return m.hasMatch() ? m.captured(1).toDouble() : fallback;
}

}  // namespace

TEST(GeoProjection, NewSystemsAreEmpty)
{
    const CGeoProjection cs;
    uint8_t zero[32] = {};
    // The first 32 bytes are two 4-byte integers and three doubles. Comparing raw bytes also
    // catches a negative zero, which == would accept.
    EXPECT_EQ(std::memcmp(&cs, zero, 32), 0);
    const CGeoProjectionNamed named;
    EXPECT_EQ(named.m_type, 0);
    // 32 bytes of parameters plus 128 UTF-16 units of name: 32 + 128 * 2 = 288.
    EXPECT_EQ(CGeoProjectionNamed::GetFileSize(), 288);
    EXPECT_EQ(named.m_name[127], 0);
}

TEST(GeoProjection, NewNamedSystemTakesResourceString10171)
{
    // Static because the string table holds a bare pointer to this text. At 200 characters it is
    // longer than the name field, so the constructor has to cut it.
    static const QString longName(200, u'п');
    static const res::StringEntry strings[] = {{10171, reinterpret_cast<const char16_t*>(longName.utf16())}};
    static const res::ResourceTables tables = {
        res::kResourceMagic, sizeof(res::ResourceTables), strings, 1, nullptr, 0, nullptr, 0, nullptr, 0,
    };
    CResourceModule module(&tables);
    CResourceModule::SetDefault(&module);
    const CGeoProjectionNamed cs;
    // The module is a local object, so the default must be cleared before it goes out of scope.
    // The name is read after this point, which shows that the constructor copied the text into the
    // object.
    CResourceModule::SetDefault(nullptr);
    EXPECT_EQ(cs.GetName(), QString(127, u'п'));
    EXPECT_EQ(cs.m_name[127], 0);
}

TEST(GeoProjection, Validity)
{
    // Types 0 and 5 pass with any ellipsoid byte tried here, types 1 to 4 need 'K' or 'W', and
    // types outside 0 to 5 fail even with a good ellipsoid.
    struct {
        int type, ellipsoid;
        bool valid;
    } cases[] = {
        {0, 0, true},   {0, 'X', true}, {5, 0, true},   {5, 'Q', true},   {1, 'K', true},
        {2, 'W', true}, {3, 'K', true}, {4, 'W', true}, {3, 0, false},    {2, 'X', false},
        {1, 0, false},  {6, 'K', false}, {-1, 'W', false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(System(c.type, c.ellipsoid).IsValid(), c.valid) << c.type << " " << c.ellipsoid;
}

TEST(GeoProjection, EqualityAndReprojection)
{
    // Types 1 and 2 compare kind and ellipsoid only.
    EXPECT_EQ(System(2, 'K', 0.1), System(2, 'K', 0.7, 5, 6));
    EXPECT_NE(System(2, 'K'), System(2, 'W'));
    // Types 3 to 5 compare their parameters exactly.
    EXPECT_NE(System(3, 'K', 0.5, 0, 7500000), System(3, 'K', 0.5, 0, 500000));
    EXPECT_EQ(System(3, 'K', 0.5, 0, 500000), System(3, 'K', 0.5, 0, 500000));
    // nextafter gives the closest double above 0.5, so a tolerance in the comparison, however
    // small, would show up here.
    EXPECT_NE(System(4, 'W', 0.5), System(4, 'W', std::nextafter(0.5, 1)));
    EXPECT_NE(System(3, 'W', 0.5), System(4, 'W', 0.5));
    // A type-0 system equals only another type-0 system, and nothing reprojects against it.
    EXPECT_EQ(System(0, 0), System(0, 'K', 3));
    EXPECT_NE(System(0, 0), System(2, 'K'));
    // These two systems are unequal, yet no reprojection is asked for: type 0 gives nothing to
    // convert from. Inequality alone is therefore not a test for reprojection.
    EXPECT_FALSE(System(0, 0).NeedToReproject(System(2, 'K')));
    EXPECT_FALSE(System(3, 'K', 1).NeedToReproject(System(0, 0)));
    EXPECT_FALSE(System(0, 0).NeedToReproject(System(0, 0)));
    EXPECT_TRUE(System(2, 'K').NeedToReproject(System(2, 'W')));
    // The central meridian differs, but type 2 does not use it, so it must not trigger a
    // conversion.
    EXPECT_FALSE(System(2, 'K').NeedToReproject(System(2, 'K', 1)));
    // Spherical Mercator is on WGS-84 whatever its stored byte.
    EXPECT_EQ(System(5, 0), System(5, 'W'));
    EXPECT_FALSE(System(5, 0).NeedToReproject(System(5, 'W')));
}

TEST(GeoProjection, EpsgCodesAgreeWithProj)
{
    QFile f(QStringLiteral(VELTA_TEST_DATA "/proj/epsg.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    int rows = 0;
    while (!f.atEnd()) {
        const QStringList v = QString::fromUtf8(f.readLine()).trimmed().split(u'|');
        // A row is "code|PROJ string|name". A row with another number of fields stops the test
        // before the indexing below can go wrong.
        ASSERT_EQ(v.size(), 3);
        const int code = v[0].toInt();
        const QString& proj = v[1];
        const QString& projName = v[2];
        CGeoProjectionNamed cs;
        ASSERT_TRUE(cs.InitFromEPSG(code)) << code;
        ++rows;
        // Whatever is not on the Krassowsky ellipsoid is expected to be 'W'.
        const int ellipsoid = proj.contains(u"+ellps=krass"_s) ? 'K' : 'W';
        // Handled before the ellipsoid and parameter checks, since type 5 leaves its unused
        // parameters as they were and they have no expected value.
        if (proj.contains(u"+proj=merc"_s)) {
            EXPECT_EQ(cs.m_type, 5) << code;
            EXPECT_EQ(cs.GetName(), plat::Format(u"EPSG:%d (Spherical Mercator)", code));
            continue;
        }
        EXPECT_EQ(cs.m_ellipsoid, ellipsoid) << code;
        if (proj.contains(u"+proj=longlat"_s)) {
            EXPECT_EQ(cs.m_type, 2) << code;
            // Two geographic codes are expected, so a row with a third one would fail on its name
            // here.
            EXPECT_EQ(cs.GetName(), code == 4284 ? u"EPSG:4284 (Pulkovo 1942)"_s : u"EPSG:4326 (WGS-84)"_s);
            EXPECT_TRUE(projName.contains(code == 4284 ? u"Pulkovo 1942"_s : u"WGS 84"_s));
            continue;
        }
        double lon0, k;
        if (proj.contains(u"+proj=utm"_s)) {
            const int zone = int(ProjParam(proj, u"zone"_s, 0));
            // UTM zones are 6 degrees wide and zone 1 is centred on -177, so zone 37 gives 6 * 37
            // - 183 = 39. The PROJ string names just the zone, so meridian, scale and false
            // easting are supplied here.
            lon0 = 6.0 * zone - 183;
            k = 0.9996;
            EXPECT_EQ(cs.m_type, 4) << code;
            EXPECT_EQ(cs.m_falseEasting, 500000) << code;
            EXPECT_EQ(cs.GetName(), plat::Format(u"EPSG:%d (UTM-%dN)", code, zone));
            EXPECT_TRUE(projName.endsWith(plat::Format(u"UTM zone %dN", zone))) << code;
        } else {
            lon0 = ProjParam(proj, u"lon_0"_s, NAN);
            k = ProjParam(proj, u"k"_s, NAN);
            EXPECT_EQ(cs.m_type, 3) << code;
            EXPECT_EQ(cs.m_falseEasting, ProjParam(proj, u"x_0"_s, NAN)) << code;
            // projinfo: "Gauss-Kruger zone 7" and "Gauss-Kruger 7N"; ours keeps "zone" in both.
            const QString zone = projName.section(u' ', -1).remove(u"N"_s);
            // For "Gauss-Kruger 7N" the last word is "7N": the line above strips it to "7", and
            // the N comes back as a suffix to give "zone 7N". For "Gauss-Kruger zone 7" the suffix
            // stays empty.
            const QString suffix = projName.endsWith(u'N') ? u"N"_s : QString();
            EXPECT_EQ(cs.GetName(),
                      plat::Format(u"EPSG:%d (Pulkovo 1942 / Gauss-Kruger zone %ls%ls)", code, zone, suffix));
        }
        // The scale is not a field of its own but follows from the type: 0.9996 for type 4 and 1
        // for type 3. A reference row with another scale could not be represented and fails here.
        EXPECT_EQ(k, cs.m_type == 4 ? 0.9996 : 1.0) << code;
        EXPECT_EQ(cs.m_falseNorthing, ProjParam(proj, u"y_0"_s, 0)) << code;
        // Same meridian modulo 360 degrees.
        const double deg = cs.m_centralMeridian * 180 / kPi;
        // The reference may give -177 where the system stores 183. The difference is 360, and
        // std::remainder brings it to 0.
        EXPECT_NEAR(std::remainder(deg - lon0, 360.0), 0, 1e-9) << code;
        // Meridians are stored as positive angles from 3 to 357 degrees: UTM zone 31 gives 3, and
        // zone 30, at -3, gives 357. The small margin absorbs the rounding from radians.
        EXPECT_GE(deg, 3 - 1e-9) << code;
        EXPECT_LE(deg, 357 + 1e-9) << code;
    }
    // Without a fixed row count an empty or shortened reference file would pass, as the loop would
    // simply check less.
    EXPECT_EQ(rows, 121);
}

TEST(GeoProjection, EpsgTableEdges)
{
    CGeoProjectionNamed cs;
    ASSERT_TRUE(cs.InitFromEPSG(28407));
    // Zone 7 is centred on 6 * 7 - 3 = 39 degrees. Its false easting carries the zone number in
    // front: 7 * 1000000 + 500000.
    EXPECT_DOUBLE_EQ(cs.m_centralMeridian, 39 * kPi / 180);
    EXPECT_EQ(cs.m_falseEasting, 7500000);
    EXPECT_EQ(cs.GetName(), u"EPSG:28407 (Pulkovo 1942 / Gauss-Kruger zone 7)"_s);
    ASSERT_TRUE(cs.InitFromEPSG(28467));
    EXPECT_DOUBLE_EQ(cs.m_centralMeridian, 39 * kPi / 180);
    // The N variant has the same meridian but the plain 500000, with no zone number in front.
    EXPECT_EQ(cs.m_falseEasting, 500000);
    EXPECT_TRUE(cs.GetName().endsWith(u"zone 7N)"_s));
    ASSERT_TRUE(cs.InitFromEPSG(32601));
    // Compared for exact equality, so the degrees must be multiplied by pi first and divided by
    // 180 afterwards. Another order may round differently in the last bit. The meridian is 183
    // here, not -177.
    EXPECT_EQ(cs.m_centralMeridian, 183 * 3.141592653589793 / 180);
    ASSERT_TRUE(cs.InitFromEPSG(32637));
    EXPECT_EQ(cs.m_centralMeridian, 39 * 3.141592653589793 / 180);

    // Unknown codes change nothing; spherical Mercator keeps the parameters it does not use.
    cs.m_falseNorthing = 12;
    uint8_t before[288], after[288];
    cs.SaveToBlock(before);
    // The pairs 28403 and 28433, 28463 and 28492, 32600 and 32661 lie on either side of accepted
    // codes. Comparing whole blocks proves that a refused code leaves no half-written field.
    for (int code : {2000, 28403, 28433, 28463, 28492, 32600, 32661, 0, -4326}) {
        EXPECT_FALSE(cs.InitFromEPSG(code)) << code;
        cs.SaveToBlock(after);
        EXPECT_EQ(std::memcmp(before, after, 288), 0) << code;
    }
    ASSERT_TRUE(cs.InitFromEPSG(3857));
    EXPECT_EQ(cs.m_type, 5);
    EXPECT_EQ(cs.m_ellipsoid, 'W');
    EXPECT_EQ(cs.m_centralMeridian, 39 * 3.141592653589793 / 180);
    EXPECT_EQ(cs.m_falseNorthing, 12);
}

TEST(GeoProjection, BlockLayoutAndRoundTrip)
{
    CGeoProjectionNamed cs;
    cs.InitFromEPSG(28407);
    // Exactly representable in binary, so it can be compared with == after the round trip.
    cs.m_falseNorthing = -1.5;
    uint8_t block[288];
    cs.SaveToBlock(block);
    // The block is the structure as it lies in memory on a little-endian machine.
    EXPECT_EQ(std::memcmp(block, &cs, 288), 0);
    // Type 3 as a little-endian 32-bit integer, then 'K' in a second one.
    const uint8_t head[8] = {3, 0, 0, 0, 'K', 0, 0, 0};
    EXPECT_EQ(std::memcmp(block, head, 8), 0);
    double fn;
    // Copied out instead of read through a cast pointer, because a byte array need not be aligned
    // for a double.
    std::memcpy(&fn, block + 16, 8);
    EXPECT_EQ(fn, -1.5);
    // The name starts at offset 32 in UTF-16, low byte first, so 'E' is followed by a zero byte.
    EXPECT_EQ(block[32], 'E');
    EXPECT_EQ(block[33], 0);

    CGeoProjectionNamed back;
    ASSERT_TRUE(back.LoadFromBlock(block, 288));
    uint8_t again[288];
    back.SaveToBlock(again);
    EXPECT_EQ(std::memcmp(block, again, 288), 0);
    EXPECT_EQ(back.GetName(), cs.GetName());
    EXPECT_EQ(back, cs);

    // Too short: refused, nothing changed.
    CGeoProjectionNamed other;
    other.InitFromEPSG(4326);
    // One byte short is enough to be refused. The block holds type 3, so the type still being 2
    // afterwards shows that nothing was taken from it.
    EXPECT_FALSE(other.LoadFromBlock(block, 287));
    EXPECT_FALSE(other.LoadFromBlock(nullptr, 288));
    EXPECT_EQ(other.m_type, 2);

    // A name without a terminator ends at 127 units.
    std::memset(block + 32, 'A', 256);
    ASSERT_TRUE(other.LoadFromBlock(block, 288));
    EXPECT_EQ(other.GetName().size(), 127);
}

TEST(GeoProjection, NamesAndTheHideMarker)
{
    CGeoProjectionNamed cs;
    cs.SetName(QString(200, u'x'));
    EXPECT_EQ(cs.GetName().size(), 127);
    // Both markers are dropped from the shown name while the text around them stays, including the
    // space before the first one. The raw name keeps them, which is what lets a stored system stay
    // hidden.
    cs.SetName(u"МСК-50 /*hide*/зона 1/*hide*/"_s);
    EXPECT_TRUE(cs.IsHide());
    EXPECT_EQ(cs.GetName(), u"МСК-50 зона 1"_s);
    EXPECT_EQ(cs.GetRawName(), u"МСК-50 /*hide*/зона 1/*hide*/"_s);
    cs.SetName(u"/*hide"_s);
    EXPECT_FALSE(cs.IsHide());
}

namespace {

// Gives the saved bytes for comparison. This is stricter than ==, which for types 1 and 2 looks at
// kind and ellipsoid alone. The buffer must have the full 288 bytes before SaveToBlock writes into
// it.
QByteArray BlockOf(const CGeoProjectionNamed& cs)
{
    QByteArray b(288, '\0');
    cs.SaveToBlock(reinterpret_cast<uint8_t*>(b.data()));
    return b;
}

}  // namespace

TEST(GeoProjectionXml, PlainFormRoundTrips)
{
    CGeoProjectionNamed cs;
    cs.InitFromEPSG(28407);
    cs.m_falseNorthing = -0.125;
    _tagXMLNode node;
    node.m_name = u"Projection"_s;
    cs.ExportAsXML(&node);
    ASSERT_EQ(node.GetChildCount(), 6);
    const char16_t* names[] = {u"Name", u"CoordinateSystem", u"Ellipsoid", u"CentralMeridian", u"FalseNorthing",
                               u"FalseEasting"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(node.GetChild(i)->m_name, QString::fromUtf16(names[i]));
    EXPECT_EQ(node.GetChild(0)->m_value, u"EPSG:28407 (Pulkovo 1942 / Gauss-Kruger zone 7)"_s);
    EXPECT_EQ(node.GetChild(1)->m_value, u"3"_s);
    // The ellipsoid is written as the decimal code of its letter: 'K' is 75.
    EXPECT_EQ(node.GetChild(2)->m_value, u"75"_s);
    // Twenty decimals are more than the 17 significant digits a double of this size needs, so the
    // import below can restore the value bit for bit.
    EXPECT_EQ(node.GetChild(3)->m_value, u"0.68067840827778847146"_s);
    EXPECT_EQ(node.GetChild(4)->m_value, u"-0.12500000000000000000"_s);
    EXPECT_EQ(node.GetChild(5)->m_value, u"7500000.00000000000000000000"_s);

    // Through the text form and back.
    _tagXMLNode parsed;
    ASSERT_NE(parsed.Load(QStringView(node.GetXML())), nullptr);
    CGeoProjectionNamed back;
    back.ImportFromXML(&parsed);
    EXPECT_EQ(BlockOf(back), BlockOf(cs));

    // Absent children give zeros and an empty name; a null node changes nothing.
    _tagXMLNode empty;
    // The target still holds the values of the import before, so this shows that absent children
    // reset fields instead of leaving them alone.
    back.ImportFromXML(&empty);
    EXPECT_EQ(back.m_type, 0);
    EXPECT_EQ(back.m_falseEasting, 0);
    EXPECT_EQ(back.GetName(), QString());
    back.ImportFromXML(nullptr);
    EXPECT_EQ(back.m_type, 0);

    // Names longer than the field keep their first 127 units.
    _tagXMLNode longName;
    longName.AppendChild(u"Name"_s, QString(200, u'ж'));
    back.ImportFromXML(&longName);
    EXPECT_EQ(back.GetName(), QString(127, u'ж'));
}

TEST(GeoProjectionXml, HiddenFormRoundTripsAndShowsNothing)
{
    CGeoProjectionNamed cs;
    cs.InitFromEPSG(32637);
    // The marker in the name is what switches ExportAsXML from six readable children to a single
    // BinaryStream.
    cs.SetName(u"Местная /*hide*/МСК-37"_s);
    cs.m_falseNorthing = -5000000.5;
    _tagXMLNode node;
    cs.ExportAsXML(&node);
    ASSERT_EQ(node.GetChildCount(), 1);
    EXPECT_EQ(node.GetChild(0)->m_name, u"BinaryStream"_s);
    QByteArray raw;
    Base64Decode(node.GetChild(0)->m_value, raw);
    // The hidden content is UTF-16 text, so the decoded bytes are viewed as UTF-16. If they were
    // merely Base64 encoded, the element names would be readable here.
    const QString asText(reinterpret_cast<const QChar*>(raw.constData()), raw.size() / 2);
    EXPECT_FALSE(asText.contains(u"FalseNorthing"_s));
    EXPECT_FALSE(node.GetXML().contains(u"5000000"_s));

    _tagXMLNode parsed;
    ASSERT_NE(parsed.Load(QStringView(node.GetXML())), nullptr);
    CGeoProjectionNamed back;
    back.ImportFromXML(&parsed);
    // The blocks include the raw name, so the marker came back too and another export would be
    // hidden again.
    EXPECT_EQ(BlockOf(back), BlockOf(cs));
    EXPECT_TRUE(back.IsHide());
    EXPECT_EQ(back.GetName(), u"Местная МСК-37"_s);
}

TEST(GeoProjectionXml, DamagedHiddenFormFallsBackToPlainChildren)
{
    CGeoProjectionNamed hidden;
    hidden.InitFromEPSG(28407);
    hidden.SetName(u"/*hide*/x"_s);
    _tagXMLNode node;
    hidden.ExportAsXML(&node);
    QString& text = node.GetChild(0)->m_value;
    // Swaps one Base64 character for a different valid one. The text still decodes, but to altered
    // bytes, so the damage has to be noticed after decoding.
    text[10] = text[10] == u'A' ? u'B' : u'A';
    CGeoProjectionNamed plain;
    plain.InitFromEPSG(4326);
    // Appends to the same node, which then holds the damaged stream first and the six plain
    // children after it.
    plain.ExportAsXML(&node);

    CGeoProjectionNamed back;
    back.ImportFromXML(&node);
    EXPECT_EQ(BlockOf(back), BlockOf(plain));

    // A stream that unscrambles but holds no XML element is ignored as well.
    const QString notXml = u"no element here"_s;
    // Scrambled properly, so the checksum passes and the refusal has to come from the XML parsing.
    // The size is doubled because QString counts 16-bit units.
    const QByteArray bytes = ScrambleHiddenForm(
        QByteArray(reinterpret_cast<const char*>(notXml.utf16()), notXml.size() * 2));
    _tagXMLNode other;
    other.AppendChild(u"BinaryStream"_s, Base64Encode(bytes.constData(), int(bytes.size())));
    other.AppendChild(u"CoordinateSystem"_s, u"2"_s);
    back.ImportFromXML(&other);
    EXPECT_EQ(back.m_type, 2);

    // Unscrambling checks its CRC: short or altered bytes fail.
    QByteArray out;
    EXPECT_FALSE(UnscrambleHiddenForm(QByteArray("abc"), out));
    QByteArray altered = ScrambleHiddenForm(QByteArray("0123456789"));
    // The untouched bytes must pass first, otherwise the failure below could not be put down to
    // the changed bit.
    ASSERT_TRUE(UnscrambleHiddenForm(altered, out));
    EXPECT_EQ(out, QByteArray("0123456789"));
    // Flips a single bit, which a CRC is certain to detect.
    altered[7] = char(altered[7] ^ 1);
    EXPECT_FALSE(UnscrambleHiddenForm(altered, out));
}
