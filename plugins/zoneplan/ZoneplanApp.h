// The plug-in object of the territorial-planning module, its data folder and its entry.
#pragma once
#include "core/plugins/PluginInfo2.h"

#include <QString>
#include <memory>
#include <vector>

class TP_Layer;
class CVectorGeoLayer;
class CVectorObjIndex;
class CLayersDlg;
class CAttrDlg;
namespace res {
struct ResourceTables;
}

class ZONEPLAN_APP : public CPluginInfo2 {
public:
    // Reads the catalogue of the data folder ("XSD/velta.xml", then "names.xml"); failures are
    // reported (code 3) and leave the plug-in with what could be read.
    // tables: the plug-in's resources when they are linked into the caller (null: the
    // module's own, through its handle).
    ZONEPLAN_APP(CGisMain* engine, void* module, const res::ResourceTables* tables = nullptr);
    ~ZONEPLAN_APP() override;

    const std::vector<TP_Layer*>& GetTPLayers() const { return m_tpLayers; }
    // The first type whose structure check accepts the layer.
    TP_Layer* FindTPLayer(CVectorGeoLayer* layer);
    // The plug-in's templates, menu and style table.
    const CResourceModule* GetPluginResources();

    // The one selected object of the open vector layers: 1 found (with its type and object),
    // 0 none, 2 several, -1 no type accepts its layer or it cannot be loaded.
    int GetSelectedObject(TP_Layer*& type, CVectorObjIndex*& object);

    const plat::CommandTable* GetCommandTable() const override;
    void OnPostInit() override;
    void OnBeforeExit() override;
    void OnExternalTimer() override;
    void OnInternalUpdate() override;
    void OnLayerClose(CGeoLayersArray* layers) override;
    void ProcessGisMainMenu(plat::CMenu* mainMenu, DWORD& nextId) override;
    bool OnPopupMenuInit(int sourceType, void* source, POINT screenPoint, plat::CMenu* menu, DWORD& nextId) override;
    void AppendUserSettings(_tagXMLNode* root) override;
    bool LoadUserSettings(_tagXMLNode* root) override;

    void OnShowLayerWindow();
    void OnShowAttrWindow();
    // Shows or hides both windows by their flags.
    void ApplyVisibility();

    CLayersDlg* GetLayersDlg() const { return m_layersDlg; }
    CAttrDlg* GetAttrDlg() const { return m_attrDlg; }

    bool m_showLayerWindow = true;
    bool m_showAttrWindow = true;
    bool m_visibilityApplied = false;

private:
    // Sets the item's text by the flag; the texts are split from the menu's "show|hide" first.
    bool SetShowHideMenuText(plat::CMenu& menu, UINT id, QString& show, QString& hide, bool shown);

    std::vector<TP_Layer*> m_tpLayers;  // owned
    CLayersDlg* m_layersDlg = nullptr;  // owned
    CAttrDlg* m_attrDlg = nullptr;      // owned
    QString m_showLayerText, m_hideLayerText, m_showAttrText, m_hideAttrText;
    std::unique_ptr<CResourceModule> m_linkedResources;
};

namespace zoneplan {
// The data folder (set by the entry; by default the plug-in folder + "DATA/").
QString GetDataFolder();
void SetDataFolder(const QString& folder);
// The full path of the file this code is linked into (the plug-in module, or the program).
QString GetModulePath();
// The entry's work for a module at modulePath: the data folder from the folder and its
// "ZONEPLAN.ini", then the plug-in object.
bool PluginEntry(CGisMain* engine, void* module, const QString& modulePath, CPluginInfo2** plugin, CGisError** error);
// The resource tables linked into the plug-in's code: RCDATA 1014 holds the style table.
const struct res::ResourceTables* GetZoneplanResourceTables();
constexpr unsigned kStyleTableResource = 1014;
}  // namespace zoneplan
