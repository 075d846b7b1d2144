// An expression bound to the columns of one or more layers: column names resolve once, at
// parse time, to (base layer, column) pairs; evaluation then reads the current row's cells.
// A query layer given as a source expands into the vector layers it is built on.
#pragma once
#include "layers/LayerExpressionParseData.h"
#include "layers/expr/ExpressionTerm.h"

#include <QString>
#include <vector>

class CGisError;
class CGisMain;
class CVectorGeoLayer;
class CVectorObjIndex;
class CVectorQueryLayer;

class CLayerExpression {
public:
    static constexpr int kUidColumn = 0x70000000;
    static constexpr int kTextColumn = 0x70000001;

    struct SSource {
        QString alias;
        QString name;                     // only in abstract mode
        CVectorGeoLayer* layer = nullptr;  // kind 1 or 3; null in abstract mode
        int firstBase = 0;
        int parent = -1;  // the query-layer source whose expansion produced this one
    };
    struct SSourceBase {
        CVectorGeoLayer* layer = nullptr;  // always a vector layer
        CVectorObjIndex* entry = nullptr;  // the current row's object, or null
    };

    // What expressions read of query layers. Unset, a query source expands to nothing and
    // sub-query results and aggregates read no rows.
    struct SQueryLayerHooks {
        // The query layer of a kind-3 layer.
        CVectorQueryLayer* (*asQueryLayer)(CVectorGeoLayer* layer) = nullptr;
        // Its FROM sources in order.
        int (*sourceCount)(CVectorQueryLayer* layer) = nullptr;
        CVectorGeoLayer* (*sourceLayer)(CVectorQueryLayer* layer, int index) = nullptr;
        // Result column: true with the expression text for an expression column, else false with
        // the base-table index and the base column number.
        bool (*columnExpression)(CVectorQueryLayer* layer, int column, QString* text, int* baseTable,
                                 int* baseColumn) = nullptr;
        int (*rowCount)(CVectorQueryLayer* layer) = nullptr;
        int (*columnType)(CVectorQueryLayer* layer, int column) = nullptr;
        CGisError* (*prepareRowForWork)(CVectorQueryLayer* layer, int row) = nullptr;
        CGisError* (*getBinaryAttrValueByPosition)(CVectorQueryLayer* layer, int row, int column, bool* isNull,
                                                   char** data, int* length) = nullptr;
        // Brings a row that will be read soon into memory, one step of its chain (0 the entries,
        // 1 their objects, 2 the attribute records, 3 the cells) per call; optional.
        void (*prefetchRow)(CVectorQueryLayer* layer, int row, int step) = nullptr;
    };
    static SQueryLayerHooks sm_queryHooks;

    explicit CLayerExpression(CGisMain* gis);
    CLayerExpression(const CLayerExpression&) = delete;
    CLayerExpression& operator=(const CLayerExpression&) = delete;
    ~CLayerExpression();

    // By name through the engine (code 200 when unknown), or in abstract mode by name only.
    CGisError* AddSource(const QString& layerName, const QString& alias);
    // A null layer is ignored; a layer that is neither vector nor query is code 200.
    CGisError* AddSource(CVectorGeoLayer* layer, const QString& alias, const QString& name = QString());
    void FinalizeAddSource();
    void SetSourceLimit(int n);
    void SetAbstractMode() { m_abstract = true; }
    bool IsAbstractMode() const { return m_abstract; }

    // Evaluator statuses: 0 found, 4 not found, 5 ambiguous.
    int FindColumn(const QString& name, int* source, int* column, int parent) const;
    int ParseColumn(CExpressionTerm* term, int parent);
    // On 0 the caller owns *out.
    int GetParseData(const QString& text, CLayerExpressionParseData** out, CExpressionTerm::SParseParams* params);
    // The condition form: 0 true, 1 false, otherwise a status (11 for a failed function or an
    // empty group).
    int EvaluateParseData(CLayerExpressionParseData* data);
    // The value form.
    int EvaluateParseData(CLayerExpressionParseData* data, CValue* value);
    // Fills a column term with the current row's cell.
    int GetValue(CExpressionTerm* term);
    // A number cell (integer, 64-bit integer, double) of a loaded, readable row, read straight
    // from the row as the layer's GetAttrValue reads it; false leaves value as it was and the
    // cell to GetAttrValue.
    static bool ReadNumberCell(CVectorGeoLayer* layer, CVectorObjIndex* entry, int column, CValue* value);
    // The column reference's value when GetValue would give a number (EXPR_TERM_NUMBER) read
    // straight from the row; false otherwise, with nothing read.
    bool ReadNumber(int reference, double* value) const;
    // The same for the row whose first base entry is given, through the parse data's references
    // (a reference to another base reads nothing); it reads no state of the current row.
    bool ReadNumberOf(const CLayerExpressionParseData& data, int reference, const CVectorObjIndex* entry,
                      double* value) const;

    void PrepareForIndexLoad();
    void LoadIndex(CVectorObjIndex* entry);
    // A new[] array of every base's current entry (the caller delete[]s it), or null.
    CVectorObjIndex** GetIndexVector() const;
    void SetIndexVector(CVectorObjIndex** entries);
    // Throws std::invalid_argument for an index out of range.
    CVectorGeoLayer* GetBaseSourceLayer(int i) const;
    int GetBaseSourceCount() const { return int(m_bases.size()); }
    int GetSourceCount() const { return int(m_sources.size()); }
    const SSource& GetSource(int i) const { return m_sources.at(size_t(i)); }

    int GetOptimizationCounter() const { return m_optimizationCounter; }
    void SetOptimizationCounter(int counter) { m_optimizationCounter = counter; }
    void SetParamForAggregateFunctions(CVectorQueryLayer* layer, int* rows, int first, int last);
    void GetParamForAggregateFunctions(CVectorQueryLayer** layer, int** rows, int* first, int* last) const;

    // A sum, avg, max or min (operation 1 to 4) already run over the current group's rows: the
    // next call of that operation takes it instead of walking the rows. Not owned.
    void SetAggregateRun(const CExpressionTerm::SAggregateRun* run, int operation)
    {
        m_aggregateRun = run;
        m_aggregateRunOperation = operation;
    }
    const CExpressionTerm::SAggregateRun* TakeAggregateRun(int operation)
    {
        if (!m_aggregateRun || m_aggregateRunOperation != operation)
            return nullptr;
        const CExpressionTerm::SAggregateRun* run = m_aggregateRun;
        m_aggregateRun = nullptr;
        return run;
    }
    // Evaluates a plan made of a part of data's tree (an aggregate's argument) with data's
    // column references, as the call inside data's evaluation would.
    int EvaluatePart(CLayerExpressionParseData* data, CExpressionPlan& plan) { return EvaluatePlan(data, plan); }

    // Off, every evaluation runs on a copy of the tree and SQL groups are formed and summed row by
    // row as by the tree alone (the prepared forms' reference).
    static void SetPreparedEvaluation(bool on) { sm_prepared = on; }
    static bool IsPreparedEvaluation() { return sm_prepared; }

private:
    void Expand(int source);
    int EvaluateCopy(CLayerExpressionParseData* data, CExpressionTerm& copy);
    // The data's prepared form for one evaluation, or null to evaluate on a copy.
    CExpressionPlan* AcquirePlan(CLayerExpressionParseData* data) const;
    int EvaluatePlan(CLayerExpressionParseData* data, CExpressionPlan& plan);

    static inline bool sm_prepared = true;

    bool m_abstract = false;
    std::vector<SSource> m_sources;
    int m_topLevelSources = 0;
    std::vector<SSourceBase> m_bases;
    std::vector<CLayerExpressionParseData::SOptimize> m_collectOptimize;
    const std::vector<CLayerExpressionParseData::SOptimize>* m_inUse = nullptr;
    std::vector<CLayerExpressionParseData::SAggregation> m_collectAggregation;
    int m_optimizationCounter = 0;
    int m_loadedBases = 0;
    int m_sourceLimit = 0;
    CGisMain* m_gis = nullptr;
    CVectorQueryLayer* m_aggregateLayer = nullptr;
    int* m_aggregateRows = nullptr;
    int m_aggregateFirst = 0;
    int m_aggregateLast = -1;
    const CExpressionTerm::SAggregateRun* m_aggregateRun = nullptr;
    int m_aggregateRunOperation = 0;
};
