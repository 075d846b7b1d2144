/*
 * Finds dialogs, menus and strings by numeric id in a module's tables and keeps the process-wide
 * choice of current module. Each lookup checks the module's header and then scans in order, so the
 * first entry wins when an id repeats within a table. The current module is worked out on each
 * request, the explicit setting before the provider.
 */
#include "platform/ui/ResourceModule.h"

#include <atomic>

namespace plat {

namespace {
std::atomic<ResModule> g_current{nullptr};

bool valid(ResModule m)
{
    // A larger structSize passes too, so a table with fields appended at the end is still
    // accepted.
    return m && m->magic == res::kResourceMagic && m->structSize >= sizeof(res::ResourceTables);
}
}  // namespace

const res::DialogTemplate* FindDialogTemplate(ResModule module, uint32_t id)
{
    if (!valid(module))
        return nullptr;
    for (uint32_t i = 0; i < module->dialogCount; ++i)
        if (module->dialogs[i].id == id)
            return &module->dialogs[i];
    return nullptr;
}

const res::MenuTemplate* FindMenuTemplate(ResModule module, uint32_t id)
{
    if (!valid(module))
        return nullptr;
    for (uint32_t i = 0; i < module->menuCount; ++i)
        if (module->menus[i].id == id)
            return &module->menus[i];
    return nullptr;
}

const char16_t* FindResString(ResModule module, uint32_t id)
{
    if (!valid(module))
        return nullptr;
    for (uint32_t i = 0; i < module->stringCount; ++i)
        if (module->strings[i].id == id)
            return module->strings[i].text;
    return nullptr;
}

std::atomic<ResourceProvider> g_provider{nullptr};

ResModule GetResourceHandle()
{
    if (ResModule m = g_current.load())
        return m;
    ResourceProvider p = g_provider.load();
    return p ? p() : nullptr;
}
ResModule GetResourceHandleOverride() { return g_current.load(); }
void SetDefaultResourceProvider(ResourceProvider provider) { g_provider.store(provider); }
void SetResourceHandle(ResModule module) { g_current.store(module); }

QString LoadResString(uint32_t id, ResModule module)
{
    // No module and no such id both end as a null pointer here.
    const char16_t* s = FindResString(module ? module : GetResourceHandle(), id);
    return s ? QString::fromUtf16(s) : QString();
}

}  // namespace plat
