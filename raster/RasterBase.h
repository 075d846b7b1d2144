// The base of every raster reader: the mapped-window file access, the pixel-to-map affine, the
// glue to the engine's raster block cache with its restore-point file, and the two pixel hooks.
#pragma once
#include "foundation/lzw/LZWDecoderAsm.h"
#include "platform/file/File.h"
#include "platform/file/FileMapping.h"
#include "platform/text/Format.h"
#include "platform/win/WinTypes.h"

#include <QString>
#include <cstdint>
#include <memory>

class CGeoProjectionNamed;
class CGisError;
class CPlainMap;
class CRasterCache;
class CRasterCacheBlock;
class CRasterGeoLayer;
class CRasterMapLayer;
class CVectorRenderer;
class CVectorTransformer;
struct CVectorPoint;
struct _tagXMLNode;

class CRasterBase : public CLZWDecoderOwner {
public:
    // Colour models, shared with the raster map layer's painters.
    enum EColorModel : int {
        CM_NONE = 0,
        CM_BW1 = 1,
        CM_GRAY8 = 2,
        CM_GRAY16 = 3,
        CM_RGB24 = 4,
        CM_RGB32 = 5,
        CM_RGB48 = 6,
        CM_BGR24 = 7,
        CM_INDEX8 = 8,
        CM_ABGR32 = 9,
    };
    // The path the last draw took.
    enum EDrawPath : int { DRAW_NONE = 0, DRAW_FAST = 1, DRAW_LINEAR = 2, DRAW_REPROJECT = 3 };
    // Format codes of an open reader.
    enum EFormat : int { FORMAT_NONE = 0, FORMAT_TIFF = 1, FORMAT_BMP = 2, FORMAT_ECW = 4, FORMAT_PYRAMID = 5 };

    // The row hook: the address of the block row that holds the point, from the block's first
    // pixel; null when none can be had.
    using LineHook = BYTE* (CRasterBase::*)(POINT* point);
    // The per-pixel colour hook: red in bits 16-23, green 8-15, blue 0-7.
    using PixelHook = uint32_t (CRasterBase::*)(int x, int y);

    // A restore record of the block table: where the last saved copy of a critical block lies.
    struct SRestoreRecord {
        CRasterCacheBlock* m_pBlock = nullptr;
        int m_savedSize = 0;
        int m_savedState = 0;
        int64_t m_offset = 0;
    };

    explicit CRasterBase(CRasterGeoLayer* layer);
    ~CRasterBase() override;
    CRasterBase(const CRasterBase&) = delete;
    CRasterBase& operator=(const CRasterBase&) = delete;

    // ---- Virtual operations, in their slot order ----------------------------------------
    virtual CGisError* OpenFile(const QString& path) = 0;
    virtual CGisError* DrawBitMap(CPlainMap* map, CRasterMapLayer* layer, CVectorTransformer* transformer,
                                  CVectorRenderer* renderer);
    virtual CGisError* LoadReferencingParams(_tagXMLNode* parent);
    virtual CGisError* SaveReferencingParams(_tagXMLNode* parent);
    virtual CGisError* OnDraw();
    virtual CGisError* OffDraw();
    virtual CGisError* UnPackCacheBlock(uint32_t block, uint32_t firstRow, uint32_t rowCount, BYTE* destination);
    virtual void Notice_DeleteCacheBlock(CRasterCacheBlock* block);
    virtual void Notice_DeleteCriticalCacheBlock(CRasterCacheBlock* block);
    virtual CGisError* InitRead();

    // Paints one device rectangle on the fast path with the state DrawBitMap prepared.
    void FastDraw(RECT* rect);

    // ---- Queries ------------------------------------------------------------------------
    const QString& GetFileName() const { return m_fullPath; }
    const QString& GetNameWithExtension() const { return m_fileName; }
    uint32_t GetXSize() const { return m_width; }
    uint32_t GetYSize() const { return m_height; }
    int GetColorModel() const { return m_colorModel; }
    int GetFormatCode() const { return m_formatCode; }
    bool IsOpen() const { return m_formatCode != FORMAT_NONE; }
    bool HasGeoreference() const { return m_georeferenced; }
    int GetBytesPerPixel() const { return m_bytesPerPixel; }
    int64_t GetFileSize() const { return m_fileSize; }
    int64_t GetWindowSize() const { return m_windowSize; }
    CRasterGeoLayer* GetLayer() const { return m_pLayer; }
    CRasterCache* GetBlockCache() const { return m_pCache; }
    void SetBlockCache(CRasterCache* cache) { m_pCache = cache; }
    uint32_t GetOutsideColor() const { return m_outsideColor; }
    void SetOutsideColor(uint32_t color) { m_outsideColor = color; }
    const uint32_t* GetPalette() const { return m_pPalette.get(); }
    int GetPaletteCount() const { return m_paletteCount; }

    // The two hooks; a reader without a row hook answers null.
    bool HasLineHook() const { return m_pGetLine != nullptr; }
    BYTE* GetLinePointer(POINT* point) { return m_pGetLine ? (this->*m_pGetLine)(point) : nullptr; }
    uint32_t GetPixelColor(int x, int y) { return m_pGetPixel ? (this->*m_pGetPixel)(x, y) : m_outsideColor; }

    // ---- Opening and the mapped file ------------------------------------------------------
    CGisError* preOpenFile(const QString& path);
    CGisError* MapFile(int64_t position);
    // The address of [position, position + length) in the view, moving the window when needed;
    // null when the run does not lie wholly inside the file or cannot be mapped.
    BYTE* GetFilePointer(int64_t position, int64_t length);
    CGisError* _SetFilePointer(int64_t position);
    CGisError* _ReadFile(void* destination, int64_t length);
    void CloseRead(bool closeFile);
    int64_t GetViewOffset() const { return m_viewOffset; }
    int64_t GetMappedBytes() const { return m_mappedBytes; }
    int64_t GetReadCursor() const { return m_cursor; }

    static uint16_t RevertBytes(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
    static uint32_t RevertBytes(uint32_t v) { return __builtin_bswap32(v); }
    static uint64_t RevertBytes(uint64_t v) { return __builtin_bswap64(v); }

    // ---- Affine ---------------------------------------------------------------------------
    int SetAffineTransform(double ax, double bx, double cx, double ay, double by, double cy);
    void GetAffineTransform(double* ax, double* bx, double* cx, double* ay, double* by, double* cy) const;
    // Writes "ReferencingParams" (the six coefficients and the system) under parent, replacing
    // an earlier one; false when parent is null.
    static bool WriteReferencingParams(_tagXMLNode* parent, const double affine[6], const CGeoProjectionNamed& projection);
    void GetInverseAffineTransform(double* ix1, double* ix2, double* ix3, double* iy1, double* iy2,
                                   double* iy3) const;
    CGisError* CalcBounds(CVectorPoint& minimum, CVectorPoint& maximum);

    // ---- Errors ---------------------------------------------------------------------------
    template <class... A>
    int RError(int code, QStringView format, const A&... args)
    {
        return setLastError(code, plat::Format(format, args...));
    }
    int ROutOfMemory();
    CGisError* RGisError() const;
    int GetLastErrorCode() const { return m_lastErrorCode; }
    const QString& GetLastErrorText() const { return m_lastErrorText; }
    // The refusal of an embedded georeference kept for the opening of the layer.
    int GetOpenErrorCode() const { return m_openErrorCode; }
    const QString& GetOpenErrorText() const { return m_openErrorText; }
    void SetOpenError(int code, const QString& text)
    {
        m_openErrorCode = code;
        m_openErrorText = text;
    }

    // ---- Warming the system's file cache, diagnostics ---------------------------------------
    CGisError* TryPutToWindowsCache();
    void PrintOnDisplay(int x, int y, const QString& text);
    void PrintCursor(int x, int y);

    // ---- Cache glue -------------------------------------------------------------------------
    BYTE* GetCachePointer(POINT* point);
    CRasterCacheBlock* RestoreCriticalCasheBlock(uint32_t index);
    CGisError* CheckTempFile();
    // Closes the restore file's handle (a draw ends with it); it is reopened on demand.
    void CloseTempFile() { m_restoreFile.Close(); }
    const QString& GetTempFilePath() const { return m_restoreFilePath; }
    bool IsTempFileOpen() const { return m_restoreFile.IsOpen(); }
    int GetRowsPerSlot() const { return m_rowsPerSlot; }
    int64_t GetSlotCount() const { return m_slotCount; }
    CRasterCacheBlock* GetSlotBlock(int64_t slot) const
    {
        return slot >= 0 && slot < m_slotCount ? m_pBlockTable[slot] : nullptr;
    }
    int GetRestoreCount() const { return m_restoreCount; }
    const SRestoreRecord* GetRestoreRecord(int index) const
    {
        return index >= 0 && index < m_restoreCount ? &m_pRestore[index] : nullptr;
    }

    // ---- The LZW decoder's view of the restore records ---------------------------------------
    CLZWRestoreBlock* GetAttachedBlock(int index) override;
    bool HasSavedBlock(int index, int* savedCount) override;
    CLZWRestoreBlock* RestoreCriticalBlock(int index) override;
    CLZWRestoreBlock* GetNewCriticalBlock(int index, int bytes) override;
    void BlockUsed(CLZWRestoreBlock* block) override;

    // ---- Block geometry ------------------------------------------------------------------
    uint32_t GetBlockWidth() const { return m_blockWidth; }
    uint32_t GetBlockHeight() const { return m_blockHeight; }
    uint64_t GetBlocksAcross() const { return m_blocksAcross; }
    uint64_t GetBlocksDown() const { return m_blocksDown; }
    int64_t GetBytesPerBlockRow() const { return m_bytesPerBlockRow; }
    int64_t GetBytesPerBlock() const { return m_bytesPerBlock; }

protected:
    int setLastError(int code, const QString& text);
    // The block table and the restore records for the cache's slots: rows per slot from the
    // cache's block size, slot count over totalBlockRows block rows, restoreCount records.
    CGisError* CreateBlockTable(int64_t totalBlockRows, int restoreCount);
    void FreeBlockTable();

    // A critical cache block as the LZW decoder sees it.
    class CRestoreBlockView : public CLZWRestoreBlock {
    public:
        CRasterCacheBlock* m_pBlock = nullptr;
        BYTE* GetData() override;
        int GetSize() const override;
        void SetUsedAmount(int used) override;
    };
    CLZWRestoreBlock* viewOf(CRasterCacheBlock* block);

public:
    // ---- Fields ----------------------------------------------------------------------------
    int m_formatCode = FORMAT_NONE;
    CRasterGeoLayer* m_pLayer = nullptr;
    CRasterCache* m_pCache = nullptr;

    // Restore-point file.
    QString m_restoreFilePath;
    int64_t m_restoreFileEnd = 0;
    plat::File m_restoreFile;

    // Block table: rows per cache slot, slots, one pointer per slot (blocks owned by the cache).
    int m_rowsPerSlot = 0;
    int64_t m_slotCount = 0;
    std::unique_ptr<CRasterCacheBlock*[]> m_pBlockTable;
    // Block rows the slots cover (block height times the blocks that exist).
    int64_t m_totalBlockRows = 0;

    int m_restoreCount = 0;
    std::unique_ptr<SRestoreRecord[]> m_pRestore;

    int m_lastErrorCode = 0;
    QString m_lastErrorText;
    int m_openErrorCode = 0;
    QString m_openErrorText;

    LineHook m_pGetLine = nullptr;
    PixelHook m_pGetPixel = nullptr;

    // Drawing context, valid during a draw only.
    CVectorTransformer* m_pTransformer = nullptr;
    CPlainMap* m_pMap = nullptr;
    CRasterMapLayer* m_pMapLayer = nullptr;
    int m_targetWidth = 0;
    int m_targetHeight = 0;
    int m_targetStride = 0;  // target pixels per row
    int m_lastDrawPath = DRAW_NONE;
    uint32_t* m_pTargetBits = nullptr;

    // File access.
    plat::File m_file;
    bool m_mappingOpen = false;  // the whole-file read-only mapping exists
    plat::FileMapping m_view;
    int64_t m_windowSize = 0;
    int64_t m_mappedBytes = 0;
    int64_t m_viewOffset = 0;
    int64_t m_cursor = 0;
    uint32_t m_granularity = uint32_t(plat::kMappingGranularity);

    QString m_fullPath;
    QString m_fileName;
    int64_t m_fileSize = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_outsideColor = 0;
    int m_colorModel = CM_NONE;
    int m_paletteCount = 0;
    std::unique_ptr<uint32_t[]> m_pPalette;

    // Block geometry.
    uint32_t m_blockWidth = 0;
    uint32_t m_blockHeight = 0;
    int64_t m_bytesPerBlock = 0;
    uint64_t m_blocksAcross = 0;
    uint64_t m_blocksDown = 0;
    int m_bytesPerPixel = 0;
    int64_t m_bytesPerBlockRow = 0;

    // Fast drawing state.
    double m_srcPerDevice = 0;
    double m_srcColumn0 = 0;
    double m_srcRow0 = 0;
    int m_lastBlockColumnWidth = 0;
    const void* m_pLinePainters = nullptr;

    // Forward and inverse affine.
    double m_ax = 1, m_bx = 0, m_cx = 0, m_ay = 0, m_by = 1, m_cy = 0;
    double m_ix1 = 1, m_ix2 = 0, m_ix3 = 0, m_iy1 = 0, m_iy2 = 1, m_iy3 = 0;

    bool m_georeferenced = false;

private:
    CGisError* mapSpan(int64_t position, int64_t length);
    CRestoreBlockView m_restoreView;
};
