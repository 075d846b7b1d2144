// Sorting a vector layer by a column or an expression: the comparison rule, rows lacking the
// key's part, the errors, and the sectioned sort under a cache of a few objects against
// std::sort of the same keys.
#include "LayerFileSupport.h"

#include "layers/LayerBatchLoad.h"
#include "layers/LayerExpression.h"
#include "model/primitives/TextPrimitive.h"

#include <algorithm>
#include <random>

using namespace Qt::StringLiterals;

namespace {

// Checks the order in which CreateSortArray returns a layer's rows for column, id, text and
// expression keys. Most tests go through the helper Sorted, which turns the returned entry array
// into a list of ids and frees it. Small hand-made layers pin down the rules for ties, incomplete
// rows and errors. Two larger tests compare against references instead: std::sort over the same
// keys, and OldSort, whose full row order has to match, ties included. The file-backed layers
// there get a small cache, so rows are loaded while the sort runs, and the tests check that few
// objects stay loaded afterwards.
constexpr int kUid = CVectorGeoLayer::kUidColumn;
constexpr int kText = CVectorGeoLayer::kTextColumn;

class LayerSortTest : public LayerFileTest {
protected:
    // 0 n int32, 1 d double, 2 s string, 3 t date, 4 b binary, 5 f fixed string of 8 bytes.
    static CAttrsDescription Columns()
    {
        // A column's number is the order of these calls, and the tests pass that number as the
        // sort key, so a field inserted in the middle shifts the expected results.
        CAttrsDescription d;
        d.AddField(CAttrField(ATTRTYPE_INT, 0, u"n"_s));
        d.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, u"d"_s));
        d.AddField(CAttrField(ATTRTYPE_STRING, 0, u"s"_s));
        d.AddField(CAttrField(ATTRTYPE_DATETIME, 0, u"t"_s));
        d.AddField(CAttrField(ATTRTYPE_BINARY, 0, u"b"_s));
        d.AddField(CAttrField(ATTRTYPE_FIXSTRING, 8, u"f"_s));
        d.CountDispsAndSize();
        return d;
    }
    std::unique_ptr<CVectorGeoLayer> MemoryLayer()
    {
        auto layer = MakeLayer(true, true);
        layer->m_name = u"sort"_s;
        layer->m_attrDescription = Columns();
        return layer;
    }
    // Runs one sort and returns the ids in the order delivered. A caller that passes error takes
    // over the check of the outcome; without it, a returned error fails the test here. The x and
    // parsed arguments matter for key -1, which sorts by an expression.
    static std::vector<int64_t> Sorted(CVectorGeoLayer* layer, int key, bool descending, CGisError** error = nullptr,
                                       CLayerExpression* x = nullptr, CLayerExpressionParseData* parsed = nullptr)
    {
        CVectorObjIndex** rows = nullptr;
        int count = 0, capacity = 0;
        // The 16 is the step in which the array's capacity grows; ErrorsAndArraySizes shows the
        // effect with steps 1 and 8.
        CGisError* e = layer->CreateSortArray(&rows, &count, &capacity, 16, descending, key, x, parsed);
        if (error) *error = e;
        else EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
        std::vector<int64_t> ids;
        // After an error rows can still be null, so the loop tests the pointer as well as the
        // count, and the result is then an empty list.
        for (int i = 0; i < count && rows; ++i) ids.push_back(rows[i]->m_uid);
        // The array belongs to the caller, while the entries it points to stay with the layer, so
        // just the array is freed.
        delete[] rows;
        return ids;
    }
};

// Five rows cover each sortable key in both directions. Rows 10 to 12 are complete, 13 has no
// attributes and 14 has no geometry. A row that lacks the part the key is read from comes last
// whether the sort ascends or descends, so a descending result is not simply the ascending one
// reversed.
TEST_F(LayerSortTest, ColumnKeysInBothDirections)
{
    auto layer = MemoryLayer();
    struct Row {
        int64_t id;
        int n;
        double d;
        const char16_t* s;
        uint64_t t;
        const char16_t* text;  // of a text primitive; null: none
    } rows[] = {
        {10, 3, 2.5, u"b", 300, u"apple"},
        {11, 1, -1.0, u"B", 0xF000000000000000ull, u"Banana"},
        {12, 2, 1e300, u"a", 100, u"Ä"},
    };
    for (const Row& r : rows) {
        CVectorObject* o = layer->CreateNewObject(r.id, nullptr, 3);
        o->m_attributes->SetInt(0, r.n);
        o->m_attributes->SetDouble(1, r.d);
        o->m_attributes->SetString(2, QString::fromUtf16(r.s));
        // The cast keeps the bits. Row 11's value has the top bit set, so a signed comparison
        // would put it before 100 and 300, while the expected order has it after them.
        o->m_attributes->SetInt64(3, int64_t(r.t));
        // One letter plus "xyz" is four UTF-16 units, which fill the 8-byte column to its last
        // byte.
        o->m_attributes->SetString(5, QString::fromUtf16(r.s) + u"xyz"_s);
        CVectorPrimitive p;
        p.m_type = CVectorPrimitive::TYPE_TEXT;
        p.m_textPart = std::make_unique<CTextPrimitive>();
        p.m_textPart->AddTextLine(QString::fromUtf16(r.text));
        o->m_primitives.push_back(std::move(p));
    }
    // A row without attributes and one without geometry.
    layer->CreateNewObject(13, nullptr, 1)->m_primitives.push_back(layer->GetObjectById(10)->m_object->m_primitives[0]);
    // Only n is written. The other cells keep their initial values, which sort as zero or empty
    // text: under key 1, row 14 falls between -1.0 and 2.5.
    layer->CreateNewObject(14, nullptr, 2)->m_attributes->SetInt(0, 0);
    struct Case {
        int key;
        std::vector<int64_t> ascending, descending;
    } cases[] = {
        {0, {14, 11, 12, 10, 13}, {10, 12, 11, 14, 13}},
        {1, {11, 14, 10, 12, 13}, {12, 10, 14, 11, 13}},
        {2, {14, 11, 12, 10, 13}, {10, 12, 11, 14, 13}},  // "" < "B" < "a" < "b"
        {3, {14, 12, 10, 11, 13}, {11, 10, 12, 14, 13}},  // FILETIME unsigned
        {5, {14, 11, 12, 10, 13}, {10, 12, 11, 14, 13}},
        {kText, {11, 10, 13, 12, 14}, {12, 10, 13, 11, 14}},  // "Banana" < "apple" < "Ä"; 13 has "apple"
        {kUid, {10, 11, 12, 13, 14}, {14, 13, 12, 11, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Ties keep no particular order: compare keys, not ids, where they tie.
        std::vector<int64_t> up = Sorted(layer.get(), c.key, false), down = Sorted(layer.get(), c.key, true);
        if (c.key == kText) {
            // 10 and 13 share the text "apple".
            auto norm = [](std::vector<int64_t> v) {
                // Maps 13 to 10 so that either order of the tied pair gives the same list: 11, 13,
                // 10, 12, 14 and 11, 10, 13, 12, 14 both become 11, 10, 10, 12, 14.
                for (int64_t& x : v) x = x == 13 ? 10 : x;
                return v;
            };
            EXPECT_EQ(norm(up), norm(c.ascending));
            EXPECT_EQ(norm(down), norm(c.descending));
            // Row 14 has no primitives and so no text, which keeps it at the end in both
            // directions, just as 13 is for the attribute columns.
            EXPECT_EQ(up.back(), 14);
            EXPECT_EQ(down.back(), 14);
            continue;
        }
        EXPECT_EQ(up, c.ascending);
        EXPECT_EQ(down, c.descending);
    }
}

// The comparison as the query layers call it.
class CSortProbe : public CVectorGeoLayer {
public:
    using CVectorGeoLayer::CVectorGeoLayer;
    using CVectorGeoLayer::ObjectCompare;
};

// A true result means that first may stay ahead of second. A null entry counts as smaller than a
// real one, so it leads when ascending and trails when descending. This differs from
// CreateSortArray, which leaves incomplete rows at the end both ways. For an equal pair the answer
// is true ascending and false descending, because descending asks whether first is strictly
// greater.
TEST_F(LayerSortTest, ObjectCompareRule)
{
    CSortProbe layer(m_gis.get());
    layer.m_layerStorage = new CTestStorage;
    layer.m_attrDescription = Columns();
    CVectorObjIndex* a = layer.CreateNewObject(1, nullptr, 3)->m_entry;
    CVectorObjIndex* b = layer.CreateNewObject(2, nullptr, 3)->m_entry;
    a->m_object->m_attributes->SetInt(0, 5);
    b->m_object->m_attributes->SetInt(0, 5);
    struct Case {
        CVectorObjIndex *first, *second;
        bool descending, result;
    } cases[] = {
        {nullptr, b, false, true}, {nullptr, b, true, false}, {a, nullptr, false, false}, {a, nullptr, true, true},
        {a, b, false, true},       {a, b, true, false},       // an equal pair keeps its order ascending
    };
    for (const Case& c : cases) {
        CVectorGeoLayer::CSortStruct sort;
        sort.key = 0;
        sort.descending = c.descending;
        sort.first = c.first;
        sort.second = c.second;
        // Starts from the opposite of the expected answer, so a call that returns without setting
        // the result fails the check.
        sort.result = !c.result;
        ASSERT_EQ(layer.ObjectCompare(&sort), nullptr);
        EXPECT_EQ(sort.result, c.result);
    }
    b->m_object->m_attributes->SetInt(0, 6);
    // Leaves key and descending at the struct's own defaults, under which entry a, with 5 against
    // 6 and the lower id, has to come first.
    CVectorGeoLayer::CSortStruct sort;
    sort.first = a;
    sort.second = b;
    ASSERT_EQ(layer.ObjectCompare(&sort), nullptr);
    EXPECT_TRUE(sort.result);
    // A null request is answered with an error object, not with a crash.
    CGisError* e = layer.ObjectCompare(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"CVectorGeoLayer::ObjectCompare, invalid input data"_s);
}

// Covers how the array's capacity follows the step argument and which keys are refused. A refused
// key comes back as an error with a code and a text, and both are compared.
TEST_F(LayerSortTest, ErrorsAndArraySizes)
{
    auto layer = MemoryLayer();
    // The values fall as the ids rise: id 1 gets 9 and id 10 gets 0, so an ascending sort has to
    // start with id 10.
    for (int i = 0; i < 10; ++i) layer->CreateNewObject(i + 1, nullptr, 3)->m_attributes->SetInt(0, 9 - i);
    CVectorObjIndex** rows = nullptr;
    int count = 0, capacity = 0;
    ASSERT_EQ(layer->CreateSortArray(&rows, &count, &capacity, 1, false, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(count, 10);
    // Ten rows give a capacity of 11 with step 1 and of 16 with step 8, so the capacity is a
    // multiple of the step and exceeds the row count.
    EXPECT_EQ(capacity, 11);
    EXPECT_EQ(rows[0]->m_uid, 10);
    // Each successful call hands over a new array, so this one has to be freed before the pointer
    // is reused.
    delete[] rows;
    ASSERT_EQ(layer->CreateSortArray(&rows, &count, &capacity, 8, false, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(capacity, 16);
    delete[] rows;

    // Keys 0 to 5 are the columns. Binary column 4 and key 6, one past the last column, are
    // refused for their type, 7 and -2 as no column at all, and -1 because it means an expression
    // and none is passed.
    struct Case {
        int key;
        int code;
        const char16_t* text;
    } cases[] = {
        {4, 3, u"CVectorGeoLayer::CreateSortArray incorect type 7"},
        {6, 3, u"CVectorGeoLayer::CreateSortArray incorect type 9"},
        {7, 7, u"CVectorGeoLayer::CreateSortArray invalid column"},
        {-2, 7, u"CVectorGeoLayer::CreateSortArray invalid column"},
        {-1, 7, u"CVectorGeoLayer::CreateSortArray invalid expression data"},
    };
    for (const Case& c : cases) {
        CGisError* e = nullptr;
        Sorted(layer.get(), c.key, false, &e);
        ASSERT_NE(e, nullptr) << c.key;
        EXPECT_EQ(e->m_code, c.code);
        EXPECT_EQ(e->m_text, QString::fromUtf16(c.text));
    }
    // Sorting a layer without objects is an error, not a success with a count of zero.
    auto empty = MemoryLayer();
    CGisError* e = nullptr;
    Sorted(empty.get(), 0, false, &e);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"CVectorGeoLayer::Sort, слой пустой"_s);
}

TEST_F(LayerSortTest, ExpressionKeys)
{
    auto layer = MemoryLayer();
    const int values[] = {4, -2, 7, 0};
    for (int i = 0; i < 4; ++i) {
        CVectorObject* o = layer->CreateNewObject(i + 1, nullptr, 3);
        o->m_attributes->SetInt(0, values[i]);
        // Just the third object gets a binary value, so the expression "b" further down meets rows
        // that have none.
        if (i == 2) o->m_attributes->SetVariable(4, "xy", 2);
    }
    // The expression base is fetched after InitExpression has succeeded, and the parse below runs
    // on it.
    ASSERT_EQ(layer->InitExpression(), nullptr);
    CLayerExpression* x = layer->GetLayerExpressionBase();
    CLayerExpressionParseData* parsed = nullptr;
    ASSERT_EQ(x->GetParseData(u"0 - n"_s, &parsed, nullptr), 0);
    // The parse result is released by the caller and has to outlive both sorts that use it.
    std::unique_ptr<CLayerExpressionParseData> own(parsed);
    // For n of 4, -2, 7 and 0 the keys are -4, 2, -7 and 0. Ascending, that is -7, -4, 0, 2, which
    // belong to ids 3, 1, 4 and 2.
    EXPECT_EQ(Sorted(layer.get(), -1, false, nullptr, x, parsed), (std::vector<int64_t>{3, 1, 4, 2}));
    EXPECT_EQ(Sorted(layer.get(), -1, true, nullptr, x, parsed), (std::vector<int64_t>{2, 4, 1, 3}));

    // A row whose value is missing stops the sort with the evaluator's status.
    CLayerExpressionParseData* mixed = nullptr;
    ASSERT_EQ(x->GetParseData(u"b"_s, &mixed, nullptr), 0);
    std::unique_ptr<CLayerExpressionParseData> ownMixed(mixed);
    CGisError* e = nullptr;
    Sorted(layer.get(), -1, false, &e, x, mixed);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 7);
    EXPECT_TRUE(e->m_text.startsWith(u"CVectorGeoLayer::ObjectCompare EvaluateParseData return "_s)) << e->m_text.toStdString();
}

// Sorts 300 file-backed rows under a small cache and compares keys, not ids, with std::sort. Many
// rows tie and their order among themselves is left open here; the reference test at the end of
// the file covers it.
TEST_F(LayerSortTest, SectionedSortUnderASmallCacheMatchesStdSort)
{
    constexpr int kCount = 300;
    std::mt19937 random(26);
    std::vector<int> ints(kCount);
    std::vector<double> doubles(kCount);
    std::vector<QString> strings(kCount);
    // The values are drawn into arrays first, so the layer and the std::sort comparison read the
    // same data. Row i has id i + 1.
    for (int i = 0; i < kCount; ++i) {
        ints[size_t(i)] = int(random() % 50) - 25;  // many ties
        doubles[size_t(i)] = std::ldexp(double(random() % 2000) - 1000.0, int(random() % 20) - 10);
        strings[size_t(i)] = QString::number(random() % 97, 36) + QChar(char16_t(0x430 + random() % 3));
    }
    auto lacksRow = [](int i) { return i % 17 == 5; };
    CVectorGeoLayer* layer = MakeFileLayer(
        u"sorted"_s, Columns(), kCount,
        [&](CVectorObject* o, int i) {
            // Rows created with part 1 have geometry but no attributes, so there is nothing to
            // fill.
            if (!o->m_attributes) return;
            o->m_attributes->SetInt(0, ints[size_t(i)]);
            o->m_attributes->SetDouble(1, doubles[size_t(i)]);
            o->m_attributes->SetString(2, strings[size_t(i)]);
        },
        1500, [&](int i) { return lacksRow(i) ? 1 : 3; });
    // Counts the i below 300 with i % 17 == 5, that is 5, 22 and so on up to 294: (300 + 11) / 17
    // = 18.
    const int lacking = (kCount + 11) / 17;
    for (int key : {0, 1, 2}) {
        for (bool descending : {false, true}) {
            SCOPED_TRACE(testing::Message() << key << (descending ? " desc" : " asc"));
            std::vector<int64_t> ids = Sorted(layer, key, descending);
            ASSERT_EQ(int(ids.size()), kCount);
            // Fewer than 75 of the 300 objects may still be loaded after the sort, which shows
            // that it worked in batches and did not pull in the whole layer.
            EXPECT_LT(LoadedCount(layer), kCount / 4);
            // The oracle: std::sort of the same keys.
            std::vector<int> order;
            for (int i = 0; i < kCount; ++i)
                if (!lacksRow(i)) order.push_back(i);
            auto less = [&](int a, int b) {
                if (key == 0) return ints[size_t(a)] < ints[size_t(b)];
                if (key == 1) return doubles[size_t(a)] < doubles[size_t(b)];
                return strings[size_t(a)] < strings[size_t(b)];
            };
            // Descending swaps the arguments instead of negating the result. A negated less would
            // be true for equal keys, and std::sort needs a strict order.
            std::sort(order.begin(), order.end(), [&](int a, int b) { return descending ? less(b, a) : less(a, b); });
            ASSERT_EQ(int(order.size()), kCount - lacking);
            for (size_t k = 0; k < order.size(); ++k) {
                const int got = int(ids[k] - 1);
                ASSERT_FALSE(lacksRow(got)) << k;
                // Two rows match when neither key is less than the other, so tied rows may appear
                // in any order.
                ASSERT_FALSE(less(got, order[k]) || less(order[k], got)) << k;
            }
            // Comparing keys alone would let one tied row appear twice in place of another; 300
            // distinct ids rule that out.
            std::set<int64_t> all(ids.begin(), ids.end());
            EXPECT_EQ(int(all.size()), kCount);
            for (size_t k = order.size(); k < ids.size(); ++k) EXPECT_TRUE(lacksRow(int(ids[k] - 1))) << k;
        }
    }
}

// The sort as it stood before keys were flattened, kept as the oracle of whole row orders
// (ties included): keys read as values, one heap per loader batch cut to 2^15 rows that
// exchanges rows and keys together, merges of section pairs with the left run winning ties.
struct SOldKey {
    int kind = 0;  // 0 missing row, 1 signed, 2 unsigned, 3 real, 4 text
    // Holds signed and unsigned values alike; kind 2 has the bits compared as uint64_t.
    int64_t i = 0;
    double d = 0;
    QString s;
};

// Gives the same answers as the table in ObjectCompareRule. Equal keys yield true when ascending,
// so this is not a strict order and must not be handed to std::sort.
bool OldBefore(const SOldKey& a, const SOldKey& b, bool descending)
{
    // With one key missing, a missing a gives true ascending and false descending, and a missing b
    // the reverse.
    if (a.kind == 0 || b.kind == 0) return (a.kind == 0) != descending;
    bool greater = false;
    // Looks at a's kind alone, which is enough because all present keys of one sort come from the
    // same column.
    switch (a.kind) {
    case 1: greater = a.i > b.i; break;
    case 2: greater = uint64_t(a.i) > uint64_t(b.i); break;
    case 3: greater = a.d > b.d; break;
    default: greater = QStringView(a.s).compare(QStringView(b.s), Qt::CaseSensitive) > 0; break;
    }
    return descending ? greater : !greater;
}

// Copies the cell's value out of the row, so the key stays usable after the object leaves the
// cache. An entry without an object or a row yields kind 0.
SOldKey OldKey(CVectorGeoLayer* layer, CVectorObjIndex* e, int key)
{
    SOldKey k;
    const CAttributes* row = e && e->m_object ? e->m_object->m_attributes : nullptr;
    if (!row || !row->m_row) return k;
    switch (layer->GetAttrColumnType(key)) {
    case ATTRTYPE_INT: k.kind = 1; k.i = row->GetInt(key); break;
    case ATTRTYPE_INT64: k.kind = 1; k.i = row->GetInt64(key); break;
    case ATTRTYPE_DATETIME: k.kind = 2; k.i = row->GetInt64(key); break;
    case ATTRTYPE_DOUBLE: k.kind = 3; k.d = row->GetDouble(key); break;
    default: k.kind = 4; k.s = row->GetString(key); break;
    }
    return k;
}

// Works in four steps: collect the entries, load them in batches while reading keys, heap-sort
// each section, then merge neighbouring sections until one is left. The order of tied rows follows
// from the exact exchanges and section limits, so changing any of these changes the order the test
// expects.
std::vector<int64_t> OldSort(CVectorGeoLayer* layer, int key, bool descending)
{
    const int parts = CVectorObject::PART_TAB;
    const int n = layer->GetObjectsCountPrecise();
    std::vector<CVectorObjIndex*> rows(size_t(n), nullptr);
    // Rows with attributes fill the array from the front and the others from the back. The latter
    // therefore end up in reverse: entries A, x, B, y, with x and y lacking attributes, become A,
    // B, y, x.
    int front = 0, back = n;
    for (auto& block : layer->m_blocks)
        for (uint32_t k = 0; k < block->m_capacity; ++k) {
            CVectorObjIndex* e = &block->m_entries[k];
            if (!e->HasGeometryOrAttributes()) continue;
            if (e->HasAttributes()) {
                if (front >= back) break;
                rows[size_t(front++)] = e;
            } else if (back > front) {
                rows[size_t(--back)] = e;
            }
        }
    const int sorted = front;
    auto loaded = [&](CVectorObjIndex* e) { return !e || (e->m_object && (e->m_flags & VOI_TAB_LOADED)); };
    CVectorLoader* loader = LayerBatchLoader(layer);
    std::vector<SOldKey> keys;
    std::vector<int> ends;
    // Positions in rows, in rising order, of the entries that were not loaded at the start.
    std::vector<int> queued;
    if (loader) {
        loader->PrepareForLayerLoad(layer);
        for (int k = 0; k < sorted; ++k)
            if (!loaded(rows[size_t(k)])) {
                EXPECT_EQ(loader->AddObjectToLoad(rows[size_t(k)]), nullptr);
                queued.push_back(k);
            }
    }
    // Counts the queued entries delivered so far, which relies on the loader delivering them in
    // the order they were queued.
    size_t taken = 0;
    for (int k = 0; k < sorted;) {
        int stop = sorted;
        if (taken < queued.size()) {
            CVectorObjIndex** first = nullptr;
            int brought = 0;
            EXPECT_EQ(loader->LoadObjects(&first, &brought, parts), nullptr);
            EXPECT_GT(brought, 0);
            // Without progress the loop would never end, so an empty batch stops it.
            if (brought <= 0) break;
            taken += size_t(brought);
            // A batch covers the rows up to its last delivered entry, and the final one takes the
            // rest. With queued {0, 2, 3, 7}, nine rows and two entries per batch, the stops are 3
            // and 9.
            stop = taken < queued.size() ? queued[taken - 1] + 1 : sorted;
        }
        for (; k < stop; ++k) {
            CVectorObjIndex* e = rows[size_t(k)];
            // An entry that was loaded at the start may have been dropped from the cache since, so
            // it is fetched singly before its key is read.
            if (!loaded(e)) EXPECT_EQ(layer->LoadObjectNoSkip(e, parts), nullptr);
            keys.push_back(OldKey(layer, e, key));
        }
        ends.push_back(stop);
    }
    if (loader) loader->FinalizeLayerLoad();
    // Sorts one section in place by moving the row that goes last to the root and then to the end.
    // Keys 2, 1, 3 ascending become the heap 3, 1, 2, and the two exchanges then give 2, 1, 3 and
    // 1, 2, 3.
    auto heap = [&](int first, int end) {
        const int count = end - first;
        auto before = [&](int a, int b) { return OldBefore(keys[size_t(first + a)], keys[size_t(first + b)], descending); };
        auto exchange = [&](int a, int b) {
            std::swap(keys[size_t(first + a)], keys[size_t(first + b)]);
            std::swap(rows[size_t(first + a)], rows[size_t(first + b)]);
        };
        auto siftDown = [&](int root, int size) {
            for (;;) {
                int child = 2 * root + 1;
                if (child >= size) return;
                // On equal children, before is true when ascending and picks the right one, and
                // false when descending and keeps the left one.
                if (child + 1 < size && before(child, child + 1)) ++child;
                if (!before(root, child)) return;
                exchange(root, child);
                root = child;
            }
        };
        for (int p = count / 2 - 1; p >= 0; --p) siftDown(p, count);
        for (int last = count - 1; last > 0; --last) {
            exchange(0, last);
            siftDown(0, last);
        }
    };
    std::vector<std::pair<int, int>> sections;
    int first = 0;
    for (int end : ends) {
        // No section crosses a batch limit. In one batch, 70000 rows of which 5385 lack attributes
        // leave 64615 keys, cut into 32768 and 31847.
        for (int from = first; from < end; from += 1 << 15) {
            const int to = std::min(end, from + (1 << 15));
            heap(from, to);
            sections.push_back({from, to});
        }
        first = end;
    }
    while (sections.size() > 1) {
        std::vector<std::pair<int, int>> next;
        for (size_t s = 0; s + 1 < sections.size(); s += 2) {
            // Sections are contiguous, so the left run is [a, b) and the right one [b, c).
            const auto [a, b] = sections[s];
            const int c = sections[s + 1].second;
            std::vector<CVectorObjIndex*> outRows;
            std::vector<SOldKey> outKeys;
            int l = a, r = b;
            while (l < b && r < c) {
                // The right one goes first only when the left one is strictly after it.
                const bool rightFirst = !OldBefore(descending ? keys[size_t(r)] : keys[size_t(l)],
                                                   descending ? keys[size_t(l)] : keys[size_t(r)], false);
                // Direction is expressed above by swapping the keys and always asking in ascending
                // terms, where a tie counts as in order. Asking with descending set would answer
                // false on a tie and let the right run go first.
                const int k = rightFirst ? r++ : l++;
                outRows.push_back(rows[size_t(k)]);
                outKeys.push_back(keys[size_t(k)]);
            }
            for (; l < b; ++l) outRows.push_back(rows[size_t(l)]), outKeys.push_back(keys[size_t(l)]);
            for (; r < c; ++r) outRows.push_back(rows[size_t(r)]), outKeys.push_back(keys[size_t(r)]);
            std::copy(outRows.begin(), outRows.end(), rows.begin() + a);
            std::copy(outKeys.begin(), outKeys.end(), keys.begin() + a);
            next.push_back({a, c});
        }
        // A section without a partner moves on unchanged, so five sections become three, then two,
        // then one.
        if (sections.size() % 2) next.push_back(sections.back());
        sections.swap(next);
    }
    std::vector<int64_t> ids;
    // A slot that was never filled shows up as -1 and would make the comparison fail.
    for (CVectorObjIndex* e : rows) ids.push_back(e ? e->m_uid : -1);
    return ids;
}

TEST_F(LayerSortTest, WholeOrdersMatchTheReferenceSortOnEveryKeyType)
{
    // 0 int32, 1 int64, 2 double, 3 date, 4 string, 5 fixed string of 12 bytes; few distinct
    // values, so ties run long, and some rows without attributes.
    CAttrsDescription columns;
    columns.AddField(CAttrField(ATTRTYPE_INT, 0, u"n"_s));
    columns.AddField(CAttrField(ATTRTYPE_INT64, 0, u"w"_s));
    columns.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, u"d"_s));
    columns.AddField(CAttrField(ATTRTYPE_DATETIME, 0, u"t"_s));
    columns.AddField(CAttrField(ATTRTYPE_STRING, 0, u"s"_s));
    columns.AddField(CAttrField(ATTRTYPE_FIXSTRING, 12, u"f"_s));
    columns.CountDispsAndSize();
    std::mt19937_64 random(87);
    auto fill = [&](CVectorObject* o, int i) {
        CAttributes* a = o->m_attributes;
        if (!a) return;
        a->SetInt(0, int(random() % 7) - 3);
        // The multiples of 2^40 have zero low halves, so a comparison cut to 32 bits would see
        // them all as equal.
        a->SetInt64(1, (int64_t(random() % 5) - 2) << 40);
        // The two zeros compare as equal, so they have to be treated as a tie despite their
        // different bits.
        const double reals[] = {-0.0, 0.0, 1.5, -2.25, 1e300, -1e-300};
        a->SetDouble(2, reals[random() % 6]);
        // Three neighbouring values that would collapse into one if the key were converted to
        // double.
        a->SetInt64(3, int64_t(0xF000000000000000ull) + int64_t(random() % 3) - 1);  // signed below zero
        // Texts sharing long starts, differing past the packed units, empty ones, upper
        // halves of UTF-16 and surrogates.
        const QString texts[] = {u""_s, u"Участок 12345678a"_s, u"Участок 12345678"_s, u"Участок 12345678b"_s,
                                 u"Участок 1"_s, u"участок"_s, u"Участок 12345678\U0001F600"_s, u"Участок 12345678\uFFFD"_s};
        // By UTF-16 units the surrogate pair for U+1F600 starts with D83D and sorts before FFFD,
        // although its code point is larger.
        a->SetString(4, texts[random() % 8]);
        // At most six units are kept, which is exactly the column's 12 bytes.
        a->SetString(5, texts[random() % 8].left(int(random() % 7)));
        (void)i;
    };
    auto lacksRow = [](int i) { return i % 13 == 4; };
    struct Layout {
        const char16_t* name;
        int count;
        int64_t cache;  // 0: a layer in memory
    } layouts[] = {
        {u"small cache", 400, 2000},    // many loader batches, so many sections and merges
        {u"in memory", 70000, 0},       // sections cut at 2^15 rows: three, the last one odd
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(QString::fromUtf16(layout.name).toStdString());
        // Gives each sort its layer: the file layout is opened again from disk on each call, while
        // the memory layout returns the same object.
        std::function<CVectorGeoLayer*()> open;
        std::unique_ptr<CVectorGeoLayer> memory;
        if (layout.cache) {
            const QString name = u"reference"_s;
            MakeFileLayer(name, columns, layout.count, fill, layout.cache, [&](int i) { return lacksRow(i) ? 1 : 3; });
            m_layers.clear();
            // The name is captured by value because it goes out of scope before the function is
            // called.
            open = [this, name] { return Open(m_dir.filePath(name)); };
        } else {
            memory = MakeLayer(true, true);
            memory->m_attrDescription = columns;
            for (int i = 0; i < layout.count; ++i) fill(memory->CreateNewObject(i + 1, nullptr, lacksRow(i) ? 1 : 3), i);
            open = [&] { return memory.get(); };
        }
        for (int key = 0; key < 6; ++key) {
            for (bool descending : {false, true}) {
                SCOPED_TRACE(testing::Message() << "column " << key << (descending ? " desc" : " asc"));
                // Each sort starts from a layer opened afresh, so both meet the same cache.
                const std::vector<int64_t> expected = OldSort(open(), key, descending);
                // Drops the layer OldSort used, with whatever it had loaded. The ids are plain
                // numbers, so they survive this.
                m_layers.clear();
                CVectorGeoLayer* layer = open();
                const std::vector<int64_t> got = Sorted(layer, key, descending);
                if (layout.cache) EXPECT_LT(LoadedCount(layer), layout.count / 4);  // the cache held a few batches
                m_layers.clear();
                ASSERT_EQ(int(got.size()), layout.count);
                // Compares the full id lists, so the order of ties and of the rows without
                // attributes has to match too.
                EXPECT_EQ(got, expected);
            }
        }
        m_layers.clear();
    }
}

}  // namespace
