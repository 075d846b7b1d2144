/*
 * Records what an action changes as a step of elements and keeps finished steps in a linear
 * history that can be walked back and forth. Edits record into a CUndoInstance, some in two calls,
 * before and after the change, with the half-made element held as pending in between.
 * CUndo::AddUndo then takes the step over, drops the steps that had been undone and trims the
 * oldest to the memory budget. The history position splits the list: steps below it can be undone,
 * steps from it on can be redone. A step that lost an element or went over its budget is not kept.
 */
#include "core/undo/Undo.h"

#include "core/GisMain.h"
#include "layers/VectorQueryLayer.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorStoreHooks.h"
#include "platform/time/Time.h"
#include "platform/ui/MessageBox.h"

#include <cstring>
#include <new>

const char16_t* const CUndo::kCannotUndoText =
    u"Для отмены этого действия не хватило памяти: его нельзя будет отменить.";

// ---- CUndoInstance ---------------------------------------------------------------------------

CUndoInstance* CUndoInstance::sCreateUndoInstance(const QString& title, bool clearSelection)
{
    // Without memory this gives null instead of throwing, and AddUndo accepts a null step.
    return new (std::nothrow) CUndoInstance(title, clearSelection);
}

CUndoInstance::~CUndoInstance()
{
    // Pending elements are not in m_elements yet, so the loop below would not free them.
    ResetCurrentObject();
    for (CUndoElementBase* e : m_elements) delete e;
}

void CUndoInstance::AddElement(CUndoElementBase* element)
{
    // The step owns the element from here on: it is either stored or deleted, so the caller must
    // not use it after a call that may have dropped it.
    if (!element) return;
    if (m_memory < 0) {
        delete element;
        return;
    }
    try {
        m_elements.push_back(element);
    } catch (const std::bad_alloc&) {
        delete element;
        m_recordingFailed = true;
        return;
    }
    // The sum is taken in 64 bits so that it cannot wrap before the test. With 60,000,000 bytes
    // held, an element of 10,000,000 gives 70,000,000, above the limit of 67,108,864: all elements
    // go, the new one included since it is already in the list, and the -1 makes later calls
    // delete what they are given.
    const int64_t total = int64_t(m_memory) + element->GetMemorySize();
    if (total > kUndoMemoryLimit) {
        for (CUndoElementBase* e : m_elements) delete e;
        m_elements.clear();
        m_memory = -1;
        return;
    }
    m_memory = int(total);
}

void CUndoInstance::SetOverBudget()
{
    for (CUndoElementBase* e : m_elements) delete e;
    m_elements.clear();
    // A pending style element stays for now: AddElement deletes it once it is completed, or
    // ResetCurrentObject does.
    delete m_pendingEntire;
    m_pendingEntire = nullptr;
    m_memory = -1;
}

bool CUndoInstance::CanRecord(CVectorObject* object, int parts) const
{
    // Value 1 in parts is the geometry and value 2 the attributes. A null object passes, since a
    // creation has nothing to copy yet. For others each requested part must be in memory, because
    // the copy is made from the loaded object. A refusal does not set m_recordingFailed.
    if (m_memory < 0 || !(parts & 3)) return false;
    if (!object) return true;
    const CVectorObjIndex* entry = object->m_entry;
    if (!entry) return false;
    if ((parts & 1) && !(entry->m_flags & VOI_MAP_LOADED)) return false;
    if ((parts & 2) && !(entry->m_flags & VOI_TAB_LOADED)) return false;
    return true;
}

void CUndoInstance::AddEntireObjectBefore(CVectorObject* object, int parts, CPluginInfo2* plugin)
{
    // Opens the record that SetEnitreObjectAfter closes. There is one at a time: while it is
    // pending, a further call does nothing. A null object means that the edit is about to create
    // one.
    if (m_pendingEntire || !CanRecord(object, parts)) return;
    auto* e = new (std::nothrow) CUndoElementEntireObject;
    if (!e) {
        m_recordingFailed = true;
        return;
    }
    e->m_parts = parts & 3;
    e->m_plugin = plugin;
    if (!object) {
        e->m_change = CUndoElementEntireObject::CREATED;
    } else {
        e->m_change = CUndoElementEntireObject::CHANGED;
        e->m_layerUid = object->m_layer ? object->m_layer->m_uid : -1;
        e->m_before = e->CopyObject(object);
        if (!e->m_before) {
            delete e;
            m_recordingFailed = true;
            return;
        }
    }
    // Held outside m_elements, the element counts toward the budget only once AddElement takes it.
    m_pendingEntire = e;
}

void CUndoInstance::SetEnitreObjectAfter(CVectorObject* object)
{
    CUndoElementEntireObject* e = m_pendingEntire;
    if (!e) return;
    // Cleared first, so that whichever way the method ends, the next edit can open its own record.
    m_pendingEntire = nullptr;
    if (object) {
        e->m_layerUid = object->m_layer ? object->m_layer->m_uid : -1;
        e->m_after = e->CopyObject(object);
        if (!e->m_after) {
            delete e;
            m_recordingFailed = true;
            return;
        }
    } else {
        // With no object left after the edit the change becomes a deletion, and the copy taken
        // before it serves to bring the object back.
        e->m_change = CUndoElementEntireObject::DELETED;
    }
    AddElement(e);
}

void CUndoInstance::AddEntireObjectBeforeDelete(CVectorObject* object, int parts, CPluginInfo2* plugin)
{
    // Without this test a record still open for another edit would be taken below for this
    // deletion.
    if (m_pendingEntire) return;
    AddEntireObjectBefore(object, parts, plugin);
    if (CUndoElementEntireObject* e = m_pendingEntire) {
        m_pendingEntire = nullptr;
        e->m_change = CUndoElementEntireObject::DELETED;
        AddElement(e);
    }
}

void CUndoInstance::AddEntireObjectAfterCreate(CVectorObject* object, int parts, CVectorGeoLayer* layer,
                                               CPluginInfo2* plugin)
{
    if (m_pendingEntire) return;
    // If the step is over budget or no part is requested, nothing becomes pending and
    // SetEnitreObjectAfter returns at once.
    if (m_memory >= 0 && (parts & 3)) {
        m_pendingEntire = new (std::nothrow) CUndoElementEntireObject;
        if (!m_pendingEntire) {
            m_recordingFailed = true;
            return;
        }
        m_pendingEntire->m_change = CUndoElementEntireObject::CREATED;
        m_pendingEntire->m_parts = parts & 3;
        m_pendingEntire->m_plugin = plugin;
    }
    SetEnitreObjectAfter(object);
    // A row added to a query result: its source's last row is this object.
    if (layer && layer->GetType() == CGeoLayer::TYPE_QUERY && object)
        if (auto* rows = CVectorQueryLayer::AsQuery(layer)) {
            // The row element goes in after the object's own. Restoring a row looks its objects up
            // by id, so a replay in recording order must have created the object first. With 10
            // rows the last is row 9, and it counts only if its entry in the primary source is
            // this object's.
            const int last = rows->GetRowCount() - 1;
            if (last >= 0 && rows->m_primaryIndex >= 0 && rows->GetRowEntry(rows->m_primaryIndex, last) == object->m_entry)
                AddQueryRecordAfterAdding(layer, last, plugin);
        }
}

void CUndoInstance::AddChangeProperties(CVectorObject* object, bool partsAdded, int parts, CPluginInfo2* plugin)
{
    if (!object || !CanRecord(object, parts)) return;
    auto* e = new (std::nothrow) CUndoElementEntireObject;
    if (!e) {
        m_recordingFailed = true;
        return;
    }
    // Both kinds keep one copy, which holds the parts in question: undoing an addition deletes
    // them and redoing it restores them from that copy. The call therefore belongs after parts are
    // added, but before they are removed.
    e->m_change = partsAdded ? CUndoElementEntireObject::PARTS_ADDED : CUndoElementEntireObject::PARTS_REMOVED;
    e->m_parts = parts & 3;
    e->m_plugin = plugin;
    e->m_layerUid = object->m_layer ? object->m_layer->m_uid : -1;
    e->m_before = e->CopyObject(object);
    if (!e->m_before) {
        delete e;
        m_recordingFailed = true;
        return;
    }
    AddElement(e);
}

void CUndoInstance::AddObjectStyleBefore(CVectorObject* object, CPluginInfo2* plugin)
{
    if (m_pendingStyle || m_memory < 0 || !object) return;
    auto* e = new (std::nothrow) CUndoElementObjectStyle;
    if (!e) {
        m_recordingFailed = true;
        return;
    }
    e->m_layerUid = object->m_layer ? object->m_layer->m_uid : -1;
    e->m_objectId = object->m_uid;
    e->m_plugin = plugin;
    e->m_before = object->m_style;
    m_pendingStyle = e;
}

void CUndoInstance::SetObjectStyleAfter(CVectorObject* object)
{
    // The object must be the one given to AddObjectStyleBefore, whose layer and id the element
    // carries. A null object leaves the element pending.
    if (!m_pendingStyle || !object) return;
    CUndoElementObjectStyle* e = m_pendingStyle;
    m_pendingStyle = nullptr;
    e->m_after = object->m_style;
    AddElement(e);
}

void CUndoInstance::AddQueryRecord(CVectorGeoLayer* layer, int row, CPluginInfo2* plugin, bool added)
{
    if (m_memory < 0 || !layer) return;
    auto* rows = CVectorQueryLayer::AsQuery(layer);
    if (!rows) return;
    // A row that refers to no objects is already excluded, so there is nothing to record.
    if (!added && !rows->VerifyRecord(row)) return;
    auto* e = new (std::nothrow) CUndoElementExcludeRecordFromQuery;
    if (!e) {
        m_recordingFailed = true;
        return;
    }
    e->m_layerUid = layer->m_uid;
    e->m_plugin = plugin;
    e->m_row = row;
    e->m_added = added;
    e->m_sourceCount = rows->GetBaseDataCount();
    try {
        // Objects are kept by id, one per source. A row with object 12 in the first source and
        // none in the second is stored as 12, -1.
        for (int s = 0; s < e->m_sourceCount; ++s) {
            const CVectorObjIndex* entry = rows->GetRowEntry(s, row);
            e->m_sourceObjectIds.push_back(entry ? entry->m_uid : -1);
        }
    } catch (const std::bad_alloc&) {
        delete e;
        m_recordingFailed = true;
        return;
    }
    AddElement(e);
}

void CUndoInstance::AddQueryRecordBeforeExclude(CVectorGeoLayer* layer, int row, CPluginInfo2* plugin)
{
    AddQueryRecord(layer, row, plugin, false);
}

void CUndoInstance::AddQueryRecordAfterAdding(CVectorGeoLayer* layer, int row, CPluginInfo2* plugin)
{
    AddQueryRecord(layer, row, plugin, true);
}

void CUndoInstance::AddBeforeUpdateColumn(CVectorGeoLayer* layer, int column, CVectorObjIndex* entry,
                                          const char* newValue, int newLength, CPluginInfo2* plugin)
{
    // This must run before the cell is written, as the old value is read from the row itself.
    if (m_memory < 0 || !layer || !entry || column < 0 || column >= layer->m_attrDescription.GetFieldsCount())
        return;
    if (!(entry->m_flags & VOI_TAB_LOADED)) {
        if (CGisError* error = layer->LoadObject(entry, CVectorObject::PART_TAB)) {
            (void)error;
            m_recordingFailed = true;
            return;
        }
    }
    const CVectorObject* object = entry->m_object;
    if (!object || !object->m_attributes || !object->m_attributes->m_row) {
        m_recordingFailed = true;
        return;
    }
    auto* e = new (std::nothrow) CUndoElementUpdateAttr;
    if (!e) {
        m_recordingFailed = true;
        return;
    }
    e->m_layerUid = layer->m_uid;
    e->m_objectId = entry->m_uid;
    e->m_plugin = plugin;
    e->m_column = column;
    // CUndoElementUpdateAttr::Write compares this time with the layer's and refuses when they
    // differ, since the column number may then mean another column.
    e->m_structureTime = layer->m_attrDescription.m_time;
    try {
        e->m_before = CUndoElementUpdateAttr::CellValue(object, column);
        const CAttrField& f = layer->m_attrDescription.GetField(column);
        if (f.IsVariable()) {
            e->m_after = newValue && newLength > 0 ? QByteArray(newValue, qsizetype(newLength)) : QByteArray();
        } else {
            // Fixed cells are kept whole, as CellValue reads them back.
            e->m_after = QByteArray(f.GetMemorySize(), '\0');
            // A 4-byte value for an 8-byte cell fills bytes 0 to 3 and leaves 4 to 7 zero; a
            // longer value is cut at the cell size.
            const int n = std::min(newLength, f.GetMemorySize());
            if (newValue && n > 0) std::memcpy(e->m_after.data(), newValue, size_t(n));
        }
    } catch (const std::bad_alloc&) {
        delete e;
        m_recordingFailed = true;
        return;
    }
    AddElement(e);
}

void CUndoInstance::ResetCurrentObject()
{
    // An element whose second half never came has no state to redo to, so it is dropped rather
    // than added.
    delete m_pendingEntire;
    m_pendingEntire = nullptr;
    delete m_pendingStyle;
    m_pendingStyle = nullptr;
}

void CUndoInstance::Epilogue(CGisMain* gis)
{
    if (!gis) return;
    if (CVectorLoaderBase* loader = gis->GetVectorLoader()) loader->EndPendingReadMode();
    if (m_clearSelection) gis->ClearSelection(gis);
}

bool CUndoInstance::DoUndo(CGisMain* gis)
{
    bool ok = true;
    // Later elements may rest on earlier ones, so undo goes backwards. The call stands left of &&
    // so that one failed element does not keep the rest from running.
    for (size_t i = m_elements.size(); i-- > 0;) ok = m_elements[i]->DoUndo(gis, this) && ok;
    Epilogue(gis);
    return ok;
}

bool CUndoInstance::DoRedo(CGisMain* gis)
{
    bool ok = true;
    // Redo goes in recording order, and here too a failure does not stop the elements after it.
    for (CUndoElementBase* e : m_elements) ok = e->DoRedo(gis, this) && ok;
    Epilogue(gis);
    return ok;
}

void CUndoInstance::GetUndoDetails(CGisMain* gis)
{
    m_details = m_elements.empty() ? QString() : m_elements.front()->GetUndoDetails(gis);
}

void CUndoInstance::SelectObjects(CGisMain* gis, void* source, bool clearFirst)
{
    if (!gis) return;
    if (clearFirst) gis->ClearSelection(source);
    for (CUndoElementBase* e : m_elements) {
        // Layers and objects are looked up by id, and those that are no longer found are passed
        // over.
        CGeoLayer* layer = gis->GetLayerByUID(e->m_layerUid);
        if (!layer || layer->GetType() == CGeoLayer::TYPE_NONE) continue;
        auto* vector = dynamic_cast<CVectorGeoLayer*>(layer);
        if (!vector) continue;
        if (CVectorObjIndex* entry = vector->GetObjectById(e->GetObjectId())) vector->SelectObject(entry, true, source);
    }
}

// ---- CUndo -----------------------------------------------------------------------------------

CUndo::~CUndo()
{
    for (CUndoInstance* s : m_steps) delete s;
}

void CUndo::DeleteRedoTail()
{
    // Steps from the position on are the undone ones: with 5 steps and position 3, those at index
    // 3 and 4 go. Their size must be read before they are deleted.
    for (size_t i = size_t(m_position); i < m_steps.size(); ++i) {
        m_memory -= m_steps[i]->GetMemorySize();
        delete m_steps[i];
    }
    m_steps.resize(size_t(m_position));
}

void CUndo::AddUndo(CUndoInstance* step)
{
    if (!step) return;
    step->ResetCurrentObject();
    // This test has to come before the one for an empty list: a step over budget has no elements
    // either, and would otherwise vanish without the message.
    if (step->IsIncomplete()) {
        // The action changed data that the history cannot give back: the steps after it
        // would restore copies older than that change.
        delete step;
        DeleteRedoTail();
        Refresh();
        CGisMain* gis = CGisMain::GetGisMain();
        plat::MessageBox(gis ? gis->GetMainWindow() : nullptr, QString::fromUtf16(kCannotUndoText), QString(),
                         plat::MB_OK | plat::MB_ICONWARNING);
        return;
    }
    // An action that recorded nothing leaves the history as it is, redo steps included.
    if (step->m_elements.empty()) {
        delete step;
        return;
    }
    DeleteRedoTail();
    step->m_time = plat::GetSystemTimeAsFileTime();
    step->GetUndoDetails(CGisMain::GetGisMain());
    // With the redo tail gone the position equals the step count, so the new step lands at the
    // position and the increment moves it past the end again.
    m_steps.push_back(step);
    ++m_position;
    m_memory += step->GetMemorySize();
    Purge();
    Refresh();
}

void CUndo::Purge()
{
    // The oldest steps go first, and the newest stays whatever its size: a step filled to the
    // limit counts 64 bytes more than the limit and would otherwise be dropped at once. The
    // position moves down with each removal, so 3 of 3 becomes 2 of 2.
    while (m_memory > kUndoMemoryLimit && m_steps.size() >= 2) {
        m_memory -= m_steps.front()->GetMemorySize();
        delete m_steps.front();
        m_steps.erase(m_steps.begin());
        if (m_position > 0) --m_position;
    }
}

bool CUndo::DoUndo(CGisMain* gis, bool update)
{
    if (m_position == 0) return true;
    // The position moves even if the step fails in part, so the next undo takes the step before
    // it. With update false the caller has to see to the data update and the refresh itself.
    --m_position;
    const bool ok = m_steps[size_t(m_position)]->DoUndo(gis);
    if (update) {
        if (gis) gis->InternalUpdateData();
        Refresh();
    }
    return ok;
}

bool CUndo::DoRedo(CGisMain* gis, bool update)
{
    if (m_position >= int(m_steps.size())) return true;
    // The step at the position is the next to redo, so the position moves up only after it has
    // run.
    const bool ok = m_steps[size_t(m_position)]->DoRedo(gis);
    ++m_position;
    if (update) {
        if (gis) gis->InternalUpdateData();
        Refresh();
    }
    return ok;
}

QString CUndo::DescribeUndo() const
{
    // At position 2 the step at index 1 is next to undo and the one at index 2 next to redo.
    return m_position > 0 ? m_steps[size_t(m_position - 1)]->m_title : QString();
}

QString CUndo::DescribeRedo() const
{
    return m_position < int(m_steps.size()) ? m_steps[size_t(m_position)]->m_title : QString();
}

void CUndo::DeletePluginUndo(CPluginInfo2* plugin)
{
    // Elements recorded without a plugin carry null, so a null argument would match all of them.
    if (!plugin) return;
    // Both loops run backwards so that erasing an entry does not shift those still to be visited.
    for (size_t i = m_steps.size(); i-- > 0;) {
        CUndoInstance* step = m_steps[i];
        auto& elements = step->m_elements;
        for (size_t k = elements.size(); k-- > 0;) {
            if (elements[k]->m_plugin != plugin) continue;
            const int size = elements[k]->GetMemorySize();
            m_memory -= size;
            if (step->m_memory > 0) step->m_memory -= size;
            delete elements[k];
            elements.erase(elements.begin() + std::ptrdiff_t(k));
        }
        if (elements.empty()) {
            // The elements' bytes are already taken off, so the remaining 64 go with the step. A
            // step with a single 100-byte element counts 164: 100 leave with the element and 64
            // here.
            m_memory -= step->GetMemorySize();
            delete step;
            m_steps.erase(m_steps.begin() + std::ptrdiff_t(i));
            // Only a step below the position shifts it. At position 3, losing index 1 gives
            // position 2, while losing index 3 changes nothing.
            if (int(i) < m_position) --m_position;
        }
    }
    Refresh();
}
