// The window of 16-bit values shown on the 256 display levels, asked for when a 16-bit TIFF is
// opened for the first time; OK writes it into the raster's ".xref".
#pragma once
#include "platform/ui/Dialog.h"

#include <cstdint>

class CRasterBase;

class CRescaleColorDlg : public plat::CDialog {
public:
    enum { IDD = 10198 };
    enum {
        IDC_PATH = 11569,
        IDC_SIZE = 11570,
        IDC_FULL = 11571,
        IDC_STATISTICS = 11572,
        IDC_MINMAX = 11573,
        IDC_FACTOR = 11574,
        IDC_MIN = 11575,
        IDC_MAX = 11576,
    };

    explicit CRescaleColorDlg(QWidget* parent);
    int DoModal(CRasterBase* raster);

    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;

    // The engine's question at a first opening: the dialog over the main window.
    static int Run(CRasterBase* raster);

    CRasterBase* m_pRaster = nullptr;
    int64_t m_sizeMB = 0;
    uint32_t m_min = 0;
    uint32_t m_max = 65535;
    double m_factor = 2.0;
};
