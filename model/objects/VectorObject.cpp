/*
 * Carries a loaded vector object through creation, copying, measuring, editing and deletion. An
 * object holds primitives, a style and optional attributes, and is tied to an index entry and a
 * layer. Most edits go through MarkMapAsModified or MarkTabAsModified, which require the loaded
 * flag, remember the stored position, set the modified flag, stamp time and user, and tell the
 * layer. MarkAsAddedToDB sets the entry flags by itself instead. Records come from a pool or the
 * heap, and operator delete returns each to where it came from.
 */
#include "model/objects/VectorObject.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/geometry/Matrix3x3.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/ObjectHooks.h"
#include "model/store/VectorObjectPool.h"
#include "platform/time/Time.h"

COwnerDrawObjectHandler* SObjectModelHooks::sm_ownerDraw = nullptr;
CSymbolCatalogLookup* SObjectModelHooks::sm_symbols = nullptr;

// Links both ways: the entry takes the object as its m_object and owns it from then on, while a
// null entry leaves the object detached. The entry should hold no object yet, because its pointer
// is overwritten without a delete.
CVectorObject::CVectorObject(CVectorObjIndex* entry, CVectorGeoLayer* layer) : m_entry(entry), m_layer(layer)
{
    if (entry) {
        m_uid = entry->m_uid;
        entry->m_object = this;
    }
}

CVectorObject::~CVectorObject()
{
    delete m_attributes;
}

CVectorObject* CVectorObject::CreateInPool(CVectorObjectPool* pool, CVectorObjIndex* entry, CVectorGeoLayer* layer)
{
    void* record = pool->Allocate();
    auto* object = new (record) CVectorObject(entry, layer);
    // operator delete reads this to return the record to the pool instead of the heap.
    object->m_pool = pool;
    return object;
}

void CVectorObject::operator delete(CVectorObject* object, std::destroying_delete_t)
{
    // The destroying form of delete receives the object still alive, so the pool must be read
    // before the destructor runs.
    CVectorObjectPool* pool = object->m_pool;
    object->~CVectorObject();
    if (pool) pool->Release(object);
    else ::operator delete(object);
}

void CVectorObject::CreatePrimitives(int n)
{
    // Clearing first makes all n primitives new; resize alone would keep the old ones. A negative
    // n leaves none.
    m_primitives.clear();
    m_primitives.resize(size_t(std::max(n, 0)));
}

CVectorObject* CVectorObject::CreateCopy(int what, bool clearDatabaseFlag) const
{
    // The copy takes over no entry, layer or pool, and the caller owns it.
    auto* copy = new CVectorObject;
    try {
        copy->m_uid = m_uid;
        copy->m_modified = m_modified;
        copy->m_installation = m_installation;
        copy->m_userId = m_userId;
        copy->m_previous = m_previous;
        copy->m_style = m_style;
        copy->m_objectFlags = m_objectFlags;
        if (clearDatabaseFlag) copy->m_objectFlags &= ~FLAG_ADDED_TO_DB;
        // The mask selects just primitives and attributes; style, flags and stamps are copied
        // whatever it holds.
        if (what & PART_MAP) copy->m_primitives = m_primitives;
        if ((what & PART_TAB) && m_attributes) copy->m_attributes = m_attributes->CreateCopy();
    } catch (...) {
        // Copying primitives or attributes can throw, and the half-filled copy would leak without
        // this.
        delete copy;
        throw;
    }
    return copy;
}

bool CVectorObject::operator==(const CVectorObject& other) const
{
    // Equality covers object flags, style words and the primitives in order; uid, stamps and
    // attributes do not take part.
    if (m_primitives.size() != other.m_primitives.size() || m_objectFlags != other.m_objectFlags) return false;
    for (int i = 0; i < CVectorObjectStyle::WORD_COUNT; ++i)
        if (!m_style.IsWordEqual(other.m_style, i)) return false;
    for (size_t i = 0; i < m_primitives.size(); ++i)
        if (!(m_primitives[i] == other.m_primitives[i])) return false;
    return true;
}

int CVectorObject::GetObjectType() const
{
    int type = 0;
    // Types are combined as bits, so a mixed object reports several at once and one without
    // primitives reports 0.
    for (const CVectorPrimitive& p : m_primitives) type |= p.m_type;
    return type;
}

int CVectorObject::GetPartsCount(int typeMask) const
{
    int n = 0;
    for (const CVectorPrimitive& p : m_primitives)
        if (p.m_type & typeMask) n += p.GetPartCount();
    return n;
}

int CVectorObject::GetMemorySize() const
{
    int64_t size = 160 + 4 * int64_t(m_primitives.size());
    for (const CVectorPrimitive& p : m_primitives) size += p.GetMemorySize();
    if (m_attributes) size += m_attributes->GetMemorySize();
    return int(size);
}

namespace {

// A heap chunk of bytes as the allocator holds it: the size word, 16-byte steps, 32 at least.
int64_t HeapChunk(size_t bytes)
{
    // With an 8-byte size word, 100 bytes give 100 + 8 + 15 = 123, cut down to 112, while 1 to 24
    // bytes give the minimum of 32. Zero bytes mean no allocation and count as 0.
    return bytes ? int64_t(std::max<size_t>(32, (bytes + sizeof(size_t) + 15) & ~size_t(15))) : 0;
}

}  // namespace

int64_t CVectorObject::GetHeldSize() const
{
    // A pooled object occupies a pool record rather than a heap chunk of its own.
    int64_t size = m_pool ? int64_t(CVectorObjectPool::RecordSize()) : HeapChunk(sizeof(CVectorObject));
    size += HeapChunk(m_primitives.size() * sizeof(CVectorPrimitive));
    for (const CVectorPrimitive& p : m_primitives) {
        // Vectors are counted by their size, so spare capacity is not included.
        size += HeapChunk(p.m_partSizes.size() * sizeof(int32_t));
        size += HeapChunk(p.m_points.size() * sizeof(CVectorPoint));
        if (p.m_textPart) size += HeapChunk(sizeof(CTextPrimitive)) + p.m_textPart->GetMemorySize();
    }
    if (m_attributes) size += m_attributes->GetHeldSize();
    return size;
}

void CVectorObject::StampNow(FILETIME& time, uint32_t& installation, uint32_t& userId) const
{
    time = plat::GetSystemTimeAsFileTime();
    const uint64_t progId = CGisMain::GetProgId();
    // The low half is the installation and the high half the user: 0x0000000500000007 gives
    // installation 7 and user 5.
    installation = uint32_t(progId);
    userId = uint32_t(progId >> 32);
}

void CVectorObject::MarkLayer(uint32_t bit, void* source)
{
    if (m_layer) m_layer->MarkChanged(bit, source);
}

void CVectorObject::MarkLayerModifiedOnly(uint32_t bit)
{
    // Sets the bit directly, without the MarkChanged call and the change source that MarkLayer
    // passes on.
    if (m_layer) m_layer->m_modifiedFlags |= bit;
}

CGisError* CVectorObject::MarkMapAsModified(void* source)
{
    if (!m_entry || !(m_entry->m_flags & VOI_MAP_LOADED))
        return CGisError::Error(2, u"CVectorObject::MarkMapAsModified, attempt to modify object that is not loaded");
    // Just the first change records the stored position; while the modified flag is set, further
    // edits leave m_previous alone.
    if (!(m_entry->m_flags & VOI_MAP_MODIFIED)) m_previous = m_entry->m_mapPosition;
    // The spilled mark described the data before this change, so it is dropped as the modified
    // mark is set.
    m_entry->m_flags = (m_entry->m_flags & ~VOI_MAP_SPILLED) | VOI_MAP_MODIFIED;
    StampNow(m_modified, m_installation, m_userId);
    MarkLayer(CVectorGeoLayer::CHANGE_MAP, source);
    return nullptr;
}

CGisError* CVectorObject::MarkTabAsModified(void* source)
{
    if (!m_entry || !(m_entry->m_flags & VOI_TAB_LOADED) || !m_attributes)
        return CGisError::Error(2, u"CVectorObject::MarkTabAsModified, attempt to modify object that is not loaded");
    if (m_attributes->m_unreadable)
        return CGisError::Error(2, u"CVectorObject::MarkTabAsModified, attributes of object %I64i were stored with "
                                   u"another attribute structure and cannot be changed",
                                m_uid);
    // The attributes keep their own previous position and stamps, apart from those the object
    // holds for its geometry.
    if (!(m_entry->m_flags & VOI_TAB_MODIFIED)) m_attributes->m_previous = m_entry->m_tabPosition;
    m_entry->m_flags = (m_entry->m_flags & ~VOI_TAB_SPILLED) | VOI_TAB_MODIFIED;
    StampNow(m_attributes->m_time, m_attributes->m_installation, m_attributes->m_userId);
    MarkLayer(CVectorGeoLayer::CHANGE_TAB, source);
    return nullptr;
}

CGisError* CVectorObject::SetObjectFlags(int set, int clear, void* source)
{
    // The cast turns negative values into huge ones, so one comparison per mask limits it to 0 to
    // 255.
    if (uint32_t(set) >= 256 || uint32_t(clear) >= 256)
        return CGisError::Error(2, u"CVectorObject::ChangeObjectFlags, invalid object flags");
    const bool mapLoaded = m_entry && (m_entry->m_flags & VOI_MAP_LOADED);
    const bool tabLoaded = m_entry && (m_entry->m_flags & VOI_TAB_LOADED);
    if (!mapLoaded && !tabLoaded)
        return CGisError::Error(2, u"CVectorObject::ChangeObjectFlags, attempt to modify object that is not loaded");
    // A bit in both masks ends up set: flags 6 with set 1 and clear 3 give 1 | (6 & ~3) = 5.
    const int flags = set | (m_objectFlags & ~clear);
    if (flags == m_objectFlags) return nullptr;
    m_objectFlags = flags;
    // The layer keeps its change source: the flags changed on behalf of whoever changed last.
    void* keep = m_layer ? m_layer->m_changeSource : source;
    CGisError* error = nullptr;
    if (mapLoaded) error = MarkMapAsModified(keep);
    if (tabLoaded) error = MarkTabAsModified(keep);
    return error;
}

CGisError* CVectorObject::MarkAsAddedToDB(bool added)
{
    const bool mapLoaded = m_entry && (m_entry->m_flags & VOI_MAP_LOADED);
    const bool tabLoaded = m_entry && (m_entry->m_flags & VOI_TAB_LOADED);
    if (!mapLoaded && !tabLoaded) return CGisError::Error(2, u"CVectorObject::MarkAsAddedToDB, object is not loaded");
    const int flags = added ? (m_objectFlags | FLAG_ADDED_TO_DB) : (m_objectFlags & ~FLAG_ADDED_TO_DB);
    if (flags == m_objectFlags) return nullptr;
    m_objectFlags = flags;
    // A part is marked if it is stored, not deleted and loaded. The flags are written here rather
    // than through MarkMapAsModified, so the time and user stamps stay as they were and the layer
    // gets no MarkChanged call.
    if (m_entry->m_mapPosition != 0 && !(m_entry->m_flags & (VOI_MAP_DELETED | VOI_FREE)) && mapLoaded) {
        if (!(m_entry->m_flags & VOI_MAP_MODIFIED)) m_previous = m_entry->m_mapPosition;
        m_entry->m_flags = (m_entry->m_flags & ~VOI_MAP_SPILLED) | VOI_MAP_MODIFIED;
        MarkLayerModifiedOnly(CVectorGeoLayer::CHANGE_MAP);
    }
    if (m_entry->m_tabPosition != 0 && !(m_entry->m_flags & (VOI_TAB_DELETED | VOI_FREE)) && tabLoaded) {
        if (m_attributes && !(m_entry->m_flags & VOI_TAB_MODIFIED)) m_attributes->m_previous = m_entry->m_tabPosition;
        m_entry->m_flags = (m_entry->m_flags & ~VOI_TAB_SPILLED) | VOI_TAB_MODIFIED;
        MarkLayerModifiedOnly(CVectorGeoLayer::CHANGE_TAB);
    }
    return nullptr;
}

CGisError* CVectorObject::DeleteMapData(void* source)
{
    if (!m_entry || m_entry->m_mapPosition == 0) return nullptr;
    // Marking comes first because it fails for an object that is not loaded, and the primitives
    // are then still intact.
    if (CGisError* error = MarkMapAsModified(source)) return error;
    m_primitives.clear();
    m_entry->SetEmptyBox();
    m_entry->m_flags |= VOI_MAP_DELETED;
    // The object counts as deleted once neither part is live: either there is no attribute
    // position, or one of the dead flags is set. While the attributes are live, the counting is
    // left to DeleteTabData.
    if (m_layer && (m_entry->m_tabPosition == 0 || (m_entry->m_flags & (VOI_TAB_DELETED | VOI_FREE | VOI_SKIPPED))))
        ++m_layer->m_deletedCount;
    return nullptr;
}

CGisError* CVectorObject::DeleteTabData(void* source)
{
    if (!m_entry || m_entry->m_tabPosition == 0) return nullptr;
    if (CGisError* error = MarkTabAsModified(source)) return error;
    // The attributes stay in m_attributes; the entry flag alone marks them as deleted.
    m_entry->m_flags |= VOI_TAB_DELETED;
    // Mirrors the test in DeleteMapData, so deleting geometry and then attributes counts the
    // object at the second step.
    if (m_layer && (m_entry->m_mapPosition == 0 || (m_entry->m_flags & (VOI_MAP_DELETED | VOI_FREE | VOI_SKIPPED))))
        ++m_layer->m_deletedCount;
    return nullptr;
}

CGisError* CVectorObject::DisplaceBy(double dx, double dy, void* source)
{
    for (CVectorPrimitive& p : m_primitives) {
        for (CVectorPoint& v : p.m_points) {
            v.x += dx;
            v.y += dy;
        }
        if (p.m_type == CVectorPrimitive::TYPE_TEXT && p.m_textPart) {
            // Both text points move by the same offset, so the vector between them is unchanged.
            for (CVectorPoint* v : {&p.m_textPart->m_anchor, &p.m_textPart->m_direction}) {
                v->x += dx;
                v->y += dy;
            }
        }
    }
    if (m_entry) {
        m_entry->m_xmin += dx;
        m_entry->m_xmax += dx;
        m_entry->m_ymin += dy;
        m_entry->m_ymax += dy;
    }
    return MarkMapAsModified(source);
}

CGisError* CVectorObject::ProcessByMatrix(const CMatrix3x3* matrix, void* source, CVectorRenderer* renderer)
{
    // A null matrix leaves the coordinates alone, but the box is still recomputed and the object
    // marked.
    if (matrix) {
        for (CVectorPrimitive& p : m_primitives)
            p.ProcessPoints([matrix](CVectorPoint& v) { matrix->ProcessPoint(v); }, renderer);
    }
    // The box is taken from the new points, because turning the old box and enclosing it again
    // could make it larger than the object.
    if (m_entry) m_entry->CalcMinMax();
    return MarkMapAsModified(source);
}

CGisError* CVectorObject::InsertPointBeforePoint(int p, int k, int n, const CVectorPoint& point, void* source)
{
    if (p < 0 || p >= GetPrimitivesCount())
        return CGisError::Error(3, u"CVectorObject::InsertPointBeforePoint, invalid primitive number, %i", p);
    CVectorPrimitive& primitive = m_primitives[size_t(p)];
    if (k < 0 || k >= primitive.GetPartCount())
        return CGisError::Error(3, u"CVectorObject::InsertPointBeforePoint, invalid part number, %i", k);
    // The index must lie in part k (its first point up to one past its last), or the part
    // sizes would no longer describe the points.
    const int start = primitive.GetPartStartPoint(k);
    // With parts of 3 and 4 points, part 1 starts at 3 and accepts n from 3 to 7. For part 0, n =
    // 3 is valid too and appends to it, so k decides which part grows.
    if (n < start || n > start + primitive.GetPartSize(k))
        return CGisError::Error(3, u"CVectorObject::InsertPointBeforePoint, invalid insertion point, %i", n);
    primitive.m_points.insert(primitive.m_points.begin() + n, point);
    ++primitive.m_partSizes[size_t(k)];
    if (m_entry) m_entry->CalcMinMax();
    return MarkMapAsModified(source);
}
