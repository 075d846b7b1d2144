/*
 * Compares coordinate systems, fills them from EPSG codes, and carries them to and from a fixed
 * binary block and an XML node. The loaders copy type and ellipsoid numbers as they come, so a
 * loaded system can be one that IsValid rejects. The hide marker sits inside the stored name
 * itself and decides the XML form: export then packs the ordinary fields into one scrambled
 * stream, and import unpacks that stream and runs again on the result.
 */
#include "model/proj/GeoProjection.h"

#include "foundation/resource/GRString.h"
#include "foundation/util/Base64.h"
#include "foundation/xml/XmlNode.h"
#include "model/proj/HiddenForm.h"
#include "platform/text/Format.h"

#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr double kPi = 3.141592653589793;

double DegToRad(double deg) { return deg * kPi / 180; }

void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t GetLE32(const uint8_t* p)
{
    // Each byte is widened before shifting; otherwise it would promote to a signed int, and a top
    // byte of 0x80 or more shifted by 24 would not fit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void PutDouble(uint8_t* p, double d)
{
    uint64_t v;
    // Copying the bytes keeps the exact bit pattern without aliasing a double as an integer. The
    // low half goes first, so 1.0 is stored as six zero bytes, then F0 and 3F.
    std::memcpy(&v, &d, 8);
    PutLE32(p, uint32_t(v));
    PutLE32(p + 4, uint32_t(v >> 32));
}

double GetDouble(const uint8_t* p)
{
    const uint64_t v = uint64_t(GetLE32(p)) | (uint64_t(GetLE32(p + 4)) << 32);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

}  // namespace

bool CGeoProjection::IsValid() const
{
    // These two kinds pass whatever m_ellipsoid holds: GetEffectiveEllipsoid replaces it for
    // spherical Mercator, and eNone has no definition to check.
    if (m_type == eNone || m_type == eSphericalMercator)
        return true;
    // Unknown kinds from a damaged block would reach no conversion.
    if (m_type < eGeocentric || m_type > eTransverseMercator)
        return false;
    return m_ellipsoid == kKrasovsky || m_ellipsoid == kWGS84;
}

bool CGeoProjection::operator==(const CGeoProjection& other) const
{
    // Two undefined systems are equal even if their leftover fields differ, and an undefined one
    // never equals a defined one.
    if (m_type == eNone || other.m_type == eNone)
        return m_type == other.m_type;
    if (m_type != other.m_type || GetEffectiveEllipsoid() != other.GetEffectiveEllipsoid())
        return false;
    // Geocentric and geographic systems are settled by type and ellipsoid alone, so differing
    // meridians or false origins do not make them unequal.
    if (m_type == eGeocentric || m_type == eGeographic)
        return true;
    // The doubles are compared exactly, without tolerance, so a meridian has to be computed the
    // same way on both sides to match.
    return m_centralMeridian == other.m_centralMeridian && m_falseNorthing == other.m_falseNorthing &&
           m_falseEasting == other.m_falseEasting;
}

// An undefined system on either side means there is nothing to convert from or to, so coordinates
// are taken as they are.
bool CGeoProjection::NeedToReproject(const CGeoProjection& other) const
{
    return m_type != eNone && other.m_type != eNone && *this != other;
}

QString CGeoProjectionNamed::DefaultName()
{
    return CGRString(10171);
}

CGeoProjectionNamed::CGeoProjectionNamed()
{
    SetName(DefaultName());
}

QString CGeoProjectionNamed::GetRawName() const
{
    // The bound stops the scan at 127 units even when the buffer holds no zero.
    int n = 0;
    while (n < kNameUnits - 1 && m_name[n])
        ++n;
    return QString(reinterpret_cast<const QChar*>(m_name), n);
}

QString CGeoProjectionNamed::GetName() const
{
    QString name = GetRawName();
    name.remove(QString::fromUtf16(kHideMarker));
    return name;
}

void CGeoProjectionNamed::SetName(const QString& name)
{
    // Clearing the whole buffer first supplies the terminator and keeps the tail of a longer
    // earlier name out of the block, which stores all 128 units.
    std::memset(m_name, 0, sizeof(m_name));
    const qsizetype n = std::min<qsizetype>(name.size(), kNameUnits - 1);
    std::memcpy(m_name, name.utf16(), size_t(n) * 2);
}

bool CGeoProjectionNamed::IsHide() const
{
    return GetRawName().contains(QStringView(kHideMarker));
}

// Returns false for an unknown code and leaves the object untouched. A known code also replaces
// the name, so a hide marker in the old one is lost.
bool CGeoProjectionNamed::InitFromEPSG(int code)
{
    if (code == 3785 || code == 3857) {
        // Spherical Mercator uses no meridian nor false origin; they stay as they were.
        m_type = eSphericalMercator;
        m_ellipsoid = kWGS84;
        SetName(plat::Format(u"EPSG:%d (Spherical Mercator)", code));
        return true;
    }
    if (code == 4284 || code == 4326) {
        m_type = eGeographic;
        m_ellipsoid = code == 4284 ? kKrasovsky : kWGS84;
        m_centralMeridian = m_falseNorthing = m_falseEasting = 0;
        SetName(code == 4284 ? plat::Format(u"EPSG:%d (Pulkovo 1942)", code)
                             : plat::Format(u"EPSG:%d (WGS-84)", code));
        return true;
    }
    // The two ranges are the same zones with and without the zone number in the easting. Code
    // 28407 gives zone 7, meridian 39 degrees and false easting 7500000; code 28467 gives the same
    // zone and meridian with false easting 500000.
    const bool gk = code >= 28404 && code <= 28432;
    const bool gkN = code >= 28464 && code <= 28491;
    if (gk || gkN) {
        const int zone = code - (gk ? 28400 : 28460);
        m_type = eGaussKruger;
        m_ellipsoid = kKrasovsky;
        m_centralMeridian = DegToRad(6.0 * zone - 3);
        m_falseNorthing = 0;
        m_falseEasting = gk ? zone * 1000000.0 + 500000 : 500000;
        SetName(plat::Format(u"EPSG:%d (Pulkovo 1942 / Gauss-Kruger zone %d%s)", code, zone,
                             gk ? u""_s : u"N"_s));
        return true;
    }
    if (code >= 32601 && code <= 32660) {
        const int zone = code - 32600;
        // Zones count eastward from 180 degrees and the meridian is kept positive: zone 1 gives
        // 183, zone 30 gives 357, and zone 31 gives 363, which wraps to 3.
        double deg = 6.0 * zone + 177;
        if (deg > 360)
            deg -= 360;
        m_type = eTransverseMercator;
        m_ellipsoid = kWGS84;
        m_centralMeridian = DegToRad(deg);
        m_falseNorthing = 0;
        m_falseEasting = 500000;
        SetName(plat::Format(u"EPSG:%d (UTM-%dN)", code, zone));
        return true;
    }
    return false;
}

void CGeoProjectionNamed::SaveToBlock(uint8_t block[kFileSize]) const
{
    PutLE32(block, uint32_t(m_type));
    PutLE32(block + 4, uint32_t(m_ellipsoid));
    PutDouble(block + 8, m_centralMeridian);
    PutDouble(block + 16, m_falseNorthing);
    PutDouble(block + 24, m_falseEasting);
    // The name fills bytes 32 to 287, low byte first, whatever the byte order of the machine.
    for (int i = 0; i < kNameUnits; ++i) {
        block[32 + 2 * i] = uint8_t(m_name[i]);
        block[33 + 2 * i] = uint8_t(m_name[i] >> 8);
    }
}

bool CGeoProjectionNamed::LoadFromBlock(const uint8_t* block, size_t size)
{
    // The size is checked before any field is written, which is what keeps the object unchanged on
    // failure.
    if (!block || size < size_t(kFileSize))
        return false;
    m_type = int32_t(GetLE32(block));
    m_ellipsoid = int32_t(GetLE32(block + 4));
    m_centralMeridian = GetDouble(block + 8);
    m_falseNorthing = GetDouble(block + 16);
    m_falseEasting = GetDouble(block + 24);
    for (int i = 0; i < kNameUnits; ++i)
        m_name[i] = char16_t(block[32 + 2 * i] | (block[33 + 2 * i] << 8));
    // A block from a file need not be terminated; the last unit always ends the text.
    m_name[kNameUnits - 1] = 0;
    return true;
}

void CGeoProjectionNamed::ExportAsXML(_tagXMLNode* node) const
{
    if (!node)
        return;
    // A hidden system's fields are collected in this local node, so the plain values never become
    // children of the caller's node.
    _tagXMLNode hidden;
    hidden.m_name = u"Projection"_s;
    _tagXMLNode* target = IsHide() ? &hidden : node;
    // The raw name keeps its marker, so a system read back from the XML is still hidden when
    // exported again.
    target->AppendChild(u"Name"_s, GetRawName());
    target->AppendChild(u"CoordinateSystem"_s, QString::number(m_type));
    target->AppendChild(u"Ellipsoid"_s, QString::number(m_ellipsoid));
    target->AppendChild(u"CentralMeridian"_s, plat::Format(u"%.20f", m_centralMeridian));
    target->AppendChild(u"FalseNorthing"_s, plat::Format(u"%.20f", m_falseNorthing));
    target->AppendChild(u"FalseEasting"_s, plat::Format(u"%.20f", m_falseEasting));
    if (target == node)
        return;
    const QString text = hidden.GetXML(&optDefault);
    // The text is passed on as raw UTF-16, two bytes per unit, which is why the import insists on
    // an even byte count.
    const QByteArray plain(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    const QByteArray scrambled = ScrambleHiddenForm(plain);
    node->AppendChild(u"BinaryStream"_s, Base64Encode(scrambled.constData(), int(scrambled.size())));
}

void CGeoProjectionNamed::ImportFromXML(const _tagXMLNode* node)
{
    if (!node)
        return;
    // A stream that decodes, passes its checksum and parses is imported through a second call on
    // the inner node. If a step fails, control falls through to the plain children of this node.
    if (const QString* stream = node->GetChildValue(u"BinaryStream")) {
        QByteArray scrambled, plain;
        Base64Decode(*stream, scrambled);
        if (UnscrambleHiddenForm(scrambled, plain) && plain.size() % 2 == 0) {
            const QString text(reinterpret_cast<const QChar*>(plain.constData()), plain.size() / 2);
            _tagXMLNode inner;
            if (inner.Load(QStringView(text))) {
                ImportFromXML(&inner);
                return;
            }
        }
    }
    const QString* name = node->GetChildValue(u"Name");
    // A missing name becomes empty, not the default name set by the constructor.
    SetName(name ? *name : QString());
    m_type = node->GetChildValueInt(u"CoordinateSystem");
    m_ellipsoid = node->GetChildValueInt(u"Ellipsoid");
    m_centralMeridian = node->GetChildValueDouble(u"CentralMeridian");
    m_falseNorthing = node->GetChildValueDouble(u"FalseNorthing");
    m_falseEasting = node->GetChildValueDouble(u"FalseEasting");
}
