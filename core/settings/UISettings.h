// The last choices of dialogs and panels, kept from one run to the next in UISettings.xml.
#pragma once
#include "foundation/xml/XmlNode.h"
#include "model/proj/GeoProjection.h"
#include "platform/win/WinTypes.h"

#include <QString>

class CUISettings {
public:
    // CChooseColorDialog
    int ColorChooserMode = 0;
    int ColorChooserLastCatalog = -1;
    // Not stored: formats joined by "|", newest first.
    QString RecentDateFormats;
    // CExportLayoutDialog
    int ExportLayoutDPI = 96;
    QString ExportLayoutFileName = QStringLiteral("Отчет.bmp");
    int ExportLayoutFileFormat = 0;
    int ExportLayoutCompressionType = 0;
    int ExportLayoutCompressionQuality = 95;
    // CErrorPanelDialog
    bool AutoShow = true;
    // CChooseLayerDialog
    bool GroupByLocation = false;
    // CObjectAttrsList
    int AttrsListFontSize = 13;
    bool AttrsListShowAdditionalInfo = true;
    bool AttrsListHexID = false;
    // CAttrBrowserEditString
    POINT EditStringSize{0, 0};
    bool EditStringWordWrap = false;
    // CSQLDlg
    POINT SQLDlgSize{0, 0};
    QString LastSQLQuery;
    // CPointCoordinates
    int PointCoordinatesSystem = 0;
    // CObjOperationsCombineDialog
    int CombineTargetLayer = 2;
    int CombineProjection = 1;
    bool CombineKeepSourceObjects = false;
    bool CombineMergeObjects = false;
    // CLayersControlTree
    bool LayersTreeBigIcons = true;
    // DBFSettings
    bool DBFNative = true;
    QString DBFConnectionString = QStringLiteral("ODBC;DSN=dBASE Files;DBQ=");
    // ImportSettings/Mapinfo
    int MapinfoImportSegmentsPerEllipse = 64;
    bool MapinfoImportUseVarWChar = true;
    double MapinfoImportPointSize = 20.0;
    bool MapinfoImportPointAsText = true;
    QString MapinfoWorkspaceDestFolder;
    bool MapinfoImportOption11604 = false;  // not stored
    int MapinfoImportEngine = 0;
    // ImportSettings/Autocad
    int AutocadImportSegmentsPerEllipse = 64;
    bool AutocadImportOption11596 = false;  // not stored
    bool AutocadImportOption11597 = false;  // not stored
    // ImportSettings/Shape
    bool ShapeImportUseOriginalProj = true;
    CGeoProjectionNamed ShapeImportProjection;
    // ImportSettings
    QString RosreestrTemplate;  // empty: "rosreestr/template.xml" in the data folder
    // ExportSettings
    int ExportFormat = 1;
    int AutocadExportVersion = 2007;
    bool AutocadExportSingleFile = true;
    bool AutocadExportObjectAsBlock = true;
    bool AutocadExportInsertAttributes = true;
    bool AutocadExportCreate3DPolyline = false;
    bool MapinfoExportUseDefinedBounds = false;
    bool MapinfoExportRecalcSizeOfCharFields = false;
    double MapinfoExportBounds[4] = {0, 0, 0, 0};
    int MapinfoExportEngine = 0;
    bool EsriShapeExportZandTag = false;
    // GeometryTest
    int GeometryTestCheckType = 0;
    int GeometryTestSource = 0;
    int GeometryTestReportIntersections = 1;
    int GeometryTestResult = 0;
    double GeometryTestErrorPointSize = 4.0;

    CUISettings() = default;
    CUISettings(const CUISettings&) = default;
    CUISettings& operator=(const CUISettings&) = default;

    void ExportAsXML(_tagXMLNode* node) const;
    void ImportFromXML(const _tagXMLNode* node);

    // UISettings.xml in the folder (the data folder when empty). A file that exists but cannot be
    // read is reported and not overwritten by Save.
    void Load(const QString& folder = QString());
    void Save(const QString& folder = QString()) const;
    bool IsFileKept() const { return m_keepFile; }

private:
    bool m_keepFile = false;
};
