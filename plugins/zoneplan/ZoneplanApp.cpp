// The plug-in object, its data folder and the work of its entry.
#include "plugins/zoneplan/ZoneplanApp.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "foundation/resource/ResourceModule.h"
#include "foundation/xml/XmlNode.h"
#include "layers/VectorGeoLayer.h"
#include "model/objects/VectorObject.h"
#include "platform/ui/WinUser.h"
#include "plugins/zoneplan/AttrDlg.h"
#include "plugins/zoneplan/LayersDlg.h"
#include "foundation/version/VersionInfo.h"
#include "platform/file/File.h"
#include "platform/ini/IniFile.h"
#include "platform/module/Module.h"
#include "plugins/zoneplan/TPLayer.h"

#include <QDialog>
#include <QFileInfo>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// The folder lives in a function-local static, so it is built on first use and does not depend on
// the start-up order of other globals. One value serves the whole process, and the plug-in's
// constructor reads it, so it has to be set before a ZONEPLAN_APP is created.
QString& DataFolder()
{
    static QString folder;
    return folder;
}

}  // namespace

QString zoneplan::GetDataFolder() { return DataFolder(); }
void zoneplan::SetDataFolder(const QString& folder) { DataFolder() = folder; }

QString zoneplan::GetModulePath()
{
    // The function passes its own address, so the lookup finds the binary that holds this code,
    // whether that is the plug-in module or a program it is linked into.
    return plat::GetModulePathOf(reinterpret_cast<const void*>(&zoneplan::GetModulePath));
}

// Sets the data folder first, then builds the plug-in, because the constructor loads its catalogue
// from that folder at once. For "/opt/gis/plug.so" the folder starts as "/opt/gis/DATA/". A
// DataPath of "D:\tp\" in the ini file replaces it with "D:/tp/". On success the caller receives
// the new object through plugin.
bool zoneplan::PluginEntry(CGisMain* engine, void* module, const QString& modulePath, CPluginInfo2** plugin,
                           CGisError** error)
{
    // This return leaves *error as it was, because error itself may be the null argument.
    if (modulePath.isEmpty() || !plugin || !error) return false;
    const QString folder = QFileInfo(modulePath).absolutePath() + u'/';
    SetDataFolder(folder + u"DATA/"_s);
    const QString ini = folder + u"ZONEPLAN.ini"_s;
    // The ini file is optional, and without it or without a DataPath value the default folder
    // stays.
    if (plat::FileExists(ini)) {
        plat::IniFile file;
        file.Load(ini);
        // Used as written: a value without a trailing separator is a prefix of the file names.
        QString path = file.GetString(u"MAIN", u"DataPath");
        if (!path.isEmpty()) SetDataFolder(path.replace(u'\\', u'/'));
    }
    // Only a failed allocation is turned into an error object here. Catalogue problems do not come
    // this way, since the constructor reports them itself and still completes.
    try {
        *plugin = new ZONEPLAN_APP(engine, module);
    } catch (const std::bad_alloc&) {
        *error = CGisError::OutOfMemory();
        return false;
    }
    *error = nullptr;
    return true;
}

ZONEPLAN_APP::ZONEPLAN_APP(CGisMain* engine, void* module, const res::ResourceTables* tables)
    : CPluginInfo2(engine, module)
{
    // Tables given by a caller take precedence over the module's own resources in
    // GetPluginResources, and the wrapper made here is owned by the plug-in.
    if (tables) m_linkedResources = std::make_unique<CResourceModule>(tables);
    m_name = u"ZONEPLAN"_s;
    m_author = u"Velta: территориальное планирование (ФГИС ТП)"_s;
    CVersionInfo version;
    // If the version cannot be read, the three numbers keep the values the base class gave them.
    if (GetFileVersion(zoneplan::GetModulePath(), version)) {
        m_versionMajor = version.m_major;
        m_versionMinor = version.m_minor;
        m_versionBuild = version.m_build;
    }
    const QString data = zoneplan::GetDataFolder();
    // The types must be loaded before the names, because ApplyNames works on the list that
    // LoadLayers fills. A non-empty text is an error message, and the second step runs even after
    // the first has failed.
    QString text = TP_Layer::LoadLayers(data + u"XSD/velta.xml"_s, m_tpLayers, this);
    if (!text.isEmpty()) CGisError::ErrorText(3, text);
    text = TP_Layer::ApplyNames(data + u"names.xml"_s, m_tpLayers);
    if (!text.isEmpty()) CGisError::ErrorText(3, text);
}

ZONEPLAN_APP::~ZONEPLAN_APP()
{
    // The windows go first because the attribute window may still refer to a type that is deleted
    // just below. OnBeforeExit nulls its pointers, so it does no harm if the host has already
    // called it.
    OnBeforeExit();
    for (TP_Layer* layer : m_tpLayers) delete layer;
    m_tpLayers.clear();
}

TP_Layer* ZONEPLAN_APP::FindTPLayer(CVectorGeoLayer* layer)
{
    // Types are tried in catalogue order, so where two would accept the same layer the earlier one
    // wins.
    for (TP_Layer* type : m_tpLayers)
        if (type->CheckLayer(layer)) return type;
    return nullptr;
}

const CResourceModule* ZONEPLAN_APP::GetPluginResources()
{
    if (m_linkedResources) return m_linkedResources.get();
    return GetResourceModule();
}

// Scans all layers before it looks at the type, so several selected objects give 2 even when no
// type fits their layers. With one object selected in each of two layers, the first sets found and
// the second ends the scan with 2. Both outputs are null unless the result is 1.
int ZONEPLAN_APP::GetSelectedObject(TP_Layer*& type, CVectorObjIndex*& object)
{
    type = nullptr;
    object = nullptr;
    CVectorGeoLayer* found = nullptr;
    for (int i = 0; i < m_pGisMain->GetLayersCount(); ++i) {
        CGeoLayer* layer = m_pGisMain->GetLayer(i);
        if (!layer || layer->GetType() != CGeoLayer::TYPE_VECTOR) continue;
        auto* vector = dynamic_cast<CVectorGeoLayer*>(layer);
        if (!vector || vector->GetSelectedObjectsCount() == 0) continue;
        if (vector->GetSelectedObjectsCount() > 1 || found) {
            object = nullptr;
            return 2;
        }
        found = vector;
        object = vector->GetSelectedObject(0);
    }
    if (!found) return 0;
    type = FindTPLayer(found);
    // The order of these tests matters: the object is loaded only once a type has accepted its
    // layer, and m_object is looked at only after LoadObject has returned zero, its success value.
    // Map and table parts are both requested.
    if (!type || !object || found->LoadObject(object, CVectorObject::PART_MAP | CVectorObject::PART_TAB) ||
        !object->m_object) {
        type = nullptr;
        object = nullptr;
        return -1;
    }
    return 1;
}

const plat::CommandTable* ZONEPLAN_APP::GetCommandTable() const
{
    // The table is built on the first call and shared by later ones. Its two ids are the same ones
    // ProcessGisMainMenu uses to set the item texts.
    static const plat::CommandTable table = [] {
        plat::CommandTable t;
        t.On<ZONEPLAN_APP>(32780, &ZONEPLAN_APP::OnShowLayerWindow);
        t.On<ZONEPLAN_APP>(32782, &ZONEPLAN_APP::OnShowAttrWindow);
        return t;
    }();
    return &table;
}

void ZONEPLAN_APP::OnPostInit()
{
    // Existing windows are kept, so a repeated call does not create a second pair.
    if (!m_layersDlg) m_layersDlg = new CLayersDlg(this);
    if (!m_attrDlg) m_attrDlg = new CAttrDlg(this);
    // The layer window's tasks are given a pointer to the style table inside the attribute window.
    // That window must therefore exist before this line and outlive the layer window, which is why
    // OnBeforeExit destroys the layer window first.
    m_layersDlg->GetTasks().SetStyleTable(&m_attrDlg->GetStyleTable());
}

void ZONEPLAN_APP::OnBeforeExit()
{
    if (m_layersDlg) {
        m_layersDlg->DestroyWindow();
        delete m_layersDlg;
        m_layersDlg = nullptr;
    }
    if (m_attrDlg) {
        m_attrDlg->DestroyWindow();
        delete m_attrDlg;
        m_attrDlg = nullptr;
    }
}

void ZONEPLAN_APP::ApplyVisibility()
{
    if (m_layersDlg && m_layersDlg->GetDialog()) m_layersDlg->GetDialog()->setVisible(m_showLayerWindow);
    m_pGisMain->UpdateMainMenus();
    if (m_attrDlg && m_attrDlg->GetDialog()) m_attrDlg->GetDialog()->setVisible(m_showAttrWindow);
    m_pGisMain->UpdateMainMenus();
    // Tells OnExternalTimer that the flags have already been carried over to the windows.
    m_visibilityApplied = true;
}

void ZONEPLAN_APP::OnExternalTimer()
{
    // Covers a start in which LoadUserSettings has not run: the first tick applies the default
    // flags, and later ticks skip this.
    if (!m_visibilityApplied) ApplyVisibility();
    if (m_layersDlg) m_layersDlg->CheckNewLayers();
}

void ZONEPLAN_APP::OnInternalUpdate()
{
    if (!m_attrDlg) return;
    TP_Layer* type = nullptr;
    CVectorObjIndex* object = nullptr;
    // Anything other than exactly one usable object clears the window, so it does not go on
    // showing an earlier selection.
    if (GetSelectedObject(type, object) == 1) m_attrDlg->SetObject(type, object);
    else m_attrDlg->SetObject(nullptr, nullptr);
}

void ZONEPLAN_APP::OnLayerClose(CGeoLayersArray* layers)
{
    // The types hear of the closing first, because the checks below depend on their updated layer
    // and error state.
    for (TP_Layer* type : m_tpLayers) type->OnLayersClosed(layers);
    if (m_layersDlg) m_layersDlg->RedrawAll();
    if (!m_attrDlg) return;
    TP_Layer* shown = m_attrDlg->GetShownType();
    // The attribute window keeps its contents only while its type still has a layer and reports no
    // error. In other cases, including when no type is shown, it is emptied.
    if (shown && shown->GetError().isEmpty() && shown->GetLayer()) return;
    if (shown && !shown->GetLayer()) shown->Unbind();
    m_attrDlg->ClearItems();
    m_attrDlg->SetObject(nullptr, nullptr);
}

// The pair of texts is split once and kept in show and hide, which the caller stores as members.
// The item names the action a click will perform, so a visible window gets the hide text.
bool ZONEPLAN_APP::SetShowHideMenuText(plat::CMenu& menu, UINT id, QString& show, QString& hide, bool shown)
{
    if (show.isEmpty()) {
        QStringList parts;
        BreakString(parts, menu.GetMenuString(id, plat::MF_BYCOMMAND));
        // An item text that does not give two parts is reported, and show stays empty, so the next
        // call tries the split again.
        if (parts.size() < 2) {
            CGisError::ErrorText(3, u"ZONEPLAN_APP::SetShowHideMenuText: invalid argument"_s);
            return false;
        }
        show = parts[0];
        hide = parts[1];
    }
    menu.SetMenuString(id, plat::MF_BYCOMMAND, shown ? hide : show);
    return true;
}

void ZONEPLAN_APP::ProcessGisMainMenu(plat::CMenu* mainMenu, DWORD& nextId)
{
    const CResourceModule* resources = GetPluginResources();
    plat::CMenu menu;
    // The menu is loaded afresh on each call, so the item texts have to be set again each time
    // from the current flags.
    if (!mainMenu || !resources || !menu.LoadMenu(1007, resources->GetTables())) return;
    // If either item fails, no submenu is added at all.
    if (!SetShowHideMenuText(menu, 32780, m_showLayerText, m_hideLayerText, m_showLayerWindow) ||
        !SetShowHideMenuText(menu, 32782, m_showAttrText, m_hideAttrText, m_showAttrWindow))
        return;
    PluginAppendSubmenu(mainMenu, std::move(menu), &nextId, &m_menuItemIdsMap);
}

bool ZONEPLAN_APP::OnPopupMenuInit(int sourceType, void* source, POINT screenPoint, plat::CMenu* menu, DWORD& nextId)
{
    // Only the layer tree gets the base class's handling. Its result is dropped, and false is
    // returned for every source.
    if (sourceType == PLUGIN_SOURCE_LAYER_TREE) CPluginInfo2::OnPopupMenuInit(sourceType, source, screenPoint, menu, nextId);
    return false;
}

void ZONEPLAN_APP::AppendUserSettings(_tagXMLNode* root)
{
    if (!root) return;
    // The node and attribute names must match those in LoadUserSettings, or the saved flags will
    // not be found again.
    _tagXMLNode* node = root->AppendChild(u"ZONEPLAN"_s);
    node->AppendAttrBool(u"showLayerWindow", m_showLayerWindow);
    node->AppendAttrBool(u"showAttrWindow", m_showAttrWindow);
}

bool ZONEPLAN_APP::LoadUserSettings(_tagXMLNode* root)
{
    m_visibilityApplied = true;
    // Without a saved node the flags keep their current values, which are true in a new object.
    if (const _tagXMLNode* node = root ? root->GetChild(u"ZONEPLAN") : nullptr) {
        node->LoadAttrValueBool(u"showLayerWindow", m_showLayerWindow);
        node->LoadAttrValueBool(u"showAttrWindow", m_showAttrWindow);
    }
    ApplyVisibility();
    return true;
}

void ZONEPLAN_APP::OnShowLayerWindow()
{
    // Visibility is computed from the old flag, so this line has to stay before the flip. The flag
    // changes even when no window exists, and ApplyVisibility uses it later.
    if (m_layersDlg && m_layersDlg->GetDialog()) m_layersDlg->GetDialog()->setVisible(!m_showLayerWindow);
    m_showLayerWindow = !m_showLayerWindow;
    m_pGisMain->UpdateMainMenus();
}

void ZONEPLAN_APP::OnShowAttrWindow()
{
    if (m_attrDlg && m_attrDlg->GetDialog()) m_attrDlg->GetDialog()->setVisible(!m_showAttrWindow);
    m_showAttrWindow = !m_showAttrWindow;
    // The menu is refreshed after the flip, since its show or hide text is chosen from the new
    // flag.
    m_pGisMain->UpdateMainMenus();
}
