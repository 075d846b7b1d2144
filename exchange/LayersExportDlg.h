// The export dialog: completes an export request for the layers already in it. The user picks
// the format, the target file or folder, the overwrite policy and the format's options on one of
// four pages (MIF/TAB, shapefile, DXF/DWG, the selected area as one polygon). It warns about MIF
// records wider than 3999 bytes and, for the one-polygon format, tells why there is no polygon
// to export. It writes into the caller's request.
#pragma once
#include "layers/Value.h"
#include "platform/ui/Dialog.h"

#include <QString>
#include <map>

class QStackedWidget;
struct SExportParams;

class CLayersExportDlg : public plat::CDialog {
public:
    enum : UINT {
        IDD = 11394,
        IDC_FORMAT = 11512,
        IDC_TARGET_LABEL = 11505,
        IDC_TARGET = 11506,
        IDC_BROWSE = 11507,
        IDC_POLICY = 11508,  // ask, then overwrite (11509) and skip (11510)
        IDC_SELECTED_ONLY = 11667,
        IDC_PAGE_AREA = 11495,
        IDC_LAYER_BOUNDS = 11516,
        IDC_DEFINED_BOUNDS = 11517,
        IDC_MIN_X = 11518,
        IDC_MIN_Y = 11520,
        IDC_MAX_X = 11519,
        IDC_MAX_Y = 11521,
        IDC_BOUNDS_FROM_LAYERS = 11522,
        IDC_STANDARD_BOUNDS = 11523,
        IDC_MAPINFOCONV = 11683,
        IDC_TAB2TAB = 11684,
        IDC_TAB_ONLY = 11514,
        IDC_WIDE_COLUMNS = 11525,
        IDC_Z_AND_TAG = 11524,
        IDC_SINGLE_FILE = 11441,
        IDC_OBJECT_AS_BLOCK = 11442,
        IDC_INSERT_ATTRIBUTES = 11443,
        IDC_3D_POLYLINES = 11445,
        IDC_CAD_VERSION = 11431,
        IDC_CAD_MISSING = 11513,
        IDC_POLYGON_MESSAGE = 11668,
    };
    enum : int { PAGE_MIF = 11501, PAGE_SHP = 11500, PAGE_CAD = 11502, PAGE_POLYGON = 11515 };
    enum : UINT { IDS_FORMATS = 10284, IDS_CAD_VERSIONS = 10285, IDS_POLYGON_MESSAGES = 10303 };

    CLayersExportDlg(QWidget* parent, SExportParams* params);

    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;

    // The page shown for a format (its frame), 0 for none.
    static int PageOfFormat(int format);
    QStackedWidget* GetPages() const;
    QWidget* GetPage(int frame) const;
    bool IsOneFile() const { return m_oneFile; }
    // The two messages of the one-polygon check: for the whole layer and for its selection.
    const QString& GetLayerMessage() const { return m_layerMessage; }
    const QString& GetSelectionMessage() const { return m_selectionMessage; }
    // The polygon that each check found (empty when it found none).
    const CValue& GetLayerPolygon() const { return m_layerPolygon; }
    const CValue& GetSelectionPolygon() const { return m_selectionPolygon; }

private:
    void OnFormatChange();
    void OnSelectedOnly();
    void OnSingleFile();
    void OnBrowse();
    void OnBoundsMethod();
    void OnStandardBounds();
    void OnBoundsFromLayers();
    void ShowPage(int format);
    void EnableOK();
    void UpdateTargetLabel();
    // The bounds edits: filled and enabled while defined bounds are used, else empty and disabled.
    void ApplyBoundsMethod();
    QString ExtensionOf(int format) const;
    QString MessageText(int outcome) const;

    SExportParams* m_params;
    bool m_cadPresent = false;
    QString m_oneFileText, m_severalFilesText;
    bool m_oneFile = false;
    int m_policy = 0;
    QString m_layerMessage, m_selectionMessage;
    CValue m_layerPolygon, m_selectionPolygon;
    std::map<int, QWidget*> m_pageWidgets;
};
