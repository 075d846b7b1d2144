// The result of a SELECT as a layer: rows that combine at most one object of every base
// vector layer, and columns that are base columns or expressions evaluated per row. The query
// keeps no objects of its own; selection and edits go through the base layers.
#pragma once
#include "foundation/base/CellTextBuffer.h"
#include "layers/LayerExpressionParseData.h"
#include "layers/VectorGeoLayer.h"

#include <QByteArray>
#include <QStringList>
#include <memory>
#include <vector>

class CBusyIndicator;
class CLayerExpression;
class CUndoInstance;
class CVectorQueryLayer;

class CVectorQueryLayer : public CVectorGeoLayer {
public:
    class CQueryIterator;

    struct CSourceLayer {
        QString m_alias;                   // the layer's name when no alias was given
        CVectorGeoLayer* m_layer = nullptr;  // kind 1 or 3, not owned
    };
    struct CBaseLayerData {
        CVectorGeoLayer* m_layer = nullptr;  // a vector layer, not owned
        // The largest object UID of the layer when the table was filled (raised by objects
        // made through the query); entries with larger UIDs were reused for newer objects.
        int64_t m_maxUid = -1;
        std::vector<CVectorObjIndex*> m_rows;  // row i's object in this layer, or null
    };
    struct CColumn {
        int m_type = 0;
        QString m_name;
        bool m_base = false;
        int m_baseIndex = 0;
        int m_baseColumn = 0;
        QString m_expression;  // empty for a base column
        std::unique_ptr<CLayerExpressionParseData> m_parsed;
    };

    // What the SQL engine provides: the statement rewritten for the layer names of a read, and
    // the run of a statement into a layer. Unset, a stored query with SQL text does not open and
    // RemakeQueryLayer fails.
    struct SSqlHooks {
        // Empty on failure.
        QString (*createSelectString)(const QString& text, SGisFrameXMLParams* params, const QString& name) = nullptr;
        CGisError* (*executeSubQuery)(const QString& text, CVectorQueryLayer* layer, bool flag) = nullptr;
    };
    static SSqlHooks sm_sql;

    QString m_sqlText;
    std::vector<CSourceLayer> m_sources;
    std::vector<std::unique_ptr<CBaseLayerData>> m_baseData;
    QStringList m_otherSources;
    std::vector<std::unique_ptr<CColumn>> m_columns;
    int m_primaryIndex = -1;
    int m_preparedRow = -1;
    mutable int m_readAheadRow = -1;  // the row of the last cell read
    CCellTextBuffer m_cellText;  // lent to cell texts read into texts without a buffer
    int m_queryType = 0;
    // The expression over the sources (the inherited one has the query itself as its source).
    std::unique_ptr<CLayerExpression> m_layerExpression;
    // Row UIDs of base tables whose layer is being rebuilt, by base table.
    std::vector<std::pair<int, std::vector<int64_t>>> m_keptUids;

    explicit CVectorQueryLayer(CGisMain* gis);
    ~CVectorQueryLayer() override;

    static CVectorQueryLayer* AsQuery(CGeoLayer* layer)
    {
        return layer && layer->GetType() == TYPE_QUERY ? dynamic_cast<CVectorQueryLayer*>(layer) : nullptr;
    }

    // ---- Structure ------------------------------------------------------------------------
    void EmptyQueryLayer();
    CGisError* AddSource(CVectorGeoLayer* layer, const QString* alias);
    // Copies of the base tables (layers and largest UIDs, no rows) and of the columns (no parsed
    // expressions).
    void CopyBaseDataAndColumns(const CVectorQueryLayer& from);
    // The layer as the only source: a vector layer gives one base table and a base column per
    // column of it; a query gives copies of its base tables and columns.
    void InitFromSingleSource(CVectorGeoLayer* source, const QString& alias);
    // The UID of the layer's last object (-1 when it has none).
    static int64_t LargestUid(CVectorGeoLayer* layer);
    // Appends a row: one entry per base table (missing ones null).
    void AppendRow(const std::vector<CVectorObjIndex*>& entries);
    QString GetUniqueColumnName(const QString& name) const;
    CGisError* CreateLayerExpression();
    void SetPrimaryLayer();
    CGisError* CreateColumnParseData();
    int FindBaseTableIndex(const CVectorGeoLayer* layer) const;
    int GetQueryType() const { return m_queryType; }
    void SetQueryType(int type) { m_queryType = type; }
    CLayerExpression* GetLayerExpression() const { return m_layerExpression.get(); }
    bool IsEmpty() const { return m_columns.empty() && m_baseData.empty(); }
    int GetRowCount() const { return m_entriesInUse; }
    int GetBaseDataCount() const { return int(m_baseData.size()); }
    CVectorGeoLayer* GetBaseLayer(int base) const;
    // Null outside the tables.
    CVectorObjIndex* GetRowEntry(int base, int row) const;
    void SetRowEntry(int base, int row, CVectorObjIndex* entry);
    // Starts fetching one step of a row's chain (0 the entries, 1 their objects, 2 the attribute
    // records, 3 the cells) into the cache.
    void PrefetchRow(int row, int step) const;
    CVectorGeoLayer* GetPrimaryLayer() const { return GetBaseLayer(m_primaryIndex); }
    // The layer whose objects the loader reads for a query: its primary base layer.
    static CVectorGeoLayer* ServedLayer(CVectorGeoLayer* layer);
    const CColumn* GetColumn(int column) const;

    // ---- Column description ---------------------------------------------------------------
    int GetAttrColumnsCount() override;
    int GetAttrColumnNumberByName(const QString& name) override;
    QString GetAttrColumnName(int column) override;
    int GetAttrColumnType(int column) override;
    int GetAttrColumnSize(int column) override;
    QString GetAttrColumnDescription(int column) override;
    bool IsAttrColumnReadOnly(int column) override;
    bool IsAttrColumnHasExpression(int column) override;

    // ---- Objects through the primary base layer --------------------------------------------
    CVectorObjIndex* GetObjectById(int64_t uid) const override;
    CGisError* LoadObject(CVectorObjIndex* entry, int parts) override;
    CVectorObject* CreateNewObject(int64_t uid, void* source, int parts) override;
    void DeleteObjectIndex(CVectorObjIndex* entry) override;
    CGisError* BeginReadMode() override;
    void EndReadMode() override;
    CIterator* CreateIterator() override;

    // ---- Rows -----------------------------------------------------------------------------
    bool VerifyRecord(int row) const;
    bool HasGeometryOrAttributes(int row) const { return VerifyRecord(row); }
    bool HasGeometry(int row) const;
    bool HasAttributes(int row) const;
    bool IsSelected(int row) const;
    CGisError* PrepareRowForWork(int row);
    CGisError* GetAttrValueByPosition(int row, int column, bool& isNull, CValue* value);
    CGisError* GetAttrValueAsValueByPosition(int row, int column, bool& isNull, CValue* value);
    CGisError* GetAttrValueAsStringByPosition(int row, int column, bool& isNull, QString& text,
                                              const SFormatValue* format, int binaryLimit);
    CGisError* GetBinaryAttrValueByPosition(int row, int column, bool& isNull, char** data, int* length);

    using CVectorGeoLayer::GetAttrValue;
    using CVectorGeoLayer::GetAttrValueAsString;
    using CVectorGeoLayer::GetBinaryAttrValue;
    CGisError* GetAttrValueAsString(CIterator* it, int column, bool& isNull, QString& text, const SFormatValue* format,
                                    int binaryLimit) override;
    CGisError* GetBinaryAttrValue(CIterator* it, int column, bool& isNull, char** data, int* size) override;
    CGisError* GetAttrValue(CIterator* it, int column, bool& isNull, CValue* value) override;

    // Writing base columns through their base layers; a row without the column's object is
    // skipped.
    CGisError* UpdateByPosition(int row, int column, bool& skipped, const char* bytes, int length, void* source,
                                CUndoInstance* undo);
    CGisError* UpdateAttrValueAsStringByPosition(int row, int column, bool& skipped, const QString& text,
                                                 void* source, bool* checkOnly, CUndoInstance* undo);
    using CVectorGeoLayer::Update;
    using CVectorGeoLayer::UpdateAttrValueAsString;
    CGisError* Update(CIterator* it, int column, const char* bytes, int length, void* source, CUndoInstance* undo,
                      bool* skipped) override;
    CGisError* Update(CIterator* it, int column, CValue* value, void* source, CUndoInstance* undo,
                      bool* skipped) override;
    CGisError* UpdateAttrValueAsString(CIterator* it, int column, const QString& text, void* source, bool* checkOnly,
                                       CUndoInstance* undo, bool* skipped) override;

    // Deleting (a query over one base layer only) and excluding rows.
    using CVectorGeoLayer::DeleteRecord;
    CGisError* DeleteRecord(CIterator* it, bool moveNext, void* source, CUndoInstance* undo) override;
    CGisError* DeleteSelectedRecords(void* source, CUndoInstance* undo, CBusyIndicator* busy) override;
    CGisError* ExludeSelectedRecords(void* source, CUndoInstance* undo);

    // Following the base layers' changes (called by the engine's change propagation).
    void InternalUpdateData() override;
    // A base layer rebuilt in place (reverted): before, its row entries are kept as UIDs; after,
    // they are looked up again (null where the object is gone).
    void OnBaseLayerRebuilding(CVectorGeoLayer* base);
    void OnBaseLayerRebuilt(CVectorGeoLayer* base);

    // ---- Selection, only through the base layers -------------------------------------------
    void SelectRowByPosition(int row, bool select, void* source);
    void SelectObject(CVectorObjIndex* entry, bool select, void* source) override;
    void ClearSelection(void* source) override;
    void SelectAll(void* source) override;
    // With primaryOnly the primary base layer's selected entries in row order, otherwise the
    // first base layer's entry of every selected row.
    void UpdateSelectedObjectsList(bool primaryOnly = false) override;
    // Selects the rows whose cell text equals one of the values, ignoring case.
    using CVectorGeoLayer::SelectObjectsWhereColumnEqualsTo;
    CGisError* SelectObjectsWhereColumnEqualsTo(int column, const QStringList& values) override;

    // ---- Bounds and counts ----------------------------------------------------------------
    CGisError* CalcBounds(CVectorPoint& min, CVectorPoint& max) override;
    int GetObjectsCountPrecise() const override;

    // ---- Sorting --------------------------------------------------------------------------
    // The valid rows' numbers in the key's order (column, "_uid", or an expression with key -1),
    // in a new[] array the caller delete[]s. capacity = blockFactor * (count / blockFactor + 1).
    CGisError* CreateSortArray(int** rows, int* count, int* capacity, int blockFactor, bool descending, int key,
                               CLayerExpression* expression, CLayerExpressionParseData* parsed);
    using CVectorGeoLayer::CreateSortArray;
    // given 0: sort->rows receives the primary base layer's entries of the valid rows in order
    // (and sort->companion, when given, their row numbers); a query never sorts given entries.
    CGisError* Sort(CSortStruct* sort, int given) override;

    // ---- References, rebuilding and dependency ---------------------------------------------
    static CGeoLayer* OpenFromXML(_tagXMLNode* node, SGisFrameXMLParams* params);
    CGisError* RemakeQueryLayer();
    bool IsDependentS(const QString& name) const;
    bool IsDependent(CGeoLayersArray* layers) override;

    // The compact object list: per valid row, per base table, a length byte and that many UID
    // bytes (least significant first); a null entry is a single 0.
    QByteArray EncodeObjectList() const;
    // The same bytes for UIDs in row order (negative ones as null entries).
    static QByteArray EncodeUidList(const std::vector<int64_t>& uids);
    // Whole rows of UIDs (-1 for a null entry); false when the bytes do not decode whole (a
    // length above 8 or a row cut short).
    static bool DecodeObjectList(const QByteArray& bytes, int baseCount, std::vector<int64_t>* uids);
    // True when text holds only Base64 characters (and white space) in whole groups.
    static bool IsBase64Text(QStringView text);

protected:
    void AppendXMLForReference(_tagXMLNode* node, SGisFrameXMLParams* params) override;

private:
    struct SQuerySort;
    CGisError* SortRows(SQuerySort& sort);
    CGisError* CompareRows(SQuerySort& sort, int first, int second, bool* before);
    CGisError* ReadCellForSort(SQuerySort& sort, int row, CValue* value, int* status);
    void MarkRowsChanged(void* source);
    CGisError* SortOrder(SQuerySort& sort);
    // The base column of a writable column of the row, or an error; null base with skipped.
    CGisError* WritableCell(int row, int column, const char16_t* what, CVectorGeoLayer** base, CVectorObjIndex** entry);
    // Cell reads that step through the rows in order fetch the rows ahead.
    void ReadAhead(int row) const;
    CGisError* CellText(int row, int column, bool& isNull, QString& text, const SFormatValue* format, int binaryLimit);
    static CVectorQueryLayer* OpenFromXMLThrow(_tagXMLNode* node, SGisFrameXMLParams* params, int64_t storedUid);
};

// Walks a query layer's valid rows by row number; the id is the row number.
class CVectorQueryLayer::CQueryIterator : public CVectorGeoLayer::CIterator {
public:
    CVectorQueryLayer* m_query = nullptr;  // not owned

    explicit CQueryIterator(CVectorQueryLayer* layer);

    CIterator* Clone() const override;
    CVectorObjIndex* First() override;
    CVectorObjIndex* Last() override;
    CVectorObjIndex* Next() override;
    CVectorObjIndex* Prev() override;
    bool IsValid() override { return !m_atEnd; }
    CVectorObjIndex* MoveTo(int64_t id, bool nearest) override;
    CVectorObjIndex* GetIndex() override;
    void CopyFrom(const CIterator& other) override;
    bool HasGeometry() override;
    bool HasAttributes() override;
    bool VerifyRecord() override;
    bool IsSelected() override;
    void Select(bool select, void* source) override;
    // The position field stays 0; the row number is GetId.
    int GetPosition() override { return m_position; }
    CGisError* PrepareRowForWork() override;
    int Row() const { return int(m_currentId); }

private:
    CVectorObjIndex* ScanFrom(int64_t row, int step);
};
