// Whether the process has a module loaded from a plug-in record's file.
#pragma once
#include <QString>

// The record's file name as a full path (stored Windows paths and names relative to the program
// folder are accepted, as the plug-in host reads them).
QString PluginRecordPath(const QString& fileName);
// The handle of the module loaded from that file, or null when it is not loaded. Nothing is
// loaded and the module's reference count is left as it was.
void* GetLoadedModuleHandle(const QString& fileName);
