// Sorting the rows of a vector layer by a column or an expression: sections that fit the
// object cache are heap-sorted and then merged, loading objects of the two runs as needed.
// Each row's key is read once into a flat array of (key, position); the heaps and merges move
// those items only, and the rows follow the final order in one pass.
#include "foundation/error/GisError.h"
#include "layers/LayerBatchLoad.h"
#include "layers/LayerExpression.h"
#include "layers/LayerExpressionParseData.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

// The key of one row, read once from its loaded parts. Texts live in the sort's text store
// (offset, length in UTF-16 units) with their first units past the common start packed into
// two numbers; expression values live in its value store (offset).
struct SLayerSortKey {
    enum : uint8_t { NULL_ENTRY, SIGNED, UNSIGNED, REAL, TEXT, VALUE };
    union {
        int64_t i;
        double d;
        uint64_t head;
    };
    uint64_t tail = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    int32_t pos = 0;  // the row's position in the rows array
    uint8_t kind = NULL_ENTRY;
    SLayerSortKey() : i(0) {}
};

namespace {

// The smaller key of numbers: half the bytes for the heaps and merges to move.
struct SNumberKey {
    union {
        int64_t i;
        double d;
    };
    int32_t pos;
    uint8_t kind;
};

// What the keys of one sort point into.
struct SSortStore {
    std::vector<char16_t> text;
    std::vector<std::unique_ptr<CValue>> values;
    uint32_t common = 0;  // units every text of the sort starts with
};

void AddText(SSortStore& store, SLayerSortKey& key, const char16_t* units, size_t n)
{
    key.kind = SLayerSortKey::TEXT;
    key.offset = uint32_t(store.text.size());
    key.length = uint32_t(n);
    store.text.insert(store.text.end(), units, units + n);
}

// Reads the key of an entry (its needed parts loaded).
CGisError* ReadKey(CVectorGeoLayer* layer, const CVectorGeoLayer::CSortStruct* sort, CVectorObjIndex* e, SLayerSortKey& key,
                   SSortStore& store)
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
        key.offset = uint32_t(store.values.size());
        store.values.push_back(std::move(value));
        return nullptr;
    }
    if (sort->key == CVectorGeoLayer::kUidColumn) {
        key.kind = SLayerSortKey::SIGNED;
        key.i = e->m_uid;
        return nullptr;
    }
    if (sort->key == CVectorGeoLayer::kTextColumn) {
        const QString s = layer->AttrGetAsString(e, CVectorGeoLayer::kTextColumn);
        AddText(store, key, reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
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
    case ATTRTYPE_STRING: {
        const uint32_t bytes = row->GetVariableLength(sort->key);
        const size_t n = bytes / 2;
        const char* data = n ? row->GetVariableData(sort->key) : nullptr;
        key.kind = SLayerSortKey::TEXT;
        key.offset = uint32_t(store.text.size());
        key.length = uint32_t(n);
        store.text.resize(store.text.size() + n);
        if (n) std::memcpy(store.text.data() + key.offset, data, n * 2);
        break;
    }
    case ATTRTYPE_FIXSTRING: {
        // Up to the first zero character.
        const size_t chars = size_t(row->m_description->m_fields[size_t(sort->key)].m_length / 2);
        const char* cell = row->GetCell(sort->key);
        key.kind = SLayerSortKey::TEXT;
        key.offset = uint32_t(store.text.size());
        size_t n = 0;
        store.text.resize(store.text.size() + chars);
        char16_t* out = store.text.data() + key.offset;
        if (chars) std::memcpy(out, cell, chars * 2);
        while (n < chars && out[n] != 0) ++n;
        store.text.resize(key.offset + n);
        key.length = uint32_t(n);
        break;
    }
    default: return CGisError::Error(3, u"CVectorGeoLayer::ObjectCompare, incorrect type %d", type);
    }
    return nullptr;
}

// Packs the units after the common start of every text key: four units a number, high unit
// first, a missing unit as zero. Order of (head, tail) then agrees with the texts' order
// wherever the two differ.
void PackTexts(SLayerSortKey* keys, size_t n, SSortStore& store)
{
    const char16_t* text = store.text.data();
    const SLayerSortKey* first = nullptr;
    uint32_t common = 0;
    for (size_t k = 0; k < n; ++k) {
        const SLayerSortKey& key = keys[k];
        if (key.kind != SLayerSortKey::TEXT) continue;
        if (!first) {
            first = &key;
            common = key.length;
            continue;
        }
        const uint32_t most = std::min(common, key.length);
        uint32_t c = 0;
        const char16_t* a = text + first->offset;
        const char16_t* b = text + key.offset;
        while (c < most && a[c] == b[c]) ++c;
        common = c;
    }
    store.common = common;
    for (size_t k = 0; k < n; ++k) {
        SLayerSortKey& key = keys[k];
        if (key.kind != SLayerSortKey::TEXT) continue;
        const char16_t* s = text + key.offset;
        uint64_t packed[2] = {0, 0};
        for (uint32_t u = 0; u < 8; ++u) {
            const uint32_t at = common + u;
            const uint64_t unit = at < key.length ? uint64_t(s[at]) : 0;
            packed[u / 4] |= unit << (48 - 16 * (u % 4));
        }
        key.head = packed[0];
        key.tail = packed[1];
    }
}

// Case-sensitive order of two text keys (UTF-16 units): negative, zero or positive.
inline int CompareTexts(const SLayerSortKey& a, const SLayerSortKey& b, const SSortStore& store)
{
    if (a.head != b.head) return a.head < b.head ? -1 : 1;
    if (a.tail != b.tail) return a.tail < b.tail ? -1 : 1;
    // The packed units agree: the rest decides (from the packed ones where either is short).
    uint32_t start = store.common + 8;
    if (a.length < start || b.length < start) start = store.common;
    const char16_t* text = store.text.data();
    return QStringView(text + a.offset + start, qsizetype(a.length - start))
        .compare(QStringView(text + b.offset + start, qsizetype(b.length - start)), Qt::CaseSensitive);
}

// "a is greater than b" for two keys of one kind, neither null.
template <uint8_t Kind, class Key>
inline bool Greater(const Key& a, const Key& b, const SSortStore& store, CGisError** error)
{
    if constexpr (Kind == SLayerSortKey::SIGNED) return a.i > b.i;
    else if constexpr (Kind == SLayerSortKey::UNSIGNED) return uint64_t(a.i) > uint64_t(b.i);
    else if constexpr (Kind == SLayerSortKey::REAL) return a.d > b.d;
    else if constexpr (Kind == SLayerSortKey::TEXT) return CompareTexts(a, b, store) > 0;
    else {
        const CValue& x = *store.values[a.offset];
        const CValue& y = *store.values[b.offset];
        if (x.GetType() != y.GetType()) {
            if (!*error) *error = CGisError::Error(7, u"CVectorGeoLayer::ObjectCompare different types");
            return false;
        }
        return x.DoCompOperator(y, VALUE_OP_GT);
    }
}

// The one comparison rule: whether a comes before b.
template <uint8_t Kind, class Key>
inline bool Before(const Key& a, const Key& b, bool descending, const SSortStore& store, CGisError** error)
{
    if (a.kind == SLayerSortKey::NULL_ENTRY || b.kind == SLayerSortKey::NULL_ENTRY)
        return (a.kind == SLayerSortKey::NULL_ENTRY) != descending;
    return Greater<Kind>(a, b, store, error) == descending;
}

// Whether the right run's key r goes before the left run's key l in a merge (the left one
// wins ties).
template <uint8_t Kind, class Key>
inline bool RightFirst(const Key& l, const Key& r, bool descending, const SSortStore& store, CGisError** error)
{
    // Ascending: r is strictly first when l > r; descending when r > l.
    const Key& x = descending ? r : l;
    const Key& y = descending ? l : r;
    return !Before<Kind>(x, y, false, store, error);
}

// The kind every non-null key of the array shares (NULL_ENTRY when all are null).
uint8_t KindOf(const SLayerSortKey* keys, size_t n)
{
    for (size_t k = 0; k < n; ++k)
        if (keys[k].kind != SLayerSortKey::NULL_ENTRY) return keys[k].kind;
    return SLayerSortKey::NULL_ENTRY;
}

// Calls f with the kind as a compile-time constant.
template <class F>
auto WithKind(uint8_t kind, F&& f)
{
    switch (kind) {
    case SLayerSortKey::UNSIGNED: return f(std::integral_constant<uint8_t, SLayerSortKey::UNSIGNED>());
    case SLayerSortKey::REAL: return f(std::integral_constant<uint8_t, SLayerSortKey::REAL>());
    case SLayerSortKey::TEXT: return f(std::integral_constant<uint8_t, SLayerSortKey::TEXT>());
    case SLayerSortKey::VALUE: return f(std::integral_constant<uint8_t, SLayerSortKey::VALUE>());
    default: return f(std::integral_constant<uint8_t, SLayerSortKey::SIGNED>());
    }
}

// The heap over keys[0..n): every parent comes after its children; the root goes to the end
// of the shrinking heap.
template <uint8_t Kind, bool Nulls, class Key>
CGisError* HeapSortKeys(Key* keys, int n, bool descending, const SSortStore& store)
{
    CGisError* error = nullptr;
    auto before = [&](int a, int b) {
        if constexpr (Nulls) return Before<Kind>(keys[a], keys[b], descending, store, &error);
        else return Greater<Kind>(keys[a], keys[b], store, &error) == descending;
    };
    auto siftDown = [&](int root, int size) {
        for (;;) {
            int child = 2 * root + 1;
            if (child >= size) return;
            // Of two children the one that comes later.
            if (child + 1 < size && before(child, child + 1)) ++child;
            if (!before(root, child) || error) return;
            std::swap(keys[root], keys[child]);
            root = child;
        }
    };
    for (int p = n / 2 - 1; p >= 0 && !error; --p) siftDown(p, n);
    for (int last = n - 1; last > 0 && !error; --last) {
        std::swap(keys[0], keys[last]);
        siftDown(0, last);
    }
    return error;
}

template <uint8_t Kind, class Key>
CGisError* HeapSortKeys(Key* keys, int n, bool descending, const SSortStore& store)
{
    if (n < 2) return nullptr;
    // Without null keys the rule needs no null checks.
    const bool nulls = std::any_of(keys, keys + n, [](const Key& k) { return k.kind == SLayerSortKey::NULL_ENTRY; });
    return nulls ? HeapSortKeys<Kind, true>(keys, n, descending, store) : HeapSortKeys<Kind, false>(keys, n, descending, store);
}

// Merges the sorted runs left [a, b) and right [b, c) of keys into out[a, c).
template <uint8_t Kind, class Key>
CGisError* MergeKeys(const Key* keys, int a, int b, int c, Key* out, bool descending, const SSortStore& store)
{
    CGisError* error = nullptr;
    int l = a, r = b, o = a;
    while (l < b && r < c) {
        const bool right = RightFirst<Kind>(keys[l], keys[r], descending, store, &error);
        if (error) return error;
        out[o++] = right ? keys[r++] : keys[l++];
    }
    while (l < b) out[o++] = keys[l++];
    while (r < c) out[o++] = keys[r++];
    return nullptr;
}

// Heap-sorts the sections of keys (runs ending at ends, cut to at most kSectionLimit keys so
// that a heap stays in the processor's cache) and merges pairs of them until one is left, the
// left run winning ties; order receives the positions of the keys in the end.
template <uint8_t Kind, class Key>
CGisError* SortSections(std::vector<Key>& keys, const std::vector<int>& ends, bool descending, const SSortStore& store,
                        std::vector<int32_t>& order)
{
    constexpr int kSectionLimit = 1 << 15;
    struct SSection {
        int first, end;
    };
    std::vector<SSection> sections;
    int first = 0;
    for (int end : ends) {
        for (int from = first; from < end; from += kSectionLimit) {
            const int to = std::min(end, from + kSectionLimit);
            if (CGisError* e = HeapSortKeys<Kind>(keys.data() + from, to - from, descending, store)) return e;
            sections.push_back({from, to});
        }
        first = end;
    }
    // The keys go back and forth between two arrays, one pass of merges at a time.
    std::vector<Key> other(sections.size() > 1 ? keys.size() : 0);
    Key* from = keys.data();
    Key* to = other.data();
    while (sections.size() > 1) {
        std::vector<SSection> next;
        for (size_t s = 0; s + 1 < sections.size(); s += 2) {
            const SSection left = sections[s], right = sections[s + 1];
            if (CGisError* e = MergeKeys<Kind>(from, left.first, right.first, right.end, to, descending, store)) return e;
            next.push_back({left.first, right.end});
        }
        if (sections.size() % 2) {
            const SSection last = sections.back();
            std::copy(from + last.first, from + last.end, to + last.first);
            next.push_back(last);
        }
        sections.swap(next);
        std::swap(from, to);
    }
    order.resize(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) order[k] = from[k].pos;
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
    SLayerSortKey keys[2];
    SSortStore store;
    const int parts = NeededParts(this, sort);
    if (sort->first && !Loaded(sort->first, parts))
        if (CGisError* e = LoadObjectNoSkip(sort->first, parts)) return e;
    if (CGisError* e = ReadKey(this, sort, sort->first, keys[0], store)) return e;
    if (sort->second && !Loaded(sort->second, parts))
        if (CGisError* e = LoadObjectNoSkip(sort->second, parts)) return e;
    if (CGisError* e = ReadKey(this, sort, sort->second, keys[1], store)) return e;
    PackTexts(keys, 2, store);
    CGisError* error = nullptr;
    const bool descending = sort->descending;
    const bool result = WithKind(KindOf(keys, 2), [&](auto kind) {
        return Before<decltype(kind)::value>(keys[0], keys[1], descending, store, &error);
    });
    if (error) return error;
    sort->result = result;
    return nullptr;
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
    SSortStore store;
    for (int k = first; k < end; ++k) {
        CVectorObjIndex* e = sort->rows[k];
        if (e && !Loaded(e, parts))
            if (CGisError* err = LoadObjectNoSkip(e, parts)) return err;
        if (CGisError* err = ReadKey(this, sort, e, keys[size_t(k - first)], store)) return err;
        keys[size_t(k - first)].pos = k;
    }
    PackTexts(keys.data(), keys.size(), store);
    const bool descending = sort->descending;
    if (CGisError* e = WithKind(KindOf(keys.data(), keys.size()), [&](auto kind) {
            return HeapSortKeys<decltype(kind)::value>(keys.data(), end - first, descending, store);
        }))
        return e;
    // The rows (and the companion) follow their keys.
    std::vector<CVectorObjIndex*> rows(sort->rows + first, sort->rows + end);
    std::vector<int> companion;
    if (sort->companion) companion.assign(sort->companion + first, sort->companion + end);
    for (int k = first; k < end; ++k) {
        const int from = keys[size_t(k - first)].pos - first;
        sort->rows[k] = rows[size_t(from)];
        if (sort->companion) sort->companion[k] = companion[size_t(from)];
    }
    return nullptr;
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
        // Loads the rows of [0, sorted) batch by batch and reads their keys right after each
        // batch (a later batch may drop them again); rows the cache dropped load by themselves.
        // Every batch closes a section there.
        std::vector<SLayerSortKey> keys;
        keys.reserve(size_t(sorted));
        SSortStore store;
        std::vector<int> ends;
        {
            std::vector<int> queued;
            if (loader && parts) {
                loader->PrepareForLayerLoad(this);
                for (int k = 0; k < sorted; ++k)
                    if (sort->rows[k] && !Loaded(sort->rows[k], parts)) {
                        if (CGisError* e = loader->AddObjectToLoad(sort->rows[k])) return e;
                        queued.push_back(k);
                    }
            }
            size_t taken = 0;
            int k = 0;
            while (k < sorted) {
                int stop = sorted;
                if (taken < queued.size()) {
                    CVectorObjIndex** first = nullptr;
                    int brought = 0;
                    if (CGisError* e = loader->LoadObjects(&first, &brought, parts)) return e;
                    if (brought == 0) return CGisError::Error(3, u"CVectorGeoLayer::Sort, кеш ничего не загрузил");
                    taken += size_t(brought);
                    stop = taken < queued.size() ? queued[taken - 1] + 1 : sorted;
                }
                for (; k < stop; ++k) {
                    CVectorObjIndex* e = sort->rows[k];
                    if (e && !Loaded(e, parts))
                        if (CGisError* err = LoadObjectNoSkip(e, parts)) return err;
                    keys.emplace_back();
                    keys.back().pos = k;
                    if (CGisError* err = ReadKey(this, sort, e, keys.back(), store)) return err;
                }
                ends.push_back(stop);
                // Room for the texts of every row at the first batch's mean length, so the
                // store is not copied over as it grows.
                if (ends.size() == 1 && k > 0 && k < sorted && !store.text.empty())
                    store.text.reserve(size_t(double(store.text.size()) / k * sorted * 1.0625) + 64);
            }
        }
        PackTexts(keys.data(), keys.size(), store);
        const bool descending = sort->descending;
        std::vector<int32_t> order;  // the positions in sorted order
        CGisError* error = WithKind(KindOf(keys.data(), keys.size()), [&](auto kind) -> CGisError* {
            constexpr uint8_t Kind = decltype(kind)::value;
            if constexpr (Kind == SLayerSortKey::TEXT || Kind == SLayerSortKey::VALUE)
                return SortSections<Kind>(keys, ends, descending, store, order);
            else {
                std::vector<SNumberKey> numbers(keys.size());
                for (size_t k = 0; k < keys.size(); ++k) {
                    numbers[k].i = keys[k].i;
                    numbers[k].pos = keys[k].pos;
                    numbers[k].kind = keys[k].kind;
                }
                std::vector<SLayerSortKey>().swap(keys);
                return SortSections<Kind>(numbers, ends, descending, store, order);
            }
        });
        if (error) return error;
        // The rows (and the companion) follow their keys.
        {
            std::vector<CVectorObjIndex*> rows(sort->rows, sort->rows + sorted);
            for (int k = 0; k < sorted; ++k) sort->rows[k] = rows[size_t(order[size_t(k)])];
        }
        if (sort->companion) {
            std::vector<int> companion(sort->companion, sort->companion + sorted);
            for (int k = 0; k < sorted; ++k) sort->companion[k] = companion[size_t(order[size_t(k)])];
        }
    } catch (const std::bad_alloc&) {
        return CGisError::Error(1, u"CVectorGeoLayer::Sort, out of memory");
    }
    return nullptr;
}
