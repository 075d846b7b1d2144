// The parcel and cadastral import dialog: cadastral XML documents and ZIP archives through the
// cadastral worker, or parcel text files of four layouts read here, into one vector layer as one
// undo step; a log window lists each file's outcome.
#pragma once
#include "platform/ui/Dialog.h"
#include "tools/cadastreload/RosreestrFile.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <vector>

class CAttrsDescription;
class CGisMain;
class CUndoInstance;
class CVectorGeoLayer;

class CImportFromTxtDlg : public plat::CDialog {
public:
    enum : UINT {
        IDD = 10202,
        IDC_KIND = 11583,  // radio group 11583..11587
        IDC_LAYER = 11588,
        IDC_NEW_LAYER = 11589,
        IDC_SELECT_LAYER = 11590,
        IDC_SOURCES = 11591,
        IDC_ADD_SOURCE = 11592,
        IDC_DEL_SOURCE = 11593,
        IDC_DEL_ALL = 11594,
        IDC_SET_TEMPLATE = 11599,
        IDC_TEMPLATE = 11600,
    };

    struct SLogStruct {
        QString m_time;
        QString m_source;
        QString m_message;
    };
    struct SPointParams {
        double x = 0;
        double y = 0;
        double z = 0;
        double value = 0;
        QString m_name;
    };

    CImportFromTxtDlg(CGisMain* gis, QWidget* parent);

    bool OnInitDialog() override;
    void OnOK() override;

    void OnCreateNewLayer();
    void OnSelectExistingLayer();
    void OnAddSource();
    void OnDelSource();
    void OnDelSourceAll();
    void OnSetTemplate();

    bool IsLayerExists() const;
    void FillAttrDescription(CAttrsDescription* description) const;
    void WorkProcRoot();
    void WriteToLog(const QString& source, const QString& message);
    bool TXT_CreateParcel(const QString& path, CVectorGeoLayer* layer, int kind, CUndoInstance* undo);
    // One point of a text file; false at the end or on an error (then `error` is set).
    static bool TXT_ReadLine(FILE* file, int kind, SPointParams* point, const SPointParams& previous, QString* error);
    // The same over one line's bytes: false when the line holds no point.
    static bool TXT_ParseLine(QByteArray line, int kind, SPointParams* point, const SPointParams& previous);

    // Reads the template the dialog starts with (also without a window).
    void LoadTemplate();
    // The template of the UI setting "RosreestrTemplate", else the default.
    static QString DefaultTemplatePath(CGisMain* gis);

    QString m_layerName;
    int m_kind = 0;
    QString m_templatePath;
    QStringList m_sources;
    std::vector<SLogStruct> m_log;
    CRosreestrFile m_importer;
    CGisMain* m_gis;

private:
    void toControls();
    void fromControls();
    void showTarget(CVectorGeoLayer* target);
};

// The log window (template 10203): one line per entry.
class CLogDialog : public plat::CDialog {
public:
    enum : UINT { IDD = 10203, IDC_TEXT = 11598 };
    CLogDialog(const std::vector<CImportFromTxtDlg::SLogStruct>& log, QWidget* parent);
    bool OnInitDialog() override;
    static QString FormatLog(const std::vector<CImportFromTxtDlg::SLogStruct>& log);

private:
    const std::vector<CImportFromTxtDlg::SLogStruct>& m_log;
};
