// The prepared form of a parsed tree: each group's operands and operators laid out once, with
// value cells kept from one evaluation to the next. It takes trees of constants, columns,
// operators and groups in the plain "operand (operator operand)..." shape; Build refuses any
// other tree, which then evaluates on a copy as before. The passes are those of the tree's
// evaluator, run over the cells, so results and statuses are the same.
#pragma once
#include "layers/expr/ExpressionTerm.h"

#include <atomic>
#include <memory>
#include <vector>

class CExpressionPlan {
public:
    // Null when the tree has another form.
    static std::unique_ptr<CExpressionPlan> Build(const CExpressionTerm* root);

    const CExpressionTerm* Root() const { return m_root; }
    // Takes the plan for one evaluation; false while another evaluation holds it.
    bool Acquire() { return !m_busy.exchange(true); }
    void Release() { m_busy.store(false); }

    // Reduces the root as CExpressionTerm::Evaluate does; the result cell is Result().
    int Evaluate();
    const CExpressionTerm& Result() const { return *m_result; }

    // Every constant is a number, so rows whose columns read as numbers may take the number path.
    bool HasNumberPath() const { return m_numbers; }
    // The doubles the number path works in.
    size_t NumberSlots() const { return m_numberSlots; }
    // The root over doubles, columns read by read(expression, reference, &value), which is false
    // where the column does not read as a number; false then, with nothing changed. It reads the
    // plan only, so threads may run it at once, each with its own scratch of NumberSlots().
    template <class Read>
    bool EvaluateNumbers(const Read& read, double* scratch, double* result) const
    {
        return Numbers(0, read, scratch, result);
    }

private:
    struct SItem {
        const CExpressionTerm* term = nullptr;  // the leaf or operator of the tree
        int group = -1;                         // a nested group's index
        bool bitNot = false;                    // a "~" stood before the operand
        bool column = false;                    // a column leaf: read into the cell each time
        bool written = false;                   // a constant leaf the passes change: copied each time
        CExpressionTerm cell;                   // the operand's value
    };
    // One operator application of passes 2 to 6: the result stays in the left operand.
    struct SStep {
        int left = 0;  // item indices
        int right = 0;
        int op = 0;
        int pass = 0;
    };
    struct SGroup {
        const CExpressionTerm* term = nullptr;
        std::vector<std::unique_ptr<SItem>> items;  // operands and operators in text order
        std::vector<SStep> steps;                   // the passes' applications, in order
        size_t numbers = 0;                         // the first of its items' doubles on the number path
        int resultItem = 0;
        CExpressionTerm* result = nullptr;
    };

    // The passes depend on the operators alone: their applications are laid out once.
    void Schedule(int index);
    int Add(const CExpressionTerm* group);
    int EvaluateGroup(int index);
    // The passes of EvaluateGroup where every operand is a number: each application is that of
    // the values' own operators on doubles.
    template <class Read>
    bool Numbers(int index, const Read& read, double* scratch, double* result) const;
    static bool ApplyNumbers(int op, double* a, double b);
    static bool Compare(const CExpressionTerm& left, const CExpressionTerm& right, int op);
    static void SetNumber(CExpressionTerm* cell, double value);

    const CExpressionTerm* m_root = nullptr;
    std::vector<SGroup> m_groups;
    bool m_failed = false;
    // Every constant is a number: rows whose columns read as numbers take the number path.
    bool m_numbers = false;
    int m_numberTries = 0;
    int m_numberMisses = 0;
    size_t m_numberSlots = 0;
    std::vector<double> m_numberScratch;
    CExpressionTerm* m_result = nullptr;
    std::atomic<bool> m_busy{false};
};

inline bool CExpressionPlan::ApplyNumbers(int op, double* left, double b)
{
    double& a = *left;
    switch (op) {
    case CExpressionTerm::OP_ADD: a += b; break;
    case CExpressionTerm::OP_SUB: a -= b; break;
    case CExpressionTerm::OP_MUL: a *= b; break;
    case CExpressionTerm::OP_DIV: a /= b; break;
    case CExpressionTerm::OP_EQ: a = double(a == b); break;
    case CExpressionTerm::OP_NE: a = double(a != b); break;
    case CExpressionTerm::OP_LE: a = double(a <= b); break;
    case CExpressionTerm::OP_LT: a = double(a < b); break;
    case CExpressionTerm::OP_GE: a = double(a >= b); break;
    case CExpressionTerm::OP_GT: a = double(a > b); break;
    case CExpressionTerm::OP_BITAND:
    case CExpressionTerm::OP_BITOR:
    case CExpressionTerm::OP_BITXOR: {
        const uint32_t x = uint32_t(CValue::DoubleToInt64(a));
        const uint32_t y = uint32_t(CValue::DoubleToInt64(b));
        a = double(op == CExpressionTerm::OP_BITAND ? (x & y) : op == CExpressionTerm::OP_BITOR ? (x | y) : (x ^ y));
        break;
    }
    case CExpressionTerm::OP_AND: a = double(a != 0 && b != 0); break;
    case CExpressionTerm::OP_OR: a = double(a != 0 || b != 0); break;
    default: return false;
    }
    return true;
}

template <class Read>
bool CExpressionPlan::Numbers(int index, const Read& read, double* scratch, double* result) const
{
    const SGroup& g = m_groups[size_t(index)];
    double* v = scratch + g.numbers;
    const size_t n = g.items.size();
    for (size_t i = 0; i < n; ++i) {
        const SItem& it = *g.items[i];
        if (it.group >= 0) {
            if (!Numbers(it.group, read, scratch, &v[i])) return false;
        } else if (it.column) {
            if (!read(g.term->m_layerExpression, it.cell.m_code, &v[i])) return false;
        } else if (it.term->GetKind() != CExpressionTerm::TERM_OPERATOR) {
            const CExpressionTerm& c = it.written ? *it.term : it.cell;
            if (c.GetType() != EXPR_TERM_NUMBER) return false;
            v[i] = c.m_value.m_double;
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (g.items[i]->bitNot) v[i] = double(uint32_t(~uint32_t(CValue::DoubleToInt64(v[i]))));
    for (const SStep& step : g.steps)
        if (!ApplyNumbers(step.op, &v[step.left], v[step.right])) return false;
    *result = v[size_t(g.resultItem)];
    return true;
}
