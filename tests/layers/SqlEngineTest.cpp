// SQL statements run over small layers, SELECT results compared with SQLite on the same rows.
#include "common/QtPrinters.h"
#include "QueryLayerSupport.h"

#include "core/GisFrameXMLParams.h"
#include "core/GisMain.h"
#include "core/undo/Undo.h"
#include "foundation/error/GisError.h"
#include "layers/LayerExpression.h"
#include "layers/sql/SQLEngine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

using Rows = std::vector<QStringList>;

// Runs statements through CSQLEngine over small layers and compares the rows read back with
// SQLite's answer, with a second evaluation path of the engine, or with values written out by
// hand. SetUp prepares three layers whose keys overlap only in part. Ours serves SELECTs that
// store their rows in "res" and drops that layer again, while Run hands the error to the test and
// leaves results in place. A change made to a layer has to be repeated on SQLite with Exec before
// the two are compared. The last tests start the command-line tool as a separate process and check
// its output and exit code.
class SqlEngineTest : public query_test::QuerySqliteTest {
protected:
    CVectorGeoLayer* m_a = nullptr;
    CVectorGeoLayer* m_b = nullptr;
    CVectorGeoLayer* m_c = nullptr;

    void SetUp() override
    {
        QuerySqliteTest::SetUp();
        // Keys with gaps and repeats, so that joins match some rows several times and others not.
        m_a = Layer(u"a"_s, {{1, u"one"_s}, {2, u"two"_s}, {3, u"three"_s}, {4, u"four"_s}, {2, u"deux"_s}});
        // Joining a and b on N gives four rows: "two" and "deux" with b2, "three" with b3 and b3x.
        // LEFT adds "one" and "four" for six, RIGHT adds b5 for five, and FULL has seven.
        m_b = Layer(u"b"_s, {{2, u"b2"_s}, {3, u"b3"_s}, {3, u"b3x"_s}, {5, u"b5"_s}});
        // c shares 3 and 5 with b but only 3 with a, so a three-way join loses or pads rows at the
        // third step too.
        m_c = Layer(u"c"_s, {{3, u"c3"_s}, {5, u"c5"_s}, {6, u"c6"_s}});
    }
    // Runs the statement into a kept result "res" and reads it back; the result is dropped.
    Rows Ours(const QString& sql, QString* error = nullptr)
    {
        CSQLEngine engine;
        // No undo recording and no kept result by default. The statement must therefore end in
        // INTO res, or there is no layer to read back below.
        engine.SetParams(nullptr, false);
        if (CGisError* e = engine.Execute(sql)) {
            if (error) *error = e->m_text;
            // A failed statement marks the test as failed but does not abort it. The caller gets
            // an empty list and goes on, so settings it changed before the call can still be put
            // back.
            ADD_FAILURE() << sql.toStdString() << ": " << e->m_text.toStdString();
            return {};
        }
        auto* q = CVectorQueryLayer::AsQuery(m_gis->GetLayerByName(u"res"_s));
        if (!q) {
            ADD_FAILURE() << "no result";
            return {};
        }
        Rows rows;
        for (int row : ValidRows(q)) {
            QStringList r;
            for (int c = 0; c < q->GetAttrColumnsCount(); ++c) r << Cell(q, row, c);
            rows.push_back(r);
        }
        // Taking the layer out of m_gis does not free it, hence the separate delete. Removal also
        // frees the name: a later INTO res would otherwise be refused because the layer already
        // exists.
        m_gis->RemoveLayer(q);
        delete q;
        return rows;
    }
    // Returns the engine's error, or null on success, without recording a test failure, so
    // refusals can be checked too. With an undo instance the changes can be taken back; a layer
    // made by INTO stays in m_gis.
    CGisError* Run(const QString& sql, CUndoInstance* undo = nullptr)
    {
        CSQLEngine engine;
        engine.SetParams(undo, false);
        return engine.Execute(sql);
    }
};

TEST_F(SqlEngineTest, SelectMatchesSqlite)
{
    // Ours, then SQLite's form of the same statement (ours writes the result INTO res).
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"SELECT N, NAME FROM a WHERE N > 1 AND N < 4 INTO res", u"SELECT N, NAME FROM a WHERE N > 1 AND N < 4"},
        {u"SELECT N, NAME FROM b INTO res", u"SELECT * FROM b"},
        {u"SELECT a.NAME, b.NAME FROM a JOIN b ON a.N = b.N INTO res", u"SELECT a.NAME, b.NAME FROM a JOIN b ON a.N = b.N"},
        {u"SELECT a.NAME, b.NAME FROM a INNER JOIN b ON a.N = b.N WHERE b.N > 2 INTO res",
         u"SELECT a.NAME, b.NAME FROM a INNER JOIN b ON a.N = b.N WHERE b.N > 2"},
        {u"SELECT a.NAME, b.NAME FROM a LEFT JOIN b ON a.N = b.N INTO res",
         u"SELECT a.NAME, b.NAME FROM a LEFT JOIN b ON a.N = b.N"},
        {u"SELECT a.NAME, b.NAME FROM a RIGHT JOIN b ON a.N = b.N INTO res",
         u"SELECT a.NAME, b.NAME FROM a RIGHT JOIN b ON a.N = b.N"},
        {u"SELECT a.NAME, b.NAME FROM a FULL OUTER JOIN b ON a.N = b.N INTO res",
         u"SELECT a.NAME, b.NAME FROM a FULL OUTER JOIN b ON a.N = b.N"},
        // Padded rows pass the WHERE of their step, the missing side null.
        {u"SELECT a.NAME, b.NAME FROM a LEFT JOIN b ON a.N = b.N WHERE a.N <> 4 INTO res",
         u"SELECT a.NAME, b.NAME FROM a LEFT JOIN b ON a.N = b.N WHERE a.N <> 4"},
        {u"SELECT a.NAME, b.NAME FROM a, b WHERE a.N < b.N INTO res", u"SELECT a.NAME, b.NAME FROM a, b WHERE a.N < b.N"},
        {u"SELECT x.NAME, y.NAME FROM a AS x, b AS y INTO res", u"SELECT x.NAME, y.NAME FROM a AS x, b AS y"},
        // The WHERE names the second and third sources: it applies at the third step.
        {u"SELECT a.NAME, b.NAME, c.NAME FROM a JOIN b ON a.N = b.N, c WHERE b.N = c.N INTO res",
         u"SELECT a.NAME, b.NAME, c.NAME FROM a JOIN b ON a.N = b.N, c WHERE b.N = c.N"},
        {u"SELECT a.NAME, b.NAME, c.NAME FROM a LEFT JOIN b ON a.N = b.N LEFT JOIN c ON b.N = c.N INTO res",
         u"SELECT a.NAME, b.NAME, c.NAME FROM a LEFT JOIN b ON a.N = b.N LEFT JOIN c ON b.N = c.N"},
    };
    for (const auto& [ours, theirs] : cases) {
        SCOPED_TRACE(QString::fromUtf16(ours).toStdString());
        // Both sides are sorted because SQL promises no row order without ORDER BY. Repeated rows
        // still count, so a join that drops or doubles a match is noticed.
        EXPECT_EQ(Sorted(Ours(QString::fromUtf16(ours))), Sorted(Sqlite(QString::fromUtf16(theirs))));
    }
}

// Layer a has N = 1, 2, 3, 4, 2, so the group for 2 has count 2, sum 4, min "deux" and max "two".
// Without GROUP BY the single row is 5, 12, 2.4, 1, 4. In the join both groups count 2: two rows
// of a meet b2, and "three" meets two rows of b.
TEST_F(SqlEngineTest, GroupingMatchesSqlite)
{
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"SELECT N, count(N), sum(N), min(NAME), max(NAME) FROM a GROUP BY N INTO res",
         u"SELECT N, count(N), sum(N), min(NAME), max(NAME) FROM a GROUP BY N"},
        {u"SELECT count(N), sum(N), avg(N), min(N), max(N) FROM a INTO res",
         u"SELECT count(N), sum(N), avg(N), min(N), max(N) FROM a"},
        {u"SELECT b.N, count(a.N) FROM a JOIN b ON a.N = b.N GROUP BY b.N INTO res",
         u"SELECT b.N, count(a.N) FROM a JOIN b ON a.N = b.N GROUP BY b.N"},
        // Over no rows: with GROUP BY nothing, without it one row.
        {u"SELECT N, count(N) FROM a WHERE N > 100 GROUP BY N INTO res",
         u"SELECT N, count(N) FROM a WHERE N > 100 GROUP BY N"},
        {u"SELECT count(N) FROM a WHERE N > 100 INTO res", u"SELECT count(N) FROM a WHERE N > 100"},
    };
    for (const auto& [ours, theirs] : cases) {
        SCOPED_TRACE(QString::fromUtf16(ours).toStdString());
        EXPECT_EQ(Sorted(Ours(QString::fromUtf16(ours))), Sorted(Sqlite(QString::fromUtf16(theirs))));
    }
    // The ORDER BY of a grouped SELECT reads the group table's columns by the items' aliases.
    EXPECT_EQ(Ours(u"SELECT N, count(N) AS k FROM a GROUP BY N ORDER BY N DESC INTO res"_s),
              Sqlite(u"SELECT N, count(N) AS k FROM a GROUP BY N ORDER BY N DESC"_s));
    // The group table goes with its result.
    EXPECT_EQ(m_gis->GetLayerByName(u"querytemp"_s), nullptr);
}

// Groups formed by hashing and aggregates summed in one walk give the rows, their order and
// their values of the row-by-row reference: text and number keys, texts summed, expressions.
TEST_F(SqlEngineTest, GroupingAgreesWithTheRowByRowReference)
{
    // Keys repeat out of order, some numbers are negative or zero, and some names differ only in
    // case, so both paths must agree on which rows belong together and which group comes first.
    Layer(u"g"_s, {{3, u"b"_s}, {1, u"a"_s}, {2, u"B"_s}, {3, u"a"_s}, {1, u"b"_s}, {-2, u"c"_s}, {2, u"a"_s},
                  {3, u"A"_s}, {0, u"b"_s}, {1, u"c"_s}, {-2, u"a"_s}, {2, u""_s}});
    const char16_t* cases[] = {
        u"SELECT NAME, count(N), sum(N), avg(N), min(N), max(N) FROM g GROUP BY NAME INTO res",
        u"SELECT N, sum(NAME), min(NAME), max(NAME), count(NAME) FROM g GROUP BY N INTO res",
        u"SELECT N, sum(N * 2) + 1, avg(N) * 10, sum(N / 4), count(NAME) FROM g GROUP BY N INTO res",
        u"SELECT NAME, sum(N) / count(N), max(N > 1) FROM g GROUP BY NAME INTO res",
        u"SELECT count(N), sum(N), avg(N), min(NAME), sum(NAME) FROM g INTO res",
        u"SELECT N, avg(N) FROM g WHERE N > 100 GROUP BY N INTO res",
        u"SELECT NAME, sum(N) FROM g WHERE N <> 1 GROUP BY NAME ORDER BY NAME DESC INTO res",
        u"SELECT b.N, sum(a.N), max(a.NAME), avg(b.N) FROM a JOIN b ON a.N = b.N GROUP BY b.N INTO res",
    };
    for (const char16_t* sql : cases) {
        SCOPED_TRACE(QString::fromUtf16(sql).toStdString());
        // The switch is static and outlives this statement, so it is turned on again before the
        // second run. The first run gives the reference rows.
        CLayerExpression::SetPreparedEvaluation(false);
        const Rows reference = Ours(QString::fromUtf16(sql));
        CLayerExpression::SetPreparedEvaluation(true);
        // Compared without sorting, because the order of the groups is part of what must agree.
        EXPECT_EQ(Ours(QString::fromUtf16(sql)), reference);
    }
}

// A WHERE over enough rows to be judged on several threads gives the rows, their order and
// their cells of the tree evaluator: number, 64-bit and text columns, rows without attributes,
// bit operators, divisions by zero and conditions the number path leaves to the rows.
TEST_F(SqlEngineTest, LongScansAgreeWithTheTreeEvaluator)
{
    auto* layer = new CVectorGeoLayer(m_gis.get());
    layer->m_name = u"big"_s;
    layer->m_layerStorage = new CTestStorage;
    CAttrsDescription& d = layer->m_attrDescription;
    // The column order matters: the setters below address I, D, L and S by the indexes 0 to 3.
    d.AddField(CAttrField(ATTRTYPE_INT, 0, u"I"_s));
    d.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, u"D"_s));
    d.AddField(CAttrField(ATTRTYPE_INT64, 0, u"L"_s));
    d.AddField(CAttrField(ATTRTYPE_STRING, 0, u"S"_s));
    d.CountDispsAndSize();
    m_gis->AddLayer(layer);
    ASSERT_EQ(layer->InitExpression(), nullptr);
    uint32_t seed = 87;
    // A linear congruential generator whose uint32_t arithmetic wraps modulo 2^32, so the data are
    // the same on every run. The first value is 87 * 1664525 + 1013904223 = 1158717898, which
    // gives the first row I = 829 - 1000 = -171.
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int64_t uid = 1; uid <= 140000; ++uid) {
        // One row in 50 has no attribute record: its cells read as nulls.
        const bool attributes = uid % 50 != 0;
        // 3 creates both records and 1 leaves out the attributes, so m_attributes must not be
        // written for those rows; the loop skips them.
        CVectorObject* o = layer->CreateNewObject(uid, nullptr, attributes ? 3 : 1);
        ASSERT_NE(o, nullptr);
        if (!attributes) continue;
        o->m_attributes->SetInt(0, int(next() % 2001) - 1000);
        // Each uid divisible by 97 gets exactly zero, which makes I / D a division by zero there.
        // The others lie between about -1428.6 and 1428.6. The generator is not advanced for the
        // forced zeros.
        o->m_attributes->SetDouble(1, uid % 97 == 0 ? 0.0 : double(int(next() % 20001) - 10000) / 7.0);
        o->m_attributes->SetInt64(2, int64_t(next() % 200) - 100);
        // Single digits as text, so the comparison with "3" picks out roughly a tenth of the rows.
        o->m_attributes->SetString(3, QString::number(next() % 10));
    }
    // D - D is zero for every finite D, so one condition divides by zero throughout. Others use a
    // bare number as a truth value, compare two truth values, or bring in the 64-bit and text
    // columns.
    const char16_t* conditions[] = {
        u"I > 500 AND D < 0",
        u"I * 2 + D >= 10 OR ~I & 3 = 1",
        u"(I + 1) / (D - D) > 0 OR I / D < -1",
        u"I - 3 ^ 5 | 8 <> 0 AND D <= I",
        u"D",
        u"(I > 0) = (D > 0)",
        u"L > 5 AND I < 0",
        u"I > 900 OR S = \"3\"",
    };
    for (const char16_t* condition : conditions) {
        const QString sql = u"SELECT I, D, L, S FROM big WHERE %1 INTO res"_s.arg(QString::fromUtf16(condition));
        SCOPED_TRACE(sql.toStdString());
        CLayerExpression::SetPreparedEvaluation(false);
        const Rows reference = Ours(sql);
        CLayerExpression::SetPreparedEvaluation(true);
        // Two empty results would also be equal, so each condition has to select something for the
        // comparison to mean anything.
        EXPECT_FALSE(reference.empty());
        EXPECT_EQ(Ours(sql), reference);
    }
}

// The rows of a long scan come in UID order however the entries lie in memory: UIDs that
// fall at a point of the entry blocks, and UIDs in a scattered order.
TEST_F(SqlEngineTest, LongScansKeepUidOrder)
{
    constexpr int kRows = 140000;
    // The number of entries in the first block and four further blocks, which places the jump in
    // the second layout at the end of a block.
    const int split = int(CVectorGeoLayer::kFirstBlockSize + 4 * CVectorGeoLayer::kBlockSize);
    // Each layout numbers the rows 1 to 140000 once. The first ascends. The second gives the first
    // split rows the highest UIDs, reaching 140000, and then starts again at 1. The third steps by
    // 7919, which shares no factor with 140000: k = 0, 1, 18 give 1, 7920, 2543, so no UID
    // repeats.
    const std::function<int64_t(int)> layouts[] = {
        [](int k) { return int64_t(k) + 1; },
        [&](int k) { return k < split ? int64_t(kRows - split + k + 1) : int64_t(k - split + 1); },
        [](int k) { return int64_t(k) * 7919 % kRows + 1; },
    };
    for (size_t l = 0; l < std::size(layouts); ++l) {
        SCOPED_TRACE(l);
        CVectorGeoLayer* layer = AddVector(u"order%1"_s.arg(l));
        std::vector<int64_t> expected;
        for (int k = 0; k < kRows; ++k) {
            const int64_t uid = layouts[l](k);
            AddObject(layer, uid, int(uid * 31 % 1000), QString());
            // The same formula as the stored N, so the expected rows follow from the UID alone: 17
            // gives 527 and is kept, 1 gives 31 and is not.
            if (uid * 31 % 1000 > 500) expected.push_back(uid);
        }
        // Two of the layouts create UIDs out of order, while the scan has to deliver them
        // ascending.
        std::sort(expected.begin(), expected.end());
        CSQLEngine engine;
        engine.SetParams(nullptr, false);
        ASSERT_EQ(engine.Execute(u"SELECT N FROM order%1 WHERE N > 500 INTO res"_s.arg(l)), nullptr);
        auto* q = CVectorQueryLayer::AsQuery(m_gis->GetLayerByName(u"res"_s));
        ASSERT_NE(q, nullptr);
        std::vector<int64_t> uids;
        // Reads the UID of the entry in the first source that the result row refers to. The list
        // stays in row order, since that order is what is being checked.
        for (int row : ValidRows(q)) uids.push_back(q->GetRowEntry(0, row)->m_uid);
        EXPECT_EQ(uids, expected);
        // The next layout stores into the same name, so the result has to be gone before then.
        m_gis->RemoveLayer(q);
        delete q;
    }
}

TEST_F(SqlEngineTest, JoinsOverLayersWithDeletedObjects)
{
    // Deleted entries stay in the right layer's index; the matched flags follow the rows visited.
    for (int64_t uid : {1, 3}) ASSERT_EQ(m_b->DeleteRecord(m_b->GetObjectById(uid), nullptr, nullptr), nullptr);
    ASSERT_EQ(m_a->DeleteRecord(m_a->GetObjectById(2), nullptr, nullptr), nullptr);
    // The SQLite rowids match the UIDs of the layer rows, so the same objects go on both sides: b2
    // and b3x from b, "two" from a.
    Exec(u"DELETE FROM b WHERE rowid IN (1, 3)"_s);
    Exec(u"DELETE FROM a WHERE rowid = 2"_s);
    for (const char16_t* kind : {u"LEFT", u"RIGHT", u"FULL"}) {
        const QString sql = plat::Format(u"SELECT a.NAME, b.NAME FROM a %s JOIN b ON a.N = b.N", QString::fromUtf16(kind));
        SCOPED_TRACE(sql.toStdString());
        // What remains is a = one, three, four, deux and b = b3, b5, with one match on 3. LEFT
        // gives four rows, RIGHT two and FULL five; a deleted entry of b must not show up as an
        // unmatched row.
        EXPECT_EQ(Sorted(Ours(sql + u" INTO res"_s)), Sorted(Sqlite(sql)));
    }
}

TEST_F(SqlEngineTest, AggregationCheckOrder)
{
    // Items are checked from the first aggregate on: a plain column before it passes.
    EXPECT_EQ(Sorted(Ours(u"SELECT NAME, count(N) FROM a INTO res"_s)).size(), 1u);
    // The same two items the other way round: NAME now follows the aggregate and is refused.
    CGisError* e = Run(u"SELECT count(N), NAME FROM a"_s);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"CSQLEngine::SelectTestColumnsForAggregateFunctions column \"NAME\" use outside aggregate functions"_s);
    // With GROUP BY every plain column must be the grouping column.
    EXPECT_EQ(Run(u"SELECT count(N), N FROM a GROUP BY N INTO g1"_s), nullptr);
    // NAME is neither aggregated nor the grouping column, so it is refused although it comes
    // before any aggregate.
    e = Run(u"SELECT N, NAME FROM a GROUP BY N"_s);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"CSQLEngine::SelectTestColumnsForAggregateFunctions column \"NAME\" use outside aggregate functions"_s);
}

TEST_F(SqlEngineTest, StoredQueryRemakesThroughTheEngine)
{
    ASSERT_EQ(Run(u"SELECT N, NAME FROM b WHERE N > 2 ORDER BY NAME INTO q"_s), nullptr);
    auto* q = CVectorQueryLayer::AsQuery(m_gis->GetLayerByName(u"q"_s));
    ASSERT_NE(q, nullptr);
    // The layer keeps the complete statement, INTO included, because remaking it runs from this
    // text.
    EXPECT_EQ(q->m_sqlText, u"SELECT N, NAME FROM b WHERE N > 2 ORDER BY NAME INTO q"_s);
    // Goes into the layer only, with UID 10 and N = 4; SQLite gets the same row separately further
    // down.
    AddObject(m_b, 10, 4, u"b4"_s);
    ASSERT_EQ(q->RemakeQueryLayer(), nullptr);
    // Remaking runs a statement that names its own existing layer as the target, and the layer
    // must still end up as "q".
    EXPECT_EQ(q->m_name, u"q"_s);
    Exec(u"INSERT INTO b VALUES (4, 'b4')"_s);
    Rows rows;
    for (int row : ValidRows(q)) rows.push_back({Cell(q, row, 0), Cell(q, row, 1)});
    // Compared in order: b3, b3x, b4, b5. The added row has to be sorted into its place, not
    // appended.
    EXPECT_EQ(rows, Sqlite(u"SELECT N, NAME FROM b WHERE N > 2 ORDER BY NAME"_s));
    // The rewrite for a read with the layer renamed.
    SGisFrameXMLParams params;
    params.m_layerNames.insert(u"b"_s, u"b2"_s);
    // Only the text is rebuilt, from its parsed form: the table name is replaced through the map
    // and the default sort direction is written out as ASC.
    EXPECT_EQ(CVectorQueryLayer::sm_sql.createSelectString(q->m_sqlText, &params, u"q"_s),
              u"SELECT N, NAME FROM b2 WHERE N > 2 ORDER BY NAME ASC INTO q"_s);
}

TEST_F(SqlEngineTest, OrderByMatchesSqlite)
{
    // Keys without ties compare as sequences; with ties as the key sequence.
    EXPECT_EQ(Ours(u"SELECT NAME FROM b ORDER BY NAME DESC INTO res"_s), Sqlite(u"SELECT NAME FROM b ORDER BY NAME DESC"_s));
    EXPECT_EQ(Ours(u"SELECT NAME FROM c ORDER BY N INTO res"_s), Sqlite(u"SELECT NAME FROM c ORDER BY N"_s));
    // N = 2 occurs twice. Selecting only the key makes the tied rows look alike, so their relative
    // order cannot fail the comparison.
    EXPECT_EQ(Ours(u"SELECT N FROM a ORDER BY N ASC INTO res"_s), Sqlite(u"SELECT N FROM a ORDER BY N ASC"_s));
    EXPECT_EQ(Ours(u"SELECT N FROM a ORDER BY N DESC INTO res"_s), Sqlite(u"SELECT N FROM a ORDER BY N DESC"_s));
}

TEST_F(SqlEngineTest, SubQueriesMatchInAndNotIn)
{
    // "= ANY" corresponds to IN and finds two, three and deux. "<> ALL" corresponds to NOT IN and,
    // against the keys 3, 5 and 6 of c, leaves one, two, four and deux.
    EXPECT_EQ(Sorted(Ours(u"SELECT NAME FROM a WHERE N = ANY (SELECT N FROM b) INTO res"_s)),
              Sorted(Sqlite(u"SELECT NAME FROM a WHERE N IN (SELECT N FROM b)"_s)));
    EXPECT_EQ(Sorted(Ours(u"SELECT NAME FROM a WHERE N <> ALL (SELECT N FROM c) INTO res"_s)),
              Sorted(Sqlite(u"SELECT NAME FROM a WHERE N NOT IN (SELECT N FROM c)"_s)));
    // The sub-query's layer is recorded as a further source of the result.
    ASSERT_EQ(Run(u"SELECT NAME FROM a WHERE N = ANY (SELECT N FROM c) INTO kept"_s), nullptr);
    auto* kept = CVectorQueryLayer::AsQuery(m_gis->GetLayerByName(u"kept"_s));
    ASSERT_NE(kept, nullptr);
    // c supplies no column of the result, so it is listed apart from the FROM sources.
    EXPECT_EQ(kept->m_otherSources, QStringList{u"c"_s});
    // A sub-query for a value has one column.
    CVectorQueryLayer layer(m_gis.get());
    CSQLEngine engine;
    CGisError* e = engine.ExecuteSubQuery(u"SELECT N, NAME FROM b"_s, &layer, true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"CSQLEngine::ExecuteSubQuery в подзапросе может быть только одна колонка!"_s);
    // The same two-column sub-query inside a whole statement: its error must reach the caller and
    // not be read as an empty list.
    EXPECT_NE(Run(u"SELECT NAME FROM a WHERE N = ANY (SELECT N, NAME FROM b)"_s), nullptr);
}

TEST_F(SqlEngineTest, ResultNamesAliasesAndChecks)
{
    // Without INTO, kept results are "selection", then "selection1".
    for (const char16_t* expected : {u"selection", u"selection1"}) {
        CSQLEngine engine;
        // The second argument asks for a kept result even without INTO. The first pass leaves
        // "selection" in m_gis, which forces the second to take "selection1".
        engine.SetParams(nullptr, true);
        ASSERT_EQ(engine.Execute(u"SELECT N FROM a WHERE N = 2"_s), nullptr);
        auto* q = CVectorQueryLayer::AsQuery(m_gis->GetLayerByName(QString::fromUtf16(expected)));
        ASSERT_NE(q, nullptr) << QString::fromUtf16(expected).toStdString();
        EXPECT_EQ(ValidRows(q).size(), 2u);
    }
    // Without the open-result flag the rows are only selected in the base layer.
    m_a->ClearSelection(nullptr);
    ASSERT_EQ(Run(u"SELECT * FROM a WHERE N = 3"_s), nullptr);
    EXPECT_EQ(m_gis->GetLayerByName(u"selection2"_s), nullptr);
    EXPECT_EQ(m_a->m_selectedCount, 1);

    CGisError* e = Run(u"SELECT * FROM a INTO b"_s);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"Слой \"b\" уже существует"_s);

    // Aliases: plain columns keep their text, expressions are numbered over expressions only.
    CSQLEngine engine;
    // Runs the engine's steps by hand, up to the naming of the columns, without executing the
    // SELECT. The description has to exist before aliases can be given.
    engine.SetText(u"SELECT N, N * 2, NAME, N + 1 AS k, N - 1 FROM a"_s);
    ASSERT_EQ(engine.CreateSelectDescription(true), nullptr);
    ASSERT_EQ(engine.SetAliaceForColumn(), nullptr);
    QStringList aliases;
    for (const auto& f : engine.Fields()) aliases << f.m_alias;
    // N * 2 is the first expression without a name and becomes Col1. N + 1 has its own alias and
    // uses up no number, so N - 1 becomes Col2 although it is the fifth column.
    EXPECT_EQ(aliases, (QStringList{u"N"_s, u"Col1"_s, u"NAME"_s, u"k"_s, u"Col2"_s}));

    // Messages are compared whole, so a change of wording in the engine needs the same change
    // here. N is ambiguous in the third case because both a and b have such a column.
    const std::pair<const char16_t*, const char16_t*> errors[] = {
        {u"SELECT * FROM nowhere", u"CSQLEngine::SourceAnalize, cлой nowhere не найден!"},
        {u"SELECT * FROM a ORDER BY N, NAME", u"CSQLEngine::SourceAnalize, ORDER BY clause support only one column"},
        {u"SELECT N, NAME FROM a, b", u"CSQLEngine::SetAliaceForColumn Колонка не однозначна N"},
        {u"SELECT count(N), NAME FROM a",
         u"CSQLEngine::SelectTestColumnsForAggregateFunctions column \"NAME\" use outside aggregate functions"},
        {u"SELECT * FROM a GROUP BY N",
         u"CSQLEngine::SelectExecuteWork, не допустимо использовать * при использовании агрегации или группировки"},
        {u"DROP TABLE a", u"Неподдерживаемый операнд DROP"},
    };
    for (const auto& [sql, message] : errors) {
        CGisError* error = Run(QString::fromUtf16(sql));
        ASSERT_NE(error, nullptr) << QString::fromUtf16(sql).toStdString();
        EXPECT_EQ(error->m_text, QString::fromUtf16(message));
    }
}

TEST_F(SqlEngineTest, DeleteAndUpdateMatchSqliteAndUndo)
{
    // The parentheses around N + 10 are needed: after a bare operand the engine expects WHERE, as
    // one of the refused statements below shows. The statement turns 3 and 4 into 13 and 14.
    const std::pair<const char16_t*, const char16_t*> statements[] = {
        {u"UPDATE a SET N = (N + 10) WHERE N > 2", u"UPDATE a SET N = (N + 10) WHERE N > 2"},
        {u"DELETE FROM b WHERE N = 3", u"DELETE FROM b WHERE N = 3"},
        {u"DELETE FROM c", u"DELETE FROM c"},
    };
    for (const auto& [ours, theirs] : statements) {
        SCOPED_TRACE(QString::fromUtf16(ours).toStdString());
        ASSERT_EQ(Run(QString::fromUtf16(ours)), nullptr);
        Exec(QString::fromUtf16(theirs));
    }
    // Compared once after the three statements, each of which changes another table. c is empty by
    // then, so the scan of an empty layer is covered too.
    for (const char16_t* table : {u"a", u"b", u"c"}) {
        const QString t = QString::fromUtf16(table);
        EXPECT_EQ(Sorted(Ours(plat::Format(u"SELECT N, NAME FROM %s INTO res", t))),
                  Sorted(Sqlite(plat::Format(u"SELECT N, NAME FROM %s", t))));
    }
    // A WHERE with no condition is an error and does not mean "delete everything", unlike leaving
    // the WHERE out as in DELETE FROM c.
    const std::pair<const char16_t*, const char16_t*> refused[] = {
        {u"DELETE FROM a WHERE", u"SQLEngine::CreateDeleteDescryption не задано условие"},
        {u"DELETE a", u"CSQLEngine::CreateDeleteDescryption ожидается \"FROM\" вместо a"},
        {u"DELETE FROM zz", u"SQLEngine::CreateDeleteDescryption слой \"zz\" не найден"},
        {u"UPDATE a N = 1", u"CSQLEngine::CreateUpdateDescryption, ожидается \"SET\" вместо N"},
        {u"UPDATE a SET Q = 1", u"SQLEngine::CreateUpdateDescryption, колонка \"Q\" не найдена"},
        {u"UPDATE a SET N = N + 1", u"SQLEngine::CreateUpdateDescryption Ожидается \"WHERE\" вместо +"},
        {u"UPDATE a SET N =", u"SQLEngine::CreateUpdateDescryption ожидается значение колонки"},
    };
    for (const auto& [sql, message] : refused) {
        CGisError* error = Run(QString::fromUtf16(sql));
        ASSERT_NE(error, nullptr) << QString::fromUtf16(sql).toStdString();
        EXPECT_EQ(error->m_text, QString::fromUtf16(message));
    }
}

// Items are applied one after another, each reading what the previous one wrote. From N = 7, NAME
// = x the first makes NAME 7 and the second copies that 7 back into N. SQLite would swap the two
// values, so the expected row is written out.
TEST_F(SqlEngineTest, UpdateWritesItemsInOrder)
{
    // a = b, then b = a: both take the old b.
    CVectorGeoLayer* t = AddVector(u"t"_s);
    AddObject(t, 1, 7, u"x"_s);
    ASSERT_EQ(Run(u"UPDATE t SET NAME = N, N = NAME"_s), nullptr);
    EXPECT_EQ(Ours(u"SELECT N, NAME FROM t INTO res"_s), (Rows{{u"7"_s, u"7"_s}}));
}

TEST_F(SqlEngineTest, InsertMatchesSqliteAndUndoRestores)
{
    m_gis->CreateVectorStore();
    // A temporary layer: identifiers come from its header.
    CVectorGeoLayer* t = Layer(u"t"_s, {{1, u"x"_s}});
    // The cast is unchecked and relies on Layer giving its layers a file storage. Clearing the
    // path is what makes the layer temporary.
    auto* storage = static_cast<CVectorLayerStorageFile*>(t->m_layerStorage);
    storage->m_path.clear();
    // UID 1 belongs to the row just made, so the first inserted object has to get 2.
    storage->m_mapHeader.SetNextObjectId(2);
    // Text is in double quotes for the engine and single quotes for SQLite. A number column left
    // out of the list becomes 0 here, so SQLite is given the 0 explicitly. The last INSERT selects
    // no rows and must still succeed.
    const std::pair<const char16_t*, const char16_t*> statements[] = {
        {u"INSERT INTO t (N, NAME) VALUES (5, \"five\")", u"INSERT INTO t (N, NAME) VALUES (5, 'five')"},
        {u"INSERT INTO t (NAME) VALUES (\"only\")", u"INSERT INTO t (N, NAME) VALUES (0, 'only')"},
        {u"INSERT INTO t (N, NAME) SELECT N, NAME FROM b WHERE N > 2", u"INSERT INTO t (N, NAME) SELECT N, NAME FROM b WHERE N > 2"},
        {u"INSERT INTO t (N, NAME) SELECT N, NAME FROM b WHERE N > 200", u"SELECT 1"},
    };
    Rows before = Sorted(Ours(u"SELECT N, NAME FROM t INTO res"_s));
    for (const auto& [ours, theirs] : statements) {
        SCOPED_TRACE(QString::fromUtf16(ours).toStdString());
        // A new undo instance per statement, so that undoing takes back this statement alone.
        CUndoInstance undo(u"sql операция"_s, false);
        CGisError* error = Run(QString::fromUtf16(ours), &undo);
        ASSERT_EQ(error ? error->m_text : QString(), QString());
        Exec(QString::fromUtf16(theirs).startsWith(u"INSERT"_s) ? QString::fromUtf16(theirs) : u"SELECT 1"_s);
        const Rows after = Sorted(Ours(u"SELECT N, NAME FROM t INTO res"_s));
        EXPECT_EQ(after, Sorted(Sqlite(u"SELECT N, NAME FROM t"_s)));
        // One undo of the statement's step takes every created object away again.
        ASSERT_TRUE(undo.DoUndo(m_gis.get()));
        EXPECT_EQ(Sorted(Ours(u"SELECT N, NAME FROM t INTO res"_s)), before);
        // Redo puts the rows back, so the layer matches SQLite again before the next statement.
        // The row count goes 1, 2, 3, 6, 6; for the last INSERT undo and redo must succeed with
        // nothing to change.
        ASSERT_TRUE(undo.DoRedo(m_gis.get()));
        EXPECT_EQ(Sorted(Ours(u"SELECT N, NAME FROM t INTO res"_s)), after);
        before = after;
    }
    // A list of values that is too short and one that is too long are both errors, for VALUES as
    // well as for a sub-query; missing values are not filled in.
    const std::pair<const char16_t*, const char16_t*> refused[] = {
        {u"INSERT t VALUES (1)", u"Ожидается INTO вместо t"},
        {u"INSERT INTO zz VALUES (1)", u"Слой \"zz\" не найден"},
        {u"INSERT INTO t (N, N) VALUES (1, 2)", u"CSQLEngine::InsertExecuteWork, duplicated columns"},
        {u"INSERT INTO t (N, Q) VALUES (1, 2)", u"Колонка \"Q\" в слое \"t\" не существует"},
        {u"INSERT INTO t (N, NAME) VALUES (1)", u"CSQLEngine::InsertExecuteWork, значений меньше чем столбцов"},
        {u"INSERT INTO t (N) VALUES (1, 2)", u"CSQLEngine::InsertExecuteWork, значений больше чем столбцов"},
        {u"INSERT INTO t (N, NAME) SELECT N FROM b", u"CSQLEngine::InsertExecuteWorkSubQuery несоответствие количества столбцов"},
    };
    for (const auto& [sql, message] : refused) {
        CGisError* error = Run(QString::fromUtf16(sql));
        ASSERT_NE(error, nullptr) << QString::fromUtf16(sql).toStdString();
        EXPECT_EQ(error->m_text, QString::fromUtf16(message));
    }
}

TEST_F(SqlEngineTest, DeleteAndUpdateAreUndone)
{
    const Rows a = Sorted(Ours(u"SELECT N, NAME FROM a INTO res"_s));
    // The UPDATE writes both columns, the second from the already changed first, so undo has to
    // restore the old values of both and not just reverse the assignments.
    for (const char16_t* sql : {u"DELETE FROM a WHERE N = 2", u"UPDATE a SET N = NAME, NAME = N WHERE N > 1"}) {
        SCOPED_TRACE(QString::fromUtf16(sql).toStdString());
        CUndoInstance undo(u"sql операция"_s, false);
        ASSERT_EQ(Run(QString::fromUtf16(sql), &undo), nullptr);
        // Shows that the statement changed something; otherwise the comparison after the undo
        // would prove nothing.
        EXPECT_NE(Sorted(Ours(u"SELECT N, NAME FROM a INTO res"_s)), a);
        ASSERT_TRUE(undo.DoUndo(m_gis.get()));
        EXPECT_EQ(Sorted(Ours(u"SELECT N, NAME FROM a INTO res"_s)), a);
    }
    // A DELETE on a query over one layer deletes the base objects; over a join it is refused.
    ASSERT_EQ(Run(u"SELECT * FROM b WHERE N = 3 INTO q1"_s), nullptr);
    ASSERT_EQ(Run(u"DELETE FROM q1"_s), nullptr);
    // The rows were deleted through q1 but are gone from b itself.
    EXPECT_EQ(Ours(u"SELECT N FROM b WHERE N = 3 INTO res"_s), Rows{});
    ASSERT_EQ(Run(u"SELECT a.N FROM a JOIN b ON a.N = b.N INTO q2"_s), nullptr);
    CGisError* e = Run(u"DELETE FROM q2"_s);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"CSQLEngine::CreateDeleteDescryption operator is not supported JOIN"_s);
    // A stored text runs only as SELECT.
    auto* stored = new CVectorQueryLayer(m_gis.get());
    // The text is a valid DELETE, yet it is refused on this path, and the comparison below shows
    // that c kept its rows.
    EXPECT_NE(CVectorQueryLayer::sm_sql.executeSubQuery(u"DELETE FROM c"_s, stored, false), nullptr);
    // This layer was not added to m_gis, so the test frees it directly.
    delete stored;
    EXPECT_EQ(Sorted(Ours(u"SELECT N, NAME FROM c INTO res"_s)), Sorted(Sqlite(u"SELECT N, NAME FROM c"_s)));
}

// ---- velta-sql statements -----------------------------------------------------------------

struct SToolRun {
    int exitCode = -1;
    // Standard output cut at "\r\n" with empty parts dropped, so a row that prints as nothing
    // would not be counted.
    QStringList lines;
    QByteArray err;
};

SToolRun RunTool(const QTemporaryDir& dir, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Data and configuration directories point into the temporary folder, so the tool neither
    // reads nor changes the settings of the user running the tests.
    env.insert(u"XDG_DATA_HOME"_s, dir.filePath(u"data"_s));
    env.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VELTA_BIN_DIR "/velta-sql"), args);
    // Waits up to one minute. A timeout marks the test as failed but still returns whatever was
    // read.
    EXPECT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    return {p.exitCode(), out.split(u"\r\n"_s, Qt::SkipEmptyParts), p.readAllStandardError()};
}

TEST_F(SqlEngineTest, VeltaSqlStatementsUndoAndSave)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(u"parcels"_s);
    // The layer files are made by a script, so python3 has to be on the path.
    ASSERT_EQ(QProcess::execute(u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/layers/make_layer.py"), base, u"clean"_s}), 0);
    const QString l = u"-l"_s, e = u"-e"_s;
    const QString count = u"SELECT count(Code) AS n FROM parcels"_s;
    // Header, then one line per row; a DELETE prints nothing, --undo restores.
    SToolRun r = RunTool(dir, {l, base, e, count, e, u"SELECT count(Code) FROM parcels WHERE Area > 145"_s, e,
                               u"DELETE FROM parcels WHERE Area > 145"_s, e, count, u"--undo"_s, e, count});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Four SELECTs with a header and one value each. DELETE and --undo add no lines, so the values
    // are at the odd indexes 1, 3, 5 and 7.
    ASSERT_EQ(r.lines.size(), 8);
    EXPECT_EQ(r.lines[0], u"n"_s);
    EXPECT_EQ(r.lines[2], u"Col1"_s);
    const int total = r.lines[1].toInt(), matched = r.lines[3].toInt();
    // Some rows must match the condition and some must not, or the DELETE would prove nothing
    // about its WHERE.
    EXPECT_GT(total, matched);
    EXPECT_GT(matched, 0);
    EXPECT_EQ(r.lines[5].toInt(), total - matched);
    EXPECT_EQ(r.lines[7].toInt(), total);

    // --save keeps the change for the next run; an error stops the run with exit code 1.
    r = RunTool(dir, {l, base, e, u"UPDATE parcels SET Code = \"Z\" WHERE Area > 145"_s, u"--save"_s});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.lines.isEmpty());
    r = RunTool(dir, {l, base, e, u"SELECT count(Code) AS n FROM parcels WHERE Code = \"Z\""_s});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.lines, (QStringList{u"n"_s, QString::number(matched)}));
    // The count after the failing statement would have printed two lines; empty output shows that
    // it was not run.
    r = RunTool(dir, {l, base, e, u"SELECT Code FROM nowhere"_s, e, count});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.lines.isEmpty());
    EXPECT_TRUE(r.err.contains("CSQLEngine::SourceAnalize"));
}

TEST_F(SqlEngineTest, VeltaSqlUpdateFieldStepsRunInOrderWithUndo)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(u"parcels"_s);
    ASSERT_EQ(QProcess::execute(u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/layers/make_layer.py"), base, u"clean"_s}), 0);
    const QString l = u"-l"_s, e = u"-e"_s, up = u"--update-field"_s;
    const QString codes = u"SELECT Code FROM parcels WHERE _uid < 1010"_s;
    // A constant into every row, an expression into the selected ones, one undo of the last.
    SToolRun r = RunTool(dir, {l, base, up, u"parcels"_s, u"Code"_s, u"--value"_s, u"Q"_s, e, codes,
                               up, u"parcels"_s, u"Code"_s, u"--expr"_s, u"Code + \"-\" + _uid"_s, u"--selected"_s,
                               u"1003,1009"_s, e, codes, u"--undo"_s, e, codes});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList allQ{u"Code"_s, u"Q"_s, u"Q"_s, u"Q"_s, u"Q"_s};
    // Two "updated" lines and three listings of a header and four rows: 2 + 3 * 5 = 17.
    ASSERT_EQ(r.lines.size(), 17);
    EXPECT_EQ(r.lines[0], u"updated 13"_s);
    EXPECT_EQ(r.lines.mid(1, 5), allQ);
    EXPECT_EQ(r.lines[6], u"updated 2"_s);
    // Only the two listed UIDs change, and the expression is worked out per row, so each gets its
    // own number appended to the constant from the first step.
    EXPECT_EQ(r.lines.mid(7, 5), (QStringList{u"Code"_s, u"Q"_s, u"Q-1003"_s, u"Q"_s, u"Q-1009"_s}));
    // --undo takes back only the second update: the codes return to Q, not to what the files held.
    EXPECT_EQ(r.lines.mid(12, 5), allQ);

    // An empty selection writes nothing; a refusal stops the run with exit code 1.
    r = RunTool(dir, {l, base, up, u"parcels"_s, u"Code"_s, u"--value"_s, u"Z"_s, u"--selected"_s, QString(),
                      up, u"parcels"_s, u"Nope"_s, u"--value"_s, u"1"_s, e, codes});
    EXPECT_EQ(r.exitCode, 1);
    // The first step had finished, so its line stays in the output; the SELECT after the refused
    // step adds nothing. An empty list after --selected means no rows, while leaving the option
    // out updates them all.
    EXPECT_EQ(r.lines, QStringList{u"updated 0"_s});
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(u"Не выбрано поле для обновления"_s)) << r.err.toStdString();
}

}  // namespace
