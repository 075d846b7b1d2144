// Geometry values: buffers, union, erase, merge, disaggregation, cutting by polylines and the
// simple conversions.
#include "foundation/error/GisError.h"
#include "geoops/GeoOperations.h"
#include "geoops/GeometryOperation.h"
#include "layers/Value.h"
#include "layers/ValueObjectBuild.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

// Constant-initialised: every program linking the engine divides, started engine or not.
CValue::SDivideHooks CValue::sm_divideHooks = {::DividePolyline_ForPolyline, ::DividePolyline_ForRegion};

namespace {

constexpr int kAllTypes = 15;

// A box that grows over several extents.
struct SExtent {
    // While this is false min and max carry no extent.
    bool have = false;
    C2DPoint min, max;

    // a must be the lower corner and b the upper one; they are not sorted here. Passing the same
    // point twice adds just that point.
    void Add(const C2DPoint& a, const C2DPoint& b)
    {
        if (!have) {
            min = a, max = b, have = true;
            return;
        }
        min.x = std::min(min.x, a.x);
        min.y = std::min(min.y, a.y);
        max.x = std::max(max.x, b.x);
        max.y = std::max(max.y, b.y);
    }
    // A value without an extent, such as one with no object, leaves the box unchanged.
    void Add(const CValue& v)
    {
        C2DPoint a, b;
        if (v.objGetMinMax(&a, &b)) Add(a, b);
    }
    // The engine takes its tolerance when it is constructed, so all inputs have to be added to the
    // extent before that.
    double Tolerance() const { return CGeoOperations::CalculateTolerance(min, max); }
};

// Runs an engine step, turning what it throws into an error.
template <class F>
CGisError* Guarded(F step)
{
    // Callers can then return one CGisError* whether the step returned or threw it. Exceptions of
    // other types pass through.
    try {
        return step();
    } catch (CGisError* error) {
        return error;
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    } catch (const std::invalid_argument&) {
        return CGisError::Error(2, u"CValue, invalid argument in a geometry operation");
    }
}

// A null on either side counts as different.
bool SameSystem(const CGeoProjection* a, const CGeoProjection* b)
{
    return a && b && *a == *b;
}

// The line part of a style as the polygon outline, or the other way round.
void OutlineFromLine(CVectorObjectStyle& s)
{
    s.SetPolyLineStyle(s.m_lineValue, s.m_lineWidth, s.m_lineColor1, s.m_lineType, s.m_lineColor2);
}
void LineFromOutline(CVectorObjectStyle& s)
{
    s.SetLineStyle(s.m_polyLineValue, s.m_polyLineWidth, s.m_polyLineColor1, s.m_polyLineType, s.m_polyLineColor2);
}

// Appends a new value holding a copy of one primitive.
CGisError* AppendPrimitive(std::vector<CValue*>* out, const CVectorPrimitive& primitive, const CGeoProjectionNamed* cs,
                           const CVectorObjectStyle* style)
{
    auto value = std::make_unique<CValue>();
    if (CGisError* error = value->Init(&primitive, cs, style)) return error;
    // The unique_ptr keeps the value until the vector has taken its pointer, so a push_back that
    // throws does not leak it. From then on the owner of the list must delete it.
    out->push_back(value.get());
    value.release();
    return nullptr;
}

}  // namespace

// The old content of result is freed only after the engine has succeeded, so an earlier error
// leaves it in place.
CGisError* CValue::objCreateBuffer(double distance, int segments, CValue* result, CVectorRenderer* renderer) const
{
    CVectorObject* object = GetObject();
    if (!object) return CGisError::Error(3, u"CValue::CreateBuffer, this function not called for not EXPR_TERM_OBJECT");
    if (!result) return CGisError::Error(3, u"CValue::CreateBuffer, newVal is NULL");
    SExtent extent;
    extent.Add(*this);
    // The buffer reaches beyond the object, so the tolerance is worked out for the grown box:
    // 0..10 with distance 5 becomes -5..15.
    extent.min.x -= distance, extent.min.y -= distance;
    extent.max.x += distance, extent.max.y += distance;
    // A copy, because result may be this very value, whose projection BuildObject frees before it
    // reads cs.
    const CGeoProjectionNamed cs = *GetProjection();
    CGeoOperations engine(extent.Tolerance());
    if (CGisError* error = Guarded([&]() -> CGisError* {
            engine.AddObject(object, 1, nullptr, kAllTypes, renderer);
            return engine.CreateBuffer(distance, segments, renderer ? renderer : GetTextRecalcRenderer());
        }))
        return error;
    bool filled = false;
    CGisError* error = valueobj::BuildObject(result, &cs, [&](CVectorObject& o) -> CGisError* {
        filled = engine.FillResultObject(&o);
        return nullptr;
    });
    // A successful operation can still produce no geometry. The value then becomes null without an
    // error; filled carries this out of the fill step, whose return value is reserved for errors.
    if (!error && !filled) result->Free();
    return error;
}

// With simple the primitives are just strung together; otherwise the engine unites them. Nothing
// is reprojected and the result gets a default system, so the inputs should share one and the
// caller sets it afterwards. Null entries and those without an object are skipped, and the inputs
// stay with the caller. This value is freed first, so its old object cannot take part.
CGisError* CValue::objCombine(std::vector<CValue*>* values, CVectorRenderer* renderer, bool simple)
{
    Free();
    if (!values) return nullptr;
    if (simple)
        return valueobj::BuildObject(this, nullptr, [&](CVectorObject& o) -> CGisError* {
            for (const CValue* v : *values)
                if (const CVectorObject* from = v ? v->GetObject() : nullptr)
                    o.m_primitives.insert(o.m_primitives.end(), from->m_primitives.begin(), from->m_primitives.end());
            return nullptr;
        });
    SExtent extent;
    for (const CValue* v : *values)
        if (v) extent.Add(*v);
    // Without any extent there is nothing to unite, and the value stays null without an error.
    if (!extent.have) return nullptr;
    CGeoOperations engine(extent.Tolerance());
    if (CGisError* error = Guarded([&]() -> CGisError* {
            for (CValue* v : *values)
                if (CVectorObject* o = v ? v->GetObject() : nullptr) engine.AddObject(o, 1, nullptr, kAllTypes, renderer);
            // All inputs were added under the same number, 1, so the operation unites them as one
            // set.
            return engine.DoGeoOperation(1, 0);
        }))
        return error;
    bool filled = false;
    CGisError* error = valueobj::BuildObject(this, nullptr, [&](CVectorObject& o) -> CGisError* {
        filled = engine.FillResultObject(&o);
        return nullptr;
    });
    if (!error && !filled) Free();
    return error;
}

CGisError* CValue::objCombine(CValue* other, CVectorRenderer* renderer)
{
    // A null value is accepted as an empty start that takes a copy of other; a value of any other
    // kind without an object is refused.
    if ((!IsNull() && !GetObject()) || !other || !other->GetObject())
        return CGisError::Error(3, u"CValue::objCombine, incorrect type");
    if (IsNull()) {
        try {
            other->CopyTo(this);
        } catch (CGisError*) {
            return CGisError::Error(3, u"CValue::objCombine, don't make copy");
        }
        return nullptr;
    }
    // Copied now because the union below drops this value's projection along with its object.
    const CGeoProjectionNamed cs = *GetProjection();
    std::unique_ptr<CValue> converted;
    CValue* second = other;
    if (!SameSystem(&cs, other->GetProjection())) {
        try {
            // The copy is reprojected in place of other, which keeps its own coordinates and
            // system.
            converted.reset(other->CreateCopy());
        } catch (CGisError*) {
            return CGisError::Error(3, u"CValue::objCombine, don't make copy");
        }
        if (CGisError* error = converted->objReproject(&cs, renderer)) return error;
        second = converted.get();
    }
    // This value's object moves into a temporary value; the union of both comes back here.
    CValue temp;
    // The list version begins by freeing this value, which would destroy the first operand. Temp
    // therefore takes over type, pointer and text, and Init then clears this value without freeing
    // what temp now holds.
    temp.m_type = m_type;
    temp.m_value = m_value;
    temp.m_text = m_text;
    Init();
    std::vector<CValue*> both = {&temp, second};
    CGisError* error = objCombine(&both, renderer, false);
    // The union was built with a default system, so the saved one is put back. If the union came
    // out empty there is no object and the call does nothing.
    if (!error) objChangeProjection(&cs);
    return error;
}

// Replaces this value by the result and leaves the eraser untouched: when the systems differ, its
// points go through a transformer on their way into the engine.
CGisError* CValue::objErase(CValue* eraser, CVectorRenderer* renderer, bool overlay)
{
    CVectorObject* object = GetObject();
    if (!object) return CGisError::Error(3, u"CValue::objErase, incorect type of source object");
    if (!eraser || !eraser->GetObject()) return CGisError::Error(3, u"CValue::objErase, incorect type of eraser object");
    if (!renderer) renderer = GetTextRecalcRenderer();
    const CGeoProjectionNamed cs = *GetProjection();
    std::unique_ptr<CVectorTransformerAdvanced> transformer;
    if (!SameSystem(&cs, eraser->GetProjection())) {
        transformer = std::make_unique<CVectorTransformerAdvanced>();
        if (CGisError* error = transformer->SetSourceCS(eraser->GetProjection())) return error;
        if (CGisError* error = transformer->SetDestanationCS(&cs)) return error;
    }
    SExtent extent;
    extent.Add(*this);
    if (transformer) {
        // The eraser's extent in this value's system.
        C2DPoint a, b;
        if (eraser->objGetMinMax(&a, &b)) {
            // The image of a box need not be parallel to the axes, so all four corners are moved,
            // not only the lowest and highest. The extent serves the tolerance alone and does not
            // clip anything.
            const CVectorPoint corners[4] = {{a.x, a.y, 0, 0}, {a.x, b.y, 0, 0}, {b.x, b.y, 0, 0}, {b.x, a.y, 0, 0}};
            for (const CVectorPoint& c : corners) {
                CVectorPoint q;
                transformer->TransformPoint(&c, &q, 0);
                extent.Add(C2DPoint{q.x, q.y}, C2DPoint{q.x, q.y});
            }
        }
    } else {
        extent.Add(*eraser);
    }
    // Style and projection are copied because BuildObject frees the object that holds them before
    // the fill step runs.
    const CVectorObjectStyle style = object->m_style;
    CGeoOperations engine(extent.Tolerance());
    if (CGisError* error = Guarded([&]() -> CGisError* {
            engine.AddObject(object, 1, nullptr, kAllTypes, nullptr);
            // The eraser goes in under number 2, which keeps the two operands apart. A null
            // transformer means that both systems already agree.
            engine.AddObject(eraser->GetObject(), 2, transformer.get(), kAllTypes, renderer);
            return engine.DoGeoOperation(overlay ? 2 : 4, 0);
        }))
        return error;
    bool filled = false;
    CGisError* error = valueobj::BuildObject(this, &cs, [&](CVectorObject& o) -> CGisError* {
        filled = engine.FillResultObject(&o);
        o.m_style = style;
        return nullptr;
    });
    // When nothing remains, the value becomes null and the call still succeeds.
    if (!error && !filled) Free();
    return error;
}

// Gathers all primitives in one object without uniting them. Each input is itself reprojected to
// cs and stays so, even if a later input fails. Since this value is freed first, cs must not point
// into it.
CGisError* CValue::objMergeObjects(std::vector<CValue*>* values, CVectorRenderer* renderer, const CGeoProjectionNamed* cs)
{
    Free();
    if (!values) return nullptr;
    const CVectorObjectStyle* style = nullptr;
    size_t count = 0;
    for (CValue* v : *values) {
        if (!v || !v->GetObject()) continue;
        if (CGisError* error = v->objReproject(cs, renderer)) return error;
        // The last input with an object supplies the style. The pointer leads into that input,
        // which has to stay alive until the build below has copied it.
        style = &v->GetObject()->m_style;
        count += v->GetObject()->m_primitives.size();
    }
    // This also covers the case where no input had an object and style is still null, so the copy
    // of *style below is reached only with a real style.
    if (count == 0) return nullptr;
    return valueobj::BuildObject(this, cs, [&](CVectorObject& o) -> CGisError* {
        o.m_primitives.reserve(count);
        for (const CValue* v : *values)
            if (const CVectorObject* from = v ? v->GetObject() : nullptr)
                o.m_primitives.insert(o.m_primitives.end(), from->m_primitives.begin(), from->m_primitives.end());
        o.m_style = *style;
        return nullptr;
    });
}

// Mode 1 splits by primitive. Other modes go down to point pairs and single parts, with mode 3
// making every polygon ring its own polygon and the rest keeping holes with their outer rings. The
// source is unchanged, and the caller owns the new values in out.
CGisError* CValue::objDisaggregate(std::vector<CValue*>* out, int mode, bool* changed) const
{
    if (changed) *changed = false;
    const CVectorObject* object = GetObject();
    if (!object) return CGisError::Error(3, u"CValue::objDisaggregate, incorect object type");
    if (!out) return CGisError::Error(3, u"CValue::objDisaggregate, invalid parameter");
    const CGeoProjectionNamed* cs = GetProjection();
    const CVectorObjectStyle* style = &object->m_style;
    // The list may already hold values of the caller, so undo removes only those from this index
    // on.
    const size_t first = out->size();
    auto undo = [&] {
        for (size_t i = first; i < out->size(); ++i) delete (*out)[i];
        out->resize(first);
    };

    if (mode == 1) {
        if (object->m_primitives.size() <= 1) return nullptr;
        for (const CVectorPrimitive& p : object->m_primitives)
            if (CGisError* error = AppendPrimitive(out, p, cs, style)) {
                undo();
                return error;
            }
        if (changed) *changed = true;
        return nullptr;
    }

    // A lone primitive that cannot be split returns early. Two points are still one item, since a
    // point is stored as a centre and a radius point.
    if (object->m_primitives.size() == 1) {
        const CVectorPrimitive& p = object->m_primitives[0];
        switch (p.m_type) {
        case CVectorPrimitive::TYPE_POINT:
            if (p.GetPointCount() <= 2) return nullptr;
            break;
        case CVectorPrimitive::TYPE_POLYLINE:
        case CVectorPrimitive::TYPE_POLYGON:
            if (p.GetPartCount() < 2) return nullptr;
            break;
        default: return nullptr;
        }
    }
    CGisError* error = Guarded([&]() -> CGisError* {
        for (const CVectorPrimitive& p : object->m_primitives) {
            CGisError* e = nullptr;
            switch (p.m_type) {
            case CVectorPrimitive::TYPE_POINT:
                // Takes one pair per value; a list of five points gives values with 2, 2 and 1
                // points.
                for (size_t i = 0; i < p.m_points.size() && !e; i += 2) {
                    CVectorPrimitive one;
                    one.m_type = CVectorPrimitive::TYPE_POINT;
                    one.m_points.assign(p.m_points.begin() + ptrdiff_t(i),
                                        p.m_points.begin() + ptrdiff_t(std::min(i + 2, p.m_points.size())));
                    e = AppendPrimitive(out, one, cs, style);
                }
                break;
            case CVectorPrimitive::TYPE_TEXT: e = AppendPrimitive(out, p, cs, style); break;
            case CVectorPrimitive::TYPE_POLYLINE:
            case CVectorPrimitive::TYPE_POLYGON:
                if (p.m_type == CVectorPrimitive::TYPE_POLYGON && mode != 3) {
                    // A union with itself separates the independent polygons, each with its holes.
                    CVectorObject alone;
                    alone.m_primitives.push_back(p);
                    double box[4];
                    const bool any = valueobj::PointsExtent(p, box);
                    CGeoOperations engine(any ? CGeoOperations::CalculateTolerance({box[0], box[1]}, {box[2], box[3]})
                                              : CGeoOperations::CalculateTolerance({0, 0}, {0, 0}));
                    engine.AddObject(&alone, 1, nullptr, kAllTypes, nullptr);
                    // This break only leaves the switch; the error is returned by the check behind
                    // it.
                    if ((e = engine.DoGeoOperation(1, 0))) break;
                    CVectorObject result;
                    engine.FillResultObject(&result);
                    int polygons = 0;
                    for (const CVectorPrimitive& r : result.m_primitives)
                        polygons += r.m_type == CVectorPrimitive::TYPE_POLYGON;
                    // With a single polygon the source primitive is copied instead of the engine's
                    // result, so its vertices stay exactly as they were.
                    if (polygons <= 1) {
                        e = AppendPrimitive(out, p, cs, style);
                        break;
                    }
                    for (const CVectorPrimitive& r : result.m_primitives)
                        if (r.m_type == CVectorPrimitive::TYPE_POLYGON && !e) e = AppendPrimitive(out, r, cs, style);
                    break;
                }
                // Each part becomes a primitive of its own, so in mode 3 a hole turns into a
                // polygon. Sizes {4, 5} over nine points copy 0..3 and then 4..8; sizes are
                // clamped so that a part never reads past the points.
                for (int k = 0, start = 0; k < p.GetPartCount() && !e; ++k) {
                    const int n = std::min(std::max(p.m_partSizes[size_t(k)], 0), p.GetPointCount() - start);
                    CVectorPrimitive part;
                    part.m_type = p.m_type;
                    part.m_partSizes = {n};
                    part.m_points.assign(p.m_points.begin() + start, p.m_points.begin() + start + n);
                    start += n;
                    e = AppendPrimitive(out, part, cs, style);
                }
                break;
            default: break;
            }
            if (e) return e;
        }
        return nullptr;
    });
    if (error) {
        undo();
        return error;
    }
    // A single piece means that nothing was separated, for instance a polygon with one hole. It is
    // removed again and changed stays false.
    if (out->size() - first == 1) undo();
    else if (out->size() > first && changed) *changed = true;
    return nullptr;
}

namespace {

// A primitive taking part in a cut, with the extent of its points.
struct SSplitEntry {
    CVectorPrimitive* primitive = nullptr;  // null once it has left the list
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    int input = 0;  // 1 a primitive of an input value, 0 a piece the list owns
    int valueIndex = 0;
    CValue* value = nullptr;
    bool boxed = false;  // the primitive has points

    // An entry whose primitive is null or has no points stays unboxed and overlaps nothing. The
    // extent is taken once, so the points must not change while the entry is in use.
    SSplitEntry(CVectorPrimitive* p, int fromInput, int index, CValue* from)
        : primitive(p), input(fromInput), valueIndex(index), value(from)
    {
        double box[4];
        boxed = primitive && valueobj::PointsExtent(*primitive, box);
        if (boxed) xmin = box[0], ymin = box[1], xmax = box[2], ymax = box[3];
    }
    // Boxes that merely touch count as overlapping, so a line running along the border still
    // reaches the exact cut.
    bool Overlaps(const SSplitEntry& o) const
    {
        return boxed && o.boxed && xmin <= o.xmax && o.xmin <= xmax && ymin <= o.ymax && o.ymin <= ymax;
    }
};

// A list of entries that deletes the pieces it owns.
struct SSplitList {
    std::vector<SSplitEntry> entries;
    ~SSplitList()
    {
        // Primitives marked as input belong to their values and are left alone. An owned piece
        // that was cut further has a null pointer here, which delete accepts.
        for (SSplitEntry& e : entries)
            if (!e.input) delete e.primitive;
    }
};

}  // namespace

// Uses this value's polylines to cut the polylines and polygons of the listed values. If anything
// was cut, the list is replaced by new values with one primitive each; if not, or on an error, the
// list and its values remain.
CGisError* CValue::objDivideThePolyliine(std::vector<CValue*>* values, CVectorRenderer* renderer, bool* changed)
{
    if (changed) *changed = false;
    if (!(objGetType() & CVectorPrimitive::TYPE_POLYLINE)) return nullptr;
    if (!values || values->empty()) return CGisError::Error(3, u"CValue::objDivideThePolyliine, invalid parameter");
    // The system of the first value is taken for the whole list. Only the knife is converted to
    // it, so all listed values must already share that system.
    const CValue* firstValue = values->front();
    const CGeoProjectionNamed* targetCs = firstValue ? firstValue->GetProjection() : nullptr;
    std::unique_ptr<CValue> converted;
    // The knife is this value itself or a reprojected copy, so this value's own coordinates never
    // change.
    const CValue* knife = this;
    if (targetCs && !SameSystem(GetProjection(), targetCs)) {
        CGisError* error = Guarded([&]() -> CGisError* {
            converted.reset(CreateCopy());
            return converted->objReproject(targetCs, renderer);
        });
        if (error) return error;
        knife = converted.get();
    }
    bool cut = false;
    std::vector<CValue*> fresh;
    CGisError* error = Guarded([&]() -> CGisError* {
        // The entries point straight into the knife and the listed values, so both must stay in
        // place until the lists are gone.
        SSplitList cutters, targets;
        for (CVectorPrimitive& p : knife->GetObject()->m_primitives)
            if (p.m_type == CVectorPrimitive::TYPE_POLYLINE) cutters.entries.emplace_back(&p, 1, 0, nullptr);
        for (size_t i = 0; i < values->size(); ++i) {
            CValue* v = (*values)[i];
            if (!v || !v->GetObject())
                return CGisError::Error(3, u"CValue::objDivideThePolyliine, source value is not object");
            for (CVectorPrimitive& p : v->GetObject()->m_primitives) targets.entries.emplace_back(&p, 1, int(i), v);
        }
        for (size_t c = 0; c < cutters.entries.size(); ++c) {
            // The count is fixed before the pass, so pieces made by this cutter are not cut by it
            // again, but the next cutter sees them. One target and two cutters: the first leaves
            // an emptied entry 0 and pieces 1 and 2, the second then goes over all three entries
            // and skips the empty one.
            const size_t present = targets.entries.size();
            for (size_t t = 0; t < present; ++t) {
                SSplitEntry& target = targets.entries[t];
                if (!target.primitive || !target.Overlaps(cutters.entries[c])) continue;
                const bool region = target.primitive->m_type == CVectorPrimitive::TYPE_POLYGON;
                if (!region && target.primitive->m_type != CVectorPrimitive::TYPE_POLYLINE) continue;
                DividePrimitive divide = region ? sm_divideHooks.forRegion : sm_divideHooks.forPolyline;
                // A hook that was set to null falls back to the built-in function, so divide can
                // be called without a further test.
                if (!divide) divide = region ? ::DividePolyline_ForRegion : ::DividePolyline_ForPolyline;
                std::vector<CVectorPrimitive*> pieces;
                bool wasCut = false;
                CGisError* e = divide(target.primitive, cutters.entries[c].primitive, &pieces, &wasCut);
                if (e || !wasCut) {
                    for (CVectorPrimitive* p : pieces) delete p;
                    if (e) return e;
                    continue;
                }
                // A copy, because the reserve below may move the entries and leave the reference
                // target dangling.
                const SSplitEntry from = target;
                if (!from.input) delete from.primitive;
                // Clearing the pointer takes the entry out of later passes and of the result, and
                // keeps the list's destructor from deleting the piece a second time.
                targets.entries[t].primitive = nullptr;
                try {
                    // Making room first means that the loop below does not reallocate. If the
                    // reserve itself throws, the pieces belong to no entry yet and must be deleted
                    // here.
                    targets.entries.reserve(targets.entries.size() + pieces.size());
                } catch (...) {
                    for (CVectorPrimitive* p : pieces) delete p;
                    throw;
                }
                for (CVectorPrimitive*& piece : pieces) {
                    // With input 0 the list now owns the piece, while the index and value of the
                    // source travel along so that its style can be found later.
                    targets.entries.emplace_back(piece, 0, from.valueIndex, from.value);
                    piece = nullptr;
                }
                cut = true;
            }
        }
        if (!cut) return nullptr;
        // Once something was cut, untouched primitives also become separate values. They come
        // first in their old order, followed by the pieces.
        for (const SSplitEntry& e : targets.entries) {
            if (!e.primitive) continue;
            // The style is read from the source value, one reason why the old values are deleted
            // only after this step has finished.
            if (CGisError* failed = AppendPrimitive(&fresh, *e.primitive, targetCs, &e.value->GetObject()->m_style))
                return failed;
        }
        return nullptr;
    });
    if (error) {
        for (CValue* v : fresh) delete v;
        return error;
    }
    if (!cut) return nullptr;
    // By now all replacements exist, so the old values can go. Pointers that the caller kept to
    // them are invalid from here on.
    for (CValue* v : *values) delete v;
    *values = std::move(fresh);
    if (changed) *changed = true;
    return nullptr;
}

// Operation 1 turns polylines into polygons, 2 polygons into polylines, 3 reverses the points of
// both and 4 orthogonalizes polygons. Primitives that do not fit the operation stay as they are.
CGisError* CValue::objSimpleOperation(int operation, bool* changed)
{
    CVectorObject* object = GetObject();
    if (!object) return CGisError::Error(3, u"CValue::objSimpleOperation, incorect type");
    // Taken before the loop, so the style decisions rest on the original mix of types and not on
    // primitives that were already converted.
    const int types = object->GetObjectType();
    bool any = false;
    CGisError* error = Guarded([&]() -> CGisError* {
        for (CVectorPrimitive& p : object->m_primitives) {
            const bool line = p.m_type == CVectorPrimitive::TYPE_POLYLINE;
            const bool polygon = p.m_type == CVectorPrimitive::TYPE_POLYGON;
            switch (operation) {
            case 1:
                // Here continue moves on to the next primitive and so skips the line that records
                // a change.
                if (!line) continue;
                p.ConvertToPolygon();
                // The outline is taken from the line style only if the object had no polygons
                // before; otherwise their outline would change too.
                if (!(types & CVectorPrimitive::TYPE_POLYGON)) OutlineFromLine(object->m_style);
                break;
            case 2:
                if (!polygon) continue;
                p.ConvertToPolyline();
                // The same rule in reverse: polylines that were there from the start keep the
                // object's line style.
                if (!(types & CVectorPrimitive::TYPE_POLYLINE)) LineFromOutline(object->m_style);
                break;
            case 3:
                if (!line && !polygon) continue;
                p.ReversePoints();
                break;
            case 4:
                if (!polygon) continue;
                p.Orthogonalize();
                break;
            // An unknown operation ends at the first primitive without a change and without an
            // error.
            default: return nullptr;
            }
            any = true;
        }
        return nullptr;
    });
    // The flag is only ever raised here, never cleared, so the caller sets it to false beforehand
    // and can collect the outcome of several calls in it.
    if (any && changed) *changed = true;
    return error;
}
