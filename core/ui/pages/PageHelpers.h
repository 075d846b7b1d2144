// Small pieces the settings pages share: colour swatches in place of template placeholders and
// the framework's text exchange of plain numbers.
#pragma once
#include "foundation/controls/ColorControl.h"
#include "foundation/dialogs/DdxHelpers.h"

#include <QString>

namespace settingspages {

// Puts a colour control in the place of the template's control id; it shows color.
CColorControl* PutColorControl(plat::CDialog* dialog, int id, uint32_t color, bool allowAlpha);

// DDX_Text of integers and floats: the engine's number exchange with the same message.
inline void DDX_TextInt(plat::CDataExchange* pDX, int id, int& v) { DDX_Int(pDX, id, v); }
inline void DDX_TextUInt(plat::CDataExchange* pDX, int id, unsigned& v)
{
    uint32_t u = v;
    DDX_DWORD(pDX, id, u);
    v = u;
}
inline void DDX_TextFloat(plat::CDataExchange* pDX, int id, float& v) { DDX_Float(pDX, id, v); }

}  // namespace settingspages
