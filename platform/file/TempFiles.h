// The private per-user temporary folder, unique temporary files in it, and whole-file writes that
// replace the old file only once the new one is complete.
#pragma once
#include "platform/file/File.h"

#include <QByteArray>
#include <QString>

namespace plat {

// The private temporary folder with a trailing "/": "velta-<uid>" under TMPDIR (else /tmp), mode
// 0700, owned by this user and not a symlink; when that name is taken by someone else a fresh
// mkdtemp folder is used. Created at the first call (the engine calls it at start-up); empty when
// no folder can be made. `error` receives the reason then.
QString GetPrivateTempFolder(QString* error = nullptr);
// For tests: forget the folder so that the next call settles it again (TMPDIR is read anew).
void ResetPrivateTempFolder();

// A new file named folder + prefix + four upper-case hex digits + ".tmp", created with
// O_CREAT|O_EXCL|O_NOFOLLOW (mode 0600), trying new random digits (0..0x7FFF) while the name
// exists, up to `attempts` names. On success the full name is returned and the open file is
// handed over through `file` (or closed when null). Any failure other than an existing name stops
// at once; the result is then empty and `error` holds the last error.
QString CreateTempFile(const QString& folder, const QString& prefix, File* file = nullptr,
                       uint32_t access = kFileReadWrite, uint32_t share = kShareRead,
                       FileError* error = nullptr, int attempts = 10000);

// A new temporary file beside target: "." + its name + "." + four hex digits + ".tmp" in the same
// folder, with the permission bits of target when it exists (else 0666 less the umask). Empty on
// failure, with the reason in `error`.
QString CreateTempFileBeside(const QString& target, File* file, uint32_t access = kFileReadWrite,
                             uint32_t share = kShareRead, FileError* error = nullptr);

// Writes a file whole: a temporary file beside the target takes the data, is flushed and then
// renamed over the target. Until Commit the target keeps its old content; a writer destroyed
// without Commit (or a process that dies before it) leaves the target as it was.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter() { Abort(); }
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    FileError Begin(const QString& target);
    FileError Write(const void* data, int64_t count);
    FileError Write(const QByteArray& data) { return Write(data.constData(), data.size()); }
    // Flush, rename over the target, flush the folder. Without replace a target that exists by
    // then (even one created after Begin) stays and the result is FileError::Exists.
    FileError Commit(bool replace = true);
    // Drops the temporary file; the target is untouched.
    void Abort();

    // Times and permission bits the new file gets (a copy keeps its source's).
    bool SetTimesAndMode(const struct timespec& accessed, const struct timespec& modified, unsigned mode);

    const QString& TempPath() const { return m_tempPath; }
    int LastErrno() const { return m_errno; }

private:
    File m_file;
    QString m_target;
    QString m_tempPath;
    FileError m_error = FileError::None;
    int m_errno = 0;
};

FileError WriteFileAtomic(const QString& target, const QByteArray& data);

}  // namespace plat
