/*
 * Lets the user pick one or several map layers from a filtered, optionally folder-grouped list, or
 * settles the pick without a window when there is nothing to choose between. Parameters fix which
 * layers are offered; FillList then narrows them by the check boxes and the filter text and
 * rebuilds the tree. Rows carry their kind and a layer pointer in item data, and OnOK reads these
 * back into m_chosen. Run hands that result to the caller. OnInitDialog has to set the boxes and
 * filter text before the first FillList, because FillList takes its state from the controls.
 */
#include "panels/chooser/ChooseLayerDialog.h"

#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "core/settings/UISettings.h"
#include "foundation/resource/GRString.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinUser.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>

namespace {

// Item roles: the layer, and what the row is.
constexpr int kLayerRole = Qt::UserRole;
constexpr int kRowRole = Qt::UserRole + 1;
// A missing role reads as 0, which is ROW_ALL, so a new sort of row must set kRowRole explicitly.
enum ERow { ROW_ALL = 0, ROW_LAYER = 1, ROW_GROUP = 2 };

CGeoLayer* LayerOf(const QTreeWidgetItem* item)
{
    // The pointer travels as an integer and the item does not own the layer. It is null for the
    // ROW_ALL row.
    return reinterpret_cast<CGeoLayer*>(item->data(0, kLayerRole).value<quintptr>());
}

// The folder of a storage path: up to its last "/"; empty when there is none.
QString FolderOf(const CGeoLayer* layer)
{
    const QString path = layer->GetStoragePath();
    const qsizetype cut = path.lastIndexOf(u'/');
    // "a/b/c" gives "a/b". A path whose only "/" is its first character gives an empty folder too,
    // and so counts as having none.
    return cut < 0 ? QString() : path.left(cut);
}

// Rows in the order the list shows them.
QList<QTreeWidgetItem*> RowsInOrder(QTreeWidget* list)
{
    // Goes two levels deep, which is all FillList builds. Group headers are left out but their
    // children are kept, so callers see the same sequence with grouping on or off.
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = list->topLevelItem(i);
        if (top->data(0, kRowRole).toInt() != ROW_GROUP) rows << top;
        for (int j = 0; j < top->childCount(); ++j) rows << top->child(j);
    }
    return rows;
}

}  // namespace

CChooseLayerDialog::CChooseLayerDialog(QWidget* parent, const SParams& params)
    : plat::CDialog(IDD, parent), m_params(params)
{
}

CChooseLayerDialog::~CChooseLayerDialog() = default;

int CChooseLayerDialog::Run(QWidget* owner, const SParams& params, CGeoLayersArray& chosen)
{
    CChooseLayerDialog dialog(owner, params);
    const int result = dialog.DoModal(params.m_autoPick);
    // Cleared before the result is checked, so after a cancel the caller holds an empty array and
    // not its earlier contents.
    chosen.clear();
    if (result == plat::IDOK) chosen = dialog.m_chosen;
    return result;
}

QTreeWidget* CChooseLayerDialog::list() const { return qobject_cast<QTreeWidget*>(GetDlgItem(IDC_LIST)); }

// The first source that applies wins: the explicit candidates as given, then the map's entries
// without groups, then the application's layers without layout layers. A layer entered twice in
// the map is offered once.
QList<CGeoLayer*> CChooseLayerDialog::offered() const
{
    QList<CGeoLayer*> layers;
    if (!m_params.m_candidates.isEmpty()) return m_params.m_candidates;
    if (m_params.m_map) {
        for (int i = 0; i < m_params.m_map->GetLayersCount(); ++i) {
            CMapLayer* entry = m_params.m_map->GetLayer(i);
            if (!entry || entry->GetKind() == CMapLayer::KIND_GROUP) continue;
            if (!layers.contains(entry->m_layer)) layers << entry->m_layer;
        }
        return layers;
    }
    if (CGisMain* gis = CGisMain::GetGisMain())
        for (int i = 0; i < gis->GetLayersCount(); ++i)
            if (CGeoLayer* l = gis->GetLayer(i); l && !l->m_layoutLayer) layers << l;
    return layers;
}

// A vector layer counts as working when it is the target of the map in the parameters or of any
// open frame that is a CPlainMap.
bool CChooseLayerDialog::isWorkingLayer(const CGeoLayer* layer) const
{
    if (layer->GetType() != CGeoLayer::TYPE_VECTOR) return false;
    if (m_params.m_map && m_params.m_map->GetTargetLayer() == layer->m_uid) return true;
    if (CGisMain* gis = CGisMain::GetGisMain())
        for (int i = 0; i < gis->GetFramesCount(); ++i)
            if (auto* map = dynamic_cast<CPlainMap*>(gis->GetFrame(i)); map && map->GetTargetLayer() == layer->m_uid)
                return true;
    return false;
}

// With autoPick, no layer means cancel and a single one is returned at once, both without a
// window. The counts are taken before the check boxes and filter text, which act only in FillList.
int CChooseLayerDialog::DoModal(bool autoPick)
{
    if (autoPick) {
        m_chosen.clear();
        if (m_params.m_candidates.isEmpty() && m_params.m_map) {
            const CPlainMap* map = m_params.m_map;
            if (map->GetLayersCount() == 0) return plat::IDCANCEL;
            if (map->GetLayersCount() == 1) {
                CMapLayer* entry = map->GetLayer(0);
                if (!entry || !entry->m_layer) return plat::IDCANCEL;
                m_chosen.Add(entry->m_layer);
                return plat::IDOK;
            }
        } else {
            const QList<CGeoLayer*> layers = offered();
            if (layers.isEmpty()) return plat::IDCANCEL;
            if (layers.size() == 1) {
                m_chosen.Add(layers.front());
                return plat::IDOK;
            }
        }
    }
    return int(plat::CDialog::DoModal());
}

bool CChooseLayerDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    if (!m_params.m_title.isEmpty()) {
        SetWindowText(m_params.m_title);
    } else {
        const QString caption = GetWindowText();
        const qsizetype cut = caption.indexOf(u'/');
        // The caption resource can hold two variants: "A/B" becomes "B" for multiple choice and
        // "A" for single choice.
        if (cut >= 0) SetWindowText(m_params.m_multipleChoice ? caption.mid(cut + 1) : caption.left(cut));
    }
    const struct {
        int id;
        bool allowed;
    } boxes[] = {{IDC_VECTOR, m_params.m_showVector}, {IDC_RASTER, m_params.m_showRaster},
                 {IDC_QUERY, m_params.m_showQuery},   {IDC_READONLY, m_params.m_showReadOnly},
                 {IDC_WRITABLE, m_params.m_showWritable}};
    // A kind that is not allowed is both unchecked and disabled, so the user cannot bring it back
    // and FillList keeps it out.
    for (const auto& b : boxes) {
        CheckDlgButton(b.id, b.allowed ? 1 : 0);
        if (QWidget* w = GetDlgItem(b.id)) w->setEnabled(b.allowed);
    }
    CUISettings* ui = CGisMain::GetGisMain() ? CGisMain::GetGisMain()->GetUISettings() : nullptr;
    // Must precede FillList, which writes the state of this box back to the settings.
    CheckDlgButton(IDC_GROUP, ui && ui->GroupByLocation ? 1 : 0);

    QTreeWidget* l = list();
    if (!l) {
        EndDialog(plat::IDCANCEL);
        return true;
    }
    l->setSelectionMode(m_params.m_multipleChoice ? QAbstractItemView::ExtendedSelection
                                                  : QAbstractItemView::SingleSelection);
    l->setSelectionBehavior(QAbstractItemView::SelectRows);
    l->setColumnCount(2);
    l->setHeaderLabels({CGRString(IDS_COLUMN_NAME), CGRString(IDS_COLUMN_READONLY)});
    l->setColumnWidth(0, 480);
    l->setColumnWidth(1, 100);
    l->headerItem()->setTextAlignment(1, Qt::AlignHCenter);
    SetDlgItemText(IDC_FILTER, m_params.m_filter);
    FillList();
    if (m_params.m_multipleChoice && m_params.m_preselectAll) {
        const QList<QTreeWidgetItem*> rows = RowsInOrder(l);
        // The first row is the one standing for all layers, so OnOK will take everything listed.
        if (!rows.isEmpty()) rows.front()->setSelected(true);
    }
    const int rows = int(RowsInOrder(l).size());
    // In multiple choice the row for all layers is present even with no layers, so a count of 1
    // there means the same as 0 in single choice.
    if (rows == 0 || (m_params.m_multipleChoice && rows == 1)) {
        EndDialog(plat::IDCANCEL);
        return true;
    }
    // Connected after the first fill, so setting up the controls above does not trigger refills.
    OnControl(IDC_FILTER, plat::EN_CHANGE, [this] { FillList(); });
    OnControlRange(IDC_WRITABLE, IDC_GROUP, plat::BN_CLICKED, [this](UINT) { FillList(); });
    OnControl(IDC_LIST, plat::NM_DBLCLK, [this] { OnOK(); });
    if (QWidget* f = GetDlgItem(IDC_FILTER)) f->setFocus();
    return false;
}

// Rebuilds the tree from the controls. Clearing deletes the items, so row pointers and the
// selection do not survive a call.
void CChooseLayerDialog::FillList()
{
    QTreeWidget* l = list();
    if (!l) return;
    l->clear();
    const bool vector = IsDlgButtonChecked(IDC_VECTOR) != 0, raster = IsDlgButtonChecked(IDC_RASTER) != 0,
               query = IsDlgButtonChecked(IDC_QUERY) != 0, readOnly = IsDlgButtonChecked(IDC_READONLY) != 0,
               writable = IsDlgButtonChecked(IDC_WRITABLE) != 0, group = IsDlgButtonChecked(IDC_GROUP) != 0;
    const QString filter = GetDlgItemText(IDC_FILTER).toLower();
    if (CGisMain* gis = CGisMain::GetGisMain(); gis && gis->GetUISettings()) gis->GetUISettings()->GroupByLocation = group;
    l->setRootIsDecorated(false);

    auto makeGroup = [l](const QString& header) {
        auto* g = new QTreeWidgetItem(l, {header});
        g->setData(0, kRowRole, int(ROW_GROUP));
        // Enabled but not selectable, so a header cannot become part of the choice.
        g->setFlags(Qt::ItemIsEnabled);
        g->setFirstColumnSpanned(true);
        g->setExpanded(true);
        return g;
    };
    auto makeRow = [l](QTreeWidgetItem* groupItem, const QString& text, CGeoLayer* layer, int kind) {
        auto* item = groupItem ? new QTreeWidgetItem(groupItem, {text}) : new QTreeWidgetItem(l, {text});
        item->setData(0, kLayerRole, QVariant::fromValue(quintptr(layer)));
        item->setData(0, kRowRole, kind);
        item->setTextAlignment(1, Qt::AlignHCenter);
        return item;
    };

    // Created before the other rows, since OnOK looks for ROW_ALL only at the front.
    if (m_params.m_multipleChoice)
        makeRow(group ? makeGroup(CGRString(IDS_ALL_GROUP)) : nullptr, CGRString(IDS_ALL_LAYERS), nullptr, ROW_ALL);

    QList<QPair<QString, QTreeWidgetItem*>> folders;
    QTreeWidgetItem* noFolder = nullptr;
    QList<CGeoLayer*> listed;
    for (CGeoLayer* layer : offered()) {
        if (!layer) break;
        const int type = layer->GetType();
        if ((type == CGeoLayer::TYPE_VECTOR && !vector) || (type == CGeoLayer::TYPE_RASTER && !raster) ||
            (type == CGeoLayer::TYPE_QUERY && !query))
            continue;
        if (!m_params.m_further && isWorkingLayer(layer)) continue;
        if (layer->m_readOnly ? !readOnly : !writable) continue;
        // Matches a part of the name regardless of case; the filter was lowered above.
        if (!filter.isEmpty() && !layer->m_name.toLower().contains(filter)) continue;
        listed << layer;
    }
    // Folder groups in order of first use; the group of layers without a folder after them.
    if (group) {
        // Headers are created before layer rows because top-level items keep their creation order.
        // Layers in folders b, none, a, b give the headers b, a, then the one for no folder.
        for (CGeoLayer* layer : listed) {
            const QString folder = FolderOf(layer);
            if (folder.isEmpty()) continue;
            bool known = false;
            for (const auto& f : folders) known = known || f.first == folder;
            if (!known) folders.append({folder, makeGroup(folder)});
        }
        for (CGeoLayer* layer : listed)
            if (FolderOf(layer).isEmpty()) {
                noFolder = makeGroup(CGRString(IDS_NO_FOLDER));
                break;
            }
    }
    for (CGeoLayer* layer : listed) {
        QTreeWidgetItem* parent = nullptr;
        if (group) {
            const QString folder = FolderOf(layer);
            // Holds only for an empty folder; any other folder got its header in the pass above.
            // Without grouping the parent stays null and the row goes to the top level.
            parent = noFolder;
            for (const auto& f : folders)
                if (f.first == folder) parent = f.second;
        }
        QTreeWidgetItem* row = makeRow(parent, layer->m_name, layer, ROW_LAYER);
        if (layer->m_readOnly) row->setText(1, QStringLiteral("X"));
    }
    l->setRootIsDecorated(group);
    l->expandAll();
}

void CChooseLayerDialog::OnOK()
{
    m_chosen.clear();
    QTreeWidget* l = list();
    const QList<QTreeWidgetItem*> rows = l ? RowsInOrder(l) : QList<QTreeWidgetItem*>();
    // Selecting the row for all layers overrides the other selections, but takes only layers that
    // passed the current filters.
    const bool all = !rows.isEmpty() && rows.front()->data(0, kRowRole).toInt() == ROW_ALL && rows.front()->isSelected();
    for (QTreeWidgetItem* row : rows) {
        if (row->data(0, kRowRole).toInt() != ROW_LAYER) continue;
        if (all || row->isSelected()) m_chosen.Add(LayerOf(row));
    }
    // Returning without the base OnOK keeps the dialog open for another try.
    if (m_chosen.isEmpty()) {
        plat::MessageBox(GetDialog(), CGRString(IDS_NOTHING_CHOSEN), QString(), plat::MB_OK | plat::MB_ICONERROR);
        return;
    }
    plat::CDialog::OnOK();
}
