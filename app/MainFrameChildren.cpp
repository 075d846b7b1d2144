// The main frame's child windows: creation, activation (menu and status configuration), the
// window list, the engine's WM_USER+105 requests and the frame's layer and window commands.
#include "app/ChildFrame.h"
#include "app/MainFrame.h"

#include "app/AppResources.h"
#include "app/GisStatusBar.h"
#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "core/settings/GisSettings.h"
#include "exchange/pkk/PublicCadastralMapDlg.h"
#include "exchange/rosreestr/ImportFromTxtDlg.h"
#include "layers/GeoLayer.h"
#include "mapview/PlainMap.h"
#include "core/settings/MapSettings.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLoader.h"
#include "panels/projection/ChooseProjectionDialog.h"
#include "panels/update/UpdateFieldDlg.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ResourceModule.h"

#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>

using namespace Qt::StringLiterals;

namespace {

// Wraps engine frames in MDI child windows and keeps the menu, the status bar and the engine in
// step with the active child. New children go through CreateChild, which records the window in
// m_lastCreated and passes it to onSubWindowActivated if it is not yet active; OnEngineUICommand
// reads m_lastCreated to answer a request for a new window. When the active child changes or is
// destroyed, the engine is told that the old frame is inactive before m_activeChild moves on. Menu
// commands are passed to m_pGisMain, to dialogs or to optional hooks, and update handlers grey out
// commands whose needs are not met.
constexpr UINT kNewMap = 57600;
constexpr UINT kNewReport = 5017;
constexpr UINT kNewList = 5006;

}  // namespace

// ---- Children ----------------------------------------------------------------------------------

CMapChildFrame* CMainFrame::CreateChild(CGisFrame* frame)
{
    // A null frame gives a null child, so callers can pass the result of a hook or of
    // CloneThisFrame straight in.
    if (!frame) return nullptr;
    auto* child = new CMapChildFrame(frame);
    if (!child->Create(this)) {
        // Its destructor deletes the engine frame.
        if (m_mdiArea) m_mdiArea->removeSubWindow(child);
        delete child;
        return nullptr;
    }
    // Reached only after Create has succeeded. OnEngineUICommand clears this field before it runs
    // a command, so a failed or cancelled command leaves it null.
    m_lastCreated = child;
    m_mdiArea->setActiveSubWindow(child);
    // Activation may arrive later from the window system; the child counts as active now.
    if (m_activeChild != child) onSubWindowActivated(child);
    return child;
}

CMapChildFrame* CMainFrame::GetActiveChild() const { return m_activeChild; }

// Returns the map children in creation order, which fixes their numbers in the window menu.
// Subwindows of other classes are skipped, and without an MDI area the list is empty.
QList<CMapChildFrame*> CMainFrame::GetChildren() const
{
    QList<CMapChildFrame*> out;
    if (!m_mdiArea) return out;
    for (QMdiSubWindow* w : m_mdiArea->subWindowList(QMdiArea::CreationOrder))
        if (auto* c = dynamic_cast<CMapChildFrame*>(w)) out.push_back(c);
    return out;
}

// Drops the frame's pointers to a child that is going away. The child must still hold its engine
// frame at this point, because the engine is given that frame to deactivate.
void CMainFrame::OnChildDestroyed(CMapChildFrame* child)
{
    if (m_lastCreated == child) m_lastCreated = nullptr;
    if (m_activeChild != child) return;
    if (CGisFrame* f = child->GetGisFrame(); f && m_pGisMain) m_pGisMain->OnGisFrameActivate(f, false);
    m_activeChild = nullptr;
    // The next child's activation follows from the MDI client; with none left the frame's own
    // menu and status panes return.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The call is queued, so another child may have become active by the time it runs;
            // that one is then left alone. With no current subwindow, null is passed on and the
            // type 0 menu and panes are chosen.
            if (!m_activeChild) {
                QMdiSubWindow* next = m_mdiArea ? m_mdiArea->currentSubWindow() : nullptr;
                onSubWindowActivated(next);
            }
        },
        Qt::QueuedConnection);
}

// Makes the window the active child: the old frame is deactivated, the new one activated, then the
// status bar and menu follow the frame type. Null, or a window that is not a map child, counts as
// no child and gives type 0.
void CMainFrame::onSubWindowActivated(QMdiSubWindow* window)
{
    auto* child = dynamic_cast<CMapChildFrame*>(window);
    // The client reports no active child while the program window itself is inactive; the
    // child stays the active one.
    if (!child && m_activeChild && GetChildren().contains(m_activeChild)) return;
    const CGisFrame* shown = child ? child->GetGisFrame() : nullptr;
    const int shownType = shown ? shown->GetType() : 0;
    // A repeated report for the same child stops here, so the engine gets no second activation and
    // the menu is not rebuilt. The status bar check lets the call through when the panes still
    // show another type, even if the child is unchanged.
    if (child == m_activeChild && m_wndStatusBar && m_wndStatusBar->GetConfiguration() == shownType) return;
    // The old frame is deactivated while m_activeChild still points to its child; after the
    // assignment below it could no longer be reached from here.
    if (m_activeChild && m_activeChild != child && m_pGisMain)
        if (CGisFrame* f = m_activeChild->GetGisFrame()) m_pGisMain->OnGisFrameActivate(f, false);
    m_activeChild = child;
    CGisFrame* frame = child ? child->GetGisFrame() : nullptr;
    if (frame && m_pGisMain) m_pGisMain->OnGisFrameActivate(frame, true);
    const int type = frame ? frame->GetType() : 0;
    if (m_wndStatusBar) m_wndStatusBar->SetConfiguration(type);
    showMenuForType(type);
}

// Rebuilds the menu bar from the engine's menu for this frame type. If the engine has none, the
// menu bar keeps what it shows.
void CMainFrame::showMenuForType(int type)
{
    plat::CMenu* menu = m_pGisMain ? m_pGisMain->GetMainMenuForGisFrameType(type) : nullptr;
    if (menu) menu->BuildInto(menuBar(), &m_dispatcher);
}

// Refreshes the window list at the end of a menu. Entries from an earlier call are found by their
// velta_window property and deleted first, so repeated calls do not pile up duplicates.
void CMainFrame::FillWindowMenu(QMenu* menu)
{
    if (!menu) return;
    bool isWindowMenu = false;
    // actions() returns a list of its own, so removing and deleting actions inside the loop does
    // not disturb the iteration.
    for (QAction* a : menu->actions()) {
        if (a->property("velta_window").isValid()) {
            menu->removeAction(a);
            delete a;
        } else if (a->data().toUInt() == kNewMap) {
            // The window menu is recognised by its New Map command, not by its title or position.
            // A menu without that command gets no list.
            isWindowMenu = true;
        }
    }
    if (!isWindowMenu) return;
    const QList<CMapChildFrame*> children = GetChildren();
    if (children.isEmpty()) return;
    QAction* sep = menu->addSeparator();
    sep->setProperty("velta_window", true);
    int n = 0;
    for (CMapChildFrame* c : children) {
        ++n;
        // The ampersand makes the first digit the access key: the second child appears as "2" and
        // its title, with the 2 underlined.
        QAction* a = menu->addAction(plat::Format(u"&%i %s", n, c->windowTitle()));
        a->setProperty("velta_window", true);
        a->setCheckable(true);
        a->setChecked(c == m_activeChild);
        // The action can outlive its window until the menu is next filled. The guarded pointer
        // turns null when the child is destroyed, and the click then does nothing.
        QPointer<CMapChildFrame> target(c);
        connect(a, &QAction::triggered, this, [this, target] {
            if (target && m_mdiArea) m_mdiArea->setActiveSubWindow(target);
        });
    }
}

CMapChildFrame* CMainFrame::createMapChild(bool report)
{
    if (!Hooks().createMap || !m_pGisMain) return nullptr;
    return CreateChild(Hooks().createMap(m_pGisMain, report));
}

// Opens the attribute table of a layer in a new child and returns its engine frame, or null when
// the layer, the hook, the engine or the child is not there. The frame belongs to the child
// window, so the caller must not delete it.
CGisFrame* CMainFrame::CreateAttributeTableWindow(CVectorGeoLayer* layer)
{
    if (!layer || !Hooks().createAttrBrowser || !m_pGisMain) return nullptr;
    const QString name = plat::LoadResString(10180);
    CMapChildFrame* child = CreateChild(Hooks().createAttrBrowser(m_pGisMain, layer, name));
    return child ? child->GetGisFrame() : nullptr;
}

// ---- WM_USER+105 -------------------------------------------------------------------------------

LRESULT CMainFrame::OnEngineUICommand(WPARAM wParam, LPARAM lParam)
{
    switch (wParam) {
    case 1: {
        // Only the low 32 bits count, so 0x80000001 is recognised even if it arrives sign-extended
        // as 0xFFFFFFFF80000001. Kind 1 gives 57600, kind 2 gives 5006, 0x80000001 gives 5017, and
        // other values are answered with 0.
        const uint32_t kind = uint32_t(uint64_t(lParam));
        const UINT command = kind == 1 ? kNewMap : kind == 2 ? kNewList : kind == 0x80000001u ? kNewReport : 0;
        if (!command) return 0;
        // The answer is the child this command made (activation by the window system comes
        // later, so the active child cannot tell).
        m_lastCreated = nullptr;
        // The command is run by a direct call, so its handler has finished before m_lastCreated is
        // read. If the user cancels the layer chooser for a new list, no child is made and the
        // answer is 0.
        WindowProc(WM_COMMAND, command, 0);
        CMapChildFrame* made = m_lastCreated;
        return made && made->GetGisFrame() ? LRESULT(made->GetGisFrame()) : 0;
    }
    case 2:
        return LRESULT(CreateAttributeTableWindow(reinterpret_cast<CVectorGeoLayer*>(lParam)));
    case 3: {
        const auto* text = reinterpret_cast<const char16_t*>(lParam);
        if (!text) return 0;
        const QString path = QString::fromUtf16(text);
        // The extension keeps its case here.
        if (path.endsWith(u".geoFrame"_s)) OpenFrameFile(path);
        else if (path.endsWith(u".geoProject"_s)) OpenWorkspace(path, true);
        return 0;
    }
    case 4: {
        const auto* text = reinterpret_cast<const char16_t*>(lParam);
        if (text) SaveWorkspace(QString::fromUtf16(text), false);
        return 0;
    }
    case 5:
    case 6: {
        auto* w = reinterpret_cast<QWidget*>(lParam);
        QMdiSubWindow* sub = nullptr;
        // The engine may name a widget deep inside a child, so the search starts at the widget
        // itself and climbs its parents to the first subwindow. A null widget finds none.
        for (QWidget* p = w; p && !sub; p = p->parentWidget()) sub = qobject_cast<QMdiSubWindow*>(p);
        // Subwindows that are not in this frame's own MDI area are ignored.
        if (!sub || !m_mdiArea || !m_mdiArea->subWindowList().contains(sub)) return 0;
        if (wParam == 5) m_mdiArea->setActiveSubWindow(sub);
        // Destroyed once the engine's walk that asked has returned.
        else sub->deleteLater();
        return 0;
    }
    }
    return 0;
}

// ---- Commands ----------------------------------------------------------------------------------

void CMainFrame::OnUpdateModified(plat::CCmdUI* ui) { ui->Enable(m_pGisMain && m_pGisMain->IsAnyLayerModified()); }
void CMainFrame::OnUpdateLayersExist(plat::CCmdUI* ui) { ui->Enable(m_pGisMain && m_pGisMain->GetLayersCount() > 0); }

void CMainFrame::OnSaveAll()
{
    if (m_pGisMain) m_pGisMain->SaveAll(true, this);
}

void CMainFrame::OnRevertLayers()
{
    if (m_pGisMain) m_pGisMain->RevertLayers(this);
}

void CMainFrame::OnCloseLayers()
{
    if (m_pGisMain) m_pGisMain->CloseLayers(this);
}

// Closes the layers first, then the windows, then resets the project name. Cancel, or a save that
// fails after Yes, returns before anything is closed; No goes on without saving.
void CMainFrame::OnCloseAll()
{
    if (!m_pGisMain) return;
    if (m_pGisMain->IsAnyLayerModified()) {
        const int answer = plat::MessageBox(this, u"Есть измененные слои. Сохранить их перед закрытием?"_s,
                                            velta::String(velta::IDR_MAINFRAME), plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
        if (answer == plat::IDCANCEL) return;
        if (answer == plat::IDYES && !m_pGisMain->SaveAll(false, nullptr)) return;
    }
    // The whole list is gathered before any layer is closed, so the indices cannot shift during
    // the loop.
    CGeoLayersArray all;
    for (int i = 0; i < m_pGisMain->GetLayersCount(); ++i) all.push_back(m_pGisMain->GetLayer(i));
    if (!all.isEmpty()) m_pGisMain->DoCloseLayers(&all, false);
    if (m_mdiArea) {
        for (QMdiSubWindow* w : m_mdiArea->subWindowList(QMdiArea::CreationOrder)) {
            // Windows of the platform layer get WM_CLOSE, so their own message handling decides
            // how they close; plain Qt subwindows are closed directly.
            if (auto* c = dynamic_cast<plat::CWnd*>(w)) c->SendMessage(plat::WM_CLOSE);
            else w->close();
        }
    }
    m_projectName = velta::String(velta::IDS_PROJECT_NAME);
}

void CMainFrame::OnNewMap() { createMapChild(false); }
void CMainFrame::OnNewReport() { createMapChild(true); }
void CMainFrame::OnUpdateNewMap(plat::CCmdUI* ui) { ui->Enable(bool(Hooks().createMap)); }

// Asks for one layer and opens its table. A chosen layer that is not a vector layer fails the cast
// and nothing opens.
void CMainFrame::OnNewList()
{
    if (!m_pGisMain) return;
    SChooseLayerParams params;
    params.m_multipleChoice = false;
    params.m_preselectAll = false;
    CGeoLayersArray chosen;
    if (m_pGisMain->RunLayerChooser(this, params, chosen) != plat::IDOK || chosen.isEmpty()) return;
    if (auto* v = dynamic_cast<CVectorGeoLayer*>(chosen.front())) CreateAttributeTableWindow(v);
}

void CMainFrame::OnImportTextFiles()
{
    if (!m_pGisMain) return;
    CImportFromTxtDlg dialog(m_pGisMain, this);
    dialog.DoModal();
}

// The public cadastral map for the active map, which needs a coordinate system.
void CMainFrame::OnPublicCadastralMap()
{
    // One resource string holds both refusal texts, separated by a bar: index 0 for no active map,
    // index 1 for a map without a projection. value() returns an empty text if a part is absent.
    const QStringList texts = velta::String(117).split(u'|');
    const auto refuse = [&](int index) {
        plat::MessageBox(this, texts.value(index), u"Сообщение"_s, plat::MB_OK | plat::MB_ICONERROR);
    };
    auto* map = m_pGisMain ? dynamic_cast<CPlainMap*>(m_pGisMain->GetActiveFrame(1)) : nullptr;
    if (!map) return refuse(0);
    if (!map->GetMapSettings() || map->GetMapSettings()->MapProjection.m_type == CGeoProjection::eNone) return refuse(1);
    // The dialog is owned by the map's window when there is one, otherwise by the main frame.
    CPublicCadastralMapDlg dialog(map, map->GetSafeHwnd() ? map->GetSafeHwnd() : this);
    dialog.DoModal();
}

void CMainFrame::OnUpdateNewList(plat::CCmdUI* ui)
{
    ui->Enable(Hooks().createAttrBrowser && m_pGisMain && m_pGisMain->GetLayersCount() > 0);
}

// CreateChild takes over the cloned frame; if cloning yields null, no window is made.
void CMainFrame::OnCloneWindow()
{
    CMapChildFrame* active = GetActiveChild();
    CGisFrame* frame = active ? active->GetGisFrame() : nullptr;
    if (frame) CreateChild(frame->CloneThisFrame());
}

// Only a handler earlier in the routing (the active frame or a plug-in) enables cloning.
void CMainFrame::OnUpdateCloneWindow(plat::CCmdUI* ui) { ui->Enable(false); }

void CMainFrame::OnNewVectorLayer()
{
    plat::CFileDialog dialog(false, QString(), QString(), plat::OFN_OVERWRITEPROMPT | plat::OFN_ENABLESIZING | plat::OFN_EXPLORER,
                             u"Векторные слои (*.geoind)|*.geoind||"_s, this);
    if (dialog.DoModal() != plat::IDOK) return;
    QString path = dialog.GetPathName();
    // CreateNewLayer is given the path without its extension. ".geoind" has seven characters, so
    // "roads.geoind" becomes "roads", whatever the letter case.
    if (path.endsWith(u".geoind"_s, Qt::CaseInsensitive)) path.chop(7);
    if (!m_pGisMain) return;
    if (CGisError* e = m_pGisMain->CreateNewLayer(path)) m_pGisMain->DisplayError(e);
}

void CMainFrame::OnUpdateNewVectorLayer(plat::CCmdUI* ui) { ui->Enable(m_pGisMain && m_pGisMain->HasStructureEditor()); }

void CMainFrame::OnQueryOnSelection()
{
    if (Hooks().createQueryLayerOnSelection) Hooks().createQueryLayerOnSelection(this);
}

void CMainFrame::OnUpdateQueryOnSelection(plat::CCmdUI* ui) { ui->Enable(bool(Hooks().createQueryLayerOnSelection)); }

void CMainFrame::OnSqlQuery()
{
    if (Hooks().sqlDialog) Hooks().sqlDialog(this);
}

void CMainFrame::OnUpdateSqlQuery(plat::CCmdUI* ui)
{
    ui->Enable(Hooks().sqlDialog && m_pGisMain && m_pGisMain->GetLayersCount() > 0);
}

void CMainFrame::OnUpdateField()
{
    CUpdateFieldDlg dialog(this, -1, -1);
    dialog.DoModal();
}

// Enabled as soon as one vector or query layer that is not read-only is found; the loop stops
// there. Without an engine the loop never runs and the command stays disabled.
void CMainFrame::OnUpdateUpdateField(plat::CCmdUI* ui)
{
    bool writable = false;
    for (int i = 0; m_pGisMain && i < m_pGisMain->GetLayersCount() && !writable; ++i) {
        const CGeoLayer* l = m_pGisMain->GetLayer(i);
        writable = (l->GetType() == CGeoLayer::TYPE_VECTOR || l->GetType() == CGeoLayer::TYPE_QUERY) && !l->m_readOnly;
    }
    ui->Enable(writable);
}

void CMainFrame::OnChangeStructure()
{
    if (m_pGisMain) m_pGisMain->ChangeLayerStructure(this);
}

void CMainFrame::OnPrevVersions()
{
    if (m_pGisMain) m_pGisMain->ShowPrevVersionsDialog(this, nullptr);
}

void CMainFrame::OnRasterReferencing()
{
    if (m_pGisMain) m_pGisMain->RasterReferencing(this);
}

void CMainFrame::OnUpdateRasterReferencing(plat::CCmdUI* ui) { ui->Enable(m_pGisMain && !m_pGisMain->IsActiveRasterReferencing()); }

void CMainFrame::OnRasterTransformer()
{
    if (m_pGisMain) m_pGisMain->RasterTransformerStart();
}

void CMainFrame::OnPyramidRaster()
{
    if (m_pGisMain) m_pGisMain->WebLayerCreateDialog();
}

void CMainFrame::OnOracleOpenLayer()
{
    if (m_pGisMain) m_pGisMain->OracleOpenLayer();
}

void CMainFrame::OnDatabaseUpdateLayers()
{
    if (m_pGisMain) m_pGisMain->DatabaseUpdateLayers();
}

void CMainFrame::OnOracleUploadLayer()
{
    if (m_pGisMain) m_pGisMain->OracleUploadLayer();
}

// Save a copy of a layer: the layer chooser, the file, the coordinate-system chooser, then the
// copy in the chosen system.
void CMainFrame::OnSaveLayerCopy()
{
    if (!m_pGisMain) return;
    SChooseLayerParams params;
    params.m_multipleChoice = false;
    params.m_preselectAll = false;
    CGeoLayersArray chosen;
    if (m_pGisMain->RunLayerChooser(this, params, chosen) != plat::IDOK || chosen.isEmpty()) return;
    auto* layer = dynamic_cast<CVectorGeoLayer*>(chosen.front());
    if (!layer) return;
    // The suggested name comes from the layer: "roads" is offered as "roads_copy".
    plat::CFileDialog dialog(false, QString(), layer->m_name + u"_copy"_s,
                             plat::OFN_OVERWRITEPROMPT | plat::OFN_ENABLESIZING | plat::OFN_EXPLORER,
                             u"Векторные слои (*.geoind)|*.geoind||"_s, this);
    if (dialog.DoModal() != plat::IDOK) return;
    const QString base = workspace::WithoutExtension(dialog.GetPathName());
    // The copy in the system chosen for it; Cancel makes nothing.
    CGeoProjectionNamed projection = layer->m_projection;
    CGeoLayersArray holding;
    holding.push_back(layer);
    if (CChooseProjectionDialog::Choose(this, projection, &holding) != plat::IDOK) return;
    // SaveLayerCopyToFile returns null on success; an error object is handed to the engine for
    // display.
    if (CVectorLoader* loader = m_pGisMain->GetVectorLoaderObject())
        if (CGisError* e = loader->SaveLayerCopyToFile(layer, base, &projection)) m_pGisMain->DisplayError(e);
}
