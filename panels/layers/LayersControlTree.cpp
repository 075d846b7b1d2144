/*
 * Shows the open frames and the layers of their maps as a tree and edits the layers through it.
 * Rows hold raw pointers to frames and layers, and UpdateFrame rebuilds a map's rows from its
 * layer list, last layer on top. GetSubItemRect places the zones of a row for both painting and
 * MyHitTest, whose code decides what a press does. The multi-selection is a mark on rows of one
 * map, m_selectionMap; AdjustSelection spreads it into marked groups, and removal, sorting and
 * dragging work on it. A rebuild deletes rows, so remembered rows must be cleared or looked up
 * again.
 */
#include "panels/layers/LayersControlTree.h"

#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "core/settings/MapSettings.h"
#include "core/settings/UISettings.h"
#include "foundation/resource/ResourceModule.h"
#include "foundation/controls/InputBox.h"
#include "layers/VectorQueryLayer.h"
#include "render/styles/AVOSRenderer.h"
#include "render/styles/StyleCatalog.h"
#include "layers/GeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PopupMenu.h"
#include "platform/ui/ResourceModule.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWheelEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace {

// Holds the address as a number. Frames are stored as CGisFrame* and layers as CMapLayer*; the
// readers cast back to just these types without any adjustment, so a pointer to a derived class
// must be converted before it is stored.
constexpr int ROLE_POINTER = Qt::UserRole;
constexpr int ROLE_IS_FRAME = Qt::UserRole + 1;
// The tree's own multi-selection mark. Qt's selection stays at a single row and serves the current
// item, so the two can differ.
constexpr int ROLE_SELECTED = Qt::UserRole + 2;
// The copy of "drawn at the current scale" last painted.
constexpr int ROLE_PAINTED_VISIBLE = Qt::UserRole + 3;

// Zone codes tested for a press, by kind of layer; the first list applies to layer rows of any
// kind. Each code needs a case in GetSubItemRect, or its rectangle is empty and it is never hit.
// No code may be 0, which stands for no hit in MyHitTest.
const int kSubItemsLayer[] = {1, 2};
const int kSubItemsVector[] = {10, 11, 12, 13, 15, 16, 17, 18};
const int kSubItemsThematic[] = {40, 41, 42, 43};
const int kSubItemsRaster[] = {20};
const int kSubItemsGroup[] = {30};

// Guards the static_casts to CVectorMapLayer: vector and thematic layers are both treated as that
// class. Null gives false.
bool IsVectorLike(const CMapLayer* l)
{
    return l && (l->m_kind == CMapLayer::KIND_VECTOR || l->m_kind == CMapLayer::KIND_THEMATIC);
}

CVectorMapLayer* AsVector(CMapLayer* l) { return IsVectorLike(l) ? static_cast<CVectorMapLayer*>(l) : nullptr; }
const CVectorMapLayer* AsVector(const CMapLayer* l)
{
    return IsVectorLike(l) ? static_cast<const CVectorMapLayer*>(l) : nullptr;
}

// Paints rows whole: background, images, names, bottom line and caret.
class CRowDelegate : public QStyledItemDelegate {
public:
    explicit CRowDelegate(CLayersControlTree* tree) : QStyledItemDelegate(tree), m_tree(tree) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(option.rect.width(), CLayersControlTree::ROW_HEIGHT);
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    CLayersControlTree* m_tree;
};

// A drawn picture of the row images (index as in the panel's image list).
void DrawImage(QPainter* p, const QRect& r, int image)
{
    // The pen, brush and hint set by an image are undone at the end, so images do not affect each
    // other or the text drawn after them. An index without a case draws nothing.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect in = r.adjusted(3, 3, -3, -3);
    switch (image) {
    case 0:
    case 16:
        p->setPen(QPen(image == 0 ? QColor(0, 0, 0) : QColor(150, 150, 150), 2));
        p->drawEllipse(in.adjusted(0, 4, 0, -4));
        p->setBrush(image == 0 ? QColor(0, 0, 0) : QColor(150, 150, 150));
        p->drawEllipse(in.center(), 3, 3);
        break;
    case 1: p->setPen(QPen(QColor(180, 180, 180), 2)); p->drawLine(in.left(), in.center().y(), in.right(), in.center().y()); break;
    case 2: p->fillRect(in, QColor(90, 160, 90)); break;
    case 3: case 4: case 13: case 17:
        p->setPen(QPen(QColor(40, 80, 160), 2));
        p->drawPolygon(QPolygon({in.bottomLeft(), QPoint(in.center().x(), in.top()), in.bottomRight()}));
        if (image == 4 || image == 17) p->drawText(in, Qt::AlignCenter, QStringLiteral("?"));
        if (image == 13 || image == 17) { p->setBrush(Qt::black); p->drawEllipse(in.bottomLeft(), 2, 2); p->drawEllipse(in.bottomRight(), 2, 2); }
        break;
    case 14: case 15:
        p->fillRect(in.adjusted(0, 0, -in.width() / 2, 0), QColor(220, 120, 40));
        p->fillRect(in.adjusted(in.width() / 2, 0, 0, 0), QColor(240, 200, 60));
        if (image == 15) { p->setBrush(Qt::black); p->drawEllipse(in.bottomLeft(), 2, 2); }
        break;
    case 5: case 6:
        p->setPen(QPen(image == 5 ? QColor(0, 0, 0) : QColor(190, 190, 190), 2));
        p->drawLine(in.topLeft(), in.bottomRight() - QPoint(4, 4));
        p->drawLine(in.topLeft(), in.topLeft() + QPoint(8, 0));
        p->drawLine(in.topLeft(), in.topLeft() + QPoint(0, 8));
        break;
    case 7: case 8: case 9:
        p->setPen(QPen(image == 7 ? QColor(0, 128, 0) : image == 8 ? QColor(200, 0, 0) : QColor(120, 0, 0), 2));
        p->drawRect(in.adjusted(2, in.height() / 2, -2, 0));
        p->drawArc(in.adjusted(5, 0, -5, -in.height() / 2 + 4), 0, image == 7 ? 180 * 16 : 180 * 16);
        break;
    case 10: case 11:
        p->setPen(QPen(image == 10 ? QColor(200, 0, 0) : QColor(210, 210, 210), 2));
        p->drawLine(in.bottomLeft(), in.topRight());
        break;
    case 12: p->fillRect(in.adjusted(0, 4, 0, 0), QColor(230, 190, 80)); break;
    case 18: case 19: case 20:
        p->setPen(QPen(QColor(60, 60, 60), 1));
        p->setBrush(image == 18 ? QColor(170, 210, 240) : image == 19 ? QColor(240, 240, 240) : QColor(255, 255, 255));
        p->drawRect(in);
        if (image == 20) for (int y = in.top() + 5; y < in.bottom(); y += 5) p->drawLine(in.left(), y, in.right(), y);
        break;
    default: break;
    }
    p->restore();
}

// Paints in layers: background, images, name, swatches, bottom line, drop arrow, caret. Zones come
// from GetSubItemRect, so a picture lies where MyHitTest looks for it; a zone moved there moves in
// both.
void CRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QTreeWidgetItem* item = m_tree->itemFromIndex(index);
    if (!item) return;
    const QRect row = option.rect;
    if (row.isEmpty()) return;
    // The row spans the whole viewport width.
    const QRect full(0, row.top(), std::max(m_tree->viewport()->width(), row.right() + 1), row.height());
    p->save();
    QColor text(0, 0, 0);
    const bool frameRow = CLayersControlTree::IsFrameItem(item);
    CGisFrame* frame = CLayersControlTree::GetItemFrame(item);
    if (frameRow) {
        p->fillRect(full, frame && frame->IsActive() ? QColor(202, 229, 239) : QColor(238, 238, 238));
        const int hs = m_tree->horizontalScrollBar()->value();
        const int L = m_tree->indentation() + 5 - hs;
        DrawImage(p, QRect(L, row.top() + 4, 24, 24), CLayersControlTree::FrameImage(frame));
        QFont f = m_tree->font();
        f.setPointSizeF(f.pointSizeF() * 12 / 10);
        p->setFont(f);
        const QRect tr(L + 28, row.top(), full.right() - (L + 28), CLayersControlTree::ROW_HEIGHT);
        p->setPen(text);
        p->drawText(tr, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(f).elidedText(frame ? frame->GetName() : QString(), Qt::ElideRight, tr.width()));
    } else {
        CMapLayer* layer = CLayersControlTree::GetItemLayer(item);
        const bool selected = CLayersControlTree::_isSelected(item);
        p->fillRect(full, selected ? QColor(56, 174, 218) : QColor(255, 255, 255));
        if (selected) text = QColor(255, 255, 255);
        // Remembers the visibility this painting showed. OnIdle compares it with the layer and
        // repaints when they differ, so the eye image follows a map redrawn at another scale.
        item->setData(0, ROLE_PAINTED_VISIBLE, layer ? layer->m_visibleInLastDraw : true);
        // Skips zones that are empty for this row and images given as -1, so the calls below need
        // no checks of their own.
        auto img = [&](int code, int image) {
            const QRect r = m_tree->GetSubItemRect(item, code);
            if (!r.isEmpty() && image >= 0) DrawImage(p, r, image);
        };
        img(1, CLayersControlTree::VisibilityImage(layer));
        img(2, CLayersControlTree::KindImage(layer));
        int nameCode = 10;
        if (layer) {
            switch (layer->m_kind) {
            case CMapLayer::KIND_RASTER: nameCode = 20; break;
            case CMapLayer::KIND_GROUP: nameCode = 30; break;
            case CMapLayer::KIND_THEMATIC: nameCode = 40; break;
            default: break;
            }
        }
        if (IsVectorLike(layer)) {
            // Thematic zones are the vector ones plus 30: 41, 42 and 43 match 11, 12 and 13.
            const int base = layer->m_kind == CMapLayer::KIND_THEMATIC ? 40 : 10;
            img(base + 1, CLayersControlTree::SelectableImage(layer));
            img(base + 2, CLayersControlTree::ReadOnlyImage(layer));
            img(base + 3, m_tree->TargetImage(item));
        }
        const QRect nr = m_tree->GetSubItemRect(item, nameCode);
        QFont f = m_tree->font();
        const CVectorMapLayer* v = AsVector(layer);
        CGisMain* gis = frame ? frame->GetGisMain() : nullptr;
        // The name turns bold while the data layer has selected objects, if the setting asks for
        // it. A missing data layer, frame or setting leaves it plain.
        if (v && v->m_vectorLayer && gis && gis->GetSettings() &&
            gis->GetSettings()->LayerControlHighlightLayersWithSelectedObjects &&
            v->m_vectorLayer->GetSelectedObjectsCount() > 0)
            f.setBold(true);
        p->setFont(f);
        p->setPen(text);
        if (layer && !nr.isEmpty())
            p->drawText(nr, Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(f).elidedText(layer->m_name, Qt::ElideRight, nr.width()));
        if (layer && layer->m_kind == CMapLayer::KIND_VECTOR && static_cast<const CVectorMapLayer*>(layer)->m_showUniStyles)
            m_tree->DrawSwatches(p, item, static_cast<const CVectorMapLayer*>(layer),
                                 selected ? QColor(56, 174, 218) : QColor(255, 255, 255));
    }
    p->setPen(QColor(224, 224, 224));
    p->drawLine(full.left(), full.bottom(), full.right(), full.bottom());
    if (m_tree->IsDragging() && m_tree->GetDropTarget() == item) {
        // The arrow pointing where the layers would go.
        const int dx = std::max(0, (CLayersControlTree::GetItemDepth(item) + 1) * m_tree->indentation() -
                                       m_tree->horizontalScrollBar()->value() - 9);
        const bool below = !CLayersControlTree::IsFrameItem(item) && !m_tree->GetInsertAbove();
        const int pts[7][2] = {{2, 0}, {6, 4}, {8, 2}, {10, 10}, {2, 8}, {4, 6}, {0, 2}};
        QPolygon arrow;
        for (const auto& pt : pts)
            arrow << (below ? QPoint(dx + pt[0], row.bottom() + 1 - 11 + pt[1]) : QPoint(dx + pt[0], row.top() + 11 - pt[1]));
        p->setPen(Qt::black);
        p->setBrush(Qt::black);
        p->drawPolygon(arrow);
    }
    // The caret marks the current row, which need not be one of the marked rows.
    if (m_tree->currentItem() == item && m_tree->hasFocus()) {
        p->setPen(QPen(Qt::black, 1, Qt::DotLine));
        p->setBrush(Qt::NoBrush);
        p->drawRect(full.adjusted(0, 0, -1, -1));
    }
    p->restore();
}

}  // namespace

CLayersControlTree::CLayersControlTree(CGisMain* gis) : QTreeWidget(nullptr), CAbstractLayersControl(gis) {}

CLayersControlTree::~CLayersControlTree() = default;

CAVOSRenderer* CLayersControlTree::PreviewRenderer()
{
    // Made at first use and kept, as each row with large swatches draws through it. DrawSwatches
    // sets size and background again before drawing.
    if (!m_preview) m_preview = std::make_unique<CAVOSRenderer>(m_gisMain);
    return m_preview.get();
}

namespace {

// ARGB as a colour without its alpha (the drawing of the small swatches ignores it).
QColor Opaque(uint32_t argb) { return QColor((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); }

// Type 0 means no outline. The width loses its fraction and is kept within 0 to 4 pixels so that
// it fits a small swatch: 2.7 becomes 2 and 10 becomes 4.
QPen SwatchPen(uint32_t type, uint32_t color, float width)
{
    if (type == 0) return Qt::NoPen;
    return QPen(Opaque(color), std::min(4, std::max(0, int(width))));
}

}  // namespace

// Draws the four type swatches of a style row: area, line, point, text. Two bit masks steer it:
// one says which types the map draws, the other which of them take the layer's style in place of
// their own. Large swatches go through the preview renderer, small ones are painted by hand.
void CLayersControlTree::DrawSwatches(QPainter* p, QTreeWidgetItem* item, const CVectorMapLayer* v, const QColor& background)
{
    const CVectorObjectStyle& s = v->m_objectRestyleStyle;
    const uint32_t draw = v->m_objectTypesToDraw, restyle = v->m_objectTypesToRestyle;
    const QColor off(192, 192, 0);
    if (BigIcons()) {
        CAVOSRenderer* renderer = PreviewRenderer();
        if (!renderer) return;
        renderer->m_width = 24;
        renderer->m_height = 24;
        // The background is packed as opaque ARGB and follows the row, so a swatch blends with a
        // selected row as well as with a plain one.
        renderer->m_normalBackground = 0xFF000000u | (uint32_t(background.red()) << 16) |
                                       (uint32_t(background.green()) << 8) | uint32_t(background.blue());
        // The order must match the zone codes, because SUB_AREA + k finds the rectangle: area,
        // line, point, text.
        const int kinds[4] = {CAVOSRenderer::KIND_POLYGON, CAVOSRenderer::KIND_LINE, CAVOSRenderer::KIND_POINT,
                              CAVOSRenderer::KIND_TEXT};
        for (int k = 0; k < 4; ++k) {
            const QRect r = GetSubItemRect(item, SUB_AREA + k);
            if (r.isEmpty()) continue;
            const uint32_t bit = uint32_t(kinds[k]);  // the kinds are the kind bits
            CVectorObjectStyleAdvanced style;
            static_cast<CVectorObjectStyle&>(style) = s;
            // A type that is not restyled gets a fixed faint style here, so the stored style
            // values, which have no effect then, are not shown as if they had. The changes go to
            // the local copy, not to the layer.
            if (!(restyle & bit)) {
                switch (bit) {
                case 4:
                    style.m_polyLineType = 1;
                    style.m_polyLineWidth = 1;
                    style.m_polyLineColor1 = 0x40000000;
                    style.m_fillType = 0;
                    break;
                case 2:
                    style.m_lineType = 1;
                    style.m_lineWidth = 1;
                    style.m_lineColor1 = 0x40000000;
                    break;
                case 1:
                    style.m_pointType = 1;
                    style.m_pointValue = 1;
                    style.m_pointForeground = 0x20000000;
                    style.m_pointBackground = 0x40000000;
                    break;
                default: style.m_textStyle.m_fillColor = 0x40000000; break;
                }
            } else if (bit == 8) {
                // Text settings do not come with the base style copied above; they are taken from
                // the layer separately.
                style.m_textStyle.CopyStyleFrom(v->GetTextRestyle());
                if (v->m_textFullRestyleFlags & 1) style.m_textStyle.m_fontFace = v->m_textFontFace;
            }
            // A type that is not drawn still gets its swatch, as the "missing" kind, so the zone
            // stays recognisable and can be clicked.
            renderer->Draw(&style, (draw & bit) ? kinds[k] : int(CAVOSRenderer::KIND_MISSING), p, r.left(), r.top(), false);
        }
        return;
    }
    p->save();
    p->setRenderHint(QPainter::Antialiasing, false);
    auto rectOf = [&](int code) { return GetSubItemRect(item, code); };
    // In the small form a type that is not drawn leaves its zone empty. A drawn type shows the
    // layer's style if restyled, otherwise a thin outline in the fixed colour, which says that
    // objects keep their own style.
    if (draw & 4) {
        const QRect r = rectOf(SUB_AREA);
        const QPolygon poly({QPoint(r.left() + 2, r.bottom() - 2), QPoint(r.left() + 5, r.top() + 2),
                             QPoint(r.right() - 5, r.top() + 2), QPoint(r.right() - 2, r.bottom() - 2)});
        if (restyle & 4) {
            p->setPen(SwatchPen(s.m_polyLineType, s.m_polyLineColor1, s.m_polyLineWidth));
            p->setBrush(s.m_fillType ? QBrush(Opaque(s.m_fillForeground)) : QBrush(Qt::NoBrush));
        } else {
            p->setPen(QPen(off, 1));
            p->setBrush(Qt::NoBrush);
        }
        p->drawPolygon(poly);
    }
    if (draw & 2) {
        const QRect r = rectOf(SUB_LINE);
        // The zigzag is laid out in parts of the width. At 16 pixels sp is 2, and the points stand
        // at x = 2, 6, 10 and 13 from the left edge.
        const int w = r.width(), sp = w / 8;
        const QPolygon line({QPoint(r.left() + sp, r.bottom() - sp), QPoint(r.left() + 3 * sp, r.top() + sp),
                             QPoint(r.left() + 5 * sp, r.bottom() - 3 * w / 16), QPoint(r.left() + 13 * w / 16, r.top() + 2 * sp)});
        p->setPen((restyle & 2) ? SwatchPen(s.m_lineType, s.m_lineColor1, s.m_lineWidth) : QPen(off, 1));
        p->setBrush(Qt::NoBrush);
        p->drawPolyline(line);
    }
    if (draw & 1) {
        const QRect r = rectOf(SUB_POINT).adjusted(1, 1, -1, -1);
        if (restyle & 1) {
            p->setPen(QPen(Opaque(s.m_pointBackground), 2));
            p->setBrush(Opaque(s.m_pointForeground));
        } else {
            p->setPen(QPen(off, 1));
            p->setBrush(Qt::NoBrush);
        }
        p->drawEllipse(r);
    }
    if (draw & 8) {
        const QRect r = rectOf(SUB_TEXT);
        if (restyle & 8) {
            p->fillRect(r, Opaque(v->m_textBackgroundColor));
            p->setPen(Opaque(v->m_textFillColor));
        } else {
            p->setPen(off);
        }
        p->drawText(r, Qt::AlignCenter, QStringLiteral("Aa"));
    }
    p->restore();
}

bool CLayersControlTree::Create(QWidget* parent, int id)
{
    setParent(parent);
    setObjectName(QString::number(id));
    setHeaderHidden(true);
    setColumnCount(1);
    // Qt then measures one row and uses its height for the others, which holds because the
    // delegate gives ROW_HEIGHT for each row.
    setUniformRowHeights(true);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Double clicks are used for properties and for activating a frame, so they must not open or
    // close rows as well.
    setExpandsOnDoubleClick(false);
    setItemDelegate(new CRowDelegate(this));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* i) { onItemExpansion(i, true); });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* i) { onItemExpansion(i, false); });
    // Set before the loop, because AddFrame ignores calls until then. Frames opened earlier were
    // skipped for that reason and are added here.
    m_created = true;
    if (m_gisMain)
        for (int i = 0; i < m_gisMain->GetFramesCount(); ++i) AddFrame(m_gisMain->GetFrame(i));
    return true;
}

// ---- Rows --------------------------------------------------------------------------------------

bool CLayersControlTree::IsFrameItem(const QTreeWidgetItem* item)
{
    return item && item->data(0, ROLE_IS_FRAME).toBool();
}

CMapLayer* CLayersControlTree::GetItemLayer(const QTreeWidgetItem* item)
{
    // Frame rows keep a frame in the same role, so they must be ruled out before the number is
    // read as a layer.
    if (!item || IsFrameItem(item)) return nullptr;
    return reinterpret_cast<CMapLayer*>(item->data(0, ROLE_POINTER).value<quintptr>());
}

// Works for any row: a layer row climbs to the frame row above it. A row outside a frame gives
// null.
CGisFrame* CLayersControlTree::GetItemFrame(const QTreeWidgetItem* item)
{
    while (item && !IsFrameItem(item)) item = item->parent();
    return item ? reinterpret_cast<CGisFrame*>(item->data(0, ROLE_POINTER).value<quintptr>()) : nullptr;
}

// Counts the layer rows up to the frame: a frame row gives 0, a layer directly under it 1, a layer
// in a group there 2. This is one more than the layer's m_mapTreeLevel.
int CLayersControlTree::GetItemDepth(const QTreeWidgetItem* item)
{
    int d = 0;
    for (; item && !IsFrameItem(item); item = item->parent()) ++d;
    return d;
}

// Null for frames of other types, and also for frames that report the map type without being a
// CPlainMap.
CPlainMap* CLayersControlTree::GetItemMap(const QTreeWidgetItem* item)
{
    CGisFrame* f = GetItemFrame(item);
    return f && f->GetType() == CGisFrame::TYPE_MAP ? dynamic_cast<CPlainMap*>(f) : nullptr;
}

bool CLayersControlTree::IsLayoutMap(const CGisFrame* frame)
{
    if (!frame || frame->GetType() != CGisFrame::TYPE_MAP) return false;
    // Frames of the map type that are not maps (a plug-in's) have no layers to list.
    const auto* map = dynamic_cast<const CPlainMap*>(frame);
    const CMapSettings* s = map ? map->GetMapSettings() : nullptr;
    return s && s->Layout;
}

// Looks at the top level alone, where AddFrame puts the frames. The pointer is compared and not
// followed, so it can be used for a frame that is going away.
QTreeWidgetItem* CLayersControlTree::FindFrameItem(const CGisFrame* frame) const
{
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (GetItemFrame(topLevelItem(i)) == frame) return topLevelItem(i);
    return nullptr;
}

// Compares addresses without following them, so a layer deleted in the meantime is simply not
// found. Do not pass null: frame rows also yield null from GetItemLayer and would match.
QTreeWidgetItem* CLayersControlTree::FindLayerItem(const CMapLayer* layer) const
{
    for (QTreeWidgetItemIterator it(const_cast<CLayersControlTree*>(this)); *it; ++it)
        if (GetItemLayer(*it) == layer) return *it;
    return nullptr;
}

// ---- Engine interface --------------------------------------------------------------------------

void CLayersControlTree::AddFrame(CGisFrame* frame)
{
    // A frame already listed is ignored, so repeated announcements do not make a second row.
    if (!m_created || !frame || FindFrameItem(frame)) return;
    auto* item = new QTreeWidgetItem;
    item->setData(0, ROLE_POINTER, QVariant::fromValue(quintptr(frame)));
    item->setData(0, ROLE_IS_FRAME, true);
    addTopLevelItem(item);
    UpdateFrame(frame);
}

void CLayersControlTree::RemoveFrame(CGisFrame* frame)
{
    if (!m_created) return;
    QTreeWidgetItem* item = FindFrameItem(frame);
    if (!item) return;
    // Remembered rows of this frame are dropped before the delete below, which takes the child
    // rows with it. The same three members are cleared in UpdateFrame.
    if (m_anchor && GetItemFrame(m_anchor) == frame) m_anchor = nullptr;
    if (m_pressedItem && GetItemFrame(m_pressedItem) == frame) m_pressedItem = nullptr;
    if (m_dropTarget && GetItemFrame(m_dropTarget) == frame) m_dropTarget = nullptr;
    // With the map gone the selection has no owner. GetSelectedItems and AdjustSelection treat a
    // null map as an empty selection.
    if (static_cast<CGisFrame*>(m_selectionMap) == frame) {
        m_selectionMap = nullptr;
        m_anchor = nullptr;
        m_hasSelection = false;
    }
    delete item;
}

void CLayersControlTree::UpdateFrame(CGisFrame* frame)
{
    // Rebuilds the layer rows of one map from scratch. The marks of the multi-selection are lost
    // with the old rows; use rebuildKeepingSelection to carry them over. Layout maps and other
    // frames keep a bare row.
    if (!m_created || !frame || frame->GetType() != CGisFrame::TYPE_MAP || IsLayoutMap(frame)) return;
    auto* map = dynamic_cast<CPlainMap*>(frame);
    QTreeWidgetItem* frameItem = map ? FindFrameItem(frame) : nullptr;
    if (!frameItem) return;
    // While this is set, onItemExpansion ignores the signals caused by the rebuild, so the open
    // state stored in the groups survives.
    m_rebuilding = true;
    // A frame without rows opens when it is first filled; later rebuilds keep the state the user
    // left.
    const bool expanded = frameItem->childCount() == 0 || frameItem->isExpanded();
    // Rows that go away must not stay remembered.
    auto inFrame = [&](QTreeWidgetItem* i) { return i && i != frameItem && GetItemFrame(i) == frame; };
    if (inFrame(m_anchor)) m_anchor = nullptr;
    if (inFrame(m_pressedItem)) m_pressedItem = nullptr;
    if (inFrame(m_dropTarget)) m_dropTarget = nullptr;
    // The current row moves to the frame row before its own item is deleted.
    if (currentItem() && inFrame(currentItem())) setCurrentItem(frameItem);
    qDeleteAll(frameItem->takeChildren());
    if (m_selectionMap == map) m_hasSelection = false;

    QTreeWidgetItem* parent = frameItem;
    int depth = 0;
    // The list is drawn bottom to top, so it is walked backwards to put the topmost layer first. A
    // group stands after its members in the list and is therefore met before them here.
    for (int i = map->GetLayersCount() - 1; i >= 0; --i) {
        CMapLayer* layer = map->GetLayer(i);
        if (!layer) continue;
        // Leaves groups until the depth fits the layer's level. For levels 0 (group), 1, 0 the
        // second layer goes into the group, and the third climbs back to the frame. A negative
        // level ends at depth 0.
        while (depth > layer->m_mapTreeLevel) {
            if (parent == frameItem) {
                depth = 0;
                break;
            }
            parent = parent->parent();
            --depth;
        }
        // A level deeper than the open groups allow is corrected in the layer itself: level 5
        // right after a top group becomes 1. The list and the tree then agree, which the moves and
        // the sorting build on.
        layer->m_mapTreeLevel = depth;
        auto* item = new QTreeWidgetItem;
        item->setData(0, ROLE_POINTER, QVariant::fromValue(quintptr(layer)));
        item->setData(0, ROLE_PAINTED_VISIBLE, layer->m_visibleInLastDraw);
        parent->addChild(item);
        if (parent != frameItem) {
            auto* group = static_cast<CGroupMapLayer*>(GetItemLayer(parent));
            if (group && group->m_expanded && !parent->isExpanded()) parent->setExpanded(true);
        }
        if (layer->m_kind == CMapLayer::KIND_GROUP) {
            parent = item;
            ++depth;
        }
    }
    frameItem->setExpanded(expanded);
    // Groups expanded before their rows existed.
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        CMapLayer* l = GetItemLayer(*it);
        if (l && l->m_kind == CMapLayer::KIND_GROUP && GetItemFrame(*it) == frame)
            (*it)->setExpanded(static_cast<CGroupMapLayer*>(l)->m_expanded);
    }
    m_rebuilding = false;
    repaintAll();
}

void CLayersControlTree::UpdateFrameName(CGisFrame*) { repaintAll(); }

void CLayersControlTree::EnsureFrameIsVisible(CGisFrame* frame)
{
    if (QTreeWidgetItem* item = FindFrameItem(frame)) scrollToItem(item, QAbstractItemView::PositionAtTop);
}

void CLayersControlTree::Update() { repaintAll(); }

void CLayersControlTree::OnFrameActivate(CGisFrame* frame, bool active)
{
    repaintAll();
    // The frame row is scrolled to the top when a frame becomes active, so its layers come into
    // view below it.
    if (active) EnsureFrameIsVisible(frame);
}

void CLayersControlTree::OnIdle()
{
    if (!m_created) return;
    bool changed = false;
    // Checks just the rows on screen, as the others are painted with fresh values when scrolled
    // in. However many rows changed, one repaint is requested.
    const QRect view = viewport()->rect();
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        CMapLayer* l = GetItemLayer(*it);
        if (!l) continue;
        const QRect r = visualItemRect(*it);
        if (r.isEmpty() || !r.intersects(view)) continue;
        if ((*it)->data(0, ROLE_PAINTED_VISIBLE).toBool() != l->m_visibleInLastDraw) {
            (*it)->setData(0, ROLE_PAINTED_VISIBLE, l->m_visibleInLastDraw);
            changed = true;
        }
    }
    if (changed) repaintAll();
}

void CLayersControlTree::repaintAll() { viewport()->update(); }

void CLayersControlTree::onItemExpansion(QTreeWidgetItem* item, bool expanded)
{
    // Carries a change made by the user over to the group, from where UpdateFrame restores it
    // after the rows are rebuilt.
    if (m_rebuilding) return;
    CMapLayer* l = GetItemLayer(item);
    if (l && l->m_kind == CMapLayer::KIND_GROUP) static_cast<CGroupMapLayer*>(l)->m_expanded = expanded;
}

// ---- Images ------------------------------------------------------------------------------------

int CLayersControlTree::VisibilityImage(const CMapLayer* layer)
{
    // Three states: 1 switched off, 0 on and drawn the last time, 16 on but left out of the last
    // drawing. The switch is tested first, so a hidden layer never shows state 16.
    if (!layer || !layer->m_show) return 1;
    return layer->m_visibleInLastDraw ? 0 : 16;
}

// Vector layers have four pictures: 3 plain, 4 for a query, and 13 and 17 for the same two with
// nodes shown. Unknown kinds give -1, which paint leaves out.
int CLayersControlTree::KindImage(const CMapLayer* layer)
{
    if (!layer) return -1;
    switch (layer->m_kind) {
    case CMapLayer::KIND_VECTOR: {
        const auto* v = static_cast<const CVectorMapLayer*>(layer);
        const bool query = v->m_layer && v->m_layer->GetType() == CGeoLayer::TYPE_QUERY;
        if (v->m_showNodes) return query ? 17 : 13;
        return query ? 4 : 3;
    }
    case CMapLayer::KIND_THEMATIC: return static_cast<const CVectorMapLayer*>(layer)->m_showNodes ? 15 : 14;
    case CMapLayer::KIND_RASTER: return 2;
    case CMapLayer::KIND_GROUP: return 12;
    default: return -1;
    }
}

int CLayersControlTree::SelectableImage(const CMapLayer* layer)
{
    const CVectorMapLayer* v = AsVector(layer);
    return v ? (v->m_selectable ? 5 : 6) : -1;
}

int CLayersControlTree::ReadOnlyImage(const CMapLayer* layer)
{
    const CVectorMapLayer* v = AsVector(layer);
    if (!v) return -1;
    // A read-only data layer wins over the map layer's own flag and shows 9; a press on the lock
    // cannot change it then. Otherwise 8 is locked and 7 open.
    if (v->m_layer && v->m_layer->m_readOnly) return 9;
    return v->m_readOnly ? 8 : 7;
}

int CLayersControlTree::TargetImage(const QTreeWidgetItem* item) const
{
    const CMapLayer* l = GetItemLayer(item);
    const CPlainMap* map = GetItemMap(item);
    if (!IsVectorLike(l)) return -1;
    // The target is stored in the map as the id of a data layer. Map layers that share one data
    // layer are therefore marked as target together.
    return map && l->m_layer && map->GetTargetLayer() == l->m_layer->m_uid ? 10 : 11;
}

int CLayersControlTree::FrameImage(const CGisFrame* frame)
{
    if (!frame) return -1;
    if (frame->GetType() == CGisFrame::TYPE_MAP) return IsLayoutMap(frame) ? 19 : 18;
    return 20;
}

// ---- Hot zones ---------------------------------------------------------------------------------

bool CLayersControlTree::BigIcons() const
{
    // Large icons are the default when there are no settings to ask.
    return !m_gisMain || !m_gisMain->GetUISettings() || m_gisMain->GetUISettings()->LayersTreeBigIcons;
}

// Gives the place of a zone in viewport coordinates, or an empty rectangle for frame rows, unknown
// codes and swatches of a row that shows none. L is the left edge after the indentation, R the
// right edge; names fill what lies between the two groups of icons.
QRect CLayersControlTree::GetSubItemRect(const QTreeWidgetItem* item, int code) const
{
    const CMapLayer* layer = GetItemLayer(item);
    if (!layer) return {};
    const QRect row = visualItemRect(item);
    const int y = row.top();
    const int I = indentation();
    const QScrollBar* hs = horizontalScrollBar();
    const int pos = hs ? hs->value() : 0;
    // At depth 1, indentation 20 and no scrolling, L is 45: the eye spans 45 to 69, the kind image
    // 70 to 94, and the name starts at 99.
    int L = (GetItemDepth(item) + 1) * I + 5 - pos;
    int R = viewport()->width() - 5;
    // With a scroll bar the right edge belongs to the full content width and moves with scrolling,
    // not to the visible part.
    if (hs && hs->isVisible()) R = hs->maximum() + viewport()->width() - pos - 5;
    const CVectorMapLayer* v = layer->m_kind == CMapLayer::KIND_VECTOR ? static_cast<const CVectorMapLayer*>(layer) : nullptr;
    const bool styleRow = v && v->m_showUniStyles;
    const bool big = BigIcons();
    // Takes right and bottom as the first pixel outside. QRect counts its corner as inside, hence
    // the - 1.
    auto rect = [](int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r - 1, b - 1)); };
    switch (code) {
    case 1: return rect(L, y + 4, L + 24, y + 28);
    case 2: return rect(L + 25, y + 4, L + 49, y + 28);
    case 10:
        if (!styleRow) return rect(L + 54, y, R - 54, y + 32);
        // Large swatches stand beside the name and shorten it by 100 pixels; small ones stand
        // under it, so the name keeps its width but gets half the height.
        return big ? rect(L + 54, y, R - 154, y + 32) : rect(L + 54, y, R - 54, y + 16);
    case 40: return rect(L + 54, y, R - 54, y + 32);
    case 20:
    case 30: return rect(L + 54, y, R, y + 32);
    case 11:
    case 41: return rect(R - 49, y + 4, R - 25, y + 28);
    case 12:
    case 42: return rect(R - 24, y + 4, R, y + 28);
    case 13:
    // The target mark stays at the far left whatever the depth, so it does not start from L.
    case 43: return rect(5 - pos, y + 4, 5 - pos + 24, y + 28);
    case 15:
    case 16:
    case 17:
    case 18: {
        if (!styleRow) return {};
        if (!big) {
            const int l = L + 54 + 17 * (code - 15);
            return rect(l, y + 16, l + 16, y + 32);
        }
        // With R = 295 the large swatches start at 145, 170, 195 and 220, each 24 wide. The last
        // ends at 244, just before the selectable icon at 246.
        const int l = R - 150 + 25 * (code - 15);
        return rect(l, y + 4, l + 24, y + 28);
    }
    default: return {};
    }
}

// Turns a point into a zone code. It separates no row, a frame row and a layer row hit outside its
// zones. The row goes to out, if given, and is null when the point lies below the last row.
int CLayersControlTree::MyHitTest(const QPoint& point, QTreeWidgetItem** out) const
{
    QTreeWidgetItem* item = itemAt(point);
    if (out) *out = item;
    if (!item) return HIT_NONE;
    if (IsFrameItem(item)) return HIT_FRAME;
    const CMapLayer* layer = GetItemLayer(item);
    auto test = [&](const int* codes, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (GetSubItemRect(item, codes[i]).contains(point)) return codes[i];
        return 0;
    };
    // Eye and kind image exist in each layer row and are tested first. The second list depends on
    // the kind, so a press cannot yield a vector code on a raster or group row.
    if (int c = test(kSubItemsLayer, std::size(kSubItemsLayer))) return c;
    int c = 0;
    switch (layer ? layer->m_kind : -1) {
    case CMapLayer::KIND_VECTOR: c = test(kSubItemsVector, std::size(kSubItemsVector)); break;
    case CMapLayer::KIND_THEMATIC: c = test(kSubItemsThematic, std::size(kSubItemsThematic)); break;
    case CMapLayer::KIND_RASTER: c = test(kSubItemsRaster, std::size(kSubItemsRaster)); break;
    case CMapLayer::KIND_GROUP: c = test(kSubItemsGroup, std::size(kSubItemsGroup)); break;
    default: break;
    }
    return c ? c : HIT_ROW;
}

// ---- Multi-selection ---------------------------------------------------------------------------

bool CLayersControlTree::_isSelected(const QTreeWidgetItem* item)
{
    return item && item->data(0, ROLE_SELECTED).toInt() != 0;
}

void CLayersControlTree::_selectItem(QTreeWidgetItem* item, bool select)
{
    if (item) item->setData(0, ROLE_SELECTED, select ? 1 : 0);
}

void CLayersControlTree::_unselectAll(QTreeWidgetItem* root)
{
    // Called without a row it clears the whole tree; with a row it clears that branch and leaves
    // m_hasSelection alone. m_selectionMap and the anchor stay as they are in both cases.
    if (!root) {
        for (int i = 0; i < topLevelItemCount(); ++i) _unselectAll(topLevelItem(i));
        m_hasSelection = false;
        repaintAll();
        return;
    }
    _selectItem(root, false);
    for (int i = 0; i < root->childCount(); ++i) _unselectAll(root->child(i));
}

// Completes the selection after marks change: each row below a marked one is marked too, and
// m_hasSelection is counted anew. Removing or moving a group therefore takes its content along. A
// child unmarked under a marked group is marked again here.
void CLayersControlTree::AdjustSelection()
{
    m_hasSelection = false;
    QTreeWidgetItem* frameItem = m_selectionMap ? FindFrameItem(m_selectionMap) : nullptr;
    if (!frameItem) return;
    // Pre-order: a selected row passes its mark down.
    std::function<void(QTreeWidgetItem*, bool)> walk = [&](QTreeWidgetItem* i, bool inherited) {
        if (inherited) _selectItem(i, true);
        const bool sel = _isSelected(i);
        m_hasSelection = m_hasSelection || sel;
        for (int k = 0; k < i->childCount(); ++k) walk(i->child(k), sel);
    };
    for (int k = 0; k < frameItem->childCount(); ++k) walk(frameItem->child(k), false);
}

// Returns the marked rows of the selection map from top to bottom. DropSelection relies on this
// order. The pointers are good until the next rebuild of that map.
std::vector<QTreeWidgetItem*> CLayersControlTree::GetSelectedItems() const
{
    std::vector<QTreeWidgetItem*> out;
    QTreeWidgetItem* frameItem = m_selectionMap ? FindFrameItem(m_selectionMap) : nullptr;
    if (!frameItem || frameItem->childCount() == 0) return out;
    for (QTreeWidgetItem* i = frameItem->child(0); i; i = NextItem(i))
        if (_isSelected(i)) out.push_back(i);
    return out;
}

// The next row in display order within one map, closed groups included. For a group G with a and
// b, followed by c, it goes G, a, b, c and then null; it never enters another frame.
QTreeWidgetItem* CLayersControlTree::NextItem(QTreeWidgetItem* item)
{
    if (!item || IsFrameItem(item)) return nullptr;
    if (item->childCount()) return item->child(0);
    for (QTreeWidgetItem* i = item; i && !IsFrameItem(i); i = i->parent()) {
        QTreeWidgetItem* p = i->parent();
        const int k = p->indexOfChild(i);
        if (k + 1 < p->childCount()) return p->child(k + 1);
    }
    return nullptr;
}

// The reverse of NextItem: from c to b, the last and deepest row of the branch before it, then a,
// G and null. Closed groups are entered here as well.
QTreeWidgetItem* CLayersControlTree::PrevItem(QTreeWidgetItem* item)
{
    if (!item || IsFrameItem(item)) return nullptr;
    QTreeWidgetItem* p = item->parent();
    const int k = p->indexOfChild(item);
    if (k > 0) {
        QTreeWidgetItem* i = p->child(k - 1);
        while (i->childCount()) i = i->child(i->childCount() - 1);
        return i;
    }
    return IsFrameItem(p) ? nullptr : p;
}

// ---- Mouse and keys ----------------------------------------------------------------------------

template <typename Apply>
void CLayersControlTree::applyToClickedOrSelected(QTreeWidgetItem* item, Apply apply)
{
    CMapLayer* clicked = GetItemLayer(item);
    // A press on a marked row stands for the whole selection, a press on an unmarked row for that
    // row alone. The selection is not changed by it.
    if (!m_selectionMap || !_isSelected(item)) {
        apply(clicked, clicked);
        return;
    }
    for (QTreeWidgetItem* i : GetSelectedItems()) apply(GetItemLayer(i), clicked);
}

void CLayersControlTree::mousePressEvent(QMouseEvent* event)
{
    // The right button opens the menu at the press and does not reach the base class, so the
    // current row and the marks stay as they are.
    if (event->button() == Qt::RightButton) {
        OnContextMenu(event->position().toPoint(), event->modifiers());
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QTreeWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    m_pressPos = event->position().toPoint();
    // The state of the last press is cleared first, because the presses handled in the zones below
    // return early and must not leave a drag or collapse pending.
    m_clickedRowSelected = false;
    m_collapseOnRelease = false;
    m_pressedItem = nullptr;
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool shift = mods & Qt::ShiftModifier, ctrl = mods & Qt::ControlModifier;
    QTreeWidgetItem* item = nullptr;
    const QPoint pos = event->position().toPoint();
    const int code = MyHitTest(pos, &item);
    CMapLayer* layer = GetItemLayer(item);
    CPlainMap* map = GetItemMap(item);
    const bool vectorLike = IsVectorLike(layer);
    // Tells the other layer controls of the change and repaints this one. The map is redrawn just
    // where the change affects its picture.
    auto changed = [this](bool redrawMap, CPlainMap* m) {
        if (redrawMap && m) m->FullRedraw();
        if (m_gisMain) m_gisMain->UpdateLayerControls(this);
        repaintAll();
    };
    // The map drawn for a change of the clicked row or of the selection.
    auto affected = [&]() { return m_selectionMap && _isSelected(item) ? m_selectionMap : map; };
    switch (code) {
    case HIT_NONE:
        if (!shift && !ctrl) _unselectAll();
        QTreeWidget::mousePressEvent(event);
        return;
    case SUB_VISIBILITY: {
        CPlainMap* m = affected();
        // The new value is taken from the pressed row before anything changes and given to each
        // row, so a mixed selection becomes uniform. If the pressed layer is shown and another
        // hidden, both end hidden.
        const bool show = !(layer && layer->m_show);
        applyToClickedOrSelected(item, [&](CMapLayer* l, CMapLayer*) {
            if (l) l->m_show = show;
        });
        changed(true, m);
        return;
    }
    case SUB_KIND:
        // On rasters and groups the kind image does nothing special, and the press goes on to
        // select the row.
        if (!vectorLike) break;
        {
            CPlainMap* m = affected();
            const bool nodes = !static_cast<CVectorMapLayer*>(layer)->m_showNodes;
            applyToClickedOrSelected(item, [&](CMapLayer* l, CMapLayer*) {
                if (CVectorMapLayer* v = AsVector(l)) v->m_showNodes = nodes;
            });
            changed(true, m);
        }
        return;
    case SUB_VECTOR_SELECTABLE:
    case SUB_THEMATIC_SELECTABLE: {
        const bool on = !static_cast<CVectorMapLayer*>(layer)->m_selectable;
        applyToClickedOrSelected(item, [&](CMapLayer* l, CMapLayer*) {
            if (CVectorMapLayer* v = AsVector(l)) v->m_selectable = on;
        });
        changed(false, nullptr);
        return;
    }
    case SUB_VECTOR_READONLY:
    case SUB_THEMATIC_READONLY: {
        const bool on = !static_cast<CVectorMapLayer*>(layer)->m_readOnly;
        applyToClickedOrSelected(item, [&](CMapLayer* l, CMapLayer*) {
            CVectorMapLayer* v = AsVector(l);
            // Map layers over a read-only data layer are left out, as their lock is decided by the
            // data.
            if (v && !(v->m_layer && v->m_layer->m_readOnly)) v->m_readOnly = on;
        });
        // A lock can make the present target unsuitable, so the hook may check it at once.
        if (map && SHooks::sm_checkTarget) SHooks::sm_checkTarget(map);
        repaintAll();
        return;
    }
    case SUB_VECTOR_TARGET:
    case SUB_THEMATIC_TARGET: {
        if (!map || IsLayoutMap(map)) return;
        auto* v = static_cast<CVectorMapLayer*>(layer);
        const int64_t uid = v->m_layer ? v->m_layer->m_uid : -1;
        // A press on the current target clears it. A locked layer, or one without data, cannot
        // become the target; pressing it clears the target too. -1 means no target.
        if (v->m_layer && map->GetTargetLayer() == uid) map->SetTargetLayer(-1);
        else if (v->m_readOnly || !v->m_layer) map->SetTargetLayer(-1);
        else map->SetTargetLayer(uid);
        changed(false, nullptr);
        return;
    }
    case SUB_AREA:
    case SUB_LINE:
    case SUB_POINT:
    case SUB_TEXT:
        swatchClick(item, code);
        return;
    default: break;
    }
    // Names and free parts of the row end here. The marks are set before the base class handles
    // the press, and the remembered row lets a later move become a drag.
    selectionClick(item, code, mods);
    m_pressedItem = item;
    QTreeWidget::mousePressEvent(event);
}

// Works out the marks after a press. Plain selects one row, Ctrl flips it, Shift marks from the
// anchor to the row, and both together add that range. The marks stay within one map: a press in
// another map clears them first.
void CLayersControlTree::selectionClick(QTreeWidgetItem* item, int code, Qt::KeyboardModifiers mods)
{
    const bool shift = mods & Qt::ShiftModifier, ctrl = mods & Qt::ControlModifier;
    if (code == HIT_FRAME) {
        if (!shift && !ctrl) _unselectAll();
        return;
    }
    CPlainMap* map = GetItemMap(item);
    if (!map) return;
    bool ranged = false;
    // A range needs an anchor in the same map; otherwise Shift falls back to the single-row case
    // below. The anchor is not moved by a range, so a second Shift press starts from the same row.
    if (shift && m_anchor && m_selectionMap == map) {
        if (!ctrl) _unselectAll();
        // First finds out whether the row lies after the anchor, and marks in a second run, so
        // nothing is marked in the wrong direction. If this fails, the walk goes upwards.
        for (QTreeWidgetItem* i = m_anchor; i; i = NextItem(i))
            if (i == item) {
                for (QTreeWidgetItem* j = m_anchor; j; j = NextItem(j)) {
                    _selectItem(j, true);
                    if (j == item) break;
                }
                ranged = true;
                break;
            }
        if (!ranged)
            for (QTreeWidgetItem* i = m_anchor; i; i = PrevItem(i))
                if (i == item) {
                    for (QTreeWidgetItem* j = m_anchor; j; j = PrevItem(j)) {
                        _selectItem(j, true);
                        if (j == item) break;
                    }
                    ranged = true;
                    break;
                }
    }
    if (!ranged) {
        // A plain press on a marked row keeps the marks, since it may begin a drag of them all. If
        // no drag follows, the release reduces the selection to this row.
        const bool keep = (ctrl || _isSelected(item)) && m_selectionMap == map;
        if (!keep) _unselectAll();
        else if (!ctrl && _isSelected(item)) m_collapseOnRelease = true;
        _selectItem(item, ctrl ? !_isSelected(item) : true);
        m_anchor = item;
        m_selectionMap = map;
    }
    AdjustSelection();
    // Read after AdjustSelection, which can mark the row again. It is the condition for a drag: a
    // row that Ctrl has just unmarked must not start one.
    m_clickedRowSelected = _isSelected(item);
    repaintAll();
}

void CLayersControlTree::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragging && event->button() == Qt::LeftButton) {
        // Tracks once more with the release position and keys, so the target matches the point of
        // release and not the last move. An unsuitable target is null by then, and DropSelection
        // refuses it.
        trackDrag(event->position().toPoint(), event->modifiers());
        QTreeWidgetItem* target = m_dropTarget;
        const bool above = m_insertAbove;
        endDrag();
        m_pressedItem = nullptr;
        m_collapseOnRelease = false;
        DropSelection(target, above, event->modifiers() & Qt::ControlModifier);
        event->accept();
        return;
    }
    QTreeWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    QTreeWidgetItem* item = m_pressedItem;
    m_pressedItem = nullptr;
    const CMapLayer* layer = GetItemLayer(item);
    // The press left several rows marked and no drag came, so just the pressed row remains. Groups
    // are excepted and keep the marks.
    if (m_collapseOnRelease && layer && layer->m_kind != CMapLayer::KIND_GROUP) {
        _unselectAll();
        _selectItem(item, true);
        AdjustSelection();
        m_clickedRowSelected = true;
    }
    m_collapseOnRelease = false;
    repaintAll();
}

namespace {

// Keys that move within the tree. The key handlers keep these here and pass most others to the
// active window.
bool IsNavigationKey(int key)
{
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: return true;
    default: return false;
    }
}

}  // namespace

QWidget* CLayersControlTree::activeChild() const
{
    // Null when there is no MDI area or no active window; the callers then treat the event as
    // their own.
    auto* area = qobject_cast<QMdiArea*>(m_mdiClient);
    QMdiSubWindow* sub = area ? area->activeSubWindow() : nullptr;
    return sub ? sub->widget() : nullptr;
}

void CLayersControlTree::keyPressEvent(QKeyEvent* event)
{
    if (m_dragging && event->key() == Qt::Key_Control) {
        // Ctrl is added by hand so that the copy cursor shows on the press itself, whatever state
        // the event reports. keyReleaseEvent removes it in the same way.
        trackDrag(m_lastPos, event->modifiers() | Qt::ControlModifier);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // Escape has two steps: it ends a running drag without a drop and leaves the marks;
        // pressed again, it clears them.
        if (m_dragging) endDrag();
        else if (m_hasSelection) _unselectAll();
        event->accept();
        return;
    }
    // Without a selection, Delete is not used up here and goes on to the active window like other
    // keys.
    if (event->key() == Qt::Key_Delete && m_hasSelection) {
        if (plat::MessageBox(this, plat::LoadResString(10251), QString(), plat::MB_OKCANCEL | plat::MB_ICONQUESTION) == plat::IDOK)
            RemoveSelectedLayers();
        event->accept();
        return;
    }
    if (!IsNavigationKey(event->key())) {
        if (QWidget* child = activeChild()) {
            // A fresh copy is sent, so that accepting it in the child does not touch the original,
            // which is accepted here in any case.
            QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat());
            QCoreApplication::sendEvent(child, &copy);
            event->accept();
            return;
        }
    }
    QTreeWidget::keyPressEvent(event);
}

void CLayersControlTree::keyReleaseEvent(QKeyEvent* event)
{
    if (m_dragging && event->key() == Qt::Key_Control) {
        trackDrag(m_lastPos, event->modifiers() & ~Qt::ControlModifier);
        event->accept();
        return;
    }
    // The release of Escape is not passed on, because its press was used here and the window has
    // not seen it.
    if (!IsNavigationKey(event->key()) && event->key() != Qt::Key_Escape) {
        if (QWidget* child = activeChild()) {
            QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat());
            QCoreApplication::sendEvent(child, &copy);
            event->accept();
            return;
        }
    }
    QTreeWidget::keyReleaseEvent(event);
}

// ---- Commands ----------------------------------------------------------------------------------

void CLayersControlTree::RemoveSelectedLayers()
{
    CPlainMap* map = m_selectionMap;
    if (!map) return;
    // The layers are collected first, because the rows that lead to them are deleted by
    // UpdateFrame. Members of marked groups are marked as well, so no member stays behind without
    // its group.
    std::vector<CMapLayer*> doomed;
    for (QTreeWidgetItem* i : GetSelectedItems())
        if (CMapLayer* l = GetItemLayer(i)) doomed.push_back(l);
    if (doomed.empty()) return;
    QTreeWidgetItem* frameItem = FindFrameItem(map);
    if (m_anchor && GetItemFrame(m_anchor) == map) m_anchor = nullptr;
    m_pressedItem = nullptr;
    if (frameItem) setCurrentItem(frameItem);
    // The map stops listing them first; then the rows and the objects go.
    std::vector<CMapLayer*>& list = map->GetLayersList();
    for (CMapLayer* l : doomed) std::erase(list, l);
    m_hasSelection = false;
    UpdateFrame(map);
    // Deleted after the map and the tree have let go of them. The hook and the redraw come later
    // still, when the map's list holds just live layers.
    for (CMapLayer* l : doomed) delete l;
    if (SHooks::sm_checkTarget) SHooks::sm_checkTarget(map);
    map->FullRedraw();
    if (m_gisMain) m_gisMain->OnMapLayersContentChanged(map, this);
}

// Sorts the marked layers by name within the places they already hold, so unmarked layers between
// them do not move. Groups are not sorted, but a marked group brings in members of another level,
// which the check below refuses.
void CLayersControlTree::SortSelectedLayers()
{
    CPlainMap* map = m_selectionMap;
    const std::vector<QTreeWidgetItem*> selected = GetSelectedItems();
    if (!map || selected.size() < 2) return;
    std::vector<CMapLayer*>& list = map->GetLayersList();
    std::vector<int> positions;
    for (QTreeWidgetItem* i : selected) {
        CMapLayer* l = GetItemLayer(i);
        if (l && l->m_kind != CMapLayer::KIND_GROUP) positions.push_back(map->GetLayerIndex(l));
    }
    // Layers not found in the map report -1 and must not be used as an index below.
    std::erase(positions, -1);
    std::sort(positions.begin(), positions.end());
    if (positions.size() < 2) return;
    const int level = GetItemLayer(selected.front())->m_mapTreeLevel;
    bool sameGroup = true;
    for (QTreeWidgetItem* i : selected)
        if (GetItemLayer(i)->m_mapTreeLevel != level) sameGroup = false;
    // Equal levels do not prove one group. With y, G2, x, G1 in the list, x is in G1 and y in G2,
    // both at level 1; G2 at level 0 lies between them and the sort is refused.
    for (int k = positions.front(); sameGroup && k <= positions.back(); ++k)
        if (list[size_t(k)]->m_kind == CMapLayer::KIND_GROUP && list[size_t(k)]->m_mapTreeLevel < level) sameGroup = false;
    if (!sameGroup) {
        plat::MessageBox(this, QStringLiteral("Выделены слои из разных групп"), QString(), plat::MB_OK | plat::MB_ICONERROR);
        return;
    }
    // The tree shows higher positions first: smaller names go up.
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (size_t k = 0; k + 1 < positions.size(); ++k) {
            CMapLayer*& low = list[size_t(positions[k])];
            CMapLayer*& high = list[size_t(positions[k + 1])];
            // Bubble sort over the places. Names A, B, C at places 2, 5, 7 end as C, B, A, which
            // the tree shows as A, B, C from the top. Capitals come before small letters, as
            // QString compares character codes.
            if (low->m_name < high->m_name) {
                std::swap(low, high);
                swapped = true;
            }
        }
    }
    map->FullRedraw();
    UpdateFrame(map);
    if (m_gisMain) m_gisMain->OnMapLayersContentChanged(map, this);
}

void CLayersControlTree::OnSelectedLayersProperties()
{
    std::vector<CMapLayer*> layers;
    for (QTreeWidgetItem* i : GetSelectedItems())
        if (CMapLayer* l = GetItemLayer(i)) layers.push_back(l);
    if (layers.empty() || !SHooks::sm_layersProperties) return;
    // The hook returns false when there is nothing to apply, and then neither map nor controls are
    // refreshed.
    if (!SHooks::sm_layersProperties(this, layers)) return;
    if (m_selectionMap) m_selectionMap->FullRedraw();
    if (m_gisMain) m_gisMain->UpdateLayerControls(this);
    repaintAll();
}

void CLayersControlTree::ActivateGisFrame(CGisFrame* frame)
{
    // Climbs from the frame's widget to the window around it. The loop ends at null or at a
    // QMdiSubWindow, which is why the static_cast below needs no check.
    QWidget* w = frame ? frame->GetSafeHwnd() : nullptr;
    while (w && !qobject_cast<QMdiSubWindow*>(w)) w = w->parentWidget();
    auto* sub = static_cast<QMdiSubWindow*>(w);
    if (!sub) return;
    if (QMdiArea* area = sub->mdiArea()) area->setActiveSubWindow(sub);
    else sub->setFocus();
}

void CLayersControlTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeWidgetItem* item = nullptr;
    const int code = MyHitTest(event->position().toPoint(), &item);
    if (event->button() == Qt::LeftButton) {
        // The first press of the double click has already set the selection, so the properties
        // open for all the marked layers and not just for this row.
        if (code == SUB_VECTOR_NAME || code == SUB_RASTER_NAME || code == SUB_GROUP_NAME || code == SUB_THEMATIC_NAME) {
            OnSelectedLayersProperties();
            return;
        }
        if (code == HIT_FRAME) {
            ActivateGisFrame(GetItemFrame(item));
            return;
        }
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

// Runs a menu command and returns true for each known id, even when there was nothing to do. False
// means the id is not one of this tree's.
bool CLayersControlTree::OnCommand(unsigned command, QTreeWidgetItem* clicked)
{
    CMapLayer* layer = GetItemLayer(clicked);
    switch (command) {
    case 40043: ActivateGisFrame(GetItemFrame(clicked)); return true;
    case 40149: OnSelectedLayersProperties(); return true;
    case 40047:
    case 40048:
        if (!clicked) return true;
        clicked->setExpanded(command == 40048);
        // Written directly as well, because the expansion signal does not come when the row is
        // already in the wanted state.
        if (layer && layer->m_kind == CMapLayer::KIND_GROUP)
            static_cast<CGroupMapLayer*>(layer)->m_expanded = command == 40048;
        return true;
    case 40062: RemoveSelectedLayers(); return true;
    case 40282:
        if (m_gisMain && m_gisMain->GetUISettings())
            m_gisMain->GetUISettings()->LayersTreeBigIcons = !m_gisMain->GetUISettings()->LayersTreeBigIcons;
        if (m_gisMain) m_gisMain->UpdateLayerControls(this);
        repaintAll();
        return true;
    case 40302: _unselectAll(); return true;
    case 40305: {
        CPlainMap* map = GetItemMap(clicked);
        if (!map || !IsFrameItem(clicked)) return true;
        _unselectAll();
        // Marks just the top rows; AdjustSelection brings in the rest. The map has to be set
        // before that call, as it works on m_selectionMap.
        for (int i = 0; i < clicked->childCount(); ++i) _selectItem(clicked->child(i), true);
        m_selectionMap = map;
        AdjustSelection();
        repaintAll();
        return true;
    }
    case 40327: {
        std::vector<CVectorMapLayer*> vectors;
        for (QTreeWidgetItem* i : GetSelectedItems())
            if (CMapLayer* l = GetItemLayer(i); l && l->m_kind == CMapLayer::KIND_VECTOR)
                vectors.push_back(static_cast<CVectorMapLayer*>(l));
        // One hidden style row is enough to show them all; when each is shown already, all are
        // hidden. With one of three shown, the first call shows three and the second none.
        const bool someHidden = std::any_of(vectors.begin(), vectors.end(), [](auto* v) { return !v->m_showUniStyles; });
        for (CVectorMapLayer* v : vectors) v->m_showUniStyles = someHidden;
        if (m_gisMain) m_gisMain->UpdateLayerControls(this);
        repaintAll();
        return true;
    }
    case 40335: SortSelectedLayers(); return true;
    case 40049: NewGroup(clicked); return true;
    case 40056: {
        if (!layer) return true;
        CInputBox box(this, plat::LoadResString(10142), layer->m_name);
        if (box.DoModal() != plat::IDOK) return true;
        layer->m_name = box.GetText();
        if (m_gisMain) m_gisMain->UpdateLayerControls(this);
        repaintAll();
        return true;
    }
    case 40058: {
        CGisFrame* frame = IsFrameItem(clicked) ? GetItemFrame(clicked) : nullptr;
        if (!frame) return true;
        CInputBox box(this, plat::LoadResString(10142), frame->GetName());
        if (box.DoModal() == plat::IDOK) frame->SetName(box.GetText());
        repaintAll();
        return true;
    }
    case 40309: {
        CGeoLayersArray layers;
        // Each data layer comes once even if several marked map layers use it, so the close
        // request has no duplicates.
        for (CGeoLayer* l : selectedDataLayers(false)) layers.Add(l);
        if (!layers.isEmpty() && m_gisMain) m_gisMain->DoCloseLayers(&layers, true);
        return true;
    }
    case 40322: {
        if (!m_gisMain) return true;
        m_gisMain->ClearSelection(this);
        for (CGeoLayer* l : selectedDataLayers(true)) static_cast<CVectorGeoLayer*>(l)->SelectAll(this);
        repaintAll();
        return true;
    }
    case 40323:
        if (m_gisMain)
            for (CGeoLayer* l : selectedDataLayers(true)) m_gisMain->PerformUIMainFrameCommand(2, LPARAM(l));
        return true;
    default: return false;
    }
}

QString CLayersControlTree::toolTipFor(const QTreeWidgetItem* item, int code) const
{
    if (code == HIT_FRAME) {
        const CGisFrame* f = GetItemFrame(item);
        return f ? f->GetName() : QString();
    }
    const CMapLayer* layer = GetItemLayer(item);
    switch (code) {
    case 1: return plat::LoadResString(10136);
    case 2: return plat::LoadResString(10137);
    case 11: case 41: return plat::LoadResString(10139);
    case 12: case 42: return plat::LoadResString(10140);
    case 13: case 43: return plat::LoadResString(10141);
    case 10: case 20: case 30: case 40: {
        if (!layer) return {};
        QString text = layer->m_name;
        // Groups have no storage, and a layer without data or with an empty path shows its name
        // alone.
        if (layer->m_layer && code != 30) {
            // Vector and thematic layers name their storage; rasters their source file.
            const QString path = layer->m_layer->GetStoragePath();
            if (!path.isEmpty()) text += QStringLiteral("\r\n") + path;
        }
        return text;
    }
    default: return {};
    }
}

bool CLayersControlTree::viewportEvent(QEvent* event)
{
    // The tip belongs to the zone and not to the row, so moving from one icon to the next changes
    // it. Zones without a text hide the tip.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        QTreeWidgetItem* item = nullptr;
        const int code = MyHitTest(help->pos(), &item);
        const QString text = item ? toolTipFor(item, code) : QString();
        if (text.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), text, viewport(), visualItemRect(item));
        return true;
    }
    if (event->type() == QEvent::Wheel && !m_dragging) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // A wheel event that arrives with the pointer outside the tree is handed to the active
        // window, with its position converted for that window. During a drag the wheel stays with
        // the tree.
        if (!viewport()->rect().contains(wheel->position().toPoint()))
            if (QWidget* child = activeChild()) {
                QWheelEvent copy(child->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(), wheel->pixelDelta(),
                                 wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(),
                                 wheel->inverted());
                QCoreApplication::sendEvent(child, &copy);
                return true;
            }
    }
    return QTreeWidget::viewportEvent(event);
}

// ---- Swatches ----------------------------------------------------------------------------------

namespace {

// Kind bits of the swatch codes 15 to 18.
uint32_t SwatchKind(int code)
{
    // These bits are the ones DrawSwatches tests in the draw and restyle masks. 0 stands for a
    // code that is no swatch, and both swatch handlers stop on it.
    switch (code) {
    case CLayersControlTree::SUB_AREA: return 4;
    case CLayersControlTree::SUB_LINE: return 2;
    case CLayersControlTree::SUB_POINT: return 1;
    case CLayersControlTree::SUB_TEXT: return 8;
    default: return 0;
    }
}

}  // namespace

// Opens the style dialog for one object type of a vector layer. The dialog edits a local style,
// which is written to the layer after it is confirmed, so cancelling leaves the layer as it was.
void CLayersControlTree::swatchClick(QTreeWidgetItem* item, int code)
{
    CMapLayer* layer = GetItemLayer(item);
    if (!layer || layer->m_kind != CMapLayer::KIND_VECTOR) return;
    auto* v = static_cast<CVectorMapLayer*>(layer);
    const uint32_t kind = SwatchKind(code);
    if (!kind || !CLayersPropertiesDialog::sm_objectStyleDialog) return;
    CVectorObjectStyleAdvanced style;
    style.AddStyle(&v->m_objectRestyleStyle, 7, v->m_vectorLayer);
    // Text takes its own way in and out: its settings are loaded from the layer's text style here
    // and written back by CopyTextStyleFrom.
    if (kind == 8) {
        style.m_textStyle.CopyStyleFrom(v->GetTextRestyle());
        style.m_parts = CVectorObjectStyleAdvanced::PART_TEXT;
    }
    if (!CLayersPropertiesDialog::sm_objectStyleDialog(this, style, kind, v->m_vectorLayer, true)) return;
    if (kind == 8) v->CopyTextStyleFrom(&style.m_textStyle);
    else style.ApplyStyle(&v->m_objectRestyleStyle, 7, v->m_vectorLayer);
    // Both bits are set, because a style chosen for a type that is hidden or not restyled would
    // not be seen otherwise.
    v->m_objectTypesToRestyle |= kind;
    v->m_objectTypesToDraw |= kind;
    CStyleCatalog* catalog = v->m_vectorLayer ? v->m_vectorLayer->GetStyleCatalog() : nullptr;
    // The dialog can have added to the style catalogue of the data layer; such a change has to be
    // reported for the data as well as for the map.
    if (catalog && catalog->m_modified && m_gisMain) m_gisMain->OnAnyLayerModify();
    if (m_gisMain) m_gisMain->UpdateLayerControls(this);
    repaintAll();
    if (CPlainMap* map = GetItemMap(item)) map->FullRedraw();
}

// Changes a type without a dialog. For an area with draw 0 and restyle 4, a plain click gives draw
// 4 and restyle 0, the next restyle 4, the next 0 again. With Ctrl just the draw bit flips, so the
// restyle choice is kept while the type is hidden.
void CLayersControlTree::swatchToggle(QTreeWidgetItem* item, int code, bool ctrl)
{
    CMapLayer* layer = GetItemLayer(item);
    const uint32_t kind = SwatchKind(code);
    if (!layer || layer->m_kind != CMapLayer::KIND_VECTOR || !kind) return;
    auto* v = static_cast<CVectorMapLayer*>(layer);
    if (ctrl) {
        v->m_objectTypesToDraw ^= kind;
    } else if (v->m_objectTypesToDraw & kind) {
        v->m_objectTypesToRestyle ^= kind;
    } else {
        v->m_objectTypesToDraw |= kind;
        v->m_objectTypesToRestyle &= ~kind;
    }
    if (CPlainMap* map = GetItemMap(item)) map->FullRedraw();
    repaintAll();
}

// ---- Context menu ------------------------------------------------------------------------------

bool CLayersControlTree::PrepareContextMenu(QTreeWidgetItem* clicked, plat::CMenu& menu) const
{
    plat::CMenu all;
    if (!clicked || !all.LoadMenu(10136)) return false;
    const bool frameRow = IsFrameItem(clicked);
    // The resource holds two menus: the first for frame rows, the second for layer rows.
    const plat::CMenu* sub = all.GetSubMenu(frameRow ? 0 : 1);
    if (!sub) return false;
    menu = *sub;
    auto enable = [&menu](UINT id, bool on) { menu.EnableMenuItem(id, plat::MF_BYCOMMAND | (on ? plat::MF_ENABLED : plat::MF_GRAYED)); };
    auto check = [&menu](UINT id, bool on) { menu.CheckMenuItem(id, plat::MF_BYCOMMAND | (on ? plat::MF_CHECKED : plat::MF_UNCHECKED)); };
    if (frameRow) {
        const CGisFrame* frame = GetItemFrame(clicked);
        const bool map = GetItemMap(clicked) != nullptr;
        enable(40043, !(frame && frame->IsActive()));
        enable(40049, map && !IsLayoutMap(frame));
        enable(40305, map);
    } else {
        // Layer commands go by the whole selection and not by the row under the pointer, since
        // OnCommand runs them on the selection too.
        bool vector = false, styleRow = false;
        const std::vector<QTreeWidgetItem*> selected = GetSelectedItems();
        for (QTreeWidgetItem* i : selected)
            if (const CMapLayer* l = GetItemLayer(i); l && l->m_kind == CMapLayer::KIND_VECTOR) {
                vector = true;
                styleRow = styleRow || static_cast<const CVectorMapLayer*>(l)->m_showUniStyles;
            }
        for (UINT id : {40322u, 40323u, 40327u}) enable(id, vector);
        check(40327, styleRow);
        for (UINT id : {40062u, 40309u, 40149u}) enable(id, m_hasSelection);
        enable(40335, selected.size() >= 2);
    }
    const bool children = clicked->childCount() > 0;
    // Expand and collapse go by the row under the pointer, and at most one of them is available; a
    // row without children has neither.
    enable(40047, children && clicked->isExpanded());
    enable(40048, children && !clicked->isExpanded());
    check(40282, BigIcons());
    enable(40302, m_hasSelection);
    return true;
}

void CLayersControlTree::OnContextMenu(const QPoint& point, Qt::KeyboardModifiers mods)
{
    setFocus(Qt::MouseFocusReason);
    QTreeWidgetItem* item = nullptr;
    const int code = MyHitTest(point, &item);
    if (!item) return;
    // The right button on a swatch switches the type directly and shows no menu. This relies on
    // the four swatch codes being consecutive.
    if (code >= SUB_AREA && code <= SUB_TEXT) {
        swatchToggle(item, code, mods & Qt::ControlModifier);
        return;
    }
    plat::CMenu menu;
    if (!PrepareContextMenu(item, menu)) return;
    const QPoint screen = viewport()->mapToGlobal(point);
    const POINT at{screen.x(), screen.y()};
    // The menu's rows stay valid while it is shown: keep the row by its object.
    CMapLayer* layer = GetItemLayer(item);
    CGisFrame* frame = GetItemFrame(item);
    const bool frameRow = IsFrameItem(item);
    // Plug-ins come first twice: they can take over the menu before it is shown, and the chosen
    // command before it is carried out here.
    if (m_gisMain && m_gisMain->PluginPopupMenuInit(POPUP_SOURCE, this, at, &menu)) return;
    const UINT command = SHooks::sm_trackMenu ? SHooks::sm_trackMenu(this, menu, screen) : plat::TrackPopupMenu(menu, plat::TPM_RETURNCMD, screen.x(), screen.y(), this);
    if (m_gisMain && m_gisMain->PluginPopupMenuCommand(POPUP_SOURCE, this, at, command)) return;
    if (!command) return;
    // Looked up again by frame or layer, because the tree may have been rebuilt while the menu was
    // open. If the object is no longer listed, the command is dropped.
    QTreeWidgetItem* clicked = frameRow ? FindFrameItem(frame) : FindLayerItem(layer);
    if (clicked) OnCommand(command, clicked);
}

// Collects the data behind the marked layers, each once and in row order, without groups and
// layers that have no data. With vectorOnly the class is checked, so callers may cast to
// CVectorGeoLayer.
std::vector<CGeoLayer*> CLayersControlTree::selectedDataLayers(bool vectorOnly) const
{
    std::vector<CGeoLayer*> out;
    for (QTreeWidgetItem* i : GetSelectedItems()) {
        const CMapLayer* l = GetItemLayer(i);
        if (!l || l->m_kind == CMapLayer::KIND_GROUP || !l->m_layer) continue;
        if (vectorOnly && !dynamic_cast<CVectorGeoLayer*>(l->m_layer)) continue;
        if (std::find(out.begin(), out.end(), l->m_layer) == out.end()) out.push_back(l->m_layer);
    }
    return out;
}

void CLayersControlTree::rebuildKeepingSelection(CPlainMap* map)
{
    // Remembers layers and not rows, since UpdateFrame deletes the rows. Layers no longer listed
    // afterwards are passed over, and the marks are completed by AdjustSelection at the end.
    std::vector<CMapLayer*> marked;
    if (map == m_selectionMap)
        for (QTreeWidgetItem* i : GetSelectedItems()) marked.push_back(GetItemLayer(i));
    CMapLayer* anchor = m_anchor && GetItemMap(m_anchor) == map ? GetItemLayer(m_anchor) : nullptr;
    UpdateFrame(map);
    for (CMapLayer* l : marked) _selectItem(FindLayerItem(l), true);
    if (anchor) m_anchor = FindLayerItem(anchor);
    if (map == m_selectionMap) AdjustSelection();
}

void CLayersControlTree::NewGroup(QTreeWidgetItem* clicked)
{
    CPlainMap* map = GetItemMap(clicked);
    if (!map || IsLayoutMap(map)) return;
    const bool onFrame = IsFrameItem(clicked);
    CMapLayer* at = GetItemLayer(clicked);
    CInputBox box(this, plat::LoadResString(10142), QString());
    if (box.DoModal() != plat::IDOK) return;
    CGroupMapLayer* group = CGroupMapLayer::sCreate();
    if (!group) return;
    group->m_name = box.GetText();
    std::vector<CMapLayer*>& list = map->GetLayersList();
    // On a frame row the group goes to the end of the list, which is the top of the tree. On a
    // layer it goes to that layer's index: with A, B, C and a click on B the list becomes A, new,
    // B, C, so the group shows right under B.
    const int index = onFrame ? -1 : map->GetLayerIndex(at);
    if (index < 0) {
        group->m_mapTreeLevel = 0;
        list.push_back(group);
    } else {
        // On a group the new one becomes its first member, one level deeper, and the clicked group
        // is opened below so that it can be seen.
        group->m_mapTreeLevel = at->m_kind == CMapLayer::KIND_GROUP ? at->m_mapTreeLevel + 1 : at->m_mapTreeLevel;
        list.insert(list.begin() + index, group);
    }
    if (at && at->m_kind == CMapLayer::KIND_GROUP) static_cast<CGroupMapLayer*>(at)->m_expanded = true;
    rebuildKeepingSelection(map);
    if (m_gisMain) m_gisMain->OnMapLayersContentChanged(map, this);
}

// ---- Drag and drop -----------------------------------------------------------------------------

void CLayersControlTree::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_dragging) {
        trackDrag(pos, event->modifiers());
        event->accept();
        return;
    }
    // A drag needs a remembered row that was left marked by the press, and then a certain
    // distance, so a slightly shaky click does not move layers. Moves before that are used up here
    // and do not reach the base class.
    if ((event->buttons() & Qt::LeftButton) && m_pressedItem && m_clickedRowSelected) {
        if ((pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            startDrag();
            trackDrag(pos, event->modifiers());
        }
        event->accept();
        return;
    }
    QTreeWidget::mouseMoveEvent(event);
}

namespace {

// A cursor of the resource module, or the standard one of that meaning.
QCursor LoadCursor(uint32_t id, Qt::CursorShape fallback)
{
    // The application's resources are tried first, then the default module. A missing or
    // unreadable picture gives the standard cursor, so the result can be used in any case.
    const CResourceModule* m = CGisMain::GetResourceInstance();
    if (!m) m = CResourceModule::GetDefault();
    const res::ImageEntry* e = m ? m->FindImage(res::RK_CURSOR, id) : nullptr;
    QPixmap picture;
    if (e && e->png && picture.loadFromData(e->png, e->size, "PNG")) return QCursor(picture, e->hotX, e->hotY);
    return QCursor(fallback);
}

}  // namespace

void CLayersControlTree::startDrag()
{
    m_dragging = true;
    m_dropTarget = nullptr;
    m_hoverCountdown = 0;
    m_hitFlags = 1;
    m_collapseOnRelease = false;
    // With the mouse grabbed, moves outside the viewport still arrive, which the scrolling at the
    // edges needs. endDrag has to release it.
    viewport()->grabMouse();
    if (!m_cursorsLoaded) {
        m_moveCursor = LoadCursor(10143, Qt::DragMoveCursor);
        m_copyCursor = LoadCursor(10145, Qt::DragCopyCursor);
        m_cursorsLoaded = true;
    }
    viewport()->setCursor(m_moveCursor);
    // Ticks every 100 ms while dragging, for scrolling and for opening rows, because both go on
    // while the mouse rests.
    m_dragTimer.start(100, this);
}

// Brings target, side and cursor up to date for one position. It runs on moves, on Ctrl going down
// or up, and on the release, so the last call before a drop decides.
void CLayersControlTree::trackDrag(const QPoint& pos, Qt::KeyboardModifiers mods)
{
    m_lastPos = pos;
    // The position above or below the viewport is kept for timerEvent, which scrolls by one step
    // on each tick.
    m_hitFlags = pos.y() < 0 ? 0x100u : pos.y() >= viewport()->height() ? 0x200u : 0u;
    QTreeWidgetItem* item = itemAt(pos);
    if (item != m_dropTarget) {
        m_dropTarget = item;
        // Seven ticks of 100 ms: a closed row opens after about 0.7 seconds under the pointer.
        // Another target starts the count again.
        m_hoverCountdown = 7;
    }
    if (m_dropTarget) {
        CGisFrame* frame = GetItemFrame(m_dropTarget);
        // Marked rows are no targets, nor are frames without a list of layers. As marks reach down
        // into groups, a group cannot be dropped into itself.
        if (_isSelected(m_dropTarget) ||
            (IsFrameItem(m_dropTarget) && (!frame || frame->GetType() != CGisFrame::TYPE_MAP || IsLayoutMap(frame) ||
                                           !GetItemMap(m_dropTarget))))
            m_dropTarget = nullptr;
    }
    if (m_dropTarget && !IsFrameItem(m_dropTarget)) {
        const QRect r = visualItemRect(m_dropTarget);
        // Compares the distances to the two edges. In a row 32 pixels high, y = 15 is above (15 <
        // 17) and y = 16 below (16 < 16 fails).
        const bool above = (pos.y() - r.top()) < (r.bottom() + 1 - pos.y());
        if (above != m_insertAbove) {
            m_insertAbove = above;
            repaintAll();
        }
    }
    if (!m_dropTarget) viewport()->setCursor(Qt::ForbiddenCursor);
    else viewport()->setCursor((mods & Qt::ControlModifier) ? m_copyCursor : m_moveCursor);
    repaintAll();
}

void CLayersControlTree::endDrag()
{
    // Can be called at any time; without a drag it does nothing. The marks and the target stay, so
    // a caller may still use them.
    if (!m_dragging) return;
    m_dragging = false;
    m_dragTimer.stop();
    viewport()->releaseMouse();
    viewport()->unsetCursor();
    repaintAll();
}

void CLayersControlTree::focusOutEvent(QFocusEvent* event)
{
    // Another window taking the input ends a drag without a drop.
    if (m_dragging) endDrag();
    QTreeWidget::focusOutEvent(event);
}

void CLayersControlTree::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_dragTimer.timerId()) {
        QTreeWidget::timerEvent(event);
        return;
    }
    if (!m_dragging) return;
    if (m_hitFlags & 0x100u) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (m_hitFlags & 0x200u) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // Reaches zero once and then stays there, so a row the user closes again while hovering is not
    // reopened.
    if (m_dropTarget && m_hoverCountdown > 0 && --m_hoverCountdown == 0) {
        if (!m_dropTarget->isExpanded() && m_dropTarget->childCount() > 0) m_dropTarget->setExpanded(true);
        CMapLayer* l = GetItemLayer(m_dropTarget);
        if (l && l->m_kind == CMapLayer::KIND_GROUP) static_cast<CGroupMapLayer*>(l)->m_expanded = true;
    }
}

// Moves or copies the marked layers to the place given by target and side, possibly into another
// map, and selects them there. Returns false if nothing was done.
bool CLayersControlTree::DropSelection(QTreeWidgetItem* target, bool insertAbove, bool copy)
{
    CPlainMap* source = m_selectionMap;
    if (!target || !source || _isSelected(target)) return false;
    CPlainMap* map = GetItemMap(target);
    if (!map || IsLayoutMap(map)) return false;
    CMapLayer* targetLayer = GetItemLayer(target);
    std::vector<CMapLayer*> moved;
    // Collected before any list changes, top row first. A copy clones marked groups and their
    // members one by one; the levels, adjusted below, restore the nesting. Layers that could not
    // be cloned are left out.
    for (QTreeWidgetItem* i : GetSelectedItems())
        if (CMapLayer* l = GetItemLayer(i)) moved.push_back(copy ? l->Clone(nullptr) : l);
    std::erase(moved, nullptr);
    if (moved.empty()) return false;
    const int scroll = verticalScrollBar()->value();
    m_anchor = nullptr;
    m_pressedItem = nullptr;
    // Taken out before the target's index is looked up, or the index would be wrong for a move
    // within one map. Dragging A above C in A, B, C, D leaves B, C, D; C has index 1, A goes to 2,
    // and the list reads B, C, A, D.
    if (!copy) {
        std::vector<CMapLayer*>& from = source->GetLayersList();
        for (CMapLayer* l : moved) std::erase(from, l);
    }
    _unselectAll();
    // The smallest level serves as the base of the moved part, so its inner nesting is kept:
    // levels 2, 3, 2 dropped into a group at level 0 become 1, 2, 1.
    int m = moved.front()->m_mapTreeLevel;
    for (CMapLayer* l : moved) m = std::min(m, l->m_mapTreeLevel);
    std::vector<CMapLayer*>& list = map->GetLayersList();
    // These values serve a drop on a frame row: the end of the list, which is the top of the tree,
    // at level 0.
    int index = int(list.size()), base = 0;
    if (targetLayer) {
        const int j = map->GetLayerIndex(targetLayer);
        if (j >= 0) {
            base = targetLayer->m_mapTreeLevel;
            // The lower half of a group means into it, as its first member; the upper half means
            // beside it, on the same level.
            if (targetLayer->m_kind == CMapLayer::KIND_GROUP && !insertAbove) {
                base = targetLayer->m_mapTreeLevel + 1;
                index = j;
                static_cast<CGroupMapLayer*>(targetLayer)->m_expanded = true;
            } else {
                index = insertAbove ? j + 1 : j;
            }
        }
    }
    for (CMapLayer* l : moved) {
        l->m_mapTreeLevel = l->m_mapTreeLevel - m + base;
        // Each layer goes to the same index and pushes the earlier ones up. As higher places show
        // first, the order in the tree is kept.
        list.insert(list.begin() + index, l);
    }
    if (!copy && source != map) UpdateFrame(source);
    // The rows of the target map must be rebuilt by this point, because the layers are looked up
    // as rows below. Without a main object the tree does it itself.
    if (m_gisMain) m_gisMain->OnMapLayersContentChanged(map, nullptr);
    else UpdateFrame(map);
    // The dropped rows are selected again, the first one as the anchor.
    m_selectionMap = map;
    m_anchor = FindLayerItem(moved.front());
    QTreeWidgetItem* row = m_anchor;
    // The dropped layers lie next to each other in the list, so as many rows from the anchor
    // onwards are marked as were moved.
    for (size_t k = 0; k < moved.size() && row; ++k, row = NextItem(row)) _selectItem(row, true);
    AdjustSelection();
    m_hasSelection = true;
    // The rebuild can shift the view, so the old position is restored first; then the tree scrolls
    // just as far as needed to show the first dropped row.
    verticalScrollBar()->setValue(scroll);
    if (m_anchor) scrollToItem(m_anchor);
    if (map != source) {
        // The source map may have lost the layer it had as target, so it is checked too. After a
        // copy its list is unchanged and no change is announced.
        if (SHooks::sm_checkTarget) SHooks::sm_checkTarget(source);
        if (!copy && m_gisMain) m_gisMain->OnMapLayersContentChanged(source, this);
    }
    source->FullRedraw();
    if (map != source) map->FullRedraw();
    repaintAll();
    return true;
}
