/*
 * Keeps one module handle across GetInstance calls, asks the module's entry function for the
 * bridge on each call, and passes on the PROJ folder only in the call that loaded the module.
 */
#include "geoops/GdalBridgeLoader.h"

#include "core/GisMain.h"
#include "platform/file/File.h"
#include "platform/module/Module.h"

#include <dlfcn.h>

using namespace Qt::StringLiterals;

void (*CGdalBridgeLoader::sm_setProjSearchPath)(void*, const QString&) = nullptr;

QString CGdalBridgeLoader::ModulePath() { return CGisMain::GetMapcorePath() + u"GDAL_Bridge.so"_s; }

CGdalBridgeLoader::~CGdalBridgeLoader()
{
    // Bridge pointers from GetInstance must not be used after this, as their code may be unmapped.
    if (m_module) dlclose(m_module);
}

void* CGdalBridgeLoader::GetInstance(QString* error)
{
    bool loadedNow = false;
    if (!m_module) {
        plat::Module module;
        if (!module.Load(ModulePath())) {
            if (error) *error = u"LoadLibrary failed"_s;
            return nullptr;
        }
        // The destructor now owns the handle; it stays even if the entry lookup below fails.
        m_module = module.Release();
        loadedNow = true;
    }
    using GetBridge = void* (*)();
    auto entry = reinterpret_cast<GetBridge>(dlsym(m_module, "Get_GDAL_Bridge"));
    if (!entry) {
        if (error) *error = u"GetProcAddress failed"_s;
        return nullptr;
    }
    void* bridge = entry();
    const QString proj = CGisMain::GetOSGeo4WPath() + u"../share/proj"_s;
    if (loadedNow && bridge && sm_setProjSearchPath && plat::FolderExists(proj)) sm_setProjSearchPath(bridge, proj);
    return bridge;
}
