// The map's two small dialogs behind the editing hooks.
#include "core/settings/MapSettings.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "mapview/PointCoordinates.h"
#include "mapview/RectangleSize.h"

// Fills the hooks that the editing code calls through SEditDialogs. Both write the caller's values
// only after OK, so a cancelled dialog leaves them as they were and returns false.
void CPlainMap::InstallCoordinateDialogs()
{
    SEditDialogs::sm_rectangleSize = [](CPlainMap* map, double& width, double& height) {
        CRectangleSize dlg(map ? map->GetSafeHwnd() : nullptr);
        if (dlg.DoModal() != plat::IDOK) return false;
        width = dlg.m_width;
        height = dlg.m_height;
        return true;
    };
    SEditDialogs::sm_pointCoordinates = [](CPlainMap* map, CVectorGeoLayer* layer, CVectorPoint& point) {
        CMapSettings* s = map ? map->GetMapSettings() : nullptr;
        // Without a map or settings this is false. Swapped coordinates are passed on only outside
        // a layout, and only when the settings ask for them.
        const bool layout = s && s->Layout;
        // The caller hands over a layout's point in millimetres already.
        CPointCoordinates dlg(map ? map->GetSafeHwnd() : nullptr, point, layer ? &layer->m_projection : nullptr,
                              s ? &s->MapProjection : nullptr, false, !layout && s && s->SwapCoordinates);
        if (dlg.DoModal() != plat::IDOK) return false;
        point = CVectorPoint{dlg.m_x, dlg.m_y, dlg.m_z, dlg.m_value};
        return true;
    };
}
