// Dialog bases: controls that follow the window size by an anchor table (and no shrinking
// below the opening size), and dialogs whose template comes from a given module (a plug-in's).
#pragma once
#include "platform/ui/Dialog.h"

class CResourceModule;

class CResizeableDialog : public plat::CDialog {
public:
    // One row of an anchor table: shares of the width and height change, in 1/256, added to
    // the control's edges. A row with id 0 ends the table.
    struct CControlLayout {
        int m_id;
        int m_left;
        int m_top;
        int m_right;
        int m_bottom;
        RECT m_initial;
    };

    CResizeableDialog(UINT templateId, QWidget* parent, CControlLayout* layout);

    bool OnInitDialog() override;
    int GetLayoutState() const { return m_layoutState; }
    QSize GetInitialSize() const { return QSize(m_initialWidth, m_initialHeight); }

protected:
    void OnSize(UINT type, int cx, int cy) override;

    CControlLayout* m_layout;
    int m_layoutState = 0;  // 0 created, 1 initialised, 2 rectangles recorded
    int m_initialWidth = 0;
    int m_initialHeight = 0;
};

class CDialogFromHinstance : public plat::CDialog {
public:
    CDialogFromHinstance(const CResourceModule* module, QWidget* parent, UINT templateId);
    intptr_t DoModal() override;
    bool Create(UINT templateId, QWidget* parent = nullptr) override;
    bool OnInitDialog() override;

protected:
    const CResourceModule* m_templateModule;
    plat::ResModule m_savedModule = nullptr;
    bool m_saved = false;
};

class CResizeableDialogFromHinstance : public CResizeableDialog {
public:
    CResizeableDialogFromHinstance(const CResourceModule* module, QWidget* parent, UINT templateId,
                                   CControlLayout* layout);
    intptr_t DoModal() override;
    bool Create(UINT templateId, QWidget* parent = nullptr) override;
    bool OnInitDialog() override;

protected:
    const CResourceModule* m_templateModule;
    plat::ResModule m_savedModule = nullptr;
    bool m_saved = false;
};
