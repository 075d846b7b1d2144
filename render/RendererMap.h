// What the renderer asks of the map it draws for: its settings, view, line width factor and
// the embedded-frame bookkeeping. The map frame implements it; so does the windowless map of
// the console tools and previews.
#pragma once
#include "platform/win/WinTypes.h"

class CGisFrame;
class CGisMain;
class CMapSettings;

class CRendererMap {
public:
    virtual ~CRendererMap() = default;
    virtual CGisMain* GetGisMain() const = 0;
    virtual CMapSettings* GetMapSettings() const = 0;
    // Pixels per map unit of the current view.
    virtual double GetZoom() const = 0;
    // The real scale the scale denominator is derived from (TargetDPI / (real x 0.0254)).
    virtual double GetRealScale() const { return GetZoom(); }
    virtual double GetLineWidthCoeff() const { return 1.0; }
    // The frame this map is, when it is one (embedded frames never draw themselves).
    virtual CGisFrame* GetFrame() const { return nullptr; }
    virtual bool CanDrawFramesNow() const { return true; }
    virtual void AddFrameDependency(CGisFrame* frame) {}
    virtual void RemoveFrameDependency(CGisFrame* frame) {}
};
