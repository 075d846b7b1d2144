// Opening and loading stored layers written by an independent writer (tests/data/layers), the
// open errors, batches under a small cache limit with spills of modified objects, and damaged logs.
#include "ObjectTestSupport.h"

#include "foundation/error/GisError.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/store/LayerFileFormat.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLoader.h"
#include "model/store/VectorObjectPool.h"
#include "layers/VectorQueryLayer.h"

#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <algorithm>
#include <map>
#include <set>

using namespace Qt::StringLiterals;

namespace {

// One object's expected bytes, as parsed by Make from the generator's ".expected" file. map, tab
// and box hold hex text rather than raw bytes. For a row flagged stale, tab holds the word
// "stale", so it must not be compared with a record.
struct SExpected {
    QByteArray map, tab, box;
    bool stale = false;
};

// Each byte becomes two lower-case hex characters, so an offset into the record has to be doubled
// before it is used in the text.
QByteArray Hex(const char* p, int n) { return QByteArray(p, n).toHex(); }

// Fixture that owns the cache, the loader and the layers, while the engine is only lent pointers
// to the first two. m_expected describes the layer made last: a test that makes a second layer has
// to finish its comparisons with the first one before that.
class LoaderTest : public EngineTest {
protected:
    QTemporaryDir m_dir;
    std::unique_ptr<CVectorCache> m_cache;
    std::unique_ptr<CVectorLoader> m_loader;
    std::map<int64_t, SExpected> m_expected;
    int m_packed = 0;
    std::vector<std::unique_ptr<CVectorGeoLayer>> m_layers;

    void SetUp() override
    {
        EngineTest::SetUp();
        m_cache = std::make_unique<CVectorCache>(m_gis.get(), CVectorCache::kDefaultMaxSize);
        m_loader = std::make_unique<CVectorLoader>(m_gis.get(), m_cache.get());
        // The engine gets plain pointers here and the fixture stays the owner, so TearDown has to
        // take them back before either object is destroyed.
        m_gis->SetVectorStore(m_cache.get(), m_loader.get());
    }
    void TearDown() override
    {
        // The order matters. The load is ended while its layer still exists, the layers go while
        // the cache and the loader they worked with are alive, the engine then forgets both, and
        // the loader goes before the cache it was constructed with.
        m_loader->FinalizeLayerLoad();
        m_layers.clear();
        m_gis->SetVectorStore(nullptr, nullptr);
        m_loader.reset();
        m_cache.reset();
        EngineTest::TearDown();
    }

    // Runs the Python generator to write the layer files at the returned base path, which has no
    // extension, then replaces m_expected with what the generator says it wrote. A failed run only
    // records a test failure and does not stop the caller.
    QString Make(const QString& name, const char* kind)
    {
        const QString base = m_dir.filePath(name);
        // The call blocks until the script ends, so the files can be read straight after it. A
        // missing interpreter or a crashed script gives a negative result, which the check for 0
        // also catches.
        const int rc = QProcess::execute(u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/layers/make_layer.py"), base,
                                                      QString::fromLatin1(kind)});
        EXPECT_EQ(rc, 0);
        QFile f(base + u".expected"_s);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        m_expected.clear();
        while (!f.atEnd()) {
            const QByteArray line = f.readLine().trimmed();
            // This has to precede the skipping of "#" lines, since the count stands in one of
            // them. The prefix is nine characters long, so "# packed 5" leaves "5" for toInt.
            if (line.startsWith("# packed ")) m_packed = line.mid(9).toInt();
            if (line.isEmpty() || line.startsWith('#')) continue;
            const QList<QByteArray> parts = line.split(' ');
            SExpected e;
            // Each of the three fields starts with a four-character prefix, which mid(4) drops.
            // The UID in front of them has none.
            e.map = parts[1].mid(4);
            e.tab = parts[2].mid(4);
            e.box = parts[3].mid(4);
            e.stale = e.tab == "stale";
            m_expected[parts[0].toLongLong()] = e;
        }
        return base;
    }

    // Attaches file storage to a new layer without opening any file; the test calls OpenLayer
    // itself. The pointer returned is borrowed from m_layers and stays valid when the vector
    // grows, because the vector moves only the unique_ptr and not the layer.
    CVectorGeoLayer* Layer(const QString& base)
    {
        auto layer = std::make_unique<CVectorGeoLayer>(m_gis.get());
        layer->m_layerStorage = new CVectorLayerStorageFile(base);
        m_layers.push_back(std::move(layer));
        return m_layers.back().get();
    }

    // Copies the entry pointers out of the tree in the order ForEachEntry visits them. Callers can
    // then load, evict and index entries by position without walking the tree again.
    std::vector<CVectorObjIndex*> Entries(CVectorGeoLayer* layer)
    {
        std::vector<CVectorObjIndex*> out;
        layer->ForEachEntry([&](CVectorObjIndex* e) { out.push_back(e); });
        return out;
    }

    // Opens the layer, loads it once and sets the cache's limit to about two of its objects.
    void OpenUnderALimitOfTwoObjects(CVectorGeoLayer* layer, std::vector<CVectorObjIndex*>* all)
    {
        // A fatal assertion here leaves only this helper. Callers therefore wrap the call in
        // ASSERT_NO_FATAL_FAILURE, or they would go on with an unopened layer and an empty list.
        ASSERT_EQ(m_loader->OpenLayer(layer), nullptr);
        *all = Entries(layer);
        LoadAll(layer, 3);
        // The mean size of an object, which is right only while the whole layer fits the current
        // limit. With 20 objects taking 20000 bytes the mean is 1000 and the new limit becomes
        // 2000.
        const int64_t typical = m_cache->GetCurrentSize() / int64_t(all->size());
        // Dropping the limit to 0 first evicts what the measuring load left behind, all but the
        // newest object. The next load then has to read from the files instead of finding its
        // objects in memory.
        m_cache->SetMaxSize(0);
        m_cache->SetMaxSize(typical * 2);
    }

    // Serialises the object from memory again and returns the hex text. Comparing that with the
    // generator's bytes checks reading and writing together, as a field lost in either direction
    // changes the text.
    static QByteArray MapRecord(CVectorObject* o)
    {
        std::vector<char> b(size_t(o->GetMapFileSize()));
        o->WriteToFileFormat(b.data(), int(b.size()));
        return Hex(b.data(), int(b.size()));
    }
    // The entry must have an object with attributes, since both pointers are followed unchecked.
    // The entry itself is passed along because the record is written with its help.
    static QByteArray TabRecord(CVectorObjIndex* e)
    {
        std::vector<char> b(size_t(e->m_object->m_attributes->GetFileSize()), 0);
        e->m_object->m_attributes->WriteToFileFormat(b.data(), int(b.size()), e);
        return Hex(b.data(), int(b.size()));
    }
    // The four bounds as the hex of their raw bytes, joined by commas in the order xmin, ymin,
    // xmax, ymax. The comparison is exact to the bit, with no tolerance: on a little-endian
    // machine 1.0 gives "000000000000f03f".
    static QByteArray Box(const CVectorObjIndex* e)
    {
        QByteArray out;
        for (double v : {e->m_xmin, e->m_ymin, e->m_xmax, e->m_ymax}) {
            if (!out.isEmpty()) out += ',';
            out += Hex(reinterpret_cast<const char*>(&v), 8);
        }
        return out;
    }

    // Every entry in UID order through the batch interface; the entries handed out.
    std::vector<CVectorObjIndex*> LoadAll(CVectorGeoLayer* layer, int flags, int* batches = nullptr,
                                          const std::vector<CVectorObjIndex*>& skip = {})
    {
        // The sequence the loader expects: prepare for one layer, queue entries, then call
        // LoadObjects until it reports no more. The load is not finalized here, so a test that
        // looks at read mode or closed files has to call FinalizeLayerLoad itself.
        m_loader->PrepareForLayerLoad(layer);
        for (CVectorObjIndex* e : Entries(layer))
            if (std::find(skip.begin(), skip.end(), e) == skip.end()) EXPECT_EQ(m_loader->AddObjectToLoad(e), nullptr);
        // Entries stay in this list after later batches have evicted their objects. Under a small
        // limit a caller must therefore check m_object before using an entry from the result.
        std::vector<CVectorObjIndex*> out;
        int n = 0, calls = 0;
        CVectorObjIndex** first = nullptr;
        while (true) {
            // Bit 1 of flags asks for the geometry and bit 2 for the attributes, so 3 asks for
            // both. The loader sets first to an array of n entries, which is copied out before the
            // next call replaces the batch.
            CGisError* e = m_loader->LoadObjects(&first, &n, flags);
            EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
            // An error has to end the loop as well as an empty batch, because n says nothing about
            // progress once a call has failed.
            if (e || n == 0) break;
            ++calls;
            for (int i = 0; i < n; ++i) {
                EXPECT_NE(first[i]->m_object, nullptr);
                out.push_back(first[i]);
            }
        }
        if (batches) *batches = calls;
        return out;
    }
};

// Patches bytes in place. ReadWrite keeps the rest of the file, where WriteOnly alone would
// truncate it, and the size stays the same as long as the patch lies within the file.
void Overwrite(const QString& path, qint64 position, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(position);
    f.write(bytes);
}

// The value's four bytes in the machine's own order, copied out of the parameter. On a
// little-endian machine U32(4) is 04 00 00 00.
QByteArray U32(uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); }

}  // namespace

TEST_F(LoaderTest, OracleLayerOpensAndEveryObjectAndRowReadsBackEqual)
{
    const QString base = Make(u"Roads"_s, "basic");
    // The layer has to contain packed records, or the comparisons below would pass without having
    // covered them.
    ASSERT_GT(m_packed, 0);
    CVectorGeoLayer* layer = Layer(base);
    ASSERT_EQ(m_loader->OpenLayer(layer), nullptr);
    auto* storage = static_cast<CVectorLayerStorageFile*>(layer->m_layerStorage);
    EXPECT_TRUE(storage->m_bOpened);
    EXPECT_FALSE(storage->m_hMapFile.IsOpen());  // all closed again
    EXPECT_EQ(layer->m_name, u"Roads"_s);
    EXPECT_EQ(layer->m_projection.m_type, CGeoProjection::eGaussKruger);
    EXPECT_EQ(layer->m_projection.GetName(), u"Пулково 1942 зона 7"_s);
    EXPECT_EQ(layer->m_attrDescription.GetFieldsCount(), 8);
    EXPECT_EQ(layer->m_attrDescription.GetField(0).m_name, u"Номер"_s);
    EXPECT_EQ(storage->GetMaxObjectId(), 114);
    // Position 840 is 0x348. The open-errors test damages the frame at this same place, so a
    // change of layout in the generator has to be followed in both tests.
    EXPECT_EQ(storage->m_mapHeader.GetStyleCatalogPosition(), 840);
    EXPECT_EQ(QString::fromUtf16(storage->GetMapFileCreatorName()), u"oracle"_s);
    // The size is remembered at opening. Later reads are checked against this figure, which is
    // what lets the damaged-frame test imitate a cut file by lowering it.
    EXPECT_EQ(storage->m_mapFileSize, QFileInfo(base + u".geomap"_s).size());

    const std::vector<CVectorObjIndex*> all = Entries(layer);
    ASSERT_EQ(all.size(), m_expected.size());  // the deleted and the unused slots are skipped
    for (CVectorObjIndex* e : all) {
        ASSERT_TRUE(m_expected.count(e->m_uid)) << e->m_uid;
        EXPECT_EQ(Box(e), m_expected[e->m_uid].box);
        // Opening creates entries with their boxes only. Geometry and rows stay on disk until a
        // load asks for them.
        EXPECT_EQ(e->m_object, nullptr);
    }
    const std::vector<CVectorObjIndex*> loaded = LoadAll(layer, 3);
    ASSERT_EQ(loaded.size(), all.size());
    int stale = 0;
    for (CVectorObjIndex* e : loaded) {
        const SExpected& x = m_expected[e->m_uid];
        SCOPED_TRACE(e->m_uid);
        ASSERT_TRUE(e->m_object);
        EXPECT_EQ(e->m_flags & 3u, 3u);
        // Comparing as std::string lets a mismatch be printed as readable hex text.
        EXPECT_EQ(MapRecord(e->m_object).toStdString(), x.map.toStdString());
        ASSERT_TRUE(e->m_object->m_attributes);
        if (x.stale) {
            ++stale;
            // A row that cannot be read does not fail the batch: LoadAll has already seen null
            // errors from each call. The object still gets an attributes object, marked
            // unreadable, and the problem is left in the engine-wide last error, which is checked
            // after the loop.
            EXPECT_TRUE(e->m_object->m_attributes->m_unreadable);
        } else {
            EXPECT_EQ(TabRecord(e).toStdString(), x.tab.toStdString());
        }
    }
    EXPECT_EQ(stale, 1);
    EXPECT_TRUE(CGisError::GetGisError()->m_text.startsWith(
        u"CVectorLoader::LoadObjects, attempt to load unknown attributes, layer Roads at "_s));
    // The files stay open between the batches of a load. Finalizing is what ends read mode and
    // closes the handles.
    m_loader->FinalizeLayerLoad();
    EXPECT_FALSE(storage->IsReadModeOn());
    EXPECT_FALSE(storage->m_hMapFile.IsOpen());

    // Opening again does nothing.
    ASSERT_EQ(m_loader->OpenLayer(layer), nullptr);
    EXPECT_EQ(Entries(layer).size(), all.size());
}

TEST_F(LoaderTest, LayersWithOneLogOnly)
{
    CVectorGeoLayer* attrs = Layer(Make(u"Attrs"_s, "attrs_only"));
    ASSERT_EQ(m_loader->OpenLayer(attrs), nullptr);
    EXPECT_FALSE(attrs->m_layerStorage->HasMap());
    EXPECT_TRUE(attrs->m_layerStorage->HasTab());
    EXPECT_EQ(LoadAll(attrs, 1).size(), 0u);  // geometry asked of a layer without ".geomap"
    // Asking for both parts where one log does not exist is no error: the part that exists is
    // loaded and the other is left out. Asking for the absent part alone hands out nothing at all.
    const auto rows = LoadAll(attrs, 3);
    ASSERT_EQ(rows.size(), m_expected.size());
    for (CVectorObjIndex* e : rows)
        if (!m_expected[e->m_uid].stale) EXPECT_EQ(TabRecord(e), m_expected[e->m_uid].tab);

    // Make replaces m_expected at this point, so the checks on the attribute-only layer all have
    // to stand above this line.
    CVectorGeoLayer* geom = Layer(Make(u"Geom"_s, "geometry_only"));
    ASSERT_EQ(m_loader->OpenLayer(geom), nullptr);
    EXPECT_EQ(LoadAll(geom, 2).size(), 0u);
    for (CVectorObjIndex* e : LoadAll(geom, 3)) {
        EXPECT_EQ(MapRecord(e->m_object), m_expected[e->m_uid].map);
        EXPECT_EQ(e->m_object->m_attributes, nullptr);
    }
}

TEST_F(LoaderTest, OpenErrorsCarryTheirCodesAndMessages)
{
    const QString good = Make(u"Good"_s, "basic");
    // One way to damage a layer and the error it must give. The damage and the text are functions
    // of the base path because the messages quote file names, and each case works on its own copy
    // of the files.
    struct Case {
        const char* name;
        std::function<void(const QString& base)> damage;
        int code;
        std::function<QString(const QString& base)> text;
    };
    // QFile::copy refuses to overwrite, so the base name must be a new one each time. The
    // assertion leaves only the lambda, not the test.
    auto copyTo = [&](const QString& base) {
        for (const char* ext : {".geoind", ".geomap", ".geotab"})
            ASSERT_TRUE(QFile::copy(good + QString::fromLatin1(ext), base + QString::fromLatin1(ext)));
    };
    // Code 101 goes with an absent file, 100 with a wrong magic or damaged content, 1000 with
    // another version and 103 with a short index. The damaged slot is the third: 12 header bytes
    // and two slots of 56 put it at 124, the 0x7C of the message, and its geometry position lies
    // 40 bytes further in.
    const Case cases[] = {
        {"missing", [](const QString& b) { QFile::remove(b + u".geoind"_s); }, 101,
         [](const QString& b) { return u"CVectorLoader::OpenLayer, "_s + b + u".geoind"_s; }},
        {"no logs",
         [](const QString& b) {
             // With both logs gone the message names both. A single lost log is an error too, as
             // the "missing tab" case shows, although a layer written with only one log opens
             // without complaint.
             QFile::remove(b + u".geomap"_s);
             QFile::remove(b + u".geotab"_s);
         },
         101, [](const QString& b) { return u"CVectorLoader::OpenLayer, '%1.geomap' and '%1.geotab'"_s.arg(b); }},
        {"index magic", [](const QString& b) { Overwrite(b + u".geoind"_s, 0, "GeoIndeX"); }, 100,
         [](const QString& b) { return u"CVectorLoader::OpenLayer, "_s + b + u".geoind"_s; }},
        {"index version", [](const QString& b) { Overwrite(b + u".geoind"_s, 8, U32(2)); }, 1000,
         [](const QString& b) { return u"CVectorLoader::OpenLayer, "_s + b + u".geoind"_s; }},
        {"map magic", [](const QString& b) { Overwrite(b + u".geomap"_s, 0, "VECTDATA"); }, 100,
         [](const QString& b) { return u"CVectorLoader::OpenLayer, "_s + b + u".geomap"_s; }},
        {"map version", [](const QString& b) { Overwrite(b + u".geomap"_s, 10, QByteArray("\x02\x00", 2)); }, 1000,
         [](const QString& b) { return u"CVectorLoader::OpenLayer, "_s + b + u".geomap"_s; }},
        {"tab version", [](const QString& b) { Overwrite(b + u".geotab"_s, 8, U32(7)); }, 1000,
         [](const QString& b) { return u"CVectorLoader::OpenLayer, "_s + b + u".geotab"_s; }},
        {"short index",
         [](const QString& b) {
             QFile f(b + u".geoind"_s);
             // One byte less than the 12-byte index header, so the header itself can't be read in
             // full.
             f.resize(11);
         },
         103, [](const QString& b) { return u"CVectorLoader::OpenLayer, "_s + b; }},
        {"damaged slot", [](const QString& b) { Overwrite(b + u".geoind"_s, 12 + 56 * 2 + 40, QByteArray("\x10\0\0\0\0\0\0\0", 8)); },
         100,
         [](const QString& b) { return u"CVectorLoader::OpenLayer, damaged slot @ 0x7C (file: %1.geoind, positions 0x10 and 0x"_s.arg(b); }},
        {"style catalog frame", [](const QString& b) { Overwrite(b + u".geomap"_s, 840, U32(4)); }, 100,
         [](const QString& b) {
             // The size word of the frame at 840 was set to 4, and the message repeats that size
             // and the position in hex, 0x348. The expected text stops before the file size, which
             // depends on the generated layer.
             return u"CVectorLoader::OpenLayer, damaged file: record too short (size 4, type 2) @ 0x348 (file: %1.geomap, size: 0x"_s.arg(b);
         }},
        {"missing tab", [](const QString& b) { QFile::remove(b + u".geotab"_s); }, 101,
         [](const QString& b) { return u"CVectorLoader::OpenLayer, "_s + b + u".geotab"_s; }},
        {"description frame", [](const QString& b) { Overwrite(b + u".geotab"_s, 540, QByteArray("\x00\x10\0\0\0\0\0\0", 8)); }, 100,
         [](const QString& b) {
             // The eight bytes written at 540 are read as a little-endian position: 00 10 followed
             // by zeros is 0x1000, which the message reports. The length is given explicitly in
             // the patch because the literal begins with a zero byte.
             return u"CVectorLoader::OpenLayer, damaged file: attribute description @ 0x1000 (file: %1.geotab)"_s.arg(b);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives Bad1, Bad2 and so on, so neither the copy nor the damage of one case
        // can touch another.
        const QString base = m_dir.filePath(u"Bad%1"_s.arg(++n));
        copyTo(base);
        c.damage(base);
        CVectorGeoLayer* layer = Layer(base);
        CGisError* e = m_loader->OpenLayer(layer);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_code, c.code);
        // The texts of these two cases end before values that are not fixed here, so only their
        // beginning is compared. A new case with an open-ended text has to be named in this
        // condition too, or it will be compared in full.
        if (QByteArray(c.name) == "damaged slot" || QByteArray(c.name) == "style catalog frame") EXPECT_TRUE(e->m_text.startsWith(c.text(base))) << e->m_text.toStdString();
        else EXPECT_EQ(e->m_text, c.text(base));
        // A failed open must not leave the layer marked as opened, since OpenLayer does nothing
        // for a layer that is.
        EXPECT_FALSE(static_cast<CVectorLayerStorageFile*>(layer->m_layerStorage)->m_bOpened);
    }
}

TEST_F(LoaderTest, BatchesUnderASmallLimitSpillModifiedObjectsAndReloadThem)
{
    CVectorGeoLayer* layer = Layer(Make(u"Cached"_s, "basic"));
    ASSERT_EQ(m_loader->OpenLayer(layer), nullptr);
    const std::vector<CVectorObjIndex*> all = Entries(layer);
    // Room for about three objects.
    m_cache->SetMaxSize(0);
    // Even a limit of 0 must let a whole layer through. The cache keeps the newest object whatever
    // its size, so the load still advances and each entry is handed out.
    std::vector<CVectorObjIndex*> first = LoadAll(layer, 3);
    ASSERT_EQ(first.size(), all.size());
    // A limit of 1 GiB keeps the whole layer in memory, so that dividing the cache size by the
    // number of entries gives a true mean.
    m_cache->SetMaxSize(int64_t(1) << 30);
    LoadAll(layer, 3);
    const int64_t typical = m_cache->GetCurrentSize() / int64_t(all.size());
    ASSERT_GT(typical, 0);
    m_cache->SetMaxSize(typical * 3);
    int batches = 0;
    const auto loaded = LoadAll(layer, 3, &batches);
    EXPECT_EQ(loaded.size(), all.size());
    // The total number of entries is unchanged; the small limit only splits them over more calls.
    EXPECT_GT(batches, 2);  // the cache filled and the batches ended early
    m_cache->Purge();  // the last batch is no longer protected
    EXPECT_LE(m_cache->GetCurrentSize(), typical * 3);
    int inMemory = 0;
    for (CVectorObjIndex* e : all) inMemory += e->m_object != nullptr;
    EXPECT_LT(inMemory, int(all.size()));

    // Modify two loaded objects, then load the rest so that they are evicted.
    std::vector<CVectorObjIndex*> changed;
    // Only objects still in memory can be changed, and the stale row is passed over because its
    // contents could not be read.
    for (CVectorObjIndex* e : all)
        if (e->m_object && changed.size() < 2 && !m_expected[e->m_uid].stale) changed.push_back(e);
    ASSERT_EQ(changed.size(), 2u);
    std::map<int64_t, QByteArray> changedMap, changedTab;
    for (CVectorObjIndex* e : changed) {
        // Each part is marked as modified before it is changed, the geometry before the shift and
        // the row before SetInt. The cache is told afterwards, once the object has its new size.
        ASSERT_EQ(e->m_object->MarkMapAsModified(nullptr), nullptr);
        ASSERT_EQ(e->m_object->DisplaceBy(0.5, -0.25, nullptr), nullptr);
        ASSERT_EQ(e->m_object->MarkTabAsModified(nullptr), nullptr);
        e->m_object->m_attributes->SetInt(0, 424242);
        m_cache->ObjectChanged(e->m_object);
        // The records are taken now because the objects themselves will be evicted. They are the
        // only reference for what must come back from the temporary storage.
        changedMap[e->m_uid] = MapRecord(e->m_object);
        changedTab[e->m_uid] = TabRecord(e);
    }
    // The changed entries are left out of the queue, so nothing refreshes their place in the cache
    // and loading the others pushes them out.
    LoadAll(layer, 3, nullptr, changed);
    for (CVectorObjIndex* e : changed) {
        SCOPED_TRACE(e->m_uid);
        EXPECT_EQ(e->m_object, nullptr);
        EXPECT_TRUE(e->m_flags & VOI_MAP_SPILLED);
        EXPECT_TRUE(e->m_flags & VOI_TAB_SPILLED);
        // Once the spilled flag is set, m_mapPosition is an offset into the layer's temporary
        // storage and no longer into the ".geomap" file. Reading it against the wrong file would
        // fetch unrelated bytes.
        EXPECT_LT(e->m_mapPosition, layer->m_tempStorage.m_size);
        ASSERT_EQ(m_loader->LoadSingleObject(layer, e, 3), nullptr);
        ASSERT_TRUE(e->m_object);
        EXPECT_EQ(MapRecord(e->m_object), changedMap[e->m_uid]);
        EXPECT_EQ(TabRecord(e), changedTab[e->m_uid]);
    }
    // Unmodified objects come back from the layer files.
    for (CVectorObjIndex* e : all) {
        if (!e->m_object) ASSERT_EQ(m_loader->LoadSingleObject(layer, e, 3), nullptr);
        // An unmodified object is still compared with the generator's record, which shows that
        // spilling its neighbours did not disturb the positions in the layer file.
        if (!changedMap.count(e->m_uid)) EXPECT_EQ(MapRecord(e->m_object), m_expected[e->m_uid].map);
    }
    // A spilled object evicted again without a new change is not written again.
    const int64_t tempSize = layer->m_tempStorage.m_size;
    LoadAll(layer, 3, nullptr, changed);
    EXPECT_EQ(changed[0]->m_object, nullptr);
    EXPECT_EQ(layer->m_tempStorage.m_size, tempSize);
    m_loader->FinalizeLayerLoad();
}

TEST_F(LoaderTest, FailedSpillKeepsTheOnlyCopyAndReportsOnce)
{
    CVectorGeoLayer* layer = Layer(Make(u"Spill"_s, "basic"));
    ASSERT_EQ(m_loader->OpenLayer(layer), nullptr);
    const auto all = LoadAll(layer, 3);
    CVectorObjIndex* victim = all.front();
    // Marking alone is enough: the object now counts as modified and cannot be dropped without
    // being written first, even though its geometry is the same.
    ASSERT_EQ(victim->m_object->MarkMapAsModified(nullptr), nullptr);
    // Using the victim first and then the others puts it at the oldest end of the cache, where
    // purging begins. Its failed write is then met before any other object could be evicted.
    m_cache->ObjectUsed(victim->m_object);
    for (CVectorObjIndex* e : all)
        if (e != victim) m_cache->ObjectUsed(e->m_object);  // the victim is now the oldest
    // The temporary file cannot be written: a read-only handle stands in for it.
    const QString ro = m_dir.filePath(u"ro.tmp"_s);
    {
        // The file only has to exist so that it can be opened for reading. The inner block closes
        // this handle before the storage opens its own.
        QFile f(ro);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(layer->m_tempStorage.m_hFile.Open(ro, plat::kFileRead, plat::kShareReadWrite, plat::FileCreate::OpenExisting),
              plat::FileError::None);
    // The name is set by hand because the handle was opened directly. The error message checked
    // below quotes it.
    layer->m_tempStorage.m_fileName = ro;

    struct Panel : CAbstractErrorPanel {
        int calls = 0;
        void OnError(CGisError*, const QString&) override { ++calls; }
    } panel;
    CGisError::SetErrorPanel(&panel);
    m_cache->SetMaxSize(0);
    m_cache->Purge();
    m_cache->Purge();
    // The panel lives on this test's stack, so the engine must drop its pointer before the
    // function returns.
    CGisError::SetErrorPanel(nullptr);
    // The limit change and both purges each had a chance to meet the unwritable object, yet there
    // is a single report. The cache remembers the blocked object and does not try it again each
    // time.
    EXPECT_EQ(panel.calls, 1);
    EXPECT_EQ(CGisError::GetGisError()->m_code, 102);
    EXPECT_EQ(CGisError::GetGisError()->m_text, u"CVectorLayerTemporaryStorage::StoreData, "_s + ro);
    ASSERT_TRUE(victim->m_object);  // still in memory, still listed
    EXPECT_TRUE(m_cache->IsObjectInCache(victim->m_object));
    EXPECT_EQ(m_cache->GetBlockedObject(), victim->m_object);
    // The flag must stay clear after a failed write, or the next load would look for the geometry
    // in a file that never received it.
    EXPECT_FALSE(victim->m_flags & VOI_MAP_SPILLED);
    EXPECT_TRUE(m_cache->IsCacheFull());
    layer->m_tempStorage.m_hFile.Close();
    layer->m_tempStorage.m_fileName.clear();
    // A writable temporary file again: the next limit change lets purging go on.
    m_cache->SetMaxSize(0);
    // The limit was already 0. Setting it again is still what releases the blocked object for
    // another attempt, which now writes it and evicts it.
    EXPECT_EQ(victim->m_object, nullptr);
    EXPECT_TRUE(victim->m_flags & VOI_MAP_SPILLED);
}

TEST_F(LoaderTest, TruncatedAndZeroSizeFramesAreDamagedFiles)
{
    const QString base = Make(u"Damaged"_s, "basic");
    CVectorGeoLayer* layer = Layer(base);
    ASSERT_EQ(m_loader->OpenLayer(layer), nullptr);
    const auto all = Entries(layer);
    // Finds the entry whose geometry record starts furthest into the file, the one that loses its
    // tail when the file size shrinks.
    CVectorObjIndex* last = nullptr;
    for (CVectorObjIndex* e : all)
        if (!last || e->m_mapPosition > last->m_mapPosition) last = e;
    // The second record has to be a different one, so the last entry is taken if the first already
    // serves as the truncated one. This needs at least two entries.
    CVectorObjIndex* zero = all.front() == last ? all.back() : all.front();
    // Damage the files after the open: the last geometry record loses its tail, another record
    // gets a zero size word.
    auto* storage = static_cast<CVectorLayerStorageFile*>(layer->m_layerStorage);
    // Lowering the remembered size by 4 makes the last record reach past the end without touching
    // the file, since the loader checks a record against this figure.
    storage->m_mapFileSize -= 4;
    Overwrite(base + u".geomap"_s, zero->m_mapPosition, U32(0));
    for (CVectorObjIndex* e : {last, zero}) {
        CGisError* err = m_loader->LoadSingleObject(layer, e, 1);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->m_code, 100);
        EXPECT_TRUE(err->m_text.startsWith(u"CVectorLoader::LoadObjects, damaged file: "_s)) << err->m_text.toStdString();
        EXPECT_TRUE(err->m_text.contains(e == last ? u"beyond the end"_s : u"too short"_s)) << err->m_text.toStdString();
        // The message gives the record's position in upper-case hex after a lower-case "0x", so a
        // record at 840 is reported as "@ 0x348". Only the digits are converted.
        EXPECT_TRUE(err->m_text.contains(u"@ 0x"_s + QString::number(e->m_mapPosition, 16).toUpper()));
        // A failed read must leave the entry without an object, not with a half-filled one.
        EXPECT_EQ(e->m_object, nullptr);
    }
    // A batch stops at the damaged record with the error and ends its read mode.
    m_loader->FinalizeLayerLoad();
    m_loader->PrepareForLayerLoad(layer);
    m_loader->AddObjectToLoad(zero);
    CVectorObjIndex** first = nullptr;
    int n = -1;
    ASSERT_NE(m_loader->LoadObjects(&first, &n, 1), nullptr);
    // Nobody has called FinalizeLayerLoad since the error: the failing batch itself ended read
    // mode.
    EXPECT_FALSE(storage->IsReadModeOn());
    // Truncated under an open layer: the slot points beyond the end at the next open.
    QFile(base + u".geomap"_s).resize(last->m_mapPosition + 4);
    // A second layer on the same files is needed, because opening the first one again would do
    // nothing and the shortened file would go unnoticed.
    CVectorGeoLayer* again = Layer(base);
    CGisError* err = m_loader->OpenLayer(again);
    ASSERT_NE(err, nullptr);
    EXPECT_TRUE(err->m_text.startsWith(u"CVectorLoader::OpenLayer, damaged slot @ 0x"_s)) << err->m_text.toStdString();
}

TEST_F(LoaderTest, SnapshotsReturnToTheHandOutPoint)
{
    CVectorGeoLayer* layer = Layer(Make(u"State"_s, "basic"));
    ASSERT_EQ(m_loader->OpenLayer(layer), nullptr);
    const auto all = Entries(layer);
    m_loader->PrepareForLayerLoad(layer);
    for (CVectorObjIndex* e : all) ASSERT_EQ(m_loader->AddObjectToLoad(e), nullptr);
    ASSERT_EQ(m_loader->GetNextLoadedObject(3), all[0]);
    ASSERT_EQ(m_loader->GetNextLoadedObject(3), all[1]);
    // The snapshot is taken after two entries were handed out, so it has to carry the queue as
    // well as the place reached in it. The caller owns it, and RestoreState only reads it through
    // a plain pointer.
    std::unique_ptr<CVectorLoader::SState> state(m_loader->SaveState());
    // A nested load of another batch, then back.
    m_loader->PrepareForLayerLoad(layer);
    ASSERT_EQ(m_loader->AddObjectToLoad(all.back()), nullptr);
    ASSERT_EQ(m_loader->GetNextLoadedObject(3), all.back());
    // The nested load ends after its single entry and does not run on into the outer queue.
    EXPECT_EQ(m_loader->GetNextLoadedObject(3), nullptr);
    ASSERT_EQ(m_loader->RestoreState(state.get()), nullptr);
    // Counting starts at 2 because all[0] and all[1] were given out before the snapshot. Starting
    // over or skipping an entry would fail at once on the index printed.
    for (size_t i = 2; i < all.size(); ++i) ASSERT_EQ(m_loader->GetNextLoadedObject(3), all[i]) << i;
    EXPECT_EQ(m_loader->GetNextLoadedObject(3), nullptr);
    m_loader->FinalizeLayerLoad();
    EXPECT_FALSE(layer->m_layerStorage->IsReadModeOn());
}

TEST(VectorCache, AccountingAndEvictionOrder)
{
    // Limits outside the range are clamped instead of refused: -5 becomes 0, and 2 to the power 50
    // becomes kMaxMaxSize.
    CVectorCache cache(nullptr, -5);
    EXPECT_EQ(cache.GetMaxSize(), 0);
    CVectorCache big(nullptr, int64_t(1) << 50);
    EXPECT_EQ(big.GetMaxSize(), CVectorCache::kMaxMaxSize);
    // Objects without entries or layers: evicted objects are freed.
    auto* a = new CVectorObject;
    auto* b = new CVectorObject;
    cache.AddObject(a, true);
    EXPECT_TRUE(cache.IsObjectInCache(a));
    cache.AddObject(b, true);  // a limit of 0 keeps only the newest
    EXPECT_TRUE(cache.IsObjectInCache(b));
    // Adding the second object evicted and freed the first, so its pointer must not be used from
    // here on. The survivor is the newest and the oldest at the same time.
    EXPECT_EQ(cache.m_oldest, b);
    EXPECT_EQ(cache.GetCurrentSize(), b->m_accountedSize);
    const int64_t before = cache.GetCurrentSize();
    b->CreatePrimitives(3);
    // Adding an object that is already listed measures it again and does not count it twice. If it
    // grew from 200 to 500 bytes, the total goes from 200 to 500 and not to 700.
    cache.AddObject(b, true);
    EXPECT_EQ(cache.GetCurrentSize(), before + (b->GetMemorySize() - int64_t(before)));
    CVectorObject loose;
    cache.RemoveObject(&loose);  // never listed: nothing changes
    EXPECT_EQ(cache.GetCurrentSize(), b->m_accountedSize);
    // Removing only takes the object off the list. Ownership returns to the caller, which is why
    // the test deletes it below, unlike an evicted object.
    cache.RemoveObject(b);
    EXPECT_EQ(cache.GetCurrentSize(), 0);
    EXPECT_FALSE(cache.IsObjectInCache(b));
    delete b;

    // A batch larger than the limit: purging stops at its first object.
    CVectorCache c2(nullptr, 1);
    std::vector<CVectorObject*> objs;
    for (int i = 0; i < 4; ++i) objs.push_back(new CVectorObject);
    c2.AddObject(objs[0], true);
    // The marker is set before its object is listed. Adding that object still evicts the older
    // one, but from then on purging stops at the marker, so the three objects of the batch stay
    // despite a limit of one byte.
    c2.SetFirstObject(objs[1]);
    for (int i = 1; i < 4; ++i) c2.AddObject(objs[i], true);
    EXPECT_TRUE(c2.IsObjectInCache(objs[1]));
    EXPECT_TRUE(c2.IsCacheFull());
    c2.SetFirstObject(nullptr);
    // Without the marker, purging frees the two older objects of the batch and keeps the newest.
    // The cache no longer counts as full, although that one object is surely larger than the limit
    // of one byte.
    c2.Purge();
    EXPECT_FALSE(c2.IsCacheFull());
    EXPECT_EQ(c2.m_oldest, objs[3]);
    c2.RemoveObject(objs[3]);
    delete objs[3];
}

TEST_F(EngineTest, EngineOwnsItsCacheAndLoader)
{
    // Here the engine creates and destroys the cache and the loader itself, in contrast to
    // SetVectorStore, where the fixture keeps them.
    m_gis->CreateVectorStore();
    ASSERT_TRUE(m_gis->GetVectorCacheObject());
    EXPECT_EQ(m_gis->GetVectorCache(), m_gis->GetVectorCacheObject());
    EXPECT_EQ(m_gis->GetVectorLoader(), m_gis->GetVectorLoaderObject());
    EXPECT_EQ(m_gis->GetVectorCacheObject()->GetMaxSize(), CVectorCache::kDefaultMaxSize);
    m_gis->ReleaseVectorStore();
    EXPECT_EQ(m_gis->GetVectorCache(), nullptr);
    EXPECT_EQ(m_gis->GetVectorLoader(), nullptr);
}

// Objects evicted during a batch are made over for the entries that follow: under a limit of a
// few objects every entry is still handed out once, holding exactly the parts asked for.
TEST_F(LoaderTest, ReusedObjectsUnderATinyLimitHoldOnlyTheirOwnParts)
{
    CVectorGeoLayer* layer = Layer(Make(u"Reuse"_s, "basic"));
    ASSERT_EQ(m_loader->OpenLayer(layer), nullptr);
    const std::vector<CVectorObjIndex*> all = Entries(layer);
    LoadAll(layer, 3);
    const int64_t typical = m_cache->GetCurrentSize() / int64_t(all.size());
    // The order of the rounds matters: each starts with objects that last served a round asking
    // for other parts, so geometry or rows carried over by reuse would show up.
    for (int flags : {3, 1, 2, 3}) {
        SCOPED_TRACE(flags);
        m_cache->SetMaxSize(0);  // nothing but the newest object stays
        m_cache->SetMaxSize(typical * 3);
        m_loader->PrepareForLayerLoad(layer);
        for (CVectorObjIndex* e : all) ASSERT_EQ(m_loader->AddObjectToLoad(e), nullptr);
        std::map<int64_t, int> seen;
        int batches = 0, n = 0;
        CVectorObjIndex** first = nullptr;
        for (;;) {
            ASSERT_EQ(m_loader->LoadObjects(&first, &n, flags), nullptr);
            if (!n) break;
            ++batches;
            for (int i = 0; i < n; ++i) {
                CVectorObjIndex* e = first[i];
                const SExpected& x = m_expected[e->m_uid];
                SCOPED_TRACE(e->m_uid);
                ++seen[e->m_uid];
                ASSERT_TRUE(e->m_object);
                // A reused object was tied to another entry before, so its link back and its UID
                // have to be rewritten along with its contents.
                EXPECT_EQ(e->m_object->m_entry, e);
                EXPECT_EQ(e->m_object->m_uid, e->m_uid);
                if (flags & 1) EXPECT_EQ(MapRecord(e->m_object).toStdString(), x.map.toStdString());
                else if (!(e->m_flags & VOI_MAP_LOADED)) EXPECT_TRUE(e->m_object->m_primitives.empty());
                // The check goes by the entry's own flags and not by the parts asked for. The one
                // object that survived the change of limit may still hold a row from the round
                // before.
                if (!(e->m_flags & VOI_TAB_LOADED)) {
                    EXPECT_EQ(e->m_object->m_attributes, nullptr);
                } else if (x.stale) {
                    ASSERT_TRUE(e->m_object->m_attributes);
                    EXPECT_TRUE(e->m_object->m_attributes->m_unreadable);
                } else {
                    ASSERT_TRUE(e->m_object->m_attributes);
                    EXPECT_EQ(TabRecord(e).toStdString(), x.tab.toStdString());
                }
                // An entry with no row position has no stored row, so it is allowed to stay
                // without the loaded flag.
                if (flags & 2) EXPECT_TRUE(e->m_flags & VOI_TAB_LOADED || !e->m_tabPosition);
            }
        }
        m_loader->FinalizeLayerLoad();
        EXPECT_GE(batches, 2);
        EXPECT_EQ(seen.size(), all.size());
        for (const auto& [uid, count] : seen) EXPECT_EQ(count, 1) << uid;
    }
}

// Loaded objects come from their layer's pool: a load after the objects went takes the records
// the pool kept, and an object taken out of the layer outlives the layer's closing.
TEST_F(LoaderTest, ObjectsComeFromTheLayersPoolAndMayOutliveTheLayer)
{
    CVectorGeoLayer* layer = Layer(Make(u"Pool"_s, "basic"));
    ASSERT_EQ(m_loader->OpenLayer(layer), nullptr);
    const std::vector<CVectorObjIndex*> all = Entries(layer);
    ASSERT_GT(all.size(), 2u);
    LoadAll(layer, 3);
    m_loader->FinalizeLayerLoad();
    CVectorObjectPool* pool = layer->m_objectPool;
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->GetRecordsInUse(), all.size());
    for (CVectorObjIndex* e : all) EXPECT_EQ(e->m_object->m_pool, pool);
    const size_t blocks = pool->GetBlockCount();
    // Rounded-up division: records fill a block before the next one is made. With 64 records to a
    // block, for example, 70 objects would need (70 + 63) / 64 = 2 blocks.
    EXPECT_EQ(blocks, (all.size() + CVectorObjectPool::kRecordsPerBlock - 1) / CVectorObjectPool::kRecordsPerBlock);

    const int64_t limit = m_cache->GetMaxSize();
    m_cache->SetMaxSize(0);  // only the newest object stays
    EXPECT_EQ(pool->GetRecordsInUse(), 1u);
    m_cache->SetMaxSize(limit);
    LoadAll(layer, 3);
    m_loader->FinalizeLayerLoad();
    EXPECT_EQ(pool->GetRecordsInUse(), all.size());
    // The second load had to take the records freed by the eviction. An equal number in use with
    // more blocks would mean that freed records were not reused.
    EXPECT_EQ(pool->GetBlockCount(), blocks);

    CVectorObjIndex* kept = all[all.size() / 2];
    CVectorObject* object = kept->m_object;
    // Taking an object out by hand means undoing each link: the cache's list, the entry's pointer
    // and loaded flags, and the object's own pointers to entry and layer. One left over would
    // later be followed to something already freed.
    m_cache->RemoveObject(object);
    kept->m_object = nullptr;
    kept->m_flags &= ~(VOI_MAP_LOADED | VOI_TAB_LOADED);
    object->m_entry = nullptr;
    object->m_layer = nullptr;
    // Its row is laid out by the layer's description: only the geometry outlives the layer.
    delete object->m_attributes;
    object->m_attributes = nullptr;
    const QByteArray record = MapRecord(object);
    m_layers.clear();
    // The layer is gone, but the pool stays while a record of it is in use, which is why this
    // pointer can still be read. After the delete below it must not be used any more.
    EXPECT_EQ(pool->GetRecordsInUse(), 1u);
    EXPECT_EQ(MapRecord(object), record);
    delete object;  // the pool goes with its last record
}

// Rows and their values come from the objects' pool too; a row may move into a row of the heap
// (as a swap of rows does) and outlive the layer there, and a heap row may move into an object.
TEST_F(LoaderTest, RowsComeFromThePoolAndMayMoveBetweenRowsAndOutliveTheLayer)
{
    CVectorGeoLayer* layer = Layer(Make(u"Rows"_s, "basic"));
    ASSERT_EQ(m_loader->OpenLayer(layer), nullptr);
    const std::vector<CVectorObjIndex*> all = LoadAll(layer, 3);
    m_loader->FinalizeLayerLoad();
    CVectorObjectPool* pool = layer->m_objectPool;
    ASSERT_TRUE(pool);
    int rows = 0;
    for (CVectorObjIndex* e : all)
        if (CAttributes* a = e->m_object->m_attributes) {
            EXPECT_EQ(a->m_pool, pool);
            ++rows;
        }
    ASSERT_GT(rows, 2);
    EXPECT_GE(pool->GetPiecesInUse(), size_t(2 * rows));  // the record and the row bytes at least
    const int name = layer->m_attrDescription.GetColumnNumberByName(u"Name"_s);
    ASSERT_GE(name, 0);

    // Objects with a name in a row of the current structure (not the stale one).
    std::vector<CVectorObjIndex*> fresh;
    for (CVectorObjIndex* e : all)
        if (e->m_object->m_attributes && !e->m_object->m_attributes->m_unreadable && !m_expected[e->m_uid].stale &&
            !e->m_object->m_attributes->GetString(name).isEmpty())
            fresh.push_back(e);
    ASSERT_GE(fresh.size(), 2u);

    // A heap row with a value too long for a piece, swapped into the first object.
    CAttributes* first = fresh[0]->m_object->m_attributes;
    // This row is created directly and not for a pooled object, so it and its values come from the
    // ordinary heap.
    auto* heap = new CAttributes(&layer->m_attrDescription);
    const QString longName(400, u'ж');
    heap->SetString(name, longName);
    const QString firstName = first->GetString(name);
    ASSERT_FALSE(firstName.isEmpty());
    // Only the row contents change places; the two CAttributes objects stay where they are. Each
    // one now holds bytes that came from the other's allocator.
    std::swap(first->m_row, heap->m_row);
    EXPECT_EQ(first->GetString(name), longName);
    EXPECT_EQ(heap->GetString(name), firstName);
    // A value written into a moved row goes to the row's own source when it is replaced.
    heap->SetString(name, u"короче"_s);
    first->SetString(name, u"ещё"_s);
    EXPECT_EQ(heap->GetString(name), u"короче"_s);
    EXPECT_EQ(first->GetString(name), u"ещё"_s);

    // The second object's row goes to a row over a copy of the structure, then the layer closes.
    CAttrsDescription structure = layer->m_attrDescription;
    CAttributes* second = fresh[1]->m_object->m_attributes;
    const QByteArray secondTab = TabRecord(fresh[1]);
    const QString secondName = second->GetString(name);
    CAttributes kept(&structure);
    std::swap(kept.m_row, second->m_row);
    // This has to happen before the layers are cleared, because this object also refers to the
    // layer's own description.
    delete heap;  // its row bytes are the pool's
    m_loader->FinalizeLayerLoad();
    m_layers.clear();
    EXPECT_EQ(kept.GetString(name), secondName);
    EXPECT_FALSE(secondName.isEmpty());
    std::vector<char> b(size_t(kept.GetFileSize()), 0);
    kept.WriteToFileFormat(b.data(), int(b.size()), nullptr);
    // Only the bytes behind the record header are compared, as this write is given no entry. The
    // header is skipped as bytes on one side and as hex text on the other, hence the factor of
    // two.
    EXPECT_EQ(Hex(b.data() + CAttributes::kRecordHeader, int(b.size()) - CAttributes::kRecordHeader),
              secondTab.mid(2 * CAttributes::kRecordHeader));
    // `kept` gives the pool its last pieces when it goes (the leak check sees the pool freed).
}

// Loads after evictions take the pieces the pool kept: the pool does not grow, and the cache's
// figure of a pooled object is what the allocator holds for it, a value's block included.
TEST_F(LoaderTest, ReloadsReuseThePoolsPiecesAndTheCacheCountsHeldBytes)
{
    CVectorGeoLayer* layer = Layer(Make(u"Held"_s, "basic"));
    ASSERT_EQ(m_loader->OpenLayer(layer), nullptr);
    const std::vector<CVectorObjIndex*> all = LoadAll(layer, 3);
    m_loader->FinalizeLayerLoad();
    CVectorObjectPool* pool = layer->m_objectPool;
    ASSERT_TRUE(pool);
    // Taken after a complete load, these figures are the level each later round has to return to
    // exactly.
    const size_t pieces = pool->GetPiecesInUse(), bytes = pool->GetPieceBlockBytes();
    int64_t sum = 0;
    for (CVectorObjIndex* e : all) {
        CVectorObject* o = e->m_object;
        EXPECT_EQ(o->m_accountedSize, o->GetHeldSize());
        int64_t points = 0;
        for (const CVectorPrimitive& p : o->m_primitives) points += p.GetPointCount();
        // A lower bound only: the object's own record and 32 bytes for each point of its
        // primitives. Rows and their values come on top.
        EXPECT_GE(o->GetHeldSize(), int64_t(CVectorObjectPool::RecordSize()) + 32 * points);
        sum += o->m_accountedSize;
    }
    EXPECT_EQ(m_cache->GetCurrentSize(), sum);

    for (int round = 0; round < 3; ++round) {
        const int64_t limit = m_cache->GetMaxSize();
        m_cache->SetMaxSize(0);
        m_cache->SetMaxSize(limit);
        LoadAll(layer, 3);
        m_loader->FinalizeLayerLoad();
        // Fewer pieces would mean that something was not loaded again, and more that an eviction
        // left some behind. Equal block bytes show that the reload fitted into what the pool
        // already had.
        EXPECT_EQ(pool->GetPiecesInUse(), pieces);
        EXPECT_EQ(pool->GetPieceBlockBytes(), bytes);
    }

    // A longer value: the row's figure grows by at least its bytes, at once in the cache.
    CVectorObjIndex* e = nullptr;
    for (CVectorObjIndex* x : all)
        if (x->m_object->m_attributes && !m_expected[x->m_uid].stale) e = x;
    ASSERT_TRUE(e);
    const int name = layer->m_attrDescription.GetColumnNumberByName(u"Name"_s);
    const int64_t before = e->m_object->GetHeldSize(), cacheBefore = m_cache->GetCurrentSize();
    e->m_object->m_attributes->SetString(name, QString(300, u'x'));
    // 300 characters of two bytes each make 600. The margin of 64 leaves room for the old value,
    // whose storage no longer counts once it is replaced.
    EXPECT_GE(e->m_object->GetHeldSize(), before + 600 - 64);
    m_cache->ObjectChanged(e->m_object);
    // The object's held size changed with SetString, but the cache total follows only when
    // ObjectChanged is called, and then by the difference alone.
    EXPECT_EQ(m_cache->GetCurrentSize(), cacheBefore + (e->m_object->GetHeldSize() - before));
}

// Under a limit of a few objects a row made over from an evicted object holds nothing of its last
// life: a row stored with another structure comes back empty, every other row as stored.
TEST_F(LoaderTest, AReusedRowHoldsNothingOfItsLastObject)
{
    CVectorGeoLayer* layer = Layer(Make(u"Stale"_s, "basic"));
    std::vector<CVectorObjIndex*> all;
    ASSERT_NO_FATAL_FAILURE(OpenUnderALimitOfTwoObjects(layer, &all));
    int stale = 0, reused = 0;
    m_loader->PrepareForLayerLoad(layer);
    for (CVectorObjIndex* e : all) ASSERT_EQ(m_loader->AddObjectToLoad(e), nullptr);
    CVectorObjIndex** first = nullptr;
    int n = 0;
    // Holds addresses for comparison only. An address seen before belongs to an object that was
    // evicted and made over for the present entry.
    std::set<const CAttributes*> rowsSeen;
    for (;;) {
        ASSERT_EQ(m_loader->LoadObjects(&first, &n, 3), nullptr);
        if (!n) break;
        for (int i = 0; i < n; ++i) {
            CVectorObjIndex* e = first[i];
            const CAttributes* a = e->m_object->m_attributes;
            ASSERT_TRUE(a);
            // insert reports false in second when the address was already in the set, so the
            // negation is true for a reused row.
            const bool again = !rowsSeen.insert(a).second;
            reused += again;
            if (!m_expected[e->m_uid].stale) {
                EXPECT_EQ(TabRecord(e).toStdString(), m_expected[e->m_uid].tab.toStdString());
                continue;
            }
            ++stale;
            // Without reuse the emptiness checks below would prove nothing, as a fresh row is
            // empty anyway. The stale entry therefore has to come after the first evictions.
            EXPECT_TRUE(again);  // the row of an evicted object
            EXPECT_TRUE(a->m_unreadable);
            for (int c = 0; c < a->m_description->GetFieldsCount(); ++c) {
                SCOPED_TRACE(c);
                // Fields of variable length must be empty, and fixed ones must be zero in each
                // byte, so a remainder of the previous row would be seen in either kind.
                if (a->m_description->GetField(c).IsVariable()) EXPECT_EQ(a->GetVariableLength(c), 0u);
                else EXPECT_EQ(a->GetBytes(c), QByteArray(a->GetBytes(c).size(), '\0'));
            }
        }
    }
    m_loader->FinalizeLayerLoad();
    EXPECT_EQ(stale, 1);
    EXPECT_GT(reused, 0);  // rows were made over
}

// The entry tree is built in one pass from the slots: slots in descending UID order and a UID
// stored twice give the tree that one insert per slot gives, the later slot's values winning.
TEST_F(LoaderTest, SlotsOutOfOrderAndARepeatedUidGiveTheSameTree)
{
    const QString base = Make(u"Order"_s, "basic");
    QFile f(base + u".geoind"_s);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    const int header = int(layerfile::kIndexHeaderSize), size = int(layerfile::kSlotSize);
    const int count = (int(bytes.size()) - header) / size;
    ASSERT_GT(count, 10);
    QByteArray reversed = bytes.left(header);
    // Whole slots are copied from last to first and the header stays in front. The unused slots
    // are carried along, so the file keeps its number of slots.
    for (int i = count - 1; i >= 0; --i) reversed += bytes.mid(header + i * size, size);
    // Again the used slot of the smallest UID, with another box minimum, at the end.
    int64_t smallest = INT64_MAX;
    QByteArray again;
    for (int i = 0; i < count; ++i) {
        const QByteArray slot = bytes.mid(header + i * size, size);
        int64_t uid, map, tab;
        // The values are copied because a slot need not be aligned within the array. The UID is at
        // byte 0, the box takes bytes 8 to 39, and the geometry and row positions follow at 40 and
        // 48.
        std::memcpy(&uid, slot.constData(), 8);
        std::memcpy(&map, slot.constData() + 40, 8);
        std::memcpy(&tab, slot.constData() + 48, 8);
        // A slot with neither position is unused, and a deleted one is absent from m_expected.
        // Repeating either would not test a repeated UID.
        if ((map || tab) && m_expected.count(uid) && uid < smallest) {
            smallest = uid;
            again = slot;
        }
    }
    ASSERT_FALSE(again.isEmpty());
    const double marker = -12345.5;
    // Bytes 8 to 15 are the box's xmin. The marker is exactly representable as a double, so it can
    // be compared for equality after reading.
    again.replace(8, 8, QByteArray(reinterpret_cast<const char*>(&marker), 8));
    reversed += again;
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(reversed);
    f.close();

    CVectorGeoLayer* layer = Layer(base);
    ASSERT_EQ(m_loader->OpenLayer(layer), nullptr);
    EXPECT_TRUE(layer->CheckTree());
    const std::vector<CVectorObjIndex*> all = Entries(layer);
    ASSERT_EQ(all.size(), m_expected.size());
    EXPECT_EQ(layer->m_entriesInUse, int(all.size()));
    for (size_t i = 0; i < all.size(); ++i) {
        CVectorObjIndex* e = all[i];
        SCOPED_TRACE(e->m_uid);
        if (i) EXPECT_LT(all[i - 1]->m_uid, e->m_uid);
        EXPECT_EQ(layer->GetObjectById(e->m_uid), e);
        if (e->m_uid == smallest) {
            EXPECT_EQ(e->m_xmin, marker);
            // The entry must point at the appended slot, which follows the original ones. With 20
            // slots of 56 bytes behind the 12-byte header that is 12 + 20 * 56 = 1132.
            EXPECT_EQ(e->m_indexPosition, header + int64_t(count) * size);
        } else {
            EXPECT_EQ(Box(e), m_expected[e->m_uid].box);
        }
    }
    const std::vector<CVectorObjIndex*> loaded = LoadAll(layer, 3);
    ASSERT_EQ(loaded.size(), all.size());
    // Bytes 16..23 of a record name the entry's slot, which has moved.
    auto unplaced = [](const QByteArray& hex) { return (hex.left(32) + hex.mid(48)).toStdString(); };
    for (CVectorObjIndex* e : loaded) EXPECT_EQ(unplaced(MapRecord(e->m_object)), unplaced(m_expected[e->m_uid].map));
}

// A query layer is read through its primary base layer, in single loads and in batches.
TEST_F(LoaderTest, QueryLayersLoadThroughTheirPrimaryBaseLayer)
{
    CVectorGeoLayer* layer = Layer(Make(u"Served"_s, "basic"));
    ASSERT_EQ(m_loader->OpenLayer(layer), nullptr);
    const auto all = Entries(layer);
    ASSERT_GE(all.size(), 2u);
    CVectorQueryLayer query(m_gis.get());
    ASSERT_EQ(query.AddSource(layer, nullptr), nullptr);
    auto column = std::make_unique<CVectorQueryLayer::CColumn>();
    column->m_type = ATTRTYPE_GEOOBJ;
    column->m_base = true;
    query.m_columns.push_back(std::move(column));
    // The column has to be in place first, since the primary layer is found from the query's base
    // columns.
    query.SetPrimaryLayer();
    for (CVectorObjIndex* e : all) query.AppendRow({e});
    EXPECT_EQ(CVectorQueryLayer::ServedLayer(&query), layer);

    ASSERT_EQ(m_loader->LoadSingleObject(&query, all[0], 3), nullptr);
    ASSERT_NE(all[0]->m_object, nullptr);
    // The object belongs to the layer that stores it, not to the query through which it was asked
    // for, so both share one loaded copy.
    EXPECT_EQ(all[0]->m_object->m_layer, layer);
    m_loader->PrepareForLayerLoad(&query);
    ASSERT_EQ(m_loader->AddObjectToLoad(all[1]), nullptr);
    CVectorObjIndex** first = nullptr;
    int n = 0;
    ASSERT_EQ(m_loader->LoadObjects(&first, &n, 3), nullptr);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(first[0], all[1]);
    EXPECT_NE(all[1]->m_object, nullptr);
    m_loader->FinalizeLayerLoad();

    // Without a primary layer nothing is read.
    CVectorQueryLayer none(m_gis.get());
    EXPECT_NE(m_loader->LoadSingleObject(&none, all[0], 3), nullptr);
}

// A base layer reverted in place: the query's rows find their objects again by UID.
TEST_F(LoaderTest, RevertedBaseLayerKeepsQueryRowsByUid)
{
    CVectorGeoLayer* layer = Layer(Make(u"Reverted"_s, "basic"));
    ASSERT_EQ(m_loader->OpenLayer(layer), nullptr);
    const auto all = Entries(layer);
    ASSERT_GE(all.size(), 2u);
    auto* query = new CVectorQueryLayer(m_gis.get());
    ASSERT_EQ(query->AddSource(layer, nullptr), nullptr);
    auto column = std::make_unique<CVectorQueryLayer::CColumn>();
    column->m_type = ATTRTYPE_GEOOBJ;
    column->m_base = true;
    query->m_columns.push_back(std::move(column));
    query->SetPrimaryLayer();
    // The rows are added in the opposite order to the entries, so an implementation that restored
    // them by position would fail.
    query->AppendRow({all[1]});
    query->AppendRow({all[0]});
    // The UIDs are copied before the revert, because the entries in the list above may be replaced
    // by it and must not be used afterwards.
    const int64_t uids[] = {all[1]->m_uid, all[0]->m_uid};
    m_gis->AddLayer(query);

    CGeoLayersArray set;
    set.Add(layer);
    m_gis->DoRevertLayers(&set);
    for (int row = 0; row < 2; ++row) {
        CVectorObjIndex* e = query->GetRowEntry(0, row);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e, layer->GetObjectById(uids[row]));
        EXPECT_TRUE(query->VerifyRecord(row));
    }
    EXPECT_EQ(query->m_layerStorage, layer->m_layerStorage);
    // The query was handed to the engine's layer list, so it has to be taken out again before it
    // is deleted here.
    ASSERT_TRUE(m_gis->RemoveLayer(query));
    delete query;
}

// Entries queued in any order, some twice and some null, part of them after the first batch:
// under a limit of a few objects the batches hand them out in the order queued, each loaded.
TEST_F(LoaderTest, BatchesFollowTheQueueInAnyOrder)
{
    CVectorGeoLayer* layer = Layer(Make(u"Order"_s, "basic"));
    std::vector<CVectorObjIndex*> all;
    ASSERT_NO_FATAL_FAILURE(OpenUnderALimitOfTwoObjects(layer, &all));
    // The queue is the entries in reverse, with a null as its second element, one middle entry
    // repeated and then all of them in ascending order. Ten entries give 10 + 1 + 1 + 10 = 22
    // places, of which the first 7 are queued before loading starts.
    std::vector<CVectorObjIndex*> queue(all.rbegin(), all.rend());
    queue.insert(queue.begin() + 1, nullptr);
    queue.push_back(all[all.size() / 2]);
    queue.insert(queue.end(), all.begin(), all.end());
    const size_t early = queue.size() / 3;
    m_loader->PrepareForLayerLoad(layer);
    for (size_t i = 0; i < early; ++i) ASSERT_EQ(m_loader->AddObjectToLoad(queue[i]), nullptr);
    std::vector<CVectorObjIndex*> got;
    CVectorObjIndex** first = nullptr;
    int n = 0;
    for (bool queuedRest = false;;) {
        ASSERT_EQ(m_loader->LoadObjects(&first, &n, 3), nullptr);
        if (!queuedRest) {
            // The rest is queued while the first batch is still unread, so adding entries must not
            // disturb the array that first points to.
            for (size_t i = early; i < queue.size(); ++i) ASSERT_EQ(m_loader->AddObjectToLoad(queue[i]), nullptr);
            queuedRest = true;
        }
        if (!n) break;
        for (int i = 0; i < n; ++i) {
            got.push_back(first[i]);
            // A null keeps its place in the batch and is handed out as null. For the others both
            // loaded flags have to be set at the moment of handing out, even if the object is
            // evicted later.
            if (first[i]) EXPECT_EQ(first[i]->m_flags & (VOI_MAP_LOADED | VOI_TAB_LOADED), VOI_MAP_LOADED | VOI_TAB_LOADED);
        }
    }
    m_loader->FinalizeLayerLoad();
    EXPECT_EQ(got, queue);
}

TEST_F(LoaderTest, OpenedLayerHoldsNoMoreEntriesThanItsSlotsAndGrowsAsBefore)
{
    const QString base = Make(u"Blocks"_s, "basic");
    // Counts all slots in the index file, the unused and deleted ones included, so it can exceed
    // the number of entries in use.
    const int64_t slotCount = (QFileInfo(base + u".geoind"_s).size() - int64_t(layerfile::kIndexHeaderSize)) / int64_t(layerfile::kSlotSize);
    ASSERT_GT(slotCount, 10);
    // The file must have fewer slots than an ordinary first block holds, or a block sized from the
    // file could not be told from a default one.
    ASSERT_LT(slotCount, int64_t(CVectorGeoLayer::kFirstBlockSize));
    CVectorGeoLayer* layer = Layer(base);
    ASSERT_EQ(m_loader->OpenLayer(layer), nullptr);
    ASSERT_EQ(layer->m_blocks.size(), 1u);
    EXPECT_EQ(int64_t(layer->m_blocks[0]->m_capacity), slotCount);
    // The expected number served only the opening and is reset, so later blocks are not sized by
    // it.
    EXPECT_EQ(layer->m_entriesExpected, 0);
    int64_t uid = 0;
    // The highest UID is looked up so that the new entries, numbered upwards from it, cannot
    // collide with existing ones.
    layer->ForEachEntry([&](CVectorObjIndex* e) { uid = std::max(uid, e->m_uid); });
    const int before = layer->m_entriesInUse;
    // Five more than the first block's whole capacity, so a second block is needed whatever was
    // free. With 20 slots and 16 in use, 4 of the 25 new entries fit and 21 go on to the next
    // block.
    for (int i = 0; i < int(slotCount) + 5; ++i) ASSERT_NE(layer->CreateObjectIndex(uid + 1 + i), nullptr);
    EXPECT_EQ(layer->m_entriesInUse, before + int(slotCount) + 5);
    ASSERT_EQ(layer->m_blocks.size(), 2u);
    EXPECT_EQ(layer->m_blocks[1]->m_capacity, CVectorGeoLayer::kBlockSize);
    EXPECT_TRUE(layer->CheckTree());
}
