// The evaluator: precedence and passes, quantified comparison, variables, the two forms of
// evaluation and the statuses that take the place of exceptions.
#include "ExpressionTestSupport.h"

#include <cmath>

using namespace Qt::StringLiterals;
using expr_test::Condition;
using expr_test::Eval;

namespace {

struct Case {
    QString text;
    int status;
    QString value;  // GetAsString without format
};

void RunTable(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        const expr_test::SResult r = Eval(c.text);
        EXPECT_EQ(r.status, c.status) << c.text.toStdString();
        if (c.status == 0)
            EXPECT_EQ(r.Text(), c.value) << c.text.toStdString();
    }
}

TEST(ExpressionEvalTest, PrecedenceAndPassesAsOneTable)
{
    RunTable({
        {u"1 + 2 * 3"_s, 0, u"7"_s},
        {u"(1 + 2) * 3"_s, 0, u"9"_s},
        {u"10 - 4 - 3"_s, 0, u"3"_s},
        {u"8 / 2 / 2"_s, 0, u"2"_s},
        {u"-2 + 5"_s, 0, u"3"_s},
        {u"2 * -3"_s, 0, u"3"_s},  // no 0 is inserted after "*": 2 * (operator) is 0, then 3 stays last
        {u"1 < 2 < 3"_s, 0, u"1"_s},
        {u"3 > 2 > 1"_s, 0, u"0"_s},
        {u"3 = 1 | 2"_s, 0, u"2"_s},
        {u"1 or 0 and 0"_s, 0, u"0"_s},
        {u"0 and 0 or 1"_s, 0, u"1"_s},
        {u"5 | 2"_s, 0, u"7"_s},
        {u"6 & 3"_s, 0, u"2"_s},
        {u"1 | 2 | 4"_s, 0, u"7"_s},
        {u"6 ^ 3"_s, 0, u"5"_s},
        {u"-1 & 255"_s, 0, u"255"_s},
        {u"~0"_s, 0, u"4294967295"_s},
        {u"~5 & 7"_s, 0, u"2"_s},
        {u"~~0"_s, 0, u"0"_s},  // the first "~" reads the second as 0; its result stays ahead of 0
        {u"2 + 3 = 5"_s, 0, u"1"_s},
        {u"1 = 1 and 2 = 3"_s, 0, u"0"_s},
        {u"\"a\" + \"b\""_s, 0, u"ab"_s},
        {u"\"a\" - \"b\""_s, 0, u"a"_s},
        {u"\"a\" + 1.5"_s, 0, u"a1.5"_s},
        {u"\"10\" = 10"_s, 0, u"1"_s},
        {u"(1, 2, 3) + 1"_s, 0, u"4"_s},  // a group stands for its last element
        {u"1 2 3"_s, 0, u"3"_s},          // the value is the last element
        {u"()"_s, 1, u""_s},              // an empty group fails
        {u"() + 1"_s, 1, u""_s},
        {u"sqrt 16"_s, 0, u"4"_s},
        {u"0 and SetVar(1)"_s, 1, u""_s},  // no short-circuit
        // Conversions to integers are checked: NaN gives 0, large values saturate.
        {u"~(0/0)"_s, 0, u"4294967295"_s},
        {u"99999999999999999999 | 0"_s, 0, u"4294967295"_s},
        {u"(0 - 99999999999999999999) | 0"_s, 0, u"0"_s},
        {u"4294967297 & 3"_s, 0, u"1"_s},
    });
    // An operator left over: the value form finds no value in it.
    EXPECT_EQ(Eval(u"1 +"_s).status, 11);
}

TEST(ExpressionEvalTest, QuantifiersOverLiteralGroups)
{
    RunTable({
        {u"3 = ANY (1, 2, 3)"_s, 0, u"1"_s},
        {u"4 = ANY (1, 2, 3)"_s, 0, u"0"_s},
        {u"3 = ALL (3, 3)"_s, 0, u"1"_s},
        {u"3 = ALL (3, 4)"_s, 0, u"0"_s},
        {u"5 <> ANY (5, 6)"_s, 0, u"1"_s},
        {u"5 <> ALL (5, 6)"_s, 0, u"0"_s},
        {u"ANY (1, 5) = 5"_s, 0, u"1"_s},
        {u"ALL (1, 5) < 6"_s, 0, u"1"_s},
        {u"ALL (1, 7) < 6"_s, 0, u"0"_s},
        {u"ANY (1, 2) = ANY (2, 3)"_s, 0, u"1"_s},
        {u"ALL (1, 2) = ANY (1, 2)"_s, 0, u"1"_s},
        {u"ALL (1, 2) = ALL (1, 2)"_s, 0, u"0"_s},
        {u"5 = ANY ()"_s, 0, u"0"_s},
        {u"5 = ALL ()"_s, 0, u"1"_s},
        {u"ANY () = ANY ()"_s, 0, u"0"_s},
        {u"3 = any (1 + 2, 9)"_s, 0, u"1"_s},
        {u"\"b\" = ANY (\"a\", \"b\")"_s, 0, u"1"_s},
        {u"2 = ANY 2"_s, 0, u"0"_s},  // a set without parentheses has no elements
        {u"(ANY (1, 2)) = 2"_s, 0, u"1"_s},  // a parenthesised set stays a set
        {u"(ALL (1, 2)) = 2"_s, 0, u"0"_s},
        {u"1 = ANY"_s, 7, u""_s},     // a quantifier standing last
    });
}

// Null comes from an aggregate without rows; it compares false with everything.
TEST(ExpressionEvalTest, NullBinaryAndNodesWithoutValue)
{
    RunTable({
        {u"sum(1)"_s, 0, u""_s},
        {u"sum(1) = sum(1)"_s, 0, u"0"_s},
        {u"sum(1) <> 5"_s, 0, u"0"_s},
        {u"5 <> sum(1)"_s, 0, u"0"_s},
        {u"sum(1) + 1"_s, 0, u"1"_s},
        {u"sum(1) = ANY (1)"_s, 0, u"0"_s},
    });
    EXPECT_TRUE(Eval(u"sum(1)"_s).value.IsNull());

    // Built by hand: a binary value and a column node without a layer expression, each
    // compared with 5 under "=" and "<>".
    for (int op : {CExpressionTerm::OP_EQ, CExpressionTerm::OP_NE}) {
        for (int side = 0; side < 2; ++side) {
            CExpressionTerm root;
            root.SetTermType(CExpressionTerm::TERM_GROUP);
            auto* odd = new CExpressionTerm;
            if (side == 0)
                ASSERT_EQ(odd->Init("ab", 2), nullptr);
            else
                odd->SetTermType(CExpressionTerm::TERM_COLUMN);
            auto* oper = new CExpressionTerm;
            oper->SetTermType(CExpressionTerm::TERM_OPERATOR);
            oper->m_code = op;
            auto* five = new CExpressionTerm;
            five->Init(5.0);
            root.m_children.push_back(odd);
            root.m_children.push_back(oper);
            root.m_children.push_back(five);
            ASSERT_EQ(root.Evaluate(), 0);
            ASSERT_EQ(root.m_children.size(), 1u);
            EXPECT_EQ(root.GetAsDouble(), 0.0) << op << " " << side;
        }
    }
}

TEST(ExpressionEvalTest, VariablesAndFreshCopies)
{
    EXPECT_EQ(Eval(u"$neverSet"_s).Text(), u""_s);
    EXPECT_EQ(Eval(u"$neverSet + 1"_s).Text(), u"1"_s);
    EXPECT_EQ(Eval(u"$neverSet"_s).value.GetType(), 1);

    CExpressionTerm number;
    number.Init(2.0);
    ASSERT_TRUE(CExpressionTerm::SetVariable(u"k"_s, &number));
    CExpressionTerm text;
    text.Init(u"x"_s);
    ASSERT_TRUE(CExpressionTerm::SetVariable(u"K"_s, &text));  // names keep their case
    CExpressionTerm group;
    group.SetTermType(CExpressionTerm::TERM_GROUP);
    EXPECT_FALSE(CExpressionTerm::SetVariable(u"g"_s, &group));
    CExpressionTerm* out = nullptr;
    EXPECT_TRUE(CExpressionTerm::GetVariable(u"g"_s, out));
    EXPECT_EQ(out->GetType(), 1);
    delete out;

    CLayerExpression expression(nullptr);
    expression.FinalizeAddSource();
    CLayerExpressionParseData* raw = nullptr;
    ASSERT_EQ(expression.GetParseData(u"$k * 10 + $K"_s, &raw, nullptr), 0);
    std::unique_ptr<CLayerExpressionParseData> data(raw);
    CValue v;
    EXPECT_EQ(expression.EvaluateParseData(data.get(), &v), 0);
    EXPECT_EQ(v.GetAsString(nullptr), u"20"_s);  // number + string: the string reads as 0
    number.Init(3.0);
    CExpressionTerm::SetVariable(u"k"_s, &number);
    EXPECT_EQ(expression.EvaluateParseData(data.get(), &v), 0);
    EXPECT_EQ(v.GetAsString(nullptr), u"30"_s);  // every evaluation sees the table as it is

    // The tree itself, evaluated twice without a copy, keeps the first result.
    CExpressionTerm tree(*data->m_root);
    EXPECT_EQ(tree.Evaluate(), 0);
    number.Init(4.0);
    CExpressionTerm::SetVariable(u"k"_s, &number);
    EXPECT_EQ(tree.Evaluate(), 0);
    EXPECT_EQ(tree.GetAsDouble(), 30.0);
    EXPECT_EQ(expression.EvaluateParseData(data.get(), &v), 0);
    EXPECT_EQ(v.GetAsDouble(), 40.0);
}

TEST(ExpressionEvalTest, ConditionAndValueFormsAndForeignParseData)
{
    EXPECT_EQ(Condition(u"1 = 1"_s), 0);
    EXPECT_EQ(Condition(u"1 = 2"_s), 1);
    EXPECT_EQ(Condition(u"'text'"_s), 0);
    EXPECT_EQ(Condition(u"''"_s), 1);
    EXPECT_EQ(Condition(u"0/0"_s), 0);  // NaN is true
    // A failed function or an empty group is no false condition.
    EXPECT_EQ(Condition(u"SetVar(1)"_s), 11);
    EXPECT_EQ(Condition(u"() = 1"_s), 11);
    EXPECT_EQ(Condition(u"sqrt"_s), 7);
    EXPECT_EQ(Condition(u"unknownColumn = 1"_s), 104);

    const expr_test::SResult empty = Eval(QString());
    EXPECT_EQ(empty.status, 0);
    EXPECT_TRUE(empty.value.IsNull());

    CLayerExpression first(nullptr), second(nullptr);
    first.FinalizeAddSource();
    second.FinalizeAddSource();
    CLayerExpressionParseData* raw = nullptr;
    ASSERT_EQ(first.GetParseData(u"1"_s, &raw, nullptr), 0);
    std::unique_ptr<CLayerExpressionParseData> data(raw);
    CValue v;
    EXPECT_EQ(second.EvaluateParseData(data.get(), &v), 7);
    EXPECT_EQ(second.EvaluateParseData(data.get()), 7);
    EXPECT_EQ(first.EvaluateParseData(data.get()), 0);
    CLayerExpression abstract(nullptr);
    abstract.SetAbstractMode();
    ASSERT_EQ(abstract.GetParseData(u"a + 1"_s, &raw, nullptr), 0);
    std::unique_ptr<CLayerExpressionParseData> abstractData(raw);
    EXPECT_EQ(abstract.EvaluateParseData(abstractData.get()), 7);

    // A copy of parse data evaluates alike and owns its own tree.
    ASSERT_EQ(first.GetParseData(u"2 * 21"_s, &raw, nullptr), 0);
    std::unique_ptr<CLayerExpressionParseData> original(raw);
    std::unique_ptr<CLayerExpressionParseData> copy(original->CreateCopy());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->m_root, original->m_root);
    original.reset();
    EXPECT_EQ(first.EvaluateParseData(copy.get(), &v), 0);
    EXPECT_EQ(v.GetAsDouble(), 42.0);
}

}  // namespace
