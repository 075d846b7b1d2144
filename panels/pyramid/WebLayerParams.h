// The parameters of a pyramid raster build and their ".pyiparams" file (root "PYLayerParams").
#pragma once
#include "model/geometry/Point2D.h"
#include "model/proj/GeoProjection.h"
#include "platform/win/WinTypes.h"

#include <QString>

class _tagXMLNode;

struct SWebLayerParams {
    QString LayerName;
    QString Description;
    QString TargetFileName;
    QString IconFileName;
    CGeoProjectionNamed Projection;
    C2DPoint TopLeftPoint{0, 0};
    double WidthHeight = 0;
    int PyramidLevels = 4;
    int TileSize = 8;   // log2 of the tile side
    int TileType = 4;   // 1 BMP, 2 PNG, 3 TIFF, 4 JPEG
    int JpegQuality = 90;
    int Flags = 0;      // bit 0: tiles with transparency (PNG)
    C2DPoint InitialCenterPoint{0, 0};
    double InitialScale = 1000;
    double MinimalScale = 1;
    double MaximalScale = 1000000;
    GUID FrameGuid{};
    QString FrameFileName;
    int DrawBufferSize = 5;  // log2 of the tiles per side drawn at once
    int DrawMethod = 1;      // 1 every level on its own, 2 the most detailed level only

    SWebLayerParams() = default;
    SWebLayerParams(const SWebLayerParams&) = default;
    SWebLayerParams& operator=(const SWebLayerParams&) = default;

    bool SaveToFile(const QString& path) const;
    // False, and the record unchanged, when the file cannot be read or parsed.
    bool LoadFromFile(const QString& path);
    // A new "PYLayerParams" element, owned by the caller.
    _tagXMLNode* ToXML() const;
    // Resets to the defaults, then reads the children of any element.
    void FromXML(const _tagXMLNode* element);
    void SaveLoadXML(_tagXMLNode* element, bool save);
};
