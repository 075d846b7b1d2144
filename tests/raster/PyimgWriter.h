// A ".pyimg" pyramid put together byte by byte: the 152-byte header, the level table, one tile
// index per level and the tile files, with tiles encoded by QImageWriter.
#pragma once
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

class CPyimgWriter {
public:
    uint32_t m_flags = 0;
    uint32_t m_levels = 1;
    uint32_t m_tileLog = 2;
    uint32_t m_tileType = 2;
    uint32_t m_background = 0;
    double m_x0 = 0, m_y0 = 0, m_side = 1;
    // The level table after the tiles, at the end of the file.
    bool m_tableAtEnd = false;
    // Tile files per level, row-major; an empty entry is an empty tile.
    std::vector<std::vector<QByteArray>> m_tiles;

    int TileSide() const { return 1 << m_tileLog; }
    int Side(int level) const { return TileSide() << level; }

    // Fills every level with tiles of colour(level, x, y) (x, y in pixels of that level).
    void Fill(const std::function<uint32_t(int, int, int)>& colour, const char* format, bool alpha = false)
    {
        m_tiles.assign(m_levels, {});
        const int t = TileSide();
        for (int level = 0; level < int(m_levels); ++level) {
            const int across = 1 << level;
            for (int r = 0; r < across; ++r)
                for (int c = 0; c < across; ++c) {
                    QImage image(t, t, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
                    for (int y = 0; y < t; ++y)
                        for (int x = 0; x < t; ++x) {
                            const uint32_t v = colour(level, c * t + x, r * t + y);
                            image.setPixel(x, y, alpha ? v : (0xFF000000u | v));
                        }
                    m_tiles[size_t(level)].push_back(Encode(image, format));
                }
        }
    }

    static QByteArray Encode(const QImage& image, const char* format, int quality = 95)
    {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        writer.setQuality(quality);
        writer.write(image);
        return out;
    }

    // Where the last Bytes() put the level table and each level's index.
    uint64_t m_tableOffset = 0;
    std::vector<uint64_t> m_indexOffsets;

    QByteArray Bytes()
    {
        QByteArray header(152, 0);
        Put32(header, 16, m_flags);
        Put32(header, 64, m_levels);
        Put32(header, 68, m_tileLog);
        Put32(header, 76, m_tileType);
        Put32(header, 80, m_background);
        PutF64(header, 88, m_x0);
        PutF64(header, 96, m_y0);
        PutF64(header, 104, m_side);
        const uint64_t tableBytes = 8ull * m_tiles.size();
        uint64_t at = 152 + (m_tableAtEnd ? 0 : tableBytes);
        m_indexOffsets.clear();
        for (const auto& level : m_tiles) {
            m_indexOffsets.push_back(at);
            at += 10ull * level.size();
        }
        QByteArray indexes, data;
        for (const auto& level : m_tiles)
            for (const QByteArray& tile : level) {
                const uint64_t offset = tile.isEmpty() ? 0 : at + uint64_t(data.size());
                QByteArray record(10, 0);
                Put32(record, 0, uint32_t(offset));
                record[4] = char(offset >> 32);
                record[5] = char(offset >> 40);
                Put32(record, 6, uint32_t(tile.size()));
                indexes += record;
                data += tile;
            }
        QByteArray table(int(tableBytes), 0);
        for (size_t i = 0; i < m_indexOffsets.size(); ++i) Put64(table, int(8 * i), m_indexOffsets[i]);
        m_tableOffset = m_tableAtEnd ? at + uint64_t(data.size()) : 152;
        Put32(header, 72, uint32_t(m_tableOffset));
        return m_tableAtEnd ? header + indexes + data + table : header + table + indexes + data;
    }

    static void Put32(QByteArray& b, int at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
    }
    static void Put64(QByteArray& b, int at, uint64_t v)
    {
        for (int i = 0; i < 8; ++i) b[at + i] = char(v >> (8 * i));
    }
    static void PutF64(QByteArray& b, int at, double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        Put64(b, at, bits);
    }
};
