#include "app/AppAssembly.h"

#include "app/MainFrame.h"
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "foundation/error/GisError.h"
#include "layers/GeoLayer.h"
#include "geoops/ObjectsOperations.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/RasterMapLayer.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "mapview/MapLayer.h"
#include "raster/OpenGeoreferencingFile.h"
#include "styleui/ObjectStyleDialog.h"
#include "styleui/StyleSelectionDialog.h"
#include "styleui/StylesPanelControl.h"
#include "styleui/TextEditDialog.h"
#include "geoops/ObjectPropertiesDialog.h"
#include "panels/attrs/ObjectAttrsList.h"
#include "panels/chooser/ChooseLayerDialog.h"
#include "panels/layerprops/LayersPropertiesDialog.h"
#include "panels/prevversions/PrevVersionsDialog.h"
#include "panels/referencing/RasterReferensingDlg.h"
#include "panels/raster/RescaleColorDlg.h"
#include "panels/search/SearchDlg.h"
#include "panels/structure/ModifyLayerStructureDialog.h"
#include "panels/transformer/RasterTransformer.h"
#include "panels/pyramid/WebLayerBuilder.h"
#include "panels/pyramid/WebLayerParamsDialog.h"

#include <QPrinter>

using namespace Qt::StringLiterals;

namespace velta {

CGisFrame* CreateMapFrame(CGisMain* gis, bool report)
{
    if (!gis) return nullptr;
    CMapSettings* settings = gis->CreateMapSettings();
    if (!settings) return nullptr;
    if (report) {
        settings->Layout = true;
        settings->PrintSettings.InitWithDefaultPrinterAndGetDC(false);
    }
    CPlainMap* map = gis->CreatePlainMap(settings, report ? u"Отчет"_s : QString());
    if (map && !report) map->SetMode(2);
    return map;
}

bool AddLayerToMap(CGisFrame* frame, CGeoLayer* layer)
{
    auto* map = dynamic_cast<CPlainMap*>(frame);
    if (!map || !layer) return false;
    std::vector<CMapLayer*>& entries = map->GetLayersList();
    if (layer->GetType() == CGeoLayer::TYPE_RASTER) {
        CMapLayer* entry = CPlainMap::sm_createRasterEntry ? CPlainMap::sm_createRasterEntry(layer) : nullptr;
        if (!entry) return false;
        entries.insert(entries.begin() + map->GetRasterInsertPosition(), entry);
        return true;
    }
    auto* vector = dynamic_cast<CVectorGeoLayer*>(layer);
    CVectorMapLayer* entry = vector ? CVectorMapLayer::sCreate(vector) : nullptr;
    if (!entry) return false;
    entries.push_back(entry);
    return true;
}

void AssembleProgram(CGisMain* gis)
{
    // Engine dialogs owned by the panels and the map window.
    if (gis) gis->SetLayerChooser(&CChooseLayerDialog::Run);
    InstallStructureAndProjectionDialogs(gis);
    CPlainMap::InstallCoordinateDialogs();
    CPlainMap::InstallInputHooks();
    // Object operations measure texts with the map's own renderer.
    InstallObjectOperationHooks();
    // The object style and text dialogs of the map window and the layer panels.
    CPlainMap::SEditDialogs::sm_objectStyle = &CObjectStyleDialog::RunForSelection;
    CPlainMap::SEditDialogs::sm_textEdit = &CTextEditDialog::RunForRequest;
    CLayersPropertiesDialog::sm_objectStyleDialog = &CObjectStyleDialog::RunForLayer;
    // The object style dialog's catalog styles come from the style selection dialog.
    CObjectStyleDialog::sm_chooseStyle = &CStyleSelectionDialog::RunForChoice;
    // The properties dialog's character map.
    CObjectPropertiesDialog::sm_textSymbols = &CTextEditSymbolDialog::Run;
    // The thematic page's marker text.
    CLayersPropertiesDialog::sm_markerTextDialog = &CTextEditDialog::RunOnText;

    // The engine's tool windows: one record, set once (SetToolWindows replaces it whole); each
    // tool adds its field above the call.
    if (gis) {
        SEngineToolWindows tools;
        tools.prevVersions = &CPrevVersionsDialog::Run;
        tools.createRasterTransformer = [gis]() -> CRasterTransformerTool* { return new CRasterTransformer(gis); };
        // Command 5108: the pyramid raster dialog.
        tools.webLayerParams = &CWebLayerParamsDialog::Run;
        // The raster referencing window (command 5060), made hidden on first use.
        tools.createRasterReferencing = [gis](QWidget* parent) -> CRasterReferencingWindow* {
            return new CRasterReferensingDlg(gis, parent);
        };
        gis->SetToolWindows(std::move(tools));
    }

    // The main frame's windows of other folders.
    CMainFrame::SHooks& h = CMainFrame::Hooks();
    h.createMap = &CreateMapFrame;
    // "-createPYImage FILE" builds the pyramid raster of a parameters file.
    h.createPyramidImage = &CWebLayerBuilder::sCreateWebLayer;
    h.addLayerToMap = &AddLayerToMap;
    h.mapLayersContentChanged = [](CGisFrame* frame) {
        auto* map = dynamic_cast<CPlainMap*>(frame);
        if (map && map->GetGisMain()) map->GetGisMain()->OnMapLayersContentChanged(map, nullptr);
    };
    // Rasters open as layers with their georeference; workspaces and window files reopen them.
    h.openRasterLayer = [](CGisMain* g, const QString& path, CGeoLayer** layer) -> CGisError* {
        CRasterGeoLayer* raster = nullptr;
        CGisError* e = g ? g->OpenRasterLayer(path, &raster) : CGisError::Error(3, u"CGisMain::OpenRasterLayer, no engine");
        if (layer) *layer = raster;
        return e;
    };
    CGeoLayer::sm_openers.openRasterFromXML = &CRasterGeoLayer::OpenFromXML;
    // Raster layers enter maps as raster entries (Add layer, the open dialog, window files).
    CPlainMap::sm_createRasterEntry = [](CGeoLayer* layer) -> CMapLayer* {
        auto* raster = layer && layer->GetType() == CGeoLayer::TYPE_RASTER ? dynamic_cast<CRasterGeoLayer*>(layer) : nullptr;
        return raster ? CRasterMapLayer::sCreate(raster) : nullptr;
    };
    COpenGeoreferencingFile::sm_rescaleColorDialog = &CRescaleColorDlg::Run;
    h.createQueryLayerOnSelection = [](CMainFrame* frame) {
        if (frame && frame->GetGisMain()) frame->GetGisMain()->CreateQueryLayerOnSelection();
    };
    // The object attributes panel takes bar 2.
    h.createObjectAttrsPanel = [](CGisMain* g, QWidget* bar) -> QWidget* { return new CObjectAttrsList(g, bar, 9001); };
    // The search panel in bar 3; the bar owns it through a holder made before the panel's window.
    h.createSearchPanel = [gis](CMainFrame*, QWidget* bar) -> QWidget* {
        struct SHolder : QObject {
            using QObject::QObject;
            std::unique_ptr<CSearchDlg> panel;
        };
        auto* holder = new SHolder(bar);
        holder->panel = std::make_unique<CSearchDlg>(gis, bar);
        if (!holder->panel->Create(bar) || !holder->panel->GetDialog()) {
            delete holder;
            return nullptr;
        }
        QWidget* panel = holder->panel->GetDialog();
        panel->setWindowFlags(Qt::Widget);
        return panel;
    };
    // The styles panel takes bar 5 and serves the clipboard style commands 5050-5057.
    h.createStylesPanel = [](CGisMain* g, QWidget* bar) -> QWidget* {
        auto* panel = new CStylesPanelControl(g);
        panel->Create(QRect(0, 0, 32, 400), bar, CStylesPanelControl::kControlId);
        return panel;
    };
    h.clipboardStyle = [](CMainFrame* frame, int slot, bool capture) {
        auto* panel = frame ? dynamic_cast<CStylesPanelControl*>(frame->GetPanel(CMainFrame::ID_STYLES_BAR)) : nullptr;
        return panel && panel->ProcessClipboardStyle(slot, capture);
    };
    h.searchPanelShow = [gis](CMainFrame*, bool show) {
        if (auto* panel = dynamic_cast<CSearchDlg*>(gis ? gis->GetSearchDialog() : nullptr)) panel->OnShow(show);
    };
}

}  // namespace velta
