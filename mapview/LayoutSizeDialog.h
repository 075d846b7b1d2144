// The page size and colours of a layout.
#pragma once
#include "platform/ui/Dialog.h"

class CMapSettings;

class CLayoutSizeDialog : public plat::CDialog {
public:
    enum { IDD = 10155 };
    enum {
        IDC_WIDTH = 11128,
        IDC_HEIGHT = 11129,
        IDC_GENERAL_BACKGROUND = 11137,
        IDC_LAYOUT_BACKGROUND = 11026,
        IDC_MARGINS = 11027,
        IDC_PAGE_BORDERS = 11028,
        IDC_CORNER_COORDINATES = 11318,
        IDC_PRINTER_PAPER = 11576,
    };

    CLayoutSizeDialog(QWidget* parent, CMapSettings* settings);

    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;

private:
    // Called at the start and at a click on the printer paper box.
    void UpdateEnabling();

    // Edited in place and not owned; OnInitDialog returns false when it is null.
    CMapSettings* m_settings;
    // Millimetres, while WorkArea is in metres; converted in the constructor and again in OnOK.
    double m_widthMm = 0;
    double m_heightMm = 0;
};
