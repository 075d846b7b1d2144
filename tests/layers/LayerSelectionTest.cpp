// The selection of a vector layer: selecting all, by value lists, and the walk over the
// selected objects with their parts loaded, also under an object cache of a few objects.
#include "LayerFileSupport.h"

#include <set>

using namespace Qt::StringLiterals;

namespace {

// Tests build a small two-column layer, change its selection and compare the resulting UIDs,
// change mark or error text. Layers come from MemoryLayer, or from MakeFileLayer when objects must
// be read back from files. The selection lives in the layer and carries over from one step to the
// next, so the order of calls within a test matters. FirstSelected starts a walk and NextSelected
// continues it without arguments, so the parts requested at the start apply until a null ends the
// walk.
class LayerSelectionTest : public LayerFileTest {
protected:
    // Column order matters: the tests address n as column 0 and name as column 1.
    static CAttrsDescription Columns()
    {
        CAttrsDescription d;
        d.AddField(CAttrField(ATTRTYPE_INT, 0, u"n"_s));
        d.AddField(CAttrField(ATTRTYPE_STRING, 0, u"name"_s));
        d.CountDispsAndSize();
        return d;
    }
    // The layer name set here reappears in the expected "does not exist in layer sel" message.
    // With hasMap false, the walk finds nothing when map parts are required.
    std::unique_ptr<CVectorGeoLayer> MemoryLayer(bool hasMap = true)
    {
        auto layer = MakeLayer(hasMap, true);
        layer->m_name = u"sel"_s;
        layer->m_attrDescription = Columns();
        return layer;
    }
};

TEST_F(LayerSelectionTest, ValueListSplitter)
{
    // Quotes and a backslash both keep a comma inside an item: the first list gives a, then b,c
    // from the quotes, then ,x from the escape. Blanks are trimmed after escapes are decoded, so
    // \n\ta\tb\r loses its ends but keeps the inner tab. Items left empty are dropped, even quoted
    // ones.
    struct Case {
        const char16_t* list;
        QStringList items;
    } cases[] = {
        {u"a, \"b,c\" ,\\,x", {u"a"_s, u"b,c"_s, u",x"_s}},
        {u"", {}},
        {u" , ,", {}},
        {u"one", {u"one"_s}},
        {u"\\n\\ta\\tb\\r", {u"a\tb"_s}},
        {u"\"  \"", {}},
        {u"a\\\"b,c", {u"a\"b"_s, u"c"_s}},
        {u"x,", {u"x"_s}},
        {u"\"unterminated, still one", {u"unterminated, still one"_s}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CVectorGeoLayer::SplitValueList(QString::fromUtf16(c.list)), c.items) << QString::fromUtf16(c.list).toStdString();
}

TEST_F(LayerSelectionTest, SelectAllSelectsLiveEntriesOnceAndRebuildsAfterADeselect)
{
    auto layer = MemoryLayer();
    // UIDs are created out of order, so the expected 1, 2, 5 also proves that SelectAll sorts by
    // UID.
    for (int64_t id : {5, 1, 3, 4, 2}) ASSERT_TRUE(layer->CreateNewObject(id, nullptr, 3));
    layer->GetObjectById(4)->m_flags |= VOI_NOT_SELECTABLE;
    // The deleted record's entry can still be looked up, which the IsSelected check on 3 below
    // relies on.
    ASSERT_EQ(layer->DeleteRecord(layer->GetObjectById(3), nullptr, nullptr), nullptr);
    auto ids = [&] {
        std::vector<int64_t> v;
        for (int i = 0; i < layer->GetSelectedObjectsCount(); ++i) v.push_back(layer->GetSelectedObject(i)->m_uid);
        return v;
    };
    // Zeroed first so that the equality check shows CHANGE_SELECTION is the only bit raised.
    layer->m_changeMark = 0;
    layer->SelectAll(this);
    EXPECT_EQ(ids(), (std::vector<int64_t>{1, 2, 5}));
    EXPECT_EQ(layer->m_changeMark, uint32_t(CVectorGeoLayer::CHANGE_SELECTION));
    EXPECT_FALSE(layer->GetObjectById(3)->IsSelected());
    EXPECT_FALSE(layer->GetObjectById(4)->IsSelected());
    EXPECT_EQ(layer->GetSelectedObject(3), nullptr);
    EXPECT_EQ(layer->GetSelectedObject(-1), nullptr);

    // Without the not-selectable one every live entry is listed: the second call does nothing.
    layer->GetObjectById(4)->m_flags &= ~VOI_NOT_SELECTABLE;
    layer->SelectAll(this);
    EXPECT_EQ(ids(), (std::vector<int64_t>{1, 2, 4, 5}));
    layer->m_changeMark = 0;
    layer->SelectAll(nullptr);
    EXPECT_EQ(layer->m_changeMark, 0u);

    // A deselect in the middle; SelectAll rebuilds the whole list in UID order.
    layer->SelectObject(layer->GetObjectById(2), false, this);
    EXPECT_EQ(ids(), (std::vector<int64_t>{1, 4, 5}));
    // Selecting a single object appends it, so 2 lands behind 5 instead of returning to its UID
    // place.
    layer->SelectObject(layer->GetObjectById(2), true, this);
    EXPECT_EQ(ids(), (std::vector<int64_t>{1, 4, 5, 2}));
    // Leaves 1, 5, 2: one entry is missing and the rest are out of order, so SelectAll has to do
    // more than append 4.
    layer->SelectObject(layer->GetObjectById(4), false, this);
    layer->SelectAll(this);
    EXPECT_EQ(ids(), (std::vector<int64_t>{1, 2, 4, 5}));

    // A removed entry leaves the list; clearing empties it.
    layer->DeleteObjectIndex(layer->GetObjectById(4));
    EXPECT_EQ(ids(), (std::vector<int64_t>{1, 2, 5}));
    layer->ClearSelection(this);
    EXPECT_EQ(layer->GetSelectedObjectsCount(), 0);
    EXPECT_FALSE(layer->GetObjectById(1)->IsSelected());
}

TEST_F(LayerSelectionTest, SelectByValueList)
{
    auto layer = MemoryLayer();
    const char16_t* names[] = {u"Alpha", u"beta", u"b,c", u"Gamma", u"alpha"};
    for (int i = 0; i < 5; ++i) {
        CVectorObject* o = layer->CreateNewObject(i + 1, nullptr, 3);
        o->m_attributes->SetInt(0, i * 10);
        o->m_attributes->SetString(1, QString::fromUtf16(names[i]));
    }
    // Parts 1 gives the object no attributes, so a column search must pass over it, while a search
    // by UID still finds it.
    layer->CreateNewObject(9, nullptr, 1);  // no row: skipped
    // Selected beforehand and matching no value: 4 must survive, because selecting by values adds
    // to the selection.
    layer->SelectObject(layer->GetObjectById(4), true, nullptr);
    // Column name and values match regardless of case, so ALPHA takes both 1 (Alpha) and 5
    // (alpha). The quoted b,c is one value and takes 3.
    ASSERT_EQ(layer->SelectObjectsWhereColumnEqualsTo(u"NAME"_s, u"ALPHA, \"b,c\""_s), nullptr);
    std::set<int64_t> selected;
    for (int i = 0; i < layer->GetSelectedObjectsCount(); ++i) selected.insert(layer->GetSelectedObject(i)->m_uid);
    EXPECT_EQ(selected, (std::set<int64_t>{1, 3, 4, 5}));
    // The text 10 is matched against the integer column; object 2 holds 1 * 10.
    ASSERT_EQ(layer->SelectObjectsWhereColumnEqualsTo(0, QStringList{u"10"_s}), nullptr);
    EXPECT_TRUE(layer->GetObjectById(2)->IsSelected());
    ASSERT_EQ(layer->SelectObjectsWhereColumnEqualsTo(CVectorGeoLayer::kUidColumn, QStringList{u"9"_s}), nullptr);
    EXPECT_TRUE(layer->GetObjectById(9)->IsSelected());

    // A null result becomes an empty string, so an unexpected success fails the comparison instead
    // of dereferencing null.
    auto message = [](CGisError* e) { return e ? e->m_text : QString(); };
    EXPECT_EQ(message(layer->SelectObjectsWhereColumnEqualsTo(u"nope"_s, u"a"_s)),
              u"CVectorGeoLayer::SelectObjectsWhereColumnEqualsTo column nope does not exist in layer sel"_s);
    // A blank and an empty quoted item both vanish in the split, leaving no values, which is an
    // error and not a search without matches.
    EXPECT_EQ(message(layer->SelectObjectsWhereColumnEqualsTo(u"name"_s, u" , \"\""_s)),
              u"CVectorGeoLayer::SelectObjectsWhereColumnEqualsTo, valueList is empty"_s);
    EXPECT_EQ(message(layer->SelectObjectsWhereColumnEqualsTo(3, QStringList{u"a"_s})),
              u"CVectorGeoLayer::SelectObjectsWhereColumnEqualsTo, invalid column number 3"_s);
}

TEST_F(LayerSelectionTest, FirstSelectedAsksForPartsTheStorageHas)
{
    auto noMap = MemoryLayer(false);
    ASSERT_TRUE(noMap->CreateNewObject(1, nullptr, 3));
    noMap->SelectAll(nullptr);
    ASSERT_EQ(noMap->GetSelectedObjectsCount(), 1);
    // The object was created with both parts, but this layer has no map, so requiring part 1
    // yields nothing while part 2 still finds it.
    EXPECT_EQ(noMap->FirstSelected(1), nullptr);
    EXPECT_EQ(noMap->FirstSelected(2), noMap->GetObjectById(1));
    EXPECT_EQ(noMap->NextSelected(), nullptr);

    // Required parts skip entries lacking them; parts 0 take any live part.
    auto layer = MemoryLayer();
    layer->CreateNewObject(1, nullptr, 1);
    layer->CreateNewObject(2, nullptr, 3);
    layer->CreateNewObject(3, nullptr, 2);
    layer->SelectAll(nullptr);
    // Parts are bits, 1 for the map and 2 for the table row. An entry must have every requested
    // bit: parts 3 accepts only object 2, as 1 lacks the row and 3 lacks the map.
    auto walk = [&](int parts) {
        std::vector<int64_t> v;
        for (CVectorObjIndex* e = layer->FirstSelected(parts); e; e = layer->NextSelected()) v.push_back(e->m_uid);
        return v;
    };
    EXPECT_EQ(walk(0), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(walk(1), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(walk(2), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(walk(3), (std::vector<int64_t>{2}));
    layer->ClearSelection(nullptr);
    EXPECT_EQ(layer->FirstSelected(0), nullptr);
}

TEST_F(LayerSelectionTest, WalkUnderASmallCacheReturnsEveryObjectOnceLoaded)
{
    constexpr int kCount = 60;
    // Each object stores its index i in column 0, which is its UID minus 1; the walk uses this to
    // check that the right row was read. The 1500 bytes are the cache limit for the reopened
    // layer.
    CVectorGeoLayer* layer = MakeFileLayer(u"walk"_s, Columns(), kCount,
                                           [](CVectorObject* o, int i) { o->m_attributes->SetInt(0, i); }, 1500);
    // Nothing may be in memory yet, or the walk would not prove that it loads objects.
    ASSERT_EQ(LoadedCount(layer), 0);
    // Three objects in memory before the walk; the selection order is not the UID order.
    for (int64_t id : {7, 30, 2}) ASSERT_EQ(layer->LoadObject(layer->GetObjectById(id), 3), nullptr);
    for (int64_t id = kCount; id >= 1; --id) layer->SelectObject(layer->GetObjectById(id), true, nullptr);
    // The same layer and selection serve all three walks, so later ones start with whatever the
    // previous one left in memory. Parts 0 requires nothing, yet the row is still expected to be
    // loaded.
    for (int parts : {2, 3, 0}) {
        SCOPED_TRACE(parts);
        std::set<int64_t> seen;
        int maxLoaded = 0;
        for (CVectorObjIndex* e = layer->FirstSelected(parts); e; e = layer->NextSelected()) {
            // A failed insert means the walk returned an entry twice; together with the final size
            // check, each of the 60 objects must come exactly once.
            EXPECT_TRUE(seen.insert(e->m_uid).second) << e->m_uid;
            ASSERT_TRUE(e->m_object);
            EXPECT_TRUE(e->m_flags & VOI_TAB_LOADED);
            if (parts & 1) EXPECT_TRUE(e->m_flags & VOI_MAP_LOADED);
            EXPECT_EQ(e->m_object->m_attributes->GetInt(0), int(e->m_uid - 1));
            // Sampled at every step, since objects can be dropped as the walk advances and a count
            // at the end would miss the peak.
            maxLoaded = std::max(maxLoaded, LoadedCount(layer));
        }
        EXPECT_EQ(int(seen.size()), kCount);
        EXPECT_LT(maxLoaded, kCount / 2);  // batches, not the whole layer
    }
}

}  // namespace
