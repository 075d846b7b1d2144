// The box index of a vector layer: a packed R-tree over its index entries' boxes, made on first
// use and made again when entries were added or removed or a box changed since. Hit tests,
// snapping and rectangle selection ask it for the entries whose box meets a rectangle.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class CVectorGeoLayer;
class CVectorObjIndex;

class CLayerBoxIndex {
public:
    // The layer's current index (built or rebuilt as needed); null for a null layer.
    static CLayerBoxIndex* For(CVectorGeoLayer* layer);
    // The same index for callers that can walk the entries themselves: null at the first ask
    // after the layer changed (a single drawing walks; building would cost it more), built from
    // the second ask on.
    static CLayerBoxIndex* ForRepeatedUse(CVectorGeoLayer* layer);
    // Drops the index of a layer that closes.
    static void Forget(const CVectorGeoLayer* layer);

    // Appends the live entries (stored geometry, not deleted) whose box meets the rectangle, in
    // the order of the layer's index blocks; with allText the entries with text are appended
    // whatever their box, with noBox the entries whose box cannot be indexed (NaN or
    // inverted), for callers that test each box themselves.
    void Query(double x0, double y0, double x1, double y1, bool allText, std::vector<CVectorObjIndex*>& out,
               bool noBox = false) const;
    int GetCount() const { return int(m_entries.size()); }

private:
    struct SNode {
        double x0, y0, x1, y1;
        uint32_t first;  // first child (node or item) index
        uint32_t count;
    };
    struct SSignature {
        int64_t uid = -1;
        std::size_t blocks = 0;
        int inUse = -1;
        uint64_t generation = 0;
        bool operator==(const SSignature&) const = default;
    };

    void Build(CVectorGeoLayer* layer);
    static CLayerBoxIndex* Get(CVectorGeoLayer* layer, bool deferFirst);
    static SSignature SignatureOf(const CVectorGeoLayer* layer);

    SSignature m_signature;      // of the layer the index was built for
    SSignature m_askedUnbuilt;   // of the layer at a deferred first ask
    std::vector<CVectorObjIndex*> m_entries;  // in block order; position = ordinal
    std::vector<uint32_t> m_textOrdinals;
    std::vector<uint32_t> m_noBoxOrdinals;
    std::vector<SNode> m_items;               // leaf items: count unused, first = ordinal
    std::vector<std::vector<SNode>> m_levels;  // m_levels.back() holds the root
};
