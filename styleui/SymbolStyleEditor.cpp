// The symbol editor: a symbol is drawn with the map tools in a private map over a temporary
// layer; a frame rectangle (UID 0) gives the symbol's anchor and size.
#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/MapSettings.h"
#include "core/undo/Undo.h"
#include "foundation/controls/ColorControl.h"
#include "foundation/resource/GRString.h"
#include "foundation/resource/ResourceModule.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLoader.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Keys.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ResourceTables.h"
#include "platform/ui/Window.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/UserStyleCatalogArray.h"
#include "styleui/StyleEditors.h"

#include <QAction>
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <QToolBar>
#include <algorithm>

namespace {

// Makes the second button, No, the default in OnSave's question, so a stray Enter does not save a
// nameless symbol.
constexpr UINT kDefButton2 = 0x0100;
constexpr UINT kSave = 11111, kUndo = 57643, kRedo = 57644;
constexpr int kButton = 24;

// The buttons of toolbar 10199 in image order; 0 is a separator.
constexpr UINT kButtons[] = {kSave, 0,     kUndo, kRedo, 0,     40008, 40009, 40010, 0,
                             40022, 40020, 40024, 40026, 40034, 0,     40011};

// Can return null; the callers below test the result before using it.
CGisMain* Gis() { return CGisMain::GetGisMain(); }

// One 24-pixel cell of a lookpack image strip.
QPixmap StripCell(const QImage& strip, int index)
{
    // A cell that is not wholly inside the strip yields a null pixmap, which OnInitDialog tests
    // for. Index 2, for instance, needs a strip at least 72 pixels wide.
    if (strip.isNull() || (index + 1) * kButton > strip.width()) return QPixmap();
    return QPixmap::fromImage(strip.copy(index * kButton, 0, kButton, std::min(kButton, strip.height())));
}

// A missing module, a missing resource or undecodable data leaves the image null, and StripCell
// then returns null pixmaps, so the buttons appear without icons.
QImage StripImage(uint32_t id)
{
    const CResourceModule* m = CResourceModule::GetDefault();
    const res::ImageEntry* e = m ? m->FindImage(res::RK_BITMAP, id) : nullptr;
    QImage image;
    if (e) image.loadFromData(e->png, int(e->size));
    return image;
}

}  // namespace

// Hooks the editor into the application's object and popup-menu events. These events can concern
// other maps too, so each handler first compares source with the editor's own map.
class CSymbolStyleEditor::CSSEVPlugin : public CPluginInfo2 {
public:
    CSSEVPlugin(CGisMain* gis, CSymbolStyleEditor* editor) : CPluginInfo2(gis, nullptr), m_editor(editor) {}

    void OnObjectChanged(int, void* source, int changeKind, CUndoInstance*) override
    {
        // Before the selection is deleted: the frame leaves the selection.
        if (changeKind != 9 || !m_editor->m_map || source != m_editor->m_map || !m_editor->m_layer) return;
        // The frame has to survive a deletion of selected objects, because OnSave takes the
        // symbol's size and anchor from it and refuses to save without it.
        if (CVectorObjIndex* frame = m_editor->m_layer->GetObjectById(FRAME_UID))
            if (frame->m_flags & VOI_SELECTED) m_editor->m_layer->SelectObject(frame, false, m_editor->m_map);
    }
    bool OnPopupMenuInit(int, void* source, POINT, plat::CMenu* menu, DWORD&) override
    {
        if (!menu || !m_editor->m_map || source != m_editor->m_map) return false;
        // The deletions by command come first. The next call removes whatever item is then at
        // position 0, so changing the order could remove a different item.
        for (UINT id : {40017u, 40286u, 40151u, 40012u}) menu->DeleteMenu(id, plat::MF_BYCOMMAND);
        menu->DeleteMenu(0, plat::MF_BYPOSITION);
        UpdateItems(menu);
        return false;
    }
    // Enabled and checked states of every item through the map's command-UI handlers.
    void UpdateItems(plat::CMenu* menu)
    {
        // Submenus are handled by recursion. A plain item is touched only if the map handles its
        // id, and then only in the states the handler really set, so other items keep their look.
        for (int i = 0; i < menu->GetMenuItemCount(); ++i) {
            if (plat::CMenu* sub = menu->GetSubMenu(i)) {
                UpdateItems(sub);
                continue;
            }
            const UINT id = menu->GetMenuItemID(i);
            // Separators have id 0 and items without a command id report UINT(-1); neither can be
            // asked about.
            if (id == 0 || id == UINT(-1)) continue;
            plat::CCmdUI ui(id);
            ui.m_menu = true;
            if (!m_editor->m_map->OnCmdMsg(id, &ui)) continue;
            if (ui.m_enableChanged)
                menu->EnableMenuItem(UINT(i), plat::MF_BYPOSITION | (ui.m_enabled ? plat::MF_ENABLED : plat::MF_GRAYED));
            if (ui.m_checkChanged)
                menu->CheckMenuItem(UINT(i), plat::MF_BYPOSITION | (ui.m_check ? plat::MF_CHECKED : plat::MF_UNCHECKED));
        }
    }

private:
    CSymbolStyleEditor* m_editor;
};

// Keys of the dialog: Escape reaches the map, Ctrl+S, Ctrl+Z and Ctrl+Y are the editor's.
class CSymbolKeyFilter : public QObject {
public:
    // Installed on both the dialog and the map's window, since either may be the one that receives
    // the key. A handled key is consumed, so it does not travel on from the map to the dialog.
    CSymbolKeyFilter(QObject* parent, std::function<bool(QKeyEvent*)> f) : QObject(parent), m_f(std::move(f)) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride) return false;
        auto* key = static_cast<QKeyEvent*>(e);
        const bool ctrl = key->modifiers() & Qt::ControlModifier;
        const bool ours = key->key() == Qt::Key_Escape || (ctrl && (key->key() == Qt::Key_S || key->key() == Qt::Key_Z ||
                                                                    key->key() == Qt::Key_Y));
        if (!ours) return false;
        // Qt sends ShortcutOverride before it tries shortcuts. Accepting it makes the key arrive
        // as an ordinary KeyPress, so a shortcut elsewhere with the same keys, such as Ctrl+Z,
        // does not take it. The action itself runs only on the KeyPress.
        if (e->type() == QEvent::ShortcutOverride) {
            e->accept();
            return true;
        }
        return m_f(key);
    }
    std::function<bool(QKeyEvent*)> m_f;
};

class CSymbolStyleEditor::CWndInitMenu : public QWidget {
public:
    using QWidget::QWidget;
};

CSymbolStyleEditor::CSymbolStyleEditor(QWidget* parent, CStyleCatalog* catalog, int number)
    : CStyleEditorBase(IDD, parent, catalog, number, CStyleCatalog::KIND_SYMBOL)
{
    CGisMain* gis = Gis();
    if (!gis) return;
    m_plugin = std::make_unique<CSSEVPlugin>(gis, this);
    // The application is given a raw pointer while m_plugin owns the object, so the destructor has
    // to unregister it before the member is destroyed.
    gis->PluginAddVirtual(m_plugin.get());
    CMapSettings* settings = gis->CreateMapSettings();
    settings->TargetScale = 0.001;
    settings->ShowGrid = true;
    // LoadStyleFromCatalog numbers the frame first and then the symbol's objects in their stored
    // order, so drawing by UID keeps that order, with the frame beneath them.
    settings->DrawObjectsInUidOrder = true;
    settings->SnapMode = 1;
    m_map = new CPlainMap(gis, settings, QString());
}

// The order matters: the window goes first, the layer is closed while the map still exists because
// CloseLayer empties the map's layer list, and the map is deleted after that. m_map is then nulled
// so that a late plugin event returns at its first test.
CSymbolStyleEditor::~CSymbolStyleEditor()
{
    if (m_timer) m_timer->stop();
    DestroyWindow();
    CloseLayer();
    delete m_map;
    m_map = nullptr;
    if (CGisMain* gis = Gis(); gis && m_plugin) gis->PluginRemoveVirtual(m_plugin.get());
}

bool CSymbolStyleEditor::OnInitDialog()
{
    CStyleEditorBase::OnInitDialog();
    for (int id : {11575, 11576}) {
        auto* color = new CColorControl;
        // ReplaceDlgItem returns the new widget on success. On any other result the dialog has not
        // taken it, so it is deleted here.
        if (ReplaceDlgItem(id, color) != color) delete color;
        OnControl(UINT(id), plat::BN_CLICKED, [this] {
            // Filling the controls from code can raise the same notifications as the user does;
            // m_initialised keeps those from marking the symbol as changed.
            if (m_initialised) SetLayerModified(true);
        });
    }
    OnControl(11449, plat::EN_CHANGE, [this] {
        if (m_initialised) SetLayerModified(true);
    });
    QWidget* box = GetDlgItem(11574);
    auto* container = new CWndInitMenu;
    if (box && ReplaceDlgItem(11574, container) != container) {
        delete container;
        container = nullptr;
    }
    // The toolbar on top of the container, the map's window below it.
    m_toolbar = new QToolBar(GetDialog());
    m_toolbar->setObjectName(QString::number(TOOLBAR));
    m_toolbar->setIconSize(QSize(kButton, kButton));
    const QImage normal = StripImage(IMAGES), disabled = StripImage(IMAGES_DISABLED);
    // Counts real buttons only, since separators have no picture in the strip. The last button,
    // 40011, is entry 15 of kButtons but uses cell 11, which starts at pixel 264.
    int image = 0;
    for (UINT id : kButtons) {
        if (!id) {
            m_toolbar->addSeparator();
            continue;
        }
        const QString full = CGRString(id);
        // The tip is the part between the first and second line feed: "Save the symbol\nSave"
        // gives "Save". A string without a line feed is used whole, and the result is cut to 79
        // characters.
        const qsizetype feed = full.indexOf(u'\n');
        QString tip = feed >= 0 ? full.mid(feed + 1) : full;
        const qsizetype next = tip.indexOf(u'\n');
        if (next >= 0) tip.truncate(next);
        tip.truncate(79);
        QIcon icon;
        if (QPixmap p = StripCell(normal, image); !p.isNull()) icon.addPixmap(p, QIcon::Normal);
        if (QPixmap p = StripCell(disabled, image); !p.isNull()) icon.addPixmap(p, QIcon::Disabled);
        ++image;
        QAction* action = m_toolbar->addAction(icon, tip);
        action->setObjectName(QString::number(id));
        action->setData(id);
        action->setToolTip(tip);
        // With the dialog as context object, Qt drops the connection when the dialog is destroyed,
        // so the lambda cannot run after that.
        QObject::connect(action, &QAction::triggered, GetDialog(), [this, id] { OnCommand(id); });
    }
    if (container) {
        const QRect area = container->geometry();
        const int h = m_toolbar->sizeHint().height();
        m_toolbar->setGeometry(area.left(), area.top(), area.width(), h);
        // The container gives up the toolbar's height at its top. At least one pixel remains, so
        // the map's window never gets an empty or negative height here.
        container->setGeometry(area.left(), area.top() + h, area.width(), std::max(1, area.height() - h));
        if (m_map && m_map->CreateFrameWindow(container)) {
            QWidget* w = m_map->GetSafeHwnd();
            w->setGeometry(0, 0, container->width(), container->height());
            w->setFocusPolicy(Qt::StrongFocus);
            w->show();
            w->installEventFilter(new CSymbolKeyFilter(w, [this](QKeyEvent* k) { return OnKey(k); }));
        }
    }
    // OnSize computes every later layout from these starting rectangles, so they are taken after
    // the toolbar and the container have been placed.
    m_initialSize = GetDialog()->size();
    if (container) m_initialMap = container->geometry();
    m_initialBar = m_toolbar->geometry();
    if (QWidget* w = GetDlgItem(11449)) m_initialName = w->geometry();
    if (QWidget* w = GetDlgItem(plat::IDCANCEL)) m_initialClose = w->geometry();
    GetDialog()->installEventFilter(new CSymbolKeyFilter(GetDialog(), [this](QKeyEvent* k) { return OnKey(k); }));
    if (m_map) m_map->SetMode(CPlainMap::MODE_MANAGE_OBJECTS);
    LoadStyleFromCatalog();
    if (m_map && m_map->GetSafeHwnd()) m_map->GetSafeHwnd()->setFocus();
    UpdateToolbar();
    // The map tools change the layer and the undo state without telling this dialog, so the
    // buttons are refreshed by polling.
    m_timer = new QTimer(GetDialog());
    QObject::connect(m_timer, &QTimer::timeout, GetDialog(), [this] { OnTimer(); });
    m_timer->start(TIMER_MS);
    // Set after loading, so that from here on a change in a control counts as an edit and OnSize
    // may move things.
    m_initialised = true;
    UpdateEnabled();
    return true;
}

void CSymbolStyleEditor::OnDestroy()
{
    if (m_timer) m_timer->stop();
    // The timer and the toolbar are children of the dialog, which deletes them. The pointers are
    // only cleared, so that UpdateToolbar, OnSize and the destructor see that they are gone.
    m_timer = nullptr;
    m_toolbar = nullptr;
    CStyleEditorBase::OnDestroy();
}

void CSymbolStyleEditor::OnSize(UINT type, int cx, int cy)
{
    CStyleEditorBase::OnSize(type, cx, cy);
    if (!m_initialised || !GetDialog() || !m_toolbar) return;
    // Growth is measured from the initial size rather than the last one, so rounding or repeated
    // resizing cannot add up. From 600 x 400 to 700 x 380 gives dx 100 and dy 0: below its initial
    // size the layout stays as it was.
    const int dx = std::max(0, GetDialog()->width() - m_initialSize.width());
    const int dy = std::max(0, GetDialog()->height() - m_initialSize.height());
    m_toolbar->resize(m_initialBar.width() + dx, m_initialBar.height());
    if (QWidget* w = GetDlgItem(11449)) w->resize(m_initialName.width() + dx, m_initialName.height());
    if (QWidget* w = GetDlgItem(plat::IDCANCEL)) w->move(m_initialClose.topLeft() + QPoint(dx, dy));
    if (QWidget* c = GetDlgItem(11574)) {
        c->resize(m_initialMap.width() + dx, m_initialMap.height() + dy);
        if (QWidget* w = m_map ? m_map->GetSafeHwnd() : nullptr) w->resize(c->size());
    }
}

bool CSymbolStyleEditor::OnKey(QKeyEvent* key)
{
    // Reported as handled even without a map, so Escape does not reach the dialog as a key press
    // and close it.
    if (key->key() == Qt::Key_Escape) {
        if (m_map) m_map->OnKeyDown(plat::VK_ESCAPE, false, false, key->modifiers());
        return true;
    }
    // Ctrl is not tested here: CSymbolKeyFilter lets S, Z and Y through only with Ctrl held. A new
    // caller would have to do the same check.
    switch (key->key()) {
    case Qt::Key_S: OnCommand(kSave); break;
    case Qt::Key_Z: OnCommand(kUndo); break;
    case Qt::Key_Y: OnCommand(kRedo); break;
    default: return false;
    }
    return true;
}

void CSymbolStyleEditor::OnCommand(UINT id)
{
    CGisMain* gis = Gis();
    if (id == kSave) {
        OnSave();
    } else if (id == kUndo || id == kRedo) {
        // Undo goes through the main window's command path when there is one, and straight to the
        // undo manager otherwise. The private map is redrawn afterwards in both cases.
        if (QWidget* main = gis ? gis->GetMainWindow() : nullptr)
            plat::SendMessage(main, WM_COMMAND, id, 0);
        else if (CUndo* undo = gis ? gis->GetUndo() : nullptr)
            id == kUndo ? undo->DoUndo(gis, true) : undo->DoRedo(gis, true);
        if (m_map) m_map->FullRedraw();
    } else if (m_map) {
        // A null command-UI pointer asks the map to carry the command out; UpdateToolbar passes a
        // real one only to query its state.
        m_map->OnCmdMsg(id, nullptr);
    }
    // Shows the new state at once instead of waiting for the next timer tick.
    UpdateToolbar();
}

void CSymbolStyleEditor::UpdateToolbar()
{
    if (!m_toolbar) return;
    CGisMain* gis = Gis();
    CUndo* undo = gis ? gis->GetUndo() : nullptr;
    for (QAction* a : m_toolbar->actions()) {
        const UINT id = a->data().toUInt();
        // Separators carry no data, so their id reads as 0.
        if (!id) continue;
        plat::CCmdUI ui(id);
        if (id == kSave) {
            ui.Enable(IsLayerModified());
        } else if (id == kUndo || id == kRedo) {
            ui.Enable(undo && (id == kUndo ? undo->bHasUndo() : undo->bHasRedo()));
        } else if (!m_map || !m_map->OnCmdMsg(id, &ui)) {
            ui.Enable(false);
        }
        a->setEnabled(ui.m_enabled);
        // Qt ignores setChecked on an action that is not checkable, so this has to come first. An
        // action is checkable only while the map reports a check state for it.
        a->setCheckable(ui.m_checkChanged);
        if (ui.m_checkChanged) a->setChecked(ui.m_check != 0);
    }
}

void CSymbolStyleEditor::OnTimer()
{
    UpdateToolbar();
    UpdateEnabled();
}

void CSymbolStyleEditor::UpdateEnabled()
{
    // With 5 entries in the catalog, 11112 is available for numbers 0 to 4 while there are unsaved
    // changes, and 11113 only for number 4, the last one. A number past the end enables neither.
    if (QWidget* w = GetDlgItem(11112)) w->setEnabled(IsLayerModified() && m_number < Count());
    if (QWidget* w = GetDlgItem(11113)) w->setEnabled(m_number == Count() - 1);
}

bool CSymbolStyleEditor::IsLayerModified() const
{
    // Changes come from two sides: edits of the name and colours set m_forceModified, while
    // drawing in the map sets the layer's own flags.
    return m_forceModified || (m_layer && m_layer->m_modifiedFlags != 0);
}

void CSymbolStyleEditor::SetLayerModified(bool on)
{
    // Passing false clears both sources, while passing true sets only the forced one. The base
    // class is told the combined state.
    m_forceModified = on;
    if (!on && m_layer) m_layer->m_modifiedFlags = 0;
    SetUnsaved(IsLayerModified());
}

void CSymbolStyleEditor::CloseLayer()
{
    if (m_map) {
        // The list entries refer to the layer, so they are deleted, and the map's target reset,
        // before the layer itself is closed.
        for (CMapLayer* e : m_map->GetLayersList()) delete e;
        m_map->GetLayersList().clear();
        m_map->SetTargetLayer(int64_t(-1));
    }
    if (m_layer) {
        CVectorGeoLayer* layer = m_layer;
        // Cleared before the close, so that a plugin event raised during it finds no layer and
        // returns.
        m_layer = nullptr;
        if (CGisMain* gis = Gis()) gis->DoCloseLayer(layer, false);
    }
}

void CSymbolStyleEditor::LoadStyleFromCatalog()
{
    CGisMain* gis = Gis();
    // Whatever was being edited is dropped here without a question; a caller that wants to keep it
    // must save first.
    CloseLayer();
    if (!gis || !m_map) return;
    m_layer = gis->CreateTemporaryGeoLayer(QString(), nullptr);
    if (!m_layer) return;
    m_layer->m_type = CGeoLayer::TYPE_VECTOR;
    if (CVectorMapLayer* entry = CVectorMapLayer::sCreate(m_layer)) {
        m_map->GetLayersList().push_back(entry);
        gis->OnMapLayersContentChanged(m_map, nullptr);
        m_map->SetTargetLayer(m_layer);
    }
    CVectorLoaderBase* loader = gis->GetVectorLoader();
    CVectorCacheBase* cache = gis->GetVectorCache();
    CVectorRenderer* renderer = m_map->GetVectorRenderer();
    const CStyleCatalogElementSymbol* symbol = m_catalog ? m_catalog->GetSymbolStyle(m_number) : nullptr;
    int64_t uid = 0;
    // This is the first UID requested in the new layer, so the frame gets the one that is later
    // looked up as FRAME_UID. Requesting the copies' UIDs earlier would break that lookup.
    if (loader) loader->GetNewObjectUID(m_layer, &uid, 1);
    if (CVectorObject* frame = m_layer->CreateNewObject(uid, m_map, CVectorObject::PART_MAP)) {
        // A number without a symbol starts with a 0.02 by 0.02 frame centred on the origin.
        double x1 = -0.01, y1 = -0.01, x2 = 0.01, y2 = 0.01;
        if (symbol) {
            // The anchor is the centre of the frame. Anchor 0.005 with width 0.02 gives x from
            // -0.005 to 0.015; OnSave reverses this by taking the middle and the difference of the
            // bounds.
            x1 = symbol->m_anchorX - symbol->m_width / 2;
            x2 = symbol->m_anchorX + symbol->m_width / 2;
            y1 = symbol->m_anchorY - symbol->m_height / 2;
            y2 = symbol->m_anchorY + symbol->m_height / 2;
        }
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_POLYLINE, 5, 1);
        // Five points for four corners: the first is repeated to close the outline.
        p.m_points = {{x1, y1, 0, 0}, {x2, y1, 0, 0}, {x2, y2, 0, 0}, {x1, y2, 0, 0}, {x1, y1, 0, 0}};
        p.m_partSizes[0] = 5;
        frame->m_primitives.push_back(std::move(p));
        frame->m_style.SetLineStyle(0, 2.0f, 0xFF0000FF, 1, 0);
        // Needs the finished points. OnSave reads the symbol's size from the bounds in the index
        // entry, not from the primitive.
        frame->m_entry->CalcMinMax();
        if (cache) cache->AddObject(frame, true);
    }
    m_name = symbol ? symbol->m_name : QString();
    m_color1 = symbol ? symbol->m_keyColor1 : 0xFF000000;
    m_color2 = symbol ? symbol->m_keyColor2 : 0xFFFF0000;
    if (symbol && !symbol->m_objects.empty()) {
        int64_t first = 0;
        const int64_t count = int64_t(symbol->m_objects.size());
        // One request reserves the whole block, and the loop hands it out in order: with first 1
        // and count 3 the objects get 1, 2 and 3.
        if (loader) loader->GetNewObjectUID(m_layer, &first, count);
        for (int64_t i = 0; i < count; ++i) {
            // The primitives are moved out of a temporary copy, so the catalog's own symbol stays
            // unchanged until the user saves.
            std::unique_ptr<CVectorObject> copy(symbol->m_objects[size_t(i)]->CreateCopy(CVectorObject::PART_MAP, true));
            CVectorObject* o = m_layer->CreateNewObject(first + i, m_map, CVectorObject::PART_MAP);
            if (!o || !copy) continue;
            o->m_primitives = std::move(copy->m_primitives);
            o->m_style = copy->m_style;
            o->m_objectFlags = copy->m_objectFlags;
            // Runs after geometry and style are in place, since the extent of a text depends on
            // both and on the map's renderer.
            o->m_entry->CalcTextPrimitivesAndMinMax(renderer);
            if (cache) cache->AddObject(o, true);
        }
    }
    // Show all, as the map's middle-button double click does.
    m_map->OnMButtonDblClk(0, 0);
    // The old value is restored instead of true, because the first call comes from OnInitDialog,
    // before the dialog counts as initialised.
    const bool initialised = m_initialised;
    m_initialised = false;
    SetNumberText(m_number);
    SetDlgItemText(11449, m_name);
    if (auto* c = dynamic_cast<CColorControl*>(GetDlgItem(11575))) c->SetColor(m_color1);
    if (auto* c = dynamic_cast<CColorControl*>(GetDlgItem(11576))) c->SetColor(m_color2);
    m_initialised = initialised;
    // Comes after the objects are created and the controls filled, so that loading itself does not
    // leave the symbol marked as changed.
    SetLayerModified(false);
    UpdateEnabled();
}

void CSymbolStyleEditor::ReadControls()
{
    m_name = GetDlgItemText(11449);
    // If the colour control could not be put into the dialog, the cast gives null and the colour
    // loaded from the symbol is kept.
    if (auto* c = dynamic_cast<CColorControl*>(GetDlgItem(11575))) m_color1 = c->GetColor();
    if (auto* c = dynamic_cast<CColorControl*>(GetDlgItem(11576))) m_color2 = c->GetColor();
}

void CSymbolStyleEditor::OnSave()
{
    if (!m_catalog || !m_layer) return;
    ReadControls();
    // An empty name is allowed, but only after an explicit Yes; every other answer leaves the
    // symbol unsaved and the editor as it was.
    if (m_name.isEmpty() &&
        plat::MessageBox(GetDialog(), CGRString(10296u), QString(), plat::MB_YESNO | plat::MB_ICONQUESTION | kDefButton2) !=
            plat::IDYES)
        return;
    CVectorObjIndex* frame = m_layer->GetObjectById(FRAME_UID);
    // A frame counts as missing when its index entry exists but has no map position or is flagged
    // deleted or free, because then it gives no usable bounds.
    if (!frame || frame->m_mapPosition == 0 || (frame->m_flags & (VOI_MAP_DELETED | VOI_FREE))) {
        plat::MessageBox(GetDialog(), CGRString(10297u), QString(), plat::MB_OK | plat::MB_ICONERROR);
        return;
    }
    const C2DPoint low{frame->m_xmin, frame->m_ymin}, high{frame->m_xmax, frame->m_ymax};
    const C2DPoint size{high.x - low.x, high.y - low.y};
    const C2DPoint anchor{(low.x + high.x) / 2, (low.y + high.y) / 2};
    CStyleCatalogElementSymbol* symbol = __createVectorSymbolFromMap(m_layer, low, high, size, anchor, m_color1, m_color2,
                                                                     m_name, m_catalog->m_name, m_catalog->m_guid);
    // The catalog returns the number under which the symbol now stands. It replaces m_number, so
    // the next save and the displayed number refer to that entry.
    m_number = m_catalog->UpdateSymbolStyle(m_number, symbol, true);
    m_catalog->m_modified = true;
    WriteCatalog();
    m_catalogChanged = true;
    SetNumberText(m_number);
    SetLayerModified(false);
    UpdateEnabled();
    UpdateToolbar();
}
