/*
 * Gives a raster reader windowed, memory-mapped access to its file, the affine between pixels and
 * map together with its XML form, and a record of the last error. preOpenFile checks and measures
 * the file, then InitRead opens it and maps the first window. GetFilePointer and the pair
 * _SetFilePointer and _ReadFile share that one view, and mapSpan moves it when a position falls
 * outside. Failures go into m_lastErrorCode and m_lastErrorText, from which RGisError builds the
 * engine's error. A mapping that fails closes the file, so reading can go on only after another
 * InitRead.
 */
#include "raster/RasterBase.h"

#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "layers/RasterGeoLayer.h"
#include "model/geometry/Point2D.h"
#include "model/proj/VectorTransformer.h"
#include "platform/text/Format.h"
#include "raster/RasterCache.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// The layer's own engine wins over the global one, and a null layer goes straight to the global
// one.
CGisMain* EngineOf(CRasterGeoLayer* layer)
{
    if (layer && layer->m_gisMain) return layer->m_gisMain;
    return CGisMain::GetGisMain();
}

// Integer division does the rounding, so v must not be negative and step must be positive: 100000
// with step 65536 gives 165535 / 65536 = 2 steps, or 131072.
int64_t RoundUp(int64_t v, int64_t step) { return (v + step - 1) / step * step; }

}  // namespace

// ---- Construction ------------------------------------------------------------------------

CRasterBase::CRasterBase(CRasterGeoLayer* layer) : m_pLayer(layer)
{
    CGisMain* gis = EngineOf(layer);
    if (layer) {
        layer->m_pRaster = this;
        // The cache comes from the layer's own engine and not from the global fallback; without it
        // m_pCache stays null until SetBlockCache, and GetCachePointer answers null.
        if (layer->m_gisMain) m_pCache = layer->m_gisMain->GetRasterCache();
    }
    const CGisSettings* settings = gis ? gis->GetSettings() : nullptr;
    const uint64_t window = settings ? settings->RasterLoaderMappingSize : uint64_t(CLZWDecoderAsm::kDefaultWindowSize);
    // The bounds keep the window above zero and let the unsigned setting fit int64_t with room for
    // later rounding. preOpenFile rounds it up to the mapping granularity.
    m_windowSize = int64_t(std::clamp<uint64_t>(window, 1, uint64_t(1) << 40));
}

CRasterBase::~CRasterBase()
{
    CloseRead(true);
    // Blocks go before the restore file is removed, since dropping a critical block can still
    // write to that file through Notice_DeleteCriticalCacheBlock, or even create it.
    if (m_pCache) m_pCache->DeleteAllBlocksInRaster(this);
    FreeBlockTable();
    m_pPalette.reset();
    m_restoreFile.Close();
    if (!m_restoreFilePath.isEmpty()) plat::DeleteFile(m_restoreFilePath);
    // The layer may have been given another raster since, so its pointer is cleared only while it
    // still names this one.
    if (m_pLayer && m_pLayer->m_pRaster == this) m_pLayer->m_pRaster = nullptr;
}

// ---- Virtual operations with a base behaviour ------------------------------------------------

CGisError* CRasterBase::OnDraw() { return nullptr; }
CGisError* CRasterBase::OffDraw() { return nullptr; }
// Null means success, although nothing is written to destination. A reader that serves pixels
// through GetCachePointer has to override this, or the rows keep whatever the new cache block
// held.
CGisError* CRasterBase::UnPackCacheBlock(uint32_t, uint32_t, uint32_t, BYTE*) { return nullptr; }

// ---- Errors ----------------------------------------------------------------------------------

int CRasterBase::setLastError(int code, const QString& text)
{
    // The code is returned so that a caller can record and return an error in one statement, as
    // SetAffineTransform does.
    m_lastErrorCode = code;
    m_lastErrorText = text;
    return code;
}

int CRasterBase::ROutOfMemory()
{
    m_lastErrorCode = 1;
    m_lastErrorText.clear();
    return 1;
}

// Code 1 becomes the shared out-of-memory error and its text is dropped, so the wording that
// InitRead and mapSpan give with code 1 can be read through GetLastErrorText alone. Successful
// calls here do not reset the code, so ask for the error right after the failure.
CGisError* CRasterBase::RGisError() const
{
    if (m_lastErrorCode == 0) return nullptr;
    if (m_lastErrorCode == 1) return CGisError::OutOfMemory();
    return CGisError::ErrorText(m_lastErrorCode, m_lastErrorText);
}

// ---- Opening and the mapped file ---------------------------------------------------------------

CGisError* CRasterBase::preOpenFile(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = slash < 0 ? path : path.mid(slash + 1);
    // A reader with a format code still describes an open raster, so it is refused before any
    // field changes.
    if (m_formatCode != FORMAT_NONE) {
        RError(3, u"CRasterTiff::OpenFile, %s this raster already open", name);
        return RGisError();
    }
    m_fileName = name;
    plat::File f;
    if (f.Open(path, plat::kFileRead, plat::kShareRead, plat::FileCreate::OpenExisting) != plat::FileError::None) {
        RError(101, u"CRasterBase::preOpenFile, can't open file %s", path);
        return RGisError();
    }
    const int64_t size = f.Size();
    if (size < 0) {
        RError(103, u"CRasterBase::preOpenFile, %s GetFileSizeEx error", name);
        return RGisError();
    }
    f.Close();
    // The old view and handle belong to the previous path and must go before m_fileSize and
    // m_fullPath describe the new file.
    CloseRead(true);
    m_fileSize = size;
    m_fullPath = path;
    // Whole granules let consecutive windows start on aligned offsets. With a granularity of
    // 65536, a setting of 100000 becomes 131072 and a setting of 1 becomes 65536.
    m_windowSize = std::max<int64_t>(RoundUp(m_windowSize, m_granularity), m_granularity);
    return nullptr;
}

CGisError* CRasterBase::InitRead()
{
    if (m_fullPath.isEmpty()) {
        RError(3, u"CRasterBase::InitRead, empty file name");
        return RGisError();
    }
    CloseRead(true);
    if (m_file.Open(m_fullPath, plat::kFileRead, plat::kShareRead, plat::FileCreate::OpenExisting) !=
        plat::FileError::None) {
        RError(101, u"CRasterBase::InitRead, HF == INVALID_HANDLE_VALUE");
        return RGisError();
    }
    // The mapping covers the file as it is now; an empty file has none.
    const int64_t size = m_file.Size();
    if (size <= 0) {
        CloseRead(true);
        RError(1, u"CRasterBase::InitRead, CreateFileMapping error");
        return RGisError();
    }
    m_fileSize = size;
    // This must be set before MapFile, because mapSpan refuses to map while it is false.
    m_mappingOpen = true;
    return MapFile(0);
}

CGisError* CRasterBase::MapFile(int64_t position)
{
    // The end of the file is itself out of range. _ReadFile relies on this to get an error, not an
    // empty window, when it runs past the last byte.
    if (position < 0 || position >= m_fileSize) {
        RError(3, u"CRasterBase::MapFile, %s FP>=FileSize", m_fileName);
        return RGisError();
    }
    return mapSpan(position, 1);
}

// Replaces the view with one that covers the run and sets the read cursor to position. Callers
// have already checked that the run lies inside the file. With a granularity of 65536 and a window
// of 1048576, position 70000 gives start 65536 and cursor 4464; a length of 2000000 then needs
// 2004464 bytes, which round up to a view of 2031616.
CGisError* CRasterBase::mapSpan(int64_t position, int64_t length)
{
    // Addresses handed out earlier by GetFilePointer die here.
    m_view.Unmap();
    m_mappedBytes = 0;
    const int64_t start = plat::AlignToMappingGranularity(position);
    // A run longer than the window gets a view of its own length.
    int64_t size = std::max(m_windowSize, RoundUp(position - start + length, m_granularity));
    // The last window is cut at the end of the file, so m_mappedBytes may be less than
    // m_windowSize.
    size = std::min(size, m_fileSize - start);
    plat::FileError e = plat::FileError::InvalidArgument;
    if (m_mappingOpen && m_file.IsOpen()) e = m_view.Map(m_file.Fd(), start, size);
    if (e != plat::FileError::None) {
        // Saved first, because the unmapping and closing below may overwrite errno.
        const int err = errno;
        m_view.Unmap();
        CloseRead(true);
        RError(1, u"CRasterBase::MapFile, %s MapViewOfFile error, error = 0x%08X", m_fileName, uint32_t(err));
        return RGisError();
    }
    m_viewOffset = start;
    m_mappedBytes = size;
    m_cursor = position - start;
    return nullptr;
}

// The address holds until the view is next moved or closed. A run already in view leaves m_cursor
// alone, but a remap moves it to position, so set the position again before a following _ReadFile.
BYTE* CRasterBase::GetFilePointer(int64_t position, int64_t length)
{
    // Comparing length with the bytes left avoids the overflow that position + length could have
    // with a huge length.
    if (position < 0 || length < 0 || position >= m_fileSize || length > m_fileSize - position) return nullptr;
    if (m_mappedBytes <= 0 || position < m_viewOffset || position + length > m_viewOffset + m_mappedBytes) {
        // A zero length is allowed and is mapped as one byte, so that the address still lies in a
        // view.
        if (mapSpan(position, std::max<int64_t>(length, 1))) return nullptr;
        if (position + length > m_viewOffset + m_mappedBytes) return nullptr;
    }
    return const_cast<BYTE*>(m_view.Data()) + (position - m_viewOffset);
}

CGisError* CRasterBase::_SetFilePointer(int64_t position)
{
    // A position just past the view counts as outside and maps the next window; at the end of the
    // file MapFile turns it into an error.
    if (m_mappedBytes > 0 && position >= m_viewOffset && position < m_viewOffset + m_mappedBytes) {
        m_cursor = position - m_viewOffset;
        return nullptr;
    }
    return MapFile(position);
}

// Copies piece by piece, moving the window whenever the cursor reaches its end, so length may
// exceed the window. With 100 bytes left in the view, a read of 250 copies 100, maps the next
// window and copies 150. If the file ends first, the call fails with the earlier pieces already in
// destination.
CGisError* CRasterBase::_ReadFile(void* destination, int64_t length)
{
    if (m_mappedBytes <= 0) {
        RError(3, u"CRasterBase::_ReadFile, %s !FMapLimit", m_fileName);
        return RGisError();
    }
    BYTE* out = static_cast<BYTE*>(destination);
    while (length > 0) {
        if (m_cursor >= m_mappedBytes) {
            if (CGisError* e = MapFile(m_viewOffset + m_mappedBytes)) return e;
        }
        const int64_t n = std::min(length, m_mappedBytes - m_cursor);
        if (m_view.Copy(out, m_viewOffset + m_cursor, size_t(n)) != plat::FileError::None) {
            RError(103, u"CRasterBase::_ReadFile, %s !FMapLimit", m_fileName);
            return RGisError();
        }
        out += n;
        m_cursor += n;
        length -= n;
    }
    return nullptr;
}

// With closeFile false the handle and m_mappingOpen survive, so _SetFilePointer or GetFilePointer
// can map again. With true, InitRead is needed first.
void CRasterBase::CloseRead(bool closeFile)
{
    m_view.Unmap();
    m_mappedBytes = 0;
    if (closeFile) {
        m_mappingOpen = false;
        m_file.Close();
    }
}

// ---- Affine ------------------------------------------------------------------------------------

int CRasterBase::SetAffineTransform(double ax, double bx, double cx, double ay, double by, double cy)
{
    const double det = ax * by - bx * ay;
    // A matrix with an infinite or undefined number places nothing either.
    const bool finite = std::isfinite(det) && std::isfinite(cx) && std::isfinite(cy) && std::isfinite(ax * by) &&
                        std::isfinite(bx * ay);
    if (det == 0 || !finite) return RError(3, u"CRasterBase::SetAffineTransform, %s Matrix is degenerate", m_fileName);
    m_ax = ax;
    m_bx = bx;
    m_cx = cx;
    m_ay = ay;
    m_by = by;
    m_cy = cy;
    m_ix1 = by / det;
    m_ix2 = -bx / det;
    m_ix3 = (bx * cy - cx * by) / det;
    m_iy1 = -ay / det;
    m_iy2 = ax / det;
    m_iy3 = (cx * ay - ax * cy) / det;
    return 0;
}

void CRasterBase::GetAffineTransform(double* ax, double* bx, double* cx, double* ay, double* by, double* cy) const
{
    if (ax) *ax = m_ax;
    if (bx) *bx = m_bx;
    if (cx) *cx = m_cx;
    if (ay) *ay = m_ay;
    if (by) *by = m_by;
    if (cy) *cy = m_cy;
}

void CRasterBase::GetInverseAffineTransform(double* ix1, double* ix2, double* ix3, double* iy1, double* iy2,
                                            double* iy3) const
{
    if (ix1) *ix1 = m_ix1;
    if (ix2) *ix2 = m_ix2;
    if (ix3) *ix3 = m_ix3;
    if (iy1) *iy1 = m_iy1;
    if (iy2) *iy2 = m_iy2;
    if (iy3) *iy3 = m_iy3;
}

// Pixel y runs negative downwards, hence -h. All four corners are tested because a rotated or
// mirrored matrix can put an extreme on any of them. With ax = by = 2, cx = 100, cy = 50 and no
// rotation, a raster of 10 by 20 spans x 100 to 120 and y 10 to 50.
CGisError* CRasterBase::CalcBounds(CVectorPoint& minimum, CVectorPoint& maximum)
{
    const double w = m_width, h = m_height;
    const double px[4] = {0, w, w, 0};
    const double py[4] = {0, 0, -h, -h};
    for (int i = 0; i < 4; ++i) {
        const double x = m_ax * px[i] + m_bx * py[i] + m_cx;
        const double y = m_ay * px[i] + m_by * py[i] + m_cy;
        if (i == 0 || x < minimum.x) minimum.x = x;
        if (i == 0 || y < minimum.y) minimum.y = y;
        if (i == 0 || x > maximum.x) maximum.x = x;
        if (i == 0 || y > maximum.y) maximum.y = y;
    }
    return nullptr;
}

// ---- Referencing parameters ----------------------------------------------------------------------

namespace {
// Names pair with values by index, so this order must match the arrays in SaveReferencingParams
// and LoadReferencingParams.
constexpr const char16_t* kCoefficients[6] = {u"ax", u"bx", u"cx", u"ay", u"by", u"cy"};
}

bool CRasterBase::WriteReferencingParams(_tagXMLNode* parent, const double affine[6],
                                         const CGeoProjectionNamed& projection)
{
    if (!parent) return false;
    while (_tagXMLNode* old = parent->GetChild(u"ReferencingParams")) parent->RemoveChild(old);
    _tagXMLNode* node = parent->AppendChild(u"ReferencingParams"_s);
    for (int i = 0; i < 6 && node; ++i)
        node->AppendChild(QString::fromUtf16(kCoefficients[i]), plat::Format(u"%.20f", affine[i]));
    _tagXMLNode* p = node ? node->AppendChild(u"Projection"_s) : nullptr;
    if (!p) return false;
    projection.ExportAsXML(p);
    return true;
}

CGisError* CRasterBase::SaveReferencingParams(_tagXMLNode* parent)
{
    if (!parent) {
        RError(3, u"CRasterBase::SaveReferencingParams, XRefParams.AppendChild failed");
        return RGisError();
    }
    const double values[6] = {m_ax, m_bx, m_cx, m_ay, m_by, m_cy};
    // A raster without a layer is saved with a default-constructed projection.
    if (!WriteReferencingParams(parent, values, m_pLayer ? m_pLayer->m_projection : CGeoProjectionNamed())) {
        RError(2, u"CRasterBase::SaveReferencingParams, XRefParams.AppendChild failed");
        return RGisError();
    }
    return nullptr;
}

CGisError* CRasterBase::LoadReferencingParams(_tagXMLNode* parent)
{
    _tagXMLNode* node = parent ? parent->GetChild(u"ReferencingParams") : nullptr;
    if (!node) {
        RError(3, u"CRasterBase::LoadReferencingParams, section \"%s\" was not found, %s", u"ReferencingParams"_s,
               m_fullPath);
        return RGisError();
    }
    double v[6];
    for (int i = 0; i < 6; ++i) v[i] = node->GetChildValueDouble(kCoefficients[i]);
    // Going through SetAffineTransform rebuilds the inverse and rejects a degenerate matrix before
    // the layer's projection is touched.
    if (SetAffineTransform(v[0], v[1], v[2], v[3], v[4], v[5]) != 0) return RGisError();
    _tagXMLNode* projection = node->GetChild(u"Projection");
    if (!projection) {
        RError(3, u"CRasterBase::LoadReferencingParams, section \"%s\" was not found, %s", u"Projection"_s,
               m_fullPath);
        return RGisError();
    }
    if (m_pLayer) m_pLayer->m_projection.ImportFromXML(projection);
    return nullptr;
}

// ---- System file cache and diagnostics ----------------------------------------------------------------

CGisError* CRasterBase::TryPutToWindowsCache()
{
    plat::File f;
    if (f.Open(m_fullPath, plat::kFileRead, plat::kShareRead, plat::FileCreate::OpenExisting) != plat::FileError::None) {
        RError(101, u"CRasterBase::TryPutToWindowsCache, %s", m_fullPath);
        return RGisError();
    }
    CGisMain* gis = EngineOf(m_pLayer);
    CBusyIndicator* busy = gis ? gis->GetBusyIndicator() : nullptr;
    if (busy) busy->BeginOperation(u"Кэширование растра");
    std::unique_ptr<BYTE[]> chunk(new (std::nothrow) BYTE[65536]);
    if (chunk) {
        for (;;) {
            const int64_t n = f.Read(chunk.get(), 65536);
            // A short read ends the loop, whether it is the end of the file or a failure, and
            // neither is reported. A file of 150000 bytes takes two full chunks, each with a
            // progress step, and stops at the remaining 18928.
            if (n < 65536) break;
            if (busy) busy->OperationProgressAuto1();
        }
    }
    f.Close();
    if (busy) busy->EndOperation();
    // The missing buffer is reported only here, so that the file is closed and the busy indicator
    // ended on that path too.
    return chunk ? nullptr : CGisError::OutOfMemory();
}

void CRasterBase::PrintOnDisplay(int x, int y, const QString& text)
{
    // No desktop device context here: the text goes to the engine's log.
    CGisError::Info(u"%d %d %s", x, y, text);
}

void CRasterBase::PrintCursor(int x, int y)
{
    // The transformer is set during a draw, so outside one nothing is printed.
    if (!m_formatCode || !m_pTransformer) return;
    const C2DPointF screen{float(x), float(y)};
    CVectorPoint map;
    m_pTransformer->ScreenToMap(&screen, &map);
    const double px = m_ix1 * map.x + m_ix2 * map.y + m_ix3;
    const double py = m_iy1 * map.x + m_iy2 * map.y + m_iy3;
    // The row is -py because pixel y is negative downwards; floor then names the pixel that
    // contains the point, so py = -5.3 is row 5.
    PrintOnDisplay(0, 100, plat::Format(u"Файл %d   %d", int(std::floor(px)), int(std::floor(-py))));
    PrintOnDisplay(0, 120, plat::Format(u"Карта %f %f", map.x, map.y));
}
