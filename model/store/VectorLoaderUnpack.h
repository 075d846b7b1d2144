// Packed geometry records of a batch, unpacked ahead of the load on worker threads that the
// loading call starts and joins. The workers report nothing: a record they could not unpack is
// unpacked again by the load when it gets there, which reports what is wrong as it always does.
#pragma once
#include "model/store/LoadRequestList.h"
#include "platform/file/FileMapping.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CLZWDecoderAsm;
class CVectorLayerStorageFile;
class CVectorObjIndex;

class CPackedRecordsAhead {
public:
    // Entries [first, end) of the request list, read through a copy of it. Null when not worth
    // it: fewer than two threads (the loading one counted), too few entries, no packed record
    // among the first ones read, or no worker could be started.
    static std::unique_ptr<CPackedRecordsAhead> Start(CVectorLayerStorageFile* storage, const CLoadRequestList& list,
                                                      int first, int end, int threads);
    ~CPackedRecordsAhead();  // stops the workers and joins them
    CPackedRecordsAhead(const CPackedRecordsAhead&) = delete;
    CPackedRecordsAhead& operator=(const CPackedRecordsAhead&) = delete;

    // The load has reached entry `index` of the request list.
    void Reach(int index);
    // The unpacked record of the entry at the reached index when a worker unpacked the ".geomap"
    // record at position for that very entry, with the frame and unpacked sizes the worker read
    // there (the load need not read the record again). Else null.
    const uint8_t* Take(const CVectorObjIndex* entry, int64_t position, uint32_t* size, uint32_t* plain);

    // Entries one worker takes at a time.
    static constexpr int kChunk = 256;

private:
    struct SJob {
        const CVectorObjIndex* entry;  // null: nothing to unpack here
        int64_t position;
        uint32_t size;
        uint32_t plain;
        size_t offset;  // of the unpacked record in the slot's output
        bool ok;
    };
    enum class EState { Free, Queued, Working, Done, Loader };
    struct SSlot {
        int chunk = -1;
        EState state = EState::Free;
        std::vector<SJob> jobs;
        std::unique_ptr<uint8_t[]> out;
        size_t capacity = 0;
    };

    CPackedRecordsAhead(int first, int end);
    // The chunk's entries, read on from the list copy: chunks are prepared in ascending order.
    void Prepare(SSlot& slot, int chunk);
    void Work();
    void Unpack(SSlot& slot, std::vector<uint8_t>& packed, CLZWDecoderAsm& decoder);
    // The slot of the current chunk ready for Take, waited for when a worker has it.
    void Resolve();

    // The whole ".geomap" as the storage knows it, one view for all workers; read by guarded copies.
    plat::FileMapping m_view;
    CLoadRequestList m_list;
    int64_t m_fileSize = 0;
    int m_first, m_end, m_chunks;
    std::vector<SSlot> m_slots;  // chunk c in slot c % size
    std::vector<std::thread> m_workers;
    std::mutex m_lock;
    std::condition_variable m_queued, m_done;
    bool m_stop = false;
    int m_live = 0;     // workers that can unpack
    int m_waiting = 0;  // of them, those waiting for a chunk
    // The loader's side, on its thread only.
    int m_index = -1;
    int m_current = 0;    // chunk of m_index
    bool m_resolved = false;
    bool m_ready = false;  // the current chunk's slot holds what workers unpacked
};
