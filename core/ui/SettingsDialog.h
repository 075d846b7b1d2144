// The settings dialog: a tree of pages on the left, the selected page on the right. It edits
// copies of the settings objects its caller hands in and shows only the pages that belong to
// them; pages of the main program and of plug-ins join through the same page base class.
#pragma once
#include "platform/ui/Dialog.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class CAttrBrowserSettings;
class CGisError;
class CGisFrame;
class CGisSettings;
class CKeyboardShortcutArray;
class CMapSettings;
class CPluginInfo2;
class CResourceModule;
class CSettingsDialog;
class QTreeWidget;
class QTreeWidgetItem;
struct _tagXMLNode;
namespace plat {
class CommandTable;
}

// The raster transformer's settings record travels in its XML form (the element the engine
// settings keep as "DefaultRasterTransformerSettings") until the transformer's own record exists.
using SRasterTransformerSettings = _tagXMLNode;

class CSettingsDialogPageBase : public plat::CDialog {
public:
    explicit CSettingsDialogPageBase(CSettingsDialog* owner);
    ~CSettingsDialogPageBase() override;

    // Creates the page window from its template as a child of parent.
    virtual bool Create(QWidget* parent) = 0;
    using plat::CDialog::Create;
    virtual void OnPluginsChange() {}
    // Data exchange in the save direction; the window stays (the settings dialog closes it).
    void OnOK() override;
    void OnCancel() override {}
    // False when the last OnOK's exchange was refused.
    bool IsExchangeOk() const { return m_exchangeOk; }

    QTreeWidgetItem* m_treeItem = nullptr;
    CSettingsDialog* m_pOwner;

protected:
    bool m_exchangeOk = true;
};

// Base of the pages that plug-ins offer: their templates are found in the plug-in's module.
class CSettingsDialogPagePlugin : public CSettingsDialogPageBase {
public:
    CSettingsDialogPagePlugin(CSettingsDialog* owner, CPluginInfo2* plugin);
    ~CSettingsDialogPagePlugin() override;

    // Makes the plug-in's module current and creates nothing (FALSE): a derived page calls it
    // first, then creates its window from its template.
    bool Create(QWidget* parent) override;
    bool OnInitDialog() override;
    // Makes the remembered module current again (once); OnInitDialog does it, and the settings
    // dialog after Create in case the window was never made.
    void RestoreResourceModule();

    CPluginInfo2* m_pPlugin;

protected:
    plat::ResModule m_savedModule = nullptr;
    bool m_moduleSaved = false;
};

// One page a plug-in offers.
class CPluginSettingsPage {
public:
    CPluginSettingsPage() = default;
    CPluginSettingsPage(const QString& name, CSettingsDialogPagePlugin* page) : m_name(name), m_pPage(page) {}
    CPluginSettingsPage(const CPluginSettingsPage&) = default;
    CPluginSettingsPage& operator=(const CPluginSettingsPage&) = default;

    QString m_name;
    CSettingsDialogPagePlugin* m_pPage = nullptr;
};

// The main program's pages, filled by the main program.
struct SMainFrameSettings {
    QString m_rootName;  // empty: the pages go to the top level
    std::vector<CSettingsDialogPageBase*> m_pages;
    QStringList m_pageNames;  // parallel to the pages
    void* m_pMainSettings = nullptr;
    CKeyboardShortcutArray* m_pShortcuts = nullptr;
    const plat::CommandTable* m_pCommandTable = nullptr;

    SMainFrameSettings() = default;
    SMainFrameSettings(const SMainFrameSettings&) = delete;
    SMainFrameSettings& operator=(const SMainFrameSettings&) = delete;
};

class CSettingsDialog : public plat::CDialog {
public:
    enum { IDD = 10167 };
    enum { IDC_TREE = 11240, IDC_PLACEHOLDER = 11241 };
    // Positions of the page names in resource string 10233.
    enum EPage {
        ePageMapRoot = 0,
        ePageMap = 1,
        ePageMap2 = 2,
        ePageMap3 = 3,
        ePageMap4 = 4,
        ePageBrowser = 5,
        ePageBrowserFields = 6,
        ePagePlugins = 7,
        ePageGisRoot = 8,
        ePageGisCache = 9,
        ePageGisHotkeys = 10,
        ePageGisMiscs = 11,
        ePageMap5 = 12,
        ePageRTransformer = 13,
    };

    // What a caller hands in; every pointer may be null.
    class CSettingsData {
    public:
        CGisSettings* m_pGisSettings = nullptr;
        CMapSettings* m_pMapSettings = nullptr;
        CAttrBrowserSettings* m_pBrowserSettings = nullptr;
        SRasterTransformerSettings* m_pRasterSettings = nullptr;
        int m_initialPage = 0;
        CGisFrame* m_pFrame = nullptr;
        bool m_bShowPlugins = false;
        CPluginInfo2* m_pPlugin = nullptr;
        SMainFrameSettings* m_pMainFrameSettings = nullptr;
        void* m_pBrowserContext = nullptr;
    };

    // Makes the engine page of a position (ePageMap ... ePageRTransformer, not the plug-ins page)
    // for a dialog; a position without a factory gets its tree item and no page.
    using PageFactory = std::function<CSettingsDialogPageBase*(CSettingsDialog* dialog)>;
    static void SetPageFactory(int position, PageFactory factory);

    CSettingsDialog(QWidget* parent, CSettingsData* data);
    ~CSettingsDialog() override;

    CSettingsData* GetSettingsData() { return &m_data; }
    const std::vector<CSettingsDialogPageBase*>& GetPages() const { return m_pages; }
    QTreeWidget* GetTree() const;
    QTreeWidgetItem* GetPluginsRoot() const { return m_pluginsRoot; }
    const std::vector<CPluginInfo2*>& GetShownPlugins() const { return m_shownPlugins; }

    QTreeWidgetItem* AddPage(CSettingsDialogPageBase* page, const QString& name, QTreeWidgetItem* parent);
    QTreeWidgetItem* AddPageUS(CSettingsDialogPageBase* page, const char16_t* name, QTreeWidgetItem* parent);
    void ShowPage(CSettingsDialogPageBase* page);
    void DeletePage(CSettingsDialogPageBase* page);

    void AddPluginPageToTree(CPluginInfo2* plugin);
    bool UnloadPlugin(CPluginInfo2* plugin);
    CGisError* LoadRegisteredPlugin(int index);
    void OnPluginsChange();

    void OnTreeSelChanged();
    bool OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;

protected:
    void OnDestroy() override;

private:
    const QString& pageName(int position) const;
    CSettingsDialogPageBase* makePage(int position);
    void addEnginePage(int position, QTreeWidgetItem* parent);
    void deleteItemPages(QTreeWidgetItem* item);

    CSettingsData* m_pCallerData;
    CSettingsData m_data;
    std::unique_ptr<CGisSettings> m_gisCopy;
    std::unique_ptr<CMapSettings> m_mapCopy;
    std::unique_ptr<CAttrBrowserSettings> m_browserCopy;
    std::unique_ptr<SRasterTransformerSettings> m_rasterCopy;
    std::vector<CSettingsDialogPageBase*> m_pages;
    std::vector<CPluginInfo2*> m_shownPlugins;
    QTreeWidgetItem* m_pluginsRoot = nullptr;
    QStringList m_pageNames;
};
