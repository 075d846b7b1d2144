// Sorting the rows of a vector layer by a column or an expression: sections that fit the
// object cache are heap-sorted and then merged, loading objects of the two runs as needed.
#include "foundation/error/GisError.h"
#include "layers/LayerBatchLoad.h"
#include "layers/LayerExpression.h"
#include "layers/LayerExpressionParseData.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"

#include <algorithm>
#include <memory>
#include <new>

// The key of one row, read once from its loaded parts.
struct SLayerSortKey {
    enum : uint8_t { NULL_ENTRY, SIGNED, UNSIGNED, REAL, TEXT, VALUE };
    uint8_t kind = NULL_ENTRY;
    int64_t i = 0;
    double d = 0;
    QString s;
    std::unique_ptr<CValue> v;
};

namespace {

// Reads the key of an entry (its needed parts loaded).
CGisError* ReadKey(CVectorGeoLayer* layer, const CVectorGeoLayer::CSortStruct* sort, CVectorObjIndex* e, SLayerSortKey& key)
{
    key.kind = SLayerSortKey::NULL_ENTRY;
    if (!e) return nullptr;
    if (sort->key == -1) {
        CLayerExpression* x = sort->expression;
        x->PrepareForIndexLoad();
        x->LoadIndex(e);
        auto value = std::make_unique<CValue>();
        const int status = x->EvaluateParseData(sort->parsed, value.get());
        if (status != 0) return CGisError::Error(7, u"CVectorGeoLayer::ObjectCompare EvaluateParseData return %d", status);
        key.kind = SLayerSortKey::VALUE;
        key.v = std::move(value);
        return nullptr;
    }
    if (sort->key == CVectorGeoLayer::kUidColumn) {
        key.kind = SLayerSortKey::SIGNED;
        key.i = e->m_uid;
        return nullptr;
    }
    if (sort->key == CVectorGeoLayer::kTextColumn) {
        key.kind = SLayerSortKey::TEXT;
        key.s = layer->AttrGetAsString(e, CVectorGeoLayer::kTextColumn);
        return nullptr;
    }
    const CAttributes* row = e->m_object ? e->m_object->m_attributes : nullptr;
    const int type = layer->GetAttrColumnType(sort->key);
    if (!row || !row->m_row) {
        // A row without the part: before every value, as a missing row.
        return nullptr;
    }
    switch (type) {
    case ATTRTYPE_INT: key.kind = SLayerSortKey::SIGNED; key.i = row->GetInt(sort->key); break;
    case ATTRTYPE_INT64: key.kind = SLayerSortKey::SIGNED; key.i = row->GetInt64(sort->key); break;
    case ATTRTYPE_DATETIME: key.kind = SLayerSortKey::UNSIGNED; key.i = row->GetInt64(sort->key); break;
    case ATTRTYPE_DOUBLE: key.kind = SLayerSortKey::REAL; key.d = row->GetDouble(sort->key); break;
    case ATTRTYPE_STRING:
    case ATTRTYPE_FIXSTRING: key.kind = SLayerSortKey::TEXT; key.s = row->GetString(sort->key); break;
    default: return CGisError::Error(3, u"CVectorGeoLayer::ObjectCompare, incorrect type %d", type);
    }
    return nullptr;
}

// The one comparison rule: *before tells whether a comes before b.
CGisError* KeyBefore(const SLayerSortKey& a, const SLayerSortKey& b, bool descending, bool* before)
{
    if (a.kind == SLayerSortKey::NULL_ENTRY || b.kind == SLayerSortKey::NULL_ENTRY) {
        *before = (a.kind == SLayerSortKey::NULL_ENTRY) != descending;
        return nullptr;
    }
    bool greater = false;
    switch (a.kind) {
    case SLayerSortKey::SIGNED: greater = a.i > b.i; break;
    case SLayerSortKey::UNSIGNED: greater = uint64_t(a.i) > uint64_t(b.i); break;
    case SLayerSortKey::REAL: greater = a.d > b.d; break;
    case SLayerSortKey::TEXT: greater = QStringView(a.s).compare(QStringView(b.s), Qt::CaseSensitive) > 0; break;
    case SLayerSortKey::VALUE:
        if (a.v->GetType() != b.v->GetType())
            return CGisError::Error(7, u"CVectorGeoLayer::ObjectCompare different types");
        greater = a.v->DoCompOperator(*b.v, VALUE_OP_GT);
        break;
    default: break;
    }
    *before = descending ? greater : !greater;
    return nullptr;
}

// a strictly before b (for merging: the left run wins ties).
CGisError* KeyStrictlyBefore(const SLayerSortKey& a, const SLayerSortKey& b, bool descending, bool* before)
{
    // Ascending: a before b unless a > b, so a is strictly first when b > a; descending the
    // other way round.
    bool r = false;
    if (CGisError* e = KeyBefore(descending ? a : b, descending ? b : a, false, &r)) return e;
    *before = !r;
    return nullptr;
}

int NeededParts(CVectorGeoLayer* layer, const CVectorGeoLayer::CSortStruct* sort)
{
    if (sort->key == -1) {
        CExpressionTerm::SParseInfo info;
        if (sort->parsed) sort->parsed->GetParseInfo(&info);
        return (info.attrValues ? CVectorObject::PART_TAB : 0) | (info.objGeometry ? CVectorObject::PART_MAP : 0);
    }
    if (sort->key == CVectorGeoLayer::kUidColumn) return 0;
    if (sort->key == CVectorGeoLayer::kTextColumn || layer->GetAttrColumnType(sort->key) == ATTRTYPE_GEOOBJ)
        return CVectorObject::PART_MAP;
    return layer->GetAttrColumnType(sort->key) ? CVectorObject::PART_TAB : 0;
}

bool HasParts(const CVectorObjIndex* e, int parts)
{
    if ((parts & CVectorObject::PART_MAP) && !e->HasGeometry()) return false;
    if ((parts & CVectorObject::PART_TAB) && !e->HasAttributes()) return false;
    return true;
}

bool Loaded(const CVectorObjIndex* e, int parts)
{
    if (!e) return true;
    if (!parts) return true;
    if (!e->m_object) return false;
    if ((parts & CVectorObject::PART_MAP) && !(e->m_flags & VOI_MAP_LOADED)) return false;
    if ((parts & CVectorObject::PART_TAB) && !(e->m_flags & VOI_TAB_LOADED)) return false;
    return true;
}

// Ends the loader's read modes on every way out.
struct SLoaderScope {
    CVectorLoader* loader;
    ~SLoaderScope()
    {
        if (loader) loader->FinalizeLayerLoad();
    }
};

}  // namespace

CGisError* CVectorGeoLayer::CreateSortArray(CVectorObjIndex*** rows, int* count, int* capacity, int blockFactor,
                                            bool descending, int key, CLayerExpression* expression,
                                            CLayerExpressionParseData* parsed)
{
    if (!rows || !count || !capacity || blockFactor < 1)
        return CGisError::Error(7, u"CVectorGeoLayer::CreateSortArray invalid parameters");
    if (key == -1) {
        if (!expression || !parsed) return CGisError::Error(7, u"CVectorGeoLayer::CreateSortArray invalid expression data");
    } else if (key != kUidColumn && key != kTextColumn && (key < 0 || key >= GetAttrColumnsCount())) {
        return CGisError::Error(7, u"CVectorGeoLayer::CreateSortArray invalid column");
    }
    if (key != -1) {
        const int type = GetAttrColumnType(key);
        if (type == 0 || type == ATTRTYPE_BINARY || type == ATTRTYPE_FIXBINARY || type == ATTRTYPE_GEOOBJ)
            return CGisError::Error(3, u"CVectorGeoLayer::CreateSortArray incorect type %d", type);
    }
    const int n = GetObjectsCountPrecise();
    const int64_t cap = int64_t(blockFactor) * (n / blockFactor + 1);
    if (cap > INT32_MAX) return CGisError::Error(1, u"CVectorGeoLayer::CreateSortArray, out of memory");
    auto* array = new (std::nothrow) CVectorObjIndex*[size_t(cap)]();
    if (!array) return CGisError::Error(1, u"CVectorGeoLayer::CreateSortArray, out of memory");
    CSortStruct sort;
    sort.descending = descending;
    sort.key = key;
    sort.rows = array;
    sort.count = n;
    sort.expression = expression;
    sort.parsed = parsed;
    if (CGisError* error = Sort(&sort, 0)) {
        delete[] array;
        return error;
    }
    *rows = array;
    *count = n;
    *capacity = int(cap);
    return nullptr;
}

CGisError* CVectorGeoLayer::ObjectCompare(CSortStruct* sort)
{
    if (!sort) return CGisError::Error(7, u"CVectorGeoLayer::ObjectCompare, invalid input data");
    SLayerSortKey a, b;
    const int parts = NeededParts(this, sort);
    if (sort->first && !Loaded(sort->first, parts))
        if (CGisError* e = LoadObjectNoSkip(sort->first, parts)) return e;
    if (CGisError* e = ReadKey(this, sort, sort->first, a)) return e;
    if (sort->second && !Loaded(sort->second, parts))
        if (CGisError* e = LoadObjectNoSkip(sort->second, parts)) return e;
    if (CGisError* e = ReadKey(this, sort, sort->second, b)) return e;
    return KeyBefore(a, b, sort->descending, &sort->result);
}

void CVectorGeoLayer::HeapSortHeapExchange(CSortStruct* sort)
{
    std::swap(sort->rows[sort->i], sort->rows[sort->j]);
    if (sort->companion) std::swap(sort->companion[sort->i], sort->companion[sort->j]);
}

CGisError* CVectorGeoLayer::HeapSort(int first, int end, CSortStruct* sort)
{
    if (GetType() == TYPE_QUERY) return CGisError::Error(7, u"CVectorGeoLayer::PiramidSort Этой ошибки быть не должно");
    if (!sort || end - first < 2) return nullptr;
    const int parts = NeededParts(this, sort);
    std::vector<SLayerSortKey> keys(size_t(end - first));
    for (int k = first; k < end; ++k) {
        CVectorObjIndex* e = sort->rows[k];
        if (e && !Loaded(e, parts))
            if (CGisError* err = LoadObjectNoSkip(e, parts)) return err;
        if (CGisError* err = ReadKey(this, sort, e, keys[size_t(k - first)])) return err;
    }
    return HeapSortKeys(first, end, sort, keys.data());
}

// The heap over positions first..end-1 whose keys are given: every parent comes after its
// children; the root goes to the end of the shrinking heap.
CGisError* CVectorGeoLayer::HeapSortKeys(int first, int end, CSortStruct* sort, SLayerSortKey* keys)
{
    const int n = end - first;
    if (n < 2) return nullptr;
    CGisError* error = nullptr;
    auto exchange = [&](int a, int b) {
        std::swap(keys[a], keys[b]);
        sort->i = first + a;
        sort->j = first + b;
        HeapSortHeapExchange(sort);
    };
    auto heap = [&](auto&& before) {
        auto siftDown = [&](int root, int size) {
            for (;;) {
                int child = 2 * root + 1;
                if (child >= size) return;
                // Of two children the one that comes later.
                if (child + 1 < size && before(child, child + 1)) ++child;
                if (!before(root, child) || error) return;
                exchange(root, child);
                root = child;
            }
        };
        for (int p = n / 2 - 1; p >= 0 && !error; --p) siftDown(p, n);
        for (int last = n - 1; last > 0 && !error; --last) {
            exchange(0, last);
            siftDown(0, last);
        }
    };
    // Keys of one plain kind compare without the general rule's checks (the same order).
    const uint8_t kind = keys[0].kind;
    bool plain = kind != SLayerSortKey::NULL_ENTRY && kind != SLayerSortKey::VALUE;
    for (int k = 1; plain && k < n; ++k) plain = keys[k].kind == kind;
    const bool descending = sort->descending;
    if (plain && kind == SLayerSortKey::SIGNED)
        heap([&](int a, int b) { return (keys[a].i > keys[b].i) == descending; });
    else if (plain && kind == SLayerSortKey::UNSIGNED)
        heap([&](int a, int b) { return (uint64_t(keys[a].i) > uint64_t(keys[b].i)) == descending; });
    else if (plain && kind == SLayerSortKey::REAL)
        heap([&](int a, int b) { return (keys[a].d > keys[b].d) == descending; });
    else if (plain && kind == SLayerSortKey::TEXT)
        heap([&](int a, int b) { return (QStringView(keys[a].s).compare(QStringView(keys[b].s)) > 0) == descending; });
    else
        heap([&](int a, int b) {
            bool r = false;
            if (!error) error = KeyBefore(keys[a], keys[b], descending, &r);
            return r;
        });
    return error;
}

CGisError* CVectorGeoLayer::Sort(CSortStruct* sort, int given)
{
    if (!sort || (sort->count > 0 && !sort->rows)) return CGisError::Error(7, u"CVectorGeoLayer::Sort, invalid input data");
    const int parts = NeededParts(this, sort);
    CVectorLoader* loader = LayerBatchLoader(this);
    SLoaderScope scope{loader};
    int sorted = sort->count;  // rows taking part in the sort: positions 0..sorted-1
    try {
        if (given == 0) {
            sort->companion = nullptr;
            int front = 0, back = sort->count;
            for (auto& block : m_blocks) {
                for (uint32_t k = 0; k < block->m_capacity; ++k) {
                    CVectorObjIndex* e = &block->m_entries[k];
                    if (!e->HasGeometryOrAttributes()) continue;
                    if (HasParts(e, parts)) {
                        if (front >= back) break;
                        sort->rows[front++] = e;
                    } else if (back > front) {
                        sort->rows[--back] = e;
                    }
                }
            }
            sorted = front;
            if (sorted == 0 && back == sort->count) return CGisError::Error(3, u"CVectorGeoLayer::Sort, слой пустой");
        }
        // Loads the rows of [from, to) batch by batch and reads their keys right after each
        // batch (a later batch may drop them again); rows the cache dropped load by themselves.
        // With sectionEnds, every batch closes a section there.
        auto readKeys = [&](int from, int to, std::vector<SLayerSortKey>* keys, std::vector<int>* sectionEnds) -> CGisError* {
            std::vector<int> queued;
            if (loader && parts) {
                loader->PrepareForLayerLoad(this);
                for (int k = from; k < to; ++k)
                    if (sort->rows[k] && !Loaded(sort->rows[k], parts)) {
                        if (CGisError* e = loader->AddObjectToLoad(sort->rows[k])) return e;
                        queued.push_back(k);
                    }
            }
            size_t taken = 0;
            int k = from;
            while (k < to) {
                int stop = to;
                if (taken < queued.size()) {
                    CVectorObjIndex** first = nullptr;
                    int brought = 0;
                    if (CGisError* e = loader->LoadObjects(&first, &brought, parts)) return e;
                    if (brought == 0) return CGisError::Error(3, u"CVectorGeoLayer::Sort, кеш ничего не загрузил");
                    taken += size_t(brought);
                    stop = taken < queued.size() ? queued[taken - 1] + 1 : to;
                }
                for (; k < stop; ++k) {
                    CVectorObjIndex* e = sort->rows[k];
                    if (e && !Loaded(e, parts))
                        if (CGisError* err = LoadObjectNoSkip(e, parts)) return err;
                    if (keys) {
                        keys->emplace_back();
                        if (CGisError* err = ReadKey(this, sort, e, keys->back())) return err;
                    }
                }
                if (sectionEnds) sectionEnds->push_back(stop);
            }
            return nullptr;
        };
        // Sections: runs of positions whose objects one batch of the cache brought, cut to at
        // most kSectionLimit rows so that a heap stays in the processor's cache. The keys stay
        // with their rows from here on: the merges read no object again.
        constexpr int kSectionLimit = 1 << 15;
        struct SSection {
            int first, end;
        };
        std::vector<SSection> sections;
        std::vector<SLayerSortKey> keys;
        keys.reserve(size_t(sorted));
        {
            std::vector<int> ends;
            if (CGisError* e = readKeys(0, sorted, &keys, &ends)) return e;
            int first = 0;
            for (int end : ends) {
                for (int from = first; from < end; from += kSectionLimit) {
                    const int to = std::min(end, from + kSectionLimit);
                    if (CGisError* e = HeapSortKeys(from, to, sort, keys.data() + from)) return e;
                    sections.push_back({from, to});
                }
                first = end;
            }
        }
        // Merging pairs of sections until one is left; the left run wins ties.
        std::vector<CVectorObjIndex*> outRows;
        std::vector<int> outCompanion;
        std::vector<SLayerSortKey> outKeys;
        while (sections.size() > 1) {
            std::vector<SSection> next;
            for (size_t s = 0; s + 1 < sections.size(); s += 2) {
                const SSection left = sections[s], right = sections[s + 1];
                outRows.clear();
                outCompanion.clear();
                outKeys.clear();
                int l = left.first, r = right.first;
                auto take = [&](int& k) {
                    outRows.push_back(sort->rows[k]);
                    if (sort->companion) outCompanion.push_back(sort->companion[k]);
                    outKeys.push_back(std::move(keys[size_t(k)]));
                    ++k;
                };
                while (l < left.end && r < right.end) {
                    bool rightFirst = false;
                    if (CGisError* e = KeyStrictlyBefore(keys[size_t(r)], keys[size_t(l)], sort->descending, &rightFirst))
                        return e;
                    take(rightFirst ? r : l);
                }
                while (l < left.end) take(l);
                while (r < right.end) take(r);
                std::copy(outRows.begin(), outRows.end(), sort->rows + left.first);
                if (sort->companion) std::copy(outCompanion.begin(), outCompanion.end(), sort->companion + left.first);
                std::move(outKeys.begin(), outKeys.end(), keys.begin() + left.first);
                next.push_back({left.first, right.end});
            }
            if (sections.size() % 2) next.push_back(sections.back());
            sections.swap(next);
        }
    } catch (const std::bad_alloc&) {
        return CGisError::Error(1, u"CVectorGeoLayer::Sort, out of memory");
    }
    return nullptr;
}
