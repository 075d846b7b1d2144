// The columns of a vector layer and the reading of its cells.
#include "foundation/error/GisError.h"
#include "foundation/format/DataConverter.h"
#include "foundation/format/FormatValue.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/TextPrimitive.h"
#include "model/store/VectorLayerStorage.h"
#include "platform/text/CodePage.h"
#include "platform/text/Numbers.h"
#include "platform/text/TextUtil.h"

#include <algorithm>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;

// Describes the columns of a vector layer and reads single cells as typed values, text, raw bytes
// or integers. A column number is first sorted into a kind: a field of the attribute description,
// the object column numbered just after the fields, or one of the virtual columns. The reader then
// loads the part of the object it needs through the entry and takes field cells from the row under
// the row's own description. Forms that return an error report a missing value as success; the
// AttrGet forms return placeholder text, an empty string or 0 instead. Iterator forms resolve the
// current entry and pass the work to the entry forms.
CGisError* (*CVectorGeoLayer::sm_prepareRowForWork)(CVectorGeoLayer* layer, CVectorObjIndex* entry) = nullptr;

namespace {

// Null when the entry is null, has no object in memory or its object has no attributes. It loads
// nothing, so callers load the attribute part first.
const CAttributes* RowOf(const CVectorObjIndex* entry)
{
    return entry && entry->m_object ? entry->m_object->m_attributes : nullptr;
}

// A row whose values are known (loaded and not stored under another attribute structure) and
// that holds the column.
inline const CAttributes* ReadableRow(const CVectorObjIndex* entry, int column)
{
    // The column is checked against the row's own description, which can differ from the layer's.
    // If the layer has 6 fields and the row was laid out with 4, column 5 passes the layer's range
    // check but gives null here, and the readers treat that as a missing value instead of reading
    // past the row.
    const CAttributes* row = RowOf(entry);
    if (!row || !row->m_row || !row->m_description || row->m_unreadable) return nullptr;
    return column >= 0 && column < row->m_description->GetFieldsCount() ? row : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- column description

bool CVectorGeoLayer::HasObjectColumn() const
{
    // A layer without a storage has no object column either, so the number after the last field is
    // then invalid.
    return m_layerStorage && m_layerStorage->HasMap();
}

int CVectorGeoLayer::GetAttrColumnsCount()
{
    // The virtual columns "_uid" and "_text" are not counted: a loop from 0 to count-1 meets the
    // fields and the object column only.
    return m_attrDescription.GetFieldsCount() + (HasObjectColumn() ? 1 : 0);
}

int CVectorGeoLayer::GetAttrColumnNumberByName(const QString& name)
{
    // The reserved names are tested before the fields, so a field that bears one of them cannot be
    // reached by name.
    if (plat::EqualsNoCase(name, u"_uid")) return kUidColumn;
    if (plat::EqualsNoCase(name, u"_text")) return kTextColumn;
    // With 3 fields the object column is number 3. The number moves when fields are added or
    // removed, so it should be looked up again after a change of structure.
    if (plat::EqualsNoCase(name, u"_obj")) return HasObjectColumn() ? m_attrDescription.GetFieldsCount() : -1;
    return m_attrDescription.GetColumnNumberByName(name);
}

int CVectorGeoLayer::GetAttrColumnNumberByNameEx(const QString& name)
{
    // The whole name is tried first, so a field with a point in its own name wins over the
    // qualified reading.
    const int column = GetAttrColumnNumberByName(name);
    if (column >= 0) return column;
    const qsizetype point = name.indexOf(u'.');
    // The split is at the first point: in a layer named "roads", "Roads.Name" looks up "Name". A
    // layer name that itself contains a point can't match, as the part before the first point
    // never holds one.
    if (point < 0 || !plat::EqualsNoCase(QStringView(name).left(point), m_name)) return -1;
    return GetAttrColumnNumberByName(name.mid(point + 1));
}

QString CVectorGeoLayer::GetAttrColumnName(int column)
{
    if (column == kUidColumn) return u"_uid"_s;
    if (column == kTextColumn) return u"_text"_s;
    const int n = m_attrDescription.GetFieldsCount();
    if (column == n && HasObjectColumn()) return u"_obj"_s;
    if (column >= 0 && column < n) return m_attrDescription.GetField(column).m_name;
    return QString();
}

int CVectorGeoLayer::GetAttrColumnType(int column)
{
    if (column == kUidColumn) return ATTRTYPE_INT64;
    if (column == kTextColumn) return ATTRTYPE_STRING;
    const int n = m_attrDescription.GetFieldsCount();
    // This number lies outside the fields, so it must be recognised before the field range is
    // tested. The cell readers rely on the same order when they ask for the type first.
    if (column == n && HasObjectColumn()) return ATTRTYPE_GEOOBJ;
    if (column >= 0 && column < n) return int(m_attrDescription.GetField(column).m_type);
    // 0 stands for a number that names no column, but a field may carry type 0 too, so callers
    // that must tell these apart also check the range.
    return 0;
}

int CVectorGeoLayer::GetAttrColumnSize(int column)
{
    if (column < 0 || column >= m_attrDescription.GetFieldsCount()) return 0;
    const CAttrField& f = m_attrDescription.GetField(column);
    // Only the fixed-length types report a size. Numbers, dates and variable-length cells give 0,
    // which here doesn't mean an empty cell.
    return f.m_type == ATTRTYPE_FIXSTRING || f.m_type == ATTRTYPE_FIXBINARY ? int(f.m_length) : 0;
}

uint32_t CVectorGeoLayer::GetAttrColumnFlags(int column)
{
    if (column < 0 || column >= m_attrDescription.GetFieldsCount()) return 0;
    return m_attrDescription.GetField(column).m_flags;
}

QString CVectorGeoLayer::GetAttrColumnDescription(int column)
{
    if (column < 0 || column >= m_attrDescription.GetFieldsCount()) return QString();
    return m_attrDescription.GetField(column).m_description;
}

bool CVectorGeoLayer::IsAttrColumnReadOnly(int column)
{
    if (column == kTextColumn) return m_readOnly;
    if (m_readOnly || column == kUidColumn) return true;
    // The flags are 0 outside the fields, so the object column is writable whenever the layer is.
    // A number that names no column also yields false, so this is no test that a column exists.
    return (GetAttrColumnFlags(column) & ATTRFLAG_READONLY) != 0;
}

bool CVectorGeoLayer::IsAttrColumnHasExpression(int)
{
    return false;
}

// ---------------------------------------------------------------- reading

CGisError* CVectorGeoLayer::LoadPart(CVectorObjIndex* entry, int part)
{
    // Takes one part per call: whatever is not PART_MAP is treated as attributes. The flag alone
    // is not enough; if the object is gone from memory the part is loaded again. Callers still
    // test for the object after success.
    const uint32_t loaded = part == CVectorObject::PART_MAP ? VOI_MAP_LOADED : VOI_TAB_LOADED;
    if ((entry->m_flags & loaded) && entry->m_object) return nullptr;
    return LoadObject(entry, part);
}

QString CVectorGeoLayer::TextOfTextPrimitives(CVectorObjIndex* entry)
{
    // No geometry, a failed load and a missing object all come out as an empty string.
    if (!entry->HasGeometry() || LoadPart(entry, CVectorObject::PART_MAP) || !entry->m_object) return QString();
    QString text;
    bool first = true;
    for (const CVectorPrimitive& p : entry->m_object->m_primitives) {
        if (p.m_type != CVectorPrimitive::TYPE_TEXT || !p.m_textPart) continue;
        const CTextPrimitive::CTextLines& lines = p.m_textPart->m_lines;
        for (int i = 0; i < lines.GetSize(); ++i) {
            // The break goes between lines and also between primitives: one with "A" and "B"
            // followed by one with "C" gives A, B and C on three lines. A flag is used rather than
            // a test for empty text so that an empty first line still keeps its break.
            if (!first) text += u"\r\n"_s;
            text += lines[i]->m_text;
            first = false;
        }
    }
    return text;
}

CGisError* CVectorGeoLayer::GetGeoObject(CVectorObjIndex* entry, CValue* value)
{
    if (!value) return CGisError::Error(3, u"CVectorGeoLayer::GetGeoObject, null value");
    // Emptied before anything can return, so an entry without geometry gives success with an empty
    // value, never the previous contents.
    value->Free();
    if (!entry || !entry->HasGeometry()) return nullptr;
    if (CGisError* error = LoadPart(entry, CVectorObject::PART_MAP)) return error;
    if (!entry->m_object) return nullptr;
    try {
        auto block = std::make_unique<CValue::SObjectStruct>();
        block->m_projection = m_projection;
        // A detached copy: its links to the entry and the layer stay clear.
        block->m_object = entry->m_object->CreateCopy(CVectorObject::PART_MAP | CVectorObject::PART_TAB, false);
        // The block is released to the value only after the copy succeeded. If the copy runs out
        // of memory, the unique_ptr still owns the block and frees it.
        value->m_value.m_objectStruct = block.release();
        value->m_type = EXPR_TERM_OBJECT;
    } catch (const std::bad_alloc&) {
        value->Init();
        return CGisError::Error(1, u"CVectorGeoLayer::GetGeoObject, out of memory");
    }
    return nullptr;
}

CGisError* CVectorGeoLayer::GetAttrValue(CVectorObjIndex* entry, int column, bool& isNull, CValue* value)
{
    // Set first so that the early returns report a missing value without further work; it is
    // cleared only where a value is to be delivered.
    isNull = true;
    if (!value) return CGisError::Error(3, u"CVectorGeoLayer::GetAttrValue, null value");
    value->Free();
    if (!entry) return CGisError::Error(3, u"CVectorGeoLayer::GetAttrValue, null index");
    // Asked before the range check below, which would refuse the object column with error 7.
    const int type = GetAttrColumnType(column);
    if (type == ATTRTYPE_GEOOBJ) {
        if (!entry->HasGeometry()) return nullptr;
        isNull = false;
        return GetGeoObject(entry, value);
    }
    if (column == kTextColumn) {
        if (!entry->HasGeometry()) return nullptr;
        if (CGisError* error = LoadPart(entry, CVectorObject::PART_MAP)) return error;
        if (!entry->m_object) return nullptr;
        const auto& prims = entry->m_object->m_primitives;
        // An object without a text primitive has a null "_text"; one whose text primitive is empty
        // has a value that is an empty string. Going by the resulting text alone would merge the
        // two cases.
        if (std::none_of(prims.begin(), prims.end(), [](const CVectorPrimitive& p) { return p.m_type == CVectorPrimitive::TYPE_TEXT; }))
            return nullptr;
        isNull = false;
        value->Init(AttrGetAsString(entry, kTextColumn));
        return nullptr;
    }
    // The UID is held in the entry itself, so this needs no load and works for entries without
    // attributes.
    if (column == kUidColumn) {
        isNull = false;
        value->Init(int64_t(entry->m_uid));
        return nullptr;
    }
    if (column < 0 || column >= m_attrDescription.GetFieldsCount())
        return CGisError::Error(7, u"CVectorGeoLayer::GetAttrValue");
    if (!entry->HasAttributes()) return nullptr;
    if (CGisError* error = LoadPart(entry, CVectorObject::PART_TAB)) return error;
    const CAttributes* row = ReadableRow(entry, column);
    // A row that can't be read under its description counts as a missing value, not as an error.
    if (!row) return nullptr;
    isNull = false;
    // The row's description decides how the cell is decoded, since the layer's may give this
    // column number another type.
    const CAttrField& f = row->m_description->GetField(column);
    switch (f.m_type) {
    // A field of type 0 is reported as not null, with the value left empty by the Free above.
    case 0: break;
    // A 32-bit integer is delivered as a double, which holds it exactly; a 64-bit one keeps its
    // integer form, as a double is exact only up to 2^53.
    case ATTRTYPE_INT: value->Init(double(row->GetInt(column))); break;
    case ATTRTYPE_INT64: value->Init(row->GetInt64(column)); break;
    case ATTRTYPE_DOUBLE: value->Init(row->GetDouble(column)); break;
    case ATTRTYPE_DATETIME: value->InitFileTime(FILETIME::from(uint64_t(row->GetInt64(column)))); break;
    case ATTRTYPE_STRING:
    case ATTRTYPE_FIXSTRING: value->Init(row->GetString(column)); break;
    case ATTRTYPE_BINARY:
    case ATTRTYPE_FIXBINARY: {
        const QByteArray bytes = row->GetBytes(column);
        // This is the one typed case whose Init can report failure, so isNull is put back before
        // the error goes out.
        if (CGisError* error = value->Init(bytes.constData(), int(bytes.size()))) {
            isNull = true;
            return error;
        }
        break;
    }
    default: isNull = true; return CGisError::Error(7, u"CVectorGeoLayer::GetAttrValue");
    }
    return nullptr;
}

CGisError* CVectorGeoLayer::GetAttrValueAsString(CVectorObjIndex* entry, int column, bool& isNull, QString& text,
                                                 const SFormatValue* format, int binaryLimit)
{
    // A cell with no text leaves text null; one with a text writes it over text's own buffer.
    isNull = true;
    // Text is not cleared once at the top, so each path that writes none has to clear it. A caller
    // that reuses one string for many cells would otherwise see the previous cell's text.
    if (!entry) {
        text.clear();
        return CGisError::Error(3, u"CVectorGeoLayer::GetAttrValueAsString, null index");
    }
    const int type = GetAttrColumnType(column);
    if (type == ATTRTYPE_GEOOBJ) {
        text.clear();
        if (!entry->HasGeometry()) return nullptr;
        isNull = false;
        if (CGisError* error = LoadPart(entry, CVectorObject::PART_MAP)) return error;
        // The cell shows the kind of object, not its coordinates; type 0 is passed when no object
        // came from the load.
        text = CValue::ObjectTypeText(entry->m_object ? entry->m_object->GetObjectType() : 0);
        return nullptr;
    }
    if (column == kTextColumn) {
        text.clear();
        CValue value;
        // Goes through the value form so that both agree on when "_text" is null.
        CGisError* error = GetAttrValue(entry, column, isNull, &value);
        if (!isNull) text = value.GetAsString(nullptr);
        return error;
    }
    if (column == kUidColumn) {
        isNull = false;
        CDataConverter::FormatInt64(entry->m_uid, text, format);
        return nullptr;
    }
    if (column < 0 || column >= m_attrDescription.GetFieldsCount()) {
        text.clear();
        return CGisError::Error(7, u"CVectorGeoLayer::GetAttrValueAsString");
    }
    if (!entry->HasAttributes()) {
        text.clear();
        return nullptr;
    }
    // LoadPart, spelled out for the table's cell reads.
    if (!((entry->m_flags & VOI_TAB_LOADED) && entry->m_object))
        if (CGisError* error = LoadObject(entry, CVectorObject::PART_TAB)) {
            text.clear();
            return error;
        }
    const CAttributes* row = ReadableRow(entry, column);
    if (!row) {
        text.clear();
        return nullptr;
    }
    isNull = false;
    const CAttrField& f = row->m_description->GetField(column);
    switch (f.m_type) {
    case 0: text.clear(); break;
    case ATTRTYPE_INT: CDataConverter::FormatInt(row->GetInt(column), text, format); break;
    case ATTRTYPE_INT64: CDataConverter::FormatInt64(row->GetInt64(column), text, format); break;
    case ATTRTYPE_DOUBLE: CDataConverter::FormatDouble(row->GetDouble(column), text, format); break;
    case ATTRTYPE_DATETIME: {
        const FILETIME ft = FILETIME::from(uint64_t(row->GetInt64(column)));
        const SFormatValue defaults;
        // Only dates swap a null format for a default one; the number cases pass the null on.
        CDataConverter::FILETIMEToString(&ft, text, format ? format : &defaults);
        break;
    }
    case ATTRTYPE_STRING:
    case ATTRTYPE_FIXSTRING: row->GetString(column, text); break;
    case ATTRTYPE_BINARY:
    case ATTRTYPE_FIXBINARY: {
        text.clear();
        const QByteArray bytes = row->GetBytes(column);
        // Limits the conversion to one byte more than half of binaryLimit, and to the cell's size.
        // With a limit of 10, a 100-byte cell has 6 bytes converted and a 4-byte cell all 4; a
        // limit of -4 gives -1, which is clamped to 0.
        const int shown = std::clamp(binaryLimit / 2 + 1, 0, int(bytes.size()));
        CDataConverter::ConvertToHex(bytes.constData(), shown, text);
        break;
    }
    default: text.clear(); isNull = true; return CGisError::Error(7, u"CVectorGeoLayer::GetAttrValueAsString");
    }
    return nullptr;
}

CGisError* CVectorGeoLayer::GetBinaryAttrValue(CVectorObjIndex* entry, int column, char** data, int* size)
{
    // On success the caller gets a pointer into the entry or its row, not a copy. It must not be
    // freed, nor kept beyond the life of that row.
    if (!data || !size) return CGisError::Error(3, u"CVectorGeoLayer::GetBinaryAttrValue, null argument");
    *data = nullptr;
    *size = 0;
    if (!entry) return CGisError::Error(3, u"CVectorGeoLayer::GetBinaryAttrValue, null index");
    if (column == kUidColumn) {
        *data = reinterpret_cast<char*>(&entry->m_uid);
        *size = 8;
        return nullptr;
    }
    // "_text" is assembled from primitives and has no stored bytes, so it succeeds with null data
    // and size 0.
    if (column == kTextColumn) return nullptr;
    // Refused before the range check so that the error names the column instead of reporting it as
    // out of range.
    if (GetAttrColumnType(column) == ATTRTYPE_GEOOBJ)
        return CGisError::Error(3, u"CVectorGeoLayer::GetBinaryAttrValue column %d is ATTRTYPE_GEOOBJ", column);
    if (column < 0 || column >= m_attrDescription.GetFieldsCount()) return CGisError::Error(7, u"CVectorGeoLayer::GetValueBin");
    if (!entry->HasAttributes()) return nullptr;
    if (CGisError* error = LoadPart(entry, CVectorObject::PART_TAB)) return error;
    const CAttributes* row = ReadableRow(entry, column);
    // Here a missing value shows as null data with size 0 and no error.
    if (!row) return nullptr;
    const CAttrField& f = row->m_description->GetField(column);
    char* cell = row->GetCell(column);
    switch (f.m_type) {
    // A type 0 cell yields a pointer but keeps size 0, so the size must be checked before reading.
    case 0: *data = cell; break;
    case ATTRTYPE_INT: *data = cell; *size = 4; break;
    case ATTRTYPE_INT64:
    case ATTRTYPE_DOUBLE:
    case ATTRTYPE_DATETIME: *data = cell; *size = 8; break;
    case ATTRTYPE_STRING:
    case ATTRTYPE_BINARY:
        // The payload itself: the cell's pointer is wider than the stored layout's.
        *data = const_cast<char*>(row->GetVariableData(column));
        *size = int(row->GetVariableLength(column));
        break;
    // The size is the field's declared length, however much of it the cell's content fills.
    case ATTRTYPE_FIXSTRING:
    case ATTRTYPE_FIXBINARY: *data = cell; *size = int(f.m_length); break;
    default: return CGisError::Error(7, u"CVectorGeoLayer::GetValueBin");
    }
    return nullptr;
}

QString CVectorGeoLayer::AttrGetAsString(CVectorObjIndex* entry, int column, const SFormatValue* format)
{
    // This form has no error result, so problems with the column come back as text in the cell's
    // place. The column is tested before the entry: a bad column gives the placeholder even for a
    // null entry.
    if (column < 0) return u"<< Column not found >>"_s;
    if (!entry) return QString();
    QString text;
    if (column == kUidColumn) {
        CDataConverter::FormatInt64(entry->m_uid, text, format);
        return text;
    }
    if (column == kTextColumn) return TextOfTextPrimitives(entry);
    const int type = GetAttrColumnType(column);
    if (type == ATTRTYPE_GEOOBJ) return u"<< Geometry >>"_s;
    // Reached by numbers past the fields that are neither the object column nor virtual.
    if (column >= m_attrDescription.GetFieldsCount()) return u"<< None >>"_s;
    if (!entry->HasAttributes() || LoadPart(entry, CVectorObject::PART_TAB)) return QString();
    const CAttributes* row = ReadableRow(entry, column);
    if (!row) return QString();
    switch (row->m_description->GetField(column).m_type) {
    case 0: return u"<< None >>"_s;
    case ATTRTYPE_INT: CDataConverter::FormatInt(row->GetInt(column), text, format); break;
    case ATTRTYPE_INT64: CDataConverter::FormatInt64(row->GetInt64(column), text, format); break;
    case ATTRTYPE_DOUBLE: CDataConverter::FormatDouble(row->GetDouble(column), text, format); break;
    case ATTRTYPE_DATETIME: {
        const FILETIME ft = FILETIME::from(uint64_t(row->GetInt64(column)));
        CDataConverter::FILETIMEToString(&ft, text, format);
        break;
    }
    case ATTRTYPE_STRING:
    case ATTRTYPE_FIXSTRING: text = row->GetString(column); break;
    case ATTRTYPE_BINARY:
    // Binary bytes are read as ANSI text here, whereas GetAttrValueAsString shows them as hex.
    case ATTRTYPE_FIXBINARY: text = plat::FromAnsi(row->GetBytes(column)); break;
    default: return u"<< Unknown >>"_s;
    }
    return text;
}

QString CVectorGeoLayer::AttrGetAsString(CVectorObjIndex* entry, const QString& column, const SFormatValue* format)
{
    // An unknown name becomes -1 and so the "not found" text. The "layer.column" form is not
    // accepted. The name is looked up on each call, so a loop over rows does better to resolve the
    // number once.
    return AttrGetAsString(entry, GetAttrColumnNumberByName(column), format);
}

int64_t CVectorGeoLayer::AttrGetAsInt64(CVectorObjIndex* entry, int column)
{
    // 0 stands for every kind of miss, so a caller that must tell it from a stored 0 needs
    // GetAttrValue.
    if (column < 0 || !entry) return 0;
    if (column == kUidColumn) return entry->m_uid;
    if (column == kTextColumn) return plat::WToI64(AttrGetAsString(entry, column));
    if (column >= m_attrDescription.GetFieldsCount()) return 0;  // the object column and beyond
    if (!entry->HasAttributes() || LoadPart(entry, CVectorObject::PART_TAB)) return 0;
    const CAttributes* row = ReadableRow(entry, column);
    if (!row) return 0;
    switch (row->m_description->GetField(column).m_type) {
    case ATTRTYPE_INT: return row->GetInt(column);
    case ATTRTYPE_INT64:
    // A date comes back as its raw 64-bit FILETIME count, not as a calendar number.
    case ATTRTYPE_DATETIME: return row->GetInt64(column);
    case ATTRTYPE_DOUBLE: return CValue::DoubleToInt64(row->GetDouble(column));
    case ATTRTYPE_STRING:
    case ATTRTYPE_FIXSTRING: return plat::WToI64(AttrGetAsString(entry, column));
    default: return 0;
    }
}

int64_t CVectorGeoLayer::AttrGetAsInt64(CVectorObjIndex* entry, const QString& column)
{
    // An unknown name gives -1, which the numbered form turns into 0.
    return AttrGetAsInt64(entry, GetAttrColumnNumberByName(column));
}

// ---------------------------------------------------------------- iterator forms

CGisError* CVectorGeoLayer::GetAttrValueAsString(CIterator* it, int column, bool& isNull, QString& text,
                                                 const SFormatValue* format, int binaryLimit)
{
    isNull = true;
    text.clear();
    CVectorObjIndex* entry = it ? it->GetIndex() : nullptr;
    // A null iterator and one at the end are both refused with code 7; a null entry given directly
    // yields code 3.
    if (!entry) return CGisError::Error(7, u"CVectorGeoLayer::GetAttrValueAsString, invalid iterator");
    return GetAttrValueAsString(entry, column, isNull, text, format, binaryLimit);
}

CGisError* CVectorGeoLayer::GetBinaryAttrValue(CIterator* it, int column, bool& isNull, char** data, int* size)
{
    isNull = false;
    CVectorObjIndex* entry = it ? it->GetIndex() : nullptr;
    if (!entry) {
        if (data) *data = nullptr;
        if (size) *size = 0;
        return CGisError::Error(7, u"CVectorGeoLayer::GetBinaryAttrValue, invalid iterator");
    }
    return GetBinaryAttrValue(entry, column, data, size);
}

CGisError* CVectorGeoLayer::GetAttrValue(CIterator* it, int column, bool& isNull, CValue* value)
{
    isNull = true;
    CVectorObjIndex* entry = it ? it->GetIndex() : nullptr;
    if (!entry) {
        // Emptied so that a failed read doesn't leave the previous row's value with the caller.
        if (value) value->Free();
        return CGisError::Error(7, u"CVectorGeoLayer::GetAttrValue, invalid iterator");
    }
    return GetAttrValue(entry, column, isNull, value);
}

CGisError* CVectorGeoLayer::PrepareRowForWork(CVectorObjIndex* entry)
{
    // The binding is shared by all vector layers. Until one is installed the call succeeds without
    // binding anything, so success alone doesn't prove that expressions read this entry.
    return sm_prepareRowForWork ? sm_prepareRowForWork(this, entry) : nullptr;
}
