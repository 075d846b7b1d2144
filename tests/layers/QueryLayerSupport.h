// Helpers of the query layer tests: vector layers with a number and a name column held by the
// engine, and query layers built the way the SQL engine builds them.
#pragma once
#include "model/ObjectTestSupport.h"

#include "layers/LayerExpression.h"
#include "layers/VectorQueryLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <sqlite3.h>
#include <vector>

namespace query_test {

using namespace Qt::StringLiterals;

// A column of a query: base (table, column number) or an expression.
struct SColumn {
    QString name;
    int baseIndex = -1;  // -1: an expression
    int baseColumn = 0;
    QString expression;
};

class QueryEngineTest : public EngineTest {
protected:
    // Columns "N" (int) and "NAME" (string), plus "_obj" as column 2.
    CVectorGeoLayer* AddVector(const QString& name)
    {
        auto* layer = new CVectorGeoLayer(m_gis.get());
        layer->m_name = name;
        auto* storage = new CTestStorage;
        storage->m_path = u"/data/"_s + name;
        layer->m_layerStorage = storage;
        layer->m_attrDescription.AddField(CAttrField(ATTRTYPE_INT, 0, u"N"_s));
        layer->m_attrDescription.AddField(CAttrField(ATTRTYPE_STRING, 0, u"NAME"_s));
        layer->m_attrDescription.CountDispsAndSize();
        m_gis->AddLayer(layer);
        EXPECT_EQ(layer->InitExpression(), nullptr);
        return layer;
    }
    CVectorObjIndex* AddObject(CVectorGeoLayer* layer, int64_t uid, int n, const QString& text, double x = 0)
    {
        CVectorObject* o = layer->CreateNewObject(uid, nullptr, 3);
        EXPECT_NE(o, nullptr);
        o->m_attributes->SetInt(0, n);
        o->m_attributes->SetString(1, text);
        CVectorObjIndex* e = o->m_entry;
        e->m_xmin = x;
        e->m_ymin = x + 1;
        e->m_xmax = x + 2;
        e->m_ymax = x + 3;
        return e;
    }
    // Sources in order with their aliases, columns, rows (one entry per base table), then the
    // expression, the primary layer and the parsed columns; added to the engine.
    CVectorQueryLayer* AddQuery(const QString& name, const std::vector<std::pair<CVectorGeoLayer*, QString>>& sources,
                                const std::vector<SColumn>& columns,
                                const std::vector<std::vector<CVectorObjIndex*>>& rows)
    {
        auto* q = new CVectorQueryLayer(m_gis.get());
        q->m_name = name;
        for (const auto& s : sources) EXPECT_EQ(q->AddSource(s.first, &s.second), nullptr);
        for (const SColumn& c : columns) {
            auto column = std::make_unique<CVectorQueryLayer::CColumn>();
            column->m_name = c.name;
            column->m_base = c.baseIndex >= 0;
            column->m_baseIndex = std::max(c.baseIndex, 0);
            column->m_baseColumn = c.baseColumn;
            column->m_expression = c.expression;
            if (column->m_base) column->m_type = q->GetBaseLayer(c.baseIndex)->GetAttrColumnType(c.baseColumn);
            q->m_columns.push_back(std::move(column));
        }
        for (const auto& r : rows) q->AppendRow(r);
        for (int b = 0; b < q->GetBaseDataCount(); ++b) {
            std::unique_ptr<CVectorGeoLayer::CIterator> it(q->GetBaseLayer(b)->CreateIterator());
            CVectorObjIndex* last = it->Last();
            q->m_baseData[size_t(b)]->m_maxUid = last ? last->m_uid : -1;
        }
        EXPECT_EQ(q->CreateLayerExpression(), nullptr);
        q->SetPrimaryLayer();
        EXPECT_EQ(q->CreateColumnParseData(), nullptr);
        m_gis->AddLayer(q);
        return q;
    }
    // A join of a and b: N of both, their object columns, and the expression "A.N * 10 + B.N".
    CVectorQueryLayer* AddJoin(CVectorGeoLayer* a, CVectorGeoLayer* b,
                               const std::vector<std::vector<CVectorObjIndex*>>& rows)
    {
        return AddQuery(u"join"_s, {{a, u"A"_s}, {b, u"B"_s}},
                        {{u"AN"_s, 0, 0}, {u"GEOM"_s, 0, 2}, {u"BN"_s, 1, 0}, {u"TOTAL"_s, -1, 0, u"A.N * 10 + B.N"_s}},
                        rows);
    }
    static std::vector<int> ValidRows(CVectorQueryLayer* q)
    {
        std::vector<int> rows;
        std::unique_ptr<CVectorGeoLayer::CIterator> it(q->CreateIterator());
        for (it->First(); it->IsValid(); it->Next()) rows.push_back(int(it->GetId()));
        return rows;
    }
    static QString Cell(CVectorQueryLayer* q, int row, int column)
    {
        bool isNull = true;
        QString text;
        if (q->GetAttrValueAsStringByPosition(row, column, isNull, text, nullptr, 0)) return u"error"_s;
        return isNull ? u"null"_s : text;
    }
};

// Layers of "N" and "NAME" mirrored by tables of the same rows in an SQLite database, the
// oracle of the SQL statements (link sqlite3).
class QuerySqliteTest : public QueryEngineTest {
protected:
    using Rows = std::vector<QStringList>;
    sqlite3* m_db = nullptr;

    void SetUp() override
    {
        QueryEngineTest::SetUp();
        ASSERT_EQ(sqlite3_open(":memory:", &m_db), SQLITE_OK);
    }
    void TearDown() override
    {
        sqlite3_close(m_db);
        QueryEngineTest::TearDown();
    }
    CVectorGeoLayer* Layer(const QString& name, const std::vector<std::pair<int, QString>>& rows)
    {
        CVectorGeoLayer* layer = AddVector(name);
        Exec(u"CREATE TABLE %1 (N INTEGER, NAME TEXT)"_s.arg(name));
        int64_t uid = 1;
        for (const auto& [n, text] : rows) {
            AddObject(layer, uid++, n, text);
            Exec(u"INSERT INTO %1 VALUES (%2, '%3')"_s.arg(name).arg(n).arg(text));
        }
        return layer;
    }
    void Exec(const QString& sql)
    {
        char* message = nullptr;
        ASSERT_EQ(sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message), SQLITE_OK) << message;
    }
    // The rows SQLite answers, a null cell as "null".
    Rows Sqlite(const QString& sql)
    {
        Rows rows;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (sqlite3_column_type(st, i) == SQLITE_NULL) row << u"null"_s;
                else row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
            }
            rows.push_back(row);
        }
        sqlite3_finalize(st);
        return rows;
    }
    static Rows Sorted(Rows rows)
    {
        std::sort(rows.begin(), rows.end(), [](const QStringList& x, const QStringList& y) { return x.join(u'\x1f') < y.join(u'\x1f'); });
        return rows;
    }
};

}  // namespace query_test
