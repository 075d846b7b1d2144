/*
 * Shows the engine's registered plug-in records in a check-box tree and turns button clicks into
 * changes to those records or to the loaded modules. The row number is the only link between the
 * two: a row index serves directly as an index into the record vector, so rows and records must be
 * added and removed together. Loading and unloading go through the owning dialog, after which the
 * loaded column is redrawn and the dialog is told that the plug-ins changed. A timer compares the
 * engine's plug-in array version with the one last drawn, which catches changes made outside this
 * page.
 */
#include "core/ui/SettingsDialogPagePluginsCommon.h"

#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/GisSettings.h"
#include "core/ui/LoadedModules.h"
#include "foundation/resource/GRString.h"
#include "foundation/resource/ResourceLists.h"
#include "foundation/util/ModuleExports.h"
#include "platform/text/Format.h"
#include "platform/text/TextUtil.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"

#include <QDialog>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace {

constexpr unsigned kColumnsString = 10236;
constexpr unsigned kLoadedString = 10237;
constexpr unsigned kFilterString = 10238;
constexpr unsigned kNotPluginString = 10239;
constexpr unsigned kAlreadyLoadedString = 10240;
constexpr unsigned kAlreadyRegisteredString = 10241;

// Looks the vector up afresh on each call and gives null when there is no engine or no settings
// object, so callers test the result before indexing.
std::vector<CPluginSettingsRecord>* records()
{
    CGisMain* gis = CGisMain::GetGisMain();
    CGisSettings* s = gis ? gis->GetSettings() : nullptr;
    return s ? &s->m_plugins : nullptr;
}

// "%s\n%s" of the code's description and the message, error icon, no caption, main window.
void showError(CGisError* error)
{
    if (!error) return;
    if (CGisMain* gis = CGisMain::GetGisMain())
        gis->DisplayError(error);
    else
        plat::MessageBox(nullptr, plat::Format(u"%s\n%s", CGisError::DescribeErrorCode(error->m_code), error->m_text),
                         QString(), plat::MB_ICONERROR);
}

}  // namespace

CSettingsDialogPagePluginsCommon::CSettingsDialogPagePluginsCommon(CSettingsDialog* owner)
    : CSettingsDialogPageBase(owner)
{
    OnControl(IDC_LIST, plat::LVN_ITEMCHANGED, [this] { OnListItemChanged(GetListSelectedItem()); });
    OnControl(IDC_ADD, plat::BN_CLICKED, [this] { OnAdd(); });
    OnControl(IDC_DELETE, plat::BN_CLICKED, [this] { OnDelete(); });
    OnControl(IDC_LOAD, plat::BN_CLICKED, [this] { OnLoad(); });
    OnControl(IDC_UNLOAD, plat::BN_CLICKED, [this] { OnUnload(); });
}

// The window is destroyed here, while the object is still this class, so that a virtual call to
// OnDestroy reaches the override that stops the timer; in the base destructor it would not.
CSettingsDialogPagePluginsCommon::~CSettingsDialogPagePluginsCommon()
{
    DestroyWindow();
}

bool CSettingsDialogPagePluginsCommon::Create(QWidget* parent)
{
    return plat::CDialog::Create(IDD, parent);
}

// Null while the control does not exist or is not a tree widget; the callers check for that.
QTreeWidget* CSettingsDialogPagePluginsCommon::GetList() const
{
    return qobject_cast<QTreeWidget*>(GetDlgItem(IDC_LIST));
}

bool CSettingsDialogPagePluginsCommon::OnInitDialog()
{
    CSettingsDialogPageBase::OnInitDialog();
    // While this is false, OnListItemChanged only sets the buttons, so notifications during
    // filling cannot write check states into the records.
    m_initialized = false;
    QTreeWidget* list = GetList();
    if (list) {
        InitListColumns(list, kColumnsString);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setAllColumnsShowFocus(true);
        list->setUniformRowHeights(true);
        QHeaderView* header = list->header();
        // Logical columns in display order. From 0,1,2,3, moving column 1 to the front gives
        // 1,0,2,3, and moving column 2 to position 1 gives 1,2,0,3. Only the display changes: the
        // file name with its check box remains logical column 0, and the code goes on using
        // logical numbers.
        const int order[] = {1, 2, 0, 3};
        for (int visual = 0; visual < 4 && visual < list->columnCount(); ++visual)
            header->moveSection(header->visualIndex(order[visual]), visual);
        for (int c : {2, 3})
            if (c < list->columnCount()) list->headerItem()->setTextAlignment(c, Qt::AlignHCenter | Qt::AlignVCenter);
        // Check boxes the user ticks arrive here; texts set by the page are set with signals blocked.
        QObject::connect(list, &QTreeWidget::itemChanged, GetDialog(), [this, list](QTreeWidgetItem* item, int) {
            OnListItemChanged(list->indexOfTopLevelItem(item));
        });
        if (const std::vector<CPluginSettingsRecord>* r = records())
            for (const CPluginSettingsRecord& record : *r)
                AddPluginItem(record);
    }
    UpdateLoadedFlag();
    SetTimer(0, kTimerPeriod);
    m_initialized = true;
    return true;
}

void CSettingsDialogPagePluginsCommon::OnDestroy()
{
    KillTimer(0);
}

// The record must already be in the settings at the index the new row will get, because
// UpdatePluginItem reads it from there by row and not from the argument.
void CSettingsDialogPagePluginsCommon::AddPluginItem(const CPluginSettingsRecord& record)
{
    QTreeWidget* list = GetList();
    if (!list) return;
    auto* item = new QTreeWidgetItem;
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setText(0, record.FileName);
    item->setCheckState(0, record.autoLoad ? Qt::Checked : Qt::Unchecked);
    for (int c : {2, 3})
        item->setTextAlignment(c, Qt::AlignHCenter | Qt::AlignVCenter);
    {
        // Blocks only the list's own signals; its model still updates the view.
        const QSignalBlocker block(list);
        list->addTopLevelItem(item);
    }
    UpdatePluginItem(list->indexOfTopLevelItem(item));
}

// Rewrites the name and version cells from the record, for example "2.1.37" for version numbers 2,
// 1 and 37. A row without a matching record is left alone.
void CSettingsDialogPagePluginsCommon::UpdatePluginItem(int row)
{
    QTreeWidget* list = GetList();
    const std::vector<CPluginSettingsRecord>* r = records();
    if (!list || !r || row < 0 || size_t(row) >= r->size()) return;
    QTreeWidgetItem* item = list->topLevelItem(row);
    if (!item) return;
    const CPluginSettingsRecord& record = (*r)[size_t(row)];
    const QSignalBlocker block(list);
    item->setText(1, record.Name + QStringLiteral(" (") + record.Author + u')');
    item->setText(2, plat::Format(u"%i.%i.%i", record.VersionMajor, record.VersionMinor, record.VersionBuild));
}

// Decided by the module handle found for the record's file name, not by the engine's plug-in list;
// an index out of range counts as not loaded.
bool CSettingsDialogPagePluginsCommon::IsPluginLoaded(int index) const
{
    const std::vector<CPluginSettingsRecord>* r = records();
    return r && index >= 0 && size_t(index) < r->size() && GetLoadedModuleHandle((*r)[size_t(index)].FileName);
}

void CSettingsDialogPagePluginsCommon::UpdateLoadedFlag()
{
    QTreeWidget* list = GetList();
    const std::vector<CPluginSettingsRecord>* r = records();
    if (list && r && size_t(list->topLevelItemCount()) == r->size()) {
        const QString loaded = CGRString(kLoadedString);
        const QSignalBlocker block(list);
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            list->topLevelItem(i)->setText(3, IsPluginLoaded(i) ? loaded : QString());
        // Stored only after the column has been redrawn. If rows and records differ in number, the
        // old version stays, so a later timer tick can try again.
        if (CGisMain* gis = CGisMain::GetGisMain()) m_arrayVersion = gis->PluginGetCurrentArrayVersion();
    }
    OnListItemChanged(-1);
}

int CSettingsDialogPagePluginsCommon::GetListSelectedItem() const
{
    QTreeWidget* list = GetList();
    if (!list) return -1;
    int first = -1;
    for (QTreeWidgetItem* item : list->selectedItems()) {
        const int row = list->indexOfTopLevelItem(item);
        if (row >= 0 && (first < 0 || row < first)) first = row;
    }
    return first;
}

// The buttons follow the selection, while the check state is stored for the given row. Ticking the
// box of row 3 with row 1 selected updates record 3 and leaves the buttons set for row 1.
void CSettingsDialogPagePluginsCommon::OnListItemChanged(int row)
{
    const int selected = GetListSelectedItem();
    const bool loaded = IsPluginLoaded(selected);
    EnableWindow(IDC_DELETE, selected >= 0);
    EnableWindow(IDC_LOAD, selected >= 0 && !loaded);
    EnableWindow(IDC_UNLOAD, selected >= 0 && loaded);
    if (!m_initialized || row < 0) return;
    QTreeWidget* list = GetList();
    std::vector<CPluginSettingsRecord>* r = records();
    QTreeWidgetItem* item = list ? list->topLevelItem(row) : nullptr;
    if (item && r && size_t(row) < r->size()) (*r)[size_t(row)].autoLoad = item->checkState(0) == Qt::Checked;
}

void CSettingsDialogPagePluginsCommon::EnableWindow(int id, bool enable)
{
    if (QWidget* w = GetDlgItem(id)) w->setEnabled(enable);
}

void CSettingsDialogPagePluginsCommon::OnTimer(uintptr_t id)
{
    if (id != 0) return;
    CGisMain* gis = CGisMain::GetGisMain();
    if (gis && gis->PluginGetCurrentArrayVersion() != m_arrayVersion) UpdateLoadedFlag();
}

void CSettingsDialogPagePluginsCommon::OnAdd()
{
    plat::CFileDialog dlg(true, QString(), QString(),
                          plat::OFN_EXPLORER | plat::OFN_ENABLESIZING | plat::OFN_FILEMUSTEXIST |
                              plat::OFN_PATHMUSTEXIST | plat::OFN_HIDEREADONLY,
                          CGRString(kFilterString), GetDialog());
    if (dlg.DoModal() != plat::IDOK) return;
    const QString path = dlg.GetPathName();
    // Read as data only: no code of the file runs.
    if (!PE_FindExportedFunctionInFile(path, kPluginEntryName)) {
        showError(CGisError::Error(100, CGRString(kNotPluginString), path));
        return;
    }
    if (GetLoadedModuleHandle(path)) {
        CGisError* error = CGisError::Error(100, CGRString(kAlreadyLoadedString), path);
        if (CGisMain* gis = CGisMain::GetGisMain()) gis->DisplayError(error);
        return;
    }
    std::vector<CPluginSettingsRecord>* r = records();
    if (!r) return;
    // Paths are compared without regard to case, so the same path in different capitals is refused
    // as a duplicate.
    for (const CPluginSettingsRecord& record : *r)
        if (plat::CompareNoCase(record.FileName, path) == 0) {
            showError(CGisError::Error(100, CGRString(kAlreadyRegisteredString), path));
            return;
        }
    CPluginSettingsRecord record;
    record.FileName = path;
    // Stored before the row is added, since AddPluginItem looks the record up by its row. This
    // registers the file without loading it.
    r->push_back(record);
    AddPluginItem(r->back());
}

void CSettingsDialogPagePluginsCommon::OnLoad()
{
    const int row = GetListSelectedItem();
    // Tested again because the module may have been loaded after the buttons were last set.
    if (row < 0 || IsPluginLoaded(row) || !m_pOwner) return;
    if (CGisError* error = m_pOwner->LoadRegisteredPlugin(row)) {
        showError(error);
        return;
    }
    // The record is read again in case loading changed its name or version.
    UpdatePluginItem(row);
    UpdateLoadedFlag();
    m_pOwner->OnPluginsChange();
}

void CSettingsDialogPagePluginsCommon::OnUnload()
{
    const int row = GetListSelectedItem();
    if (row < 0 || !IsPluginLoaded(row)) return;
    const std::vector<CPluginSettingsRecord>* r = records();
    CGisMain* gis = CGisMain::GetGisMain();
    if (!r || !gis) return;
    const QString fileName = (*r)[size_t(row)].FileName;
    void* module = GetLoadedModuleHandle(fileName);
    CPluginInfo2* plugin = nullptr;
    // The engine's plug-in is matched by module handle. A module can be loaded without being in
    // the engine's list, and that case ends in the error below.
    for (int i = 0; i < gis->PluginCount() && !plugin; ++i)
        if (CPluginInfo2* p = gis->PluginGet(i); p && module && p->m_hModule == module) plugin = p;
    if (!plugin) {
        showError(CGisError::Error(2,
                                   u"CSettingsDialogPagePluginsCommon::OnUnload, attempt to unload plug-in that was not "
                                   u"loaded.\nPlug-in name: %s",
                                   fileName));
        return;
    }
    if (m_pOwner) m_pOwner->UnloadPlugin(plugin);
    UpdateLoadedFlag();
    if (m_pOwner) m_pOwner->OnPluginsChange();
}

void CSettingsDialogPagePluginsCommon::OnDelete()
{
    const int row = GetListSelectedItem();
    if (row < 0) return;
    // Returns at once if the plug-in is not loaded. It runs before the erase because it finds the
    // module through the record of the selected row.
    OnUnload();
    QTreeWidget* list = GetList();
    std::vector<CPluginSettingsRecord>* r = records();
    {
        // Row i shows record i: both go together, and no notification sees them apart.
        const QSignalBlocker block(list);
        if (list) delete list->takeTopLevelItem(row);
        if (r && size_t(row) < r->size()) r->erase(r->begin() + row);
    }
    // The blocked signals left the buttons untouched, so they are set here for whatever is now
    // selected; -1 keeps any record from being written.
    OnListItemChanged(-1);
}
