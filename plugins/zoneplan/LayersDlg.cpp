// The layers window, its list and questions, and the folder picker.
#include "plugins/zoneplan/LayersDlg.h"

#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "exchange/ExchangeParams.h"
#include "exchange/GisDataExchange.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/proj/GeoProjection.h"
#include "panels/projection/ChooseProjectionDialog.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PopupMenu.h"
#include "platform/ui/WinUser.h"
#include "plugins/zoneplan/TPLayer.h"
#include "plugins/zoneplan/ZoneplanApp.h"

#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeWidget>

using namespace Qt::StringLiterals;
using namespace plat;

namespace {

// Shows the plug-in's layer types in a filterable list and turns the window's buttons into work
// done by the task object m_tasks. The constructor gives m_tasks its question callbacks and wires
// the controls before the window is created; dialog initialisation then attaches the tree and
// fills it. Each row stores the index of its type in the plug-in's type vector, so filtering never
// breaks the way back from row to type. Row colours come from the type's current state and are
// refreshed by RedrawAll after work that may change it. Closing only hides the window, which lives
// until the object is destroyed.
CResizeableDialog::CControlLayout s_layersLayout[] = {
    {1001, 0, 0, 256, 0, {}},
    {1000, 0, 0, 256, 256, {}},
    {1, 0, 256, 0, 256, {}},
    {1008, 0, 256, 0, 256, {}},
    {1006, 0, 256, 0, 256, {}},
    {1013, 0, 256, 0, 256, {}},
    {1007, 0, 256, 0, 256, {}},
    {0, 0, 0, 0, 0, {}},
};

// A function-local static is built on first use, so the hook can be set at any time, even during
// start-up of other units.
zoneplan::BrowseForFolderHook& FolderHook()
{
    static zoneplan::BrowseForFolderHook hook;
    return hook;
}

// A COLORREF keeps red in its lowest byte, so kColorError 0x8080F0 becomes red 240, green 128,
// blue 128.
QColor ToColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

}  // namespace

// ---- Questions ----------------------------------------------------------------------------

BOOL CButtonsDialog::OnCommand(WPARAM wParam, LPARAM)
{
    // The low word of wParam is the control id. It becomes the result of DoModal, which is how
    // askLayerExists gets 1009, 1010 or 1011 without a handler per button.
    const UINT id = LOWORD(wParam);
    if (id == 0) return FALSE;
    EndDialog(int(id));
    return TRUE;
}

bool CButtonsDialog_LayExists::OnInitDialog()
{
    CButtonsDialog::OnInitDialog();
    // The wording is read back from the control, so the template stays the only place that holds
    // it; just the placeholder is replaced.
    SetDlgItemText(1012, GetDlgItemText(1012).replace(u"%name%"_s, m_name));
    return true;
}

// Passing an empty function brings the real folder dialog back.
void zoneplan::SetBrowseForFolderHook(BrowseForFolderHook hook) { FolderHook() = std::move(hook); }

// The folder argument is written only on success, so a cancelled choice leaves the caller's value
// as it was.
bool zoneplan::BrowseForFolder(QString& folder, const QString& initial, QWidget* owner, QString& error)
{
    error.clear();
    QString chosen = initial;
    bool ok = false;
    if (FolderHook()) {
        // The hook receives the initial folder and may overwrite it. Returning true with an empty
        // path still counts as a cancel below.
        ok = FolderHook()(chosen);
    } else {
        chosen = QFileDialog::getExistingDirectory(owner, QString(), initial);
        ok = !chosen.isEmpty();
    }
    if (!ok || chosen.isEmpty()) return false;
    // Callers append a file name directly, so "D:/out" has to become "D:/out/".
    if (!chosen.endsWith(u'/')) chosen += u'/';
    folder = chosen;
    return true;
}

// ---- The list -------------------------------------------------------------------------------

void CLayerListCtrl::Attach(QTreeWidget* list, CLayersDlg* dialog)
{
    // The pointers are stored before the null check; with a null list the other methods that need
    // the tree return early.
    m_list = list;
    m_dialog = dialog;
    if (!list) return;
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setRootIsDecorated(false);
    list->setColumnCount(2);
    list->setHeaderLabels({u"Наименование"_s, u"Описание"_s});
    list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list->setColumnWidth(0, 150);
    list->setColumnWidth(1, 300);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The tree is the context object, so the connection ends with it. The signal's point is in
    // viewport coordinates, hence the mapping through the viewport and not through the tree
    // itself.
    QObject::connect(list, &QWidget::customContextMenuRequested, list,
                     [this](const QPoint& at) { OnContextMenu(m_list->viewport()->mapToGlobal(at)); });
}

COLORREF CLayerListCtrl::OnGetCellBkColor(int row, int)
{
    return m_dialog ? m_dialog->GetItemColor(m_dialog->GetRowType(row)) : CLayersDlg::kColorNone;
}

// Recolours the rows that exist and keeps the selection; adding or removing rows is the work of
// FillList.
void CLayerListCtrl::RedrawAll()
{
    if (!m_list) return;
    const QColor text = m_list->palette().color(QPalette::Text);
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = m_list->topLevelItem(row);
        const QColor back = ToColor(OnGetCellBkColor(row, 0));
        for (int column = 0; column < 2; ++column) {
            item->setBackground(column, back);
            item->setForeground(column, text);
        }
    }
    m_list->viewport()->update();
}

void CLayerListCtrl::OnContextMenu(QPoint screenPoint)
{
    if (!m_dialog) return;
    CGisMain* gis = m_dialog->GetPlugin()->m_pGisMain;
    std::vector<TP_Layer*> candidates;
    // A selected type can be converted when the first open layer with its exact name is a vector
    // layer that CheckLayer turns down. The search ends at that first name match, even if the
    // layer is of another kind.
    for (int row : m_dialog->GetSelectedRows()) {
        TP_Layer* type = m_dialog->GetRowType(row);
        if (!type) continue;
        for (int i = 0; i < gis->GetLayersCount(); ++i) {
            CGeoLayer* layer = gis->GetLayer(i);
            if (!layer || layer->m_name != type->GetName()) continue;
            auto* vector = dynamic_cast<CVectorGeoLayer*>(layer);
            if (vector && layer->GetType() == CGeoLayer::TYPE_VECTOR && !type->CheckLayer(vector))
                candidates.push_back(type);
            break;
        }
    }
    plat::CMenu menu;
    if (!candidates.empty()) menu.AppendMenu(plat::MF_STRING, 1, u"Конвертировать выделенное"_s);
    menu.AppendMenu(plat::MF_STRING, 2, u"Назначить человеческие имена для активной карты"_s);
    menu.AppendMenu(plat::MF_STRING, 3, u"Назначить файловые имена для активной карты"_s);
    // With TPM_RETURNCMD the call returns the chosen id, or 0 when the menu is dismissed, and 0
    // matches neither branch below.
    const UINT chosen = plat::TrackPopupMenu(menu, plat::TPM_RETURNCMD | plat::TPM_LEFTALIGN | plat::TPM_RIGHTBUTTON,
                                             screenPoint.x(), screenPoint.y(), m_list);
    if (chosen == 1) {
        for (TP_Layer* type : candidates) {
            // Each type gets a fresh error text, so one failure is reported and the loop goes on
            // with the next type.
            QString error;
            if (!type->ConvertLayer(&error) && !error.isEmpty())
                plat::MessageBox(m_dialog->GetDialog(), error, u"Ошибка"_s, plat::MB_OK | plat::MB_ICONWARNING);
        }
        RedrawAll();
    } else if (chosen == 2 || chosen == 3) {
        auto* map = dynamic_cast<CPlainMap*>(gis->GetActiveFrame(CGisFrame::TYPE_MAP));
        if (!map) return;
        for (int i = 0; i < map->GetLayersCount(); ++i) {
            auto* entry = dynamic_cast<CVectorMapLayer*>(map->GetLayer(i));
            if (!entry || !entry->m_vectorLayer) continue;
            // Map entries are tied to types by comparing layer pointers, not names. Entries whose
            // layer is bound to no type keep their current name.
            for (TP_Layer* type : m_dialog->GetPlugin()->GetTPLayers())
                if (CVectorGeoLayer* bound = type->GetLayer(); bound && bound == entry->m_vectorLayer) {
                    // Only the map entry is renamed. The layer's own m_name stays untouched, which
                    // is what lets command 3 restore the file name later.
                    entry->m_name = chosen == 2 ? type->GetViewName() : bound->m_name;
                    break;
                }
        }
        // Entries were changed directly, so the engine is told once, after the whole loop.
        gis->OnMapLayersContentChanged(map, nullptr);
    }
}

// ---- The window -----------------------------------------------------------------------------

CLayersDlg::CLayersDlg(ZONEPLAN_APP* plugin)
    : CResizeableDialogEx(plugin->GetPluginResources(), plugin->m_pGisMain->GetMainWindow(), 1001, s_layersLayout),
      m_plugin(plugin), m_types(&plugin->GetTPLayers()), m_tasks(plugin->m_pGisMain, &plugin->GetTPLayers(), nullptr)
{
    const CResourceModule* resources = plugin->GetPluginResources();
    // The callbacks ask for GetDialog() when they run, not here, because the window does not exist
    // yet at this point.
    m_tasks.m_questions.askLayerExists = [this, resources](const QString& name) {
        CButtonsDialog_LayExists question(resources, GetDialog(), name);
        return int(question.DoModal());
    };
    m_tasks.m_questions.browseForFolder = [this](QString& folder, QString& error) {
        return zoneplan::BrowseForFolder(folder, QString(), GetDialog(), error);
    };
    m_tasks.m_questions.askGmlFile = [this](QString& path) {
        plat::CFileDialog dialog(true, u"gml"_s, QString(), plat::OFN_FILEMUSTEXIST | plat::OFN_HIDEREADONLY,
                                 u"GML|*.gml||"_s, GetDialog());
        if (dialog.DoModal() != plat::IDOK) return false;
        path = dialog.GetPathName();
        return !path.isEmpty();
    };
    m_tasks.m_questions.chooseProjection = [this](CGeoProjectionNamed& projection) {
        return CChooseProjectionDialog::Choose(GetDialog(), projection, nullptr) == plat::IDOK;
    };
    m_tasks.m_questions.showError = [this](const QString& text) { ShowError(text); };

    OnControl(1001, EN_CHANGE, [this] { OnFilterChanged(); });
    OnControl(1002, BN_CLICKED, [this] { OnFilterChanged(); });
    OnControl(1008, BN_CLICKED, [this] { OnAdd(); });
    OnControl(1006, BN_CLICKED, [this] { OnExport(); });
    OnControl(1007, BN_CLICKED, [this] { OnImport(); });
    OnControl(1013, BN_CLICKED, [] {});
    // Creation comes after the wiring, so the callbacks and handlers are in place before the
    // window can send anything.
    Create(1001, plugin->m_pGisMain->GetMainWindow());
    if (QDialog* d = GetDialog()) d->hide();
}

// The window goes first, while m_list still exists; the tree's context menu handler points into
// that member.
CLayersDlg::~CLayersDlg() { DestroyWindow(); }

bool CLayersDlg::OnInitDialog()
{
    CResizeableDialogEx::OnInitDialog();
    if (QWidget* hidden = GetDlgItem(1013)) hidden->hide();
    // If control 1000 is not a tree widget the cast gives null, and both Attach and FillList then
    // leave the window without rows.
    m_list.Attach(qobject_cast<QTreeWidget*>(GetDlgItem(1000)), this);
    FillList();
    return true;
}

void CLayersDlg::ShowError(const QString& text)
{
    plat::MessageBox(GetDialog(), text, u"Ошибка"_s, plat::MB_OK | plat::MB_ICONWARNING);
}

// A row number is not a type index. With only types 0 and 4 passing the filter, row 1 gives type
// 4. A missing row or an index outside the vector gives null.
TP_Layer* CLayersDlg::GetRowType(int row) const
{
    QTreeWidget* list = m_list.GetList();
    QTreeWidgetItem* item = list ? list->topLevelItem(row) : nullptr;
    if (!item) return nullptr;
    const int index = item->data(0, Qt::UserRole).toInt();
    return index >= 0 && size_t(index) < m_types->size() ? (*m_types)[size_t(index)] : nullptr;
}

// Rows come back from top to bottom whatever the order of clicking, so the first one is the
// topmost selected row.
std::vector<int> CLayersDlg::GetSelectedRows() const
{
    std::vector<int> rows;
    QTreeWidget* list = m_list.GetList();
    if (!list) return rows;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        if (list->topLevelItem(row)->isSelected()) rows.push_back(row);
    return rows;
}

COLORREF CLayersDlg::GetItemColor(TP_Layer* type)
{
    if (!type) return kColorNone;
    // An error outranks a bound layer: a type that has both is shown in kColorError.
    if (!type->GetError().isEmpty()) return kColorError;
    if (type->GetLayer()) return kColorBound;
    return kColorNone;
}

void CLayersDlg::FillList()
{
    QTreeWidget* list = m_list.GetList();
    if (!list) return;
    // Only the typed text is converted to upper case here; the comparison relies on GetSearchKey
    // returning upper case too.
    const QString search = GetDlgItemText(1001).toUpper();
    const bool loadedOnly = IsDlgButtonChecked(1002) == BST_CHECKED;
    // Clearing deletes the items, so every filter change also drops the selection.
    list->clear();
    for (size_t i = 0; i < m_types->size(); ++i) {
        TP_Layer* type = (*m_types)[i];
        // "Loaded only" also keeps types with an error, so a rejected layer does not vanish from
        // view.
        if (loadedOnly && type->GetError().isEmpty() && !type->GetLayer()) continue;
        if (!search.isEmpty() && !type->GetSearchKey().contains(search)) continue;
        auto* item = new QTreeWidgetItem(list, QStringList{type->GetName(), type->GetDescription()});
        item->setData(0, Qt::UserRole, int(i));
    }
    m_list.RedrawAll();
}

void CLayersDlg::OnFilterChanged() { FillList(); }

void CLayersDlg::CheckNewLayers()
{
    CGisMain* gis = m_plugin->m_pGisMain;
    const int count = gis->GetLayersCount();
    if (count == 0) return;
    CGeoLayer* last = gis->GetLayer(count - 1);
    // A cheap exit for repeated calls: it looks only at the last layer and relies on new layers
    // being appended with growing UIDs. m_lastUid starts at -1, so the first call goes through the
    // layers already open.
    if (!last || last->m_uid <= m_lastUid) return;
    bool found = false;
    // The maximum is collected apart from m_lastUid, so the threshold stays fixed during the loop.
    // With m_lastUid 7 and new layers 9 and 8, raising it at once to 9 would skip layer 8.
    int64_t highest = m_lastUid;
    for (int i = 0; i < count; ++i) {
        CGeoLayer* layer = gis->GetLayer(i);
        if (!layer || layer->m_uid <= m_lastUid) continue;
        highest = std::max(highest, layer->m_uid);
        if (auto* vector = dynamic_cast<CVectorGeoLayer*>(layer); vector && m_plugin->FindTPLayer(vector)) found = true;
    }
    m_lastUid = highest;
    if (found) RedrawAll();
}

bool CLayersDlg::EnsureLayer(TP_Layer* type, const CGeoProjectionNamed* projection, QString& error)
{
    return m_tasks.EnsureLayer(type, projection, error);
}

void CLayersDlg::OnAdd()
{
    const std::vector<int> rows = GetSelectedRows();
    if (rows.empty()) {
        ShowError(u"Не выделен слой"_s);
        return;
    }
    // Only the topmost selected row is handled, and no projection is passed. An empty error
    // afterwards means there is nothing to report, for example after a cancel.
    QString error;
    // A rejected layer turns its row red, so the rows are repainted either way.
    EnsureLayer(GetRowType(rows.front()), nullptr, error);
    RedrawAll();
    if (!error.isEmpty()) ShowError(error);
}

void CLayersDlg::OnExport()
{
    std::vector<TP_Layer*> chosen;
    // Types without a layer are left out silently; if none remains, the folder is not even asked
    // for.
    for (int row : GetSelectedRows())
        if (TP_Layer* type = GetRowType(row); type && type->GetLayer()) chosen.push_back(type);
    if (chosen.empty()) return;
    QString folder, error;
    if (!zoneplan::BrowseForFolder(folder, QString(), GetDialog(), error)) {
        if (!error.isEmpty()) ShowError(error);
        return;
    }
    CGisDataExchange* exchange = m_plugin->m_pGisMain->GetDataExchange();
    if (!exchange) return;
    for (TP_Layer* type : chosen) {
        CVectorGeoLayer* layer = type->GetLayer();
        SExportParams params;
        params.m_format = 1;
        params.m_layers = {layer->m_uid};
        // The folder already ends with a slash, so "D:/out/" and a type named ROADS give
        // "D:/out/ROADS.mif".
        params.m_target = folder + type->GetName() + u".mif"_s;
        // The first failure ends the export; files written for earlier types stay on disk.
        if (CGisError* e = exchange->ExportLayerToMif(layer, params.m_target, &params)) {
            ShowError(e->m_text);
            return;
        }
    }
}

void CLayersDlg::OnImport()
{
    m_tasks.OnImport();
    // An import can bind layers to types, so the colours are refreshed whether or not it
    // succeeded.
    RedrawAll();
}

void CLayersDlg::OnClose()
{
    if (QDialog* d = GetDialog()) d->hide();
    // The flag is cleared before the menus are updated, so whatever reads it during the update
    // sees the new state.
    m_plugin->m_showLayerWindow = false;
    m_plugin->m_pGisMain->UpdateMainMenus();
}
