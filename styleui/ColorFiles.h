// The colour picker's files: the recent colours "!LastColors.dat" (raw little-endian uint32
// ARGB values, most recent first) and the colour catalogs "*.colorcat" (a UTF-16LE name, then
// named ARGB colours), both in the folder "Colors/" of the data folder.
#pragma once
#include <QByteArray>
#include <QString>
#include <QVector>
#include <cstdint>
#include <vector>

constexpr int kLastColorsCount = 128;
constexpr uint32_t kLastColorsFill = 0xFFFFFFFFu;
// Longest name a catalog may hold, in bytes; a longer one marks a damaged file.
constexpr uint32_t kColorNameMaxBytes = 64 * 1024;

struct SColorCatalogElement {
    QString m_name;
    uint32_t m_color = 0;
};

struct SColorCatalogData {
    QString m_name;
    std::vector<SColorCatalogElement> m_colors;
};

// Up to 128 whole values, stopping at the first incomplete one.
QVector<uint32_t> DecodeLastColors(const QByteArray& bytes);
QByteArray EncodeLastColors(const QVector<uint32_t>& colors);
// Exactly 128 entries: extra ones dropped, missing ones opaque white.
void AdjustLastColorsCount(QVector<uint32_t>& colors);
// Puts the colour first, removing its first other occurrence, else the last entry.
void InsertLastColor(QVector<uint32_t>& colors, uint32_t color);

// False when the bytes end early or a name is longer than kColorNameMaxBytes.
bool DecodeColorCatalog(const QByteArray& bytes, SColorCatalogData& catalog);
QByteArray EncodeColorCatalog(const SColorCatalogData& catalog);

// Files: reads retry once after a pause, writes replace the file.
bool LoadLastColorsFile(const QString& path, QVector<uint32_t>& colors, int retryMs = 100);
bool SaveLastColorsFile(const QString& path, const QVector<uint32_t>& colors, int retryMs = 100);
bool ReadColorCatalogFile(const QString& path, SColorCatalogData& catalog, int retryMs = 20);
bool WriteColorCatalogFile(const QString& path, const SColorCatalogData& catalog, int retryMs = 100);
