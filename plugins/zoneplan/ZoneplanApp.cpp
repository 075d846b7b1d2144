// The plug-in object, its data folder and the work of its entry.
#include "plugins/zoneplan/ZoneplanApp.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "foundation/version/VersionInfo.h"
#include "platform/file/File.h"
#include "platform/ini/IniFile.h"
#include "platform/module/Module.h"
#include "plugins/zoneplan/TPLayer.h"

#include <QFileInfo>
#include <new>

using namespace Qt::StringLiterals;

namespace {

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
    return plat::GetModulePathOf(reinterpret_cast<const void*>(&zoneplan::GetModulePath));
}

bool zoneplan::PluginEntry(CGisMain* engine, void* module, const QString& modulePath, CPluginInfo2** plugin,
                           CGisError** error)
{
    if (modulePath.isEmpty() || !plugin || !error) return false;
    const QString folder = QFileInfo(modulePath).absolutePath() + u'/';
    SetDataFolder(folder + u"DATA/"_s);
    const QString ini = folder + u"ZONEPLAN.ini"_s;
    if (plat::FileExists(ini)) {
        plat::IniFile file;
        file.Load(ini);
        // Used as written: a value without a trailing separator is a prefix of the file names.
        QString path = file.GetString(u"MAIN", u"DataPath");
        if (!path.isEmpty()) SetDataFolder(path.replace(u'\\', u'/'));
    }
    try {
        *plugin = new ZONEPLAN_APP(engine, module);
    } catch (const std::bad_alloc&) {
        *error = CGisError::OutOfMemory();
        return false;
    }
    *error = nullptr;
    return true;
}

ZONEPLAN_APP::ZONEPLAN_APP(CGisMain* engine, void* module) : CPluginInfo2(engine, module)
{
    m_name = u"ZONEPLAN"_s;
    m_author = u"Velta: территориальное планирование (ФГИС ТП)"_s;
    CVersionInfo version;
    if (GetFileVersion(zoneplan::GetModulePath(), version)) {
        m_versionMajor = version.m_major;
        m_versionMinor = version.m_minor;
        m_versionBuild = version.m_build;
    }
    const QString data = zoneplan::GetDataFolder();
    QString text = TP_Layer::LoadLayers(data + u"XSD/velta.xml"_s, m_tpLayers, this);
    if (!text.isEmpty()) CGisError::ErrorText(3, text);
    text = TP_Layer::ApplyNames(data + u"names.xml"_s, m_tpLayers);
    if (!text.isEmpty()) CGisError::ErrorText(3, text);
}

ZONEPLAN_APP::~ZONEPLAN_APP()
{
    for (TP_Layer* layer : m_tpLayers) delete layer;
    m_tpLayers.clear();
}

TP_Layer* ZONEPLAN_APP::FindTPLayer(CVectorGeoLayer* layer)
{
    for (TP_Layer* type : m_tpLayers)
        if (type->CheckLayer(layer)) return type;
    return nullptr;
}
