// The plug-in object of the territorial-planning module, its data folder and its entry.
#pragma once
#include "core/plugins/PluginInfo2.h"

#include <QString>
#include <vector>

class TP_Layer;
class CVectorGeoLayer;

class ZONEPLAN_APP : public CPluginInfo2 {
public:
    // Reads the catalogue of the data folder ("XSD/velta.xml", then "names.xml"); failures are
    // reported (code 3) and leave the plug-in with what could be read.
    ZONEPLAN_APP(CGisMain* engine, void* module);
    ~ZONEPLAN_APP() override;

    const std::vector<TP_Layer*>& GetTPLayers() const { return m_tpLayers; }
    // The first type whose structure check accepts the layer.
    TP_Layer* FindTPLayer(CVectorGeoLayer* layer);

    bool m_showLayerWindow = true;
    bool m_showAttrWindow = true;
    bool m_visibilityApplied = false;

private:
    std::vector<TP_Layer*> m_tpLayers;  // owned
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
