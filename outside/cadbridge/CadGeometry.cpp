/*
 * Converts OGR geometries into the engine's vector primitives and back, and text labels between
 * OGR style strings and text primitives. On the way in, AppendPrimitives turns curves into line
 * segments and AppendLinear sorts the result by type into the caller's vector, while ReadLabel
 * feeds MakeText. On the way out, PrimitiveGeometry rebuilds the OGR object and, for a text,
 * writes a LABEL style of the kind ReadLabel parses. Parts lie end to end in m_points with their
 * lengths in m_partSizes, and rings stay open there. Outgoing geometry carries X and Y only.
 */
#include "CadGeometry.h"

#include "model/primitives/TextLine.h"
#include "model/primitives/TextPrimitive.h"
#include "render/VectorRenderer.h"

#include <ogr_featurestyle.h>
#include <ogr_geometry.h>

#include <cmath>

namespace cadbridge {
namespace {

CVectorPoint Vertex(double x, double y, double z = 0)
{
    CVectorPoint v;
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

// A ring or line string into a part: rings without their closing point.
void AppendCurve(const OGRSimpleCurve* curve, bool ring, CVectorPrimitive& p)
{
    int n = curve->getNumPoints();
    // The comparison is exact and ignores Z. A square given as 5 points with equal ends is stored
    // as 4; a ring of one point keeps it because of n > 1.
    if (ring && n > 1 && curve->getX(0) == curve->getX(n - 1) && curve->getY(0) == curve->getY(n - 1)) --n;
    // An empty curve adds neither points nor a part size, so callers can test m_partSizes to
    // decide whether the primitive is worth keeping.
    if (n <= 0) return;
    for (int i = 0; i < n; ++i) p.m_points.push_back(Vertex(curve->getX(i), curve->getY(i), curve->getZ(i)));
    p.m_partSizes.push_back(n);
}

void AppendPolygon(const OGRPolygon* polygon, CVectorPrimitive& p)
{
    // The outer ring and the holes become equal parts with nothing to tell them apart;
    // PrimitiveGeometry has to recover the roles from how the rings nest.
    for (const OGRLinearRing* ring : *polygon) AppendCurve(ring, true, p);
}

void AppendLinear(const OGRGeometry* g, std::vector<CVectorPrimitive>& out)
{
    // Flattening drops the Z and M variants of a type, so a 3D line string takes the same case as
    // a 2D one.
    switch (wkbFlatten(g->getGeometryType())) {
    case wkbPoint: {
        const auto* pt = g->toPoint();
        if (pt->IsEmpty()) return;
        CVectorPrimitive p;
        // A point takes two vertices, the position and a second one unit to its right: (10, 5) is
        // stored as (10, 5) and (11, 5). PrimitiveGeometry reads back every other vertex and
        // relies on this pairing.
        p.Initialize(CVectorPrimitive::TYPE_POINT, 2, 0);
        p.m_points[0] = Vertex(pt->getX(), pt->getY(), pt->getZ());
        p.m_points[1] = Vertex(pt->getX() + 1, pt->getY(), pt->getZ());
        out.push_back(std::move(p));
        return;
    }
    case wkbMultiPoint: {
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_POINT, 0, 0);
        for (const OGRPoint* pt : *g->toMultiPoint()) {
            p.m_points.push_back(Vertex(pt->getX(), pt->getY(), pt->getZ()));
            p.m_points.push_back(Vertex(pt->getX() + 1, pt->getY(), pt->getZ()));
        }
        if (!p.m_points.empty()) out.push_back(std::move(p));
        return;
    }
    case wkbLineString: {
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_POLYLINE, 0, 0);
        AppendCurve(g->toLineString(), false, p);
        if (!p.m_partSizes.empty()) out.push_back(std::move(p));
        return;
    }
    case wkbMultiLineString: {
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_POLYLINE, 0, 0);
        for (const OGRLineString* line : *g->toMultiLineString()) AppendCurve(line, false, p);
        if (!p.m_partSizes.empty()) out.push_back(std::move(p));
        return;
    }
    case wkbPolygon:
    case wkbTriangle: {
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_POLYGON, 0, 0);
        AppendPolygon(g->toPolygon(), p);
        if (!p.m_partSizes.empty()) out.push_back(std::move(p));
        return;
    }
    case wkbMultiPolygon:
    case wkbPolyhedralSurface:
    case wkbTIN: {
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_POLYGON, 0, 0);
        for (const OGRPolygon* polygon : *g->toMultiPolygon()) AppendPolygon(polygon, p);
        if (!p.m_partSizes.empty()) out.push_back(std::move(p));
        return;
    }
    case wkbGeometryCollection:
        // Members go back through AppendPrimitives, not this function, so empty ones are dropped
        // and nested collections unfold into the same vector.
        for (const OGRGeometry* member : *g->toGeometryCollection()) AppendPrimitives(member, out);
        return;
    default: return;
    }
}

// The OGR anchor of a text's flags: rows bottom (1..3), middle (4..6), top (7..9).
int AnchorOfFlags(uint32_t flags)
{
    // Right wins over centre and bottom over middle when both flags are set. No flags mean left
    // and top, 1 + 3 * 2 + 0 = 7; both centre flags give 1 + 3 + 1 = 5.
    const int column = (flags & TEXT_FLAG_RIGHT) ? 2 : (flags & TEXT_FLAG_HCENTER) ? 1 : 0;
    const int row = (flags & TEXT_FLAG_BOTTOM) ? 0 : (flags & TEXT_FLAG_VCENTER) ? 1 : 2;
    return 1 + 3 * row + column;
}

QString StyleText(const QString& text)
{
    QString out = text;
    // Backslashes are doubled first; in the other order the ones added before quotes would be
    // doubled too and the quote would end the string early.
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return out;
}

}  // namespace

SLabel ReadLabel(const char* style)
{
    SLabel label;
    if (!style || !*style) return label;
    OGRStyleMgr manager;
    if (!manager.InitStyleString(style)) return label;
    for (int i = 0; i < manager.GetPartCount(); ++i) {
        std::unique_ptr<OGRStyleTool> tool(manager.GetPart(i));
        if (!tool || tool->GetType() != OGRSTCLabel) continue;
        auto* l = static_cast<OGRStyleLabel*>(tool.get());
        // The unit must be set before Size is read, so that the height comes back in ground units.
        l->SetUnit(OGRSTUGround, 1.0);
        GBool none = FALSE;
        label.present = true;
        const char* text = l->TextString(none);
        // Each getter overwrites none, so it is tested right after its own call. A missing value
        // leaves the label's default in place.
        if (!none && text) label.text = QString::fromUtf8(text);
        const char* font = l->FontName(none);
        if (!none && font) label.font = QString::fromUtf8(font);
        const double size = l->Size(none);
        if (!none) label.height = size;
        const double angle = l->Angle(none);
        if (!none) label.angle = angle;
        const int anchor = l->Anchor(none);
        if (!none && anchor >= 1 && anchor <= 12) label.anchor = anchor;
        break;
    }
    return label;
}

void AppendPrimitives(const OGRGeometry* geometry, std::vector<CVectorPrimitive>& out)
{
    if (!geometry || geometry->IsEmpty()) return;
    // AppendLinear has no case for curve types, so they are approximated by segments first. The
    // linear copy belongs to this function and can go afterwards, since the primitives hold their
    // own vertices.
    if (geometry->hasCurveGeometry()) {
        std::unique_ptr<OGRGeometry> linear(geometry->getLinearGeometry());
        if (linear) AppendLinear(linear.get(), out);
        return;
    }
    AppendLinear(geometry, out);
}

CGisError* MakeText(double x, double y, const SLabel& label, bool mtext, CVectorRenderer* renderer,
                    CVectorPrimitive* out)
{
    out->InitializeForText();
    CTextPrimitive* t = out->m_textPart.get();
    const QStringList lines = label.text.split(QLatin1Char('\n'));
    for (const QString& line : lines) t->AddTextLine(line);
    const int anchor = label.anchor ? label.anchor : mtext ? 7 : 10;
    // Anchors run in rows of three, so the remainder gives the column: 10 is left (0), 5 is centre
    // (1), 12 is right (2).
    const int column = (anchor - 1) % 3;
    if (column == 1) t->m_textFlags |= TEXT_FLAG_HCENTER;
    if (column == 2) t->m_textFlags |= TEXT_FLAG_RIGHT;
    // The base line row 10..12 shares the bottom flag with 1..3, so an anchor of 10 is written
    // back as 1. Anchors 7..9 set no vertical flag, which stands for top.
    if (anchor <= 3 || anchor >= 10) t->m_textFlags |= TEXT_FLAG_BOTTOM;
    else if (anchor <= 6) t->m_textFlags |= TEXT_FLAG_VCENTER;
    if (!label.font.isEmpty()) t->m_fontFace = label.font;
    // Height and angle are stored only as the vector from anchor to direction, so a zero height
    // would lose the angle as well. With height 2 and angle 90 the direction lies 2 above the
    // anchor.
    const double h = label.height > 0 ? label.height : 1.0;
    const double a = label.angle * M_PI / 180;
    t->m_anchor = Vertex(x, y);
    t->m_direction = Vertex(x + h * std::cos(a), y + h * std::sin(a));
    return renderer ? renderer->CalcTextPrimitive(t) : nullptr;
}

std::unique_ptr<OGRGeometry> PrimitiveGeometry(const CVectorPrimitive& p, std::string* style)
{
    style->clear();
    switch (p.m_type) {
    case CVectorPrimitive::TYPE_POINT: {
        auto multi = std::make_unique<OGRMultiPoint>();
        for (size_t i = 0; i < p.m_points.size(); i += 2) {
            const CVectorPoint& v = p.m_points[i];
            OGRPoint pt(v.x, v.y);
            multi->addGeometry(&pt);
        }
        if (multi->getNumGeometries() == 0) return nullptr;
        // A single member is returned as a plain point; it is cloned because the multi-point still
        // owns and deletes its own.
        if (multi->getNumGeometries() == 1) return std::unique_ptr<OGRGeometry>(multi->getGeometryRef(0)->clone());
        return multi;
    }
    case CVectorPrimitive::TYPE_POLYLINE: {
        auto multi = std::make_unique<OGRMultiLineString>();
        for (int k = 0; k < p.GetPartCount(); ++k) {
            const int start = p.GetPartStartPoint(k), n = p.GetPartSize(k);
            if (n < 2) continue;
            OGRLineString line;
            line.setNumPoints(n);
            for (int i = 0; i < n; ++i) line.setPoint(i, p.m_points[size_t(start + i)].x, p.m_points[size_t(start + i)].y);
            multi->addGeometry(&line);
        }
        if (multi->getNumGeometries() == 0) return nullptr;
        if (multi->getNumGeometries() == 1) return std::unique_ptr<OGRGeometry>(multi->getGeometryRef(0)->clone());
        return multi;
    }
    case CVectorPrimitive::TYPE_POLYGON: {
        // Every ring its own polygon first; nesting then sorts outer rings and holes.
        std::vector<OGRGeometry*> rings;
        for (int k = 0; k < p.GetPartCount(); ++k) {
            const int start = p.GetPartStartPoint(k), n = p.GetPartSize(k);
            if (n < 3) continue;
            auto* ring = new OGRLinearRing;
            // One extra point closes the ring again, so 4 stored corners become 5 OGR points.
            ring->setNumPoints(n + 1);
            for (int i = 0; i < n; ++i) ring->setPoint(i, p.m_points[size_t(start + i)].x, p.m_points[size_t(start + i)].y);
            ring->setPoint(n, p.m_points[size_t(start)].x, p.m_points[size_t(start)].y);
            auto* polygon = new OGRPolygon;
            polygon->addRingDirectly(ring);
            rings.push_back(polygon);
        }
        if (rings.empty()) return nullptr;
        if (rings.size() == 1) return std::unique_ptr<OGRGeometry>(rings[0]);
        int valid = FALSE;
        // organizePolygons takes over the polygons in the array, so they must not be deleted here.
        return std::unique_ptr<OGRGeometry>(
            OGRGeometryFactory::organizePolygons(rings.data(), int(rings.size()), &valid, nullptr));
    }
    case CVectorPrimitive::TYPE_TEXT: {
        const CTextPrimitive* t = p.m_textPart.get();
        if (!t) return nullptr;
        QString text;
        for (int i = 0; i < t->m_lines.GetSize(); ++i) {
            if (i) text += QLatin1Char('\n');
            text += t->m_lines[i]->m_text;
        }
        const double dx = t->m_direction.x - t->m_anchor.x, dy = t->m_direction.y - t->m_anchor.y;
        // The length of the direction vector is the text height that MakeText put there; when it
        // is zero there is no direction and the angle is written as 0.
        const double h = std::hypot(dx, dy);
        const double angle = h > 0 ? std::atan2(dy, dx) * 180 / M_PI : 0;
        *style = QStringLiteral("LABEL(f:\"%1\",t:\"%2\",s:%3g,a:%4,p:%5)")
                     .arg(StyleText(t->m_fontFace), StyleText(text), QString::number(h, 'g', 15),
                          QString::number(angle, 'g', 15))
                     .arg(AnchorOfFlags(t->m_textFlags))
                     .toStdString();
        return std::make_unique<OGRPoint>(t->m_anchor.x, t->m_anchor.y);
    }
    default: return nullptr;
    }
}

}  // namespace cadbridge
