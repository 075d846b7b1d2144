// The interface of the CAD module "cadbridge", in the order of its operations, and the records
// the import and export hand to it (the engine allocates and frees them).
#pragma once
#include <QString>
#include <cstdint>
#include <vector>

class CAttrsDescription;
class CGisError;
class CGisMain;
class CMap;
class CMapLayer;
class CVectorGeoLayer;

struct SAcadLayerInfo {
    QString m_name;
};

struct SAcadImportParams {
    struct SLayer {
        QString m_name;
        CVectorGeoLayer* m_layer = nullptr;
    };
    std::vector<SLayer> m_layers;
    CVectorGeoLayer* m_singleLayer = nullptr;
    int32_t m_segmentsPerEllipse = 64;
    uint8_t m_flag1 = 0;
    uint8_t m_flag2 = 0;
};

struct SAcadExportParams {
    uint8_t m_objectAsBlock = 1;
    uint8_t m_insertAttributes = 1;
    uint8_t m_3dPolylines = 0;
    uint8_t m_selectedOnly = 0;
    int32_t m_word1 = 1;
    int32_t m_word2 = 0;
};

class CTeighaTarget {
public:
    virtual void Initialize() = 0;
    virtual void Release() = 0;
    virtual void GetLastErrorText(QString& text) = 0;
    virtual bool CloseDrawing(intptr_t drawing) = 0;
    virtual intptr_t OpenDrawing(const QString& path) = 0;
    virtual CGisError* ReadLayers(intptr_t drawing, SAcadImportParams* params) = 0;
    virtual void GetAttrsDescription(CAttrsDescription* description) = 0;
    virtual intptr_t NewDrawing() = 0;
    virtual CGisError* AddMapLayer(intptr_t drawing, CMap* map, CMapLayer* layer, const SAcadExportParams* params) = 0;
    virtual CGisError* SaveDrawing(intptr_t drawing, const QString& path, int kind, int version) = 0;
    virtual bool ListLayers(intptr_t drawing, std::vector<SAcadLayerInfo>* layers) = 0;

protected:
    virtual ~CTeighaTarget() = default;
};

// The module's export.
using T_GetTeighaTargetFunc = CTeighaTarget* (*)(CGisMain*);
