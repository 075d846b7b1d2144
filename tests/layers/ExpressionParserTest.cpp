// The expression parser: tokens and groups, aggregation flags, sub-queries through the SQL
// engine's calls, and the rewrite of layer names.
#include "ExpressionTestSupport.h"

#include "foundation/error/GisError.h"

#include <cstring>

using namespace Qt::StringLiterals;
using expr_test::Dump;
using expr_test::DumpChildren;

namespace {

// Parses expression texts into trees of CExpressionTerm and compares them as short dumps: N is a
// number, S a string, C a column, O an operator, F a function, Q1 and Q2 are ANY and ALL, and
// parentheses mark a group. Further tests look at the aggregation flags, at deep copies and at the
// limit on nesting. For sub-queries the static hooks are exchanged for fakes that serve an
// SFakeResult, so the parser runs without an SQL engine. The fixture saves those hooks and puts
// them back, because they are shared by the whole process.
struct SParsed {
    int status = -1;
    QString tree;
};

// Parsed over an abstract-mode expression, where every word that is no keyword is a column.
SParsed Parse(const QString& text, CExpressionTerm::SParseParams* params = nullptr)
{
    // The expression and the tree end with this call, so the result leaves as a status and a text,
    // with no pointer into either. The tree is dumped after a failure too.
    CLayerExpression expression(nullptr);
    expression.SetAbstractMode();
    CExpressionTerm root(&expression);
    SParsed r;
    r.status = root.ParseString(text, -1, params);
    r.tree = DumpChildren(root);
    return r;
}

TEST(ExpressionParserTest, TokensAsOneTable)
{
    struct Case {
        QString text;
        int status;
        QString tree;
    };
    // A minus at the start of a group or after a comma gets a 0 before it, so (-5) is 0 - 5; after
    // another operator it gets none, as in 2 * -3. A number ends at a letter: 1e3 is 1 and the
    // column e3. A quote inside a string is escaped by a backslash, not by doubling. A group left
    // open is closed by the end of the text, while a surplus ")" ends the parse, so "1) + 2" is 1.
    // Function names take the spelling of the table, word operators keep their own.
    const Case cases[] = {
        {u"-x + 1"_s, 0, u"N0 O- Cx O+ N1"_s},
        {u"(-5)"_s, 0, u"(N0 O- N5)"_s},
        {u"2 * -3"_s, 0, u"N2 O* O- N3"_s},
        {u"~5"_s, 0, u"O~ N5"_s},
        {u"1, -2"_s, 0, u"N1 N0 O- N2"_s},
        {u"a <> b"_s, 0, u"Ca O<> Cb"_s},
        {u"a <= b"_s, 0, u"Ca O<= Cb"_s},
        {u"a >= b"_s, 0, u"Ca O>= Cb"_s},
        {u"a =< b"_s, 0, u"Ca O= O< Cb"_s},
        {u"a != b"_s, 0, u"Ca O= Cb"_s},
        {u"a & b | c ^ d"_s, 0, u"Ca O& Cb O| Cc O^ Cd"_s},
        {u"x AND y Or z and w"_s, 0, u"Cx OAND Cy OOr Cz Oand Cw"_s},
        {u"sqrt(16)"_s, 0, u"Fsqrt (N16)"_s},
        {u"SQRT(16)"_s, 0, u"Fsqrt (N16)"_s},
        {u"Sqrt 16"_s, 0, u"Fsqrt N16"_s},
        {u"maximum(1, 2; 3)"_s, 0, u"Fmaximum (N1 N2 N3)"_s},
        {u"'It''s'"_s, 0, u"S'It' S's'"_s},
        {u"'It\\'s'"_s, 0, u"S'It's'"_s},
        {u"\"a\\nb\\tc\\\\d\\\"\""_s, 0, u"S'a\nb\tc\\d\"'"_s},
        {u"3.14 .5 1e3"_s, 0, u"N3.14 N0.5 N1 Ce3"_s},
        {u"1.2.3 ."_s, 0, u"N1.2 N0"_s},
        {u"$name + $"_s, 0, u"$name O+ $"_s},
        {u"roads.width"_s, 0, u"Croads.width"_s},
        {u"_uid Улица"_s, 0, u"C_uid CУлица"_s},
        {u"x = ANY (1, 2)"_s, 0, u"Cx O= Q1 (N1 N2)"_s},
        {u"all(1)"_s, 0, u"Q2 (N1)"_s},
        {u"!# 1"_s, 0, u"N1"_s},
        {u"(1 + (2"_s, 0, u"(N1 O+ (N2))"_s},
        {u"1) + 2"_s, 0, u"N1"_s},
        {u"GetLocalTime()"_s, 0, u"FGetLocalTime ()"_s},
        {u"'open"_s, 1, u""_s},
        {u"\"ends with \\"_s, 1, u""_s},
        {u"(SELECT a FROM t"_s, 1, u"()"_s},
        {u"(SELECT a FROM t)"_s, 1, u"()"_s},  // no SQL engine yet
    };
    for (const Case& c : cases) {
        const SParsed r = Parse(c.text);
        EXPECT_EQ(r.status, c.status) << c.text.toStdString();
        // The tree of a failed parse is not compared, so the "()" in those rows is not enforced.
        if (c.status == 0)
            EXPECT_EQ(r.tree, c.tree) << c.text.toStdString();
    }
}

TEST(ExpressionParserTest, ColumnWordsNeedALayerExpression)
{
    // Made without a layer expression, so there is nothing to resolve a column word with. Numbers,
    // operators and functions parse all the same, as the next tree shows.
    CExpressionTerm root;
    EXPECT_EQ(root.ParseString(u"1 + x"_s, -1, nullptr), 1);
    EXPECT_EQ(DumpChildren(root), u"N1 O+"_s);  // the word is dropped, what came before stays
    CExpressionTerm numbers;
    EXPECT_EQ(numbers.ParseString(u"1 + sqrt(4)"_s, -1, nullptr), 0);
    // A text with a zero character ends there.
    CExpressionTerm cut;
    // Turns the plus into a zero character, which leaves the 1 before it and cuts off the 2.
    EXPECT_EQ(cut.ParseString(u"1 + 2"_s.replace(u'+', QChar(0)), -1, nullptr), 0);
    EXPECT_EQ(DumpChildren(cut), u"N1"_s);
}

TEST(ExpressionParserTest, AggregationFlagsAndParseInfo)
{
    CLayerExpression expression(nullptr);
    expression.SetAbstractMode();
    CExpressionTerm root(&expression);
    // The seven children are abs, (a), +, sum, (b + abs (c)), + and d. The flag takes effect at
    // sum: it covers the argument at any depth shown here and the rest of the group, and it marks
    // the root, while what stands before sum keeps 0.
    ASSERT_EQ(root.ParseString(u"abs(a) + sum(b + abs(c)) + d"_s, -1, nullptr), 0);
    ASSERT_EQ(root.m_children.size(), 7u);
    EXPECT_EQ(root.GetAggregationFlag(), 1);
    const CExpressionTerm& absArg = *root.m_children[1];
    EXPECT_EQ(absArg.GetAggregationFlag(), 0);
    EXPECT_EQ(absArg.m_children[0]->GetAggregationFlag(), 0);  // a
    EXPECT_EQ(root.m_children[2]->GetAggregationFlag(), 0);    // the operator
    EXPECT_EQ(root.m_children[3]->GetAggregationFlag(), 1);    // sum
    const CExpressionTerm& sumArg = *root.m_children[4];
    EXPECT_EQ(sumArg.GetAggregationFlag(), 1);
    EXPECT_EQ(sumArg.m_children[0]->GetAggregationFlag(), 1);               // b
    EXPECT_EQ(sumArg.m_children[3]->m_children[0]->GetAggregationFlag(), 1);  // c, inside abs inside sum
    EXPECT_EQ(root.m_children[6]->GetAggregationFlag(), 1);  // d: the rest of the group after sum

    CExpressionTerm::SParseInfo info;
    root.GetParseInfo(&info);
    EXPECT_EQ(info.column, 1);
    EXPECT_EQ(info.function, 1);
    EXPECT_EQ(info.variable, 0);
    EXPECT_EQ(info.quantifier, 0);
    CExpressionTerm other(&expression);
    ASSERT_EQ(other.ParseString(u"$v = ANY (1)"_s, -1, nullptr), 0);
    // The same info is passed again without a reset, so its marks add up over both trees. The
    // column mark checked below stems from the first tree; the second has no column.
    other.GetParseInfo(&info);  // marks are only ever set
    EXPECT_EQ(info.variable, 1);
    EXPECT_EQ(info.quantifier, 1);
    EXPECT_EQ(info.column, 1);
}

TEST(ExpressionParserTest, CopiesAreDeepAndNestingIsBounded)
{
    CExpressionTerm root;
    ASSERT_EQ(root.ParseString(u"(1 + (2 * 3)) - 'x'"_s, -1, nullptr), 0);
    // Taken once the root exists. When the copies below are gone the count must be back at this
    // number, so a value that a copy leaks shows up.
    const int live = CValue::sm_CValueRefCount;
    {
        CExpressionTerm copy(root);
        EXPECT_EQ(Dump(copy), Dump(root));
        EXPECT_NE(copy.m_children[0], root.m_children[0]);
        // Evaluation folds the children into their result: 1 + 2 * 3 is 7, and the string is
        // subtracted as 0. The root must keep its full tree, which is dumped after the block.
        EXPECT_EQ(copy.Evaluate(), 0);
        EXPECT_EQ(Dump(copy), u"(N7)"_s);
        CExpressionTerm assigned;
        assigned = root;
        EXPECT_EQ(Dump(assigned), Dump(root));
    }
    EXPECT_EQ(CValue::sm_CValueRefCount, live);
    EXPECT_EQ(Dump(root), u"((N1 O+ (N2 O* N3)) O- S'x')"_s);

    CExpressionTerm deep;
    // No closing parentheses are needed, as the end of the text closes the groups. 999 levels pass
    // and 100000 give status 8; where between them the limit lies is not fixed here.
    EXPECT_EQ(deep.ParseString(QString(999, u'(') + u"1"_s, -1, nullptr), 0);
    CExpressionTerm tooDeep;
    EXPECT_EQ(tooDeep.ParseString(QString(100000, u'(') + u"1"_s, -1, nullptr), 8);
}

// A fake query result of one int32 column: rows 4, 5 and 6.
struct SFakeResult {
    // The tests fill this struct with brace lists in field order, so a new field belongs at the
    // end. Type 1 is the int32 column and 7 the date-time column.
    int type = 1;
    std::vector<int32_t> values;
    // Runs parallel to values, one flag per row; the two must be changed together.
    std::vector<bool> nulls;
    // -1 until a row is prepared, then that row's number, and -2 once the parser has given the
    // layer back.
    int prepared = -1;
    bool failPrepare = false;
};
// The fake hooks capture nothing, so the current result reaches them through this pointer. It is
// set in SetUp and cleared in TearDown.
SFakeResult* g_result = nullptr;
QString g_subQueryText;

// The returned pointer is no real layer, merely the fake under another type. Any hook that
// receives it must cast it back with Fake; engine code that used it as a layer would read foreign
// memory.
CVectorQueryLayer* FakeExecute(CGisMain*, const QString& text)
{
    g_subQueryText = text;
    return reinterpret_cast<CVectorQueryLayer*>(g_result);
}
SFakeResult* Fake(CVectorQueryLayer* l) { return reinterpret_cast<SFakeResult*>(l); }

class ExpressionParserSubQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sql = CExpressionTerm::sm_sqlHooks;
        m_query = CLayerExpression::sm_queryHooks;
        auto& s = CExpressionTerm::sm_sqlHooks;
        s.executeSubQuery = FakeExecute;
        // Only leaves a mark, since the result is a member of the fixture and must not be freed
        // here.
        s.deleteQueryLayer = [](CVectorQueryLayer* l) { Fake(l)->prepared = -2; };
        auto& q = CLayerExpression::sm_queryHooks;
        q.rowCount = [](CVectorQueryLayer* l) { return int(Fake(l)->values.size()); };
        q.columnType = [](CVectorQueryLayer* l, int) { return Fake(l)->type; };
        q.prepareRowForWork = [](CVectorQueryLayer* l, int row) -> CGisError* {
            if (Fake(l)->failPrepare) return CGisError::Error(3, u"fake");
            Fake(l)->prepared = row;
            return nullptr;
        };
        q.getBinaryAttrValueByPosition = [](CVectorQueryLayer* l, int row, int, bool* isNull, char** data,
                                            int* length) -> CGisError* {
            SFakeResult* f = Fake(l);
            // Demands that this very row was prepared before it is read. The data pointer leads
            // into the vector and stays owned by it; 4 is the size of an int32_t.
            EXPECT_EQ(f->prepared, row);
            *isNull = f->nulls[size_t(row)];
            *data = reinterpret_cast<char*>(&f->values[size_t(row)]);
            *length = 4;
            return nullptr;
        };
        g_result = &m_result;
    }
    void TearDown() override
    {
        CExpressionTerm::sm_sqlHooks = m_sql;
        CLayerExpression::sm_queryHooks = m_query;
        g_result = nullptr;
    }
    CExpressionTerm::SSqlHooks m_sql;
    CLayerExpression::SQueryLayerHooks m_query;
    // Row 1 holds a 5 but is flagged null, so it appears as null in the tree and "5 = ANY" finds
    // no match.
    SFakeResult m_result{1, {4, 5, 6}, {false, true, false}};
};

TEST_F(ExpressionParserSubQueryTest, SubQueryBecomesTheSetOfItsValues)
{
    // The inner pair around a must not end the sub-query: the text goes to the engine up to the
    // matching parenthesis, and parsing then continues with "+ 1".
    const SParsed r = Parse(u"x = ANY (SELECT id FROM t WHERE (a)) + 1"_s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(g_subQueryText, u"SELECT id FROM t WHERE (a)"_s);
    EXPECT_EQ(r.tree, u"Cx O= Q1 (N4 null N6) O+ N1"_s);
    EXPECT_EQ(m_result.prepared, -2);  // the result layer was deleted

    EXPECT_EQ(expr_test::Eval(u"5 = ANY (SELECT id FROM t)"_s).Text(), u"0"_s);
    EXPECT_EQ(expr_test::Eval(u"6 = ANY (SELECT id FROM t)"_s).Text(), u"1"_s);
    // Without rows the set is empty, and ANY is then false while ALL is true, as with a literal
    // ().
    m_result.values.clear();
    m_result.nulls.clear();
    EXPECT_EQ(expr_test::Eval(u"6 = ANY (SELECT id FROM t)"_s).Text(), u"0"_s);
    EXPECT_EQ(expr_test::Eval(u"6 = ALL (SELECT id FROM t)"_s).Text(), u"1"_s);

    m_result = {7, {1}, {false}};  // a date-time column has no value node
    EXPECT_EQ(Parse(u"x = ANY (SELECT d FROM t)"_s).status, 3);
    // The assignment also resets prepared to -1, so the -2 below proves that the layer is given
    // back after a failed row as well. The fake's error code 3 comes out as status 1.
    m_result = {1, {1}, {false}};
    m_result.failPrepare = true;
    EXPECT_EQ(Parse(u"x = ANY (SELECT d FROM t)"_s).status, 1);
    EXPECT_EQ(m_result.prepared, -2);
    CExpressionTerm::sm_sqlHooks.executeSubQuery = [](CGisMain*, const QString&) -> CVectorQueryLayer* { return nullptr; };
    EXPECT_EQ(Parse(u"x = ANY (SELECT d FROM t)"_s).status, 1);
}

TEST_F(ExpressionParserSubQueryTest, CollectAndRewriteRecordWhatTheEngineAnswers)
{
    auto& s = CExpressionTerm::sm_sqlHooks;
    // Takes the last word of the sub-query as its source, which makes "roads" out of "SELECT id
    // FROM roads".
    s.getSourceLayersFromQuery = [](const QString& text, CExpressionTerm::SParseParams* p) -> CGisError* {
        p->sourceNames << text.section(u' ', -1);
        return nullptr;
    };
    CExpressionTerm::SParseParams collect;
    collect.collect = true;
    EXPECT_EQ(Parse(u"x = ANY (SELECT id FROM roads)"_s, &collect).status, 0);
    EXPECT_EQ(collect.sourceNames, QStringList{u"roads"_s});
    EXPECT_EQ(g_subQueryText, u"SELECT id FROM roads"_s);  // collected and run

    // Cuts the three characters "T1." and sets the new prefix, so T1.a becomes Renamed.a. A name
    // that comes back unchanged, here x, leaves no replacement.
    s.convertTableName = [](const QString& name, SGisFrameXMLParams*, bool isColumn) {
        EXPECT_TRUE(isColumn);
        return name.startsWith(u"T1."_s) ? u"Renamed."_s + name.mid(3) : name;
    };
    s.createSelectString = [](const QString& text, SGisFrameXMLParams*, const QString*) {
        return QString(text).replace(u"FROM T1"_s, u"FROM Renamed"_s);
    };
    g_subQueryText.clear();
    CExpressionTerm::SParseParams rewrite;
    rewrite.rewrite = true;
    // 7 is the length of "SELECT ", which precedes the text in the full statement. Recorded
    // positions refer to that statement: T1.a at 0 to 4 becomes 7 to 11, with the end excluded,
    // and T1.b at 8 becomes 15. The quoted T1.c is a string and is not recorded.
    rewrite.positionOffset = 7;
    const QString text = u"T1.a + (T1.b) + 'T1.c' + x = ANY (SELECT a FROM T1)"_s;
    EXPECT_EQ(Parse(text, &rewrite).status, 0);
    EXPECT_TRUE(g_subQueryText.isEmpty());  // nothing runs
    ASSERT_EQ(rewrite.replacements.size(), 3u);
    EXPECT_EQ(rewrite.replacements[0].start, 7);
    EXPECT_EQ(rewrite.replacements[0].end, 11);
    EXPECT_EQ(rewrite.replacements[1].start, 15);
    EXPECT_EQ(rewrite.replacements[2].start, 7 + int(text.indexOf(u"SELECT"_s)));
    EXPECT_EQ(rewrite.replacements[2].end, 7 + int(text.size()) - 1);
    QString statement = u"SELECT "_s + text;
    // The positions describe the statement before any change. The first replacement already makes
    // it 5 characters longer, so the later ones must still land correctly. The list is empty
    // afterwards.
    CExpressionTerm::ReplaceWords(&statement, &rewrite);
    EXPECT_EQ(statement, u"SELECT Renamed.a + (Renamed.b) + 'T1.c' + x = ANY (SELECT a FROM Renamed)"_s);
    EXPECT_TRUE(rewrite.replacements.empty());
    s.getSourceLayersFromQuery = [](const QString&, CExpressionTerm::SParseParams*) -> CGisError* {
        return CGisError::Error(201, u"fake");
    };
    EXPECT_EQ(Parse(u"x = ANY (SELECT id FROM roads)"_s, &collect).status, 1);
}

}  // namespace
