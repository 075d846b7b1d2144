// Joins on one equality of a column of each side meet only the right rows of equal value; their
// results, row by row in order with the padded rows of outer joins, are those of the nested
// loops, which a condition in parentheses still takes.
#include "QueryLayerSupport.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/sql/SQLEngine.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class SqlJoinIndexTest : public query_test::QueryEngineTest {
protected:
    void SetUp() override
    {
        QueryEngineTest::SetUp();
        // Repeated keys, keys on one side only, empty texts, and texts that read as numbers.
        Fill(AddVector(u"a"_s), {{1, u"x"_s}, {2, u"2"_s}, {3, u""_s}, {2, u"y"_s}, {7, u"x"_s}, {0, u"3"_s}, {5, u"y"_s}});
        Fill(AddVector(u"b"_s), {{2, u"y"_s}, {3, u"x"_s}, {3, u""_s}, {9, u"2"_s}, {2, u"z"_s}, {0, u"x"_s}});
        Fill(AddVector(u"c"_s), {{3, u"x"_s}, {2, u"y"_s}, {4, u"q"_s}});
    }
    void Fill(CVectorGeoLayer* layer, const std::vector<std::pair<int, QString>>& rows)
    {
        int64_t uid = 1;
        for (const auto& [n, text] : rows) AddObject(layer, uid++, n, text);
    }
    // Every result row as the uids of its base entries (-1 for a padded side), in order.
    std::vector<std::vector<int64_t>> Rows(const QString& sql)
    {
        CSQLEngine engine;
        engine.SetParams(nullptr, false);
        if (CGisError* e = engine.Execute(sql + u" INTO res"_s)) {
            ADD_FAILURE() << sql.toStdString() << ": " << e->m_text.toStdString();
            return {};
        }
        auto* q = CVectorQueryLayer::AsQuery(m_gis->GetLayerByName(u"res"_s));
        if (!q) {
            ADD_FAILURE() << "no result";
            return {};
        }
        std::vector<std::vector<int64_t>> rows;
        const int total = q->m_baseData.empty() ? 0 : int(q->m_baseData.front()->m_rows.size());
        for (int r = 0; r < total; ++r) {
            std::vector<int64_t> row;
            for (int b = 0; b < q->GetBaseDataCount(); ++b) {
                CVectorObjIndex* e = q->GetRowEntry(b, r);
                row.push_back(e ? e->m_uid : -1);
            }
            rows.push_back(row);
        }
        m_gis->RemoveLayer(q);
        delete q;
        return rows;
    }
};

TEST_F(SqlJoinIndexTest, RowsAndOrderAreThoseOfTheNestedLoops)
{
    const QString kinds[] = {u"JOIN"_s, u"INNER JOIN"_s, u"LEFT JOIN"_s, u"RIGHT JOIN"_s, u"FULL OUTER JOIN"_s};
    const QString conditions[] = {u"a.N = b.N"_s, u"b.N = a.N"_s, u"a.NAME = b.NAME"_s, u"a.N = b.NAME"_s,
                                  u"a.NAME = b.N"_s};
    const QString wheres[] = {QString(), u" WHERE b.N > 2 or a.N = 1"_s};
    for (const QString& kind : kinds)
        for (const QString& on : conditions)
            for (const QString& where : wheres) {
                const QString indexed = u"SELECT a.N, b.N FROM a "_s + kind + u" b ON "_s + on + where;
                const QString loops = u"SELECT a.N, b.N FROM a "_s + kind + u" b ON ("_s + on + u")"_s + where;
                SCOPED_TRACE(indexed.toStdString());
                const auto want = Rows(loops);
                EXPECT_FALSE(want.empty());
                EXPECT_EQ(Rows(indexed), want);
            }
    // A third source joined to the result of the first join, and a condition on one side only.
    for (const QString& kind : kinds) {
        const QString indexed = u"SELECT a.N FROM a LEFT JOIN b ON a.N = b.N "_s + kind + u" c ON b.NAME = c.NAME"_s;
        const QString loops = u"SELECT a.N FROM a LEFT JOIN b ON (a.N = b.N) "_s + kind + u" c ON (b.NAME = c.NAME)"_s;
        SCOPED_TRACE(indexed.toStdString());
        EXPECT_EQ(Rows(indexed), Rows(loops));
    }
    EXPECT_EQ(Rows(u"SELECT a.N FROM a JOIN b ON a.N = a.N"_s), Rows(u"SELECT a.N FROM a JOIN b ON (a.N = a.N)"_s));
}

}  // namespace
