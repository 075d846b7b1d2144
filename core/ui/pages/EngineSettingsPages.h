// The engine's own settings pages, made by the settings dialog at their tree positions.
#pragma once

// Registers a factory for every engine page position (done once when the engine library loads).
void RegisterEngineSettingsPages();
