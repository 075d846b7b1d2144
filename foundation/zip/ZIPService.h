// Static functions over minizip: archive paths as UTF-8 file names, entry names in code page 866
// (UTF-8 when the entry's flag says so), and a few conveniences.
#pragma once
#include <QByteArray>
#include <QString>
#include <minizip/unzip.h>
#include <minizip/zip.h>

class CZIP_Service {
public:
    static constexpr int kNameError = -1001;     // a name that cannot be converted
    static constexpr int kNameMaxBytes = 260;    // entry names
    static constexpr int kPathMaxBytes = 4095;   // archive paths on disk

    // Readers.
    static unzFile unzOpen(const QString& path);
    static int unzClose(unzFile file);
    static int unzGoToFirstFile(unzFile file);
    static int unzGoToNextFile(unzFile file);
    static int unzGetCurrentFileInfo(unzFile file, unz_file_info64* info, QString& name);
    static int unzGetCurrentFileInfo(unzFile file, unz_file_info64* info, char* name, unsigned long nameSize,
                                     void* extra, unsigned long extraSize, char* comment,
                                     unsigned long commentSize);
    static int unzLocateFile(unzFile file, const QString& name);
    static int unzGetFileInfo(unzFile file, const QString& name, unz_file_info64* info);
    static int unzOpenCurrentFile(unzFile file);
    static int unzReadCurrentFile(unzFile file, void* buffer, unsigned length);
    static int unzCloseCurrentFile(unzFile file);

    // Writers.
    static zipFile zipOpen(const QString& path, int append);
    static zipFile zipOpenNewFile(const QString& path);
    static zipFile zipOpenExistingFile(const QString& path);
    static int zipOpenNewFileInZip(zipFile file, const QString& name, unsigned long externalAttributes,
                                   const tm_zip* time = nullptr);
    static int zipOpenNewFileInZip(zipFile file, const char* name, const zip_fileinfo* info,
                                   const void* extraLocal, unsigned extraLocalSize, const void* extraGlobal,
                                   unsigned extraGlobalSize, const char* comment, int method, int level);
    static int zipWriteInFileInZip(zipFile file, const void* data, unsigned length);
    static int zipCloseFileInZip(zipFile file);
    static int zipClose(zipFile file, const char* globalComment = nullptr);
    static bool zipSimpleCreateFile(zipFile file, const QString& name, const void* data, unsigned length);
    static bool zipSimpleCreateFile(zipFile file, const QString& name, const QString& sourcePath);

    // Safe use of entries read from outside archives.
    // True for a relative name without "..", drive letters, device names or control characters.
    static bool IsSafeEntryName(const QString& name);
    // Reads the current entry whole; fails (false) when it is larger than maxBytes, declared or real.
    static bool ReadCurrentFileToArray(unzFile file, QByteArray& data, qint64 maxBytes);
    // Writes the current entry to targetPath (a path the caller chose, never the entry name).
    static bool ExtractCurrentFileTo(unzFile file, const QString& targetPath, qint64 maxBytes);
};
