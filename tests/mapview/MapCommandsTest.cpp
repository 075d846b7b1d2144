// The map's commands driven through its command table: the enabling and check rules, modes,
// select all, view fitting, the grid step, settings, layers, target, clipboard, clip region,
// duplication and the close check.
#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/undo/Undo.h"
#include "core/settings/MapSettings.h"
#include "foundation/util/Base64.h"
#include "foundation/xml/XmlNode.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/attrs/AttrsDescription.h"
#include "model/attrs/Attributes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "panels/layerprops/LayersPropertiesDialog.h"
#include "panels/layers/LayersControlTree.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Sends numbered commands to a map and checks what they do to its modes, settings, layers,
// selection and view, together with the rules that enable and check them. The fixture keeps one
// test map in m_map: Ui asks the dispatcher for a command's state, while Run hands the command to
// the map directly. The map subclass writes inner state such as the mode, the view or the selected
// count without mouse input, so a test can start from any situation. Data layers belong to the
// engine and a map refers to them through entries, so a test creates a layer, shows it, and then
// selects objects in it. The map's selected count and the layers' own selection are set
// separately, and many commands need both.
class CTestMap : public CPlainMap {
public:
    // The kinds in the order the creation commands asked for them; back() is the latest.
    std::vector<int> m_createKinds;
    int m_deletes = 0;
    CTestMap(CGisMain* gis, CMapSettings* s) : CPlainMap(gis, s, u"Карта"_s) {}
    // Does not call the base method: it records the kind and writes the mode and kind, which is
    // what the creation check rules are tested against.
    void SetCreateNewObjectMode(int kind) override
    {
        m_createKinds.push_back(kind);
        m_newObjectKind = kind;
        m_mode = MODE_CREATE_OBJECT;
    }
    // Deletes nothing, so a cut leaves its source objects in place. The paste test counts on that:
    // its source still has 3 objects after the cut and 5 once two are pasted back.
    CGisError* DeleteSelectedObjects() override
    {
        ++m_deletes;
        return nullptr;
    }
    // Changes just the count that the enabling rules read. No object becomes selected in a layer;
    // Select does that.
    void SetSelected(int count) { m_selectedCount = count; }
    // The box is in target pixels with y growing downwards, not in map units.
    void SetSelectionBox(double l, double t, double r, double b)
    {
        m_selectionBoxValid = true;
        m_selLeft = l, m_selTop = t, m_selRight = r, m_selBottom = b;
    }
    // Enters a mode without its command, so nothing the command would do on a mode change, such as
    // ending point picking, happens here.
    void SetRawMode(int mode, int kind = 2)
    {
        m_mode = mode;
        m_newObjectKind = kind;
    }
    // x and y are the map coordinates of the left top corner and zoom is pixels per map unit. Map
    // y grows upwards: in the view (0, 100, 1) pixel row 20 lies at y = 80.
    void SetView(double x, double y, double zoom)
    {
        m_viewX = x;
        m_viewY = y;
        m_viewScale = zoom;
    }
    // Node editing of one object with n nodes in one primitive.
    void EditNodes(int64_t layerUid, int64_t objectUid, int n)
    {
        m_nodeEditLayerUid = layerUid;
        m_nodeEditObjectUid = objectUid;
        // Builds flags alone, with zero meaning not selected. No object is loaded or checked, so
        // the UIDs and n have to suit the object the test has in mind.
        m_objectPointState.m_primitives.assign(1, CPrimitivePointState{});
        m_objectPointState.m_primitives[0].m_points.assign(size_t(n), 0);
    }
    // A reference to the live state, so nodes selected through it count for the map at once.
    CObjectPointState& NodeState() { return m_objectPointState; }
    void SetDragState(int s) { m_dragState = s; }
};

// Counts the results it is given and expects the empty one, a null pointer with count 0, which the
// map sends when picking is broken off.
class CPointsPlugin : public CPluginInfo2 {
public:
    int m_results = 0;
    explicit CPointsPlugin(CGisMain* gis) : CPluginInfo2(gis, nullptr) {}
    void OnPluginObtainPointsResult(CPlainMap*, const CVectorPoint* points, int count) override
    {
        ++m_results;
        EXPECT_EQ(points, nullptr);
        EXPECT_EQ(count, 0);
    }
};

// A raster layer as the chooser hands it (no raster entry class exists yet).
class CTestRasterLayer : public CGeoLayer {
public:
    explicit CTestRasterLayer(CGisMain* gis) : CGeoLayer(gis) { m_type = TYPE_RASTER; }
    // Succeeds with a box of zero width and height. The raster test looks at the order of entries,
    // not at the view, so no real extent is needed.
    CGisError* CalcBounds(CVectorPoint& min, CVectorPoint& max) override
    {
        min = max = CVectorPoint{};
        return nullptr;
    }
    void AppendXMLForReference(_tagXMLNode*, SGisFrameXMLParams*) override {}
};

// Has the signature of the map's raster entry hook. The kind is written after Init so that it
// holds whatever Init puts there, and the new entry passes to the caller as a raw pointer.
CMapLayer* MakeRasterEntry(CGeoLayer* layer)
{
    auto* e = new CMapLayer;
    e->Init(layer);
    e->m_kind = CMapLayer::KIND_RASTER;
    return e;
}

// A command's state as the dispatcher reports it. known is false when no target took the update,
// and any non-zero check value counts as checked.
struct SUi {
    bool known;
    bool enabled;
    bool checked;
};

class MapCommandsTest : public uitest::EngineUiFixture {
protected:
    std::unique_ptr<CTestMap> m_map;
    plat::CommandDispatcher m_dispatcher;
    // Copied when the fixture is constructed, before a test can replace the hook. The hook is
    // static and outlives the test, so TearDown puts this value back.
    decltype(CPlainMap::sm_mapLayersProperties) m_properties = CPlainMap::sm_mapLayersProperties;

    void SetUp() override
    {
        uitest::EngineUiFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so without this test
        // the lines below would go on with an engine that may not exist.
        if (HasFatalFailure()) return;
        gis->CreateVectorStore();
        gis->CreateStandardStyleCatalog();
        // The clipboard is shared by the whole process; objects left by an earlier test would
        // enable paste before this one has copied anything.
        QGuiApplication::clipboard()->clear();
        m_map.reset(NewMap(false));
        // The route reads m_map at every update, so a test may reset or swap the map and Ui
        // follows it.
        m_dispatcher.AddRoute([this](std::vector<plat::CCmdTarget*>& t) { t.push_back(m_map.get()); });
    }
    void TearDown() override
    {
        // The chooser can hold references to locals of the test body, which has already ended by
        // now.
        gis->SetLayerChooser(nullptr);
        CPlainMap::sm_createRasterEntry = nullptr;
        CPlainMap::sm_mapLayersProperties = m_properties;
        // The map was built on the engine's pointer, so it goes before the base fixture takes the
        // engine down.
        m_map.reset();
        uitest::EngineUiFixture::TearDown();
    }
    // The caller owns the map. The 200 x 100 target is part of the expected zooms below: a test
    // that needs another shape sets it itself.
    CTestMap* NewMap(bool layout)
    {
        CMapSettings* s = gis->CreateMapSettings();
        s->Layout = layout;
        s->VectorRenderingQuality = 0;
        auto* map = new CTestMap(gis.get(), s);
        EXPECT_EQ(map->SetTargetSize(200, 100, false), nullptr);
        return map;
    }
    // menu tells the rule whether a menu item or a button is asking. It matters for 40153, whose
    // rule disables the menu item but leaves the button enabled.
    SUi Ui(UINT id, bool menu = false)
    {
        plat::CCmdUI ui(id);
        ui.m_menu = menu;
        const bool known = m_dispatcher.Update(ui);
        return {known, ui.m_enabled, ui.m_check != 0};
    }
    // Ui is not consulted, so a command can be sent in a state where its rule says disabled. The
    // test with posted commands covers the way that respects the rule.
    bool Run(UINT id) { return m_map->OnCmdMsg(id, nullptr); }

    // An engine layer with one filled square per box.
    CVectorGeoLayer* AddLayer(const std::vector<std::array<double, 4>>& boxes, const QString& name = u"слой"_s)
    {
        CVectorGeoLayer* layer = gis->CreateTemporaryGeoLayer(name, nullptr);
        EXPECT_NE(layer, nullptr);
        layer->m_type = CGeoLayer::TYPE_VECTOR;
        // UIDs run from 1 in the order of the boxes, so tests name the second box as object 2.
        int64_t uid = 1;
        for (const auto& b : boxes) AddSquare(layer, uid++, b);
        return layer;
    }
    // The box is {x0, y0, x1, y1} with the lower corner first. The object stays in the layer; the
    // pointer is for further changes.
    static CVectorObject* AddSquare(CVectorGeoLayer* layer, int64_t uid, const std::array<double, 4>& b)
    {
        CVectorObject* o = layer->CreateNewObject(uid, nullptr, 1);
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
        p.m_points = {{b[0], b[1], 0, 0}, {b[2], b[1], 0, 0}, {b[2], b[3], 0, 0}, {b[0], b[3], 0, 0}};
        o->m_primitives.push_back(std::move(p));
        o->m_style.SetPolyFillStyleSolid(0xFFFF0000);
        // The bounds are kept in the index entry and come from the points, so this has to follow
        // the primitive. Code that changes the geometry later must call it again.
        o->m_entry->CalcMinMax();
        return o;
    }
    // Returns the entry so that a test can change its flags afterwards. Showing one layer twice
    // gives two entries over the same data.
    CVectorMapLayer* Show(CVectorGeoLayer* layer, CTestMap* map = nullptr)
    {
        CVectorMapLayer* e = CVectorMapLayer::sCreate(layer);
        (map ? map : m_map.get())->AddLayer(e, false);
        return e;
    }
    // The UIDs must exist in the layer. The list is rebuilt after the flags change because the
    // selected count is read from it; the map's own count stays as it was.
    static void Select(CVectorGeoLayer* layer, std::initializer_list<int64_t> uids)
    {
        for (int64_t uid : uids) layer->SelectObject(layer->GetObjectById(uid), true, nullptr);
        layer->UpdateSelectedObjectsList(true);
    }
    // Rebuilds the list first, so the count is right even if a command changed the flags without
    // doing so.
    static int Selected(CVectorGeoLayer* layer)
    {
        layer->UpdateSelectedObjectsList(true);
        return layer->GetSelectedObjectsCount();
    }
    // Hands the chooser's candidates back: all of them, or those named.
    void Chooser(std::function<CGeoLayersArray(const SChooseLayerParams&)> answer, int* calls = nullptr)
    {
        // answer and calls are copied into the hook, so they outlive this call, but whatever
        // answer captured by reference must last until the hook is replaced. An empty result is
        // turned into Cancel, and a cancelled call is counted too.
        gis->SetLayerChooser([answer, calls](QWidget*, const SChooseLayerParams& p, CGeoLayersArray& chosen) {
            if (calls) ++*calls;
            chosen = answer(p);
            return chosen.isEmpty() ? int(plat::IDCANCEL) : int(plat::IDOK);
        });
    }
};

}  // namespace

TEST_F(MapCommandsTest, EnablingAndCheckRules)
{
    // Neither shown nor made the target yet, so the creation commands can first be seen disabled.
    CVectorGeoLayer* layer = AddLayer({{0, 0, 10, 10}});
    // Unknown to the map: disabled.
    EXPECT_FALSE(Ui(40998).known);
    EXPECT_FALSE(Ui(40998).enabled);
    // Modes through their commands, each checked alone.
    const std::pair<UINT, int> modes[] = {{40008, 1}, {40009, 2}, {40010, 3}, {40155, 5}, {40171, 7}, {40325, 8}};
    for (auto [id, mode] : modes) {
        ASSERT_TRUE(Run(id));
        EXPECT_EQ(m_map->GetMode(), mode) << id;
        // The state of all six is read after every switch, so a mode that leaves a second command
        // checked fails as well.
        for (auto [other, m] : modes) EXPECT_EQ(Ui(other).checked, other == id) << id << " " << other;
    }
    // 40155 put 3 here earlier in the loop, so one of the two commands after it has set the kind
    // back to 2.
    EXPECT_EQ(m_map->GetNewObjectKind(), 2);  // by polygon
    ASSERT_TRUE(Run(40155));
    EXPECT_EQ(m_map->GetNewObjectKind(), 3);  // measuring digitises a polyline

    // Snapping: 40001 reads "any snapping"; from lines it goes to points, then off.
    CMapSettings* s = m_map->GetMapSettings();
    // The setting is 0 for off, 1 for points and 2 for lines. Starting from 2, two runs of 40001
    // go 2, 1, 0.
    s->SnapMode = 2;
    EXPECT_TRUE(Ui(40001).checked);
    EXPECT_TRUE(Ui(40294).checked);
    EXPECT_FALSE(Ui(40299).checked);
    Run(40001);
    EXPECT_EQ(s->SnapMode, 1);
    EXPECT_TRUE(Ui(40001).checked);
    EXPECT_FALSE(Ui(40294).checked);
    Run(40001);
    EXPECT_EQ(s->SnapMode, 0);
    EXPECT_TRUE(Ui(40299).checked);
    // Unlike 40001, this one switches between lines and off without stopping at points: 0, 2, 0.
    Run(40294);
    EXPECT_EQ(s->SnapMode, 2);
    Run(40294);
    EXPECT_EQ(s->SnapMode, 0);
    // Turns snapping on again so that 40299 has something to switch off.
    Run(40294);
    Run(40299);
    EXPECT_EQ(s->SnapMode, 0);

    // Switches toggle their settings and show them checked.
    struct SSwitch {
        UINT id;
        // Points into the map's live settings, so the value is seen changing without fetching it
        // again.
        bool* flag;
    };
    const SSwitch switches[] = {{40002, &s->AutoScrollEnabled}, {40030, &s->MoveSeveralPointsAtOnce},
                                {40037, &s->AllowSpecifyingTextHeight}, {40038, &s->AllowSpecifyingTextAngle},
                                {40040, &s->ShowGrid}};
    for (const SSwitch& sw : switches) {
        // The starting value is read, not assumed, so the test holds for either default.
        const bool before = *sw.flag;
        EXPECT_EQ(Ui(sw.id).checked, before) << sw.id;
        Run(sw.id);
        EXPECT_EQ(*sw.flag, !before) << sw.id;
        EXPECT_EQ(Ui(sw.id).checked, !before) << sw.id;
    }

    // Creation: needs an open vector target; checked for the kind being digitised.
    const UINT creation[] = {40028, 40020, 40022, 40024, 40026, 40034};
    for (UINT id : creation) EXPECT_FALSE(Ui(id).enabled) << id;
    // With a target that is open and shown, the six commands go from disabled to enabled.
    m_map->SetTargetLayer(layer);
    Show(layer);
    for (int kind = 1; kind <= 6; ++kind) {
        // The array is in the order of the kinds, so kind 1 is 40028 and kind 6 is 40034.
        Run(creation[kind - 1]);
        EXPECT_EQ(m_map->m_createKinds.back(), kind);
        for (int k = 1; k <= 6; ++k) {
            EXPECT_TRUE(Ui(creation[k - 1]).enabled);
            EXPECT_EQ(Ui(creation[k - 1]).checked, k == kind) << kind << " " << k;
        }
    }
    // The kind alone is not enough: with kind 3 but mode 2, 40022 must not look checked.
    m_map->SetRawMode(2, 3);
    EXPECT_FALSE(Ui(40022).checked);

    // Selection rules.
    const UINT bySelection[] = {57634, 57635, 40074, 40076, 40051, 40079, 40132, 40140, 40142, 40144, 40147, 40123};
    // The counts 0, 1 and 2 separate the three kinds of rule: at least one object, exactly one,
    // and more than one.
    for (int sel : {0, 1, 2}) {
        m_map->SetSelected(sel);
        for (UINT id : bySelection) EXPECT_EQ(Ui(id).enabled, sel > 0) << id << " " << sel;
        EXPECT_EQ(Ui(40121).enabled, sel == 1);
        EXPECT_EQ(Ui(40280).enabled, sel > 1);
        EXPECT_FALSE(Ui(40086).enabled);  // no target set
        EXPECT_FALSE(Ui(40087).enabled);
    }
    EXPECT_FALSE(Ui(40078).enabled);
    // An empty record is enough, as the rule looks at the list being filled. The count is still 2
    // from the loop, so 40086, which wants both a record and a selection, comes on here and goes
    // off again at count 0.
    m_map->GetTargetLayers().push_back(CPlainMap::CTargetLayer{});
    EXPECT_TRUE(Ui(40078).enabled);
    EXPECT_TRUE(Ui(40086).enabled);
    m_map->SetSelected(0);
    EXPECT_FALSE(Ui(40086).enabled);
    m_map->GetTargetLayers().clear();
    EXPECT_FALSE(Ui(40122).enabled);
    // One primitive without points already counts as a region.
    m_map->GetClipRegion().m_primitives.resize(1);
    EXPECT_TRUE(Ui(40122).enabled);
    Run(40122);
    EXPECT_TRUE(m_map->GetClipRegion().m_primitives.empty());

    // Select all: mode 2 with entries, mode 3 with a node-edited object. Find selection: a box.
    m_map->SetRawMode(2);
    EXPECT_TRUE(Ui(40005).enabled);
    m_map->SetRawMode(3);
    EXPECT_FALSE(Ui(40005).enabled);
    // Mode 3 alone left select all disabled; it needs an object whose nodes can be selected.
    m_map->EditNodes(layer->m_uid, 1, 4);
    EXPECT_TRUE(Ui(40005).enabled);
    EXPECT_FALSE(Ui(40003).enabled);
    // 40003 depends on selected nodes here: it is off with four unselected ones and on once node 2
    // is selected.
    m_map->NodeState().SelectOnly(0, 2);
    EXPECT_TRUE(Ui(40003).enabled);
    EXPECT_FALSE(Ui(40032).enabled);
    m_map->SetSelectionBox(1, 2, 3, 4);
    EXPECT_TRUE(Ui(40032).enabled);
    EXPECT_TRUE(Ui(40011).enabled);
    EXPECT_TRUE(Ui(40012).enabled);
    EXPECT_TRUE(Ui(40164).enabled);  // no update handler: always enabled

    // Not in a layout / layout only.
    EXPECT_TRUE(Ui(40286).enabled);
    EXPECT_TRUE(Ui(40017).enabled);
    EXPECT_FALSE(Ui(40204).enabled);
    EXPECT_FALSE(Ui(40153, true).enabled);
    EXPECT_FALSE(Ui(40153, true).checked);
    EXPECT_TRUE(Ui(40153).enabled) << "a button is never disabled by its rule";
    EXPECT_FALSE(Ui(40153).checked);
    // s and the switches above belong to the previous map, so the settings are fetched again from
    // the new one below.
    m_map.reset(NewMap(true));
    EXPECT_FALSE(Ui(40286).enabled);
    EXPECT_FALSE(Ui(40017).enabled);
    EXPECT_FALSE(Ui(40151).enabled);
    EXPECT_TRUE(Ui(40204).enabled);
    EXPECT_EQ(Ui(40204).checked, m_map->GetMapSettings()->ShowPageNumbers);
    Run(40204);
    EXPECT_EQ(Ui(40204).checked, m_map->GetMapSettings()->ShowPageNumbers);
    EXPECT_TRUE(Ui(40153, true).enabled);
    EXPECT_FALSE(Ui(40153, true).checked);
    Run(40153);
    // A layout comes with a vector layer of its own as entry 0, which is why the cast is made
    // without showing a layer first.
    EXPECT_TRUE(static_cast<CVectorMapLayer*>(m_map->GetLayer(0))->m_showNodes);
    EXPECT_TRUE(Ui(40153, true).checked);
    EXPECT_TRUE(Ui(40153).checked);
    // The layout's own layer is its target: creation works there.
    EXPECT_TRUE(Ui(40028).enabled);
}

TEST_F(MapCommandsTest, AClosedTargetDisablesCreationAndPaste)
{
    CVectorGeoLayer* layer = AddLayer({{0, 0, 10, 10}});
    Show(layer);
    m_map->SetTargetLayer(layer);
    // Copying needs both: the count enables the command and the layer's selection supplies the
    // objects.
    m_map->SetSelected(1);
    Select(layer, {1});
    ASSERT_TRUE(Run(57634));
    ASSERT_TRUE(gis->IsClipboardFormatAvailable());
    EXPECT_TRUE(Ui(57637).enabled);
    EXPECT_TRUE(Ui(40069).enabled);
    // Taken before the layer is closed, since the pointer may not be used afterwards.
    const int64_t uid = layer->m_uid;
    ASSERT_TRUE(gis->DoCloseLayer(layer, false));
    EXPECT_EQ(m_map->GetTargetLayerUID(), uid) << "the UID stays";
    EXPECT_EQ(m_map->GetTargetGeoLayer(), nullptr);
    for (UINT id : {40028u, 40020u, 40022u, 40024u, 40026u, 40034u}) EXPECT_FALSE(Ui(id).enabled) << id;
    EXPECT_FALSE(Ui(57637).enabled);
    // The presence cache follows the clipboard.
    Show(AddLayer({}));
    // Paste by layers does not depend on the target, whose UID still names the closed layer.
    EXPECT_TRUE(Ui(40069).enabled);
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(Ui(40069).enabled);
}

TEST_F(MapCommandsTest, SelectAllAndTheLayerPass)
{
    CVectorGeoLayer* a = AddLayer({{0, 0, 1, 1}, {2, 2, 3, 3}});
    CVectorGeoLayer* b = AddLayer({{5, 5, 6, 6}});
    CVectorGeoLayer* c = AddLayer({{7, 7, 8, 8}});
    CVectorMapLayer* a1 = Show(a);
    CVectorMapLayer* a2 = Show(a);
    CVectorMapLayer* b1 = Show(b);
    Show(c)->m_selectable = false;
    // Layer a now qualifies through its second entry alone, c not at all, and b qualifies unless
    // read-only entries are left out.
    a1->m_selectable = false;
    b1->m_readOnly = true;

    // The pass: each data layer once, through its first qualifying entry.
    CPlainMap::SLayerLoopingParams selectable;
    selectable.m_selectableOnly = true;
    // The pass keeps its position in the map, so each new pass has to start with this call.
    m_map->LayerLoopingInit();
    EXPECT_EQ(m_map->LayerLoopingNext(&selectable), a2);
    EXPECT_EQ(m_map->LayerLoopingNext(&selectable), b1);
    EXPECT_EQ(m_map->LayerLoopingNext(&selectable), nullptr);
    CPlainMap::SLayerLoopingParams editable = selectable;
    // The second filter adds to the first, which takes b out and leaves a2 as the one entry.
    editable.m_skipReadOnly = true;
    m_map->LayerLoopingInit();
    EXPECT_EQ(m_map->LayerLoopingNext(&editable), a2);
    EXPECT_EQ(m_map->LayerLoopingNext(&editable), nullptr);

    // The modes other than 2 and 3: select all is sent to the map but must select nothing.
    for (int mode : {4, 5, 6, 7, 8, 1}) {
        m_map->SetRawMode(mode);
        Run(40005);
        EXPECT_EQ(Selected(a) + Selected(b) + Selected(c), 0) << mode;
    }
    m_map->SetRawMode(2);
    Select(c, {1});  // cleared first, and not selectable here
    Run(40005);
    EXPECT_EQ(Selected(a), 2);
    EXPECT_EQ(Selected(b), 1) << "read-only entries take part";
    EXPECT_EQ(Selected(c), 0);

    // Mode 3: every node of the object; clear selection drops them again.
    m_map->SetRawMode(3);
    m_map->EditNodes(a->m_uid, 1, 4);
    Run(40005);
    // Bit 0 of a node's flags marks it as selected.
    for (int f : m_map->NodeState().m_primitives[0].m_points) EXPECT_EQ(f & 1, 1);
    // In mode 3 this clears nodes and leaves objects alone; the same command in mode 2 clears the
    // objects.
    Run(40076);
    EXPECT_FALSE(m_map->NodeState().AnySelected());
    EXPECT_EQ(Selected(a), 2) << "mode 3 keeps the object selection";
    m_map->SetRawMode(2);
    Run(40076);
    EXPECT_EQ(Selected(a) + Selected(b), 0);
}

TEST_F(MapCommandsTest, ViewEntireAndFindSelection)
{
    ASSERT_EQ(m_map->SetTargetSize(200, 200, false), nullptr);
    CVectorGeoLayer* empty = AddLayer({});
    CVectorGeoLayer* box = AddLayer({{0, 0, 40, 50}, {60, 0, 100, 10}});
    // An odd view that no fit would produce, so an unchanged view can be told from a fitted one. A
    // layer without objects has no box to fit.
    m_map->SetView(7, 8, 9);
    CGeoLayersArray onlyEmpty;
    onlyEmpty.push_back(empty);
    m_map->ViewEntireLayers(&onlyEmpty);
    EXPECT_EQ(m_map->GetViewScale(), 9);
    EXPECT_EQ(m_map->GetViewXLeftTop(), 7);

    // 100 x 50 in 200 x 200: the width limits (zoom 200 / 110), centred vertically.
    CGeoLayersArray both;
    both.push_back(empty);
    both.push_back(box);
    m_map->ViewEntireLayers(&both);
    // The joint box, 0..100 by 0..50, gets a margin of 5 % of its size on every side and becomes
    // 110 x 55. The width allows a zoom of 200 / 110 = 1.82 and the height 200 / 55 = 3.64; the
    // smaller one is taken. The empty layer adds nothing to the box.
    const double zoom = 200 / 110.0;
    EXPECT_NEAR(m_map->GetViewScale(), zoom, 1e-12);
    EXPECT_NEAR(m_map->GetViewXLeftTop(), -5, 1e-9);
    // At this zoom 55 units fill 100 of the 200 pixels. Half of the spare 100 pixels is 27.5
    // units, so the top lies at 52.5 + 27.5 = 80.
    EXPECT_NEAR(m_map->GetViewYLeftTop(), 52.5 + (200 - 55 * zoom) / (2 * zoom), 1e-9);
    EXPECT_NEAR(m_map->GetViewYLeftTop() - 200 / zoom / 2, 25, 1e-9) << "centred on the box";

    // A layer in another system is fitted by its box in the map's system.
    m_map->GetMapSettings()->MapProjection.InitFromEPSG(3857);
    CVectorGeoLayer* degrees = AddLayer({{10, 0, 20, 10}});
    degrees->m_projection.InitFromEPSG(4326);
    CGeoLayersArray far;
    far.push_back(degrees);
    m_map->ViewEntireLayers(&far);
    CVectorTransformerAdvanced t;
    ASSERT_EQ(t.SetSourceCS(&degrees->m_projection), nullptr);
    ASSERT_EQ(t.SetDestanationCS(&m_map->GetMapSettings()->MapProjection), nullptr);
    // Two corners are enough because this projection takes x from the longitude and y from the
    // latitude alone, so a box stays a box.
    CVectorPoint lo{10, 0, 0, 0}, hi{20, 10, 0, 0};
    t.TransformPoint(lo, lo, 0);
    t.TransformPoint(hi, hi, 0);
    const double w = hi.x - lo.x, h = hi.y - lo.y;
    // 1.1 is the same margin of 5 % on either side. The expected box is computed here with the
    // transformer, independently of the map's own fitting.
    const double z = std::min(200 / (1.1 * w), 200 / (1.1 * h));
    EXPECT_NEAR(m_map->GetViewScale(), z, z * 1e-9);
    // 100 / z is half the target in map units, so this compares centres. The tolerance grows with
    // the box, whose size is now in metres.
    EXPECT_NEAR(m_map->GetViewXLeftTop() + 100 / z, (lo.x + hi.x) / 2, w * 1e-9);
    EXPECT_NEAR(m_map->GetViewYLeftTop() - 100 / z, (lo.y + hi.y) / 2, h * 1e-9);
    // Back to no system, so that the plain coordinates below are not reprojected.
    m_map->GetMapSettings()->MapProjection = CGeoProjectionNamed();

    // The command goes through the chooser over the map's entries (not while dragging).
    Show(box);
    int calls = 0;
    Chooser([&](const SChooseLayerParams& p) {
        EXPECT_EQ(p.m_map, m_map.get());
        EXPECT_TRUE(p.m_autoPick);
        CGeoLayersArray out;
        out.push_back(box);
        return out;
    }, &calls);
    m_map->SetView(7, 8, 9);
    // A non-zero drag state stands for a drag in progress; the command must return before it asks
    // the chooser.
    m_map->SetDragState(20);
    Run(40011);
    EXPECT_EQ(calls, 0);
    m_map->SetDragState(0);
    Run(40011);
    EXPECT_EQ(calls, 1);
    // The same zoom as for both layers before, since the empty one did not contribute.
    EXPECT_NEAR(m_map->GetViewScale(), zoom, 1e-12);

    // Find selection: the screen box (50, 20)-(150, 70) at view (0, 100, 1) is x 50..150, y 30..80.
    ASSERT_EQ(m_map->SetTargetSize(200, 100, false), nullptr);
    m_map->SetView(0, 100, 1);
    Run(40032);
    // Without a valid box the command leaves the view alone.
    EXPECT_EQ(m_map->GetViewScale(), 1) << "no selection box";
    m_map->SetSelectionBox(50, 20, 150, 70);
    Run(40032);
    // The margin is 10 % on every side here, twice that of the layer fit: 100 x 50 becomes 120 x
    // 60. Both 200 / 120 and 100 / 60 give 1.667, so the grown box fills the target exactly, with
    // its left at 50 - 10 = 40 and its top at 80 + 5 = 85.
    EXPECT_NEAR(m_map->GetViewScale(), 200 / 120.0, 1e-12);
    EXPECT_NEAR(m_map->GetViewXLeftTop(), 40, 1e-9);
    EXPECT_NEAR(m_map->GetViewYLeftTop(), 85, 1e-9);
}

TEST_F(MapCommandsTest, GridSteps)
{
    struct SCase {
        double minimal, zoom, step;
    };
    // The step is the smallest of 1, 2 or 5 times a power of ten that is not below minimal / zoom:
    // 30 / 1 gives 50, 30 / 20 = 1.5 gives 2, 30 / 3.5 = 8.57 gives 10, and 30 / 15 = 2 stays 2. A
    // quotient that is not positive and finite gives 0; with a zoom of 1e-320 the division
    // overflows to infinity.
    const SCase cases[] = {
        {30, 1, 50}, {30, 10, 5}, {30, 15, 2}, {30, 30, 1}, {30, 20, 2}, {30, 3.5, 10}, {30, 0.3, 100},
        {30, 300, 0.1}, {0, 1, 0}, {-5, 1, 0}, {30, INFINITY, 0}, {30, 0, 0}, {NAN, 1, 0}, {30, 1e-320, 0},
    };
    // Checked before the loop calls it, because an unset hook cannot be called.
    ASSERT_TRUE(CPlainMap::SHooks::sm_getGridStep);
    for (const SCase& c : cases) {
        m_map->GetMapSettings()->GridMinimalStep = c.minimal;
        m_map->SetView(0, 0, c.zoom);
        // The tolerance is relative, so a step of 0 has to be matched exactly.
        EXPECT_NEAR(m_map->GetGridStep(), c.step, c.step * 1e-12) << c.minimal << " " << c.zoom;
        EXPECT_EQ(CPlainMap::SHooks::sm_getGridStep(m_map.get()), m_map->GetGridStep());
    }
    // A zero step still draws (the grid just does nothing).
    m_map->GetMapSettings()->ShowGrid = true;
    m_map->GetMapSettings()->GridMinimalStep = 0;
    m_map->SetView(0, 0, 1);
    // Reaching the end is the whole check: a loop that advances by a zero step would never finish.
    m_map->FullRedraw();
}

TEST_F(MapCommandsTest, SettingsOkAssignsTheEditedCopyCancelKeeps)
{
    CMapSettings* s = m_map->GetMapSettings();
    s->TargetDPI = 96.0f;
    // Cancel goes first because it has to leave 96 behind, and the second round expects to find
    // that value in the field again.
    for (int button : {int(plat::IDCANCEL), int(plat::IDOK)}) {
        bool shown = false;
        // Installed before the command runs, as Run does not return until the dialog is closed.
        uitest::OnModal([&](QWidget* w) {
            shown = true;
            // The map page (its own window inside the dialog) holds the DPI field.
            QLineEdit* dpi = nullptr;
            for (QWidget* c : QApplication::allWidgets())
                if (c->objectName() == u"11242"_s && qobject_cast<QLineEdit*>(c)) dpi = static_cast<QLineEdit*>(c);
            EXPECT_TRUE(dpi);
            // A missing field is noted but does not end the handler: the button below must still
            // be clicked or the dialog would stay open.
            if (dpi) {
                EXPECT_EQ(dpi->text().toDouble(), 96);
                dpi->setText(u"150"_s);
            }
            QTest::mouseClick(uitest::Ctl<QPushButton>(w, button), Qt::LeftButton);
        });
        Run(40164);
        EXPECT_TRUE(shown);
        // OK copies the edited values into the existing object, so pointers to the settings stay
        // valid.
        EXPECT_EQ(m_map->GetMapSettings(), s);
        EXPECT_FLOAT_EQ(s->TargetDPI, button == plat::IDOK ? 150.0f : 96.0f);
    }
}

TEST_F(MapCommandsTest, AddLayerTemporaryLayerAndTheRasterRule)
{
    CVectorGeoLayer* a = AddLayer({{0, 0, 100, 100}}, u"a"_s);
    CVectorGeoLayer* b = AddLayer({{500, 500, 600, 600}}, u"b"_s);
    CGeoLayersArray answer;
    answer.push_back(a);
    // answer is captured by reference, so refilling it changes what the next command adds.
    Chooser([&](const SChooseLayerParams&) { return answer; });
    m_map->SetView(7, 8, 9);
    Run(40017);
    ASSERT_EQ(m_map->GetLayersCount(), 1);
    EXPECT_EQ(m_map->GetLayer(0)->m_layer, a);
    // The box is 100 x 100 in a 200 x 100 target, so the height limits: with the margin 100 / 110.
    EXPECT_NEAR(m_map->GetViewScale(), 100 / 110.0, 1e-12) << "an empty map is fitted";
    const double zoom = m_map->GetViewScale(), x = m_map->GetViewXLeftTop();
    answer.clear();
    answer.push_back(b);
    Run(40017);
    ASSERT_EQ(m_map->GetLayersCount(), 2);
    EXPECT_EQ(m_map->GetLayer(1)->m_layer, b);
    // The second layer lies far outside the view, yet the view stays: fitting happens for the
    // first layer of an empty map.
    EXPECT_EQ(m_map->GetViewScale(), zoom);
    EXPECT_EQ(m_map->GetViewXLeftTop(), x);

    // Rasters stack under the vector entries: [raster, raster, vector] + raster = third entry.
    CTestRasterLayer r1(gis.get()), r2(gis.get()), r3(gis.get());
    CPlainMap::sm_createRasterEntry = &MakeRasterEntry;
    std::unique_ptr<CTestMap> other(NewMap(false));
    // Run works on m_map, so the raster map takes its place for a while and the first map, with
    // its two entries, waits in other.
    std::swap(m_map, other);
    for (CGeoLayer* l : std::initializer_list<CGeoLayer*>{&r1, &r2}) {
        answer.clear();
        answer.push_back(l);
        Run(40017);
    }
    answer.clear();
    answer.push_back(a);
    Run(40017);
    // Two top-level rasters lead the list, so the next one goes in at index 2, before the vector
    // entry.
    EXPECT_EQ(m_map->GetRasterInsertPosition(), 2);
    answer.clear();
    answer.push_back(&r3);
    // One answer with both types: the raster goes to index 2, while the vector layer is appended
    // at the end.
    answer.push_back(b);
    Run(40017);
    ASSERT_EQ(m_map->GetLayersCount(), 5);
    const CGeoLayer* order[] = {&r1, &r2, &r3, a, b};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m_map->GetLayer(i)->m_layer, order[i]) << i;
    // A raster inside a folder is no longer top-level: the next one goes before it.
    m_map->GetLayer(1)->m_mapTreeLevel = 1;
    // Counting stops at the first entry that is not a top-level raster, here index 1.
    EXPECT_EQ(m_map->GetRasterInsertPosition(), 1);
    std::swap(m_map, other);
    // After the swap this is the raster map. Its entries point to r1, r2 and r3, locals of this
    // test, so it is dropped while they still exist.
    other.reset();

    // Cancel adds nothing.
    Chooser([](const SChooseLayerParams&) { return CGeoLayersArray(); });
    Run(40017);
    EXPECT_EQ(m_map->GetLayersCount(), 2);

    // Thematic entry: the properties dialog decides.
    answer.clear();
    answer.push_back(b);
    Chooser([&](const SChooseLayerParams&) { return answer; });
    EXPECT_EQ(m_properties, &CLayersPropertiesDialog::Run) << "the program's dialog by default";
    // Stands in for the dialog and refuses. The entry is already built and typed when the dialog
    // sees it, but joins the map only if the answer is true.
    CPlainMap::sm_mapLayersProperties = [](QWidget*, const std::vector<CMapLayer*>& list) {
        EXPECT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]->m_kind, CMapLayer::KIND_THEMATIC);
        return false;
    };
    Run(40151);
    EXPECT_EQ(m_map->GetLayersCount(), 2);
    CPlainMap::sm_mapLayersProperties = [](QWidget*, const std::vector<CMapLayer*>&) { return true; };
    Run(40151);
    ASSERT_EQ(m_map->GetLayersCount(), 3);
    EXPECT_EQ(m_map->GetLayer(2)->m_kind, CMapLayer::KIND_THEMATIC);
    EXPECT_EQ(m_map->GetLayer(2)->m_layer, b);

    // Temporary layer: appended and the target.
    const int open = gis->GetLayersCount();
    Run(40286);
    ASSERT_EQ(gis->GetLayersCount(), open + 1);
    ASSERT_EQ(m_map->GetLayersCount(), 4);
    CGeoLayer* temp = m_map->GetLayer(3)->m_layer;
    EXPECT_EQ(temp->m_name, u"Временный слой"_s);
    EXPECT_EQ(m_map->GetTargetGeoLayer(), temp);
    Run(40286);
    EXPECT_NE(m_map->GetLayer(4)->m_layer->m_name, temp->m_name) << "the engine makes the name unique";
    // The target moves on to the newest temporary layer.
    EXPECT_EQ(m_map->GetTargetLayerUID(), m_map->GetLayer(4)->m_layer->m_uid);
}

TEST_F(MapCommandsTest, CheckTargetKeepsAnEditableTarget)
{
    CVectorGeoLayer* layer = AddLayer({{0, 0, 1, 1}});
    // Two entries over one layer, so the target stays editable as long as either of them is
    // writable.
    CVectorMapLayer* ro = Show(layer);
    CVectorMapLayer* rw = Show(layer);
    ro->m_readOnly = true;
    m_map->SetTargetLayer(layer);
    m_map->CheckTarget();
    EXPECT_EQ(m_map->GetTargetLayerUID(), layer->m_uid);
    rw->m_readOnly = true;
    ASSERT_TRUE(CLayersControlTree::SHooks::sm_checkTarget);
    CLayersControlTree::SHooks::sm_checkTarget(m_map.get());
    // -1 stands for no target. The second check goes through the hook of the layers tree, which
    // must give the same result as the map's method.
    EXPECT_EQ(m_map->GetTargetLayerUID(), -1);
    // A target that names no open layer is left alone.
    m_map->SetTargetLayer(int64_t(987654));
    m_map->CheckTarget();
    EXPECT_EQ(m_map->GetTargetLayerUID(), 987654);
    // Not shown at all: forgotten.
    CVectorGeoLayer* hidden = AddLayer({});
    m_map->SetTargetLayer(hidden);
    m_map->CheckTarget();
    EXPECT_EQ(m_map->GetTargetLayerUID(), -1);
}

TEST_F(MapCommandsTest, SetAndClearTarget)
{
    CVectorGeoLayer* a = AddLayer({{0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 5, 5}});
    CVectorGeoLayer* b = AddLayer({{5, 5, 6, 6}, {7, 7, 8, 8}});
    CVectorGeoLayer* c = AddLayer({{9, 9, 10, 10}});
    Show(a);
    // Being read-only does not keep a layer out of the target set.
    Show(b)->m_readOnly = true;
    Show(c);
    Select(a, {1, 3});
    Select(b, {2});
    // Matches the 2 + 1 objects selected in the layers.
    m_map->SetSelected(3);
    Run(40074);
    // A reference to the map's own list, so the later commands are seen through it too.
    std::vector<CPlainMap::CTargetLayer>& set = m_map->GetTargetLayers();
    // c is shown but has nothing selected, so it gets no record.
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0].m_layerUid, a->m_uid);
    ASSERT_EQ(set[0].m_entries.size(), 2u);
    EXPECT_EQ(set[0].m_entries[0]->m_uid, 1);
    EXPECT_EQ(set[0].m_entries[1]->m_uid, 3);
    // One past UID 3, which is the largest both in this record and in the layer; in the same way
    // b, with object 2, gets 3.
    EXPECT_EQ(set[0].m_uidLimit, 4);
    EXPECT_EQ(set[1].m_layerUid, b->m_uid);
    EXPECT_EQ(set[1].m_uidLimit, 3);
    EXPECT_EQ(Selected(a) + Selected(b) + Selected(c), 0) << "the selection became the target set";
    m_map->SetSelected(0);
    // Clearing the set depends on the records, not on a selection.
    EXPECT_TRUE(Ui(40078).enabled);
    Run(40078);
    EXPECT_TRUE(set.empty());
    // Nothing selected: no records.
    Run(40074);
    EXPECT_TRUE(set.empty());
}

TEST_F(MapCommandsTest, CopyCutPasteBetweenStoredLayersOfDifferentStructure)
{
    QTemporaryDir dir;
    // Builds a layer in memory, saves it to a file and opens that file, so the result has storage
    // behind it and belongs to the engine. Objects are filled by column position, so a structure
    // used with objects needs an integer first and a string second.
    auto stored = [&](const QString& name, const std::vector<CAttrField>& fields, int objects) {
        CAttrsDescription d;
        for (const CAttrField& f : fields) d.AddField(f);
        d.CountDispsAndSize();
        std::unique_ptr<CVectorGeoLayer> temp(gis->CreateTemporaryGeoLayer(name, &d));
        // temp is deleted at the end of the lambda, so the engine must not keep it in its list.
        gis->RemoveLayer(temp.get());
        int64_t first = 0;
        // Reserves three UIDs in a row, so at most three objects can be asked for.
        EXPECT_EQ(gis->GetVectorLoader()->GetNewObjectUID(temp.get(), &first, 3), nullptr);
        for (int i = 0; i < objects; ++i) {
            CVectorObject* o = temp->CreateNewObject(first + i, nullptr, 3);
            CVectorPrimitive p;
            p.Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
            const double x = 10.0 * i;
            p.m_points = {{x, 0, 0, 0}, {x + 5, 0, 0, 0}, {x + 5, 5, 0, 0}, {x, 5, 0, 0}};
            o->m_primitives.push_back(std::move(p));
            o->m_entry->CalcMinMax();
            o->m_attributes->SetInt(0, 100 + i);
            o->m_attributes->SetString(1, u"участок %1"_s.arg(i));
        }
        const QString base = dir.filePath(name);
        EXPECT_EQ(gis->GetVectorLoaderObject()->SaveLayerCopyToFile(temp.get(), base, &temp->m_projection), nullptr);
        CVectorGeoLayer* layer = nullptr;
        // The layer used from here on is the one read back from the file, not temp.
        EXPECT_EQ(gis->OpenVectorLayer(CVectorLayerStorageFile(base), &layer), nullptr);
        return layer;
    };
    CVectorGeoLayer* source = stored(u"src"_s, {CAttrField(ATTRTYPE_INT, 0, u"N"_s), CAttrField(ATTRTYPE_STRING, 0, u"NAME"_s)}, 3);
    // NAME and N swapped, N a double, one more column.
    CVectorGeoLayer* target = stored(u"dst"_s, {CAttrField(ATTRTYPE_INT, 0, u"EXTRA"_s), CAttrField(ATTRTYPE_STRING, 0, u"NAME"_s),
                                                 CAttrField(ATTRTYPE_DOUBLE, 0, u"N"_s)}, 0);
    ASSERT_TRUE(source && target);
    CVectorMapLayer* sourceEntry = Show(source);
    Show(target);
    m_map->SetTargetLayer(target);
    std::vector<int64_t> uids;
    // The UIDs are taken from the opened layer instead of being assumed.
    source->ForEachEntry([&](CVectorObjIndex* e) { uids.push_back(e->m_uid); });
    ASSERT_EQ(uids.size(), 3u);
    // The first and last of the three, so a paste that takes everything would show up in the
    // counts.
    Select(source, {uids[0], uids[2]});
    m_map->SetSelected(2);
    // The target is open and objects are selected, but nothing has been copied yet.
    EXPECT_FALSE(Ui(57637).enabled);
    EXPECT_EQ(source->GetNonDeletedObjectCount(), 3);
    EXPECT_EQ(source->GetObjectsCountPrecise(), 3);
    Run(57635);  // cut: copy, then the map's delete
    EXPECT_EQ(m_map->m_deletes, 1);
    ASSERT_TRUE(Ui(57637).enabled);
    Run(57637);
    EXPECT_EQ(target->GetNonDeletedObjectCount(), 2);

    // Paste by layers: back into the source (listed), unless its entry is read-only.
    Run(40069);
    // The objects return to the layer they came from, 3 + 2 = 5, although another layer is the
    // target.
    EXPECT_EQ(target->GetNonDeletedObjectCount(), 2);
    EXPECT_EQ(source->GetNonDeletedObjectCount(), 5);
    sourceEntry->m_readOnly = true;
    Run(40069);
    EXPECT_EQ(source->GetNonDeletedObjectCount(), 5);
    // With its entry read-only the source no longer takes part, so the two objects fall to the
    // target: 2 + 2 = 4.
    EXPECT_EQ(target->GetNonDeletedObjectCount(), 4) << "not listed: the target layer takes them";

    // Saved and reopened, the target holds the rows in its own structure.
    ASSERT_EQ(gis->GetVectorLoaderObject()->SaveLayer(target), nullptr);
    // Read before closing, while the layer still exists.
    const QString path = target->GetStoragePath();
    // The list holds plain pointers, so the entry has to be deleted as well as erased. Both come
    // before the layer it refers to is closed.
    delete m_map->GetLayersList()[1];
    m_map->GetLayersList().erase(m_map->GetLayersList().begin() + 1);
    ASSERT_TRUE(gis->DoCloseLayer(target, false));
    CVectorGeoLayer* reopened = nullptr;
    ASSERT_EQ(gis->OpenVectorLayer(CVectorLayerStorageFile(path), &reopened), nullptr);
    ASSERT_EQ(reopened->GetNonDeletedObjectCount(), 4);
    std::vector<QString> names;
    reopened->ForEachEntry([&](CVectorObjIndex* e) {
        if (!e->HasGeometry()) return;
        // Geometry and attributes are not assumed to be in memory after opening. A failed ASSERT
        // leaves just this lambda, so the remaining entries are still visited.
        ASSERT_EQ(reopened->LoadObject(e, 3), nullptr);
        ASSERT_TRUE(e->m_object && e->m_object->m_attributes);
        const CAttributes* row = e->m_object->m_attributes;
        names.push_back(row->GetString(1));
        // The last character of the name tells which source object the row came from: "участок 2"
        // has N = 102 and starts at x = 20.
        const int n = row->GetString(1).endsWith(u'0') ? 0 : 2;
        // N was an integer in column 0 and arrives as a double in column 2, so fields are matched
        // by name and converted.
        EXPECT_DOUBLE_EQ(row->GetDouble(2), 100.0 + n);
        // EXTRA has no counterpart in the source and stays 0.
        EXPECT_EQ(row->GetInt(0), 0);
        EXPECT_EQ(e->m_object->m_primitives.at(0).m_points.at(0).x, 10.0 * n);
    });
    // Sorted so that the order of entries does not matter. Each name appears twice because the
    // target took the objects in two pastes.
    std::sort(names.begin(), names.end());
    const std::vector<QString> expected{u"участок 0"_s, u"участок 0"_s, u"участок 2"_s, u"участок 2"_s};
    EXPECT_EQ(names, expected);
}

TEST_F(MapCommandsTest, ClipRegionFromTheSelectedObject)
{
    CVectorGeoLayer* layer = AddLayer({});
    CVectorObject* o = layer->CreateNewObject(1, nullptr, 1);
    o->CreatePrimitives(2);
    o->m_primitives[0].Initialize(CVectorPrimitive::TYPE_POLYGON, 7, 2);
    // An outer ring of four points and a hole of three; the sizes must add up to the seven points.
    o->m_primitives[0].m_partSizes = {4, 3};
    o->m_primitives[0].m_points = {{0, 0, 3, 9}, {10, 0, 3, 9}, {10, 10, 3, 9}, {0, 10, 3, 9},
                                   {2, 2, 0, 0}, {4, 2, 0, 0}, {3, 4, 0, 0}};
    // Points enclose no area. The region keeps an empty primitive in this place, so its primitives
    // line up with those of the object.
    o->m_primitives[1].Initialize(CVectorPrimitive::TYPE_POINT, 2, 0);
    o->m_primitives[1].m_points = {{5, 5, 0, 0}, {6, 5, 0, 0}};
    o->m_entry->CalcMinMax();
    Show(layer);
    m_map->SetView(-50, 80, 3);  // the view plays no part
    Select(layer, {1});
    m_map->SetSelected(1);
    Run(40121);
    // Refers to the map's own region, so it also shows the results of the later runs.
    const auto& region = m_map->GetClipRegion().m_primitives;
    ASSERT_EQ(region.size(), 2u);
    EXPECT_EQ(region[0].m_partSizes, (std::vector<int32_t>{4, 3}));
    ASSERT_EQ(region[0].m_points.size(), 7u);
    for (size_t k = 0; k < 7; ++k) {
        EXPECT_EQ(region[0].m_points[k].x, o->m_primitives[0].m_points[k].x) << k;
        EXPECT_EQ(region[0].m_points[k].y, o->m_primitives[0].m_points[k].y) << k;
        // The outer ring was given non-zero values, so this shows that they are dropped on the
        // way.
        EXPECT_EQ(region[0].m_points[k].value, 0);
    }
    EXPECT_TRUE(region[1].m_points.empty());
    EXPECT_TRUE(region[1].m_partSizes.empty());
    // The stored block holds the same coordinates.
    std::unique_ptr<_tagXMLNode> xml(m_map->ExportToXML(nullptr));
    ASSERT_TRUE(xml);
    const QString* text = xml->GetChildValue(u"ClipRegion");
    ASSERT_TRUE(text);
    QByteArray block;
    Base64Decode(*text, block);
    CVectorObject decoded;
    // The text is turned back into bytes first; decoding then has to restore the same structure,
    // the empty primitive included.
    ASSERT_TRUE(CPlainMap::DecodeClipRegion(block.constData(), block.size(), decoded));
    ASSERT_EQ(decoded.m_primitives.size(), 2u);
    EXPECT_EQ(decoded.m_primitives[0].m_points[2].x, 10);
    EXPECT_EQ(decoded.m_primitives[0].m_points[2].y, 10);
    EXPECT_TRUE(decoded.m_primitives[1].m_points.empty());

    // A layer in another system: its points reprojected into the map's.
    m_map->GetMapSettings()->MapProjection.InitFromEPSG(3857);
    layer->m_projection.InitFromEPSG(4326);
    Run(40121);
    ASSERT_EQ(region.size(), 2u);
    CVectorTransformerAdvanced t;
    ASSERT_EQ(t.SetSourceCS(&layer->m_projection), nullptr);
    ASSERT_EQ(t.SetDestanationCS(&m_map->GetMapSettings()->MapProjection), nullptr);
    // A copy, so the object's own points stay in degrees.
    CVectorPoint p = o->m_primitives[0].m_points[2];
    t.TransformPoint(p, p, 0);
    EXPECT_NEAR(region[0].m_points[2].x, p.x, 1e-6);
    EXPECT_NEAR(region[0].m_points[2].y, p.y, 1e-6);
    // 10 degrees north is about 1.1 million metres in this system, so a point left in degrees
    // cannot pass.
    EXPECT_GT(region[0].m_points[2].y, 1e6);

    // Nothing selected: no region.
    layer->ClearSelection(nullptr);
    // The map's count still says 1: the command goes by the selection in the layers.
    Run(40121);
    EXPECT_TRUE(region.empty());
}

TEST_F(MapCommandsTest, DuplicateAMapAndALayout)
{
    CVectorGeoLayer* a = AddLayer({{0, 0, 1, 1}});
    CVectorGeoLayer* b = AddLayer({{2, 2, 3, 3}});
    Show(a)->m_readOnly = true;
    Show(b);
    // Registers the map as a frame, so the copy has to find a name different from this one.
    gis->AddGisFrame(m_map.get());
    m_map->SetView(1, 2, 3);
    // The copy belongs to the caller, although the engine can already find it by name.
    std::unique_ptr<CPlainMap> copy(static_cast<CPlainMap*>(m_map->CloneThisFrame()));
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->GetLayersCount(), 2);
    EXPECT_EQ(copy->GetLayer(0)->m_layer, a);
    EXPECT_EQ(copy->GetLayer(1)->m_layer, b);
    // The data layers are shared, but every map has its own entries and settings, so a flag
    // changed in one does not reach the other.
    EXPECT_NE(copy->GetLayer(0), m_map->GetLayer(0));
    EXPECT_TRUE(static_cast<CVectorMapLayer*>(copy->GetLayer(0))->m_readOnly);
    EXPECT_EQ(copy->GetViewXLeftTop(), 1);
    EXPECT_EQ(copy->GetViewYLeftTop(), 2);
    EXPECT_EQ(copy->GetViewScale(), 3);
    EXPECT_NE(copy->GetName(), m_map->GetName());
    EXPECT_EQ(gis->GetFrameByName(copy->GetName()), copy.get());
    EXPECT_NE(copy->GetMapSettings(), m_map->GetMapSettings());

    std::unique_ptr<CTestMap> layout(NewMap(true));
    auto* own = static_cast<CVectorGeoLayer*>(layout->GetLayer(0)->m_layer);
    int64_t uid = 0;
    // Reserves two UIDs in a row, used as uid and uid + 1.
    ASSERT_EQ(gis->GetVectorLoader()->GetNewObjectUID(own, &uid, 2), nullptr);
    AddSquare(own, uid, {0, 0, 10, 10});
    AddSquare(own, uid + 1, {20, 0, 30, 10});
    std::unique_ptr<CPlainMap> layoutCopy(static_cast<CPlainMap*>(layout->CloneThisFrame()));
    ASSERT_TRUE(layoutCopy);
    ASSERT_EQ(layoutCopy->GetLayersCount(), 1);
    auto* copied = static_cast<CVectorGeoLayer*>(layoutCopy->GetLayer(0)->m_layer);
    // A layout's own layer is its content, so unlike the layers of a map it is copied and not
    // shared.
    ASSERT_NE(copied, own);
    EXPECT_TRUE(copied->m_layoutLayer);
    std::vector<double> xs;
    copied->ForEachEntry([&](CVectorObjIndex* e) {
        ASSERT_TRUE(e->m_object);
        EXPECT_EQ(e->m_object->m_uid, e->m_uid);
        // The copied object must point to its new layer and entry. A link left to the original
        // would dangle once that layout is deleted.
        EXPECT_EQ(e->m_object->m_layer, copied);
        EXPECT_EQ(e->m_object->m_entry, e);
        xs.push_back(e->m_object->m_primitives.at(0).m_points.at(0).x);
        EXPECT_EQ(e->m_xmax - e->m_xmin, 10);
    });
    EXPECT_EQ(xs, (std::vector<double>{0, 20}));
    EXPECT_EQ(own->GetNonDeletedObjectCount(), 2);
    layoutCopy.reset();
    layout.reset();
}

TEST_F(MapCommandsTest, CanCloseNowAndModeCommandsEndPointPicking)
{
    CPointsPlugin plugin(gis.get());
    // Makes the plug-in known to the engine, which decides later whether it may still be called.
    ASSERT_TRUE(gis->PluginAddVirtual(&plugin));
    m_map->SetRawMode(CPlainMap::MODE_PLUGIN_POINTS);
    m_map->SetPluginPointRequest(&plugin);
    // Pending picking does not prevent closing: it is ended with an empty result and the mode
    // returns to 0.
    EXPECT_TRUE(m_map->CanCloseNow());
    EXPECT_EQ(plugin.m_results, 1);
    EXPECT_EQ(m_map->GetMode(), 0);
    EXPECT_TRUE(m_map->CanCloseNow());
    // The request was used up by the first call, so the plug-in is not told twice.
    EXPECT_EQ(plugin.m_results, 1);
    // Measuring ends picking the same way.
    m_map->SetRawMode(CPlainMap::MODE_PLUGIN_POINTS);
    m_map->SetPluginPointRequest(&plugin);
    Run(40155);
    EXPECT_EQ(plugin.m_results, 2);
    EXPECT_EQ(m_map->GetMode(), CPlainMap::MODE_MEASURE);
    // A plug-in that went away is not called.
    m_map->SetRawMode(CPlainMap::MODE_PLUGIN_POINTS);
    m_map->SetPluginPointRequest(&plugin);
    // The map still holds the pointer, and the count staying at 2 shows that a withdrawn plug-in
    // is not called through it.
    ASSERT_TRUE(gis->PluginRemoveVirtual(&plugin));
    EXPECT_TRUE(m_map->CanCloseNow());
    EXPECT_EQ(plugin.m_results, 2);
}

TEST_F(MapCommandsTest, CommandsPostedToTheMapWindowRunUnlessDisabled)
{
    QWidget host;
    ASSERT_TRUE(m_map->CreateFrameWindow(&host));
    QWidget* window = m_map->GetSafeHwnd();
    ASSERT_TRUE(window);
    const bool grid = m_map->GetMapSettings()->ShowGrid;
    ASSERT_TRUE(plat::PostMessage(window, WM_COMMAND, 40040, 0));
    EXPECT_EQ(m_map->GetMapSettings()->ShowGrid, grid) << "posted, not sent";
    // Delivers the waiting message now, without running an event loop.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(m_map->GetMapSettings()->ShowGrid, !grid);

    // Clear selection is disabled without a drawn selection: the posted command is dropped.
    CVectorGeoLayer* layer = AddLayer({{0, 0, 1, 1}});
    Show(layer);
    // The object is selected in the layer while the map's count is still 0, and that count is what
    // the rule reads.
    Select(layer, {1});
    plat::PostMessage(window, WM_COMMAND, 40076, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Selected(layer), 1);
    m_map->SetSelected(1);
    plat::PostMessage(window, WM_COMMAND, 40076, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Selected(layer), 0);
}

TEST_F(MapCommandsTest, FramePropertiesNeedOneSelectedObjectAndAnotherFrame)
{
    m_map->SetSelected(1);
    gis->AddGisFrame(m_map.get());
    EXPECT_FALSE(Ui(40284).enabled) << "the only frame";
    std::unique_ptr<CTestMap> other(NewMap(false));
    // Being registered is what counts, so the other map needs no layers or window.
    gis->AddGisFrame(other.get());
    EXPECT_TRUE(Ui(40284).enabled);
    m_map->SetSelected(2);
    EXPECT_FALSE(Ui(40284).enabled);
    m_map->SetSelected(0);
    EXPECT_FALSE(Ui(40284).enabled);
}

namespace {

// Joins the parts into one polyline and notes the length of each. With parts of 4 and 2 points,
// node 4 is the first of the second part.
CVectorObject* AddLine(CVectorGeoLayer* layer, int64_t uid, std::vector<std::vector<CVectorPoint>> parts)
{
    CVectorObject* o = layer->CreateNewObject(uid, nullptr, 1);
    CVectorPrimitive p;
    p.m_type = CVectorPrimitive::TYPE_POLYLINE;
    for (const auto& part : parts) {
        p.m_points.insert(p.m_points.end(), part.begin(), part.end());
        p.m_partSizes.push_back(int32_t(part.size()));
    }
    o->m_primitives.push_back(std::move(p));
    o->m_entry->CalcMinMax();
    return o;
}

// Lists the objects that are in memory and whose entry has none of the mask's bits set. Sorting by
// UID puts an original object before the pieces made from it later.
std::vector<CVectorObject*> LiveObjects(CVectorGeoLayer* layer)
{
    std::vector<CVectorObject*> out;
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (e->m_object && !(e->m_flags & 0x20000840u)) out.push_back(e->m_object);
    });
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->m_uid < b->m_uid; });
    return out;
}

}  // namespace

TEST_F(MapCommandsTest, DivideRowEmptiesTheTargetSet)
{
    CVectorGeoLayer* layer = AddLayer({{0, 0, 10, 10}});
    // The knife runs beyond the square at both ends, from y = -1 to 11, so it cuts right through
    // at x = 5.
    AddLine(layer, 2, {{{5, -1, 0, 0}, {5, 11, 0, 0}}});
    Show(layer);
    CPlainMap::CTargetLayer target;
    target.m_layerUid = layer->m_uid;
    // One past UID 1, as the command that fills the set would record it.
    target.m_uidLimit = 2;
    target.m_entries = {layer->GetObjectById(1)};
    m_map->GetTargetLayers().push_back(target);
    // The selection holds the knife, while the object to be cut comes from the target set.
    Select(layer, {2});
    ASSERT_TRUE(Run(40132));
    EXPECT_TRUE(m_map->GetTargetLayers().empty());
    const std::vector<CVectorObject*> live = LiveObjects(layer);
    ASSERT_EQ(live.size(), 3u);  // two halves and the knife
    // The selection has moved from the knife to the two halves.
    EXPECT_EQ(Selected(layer), 2);
    EXPECT_FALSE(layer->GetObjectById(2)->m_flags & VOI_SELECTED);

    // Nothing to divide: the set is emptied all the same.
    m_map->GetTargetLayers().push_back(target);
    Select(layer, {2});
    ASSERT_TRUE(Run(40132));
    EXPECT_TRUE(m_map->GetTargetLayers().empty());
}

TEST_F(MapCommandsTest, SplitAtNodeRow)
{
    CVectorGeoLayer* layer = AddLayer({});
    int64_t uid = 0;  // from the layer, so that the new pieces' UIDs follow it
    ASSERT_EQ(gis->GetVectorLoader()->GetNewObjectUID(layer, &uid, 1), nullptr);
    CVectorObject* o = AddLine(layer, uid, {{{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}}, {{0, 5, 0, 0}, {1, 5, 0, 0}}});
    // A point primitive of the same object stays with it.
    CVectorPrimitive point;
    point.m_type = CVectorPrimitive::TYPE_POINT;
    point.m_points = {{9, 9, 0, 0}, {9, 9, 0, 0}};
    o->m_primitives.push_back(point);
    Show(layer);
    Select(layer, {uid});
    m_map->SetRawMode(3);
    // Takes the node state from the real object, unlike EditNodes, so the flags match its parts.
    m_map->SetOPMObject(o);
    // Only the first or last node of a part, or no node: disabled.
    for (int node : {-1, 0, 3, 4, 5}) {
        // Nodes 0 and 3 end the first part, 4 and 5 the second, and -1 leaves nothing selected;
        // none of them gives a place to split.
        m_map->NodeState().ClearAll();
        if (node >= 0) m_map->NodeState().SelectOnly(0, node);
        EXPECT_FALSE(Ui(40126).enabled) << node;
    }
    m_map->NodeState().ClearAll();
    // Node 2 is added through its flag because a second SelectOnly would drop node 1.
    m_map->NodeState().SelectOnly(0, 1);
    *m_map->NodeState().GetFlags(0, 2) |= 1;
    EXPECT_TRUE(Ui(40126).enabled);
    // The same nodes stay selected, so it is the mode that disables the command here.
    m_map->SetRawMode(2);
    EXPECT_FALSE(Ui(40126).enabled);
    m_map->SetRawMode(3);

    ASSERT_TRUE(Run(40126));
    const std::vector<CVectorObject*> live = LiveObjects(layer);
    ASSERT_EQ(live.size(), 4u);  // two inner nodes: three pieces of the first part, and the second part
    // The split object: the point primitive, then the first piece.
    ASSERT_EQ(live[0]->m_primitives.size(), 2u);
    EXPECT_EQ(live[0]->m_primitives[0].m_type, CVectorPrimitive::TYPE_POINT);
    EXPECT_EQ(live[0]->m_primitives[1].m_points.size(), 2u);
    EXPECT_EQ(live[0]->m_primitives[1].m_points[1].x, 1);
    std::vector<std::pair<double, double>> spans;
    for (size_t i = 1; i < live.size(); ++i) {
        ASSERT_EQ(live[i]->m_primitives.size(), 1u);
        const auto& pts = live[i]->m_primitives[0].m_points;
        // Packs a point into one number as x + 10y, so the second part, from (0, 5) to (1, 5),
        // reads 50 to 51.
        spans.emplace_back(pts.front().x + pts.front().y * 10, pts.back().x + pts.back().y * 10);
        EXPECT_TRUE(live[i]->m_entry->m_flags & VOI_SELECTED);
    }
    EXPECT_EQ(spans, (std::vector<std::pair<double, double>>{{1, 2}, {2, 3}, {50, 51}}));
    // A single undo takes back the whole split, the three new objects included.
    ASSERT_TRUE(gis->GetUndo()->DoUndo(gis.get(), false));
    EXPECT_EQ(LiveObjects(layer).size(), 1u);
}

TEST_F(MapCommandsTest, SimpleConversionAndDisaggregateRows)
{
    CVectorGeoLayer* layer = AddLayer({{0, 0, 10, 10}, {20, 0, 30, 10}});
    CVectorGeoLayer* locked = AddLayer({{0, 0, 10, 10}}, u"закрытый"_s);
    Show(layer);
    Show(locked)->m_readOnly = true;
    Select(layer, {1});
    Select(locked, {1});
    ASSERT_TRUE(Run(40144));
    EXPECT_EQ(layer->GetObjectById(1)->m_object->m_primitives[0].m_type, CVectorPrimitive::TYPE_POLYLINE);
    EXPECT_EQ(layer->GetObjectById(2)->m_object->m_primitives[0].m_type, CVectorPrimitive::TYPE_POLYGON);
    // The locked square is selected too, but its entry is read-only, so the conversion passes it
    // by.
    EXPECT_EQ(locked->GetObjectById(1)->m_object->m_primitives[0].m_type, CVectorPrimitive::TYPE_POLYGON);
    ASSERT_TRUE(Run(40142));
    EXPECT_EQ(layer->GetObjectById(1)->m_object->m_primitives[0].m_type, CVectorPrimitive::TYPE_POLYGON);

    // Disaggregate: an object of two polygons in two, by the dialog's mode.
    CVectorObject* two = layer->GetObjectById(2)->m_object;
    // Object 1 is a polygon again after 40142, so object 2 now holds two polygons.
    two->m_primitives.push_back(layer->GetObjectById(1)->m_object->m_primitives[0]);
    two->m_entry->CalcMinMax();
    // Clears every layer at once; object 1 would otherwise be disaggregated along with object 2.
    gis->ClearSelection(nullptr);
    Select(layer, {2});
    // Has to be in place before the command opens the dialog. It finds 11138 preselected, changes
    // to 11139 and confirms.
    uitest::OnModal([](QWidget* w) {
        EXPECT_TRUE(uitest::Ctl<QAbstractButton>(w, 11138)->isChecked());
        uitest::Ctl<QAbstractButton>(w, 11139)->click();
        uitest::Ctl<QAbstractButton>(w, 1)->click();
    });
    ASSERT_TRUE(Run(40140));
    // Object 1 is untouched and object 2 has become two objects, which are left selected.
    EXPECT_EQ(LiveObjects(layer).size(), 3u);
    EXPECT_EQ(Selected(layer), 2);
}
