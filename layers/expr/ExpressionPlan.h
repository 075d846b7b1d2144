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

private:
    struct SItem {
        const CExpressionTerm* term = nullptr;  // the leaf or operator of the tree
        int group = -1;                         // a nested group's index
        bool bitNot = false;                    // a "~" stood before the operand
        CExpressionTerm cell;                   // the operand's value
    };
    struct SGroup {
        const CExpressionTerm* term = nullptr;
        std::vector<std::unique_ptr<SItem>> items;  // operands and operators in text order
        std::vector<CExpressionTerm*> work;         // the passes' compaction
        CExpressionTerm* result = nullptr;
    };

    int Add(const CExpressionTerm* group);
    int EvaluateGroup(int index);
    static bool Compare(const CExpressionTerm& left, const CExpressionTerm& right, int op);

    const CExpressionTerm* m_root = nullptr;
    std::vector<SGroup> m_groups;
    bool m_failed = false;
    CExpressionTerm* m_result = nullptr;
    std::atomic<bool> m_busy{false};
};
