// The page base and working data the engine's settings pages are written against. Until the
// settings dialog is part of the build, a stand-in of the same shape holds the working data.
#pragma once
#if __has_include("core/ui/SettingsDialog.h")
#include "core/ui/SettingsDialog.h"
#else
#include "platform/ui/Dialog.h"

#include <QString>
#include <QStringList>
#include <vector>

class CAttrBrowserSettings;
class CGisFrame;
class CGisSettings;
class CKeyboardShortcutArray;
class CMapSettings;
class CPluginInfo2;
class CSettingsDialog;
class QTreeWidgetItem;
struct _tagXMLNode;
namespace plat {
class CommandTable;
}

// The raster transformer's record in its XML form ("DefaultRasterTransformerSettings").
using SRasterTransformerSettings = _tagXMLNode;

class CSettingsDialogPageBase : public plat::CDialog {
public:
    explicit CSettingsDialogPageBase(CSettingsDialog* owner) : m_pOwner(owner) {}
    virtual bool Create(QWidget* parent) = 0;
    using plat::CDialog::Create;
    virtual void OnPluginsChange() {}
    void OnOK() override { m_exchangeOk = UpdateData(true); }
    void OnCancel() override {}
    bool IsExchangeOk() const { return m_exchangeOk; }

    QTreeWidgetItem* m_treeItem = nullptr;
    CSettingsDialog* m_pOwner;

protected:
    bool m_exchangeOk = true;
};

struct SMainFrameSettings {
    QString m_rootName;
    std::vector<CSettingsDialogPageBase*> m_pages;
    QStringList m_pageNames;
    void* m_pMainSettings = nullptr;
    CKeyboardShortcutArray* m_pShortcuts = nullptr;
    const plat::CommandTable* m_pCommandTable = nullptr;
};

class CSettingsDialog {
public:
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
    // The settings copies are the dialog's own; a caller's pointers are not taken over here.
    CSettingsDialog(QWidget*, CSettingsData* data)
    {
        if (!data) return;
        m_data.m_initialPage = data->m_initialPage;
        m_data.m_pFrame = data->m_pFrame;
        m_data.m_bShowPlugins = data->m_bShowPlugins;
        m_data.m_pPlugin = data->m_pPlugin;
        m_data.m_pMainFrameSettings = data->m_pMainFrameSettings;
    }
    CSettingsData* GetSettingsData() { return &m_data; }

private:
    CSettingsData m_data;
};
#endif
