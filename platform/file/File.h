// File handle with the Windows share modes, kept among our processes with open-file-description
// locks, plus the by-name queries the engine needs (size, last-write time, read-only test).
#pragma once
#include "platform/file/FileError.h"
#include "platform/win/WinTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>

struct timespec;

namespace plat {

enum FileAccess : uint32_t { kFileRead = 1, kFileWrite = 2, kFileReadWrite = 3 };
// What other opens of the same file may do while this one is open.
enum FileShare : uint32_t { kShareNone = 0, kShareRead = 1, kShareWrite = 2, kShareReadWrite = 3 };

enum class FileCreate {
    OpenExisting,      // fails when missing
    CreateNew,         // fails when the name exists (symlinks included)
    CreateAlways,      // create or truncate
    OpenAlways,        // open or create
    TruncateExisting,  // fails when missing, truncates otherwise
};

enum FileFlags : uint32_t {
    kFileWriteThrough = 1,  // O_DSYNC: each write reaches the disk before it returns
    kFileNoFollow = 2,      // a symlink as the last component is refused
    kFileInheritable = 4,   // kept open across exec (handed to a child process)
};

class File {
public:
    File() = default;
    ~File();
    File(File&& o) noexcept;
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens the file. A conflicting share mode of another open (any process, this one included)
    // gives FileError::SharingViolation and leaves the file untouched (no truncation).
    FileError Open(const QString& path, uint32_t access, uint32_t share, FileCreate create,
                   uint32_t flags = 0, unsigned mode = 0666);
    // The same, tried up to `attempts` times `delayMs` apart while the error is a sharing
    // violation or access denied.
    FileError OpenRetry(const QString& path, uint32_t access, uint32_t share, FileCreate create,
                        uint32_t flags = 0, int attempts = 3, int delayMs = 100);
    // Takes over an open descriptor (no share locks are taken).
    void Attach(int fd, const QString& path);
    // Gives the descriptor away; the share locks stay with it until it is closed.
    int Detach();
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    const QString& Path() const { return m_path; }

    // The last failure of a call on this object.
    FileError LastError() const { return m_lastError; }
    int LastErrno() const { return m_lastErrno; }
    QString LastErrorText() const { return FileErrorText(m_lastError, m_lastErrno); }

    // Sequential transfer at the file position; Read stops early only at the end of the file.
    // The result is the count moved, or -1.
    int64_t Read(void* buffer, int64_t count);
    int64_t Write(const void* buffer, int64_t count);
    // Exactly count bytes, else false with ShortRead / ShortWrite or the system error.
    bool ReadExact(void* buffer, int64_t count);
    bool WriteExact(const void* buffer, int64_t count);

    // Positioned transfer (pread / pwrite); the file position is not moved.
    int64_t ReadAt(int64_t position, void* buffer, int64_t count);
    int64_t WriteAt(int64_t position, const void* buffer, int64_t count);
    bool ReadExactAt(int64_t position, void* buffer, int64_t count);
    bool WriteExactAt(int64_t position, const void* buffer, int64_t count);

    // SEEK_SET / SEEK_CUR / SEEK_END; the new position or -1.
    int64_t Seek(int64_t offset, int whence = 0);
    int64_t Position();
    // Current size from fstat, or -1.
    int64_t Size();
    bool SetSize(int64_t size);
    bool GetLastWriteTime(FILETIME& ft);
    // Data to disk (fdatasync).
    bool Flush();

private:
    bool Fail(FileError e, int err = 0);
    bool FailErrno();

    int m_fd = -1;
    QString m_path;
    FileError m_lastError = FileError::None;
    int m_lastErrno = 0;
};

// File names are UTF-8 on disk.
QByteArray EncodePath(const QString& path);
QString DecodePath(const char* path);

FILETIME FileTimeFromTimespec(const struct timespec& ts);

bool PathExists(const QString& path);
bool FileExists(const QString& path);  // an existing non-directory
bool FolderExists(const QString& path);
// -1 when the file cannot be queried.
int64_t GetFileSize(const QString& path);
bool GetFileLastWriteTime(const QString& path, FILETIME& ft);
// The Windows read-only attribute: no write bit at all, or this user cannot write the file.
bool IsFileReadOnly(const QString& path);

FileError DeleteFile(const QString& path);
// Rename; with replace an existing target is replaced atomically, without it an existing
// target gives FileError::Exists.
FileError MoveFile(const QString& from, const QString& to, bool replace);
// A second name (hard link) for an existing file; an existing link name gives FileError::Exists.
FileError LinkFile(const QString& existing, const QString& link);
// One level; an existing folder is success.
FileError CreateFolder(const QString& path, unsigned mode = 0777);

// Copies a file whole, as Windows CopyFile does: the copy keeps the source's last-write time
// and permission bits. The target is replaced by rename (a running program's mapped file is
// never overwritten in place); without overwrite an existing target gives FileError::Exists.
FileError CopyFile(const QString& from, const QString& to, bool overwrite);

// Names of the entries of `folder` that match a Windows wildcard pattern ("*" any run, "?" one
// character, letter case ignored), sorted; folders are included only when asked.
QStringList FindFilesWildcard(const QString& folder, const QString& pattern, bool includeFolders = false);
bool WildcardMatchNoCase(QStringView name, QStringView pattern);

// Device and inode of the file a path names (symlinks followed): two paths with equal ids name
// one file. False when the path cannot be queried.
struct SFileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const SFileId&) const = default;
};
bool GetFileId(const QString& path, SFileId& id);

// Whole file, opened for reading and shared for reading.
FileError ReadWholeFile(const QString& path, QByteArray& out, uint32_t share = kShareRead);

}  // namespace plat
