// The engine's one GDAL bridge (loaded at the first call), or null when the module cannot be had.
#pragma once

class GDAL_Bridge;

GDAL_Bridge* GetEngineGdalBridge();
