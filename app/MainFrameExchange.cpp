// The frame's import and export commands: the chosen files or layers, the remembered options,
// the engine's dialog and then the engine's import or export.
#include "app/AppResources.h"
#include "app/MainFrame.h"
#include "core/GisMain.h"
#include "core/settings/UISettings.h"
#include "exchange/ExchangeParams.h"
#include "exchange/LayersExportDlg.h"
#include "exchange/LayersImportDlg.h"
#include "exchange/mapinfo/MapInfoProject.h"
#include "foundation/error/GisError.h"
#include "layers/GeoLayer.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"

using namespace Qt::StringLiterals;

namespace {

// Runs import and export as one sequence: choose the files or layers, fill a parameter block from
// the saved settings, let the engine's dialog edit it, store the options, then do the work. The
// Read and Write helpers are mirror pairs that carry options between CUISettings and the parameter
// blocks. The parameter blocks are local, so Cancel at any step leaves the saved options
// untouched. Workspaces, recognised by the filter index, go to CMapInfoProject; other imports go
// to LayersImport.
constexpr int kWorkspaceFilter = 6;

// Must list the same fields as WriteImportSettings. A field read here but not written there would
// lose the user's choice, and one only written there would be overwritten with the block's
// default. The file list is not a remembered option and is set by OnImport.
void ReadImportSettings(const CUISettings& s, SImportParams& p)
{
    p.m_mifSegmentsPerEllipse = s.MapinfoImportSegmentsPerEllipse;
    p.m_mifPointSize = s.MapinfoImportPointSize;
    p.m_mifVarWChar = s.MapinfoImportUseVarWChar;
    p.m_mifPointAsText = s.MapinfoImportPointAsText;
    p.m_tabEngine = s.MapinfoImportEngine;
    p.m_workspaceDestFolder = s.MapinfoWorkspaceDestFolder;
    p.m_workspaceOption = s.MapinfoImportOption11604;
    p.m_cadSegmentsPerEllipse = s.AutocadImportSegmentsPerEllipse;
    p.m_cadFlag1 = s.AutocadImportOption11596;
    p.m_cadFlag2 = s.AutocadImportOption11597;
    p.m_shapeUseOriginalProj = s.ShapeImportUseOriginalProj;
    p.m_shapeProjection = s.ShapeImportProjection;
    p.m_dbfNative = s.DBFNative;
    p.m_dbfConnectionString = s.DBFConnectionString;
}

// The reverse of ReadImportSettings, with the source again first and the destination second. It
// changes the settings object only; OnImport calls Save afterwards.
void WriteImportSettings(const SImportParams& p, CUISettings& s)
{
    s.MapinfoImportSegmentsPerEllipse = p.m_mifSegmentsPerEllipse;
    s.MapinfoImportPointSize = p.m_mifPointSize;
    s.MapinfoImportUseVarWChar = p.m_mifVarWChar;
    s.MapinfoImportPointAsText = p.m_mifPointAsText;
    s.MapinfoImportEngine = p.m_tabEngine;
    s.MapinfoWorkspaceDestFolder = p.m_workspaceDestFolder;
    s.MapinfoImportOption11604 = p.m_workspaceOption;
    s.AutocadImportSegmentsPerEllipse = p.m_cadSegmentsPerEllipse;
    s.AutocadImportOption11596 = p.m_cadFlag1;
    s.AutocadImportOption11597 = p.m_cadFlag2;
    s.ShapeImportUseOriginalProj = p.m_shapeUseOriginalProj;
    s.ShapeImportProjection = p.m_shapeProjection;
    s.DBFNative = p.m_dbfNative;
    s.DBFConnectionString = p.m_dbfConnectionString;
}

// Pairs with WriteExportSettings field by field. The chosen layers are left out, since they belong
// to one export and are added by OnExport.
void ReadExportSettings(const CUISettings& s, SExportParams& p)
{
    p.m_format = s.ExportFormat;
    p.m_cadVersion = s.AutocadExportVersion;
    p.m_singleFile = s.AutocadExportSingleFile;
    p.m_objectAsBlock = s.AutocadExportObjectAsBlock;
    p.m_insertAttributes = s.AutocadExportInsertAttributes;
    p.m_3dPolylines = s.AutocadExportCreate3DPolyline;
    p.m_useDefinedBounds = s.MapinfoExportUseDefinedBounds;
    p.m_recalcTextWidths = s.MapinfoExportRecalcSizeOfCharFields;
    // The bounds are four values copied by index, so both helpers must keep the same order.
    for (int i = 0; i < 4; ++i) p.m_bounds[i] = s.MapinfoExportBounds[i];
    p.m_tabEngine = s.MapinfoExportEngine;
    p.m_zAndTag = s.EsriShapeExportZandTag;
}

// A new export option has to be added both here and in ReadExportSettings to survive until the
// next export.
void WriteExportSettings(const SExportParams& p, CUISettings& s)
{
    s.ExportFormat = p.m_format;
    s.AutocadExportVersion = p.m_cadVersion;
    s.AutocadExportSingleFile = p.m_singleFile;
    s.AutocadExportObjectAsBlock = p.m_objectAsBlock;
    s.AutocadExportInsertAttributes = p.m_insertAttributes;
    s.AutocadExportCreate3DPolyline = p.m_3dPolylines;
    s.MapinfoExportUseDefinedBounds = p.m_useDefinedBounds;
    s.MapinfoExportRecalcSizeOfCharFields = p.m_recalcTextWidths;
    for (int i = 0; i < 4; ++i) s.MapinfoExportBounds[i] = p.m_bounds[i];
    s.MapinfoExportEngine = p.m_tabEngine;
    s.EsriShapeExportZandTag = p.m_zAndTag;
}

}  // namespace

void CMainFrame::OnImport()
{
    if (!m_pGisMain) return;
    plat::CFileDialog files(true, QString(), QString(),
                            plat::OFN_FILEMUSTEXIST | plat::OFN_PATHMUSTEXIST | plat::OFN_HIDEREADONLY |
                                plat::OFN_ALLOWMULTISELECT | plat::OFN_EXPLORER,
                            velta::String(116), this);
    // A workspace is imported alone.
    files.m_onFileOK = [this](plat::CFileDialog& d) {
        // With filter 6 and two files the message appears and the choice is refused; one file, or
        // several under another filter, is accepted.
        if (d.m_nFilterIndex != kWorkspaceFilter || d.GetPathNames().size() <= 1) return true;
        plat::MessageBox(this, u"Должен быть выделен только один файл!"_s, u"Ошибка"_s, plat::MB_OK | plat::MB_ICONERROR);
        return false;
    };
    if (files.DoModal() != plat::IDOK || files.GetPathNames().isEmpty()) return;
    // The filter chosen in the dialog decides, not the file's extension, so the same test holds
    // here and in the check above.
    const bool workspace = files.m_nFilterIndex == kWorkspaceFilter;

    SImportParams params;
    CUISettings* settings = m_pGisMain->GetUISettings();
    // Without a settings object the parameters keep their initial values and the import still
    // runs; nothing is remembered.
    if (settings) ReadImportSettings(*settings, params);
    // The file names are set before the import dialog is built, because it works on this same
    // parameter block.
    params.m_files = files.GetPathNames();
    CLayersImportDlg dialog(this, &params);
    if (dialog.DoModal() != plat::IDOK) return;
    // Options are stored before the import starts, so they are remembered even if the import then
    // fails.
    if (settings) {
        WriteImportSettings(params, *settings);
        settings->Save();
    }

    if (workspace) {
        CMapInfoProject project(m_pGisMain);
        // Messages can come with success as well as failure. Success shows them as a notice, or
        // shows nothing if there are none; failure puts the error text on the first line and the
        // messages below it.
        if (project.Import(&params)) {
            if (!project.GetMessages().isEmpty())
                plat::MessageBox(this, project.GetMessages(), u"Уведомления"_s, plat::MB_OK | plat::MB_ICONINFORMATION);
        } else {
            plat::MessageBox(this, project.GetErrorText() + u'\n' + project.GetMessages(), u"Ошибка"_s,
                             plat::MB_OK | plat::MB_ICONERROR);
        }
        return;
    }
    if (CGisError* e = m_pGisMain->LayersImport(&params, nullptr)) m_pGisMain->DisplayError(e);
}

// Follows the same steps as OnImport, but starts from open layers rather than files. Cancelling
// either dialog ends it with no export and no change to the settings.
void CMainFrame::OnExport()
{
    if (!m_pGisMain) return;
    // Drawings take rasters too; the one-polygon check tells apart what is neither vector nor query.
    SChooseLayerParams chooser;
    chooser.m_multipleChoice = true;
    chooser.m_showVector = chooser.m_showQuery = chooser.m_showRaster = true;
    CGeoLayersArray chosen;
    if (m_pGisMain->RunLayerChooser(this, chooser, chosen) != plat::IDOK || chosen.isEmpty()) return;

    SExportParams params;
    CUISettings* settings = m_pGisMain->GetUISettings();
    if (settings) ReadExportSettings(*settings, params);
    // Layers are passed by identifier, not by pointer, in the order the chooser returned them.
    for (const CGeoLayer* layer : chosen) params.m_layers.push_back(layer->m_uid);
    CLayersExportDlg dialog(this, &params);
    if (dialog.DoModal() != plat::IDOK) return;
    if (settings) {
        WriteExportSettings(params, *settings);
        settings->Save();
    }
    // A null result means success; otherwise the engine displays the returned error.
    if (CGisError* e = m_pGisMain->LayersExport(&params)) m_pGisMain->DisplayError(e);
}
