// The per-object index entry of a vector layer, its ".geoind" slot form and the entry blocks.
#pragma once
#include <QtGlobal>
#include <cstdint>

class CVectorObject;
class CVectorRenderer;

// Entry flags.
enum : uint32_t {
    VOI_MAP_LOADED = 0x1,
    VOI_TAB_LOADED = 0x2,
    VOI_MAP_MODIFIED = 0x4,
    VOI_TAB_MODIFIED = 0x8,
    VOI_MAP_SPILLED = 0x10,
    VOI_TAB_SPILLED = 0x20,
    VOI_MAP_DELETED = 0x40,
    VOI_TAB_DELETED = 0x80,
    VOI_SAVED = 0x100,
    VOI_HAS_TEXT = 0x200,
    VOI_SELECTED = 0x400,
    VOI_FREE = 0x800,
    VOI_NOT_SELECTABLE = 0x1000,
    VOI_DB_KEEP = 0x10000000,
    VOI_SKIPPED = 0x20000000,
    VOI_TREE_MASK = 0xC0000000,
    // A part is not live under these masks.
    VOI_MAP_DEAD_MASK = VOI_SKIPPED | VOI_FREE | VOI_MAP_DELETED,
    VOI_TAB_DEAD_MASK = VOI_SKIPPED | VOI_FREE | VOI_TAB_DELETED,
};

// The 56-byte ".geoind" slot.
struct CIndexFileRecord {
    static constexpr int kSize = 56;
    static constexpr uint64_t kHasTextBit = uint64_t(1) << 63;
    char bytes[kSize] = {};
};

class CVectorObjIndex {
public:
    int64_t m_uid = -1;
    // Note the order: both minima first (unlike DRECT).
    double m_xmin, m_ymin, m_xmax, m_ymax;
    int64_t m_indexPosition = 0;
    int64_t m_mapPosition = 0;
    int64_t m_tabPosition = 0;
    CVectorObject* m_object = nullptr;  // owned
    // Free: the block number and the next free entry; in use: the two child links of the
    // layer's UID tree. Pointer-sized (the 32-bit layout held pointers in 32-bit words).
    uintptr_t m_link1 = 0;
    CVectorObjIndex* m_link2 = nullptr;
    uint32_t m_flags = VOI_FREE;

    CVectorObjIndex() { Init(); }
    CVectorObjIndex(const CVectorObjIndex&) = delete;
    CVectorObjIndex& operator=(const CVectorObjIndex&) = delete;
    ~CVectorObjIndex() { Free(); }

    void Init();
    // Deletes the loaded object (row and primitives with it), then Init.
    void Free();
    void SetEmptyBox();

    bool HasGeometry() const { return m_mapPosition != 0 && !(m_flags & VOI_MAP_DEAD_MASK); }
    bool HasAttributes() const { return m_tabPosition != 0 && !(m_flags & VOI_TAB_DEAD_MASK); }
    bool HasGeometryOrAttributes() const { return HasGeometry() || HasAttributes(); }
    bool HasGeometryNoSkip() const { return m_mapPosition != 0 && !(m_flags & (VOI_FREE | VOI_MAP_DELETED)); }
    bool HasAttributesNoSkip() const { return m_tabPosition != 0 && !(m_flags & (VOI_FREE | VOI_TAB_DELETED)); }
    bool IsSelected() const { return (m_flags & VOI_SELECTED) != 0; }

    int treeGetFlag() const { return int(m_flags >> 30); }
    void treeSetFlag(int v) { m_flags = (m_flags & ~VOI_TREE_MASK) | (uint32_t(v & 3) << 30); }

    CVectorObjIndex* GetLeft() const { return reinterpret_cast<CVectorObjIndex*>(m_link1); }
    void SetLeft(CVectorObjIndex* e) { m_link1 = reinterpret_cast<uintptr_t>(e); }
    CVectorObjIndex* GetRight() const { return m_link2; }
    void SetRight(CVectorObjIndex* e) { m_link2 = e; }

    void CalcMinMax();
    void CalcTextPrimitivesAndMinMax(CVectorRenderer* renderer);

    // Slot conversion; the slot holds CIndexFileRecord::kSize bytes.
    void ReadFromFileFormat(const CIndexFileRecord* slot);
    void WriteToFileFormat(CIndexFileRecord* slot) const;
};

// A block of entries in one allocation; entries never move while the block lives.
class CVectorObjIndexBlock {
public:
    uint32_t m_capacity = 0;
    uint32_t m_used = 0;
    CVectorObjIndex* m_entries = nullptr;

    CVectorObjIndexBlock() = default;
    CVectorObjIndexBlock(const CVectorObjIndexBlock&) = delete;
    CVectorObjIndexBlock& operator=(const CVectorObjIndexBlock&) = delete;
    ~CVectorObjIndexBlock() { Free(); }

    // n initialised entries in one piece; throws std::bad_alloc when memory runs out.
    void Allocate(uint32_t n);
    // Deletes the loaded objects of all entries and releases the memory.
    void Free();
    bool Contains(const CVectorObjIndex* e) const { return e >= m_entries && e < m_entries + m_capacity; }
};
