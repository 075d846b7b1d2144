// The one place the program is put together: every hook of the engine folders and of the main
// frame that a class of the program fills is set here, once, before the main frame is made.
#pragma once

class CGisFrame;
class CGeoLayer;
class CGisMain;

namespace velta {

// Installs the program's classes into the engine's hooks and the main frame's hooks. The
// program's start-up runs it; the end-to-end tests run it as the program does.
void AssembleProgram(CGisMain* gis);

// The main frame's map factory: a new map (mode 2) or, for a report, a map whose settings are
// a layout with the default printer's print settings, named "Отчет".
CGisFrame* CreateMapFrame(CGisMain* gis, bool report);
// A layer chosen in the open dialog put into a map: a vector entry at the end, a raster entry
// before the first entry that is not a top-level raster; true when the map took it.
bool AddLayerToMap(CGisFrame* map, CGeoLayer* layer);

}  // namespace velta
