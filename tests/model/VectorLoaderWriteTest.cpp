// Creating, writing and saving layers checked byte for byte against an independent writer
// (tests/data/layers/save_oracle.py), UID reservations, save failures and abandoned saves, whole
// layers into new files and the layer binary stream.
#include "ObjectTestSupport.h"
#include "helpers/LayerStoreFixture.h"
#include "helpers/LayerWriteSupport.h"

#include "foundation/base/GrowBuffer.h"
#include "model/store/LayerBinaryStream.h"
#include "model/store/LayerFileFormat.h"
#include "model/proj/VectorTransformer.h"
#include "platform/file/FileFaults.h"
#include "platform/time/Time.h"
#include "platform/ui/MessageBox.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleCatalogElement.h"
#include "common/Existing.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <set>
#include <csignal>
#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace layertest;

namespace {

// A file that cannot be opened reads as empty instead of failing, so callers that index into the
// result have to check its size first.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Plain hex digits without a prefix, the form in which file times go to the script on its command
// line.
QString Hex64(uint64_t v) { return QString::number(v, 16); }

// Copies eight bytes in host byte order; memcpy is used because offsets such as 12 are not aligned
// for a 64-bit read. The caller guarantees that offset + 8 lies within the array. The
// next-object-id fields at 532 are read with it too.
uint64_t FileTimeAt(const QByteArray& b, int offset)
{
    uint64_t v = 0;
    std::memcpy(&v, b.constData() + offset, 8);
    return v;
}

// Every fifth object gets a second primitive of a hundred-odd vertices: records that pack well.
void AddLongLineToEveryFifth(CVectorObject* o, int64_t uid)
{
    // Uids that are not multiples of five keep the geometry they have.
    if (uid % 5) return;
    std::vector<CVectorPoint> pts;
    // Uid 5 gives 100 + 5 % 7 = 105 vertices, x running from 5 to 109 and y cycling through 0, 1,
    // 2. The same uid gives the same line again, so two separately built layers can be compared.
    for (int i = 0; i < 100 + int(uid % 7); ++i) pts.push_back({double(uid) + i, double(i % 3), 0, 0});
    o->m_primitives.push_back(Poly(2, {pts}));
    // The bounds were computed before the second primitive was added, so they are taken again to
    // cover it.
    o->m_entry->CalcMinMax();
}

// Shared steps of the save tests: NewObject fills a layer with content derived from the uid,
// Oracle has the script write the expected files for a named step, ExpectSameFiles compares the
// two sets, and LoadAll reads a reopened layer back.
class WriterTest : public LayerStoreTest {
protected:
    // Queues the layer's entries, then draws them from the loader in batches until one comes back
    // empty. The result holds the entries in the order the loader delivered them, which some tests
    // rely on.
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
            // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
            // returns a value. The break below therefore has to end the loop on an error.
            EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
            if (e || !n) break;
            // The batch is an array lent by the loader, so its pointers are copied out before the
            // next LoadObjects call.
            out.insert(out.end(), first, first + n);
        }
        // Reached after an error as well as after the last batch, so the load is closed on both
        // paths.
        m_loader->FinalizeLayerLoad();
        return out;
    }

    // Geometry and row follow from the uid alone, so an expected object can be rebuilt later from
    // the uid without keeping a copy. The uid is taken as given; reserving it is left to the
    // caller.
    CVectorObject* NewObject(CVectorGeoLayer* layer, int64_t uid)
    {
        CVectorObject* o = layer->CreateNewObject(uid, nullptr, 3);
        EXPECT_TRUE(o);
        ScenarioGeometry(o, uid);
        ScenarioRow(o->m_attributes, uid);
        StampObject(o);
        // Has to follow ScenarioGeometry, since the entry's bounds are computed from the points.
        o->m_entry->CalcMinMax();
        // Handing the object to the cache puts it under the size limit, which is how tests push it
        // out to the temporary file with SetMaxSize.
        m_cache->AddObject(o, false);
        return o;
    }

    // The oracle's files of a step, given the stamps our files carry.
    QString Oracle(const QString& ours, const char* step)
    {
        const QByteArray map = ReadAll(ours + u".geomap"_s), tab = ReadAll(ours + u".geotab"_s);
        // These sizes cover the stamps read below: the last one, at 548 + 8, ends at byte 564,
        // within the 584 bytes required of the table file.
        EXPECT_GE(map.size(), 840);
        EXPECT_GE(tab.size(), 548 + 36);
        QByteArray creator;
        const char16_t* c = m_gis->GetCreatorInfo();
        // Turns at most 256 UTF-16 units, up to the terminating zero, into low byte then high
        // byte. A letter A (0x41) becomes 41 00 and reaches the script as the hex text "4100".
        for (int i = 0; i < 256 && c[i]; ++i) creator.append(char(c[i] & 0xFF)).append(char(c[i] >> 8));
        // The 64-bit id is passed as two decimal 32-bit halves, low half first.
        const uint64_t prog = CGisMain::GetProgId();
        const QString out = m_dir.filePath(u"oracle_"_s + QString::fromLatin1(step));
        // Creation times differ from run to run, so they are taken from our files and given to the
        // script; the remaining bytes are then left for the comparison to judge.
        const int rc = QProcess::execute(
            u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/layers/save_oracle.py"), out, QString::fromLatin1(step),
                           Hex64(FileTimeAt(map, 12)), Hex64(FileTimeAt(tab, 12)), Hex64(FileTimeAt(tab, 548 + 8)),
                           QString::number(uint32_t(prog)), QString::number(uint32_t(prog >> 32)),
                           QString::fromLatin1(creator.toHex())});
        // QProcess::execute returns a negative value when the program cannot start or crashes, so
        // this also catches a missing python3.
        EXPECT_EQ(rc, 0);
        return out;
    }
    // The fatal assertions leave this helper only: after a difference the remaining extensions are
    // skipped, but the calling test goes on.
    void ExpectSameFiles(const QString& ours, const QString& oracle)
    {
        for (const char16_t* ext : {u".geoind", u".geomap", u".geotab"}) {
            SCOPED_TRACE(QString::fromUtf16(ext).toStdString());
            const QByteArray a = ReadAll(ours + QString::fromUtf16(ext)), b = ReadAll(oracle + QString::fromUtf16(ext));
            // Equal sizes come first because the loop indexes both arrays by the length of the
            // first.
            ASSERT_EQ(a.size(), b.size());
            for (qsizetype i = 0; i < a.size(); ++i)
                ASSERT_EQ(uint8_t(a[i]), uint8_t(b[i])) << "first difference at offset " << i;
        }
    }
};

// Files stamped within the last minute by this engine.
void ExpectRecentStamp(uint64_t filetime)
{
    const FILETIME now = plat::GetSystemTimeAsFileTime();
    // FILETIME counts 100-nanosecond ticks in two 32-bit halves. Joined, one minute is 60 *
    // 10,000,000 = 600,000,000 ticks.
    const uint64_t n = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    EXPECT_LE(filetime, n);
    EXPECT_GT(filetime, n - 600000000ull);
}

}  // namespace

// One layer is taken through creation, a first save, a mixed edit with a second save, and a
// reopen. The files are compared after each of the three writes, so a difference points to the
// step that caused it.
TEST_F(WriterTest, CreateWriteSaveAndReopenGiveTheOracleFilesByteForByte)
{
    const QString base = m_dir.filePath(u"Parcels"_s);
    // A stale ".metadata" of an older layer at the same path goes.
    QFile meta(base + u".metadata"_s);
    ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
    meta.write("<Metadata/>");
    meta.close();

    CAttrsDescription columns;
    ScenarioColumns(columns);
    CVectorLayerStorageFile storage(base);
    // Both headers start at 500, which makes 500 the first uid handed out below.
    storage.m_mapHeader.SetNextObjectId(500);
    storage.m_tabHeader.SetNextObjectId(500);
    const QString blockBase = m_dir.filePath(u"block"_s);
    // The "block" step makes the script write a projection block of 288 bytes, so the projection
    // under test comes from bytes that this program did not produce.
    ASSERT_EQ(QProcess::execute(u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/layers/save_oracle.py"), blockBase, u"block"_s}), 0);
    const QByteArray block = ReadAll(blockBase + u".projblock"_s);
    ASSERT_EQ(block.size(), 288);
    CGeoProjectionNamed projection;
    ASSERT_TRUE(projection.LoadFromBlock(reinterpret_cast<const uint8_t*>(block.constData()), 288));
    ASSERT_EQ(m_loader->CreateNewLayer(&storage, 3, &projection, &columns), nullptr);
    EXPECT_FALSE(QFile::exists(base + u".metadata"_s));
    EXPECT_EQ(QFileInfo(base + u".geomap"_s).size(), 840);
    const QByteArray tab = ReadAll(base + u".geotab"_s);
    ExpectRecentStamp(FileTimeAt(ReadAll(base + u".geomap"_s), 12));
    ExpectRecentStamp(FileTimeAt(tab, 548 + 8));
    // Compared before the layer is opened, so the bytes are those that CreateNewLayer alone wrote.
    ExpectSameFiles(base, Oracle(base, "created"));

    // Ten UIDs, six objects, one save.
    CVectorGeoLayer* layer = Open(base);
    int64_t uid = 0;
    // Reserves 500 to 509. Six are used now and 506 is used after the first save, still from the
    // same reservation.
    ASSERT_EQ(m_loader->GetNewObjectUID(layer, &uid, 10), nullptr);
    EXPECT_EQ(uid, 500);
    for (int64_t u = 500; u < 506; ++u) NewObject(layer, u);
    ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
    ExpectSameFiles(base, Oracle(base, "saved1"));
    // The sizes kept in the storage object must follow the files on disk after a save.
    EXPECT_EQ(Storage(layer)->m_mapFileSize, QFileInfo(base + u".geomap"_s).size());
    EXPECT_EQ(Storage(layer)->m_tabFileSize, QFileInfo(base + u".geotab"_s).size());
    // The two low bits stand for unsaved changes of the layer; a failed save leaves them set, as a
    // later test checks.
    EXPECT_EQ(layer->m_modifiedFlags & 3u, 0u);

    // A moved object, one deleted whole, one row deleted, one new object.
    CVectorObject* moved = EXISTING(layer->GetObjectById(501))->m_object;
    ASSERT_EQ(moved->MarkMapAsModified(nullptr), nullptr);
    ScenarioGeometry(moved, 501, true);
    // The moved points need new bounds before the entry is saved.
    moved->m_entry->CalcMinMax();
    StampObject(moved);
    // 502 loses both parts and must vanish from the reopened layer, while 503 below loses its row
    // and must stay with geometry alone.
    CVectorObject* gone = EXISTING(layer->GetObjectById(502))->m_object;
    ASSERT_EQ(gone->DeleteMapData(nullptr), nullptr);
    ASSERT_EQ(gone->DeleteTabData(nullptr), nullptr);
    StampObject(gone);
    CVectorObject* rowless = EXISTING(layer->GetObjectById(503))->m_object;
    ASSERT_EQ(rowless->DeleteTabData(nullptr), nullptr);
    StampObject(rowless);
    NewObject(layer, 506);
    // Evicting the new object first: its records come from the temporary file.
    CVectorObjIndex* spilledEntry = layer->GetObjectById(506);
    // Marks 500 as recently used, which leaves the new object 506 ahead of it in the order of
    // eviction.
    m_cache->ObjectUsed(EXISTING(layer->GetObjectById(500))->m_object);
    // A limit of zero forces modified objects out of memory. The flags checked next prove that the
    // following save really takes changed geometry and rows from the temporary file.
    m_cache->SetMaxSize(0);
    EXPECT_TRUE(EXISTING(layer->GetObjectById(501))->m_flags & VOI_MAP_SPILLED);
    EXPECT_TRUE(EXISTING(layer->GetObjectById(503))->m_flags & VOI_TAB_SPILLED);
    EXPECT_TRUE(spilledEntry->m_flags & VOI_MAP_SPILLED);
    // The normal limit is restored before the save, which may need to hold objects again.
    m_cache->SetMaxSize(CVectorCache::kDefaultMaxSize);
    ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
    ExpectSameFiles(base, Oracle(base, "saved2"));
    EXPECT_TRUE(EXISTING(layer->GetObjectById(501))->m_flags & VOI_SAVED);
    // Once saved, 506 has its record in the layer file, so it may count neither as spilled nor as
    // modified.
    EXPECT_EQ(EXISTING(layer->GetObjectById(506))->m_flags & (VOI_MAP_SPILLED | VOI_MAP_MODIFIED), 0u);

    // Reopened, every live object reads back equal to what was saved.
    CVectorGeoLayer* again = Open(base);
    const auto loaded = LoadAll(again);
    std::set<int64_t> uids;
    for (CVectorObjIndex* e : loaded) {
        // An entry with neither geometry nor a row is a deleted one, such as 502, and must not
        // enter the uid set.
        if (!e->HasGeometryOrAttributes()) continue;
        uids.insert(e->m_uid);
        CVectorObject expect;
        // The expected geometry is rebuilt from the uid; 501 uses the moved variant, as it was
        // changed before the second save.
        ScenarioGeometry(&expect, e->m_uid, e->m_uid == 501);
        ASSERT_TRUE(e->m_object);
        EXPECT_EQ(e->m_object->m_primitives.size(), expect.m_primitives.size());
        EXPECT_EQ(e->m_object->m_primitives[0].m_points[0].x, expect.m_primitives[0].m_points[0].x);
        // A row counts as present only with attributes in memory and a non-zero table position.
        // This holds for the loaded objects except 503.
        EXPECT_EQ(e->m_object->m_attributes != nullptr && e->m_tabPosition != 0, e->m_uid != 503);
    }
    EXPECT_EQ(uids, (std::set<int64_t>{500, 501, 503, 504, 505, 506}));
}

// Bit 1 of the flags asks for the geometry file and bit 2 for the table file. The index file is
// created in all four cases.
TEST_F(WriterTest, CreateNewLayerFlagsAndErrors)
{
    CAttrsDescription columns;
    ScenarioColumns(columns);
    struct SCase {
        int flags;
        const CAttrsDescription* description;
        // The second case asks for a table but gives no columns: that is no error, it just yields
        // the 12-byte index and neither of the other files.
        bool map, tab;
    } cases[] = {{1, &columns, true, false}, {2, nullptr, false, false}, {2, &columns, false, true}, {3, &columns, true, true}};
    int i = 0;
    for (const SCase& c : cases) {
        const QString base = m_dir.filePath(QStringLiteral("L%1").arg(i++));
        CVectorLayerStorageFile s(base);
        ASSERT_EQ(m_loader->CreateNewLayer(&s, c.flags, nullptr, c.description), nullptr);
        EXPECT_EQ(QFileInfo(base + u".geoind"_s).size(), 12);
        EXPECT_EQ(QFile::exists(base + u".geomap"_s), c.map) << c.flags;
        EXPECT_EQ(QFile::exists(base + u".geotab"_s), c.tab) << c.flags;
        if (c.map) EXPECT_EQ(QFileInfo(base + u".geomap"_s).size(), 840);
        // The column description follows the first 548 bytes of the table file, so an empty table
        // grows with the columns.
        if (c.tab) EXPECT_EQ(QFileInfo(base + u".geotab"_s).size(), 548 + columns.GetFileSize());
    }
    CVectorLayerStorageFile opened(m_dir.filePath(u"X"_s));
    // A storage marked as opened is refused with code 2 before a path comes into play.
    opened.m_bOpened = true;
    CGisError* e = m_loader->CreateNewLayer(&opened, 3, nullptr, &columns);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 2);
    EXPECT_EQ(e->m_text, u"CVectorLoader::CreateNewLayer, storage already opened"_s);
    // The directory does not exist, so creation fails on the first file it tries; the error text
    // ends with that file's name, the index.
    CVectorLayerStorageFile nowhere(m_dir.filePath(u"missing/dir/X"_s));
    e = m_loader->CreateNewLayer(&nowhere, 3, nullptr, &columns);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 104);
    EXPECT_TRUE(e->m_text.startsWith(u"CVectorLoader::CreateNewLayer, "_s));
    EXPECT_TRUE(e->m_text.endsWith(u".geoind"_s));
}

// A reservation returns the first uid of a run and moves the next id past it, in both file headers
// for a stored layer and in memory for a temporary one.
TEST_F(WriterTest, UidReservationsKeepBothHeadersAndTemporaryLayersCountInMemory)
{
    const QString base = m_dir.filePath(u"U"_s);
    CAttrsDescription columns;
    ScenarioColumns(columns);
    CVectorLayerStorageFile s(base);
    s.m_mapHeader.SetNextObjectId(7);
    s.m_tabHeader.SetNextObjectId(7);
    ASSERT_EQ(m_loader->CreateNewLayer(&s, 3, nullptr, &columns), nullptr);
    CVectorGeoLayer* layer = Open(base);
    int64_t a = 0, b = 0;
    ASSERT_EQ(m_loader->GetNewObjectUID(layer, &a, 1000), nullptr);
    // From 7, the first run covers 7 to 1006, the second starts at 1007, and the next free id is
    // 2007.
    ASSERT_EQ(m_loader->GetNewObjectUID(layer, &b, 1000), nullptr);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 1007);
    const QByteArray map = ReadAll(base + u".geomap"_s), tab = ReadAll(base + u".geotab"_s);
    // Offset 532 holds the next object id in both files. Both must carry the new value.
    EXPECT_EQ(FileTimeAt(map, 532), 2007u);
    EXPECT_EQ(FileTimeAt(tab, 532), 2007u);
    // A reservation writes to the files but must not leave the storage in write mode.
    EXPECT_FALSE(Storage(layer)->IsWriteModeOn());

    // Another engine's reservation in between is seen: the header is read again.
    QFile f(base + u".geomap"_s);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(532);
    const int64_t later = 5000;
    // Only the geometry header gets 5000; the table header still says 2007. The next reservation
    // must start at the higher value, or it would hand out uids already taken.
    f.write(reinterpret_cast<const char*>(&later), 8);
    // Closing flushes the buffered write, so the new value is in the file before the loader reads
    // the header.
    f.close();
    ASSERT_EQ(m_loader->GetNewObjectUID(layer, &a, 1), nullptr);
    EXPECT_EQ(a, 5000);

    auto temp = std::make_unique<CVectorGeoLayer>(m_gis.get());
    auto* ts = new CVectorLayerStorageFile;
    // A temporary layer's storage has no path. It is marked open by hand, and a non-zero size
    // marks the part as present.
    ts->m_bOpened = true;
    ts->m_mapFileSize = 1;
    ts->m_mapHeader.SetNextObjectId(40);
    temp->m_layerStorage = ts;
    ASSERT_EQ(m_loader->GetNewObjectUID(temp.get(), &a, 5), nullptr);
    EXPECT_EQ(a, 40);
    EXPECT_EQ(ts->m_mapHeader.GetNextObjectId(), 45);
    // 40 + 5 = 45. The table header was not set beforehand, yet it ends up with the same next id.
    EXPECT_EQ(ts->m_tabHeader.GetNextObjectId(), 45);
    CGisError* e = m_loader->GetNewObjectUID(nullptr, &a, 1);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 3);
}

// Each child makes 200 reservations of 7 uids and prints the first uid of each run on a line of
// its own.
TEST_F(WriterTest, TwoProcessesReservingAtOnceNeverShareAUid)
{
    const QString base = m_dir.filePath(u"Shared"_s);
    CAttrsDescription columns;
    ScenarioColumns(columns);
    CVectorLayerStorageFile s(base);
    s.m_mapHeader.SetNextObjectId(1);
    ASSERT_EQ(m_loader->CreateNewLayer(&s, 3, nullptr, &columns), nullptr);
    QProcess p[2];
    // Both children are started before either is waited for, so that their reservations can
    // overlap.
    for (QProcess& q : p) q.start(QStringLiteral(VELTA_LAYER_CHILD), {u"reserve"_s, base, u"200"_s, u"7"_s});
    std::set<int64_t> seen;
    for (QProcess& q : p) {
        ASSERT_TRUE(q.waitForFinished(60000));
        ASSERT_EQ(q.exitCode(), 0) << q.readAllStandardError().toStdString();
        const QList<QByteArray> lines = q.readAllStandardOutput().split('\n');
        int n = 0;
        for (const QByteArray& line : lines) {
            if (line.isEmpty()) continue;
            const int64_t first = line.toLongLong();
            // The run is expanded into single uids; insert reports false for one already seen, in
            // this child's output or the other's.
            for (int k = 0; k < 7; ++k) EXPECT_TRUE(seen.insert(first + k).second) << first + k;
            ++n;
        }
        EXPECT_EQ(n, 200);
    }
    EXPECT_EQ(*seen.begin(), 1);
    // 2 * 200 * 7 = 2800 distinct uids lying between 1 and 2800 leave no room for gaps, so no
    // reservation was lost either.
    EXPECT_EQ(*seen.rbegin(), 2 * 200 * 7);
}

// The same two unsaved objects go through four saves that must not succeed and then one that must.
// Each failure has to leave enough state behind for the next attempt to start from the same point.
TEST_F(WriterTest, FailedSaveKeepsTheModifiedStateAndAbandonedSaveIsCancelled)
{
    const QString base = m_dir.filePath(u"F"_s);
    CAttrsDescription columns;
    ScenarioColumns(columns);
    columns.m_fields[4].m_flags |= 1;  // "Name" is required
    CVectorLayerStorageFile s(base);
    s.m_mapHeader.SetNextObjectId(1);
    ASSERT_EQ(m_loader->CreateNewLayer(&s, 3, nullptr, &columns), nullptr);
    CVectorGeoLayer* layer = Open(base);
    CVectorObject* named = NewObject(layer, 1);
    CVectorObject* empty = NewObject(layer, 4);  // uid % 4 == 0: empty name
    (void)named;

    // The user answers Yes: the object is shown and the save abandoned.
    std::vector<int64_t> asked;
    CVectorLoader::SEngineHooks hooks;
    // Called for an entry whose required value is empty. Returning true abandons the save,
    // returning false lets it go on.
    hooks.requiredValueMissing = [&](CVectorGeoLayer*, CVectorObjIndex* e) {
        asked.push_back(e->m_uid);
        return true;
    };
    // The hooks are static and apply to the class, not to this loader, so they stay in force until
    // they are set again.
    CVectorLoader::SetEngineHooks(hooks);
    CGisError* e = m_loader->SaveLayer(layer);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 6);
    EXPECT_EQ(CGisError::ErrorCodeText(e->m_code), u"Cancelled by user"_s);
    // Object 1 has a name, so 4 is the one entry asked about.
    EXPECT_EQ(asked, (std::vector<int64_t>{4}));
    EXPECT_EQ(QFileInfo(base + u".geomap"_s).size(), 840);
    EXPECT_TRUE(empty->m_entry->m_flags & VOI_MAP_MODIFIED);

    // Without an engine hook the engine's question is asked; Yes selects the object.
    CVectorLoader::SetEngineHooks({});
    QString question;
    plat::SetMessageBoxHook([&](QWidget*, const QString& text, const QString&, UINT type) {
        question = text;
        // The low four bits of the type hold the button set; the mask takes off icon and
        // default-button bits.
        EXPECT_EQ(type & 0xF, UINT(plat::MB_YESNO));
        return int(plat::IDYES);
    });
    e = m_loader->SaveLayer(layer);
    // The hook writes to the local question by reference, so it is removed as soon as the save
    // returns.
    plat::SetMessageBoxHook(nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 6);
    EXPECT_TRUE(question.contains(layer->m_name));
    EXPECT_EQ(layer->m_selection, (std::vector<CVectorObjIndex*>{empty->m_entry}));
    EXPECT_TRUE(empty->m_entry->m_flags & VOI_SELECTED);

    // No: the save goes on. But one that fails changes nothing: another writer holds the files...
    hooks.requiredValueMissing = [&](CVectorGeoLayer*, CVectorObjIndex*) { return false; };
    CVectorLoader::SetEngineHooks(hooks);
    // The state of objects that have not been saved yet: no index position, map position -1, both
    // parts modified, and the index and geometry files at the sizes they had when created.
    auto unchanged = [&] {
        EXPECT_TRUE(empty->m_entry->m_flags & VOI_MAP_MODIFIED);
        EXPECT_TRUE(empty->m_entry->m_flags & VOI_TAB_MODIFIED);
        EXPECT_EQ(empty->m_entry->m_indexPosition, 0);
        EXPECT_EQ(empty->m_entry->m_mapPosition, -1);
        EXPECT_EQ(layer->m_modifiedFlags & 3u, 3u);
        EXPECT_EQ(QFileInfo(base + u".geoind"_s).size(), 12);
        EXPECT_EQ(QFileInfo(base + u".geomap"_s).size(), 840);
    };
    {
        plat::File other;
        // The second handle shares the file for reading only, so the save cannot open it for
        // writing and fails with 101. The handle closes at the end of this block, before the next
        // attempt.
        ASSERT_EQ(other.Open(base + u".geomap"_s, plat::kFileReadWrite, plat::kShareRead, plat::FileCreate::OpenExisting),
                  plat::FileError::None);
        e = m_loader->SaveLayer(layer);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->m_code, 101);
        unchanged();
    }
    // ...or the disk fills up in the middle of the records.
    {
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // Exceeding the file size limit raises SIGXFSZ, which by default ends the process.
        // Ignored, the write fails with an error that the save can report.
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // The empty geometry file already takes 840 bytes, so 900 leaves 60 for records and the
        // write fails partway. Only the soft limit is lowered, because a hard limit could not be
        // raised again without privileges.
        small.rlim_cur = 900;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        e = m_loader->SaveLayer(layer);
        ::setrlimit(RLIMIT_FSIZE, &old);
        // Limit and signal handler are restored before the checks, since a failing fatal check
        // would otherwise leave them in force for later tests.
        std::signal(SIGXFSZ, previous);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->m_code, 102);
        unchanged();
    }
    // Then it goes through.
    ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
    // The index has a 12-byte header and 56 bytes per entry: 12 + 2 * 56 = 124 for the two
    // objects.
    EXPECT_EQ(QFileInfo(base + u".geoind"_s).size(), 12 + 2 * 56);
    EXPECT_FALSE(empty->m_entry->m_flags & VOI_MAP_MODIFIED);
}

TEST_F(WriterTest, PackedRecordsAreWrittenOnlyWhenSmallerAndReadBackEqual)
{
    const QString base = m_dir.filePath(u"P"_s);
    CAttrsDescription columns;
    ScenarioColumns(columns);
    CVectorLayerStorageFile s(base);
    s.m_mapHeader.SetNextObjectId(1);
    ASSERT_EQ(m_loader->CreateNewLayer(&s, 3, nullptr, &columns), nullptr);
    CVectorGeoLayer* layer = Open(base);
    // Packing is switched on in the open storage, after Open and before the save that is to use
    // it.
    Storage(layer)->m_flags |= CVectorLayerStorageFile::FLAG_PACK_RECORDS;
    // A long regular line packs; a tiny one with random-looking words does not.
    CVectorObject* line = NewObject(layer, 1);
    std::vector<CVectorPoint> pts;
    for (int i = 0; i < 500; ++i) pts.push_back({double(i), 0, 0, 0});
    line->m_primitives = {Poly(2, {pts})};
    line->m_entry->CalcMinMax();
    CVectorObject* noisy = NewObject(layer, 2);
    // The generator must start from a non-zero value, as shifting and xoring zero yields zero
    // forever. A fixed start gives the same bytes on each run.
    uint64_t x = 88172645463325252ull;
    noisy->m_primitives = {Poly(2, {std::vector<CVectorPoint>(60)})};
    for (CVectorPoint& p : noisy->m_primitives[0].m_points) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        for (void* field : {(void*)&p.x, (void*)&p.y, (void*)&p.z, (void*)&p.value}) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            // Raw bit patterns go into the fields, so a value may be a NaN, which does not compare
            // equal to itself. Below, this object is judged by its record type and the line by its
            // content.
            std::memcpy(field, &x, 8);
        }
    }
    ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
    const QByteArray map = ReadAll(base + u".geomap"_s);
    // A record's type is the 32-bit value four bytes after its start: 3 for packed geometry, 1 for
    // plain.
    auto typeAt = [&](int64_t pos) { return layerfile::Get<uint32_t>(reinterpret_cast<const uint8_t*>(map.constData() + pos + 4)); };
    EXPECT_EQ(typeAt(EXISTING(layer->GetObjectById(1))->m_mapPosition), 3u);
    EXPECT_EQ(typeAt(EXISTING(layer->GetObjectById(2))->m_mapPosition), 1u);
    CVectorGeoLayer* again = Open(base);
    const auto loaded = LoadAll(again);
    ASSERT_EQ(loaded.size(), 2u);
    // Entry 0 is the line, uid 1, because it was the first object created and saved.
    EXPECT_TRUE(*loaded[0]->m_object == *line);
}

TEST_F(WriterTest, TemporaryLayerSavedAndCopiedIntoNewFilesThenStreamedRoundTrip)
{
    // A stored layer of the scenario.
    const QString base = m_dir.filePath(u"S"_s);
    CAttrsDescription columns;
    ScenarioColumns(columns);
    CVectorLayerStorageFile s(base);
    s.m_mapHeader.SetNextObjectId(500);
    ASSERT_EQ(m_loader->CreateNewLayer(&s, 3, nullptr, &columns), nullptr);
    CVectorGeoLayer* layer = Open(base);
    for (int64_t u = 500; u < 506; ++u) NewObject(layer, u);
    ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
    // 502 is deleted in memory after the save and not saved again. Stream and copy must follow the
    // layer as it stands in memory, so both hold five objects while the files still hold six.
    ASSERT_EQ(EXISTING(layer->GetObjectById(502))->m_object->DeleteMapData(nullptr), nullptr);
    ASSERT_EQ(EXISTING(layer->GetObjectById(502))->m_object->DeleteTabData(nullptr), nullptr);

    // The stream, with both parts and read back geometry only, then both.
    CGrowBuffer* stream = new CGrowBuffer(0x10000, 0x10000);
    // The stream is written once with both parts and then read twice, so each load has to start
    // from its beginning.
    ASSERT_EQ(m_loader->SaveLayerToBinaryStream(layer, 3, stream), nullptr);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(stream->GetBuffer()), 8), QByteArray("VeltaBin"));
    for (int flags : {1, 3}) {
        SCOPED_TRACE(flags);
        auto temp = std::make_unique<CVectorGeoLayer>(m_gis.get());
        auto* ts = new CVectorLayerStorageFile;
        ts->m_bOpened = true;
        ts->m_mapFileSize = 1;
        // Without the table flag the table size stays zero, so the temporary layer has no table
        // part, and neither do the files saved from it.
        ts->m_tabFileSize = flags & 2 ? 1 : 0;
        temp->m_layerStorage = ts;
        ASSERT_EQ(m_loader->LoadLayerFromBinaryStream(temp.get(), flags, stream, nullptr), nullptr);
        // One past 505, the highest uid in the layer.
        EXPECT_EQ(ts->m_mapHeader.GetNextObjectId(), 506);
        EXPECT_EQ(temp->m_attrDescription.GetFieldsCount(), flags & 2 ? 8 : 0);
        std::set<int64_t> uids;
        temp->ForEachEntry([&](CVectorObjIndex* e) {
            uids.insert(e->m_uid);
            CVectorObjIndex* src = layer->GetObjectById(e->m_uid);
            // A fatal failure in here leaves the lambda for this entry only; the iteration
            // continues with the next one.
            ASSERT_TRUE(e->m_object);
            EXPECT_EQ(e->m_object->m_primitives.size(), src->m_object->m_primitives.size());
            const auto& a = e->m_object->m_primitives[0].m_points;
            const auto& b = src->m_object->m_primitives[0].m_points;
            ASSERT_EQ(a.size(), b.size());
            for (size_t k = 0; k < a.size(); ++k) EXPECT_TRUE(a[k].x == b[k].x && a[k].y == b[k].y && a[k].value == b[k].value);
            EXPECT_EQ(e->m_xmin, src->m_xmin);
            if (flags & 2) {
                ASSERT_TRUE(e->m_object->m_attributes);
                EXPECT_TRUE(e->m_object->m_attributes->GetBytes(4) == src->m_object->m_attributes->GetBytes(4));
                EXPECT_EQ(e->m_object->m_attributes->GetInt64(1), src->m_object->m_attributes->GetInt64(1));
            } else {
                EXPECT_FALSE(e->m_object->m_attributes);
            }
        });
        EXPECT_EQ(uids, (std::set<int64_t>{500, 501, 503, 504, 505}));
        m_loader->FinalizeLayerLoad();

        // The temporary layer saved into files opens as the same layer.
        const QString saved = m_dir.filePath(QStringLiteral("T%1").arg(flags));
        CVectorLayerStorageFile target(saved);
        // The next id is carried over to the target by hand before the save; the reopened layer
        // must report the same 506.
        target.m_mapHeader.SetNextObjectId(ts->GetMaxObjectId());
        ASSERT_EQ(m_loader->SaveTemporaryLayer(temp.get(), &target), nullptr);
        CVectorGeoLayer* reopened = Open(saved);
        EXPECT_EQ(Storage(reopened)->GetMaxObjectId(), 506);
        EXPECT_EQ(Storage(reopened)->HasTab(), (flags & 2) != 0);
        const auto loaded = LoadAll(reopened);
        EXPECT_EQ(loaded.size(), 5u);
        for (size_t k = 0; k < loaded.size(); ++k) {
            CVectorObjIndex* e = loaded[k];
            EXPECT_TRUE(*e->m_object == *EXISTING(temp->GetObjectById(e->m_uid))->m_object) << e->m_uid;
            // Entries are written one after another without a gap for the deleted 502: the third
            // loaded object lies at 12 + 2 * 56 = 124.
            EXPECT_EQ(e->m_indexPosition, 12 + 56 * int64_t(k));
        }
    }
    // Wrong magic, a truncated record and a non-temporary target are refused.
    auto temp = std::make_unique<CVectorGeoLayer>(m_gis.get());
    auto* ts = new CVectorLayerStorageFile;
    ts->m_bOpened = true;
    ts->m_mapFileSize = ts->m_tabFileSize = 1;
    temp->m_layerStorage = ts;
    // A copy of the stream's bytes, from which the damaged variants are cut.
    const QByteArray good(reinterpret_cast<const char*>(stream->GetBuffer()), stream->GetCurrentDataSize());
    struct SBad {
        QByteArray bytes;
        int code;
    } bad[] = {{"VeltaBim" + good.mid(8), 4}, {good.left(good.size() - 3), 5}, {good.left(12), 4}};
    for (const SBad& b : bad) {
        CGrowBuffer* in = new CGrowBuffer(0x1000, 0x1000);
        in->InitStream();
        uint8_t* room = nullptr;
        // Reserves room for the whole input inside the buffer and returns its address, so the
        // bytes can be copied in directly.
        in->GetFreeSpaceAndFlush(CGrowBuffer::kInvalidHandle, int(b.bytes.size()), &room);
        std::memcpy(room, b.bytes.constData(), size_t(b.bytes.size()));
        CGisError* e = m_loader->LoadLayerFromBinaryStream(temp.get(), 3, in, nullptr);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->m_code, b.code);
        in->Release();
    }
    // This layer is backed by files, so loading into it is refused even though the stream itself
    // is good.
    CGisError* e = m_loader->LoadLayerFromBinaryStream(layer, 3, stream, nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_text, u"CVectorLoader::LoadLayerFromBinaryStream, layer must have temporary storage"_s);

    // A copy in another coordinate system leaves the layer as it is.
    const QString copy = m_dir.filePath(u"Copy"_s);
    CGeoProjectionNamed utm;
    utm.m_type = CGeoProjection::eTransverseMercator;
    utm.m_ellipsoid = 'W';
    // The meridian is in radians: pi / 6, which is 30 degrees.
    utm.m_centralMeridian = 0.5235987755982988;
    utm.m_falseEasting = 500000;
    // The layer was created without a projection, so it is given a source system here, in memory,
    // for the copy to transform from.
    layer->m_projection.m_type = CGeoProjection::eSphericalMercator;
    layer->m_projection.m_ellipsoid = 'W';
    ASSERT_EQ(m_loader->SaveLayerCopyToFile(layer, copy, &utm), nullptr);
    // Copying must not tidy up the source: 502 is still marked as deleted there, though it is
    // absent from the copy.
    EXPECT_TRUE(EXISTING(layer->GetObjectById(502))->m_flags & VOI_MAP_DELETED);
    CVectorGeoLayer* copied = Open(copy);
    EXPECT_EQ(copied->m_projection.m_type, CGeoProjection::eTransverseMercator);
    const auto loaded = LoadAll(copied);
    EXPECT_EQ(loaded.size(), 5u);
    for (CVectorObjIndex* c : loaded) {
        // A copy of the source point, so transforming it in place leaves the layer's own point
        // untouched for the last comparison.
        CVectorPoint p = EXISTING(layer->GetObjectById(c->m_uid))->m_object->m_primitives[0].m_points[0];
        CVectorTransformerAdvanced t;
        t.SetSourceCS(&layer->m_projection);
        t.SetDestanationCS(&utm);
        t.TransformPoint(p, p, 0);
        EXPECT_DOUBLE_EQ(c->m_object->m_primitives[0].m_points[0].x, p.x);
        // Guards against a copy that skipped the transformation, which would leave source and copy
        // with equal coordinates.
        EXPECT_NE(c->m_object->m_primitives[0].m_points[0].x, EXISTING(layer->GetObjectById(c->m_uid))->m_object->m_primitives[0].m_points[0].x);
    }
    stream->Release();
}

TEST_F(WriterTest, ChangedLayerCatalogIsSavedAndReadBackOnReopen)
{
    const QString base = m_dir.filePath(u"C"_s);
    CAttrsDescription columns;
    ScenarioColumns(columns);
    CVectorLayerStorageFile s(base);
    s.m_mapHeader.SetNextObjectId(1);
    ASSERT_EQ(m_loader->CreateNewLayer(&s, 3, nullptr, &columns), nullptr);
    {
        CVectorGeoLayer* layer = Open(base);
        NewObject(layer, 1);
        CStyleCatalog* catalog = layer->GetStyleCatalog();
        ASSERT_TRUE(catalog);
        auto* line = new CStyleCatalogElementLine;
        line->m_program = QByteArray(8, '\x01');
        line->m_source = u"Begin 1 \"Пунктир\" End"_s;
        // Index -1 appends the style; the result is its index in the catalog, 0 for the first one.
        EXPECT_EQ(catalog->UpdateLineStyle(-1, line, true), 0);
        catalog->m_name = u"Слой"_s;
        // The save writes the catalog only when this flag is set, and clears it once the catalog
        // is written.
        catalog->m_modified = true;
        ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
        EXPECT_FALSE(catalog->m_modified);
        const QByteArray map = ReadAll(base + u".geomap"_s);
        int64_t at = 0;
        // Offset 540 of the geometry header holds the position of the catalog record. The record
        // has the same layout start as geometry, with type 2 at offset 4.
        std::memcpy(&at, map.constData() + 540, 8);
        ASSERT_GT(at, 552);
        uint32_t type = 0;
        std::memcpy(&type, map.constData() + at + 4, 4);
        EXPECT_EQ(type, 2u);
        // An unchanged catalog is not written again.
        const qint64 size = map.size();
        // Nothing has changed since the last save, so a second catalog record would show as growth
        // of the file.
        ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
        EXPECT_EQ(QFileInfo(base + u".geomap"_s).size(), size);
        m_loader->FinalizeLayerLoad();
        // The loader is finished with the layer before the layers are destroyed. The layer and
        // catalog pointers are dead from here on, and the reopen below has to take everything from
        // the files.
        m_layers.clear();
    }
    CVectorGeoLayer* again = Open(base);
    // Peeked at without a call to GetStyleCatalog on this layer, so the catalog must have come in
    // with Open.
    const CStyleCatalog* read = again->PeekStyleCatalog();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->m_name, u"Слой"_s);
    ASSERT_EQ(read->GetLineCount(), 1);
    EXPECT_EQ(LoadAll(again).size(), 1u);
}

// Geometry records packed ahead on worker threads: the files are those of the saving thread
// alone, byte for byte, with records built from memory and from the spill file alike.
TEST_F(WriterTest, PackedSaveOnThreadsWritesTheBytesOfOneThread)
{
    CAttrsDescription columns;
    ScenarioColumns(columns);
    // Round 0 saves with one thread and round 1 with four; the results are kept here to be
    // compared after both rounds.
    QByteArray maps[2], indexFiles[2];
    int packedCount = 0;
    for (int round = 0; round < 2; ++round) {
        const QString base = m_dir.filePath(round ? u"T4"_s : u"T1"_s);
        CVectorLayerStorageFile s(base);
        s.m_mapHeader.SetNextObjectId(1);
        ASSERT_EQ(m_loader->CreateNewLayer(&s, 3, nullptr, &columns), nullptr);
        CVectorGeoLayer* layer = Open(base);
        Storage(layer)->m_flags |= CVectorLayerStorageFile::FLAG_PACK_RECORDS;
        // A limit of 2^40 bytes keeps the objects in memory while the layer is being built.
        m_cache->SetMaxSize(int64_t(1) << 40);
        const int64_t count = 9000;  // more than two batches
        for (int64_t uid = 1; uid <= count; ++uid) {
            CVectorObject* o = NewObject(layer, uid);
            AddLongLineToEveryFifth(o, uid);
            ASSERT_EQ(o->MarkMapAsModified(nullptr), nullptr);
            ASSERT_EQ(o->MarkTabAsModified(nullptr), nullptr);
            StampObject(o);
            // The object grew after NewObject had put it into the cache, so the cache is told
            // about the change.
            m_cache->ObjectChanged(o);
        }
        // Most objects go to the spill file first.
        m_cache->SetMaxSize(200000);
        m_loader->SetPackThreads(round ? 4 : 1);
        ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
        const int64_t first = layer->GetObjectById(1)->m_mapPosition;
        // The bytes before the first record contain the creation time, which differs between the
        // two layers, so the comparison starts at the record of uid 1.
        maps[round] = ReadAll(base + u".geomap"_s).mid(first);
        indexFiles[round] = ReadAll(base + u".geoind"_s);
        if (round) {
            layer->ForEachEntry([&](CVectorObjIndex* e) {
                // Positions are absolute in the file while the array starts at first, hence the
                // subtraction; 4 more bytes lead to the record type.
                const auto* p = reinterpret_cast<const uint8_t*>(maps[1].constData() + (e->m_mapPosition - first) + 4);
                packedCount += layerfile::Get<uint32_t>(p) == 3u;
            });
            // Raised again before reading back, so that loaded objects are not evicted before they
            // are checked.
            m_cache->SetMaxSize(int64_t(1) << 40);
            CVectorGeoLayer* again = Open(base);
            const auto loaded = LoadAll(again);
            ASSERT_EQ(loaded.size(), size_t(count));
            for (CVectorObjIndex* e : loaded) {
                CVectorObject* o = e->m_object;
                ASSERT_EQ(o->GetPrimitivesCount(), e->m_uid % 5 == 0 ? 2 : 1) << e->m_uid;
            }
        }
        m_loader->SetPackThreads(0);
        m_cache->SetMaxSize(int64_t(1) << 40);
    }
    // 9000 / 5 = 1800 objects carry a long line. Requiring over 1000 packed records, and a
    // sizeable file, keeps the comparison from passing on data that never reached the packing
    // code.
    EXPECT_GT(packedCount, 1000);
    EXPECT_GT(maps[0].size(), 100000);
    EXPECT_TRUE(maps[0] == maps[1]);
    // Index entries hold record positions, so equal index files also show that the records lie at
    // the same places.
    EXPECT_TRUE(indexFiles[0] == indexFiles[1]);
}

// A threaded save writes its logs on a thread of its own: with writes that fail part way, the
// files, the error and the next save are those of the saving thread alone.
TEST_F(WriterTest, ThreadedSaveWithFailingWritesLeavesTheFilesOfOneThread)
{
    CAttrsDescription columns;
    ScenarioColumns(columns);
    // Each case is run with one thread and with four. The first has no fault and shows how many
    // writes an undisturbed save makes; the others fail at the start, early or late, in either
    // file.
    struct SCase {
        const char16_t* file;
        int failAt;  // the failing write to that file (0: none)
        plat::FileFault kind;
    } cases[] = {{u".geomap", 0, plat::FileFault::Error},   {u".geomap", 1, plat::FileFault::Error},
                 {u".geomap", 3, plat::FileFault::Short},   {u".geomap", 40, plat::FileFault::NoSpace},
                 {u".geotab", 2, plat::FileFault::Short},   {u".geotab", 25, plat::FileFault::Error}};
    int name = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.file).toStdString() + " " + std::to_string(c.failAt));
        QByteArray files[2][3];
        QString errors[2];
        int writes[2] = {0, 0};
        for (int round = 0; round < 2; ++round) {
            const QString base = m_dir.filePath(u"F%1"_s.arg(name++));
            CVectorLayerStorageFile s(base);
            s.m_mapHeader.SetNextObjectId(1);
            ASSERT_EQ(m_loader->CreateNewLayer(&s, 3, nullptr, &columns), nullptr);
            CVectorGeoLayer* layer = Open(base);
            Storage(layer)->m_flags |= CVectorLayerStorageFile::FLAG_PACK_RECORDS;
            for (int64_t uid = 1; uid <= 2000; ++uid) {
                CVectorObject* o = NewObject(layer, uid);
                AddLongLineToEveryFifth(o, uid);
            }
            // A small file buffer: many writes, and records larger than it.
            m_loader->GetFileBuffer()->ReduceSize(4096);
            // Kept in absolute form because it is compared with the link target that the system
            // reports for an open descriptor.
            const QString target = QFileInfo(base + QString::fromUtf16(c.file)).absoluteFilePath();
            int seen = 0;
            plat::SetFileFaultHook([&](const plat::SFileOpInfo& op) {
                if (op.op != plat::FileOp::Write) return plat::FileFault::None;
                // The hook sees a descriptor and not a name. On Linux /proc/self/fd links to the
                // open file, which lets writes to other files pass uncounted.
                if (QFileInfo(u"/proc/self/fd/%1"_s.arg(op.fd)).symLinkTarget() != target) return plat::FileFault::None;
                // The counter matches failAt once, so a single write fails and later ones would go
                // through. With failAt 0 it never matches, as counting starts at 1.
                return ++seen == c.failAt ? c.kind : plat::FileFault::None;
            });
            m_loader->SetPackThreads(round ? 4 : 1);
            CGisError* e = m_loader->SaveLayer(layer);
            // Removed before the second save, which must run without faults and must not add to
            // the count.
            plat::SetFileFaultHook(nullptr);
            writes[round] = seen;
            errors[round] = e ? QString::number(e->m_code) + u' ' + e->m_text : QString();
            // Saved again, without faults.
            ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
            m_loader->SetPackThreads(0);
            int k = 0;
            for (const char16_t* ext : {u".geoind", u".geomap", u".geotab"}) {
                QByteArray bytes = ReadAll(base + QString::fromUtf16(ext));
                // The creation times of the two layers differ: in the headers and the description.
                if (k > 0 && bytes.size() > 20) bytes.replace(12, 8, QByteArray(8, 0));
                if (k == 2 && bytes.size() > 564) bytes.replace(548 + 8, 8, QByteArray(8, 0));
                files[round][k++] = bytes;
            }
        }
        // The save must stop at the failed write: one more write to that file would raise the
        // count above failAt. The undisturbed case needs over 40 writes, which shows that the
        // fault at write 40 is really reached.
        if (c.failAt) EXPECT_EQ(writes[0], c.failAt);
        else EXPECT_GT(writes[0], 40);
        EXPECT_EQ(writes[1], writes[0]);
        EXPECT_EQ(errors[0].isEmpty(), c.failAt == 0) << errors[0].toStdString();
        // The same error, the file handle apart.
        EXPECT_EQ(errors[1].section(u"0x"_s, 0, 0), errors[0].section(u"0x"_s, 0, 0)) << errors[1].toStdString();
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            // A minimum size, so that two missing or nearly empty files cannot pass as equal.
            EXPECT_GT(files[0][k].size(), 20000);
            EXPECT_TRUE(files[0][k] == files[1][k]) << files[0][k].size() << " " << files[1][k].size();
        }
    }
}
