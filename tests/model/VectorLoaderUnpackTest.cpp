// Packed geometry records unpacked on worker threads while a batch loads, and records built on
// worker threads while a save writes: the objects, errors and bytes are those of one thread; the
// batch list counted against the cache's limit.
#include "ObjectTestSupport.h"
#include "helpers/LayerStoreFixture.h"
#include "helpers/LayerWriteSupport.h"

#include "model/store/LayerFileFormat.h"

#include <QFile>

using namespace Qt::StringLiterals;
using namespace layertest;

namespace {

// Uids run from 1 to 1500. Every fourth is a plain line, which makes 375 of them against 1125
// regular ones; the bounds of 1000 packed and 300 plain in the first test rest on this split.
constexpr int64_t kObjects = 1500;

class PackedLoadTest : public LayerStoreTest {
protected:
    // The path of the last layer Make wrote, without extension; Load and ReadMap work on it, so
    // Make has to run first.
    QString m_base;
    // Counted from the saved file, not from what Make meant to write, so a test can tell that both
    // kinds of record are really there.
    int m_packed = 0, m_plain = 0;

    // A packing save of the layer `name`: long regular lines pack, every fourth object (and the
    // first plainFirst) is a short line that stays plain.
    void Make(const QString& name, int64_t plainFirst = 0)
    {
        m_base = m_dir.filePath(name);
        // Zeroed first because a failed ASSERT below leaves only Make, not the test; the tests
        // that check these counts then fail on them.
        m_packed = m_plain = 0;
        CAttrsDescription columns;
        ScenarioColumns(columns);
        CVectorLayerStorageFile s(m_base);
        s.m_mapHeader.SetNextObjectId(1);
        ASSERT_EQ(m_loader->CreateNewLayer(&s, 3, nullptr, &columns), nullptr);
        CVectorGeoLayer* layer = Open(m_base);
        // The flag goes on the storage of the opened layer, the one SaveLayer works with, not on
        // the local one that only served to create the files.
        Storage(layer)->m_flags |= CVectorLayerStorageFile::FLAG_PACK_RECORDS;
        for (int64_t uid = 1; uid <= kObjects; ++uid) {
            CVectorObject* o = layer->CreateNewObject(uid, nullptr, 3);
            ASSERT_TRUE(o);
            std::vector<CVectorPoint> pts;
            // The seed depends on the uid alone, so each Make builds the same points and two
            // layers can be compared byte for byte.
            uint64_t h = uint64_t(uid) * 0x9E3779B97F4A7C15ull;
            auto noise = [&h] {
                h ^= h >> 29;
                h *= 0xBF58476D1CE4E5B9ull;
                double d;
                // The shift clears the sign and the top exponent bit. The exponent is then at most
                // 0x3FF and never all ones, so the value is neither infinite nor NaN and lies from
                // 0 up to below 2.
                const uint64_t bits = h >> 2;  // finite
                std::memcpy(&d, &bits, 8);
                return d;
            };
            const bool plain = uid % 4 == 0 || uid <= plainFirst;
            // A plain line has 30 points of noise, a regular one 40 to 89. Uid 7 gives 47 points
            // with x from 70 to 116 and y cycling through 0 to 4.
            for (int i = 0; i < (plain ? 30 : 40 + int(uid % 50)); ++i)
                pts.push_back(plain ? CVectorPoint{noise(), noise(), noise(), int64_t(h)} : CVectorPoint{double(uid) * 10 + i, double(i % 5), 0, i % 3});
            o->m_primitives.push_back(Poly(2, {pts}));
            ScenarioRow(o->m_attributes, uid);
            StampObject(o);
            o->m_entry->CalcMinMax();
            m_cache->AddObject(o, false);
        }
        ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
        // Read after the save, when the entries hold the positions of the records just written.
        const QByteArray map = ReadMap();
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            (Type(map, e->m_mapPosition) == layerfile::kMapPacked ? m_packed : m_plain)++;
        });
    }

    QByteArray ReadMap() const
    {
        QFile f(m_base + u".geomap"_s);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The type is the 32-bit word 4 bytes into a record. Nothing is checked against the size of
    // the map, so the position must be that of a record in it.
    static uint32_t Type(const QByteArray& map, int64_t position)
    {
        return layerfile::Get<uint32_t>(reinterpret_cast<const uint8_t*>(map.constData() + position + 4));
    }

    struct SLoad {
        // Kept as copies of the bytes, because under a small limit an object may be gone from the
        // cache once later batches load.
        std::vector<QByteArray> records;  // each object's geometry record, as handed out
        QString error;                    // the batch error's code and text
        int reports = 0;                  // errors that reached the log
        int64_t ahead = 0;                // records unpacked on the workers
        std::vector<CVectorObjIndex*> entries;
    };

    // The layer opened anew and loaded whole in batches under a limit of some hundred objects.
    SLoad Load(int threads, int64_t limit = 400000)
    {
        struct Panel : CAbstractErrorPanel {
            int calls = 0;
            void OnError(CGisError*, const QString&) override { ++calls; }
        } panel;
        SLoad out;
        CVectorGeoLayer* layer = Open(m_base);
        m_loader->SetUnpackThreads(threads);
        m_cache->SetMaxSize(limit);
        // The loader's counter runs on from load to load, so only the difference belongs to this
        // one.
        const int64_t before = m_loader->GetRecordsUnpackedAhead();
        m_loader->PrepareForLayerLoad(layer);
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            out.entries.push_back(e);
            m_loader->AddObjectToLoad(e);
        });
        // The panel lives on this function's stack: it is set just before the batches start and
        // taken off again before it goes out of scope.
        CGisError::SetErrorPanel(&panel);
        for (;;) {
            CVectorObjIndex** first = nullptr;
            int n = 0;
            CGisError* e = m_loader->LoadObjects(&first, &n, 3);
            // The objects are written out before the error is looked at, so those handed out
            // together with an error count too. The damage test compares exactly these.
            for (int i = 0; i < n; ++i) {
                CVectorObject* o = first[i]->m_object;
                std::vector<char> b(size_t(o->GetMapFileSize()));
                o->WriteToFileFormat(b.data(), int(b.size()));
                out.records.emplace_back(b.data(), qsizetype(b.size()));
            }
            if (e) {
                out.error = QString::number(e->m_code) + u' ' + e->m_text;
                break;
            }
            // An empty batch without an error means the queue is used up.
            if (!n) break;
        }
        CGisError::SetErrorPanel(nullptr);
        m_loader->FinalizeLayerLoad();
        // Back to the default, so that the thread count of one load does not reach the next use of
        // the loader.
        m_loader->SetUnpackThreads(0);
        out.reports = panel.calls;
        out.ahead = m_loader->GetRecordsUnpackedAhead() - before;
        return out;
    }
};

}  // namespace

TEST_F(PackedLoadTest, ThreadedLoadGivesTheObjectsOfOneThread)
{
    Make(u"Packed"_s);
    ASSERT_GT(m_packed, 1000);
    ASSERT_GT(m_plain, 300);
    const SLoad one = Load(1), four = Load(4);
    // Shows that the two loads took different ways: without this pair of checks the comparison
    // below could pass with no worker ever used.
    EXPECT_EQ(one.ahead, 0);
    EXPECT_GT(four.ahead, 0);
    EXPECT_EQ(one.error, QString());
    EXPECT_EQ(four.error, QString());
    ASSERT_EQ(one.records.size(), size_t(kObjects));
    // Compared inside EXPECT_TRUE so that a mismatch does not print 1500 binary records.
    EXPECT_TRUE(one.records == four.records);
}

TEST_F(PackedLoadTest, PackedRecordsAfterPlainOnesInOneBatchStillGoToTheThreads)
{
    // One batch: its first 600 records plain, the threads only start at the first packed one.
    Make(u"PlainFirst"_s, 600);
    // Uids 601 to 1500 hold 225 multiples of four, which leaves 675 regular lines.
    ASSERT_GT(m_packed, 600);
    // A limit of 4 GiB keeps the whole layer in one batch; with smaller batches the plain and the
    // packed records could fall into different ones.
    const SLoad one = Load(1, int64_t(1) << 32), four = Load(4, int64_t(1) << 32);
    EXPECT_EQ(one.ahead, 0);
    EXPECT_GT(four.ahead, 0);
    // The first packed record, at which the threads start, is left out of the bound: of 675 at
    // most 674 can be ahead.
    EXPECT_LE(four.ahead, m_packed - 1);
    EXPECT_EQ(four.error, QString());
    ASSERT_EQ(one.records.size(), size_t(kObjects));
    EXPECT_TRUE(one.records == four.records);
}

// The batch list's entries count with the objects against the limit: a limit with room for every
// object but for only half of the list ends the batch early, within the limit.
TEST_F(PackedLoadTest, TheBatchListCountsAgainstTheCacheLimit)
{
    Make(u"Listed"_s);
    // This load only serves to measure the objects, so its limit is wide enough to keep them all
    // in memory while their sizes are added up.
    const SLoad loaded = Load(1, int64_t(1) << 32);
    ASSERT_EQ(loaded.records.size(), size_t(kObjects));
    int64_t objects = 0, largest = 0;
    for (CVectorObjIndex* e : loaded.entries) {
        objects += e->m_object->GetCacheSize();
        largest = std::max<int64_t>(largest, e->m_object->GetCacheSize());
    }
    // With 8-byte pointers the list of 1500 entries takes 12000 bytes, and the limit leaves 6000
    // beyond the objects.
    const int64_t limit = objects + kObjects * int64_t(sizeof(CVectorObjIndex*)) / 2;
    // A limit of zero leaves no room for the objects of the first load, which would otherwise take
    // up part of the limit set for the second.
    m_cache->SetMaxSize(0);
    CVectorGeoLayer* layer = Open(m_base);
    m_cache->SetMaxSize(limit);
    m_loader->PrepareForLayerLoad(layer);
    std::vector<CVectorObjIndex*> queued, got;
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        queued.push_back(e);
        m_loader->AddObjectToLoad(e);
    });
    for (int batch = 0;; ++batch) {
        CVectorObjIndex** first = nullptr;
        int n = 0;
        ASSERT_EQ(m_loader->LoadObjects(&first, &n, 3), nullptr);
        if (!n) break;
        got.insert(got.end(), first, first + n);
        EXPECT_GE(m_cache->GetLoaderBytes(), int64_t(n) * int64_t(sizeof(CVectorObjIndex*)));
        // The slack of one largest object allows for the one whose loading crosses the limit.
        EXPECT_LE(m_cache->GetCurrentSize() + m_cache->GetLoaderBytes(), limit + largest);
        // If only the objects counted, all 1500 would fit and the first batch would take them at
        // once.
        if (batch == 0) EXPECT_LT(n, int(kObjects));
    }
    m_loader->FinalizeLayerLoad();
    // Splitting into batches must not skip, repeat or reorder an entry.
    EXPECT_EQ(got, queued);
}

TEST_F(PackedLoadTest, DamagedPackedRecordInTheMiddleReportsAsOneThreadDoes)
{
    // A bad first code in the stream, and an unpacked size the stream does not give.
    for (int damage = 0; damage < 2; ++damage) {
        SCOPED_TRACE(damage);
        Make(u"Damaged%1"_s.arg(damage));
        CVectorGeoLayer* probe = Open(m_base);
        const QByteArray map = ReadMap();
        std::vector<CVectorObjIndex*> packed;
        probe->ForEachEntry([&](CVectorObjIndex* e) {
            if (Type(map, e->m_mapPosition) == layerfile::kMapPacked) packed.push_back(e);
        });
        // One from the middle has good packed records on both sides, so workers can already have
        // unpacked later ones when the load stops at it.
        const int64_t position = packed[packed.size() / 2]->m_mapPosition;
        const int64_t uid = packed[packed.size() / 2]->m_uid;
        {
            // The block closes the file, and so writes out its buffer, before the loads below read
            // it.
            QFile f(m_base + u".geomap"_s);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            if (damage == 0) {
                f.seek(position + 12);
                f.write(QByteArray(2, '\xFF'));
            } else {
                const uint32_t plain = layerfile::Get<uint32_t>(reinterpret_cast<const uint8_t*>(map.constData() + position + 8));
                // The stream itself stays intact here; only the length it yields is 4 bytes short
                // of the size the record now states.
                const uint32_t more = plain + 4;
                f.seek(position + 8);
                f.write(reinterpret_cast<const char*>(&more), 4);
            }
        }
        const SLoad one = Load(1), four = Load(4);
        EXPECT_GT(four.ahead, 0);
        EXPECT_FALSE(one.error.isEmpty());
        EXPECT_EQ(four.error, one.error);
        // Exactly one report, also when the bad record was met on a worker.
        EXPECT_EQ(one.reports, 1);
        EXPECT_EQ(four.reports, one.reports);
        // The load has to end early, and with the same objects before the error for either thread
        // count.
        ASSERT_LT(one.records.size(), size_t(kObjects));
        EXPECT_TRUE(four.records == one.records);
        // The damaged object holds nothing read from its record.
        for (const SLoad* load : {&one, &four})
            for (CVectorObjIndex* e : load->entries)
                if (e->m_uid == uid) EXPECT_FALSE(e->m_flags & VOI_MAP_LOADED);
    }
}

TEST_F(PackedLoadTest, SaveOnThreadsWritesTheFilesOfOneThread)
{
    // Rows loaded, spilled and deleted, geometry packed or plain, objects new and saved before.
    QByteArray files[2][3];
    for (int round = 0; round < 2; ++round) {
        Make(round ? u"Four"_s : u"One"_s);
        CVectorGeoLayer* layer = Open(m_base);
        // Set again because this is a newly opened storage and not the one Make saved with.
        Storage(layer)->m_flags |= CVectorLayerStorageFile::FLAG_PACK_RECORDS;
        m_cache->SetMaxSize(int64_t(1) << 40);
        std::vector<CVectorObjIndex*> entries;
        layer->ForEachEntry([&](CVectorObjIndex* e) { entries.push_back(e); });
        m_loader->PrepareForLayerLoad(layer);
        for (CVectorObjIndex* e : entries) m_loader->AddObjectToLoad(e);
        for (;;) {
            CVectorObjIndex** first = nullptr;
            int n = 0;
            ASSERT_EQ(m_loader->LoadObjects(&first, &n, 3), nullptr);
            if (!n) break;
        }
        m_loader->FinalizeLayerLoad();
        for (CVectorObjIndex* e : entries) {
            CVectorObject* o = e->m_object;
            ASSERT_TRUE(o);
            // Uid 21 only loses its row, uid 8 gets a changed row, and uid 9 a changed row and
            // changed geometry.
            if (e->m_uid % 7 == 0) {
                ASSERT_EQ(o->DeleteTabData(nullptr), nullptr);
            } else {
                ASSERT_EQ(o->MarkTabAsModified(nullptr), nullptr);
                o->m_attributes->SetInt(0, int32_t(e->m_uid * 11));
                if (e->m_uid % 3 == 0) {
                    ASSERT_EQ(o->MarkMapAsModified(nullptr), nullptr);
                    o->m_primitives[0].m_points[0].x += 1;
                }
            }
            StampObject(o);
            m_cache->ObjectChanged(o);
        }
        for (int64_t uid = kObjects + 1; uid <= kObjects + 400; ++uid) {
            CVectorObject* o = layer->CreateNewObject(uid, nullptr, 3);
            ASSERT_TRUE(o);
            o->m_primitives.push_back(Poly(2, {{{double(uid), 1, 0, 0}, {double(uid) + 1, 2, 0, 0}}}));
            ScenarioRow(o->m_attributes, uid);
            StampObject(o);
            o->m_entry->CalcMinMax();
            m_cache->AddObject(o, false);
        }
        // A part of them goes to the spill file first.
        m_cache->SetMaxSize(600000);
        // The thread count is the one thing besides the layer's name that differs between the
        // rounds.
        m_loader->SetPackThreads(round ? 4 : 1);
        ASSERT_EQ(m_loader->SaveLayer(layer), nullptr);
        m_loader->SetPackThreads(0);
        int c = 0;
        // The order counts: c is 1 for the geometry and 2 for the rows, and the masking below goes
        // by it.
        for (const char16_t* ext : {u".geoind", u".geomap", u".geotab"}) {
            QFile f(m_base + QString::fromUtf16(ext));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            QByteArray bytes = f.readAll();
            // The creation times of the two layers differ: in the headers and the description.
            if (c > 0 && bytes.size() > 20) bytes.replace(12, 8, QByteArray(8, 0));
            // The second time is at bytes 556 to 563 of the row file, hence the size check against
            // 564.
            if (c == 2 && bytes.size() > 564) bytes.replace(548 + 8, 8, QByteArray(8, 0));
            files[round][c++] = bytes;
        }
        m_cache->SetMaxSize(int64_t(1) << 40);
    }
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        // Keeps the comparison from passing on files that are empty or hold little more than
        // headers.
        EXPECT_GT(files[0][c].size(), 50000);
        // Ends as the offset of the first differing byte, which says more on a failure than two
        // whole files would.
        qsizetype at = 0;
        while (at < files[0][c].size() && at < files[1][c].size() && files[0][c][at] == files[1][c][at]) ++at;
        EXPECT_EQ(at, files[0][c].size()) << files[1][c].size();
    }
}
