#include "layers/LayerBoxIndex.h"

#include "layers/VectorGeoLayer.h"
#include "model/index/BoxGeneration.h"
#include "model/index/VectorObjIndex.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace {

constexpr uint32_t kFanout = 16;

std::mutex& IndexLock()
{
    static std::mutex lock;
    return lock;
}

std::map<const CVectorGeoLayer*, std::unique_ptr<CLayerBoxIndex>>& Indexes()
{
    static std::map<const CVectorGeoLayer*, std::unique_ptr<CLayerBoxIndex>> indexes;
    return indexes;
}

bool Live(const CVectorObjIndex* e)
{
    return e->m_mapPosition != 0 && !(e->m_flags & VOI_MAP_DEAD_MASK);
}

}  // namespace

CLayerBoxIndex::SSignature CLayerBoxIndex::SignatureOf(const CVectorGeoLayer* layer)
{
    SSignature s;
    s.uid = layer->m_uid;
    s.blocks = layer->m_blocks.size();
    s.inUse = layer->m_entriesInUse;
    s.generation = g_vectorBoxGeneration.load(std::memory_order_relaxed);
    return s;
}

CLayerBoxIndex* CLayerBoxIndex::For(CVectorGeoLayer* layer)
{
    if (!layer) return nullptr;
    std::lock_guard guard(IndexLock());
    auto& slot = Indexes()[layer];
    if (!slot) slot = std::make_unique<CLayerBoxIndex>();
    const SSignature now = SignatureOf(layer);
    if (!(slot->m_signature == now)) {
        slot->Build(layer);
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
    // Sort-tile-recursive packing: slices by x centre, each slice sorted by y centre.
    std::vector<SNode> level = m_items;
    auto cx = [](const SNode& n) { return n.x0 + n.x1; };
    auto cy = [](const SNode& n) { return n.y0 + n.y1; };
    bool leaves = true;
    while (leaves || level.size() > 1) {
        const size_t n = level.size();
        const size_t pages = (n + kFanout - 1) / kFanout;
        const auto slices = size_t(std::ceil(std::sqrt(double(pages))));
        const size_t perSlice = slices ? slices * kFanout : n;
        std::sort(level.begin(), level.end(), [&](const SNode& a, const SNode& b) { return cx(a) < cx(b); });
        for (size_t s = 0; s < n; s += perSlice)
            std::sort(level.begin() + ptrdiff_t(s), level.begin() + ptrdiff_t(std::min(n, s + perSlice)),
                      [&](const SNode& a, const SNode& b) { return cy(a) < cy(b); });
        if (leaves) m_items = level;
        else m_levels.back() = level;
        std::vector<SNode> parents;
        for (size_t i = 0; i < n; i += kFanout) {
            SNode p{level[i].x0, level[i].y0, level[i].x1, level[i].y1, uint32_t(i), uint32_t(std::min<size_t>(kFanout, n - i))};
            for (size_t k = i + 1; k < i + p.count; ++k) {
                p.x0 = std::min(p.x0, level[k].x0);
                p.y0 = std::min(p.y0, level[k].y0);
                p.x1 = std::max(p.x1, level[k].x1);
                p.y1 = std::max(p.y1, level[k].y1);
            }
            parents.push_back(p);
        }
        m_levels.push_back(parents);
        level = parents;
        leaves = false;
        if (n == 0) break;
    }
}

void CLayerBoxIndex::Query(double x0, double y0, double x1, double y1, bool allText,
                           std::vector<CVectorObjIndex*>& out, bool noBox) const
{
    std::vector<uint32_t> found;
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
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (uint32_t o : found) {
        CVectorObjIndex* e = m_entries[o];
        if (Live(e)) out.push_back(e);
    }
}
