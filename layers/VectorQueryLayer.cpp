// Query layer structure: sources, base tables, columns and the objects of the primary base layer.
#include "layers/VectorQueryLayer.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/LayerExpression.h"
#include "layers/Value.h"
#include "model/attrs/Attributes.h"
#include "model/attrs/AttrsDescription.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorLayerStorage.h"
#include "platform/text/TextUtil.h"

#include <new>

using namespace Qt::StringLiterals;

// Holds a query result as parallel tables: each base table keeps a vector of entries, and the same
// index across those vectors makes up one result row. Sources may be plain layers or other
// queries; a query source contributes its own base tables, so nesting is flattened. A column
// either points to a column of a base table or carries an expression. Object calls pass to one
// primary base layer, which SetPrimaryLayer picks from the columns and whose storage is borrowed.
// Sources and columns come first, then CreateLayerExpression, then CreateColumnParseData, which
// fails without the expression.
CVectorQueryLayer::SSqlHooks CVectorQueryLayer::sm_sql;

namespace {

CVectorQueryLayer* queryOf(CVectorGeoLayer* layer)
{
    return CVectorQueryLayer::AsQuery(layer);
}

// Expressions read query sources through these.
[[maybe_unused]] const bool g_queryHooksInstalled = [] {
    // The constant exists only so that its initializer runs once and fills the hook table; its
    // value is not read here.
    CLayerExpression::SQueryLayerHooks& h = CLayerExpression::sm_queryHooks;
    h.asQueryLayer = queryOf;
    h.sourceCount = [](CVectorQueryLayer* q) { return int(q->m_sources.size()); };
    h.sourceLayer = [](CVectorQueryLayer* q, int i) -> CVectorGeoLayer* {
        return i >= 0 && size_t(i) < q->m_sources.size() ? q->m_sources[size_t(i)].m_layer : nullptr;
    };
    // Returns true with the text of a computed column, or false with the base table and column to
    // read instead. A number that GetColumn does not know is passed on unchanged, aimed at the
    // primary table, or at table 0 when there is no primary.
    h.columnExpression = [](CVectorQueryLayer* q, int column, QString* text, int* baseTable, int* baseColumn) {
        if (const CVectorQueryLayer::CColumn* c = q->GetColumn(column)) {
            if (!c->m_base) {
                *text = c->m_expression;
                return true;
            }
            *baseTable = c->m_baseIndex;
            *baseColumn = c->m_baseColumn;
            return false;
        }
        // "_uid" and "_text" of a query read those of its primary object.
        *baseTable = q->m_primaryIndex < 0 ? 0 : q->m_primaryIndex;
        *baseColumn = column;
        return false;
    };
    h.rowCount = [](CVectorQueryLayer* q) { return q->GetRowCount(); };
    h.columnType = [](CVectorQueryLayer* q, int column) { return q->GetAttrColumnType(column); };
    h.prepareRowForWork = [](CVectorQueryLayer* q, int row) { return q->PrepareRowForWork(row); };
    h.prefetchRow = [](CVectorQueryLayer* q, int row, int step) {
        if (q) q->PrefetchRow(row, step);
    };
    h.getBinaryAttrValueByPosition = [](CVectorQueryLayer* q, int row, int column, bool* isNull, char** data,
                                        int* length) {
        // Starts as null, so a call that fails before setting the flag reports a null value. The
        // caller may pass no isNull at all.
        bool n = true;
        CGisError* e = q->GetBinaryAttrValueByPosition(row, column, n, data, length);
        if (isNull) *isNull = n;
        return e;
    };
    return true;
}();

}  // namespace

CVectorQueryLayer::CVectorQueryLayer(CGisMain* gis) : CVectorGeoLayer(gis)
{
    m_type = TYPE_QUERY;
}

CVectorQueryLayer::~CVectorQueryLayer()
{
    // Runs before the base class destructor, which therefore finds m_layerStorage already null and
    // not pointing at storage that belongs to another layer.
    EmptyQueryLayer();
}

// Returns the layer to an empty state in which sources can be added again. Source layers are left
// alive, with one exception: for query type 1 the first source belongs to this query and is
// destroyed here.
void CVectorQueryLayer::EmptyQueryLayer()
{
    m_columns.clear();
    m_baseData.clear();
    m_layerExpression.reset();
    // Has to come before m_sources is cleared, since the first source is the only pointer used to
    // reach the temporary layer. Resetting m_queryType afterwards keeps a second call from taking
    // a later first source for an owned one.
    if (m_queryType == 1 && !m_sources.empty() && m_sources.front().m_layer) {
        // The grouping result's own temporary layer.
        CVectorGeoLayer* temporary = m_sources.front().m_layer;
        if (temporary->m_layerStorage) temporary->m_layerStorage->EraseSource();
        if (m_gisMain) m_gisMain->RemoveLayer(temporary);
        delete temporary;
    }
    m_sources.clear();
    m_otherSources.clear();
    m_queryType = 0;
    m_preparedRow = -1;
    m_entriesInUse = 0;
    m_deletedCount = 0;
    m_layerStorage = nullptr;  // borrowed from the primary base layer
    m_primaryIndex = -1;
    m_selection.clear();
    m_selectedCount = 0;
}

// Without an alias the layer's own name is used. Only base tables are set up, with no rows and no
// columns.
CGisError* CVectorQueryLayer::AddSource(CVectorGeoLayer* layer, const QString* alias)
{
    if (!layer) return CGisError::Error(3, u"CVectorQueryLayer::AddSource, no layer");
    try {
        m_sources.push_back({alias ? *alias : layer->m_name, layer});
        if (CVectorQueryLayer* q = AsQuery(layer)) {
            // Takes over the layers and largest uids of the nested query but not its rows. A
            // source query over three base tables adds three tables here, so base table numbers
            // and source numbers can differ.
            for (const auto& b : q->m_baseData) {
                auto d = std::make_unique<CBaseLayerData>();
                d->m_layer = b->m_layer;
                d->m_maxUid = b->m_maxUid;
                m_baseData.push_back(std::move(d));
            }
        } else {
            auto d = std::make_unique<CBaseLayerData>();
            d->m_layer = layer;
            d->m_maxUid = LargestUid(layer);
            m_baseData.push_back(std::move(d));
        }
        return nullptr;
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
}

// Takes the uid of the last entry, which is the largest only as long as the iterator runs in
// ascending uid order. An empty layer gives -1.
int64_t CVectorQueryLayer::LargestUid(CVectorGeoLayer* layer)
{
    std::unique_ptr<CIterator> it(layer->CreateIterator());
    CVectorObjIndex* last = it->Last();
    return last ? last->m_uid : -1;
}

// Copies the structure without rows or parsed expressions; CreateColumnParseData builds the latter
// for this query. m_baseIndex is copied unchanged, so m_baseData must be empty on entry or the
// columns would point at the wrong tables.
void CVectorQueryLayer::CopyBaseDataAndColumns(const CVectorQueryLayer& from)
{
    for (const auto& b : from.m_baseData) {
        auto d = std::make_unique<CBaseLayerData>();
        d->m_layer = b->m_layer;
        d->m_maxUid = b->m_maxUid;
        m_baseData.push_back(std::move(d));
    }
    for (const auto& c : from.m_columns) {
        auto copy = std::make_unique<CColumn>();
        copy->m_type = c->m_type;
        copy->m_name = c->m_name;
        copy->m_base = c->m_base;
        copy->m_baseIndex = c->m_baseIndex;
        copy->m_baseColumn = c->m_baseColumn;
        copy->m_expression = c->m_expression;
        m_columns.push_back(std::move(copy));
    }
}

// Sets up a query that shows all columns of one source. A query source hands over its tables and
// columns as they are; a plain layer becomes base table 0, with one base column for each attribute
// column in the same order.
void CVectorQueryLayer::InitFromSingleSource(CVectorGeoLayer* source, const QString& alias)
{
    m_sources.push_back({alias, source});
    if (CVectorQueryLayer* q = AsQuery(source)) {
        CopyBaseDataAndColumns(*q);
        return;
    }
    auto d = std::make_unique<CBaseLayerData>();
    d->m_layer = source;
    d->m_maxUid = LargestUid(source);
    m_baseData.push_back(std::move(d));
    const int n = source->GetAttrColumnsCount();
    for (int k = 0; k < n; ++k) {
        auto c = std::make_unique<CColumn>();
        c->m_type = source->GetAttrColumnType(k);
        c->m_name = source->GetAttrColumnName(k);
        c->m_base = true;
        c->m_baseIndex = 0;
        c->m_baseColumn = k;
        m_columns.push_back(std::move(c));
    }
}

// Pushes one entry to every base table, which keeps the vectors equally long and the row index
// common to all. Tables beyond the end of entries get null: with two tables and one entry, the
// second table's slot is null.
void CVectorQueryLayer::AppendRow(const std::vector<CVectorObjIndex*>& entries)
{
    for (size_t b = 0; b < m_baseData.size(); ++b) {
        std::vector<CVectorObjIndex*>& rows = m_baseData[b]->m_rows;
        // A full vector gets room for at least 16384 more rows at once: the first append reserves
        // 16384, and at 16384 rows the capacity rises to 32768.
        if (rows.size() == rows.capacity()) rows.reserve(rows.size() + 16384);
        rows.push_back(b < entries.size() ? entries[b] : nullptr);
    }
    ++m_entriesInUse;
}

// Returns the first match, so a layer that was added twice is found under its lower table number.
int CVectorQueryLayer::FindBaseTableIndex(const CVectorGeoLayer* layer) const
{
    for (size_t i = 0; i < m_baseData.size(); ++i)
        if (m_baseData[i]->m_layer == layer) return int(i);
    return -1;
}

CVectorGeoLayer* CVectorQueryLayer::GetBaseLayer(int base) const
{
    return base >= 0 && size_t(base) < m_baseData.size() ? m_baseData[size_t(base)]->m_layer : nullptr;
}

// Warms the cache for one row in stages. Each step reads the pointer that the step before asked
// for, so steps 0 to 3 should be called in order with other work in between; calling step 3 at
// once would wait on the very loads it is meant to hide.
void CVectorQueryLayer::PrefetchRow(int row, int step) const
{
    for (const auto& b : m_baseData) {
        if (row < 0 || size_t(row) >= b->m_rows.size()) continue;
        const CVectorObjIndex* e = b->m_rows[size_t(row)];
        if (!e) continue;
        // The fields read, not the starts of the records: they lie a cache line or more in.
        if (step == 0) {
            __builtin_prefetch(&e->m_object);
            __builtin_prefetch(&e->m_flags);
            continue;
        }
        const CVectorObject* o = e->m_object;
        if (!o) continue;
        if (step == 1) __builtin_prefetch(&o->m_attributes);
        else if (step == 2 && o->m_attributes) __builtin_prefetch(&o->m_attributes->m_row);
        else if (step == 3 && o->m_attributes) __builtin_prefetch(o->m_attributes->m_row);
    }
}

// Does the staged prefetch on its own when rows are read one after another. A repeated row does
// nothing, and a jump only records the new position, so prefetching resumes with the row after it.
void CVectorQueryLayer::ReadAhead(int row) const
{
    if (row == m_readAheadRow) return;
    const bool inOrder = row == m_readAheadRow + 1;
    m_readAheadRow = row;
    if (!inOrder) return;
    // The chain of rows ahead a step nearer each row: the entry, its object, the attribute
    // record, the cells, then the value blocks of the text and binary columns read.
    const size_t r = size_t(row);
    // Rows at five distances are handled in each call. At row 100 these are the entry of row 132,
    // the object of 124, the attribute record of 116, the cells of 108 and the value blocks of
    // 104. A given row thus moves one stage on every 8 rows, and the last after 4.
    for (size_t b = 0; b < m_baseData.size(); ++b) {
        const std::vector<CVectorObjIndex*>& rows = m_baseData[b]->m_rows;
        const size_t n = rows.size();
        if (r + 32 < n)
            if (const CVectorObjIndex* e = rows[r + 32]) {
                __builtin_prefetch(&e->m_object);
                __builtin_prefetch(&e->m_flags);
            }
        if (r + 24 < n)
            if (const CVectorObjIndex* e = rows[r + 24]; e && e->m_object) __builtin_prefetch(&e->m_object->m_attributes);
        if (r + 16 < n)
            if (const CVectorObjIndex* e = rows[r + 16]; e && e->m_object && e->m_object->m_attributes)
                __builtin_prefetch(&e->m_object->m_attributes->m_row);
        if (r + 8 < n)
            if (const CVectorObjIndex* e = rows[r + 8]; e && e->m_object && e->m_object->m_attributes)
                __builtin_prefetch(e->m_object->m_attributes->m_row);
        if (r + 4 >= n) continue;
        const CVectorObjIndex* e = rows[r + 4];
        const CAttributes* a = e && e->m_object ? e->m_object->m_attributes : nullptr;
        if (!a || !a->m_row || !a->m_description) continue;
        for (const auto& c : m_columns) {
            // Keeps only columns stored in this table with variable-length values. The column
            // number and kind are also tested against the record's own description, because
            // GetVariableData is called with that number.
            if (!c->m_base || size_t(c->m_baseIndex) != b || !CAttrField::IsVariableType(uint32_t(c->m_type)) ||
                c->m_baseColumn < 0 || c->m_baseColumn >= a->m_description->GetFieldsCount() ||
                !a->m_description->GetField(c->m_baseColumn).IsVariable())
                continue;
            __builtin_prefetch(a->GetVariableData(c->m_baseColumn));
        }
    }
}

// Null can mean a bad table number, a bad row number or a row with no entry in this table; callers
// cannot tell these apart.
CVectorObjIndex* CVectorQueryLayer::GetRowEntry(int base, int row) const
{
    if (base < 0 || size_t(base) >= m_baseData.size()) return nullptr;
    const std::vector<CVectorObjIndex*>& rows = m_baseData[size_t(base)]->m_rows;
    return row >= 0 && size_t(row) < rows.size() ? rows[size_t(row)] : nullptr;
}

// Replaces an entry in place and ignores positions out of range. It does not add rows; that is
// left to AppendRow, which extends all tables together.
void CVectorQueryLayer::SetRowEntry(int base, int row, CVectorObjIndex* entry)
{
    if (base < 0 || size_t(base) >= m_baseData.size()) return;
    std::vector<CVectorObjIndex*>& rows = m_baseData[size_t(base)]->m_rows;
    if (row >= 0 && size_t(row) < rows.size()) rows[size_t(row)] = entry;
}

CVectorGeoLayer* CVectorQueryLayer::ServedLayer(CVectorGeoLayer* layer)
{
    // A query of queries still ends at a vector layer: base tables hold vector layers only.
    CVectorQueryLayer* q = AsQuery(layer);
    return q ? q->GetPrimaryLayer() : layer;
}

const CVectorQueryLayer::CColumn* CVectorQueryLayer::GetColumn(int column) const
{
    return column >= 0 && size_t(column) < m_columns.size() ? m_columns[size_t(column)].get() : nullptr;
}

// Counts up until no column has the name, ignoring case. "Name" becomes "Name_1" and then
// "Name_2", and "Code19" becomes "Code20". Leading zeros in the number are lost: "A007" becomes
// "A8".
QString CVectorQueryLayer::GetUniqueColumnName(const QString& name) const
{
    auto used = [this](const QString& n) {
        for (const auto& c : m_columns)
            if (plat::EqualsNoCase(c->m_name, n)) return true;
        return false;
    };
    QString current = name;
    while (used(current)) {
        qsizetype digits = 0;
        while (digits < 6 && digits < current.size() && current[current.size() - 1 - digits].isDigit()) ++digits;
        const QString tail = current.right(digits);
        // At most six trailing digits are read, so the number stays well within int. A tail of
        // 999999 is not counted up but gets a suffix: "X999999" becomes "X999999_1".
        if (digits == 0 || tail == u"999999"_s) {
            current += u"_1"_s;
        } else {
            current = plat::Format(u"%s%d", current.left(current.size() - digits), tail.toInt() + 1);
        }
    }
    return current;
}

CGisError* CVectorQueryLayer::CreateLayerExpression()
{
    if (CGisError* e = InitExpression()) return e;
    try {
        auto expression = std::make_unique<CLayerExpression>(m_gisMain);
        // Sources go in as they were given, not as flattened base tables, so a nested query is
        // added as a query under its alias.
        for (const CSourceLayer& s : m_sources)
            if (CGisError* e = expression->AddSource(s.m_layer, s.m_alias, QString())) return e;
        expression->FinalizeAddSource();
        // Stored only after every source was accepted, so a failure in this block leaves the
        // previous m_layerExpression in place.
        m_layerExpression = std::move(expression);
        return nullptr;
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
}

// The first base column of object type, in column order, decides the primary layer; computed
// object columns do not count. It relies on the column types being set, and must run again when
// the columns change. If no column qualifies there is no primary layer, and m_projection keeps its
// earlier value.
void CVectorQueryLayer::SetPrimaryLayer()
{
    m_layerStorage = nullptr;
    m_primaryIndex = -1;
    for (const auto& c : m_columns) {
        if (!c->m_base || c->m_type != ATTRTYPE_GEOOBJ) continue;
        CVectorGeoLayer* base = GetBaseLayer(c->m_baseIndex);
        if (!base) continue;
        m_primaryIndex = c->m_baseIndex;
        m_layerStorage = base->m_layerStorage;
        m_projection = base->m_projection;
        return;
    }
}

// Parses each computed column and finds its type by evaluating it on row 0. The type therefore
// comes from a sample value, not from the expression text.
CGisError* CVectorQueryLayer::CreateColumnParseData()
{
    if (!m_layerExpression) return CGisError::Error(7, u"CVectorQueryLayer::CreateColumnParseData not define m_layerExpression");
    // Without rows the expressions are still parsed (and typed as strings).
    const bool rows = !m_baseData.empty() && !m_baseData.front()->m_rows.empty() && GetRowCount() > 0;
    if (rows) {
        // Row 0 may have been excluded: it is bound whatever it holds.
        for (CLayerExpression* x : {m_layerExpression.get(), GetLayerExpressionBase()}) {
            if (!x) continue;
            x->PrepareForIndexLoad();
            // LoadIndex receives just the entry and no table number, so the entries must follow
            // PrepareForIndexLoad in base table order. Calling front() on every table relies on
            // all vectors having the same length, as only the first was tested for rows.
            for (const auto& b : m_baseData) x->LoadIndex(b->m_rows.front());
        }
        // Records that the expressions are now bound to row 0.
        m_preparedRow = 0;
    }
    for (const auto& c : m_columns) {
        if (c->m_base) {
            // The type is read again from the base layer; if that layer is not found, the column
            // keeps the type it had.
            if (CVectorGeoLayer* base = GetBaseLayer(c->m_baseIndex)) c->m_type = base->GetAttrColumnType(c->m_baseColumn);
            continue;
        }
        c->m_parsed.reset();
        CLayerExpressionParseData* parsed = nullptr;
        if (const int status = m_layerExpression->GetParseData(c->m_expression, &parsed, nullptr))
            return CGisError::Error(7, u"CVectorQueryLayer::CreateColumnParseData parse error Code - %d", status);
        // The column owns the parse data from here on, so the error returns below do not leak it.
        // The raw pointer stays valid for the evaluation.
        c->m_parsed.reset(parsed);
        if (!rows) {
            c->m_type = ATTRTYPE_STRING;
            continue;
        }
        CValue value;
        const int status = m_layerExpression->EvaluateParseData(parsed, &value);
        // Status 2 is not treated as a failure: the column becomes a string and the loop goes on.
        // Other nonzero statuses end the whole call.
        if (status == 2) {
            c->m_type = ATTRTYPE_STRING;
            continue;
        }
        if (status != 0)
            return CGisError::Error(7, u"CVectorQueryLayer::CreateColumnParseData EvaluateParseData return %d", status);
        // A number gives a double column and a 64-bit integer keeps its own type. A value of a
        // kind not listed leaves m_type as it was.
        switch (value.GetType()) {
        case EXPR_TERM_NUMBER: c->m_type = ATTRTYPE_DOUBLE; break;
        case EXPR_TERM_STRING: c->m_type = ATTRTYPE_STRING; break;
        case EXPR_TERM_OBJECT: c->m_type = ATTRTYPE_GEOOBJ; break;
        case EXPR_TERM_INT64: c->m_type = ATTRTYPE_INT64; break;
        case EXPR_TERM_DATETIME: c->m_type = ATTRTYPE_DATETIME; break;
        default: break;
        }
    }
    return nullptr;
}

// ---- Column description ---------------------------------------------------------------------
// A number outside the columns answers like an unknown column.

int CVectorQueryLayer::GetAttrColumnsCount()
{
    return int(m_columns.size());
}

int CVectorQueryLayer::GetAttrColumnNumberByName(const QString& name)
{
    // Tested before the columns, so a real column called "_uid" cannot be reached by name.
    if (plat::EqualsNoCase(name, u"_uid")) return kUidColumn;
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (plat::EqualsNoCase(m_columns[i]->m_name, name)) return int(i);
    return -1;
}

QString CVectorQueryLayer::GetAttrColumnName(int column)
{
    if (column == kUidColumn) return u"_uid"_s;
    if (column == kTextColumn) return u"_text"_s;
    const CColumn* c = GetColumn(column);
    return c ? c->m_name : QString();
}

int CVectorQueryLayer::GetAttrColumnType(int column)
{
    if (column == kUidColumn) return ATTRTYPE_INT64;
    if (column == kTextColumn) return ATTRTYPE_STRING;
    const CColumn* c = GetColumn(column);
    return c ? c->m_type : 0;
}

int CVectorQueryLayer::GetAttrColumnSize(int column)
{
    const CColumn* c = GetColumn(column);
    CVectorGeoLayer* base = c && c->m_base ? GetBaseLayer(c->m_baseIndex) : nullptr;
    // Only base columns have a size to ask for; computed and unknown columns give 0.
    return base ? base->GetAttrColumnSize(c->m_baseColumn) : 0;
}

QString CVectorQueryLayer::GetAttrColumnDescription(int column)
{
    const CColumn* c = GetColumn(column);
    CVectorGeoLayer* base = c && c->m_base ? GetBaseLayer(c->m_baseIndex) : nullptr;
    return base ? base->GetAttrColumnDescription(c->m_baseColumn) : QString();
}

bool CVectorQueryLayer::IsAttrColumnReadOnly(int column)
{
    if (column == kUidColumn) return true;
    const CColumn* c = GetColumn(column);
    CVectorGeoLayer* base = c && c->m_base ? GetBaseLayer(c->m_baseIndex) : nullptr;
    // Computed columns have no base cell to write to, so they count as read-only, as do unknown
    // numbers.
    return base ? base->IsAttrColumnReadOnly(c->m_baseColumn) : true;
}

bool CVectorQueryLayer::IsAttrColumnHasExpression(int column)
{
    const CColumn* c = GetColumn(column);
    return c && !c->m_base;
}

// ---- Objects through the primary base layer --------------------------------------------------

CVectorObjIndex* CVectorQueryLayer::GetObjectById(int64_t uid) const
{
    CVectorGeoLayer* primary = GetPrimaryLayer();
    // Searches the whole primary layer, so it can return an object that no row of this query
    // holds.
    return primary ? primary->GetObjectById(uid) : nullptr;
}

CGisError* CVectorQueryLayer::LoadObject(CVectorObjIndex* entry, int parts)
{
    CVectorGeoLayer* primary = GetPrimaryLayer();
    if (!primary)
        return CGisError::Error(3, u"CVectorQueryLayer::LoadObject, layer %s does not have a primary geo layer", m_name);
    return primary->LoadObject(entry, parts);
}

// Creates the object in the primary layer and then appends a row for it, with null entries for the
// other base tables.
CVectorObject* CVectorQueryLayer::CreateNewObject(int64_t uid, void* source, int parts)
{
    CVectorGeoLayer* primary = GetPrimaryLayer();
    if (!primary) return nullptr;
    CVectorObject* object = primary->CreateNewObject(uid, source, parts);
    if (!object) return nullptr;
    try {
        std::vector<CVectorObjIndex*> row(m_baseData.size(), nullptr);
        row[size_t(m_primaryIndex)] = object->m_entry;
        AppendRow(row);
    } catch (const std::bad_alloc&) {
        return object;
    }
    CBaseLayerData& d = *m_baseData[size_t(m_primaryIndex)];
    // The maximum only rises: with 40 stored, a new uid 35 leaves it at 40 and 41 raises it to 41.
    d.m_maxUid = std::max(d.m_maxUid, object->m_entry->m_uid);
    return object;
}

void CVectorQueryLayer::DeleteObjectIndex(CVectorObjIndex* entry)
{
    CVectorGeoLayer* primary = GetPrimaryLayer();
    if (!primary) return;
    // After this call the entry is used only as a pointer value to compare with, and is not
    // dereferenced.
    primary->DeleteObjectIndex(entry);
    std::vector<CVectorObjIndex*>& rows = m_baseData[size_t(m_primaryIndex)]->m_rows;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r] != entry) continue;
        // The same index is erased from every table, not just the primary one; otherwise later
        // rows would pair entries of different results.
        for (auto& b : m_baseData) b->m_rows.erase(b->m_rows.begin() + qsizetype(r));
        --m_entriesInUse;
        // Rows behind the erased one move down by one, so a prepared row at or after it is no
        // longer valid. With row 5 prepared, erasing row 3 resets it, while erasing row 7 does
        // not.
        if (m_preparedRow >= int(r)) m_preparedRow = -1;
        break;
    }
}

// Covers all base tables, since columns can read from any of them, and stops at the first error. A
// layer present as two base tables gets two calls, matched by two in EndReadMode.
CGisError* CVectorQueryLayer::BeginReadMode()
{
    for (const auto& b : m_baseData)
        if (CGisError* e = b->m_layer->BeginReadMode()) return e;
    return nullptr;
}

void CVectorQueryLayer::EndReadMode()
{
    for (const auto& b : m_baseData) b->m_layer->EndReadMode();
}
