// Where an attribute table shows its cells, for tests that click them as a user does.
#pragma once
#include "panels/AttrBrowser.h"

#include <QPoint>

namespace uitest {

// Pixel position of the centre of a row's cell in a column (v: visible row index).
inline QPoint AttrCellPoint(CAttrBrowser* b, int v, int column)
{
    CAttrBrowserSettings* s = b->GetSettings();
    const double z = b->Zoom();
    const double right = b->m_rightEdges[size_t(column)] - b->m_horScroll;
    const double left = right - s->m_fields[size_t(column)]->width * z;
    const double y = (s->m_offsetFromHeader + s->m_headerHeight + (v + 0.5) * s->m_rowHeight) * z;
    return QPoint(b->ToPixels((left + right) / 2), b->ToPixels(y));
}

}  // namespace uitest
