// The records of one layer's loaded objects, carved from large blocks: a freed object's record
// goes back to the pool for the next load, and the blocks are freed whole once the layer is
// closed and the last object from them is gone (an object may outlive its layer). Small pieces
// of the objects (rows and their values) come from the same pool, by size class.
#pragma once
#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

class CVectorObjectPool {
public:
    static constexpr size_t kRecordsPerBlock = 512;
    // Pieces up to this size come from the pool in steps of kPieceStep bytes; larger ones from the
    // heap.
    static constexpr size_t kPieceStep = 16;
    static constexpr size_t kMaxPiece = 512;
    static constexpr size_t kPieceBlockBytes = 64 * 1024;

    CVectorObjectPool() = default;
    CVectorObjectPool(const CVectorObjectPool&) = delete;
    CVectorObjectPool& operator=(const CVectorObjectPool&) = delete;

    // A record for one CVectorObject; throws std::bad_alloc.
    void* Allocate();
    void Release(void* record);
    // A piece of at least bytes (1..kMaxPiece), 16-aligned; throws std::bad_alloc. It goes back
    // with the same size.
    void* AllocatePiece(size_t bytes);
    void ReleasePiece(void* piece, size_t bytes);
    // What a piece of bytes holds of the pool.
    static size_t PieceSize(size_t bytes) { return (bytes + kPieceStep - 1) / kPieceStep * kPieceStep; }
    // The owner is gone: the pool deletes itself with its last record or piece (at once when none
    // is out).
    void Abandon();

    size_t GetBlockCount() const;
    size_t GetRecordsInUse() const;
    size_t GetPiecesInUse() const;
    // Bytes of the blocks the pieces are carved from.
    size_t GetPieceBlockBytes() const;
    static size_t RecordSize();

private:
    // The pool's lock: held for a few instructions, so spinning (then yielding) costs less than
    // a mutex on every record.
    class CSpinLock {
    public:
        void lock()
        {
            while (m_held.exchange(true, std::memory_order_acquire))
                while (m_held.load(std::memory_order_relaxed)) std::this_thread::yield();
        }
        void unlock() { m_held.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> m_held{false};
    };

    ~CVectorObjectPool();
    union SRecord;
    struct SPiece {
        SPiece* next;
    };
    static constexpr size_t kClasses = kMaxPiece / kPieceStep;

    bool LastOut() const { return m_abandoned && m_inUse == 0 && m_piecesInUse == 0; }

    mutable CSpinLock m_lock;
    std::vector<SRecord*> m_blocks;  // owned, kRecordsPerBlock records each
    SRecord* m_free = nullptr;
    size_t m_inUse = 0;
    std::vector<char*> m_pieceBlocks;  // owned, kPieceBlockBytes each
    SPiece* m_freePieces[kClasses] = {};
    size_t m_piecesInUse = 0;
    bool m_abandoned = false;
};
