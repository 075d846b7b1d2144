// The open vector data layer: its object index tree, entry blocks, change marks and objects.
#pragma once
#include "layers/GeoLayer.h"
#include "model/attrs/AttrsDescription.h"
#include "model/index/VectorObjIndex.h"
#include "model/store/VectorLayerTemporaryStorage.h"

#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

class CBusyIndicator;
class CLayerExpression;
class CLayerExpressionParseData;
class CStyleCatalog;
class CUndoInstance;
class CValue;
class CVectorObject;
class CVectorObjectPool;
struct SFormatValue;

class CVectorGeoLayer : public CGeoLayer {
public:
    // Change mark and modified-flag bits.
    enum : uint32_t { CHANGE_MAP = 1, CHANGE_TAB = 2, CHANGE_SELECTION = 0x400 };
    static constexpr uint32_t kFirstBlockSize = 2048;
    static constexpr uint32_t kBlockSize = 0x4000;
    static constexpr int kClipboardFixedSize = 304;
    // The change source while nothing changed since the last propagation.
    static void* NoChangeSource() { return reinterpret_cast<void*>(intptr_t(-1)); }
    // The virtual columns; the object column "_obj" is numbered after the attribute columns.
    static constexpr int kUidColumn = 0x70000000;
    static constexpr int kTextColumn = 0x70000001;

    class CIterator;

    std::vector<std::unique_ptr<CVectorObjIndexBlock>> m_blocks;
    CAttrsDescription m_attrDescription;
    CAttrsDescription m_storedAttrDescription;
    std::vector<int> m_storedColumnMap;
    CVectorLayerStorage* m_layerStorage = nullptr;  // owned
    // The spill file of evicted modified objects; closed and deleted with the layer.
    CVectorLayerTemporaryStorage m_tempStorage{this};
    uint32_t m_changeMark = 0;
    uint32_t m_modifiedFlags = 0;
    void* m_changeSource = NoChangeSource();
    int m_entriesInUse = 0;
    int m_deletedCount = 0;
    CVectorObjIndex* m_freeList = nullptr;
    // Entries the layer is about to hold (0: not known): the block that reaches this count is
    // made no larger than it needs.
    int64_t m_entriesExpected = 0;
    CVectorObjIndex* m_treeRoot = nullptr;
    int m_treeChangeCounter = 0;
    std::recursive_mutex m_treeLock;
    std::vector<CVectorObjIndex*> m_selection;
    int m_selectedCount = 0;
    // The layer's expression over itself (InitExpression).
    std::unique_ptr<CLayerExpression> m_layerExpression;
    // Where the loader puts the layer's objects (made on first use; abandoned with the layer).
    CVectorObjectPool* GetObjectPool();
    CVectorObjectPool* m_objectPool = nullptr;

    explicit CVectorGeoLayer(CGisMain* gis);
    CVectorGeoLayer(const CVectorGeoLayer&) = delete;
    CVectorGeoLayer& operator=(const CVectorGeoLayer&) = delete;
    ~CVectorGeoLayer() override;

    CGisError* CalcBounds(CVectorPoint& min, CVectorPoint& max) override;
    _tagXMLNode* CreateMetadata() override;
    QString GetStoragePath() const override;

    // Index.
    CVectorObjIndex* GetFreeIndex();
    CVectorObjIndex* CreateObjectIndex(int64_t uid);
    virtual CVectorObjIndex* GetObjectById(int64_t uid) const;
    virtual void DeleteObjectIndex(CVectorObjIndex* entry);
    bool CheckTree() const;
    virtual int GetObjectsCountPrecise() const;
    int GetNonDeletedObjectCount() const { return m_entriesInUse - m_deletedCount; }
    // Calls f(entry) for every entry of the tree in UID order.
    template <class F>
    void ForEachEntry(F&& f) const
    {
        Walk(m_treeRoot, f);
    }

    // Objects.
    virtual CVectorObject* CreateNewObject(int64_t uid, void* source, int parts);
    virtual CGisError* LoadObject(CVectorObjIndex* entry, int parts);
    CGisError* LoadObjectNoSkip(CVectorObjIndex* entry, int parts);
    virtual CGisError* BeginReadMode();
    virtual void EndReadMode();

    // Change marks: bits into the change mark and the modified flags, the change source rule
    // and the engine's any-layer-modified flag.
    void MarkChanged(uint32_t bits, void* source);
    void UpdateChangeSource(void* source);

    // Selection: the entry flag 0x400 and the list of selected entries, for an owner tag.
    virtual void SelectObject(CVectorObjIndex* entry, bool select, void* owner);
    virtual void ClearSelection(void* owner);
    // The list always follows the flags here; query layers rebuild theirs.
    virtual void UpdateSelectedObjectsList(bool force = false);
    // Every entry with a live part, in UID order, except those marked not selectable.
    virtual void SelectAll(void* owner);
    int GetSelectedObjectsCount() const { return int(m_selection.size()); }
    // Null outside 0..count-1.
    CVectorObjIndex* GetSelectedObject(int i) const;
    // Selects the rows whose cell text equals one of the values, ignoring case.
    virtual CGisError* SelectObjectsWhereColumnEqualsTo(int column, const QStringList& values);
    CGisError* SelectObjectsWhereColumnEqualsTo(const QString& column, const QString& valueList);
    // Items of a value list: backslash escapes (\n, \r, \t), double quotes, commas; trimmed,
    // empty items dropped.
    static QStringList SplitValueList(const QString& valueList);
    // Walks the selection with the parts (1 geometry, 2 attributes, 0 the live ones) loaded,
    // loaded objects first, the rest in cache-sized batches.
    virtual CVectorObjIndex* FirstSelected(int parts);
    virtual CVectorObjIndex* NextSelected();

    // Row iterators: a new one owned by the caller, standing at the end.
    virtual CIterator* CreateIterator();

    // Column description: attribute columns 0..n-1, "_obj" as n when the storage has a
    // geometry file, and the virtual columns "_uid" and "_text".
    bool HasObjectColumn() const;
    virtual int GetAttrColumnsCount();
    // Names compare ignoring case; -1 when there is no such column.
    virtual int GetAttrColumnNumberByName(const QString& name);
    // Also accepts "layer.column" when the part before the first point is this layer's name.
    int GetAttrColumnNumberByNameEx(const QString& name);
    virtual QString GetAttrColumnName(int column);
    virtual int GetAttrColumnType(int column);
    virtual int GetAttrColumnSize(int column);
    virtual uint32_t GetAttrColumnFlags(int column);
    virtual QString GetAttrColumnDescription(int column);
    virtual bool IsAttrColumnReadOnly(int column);
    virtual bool IsAttrColumnHasExpression(int column);

    // Reading cells of an entry; a missing value is isNull with success.
    CGisError* GetAttrValue(CVectorObjIndex* entry, int column, bool& isNull, CValue* value);
    // The object column's value: the layer's system and a detached copy of the object.
    CGisError* GetGeoObject(CVectorObjIndex* entry, CValue* value);
    CGisError* GetAttrValueAsString(CVectorObjIndex* entry, int column, bool& isNull, QString& text,
                                    const SFormatValue* format, int binaryLimit);
    // The cell's bytes in the row (variable types: the payload and its byte length).
    CGisError* GetBinaryAttrValue(CVectorObjIndex* entry, int column, char** data, int* size);
    QString AttrGetAsString(CVectorObjIndex* entry, int column, const SFormatValue* format = nullptr);
    QString AttrGetAsString(CVectorObjIndex* entry, const QString& column, const SFormatValue* format = nullptr);
    int64_t AttrGetAsInt64(CVectorObjIndex* entry, int column);
    int64_t AttrGetAsInt64(CVectorObjIndex* entry, const QString& column);
    int AttrGetAsInt(CVectorObjIndex* entry, int column) { return int(AttrGetAsInt64(entry, column)); }
    int AttrGetAsInt(CVectorObjIndex* entry, const QString& column) { return int(AttrGetAsInt64(entry, column)); }
    // The same on an iterator's current row; an iterator at the end is refused.
    virtual CGisError* GetAttrValueAsString(CIterator* it, int column, bool& isNull, QString& text,
                                            const SFormatValue* format, int binaryLimit);
    virtual CGisError* GetBinaryAttrValue(CIterator* it, int column, bool& isNull, char** data, int* size);
    virtual CGisError* GetAttrValue(CIterator* it, int column, bool& isNull, CValue* value);

    // Writing cells. The raw form takes the cell's bytes; for types 5 and 7 the payload and its
    // byte length (the row keeps its own copy).
    virtual CGisError* Update(CVectorObjIndex* entry, int column, const char* bytes, int length, void* source,
                              CUndoInstance* undo);
    virtual CGisError* Update(CVectorObjIndex* entry, int column, CValue* value, void* source, CUndoInstance* undo);
    // Iterator forms; skipped (may be null) tells that the row lacks the column's part.
    virtual CGisError* Update(CIterator* it, int column, const char* bytes, int length, void* source,
                              CUndoInstance* undo, bool* skipped);
    virtual CGisError* Update(CIterator* it, int column, CValue* value, void* source, CUndoInstance* undo,
                              bool* skipped);
    // With checkOnly given nothing is written and *checkOnly tells whether the text suits.
    CGisError* UpdateAttrValueAsString(CVectorObjIndex* entry, int column, const QString& text, void* source,
                                       bool* checkOnly, CUndoInstance* undo);
    virtual CGisError* UpdateAttrValueAsString(CIterator* it, int column, const QString& text, void* source,
                                               bool* checkOnly, CUndoInstance* undo, bool* skipped);
    bool AttrSetAsString(CVectorObjIndex* entry, int column, const QString& text, void* source, CUndoInstance* undo);
    bool AttrSetAsString(CVectorObjIndex* entry, const QString& column, const QString& text, void* source,
                         CUndoInstance* undo);
    bool AttrSetAsInt64(CVectorObjIndex* entry, int column, int64_t value, void* source, CUndoInstance* undo);
    bool AttrSetAsInt64(CVectorObjIndex* entry, const QString& column, int64_t value, void* source,
                        CUndoInstance* undo);
    bool AttrSetAsInt(CVectorObjIndex* entry, int column, int value, void* source, CUndoInstance* undo)
    {
        return AttrSetAsInt64(entry, column, value, source, undo);
    }
    bool AttrSetAsInt(CVectorObjIndex* entry, const QString& column, int value, void* source, CUndoInstance* undo)
    {
        return AttrSetAsInt64(entry, column, value, source, undo);
    }
    // Reads a date-time text by the pattern; false when it does not fit. The attribute table's
    // date editor installs its parser when the library loads.
    static bool (*sm_parseDateText)(const QString& text, const QString& pattern, SYSTEMTIME* out);
    // Reprojects a geometry value in place into the target system (the object column's write of
    // a value in another system). The default is the geometry value's own reprojection; tests
    // put a counting one in its place.
    static CGisError* (*sm_reprojectObject)(CValue* value, const CGeoProjectionNamed* target);
    static CGisError* DefaultReprojectObject(CValue* value, const CGeoProjectionNamed* target);

    // Records.
    CGisError* AddAttributes(CVectorObjIndex* entry, void* source, CUndoInstance* undo);
    CGisError* RemoveAttributes(CVectorObjIndex* entry, void* source, CUndoInstance* undo);
    CGisError* DeleteRecord(CVectorObjIndex* entry, void* source, CUndoInstance* undo);
    virtual CGisError* DeleteRecord(CIterator* it, bool moveNext, void* source, CUndoInstance* undo);
    virtual CGisError* DeleteSelectedRecords(void* source, CUndoInstance* undo, CBusyIndicator* busy);
    // A new object from a geometry value (null or not an object: none); uid -1 takes a new one.
    CGisError* InsertGeoObject(CValue* geometry, bool withAttributes, void* source, CVectorObjIndex** out,
                               int64_t uid);

    // Sorting by a column or an expression (key -1).
    struct CSortStruct {
        bool result = false;
        bool descending = false;
        int key = 0;
        int baseIndex = 0;
        CVectorObjIndex** rows = nullptr;
        int* companion = nullptr;
        int count = 0;
        CLayerExpression* expression = nullptr;
        CLayerExpressionParseData* parsed = nullptr;
        CVectorObjIndex* first = nullptr;
        CVectorObjIndex* second = nullptr;
        int i = 0, j = 0;
    };
    // A new[] array of the valid rows in sorted order, rows lacking the key's part last; the
    // caller delete[]s it. capacity = blockFactor * (count / blockFactor + 1).
    CGisError* CreateSortArray(CVectorObjIndex*** rows, int* count, int* capacity, int blockFactor, bool descending,
                               int key, CLayerExpression* expression, CLayerExpressionParseData* parsed);
    // given 0: fills sort->rows itself; 1: sorts the array it is given.
    virtual CGisError* Sort(CSortStruct* sort, int given);

    // Binds an entry to the layer expression, so that column references of parsed expressions
    // read this object. The expression engine installs the binding; without it nothing is bound.
    CGisError* PrepareRowForWork(CVectorObjIndex* entry);
    static CGisError* (*sm_prepareRowForWork)(CVectorGeoLayer* layer, CVectorObjIndex* entry);

    // The layer's private style catalog (made on first use).
    CStyleCatalog* GetStyleCatalog();
    // The catalog when it was made, else null (nothing is made).
    const CStyleCatalog* PeekStyleCatalog() const { return m_styleCatalog.get(); }

    // The layer block of the engine clipboard.
    int GetClipboardDescriptionSize() const;
    void WriteClipboardDescription(char* out) const;

    // Replaces the layer expression with one whose single source is this layer; on failure
    // the old one stays. The engine calls it after opening, creating or reverting a layer.
    CGisError* InitExpression();
    CLayerExpression* GetLayerExpressionBase() const { return m_layerExpression.get(); }

    static CVectorGeoLayer* OpenFromXML(_tagXMLNode* node, SGisFrameXMLParams* params);

protected:
    void AppendXMLForReference(_tagXMLNode* node, SGisFrameXMLParams* params) override;
    // The sort's heap over positions first..end-1 (keys read here), the comparison of
    // sort->first and sort->second into sort->result, and the exchange of positions i and j.
    CGisError* HeapSort(int first, int end, CSortStruct* sort);
    CGisError* ObjectCompare(CSortStruct* sort);
    void HeapSortHeapExchange(CSortStruct* sort);

private:
    template <class F>
    static void Walk(CVectorObjIndex* e, F& f)
    {
        while (e) {
            Walk(e->GetLeft(), f);
            f(e);
            e = e->GetRight();
        }
    }
    CGisError* LoadPart(CVectorObjIndex* entry, int part);
    QString TextOfTextPrimitives(CVectorObjIndex* entry);
    CVectorObjIndexBlock* FindBlock(const CVectorObjIndex* entry, uintptr_t* number) const;
    void RemoveFromCache(CVectorObject* object);
    CGisError* UpdateObjectColumn(CVectorObjIndex* entry, CValue* value, void* source, CUndoInstance* undo);
    CGisError* UpdateTextColumn(CVectorObjIndex* entry, const QString& text, void* source, CUndoInstance* undo);
    CGisError* WriteFromText(CVectorObjIndex* entry, int column, const QString& text, void* source, bool* checkOnly,
                             CUndoInstance* undo, bool compare);
    void AccountDeleted(CVectorObject* object);
    // The selected walk.
    std::vector<CVectorObjIndex*> m_walkBatch;
    size_t m_walkBatchPos = 0;
    size_t m_walkCursor = 0;
    bool m_walkSecondPhase = false;
    int m_walkParts = 0;
    std::unique_ptr<CStyleCatalog> m_styleCatalog;
};

// Walks a vector layer's UID tree in ascending order and survives changes of the tree: a walk
// whose current entry left the tree ends, rows whose records were deleted stay in it.
class CVectorGeoLayer::CIterator {
public:
    int64_t m_currentId = 0;
    int m_position = 0;
    int m_counterSnapshot = 0;
    // The entries from the root down to the current one (grows with the tree's height).
    std::vector<CVectorObjIndex*> m_path;
    CVectorGeoLayer* m_layer = nullptr;  // not owned
    int m_depth = -1;
    bool m_atEnd = true;
    bool m_positionKnown = false;

    explicit CIterator(CVectorGeoLayer* layer);
    CIterator(const CIterator&) = delete;
    CIterator& operator=(const CIterator&) = delete;
    virtual ~CIterator() = default;

    virtual CIterator* Clone() const;
    virtual CVectorObjIndex* First();
    virtual CVectorObjIndex* Last();
    virtual CVectorObjIndex* Next();
    virtual CVectorObjIndex* Prev();
    virtual bool IsValid();
    virtual CVectorObjIndex* MoveTo(int64_t id, bool nearest);
    virtual CVectorObjIndex* GetIndex();
    virtual void CopyFrom(const CIterator& other);
    virtual bool HasGeometry();
    virtual bool HasAttributes();
    virtual bool VerifyRecord();
    virtual bool IsSelected();
    virtual void Select(bool select, void* source);
    // Ordinal of the current row in UID order, counted on demand; -1 at the end.
    virtual int GetPosition();
    virtual int64_t GetId() const { return m_currentId; }
    virtual CGisError* PrepareRowForWork();

protected:
    // Rebuilds the path to the current id after the tree changed.
    void Resynchronise(bool nearest);
    void ResynchroniseIfChanged();
    void SetEnd();
    // Pushes e and its left (or right) descendants; the last becomes current.
    void Descend(CVectorObjIndex* e, bool leftward);
};
