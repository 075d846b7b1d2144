// The layer store under failing disks and another writer: objects beyond the record limit,
// copies onto other names of their source or failing half-way, saves that fail after their
// records or their slots while another storage follows the files, reprojected boxes and the
// ends of the UID range. Faults come from the file layer's test hook.
#include "ObjectTestSupport.h"
#include "helpers/LayerStoreFixture.h"
#include "helpers/LayerWriteSupport.h"

#include "foundation/base/GrowBuffer.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/LayerBinaryStream.h"
#include "model/store/LayerFileFormat.h"
#include "platform/file/FileFaults.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleCatalogElement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <set>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace layertest;

namespace {

// Gives an empty array for a file that cannot be opened, the same as for an empty one, so callers
// that care about the difference test for existence first, as Files() does.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Asks the kernel which file a descriptor stands for, since the hook is given only the number for
// everything but renames. The answer has symbolic links resolved. It is empty when the link cannot
// be read.
QString FdPath(int fd)
{
    char buffer[4096];
    // readlink adds no terminating zero, so the length it returns has to bound the string.
    const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), buffer, sizeof buffer);
    return n > 0 ? QString::fromUtf8(buffer, n) : QString();
}

// Fails the failAt-th write, sync, truncation or rename (1-based; 0 counts only) among those on
// files under `folder` that `match` accepts.
struct SFaults {
    // Compared as a plain prefix with the names FdPath returns, so it has to be the canonical
    // path; through a symbolic link nothing would match and no fault would fire.
    QString folder;
    std::function<bool(const plat::SFileOpInfo&, const QString& path)> match;
    int failAt = 0;
    plat::FileFault kind = plat::FileFault::Error;
    std::function<void()> before;  // run when the fault fires, before the call fails
    // Operations accepted since Arm. It is raised after `match` has run, so inside `match` the
    // current operation is number seen + 1.
    int seen = 0;
    bool fired = false;

    // Restarts the count and installs the hook, so one object can serve many runs. The hook keeps
    // a pointer to this object, which must therefore stay where it is until the hook is removed.
    void Arm(int at, plat::FileFault k)
    {
        failAt = at;
        kind = k;
        seen = 0;
        fired = false;
        plat::SetFileFaultHook([this](const plat::SFileOpInfo& op) {
            // A rename has no descriptor and is judged by its source name, so a temporary file
            // moved into place is seen under its temporary name.
            const QString path = op.op == plat::FileOp::Rename ? op.from : FdPath(op.fd);
            if (!path.startsWith(folder) || (match && !match(op, path))) return plat::FileFault::None;
            // The count starts at 1 for the first accepted operation, so failAt 0 is never reached
            // and such a run only counts.
            if (++seen != failAt || fired) return plat::FileFault::None;
            // Set before the callback runs: file operations made inside `before` come back through
            // this hook and must pass, not fire the fault again.
            fired = true;
            if (before) before();
            return kind;
        });
    }
    // Takes the hook away even when a failed assertion leaves the test early; otherwise it would
    // point at a dead object.
    ~SFaults() { plat::SetFileFaultHook(nullptr); }
};

// Two rows of equal structure hold the same values.
bool SameRow(const CAttributes& a, const CAttributes& b)
{
    // A row without a description counts as unequal, even to another such row.
    if (!a.m_description || !b.m_description || a.m_description->GetFieldsCount() != b.m_description->GetFieldsCount())
        return false;
    for (int i = 0; i < a.m_description->GetFieldsCount(); ++i) {
        const CAttrField& f = a.m_description->m_fields[size_t(i)];
        // Variable fields are compared by length first, then by bytes, and two empty values are
        // equal without touching their data. Fixed cells are compared bit for bit over their size
        // in memory.
        if (f.IsVariable()) {
            const uint32_t n = a.GetVariableLength(i);
            if (n != b.GetVariableLength(i) || (n && std::memcmp(a.GetVariableData(i), b.GetVariableData(i), n) != 0)) return false;
        } else if (std::memcmp(a.GetCell(i), b.GetCell(i), size_t(f.GetMemorySize())) != 0) {
            return false;
        }
    }
    return true;
}

// Collects the reported lines instead of showing them, so a test can require that a save reported
// nothing.
class CCapturePanel : public CAbstractErrorPanel {
public:
    QStringList m_lines;
    void OnError(CGisError*, const QString& line) override { m_lines << line; }
};

class SafetyTest : public LayerStoreTest {
protected:
    QString m_root;  // the folder as the kernel names it
    // Number of times the loader has reported that a layer stopped following its files, counted by
    // the hook set in SetUp.
    int m_told = 0;

    void SetUp() override
    {
        LayerStoreTest::SetUp();
        // SFaults compares this folder with names from /proc, which are resolved; a temporary
        // folder reached through a link would otherwise match no operation.
        m_root = QFileInfo(m_dir.path()).canonicalFilePath();
        CVectorLoader::SEngineHooks hooks;
        hooks.followStopped = [this](CVectorGeoLayer*) { ++m_told; };
        CVectorLoader::SetEngineHooks(hooks);
    }
    // The fault hook and the error panel are global and may point at locals of a test that an
    // assertion ended early, so both are cleared before the base class does its own work.
    void TearDown() override
    {
        plat::SetFileFaultHook(nullptr);
        CGisError::SetErrorPanel(nullptr);
        LayerStoreTest::TearDown();
    }

    // Creates an empty layer on disk and returns its base name without extension; the storage used
    // here ends with the call, so callers open the layer anew. Flag 1 alone gives a geometry-only
    // layer, and flag 2 adds the attribute columns. UIDs start at 1 in both headers.
    QString Create(const QString& name, int flags = 3)
    {
        const QString base = m_root + u'/' + name;
        CAttrsDescription columns;
        ScenarioColumns(columns);
        CVectorLayerStorageFile s(base);
        s.m_mapHeader.SetNextObjectId(1);
        s.m_tabHeader.SetNextObjectId(1);
        EXPECT_EQ(m_loader->CreateNewLayer(&s, flags, nullptr, flags & 2 ? &columns : nullptr), nullptr);
        return base;
    }

    // Queues every entry of the layer, then takes loaded entries in batches until a batch comes
    // back empty. An error is recorded as a test failure and ends the loop, but the load is still
    // finalized and the entries loaded so far are returned.
    std::vector<CVectorObjIndex*> LoadAll(CVectorGeoLayer* layer)
    {
        std::vector<CVectorObjIndex*> all, out;
        layer->ForEachEntry([&](CVectorObjIndex* e) { all.push_back(e); });
        m_loader->PrepareForLayerLoad(layer);
        for (CVectorObjIndex* e : all) m_loader->AddObjectToLoad(e);
        for (;;) {
            CVectorObjIndex** first = nullptr;
            int n = 0;
            CGisError* e = m_loader->LoadObjects(&first, &n, 3);
            EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
            if (e || !n) break;
            out.insert(out.end(), first, first + n);
        }
        m_loader->FinalizeLayerLoad();
        return out;
    }
    // Adds an object whose geometry and row follow from its UID, so a test can rebuild the
    // expected content from the UID alone. A row is made only if the layer has attributes. The
    // object exists in memory as modified; nothing reaches the files until a save.
    CVectorObject* NewObject(CVectorGeoLayer* layer, int64_t uid)
    {
        const bool row = Storage(layer)->HasTab();
        CVectorObject* o = layer->CreateNewObject(uid, nullptr, row ? 3 : 1);
        EXPECT_TRUE(o);
        ScenarioGeometry(o, uid);
        if (row) ScenarioRow(o->m_attributes, uid);
        StampObject(o);
        // The box is derived from the vertices, so it has to be computed after the geometry is
        // filled in.
        o->m_entry->CalcMinMax();
        m_cache->AddObject(o, false);
        return o;
    }
    // Gives an object its second scenario geometry and marks only the geometry part as modified,
    // so a save owes it a map record but no row. The object must already be in memory, because
    // m_object is used unchecked.
    CVectorObject* Move(CVectorGeoLayer* layer, int64_t uid)
    {
        CVectorObject* o = layer->GetObjectById(uid)->m_object;
        EXPECT_EQ(o->MarkMapAsModified(nullptr), nullptr);
        ScenarioGeometry(o, uid, true);
        o->m_entry->CalcMinMax();
        return o;
    }
    // The four files of a set as they stand (a missing one is absent).
    std::map<QString, QByteArray> Files(const QString& base)
    {
        std::map<QString, QByteArray> out;
        // Leaving out missing files lets one comparison of two maps catch a created or deleted
        // file as well as changed bytes.
        for (const char* ext : {".geoind", ".geomap", ".geotab", ".metadata"})
            if (QFile::exists(base + QLatin1String(ext))) out[QLatin1String(ext)] = ReadAll(base + QLatin1String(ext));
        return out;
    }
    // Temporary and set-aside files that an operation left in the folder; after a finished or
    // failed copy the list should be empty.
    QStringList Leftovers() const
    {
        return QDir(m_root).entryList({u"*.~new*"_s, u"*.~old*"_s}, QDir::Files | QDir::System | QDir::Hidden);
    }
    // Every live object of a fresh open equals the object of `memory` with its UID.
    void ExpectReopensEqual(const QString& base, CVectorGeoLayer* memory, size_t count)
    {
        // Open also puts the new layer at the end of m_layers, where a caller can find it
        // afterwards. Assertions in here end only this helper, not the calling test.
        CVectorGeoLayer* again = Open(base);
        const auto loaded = LoadAll(again);
        size_t live = 0;
        for (CVectorObjIndex* e : loaded) {
            // Entries with neither geometry nor attributes are not counted as live.
            if (!e->HasGeometryOrAttributes()) continue;
            ++live;
            CVectorObjIndex* m = memory->GetObjectById(e->m_uid);
            ASSERT_TRUE(m) << e->m_uid;
            // A large layer may have had objects dropped from the cache meanwhile.
            if (!m->m_object) ASSERT_EQ(memory->LoadObject(m, 3), nullptr);
            if (!e->m_object) ASSERT_EQ(again->LoadObject(e, 3), nullptr);
            ASSERT_TRUE(m->m_object && e->m_object) << e->m_uid;
            EXPECT_TRUE(*e->m_object == *m->m_object) << e->m_uid;
            if (m->m_object->m_attributes) {
                ASSERT_TRUE(e->m_object->m_attributes) << e->m_uid;
                EXPECT_TRUE(SameRow(*e->m_object->m_attributes, *m->m_object->m_attributes)) << e->m_uid;
            }
        }
        // The loop checks only what the files hold; the count is what catches an object missing
        // from them.
        EXPECT_EQ(live, count);
    }
};

// The UIDs of the object records (type 1) and rows (type 2) of a log from `from` on.
std::multiset<int64_t> RecordsFrom(const QString& path, int64_t from, uint32_t type)
{
    const QByteArray log = ReadAll(path);
    std::multiset<int64_t> out;
    const auto* p = reinterpret_cast<const uint8_t*>(log.constData());
    for (int64_t at = from; at + 8 <= log.size();) {
        const uint32_t size = layerfile::Get<uint32_t>(p + at), t = layerfile::Get<uint32_t>(p + at + 4);
        // A size below 8 cannot cover the record's own head, and a size of 0 would keep the loop
        // in place for ever. Damage is recorded as a failure and ends the walk.
        if (size < 8 || at + size > log.size()) {
            ADD_FAILURE() << "torn or damaged record at " << at;
            break;
        }
        if (t == type) out.insert(layerfile::Get<int64_t>(p + at + 8));
        at += size;
    }
    return out;
}

// One polyline in a single part with as many vertices as asked, used to bring a record to a chosen
// size.
CVectorPrimitive Line(int64_t points)
{
    CVectorPrimitive p;
    p.m_type = CVectorPrimitive::TYPE_POLYLINE;
    p.m_partSizes.push_back(int32_t(points));
    p.m_points.resize(size_t(points));
    for (int64_t i = 0; i < points; ++i) p.m_points[size_t(i)] = {double(i), double(i % 1000), 0, i & 7};
    return p;
}

}  // namespace

// The size check has to come before the first write: one oversized object makes the whole save
// fail with the files untouched, and the same layer saves normally once the object has been cut
// down.
TEST_F(SafetyTest, ObjectBeyondTheRecordLimitFailsEverySaveBeforeAnythingIsWritten)
{
    m_cache->SetMaxSize(int64_t(1) << 30);  // room for the large object in two layers at once
    const QString base = Create(u"Big"_s);
    CVectorGeoLayer* layer = Open(base);
    NewObject(layer, 1);
    NewObject(layer, 2);
    ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
    const auto before = Files(base);

    // 2.1 million vertices: a record of some 67.2 MB, above the 64 MiB the reader accepts.
    CVectorObject* big = layer->GetObjectById(2)->m_object;
    ASSERT_EQ(big->MarkMapAsModified(nullptr), nullptr);
    big->m_primitives = {Line(2100000)};
    big->m_entry->CalcMinMax();
    // An object of ordinary size joins the failing save, to show that it is not written either and
    // stays marked for the next one.
    NewObject(layer, 3);
    CGisError* e = m_loader->SaveLayer(layer);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 5);
    EXPECT_TRUE(e->m_text.contains(u"object 2 "_s) && e->m_text.contains(u"layer Big"_s)) << e->m_text.toStdString();
    EXPECT_EQ(Files(base), before);
    // The flags must survive the failure, since the next save picks its objects by them.
    EXPECT_TRUE(big->m_entry->m_flags & VOI_MAP_MODIFIED);
    EXPECT_TRUE(layer->GetObjectById(3)->m_flags & VOI_MAP_MODIFIED);
    // Neither a copy nor the binary stream takes it.
    e = m_loader->SaveLayerCopyToFile(layer, m_root + u"/Copy"_s, nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 5);
    EXPECT_FALSE(QFile::exists(m_root + u"/Copy.geoind"_s));
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(u' ').toStdString();
    CGrowBuffer* stream = new CGrowBuffer(0x10000, 0x10000);
    e = m_loader->SaveLayerToBinaryStream(layer, 3, stream);
    // Released before the assertions, which could leave the test early and leak the buffer.
    stream->Release();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 5);
    {
        // The files still hold the layer as it was saved.
        CVectorGeoLayer* again = Open(base);
        const auto loaded = LoadAll(again);
        ASSERT_EQ(loaded.size(), 2u);
        CVectorObject expect;
        // Object 2 as NewObject first made it; the fresh open must show this vertex count, not the
        // oversized one held in memory.
        ScenarioGeometry(&expect, 2);
        EXPECT_EQ(again->GetObjectById(2)->m_object->m_primitives[0].m_points.size(), expect.m_primitives[0].m_points.size());
    }

    // One vertex fewer than the limit allows saves and reads back.
    const int64_t fits = (int64_t(layerfile::kMaxRecordSize) - CVectorObject::MAP_RECORD_HEADER - 16 - 4) / 32;
    big->m_primitives = {Line(fits)};
    big->m_entry->CalcMinMax();
    ASSERT_LE(big->GetMapFileSize(), int64_t(layerfile::kMaxRecordSize));
    ASSERT_GT(big->GetMapFileSize() + 32, int64_t(layerfile::kMaxRecordSize));
    ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
    ExpectReopensEqual(base, layer, 3);
}

// The reported object must not depend on which thread finds a problem first or on the order of the
// changes: with 5000 and 9000 both too large, 5000 is named because it comes first in the layer.
TEST_F(SafetyTest, AmongManyChangedObjectsTheFirstTooLargeIsNamedOnAnyThreads)
{
    m_cache->SetMaxSize(int64_t(1) << 31);
    // One vertex above the largest count that fits, so the record passes the limit by less than
    // the size of a vertex.
    const int64_t tooMany = (int64_t(layerfile::kMaxRecordSize) - CVectorObject::MAP_RECORD_HEADER - 16 - 4) / 32 + 1;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const QString base = Create(u"Many%1"_s.arg(threads));
        CVectorGeoLayer* layer = Open(base);
        for (int64_t uid = 1; uid <= 10000; ++uid) NewObject(layer, uid);
        ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
        const auto before = Files(base);
        // Changed in another order than the layer's; every object is changed.
        for (int64_t uid : {9000, 5000}) {
            CVectorObject* o = layer->GetObjectById(uid)->m_object;
            o->m_primitives = {Line(tooMany)};
            o->m_entry->CalcMinMax();
        }
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            // The assertion returns from the lambda only; the walk goes on with the next entry.
            ASSERT_EQ(e->m_object->MarkMapAsModified(nullptr), nullptr);
            ASSERT_EQ(e->m_object->MarkTabAsModified(nullptr), nullptr);
        });
        m_loader->SetPackThreads(threads);
        CGisError* e = m_loader->SaveLayer(layer);
        // Set back before the assertions, which may end the test early.
        m_loader->SetPackThreads(0);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->m_code, 5);
        EXPECT_TRUE(e->m_text.contains(u"object 5000 too large"_s)) << e->m_text.toStdString();
        EXPECT_EQ(Files(base), before);
        // Drops the two huge vertex arrays, some 64 MiB each, before the next round builds its
        // own.
        for (int64_t uid : {9000, 5000}) layer->GetObjectById(uid)->m_object->m_primitives = {Line(3)};
    }
}

// A copy replaces its target, so copying onto the source under another name would destroy the
// layer being read. Comparing names as text would miss the three targets used here: a path with a
// dot in it, a folder reached through a symbolic link, and a hard link.
TEST_F(SafetyTest, CopyOntoAnotherNameOfItsSourceIsRefused)
{
    ASSERT_TRUE(QDir(m_root).mkdir(u"d"_s));
    const QString base = Create(u"d/Src"_s);
    CVectorGeoLayer* layer = Open(base);
    for (int64_t uid = 1; uid <= 3; ++uid) NewObject(layer, uid);
    ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
    const auto before = Files(base);
    ASSERT_TRUE(QFile::link(m_root + u"/d"_s, m_root + u"/alias"_s));
    // Only the .geomap is linked, so the set named Hard shares a single file with the source; that
    // alone must be enough for a refusal.
    ASSERT_EQ(::link(QFile::encodeName(base + u".geomap"_s).constData(),
                     QFile::encodeName(m_root + u"/d/Hard.geomap"_s).constData()),
              0);
    for (const QString& target : {m_root + u"/d/./Src"_s, m_root + u"/alias/Src"_s, m_root + u"/d/Hard"_s}) {
        SCOPED_TRACE(target.toStdString());
        CGisError* e = m_loader->SaveLayerCopyToFile(layer, target, nullptr);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->m_code, 3);
        // The message carries the target as the caller spelled it, not the resolved path.
        EXPECT_EQ(e->m_text, u"CVectorLoader::SaveLayerCopyToFile, the copy would replace the layer, "_s + target);
        EXPECT_EQ(Files(base), before);
    }
    ExpectReopensEqual(base, layer, 3);
}

// Repeats the same copy and lets it fail one step later each time, until a run gets through
// without meeting its fault. A failed run must restore the old target completely, so the next run
// starts from the same state.
TEST_F(SafetyTest, CopyFailingAtAnyWriteStepLeavesTheOldTargetByteForByte)
{
    // A geometry-only source copied over a layer that has attributes and metadata.
    const QString source = Create(u"Src"_s, 1);
    CVectorGeoLayer* layer = Open(source);
    for (int64_t uid = 1; uid <= 3; ++uid) NewObject(layer, uid);
    ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
    const QString old = Create(u"Old"_s);
    CVectorGeoLayer* previous = Open(old);
    NewObject(previous, 10);
    ASSERT_EQ(m_loader->SaveLayer(previous), nullptr);
    m_loader->FinalizeLayerLoad();
    QFile meta(old + u".metadata"_s);
    ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
    meta.write("<Metadata/>");
    meta.close();
    const auto before = Files(old);
    // The old target needs all four files: two are replaced by the copy and two have to disappear,
    // and a failure must bring back both kinds.
    ASSERT_EQ(before.size(), 4u);

    // The k-th write, sync or rename fails, for every k, in turn as error, full disk, short write.
    SFaults faults;
    faults.folder = m_root;
    const plat::FileFault kinds[] = {plat::FileFault::Error, plat::FileFault::NoSpace, plat::FileFault::Short};
    int steps = 0;
    std::set<plat::FileOp> opsHit;
    faults.match = [&](const plat::SFileOpInfo& op, const QString&) {
        // Notes the kind of the operation about to fail, so the end of the test can prove that
        // writes, syncs and renames were each hit.
        if (faults.seen + 1 == faults.failAt) opsHit.insert(op.op);
        return true;
    };
    for (int k = 1; k < 400; ++k) {
        SCOPED_TRACE(k);
        // The kind changes with the step: step 1 gets NoSpace, step 2 Short, step 3 Error, step 4
        // NoSpace again. A single step is tried with one kind only.
        faults.Arm(k, kinds[k % 3]);
        CGisError* e = m_loader->SaveLayerCopyToFile(layer, old, nullptr);
        plat::SetFileFaultHook(nullptr);
        // No fault fired, so the copy has fewer than k steps and must have succeeded; k - 1 is
        // their number. The bound of 400 only keeps the loop finite.
        if (!faults.fired) {
            ASSERT_EQ(e, nullptr) << e->m_text.toStdString();
            steps = k - 1;
            break;
        }
        ASSERT_TRUE(e) << "a failed step was reported as success";
        ASSERT_EQ(Files(old), before);
        ASSERT_TRUE(Leftovers().isEmpty()) << Leftovers().join(u' ').toStdString();
    }
    // Guards against an empty pass: if the hook matched nothing, the first run would succeed and
    // leave steps at 0.
    EXPECT_GT(steps, 8);
    EXPECT_TRUE(opsHit.count(plat::FileOp::Write) && opsHit.count(plat::FileOp::Sync) && opsHit.count(plat::FileOp::Rename));
    // The last run went through: the copy is in place, and the files it does not have are gone.
    EXPECT_FALSE(QFile::exists(old + u".geotab"_s));
    EXPECT_FALSE(QFile::exists(old + u".metadata"_s));
    EXPECT_TRUE(Leftovers().isEmpty());
    ExpectReopensEqual(old, layer, 3);
}

// Two layers are open on one set of files. The writer's save fails after its records are in the
// log but before the index slots are written; the test then follows both sides through the retry,
// and finally through a log cut short.
TEST_F(SafetyTest, FailedSaveKeepsItsRecordsAndNeitherStorageLosesOrRereadsAnything)
{
    const QString base = Create(u"Shared"_s);
    CVectorGeoLayer* writer = Open(base);
    for (int64_t uid = 1; uid <= 3; ++uid) NewObject(writer, uid);
    ASSERT_EQ(m_loader->SaveLayer(writer), nullptr);
    CVectorGeoLayer* follower = Open(base);
    LoadAll(follower);
    // The follower changes object 1 without saving.
    CVectorObject* mine = follower->GetObjectById(1)->m_object;
    ASSERT_EQ(mine->MarkMapAsModified(nullptr), nullptr);
    mine->m_primitives[0].m_points[0].x = -5;
    // A separate copy, because the later checks ask for two things: the follower still holds the
    // same object, and its content has not changed.
    const std::unique_ptr<CVectorObject> mineBefore(mine->CreateCopy(CVectorObject::PART_MAP, false));

    // The writer moves 2 and 3 and adds 4; its save fails at the slot write, and the follower
    // updates while the save is under way, its records complete on disk.
    Move(writer, 2);
    Move(writer, 3);
    NewObject(writer, 4);
    const int64_t mapBefore = QFileInfo(base + u".geomap"_s).size();
    SFaults faults;
    faults.folder = m_root;
    // The records go to .geomap, so failing the first write to .geoind stops the save between its
    // records and its slots.
    faults.match = [](const plat::SFileOpInfo& op, const QString& path) {
        return op.op == plat::FileOp::Write && path.endsWith(u".geoind"_s);
    };
    int midway = -1;
    // Runs inside the writer's save, at the moment the slot write is about to fail. The follower
    // must already find the three records of 2, 3 and 4 in the log.
    faults.before = [&] {
        CGisError* e = m_loader->UpdateLayer(follower, &midway);
        EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
    };
    faults.Arm(1, plat::FileFault::NoSpace);
    CGisError* e = m_loader->SaveLayer(writer);
    plat::SetFileFaultHook(nullptr);
    ASSERT_TRUE(faults.fired);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 102);
    EXPECT_EQ(midway, 3);
    const int64_t failedEnd = QFileInfo(base + u".geomap"_s).size();
    EXPECT_GT(failedEnd, mapBefore) << "the records of the failed save stay";
    // The writer counts the records of the failed save as known. If its size stayed at mapBefore,
    // the follow step of the next save would read them back as another writer's changes and report
    // conflicts.
    EXPECT_EQ(Storage(writer)->m_mapFileSize, failedEnd);
    for (int64_t uid : {2, 3, 4}) EXPECT_TRUE(writer->GetObjectById(uid)->m_flags & VOI_MAP_MODIFIED) << uid;
    // Object 4 is new and its slot was not written, so it must not claim a place in the index.
    EXPECT_EQ(writer->GetObjectById(4)->m_indexPosition, 0);

    // The follower keeps its change and is not reverted.
    int updated = -1;
    ASSERT_EQ(m_loader->UpdateLayer(follower, &updated), nullptr);
    // The follower took these records during the save, so a second update has nothing left to
    // apply.
    EXPECT_EQ(updated, 0);
    EXPECT_FALSE(Storage(follower)->m_followStopped);
    // The same pointer as before: the object was neither reloaded nor replaced.
    EXPECT_EQ(follower->GetObjectById(1)->m_object, mine);
    EXPECT_TRUE(*mine == *mineBefore);
    EXPECT_TRUE(mine->m_entry->m_flags & VOI_MAP_MODIFIED);

    // The writer's next save, its follow step included, reads none of its own records back: no
    // conflict, and each changed object written once more.
    CCapturePanel panel;
    CGisError::SetErrorPanel(&panel);
    ASSERT_EQ(m_loader->SaveLayer(writer), nullptr);
    CGisError::SetErrorPanel(nullptr);
    EXPECT_TRUE(panel.m_lines.isEmpty()) << panel.m_lines.join(u'\n').toStdString();
    // Counting starts behind the failed save, so this sees only the retry: one record for each of
    // the three objects, and no duplicates.
    EXPECT_EQ(RecordsFrom(base + u".geomap"_s, failedEnd, 1), (std::multiset<int64_t>{2, 3, 4}));
    for (int64_t uid : {2, 3, 4}) {
        EXPECT_FALSE(writer->GetObjectById(uid)->m_flags & VOI_MAP_MODIFIED) << uid;
        // The entries must point to the records of the successful save, not to the earlier ones of
        // the failed save.
        EXPECT_GE(writer->GetObjectById(uid)->m_mapPosition, failedEnd) << uid;
    }

    // A fresh open and the follower see the writer's committed objects.
    ExpectReopensEqual(base, writer, 4);
    ASSERT_EQ(m_loader->UpdateLayer(follower, &updated), nullptr);
    for (int64_t uid : {2, 3, 4}) {
        CVectorObjIndex* f = follower->GetObjectById(uid);
        ASSERT_TRUE(f && f->m_object) << uid;
        EXPECT_TRUE(*f->m_object == *writer->GetObjectById(uid)->m_object) << uid;
        // The follower first met these objects when they had no committed slots; now it must know
        // the same positions as the writer.
        EXPECT_EQ(f->m_indexPosition, writer->GetObjectById(uid)->m_indexPosition) << uid;
    }
    EXPECT_TRUE(*follower->GetObjectById(1)->m_object == *mineBefore);

    // A log cut short under the follower: its change stays, it is told once and no longer follows.
    const QByteArray whole = ReadAll(base + u".geomap"_s);
    // Cut back to the size before the failed save, which is less than the follower has already
    // read.
    ASSERT_TRUE(QFile::resize(base + u".geomap"_s, mapBefore));
    e = m_loader->UpdateLayer(follower, &updated);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->m_text.contains(u"become smaller"_s)) << e->m_text.toStdString();
    EXPECT_EQ(m_told, 1);
    EXPECT_TRUE(Storage(follower)->m_followStopped);
    // Once following has stopped, an update succeeds without doing anything and the hook is not
    // called again.
    ASSERT_EQ(m_loader->UpdateLayer(follower, &updated), nullptr);
    EXPECT_EQ(m_told, 1);
    EXPECT_EQ(follower->GetObjectById(1)->m_object, mine);
    EXPECT_TRUE(*mine == *mineBefore);
    // What the follower had read stays in memory although the record of object 4 is gone from the
    // log.
    EXPECT_EQ(follower->GetObjectById(4)->m_object->m_primitives.size(), writer->GetObjectById(4)->m_object->m_primitives.size());
    // Opened again (here over the log made whole again), it follows again.
    QFile restore(base + u".geomap"_s);
    ASSERT_TRUE(restore.open(QIODevice::WriteOnly));
    restore.write(whole);
    restore.close();
    CVectorGeoLayer* reopened = Open(base);
    EXPECT_FALSE(Storage(reopened)->m_followStopped);
}

// Here the fault comes after the slots are written, unlike in the test before, so the next save
// has to complete the work without writing the objects a second time.
TEST_F(SafetyTest, SaveFailingAtTheIndexSyncOrTheHeaderWriteIsCompletedByTheNextSave)
{
    struct SCase {
        const char* name;
        plat::FileOp op;
        const char16_t* ext;
    } cases[] = {{"IndexSync", plat::FileOp::Sync, u".geoind"}, {"HeaderWrite", plat::FileOp::Write, u".geomap"}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = Create(QString::fromLatin1(c.name));
        CVectorGeoLayer* layer = Open(base);
        for (int64_t uid = 1; uid <= 4; ++uid) NewObject(layer, uid);
        ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
        Move(layer, 1);
        Move(layer, 2);
        // Object 3 changes only its row, 1 and 2 only their geometry, and 5 is new in both. The
        // two logs must therefore receive different sets of UIDs.
        CVectorObject* row = layer->GetObjectById(3)->m_object;
        ASSERT_EQ(row->MarkTabAsModified(nullptr), nullptr);
        row->m_attributes->SetInt(0, 777);
        NewObject(layer, 5);
        CStyleCatalog* catalog = layer->GetStyleCatalog();
        ASSERT_TRUE(catalog);
        catalog->m_name = u"Каталог"_s;
        catalog->m_modified = true;
        const int64_t mapBefore = QFileInfo(base + u".geomap"_s).size();
        const int64_t tabBefore = QFileInfo(base + u".geotab"_s).size();

        SFaults faults;
        faults.folder = m_root;
        faults.match = [&](const plat::SFileOpInfo& op, const QString& path) {
            // Records go to .geomap too, so the header write is picked out by its byte count; a
            // sync is matched by its file alone.
            return op.op == c.op && path.endsWith(QString::fromUtf16(c.ext)) &&
                   (op.op != plat::FileOp::Write || op.count == layerfile::kMapHeaderSize);
        };
        faults.Arm(1, plat::FileFault::Error);
        CGisError* e = m_loader->SaveLayer(layer);
        plat::SetFileFaultHook(nullptr);
        ASSERT_TRUE(faults.fired);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->m_code, 102);
        // The catalog must stay marked, or the next save would pass over it.
        EXPECT_TRUE(catalog->m_modified);

        ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
        EXPECT_FALSE(catalog->m_modified);
        // Counted from before the failed save, so this covers both saves together: each UID
        // appears once, which means the second save reused the records of the first. Other record
        // types, which the filter skips, do not disturb the count.
        EXPECT_EQ(RecordsFrom(base + u".geomap"_s, mapBefore, 1), (std::multiset<int64_t>{1, 2, 5}));
        EXPECT_EQ(RecordsFrom(base + u".geotab"_s, tabBefore, 2), (std::multiset<int64_t>{3, 5}));
        EXPECT_EQ(Storage(layer)->m_mapFileSize, QFileInfo(base + u".geomap"_s).size());
        EXPECT_EQ(layer->m_modifiedFlags & 3u, 0u);
        ExpectReopensEqual(base, layer, 5);
        // The last layer in the list is the one ExpectReopensEqual has just opened from the files.
        ASSERT_TRUE(m_layers.back()->PeekStyleCatalog());
        EXPECT_EQ(m_layers.back()->PeekStyleCatalog()->m_name, u"Каталог"_s);
    }
}

// A box made from transformed corners would be too small. Object 1 spans longitudes 19 to 39
// around the central meridian 30, and a northern parallel lies lowest near that meridian, so the
// vertices at 29 and 31 on the southern edge reach below both corners. The layer is not saved
// first: the copy takes the objects from memory.
TEST_F(SafetyTest, ReprojectedCopyBoxesHoldEveryTransformedVertex)
{
    const QString base = Create(u"Geo"_s);
    CVectorGeoLayer* layer = Open(base);
    layer->m_projection.m_type = CGeoProjection::eGeographic;
    layer->m_projection.m_ellipsoid = 'W';
    // Quadrilaterals spanning twenty degrees: in transverse Mercator their parallels bow.
    for (int64_t uid = 1; uid <= 3; ++uid) {
        CVectorObject* o = NewObject(layer, uid);
        const double lon = 18.0 + double(uid), lat = 48.0 + double(uid);
        std::vector<CVectorPoint> ring;
        // Eleven vertices along the northern edge, then eleven back along the southern one, two
        // degrees apart, so the bow of the parallels shows in the vertices themselves.
        for (int i = 0; i <= 10; ++i) ring.push_back({lon + 2.0 * i, lat + 20, 0, 0});
        for (int i = 10; i >= 0; --i) ring.push_back({lon + 2.0 * i, lat, 0, 0});
        o->m_primitives = {Poly(4, {ring})};
        // NewObject computed the box for the scenario geometry, which has just been replaced.
        o->m_entry->CalcMinMax();
    }
    CGeoProjectionNamed tm;
    tm.m_type = CGeoProjection::eTransverseMercator;
    tm.m_ellipsoid = 'W';
    tm.m_centralMeridian = 0.5235987755982988;  // 30 degrees
    tm.m_falseEasting = 500000;
    const QString copy = m_root + u"/Tm"_s;
    ASSERT_EQ(m_loader->SaveLayerCopyToFile(layer, copy, &tm), nullptr);
    CVectorGeoLayer* copied = Open(copy);
    // The expected positions come from a transformer of the test's own, set up with the same two
    // systems, and not from the copied vertices.
    CVectorTransformerAdvanced t;
    ASSERT_EQ(t.SetSourceCS(&layer->m_projection), nullptr);
    ASSERT_EQ(t.SetDestanationCS(&tm), nullptr);
    copied->ForEachEntry([&](CVectorObjIndex* e) {
        // Each vertex is taken by value, so transforming it in place leaves the source layer
        // alone. The tolerance below absorbs rounding.
        for (CVectorPoint p : layer->GetObjectById(e->m_uid)->m_object->m_primitives[0].m_points) {
            t.TransformPoint(p, p, 0);
            EXPECT_TRUE(p.x >= e->m_xmin - 1e-6 && p.x <= e->m_xmax + 1e-6 && p.y >= e->m_ymin - 1e-6 && p.y <= e->m_ymax + 1e-6)
                << e->m_uid << ": " << p.x << " " << p.y << " outside " << e->m_xmin << " " << e->m_ymin << " " << e->m_xmax << " "
                << e->m_ymax;
        }
    });
}

// The next UID is itself an int64, so a reservation may move it up to INT64_MAX but not beyond.
// This is checked for a layer on disk, for a storage without files and for UIDs arriving in a
// stream.
TEST_F(SafetyTest, UidArithmeticStopsAtTheTopOfTheRange)
{
    // A reservation past INT64_MAX fails and leaves the counter; one that ends there goes.
    const QString base = Create(u"Top"_s);
    CVectorGeoLayer* layer = Open(base);
    {
        // Writes the next UID straight into the header behind the open layer's back, so the
        // reservation has to take it from the file. The inner scope closes the file, which flushes
        // it before the loader looks.
        QFile f(base + u".geomap"_s);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(532);
        const int64_t next = INT64_MAX - 5;
        f.write(reinterpret_cast<const char*>(&next), 8);
    }
    int64_t uid = 0;
    // Ten UIDs from INT64_MAX - 5 would put the counter at INT64_MAX + 5. Five hand out INT64_MAX
    // - 5 to INT64_MAX - 1 and leave it exactly at INT64_MAX, after which not even one more can be
    // reserved.
    CGisError* e = m_loader->GetNewObjectUID(layer, &uid, 10);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 3);
    EXPECT_EQ(layerfile::Get<int64_t>(reinterpret_cast<const uint8_t*>(ReadAll(base + u".geomap"_s).constData()) + 532), INT64_MAX - 5);
    ASSERT_EQ(m_loader->GetNewObjectUID(layer, &uid, 5), nullptr);
    EXPECT_EQ(uid, INT64_MAX - 5);
    EXPECT_EQ(Storage(layer)->m_tabHeader.GetNextObjectId(), INT64_MAX);
    auto code = [](CGisError* error) { return error ? error->m_code : 0; };
    EXPECT_EQ(code(m_loader->GetNewObjectUID(layer, &uid, 1)), 3);

    // A stream holding UID INT64_MAX leaves no next UID: invalid binary data.
    auto temp = std::make_unique<CVectorGeoLayer>(m_gis.get());
    auto* ts = new CVectorLayerStorageFile;
    // Set by hand so that the storage passes for an open one although it has no files; its counter
    // lives in memory only.
    ts->m_bOpened = true;
    ts->m_mapFileSize = 1;
    temp->m_layerStorage = ts;
    EXPECT_EQ(m_loader->GetNewObjectUID(temp.get(), &uid, 1), nullptr);
    ts->m_mapHeader.SetNextObjectId(INT64_MAX);
    EXPECT_EQ(code(m_loader->GetNewObjectUID(temp.get(), &uid, 1)), 3);
    for (int64_t top : {INT64_MAX - 1, INT64_MAX}) {
        SCOPED_TRACE(top);
        CVectorObject o;
        ScenarioGeometry(&o, 1);
        o.m_uid = top;
        // The stream is put together by hand: a header announcing one object, then that object's
        // record.
        QByteArray bytes(layerstream::kHeaderSize + int(o.GetMapFileSize()), 0);
        layerstream::WriteHeader(reinterpret_cast<uint8_t*>(bytes.data()), 1);
        o.WriteToFileFormat(bytes.data() + layerstream::kHeaderSize, int(o.GetMapFileSize()));
        CGrowBuffer* in = new CGrowBuffer(0x1000, 0x1000);
        in->InitStream();
        uint8_t* room = nullptr;
        ASSERT_EQ(in->GetFreeSpaceAndFlush(CGrowBuffer::kInvalidHandle, int(bytes.size()), &room), nullptr);
        std::memcpy(room, bytes.constData(), size_t(bytes.size()));
        e = m_loader->LoadLayerFromBinaryStream(temp.get(), 1, in, nullptr);
        in->Release();
        // After UID INT64_MAX - 1 the next one is INT64_MAX, which can still be stored; after
        // INT64_MAX there is none, so the load has to fail.
        if (top == INT64_MAX) {
            ASSERT_TRUE(e);
            EXPECT_EQ(e->m_code, 4);
        } else {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(ts->m_mapHeader.GetNextObjectId(), INT64_MAX);
        }
    }
    m_loader->FinalizeLayerLoad();
}
