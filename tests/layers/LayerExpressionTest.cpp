// Layer expressions over stored layers of the independent writer: column resolution over two
// layers, one parse evaluated on every row against python, null bases, the saved row of the
// aggregates, the engine's own expressions, and the velta-sql console tool.
#include "ExpressionTestSupport.h"
#include "model/ObjectTestSupport.h"

#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <map>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// Runs layer expressions against real rows: names resolve to a source and a column, a parsed text
// is evaluated on whichever rows are bound, and the results are compared with a script or with
// direct cell reads. Sources are added first and closed with FinalizeAddSource; rows are then
// bound either by an iterator or by PrepareForIndexLoad followed by one LoadIndex per base layer.
// Query layers and aggregates are driven through the static hooks of CLayerExpression, which the
// tests replace and put back. The last part starts the velta-sql program and checks its CSV output
// and exit codes.
constexpr int kUid = CLayerExpression::kUidColumn;
constexpr int kText = CLayerExpression::kTextColumn;

// Fixture that opens stored layers and keeps them for the length of a test. It owns the layers in
// m_layers, while the engine's list holds plain pointers to the same objects, so a layer has to
// leave that list before it is destroyed.
class LayerExpressionTest : public EngineTest {
protected:
    QTemporaryDir m_dir;
    std::unique_ptr<CVectorCache> m_cache;
    std::unique_ptr<CVectorLoader> m_loader;
    std::vector<std::unique_ptr<CVectorGeoLayer>> m_layers;

    void SetUp() override
    {
        EngineTest::SetUp();
        m_cache = std::make_unique<CVectorCache>(m_gis.get(), CVectorCache::kDefaultMaxSize);
        m_loader = std::make_unique<CVectorLoader>(m_gis.get(), m_cache.get());
        m_gis->SetVectorStore(m_cache.get(), m_loader.get());
    }
    // Order matters: loading ends first, the layers leave the engine before they are destroyed,
    // and the store is detached before the loader and cache go. The base class comes last because
    // the steps above still use m_gis.
    void TearDown() override
    {
        m_loader->FinalizeLayerLoad();
        for (auto& l : m_layers) m_gis->RemoveLayer(l.get());
        m_layers.clear();
        m_gis->SetVectorStore(nullptr, nullptr);
        m_loader.reset();
        m_cache.reset();
        EngineTest::TearDown();
    }
    // Has the script write a layer and returns its base path. A failure is recorded with EXPECT,
    // since ASSERT cannot be used in a function that returns a value; the path is returned even
    // then.
    QString Make(const QString& name, const char* kind)
    {
        const QString base = m_dir.filePath(name);
        EXPECT_EQ(QProcess::execute(u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/layers/make_layer.py"), base,
                                                   QString::fromLatin1(kind)}),
                  0);
        return base;
    }
    // A stored layer opened by the loader, with its own expression, in the engine's list.
    CVectorGeoLayer* Open(const QString& name, const char* kind = "clean")
    {
        auto layer = std::make_unique<CVectorGeoLayer>(m_gis.get());
        layer->m_layerStorage = new CVectorLayerStorageFile(Make(name, kind));
        EXPECT_EQ(m_loader->OpenLayer(layer.get()), nullptr);
        // The expression is made after OpenLayer, when the columns it resolves are known.
        EXPECT_EQ(layer->InitExpression(), nullptr);
        m_gis->AddLayer(layer.get());
        // The vector may move its unique_ptrs as it grows, but the layers stay where they are, so
        // pointers returned earlier remain good until TearDown.
        m_layers.push_back(std::move(layer));
        return m_layers.back().get();
    }
    // Collects the entries of the rows that pass VerifyRecord, in iterator order. Tests use
    // positions in this list as row numbers.
    static std::vector<CVectorObjIndex*> Rows(CVectorGeoLayer* layer)
    {
        std::vector<CVectorObjIndex*> rows;
        std::unique_ptr<CVectorGeoLayer::CIterator> it(layer->CreateIterator());
        for (CVectorObjIndex* e = it->First(); e; e = it->Next())
            if (it->VerifyRecord()) rows.push_back(e);
        return rows;
    }
};

// Builds an expression over three layers, two of which have the same columns and a third without
// geometry, so that bare names can be ambiguous and "_obj" can be missing from one source.
TEST_F(LayerExpressionTest, ColumnResolutionOverTwoLayers)
{
    CVectorGeoLayer* parcels = Open(u"parcels"_s);
    CVectorGeoLayer* roads = Open(u"roads"_s);
    CVectorGeoLayer* plain = Open(u"plain"_s, "attrs_only");
    ASSERT_EQ(parcels->m_name, u"parcels"_s);
    CLayerExpression e(m_gis.get());
    ASSERT_EQ(e.AddSource(parcels, u"p"_s), nullptr);
    ASSERT_EQ(e.AddSource(u"roads"_s, u"R"_s), nullptr);  // by name through the engine
    ASSERT_EQ(e.AddSource(plain, u"a"_s), nullptr);
    ASSERT_EQ(e.AddSource(nullptr, u"n"_s), nullptr);  // ignored
    // An unknown name gives an error and adds no source, and the null layer above is skipped as
    // well, which leaves three sources out of five calls.
    CGisError* unknown = e.AddSource(u"nosuch"_s, QString());
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->m_code, 200);
    EXPECT_EQ(unknown->m_text, u"Слой nosuch не найден!"_s);
    e.FinalizeAddSource();
    ASSERT_EQ(e.GetSourceCount(), 3);
    ASSERT_EQ(e.GetBaseSourceCount(), 3);
    EXPECT_EQ(e.GetBaseSourceLayer(1), roads);
    // Index 3 is one past the last base source; the call throws instead of returning null.
    EXPECT_THROW(e.GetBaseSourceLayer(3), std::invalid_argument);

    // Status 0 means found, 4 not found and 5 ambiguous. Source and column are compared just for
    // status 0.
    struct Case {
        QString name;
        int status, source, column;
    };
    // "Name" exists in parcels and in roads, so the bare form gives 5 and a prefix is needed. The
    // prefix may be the alias or the layer name, in any case. "a._obj" gives 4 because that layer
    // has no geometry, yet bare "_OBJ" is still ambiguous between the other two.
    const Case cases[] = {
        {u"Name"_s, 5, 0, 0},          {u"p.Name"_s, 0, 0, 4},         {u"r.NAME"_s, 0, 1, 4},
        {u"PARCELS.name"_s, 0, 0, 4},  {u"Roads.Area"_s, 0, 1, 2},     {u"a.Номер"_s, 0, 2, 0},
        {u"a.номер"_s, 0, 2, 0},       {u"_uid"_s, 5, 0, 0},           {u"p._UID"_s, 0, 0, kUid},
        {u"r._text"_s, 0, 1, kText},   {u"p._obj"_s, 0, 0, 8},         {u"_OBJ"_s, 5, 0, 0},
        {u"a._obj"_s, 4, 0, 0},        {u"plain._uid"_s, 0, 2, kUid},  {u"x.Name"_s, 4, 0, 0},
        {u"nosuch"_s, 4, 0, 0},        {u"p.Name.x"_s, 4, 0, 0},
    };
    for (const Case& c : cases) {
        int source = -1, column = -1;
        // The last argument picks the scope: -1 searches the top-level sources, while a source
        // number searches the sources expanded from that one, as the query test below does.
        EXPECT_EQ(e.FindColumn(c.name, &source, &column, -1), c.status) << c.name.toStdString();
        if (c.status == 0) {
            EXPECT_EQ(source, c.source) << c.name.toStdString();
            EXPECT_EQ(column, c.column) << c.name.toStdString();
        }
    }
    // Parse statuses, and what a parse records.
    CLayerExpressionParseData* raw = nullptr;
    EXPECT_EQ(e.GetParseData(u"Name + 1"_s, &raw, nullptr), 5);
    // A failed parse leaves the output pointer null, so there is nothing to free.
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(e.GetParseData(u"nosuch"_s, &raw, nullptr), 4);
    ASSERT_EQ(e.GetParseData(u"p.Номер + sum(r.Area) + p.Номер"_s, &raw, nullptr), 0);
    std::unique_ptr<CLayerExpressionParseData> data(raw);
    // One entry per reference, not per distinct column: the same column written twice counts
    // twice. Entry 1 is the one inside sum(), base 1, column 2.
    ASSERT_EQ(data->m_optimize.size(), 3u);
    EXPECT_EQ(data->m_optimize[1].base, 1);
    EXPECT_EQ(data->m_optimize[1].column, 2);
    ASSERT_EQ(data->m_aggregation.size(), 3u);
    EXPECT_EQ(data->m_aggregation[0].source, 0);
    EXPECT_EQ(data->m_aggregation[0].aggregationFlag, 0);
    EXPECT_EQ(data->m_aggregation[1].source, 1);
    EXPECT_EQ(data->m_aggregation[1].column, 2);
    // The flag marks a reference inside an aggregate; the plain reference before it has 0.
    EXPECT_EQ(data->m_aggregation[1].aggregationFlag, 1);
    CExpressionTerm::SParseInfo info;
    data->GetParseInfo(&info);
    EXPECT_EQ(info.attrValues, 1);
    EXPECT_EQ(info.objGeometry, 0);
    ASSERT_EQ(e.GetParseData(u"GetObjType(p._obj)"_s, &raw, nullptr), 0);
    // The pointer now holds the second parse, and reset() frees the first. This text reads
    // geometry and no attribute, so the two info flags swap places.
    data.reset(raw);
    CExpressionTerm::SParseInfo objInfo;
    data->GetParseInfo(&objInfo);
    EXPECT_EQ(objInfo.objGeometry, 1);
    EXPECT_EQ(objInfo.attrValues, 0);
    EXPECT_EQ(objInfo.function, 1);

    // Only the first source takes part under a limit of 1.
    e.SetSourceLimit(1);
    int source = -1, column = -1;
    EXPECT_EQ(e.FindColumn(u"Name"_s, &source, &column, -1), 0);
    EXPECT_EQ(source, 0);
    // A limit of 0 means no limit, and the name is ambiguous again.
    e.SetSourceLimit(0);
    EXPECT_EQ(e.FindColumn(u"Name"_s, &source, &column, -1), 5);

    // Abstract mode keeps sources by name and resolves every column to (0, 0).
    CLayerExpression abstract(m_gis.get());
    // Set before AddSource: in the ordinary mode the same unknown layer name was refused with code
    // 200.
    abstract.SetAbstractMode();
    ASSERT_EQ(abstract.AddSource(u"nosuch"_s, u"t"_s), nullptr);
    abstract.FinalizeAddSource();
    EXPECT_EQ(abstract.GetSource(0).name, u"nosuch"_s);
    EXPECT_EQ(abstract.FindColumn(u"t.anything"_s, &source, &column, -1), 0);
    EXPECT_EQ(source, 0);
    EXPECT_EQ(column, 0);
    // With no layers behind the sources there are no rows to save, and the result is null.
    EXPECT_EQ(abstract.GetIndexVector(), nullptr);
}

// One parse per expression, evaluated on every live row through the layer's own expression and
// the iterator's row binding, against the values python works out from the writer's rules.
TEST_F(LayerExpressionTest, OneParseOnEveryRowMatchesPython)
{
    // The layer has to be written first, because the script started below reads the same files.
    CVectorGeoLayer* layer = Open(u"parcels"_s);
    QProcess python;
    python.start(u"/usr/bin/python3"_s, {QStringLiteral(VELTA_TEST_DATA "/expr/layer_rows.py"), m_dir.filePath(u"parcels"_s)});
    ASSERT_TRUE(python.waitForFinished());
    ASSERT_EQ(python.exitCode(), 0);
    const QJsonObject expected = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    ASSERT_GE(expected.size(), 10);
    // The position in this list is the index into the script's array for a row. Adding or moving a
    // text means changing the script as well, and the check for k == 3 further down.
    const QStringList texts = {
        u"Номер * 2 + Area"_s,
        u"StrUpper(Name) + \"|\" + Code"_s,
        u"_uid - 1000"_s,
        u"Area > 146 and StrFind(Name, \"3\") >= 0"_s,
        u"GetObjType(_obj)"_s,
        u"_text"_s,
        u"GetObjTypeStr(_obj) + \";\" + round(Area, 0.5)"_s,
    };
    CLayerExpression* expression = layer->GetLayerExpressionBase();
    ASSERT_NE(expression, nullptr);
    for (qsizetype k = 0; k < texts.size(); ++k) {
        SCOPED_TRACE(texts[k].toStdString());
        CLayerExpressionParseData* raw = nullptr;
        ASSERT_EQ(expression->GetParseData(texts[k], &raw, nullptr), 0);
        std::unique_ptr<CLayerExpressionParseData> data(raw);
        std::unique_ptr<CVectorGeoLayer::CIterator> it(layer->CreateIterator());
        int rows = 0, ones = 0;
        for (CVectorObjIndex* e = it->First(); e; e = it->Next()) {
            if (!it->VerifyRecord()) continue;
            // Binds the iterator's row to the layer's expression. The parsed data holds no row
            // itself, so without this step the evaluation would not follow the iterator.
            ASSERT_EQ(it->PrepareRowForWork(), nullptr);
            CValue v;
            ASSERT_EQ(expression->EvaluateParseData(data.get(), &v), 0) << e->m_uid;
            const QJsonValue want = expected.value(QString::number(e->m_uid)).toArray().at(k);
            if (want.isNull())
                EXPECT_TRUE(v.IsNull()) << e->m_uid;
            else
                EXPECT_EQ(v.GetAsString(nullptr), want.toString()) << e->m_uid;
            ones += v.GetAsString(nullptr) == u"1"_s;
            ++rows;
        }
        // As many live rows as the script listed, so none was skipped on either side.
        EXPECT_EQ(rows, expected.size());
        if (k == 3) {
            EXPECT_GT(ones, 0);  // the condition is true on some rows and false on others
            EXPECT_LT(ones, rows);
        }
    }
}

// A query source expands into its base layers through the query-layer calls; here a stand-in
// kind-3 layer over parcels and roads with one expression column and one base column.
CVectorGeoLayer* g_queryBases[2] = {nullptr, nullptr};
// Hooks are plain function pointers and cannot capture, so the layers they answer for are kept in
// globals.
CVectorGeoLayer* g_query = nullptr;

// Follows one query source from its expansion, through resolution inside it, to evaluation on rows
// bound to its base layers.
TEST_F(LayerExpressionTest, QuerySourcesExpandIntoTheirBaseLayers)
{
    CVectorGeoLayer* parcels = Open(u"parcels"_s);
    CVectorGeoLayer* roads = Open(u"roads"_s);
    CVectorGeoLayer query(m_gis.get());
    query.m_name = u"q"_s;
    query.m_type = CGeoLayer::TYPE_QUERY;
    query.m_attrDescription.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, u"Total"_s));
    query.m_attrDescription.AddField(CAttrField(ATTRTYPE_STRING, 0, u"RoadName"_s));
    g_queryBases[0] = parcels;
    g_queryBases[1] = roads;
    g_query = &query;
    // The hooks are shared by the process; the copy is put back at the end of the test.
    const CLayerExpression::SQueryLayerHooks saved = CLayerExpression::sm_queryHooks;
    auto& h = CLayerExpression::sm_queryHooks;
    // The converted pointer is just a token: the other hooks installed here ignore it and answer
    // from the globals.
    h.asQueryLayer = [](CVectorGeoLayer* l) {
        return l == g_query ? reinterpret_cast<CVectorQueryLayer*>(l) : nullptr;
    };
    h.sourceCount = [](CVectorQueryLayer*) { return 2; };
    h.sourceLayer = [](CVectorQueryLayer*, int i) { return g_queryBases[i]; };
    // Two kinds of answer: true with a text for a computed column, or false with a table and a
    // column for one taken straight from a base layer. RoadName is column 4 of table 1, that is,
    // the name in roads.
    h.columnExpression = [](CVectorQueryLayer*, int column, QString* text, int* table, int* baseColumn) {
        if (column == 0) {
            *text = u"parcels.Номер * 1000 + Номер"_s;  // the bare name is ambiguous among its sources
            return true;
        }
        *table = 1;
        *baseColumn = 4;
        return false;
    };
    CLayerExpression e(m_gis.get());
    ASSERT_EQ(e.AddSource(parcels, u"p"_s), nullptr);
    ASSERT_EQ(e.AddSource(&query, u"Q"_s), nullptr);
    e.FinalizeAddSource();
    // Source 0 is p, 1 is the query, 2 and 3 are its parcels and roads. The query has no rows of
    // its own, so the base sources are three: 0 for p, 1 and 2 for the query's two layers. That is
    // why source 3 starts at base 2.
    ASSERT_EQ(e.GetSourceCount(), 4);
    EXPECT_EQ(e.GetSource(2).parent, 1);
    EXPECT_EQ(e.GetSource(3).layer, roads);
    EXPECT_EQ(e.GetSource(3).firstBase, 2);
    ASSERT_EQ(e.GetBaseSourceCount(), 3);
    EXPECT_EQ(e.GetBaseSourceLayer(1), parcels);
    EXPECT_EQ(e.GetBaseSourceLayer(2), roads);
    int source = -1, column = -1;
    EXPECT_EQ(e.FindColumn(u"Номер"_s, &source, &column, -1), 0);  // expanded sources are not top-level
    EXPECT_EQ(source, 0);
    EXPECT_EQ(e.FindColumn(u"roads.Name"_s, &source, &column, 1), 0);
    EXPECT_EQ(source, 3);
    // Inside the query both layers have this column, so the bare name is ambiguous there although
    // it was unique at the top level.
    EXPECT_EQ(e.FindColumn(u"Номер"_s, &source, &column, 1), 5);
    CLayerExpressionParseData* raw = nullptr;
    // The ambiguity sits in the text of the column Total, and its status comes out of the outer
    // parse unchanged.
    EXPECT_EQ(e.GetParseData(u"Q.Total"_s, &raw, nullptr), 5);
    // The same hook with both names qualified, so the column can now be parsed.
    h.columnExpression = [](CVectorQueryLayer*, int column, QString* text, int* table, int* baseColumn) {
        if (column == 0) {
            *text = u"parcels.Номер * 1000 + roads.Номер"_s;
            return true;
        }
        *table = 1;
        *baseColumn = 4;
        return false;
    };
    ASSERT_EQ(e.GetParseData(u"Q.Total + Q.RoadName + p._uid"_s, &raw, nullptr), 0);
    std::unique_ptr<CLayerExpressionParseData> data(raw);
    // Total brings two references, parcels at base 1 and roads at base 2. RoadName adds one more
    // at base 2, and p._uid makes the fourth.
    ASSERT_EQ(data->m_optimize.size(), 4u);
    EXPECT_EQ(data->m_optimize[0].base, 1);
    EXPECT_EQ(data->m_optimize[1].base, 2);
    EXPECT_EQ(data->m_optimize[2].base, 2);  // the base column lands on roads
    EXPECT_EQ(data->m_optimize[2].column, 4);
    EXPECT_EQ(data->m_aggregation.size(), 3u);  // only the top-level references

    const std::vector<CVectorObjIndex*> p = Rows(parcels), r = Rows(roads);
    // One LoadIndex per base source, in base order. The two parcels bases get different rows, so a
    // column of the query that read p's base instead of its own would take p[0] in place of p[1].
    e.PrepareForIndexLoad();
    e.LoadIndex(p[0]);
    e.LoadIndex(p[1]);
    e.LoadIndex(r[2]);
    CLayerExpressionParseData* rawName = nullptr;
    // Parsed after the rows were loaded: parsing leaves the bound rows alone.
    ASSERT_EQ(e.GetParseData(u"Q.RoadName"_s, &rawName, nullptr), 0);
    std::unique_ptr<CLayerExpressionParseData> name(rawName);
    CLayerExpressionParseData* rawTotal = nullptr;
    ASSERT_EQ(e.GetParseData(u"q.total"_s, &rawTotal, nullptr), 0);
    std::unique_ptr<CLayerExpressionParseData> total(rawTotal);
    CValue v;
    ASSERT_EQ(e.EvaluateParseData(name.get(), &v), 0);
    EXPECT_EQ(v.GetAsString(nullptr), roads->AttrGetAsString(r[2], 4));
    ASSERT_EQ(e.EvaluateParseData(total.get(), &v), 0);
    EXPECT_EQ(v.GetAsDouble(), double(parcels->AttrGetAsInt64(p[1], 0) * 1000 + roads->AttrGetAsInt64(r[2], 0)));
    CLayerExpression::sm_queryHooks = saved;
    g_query = nullptr;
}

// Two sources, of which one has no row at first, as in a join without a match; then saving and
// restoring the bound rows.
TEST_F(LayerExpressionTest, NullBaseAndSavedRows)
{
    CVectorGeoLayer* parcels = Open(u"parcels"_s);
    CVectorGeoLayer* roads = Open(u"roads"_s);
    CLayerExpression e(m_gis.get());
    ASSERT_EQ(e.AddSource(parcels, u"p"_s), nullptr);
    ASSERT_EQ(e.AddSource(roads, u"r"_s), nullptr);
    e.FinalizeAddSource();
    const std::vector<CVectorObjIndex*> rows = Rows(parcels);
    ASSERT_GE(rows.size(), 3u);
    auto parse = [&](const QString& text) {
        CLayerExpressionParseData* raw = nullptr;
        EXPECT_EQ(e.GetParseData(text, &raw, nullptr), 0) << text.toStdString();
        return std::unique_ptr<CLayerExpressionParseData>(raw);
    };
    // With roads unbound the second term is null and adds nothing: the result equals the UID and
    // keeps the int64 type.
    auto sum = parse(u"p._uid + r.Номер"_s);
    auto missing = parse(u"r.Area"_s);
    auto condition = parse(u"r.Area = 0 or r.Area <> 0"_s);
    e.PrepareForIndexLoad();
    e.LoadIndex(rows[1]);
    e.LoadIndex(nullptr);  // the row has no object in roads
    e.LoadIndex(rows[2]);  // past the last base: ignored
    CValue v;
    EXPECT_EQ(e.EvaluateParseData(sum.get(), &v), 0);
    EXPECT_EQ(v.GetType(), 4);
    EXPECT_EQ(v.GetInt64(), rows[1]->m_uid);
    EXPECT_EQ(e.EvaluateParseData(missing.get(), &v), 0);
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(e.EvaluateParseData(condition.get()), 1);  // a null column compares false, "<>" too

    // The saved rows come as a new array that the caller has to free, with one element per base
    // source, null included.
    std::unique_ptr<CVectorObjIndex*[]> saved(e.GetIndexVector());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved[0], rows[1]);
    EXPECT_EQ(saved[1], nullptr);
    e.PrepareForIndexLoad();
    e.LoadIndex(rows[0]);
    e.LoadIndex(rows[0]);
    // With entries bound to both bases the condition holds. In this form 0 means true and 1 means
    // false, the reverse of a C condition.
    EXPECT_EQ(e.EvaluateParseData(condition.get()), 0);
    // Brings back the saved pair in one call, and the sum gives the UID of rows[1] again instead
    // of that of rows[0].
    e.SetIndexVector(saved.get());
    EXPECT_EQ(e.EvaluateParseData(sum.get(), &v), 0);
    EXPECT_EQ(v.GetInt64(), rows[1]->m_uid);
}

// The aggregates walk rows that a query layer binds; here a stand-in binds the rows of a
// vector layer through the query hooks, and the results are checked against direct reads.
CLayerExpression* g_aggregateExpression = nullptr;
std::vector<CVectorObjIndex*>* g_aggregateRows = nullptr;

// Gives the expression a list of row positions and checks that an aggregate visits exactly those
// rows, in that order, and then returns to the row that was current before.
TEST_F(LayerExpressionTest, AggregatesWalkTheirRowsAndRestoreTheCurrentOne)
{
    CVectorGeoLayer* layer = Open(u"parcels"_s);
    CLayerExpression* e = layer->GetLayerExpressionBase();
    std::vector<CVectorObjIndex*> rows = Rows(layer);
    ASSERT_GE(rows.size(), 5u);
    const CLayerExpression::SQueryLayerHooks saved = CLayerExpression::sm_queryHooks;
    g_aggregateExpression = e;
    g_aggregateRows = &rows;
    // Binds the row with the given number, or returns an error past the end, which the test uses
    // later to make a walk fail.
    CLayerExpression::sm_queryHooks.prepareRowForWork = [](CVectorQueryLayer*, int row) -> CGisError* {
        if (row >= int(g_aggregateRows->size())) return CGisError::Error(3, u"no such row");
        g_aggregateExpression->PrepareForIndexLoad();
        g_aggregateExpression->LoadIndex((*g_aggregateRows)[size_t(row)]);
        return nullptr;
    };
    int positions[] = {4, 1, 3};  // rows in this order
    // The bounds 0 and 2 are both included, so three rows take part: 4, 1 and 3.
    e->SetParamForAggregateFunctions(nullptr, positions, 0, 2);

    double areas[3];
    QString names;
    // Reads the expected cells directly, in the order of positions; for the joined names the order
    // is part of the result.
    for (int i = 0; i < 3; ++i) {
        bool isNull = true;
        CValue cell;
        ASSERT_EQ(layer->GetAttrValue(rows[size_t(positions[i])], 2, isNull, &cell), nullptr);
        areas[i] = cell.GetAsDouble();
        ASSERT_EQ(layer->GetAttrValue(rows[size_t(positions[i])], 4, isNull, &cell), nullptr);
        names += cell.GetAsString(nullptr);
    }
    // Parses and evaluates one text. A caller that passes a status pointer checks the status
    // itself; otherwise anything but 0 fails the test.
    auto eval = [&](const QString& text, int* status = nullptr) {
        CLayerExpressionParseData* raw = nullptr;
        EXPECT_EQ(e->GetParseData(text, &raw, nullptr), 0) << text.toStdString();
        std::unique_ptr<CLayerExpressionParseData> data(raw);
        CValue v;
        const int s = e->EvaluateParseData(data.get(), &v);
        if (status) *status = s;
        else EXPECT_EQ(s, 0) << text.toStdString();
        return v;
    };
    // Row 0 is not among the positions, so a walk that left its last row bound would be noticed
    // below.
    layer->PrepareRowForWork(rows[0]);
    EXPECT_EQ(eval(u"count(1)"_s).GetAsDouble(), 3.0);
    EXPECT_DOUBLE_EQ(eval(u"sum(Area)"_s).GetAsDouble(), areas[0] + areas[1] + areas[2]);
    EXPECT_DOUBLE_EQ(eval(u"avg(Area * 2)"_s).GetAsDouble(), 2 * (areas[0] + areas[1] + areas[2]) / 3);
    EXPECT_DOUBLE_EQ(eval(u"max(Area)"_s).GetAsDouble(), std::max({areas[0], areas[1], areas[2]}));
    EXPECT_DOUBLE_EQ(eval(u"min(Area)"_s).GetAsDouble(), std::min({areas[0], areas[1], areas[2]}));
    EXPECT_EQ(eval(u"sum(Name)"_s).GetAsString(nullptr), names);  // texts concatenate
    EXPECT_EQ(eval(u"max(_uid)"_s).GetInt64(), rows[4]->m_uid);
    // The current row is back after the walk.
    bool isNull = true;
    CValue first;
    ASSERT_EQ(layer->GetAttrValue(rows[0], 2, isNull, &first), nullptr);
    // The product is 0, which leaves the plain Area read after the walk. It has to be that of row
    // 0, not that of row 3, where the walk ended.
    EXPECT_DOUBLE_EQ(eval(u"sum(Area) * 0 + Area"_s).GetAsDouble(), first.GetAsDouble());
    int status = 0;
    // The argument itself fails to evaluate, and the aggregate passes the failure on as status 1.
    eval(u"sum(SetVar(1))"_s, &status);
    EXPECT_EQ(status, 1);
    // Position 99 lies past the rows, so the hook returns an error in the middle of the walk, and
    // the aggregate fails instead of summing what it has.
    int beyond[] = {0, 99};
    e->SetParamForAggregateFunctions(nullptr, beyond, 0, 1);
    eval(u"sum(Area)"_s, &status);
    EXPECT_EQ(status, 1);
    // The last bound lies below the first: an empty range, which gives null with status 0, not
    // zero.
    e->SetParamForAggregateFunctions(nullptr, beyond, 0, -1);
    EXPECT_TRUE(eval(u"sum(Area)"_s).IsNull());
    CLayerExpression::sm_queryHooks = saved;
    g_aggregateExpression = nullptr;
    g_aggregateRows = nullptr;
}

// Checks that layers made by the engine itself, opened or temporary, come with an expression whose
// base source 0 is the layer, without a call to InitExpression as in Open().
TEST_F(LayerExpressionTest, EngineLayersHaveTheirOwnExpression)
{
    CVectorGeoLayer* opened = nullptr;
    ASSERT_EQ(m_gis->OpenVectorLayer(CVectorLayerStorageFile(Make(u"opened"_s, "clean")), &opened), nullptr);
    ASSERT_NE(opened, nullptr);
    CLayerExpression* e = opened->GetLayerExpressionBase();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetBaseSourceLayer(0), opened);
    std::unique_ptr<CVectorGeoLayer::CIterator> it(opened->CreateIterator());
    ASSERT_NE(it->First(), nullptr);
    ASSERT_EQ(it->PrepareRowForWork(), nullptr);
    CLayerExpressionParseData* raw = nullptr;
    ASSERT_EQ(e->GetParseData(u"opened._uid"_s, &raw, nullptr), 0);
    std::unique_ptr<CLayerExpressionParseData> data(raw);
    CValue v;
    EXPECT_EQ(e->EvaluateParseData(data.get(), &v), 0);
    // The iterator's row was bound through the layer's own expression, so the qualified "_uid" has
    // to match the iterator's id.
    EXPECT_EQ(v.GetInt64(), it->GetId());

    CVectorGeoLayer* temporary = m_gis->CreateTemporaryGeoLayer(u"scratch"_s, nullptr);
    ASSERT_NE(temporary, nullptr);
    ASSERT_NE(temporary->GetLayerExpressionBase(), nullptr);
    EXPECT_EQ(temporary->GetLayerExpressionBase()->GetBaseSourceLayer(0), temporary);

    // A revert rebuilds the layer in place, with a new expression over it.
    CGeoLayersArray set;
    set.Add(opened);
    m_gis->DoRevertLayers(&set);
    ASSERT_NE(opened->GetLayerExpressionBase(), nullptr);
    EXPECT_EQ(opened->GetLayerExpressionBase()->GetBaseSourceLayer(0), opened);
    // These layers are not in m_layers, so the test takes them off the engine's list, ends the
    // loading and deletes them itself.
    m_gis->RemoveLayer(opened);
    m_gis->RemoveLayer(temporary);
    m_loader->FinalizeLayerLoad();
    delete opened;
    delete temporary;
}

// ---- velta-sql ---------------------------------------------------------------------------------

struct SRun {
    int exitCode = -1;
    QByteArray out, err;
};

// Needs no engine: the program runs as its own process on files in the temporary directory.
class VeltaSqlTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    SRun Run(const QStringList& args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Data and configuration folders point into the temporary directory, so the settings of
        // whoever runs the tests cannot change the output.
        env.insert(u"XDG_DATA_HOME"_s, m_dir.filePath(u"data"_s));
        env.insert(u"XDG_CONFIG_HOME"_s, m_dir.filePath(u"config"_s));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VELTA_BIN_DIR "/velta-sql"), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }
};

// Covers CSV quoting, the difference between null and empty text, and the exit codes: 0 for a
// result, 1 for an expression that fails, 2 for bad arguments or a layer that cannot be opened.
TEST_F(VeltaSqlTest, PrintsCsvAndExitCodes)
{
    const QString base = m_dir.filePath(u"parcels"_s);
    ASSERT_EQ(QProcess::execute(u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/layers/make_layer.py"), base, u"clean"_s}), 0);
    QProcess python;
    python.start(u"/usr/bin/python3"_s, {QStringLiteral(VELTA_TEST_DATA "/expr/layer_rows.py"), base});
    ASSERT_TRUE(python.waitForFinished());
    const QJsonObject expected = QJsonDocument::fromJson(python.readAllStandardOutput()).object();

    // Per row: UID, value; a null value is an empty field, a text with CR LF is quoted.
    SRun r = Run({u"-l"_s, base, u"--expr"_s, u"_text"_s});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QString want;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        // Index 5 is the "_text" entry in the list of expressions that the script evaluates.
        const QJsonValue v = it.value().toArray().at(5);
        want += it.key() + u',' + (v.isNull() ? QString() : u'"' + v.toString() + u'"') + u"\r\n"_s;
    }
    // JSON objects keep their keys sorted; the UIDs have four digits, so text order is UID order.
    EXPECT_EQ(QString::fromUtf8(r.out), want);

    // The expression joins a,"b" and 1. The comma and the quotes force the field into quotes, and
    // the inner quotes are doubled.
    r = Run({u"--expr"_s, u"\"a,\\\"b\\\"\" + 1"_s});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "\"a,\"\"b\"\"1\"\r\n");
    // An empty text prints as a pair of quotes, while a null, as from sum(1) with no rows, prints
    // as nothing. A reader of the CSV can thus tell them apart.
    r = Run({u"--expr"_s, u"''"_s});
    EXPECT_EQ(r.out, "\"\"\r\n");
    r = Run({u"--expr"_s, u"sum(1)"_s});
    EXPECT_EQ(r.out, "\r\n");
    r = Run({u"--expr"_s, u"6 * 7"_s});
    EXPECT_EQ(r.out, "42\r\n");

    // A failed parse leaves standard output empty and puts the reason on standard error, so a
    // script cannot mistake it for a result.
    r = Run({u"-l"_s, base, u"--expr"_s, u"nosuch + 1"_s});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains("cant find column")) << r.err.toStdString();
    r = Run({u"--expr"_s, u"SetVar(1)"_s});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("FALSE"));
    r = Run({u"-l"_s, m_dir.filePath(u"missing"_s), u"--expr"_s, u"1"_s});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.isEmpty());
    // No arguments, an option without its value and an unknown option all end with 2, even when a
    // usable expression follows.
    EXPECT_EQ(Run({}).exitCode, 2);
    EXPECT_EQ(Run({u"--expr"_s}).exitCode, 2);
    EXPECT_EQ(Run({u"-x"_s, u"--expr"_s, u"1"_s}).exitCode, 2);
}

}  // namespace
