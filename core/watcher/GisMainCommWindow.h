// The engine's hidden window: its 100 ms timer drives the engine tick; it answers the layer-file
// watcher (WM_USER+103) and the database module's threads (WM_USER+101) on the UI thread.
#pragma once
#include "core/GisMain.h"
#include "platform/ui/Window.h"

#include <QMutex>
#include <QString>
#include <QWaitCondition>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QObject;
class QWidget;

constexpr UINT WM_GIS_DATABASE = WM_USER + 101;     // 1125: codes 3, 4, 5
constexpr UINT WM_GIS_LAYER_FILES = WM_USER + 103;  // 1127: code 1 file information, code 2 reload

enum : WPARAM { LAYER_FILES_INFO = 1, LAYER_FILES_RELOAD = 2 };
enum : WPARAM { DATABASE_UPDATE_BY_QUERY = 3, DATABASE_UPDATE_LAYER = 4, DATABASE_ACTUALIZE = 5 };

// Filled by the UI thread for the watcher (code 1).
struct SLayerFileRecord {
    int32_t m_layerIndex = 0;      // in
    uint32_t m_checkInterval = 0;  // out: "LayerUpdateCheckInterval", always filled
    bool m_hasFiles = false;       // out: a vector layer kept in layer files
    QString m_mapPath;             // out: storage path + ".geomap"
    int64_t m_mapSize = 0;         // out: the size the layer last read
    QString m_tabPath;             // out: storage path + ".geotab"
    int64_t m_tabSize = 0;
};

// A database request (codes 3 and 5).
struct SDatabaseRequest {
    int64_t m_queryId = 0;
    void* m_data = nullptr;
    CVectorGeoLayer* m_layer = nullptr;
    const std::vector<int64_t>* m_objectIds = nullptr;
};

class CGisMain::CGisMainCommWindow : public plat::CWnd {
public:
    explicit CGisMainCommWindow(CGisMain* gis);
    ~CGisMainCommWindow() override;

    CGisMain* m_gisMain;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // From another thread: code 1 for the layer index, the reply shared with the UI thread's
    // handler. Waits in steps of at most 100 ms; false when stop was set first.
    bool RequestLayerFiles(int index, SLayerFileRecord& record, LRESULT& answer, const std::atomic<bool>& stop);
    // From any thread: a WM_USER+101 request handled on the UI thread; returns its answer (0
    // when the engine shut its window before handling it).
    LRESULT SendDatabaseRequest(WPARAM code, const SDatabaseRequest& request);
    // From any thread: WM_USER+103 code 2 for the layer index.
    void PostReload(int index);
    // After the engine's stop flag is set: the watcher leaves its wait at once.
    void WakeWatcher();
    // The watcher's pause between rounds; false when woken by the stop.
    bool WatcherPause(uint32_t milliseconds, const std::atomic<bool>& stop);

protected:
    void OnTimer(uintptr_t id) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // Never shown; stands for the window handle.
    std::unique_ptr<QWidget> m_window;
    // Requests from other threads run in this object's events on the UI thread; deleting it
    // drops those not yet run (with their share of the reply).
    std::unique_ptr<QObject> m_context;
    // The watcher's current wait, for WakeWatcher.
    std::mutex m_wakeMutex;
    std::condition_variable m_wakePause;
    QMutex* m_waitingMutex = nullptr;
    QWaitCondition* m_waitingCondition = nullptr;
};
