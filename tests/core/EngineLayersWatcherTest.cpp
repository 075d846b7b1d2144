// The full engine in this process: its objects and threads, the open-layer list, change
// propagation on the tick, and the layer-file watcher following another process's appends.
#include "core/GisMain.h"
#include "core/layers/PanelHooks.h"
#include "core/settings/GisSettings.h"
#include "core/watcher/GisMainCommWindow.h"
#include "foundation/base/GrowBuffer.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "platform/time/Time.h"
#include "platform/ui/MessageBox.h"
#include "raster/RasterCache.h"

#include <QCoreApplication>
#include <QThread>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Linux keeps one directory for each thread of the process here, so the number of directories is
// the number of threads, including those started by libraries.
int threadCount() { return int(QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// Runs the event loop (the engine tick, the watcher's requests) until done() or the time-out.
template <class F>
bool pumpUntil(F done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // The condition is tested before the clock, so a condition that already holds succeeds
        // without running any events. A condition that is always false turns the call into a plain
        // wait that keeps the engine ticking.
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Stands in for the attributes panel and notes the time of each update in milliseconds since its
// construction. The engine holds a plain pointer to it, so a test must detach it before it goes
// out of scope.
struct CountingPanel : CObjectAttrsPanel {
    std::vector<qint64> at;
    QElapsedTimer clock;
    CountingPanel() { clock.start(); }
    void InternalUpdateData() override { at.push_back(clock.elapsed()); }
};

class FullEngineTest : public ::testing::Test {
protected:
    QTemporaryDir xdg;
    QByteArray oldXdg;
    std::unique_ptr<CGisMain> gis;
    int threadsBefore = 0;
    void SetUp() override
    {
        ASSERT_TRUE(xdg.isValid());
        // A null array means that the variable was not set, which differs from being set to an
        // empty string; TearDown needs this to restore the exact state.
        oldXdg = qgetenv("XDG_DATA_HOME");
        // Must come before the engine is built, so that whatever it looks up under this variable
        // lands in the temporary folder and not in the user's own data.
        qputenv("XDG_DATA_HOME", QFile::encodeName(xdg.path()));
        CGisError::SetConsoleDescriptor(-1);
        // Taken before the engine starts, as the level to which the count must return after
        // shutdown.
        threadsBefore = threadCount();
        gis = std::make_unique<CGisMain>();
    }
    void TearDown() override
    {
        // The engine ends first, while the variable still points to the temporary folder it
        // started with.
        gis.reset();
        if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", oldXdg);
        CGisError::SetConsoleDescriptor(STDOUT_FILENO);
    }
    // Builds the files of a small layer with a Python script and waits for it. A failure is
    // recorded, but the base path is returned all the same, so the test then fails at opening.
    QString makeLayer(const QString& base)
    {
        const int rc = QProcess::execute(u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/layers/make_layer.py"), base, u"basic"_s});
        EXPECT_EQ(rc, 0);
        return base;
    }
};

}  // namespace

TEST_F(FullEngineTest, ObjectsThreadsAndShutdown)
{
    EXPECT_TRUE(gis->IsFullStartup());
    ASSERT_NE(gis->GetSettings(), nullptr);
    EXPECT_NE(gis->GetUISettings(), nullptr);
    EXPECT_NE(gis->GetStandardStyleCatalog(), nullptr);
    EXPECT_NE(gis->GetUserStyleCatalogs(), nullptr);
    EXPECT_NE(gis->GetVectorCacheObject(), nullptr);
    // The raster cache from the settings, after the loader.
    ASSERT_NE(gis->GetRasterCache(), nullptr);
    EXPECT_EQ(uint64_t(gis->GetRasterCache()->GetMaxCacheSize()), gis->GetSettings()->RasterCacheSize);
    EXPECT_EQ(uint64_t(gis->GetRasterCache()->GetBlockSize()), gis->GetSettings()->RasterElementCacheSize);
    EXPECT_EQ(gis->GetVectorLoader(), static_cast<CVectorLoaderBase*>(gis->GetVectorLoaderObject()));
    EXPECT_NE(gis->GetBusyIndicator(), nullptr);
    EXPECT_NE(gis->GetUndo(), nullptr);
    EXPECT_NE(CGisMain::GetResourceInstance(), nullptr);
    ASSERT_NE(gis->GetObjPointsBuffer(), nullptr);
    EXPECT_EQ(gis->GetObjPointsBuffer()->GetCurrentSize(), 32768);
    EXPECT_EQ(gis->GetObjPartsBuffer()->GetCurrentSize(), 8192);
    // Held by one more reference here, the buffers show whether shutdown releases all of its own.
    CGrowBuffer* points = gis->GetObjPointsBuffer();
    CGrowBuffer* parts = gis->GetObjPartsBuffer();
    // The extra references keep both buffers alive past the engine, so their counts can still be
    // read after it is gone.
    points->AddRef();
    parts->AddRef();
    ASSERT_NE(gis->GetCommWindow(), nullptr);
    EXPECT_TRUE(gis->IsWatcherRunning());
    EXPECT_GT(threadCount(), threadsBefore);
    // The name is fetched while the engine runs, because the same path is needed after shutdown to
    // show that the log was removed.
    const QString log = CGisError::GetLogFileName();
    EXPECT_TRUE(QFile::exists(log));
    // The UI thread blocked: the watcher's request waits, then shutdown still ends it promptly.
    QThread::msleep(300);
    QElapsedTimer t;
    t.start();
    gis.reset();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(CGisMain::GetGisMain(), nullptr);
    // With the test's own reference as the last one the count reads 0, so it counts the references
    // beyond the first. A higher number would mean that the engine kept one.
    EXPECT_EQ(points->GetRefCount(), 0);
    EXPECT_EQ(parts->GetRefCount(), 0);
    points->Release();
    parts->Release();
    EXPECT_FALSE(QFile::exists(log));
    // Every thread the engine started has ended.
    EXPECT_TRUE(pumpUntil([&] { return threadCount() <= threadsBefore; }, 2000)) << threadCount() << " vs " << threadsBefore;
}

TEST_F(FullEngineTest, LayerListOrderNamesAndOpening)
{
    CVectorGeoLayer* a = gis->CreateTemporaryGeoLayer(u"2019"_s, nullptr);
    CVectorGeoLayer* b = gis->CreateTemporaryGeoLayer(u"2019"_s, nullptr);
    ASSERT_TRUE(a && b);
    // A name that starts with a digit gets an underscore in front; the second layer of the same
    // name then gets a 1 at the end.
    EXPECT_EQ(a->m_name, u"_2019"_s);
    EXPECT_EQ(b->m_name, u"_20191"_s);
    EXPECT_LT(a->m_uid, b->m_uid);
    EXPECT_TRUE(a->m_layerStorage->HasMap());
    EXPECT_FALSE(a->m_layerStorage->HasTab());
    // Made earlier, added later: a fresh UID keeps the list sorted.
    auto* early = new CVectorGeoLayer(gis.get());
    early->m_name = u"early"_s;
    CVectorGeoLayer* c = gis->CreateTemporaryGeoLayer(QString(), nullptr);
    const int64_t earlyUid = early->m_uid;
    // The first call gives the layer a new UID above that of c, which was created after it. The
    // second call finds the layer already in the list and must not add it again, so the count
    // below is 4.
    gis->AddLayer(early);
    gis->AddLayer(early);
    EXPECT_GT(early->m_uid, c->m_uid);
    EXPECT_NE(early->m_uid, earlyUid);
    ASSERT_EQ(gis->GetLayersCount(), 4);
    // Looking up every layer by its UID shows that the order holds; a UID out of place could be
    // missed by a search that relies on sorting.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gis->GetLayerByUID(gis->GetLayer(i)->m_uid), gis->GetLayer(i));
    EXPECT_EQ(gis->GetLayerByUID(earlyUid), nullptr);
    // Names are found without regard to case, unlike the file paths below.
    EXPECT_EQ(gis->GetLayerByName(u"EARLY"_s), early);
    EXPECT_EQ(gis->GetVectorLayerByName(u"_2019"_s, false), a);

    QTemporaryDir dir;
    const QString lower = makeLayer(dir.filePath(u"parcels"_s));
    // The two bases differ only in the case of one letter, so the test needs a file system that
    // tells them apart.
    const QString upper = makeLayer(dir.filePath(u"Parcels"_s));
    CVectorGeoLayer* first = nullptr;
    CVectorGeoLayer* again = nullptr;
    CVectorGeoLayer* other = nullptr;
    ASSERT_EQ(gis->OpenVectorLayer(CVectorLayerStorageFile(lower), &first), nullptr);
    ASSERT_EQ(gis->OpenVectorLayer(CVectorLayerStorageFile(lower), &again), nullptr);
    EXPECT_EQ(first, again) << "an equal storage opens once";
    // Paths compare with case: another file set is another layer.
    ASSERT_EQ(gis->OpenVectorLayer(CVectorLayerStorageFile(upper), &other), nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(gis->GetLayersCount(), 6);
    EXPECT_EQ(gis->GetLayer(5), other);
    // A failed open leaves nothing behind.
    CVectorGeoLayer* missing = reinterpret_cast<CVectorGeoLayer*>(1);
    EXPECT_NE(gis->OpenVectorLayer(CVectorLayerStorageFile(dir.filePath(u"none"_s)), &missing), nullptr);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(gis->GetLayersCount(), 6);
    // A null output pointer is refused with code 3, even though this storage is already open.
    EXPECT_EQ(gis->OpenVectorLayer(CVectorLayerStorageFile(lower), nullptr)->m_code, 3);
}

TEST_F(FullEngineTest, PropagationAtMostEvery300ms)
{
    CountingPanel panel;
    gis->SetObjectAttributesInfo(&panel);
    CVectorGeoLayer* layer = gis->CreateTemporaryGeoLayer(u"marks"_s, nullptr);
    // Nothing marked: nothing propagates. A layer marked again and again: at most every 300 ms.
    pumpUntil([] { return false; }, 400);
    // The 400 ms wait is longer than the 300 ms interval, so at least one chance to propagate has
    // passed.
    EXPECT_TRUE(panel.at.empty());
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1600) {
        // The mark is set again on every turn, so there is always something to propagate and only
        // the interval limits the calls.
        layer->m_changeMark |= CVectorGeoLayer::CHANGE_MAP;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Detached before the assertions, because a fatal one leaves the function and destroys the
    // panel while the engine would still point to it.
    gis->SetObjectAttributesInfo(nullptr);
    // In 1600 ms there is room for about 1600 / 300 = 5 calls. The limits of 3 and 6 allow for a
    // slow machine and for a call at the very start.
    ASSERT_GE(panel.at.size(), 3u);
    EXPECT_LE(panel.at.size(), 6u);
    // The margin of 10 ms absorbs the rounding of two separate clocks.
    for (size_t i = 1; i < panel.at.size(); ++i) EXPECT_GE(panel.at[i] - panel.at[i - 1], 290) << i;
    layer->m_changeMark = 0;
}

TEST_F(FullEngineTest, WatcherFollowsAnotherProcessesAppends)
{
    QTemporaryDir dir;
    const QString base = makeLayer(dir.filePath(u"shared"_s));
    CVectorGeoLayer* unsaved = gis->CreateTemporaryGeoLayer(u"unsaved"_s, nullptr);  // no files: skipped
    ASSERT_NE(unsaved, nullptr);
    CVectorGeoLayer* layer = nullptr;
    ASSERT_EQ(gis->OpenVectorLayer(CVectorLayerStorageFile(base), &layer), nullptr);
    auto* storage = static_cast<CVectorLayerStorageFile*>(layer->m_layerStorage);
    CountingPanel panel;
    gis->SetObjectAttributesInfo(&panel);
    std::vector<CVectorGeoLayer*> updated;
    // Until the store's incremental update exists the test stands in for it: it reads the new
    // size and reports new geometry.
    gis->SetLayerUpdater([&](CVectorGeoLayer* l, uint32_t& changes) -> CGisError* {
        // The updater works on the test's local variables by reference, so it has to be replaced
        // by an empty one before they go.
        updated.push_back(l);
        auto* s = static_cast<CVectorLayerStorageFile*>(l->m_layerStorage);
        const int64_t size = plat::GetFileSize(s->FilePath(u".geomap"));
        if (size != s->m_mapFileSize) changes |= CVectorGeoLayer::CHANGE_MAP;
        // Remembering the new size is what ends the story: with the old one kept, the file would
        // look changed again on the next pass.
        s->m_mapFileSize = size;
        return nullptr;
    });
    // Longer than one watcher pass of 500 ms, so an unfounded report would have arrived by now.
    pumpUntil([] { return false; }, 700);
    EXPECT_TRUE(updated.empty()) << "unchanged files post nothing";

    // A separate process does the writing, so the change can reach the engine only through the
    // file itself. The assertion inside returns from the lambda and not from the test.
    auto append = [&] {
        const int rc = QProcess::execute(
            u"python3"_s, {u"-c"_s, u"import sys; open(sys.argv[1], 'ab').write(b'\\0' * 16)"_s, storage->FilePath(u".geomap")});
        ASSERT_EQ(rc, 0);
    };
    // Held back while a layer operation is under way, done on a later tick.
    gis->BeginLayerOperation();
    append();
    // The watcher notices the change in spite of the operation, but the reload is put on the
    // deferred list and the updater is not called yet.
    EXPECT_TRUE(pumpUntil([&] { return !gis->GetDeferredReloads().empty(); }, 3000));
    EXPECT_TRUE(updated.empty());
    gis->EndLayerOperation();
    // Read before events run again, so a higher count afterwards can come only from the reload's
    // propagation.
    const size_t seen = panel.at.size();
    ASSERT_TRUE(pumpUntil([&] { return !updated.empty(); }, 1000));
    EXPECT_EQ(updated.front(), layer);
    EXPECT_GT(panel.at.size(), seen) << "the reload propagates";
    EXPECT_TRUE(gis->GetDeferredReloads().empty());

    // Another append: followed within one watcher pass (500 ms) and the tick.
    updated.clear();
    append();
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(pumpUntil([&] { return !updated.empty(); }, 2000));
    // One watcher pass of 500 ms and one tick fit well within this limit; the rest is slack for a
    // busy machine.
    EXPECT_LT(t.elapsed(), 1200);
    EXPECT_EQ(storage->m_mapFileSize, plat::GetFileSize(storage->FilePath(u".geomap")));
    // Once read, nothing more is posted.
    updated.clear();
    pumpUntil([] { return false; }, 700);
    EXPECT_TRUE(updated.empty());
    gis->SetObjectAttributesInfo(nullptr);
    gis->SetLayerUpdater({});
}

TEST_F(FullEngineTest, LayerFileRequestAnswers)
{
    CVectorGeoLayer* unsaved = gis->CreateTemporaryGeoLayer(u"t"_s, nullptr);
    ASSERT_NE(unsaved, nullptr);
    SLayerFileRecord r;
    // The layer at index 0 is temporary and has no files. The request is still answered with 1,
    // and the record says that there is nothing to watch.
    r.m_layerIndex = 0;
    EXPECT_EQ(gis->GetCommWindow()->WindowProc(WM_GIS_LAYER_FILES, LAYER_FILES_INFO, LPARAM(&r)), 1);
    EXPECT_FALSE(r.m_hasFiles);
    EXPECT_EQ(r.m_checkInterval, gis->GetSettings()->LayerUpdateCheckInterval);
    // A fresh record, so that the interval found in it afterwards cannot be left over from the
    // first request.
    r = SLayerFileRecord();
    r.m_layerIndex = 1;
    EXPECT_EQ(gis->GetCommWindow()->WindowProc(WM_GIS_LAYER_FILES, LAYER_FILES_INFO, LPARAM(&r)), 0);
    EXPECT_EQ(r.m_checkInterval, 500u) << "the interval is filled even for an index beyond the list";
    // A reload for an index beyond the list is ignored.
    gis->GetCommWindow()->WindowProc(WM_GIS_LAYER_FILES, LAYER_FILES_RELOAD, 7);
    EXPECT_TRUE(gis->GetDeferredReloads().empty());
}

TEST_F(FullEngineTest, LayerWhoseLogShrankIsToldOnceAndNoLongerWatched)
{
    QTemporaryDir dir;
    const QString base = makeLayer(dir.filePath(u"shrunk"_s));
    CVectorGeoLayer* layer = nullptr;
    ASSERT_EQ(gis->OpenVectorLayer(CVectorLayerStorageFile(base), &layer), nullptr);
    auto* storage = static_cast<CVectorLayerStorageFile*>(layer->m_layerStorage);
    const int64_t remembered = storage->m_mapFileSize;
    // The file is cut to 840 bytes further down, so it must be longer than that now or the cut
    // would not shrink it.
    ASSERT_GT(remembered, 840);
    QStringList told;
    // Replaces the real message box, which would wait for a user, and answers OK at once. The hook
    // writes to a local list, so it is removed at the end of the test.
    plat::SetMessageBoxHook([&](QWidget*, const QString& text, const QString&, UINT) {
        told << text;
        return int(plat::IDOK);
    });
    // Another process cuts the log short: the layer keeps what it has and the user hears once.
    ASSERT_TRUE(QFile::resize(storage->FilePath(u".geomap"), 840));
    EXPECT_TRUE(pumpUntil([&] { return storage->m_followStopped; }, 3000));
    // Another 700 ms gives the watcher a further pass in which it could repeat the message.
    pumpUntil([] { return false; }, 700);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(layer->m_name)) << told[0].toStdString();
    // The remembered size stays at its old value and the loaded entries stay in use, so the open
    // layer is not cut down along with its file.
    EXPECT_EQ(storage->m_mapFileSize, remembered);
    EXPECT_GT(layer->m_entriesInUse, 0);
    // The watcher leaves it alone from then on.
    SLayerFileRecord r;
    r.m_layerIndex = 0;
    EXPECT_EQ(gis->GetCommWindow()->WindowProc(WM_GIS_LAYER_FILES, LAYER_FILES_INFO, LPARAM(&r)), 1);
    // The files still exist, yet the answer says there are none; this is how the watcher is made
    // to pass the layer by.
    EXPECT_FALSE(r.m_hasFiles);
    QFile grow(storage->FilePath(u".geomap"));
    ASSERT_TRUE(grow.open(QIODevice::Append));
    // The file grows from 840 to 4936 bytes, a change that would be followed in a watched layer.
    // The wait of 1200 ms covers two passes of 500 ms, and neither a message nor a new size may
    // result.
    grow.write(QByteArray(4096, '\0'));
    grow.close();
    pumpUntil([] { return false; }, 1200);
    EXPECT_EQ(told.size(), 1);
    EXPECT_EQ(storage->m_mapFileSize, remembered);
    plat::SetMessageBoxHook(nullptr);
}
