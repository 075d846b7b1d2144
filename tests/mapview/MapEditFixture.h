// A map over layers in a scratch folder for the editing tests: window (px, py) is map
// (px, 200 - py); layers are stored files, saved and read back with a loader of their own.
#pragma once
#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/MapSettings.h"
#include "core/undo/Undo.h"
#include "foundation/resource/GRString.h"
#include "foundation/resource/ResourceModule.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "platform/ui/Keys.h"
#include "model/ObjectTestSupport.h"
#include "model/attrs/AttrField.h"
#include "model/attrs/Attributes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// Lets an editing test put a map and its layers into a known state, act on them, and check the
// outcome in the undo history, the change notices and the stored files. MapEditTest builds the
// engine, a 200 x 200 map and a notice recorder in SetUp; Add puts objects into the engine's
// cache, Save writes them out, and Stored reads the files back through a separate cache. A gesture
// is either set straight into the map's fields, through CEditMap or Digitise, or played as Qt
// mouse events, which need OpenWindow first. TearDown puts back the static hooks and dialogs that
// SetUp saved.
class CEditMap : public CPlainMap {
public:
    CEditMap(CGisMain* gis, CMapSettings* s) : CPlainMap(gis, s, QStringLiteral("Карта")) {}
    // Writes the view fields directly and draws nothing, so a test that depends on the drawn
    // picture must call Draw afterwards.
    void SetView(double x, double y, double zoom)
    {
        m_viewX = x;
        m_viewY = y;
        m_viewScale = zoom;
    }
    void SetTarget(int64_t uid) { m_targetLayerUid = uid; }
    // Sets the mode and the drag state without running a mode change, so a test can start in the
    // middle of a gesture.
    void SetState(int mode, int state)
    {
        m_mode = mode;
        m_dragState = state;
    }
    void SetKind(int kind) { m_newObjectKind = kind; }
    void SetModifiers(Qt::KeyboardModifiers m) { m_modifiers = m; }
    // Returns a reference: changes made through it act on the map's own state.
    CObjectPointState& PointState() { return m_objectPointState; }
};

// Records every change notice with the history size at the time of the call.
class CNoticePlugin : public CPluginInfo2 {
public:
    // Only the base class gets gis here. The recorder's own m_gis stays null until SetUp assigns
    // it, and OnObjectChanged dereferences it.
    explicit CNoticePlugin(CGisMain* gis) : CPluginInfo2(gis, nullptr) {}
    struct SNotice {
        int code;
        QString title;
        int history;
        // The number of elements in the undo step, or -1 when the notice came without one; 0
        // therefore means a step that exists but is empty.
        int elements;
    };
    std::vector<SNotice> m_notices;
    // The step count is read during the call, so a test can tell a notice sent before the step
    // entered the history from one sent after it.
    void OnObjectChanged(int sourceType, void*, int code, CUndoInstance* undo) override
    {
        EXPECT_EQ(sourceType, 1);
        m_notices.push_back({code, undo ? undo->m_title : QString(), m_gis->GetUndo()->GetStepsCount(),
                              undo ? int(undo->m_elements.size()) : -1});
    }
    std::vector<int> Codes() const
    {
        std::vector<int> c;
        for (const SNotice& n : m_notices) c.push_back(n.code);
        return c;
    }
    CGisMain* m_gis = nullptr;
};

using namespace Qt::StringLiterals;

using Ring = std::vector<std::pair<double, double>>;

class MapEditTest : public EngineTest {
protected:
    // Declared first, so it is destroyed after the other members of this class; the folder and the
    // layer files in it go with it.
    QTemporaryDir m_dir;
    std::unique_ptr<CResourceModule> m_lookpack;
    std::unique_ptr<CEditMap> m_map;
    // The file base of each layer made by NewLayer. ReadStored looks layers up with at(), which
    // throws for a layer that was opened in another way.
    std::map<const CVectorGeoLayer*, QString> m_bases;
    std::unique_ptr<CNoticePlugin> m_plugin;
    decltype(CPlainMap::SHooks::sm_getGridStep) m_oldGrid = nullptr;

    void SetUp() override
    {
        EngineTest::SetUp();
        QString why;
        m_lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"), &why);
        ASSERT_TRUE(m_lookpack) << why.toStdString();
        CResourceModule::SetDefault(m_lookpack.get());
        m_gis->CreateVectorStore();
        m_gis->CreateStandardStyleCatalog();
        // Answers a retry question with no, so a test does not wait for a user when a file cannot
        // be opened.
        CVectorLayerStorageFile::SetRetryQuestion([](const QString&) { return false; });
        m_map = std::make_unique<CEditMap>(m_gis.get(), new CMapSettings);
        m_map->GetMapSettings()->VectorRenderingQuality = 0;
        ASSERT_EQ(m_map->SetTargetSize(200, 200, false), nullptr);
        // The view's corner is map (0, 200) at scale 1, which makes M and Window exact inverses:
        // window (30, 50) is map (30, 150).
        m_map->SetView(0, 200, 1);
        m_plugin = std::make_unique<CNoticePlugin>(m_gis.get());
        // Set before the plugin is registered, because a notice that arrived earlier would go
        // through a null pointer.
        m_plugin->m_gis = m_gis.get();
        ASSERT_TRUE(m_gis->PluginAddVirtual(m_plugin.get()));
        // The hook is static and outlives the test, so its value is kept here for TearDown to put
        // back.
        m_oldGrid = CPlainMap::SHooks::sm_getGridStep;
        // No real dialog runs here: each test sets the answers it needs.
        m_dialogs = {CPlainMap::SEditDialogs::sm_rectangleSize, CPlainMap::SEditDialogs::sm_textEdit,
                     CPlainMap::SEditDialogs::sm_objectStyle, CPlainMap::SEditDialogs::sm_editFrame,
                     CPlainMap::SEditDialogs::sm_pointCoordinates};
        CPlainMap::SEditDialogs::sm_rectangleSize = nullptr;
        CPlainMap::SEditDialogs::sm_textEdit = nullptr;
        CPlainMap::SEditDialogs::sm_objectStyle = nullptr;
        CPlainMap::SEditDialogs::sm_editFrame = nullptr;
        CPlainMap::SEditDialogs::sm_pointCoordinates = nullptr;
    }
    // SetUp fills this by position, so the members must stay in the order of its initialiser list:
    // rectangle, text, style, frame, coordinates.
    struct SDialogs {
        decltype(CPlainMap::SEditDialogs::sm_rectangleSize) rectangle;
        decltype(CPlainMap::SEditDialogs::sm_textEdit) text;
        decltype(CPlainMap::SEditDialogs::sm_objectStyle) style;
        decltype(CPlainMap::SEditDialogs::sm_editFrame) frame;
        decltype(CPlainMap::SEditDialogs::sm_pointCoordinates) coordinates;
    } m_dialogs;
    // The order matters: the plugin is removed while the engine and the plugin both exist, the map
    // goes before the widget that its window was created under, and the engine's own TearDown
    // comes last because the steps before it still use m_gis.
    void TearDown() override
    {
        if (m_map) m_map->GetMapSettings()->SnapMode = 0;
        CPlainMap::SHooks::sm_getGridStep = m_oldGrid;
        CPlainMap::SEditDialogs::sm_rectangleSize = m_dialogs.rectangle;
        CPlainMap::SEditDialogs::sm_textEdit = m_dialogs.text;
        CPlainMap::SEditDialogs::sm_objectStyle = m_dialogs.style;
        CPlainMap::SEditDialogs::sm_editFrame = m_dialogs.frame;
        CPlainMap::SEditDialogs::sm_pointCoordinates = m_dialogs.coordinates;
        m_gis->PluginRemoveVirtual(m_plugin.get());
        m_map.reset();
        m_parent.reset();
        CResourceModule::SetDefault(nullptr);
        CVectorLayerStorageFile::SetRetryQuestion(nullptr);
        EngineTest::TearDown();
    }

    CVectorLoader* Loader() { return m_gis->GetVectorLoaderObject(); }

    // A stored layer with one integer column, opened in the engine and shown on the map.
    CVectorGeoLayer* NewLayer(const QString& name, bool show = true)
    {
        const QString base = m_dir.filePath(name);
        CVectorLayerStorageFile storage(base);
        CAttrsDescription columns;
        // Column 0, the one that Add fills with its argument n.
        columns.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("N")));
        columns.CountDispsAndSize();
        CGisError* e = Loader()->CreateNewLayer(&storage, 3, nullptr, &columns);
        EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
        CVectorGeoLayer* layer = nullptr;
        e = m_gis->OpenVectorLayer(storage, &layer);
        EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
        // The EXPECT checks above let the function run on after a failure, so a failed open ends
        // here and the test gets null.
        if (!layer) return nullptr;
        // Recorded even when the layer is not shown, so Stored works for layers that are off the
        // map.
        m_bases[layer] = base;
        if (show) Show(layer);
        return layer;
    }
    // Makes a new map entry on each call, so one layer can be shown several times with different
    // settings. The entry is returned for the test to adjust.
    CVectorMapLayer* Show(CVectorGeoLayer* layer)
    {
        CVectorMapLayer* e = CVectorMapLayer::sCreate(layer);
        m_map->AddLayer(e, false);
        return e;
    }
    static CVectorPoint M(double px, double py) { return CVectorPoint{px, 200 - py, 0, 0}; }
    // One object of one primitive, vertices given in window pixels.
    CVectorObject* Add(CVectorGeoLayer* layer, int type, const std::vector<Ring>& parts, int n = 0)
    {
        // The uid comes from the loader, so a test must take it from the returned object and not
        // assume a number.
        int64_t uid = 0;
        EXPECT_EQ(Loader()->GetNewObjectUID(layer, &uid, 1), nullptr);
        CVectorObject* o = layer->CreateNewObject(uid, nullptr, 3);
        CVectorPrimitive p;
        p.m_type = type;
        for (const Ring& r : parts) {
            // Points carry no part sizes. A polygon with a 4-point outline and a 4-point hole gets
            // sizes {4, 4} and 8 points in one flat list.
            if (type != CVectorPrimitive::TYPE_POINT) p.m_partSizes.push_back(int(r.size()));
            for (auto [x, y] : r) p.m_points.push_back(M(x, y));
        }
        o->m_primitives.push_back(std::move(p));
        o->m_style.SetPolyFillStyleSolid(0xFF00FF00);
        o->m_attributes->SetInt(0, n);
        // The entry's box is computed from the points, so this has to follow the move of the
        // primitive into the object.
        o->m_entry->CalcMinMax();
        m_gis->GetVectorCache()->AddObject(o, false);
        return o;
    }
    // An ASSERT inside a helper leaves only the helper: the test records the failure but runs on.
    void Draw() { ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr); }
    void Save(CVectorGeoLayer* layer)
    {
        // Stored reads files, so an object from Add is not found there until this has run. The
        // failure text is built only when the assertion fails, when e is not null.
        CGisError* e = Loader()->SaveLayer(layer);
        ASSERT_EQ(e, nullptr) << e->m_text.toStdString();
    }
    // The stored objects of the layer's files, read by a loader and cache of their own.
    std::map<int64_t, std::vector<CVectorPrimitive>> Stored(const CVectorGeoLayer* layer)
    {
        std::map<int64_t, std::vector<CVectorPrimitive>> out;
        // Copies the primitives out by value, because the loaded objects belong to a cache that
        // ends with ReadStored.
        ReadStored(layer, [&](CVectorObject* o) { out[o->m_uid] = o->m_primitives; });
        return out;
    }
    std::map<int64_t, CVectorObjectStyle> StoredStyles(const CVectorGeoLayer* layer)
    {
        std::map<int64_t, CVectorObjectStyle> out;
        ReadStored(layer, [&](CVectorObject* o) { out[o->m_uid] = o->m_style; });
        return out;
    }
    // Opens the layer's files a second time and passes each loaded object to take. The engine's
    // cache is not involved, so unsaved changes do not show. The object is valid only during the
    // call, so take must copy what it needs.
    template <class F>
    void ReadStored(const CVectorGeoLayer* layer, F&& take)
    {
        // The loader keeps a pointer to this cache, so the cache is declared first and destroyed
        // last. The layer sits in an inner scope and goes before both.
        CVectorCache cache(m_gis.get(), CVectorCache::kDefaultMaxSize);
        CVectorLoader loader(m_gis.get(), &cache);
        {
            CVectorGeoLayer read(m_gis.get());
            read.m_layerStorage = new CVectorLayerStorageFile(m_bases.at(layer));
            CGisError* e = loader.OpenLayer(&read);
            EXPECT_EQ(e, nullptr);
            if (e) return;
            // The entries are collected first, so that no object is loaded while the layer is
            // still being walked.
            std::vector<CVectorObjIndex*> entries;
            read.ForEachEntry([&](CVectorObjIndex* x) { entries.push_back(x); });
            for (CVectorObjIndex* x : entries) {
                // An entry without geometry is passed over, so its uid is absent from the result
                // rather than present with an empty list.
                if (!x->HasGeometry()) continue;
                EXPECT_EQ(loader.LoadSingleObject(&read, x, CVectorLoader::LOAD_MAP), nullptr);
                if (x->m_object) take(x->m_object);
            }
            loader.FinalizeLayerLoad();
        }
    }
    // The window points of a stored primitive.
    static Ring Window(const CVectorPrimitive& p)
    {
        Ring r;
        for (const CVectorPoint& v : p.m_points) r.emplace_back(v.x, 200 - v.y);
        return r;
    }
    // Compares point by point, so a ring with the same shape but another first vertex or direction
    // fails. The size is asserted first because the loop indexes both lists.
    static void ExpectRing(const Ring& actual, const Ring& expected)
    {
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i) {
            EXPECT_NEAR(actual[i].first, expected[i].first, 1e-9) << i;
            EXPECT_NEAR(actual[i].second, expected[i].second, 1e-9) << i;
        }
    }
    int History() const { return m_gis->GetUndo()->GetStepsCount(); }
    // Gives the newest step's title, and an empty string when there is no history.
    QString LastTitle() const
    {
        CUndo* u = m_gis->GetUndo();
        return u->GetStepsCount() ? u->GetStep(u->GetStepsCount() - 1)->m_title : QString();
    }
    bool UndoLast() { return m_gis->GetUndo()->DoUndo(m_gis.get(), true); }
    // The map's window, driven by mouse events as Qt delivers them; the map clock stands still
    // until a test moves it on.
    std::unique_ptr<QWidget> m_parent;
    QWidget* m_window = nullptr;
    // The button state that Send reports with an event. Qt counts a button as held in its press
    // event and as up in its release event, so Press sets this before sending and Release clears
    // it before sending.
    bool m_held = false;
    // Keeps widget and target both at 200 x 200, so event positions are map pixels. The target
    // size is set again after the resize, and the clock is stopped at 1000.
    void OpenWindow()
    {
        m_parent = std::make_unique<QWidget>();
        m_parent->resize(200, 200);
        ASSERT_TRUE(m_map->CreateFrameWindow(m_parent.get()));
        m_window = m_map->GetSafeHwnd();
        ASSERT_TRUE(m_window);
        m_window->resize(200, 200);
        ASSERT_EQ(m_map->SetTargetSize(200, 200, false), nullptr);
        m_map->UseManualClock(1000);
    }
    void Send(QEvent::Type type, double x, double y, Qt::MouseButton button, Qt::KeyboardModifiers mods)
    {
        const QPointF local(x, y);
        QMouseEvent e(type, local, m_window->mapToGlobal(local), button, m_held ? Qt::LeftButton : Qt::NoButton, mods);
        // sendEvent delivers at once, so the map has handled the event when Send returns.
        QApplication::sendEvent(m_window, &e);
    }
    void MoveTo(double x, double y, Qt::KeyboardModifiers mods = {}) { Send(QEvent::MouseMove, x, y, Qt::NoButton, mods); }
    void Press(double x, double y, Qt::KeyboardModifiers mods = {})
    {
        // The pointer arrives with the button up first, as a real one would, so the map has seen
        // the position before the press.
        MoveTo(x, y, mods);
        m_held = true;
        Send(QEvent::MouseButtonPress, x, y, Qt::LeftButton, mods);
    }
    void Release(double x, double y, Qt::KeyboardModifiers mods = {})
    {
        m_held = false;
        Send(QEvent::MouseButtonRelease, x, y, Qt::LeftButton, mods);
    }
    void Click(double x, double y, Qt::KeyboardModifiers mods = {})
    {
        Press(x, y, mods);
        Release(x, y, mods);
    }
    // Qt's own sequence: press, release, double click, release. The double-click event takes the
    // place of the second press.
    void DoubleClick(double x, double y, Qt::KeyboardModifiers mods = {})
    {
        Click(x, y, mods);
        m_held = true;
        Send(QEvent::MouseButtonDblClick, x, y, Qt::LeftButton, mods);
        Release(x, y, mods);
    }
    // A press that waits out the hold time before it drags.
    void HoldAndDrag(double x0, double y0, double x1, double y1, Qt::KeyboardModifiers mods = {})
    {
        Press(x0, y0, mods);
        // The manual clock does not run between events, so without this step the moves below would
        // come before the hold time is over.
        m_map->AdvanceClock(m_map->GetMapSettings()->DelayBeforeBeginMoving);
        // Two moves, one to begin the drag and one to carry it on: from (10, 10) to (50, 30) the
        // pointer passes (30, 20).
        MoveTo((x0 + x1) / 2, (y0 + y1) / 2, mods);
        MoveTo(x1, y1, mods);
        Release(x1, y1, mods);
    }

    // Digitised points (window pixels) as the pointer machine leaves them: placed points and the
    // floating one at the last.
    void Digitise(int kind, const Ring& points)
    {
        CPlainMap::CNewObjectPoints& pts = m_map->GetNewObjectPoints();
        // Drops the points of an earlier call, so a test may digitise several objects in turn. No
        // window or mouse event is needed.
        pts.Reset();
        for (auto [x, y] : points) pts.Add(M(x, y), true);
        m_map->SetKind(kind);
        m_map->SetState(CPlainMap::MODE_CREATE_OBJECT, 20);
    }
};
