/*
 * Resolves resource ids to UTF-16 text and hands it on as a QString or as a list of pieces. Each
 * lookup by id ends in FindResourceString, which moves to the next fallback when a module is
 * absent, not when the chosen module lacks the id.
 */
#include "foundation/resource/GRString.h"

#include "core/GisMain.h"
#include "foundation/resource/ResourceModule.h"
#include "platform/ui/ResourceModule.h"

const char16_t* FindResourceString(unsigned id, const CResourceModule* module)
{
    if (!module) module = CGisMain::GetResourceInstance();
    if (!module) module = CResourceModule::GetDefault();
    return module ? module->FindString(id) : plat::FindResString(plat::GetResourceHandle(), id);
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
    const char16_t* s = FindResourceString(id, module);
    QString::operator=(s ? QString::fromUtf16(s) : QString());
    return s ? 1 : 0;
}

int BreakString(QStringList& items, const QString& text)
{
    items = text.split(u'|', Qt::KeepEmptyParts);
    return int(items.size());
}

int BreakString(QStringList& items, unsigned id, const CResourceModule* module)
{
    CGRString s;
    // A missing id leaves s empty, and that splits into one empty item, so the result is 1, not 0.
    s.LoadStringW(id, module);
    return BreakString(items, s);
}
