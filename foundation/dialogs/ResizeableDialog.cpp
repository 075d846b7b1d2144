/*
 * Moves dialog controls with the window size and lets a dialog load its template from a chosen
 * module. OnInitDialog records the opening size, the first OnSize after it records the control
 * rectangles, and each OnSize places the controls from those. The module variants switch the
 * current resource module around DoModal or Create and switch it back in OnInitDialog, or on
 * return if that was never reached.
 */
#include "foundation/dialogs/ResizeableDialog.h"

#include "core/GisMain.h"
#include "foundation/resource/ResourceModule.h"

namespace {

// Dialogs take their templates from the engine's resource module unless one is made current.
plat::ResModule engineTables()
{
    if (const CResourceModule* m = CGisMain::GetResourceInstance())
        return m->GetTables();
    if (const CResourceModule* m = CResourceModule::GetDefault())
        return m->GetTables();
    return nullptr;
}
// The comma expression registers the provider during static initialisation and yields true as the
// stored value.
const bool g_providerSet = (plat::SetDefaultResourceProvider(&engineTables), true);

// Makes a module current for the length of a call and restores the previous one once.
struct ModuleSwitch {
    // These refer to members of the dialog, so OnInitDialog can restore the module while this
    // object is still alive. The cleared flag then makes the destructor do nothing.
    plat::ResModule& saved;
    bool& active;
    ModuleSwitch(const CResourceModule* module, plat::ResModule& s, bool& a) : saved(s), active(a)
    {
        saved = plat::GetResourceHandleOverride();
        active = true;
        plat::SetResourceHandle(module ? module->GetTables() : nullptr);
    }
    ~ModuleSwitch() { restore(saved, active); }
    static void restore(plat::ResModule saved, bool& active)
    {
        if (!active)
            return;
        active = false;
        plat::SetResourceHandle(saved);
    }
};

}  // namespace

// The table is not copied and OnSize writes rectangles into it, so it must be writable and outlive
// the dialog.
CResizeableDialog::CResizeableDialog(UINT templateId, QWidget* parent, CControlLayout* layout)
    : plat::CDialog(templateId, parent), m_layout(layout)
{
    (void)g_providerSet;
}

bool CResizeableDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    if (QDialog* d = GetDialog()) {
        m_initialWidth = d->width();
        m_initialHeight = d->height();
        d->setMinimumSize(m_initialWidth, m_initialHeight);
    }
    // Set last: OnSize ignores size changes until the opening size is known.
    m_layoutState = 1;
    return true;
}

void CResizeableDialog::OnSize(UINT, int, int)
{
    QDialog* d = GetDialog();
    if (!m_layout || !d || m_layoutState == 0)
        return;
    // Recording waits for the first size change, so control moves made by a derived OnInitDialog
    // before it are included.
    if (m_layoutState == 1) {
        for (CControlLayout* row = m_layout; row->m_id != 0; ++row) {
            if (QWidget* w = GetDlgItem(row->m_id)) {
                const QRect g = w->geometry();
                // The edges are left plus width and top plus height, because QRect's right() and
                // bottom() lie one less.
                row->m_initial = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
            }
        }
        m_layoutState = 2;
    }
    // Always from the initial rectangles, so rounding never accumulates.
    const int dx = d->width() - m_initialWidth;
    const int dy = d->height() - m_initialHeight;
    for (CControlLayout* row = m_layout; row->m_id != 0; ++row) {
        QWidget* w = GetDlgItem(row->m_id);
        if (!w)
            continue;
        RECT r = row->m_initial;
        // A share of 128 with dx 101 gives 12928 >> 8 = 50; 256 follows the full change and 0
        // leaves the edge fixed.
        r.left += (dx * row->m_left) >> 8;
        r.top += (dy * row->m_top) >> 8;
        r.right += (dx * row->m_right) >> 8;
        r.bottom += (dy * row->m_bottom) >> 8;
        w->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
        w->update();
    }
    d->update();
}

CDialogFromHinstance::CDialogFromHinstance(const CResourceModule* module, QWidget* parent, UINT templateId)
    : plat::CDialog(templateId, parent), m_templateModule(module)
{
}

intptr_t CDialogFromHinstance::DoModal()
{
    ModuleSwitch s(m_templateModule, m_savedModule, m_saved);
    return plat::CDialog::DoModal();
}

bool CDialogFromHinstance::Create(UINT templateId, QWidget* parent)
{
    ModuleSwitch s(m_templateModule, m_savedModule, m_saved);
    return plat::CDialog::Create(templateId, parent);
}

bool CDialogFromHinstance::OnInitDialog()
{
    // The template has been read by now. Restoring before the base call makes later resource
    // lookups use the previous module, even while DoModal is still running.
    ModuleSwitch::restore(m_savedModule, m_saved);
    return plat::CDialog::OnInitDialog();
}

CResizeableDialogFromHinstance::CResizeableDialogFromHinstance(const CResourceModule* module, QWidget* parent,
                                                               UINT templateId, CControlLayout* layout)
    : CResizeableDialog(templateId, parent, layout), m_templateModule(module)
{
}

intptr_t CResizeableDialogFromHinstance::DoModal()
{
    ModuleSwitch s(m_templateModule, m_savedModule, m_saved);
    return CResizeableDialog::DoModal();
}

bool CResizeableDialogFromHinstance::Create(UINT templateId, QWidget* parent)
{
    ModuleSwitch s(m_templateModule, m_savedModule, m_saved);
    return CResizeableDialog::Create(templateId, parent);
}

bool CResizeableDialogFromHinstance::OnInitDialog()
{
    // The same early restore as in CDialogFromHinstance, followed by the base step that records
    // the opening size.
    ModuleSwitch::restore(m_savedModule, m_saved);
    return CResizeableDialog::OnInitDialog();
}
