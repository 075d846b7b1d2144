// The parsed form of a layer expression. The expression engine derives the real form (term tree
// and arrays); owners such as attribute-browser columns only copy and delete it.
#pragma once

class CLayerExpressionParseData {
public:
    CLayerExpressionParseData() = default;
    CLayerExpressionParseData(const CLayerExpressionParseData&) = default;
    CLayerExpressionParseData& operator=(const CLayerExpressionParseData&) = default;
    virtual ~CLayerExpressionParseData() = default;

    // A new, independent deep copy owned by the caller; null when memory runs out.
    virtual CLayerExpressionParseData* CreateCopy() const;
};
