/*
 * Converts the recent colours and colour catalogs to and from little-endian bytes, and reads and
 * writes their files. Encoding and decoding work on byte arrays alone, and the file functions at
 * the end wrap them with one retry. The get helpers share a read position that moves forward
 * through the input, so fields must be read in the order in which the put helpers wrote them.
 */
#include "styleui/ColorFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <QtEndian>

namespace {

void putU32(QByteArray& out, uint32_t v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

bool getU32(const QByteArray& in, qsizetype& pos, uint32_t& v)
{
    // With fewer than 4 bytes left, neither pos nor v changes.
    if (in.size() - pos < 4)
        return false;
    v = qFromLittleEndian<uint32_t>(in.constData() + pos);
    pos += 4;
    return true;
}

bool getName(const QByteArray& in, qsizetype& pos, QString& name)
{
    uint32_t bytes = 0;
    // The length counts bytes, not characters, and is checked against the limit and the remaining
    // input before any memory is reserved for it.
    if (!getU32(in, pos, bytes) || bytes > kColorNameMaxBytes || in.size() - pos < qsizetype(bytes))
        return false;
    name = QString(qsizetype(bytes / 2), Qt::Uninitialized);
    for (qsizetype i = 0; i < qsizetype(bytes / 2); ++i)
        name[i] = QChar(qFromLittleEndian<uint16_t>(in.constData() + pos + 2 * i));
    // Moves on by the stored length even if it is odd: 5 bytes give two characters and still skip
    // all 5.
    pos += bytes;
    return true;
}

void putName(QByteArray& out, const QString& name)
{
    // Two bytes per UTF-16 unit and no terminator: "Red" is stored as the length 6 followed by 6
    // bytes. getName accepts at most 32768 units.
    putU32(out, uint32_t(name.size() * 2));
    for (QChar c : name) {
        char b[2];
        qToLittleEndian(c.unicode(), b);
        out.append(b, 2);
    }
}

bool readFile(const QString& path, QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bytes = f.readAll();
    // readAll returns what it got even after an error, so the error state has to be checked
    // separately.
    return f.error() == QFileDevice::NoError;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // write leaves the old file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (f.write(bytes) != bytes.size())
        return false;
    return f.commit();
}

template <class F>
bool withRetry(int retryMs, F f)
{
    if (f())
        return true;
    // Blocks the calling thread, also when a file simply does not exist yet. f may run twice and
    // must be repeatable.
    QThread::msleep(unsigned(retryMs));
    return f();
}

}  // namespace

QVector<uint32_t> DecodeLastColors(const QByteArray& bytes)
{
    QVector<uint32_t> colors;
    qsizetype pos = 0;
    uint32_t v = 0;
    // An incomplete value at the end is dropped: 10 bytes give two colours.
    while (colors.size() < kLastColorsCount && getU32(bytes, pos, v))
        colors.push_back(v);
    return colors;
}

QByteArray EncodeLastColors(const QVector<uint32_t>& colors)
{
    QByteArray out;
    out.reserve(colors.size() * 4);
    for (uint32_t c : colors)
        putU32(out, c);
    return out;
}

void AdjustLastColorsCount(QVector<uint32_t>& colors)
{
    if (colors.size() > kLastColorsCount)
        colors.resize(kLastColorsCount);
    while (colors.size() < kLastColorsCount)
        colors.push_back(kLastColorsFill);
}

void InsertLastColor(QVector<uint32_t>& colors, uint32_t color)
{
    // Filling the list to 128 first means removeLast has an entry to remove, and one removal plus
    // one insertion keeps the count.
    AdjustLastColorsCount(colors);
    const qsizetype at = colors.indexOf(color, 0);
    if (at >= 0)
        colors.removeAt(at);
    else
        colors.removeLast();
    colors.prepend(color);
}

bool DecodeColorCatalog(const QByteArray& bytes, SColorCatalogData& catalog)
{
    // Decodes into a local catalog, so the caller's one stays unchanged on failure. Bytes after
    // the last colour are ignored.
    SColorCatalogData c;
    qsizetype pos = 0;
    uint32_t count = 0;
    if (!getName(bytes, pos, c.m_name) || !getU32(bytes, pos, count))
        return false;
    // Each colour needs at least 8 bytes: a count beyond the file is damage, not a size.
    if (uint64_t(count) * 8 > uint64_t(bytes.size() - pos))
        return false;
    c.m_colors.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        SColorCatalogElement e;
        if (!getName(bytes, pos, e.m_name) || !getU32(bytes, pos, e.m_color))
            return false;
        c.m_colors.push_back(std::move(e));
    }
    catalog = std::move(c);
    return true;
}

QByteArray EncodeColorCatalog(const SColorCatalogData& catalog)
{
    QByteArray out;
    putName(out, catalog.m_name);
    putU32(out, uint32_t(catalog.m_colors.size()));
    for (const SColorCatalogElement& e : catalog.m_colors) {
        putName(out, e.m_name);
        putU32(out, e.m_color);
    }
    return out;
}

bool LoadLastColorsFile(const QString& path, QVector<uint32_t>& colors, int retryMs)
{
    QByteArray bytes;
    if (!withRetry(retryMs, [&] { return readFile(path, bytes); }))
        return false;
    colors = DecodeLastColors(bytes);
    return true;
}

bool SaveLastColorsFile(const QString& path, const QVector<uint32_t>& colors, int retryMs)
{
    // Encoded once, so both attempts write the same bytes.
    const QByteArray bytes = EncodeLastColors(colors);
    return withRetry(retryMs, [&] { return writeFile(path, bytes); });
}

bool ReadColorCatalogFile(const QString& path, SColorCatalogData& catalog, int retryMs)
{
    QByteArray bytes;
    if (!withRetry(retryMs, [&] { return readFile(path, bytes); }))
        return false;
    // Only reading is retried; bytes that do not decode fail at once.
    return DecodeColorCatalog(bytes, catalog);
}

bool WriteColorCatalogFile(const QString& path, const SColorCatalogData& catalog, int retryMs)
{
    const QByteArray bytes = EncodeColorCatalog(catalog);
    return withRetry(retryMs, [&] { return writeFile(path, bytes); });
}
