// The image export of a layout: page size, image size and resolution, format and quality,
// file name and the frame the world file georeferences through.
#pragma once
#include "mapview/LayoutFrame.h"
#include "mapview/PlainMap.h"
#include "platform/ui/Dialog.h"

#include <QString>
#include <vector>

class CVectorGeoLayer;

class CExportLayoutDialog : public plat::CDialog {
public:
    using SFrameInfo = SLayoutFrameInfo;
    enum { IDD = 10154 };
    enum {
        IDC_PAGE_WIDTH = 11128,
        IDC_PAGE_HEIGHT = 11129,
        IDC_PIXEL_WIDTH = 11130,
        IDC_PIXEL_HEIGHT = 11131,
        IDC_DPI = 11132,
        IDC_FORMAT = 11133,
        IDC_SUBFORMAT = 11134,
        IDC_PATH = 11135,
        IDC_WARNING = 11136,
        IDC_BINDING = 11137,
        IDC_BROWSE = 11111,
        IDC_QUALITY = 11537,
        IDC_QUALITY_LABEL = 11538,
    };
    enum { IDS_FORMATS = 10173, IDS_SUBFORMATS = 10174 };

    CExportLayoutDialog(QWidget* parent, CVectorGeoLayer* layoutLayer);

    bool OnInitDialog() override;
    void OnOK() override;

    // The values of the fields, in the dialog's order.
    double m_widthMm = 0;
    double m_heightMm = 0;
    int m_widthPx = 0;
    int m_heightPx = 0;
    int m_dpi = 96;
    int m_format = 0;
    QString m_path;
    int m_subFormat = 0;
    int m_quality = 95;
    int m_binding = 0;  // 0 none, else 1 + index into m_frames
    std::vector<SFrameInfo> m_frames;

    // The export the dialog's values ask for.
    CPlainMap::SLayoutExport GetExport() const;
    bool IsValid() const;

    // Pixel size from the page size and the resolution, as the dialog computes it.
    static int PixelsFor(double mm, int dpi) { return int(mm * dpi / 25.4); }

protected:
    void OnHScroll(UINT code, UINT pos, QWidget* control) override;

private:
    void OnFormatChanged();
    void OnWidthChanged();
    void OnHeightChanged();
    void OnDpiChanged();
    void OnBrowse();
    void UpdateValidity();
    void UpdateQualityLabel();
    void ShowNumbers();
    int ReadInt(int id) const;

    CVectorGeoLayer* m_layer;
    QStringList m_subFormatNames;
    bool m_updating = false;
};
