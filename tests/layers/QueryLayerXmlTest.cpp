// Query layer references: the compact object list, writing and reading references (a query
// referenced twice opens once, queries of queries), damaged lists, references with SQL text.
#include "QueryLayerSupport.h"

#include "core/GisFrameXMLParams.h"
#include "foundation/util/Base64.h"
#include "foundation/xml/XmlNode.h"
#include "layers/sql/SQLEngine.h"

namespace {

using namespace query_test;

// Exercises a round trip made in memory: a query is exported into an XML node, mostly closed, and
// opened again from that node, then its rows, names and sources are compared. The fixture swaps
// the static openers of CGeoLayer so that a vector reference resolves to a layer already open in
// the current engine, which g_engine points to for the free functions. One SGisFrameXMLParams
// carries state across the calls of a writing or reading pass, so tests share it to link
// references and take a new one to start afresh.
CGisMain* g_engine = nullptr;

// The vector references open the engine's layer with the stored path.
CVectorLayerStorage* StorageFromXml(_tagXMLNode* node, SGisFrameXMLParams*)
{
    auto* storage = new CTestStorage;
    const QString* path = node->GetChildValue(u"FileName");
    storage->m_path = path ? *path : QString();
    return storage;
}

// Finds the layer by type and stored path, never by name, so a layer renamed after the reference
// was written is still found. It returns a layer that is already open and creates none. With no
// match it returns error 101 and leaves *layer untouched.
CGisError* OpenVector(CGisMain*, const CVectorLayerStorage& storage, CVectorGeoLayer** layer)
{
    for (int i = 0; i < g_engine->GetLayersCount(); ++i) {
        CGeoLayer* l = g_engine->GetLayer(i);
        if (l->GetType() == CGeoLayer::TYPE_VECTOR && l->GetStoragePath() == storage.GetStoragePath()) {
            *layer = static_cast<CVectorGeoLayer*>(l);
            return nullptr;
        }
    }
    return CGisError::Error(101, u"no layer %s", storage.GetStoragePath());
}

// Replaces the static reference openers for each test and puts the earlier ones back afterwards,
// since they are shared by the whole process.
class QueryLayerXmlTest : public QueryEngineTest {
protected:
    CGeoLayer::SReferenceOpeners m_saved;
    void SetUp() override
    {
        // The base set-up comes first because m_gis is read on the next line.
        QueryEngineTest::SetUp();
        g_engine = m_gis.get();
        m_saved = CGeoLayer::sm_openers;
        CGeoLayer::sm_openers.createStorageFromXML = StorageFromXml;
        CGeoLayer::sm_openers.openVectorLayer = OpenVector;
        CGeoLayer::sm_openers.openQueryFromXML = &CVectorQueryLayer::OpenFromXML;
    }
    void TearDown() override
    {
        CGeoLayer::sm_openers = m_saved;
        // Cleared before the base tear-down, so the raw pointer is gone before the fixture's
        // engine is dealt with.
        g_engine = nullptr;
        QueryEngineTest::TearDown();
    }
    // Exports into a fresh node whose name is set here. The params decide the form: passing the
    // same object for several calls lets a later call refer to a query written earlier by its UID
    // alone.
    static std::unique_ptr<_tagXMLNode> Write(CGeoLayer* layer, SGisFrameXMLParams* params)
    {
        auto node = std::make_unique<_tagXMLNode>();
        node->m_name = u"BaseLayer"_s;
        layer->ExportAsXMLForReference(node.get(), params);
        return node;
    }
    // Lists the UIDs of one source table, chosen by base, in row order. A row with no entry for
    // that table gives -1, the same mark the decoded object list uses, so both can be compared
    // directly.
    static std::vector<int64_t> RowUids(CVectorQueryLayer* q, int base)
    {
        std::vector<int64_t> uids;
        for (int row = 0; row < q->GetRowCount(); ++row) {
            const CVectorObjIndex* e = q->GetRowEntry(base, row);
            uids.push_back(e ? e->m_uid : -1);
        }
        return uids;
    }
};

TEST_F(QueryLayerXmlTest, ObjectListBytes)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    CVectorGeoLayer* b = AddVector(u"b"_s);
    CVectorObjIndex* a5 = AddObject(a, 5, 1, u"a"_s);
    CVectorObjIndex* a300 = AddObject(a, 300, 2, u"a"_s);
    CVectorObjIndex* b7 = AddObject(b, 7, 3, u"b"_s);
    // Two tables per row. The middle row has no object in either table, which makes it the
    // excluded one; the first row lacks only its right-hand object and must be kept.
    CVectorQueryLayer* join = AddJoin(a, b, {{a5, nullptr}, {nullptr, nullptr}, {a300, b7}});
    const QByteArray bytes = join->EncodeObjectList();
    // Each entry is a length byte followed by the UID with its low byte first: 5 is 01 05, the
    // missing object is a lone 00, 300 (0x012C) is 02 2C 01 and 7 is 01 07.
    EXPECT_EQ(bytes, QByteArray("\x01\x05\x00\x02\x2c\x01\x01\x07", 8));  // the excluded row is left out
    std::vector<int64_t> uids;
    // The 2 is the number of tables per row. The output is flat, row after row, so two rows give
    // four values, with -1 for the missing object.
    ASSERT_TRUE(CVectorQueryLayer::DecodeObjectList(bytes, 2, &uids));
    EXPECT_EQ(uids, (std::vector<int64_t>{5, -1, 300, 7}));
    // Covers the edges of the variable length: 0 must stay distinct from -1, 255 to 256 grows by a
    // byte, and INT64_MAX needs all eight. Six values make two rows of three tables.
    const std::vector<int64_t> wide = {0, 255, 256, 0x123456789ALL, INT64_MAX, -1};
    ASSERT_TRUE(CVectorQueryLayer::DecodeObjectList(CVectorQueryLayer::EncodeUidList(wide), 3, &uids));
    EXPECT_EQ(uids, wide);
    // UID 0 still takes one data byte (01 00), because a length of zero already means no object.
    EXPECT_EQ(CVectorQueryLayer::EncodeUidList({0, 255, 256}), QByteArray("\x01\x00\x01\xff\x02\x00\x01", 7));
}

TEST_F(QueryLayerXmlTest, TwoReferencesToOneQueryReadBackAsOne)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    std::vector<CVectorObjIndex*> objects;
    for (int i = 0; i < 4; ++i) objects.push_back(AddObject(a, 10 + i, i, u"a"_s));
    // Selected out of index order on purpose: the query's rows must follow the selection order,
    // giving UIDs 12, 10, 13.
    for (int i : {2, 0, 3}) a->SelectObject(objects[size_t(i)], true, nullptr);
    ASSERT_EQ(m_gis->CreateQueryLayerOnSelection(a, u"sel"_s), nullptr);
    auto* sel = CVectorQueryLayer::AsQuery(m_gis->GetLayerByName(u"sel"_s));
    ASSERT_NE(sel, nullptr);
    // A query over the query.
    CVectorQueryLayer* over = AddQuery(u"over"_s, {{sel, u"S"_s}}, {{u"N"_s, 0, 0}}, {{objects[3]}});

    SGisFrameXMLParams params;
    // The order matters: sel is written in full first, so both the second write and the write of
    // over find it already recorded in params.
    std::unique_ptr<_tagXMLNode> first = Write(sel, &params), second = Write(sel, &params), third = Write(over, &params);
    EXPECT_EQ(*first->GetAttrValue(u"type"), u"Query"_s);
    EXPECT_EQ(*first->GetAttrValue(u"UID"), QString::number(sel->m_uid));
    _tagXMLNode* source = first->GetChild(u"SourceLayers") ? first->GetChild(u"SourceLayers")->GetChild(u"SourceLayer") : nullptr;
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(*source->GetChildValue(u"Alias"), u"a"_s);
    EXPECT_EQ(*source->GetChild(u"LayerDescription")->GetAttrValue(u"type"), u"Vector"_s);
    EXPECT_EQ(*first->GetChildValue(u"SourceString"), QString());
    QByteArray list;
    Base64Decode(*first->GetChildValue(u"ObjectList"), list);
    // UIDs 12, 10 and 13 as one-byte entries, in selection order.
    EXPECT_EQ(list, QByteArray("\x01\x0c\x01\x0a\x01\x0d", 6));
    // The second reference: the kind and the UID only (beside the caller's name).
    EXPECT_EQ(second->GetAttrCount(), 2);
    // The single child is Name.
    EXPECT_EQ(second->GetChildCount(), 1);
    EXPECT_EQ(second->GetChild(u"SourceLayers"), nullptr);
    // The query over the query refers to it by UID: it was written already.
    _tagXMLNode* outer = third->GetChild(u"SourceLayers")->GetChild(u"SourceLayer");
    EXPECT_EQ(*outer->GetChildValue(u"Alias"), u"S"_s);
    _tagXMLNode* inner = outer->GetChild(u"LayerDescription");
    EXPECT_EQ(*inner->GetChildValue(u"Name"), u"sel"_s);
    EXPECT_EQ(*inner->GetAttrValue(u"type"), u"Query"_s);
    EXPECT_EQ(inner->GetChild(u"SourceLayers"), nullptr);

    // Read back after the queries closed and one object lost its records.
    CGeoLayersArray close;
    // Closing sel also takes over with it, as over depends on it; the check below confirms that.
    close.Add(sel);
    ASSERT_TRUE(m_gis->DoCloseLayers(&close, false));
    ASSERT_EQ(m_gis->GetLayerByName(u"over"_s), nullptr);
    // Both the map and the table records go, so UID 10, the second row, can no longer be resolved
    // on reading.
    ASSERT_EQ(objects[0]->m_object->DeleteMapData(nullptr), nullptr);
    ASSERT_EQ(objects[0]->m_object->DeleteTabData(nullptr), nullptr);
    SGisFrameXMLParams read;
    CGeoLayer* one = CGeoLayer::OpenFromXML(first.get(), &read);
    ASSERT_NE(one, nullptr);
    // The short second node can open only because the first read with the same params registered
    // the UID; it returns the very same layer.
    EXPECT_EQ(CGeoLayer::OpenFromXML(second.get(), &read), one);
    CGeoLayer* two = CGeoLayer::OpenFromXML(third.get(), &read);
    ASSERT_NE(two, nullptr);
    auto* q = CVectorQueryLayer::AsQuery(one);
    auto* q2 = CVectorQueryLayer::AsQuery(two);
    ASSERT_TRUE(q && q2);
    EXPECT_EQ(q->m_name, u"sel"_s);
    // The unresolved object keeps its row position, so UID 13 stays at row 2 and is not shifted to
    // row 1.
    EXPECT_EQ(RowUids(q, 0), (std::vector<int64_t>{12, -1, 13}));  // the deleted object's row is empty
    EXPECT_EQ(ValidRows(q), (std::vector<int>{0, 2}));
    EXPECT_EQ(q->GetAttrColumnsCount(), a->GetAttrColumnsCount());
    EXPECT_EQ(q->GetPrimaryLayer(), a);
    EXPECT_EQ(Cell(q, 2, 0), u"3"_s);
    // A stored query without SQL text over a query takes that query's tables and columns.
    ASSERT_EQ(q2->m_sources.size(), 1u);
    EXPECT_EQ(q2->m_sources[0].m_layer, q);
    EXPECT_EQ(q2->m_sources[0].m_alias, u"S"_s);
    EXPECT_EQ(q2->GetBaseLayer(0), a);
    EXPECT_EQ(RowUids(q2, 0), (std::vector<int64_t>{13}));
    // The query was built with column N alone, yet column 1 is readable here because the columns
    // now come from the source query.
    EXPECT_EQ(Cell(q2, 0, 1), u"a"_s);
    EXPECT_TRUE(q2->IsDependentS(u"sel"_s));
    // The vector layer plus the two reopened queries; the duplicate reference added none.
    EXPECT_EQ(m_gis->GetLayersCount(), 3);
}

TEST_F(QueryLayerXmlTest, DamagedObjectListsAreIgnored)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    CVectorObjIndex* e = AddObject(a, 5, 1, u"a"_s);
    a->SelectObject(e, true, nullptr);
    ASSERT_EQ(m_gis->CreateQueryLayerOnSelection(a, u"sel"_s), nullptr);
    SGisFrameXMLParams params;
    std::unique_ptr<_tagXMLNode> node = Write(m_gis->GetLayerByName(u"sel"_s), &params);
    _tagXMLNode* list = node->GetChild(u"ObjectList");
    ASSERT_NE(list, nullptr);
    auto b64 = [](const QByteArray& bytes) { return Base64Encode(bytes.constData(), int(bytes.size())); };
    // Each case pairs the text with the expected row count. A fault anywhere drops the whole list:
    // in the third case 01 05 is a good entry, but the next one announces two bytes and has one,
    // so no row survives. The nine bytes after 09 are all present, so only the length limit can
    // reject that case.
    const std::pair<QString, int> cases[] = {
        {b64(QByteArray("\x01\x05\x01\x05", 4)), 2},                     // whole: two rows
        {b64(QByteArray("\x09\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10)), 0},  // a length above 8
        {b64(QByteArray("\x01\x05\x02\x05", 4)), 0},                     // a row cut short
        {u"AQU!AQU="_s, 0},                                              // not Base64
        {u"AQUBBQ=A"_s, 0},                                              // text after the padding
        {u"AQU"_s, 0},                                                   // not whole groups
        {QString(), 0},                                                  // empty: no rows
    };
    for (const auto& [text, rows] : cases) {
        list->m_value = text;
        // New params for each pass; otherwise the UID would be found from the pass before and the
        // changed list would not be read.
        SGisFrameXMLParams read;
        auto* q = CVectorQueryLayer::AsQuery(CGeoLayer::OpenFromXML(node.get(), &read));
        ASSERT_NE(q, nullptr) << text.toStdString();
        EXPECT_EQ(q->GetRowCount(), rows) << text.toStdString();
        EXPECT_NE(q->m_name, u"sel"_s);  // the name was taken
    }
}

TEST_F(QueryLayerXmlTest, ReferencesWithSqlTextNeedTheSqlEngine)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    CVectorObjIndex* e = AddObject(a, 5, 1, u"a"_s);
    CVectorQueryLayer* q = AddQuery(u"q"_s, {{a, u"A"_s}}, {{u"N"_s, 0, 0}, {u"G"_s, 0, 2}}, {{e}});
    q->m_sqlText = u"select N, _obj from a A"_s;
    SGisFrameXMLParams params;
    std::unique_ptr<_tagXMLNode> node = Write(q, &params);
    EXPECT_EQ(*node->GetChildValue(u"SourceString"), q->m_sqlText);
    CGeoLayersArray close;
    close.Add(q);
    ASSERT_TRUE(m_gis->DoCloseLayers(&close, false));

    SGisFrameXMLParams read;
    // The failed open must leave no UID in the map and no layer behind, which also lets the same
    // params be used for the second attempt below.
    EXPECT_EQ(CGeoLayer::OpenFromXML(node.get(), &read), nullptr);
    EXPECT_TRUE(read.m_idMap.isEmpty());
    EXPECT_EQ(m_gis->GetLayersCount(), 1);

    // With the SQL engine: the text rewritten for the read's names runs into the new layer, and
    // the stored rows replace what it gave.
    const CVectorQueryLayer::SSqlHooks saved = CVectorQueryLayer::sm_sql;
    // Static storage lets the lambda assign it without a capture.
    static QString s_ran;
    CVectorQueryLayer::sm_sql.createSelectString = [](const QString& text, SGisFrameXMLParams*, const QString&) {
        return text + u" where N > 0"_s;
    };
    // Stands in for running the SELECT: it binds the source under alias A, then builds the layer
    // expression and picks the primary layer.
    CVectorQueryLayer::sm_sql.executeSubQuery = [](const QString& text, CVectorQueryLayer* layer, bool) -> CGisError* {
        s_ran = text;
        CVectorGeoLayer* source = static_cast<CVectorGeoLayer*>(g_engine->GetLayerByName(u"a"_s));
        layer->InitFromSingleSource(source, u"A"_s);
        if (CGisError* e = layer->CreateLayerExpression()) return e;
        layer->SetPrimaryLayer();
        return nullptr;
    };
    auto* opened = CVectorQueryLayer::AsQuery(CGeoLayer::OpenFromXML(node.get(), &read));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(s_ran, u"select N, _obj from a A where N > 0"_s);
    EXPECT_EQ(opened->m_name, u"q"_s);
    // UID 5 comes from the stored object list.
    EXPECT_EQ(RowUids(opened, 0), (std::vector<int64_t>{5}));
    CVectorQueryLayer::sm_sql = saved;
}

}  // namespace

namespace {

using namespace query_test;

TEST_F(QueryLayerXmlTest, AReferenceNamingItselfOpensNothing)
{
    AddVector(u"a"_s);
    _tagXMLNode node;
    node.m_name = u"BaseLayer"_s;
    node.AppendChild(u"Name"_s, u"loop"_s);
    node.AppendAttr(u"type"_s, u"Query"_s);
    node.AppendAttr(u"UID"_s, u"77"_s);
    // AppendChild returns the new child, so the chain builds three nested levels and yields the
    // innermost. That node has the short form, with type, UID and Name only, and so depends on UID
    // 77 being open already, while 77 is the very query being read.
    _tagXMLNode* description = node.AppendChild(u"SourceLayers"_s)->AppendChild(u"SourceLayer"_s)->AppendChild(u"LayerDescription"_s);
    description->AppendChild(u"Name"_s, u"loop"_s);
    description->AppendAttr(u"type"_s, u"Query"_s);
    description->AppendAttr(u"UID"_s, u"77"_s);
    node.GetChild(u"SourceLayers")->GetChild(u"SourceLayer")->AppendChild(u"Alias"_s, u"L"_s);
    SGisFrameXMLParams read;
    EXPECT_EQ(CGeoLayer::OpenFromXML(&node, &read), nullptr);
    EXPECT_EQ(m_gis->GetLayersCount(), 1);
    EXPECT_TRUE(read.m_idMap.isEmpty());
}

}  // namespace

namespace {

using namespace query_test;

// A stored SELECT over a source whose name holds a blank and a join source that has another
// name when the reference is read: the reopened query has the rows it had.
TEST_F(QueryLayerXmlTest, StoredSelectOverABlankNameAndARenamedSourceReopensWithItsRows)
{
    CVectorGeoLayer* a = AddVector(u"my layer"_s);
    CVectorGeoLayer* b = AddVector(u"b"_s);
    for (int n = 1; n <= 4; ++n) AddObject(a, n, n, u"a"_s + QString::number(n));
    AddObject(b, 10, 2, u"two"_s);
    AddObject(b, 11, 4, u"four"_s);
    AddObject(b, 12, 9, u"nine"_s);
    CSQLEngine engine;
    engine.SetParams(nullptr, false);
    // The blank in the name requires the quotes. N matches at 2 and 4, pairing UIDs 2 with 10 and
    // 4 with 11; the value 9 in b has no partner.
    CGisError* e = engine.Execute(u"SELECT x.N, b.NAME FROM \"my layer\" AS x JOIN b ON x.N = b.N INTO q"_s);
    ASSERT_EQ(e, nullptr) << e->m_text.toStdString();
    auto* q = CVectorQueryLayer::AsQuery(m_gis->GetLayerByName(u"q"_s));
    ASSERT_TRUE(q);
    // Copied before the query is closed, to compare with the reopened one.
    const std::vector<int64_t> left = RowUids(q, 0), right = RowUids(q, 1);
    EXPECT_EQ(left, (std::vector<int64_t>{2, 4}));
    EXPECT_EQ(right, (std::vector<int64_t>{10, 11}));
    SGisFrameXMLParams params;
    std::unique_ptr<_tagXMLNode> node = Write(q, &params);
    CGeoLayersArray close;
    close.Add(q);
    ASSERT_TRUE(m_gis->DoCloseLayers(&close, false));

    // The join source is known by another name now; the reference still says "b".
    b->m_name = u"b2"_s;
    SGisFrameXMLParams read;
    auto* opened = CVectorQueryLayer::AsQuery(CGeoLayer::OpenFromXML(node.get(), &read));
    ASSERT_TRUE(opened) << CGisError::GetGisError()->m_text.toStdString();
    // The read records the stored name against the present one; the SQL text is rewritten from
    // such pairs.
    EXPECT_EQ(read.m_layerNames.value(u"b"_s), u"b2"_s);
    // The new name must replace b both in the join and in the condition, while the alias x and the
    // quoted name stay as they were.
    EXPECT_TRUE(opened->m_sqlText.contains(u"FROM \"my layer\" AS x INNER JOIN b2 ON x.N = b2.N"_s))
        << opened->m_sqlText.toStdString();
    EXPECT_EQ(RowUids(opened, 0), left);
    EXPECT_EQ(RowUids(opened, 1), right);
}

}  // namespace
