/*
 * Draws small style samples into a private map with no window and copies the picture to the
 * caller's painter. The constructor builds one map, layer, object and text, and each Draw reuses
 * them: it sizes the target, sets the view, gives the object a copy of the style and a shape for
 * the kind, renders, then empties the shape again. The text primitive belongs to m_text and is
 * only lent to the object, so it is released, not deleted, wherever the object's text part is
 * changed or destroyed.
 */
#include "render/styles/AVOSRenderer.h"

#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "core/settings/MapSettings.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/WindowlessMap.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/TextPrimitive.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRendererGDIPlus.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <cmath>

CAVOSRenderer::CAVOSRenderer(CGisMain* gis)
{
    if (!gis) gis = CGisMain::GetGisMain();
    m_map = std::make_unique<CWindowlessMap>(gis);
    CMapSettings* settings = m_map->GetMapSettings();
    // The defaults go in first; the fields set below would be overwritten if this came later.
    if (gis && gis->GetSettings()) *settings = gis->GetSettings()->m_defaultMapSettings;
    settings->MapProjection = CGeoProjectionNamed();
    settings->VectorRenderingQuality = 1;
    settings->BackgroundColor = 0xFFFFFFFF;
    // Pixels per millimetre: 96 DPI gives 96 / 0.0254 / 1000, about 3.78.
    settings->TargetScale = settings->TargetDPI / 0.0254 / 1000;
    m_map->GetRenderer()->SetQuality(1);
    m_map->SetViewPosition(0, 0, 1);
    m_layer = std::make_unique<CVectorGeoLayer>(gis);
    m_entry = CVectorMapLayer::sCreate(m_layer.get());
    m_map->AddEntry(m_entry);
    m_object = std::make_unique<CVectorObject>();
    m_object->m_layer = m_layer.get();
    // SetGeometry works on primitive 0, so it must exist before the call below.
    m_object->m_primitives.resize(1);
    SetGeometry(CVectorPrimitive::TYPE_POLYGON, {0, 0, 0, 0, 0, 0, 0, 0});
    m_text = std::make_unique<CTextPrimitive>();
    m_text->AddTextLine(QStringLiteral("Абв"));
    // Without a GUI application there is no palette to ask, and the colours from the header stay.
    if (qGuiApp) {
        const QPalette palette = QGuiApplication::palette();
        m_normalBackground = palette.color(QPalette::Base).rgb() | 0xFF000000u;
        m_selectedBackground = palette.color(QPalette::Highlight).rgb() | 0xFF000000u;
    }
    m_textPreview = true;
}

CAVOSRenderer::~CAVOSRenderer()
{
    // The primitive may still hold the text that m_text owns; releasing it prevents a second
    // delete.
    if (!m_object->m_primitives.empty()) m_object->m_primitives[0].m_textPart.release();
    m_text.reset();
    m_object.reset();
    // The map's entry holds a plain pointer to the layer, so the map goes before the layer.
    m_map.reset();  // with its entry
    m_layer.reset();
}

void CAVOSRenderer::SetDataLayer(CVectorGeoLayer* layer)
{
    // A layer passed in stays the caller's: it must outlive its use here, or be replaced by a call
    // with null first.
    CVectorGeoLayer* data = layer ? layer : m_layer.get();
    if (m_entry) {
        m_entry->m_vectorLayer = data;
        m_entry->m_layer = data;
    }
    m_object->m_layer = data;
}

CVectorGeoLayer* CAVOSRenderer::GetDataLayer() const { return m_object->m_layer; }

void CAVOSRenderer::SetGeometry(int type, std::initializer_list<double> xy)
{
    CVectorPrimitive& p = m_object->m_primitives[0];
    p.m_textPart.release();
    // Coordinates come in x, y pairs. Points and texts get no part; other types get one part that
    // holds all n points.
    const int n = int(xy.size() / 2);
    p.Initialize(type, n, type == CVectorPrimitive::TYPE_POINT || type == CVectorPrimitive::TYPE_TEXT ? 0 : 1);
    if (p.GetPartCount() == 1) p.m_partSizes[0] = n;
    auto it = xy.begin();
    for (int i = 0; i < n; ++i) {
        p.m_points[size_t(i)].x = *it++;
        p.m_points[size_t(i)].y = *it++;
    }
}

void CAVOSRenderer::Draw(const CVectorObjectStyleAdvanced* style, int kind, QPainter* dc, int x, int y, bool selected)
{
    if (!style || !dc || m_width < 1 || m_height < 1) return;
    CVectorRendererGDIPlus* renderer = m_map->GetRenderer();
    // On failure nothing is copied to dc.
    if (m_map->SetTargetSize(m_width, m_height)) return;
    const double scale = m_map->GetMapSettings()->TargetScale;
    // A zoom that is zero, negative or not finite falls back to the target scale, and that to 1,
    // so the divisions below stay defined.
    const double B = m_zoom > 0 && std::isfinite(m_zoom) ? m_zoom : scale > 0 ? scale : 1;
    const double W = m_width / B, H = m_height / B, G = H / 8;
    // Millimetres from the lower left corner, y up.
    m_map->SetViewPosition(0, H, B);
    CVectorTransformer* t = m_map->GetTransformer();
    SVectorRendererParams params;
    params.m_substitutionEntry = m_entry;
    renderer->InitRendererParams(&params, m_map.get(), m_entry, t, nullptr);
    params.m_userStyles = style;
    renderer->SetClipRect(nullptr, true, nullptr, t);
    renderer->EraseBackground(selected ? m_selectedBackground : m_normalBackground, nullptr);

    // A copy of the base part, so the placeholder kinds can overwrite fields without touching the
    // caller's style.
    m_object->m_style = *static_cast<const CVectorObjectStyle*>(style);
    bool draw = true;
    switch (kind) {
    // The second point lies 7/16 of H to the right of the centre: with H = 16, G is 2 and the
    // distance 8 - 1 = 7.
    case KIND_POINT: SetGeometry(CVectorPrimitive::TYPE_POINT, {W / 2, H / 2, W / 2 + H / 2 - G / 2, H / 2}); break;
    case KIND_LINE:
        // With W = 40 and H = 16 the line runs (2.5, 2.5), (4.5, 14.5), (36.5, 14.5), (38.5, 2.5).
        SetGeometry(CVectorPrimitive::TYPE_POLYLINE, {G + 0.5, G + 0.5, 2 * G + 0.5, H - G + 0.5, W - 2 * G + 0.5,
                                                       H - G + 0.5, W - G + 0.5, G + 0.5});
        break;
    case KIND_POLYGON:
        SetGeometry(CVectorPrimitive::TYPE_POLYGON, {G + 0.5, H - G + 0.5, W - G + 0.5, H - G + 0.5, W - G + 0.5,
                                                      G + 0.5, G + 0.5, G + 0.5});
        break;
    case KIND_TEXT: {
        SetGeometry(CVectorPrimitive::TYPE_TEXT, {W / 2, H / 2});
        m_text->CopyStyleFrom(style->m_textStyle);
        m_text->m_fontFace = style->m_textStyle.m_fontFace;
        m_text->m_textFlags = (m_text->m_textFlags & ~uint32_t(0xA0)) | 0x50;
        m_text->m_anchor = CVectorPoint{W / 2, H / 2};
        m_text->m_direction = CVectorPoint{W / 2 + (m_textPreview ? H / 2 : H / 5), H / 2};
        // Calculated once style, anchor and direction are set, since the text is shared by all
        // calls and still holds the previous values until then.
        renderer->CalcTextPrimitive(m_text.get());
        m_object->m_primitives[0].m_textPart.reset(m_text.get());
        break;
    }
    case KIND_MIXED: {
        SetGeometry(CVectorPrimitive::TYPE_POLYGON, {0, 0, W, 0, W, H, 0, H});
        CVectorObjectStyle& s = m_object->m_style;
        s.m_fillType = 2;
        s.m_fillValue = 5;
        s.m_fillForeground = 0x40000000;
        s.m_fillBackground = 0;
        s.m_polyLineType = 0;
        break;
    }
    case KIND_MISSING: {
        CVectorObjectStyle& s = m_object->m_style;
        s.m_fillType = 0;
        s.m_polyLineType = 1;
        s.m_polyLineColor1 = 0x40000000;
        s.m_polyLineWidth = 1.0f;
        s.m_lineType = 1;
        s.m_lineColor1 = 0x40000000;
        s.m_lineWidth = 1.0f;
        SetGeometry(CVectorPrimitive::TYPE_POLYGON, {1.5, 1.5, W - 0.5, 1.5, W - 0.5, H - 0.5, 1.5, H - 0.5});
        // The frame and the first diagonal are drawn here; the second diagonal is left to the
        // common DrawObject after the switch.
        renderer->DrawObject(m_object.get(), &params);
        SetGeometry(CVectorPrimitive::TYPE_POLYLINE, {2.5, 2.5, W - 1.5, H - 1.5});
        renderer->DrawObject(m_object.get(), &params);
        SetGeometry(CVectorPrimitive::TYPE_POLYLINE, {W - 1.5, 2.5, 2.5, H - 1.5});
        break;
    }
    // An unknown kind still copies the plain background to dc.
    default: draw = false; break;
    }
    if (draw) renderer->DrawObject(m_object.get(), &params);
    dc->drawImage(x, y, renderer->GetTargetImage());
    // Takes the lent text back, so m_text stays its only owner between calls.
    m_object->m_primitives[0].m_textPart.release();
    SetGeometry(CVectorPrimitive::TYPE_POLYGON, {0, 0, 0, 0, 0, 0, 0, 0});
}
