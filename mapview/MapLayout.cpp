// Layouts: the layout commands of the map's command table, a layout made from a map, the
// rotated copy, the page properties, the page size of the printer and the order of objects.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "model/store/VectorStoreHooks.h"
#include "core/undo/Undo.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/EditFrameDialog.h"
#include "mapview/LayoutSizeDialog.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "platform/text/Format.h"
#include "platform/ui/MessageBox.h"

#include <QPrinter>
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// Handles the layout side of a map window: making a layout from a map, making a copy turned by a
// quarter, sizing the page and changing the drawing order of objects. Both creation commands open
// a new layout window first, then put a frame object into one of its vector layers; the frame
// names the shown map by GUID and stores the origin, ratio and rotation of the view. Reordering
// leaves the index slots and their UIDs in place and moves object contents between them. It works
// in two passes over the slots, with one undo record gathering the changed slots.
constexpr UINT kCreateFrameCommand = 1;
constexpr LPARAM kLayoutKind = LPARAM(0x80000001u);
constexpr unsigned kMoveObjectsUndoTitle = 10274;

// Null for a null map, a map without entries, or a first entry whose data layer is missing or not
// a vector layer, so callers test just the result.
CVectorGeoLayer* FirstEntryLayer(CPlainMap* map)
{
    CMapLayer* entry = map && map->GetLayersCount() > 0 ? map->GetLayer(0) : nullptr;
    return entry ? dynamic_cast<CVectorGeoLayer*>(entry->m_layer) : nullptr;
}

CVectorGeoLayer* TargetLayer(CPlainMap* map)
{
    CGisMain* gis = map ? map->GetGisMain() : nullptr;
    // A target layer of -1 means that none is set, so it is rejected before the UID lookup.
    if (!gis || map->GetTargetLayer() == -1) return nullptr;
    return dynamic_cast<CVectorGeoLayer*>(gis->GetLayerByUID(map->GetTargetLayer()));
}

// A new layout window through the main window; null without an answer or an entry.
CPlainMap* OpenNewLayout(CGisMain* gis)
{
    if (!gis) return nullptr;
    // The command hands the new window back as an integer, which is turned into a CGisFrame
    // pointer. The dynamic_cast after it yields null both for a zero answer and for a frame that
    // is not a CPlainMap.
    auto* frame = reinterpret_cast<CGisFrame*>(gis->PerformUIMainFrameCommand(kCreateFrameCommand, kLayoutKind));
    auto* layout = dynamic_cast<CPlainMap*>(frame);
    return layout && layout->GetLayersCount() > 0 ? layout : nullptr;
}

void AddToCache(CGisMain* gis, CVectorObject* object)
{
    if (CVectorCacheBase* cache = gis ? gis->GetVectorCache() : nullptr) cache->AddObject(object, false);
}

// Pixels of the live window, or the target width when the map has no window, so that a size is
// available in both cases.
int WindowWidth(CPlainMap* map)
{
    QWidget* w = map->GetSafeHwnd();
    return w ? w->width() : map->GetTargetWidth();
}

int WindowHeight(CPlainMap* map)
{
    QWidget* w = map->GetSafeHwnd();
    return w ? w->height() : map->GetTargetHeight();
}

}  // namespace

void CPlainMap::AddLayoutCommands(plat::CommandTable& table)
{
    // Each command id is bound to its handler and to the routine that enables it. The last command
    // starts from an ordinary map, so its enabling test is the reverse of the layout ones.
    table.On<CPlainMap>(57607, &CPlainMap::OnFilePrint, &CPlainMap::OnLayoutOnlyUpdateUI)
        .On<CPlainMap>(40128, &CPlainMap::OnExport, &CPlainMap::OnLayoutOnlyUpdateUI)
        .On<CPlainMap>(40130, &CPlainMap::OnLayoutProperties, &CPlainMap::OnLayoutOnlyUpdateUI)
        .On<CPlainMap>(40333, &CPlainMap::OnLayoutCreateCopyRot, &CPlainMap::OnLayoutOnlyUpdateUI)
        .On<CPlainMap>(40133, &CPlainMap::OnMoveObjectsTop, &CPlainMap::OnMoveObjectsUpdateUI)
        .On<CPlainMap>(40135, &CPlainMap::OnMoveObjectsBottom, &CPlainMap::OnMoveObjectsUpdateUI)
        .On<CPlainMap>(40329, &CPlainMap::OnMCreateLayout, &CPlainMap::OnMCreateLayoutUpdateUI);
}

void CPlainMap::OnLayoutOnlyUpdateUI(plat::CCmdUI* ui)
{
    ui->Enable(IsLayout());
}

void CPlainMap::OnMoveObjectsUpdateUI(plat::CCmdUI* ui)
{
    ui->Enable(IsLayout() && m_selectedCount > 0);
}

void CPlainMap::OnMCreateLayoutUpdateUI(plat::CCmdUI* ui)
{
    ui->Enable(!IsLayout());
}

// ---- Creating layouts -------------------------------------------------------------------------

void CPlainMap::OnMCreateLayout()
{
    CPlainMap* layout = OpenNewLayout(m_gisMain);
    if (!layout) return;
    CVectorGeoLayer* layer = FirstEntryLayer(layout);
    CMapSettings* ls = layout->GetMapSettings();
    if (!layer || !ls) return;
    int64_t uid = 0;
    CVectorLoaderBase* loader = m_gisMain->GetVectorLoader();
    // A non-zero result ends the command. Two UIDs are needed: uid goes to the frame and uid + 1
    // to the caption.
    if (!loader || loader->GetNewObjectUID(layer, &uid, 2)) return;

    const double wpx = WindowWidth(this), hpx = WindowHeight(this), zoom = m_viewScale;
    const double t = ls->TargetScale * 1000;
    // a and b are the map's natural width and height on paper divided by the room on the page. The
    // 0.02 is a 0.01 margin on both sides; the 0.032 is 0.022 above the frame, where the caption
    // goes, and 0.01 below.
    const double a = wpx * t / ((ls->WorkArea.x - 0.02) * zoom);
    const double b = hpx * t / ((ls->WorkArea.y - 0.032) * zoom);
    const double fit = std::max(a, b);
    // The larger quotient decides, so both sides fit and the proportions stay. With a natural size
    // of 0.4 x 0.2 on a page of 0.21 x 0.297, a is 0.4 / 0.19 = 2.105 and b is 0.2 / 0.265 =
    // 0.755; ratio becomes 0.475 and the frame 0.19 x 0.095. A zero or non-finite quotient gives
    // ratio 1.
    const double ratio = fit > 0 && std::isfinite(fit) ? 1 / fit : 1;
    const double w = wpx * ratio * t / zoom, h = hpx * ratio * t / zoom;

    if (CVectorObject* frame = layer->CreateNewObject(uid, layout, 1)) {
        frame->m_style.SetPolyFillStyleNone();
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
        // Page coordinates start at the top left corner and y falls downwards, hence the negative
        // values. The margins match those subtracted when the ratio was computed.
        p.m_points = {{0.01, -0.022, 0, 0}, {0.01 + w, -0.022, 0, 0}, {0.01 + w, -0.022 - h, 0, 0}, {0.01, -0.022 - h, 0, 0}};
        SLayoutFramePart part;
        part.m_guid = m_guid;
        part.m_flags = SLayoutFramePart::FLAG_FIXED_ORIGIN;
        part.m_applyScale = 1;
        part.m_originX = m_viewX;
        part.m_originY = m_viewY;
        part.m_ratio = ratio;
        // The frame part has to be written before the primitive is moved into the object, and the
        // bounds are computed after that move, when the entry has geometry to measure.
        part.To(p.InitializeForFrame());
        frame->m_primitives.push_back(std::move(p));
        frame->m_entry->CalcMinMax();
        AddToCache(m_gisMain, frame);
    }
    if (CVectorObject* caption = layer->CreateNewObject(uid + 1, layout, 1)) {
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_TEXT, 0, 0);
        p.InitializeForText();
        p.m_textPart->m_textFlags = 80;
        p.m_textPart->AddTextLine(m_name);
        // The anchor is the middle of the frame's width, in the strip above its top edge at
        // -0.022. The direction point lies 0.01 to the right at the same height, which makes the
        // text horizontal.
        p.m_textPart->m_anchor = CVectorPoint{0.5 * w + 0.01, -0.015, 0, 0};
        p.m_textPart->m_direction = CVectorPoint{0.5 * w + 0.02, -0.015, 0, 0};
        caption->m_primitives.push_back(std::move(p));
        caption->m_entry->CalcTextPrimitivesAndMinMax(m_renderer);
        AddToCache(m_gisMain, caption);
    }
    layout->FullRedraw();
}

void CPlainMap::OnLayoutCreateCopyRot()
{
    // The source layout is fetched before the new window is opened, so the new window cannot be
    // taken for it.
    auto* active = dynamic_cast<CPlainMap*>(m_gisMain ? m_gisMain->GetActiveFrame(1) : nullptr);
    if (!active || !active->IsLayout()) {
        plat::MessageBox(GetSafeHwnd(), u"Требуется актвный отчет"_s, u"Ошибка"_s, plat::MB_ICONERROR);
        return;
    }
    CPlainMap* copy = OpenNewLayout(m_gisMain);
    if (!copy) return;
    CVectorGeoLayer* source = TargetLayer(active);
    CVectorGeoLayer* target = TargetLayer(copy);
    if (!source || !target) return;
    CVectorPoint mn, mx;
    // Stops when the bounds cannot be computed, and also when a minimum exceeds its maximum, as
    // with a layer that has no extent.
    if (source->CalcBounds(mn, mx) || mn.x > mx.x || mn.y > mx.y) return;
    // Widens the source bounds by 2.5 percent of their size on every side, so objects at the edge
    // do not touch the frame border.
    const double dx = 0.025 * (mx.x - mn.x), dy = 0.025 * (mx.y - mn.y);
    const double x1 = mn.x - dx, x2 = mx.x + dx, y1 = mn.y - dy, y2 = mx.y + dy;
    const double cx = 0.5 * (mn.x + mx.x), cy = 0.5 * (mn.y + mx.y);
    CValue rect;
    // Width and height change places: source y becomes target x and source x becomes target y,
    // both negated, which keeps the page to the right of and below the origin. Bounds of x 0..0.2
    // and y -0.3..0 widen to -0.005..0.205 and -0.3075..0.0075, giving a rectangle 0.315 wide and
    // 0.21 high.
    if (rect.objCreateRect(-y1, -x1, -y2, -x2, nullptr) || !rect.objGetVectorObject()) return;
    if (CVectorObjectStyle* style = rect.objGetStyle()) {
        style->SetPolyFillStyleNone();
        style->SetPolyLineStyleNone();
    }
    if (rect.objCreateFramePrimitive(0)) return;
    CVectorPrimitive* p = rect.objGetPrimitive(0);
    if (!p || !p->GetFramePrimitive()) return;
    SLayoutFramePart part;
    part.m_ratio = 1.0;
    part.m_rotation = 90.0;
    part.m_guid = active->GetGuid();
    part.m_flags = SLayoutFramePart::FLAG_FIXED_ORIGIN;
    // The origin is the top left corner of an unturned view that has the frame's swapped size and
    // shares the source's centre. In the example above the centre is (0.1, -0.15), so the origin
    // is (0.1 - 0.1575, -0.15 + 0.105) = (-0.0575, -0.045).
    part.m_originX = cx - (y2 - y1) / 2;
    part.m_originY = cy + (x2 - x1) / 2;
    part.To(p->GetFramePrimitive());
    CVectorObjIndex* entry = nullptr;
    if (CGisError* e = target->InsertGeoObject(&rect, false, nullptr, &entry, -1)) {
        if (m_gisMain) m_gisMain->DisplayError(e, false);
        return;
    }
    copy->FullRedraw();
}

// ---- Page ---------------------------------------------------------------------------------------

void CPlainMap::OnLayoutProperties()
{
    // The page is not changed while a drag is in progress. The dialog works on the map's own
    // settings object, so after OK a redraw is enough.
    if (!IsLayout() || m_dragState != 0) return;
    CLayoutSizeDialog dialog(GetSafeHwnd(), m_mapSettings);
    if (dialog.DoModal() == plat::IDOK) FullRedraw();
}

C2DPoint CPlainMap::PrinterWorkArea(const CPrintSettings& print)
{
    // A resolution of zero or less is raised to 1 to keep the divisions below defined.
    const int dpiX = std::max(1, print.m_horizontalResolution), dpiY = std::max(1, print.m_verticalResolution);
    // Dots become whole tenths of a millimetre (254 to the inch), then metres. 4960 dots at 600
    // dpi give 1259840 / 600 = 2099, so 0.2099; the fraction is cut off. The 64-bit product cannot
    // overflow for a 32-bit dot count.
    const double w = double(int64_t(print.m_printableWidth) * 254 / dpiX) / 10000;
    const double h = double(int64_t(print.m_printableHeight) * 254 / dpiY) / 10000;
    return C2DPoint{w, h};
}

bool CPlainMap::ApplyPrinterPaperSize()
{
    if (!IsLayout() || !m_mapSettings->UsePrinterPaperSize) return false;
    // The printer object serves here just as a sign of success and is released on return. Without
    // it the work area keeps its former value and the result is false.
    std::unique_ptr<QPrinter> printer = m_mapSettings->PrintSettings.GetPrinterParamsAndDC(true);
    if (!printer) return false;
    m_mapSettings->WorkArea = PrinterWorkArea(m_mapSettings->PrintSettings);
    return true;
}

// ---- Order of objects ---------------------------------------------------------------------------

namespace {

// A held object with what its slot said about it.
struct SHeldObject {
    std::unique_ptr<CVectorObject> m_object;
    // Flags and the two part marks are recorded when the copy is made, because the slot it came
    // from may be overwritten before the copy is placed.
    uint32_t m_flags = 0;
    bool m_geometry = false;
    bool m_attributes = false;
};

// The object takes the slot's UID; the slot keeps its load and change bits and its tree bits.
void WriteIntoSlot(CGisMain* gis, CVectorGeoLayer* layer, CVectorObjIndex* slot, SHeldObject& held,
                   CUndoInstance* undo, void* source)
{
    CVectorCacheBase* cache = gis ? gis->GetVectorCache() : nullptr;
    CVectorObject* old = slot->m_object;
    // The parts the slot holds loaded are the parts recorded.
    if (undo && old) undo->AddEntireObjectBefore(old, int(slot->m_flags & (VOI_MAP_LOADED | VOI_TAB_LOADED)), nullptr);
    if (old) {
        // The cache has to let go of the old object before it is deleted, and the undo record
        // above has to read it before that too.
        if (cache) cache->RemoveObject(old);
        slot->m_object = nullptr;
        delete old;
    }
    CVectorObject* object = held.m_object.release();
    object->m_uid = slot->m_uid;
    object->m_entry = slot;
    object->m_layer = layer;
    slot->m_object = object;
    // The selection bit stays too, so that the layer's selection list stays true.
    constexpr uint32_t kKept = 0xFu | VOI_TREE_MASK | VOI_SELECTED;
    // Of the remaining bits, the held object's replace the slot's. The load and change bits for
    // the parts it brings are then added below, so the new contents count as modified.
    slot->m_flags = (slot->m_flags & kKept) | (held.m_flags & ~kKept);
    slot->m_mapPosition = held.m_geometry ? -1 : 0;
    slot->m_tabPosition = held.m_attributes ? -1 : 0;
    if (held.m_geometry) slot->m_flags |= VOI_MAP_LOADED | VOI_MAP_MODIFIED;
    if (held.m_attributes && object->m_attributes) slot->m_flags |= VOI_TAB_LOADED | VOI_TAB_MODIFIED;
    slot->CalcMinMax();
    if (cache) cache->AddObject(object, false);
    if (held.m_geometry) object->MarkMapAsModified(source);
    if (held.m_attributes && object->m_attributes) object->MarkTabAsModified(source);
    if (undo) undo->SetEnitreObjectAfter(object);
    // Selects the slot whether or not its new object was selected before; MoveObjects relies on
    // clearing this between its two passes.
    layer->SelectObject(slot, true, source);
}

}  // namespace

// Objects in later slots count as top. For top, unselected objects close up towards the start and
// the selected ones fill the end; for bottom, the same runs over the reversed list. Both groups
// keep their inner order. With A, B, C, D and B and D selected, top gives A, C, B, D and bottom
// gives B, D, A, C.
void CPlainMap::MoveObjects(bool bottom)
{
    if (!IsLayout() || m_layers.empty()) return;
    CVectorGeoLayer* layer = FirstEntryLayer(this);
    if (!layer || layer->GetSelectedObjectsCount() == 0) return;
    CUndoInstance* undo = CUndoInstance::sCreateUndoInstance(CGRString(kMoveObjectsUndoTitle), true);
    std::vector<CVectorObjIndex*> order;
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (e->HasGeometry() || e->HasAttributes()) order.push_back(e);
    });
    if (bottom) std::reverse(order.begin(), order.end());

    CGisError* failure = nullptr;
    const int parts = CVectorObject::PART_MAP | CVectorObject::PART_TAB;
    // Loads the parts an entry has and copies them, leaving the entry's own object in place. On
    // failure it stores the error for the message at the end and returns false.
    auto take = [&](CVectorObjIndex* e, SHeldObject& out) -> bool {
        const int wanted = (e->HasGeometry() ? CVectorObject::PART_MAP : 0) | (e->HasAttributes() ? CVectorObject::PART_TAB : 0);
        if (CGisError* err = layer->LoadObject(e, wanted)) {
            failure = err;
            return false;
        }
        if (!e->m_object) {
            failure = CGisError::Error(2, u"CPlainMap::MoveObjects, object %I64d is not loaded", e->m_uid);
            return false;
        }
        try {
            out.m_object.reset(e->m_object->CreateCopy(parts, false));
        } catch (const std::bad_alloc&) {
            failure = CGisError::OutOfMemory();
            return false;
        }
        out.m_flags = e->m_flags;
        out.m_geometry = e->HasGeometry();
        out.m_attributes = e->HasAttributes();
        return true;
    };

    std::vector<SHeldObject> held;
    std::vector<char> heldSelected;
    size_t writer = 0;
    bool stopped = false;
    // writer never passes reader, and once something is held it stays behind, so a slot about to
    // be overwritten has already had its contents copied. Selecting a written slot therefore
    // cannot disturb the IsSelected tests still to come.
    for (size_t reader = 0; reader < order.size(); ++reader) {
        CVectorObjIndex* e = order[reader];
        if (e->IsSelected()) {
            SHeldObject h;
            if (!take(e, h)) {
                stopped = true;
                break;
            }
            held.push_back(std::move(h));
            continue;
        }
        // While nothing is held, writer equals reader and the object already sits in its final
        // slot, so neither a copy nor an undo entry is made.
        if (!held.empty()) {
            SHeldObject moved;
            if (!take(e, moved)) {
                stopped = true;
                break;
            }
            WriteIntoSlot(m_gisMain, layer, order[writer], moved, undo, this);
        }
        ++writer;
    }
    if (!stopped) {
        // Drops the selection that WriteIntoSlot put on the slots of unselected objects, so that
        // the moved objects alone end up selected.
        layer->ClearSelection(this);
        for (SHeldObject& h : held) {
            CVectorObjIndex* slot = order[writer++];
            // An object that returns to its own slot, such as D in the top example, is just
            // selected again instead of being rewritten.
            if (h.m_object && h.m_object->m_uid == slot->m_uid) layer->SelectObject(slot, true, this);
            else WriteIntoSlot(m_gisMain, layer, slot, h, undo, this);
        }
    }
    held.clear();
    if (failure) {
        const QString text = plat::Format(u"%s\n%s", CGisError::DescribeErrorCode(failure->m_code), failure->m_text);
        plat::MessageBox(GetSafeHwnd(), text, QString(), plat::MB_ICONERROR);
    }
    layer->UpdateSelectedObjectsList(true);
    // The record is handed over after a stop as well, since some slots may have changed by then.
    // Without a history it is deleted here.
    if (CUndo* history = m_gisMain ? m_gisMain->GetUndo() : nullptr) history->AddUndo(undo);
    else delete undo;
    if (m_gisMain) m_gisMain->SetDataChanged();
    FullRedraw();
}
