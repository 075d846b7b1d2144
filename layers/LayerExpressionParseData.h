// The parsed form of a layer expression: the term tree with its column references resolved to
// (base layer, column) pairs, made by CLayerExpression::GetParseData and evaluated only by the
// expression that made it.
#pragma once
#include "layers/expr/ExpressionPlan.h"
#include "layers/expr/ExpressionTerm.h"

#include <memory>
#include <vector>

class CLayerExpression;

class CLayerExpressionParseData {
public:
    struct SOptimize {
        int base = 0;    // index into the expression's base layers
        int column = 0;  // attribute column, object column, 0x70000000 "_uid" or 0x70000001 "_text"
    };
    struct SAggregation {
        int source = 0;
        int column = 0;
        int aggregationFlag = 0;  // the column stands inside an aggregate
    };

    CExpressionTerm* m_root = nullptr;  // owned
    std::vector<SOptimize> m_optimize;
    std::vector<SAggregation> m_aggregation;
    CLayerExpression* m_owner = nullptr;  // not owned
    // The tree's prepared form, or null when it has none.
    std::unique_ptr<CExpressionPlan> m_plan;

    CLayerExpressionParseData() = default;
    CLayerExpressionParseData(const CLayerExpressionParseData& other);
    CLayerExpressionParseData& operator=(const CLayerExpressionParseData&) = delete;
    virtual ~CLayerExpressionParseData();

    // A new, independent deep copy owned by the caller; null when memory runs out.
    virtual CLayerExpressionParseData* CreateCopy() const;
    // The tree's summary, then the fifth mark when attribute values are read and the sixth
    // when object geometry is.
    void GetParseInfo(CExpressionTerm::SParseInfo* info) const;
};
