/*
 * Converts between a raster's affine, its corner contour and its control vectors, and reads and
 * writes the files that hold them. Raster coordinates have x running from 0 to the width and y
 * from 0 down to minus the height, and the sign changes below follow from that. FitAffine turns
 * vectors into an affine, ContourOfAffine and AffineOfContour translate it to corners and back,
 * and FollowContour keeps an edited contour a parallelogram. WriteXref and ReadPrevReferencingInfo
 * must agree on element names and number counts. Functions returning CGisError* give null on
 * success.
 */
#include "panels/referencing/RasterReferencing.h"

#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "model/proj/GeoProjection.h"
#include "platform/text/CodePage.h"
#include "platform/text/Numbers.h"
#include "raster/OpenGeoreferencingFile.h"
#include "raster/RasterBase.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <charconv>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace rref {

SContour ContourOfAffine(const double a[6], double width, double height)
{
    SContour c;
    const double px[4] = {0, width, width, 0};
    const double py[4] = {0, 0, -height, -height};
    for (int k = 0; k < 4; ++k) ApplyAffine(a, px[k], py[k], c.p[2 * k], c.p[2 * k + 1]);
    return c;
}

// Solves the affine directly from three corners. Corner 0 is the shift, corner 3 minus corner 0 is
// -H times the y coefficients, and corner 2 then yields the x coefficients, so a[1] and a[4] must
// be computed before a[0] and a[3]. With W = 100, H = 50 and corners 0, 2, 3 at (10, 20), (210,
// -80), (10, -80), a[4] is 2 and a[0] is 2. Corner 1 is not read; it agrees only if the contour is
// a parallelogram. Width and height must not be zero.
void AffineOfContour(const SContour& c, double width, double height, double a[6])
{
    const double W = width, H = height;
    a[2] = c.X(0);
    a[5] = c.Y(0);
    a[1] = -(c.X(3) - c.X(0)) / H;
    a[4] = -(c.Y(3) - c.Y(0)) / H;
    a[0] = (c.X(2) - c.X(0) + H * a[1]) / W;
    a[3] = (c.Y(2) - c.Y(0) + H * a[4]) / W;
}

int FollowContour(const SContour& before, SContour& now)
{
    int moved = 0, corner = -1;
    // The comparison is exact, so corners that were not moved must be copied unchanged from
    // before, not recomputed with rounding.
    for (int k = 0; k < 4; ++k)
        if (before.X(k) != now.X(k) || before.Y(k) != now.Y(k)) {
            ++moved;
            corner = k;
        }
    if (moved == 1) {
        // The diagonals of a parallelogram share their midpoint, so the opposite corner is the sum
        // of the two neighbours minus the moved one. For the square (0, 0), (10, 0), (10, -10),
        // (0, -10), moving corner 0 to (1, 1) puts corner 2 at (9, -11). X and Y wrap their index,
        // so k + 3 needs no mask.
        const int k = corner, o = (k + 2) & 3;
        now.p[2 * o] = now.X(k + 1) + now.X(k + 3) - now.X(k);
        now.p[2 * o + 1] = now.Y(k + 1) + now.Y(k + 3) - now.Y(k);
    }
    return moved;
}

void ApplyAffine(const double a[6], double x, double y, double& outX, double& outY)
{
    outX = a[0] * x + a[1] * y + a[2];
    outY = a[3] * x + a[4] * y + a[5];
}

bool InverseAffine(const double a[6], double x, double y, double& outX, double& outY)
{
    const double det = a[0] * a[4] - a[1] * a[3];
    // NaN is not equal to 0, so the finiteness test is needed to catch it. On false the outputs
    // are left untouched.
    if (det == 0 || !std::isfinite(det)) return false;
    const double dx = x - a[2], dy = y - a[5];
    outX = (a[4] * dx - a[1] * dy) / det;
    outY = (a[0] * dy - a[3] * dx) / det;
    return true;
}

CGisError* FitAffine(double out[6], const double current[6], const std::vector<SVector>& vectors)
{
    // Preloading current gives the result for no vectors and the base for the single shift.
    for (int i = 0; i < 6; ++i) out[i] = current[i];
    if (vectors.empty()) return nullptr;
    if (vectors.size() == 1) {
        // One vector changes only the translation: a start at (100, 200) and an end at (103, 198)
        // add 3 to a[2] and -2 to a[5].
        out[2] += vectors[0].end.x - vectors[0].start.x;
        out[5] += vectors[0].end.y - vectors[0].start.y;
        return nullptr;
    }
    std::vector<COpenGeoreferencingFile::SGeoReferencingPoint> pairs;
    pairs.reserve(std::max<size_t>(3, vectors.size() + 1));
    auto add = [&](double sx, double sy, double ex, double ey) {
        COpenGeoreferencingFile::SGeoReferencingPoint p;
        // The fit needs raster position against map target, so the start goes back through current
        // while the end is used as given.
        if (!InverseAffine(current, sx, sy, p.column, p.row)) return false;
        p.x = ex;
        p.y = ey;
        pairs.push_back(p);
        return true;
    };
    for (const SVector& v : vectors)
        if (!add(v.start.x, v.start.y, v.end.x, v.end.y))
            return CGisError::Error(3, u"GetAffineParams, the raster's affine is degenerate");
    // Two pairs give four equations for six coefficients, so a third pair is built by turning the
    // segment about the first point. Starts (0, 0), (10, 0) with ends (5, 5), (5, 25) add the
    // start (0, -10) and the end (25, 5). The result of add needs no check: its failure depends on
    // current alone, which the first two pairs have already passed.
    if (vectors.size() == 2) {
        const SVector& a = vectors[0];
        const SVector& b = vectors[1];
        // R turns (dx, dy) into (dy, -dx): a right angle on both sides keeps the fit similar.
        add(a.start.x + (b.start.y - a.start.y), a.start.y - (b.start.x - a.start.x), a.end.x + (b.end.y - a.end.y),
            a.end.y - (b.end.x - a.end.x));
    }
    return COpenGeoreferencingFile::least_squares_method_flat(out, pairs);
}

QString WorldFileName(const QString& rasterPath)
{
    const qsizetype slash = rasterPath.lastIndexOf(u'/');
    const qsizetype dot = rasterPath.lastIndexOf(u'.');
    // A dot before the last slash belongs to a folder, so "dir.v2/map" becomes "dir.v2/mapw". A
    // name without a dot or ending in one also just gets the "w".
    if (dot <= slash || rasterPath.size() - dot < 2) return rasterPath + u"w"_s;
    const QString ext = rasterPath.mid(dot);
    // ext includes its dot: ".jpeg" gives ".j", then "g" and "w", so ".jgw".
    return rasterPath.left(dot) + ext.left(2) + ext.right(1) + u"w"_s;
}

QString TabFileName(const QString& rasterPath)
{
    const qsizetype slash = rasterPath.lastIndexOf(u'/');
    const qsizetype dot = rasterPath.lastIndexOf(u'.');
    return (dot > slash ? rasterPath.left(dot) : rasterPath) + u".tab"_s;
}

QString Fixed20(double v)
{
    // The largest double has 309 digits before the point; with sign, point and 20 decimals that is
    // 331 characters, which fits.
    char buf[512];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 20);
    if (r.ec != std::errc()) return u"0"_s;
    return QString::fromLatin1(buf, r.ptr - buf);
}

QString WorldFileText(const double a[6])
{
    // World file order is the x steps, the y steps, then the centre of the upper left pixel. Rows
    // count downwards while raster y is negative, hence the minus on a[1] and a[4]; the centre is
    // raster point (0.5, -0.5). For a[0] = a[4] = 2, a[2] = 100, a[5] = 500 and no rotation, the
    // fourth line is -2 and the last two are 101 and 499.
    const double v[6] = {a[0], a[3], -a[1], -a[4], a[2] + (a[0] - a[1]) / 2, a[5] + (a[3] - a[4]) / 2};
    QString t;
    for (int i = 0; i < 6; ++i) t += (i ? u"\n"_s : QString()) + Fixed20(v[i]);
    return t;
}

CGisError* TabFileText(QString& text, const QString& rasterPath, const double a[6], double width, double height,
                       const CGeoProjection& projection)
{
    // The truncated sizes are used for both the pixel and the map side of each point, so the two
    // stay consistent for a fractional size.
    const int W = int(width), H = int(height);
    QString coordSys;
    if (CGisError* e = COpenGeoreferencingFile::MI_ConvertProjectionToString(coordSys, &projection, nullptr, nullptr))
        return e;
    text = u"!table\n!version 300\n!charset WindowsCyrillic\nDefinition Table\n  File \""_s +
           QFileInfo(rasterPath).fileName() + u"\"\n  Type \"RASTER\"\n"_s;
    // Three corners, upper left, upper right and lower left, are enough to determine an affine.
    // Pixel rows are written as positive H, while the map side uses raster y = -H, which is why
    // a[1] and a[4] are subtracted for the third point.
    text += u"  ("_s + Fixed20(a[2]) + u", "_s + Fixed20(a[5]) + u") (0,0) Label \"point1\",\n"_s;
    text += u"  ("_s + Fixed20(a[0] * W + a[2]) + u", "_s + Fixed20(a[3] * W + a[5]) + u") ("_s + QString::number(W) +
            u", 0) Label \"point2\",\n"_s;
    text += u"  ("_s + Fixed20(a[2] - a[1] * H) + u", "_s + Fixed20(a[5] - a[4] * H) + u") (0, "_s +
            QString::number(H) + u") Label \"point3\"\n"_s;
    text += coordSys + u"\n"_s;
    text += projection.m_type == CGeoProjection::eGeographic ? u"Units \"degree\""_s : u"Units \"m\""_s;
    return nullptr;
}

CGisError* WriteTabAndWorld(const QString& rasterPath, const double affine[6], double width, double height,
                            const CGeoProjection& projection)
{
    QString tab;
    // The texts are built before any file is opened, so a projection that cannot be expressed
    // leaves the earlier files alone.
    if (CGisError* e = TabFileText(tab, rasterPath, affine, width, height, projection)) return e;
    const QString worldName = WorldFileName(rasterPath), tabName = TabFileName(rasterPath);
    const QByteArray worldBytes = WorldFileText(affine).toLatin1();
    const QByteArray tabBytes = plat::EncodeCodePage(tab, plat::CP_1251);
    QSaveFile world(worldName), table(tabName);
    auto fail = [&] {
        world.cancelWriting();
        table.cancelWriting();
        return CGisError::Error(104, u"CRasterReferensingDlg::OnCreateTabAndWorld, cant create world file");
    };
    if (!world.open(QIODevice::WriteOnly) || world.write(worldBytes) != worldBytes.size()) return fail();
    if (!table.open(QIODevice::WriteOnly) || table.write(tabBytes) != tabBytes.size()) return fail();
    // QSaveFile replaces its target only on commit. Both files are written before the first
    // commit, so a failed open or write leaves both earlier files in place.
    if (!world.commit()) return fail();
    if (!table.commit()) return fail();
    return nullptr;
}

CGisError* WriteXref(const QString& rasterPath, const double affine[6], const CGeoProjectionNamed& projection,
                     const SContour& contour, const std::vector<SVector>& vectors)
{
    // The tree starts new, so sections of an earlier ".xref" are not carried over.
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::CreateNode(u"VeltaRasterReferencing"_s));
    if (!CRasterBase::WriteReferencingParams(root.get(), affine, projection))
        return CGisError::Error(2, u"CRasterBase::SaveReferencingParams, XRefParams.AppendChild failed");
    _tagXMLNode* ex = root->AppendChild(u"ReferencingParamsEx"_s);
    if (!ex) return CGisError::Error(2, u"CRasterReferensingDlg::OnFinal, xNode.AppendChild failed");
    QString line;
    // Single spaces and exactly eight numbers: SplitNumbers rejects a line with any other count,
    // and a doubled space would count as an extra part.
    for (int i = 0; i < 8; ++i) line += (i ? u" "_s : QString()) + Fixed20(contour.p[i]);
    if (!ex->AppendChild(u"GeneralContour"_s, line))
        return CGisError::Error(2, u"CRasterReferensingDlg::OnFinal, xNode.AppendChild failed");
    for (const SVector& v : vectors) {
        const QString t = Fixed20(v.start.x) + u" "_s + Fixed20(v.start.y) + u" "_s + Fixed20(v.end.x) + u" "_s +
                          Fixed20(v.end.y);
        if (!ex->AppendChild(u"ReferencePoint"_s, t))
            return CGisError::Error(2, u"CRasterReferensingDlg::OnFinal, xNode.AppendChild failed");
    }
    const QString path = rasterPath + u".xref"_s;
    if (!root->SaveToFile(path)) return CGisError::Error(104, u"CRasterReferensingDlg::OnFinal, cannot write %s", path);
    return nullptr;
}

namespace {

bool SplitNumbers(const QString& text, int count, double* out)
{
    QString t = text;
    // Makes spaces and bars equal separators, so "1 2|3 4" splits into four numbers. The count is
    // checked before out is touched.
    t.replace(u' ', u'|');
    const QStringList parts = t.split(u'|');
    if (parts.size() != count) return false;
    for (int i = 0; i < count; ++i) out[i] = plat::StrToD(parts[i]);
    return true;
}

}  // namespace

bool ReadPrevReferencingInfo(const QString& rasterPath, SContour& contour, std::vector<SVector>& vectors,
                             CGisError** error)
{
    if (error) *error = nullptr;
    const QString path = rasterPath + u".xref"_s;
    if (!QFile::exists(path)) return false;
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(path));
    if (!root) return false;
    _tagXMLNode* ex = root->GetChild(u"ReferencingParamsEx");
    if (!ex) return false;
    _tagXMLNode* general = ex->GetChild(u"GeneralContour");
    SContour c;
    if (!general || !SplitNumbers(general->GetText(), 8, c.p)) {
        CGisError* e = CGisError::Error(3, u"CRasterReferensingDlg::GetPrevReferencingInfo, failed general contour");
        if (error) *error = e;
        return false;
    }
    // Vectors are collected aside, so a bad line further on leaves the caller's contour and
    // vectors unchanged.
    std::vector<SVector> found;
    for (int i = 0; i < ex->GetChildCount(); ++i) {
        _tagXMLNode* child = ex->GetChild(i);
        if (!child || child->m_name != u"ReferencePoint") continue;
        double v[4];
        if (!SplitNumbers(child->GetText(), 4, v)) {
            CGisError* e = CGisError::Error(3, u"CRasterReferensingDlg::GetPrevReferencingInfo, failed vector");
            if (error) *error = e;
            return false;
        }
        SVector vec;
        vec.start.x = v[0];
        vec.start.y = v[1];
        vec.end.x = v[2];
        vec.end.y = v[3];
        found.push_back(vec);
    }
    contour = c;
    // Appends to what the caller already holds, whereas the contour is replaced; pass an empty
    // vector to get just the stored ones.
    vectors.insert(vectors.end(), found.begin(), found.end());
    return true;
}

}  // namespace rref
