/*
 * Loads a catalog of coordinate systems from a UTF-16LE XML file and generates the standard one.
 * Reading goes from the file to bytes, to text, to a node tree, and fills a flat list from the
 * root plus, on request, one list per category. Generation builds a tree of zones, serialises it
 * and writes it atomically. Both directions leave the fields of a single entry to
 * CGeoProjectionNamed.
 */
#include "model/proj/ProjectionCatalog.h"

#include "foundation/xml/XmlNode.h"
#include "platform/file/File.h"
#include "platform/file/TempFiles.h"
#include "platform/text/Format.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr double kPi = 3.141592653589793;

// Takes direct children only, so entries nested in a category are not picked up when the root is
// read.
void readEntries(const _tagXMLNode* parent, std::vector<CGeoProjectionNamed>& out)
{
    for (int i = 0; i < parent->GetChildCount(); ++i) {
        const _tagXMLNode* child = parent->GetChild(i);
        if (!child || child->m_name != u"Projection"_s) continue;
        CGeoProjectionNamed p;
        p.ImportFromXML(child);
        out.push_back(p);
    }
}

void appendEntry(_tagXMLNode* parent, const CGeoProjectionNamed& p)
{
    _tagXMLNode* node = parent->AppendChild(u"Projection"_s);
    p.ExportAsXML(node);
}

}  // namespace

CProjectionCatalog::EReadResult CProjectionCatalog::Read(const QString& path, bool withCategories)
{
    // Clearing before the file is opened means a failed read leaves an empty catalog, not the
    // previous one.
    m_entries.clear();
    m_categories.clear();
    plat::File file;
    if (file.Open(path, plat::kFileRead, plat::kShareRead, plat::FileCreate::OpenExisting) != plat::FileError::None)
        return READ_CANNOT_OPEN;
    const int64_t size = file.Size();
    // Files over 1 GiB are refused before any memory is allocated for them.
    if (size < 0 || size > (int64_t(1) << 30)) return READ_FAILED;
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (size > 0 && !file.ReadExact(bytes.data(), size)) return READ_FAILED;
    return ReadBytes(bytes, withCategories);
}

CProjectionCatalog::EReadResult CProjectionCatalog::ReadBytes(const QByteArray& bytes, bool withCategories)
{
    m_entries.clear();
    m_categories.clear();
    // UTF-16LE to the end of the file; an odd last byte belongs to no unit.
    QString text(bytes.size() / 2, Qt::Uninitialized);
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData());
    for (qsizetype i = 0; i < text.size(); ++i) text[i] = QChar(char16_t(b[2 * i] | (b[2 * i + 1] << 8)));
    _tagXMLNode root;
    // An empty file counts as a failure, while a well-formed root without entries is a success
    // with empty lists.
    if (text.isEmpty() || !root.Load(QStringView(text))) return READ_FAILED;
    readEntries(&root, m_entries);
    // Without this flag the categories are skipped and GetEntriesCount misses their entries: the
    // generated standard file then counts 0 instead of 120.
    if (withCategories)
        for (int i = 0; i < root.GetChildCount(); ++i) {
            const _tagXMLNode* child = root.GetChild(i);
            if (!child || child->m_name != u"ProjCategory"_s) continue;
            SCategory category;
            // A category without the attribute is kept with an empty name.
            if (const QString* name = child->GetAttrValue(u"CategoryName")) category.m_name = *name;
            readEntries(child, category.m_entries);
            m_categories.push_back(std::move(category));
        }
    return READ_OK;
}

int CProjectionCatalog::GetEntriesCount() const
{
    size_t n = m_entries.size();
    for (const SCategory& c : m_categories) n += c.m_entries.size();
    return int(n);
}

QByteArray CProjectionCatalog::ToFileBytes(const QString& xml)
{
    QString text = xml;
    if (text.startsWith(u"\r\n")) text.remove(0, 2);
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    // Units are written byte by byte, low byte first, matching what ReadBytes expects on any
    // machine.
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

bool CProjectionCatalog::WriteFile(const QString& path, const QString& xml)
{
    return plat::WriteFileAtomic(path, ToFileBytes(xml)) == plat::FileError::None;
}

// The folder name is appended directly, so dataPath must already end with a slash: "/data/" gives
// "/data/Projections/".
QString CProjectionCatalog::GetFolder(const QString& dataPath) { return dataPath + u"Projections/"_s; }
QString CProjectionCatalog::GetStandardPath(const QString& dataPath) { return GetFolder(dataPath) + u"!StandardProj.xml"_s; }
QString CProjectionCatalog::GetUserPath(const QString& dataPath) { return GetFolder(dataPath) + u"!UserProj.xml"_s; }

QString CProjectionCatalog::BuildStandardProjectionsXML()
{
    _tagXMLNode root;
    root.m_name = u"StandardProjections"_s;
    _tagXMLNode* utm = root.AppendChild(u"ProjCategory"_s);
    utm->AppendAttr(u"CategoryName"_s, u"Universal Transverse Mercator, WGS84"_s);
    for (int n = 1; n <= 60; ++n) {
        CGeoProjectionNamed p;
        p.m_type = CGeoProjection::eTransverseMercator;
        p.m_ellipsoid = CGeoProjection::kWGS84;
        double deg = 6.0 * n + 177;
        if (deg > 360) deg -= 360;
        // The operations run in the same order as in InitFromEPSG, so zone 37 here gives the
        // identical double as code 32637 and the two compare equal despite their different names.
        p.m_centralMeridian = deg * kPi / 180;
        p.m_falseNorthing = 0;
        p.m_falseEasting = 500000;
        p.SetName(plat::Format(u"UTM Zone %d", n));
        appendEntry(utm, p);
    }
    _tagXMLNode* gk = root.AppendChild(u"ProjCategory"_s);
    gk->AppendAttr(u"CategoryName"_s, u"Gauss-Kruger, Pulkovo 1942"_s);
    for (int n = 1; n <= 60; ++n) {
        CGeoProjectionNamed p;
        p.m_type = CGeoProjection::eGaussKruger;
        p.m_ellipsoid = CGeoProjection::kKrasovsky;
        p.m_centralMeridian = (6.0 * n - 3) * kPi / 180;
        p.m_falseNorthing = 0;
        // The easting carries the zone number in its millions: zone 7 gives 7500000 with its
        // meridian at 39 degrees. Meridians are not wrapped here, as zone 60 reaches only 357.
        p.m_falseEasting = n * 1000000.0 + 500000;
        p.SetName(plat::Format(u"Gauss-Kruger Zone %d", n));
        appendEntry(gk, p);
    }
    return root.GetXML(&optDefault);
}

bool CProjectionCatalog::CreateStandardProjectionsFile(const QString& folder)
{
    QString path = folder;
    // A missing slash is added, while an empty folder stays empty and gives a path relative to the
    // current directory.
    if (!path.isEmpty() && !path.endsWith(u'/')) path += u'/';
    return WriteFile(path + u"!StandardProj.xml"_s, BuildStandardProjectionsXML());
}

bool CProjectionCatalog::EnsureStandardProjectionsFile(const QString& dataPath)
{
    if (dataPath.isEmpty()) return false;
    const QString folder = GetFolder(dataPath);
    if (!QDir().mkpath(folder)) return false;
    // An existing file is kept as it is, whatever it contains; only a missing one is generated.
    // The folder is created first because the write needs it.
    if (QFileInfo::exists(GetStandardPath(dataPath))) return true;
    return CreateStandardProjectionsFile(folder);
}
