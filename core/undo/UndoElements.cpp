/*
 * Carries out undo and redo of single recorded changes: an object's style, a whole object or its
 * parts, a row of a query result, and one attribute value. Elements hold ids and their own copies
 * rather than pointers into the layers, so a replay looks up its layer and object again and
 * returns false when it cannot be done. Saved attribute rows are fitted to the layer's present
 * structure before they go back. Where a replay could overwrite newer data, the present state is
 * first compared with the recorded one. After a successful change the engine is told that its data
 * has changed.
 */
#include "core/undo/UndoElements.h"

#include "core/GisMain.h"
#include "layers/VectorQueryLayer.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/TextPrimitive.h"
#include "model/store/VectorStoreHooks.h"

#include <cstring>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;

namespace {

CVectorCacheBase* Cache(CGisMain* gis)
{
    return gis ? gis->GetVectorCache() : nullptr;
}

bool InCache(CVectorCacheBase* cache, const CVectorObject* object)
{
    // An object alone in the cache has no neighbours on either side, so the links do not show it;
    // it is then the first object.
    return cache && object &&
           (object->m_newerInCache || object->m_olderInCache || cache->GetFirstObject() == object);
}

void TellCacheChanged(CGisMain* gis, CVectorObject* object)
{
    if (CVectorCacheBase* cache = Cache(gis); cache && object) cache->ObjectChanged(object);
}

// Column map from the saved structure to the layer's: map[i] is the saved column of the
// layer's column i (by name), -1 when it has none.
std::vector<int> MapByName(const CAttrsDescription& target, const CAttrsDescription& source)
{
    // For layer columns A, B, C and saved columns C, A the map is 1, -1, 0.
    std::vector<int> map;
    map.reserve(size_t(target.GetFieldsCount()));
    for (const CAttrField& f : target.m_fields) map.push_back(source.GetColumnNumberByName(f.m_name));
    return map;
}

// The saved row as a row of the layer's structure.
CAttributes* RowForLayer(const CAttributes* saved, CVectorGeoLayer* layer)
{
    // The caller owns the returned row. Null comes back only when there is no saved row.
    if (!saved) return nullptr;
    if (saved->m_description && *saved->m_description == layer->m_attrDescription) {
        CAttributes* row = saved->CreateCopy();
        // The copy must point at the layer's own structure, because the saved one belongs to the
        // undo element and is deleted with it.
        row->m_description = &layer->m_attrDescription;
        return row;
    }
    // The structures differ, so values are matched by column name and converted. Without a saved
    // structure the columns cannot be matched, and the row stays as newly made.
    auto* row = new CAttributes(&layer->m_attrDescription);
    if (saved->m_description) {
        const std::vector<int> map = MapByName(layer->m_attrDescription, *saved->m_description);
        row->AssignWithConversion(saved, &map);
    }
    // These belong to the row as a whole and not to a column, so they are carried over separately.
    row->m_time = saved->m_time;
    row->m_installation = saved->m_installation;
    row->m_userId = saved->m_userId;
    return row;
}


}  // namespace

// ---- Base ------------------------------------------------------------------------------------

CVectorGeoLayer* CUndoElementBase::FindVectorLayer(CGisMain* gis) const
{
    CGeoLayer* layer = gis ? gis->GetLayerByUID(m_layerUid) : nullptr;
    // Query layers have a type of their own and are refused here; the query row element does its
    // own lookup.
    if (!layer || layer->GetType() != CGeoLayer::TYPE_VECTOR) return nullptr;
    return dynamic_cast<CVectorGeoLayer*>(layer);
}

QString CUndoElementBase::GetUndoDetails(CGisMain* gis) const
{
    // Builds a text for the history from the object as it is now. One with a polygon and a text
    // whose first line is Main gives "Polygon, Text (Main)".
    CVectorGeoLayer* layer = FindVectorLayer(gis);
    if (!layer) return u"Layer not found"_s;
    CVectorObjIndex* entry = layer->GetObjectById(GetObjectId());
    if (!entry) return u"Object not found"_s;
    if (!entry->HasGeometryOrAttributes() || (entry->m_flags & (VOI_SKIPPED | VOI_FREE | VOI_MAP_DELETED)))
        return QString();
    // The load calls return an error object on failure and null on success, here and in the
    // methods below.
    if (layer->LoadObject(entry, CVectorObject::PART_MAP) || !entry->m_object) return QString();
    int kinds = 0;
    QString line;
    bool haveLine = false;
    for (const CVectorPrimitive& p : entry->m_object->m_primitives) {
        // The low four bits of the type name the kind, so combining them over the primitives lists
        // each kind once, however many there are.
        kinds |= p.m_type & 15;
        if (!haveLine && p.m_type == CVectorPrimitive::TYPE_TEXT && p.m_textPart && p.m_textPart->m_lines.GetSize() > 0) {
            line = p.m_textPart->m_lines[0]->m_text;
            haveLine = true;
        }
    }
    QString text;
    if (kinds & 1) text += u", Point"_s;
    if (kinds & 2) text += u", Polyline"_s;
    if (kinds & 4) text += u", Polygon"_s;
    if (kinds & 8) text += u", Text"_s;
    // Each kind was added with a leading comma and space, so the first two characters are cut.
    if (text.startsWith(u", "_s)) text.remove(0, 2);
    if (haveLine) text += u" ("_s + line + u')';
    return text;
}

// ---- Object style ----------------------------------------------------------------------------

bool CUndoElementObjectStyle::Apply(CGisMain* gis, const CVectorObjectStyle& expected, const CVectorObjectStyle& style,
                                    bool checkExpected)
{
    CVectorGeoLayer* layer = FindVectorLayer(gis);
    if (!layer) return false;
    CVectorObjIndex* entry = layer->GetObjectById(m_objectId);
    if (!entry || !entry->HasGeometryOrAttributes() ||
        (entry->m_flags & (VOI_MAP_DELETED | VOI_FREE | VOI_SKIPPED)))
        return false;
    if (layer->LoadObject(entry, CVectorObject::PART_MAP) || !entry->m_object) return false;
    CVectorObject* object = entry->m_object;
    // With the check on, a single differing word means that the style was changed since, and it is
    // left as it is.
    if (checkExpected)
        for (int i = 0; i < CVectorObjectStyle::WORD_COUNT; ++i)
            if (!object->m_style.IsWordEqual(expected, i)) return false;
    object->m_style = style;
    if (object->MarkMapAsModified(nullptr)) return false;
    TellCacheChanged(gis, object);
    if (gis) gis->SetDataChanged();
    return true;
}

bool CUndoElementObjectStyle::DoUndo(CGisMain* gis, CUndoInstance*)
{
    // Undo puts the old style back without comparing; redo below demands that the old style is
    // still in place.
    return Apply(gis, m_after, m_before, false);
}

bool CUndoElementObjectStyle::DoRedo(CGisMain* gis, CUndoInstance*)
{
    return Apply(gis, m_before, m_after, true);
}

// ---- Whole object ----------------------------------------------------------------------------

CUndoElementEntireObject::~CUndoElementEntireObject()
{
    // The rows in both copies point at m_structure, so it is deleted after them.
    delete m_before;
    delete m_after;
    delete m_structure;
}

int CUndoElementEntireObject::GetMemorySize() const
{
    // A fixed 48 bytes plus the copies: with copies of 500 and 700 bytes the element counts 1248.
    // AddElement reads this once, so the copies must be in place before the element is added.
    int size = 48;
    if (m_before) size += m_before->GetMemorySize();
    if (m_after) size += m_after->GetMemorySize();
    return size;
}

int64_t CUndoElementEntireObject::GetObjectId() const
{
    // Both copies are of the same object, so either gives the id; without a copy there is -1.
    if (m_before) return m_before->m_uid;
    if (m_after) return m_after->m_uid;
    return -1;
}

CVectorObject* CUndoElementEntireObject::CopyObject(const CVectorObject* object)
{
    try {
        // m_parts must be set before this call, as it selects what is copied. The copy stays in
        // the unique_ptr until the end, so a failed allocation further on frees it.
        std::unique_ptr<CVectorObject> copy(object->CreateCopy(m_parts, false));
        if ((m_parts & CVectorObject::PART_TAB) && copy->m_attributes) {
            // The row gets a structure owned by the element, made at the first copy and shared by
            // the second. It stays valid if the layer's structure changes or the layer goes away.
            if (!m_structure) {
                const CAttrsDescription* d = copy->m_attributes->m_description;
                m_structure = d ? new CAttrsDescription(*d) : new CAttrsDescription;
            }
            copy->m_attributes->m_description = m_structure;
        }
        return copy.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool CUndoElementEntireObject::RestoreFromCopy(CGisMain* gis, const CVectorObject* copy, int parts)
{
    // Nothing was saved, so there is nothing to restore, and that counts as success.
    if (!copy) return true;
    CVectorGeoLayer* layer = FindVectorLayer(gis);
    if (!layer) return false;
    parts &= 3;
    try {
        // The layer receives a copy of the copy, so the element keeps its own for later undo and
        // redo.
        std::unique_ptr<CVectorObject> fresh(copy->CreateCopy(parts, false));
        if (parts & CVectorObject::PART_TAB) {
            CAttributes* row = RowForLayer(copy->m_attributes, layer);
            // The copied row still points at the element's structure; it is replaced by one bound
            // to the layer, or by a new row when none was saved.
            delete fresh->m_attributes;
            fresh->m_attributes = row ? row : new CAttributes(&layer->m_attrDescription);
        }
        CVectorObjIndex* entry = layer->GetObjectById(copy->m_uid);
        // This is judged before the flags change below, since afterwards the entry no longer looks
        // deleted.
        const bool wasDead = entry && (entry->m_flags & (VOI_MAP_DELETED | VOI_TAB_DELETED)) &&
                             !entry->HasGeometryOrAttributes();
        if (!entry) {
            // The object is made again under its old id, so that other elements holding that id
            // still find it.
            if (!layer->CreateNewObject(copy->m_uid, nullptr, parts)) return false;
            entry = layer->GetObjectById(copy->m_uid);
            if (!entry) return false;
        }
        CVectorCacheBase* cache = Cache(gis);
        CVectorObject* previous = entry->m_object;
        // The old object must leave the cache before it is deleted, or the cache would keep a
        // pointer to freed memory.
        if (InCache(cache, previous)) cache->RemoveObject(previous);
        CVectorObject* object = nullptr;
        if (parts & CVectorObject::PART_MAP) {
            object = fresh.release();
            // When only the geometry is restored, the present attributes move to the new object.
            // The pointer in the old one is cleared so that deleting it does not take them along.
            if (previous && !(parts & CVectorObject::PART_TAB)) {
                object->m_attributes = previous->m_attributes;
                previous->m_attributes = nullptr;
            }
            delete previous;
        } else if (previous) {
            // When only the attributes are restored, the loaded object stays with its geometry and
            // just its row is exchanged. Clearing the pointer in fresh keeps the row from being
            // freed with it.
            delete previous->m_attributes;
            previous->m_attributes = fresh->m_attributes;
            fresh->m_attributes = nullptr;
            object = previous;
        } else {
            object = fresh.release();
        }
        // Object, entry and layer must refer to each other before the flags below declare the
        // parts loaded.
        object->m_uid = entry->m_uid;
        object->m_entry = entry;
        object->m_layer = layer;
        entry->m_object = object;
        if (parts & CVectorObject::PART_MAP) {
            if (entry->m_mapPosition == 0) entry->m_mapPosition = -1;
            // The part in memory is now the valid one: the spilled and deleted marks go, and
            // loaded and modified are set.
            entry->m_flags = (entry->m_flags & ~(VOI_MAP_SPILLED | VOI_MAP_DELETED)) | VOI_MAP_LOADED | VOI_MAP_MODIFIED;
            entry->CalcMinMax();
            layer->m_changeMark |= CVectorGeoLayer::CHANGE_MAP;
            layer->m_modifiedFlags |= CVectorGeoLayer::CHANGE_MAP;
        }
        if (parts & CVectorObject::PART_TAB) {
            if (entry->m_tabPosition == 0) entry->m_tabPosition = -1;
            entry->m_flags = (entry->m_flags & ~(VOI_TAB_SPILLED | VOI_TAB_DELETED)) | VOI_TAB_LOADED | VOI_TAB_MODIFIED;
            layer->m_changeMark |= CVectorGeoLayer::CHANGE_TAB;
            layer->m_modifiedFlags |= CVectorGeoLayer::CHANGE_TAB;
        }
        // An entry counted as deleted lives again.
        if (wasDead && entry->HasGeometryOrAttributes() && layer->m_deletedCount > 0) --layer->m_deletedCount;
        // The object enters the cache last, when its parts and links are complete.
        if (cache) cache->AddObject(object, false);
        layer->m_changeSource = nullptr;
        if (gis) {
            gis->OnAnyLayerModify();
            gis->SetDataChanged();
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CUndoElementEntireObject::DeleteParts(CGisMain* gis, int64_t id, int parts)
{
    if (!(parts & 3)) return true;
    CVectorGeoLayer* layer = FindVectorLayer(gis);
    if (!layer) return false;
    CVectorObjIndex* entry = layer->GetObjectById(id);
    // An object that is not there has no parts left to delete, so this is a success.
    if (!entry) return true;
    int load = 0;
    // Only parts the entry still has are loaded and deleted. With parts 3 and an entry that has
    // attributes alone, load becomes 2; if it has neither, the work is already done.
    if ((parts & 1) && entry->HasGeometryNoSkip()) load |= 1;
    if ((parts & 2) && entry->HasAttributesNoSkip()) load |= 2;
    if (!load) return true;
    if (layer->LoadObjectNoSkip(entry, load)) return false;
    CVectorObject* object = entry->m_object;
    if (!object) return false;
    if ((load & 1) && object->DeleteMapData(nullptr)) return false;
    if ((load & 2) && object->DeleteTabData(nullptr)) return false;
    TellCacheChanged(gis, object);
    if (gis) gis->SetDataChanged();
    return true;
}

bool CUndoElementEntireObject::StateIs(CGisMain* gis, const CVectorObject* copy, int parts) const
{
    // Tells whether the object still matches the saved copy in the given parts. A missing copy,
    // layer, object or part, or a failed load, counts as no match, so the redo is refused.
    if (!copy) return false;
    CVectorGeoLayer* layer = FindVectorLayer(gis);
    if (!layer) return false;
    CVectorObjIndex* entry = layer->GetObjectById(copy->m_uid);
    if (!entry) return false;
    if ((parts & 1) && !entry->HasGeometryNoSkip()) return false;
    if ((parts & 2) && !entry->HasAttributesNoSkip()) return false;
    if (layer->LoadObjectNoSkip(entry, parts & 3) || !entry->m_object) return false;
    const CVectorObject* object = entry->m_object;
    if ((parts & 1) && !(*object == *copy)) return false;
    if (parts & 2) {
        // With a row missing on either side the pointers are equal only if both are null, which is
        // a match.
        if (!object->m_attributes || !copy->m_attributes) return object->m_attributes == copy->m_attributes;
        // The saved row is brought to the layer's structure first, as rows of different structures
        // could not be compared cell by cell.
        std::unique_ptr<CAttributes> expected(RowForLayer(copy->m_attributes, layer));
        // Compare over the layer's structure (the rows point at the same description then).
        if (object->m_attributes->m_description != &layer->m_attrDescription) return false;
        if (!(*expected == *object->m_attributes)) return false;
    }
    return true;
}

bool CUndoElementEntireObject::PartsAreGone(CGisMain* gis, int64_t id, int parts) const
{
    CVectorGeoLayer* layer = FindVectorLayer(gis);
    // Without the layer nothing can be confirmed, so the answer is no, while a missing entry in an
    // existing layer means that the parts are gone.
    if (!layer) return false;
    const CVectorObjIndex* entry = layer->GetObjectById(id);
    if (!entry) return true;
    if ((parts & 1) && entry->HasGeometryNoSkip()) return false;
    if ((parts & 2) && entry->HasAttributesNoSkip()) return false;
    return true;
}

bool CUndoElementEntireObject::DoUndo(CGisMain* gis, CUndoInstance*)
{
    // Where the action took something away or altered it, the copy from before goes back. A
    // created object loses both parts whatever m_parts says, but added parts are removed alone,
    // leaving the rest of the object.
    switch (m_change) {
    case CHANGED:
    case DELETED:
    case PARTS_REMOVED: return RestoreFromCopy(gis, m_before, m_parts);
    case CREATED: return m_after ? DeleteParts(gis, m_after->m_uid, 3) : true;
    case PARTS_ADDED: return m_before ? DeleteParts(gis, m_before->m_uid, m_parts) : true;
    default: return false;
    }
}

// A redo only replays onto the state its undo left: an edit made since then (outside the
// history) is never overwritten with older copies.
bool CUndoElementEntireObject::DoRedo(CGisMain* gis, CUndoInstance*)
{
    switch (m_change) {
    case CHANGED:
        // Without a copy from before there is nothing to compare, and the later state is written
        // directly.
        if (m_before && !StateIs(gis, m_before, m_parts)) return false;
        return RestoreFromCopy(gis, m_after, m_parts);
    case DELETED:
        if (!m_before) return true;
        if (!StateIs(gis, m_before, m_parts)) return false;
        return DeleteParts(gis, m_before->m_uid, 3);
    case CREATED:
        if (!m_after) return true;
        // The object must still be absent, in geometry and attributes alike; otherwise the restore
        // would replace something made under this id since.
        if (!PartsAreGone(gis, m_after->m_uid, 3)) return false;
        return RestoreFromCopy(gis, m_after, m_parts);
    case PARTS_ADDED:
        if (!m_before) return true;
        if (!PartsAreGone(gis, m_before->m_uid, m_parts)) return false;
        // For added parts the copy in m_before was taken with the parts present, so it is the
        // source here although its name says before.
        return RestoreFromCopy(gis, m_before, m_parts);
    case PARTS_REMOVED:
        if (!m_before) return true;
        if (!StateIs(gis, m_before, m_parts)) return false;
        return DeleteParts(gis, m_before->m_uid, m_parts);
    default: return false;
    }
}

// ---- Query row -------------------------------------------------------------------------------

bool CUndoElementExcludeRecordFromQuery::Apply(CGisMain* gis, bool exclude)
{
    CGeoLayer* layer = gis ? gis->GetLayerByUID(m_layerUid) : nullptr;
    CVectorQueryLayer* rows = CVectorQueryLayer::AsQuery(layer);
    if (!rows || rows->GetBaseDataCount() < 1 || m_row < 0 || m_row >= rows->GetRowCount()) return false;
    if (exclude) {
        // The row stays in place with null entries instead of being removed, so the row numbers
        // held by other elements remain valid.
        for (int s = 0; s < rows->GetBaseDataCount(); ++s) rows->SetRowEntry(s, m_row, nullptr);
    } else {
        // A row is filled only if it is still excluded, and only if the query has as many sources
        // as when the ids were recorded.
        if (rows->VerifyRecord(m_row) || rows->GetBaseDataCount() != m_sourceCount) return false;
        for (int s = 0; s < m_sourceCount; ++s) {
            CVectorGeoLayer* source = rows->GetBaseLayer(s);
            const int64_t id = m_sourceObjectIds[size_t(s)];
            // A source without an object in this row, or whose object no longer exists, gets a
            // null entry. Recorded ids 12, -1 give object 12 in the first source and null in the
            // second.
            CVectorObjIndex* entry = id == -1 || !source ? nullptr : source->GetObjectById(id);
            rows->SetRowEntry(s, m_row, entry);
        }
    }
    rows->m_changeMark |= CVectorGeoLayer::CHANGE_MAP | CVectorGeoLayer::CHANGE_TAB;
    gis->SetDataChanged();
    return true;
}

// ---- Attribute value -------------------------------------------------------------------------

QByteArray CUndoElementUpdateAttr::CellValue(const CVectorObject* object, int column)
{
    // Returns the bytes of a cell as a copy of its own, so the value survives a later write to the
    // row. An absent row or a column out of range gives an empty array.
    const CAttributes* row = object ? object->m_attributes : nullptr;
    if (!row || !row->m_description || !row->m_row || column < 0 || column >= row->m_description->GetFieldsCount())
        return QByteArray();
    const CAttrField& f = row->m_description->GetField(column);
    switch (f.m_type) {
    case ATTRTYPE_INT: return QByteArray(row->GetCell(column), 4);
    case ATTRTYPE_INT64:
    case ATTRTYPE_DOUBLE:
    case ATTRTYPE_DATETIME: return QByteArray(row->GetCell(column), 8);
    case ATTRTYPE_FIXSTRING:
    // Fixed cells are taken at full width, padding included, so that values compare equal byte for
    // byte with those AddBeforeUpdateColumn stores.
    case ATTRTYPE_FIXBINARY: return QByteArray(row->GetCell(column), qsizetype(f.GetMemorySize()));
    case ATTRTYPE_STRING:
    case ATTRTYPE_BINARY: {
        const uint32_t n = row->GetVariableLength(column);
        return n ? QByteArray(row->GetVariableData(column), qsizetype(n)) : QByteArray();
    }
    default: return QByteArray();
    }
}

bool CUndoElementUpdateAttr::Write(CGisMain* gis, const QByteArray* expected, const QByteArray& value)
{
    CVectorGeoLayer* layer = FindVectorLayer(gis);
    if (!layer) return false;
    // The column numbers belong to the structure the value was recorded with.
    if (std::memcmp(&layer->m_attrDescription.m_time, &m_structureTime, sizeof(FILETIME)) != 0) return false;
    if (m_column < 0 || m_column >= layer->m_attrDescription.GetFieldsCount()) return false;
    CVectorObjIndex* entry = layer->GetObjectById(m_objectId);
    if (!entry || (entry->m_flags & (VOI_FREE | VOI_TAB_DELETED))) return false;
    // The row must be in memory before the comparison below can read the cell.
    if (layer->LoadObjectNoSkip(entry, CVectorObject::PART_TAB)) return false;
    CVectorObject* object = entry->m_object;
    if (!object || !object->m_attributes || !object->m_attributes->m_row) return false;
    // With an expected value given, the cell is written only if it still holds exactly those
    // bytes. If 5 is expected and the cell now holds 7, the call returns false and the 7 stays. A
    // null pointer skips the comparison.
    if (expected && CellValue(object, m_column) != *expected) return false;
    if (layer->Update(entry, m_column, value.constData(), int(value.size()), nullptr, nullptr)) return false;
    TellCacheChanged(gis, object);
    // A null gis does not get this far, because FindVectorLayer finds no layer for it.
    gis->SetDataChanged();
    return true;
}
