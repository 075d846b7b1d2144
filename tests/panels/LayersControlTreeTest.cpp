// The layers panel: rows of maps and their layer trees, level normalising, kept expansion,
// layout maps, the visibility image through OnIdle, the hot zones and their clicks, and the
// panel's own multi-selection.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "core/settings/UISettings.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/ObjectTestSupport.h"
#include "panels/layers/LayersControlTree.h"
#include "platform/ui/MessageBox.h"
#include "common/UiDriver.h"
#include "core/plugins/PluginInfo2.h"
#include "platform/ui/Window.h"
#include "render/styles/StyleCatalog.h"
#include "foundation/controls/ColorControl.h"
#include "panels/layerprops/LayersPropertiesDialog.h"
#include "styleui/ObjectStyleDialog.h"

#include <QAbstractButton>

#include <QLineEdit>
#include <QPushButton>
#include <QWheelEvent>
#include "platform/ui/ResourceModule.h"
#include "foundation/resource/ResourceModule.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Installed on the tree's viewport to tell a real repaint from an idle pass that leaves the panel
// alone. It watches events and changes nothing about their delivery.
class CPaintCounter : public QObject {
public:
    int m_paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) ++m_paints;
        // False lets the event go on to the widget. True would swallow the paint and leave the
        // viewport undrawn.
        return false;
    }
};

// The hook is a plain function pointer and can't carry a capture, so the count lives in a global.
// SetUp zeroes it, and some tests zero it again just before the step they measure.
int g_checkTargets = 0;
void CountCheckTarget(CPlainMap*) { ++g_checkTargets; }

// Builds one panel inside a host widget and owns the maps shown in it. The helpers drive the panel
// through mouse events on its viewport, so hit testing and selection run as they would for a user.
class LayersTreeTest : public EngineTest {
protected:
    // Parent of the tree. Nothing here deletes m_tree directly; it goes with this widget.
    std::unique_ptr<QWidget> m_host;
    // The hook value found in SetUp, put back in TearDown so that the counter doesn't reach tests
    // outside this fixture.
    void (*m_savedCheckTarget)(CPlainMap*) = nullptr;
    CLayersControlTree* m_tree = nullptr;
    // The maps made by NewMap, in order of creation. Destroying an entry closes the map, and its
    // row leaves the panel.
    std::vector<std::unique_ptr<CPlainMap>> m_maps;

    // Has to live as long as it is the default resource module, so TearDown clears the default
    // before it releases this pointer.
    std::unique_ptr<CResourceModule> m_lookpack;

    // The resource module becomes the default before the tree is built, and the settings exist
    // before the tree is given the engine. The target hook goes in last, so calls made during
    // construction don't count.
    void SetUp() override
    {
        EngineTest::SetUp();
        // Menus and prompts come from the resource module.
        QString why;
        m_lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"), &why);
        ASSERT_TRUE(m_lookpack) << why.toStdString();
        CResourceModule::SetDefault(m_lookpack.get());
        m_gis->CreateSettings();
        m_host = std::make_unique<QWidget>();
        m_host->resize(400, 700);
        m_tree = new CLayersControlTree(m_gis.get());
        ASSERT_TRUE(m_tree->Create(m_host.get(), 9000));
        m_tree->setGeometry(0, 0, 400, 700);
        m_host->show();
        g_checkTargets = 0;
        m_savedCheckTarget = CLayersControlTree::SHooks::sm_checkTarget;
        CLayersControlTree::SHooks::sm_checkTarget = &CountCheckTarget;
    }
    // The order matters. The maps close while the panel and the engine are still there to take
    // their rows out, then the host takes the tree with it, then the engine ends, and the resource
    // module goes last.
    void TearDown() override
    {
        CLayersControlTree::SHooks::sm_checkTarget = m_savedCheckTarget;
        // Set back by name instead of from a saved value, because a test replaces it with a stub
        // and then with null.
        CLayersControlTree::SHooks::sm_layersProperties = &CLayersPropertiesDialog::Run;
        CLayersControlTree::SHooks::sm_trackMenu = nullptr;
        CLayersPropertiesDialog::sm_objectStyleDialog = nullptr;
        m_maps.clear();
        m_host.reset();
        EngineTest::TearDown();
        CResourceModule::SetDefault(nullptr);
        m_lookpack.reset();
    }
    // The layout flag is set in the settings before the map is made from them. The returned
    // pointer is borrowed: m_maps owns the map, so it dies with pop_back, clear or TearDown.
    CPlainMap* NewMap(bool layout = false)
    {
        auto* settings = new CMapSettings;
        settings->Layout = layout;
        CPlainMap* map = m_gis->CreatePlainMap(settings, u"Карта"_s);
        m_maps.emplace_back(map);
        return map;
    }
    // The new entry goes to the end of the drawing order, which makes it the topmost row. The
    // level is no more than a request: adding rebuilds the rows and lowers a level that nothing
    // above supports. Tests that need nesting add the group afterwards, set the level again and
    // call OnMapLayersContentChanged.
    CVectorMapLayer* AddVector(CPlainMap* map, const QString& name, int level)
    {
        CVectorGeoLayer* data = m_gis->CreateTemporaryGeoLayer(name, nullptr);
        data->m_type = CGeoLayer::TYPE_VECTOR;
        CVectorMapLayer* e = CVectorMapLayer::sCreate(data);
        e->m_name = name;
        e->m_mapTreeLevel = level;
        map->AddLayer(e, false);
        return e;
    }
    // A group takes in rows drawn before it, since those stand below it in the tree. It is
    // therefore added after its members.
    CGroupMapLayer* AddGroup(CPlainMap* map, const QString& name, int level)
    {
        CGroupMapLayer* g = CGroupMapLayer::sCreate();
        g->m_name = name;
        g->m_mapTreeLevel = level;
        map->AddLayer(g, false);
        return g;
    }
    // Looks the row up again on each call, so that callers needn't hold an item across a rebuild
    // of the rows.
    QTreeWidgetItem* Row(const CMapLayer* l) { return m_tree->FindLayerItem(l); }
    // Gives the direct children from top to bottom. Rows nested deeper need another call with
    // their group's row as the parent.
    QStringList Names(QTreeWidgetItem* parent)
    {
        QStringList out;
        for (int i = 0; i < parent->childCount(); ++i) out << CLayersControlTree::GetItemLayer(parent->child(i))->m_name;
        return out;
    }
    // Clicks the centre of one hot zone of the row, named by its hit-test code. A failed ASSERT in
    // here leaves this helper but not the calling test, which then goes on without the click.
    void Click(const CMapLayer* l, int code, Qt::KeyboardModifiers mods = {})
    {
        QTreeWidgetItem* item = Row(l);
        ASSERT_NE(item, nullptr);
        // The rectangle below is in viewport coordinates, so the row has to be scrolled into view
        // before it is asked for.
        m_tree->scrollToItem(item);
        const QRect r = m_tree->GetSubItemRect(item, code);
        // An empty rectangle means the row has no such zone at present, for instance a swatch
        // while the style row is hidden.
        ASSERT_FALSE(r.isEmpty()) << code;
        QTest::mouseClick(m_tree->viewport(), Qt::LeftButton, mods, r.center());
    }
    void ClickOn(const CMapLayer* l, int code) { Click(l, code); }
    void ClickName(const CMapLayer* l, Qt::KeyboardModifiers mods = {})
    {
        // The name has a different code on the two kinds of row: 30 on a group, 10 on a vector
        // layer.
        Click(l, l->m_kind == CMapLayer::KIND_GROUP ? 30 : 10, mods);
    }
    // The names come in tree order, not in the order of the clicks: with g and inner selected, a
    // Ctrl click on a gives a, g, inner.
    QStringList Selected()
    {
        QStringList out;
        for (QTreeWidgetItem* i : m_tree->GetSelectedItems()) out << CLayersControlTree::GetItemLayer(i)->m_name;
        return out;
    }
};

}  // namespace

TEST_F(LayersTreeTest, RebuildNormalisesLevelsAndKeepsExpansion)
{
    CPlainMap* map = NewMap();
    // Drawing order: x, c, b, G; the tree shows G {b, c}, x.
    CVectorMapLayer* x = AddVector(map, u"x"_s, 0);
    CVectorMapLayer* c = AddVector(map, u"c"_s, 5);
    CVectorMapLayer* b = AddVector(map, u"b"_s, 1);
    CGroupMapLayer* g = AddGroup(map, u"G"_s, 0);
    // Stored levels as a file might hold them.
    c->m_mapTreeLevel = 5;
    b->m_mapTreeLevel = 1;
    // Rows are placed from the top: G at 0 opens level 1, b takes it, and c is cut from 5 to 1
    // because b is no group and can't hold it. x at 0 leaves the group.
    m_gis->OnMapLayersContentChanged(map, nullptr);
    QTreeWidgetItem* frame = m_tree->FindFrameItem(map);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(m_tree->objectName(), u"9000"_s);
    EXPECT_EQ(Names(frame), (QStringList{u"G"_s, u"x"_s}));
    EXPECT_EQ(Names(Row(g)), (QStringList{u"b"_s, u"c"_s}));
    EXPECT_EQ(c->m_mapTreeLevel, 1) << "a level deeper than the nesting allows is lowered";
    EXPECT_EQ(b->m_mapTreeLevel, 1);
    EXPECT_EQ(x->m_mapTreeLevel, 0);
    // The depth counts the frame row as 0, so G is at 1 and c at 2. It is one more than the stored
    // tree level.
    EXPECT_EQ(CLayersControlTree::GetItemDepth(Row(c)), 2);
    EXPECT_TRUE(frame->isExpanded()) << "a new map is shown expanded";
    EXPECT_TRUE(Row(g)->isExpanded());

    // Collapsing stores the group's flag; rebuilds keep both states.
    Row(g)->setExpanded(false);
    // Collapsing the row writes through to the layer, which is where the next rebuild finds the
    // state.
    EXPECT_FALSE(g->m_expanded);
    frame->setExpanded(false);
    // Adding a layer is used here to force a rebuild. The row of the frame is fetched again
    // afterwards instead of trusting the old pointer.
    AddVector(map, u"top"_s, 0);
    frame = m_tree->FindFrameItem(map);
    EXPECT_FALSE(frame->isExpanded());
    EXPECT_EQ(Names(frame), (QStringList{u"top"_s, u"G"_s, u"x"_s}));
    EXPECT_FALSE(Row(g)->isExpanded());
    frame->setExpanded(true);
    // The other direction: the flag changes in the layer without touching the row, and the rebuild
    // brings the row into line with it.
    g->m_expanded = true;
    m_gis->OnMapLayersContentChanged(map, nullptr);
    EXPECT_TRUE(Row(g)->isExpanded());

    // A second map gets its own row; a layout map lists no layers.
    CPlainMap* layout = NewMap(true);
    AddVector(layout, u"page"_s, 0);
    QTreeWidgetItem* layoutRow = m_tree->FindFrameItem(layout);
    ASSERT_NE(layoutRow, nullptr);
    // The layer added to the layout map has no row, although the map itself is listed.
    EXPECT_EQ(layoutRow->childCount(), 0);
    EXPECT_EQ(CLayersControlTree::FrameImage(layout), 19);
    EXPECT_EQ(CLayersControlTree::FrameImage(map), 18);
    EXPECT_EQ(m_tree->topLevelItemCount(), 2);
    // Destroys the layout map, the last one added, while the panel is alive. The count drops from
    // 2 to 1 without a call to the panel from the test.
    m_maps.pop_back();
    EXPECT_EQ(m_tree->topLevelItemCount(), 1) << "a closed frame leaves the panel";
}

// The fixture's own tree exists before its maps and hears of them as they open. A panel made later
// has missed that, so Create must list the frames already there.
TEST_F(LayersTreeTest, FramesOpenBeforeThePanelAreListed)
{
    CPlainMap* map = NewMap();
    AddVector(map, u"a"_s, 0);
    // Lives on the stack with m_host as its parent, which works because it is destroyed at the end
    // of the test, before TearDown deletes the host.
    CLayersControlTree late(m_gis.get());
    ASSERT_TRUE(late.Create(m_host.get(), 9001));
    ASSERT_EQ(late.topLevelItemCount(), 1);
    EXPECT_EQ(late.topLevelItem(0)->childCount(), 1);
}

TEST_F(LayersTreeTest, OnIdleRepaintsWhenAScaleRangeHidesALayer)
{
    CPlainMap* map = NewMap();
    CVectorMapLayer* a = AddVector(map, u"a"_s, 0);
    // The map needs a target size before InternalDraw can be used below. Null is the result that
    // counts as success for both calls.
    ASSERT_EQ(map->SetTargetSize(50, 50, false), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_host.get()));
    CPaintCounter counter;
    m_tree->viewport()->installEventFilter(&counter);
    // Lets the first exposure and the first idle pass paint what they have pending. Without this
    // settling, those paints would be counted against the idle pass that must stay silent.
    QApplication::processEvents();
    m_tree->OnIdle();
    QApplication::processEvents();
    counter.m_paints = 0;
    m_tree->OnIdle();
    QApplication::processEvents();
    EXPECT_EQ(counter.m_paints, 0) << "nothing changed, nothing painted";
    EXPECT_EQ(CLayersControlTree::VisibilityImage(a), 0);

    // The range 1e12 to 1e13 lies far from the scale of this small map, so the next draw leaves
    // the layer out while its own switch stays on.
    a->m_minimalDisplayScale = 1e12;
    a->m_maximalDisplayScale = 1e13;
    // The draw records whether the layer was visible. The image and the idle pass follow that
    // record, so changing the range alone is not the step tested here.
    ASSERT_EQ(map->InternalDraw(nullptr, false), nullptr);
    ASSERT_FALSE(a->m_visibleInLastDraw);
    EXPECT_EQ(CLayersControlTree::VisibilityImage(a), 16);
    m_tree->OnIdle();
    QApplication::processEvents();
    // At least one, not exactly one, because Qt may merge updates or split them into several paint
    // events.
    EXPECT_GE(counter.m_paints, 1);
    a->m_show = false;
    // The layer's own switch outranks the scale range: the layer is still out of range, yet the
    // image is 1 and not 16.
    EXPECT_EQ(CLayersControlTree::VisibilityImage(a), 1);
}

TEST_F(LayersTreeTest, HitTestZones)
{
    CPlainMap* map = NewMap();
    CVectorMapLayer* v = AddVector(map, u"v"_s, 0);
    CGroupMapLayer* g = AddGroup(map, u"g"_s, 0);
    m_gis->GetUISettings()->LayersTreeBigIcons = true;
    m_tree->viewport()->update();
    QTreeWidgetItem* row = Row(v);
    // Both rows lie directly under the frame. Probes are placed relative to the top of the row, so
    // rows above it don't shift the numbers.
    const int y = m_tree->visualItemRect(row).top();
    const int I = m_tree->indentation();
    // Where the zones at the left of a first-level row begin: two indentation steps and 5 pixels.
    // With an indentation of 20 this is 45.
    const int L = 2 * I + 5;
    // Zones at the right are measured from 5 pixels inside the viewport's edge, so they follow its
    // width.
    const int R = m_tree->viewport()->width() - 5;
    // A probe: x in the viewport, dy below the top of the row, and the code expected there.
    struct SCase {
        int x, dy, code;
    };
    // Big icons. Codes 1, 2 and 10 are found from the left, 11, 12 and 15 to 18 from the right,
    // with the four swatch probes 25 pixels apart. Code 13 lies in the indentation, at x = 10. L +
    // 52 falls in the gap before the name and gives 1000, a point on the row but in none of its
    // zones.
    const SCase cases[] = {{L + 2, 10, 1},    {L + 30, 10, 2},        {L + 60, 10, 10},  {R - 40, 10, 11},
                           {R - 10, 10, 12},  {10, 10, 13},           {R - 140, 10, 15}, {R - 115, 10, 16},
                           {R - 90, 10, 17},  {R - 65, 10, 18},       {L + 52, 10, 1000}};
    for (const SCase& c : cases) {
        QTreeWidgetItem* hit = nullptr;
        EXPECT_EQ(m_tree->MyHitTest(QPoint(c.x, y + c.dy), &hit), c.code) << c.x;
        // The row is reported for the gap too, so a caller can't take a filled row pointer as
        // proof that a zone was hit.
        EXPECT_EQ(hit, row);
    }
    // Small icons: the name on the upper half, the swatches below it.
    m_gis->GetUISettings()->LayersTreeBigIcons = false;
    EXPECT_EQ(m_tree->MyHitTest(QPoint(L + 60, y + 8)), 10);
    // Small swatches start at L + 54 and are 17 pixels wide, and the extra 5 lands inside one. One
    // step of 17 gives the second swatch, 15 + 1 = 16; the next line goes three steps, 51, to 15 +
    // 3 = 18.
    EXPECT_EQ(m_tree->MyHitTest(QPoint(L + 54 + 17 + 5, y + 20)), 16);
    EXPECT_EQ(m_tree->MyHitTest(QPoint(L + 54 + 51 + 5, y + 20)), 18);
    // Without the style row the name spans the row and there are no swatches.
    v->m_showUniStyles = false;
    // The same height, y + 20, lay among the swatches a moment ago. It belongs to the name once
    // the style row is hidden.
    EXPECT_EQ(m_tree->MyHitTest(QPoint(L + 60, y + 20)), 10);
    const int gy = m_tree->visualItemRect(Row(g)).top();
    EXPECT_EQ(m_tree->MyHitTest(QPoint(R - 10, gy + 10)), 30) << "a group's name runs to the right edge";
    EXPECT_EQ(m_tree->MyHitTest(QPoint(L + 30, m_tree->visualItemRect(m_tree->FindFrameItem(map)).top() + 5)), 101);
    // A point below the last row gives 0, which differs from the 1000 of a gap inside a row.
    EXPECT_EQ(m_tree->MyHitTest(QPoint(10, 690)), 0);
}

// A click on a switch in a selected row changes the whole selection, and a click outside the
// selection changes that one row. The cases share one map, so the loop puts the layers back to a
// known state before it runs prepare, act and check.
TEST_F(LayersTreeTest, SwitchClicks)
{
    CPlainMap* map = NewMap();
    CVectorMapLayer* c = AddVector(map, u"c"_s, 0);
    CVectorMapLayer* b = AddVector(map, u"b"_s, 0);
    CVectorMapLayer* a = AddVector(map, u"a"_s, 0);
    // Makes a selection that leaves c out, so that a case can tell whether a change spilled over
    // to an unselected layer.
    auto selectAB = [&] {
        ClickName(a);
        ClickName(b, Qt::ControlModifier);
        ASSERT_EQ(Selected(), (QStringList{u"a"_s, u"b"_s}));
    };
    // std::function lets lambdas without captures, lambdas with captures and selectAB itself sit
    // in the same table.
    struct SCase {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> act;
        std::function<void()> check;
    };
    const SCase cases[] = {
        {"visibility of one row", [] {}, [&] { Click(b, 1); },
         [&] {
             EXPECT_TRUE(a->m_show);
             EXPECT_FALSE(b->m_show);
         }},
        {"visibility of a selection", selectAB, [&] { Click(a, 1); },
         [&] {
             EXPECT_FALSE(a->m_show);
             EXPECT_FALSE(b->m_show);
             EXPECT_TRUE(c->m_show);
         }},
        {"vertices of a selection", selectAB, [&] { Click(b, 2); },
         [&] {
             EXPECT_TRUE(a->m_showNodes);
             EXPECT_TRUE(b->m_showNodes);
             EXPECT_FALSE(c->m_showNodes);
             EXPECT_EQ(CLayersControlTree::KindImage(a), 13);
         }},
        {"selectable of one row outside the selection", selectAB, [&] { Click(c, 11); },
         [&] {
             EXPECT_FALSE(c->m_selectable);
             EXPECT_TRUE(a->m_selectable);
             EXPECT_EQ(CLayersControlTree::SelectableImage(c), 6);
         }},
        {"read-only, then the target is checked", [] {}, [&] { Click(a, 12); },
         [&] {
             EXPECT_TRUE(a->m_readOnly);
             EXPECT_EQ(CLayersControlTree::ReadOnlyImage(a), 8);
             // One click leads to one check, since a layer that has just become read-only may be
             // the map's target.
             EXPECT_EQ(g_checkTargets, 1);
         }},
        {"read-only never on a read-only data layer",
         [&] {
             // Read-only exists twice, on the data layer and on the map entry. With the data layer
             // of b locked, the click still marks a, skips the entry of b, and b shows image 9
             // instead of 8.
             b->m_layer->m_readOnly = true;
             selectAB();
         },
         [&] { Click(a, 12); },
         [&] {
             EXPECT_TRUE(a->m_readOnly);
             EXPECT_FALSE(b->m_readOnly);
             EXPECT_EQ(CLayersControlTree::ReadOnlyImage(b), 9);
         }},
        {"target set", [] {}, [&] { Click(b, 13); },
         [&] {
             // The map stores the target as the uid of the data layer, not as a pointer to the
             // entry or its index.
             EXPECT_EQ(map->GetTargetLayer(), b->m_layer->m_uid);
             EXPECT_EQ(m_tree->TargetImage(Row(b)), 10);
             EXPECT_EQ(m_tree->TargetImage(Row(a)), 11);
         }},
        {"target cleared by a second click", [&] { Click(b, 13); }, [&] { Click(b, 13); },
         [&] { EXPECT_EQ(map->GetTargetLayer(), -1); }},
        {"target never on a read-only entry",
         [&] {
             // b becomes the target first, so the expected -1 shows two things: the click on c
             // doesn't make c the target, and it doesn't leave b as the target either.
             Click(b, 13);
             c->m_readOnly = true;
         },
         [&] { Click(c, 13); }, [&] { EXPECT_EQ(map->GetTargetLayer(), -1); }},
    };
    for (const SCase& k : cases) {
        SCOPED_TRACE(k.name);
        // The fields are written directly instead of clicked back, so a case that fails can't
        // spoil the state of the next one.
        for (CVectorMapLayer* l : {a, b, c}) {
            l->m_show = true;
            l->m_showNodes = false;
            l->m_selectable = true;
            l->m_readOnly = false;
            l->m_layer->m_readOnly = false;
        }
        map->SetTargetLayer(-1);
        g_checkTargets = 0;
        // Needed for the cases with an empty prepare: a selection left by the previous case would
        // make their click act on several rows.
        m_tree->_unselectAll();
        k.prepare();
        k.act();
        k.check();
    }
}

TEST_F(LayersTreeTest, SelectionRules)
{
    CPlainMap* one = NewMap();
    CVectorMapLayer* inner = AddVector(one, u"inner"_s, 0);
    CGroupMapLayer* g = AddGroup(one, u"g"_s, 0);
    CVectorMapLayer* b = AddVector(one, u"b"_s, 0);
    CVectorMapLayer* a = AddVector(one, u"a"_s, 0);
    // inner was added before any group stood above it, so its level is set once g is there. The
    // tree then reads a, b, g with inner inside.
    inner->m_mapTreeLevel = 1;
    m_gis->OnMapLayersContentChanged(one, nullptr);
    CPlainMap* two = NewMap();
    CVectorMapLayer* other = AddVector(two, u"other"_s, 0);

    // Shift ranges from the anchor, both ways.
    ClickName(a);
    // The range ends at g, yet inner is selected as well, because a group brings its rows along.
    ClickName(g, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (QStringList{u"a"_s, u"b"_s, u"g"_s, u"inner"_s}));
    ClickName(b);
    ClickName(a, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (QStringList{u"a"_s, u"b"_s}));
    // The anchor stays at the row of the last plain click, b, although the range was extended
    // upwards to a.
    EXPECT_EQ(m_tree->GetAnchor(), Row(b));

    // Shift on another map starts anew there.
    ClickName(other, Qt::ShiftModifier);
    EXPECT_EQ(m_tree->GetSelectionMap(), two);
    EXPECT_EQ(Selected(), QStringList{u"other"_s});
    EXPECT_FALSE(CLayersControlTree::_isSelected(Row(a)));

    // A plain press on a selected row keeps the selection (for a drag); the release leaves
    // only that row.
    ClickName(a);
    ClickName(b, Qt::ControlModifier);
    QTreeWidgetItem* row = Row(b);
    const QPoint p = m_tree->GetSubItemRect(row, 10).center();
    // Press and release are sent apart here to see the state between them. Reducing the selection
    // on the press would make it impossible to drag several rows.
    QTest::mousePress(m_tree->viewport(), Qt::LeftButton, {}, p);
    EXPECT_EQ(Selected(), (QStringList{u"a"_s, u"b"_s}));
    QTest::mouseRelease(m_tree->viewport(), Qt::LeftButton, {}, p);
    EXPECT_EQ(Selected(), QStringList{u"b"_s});

    // A group selects its rows, and a release on it keeps them.
    ClickName(g);
    EXPECT_EQ(Selected(), (QStringList{u"g"_s, u"inner"_s}));
    // The second click goes through the release rule of a row already selected. For a group the
    // rule has to keep inner, or a group could not be clicked twice without losing its rows.
    ClickName(g);
    EXPECT_EQ(Selected(), (QStringList{u"g"_s, u"inner"_s}));
    // Ctrl inverts one row.
    ClickName(a, Qt::ControlModifier);
    EXPECT_EQ(Selected(), (QStringList{u"a"_s, u"g"_s, u"inner"_s}));
    ClickName(a, Qt::ControlModifier);
    EXPECT_EQ(Selected(), (QStringList{u"g"_s, u"inner"_s}));
    EXPECT_TRUE(m_tree->HasSelection());

    // Escape clears; a click on a frame row clears too.
    QTest::keyClick(m_tree, Qt::Key_Escape);
    EXPECT_TRUE(Selected().isEmpty());
    EXPECT_FALSE(m_tree->HasSelection());
    // Something has to be selected before the click on the frame row, or the empty result would
    // prove nothing.
    ClickName(a);
    const QRect frameRect = m_tree->visualItemRect(m_tree->FindFrameItem(one));
    QTest::mouseClick(m_tree->viewport(), Qt::LeftButton, {}, frameRect.center());
    EXPECT_TRUE(Selected().isEmpty());

    // A rebuild forgets the anchor, so a Shift click starts a new selection.
    ClickName(a);
    // Adding a layer rebuilds the rows, and an anchor kept from before could refer to a row that
    // is gone. Without an anchor the Shift click on b selects b alone, not the range from a to b.
    AddVector(one, u"new"_s, 0);
    EXPECT_EQ(m_tree->GetAnchor(), nullptr);
    ClickName(b, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), QStringList{u"b"_s});
}

namespace {

// Supplies the text of the delete question, so the test can tell which string the panel asks for.
const res::StringEntry kStrings[] = {{10251, u"удалить?"}};
// The magic value and the structure size come first, then pairs of table and count: one string,
// and the remaining tables null with a count of 0.
const res::ResourceTables kTables{res::kResourceMagic, sizeof(res::ResourceTables), kStrings, 1, nullptr, 0, nullptr, 0, nullptr, 0};

// Stands for a map window in the MDI area and records the keys that the panel passes on. The event
// isn't handed to QWidget, which would ignore it and let it travel on to the parent.
class CKeyCounter : public QWidget {
public:
    std::vector<int> m_keys;
    void keyPressEvent(QKeyEvent* e) override { m_keys.push_back(e->key()); }
};

// A second layers control beside the tree. It counts requests to rebuild a frame and ignores the
// other notifications, so the number isn't mixed with name or activation changes.
class CUpdateCounter : public CAbstractLayersControl {
public:
    int m_updates = 0;
    explicit CUpdateCounter(CGisMain* gis) : CAbstractLayersControl(gis) {}
    void AddFrame(CGisFrame*) override {}
    void RemoveFrame(CGisFrame*) override {}
    void UpdateFrame(CGisFrame*) override { ++m_updates; }
    void UpdateFrameName(CGisFrame*) override {}
    void EnsureFrameIsVisible(CGisFrame*) override {}
    void SetMDIClient(QWidget*) override {}
    void Update() override {}
    void OnFrameActivate(CGisFrame*, bool) override {}
    void OnIdle() override {}
};

}  // namespace

TEST_F(LayersTreeTest, DeleteAsksAndRemovesTheSelection)
{
    CPlainMap* map = NewMap();
    CVectorMapLayer* c = AddVector(map, u"c"_s, 0);
    CVectorMapLayer* b = AddVector(map, u"b"_s, 0);
    CVectorMapLayer* a = AddVector(map, u"a"_s, 0);
    CUpdateCounter other(m_gis.get());
    QString asked;
    int answer = plat::IDCANCEL;
    // The lambda holds answer and asked by reference, so changing answer below changes what the
    // next prompt returns. The hook must be removed before these locals go out of scope.
    plat::SetMessageBoxHook([&](QWidget*, const QString& text, const QString&, UINT) {
        asked = text;
        return answer;
    });
    // In place for the first prompt, the one whose text is checked, and taken out again right
    // after it.
    plat::SetResourceHandle(&kTables);
    ClickName(a);
    // b stays unselected between a and c, so the removal has to cope with a selection that has a
    // hole in it.
    ClickName(c, Qt::ControlModifier);
    m_tree->setFocus();
    QTest::keyClick(m_tree, Qt::Key_Delete);
    plat::SetResourceHandle(nullptr);
    EXPECT_EQ(asked, u"удалить?"_s);
    EXPECT_EQ(map->GetLayersCount(), 3) << "Cancel keeps the layers";
    EXPECT_EQ(Selected(), (QStringList{u"a"_s, u"c"_s}));

    answer = plat::IDOK;
    // Cancel left the selection alone, so the same key press now acts on the same two layers.
    QTest::keyClick(m_tree, Qt::Key_Delete);
    plat::SetMessageBoxHook(nullptr);
    ASSERT_EQ(map->GetLayersCount(), 1);
    EXPECT_EQ(map->GetLayer(0), b);
    EXPECT_EQ(Names(m_tree->FindFrameItem(map)), QStringList{u"b"_s});
    // One check and one rebuild for two removed layers: the work after a deletion is done once,
    // not per layer.
    EXPECT_EQ(g_checkTargets, 1);
    EXPECT_EQ(other.m_updates, 1) << "the other layer controls rebuild the map";
    EXPECT_FALSE(m_tree->HasSelection());
}

TEST_F(LayersTreeTest, SortSelectedLayersByName)
{
    CPlainMap* map = NewMap();
    // Top to bottom: b, a, keep, c, a2 (named "a").
    CVectorMapLayer* a2 = AddVector(map, u"a"_s, 0);
    CVectorMapLayer* c = AddVector(map, u"c"_s, 0);
    CVectorMapLayer* keep = AddVector(map, u"keep"_s, 0);
    CVectorMapLayer* a = AddVector(map, u"a"_s, 0);
    CVectorMapLayer* b = AddVector(map, u"b"_s, 0);
    ClickName(b);
    ClickName(a, Qt::ControlModifier);
    ClickName(c, Qt::ControlModifier);
    ClickName(a2, Qt::ControlModifier);
    // The selected layers are sorted among the places they already hold. From the top the places
    // hold b, a, keep, c, a2, and the four selected ones are refilled with a, a2, b, c around
    // keep.
    ASSERT_TRUE(m_tree->OnCommand(40335, Row(b)));
    EXPECT_EQ(Names(m_tree->FindFrameItem(map)), (QStringList{u"a"_s, u"a"_s, u"keep"_s, u"b"_s, u"c"_s}));
    EXPECT_EQ(map->GetLayerIndex(keep), 2) << "an unselected layer keeps its place";
    // Indexes count from the bottom, so 4 is the top row. a stood above a2 before the sort and
    // still does, which needs a stable sort.
    EXPECT_EQ(map->GetLayer(4), a) << "equal names keep their order";
    EXPECT_EQ(map->GetLayer(3), a2);

    // Layers of different groups are refused.
    CGroupMapLayer* g = AddGroup(map, u"g"_s, 0);
    // z is added after g and therefore stands above it. With nothing above z to hold it, the
    // requested level 1 is lowered to 0.
    CVectorMapLayer* z = AddVector(map, u"z"_s, 0);
    z->m_mapTreeLevel = 1;
    m_gis->OnMapLayersContentChanged(map, nullptr);
    ASSERT_EQ(CLayersControlTree::GetItemDepth(Row(z)), 1) << "a group above a layer does not hold it";
    // Swaps the two entries directly in the map's list, putting z at index 5 just below g at index
    // 6. The panel isn't told of this, hence the explicit call afterwards.
    std::swap(map->GetLayersList()[5], map->GetLayersList()[6]);
    // Has to be set again, because the rebuild above lowered it to 0.
    z->m_mapTreeLevel = 1;
    m_gis->OnMapLayersContentChanged(map, nullptr);
    ASSERT_EQ(Row(z)->parent(), Row(g));
    QString message;
    plat::SetMessageBoxHook([&](QWidget*, const QString& text, const QString&, UINT) {
        message = text;
        return plat::IDOK;
    });
    ClickName(z);
    ClickName(c, Qt::ControlModifier);
    // A copy of the list, not a reference, so that it still shows the old order when compared
    // after the command.
    const std::vector<CMapLayer*> before = map->GetLayersList();
    m_tree->OnCommand(40335, Row(z));
    plat::SetMessageBoxHook(nullptr);
    EXPECT_EQ(message, u"Выделены слои из разных групп"_s);
    EXPECT_EQ(map->GetLayersList(), before);
}

TEST_F(LayersTreeTest, CommandsOnRowsAndKeysForTheActiveMap)
{
    CPlainMap* map = NewMap();
    CVectorMapLayer* inner = AddVector(map, u"inner"_s, 0);
    CGroupMapLayer* g = AddGroup(map, u"g"_s, 0);
    CVectorMapLayer* a = AddVector(map, u"a"_s, 0);
    inner->m_mapTreeLevel = 1;
    m_gis->OnMapLayersContentChanged(map, nullptr);
    QTreeWidgetItem* frame = m_tree->FindFrameItem(map);

    // The command runs on the frame row, so the selection it makes covers the map without a click
    // on any layer.
    ASSERT_TRUE(m_tree->OnCommand(40305, frame));
    EXPECT_EQ(Selected(), (QStringList{u"a"_s, u"g"_s, u"inner"_s})) << "all layers, groups with their rows";
    a->m_showUniStyles = false;
    // With a hidden and inner still shown, the first run shows both. The second run finds none
    // hidden and hides both, so a mixed state takes two runs to hide.
    m_tree->OnCommand(40327, frame);
    EXPECT_TRUE(a->m_showUniStyles && inner->m_showUniStyles) << "some hidden: all shown";
    m_tree->OnCommand(40327, frame);
    EXPECT_FALSE(a->m_showUniStyles || inner->m_showUniStyles);
    m_tree->OnCommand(40302, frame);
    EXPECT_FALSE(m_tree->HasSelection());
    m_tree->OnCommand(40047, Row(g));
    EXPECT_FALSE(g->m_expanded);
    EXPECT_FALSE(Row(g)->isExpanded());
    m_tree->OnCommand(40048, Row(g));
    EXPECT_TRUE(g->m_expanded);
    const bool big = m_gis->GetUISettings()->LayersTreeBigIcons;
    m_tree->OnCommand(40282, frame);
    EXPECT_NE(m_gis->GetUISettings()->LayersTreeBigIcons, big);
    // False tells the caller that the panel doesn't know the command.
    EXPECT_FALSE(m_tree->OnCommand(1, frame));

    // Keys other than navigation reach the active child; navigation stays with the tree.
    QMdiArea area;
    // Owned by the MDI area once it is added as a subwindow, so there is no delete here.
    auto* child = new CKeyCounter;
    area.addSubWindow(child)->show();
    area.show();
    area.setActiveSubWindow(area.subWindowList().front());
    m_tree->SetMDIClient(&area);
    // The caret starts on the frame row, so Down has exactly one step to go, to the first layer
    // row a.
    m_tree->setCurrentItem(frame);
    QTest::keyClick(m_tree, Qt::Key_A);
    QTest::keyClick(m_tree, Qt::Key_Down);
    EXPECT_EQ(child->m_keys, std::vector<int>{Qt::Key_A});
    EXPECT_EQ(m_tree->currentItem(), Row(a)) << "Down moved the caret";
    // The area is local to this test while the tree lives until TearDown, so the tree must let go
    // of it first.
    m_tree->SetMDIClient(nullptr);
}

TEST_F(LayersTreeTest, DoubleClicksOpenPropertiesOrActivateTheFrame)
{
    CPlainMap* map = NewMap();
    CVectorMapLayer* b = AddVector(map, u"b"_s, 0);
    CVectorMapLayer* a = AddVector(map, u"a"_s, 0);
    // Static because the hook is a plain function pointer and the lambda can't capture. It is
    // cleared first, since it would survive a repeated run of the test.
    static std::vector<CMapLayer*> s_asked;
    s_asked.clear();
    CLayersControlTree::SHooks::sm_layersProperties = [](QWidget*, const std::vector<CMapLayer*>& layers) {
        s_asked = layers;
        return true;
    };
    ClickName(a);
    ClickName(b, Qt::ControlModifier);
    QTest::mouseDClick(m_tree->viewport(), Qt::LeftButton, {}, m_tree->GetSubItemRect(Row(b), 10).center());
    CLayersControlTree::SHooks::sm_layersProperties = nullptr;
    // The double click was on b, but the dialog gets the whole selection, in tree order.
    EXPECT_EQ(s_asked, (std::vector<CMapLayer*>{a, b}));

    QMdiArea area;
    area.resize(400, 300);
    auto* holder = new QWidget;
    QMdiSubWindow* mapSub = area.addSubWindow(holder);
    // Gives the map a frame window inside the MDI area. A map without one has no subwindow to
    // bring to the front.
    ASSERT_TRUE(map->CreateFrameWindow(holder));
    QMdiSubWindow* otherSub = area.addSubWindow(new QWidget);
    area.show();
    mapSub->show();
    otherSub->show();
    // Another window is made active first, so that the change of the active one can be put down to
    // the double click.
    area.setActiveSubWindow(otherSub);
    ASSERT_EQ(area.activeSubWindow(), otherSub);
    const QRect frameRect = m_tree->visualItemRect(m_tree->FindFrameItem(map));
    QTest::mouseDClick(m_tree->viewport(), Qt::LeftButton, {}, frameRect.center());
    EXPECT_EQ(area.activeSubWindow(), mapSub);
}

namespace {

// Where a drag ends on a row.
enum class EAt { Lower, Upper, Frame };

// Adds whole drags to the fixture and a text form of the tree, so that the result of a drop can be
// compared as one string.
class LayersDragTest : public LayersTreeTest {
protected:
    // Presses on the name of the row, moves to the target row and releases there.
    void Drag(const CMapLayer* from, QTreeWidgetItem* to, EAt at, Qt::KeyboardModifiers mods = {})
    {
        QTreeWidgetItem* src = Row(from);
        ASSERT_NE(src, nullptr);
        ASSERT_NE(to, nullptr);
        const QPoint start = m_tree->GetSubItemRect(src, from->m_kind == CMapLayer::KIND_GROUP ? 30 : 10).center();
        const QRect r = m_tree->visualItemRect(to);
        // The vertical halves of a row decide between below and above, so the pointer stops 3
        // pixels inside the lower or upper edge, well away from the middle.
        const QPoint end = at == EAt::Lower ? QPoint(r.center().x(), r.bottom() - 3)
                           : at == EAt::Upper ? QPoint(r.center().x(), r.top() + 3)
                                              : r.center();
        QWidget* vp = m_tree->viewport();
        // Pressed without modifiers: a Ctrl press would change the selection instead of preparing
        // to drag it.
        QTest::mousePress(vp, Qt::LeftButton, {}, start);
        // A short first move turns the press into a drag before the pointer goes to its target.
        QTest::mouseMove(vp, start + QPoint(0, 10));
        EXPECT_TRUE(m_tree->IsDragging());
        QTest::mouseMove(vp, end);
        // The modifiers come with the release, so Ctrl decides between copying and moving at the
        // moment of the drop.
        QTest::mouseRelease(vp, Qt::LeftButton, mods, end);
        EXPECT_FALSE(m_tree->IsDragging());
    }
    // Names top to bottom with their tree levels, e.g. "G0 g1 a0".
    static QString Tree(CPlainMap* map)
    {
        QStringList out;
        // Index 0 is the bottom row, so the loop runs backwards. The level follows the name
        // without a space: g1 at level 1 reads "g11".
        for (int i = map->GetLayersCount() - 1; i >= 0; --i)
            out << map->GetLayer(i)->m_name + QString::number(map->GetLayer(i)->m_mapTreeLevel);
        return out.join(u' ');
    }
    // G {g1}, a, b from top to bottom.
    CPlainMap* Standard()
    {
        CPlainMap* map = NewMap();
        AddVector(map, u"b"_s, 0);
        AddVector(map, u"a"_s, 0);
        CVectorMapLayer* g1 = AddVector(map, u"g1"_s, 1);
        AddGroup(map, u"G"_s, 0);
        // Adding rebuilt the rows with levels the nesting allowed then.
        g1->m_mapTreeLevel = 1;
        m_gis->OnMapLayersContentChanged(map, nullptr);
        return map;
    }
    // Returns the first match from the bottom, or null when the map has no such layer, which the
    // test of closing data layers relies on.
    CMapLayer* Find(CPlainMap* map, const QString& name)
    {
        for (int i = 0; i < map->GetLayersCount(); ++i)
            if (map->GetLayer(i)->m_name == name) return map->GetLayer(i);
        return nullptr;
    }
};

}  // namespace

TEST_F(LayersDragTest, DropRules)
{
    // Each case runs on a fresh map that starts as "G0 g11 a0 b0". The first dragged name is the
    // row under the pointer, and the others come along through the selection.
    struct SCase {
        const char* what;
        QStringList drag;  // selected by Ctrl clicks, the first pressed for the drag
        const char* target;  // null: the frame row
        EAt at;
        const char* expected;
    } cases[] = {
        {"lower half of a group: its first child", {u"b"_s}, "G", EAt::Lower, "G0 b1 g11 a0"},
        {"upper half of a group: above it", {u"b"_s}, "G", EAt::Upper, "b0 G0 g11 a0"},
        {"frame row: top of the map at level 0", {u"g1"_s}, nullptr, EAt::Frame, "g10 G0 a0 b0"},
        {"below a row in a group, order kept", {u"a"_s, u"b"_s}, "g1", EAt::Lower, "G0 g11 a1 b1"},
        {"a group keeps its nesting", {u"G"_s}, "a", EAt::Lower, "a0 G0 g11 b0"},
        {"onto a selected row: nothing", {u"a"_s, u"b"_s}, "b", EAt::Lower, "G0 g11 a0 b0"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CPlainMap* map = Standard();
        // The plain click on the first name starts a new selection and the Ctrl clicks add to it.
        // Clicking G takes g1 in as well, which is how the group's nesting travels with it.
        for (const QString& n : c.drag) ClickName(Find(map, n), n == c.drag.front() ? Qt::KeyboardModifiers{} : Qt::ControlModifier);
        QTreeWidgetItem* target = c.target ? Row(Find(map, QString::fromLatin1(c.target))) : m_tree->FindFrameItem(map);
        Drag(Find(map, c.drag.front()), target, c.at);
        EXPECT_EQ(Tree(map), QString::fromLatin1(c.expected));
        // The unchanged tree marks the case in which nothing was dropped, so there is no selection
        // after a drop to look at.
        if (QString::fromLatin1(c.expected) != u"G0 g11 a0 b0"_s) {
            QStringList selected = Selected();
            for (const QString& n : c.drag) EXPECT_TRUE(selected.contains(n)) << "dropped rows selected again: " << n.toStdString();
            EXPECT_EQ(CLayersControlTree::GetItemLayer(m_tree->GetAnchor()), Find(map, c.drag.front()));
        }
        // The selection is cleared while its rows still exist. Then the map is closed, so that
        // names and rows of the next case can't be confused with this one.
        m_tree->_unselectAll();
        m_maps.clear();
    }
}

TEST_F(LayersDragTest, BetweenMapsMovesOrCopiesAndLayoutsTakeNothing)
{
    CPlainMap* one = Standard();
    CPlainMap* two = NewMap();
    AddVector(two, u"x"_s, 0);
    CPlainMap* layout = NewMap(true);
    CMapLayer* a = Find(one, u"a"_s);

    ClickName(a);
    Drag(a, m_tree->FindFrameItem(layout), EAt::Frame);
    EXPECT_EQ(Tree(one), u"G0 g11 a0 b0"_s) << "a layout map is no drop target";

    g_checkTargets = 0;
    ClickName(a);
    // The Ctrl state reaches the panel with the release, so the same gesture as above now copies a
    // into the other map.
    Drag(a, m_tree->FindFrameItem(two), EAt::Frame, Qt::ControlModifier);
    EXPECT_EQ(Tree(one), u"G0 g11 a0 b0"_s) << "Ctrl copies";
    EXPECT_EQ(Tree(two), u"a0 x0"_s);
    EXPECT_NE(Find(two, u"a"_s), a) << "the copy is a new entry";
    // Both entries use the same data layer: a copy duplicates the map entry with its display
    // settings, not the objects.
    EXPECT_EQ(Find(two, u"a"_s)->m_layer, a->m_layer);
    EXPECT_EQ(m_tree->GetSelectionMap(), two);
    EXPECT_EQ(g_checkTargets, 1) << "the source map checks its target";

    CUpdateCounter other(m_gis.get());
    m_gis->AddLayersControl(&other);
    ClickName(Find(one, u"b"_s));
    // The lower half of x places b below it. x is no group, so b stays at level 0.
    Drag(Find(one, u"b"_s), Row(Find(two, u"x"_s)), EAt::Lower);
    EXPECT_EQ(other.m_updates, 2) << "the other layer controls rebuild both maps";
    // The control is local, so the engine must drop its pointer before the test ends.
    m_gis->RemoveLayersControl(&other);
    EXPECT_EQ(Tree(one), u"G0 g11 a0"_s) << "a move takes it away";
    EXPECT_EQ(Tree(two), u"a0 x0 b0"_s);
    EXPECT_EQ(Names(m_tree->FindFrameItem(one)), (QStringList{u"G"_s, u"a"_s})) << "both maps' rows rebuilt";
    EXPECT_EQ(Names(m_tree->FindFrameItem(two)), (QStringList{u"a"_s, u"x"_s, u"b"_s}));
}

TEST_F(LayersDragTest, HoveringOverACollapsedGroupExpandsIt)
{
    CPlainMap* map = Standard();
    auto* g = static_cast<CGroupMapLayer*>(Find(map, u"G"_s));
    m_tree->OnCommand(40047, Row(g));
    ASSERT_FALSE(g->m_expanded);
    CMapLayer* b = Find(map, u"b"_s);
    ClickName(b);
    QWidget* vp = m_tree->viewport();
    const QPoint start = m_tree->GetSubItemRect(Row(b), 10).center();
    QTest::mousePress(vp, Qt::LeftButton, {}, start);
    // One move is enough here to start the drag and to reach the group. The timer that expands it
    // depends on the pointer resting there.
    QTest::mouseMove(vp, m_tree->visualItemRect(Row(g)).center());
    ASSERT_EQ(m_tree->GetDropTarget(), Row(g));
    // 400 ms is less than seven ticks of 100 ms, so the group must still be closed.
    uitest::Spin(400);
    EXPECT_FALSE(Row(g)->isExpanded()) << "seven ticks first";
    // Seven ticks of 100 ms; a loaded machine may run them late.
    for (int waited = 0; waited < 5000 && !Row(g)->isExpanded(); waited += 50) uitest::Spin(50);
    EXPECT_TRUE(Row(g)->isExpanded());
    EXPECT_TRUE(g->m_expanded);
    // Ends the drag before the button comes up, so the release doesn't drop b into the group.
    QTest::keyClick(m_tree, Qt::Key_Escape);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, start);
}

TEST_F(LayersDragTest, EscapeEndsADragWithoutDropping)
{
    CPlainMap* map = Standard();
    CMapLayer* b = Find(map, u"b"_s);
    ClickName(b);
    QWidget* vp = m_tree->viewport();
    const QPoint start = m_tree->GetSubItemRect(Row(b), 10).center();
    QTest::mousePress(vp, Qt::LeftButton, {}, start);
    // 40 pixels up leads from b, the bottom row, to a row that isn't selected and can take a drop.
    QTest::mouseMove(vp, start - QPoint(0, 40));
    ASSERT_TRUE(m_tree->IsDragging());
    EXPECT_NE(m_tree->GetDropTarget(), nullptr);
    // The cursors of the resource module: moving, copying while Ctrl is held, none without a target.
    EXPECT_EQ(vp->cursor().shape(), Qt::BitmapCursor);
    // Both drag cursors have the shape BitmapCursor, so they are told apart by the cache key of
    // their pixmaps.
    const qint64 move = vp->cursor().pixmap().cacheKey();
    // The mouse doesn't move between the key press and the check: the cursor has to follow the key
    // on its own.
    QTest::keyPress(m_tree, Qt::Key_Control);
    EXPECT_EQ(vp->cursor().shape(), Qt::BitmapCursor);
    EXPECT_NE(vp->cursor().pixmap().cacheKey(), move);
    QTest::keyRelease(m_tree, Qt::Key_Control);
    EXPECT_EQ(vp->cursor().pixmap().cacheKey(), move);
    QTest::mouseMove(vp, m_tree->GetSubItemRect(Row(b), 10).center());
    EXPECT_EQ(m_tree->GetDropTarget(), nullptr) << "a selected row is no target";
    EXPECT_EQ(vp->cursor().shape(), Qt::ForbiddenCursor);
    // Back over a valid target, so that Escape is tested where a release would otherwise have
    // moved the row.
    QTest::mouseMove(vp, start - QPoint(0, 40));
    QTest::keyClick(m_tree, Qt::Key_Escape);
    EXPECT_FALSE(m_tree->IsDragging());
    // The release still arrives after Escape and has to be harmless, which the unchanged tree
    // confirms.
    QTest::mouseRelease(vp, Qt::LeftButton, {}, start - QPoint(0, 40));
    EXPECT_EQ(Tree(map), u"G0 g11 a0 b0"_s);
}

namespace {

// Answers the context menu: remembers it and picks the command.
struct SMenuAnswer {
    // Keeps the menu after tracking has ended, so a test can look at the state of its items once
    // the click has returned.
    static inline plat::CMenu sm_menu;
    // The command the menu returns. 0 means nothing was picked, which suits tests that just want
    // to look at the menu.
    static inline UINT sm_pick = 0;
    static inline int sm_shown = 0;
    static UINT Track(QWidget*, const plat::CMenu& menu, QPoint)
    {
        sm_menu = menu;
        ++sm_shown;
        return sm_pick;
    }
    static bool Grayed(UINT id) { return sm_menu.GetMenuState(id, plat::MF_BYCOMMAND) & plat::MF_GRAYED; }
    static bool Checked(UINT id) { return sm_menu.GetMenuState(id, plat::MF_BYCOMMAND) & plat::MF_CHECKED; }
};

// Plays both parts a plug-in can have in the context menu: adding an item of its own, or taking
// the menu over so that the panel shows none.
class CMenuPlugin : public CPluginInfo2 {
public:
    CMenuPlugin(CGisMain* gis, bool takeOver) : CPluginInfo2(gis, nullptr), m_takeOver(takeOver) {}
    bool OnPopupMenuInit(int sourceType, void* source, POINT, plat::CMenu* menu, DWORD& nextId) override
    {
        m_source = sourceType;
        m_sourceObject = source;
        // Uses the next free id and advances it, so that whatever adds items afterwards doesn't
        // reuse the same number.
        if (!m_takeOver) menu->AppendMenu(0, nextId++, u"Свой пункт"_s);
        return m_takeOver;
    }
    bool OnPopupMenuCommand(int, void*, POINT, UINT command) override
    {
        m_commands.push_back(command);
        // True claims the command. Ids below 0xD000 are the panel's own, and false sends them back
        // to it, though they have been recorded in m_commands.
        return command >= 0xD000;
    }
    bool m_takeOver;
    int m_source = 0;
    void* m_sourceObject = nullptr;
    std::vector<UINT> m_commands;
};

// The main window's end of WM_USER+105.
class CMainCommands : public plat::CWnd {
public:
    explicit CMainCommands(QWidget* w) : plat::CWnd(w) {}
    // The two message parameters in order of arrival: a command number and the pointer to a data
    // layer.
    std::vector<std::pair<WPARAM, LPARAM>> m_calls;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_USER + 105) m_calls.emplace_back(wParam, lParam);
        return plat::CWnd::WindowProc(message, wParam, lParam);
    }
};

// Answers the next prompt with the text.
void AnswerPrompt(const QString& text)
{
    // Has to be called before the click that opens the prompt, because that click doesn't return
    // while the prompt is open. The text is captured by value, as the answer runs after this
    // function has returned.
    uitest::OnModal([text](QWidget* d) {
        uitest::Ctl<QLineEdit>(d, 11019)->setText(text);
        uitest::Ctl<QPushButton>(d, 1)->click();
    });
}

}  // namespace

TEST_F(LayersDragTest, ContextMenuEnablingAndCommands)
{
    CLayersControlTree::SHooks::sm_trackMenu = &SMenuAnswer::Track;
    CPlainMap* map = Standard();
    CPlainMap* layout = NewMap(true);
    // A pick of 0 opens the menu for inspection without running a command. Without a zone code the
    // click goes to the middle of the row, which is what a frame row needs.
    auto rightClick = [&](QTreeWidgetItem* row, UINT pick, int code = 0) {
        SMenuAnswer::sm_pick = pick;
        const QPoint at = code ? m_tree->GetSubItemRect(row, code).center() : m_tree->visualItemRect(row).center();
        QTest::mouseClick(m_tree->viewport(), Qt::RightButton, {}, at);
    };
    QTreeWidgetItem* frame = m_tree->FindFrameItem(map);
    rightClick(frame, 0);
    EXPECT_FALSE(SMenuAnswer::Grayed(40043));
    EXPECT_FALSE(SMenuAnswer::Grayed(40049));
    EXPECT_FALSE(SMenuAnswer::Grayed(40305));
    EXPECT_TRUE(SMenuAnswer::Grayed(40048)) << "expanded";
    EXPECT_FALSE(SMenuAnswer::Grayed(40047));
    EXPECT_TRUE(SMenuAnswer::Grayed(40302)) << "no selection";
    rightClick(m_tree->FindFrameItem(layout), 0);
    EXPECT_TRUE(SMenuAnswer::Grayed(40049)) << "no groups on a layout";
    EXPECT_TRUE(SMenuAnswer::Grayed(40047) && SMenuAnswer::Grayed(40048));

    CMapLayer* a = Find(map, u"a"_s);
    rightClick(Row(a), 0, 10);
    // The right click doesn't select the row under it, so the commands that work on a selection
    // stay grayed.
    for (UINT id : {40062u, 40309u, 40149u, 40302u, 40335u}) EXPECT_TRUE(SMenuAnswer::Grayed(id)) << id;
    ClickName(a);
    ClickName(Find(map, u"b"_s), Qt::ControlModifier);
    // The click is on G while a and b are selected. The commands are enabled by the selection, not
    // by the row under the pointer.
    rightClick(Row(Find(map, u"G"_s)), 0, 30);
    for (UINT id : {40062u, 40309u, 40149u, 40302u, 40335u, 40322u, 40323u}) EXPECT_FALSE(SMenuAnswer::Grayed(id)) << id;
    EXPECT_TRUE(SMenuAnswer::Checked(40327)) << "a selected layer shows its style row";
    EXPECT_EQ(Selected(), (QStringList{u"a"_s, u"b"_s})) << "the right button keeps the selection";

    // New groups: on the frame at the top, on a group as its first child, on a layer below it.
    AnswerPrompt(u"N1"_s);
    rightClick(frame, 40049);
    EXPECT_EQ(Tree(map), u"N10 G0 g11 a0 b0"_s);
    AnswerPrompt(u"N2"_s);
    rightClick(Row(Find(map, u"G"_s)), 40049, 30);
    // "N21" is N2 at level 1, the first child of G, while "N10" is N1 at level 0.
    EXPECT_EQ(Tree(map), u"N10 G0 N21 g11 a0 b0"_s);
    AnswerPrompt(u"N3"_s);
    rightClick(Row(Find(map, u"a"_s)), 40049, 10);
    EXPECT_EQ(Tree(map), u"N10 G0 N21 g11 a0 N30 b0"_s);
    EXPECT_TRUE(Selected().contains(u"a"_s)) << "other rows keep their marks";

    // Renames.
    AnswerPrompt(u"Дороги"_s);
    rightClick(Row(a), 40056, 10);
    EXPECT_EQ(a->m_name, u"Дороги"_s);
    EXPECT_EQ(a->m_layer->m_name, u"a"_s) << "the data layer keeps its name";
    AnswerPrompt(u"План"_s);
    rightClick(frame, 40058);
    EXPECT_EQ(map->GetName(), u"План"_s);

    // Every object of the selected layers becomes selected.
    auto* aData = static_cast<CVectorGeoLayer*>(a->m_layer);
    ASSERT_TRUE(aData->CreateNewObject(1, nullptr, 3));
    ASSERT_TRUE(aData->CreateNewObject(2, nullptr, 3));
    rightClick(Row(a), 40322, 10);
    EXPECT_EQ(aData->GetSelectedObjectsCount(), 2);

    // Attribute tables of the selected layers through the main window.
    QWidget mainWidget;
    CMainCommands main(&mainWidget);
    m_gis->SetMainWindow(&mainWidget);
    rightClick(Row(a), 40323, 10);
    // a and b are still selected, so there is one message for each, and a comes first because it
    // is the upper row.
    ASSERT_EQ(main.m_calls.size(), 2u);
    EXPECT_EQ(main.m_calls[0].first, WPARAM(2));
    EXPECT_EQ(main.m_calls[0].second, LPARAM(a->m_layer));
    // The window is local, so the engine must forget it before the test ends.
    m_gis->SetMainWindow(nullptr);

    // Closing the data layers of the selection closes them in the whole program.
    CGeoLayer* bData = Find(map, u"b"_s)->m_layer;
    const int before = m_gis->GetLayersCount();
    // a is still selected from before, and the close command works on the selection, so a would be
    // closed along with b.
    m_tree->_unselectAll();
    ClickName(Find(map, u"b"_s));
    rightClick(Row(Find(map, u"b"_s)), 40309, 10);
    EXPECT_EQ(m_gis->GetLayersCount(), before - 1);
    for (int i = 0; i < m_gis->GetLayersCount(); ++i) EXPECT_NE(m_gis->GetLayer(i), bData);
    EXPECT_EQ(Find(map, u"b"_s), nullptr) << "its entries leave the map";
}

TEST_F(LayersDragTest, PluginsAddItemsOrTakeTheMenuOver)
{
    CLayersControlTree::SHooks::sm_trackMenu = &SMenuAnswer::Track;
    CPlainMap* map = Standard();
    CMenuPlugin adder(m_gis.get(), false);
    ASSERT_TRUE(m_gis->PluginAddVirtual(&adder));
    CMapLayer* a = Find(map, u"a"_s);
    // The first id handed to plug-ins, which is the one the adder's item gets.
    SMenuAnswer::sm_pick = 0xD000;
    SMenuAnswer::sm_shown = 0;
    QTest::mouseClick(m_tree->viewport(), Qt::RightButton, {}, m_tree->GetSubItemRect(Row(a), 10).center());
    EXPECT_EQ(adder.m_source, CLayersControlTree::POPUP_SOURCE);
    EXPECT_EQ(adder.m_sourceObject, static_cast<void*>(m_tree));
    EXPECT_NE(SMenuAnswer::sm_menu.FindItem(0xD000, plat::MF_BYCOMMAND), nullptr) << "the plug-in's item from 0xD000";
    EXPECT_EQ(adder.m_commands, std::vector<UINT>{0xD000});
    // A command the plug-in leaves to the panel runs there.
    SMenuAnswer::sm_pick = 40048;
    // The group is collapsed first, so that the panel's expand command has a visible effect to
    // check.
    m_tree->OnCommand(40047, Row(Find(map, u"G"_s)));
    QTest::mouseClick(m_tree->viewport(), Qt::RightButton, {}, m_tree->GetSubItemRect(Row(Find(map, u"G"_s)), 30).center());
    EXPECT_TRUE(static_cast<CGroupMapLayer*>(Find(map, u"G"_s))->m_expanded);

    CMenuPlugin owner(m_gis.get(), true);
    // The adding plug-in leaves before the other one comes in, so an absent menu can be put down
    // to the second one alone.
    m_gis->PluginRemoveVirtual(&adder);
    ASSERT_TRUE(m_gis->PluginAddVirtual(&owner));
    SMenuAnswer::sm_shown = 0;
    QTest::mouseClick(m_tree->viewport(), Qt::RightButton, {}, m_tree->GetSubItemRect(Row(a), 10).center());
    EXPECT_EQ(SMenuAnswer::sm_shown, 0) << "taken over: no menu";
    EXPECT_TRUE(owner.m_commands.empty());
    m_gis->PluginRemoveVirtual(&owner);
}

TEST_F(LayersDragTest, SwatchClicks)
{
    CPlainMap* map = NewMap();
    CVectorMapLayer* v = AddVector(map, u"v"_s, 0);
    m_gis->OnMapLayersContentChanged(map, nullptr);
    v->m_showUniStyles = true;
    // Both masks use one bit for each kind: 1 point, 2 line, 4 area, 8 text. The area starts drawn
    // and restyled, the line undrawn.
    v->m_objectTypesToDraw = 0xFFFFFFFF & ~2u;  // lines not drawn
    v->m_objectTypesToRestyle = 4;
    auto right = [&](int code, Qt::KeyboardModifiers mods) {
        QTest::mouseClick(m_tree->viewport(), Qt::RightButton, mods, m_tree->GetSubItemRect(Row(v), code).center());
    };
    right(CLayersControlTree::SUB_AREA, Qt::ControlModifier);
    // Ctrl takes the drawing bit away and bypasses the toggling of the restyle bit that a plain
    // right click on a drawn kind does.
    EXPECT_EQ(v->m_objectTypesToDraw & 4u, 0u) << "Ctrl on a drawn kind stops drawing it";
    right(CLayersControlTree::SUB_LINE, {});
    EXPECT_NE(v->m_objectTypesToDraw & 2u, 0u) << "an undrawn kind becomes drawn";
    EXPECT_EQ(v->m_objectTypesToRestyle & 2u, 0u) << "with restyle off";
    right(CLayersControlTree::SUB_LINE, {});
    EXPECT_NE(v->m_objectTypesToRestyle & 2u, 0u) << "a drawn kind toggles its restyle";

    // Left clicks: Cancel without a style dialog; its OK sets the kind in both masks.
    v->m_objectTypesToRestyle = 0;
    v->m_objectTypesToDraw = 0;
    ClickOn(v, CLayersControlTree::SUB_POINT);
    EXPECT_EQ(v->m_objectTypesToRestyle, 0u);
    EXPECT_FALSE(m_gis->IsAnyLayerModified());
    // Static because the dialog hook takes a lambda without captures.
    static uint32_t s_pages = 0;
    static bool s_lock = false;
    CLayersPropertiesDialog::sm_objectStyleDialog = [](QWidget*, CVectorObjectStyleAdvanced& style, uint32_t pages,
                                                       CVectorGeoLayer* layer, bool lock) {
        s_pages = pages;
        s_lock = lock;
        // The stub writes a point colour and a text colour whichever kind was clicked. The checks
        // then pick the value that belongs to the kind.
        style.m_pointForeground = 0xFF00FF00;
        style.m_textStyle.m_fillColor = 0xFF0000FF;
        // Applying a catalogue style copies it into the layer's catalogue.
        if (CStyleCatalog* c = layer->GetStyleCatalog()) c->m_modified = true;
        return true;
    };
    ClickOn(v, CLayersControlTree::SUB_POINT);
    // The page mask has the same bit as the clicked kind: 1 for the point, and 8 for the text
    // further down.
    EXPECT_EQ(s_pages, 1u);
    EXPECT_TRUE(s_lock);
    EXPECT_EQ(v->m_objectTypesToRestyle, 1u);
    EXPECT_EQ(v->m_objectTypesToDraw, 1u);
    EXPECT_EQ(v->m_objectRestyleStyle.m_pointForeground, 0xFF00FF00u);
    ASSERT_NE(v->m_vectorLayer->GetStyleCatalog(), nullptr);
    EXPECT_TRUE(m_gis->IsAnyLayerModified()) << "the layer is offered for saving";
    ClickOn(v, CLayersControlTree::SUB_TEXT);
    EXPECT_EQ(s_pages, 8u);
    // The text colour has a field of its own on the map entry besides the restyle style, so it
    // needs copying back after OK.
    EXPECT_EQ(v->m_textFillColor, 0xFF0000FFu) << "the text kind copies the text values back";
    // The bits add up over the clicks: 1 from the point and 8 from the text make 9.
    EXPECT_EQ(v->m_objectTypesToRestyle, 9u);
}

TEST_F(LayersDragTest, WheelOutsideThePanelGoesToTheActiveMap)
{
    struct CWheelCounter : QWidget {
        int m_wheels = 0;
        void wheelEvent(QWheelEvent* e) override
        {
            ++m_wheels;
            e->accept();
        }
    };
    QMdiArea area;
    auto* child = new CWheelCounter;
    area.addSubWindow(child)->show();
    area.show();
    area.setActiveSubWindow(area.subWindowList().front());
    m_tree->SetMDIClient(&area);
    auto wheel = [&](QPoint at) {
        // One notch down, sent straight to the viewport. The position is free to lie outside the
        // panel, as it does when the panel has the focus and the pointer is elsewhere.
        QWheelEvent e(at, m_tree->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_tree->viewport(), &e);
    };
    wheel(QPoint(10, 10));
    EXPECT_EQ(child->m_wheels, 0) << "inside the panel the tree scrolls";
    // An x of -50 is left of the panel, so the tree has no use for the event and passes it to the
    // active child.
    wheel(QPoint(-50, 10));
    EXPECT_EQ(child->m_wheels, 1);
    m_tree->SetMDIClient(nullptr);
}

TEST_F(LayersDragTest, SwatchesOfTheStyleRow)
{
    CPlainMap* map = NewMap();
    CVectorMapLayer* v = AddVector(map, u"v"_s, 0);
    m_gis->OnMapLayersContentChanged(map, nullptr);
    v->m_showUniStyles = true;
    // Area and point are drawn, line and text are not. Just the area is restyled, so three swatch
    // states appear in one row.
    v->m_objectTypesToDraw = 4 | 1;
    v->m_objectTypesToRestyle = 4;
    v->m_objectRestyleStyle.m_fillType = 1;
    v->m_objectRestyleStyle.m_fillForeground = 0xFFFF0000;
    QTreeWidgetItem* row = Row(v);
    // Collects the colours inside one swatch, with the alpha cut off. Viewport coordinates serve
    // as image pixels, which holds for a device pixel ratio of 1.
    auto swatch = [&](int code) {
        const QImage shot = m_tree->viewport()->grab().toImage();
        const QRect r = m_tree->GetSubItemRect(row, code);
        QSet<QRgb> colours;
        // Both loops include the last value, because bottom() and right() of a QRect are the last
        // pixels inside it.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) colours.insert(shot.pixel(x, y) & 0xFFFFFF);
        return colours;
    };
    m_gis->GetUISettings()->LayersTreeBigIcons = false;
    EXPECT_TRUE(swatch(CLayersControlTree::SUB_AREA).contains(0xFF0000)) << "the restyle fill";
    // Taking out the grey of the row's bottom line leaves plain white, so nothing else was painted
    // in that place.
    EXPECT_EQ(swatch(CLayersControlTree::SUB_LINE) - QSet<QRgb>{0xE0E0E0}, QSet<QRgb>{0xFFFFFF})
        << "a kind not drawn has no small swatch (only the row's bottom line)";
    EXPECT_TRUE(swatch(CLayersControlTree::SUB_POINT).contains(0xC0C000)) << "not restyled: the fixed pen";
    const QRect name = m_tree->GetSubItemRect(row, CLayersControlTree::SUB_VECTOR_NAME);
    EXPECT_LE(name.bottom(), m_tree->visualItemRect(row).top() + 16) << "the name on the upper half";

    m_gis->GetUISettings()->LayersTreeBigIcons = true;
    EXPECT_TRUE(swatch(CLayersControlTree::SUB_AREA).contains(0xFF0000)) << "the preview renderer draws the style";
    // More than one colour means something was drawn on the background, unlike the empty place
    // with small icons.
    EXPECT_GT(swatch(CLayersControlTree::SUB_LINE).size(), 1) << "a kind not drawn shows the placeholder";
    EXPECT_GT(m_tree->GetSubItemRect(row, CLayersControlTree::SUB_AREA).left(),
              m_tree->GetSubItemRect(row, CLayersControlTree::SUB_VECTOR_NAME).right())
        << "swatches at the right of the name";
}

// A line swatch click through the real object style dialog: its line page with the text-layout
// lock; the colour set there becomes the layer's restyle line colour.
TEST_F(LayersDragTest, SwatchClickThroughTheRealObjectStyleDialog)
{
    CPlainMap* map = NewMap();
    CVectorMapLayer* v = AddVector(map, u"v"_s, 0);
    m_gis->OnMapLayersContentChanged(map, nullptr);
    v->m_showUniStyles = true;
    v->m_objectRestyleStyle.m_lineType = 1;
    // The real dialog takes the place of the stub used in the swatch test. TearDown sets the hook
    // back to null.
    CLayersPropertiesDialog::sm_objectStyleDialog = &CObjectStyleDialog::RunForLayer;
    bool shown = false;
    // Registered before the click, since the click doesn't return until the dialog is closed. The
    // checks inside therefore run in the middle of that click.
    uitest::OnModal([&](QWidget* d) {
        shown = d->objectName() == u"10105"_s;
        auto* line = d->findChild<QWidget*>(u"11083"_s);
        EXPECT_TRUE(line && line->isVisible() && line->isEnabled()) << "the line page";
        EXPECT_FALSE(d->findChild<QWidget*>(u"11029"_s)->isEnabled()) << "no polygon part";
        auto* colour = dynamic_cast<CColorControl*>(d->findChild<QWidget*>(u"11053"_s));
        ASSERT_TRUE(colour);
        colour->SetColor(0xFF123456, false);
        // The dialog takes the new colour over through this notification, which the test sends
        // itself after setting the control.
        plat::SendMessage(d, WM_COMMAND, plat::MAKEWPARAM(11053, 0), LPARAM(colour));
        d->findChild<QAbstractButton*>(u"1"_s)->click();
    });
    QTest::mouseClick(m_tree->viewport(), Qt::LeftButton, {}, m_tree->GetSubItemRect(Row(v), CLayersControlTree::SUB_LINE).center());
    EXPECT_TRUE(shown);
    EXPECT_EQ(v->m_objectRestyleStyle.m_lineColor1, 0xFF123456u);
    // OK also sets the line bit in the restyle mask. Without it the new colour would be stored but
    // not used for drawing.
    EXPECT_NE(v->m_objectTypesToRestyle & 2u, 0u);
}
