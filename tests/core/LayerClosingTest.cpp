// Closing layers with their dependents (asking to save), saving, reverting stored layers in
// place, and attribute-structure changes over layers written by an independent writer.
#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "core/layers/PanelHooks.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/GisFrameSettings.h"
#include "layers/ModifyAttrStructure.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A stored (or, with an empty path, temporary) storage without files whose save is scripted.
class CScriptedStorage : public CVectorLayerStorageFileDummy {
public:
    // The log belongs to the fixture and is shared by the scripted storages and the frames, so its
    // lines show the order of calls between them.
    explicit CScriptedStorage(const QString& path, QStringList* log) : m_log(log) { m_path = path; }
    QString GetStoragePath() const override { return m_path; }
    // The attempt is logged before the outcome, so failed saves show up as well. On failure the
    // layer keeps its modified flags; on success they are cleared here, which is how the engine
    // sees the layer as saved.
    CGisError* SaveLayer(CVectorGeoLayer* layer) override
    {
        *m_log << u"save "_s + layer->m_name;
        if (m_result) return CGisError::Error(m_result, u"CScriptedStorage::SaveLayer, %s", layer->m_name);
        layer->m_modifiedFlags = 0;
        return nullptr;
    }
    // The error code of the next saves: 0 lets them succeed, and 6 stands for a save cancelled by
    // the user.
    int m_result = 0;
    QStringList* m_log;
};

// Stands for a query layer: it depends on any of its sources.
class CDependentLayer : public CVectorGeoLayer {
public:
    CDependentLayer(CGisMain* gis, std::vector<CGeoLayer*> sources) : CVectorGeoLayer(gis), m_sources(std::move(sources))
    {
        m_type = TYPE_QUERY;
    }
    // One source in the set is enough. The answer changes as the set grows, so a layer refused at
    // first can become dependent after another query has been added.
    bool IsDependent(CGeoLayersArray* layers) override
    {
        for (CGeoLayer* s : m_sources)
            if (layers->contains(s)) return true;
        return false;
    }
    // The sources are not owned. A test may fill them after construction, so that a layer can
    // depend on one created later.
    std::vector<CGeoLayer*> m_sources;
};

// A map frame without a window or drawing that just logs the notifications it gets, with its own
// name in front, so that order and number can be compared as text.
class CLogFrame : public CGisFrame {
public:
    CLogFrame(CGisMain* gis, const QString& name, QStringList* log) : CGisFrame(gis, new CGisFrameSettings, name), m_log(log)
    {
        m_type = TYPE_MAP;
    }
    QString GetRuntimeClassName() const override { return u"CLogFrame"_s; }
    void FullRedraw() override {}
    CGisFrame* CloneThisFrame() override { return nullptr; }
    bool CreateFrameWindow(QWidget*) override { return false; }
    void DrawIntoTarget(const RECT&, CVectorRenderer*, double, double, double, double) override {}
    void InternalUpdateData() override {}
    // Reads the names during the notification, which works because the layers still exist at that
    // point; they are deleted after it.
    void OnLayersClosing(CGeoLayersArray* layers) override { *m_log << GetName() + u" closing "_s + names(layers); }
    void OnLayersReverting(CGeoLayersArray* layers) override { *m_log << GetName() + u" reverting "_s + names(layers); }
    void OnLayerModifyStructure(CGeoLayer* layer) override { *m_log << GetName() + u" structure "_s + layer->m_name; }
    void GetGeoLayers(CGeoLayersArray*) override {}
    static QString names(const CGeoLayersArray* layers)
    {
        QStringList n;
        for (CGeoLayer* l : *layers) n << l->m_name;
        return n.join(u',');
    }
    QStringList* m_log;
};

// A virtual plug-in that tries to close layers again from its notification.
class CReenteringPlugin : public CPluginInfo2 {
public:
    explicit CReenteringPlugin(CGisMain* gis) : CPluginInfo2(gis, nullptr) {}
    // The request uses a copy of the list, so a nested close could not alter the list being
    // handled. The size is taken from the original afterwards.
    void OnLayerClose(CGeoLayersArray* layers) override
    {
        CGeoLayersArray again(*layers);
        m_nested = m_pGisMain->DoCloseLayers(&again, false);
        m_seen = int(layers->size());
    }
    // Starts as true, the value the test must not find, so that a notification that does not
    // arrive fails as well as one that is let through.
    bool m_nested = true;
    int m_seen = 0;
};

// One object plays both panels. The overrides serve both roles, so the counts add up the calls
// made to either of them.
class CCountingPanels : public CObjectAttrsPanel, public CSearchPanel {
public:
    void InternalUpdateData() override { ++m_updates; }
    void AddFrame(CGisFrame*) override {}
    void DeleteFrame(CGisFrame*) override {}
    void OnLayersClosing(CGeoLayersArray* layers) override { m_closing.push_back(int(layers->size())); }
    int m_updates = 0;
    std::vector<int> m_closing;
};

// Delegates to the engine's loader and fails the n-th load.
class CFailingLoader : public CVectorLoaderBase {
public:
    // Keeps a pointer to the engine's loader without owning it, so that loader must stay alive
    // while this one is in use.
    explicit CFailingLoader(CVectorLoader* real, int failAt) : m_real(real), m_failAt(failAt) {}
    CGisError* LoadSingleObject(CVectorGeoLayer* layer, CVectorObjIndex* entry, int parts) override
    {
        // Calls count from 1. With failAt 5, loads 1 to 4 are passed on, load 5 reports error 103,
        // and later loads are passed on again.
        if (++m_calls == m_failAt) return CGisError::Error(103, u"CFailingLoader, read failed");
        return m_real->LoadSingleObject(layer, entry, parts);
    }
    CVectorLoader* m_real;
    int m_failAt;
    int m_calls = 0;
};

// Gives a test a full engine with a vector store, a temporary data folder and scripted message-box
// answers. Layers come in two kinds: scripted ones without files, for the order and outcome of
// saves, and stored ones written by a script, for real reading and writing.
class LayerClosingTest : public ::testing::Test {
protected:
    QTemporaryDir m_xdg;
    QTemporaryDir m_data;
    QByteArray m_oldXdg;
    // Held by pointer so that TearDown can end the engine at a chosen moment, before the message
    // hook and the environment are put back.
    std::unique_ptr<CGisMain> m_gis;
    QStringList m_log;
    std::vector<int> m_answers;  // message-box answers, in order (IDOK when used up)
    QStringList m_messages;

    void SetUp() override
    {
        ASSERT_TRUE(m_xdg.isValid() && m_data.isValid());
        m_oldXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_xdg.path()));
        CGisError::SetConsoleDescriptor(-1);
        // Answers message boxes without showing them and records their texts. Each answer is used
        // once, so a second box in a test with one answer gets IDOK.
        plat::SetMessageBoxHook([this](QWidget*, const QString& text, const QString&, UINT) {
            m_messages << text;
            if (m_answers.empty()) return int(plat::IDOK);
            const int a = m_answers.front();
            m_answers.erase(m_answers.begin());
            return a;
        });
        m_gis = std::make_unique<CGisMain>();
        m_gis->LoadResourceModule();
        // The store provides the cache and the loader that stored layers need, so it is created
        // before a test opens one.
        m_gis->CreateVectorStore();
    }
    void TearDown() override
    {
        // The engine goes first, while the hook is still installed and the data folder still set,
        // so that nothing it does on the way out can open a real box or touch the user's own
        // folder.
        m_gis.reset();
        plat::SetMessageBoxHook(nullptr);
        if (m_oldXdg.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", m_oldXdg);
        CGisError::SetConsoleDescriptor(STDOUT_FILENO);
    }

    // A temporary layer is one whose storage path is empty. Storage, name and flags are filled in
    // before the layer joins the engine, and tests do not delete it themselves.
    CVectorGeoLayer* AddScripted(const QString& name, bool temporary, uint32_t modified)
    {
        auto* layer = new CVectorGeoLayer(m_gis.get());
        layer->m_layerStorage = new CScriptedStorage(temporary ? QString() : m_data.filePath(name), &m_log);
        layer->m_name = name;
        layer->m_modifiedFlags = modified;
        m_gis->AddLayer(layer);
        return layer;
    }
    // Valid just for layers made by AddScripted, since the cast is not checked.
    static CScriptedStorage* Scripted(CVectorGeoLayer* layer) { return static_cast<CScriptedStorage*>(layer->m_layerStorage); }

    // A stored layer written by the independent writer and opened by the engine's loader.
    CVectorGeoLayer* OpenStored(const QString& name, const char* kind = "clean")
    {
        // The base path has no extension; the layer's files add their own, such as .geotab. The
        // checks here are non-fatal because a fatal one cannot be used in a function that returns
        // a value.
        const QString base = m_data.filePath(name);
        EXPECT_EQ(QProcess::execute(u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/layers/make_layer.py"), base,
                                                   QString::fromLatin1(kind)}),
                  0);
        auto* layer = new CVectorGeoLayer(m_gis.get());
        layer->m_layerStorage = new CVectorLayerStorageFile(base);
        EXPECT_EQ(m_gis->GetVectorLoaderObject()->OpenLayer(layer), nullptr);
        m_gis->AddLayer(layer);
        return layer;
    }
    // A list of the entries at this moment. The pointers must not be kept over a revert, which
    // reads the layer anew; an entry is then found again by its id.
    std::vector<CVectorObjIndex*> Entries(CVectorGeoLayer* layer)
    {
        std::vector<CVectorObjIndex*> out;
        layer->ForEachEntry([&](CVectorObjIndex* e) { out.push_back(e); });
        return out;
    }
    // Loads just the attribute part, so the row can be read whether or not it was in memory. The
    // result is null for an object without attributes.
    CAttributes* Row(CVectorGeoLayer* layer, CVectorObjIndex* e)
    {
        EXPECT_EQ(layer->LoadObject(e, CVectorObject::PART_TAB), nullptr);
        return e->m_object ? e->m_object->m_attributes : nullptr;
    }
    // Compares addresses and does not read the layer, so it can also be asked about a layer that
    // has been deleted by a close.
    bool IsOpen(CGeoLayer* layer) const
    {
        for (int i = 0; i < m_gis->GetLayersCount(); ++i)
            if (m_gis->GetLayer(i) == layer) return true;
        return false;
    }
};

}  // namespace

TEST_F(LayerClosingTest, CloseWithUnsavedLayersAsksYesNoCancel)
{
    struct Case {
        int answer;
        int saveResult;
        bool closed;
        QStringList log;
    } cases[] = {
        {plat::IDYES, 0, true, {u"save a"_s}},
        {plat::IDNO, 0, true, {}},
        {plat::IDCANCEL, 0, false, {}},
        // The save fails: nothing closes, the layer keeps its changes and the user is told.
        {plat::IDYES, 102, false, {u"save a"_s}},
    };
    for (const Case& c : cases) {
        m_log.clear();
        m_messages.clear();
        // One answer for the question. When the save fails, the message about it comes second and
        // gets IDOK.
        m_answers = {c.answer};
        CVectorGeoLayer* a = AddScripted(u"a"_s, false, 1);
        // Set after the layer exists but before the close, which is what triggers the save.
        Scripted(a)->m_result = c.saveResult;
        const bool result = m_gis->DoCloseLayer(a, true);
        EXPECT_EQ(result, c.closed) << c.answer;
        EXPECT_EQ(m_log, c.log) << c.answer;
        ASSERT_FALSE(m_messages.isEmpty());
        EXPECT_EQ(m_messages.first(), u"Есть несохранённые изменения в слоях. Сохранить их перед закрытием?"_s);
        EXPECT_EQ(IsOpen(a), !c.closed);
        if (c.saveResult) {
            EXPECT_EQ(a->m_modifiedFlags, 1u);
            EXPECT_TRUE(m_gis->IsAnyLayerModified() || a->m_modifiedFlags);
            // The first text is the question, the second names the layer that could not be saved.
            ASSERT_EQ(m_messages.size(), 2);
            EXPECT_TRUE(m_messages[1].contains(u"a"_s) && m_messages[1].startsWith(u"Не удалось сохранить"_s));
        }
        if (!c.closed) {
            // Clears the scripted failure and closes without asking, so that the next case starts
            // with no open layer.
            Scripted(a)->m_result = 0;
            ASSERT_TRUE(m_gis->DoCloseLayer(a, false));
        }
    }
    // An unmodified layer closes without a question.
    m_messages.clear();
    EXPECT_TRUE(m_gis->DoCloseLayer(AddScripted(u"b"_s, false, 0), true));
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_F(LayerClosingTest, SaveFailureOfARealLayerFileKeepsTheLayer)
{
    CVectorGeoLayer* layer = OpenStored(u"real"_s);
    CVectorObjIndex* e = Entries(layer).front();
    CAttributes* row = Row(layer, e);
    ASSERT_TRUE(row);
    // Changing the value alone does not make the layer modified; the call below marks the row and
    // gives the close a reason to ask.
    row->SetInt(0, 4242);
    ASSERT_EQ(e->m_object->MarkTabAsModified(nullptr), nullptr);
    // The attribute file replaced by a folder: no write can go through, even as root.
    ASSERT_TRUE(QFile::remove(m_data.filePath(u"real.geotab"_s)));
    ASSERT_TRUE(QDir(m_data.path()).mkdir(u"real.geotab"_s));
    m_answers = {plat::IDYES};
    // The answer was yes, the save failed, and so the close is refused instead of dropping the
    // changes.
    EXPECT_FALSE(m_gis->DoCloseLayer(layer, true));
    EXPECT_TRUE(IsOpen(layer));
    EXPECT_NE(layer->m_modifiedFlags, 0u);
    ASSERT_TRUE(e->m_object && e->m_object->m_attributes);
    // The edited value must still be in memory, since it now exists nowhere else.
    EXPECT_EQ(e->m_object->m_attributes->GetInt(0), 4242);
    CGeoLayersArray set;
    set.Add(layer);
    CGeoLayersArray failed;
    // The direct save reports the same failure in two ways: through its result and through the
    // list of layers that were not saved.
    EXPECT_FALSE(m_gis->SaveVectorLayers(&set, &failed));
    EXPECT_EQ(failed, set);
    EXPECT_FALSE(m_gis->SaveAll(false));
}

TEST_F(LayerClosingTest, SaveOrderFailuresAndCancel)
{
    // Added first but expected to be saved last, so the order in the log cannot come from the
    // order of adding.
    CVectorGeoLayer* temp = AddScripted(u"temp"_s, true, 1);
    CVectorGeoLayer* stored = AddScripted(u"stored"_s, false, 2);
    CVectorGeoLayer* broken = AddScripted(u"broken"_s, false, 1);
    CVectorGeoLayer* clean = AddScripted(u"clean"_s, false, 0);
    Scripted(broken)->m_result = 102;
    CGeoLayersArray set;
    for (CVectorGeoLayer* l : {temp, stored, broken, clean}) set.Add(l);
    CGeoLayersArray failed;
    EXPECT_FALSE(m_gis->SaveVectorLayers(&set, &failed));
    // Stored layers first, the failure does not stop the others, the clean one is not saved.
    EXPECT_EQ(m_log, (QStringList{u"save stored"_s, u"save broken"_s, u"save temp"_s}));
    EXPECT_EQ(failed, CGeoLayersArray() << broken);
    // The failed layer keeps its flag, so the engine still counts as modified although the other
    // two were saved.
    EXPECT_TRUE(m_gis->IsAnyLayerModified());

    // A cancelled save (code 6) stops everything.
    m_log.clear();
    Scripted(broken)->m_result = 6;
    // Marked again so that there is a layer left after the broken one. The cancel is proved by its
    // missing save; the stored layer does not appear because it was saved before.
    temp->m_modifiedFlags = 1;
    EXPECT_FALSE(m_gis->SaveAll(false));
    EXPECT_EQ(m_log, QStringList{u"save broken"_s});
    Scripted(broken)->m_result = 0;
    // With the failure removed, the two layers still modified are both saved and no flag remains.
    EXPECT_TRUE(m_gis->SaveAll(false));
    EXPECT_FALSE(m_gis->IsAnyLayerModified());
}

TEST_F(LayerClosingTest, ClosureOfDependentsOneNotificationAndNoReentry)
{
    CVectorGeoLayer* base = AddScripted(u"base"_s, false, 0);
    CVectorGeoLayer* other = AddScripted(u"other"_s, false, 1);
    // q3 comes before q2 in the list: the scan starts over after each addition.
    auto* q3 = new CDependentLayer(m_gis.get(), {});
    auto* q1 = new CDependentLayer(m_gis.get(), {base});
    auto* q2 = new CDependentLayer(m_gis.get(), {base});
    // With base as the start, a single pass over q3, q1, q2 would add q1 and q2 but miss q3, which
    // was looked at before its source q2 joined. The next pass finds it.
    q3->m_sources = {q2};
    q1->m_name = u"q1"_s;
    q2->m_name = u"q2"_s;
    q3->m_name = u"q3"_s;
    for (CGeoLayer* q : {static_cast<CGeoLayer*>(q3), static_cast<CGeoLayer*>(q1), static_cast<CGeoLayer*>(q2)})
        m_gis->AddLayer(q);
    // Frames and the plug-in live on the stack and are registered by address, so they are taken
    // out again at the end of the test, before they are destroyed.
    CLogFrame f1(m_gis.get(), u"f1"_s, &m_log);
    CLogFrame f2(m_gis.get(), u"f2"_s, &m_log);
    m_gis->AddGisFrame(&f1);
    m_gis->AddGisFrame(&f2);
    CReenteringPlugin plugin(m_gis.get());
    ASSERT_TRUE(m_gis->PluginAddVirtual(&plugin));

    // Only a query layer over a modified layer: no question, the source stays.
    auto* q4 = new CDependentLayer(m_gis.get(), {other});
    q4->m_name = u"q4"_s;
    m_gis->AddLayer(q4);
    // Nothing asked for saving here: the query layer has no changes of its own, and its modified
    // source is not being closed.
    EXPECT_TRUE(m_gis->DoCloseLayer(q4, true));
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_TRUE(IsOpen(other));

    // Closing q4 notified the frames too, and those lines must not mix with the ones checked
    // below.
    m_log.clear();
    CCountingPanels panels;
    m_gis->SetObjectAttributesInfo(&panels);
    m_gis->SetSearchDialog(&panels);
    CGeoLayersArray set;
    set.Add(base);
    EXPECT_TRUE(m_gis->DoCloseLayers(&set, true));
    // One notification with the complete set of base and three queries, rather than one for each
    // layer.
    EXPECT_EQ(panels.m_closing, std::vector<int>{4});
    EXPECT_EQ(panels.m_updates, 1);
    // The panels object is local, so the engine lets go of it before it leaves its scope.
    m_gis->SetObjectAttributesInfo(nullptr);
    m_gis->SetSearchDialog(nullptr);
    // The caller's set is extended in place: it went in with base alone and comes back with the
    // dependents added. Its layers are deleted by then, so just its size is read.
    EXPECT_EQ(set.size(), 4);
    // Frames from the last registered to the first, each once with all four.
    ASSERT_EQ(m_log.size(), 2);
    EXPECT_TRUE(m_log[0].startsWith(u"f2 closing base,"_s));
    EXPECT_TRUE(m_log[1].startsWith(u"f1 closing base,"_s));
    for (const char* n : {"q1", "q2", "q3"}) EXPECT_TRUE(m_log[0].contains(QString::fromLatin1(n)));
    EXPECT_FALSE(plugin.m_nested);  // the nested request was refused
    // The plug-in saw all four layers even after its own nested attempt, so the refusal did not
    // disturb the close in progress.
    EXPECT_EQ(plugin.m_seen, 4);
    EXPECT_EQ(m_gis->GetLayersCount(), 1);
    // The modified but unrelated layer stays open, which also shows that its changes did not hold
    // up the close.
    EXPECT_EQ(m_gis->GetLayer(0), other);
    EXPECT_TRUE(m_gis->PluginRemoveVirtual(&plugin));
    m_gis->OnDeleteGisFrame(&f1);
    m_gis->OnDeleteGisFrame(&f2);
}

TEST_F(LayerClosingTest, RevertInPlaceKeepsAddressAndUid)
{
    CVectorGeoLayer* layer = OpenStored(u"rev"_s);
    CVectorGeoLayer* temp = AddScripted(u"temp"_s, true, 1);
    CLogFrame frame(m_gis.get(), u"f"_s, &m_log);
    m_gis->AddGisFrame(&frame);
    const int64_t uid = layer->m_uid;
    const int count = int(Entries(layer).size());
    CVectorObjIndex* e = Entries(layer)[2];
    // The id is kept because the entry itself does not survive the revert.
    const int64_t objectId = e->m_uid;
    CAttributes* row = Row(layer, e);
    ASSERT_TRUE(row);
    // The stored value is read first and the edit is one above it, so the two differ whatever the
    // file contains.
    const int32_t stored = row->GetInt(0);
    row->SetInt(0, stored + 1);
    ASSERT_EQ(e->m_object->MarkTabAsModified(nullptr), nullptr);
    ASSERT_TRUE(CGisMain::HasUnsavedChanges(layer));

    CGeoLayersArray set;
    set.Add(layer);
    set.Add(temp);
    m_gis->DoRevertLayers(&set);
    // The frame hears of the whole requested set once, including the temporary layer that the
    // revert then leaves alone.
    EXPECT_EQ(m_log, QStringList{u"f reverting rev,temp"_s});
    EXPECT_TRUE(IsOpen(layer));
    EXPECT_EQ(layer->m_uid, uid);
    // The layer object is refilled and not replaced, so pointers and ids held elsewhere keep their
    // meaning.
    EXPECT_EQ(m_gis->GetLayerByUID(uid), layer);
    EXPECT_EQ(layer->m_modifiedFlags, 0u);
    EXPECT_EQ(int(Entries(layer).size()), count);
    CVectorObjIndex* again = layer->GetObjectById(objectId);
    ASSERT_TRUE(again);
    // The row has to be loaded again, and the value now comes from the file instead of the
    // discarded edit.
    ASSERT_TRUE(Row(layer, again));
    EXPECT_EQ(again->m_object->m_attributes->GetInt(0), stored);
    EXPECT_EQ(temp->m_modifiedFlags, 1u);  // a temporary layer is skipped
    m_gis->OnDeleteGisFrame(&frame);
}

TEST_F(LayerClosingTest, StructureChangeThatFailsHalfWayLeavesTheLayerAsItWas)
{
    CVectorGeoLayer* layer = OpenStored(u"half"_s);
    CLogFrame frame(m_gis.get(), u"f"_s, &m_log);
    m_gis->AddGisFrame(&frame);
    // A copy, because the layer's own description is changed and put back during the failed call.
    const CAttrsDescription before = layer->m_attrDescription;
    struct Snapshot {
        uint32_t flags;
        int64_t tab;
        QByteArray name;
    };
    // Takes what must not change for the rows. The two loaded bits are masked out because rows may
    // be loaded along the way, which is no change to the data.
    auto snapshot = [&] {
        std::vector<Snapshot> out;
        for (CVectorObjIndex* e : Entries(layer)) {
            const CAttributes* a = e->m_object ? e->m_object->m_attributes : nullptr;
            out.push_back({e->m_flags & 0xFF & ~uint32_t(VOI_TAB_LOADED | VOI_MAP_LOADED), e->m_tabPosition,
                           a ? a->GetBytes(4) : QByteArray()});
        }
        return out;
    };
    // A structure with a new first column and without "Big".
    CModifyAttrStructure structure(layer);
    // Each entry pairs a field with the column it comes from, and -1 means a new column without a
    // source. Erasing index 1 removes "Big"; the insertion then shifts the remaining columns by
    // one.
    structure.m_fields.erase(structure.m_fields.begin() + 1);
    structure.m_fields.insert(structure.m_fields.begin(), {CAttrField(ATTRTYPE_INT, 0, u"New"_s), -1});

    // Wraps the loader the engine already has. GetVectorLoaderObject goes on returning the
    // engine's own one after the swap, which is how it is put back below.
    CFailingLoader failing(m_gis->GetVectorLoaderObject(), 5);
    m_gis->SetVectorStore(m_gis->GetVectorCacheObject(), &failing);
    // Rows 1 to 4 are built, the 5th read fails.
    const auto rowsBefore = snapshot();
    CGisError* error = m_gis->ModifyLayerStructure(layer, &structure);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_code, 103);
    // Restored before the checks, because they read rows again and the wrapper is a local object.
    m_gis->SetVectorStore(m_gis->GetVectorCacheObject(), m_gis->GetVectorLoaderObject());
    EXPECT_EQ(layer->m_attrDescription, before);
    EXPECT_EQ(layer->m_attrDescription.m_recordPosition, before.m_recordPosition);
    // Position 0 and an empty column map mean that no structure change is waiting to be saved.
    EXPECT_EQ(layer->m_storedAttrDescription.m_recordPosition, 0);
    EXPECT_TRUE(layer->m_storedColumnMap.empty());
    const auto rowsAfter = snapshot();
    ASSERT_EQ(rowsAfter.size(), rowsBefore.size());
    for (size_t i = 0; i < rowsAfter.size(); ++i) {
        EXPECT_EQ(rowsAfter[i].flags, rowsBefore[i].flags) << i;
        EXPECT_EQ(rowsAfter[i].tab, rowsBefore[i].tab) << i;
    }
    // Every row still reads with the old structure.
    for (CVectorObjIndex* e : Entries(layer))
        if (e->HasAttributes()) EXPECT_EQ(Row(layer, e)->m_description, &layer->m_attrDescription);
    // The frames heard of it all the same (the dependent query layers' closing comes first).
    EXPECT_EQ(m_log, (QStringList{u"f closing "_s, u"f structure half"_s}));
    m_gis->OnDeleteGisFrame(&frame);
}

TEST_F(LayerClosingTest, TwoStructureChangesMapColumnsToTheStoredDescription)
{
    CVectorGeoLayer* layer = OpenStored(u"two"_s);
    // Values are taken before the change, with all rows loaded through the old structure, and
    // compared by id afterwards.
    std::map<int64_t, std::pair<int32_t, QString>> values;  // id -> (Номер, Name)
    std::map<int64_t, int64_t> positions;
    for (CVectorObjIndex* e : Entries(layer)) {
        if (!e->HasAttributes()) continue;
        CAttributes* a = Row(layer, e);
        values[e->m_uid] = {a->GetInt(0), a->GetString(4)};
        positions[e->m_uid] = e->m_tabPosition;
    }
    // Makes sure that the loops below check a real number of rows and do not pass over an empty
    // map.
    ASSERT_GE(values.size(), 10u);
    // First: a new column in front. Then: drop "Big" (stored column 1).
    CModifyAttrStructure first(layer);
    first.m_fields.insert(first.m_fields.begin(), {CAttrField(ATTRTYPE_DOUBLE, 0, u"Added"_s), -1});
    ASSERT_EQ(m_gis->ModifyLayerStructure(layer, &first), nullptr);
    // Built after the first change has been applied, so its indexes count the new structure: Added
    // is 0, the number column 1 and "Big" 2.
    CModifyAttrStructure second(layer);
    second.m_fields.erase(second.m_fields.begin() + 2);
    ASSERT_EQ(m_gis->ModifyLayerStructure(layer, &second), nullptr);

    EXPECT_EQ(layer->m_attrDescription.GetFieldsCount(), 8);
    EXPECT_EQ(layer->m_attrDescription.GetField(0).m_name, u"Added"_s);
    EXPECT_EQ(layer->m_attrDescription.GetField(2).m_name, u"Area"_s);
    // Maps a present column to its column in the file. The first change gives -1, 0, 1, 2 up to 7;
    // dropping index 2 takes out the 1, which is "Big". Both changes are thus expressed against
    // the file and not against each other.
    EXPECT_EQ(layer->m_storedColumnMap, (std::vector<int>{-1, 0, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(layer->m_storedAttrDescription.GetFieldsCount(), 8);
    // The stored description still has "Big", because the file has not been rewritten and must be
    // read by its own layout.
    EXPECT_EQ(layer->m_storedAttrDescription.GetField(1).m_name, u"Big"_s);
    EXPECT_NE(layer->m_modifiedFlags & CVectorGeoLayer::CHANGE_TAB, 0u);
    for (const auto& [id, v] : values) {
        CVectorObjIndex* e = layer->GetObjectById(id);
        ASSERT_TRUE(e && e->m_object && e->m_object->m_attributes);
        const CAttributes* a = e->m_object->m_attributes;
        EXPECT_EQ(a->m_description, &layer->m_attrDescription);
        EXPECT_EQ(a->GetDouble(0), 0.0);
        EXPECT_EQ(a->GetInt(1), v.first) << id;
        // Column 4 holds the same field as before: one column was added in front of it and one
        // removed.
        EXPECT_EQ(a->GetString(4), v.second) << id;
        // The new row has no place in the file yet, so its position is -1 until it is saved.
        EXPECT_EQ(e->m_tabPosition, -1);
        EXPECT_EQ(e->m_flags & (VOI_TAB_LOADED | VOI_TAB_MODIFIED), uint32_t(VOI_TAB_LOADED | VOI_TAB_MODIFIED));
        // The row still links to the record it replaces.
        EXPECT_EQ(a->m_previous, positions[id]) << id;
    }
}

TEST_F(LayerClosingTest, StructureChangeOnALayerWithoutAttributeFile)
{
    CVectorGeoLayer* layer = OpenStored(u"geo"_s, "geometry_only");
    // A precondition of the test: without it the new attribute file checked below would prove
    // nothing.
    ASSERT_FALSE(layer->m_layerStorage->HasTab());
    CModifyAttrStructure structure(layer);
    structure.m_fields.push_back({CAttrField(ATTRTYPE_STRING, 0, u"Имя"_s), -1});
    ASSERT_EQ(m_gis->ModifyLayerStructure(layer, &structure), nullptr);
    // The file is created by the structure change itself, before the layer is saved. Its
    // description is already written, as its nonzero position shows.
    EXPECT_TRUE(QFile::exists(m_data.filePath(u"geo.geotab"_s)));
    EXPECT_TRUE(layer->m_layerStorage->HasTab());
    ASSERT_EQ(layer->m_attrDescription.GetFieldsCount(), 1);
    EXPECT_NE(layer->m_attrDescription.m_recordPosition, 0);
    int rows = 0;
    for (CVectorObjIndex* e : Entries(layer)) {
        // Entries without geometry get no row, so they are left out of the count that is compared
        // after reopening.
        if (!e->HasGeometry()) continue;
        ASSERT_TRUE(e->m_object && e->m_object->m_attributes);
        EXPECT_EQ(e->m_tabPosition, -1);
        // Marked as modified with no position, so the next save writes the empty rows too.
        EXPECT_TRUE(e->m_flags & VOI_TAB_MODIFIED);
        EXPECT_TRUE(e->m_object->m_attributes->GetString(0).isEmpty());
        ++rows;
    }
    EXPECT_GE(rows, 10);

    // Saved and reopened: every object has its (empty) row in the new file.
    m_answers = {plat::IDYES};
    CGeoLayersArray set;
    set.Add(layer);
    ASSERT_TRUE(m_gis->SaveVectorLayers(&set));
    EXPECT_EQ(layer->m_modifiedFlags, 0u);
    CVectorGeoLayer* again = new CVectorGeoLayer(m_gis.get());
    again->m_layerStorage = new CVectorLayerStorageFile(m_data.filePath(u"geo"_s));
    // The old layer is closed before the new one opens the same files. It was just saved, so the
    // close has no changes to ask about.
    ASSERT_TRUE(m_gis->DoCloseLayer(layer, true));
    ASSERT_EQ(m_gis->GetVectorLoaderObject()->OpenLayer(again), nullptr);
    m_gis->AddLayer(again);
    EXPECT_EQ(again->m_attrDescription.GetFieldsCount(), 1);
    int stored = 0;
    for (CVectorObjIndex* e : Entries(again))
        if (e->HasAttributes()) ++stored;
    // As many rows in the reopened file as were made in memory, so none was lost or added by the
    // save.
    EXPECT_EQ(stored, rows);
}
