#include "layers/LayerExpressionParseData.h"

#include <new>

CLayerExpressionParseData* CLayerExpressionParseData::CreateCopy() const
{
    return new (std::nothrow) CLayerExpressionParseData(*this);
}
