// The engine's own TIFF reader: the first image file directory, both byte orders, strips or
// tiles, no compression or LZW (with or without horizontal differencing), black and white,
// grey 8 and 16, 8-bit palette, RGB 24, RGB 32 and RGB 48 (chunky, or planar for RGB 48).
#pragma once
#include "raster/RasterBase.h"

#include <functional>
#include <memory>
#include <vector>

class CLZWDecoderAsm;

class CRasterTiff : public CRasterBase {
public:
    struct STYPE_STRUCT {
        char m_name[20];
        uint32_t m_size;
    };
    // Indexed by the TIFF field type code.
    static const STYPE_STRUCT type_list[13];

#pragma pack(push, 1)
    struct SIFD_ITEM {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        uint32_t value;  // the four value bytes as they stand in the file
    };
#pragma pack(pop)
    static_assert(sizeof(SIFD_ITEM) == 12);

    // The raw 16-bit hook: the samples of one pixel in the machine's byte order.
    using RawHook = bool (CRasterTiff::*)(int x, int y, uint16_t out[3]);

    explicit CRasterTiff(CRasterGeoLayer* layer);
    ~CRasterTiff() override;

    CGisError* OpenFile(const QString& path) override;
    CGisError* OnDraw() override;
    CGisError* OffDraw() override;
    CGisError* UnPackCacheBlock(uint32_t block, uint32_t firstRow, uint32_t rowCount, BYTE* destination) override;

    CGisError* Processing_II(SIFD_ITEM* item);
    CGisError* IFD_Analysis();
    void HalfDestructor();

    // ---- GeoTIFF ----------------------------------------------------------------------------
    // The affine and the layer's coordinate system from the GeoTIFF tags; 0 or the recorded code.
    int GEOTiff_IFD_Analysis();
    // The key directory into the stored keys; 0 or 1004.
    int Processing_GeoDirectory();
    bool HasGeoKey(uint16_t key) const { return key < kGeoKeyLimit && m_geoKeyPresent[key]; }
    double GetGeoKey(uint16_t key) const { return key < kGeoKeyLimit ? m_geoKeyValue[key] : 0; }

    // ---- Referencing parameters and the rescale window -----------------------------------------
    CGisError* LoadReferencingParams(_tagXMLNode* parent) override;
    CGisError* SaveReferencingParams(_tagXMLNode* parent) override;
    void LoadSaveAcceleratingConstants(_tagXMLNode* node, bool save);
    // The window of each channel from the image's mean and sample deviation.
    void CreateStatistic(double factor);
    using PixelCallback = bool (*)(const uint16_t* samples, void* context);
    CGisError* EnumPixelsGray16(PixelCallback callback, void* context);
    CGisError* EnumPixels48Bit(PixelCallback callback, void* context);

    // ---- 16-bit rescale ------------------------------------------------------------------
    void InitAcceleratingConstants48Bit();
    // One channel (0 red, 1 green, 2 blue) of a 16-bit value on the 256 display levels.
    int Rescale(int channel, uint32_t value) const;

    // ---- Pixel hooks -----------------------------------------------------------------------
    uint32_t iGetPixel_NULL(int x, int y);
    uint32_t iGetPixel_NonPackMono(int x, int y);
    uint32_t iGetPixel_NonPackGray(int x, int y);
    uint32_t iGetPixel_Gray16(int x, int y);
    uint32_t iGetPixel_NonPackRGB(int x, int y);
    uint32_t iGetPixel_NonPackRGB32(int x, int y);
    uint32_t iGetPixel_RGB48(int x, int y);
    uint32_t iGetPixel_NonPackIndex8(int x, int y);
    uint32_t iGetPixel_LZW_Mono(int x, int y);
    uint32_t iGetPixel_LZW_Gray(int x, int y);
    uint32_t iGetPixel_LZW_RGB(int x, int y);
    uint32_t iGetPixel_LZW_RGB32(int x, int y);
    uint32_t iGetPixel_LZW_Index8(int x, int y);
    bool iGetPixel_NonPackGray16(int x, int y, uint16_t out[3]);
    bool iGetPixel_NonPackRGB48(int x, int y, uint16_t out[3]);
    bool iGetPixel_NonPackRGB48Planar(int x, int y, uint16_t out[3]);
    BYTE* GetDiskLinePointer(POINT* point);

    // ---- Queries --------------------------------------------------------------------------
    bool IsBigEndian() const { return m_byteOrder == 0x4D4D; }
    uint32_t GetCompression() const { return m_compression; }
    uint32_t GetPhotometric() const { return m_photometric; }
    uint32_t GetPredictor() const { return m_predictor; }
    uint32_t GetPlanarConfiguration() const { return m_planar; }
    int GetStreamType() const { return m_streamType; }
    uint32_t GetEntryCount() const { return m_entryCount; }
    bool HasTag(uint16_t tag) const { return m_tagMap[tag] != 0; }
    CLZWDecoderAsm* GetDecoder() const { return m_pDecoder.get(); }

public:
    std::unique_ptr<CLZWDecoderAsm> m_pDecoder;
    RawHook m_pGetRaw = nullptr;
    // One presence flag per tag number (and, later, per GeoTIFF key).
    std::vector<uint8_t> m_tagMap;
    uint16_t m_byteOrder = 0;

    uint32_t m_imageWidth = 0;
    uint32_t m_imageLength = 0;
    std::vector<uint32_t> m_bitsPerSample;
    uint32_t m_compression = 0;
    uint32_t m_photometric = 0;
    std::vector<uint32_t> m_stripOffsets;
    uint32_t m_samplesPerPixel = 1;
    uint32_t m_rowsPerStrip = 0;
    std::vector<uint32_t> m_stripByteCounts;
    double m_xResolution = 0;
    double m_yResolution = 0;
    uint32_t m_planar = 1;
    std::vector<uint32_t> m_colorMap;
    uint32_t m_predictor = 1;
    int m_streamType = 1;
    uint32_t m_tileWidth = 0;
    uint32_t m_tileLength = 0;

    // The block layout chosen at opening.
    uint32_t m_entryCount = 0;
    std::vector<uint32_t> m_blockOffsets;
    std::vector<uint32_t> m_blockByteCounts;
    uint64_t m_blocksPerPlane = 0;

    // GeoTIFF tags as read; freed at the end of every opening.
    std::vector<double> m_modelPixelScale;
    std::vector<double> m_modelTiepoint;
    std::vector<double> m_modelTransformation;
    std::vector<uint32_t> m_geoKeyDirectory;
    std::vector<double> m_geoDoubleParams;
    QByteArray m_geoAsciiParams;
    // Stored GeoTIFF keys of the known table (key numbers below 4096).
    static constexpr int kGeoKeyLimit = 4096;
    std::vector<uint8_t> m_geoKeyPresent = std::vector<uint8_t>(kGeoKeyLimit, 0);
    std::vector<double> m_geoKeyValue = std::vector<double>(kGeoKeyLimit, 0.0);

    uint8_t m_inversion = 0;

    // 16-bit rescale state: red, green, blue.
    uint16_t m_mid[3] = {32768, 32768, 32768};
    uint16_t m_dev[3] = {32767, 32767, 32767};
    double m_deviationFactor = 1.0;
    int m_offset[3] = {-1, -1, -1};
    int m_range[3] = {65534, 65534, 65534};

private:
    struct SEntryData;
    CGisError* enumPixels(bool rgb, PixelCallback callback, void* context);
    // Runs of whole pixels (samples in the machine's order) until chunk answers false.
    CGisError* enumChunks(bool rgb, const std::function<bool(const uint16_t*, int64_t)>& chunk);
    CGisError* fail(int code, QStringView format, const QString& argument);
    CGisError* readEntryData(const SIFD_ITEM& item, QByteArray& data);
    bool pixelBlock(int x, int y, uint64_t* block) const;
    const BYTE* diskPixel(int x, int y, int64_t length);
    const BYTE* cachePixel(int x, int y);
    uint16_t sample16(const BYTE* p) const;
    uint32_t gray16Color(uint16_t v) const;
};
