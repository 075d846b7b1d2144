#include "core/watcher/GisMainCommWindow.h"
#include "exchange/GisDataExchange.h"

#include "core/EngineHooks.h"
#include "core/OracleBase.h"
#include "core/settings/GisSettings.h"
#include "layers/VectorGeoLayer.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "platform/file/File.h"
#include "platform/time/Time.h"

#include <QApplication>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <QWidget>
#include <algorithm>
#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace {

// A reply shared by the waiting thread and the UI thread's handler: whichever lets go last
// frees it, so a waiter that gave up is never written to.
struct SReply {
    QMutex mutex;
    QWaitCondition done;
    bool finished = false;
    LRESULT answer = 0;
    void finish(LRESULT r)
    {
        QMutexLocker lock(&mutex);
        answer = r;
        finished = true;
        done.wakeAll();
    }
};

struct SLayerFileReply : SReply {
    SLayerFileRecord record;
};

struct SDatabaseReply : SReply {
    SDatabaseRequest request;
};

bool onUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

}  // namespace

CGisMain::CGisMainCommWindow::CGisMainCommWindow(CGisMain* gis) : m_gisMain(gis), m_context(std::make_unique<QObject>())
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        m_window = std::make_unique<QWidget>();
        m_window->setObjectName(u"GisMainCommWindow"_s);
        m_window->setAttribute(Qt::WA_DontShowOnScreen);
        Attach(m_window.get());
    }
}

CGisMain::CGisMainCommWindow::~CGisMainCommWindow()
{
    KillTimer(1);
    m_context.reset();
    Detach();
}

void CGisMain::CGisMainCommWindow::OnTimer(uintptr_t) { m_gisMain->OnTimer(); }

LRESULT CGisMain::CGisMainCommWindow::DefWindowProc(UINT, WPARAM, LPARAM) { return 0; }

LRESULT CGisMain::CGisMainCommWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_GIS_LAYER_FILES) {
        if (wParam == LAYER_FILES_INFO) {
            LRESULT answer = 0;
            m_gisMain->HandleLayerFileRequest(reinterpret_cast<SLayerFileRecord*>(lParam), answer);
            return answer;
        }
        if (wParam == LAYER_FILES_RELOAD) {
            m_gisMain->HandleReloadRequest(int(lParam));
            return 0;
        }
    } else if (message == WM_GIS_DATABASE && wParam >= DATABASE_UPDATE_BY_QUERY && wParam <= DATABASE_ACTUALIZE) {
        return m_gisMain->HandleDatabaseMessage(wParam, lParam);
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

bool CGisMain::CGisMainCommWindow::RequestLayerFiles(int index, SLayerFileRecord& record, LRESULT& answer,
                                                     const std::atomic<bool>& stop)
{
    auto reply = std::make_shared<SLayerFileReply>();
    reply->record.m_layerIndex = index;
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, reply] {
            const LRESULT r = WindowProc(WM_GIS_LAYER_FILES, LAYER_FILES_INFO, LPARAM(&reply->record));
            reply->finish(r);
        },
        Qt::QueuedConnection);
    {
        std::lock_guard wake(m_wakeMutex);
        m_waitingMutex = &reply->mutex;
        m_waitingCondition = &reply->done;
    }
    bool finished = false;
    {
        QMutexLocker lock(&reply->mutex);
        // A time-out repeats the request: the one already queued is waited for again rather than
        // queueing another behind it.
        while (!reply->finished && !stop.load()) reply->done.wait(&reply->mutex, QDeadlineTimer(100));
        finished = reply->finished;
        if (finished) {
            record = reply->record;
            answer = reply->answer;
        }
    }
    std::lock_guard wake(m_wakeMutex);
    m_waitingMutex = nullptr;
    m_waitingCondition = nullptr;
    return finished;
}

void CGisMain::CGisMainCommWindow::WakeWatcher()
{
    std::lock_guard wake(m_wakeMutex);
    if (m_waitingMutex) {
        // Taking the reply's lock orders the wake after the waiter's look at the stop flag.
        QMutexLocker lock(m_waitingMutex);
        m_waitingCondition->wakeAll();
    }
    m_wakePause.notify_all();
}

bool CGisMain::CGisMainCommWindow::WatcherPause(uint32_t milliseconds, const std::atomic<bool>& stop)
{
    std::unique_lock lock(m_wakeMutex);
    return !m_wakePause.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return stop.load(); });
}

void CGisMain::CGisMainCommWindow::PostReload(int index) { PostMessage(WM_GIS_LAYER_FILES, LAYER_FILES_RELOAD, LPARAM(index)); }

LRESULT CGisMain::CGisMainCommWindow::SendDatabaseRequest(WPARAM code, const SDatabaseRequest& request)
{
    if (onUiThread()) {
        SDatabaseRequest r = request;
        return WindowProc(WM_GIS_DATABASE, code,
                          code == DATABASE_UPDATE_LAYER ? LPARAM(r.m_layer) : LPARAM(&r));
    }
    auto reply = std::make_shared<SDatabaseReply>();
    reply->request = request;
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, reply, code] {
            const LPARAM l = code == DATABASE_UPDATE_LAYER ? LPARAM(reply->request.m_layer) : LPARAM(&reply->request);
            reply->finish(WindowProc(WM_GIS_DATABASE, code, l));
        },
        Qt::QueuedConnection);
    QMutexLocker lock(&reply->mutex);
    while (!reply->finished) {
        // Once the engine has let go of its window the request can no longer run.
        if (m_gisMain->m_stopFlag.load() && !m_gisMain->m_databaseTarget.load()) return 0;
        reply->done.wait(&reply->mutex, QDeadlineTimer(100));
    }
    return reply->answer;
}

// ---- The watcher thread ----------------------------------------------------------------------

unsigned CGisMain::UpdateThreadProc(void* engine)
{
    auto* gis = static_cast<CGisMain*>(engine);
    CGisMainCommWindow* window = gis->m_commWindow.get();
    if (!window) return 0;
    uint32_t interval = 500;
    for (;;) {
        for (int n = 0;; ++n) {
            SLayerFileRecord record;
            LRESULT answer = 0;
            if (gis->m_stopFlag.load() || !window->RequestLayerFiles(n, record, answer, gis->m_stopFlag)) return 0;
            interval = record.m_checkInterval;
            if (answer == 0) break;
            if (!record.m_hasFiles) continue;
            // Only the size is compared; a file that does not exist counts as unchanged.
            const int64_t mapSize = plat::GetFileSize(record.m_mapPath);
            if (mapSize >= 0 && mapSize != record.m_mapSize) {
                window->PostReload(n);
                continue;
            }
            const int64_t tabSize = plat::GetFileSize(record.m_tabPath);
            if (tabSize >= 0 && tabSize != record.m_tabSize) window->PostReload(n);
        }
        if (!window->WatcherPause(interval, gis->m_stopFlag)) return 0;
    }
}

bool CGisMain::IsWatcherRunning() const { return m_watcherThread && m_watcherThread->joinable(); }

// ---- Requests answered on the UI thread --------------------------------------------------------

void CGisMain::HandleLayerFileRequest(SLayerFileRecord* record, LRESULT& answer)
{
    answer = 0;
    if (!record) return;
    record->m_checkInterval = m_settings ? m_settings->LayerUpdateCheckInterval : 500;
    const int index = record->m_layerIndex;
    if (index < 0 || index >= GetLayersCount()) return;
    record->m_hasFiles = false;
    CGeoLayer* layer = m_layers[size_t(index)];
    auto* vector = layer->GetType() == CGeoLayer::TYPE_VECTOR ? dynamic_cast<CVectorGeoLayer*>(layer) : nullptr;
    auto* storage = vector ? dynamic_cast<CVectorLayerStorageFile*>(vector->m_layerStorage) : nullptr;
    // A layer not saved yet has no files (an empty path would name files in the current folder);
    // one whose files could not be followed is left alone until it is opened again.
    if (storage && storage->m_storageType == CVectorLayerStorage::STORAGE_FILE && !storage->m_path.isEmpty() &&
        !storage->m_followStopped) {
        record->m_hasFiles = true;
        record->m_mapPath = storage->FilePath(u".geomap");
        record->m_mapSize = storage->m_mapFileSize;
        record->m_tabPath = storage->FilePath(u".geotab");
        record->m_tabSize = storage->m_tabFileSize;
    }
    answer = 1;
}

void CGisMain::HandleReloadRequest(int index)
{
    if (index < 0 || index >= GetLayersCount()) return;
    CGeoLayer* layer = m_layers[size_t(index)];
    if (layer->GetType() != CGeoLayer::TYPE_VECTOR) return;
    auto* vector = dynamic_cast<CVectorGeoLayer*>(layer);
    if (!vector) return;
    // Not under a save, structure change, paste, undo or modal question, nor inside the tick's
    // own work: a later tick does it.
    if (IsLayerOperationUnderWay() || m_inTick || m_inPropagation) {
        if (std::find(m_deferredReloads.begin(), m_deferredReloads.end(), layer->m_uid) == m_deferredReloads.end())
            m_deferredReloads.push_back(layer->m_uid);
        return;
    }
    ReloadLayer(vector, true);
}

CGisError* CGisMain::UpdateLayer(CVectorGeoLayer* layer, uint32_t& changes)
{
    changes = 0;
    if (!layer || !m_layerUpdater) return nullptr;
    return m_layerUpdater(layer, changes);
}

void CGisMain::ReloadLayer(CVectorGeoLayer* layer, bool propagate)
{
    uint32_t changes = 0;
    UpdateLayer(layer, changes);  // failures are reported there
    layer->m_changeMark |= changes;
    if (changes) layer->m_changeSource = nullptr;
    if (propagate && layer->m_changeMark) InternalUpdateData();
}

void CGisMain::RunDeferredReloads()
{
    if (m_deferredReloads.empty()) return;
    std::vector<int64_t> uids;
    uids.swap(m_deferredReloads);
    for (int64_t uid : uids) {
        // A layer closed meanwhile is simply gone.
        auto* vector = dynamic_cast<CVectorGeoLayer*>(GetLayerByUID(uid));
        if (vector && vector->GetType() == CGeoLayer::TYPE_VECTOR) ReloadLayer(vector, true);
    }
}

// ---- The engine tick -----------------------------------------------------------------------

void CGisMain::OnTimer()
{
    // A modal loop opened inside the tick runs timers: the tick does not run inside itself, nor
    // while a layer operation is under way.
    if (m_inTick || IsLayerOperationUnderWay()) return;
    struct SGuard {
        bool& flag;
        explicit SGuard(bool& f) : flag(f) { flag = true; }
        ~SGuard() { flag = false; }
    } guard(m_inTick);

    // Reloads the watcher asked for during a layer operation; they propagate at once.
    RunDeferredReloads();

    // Change propagation, at most once per "InternalUpdateCheckInterval".
    const uint32_t now = plat::GetTickCount();
    const uint32_t interval = m_settings ? m_settings->InternalUpdateCheckInterval : 300;
    if (uint32_t(now - m_lastUpdateCheck) >= interval) {
        m_lastUpdateCheck = now;
        // The undo history marks its changes on the engine as well.
        bool marked = m_dataChanged;
        for (CGeoLayer* layer : m_layers) {
            auto* vector = layer->GetType() == CGeoLayer::TYPE_VECTOR ? dynamic_cast<CVectorGeoLayer*>(layer) : nullptr;
            marked = marked || (vector && vector->m_changeMark);
        }
        if (marked) InternalUpdateData();
    }
    // Read modes the loader still holds.
    if (auto* loader = dynamic_cast<CVectorLoader*>(GetVectorLoader())) loader->FinalizeLayerLoad();
    // Scheduled plug-in unloads, then every plug-in's OnExternalTimer.
    PluginTimerTick();
    // Modules of the exchange hub no longer in use.
    if (m_dataExchange) m_dataExchange->OnTimer();
    // Released memory blocks.
    MemoryFreeReleasedBlocks();
    // Deferred releases of the database module.
    OracleProcessReleaseQueue();
    // The database module's own timer.
    if (m_oracleBase) m_oracleBase->OnTimer();
}

// ---- Database module requests ----------------------------------------------------------------

void CGisMain::DatabaseUpdateLayerByQueryID(int64_t queryId, void* data)
{
    CGisMainCommWindow* target = m_databaseTarget.load();
    if (!target || m_stopFlag.load()) return;
    SDatabaseRequest r;
    r.m_queryId = queryId;
    r.m_data = data;
    target->SendDatabaseRequest(DATABASE_UPDATE_BY_QUERY, r);
}

void CGisMain::DatabaseUpdateLayer(CVectorGeoLayer* layer)
{
    CGisMainCommWindow* target = m_databaseTarget.load();
    if (!target || m_stopFlag.load()) return;
    SDatabaseRequest r;
    r.m_layer = layer;
    target->SendDatabaseRequest(DATABASE_UPDATE_LAYER, r);
}

void CGisMain::DatabaseActualizeLayerObjects(CVectorGeoLayer* layer, const std::vector<int64_t>* ids)
{
    CGisMainCommWindow* target = m_databaseTarget.load();
    if (!target || m_stopFlag.load()) return;
    SDatabaseRequest r;
    r.m_layer = layer;
    r.m_objectIds = ids;
    target->SendDatabaseRequest(DATABASE_ACTUALIZE, r);
}

LRESULT CGisMain::HandleDatabaseMessage(WPARAM code, LPARAM data)
{
    if (code == DATABASE_UPDATE_BY_QUERY) {
        const auto* r = reinterpret_cast<const SDatabaseRequest*>(data);
        if (!r) return 0;
        for (CGeoLayer* layer : std::vector<CGeoLayer*>(m_layers)) {
            auto* vector = layer->GetType() == CGeoLayer::TYPE_VECTOR ? dynamic_cast<CVectorGeoLayer*>(layer) : nullptr;
            auto* link = vector && vector->m_layerStorage
                             ? dynamic_cast<COracleDatabaseLink*>(vector->m_layerStorage->m_dbLink)
                             : nullptr;
            if (link && link->Update(r->m_queryId, r->m_data, 0)) return 1;
        }
        return 0;
    }
    // The layer comes from another thread: only a layer of the list is touched.
    auto known = [this](CVectorGeoLayer* layer) {
        return layer && std::find(m_layers.begin(), m_layers.end(), static_cast<CGeoLayer*>(layer)) != m_layers.end();
    };
    if (code == DATABASE_UPDATE_LAYER) {
        auto* layer = reinterpret_cast<CVectorGeoLayer*>(data);
        if (!known(layer)) return 0;
        if (IsLayerOperationUnderWay()) {
            if (std::find(m_deferredReloads.begin(), m_deferredReloads.end(), layer->m_uid) == m_deferredReloads.end())
                m_deferredReloads.push_back(layer->m_uid);
            return 0;
        }
        // The next tick propagates.
        ReloadLayer(layer, false);
        return 0;
    }
    const auto* r = reinterpret_cast<const SDatabaseRequest*>(data);
    if (r && known(r->m_layer)) ActualizeLayerObjects(r->m_layer, r->m_objectIds);
    return 0;
}

// Keeps only the listed objects of the layer, then saves it.
void CGisMain::ActualizeLayerObjects(CVectorGeoLayer* layer, const std::vector<int64_t>* ids)
{
    auto* loader = dynamic_cast<CVectorLoader*>(GetVectorLoader());
    if (!loader) return;
    CLayerOperationScope operation(this);
    std::vector<CVectorObjIndex*> kept;
    if (ids)
        for (int64_t id : *ids)
            if (CVectorObjIndex* e = layer->GetObjectById(id)) {
                e->m_flags |= VOI_DB_KEEP;
                kept.push_back(e);
            }
    loader->PrepareForLayerLoad(layer);
    int requested = 0;
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (!(e->m_flags & (VOI_DB_KEEP | VOI_FREE)) && !loader->AddObjectToLoad(e)) ++requested;
    });
    if (requested) {
        while (CVectorObjIndex* e = loader->GetNextLoadedObject(CVectorLoader::LOAD_MAP | CVectorLoader::LOAD_TAB)) {
            CVectorObject* object = e->m_object;
            if (!object) continue;
            if (e->m_flags & VOI_MAP_LOADED) object->DeleteMapData(nullptr);
            if ((e->m_flags & VOI_TAB_LOADED) && e->m_tabPosition != 0 && !object->MarkTabAsModified(nullptr)) {
                e->m_flags |= VOI_TAB_DELETED;
                if (e->m_mapPosition == 0 || (e->m_flags & VOI_MAP_DEAD_MASK)) ++layer->m_deletedCount;
            }
        }
    }
    loader->FinalizeLayerLoad();
    for (CVectorObjIndex* e : kept) e->m_flags &= ~uint32_t(VOI_DB_KEEP);
    if (!requested) return;
    // The link stays out of the save.
    CVectorLayerDBLink* link = layer->m_layerStorage ? layer->m_layerStorage->m_dbLink : nullptr;
    CGisError* failed = nullptr;
    if (layer->m_layerStorage) {
        layer->m_layerStorage->m_dbLink = nullptr;
        failed = layer->m_layerStorage->SaveLayer(layer);
        layer->m_layerStorage->m_dbLink = link;
    }
    // A failed save (reported by the saving code) leaves the layer and the engine modified.
    if (failed) return;
    ResetModificationFlag();
}

void CGisMain::DatabaseUpdateLayers()
{
    SChooseLayerParams params;
    for (CGeoLayer* layer : m_layers) {
        auto* vector = layer->GetType() == CGeoLayer::TYPE_VECTOR ? dynamic_cast<CVectorGeoLayer*>(layer) : nullptr;
        if (vector && vector->m_layerStorage && dynamic_cast<COracleDatabaseLink*>(vector->m_layerStorage->m_dbLink))
            params.m_candidates.append(vector);
    }
    if (params.m_candidates.isEmpty()) return;
    CGeoLayersArray chosen;
    if (RunLayerChooser(m_mainWindow, params, chosen) != plat::IDOK) return;
    for (CGeoLayer* layer : chosen)
        if (auto* vector = dynamic_cast<CVectorGeoLayer*>(layer); vector && vector->m_layerStorage)
            if (auto* link = dynamic_cast<COracleDatabaseLink*>(vector->m_layerStorage->m_dbLink)) link->Update(0, nullptr, 0);
}
