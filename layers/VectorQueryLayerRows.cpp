// Query layer rows: validity, cells, deletion and exclusion, following the base layers,
// selection through the base layers, bounds, the row iterator and sorting.
#include "layers/VectorQueryLayer.h"

#include "core/GisMain.h"
#include "core/undo/Undo.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/error/GisError.h"
#include "foundation/format/DataConverter.h"
#include "layers/LayerExpression.h"
#include "layers/Value.h"
#include "model/attrs/AttrField.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorStoreHooks.h"
#include "platform/text/TextUtil.h"

#include <algorithm>
#include <new>

using namespace Qt::StringLiterals;

// ---- Row predicates ---------------------------------------------------------------------------

bool CVectorQueryLayer::VerifyRecord(int row) const
{
    // A row is valid while at least one base table still has an object in it. Deleted and excluded
    // rows keep their slot with null entries, so the numbers of the later rows do not shift, and
    // loops over rows have to skip the empty ones through this test.
    if (row < 0 || row >= GetRowCount()) return false;
    for (const auto& b : m_baseData)
        if (size_t(row) < b->m_rows.size() && b->m_rows[size_t(row)]) return true;
    return false;
}

// Looks at the geometry columns and not at the base tables: an object that has geometry does not
// count when the query has no geometry column from its layer.
bool CVectorQueryLayer::HasGeometry(int row) const
{
    if (!VerifyRecord(row)) return false;
    for (const auto& c : m_columns) {
        if (!c->m_base || c->m_type != ATTRTYPE_GEOOBJ) continue;
        const CVectorObjIndex* e = GetRowEntry(c->m_baseIndex, row);
        if (e && e->HasGeometry()) return true;
    }
    return false;
}

// Once the row is known to be valid the answer depends on the columns alone, so it is the same for
// every valid row of the query.
bool CVectorQueryLayer::HasAttributes(int row) const
{
    if (!VerifyRecord(row)) return false;
    for (const auto& c : m_columns)
        if (c->m_type != 0 && c->m_type != ATTRTYPE_GEOOBJ) return true;
    return false;
}

// A row is selected when none of its non-null entries is unselected. With A selected, (A, null) is
// selected, and (A, B) is not while B is unselected. A row with no entries left gives true, so
// callers that count or collect rows check VerifyRecord first.
bool CVectorQueryLayer::IsSelected(int row) const
{
    for (const auto& b : m_baseData) {
        const CVectorObjIndex* e = size_t(row) < b->m_rows.size() ? b->m_rows[size_t(row)] : nullptr;
        if (e && !e->IsSelected()) return false;
    }
    return true;
}

// ---- Cells ------------------------------------------------------------------------------------

CGisError* CVectorQueryLayer::PrepareRowForWork(int row)
{
    if (!VerifyRecord(row)) return CGisError::Error(3, u"CVectorQueryLayer::GetAttrValue, invalid position");
    if (GetRowCount() == 0) return nullptr;
    // Both expressions are loaded, the one over the sources and the inherited one. LoadIndex gets
    // just the entry and no table number, so the entries are passed in base table order with the
    // nulls included; skipping a null would shift the entries after it.
    for (CLayerExpression* x : {m_layerExpression.get(), GetLayerExpressionBase()}) {
        if (!x) continue;
        x->PrepareForIndexLoad();
        for (const auto& b : m_baseData) x->LoadIndex(b->m_rows[size_t(row)]);
    }
    m_preparedRow = row;
    return nullptr;
}

// Reads one cell in one of three ways: the row number for kUidColumn, the base layer's own value
// for a base column, or an evaluation over the whole row for an expression column. The isNull flag
// starts as true, so the early returns below report no value.
CGisError* CVectorQueryLayer::GetAttrValueAsValueByPosition(int row, int column, bool& isNull, CValue* value)
{
    if (column == kUidColumn) {
        isNull = false;
        if (value) value->Init(int64_t(row));
        return nullptr;
    }
    isNull = true;
    const CColumn* c = GetColumn(column);
    if (!c) {
        if (value) value->Free();
        return CGisError::Error(3, u"CVectorQueryLayer::GetAttrValueAsValueByPosition, invalid column %d", column);
    }
    if (c->m_base) {
        if (row < 0 || row >= GetRowCount())
            return CGisError::Error(3, u"CVectorQueryLayer::GetAttrValueAsValueByPosition, invalid position");
        CVectorObjIndex* e = GetRowEntry(c->m_baseIndex, row);
        // In a join the row can lack an object of this table. That is an ordinary null cell and
        // not an error, so the caller sees success with isNull true.
        if (!e) {
            if (value) value->Free();
            return nullptr;
        }
        return GetBaseLayer(c->m_baseIndex)->GetAttrValue(e, c->m_baseColumn, isNull, value);
    }
    // An expression reads entries of the whole row, so they are loaded before evaluating.
    // PrepareRowForWork fails for a row whose entries are all null, whereas a base column of the
    // same row just reads as null.
    if (CGisError* e = PrepareRowForWork(row)) return e;
    CValue result;
    // Relies on CreateLayerExpression and CreateColumnParseData having run: neither
    // m_layerExpression nor the parsed form of the column is checked here.
    const int status = m_layerExpression->EvaluateParseData(c->m_parsed.get(), &result);
    if (status != 0)
        return CGisError::Error(7, u"CVectorQueryLayer::GetAttrValueAsValueByPosition, EvaluateParseData return %d", status);
    isNull = result.IsNull();
    if (value) result.CopyTo(value);
    return nullptr;
}

// Differs from GetAttrValueAsValueByPosition in that the value is freed before anything is
// checked, so it is empty on each early return, and in that there is no branch of its own for
// kUidColumn.
CGisError* CVectorQueryLayer::GetAttrValueByPosition(int row, int column, bool& isNull, CValue* value)
{
    if (value) value->Free();
    isNull = true;
    const CColumn* c = GetColumn(column);
    if (!c) return CGisError::Error(3, u"CVectorQueryLayer::GetAttrValueByPosition, invalid column %d", column);
    if (c->m_base) {
        if (row < 0 || row >= GetRowCount())
            return CGisError::Error(7, u"CVectorQueryLayer::GetAttrValueByPosition, invalid position");
        CVectorObjIndex* e = GetRowEntry(c->m_baseIndex, row);
        if (!e) return nullptr;
        return GetBaseLayer(c->m_baseIndex)->GetAttrValue(e, c->m_baseColumn, isNull, value);
    }
    if (CGisError* e = PrepareRowForWork(row)) return e;
    CValue result;
    const int status = m_layerExpression->EvaluateParseData(c->m_parsed.get(), &result);
    if (status != 0)
        return CGisError::Error(7, u"CVectorQueryLayer::GetAttrValueByPosition, EvaluateParseData return %s",
                                CValue::TranslateErrorCode(status));
    isNull = result.IsNull();
    if (value) result.CopyTo(value);
    return nullptr;
}

// CellText does the reading; m_cellText wraps it so that a text without a buffer is written over
// the lent one. CellText therefore has to write into the text it is handed, and clears it where
// there is nothing to show.
CGisError* CVectorQueryLayer::GetAttrValueAsStringByPosition(int row, int column, bool& isNull, QString& text,
                                                             const SFormatValue* format, int binaryLimit)
{
    return m_cellText.Write(text, [&](QString& out) { return CellText(row, column, isNull, out, format, binaryLimit); });
}

CGisError* CVectorQueryLayer::CellText(int row, int column, bool& isNull, QString& text, const SFormatValue* format,
                                       int binaryLimit)
{
    // Texts are written over text's buffer; a cell without one leaves text null.
    if (column == kUidColumn) {
        isNull = false;
        CDataConverter::FormatInt64(row, text, format);
        return nullptr;
    }
    isNull = true;
    const CColumn* c = GetColumn(column);
    if (!c) {
        text.clear();
        return CGisError::Error(3, u"CVectorQueryLayer::GetAttrValueAsStringByPosition invalid column %d", column);
    }
    if (c->m_base) {
        if (row < 0 || row >= GetRowCount()) {
            text.clear();
            return CGisError::Error(7, u"CVectorQueryLayer::GetAttrValueAsStringByPosition invalid position");
        }
        // Reached by base columns only; expression cells get their entries through
        // PrepareRowForWork instead.
        ReadAhead(row);
        CVectorObjIndex* e = nullptr;
        CVectorGeoLayer* base = nullptr;
        // Entry and layer come from the same base table record, so testing the entry is enough
        // before the layer is used. A table index out of range leaves both null and reads as a
        // null cell.
        if (c->m_baseIndex >= 0 && size_t(c->m_baseIndex) < m_baseData.size()) {
            const CBaseLayerData& b = *m_baseData[size_t(c->m_baseIndex)];
            e = size_t(row) < b.m_rows.size() ? b.m_rows[size_t(row)] : nullptr;
            base = b.m_layer;
        }
        if (!e) {
            text.clear();
            return nullptr;
        }
        return base->GetAttrValueAsString(e, c->m_baseColumn, isNull, text, format, binaryLimit);
    }
    if (CGisError* e = PrepareRowForWork(row)) {
        text.clear();
        return e;
    }
    CValue result;
    const int status = m_layerExpression->EvaluateParseData(c->m_parsed.get(), &result);
    if (status != 0) {
        text.clear();
        return CGisError::Error(7, u"CVectorQueryLayer::GetAttrValueAsStringByPosition EvaluateParseData return %d", status);
    }
    // The type of the result picks the formatter. Numbers, integers and dates follow format, while
    // a string is taken as it is, and binaryLimit has no effect on expressions. The null and
    // unknown cases return from inside the switch, so isNull is cleared just for a result that
    // gave text.
    switch (result.GetType()) {
    case EXPR_TERM_NUMBER: CDataConverter::FormatDouble(result.GetAsDouble(), text, format); break;
    case EXPR_TERM_STRING: text = result.GetText(); break;
    case EXPR_TERM_INT64: CDataConverter::FormatInt64(result.GetInt64(), text, format); break;
    case EXPR_TERM_DATETIME: {
        const FILETIME t = result.GetFileTime();
        CDataConverter::FILETIMEToString(&t, text, format);
        break;
    }
    case EXPR_TERM_NULL: text.clear(); return nullptr;
    default: text.clear(); return CGisError::Error(7, u"CVectorQueryLayer::GetAttrValueAsStringByPosition unknown error");
    }
    isNull = false;
    return nullptr;
}

// The outputs are reset before any check, so a caller that ignores the error still sees a null
// pointer and a length of 0. Expression columns are refused because the bytes come straight from
// the base layer's record.
CGisError* CVectorQueryLayer::GetBinaryAttrValueByPosition(int row, int column, bool& isNull, char** data, int* length)
{
    isNull = true;
    if (data) *data = nullptr;
    if (length) *length = 0;
    if (row < 0 || row >= GetRowCount())
        return CGisError::Error(3, u"CVectorQueryLayer::GetBinaryAttrValueByPosition invalid position");
    const CColumn* c = GetColumn(column);
    if (!c || !c->m_base)
        return CGisError::Error(3, u"CVectorQueryLayer::GetBinaryAttrValueByPosition the column %d must be base", column);
    CVectorObjIndex* e = GetRowEntry(c->m_baseIndex, row);
    if (!e) return nullptr;
    // The base call has no null flag of its own, so isNull tells here whether the row has an
    // object in the column's table. An object whose cell holds no bytes is still reported as not
    // null, and the length has to be looked at.
    isNull = false;
    return GetBaseLayer(c->m_baseIndex)->GetBinaryAttrValue(e, c->m_baseColumn, data, length);
}

namespace {
// The row number is the iterator's id and not its position, which stays 0 for a query. A null or
// finished iterator gives -1, which the callers turn into their own error before touching a row.
int rowOf(CVectorGeoLayer::CIterator* it)
{
    return it && !it->m_atEnd ? int(it->GetId()) : -1;
}
}  // namespace

CGisError* CVectorQueryLayer::GetAttrValueAsString(CIterator* it, int column, bool& isNull, QString& text,
                                                   const SFormatValue* format, int binaryLimit)
{
    const int row = rowOf(it);
    if (row < 0) {
        isNull = true;
        text.clear();
        return CGisError::Error(3, u"CVectorQueryLayer::GetAttrValueAsString, incorrect iterator");
    }
    return GetAttrValueAsStringByPosition(row, column, isNull, text, format, binaryLimit);
}

// Goes to the variant that knows kUidColumn, so an iterator can read the row number as a value.
CGisError* CVectorQueryLayer::GetAttrValue(CIterator* it, int column, bool& isNull, CValue* value)
{
    const int row = rowOf(it);
    if (row < 0) {
        isNull = true;
        if (value) value->Free();
        return CGisError::Error(3, u"CVectorQueryLayer::GetAttrValueAsString, incorrect iterator");
    }
    return GetAttrValueAsValueByPosition(row, column, isNull, value);
}

CGisError* CVectorQueryLayer::GetBinaryAttrValue(CIterator* it, int column, bool& isNull, char** data, int* size)
{
    const int row = rowOf(it);
    if (row < 0) {
        isNull = true;
        if (data) *data = nullptr;
        if (size) *size = 0;
        return CGisError::Error(7, u"CVectorQueryLayer::GetBinaryAttrValue incorrect cursor");
    }
    const CColumn* c = GetColumn(column);
    if (!c || !c->m_base) {
        isNull = true;
        return CGisError::Error(7, u"CVectorQueryLayer::GetBinaryAttrValue the column %d must be base", column);
    }
    return GetBinaryAttrValueByPosition(row, column, isNull, data, size);
}

// ---- Writing ----------------------------------------------------------------------------------

CGisError* CVectorQueryLayer::WritableCell(int row, int column, const char16_t* what, CVectorGeoLayer** base,
                                           CVectorObjIndex** entry)
{
    *base = nullptr;
    *entry = nullptr;
    // The shared check of the writing methods. Expression columns have nothing to write to and are
    // refused. A row without an object in the column's table is a success that leaves both outputs
    // null, and each caller reports it as skipped.
    const CColumn* c = GetColumn(column);
    if (!c || !c->m_base) return CGisError::Error(7, u"CVectorQueryLayer::%s the column must be base", QString::fromUtf16(what));
    if (row < 0 || row >= GetRowCount()) return CGisError::Error(7, u"CVectorQueryLayer::%s invalid position", QString::fromUtf16(what));
    *entry = GetRowEntry(c->m_baseIndex, row);
    if (*entry) *base = GetBaseLayer(c->m_baseIndex);
    return nullptr;
}

// The new bytes go into the base layer's object, not into the query, so any other row holding the
// same entry reads the changed value as well.
CGisError* CVectorQueryLayer::UpdateByPosition(int row, int column, bool& skipped, const char* bytes, int length,
                                               void* source, CUndoInstance* undo)
{
    skipped = false;
    CVectorGeoLayer* base = nullptr;
    CVectorObjIndex* entry = nullptr;
    if (CGisError* e = WritableCell(row, column, u"UpdateByPosition", &base, &entry)) return e;
    if (!entry) {
        skipped = true;
        return nullptr;
    }
    // GetColumn needs no second null test here, because WritableCell has already failed for a
    // column that does not exist.
    return base->Update(entry, GetColumn(column)->m_baseColumn, bytes, length, source, undo);
}

CGisError* CVectorQueryLayer::UpdateAttrValueAsStringByPosition(int row, int column, bool& skipped, const QString& text,
                                                                void* source, bool* checkOnly, CUndoInstance* undo)
{
    skipped = false;
    CVectorGeoLayer* base = nullptr;
    CVectorObjIndex* entry = nullptr;
    if (CGisError* e = WritableCell(row, column, u"UpdateAttrValueAsStringByPosition", &base, &entry)) return e;
    if (!entry) {
        skipped = true;
        return nullptr;
    }
    return base->UpdateAttrValueAsString(entry, GetColumn(column)->m_baseColumn, text, source, checkOnly, undo);
}

CGisError* CVectorQueryLayer::Update(CIterator* it, int column, const char* bytes, int length, void* source,
                                     CUndoInstance* undo, bool* skipped)
{
    const int row = rowOf(it);
    if (row < 0) return CGisError::Error(7, u"CVectorQueryLayer::Update invalid iterator");
    CVectorGeoLayer* base = nullptr;
    CVectorObjIndex* entry = nullptr;
    if (CGisError* e = WritableCell(row, column, u"Update", &base, &entry)) return e;
    // The flag is optional in the iterator variants, and it is written only after the cell has
    // passed the checks. On an error it keeps the value the caller gave it.
    if (skipped) *skipped = !entry;
    return entry ? base->Update(entry, GetColumn(column)->m_baseColumn, bytes, length, source, undo) : nullptr;
}

CGisError* CVectorQueryLayer::Update(CIterator* it, int column, CValue* value, void* source, CUndoInstance* undo,
                                     bool* skipped)
{
    const int row = rowOf(it);
    if (row < 0) return CGisError::Error(7, u"CVectorQueryLayer::Update invalid iterator");
    CVectorGeoLayer* base = nullptr;
    CVectorObjIndex* entry = nullptr;
    if (CGisError* e = WritableCell(row, column, u"Update", &base, &entry)) return e;
    if (skipped) *skipped = !entry;
    return entry ? base->Update(entry, GetColumn(column)->m_baseColumn, value, source, undo) : nullptr;
}

CGisError* CVectorQueryLayer::UpdateAttrValueAsString(CIterator* it, int column, const QString& text, void* source,
                                                      bool* checkOnly, CUndoInstance* undo, bool* skipped)
{
    const int row = rowOf(it);
    if (row < 0) return CGisError::Error(7, u"CVectorQueryLayer::UpdateAttrValueAsString invalid iterator");
    CVectorGeoLayer* base = nullptr;
    CVectorObjIndex* entry = nullptr;
    if (CGisError* e = WritableCell(row, column, u"UpdateAttrValueAsString", &base, &entry)) return e;
    if (skipped) *skipped = !entry;
    return entry ? base->UpdateAttrValueAsString(entry, GetColumn(column)->m_baseColumn, text, source, checkOnly, undo)
                 : nullptr;
}

// ---- Deleting and excluding -------------------------------------------------------------------

// The rows changed (the query keeps nothing to save, so no modified flags).
void CVectorQueryLayer::MarkRowsChanged(void* source)
{
    m_changeMark |= CHANGE_MAP | CHANGE_TAB;
    UpdateChangeSource(source);
    // Falls back to the global instance when the layer has none of its own; without either, only
    // the marks on this layer are set.
    if (CGisMain* gis = m_gisMain ? m_gisMain : CGisMain::GetGisMain()) gis->SetDataChanged();
}

CGisError* CVectorQueryLayer::DeleteRecord(CIterator* it, bool moveNext, void* source, CUndoInstance* undo)
{
    if (m_readOnly) return CGisError::Error(3, u"CVectorQueryLayer::DeleteRecord, layer is READONLY");
    // A joined row holds objects of several layers, so there is no single record to delete.
    // ExludeSelectedRecords has no such limit, since it leaves the objects alone.
    if (m_baseData.size() > 1)
        return CGisError::Error(3, u"CVectorQueryLayer::DeleteRecord, cannot delete record from joined layer");
    // The row number is taken now because the iterator moves on before the entry is cleared
    // further down.
    const int row = rowOf(it);
    if (row < 0 || m_baseData.empty()) return CGisError::Error(3, u"CVectorQueryLayer::DeleteRecord, iterator at the EOT");
    CVectorObjIndex* entry = GetRowEntry(0, row);
    // The row is recorded for undo while it still holds its entry, and ahead of what the base
    // layer records for the object itself.
    if (undo) undo->AddQueryRecordBeforeExclude(this, row, nullptr);
    if (entry)
        if (CGisError* e = m_baseData.front()->m_layer->DeleteRecord(entry, source, undo)) return e;
    // The iterator leaves the row in the wanted direction and is at its end when no valid row lies
    // there. After a failed base delete this point is not reached, so iterator and row stay as
    // they were.
    if (moveNext) it->Next();
    else it->Prev();
    // The slot is emptied and not removed, so row numbers held elsewhere, such as in iterators and
    // sort arrays, keep meaning the same rows.
    SetRowEntry(0, row, nullptr);
    ++m_deletedCount;
    MarkRowsChanged(source);
    return nullptr;
}

CGisError* CVectorQueryLayer::DeleteSelectedRecords(void* source, CUndoInstance* undo, CBusyIndicator* busy)
{
    if (m_baseData.size() > 1)
        return CGisError::Error(3, u"CVectorQueryLayer::DeleteSelectedRecords, из объединений записи не удаляются");
    if (m_readOnly) return CGisError::Error(3, u"CVectorQueryLayer::DeleteSelectedRecords, layer is readonly");
    if (m_baseData.empty()) return nullptr;
    CGisMain* gis = m_gisMain ? m_gisMain : CGisMain::GetGisMain();
    // An indicator is fetched only when the caller passed none, and just that one is begun and
    // ended here. The caller's indicator is advanced but its operation is left open.
    CBusyIndicator* own = busy ? nullptr : gis ? gis->GetBusyIndicator() : nullptr;
    if (own) own->BeginOperation(10123u, 10124u);
    CBusyIndicator* progress = busy ? busy : own;
    CVectorGeoLayer* base = m_baseData.front()->m_layer;
    CGisError* error = nullptr;
    bool changed = false;
    for (int row = 0; row < GetRowCount(); ++row) {
        CVectorObjIndex* entry = GetRowEntry(0, row);
        if (!entry || !entry->IsSelected()) continue;
        // The object is deselected through its layer while it still exists, so the layer can bring
        // its own selection up to date before the record goes.
        base->SelectObject(entry, false, source);
        if (undo) undo->AddQueryRecordBeforeExclude(this, row, nullptr);
        // Leaves the loop and does not return, so that the indicator is still ended and the rows
        // deleted before the failure are still announced as changed.
        if ((error = base->DeleteRecord(entry, source, undo))) break;
        SetRowEntry(0, row, nullptr);
        ++m_deletedCount;
        changed = true;
        if (progress) progress->OperationProgressAuto1();
    }
    if (own) own->EndOperation();
    if (changed) MarkRowsChanged(source);
    return error;
}

// Takes rows out of the query without touching the objects: the entries are set to null and the
// base layers keep their records. This works for joins too, where DeleteSelectedRecords refuses.
CGisError* CVectorQueryLayer::ExludeSelectedRecords(void* source, CUndoInstance* undo)
{
    if (m_readOnly) return CGisError::Error(3, u"CVectorQueryLayer::DeleteSelectedRecords, layer is readonly");
    bool changed = false;
    for (int row = 0; row < GetRowCount(); ++row) {
        // VerifyRecord has to come first, because IsSelected is true for a row with no entries.
        // Without it, rows removed earlier would be recorded for undo and counted as deleted
        // again.
        if (!VerifyRecord(row) || !IsSelected(row)) continue;
        // Recorded before the loop below clears the entries, while the row still shows what it was
        // made of.
        if (undo) undo->AddQueryRecordBeforeExclude(this, row, nullptr);
        for (auto& b : m_baseData) b->m_rows[size_t(row)] = nullptr;
        ++m_deletedCount;
        changed = true;
    }
    if (changed) MarkRowsChanged(source);
    return nullptr;
}

// ---- Following the base layers ----------------------------------------------------------------

void CVectorQueryLayer::InternalUpdateData()
{
    // Gathers the change marks of the base layers, so it has to run while those marks are still
    // set. The query takes over all their bits and their change sources.
    uint32_t bits = 0;
    for (const auto& b : m_baseData) {
        if (!b->m_layer->m_changeMark) continue;
        bits |= b->m_layer->m_changeMark;
        UpdateChangeSource(b->m_layer->m_changeSource);
    }
    if (!bits) return;
    m_changeMark |= bits;
    // A pure selection change cannot invalidate an entry, so the scan over all rows is saved. If
    // any other bit is set along with it, the scan runs.
    if (bits == CHANGE_SELECTION) return;
    const int rows = GetRowCount();
    for (int row = 0; row < rows; ++row) {
        bool lost = false, left = false;
        for (auto& b : m_baseData) {
            CVectorObjIndex*& e = b->m_rows[size_t(row)];
            // Drops an entry whose object is gone and also one that now belongs to a newer object.
            // With m_maxUid 40, an entry whose UID has become 41 was reused after the table was
            // filled; keeping it would show an object the SELECT never returned.
            if (e && (!e->HasGeometryOrAttributes() || e->m_uid > b->m_maxUid)) {
                e = nullptr;
                lost = true;
            }
            if (e) left = true;
        }
        // A row is counted once, in the pass that takes its last entry. A join row that loses one
        // object and keeps another stays valid, and a row that was already empty has lost nothing.
        if (lost && !left) ++m_deletedCount;
    }
}

// Called before the layer's entries are replaced. The pointers held here would not outlast that,
// so they are exchanged for UIDs, with -1 for a null entry, and the rows read as null in this
// table until OnBaseLayerRebuilt runs.
void CVectorQueryLayer::OnBaseLayerRebuilding(CVectorGeoLayer* base)
{
    for (size_t b = 0; b < m_baseData.size(); ++b) {
        // The search goes on after a match, since a query can use the same layer in more than one
        // base table. Each one is kept under its table number, so the order of m_baseData must not
        // change before the rebuild is finished.
        if (m_baseData[b]->m_layer != base) continue;
        std::vector<int64_t> uids;
        uids.reserve(m_baseData[b]->m_rows.size());
        for (CVectorObjIndex*& e : m_baseData[b]->m_rows) {
            uids.push_back(e ? e->m_uid : -1);
            e = nullptr;
        }
        m_keptUids.emplace_back(int(b), std::move(uids));
    }
    // The selection list also holds entry pointers, so it is emptied and not translated;
    // UpdateSelectedObjectsList fills it again.
    m_selection.clear();
    m_selectedCount = 0;
}

void CVectorQueryLayer::OnBaseLayerRebuilt(CVectorGeoLayer* base)
{
    for (auto it = m_keptUids.begin(); it != m_keptUids.end();) {
        // Kept lists of other layers are passed over and stay in place, so several layers can be
        // in the middle of a rebuild at once.
        CBaseLayerData& d = *m_baseData[size_t(it->first)];
        if (d.m_layer != base) {
            ++it;
            continue;
        }
        for (size_t r = 0; r < it->second.size() && r < d.m_rows.size(); ++r) {
            // The row order is unchanged, so the UID at position r goes back to row r. For
            // example, kept UIDs 7, -1, 9 give the entry of 7, null, and the entry of 9, or null
            // there if object 9 did not survive.
            CVectorObjIndex* e = it->second[r] < 0 ? nullptr : base->GetObjectById(it->second[r]);
            d.m_rows[r] = e && e->HasGeometryOrAttributes() ? e : nullptr;
        }
        it = m_keptUids.erase(it);
    }
    m_changeMark |= CHANGE_MAP | CHANGE_TAB;
}

// ---- Selection --------------------------------------------------------------------------------

void CVectorQueryLayer::SelectRowByPosition(int row, bool select, void* source)
{
    // An empty row and a row already in the wanted state are left alone, which spares the base
    // layers needless selection calls.
    if (!VerifyRecord(row) || IsSelected(row) == select) return;
    // Selection lives in the base objects, so this reaches beyond the row: other rows that share
    // one of its objects can become selected or unselected with it.
    for (auto& b : m_baseData)
        if (CVectorObjIndex* e = b->m_rows[size_t(row)]) b->m_layer->SelectObject(e, select, source);
}

// Takes the entry to be one of the primary layer's. Objects of the other base tables in the same
// row are not touched, unlike in SelectRowByPosition.
void CVectorQueryLayer::SelectObject(CVectorObjIndex* entry, bool select, void* source)
{
    if (CVectorGeoLayer* primary = GetPrimaryLayer()) primary->SelectObject(entry, select, source);
}

void CVectorQueryLayer::ClearSelection(void* source)
{
    const int rows = m_baseData.empty() ? 0 : int(m_baseData.front()->m_rows.size());
    for (int row = 0; row < rows; ++row) SelectRowByPosition(row, false, source);
}

void CVectorQueryLayer::SelectAll(void* source)
{
    const int rows = m_baseData.empty() ? 0 : int(m_baseData.front()->m_rows.size());
    for (int row = 0; row < rows; ++row) SelectRowByPosition(row, true, source);
}

void CVectorQueryLayer::UpdateSelectedObjectsList(bool primaryOnly)
{
    // The list is rebuilt from the base objects' own flags each time. With primaryOnly an object
    // that appears in several rows is listed once per row.
    m_selection.clear();
    if (primaryOnly) {
        if (m_primaryIndex >= 0)
            for (CVectorObjIndex* e : m_baseData[size_t(m_primaryIndex)]->m_rows)
                if (e && e->IsSelected()) m_selection.push_back(e);
    } else if (!m_baseData.empty()) {
        // Adds one item per selected row. In a join the first table's entry may be null, and it is
        // added all the same, so the count equals the number of selected rows; users of the list
        // have to expect nulls.
        for (int row = 0; row < GetRowCount(); ++row)
            if (VerifyRecord(row) && IsSelected(row)) m_selection.push_back(m_baseData.front()->m_rows[size_t(row)]);
    }
    m_selectedCount = int(m_selection.size());
}

// Adds to the current selection and does not clear it first. For kUidColumn the text compared is
// the row number.
CGisError* CVectorQueryLayer::SelectObjectsWhereColumnEqualsTo(int column, const QStringList& values)
{
    if (column != kUidColumn && !GetColumn(column))
        return CGisError::Error(3, u"CVectorQueryLayer::SelectObjectsWhereColumnEqualsTo, invalid column %d", column);
    for (int row = 0; row < GetRowCount(); ++row) {
        if (!VerifyRecord(row)) continue;
        bool isNull = true;
        QString text;
        // A null cell matches nothing, not even an empty string among the values.
        if (GetAttrValueAsStringByPosition(row, column, isNull, text, nullptr, -1) || isNull) continue;
        for (const QString& v : values)
            if (plat::EqualsNoCase(text, v)) {
                SelectRowByPosition(row, true, nullptr);
                break;
            }
    }
    return nullptr;
}

// ---- Bounds and counts ------------------------------------------------------------------------

CGisError* CVectorQueryLayer::CalcBounds(CVectorPoint& min, CVectorPoint& max)
{
    // A query without rows leaves min and max as the caller set them.
    if (GetRowCount() == 0) return nullptr;
    // Starts from an inverted box so that the first object sets all four sides. Boxes reaching
    // over x 2..5 and 4..9 give 2..9. If no entry has geometry the box stays inverted, with min
    // above max.
    min.x = min.y = 1e308;
    max.x = max.y = -1e308;
    for (const auto& c : m_columns) {
        // The first geometry column with a base layer decides the bounds, and the break below ends
        // the search there. Geometry from other joined layers does not widen the box.
        if (!c->m_base || c->m_type != ATTRTYPE_GEOOBJ || !GetBaseLayer(c->m_baseIndex)) continue;
        for (const CVectorObjIndex* e : m_baseData[size_t(c->m_baseIndex)]->m_rows) {
            if (!e || !e->HasGeometry()) continue;
            min.x = std::min(min.x, e->m_xmin);
            min.y = std::min(min.y, e->m_ymin);
            max.x = std::max(max.x, e->m_xmax);
            max.y = std::max(max.y, e->m_ymax);
        }
        break;
    }
    return nullptr;
}

// Counts by testing each row, whereas GetRowCount also includes the emptied slots of deleted and
// excluded rows.
int CVectorQueryLayer::GetObjectsCountPrecise() const
{
    int n = 0;
    for (int row = 0; row < GetRowCount(); ++row)
        if (VerifyRecord(row)) ++n;
    return n;
}

// ---- The row iterator -------------------------------------------------------------------------

CVectorGeoLayer::CIterator* CVectorQueryLayer::CreateIterator()
{
    return new CQueryIterator(this);
}

CVectorQueryLayer::CQueryIterator::CQueryIterator(CVectorQueryLayer* layer) : CIterator(layer), m_query(layer)
{
    m_position = 0;
}

CVectorGeoLayer::CIterator* CVectorQueryLayer::CQueryIterator::Clone() const
{
    auto* copy = new CQueryIterator(m_query);
    copy->CopyFrom(*this);
    return copy;
}

void CVectorQueryLayer::CQueryIterator::CopyFrom(const CIterator& other)
{
    // The common state is copied first, then the query pointer, which stays as it is when the
    // other iterator is not a query iterator.
    CIterator::CopyFrom(other);
    if (auto* q = dynamic_cast<const CQueryIterator*>(&other)) m_query = q->m_query;
}

// From row on, in steps of +1 or -1, to the first valid row.
CVectorObjIndex* CVectorQueryLayer::CQueryIterator::ScanFrom(int64_t row, int step)
{
    // The row is 64 bits wide, so a start at -1 or just past the last row simply fails the loop
    // test and ends the iterator. A failed scan leaves m_currentId where it was.
    const int64_t n = m_query->GetRowCount();
    for (; row >= 0 && row < n; row += step) {
        if (!m_query->VerifyRecord(int(row))) continue;
        m_currentId = row;
        m_atEnd = false;
        // The result can be null on a valid row, when a join row has no object in the primary
        // table. Whether the scan found a row is therefore told by m_atEnd and not by the pointer.
        return GetIndex();
    }
    m_atEnd = true;
    return nullptr;
}

CVectorObjIndex* CVectorQueryLayer::CQueryIterator::First()
{
    return ScanFrom(0, 1);
}

CVectorObjIndex* CVectorQueryLayer::CQueryIterator::Last()
{
    return ScanFrom(m_query->GetRowCount() - 1, -1);
}

CVectorObjIndex* CVectorQueryLayer::CQueryIterator::Next()
{
    // Once at its end the iterator stays there for Next and Prev; First, Last or MoveTo can place
    // it again.
    if (m_atEnd) return nullptr;
    return ScanFrom(m_currentId + 1, 1);
}

CVectorObjIndex* CVectorQueryLayer::CQueryIterator::Prev()
{
    if (m_atEnd) return nullptr;
    return ScanFrom(m_currentId - 1, -1);
}

CVectorObjIndex* CVectorQueryLayer::CQueryIterator::MoveTo(int64_t id, bool nearest)
{
    m_currentId = id;
    // The id is checked against the int range before the cast, so a large id cannot wrap round to
    // an existing row number.
    if (id >= 0 && id <= INT32_MAX && m_query->VerifyRecord(int(id))) {
        m_atEnd = false;
        return GetIndex();
    }
    if (!nearest) {
        m_atEnd = true;
        return nullptr;
    }
    // Looks forward first and then backward, so a later row wins even when an earlier one is
    // closer. With 10 rows of which 2 and 7 are valid, id 3 goes to 7, while id 8 finds nothing
    // ahead and goes back to 7. The clamps bring ids far outside the table to its first or last
    // row.
    CVectorObjIndex* e = ScanFrom(std::max<int64_t>(id + 1, 0), 1);
    // Tests m_atEnd because e may be null for a row that was found; testing e would wrongly start
    // the backward scan.
    if (!m_atEnd) return e;
    return ScanFrom(std::min<int64_t>(id - 1, m_query->GetRowCount() - 1), -1);
}

CVectorObjIndex* CVectorQueryLayer::CQueryIterator::GetIndex()
{
    if (m_atEnd || m_query->m_primaryIndex < 0) return nullptr;
    return m_query->GetRowEntry(m_query->m_primaryIndex, Row());
}

bool CVectorQueryLayer::CQueryIterator::HasGeometry()
{
    return !m_atEnd && m_query->HasGeometry(Row());
}

bool CVectorQueryLayer::CQueryIterator::HasAttributes()
{
    return !m_atEnd && m_query->HasAttributes(Row());
}

bool CVectorQueryLayer::CQueryIterator::VerifyRecord()
{
    return !m_atEnd && m_query->VerifyRecord(Row());
}

bool CVectorQueryLayer::CQueryIterator::IsSelected()
{
    // VerifyRecord is needed because a row that was emptied under the iterator would otherwise
    // count as selected.
    return !m_atEnd && m_query->VerifyRecord(Row()) && m_query->IsSelected(Row());
}

void CVectorQueryLayer::CQueryIterator::Select(bool select, void* source)
{
    if (!m_atEnd) m_query->SelectRowByPosition(Row(), select, source);
}

CGisError* CVectorQueryLayer::CQueryIterator::PrepareRowForWork()
{
    if (m_atEnd) return CGisError::Error(7, u"CVectorQueryLayer::CQueryIterator::PrepareRowForWork iterator EOT");
    return m_query->PrepareRowForWork(Row());
}

// ---- Sorting ----------------------------------------------------------------------------------

struct CVectorQueryLayer::SQuerySort {
    bool descending = false;
    int key = 0;  // a column, "_uid", or -1 for an expression
    // Set as a pair when the order comes from an expression, be it a given one or that of an
    // expression column. Neither is owned by the sort.
    CLayerExpression* expression = nullptr;
    CLayerExpressionParseData* parsed = nullptr;
    // Filled by SortOrder with the valid row numbers and then reordered in place, so it is both
    // input and result.
    std::vector<int> rows;
};

// status: 0 a value, 2 no value.
CGisError* CVectorQueryLayer::ReadCellForSort(SQuerySort& sort, int row, CValue* value, int* status)
{
    *status = 0;
    // An expression takes precedence over the key. Its entries are loaded as in PrepareRowForWork
    // but for this expression alone, and without a validity check, since SortOrder passes valid
    // rows only.
    if (sort.expression) {
        sort.expression->PrepareForIndexLoad();
        for (const auto& b : m_baseData) sort.expression->LoadIndex(b->m_rows[size_t(row)]);
        const int s = sort.expression->EvaluateParseData(sort.parsed, value);
        // Evaluator status 2 and a null result are treated alike as a missing value, so such rows
        // take part in the order and do not stop the sort.
        if (s == 2 || (s == 0 && value->IsNull())) {
            *status = 2;
            return nullptr;
        }
        if (s != 0) return CGisError::Error(7, u"CVectorQueryLayer::ObjectCompareForQuery EvaluateParseData return %d", s);
        return nullptr;
    }
    bool isNull = true;
    if (CGisError* e = GetAttrValueAsValueByPosition(row, sort.key, isNull, value)) return e;
    if (isNull) *status = 2;
    return nullptr;
}

CGisError* CVectorQueryLayer::CompareRows(SQuerySort& sort, int first, int second, bool* before)
{
    if (first < 0 || first > GetRowCount() || second < 0 || second > GetRowCount())
        return CGisError::Error(7, u"CVectorQueryLayer::ObjectCompareForQuery incorrect input data");
    CValue a, b;
    int status = 0;
    if (CGisError* e = ReadCellForSort(sort, first, &a, &status)) return e;
    // Missing values count as smallest: they come first in ascending order and last in descending
    // order. The second row is not read when the first has no value.
    if (status == 2) {
        *before = !sort.descending;
        return nullptr;
    }
    if (CGisError* e = ReadCellForSort(sort, second, &b, &status)) return e;
    if (status == 2) {
        *before = sort.descending;
        return nullptr;
    }
    // Values of different types have no order between them, so an expression giving a number for
    // one row and a string for another fails the whole sort.
    if (a.GetType() != b.GetType()) return CGisError::Error(7, u"CVectorQueryLayer::ObjectCompareForQuery different types");
    // Ascending, 3 against 5 is not greater, so 3 comes before; descending, the same pair gives
    // false. Equal values count as before in ascending order and as not before in descending
    // order.
    const bool greater = a.DoCompOperator(b, VALUE_OP_GT);
    *before = sort.descending ? greater : !greater;
    return nullptr;
}

// A heap in which every parent comes after its children, then emptied from the root.
CGisError* CVectorQueryLayer::SortRows(SQuerySort& sort)
{
    // Sorts in place, and each comparison can fail, in which case the error goes straight up and
    // the rows are left partly ordered. Equal keys do not keep their row order, and every
    // comparison reads its cells anew.
    std::vector<int>& r = sort.rows;
    const int n = int(r.size());
    auto siftDown = [&](int parent, int end) -> CGisError* {
        for (;;) {
            int child = 2 * parent + 1;
            if (child >= end) return nullptr;
            bool before = false;
            if (child + 1 < end) {
                // Picks the child that belongs later in the order, since that one has to rise to
                // the parent's place.
                if (CGisError* e = CompareRows(sort, r[size_t(child)], r[size_t(child + 1)], &before)) return e;
                if (before) ++child;
            }
            if (CGisError* e = CompareRows(sort, r[size_t(parent)], r[size_t(child)], &before)) return e;
            if (!before) return nullptr;
            std::swap(r[size_t(parent)], r[size_t(child)]);
            parent = child;
        }
    };
    // Starts at the last parent and works up to the root. With 5 rows that is position 1, whose
    // children are 3 and 4; with no row or one row the start is -1 and nothing is done.
    for (int p = n / 2 - 1; p >= 0; --p)
        if (CGisError* e = siftDown(p, n)) return e;
    for (int end = n - 1; end > 0; --end) {
        // The root is the last row of what remains, so it goes to the end and the heap shrinks by
        // one. Keys 3, 1, 2 become 2, 1, 3 and then 1, 2, 3.
        std::swap(r[0], r[size_t(end)]);
        if (CGisError* e = siftDown(0, end)) return e;
    }
    return nullptr;
}

// The valid rows in the key's order: in memory for a join sorted by an expression, otherwise by
// the key's base layer with the row numbers following its entries.
CGisError* CVectorQueryLayer::SortOrder(SQuerySort& sort)
{
    // Callers have to set expression and parsed beforehand for a key that is not a base column;
    // they are not looked up from the column here.
    sort.rows.clear();
    for (int row = 0; row < GetRowCount(); ++row)
        if (VerifyRecord(row)) sort.rows.push_back(row);
    // The rows were collected in ascending number, so this key needs no comparison at all.
    if (sort.key == kUidColumn) {
        if (sort.descending) std::reverse(sort.rows.begin(), sort.rows.end());
        return nullptr;
    }
    const CColumn* c = GetColumn(sort.key);
    const bool baseKey = c && c->m_base;
    // An expression over a join needs the entries of all tables of a row, while a base layer sorts
    // by its own entries only, so this case is compared row by row.
    if (m_baseData.size() > 1 && !baseKey) return SortRows(sort);
    // For a base column this is the table that holds the key. For a given expression there is no
    // column, and the table of the first query column is used, or table 0 without columns.
    const int b = c ? c->m_baseIndex : m_columns.empty() ? 0 : m_columns.front()->m_baseIndex;
    CVectorGeoLayer* base = GetBaseLayer(b);
    if (!base || sort.rows.empty()) return sort.rows.empty() ? nullptr : SortRows(sort);
    std::vector<CVectorObjIndex*> entries;
    entries.reserve(sort.rows.size());
    // Rows and entries stay parallel, one entry per valid row. A join row without an object in the
    // key's table contributes a null entry.
    for (int row : sort.rows) entries.push_back(GetRowEntry(b, row));
    CSortStruct second;
    second.descending = sort.descending;
    second.count = int(entries.size());
    second.rows = entries.data();
    // The base layer moves these numbers along with its entries, so sort.rows ends up in the final
    // order and the entries array can be dropped.
    second.companion = sort.rows.data();
    if (baseKey) {
        second.key = c->m_baseColumn;
    } else {
        second.key = -1;
        second.expression = sort.expression;
        second.parsed = sort.parsed;
    }
    // The 1 asks the base layer to sort the entries it is given, the mode this class refuses in
    // its own Sort.
    return base->Sort(&second, 1);
}

CGisError* CVectorQueryLayer::Sort(CSortStruct* sort, int given)
{
    if (!sort || given != 0 || (sort->count > 0 && !sort->rows))
        return CGisError::Error(7, u"CVectorQueryLayer::Sort, invalid input data");
    SQuerySort q;
    q.descending = sort->descending;
    q.key = sort->key;
    q.expression = sort->expression;
    q.parsed = sort->parsed;
    // For an expression column the query's own expression and the column's parsed form replace
    // whatever the caller put into the struct.
    if (q.key >= 0 && q.key != kUidColumn)
        if (const CColumn* c = GetColumn(q.key); c && !c->m_base) {
            q.expression = m_layerExpression.get();
            q.parsed = c->m_parsed.get();
        }
    try {
        if (CGisError* e = SortOrder(q)) return e;
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
    // The caller's count is the room in its arrays. With 5 valid rows and a count of 3, the first
    // three in order are written; with more room than rows, the remaining items stay untouched,
    // and count itself is not changed.
    const int n = std::min(int(q.rows.size()), sort->count);
    for (int i = 0; i < n; ++i) {
        // The entry is null where a join row has no primary object, so the companion row number is
        // what identifies the row for certain.
        sort->rows[i] = m_primaryIndex >= 0 ? GetRowEntry(m_primaryIndex, q.rows[size_t(i)]) : nullptr;
        if (sort->companion) sort->companion[i] = q.rows[size_t(i)];
    }
    return nullptr;
}

CGisError* CVectorQueryLayer::CreateSortArray(int** rows, int* count, int* capacity, int blockFactor, bool descending,
                                              int key, CLayerExpression* expression, CLayerExpressionParseData* parsed)
{
    if (rows) *rows = nullptr;
    SQuerySort sort;
    sort.descending = descending;
    sort.key = key;
    if (key == -1) {
        if (!expression || !parsed) return CGisError::Error(7, u"CVectorGeoLayer::CreateSortArray invalid expression data");
        sort.expression = expression;
        sort.parsed = parsed;
    } else if (key != kUidColumn) {
        const CColumn* c = GetColumn(key);
        if (!c) return CGisError::Error(7, u"CVectorGeoLayer::CreateSortArray invalid column");
        // Columns without a type, binary columns and geometry are refused up front, before any row
        // is read.
        if (c->m_type == 0 || c->m_type == ATTRTYPE_BINARY || c->m_type == ATTRTYPE_FIXBINARY || c->m_type == ATTRTYPE_GEOOBJ)
            return CGisError::Error(3, u"CVectorGeoLayer::CreateSortArray incorect type %d", c->m_type);
        if (!c->m_base) {
            sort.expression = m_layerExpression.get();
            sort.parsed = c->m_parsed.get();
            if (!sort.expression || !sort.parsed)
                return CGisError::Error(7, u"CVectorGeoLayer::CreateSortArray invalid expression data");
        }
    }
    // Keeps the division below from dividing by zero.
    if (blockFactor < 1) blockFactor = 1;
    try {
        if (CGisError* e = SortOrder(sort)) return e;
        const int n = int(sort.rows.size());
        // Rounds up to whole blocks with at least one free place: for blocks of 4, 10 rows give 12
        // and 12 rows give 16. No rows still give one block, so the array is not empty.
        const int cap = blockFactor * (n / blockFactor + 1);
        int* out = new int[size_t(cap)];
        std::copy(sort.rows.begin(), sort.rows.end(), out);
        // A caller that passes no rows pointer still gets count and capacity, and the array is
        // released here because nobody else would own it.
        if (rows) *rows = out;
        else delete[] out;
        if (count) *count = n;
        if (capacity) *capacity = cap;
        return nullptr;
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
}
