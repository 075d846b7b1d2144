/*
 * Resolves the column names of an expression text to cells of vector layers and evaluates the
 * parsed text for one row per base layer. Sources are added first, then FinalizeAddSource expands
 * query layers down to vector layers, the bases. Parsing stores a pair of base and column for each
 * reference; evaluation follows the pair to the row bound by PrepareForIndexLoad and LoadIndex. It
 * runs on the prepared plan when that can be acquired, else on a copy of the term tree. Bound
 * rows, the lists of the current parse and the pairs in use are members, so parses and evaluations
 * of one object share them.
 */
#include "layers/LayerExpression.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/AttrField.h"
#include "model/attrs/Attributes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "platform/text/TextUtil.h"

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

// The only way from here to query layers. Each hook is tested before use: without them a query
// source expands to no bases and its columns are not found.
CLayerExpression::SQueryLayerHooks CLayerExpression::sm_queryHooks;

// ---- The layer's own expression ------------------------------------------------------------

namespace {
// Binds a single row, which suits a layer's own expression: its one source is the layer itself. A
// layer without an expression is left alone, without an error.
CGisError* BindRow(CVectorGeoLayer* layer, CVectorObjIndex* entry)
{
    if (CLayerExpression* expression = layer->GetLayerExpressionBase()) {
        expression->PrepareForIndexLoad();
        expression->LoadIndex(entry);
    }
    return nullptr;
}
// Rows of vector layers bind to their layer expressions.
[[maybe_unused]] const bool g_rowBindingInstalled = [] {
    // Set while the constant is initialised, so no caller has to install the binding.
    CVectorGeoLayer::sm_prepareRowForWork = BindRow;
    return true;
}();
}  // namespace

CGisError* CVectorGeoLayer::InitExpression()
{
    try {
        auto expression = std::make_unique<CLayerExpression>(m_gisMain);
        if (CGisError* e = expression->AddSource(this, QString()))
            return e;
        expression->FinalizeAddSource();
        // Replaced only once the new expression is complete; on an error the layer keeps the one
        // it had.
        m_layerExpression = std::move(expression);
        return nullptr;
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
}

CLayerExpression::CLayerExpression(CGisMain* gis) : m_gis(gis) {}

CLayerExpression::~CLayerExpression() = default;

// ---- Sources -------------------------------------------------------------------------------

CGisError* CLayerExpression::AddSource(const QString& layerName, const QString& alias)
{
    // An abstract expression only notes the names: no layer is looked up and the source has none.
    if (m_abstract) {
        SSource s;
        s.alias = alias;
        s.name = layerName;
        m_sources.push_back(s);
        return nullptr;
    }
    CGeoLayer* layer = m_gis ? m_gis->GetLayerByName(layerName) : nullptr;
    if (!layer)
        return CGisError::Error(200, u"Слой %s не найден!", layerName);
    if (layer->GetType() != CGeoLayer::TYPE_VECTOR && layer->GetType() != CGeoLayer::TYPE_QUERY)
        return CGisError::Error(200, u"Слой \"%s\" не векторный!", layer->m_name);
    return AddSource(static_cast<CVectorGeoLayer*>(layer), alias, QString());
}

CGisError* CLayerExpression::AddSource(CVectorGeoLayer* layer, const QString& alias, const QString& name)
{
    if (!m_abstract) {
        // A null layer adds no source and is no error, so later sources move up by one.
        if (!layer)
            return nullptr;
        if (layer->GetType() != CGeoLayer::TYPE_VECTOR && layer->GetType() != CGeoLayer::TYPE_QUERY)
            return CGisError::Error(200, u"Слой \"%s\" не векторный!", layer->m_name);
    }
    SSource s;
    s.alias = alias;
    s.name = name;
    s.layer = layer;
    m_sources.push_back(s);
    return nullptr;
}

void CLayerExpression::FinalizeAddSource()
{
    if (m_abstract)
        return;
    // Taken before the loop because Expand appends to the same list. With a vector layer A and a
    // query Q over B and C, the sources become A, Q, B, C with parents -1, -1, 1, 1, and the bases
    // A, B, C.
    m_topLevelSources = int(m_sources.size());
    for (int i = 0; i < m_topLevelSources; ++i) {
        m_sources[size_t(i)].parent = -1;
        Expand(i);
    }
    m_sourceLimit = int(m_sources.size());
}

void CLayerExpression::Expand(int source)
{
    // The expansion goes depth first, so the bases below one source lie side by side from this
    // index on. In the example of A and Q, the value is 0 for A and 1 for Q.
    m_sources[size_t(source)].firstBase = int(m_bases.size());
    CVectorGeoLayer* layer = m_sources[size_t(source)].layer;
    if (!layer)
        return;
    if (layer->GetType() == CGeoLayer::TYPE_VECTOR) {
        m_bases.push_back({layer, nullptr});
        return;
    }
    const SQueryLayerHooks& q = sm_queryHooks;
    CVectorQueryLayer* query = q.asQueryLayer ? q.asQueryLayer(layer) : nullptr;
    if (!query || !q.sourceCount || !q.sourceLayer)
        return;
    const int n = q.sourceCount(query);
    for (int k = 0; k < n; ++k) {
        SSource s;
        s.layer = q.sourceLayer(query, k);
        s.parent = source;
        // May move the whole list, which is why sources are passed by index and not by reference.
        m_sources.push_back(s);
        Expand(int(m_sources.size()) - 1);
    }
}

// Limits name lookup to the first n sources; 0 lifts the limit again.
void CLayerExpression::SetSourceLimit(int n) { m_sourceLimit = n == 0 ? int(m_sources.size()) : n; }

CVectorGeoLayer* CLayerExpression::GetBaseSourceLayer(int i) const
{
    if (i < 0 || size_t(i) >= m_bases.size())
        throw std::invalid_argument("CLayerExpression::GetBaseSourceLayer");
    return m_bases[size_t(i)].layer;
}

// ---- Columns -------------------------------------------------------------------------------

int CLayerExpression::FindColumn(const QString& name, int* source, int* column, int parent) const
{
    // The result is 0 with source and column set, 4 when no column matches and 5 when more than
    // one does. An abstract expression takes any name as column 0 of source 0.
    if (m_abstract) {
        *source = 0;
        *column = 0;
        return 0;
    }
    if (m_sourceLimit <= 0)
        return 4;
    bool found = false;
    const int limit = std::min<int>(m_sourceLimit, int(m_sources.size()));
    for (int j = 0; j < limit; ++j) {
        const SSource& s = m_sources[size_t(j)];
        // Looks at one level only: -1 stands for the sources the caller added, a query's index for
        // the sources below it.
        if (s.parent != parent || !s.layer)
            continue;
        const int n = s.layer->GetAttrColumnsCount();
        for (int step = 0; step < n + 2; ++step) {
            // Two steps follow the attribute columns: with 3 of them, steps 0 to 2 are attributes,
            // 3 is the uid and 4 the text.
            const int k = step < n ? step : step == n ? kUidColumn : kTextColumn;
            const QString columnName = s.layer->GetAttrColumnName(k);
            if (columnName.isEmpty())
                continue;
            // Texts that differ in length never match: the qualified names are built only for
            // a name of their length.
            const auto qualified = [&](const QString& prefix) {
                return name.size() == prefix.size() + 1 + columnName.size() &&
                       plat::EqualsNoCase(name, prefix + u'.' + columnName);
            };
            // A column answers to its bare name, to layer.column and, if there is an alias, to
            // alias.column, in any letter case.
            const bool match = plat::EqualsNoCase(name, columnName) || qualified(s.layer->m_name) ||
                               (!s.alias.isEmpty() && qualified(s.alias));
            if (!match)
                continue;
            // The search goes on after a first match just to notice this: a bare name held by two
            // sources has to be qualified.
            if (found)
                return 5;
            found = true;
            *source = j;
            *column = k;
        }
    }
    return found ? 0 : 4;
}

int CLayerExpression::ParseColumn(CExpressionTerm* term, int parent)
{
    int source = 0, column = 0;
    if (const int status = FindColumn(term->GetText(), &source, &column, parent))
        return status;
    // Only columns written in the outer text are noted for aggregation, not those met inside a
    // query column's expression.
    if (parent == -1)
        m_collectAggregation.push_back({source, column, term->GetAggregationFlag()});
    if (m_abstract)
        return 0;
    const SSource& s = m_sources[size_t(source)];
    CLayerExpressionParseData::SOptimize pair{s.firstBase, column};
    if (s.layer->GetType() == CGeoLayer::TYPE_QUERY) {
        const SQueryLayerHooks& q = sm_queryHooks;
        CVectorQueryLayer* query = q.asQueryLayer ? q.asQueryLayer(s.layer) : nullptr;
        if (!query || !q.columnExpression)
            return 4;
        QString text;
        int baseTable = 0, baseColumn = 0;
        // Such a column is an expression itself. Its text is parsed into this same term with the
        // query as parent, which leads back here for each of its names and so works for nested
        // queries too.
        if (q.columnExpression(query, column, &text, &baseTable, &baseColumn)) {
            // Its column names are looked up among the query's own expanded sources.
            const QString name = term->GetText();
            const int status = term->ParseString(text, source, nullptr);
            // Puts back the query column's name in place of whatever the nested parse left as
            // text.
            if (status == 0)
                term->SetText(name);
            return status;
        }
        // The query counts its tables from 0, so its first base is added: for Q with bases from 1,
        // table 1 becomes base 2, which is C.
        pair = {baseTable + s.firstBase, baseColumn};
    }
    // The term keeps its place in the pair list, and GetValue finds the cell by it. A column named
    // twice gets two pairs.
    term->m_code = int(m_collectOptimize.size());
    m_collectOptimize.push_back(pair);
    return 0;
}

// ---- Parsing and evaluation ----------------------------------------------------------------

int CLayerExpression::GetParseData(const QString& text, CLayerExpressionParseData** out,
                                   CExpressionTerm::SParseParams* params)
{
    // On success the caller owns the result; on failure it is null. Without an output pointer the
    // text is only checked.
    if (out)
        *out = nullptr;
    try {
        auto data = std::make_unique<CLayerExpressionParseData>();
        data->m_root = new CExpressionTerm(this);
        // ParseColumn fills these lists while ParseString runs. They are emptied first because a
        // failed parse leaves its entries behind.
        m_collectOptimize.clear();
        m_collectAggregation.clear();
        if (const int status = data->m_root->ParseString(text, -1, params))
            return status;
        data->m_optimize = m_collectOptimize;
        data->m_aggregation = m_collectAggregation;
        // The pairs hold indexes into this object's bases, so evaluation refuses data that belongs
        // to another expression.
        data->m_owner = this;
        data->m_plan = CExpressionPlan::Build(data->m_root);
        m_collectOptimize.clear();
        m_collectAggregation.clear();
        if (!out)
            return 0;
        *out = data.release();
        return 0;
    } catch (const std::bad_alloc&) {
        return 8;
    } catch (CGisError*) {
        return 8;
    }
}

// Works on the caller's copy, which takes the results, so the parsed tree stays as it was for the
// next row.
int CLayerExpression::EvaluateCopy(CLayerExpressionParseData* data, CExpressionTerm& copy)
{
    // An evaluation may nest in another one of this expression (a query's expression column).
    const auto* previous = m_inUse;
    // Terms reach their columns through this pointer; GetValue throws while it is null.
    m_inUse = &data->m_optimize;
    m_optimizationCounter = 0;
    const int status = copy.Evaluate();
    m_inUse = previous;
    return status;
}

CExpressionPlan* CLayerExpression::AcquirePlan(CLayerExpressionParseData* data) const
{
    CExpressionPlan* plan = data->m_plan.get();
    // A plan counts only for the root it was built from. Null is no error: the caller then
    // evaluates a copy of the tree.
    if (!sm_prepared || !plan || plan->Root() != data->m_root || !plan->Acquire())
        return nullptr;
    return plan;
}

// The plan must have been acquired and must stay so until its result is read.
int CLayerExpression::EvaluatePlan(CLayerExpressionParseData* data, CExpressionPlan& plan)
{
    const auto* previous = m_inUse;
    m_inUse = &data->m_optimize;
    m_optimizationCounter = 0;
    const int status = plan.Evaluate();
    m_inUse = previous;
    return status;
}

namespace {
// Hands the plan back however the evaluation ends.
struct SPlanHold {
    CExpressionPlan* plan;
    ~SPlanHold()
    {
        if (plan)
            plan->Release();
    }
};
}  // namespace

// Evaluates the text as a condition on the bound rows: 0 is true and 1 false. A status of 1 from
// the evaluation itself is turned into 11 so that it cannot pass for false. 7 means that the data
// cannot be used here, 8 that an exception was caught; other codes, such as 2 for null, pass
// through.
int CLayerExpression::EvaluateParseData(CLayerExpressionParseData* data)
{
    if (m_abstract || !data || data->m_owner != this || !data->m_root)
        return 7;
    if (CExpressionPlan* plan = AcquirePlan(data)) {
        // Declared outside the try block, so the plan is released only after its result was read
        // or an exception handled.
        SPlanHold hold{plan};
        try {
            const int status = EvaluatePlan(data, *plan);
            if (status == 1)
                return 11;
            if (status != 0)
                return status;
            return plan->Result().GetAsBool() ? 0 : 1;
        } catch (const std::bad_alloc&) {
            return 8;
        } catch (CGisError*) {
            return 8;
        }
    }
    try {
        CExpressionTerm copy(*data->m_root);
        const int status = EvaluateCopy(data, copy);
        if (status == 1)
            return 11;  // a failed function or an empty group is not a false condition
        if (status != 0)
            return status;
        return copy.GetAsBool() ? 0 : 1;
    } catch (const std::bad_alloc&) {
        return 8;
    } catch (CGisError*) {
        return 8;
    }
}

// Evaluates the text to a value, which is emptied first and filled only on success. With a null
// pointer only the status is wanted.
int CLayerExpression::EvaluateParseData(CLayerExpressionParseData* data, CValue* value)
{
    if (m_abstract || !data || data->m_owner != this || !data->m_root)
        return 7;
    if (value)
        value->Free();
    // An empty expression succeeds and leaves the value empty.
    if (data->m_root->m_children.empty())
        return 0;
    if (CExpressionPlan* plan = AcquirePlan(data)) {
        SPlanHold hold{plan};
        try {
            // Status 2, null, is a result here and not a failure, unlike in the condition form.
            const int status = EvaluatePlan(data, *plan);
            if (status != 0 && status != 2)
                return status;
            CValue result;
            int counter = 0;
            if (!plan->Result().GetValue(&result, &counter))
                return 11;
            if (value)
                result.CopyTo(value);
            return 0;
        } catch (const std::bad_alloc&) {
            return 8;
        } catch (CGisError*) {
            return 8;
        }
    }
    try {
        CExpressionTerm copy(*data->m_root);
        const int status = EvaluateCopy(data, copy);
        if (status != 0 && status != 2)
            return status;
        // After evaluation the tree's result is its last child; without one there is nothing to
        // return.
        if (copy.m_children.empty())
            return 11;
        CValue result;
        int counter = 0;
        if (!copy.m_children.back()->GetValue(&result, &counter))
            return 11;
        if (value)
            result.CopyTo(value);
        return 0;
    } catch (const std::bad_alloc&) {
        return 8;
    } catch (CGisError*) {
        return 8;
    }
}

// Called for a column term during evaluation. It fills the term and returns 0, or returns 2 for
// null and 6 when the layer reports an error. An index outside the pairs or bases throws.
int CLayerExpression::GetValue(CExpressionTerm* term)
{
    const int index = term->m_code;
    if (!m_inUse || index < 0 || size_t(index) >= m_inUse->size())
        throw std::invalid_argument("CLayerExpression::GetValue reference");
    const CLayerExpressionParseData::SOptimize& o = (*m_inUse)[size_t(index)];
    if (o.base < 0 || size_t(o.base) >= m_bases.size())
        throw std::invalid_argument("CLayerExpression::GetValue base");
    const SSourceBase& base = m_bases[size_t(o.base)];
    CVectorObjIndex* entry = base.entry;
    // No row is bound to this base, so all its columns read as null.
    if (!entry) {
        term->Free();
        return 2;
    }
    // The short way for loaded number cells; whatever it turns down goes through the layer's
    // general reader below.
    if (ReadNumberCell(base.layer, entry, o.column, term))
        return 0;
    bool isNull = true;
    if (base.layer->GetAttrValue(base.entry, o.column, isNull, term))
        return 6;
    return isNull ? 2 : 0;
}

namespace {
// The cell of a loaded row's number column (int, int64 or double) and its type; null otherwise.
const char* NumberCell(const CVectorGeoLayer* layer, const CVectorObjIndex* entry, int column, int* type)
{
    // Refuses columns outside the attribute fields and rows not in memory; nothing is loaded here.
    if (!entry || column < 0 || column >= layer->m_attrDescription.GetFieldsCount() || !entry->HasAttributes() ||
        !(entry->m_flags & VOI_TAB_LOADED) || !entry->m_object)
        return nullptr;
    const CAttributes* row = entry->m_object->m_attributes;
    // Checked again against the row's own description, since the type and the cell are taken from
    // that one and not from the layer's.
    if (!row || !row->m_row || !row->m_description || row->m_unreadable || column >= row->m_description->GetFieldsCount())
        return nullptr;
    *type = int(row->m_description->GetField(column).m_type);
    if (*type != ATTRTYPE_INT && *type != ATTRTYPE_INT64 && *type != ATTRTYPE_DOUBLE)
        return nullptr;
    return row->GetCell(column);
}
}  // namespace

bool CLayerExpression::ReadNumberCell(CVectorGeoLayer* layer, CVectorObjIndex* entry, int column, CValue* value)
{
    int type = 0;
    const char* cell = NumberCell(layer, entry, column, &type);
    if (!cell)
        return false;
    // Init without its calls where the value holds no block and no text to release.
    const bool plain = value->m_type != EXPR_TERM_OBJECT && value->m_type != EXPR_TERM_BINARY && value->m_text.isNull();
    if (type == ATTRTYPE_INT64) {
        int64_t v;
        // The cell is a plain byte pointer with no promised alignment, so the number is copied out
        // and not read through a cast.
        std::memcpy(&v, cell, 8);
        // Init runs only where something may have to be released. Type and number are set after it
        // in either case, so both ways end in the same state.
        if (!plain)
            value->Init(v);
        value->m_type = EXPR_TERM_INT64;
        value->m_value.m_int64 = v;
        return true;
    }
    double v;
    if (type == ATTRTYPE_INT) {
        int32_t i;
        std::memcpy(&i, cell, 4);
        // Exact, since a double holds every 32-bit integer.
        v = double(i);
    } else {
        std::memcpy(&v, cell, 8);
    }
    if (!plain)
        value->Init(v);
    value->m_type = EXPR_TERM_NUMBER;
    value->m_value.m_double = v;
    return true;
}

namespace {
bool ReadNumberAt(const CVectorGeoLayer* layer, const CVectorObjIndex* entry, int column, double* value)
{
    int type = 0;
    const char* cell = NumberCell(layer, entry, column, &type);
    if (!cell)
        return false;
    if (type == ATTRTYPE_INT) {
        int32_t i;
        std::memcpy(&i, cell, 4);
        *value = double(i);
        return true;
    }
    if (type == ATTRTYPE_DOUBLE) {
        std::memcpy(value, cell, 8);
        return true;
    }
    // An int64 cell ends here, because a double cannot hold each one: 2^53 + 1 would become 2^53.
    // The output is untouched and the caller has to read the value another way.
    return false;
}
}  // namespace

// Reads like GetValue but without a term, and answers false where GetValue would throw.
bool CLayerExpression::ReadNumber(int reference, double* value) const
{
    if (!m_inUse || reference < 0 || size_t(reference) >= m_inUse->size())
        return false;
    const CLayerExpressionParseData::SOptimize& o = (*m_inUse)[size_t(reference)];
    if (o.base < 0 || size_t(o.base) >= m_bases.size())
        return false;
    return ReadNumberAt(m_bases[size_t(o.base)].layer, m_bases[size_t(o.base)].entry, o.column, value);
}

bool CLayerExpression::ReadNumberOf(const CLayerExpressionParseData& data, int reference, const CVectorObjIndex* entry,
                                    double* value) const
{
    if (reference < 0 || size_t(reference) >= data.m_optimize.size())
        return false;
    const CLayerExpressionParseData::SOptimize& o = data.m_optimize[size_t(reference)];
    // The entry is given directly, so no row has to be bound and no evaluation has to run. One
    // entry can stand for one base only, hence just base 0.
    if (o.base != 0 || m_bases.empty())
        return false;
    return ReadNumberAt(m_bases.front().layer, entry, o.column, value);
}

// ---- Rows ----------------------------------------------------------------------------------

void CLayerExpression::PrepareForIndexLoad()
{
    // Starts the count over, so the next LoadIndex fills base 0. Bases that get no row afterwards
    // read as null.
    m_loadedBases = 0;
    for (SSourceBase& b : m_bases) b.entry = nullptr;
}

void CLayerExpression::LoadIndex(CVectorObjIndex* entry)
{
    if (m_abstract || size_t(m_loadedBases) >= m_bases.size())
        return;
    // The n-th call binds the n-th base, so rows must come in the order of expansion: for A and Q
    // over B and C, a row of A, then B, then C. Further rows are ignored.
    m_bases[size_t(m_loadedBases++)].entry = entry;
}

CVectorObjIndex** CLayerExpression::GetIndexVector() const
{
    if (m_sources.empty() || m_abstract)
        return nullptr;
    // Belongs to the caller, who frees it with delete[]. The extra last element is never set and
    // must not be read.
    auto* entries = new (std::nothrow) CVectorObjIndex*[m_bases.size() + 1];
    if (!entries)
        return nullptr;
    for (size_t i = 0; i < m_bases.size(); ++i) entries[i] = m_bases[i].entry;
    return entries;
}

void CLayerExpression::SetIndexVector(CVectorObjIndex** entries)
{
    if (!entries)
        return;
    // Expects at least one element per base, in base order, as GetIndexVector gives them. The
    // LoadIndex count does not change.
    for (size_t i = 0; i < m_bases.size(); ++i) m_bases[i].entry = entries[i];
}

void CLayerExpression::SetParamForAggregateFunctions(CVectorQueryLayer* layer, int* rows, int first, int last)
{
    m_aggregateLayer = layer;
    // Only the pointer is kept, so the array must live as long as evaluations may use it.
    m_aggregateRows = rows;
    m_aggregateFirst = first;
    m_aggregateLast = last;
}

void CLayerExpression::GetParamForAggregateFunctions(CVectorQueryLayer** layer, int** rows, int* first,
                                                     int* last) const
{
    // Outputs the caller does not want may be null.
    if (layer) *layer = m_aggregateLayer;
    if (rows) *rows = m_aggregateRows;
    if (first) *first = m_aggregateFirst;
    if (last) *last = m_aggregateLast;
}
