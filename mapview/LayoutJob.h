// The settings a print or an image export of a layout switches for its duration: the target
// resolution, the object reserve, the frame redraw rule (printing) and the layout flag.
#pragma once
#include "core/settings/MapSettings.h"

class CLayoutJobSettings {
public:
    CLayoutJobSettings(CMapSettings* settings, float dpi, bool printing) : m_settings(settings)
    {
        m_dpi = settings->TargetDPI;
        m_reserve = settings->ObjectCheckReserve;
        m_framesRedraw = settings->FramesRedraw;
        settings->TargetDPI = dpi;
        settings->ObjectCheckReserve = settings->ObjectPrintReserve;
        if (printing) settings->FramesRedraw = 0;
        settings->Layout = false;
    }
    ~CLayoutJobSettings()
    {
        m_settings->Layout = true;
        m_settings->TargetDPI = m_dpi;
        m_settings->ObjectCheckReserve = m_reserve;
        m_settings->FramesRedraw = m_framesRedraw;
    }
    CLayoutJobSettings(const CLayoutJobSettings&) = delete;
    CLayoutJobSettings& operator=(const CLayoutJobSettings&) = delete;

private:
    CMapSettings* m_settings;
    float m_dpi;
    int m_reserve;
    int m_framesRedraw;
};
