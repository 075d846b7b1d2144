// Texts on the screen: the text branch of object drawing, labels, thematic class symbols, the
// screen rectangle of a text and the small font service of the attribute table.
#include "render/VectorRendererGDIPlus.h"

#include "core/frames/GisFrame.h"
#include "core/settings/MapSettings.h"
#include "layers/LayerExpression.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/TextPrimitive.h"
#include "model/proj/VectorTransformer.h"
#include "platform/gfx/FontMap.h"
#include "render/RendererMap.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace {

// Only the alpha byte counts: 0x00FFFFFF is invisible, while 0x01000000 still counts as visible.
bool Visible(uint32_t argb)
{
    return (argb >> 24) != 0;
}

// The map-layer re-style of a text, applied to what the text stores.
struct STextLook {
    QString m_face;
    uint32_t m_flags = 0;
    double m_spacing = 1;
    bool m_measure = false;
};

STextLook LookOf(const CTextPrimitive* text, const CVectorMapLayer* entry)
{
    STextLook l;
    // Each bit replaces one property: 1 the face, 2 the size, 4 the flags and 8 the line spacing.
    // Without an entry r is 0, so the entry pointer is not followed below.
    const uint32_t r = entry ? entry->m_textFullRestyleFlags : 0;
    l.m_face = (r & 1) ? entry->m_textFontFace : text->m_fontFace;
    l.m_flags = (r & 4) ? entry->m_textFlags : text->m_textFlags;
    l.m_spacing = (r & 8) ? double(entry->m_textLineSpacing) : double(text->m_lineSpacing);
    // Stored line widths hold only for the text's own face and flags. Restyle bits 10 (size and
    // spacing) give 10 & 5 = 0 and keep them, whereas 4 (flags) forces measuring.
    l.m_measure = (r & 5) != 0;
    return l;
}

// Screen height of a text whose own screen height is own.
double RestyledHeight(double own, const CVectorMapLayer* entry, const CVectorTransformer* t)
{
    if (!entry || !(entry->m_textFullRestyleFlags & 2)) return own;
    // A size of zero or more is in map units: 2.5 at zoom 4 gives 10 pixels. A negative size is a
    // factor on the text's own height: -0.5 with 20 pixels also gives 10.
    if (entry->m_textSize >= 0) return entry->m_textSize * t->GetZoom();
    return -entry->m_textSize * own;
}

}  // namespace

// Moves the anchor and direction to the screen, applies the map layer's re-style and leaves the
// box itself to the layout class. Returns false without filling the corners when there is nothing
// to lay out or a map text is below the minimal size.
bool CVectorRendererGDIPlus::CalcTextRectangle(CTextPrimitive* text, C2DPoint corners[4], bool withDisplacement,
                                               SVectorRendererParams* params)
{
    if (!text || !params || !params->m_transformer || text->m_lines.GetSize() == 0 ||
        (text->m_textFlags & TEXT_FLAG_NO_LAYOUT))
        return false;
    CVectorTransformer* t = params->m_transformer;
    CTextLayout::SScreenText st;
    if (withDisplacement) {
        t->MapToScreenWithDispD(&text->m_anchor, &st.m_anchor);
        t->MapToScreenWithDispD(&text->m_direction, &st.m_direction);
    } else {
        t->MapToScreenD(&text->m_anchor, &st.m_anchor);
        t->MapToScreenD(&text->m_direction, &st.m_direction);
    }
    // The distance between anchor and direction point is the text height, and its direction is the
    // text direction. One vector therefore carries both size and rotation.
    const double own = std::hypot(st.m_direction.x - st.m_anchor.x, st.m_direction.y - st.m_anchor.y);
    st.m_height = RestyledHeight(own, params->m_entry, t);
    const double minSize = params->m_settings ? params->m_settings->MinimalObjectSize : 1.0;
    CGisFrame* frame = params->m_map ? params->m_map->GetFrame() : nullptr;
    // The size limit applies to frames of type 1 and to drawing without a map or frame. In other
    // frame types even a tiny text gets a rectangle.
    const bool isMap = !params->m_map || !frame || frame->GetType() == 1;
    if (isMap && st.m_height < minSize) return false;
    const STextLook look = LookOf(text, params->m_entry);
    st.m_fontFace = look.m_face;
    st.m_textFlags = look.m_flags;
    st.m_lineSpacing = look.m_spacing;
    st.m_measureLines = look.m_measure;
    // A re-styled size keeps the text's direction, at the new height.
    if (own > 0 && st.m_height != own) {
        // With an own height of 10 and a new height of 20, k is 2 and the direction point moves
        // twice as far from the anchor. The own > 0 test prevents a division by zero.
        const double k = st.m_height / own;
        st.m_direction = {st.m_anchor.x + (st.m_direction.x - st.m_anchor.x) * k,
                          st.m_anchor.y + (st.m_direction.y - st.m_anchor.y) * k};
    }
    return m_textLayout.CalcTextRectangle(text, st, corners);
}

// Works out height and colours, then draws one of three ways: nothing below the minimal object
// size, a filled box below the minimal text height, or glyph paths line by line. The painter's
// transform is changed for rotated texts and put back before the nodes are drawn.
CGisError* CVectorRendererGDIPlus::DrawTextPrimitive(CVectorObject* object, CVectorPrimitive* p,
                                                     SVectorRendererParams* params)
{
    CTextPrimitive* text = p->m_textPart.get();
    if (!text || text->m_lines.GetSize() == 0 || !m_painter) return nullptr;
    CVectorTransformer* t = params->m_transformer;
    CVectorMapLayer* entry = params->m_entry;
    // Labels, thematic symbols and other texts drawn through the renderer's own entry keep their
    // own colours, apart from the substitution table. For them the entry's text colours are not
    // used.
    const bool own = entry == m_ownEntry.get();
    C2DPoint a, d;
    t->MapToScreenD(&text->m_anchor, &a);
    t->MapToScreenD(&text->m_direction, &d);
    const double L = std::hypot(d.x - a.x, d.y - a.y);
    const STextLook look = LookOf(text, entry);
    const uint32_t flags = look.m_flags;
    const double h = RestyledHeight(L, entry, t);
    const double minSize = params->m_settings ? params->m_settings->MinimalObjectSize : 1.0;
    const double minText = params->m_settings ? params->m_settings->MinimalTextHeight : 4.0;
    // Written as a negated comparison so that a NaN height is rejected too; h < minSize would let
    // it through.
    if (!(h >= minSize)) return nullptr;

    // Colours: the entry's when it re-styles texts, substituted for a symbol's own entry.
    const bool restyle = entry && (entry->m_objectTypesToRestyle & 8);
    // Colours are compared as whole ARGB values, alpha included, and the first match wins.
    // OwnTextParams sets the count to zero, so labels and thematic symbols pass through unchanged.
    auto subst = [&](uint32_t c) {
        for (int i = 0; i < m_substCount; ++i)
            if (c == m_substFrom[i]) return m_substTo[i];
        return c;
    };
    uint32_t fill = text->m_fillColor, background = text->m_backgroundColor, outline = text->m_outlineColor,
             shadow = text->m_shadowColor;
    float outlineWidth = text->m_outlineWidth, shadowAngle = text->m_shadowAngle, shadowDistance = text->m_shadowDistance;
    if (restyle && !own) {
        fill = entry->m_textFillColor;
        background = entry->m_textBackgroundColor;
        outline = entry->m_textOutlineColor;
        outlineWidth = entry->m_textOutlineWidth;
        shadow = entry->m_textShadowColor;
        shadowAngle = entry->m_textShadowAngle;
        shadowDistance = entry->m_textShadowDistance;
    } else if (own) {
        fill = subst(fill);
        background = subst(background);
        outline = subst(outline);
        shadow = subst(shadow);
    }

    // With the default limits 1 and 4, a text 2.5 pixels high becomes a solid box in the fill
    // colour. The corners come back already rotated, so no painter transform is needed here.
    if (h < minText) {
        C2DPoint c[4];
        if (!Visible(fill) || !CalcTextRectangle(text, c, false, params)) return nullptr;
        QPainterPath path;
        path.addPolygon(QPolygonF({QPointF(c[0].x, c[0].y), QPointF(c[1].x, c[1].y), QPointF(c[2].x, c[2].y),
                                   QPointF(c[3].x, c[3].y)}));
        path.closeSubpath();
        m_painter->fillPath(path, QColor::fromRgba(fill));
        return nullptr;
    }
    if (flags & TEXT_FLAG_NO_LAYOUT) return nullptr;

    double angle = CTextLayout::GetTextAngle(d.x - a.x, a.y - d.y) * 180.0 / M_PI;
    if (std::fabs(angle) < 0.001) angle = 0;
    // The reference points at the layout's single cache entry, so a GetFamily call for another
    // face or style would change it. The loop below calls only MeasureLine, which leaves the cache
    // alone.
    const CTextLayout::SFamily& family = m_textLayout.GetFamily(look.m_face, flags & TEXT_FLAG_FONT_STYLE);
    const double cell = family.m_ascent + family.m_descent;
    if (cell <= 0) return nullptr;
    const QFont font = family.m_font;
    const QString face = look.m_face;
    const double ascent = family.m_ascent, lineSpacing = family.m_lineSpacing;
    // Converts from the measuring em size to pixels. With a cell of 1200, a line spacing of 1250
    // and h = 12, scale is 0.01, g is 12.5 and v is 10.24. Three lines at spacing 1 then give H =
    // 12.5 * 2 + 12 = 37.
    const double scale = h / cell;
    const double g = lineSpacing * scale;
    const double v = CTextLayout::c_emSize * scale;
    const int lines = text->m_lines.GetSize();
    const double H = look.m_spacing * g * (lines - 1) + h;

    const QTransform saved = m_painter->worldTransform();
    QTransform rotation;
    // Turns about the anchor: the calls compose so that the last one acts first, moving the anchor
    // to the origin, rotating and moving back. The angle is negated because Qt turns clockwise
    // when y grows downwards.
    if (angle != 0) {
        rotation.translate(a.x, a.y);
        rotation.rotate(-angle);
        rotation.translate(-a.x, -a.y);
        m_painter->setWorldTransform(rotation * saved);
    }
    double y = a.y;
    // From here y is the top of the whole block in the unrotated frame. Vertical centring takes
    // precedence if both flags are set.
    if (flags & TEXT_FLAG_VCENTER) y -= H / 2;
    else if (flags & TEXT_FLAG_BOTTOM) y -= H;
    const QRectF clip(QPointF(params->m_clipLeft, params->m_clipTop), QPointF(params->m_clipRight, params->m_clipBottom));
    // Negative widths and distances are fractions of the text height: -0.05 with h = 40 gives 2
    // pixels. Values of zero or more are already pixels.
    const double o = outlineWidth < 0 ? -outlineWidth * h : outlineWidth;
    const double s = shadowDistance < 0 ? -shadowDistance * h : shadowDistance;
    // The angle is negated because screen y grows downwards: an angle of pi/2 moves the shadow
    // straight up by s.
    const QPointF shadowMove(s * std::cos(-shadowAngle), s * std::sin(-shadowAngle));
    const bool shadowOn = Visible(shadow) && shadowDistance != 0;

    // The step to the next line sits in the loop header, so lines left early by continue still
    // take up their height.
    for (int i = 0; i < lines; ++i, y += look.m_spacing * g) {
        const CTextLine* line = text->m_lines[i];
        // Works on a copy, so field substitution and upper case never alter the stored line.
        QString str = line->m_text;
        // An attribute field at the start of the line.
        CVectorObjIndex* index = params->m_objectIndex ? params->m_objectIndex : (object ? object->m_entry : nullptr);
        const bool substituted = SubstituteAttributeField(str, params->m_substitutionEntry, index);
        if (flags & TEXT_FLAG_UPPER_CASE) str = str.toUpper();
        double w = line->m_width * h;
        // The stored width does not fit a substituted string or a re-styled face. The upper-case
        // flag is removed because str has already been converted, and scale turns the measured
        // width into pixels.
        if (look.m_measure || substituted) w = m_textLayout.MeasureLine(family, str, flags & ~TEXT_FLAG_UPPER_CASE) * scale;
        double x = a.x;
        if (flags & TEXT_FLAG_HCENTER) x -= w / 2;
        else if (flags & TEXT_FLAG_RIGHT) x -= w;
        // Skips lines of a long text that miss the clip rectangle; the 1.2 leaves some room below
        // the line box. A single line is not tested. The rotation is applied first, because the
        // clip is in unrotated screen coordinates.
        if (lines > 1 && !rotation.mapRect(QRectF(x, y, w, 1.2 * h)).intersects(clip)) continue;
        if (Visible(background)) m_painter->fillRect(QRectF(x, y, w, h), QColor::fromRgba(background));

        // The string as a path at the em size: scaled from the measuring font.
        QPainterPath glyphs;
        // addText places the baseline at the given point, so using the ascent puts the top of the
        // cell at y = 0. The placing transform then maps that corner to (x, y).
        glyphs.addText(QPointF(0, ascent), font, plat::MapSymbolText(face, str));
        QTransform place(scale, 0, 0, scale, x, y);
        const QPainterPath path = place.map(glyphs);
        if (!Visible(outline)) {
            // Plain drawing (a rotated or large text without outline looks the same as a path).
            if (!Visible(fill)) continue;
            if (shadowOn) m_painter->fillPath(path.translated(shadowMove), QColor::fromRgba(shadow));
            m_painter->fillPath(path, QColor::fromRgba(fill));
            continue;
        }
        // Outline drawing: the outline lies under the fill, half of it shows as a halo.
        QPainterPathStroker stroker;
        stroker.setWidth(o);
        stroker.setJoinStyle(Qt::RoundJoin);
        stroker.setCapStyle(Qt::RoundCap);
        const QPainterPath halo = o > 0 ? stroker.createStroke(path) : QPainterPath();
        if (shadowOn) {
            const QColor sc = QColor::fromRgba(shadow);
            // Merging text and halo keeps a half-transparent shadow even, since overlapping parts
            // are painted once. Below an em size of 16 pixels the two are painted separately, and
            // the colour may build up where they overlap.
            if (Visible(fill) && v >= 16) {
                // One silhouette: the filled text and its outline together.
                QPainterPath silhouette = path.united(halo);
                m_painter->fillPath(silhouette.translated(shadowMove), sc);
            } else {
                if (Visible(fill)) m_painter->fillPath(path.translated(shadowMove), sc);
                if (o > 0) m_painter->fillPath(halo.translated(shadowMove), sc);
            }
        }
        if (o > 0) m_painter->fillPath(halo, QColor::fromRgba(outline));
        if (Visible(fill)) m_painter->fillPath(path, QColor::fromRgba(fill));
    }
    // Restored before the nodes are drawn, because the anchor is in unrotated screen coordinates.
    m_painter->setWorldTransform(saved);
    if (entry && entry->m_showNodes) {
        const C2DPointF pf{float(a.x), float(a.y)};
        DrawNodes(&pf, 1, entry->m_nodesSize, entry->m_nodesColor);
    }
    return nullptr;
}

// Lends the text to the helper object for one drawing. The release afterwards is essential: the
// text belongs to the caller, and the next reset would otherwise delete it.
void CVectorRendererGDIPlus::DrawOwnText(CTextPrimitive* text, SVectorRendererParams* copy)
{
    CVectorPrimitive& p = m_ownTextObject->m_primitives[0];
    p.m_textPart.reset(text);
    DrawObject(m_ownTextObject.get(), copy);
    p.m_textPart.release();
}

// Prepares parameters for drawing a label or symbol directly in screen pixels through the own
// entry and transformer. This changes shared members, so the callers set the entry's re-style
// flags back to 0 when they are done.
SVectorRendererParams CVectorRendererGDIPlus::OwnTextParams(const SVectorRendererParams* params, uint32_t flags)
{
    SVectorRendererParams copy = *params;
    copy.m_entry = m_ownEntry.get();
    copy.m_mapLayer = m_ownEntry.get();
    copy.m_transformer = m_ownTransformer.get();
    // With both parse data cleared, LabelObject and PreprocessThematicLayerObject return early, so
    // a label or symbol is not labelled or classified itself.
    copy.m_labelParseData = nullptr;
    copy.m_thematicParseData = nullptr;
    m_ownTransformer->SetViewPosition(0, 0, 1);
    m_substCount = 0;
    // Bit 4 replaces the text's flags with the given ones. It also makes LookOf ask for measured
    // line widths, while face, height and spacing stay those of the text.
    m_ownEntry->m_textFullRestyleFlags = 4;
    m_ownEntry->m_textFlags = flags;
    return copy;
}

// The anchor of a label or symbol on the object's screen box, by the flags.
static C2DPoint BoxAnchor(const CVectorObject* object, CVectorTransformer* t, uint32_t flags)
{
    const CVectorObjIndex* e = object->m_entry;
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    // An object without an index entry has no box, so the map origin serves as its anchor.
    if (e) {
        xmin = e->m_xmin;
        ymin = e->m_ymin;
        xmax = e->m_xmax;
        ymax = e->m_ymax;
    }
    CVectorPoint lo{xmin, ymin}, hi{xmax, ymax};
    C2DPoint p1, p2;
    t->MapToScreenD(&lo, &p1);
    t->MapToScreenD(&hi, &p2);
    // Starts at the top left corner. For a screen box with p1 = (10, 80) and p2 = (50, 20), both
    // centre flags give (30, 50). The text is aligned to this point by the same flags, so a
    // right-aligned one ends at the box's right edge.
    double x = p1.x, y = p2.y;
    if (flags & TEXT_FLAG_HCENTER) x = (p1.x + p2.x) / 2;
    else if (flags & TEXT_FLAG_RIGHT) x = p2.x;
    if (flags & TEXT_FLAG_VCENTER) y = (p1.y + p2.y) / 2;
    else if (flags & TEXT_FLAG_BOTTOM) y = p1.y;
    return {x, y};
}

// Replaces a leading field such as #(NAME) with the object's attribute value and keeps the rest of
// the line: with the value 12, "#(NAME) km" becomes "12 km". On every false return the text is
// unchanged.
bool CVectorRendererGDIPlus::SubstituteAttributeField(QString& text, CVectorMapLayer* entry, CVectorObjIndex* index)
{
    if (text.size() < 2 || !text.startsWith(QStringLiteral("#(")) || !index || !entry || !entry->m_vectorLayer)
        return false;
    const qsizetype close = text.indexOf(u')');
    // Rejects a missing bracket (-1) and the empty field #() (2), so name[0] below exists.
    if (close <= 2) return false;
    CVectorGeoLayer* layer = entry->m_vectorLayer;
    const QString name = text.mid(2, close - 2);
    const int columns = layer->GetAttrColumnsCount();
    int column = -1;
    if (name[0].isDigit() || name[0] == u'-') {
        // A number; a negative one counts from the end.
        bool ok = false;
        column = name.toInt(&ok);
        // With 5 columns, -1 becomes 4, the last one. A value of -7 becomes -2 and is refused by
        // the range check, as is text that is not a number.
        if (!ok) column = -1;
        else if (column < 0) column += columns;
    } else {
        column = layer->GetAttrColumnNumberByName(name);
    }
    if (column < 0 || column >= columns) return false;
    layer->LoadObject(index, 2);
    bool isNull = false;
    QString value;
    if (layer->GetAttrValueAsString(index, column, isNull, value, nullptr, 0)) return false;
    // Records on the map layer that its drawing depends on attribute values; set only after a
    // value was really read.
    entry->m_attributesUsedInDrawing = true;
    text = value + text.mid(close + 1);
    return true;
}

// Empty lines inside the text are kept, so "A\n\nB" gives three lines and the gap still takes up
// height. An empty value returns no lines, where split alone would give one empty piece.
QStringList CVectorRendererGDIPlus::SplitLabelText(const QString& value)
{
    QStringList lines;
    if (value.isEmpty()) return lines;
    for (QString piece : value.split(u'\n')) {
        while (!piece.isEmpty() && (piece.front() == u'\r' || piece.front() == u' ')) piece.remove(0, 1);
        while (!piece.isEmpty() && (piece.back() == u'\r' || piece.back() == u' ')) piece.chop(1);
        lines.append(piece);
    }
    return lines;
}

// Evaluates the layer's label expression for the object and draws the result with the entry's
// label style. That style object serves as a work area, so its lines, anchor and direction are
// saved first and put back at the end.
void CVectorRendererGDIPlus::LabelObject(CVectorObject* object, SVectorRendererParams* params)
{
    CVectorMapLayer* entry = params->m_entry;
    if (!entry || entry->m_labelingMode != 1 || !params->m_labelParseData || !entry->m_vectorLayer) return;
    CVectorGeoLayer* layer = entry->m_vectorLayer;
    CLayerExpression* expression = layer->m_layerExpression.get();
    if (!expression || !object->m_entry) return;
    // A non-zero result means the row could not be prepared, and the object then gets no label.
    if (layer->PrepareRowForWork(object->m_entry)) return;
    CValue value;
    if (expression->EvaluateParseData(params->m_labelParseData, &value) != 0) return;
    const QString textValue = value.GetAsString(nullptr);

    const C2DPoint box = BoxAnchor(object, params->m_transformer, entry->m_labelingFlags);
    const double dpi = params->m_settings ? params->m_settings->TargetDPI : 96.0;
    // A height of zero or more is in points: 9 at 96 dpi gives 12 pixels. A negative one is in map
    // units: -2 at zoom 5 gives 10 pixels.
    const double f = entry->m_labelingHeight >= 0 ? dpi * entry->m_labelingHeight / 72.0
                                                  : -entry->m_labelingHeight * params->m_transformer->GetZoom();
    SVectorRendererParams copy = OwnTextParams(params, entry->m_labelingFlags);
    CTextPrimitive& label = entry->m_labelingStyle;
    const CTextPrimitive::CTextLines savedLines = label.m_lines;
    const CVectorPoint savedAnchor = label.m_anchor, savedDirection = label.m_direction;
    label.m_lines.DeleteAll();
    for (const QString& piece : SplitLabelText(textValue)) label.AddTextLine(piece);
    // Own transformer: screen (x, y) is map (x, -y).
    const double ax = box.x + entry->m_labelingMoveX * f, ay = box.y + entry->m_labelingMoveY * f;
    label.m_anchor = CVectorPoint{ax, -ay};
    // The direction point lies f to the right of the anchor, which makes the label horizontal and
    // f pixels high.
    label.m_direction = CVectorPoint{ax + f, -ay};
    m_textLayout.CalcTextPrimitive(&label);
    if (!textValue.isEmpty()) DrawOwnText(&label, &copy);
    label.m_lines = savedLines;
    label.m_anchor = savedAnchor;
    label.m_direction = savedDirection;
    m_ownEntry->m_textFullRestyleFlags = 0;
}

// Runs the thematic expression and lets the classifier choose a style for this object. The result
// goes into the shared map layer entry and m_thematicClass, where drawing and
// PostprocessThematicLayerObject pick it up.
void CVectorRendererGDIPlus::PreprocessThematicLayerObject(CVectorObject* object, SVectorRendererParams* params)
{
    CVectorMapLayer* entry = params->m_entry;
    // Reset before any early return, so that the symbol of the previous object's class is not
    // drawn for this one.
    params->m_thematicClass = -1;
    if (!entry || !entry->m_vectorLayer || !params->m_thematicParseData || !SVectorRendererHooks::sm_thematicClass)
        return;
    CVectorGeoLayer* layer = entry->m_vectorLayer;
    CLayerExpression* expression = layer->m_layerExpression.get();
    CValue value;
    bool evaluated = expression && object->m_entry && !layer->PrepareRowForWork(object->m_entry) &&
                     expression->EvaluateParseData(params->m_thematicParseData, &value) == 0;
    // A failed evaluation is still classified, as an empty value, so the classifier decides what
    // such objects look like.
    if (!evaluated) value = CValue();
    SVectorRendererHooks::SThematicClass cls;
    const int index = SVectorRendererHooks::sm_thematicClass(entry, value, &cls);
    if (index < 0 || !cls.m_style) {
        // The entry still holds the previous object's class style; clearing the mask stops it from
        // being applied to an object without a class.
        entry->m_objectTypesToRestyle = 0;
        return;
    }
    entry->m_objectRestyleStyle = *cls.m_style;
    // Leaves out bit 8, which DrawTextPrimitive tests, so texts keep their own colours under a
    // thematic style.
    entry->m_objectTypesToRestyle = 7;
    if (cls.m_display && cls.m_symbol) params->m_thematicClass = index;
}

// Draws the class symbol on the object's box once a class with a symbol was chosen. The symbol is
// shared by all objects of the class, so it is moved and scaled for this drawing and then put
// back.
void CVectorRendererGDIPlus::PostprocessThematicLayerObject(CVectorObject* object, SVectorRendererParams* params)
{
    CVectorMapLayer* entry = params->m_entry;
    if (!entry || params->m_thematicClass < 0 || !SVectorRendererHooks::sm_thematicClassSymbol) return;
    CTextPrimitive* symbol = SVectorRendererHooks::sm_thematicClassSymbol(entry, params->m_thematicClass);
    if (!symbol) return;
    const C2DPoint at = BoxAnchor(object, params->m_transformer, symbol->m_textFlags);
    const double zoom = params->m_transformer->GetZoom();
    SVectorRendererParams copy = OwnTextParams(params, symbol->m_textFlags);
    const CTextPrimitive savedStyle = *symbol;
    symbol->m_anchor = CVectorPoint{at.x, -at.y};
    // The stored direction is an offset from (0, 0) in map units. At zoom 3 a direction of (2, 0)
    // with the symbol at (100, 50) gives the points (100, -50) and (106, -50), so it is 6 pixels
    // high.
    symbol->m_direction = CVectorPoint{at.x + zoom * savedStyle.m_direction.x, -at.y + zoom * savedStyle.m_direction.y};
    m_textLayout.CalcTextPrimitive(symbol);
    DrawOwnText(symbol, &copy);
    symbol->m_anchor = CVectorPoint{0, 0};
    // The unscaled offset must come back, or the symbol would be multiplied by the zoom again for
    // each further object.
    symbol->m_direction = savedStyle.m_direction;
    symbol->CopyStyleFrom(savedStyle);
    symbol->m_textFlags = savedStyle.m_textFlags;
    m_ownEntry->m_textFullRestyleFlags = 0;
}

// ---- Font and string service of the attribute table ----------------------------------------

void* CVectorRendererGDIPlus::DDCreateFont(const wchar_t* face, float size, int style, CGisFrame* frame)
{
    QString name = face ? QString::fromWCharArray(face) : QString();
    QString family = plat::MapFontFamily(name);
    if (!plat::IsFontFamilyInstalled(family)) family = QStringLiteral("sans-serif");
    const double zoom = frame ? frame->GetViewScale() : 1.0;
    const double em = double(size) * (zoom > 0 ? zoom : 1.0);
    auto* font = new (std::nothrow) QFont(family);
    if (!font) return nullptr;
    // Qt needs a pixel size above zero, hence the limits. Size 9 at view scale 1.5 gives 13.5,
    // which rounds to 14.
    font->setPixelSize(std::max(1, int(std::lround(std::clamp(em, 1.0, 1e5)))));
    font->setBold(style & 1);
    font->setItalic(style & 2);
    font->setUnderline(style & 4);
    font->setStrikeOut(style & 8);
    return font;
}

// The pointer must come from DDCreateFont, since the cast back to QFont is not checked. Null is
// accepted.
void CVectorRendererGDIPlus::DDDeleteFont(void* font)
{
    delete static_cast<QFont*>(font);
}

void CVectorRendererGDIPlus::DDMeasureString(const QString& s, void* font, SVRRectF& out)
{
    out = SVRRectF{};
    if (!font) return;
    QFontMetricsF fm(*static_cast<QFont*>(font), &m_target);
    const QRectF r = fm.boundingRect(s);
    out.x = 0;
    out.y = 0;
    // Uses the advance width rather than the drawn outline, so trailing spaces count. The height
    // is at least that of the font, so an empty string still has a line height.
    out.width = float(fm.horizontalAdvance(s));
    out.height = float(std::max(r.height(), fm.height()));
}

void CVectorRendererGDIPlus::DDDrawString(const QString& s, void* font, uint32_t colour, const CVectorPoint& p1,
                                          const CVectorPoint& p2, CVectorTransformer* t, bool ellipsis)
{
    if (!font || !t || !m_painter || !Visible(colour)) return;
    C2DPoint a, b;
    t->MapToScreenD(&p1, &a);
    t->MapToScreenD(&p2, &b);
    // The two map points may be any opposite corners: minimum and maximum put them in order, also
    // where the screen reverses the y axis.
    const QRectF rect(QPointF(std::min(a.x, b.x), std::min(a.y, b.y)), QPointF(std::max(a.x, b.x), std::max(a.y, b.y)));
    const QFont& f = *static_cast<QFont*>(font);
    QString text = s;
    if (ellipsis) text = QFontMetricsF(f, &m_target).elidedText(s, Qt::ElideRight, rect.width());
    m_painter->save();
    m_painter->setFont(f);
    m_painter->setPen(QColor::fromRgba(colour));
    // Narrows the existing clip instead of replacing it, so a cell cannot draw outside the area
    // already set. The save and restore around it bring back clip, font and pen.
    m_painter->setClipRect(rect, Qt::IntersectClip);
    m_painter->drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    m_painter->restore();
}
