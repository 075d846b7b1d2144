// picconv64 SOURCE TARGET
// Reads SOURCE with Qt's image readers and writes TARGET as an uncompressed bitmap: 1 bit for
// monochrome images, 8 bits with the colour table for indexed and grey images, 32 bits (blue,
// green, red, alpha, not premultiplied) for images with alpha, 24 bits otherwise. Rows are
// stored bottom-up and padded to 4 bytes. Exit code 0 on success; 1 with a text on standard
// output (no line end) when the arguments are too few, the source cannot be read or the target
// cannot be written.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

int Fail(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
    return 1;
}

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The image as bitmap bytes; empty when it is too large for the format.
std::vector<uint8_t> Bitmap(QImage image)
{
    int bits = 24;
    QList<QRgb> table;
    switch (image.format()) {
        case QImage::Format_Mono:
            bits = 1;
            break;
        case QImage::Format_MonoLSB:
            image = image.convertToFormat(QImage::Format_Mono);
            bits = 1;
            break;
        case QImage::Format_Indexed8:
            bits = 8;
            break;
        case QImage::Format_Grayscale8:
        case QImage::Format_Grayscale16:
            image = image.convertToFormat(QImage::Format_Grayscale8);
            bits = 8;
            for (int i = 0; i < 256; ++i) table.push_back(qRgb(i, i, i));
            break;
        default:
            if (image.hasAlphaChannel()) {
                image = image.convertToFormat(QImage::Format_ARGB32);
                bits = 32;
            } else {
                image = image.convertToFormat(QImage::Format_RGB32);
            }
            break;
    }
    if (bits == 1 || bits == 8) {
        if (table.isEmpty()) table = image.colorTable();
        if (bits == 1 && table.size() < 2) table = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
        if (table.size() > (1 << bits)) table.resize(1 << bits);
    }
    const int64_t w = image.width(), h = image.height();
    const int64_t stride = (w * bits + 31) / 32 * 4;
    const int64_t offset = 54 + 4 * int64_t(table.size());
    const int64_t total = offset + stride * h;
    if (w <= 0 || h <= 0 || total > int64_t(UINT32_MAX)) return {};
    std::vector<uint8_t> b(size_t(total), 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(total));
    Put32(b, 10, uint32_t(offset));
    Put32(b, 14, 40);
    Put32(b, 18, uint32_t(w));
    Put32(b, 22, uint32_t(h));
    Put16(b, 26, 1);
    Put16(b, 28, uint32_t(bits));
    Put32(b, 34, uint32_t(stride * h));
    Put32(b, 38, uint32_t(std::max(0, image.dotsPerMeterX())));
    Put32(b, 42, uint32_t(std::max(0, image.dotsPerMeterY())));
    Put32(b, 46, uint32_t(table.size()));
    for (qsizetype i = 0; i < table.size(); ++i) {
        const QRgb c = table[i];
        b[54 + 4 * i] = uint8_t(qBlue(c));
        b[55 + 4 * i] = uint8_t(qGreen(c));
        b[56 + 4 * i] = uint8_t(qRed(c));
    }
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* src = image.constScanLine(int(y));
        uint8_t* dst = b.data() + offset + (h - 1 - y) * stride;
        if (bits == 1) {
            std::copy(src, src + (w + 7) / 8, dst);
        } else if (bits == 8) {
            std::copy(src, src + w, dst);
        } else if (bits == 32) {
            // ARGB32 words are blue, green, red, alpha in memory.
            for (int64_t x = 0; x < w; ++x) {
                const QRgb c = reinterpret_cast<const QRgb*>(src)[x];
                dst[4 * x] = uint8_t(qBlue(c));
                dst[4 * x + 1] = uint8_t(qGreen(c));
                dst[4 * x + 2] = uint8_t(qRed(c));
                dst[4 * x + 3] = uint8_t(qAlpha(c));
            }
        } else {
            for (int64_t x = 0; x < w; ++x) {
                const QRgb c = reinterpret_cast<const QRgb*>(src)[x];
                dst[3 * x] = uint8_t(qBlue(c));
                dst[3 * x + 1] = uint8_t(qGreen(c));
                dst[3 * x + 2] = uint8_t(qRed(c));
            }
        }
    }
    return b;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return Fail("Invalid parameters");
    QCoreApplication app(argc, argv);
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString target = QString::fromLocal8Bit(argv[2]);
    QImageReader reader(source);
    reader.setAutoTransform(false);
    // No size limit of Qt's own: large rasters are what the program is for.
    reader.setAllocationLimit(0);
    const QImage image = reader.read();
    if (image.isNull()) return Fail("Cannot open source file");
    const std::vector<uint8_t> bytes = Bitmap(image);
    QSaveFile out(target);
    out.setDirectWriteFallback(true);
    if (bytes.empty() || !out.open(QIODevice::WriteOnly) ||
        out.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()) ||
        !out.commit())
        return Fail("Cannot save target file");
    return 0;
}
