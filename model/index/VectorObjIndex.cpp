/*
 * Maintains the index entries of vector objects: bounding box, state flags, 56-byte file form and
 * the blocks that hold them. An entry owns its object, and CalcMinMax folds that object's
 * primitives into the entry's box. These functions bump the shared box generation when they set a
 * new box or find the text mark changed. Blocks construct their entries in raw memory and, on
 * release, destroy just those that still own an object.
 */
#include "model/index/VectorObjIndex.h"

#include "model/codec/RecordBytes.h"
#include "model/index/BoxGeneration.h"
#include "model/objects/ObjectHooks.h"
#include "model/objects/VectorObject.h"
#include "render/VectorRenderer.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

void CVectorObjIndex::SetEmptyBox()
{
    BumpVectorBoxGeneration();
    // NaN compares unequal even to itself, so the first box that CalcMinMax computes after this
    // counts as a change.
    m_xmin = m_ymin = m_xmax = m_ymax = std::numeric_limits<double>::quiet_NaN();
}

void CVectorObjIndex::Init()
{
    m_uid = -1;
    SetEmptyBox();
    m_indexPosition = m_mapPosition = m_tabPosition = 0;
    m_object = nullptr;
    m_link1 = 0;
    m_link2 = nullptr;
    m_flags = VOI_FREE;
}

void CVectorObjIndex::Free()
{
    CVectorObject* object = m_object;
    // Both links are cut before the delete, so neither side points at the other while the object
    // is being destroyed.
    m_object = nullptr;
    if (object) object->m_entry = nullptr;
    delete object;
    Init();
}

void CVectorObjIndex::CalcMinMax()
{
    CVectorObject* object = m_object;
    if (!object) return;
    // Without a handler, or when it answers false, an owner-drawn object gets the computed box
    // below like any other.
    if ((object->m_objectFlags & CVectorObject::FLAG_OWNER_DRAWN) && SObjectModelHooks::sm_ownerDraw &&
        SObjectModelHooks::sm_ownerDraw->OnCalcMinMaxOwnerDrawObject(object)) {
        BumpVectorBoxGeneration();  // the plug-in set the box
        return;
    }
    // The old mark is kept aside because the bit is cleared here and set again in the loop;
    // comparing the two afterwards shows whether it changed.
    const uint32_t hadText = m_flags & VOI_HAS_TEXT;
    m_flags &= ~VOI_HAS_TEXT;
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    auto add = [&](double ax, double ay, double bx, double by) {
        // The first box is taken as it is, since starting from the zeros would pull the origin
        // into the result.
        if (!any) {
            x0 = ax, y0 = ay, x1 = bx, y1 = by;
            any = true;
            return;
        }
        x0 = std::min(x0, ax);
        y0 = std::min(y0, ay);
        x1 = std::max(x1, bx);
        y1 = std::max(y1, by);
    };
    for (const CVectorPrimitive& p : object->m_primitives) {
        if (p.m_type == CVectorPrimitive::TYPE_POINT) {
            C2DPoint mn, mx;
            for (int n = 0; p.CalcPointMinMax(n, mn, mx, nullptr); n += 2) add(mn.x, mn.y, mx.x, mx.y);
        } else if (p.m_type == CVectorPrimitive::TYPE_TEXT && p.m_textPart) {
            m_flags |= VOI_HAS_TEXT;
            const CTextPrimitive& t = *p.m_textPart;
            add(std::min(t.m_x1, t.m_x2), std::min(t.m_y1, t.m_y2), std::max(t.m_x1, t.m_x2), std::max(t.m_y1, t.m_y2));
        } else {
            for (const CVectorPoint& v : p.m_points) add(v.x, v.y, v.x, v.y);
        }
    }
    // Indexes keep the entries with text apart: a change of the mark counts as a new box.
    if ((m_flags & VOI_HAS_TEXT) != hadText) BumpVectorBoxGeneration();
    if (!any) return;
    if (!(m_xmin == x0 && m_ymin == y0 && m_xmax == x1 && m_ymax == y1)) BumpVectorBoxGeneration();
    m_xmin = x0;
    m_ymin = y0;
    m_xmax = x1;
    m_ymax = y1;
}

void CVectorObjIndex::CalcTextPrimitivesAndMinMax(CVectorRenderer* renderer)
{
    // Texts go through the renderer before CalcMinMax reads their corner values; without a
    // renderer the values they already hold are used.
    if (m_object && renderer)
        for (CVectorPrimitive& p : m_object->m_primitives)
            if (p.m_type == CVectorPrimitive::TYPE_TEXT && p.m_textPart) renderer->CalcTextPrimitive(p.m_textPart.get());
    CalcMinMax();
}

void CVectorObjIndex::ReadFromFileFormat(const CIndexFileRecord* slot)
{
    using namespace recbytes;
    const char* b = slot->bytes;
    m_uid = Get<int64_t>(b);
    BumpVectorBoxGeneration();
    m_xmin = Get<double>(b + 8);
    m_ymin = Get<double>(b + 16);
    m_xmax = Get<double>(b + 24);
    m_ymax = Get<double>(b + 32);
    const uint64_t map = Get<uint64_t>(b + 40);
    // The top bit of the stored word is the text mark and must be masked off to get the position.
    m_mapPosition = int64_t(map & ~CIndexFileRecord::kHasTextBit);
    if (map & CIndexFileRecord::kHasTextBit) m_flags |= VOI_HAS_TEXT;
    m_tabPosition = Get<int64_t>(b + 48);
}

void CVectorObjIndex::WriteToFileFormat(CIndexFileRecord* slot) const
{
    using namespace recbytes;
    char* b = slot->bytes;
    Put<int64_t>(b, m_uid);
    Put<double>(b + 8, m_xmin);
    Put<double>(b + 16, m_ymin);
    Put<double>(b + 24, m_xmax);
    Put<double>(b + 32, m_ymax);
    uint64_t map = uint64_t(m_mapPosition);
    // An entry with neither part stored gets a plain 0 as its map word, even when its text mark is
    // set.
    if ((m_mapPosition != 0 || m_tabPosition != 0) && (m_flags & VOI_HAS_TEXT)) map |= CIndexFileRecord::kHasTextBit;
    Put<uint64_t>(b + 40, map);
    Put<int64_t>(b + 48, m_tabPosition);
}

void CVectorObjIndexBlock::Allocate(uint32_t n)
{
    // Drops the previous entries together with their objects, so pointers into the old block are
    // invalid afterwards.
    Free();
    // One piece, constructed in place so that entries never move.
    void* memory = std::malloc(size_t(n) * sizeof(CVectorObjIndex));
    // malloc may return null for a size of zero, which is no failure.
    if (!memory && n) throw std::bad_alloc();
    m_entries = static_cast<CVectorObjIndex*>(memory);
    for (uint32_t i = 0; i < n; ++i) new (&m_entries[i]) CVectorObjIndex;
    m_capacity = n;
    m_used = 0;
}

void CVectorObjIndexBlock::Free()
{
    if (!m_entries) return;
    // Only an entry with an object owns anything; the others go with the memory.
    for (uint32_t i = 0; i < m_capacity; ++i)
        if (m_entries[i].m_object) m_entries[i].~CVectorObjIndex();
    std::free(m_entries);
    m_entries = nullptr;
    m_capacity = 0;
    m_used = 0;
}
