// The map-layer entry of a raster data layer: the per-map display adjustment (brightness,
// contrast and opacity per channel, a transparent key colour or range) and the scan-line and
// per-pixel painters that the raster reader calls while it draws into the renderer's target.
#pragma once
#include "mapview/MapLayer.h"

#include <cstdint>

class CGisError;
class CPlainMap;
class CRasterGeoLayer;
class CVectorRenderer;
class CVectorTransformer;

class CRasterMapLayer : public CMapLayer {
public:
    // Four signed 16-bit lanes in one word: lane 0 blue, 1 green, 2 red, 3 the fourth byte.
    static constexpr uint64_t kDefaultContrastAlpha = 0x0000080008000800ull;

    // A line painter paints m_pixelCount target pixels from a source row; a pixel painter one
    // target pixel from a colour whose bytes are blue, green, red and a fourth byte.
    using LinePainter = void (*)(const CRasterMapLayer* layer, const uint8_t* source, uint32_t* target);
    using PixelPainter = void (*)(const CRasterMapLayer* layer, uint32_t colour, uint32_t* target);

    uint64_t m_brightness = 0;
    uint64_t m_contrastAlpha = kDefaultContrastAlpha;
    uint64_t m_complementAlpha = 0;
    uint64_t m_transparentColor = 0;
    // Working lanes of sources with alpha, prepared by the reader before a draw.
    uint64_t m_pixelContrast = 0;
    uint64_t m_pixelAlpha = 0;
    // Working: 0xFF for TransparencyType 3, else 0.
    uint8_t m_rangeMask = 0;
    // 0 none, 1 key colour, 2 no channel above the key, 3 every channel above the key.
    uint32_t m_transparencyType = 0;
    // Working row fields: 32.32 fixed-point step and start along the source row, and the run.
    uint32_t m_stepFraction = 0;
    int32_t m_step = 1;
    uint32_t m_startFraction = 0;
    int32_t m_start = 0;
    int32_t m_pixelCount = 0;
    // Working: four-byte entries (blue, green, red, fourth) of an indexed or bilevel raster.
    const uint32_t* m_pPalette = nullptr;
    CRasterGeoLayer* m_rasterLayer = nullptr;
    bool m_cacheOnOpen = false;

    CRasterMapLayer() { Init(nullptr); }
    const char16_t* GetRuntimeClassName() const override { return u"CRasterMapLayer"; }
    // Null when allocation fails.
    static CRasterMapLayer* sCreate(CRasterGeoLayer* layer);
    static CRasterMapLayer* CreateObject() { return sCreate(nullptr); }
    void Init(CRasterGeoLayer* layer);

    CMapLayer* Clone(CMapLayer* target) const override;
    bool ImportFromXML(_tagXMLNode* layerNode, SGisFrameXMLParams* params) override;
    void AppendAdjustmentParamsXML(_tagXMLNode* node) const;
    void LoadAdjustmentParamsXML(_tagXMLNode* node);

    // Brightness in channel units, contrast around mid-grey, opacity 0..1.
    void SetRValues(double brightness, double contrast, double alpha) { SetChannelValues(32, brightness, contrast, alpha); }
    void SetGValues(double brightness, double contrast, double alpha) { SetChannelValues(16, brightness, contrast, alpha); }
    void SetBValues(double brightness, double contrast, double alpha) { SetChannelValues(0, brightness, contrast, alpha); }
    void SetAllValues(double brightness, double contrast, double alpha);
    void GetRValues(double& brightness, double& contrast, double& alpha) const { GetChannelValues(32, brightness, contrast, alpha); }
    void GetGValues(double& brightness, double& contrast, double& alpha) const { GetChannelValues(16, brightness, contrast, alpha); }
    void GetBValues(double& brightness, double& contrast, double& alpha) const { GetChannelValues(0, brightness, contrast, alpha); }

    // Hands the drawing to the raster's reader.
    CGisError* DrawToBitmap(CPlainMap* map, CVectorTransformer* transformer, CVectorRenderer* renderer);

    // 32.32 fixed-point step and start of the next run.
    void SetStep(int64_t step)
    {
        m_stepFraction = uint32_t(uint64_t(step));
        m_step = int32_t(step >> 32);
    }
    void SetStart(int64_t start)
    {
        m_startFraction = uint32_t(uint64_t(start));
        m_start = int32_t(start >> 32);
    }
    int64_t GetStep() const { return int64_t(uint64_t(uint32_t(m_step)) << 32 | m_stepFraction); }
    int64_t GetStart() const { return int64_t(uint64_t(uint32_t(m_start)) << 32 | m_startFraction); }
    // The alpha lanes of colour model 9 from the contrast and complement lanes.
    void PrepareAlphaLanes();

    // ---- Painters ---------------------------------------------------------------------------
    static void DrawLineBW1(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineBW1TranspColor(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineGrayscale8(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineGrayscale8TranspColor(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineGrayscale8TranspRange(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineRGB24(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineRGB24TranspColor(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineRGB24TranspRange(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineRGB32(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineRGB32TranspColor(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineRGB32TranspRange(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineBGR24(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineBGR24TranspColor(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineBGR24TranspRange(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineIndexed8(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineIndexed8TranspColor(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineIndexed8TranspRange(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineABGR32(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineABGR32TranspColor(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void DrawLineABGR32TranspRange(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d);
    static void ProcessPixelBGR(const CRasterMapLayer* l, uint32_t c, uint32_t* d);
    static void ProcessPixelBGRTranspColor(const CRasterMapLayer* l, uint32_t c, uint32_t* d);
    static void ProcessPixelBGRTranspRange(const CRasterMapLayer* l, uint32_t c, uint32_t* d);
    static void ProcessPixelABGR(const CRasterMapLayer* l, uint32_t c, uint32_t* d);

    // The three line painters of a colour model (transparency kinds 0, 1, 2 and up), or null
    // for a model without them; the pixel painter of a model for a painter index 0..2.
    static const LinePainter* GetLinePainters(int colorModel);
    static PixelPainter GetPixelPainter(int colorModel, int index);
    // The painter index of a transparency type: 0..2.
    static int PainterIndex(uint32_t transparencyType)
    {
        const int32_t t = int32_t(transparencyType);
        return t <= 0 ? 0 : t >= 2 ? 2 : 1;
    }

    // The same arithmetic, one lane at a time: the reference of the vectorised forms.
    static uint8_t MixLane(int source, int destination, int16_t brightness, int16_t contrast, int16_t complement);

protected:
    void AppendXML(_tagXMLNode* layerNode, SGisFrameXMLParams* params) const override;
    void CopyRasterTo(CRasterMapLayer* target) const;

public:
    // Shift 0 blue, 16 green, 32 red.
    void SetChannelValues(int shift, double brightness, double contrast, double alpha);
    void GetChannelValues(int shift, double& brightness, double& contrast, double& alpha) const;
};
