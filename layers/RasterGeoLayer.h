// The data layer of a georeferenced image: it owns the raster reader the engine chose by the
// file's extension and is always read-only.
#pragma once
#include "layers/GeoLayer.h"

#include <QString>

class CRasterBase;

class CRasterGeoLayer : public CGeoLayer {
public:
    // Owned; the reader registers itself here when it is constructed.
    CRasterBase* m_pRaster = nullptr;
    QString m_sourceFileName;

    explicit CRasterGeoLayer(CGisMain* gis);
    ~CRasterGeoLayer() override;
    CRasterGeoLayer(const CRasterGeoLayer&) = delete;
    CRasterGeoLayer& operator=(const CRasterGeoLayer&) = delete;

    CRasterBase* GetRaster() const { return m_pRaster; }
    // Opens the raster with its georeference; on success the layer is named after the file.
    CGisError* OpenRaster(const QString& path);
    // A "Raster" reference of a workspace or a window file, opened through the engine.
    static CGeoLayer* OpenFromXML(_tagXMLNode* node, SGisFrameXMLParams* params);
    // Sets z of both points to 0; the reader's bounds, or error 7 while no raster is open.
    CGisError* CalcBounds(CVectorPoint& min, CVectorPoint& max) override;
    QString GetStoragePath() const override { return m_sourceFileName; }
    const QString& GetSourceFileName() const { return m_sourceFileName; }

protected:
    // "type" = "Raster" and "FileName" (relative to the workspace where it lies below it).
    void AppendXMLForReference(_tagXMLNode* node, SGisFrameXMLParams* params) override;
};
