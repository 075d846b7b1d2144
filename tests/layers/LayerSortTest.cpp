// Sorting a vector layer by a column or an expression: the comparison rule, rows lacking the
// key's part, the errors, and the sectioned sort under a cache of a few objects against
// std::sort of the same keys.
#include "LayerFileSupport.h"

#include "layers/LayerExpression.h"
#include "model/primitives/TextPrimitive.h"

#include <algorithm>
#include <random>

using namespace Qt::StringLiterals;

namespace {

constexpr int kUid = CVectorGeoLayer::kUidColumn;
constexpr int kText = CVectorGeoLayer::kTextColumn;

class LayerSortTest : public LayerFileTest {
protected:
    // 0 n int32, 1 d double, 2 s string, 3 t date, 4 b binary, 5 f fixed string of 8 bytes.
    static CAttrsDescription Columns()
    {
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
    static std::vector<int64_t> Sorted(CVectorGeoLayer* layer, int key, bool descending, CGisError** error = nullptr,
                                       CLayerExpression* x = nullptr, CLayerExpressionParseData* parsed = nullptr)
    {
        CVectorObjIndex** rows = nullptr;
        int count = 0, capacity = 0;
        CGisError* e = layer->CreateSortArray(&rows, &count, &capacity, 16, descending, key, x, parsed);
        if (error) *error = e;
        else EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
        std::vector<int64_t> ids;
        for (int i = 0; i < count && rows; ++i) ids.push_back(rows[i]->m_uid);
        delete[] rows;
        return ids;
    }
};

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
        o->m_attributes->SetInt64(3, int64_t(r.t));
        o->m_attributes->SetString(5, QString::fromUtf16(r.s) + u"xyz"_s);
        CVectorPrimitive p;
        p.m_type = CVectorPrimitive::TYPE_TEXT;
        p.m_textPart = std::make_unique<CTextPrimitive>();
        p.m_textPart->AddTextLine(QString::fromUtf16(r.text));
        o->m_primitives.push_back(std::move(p));
    }
    // A row without attributes and one without geometry.
    layer->CreateNewObject(13, nullptr, 1)->m_primitives.push_back(layer->GetObjectById(10)->m_object->m_primitives[0]);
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
                for (int64_t& x : v) x = x == 13 ? 10 : x;
                return v;
            };
            EXPECT_EQ(norm(up), norm(c.ascending));
            EXPECT_EQ(norm(down), norm(c.descending));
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
        sort.result = !c.result;
        ASSERT_EQ(layer.ObjectCompare(&sort), nullptr);
        EXPECT_EQ(sort.result, c.result);
    }
    b->m_object->m_attributes->SetInt(0, 6);
    CVectorGeoLayer::CSortStruct sort;
    sort.first = a;
    sort.second = b;
    ASSERT_EQ(layer.ObjectCompare(&sort), nullptr);
    EXPECT_TRUE(sort.result);
    CGisError* e = layer.ObjectCompare(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"CVectorGeoLayer::ObjectCompare, invalid input data"_s);
}

TEST_F(LayerSortTest, ErrorsAndArraySizes)
{
    auto layer = MemoryLayer();
    for (int i = 0; i < 10; ++i) layer->CreateNewObject(i + 1, nullptr, 3)->m_attributes->SetInt(0, 9 - i);
    CVectorObjIndex** rows = nullptr;
    int count = 0, capacity = 0;
    ASSERT_EQ(layer->CreateSortArray(&rows, &count, &capacity, 1, false, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(capacity, 11);
    EXPECT_EQ(rows[0]->m_uid, 10);
    delete[] rows;
    ASSERT_EQ(layer->CreateSortArray(&rows, &count, &capacity, 8, false, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(capacity, 16);
    delete[] rows;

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
        if (i == 2) o->m_attributes->SetVariable(4, "xy", 2);
    }
    ASSERT_EQ(layer->InitExpression(), nullptr);
    CLayerExpression* x = layer->GetLayerExpressionBase();
    CLayerExpressionParseData* parsed = nullptr;
    ASSERT_EQ(x->GetParseData(u"0 - n"_s, &parsed, nullptr), 0);
    std::unique_ptr<CLayerExpressionParseData> own(parsed);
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

TEST_F(LayerSortTest, SectionedSortUnderASmallCacheMatchesStdSort)
{
    constexpr int kCount = 300;
    std::mt19937 random(26);
    std::vector<int> ints(kCount);
    std::vector<double> doubles(kCount);
    std::vector<QString> strings(kCount);
    for (int i = 0; i < kCount; ++i) {
        ints[size_t(i)] = int(random() % 50) - 25;  // many ties
        doubles[size_t(i)] = std::ldexp(double(random() % 2000) - 1000.0, int(random() % 20) - 10);
        strings[size_t(i)] = QString::number(random() % 97, 36) + QChar(char16_t(0x430 + random() % 3));
    }
    auto lacksRow = [](int i) { return i % 17 == 5; };
    CVectorGeoLayer* layer = MakeFileLayer(
        u"sorted"_s, Columns(), kCount,
        [&](CVectorObject* o, int i) {
            if (!o->m_attributes) return;
            o->m_attributes->SetInt(0, ints[size_t(i)]);
            o->m_attributes->SetDouble(1, doubles[size_t(i)]);
            o->m_attributes->SetString(2, strings[size_t(i)]);
        },
        1500, [&](int i) { return lacksRow(i) ? 1 : 3; });
    const int lacking = (kCount + 11) / 17;
    for (int key : {0, 1, 2}) {
        for (bool descending : {false, true}) {
            SCOPED_TRACE(testing::Message() << key << (descending ? " desc" : " asc"));
            std::vector<int64_t> ids = Sorted(layer, key, descending);
            ASSERT_EQ(int(ids.size()), kCount);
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
            std::sort(order.begin(), order.end(), [&](int a, int b) { return descending ? less(b, a) : less(a, b); });
            ASSERT_EQ(int(order.size()), kCount - lacking);
            for (size_t k = 0; k < order.size(); ++k) {
                const int got = int(ids[k] - 1);
                ASSERT_FALSE(lacksRow(got)) << k;
                ASSERT_FALSE(less(got, order[k]) || less(order[k], got)) << k;
            }
            std::set<int64_t> all(ids.begin(), ids.end());
            EXPECT_EQ(int(all.size()), kCount);
            for (size_t k = order.size(); k < ids.size(); ++k) EXPECT_TRUE(lacksRow(int(ids[k] - 1))) << k;
        }
    }
}

}  // namespace
