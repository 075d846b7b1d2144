// The selection of a vector layer: the selected bit of the entries, the list in selection
// order, selection by value lists and the walk over the selected objects with loaded parts.
#include "foundation/error/GisError.h"
#include "layers/LayerBatchLoad.h"
#include "layers/VectorGeoLayer.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorStoreHooks.h"

#include <algorithm>

namespace {

int LiveParts(const CVectorObjIndex* e)
{
    return (e->HasGeometry() ? CVectorObject::PART_MAP : 0) | (e->HasAttributes() ? CVectorObject::PART_TAB : 0);
}

// An entry without an object has nothing loaded, whatever its flags say. The requested parts must
// all be loaded, not just one of them.
bool PartsLoaded(const CVectorObjIndex* e, int parts)
{
    if (!e->m_object) return false;
    if ((parts & CVectorObject::PART_MAP) && !(e->m_flags & VOI_MAP_LOADED)) return false;
    if ((parts & CVectorObject::PART_TAB) && !(e->m_flags & VOI_TAB_LOADED)) return false;
    return true;
}

}  // namespace

// An entry already in the wanted state is left alone, which keeps it from being listed twice and
// avoids a needless change mark. Deselecting searches the list linearly.
void CVectorGeoLayer::SelectObject(CVectorObjIndex* entry, bool select, void* owner)
{
    if (!entry || (entry->m_flags & VOI_FREE) || entry->IsSelected() == select) return;
    if (select) {
        entry->m_flags |= VOI_SELECTED;
        m_selection.push_back(entry);
    } else {
        entry->m_flags &= ~VOI_SELECTED;
        auto it = std::find(m_selection.begin(), m_selection.end(), entry);
        if (it != m_selection.end()) m_selection.erase(it);
    }
    m_selectedCount = int(m_selection.size());
    m_changeMark |= CHANGE_SELECTION;
    UpdateChangeSource(owner);
}

void CVectorGeoLayer::ClearSelection(void* owner)
{
    const bool any = !m_selection.empty();
    for (CVectorObjIndex* e : m_selection) e->m_flags &= ~VOI_SELECTED;
    // Swapping with an empty vector also gives back the memory, which clear() would keep.
    std::vector<CVectorObjIndex*>().swap(m_selection);
    m_selectedCount = 0;
    if (!any) return;
    m_changeMark |= CHANGE_SELECTION;
    UpdateChangeSource(owner);
}

void CVectorGeoLayer::UpdateSelectedObjectsList(bool) {}

void CVectorGeoLayer::SelectAll(void* owner)
{
    const int live = GetObjectsCountPrecise();
    // Equal sizes are not enough: with 3 live objects and 3 selected ones, one of the selected may
    // have lost both its parts while a live one is missing from the list.
    if (int(m_selection.size()) == live &&
        std::all_of(m_selection.begin(), m_selection.end(), [](const CVectorObjIndex* e) { return e->HasGeometryOrAttributes(); }))
        return;
    m_selection.clear();
    m_selection.reserve(size_t(live));
    ForEachEntry([&](CVectorObjIndex* e) {
        if ((e->m_flags & VOI_NOT_SELECTABLE) || !e->HasGeometryOrAttributes()) {
            // The list was emptied above without touching the bits. A bit left set here would make
            // SelectObject take the entry for selected and refuse to list it.
            e->m_flags &= ~VOI_SELECTED;
            return;
        }
        e->m_flags |= VOI_SELECTED;
        m_selection.push_back(e);
    });
    m_selectedCount = int(m_selection.size());
    m_changeMark |= CHANGE_SELECTION;
    UpdateChangeSource(owner);
}

CVectorObjIndex* CVectorGeoLayer::GetSelectedObject(int i) const
{
    return i >= 0 && i < int(m_selection.size()) ? m_selection[size_t(i)] : nullptr;
}

// Adds matches to the current selection and deselects nothing. Values that are null or cannot be
// read do not match, and text is compared without regard to case.
CGisError* CVectorGeoLayer::SelectObjectsWhereColumnEqualsTo(int column, const QStringList& values)
{
    if (!((column >= 0 && column < GetAttrColumnsCount()) || column == kUidColumn || column == kTextColumn))
        return CGisError::Error(3, u"CVectorGeoLayer::SelectObjectsWhereColumnEqualsTo, invalid column number %i", column);
    std::vector<CVectorObjIndex*> entries;
    ForEachEntry([&](CVectorObjIndex* e) { entries.push_back(e); });
    for (CVectorObjIndex* e : entries) {
        bool isNull = true;
        QString text;
        if (GetAttrValueAsString(e, column, isNull, text, nullptr, -1) || isNull) continue;
        for (const QString& v : values)
            if (text.compare(v, Qt::CaseInsensitive) == 0) {
                SelectObject(e, true, nullptr);
                break;
            }
    }
    return nullptr;
}

// Splits at commas outside quotes: a, "b,c" ,,d gives a / b,c / d. Trimming comes after the quotes
// are dropped, so they do not protect outer spaces, and empty items vanish. An unclosed quote
// takes the rest of the text into one item.
QStringList CVectorGeoLayer::SplitValueList(const QString& valueList)
{
    QStringList items;
    QString current;
    bool quoted = false;
    auto finish = [&] {
        const QString item = current.trimmed();
        if (!item.isEmpty()) items.push_back(item);
        current.clear();
    };
    for (qsizetype i = 0; i < valueList.size(); ++i) {
        const QChar c = valueList[i];
        // A backslash makes the next character literal, so an escaped comma or quote loses its
        // meaning. One at the very end has nothing to escape and is kept as text.
        if (c == u'\\' && i + 1 < valueList.size()) {
            const QChar next = valueList[++i];
            current += next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : next == u't' ? QChar(u'\t') : next;
        } else if (c == u'"') {
            quoted = !quoted;
        } else if (c == u',' && !quoted) {
            finish();
        } else {
            current += c;
        }
    }
    finish();
    return items;
}

CGisError* CVectorGeoLayer::SelectObjectsWhereColumnEqualsTo(const QString& column, const QString& valueList)
{
    const int number = GetAttrColumnNumberByName(column);
    if (number < 0)
        return CGisError::Error(3, u"CVectorGeoLayer::SelectObjectsWhereColumnEqualsTo column %s does not exist in layer %s",
                                column, m_name);
    const QStringList items = SplitValueList(valueList);
    if (items.isEmpty()) return CGisError::Error(3, u"CVectorGeoLayer::SelectObjectsWhereColumnEqualsTo, valueList is empty");
    return SelectObjectsWhereColumnEqualsTo(number, items);
}

// Starts a walk whose state lives in the layer, so only one can run at a time. Parts 0 accepts
// objects with any live part; otherwise all requested parts must be live.
CVectorObjIndex* CVectorGeoLayer::FirstSelected(int parts)
{
    parts &= CVectorObject::PART_MAP | CVectorObject::PART_TAB;
    m_walkParts = parts;
    m_walkCursor = 0;
    m_walkSecondPhase = false;
    m_walkBatch.clear();
    m_walkBatchPos = 0;
    if ((parts & CVectorObject::PART_MAP) && (!m_layerStorage || !m_layerStorage->HasMap())) return nullptr;
    if ((parts & CVectorObject::PART_TAB) && (!m_layerStorage || !m_layerStorage->HasTab())) return nullptr;
    if (m_selection.empty()) return nullptr;
    if (CVectorLoader* loader = LayerBatchLoader(this)) loader->PrepareForLayerLoad(this);
    return NextSelected();
}

// With a loader the walk has two phases: loaded objects are returned at once and the others
// queued, then the queue is delivered in batches. A loaded, B unloaded and C loaded come out as A,
// C, B. The cursor is an index into m_selection, so the selection must not change meanwhile.
CVectorObjIndex* CVectorGeoLayer::NextSelected()
{
    CGisMain* gis = m_gisMain ? m_gisMain : CGisMain::GetGisMain();
    CVectorCacheBase* cache = gis ? gis->GetVectorCache() : nullptr;
    CVectorLoader* loader = LayerBatchLoader(this);
    while (!m_walkSecondPhase && m_walkCursor < m_selection.size()) {
        CVectorObjIndex* e = m_selection[m_walkCursor++];
        const int live = LiveParts(e);
        int needed = m_walkParts;
        if (needed == 0) {
            if (!live) continue;
            // Without a request each entry needs just its own live parts, so a row without
            // geometry is not held up by the missing half.
            needed = live;
        } else if ((needed & live) != needed) {
            continue;
        }
        if (PartsLoaded(e, needed)) {
            if (cache && e->m_object) cache->ObjectChanged(e->m_object);
            return e;
        }
        if (loader) {
            // Without a loader the object is loaded on the spot, and one that fails to load is
            // passed over.
            if (loader->AddObjectToLoad(e)) return nullptr;
        } else if (!LoadObjectNoSkip(e, needed) && PartsLoaded(e, needed)) {
            return e;
        }
    }
    m_walkSecondPhase = true;
    if (!loader) return nullptr;
    for (;;) {
        // The loop returns here after each refill, so a batch holding nothing but null pointers
        // leads to the next one instead of ending the walk. An empty batch means the queue is
        // done.
        if (m_walkBatchPos < m_walkBatch.size()) return m_walkBatch[m_walkBatchPos++];
        CVectorObjIndex** first = nullptr;
        int n = 0;
        if (loader->LoadObjects(&first, &n, m_walkParts ? m_walkParts : 3)) return nullptr;
        if (n == 0) {
            loader->FinalizeLayerLoad();
            return nullptr;
        }
        m_walkBatch.assign(first, first + n);
        m_walkBatch.erase(std::remove(m_walkBatch.begin(), m_walkBatch.end(), nullptr), m_walkBatch.end());
        m_walkBatchPos = 0;
    }
}
