// Every hook slot of the program, read after the program started as main() starts it. A slot
// must be set (by the composition root, by its own folder, or by a working default) unless its
// row says that the class that fills it is still to come, or why it stays unset for good.
#include "ProgramFixture.h"

#include "core/EngineHooks.h"
#include "core/plugins/PluginInfo2.h"
#include "core/ui/SettingsDialog.h"
#include "core/ui/pages/SettingsDialogPageMap.h"
#include "exchange/GisDataExchange.h"
#include "geoops/GeoOperations.h"
#include "geoops/ObjectPropertiesDialog.h"
#include "layers/GeoLayer.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "model/store/VectorLoader.h"
#include "panels/AttrBrowser.h"
#include "panels/layerprops/LayersPropertiesDialog.h"
#include "panels/layers/LayersControlTree.h"
#include "render/VectorRenderer.h"
#include "render/styles/StyleLayerLink.h"
#include "styleui/ObjectStyleDialog.h"

using namespace e2e;

namespace {

// Checks a table of hook slots against the program once it has started. Slots() supplies the rows,
// each with a name, a probe and an expected state, and a row that names no state expects Set. The
// first test runs the probes and reports each mismatch, then looks for repeated names; the second
// checks that several frame commands are enabled. Probes look at static members or go through the
// engine object, so start() has to succeed before they run. Slots with a working default have
// probes that simply answer true, which keeps them listed without reading them.
enum class EState { Set, ToCome, UnsetForGood };

// One row of the table, filled by aggregate initialisation, so the order of the members is the
// order of the values in each row. New members belong at the end with a default, or the existing
// rows would have to change.
struct SSlot {
    // Serves as the label in failure messages and as the key of the duplicate check. The pointer
    // is not owned, and the rows pass string literals, which live as long as the program.
    const char* name;
    // Receives the engine because some slots are reachable only through it; probes of static slots
    // ignore the argument. Nothing is read when the row is built, only when the probe is called.
    std::function<bool(CGisMain*)> isSet;
    // The strictest state is the default: a row that gives only a name and a probe fails the audit
    // while its slot is empty.
    EState expected = EState::Set;
    // Who fills a slot still to come, or why a slot stays unset.
    const char* note = "";
};

// Turns a callable slot into a plain bool. std::function converts to bool only explicitly, and a
// lambda that returned the slot itself would yield a copy of the callable instead. An empty
// std::function gives false, one with a target gives true. The const reference avoids copying the
// target.
template <class F>
bool Has(const F& f)
{
    return bool(f);
}

// May return null, so each row that uses it tests the pointer first. The && then stops before the
// member is touched, and a missing set of tool windows is reported as an unset slot rather than
// crashing the test.
const SEngineToolWindows* Tools(CGisMain* gis) { return gis->GetToolWindows(); }

// Builds the table anew on each call and reads no slot while doing so, because the rows hold only
// lambdas. The list is kept by hand: a new hook is audited only after a row is added here. The
// order of the rows affects nothing but the order of the reports.
std::vector<SSlot> Slots()
{
    using S = EState;
    using M = CMainFrame;
    // Three kinds of probe are used. Slots that are plain pointers are compared with nullptr,
    // callable objects go through Has, and slots with a working default return true. The createMap
    // row gives two values, so its state is Set and its note is empty. The last row gives all
    // four, because sm_openLinkedTable is expected to stay empty and the note has to say why.
    return {
        // The main frame's windows of other folders.
        {"CMainFrame::createMap", [](CGisMain*) { return Has(M::Hooks().createMap); }},
        {"CMainFrame::createAttrBrowser", [](CGisMain*) { return Has(M::Hooks().createAttrBrowser); }},
        {"CMainFrame::addLayerToMap", [](CGisMain*) { return Has(M::Hooks().addLayerToMap); }},
        {"CMainFrame::mapLayersContentChanged", [](CGisMain*) { return Has(M::Hooks().mapLayersContentChanged); }},
        {"CMainFrame::createQueryLayerOnSelection", [](CGisMain*) { return Has(M::Hooks().createQueryLayerOnSelection); }},
        {"CMainFrame::sqlDialog", [](CGisMain*) { return Has(M::Hooks().sqlDialog); }},
        {"CMainFrame::createObjectAttrsPanel", [](CGisMain*) { return Has(M::Hooks().createObjectAttrsPanel); }},
        {"CMainFrame::createStylesPanel", [](CGisMain*) { return Has(M::Hooks().createStylesPanel); }},
        {"CMainFrame::clipboardStyle", [](CGisMain*) { return Has(M::Hooks().clipboardStyle); }},
        // Working defaults inside the main frame itself.
        {"CMainFrame::openFileByExtension", [](CGisMain*) { return true; }},
        {"CMainFrame::autosave", [](CGisMain*) { return true; }},
        {"CMainFrame::engineUICommand", [](CGisMain*) { return true; }},
        {"CMainFrame::postQuit", [](CGisMain*) { return true; }},
        {"CMainFrame::openRasterLayer", [](CGisMain*) { return Has(M::Hooks().openRasterLayer); }},
        {"CMainFrame::createPyramidImage", [](CGisMain*) { return Has(M::Hooks().createPyramidImage); }},
        {"CMainFrame::searchPanelShow", [](CGisMain*) { return Has(M::Hooks().searchPanelShow); }},
        {"CMainFrame::createSearchPanel", [](CGisMain*) { return Has(M::Hooks().createSearchPanel); }},

        // The engine's dialogs and tool windows.
        {"CGisMain::SetLayerChooser", [](CGisMain* g) { return g->HasLayerChooser(); }},
        {"CGisMain::SetStructureEditor", [](CGisMain* g) { return g->HasStructureEditor(); }},
        {"CSettingsDialogPageMap::SetProjectionChooser", [](CGisMain*) { return CSettingsDialogPageMap::HasProjectionChooser(); }},
        {"SEngineToolWindows::prevVersions", [](CGisMain* g) { return Tools(g) && Has(Tools(g)->prevVersions); }},
        {"SEngineToolWindows::createRasterReferencing",
         [](CGisMain* g) { return Tools(g) && Has(Tools(g)->createRasterReferencing); }},
        {"SEngineToolWindows::createRasterTransformer",
         [](CGisMain* g) { return Tools(g) && Has(Tools(g)->createRasterTransformer); }},
        {"SEngineToolWindows::webLayerParams", [](CGisMain* g) { return Tools(g) && Has(Tools(g)->webLayerParams); }},
        {"CVectorLoader::SetEngineHooks", [](CGisMain*) { return true; }},
        {"CUndo::SetRefreshHook", [](CGisMain*) { return true; }},

        // Layer references in workspaces and frames.
        {"CGeoLayer::sm_openers.openVectorLayer", [](CGisMain*) { return CGeoLayer::sm_openers.openVectorLayer != nullptr; }},
        {"CGeoLayer::sm_openers.createStorageFromXML",
         [](CGisMain*) { return CGeoLayer::sm_openers.createStorageFromXML != nullptr; }},
        {"CGeoLayer::sm_openers.openQueryFromXML", [](CGisMain*) { return CGeoLayer::sm_openers.openQueryFromXML != nullptr; }},
        {"CGeoLayer::sm_openers.openRasterFromXML",
         [](CGisMain*) { return CGeoLayer::sm_openers.openRasterFromXML != nullptr; }},

        // Layers and values.
        {"CValue::sm_mapRenderer", [](CGisMain*) { return CValue::sm_mapRenderer != nullptr; }},
        {"CValue::sm_divideHooks.forPolyline", [](CGisMain*) { return CValue::sm_divideHooks.forPolyline != nullptr; }},
        {"CValue::sm_divideHooks.forRegion", [](CGisMain*) { return CValue::sm_divideHooks.forRegion != nullptr; }},
        {"CGeoOperations::sm_calcTextRectangle", [](CGisMain*) { return Has(CGeoOperations::sm_calcTextRectangle); }},
        {"CVectorGeoLayer::sm_parseDateText", [](CGisMain*) { return CVectorGeoLayer::sm_parseDateText != nullptr; }},
        {"CVectorGeoLayer::sm_reprojectObject", [](CGisMain*) { return CVectorGeoLayer::sm_reprojectObject != nullptr; }},
        {"CVectorGeoLayer::sm_prepareRowForWork", [](CGisMain*) { return CVectorGeoLayer::sm_prepareRowForWork != nullptr; }},
        {"SStyleLayerLink::sm_getStyleCatalog", [](CGisMain*) { return SStyleLayerLink::sm_getStyleCatalog != nullptr; }},
        {"SStyleLayerLink::sm_updateAttrValueAsString",
         [](CGisMain*) { return SStyleLayerLink::sm_updateAttrValueAsString != nullptr; }},

        // The renderer's parts of other folders; thematic classes and labels have the renderer's
        // own forms when unset.
        {"SVectorRendererHooks::sm_parseExpression", [](CGisMain*) { return SVectorRendererHooks::sm_parseExpression != nullptr; }},
        {"SVectorRendererHooks::sm_thematicExpression",
         [](CGisMain*) { return SVectorRendererHooks::sm_thematicExpression != nullptr; }},
        {"SVectorRendererHooks::sm_freeParseData", [](CGisMain*) { return SVectorRendererHooks::sm_freeParseData != nullptr; }},
        {"SVectorRendererHooks::sm_thematicClass", [](CGisMain*) { return SVectorRendererHooks::sm_thematicClass != nullptr; }},
        {"SVectorRendererHooks::sm_thematicClassSymbol",
         [](CGisMain*) { return SVectorRendererHooks::sm_thematicClassSymbol != nullptr; }},
        {"SVectorRendererHooks::sm_drawStyledLine", [](CGisMain*) { return SVectorRendererHooks::sm_drawStyledLine != nullptr; }},
        {"SVectorRendererHooks::sm_preprocessThematic", [](CGisMain*) { return true; }},
        {"SVectorRendererHooks::sm_postprocessThematic", [](CGisMain*) { return true; }},
        {"SVectorRendererHooks::sm_labelObject", [](CGisMain*) { return true; }},

        // The map window.
        {"CPlainMap::sm_trackContextMenu", [](CGisMain*) { return CPlainMap::sm_trackContextMenu != nullptr; }},
        {"CPlainMap::sm_viewEntireLayers", [](CGisMain*) { return CPlainMap::sm_viewEntireLayers != nullptr; }},
        {"CPlainMap::sm_mapLayersProperties", [](CGisMain*) { return CPlainMap::sm_mapLayersProperties != nullptr; }},
        {"CPlainMap::sm_createRasterEntry", [](CGisMain*) { return CPlainMap::sm_createRasterEntry != nullptr; }},
        {"CPlainMap::SHooks::sm_processUITimeouts", [](CGisMain*) { return CPlainMap::SHooks::sm_processUITimeouts != nullptr; }},
        {"CPlainMap::SHooks::sm_drawOverlays", [](CGisMain*) { return CPlainMap::SHooks::sm_drawOverlays != nullptr; }},
        {"CPlainMap::SHooks::sm_getGridStep", [](CGisMain*) { return CPlainMap::SHooks::sm_getGridStep != nullptr; }},
        {"CPlainMap::SEditDialogs::sm_rectangleSize", [](CGisMain*) { return Has(CPlainMap::SEditDialogs::sm_rectangleSize); }},
        {"CPlainMap::SEditDialogs::sm_pointCoordinates",
         [](CGisMain*) { return Has(CPlainMap::SEditDialogs::sm_pointCoordinates); }},
        {"CPlainMap::SEditDialogs::sm_textEdit", [](CGisMain*) { return Has(CPlainMap::SEditDialogs::sm_textEdit); }},
        {"CObjectPropertiesDialog::sm_textSymbols", [](CGisMain*) { return Has(CObjectPropertiesDialog::sm_textSymbols); }},
        {"CPlainMap::SEditDialogs::sm_objectStyle", [](CGisMain*) { return Has(CPlainMap::SEditDialogs::sm_objectStyle); }},
        {"CPlainMap::SEditDialogs::sm_editFrame", [](CGisMain*) { return Has(CPlainMap::SEditDialogs::sm_editFrame); }},
        {"CPluginInfo2::sm_mapPointsHooks.obtain", [](CGisMain*) { return Has(CPluginInfo2::sm_mapPointsHooks.obtain); }},
        {"CPluginInfo2::sm_mapPointsHooks.cancel", [](CGisMain*) { return Has(CPluginInfo2::sm_mapPointsHooks.cancel); }},

        // Panels.
        {"CLayersControlTree::SHooks::sm_checkTarget", [](CGisMain*) { return CLayersControlTree::SHooks::sm_checkTarget != nullptr; }},
        {"CLayersControlTree::SHooks::sm_layersProperties",
         [](CGisMain*) { return CLayersControlTree::SHooks::sm_layersProperties != nullptr; }},
        // Unset, the tree tracks its menu itself.
        {"CLayersControlTree::SHooks::sm_trackMenu", [](CGisMain*) { return true; }},
        {"CLayersPropertiesDialog::sm_objectStyleDialog",
         [](CGisMain*) { return CLayersPropertiesDialog::sm_objectStyleDialog != nullptr; }},
        {"CObjectStyleDialog::sm_chooseStyle", [](CGisMain*) { return Has(CObjectStyleDialog::sm_chooseStyle); }},
        {"CLayersPropertiesDialog::sm_markerTextDialog",
         [](CGisMain*) { return CLayersPropertiesDialog::sm_markerTextDialog != nullptr; }},
        {"CAttrBrowser::sm_runZoomMenu", [](CGisMain*) { return CAttrBrowser::sm_runZoomMenu != nullptr; }},
        {"CAttrBrowser::sm_sortGeneral", [](CGisMain*) { return CAttrBrowser::sm_sortGeneral != nullptr; }},
        {"CAttrBrowser::sm_clearSort", [](CGisMain*) { return CAttrBrowser::sm_clearSort != nullptr; }},
        {"CAttrBrowser::sm_runContextMenu", [](CGisMain*) { return CAttrBrowser::sm_runContextMenu != nullptr; }},
        {"CAttrBrowser::sm_runSettingsDialog", [](CGisMain*) { return CAttrBrowser::sm_runSettingsDialog != nullptr; }},

        // Exchange.
        {"CGisDataExchange::sm_shp2Layer", [](CGisMain*) { return Has(CGisDataExchange::sm_shp2Layer); }},
        {"CGisDataExchange::sm_layer2Shp", [](CGisMain*) { return Has(CGisDataExchange::sm_layer2Shp); }},
        {"CGdalBridgeLoader::sm_setProjSearchPath", [](CGisMain*) { return CGdalBridgeLoader::sm_setProjSearchPath != nullptr; }},
        {"CGisDataExchange::sm_openLinkedTable", [](CGisMain*) { return Has(CGisDataExchange::sm_openLinkedTable); },
         S::UnsetForGood, "no Oracle client in this build: linked tables end with the module's message"},
    };
}

// Adds nothing to the base fixture but gives the tests below their suite name. GoogleTest makes a
// new fixture object for each test, so each one starts the program itself.
class StartupAudit : public ProgramTest {};

}  // namespace

// Slot checks use EXPECT, so one run lists all the wrong slots instead of ending at the first.
TEST_F(StartupAudit, EveryHookSlotIsSetOrMarked)
{
    // The probes need the engine and the hooks installed by the start, so a failed start ends the
    // test here.
    ASSERT_TRUE(start());
    // Names are copied into std::string so that sorting and comparing work on the text. Comparing
    // const char* values would compare addresses.
    std::vector<std::string> names;
    // The temporary vector returned by Slots() lives until the loop ends, so the reference to each
    // row stays valid in the body.
    for (const SSlot& slot : Slots()) {
        // Adds the slot's name to any failure inside this pass, including one raised within the
        // probe. The trace ends with the pass, so names do not pile up.
        SCOPED_TRACE(slot.name);
        names.push_back(slot.name);
        // The probe runs once per row, before the switch, so each case judges the same reading.
        const bool set = slot.isSet(gis());
        // There is no default branch, which lets compilers that check switches over enums warn
        // when a new state has no case.
        switch (slot.expected) {
        case EState::Set: EXPECT_TRUE(set) << slot.name << " is not set at start-up"; break;
        // The check is reversed here: once the slot is filled the test fails, so the mark cannot
        // outlive its reason.
        case EState::ToCome:
            EXPECT_FALSE(set) << slot.name << " is set now: clear its mark (" << slot.note << ")";
            break;
        // For sm_openLinkedTable the probe has to give false. If the slot were ever filled, the
        // failure would print the note, so the reader sees which assumption no longer holds.
        case EState::UnsetForGood: EXPECT_FALSE(set) << slot.name << ": " << slot.note; break;
        }
    }
    // adjacent_find compares neighbours only, so equal names must first be brought together. For
    // example b, a, b becomes a, b, b, and the search stops at the first b instead of reaching the
    // end.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a slot is listed twice";
}

// The frame's commands that open another folder's windows are enabled once the program is
// assembled (they were not before, with nothing in their slots).
TEST_F(StartupAudit, MapCommandsAreEnabledAtStartUp)
{
    ASSERT_TRUE(start());
    // The u suffixes give all the ids one unsigned type, as a braced list in a range loop needs.
    // Only enabled() is asked and no command is run, so no dialog handler is required. EXPECT with
    // the id in the message lets the remaining commands be checked after one fails and shows which
    // it was.
    for (UINT id : {57600u /* Новая карта */, 5017u /* Новый отчет */, 5027u /* запросный слой по выборке */,
                    5008u /* Создать векторный слой */})
        EXPECT_TRUE(enabled(id)) << id;
}
