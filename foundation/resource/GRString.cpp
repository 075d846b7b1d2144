#include "foundation/resource/GRString.h"

#include "core/GisMain.h"
#include "foundation/resource/ResourceModule.h"

const CResourceModule* GetStringModule(const CResourceModule* module)
{
    if (module) return module;
    if (const CResourceModule* m = CGisMain::GetResourceInstance()) return m;
    return CResourceModule::GetDefault();
}

CGRString::CGRString(const char16_t* textOrId)
{
    if (!textOrId) return;
    if (IS_INTRESOURCE(textOrId))
        LoadStringW(unsigned(reinterpret_cast<uintptr_t>(textOrId)));
    else
        QString::operator=(QString::fromUtf16(textOrId));
}

int CGRString::LoadStringW(unsigned id, const CResourceModule* module)
{
    bool found = false;
    const CResourceModule* m = GetStringModule(module);
    QString::operator=(m ? m->LoadString(id, &found) : QString());
    return found ? 1 : 0;
}

int BreakString(QStringList& items, const QString& text)
{
    items = text.split(u'|', Qt::KeepEmptyParts);
    return int(items.size());
}

int BreakString(QStringList& items, unsigned id, const CResourceModule* module)
{
    CGRString s;
    s.LoadStringW(id, module);
    return BreakString(items, s);
}
