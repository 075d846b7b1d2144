// The ECW reader: decodes only the part of the image a map view shows, at the view's resolution,
// into one block of the engine's raster cache per map, and lets the base draw it pixel by pixel.
#pragma once
#include "model/proj/GeoProjection.h"
#include "raster/RasterBase.h"
#include "raster/RasterCache.h"

#include <cstdint>
#include <vector>

class CRasterECW : public CRasterBase {
public:
    class CECWCacheBlock : public CRasterCacheBlock {
    public:
        CPlainMap* m_pMap = nullptr;
        CGeoProjection m_projection;
        double m_scale = 0;
        // The window with the margin, in file pixels.
        double m_mx0 = 0, m_my0 = 0, m_mx1 = 0, m_my1 = 0;
        // The window read (ends included) and the output size in block pixels.
        int32_t m_x0 = 0, m_x1 = 0, m_y0 = 0, m_y1 = 0;
        int32_t m_width = 0, m_height = 0;
        double m_scaleX = 0, m_scaleY = 0;
        int GetSize() const override { return int(m_length + 152); }
    };

    // live: the module's count of readers, raised here and lowered by the destructor.
    CRasterECW(CRasterGeoLayer* layer, int32_t* live, int32_t margin);
    ~CRasterECW() override;

    CGisError* OpenFile(const QString& path) override;
    CGisError* DrawBitMap(CPlainMap* map, CRasterMapLayer* layer, CVectorTransformer* transformer,
                          CVectorRenderer* renderer) override;
    void Notice_DeleteCacheBlock(CRasterCacheBlock* block) override;
    CGisError* InitRead() override { return nullptr; }

    // The window for a target of width x height pixels whose corners map, through the world
    // transform and the transformer, to the given file pixels: reads or reuses this map's block
    // and makes it current. *drawn is false when the view shows nothing of the image.
    CGisError* PrepareView(CPlainMap* map, const CGeoProjection& projection, double scale, const double corners[8],
                           int width, bool* drawn);
    uint32_t iGetPixelColor(int column, int row);

    int32_t GetMarginFactor() const { return m_margin; }
    int GetReadCount() const { return m_reads; }
    int GetBandCount() const { return m_bands; }
    int GetEPSGCode() const { return m_epsg; }
    CECWCacheBlock* GetCurrentBlock() const { return m_pCurrent; }
    const std::vector<CECWCacheBlock*>& GetBlockList() const { return m_blocks; }

private:
    void* m_pView = nullptr;  // the GDAL dataset
    int32_t* m_pLive = nullptr;
    int32_t m_margin = 10;
    CECWCacheBlock* m_pCurrent = nullptr;
    std::vector<CECWCacheBlock*> m_blocks;
    int m_bands = 0;
    int m_epsg = 0;
    int m_reads = 0;
};
