// Lookup by id in a resource module's tables, and the current resource module (the one
// dialogs, menus and strings are taken from unless a module is named).
#pragma once
#include "platform/ui/ResourceTables.h"

#include <QString>
#include <cstdint>

namespace plat {

using ResModule = const res::ResourceTables*;

const res::DialogTemplate* FindDialogTemplate(ResModule module, uint32_t id);
const res::MenuTemplate* FindMenuTemplate(ResModule module, uint32_t id);
// Null when the module has no such string.
const char16_t* FindResString(ResModule module, uint32_t id);

// The current resource module: the one set here, else what the default provider gives (the
// engine's resource module); null when neither exists.
ResModule GetResourceHandle();
void SetResourceHandle(ResModule module);
// The raw setting, null when none was set (for saving and restoring around a call).
ResModule GetResourceHandleOverride();
using ResourceProvider = ResModule (*)();
void SetDefaultResourceProvider(ResourceProvider provider);

// The string from the module (null: the current module); empty when missing.
QString LoadResString(uint32_t id, ResModule module = nullptr);

}  // namespace plat
