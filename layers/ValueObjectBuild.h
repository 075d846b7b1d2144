// What the geometry operations of CValue share: building a new object value safely.
#pragma once
#include "foundation/error/GisError.h"
#include "layers/Value.h"
#include "model/objects/VectorObject.h"

#include <memory>
#include <new>

namespace valueobj {

// Frees the value and makes it own a new object filled by fill(CVectorObject&) and a copy of cs
// (a default system when null). A failure (the CGisError* fill throws or returns, or memory)
// leaves the value null.
template <class F>
CGisError* BuildObject(CValue* value, const CGeoProjectionNamed* cs, F fill)
{
    value->Free();
    try {
        auto object = std::make_unique<CVectorObject>();
        if (CGisError* error = fill(*object)) return error;
        auto block = std::make_unique<CValue::SObjectStruct>();
        if (cs) block->m_projection = *cs;
        block->m_object = object.release();
        value->m_value.m_objectStruct = block.release();
        value->m_type = EXPR_TERM_OBJECT;
        return nullptr;
    } catch (CGisError* error) {
        value->Init();
        return error;
    } catch (const std::bad_alloc&) {
        value->Init();
        return CGisError::OutOfMemory();
    }
}

// The extent of a primitive's points (false when it has none).
bool PointsExtent(const CVectorPrimitive& primitive, double box[4]);

}  // namespace valueobj
