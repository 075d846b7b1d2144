// File reading and atomic saving shared by both trees (internal header).
#pragma once
#include "platform/file/File.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>
#include <algorithm>

namespace xmlp {

// The whole file in pieces of at most 1 GiB, opened with other readers allowed; false when it
// cannot be opened, is shorter than two bytes or is not read whole.
inline bool ReadWholeFile(const QString& path, QByteArray& data)
{
    plat::File f;
    if (f.Open(path, plat::kFileRead, plat::kShareRead, plat::FileCreate::OpenExisting) != plat::FileError::None)
        return false;
    const int64_t size = f.Size();
    if (size <= 1) return false;
    data.resize(qsizetype(size));
    for (int64_t done = 0; done < size;) {
        const int64_t piece = std::min<int64_t>(size - done, int64_t(1) << 30);
        if (!f.ReadExact(data.data() + done, piece)) return false;
        done += piece;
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
