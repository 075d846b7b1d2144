// MIF objects: reading, conversion into engine objects and their own write forms.
#include "exchange/ExchangeParams.h"
#include "exchange/mif/MapinfoInterchangeFormat.h"
#include "foundation/error/GisError.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/TextPrimitive.h"
#include "model/primitives/VectorObjectStyle.h"
#include "model/primitives/VectorPrimitive.h"
#include "platform/text/CodePage.h"
#include "platform/text/Format.h"
#include "render/VectorRenderer.h"

#include <cmath>

using namespace Qt::StringLiterals;

using CMif = CMapinfoInterchangeFormat;

namespace {
// Matches a keyword without regard to letter case, so "PLINE", "Pline" and "pline" are the same
// word to every reader here.
bool Is(const QByteArray& word, const char* keyword) { return word.compare(keyword, Qt::CaseInsensitive) == 0; }

// Sets only x and y; the other members of the vertex, if it has any, keep what the default
// constructor gave them.
CVectorPoint Vertex(double x, double y)
{
    CVectorPoint p;
    p.x = x;
    p.y = y;
    return p;
}

// Number of steps in a full turn, shared by ellipses and arcs. Null params give 64. The clamp to
// 3..65536 matters because EllipsePoints divides by this number and reserves memory from it: a
// setting of 0 becomes 3, the fewest vertices that still enclose an area.
int Segments(const SImportParams* params)
{
    const int n = params ? params->m_mifSegmentsPerEllipse : 64;
    return std::clamp(n, 3, 1 << 16);
}

// Points of an ellipse arc of the box, from angle a in steps of 2π/n.
void EllipsePoints(const S2DPoint box[2], double a, int count, int n, std::vector<CVectorPoint>& out)
{
    const double cx = (box[0].x + box[1].x) / 2, cy = (box[0].y + box[1].y) / 2;
    // The absolute value lets the two box corners come in either order. For the box (0,0)-(10,4)
    // the centre is (5,2) and the radii are 5 and 2; with a = 0 and n = count = 4 the vertices
    // are, up to rounding, (10,2), (5,4), (0,2) and (5,0).
    const double rx = std::fabs(box[1].x - cx), ry = std::fabs(box[1].y - cy);
    out.clear();
    out.reserve(size_t(count));
    // The step depends on n alone and not on count, so an arc takes its vertices from the same
    // spacing as a full ellipse and just stops earlier.
    const double step = 2 * M_PI / n;
    for (int i = 0; i < count; ++i) {
        const double t = a + step * i;
        out.push_back(Vertex(cx + rx * std::cos(t), cy + ry * std::sin(t)));
    }
}

// Walks round the box corner by corner, so the edges never cross: (0,0)-(10,4) gives (0,0), (0,4),
// (10,4), (10,0). The first vertex is not repeated at the end, which is how the other polygons
// made here are stored too.
void RectPolygon(const S2DPoint box[2], CVectorPrimitive* primitive)
{
    primitive->Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
    primitive->m_points[0] = Vertex(box[0].x, box[0].y);
    primitive->m_points[1] = Vertex(box[0].x, box[1].y);
    primitive->m_points[2] = Vertex(box[1].x, box[1].y);
    primitive->m_points[3] = Vertex(box[1].x, box[0].y);
}

// Keeps the first non-empty message in a chain of writes and returns it. An empty string means
// success, so callers test the result with isEmpty() and leave at once when it holds text.
QString Check(const QString& message, QString& first)
{
    if (first.isEmpty()) first = message;
    return first;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading helpers

S2DPoint CMif::CMifObject::ReadPoint(CMapinfoInterchangeFormat* format, bool parenthesised)
{
    S2DPoint p;
    if (parenthesised) format->Expect(CTextFile::tOpen);
    // The two reads must stay separate statements in this order: each one consumes a token, and x
    // comes before y in the text.
    p.x = format->ReadNumber();
    p.y = format->ReadNumber();
    if (parenthesised) format->Expect(CTextFile::tClose);
    return p;
}

// Replaces the contents of points with count pairs; the parenthesised flag applies to each pair on
// its own, not to the list as a whole.
void CMif::CMifObject::ReadPoints(CMapinfoInterchangeFormat* format, bool parenthesised, int32_t count,
                                  std::vector<S2DPoint>& points)
{
    points.clear();
    // The count comes from the file, so the advance reservation stops at 65536 elements. A longer
    // list is still read in full, with the vector growing as points really arrive.
    points.reserve(size_t(std::min(count, 1 << 16)));
    for (int32_t i = 0; i < count; ++i) points.push_back(ReadPoint(format, parenthesised));
}

// Handles the optional "Into Window name" or "Into Variable name" clause that may stand before the
// geometry, storing 1 or 2 as the parent kind. The object readers that accept the clause must call
// this first, since it looks at the very next token.
void CMif::CMifObject::ReadParent(CMapinfoInterchangeFormat* format)
{
    CTextFile* t = format->GetTokenizer();
    const int k = t->ReadItem();
    if (k == CTextFile::tWord && Is(t->m_token, "Into")) {
        t->ReadItem();
        const QByteArray target = t->m_token;
        if (Is(target, "Window")) m_parentKind = 1;
        else if (Is(target, "Variable")) m_parentKind = 2;
        else return;
        t->ReadItem();
        m_parentName = t->m_token;
        return;
    }
    // Without an "Into" the token already belongs to the geometry, for example the first
    // coordinate, and has to be handed back for the next read. At the end of input there is
    // nothing to hand back.
    if (k != CTextFile::tEnd) t->ReadItem_StepBack();
}

// ---------------------------------------------------------------------------------------------
// ReadFromMif

void CMif::CPoint::ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised)
{
    ReadParent(format);
    m_point = ReadPoint(format, parenthesised);
    // ReadStyle gets one slot for each kind of style, in the order pen, brush, symbol, font; a
    // null slot is a kind this object has no member for. The other readers follow the same
    // pattern.
    ReadStyle(format, nullptr, nullptr, &m_symbol, nullptr);
}

void CMif::CLine::ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised)
{
    ReadParent(format);
    m_points[0] = ReadPoint(format, parenthesised);
    m_points[1] = ReadPoint(format, parenthesised);
    ReadStyle(format, &m_pen, nullptr, nullptr, nullptr, parenthesised, nullptr);
}

// Accepts two forms. "Pline Multiple 2" is followed by two sections, each with its own vertex
// count, while "Pline 3" gives the vertex count of a single section straight away. Malformed input
// is reported by throwing a QString, as elsewhere in these readers.
void CMif::CPLine::ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised)
{
    ReadParent(format);
    CTextFile* t = format->GetTokenizer();
    const int k = t->ReadItem();
    int32_t sections = 1;
    if (k == CTextFile::tWord) {
        if (!Is(t->m_token, "Multiple")) throw u"Ожидается \"MULTIPLE\""_s;
        sections = format->ReadCount();
    } else if (k == CTextFile::tNumber) {
        // The number just seen is the vertex count of the only section, not a section count. It is
        // pushed back so that the loop below can read it with ReadCount, as it does for
        // "Multiple".
        t->ReadItem_StepBack();
    } else {
        throw u"Ошибка"_s;
    }
    m_sections.clear();
    m_sections.reserve(size_t(std::min(sections, 1 << 16)));
    for (int32_t s = 0; s < sections; ++s) {
        const int32_t n = format->ReadCount();
        // The section is added empty and then filled in place, which spares a copy of the whole
        // vertex list.
        m_sections.emplace_back();
        ReadPoints(format, parenthesised, n, m_sections.back());
    }
    ReadStyle(format, &m_pen, nullptr, nullptr, nullptr);
    // "Smooth" is consumed when present; another token is returned to the tokenizer because it may
    // start the next clause or the next object. The style is read both before and after, so the
    // pen may stand on either side of the word.
    if (t->ReadItem() == CTextFile::tWord && Is(t->m_token, "Smooth")) m_smooth = true;
    else if (t->m_tokenKind != CTextFile::tEnd) t->ReadItem_StepBack();
    ReadStyle(format, &m_pen, nullptr, nullptr, nullptr);
}

// Reads a ring count and then, for each ring, a vertex count and its vertices. The vertices are
// kept exactly as they stand, including a closing one equal to the first; only ConvertToPrimitive
// removes it, so WriteToMif gives back the same rings.
void CMif::CRegion::ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised)
{
    ReadParent(format);
    CTextFile* t = format->GetTokenizer();
    const int32_t rings = format->ReadCount();
    m_rings.clear();
    m_rings.reserve(size_t(std::min(rings, 1 << 16)));
    for (int32_t r = 0; r < rings; ++r) {
        const int32_t n = format->ReadCount();
        m_rings.emplace_back();
        ReadPoints(format, parenthesised, n, m_rings.back());
    }
    ReadStyle(format, &m_pen, &m_brush, nullptr, nullptr);
    // The optional centre may stand between the style clauses, hence a ReadStyle on both sides.
    // m_hasCenter records that it was given, since (0,0) is itself a possible centre and could not
    // mark its absence.
    if (t->ReadItem() == CTextFile::tWord && Is(t->m_token, "Center")) {
        m_center = ReadPoint(format, parenthesised);
        m_hasCenter = true;
    } else if (t->m_tokenKind != CTextFile::tEnd) {
        t->ReadItem_StepBack();
    }
    ReadStyle(format, &m_pen, &m_brush, nullptr, nullptr);
}

void CMif::CArc::ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised)
{
    ReadParent(format);
    m_points[0] = ReadPoint(format, parenthesised);
    m_points[1] = ReadPoint(format, parenthesised);
    // Both angles follow the box corners and are in degrees; ConvertToPrimitive turns them into
    // radians.
    m_startAngle = format->ReadNumber();
    m_endAngle = format->ReadNumber();
    ReadStyle(format, &m_pen, nullptr, nullptr, nullptr);
}

// Serves rectangles and ellipses alike, as both are given by two box corners. m_type tells them
// apart later, in conversion and in writing.
void CMif::CRect::ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised)
{
    ReadParent(format);
    m_points[0] = ReadPoint(format, parenthesised);
    m_points[1] = ReadPoint(format, parenthesised);
    ReadStyle(format, &m_pen, &m_brush, nullptr, nullptr);
}

void CMif::CRoundRect::ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised)
{
    ReadParent(format);
    m_points[0] = ReadPoint(format, parenthesised);
    m_points[1] = ReadPoint(format, parenthesised);
    m_radius = format->ReadNumber();
    ReadStyle(format, &m_pen, &m_brush, nullptr, nullptr);
}

void CMif::CMultiPoint::ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised)
{
    ReadParent(format);
    const int32_t n = format->ReadCount();
    ReadPoints(format, parenthesised, n, m_points);
    ReadStyle(format, nullptr, nullptr, &m_symbol, nullptr);
}

// Reads the string, the two box corners and then optional clauses in whatever order they come.
// m_text stays as raw bytes here and is decoded with m_codePage only in ConvertToPrimitive.
void CMif::CText::ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised)
{
    ReadParent(format);
    CTextFile* t = format->GetTokenizer();
    m_text = format->ReadString();
    // "a"+"b": a plus right after the closing quote, with no separator between them.
    for (;;) {
        const int k = t->ReadItem();
        if (k == CTextFile::tOperator && t->m_token == "+" && t->m_separators == 0) {
            m_text += format->ReadString();
            continue;
        }
        // The token that ended the string is already part of the first corner, a number or an
        // opening parenthesis, so it goes back before ReadPoint runs.
        if (k != CTextFile::tEnd || !t->m_token.isEmpty()) t->ReadItem_StepBack();
        break;
    }
    m_points[0] = ReadPoint(format, parenthesised);
    m_points[1] = ReadPoint(format, parenthesised);
    // Each round takes any style clause and then one keyword clause. The loop ends at the first
    // token that is neither, and returns it so that the caller can go on from there. If a clause
    // is repeated, the last one wins.
    for (;;) {
        ReadStyle(format, nullptr, nullptr, nullptr, &m_font);
        const int k = t->ReadItem();
        if (k != CTextFile::tWord) {
            if (k != CTextFile::tEnd) t->ReadItem_StepBack();
            return;
        }
        const QByteArray word = t->m_token;
        if (Is(word, "Spacing")) {
            const double s = format->ReadNumber();
            // Only 1.5 and 2 are kept; any other value, such as 1.2, becomes 1. The exact
            // comparison works because both numbers have an exact binary form.
            m_spacing = (s == 1.5 || s == 2) ? s : 1;
        } else if (Is(word, "Justify")) {
            const QByteArray j = format->ReadWord();
            // The codes 1, 2 and 3 for left, centre and right are used again by
            // ConvertToPrimitive, which acts on 2 and 3, and by WriteToMif. All three places must
            // agree.
            if (Is(j, "Left")) m_justify = 1;
            else if (Is(j, "Center")) m_justify = 2;
            else if (Is(j, "Right")) m_justify = 3;
            else throw u"не распознан тип выравнивания"_s;
        } else if (Is(word, "Angle")) {
            m_angle = format->ReadNumber();
        } else if (Is(word, "Label")) {
            if (!Is(format->ReadWord(), "Line")) throw u"ожидается \"Line\""_s;
            const QByteArray kind = format->ReadWord();
            if (Is(kind, "Simple")) m_labelLineType = 1;
            else if (Is(kind, "Arrow")) m_labelLineType = 2;
            else throw u"Ожидлается \"Simple\" или \"Arrow\""_s;
            m_labelPoint = ReadPoint(format, parenthesised);
            // The pen after the label point goes to m_labelPen, since the text itself has no pen.
            // A font clause found here still belongs to the text.
            ReadStyle(format, &m_labelPen, nullptr, nullptr, &m_font);
        } else {
            t->ReadItem_StepBack();
            return;
        }
    }
}

// Takes at most one polyline, one region and one multipoint; a second of the same kind is an
// error. A part of another simple type counts towards the announced number but is not kept, and is
// destroyed at the end of its round.
void CMif::CCollection::ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised)
{
    ReadParent(format);
    const int32_t parts = format->ReadCount();
    // The depth lives in the format object, so a nested collection reached through ReadMifObject
    // sees it as well. The test comes before the increment, so that throwing here leaves the
    // counter as it was.
    if (format->m_collectionDepth > 0) throw u"коллекция в коллекции"_s;
    ++format->m_collectionDepth;
    // Lowers the counter on every way out of the function, including the exceptions thrown in the
    // loop and by nested readers. A plain decrement at the end would be skipped by those, and
    // later collections would then be refused as nested.
    struct SDepth {
        int& depth;
        ~SDepth() { --depth; }
    } depth{format->m_collectionDepth};
    for (int32_t i = 0; i < parts; ++i) {
        // The unique_ptr owns the part until its type is known, so an exception does not leak it.
        // release() then hands it to the matching member; the static_cast relies on m_type
        // agreeing with the real class.
        std::unique_ptr<CMifObject> part(format->ReadMifObject(false, false));
        if (!part) throw u"Ожидается объект"_s;
        if (part->m_type == TYPE_PLINE) {
            if (m_pline) throw u"полилиния в коллекции уже определена"_s;
            m_pline.reset(static_cast<CPLine*>(part.release()));
        } else if (part->m_type == TYPE_REGION) {
            if (m_region) throw u"регион в коллекции уже определен"_s;
            m_region.reset(static_cast<CRegion*>(part.release()));
        } else if (part->m_type == TYPE_MULTIPOINT) {
            if (m_multipoint) throw u"мультипойт в коллекции уже определен"_s;
            m_multipoint.reset(static_cast<CMultiPoint*>(part.release()));
        } else if (part->m_type == TYPE_COLLECTION) {
            throw u"коллекция в коллекции"_s;
        }
    }
}

// Clauses may come in any order until a token that fits none of them, which is returned. The box
// is two bracketed pairs of integers, recognised by the opening parenthesis, so the parenthesised
// argument plays no part.
void CMif::CFrame::ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised)
{
    CTextFile* t = format->GetTokenizer();
    for (;;) {
        ReadStyle(format, &m_pen, &m_brush, nullptr, nullptr);
        const int k = t->ReadItem();
        if (k == CTextFile::tOpen) {
            m_box[0] = format->ReadInt();
            m_box[1] = format->ReadInt();
            format->Expect(CTextFile::tClose);
            format->Expect(CTextFile::tOpen);
            m_box[2] = format->ReadInt();
            m_box[3] = format->ReadInt();
            format->Expect(CTextFile::tClose);
        } else if (k == CTextFile::tWord && Is(t->m_token, "Title")) {
            // The title is decoded at once, unlike the text of CText, which stays in its code page
            // until conversion.
            m_title = format->DecodeText(format->ReadString());
        } else if (k == CTextFile::tWord && Is(t->m_token, "FillFrame")) {
            // The argument of FillFrame is read only to get past it; otherwise it would end the
            // loop as an unknown token.
            t->ReadItem();
        } else {
            if (k != CTextFile::tEnd) t->ReadItem_StepBack();
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Conversion

CGisError* CMif::CMifObject::ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer*, CVectorObjectStyle*,
                                                const SImportParams*)
{
    // Fallback for types with no geometry of their own: an empty primitive and no error.
    // Throughout the conversions a null result means success.
    primitive->Initialize(CVectorPrimitive::TYPE_NONE, 0, 0);
    return nullptr;
}

CGisError* CMif::CMifObject::ConvertToVectorObject(CVectorObject* object, CVectorRenderer* renderer,
                                                   const SImportParams* params)
{
    // An object of type None ends up with no primitives at all, while the other types that use
    // this method get exactly one. CMultiPoint and CCollection override it because their number of
    // primitives varies.
    if (m_type == TYPE_NONE) {
        object->FreePrimitives();
        return nullptr;
    }
    object->CreatePrimitives(1);
    return ConvertToPrimitive(object->GetPrimitive(0), renderer, &object->m_style, params);
}

CGisError* CMif::CFrame::ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer*, CVectorObjectStyle*,
                                            const SImportParams*)
{
    primitive->Initialize(CVectorPrimitive::TYPE_NONE, 0, 0);
    return nullptr;
}

// Shared by single points and by CMultiPoint::AppendPrimitives. A point becomes either a
// one-symbol text or a TYPE_POINT primitive, as params decide; null params choose text. The text
// form takes its look from SetTextStyle and leaves the object style alone, while the other form
// exports the symbol to it.
CGisError* CMif::CPoint::ConvertPoint(const S2DPoint& point, const SStyleSymbol& symbol, CVectorPrimitive* primitive,
                                      CVectorRenderer* renderer, CVectorObjectStyle* style, const SImportParams* params)
{
    const bool asText = params ? params->m_mifPointAsText : true;
    if (asText) {
        primitive->InitializeForText();
        primitive->m_textPart->m_anchor = Vertex(point.x, point.y);
        return symbol.SetTextStyle(primitive->m_textPart.get(), renderer, params);
    }
    const double size = params ? params->m_mifPointSize : 20.0;
    // Only a TrueType symbol that was really given contributes its angle; otherwise the point
    // faces along the x axis.
    const double a = (symbol.m_present && symbol.m_kind == SStyleSymbol::KIND_TRUETYPE) ? symbol.m_angle * M_PI / 180 : 0;
    primitive->Initialize(CVectorPrimitive::TYPE_POINT, 2, 0);
    primitive->m_points[0] = Vertex(point.x, point.y);
    // The second vertex carries size and direction: with size 20 and an angle of 90 degrees it
    // lies 20 units above the position, at (x, y + 20).
    primitive->m_points[1] = Vertex(point.x + size * std::cos(a), point.y + size * std::sin(a));
    symbol.ExportToStyle(style);
    return nullptr;
}

CGisError* CMif::CPoint::ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer* renderer,
                                            CVectorObjectStyle* style, const SImportParams* params)
{
    return ConvertPoint(m_point, m_symbol, primitive, renderer, style, params);
}

CGisError* CMif::CLine::ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer*, CVectorObjectStyle* style,
                                           const SImportParams*)
{
    primitive->Initialize(CVectorPrimitive::TYPE_POLYLINE, 2, 1);
    primitive->m_points[0] = Vertex(m_points[0].x, m_points[0].y);
    primitive->m_points[1] = Vertex(m_points[1].x, m_points[1].y);
    m_pen.ExportToStyle(style, false);
    return nullptr;
}

// All sections share one vertex array, with m_partSizes telling where each ends: sections of 3 and
// 2 vertices give 5 points and the sizes {3, 2}. The two arrays must be extended together, or
// later sections would start at the wrong vertex.
CGisError* CMif::CPLine::ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer*, CVectorObjectStyle* style,
                                            const SImportParams*)
{
    primitive->Initialize(CVectorPrimitive::TYPE_POLYLINE, 0, 0);
    for (const auto& section : m_sections) {
        primitive->m_partSizes.push_back(int32_t(section.size()));
        for (const S2DPoint& p : section) primitive->m_points.push_back(Vertex(p.x, p.y));
    }
    m_pen.ExportToStyle(style, false);
    return nullptr;
}

CGisError* CMif::CRegion::ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer*, CVectorObjectStyle* style,
                                             const SImportParams*)
{
    primitive->Initialize(CVectorPrimitive::TYPE_POLYGON, 0, 0);
    for (const auto& ring : m_rings) {
        size_t n = ring.size();
        // An empty ring has no first vertex to compare with, so it is refused before ring[0] is
        // touched. The rings before it are already in the primitive by then, and the style has not
        // been set.
        if (n == 0) return CGisError::Error(3, u"CMapinfoInterchangeFormat::CRegion::ConvertToPrimitive, пустой контур");
        // Drops a closing vertex that repeats the first exactly: a square given with 5 points is
        // stored with 4. The n > 1 test keeps a ring of one point from comparing that point with
        // itself and becoming empty.
        if (n > 1 && ring[n - 1].x == ring[0].x && ring[n - 1].y == ring[0].y) --n;
        primitive->m_partSizes.push_back(int32_t(n));
        for (size_t i = 0; i < n; ++i) primitive->m_points.push_back(Vertex(ring[i].x, ring[i].y));
    }
    m_pen.ExportToStyle(style, true);
    m_brush.ExportToStyle(style);
    return nullptr;
}

CGisError* CMif::CRect::ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer*, CVectorObjectStyle* style,
                                           const SImportParams* params)
{
    if (m_type == TYPE_ELLIPSE) {
        const int n = Segments(params);
        std::vector<CVectorPoint> points;
        // Count equals n, so the last vertex lies one step before the start angle and the polygon
        // has no repeated vertex.
        EllipsePoints(m_points, 0, n, n, points);
        primitive->Initialize(CVectorPrimitive::TYPE_POLYGON, 0, 0);
        primitive->m_points = std::move(points);
        // Uses n because points has been moved from and its size can no longer be relied on.
        primitive->m_partSizes.push_back(n);
    } else {
        RectPolygon(m_points, primitive);
    }
    m_brush.ExportToStyle(style);
    m_pen.ExportToStyle(style, true);
    return nullptr;
}

CGisError* CMif::CRoundRect::ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer*,
                                                CVectorObjectStyle* style, const SImportParams*)
{
    // The corners come out square: m_radius does not enter the conversion and is kept for
    // WriteToMif.
    RectPolygon(m_points, primitive);
    m_brush.ExportToStyle(style);
    m_pen.ExportToStyle(style, true);
    return nullptr;
}

CGisError* CMif::CArc::ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer*, CVectorObjectStyle* style,
                                          const SImportParams* params)
{
    const int n = Segments(params);
    const double a1 = m_startAngle * M_PI / 180, a2 = m_endAngle * M_PI / 180;
    // The arc runs from the start angle to the end angle with growing angle, so an end that is not
    // larger gets a full turn added. From 270 to 100 degrees the span is 100 + 360 - 270 = 190
    // degrees, and two equal angles give a whole ellipse.
    const double span = a1 >= a2 ? a2 + 2 * M_PI - a1 : a2 - a1;
    // The span measured in steps of the full ellipse. For 190 degrees and n = 64 this is about
    // 33.8, which gives 33 whole steps and 34 vertices, one more than the steps because the start
    // counts too.
    const double q = span / (2 * M_PI) * n;
    // A span read from the file is at most a few turns; bound it all the same.
    const int count = 1 + int(std::clamp(std::floor(q), 0.0, double(16 * n)));
    std::vector<CVectorPoint> points;
    EllipsePoints(m_points, a1, count, n, points);
    primitive->Initialize(CVectorPrimitive::TYPE_POLYLINE, 0, 0);
    primitive->m_points = std::move(points);
    primitive->m_partSizes.push_back(count);
    m_pen.ExportToStyle(style, false);
    return nullptr;
}

// Builds a text primitive from the box: its height sets the size of a line, its left side and
// second y set the anchor. Alignment needs the measured width of the lines, so the text is laid
// out once, shifted, and laid out again.
CGisError* CMif::CText::ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer* renderer,
                                           CVectorObjectStyle*, const SImportParams*)
{
    primitive->InitializeForText();
    CTextPrimitive* text = primitive->m_textPart.get();
    QString s = plat::DecodeCodePage(m_text, m_codePage);
    s.replace(u"\"\""_s, u"\""_s);
    // The separator is the two characters backslash and n as written in the text, not a newline:
    // A\nB gives two lines. Splitting after decoding avoids mistaking the second byte of a
    // multi-byte character for a backslash.
    const QStringList lines = s.split(u"\\n"_s);
    for (const QString& line : lines) text->AddTextLine(line);
    const double x1 = m_points[0].x, y1 = m_points[0].y, y2 = m_points[1].y;
    // split returns at least one element even for an empty string, so the divisor is never zero.
    // For the corners (0,0) and (50,20) and two lines, h is 10.
    const double h = (y2 - y1) / double(lines.size());
    text->m_anchor = Vertex(x1, y2);
    // The direction is a point, not a vector: it lies h away from the anchor. With the numbers
    // above, the anchor is (0,20) and the direction (10,20), or about (0,30) once an angle of 90
    // degrees is applied below.
    text->m_direction = Vertex(x1 + h, y2);
    m_font.ApplyStyle(text);
    text->m_lineSpacing = float(m_spacing);
    if (m_justify == 2) text->m_textFlags |= TEXT_FLAG_HCENTER;
    else if (m_justify == 3) text->m_textFlags |= TEXT_FLAG_RIGHT;
    const double a = m_angle * M_PI / 180;
    const double c = std::cos(a), sn = std::sin(a);
    if (m_angle != 0) text->m_direction = Vertex(x1 + h * c, y2 + h * sn);
    // Has to follow the lines, font, spacing and direction set above. The line widths used for the
    // alignment below are read after this call.
    if (renderer) {
        if (CGisError* e = renderer->CalcTextPrimitive(text)) return e;
    }
    if (text->m_textFlags & (TEXT_FLAG_HCENTER | TEXT_FLAG_RIGHT)) {
        double w = 0;
        for (int i = 0; i < text->m_lines.GetSize(); ++i) w = std::max(w, text->m_lines[i]->m_width);
        // Widths are multiplied by h, so they count in units of the line height. A widest line of
        // 3 with h = 10 gives a shift of 30 for right alignment and 15 for centring.
        double d = w * h;
        if (text->m_textFlags & TEXT_FLAG_HCENTER) d /= 2;
        // Anchor and direction move by the same amount along the text's own direction, so its
        // angle and size stay as they were.
        text->m_anchor.x += d * c;
        text->m_anchor.y += d * sn;
        text->m_direction.x += d * c;
        text->m_direction.y += d * sn;
        // The first layout was computed for the old anchor, so it is repeated for the shifted one.
        if (renderer) {
            if (CGisError* e = renderer->CalcTextPrimitive(text)) return e;
        }
    }
    return nullptr;
}

// Adds one primitive per point without clearing the object first, which lets a collection put
// further parts behind them. An error stops the loop and leaves the primitives added so far in the
// object. All points share one symbol and one object style.
CGisError* CMif::CMultiPoint::AppendPrimitives(CVectorObject* object, CVectorRenderer* renderer,
                                               const SImportParams* params)
{
    for (const S2DPoint& p : m_points) {
        object->m_primitives.emplace_back();
        if (CGisError* e =
                CPoint::ConvertPoint(p, m_symbol, &object->m_primitives.back(), renderer, &object->m_style, params))
            return e;
    }
    return nullptr;
}

CGisError* CMif::CMultiPoint::ConvertToVectorObject(CVectorObject* object, CVectorRenderer* renderer,
                                                    const SImportParams* params)
{
    object->FreePrimitives();
    return AppendPrimitives(object, renderer, params);
}

// Puts the parts into one object in a fixed order: points, polyline, region. They all export to
// the same object style, so this order also decides whose settings are applied last.
CGisError* CMif::CCollection::ConvertToVectorObject(CVectorObject* object, CVectorRenderer* renderer,
                                                    const SImportParams* params)
{
    object->FreePrimitives();
    if (m_multipoint)
        if (CGisError* e = m_multipoint->AppendPrimitives(object, renderer, params)) return e;
    // Calls ConvertToPrimitive on a primitive added here, since the part's own
    // ConvertToVectorObject would set up the object's primitive list anew and lose the points.
    if (m_pline) {
        object->m_primitives.emplace_back();
        if (CGisError* e = m_pline->ConvertToPrimitive(&object->m_primitives.back(), renderer, &object->m_style, params))
            return e;
    }
    if (m_region) {
        object->m_primitives.emplace_back();
        if (CGisError* e =
                m_region->ConvertToPrimitive(&object->m_primitives.back(), renderer, &object->m_style, params))
            return e;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Write forms

QString CMif::CMifObject::WritePoints(CMapinfoInterchangeFormat* format, const std::vector<S2DPoint>& points)
{
    QByteArray s;
    for (const S2DPoint& p : points) {
        format->AppendPointLine(s, p.x, p.y);
        // Every written vertex also extends the running bounds kept by the format, so a caller
        // must not add the same points again.
        format->AddPointForMinMax(p.x, p.y);
        // Writes out the text once it passes 65536 bytes, so a huge section never sits in memory
        // as one string. The remainder, possibly empty, goes out after the loop.
        if (s.size() > 0x10000) {
            const QString m = format->WriteString(s);
            if (!m.isEmpty()) return m;
            s.clear();
        }
    }
    return format->WriteString(s);
}

// The attribute row goes to a separate output through WriteMidString. The write methods call this
// last, after the geometry has been written without error, so that a row is not added for an
// object that failed. An object without a row succeeds silently.
QString CMif::CMifObject::WriteAttr(CMapinfoInterchangeFormat* format) const
{
    if (!m_hasRow) return QString();
    return format->WriteMidString(m_midRow + "\r\n");
}

// Even an object without geometry takes its place in the output as "None" and writes its row,
// which keeps objects and rows in the same order.
QString CMif::CMifObject::WriteToMif(CMapinfoInterchangeFormat* format)
{
    QString m = format->WriteString("None\r\n");
    return m.isEmpty() ? WriteAttr(format) : m;
}

// Frames are written as "None": box, title and styles do not reach the output, but the attribute
// row does.
QString CMif::CFrame::WriteToMif(CMapinfoInterchangeFormat* format) { return CMifObject::WriteToMif(format); }

QString CMif::CPoint::WriteToMif(CMapinfoInterchangeFormat* format)
{
    format->AddPointForMinMax(m_point.x, m_point.y);
    QString m = format->WriteString(format->FormatNumbers("Point %f %f\r\n", {m_point.x, m_point.y}) +
                                    m_symbol.ExportToMifString());
    return m.isEmpty() ? WriteAttr(format) : m;
}

QString CMif::CLine::WriteToMif(CMapinfoInterchangeFormat* format)
{
    format->AddPointForMinMax(m_points[0].x, m_points[0].y);
    format->AddPointForMinMax(m_points[1].x, m_points[1].y);
    QString m = format->WriteString(
        format->FormatNumbers("Line %f %f %f %f\r\n", {m_points[0].x, m_points[0].y, m_points[1].x, m_points[1].y}) +
        m_pen.ExportToMifString());
    return m.isEmpty() ? WriteAttr(format) : m;
}

QString CMif::CPLine::WriteToMif(CMapinfoInterchangeFormat* format)
{
    QString first;
    QByteArray head = "Pline ";
    // With a single section no line break follows "Pline ", so the vertex count written next lands
    // on the same line. With two, the head is "Pline Multiple 2" and each count starts its own
    // line. ReadFromMif accepts both forms.
    if (m_sections.size() > 1) head += plat::Format(u"Multiple %d\r\n", int(m_sections.size())).toLatin1();
    if (!Check(format->WriteString(head), first).isEmpty()) return first;
    for (const auto& section : m_sections) {
        if (!Check(format->WriteString(plat::Format(u"  %d\r\n", int(section.size())).toLatin1()), first).isEmpty())
            return first;
        if (!Check(WritePoints(format, section), first).isEmpty()) return first;
    }
    QByteArray tail = m_pen.ExportToMifString();
    if (m_smooth) tail += "   Smooth\r\n";
    if (!Check(format->WriteString(tail), first).isEmpty()) return first;
    return WriteAttr(format);
}

QString CMif::CRegion::WriteToMif(CMapinfoInterchangeFormat* format)
{
    QString first;
    if (!Check(format->WriteString(plat::Format(u"Region %d\r\n", int(m_rings.size())).toLatin1()), first).isEmpty())
        return first;
    for (const auto& ring : m_rings) {
        if (!Check(format->WriteString(plat::Format(u"  %d\r\n", int(ring.size())).toLatin1()), first).isEmpty())
            return first;
        if (!Check(WritePoints(format, ring), first).isEmpty()) return first;
    }
    QByteArray tail = m_pen.ExportToMifString() + m_brush.ExportToMifString();
    // The centre is written only if one was read or set, and comes after pen and brush, where the
    // second half of ReadFromMif's clause handling finds it.
    if (m_hasCenter) tail += format->FormatNumbers("   Center %f %f\r\n", {m_center.x, m_center.y});
    if (!Check(format->WriteString(tail), first).isEmpty()) return first;
    return WriteAttr(format);
}

QString CMif::CArc::WriteToMif(CMapinfoInterchangeFormat* format)
{
    // The bounds are extended by the corners of the full ellipse's box, which may reach beyond the
    // arc itself.
    format->AddPointForMinMax(m_points[0].x, m_points[0].y);
    format->AddPointForMinMax(m_points[1].x, m_points[1].y);
    QByteArray s =
        format->FormatNumbers("Arc %f %f %f %f", {m_points[0].x, m_points[0].y, m_points[1].x, m_points[1].y});
    // Angles are written with one decimal, so 45.26 comes out as 45.3.
    s += plat::Format(u" %.1f %.1f\r\n", m_startAngle, m_endAngle).toLatin1();
    s += m_pen.ExportToMifString();
    QString m = format->WriteString(s);
    return m.isEmpty() ? WriteAttr(format) : m;
}

QString CMif::CRect::WriteToMif(CMapinfoInterchangeFormat* format)
{
    format->AddPointForMinMax(m_points[0].x, m_points[0].y);
    format->AddPointForMinMax(m_points[1].x, m_points[1].y);
    // The keyword is the only difference between the two types in the output; coordinates and
    // styles are written alike.
    QByteArray s = m_type == TYPE_ELLIPSE ? "Ellipse" : "Rect";
    s += format->FormatNumbers(" %f %f %f %f\r\n", {m_points[0].x, m_points[0].y, m_points[1].x, m_points[1].y});
    s += m_pen.ExportToMifString() + m_brush.ExportToMifString();
    QString m = format->WriteString(s);
    return m.isEmpty() ? WriteAttr(format) : m;
}

QString CMif::CRoundRect::WriteToMif(CMapinfoInterchangeFormat* format)
{
    format->AddPointForMinMax(m_points[0].x, m_points[0].y);
    format->AddPointForMinMax(m_points[1].x, m_points[1].y);
    QByteArray s = format->FormatNumbers("Roundrect %f %f %f %f %f\r\n",
                                         {m_points[0].x, m_points[0].y, m_points[1].x, m_points[1].y, m_radius});
    s += m_pen.ExportToMifString() + m_brush.ExportToMifString();
    QString m = format->WriteString(s);
    return m.isEmpty() ? WriteAttr(format) : m;
}

QString CMif::CMultiPoint::WriteToMif(CMapinfoInterchangeFormat* format)
{
    QString first;
    if (!Check(format->WriteString(plat::Format(u"Multipoint %d\r\n", int(m_points.size())).toLatin1()), first)
             .isEmpty())
        return first;
    // WritePoints takes care of the bounds here, so there is no AddPointForMinMax call as in the
    // box-shaped objects.
    if (!Check(WritePoints(format, m_points), first).isEmpty()) return first;
    if (!Check(format->WriteString(m_symbol.ExportToMifString()), first).isEmpty()) return first;
    return WriteAttr(format);
}

QString CMif::CText::WriteToMif(CMapinfoInterchangeFormat* format)
{
    // Checked before anything else, so a bad value changes neither the output nor the bounds.
    if (m_labelLineType != 0 && m_labelLineType != 1 && m_labelLineType != 2)
        return u"не корректный параметр m_labelLineType"_s;
    format->AddPointForMinMax(m_points[0].x, m_points[0].y);
    format->AddPointForMinMax(m_points[1].x, m_points[1].y);
    QByteArray text = m_text;
    // A quote inside the text would end the string early, so each one is doubled: 5" pipe is
    // written as 5"" pipe. ConvertToPrimitive turns a pair back into one.
    text.replace("\"", "\"\"");
    QByteArray s = "Text\r\n    \"" + text + "\"";
    s += format->FormatNumbers("\r\n    %f %f %f %f\r\n", {m_points[0].x, m_points[0].y, m_points[1].x, m_points[1].y});
    s += m_font.ExportToMifString();
    // Clauses at their neutral value are left out: spacing 0, angle 0, label type 0 and a justify
    // code outside 1..3 write nothing.
    if (m_spacing != 0) s += plat::Format(u"    Spacing %.1f\r\n", m_spacing).toLatin1();
    if (m_justify == 1) s += "    Justify Left\r\n";
    else if (m_justify == 2) s += "    Justify Center\r\n";
    else if (m_justify == 3) s += "    Justify Right\r\n";
    if (m_angle != 0) s += plat::Format(u"    Angle %g\r\n", m_angle).toLatin1();
    if (m_labelLineType != 0) {
        s += m_labelLineType == 1 ? "    Label Line Simple" : "    Label Line Arrow";
        s += format->FormatNumbers(" %f %f ", {m_labelPoint.x, m_labelPoint.y});
        // The label pen must directly follow the label point, because ReadFromMif assigns a pen to
        // the label only there.
        s += m_labelPen.ExportToMifString();
    }
    QString m = format->WriteString(s);
    return m.isEmpty() ? WriteAttr(format) : m;
}

QString CMif::CCollection::WriteToMif(CMapinfoInterchangeFormat* format)
{
    // The announced count has to match the parts written below, since ReadFromMif reads exactly
    // that many objects. Absent parts are null and count as 0.
    const int n = int(bool(m_region)) + int(bool(m_pline)) + int(bool(m_multipoint));
    QString m = format->WriteString(plat::Format(u"Collection %d\r\n", n).toLatin1());
    if (!m.isEmpty()) return m;
    // The parts carry no rows of their own; the collection's row follows them.
    if (m_region && !(m = m_region->WriteToMif(format)).isEmpty()) return m;
    if (m_pline && !(m = m_pline->WriteToMif(format)).isEmpty()) return m;
    if (m_multipoint && !(m = m_multipoint->WriteToMif(format)).isEmpty()) return m;
    return WriteAttr(format);
}
