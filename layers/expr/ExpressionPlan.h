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
        std::vector<double> numbers;                // the items' values on the number path
        int resultItem = 0;
        CExpressionTerm* result = nullptr;
    };

    // The passes depend on the operators alone: their applications are laid out once.
    void Schedule(int index);
    int Add(const CExpressionTerm* group);
    int EvaluateGroup(int index);
    // The group over doubles; false where an operand is not a number (nothing is changed then).
    bool EvaluateNumbers(int index, double* result);
    static bool Compare(const CExpressionTerm& left, const CExpressionTerm& right, int op);
    static void SetNumber(CExpressionTerm* cell, double value);

    const CExpressionTerm* m_root = nullptr;
    std::vector<SGroup> m_groups;
    bool m_failed = false;
    // Every constant is a number: rows whose columns read as numbers take the number path.
    bool m_numbers = false;
    int m_numberTries = 0;
    int m_numberMisses = 0;
    CExpressionTerm* m_result = nullptr;
    std::atomic<bool> m_busy{false};
};
