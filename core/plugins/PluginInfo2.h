// CPluginInfo2: the base class of plug-ins (one object per plug-in module) and of the engine's
// in-process "virtual" plug-ins. The engine calls the hooks below in plug-in list order; a
// plug-in talks back through its engine and the service operations of this class.
#pragma once
#include "core/plugins/PluginMenus.h"
#include "foundation/ui/KeyboardShortcuts.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Menu.h"
#include "platform/win/WinTypes.h"

#include <QPointer>
#include <QString>
#include <QToolBar>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class CGisMain;
class CGisError;
class CResourceModule;
class CControlBarInfo;
class CDockState;
class CPlainMap;
class CVectorGeoLayer;
class CVectorObject;
class CVectorRenderer;
class CUndoInstance;
class CGeoLayersArray;
class CAbstractLayersControl;
class CSettingsDialog;
class CPluginSettingsPage;
struct CVectorPoint;
struct SVectorRendererParams;
struct SPointData;
struct SGisFrameXMLParams;
struct _tagXMLNode;
class QEvent;
class QToolBar;

// Who calls a hook that reports its source: frames give their frame type.
enum : int {
    PLUGIN_SOURCE_MAP = 1,
    PLUGIN_SOURCE_ATTR_BROWSER = 2,
    PLUGIN_SOURCE_LAYER_TREE = 0x70000000,
    PLUGIN_SOURCE_OBJECT_ATTRIBUTES = 0x70000001,
    PLUGIN_SOURCE_ENGINE = 0x70000002,
};

// Stages of OnGisFrameDraw.
enum : int {
    PLUGIN_DRAW_AFTER_LAYERS = 1,
    PLUGIN_DRAW_OUTSIDE_AFTER_LAYERS = 2,
    PLUGIN_DRAW_SELECTION = 3,
    PLUGIN_DRAW_BEFORE_LAYERS = 4,
    PLUGIN_DRAW_OUTSIDE_BEFORE_LAYERS = 5,
};

// One plug-in toolbar: the window (owned), its resource id and the plug-in's own ids of its
// buttons in button order (0 for a separator), as loaded.
class CPluginToolbarInfo {
public:
    QPointer<QToolBar> m_pToolbar;  // gone with the main window when that goes first
    uint32_t m_resourceId = 0;
    std::vector<uint32_t> m_commandIds;

    ~CPluginToolbarInfo();
};

class CPluginInfo2 : public plat::CCmdTarget {
public:
    enum EPartialRedraw { ePartialRedrawScroll = 0, ePartialRedrawNoScroll = 1, eFullRedraw = 2 };

    CPluginInfo2(CGisMain* engine, void* module);
    ~CPluginInfo2() override;
    CPluginInfo2(const CPluginInfo2&) = delete;
    CPluginInfo2& operator=(const CPluginInfo2&) = delete;

    // ---- Command routing with id translation --------------------------------------------
    bool OnCmdMsg(UINT id, plat::CCmdUI* update) override;
    bool HasCommandHandler(UINT id) const override;

    // ---- Hooks ---------------------------------------------------------------------------
    virtual bool GetCommandString(uint32_t id, QString& text);
    virtual bool IsShowCommandInHotKeyEditor(uint32_t id) { return true; }
    virtual void OnPostInit() {}
    virtual void OnBeforeExit() {}
    virtual void OnExternalTimer() {}
    virtual void OnInternalUpdate() {}
    virtual void OnObjectChanged(int sourceType, void* source, int changeKind, CUndoInstance* step) {}
    virtual void OnGisFrameDraw(RECT& area, int frameType, void* frame, int stage, void* context) {}
    virtual void OnGisFrameClosed(int frameType, void* frame) {}
    virtual void OnPluginObtainPointsResult(CPlainMap* map, const CVectorPoint* points, int count) {}
    // Every event of every frame while the frame-message hook is installed, before the frame
    // sees it. True ends the walk; result is then what the frame's event filter answers (true:
    // the event stops there).
    virtual bool OnGisFrameMessage(int frameType, void* frame, QEvent* event, bool& result) { return false; }
    virtual void OnLayerClose(CGeoLayersArray* layers) {}
    virtual void OnGisClosure() {}
    virtual void OnLayerControlChange(CAbstractLayersControl* control) {}
    virtual bool OnDrawOwnerDrawObject(CVectorRenderer* renderer, CVectorObject* object, SVectorRendererParams* params)
    {
        return false;
    }
    virtual bool OnCanOwnerDrawObjectBeSelected(CVectorObject* object, bool& result, SPointData* point,
                                                CVectorRenderer* renderer, SVectorRendererParams* params)
    {
        return false;
    }
    virtual bool OnCalcMinMaxOwnerDrawObject(CVectorObject* object) { return false; }
    virtual EPartialRedraw AllowMapPartialRedraw(int frameType, void* frame) { return ePartialRedrawScroll; }
    virtual void ProcessGisMainMenu(plat::CMenu* mainMenu, DWORD& nextId) {}
    virtual bool OnPopupMenuInit(int sourceType, void* source, POINT screenPoint, plat::CMenu* menu, DWORD& nextId);
    virtual bool OnPopupMenuCommand(int sourceType, void* source, POINT screenPoint, UINT command);
    virtual QString GetSettingsFileName();
    virtual void AppendUserSettings(_tagXMLNode* root) {}
    virtual bool LoadUserSettings(_tagXMLNode* root) { return true; }
    virtual void AppendProjectSettings(_tagXMLNode* pluginNode, SGisFrameXMLParams* params) {}
    virtual bool LoadProjectSettings(_tagXMLNode* pluginNode, SGisFrameXMLParams* params) { return true; }
    virtual bool OnCreateSettingsPage(CSettingsDialog* dialog, std::vector<CPluginSettingsPage*>& pages)
    {
        return false;
    }

    // ---- Services ------------------------------------------------------------------------
    void ScheduleToUnload();
    void InstallGisFrameMessageHook();
    void RemoveGisFrameMessageHook();
    QString GetShortName() const;
    void ObtainMapPoints(CPlainMap* map, int kind, const QString& prompt, CVectorGeoLayer* layer);
    void CancelObtainMapPoints(CPlainMap* map);
    int MessageBoxW(const QString& text, const QString& caption, UINT type);
    CKeyboardShortcutArray* GetHotKeys() { return &m_hotKeys; }
    const plat::CommandTable* GetPluginMessageMap() const { return GetCommandTable(); }

    // Commands and toolbars
    void ProcessToolbarCommandIds(DWORD& nextId);
    void ResetMenuItemIdsMap() { m_menuItemIdsMap.clear(); }
    // The toolbar resource of the plug-in's module is the menu template with that id (its
    // top-level items are the buttons: id and tool tip, separators) and, optionally, the image
    // list with that id (one image per button, separators skipped). The styles keep their
    // Windows bits; of them only WS_VISIBLE of a non-zero window style is used (0: visible).
    CPluginToolbarInfo* CreateAndLoadToolbar(UINT resourceId, const QString& caption, DWORD controlStyle = 0,
                                             DWORD windowStyle = 0);
    void DeleteToolbars();
    void ShowControlBar(QToolBar* bar, bool show);
    const std::vector<CPluginToolbarInfo*>& GetToolbars() const { return m_toolbars; }

    // Settings file
    void SaveSettings();
    bool LoadSettings(CDockState* dockState);
    std::unique_ptr<CControlBarInfo> LoadToolbarInfo(int index);

    // The string, menu and image tables of the plug-in's module (its "GetResourceTables");
    // null for a virtual plug-in or a module without them.
    CResourceModule* GetResourceModule();

    // ---- Fields ----------------------------------------------------------------------------
    void* m_hModule = nullptr;
    CGisMain* m_pGisMain = nullptr;
    QString m_name;
    QString m_author;
    uint32_t m_versionMajor = 0;
    uint32_t m_versionMinor = 0;
    uint32_t m_versionBuild = 0;
    QString m_shortName;
    void* m_pOwner = nullptr;
    void* m_settingsPageMarker = nullptr;  // the settings dialog's tree item while it shows our pages
    uint32_t m_creationTick = 0;
    CPluginIdMap m_menuItemIdsMap;
    CPluginIdMap m_popupMenuItemIdsMap;
    CKeyboardShortcutArray m_hotKeys;
    bool m_popupActive = false;
    int m_popupSourceType = 0;
    void* m_popupSource = nullptr;
    std::vector<CPluginToolbarInfo*> m_toolbars;
    int m_frameMessageHookCount = 0;

    // Toolbar window ids are taken from here (never reset).
    static uint32_t sm_freeToolbarID;

    // Point picking lives in the map window; it fills these in.
    struct SMapPointsHooks {
        std::function<void(CPlainMap*, CPluginInfo2*, int kind, const QString& prompt, CVectorGeoLayer*)> obtain;
        std::function<void(CPlainMap*)> cancel;
    };
    static SMapPointsHooks sm_mapPointsHooks;

private:
    // Own id for an engine id: the command-id map, then (while a context menu is open) the
    // popup map; the id itself when neither knows it.
    bool TranslateId(UINT id, UINT& own) const;

    std::unique_ptr<CResourceModule> m_resources;
    bool m_resourcesLooked = false;
};

// A weak reference to a plug-in that maps and dialogs keep to call it back later.
struct SPluginReference {
    CGisMain* m_pGisMain = nullptr;
    CPluginInfo2* m_pPlugin = nullptr;
    uint64_t m_arrayVersion = 0;
    uint32_t m_creationTick = 0;

    // Fills the reference for the plug-in as it is now.
    void Set(CGisMain* engine, CPluginInfo2* plugin);
    // The plug-in, or null once it has left the engine's plug-in list.
    CPluginInfo2* GetPlugin();
};

// The entry function every plug-in module exports by this name.
using VeltaPluginInit2Fn = bool (*)(CGisMain* engine, void* module, CPluginInfo2** plugin, CGisError** error);
constexpr const char* kPluginEntryName = "VeltaPluginInit2";
