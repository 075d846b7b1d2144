// Engine frames for the main frame's child windows: a small map-type and a table-type frame
// class registered under their own names, with content that travels in their "GisFrame"
// element, and a fixture that gives the frame its map and table factories.
#pragma once
#include "AppTestSupport.h"
#include "app/ChildFrame.h"
#include "core/frames/GisFrame.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/MapSettings.h"
#include "foundation/xml/XmlNode.h"
#include "layers/GeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "platform/ui/Commands.h"
#include "platform/ui/FileDialog.h"

#include <QMdiArea>
#include <QPainter>

namespace apptest {

using namespace Qt::StringLiterals;

// Stands in for real map and table windows, so that tests of the main frame can watch creation,
// cloning, closing, commands and project XML without drawing anything. FrameTest registers the
// class under two names and puts factories into the main frame's hooks; newMap and newTable then
// ask the engine for a frame and return the child window around it. A frame's content string is
// written by ExportToXML and read back by ImportFromXML, which lets a test recognise a frame after
// a reload. CProjectPlugin does the same for plug-in settings, and makeLayerFiles puts layer files
// on disk.
class CTestFrame : public CGisFrame, public plat::CCmdTarget {
public:
    // FrameTest resets sm_failWindow but not these two counters, so a test should compare them
    // with values taken at its own start.
    static inline int sm_created = 0;
    static inline int sm_deleted = 0;
    static inline bool sm_failWindow = false;

    // A null engine is accepted and leaves the frame without map settings.
    CTestFrame(CGisMain* gis, int type, const QString& name)
        : CGisFrame(gis, gis ? gis->CreateMapSettings() : nullptr, name)
    {
        m_type = type;
        ++sm_created;
    }
    ~CTestFrame() override { ++sm_deleted; }

    // These must stay equal to the names given to RegisterFrameClass in FrameTest::SetUp. Any type
    // other than TYPE_MAP counts as a table.
    QString GetRuntimeClassName() const override { return m_type == TYPE_MAP ? u"CTestMap"_s : u"CTestTable"_s; }
    void FullRedraw() override { ++m_redraws; }
    bool CanCloseNow() override { return m_canClose; }
    // Copies type, name and content only. The layers, the counters and m_canClose start afresh in
    // the clone.
    CGisFrame* CloneThisFrame() override
    {
        auto* f = new CTestFrame(m_gisMain, m_type, m_name);
        f->m_content = m_content;
        if (m_gisMain) m_gisMain->AddGisFrame(f);
        return f;
    }
    bool CreateFrameWindow(QWidget* parent) override
    {
        // Fails before any widget exists, so nothing is left to clean up.
        if (sm_failWindow) return false;
        auto* w = new QWidget(parent);
        w->setObjectName(u"frame"_s);
        w->setFocusPolicy(Qt::StrongFocus);
        w->installEventFilter(&m_clicks);
        AttachFrameWidget(w);
        return true;
    }
    void DrawIntoTarget(const RECT&, CVectorRenderer*, double, double, double, double) override {}
    void InternalUpdateData() override {}
    void OnLayersClosing(CGeoLayersArray*) override {}
    void OnLayersReverting(CGeoLayersArray*) override {}
    void GetGeoLayers(CGeoLayersArray* layers) override
    {
        for (CGeoLayer* l : m_layers) layers->push_back(l);
    }
    _tagXMLNode* ExportToXML(SGisFrameXMLParams* params) override
    {
        // The base class builds the element and the content is added as a child of it, which is
        // where ImportFromXML looks.
        _tagXMLNode* node = CGisFrame::ExportToXML(params);
        node->AppendChild(u"Content"_s, m_content);
        return node;
    }
    bool ImportFromXML(_tagXMLNode* element, SGisFrameXMLParams* params) override
    {
        if (!CGisFrame::ImportFromXML(element, params)) return false;
        if (const QString* c = element->GetChildValue(u"Content")) m_content = *c;
        // A frame whose content is "refuse" saves normally but fails to load, which gives tests a
        // broken frame on demand. An element without Content leaves m_content as it was.
        return m_content != u"refuse"_s;
    }

    // Commands of the frame: 41000 counts, 40012 (clone) is enabled here.
    const plat::CommandTable* GetCommandTable() const override
    {
        // Built once and shared by all frames; it holds member functions, not objects, so one
        // table serves them all.
        static const plat::CommandTable t = [] {
            plat::CommandTable table;
            table.On<CTestFrame>(41000, &CTestFrame::OnOwn);
            table.OnUpdate<CTestFrame>(40012, &CTestFrame::OnUpdateClone);
            return table;
        }();
        return &t;
    }
    void OnOwn() { ++m_own; }
    void OnUpdateClone(plat::CCmdUI* ui) { ui->Enable(true); }

    struct ClickCounter : QObject {
        int middleDoubleClicks = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // The button is not looked at, so a double click of any button counts. Returning false
            // lets the event go on to the widget.
            if (e->type() == QEvent::MouseButtonDblClick) ++middleDoubleClicks;
            return false;
        }
    } m_clicks;

    QString m_content;
    bool m_canClose = true;
    int m_redraws = 0;
    int m_own = 0;
    // Not owned: the destructor deletes none of them. The table factory adds the layer it was
    // given.
    QList<CGeoLayer*> m_layers;
};

// A plug-in that keeps project settings and logs the commands it sees.
class CProjectPlugin : public CPluginInfo2 {
public:
    CProjectPlugin(CGisMain* gis, const QString& shortName) : CPluginInfo2(gis, nullptr) { m_shortName = shortName; }
    void AppendProjectSettings(_tagXMLNode* node, SGisFrameXMLParams*) override
    {
        // An empty value writes no element, and loading then leaves m_loaded unchanged.
        if (!m_value.isEmpty()) node->AppendChild(u"Value"_s, m_value);
    }
    bool LoadProjectSettings(_tagXMLNode* node, SGisFrameXMLParams*) override
    {
        if (const QString* v = node->GetChildValue(u"Value")) m_loaded = *v;
        return true;
    }
    const plat::CommandTable* GetCommandTable() const override
    {
        static const plat::CommandTable t = [] {
            plat::CommandTable table;
            table.On<CProjectPlugin>(41001, &CProjectPlugin::OnOwn);
            return table;
        }();
        return &t;
    }
    void OnOwn() { ++m_own; }
    // Kept apart so that a test can tell what was read from the project from what it had set
    // itself.
    QString m_value, m_loaded;
    int m_own = 0;
};

class FrameTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        CTestFrame::sm_failWindow = false;
        // Unlike the hooks in installFactories, these creators do not add the frame to the engine.
        CGisFrame::RegisterFrameClass(u"CTestMap"_s, [](CGisMain* g) { return new CTestFrame(g, CGisFrame::TYPE_MAP, {}); });
        CGisFrame::RegisterFrameClass(u"CTestTable"_s,
                                      [](CGisMain* g) { return new CTestFrame(g, CGisFrame::TYPE_ATTR_BROWSER, {}); });
        installFactories();
        plat::SetMessageBoxHook([this](QWidget*, const QString& text, const QString&, UINT) {
            m_messages.push_back(text);
            return plat::IDOK;
        });
    }
    void TearDown() override
    {
        // The class names stay registered until the base teardown is done.
        AppTest::TearDown();
        CGisFrame::UnregisterFrameClass(u"CTestMap"_s);
        CGisFrame::UnregisterFrameClass(u"CTestTable"_s);
        CTestFrame::sm_failWindow = false;
    }
    void installFactories()
    {
        CMainFrame::Hooks().createMap = [](CGisMain* g, bool report) -> CGisFrame* {
            auto* f = new CTestFrame(g, CGisFrame::TYPE_MAP, report ? u"Отчет"_s : QString());
            g->AddGisFrame(f);
            return f;
        };
        CMainFrame::Hooks().createAttrBrowser = [](CGisMain* g, CVectorGeoLayer* layer, const QString&) -> CGisFrame* {
            // The layer is used at once for the frame's name, so it must not be null.
            auto* f = new CTestFrame(g, CGisFrame::TYPE_ATTR_BROWSER, layer->m_name);
            f->m_layers.push_back(layer);
            g->AddGisFrame(f);
            return f;
        };
    }
    CMainFrame* startWithFrames()
    {
        CMainFrame* f = start();
        // Installed again after start(), so the test factories are in force whatever start()
        // leaves in the hooks.
        installFactories();
        return f;
    }
    // The cast is unchecked and holds only while the child contains a CTestFrame; a test that
    // installs another map factory must not use it.
    static CTestFrame* frameOf(CMapChildFrame* c) { return c ? static_cast<CTestFrame*>(c->GetGisFrame()) : nullptr; }
    CMapChildFrame* newMap(const QString& content = QString())
    {
        // The command's result is a pointer passed as an integer, and this cast adjusts no
        // address. It therefore relies on CGisFrame being the first base of CTestFrame.
        auto* frame = reinterpret_cast<CTestFrame*>(m_gis->PerformUIMainFrameCommand(1, 1));
        if (!frame) return nullptr;
        frame->m_content = content;
        return CMapChildFrame::FromWidget(frame->GetSafeHwnd());
    }
    CMapChildFrame* newTable(const QString& layerName)
    {
        CVectorGeoLayer* layer = m_gis->CreateTemporaryGeoLayer(layerName, nullptr);
        auto* frame = reinterpret_cast<CGisFrame*>(m_gis->PerformUIMainFrameCommand(2, LPARAM(layer)));
        return frame ? CMapChildFrame::FromWidget(frame->GetSafeHwnd()) : nullptr;
    }
    // Asks through the same command update that menus use, so m_frame must already exist.
    bool enabled(UINT id)
    {
        plat::CCmdUI ui(id);
        m_frame->GetDispatcher()->Update(ui);
        return ui.m_enabled;
    }

    QStringList m_messages;
};

}  // namespace apptest

#include "model/attrs/AttrsDescription.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"

namespace apptest {

// Layer files at base (no extension): geometry and attributes, or attributes only.
inline void makeLayerFiles(CGisMain* gis, const QString& base, bool withGeometry)
{
    // Creates the vector store only if there is none, so the helper works with a bare engine too.
    if (!gis->GetVectorLoaderObject()) gis->CreateVectorStore();
    CAttrsDescription columns;
    columns.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("N")));
    CVectorLayerStorageFile storage(base);
    // The table part is always made; without geometry the map part is left out, which gives an
    // attributes-only layer.
    const int flags = CVectorLoader::CREATE_TAB | (withGeometry ? CVectorLoader::CREATE_MAP : 0);
    // A null result means success. A failed ASSERT leaves only this function, so the calling test
    // goes on without its files.
    ASSERT_EQ(gis->GetVectorLoaderObject()->CreateNewLayer(&storage, flags, nullptr, &columns), nullptr);
}

}  // namespace apptest
