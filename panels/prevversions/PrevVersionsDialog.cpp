/*
 * Drives the window of the viewer: it moves filter values between controls and members, shows the
 * found records in a virtual table and draws the selected states on a small map. OnOK copies the
 * controls into the members through UpdateData and calls SearchRecords, whose results reach the
 * table through ResetListModel. A selection change leads to UpdatePreview, which rebuilds a
 * temporary layer from the stored records. Table rows are indexes into m_records, so the selection
 * is dropped before that list is freed. Without a window, m_selection stands in for the table's
 * selection.
 */
#include "panels/prevversions/PrevVersionsDialog.h"

#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "foundation/controls/ColorControl.h"
#include "foundation/busy/BusyScope.h"
#include "foundation/error/GisError.h"
#include "foundation/lzw/LZWDecoderAsm.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/store/LayerFileFormat.h"
#include "model/store/RandomAccessFile.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorStoreHooks.h"
#include "platform/text/Format.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PopupMenu.h"
#include "render/styles/StyleCatalog.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>
#include <set>

using namespace Qt::StringLiterals;

namespace {

constexpr char16_t kDateFormat[] = u"yyyy.MM.dd - HH:mm:ss";

// Joins the two halves into one count of 100-nanosecond units, so that times can be divided and
// compared as plain integers.
uint64_t TimeValue(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// The picker's time as it shows it, to the second.
FILETIME FromDateTime(const QDateTime& local)
{
    // FILETIME counts 100 ns units from 1601 and Qt counts from 1970; the two epochs lie
    // 11644473600000 ms apart. The start of 1970 in UTC therefore gives 11644473600000 * 10000 =
    // 116444736000000000. The fraction of a second is dropped because the display format does not
    // show it.
    const uint64_t v = uint64_t(local.toSecsSinceEpoch() * 1000 + 11644473600000LL) * 10000;
    return {uint32_t(v), uint32_t(v >> 32)};
}

// The way back from FromDateTime: the division by 10000 turns 100 ns units into milliseconds, and
// the result is shown in local time although the bound itself is kept in UTC.
QDateTime ToDateTime(const FILETIME& t)
{
    return QDateTime::fromMSecsSinceEpoch(int64_t(TimeValue(t) / 10000) - 11644473600000LL, Qt::UTC).toLocalTime();
}

}  // namespace

// A date-time picker with its check box: unchecked, the bound is off.
class CCheckedDateTime : public QWidget {
public:
    // The edit starts disabled to match the unchecked box, and the toggled signal keeps the two in
    // step afterwards. Code that blocks the box's signals has to enable or disable the edit
    // itself, as DoDataExchange does.
    explicit CCheckedDateTime(QWidget* parent) : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        m_check = new QCheckBox(this);
        m_edit = new QDateTimeEdit(QDateTime::currentDateTime(), this);
        m_edit->setDisplayFormat(QString::fromUtf16(kDateFormat));
        m_edit->setTimeSpec(Qt::LocalTime);
        row->addWidget(m_check);
        row->addWidget(m_edit, 1);
        m_edit->setEnabled(false);
        QObject::connect(m_check, &QCheckBox::toggled, m_edit, &QWidget::setEnabled);
    }
    QCheckBox* m_check;
    QDateTimeEdit* m_edit;
};

// The virtual list: every cell's text is made when it is drawn.
class CPrevVersionsModel : public QAbstractTableModel {
public:
    // The column text is a flat list of title and width pairs parted by bars: "A|60|B|120" gives
    // the titles A and B with widths 60 and 120. A last title without a width is ignored, and a
    // width that is not a number becomes 0.
    CPrevVersionsModel(CPrevVersionsDialog* dialog, QObject* parent) : QAbstractTableModel(parent), m_dialog(dialog)
    {
        const QStringList pieces = QString(CGRString(CPrevVersionsDialog::IDS_COLUMNS)).split(u'|');
        for (int i = 0; i + 1 < pieces.size(); i += 2) {
            m_titles << pieces[i];
            m_widths << pieces[i + 1].toInt();
        }
    }
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(m_dialog->m_records.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(m_titles.size()); }
    // Whether the row is selected is asked at drawing time, because column 6 reads the attribute
    // row from the layer's log and does so just for selected rows. Until m_view is set, rows count
    // as unselected.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        const bool selected = m_view && m_view->selectionModel() && m_view->selectionModel()->isRowSelected(index.row(), {});
        return m_dialog->GetCellText(index.row(), index.column(), selected);
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section < m_titles.size()) return m_titles[section];
        return QAbstractTableModel::headerData(section, o, role);
    }
    void Reset()
    {
        beginResetModel();
        endResetModel();
    }
    void RowsChanged(int first, int last) { emit dataChanged(index(first, 0), index(last, columnCount({}) - 1)); }

    CPrevVersionsDialog* m_dialog;
    QTableView* m_view = nullptr;
    QStringList m_titles;
    QList<int> m_widths;
};

// Without the main object the constructor stops early and the preview members stay null, which is
// why later code tests them before use. The starting background and scale come from the fresh map
// settings, so the controls first show what the map really uses.
CPrevVersionsDialog::CPrevVersionsDialog(QWidget* parent, CVectorGeoLayer* layer)
    : CResizeableDialog(IDD, parent, m_layoutTable),
      m_gis(CGisMain::GetGisMain()),
      m_layer(layer),
      m_layoutTable{{IDC_TITLE, 0, 0, 0, 128, {}},  {11557, 0, 128, 256, 256, {}},
                    {IDC_LIST, 0, 128, 256, 256, {}}, {11558, 0, 0, 256, 128, {}},
                    {IDC_PREVIEW_FRAME, 0, 0, 256, 128, {}}, {1, 256, 128, 256, 128, {}},
                    {IDC_RESTORE, 256, 256, 256, 256, {}}, {11471, 256, 256, 256, 256, {}},
                    {2, 256, 256, 256, 256, {}}, {0, 0, 0, 0, 0, {}}}
{
    if (!m_gis) return;
    // The preview map: no coordinate system, plain rendering, the grid on.
    CMapSettings* settings = m_gis->CreateMapSettings();
    settings->MapProjection = CGeoProjectionNamed();
    settings->VectorRenderingQuality = 1;
    settings->ShowGrid = true;
    m_background = settings->BackgroundColor;
    m_targetScale = settings->TargetScale;
    m_previewMap = new CPlainMap(m_gis, settings, QString());
    // Old states draw with the layer's styles: a copy of its catalog.
    m_previewLayer = m_gis->CreateTemporaryGeoLayer(u"PrevVersions"_s, nullptr);
    if (m_previewLayer) {
        // The layer only holds states for display. Its catalog is passed on as bytes, so later
        // changes to the preview's styles do not reach the real layer.
        m_previewLayer->m_readOnly = true;
        if (layer) {
            const QByteArray bytes = layer->GetStyleCatalog()->WriteToByteArray();
            const char* cursor = bytes.constData();
            if (!bytes.isEmpty()) m_previewLayer->GetStyleCatalog()->ReadFromBuffer(cursor, cursor + bytes.size());
        }
        m_previewEntry = CVectorMapLayer::sCreate(m_previewLayer);
        if (m_previewEntry) {
            m_previewMap->GetLayersList().push_back(m_previewEntry);
            m_gis->OnMapLayersContentChanged(m_previewMap, nullptr);
        }
    }
}

// The order matters: the window goes first, as the preview map's window was created inside it,
// then the map that draws the preview layer, and then the layer itself. The records go last, since
// the table's cells are made from them.
CPrevVersionsDialog::~CPrevVersionsDialog()
{
    DestroyWindow();
    delete m_previewMap;
    m_previewMap = nullptr;
    if (m_previewLayer && m_gis) {
        CGeoLayersArray layers;
        layers.append(m_previewLayer);
        m_gis->DoCloseLayers(&layers, false);
    }
    FreeRecords();
}

// From here on GetSelectedRows and SetSelectedRows work on m_selection, and ResetListModel leaves
// the table alone.
void CPrevVersionsDialog::OnDestroy()
{
    // The list and its model go with the window.
    m_list = nullptr;
    m_model = nullptr;
}

void CPrevVersionsDialog::Run(QWidget* owner, CVectorGeoLayer* layer)
{
    if (!layer) return;
    CPrevVersionsDialog dialog(owner, layer);
    dialog.DoModal();
}

// Controls are replaced and connected first, then FillControls writes the members into them, and
// OnFilterChanged reads them back. Reading before filling would overwrite the starting filters
// with whatever the template's controls hold. The title and own-author texts serve as format
// strings, so they can be filled in once per window.
bool CPrevVersionsDialog::OnInitDialog()
{
    CResizeableDialog::OnInitDialog();
    SetDlgItemText(IDC_TITLE, plat::Format(GetDlgItemText(IDC_TITLE), m_layer ? m_layer->m_name : QString()));
    const uint64_t me = CGisMain::GetProgId();
    SetDlgItemText(IDC_MY_AUTHOR, plat::Format(GetDlgItemText(IDC_MY_AUTHOR), uint32_t(me), uint32_t(me >> 32)));
    // QLineEdit accepts 32767 characters by default and would cut a longer list of UIDs.
    if (auto* uids = qobject_cast<QLineEdit*>(GetDlgItem(IDC_UIDS))) uids->setMaxLength(0x5FFFFFFF);
    if (auto* author = qobject_cast<QComboBox*>(GetDlgItem(IDC_AUTHOR))) {
        author->clear();
        author->addItem(AuthorText(me));
        author->setEditText(QString());
    }
    // The picker takes over the placeholder's id, so DoDataExchange finds it with GetDlgItem. It
    // declares no Q_OBJECT, so it has to be looked up with dynamic_cast rather than qobject_cast.
    for (int id : {IDC_UPPER, IDC_LOWER}) {
        auto* picker = new CCheckedDateTime(GetDialog());
        ReplaceDlgItem(id, picker);
        const int which = id;
        QObject::connect(picker->m_check, &QCheckBox::toggled, picker, [this, which] { (void)which; UpdateData(true); });
    }
    // The filter starts at 1, selected objects. With nothing selected that choice could list
    // nothing, so it is disabled and the filter falls back to 0.
    if (!m_layer || m_layer->GetSelectedObjectsCount() == 0) {
        if (QWidget* w = GetDlgItem(IDC_SELECTED)) w->setEnabled(false);
        if (m_objectFilter == 1) m_objectFilter = 0;
    }
    // The list: a table over the virtual model, whole rows selected, grid lines.
    auto* view = new QTableView(GetDialog());
    ReplaceDlgItem(IDC_LIST, view);
    m_list = view;
    m_model = new CPrevVersionsModel(this, view);
    m_model->m_view = view;
    view->setModel(m_model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setShowGrid(true);
    view->verticalHeader()->hide();
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    for (int i = 0; i < m_model->m_widths.size(); ++i) view->setColumnWidth(i, m_model->m_widths[i]);
    view->horizontalHeader()->setStretchLastSection(true);
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, view,
                     [this](const QItemSelection& on, const QItemSelection& off) {
                         // Column 6 of the rows whose selection changed is made again.
                         for (const QItemSelection& s : {on, off})
                             for (const QItemSelectionRange& r : s) m_model->RowsChanged(r.top(), r.bottom());
                         // Runs after the cells were announced as changed; it also brings the
                         // restore button in line with the new selection.
                         UpdatePreview();
                     });
    QObject::connect(view, &QWidget::customContextMenuRequested, view, [this] { OnListRClick(); });

    // The preview: a map window in the placeholder, moving the map.
    if (m_previewMap && GetDlgItem(IDC_PREVIEW_FRAME)) {
        QWidget* frame = GetDlgItem(IDC_PREVIEW_FRAME);
        if (m_previewMap->CreateFrameWindow(GetDialog())) {
            QWidget* w = m_previewMap->GetSafeHwnd();
            w->setGeometry(frame->geometry());
            w->show();
            m_previewMap->SetMode(CPlainMap::MODE_MOVE_MAP);
        }
    }
    auto* color = new CColorControl(GetDialog());
    ReplaceDlgItem(IDC_BACKGROUND, color);
    color->SetColor(m_background);

    for (int id : {IDC_ALL, IDC_SELECTED, IDC_DELETED, IDC_LISTED, IDC_ANY_AUTHOR, IDC_MY_AUTHOR, IDC_GIVEN_AUTHOR})
        OnControl(UINT(id), plat::BN_CLICKED, [this] { OnFilterChanged(); });
    OnControl(IDC_SHOW_NODES, plat::BN_CLICKED, [this] { OnPreviewOptionsChanged(); });
    OnControl(IDC_BACKGROUND, plat::BN_CLICKED, [this] { OnPreviewOptionsChanged(); });
    OnControl(IDC_SCALE, plat::EN_CHANGE, [this] { OnPreviewOptionsChanged(); });
    OnControl(IDC_RESTORE, plat::BN_CLICKED, [this] { OnRestoreObjects(); });
    FillControls();
    OnFilterChanged();
    UpdateRestoreButton();
    return true;
}

// One routine serves both directions: m_bSaveAndValidate set means from controls to members,
// otherwise from members to controls. A control that is missing or of another type leaves its
// member as it was.
void CPrevVersionsDialog::DoDataExchange(plat::CDataExchange* pDX)
{
    plat::DDX_Radio(pDX, IDC_ALL, m_objectFilter);
    plat::DDX_Radio(pDX, IDC_ANY_AUTHOR, m_authorFilter);
    plat::DDX_Text(pDX, IDC_UIDS, m_uidText);
    if (auto* author = qobject_cast<QComboBox*>(GetDlgItem(IDC_AUTHOR))) {
        if (pDX->m_bSaveAndValidate) m_authorText = author->currentText();
        else author->setEditText(m_authorText);
    }
    // A local value, so this box is written as checked and its state is not kept; OnFilterChanged
    // holds it disabled.
    int forced = 1;
    plat::DDX_Check(pDX, IDC_FORCED, forced);
    struct SBound {
        int id;
        bool* use;
        FILETIME* time;
    };
    for (const SBound& b : {SBound{IDC_UPPER, &m_useUpper, &m_upper}, SBound{IDC_LOWER, &m_useLower, &m_lower}}) {
        auto* picker = dynamic_cast<CCheckedDateTime*>(GetDlgItem(b.id));
        if (!picker) continue;
        // The toggled signal is connected to UpdateData(true). Without the block, filling the box
        // would start a second exchange in the middle of this one and read controls not yet
        // filled. The block also stops the box from enabling its edit, hence the explicit
        // setEnabled below.
        QSignalBlocker block(picker->m_check);
        if (pDX->m_bSaveAndValidate) {
            *b.use = picker->m_check->isChecked();
            // An unchecked bound keeps its last time in the member, and the search does not look
            // at it.
            if (*b.use) *b.time = FromDateTime(picker->m_edit->dateTime());
        } else {
            picker->m_check->setChecked(*b.use);
            picker->m_edit->setEnabled(*b.use);
            if (*b.use) picker->m_edit->setDateTime(ToDateTime(*b.time));
        }
    }
    auto* nodes = qobject_cast<QCheckBox*>(GetDlgItem(IDC_SHOW_NODES));
    auto* scale = qobject_cast<QLineEdit*>(GetDlgItem(IDC_SCALE));
    if (pDX->m_bSaveAndValidate) {
        if (nodes) m_showNodes = nodes->isChecked();
        if (m_previewEntry) m_previewEntry->m_showNodes = m_showNodes;
        if (scale) {
            bool ok = false;
            const double v = scale->text().trimmed().replace(u',', u'.').toDouble(&ok);
            // A comma is accepted as the decimal sign, so "2,5" is read as 2.5. Text that is no
            // number, zero or a negative value leaves the last good scale in force, which matters
            // while the user is still typing.
            if (ok && v > 0) m_targetScale = CGisFrameSettings::DisplayToTargetScale(v);
        }
        if (m_previewMap) m_previewMap->SetTargetScale(m_targetScale, false);
    } else {
        if (nodes) nodes->setChecked(m_showNodes);
        if (scale) {
            // Setting the text would otherwise count as an edit and run OnPreviewOptionsChanged,
            // which reads the controls back during the fill.
            QSignalBlocker block(scale);
            scale->setText(QString::number(CGisFrameSettings::TargetScaleToDisplay(m_targetScale), 'g', 12));
        }
    }
}

void CPrevVersionsDialog::FillControls() { UpdateData(false); }

// Begins by reading the controls, so a caller that has changed filter members in code must call
// FillControls first or its values are lost.
void CPrevVersionsDialog::OnFilterChanged()
{
    UpdateData(true);
    if (QWidget* w = GetDlgItem(IDC_UIDS)) w->setEnabled(m_objectFilter == 3);
    for (int id : {IDC_AUTHOR, IDC_AUTHOR_LABEL})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(m_authorFilter == 2);
    if (QWidget* w = GetDlgItem(IDC_FORCED)) w->setEnabled(false);
    FillControls();
}

void CPrevVersionsDialog::OnPreviewOptionsChanged()
{
    UpdateData(true);
    if (auto* color = dynamic_cast<CColorControl*>(GetDlgItem(IDC_BACKGROUND))) m_background = color->GetColor();
    if (m_previewMap) {
        if (auto* s = m_previewMap->GetMapSettings()) s->BackgroundColor = m_background;
        m_previewMap->FullRedraw();
    }
}

// The map's window is not in the layout table. It follows the placeholder frame, which the base
// class has to move first.
void CPrevVersionsDialog::OnSize(UINT type, int cx, int cy)
{
    CResizeableDialog::OnSize(type, cx, cy);
    QWidget* frame = GetDlgItem(IDC_PREVIEW_FRAME);
    QWidget* w = m_previewMap ? m_previewMap->GetSafeHwnd() : nullptr;
    if (frame && w) w->setGeometry(frame->geometry());
}

// The OK button searches and leaves the dialog open; closing with IDOK happens in OnRestoreObjects
// after a restore without error.
void CPrevVersionsDialog::OnOK()
{
    UpdateData(true);
    SearchRecords();
}

void CPrevVersionsDialog::ResetListModel()
{
    if (m_model) m_model->Reset();
    UpdateRestoreButton();
}

// Qt does not promise an order for selectedRows. Ascending rows are needed because RestoreRows
// lets the later row win when two rows concern the same part of an object.
std::vector<int> CPrevVersionsDialog::GetSelectedRows() const
{
    if (!m_list) return m_selection;
    std::vector<int> rows;
    for (const QModelIndex& i : m_list->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// With a table, rows outside the list are skipped and the first given row is scrolled into view;
// an empty vector clears the selection. The change goes through the selection model, so a real
// change also refreshes the preview.
void CPrevVersionsDialog::SetSelectedRows(const std::vector<int>& rows)
{
    if (!m_list) {
        m_selection = rows;
        std::sort(m_selection.begin(), m_selection.end());
        return;
    }
    QItemSelection selection;
    for (int r : rows)
        if (r >= 0 && r < int(m_records.size())) selection.select(m_model->index(r, 0), m_model->index(r, m_model->columnCount({}) - 1));
    m_list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (!rows.empty() && rows.front() >= 0 && rows.front() < int(m_records.size()))
        m_list->scrollTo(m_model->index(rows.front(), 0));
}

void CPrevVersionsDialog::UpdateRestoreButton()
{
    if (QWidget* w = GetDlgItem(IDC_RESTORE)) w->setEnabled(!GetSelectedRows().empty());
}

void CPrevVersionsDialog::UpdatePreview()
{
    if (!m_previewLayer) return;
    // The preview layer starts empty each time.
    std::vector<CVectorObjIndex*> old;
    m_previewLayer->ForEachEntry([&](CVectorObjIndex* e) { old.push_back(e); });
    CVectorCacheBase* cache = m_gis ? m_gis->GetVectorCache() : nullptr;
    // The object leaves the cache before its entry is deleted, so the cache is not left holding
    // it.
    for (CVectorObjIndex* e : old) {
        if (cache && e->m_object) cache->RemoveObject(e->m_object);
        m_previewLayer->DeleteObjectIndex(e);
    }
    const std::vector<int> rows = GetSelectedRows();
    int read = 0;
    CVectorLayerStorage* storage = m_layer ? m_layer->m_layerStorage : nullptr;
    // BeginReadMode returns an error or null, so the negation means success, and just then is
    // EndReadMode owed.
    if (storage && !rows.empty() && !storage->BeginReadMode()) {
        CBusyScope busy(m_gis ? m_gis->GetBusyIndicator() : nullptr, IDS_PREVIEWING, IDS_OBJECTS_PROGRESS);
        std::unique_ptr<CRandomAccessFile> file(NewReader(true));
        for (int row : rows) {
            const SRecord* r = row < int(m_records.size()) ? m_records[size_t(row)] : nullptr;
            if (!r || r->IsAttributes() || !file) continue;
            // Preview objects get invented UIDs counted up from 0x4000000000000000 and not reused
            // while the dialog lives. Several states of one object can thus be shown side by side,
            // where their real UID would clash.
            CVectorObject* object = m_previewLayer->CreateNewObject(++m_nextPreviewUid, nullptr, CVectorObject::PART_MAP);
            if (!object) continue;
            if (!LoadRecordState(object, *file, r)) {
                m_previewLayer->DeleteObjectIndex(object->m_entry);
                continue;
            }
            if (cache) cache->AddObject(object, false);
            ++read;
            busy.Step();
        }
        storage->EndReadMode();
    }
    if (m_previewMap && m_previewMap->GetSafeHwnd()) {
        if (read) m_previewMap->SendMessage(WM_COMMAND, 40011, 0);
        else m_previewMap->FullRedraw();
    }
    m_previewRead = read;
    UpdateRestoreButton();
}

// Commands about a single record need exactly one selected row; listing the objects is limited to
// 1000 rows. If the menu resource does not load, an empty menu is returned.
plat::CMenu CPrevVersionsDialog::BuildContextMenu() const
{
    plat::CMenu menu;
    plat::CMenu loaded;
    if (!loaded.LoadMenu(IDM_CONTEXT) || !loaded.GetSubMenu(0)) return menu;
    menu = *loaded.GetSubMenu(0);
    const std::vector<int> rows = GetSelectedRows();
    const SRecord* one = rows.size() == 1 ? m_records[size_t(rows.front())] : nullptr;
    auto enable = [&](UINT id, bool on) { menu.EnableMenuItem(id, plat::MF_BYCOMMAND | (on ? plat::MF_ENABLED : plat::MF_GRAYED)); };
    enable(ID_SELECT_IN_LAYER, true);
    enable(ID_LIST_OBJECTS, rows.size() <= 1000);
    enable(ID_LIST_AUTHOR, one != nullptr);
    enable(ID_PREVIOUS_VERSION, one && (one->flags & SRecord::HAS_PREVIOUS));
    enable(ID_SHOW_ATTRIBUTES, one && one->IsAttributes());
    return menu;
}

void CPrevVersionsDialog::OnListRClick()
{
    if (GetSelectedRows().empty()) return;
    const plat::CMenu menu = BuildContextMenu();
    const QPoint at = QCursor::pos();
    const UINT id = plat::TrackPopupMenu(menu, plat::TPM_RETURNCMD | plat::TPM_RIGHTBUTTON, at.x(), at.y(), GetDialog());
    if (id) RunContextCommand(id);
}

// The menu is built again and its greyed state checked here, so a command given without the popup
// obeys the same conditions. The cases below rely on this: those that use one run with a single
// selected row.
void CPrevVersionsDialog::RunContextCommand(UINT id)
{
    const std::vector<int> rows = GetSelectedRows();
    if (rows.empty()) return;
    const plat::CMenu menu = BuildContextMenu();
    if (menu.GetMenuState(id, plat::MF_BYCOMMAND) & plat::MF_GRAYED) return;
    const SRecord* one = rows.size() == 1 ? m_records[size_t(rows.front())] : nullptr;
    auto searchAgain = [this] {
        // The search is put off to the event loop, so the menu command has returned before the
        // list is rebuilt. The dialog is the timer's context, so the call is dropped if the window
        // goes first.
        OnFilterChanged();
        // A new search, started as the OK button starts it.
        if (GetDialog()) QTimer::singleShot(0, GetDialog(), [this] { OnOK(); });
        else SearchRecords();
    };
    switch (id) {
    case ID_SELECT_IN_LAYER:
        if (m_gis) m_gis->ClearSelection(nullptr);
        for (int row : rows) {
            // An object deleted since that state was stored has no live entry to select and is
            // passed over.
            CVectorObjIndex* e = m_layer->GetObjectById(m_records[size_t(row)]->GetUid());
            if (e && e->HasGeometryOrAttributes()) m_layer->SelectObject(e, true, nullptr);
        }
        m_layer->UpdateSelectedObjectsList();
        if (QWidget* w = GetDlgItem(IDC_SELECTED)) w->setEnabled(m_layer->GetSelectedObjectsCount() > 0);
        break;
    case ID_LIST_OBJECTS: {
        // Several rows can be states of one object, and its UID is written once: rows with UIDs 7,
        // 9 and 7 give "7, 9", which ParseUidList can read back.
        std::set<int64_t> seen;
        QString text;
        for (int row : rows) {
            const int64_t uid = m_records[size_t(row)]->GetUid();
            if (!seen.insert(uid).second) continue;
            text = plat::Format(u"%s%I64i", text.isEmpty() ? QString() : text + u", "_s, uid);
        }
        m_uidText = text;
        m_objectFilter = 3;
        // The members go into the controls before searchAgain, whose OnFilterChanged would
        // otherwise restore the old filter from them.
        FillControls();
        searchAgain();
        break;
    }
    case ID_LIST_AUTHOR:
        m_authorText = AuthorText(one->GetAuthor());
        m_authorFilter = 2;
        FillControls();
        searchAgain();
        break;
    case ID_PREVIOUS_VERSION: {
        if (!m_layer->m_layerStorage || m_layer->m_layerStorage->BeginReadMode()) break;
        int64_t previous = 0;
        {
            std::unique_ptr<CRandomAccessFile> file(NewReader(!one->IsAttributes()));
            CGisError* e = nullptr;
            // The link to the previous record lies at byte 40. 56 and 52 bytes are the frame of 8
            // plus the fixed part of an attribute or object record. In a packed record that head
            // is compressed, so the record is unpacked whole first.
            const uint8_t* head = file ? file->PeekAt(one->position, one->IsAttributes() ? 56 : 52, &e) : nullptr;
            if (head && layerfile::Get<uint32_t>(head + 4) != layerfile::kMapPacked) previous = layerfile::Get<int64_t>(head + 40);
            else if (head) {
                const uint8_t* record = nullptr;
                uint32_t size = 0;
                if (ReadRecord(*file, one->position, true, &record, &size)) previous = layerfile::Get<int64_t>(record + 40);
            }
        }
        m_layer->m_layerStorage->EndReadMode();
        // Positions of the two logs can coincide, so the kind of record is compared too. If the
        // filters left the previous record out of the list, nothing matches and the selection
        // stays as it is.
        for (const SRecord* r = one->node ? static_cast<const SRecord*>(one->node->head) : nullptr; r; r = r->next) {
            if (r->position != previous || r->IsAttributes() != one->IsAttributes()) continue;
            const auto at = std::find(m_records.begin(), m_records.end(), r);
            if (at != m_records.end()) SetSelectedRows({int(at - m_records.begin())});
            break;
        }
        break;
    }
    case ID_SHOW_ATTRIBUTES:
        ShowMessage(GetAttributesText(one, u"\r\n"_s), plat::MB_OK | plat::MB_ICONINFORMATION);
        break;
    default: break;
    }
}

void CPrevVersionsDialog::OnRestoreObjects()
{
    const std::vector<int> rows = GetSelectedRows();
    if (rows.empty()) return;
    if (ShowMessage(CGRString(IDS_RESTORE_QUESTION), plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES) return;
    // After an error the dialog stays open with its list, and what was restored up to then remains
    // in the layer.
    if (CGisError* e = RestoreRows(rows)) {
        if (m_gis && !m_messageHook) m_gis->DisplayError(e);
        else if (m_messageHook) m_messageHook(e->m_text, plat::MB_OK | plat::MB_ICONERROR);
        return;
    }
    if (GetDialog()) EndDialog(plat::IDOK);
}
