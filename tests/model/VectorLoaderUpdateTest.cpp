// A saving child process killed at random moments, and a layer followed while another process
// (or another storage) appends to it: torn appends, damaged frames, shrunk files, conflicts.
#include "ObjectTestSupport.h"
#include "helpers/LayerWriteSupport.h"

#include "model/store/LayerFileFormat.h"
#include "common/Existing.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <map>
#include <random>
#include <set>
#include <thread>

using namespace Qt::StringLiterals;
using namespace layertest;

namespace {

// Keeps the reported lines, so that a test can check both how many there were and what they said.
class CCapturePanel : public CAbstractErrorPanel {
public:
    QStringList m_lines;
    void OnError(CGisError*, const QString& line) override { m_lines << line; }
};

// All tests work on one pair of columns in the layer Shared. Open gives each caller its own
// storage over the same files, so two layers of one test meet only through the files, as two
// processes would. State reads a layer back and checks each object on the way, and RunChild lets
// another process append.
class FollowTest : public EngineTest {
protected:
    QTemporaryDir m_dir;
    std::unique_ptr<CVectorCache> m_cache;
    std::unique_ptr<CVectorLoader> m_loader;
    // Owns the layers; the pointers Open returns stay valid until Close or TearDown.
    std::vector<std::unique_ptr<CVectorGeoLayer>> m_layers;
    QString m_base;

    void SetUp() override
    {
        EngineTest::SetUp();
        m_cache = std::make_unique<CVectorCache>(m_gis.get(), CVectorCache::kDefaultMaxSize);
        m_loader = std::make_unique<CVectorLoader>(m_gis.get(), m_cache.get());
        m_gis->SetVectorStore(m_cache.get(), m_loader.get());
        // Answers in code, so that no test waits for a user.
        CVectorLayerStorageFile::SetRetryQuestion([](const QString&) { return true; });
        m_base = m_dir.filePath(u"Shared"_s);
        CAttrsDescription columns;
        // Two 4-byte integers, read back as columns 0 and 1. They make the 8 bytes that follow the
        // 56-byte row header in the tests below.
        columns.AddField(CAttrField(ATTRTYPE_INT, 0, u"Round"_s));
        columns.AddField(CAttrField(ATTRTYPE_INT, 0, u"Born"_s));
        // Has to follow the last AddField, since the displacements and the size depend on all the
        // fields.
        columns.CountDispsAndSize();
        CVectorLayerStorageFile s(m_base);
        s.m_mapHeader.SetNextObjectId(1);
        s.m_tabHeader.SetNextObjectId(1);
        ASSERT_EQ(m_loader->CreateNewLayer(&s, 3, nullptr, &columns), nullptr);
    }
    void TearDown() override
    {
        m_loader->FinalizeLayerLoad();
        // The layers go while the cache and the loader still exist. After that the engine's
        // pointers to both are cleared, and the loader goes before the cache it was built on.
        m_layers.clear();
        CGisError::SetErrorPanel(nullptr);
        // Hooks set by a test capture its local variables, so they must not outlive it, also when
        // an ASSERT ended it early.
        CVectorLoader::SetEngineHooks({});
        m_gis->SetVectorStore(nullptr, nullptr);
        m_loader.reset();
        m_cache.reset();
        CVectorLayerStorageFile::SetRetryQuestion(nullptr);
        EngineTest::TearDown();
    }

    CVectorGeoLayer* Open()
    {
        auto layer = std::make_unique<CVectorGeoLayer>(m_gis.get());
        layer->m_layerStorage = new CVectorLayerStorageFile(m_base);
        CGisError* e = m_loader->OpenLayer(layer.get());
        EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
        m_layers.push_back(std::move(layer));
        return m_layers.back().get();
    }
    // Destroys the layer, so the caller's pointer is dead afterwards. A pointer that is not in the
    // list changes nothing there.
    void Close(CVectorGeoLayer* layer)
    {
        m_loader->FinalizeLayerLoad();
        for (auto it = m_layers.begin(); it != m_layers.end(); ++it)
            if (it->get() == layer) {
                m_layers.erase(it);
                // The erase made the iterator invalid, so the loop must not go on.
                return;
            }
    }
    // The cast holds because Open gives each layer this kind of storage.
    static CVectorLayerStorageFile* Storage(CVectorGeoLayer* l) { return static_cast<CVectorLayerStorageFile*>(l->m_layerStorage); }

    // Round and born of every live object, loaded from the files; the geometry must carry the
    // same round as the row (the slot switches both at once).
    std::map<int64_t, std::pair<int, int>> State(CVectorGeoLayer* layer)
    {
        // The entries are collected first and queued after PrepareForLayerLoad, which has to come
        // before the first AddObjectToLoad.
        std::vector<CVectorObjIndex*> all;
        layer->ForEachEntry([&](CVectorObjIndex* e) { all.push_back(e); });
        m_loader->PrepareForLayerLoad(layer);
        for (CVectorObjIndex* e : all) m_loader->AddObjectToLoad(e);
        std::map<int64_t, std::pair<int, int>> out;
        for (;;) {
            CVectorObjIndex** first = nullptr;
            int n = 0;
            CGisError* e = m_loader->LoadObjects(&first, &n, 3);
            EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
            if (e || !n) break;
            for (int i = 0; i < n; ++i) {
                CVectorObject* o = first[i]->m_object;
                // An entry with neither geometry nor a row is no live object and stays out of the
                // result.
                if (!first[i]->HasGeometryOrAttributes()) continue;
                EXPECT_TRUE(o && o->m_attributes && o->m_primitives.size() == 1) << first[i]->m_uid;
                if (!o || !o->m_attributes || o->m_primitives.size() != 1) continue;
                const int round = o->m_attributes->GetInt(0), born = o->m_attributes->GetInt(1);
                const auto& pts = o->m_primitives[0].m_points;
                EXPECT_EQ(pts.size(), 200u);
                // The round is stored twice, in column 0 and as x of the first point. A row of one
                // save paired with the geometry of another shows up here.
                EXPECT_EQ(pts.front().x, double(round)) << first[i]->m_uid;
                // The last of the 200 points carries the birth round: born in round 3 gives y =
                // 3199.
                EXPECT_EQ(pts.back().y, double(born) * 1000 + 199) << first[i]->m_uid;
                out[first[i]->m_uid] = {round, born};
            }
        }
        m_loader->FinalizeLayerLoad();
        return out;
    }

    // Runs the child to its end; its standard output.
    QByteArray RunChild(const QStringList& args)
    {
        QProcess p;
        // The child's path comes in as a macro from the build.
        p.start(QStringLiteral(VELTA_LAYER_CHILD), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return p.readAllStandardOutput();
    }
};

}  // namespace

TEST_F(FollowTest, SavingChildKilledAtHundredRandomMomentsLeavesEveryCompletedSave)
{
    // The fixed seed repeats the delays, though not the exact moment at which a kill hits the
    // child.
    std::mt19937 random(20261222);
    std::map<int64_t, int> known;  // uid -> round as verified after the previous kill
    std::set<int> completed;       // rounds whose save returned
    int killedInsideRound = 0;
    for (int iteration = 0; iteration < 100; ++iteration) {
        SCOPED_TRACE(iteration);
        QProcess child;
        child.start(QStringLiteral(VELTA_LAYER_CHILD), {u"crash"_s, m_base});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray out;
        QElapsedTimer wait;
        wait.start();
        // The delay must count from the child's own start line; otherwise many kills would only
        // hit the start of the process.
        while (!out.contains("start") && wait.elapsed() < 20000) {
            child.waitForReadyRead(100);
            out += child.readAllStandardOutput();
            ASSERT_NE(child.state(), QProcess::NotRunning) << child.readAllStandardError().toStdString();
        }
        ASSERT_TRUE(out.contains("start"));
        // Up to 40 milliseconds, drawn anew for each child.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(10000);
        // What the child wrote before the kill is still in the pipe, and the last lines matter
        // most: they tell whether a save was under way.
        out += child.readAllStandardOutput();

        std::set<int> begun;
        int lastSaved = -1;
        for (const QByteArray& line : out.split('\n')) {
            if (line.startsWith("begin ")) begun.insert(line.mid(6).toInt());
            if (line.startsWith("saved ")) {
                lastSaved = line.mid(6).toInt();
                completed.insert(lastSaved);
            }
        }
        // With "begin 5", "saved 5", "begin 6" the highest begun round is 6 and the last saved 5,
        // so the kill came during round 6.
        if (!begun.empty() && *begun.rbegin() != lastSaved) ++killedInsideRound;

        CVectorGeoLayer* layer = Open();
        const auto state = State(layer);
        std::set<int> borns;
        for (const auto& [uid, rb] : state) {
            const auto [round, born] = rb;
            // Each round creates one object at most, so the birth round identifies it.
            EXPECT_TRUE(borns.insert(born).second) << "two objects born in round " << born;
            // Each object is at its last verified state or at a round this child began ...
            const auto k = known.find(uid);
            // An object last seen at round 4, with a child that began 5 and 6, may be at 4, 5 or
            // 6.
            if (k != known.end()) EXPECT_TRUE(round == k->second || begun.count(round)) << uid << " " << round;
            else EXPECT_TRUE(begun.count(born) && begun.count(round)) << "invented object " << uid;
            // ... and never older than the last completed save.
            if (lastSaved >= 0) EXPECT_GE(round, lastSaved) << uid;
        }
        for (const auto& [uid, round] : known) EXPECT_TRUE(state.count(uid)) << "lost object " << uid;
        // The set grows over all iterations, so an object of an early round must survive the later
        // kills as well.
        for (int round : completed) EXPECT_TRUE(borns.count(round)) << "object of completed round " << round << " missing";
        // The next iteration starts from what the files show, not from what the child reported: a
        // save can have reached the files without its "saved" line.
        known.clear();
        for (const auto& [uid, rb] : state) known[uid] = rb.first;
        Close(layer);
        // Later children go on with the same files, so after one failure their results would say
        // nothing new.
        if (HasFailure()) break;
    }
    // The kills did land inside saves, and saves did complete in between.
    EXPECT_GT(killedInsideRound, 20);
    // Without enough finished saves the checks on completed rounds would hardly test anything.
    EXPECT_GT(completed.size(), 20u);
}

TEST_F(FollowTest, SecondProcessAppendsWhileTheFirstFollows)
{
    CVectorGeoLayer* layer = Open();
    ASSERT_EQ(layer->BeginReadMode(), nullptr);
    CVectorLayerStorageFile* s = Storage(layer);
    // Starts at -1, so the 0 below must come from UpdateLayer.
    int updated = -1;
    ASSERT_EQ(m_loader->UpdateLayer(layer, &updated), nullptr);
    EXPECT_EQ(updated, 0);

    // Following while the other process saves: only complete records are applied.
    QProcess child;
    child.start(QStringLiteral(VELTA_LAYER_CHILD), {u"append"_s, m_base, u"12"_s});
    int polls = 0;
    while (child.state() != QProcess::NotRunning) {
        // Waits 5 ms at most, which also sets the pace of the polling.
        child.waitForFinished(5);
        CGisError* e = m_loader->UpdateLayer(layer, &updated);
        ASSERT_EQ(e, nullptr) << e->m_text.toStdString();
        ++polls;
    }
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    // Once more after the child has ended, for records written after the last poll.
    ASSERT_EQ(m_loader->UpdateLayer(layer, &updated), nullptr);
    EXPECT_GT(polls, 1);
    // The sizes the storage has taken in equal those on disk, so no record at the end was left
    // out.
    EXPECT_EQ(s->m_mapFileSize, QFileInfo(m_base + u".geomap"_s).size());
    EXPECT_EQ(s->m_tabFileSize, QFileInfo(m_base + u".geotab"_s).size());
    // The child made uids 1 to 12, so 13 is the next one free.
    EXPECT_EQ(s->GetMaxObjectId(), 13);
    EXPECT_EQ(s->m_tabHeader.GetNextObjectId(), 13);
    auto state = State(layer);
    ASSERT_EQ(state.size(), 12u);
    for (const auto& [uid, rb] : state) EXPECT_EQ(rb.first, int(uid));
    // Entries made from records carry the index positions of the slots the writer gave them.
    CVectorGeoLayer* fresh = Open();
    // The new layer is opened from the files as they now stand, while the followed one got these
    // objects from the appended records; both must arrive at the same slots.
    fresh->ForEachEntry([&](CVectorObjIndex* e) { EXPECT_EQ(e->m_indexPosition, EXISTING(layer->GetObjectById(e->m_uid))->m_indexPosition); });
    Close(fresh);
    ASSERT_EQ(m_loader->UpdateLayer(layer, &updated), nullptr);
    EXPECT_EQ(updated, 0);

    // A torn append: half a row is left alone until the rest arrives.
    const QByteArray tab = [&] {
        QFile f(m_base + u".geotab"_s);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    const int64_t lastRow = EXISTING(layer->GetObjectById(12))->m_tabPosition;
    QByteArray row = tab.mid(lastRow);
    // The row runs to the end of the file, and 56 + 8 bytes prove that it is the last one, with
    // nothing behind it.
    ASSERT_EQ(row.size(), 56 + 8);
    // Byte 56 is the low byte of the first column. The round was 12, so the other three bytes are
    // zero and the value becomes 99.
    row[56] = 99;  // the round column of the row as another process rewrote it
    const int64_t before = s->m_tabFileSize;
    QFile f(m_base + u".geotab"_s);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(row.left(30));
    // Without the flush the 30 bytes could stay in QFile's buffer and the follower would have no
    // torn row to meet.
    f.flush();
    ASSERT_EQ(m_loader->UpdateLayer(layer, &updated), nullptr);
    EXPECT_EQ(updated, 0);
    // The size taken in does not move past the torn row, so the next update starts at its
    // beginning again.
    EXPECT_EQ(s->m_tabFileSize, before);
    f.write(row.mid(30));
    f.flush();
    ASSERT_EQ(m_loader->UpdateLayer(layer, &updated), nullptr);
    // The value is no count of records: a single row gives 2 here, and geometry records for three
    // objects give 1 in the next test.
    EXPECT_EQ(updated, 2);
    EXPECT_EQ(EXISTING(layer->GetObjectById(12))->m_tabPosition, before);
    EXPECT_EQ(EXISTING(layer->GetObjectById(12))->m_object->m_attributes->GetInt(0), 99);

    // A frame below the least row size is damage: the layer keeps its state and is no longer
    // followed; the user hears of it once.
    int told = 0;
    CVectorLoader::SEngineHooks hooks;
    hooks.followStopped = [&](CVectorGeoLayer* l) { told += l == layer; };
    CVectorLoader::SetEngineHooks(hooks);
    // The frame claims 20 bytes, less than the 56 of a row header alone.
    const uint32_t frame[2] = {20, 2};
    f.write(reinterpret_cast<const char*>(frame), 8);
    f.flush();
    CGisError* e = m_loader->UpdateLayer(layer, &updated);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 100);
    EXPECT_TRUE(e->m_text.startsWith(u"CVectorLoader::UpdateLayer, layer Shared is no longer updated from its files: "_s))
        << e->m_text.toStdString();
    EXPECT_TRUE(e->m_text.contains(u"record too short"_s)) << e->m_text.toStdString();
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(s->m_followStopped);
    EXPECT_TRUE(s->IsReadModeOn());
    // The size ends after the last good row; the damaged frame is not taken in.
    EXPECT_EQ(s->m_tabFileSize, before + row.size());
    EXPECT_EQ(EXISTING(layer->GetObjectById(12))->m_object->m_attributes->GetInt(0), 99);
    // Nothing more is read from the files, nor is the user told again.
    f.close();
    // The damaged frame is still in the file, yet the call gives no error because following has
    // stopped.
    ASSERT_EQ(m_loader->UpdateLayer(layer, &updated), nullptr);
    EXPECT_EQ(updated, 0);
    EXPECT_EQ(told, 1);
    layer->EndReadMode();
    CVectorLoader::SetEngineHooks({});
}

TEST_F(FollowTest, IncomingRecordsMeetingLocalChangesKeepTheLocalStateAndReportTheConflict)
{
    RunChild({u"append"_s, m_base, u"3"_s});
    CVectorGeoLayer* follower = Open();
    CVectorGeoLayer* writer = Open();
    // Loads the objects of both layers into memory, so the incoming records meet loaded objects
    // and not bare entries.
    State(follower);
    State(writer);
    // The follower changes object 1 here without saving; object 2 is unchanged.
    CVectorObject* mine = EXISTING(follower->GetObjectById(1))->m_object;
    ASSERT_EQ(mine->MarkMapAsModified(nullptr), nullptr);
    mine->m_primitives[0].m_points[0].x = -5;
    // The writer (another storage of the same files) moves both and deletes the geometry of 3.
    for (int64_t uid : {1, 2}) {
        CVectorObject* o = EXISTING(writer->GetObjectById(uid))->m_object;
        ASSERT_EQ(o->MarkMapAsModified(nullptr), nullptr);
        o->m_primitives[0].m_points[0].x = 1000 + double(uid);
    }
    ASSERT_EQ(EXISTING(writer->GetObjectById(3))->m_object->DeleteMapData(nullptr), nullptr);
    ASSERT_EQ(m_loader->SaveLayer(writer), nullptr);

    CCapturePanel panel;
    CGisError::SetErrorPanel(&panel);
    int updated = 0;
    ASSERT_EQ(m_loader->UpdateLayer(follower, &updated), nullptr);
    // Objects 2 and 3 did change, so the update counts as one although object 1 kept its local
    // state.
    EXPECT_EQ(updated, 1);
    ASSERT_EQ(panel.m_lines.size(), 1);
    EXPECT_TRUE(panel.m_lines[0].contains(u"object 1 of layer Shared"_s)) << panel.m_lines[0].toStdString();
    CVectorObjIndex* one = follower->GetObjectById(1);
    // The same object in memory, not a reloaded one: its unsaved x of -5 and its modified flag
    // both survive.
    EXPECT_EQ(one->m_object, mine);
    EXPECT_EQ(mine->m_primitives[0].m_points[0].x, -5);
    EXPECT_TRUE(one->m_flags & VOI_MAP_MODIFIED);
    EXPECT_EQ(EXISTING(follower->GetObjectById(2))->m_object->m_primitives[0].m_points[0].x, 1002);
    // The follower takes over the position the writer's save gave the record, since both refer to
    // the same file.
    EXPECT_EQ(EXISTING(follower->GetObjectById(2))->m_mapPosition, EXISTING(writer->GetObjectById(2))->m_mapPosition);
    // The geometry deletion marker leaves the object with its row and an empty box.
    CVectorObjIndex* three = follower->GetObjectById(3);
    ASSERT_TRUE(three);
    // A position of 0 stands for no geometry record; the NaN below marks the box as empty.
    EXPECT_EQ(three->m_mapPosition, 0);
    EXPECT_TRUE(std::isnan(three->m_xmin));
    EXPECT_TRUE(three->m_object->m_primitives.empty());
    EXPECT_TRUE(three->HasAttributes());

    // Saving while behind the files takes the other storage's records in first.
    ASSERT_EQ(EXISTING(writer->GetObjectById(2))->m_object->MarkMapAsModified(nullptr), nullptr);
    EXISTING(writer->GetObjectById(2))->m_object->m_primitives[0].m_points[0].x = 2002;
    ASSERT_EQ(m_loader->SaveLayer(writer), nullptr);
    // No UpdateLayer comes before this save, so the 2002 found in the follower afterwards was
    // taken in by SaveLayer itself.
    ASSERT_EQ(m_loader->SaveLayer(follower), nullptr);
    EXPECT_EQ(EXISTING(follower->GetObjectById(2))->m_object->m_primitives[0].m_points[0].x, 2002);
    EXPECT_EQ(Storage(follower)->m_mapFileSize, QFileInfo(m_base + u".geomap"_s).size());
    // Read through a new storage, so the values come from the files. Object 1 has the follower's
    // -5, whose save came last, and object 2 the writer's 2002.
    CVectorGeoLayer* reopened = Open();
    for (int64_t uid : {1, 2}) ASSERT_EQ(reopened->LoadObject(reopened->GetObjectById(uid), 1), nullptr);
    EXPECT_EQ(EXISTING(reopened->GetObjectById(1))->m_object->m_primitives[0].m_points[0].x, -5);
    EXPECT_EQ(EXISTING(reopened->GetObjectById(2))->m_object->m_primitives[0].m_points[0].x, 2002);
}

TEST_F(FollowTest, NewDescriptionEmptiesTheRowsAndTheRowsAfterItReadWithIt)
{
    RunChild({u"append"_s, m_base, u"3"_s});
    CVectorGeoLayer* layer = Open();
    State(layer);
    int heard = 0;
    CVectorLoader::SEngineHooks hooks;
    hooks.attrStructureChanged = [&](CVectorGeoLayer* l) { heard += l == layer; };
    CVectorLoader::SetEngineHooks(hooks);

    // Another process changes the structure and writes one row in it.
    CAttrsDescription wider = layer->m_attrDescription;
    wider.AddField(CAttrField(ATTRTYPE_INT, 0, u"Extra"_s));
    wider.CountDispsAndSize();
    QByteArray description(wider.GetFileSize(), 0);
    wider.WriteToFileFormat(description.data(), int(description.size()));
    // The old end of the file is where the new description will start; the row has to name this
    // position.
    const int64_t at = QFileInfo(m_base + u".geotab"_s).size();
    // The 56-byte header and three 4-byte values make 68 bytes.
    QByteArray row(56 + 12, 0);
    auto put32 = [&](int off, uint32_t v) { std::memcpy(row.data() + off, &v, 4); };
    auto put64 = [&](int off, int64_t v) { std::memcpy(row.data() + off, &v, 8); };
    put32(0, uint32_t(row.size()));
    put32(4, 2);
    put64(8, 2);
    // The slot of object 2 in the index, which stays the same when its row is rewritten.
    put64(16, EXISTING(layer->GetObjectById(2))->m_indexPosition);
    // Ties the row to the description it was written with.
    put64(48, at);
    put32(56, 7), put32(60, 8), put32(64, 9);
    QFile f(m_base + u".geotab"_s);
    ASSERT_TRUE(f.open(QIODevice::Append));
    // The description goes first, so a reader knows the new columns before it reaches the row that
    // uses them.
    f.write(description + row);
    f.close();

    int updated = 0;
    ASSERT_EQ(m_loader->UpdateLayer(layer, &updated), nullptr);
    CVectorLoader::SetEngineHooks({});
    EXPECT_EQ(updated, 2);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(layer->m_attrDescription.GetFieldsCount(), 3);
    EXPECT_EQ(layer->m_attrDescription.m_recordPosition, at);
    // The rows of these two were written under the old description and have no successor, so they
    // are dropped; the geometry is not touched.
    for (int64_t uid : {1, 3}) {
        CVectorObjIndex* e = layer->GetObjectById(uid);
        EXPECT_EQ(e->m_tabPosition, 0) << uid;
        EXPECT_FALSE(e->m_object && e->m_object->m_attributes) << uid;
        EXPECT_TRUE(e->HasGeometry()) << uid;
    }
    CVectorObjIndex* two = layer->GetObjectById(2);
    ASSERT_TRUE(two->m_object && two->m_object->m_attributes);
    // The row lies directly behind the description.
    EXPECT_EQ(two->m_tabPosition, at + description.size());
    // Column 2 exists only in the wider structure, so the 9 shows that the row was read with the
    // new description.
    EXPECT_EQ(two->m_object->m_attributes->GetInt(2), 9);
    EXPECT_EQ(two->m_object->m_primitives.size(), 1u);
}
