/*
 * Finds or creates the colour control behind a dialog id, so repeated calls for one id reuse the
 * control and just update it.
 */
#include "core/ui/pages/PageHelpers.h"

namespace settingspages {

CColorControl* PutColorControl(plat::CDialog* dialog, int id, uint32_t color, bool allowAlpha)
{
    auto* c = dynamic_cast<CColorControl*>(dialog->GetDlgItem(id));
    if (!c) {
        c = new CColorControl;
        // Any other result means that c was not put in place, so it is freed here.
        if (dialog->ReplaceDlgItem(id, c) != c) {
            delete c;
            return nullptr;
        }
        c->setFocusPolicy(Qt::StrongFocus);
    }
    c->SetAllowAlpha(allowAlpha);
    c->SetColor(color);
    return c;
}

}  // namespace settingspages
