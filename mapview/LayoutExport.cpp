// The image export of a layout: the page drawn strip by strip from the bottom up, its rows
// written into a 24-bit BMP of our own or piped into the JPEG encoder, and the world file of a
// chosen frame. Image and world file are written beside the target under temporary names and
// take the target's name only when everything succeeded.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "core/settings/UISettings.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/ExportLayoutDialog.h"
#include "mapview/LayoutEncoder.h"
#include "mapview/LayoutJob.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "platform/text/Format.h"
#include "render/VectorRenderer.h"

#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

// A non-empty path here replaces the default encoder in EncoderPath.
QString CPlainMap::SLayoutHooks::sm_encoderPath;

namespace {

constexpr unsigned kBusyCaption = 10175;
constexpr unsigned kBusyProgress = 10176;
constexpr unsigned kCannotCreate = 10177;
constexpr unsigned kCannotStartEncoder = 10292;
// Upper size of one strip of 4-byte pixels; ExportLayout derives the strip height from it.
constexpr int64_t kStripBytes = 67108864;

// Low byte first, as BMP wants it, whatever the host's byte order.
void PutU16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// BMP rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes of pixels and a 16-byte
// row.
int RowBytes(int width) { return (3 * width + 3) & ~3; }

// The 14-byte file header and the 40-byte information header.
void BmpHeaders(uint8_t out[54], int width, int height, double pageWidthMetres)
{
    std::memset(out, 0, 54);
    // Multiplied in 64 bits because the largest image ExportLayout accepts, 32767 x 32767, needs
    // 3221127168 bytes: too much for int, yet within the header's 32-bit field.
    const uint32_t image = uint32_t(int64_t(height) * RowBytes(width));
    // 2480 pixels over 0.21 m give 11809 pixels per metre; a width of 0 or less leaves 0.
    const uint32_t perMetre = pageWidthMetres > 0 ? uint32_t(int64_t(width / pageWidthMetres)) : 0;
    out[0] = 'B';
    out[1] = 'M';
    PutU32(out + 2, image + 54);
    PutU32(out + 10, 54);
    PutU32(out + 14, 40);
    PutU32(out + 18, uint32_t(width));
    // A positive height means the rows follow from the bottom up, the order in which ExportLayout
    // writes them.
    PutU32(out + 22, uint32_t(height));
    PutU16(out + 26, 1);
    PutU16(out + 28, 24);
    PutU32(out + 34, image);
    PutU32(out + 38, perMetre);
    PutU32(out + 42, perMetre);
}

// "jgw" for ".jpg", "bpw" for ".bmp": first and last letter of the extension and "w".
QString WorldFilePath(const QString& image)
{
    const QFileInfo info(image);
    const QString ext = info.suffix();
    QString base = image;
    if (!ext.isEmpty()) base.chop(ext.size() + 1);
    const QString wext = ext.isEmpty() ? u"w"_s : QString(ext.front()) + ext.back() + u'w';
    return base + u'.' + wext;
}

// The file behind the descriptor starts with a JPEG's start-of-image marker and ends with its
// end-of-image marker.
bool WholeJpeg(int fd)
{
    // Opening the descriptor's /proc entry gives a second handle with its own position, so the
    // write position of the caller's file does not move.
    QFile again(u"/proc/self/fd/"_s + QString::number(fd));
    if (!again.open(QIODevice::ReadOnly) || again.size() < 4) return false;
    const QByteArray head = again.read(2);
    if (!again.seek(again.size() - 2)) return false;
    const QByteArray tail = again.read(2);
    return head == QByteArray("\xFF\xD8", 2) && tail == QByteArray("\xFF\xD9", 2);
}

QString EncoderPath()
{
    if (!CPlainMap::SLayoutHooks::sm_encoderPath.isEmpty()) return CPlainMap::SLayoutHooks::sm_encoderPath;
    return CGisMain::GetMapcorePath() + u"LibJPEGTurbo/64/cjpeg"_s;
}

}  // namespace

void CollectLayoutFrames(CGisMain* gis, CVectorGeoLayer* layer, std::vector<SLayoutFrameInfo>& frames,
                         std::vector<QString>* names)
{
    frames.clear();
    if (names) names->clear();
    if (!layer) return;
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (!e->HasGeometry()) return;
        // A non-zero return is a failed load; the entry is skipped and the walk goes on.
        if (!e->m_object && layer->LoadObject(e, CVectorObject::PART_MAP)) return;
        if (!e->m_object) return;
        for (const CVectorPrimitive& p : e->m_object->m_primitives) {
            const CFramePrimitive* frame = p.GetFramePrimitive();
            if (!frame) continue;
            SLayoutFrameInfo info;
            info.m_part = SLayoutFramePart::From(frame);
            CGisFrame* bound = gis ? gis->GetFrameByGuid(&info.m_part.m_guid) : nullptr;
            // Both lists are filled only past this point, so names[i] belongs to frames[i].
            if (!bound) continue;
            info.m_left = e->m_xmin;
            // Page y grows upwards, so the top is the largest y. The rectangle is that of the
            // whole object entry.
            info.m_top = e->m_ymax;
            info.m_width = e->m_xmax - e->m_xmin;
            info.m_height = e->m_ymax - e->m_ymin;
            frames.push_back(info);
            if (names) names->push_back(bound->GetName());
        }
    });
}

// Finds the map position of the frame's top-left corner, then steps back from there to the page's
// corner. The ratio is page metres per map unit, so dividing page lengths by it gives map units.
void LayoutWorldFileValues(const SLayoutFrameInfo& f, double ox, double oy, double dpi, double out[6])
{
    const double r = f.m_part.m_ratio;
    const double theta = -f.m_part.m_rotation * M_PI / 180;
    const double c = std::cos(theta), s = std::sin(theta);
    // Map units per pixel: at 254 dpi and a ratio of 0.001, 0.0254 / 0.254 = 0.1.
    const double ps = 0.0254 / (dpi * r);
    const double cx = ox + 0.5 * f.m_width / r, cy = oy - 0.5 * f.m_height / r;
    const double dx = -0.5 * f.m_width / r, dy = 0.5 * f.m_height / r;
    // (kx, ky) is the frame's top-left corner after the rotation about its centre (cx, cy); with
    // no rotation it is (ox, oy) again.
    const double kx = cx + dx * c - dy * s, ky = cy + dx * s + dy * c;
    const double fx = f.m_left / r, fy = f.m_top / r;
    // The page's top-left corner, moved to the centre of the upper-left pixel.
    const double C = kx - (fx * c - fy * s) + ps * (c + s) / 2;
    // Unrotated, with ky = 2000, the frame's top at -0.03 on the page and the figures above, F =
    // 2000 + 30 - 0.05 = 2029.95.
    const double F = ky - (fx * s + fy * c) + ps * (s - c) / 2;
    out[0] = ps * c;
    out[1] = ps * s;
    out[2] = ps * s;
    out[3] = -ps * c;
    out[4] = C;
    out[5] = F;
    // No "-0.00000000000000" lines for a frame that is not rotated.
    for (int i = 0; i < 6; ++i) out[i] += 0.0;
}

CGisError* CPlainMap::ExportLayout(const SLayoutExport& e)
{
    if (!m_mapSettings || !IsLayout()) return CGisError::Error(3, u"CPlainMap::ExportLayout, not a layout");
    const int W = e.m_width, H = e.m_height;
    if (W < 1 || H < 1 || W > 32767 || H > 32767 || e.m_dpi == 0)
        return CGisError::Error(3, u"CPlainMap::ExportLayout, image %i x %i at %i dpi", W, H, e.m_dpi);
    const bool jpeg = e.m_format == 1;

    QSaveFile file(e.m_path);
    if (!file.open(QIODevice::WriteOnly)) return CGisError::Error(104, CGRString(kCannotCreate), e.m_path);

    // Declared after file, so it is destroyed first: the encoder has ended before the file it
    // writes to is closed.
    CEncoderProcess encoder;
    if (jpeg) {
        const QString program = EncoderPath();
        const QStringList args{u"-optimize"_s, u"-quality"_s, QString::number(e.m_quality)};
        QString why;
        // The encoder gets the temporary file's own descriptor as its output, so nothing may be
        // left in the QSaveFile buffer to be mixed into the JPEG.
        if (!file.flush() || !encoder.Start(program, args, int(file.handle()), &why)) {
            file.cancelWriting();
            return CGisError::Error(101, CGRString(kCannotStartEncoder), program + u' ' + args.join(u' '));
        }
    }
    auto write = [&](const void* data, int size) -> bool {
        if (jpeg) return encoder.Write(data, size_t(size));
        return file.write(static_cast<const char*>(data), size) == size;
    };

    uint8_t headers[54];
    BmpHeaders(headers, W, H, m_mapSettings->WorkArea.x);
    // The JPEG encoder is fed the same BMP, headers included. A failure from here on only sets the
    // flag, so the indicator, the settings and the encoder are wound up along the one path below.
    bool failed = !write(headers, 54);

    std::unique_ptr<CVectorRenderer> renderer(m_mapSettings->CreateVectorRenderer());
    if (!renderer) failed = true;
    // Strip height: width 4096 gives 4096 rows; width 2480 gives 6765, cut to the image height if
    // that is less.
    const int T = int(std::clamp<int64_t>(kStripBytes / (4 * int64_t(W)), 1, H));
    if (!failed && renderer->SetTargetSize(W, T, false)) failed = true;
    {
        // The switched settings last to the end of this block and come back there after a failure
        // too.
        CLayoutJobSettings job(m_mapSettings, float(e.m_dpi), false);
        const double p = e.m_dpi / 0.0254;
        CBusyIndicator* busy = m_gisMain ? m_gisMain->GetBusyIndicator() : nullptr;
        // Begun even after a failure, since EndOperation below does not look at the flag.
        if (busy) busy->BeginOperation(kBusyCaption, kBusyProgress, false);
        if (!failed) renderer->SetQuality(m_mapSettings->VectorRenderingQuality);
        // Rows are converted into a chunk of about a megabyte and written a chunk at a time.
        const size_t rowBytes = size_t(RowBytes(W));
        // Width 2480 has 7440-byte rows, 140 to a chunk.
        const size_t rowsPerChunk = std::max<size_t>(1, (size_t(1) << 20) / rowBytes);
        // Zeroed once: the conversion writes only the pixel bytes of a row, so its padding stays
        // 0.
        std::vector<uint8_t> chunk(rowsPerChunk * rowBytes, 0);
        size_t used = 0;
        auto flushChunk = [&] {
            if (used && !failed) failed = !write(chunk.data(), int(used));
            used = 0;
        };
        // R counts the rows still to write, and y0 is the page y of target row 0. With H = 10 and
        // T = 4 the strips start at page rows 6, 2 and -2.
        int R = H;
        double y0 = -H / p;
        const uint32_t background = m_mapSettings->BackgroundColor;
        while (!failed && R > 0) {
            y0 += T / p;
            // The last strip may reach above the page: with R = 2 and T = 4, s is 2 and only
            // target rows 2 and 3 are drawn and written.
            const int s = R < T ? T - R : 0;
            const RECT rect{0, s, W, T};
            renderer->EraseBackground(background, &rect);
            renderer->SetClipRect(nullptr, true, nullptr, nullptr);
            DrawIntoTarget(rect, renderer.get(), 0, y0, p, p);
            const QImage& image = renderer->GetTargetImage();
            for (int y = T - 1; y >= s && !failed; --y) {
                const uint8_t* src = image.constScanLine(y);
                uint8_t* dst = chunk.data() + used;
                // Three bytes are copied as they stand and the fourth is dropped, so the target
                // must hold blue, green and red in the order BMP uses.
                for (int x = 0; x < W; ++x, src += 4, dst += 3) {
                    dst[0] = src[0];
                    dst[1] = src[1];
                    dst[2] = src[2];
                }
                used += rowBytes;
                if (used == chunk.size()) flushChunk();
            }
            if (busy && busy->GetDepth() == 1) busy->OperationProgressAuto1();
            R -= T;
        }
        // Writes the rows left over when H is no multiple of the chunk's rows.
        flushChunk();
        // The large target is released before the wait for the encoder.
        renderer.reset();
        if (busy) busy->EndOperation();
    }
    if (!jpeg && !failed && !file.flush()) failed = true;

    if (jpeg) {
        QByteArray text;
        // Called after a failed write too: it ends the input, waits, and brings the encoder's own
        // message.
        const int code = encoder.Finish(&text);
        // An encoder that stopped early leaves no whole JFIF stream, even when it said 0.
        if (code != 0 || failed || !WholeJpeg(int(file.handle()))) {
            file.cancelWriting();
            return CGisError::Error(204, u"LibJPEGTurbo error: %hs", text);
        }
        // The density of the JFIF header: dots per inch, horizontal and vertical. A file too
        // short for that header stays as the encoder wrote it.
        const int dpi = std::clamp(e.m_dpi, 0, 65535);
        const uint8_t density[5] = {1, uint8_t(dpi >> 8), uint8_t(dpi), uint8_t(dpi >> 8), uint8_t(dpi)};
        // Byte 13 is the unit, 1 for dots per inch, and bytes 14 to 17 hold the two densities,
        // hence the least size of 18.
        if (file.size() >= 18 && file.seek(13)) {
            if (file.write(reinterpret_cast<const char*>(density), 5) != 5 || !file.flush()) {
                file.cancelWriting();
                return CGisError::Error(102, u"CPlainMap::ExportLayout, cannot write to %s", e.m_path);
            }
        }
    } else if (failed) {
        file.cancelWriting();
        return CGisError::Error(102, u"CPlainMap::ExportLayout, rows not written to %s", e.m_path);
    }

    // The world file is made before either file takes its name.
    std::unique_ptr<QSaveFile> world;
    if (e.m_bound) {
        // If the frame is not found, the image is exported without a world file and no error is
        // given.
        CGisFrame* bound = m_gisMain ? m_gisMain->GetFrameByGuid(&e.m_frame.m_part.m_guid) : nullptr;
        if (bound) {
            // A fixed origin comes from the binding; otherwise the frame's present view is used.
            const double ox = e.m_frame.m_part.FixedOrigin() ? e.m_frame.m_part.m_originX : bound->GetViewXLeftTop();
            const double oy = e.m_frame.m_part.FixedOrigin() ? e.m_frame.m_part.m_originY : bound->GetViewYLeftTop();
            double v[6];
            LayoutWorldFileValues(e.m_frame, ox, oy, e.m_dpi, v);
            QByteArray text;
            for (double x : v) text += plat::Format(u"%.14f\r\n", x).toLatin1();
            const QString path = WorldFilePath(e.m_path);
            world = std::make_unique<QSaveFile>(path);
            if (!world->open(QIODevice::WriteOnly) || world->write(text) != text.size()) {
                file.cancelWriting();
                return CGisError::Error(104, CGRString(kCannotCreate), path);
            }
        }
    }
    // The image takes its name first, and the world file follows only if that worked.
    if (!file.commit()) return CGisError::Error(104, CGRString(kCannotCreate), e.m_path);
    if (world && !world->commit()) return CGisError::Error(104, CGRString(kCannotCreate), world->fileName());
    return nullptr;
}

void CPlainMap::OnExport()
{
    if (!IsLayout() || m_layers.empty() || !m_mapSettings) return;
    // A first layer of another type gives the dialog a null layer.
    auto* layer = dynamic_cast<CVectorGeoLayer*>(m_layers.front()->m_layer);
    CExportLayoutDialog dialog(GetSafeHwnd(), layer);
    // WorkArea is in metres, the dialog in millimetres.
    dialog.m_widthMm = m_mapSettings->WorkArea.x * 1000;
    dialog.m_heightMm = m_mapSettings->WorkArea.y * 1000;
    if (dialog.DoModal() != plat::IDOK) return;
    SLayoutExport e = dialog.GetExport();
    if (CGisError* error = ExportLayout(e)) {
        if (m_gisMain) m_gisMain->DisplayError(error, false);
    }
}
