// The module's two exports: the plug-in entry and its resource tables.
#include "plugins/zoneplan/ZoneplanApp.h"

#include "platform/module/Module.h"
#include "platform/ui/ResourceTables.h"

// Gives the host C-linkage symbols, visible outside the module, for the plug-in's resource tables
// and its start-up; both forward to the zoneplan namespace, and start-up also passes the module's
// own path along.
extern "C" __attribute__((visibility("default"))) const res::ResourceTables* GetResourceTables()
{
    return zoneplan::GetZoneplanResourceTables();
}

extern "C" __attribute__((visibility("default"))) bool VeltaPluginInit2(CGisMain* engine, void* module,
                                                                         CPluginInfo2** plugin, CGisError** error)
{
    return zoneplan::PluginEntry(engine, module, zoneplan::GetModulePath(), plugin, error);
}
