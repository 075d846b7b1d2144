// The SELECT grammar as one table, its errors, the keyword search and the rewrite of stored
// statements.
#include "core/GisFrameXMLParams.h"
#include "foundation/error/GisError.h"
#include "common/QtPrinters.h"
#include "layers/sql/SQLEngine.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Turns SELECT texts into one flat line each, so that a single string comparison checks fields,
// sources, WHERE, GROUP, ORDER and INTO together. Parse gives the text to a new engine, builds the
// description without looking at the sources, and returns either what Describe writes or the error
// text after "error: ". Accepted and rejected statements therefore go through the same helper and
// differ only in the expected string. The keyword and rewrite tests skip that helper and call the
// engine's functions directly.
QString Describe(const CSQLEngine& e)
{
    // Expressions are trimmed and an alias is added only where there is one, so "N AS k, N*2"
    // reads "N AS k|N*2".
    QStringList items;
    for (const auto& f : e.Fields()) items << f.m_expression.trimmed() + (f.m_alias.isEmpty() ? QString() : u" AS "_s + f.m_alias);
    QStringList sources;
    // The kind goes out as its number: in the cases below 0 is a listed table, 1 an inner join, 2
    // left, 3 right and 4 full. Empty aliases and conditions keep their colons, hence "0:t::".
    for (const auto& s : e.Sources())
        sources << QString::number(s.m_kind) + u':' + s.m_table + u':' + s.m_alias + u':' + s.m_condition;
    QStringList order;
    // The direction is written even where the statement gives none, so a bare column reads as ASC.
    for (const auto& o : e.OrderBy()) order << o.m_column + (o.m_descending ? u" DESC"_s : u" ASC"_s);
    // The section words are written even for empty sections, which is why the expected strings
    // hold two spaces in "WHERE  GROUP  ORDER  INTO" and end in one.
    return (e.IsStar() ? u"*"_s : items.join(u'|')) + u" FROM "_s + sources.join(u'|') + u" WHERE "_s + e.Where() +
           u" GROUP "_s + e.GroupBy().join(u',') + u" ORDER "_s + order.join(u',') + u" INTO "_s + e.Into();
}

// Parses without source analysis; the description, or the error text.
QString Parse(const QString& text)
{
    // A new engine for each text keeps clauses of an earlier statement out of the next
    // description.
    CSQLEngine e;
    e.SetText(text);
    // With false the tables need not exist, so the cases can name any layer they like without
    // loading a map.
    if (CGisError* error = e.CreateSelectDescription(false)) return u"error: "_s + error->m_text;
    return Describe(e);
}

class SqlParseTest : public ::testing::Test {
protected:
    // -1 names no open file; the tests below provoke errors on purpose.
    void SetUp() override { CGisError::SetConsoleDescriptor(-1); }
};

TEST_F(SqlParseTest, AcceptedForms)
{
    // Each pair is a statement and its description. Commas and keywords inside brackets or quotes
    // do not split: "max(N, 2), 1" gives two items, and the inner FROM of a bracketed SELECT stays
    // in its item. In the nested IN case it is otherwise: the inner INTO ends the outer WHERE and
    // takes "z))", brackets included.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"select * from a", u"* FROM 0:a:: WHERE  GROUP  ORDER  INTO "},
        {u"SELECT N, NAME FROM t", u"N|NAME FROM 0:t:: WHERE  GROUP  ORDER  INTO "},
        {u"SELECT N AS k, N*2 FROM t", u"N AS k|N*2 FROM 0:t:: WHERE  GROUP  ORDER  INTO "},
        {u"SELECT N AS \"my key\" FROM t", u"N AS my key FROM 0:t:: WHERE  GROUP  ORDER  INTO "},
        {u"SELECT max(N, 2), 1 FROM t", u"max(N, 2)|1 FROM 0:t:: WHERE  GROUP  ORDER  INTO "},
        {u"SELECT (SELECT N FROM u WHERE N > 1) FROM t",
         u"(SELECT N FROM u WHERE N > 1) FROM 0:t:: WHERE  GROUP  ORDER  INTO "},
        {u"SELECT * FROM a AS x, b AS y", u"* FROM 0:a:x:|0:b:y: WHERE  GROUP  ORDER  INTO "},
        {u"SELECT * FROM \"my layer\"", u"* FROM 0:my layer:: WHERE  GROUP  ORDER  INTO "},
        {u"SELECT * FROM a JOIN b ON a.N = b.N", u"* FROM 0:a::|1:b::a.N = b.N WHERE  GROUP  ORDER  INTO "},
        {u"SELECT * FROM a INNER JOIN b AS c ON a.N = c.N WHERE a.N > 1",
         u"* FROM 0:a::|1:b:c:a.N = c.N WHERE a.N > 1 GROUP  ORDER  INTO "},
        {u"SELECT * FROM a LEFT OUTER JOIN b ON a.N = b.N RIGHT JOIN c ON b.N = c.N FULL JOIN d ON c.N = d.N",
         u"* FROM 0:a::|2:b::a.N = b.N|3:c::b.N = c.N|4:d::c.N = d.N WHERE  GROUP  ORDER  INTO "},
        {u"SELECT * FROM a LEFT JOIN b ON (a.N = b.N AND a.NAME <> \"x, LEFT\"), c",
         u"* FROM 0:a::|2:b::(a.N = b.N AND a.NAME <> \"x, LEFT\")|0:c:: WHERE  GROUP  ORDER  INTO "},
        {u"SELECT * FROM a JOIN b", u"* FROM 0:a::|1:b:: WHERE  GROUP  ORDER  INTO "},
        {u"SELECT N, count(N) FROM t WHERE N > 0 GROUP BY N ORDER BY N DESC INTO res",
         u"N|count(N) FROM 0:t:: WHERE N > 0 GROUP N ORDER N DESC INTO res"},
        {u"SELECT * FROM t ORDER BY a ASC, b", u"* FROM 0:t:: WHERE  GROUP  ORDER a ASC,b ASC INTO "},
        {u"SELECT * FROM t INTO r WHERE N = 1", u"* FROM 0:t:: WHERE N = 1 GROUP  ORDER  INTO r"},
        // The WHERE ends at ORDER, GROUP or INTO, whatever the nesting.
        {u"SELECT * FROM t WHERE (NAME = \"x\" OR N IN (SELECT N FROM u INTO z))",
         u"* FROM 0:t:: WHERE (NAME = \"x\" OR N IN (SELECT N FROM u GROUP  ORDER  INTO z))"},
        {u"SELECT * FROM t WHERE", u"* FROM 0:t:: WHERE  GROUP  ORDER  INTO "},
        {u"SELECT * FROM t INTO", u"* FROM 0:t:: WHERE  GROUP  ORDER  INTO "},
        // A quoted item holding AS between spaces ends there.
        {u"SELECT \"a as b\" FROM t", u"\"a AS b\" FROM 0:t:: WHERE  GROUP  ORDER  INTO "},
        // Line ends, Windows ones included, and tabs read as spaces.
        {u"SELECT N\r\nFROM\tt\r\nWHERE N > 1", u"N FROM 0:t:: WHERE N > 1 GROUP  ORDER  INTO "},
    };
    // The statement is printed on failure, since the table's raw char16_t pointers would not show
    // which row broke.
    for (const auto& [text, expected] : cases) EXPECT_EQ(Parse(QString::fromUtf16(text)), QString::fromUtf16(expected)) << QString::fromUtf16(text).toStdString();
    EXPECT_EQ(Parse(u"SELECT N\r\nFROM t\r\nWHERE N > 1"_s), Parse(u"SELECT N FROM t WHERE N > 1"_s));
}

TEST_F(SqlParseTest, GrammarErrors)
{
    // Parse puts "error: " first and the engine adds its method name, so the rows below hold only
    // the part that differs.
    const QString p = u"error: CSQLEngine::CreateSelectDescription, "_s;
    // Messages are compared whole, so any change of wording shows here. The rows cover repeated
    // clauses, clauses out of order and texts that stop early. A join without ON passes when the
    // text ends at the table name, as the table above shows, but not once an alias follows.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"SELECT *, N FROM t", u"Ожидается FROM вместо ,"},
        {u"SELECT * FROM , t", u"В предложении FROM перед \",\" не задано имя таблицы!"},
        {u"SELECT * FROM a INNER b", u"Неопознанный оператор b, ожидается JOIN"},
        {u"SELECT * FROM a LEFT b", u"Неопознанный оператор b, ожидается OUTER JOIN"},
        {u"SELECT * FROM a JOIN b WHERE x", u"Неопознанный оператор WHERE, ожидается ON"},
        {u"SELECT * FROM a AS x AS y", u"Алиас уже задан, AS"},
        {u"SELECT * FROM a x", u"Неопознанный оператор x"},
        {u"SELECT * FROM a WHERE N = 1 GROUP BY N WHERE N = 2", u"Условие where уже задано!"},
        {u"SELECT * FROM a INTO r GROUP BY N", u"Предложение GROUP должно следовать до предложения INTO"},
        {u"SELECT * FROM a ORDER BY N GROUP BY N", u"GROUP должен следовать перед списком ORDER!"},
        {u"SELECT * FROM a GROUP BY N GROUP BY N", u"Список GROUP уже определен!"},
        {u"SELECT * FROM a INTO r ORDER BY N", u"Предложение ORDER должно следовать до предложения INTO"},
        {u"SELECT * FROM a ORDER BY N ORDER BY N", u"Список ORDER уже определен!"},
        {u"SELECT * FROM a INTO r INTO s", u"Таблица INTO уже задана!"},
        {u"SELECT * FROM a ORDER N", u"Ожидается BY вместо \"N\""},
        {u"SELECT * FROM a ORDER BY , N", u"Не задано имя колонки!"},
        {u"SELECT N, NAME", u"Не задано предложение FROM"},
        {u"SELECT * FROM a LEFT", u"Не закончена строка соединения"},
        {u"SELECT * FROM a JOIN b AS c", u"Не закончена строка соединения"},
        {u"SELECT * FROM a JOIN b ON", u"Не задано условие соединения"},
        {u"SELECT * FROM a GROUP BY", u"Не задана колонка для группировки"},
        {u"SELECT * FROM a ORDER BY", u"Не задана колонка для сортировки"},
        {u"SELECT * FROM", u"В предложении FROM не заданы источники"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(Parse(QString::fromUtf16(text)), p + QString::fromUtf16(message)) << QString::fromUtf16(text).toStdString();
}

TEST_F(SqlParseTest, KeywordSearch)
{
    // The result is the place of the word in the list, counted from 0, and case does not matter.
    // An empty text or a mere beginning such as "FRO" is not found.
    EXPECT_EQ(CSQLEngine::FindStringInList(u"AS FROM"_s, u"from"_s), 1);
    EXPECT_EQ(CSQLEngine::FindStringInList(u"AS FROM"_s, u""_s), -1);
    EXPECT_EQ(CSQLEngine::FindStringInList(u"AS FROM"_s, u"FRO"_s), -1);
    QString before, word;
    // 3 is the index of the space after "N*2", where the part before the keyword ends. The word
    // comes back in the case it was written in.
    EXPECT_EQ(CSQLEngine::FindLastWordInList(u"AS FROM"_s, u"N*2 as "_s, before, word), 3);
    EXPECT_EQ(before, u"N*2"_s);
    EXPECT_EQ(word, u"as"_s);
    // A keyword with nothing before it does not count, and "ASC" is not taken for "AS".
    EXPECT_EQ(CSQLEngine::FindLastWordInList(u"AS FROM"_s, u"AS "_s, before, word), -1);
    EXPECT_EQ(CSQLEngine::FindLastWordInList(u"AS FROM"_s, u"N ASC "_s, before, word), -1);
    EXPECT_EQ(CSQLEngine::NormalizeText(u"a\r\n\t  b"_s), u"a b"_s);
}

TEST_F(SqlParseTest, RewriteWithRenamedLayer)
{
    SGisFrameXMLParams params;
    params.m_layerNames.insert(u"old"_s, u"new"_s);
    // With false the whole text is a table name; with true it is a column, and only the part
    // before the dot is looked up. Names without a dot or absent from the map come back unchanged.
    EXPECT_EQ(CSQLEngine::ConvertTableName(u"old"_s, &params, false), u"new"_s);
    EXPECT_EQ(CSQLEngine::ConvertTableName(u"old.N"_s, &params, true), u"new.N"_s);
    EXPECT_EQ(CSQLEngine::ConvertTableName(u"N"_s, &params, true), u"N"_s);
    EXPECT_EQ(CSQLEngine::ConvertTableName(u"other.N"_s, &params, true), u"other.N"_s);
    // One engine serves all the rewrites below, so each call has to start afresh: the WHERE and
    // ORDER of the first must not turn up in the second.
    CSQLEngine e;
    // The statement is rebuilt from its parsed parts, not patched, so spacing and case are the
    // writer's own: "as" in lower case and two spaces after a join condition. With a null last
    // argument no INTO is added.
    EXPECT_EQ(e.CreateSelectString(u"SELECT old.N AS k FROM old LEFT JOIN b ON old.N = b.N WHERE old.N > 1 ORDER BY old.N DESC"_s,
                                   &params, nullptr),
              u"SELECT new.N as k FROM new LEFT JOIN b ON new.N = b.N  WHERE new.N > 1 ORDER BY new.N DESC"_s);
    // Names that are not one plain word come back quoted; plain ones as they were.
    params.m_layerNames.insert(u"c"_s, u"my layer"_s);
    const QString blank = u"Запрос 2"_s;
    // The given name replaces the statement's own "t". A plain JOIN returns as INNER JOIN, because
    // both parse to the same kind, and the aliases x and y are not renamed.
    EXPECT_EQ(e.CreateSelectString(u"SELECT N FROM \"a b\" AS x JOIN c AS y ON x.N = y.N INTO t"_s, &params, &blank).toStdString(),
              u"SELECT N FROM \"a b\" AS x INNER JOIN \"my layer\" AS y ON x.N = y.N   INTO \"Запрос 2\""_s.toStdString());
    const QString into = u"res"_s;
    EXPECT_EQ(e.CreateSelectString(u"SELECT * FROM old GROUP BY old.N"_s, &params, &into),
              u"SELECT * FROM new  GROUP BY new.N INTO res"_s);
    // A statement that does not parse gives an empty string instead of an error; the same text is
    // among the grammar errors above.
    EXPECT_EQ(e.CreateSelectString(u"SELECT * FROM"_s, &params, nullptr), QString());
}

}  // namespace
