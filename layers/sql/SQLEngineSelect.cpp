// SELECT execution: row gathering from one source or nested-loop joins, ordering, result columns
// and sub-queries.
#include "layers/sql/SQLEngine.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/LayerBatchLoad.h"
#include "layers/LayerExpression.h"
#include "layers/expr/ExpressionPlan.h"
#include "layers/Value.h"
#include "layers/VectorQueryLayer.h"
#include "model/attrs/AttrField.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace {

using Row = std::vector<CVectorObjIndex*>;

// Rows a worker thread takes at the least in the walks that read rows in memory on several.
constexpr size_t kRowsPerShare = 65536;

// The group table's storage: attributes only, held in memory and gone with the layer.
class CGroupTableStorage : public CVectorLayerStorageFileDummy {
public:
    bool HasMap() const override { return false; }
};

struct SParsed {
    CLayerExpressionParseData* data = nullptr;
    ~SParsed() { delete data; }
};

// Runs work(begin, end, share) over [0, n) cut into contiguous shares, one per thread (this one
// included), at most four and each at least minShare long; a share whose thread cannot start
// runs here. Returns the number of shares.
template <class Work>
size_t InShares(size_t n, size_t minShare, const Work& work)
{
    const size_t shares = std::max<size_t>(1, std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 4, n / minShare}));
    const size_t length = (n + shares - 1) / shares;
    std::vector<std::thread> pool;
    size_t started = 1;
    try {
        for (; started < shares; ++started)
            pool.emplace_back(work, started * length, std::min(n, (started + 1) * length), started);
    } catch (...) {
        // No thread or no room for one: the rest runs here.
    }
    work(size_t(0), std::min(n, length), size_t(0));
    for (size_t t = started; t < shares; ++t) work(t * length, std::min(n, (t + 1) * length), t);
    for (std::thread& t : pool) t.join();
    return shares;
}

// A vector layer's entries with a live part in UID order, the layer iterator's order. The entry
// blocks are read in memory order when their entries stand there in ascending UID order (a
// layer filled in UID order), shares of the blocks on several threads for a large layer; the
// UID tree is walked otherwise.
std::vector<CVectorObjIndex*> LiveEntries(CVectorGeoLayer* layer)
{
    struct SShare {
        std::vector<CVectorObjIndex*> live;
        bool ordered = true, any = false;
        int64_t first = 0, last = 0, inUse = 0;
    };
    const auto& blocks = layer->m_blocks;
    const size_t perShare = std::max<size_t>(1, kRowsPerShare / CVectorGeoLayer::kBlockSize);
    std::vector<SShare> shares(std::max<size_t>(1, std::min<size_t>(4, blocks.size() / perShare)));
    const size_t length = (blocks.size() + shares.size() - 1) / shares.size();
    // Each share counts in its own locals, written back once.
    const auto walk = [&](size_t begin, size_t end, SShare& out) {
        SShare s;
        s.live = std::move(out.live);
        for (size_t b = begin; b < end && s.ordered; ++b) {
            const CVectorObjIndexBlock& block = *blocks[b];
            for (uint32_t i = 0; i < block.m_capacity && s.ordered; ++i) {
                CVectorObjIndex* e = &block.m_entries[i];
                if (e->m_flags & VOI_FREE) continue;
                ++s.inUse;
                s.ordered = !s.any || e->m_uid > s.last;
                if (!s.any) s.first = e->m_uid;
                s.any = true;
                s.last = e->m_uid;
                if (e->HasGeometryOrAttributes()) s.live.push_back(e);
            }
        }
        out = std::move(s);
    };
    if (shares.size() == 1) {
        shares.front().live.reserve(size_t(std::max(0, layer->m_entriesInUse)));
        walk(0, blocks.size(), shares.front());
    } else {
        InShares(shares.size(), 1, [&](size_t begin, size_t end, size_t) {
            for (size_t t = begin; t < end; ++t) walk(t * length, std::min(blocks.size(), (t + 1) * length), shares[t]);
        });
    }
    bool ordered = true, any = false;
    int64_t last = 0, inUse = 0;
    size_t count = 0;
    for (const SShare& s : shares) {
        ordered = ordered && s.ordered && (!any || !s.any || s.first > last);
        if (s.any) last = s.last, any = true;
        inUse += s.inUse;
        count += s.live.size();
    }
    std::vector<CVectorObjIndex*> live;
    if (ordered && inUse == layer->m_entriesInUse) {
        if (shares.size() == 1) return std::move(shares.front().live);
        live.reserve(count);
        for (const SShare& s : shares) live.insert(live.end(), s.live.begin(), s.live.end());
        return live;
    }
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (e->HasGeometryOrAttributes()) live.push_back(e);
    });
    return live;
}

// Live rows of a source: a vector layer's entries with a geometry or attribute record in UID
// order, or a query's valid rows; each as its base-table entries.
std::vector<Row> SourceRows(CVectorGeoLayer* layer, size_t width = 0)
{
    std::vector<Row> rows;
    if (CVectorQueryLayer* q = CVectorQueryLayer::AsQuery(layer)) {
        for (int r = 0; r < int(q->m_baseData.empty() ? 0 : q->m_baseData.front()->m_rows.size()); ++r) {
            if (!q->VerifyRecord(r)) continue;
            Row row;
            row.reserve(std::max(width, size_t(q->GetBaseDataCount())));
            for (int b = 0; b < q->GetBaseDataCount(); ++b) row.push_back(q->GetRowEntry(b, r));
            rows.push_back(std::move(row));
        }
        return rows;
    }
    const std::vector<CVectorObjIndex*> live = LiveEntries(layer);
    rows.reserve(live.size());
    for (CVectorObjIndex* e : live) {
        // Made at the width the caller pads it to: one allocation per row.
        Row row(std::max<size_t>(width, 1), nullptr);
        row[0] = e;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Hash of a double key by its bits; 0 and -0 compare equal and share it.
struct SDoubleKeyHash {
    size_t operator()(double d) const
    {
        uint64_t bits = 0;
        const double v = d == 0 ? 0.0 : d;
        std::memcpy(&bits, &v, sizeof bits);
        bits ^= bits >> 33;
        bits *= 0xff51afd7ed558ccdULL;
        bits ^= bits >> 33;
        return size_t(bits);
    }
};

// Room for n more rows in every base of a query layer, so appending never moves them again.
void ReserveRows(CVectorQueryLayer* layer, size_t n)
{
    for (const auto& b : layer->m_baseData) b->m_rows.reserve(b->m_rows.size() + n);
}

// Rows of base entries, all of one width, in one array.
class CRowSet {
public:
    explicit CRowSet(size_t width) : m_width(width) {}
    size_t size() const { return m_count; }
    size_t width() const { return m_width; }
    CVectorObjIndex* const* operator[](size_t r) const { return m_cells.data() + r * m_width; }
    void reserve(size_t rows) { m_cells.reserve(rows * m_width); }
    // The first n entries of row (n at most the width), nulls after them.
    void push_back(CVectorObjIndex* const* row, size_t n)
    {
        for (size_t b = 0; b < m_width; ++b) m_cells.push_back(b < n ? row[b] : nullptr);
        ++m_count;
    }

private:
    size_t m_width;
    size_t m_count = 0;
    std::vector<CVectorObjIndex*> m_cells;
};

// SourceRows as one set: a vector layer's rows at the given width (at least 1), a query's at
// its base count, each padded to the width.
CRowSet SourceRowSet(CVectorGeoLayer* layer, size_t width)
{
    if (CVectorQueryLayer* q = CVectorQueryLayer::AsQuery(layer)) {
        const size_t bases = size_t(std::max(0, q->GetBaseDataCount()));
        CRowSet rows(std::max(width, bases));
        Row row(bases, nullptr);
        for (int r = 0; r < int(q->m_baseData.empty() ? 0 : q->m_baseData.front()->m_rows.size()); ++r) {
            if (!q->VerifyRecord(r)) continue;
            for (size_t b = 0; b < bases; ++b) row[b] = q->GetRowEntry(int(b), r);
            rows.push_back(row.data(), bases);
        }
        return rows;
    }
    CRowSet rows(std::max<size_t>(width, 1));
    const std::vector<CVectorObjIndex*> live = LiveEntries(layer);
    rows.reserve(live.size());
    for (CVectorObjIndex* e : live) rows.push_back(&e, 1);
    return rows;
}

int BaseCount(CVectorGeoLayer* layer)
{
    CVectorQueryLayer* q = CVectorQueryLayer::AsQuery(layer);
    return q ? q->GetBaseDataCount() : 1;
}

bool PartsLoaded(const CVectorObjIndex* e, int parts)
{
    if (!e->m_object) return false;
    if ((parts & CVectorObject::PART_MAP) && e->HasGeometry() && !(e->m_flags & VOI_MAP_LOADED)) return false;
    if ((parts & CVectorObject::PART_TAB) && e->HasAttributes() && !(e->m_flags & VOI_TAB_LOADED)) return false;
    return true;
}

// Rows ahead of k in memory before the condition reads them: the entry, its object, the
// object's attribute record and the row's cells, each a step nearer.
inline void PrefetchRow(const std::vector<CVectorObjIndex*>& live, size_t k, size_t stop)
{
    // The fields read, not the starts of the records: they lie a cache line or more in.
    if (k + 12 < stop) {
        __builtin_prefetch(&live[k + 12]->m_object);
        __builtin_prefetch(&live[k + 12]->m_flags);
    }
    if (k + 8 < stop)
        if (const CVectorObject* o = live[k + 8]->m_object) __builtin_prefetch(&o->m_attributes);
    if (k + 4 < stop)
        if (const CVectorObject* o = live[k + 4]->m_object)
            if (o->m_attributes) __builtin_prefetch(&o->m_attributes->m_row);
    if (k + 2 < stop)
        if (const CVectorObject* o = live[k + 2]->m_object)
            if (const CAttributes* a = o->m_attributes) __builtin_prefetch(a->m_row);
}

// The condition's verdicts on rows in memory, reached on worker threads over doubles where every
// operand of the row reads as a number: 1 passes, 0 fails, 2 is left to the row's own evaluation,
// which gives the same verdict (no row fails on this path). Empty when the walk is short, the
// plan has no number path or no second thread is at hand.
std::vector<uint8_t> NumberVerdicts(const CLayerExpression& x, const CLayerExpressionParseData& data,
                                    const std::vector<CVectorObjIndex*>& live)
{
    std::vector<uint8_t> verdicts;
    CExpressionPlan* plan = data.m_plan.get();
    if (live.size() < 2 * kRowsPerShare || std::thread::hardware_concurrency() < 2 ||
        !CLayerExpression::IsPreparedEvaluation() || x.IsAbstractMode() || data.m_owner != &x || !plan ||
        plan->Root() != data.m_root || !plan->HasNumberPath() || !plan->Acquire())
        return verdicts;
    try {
        verdicts.assign(live.size(), 2);
        // Each share's doubles on cache lines of their own.
        const size_t width = (plan->NumberSlots() / 8 + 1) * 8;
        std::vector<double> scratch(width * 4 + 8);
        double* const lines = reinterpret_cast<double*>((reinterpret_cast<uintptr_t>(scratch.data()) + 63) & ~uintptr_t(63));
        InShares(live.size(), kRowsPerShare, [&](size_t begin, size_t end, size_t share) {
            double* const cells = lines + share * width;
            for (size_t k = begin; k < end; ++k) {
                PrefetchRow(live, k, end);
                const CVectorObjIndex* e = live[k];
                const auto read = [&](const CLayerExpression* owner, int reference, double* v) {
                    return owner == &x && x.ReadNumberOf(data, reference, e, v);
                };
                double r = 0;
                if (plan->EvaluateNumbers(read, cells, &r)) verdicts[k] = r != 0 ? 1 : 0;
            }
        });
    } catch (const std::bad_alloc&) {
        verdicts.clear();
    }
    plan->Release();
    return verdicts;
}

// Ends the loader's read mode on every way out.
struct SLoaderScope {
    CVectorLoader* loader;
    ~SLoaderScope()
    {
        if (loader) loader->FinalizeLayerLoad();
    }
};

void LoadRow(CLayerExpression* x, const Row& row)
{
    x->PrepareForIndexLoad();
    for (CVectorObjIndex* e : row) x->LoadIndex(e);
}


// The right side of a join whose condition is one equality of a column of each side, by value:
// each left row meets only the right rows whose value may equal its own, in their order. The
// condition itself still decides every pair it is given.
class CJoinIndex {
public:
    // Null when the condition has another form or the values mix kinds that compare unlike
    // plain equality (text against numbers, objects, binary data, unreadable cells).
    static std::unique_ptr<CJoinIndex> Build(CLayerExpression* x, const CLayerExpressionParseData* data, const CRowSet& left,
                                             const CRowSet& right, int firstBase, int bases)
    {
        const CExpressionTerm* root = data ? data->m_root : nullptr;
        if (!root || root->GetKind() != CExpressionTerm::TERM_GROUP) return nullptr;
        const auto& e = root->m_children;
        if (e.size() != 3 || e[1]->GetKind() != CExpressionTerm::TERM_OPERATOR || e[1]->m_code != CExpressionTerm::OP_EQ ||
            e[0]->GetKind() != CExpressionTerm::TERM_COLUMN || e[2]->GetKind() != CExpressionTerm::TERM_COLUMN)
            return nullptr;
        const auto operand = [&](const CExpressionTerm* t, CLayerExpressionParseData::SOptimize* o) {
            if (t->m_code < 0 || size_t(t->m_code) >= data->m_optimize.size()) return false;
            *o = data->m_optimize[size_t(t->m_code)];
            return o->base >= 0 && o->base < firstBase + bases && o->base < x->GetBaseSourceCount();
        };
        CLayerExpressionParseData::SOptimize a, b;
        if (!operand(e[0], &a) || !operand(e[2], &b)) return nullptr;
        if (a.base >= firstBase) std::swap(a, b);
        if (a.base >= firstBase || b.base < firstBase) return nullptr;
        auto index = std::make_unique<CJoinIndex>();
        int kinds = 0;
        SKeys rightKeys;
        if (!Read(x->GetBaseSourceLayer(a.base), a, left, 0, &index->m_left, &kinds) ||
            !Read(x->GetBaseSourceLayer(b.base), b, right, firstBase, &rightKeys, &kinds) || kinds == 3)
            return nullptr;
        index->m_text = kinds == 2;
        for (size_t k = 0; k < rightKeys.state.size(); ++k) {
            if (rightKeys.state[k] == kNull) continue;
            if (index->m_text) index->m_byText[rightKeys.text[k]].push_back(uint32_t(k));
            else index->m_byNumber[rightKeys.number[k]].push_back(uint32_t(k));
        }
        return index;
    }

    // The right rows that may match left row j, ascending; null for none.
    const std::vector<uint32_t>* Find(size_t j) const
    {
        const uint8_t state = m_left.state[j];
        if (state == kNull) return nullptr;
        if (m_text) {
            const auto it = m_byText.find(m_left.text[j]);
            return it == m_byText.end() ? nullptr : &it->second;
        }
        const auto it = m_byNumber.find(m_left.number[j]);
        return it == m_byNumber.end() ? nullptr : &it->second;
    }

private:
    enum : uint8_t { kNull = 0, kNumber = 1, kText = 2 };
    // Each row's key: null, a number key or a text (texts kept only once one is met).
    struct SKeys {
        std::vector<uint8_t> state;
        std::vector<double> number;
        std::vector<QString> text;
    };
    // Integers, dates and doubles meet as doubles: every pair the condition can find equal
    // shares the key.
    static double NumberKey(const CValue& v)
    {
        const double d = v.GetType() == EXPR_TERM_NUMBER ? v.GetAsDouble() : double(v.GetAsInt64());
        return d == 0 ? 0.0 : d;
    }
    // kinds collects 1 for numbers, 2 for texts.
    static bool Read(CVectorGeoLayer* layer, const CLayerExpressionParseData::SOptimize& o, const CRowSet& rows, int offset,
                     SKeys* keys, int* kinds)
    {
        keys->state.assign(rows.size(), kNull);
        keys->number.assign(rows.size(), 0.0);
        const size_t at = size_t(o.base - offset);
        const auto entryOf = [&](size_t r) { return at < rows.width() ? rows[r][at] : nullptr; };
        // Number cells straight from rows in memory first, on several threads for many rows;
        // the other rows are read here in order afterwards.
        std::vector<uint8_t> read(rows.size(), 0);
        std::atomic<bool> numbers{false};
        InShares(rows.size(), kRowsPerShare, [&](size_t begin, size_t end, size_t) {
            CValue v;
            bool any = false;
            for (size_t r = begin; r < end; ++r) {
                // The rows ahead come into memory while this one is read.
                if (r + 12 < end)
                    if (const CVectorObjIndex* ahead = entryOf(r + 12)) {
                        __builtin_prefetch(&ahead->m_object);
                        __builtin_prefetch(&ahead->m_flags);
                    }
                if (r + 8 < end)
                    if (const CVectorObjIndex* ahead = entryOf(r + 8); ahead && ahead->m_object)
                        __builtin_prefetch(&ahead->m_object->m_attributes);
                if (r + 4 < end)
                    if (const CVectorObjIndex* ahead = entryOf(r + 4); ahead && ahead->m_object && ahead->m_object->m_attributes)
                        __builtin_prefetch(&ahead->m_object->m_attributes->m_row);
                if (r + 2 < end)
                    if (const CVectorObjIndex* ahead = entryOf(r + 2); ahead && ahead->m_object && ahead->m_object->m_attributes)
                        __builtin_prefetch(ahead->m_object->m_attributes->m_row);
                CVectorObjIndex* entry = entryOf(r);
                if (!entry) {
                    read[r] = 1;
                    continue;
                }
                if (!CLayerExpression::ReadNumberCell(layer, entry, o.column, &v)) continue;
                any = true;
                read[r] = 1;
                keys->state[r] = kNumber;
                keys->number[r] = NumberKey(v);
            }
            if (any) numbers = true;
        });
        if (numbers) *kinds |= 1;
        CValue v;
        for (size_t r = 0; r < rows.size(); ++r) {
            if (read[r]) continue;
            CVectorObjIndex* entry = entryOf(r);
            bool isNull = true;
            // A cell that cannot be read: the nested loops meet it and report it.
            if (layer->GetAttrValue(entry, o.column, isNull, &v)) return false;
            if (isNull) continue;
            const int t = v.GetType();
            if (t == EXPR_TERM_NUMBER || t == EXPR_TERM_INT64 || t == EXPR_TERM_DATETIME) {
                *kinds |= 1;
                keys->state[r] = kNumber;
                keys->number[r] = NumberKey(v);
            } else if (t == EXPR_TERM_STRING) {
                *kinds |= 2;
                if (keys->text.empty()) keys->text.resize(rows.size());
                keys->state[r] = kText;
                keys->text[r] = v.GetAsString(nullptr);
            } else if (t != EXPR_TERM_NULL) {
                return false;
            }
        }
        return true;
    }

    SKeys m_left;
    bool m_text = false;
    std::unordered_map<double, std::vector<uint32_t>, SDoubleKeyHash> m_byNumber;
    std::unordered_map<QString, std::vector<uint32_t>> m_byText;
};

// The query rows ahead of rows[k] come into memory a step at a time while it is read.
inline void PrefetchQueryRow(CVectorQueryLayer* layer, const std::vector<int>& rows, size_t k)
{
    const auto prefetch = CLayerExpression::sm_queryHooks.prefetchRow;
    if (!prefetch) return;
    for (const auto& [ahead, step] : {std::pair{16, 0}, std::pair{8, 1}, std::pair{4, 2}, std::pair{2, 3}})
        if (k + size_t(ahead) < rows.size()) prefetch(layer, rows[k + size_t(ahead)], step);
}


// The GROUP BY keys of the rows: numbers, integers, dates, texts and nulls kept compactly (kind,
// payload, text), every key as a full value once a key of another kind is met. Comparisons see
// only the kind, the payload and a text's own text, which the compact form keeps.
class CGroupKeys {
public:
    explicit CGroupKeys(size_t n) : m_type(n, EXPR_TERM_NULL), m_bits(n, 0) {}
    void Set(size_t r, const CValue& v)
    {
        if (!m_full.empty()) {
            v.CopyTo(&m_full[r]);
            return;
        }
        const int t = v.GetType();
        if (t == EXPR_TERM_NUMBER || t == EXPR_TERM_INT64 || t == EXPR_TERM_DATETIME || t == EXPR_TERM_NULL) {
            m_type[r] = t;
            m_bits[r] = v.GetInt64();
        } else if (t == EXPR_TERM_STRING) {
            m_type[r] = t;
            m_bits[r] = int64_t(m_texts.size());
            m_texts.push_back(v.GetText());
        } else {
            Expand();
            v.CopyTo(&m_full[r]);
        }
    }
    bool IsFull() const { return !m_full.empty(); }
    // Every key as a full value, for the general sort.
    const std::vector<CValue>& Full()
    {
        Expand();
        return m_full;
    }
    int Type(size_t r) const { return m_type[r]; }
    double Number(size_t r) const
    {
        double d;
        std::memcpy(&d, &m_bits[r], sizeof d);
        return d;
    }
    int64_t Integer(size_t r) const { return m_bits[r]; }
    const QString& Text(size_t r) const { return m_texts[size_t(m_bits[r])]; }
    CValue Value(size_t r) const
    {
        CValue v;
        if (!m_full.empty()) {
            m_full[r].CopyTo(&v);
        } else if (m_type[r] == EXPR_TERM_STRING) {
            v.Init(Text(r));
        } else {
            v.m_type = m_type[r];
            v.m_value.m_int64 = m_bits[r];
        }
        return v;
    }

private:
    void Expand()
    {
        if (!m_full.empty() || m_type.empty()) return;
        std::vector<CValue> full(m_type.size());
        for (size_t r = 0; r < m_type.size(); ++r)
            if (m_type[r] != EXPR_TERM_NULL) full[r] = Value(r);
        m_full = std::move(full);
    }
    std::vector<int> m_type;
    std::vector<int64_t> m_bits;  // the payload, or a text's index
    std::vector<QString> m_texts;
    std::vector<CValue> m_full;
};

// The stable sort of the rows by key (nulls first, then ascending) and its runs of equal keys,
// made by hashing: taken only when every key is null or all others are of one kind whose
// order is total and whose equality is the hash's (numbers without NaN, integers and dates,
// or texts). False leaves rows and groups untouched.
bool GroupByHash(const CGroupKeys& keys, std::vector<int>* rows, std::vector<std::pair<int, int>>* groups)
{
    if (keys.IsFull()) return false;
    int kind = -1;  // EXPR_TERM_NUMBER, EXPR_TERM_INT64 (dates too) or EXPR_TERM_STRING
    for (int r : *rows) {
        int t = keys.Type(size_t(r));
        if (t == EXPR_TERM_NULL) continue;
        if (t == EXPR_TERM_DATETIME) t = EXPR_TERM_INT64;
        if (t != EXPR_TERM_NUMBER && t != EXPR_TERM_INT64 && t != EXPR_TERM_STRING) return false;
        if (t == EXPR_TERM_NUMBER && std::isnan(keys.Number(size_t(r)))) return false;
        if (kind >= 0 && kind != t) return false;
        kind = t;
    }
    // Group numbers in the order keys first appear; -1 the null key.
    std::vector<int> groupOf(rows->size());
    std::vector<int> firstRow;  // a row of each group
    int nullGroup = -1;
    std::unordered_map<double, int, SDoubleKeyHash> byNumber;
    std::unordered_map<int64_t, int> byInteger;
    std::unordered_map<QString, int> byText;
    for (size_t k = 0; k < rows->size(); ++k) {
        const int r = (*rows)[k];
        int* slot = nullptr;
        if (keys.Type(size_t(r)) == EXPR_TERM_NULL) slot = &nullGroup;
        else if (kind == EXPR_TERM_NUMBER) slot = &byNumber.try_emplace(keys.Number(size_t(r)), -1).first->second;
        else if (kind == EXPR_TERM_INT64) slot = &byInteger.try_emplace(keys.Integer(size_t(r)), -1).first->second;
        else slot = &byText.try_emplace(keys.Text(size_t(r)), -1).first->second;
        if (*slot < 0) {
            *slot = int(firstRow.size());
            firstRow.push_back(r);
        }
        groupOf[k] = *slot;
    }
    // The groups in key order; distinct keys never tie.
    std::vector<int> order(firstRow.size());
    for (size_t g = 0; g < order.size(); ++g) order[g] = int(g);
    std::vector<CValue> first(firstRow.size());
    for (size_t g = 0; g < first.size(); ++g) first[g] = keys.Value(size_t(firstRow[g]));
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const CValue& ka = first[size_t(a)];
        const CValue& kb = first[size_t(b)];
        if (ka.IsNull() || kb.IsNull()) return ka.IsNull() && !kb.IsNull();
        return ka < kb;
    });
    std::vector<int> count(firstRow.size(), 0), start(firstRow.size(), 0);
    for (int g : groupOf) ++count[size_t(g)];
    int at = 0;
    groups->clear();
    for (int g : order) {
        start[size_t(g)] = at;
        groups->push_back({at, at + count[size_t(g)] - 1});
        at += count[size_t(g)];
    }
    std::vector<int> sorted(rows->size());
    for (size_t k = 0; k < rows->size(); ++k) sorted[size_t(start[size_t(groupOf[k])]++)] = (*rows)[k];
    *rows = std::move(sorted);
    return true;
}

// A select item holding one call of sum, avg, max or min whose argument has the prepared form:
// the call's runs, one per group.
struct SAggregateWalk {
    int operation = 0;
    const CExpressionTerm* argument = nullptr;
    std::unique_ptr<CExpressionPlan> plan;
    std::vector<CExpressionTerm::SAggregateRun> runs;
    bool failed = false;
};

// Counts the aggregate calls under t; the last one found and its operation go to call and
// operation.
void FindAggregateCalls(const CExpressionTerm* t, int* calls, const CExpressionTerm** argument, int* operation)
{
    const auto& e = t->m_children;
    for (size_t i = 0; i < e.size(); ++i) {
        const CExpressionTerm* c = e[i];
        if (c->GetKind() == CExpressionTerm::TERM_FUNCTION && c->m_code >= 0 && c->m_code < CExpressionTerm::kFunctionsCount &&
            CExpressionTerm::sm_functions[c->m_code].kind == CExpressionTerm::FUNC_AGGREGATE) {
            ++*calls;
            const auto handler = CExpressionTerm::sm_functions[c->m_code].handler;
            *operation = handler == &CExpressionTerm::expr_aggregation_sum   ? 1
                         : handler == &CExpressionTerm::expr_aggregation_avg ? 2
                         : handler == &CExpressionTerm::expr_aggregation_max ? 3
                         : handler == &CExpressionTerm::expr_aggregation_min ? 4
                                                                             : 0;
            *argument = i + 1 < e.size() ? e[i + 1] : nullptr;
        }
        FindAggregateCalls(c, calls, argument, operation);
    }
}

std::vector<SAggregateWalk> PrepareAggregateWalks(const std::vector<std::unique_ptr<CLayerExpressionParseData>>& items)
{
    std::vector<SAggregateWalk> walks(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        int calls = 0, operation = 0;
        const CExpressionTerm* argument = nullptr;
        if (items[i]->m_root) FindAggregateCalls(items[i]->m_root, &calls, &argument, &operation);
        if (calls != 1 || operation == 0 || !argument || argument->GetKind() != CExpressionTerm::TERM_GROUP) continue;
        walks[i].operation = operation;
        walks[i].argument = argument;
        walks[i].plan = CExpressionPlan::Build(argument);
    }
    return walks;
}

// One walk over the rows in their order, each row's arguments added to its group's runs. A walk
// whose argument fails on a row is dropped: the group evaluation then meets the failure itself.
void RunAggregateWalks(CVectorQueryLayer* layer, CLayerExpression* x,
                       const std::vector<std::unique_ptr<CLayerExpressionParseData>>& items, const std::vector<int>& rows,
                       const std::vector<std::pair<int, int>>& groups, std::vector<SAggregateWalk>* walks)
{
    size_t active = 0;
    for (SAggregateWalk& w : *walks)
        if (w.plan) {
            w.runs.resize(groups.size());
            ++active;
        }
    if (!active || rows.empty()) return;
    const int total = layer->m_baseData.empty() ? 0 : int(layer->m_baseData.front()->m_rows.size());
    std::vector<int> groupOfRow(size_t(total), -1);
    for (size_t g = 0; g < groups.size(); ++g)
        for (int k = groups[g].first; k <= groups[g].second; ++k) groupOfRow[size_t(rows[size_t(k)])] = int(g);
    std::vector<int> ordered;
    ordered.reserve(rows.size());
    for (int r = 0; r < total; ++r)
        if (groupOfRow[size_t(r)] >= 0) ordered.push_back(r);
    for (size_t k = 0; k < ordered.size() && active; ++k) {
        const int r = ordered[k];
        PrefetchQueryRow(layer, ordered, k);
        if (layer->PrepareRowForWork(r)) {
            for (SAggregateWalk& w : *walks) w.failed = true;
            return;
        }
        const size_t g = size_t(groupOfRow[size_t(r)]);
        for (size_t i = 0; i < walks->size(); ++i) {
            SAggregateWalk& w = (*walks)[i];
            if (!w.plan || w.failed) continue;
            x->SetOptimizationCounter(0);
            if (x->EvaluatePart(items[i].get(), *w.plan)) {
                w.failed = true;
                --active;
                continue;
            }
            w.runs[g].Add(w.plan->Result(), w.operation);
        }
    }
}

}  // namespace

CGisError* CSQLEngine::SelectExecuteWork(CVectorQueryLayer* layer)
{
    // Result name.
    if (m_into.isEmpty()) {
        QString name = u"selection"_s;
        for (int i = 1; m_gis->GetLayerByName(name); ++i) name = plat::Format(u"%s%d", u"selection"_s, i);
        m_into = name;
        m_selectResult = true;
    } else {
        m_selectResult = false;
        if (m_gis->GetLayerByName(m_into)) return CGisError::Error(201, u"Слой \"%s\" уже существует", m_into);
    }
    if (CGisError* e = SetAliaceForColumn()) return e;
    bool grouped = false;
    if (CGisError* e = SelectTestColumnsForAggregateFunctions(&grouped)) return e;
    if (grouped && m_star)
        return CGisError::Error(
            201, u"CSQLEngine::SelectExecuteWork, не допустимо использовать * при использовании агрегации или группировки");
    CGisError* e = nullptr;
    if (m_sources.size() == 1)
        e = CVectorQueryLayer::AsQuery(m_sources.front().m_layer) ? SelectExecuteSimpleWorkQuery(layer)
                                                                  : SelectExecuteSimpleWorkBase(layer);
    else
        e = SelectExecuteComplexWork(layer);
    if (e) return e;
    if (grouped)
        if ((e = SelectExecuteGroupClause(&layer))) return e;
    if ((e = SelectExecuteOrderClause(layer))) return e;
    if ((e = layer->CreateLayerExpression())) return e;
    if ((e = SelectAddColumnsToResultTable(layer))) return e;
    for (const auto& b : layer->m_baseData) b->m_maxUid = CVectorQueryLayer::LargestUid(b->m_layer);
    layer->SetPrimaryLayer();
    layer->m_sqlText = m_text;
    if (m_selectResult) {
        layer->SelectAll(this);
        if (!m_openResult) layer->EmptyQueryLayer();
    }
    return nullptr;
}

CGisError* CSQLEngine::SelectExecuteSimpleWorkBase(CVectorQueryLayer* layer)
{
    const CJoinStruct& s = m_sources.front();
    if (CGisError* e = layer->AddSource(s.m_layer, s.m_alias.isEmpty() ? nullptr : &s.m_alias)) return e;
    layer->m_name = m_into;
    layer->m_readOnly = s.m_layer->m_readOnly;
    const std::vector<CVectorObjIndex*> live = LiveEntries(s.m_layer);
    Row row(1, nullptr);
    if (m_where.isEmpty()) {
        ReserveRows(layer, live.size());
        for (CVectorObjIndex* e : live) {
            row[0] = e;
            layer->AppendRow(row);
        }
        return nullptr;
    }
    CLayerExpression x(m_gis);
    if (CGisError* e = x.AddSource(s.m_layer, s.m_alias.isEmpty() ? s.m_table : s.m_alias, s.m_table)) return e;
    x.FinalizeAddSource();
    CExpressionTerm::SParseParams params;
    params.collect = true;
    SParsed where;
    if (const int status = x.GetParseData(m_where, &where.data, &params))
        return CGisError::Error(201, u"CSQLEngine::SelectExecuteSimpleWorkBase, where condition parse error \"%s\"",
                                CValue::TranslateErrorCode(status));
    SelectAddOtherSourceToLayer(layer, params.sourceNames);
    // The parts the condition reads come in batches; each batch's rows are tested right after
    // it, in the list's order (a row the cache dropped again loads by itself).
    CExpressionTerm::SParseInfo info;
    where.data->GetParseInfo(&info);
    const int parts = (info.attrValues ? CVectorObject::PART_TAB : 0) | (info.objGeometry ? CVectorObject::PART_MAP : 0);
    CVectorLoader* loader = parts ? LayerBatchLoader(s.m_layer) : nullptr;
    SLoaderScope scope{loader};
    std::vector<size_t> queued;
    if (loader) {
        loader->PrepareForLayerLoad(s.m_layer);
        for (size_t k = 0; k < live.size(); ++k)
            if (!PartsLoaded(live[k], parts)) {
                if (CGisError* e = loader->AddObjectToLoad(live[k])) return e;
                queued.push_back(k);
            }
    }
    // The rows that pass, appended once the walk is done or stops on a failure.
    std::vector<CVectorObjIndex*> passed;
    const auto appendPassed = [&] {
        ReserveRows(layer, passed.size());
        for (CVectorObjIndex* e : passed) {
            row[0] = e;
            layer->AppendRow(row);
        }
    };
    // With every row in memory the number verdicts come first, on several threads.
    const std::vector<uint8_t> verdicts = queued.empty() ? NumberVerdicts(x, *where.data, live) : std::vector<uint8_t>();
    size_t taken = 0;
    for (size_t k = 0; k < live.size();) {
        size_t stop = live.size();
        if (taken < queued.size()) {
            CVectorObjIndex** first = nullptr;
            int brought = 0;
            // On a failed batch the rows load one by one and report their own errors.
            if (!loader->LoadObjects(&first, &brought, parts) && brought > 0) {
                taken += size_t(brought);
                stop = taken < queued.size() ? queued[taken - 1] + 1 : live.size();
            } else {
                taken = queued.size();
            }
        }
        for (; k < stop; ++k) {
            CVectorObjIndex* e = live[k];
            if (!verdicts.empty() && verdicts[k] != 2) {
                if (verdicts[k]) passed.push_back(e);
                continue;
            }
            PrefetchRow(live, k, stop);
            x.PrepareForIndexLoad();
            x.LoadIndex(e);
            const int status = x.EvaluateParseData(where.data);
            if (status == 0) passed.push_back(e);
            else if (status != 1) {
                appendPassed();
                return CGisError::Error(7, u"CSQLEngine::SelectExecuteSimpleWorkBase, LC.EvaluateParseData return \"%s\"",
                                        CValue::TranslateErrorCode(status));
            }
        }
    }
    appendPassed();
    return nullptr;
}

CGisError* CSQLEngine::SelectExecuteSimpleWorkQuery(CVectorQueryLayer* layer)
{
    const CJoinStruct& s = m_sources.front();
    CVectorQueryLayer* q = CVectorQueryLayer::AsQuery(s.m_layer);
    if (CGisError* e = layer->AddSource(q, s.m_alias.isEmpty() ? nullptr : &s.m_alias)) return e;
    layer->m_name = m_into;
    layer->m_readOnly = q->m_readOnly;
    const int total = q->m_baseData.empty() ? 0 : int(q->m_baseData.front()->m_rows.size());
    if (m_where.isEmpty()) {
        for (int r = 0; r < total; ++r) {
            Row row;
            for (int b = 0; b < q->GetBaseDataCount(); ++b) row.push_back(q->GetRowEntry(b, r));
            layer->AppendRow(row);
        }
        return nullptr;
    }
    CLayerExpression x(m_gis);
    if (CGisError* e = x.AddSource(q, s.m_alias.isEmpty() ? s.m_table : s.m_alias, s.m_table)) return e;
    x.FinalizeAddSource();
    CExpressionTerm::SParseParams params;
    params.collect = true;
    SParsed where;
    if (const int status = x.GetParseData(m_where, &where.data, &params))
        return CGisError::Error(201, u"CSQLEngine::SelectExecuteSimpleWorkQuery where condition parse error Code - %d", status);
    SelectAddOtherSourceToLayer(layer, params.sourceNames);
    for (const Row& r : SourceRows(q)) {
        LoadRow(&x, r);
        CValue value;
        if (const int status = x.EvaluateParseData(where.data, &value))
            return CGisError::Error(7, u"CSQLEngine::SelectExecuteSimpleWorkQuery LC.EvaluateParseData return %d", status);
        bool take = false;
        if (value.GetType() == EXPR_TERM_NUMBER || value.GetType() == EXPR_TERM_INT64) take = value.GetAsDouble() != 0;
        else if (value.GetType() == EXPR_TERM_STRING) take = !value.GetAsString(nullptr).isEmpty();
        if (take) layer->AppendRow(r);
    }
    return nullptr;
}

CGisError* CSQLEngine::SelectExecuteComplexWork(CVectorQueryLayer* layer)
{
    layer->m_name = m_into;
    for (const CJoinStruct& s : m_sources)
        if (CGisError* e = layer->AddSource(s.m_layer, s.m_alias.isEmpty() ? nullptr : &s.m_alias)) return e;
    if (CGisError* e = layer->CreateLayerExpression()) return e;
    CLayerExpression* x = layer->GetLayerExpression();
    const int width = layer->GetBaseDataCount();

    CRowSet left = SourceRowSet(m_sources.front().m_layer, size_t(width));
    int firstBase = BaseCount(m_sources.front().m_layer);
    bool whereParsed = m_where.isEmpty();
    SParsed where;
    for (size_t i = 1; i < m_sources.size(); ++i) {
        const CJoinStruct& s = m_sources[i];
        const int bases = BaseCount(s.m_layer);
        x->SetSourceLimit(int(i) + 1);
        // The right side first: its length sizes the matched flags.
        const CRowSet right = SourceRowSet(s.m_layer, 0);
        CExpressionTerm::SParseParams params;
        params.collect = true;
        SParsed join;
        if (s.m_kind != 0 && !s.m_condition.isEmpty())
            if (const int status = x->GetParseData(s.m_condition, &join.data, &params)) {
                x->SetSourceLimit(0);
                return CGisError::Error(201, u"CSQLEngine::SelectExecuteComplexWork, join condition parse error code - \"%s\"",
                                        CValue::TranslateErrorCode(status));
            }
        bool whereHere = false;
        if (!whereParsed) {
            const int status = x->GetParseData(m_where, &where.data, &params);
            if (status == 0) {
                whereParsed = whereHere = true;
            } else {
                delete where.data;
                where.data = nullptr;
                if (i + 1 == m_sources.size()) {
                    x->SetSourceLimit(0);
                    return CGisError::Error(201, u"CSQLEngine::SelectExecuteComplexWork, where condition parse error code - \"%s\"",
                                            CValue::TranslateErrorCode(status));
                }
            }
        }
        SelectAddOtherSourceToLayer(layer, params.sourceNames);
        const size_t n = left.size(), m = right.size();
        std::vector<unsigned char> matched(n + m, 0);
        CRowSet out{size_t(width)};
        auto combine = [&](CVectorObjIndex* const* l, CVectorObjIndex* const* r) {
            Row row(size_t(width), nullptr);
            if (l) for (int b = 0; b < firstBase; ++b) row[size_t(b)] = l[size_t(b)];
            if (r) for (int b = 0; b < bases; ++b) row[size_t(firstBase + b)] = r[size_t(b)];
            return row;
        };
        // WHERE of this step on a row; true when it passes.
        auto passes = [&](const Row& row, bool* pass) -> CGisError* {
            *pass = true;
            if (!whereHere) return nullptr;
            LoadRow(x, row);
            const int status = x->EvaluateParseData(where.data);
            if (status > 2)
                return CGisError::Error(201, u"CSQLEngine::SelectExecuteComplexWork, EvaluateParseData return \"%s\" on where condition",
                                        CValue::TranslateErrorCode(status));
            *pass = status == 0;
            return nullptr;
        };
        const std::unique_ptr<CJoinIndex> index =
            join.data ? CJoinIndex::Build(x, join.data, left, right, firstBase, bases) : nullptr;
        Row row(size_t(width), nullptr);
        for (size_t j = 0; j < n; ++j) {
            for (int b = 0; b < firstBase; ++b) row[size_t(b)] = left[j][size_t(b)];
            const std::vector<uint32_t>* candidates = index ? index->Find(j) : nullptr;
            const size_t count = index ? (candidates ? candidates->size() : 0) : m;
            for (size_t c = 0; c < count; ++c) {
                const size_t k = index ? size_t((*candidates)[c]) : c;
                for (int b = 0; b < bases; ++b) row[size_t(firstBase + b)] = right[k][size_t(b)];
                bool present = true;
                if (join.data) {
                    LoadRow(x, row);
                    const int status = x->EvaluateParseData(join.data);
                    if (status > 2) {
                        x->SetSourceLimit(0);
                        return CGisError::Error(201, u"CSQLEngine::SelectExecuteComplexWork, EvaluateParseData return \"%s\"",
                                                CValue::TranslateErrorCode(status));
                    }
                    present = status == 0;
                }
                if (!present) continue;
                // A pair that matched the join counts as matched even when the WHERE drops it.
                matched[j] = matched[n + k] = 1;
                bool pass = true;
                if (CGisError* e = passes(row, &pass)) {
                    x->SetSourceLimit(0);
                    return e;
                }
                if (pass) out.push_back(row.data(), row.size());
            }
        }
        // Padded rows of outer joins pass the WHERE of this step, the missing side null.
        if (s.m_kind == 2 || s.m_kind == 4)
            for (size_t j = 0; j < n; ++j) {
                if (matched[j]) continue;
                Row row = combine(left[j], nullptr);
                bool pass = true;
                if (CGisError* e = passes(row, &pass)) {
                    x->SetSourceLimit(0);
                    return e;
                }
                if (pass) out.push_back(row.data(), row.size());
            }
        if (s.m_kind == 3 || s.m_kind == 4)
            for (size_t k = 0; k < m; ++k) {
                if (matched[n + k]) continue;
                Row row = combine(nullptr, right[k]);
                bool pass = true;
                if (CGisError* e = passes(row, &pass)) {
                    x->SetSourceLimit(0);
                    return e;
                }
                if (pass) out.push_back(row.data(), row.size());
            }
        left = std::move(out);
        firstBase += bases;
        if (whereHere) {
            delete where.data;
            where.data = nullptr;
        }
    }
    x->SetSourceLimit(0);
    Row appended(size_t(width), nullptr);
    ReserveRows(layer, left.size());
    for (size_t r = 0; r < left.size(); ++r) {
        std::copy(left[r], left[r] + width, appended.begin());
        layer->AppendRow(appended);
    }
    return nullptr;
}

void CSQLEngine::SelectAddOtherSourceToLayer(CVectorQueryLayer* layer, const QStringList& names)
{
    for (const QString& name : names)
        if (!layer->IsDependentS(name) && !layer->m_otherSources.contains(name)) layer->m_otherSources.append(name);
}

CGisError* CSQLEngine::SelectExecuteOrderClause(CVectorQueryLayer* layer)
{
    if (m_orderBy.empty()) return nullptr;
    if (CGisError* e = layer->CreateLayerExpression()) return e;
    auto column = std::make_unique<CVectorQueryLayer::CColumn>();
    column->m_name = u"test"_s;
    SelectPrepareColumn(column.get(), layer, m_orderBy.front().m_column);
    layer->m_columns.clear();
    layer->m_columns.push_back(std::move(column));
    int* rows = nullptr;
    int count = 0, capacity = 0;
    CGisError* e = layer->CreateColumnParseData();
    if (!e) e = layer->CreateSortArray(&rows, &count, &capacity, 1, m_orderBy.front().m_descending, 0, nullptr, nullptr);
    layer->m_columns.clear();
    if (e) {
        delete[] rows;
        return e;
    }
    for (const auto& b : layer->m_baseData) {
        std::vector<CVectorObjIndex*> sorted;
        sorted.reserve(size_t(count));
        for (int i = 0; i < count; ++i) sorted.push_back(b->m_rows[size_t(rows[i])]);
        b->m_rows = std::move(sorted);
    }
    delete[] rows;
    return nullptr;
}

void CSQLEngine::SelectPrepareColumn(CVectorQueryLayer::CColumn* column, CVectorQueryLayer* layer, const QString& text)
{
    for (size_t i = 0; i < m_sources.size(); ++i) {
        CVectorGeoLayer* source = m_sources[i].m_layer;
        const int number = source->GetAttrColumnNumberByNameEx(text);
        if (number < 0) continue;
        if (CVectorQueryLayer* q = CVectorQueryLayer::AsQuery(source)) {
            const CVectorQueryLayer::CColumn* c = q->GetColumn(number);
            if (!c) continue;
            if (!c->m_base) {
                column->m_base = false;
                column->m_expression = text;
                column->m_baseIndex = int(i);
                column->m_baseColumn = number;
                return;
            }
            column->m_base = true;
            column->m_baseIndex = layer->FindBaseTableIndex(q->GetBaseLayer(c->m_baseIndex));
            column->m_baseColumn = c->m_baseColumn;
            column->m_type = q->GetBaseLayer(c->m_baseIndex)->GetAttrColumnType(c->m_baseColumn);
            return;
        }
        column->m_base = true;
        column->m_baseIndex = layer->FindBaseTableIndex(source);
        column->m_baseColumn = number;
        column->m_type = source->GetAttrColumnType(number);
        return;
    }
    column->m_base = false;
    column->m_expression = text;
    column->m_baseIndex = -1;
}

CGisError* CSQLEngine::SelectAddColumnsToResultTable(CVectorQueryLayer* layer)
{
    if (!layer) return nullptr;
    if (m_star) {
        for (size_t i = 0; i < m_sources.size(); ++i) {
            CVectorGeoLayer* source = m_sources[i].m_layer;
            CVectorQueryLayer* q = CVectorQueryLayer::AsQuery(source);
            const int count = source->GetAttrColumnsCount();
            for (int k = 0; k < count; ++k) {
                auto column = std::make_unique<CVectorQueryLayer::CColumn>();
                column->m_name = layer->GetUniqueColumnName(source->GetAttrColumnName(k));
                if (!q) {
                    column->m_base = true;
                    column->m_baseIndex = layer->FindBaseTableIndex(source);
                    column->m_baseColumn = k;
                    column->m_type = source->GetAttrColumnType(k);
                } else if (const CVectorQueryLayer::CColumn* c = q->GetColumn(k); c && c->m_base) {
                    column->m_base = true;
                    column->m_baseIndex = layer->FindBaseTableIndex(q->GetBaseLayer(c->m_baseIndex));
                    column->m_baseColumn = c->m_baseColumn;
                    column->m_type = q->GetBaseLayer(c->m_baseIndex)->GetAttrColumnType(c->m_baseColumn);
                } else {
                    column->m_base = false;
                    column->m_expression = source->GetAttrColumnName(k);
                    column->m_baseIndex = int(i);
                }
                layer->m_columns.push_back(std::move(column));
            }
        }
    } else {
        for (const CFieldStruct& f : m_fields) {
            auto column = std::make_unique<CVectorQueryLayer::CColumn>();
            column->m_name = layer->GetUniqueColumnName(f.m_alias.trimmed());
            SelectPrepareColumn(column.get(), layer, f.m_expression);
            layer->m_columns.push_back(std::move(column));
        }
    }
    return layer->CreateColumnParseData();
}

CGisError* CSQLEngine::SelectExecuteGroupClause(CVectorQueryLayer** result)
{
    CVectorQueryLayer* layer = *result;
    if (CGisError* e = layer->CreateLayerExpression()) return e;
    CLayerExpression* x = layer->GetLayerExpression();
    const int total = layer->m_baseData.empty() ? 0 : int(layer->m_baseData.front()->m_rows.size());
    std::vector<int> rows;
    for (int r = 0; r < total; ++r)
        if (layer->VerifyRecord(r)) rows.push_back(r);
    auto loadRow = [&](int r) {
        x->PrepareForIndexLoad();
        for (const auto& b : layer->m_baseData) x->LoadIndex(b->m_rows[size_t(r)]);
    };
    // Runs of equal GROUP BY values in ascending order, or all rows as one group.
    std::vector<std::pair<int, int>> groups;
    if (!m_groupBy.isEmpty()) {
        SParsed key;
        if (const int status = x->GetParseData(m_groupBy.front(), &key.data, nullptr))
            return CGisError::Error(7, u"CSQLEngine::SelectExecuteGroupClause GetParseData return %d", status);
        CGroupKeys groupKeys(static_cast<size_t>(total));
        CValue value;
        for (size_t k = 0; k < rows.size(); ++k) {
            const int r = rows[k];
            PrefetchQueryRow(layer, rows, k);
            loadRow(r);
            if (const int status = x->EvaluateParseData(key.data, &value))
                return CGisError::Error(201, u"CSQLEngine::SelectExecuteGroupClause layerExpressionForColumn->EvaluateParseData return %d",
                                        status);
            groupKeys.Set(size_t(r), value);
        }
        // Nulls first, then ascending; equal keys keep their row order.
        if (!CLayerExpression::IsPreparedEvaluation() || !GroupByHash(groupKeys, &rows, &groups)) {
            const std::vector<CValue>& keys = groupKeys.Full();
            std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
                const CValue& ka = keys[size_t(a)];
                const CValue& kb = keys[size_t(b)];
                if (ka.IsNull() || kb.IsNull()) return ka.IsNull() && !kb.IsNull();
                return ka < kb;
            });
            for (size_t i = 0; i < rows.size();) {
                size_t j = i + 1;
                while (j < rows.size()) {
                    const CValue& ki = keys[size_t(rows[i])];
                    const CValue& kj = keys[size_t(rows[j])];
                    if (ki.IsNull() != kj.IsNull() || (!ki.IsNull() && !(ki == kj))) break;
                    ++j;
                }
                groups.push_back({int(i), int(j) - 1});
                i = j;
            }
        }
    } else {
        // Without GROUP BY one group, also over no rows.
        groups.push_back({0, int(rows.size()) - 1});
    }
    std::vector<std::unique_ptr<CLayerExpressionParseData>> items;
    for (const CFieldStruct& f : m_fields) {
        CLayerExpressionParseData* raw = nullptr;
        if (const int status = x->GetParseData(f.m_expression, &raw, nullptr))
            return CGisError::Error(7, u"CSQLEngine::SelectExecuteGroupClause GetParseData return %d", status);
        items.emplace_back(raw);
    }
    // The sums, averages, maxima and minima of every group, each run in one walk over the rows in
    // their order: a group meets its rows in the same order as by itself.
    std::vector<SAggregateWalk> walks(items.size());
    if (CLayerExpression::IsPreparedEvaluation()) {
        walks = PrepareAggregateWalks(items);
        RunAggregateWalks(layer, x, items, rows, groups, &walks);
    }
    std::vector<std::vector<CValue>> values(groups.size(), std::vector<CValue>(m_fields.size()));
    for (size_t g = 0; g < groups.size(); ++g) {
        const auto [first, last] = groups[g];
        x->SetParamForAggregateFunctions(layer, rows.data(), first, last);
        for (size_t i = 0; i < items.size(); ++i) {
            if (first <= last) loadRow(rows[size_t(first)]);
            else x->PrepareForIndexLoad();
            const SAggregateWalk& walk = walks[i];
            if (walk.plan && !walk.failed && first <= last) x->SetAggregateRun(&walk.runs[g], walk.operation);
            const int status = x->EvaluateParseData(items[i].get(), &values[g][i]);
            x->SetAggregateRun(nullptr, 0);
            // A plain item over no rows reads as null.
            if (status != 0 && first <= last) {
                x->SetParamForAggregateFunctions(nullptr, nullptr, 0, -1);
                return CGisError::Error(201, u"CSQLEngine::SelectExecuteGroupClause layerExpressionForColumn->EvaluateParseData return %d",
                                        status);
            }
            // Over no rows only a count has a value (0); the other items are left unwritten.
            if (first > last && !m_fields[i].m_expression.trimmed().startsWith(u"count("_s, Qt::CaseInsensitive))
                values[g][i] = CValue();
        }
    }
    x->SetParamForAggregateFunctions(nullptr, nullptr, 0, -1);

    // The group table: columns typed from all groups, nulls ignored.
    auto table = std::make_unique<CVectorGeoLayer>(m_gis);
    table->m_name = m_gis->CreateUniqueLayerName(u"querytemp"_s);
    table->m_layerStorage = new CGroupTableStorage;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        bool anyString = false, allDate = true, allInt = true, any = false;
        for (const auto& v : values) {
            const CValue& c = v[i];
            if (c.IsNull()) continue;
            any = true;
            anyString = anyString || c.GetType() == EXPR_TERM_STRING;
            allDate = allDate && c.GetType() == EXPR_TERM_DATETIME;
            allInt = allInt && c.GetType() == EXPR_TERM_INT64;
        }
        const int type = anyString ? ATTRTYPE_STRING : any && allDate ? ATTRTYPE_DATETIME : any && allInt ? ATTRTYPE_INT64 : ATTRTYPE_DOUBLE;
        table->m_attrDescription.AddField(CAttrField(type, 0, m_fields[i].m_alias.trimmed()));
    }
    table->m_attrDescription.CountDispsAndSize();
    if (CGisError* e = table->InitExpression()) return e;
    std::vector<CVectorObjIndex*> entries;
    int64_t uid = 1;
    for (const auto& v : values) {
        CVectorObject* object = table->CreateNewObject(uid++, nullptr, 2);
        if (!object) return CGisError::Error(201, u"CSQLEngine::SelectExecuteGroupClause, can't create object");
        CVectorObjIndex* entry = object->m_entry;
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i].IsNull()) continue;
            CValue value;
            v[i].CopyTo(&value);
            if (CGisError* e = table->Update(entry, int(i), &value, nullptr, nullptr)) return e;
        }
        entries.push_back(entry);
    }
    table->m_readOnly = true;

    layer->EmptyQueryLayer();
    layer->m_name = m_into;
    CVectorGeoLayer* t = table.release();
    const QString alias = t->m_name;
    layer->AddSource(t, &alias);
    layer->SetQueryType(1);
    for (CVectorObjIndex* e : entries) layer->AppendRow({e});
    layer->m_readOnly = true;
    // The later steps see "*" over the group table.
    m_star = true;
    m_sources.clear();
    CJoinStruct source;
    source.m_table = alias;
    source.m_layer = t;
    m_sources.push_back(source);
    return nullptr;
}

CGisError* CSQLEngine::ExecuteSubQuery(const QString& text, CVectorQueryLayer* layer, bool oneColumn)
{
    CGisError* error = nullptr;
    try {
        m_text = NormalizeText(text).trimmed();
        // Stored and nested texts run only as SELECT.
        const QString first = m_text.left(m_text.indexOf(u' ') < 0 ? m_text.size() : m_text.indexOf(u' '));
        if (first.compare(u"SELECT"_s, Qt::CaseInsensitive) != 0)
            error = CGisError::Error(201, u"Неподдерживаемый операнд %s", first);
        else
            error = CreateSelectDescription(true);
        if (!error && oneColumn) {
            int columns = 0;
            if (m_star)
                for (const CJoinStruct& j : m_sources) columns += j.m_layer->GetAttrColumnsCount();
            else
                columns = int(m_fields.size());
            if (columns != 1) error = CGisError::Error(201, u"CSQLEngine::ExecuteSubQuery в подзапросе может быть только одна колонка!");
        }
        if (!error) {
            const bool open = m_openResult;
            const QString into = m_into;
            m_openResult = true;
            m_into.clear();
            error = SelectExecuteWork(layer);
            m_openResult = open;
            if (layer->m_name.isEmpty()) layer->m_name = into;
        }
    } catch (const std::bad_alloc&) {
        error = CGisError::OutOfMemory();
    }
    if (m_gis)
        if (CVectorLoader* loader = m_gis->GetVectorLoaderObject()) loader->FinalizeLayerLoad();
    return error;
}
