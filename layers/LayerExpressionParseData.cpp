/*
 * Deep-copies and frees a parsed expression, and reports which row parts it reads, which the layer
 * sort uses to decide what to load before evaluating.
 */
#include "layers/LayerExpressionParseData.h"

#include "layers/LayerExpression.h"
#include "layers/VectorGeoLayer.h"

#include <memory>
#include <new>

CLayerExpressionParseData::CLayerExpressionParseData(const CLayerExpressionParseData& other)
    : m_optimize(other.m_optimize), m_aggregation(other.m_aggregation), m_owner(other.m_owner)
{
    if (other.m_root)
        m_root = new CExpressionTerm(*other.m_root);
    // Built over this copy's own tree, so the two never share a plan; a source without a plan
    // gives a copy without one.
    if (other.m_plan)
        m_plan = CExpressionPlan::Build(m_root);
}

// The plan, a member, is destroyed after the tree, so its destructor must not touch the terms.
CLayerExpressionParseData::~CLayerExpressionParseData() { delete m_root; }

CLayerExpressionParseData* CLayerExpressionParseData::CreateCopy() const
{
    try {
        return new CLayerExpressionParseData(*this);
    } catch (...) {
        return nullptr;  // out of memory (a value copy reports it as its error object)
    }
}

void CLayerExpressionParseData::GetParseInfo(CExpressionTerm::SParseInfo* info) const
{
    if (!info)
        return;
    if (m_root)
        m_root->GetParseInfo(info);
    if (!m_owner)
        return;
    for (const SOptimize& o : m_optimize) {
        // Throws when the base index is out of the owner's range.
        CVectorGeoLayer* layer = m_owner->GetBaseSourceLayer(o.base);
        const int type = layer->GetAttrColumnType(o.column);
        // Marks are only raised: columns of types 9 and 0 set objGeometry alone.
        if (type == 9)
            info->objGeometry = 1;
        else if (type != 0)
            info->attrValues = 1;
    }
}
