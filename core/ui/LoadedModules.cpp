#include "core/ui/LoadedModules.h"

#include "core/GisMain.h"
#include "platform/path/Path.h"

#include <QFile>
#include <dlfcn.h>

QString PluginRecordPath(const QString& fileName)
{
    const QString p = plat::FromStoredPath(fileName);
    return plat::IsFullPath(p) ? plat::MakeFullPath(QStringLiteral("/"), p)
                               : plat::MakeFullPath(CGisMain::GetMapcorePath(), p);
}

void* GetLoadedModuleHandle(const QString& fileName)
{
    if (fileName.isEmpty()) return nullptr;
    const QByteArray path = QFile::encodeName(PluginRecordPath(fileName));
    void* h = dlopen(path.constData(), RTLD_LAZY | RTLD_NOLOAD);
    // The look-up took a reference of its own; the handle stays valid while others hold theirs.
    if (h) dlclose(h);
    return h;
}
