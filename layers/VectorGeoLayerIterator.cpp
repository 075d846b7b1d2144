// Row iterators of a vector layer over its UID tree.
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"

// Walks a layer's entries in UID order by keeping the chain of nodes from the tree root down to
// the current one. First, Last or MoveTo places the iterator; Next and Prev then lengthen or
// shorten that chain. The layer's tree change counter is compared before a step or a read, and a
// difference makes the chain be rebuilt from the remembered UID, so node pointers from before the
// change are not followed. The position is counted along while it is known and worked out on
// request otherwise. An ended iterator stays ended until it is placed again.
CVectorGeoLayer::CIterator* CVectorGeoLayer::CreateIterator()
{
    return new CIterator(this);
}

CVectorGeoLayer::CIterator::CIterator(CVectorGeoLayer* layer) : m_layer(layer)
{
    m_path.reserve(64);
}

// The copy has a path of its own, so moving one iterator leaves the other where it is. The caller
// has to delete it.
CVectorGeoLayer::CIterator* CVectorGeoLayer::CIterator::Clone() const
{
    CIterator* copy = m_layer->CreateIterator();
    copy->CopyFrom(*this);
    return copy;
}

void CVectorGeoLayer::CIterator::CopyFrom(const CIterator& other)
{
    m_currentId = other.m_currentId;
    m_position = other.m_position;
    m_counterSnapshot = other.m_counterSnapshot;
    m_path = other.m_path;
    m_layer = other.m_layer;
    m_depth = other.m_depth;
    m_atEnd = other.m_atEnd;
    m_positionKnown = other.m_positionKnown;
}

void CVectorGeoLayer::CIterator::SetEnd()
{
    m_atEnd = true;
    m_positionKnown = false;
    m_depth = -1;
    m_path.clear();
}

// Appends to the path instead of replacing it, so callers that start at the root clear it first.
// With a null e the path must already hold a node, because its last element is read at the end.
void CVectorGeoLayer::CIterator::Descend(CVectorObjIndex* e, bool leftward)
{
    while (e) {
        m_path.push_back(e);
        e = leftward ? e->GetLeft() : e->GetRight();
    }
    m_depth = int(m_path.size()) - 1;
    m_currentId = m_path.back()->m_uid;
}

CVectorObjIndex* CVectorGeoLayer::CIterator::First()
{
    m_position = 0;
    m_positionKnown = true;
    m_counterSnapshot = m_layer->m_treeChangeCounter;
    m_path.clear();
    if (!m_layer->m_treeRoot) {
        SetEnd();
        return nullptr;
    }
    m_atEnd = false;
    Descend(m_layer->m_treeRoot, true);
    return m_path.back();
}

CVectorObjIndex* CVectorGeoLayer::CIterator::Last()
{
    // Positions count from 0, so the last of 5 entries is 4. On an empty tree SetEnd marks this
    // value unknown again.
    m_position = m_layer->m_entriesInUse - 1;
    m_positionKnown = true;
    m_counterSnapshot = m_layer->m_treeChangeCounter;
    m_path.clear();
    if (!m_layer->m_treeRoot) {
        SetEnd();
        return nullptr;
    }
    m_atEnd = false;
    Descend(m_layer->m_treeRoot, false);
    return m_path.back();
}

void CVectorGeoLayer::CIterator::ResynchroniseIfChanged()
{
    if (m_counterSnapshot != m_layer->m_treeChangeCounter) Resynchronise(false);
}

void CVectorGeoLayer::CIterator::Resynchronise(bool nearest)
{
    // An ended iterator has no place to recover, so a tree change cannot bring it back to life.
    if (m_atEnd) return;
    m_positionKnown = false;
    m_counterSnapshot = m_layer->m_treeChangeCounter;
    m_path.clear();
    CVectorObjIndex* e = m_layer->m_treeRoot;
    while (e) {
        m_path.push_back(e);
        if (e->m_uid == m_currentId) {
            m_depth = int(m_path.size()) - 1;
            return;
        }
        e = m_currentId < e->m_uid ? e->GetLeft() : e->GetRight();
    }
    // The last node on the search path is a neighbour of the missing UID, not always the closer
    // one. With root 10 and children 5 and 20, searching 14 ends on 20 although 10 is nearer.
    if (nearest && !m_path.empty()) {
        m_depth = int(m_path.size()) - 1;
        m_currentId = m_path.back()->m_uid;
        return;
    }
    SetEnd();
}

// Steps to the neighbour in UID order: forward through the right subtree or up out of a left
// one; backward mirrors it.
CVectorObjIndex* CVectorGeoLayer::CIterator::Next()
{
    ResynchroniseIfChanged();
    if (m_atEnd || m_depth < 0) return nullptr;
    CVectorObjIndex* current = m_path[size_t(m_depth)];
    if (current->GetRight()) {
        Descend(current->GetRight(), true);
        ++m_position;
        return m_path.back();
    }
    while (m_depth > 0) {
        CVectorObjIndex* child = m_path[size_t(m_depth)];
        m_path.pop_back();
        --m_depth;
        CVectorObjIndex* parent = m_path[size_t(m_depth)];
        // Coming up from a right child means the parent was passed before, so the climb goes on.
        // With root 10 and children 5 and 20, Next from 5 stops at 10, while from 20 it runs out
        // of parents and ends.
        if (parent->GetLeft() == child) {
            m_currentId = parent->m_uid;
            ++m_position;
            return parent;
        }
    }
    SetEnd();
    return nullptr;
}

CVectorObjIndex* CVectorGeoLayer::CIterator::Prev()
{
    ResynchroniseIfChanged();
    if (m_atEnd || m_depth < 0) return nullptr;
    CVectorObjIndex* current = m_path[size_t(m_depth)];
    if (current->GetLeft()) {
        Descend(current->GetLeft(), false);
        --m_position;
        return m_path.back();
    }
    while (m_depth > 0) {
        CVectorObjIndex* child = m_path[size_t(m_depth)];
        m_path.pop_back();
        --m_depth;
        CVectorObjIndex* parent = m_path[size_t(m_depth)];
        if (parent->GetRight() == child) {
            m_currentId = parent->m_uid;
            --m_position;
            return parent;
        }
    }
    SetEnd();
    return nullptr;
}

bool CVectorGeoLayer::CIterator::IsValid()
{
    ResynchroniseIfChanged();
    return !m_atEnd;
}

CVectorObjIndex* CVectorGeoLayer::CIterator::MoveTo(int64_t id, bool nearest)
{
    m_currentId = id;
    // Must be cleared first, since Resynchronise returns at once for an ended iterator.
    m_atEnd = false;
    Resynchronise(nearest);
    return GetIndex();
}

// Resynchronises first, so that an entry that left the tree is never handed out.
CVectorObjIndex* CVectorGeoLayer::CIterator::GetIndex()
{
    ResynchroniseIfChanged();
    if (m_atEnd || m_depth < 0) return nullptr;
    return m_path[size_t(m_depth)];
}

bool CVectorGeoLayer::CIterator::HasGeometry()
{
    CVectorObjIndex* e = GetIndex();
    return e && e->HasGeometry();
}

bool CVectorGeoLayer::CIterator::HasAttributes()
{
    CVectorObjIndex* e = GetIndex();
    return e && e->HasAttributes();
}

bool CVectorGeoLayer::CIterator::VerifyRecord()
{
    CVectorObjIndex* e = GetIndex();
    return e && e->HasGeometryOrAttributes();
}

bool CVectorGeoLayer::CIterator::IsSelected()
{
    CVectorObjIndex* e = GetIndex();
    return e && e->IsSelected();
}

void CVectorGeoLayer::CIterator::Select(bool select, void* source)
{
    if (CVectorObjIndex* e = GetIndex()) m_layer->SelectObject(e, select, source);
}

int CVectorGeoLayer::CIterator::GetPosition()
{
    ResynchroniseIfChanged();
    if (m_positionKnown) return m_position;
    if (m_atEnd || !m_layer->m_treeRoot) return -1;
    // The counting is done on a copy, so this iterator keeps its place.
    CIterator walker(m_layer);
    walker.CopyFrom(*this);
    int steps = 0;
    // The root UID decides which end to walk to. With 10 entries and 2 steps left to the end the
    // position is 10 - 1 - 2 = 7; on the other side the steps back to the start are the position
    // itself.
    if (m_currentId > m_layer->m_treeRoot->m_uid) {
        while (walker.Next()) ++steps;
        m_position = m_layer->m_entriesInUse - 1 - steps;
    } else {
        while (walker.Prev()) ++steps;
        m_position = steps;
    }
    m_positionKnown = true;
    return m_position;
}

CGisError* CVectorGeoLayer::CIterator::PrepareRowForWork()
{
    CVectorObjIndex* e = GetIndex();
    if (!e) return CGisError::Error(7, u"CVectorGeoLayer::CIterator::PrepareRowForWork iterator EOT");
    return m_layer->PrepareRowForWork(e);
}
