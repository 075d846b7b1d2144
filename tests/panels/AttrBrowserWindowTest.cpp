// The attribute table window: refresh after changes elsewhere, the sorted list's upkeep, the
// frame element through a workspace round trip, cloning, and closing with its layer.
#include "AttrBrowserTestSupport.h"

#include "foundation/xml/XmlNode.h"
#include "layers/GeoLayer.h"
#include "model/index/VectorObjIndex.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"
#include "platform/ui/WinUser.h"

using namespace Qt::StringLiterals;
using Cursor = CAttrBrowser::CBrowserIterator;

namespace {

// Checks how a table window follows its layer: rows added or freed elsewhere, the XML frame
// element, cloning and closing. InternalUpdateData looks at the layer's change source, so the
// tests set it by hand to play a change made elsewhere or by the table itself. The message box
// hook and CGeoLayer::sm_openers are shared by the whole process; tests replace them, and TearDown
// puts them back before the base class frees the layers.
class AttrBrowserWindowTest : public AttrBrowserTest {
protected:
    void TearDown() override
    {
        plat::SetMessageBoxHook(nullptr);
        CGeoLayer::sm_openers = m_savedOpeners;
        AttrBrowserTest::TearDown();
    }
    // Copied when the fixture is constructed, before a test can replace the openers.
    CGeoLayer::SReferenceOpeners m_savedOpeners = CGeoLayer::sm_openers;

    // Workspace references open the test's layer (storage path "/data/a"), anything else fails.
    void OpenersToTestLayer()
    {
        // The lambdas below capture nothing, so they reach the layer through this static. Each
        // call sets it again, as an earlier test's layer is gone by then.
        static CVectorGeoLayer* s_layer = nullptr;
        s_layer = m_layer.get();
        CGeoLayer::sm_openers.createStorageFromXML = [](_tagXMLNode*, SGisFrameXMLParams*) -> CVectorLayerStorage* {
            return new CTestStorage;
        };
        CGeoLayer::sm_openers.openVectorLayer = [](CGisMain*, const CVectorLayerStorage&, CVectorGeoLayer** out) -> CGisError* {
            *out = s_layer;
            return s_layer ? nullptr : CGisError::Error(3, u"no layer");
        };
    }
    // Adds a row as a change made by no window: the mark is set and the source is null, so no
    // table takes it for its own.
    void AddObject(int64_t uid)
    {
        ASSERT_TRUE(m_layer->CreateNewObject(uid, nullptr, 3));
        m_layer->m_changeMark |= 1;
        m_layer->m_changeSource = nullptr;
    }
};

TEST_F(AttrBrowserWindowTest, RefreshAppendsNewRowsAndKeepsTheSortedList)
{
    CVectorGeoLayer* layer = MakeTable(0);
    CAttrBrowser* b = Browser(layer);
    EXPECT_EQ(b->m_topRow, -1);
    AddObject(1);
    AddObject(2);
    b->InternalUpdateData();
    EXPECT_EQ(b->m_rowCount, 2);
    EXPECT_EQ(b->m_lastRowKey, 2);
    EXPECT_EQ(Walk(b), (std::vector<int64_t>{1, 2}));
    // A change this window made itself is not refreshed.
    ASSERT_TRUE(layer->CreateNewObject(3, nullptr, 3));
    // With itself as the source the table skips the refresh, and the count stays at 2 although row
    // 3 exists.
    layer->m_changeSource = b;
    b->InternalUpdateData();
    EXPECT_EQ(b->m_rowCount, 2);
    // The same row is picked up once the source is no longer this table: 2 becomes 3.
    layer->m_changeSource = nullptr;
    b->InternalUpdateData();
    EXPECT_EQ(b->m_rowCount, 3);

    // A sorted list (3, 2, 1): a freed entry leaves, a dead one stays skipped, new rows join at
    // the end in the layer's order.
    b->m_sortedRows = std::make_unique<std::vector<CVectorObjIndex*>>();
    for (int64_t uid : {3, 2, 1}) b->m_sortedRows->push_back(layer->GetObjectById(uid));
    // Set to the list's exact size, so the rows added below do not fit without growing.
    b->m_sortedCapacity = 3;
    Kill(2);
    CVectorObjIndex* freed = layer->GetObjectById(3);
    // Unlike Kill, this removes the index entry itself, so the list's first pointer must be
    // dropped by the refresh and not followed afterwards.
    layer->DeleteObjectIndex(freed);
    // Created as 5 and then 4, so that the expected tail 4, 5 shows the layer's order and not the
    // order of creation.
    AddObject(5);
    AddObject(4);
    b->InternalUpdateData();
    ASSERT_EQ(b->m_sortedRows->size(), 4u);
    std::vector<int64_t> uids;
    for (CVectorObjIndex* e : *b->m_sortedRows) uids.push_back(e->m_uid);
    EXPECT_EQ(uids, (std::vector<int64_t>{2, 1, 4, 5}));
    // Two entries kept and two added make 4, more than the old capacity of 3, so the list grew to
    // one growth step.
    EXPECT_EQ(b->m_sortedCapacity, size_t(CAttrBrowser::kGrowthStep));
    // The count matches the list, dead entry 2 included, while the cursor below shows only three
    // rows.
    EXPECT_EQ(b->m_rowCount, 4);
    std::vector<int64_t> shown;
    for (Cursor c(b); !c.IsEnd(); c.Next()) shown.push_back(c.GetEntry()->m_uid);
    EXPECT_EQ(shown, (std::vector<int64_t>{1, 4, 5}));
}

TEST_F(AttrBrowserWindowTest, FrameElementRoundTrip)
{
    CVectorGeoLayer* layer = MakeTable(10, {6});
    OpenersToTestLayer();
    CAttrBrowser* b = Browser(layer);
    b->SetName(u"Таблица"_s);
    b->GetSettings()->m_fields[1]->header = u"Имя"_s;
    b->GetSettings()->m_fields[1]->width = 33;
    b->SetZoomPercent(200);
    b->m_topRow = 6;  // deleted: the next live row, 7, with 5 live rows before it
    b->m_horScroll = 12.5;
    // The caller owns the returned node.
    std::unique_ptr<_tagXMLNode> node(b->ExportToXML(nullptr));
    ASSERT_TRUE(node);
    EXPECT_EQ(*node->GetAttrValue(u"type"), u"CAttrBrowser"_s);
    QStringList order;
    for (int i = 0; i < node->GetChildCount(); ++i) order << node->GetChild(i)->m_name;
    EXPECT_EQ(order, (QStringList{u"Layer"_s, u"BrowserSettings"_s, u"UpRowPosition"_s, u"HorScrollPosition"_s, u"Scale"_s}));
    // The position is written as it stands, even though row 6 is dead; finding a live row is left
    // to the import.
    EXPECT_EQ(*node->GetChildValue(u"UpRowPosition"), u"6"_s);
    ASSERT_TRUE(node->GetChild(u"BrowserSettings")->GetChild(u"Fields"));

    // Through the frame registry, as a workspace does.
    CGisFrame* f = CGisFrame::CreateGisFrameFromXML(node.get(), nullptr);
    ASSERT_TRUE(f);
    // The cast relies on the type attribute checked above, which names CAttrBrowser. The new frame
    // belongs to the caller.
    std::unique_ptr<CAttrBrowser> r(static_cast<CAttrBrowser*>(f));
    EXPECT_EQ(r->GetName(), u"Таблица"_s);
    EXPECT_EQ(r->GetLayer(), layer);
    // Row 6 is dead, so the view opens at 7, with rows 1 to 5 before it.
    EXPECT_EQ(r->m_topRow, 7);
    EXPECT_EQ(r->m_topOrdinal, 5);
    EXPECT_FLOAT_EQ(float(r->m_horScroll), 12.5f);
    EXPECT_EQ(r->GetZoomPercent(), 200);
    ASSERT_EQ(r->GetSettings()->m_fields.size(), 3u);
    EXPECT_EQ(r->GetSettings()->m_fields[1]->header, u"Имя"_s);
    EXPECT_FLOAT_EQ(r->GetSettings()->m_fields[1]->width, 33);
    EXPECT_EQ(r->GetSettings()->m_fields[1]->columnNumber, 1);

    // No later live row: the last live one.
    node->GetChild(u"UpRowPosition")->m_value = u"100"_s;
    CAttrBrowser last(m_gis.get());
    ASSERT_TRUE(last.ImportFromXML(node.get(), nullptr));
    // Nothing lives at or after 100, so the last live row, 10, is taken. Before it are 1 to 5 and
    // 7 to 9, which makes 8.
    EXPECT_EQ(last.m_topRow, 10);
    EXPECT_EQ(last.m_topOrdinal, 8);

    // A layer that cannot be opened, and no layer element.
    CGeoLayer::sm_openers.openVectorLayer = [](CGisMain*, const CVectorLayerStorage&, CVectorGeoLayer**) -> CGisError* {
        return CGisError::Error(3, u"no layer");
    };
    CAttrBrowser failed(m_gis.get());
    EXPECT_FALSE(failed.ImportFromXML(node.get(), nullptr));
    node->RemoveChild(node->GetChild(u"Layer"));
    EXPECT_FALSE(failed.ImportFromXML(node.get(), nullptr));

    // A temporary layer writes no element.
    static_cast<CTestStorage*>(layer->m_layerStorage)->m_path.clear();
    EXPECT_EQ(b->ExportToXML(nullptr), nullptr);
}

TEST_F(AttrBrowserWindowTest, CloneShowsTheSameView)
{
    CVectorGeoLayer* layer = MakeTable(50);
    CAttrBrowser* b = Browser(layer);
    // Removes "_obj", so the clone must copy the changed column set and not build the default
    // three again.
    b->GetSettings()->m_fields.pop_back();
    b->GetSettings()->m_fields[0]->header = u"Номер"_s;
    b->SetZoomPercent(130);
    b->m_horScroll = 4;
    b->m_sortedRows = std::make_unique<std::vector<CVectorObjIndex*>>();
    // Index i holds UID 50 - i, so index 10 is UID 40.
    for (int64_t uid = 50; uid >= 1; --uid) b->m_sortedRows->push_back(layer->GetObjectById(uid));
    b->m_topRow = 10;  // list index of UID 40
    b->m_topOrdinal = 10;
    std::unique_ptr<CAttrBrowser> c(static_cast<CAttrBrowser*>(b->CloneThisFrame()));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetLayer(), layer);
    ASSERT_EQ(c->GetSettings()->m_fields.size(), 2u);
    EXPECT_EQ(c->GetSettings()->m_fields[0]->header, u"Номер"_s);
    EXPECT_DOUBLE_EQ(c->GetViewScale(), b->GetViewScale());
    EXPECT_DOUBLE_EQ(c->m_horScroll, 4);
    EXPECT_FALSE(c->m_sortedRows);
    // The clone has no sorted list, so an index would mean another row there. The top row is
    // turned from index 10 into UID 40, which keeps the same object on top.
    EXPECT_EQ(c->m_topRow, 40);
    EXPECT_EQ(c->m_topOrdinal, 10);
    EXPECT_EQ(m_gis->GetFrameByName(c->GetName()) != nullptr, true);
}

// A widget that is its own plat::CWnd and notes the number and wParam of each message before
// passing it on to the base class.
class RecordingWindow : public QWidget, public plat::CWnd {
public:
    RecordingWindow() : plat::CWnd(this) {}
    std::vector<std::pair<UINT, WPARAM>> messages;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        messages.emplace_back(message, wParam);
        return plat::CWnd::WindowProc(message, wParam, lParam);
    }
};

TEST_F(AttrBrowserWindowTest, ClosingAsksOnlyForTheLastTableAndTheLayerClosingClosesTheChild)
{
    CVectorGeoLayer* layer = MakeTable(3);
    CAttrBrowser* one = Browser(layer);
    CAttrBrowser* two = Browser(layer);
    // Both tables are registered because the closing question depends on whether another frame
    // still shows the layer.
    m_gis->AddGisFrame(one);
    m_gis->AddGisFrame(two);
    int asked = 0;
    int answer = plat::IDNO;
    // Answers in place of a dialog. The variables are captured by reference, so changing answer
    // below changes the next reply.
    plat::SetMessageBoxHook([&](QWidget*, const QString&, const QString&, UINT) {
        ++asked;
        return answer;
    });
    // The second table still shows the layer, so this one may close without a question.
    EXPECT_TRUE(one->CanCloseNow());
    EXPECT_EQ(asked, 0);
    // Takes the first table out of the engine's frames, which leaves the second as the last one
    // over the layer.
    m_gis->OnDeleteGisFrame(one);
    answer = plat::IDCANCEL;
    // Cancel keeps the table open; No, tried next, lets it close.
    EXPECT_FALSE(two->CanCloseNow());
    EXPECT_EQ(asked, 1);
    answer = plat::IDNO;
    EXPECT_TRUE(two->CanCloseNow());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(two->GetLayer(), layer);  // No keeps the layer (open)

    // The layer closing: the table forgets it and asks for its child to close.
    RecordingWindow main;
    // The table's request to close its child goes to the main window, so the recorder has to be in
    // place before the layer closes.
    m_gis->SetMainWindow(&main);
    CAttrBrowser* shown = Shown(layer);
    CGeoLayersArray closing;
    closing.Add(layer);
    shown->OnLayersClosing(&closing);
    EXPECT_EQ(shown->GetLayer(), nullptr);
    // Checked with an assert because back() on an empty list is undefined.
    ASSERT_FALSE(main.messages.empty());
    EXPECT_EQ(main.messages.back().first, UINT(0x0400 + 105));
    EXPECT_EQ(main.messages.back().second, WPARAM(6));
    CGeoLayersArray shownLayers;
    shown->GetGeoLayers(&shownLayers);
    EXPECT_TRUE(shownLayers.isEmpty());
    shown->FullRedraw();  // nothing to draw, nothing read
    // The recorder is a local object, so the engine must drop its pointer before the scope ends.
    m_gis->SetMainWindow(nullptr);
}

}  // namespace
