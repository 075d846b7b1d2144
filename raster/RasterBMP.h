// Uncompressed Windows bitmaps read straight from the mapped file, and the two readers that first
// turn a JPEG (djpeg) or any other image (picconv) into a temporary bitmap.
#pragma once
#include "raster/RasterBase.h"

#include <QString>
#include <cstdint>

class CRasterBMP : public CRasterBase {
public:
    explicit CRasterBMP(CRasterGeoLayer* layer) : CRasterBase(layer) {}
    ~CRasterBMP() override;

    CGisError* OpenFile(const QString& path) override;
    CGisError* OnDraw() override;
    CGisError* OffDraw() override;

    uint32_t GetPixelDataOffset() const { return m_dataOffset; }
    bool IsTopDown() const { return m_topDown; }

    // Row hooks: the start of the file row that holds the point's image row.
    BYTE* GetLineBottomUp(POINT* point);
    BYTE* GetLineTopDown(POINT* point);
    // Colour hooks, one per bit depth.
    uint32_t GetPixel1(int x, int y);
    uint32_t GetPixel8(int x, int y);
    uint32_t GetPixel24(int x, int y);
    uint32_t GetPixel32(int x, int y);

protected:
    CGisError* openBitmap(const QString& path);
    int64_t rowOffset(int y) const;
    // The address of length bytes at byte column x of image row y; null outside the file.
    const BYTE* pixelBytes(int x, int y, int length);

    uint32_t m_dataOffset = 0;
    bool m_topDown = false;
};

class CRasterJPEG : public CRasterBMP {
public:
    explicit CRasterJPEG(CRasterGeoLayer* layer) : CRasterBMP(layer) {}
    ~CRasterJPEG() override;

    CGisError* OpenFile(const QString& path) override;

    const QString& GetTempBmpPath() const { return m_tempPath; }
    bool GetDeleteOnDestroy() const { return m_deleteOnDestroy; }

    // The decoders' programs; empty means the one under the program folder.
    static QString sm_djpegPath;
    static QString sm_picconvPath;
    static QString DjpegPath();
    static QString PicconvPath();

protected:
    // Runs argv with its standard output to the file (hidden without one, which is closed once
    // the child has it) under the busy indicator; the error of the launch, of the cancel or of
    // a non-zero exit, else the bitmap's opening.
    CGisError* decode(const char16_t* who, const char16_t* caption, const QStringList& argv, plat::File* output);

    QString m_tempPath;
    bool m_deleteOnDestroy = false;
};

class CRasterConvert2Bmp : public CRasterJPEG {
public:
    explicit CRasterConvert2Bmp(CRasterGeoLayer* layer) : CRasterJPEG(layer) {}
    CGisError* OpenFile(const QString& path) override;
};
