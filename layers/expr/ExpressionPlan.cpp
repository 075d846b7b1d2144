/*
 * Turns an expression group of constants, columns, operators and nested groups into a plan that
 * can be evaluated for row after row without copying the tree. Build checks the shape with Add,
 * fixes the order of operations with Schedule and returns null for anything it cannot handle, so
 * the caller needs another way to evaluate. Evaluate first tries a path on plain doubles and
 * otherwise runs the steps over the items' cells. The plan keeps pointers to the tree's terms, so
 * the tree must outlive it, and each evaluation overwrites the cells that hold the previous
 * result.
 */
#include "layers/expr/ExpressionPlan.h"

#include "foundation/error/GisError.h"
#include "layers/LayerExpression.h"

#include <new>
#include <stdexcept>

namespace {

// This relies on the numeric order of the operator codes. A new code placed between OP_ADD and
// OP_OR is accepted here, and must also get a place in kPassOps or Schedule will leave it
// unapplied.
bool IsBinary(const CExpressionTerm* t)
{
    return t->GetKind() == CExpressionTerm::TERM_OPERATOR && t->m_code >= CExpressionTerm::OP_ADD &&
           t->m_code <= CExpressionTerm::OP_OR && t->m_code != CExpressionTerm::OP_BITNOT;
}

bool IsBitNot(const CExpressionTerm* t)
{
    return t->GetKind() == CExpressionTerm::TERM_OPERATOR && t->m_code == CExpressionTerm::OP_BITNOT;
}

// Leaves the plan copies into its cells: plain constants and columns.
bool IsLeaf(const CExpressionTerm* t)
{
    const int k = t->GetKind();
    return (k == EXPR_TERM_NUMBER || k == EXPR_TERM_STRING || k == EXPR_TERM_INT64 || k == EXPR_TERM_DATETIME ||
            k == EXPR_TERM_NULL || k == CExpressionTerm::TERM_COLUMN) &&
           t->m_children.empty();
}

}  // namespace

// BecomeNumber without its calls where the cell has no children, no block and no text.
inline void CExpressionPlan::SetNumber(CExpressionTerm* cell, double value)
{
    // Changing only the type and the number would strand a text, block or children still held by
    // the cell, hence the full BecomeNumber for those.
    if (cell->m_children.empty() && cell->m_type != EXPR_TERM_OBJECT && cell->m_type != EXPR_TERM_BINARY && cell->m_text.isNull()) {
        cell->m_type = EXPR_TERM_NUMBER;
        cell->m_value.m_double = value;
        return;
    }
    cell->BecomeNumber(value);
}

std::unique_ptr<CExpressionPlan> CExpressionPlan::Build(const CExpressionTerm* root)
{
    if (!root || root->GetKind() != CExpressionTerm::TERM_GROUP) return nullptr;
    try {
        auto plan = std::unique_ptr<CExpressionPlan>(new CExpressionPlan);
        plan->m_root = root;
        plan->Add(root);
        if (plan->m_failed) return nullptr;
        // Scheduling waits until every group is known and accepted, since Add appends nested
        // groups as it goes.
        for (size_t g = 0; g < plan->m_groups.size(); ++g) plan->Schedule(int(g));
        plan->m_numbers = true;
        for (SGroup& g : plan->m_groups) {
            // Each group gets its own stretch of one shared scratch array: groups of 3 and 5 items
            // start at 0 and 3, and the array holds 8. A constant that is not a plain number rules
            // out the number path; columns do not, as their kind shows only when they are read.
            g.numbers = plan->m_numberSlots;
            plan->m_numberSlots += g.items.size();
            for (const auto& item : g.items)
                if (item->group < 0 && !item->column && item->term->GetKind() != CExpressionTerm::TERM_OPERATOR &&
                    item->term->GetKind() != EXPR_TERM_NUMBER)
                    plan->m_numbers = false;
        }
        plan->m_numberScratch.assign(plan->m_numberSlots, 0.0);
        return plan;
    } catch (const std::bad_alloc&) {
        // Running out of memory here only means there is no plan, the same answer as for an
        // unsuitable tree.
        return nullptr;
    }
}

// Groups are numbered parent first, so the root is 0. Nested calls append to m_groups, so the
// items gather in a local vector and are stored by index at the end. For a + ~(b * 2), group 0
// holds a, + and a reference to group 1 marked for inversion; group 1 holds b, * and 2.
int CExpressionPlan::Add(const CExpressionTerm* group)
{
    const int index = int(m_groups.size());
    m_groups.emplace_back();
    m_groups.back().term = group;
    const auto& e = group->m_children;
    // operand := ["~"] (leaf | group); the group: operand (binary operand)*
    bool wantOperand = true;
    bool bitNot = false;
    std::vector<std::unique_ptr<SItem>> items;
    for (const CExpressionTerm* t : e) {
        if (m_failed) return index;
        if (wantOperand) {
            // Only one "~" may precede an operand; a second falls through to the checks below and
            // makes the plan fail.
            if (IsBitNot(t) && !bitNot) {
                bitNot = true;
                continue;
            }
            auto item = std::make_unique<SItem>();
            item->bitNot = bitNot;
            bitNot = false;
            if (t->GetKind() == CExpressionTerm::TERM_GROUP) {
                if (t->m_children.empty()) {
                    m_failed = true;
                    return index;
                }
                item->group = Add(t);
            } else if (IsLeaf(t)) {
                item->term = t;
                item->column = t->GetKind() == CExpressionTerm::TERM_COLUMN;
                // The column reference and the constant stay in the cell from one use to the next.
                item->cell = *t;
            } else {
                m_failed = true;
                return index;
            }
            items.push_back(std::move(item));
            wantOperand = false;
        } else {
            // Two operands in a row end up here, so a list of several values is refused.
            if (!IsBinary(t)) {
                m_failed = true;
                return index;
            }
            auto item = std::make_unique<SItem>();
            item->term = t;
            items.push_back(std::move(item));
            wantOperand = true;
        }
    }
    if (wantOperand) m_failed = true;  // empty, or an operator at the end
    m_groups[size_t(index)].items = std::move(items);
    return index;
}

int CExpressionPlan::Evaluate()
{
    if (m_numbers) {
        double value = 0;
        // The number of tries stops growing at 1048576, which keeps the counter from overflowing.
        if (m_numberTries < (1 << 20)) ++m_numberTries;
        const auto read = [](const CLayerExpression* x, int reference, double* v) { return x && x->ReadNumber(reference, v); };
        if (EvaluateNumbers(read, m_numberScratch.data(), &value)) {
            SGroup& root = m_groups.front();
            CExpressionTerm* cell = &root.items[size_t(root.resultItem)]->cell;
            SetNumber(cell, value);
            root.result = cell;
            m_result = cell;
            return 0;
        }
        // Columns of other kinds: the cells' path from here on.
        if (++m_numberMisses > 32 && m_numberMisses * 4 > m_numberTries) m_numbers = false;
    }
    try {
        // Cleared first so that a failed evaluation leaves no result from the previous row.
        // Exceptions become status codes here: 7 for an invalid argument, 8 for lack of memory or
        // a thrown CGisError; other codes come from reading columns.
        m_result = nullptr;
        const int status = EvaluateGroup(0);
        if (status == 0) m_result = m_groups.front().result;
        return status;
    } catch (const std::bad_alloc&) {
        return 8;
    } catch (const std::invalid_argument&) {
        return 7;
    } catch (CGisError*) {
        return 8;
    }
}

// The tree's comparison; values of the plain kinds compare directly, without its copies.
bool CExpressionPlan::Compare(const CExpressionTerm& left, const CExpressionTerm& right, int op)
{
    const auto plain = [](int k) {
        return k == EXPR_TERM_NUMBER || k == EXPR_TERM_STRING || k == EXPR_TERM_INT64 || k == EXPR_TERM_DATETIME;
    };
    // A null or any other kind on either side goes to the tree's own comparison.
    if (plain(left.GetKind()) && plain(right.GetKind()))
        return left.CValue::DoCompOperator(right, op);
    return left.Compare(left, right, op);
}

namespace {
// One row per precedence level, strongest first; the zeros that fill a row are skipped. AND and OR
// share a level and run left to right, so 1 OR 0 AND 0 is (1 OR 0) AND 0, which gives 0. Bit
// operators bind more weakly than comparisons.
const int kPassOps[5][6] = {{CExpressionTerm::OP_MUL, CExpressionTerm::OP_DIV},
                            {CExpressionTerm::OP_ADD, CExpressionTerm::OP_SUB},
                            {CExpressionTerm::OP_EQ, CExpressionTerm::OP_NE, CExpressionTerm::OP_LE, CExpressionTerm::OP_LT,
                             CExpressionTerm::OP_GE, CExpressionTerm::OP_GT},
                            {CExpressionTerm::OP_BITAND, CExpressionTerm::OP_BITOR, CExpressionTerm::OP_BITXOR},
                            {CExpressionTerm::OP_AND, CExpressionTerm::OP_OR}};
}  // namespace

// Replaces repeated passes over the tree by a fixed list of steps. For 2 + 3 * 4 the items are 0
// to 4: the first pass records item 2 times item 4 and keeps 0, 1, 2; the second records item 0
// plus item 2. Item 3's operator and item 4 are gone by then.
void CExpressionPlan::Schedule(int index)
{
    SGroup& g = m_groups[size_t(index)];
    const auto isOperator = [&](int i) {
        const SItem& it = *g.items[size_t(i)];
        return it.group < 0 && it.term && it.term->GetKind() == CExpressionTerm::TERM_OPERATOR;
    };
    // The compaction of the tree's passes over item indices.
    std::vector<int> e(g.items.size());
    for (size_t i = 0; i < e.size(); ++i) e[i] = int(i);
    size_t size = e.size();
    for (int pass = 0; pass < 5 && size > 1; ++pass) {
        size_t kept = 0;
        for (size_t next = 0; next < size; ++next) {
            const int t = e[next];
            bool inPass = false;
            if (kept > 0 && next + 1 < size && isOperator(t))
                for (int op : kPassOps[pass])
                    if (op && op == g.items[size_t(t)]->term->m_code) inPass = true;
            if (!inPass) {
                e[kept++] = t;
                continue;
            }
            // The left operand is the last item kept, which already stands for earlier steps of
            // the same level, so 8 - 3 - 2 gives 3.
            g.steps.push_back({e[kept - 1], e[next + 1], g.items[size_t(t)]->term->m_code, pass});
            ++next;
        }
        size = kept;
    }
    g.resultItem = e.front();
    // Constants the passes write into, or a nested group's result that its parent takes.
    for (const SStep& step : g.steps) g.items[size_t(step.left)]->written = true;
    // A cell marked as written is refilled from its term before each evaluation; the other
    // constants keep the value copied in by Add. Without the mark, the second row would start from
    // the first row's result.
    for (auto& item : g.items)
        if (item->bitNot) item->written = true;
    if (index > 0) g.items[size_t(g.resultItem)]->written = true;
}

int CExpressionPlan::EvaluateGroup(int index)
{
    SGroup& g = m_groups[size_t(index)];
    CLayerExpression* expression = g.term->m_layerExpression;
    // Pass 0: operands, left to right.
    for (auto& item : g.items) {
        SItem& it = *item;
        if (it.group >= 0) {
            // A nested group is finished before its parent uses it, and its value is then taken
            // over into the parent's cell. Any non-zero status ends the whole evaluation.
            if (const int status = EvaluateGroup(it.group)) return status;
            it.cell.TakeValue(*m_groups[size_t(it.group)].result);
            continue;
        }
        const CExpressionTerm* t = it.term;
        if (it.column) {
            if (expression) {
                // The cell keeps the column reference; the read replaces its value whatever it was.
                const int status = expression->GetValue(&it.cell);
                // Status 2 is accepted like 0: evaluation goes on with whatever the read left in
                // the cell.
                if (status != 0 && status != 2) return status;
            } else {
                it.cell = *t;
            }
            continue;
        }
        if (it.written && t->GetKind() != CExpressionTerm::TERM_OPERATOR) it.cell = *t;
    }
    // Pass 1: "~".
    for (auto& item : g.items)
        if (item->bitNot) {
            // The inversion works on the low 32 bits and gives an unsigned result: ~5 is
            // 4294967290 and ~0 is 4294967295.
            const uint32_t bits = uint32_t(CValue::DoubleToInt64(item->cell.GetAsDouble()));
            item->cell.BecomeNumber(double(uint32_t(~bits)));
        }
    // Passes 2 to 6 as the tree's evaluator runs them, over the cells.
    for (const SStep& step : g.steps) {
        // Each step leaves its result in the left cell, where later steps look for it; the right
        // cell is only read.
        CExpressionTerm* left = &g.items[size_t(step.left)]->cell;
        const CExpressionTerm* right = &g.items[size_t(step.right)]->cell;
        const int op = step.op;
        switch (step.pass) {
        case 0:
        case 1: left->DoArOperator(*right, op); break;
        case 2: SetNumber(left, Compare(*left, *right, op) ? 1.0 : 0.0); break;
        case 3: {
            // Both operands are reduced to their low 32 bits, so 4294967297 counts as 1. The
            // result is unsigned: 6 and 3 give 2, 7 or 5 for AND, OR and XOR.
            const uint32_t a = uint32_t(CValue::DoubleToInt64(left->GetAsDouble()));
            const uint32_t b = uint32_t(CValue::DoubleToInt64(right->GetAsDouble()));
            const uint32_t r = op == CExpressionTerm::OP_BITAND ? (a & b) : op == CExpressionTerm::OP_BITOR ? (a | b) : (a ^ b);
            SetNumber(left, double(r));
            break;
        }
        default: {
            // Anything other than 0 is true. Both sides were evaluated before this step, so a
            // false left side does not spare the reading of the right.
            const bool a = left->GetAsDouble() != 0;
            const bool b = right->GetAsDouble() != 0;
            SetNumber(left, (op == CExpressionTerm::OP_AND ? (a && b) : (a || b)) ? 1.0 : 0.0);
            break;
        }
        }
    }
    g.result = &g.items[size_t(g.resultItem)]->cell;
    return 0;
}
