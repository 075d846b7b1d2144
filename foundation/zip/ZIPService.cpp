/*
 * Wraps the minizip reading and writing calls so that they take QString paths and names, and
 * answer a null handle with an error code instead of passing it on. No state is kept here: the
 * open archive, its current entry and the open entry stream all live in the minizip handle, which
 * the caller closes. Reading means moving to an entry, then opening, reading and closing it;
 * writing means opening a new entry, writing and closing it before the next. The helpers at the
 * end run these sequences whole and reduce the result to a bool.
 */
#include "foundation/zip/ZIPService.h"

#include "platform/text/CodePage.h"

#include <QFile>
#include <ctime>

namespace {
// The limit counts encoded bytes, not characters, so a path with multi-byte characters reaches it
// sooner. An empty path is refused too.
bool pathBytes(const QString& path, QByteArray& out)
{
    out = QFile::encodeName(path);
    return !out.isEmpty() && out.size() <= CZIP_Service::kPathMaxBytes;
}

// Unlike pathBytes, this lets an empty name through; only the encoded length is checked.
bool nameBytes(const QString& name, QByteArray& out)
{
    out = plat::EncodeCodePage(name, plat::CP_866);
    return out.size() <= CZIP_Service::kNameMaxBytes;
}

// Bit 11 of the ZIP general purpose flag (0x800) marks a name stored as UTF-8; without it the
// bytes are read as CP 866, the code page nameBytes writes.
QString decodeName(const char* bytes, int len, unsigned long flag)
{
    const QByteArrayView v(bytes, len);
    if (flag & 0x800) return QString::fromUtf8(v);
    return plat::DecodeCodePage(v, plat::CP_866);
}
}  // namespace

unzFile CZIP_Service::unzOpen(const QString& path)
{
    QByteArray p;
    if (!pathBytes(path, p)) return nullptr;
    return ::unzOpen64(p.constData());
}

int CZIP_Service::unzClose(unzFile file)
{
    if (!file) return UNZ_PARAMERROR;
    // The leading :: picks the minizip function; without it the member of the same name would call
    // itself.
    return ::unzClose(file);
}

int CZIP_Service::unzGoToFirstFile(unzFile file) { return file ? ::unzGoToFirstFile(file) : UNZ_PARAMERROR; }
int CZIP_Service::unzGoToNextFile(unzFile file) { return file ? ::unzGoToNextFile(file) : UNZ_PARAMERROR; }

// When the name is too long, kNameError comes back with info already filled and name unchanged.
int CZIP_Service::unzGetCurrentFileInfo(unzFile file, unz_file_info64* info, QString& name)
{
    if (!file) return UNZ_PARAMERROR;
    // The name's length and flag are needed for decoding even when the caller wants no info, hence
    // the local copy.
    unz_file_info64 local;
    unz_file_info64* fi = info ? info : &local;
    char buf[kNameMaxBytes + 1];
    const int r = ::unzGetCurrentFileInfo64(file, fi, buf, sizeof buf, nullptr, 0, nullptr, 0);
    if (r != UNZ_OK) return r;
    // size_filename is the stored length, not the copied one, so it must be checked before it is
    // used as a length within buf.
    if (fi->size_filename > kNameMaxBytes) return kNameError;
    name = decodeName(buf, int(fi->size_filename), fi->flag);
    return UNZ_OK;
}

int CZIP_Service::unzGetCurrentFileInfo(unzFile file, unz_file_info64* info, char* name, unsigned long nameSize,
                                        void* extra, unsigned long extraSize, char* comment,
                                        unsigned long commentSize)
{
    if (!file) return UNZ_PARAMERROR;
    return ::unzGetCurrentFileInfo64(file, info, name, nameSize, extra, extraSize, comment, commentSize);
}

// Walks the archive from its first entry, so the cost grows with the entry count and the handle's
// current entry moves. On success the match stays current, ready for unzOpenCurrentFile. Case is
// ignored, so "README.TXT" finds "readme.txt", and the first of several matches wins.
int CZIP_Service::unzLocateFile(unzFile file, const QString& name)
{
    if (!file) return UNZ_PARAMERROR;
    QByteArray b;
    if (!nameBytes(name, b)) return kNameError;
    // Compare the decoded names so that UTF-8 flagged entries are found too.
    int r = ::unzGoToFirstFile(file);
    while (r == UNZ_OK) {
        QString current;
        // An entry whose info or name cannot be read is passed over and does not end the search.
        if (unzGetCurrentFileInfo(file, nullptr, current) == UNZ_OK &&
            current.compare(name, Qt::CaseInsensitive) == 0)
            return UNZ_OK;
        r = ::unzGoToNextFile(file);
    }
    return r == UNZ_END_OF_LIST_OF_FILE ? UNZ_END_OF_LIST_OF_FILE : r;
}

int CZIP_Service::unzGetFileInfo(unzFile file, const QString& name, unz_file_info64* info)
{
    const int r = unzLocateFile(file, name);
    if (r != UNZ_OK) return r;
    return ::unzGetCurrentFileInfo64(file, info, nullptr, 0, nullptr, 0, nullptr, 0);
}

int CZIP_Service::unzOpenCurrentFile(unzFile file) { return file ? ::unzOpenCurrentFile(file) : UNZ_PARAMERROR; }
int CZIP_Service::unzReadCurrentFile(unzFile file, void* buffer, unsigned length)
{
    return file ? ::unzReadCurrentFile(file, buffer, length) : UNZ_PARAMERROR;
}
int CZIP_Service::unzCloseCurrentFile(unzFile file) { return file ? ::unzCloseCurrentFile(file) : UNZ_PARAMERROR; }

zipFile CZIP_Service::zipOpen(const QString& path, int append)
{
    QByteArray p;
    if (!pathBytes(path, p)) return nullptr;
    return ::zipOpen64(p.constData(), append);
}

zipFile CZIP_Service::zipOpenNewFile(const QString& path) { return zipOpen(path, APPEND_STATUS_CREATE); }
zipFile CZIP_Service::zipOpenExistingFile(const QString& path) { return zipOpen(path, APPEND_STATUS_ADDINZIP); }

// The name is stored as CP 866 bytes. A null time means the current local time.
int CZIP_Service::zipOpenNewFileInZip(zipFile file, const QString& name, unsigned long externalAttributes,
                                      const tm_zip* time)
{
    if (!file) return ZIP_PARAMERROR;
    QByteArray b;
    if (!nameBytes(name, b)) return kNameError;
    // Zeroing also leaves dosDate at 0, which makes minizip take the time from tmz_date.
    zip_fileinfo info{};
    if (time) {
        info.tmz_date = *time;
    } else {
        const std::time_t now = std::time(nullptr);
        std::tm lt{};
        localtime_r(&now, &lt);
        info.tmz_date.tm_sec = unsigned(lt.tm_sec);
        info.tmz_date.tm_min = unsigned(lt.tm_min);
        info.tmz_date.tm_hour = unsigned(lt.tm_hour);
        info.tmz_date.tm_mday = unsigned(lt.tm_mday);
        info.tmz_date.tm_mon = unsigned(lt.tm_mon);
        // std::tm counts years from 1900, so 124 becomes 2024; months count from 0 in both
        // structures and are copied unchanged.
        info.tmz_date.tm_year = unsigned(lt.tm_year + 1900);
    }
    info.external_fa = externalAttributes;
    return ::zipOpenNewFileInZip(file, b.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                 Z_DEFAULT_COMPRESSION);
}

int CZIP_Service::zipOpenNewFileInZip(zipFile file, const char* name, const zip_fileinfo* info,
                                      const void* extraLocal, unsigned extraLocalSize, const void* extraGlobal,
                                      unsigned extraGlobalSize, const char* comment, int method, int level)
{
    if (!file) return ZIP_PARAMERROR;
    return ::zipOpenNewFileInZip(file, name, info, extraLocal, extraLocalSize, extraGlobal, extraGlobalSize,
                                 comment, method, level);
}

int CZIP_Service::zipWriteInFileInZip(zipFile file, const void* data, unsigned length)
{
    return file ? ::zipWriteInFileInZip(file, data, length) : ZIP_PARAMERROR;
}
int CZIP_Service::zipCloseFileInZip(zipFile file) { return file ? ::zipCloseFileInZip(file) : ZIP_PARAMERROR; }
int CZIP_Service::zipClose(zipFile file, const char* comment) { return file ? ::zipClose(file, comment) : ZIP_PARAMERROR; }

bool CZIP_Service::zipSimpleCreateFile(zipFile file, const QString& name, const void* data, unsigned length)
{
    // This member also turns away a null handle, so the direct minizip calls below get a valid
    // one.
    if (zipOpenNewFileInZip(file, name, 32) != ZIP_OK) return false;
    // With length 0 nothing is written, so data may be null for an empty entry.
    const bool written = length == 0 || ::zipWriteInFileInZip(file, data, length) == ZIP_OK;
    // The entry is closed even after a failed write, since it would otherwise stay open in the
    // archive. A false result does not remove it.
    const bool closed = ::zipCloseFileInZip(file) == ZIP_OK;
    return written && closed;
}

bool CZIP_Service::zipSimpleCreateFile(zipFile file, const QString& name, const QString& sourcePath)
{
    QFile src(sourcePath);
    // The source is opened first, so an unreadable one adds no entry.
    if (!src.open(QIODevice::ReadOnly)) return false;
    if (zipOpenNewFileInZip(file, name, 32) != ZIP_OK) return false;
    bool ok = true;
    QByteArray block(65536, Qt::Uninitialized);
    for (;;) {
        const qint64 r = src.read(block.data(), block.size());
        if (r < 0) {
            ok = false;
            break;
        }
        if (r > 0 && ::zipWriteInFileInZip(file, block.constData(), unsigned(r)) != ZIP_OK) {
            ok = false;
            break;
        }
        // A short block is taken as the end: 70000 bytes go as 65536 and 4464. A source of exactly
        // 65536 bytes takes a second read, which returns 0 and writes nothing.
        if (r < block.size()) break;
    }
    const bool closed = ::zipCloseFileInZip(file) == ZIP_OK;
    return ok && closed;
}

// Works on the text alone, without looking at the disk. Rooted names, a colon in second place as
// in "C:x", and control characters are refused before the name is split.
bool CZIP_Service::IsSafeEntryName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.startsWith(u'\\')) return false;
    if (name.size() >= 2 && name[1] == u':') return false;
    for (QChar c : name)
        if (c.unicode() < 32) return false;
    // Both slashes separate parts, and empty parts are dropped, so "a//b" counts as "a" and "b".
    const QStringList parts = QString(name).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts);
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4",
                                          "LPT1", "LPT2", "LPT3"};
    for (const QString& p : parts) {
        // Whole parts are compared, so "a..b" passes while "a/../b" does not.
        if (p == u".." || p == u".") return false;
        // Only the text before the first dot counts, in any case: "docs/nul.tar.gz" gives "NUL"
        // and is refused.
        const QString base = p.section(u'.', 0, 0).toUpper();
        for (const char* d : devices)
            if (base == QLatin1StringView(d)) return false;
    }
    return !parts.isEmpty();
}

// Reads the handle's current entry, which must not be open yet. On failure data is left empty.
bool CZIP_Service::ReadCurrentFileToArray(unzFile file, QByteArray& data, qint64 maxBytes)
{
    data.clear();
    unz_file_info64 info;
    if (!file || ::unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    // The declared size is tested before it is used to reserve memory.
    if (qint64(info.uncompressed_size) > maxBytes || info.uncompressed_size > uint64_t(INT32_MAX)) return false;
    if (::unzOpenCurrentFile(file) != UNZ_OK) return false;
    data.reserve(qsizetype(info.uncompressed_size));
    char buf[65536];
    bool ok = true;
    for (;;) {
        const int r = ::unzReadCurrentFile(file, buf, sizeof buf);
        if (r < 0) {
            ok = false;
            break;
        }
        if (r == 0) break;
        // The bytes really unpacked are counted as well, so the limit does not rest on the
        // declared size. Exactly maxBytes is still accepted.
        if (data.size() + r > maxBytes) {
            ok = false;
            break;
        }
        data.append(buf, r);
    }
    if (::unzCloseCurrentFile(file) != UNZ_OK) ok = false;  // CRC mismatch
    if (!ok) data.clear();
    return ok;
}

// Streams the current entry to disk block by block, so memory use does not grow with its size.
// targetPath is used as given.
bool CZIP_Service::ExtractCurrentFileTo(unzFile file, const QString& targetPath, qint64 maxBytes)
{
    unz_file_info64 info;
    if (!file || ::unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    if (qint64(info.uncompressed_size) > maxBytes) return false;
    QFile out(targetPath);
    // Truncation drops the earlier content of an existing file, and later failures delete the
    // file, so the old version does not come back. The checks above fail without touching it.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    if (::unzOpenCurrentFile(file) != UNZ_OK) {
        out.close();
        out.remove();
        return false;
    }
    char buf[65536];
    qint64 total = 0;
    bool ok = true;
    for (;;) {
        const int r = ::unzReadCurrentFile(file, buf, sizeof buf);
        if (r < 0) {
            ok = false;
            break;
        }
        if (r == 0) break;
        total += r;
        if (total > maxBytes || out.write(buf, r) != r) {
            ok = false;
            break;
        }
    }
    // Closing reports a CRC mismatch once the entry has been read to its end, so the result is
    // known only now.
    if (::unzCloseCurrentFile(file) != UNZ_OK) ok = false;
    out.close();
    // A partly written or damaged file is not left behind.
    if (!ok) out.remove();
    return ok;
}
