/*
 * Runs a settings dialog made of a tree and a stack of page windows, of which the selected one is
 * shown. OnInitDialog copies the caller's settings objects, publishes the copies through m_data
 * and builds the tree section by section; AddPage is the common way in for engine, main-program
 * and plug-in pages. Each tree item carries its page pointer as item data, while m_pages owns the
 * page objects. OnOK lets the pages store their values and closes the dialog only if none refuses.
 * Plug-ins can be loaded and unloaded while the dialog is open, so their pages are tracked by a
 * marker in the plug-in and by m_shownPlugins.
 */
#include "core/ui/SettingsDialog.h"

#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/AttrBrowserSettings.h"
#include "core/settings/GisSettings.h"
#include "core/settings/MapSettings.h"
#include "core/ui/LoadedModules.h"
#include "core/ui/SettingsDialogPagePluginsCommon.h"
#include "foundation/resource/GRString.h"
#include "foundation/resource/ResourceModule.h"
#include "foundation/xml/XmlNode.h"

#include <QDialog>
#include <QTreeWidget>
#include <algorithm>
#include <map>
#include <stdexcept>

namespace {

// The string resource that BreakString splits into m_pageNames, indexed by page position.
constexpr unsigned kPageNamesString = 10233;

// A function-local static is built on first use, so a factory can be registered even during static
// initialisation of another source file.
std::map<int, CSettingsDialog::PageFactory>& factories()
{
    static std::map<int, CSettingsDialog::PageFactory> f;
    return f;
}

// Gives null both for a null item and for a heading, whose stored pointer is 0.
CSettingsDialogPageBase* pageOf(const QTreeWidgetItem* item)
{
    return item ? reinterpret_cast<CSettingsDialogPageBase*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

}  // namespace

// ---- Page bases ---------------------------------------------------------------------------

CSettingsDialogPageBase::CSettingsDialogPageBase(CSettingsDialog* owner) : plat::CDialog(0, nullptr), m_pOwner(owner) {}

CSettingsDialogPageBase::~CSettingsDialogPageBase() = default;

// Stores the fields and remembers whether they were accepted. Ending the dialog is left to
// CSettingsDialog::OnOK, which asks through IsExchangeOk.
void CSettingsDialogPageBase::OnOK()
{
    m_exchangeOk = UpdateData(true);
}

CSettingsDialogPagePlugin::CSettingsDialogPagePlugin(CSettingsDialog* owner, CPluginInfo2* plugin)
    : CSettingsDialogPageBase(owner), m_pPlugin(plugin)
{
}

// Covers a page deleted between Create and the restore, which would otherwise leave the plug-in's
// tables as the process's resource source.
CSettingsDialogPagePlugin::~CSettingsDialogPagePlugin()
{
    RestoreResourceModule();
}

// Switches resource look-up to the plug-in's tables so that the page's window can be built from
// them. It makes no window itself, hence the false. The override must be undone by
// RestoreResourceModule once the window exists.
bool CSettingsDialogPagePlugin::Create(QWidget*)
{
    // Saved once only: a second Create before the restore would otherwise save the plug-in's own
    // tables as the ones to return to.
    if (!m_moduleSaved) {
        m_savedModule = plat::GetResourceHandleOverride();
        m_moduleSaved = true;
    }
    CResourceModule* module = m_pPlugin ? m_pPlugin->GetResourceModule() : nullptr;
    plat::SetResourceHandle(module ? module->GetTables() : nullptr);
    return false;
}

void CSettingsDialogPagePlugin::RestoreResourceModule()
{
    // OnInitDialog, AddPage and the destructor all call this; the flag makes the first call do the
    // work and the later ones do nothing.
    if (!m_moduleSaved) return;
    m_moduleSaved = false;
    plat::SetResourceHandle(m_savedModule);
}

bool CSettingsDialogPagePlugin::OnInitDialog()
{
    RestoreResourceModule();
    return CSettingsDialogPageBase::OnInitDialog();
}

// ---- The dialog ---------------------------------------------------------------------------

void CSettingsDialog::SetPageFactory(int position, PageFactory factory)
{
    // An empty factory removes the registration, so makePage finds nothing for that position and
    // the tree shows an item without a page.
    if (factory)
        factories()[position] = std::move(factory);
    else
        factories().erase(position);
}

CSettingsDialog::CSettingsDialog(QWidget* parent, CSettingsData* data) : plat::CDialog(IDD, parent), m_pCallerData(data)
{
    // The plain choices are taken over now. The settings objects are left for OnInitDialog, which
    // copies them before m_data points to them.
    if (data) {
        m_data.m_initialPage = data->m_initialPage;
        m_data.m_pFrame = data->m_pFrame;
        m_data.m_bShowPlugins = data->m_bShowPlugins;
        m_data.m_pPlugin = data->m_pPlugin;
        m_data.m_pMainFrameSettings = data->m_pMainFrameSettings;
    }
    OnControl(IDC_TREE, plat::TVN_SELCHANGED, [this] { OnTreeSelChanged(); });
}

CSettingsDialog::~CSettingsDialog()
{
    // The markers point to tree items that go with this dialog. Left set, they would dangle, and
    // AddPluginPageToTree would skip the plug-in in the next dialog.
    for (CPluginInfo2* p : m_shownPlugins)
        p->m_settingsPageMarker = nullptr;
    m_shownPlugins.clear();
    // The dialog owns every page it added, the main program's among them.
    for (CSettingsDialogPageBase* page : m_pages)
        delete page;
    m_pages.clear();
    DestroyWindow();
}

QTreeWidget* CSettingsDialog::GetTree() const
{
    return qobject_cast<QTreeWidget*>(GetDlgItem(IDC_TREE));
}

void CSettingsDialog::DoDataExchange(plat::CDataExchange* pDX)
{
    pDX->PrepareCtrl(IDC_TREE);
}

const QString& CSettingsDialog::pageName(int position) const
{
    // The position is used directly as an index, so a names string with too few parts ends in an
    // exception instead of a read past the list.
    if (position < 0 || position >= m_pageNames.size())
        throw std::invalid_argument("CSettingsDialog: the page names string has no name for this page");
    return m_pageNames[position];
}

CSettingsDialogPageBase* CSettingsDialog::makePage(int position)
{
    auto it = factories().find(position);
    return it == factories().end() ? nullptr : it->second(this);
}

void CSettingsDialog::addEnginePage(int position, QTreeWidgetItem* parent)
{
    // The name is looked up before the page is made: if pageName throws, there is no page yet to
    // leak.
    const QString& name = pageName(position);
    AddPage(makePage(position), name, parent);
}

// Takes ownership of the page in every case, deleting it when the dialog has no tree or window. A
// null page makes a heading. The returned item can serve as the parent of further pages.
QTreeWidgetItem* CSettingsDialog::AddPage(CSettingsDialogPageBase* page, const QString& name, QTreeWidgetItem* parent)
{
    QTreeWidget* tree = GetTree();
    QDialog* dialog = GetDialog();
    if (!tree || !dialog) {
        delete page;
        return nullptr;
    }
    if (page) {
        // The main program makes its pages before the dialog exists.
        if (!page->m_pOwner) page->m_pOwner = this;
        QRect place;
        if (QWidget* ph = GetDlgItem(IDC_PLACEHOLDER))
            place = ph->geometry();
        page->Create(dialog);
        // OnInitDialog normally has restored the resource source by now. If it did not run, for
        // instance because no window was made, the restore happens here, before the next page is
        // built.
        if (auto* pp = dynamic_cast<CSettingsDialogPagePlugin*>(page))
            pp->RestoreResourceModule();
        if (QDialog* w = page->GetDialog()) {
            // A page is always a child of the dialog, whatever its template says.
            if (w->parentWidget() != dialog || w->isWindow()) {
                w->setParent(dialog);
                w->setWindowFlags(Qt::Widget);
            }
            // Pages share the placeholder's rectangle and start hidden; ShowPage later picks one.
            // Without a usable placeholder the page keeps its own geometry.
            w->raise();
            w->setGeometry(place.isValid() ? place : w->geometry());
            w->hide();
        }
        m_pages.push_back(page);
    }
    auto* item = new QTreeWidgetItem(QStringList{name});
    item->setData(0, Qt::UserRole, QVariant::fromValue(quintptr(page)));
    if (parent)
        parent->addChild(item);
    else
        tree->addTopLevelItem(item);
    // The way back from page to item, used to select the initial page and to return to a page that
    // refused its values.
    if (page)
        page->m_treeItem = item;
    return item;
}

QTreeWidgetItem* CSettingsDialog::AddPageUS(CSettingsDialogPageBase* page, const char16_t* name, QTreeWidgetItem* parent)
{
    return AddPage(page, name ? QString::fromUtf16(name) : QString(), parent);
}

void CSettingsDialog::ShowPage(CSettingsDialogPageBase* page)
{
    // The others are hidden first because the pages lie on top of each other. A null page, as for
    // a heading, leaves the area empty. Pages without a window are passed over.
    for (CSettingsDialogPageBase* p : m_pages)
        if (p != page)
            if (QDialog* w = p->GetDialog())
                w->hide();
    if (page)
        if (QDialog* w = page->GetDialog())
            w->show();
}

// Does not touch the tree: the caller must first clear the pointer in the page's item, as
// deleteItemPages does, or pageOf would return a deleted page. A page missing from m_pages is
// deleted all the same.
void CSettingsDialog::DeletePage(CSettingsDialogPageBase* page)
{
    if (!page) return;
    auto it = std::find(m_pages.begin(), m_pages.end(), page);
    if (it != m_pages.end())
        m_pages.erase(it);
    page->DestroyWindow();
    delete page;
}

void CSettingsDialog::OnTreeSelChanged()
{
    QTreeWidget* tree = GetTree();
    QTreeWidgetItem* item = tree ? tree->currentItem() : nullptr;
    ShowPage(item ? pageOf(item) : nullptr);
}

bool CSettingsDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    // Has to come before the sections below, since pageName throws while the list is empty.
    BreakString(m_pageNames, kPageNamesString);
    QTreeWidget* tree = GetTree();
    if (!tree) return false;
    CSettingsData* in = m_pCallerData;

    if (SMainFrameSettings* main = m_data.m_pMainFrameSettings) {
        // Without a root name the main program's pages go to the top level, because AddPage then
        // gets a null parent.
        QTreeWidgetItem* root = main->m_rootName.isEmpty() ? nullptr : AddPage(nullptr, main->m_rootName, nullptr);
        for (size_t i = 0; i < main->m_pages.size(); ++i)
            AddPage(main->m_pages[i], i < size_t(main->m_pageNames.size()) ? main->m_pageNames[qsizetype(i)] : QString(),
                    root);
        // The dialog owns them from here on.
        main->m_pages.clear();
        if (root) root->setExpanded(true);
    }
    if (in && in->m_pMapSettings) {
        m_mapCopy = std::make_unique<CMapSettings>();
        *m_mapCopy = *in->m_pMapSettings;
        // Pages that reach the settings through m_data therefore edit the copy and not the
        // caller's object.
        m_data.m_pMapSettings = m_mapCopy.get();
        QTreeWidgetItem* node = AddPage(nullptr, pageName(ePageMapRoot), nullptr);
        for (int pos : {ePageMap, ePageMap2, ePageMap3, ePageMap4, ePageMap5})
            addEnginePage(pos, node);
        node->setExpanded(true);
    }
    if (in && in->m_pBrowserSettings) {
        m_browserCopy = std::make_unique<CAttrBrowserSettings>();
        *m_browserCopy = *in->m_pBrowserSettings;
        m_data.m_pBrowserSettings = m_browserCopy.get();
        m_data.m_pBrowserContext = in->m_pBrowserContext;
        QTreeWidgetItem* node = AddPage(makePage(ePageBrowser), pageName(ePageBrowser), nullptr);
        // The fields page is added only when there are fields to list and a context for them.
        if (!m_browserCopy->m_fields.empty() && m_data.m_pBrowserContext)
            addEnginePage(ePageBrowserFields, node);
        node->setExpanded(true);
    }
    if (in && in->m_pGisSettings) {
        m_gisCopy = std::make_unique<CGisSettings>();
        *m_gisCopy = *in->m_pGisSettings;
        m_data.m_pGisSettings = m_gisCopy.get();
        QTreeWidgetItem* node = AddPage(nullptr, pageName(ePageGisRoot), nullptr);
        for (int pos : {ePageGisCache, ePageGisHotkeys, ePageGisMiscs})
            addEnginePage(pos, node);
        node->setExpanded(true);
    }
    if (in && in->m_pRasterSettings) {
        m_rasterCopy = std::make_unique<SRasterTransformerSettings>();
        *m_rasterCopy = *in->m_pRasterSettings;
        m_data.m_pRasterSettings = m_rasterCopy.get();
        addEnginePage(ePageRTransformer, nullptr);
    }
    if (m_data.m_bShowPlugins || m_data.m_pPlugin) {
        // With m_bShowPlugins the root carries the common page; for a single plug-in alone it is a
        // bare heading. If both are given, the common page appears but only that one plug-in is
        // listed. m_pluginsRoot must be set before AddPluginPageToTree, which returns at once
        // without it.
        CSettingsDialogPageBase* page =
            m_data.m_bShowPlugins ? new CSettingsDialogPagePluginsCommon(this) : nullptr;
        m_pluginsRoot = AddPage(page, pageName(ePagePlugins), nullptr);
        if (m_data.m_pPlugin) {
            AddPluginPageToTree(m_data.m_pPlugin);
        } else if (CGisMain* gis = CGisMain::GetGisMain()) {
            for (int i = 0; i < gis->PluginCount(); ++i)
                AddPluginPageToTree(gis->PluginGet(i));
        }
        if (m_pluginsRoot) m_pluginsRoot->setExpanded(true);
    }

    if (!m_pages.empty()) {
        // The index counts pages in the order they were added, not tree items, since headings are
        // not in m_pages. With five map pages and no main-program pages, 5 is the browser page. A
        // negative or too large index falls back to 0.
        const size_t index = m_data.m_initialPage >= 0 && size_t(m_data.m_initialPage) < m_pages.size()
                                 ? size_t(m_data.m_initialPage)
                                 : 0;
        if (QTreeWidgetItem* item = m_pages[index]->m_treeItem) {
            tree->setCurrentItem(item);
            // Called directly because setCurrentItem reports no change when the item is already
            // current, and no page would then be shown.
            OnTreeSelChanged();
        }
    }
    return false;
}

void CSettingsDialog::AddPluginPageToTree(CPluginInfo2* plugin)
{
    // The marker is set while the plug-in has pages in a dialog, so the same plug-in is not added
    // twice.
    if (!plugin || plugin->m_settingsPageMarker || !m_pluginsRoot) return;
    // The plug-in fills the list with heap-allocated descriptions. They are copied by value and
    // freed here, while the pages they point to live on until AddPage takes them or the refusal
    // below deletes them.
    std::vector<CPluginSettingsPage*> offered;
    const bool answer = plugin->OnCreateSettingsPage(this, offered);
    std::vector<CPluginSettingsPage> pages;
    for (CPluginSettingsPage* p : offered) {
        if (p) pages.push_back(*p);
        delete p;
    }
    if (!answer || pages.empty()) {
        // Pages offered with a refusal are never shown; they are not created yet.
        for (CPluginSettingsPage& p : pages)
            delete p.m_pPage;
        return;
    }
    // The first page stands for the plug-in: it is labelled with the plug-in's name instead of its
    // own, and the remaining pages become its children. Three offered pages give one item with two
    // below it.
    QTreeWidgetItem* item = AddPage(pages[0].m_pPage, plugin->m_name, m_pluginsRoot);
    plugin->m_settingsPageMarker = item;
    m_shownPlugins.push_back(plugin);
    for (size_t i = 1; i < pages.size(); ++i)
        AddPage(pages[i].m_pPage, pages[i].m_name, item);
    m_pluginsRoot->setExpanded(true);
    if (item) item->setExpanded(true);
}

void CSettingsDialog::deleteItemPages(QTreeWidgetItem* item)
{
    if (!item) return;
    // Works from the leaves up and deletes only pages. The items stay for the caller to remove.
    for (int i = 0; i < item->childCount(); ++i)
        deleteItemPages(item->child(i));
    if (CSettingsDialogPageBase* page = pageOf(item)) {
        // Cleared before the deletion, so a selection change during it cannot find the dying page.
        item->setData(0, Qt::UserRole, QVariant::fromValue(quintptr(0)));
        DeletePage(page);
    }
}

// Returns false for a null plug-in, or for one whose marker is set but which is not in
// m_shownPlugins, as when another dialog shows it. A plug-in without pages here is still unloaded.
bool CSettingsDialog::UnloadPlugin(CPluginInfo2* plugin)
{
    if (!plugin) return false;
    if (plugin->m_settingsPageMarker) {
        auto it = std::find(m_shownPlugins.begin(), m_shownPlugins.end(), plugin);
        if (it == m_shownPlugins.end()) return false;
        m_shownPlugins.erase(it);
        auto* item = static_cast<QTreeWidgetItem*>(plugin->m_settingsPageMarker);
        // The pages' code lives in the plug-in's module: they go before the module does.
        deleteItemPages(item);
        // Qt takes a deleted item out of its tree and deletes its children with it, so one delete
        // clears the plug-in's whole branch.
        delete item;
        plugin->m_settingsPageMarker = nullptr;
        // Removing the branch may have moved the selection, so the page of the now current item is
        // brought up.
        if (QTreeWidget* tree = GetTree()) {
            QTreeWidgetItem* current = tree->currentItem();
            ShowPage(current ? pageOf(current) : nullptr);
        }
    }
    if (CGisMain* gis = plugin->m_pGisMain ? plugin->m_pGisMain : CGisMain::GetGisMain()) {
        gis->PluginScheduleForUnload(plugin);
        gis->PluginUnloadScheduled(true);
    }
    return true;
}

// Returns null on success, and also when the module is already loaded; in that case neither the
// record nor the tree changes. The index refers to the engine's own settings, not to the dialog's
// copy.
CGisError* CSettingsDialog::LoadRegisteredPlugin(int index)
{
    if (!m_pluginsRoot)
        return CGisError::Error(
            2, u"CSettingsDialog::LoadPlugin, cannot load plug-in, plug-ins root page was not initialized");
    CGisMain* gis = CGisMain::GetGisMain();
    CGisSettings* settings = gis ? gis->GetSettings() : nullptr;
    if (!settings || index < 0 || size_t(index) >= settings->m_plugins.size())
        return CGisError::Error(2, u"CSettingsDialog::LoadPlugin, invalid plug-in number, %i", index);
    const QString fileName = settings->m_plugins[size_t(index)].FileName;
    if (GetLoadedModuleHandle(fileName)) return nullptr;
    CGisError* error = nullptr;
    CPluginInfo2* plugin = gis->PluginLoad(fileName, &error, nullptr);
    if (!plugin) return error ? error : CGisError::GetGisError();
    // The load may have changed the list of records: look the record up again.
    if (size_t(index) < settings->m_plugins.size()) {
        CPluginSettingsRecord& record = settings->m_plugins[size_t(index)];
        record.Name = plugin->m_name;
        record.Author = plugin->m_author;
        record.VersionMajor = int(plugin->m_versionMajor);
        record.VersionMinor = int(plugin->m_versionMinor);
        record.VersionBuild = int(plugin->m_versionBuild);
    }
    AddPluginPageToTree(plugin);
    return nullptr;
}

void CSettingsDialog::OnPluginsChange()
{
    // A page may change the list while it is told.
    const std::vector<CSettingsDialogPageBase*> pages = m_pages;
    // Walks the snapshot but checks the live list, so a page deleted by an earlier one is skipped.
    // A page added meanwhile is not told in this round.
    for (CSettingsDialogPageBase* p : pages)
        if (std::find(m_pages.begin(), m_pages.end(), p) != m_pages.end())
            p->OnPluginsChange();
}

void CSettingsDialog::OnOK()
{
    // Pages before the refusing one have already stored their values; the next OK runs through
    // them all again.
    for (CSettingsDialogPageBase* page : m_pages) {
        page->OnOK();
        if (!page->IsExchangeOk()) {
            // A refused value keeps the dialog open on its page, nothing half-stored is applied.
            if (QTreeWidget* tree = GetTree(); tree && page->m_treeItem) tree->setCurrentItem(page->m_treeItem);
            ShowPage(page);
            return;
        }
    }
    // The plug-in list may have changed since the copy was made, as LoadRegisteredPlugin updates
    // records in the engine's settings. Taking the caller's current list keeps the copy from
    // bringing back the old one.
    if (m_gisCopy && m_pCallerData && m_pCallerData->m_pGisSettings && m_pCallerData->m_pGisSettings != m_gisCopy.get())
        m_gisCopy->m_plugins = m_pCallerData->m_pGisSettings->m_plugins;
    EndDialog(plat::IDOK);
}

void CSettingsDialog::OnDestroy()
{
    // Page windows are children of the dialog's: they go with it, the page objects stay.
    for (CSettingsDialogPageBase* page : m_pages)
        page->DestroyWindow();
}
