// Overlay engine: arena, point tree, half-edges, rings, intersection search and the operation road.
#include "geoops/GeoOperations.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/VectorPrimitive.h"
#include "model/proj/VectorTransformer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <sys/mman.h>

// Turns polygon rings into shared points joined by pairs of half-edges, splits those edges where
// they meet, and leaves result rings to read or to write back into an object. Input is added
// first, DoGeoOperation then runs over it once, and the getters or FillResultObject follow. Input
// coordinates within the tolerance share one point, so later steps compare pointers instead of
// positions. Points, edges and block boxes live in arena blocks until the destructor, while rings,
// sources and primitive copies are heap objects that the engine deletes.
CGeoOperations::TextRectangleHook CGeoOperations::sm_calcTextRectangle = nullptr;

namespace {

// Blocks from the engine's pool and from the tool pool are both carved up to this size, so
// MemoryAllocBlock has to hand out at least this many bytes.
constexpr size_t kBlockSize = 16777216;
constexpr int kMaxEdges = 100;

// Blocks of engines that run without an engine core (console tools): a small pool of their own.
std::mutex g_toolPoolLock;
// Blocks come back from here with their old contents, so whoever carves them has to clear what it
// takes, as AddPoint and AddEdgeReuse do with memset.
std::vector<void*> g_toolPool;

void* ToolBlock()
{
    {
        std::lock_guard lock(g_toolPoolLock);
        if (!g_toolPool.empty()) {
            void* block = g_toolPool.back();
            g_toolPool.pop_back();
            return block;
        }
    }
    void* p = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void ReleaseToolBlock(void* block)
{
    std::lock_guard lock(g_toolPoolLock);
    // At most four blocks, 64 MiB together, stay mapped for the next tool engine; further ones go
    // back to the system.
    if (g_toolPool.size() < 4)
        g_toolPool.push_back(block);
    else
        munmap(block, kBlockSize);
}

// Point tables of small engines kept per thread between engines (one buffer per object makes
// thousands of them): no allocation for each.
constexpr size_t kSpareCells = 4096;

template <class Cell>
std::vector<std::vector<Cell>>& SpareTables()
{
    // One list per thread and cell type, so no lock is needed. A table joins the list of the
    // thread that gives it up.
    thread_local std::vector<std::vector<Cell>> tables;
    return tables;
}

// A table of size empty cells, from the smallest spare one that holds them.
template <class Cell>
std::vector<Cell> TakeTable(size_t size, const Cell& empty)
{
    auto& spare = SpareTables<Cell>();
    std::vector<Cell> table;
    size_t best = spare.size();
    for (size_t i = 0; i < spare.size(); ++i)
        if (spare[i].capacity() >= size && (best == spare.size() || spare[i].capacity() < spare[best].capacity()))
            best = i;
    if (best < spare.size()) {
        table.swap(spare[best]);
        spare.erase(spare.begin() + std::ptrdiff_t(best));
    }
    // The spare table has enough capacity, so assign overwrites the old cells without allocating.
    // Without a fitting spare it allocates here.
    table.assign(size, empty);
    return table;
}

template <class Cell>
void KeepTable(std::vector<Cell>& table)
{
    auto& spare = SpareTables<Cell>();
    // Tables above kSpareCells are left to their owner's destructor, so one large engine does not
    // pin its memory to the thread.
    if (table.capacity() == 0 || table.capacity() > kSpareCells) return;
    // With three spares kept, a new table gets in only by being larger than the smallest, which it
    // replaces.
    if (spare.size() >= 3) {
        auto smallest = std::min_element(spare.begin(), spare.end(),
                                         [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
        if (smallest->capacity() >= table.capacity()) return;
        spare.erase(smallest);
    }
    spare.push_back(std::move(table));
    table = std::vector<Cell>();
}

inline bool BoxesOverlap(const double* a, const double* b)
{
    // Boxes are min x, min y, max x, max y. The comparisons include equality, so boxes that merely
    // touch count as overlapping, which a shared border needs.
    return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
}

}  // namespace

// ---- Arena ------------------------------------------------------------------------------------

CGeoOperations::CGeoOperations(double tolerance) : m_tolerance(tolerance) {}

CGeoOperations::~CGeoOperations()
{
    for (CVectorPrimitive* p : m_polylines) delete p;
    for (CVectorPrimitive* p : m_others) delete p;
    for (CGContour* c : m_outer) delete c;
    for (CGContour* c : m_holes) delete c;
    for (CGSourceObject* s : m_sources) {
        for (CGContour* c : s->m_rings) delete c;
        delete s;
    }
    KeepTable(m_cells);
    CGisMain* gis = CGisMain::GetGisMain();
    // m_ownBlocks runs parallel to m_blocks and tells which pool each block came from. The points
    // and edges inside need no destructor calls, but the loops above still have to come first,
    // since rings refer to them.
    for (size_t i = m_blocks.size(); i-- > 0;) {
        if (m_ownBlocks[i] || !gis)
            ReleaseToolBlock(m_blocks[i]);
        else
            gis->MemoryReleaseBlock(m_blocks[i]);
    }
}

static char* TakeBlock(std::vector<void*>& blocks, std::vector<bool>& own)
{
    // The engine's pool when there is an engine; a console tool maps its own blocks.
    void* block = nullptr;
    bool mine = false;
    if (CGisMain* gis = CGisMain::GetGisMain()) {
        block = gis->MemoryAllocBlock();
    } else {
        block = ToolBlock();
        mine = true;
    }
    if (!block) throw CGisError::OutOfMemory();
    blocks.push_back(block);
    own.push_back(mine);
    return static_cast<char*>(block);
}

void* CGeoOperations::AllocMemoryA(int size)
{
    // Rounds up to a multiple of 16, which keeps the cursor aligned for the next caller: 33
    // becomes 48. A zero or negative size yields the current cursor without moving it.
    size_t n = (size_t(std::max(size, 0)) + 15) & ~size_t(15);
    if (n > kBlockSize) throw CGisError::OutOfMemory();
    // A request has to be contiguous, so the unused rest of the old block is given up when it is
    // too small.
    if (m_roomA < n) {
        m_cursorA = TakeBlock(m_blocks, m_ownBlocks);
        m_roomA = kBlockSize;
    }
    void* p = m_cursorA;
    m_cursorA += n;
    m_roomA -= n;
    return p;
}

void* CGeoOperations::AllocMemoryU(int size)
{
    // Rounds to 4 bytes only and has its own cursor and blocks. Lists of edge pointers are
    // multiples of the pointer size and so keep each other aligned; mixing in requests of 4 bytes
    // would shift the lists behind them.
    size_t n = (size_t(std::max(size, 0)) + 3) & ~size_t(3);
    if (n > kBlockSize) throw CGisError::OutOfMemory();
    if (m_roomU < n) {
        m_cursorU = TakeBlock(m_blocks, m_ownBlocks);
        m_roomU = kBlockSize;
    }
    void* p = m_cursorU;
    m_cursorU += n;
    m_roomU -= n;
    return p;
}

// ---- Points ---------------------------------------------------------------------------------

inline int64_t CGeoOperations::CellOf(double v) const
{
    const double c = v * m_cellScale;
    // The limits keep the cast below within int64_t, where an out-of-range double would be
    // undefined behaviour.
    if (!(c > -4e18 && c < 4e18)) return c > 0 ? int64_t(4e18) : c < 0 ? -int64_t(4e18) : 0;  // NaN: cell 0
    const int64_t i = int64_t(c);
    // The cast cuts toward zero, so negative fractions need one less: -2.5 is cut to -2, and as
    // -2.5 < -2 the cell is -3.
    return i - (c < double(i) ? 1 : 0);  // floor
}

// Returns the slot of the cell or the empty slot where it belongs, for the caller to fill. The
// table size has to be a power of two for the mask, and a free slot has to exist or the probe
// would not end; ReservePoints keeps both true. The reference dies with the next rehash.
inline CGeoOperations::SCell& CGeoOperations::CellSlot(int64_t cx, int64_t cy)
{
    // Open addressing; an empty slot has no head.
    const size_t mask = m_cells.size() - 1;
    uint64_t h = uint64_t(cx) * 0x9E3779B97F4A7C15ull ^ uint64_t(cy) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
        SCell& cell = m_cells[i];
        if (!cell.head || (cell.x == cx && cell.y == cy)) return cell;
    }
}

// The cell width is fixed on the first call at 16 tolerances, such as 1.6e-5 for a tolerance of
// 1e-6. It must not follow when DoGeoOperation lowers the tolerance, because the points already
// stored would no longer be found under their cells.
void CGeoOperations::ReservePoints(size_t count)
{
    // Room for count more cells at most half full: one rehash instead of one per doubling.
    if (m_cells.empty()) m_cellScale = 1 / (m_tolerance > 0 ? 16 * m_tolerance : 1e-6);
    // Doubling from 32 keeps the size a power of two. For 100 new cells in an empty table, 200
    // exceeds 32, 64 and 128, so the size becomes 256.
    size_t size = m_cells.empty() ? 32 : m_cells.size();
    while (2 * (m_cellsUsed + count) > size) size *= 2;
    if (size == m_cells.size()) return;
    // Only the cell heads move; the points chained behind them stay where they are in the arena,
    // so point pointers survive a rehash.
    std::vector<SCell> old = TakeTable(size, SCell{0, 0, nullptr});
    old.swap(m_cells);
    for (const SCell& cell : old)
        if (cell.head) CellSlot(cell.x, cell.y) = cell;
    KeepTable(old);
}

CGeoOperations::CGPoint* CGeoOperations::AddPoint(const CVectorPoint& p)
{
    // The first point in (x, y) order closer than the tolerance on both axes, else a new one.
    const double tol = m_tolerance;
    if (m_cells.empty()) ReservePoints(0);
    CGPoint* best = nullptr;
    // A match may lie up to one tolerance away on either axis, so the search covers the cells from
    // p - tol to p + tol, not just the cell of p.
    const int64_t x0 = CellOf(p.x - tol), x1 = CellOf(p.x + tol);
    const int64_t y0 = CellOf(p.y - tol), y1 = CellOf(p.y + tol);
    SCell* home = nullptr;
    if (x0 == x1 && y0 == y1) {
        // The whole window in one cell: the point's own (the cell of p lies between the two).
        home = &CellSlot(x0, y0);
        // The left pointer links the points of one cell here. The smallest x, then y, decides
        // among several matches, so the choice does not depend on the order within the chain.
        for (CGPoint* n = home->head; n; n = n->left) {
            if (!(std::fabs(n->x - p.x) < tol && std::fabs(n->y - p.y) < tol)) continue;
            if (!best || n->x < best->x || (n->x == best->x && n->y < best->y)) best = n;
        }
    } else {
        // Cells are 16 tolerances wide at the start and the window is two, so it crosses at most
        // one cell border per axis. The limit of three bounds the walk in any case.
        for (int64_t cx = x0; cx <= x1 && cx - x0 < 3; ++cx)
            for (int64_t cy = y0; cy <= y1 && cy - y0 < 3; ++cy)
                for (CGPoint* n = CellSlot(cx, cy).head; n; n = n->left) {
                    if (!(std::fabs(n->x - p.x) < tol && std::fabs(n->y - p.y) < tol)) continue;
                    if (!best || n->x < best->x || (n->x == best->x && n->y < best->y)) best = n;
                }
    }
    // The found point keeps its own z and tag; those of p are dropped.
    if (best) return best;
    auto* n = static_cast<CGPoint*>(AllocMemoryA(sizeof(CGPoint)));
    std::memset(n, 0, sizeof(CGPoint));
    n->x = p.x;
    n->y = p.y;
    n->z = p.z;
    n->tag = p.value;
    // A rehash moves the slots, so home would point into the old table. Clearing it forces a new
    // lookup below.
    if (2 * (m_cellsUsed + 1) > m_cells.size()) {
        ReservePoints(1);
        home = nullptr;
    }
    int64_t cx0 = x0, cy0 = y0;
    if (!home) {
        cx0 = CellOf(p.x);
        cy0 = CellOf(p.y);
    }
    SCell& slot = home ? *home : CellSlot(cx0, cy0);
    if (!slot.head) {
        ++m_cellsUsed;
        slot.x = cx0;
        slot.y = cy0;
    }
    n->left = slot.head;
    slot.head = n;
    return n;
}

// ---- Half-edges -------------------------------------------------------------------------------

void CGeoOperations::AppendEdgeToPoint(CGPoint* point, CGEdge* edge)
{
    if (point->edgeCount == point->edgeCapacity) {
        // Growing by two suits the usual point with few edges. The old list stays in the arena
        // unused. AddEdgeReuse throws once a point has more than 100 edges, so the capacity ends
        // at 102 and fits the uint8_t.
        int capacity = point->edgeCapacity + 2;
        auto** list = static_cast<CGEdge**>(AllocMemoryU(int(sizeof(CGEdge*)) * capacity));
        if (point->edgeCount) std::memcpy(list, point->edges, sizeof(CGEdge*) * point->edgeCount);
        point->edges = list;
        point->edgeCapacity = uint8_t(capacity);
    }
    point->edges[point->edgeCount++] = edge;
}

CGeoOperations::CGEdge* CGeoOperations::AddEdge(CGPoint* start, CGPoint* end, int32_t contourId)
{
    if (start == end) return nullptr;
    // Both halves come from one allocation. The returned half leaves start; its twin leaves end.
    auto* first = static_cast<CGEdge*>(AllocMemoryA(2 * sizeof(CGEdge)));
    return AddEdgeReuse(start, end, contourId, first, first + 1);
}

// Builds the pair in memory the caller supplies. Both records are cleared first, including
// blockBox, so the old pair must already be out of its points' edge lists.
CGeoOperations::CGEdge* CGeoOperations::AddEdgeReuse(CGPoint* start, CGPoint* end, int32_t contourId, CGEdge* first,
                                                     CGEdge* second)
{
    if (start == end) return nullptr;
    std::memset(first, 0, sizeof(CGEdge));
    std::memset(second, 0, sizeof(CGEdge));
    first->twin = second;
    second->twin = first;
    first->target = end;
    second->target = start;
    first->contourId = contourId;
    second->contourId = contourId;
    AppendEdgeToPoint(start, first);
    AppendEdgeToPoint(end, second);
    // Checked after both halves are in their lists. The thrown error pointer is what
    // DoGeoOperation catches and returns.
    CGPoint* over = start->edgeCount > kMaxEdges ? start : end->edgeCount > kMaxEdges ? end : nullptr;
    if (over)
        throw CGisError::Error(2, u"CGeoOperations::AddEdge, too many edges, point: (%.12lf, %.12lf)", over->x,
                               over->y);
    return first;
}

void CGeoOperations::RemoveEdgeFromPoint(CGPoint* point, CGEdge* edge)
{
    for (int i = 0; i < point->edgeCount; ++i) {
        if (point->edges[i] != edge) continue;
        // Closing the gap keeps the remaining edges in their order. An edge that is not in the
        // list changes nothing.
        for (int j = i + 1; j < point->edgeCount; ++j) point->edges[j - 1] = point->edges[j];
        --point->edgeCount;
        return;
    }
}

void CGeoOperations::RemoveSegment(CGEdge* edge)
{
    // An edge stores only its target, so its start is the target of its twin. The twin links stay
    // intact, which lets SplitEdge reuse both records afterwards.
    RemoveEdgeFromPoint(edge->twin->target, edge);
    RemoveEdgeFromPoint(edge->target, edge->twin);
}

void CGeoOperations::CGContour::GrowBox(const CGPoint* p, double tolerance)
{
    // The box carries the tolerance as a margin, so points lying just outside the exact extent
    // still pass the box tests.
    m_box[0] = std::min(m_box[0], p->x - tolerance);
    m_box[1] = std::min(m_box[1], p->y - tolerance);
    m_box[2] = std::max(m_box[2], p->x + tolerance);
    m_box[3] = std::max(m_box[3], p->y + tolerance);
}

// ---- Adding -----------------------------------------------------------------------------------

void CGeoOperations::AddObject(CVectorObject* object, int group, CVectorTransformerAdvanced* transformer,
                               int typeMask, CVectorRenderer* renderer)
{
    if (!object) return;
    for (CVectorPrimitive& primitive : object->m_primitives) {
        // Polygons enter the overlay whatever typeMask says; the mask selects only among the other
        // types, which are kept as whole primitives.
        if (primitive.m_type == CVectorPrimitive::TYPE_POLYGON) {
            AddVectorPrimitive(&primitive, group, transformer);
            continue;
        }
        if (!(primitive.m_type & typeMask)) continue;
        // The engine owns the copy and changes it, so the caller's object stays as it was.
        // Transforming comes before the displacement, the same order AddVectorPrimitive uses.
        CVectorPrimitive* copy = primitive.CreateCopy();
        if (transformer) copy->ProcessByTransformer(transformer, renderer);
        *copy += m_displacement;
        if (copy->m_type == CVectorPrimitive::TYPE_POLYLINE)
            m_polylines.push_back(copy);
        else
            m_others.push_back(copy);
    }
}

void CGeoOperations::AddVectorPrimitive(CVectorPrimitive* primitive, int group,
                                        CVectorTransformerAdvanced* transformer)
{
    if (!primitive) return;
    const int32_t id = ++m_primitiveCounter;
    const bool polygon = primitive->m_type == CVectorPrimitive::TYPE_POLYGON;
    // The source belongs to this function until it reaches m_sources. Each ring joins it before
    // being filled, so the catch block frees partly built rings too.
    auto* source = new CGSourceObject;
    source->m_group = group;
    int start = 0;
    try {
        for (int part = 0; part < primitive->GetPartCount(); ++part) {
            int size = std::max(primitive->m_partSizes[size_t(part)], 0);
            // A part size reaching past the stored points is cut to what remains. As start
            // advances by the cut size, the remainder never goes below zero.
            size = std::min(size, primitive->GetPointCount() - start);
            auto* ring = new CGContour;
            ring->m_contourId = id;
            source->m_rings.push_back(ring);
            ring->reserve(size_t(size));
            ReservePoints(size_t(size));
            for (int k = 0; k < size; ++k) {
                CVectorPoint p = primitive->m_points[size_t(start + k)];
                if (transformer) {
                    CVectorPoint q;
                    transformer->TransformPoint(&p, &q, 0);
                    // The value of the input point is carried over, whatever the transformer
                    // leaves in q.
                    q.value = p.value;
                    p = q;
                }
                p.x += m_displacement.x;
                p.y += m_displacement.y;
                CGPoint* node = AddPoint(p);
                // Neighbours that snap to one point are stored once. Otherwise AddEdge would
                // return null for them and the edge list would hold a gap.
                if (!ring->empty() && ring->back() == node) continue;
                ring->GrowBox(node, m_tolerance);
                ring->push_back(node);
            }
            start += size;
            // Rings are stored without a closing point: a square given as five points with the
            // last equal to the first keeps four.
            if (polygon)
                while (ring->size() > 1 && ring->back() == ring->front()) ring->pop_back();
            if (ring->size() < (polygon ? 3u : 2u)) {
                source->m_rings.pop_back();
                delete ring;
                continue;
            }
            const int n = int(ring->size());
            ring->m_edges.reserve(size_t(n));
            // This sets up the rule later code relies on: m_edges[k] starts at point k of the
            // ring. A polygon with n points has n edges, the last leading back to the front; an
            // open line has n - 1.
            for (int k = 0; k + 1 < n; ++k) ring->m_edges.push_back(AddEdge((*ring)[k], (*ring)[k + 1], id));
            if (polygon)
                ring->m_edges.push_back(AddEdge(ring->back(), ring->front(), id));
            else
                ring->m_open = true;
            for (int i = 0; i < 4; ++i)
                source->m_box[i] = i < 2 ? std::min(source->m_box[i], ring->m_box[i])
                                         : std::max(source->m_box[i], ring->m_box[i]);
        }
    } catch (...) {
        for (CGContour* c : source->m_rings) delete c;
        delete source;
        throw;
    }
    if (source->m_rings.empty()) {
        delete source;
        return;
    }
    m_sources.push_back(source);
}

void CGeoOperations::AddLinePrimitive(CVectorPrimitive* primitive, CVectorTransformerAdvanced* transformer)
{
    AddVectorPrimitive(primitive, 1, transformer);
    // From here on DoGeoOperation accepts only codes 2 and 4 and takes the line road.
    m_lineMode = true;
}

double CGeoOperations::CalculateTolerance(const C2DPoint& min, const C2DPoint& max)
{
    const double a = std::fabs(std::min(min.x, min.y));
    const double b = std::fabs(std::max(max.x, max.y));
    // Scales with the largest coordinate, as double precision does: 6,000,000 gives 0.003. Up to
    // 2000 the product stays within the lower limit of 1e-6.
    return std::max(5e-10 * std::max(a, b), 1e-6);
}

// ---- Point in ring and source -----------------------------------------------------------------

int CGeoOperations::CGContour::IsPointInside(double x, double y) const
{
    // The result is 1 inside, 0 outside and -1 on the border. A ray to the right of the point is
    // tested against each edge and every crossing flips the state; an open line has no inside.
    if (m_open || empty()) return 0;
    if (x < m_box[0] || x > m_box[2] || y < m_box[1] || y > m_box[3]) return 0;
    bool inside = false;
    const size_t n = size();
    for (size_t i = 0; i < n; ++i) {
        const CGPoint* pi = (*this)[i];
        const CGPoint* pj = (*this)[i + 1 == n ? 0 : i + 1];
        if (pj->y == y) {
            if (pj->x == x) return -1;
            if (pi->y == y && ((pj->x > x) == (pi->x < x))) return -1;
        }
        // Counting an end on the ray as above it makes a vertex count once when the ring passes
        // through: with y = 5, the edge from 0 to 5 crosses and the edge from 5 to 10 does not.
        if ((pi->y < y) != (pj->y < y)) {
            if (pi->x >= x) {
                if (pj->x > x) {
                    inside = !inside;
                } else {
                    // The sign of d, read with the edge's direction, tells whether the crossing
                    // lies to the right, without a division. For the point (0,0) and the edge
                    // (2,-1) to (-1,1), d is 2 - 1 = 1 and the edge rises, so it counts; it
                    // crosses at x = 0.5.
                    const double d = (pi->x - x) * (pj->y - y) - (pj->x - x) * (pi->y - y);
                    if (d == 0) return -1;
                    if ((d > 0) == (pj->y > pi->y)) inside = !inside;
                }
            } else if (pj->x > x) {
                const double d = (pi->x - x) * (pj->y - y) - (pj->x - x) * (pi->y - y);
                if (d == 0) return -1;
                if ((d > 0) == (pj->y > pi->y)) inside = !inside;
            }
        }
    }
    return inside ? 1 : 0;
}

int CGeoOperations::CGSourceObject::IsPointInside(double x, double y) const
{
    if (x < m_box[0] || x > m_box[2] || y < m_box[1] || y > m_box[3]) return 0;
    int count = 0;
    for (const CGContour* ring : m_rings) {
        int r = ring->IsPointInside(x, y);
        if (r < 0) return -1;
        count += r;
    }
    // Even-odd over the rings: a point within an outer ring and its hole counts 2 and is outside,
    // whatever the direction of the rings.
    return count & 1;
}

double CGeoOperations::CGContour::CalcArea(bool absolute) const
{
    const size_t n = size();
    if (n < 3) return 0;
    const CGPoint* p0 = (*this)[0];
    double s = 0;
    for (size_t j = 1; j + 1 < n; ++j) {
        const CGPoint* a = (*this)[j];
        const CGPoint* b = (*this)[j + 1];
        // Sums a fan of triangles from the first point without halving, so a unit square gives 2.
        // The sign is positive for counterclockwise rings. Offsets from p0 keep precision when
        // coordinates are large.
        s += (a->x - p0->x) * (b->y - p0->y) - (b->x - p0->x) * (a->y - p0->y);
    }
    return absolute ? std::fabs(s) : s;
}

int CGeoOperations::CGContour::CountResultPoints() const
{
    int n = int(size());
    for (const CGContour* c : m_children) n += int(c->size());
    return n;
}

// ---- Block boxes and intersections ------------------------------------------------------------

void CGeoOperations::CreateMinMaxBlocks(CGContour& ring)
{
    const int n = int(ring.m_edges.size());
    if (ring.size() < 32) return;
    // Blocks are cut from the end because FindIntersections walks downward and meets the edge
    // holding the box first. With 100 edges they are 68 to 99, 36 to 67, 4 to 35 and 0 to 3.
    for (int last = n - 1; last >= 0; last -= 32) {
        const int first = std::max(0, last - 31);
        auto* box = static_cast<double*>(AllocMemoryA(4 * sizeof(double)));
        const CGPoint* t = ring.m_edges[size_t(last)]->target;
        box[0] = t->x - m_tolerance;
        box[1] = t->y - m_tolerance;
        box[2] = t->x + m_tolerance;
        box[3] = t->y + m_tolerance;
        for (int k = first; k <= last; ++k) {
            const CGPoint* s = ring[size_t(k)];
            box[0] = std::min(box[0], s->x);
            box[1] = std::min(box[1], s->y);
            box[2] = std::max(box[2], s->x);
            box[3] = std::max(box[3], s->y);
        }
        ring.m_edges[size_t(last)]->blockBox = box;
    }
}

// The point has to differ from both ends of the edge, or one of the new parts would be degenerate.
// Afterwards index holds p to n and index + 1 holds n to q, so callers have to adjust any index
// they hold above it.
void CGeoOperations::SplitEdge(CGContour& ring, int index, CGPoint* n)
{
    CGEdge* e = ring.m_edges[size_t(index)];
    CGPoint* p = ring[size_t(index)];
    CGPoint* q = e->target;
    const int32_t id = e->contourId;
    RemoveSegment(e);
    ring.insert(ring.begin() + index + 1, n);
    ring.GrowBox(n, m_tolerance);
    // Flag 2 marks a point already recorded, so one that splits several edges is listed once.
    if (m_recording && !(n->flags & 2)) {
        n->flags |= 2;
        m_recordedPoints.push_back(n);
    }
    // The old pair is reused for the first part, so the entry at index needs no change. Clearing
    // it also drops its block box, and that block is then tested edge by edge.
    AddEdgeReuse(p, n, id, e, e->twin);
    CGEdge* second = AddEdge(n, q, id);
    ring.m_edges.insert(ring.m_edges.begin() + index + 1, second);
}

void CGeoOperations::FindIntersections(CGContour& A, CGContour& B)
{
    if (!BoxesOverlap(A.m_box, B.m_box)) return;
    const bool same = &A == &B;
    const double tol = m_tolerance;
    int ia = int(A.m_edges.size()) - 1;
    while (ia >= 0) {
        CGPoint* P = A[size_t(ia)];
        CGPoint* Q = A.m_edges[size_t(ia)]->target;
        double abox[4];
        auto setABox = [&] {
            abox[0] = std::min(P->x, Q->x) - tol;
            abox[1] = std::min(P->y, Q->y) - tol;
            abox[2] = std::max(P->x, Q->x) + tol;
            abox[3] = std::max(P->y, Q->y) + tol;
        };
        setABox();
        // An edge away from B's box meets none of B's edges.
        int ib = BoxesOverlap(abox, B.m_box) ? int(B.m_edges.size()) - 1 : -1;
        // Within one ring only edges at least two further on are tested, which skips the edge
        // itself and its next neighbour and visits each pair once.
        while (ib >= (same ? ia + 2 : 0)) {
            CGEdge* b = B.m_edges[size_t(ib)];
            if (b->blockBox && !BoxesOverlap(b->blockBox, abox)) {
                // Splits may have made the block longer than 32 edges. The step then lands on its
                // leftover edges, which are tested singly, so no edge of the next block is missed.
                ib -= 32;
                continue;
            }
            CGPoint* R = B[size_t(ib)];
            CGPoint* S = b->target;
            const double bbox[4] = {std::min(R->x, S->x), std::min(R->y, S->y), std::max(R->x, S->x),
                                    std::max(R->y, S->y)};
            if (!BoxesOverlap(bbox, abox)) {
                --ib;
                continue;
            }
            const double dx = Q->x - P->x, dy = Q->y - P->y;
            const double ex = S->x - R->x, ey = S->y - R->y;
            const double cross = dy * ex - ey * dx;
            const double wx = R->x - P->x, wy = R->y - P->y;
            // The limit is relative to the products, so the test for parallel edges does not
            // depend on their length. Edges that are not parallel and share an end meet nowhere
            // else, hence the early step below.
            if (std::fabs(cross) > 1e-9 * (std::fabs(ey * dx) + std::fabs(dy * ex))) {
                if (P == R || P == S || Q == R || Q == S) {
                    --ib;
                    continue;
                }
                const double inv = 1 / cross;
                // t runs along A's edge and u along B's. For (0,0)-(4,0) and (1,-1)-(1,3), cross
                // is -16 and both t and u are -4 / -16 = 0.25, giving the point (1,0).
                const double t = (wy * ex - wx * ey) * inv;
                const double u = (wy * dx - wx * dy) * inv;
                if (!(t >= -1e-14 && t <= 1.00000000000001 && u >= -1e-14 && u <= 1.00000000000001)) {
                    --ib;
                    continue;
                }
                CVectorPoint c;
                c.x = P->x + t * dx;
                c.y = P->y + t * dy;
                // Snapping may return an end of either edge or another point nearby. An edge is
                // split only if the point is not one of its own ends.
                CGPoint* N = AddPoint(c);
                if (N != P && N != Q) {
                    // The search goes on with the far part, N to Q, at ia + 1. The near part gets
                    // its own pass over B when ia steps down. In a shared ring the insertion also
                    // moves B's edge up by one.
                    SplitEdge(A, ia, N);
                    if (same && ib > ia) ++ib;
                    ++ia;
                    P = N;
                    setABox();
                }
                if (N != R && N != S) SplitEdge(B, ib, N);
                --ib;
                continue;
            }
            // Parallel.
            if ((P == R && Q == S) || (P == S && Q == R)) {
                --ib;
                continue;
            }
            // Parallel edges matter only on a common line: this measures how far R is off the line
            // of A, again relative to the products.
            if (!(std::fabs(wx * dy - wy * dx) <= 1e-9 * (std::fabs(wy * dx) + std::fabs(wx * dy)))) {
                --ib;
                continue;
            }
            auto onSegment = [](const CGPoint* from, double extX, double extY, const CGPoint* p) {
                const double ox = p->x - from->x, oy = p->y - from->y;
                return std::fabs(ox) <= std::fabs(extX) && (ox >= 0) == (extX >= 0) && std::fabs(oy) <= std::fabs(extY) &&
                       (oy >= 0) == (extY >= 0);
            };
            CGPoint* onA[2];
            int nA = 0;
            if (R != P && R != Q && onSegment(P, dx, dy, R)) onA[nA++] = R;
            if (S != P && S != Q && onSegment(P, dx, dy, S)) onA[nA++] = S;
            CGPoint* onB[2];
            int nB = 0;
            if (P != R && P != S && onSegment(R, ex, ey, P)) onB[nB++] = P;
            if (Q != R && Q != S && onSegment(R, ex, ey, Q)) onB[nB++] = Q;
            // The splits have to run outward from P, since each one leaves the rest of the edge at
            // the next index. On an edge from 0 to 10 with R at 7 and S at 3, the swap puts S
            // first, giving 0-3-7-10.
            if (nA == 2 && (std::fabs(R->x - P->x) > std::fabs(S->x - P->x) ||
                            std::fabs(R->y - P->y) > std::fabs(S->y - P->y)))
                std::swap(onA[0], onA[1]);
            if (nB == 2 && (std::fabs(P->x - R->x) > std::fabs(Q->x - R->x) ||
                            std::fabs(P->y - R->y) > std::fabs(Q->y - R->y)))
                std::swap(onB[0], onB[1]);
            // Overlaps end up as edges with the same two end points. For A from 0 to 6 and B from
            // 4 to 10, A splits at 4 and B at 6, so both hold 4 to 6.
            for (int k = 0; k < nA; ++k) {
                SplitEdge(A, ia, onA[k]);
                if (same && ib > ia) ++ib;
                ++ia;
                P = onA[k];
            }
            if (nA) setABox();
            // B's new parts lie above ib, so the walk resumes below the original edge and does not
            // test them again against this one.
            const int restore = ib - 1;
            for (int k = 0; k < nB; ++k) {
                SplitEdge(B, ib, onB[k]);
                ++ib;
            }
            ib = restore;
        }
        --ia;
    }
}

void CGeoOperations::FindIntersections(CGSourceObject& a, CGSourceObject& b)
{
    if (&a != &b && !BoxesOverlap(a.m_box, b.m_box)) return;
    // For a source paired with itself this includes each ring against itself, which finds
    // self-crossings.
    for (size_t i = a.m_rings.size(); i-- > 0;)
        for (size_t j = b.m_rings.size(); j-- > 0;) FindIntersections(*a.m_rings[i], *b.m_rings[j]);
}

void CGeoOperations::FindAllIntersections()
{
    // Candidate pairs from a grid over the source boxes, visited in source order (i < j).
    const int n = int(m_sources.size());
    std::vector<std::pair<int32_t, int32_t>> pairs;
    if (n > 1) {
        double box[4] = {1e308, 1e308, -1e308, -1e308};
        for (const CGSourceObject* s : m_sources) {
            box[0] = std::min(box[0], s->m_box[0]);
            box[1] = std::min(box[1], s->m_box[1]);
            box[2] = std::max(box[2], s->m_box[2]);
            box[3] = std::max(box[3], s->m_box[3]);
        }
        // About one cell per source: 100 sources give a 10 by 10 grid. The upper limit also keeps
        // y * side + x well within int.
        const int side = std::clamp(int(std::sqrt(double(n))), 1, 2048);
        // The tiny minimum avoids a division by zero when all boxes lie on one line.
        const double cw = std::max((box[2] - box[0]) / side, 1e-300), ch = std::max((box[3] - box[1]) / side, 1e-300);
        // The clamp brings the far border back into the grid: with an extent of 0 to 100 and ten
        // cells, 100 gives index 10 and becomes 9.
        auto cell = [&](double v, double origin, double size) { return std::clamp(int((v - origin) / size), 0, side - 1); };
        std::vector<std::pair<int32_t, int32_t>> entries;  // (cell, source)
        for (int i = 0; i < n; ++i) {
            const double* b = m_sources[size_t(i)]->m_box;
            for (int y = cell(b[1], box[1], ch); y <= cell(b[3], box[1], ch); ++y)
                for (int x = cell(b[0], box[0], cw); x <= cell(b[2], box[0], cw); ++x)
                    entries.emplace_back(y * side + x, i);
        }
        // Sorting groups the entries by cell and, within a cell, by ascending source, so the pairs
        // below have i < j.
        std::sort(entries.begin(), entries.end());
        for (size_t a = 0; a < entries.size();) {
            size_t e = a;
            while (e < entries.size() && entries[e].first == entries[a].first) ++e;
            for (size_t u = a; u < e; ++u)
                for (size_t v = u + 1; v < e; ++v) {
                    const int i = entries[u].second, j = entries[v].second;
                    if (BoxesOverlap(m_sources[size_t(i)]->m_box, m_sources[size_t(j)]->m_box))
                        pairs.emplace_back(i, j);
                }
            a = e;
        }
        std::sort(pairs.begin(), pairs.end());
        // Sources sharing several cells produce the same pair several times; it must be searched
        // only once.
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    }
    // The order matters because each search splits edges and adds points that later ones see.
    // Sorted pairs make the result repeatable for the same input.
    for (const auto& [i, j] : pairs) FindIntersections(*m_sources[size_t(i)], *m_sources[size_t(j)]);
    for (CGSourceObject* s : m_sources) FindIntersections(*s, *s);
}

void CGeoOperations::RecordError(CGPoint* point)
{
    ++m_errorCount;
    // Without a point the error is still counted, but the last known position stays.
    if (point) m_lastErrorPoint = point;
}

// ---- The operation ----------------------------------------------------------------------------

CGisError* CGeoOperations::DoGeoOperation(int code, int flags)
{
    m_operation = code;
    const bool known = code == 1 || code == 2 || code == 4 || code == 8 || code == 16 || code == 32 || code == 64;
    if (!known || (m_lineMode && code != 2 && code != 4))
        return CGisError::Error(2, u"CGeoOperations::DoGeoOperation, unknown or unsupported operation (%i)", code);
    try {
        if ((code == 2 || code == 4) && !m_polylines.empty()) {
            if (CGisError* e = LinePrePass(code)) return e;
        }
        // The input points were merged with the full tolerance; from here crossings snap only
        // within a tenth of it. The change is permanent, so another call on the same engine would
        // reduce it again.
        m_tolerance *= 0.1;
        for (CGSourceObject* s : m_sources)
            for (CGContour* ring : s->m_rings) CreateMinMaxBlocks(*ring);
        m_recording = (flags & 1) != 0;
        FindAllIntersections();
        m_recording = false;
        if (m_lineMode) return DoOperationWithLines();
        if (code != 64) {
            // Goes backward so that erasing a source does not shift those still to be visited. A
            // source for which CalcEdges returns false drops out of the operation.
            for (size_t i = m_sources.size(); i-- > 0;) {
                if (CalcEdges(*m_sources[i])) continue;
                delete m_sources[i];
                m_sources.erase(m_sources.begin() + ptrdiff_t(i));
            }
        }
        for (CGSourceObject* s : m_sources)
            for (CGContour* ring : s->m_rings) {
                // Only the lists go. The half-edges stay in the arena and are reached through the
                // points from now on.
                ring->m_edges.clear();
                ring->m_edges.shrink_to_fit();
            }
        RemoveSelfCoincidentEdges();
        // Code 8 is run as 32 followed by 16 over the same edges, so the use marks of the first
        // run have to be reset before the second.
        if (code == 8) {
            DoOperationInternal(32);
            MarkAllEdgesUnused();
            DoOperationInternal(16);
        } else {
            DoOperationInternal(code);
        }
        if (code == 1 || code == 2 || code == 4) AttachHoles();
        if (code == 2 || code == 4) FilterOtherPrimitives();
        if (code == 1) {
            if (CGisError* e = MergePolylines()) return e;
        }
    } catch (CGisError* e) {
        // The error may come from within the intersection search, which would leave recording
        // switched on.
        m_recording = false;
        return e;
    }
    // Recorded geometry errors do not fail the operation: they are reported, the results stay, and
    // null is returned.
    if (m_errorCount) {
        const double x = m_lastErrorPoint ? m_lastErrorPoint->x : 0;
        const double y = m_lastErrorPoint ? m_lastErrorPoint->y : 0;
        CGisError::Error(2, u"CGeoOperations::DoGeoOperation, geometry errors found (%i), last at: (%.12lf, %.12lf)",
                         m_errorCount, x, y);
    }
    return nullptr;
}

// ---- Results ----------------------------------------------------------------------------------

bool CGeoOperations::IsResultEmpty() const
{
    return m_outer.empty() && m_polylines.empty() && m_others.empty();
}

const CGeoOperations::CGContour* CGeoOperations::ContourAt(int index) const
{
    if (index < 0 || index >= GetContoursCount()) throw std::invalid_argument("CGeoOperations: contour index");
    // One index runs over the outer rings and then the holes: with three outer rings, index 4 is
    // the second hole.
    return index < int(m_outer.size()) ? m_outer[size_t(index)] : m_holes[size_t(index) - m_outer.size()];
}

int CGeoOperations::GetPointsCountInContour(int index) const
{
    return ContourAt(index)->GetPointsCount();
}

void CGeoOperations::GetControurPoint(int index, int point, CVectorPoint* out) const
{
    const CGContour* c = ContourAt(index);
    if (point < 0 || point >= int(c->size())) throw std::invalid_argument("CGeoOperations: point index");
    const CGPoint* p = (*c)[size_t(point)];
    *out = CVectorPoint{p->x, p->y, p->z, p->tag};
}

// The caller provides room for GetPointsCountInContour(index) points. They still include the
// displacement.
void CGeoOperations::FillPoints(int index, CVectorPoint* out) const
{
    const CGContour* c = ContourAt(index);
    const int n = c->GetPointsCount();
    for (int i = 0; i < n; ++i) {
        const CGPoint* p = (*c)[size_t(i)];
        out[i] = CVectorPoint{p->x, p->y, p->z, p->tag};
    }
}

void CGeoOperations::WriteContour(CVectorPrimitive& primitive, const CGContour& outer) const
{
    int total = outer.GetPointsCount();
    for (const CGContour* c : outer.m_children) total += c->GetPointsCount();
    // The outer ring is part 0 and its holes follow. Initialize has to come before put, which
    // writes by index and advances k across the parts.
    primitive.Initialize(CVectorPrimitive::TYPE_POLYGON, total, 1 + int(outer.m_children.size()));
    int k = 0;
    auto put = [&](const CGContour& c, int part) {
        const int n = c.GetPointsCount();
        primitive.m_partSizes[size_t(part)] = n;
        for (int i = 0; i < n; ++i) {
            const CGPoint* p = c[size_t(i)];
            primitive.m_points[size_t(k++)] = CVectorPoint{p->x, p->y, p->z, p->tag};
        }
    };
    put(outer, 0);
    for (size_t i = 0; i < outer.m_children.size(); ++i) put(*outer.m_children[i], int(i) + 1);
}

bool CGeoOperations::FillResultObject(CVectorObject* object)
{
    // The object is left untouched when there is nothing to write.
    if (IsResultEmpty()) return false;
    const bool shift = m_displacement.x != 0 || m_displacement.y != 0;
    object->CreatePrimitives(int(m_outer.size() + m_polylines.size() + m_others.size()));
    size_t k = 0;
    for (const CGContour* c : m_outer) WriteContour(object->m_primitives[k++], *c);
    for (const CVectorPrimitive* p : m_polylines) object->m_primitives[k++] = *p;
    for (const CVectorPrimitive* p : m_others) object->m_primitives[k++] = *p;
    // Adding shifted the input by the displacement, so the results are shifted back. It must
    // therefore not change between adding and this call.
    if (shift)
        for (CVectorPrimitive& p : object->m_primitives) p -= m_displacement;
    return true;
}
