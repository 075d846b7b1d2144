/*
 * Keeps one packed R-tree per vector layer in a process-wide map guarded by one mutex, and answers
 * rectangle queries from it. For and ForRepeatedUse both go through Get, which compares the
 * layer's signature with the one stored at the last build and rebuilds on a difference. Build
 * collects entries in block order and packs their boxes bottom-up; Query walks from the root down
 * and turns the ordinals it finds back into entries. The lock covers lookup and build, not Query,
 * so a returned index is usable until Forget and keeps its contents until a later call rebuilds
 * it.
 */
#include "layers/LayerBoxIndex.h"

#include "layers/VectorGeoLayer.h"
#include "model/index/BoxGeneration.h"
#include "model/index/VectorObjIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Children per node: 1000 boxes make 63 leaf pages, then 4 nodes, then one root.
constexpr uint32_t kFanout = 16;

std::mutex& IndexLock()
{
    static std::mutex lock;
    return lock;
}

// Keyed by address, which a later layer may reuse; the uid in the signature tells the two apart.
std::map<const CVectorGeoLayer*, std::unique_ptr<CLayerBoxIndex>>& Indexes()
{
    static std::map<const CVectorGeoLayer*, std::unique_ptr<CLayerBoxIndex>> indexes;
    return indexes;
}

// Build takes in entries that fail this test and Query applies it to each hit, so a deletion takes
// effect without a rebuild.
bool Live(const CVectorObjIndex* e)
{
    return e->m_mapPosition != 0 && !(e->m_flags & VOI_MAP_DEAD_MASK);
}

// A double's bits in an order that unsigned comparison keeps.
inline uint64_t OrderedBits(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    // Negatives have all bits flipped, so larger magnitudes come lower; the rest get the top bit
    // set, which puts them above every negative: -2, -1, 0, 1 stay in that order.
    return (u >> 63) ? ~u : (u | (uint64_t(1) << 63));
}

// The position counts from the start of the range being sorted; it is not an entry ordinal.
struct SKeyed {
    uint64_t key;
    uint32_t at;
};

// Keyed positions in key order, equal keys by position: an LSD radix sort, 16 bits a pass
// (passes whose digit is the same for all are skipped).
void RadixSort(std::vector<SKeyed>& a, std::vector<SKeyed>& scratch)
{
    // Short runs (the slices) sort by comparison: the digit tables would cost more than them.
    if (a.size() < (size_t(1) << 16)) {
        std::sort(a.begin(), a.end(), [](const SKeyed& x, const SKeyed& y) { return x.key < y.key || (x.key == y.key && x.at < y.at); });
        return;
    }
    scratch.resize(a.size());
    std::vector<uint32_t> count(1 << 16);
    for (int shift = 0; shift < 64; shift += 16) {
        std::fill(count.begin(), count.end(), 0);
        for (const SKeyed& k : a) ++count[(k.key >> shift) & 0xFFFF];
        if (count[(a.front().key >> shift) & 0xFFFF] == a.size()) continue;
        uint32_t sum = 0;
        // Turns counts into start offsets: 3, 0, 2 become 0, 3, 3.
        for (uint32_t& c : count) {
            const uint32_t n = c;
            c = sum;
            sum += n;
        }
        // Going forward keeps equal digits in their earlier order, which the passes over higher
        // digits rely on.
        for (const SKeyed& k : a) scratch[count[(k.key >> shift) & 0xFFFF]++] = k;
        a.swap(scratch);
    }
}

}  // namespace

CLayerBoxIndex::SSignature CLayerBoxIndex::SignatureOf(const CVectorGeoLayer* layer)
{
    SSignature s;
    s.uid = layer->m_uid;
    s.blocks = layer->m_blocks.size();
    s.inUse = layer->m_entriesInUse;
    // One counter serves all layers, so a change in one of them makes every built index stale.
    s.generation = g_vectorBoxGeneration.load(std::memory_order_relaxed);
    return s;
}

CLayerBoxIndex* CLayerBoxIndex::For(CVectorGeoLayer* layer)
{
    return Get(layer, false);
}

CLayerBoxIndex* CLayerBoxIndex::ForRepeatedUse(CVectorGeoLayer* layer)
{
    return Get(layer, true);
}

CLayerBoxIndex* CLayerBoxIndex::Get(CVectorGeoLayer* layer, bool deferFirst)
{
    if (!layer) return nullptr;
    // Held through Build, so two threads cannot build the same index at once.
    std::lock_guard guard(IndexLock());
    auto& slot = Indexes()[layer];
    if (!slot) slot = std::make_unique<CLayerBoxIndex>();
    const SSignature now = SignatureOf(layer);
    if (!(slot->m_signature == now)) {
        // The first ask after a change only notes the signature. A second ask with the same
        // signature builds; another change in between starts the wait again.
        if (deferFirst && !(slot->m_askedUnbuilt == now)) {
            slot->m_askedUnbuilt = now;
            return nullptr;
        }
        slot->Build(layer);
        // Set only after Build returns: if it throws, the old signature stays and the next ask
        // builds again.
        slot->m_signature = now;
    }
    return slot.get();
}

void CLayerBoxIndex::Forget(const CVectorGeoLayer* layer)
{
    std::lock_guard guard(IndexLock());
    Indexes().erase(layer);
}

void CLayerBoxIndex::Build(CVectorGeoLayer* layer)
{
    m_entries.clear();
    m_textOrdinals.clear();
    m_noBoxOrdinals.clear();
    m_items.clear();
    m_levels.clear();
    for (auto& block : layer->m_blocks)
        for (uint32_t i = 0; i < block->m_capacity; ++i) {
            CVectorObjIndex* e = &block->m_entries[i];
            if (e->m_flags & VOI_FREE) continue;
            const auto ordinal = uint32_t(m_entries.size());
            m_entries.push_back(e);
            if (e->m_flags & VOI_HAS_TEXT) m_textOrdinals.push_back(ordinal);
            // A NaN or inverted box fails these comparisons: the entry has no box to index.
            if (e->m_xmin <= e->m_xmax && e->m_ymin <= e->m_ymax)
                m_items.push_back(SNode{e->m_xmin, e->m_ymin, e->m_xmax, e->m_ymax, ordinal, 0});
            else
                m_noBoxOrdinals.push_back(ordinal);
        }
    // Sort-tile-recursive packing: slices by x centre, each slice sorted by y centre. The
    // orders come from radix sorts of the centres' bits: linear in the entries.
    std::vector<SNode> level = std::move(m_items);
    m_items.clear();
    std::vector<SKeyed> keyed, scratch;
    std::vector<SNode> moved;
    // Orders level[from, to) by the centre along x or y.
    auto order = [&](size_t from, size_t to, bool byY) {
        if (to - from < 2) return;
        keyed.resize(to - from);
        for (size_t i = from; i < to; ++i) {
            const SNode& n = level[i];
            // The sum of the two edges orders like the centre, without halving: a box from 2 to 6
            // gets key 8.
            keyed[i - from] = {OrderedBits(byY ? n.y0 + n.y1 : n.x0 + n.x1), uint32_t(i - from)};
        }
        RadixSort(keyed, scratch);
        moved.resize(to - from);
        for (size_t i = 0; i < keyed.size(); ++i) moved[i] = level[from + keyed[i].at];
        std::copy(moved.begin(), moved.end(), level.begin() + ptrdiff_t(from));
    };
    bool leaves = true;
    // The flag forces one round even for a single box, so that a root exists above it.
    while (leaves || level.size() > 1) {
        const size_t n = level.size();
        const size_t pages = (n + kFanout - 1) / kFanout;
        const auto slices = size_t(std::ceil(std::sqrt(double(pages))));
        // 1000 boxes need 63 pages, so 8 slices of 128 boxes each, the last one shorter.
        const size_t perSlice = slices ? slices * kFanout : n;
        order(0, n, false);
        for (size_t s = 0; s < n; s += perSlice) order(s, std::min(n, s + perSlice), true);
        // Above the leaves, the sorted level replaces the unsorted copy pushed last round.
        // Reordering is possible here because no parent refers to its positions yet.
        if (leaves) m_items = std::move(level);
        else m_levels.back() = std::move(level);
        const std::vector<SNode>& done = leaves ? m_items : m_levels.back();
        std::vector<SNode> parents;
        parents.reserve(pages);
        for (size_t i = 0; i < n; i += kFanout) {
            // The child range refers to the sorted order, so parents can be made only after both
            // sorts.
            SNode p{done[i].x0, done[i].y0, done[i].x1, done[i].y1, uint32_t(i), uint32_t(std::min<size_t>(kFanout, n - i))};
            for (size_t k = i + 1; k < i + p.count; ++k) {
                p.x0 = std::min(p.x0, done[k].x0);
                p.y0 = std::min(p.y0, done[k].y0);
                p.x1 = std::max(p.x1, done[k].x1);
                p.y1 = std::max(p.y1, done[k].y1);
            }
            parents.push_back(p);
        }
        m_levels.push_back(parents);
        level = std::move(parents);
        leaves = false;
        if (n == 0) break;
    }
}

void CLayerBoxIndex::Query(double x0, double y0, double x1, double y1, bool allText,
                           std::vector<CVectorObjIndex*>& out, bool noBox) const
{
    std::vector<uint32_t> found;
    // Touching edges count as meeting. A node's box encloses its children, so rejecting it drops
    // the whole subtree.
    auto meets = [&](const SNode& n) { return !(n.x0 > x1 || n.y0 > y1 || x0 > n.x1 || y0 > n.y1); };
    if (!m_levels.empty() && !m_items.empty()) {
        // (level, node) pairs; level 0 nodes point into m_items.
        std::vector<std::pair<size_t, uint32_t>> stack;
        const size_t top = m_levels.size() - 1;
        for (uint32_t i = 0; i < m_levels[top].size(); ++i) stack.emplace_back(top, i);
        while (!stack.empty()) {
            auto [lv, i] = stack.back();
            stack.pop_back();
            const SNode& node = m_levels[lv][i];
            if (!meets(node)) continue;
            for (uint32_t k = node.first; k < node.first + node.count; ++k) {
                if (lv == 0) {
                    if (meets(m_items[k])) found.push_back(m_items[k].first);
                } else {
                    stack.emplace_back(lv - 1, k);
                }
            }
        }
    }
    if (allText) found.insert(found.end(), m_textOrdinals.begin(), m_textOrdinals.end());
    if (noBox) found.insert(found.end(), m_noBoxOrdinals.begin(), m_noBoxOrdinals.end());
    // Sorted ordinals restore block order, and removing repeats keeps an entry found by both box
    // and text from appearing twice.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (uint32_t o : found) {
        CVectorObjIndex* e = m_entries[o];
        if (Live(e)) out.push_back(e);
    }
}
