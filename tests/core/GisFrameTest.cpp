/*
 * Checks how frames live inside the engine: stored to and created from XML, named, linked by
 * dependencies, redrawn, and told about data changes. The tests work in this process on the engine
 * that the base fixture provides. A small frame class with counters stands for a real map window,
 * and a layers control that keeps a log shows which notifications the engine sends. Frames are
 * handed to the engine but stay owned by the test, and destroying one takes it out of the engine's
 * list, so the order in which they are destroyed is part of several checks.
 */
#include "UndoTestSupport.h"

#include "core/frames/GisFrame.h"
#include "core/settings/GisFrameSettings.h"
#include "foundation/xml/XmlNode.h"
#include "platform/text/TextUtil.h"

#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

// Draws nothing and only records what the engine asks of it. With m_notifyOnRedraw set, a redraw
// is passed on to the dependent frames, which is how the cycle test gets two frames to trigger
// each other.
class CTestFrame : public CGisFrame {
public:
    int m_redraws = 0;
    bool m_notifyOnRedraw = false;
    // Plays the part of a reference to another frame as it would be stored in XML.
    // AdjustFrameRefGuids turns it into m_ref once the new frames exist.
    GUID m_refGuid{};
    CGisFrame* m_ref = nullptr;

    CTestFrame(CGisMain* gis, const QString& name) : CGisFrame(gis, new CGisFrameSettings, name) { m_type = 1; }
    QString GetRuntimeClassName() const override { return u"CTestFrame"_s; }
    void FullRedraw() override
    {
        ++m_redraws;
        if (m_notifyOnRedraw) UpdateDependentFrames();
    }
    CGisFrame* CloneThisFrame() override { return nullptr; }
    bool CreateFrameWindow(QWidget* parent) override
    {
        // The widget belongs to its parent. Without a parent the test has to delete it.
        AttachFrameWidget(new QWidget(parent));
        return true;
    }
    void DrawIntoTarget(const RECT&, CVectorRenderer*, double, double, double, double) override {}
    void InternalUpdateData() override
    {
        ++m_updates;
        // Takes a copy of the layer's mark during the update, because the engine clears the mark
        // before the test could look at it.
        m_sawMark = m_watched ? m_watched->m_changeMark : 0;
    }
    int m_updates = 0;
    CVectorGeoLayer* m_watched = nullptr;
    uint32_t m_sawMark = 0;
    void OnLayersClosing(CGeoLayersArray*) override {}
    void OnLayersReverting(CGeoLayersArray*) override {}
    void GetGeoLayers(CGeoLayersArray*) override {}
    void AdjustFrameRefGuids(SGisFrameXMLParams* params) override { m_ref = params->GetGisFrameByGuid(m_refGuid); }
};

// Logs each added, removed or renamed frame by name. Constructing it with the engine is enough to
// receive these calls.
class CTestLayersControl : public CAbstractLayersControl {
public:
    QStringList m_log;
    using CAbstractLayersControl::CAbstractLayersControl;
    void AddFrame(CGisFrame* f) override { m_log << u"add "_s + f->GetName(); }
    void RemoveFrame(CGisFrame* f) override { m_log << u"remove "_s + f->GetName(); }
    void UpdateFrame(CGisFrame*) override {}
    void UpdateFrameName(CGisFrame* f) override { m_log << u"name "_s + f->GetName(); }
    void EnsureFrameIsVisible(CGisFrame*) override {}
    void SetMDIClient(QWidget*) override {}
    void Update() override {}
    void OnFrameActivate(CGisFrame*, bool) override {}
    void OnIdle() override {}
};

class GisFrameTest : public UndoEngineTest {
protected:
    void SetUp() override
    {
        UndoEngineTest::SetUp();
        // Creation from XML finds the class by this name. The registration is not tied to one
        // engine, so TearDown removes it again before the base fixture takes the engine down.
        CGisFrame::RegisterFrameClass(u"CTestFrame"_s, [](CGisMain* gis) { return new CTestFrame(gis, QString()); });
    }
    void TearDown() override
    {
        CGisFrame::UnregisterFrameClass(u"CTestFrame"_s);
        UndoEngineTest::TearDown();
    }
    // The caller owns the frame and must destroy it before the engine goes. The name is taken as
    // given: two frames opened as "M" both keep it.
    CTestFrame* Open(const QString& name)
    {
        auto* f = new CTestFrame(m_gis.get(), name);
        m_gis->AddGisFrame(f);
        return f;
    }
};

}  // namespace

// Restores the same element twice, first while the original frame is still open and then after it
// has gone.
TEST_F(GisFrameTest, ElementRoundTripWithGuidRemapping)
{
    std::unique_ptr<CTestFrame> a(Open(u"Карта"_s));
    std::unique_ptr<_tagXMLNode> element(a->ExportToXML(nullptr));
    ASSERT_EQ(element->m_name, u"GisFrame"_s);
    ASSERT_EQ(element->m_attrs.size(), 3);
    EXPECT_EQ(element->m_attrs[0]->m_name, u"type"_s);
    EXPECT_EQ(*element->GetAttrValue(u"type"), u"CTestFrame"_s);
    EXPECT_EQ(*element->GetAttrValue(u"guid"), plat::GuidToString(a->GetGuid()));
    EXPECT_EQ(element->m_attrs[2]->m_name, u"name"_s);

    // The stored GUID is held by an open frame: the new frame keeps its own, references resolve
    // to it through the remap.
    {
        SGisFrameXMLParams params;
        std::unique_ptr<CGisFrame> b(CGisFrame::CreateGisFrameFromXML(element.get(), &params));
        ASSERT_TRUE(b);
        EXPECT_FALSE(b->GetGuid() == a->GetGuid());
        // The name is taken as well, so a number is added to it.
        EXPECT_EQ(b->GetName(), u"Карта 1"_s);
        EXPECT_EQ(m_gis->GetFramesCount(), 2);
        ASSERT_EQ(params.m_newFrames.size(), 1u);
        // The GUID still belongs to a, but within this load it stands for the frame stored under
        // it. The reference must therefore lead to b and not to a.
        static_cast<CTestFrame*>(b.get())->m_refGuid = a->GetGuid();
        params.AdjustFrameRefGuids();
        EXPECT_EQ(static_cast<CTestFrame*>(b.get())->m_ref, b.get());
        EXPECT_EQ(params.GetGisFrameByGuid(a->GetGuid()), b.get());
    }
    EXPECT_EQ(m_gis->GetFramesCount(), 1);

    // Without a holder the stored GUID and name are taken.
    const GUID stored = a->GetGuid();
    // Destroying a frees its GUID and name. The element does not depend on the frame and can be
    // read again.
    a.reset();
    SGisFrameXMLParams params;
    std::unique_ptr<CGisFrame> c(CGisFrame::CreateGisFrameFromXML(element.get(), &params));
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->GetGuid() == stored);
    EXPECT_EQ(c->GetName(), u"Карта"_s);
    EXPECT_EQ(m_gis->GetFrameByGuid(&stored), c.get());
}

TEST_F(GisFrameTest, UnknownOrUnregisteredTypeCreatesNothing)
{
    // The type must match a registered name exactly, including case: "ctestframe" fails although
    // "CTestFrame" is registered. A refused element leaves no frame in the params or the engine.
    for (const QString& type : {u"CNoSuchFrame"_s, u"CPlainMapX"_s, u"cplainmap"_s, u""_s, u"ctestframe"_s}) {
        _tagXMLNode element;
        element.m_name = u"GisFrame"_s;
        element.AppendAttr(u"type"_s, type);
        element.AppendAttr(u"name"_s, u"x"_s);
        SGisFrameXMLParams params;
        EXPECT_EQ(CGisFrame::CreateGisFrameFromXML(&element, &params), nullptr) << type.toStdString();
        EXPECT_TRUE(params.m_newFrames.empty());
        EXPECT_EQ(m_gis->GetFramesCount(), 0);
    }
    // Without a type attribute nothing is created either, and null params are accepted.
    _tagXMLNode noType;
    EXPECT_EQ(CGisFrame::CreateGisFrameFromXML(&noType, nullptr), nullptr);
}

TEST_F(GisFrameTest, NamesControlsAndArrays)
{
    CTestLayersControl control(m_gis.get());
    std::unique_ptr<CTestFrame> a(Open(u"M"_s));
    std::unique_ptr<CTestFrame> b(Open(u"M"_s));
    b->SetName(u"M"_s);  // its own name: unchanged although a bears it too
    EXPECT_EQ(b->GetName(), u"M"_s);
    // Names are compared without regard to case, so "m" collides with the "M" of the other frame
    // and becomes "m 1". The log has an entry for both renames, even for the one that changed
    // nothing.
    b->SetName(u"m"_s);
    EXPECT_EQ(b->GetName(), u"m 1"_s);
    EXPECT_EQ(control.m_log, QStringList({u"add M"_s, u"add M"_s, u"name M"_s, u"name m 1"_s}));
    b.reset();
    EXPECT_EQ(control.m_log.last(), u"remove m 1"_s);

    CGisFrameArray array;
    // Adding the same frame twice keeps one entry. The array does not own its frames: a is still
    // used after its removal.
    array.AddFrame(a.get());
    array.AddFrame(a.get());
    EXPECT_EQ(array.size(), 1u);
    EXPECT_EQ(array.FindFrame(nullptr), -1);
    array.DeleteFrame(a.get());
    EXPECT_TRUE(array.empty());

    // A copy of a control is not registered: destroying it leaves the original registered.
    { CTestLayersControl copy(control); }
    a->SetName(u"N"_s);
    EXPECT_EQ(control.m_log.last(), u"name N"_s);
}

// Each frame depends on the other. Updating from a redraws b, whose redraw asks for a again; the
// chain has to stop there, leaving b at 1 and a at 0.
TEST_F(GisFrameTest, DependencyCycleEndsAndClosingFrameLeavesTheLists)
{
    std::unique_ptr<CTestFrame> a(Open(u"A"_s));
    auto* b = Open(u"B"_s);
    a->m_notifyOnRedraw = b->m_notifyOnRedraw = true;
    a->AddFrameDependency(b);
    b->AddFrameDependency(a.get());
    a->UpdateDependentFrames();
    EXPECT_EQ(b->m_redraws, 1);
    EXPECT_EQ(a->m_redraws, 0);

    // Deleting b removes it from both lists of a and makes a redraw once, since something it
    // depended on is gone.
    delete b;
    EXPECT_TRUE(a->GetDependencies().empty());
    EXPECT_TRUE(a->GetDependents().empty());
    EXPECT_TRUE(a->IsRedrawPending());
    EXPECT_EQ(a->m_redraws, 1);
}

TEST_F(GisFrameTest, RedrawNewFramesLeavesOnlyTheActiveOne)
{
    SGisFrameXMLParams params;
    std::vector<std::unique_ptr<CTestFrame>> frames;
    for (int i = 0; i < 3; ++i) {
        frames.emplace_back(Open(QString::number(i)));
        // With the value 1 only the active frame may draw, which is frame 1 here.
        frames.back()->GetBaseSettings()->FramesRedraw = 1;
        params.m_newFrames.push_back(frames.back().get());
    }
    frames[1]->OnFrameActivate(true);
    EXPECT_FALSE(frames[0]->CanDrawFramesNow());
    EXPECT_TRUE(frames[1]->CanDrawFramesNow());
    // All three are redrawn exactly once although two of them may not draw while inactive.
    // Afterwards the frame that was active before must be active again.
    params.RedrawNewFrames();
    for (auto& f : frames) EXPECT_EQ(f->m_redraws, 1);
    EXPECT_FALSE(frames[0]->IsActive());
    EXPECT_TRUE(frames[1]->IsActive());
    EXPECT_FALSE(frames[2]->IsActive());
    EXPECT_EQ(m_gis->GetActiveFrame(), frames[1].get());
    EXPECT_EQ(m_gis->GetActiveFrame(2), nullptr);
    frames[2]->GetBaseSettings()->FramesRedraw = 2;
    EXPECT_FALSE(frames[2]->CanDrawFramesNow());

    frames[0]->SetViewPosition(100, 200, 2);
    frames[0]->CreateFrameWindow(nullptr);
    frames[0]->GetSafeHwnd()->resize(40, 20);
    // The view position is the upper left corner and the scale is pixels per unit. Half of the 40
    // by 20 window at scale 2 is 10 by 5 units, so x is 100 + 10 and y is 200 - 5, as y grows
    // upwards.
    const C2DPoint c = frames[0]->GetCenter();
    EXPECT_DOUBLE_EQ(c.x, 110);
    EXPECT_DOUBLE_EQ(c.y, 195);
    frames[0]->SetTargetScale(3, false);
    EXPECT_DOUBLE_EQ(frames[0]->GetLineWidthCoeff(), 6);
    // This window was created without a parent, so nobody else deletes it.
    delete frames[0]->GetSafeHwnd();
}

// The order matters: frames are updated while the layer still carries its mark, and only then are
// mark and source reset. Clearing first would leave m_sawMark at 0.
TEST_F(GisFrameTest, EngineUpdateShowsTheMarksToFramesThenClearsThem)
{
    CVectorGeoLayer* layer = AddLayer(u"/data/a"_s, {});
    std::unique_ptr<CTestFrame> frame(Open(u"A"_s));
    frame->m_watched = layer;
    layer->MarkChanged(CVectorGeoLayer::CHANGE_MAP, frame.get());
    m_gis->SetDataChanged();
    m_gis->InternalUpdateData();
    EXPECT_EQ(frame->m_updates, 1);
    EXPECT_EQ(frame->m_sawMark, uint32_t(CVectorGeoLayer::CHANGE_MAP));
    EXPECT_EQ(layer->m_changeMark, 0u);
    EXPECT_EQ(layer->m_changeSource, CVectorGeoLayer::NoChangeSource());
    EXPECT_FALSE(m_gis->IsDataChanged());
    EXPECT_EQ(layer->m_modifiedFlags, uint32_t(CVectorGeoLayer::CHANGE_MAP));  // unsaved stays
}

namespace {
class CParentWindow : public plat::CWnd {
public:
    std::vector<UINT> m_seen;
    using plat::CWnd::CWnd;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        m_seen.push_back(message);
        // The answer 5 differs from the 0 of an unhandled message, so it can only come from this
        // window.
        return message == 0x0116 || message == 0x0117 ? 5 : plat::CWnd::WindowProc(message, wParam, lParam);
    }
};
}  // namespace

TEST_F(GisFrameTest, MenuInitMessagesGoToTheParentWindow)
{
    auto parentWidget = std::make_unique<QWidget>();
    CParentWindow parent(parentWidget.get());
    // Declared last, the frame is destroyed before the parent window and its widget.
    std::unique_ptr<CTestFrame> frame(Open(u"A"_s));
    ASSERT_TRUE(frame->CreateFrameWindow(parentWidget.get()));
    EXPECT_EQ(frame->SendMessage(0x0116, 1, 2), 5);
    EXPECT_EQ(frame->SendMessage(0x0117, 1, 2), 5);
    // Another message is not passed on: it returns 0 and does not show up in the parent's list.
    EXPECT_EQ(frame->SendMessage(0x0400 + 7, 1, 2), 0);
    EXPECT_EQ(parent.m_seen, std::vector<UINT>({0x0116, 0x0117}));
    // The name goes to the parent's caption.
    frame->SetName(u"Новая"_s);
    EXPECT_EQ(parentWidget->windowTitle(), u"Новая"_s);
}
