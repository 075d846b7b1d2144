// Writing cells of a vector layer, adding and removing attribute rows, deleting records and
// creating objects from geometry values.
#include "core/GisMain.h"
#include "core/undo/Undo.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/error/GisError.h"
#include "foundation/format/DataConverter.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/TextPrimitive.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorStoreHooks.h"
#include "platform/text/Numbers.h"
#include "platform/time/Time.h"
#include "render/VectorRendererGDIPlus.h"
#include "render/styles/StyleLayerLink.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;

namespace {

constexpr char16_t kDatePattern[] = u"DD.MM.YYYY hh:mm:ss.ttt";
constexpr char16_t kTypeMismatch[] = u"CVectorGeoLayer::Update, тип значения не соответствует типу колонки";
constexpr char16_t kOutOfRange[] = u"CVectorGeoLayer::Update, value out of range of the column";

// The layer's own engine wins over the global one; the result can still be null, which callers
// have to handle.
CGisMain* Engine(CGisMain* own)
{
    return own ? own : CGisMain::GetGisMain();
}

// Does nothing without an engine or a cache, so writes also work where no cache is present.
void TellCacheChanged(CGisMain* gis, CVectorObject* object)
{
    if (CVectorCacheBase* cache = gis ? gis->GetVectorCache() : nullptr) cache->ObjectChanged(object);
}

// Both parts dead: the entry counts among the deleted ones.
bool CountsAsDeleted(const CVectorObjIndex* e)
{
    // Position 0 means there is no record for the part. A new part gets -1 from the methods below,
    // so it counts as live before it has a place in storage.
    const bool map = e->m_mapPosition != 0 && !(e->m_flags & (VOI_MAP_DELETED | VOI_FREE | VOI_SKIPPED));
    const bool tab = e->m_tabPosition != 0 && !(e->m_flags & (VOI_TAB_DELETED | VOI_FREE | VOI_SKIPPED));
    return !map && !tab;
}

}  // namespace

// ---------------------------------------------------------------- date texts

// Installed by the attribute table's date editor, whose rule the writes follow.
bool (*CVectorGeoLayer::sm_parseDateText)(const QString&, const QString&, SYSTEMTIME*) = nullptr;

// ---------------------------------------------------------------- raw and value writes

CGisError* CVectorGeoLayer::Update(CVectorObjIndex* entry, int column, const char* bytes, int length, void* source,
                                   CUndoInstance* undo)
{
    // The layer, entry, column and row are checked before the undo record and the write, so a
    // refused call changes no cell. The other value and text writes end here unless they deal with
    // geometry or the quiet setters.
    if (m_readOnly) return CGisError::Error(3, u"CVectorGeoLayer::Update, layer \"%s\" is readonly", m_name);
    if (!entry) return CGisError::Error(3, u"CVectorGeoLayer::Update, null index");
    if (column < 0 || column >= m_attrDescription.GetFieldsCount())
        return CGisError::Error(3, u"CVectorGeoLayer::Update, invalid column number %i", column);
    if (!entry->HasAttributes())
        return CGisError::Error(3, u"CVectorGeoLayer::Update, object with uid %I64d in \"%s\" have not attributes",
                                entry->m_uid, m_name);
    // The cell can only be changed in memory, so the row has to be loaded first.
    if (CGisError* error = LoadPart(entry, CVectorObject::PART_TAB)) return error;
    CVectorObject* object = entry->m_object;
    CAttributes* row = object ? object->m_attributes : nullptr;
    if (!row || !row->m_row)
        return CGisError::Error(2, u"CVectorGeoLayer::Update, object with uid %I64d is not loaded", entry->m_uid);
    // A row of unknown values is refused before anything is touched.
    if (row->m_unreadable) return object->MarkTabAsModified(source);
    const CAttrField& f = m_attrDescription.GetField(column);
    const bool variable = f.IsVariable();
    // A fixed cell accepts fewer bytes than its size, but not more. A variable one has no upper
    // limit here. Null bytes are fine when the length is 0, which empties the cell.
    if (length < 0 || (length > 0 && !bytes) || (!variable && length > f.GetMemorySize()))
        return CGisError::Error(3, u"CVectorGeoLayer::Update, invalid data length %i", length);
    // Has to come before the write, while the row still holds the old value.
    if (undo) undo->AddBeforeUpdateColumn(this, column, entry, bytes, length, nullptr);
    try {
        if (variable) {
            row->SetVariable(column, bytes, uint32_t(length));
        } else {
            char* cell = row->GetCell(column);
            // Clearing the whole cell first keeps the tail of the old value from surviving a
            // shorter one: 4 bytes written to an 8-byte cell leave the last 4 at zero.
            std::memset(cell, 0, size_t(f.GetMemorySize()));
            if (length) std::memcpy(cell, bytes, size_t(length));
        }
    } catch (const std::bad_alloc&) {
        return CGisError::Error(1, u"CVectorGeoLayer::Update, out of memory");
    }
    // The cache hears of the change only when marking the row succeeded; the cell itself holds the
    // new bytes either way.
    CGisError* error = object->MarkTabAsModified(source);
    if (!error) TellCacheChanged(Engine(m_gisMain), object);
    return error;
}

// Turns the value into the byte form of the column and passes it on to the raw form, which checks
// the layer, entry and row. Range and type errors are therefore reported before the row is loaded.
CGisError* CVectorGeoLayer::Update(CVectorObjIndex* entry, int column, CValue* value, void* source,
                                   CUndoInstance* undo)
{
    if (!value) return CGisError::Error(3, u"CVectorGeoLayer::Update, null value");
    const int n = m_attrDescription.GetFieldsCount();
    // The geometry column has no field of its own; its number is the field count. With 4 fields, 0
    // to 3 are attributes and 4 is the geometry.
    if (column == n && HasObjectColumn()) return UpdateObjectColumn(entry, value, source, undo);
    const int type = GetAttrColumnType(column);
    const int vt = value->GetType();
    switch (type) {
    // A column of type 0 counts as written although nothing is stored.
    case 0: return nullptr;
    case ATTRTYPE_INT: {
        const double d = value->GetAsDouble();
        // The bounds are one beyond the range and excluded, because the cast drops the fraction:
        // 2147483647.9 is stored as 2147483647, while 2147483648.0 is refused. NaN is tested
        // separately, as it passes both comparisons.
        if (std::isnan(d) || d <= double(INT32_MIN) - 1.0 || d >= double(INT32_MAX) + 1.0)
            return CGisError::Error(3, kOutOfRange);
        const int32_t v = int32_t(d);
        return Update(entry, column, reinterpret_cast<const char*>(&v), 4, source, undo);
    }
    case ATTRTYPE_INT64: {
        int64_t v = 0;
        if (vt == EXPR_TERM_INT64 || vt == EXPR_TERM_DATETIME) {
            v = value->GetInt64();
        } else if (vt == EXPR_TERM_NULL) {
            // The cell has no null state here, so a null value is stored as 0.
            v = 0;
        } else if (vt == EXPR_TERM_NUMBER) {
            const double d = value->GetAsDouble();
            // Both limits are exact powers of two in a double. The lower one, -2^63, fits into an
            // int64_t, but 2^63 is one too large, so only the upper comparison includes equality.
            if (std::isnan(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
                return CGisError::Error(3, kOutOfRange);
            v = int64_t(d);
        } else if (vt == EXPR_TERM_STRING) {
            if (!CDataConverter::ConfirmNumericalString(value->GetText(), &v, ATTRTYPE_INT64))
                return CGisError::Error(3, kOutOfRange);
        } else {
            return CGisError::Error(3, kTypeMismatch);
        }
        return Update(entry, column, reinterpret_cast<const char*>(&v), 8, source, undo);
    }
    case ATTRTYPE_DATETIME: {
        // Text needs the date parser, so it takes the text path; numbers and dates are already the
        // 8 bytes of the cell.
        if (vt == EXPR_TERM_STRING) return WriteFromText(entry, column, value->GetText(), source, nullptr, undo, false);
        if (vt != EXPR_TERM_INT64 && vt != EXPR_TERM_DATETIME && vt != EXPR_TERM_NULL)
            return CGisError::Error(3, kTypeMismatch);
        const int64_t v = vt == EXPR_TERM_NULL ? 0 : value->GetInt64();
        return Update(entry, column, reinterpret_cast<const char*>(&v), 8, source, undo);
    }
    case ATTRTYPE_DOUBLE: {
        const double v = value->GetAsDouble();
        return Update(entry, column, reinterpret_cast<const char*>(&v), 8, source, undo);
    }
    case ATTRTYPE_STRING:
    case ATTRTYPE_FIXSTRING:
        // The text path leaves an unchanged string alone and refuses one that is too long for a
        // fixed column.
        return UpdateAttrValueAsString(entry, column, value->GetAsString(nullptr), source, nullptr, undo);
    case ATTRTYPE_BINARY:
        if (vt != EXPR_TERM_BINARY) return CGisError::Error(3, kTypeMismatch);
        return Update(entry, column, value->GetBinaryData(), value->GetBinarySize(), source, undo);
    case ATTRTYPE_FIXBINARY:
        if (vt != EXPR_TERM_BINARY) return CGisError::Error(3, kTypeMismatch);
        // Only larger data is refused. Shorter data is filled up with zeros by the raw form.
        if (value->GetBinarySize() > GetAttrColumnSize(column))
            return CGisError::Error(3, u"CVectorGeoLayer::Update, размер данных превышает задаваемое структурой значение");
        return Update(entry, column, value->GetBinaryData(), value->GetBinarySize(), source, undo);
    default: return CGisError::Error(3, u"CVectorGeoLayer::Update, неизвестный тип");
    }
}

// A replaceable hook, called by UpdateObjectColumn when the geometry's projection differs from the
// layer's.
CGisError* (*CVectorGeoLayer::sm_reprojectObject)(CValue* value, const CGeoProjectionNamed* target) =
    &CVectorGeoLayer::DefaultReprojectObject;

CGisError* CVectorGeoLayer::DefaultReprojectObject(CValue* value, const CGeoProjectionNamed* target)
{
    // Having nothing to reproject is a success, not an error.
    if (!value || !target || value->GetType() != EXPR_TERM_OBJECT) return nullptr;
    return value->objReproject(target, nullptr);
}

// Replaces the style and primitives of the entry's object with those of the value, creating the
// geometry part if the row had none. The attributes are not touched.
CGisError* CVectorGeoLayer::UpdateObjectColumn(CVectorObjIndex* entry, CValue* value, void* source, CUndoInstance* undo)
{
    if (m_readOnly) return CGisError::Error(3, u"CVectorGeoLayer::Update, layer \"%s\" is readonly", m_name);
    if (!entry) return CGisError::Error(3, u"CVectorGeoLayer::Update, null index");
    if (value->GetType() != EXPR_TERM_OBJECT || !value->GetObject())
        return CGisError::Error(3, u"CVectorGeoLayer::Update, value is not an object");
    CValue reprojected;
    CValue* from = value;
    // Reprojection needs a known projection on both sides. If either is eNone the coordinates are
    // taken as they are.
    if (*value->GetProjection() != m_projection && value->GetProjection()->m_type != CGeoProjection::eNone &&
        m_projection.m_type != CGeoProjection::eNone) {
        try {
            // Works on a copy, so the caller's value keeps its own coordinates. CopyTo reports
            // failure by throwing an error pointer, which is turned into the usual return value.
            value->CopyTo(&reprojected);
        } catch (CGisError* e) {
            return e;
        }
        if (CGisError* e = sm_reprojectObject(&reprojected, &m_projection)) return e;
        from = &reprojected;
    }
    const CVectorObject* given = from->GetObject();
    const bool hadGeometry = entry->HasGeometryNoSkip();
    if (hadGeometry) {
        // The old geometry is loaded although it is about to be replaced, since the undo record
        // below takes the object as it stands. A row without geometry loads its attributes
        // instead, which brings its object into memory.
        if (CGisError* error = LoadPart(entry, CVectorObject::PART_MAP)) return error;
    } else if (entry->HasAttributesNoSkip()) {
        if (CGisError* error = LoadPart(entry, CVectorObject::PART_TAB)) return error;
    }
    CVectorObject* object = entry->m_object;
    if (!object) return CGisError::Error(2, u"CVectorGeoLayer::Update, object with uid %I64d is not loaded", entry->m_uid);
    // Must be read before the position and flags change below; a fresh position of -1 would
    // already make the entry look alive.
    const bool wasDeleted = CountsAsDeleted(entry);
    if (!hadGeometry) {
        // The geometry is replaced whole: a row without a geometry record gets a new one.
        if (entry->m_mapPosition == 0) {
            entry->m_mapPosition = -1;
            entry->m_flags |= VOI_MAP_MODIFIED;
        }
        // This geometry comes from the value and not from storage, so the loaded flag is set by
        // hand.
        entry->m_flags |= VOI_MAP_LOADED;
    }
    if (undo) undo->AddEntireObjectBefore(object, CVectorObject::PART_MAP, nullptr);
    try {
        object->m_style = given->m_style;
        object->m_primitives = given->m_primitives;
    } catch (const std::bad_alloc&) {
        // The record begun above has no matching after state, so it is dropped.
        if (undo) undo->ResetCurrentObject();
        return CGisError::Error(1, u"CVectorGeoLayer::Update, out of memory");
    }
    CGisError* error = object->MarkMapAsModified(source);
    entry->m_flags &= ~VOI_MAP_DELETED;
    // The count falls only when the entry goes from dead to live. A row with live attributes that
    // gains geometry was not counted, so the number stays.
    if (wasDeleted && !CountsAsDeleted(entry) && m_deletedCount > 0) --m_deletedCount;
    // The extent still belongs to the old primitives until it is recalculated.
    entry->CalcMinMax();
    TellCacheChanged(Engine(m_gisMain), object);
    if (undo) undo->SetEnitreObjectAfter(object);
    // A failure to mark the geometry as modified is reported only now, after flags, counter,
    // extent and undo have been brought in line with the new primitives.
    return error;
}

// ---------------------------------------------------------------- writes from text

CGisError* CVectorGeoLayer::UpdateTextColumn(CVectorObjIndex* entry, const QString& text, void* source,
                                             CUndoInstance* undo)
{
    if (m_readOnly) return CGisError::Error(3, u"CVectorGeoLayer::Update, layer \"%s\" is readonly", m_name);
    // An entry without geometry or without a text primitive has nothing to write to, and this
    // counts as success.
    if (!entry || !entry->HasGeometry()) return nullptr;
    if (CGisError* error = LoadPart(entry, CVectorObject::PART_MAP)) return error;
    CVectorObject* object = entry->m_object;
    if (!object) return nullptr;
    CTextPrimitive* first = nullptr;
    for (CVectorPrimitive& p : object->m_primitives)
        if (p.m_type == CVectorPrimitive::TYPE_TEXT && p.m_textPart) {
            first = p.m_textPart.get();
            break;
        }
    if (!first) return nullptr;
    if (undo) undo->AddEntireObjectBefore(object, CVectorObject::PART_MAP, nullptr);
    try {
        first->m_lines.DeleteAll();
        qsizetype start = 0;
        // Splits at CR LF pairs only; a lone line feed stays inside its line. "A", CR LF, CR LF,
        // "B" gives A, an empty line and B. A pair at the very end adds no empty line, and an
        // empty text leaves the primitive without lines.
        while (start < text.size()) {
            const qsizetype end = text.indexOf(u"\r\n"_s, start);
            if (end < 0) {
                first->AddTextLine(text.mid(start));
                break;
            }
            first->AddTextLine(text.mid(start, end - start));
            start = end + 2;
        }
        // The text column stands for the whole object, so its other text primitives receive the
        // same lines.
        for (CVectorPrimitive& p : object->m_primitives)
            if (p.m_type == CVectorPrimitive::TYPE_TEXT && p.m_textPart && p.m_textPart.get() != first)
                p.m_textPart->m_lines.Copy(first->m_lines);
        CVectorRendererGDIPlus renderer;
        // New lines change the size of the text, so the extents are recalculated before undo takes
        // its after state.
        entry->CalcTextPrimitivesAndMinMax(&renderer);
    } catch (const std::bad_alloc&) {
        if (undo) undo->ResetCurrentObject();
        return CGisError::Error(1, u"CVectorGeoLayer::UpdateAttrValueAsString, out of memory");
    }
    if (undo) undo->SetEnitreObjectAfter(object);
    CGisError* error = object->MarkMapAsModified(source);
    TellCacheChanged(Engine(m_gisMain), object);
    return error;
}

// With checkOnly set nothing is written and the answer goes into *checkOnly. For the text column
// that answer is true for any text.
CGisError* CVectorGeoLayer::UpdateAttrValueAsString(CVectorObjIndex* entry, int column, const QString& text,
                                                    void* source, bool* checkOnly, CUndoInstance* undo)
{
    if (column == kTextColumn) {
        if (checkOnly) {
            *checkOnly = true;
            return nullptr;
        }
        return UpdateTextColumn(entry, text, source, undo);
    }
    return WriteFromText(entry, column, text, source, checkOnly, undo, true);
}

// Serves both to check a text and to write it. With compare set, numbers and strings equal to the
// stored value are not written again, so the row is not marked modified for nothing.
CGisError* CVectorGeoLayer::WriteFromText(CVectorObjIndex* entry, int column, const QString& text, void* source,
                                          bool* checkOnly, CUndoInstance* undo, bool compare)
{
    if (column < 0 || column >= m_attrDescription.GetFieldsCount())
        return CGisError::Error(3, u"CVectorGeoLayerEx::UpdateAttrValueAsString, (%s) colNum: %d", m_name, column);
    if (!entry) return CGisError::Error(3, u"CVectorGeoLayerEx::UpdateAttrValueAsString, null index");
    const CAttributes* row = nullptr;
    // A check needs only the column's type, so it loads no row and also works on a read-only
    // layer. The row pointer then stays null, which is why the tests below look at checkOnly
    // before they touch the row.
    if (!checkOnly) {
        if (m_readOnly) return CGisError::Error(3, u"CVectorGeoLayer::Update, layer \"%s\" is readonly", m_name);
        if (!entry->HasAttributes())
            return CGisError::Error(3, u"CVectorGeoLayer::Update, object with uid %I64d in \"%s\" have not attributes",
                                    entry->m_uid, m_name);
        if (CGisError* error = LoadPart(entry, CVectorObject::PART_TAB)) return error;
        row = entry->m_object ? entry->m_object->m_attributes : nullptr;
        if (!row || !row->m_row)
            return CGisError::Error(2, u"CVectorGeoLayer::Update, object with uid %I64d is not loaded", entry->m_uid);
    } else {
        *checkOnly = true;
    }
    // The text does not suit: check-only answers false, a write is an error.
    auto refuse = [&](const char16_t* message) -> CGisError* {
        if (checkOnly) {
            *checkOnly = false;
            return nullptr;
        }
        return CGisError::Error(3, message);
    };
    const CAttrField& f = m_attrDescription.GetField(column);
    const int type = int(f.m_type);
    switch (type) {
    case ATTRTYPE_INT:
    case ATTRTYPE_INT64:
    case ATTRTYPE_DOUBLE: {
        // Eight bytes hold any of the three numeric types; an int uses the first four.
        char v[8] = {};
        if (!CDataConverter::ConfirmNumericalString(text, v, type))
            return refuse(u"CVectorGeoLayerEx::UpdateAttrValueAsString can't convert string to number");
        const int size = type == ATTRTYPE_INT ? 4 : 8;
        // Bytes are compared, not numbers, so for a double 0.0 and -0.0 count as different.
        if (checkOnly || (compare && std::memcmp(row->GetCell(column), v, size_t(size)) == 0)) return nullptr;
        return Update(entry, column, v, size, source, undo);
    }
    case ATTRTYPE_DATETIME: {
        // An empty text stays at zero, the same value that a null gets in the date branch of
        // Update.
        FILETIME ft{};
        if (!text.isEmpty()) {
            SYSTEMTIME st{};
            // Without an installed parser no date text except the empty one can be accepted.
            if (!sm_parseDateText || !sm_parseDateText(text, QString::fromUtf16(kDatePattern), &st) || !plat::SystemTimeToFileTime(st, ft))
                return refuse(u"CVectorGeoLayerEx::UpdateAttrValueAsString can't convert string to date");
        }
        if (checkOnly) return nullptr;
        return Update(entry, column, reinterpret_cast<const char*>(&ft), 8, source, undo);
    }
    case ATTRTYPE_STRING: {
        if (checkOnly || (compare && row->GetString(column) == text)) return nullptr;
        // The length is in bytes of UTF-16, without a terminator: "abc" is passed as 6.
        return Update(entry, column, reinterpret_cast<const char*>(text.utf16()), int(text.size() * 2), source, undo);
    }
    case ATTRTYPE_FIXSTRING: {
        // The field length is in bytes, so a length of 20 takes 10 characters. A longer text is
        // refused here, not cut.
        const int chars = int(f.m_length / 2);
        if (text.size() > chars)
            return refuse(u"CVectorGeoLayerEx::UpdateAttrValueAsString ATTRTYPE_WCHARS string overflow");
        if (checkOnly || (compare && row->GetString(column) == text)) return nullptr;
        std::vector<char> block(size_t(f.GetMemorySize()), 0);
        std::memcpy(block.data(), text.utf16(), size_t(text.size()) * 2);
        return Update(entry, column, block.data(), int(block.size()), source, undo);
    }
    case ATTRTYPE_BINARY:
    case ATTRTYPE_FIXBINARY:
        return CGisError::Error(3, u"CVectorGeoLayerEx::UpdateAttrValueAsString, invalid type %d", type);
    default: return nullptr;
    }
}

// ---------------------------------------------------------------- iterator forms

CGisError* CVectorGeoLayer::Update(CIterator* it, int column, const char* bytes, int length, void* source,
                                   CUndoInstance* undo, bool* skipped)
{
    // IsValid and GetIndex also catch an entry that left the tree since the last step. The answer
    // is then error 7, as for an iterator at its end.
    if (!it || !it->IsValid() || !it->GetIndex()) return CGisError::Error(7, u"CVectorGeoLayer::Update, invalid iterator");
    if (skipped) *skipped = false;
    return Update(it->GetIndex(), column, bytes, length, source, undo);
}

// Differs from the entry form in that a row which cannot take the value is skipped and reported as
// success, so a caller updating many rows can go on.
CGisError* CVectorGeoLayer::Update(CIterator* it, int column, CValue* value, void* source, CUndoInstance* undo,
                                   bool* skipped)
{
    if (!it || !it->IsValid() || !it->GetIndex()) return CGisError::Error(7, u"CVectorGeoLayer::Update, invalid iterator");
    const int n = m_attrDescription.GetFieldsCount();
    // Two cases are skipped: an attribute column on a row without attributes, and the geometry
    // column on a layer that has none. Other bad column numbers go on to Update.
    if ((column >= 0 && column < n && !it->HasAttributes()) || (column == n && !HasObjectColumn())) {
        if (skipped) *skipped = true;
        return nullptr;
    }
    if (skipped) *skipped = false;
    return Update(it->GetIndex(), column, value, source, undo);
}

// Never reports a skip: writing to a row without attributes gives the error of WriteFromText.
CGisError* CVectorGeoLayer::UpdateAttrValueAsString(CIterator* it, int column, const QString& text, void* source,
                                                    bool* checkOnly, CUndoInstance* undo, bool* skipped)
{
    if (!it || !it->IsValid() || !it->GetIndex())
        return CGisError::Error(7, u"CVectorGeoLayer::UpdateAttrValueAsString, invalid iterator");
    if (skipped) *skipped = false;
    return UpdateAttrValueAsString(it->GetIndex(), column, text, source, checkOnly, undo);
}

// ---------------------------------------------------------------- quiet setters

bool CVectorGeoLayer::AttrSetAsString(CVectorObjIndex* entry, int column, const QString& text, void* source,
                                      CUndoInstance*)
{
    // The quiet setters answer false where Update returns an error. This one writes through the
    // row directly and makes no undo record.
    if (m_readOnly || !entry || column < 0 || column >= m_attrDescription.GetFieldsCount()) return false;
    if (!entry->HasAttributes() || LoadPart(entry, CVectorObject::PART_TAB)) return false;
    CVectorObject* object = entry->m_object;
    CAttributes* row = object ? object->m_attributes : nullptr;
    if (!row || !row->m_row || row->m_unreadable) return false;
    const CAttrField& f = m_attrDescription.GetField(column);
    char* cell = row->GetCell(column);
    try {
        switch (f.m_type) {
        case ATTRTYPE_INT: {
            const int32_t v = plat::WToI(text);
            // An equal value is a success without a write, so the row does not become modified.
            // The other types follow the same rule.
            if (row->GetInt(column) == v) return true;
            row->SetInt(column, v);
            break;
        }
        case ATTRTYPE_INT64: {
            const int64_t v = plat::WToI64(text);
            if (row->GetInt64(column) == v) return true;
            row->SetInt64(column, v);
            break;
        }
        case ATTRTYPE_DOUBLE: {
            const double v = plat::WToF(text);
            // The bytes are compared, so a NaN equals the same stored NaN and is not written again
            // and again.
            if (std::memcmp(cell, &v, 8) == 0) return true;
            row->SetDouble(column, v);
            break;
        }
        case ATTRTYPE_STRING:
        case ATTRTYPE_FIXSTRING: {
            // A text too long for a fixed column is cut, unlike in WriteFromText, which refuses
            // it. The comparison uses the cut text, so repeating the call changes nothing.
            const QString v = f.m_type == ATTRTYPE_FIXSTRING ? text.left(int(f.m_length / 2)) : text;
            if (row->GetString(column) == v) return true;
            row->SetString(column, v);
            break;
        }
        // Dates and binary data have no conversion here and are refused.
        default: return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (object->MarkTabAsModified(source)) return false;
    TellCacheChanged(Engine(m_gisMain), object);
    return true;
}

// An unknown name gives a negative column number, which the numbered form answers with false.
bool CVectorGeoLayer::AttrSetAsString(CVectorObjIndex* entry, const QString& column, const QString& text, void* source,
                                      CUndoInstance* undo)
{
    return AttrSetAsString(entry, GetAttrColumnNumberByName(column), text, source, undo);
}

bool CVectorGeoLayer::AttrSetAsInt64(CVectorObjIndex* entry, int column, int64_t value, void* source, CUndoInstance* undo)
{
    if (m_readOnly || !entry || column < 0 || column >= m_attrDescription.GetFieldsCount()) return false;
    const uint32_t type = m_attrDescription.GetField(column).m_type;
    // Relies on the numeric order of the type constants: those outside the span from ATTRTYPE_INT
    // to ATTRTYPE_FIXSTRING are refused.
    if (type < ATTRTYPE_INT || type > ATTRTYPE_FIXSTRING) return false;
    // Text columns receive the decimal digits, cut like any other text if a fixed column is too
    // short.
    if (type == ATTRTYPE_STRING || type == ATTRTYPE_FIXSTRING)
        return AttrSetAsString(entry, column, QString::number(value), source, undo);
    // A value that does not fit is refused and not wrapped: 3000000000 into an int column gives
    // false.
    if (type == ATTRTYPE_INT && (value < INT32_MIN || value > INT32_MAX)) return false;
    if (!entry->HasAttributes() || LoadPart(entry, CVectorObject::PART_TAB)) return false;
    CVectorObject* object = entry->m_object;
    CAttributes* row = object ? object->m_attributes : nullptr;
    if (!row || !row->m_row || row->m_unreadable) return false;
    if (type == ATTRTYPE_INT) {
        if (row->GetInt(column) == int32_t(value)) return true;
        row->SetInt(column, int32_t(value));
    } else if (type == ATTRTYPE_DOUBLE) {
        // Whole numbers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        // Comparing after the conversion keeps a repeated call from counting as a change.
        const double d = double(value);
        if (std::memcmp(row->GetCell(column), &d, 8) == 0) return true;
        row->SetDouble(column, d);
    } else {
        if (row->GetInt64(column) == value) return true;
        row->SetInt64(column, value);
    }
    if (object->MarkTabAsModified(source)) return false;
    TellCacheChanged(Engine(m_gisMain), object);
    return true;
}

bool CVectorGeoLayer::AttrSetAsInt64(CVectorObjIndex* entry, const QString& column, int64_t value, void* source,
                                     CUndoInstance* undo)
{
    return AttrSetAsInt64(entry, GetAttrColumnNumberByName(column), value, source, undo);
}

// ---------------------------------------------------------------- attribute rows and records

CGisError* CVectorGeoLayer::AddAttributes(CVectorObjIndex* entry, void* source, CUndoInstance* undo)
{
    if (m_readOnly) return CGisError::Error(3, u"CVectorGeoLayer::AddAttributes, layer \"%s\" is readonly", m_name);
    if (!entry) return CGisError::Error(3, u"CVectorGeoLayer::AddAttributes, null index");
    // Repeating the call is harmless: a row that is there keeps its values.
    if (entry->HasAttributes()) return nullptr;
    if (!m_layerStorage || !m_layerStorage->HasTab())
        return CGisError::Error(3, u"CVectorGeoLayer::AddAttributes, layer \"%s\" has no attributes", m_name);
    try {
        // Taken before the position and flags change, as the entry looks alive afterwards.
        const bool wasDeleted = CountsAsDeleted(entry);
        if (entry->m_tabPosition != 0 && (entry->m_flags & VOI_TAB_DELETED)) {
            // A deleted row is loaded first so that its record position is kept and used again,
            // instead of a new record being started.
            if (CGisError* error = LoadObjectNoSkip(entry, CVectorObject::PART_TAB)) return error;
        }
        if (!entry->m_object) entry->m_object = new CVectorObject(entry, this);
        CVectorObject* object = entry->m_object;
        if (!object->m_attributes) {
            object->m_attributes = new CAttributes(&m_attrDescription);
            entry->m_tabPosition = -1;
        } else {
            object->m_attributes->m_unreadable = false;
            // A row object that is still around may hold the values from before the deletion; the
            // new row starts from zeros. The unreadable mark goes too, since Update would refuse
            // to write to such a row.
            object->m_attributes->ZeroAttributes();
        }
        // Covers an object that has a row in memory but no record for it yet.
        if (entry->m_tabPosition == 0) entry->m_tabPosition = -1;
        entry->m_flags &= ~VOI_TAB_DELETED;
        entry->m_flags |= VOI_TAB_LOADED;
        if (wasDeleted && m_deletedCount > 0) --m_deletedCount;
        CGisError* error = object->MarkTabAsModified(source);
        // The undo step is recorded after the row exists; RemoveAttributes records its step before
        // the row goes, with the flag reversed.
        if (undo) undo->AddChangeProperties(object, true, CVectorObject::PART_TAB, nullptr);
        TellCacheChanged(Engine(m_gisMain), object);
        return error;
    } catch (const std::bad_alloc&) {
        return CGisError::Error(1, u"CVectorGeoLayer::AddAttributes, out of memory");
    }
}

// Removing a row that does not exist or is already deleted is a success.
CGisError* CVectorGeoLayer::RemoveAttributes(CVectorObjIndex* entry, void* source, CUndoInstance* undo)
{
    if (m_readOnly) return CGisError::Error(3, u"CVectorGeoLayer::RemoveAttributes, layer \"%s\" is readonly", m_name);
    if (!entry || entry->m_tabPosition == 0 || (entry->m_flags & VOI_TAB_DELETED)) return nullptr;
    // Without geometry the attributes are all the entry has, so the whole record is deleted and
    // undo stores it as such.
    if (!entry->HasGeometry()) return DeleteRecord(entry, source, undo);
    // The values must be in memory while undo takes its record, because the next step deletes
    // them.
    if (CGisError* error = LoadObjectNoSkip(entry, CVectorObject::PART_TAB)) return error;
    CVectorObject* object = entry->m_object;
    if (!object) return nullptr;
    if (undo) undo->AddChangeProperties(object, false, CVectorObject::PART_TAB, nullptr);
    CGisError* error = object->DeleteTabData(source);
    TellCacheChanged(Engine(m_gisMain), object);
    return error;
}

void CVectorGeoLayer::AccountDeleted(CVectorObject* object)
{
    // ObjectChanged re-accounts a listed object and lists an unlisted one.
    TellCacheChanged(Engine(m_gisMain), object);
}

// Deletes both parts of the record. It does not take the entry out of the selection itself.
CGisError* CVectorGeoLayer::DeleteRecord(CVectorObjIndex* entry, void* source, CUndoInstance* undo)
{
    if (m_readOnly) return CGisError::Error(3, u"CVectorGeoLayer::DeleteRecord, layer at READONLY");
    if (!entry) return CGisError::Error(3, u"CVectorGeoLayer::DeleteRecord, null index");
    int present = 0;
    if (entry->HasGeometryNoSkip()) present |= CVectorObject::PART_MAP;
    if (entry->HasAttributesNoSkip()) present |= CVectorObject::PART_TAB;
    // Both parts are loaded together before either is deleted, so undo can keep the complete
    // object. A load failure leaves the record as it was.
    if (present)
        if (CGisError* error = LoadObjectNoSkip(entry, present)) return error;
    CVectorObject* object = entry->m_object;
    if (!object) return nullptr;
    // If undo already has an entire object pending, no second record is started for this one.
    if (undo && !undo->m_pendingEntire) undo->AddEntireObjectBeforeDelete(object, present, nullptr);
    // Geometry goes first. If that fails the attributes are left alone, but a failure in the
    // second step leaves the geometry deleted.
    if (CGisError* error = object->DeleteMapData(source)) return error;
    if (CGisError* error = object->DeleteTabData(source)) return error;
    AccountDeleted(object);
    return nullptr;
}

CGisError* CVectorGeoLayer::DeleteRecord(CIterator* it, bool moveNext, void* source, CUndoInstance* undo)
{
    if (m_readOnly) return CGisError::Error(3, u"CVectorGeoLayer::DeleteRecord, layer at READONLY");
    if (!it || !it->IsValid() || !it->GetIndex())
        return CGisError::Error(3, u"CVectorGeoLayer::DeleteRecord, iterator at the EOT");
    if (CGisError* error = DeleteRecord(it->GetIndex(), source, undo)) return error;
    // The step is taken from the deleted entry, so it depends on that entry still being in the
    // tree; if its UID can no longer be found, the iterator ends. Stepping past the first or last
    // entry ends it too.
    if (moveNext) it->Next();
    else it->Prev();
    return nullptr;
}

CGisError* CVectorGeoLayer::DeleteSelectedRecords(void* source, CUndoInstance* undo, CBusyIndicator* busy)
{
    if (m_readOnly)
        return CGisError::Error(3, u"CVectorGeoLayer::DeleteSelectedRecords, layer %s is readonly", m_name);
    CGisMain* gis = Engine(m_gisMain);
    // An indicator passed in belongs to an operation the caller has begun, so it only gets
    // progress. Only the engine's own is begun and ended here.
    CBusyIndicator* indicator = busy ? busy : gis ? gis->GetBusyIndicator() : nullptr;
    const bool own = !busy && indicator;
    if (own) indicator->BeginOperation(10123u, 10124u);
    CGisError* error = nullptr;
    // The walk loads in batches; the deletions themselves leave the list until the end.
    for (CVectorObjIndex* entry = FirstSelected(0); entry; entry = NextSelected()) {
        CVectorObject* object = entry->m_object;
        if (!object) continue;
        // Undo is told only of the parts that are in memory at this point.
        int parts = 0;
        if (entry->HasGeometryNoSkip() && (entry->m_flags & VOI_MAP_LOADED)) parts |= CVectorObject::PART_MAP;
        if (entry->HasAttributesNoSkip() && (entry->m_flags & VOI_TAB_LOADED)) parts |= CVectorObject::PART_TAB;
        if (undo && !undo->m_pendingEntire) undo->AddEntireObjectBeforeDelete(object, parts, nullptr);
        // Errors leave the loop with break and not with return, so that the cleanup below still
        // runs.
        if ((error = object->DeleteMapData(source))) break;
        if (entry->m_tabPosition != 0 && !(entry->m_flags & VOI_TAB_DELETED)) {
            if (entry->m_flags & VOI_TAB_LOADED) {
                if ((error = object->DeleteTabData(source))) break;
            } else {
                // Without its row loaded the record is only marked deleted.
                if ((error = LoadObjectNoSkip(entry, CVectorObject::PART_TAB))) break;
                if ((error = object->DeleteTabData(source))) break;
            }
        }
        AccountDeleted(object);
        if (indicator) indicator->OperationProgressAuto1();
    }
    // A break may have stopped the walk before the loader finished its queue, so its read mode is
    // ended here in every case.
    if (CVectorLoaderBase* loader = gis ? gis->GetVectorLoader() : nullptr) loader->EndPendingReadMode();
    // The selection is emptied after an error as well, including objects that were not reached.
    // Doing it inside the loop would pull the list from under the walk's cursor.
    ClearSelection(source);
    if (own) indicator->EndOperation();
    return error;
}

// ---------------------------------------------------------------- new objects from values

CGisError* CVectorGeoLayer::InsertGeoObject(CValue* geometry, bool withAttributes, void* source, CVectorObjIndex** out,
                                            int64_t uid)
{
    if (m_readOnly) return CGisError::Error(3, u"CVectorGeoLayer::InsertGeoObject, layer is readonly");
    const bool hasGeometry = geometry && geometry->GetType() == EXPR_TERM_OBJECT && geometry->GetObject();
    // With neither part wanted there is nothing to create; this is a success and *out keeps its
    // old content.
    if (!withAttributes && !hasGeometry) return nullptr;
    if (hasGeometry && !HasObjectColumn())
        return CGisError::Error(3, u"CVectorGeoLayer::InsertGeoObject, layer doesn't have geometry column");
    if (withAttributes && m_attrDescription.GetFieldsCount() == 0)
        return CGisError::Error(3, u"CVectorGeoLayer::InsertGeoObject, layer doesn't have atributes");
    CGisMain* gis = Engine(m_gisMain);
    // A uid of -1 asks the loader for a new number. Any other value is used as given and needs no
    // loader.
    if (uid == -1) {
        CVectorLoaderBase* loader = gis ? gis->GetVectorLoader() : nullptr;
        if (!loader) return CGisError::Error(2, u"CVectorGeoLayer::InsertGeoObject, no vector loader");
        if (CGisError* e = loader->GetNewObjectUID(this, &uid, 1)) return e;
    }
    const int parts = (withAttributes ? CVectorObject::PART_TAB : 0) | (hasGeometry ? CVectorObject::PART_MAP : 0);
    CVectorObject* object = CreateNewObject(uid, source, parts);
    if (!object) return CGisError::Error(3, u"CVectorGeoLayer::InsertGeoObject, can't create object with id = %I64i", uid);
    CVectorObjIndex* entry = object->m_entry;
    CVectorCacheBase* cache = gis ? gis->GetVectorCache() : nullptr;
    // The cache learns of the object before the geometry is written, because that write already
    // reports a change of the object to it. The second call follows once the object is complete.
    if (cache) cache->AddObject(object, false);
    if (hasGeometry) {
        // This reaches the geometry branch of Update only because the last column's number equals
        // the field count there, which the earlier HasObjectColumn test prepares for. No undo is
        // passed, so the write leaves no record.
        if (CGisError* e = Update(entry, GetAttrColumnsCount() - 1, geometry, source, nullptr)) {
            // An object without its geometry must not stay in the layer, so its entry is removed
            // again. *out is not set in that case.
            DeleteObjectIndex(entry);
            return e;
        }
    }
    if (cache) cache->AddObject(object, true);
    if (out) *out = entry;
    return nullptr;
}

// ---------------------------------------------------------------- the styles' link

namespace {

// The lambda is called at once, so the hook is installed during static initialisation, before
// main; the constant exists only to run it.
const bool g_updateLinkInstalled = [] {
    SStyleLayerLink::sm_updateAttrValueAsString = [](CVectorGeoLayer* layer, CVectorObject* object, int column,
                                                     const QString& text, bool checkOnly, bool* accepted, void* source,
                                                     CUndoInstance* undo) -> CGisError* {
        if (!layer || !object || !object->m_entry) return CGisError::Error(3, u"CVectorGeoLayer::UpdateAttrValueAsString, null object");
        bool flag = false;
        CGisError* error = layer->UpdateAttrValueAsString(object->m_entry, column, text, source,
                                                          checkOnly ? &flag : nullptr, undo);
        // A check reports whether the text suits the column, a write whether it succeeded. In a
        // check that returns an error, the error counts and not this flag.
        if (accepted) *accepted = checkOnly ? flag : !error;
        return error;
    };
    return true;
}();

}  // namespace
