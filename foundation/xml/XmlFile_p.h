// File reading and atomic saving shared by both trees (internal header).
#pragma once
#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>

namespace xmlp {

// The whole file in pieces of at most 1 GiB; false when it cannot be opened or read whole.
inline bool ReadWholeFile(const QString& path, QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const qint64 size = f.size();
    if (size <= 1) return false;
    data.resize(qsizetype(size));
    qint64 done = 0;
    while (done < size) {
        const qint64 piece = std::min<qint64>(size - done, qint64(1) << 30);
        const qint64 got = f.read(data.data() + done, piece);
        if (got <= 0) return false;
        done += got;
    }
    return true;
}

// Writes the byte-order mark and the text as UTF-16LE to a temporary file beside the target,
// then renames it over the target, so a failed save leaves the old file whole.
inline bool SaveUtf16File(const QString& path, QString xml)
{
    if (xml.startsWith(u"\r\n")) xml.remove(0, 2);
    QByteArray bytes;
    bytes.reserve(2 + xml.size() * 2);
    bytes.append(char(0xFF));
    bytes.append(char(0xFE));
    bytes.append(reinterpret_cast<const char*>(xml.utf16()), xml.size() * 2);  // little-endian host
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

}  // namespace xmlp
