// Import and export requests handed from the main program to the engine; the caller owns them.
#pragma once
#include "model/proj/GeoProjection.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

struct SImportParams {
    QStringList m_files;
    int32_t m_format = 0;  // 0 by extension, 1 MIF, 2 TAB, 3 SHP, 4 DXF, 5 DWG
    QString m_target;
    int32_t m_overwritePolicy = 0;  // 0 ask, 1 overwrite, 2 skip; bit 0x10 used by the overwrite dialog
    int32_t m_mifSegmentsPerEllipse = 64;
    bool m_mifVarWChar = true;
    double m_mifPointSize = 20.0;
    bool m_mifPointAsText = true;
    int32_t m_tabEngine = 0;  // 0 mapinfoconv, 1 tab2tab
    QString m_workspaceDestFolder;
    bool m_workspaceOption = false;
    // The next two take the UI settings' defaults.
    bool m_shapeUseOriginalProj = true;
    CGeoProjectionNamed m_shapeProjection;
    bool m_dbfNative = true;
    QString m_dbfConnectionString;
    bool m_cadOneLayer = true;
    int32_t m_cadSegmentsPerEllipse = 64;
    bool m_cadFlag1 = false;
    bool m_cadFlag2 = false;

    SImportParams() = default;
    ~SImportParams() = default;
};

struct SExportParams {
    std::vector<int64_t> m_layers;
    int32_t m_format = 1;  // 1 MIF, 2 TAB, 3 SHP, 4 DXF, 5 DWG, 6 the selected area as one polygon
    QString m_target;
    int32_t m_overwritePolicy = 0;
    bool m_selectedOnly = false;
    bool m_useDefinedBounds = false;
    bool m_recalcTextWidths = false;
    double m_bounds[4] = {0, 0, 0, 0};  // minimum x, minimum y, maximum x, maximum y
    int32_t m_tabEngine = 0;
    bool m_zAndTag = false;
    int32_t m_cadVersion = 2010;
    bool m_singleFile = true;
    bool m_objectAsBlock = true;
    bool m_insertAttributes = true;
    bool m_3dPolylines = false;

    SExportParams() = default;
    ~SExportParams() = default;

    // True when every layer goes into the one target file.
    bool IsSingleFile() const
    {
        return m_layers.size() == 1 || ((m_format == 4 || m_format == 5) && m_singleFile) || m_format == 6;
    }
};
