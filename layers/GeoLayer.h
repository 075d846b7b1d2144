// The base of every data layer, and the plain arrays of layers passed between subsystems.
#pragma once
#include "model/geometry/Point2D.h"
#include "model/proj/GeoProjection.h"

#include <QList>
#include <QString>
#include <cstdint>

class CGeoLayer;
class CGeoLayersArray;
class CGisError;
class CGisMain;
class CVectorGeoLayer;
class CVectorLayerStorage;
struct _tagXMLNode;
struct SGisFrameXMLParams;

class CGeoLayer {
public:
    enum EType : int { TYPE_NONE = 0, TYPE_VECTOR = 1, TYPE_RASTER = 2, TYPE_QUERY = 3 };

    CGisMain* m_gisMain = nullptr;
    int64_t m_uid = 0;
    QString m_name;
    bool m_readOnly = false;
    CGeoProjectionNamed m_projection;
    int64_t m_lastOpId = 0;
    int m_type = TYPE_NONE;
    // A layout page's own layer (kept out of the layer chooser).
    bool m_layoutLayer = false;

    CGeoLayer(const CGeoLayer&) = default;
    CGeoLayer& operator=(const CGeoLayer&) = default;
    virtual ~CGeoLayer() = default;

    int GetType() const { return m_type; }

    virtual CGisError* CalcBounds(CVectorPoint& min, CVectorPoint& max) = 0;
    virtual void InternalUpdateData() {}
    virtual bool IsDependent(CGeoLayersArray* layers) { return false; }
    // A new element owned by the caller, or null.
    virtual _tagXMLNode* CreateMetadata() { return nullptr; }
    virtual QString GetStoragePath() const { return QString(); }

    // Appends "Name" and the kind's reference form to node.
    void ExportAsXMLForReference(_tagXMLNode* node, SGisFrameXMLParams* params);
    // Opens the layer a reference names; owned by the engine, or null.
    static CGeoLayer* OpenFromXML(_tagXMLNode* node, SGisFrameXMLParams* params);

    // Paths in references: relative to the workspace's folder when they lie below it.
    static QString MakeReferencePath(const SGisFrameXMLParams* params, const QString& path);
    static QString ResolveReferencePath(const SGisFrameXMLParams* params, const QString& stored);

    // Openers of the reference kinds, installed by the subsystems that own them (the layer
    // store, the engine's layer list, raster and query layers). A null opener opens nothing.
    struct SReferenceOpeners {
        CVectorLayerStorage* (*createStorageFromXML)(_tagXMLNode* storage, SGisFrameXMLParams* params) = nullptr;
        CGisError* (*openVectorLayer)(CGisMain* gis, const CVectorLayerStorage& storage, CVectorGeoLayer** layer) = nullptr;
        CGeoLayer* (*openRasterFromXML)(_tagXMLNode* node, SGisFrameXMLParams* params) = nullptr;
        CGeoLayer* (*openQueryFromXML)(_tagXMLNode* node, SGisFrameXMLParams* params) = nullptr;
    };
    static SReferenceOpeners sm_openers;

protected:
    explicit CGeoLayer(CGisMain* gis);
    virtual void AppendXMLForReference(_tagXMLNode* node, SGisFrameXMLParams* params) = 0;
};

// Never owns, copies or deletes the layers it lists.
class CGeoLayersArray : public QList<CGeoLayer*> {
public:
    QString m_text1;
    QString m_text2;
    uint32_t m_options = 0;

    CGeoLayersArray() = default;
    void Add(CGeoLayer* layer) { append(layer); }
    void SetLastOpId(int64_t id)
    {
        for (CGeoLayer* layer : *this)
            if (layer) layer->m_lastOpId = id;
    }
};
