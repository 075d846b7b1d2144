// The open vector data layer: its object index tree, entry blocks, change marks and objects.
#pragma once
#include "layers/GeoLayer.h"
#include "model/attrs/AttrsDescription.h"
#include "model/index/VectorObjIndex.h"
#include "model/store/VectorLayerTemporaryStorage.h"

#include <memory>
#include <mutex>
#include <vector>

class CStyleCatalog;
class CVectorObject;

class CVectorGeoLayer : public CGeoLayer {
public:
    // Change mark and modified-flag bits.
    enum : uint32_t { CHANGE_MAP = 1, CHANGE_TAB = 2, CHANGE_SELECTION = 0x400 };
    static constexpr uint32_t kFirstBlockSize = 2048;
    static constexpr uint32_t kBlockSize = 0x4000;
    static constexpr int kClipboardFixedSize = 304;
    // The change source while nothing changed since the last propagation.
    static void* NoChangeSource() { return reinterpret_cast<void*>(intptr_t(-1)); }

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
    CVectorObjIndex* m_treeRoot = nullptr;
    int m_treeChangeCounter = 0;
    std::recursive_mutex m_treeLock;
    std::vector<CVectorObjIndex*> m_selection;
    int m_selectedCount = 0;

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
    // Rebuilds the selected list from the entry flags, in UID order.
    virtual void UpdateSelectedObjectsList();

    // The layer's private style catalog (made on first use).
    CStyleCatalog* GetStyleCatalog();
    // The catalog when it was made, else null (nothing is made).
    const CStyleCatalog* PeekStyleCatalog() const { return m_styleCatalog.get(); }

    // The layer block of the engine clipboard.
    int GetClipboardDescriptionSize() const;
    void WriteClipboardDescription(char* out) const;

    static CVectorGeoLayer* OpenFromXML(_tagXMLNode* node, SGisFrameXMLParams* params);

protected:
    void AppendXMLForReference(_tagXMLNode* node, SGisFrameXMLParams* params) override;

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
    CVectorObjIndexBlock* FindBlock(const CVectorObjIndex* entry, uintptr_t* number) const;
    void RemoveFromCache(CVectorObject* object);
    std::unique_ptr<CStyleCatalog> m_styleCatalog;
};
