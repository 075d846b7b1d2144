// The import dialog: completes an import request for the files already chosen, with one tab
// page per kind of file among them (MapInfo workspace, MIF/TAB, shapefile, DXF/DWG) below the
// target and the overwrite policy that apply to all of them. It writes into the caller's request;
// after Cancel the caller does not use it.
#pragma once
#include "platform/ui/Dialog.h"

#include <QString>
#include <vector>

class CGeoProjectionNamed;
class QTabWidget;
struct SImportParams;

class CLayersImportDlg : public plat::CDialog {
public:
    enum : UINT {
        IDD = 10192,
        IDC_TABS = 11480,
        IDC_TARGET_LABEL = 11487,
        IDC_TARGET = 11482,
        IDC_BROWSE_TARGET = 11111,
        IDC_POLICY = 11483,  // ask, then overwrite (11484) and skip (11485)
        IDC_POLICY_LAST = 11485,
        IDC_MIF_SEGMENTS = 11452,
        IDC_MIF_POINT_SIZE = 11453,
        IDC_MIF_POINT_AS_TEXT = 11582,
        IDC_MIF_VARCHAR = 11489,
        IDC_MIF_FIXEDCHAR = 11490,
        IDC_MAPINFOCONV = 11685,
        IDC_TAB2TAB = 11686,
        IDC_TAB_NOTE = 11526,
        IDC_SHP_DESCRIPTION = 11454,
        IDC_SHP_PROJECTION = 11112,
        IDC_SHP_SOURCE = 11468,
        IDC_ODBC = 11441,
        IDC_ODBC_CONNECTION = 11479,
        IDC_ODBC_TEST = 11471,
        IDC_CAD_SEGMENTS = 11455,
        IDC_CAD_ONE_LAYER = 11493,
        IDC_CAD_LAYER_EACH = 11494,
        IDC_CAD_FLAG1 = 11596,
        IDC_CAD_FLAG2 = 11597,
        IDC_CAD_MISSING = 11499,
        IDC_WS_NO_FOLDER = 11602,
        IDC_WS_FOLDER = 11603,
        IDC_WS_PATH = 11601,
        IDC_WS_BROWSE = 11113,
        IDC_WS_OPTION = 11604,
    };
    // The pages, by their frames.
    enum : int { PAGE_MIF = 11488, PAGE_SHP = 11491, PAGE_CAD = 11492, PAGE_WORKSPACE = 11495 };

    CLayersImportDlg(QWidget* parent, SImportParams* params);

    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;

    // The pages shown, as their frames, in the order of their tabs.
    const std::vector<int>& GetPages() const { return m_pages; }
    QTabWidget* GetTabs() const;
    bool IsCadModulePresent() const { return m_cadPresent; }

    // The text that describes a coordinate system on the shapefile page.
    static QString DescribeProjection(const CGeoProjectionNamed& projection);

private:
    void OnShpSetProjection();
    void OnWorkspaceFolderChoice();
    void OnBrowseTarget();
    void OnBrowseWorkspaceFolder();
    // The folder chooser with several files or a workspace, else the layer file's save dialog;
    // false when nothing was chosen.
    bool GetTargetPath(QString& path);

    SImportParams* m_params;
    QString m_target;
    QString m_workspaceFolder;
    int m_policy = 0;
    bool m_hasMif = false, m_hasTabOrWorkspace = false, m_hasDxf = false, m_hasDwg = false, m_hasShp = false,
         m_hasWorkspace = false;
    bool m_cadPresent = false;
    std::vector<int> m_pages;
};
