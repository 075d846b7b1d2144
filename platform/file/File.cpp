/*
 * Wraps Linux descriptors in a handle that follows Windows file rules, next to helpers that work
 * on a path alone. Open turns its flags into open(2) flags, then checks and leaves share marks
 * through TakeShareLocks, and truncates only after that. Read and write loops finish partial
 * transfers and retry interrupted ones. Failures on a handle go through Fail or FailErrno into its
 * last-error pair, while the path helpers return their result directly. Writes, truncations, syncs
 * and renames first ask a fault hook, so tests can make them fail. CopyFile and ReadWholeFile are
 * built on the handle.
 */
#include "platform/file/File.h"

#include "platform/file/FileFaults.h"

#include "platform/file/TempFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The test hook's say on a write of count bytes: the bytes to write, and in *err the errno
// to fail with afterwards (0: none).
int64_t injectedWrite(int fd, int64_t count, int* err)
{
    *err = 0;
    // A fault both limits the bytes and names the errno. For a 100-byte write, Short lets 50
    // through and then reports ENOSPC, while Error and NoSpace let none through.
    switch (plat::detail::AskFileFault({plat::FileOp::Write, fd, count, {}, {}})) {
    case plat::FileFault::None: return count;
    case plat::FileFault::Error: *err = EIO; return 0;
    case plat::FileFault::NoSpace: *err = ENOSPC; return 0;
    case plat::FileFault::Short: *err = ENOSPC; return count / 2;
    }
    // Reached only for a value outside the listed enumerators; the write then goes ahead
    // unchanged.
    return count;
}

// The hook's say on a sync, truncation or rename: the errno to fail with, or 0.
int injectedFailure(plat::FileOp op, int fd, const QString& from = {}, const QString& to = {})
{
    // With the hook off, the request is not even built. With it on, any fault other than None
    // becomes EIO, whatever its kind.
    if (!plat::detail::FileFaultsOn()) return 0;
    return plat::detail::AskFileFault({op, fd, 0, from, to}) == plat::FileFault::None ? 0 : EIO;
}

}  // namespace

namespace plat {

// Folds errno values into the kinds callers branch on. EAGAIN has no case of its own because Open
// turns a share conflict into SharingViolation itself. Values without a case become Other, so the
// errno has to be kept beside the kind to tell them apart.
FileError FileErrorFromErrno(int err)
{
    switch (err) {
    case 0: return FileError::None;
    case ENOENT:
    case ENOTDIR: return FileError::NotFound;
    case EEXIST: return FileError::Exists;
    case EACCES:
    case EPERM:
    case EROFS: return FileError::AccessDenied;
    case EISDIR: return FileError::IsDirectory;
    // open(2) reports ELOOP when O_NOFOLLOW meets a symlink as the last component, which is how
    // kFileNoFollow shows up here.
    case ELOOP: return FileError::SymlinkRefused;
    case ENOSPC:
    case EDQUOT: return FileError::NoSpace;
    case EINVAL: return FileError::InvalidArgument;
    default: return FileError::Other;
    }
}

// Joins the kind's wording with the system's text when there is an errno: NotFound with ENOENT
// gives "not found (No such file or directory)". Kinds recorded without an errno, such as
// SharingViolation, give the wording alone.
QString FileErrorText(FileError kind, int err)
{
    const char* what = "error";
    switch (kind) {
    case FileError::None: what = "no error"; break;
    case FileError::NotFound: what = "not found"; break;
    case FileError::Exists: what = "already exists"; break;
    case FileError::AccessDenied: what = "access denied"; break;
    case FileError::SharingViolation: what = "sharing violation"; break;
    case FileError::IsDirectory: what = "is a folder"; break;
    case FileError::SymlinkRefused: what = "symbolic link refused"; break;
    case FileError::NoSpace: what = "no space left"; break;
    case FileError::ShortRead: what = "short read"; break;
    case FileError::ShortWrite: what = "short write"; break;
    case FileError::BeyondEnd: what = "beyond the end of the file"; break;
    case FileError::FileShrunk: what = "file became shorter"; break;
    case FileError::InvalidArgument: what = "invalid argument"; break;
    case FileError::Other: what = "error"; break;
    }
    QString text = QString::fromLatin1(what);
    if (err != 0) {
        char buf[256];
        // The GNU function may return a pointer to a static string and leave buf unused, so the
        // text must be taken from the returned pointer.
        const char* s = strerror_r(err, buf, sizeof buf);  // GNU form
        text += QStringLiteral(" (") + QString::fromLocal8Bit(s) + u')';
    }
    return text;
}

QByteArray EncodePath(const QString& path) { return path.toUtf8(); }
QString DecodePath(const char* path) { return QString::fromUtf8(path); }

// Counts 100 ns ticks from 1601, as FILETIME does, by adding the distance to the 1970 epoch. One
// second and 250 ns add 10000000 + 2 ticks; the remaining 50 ns are dropped. Seconds before 1970
// are negative and wrap in the unsigned sum, which still yields the right smaller value.
FILETIME FileTimeFromTimespec(const struct timespec& ts)
{
    const uint64_t v = 116444736000000000ull + uint64_t(int64_t(ts.tv_sec)) * 10000000ull + uint64_t(ts.tv_nsec / 100);
    return FILETIME::from(v);
}

namespace {

// Share modes live as read locks on bytes far beyond any real end of file. An open checks
// for conflicting holders and takes its own marks while it holds the file's flock, so two opens
// never pass the check at the same time.
constexpr off_t kLockBase = off_t(0x7FFFFFFFFFFF0000ll);
// Offsets from kLockBase, one byte per fact about an open: the first two say what it does, the
// last two what it forbids others. All processes sharing files must agree on these values, or
// their marks would not meet.
enum LockByte { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

// These errors mean that the file system or kernel lacks the lock call. Callers treat them as "no
// share modes here" and let the open succeed, instead of making such files impossible to open.
bool LocksUnsupported(int err) { return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS; }

// True when another open file description holds a mark on the byte; -1 on a system error.
int HeldByOther(int fd, LockByte b)
{
    struct flock fl {};
    // Probes with a write lock because the marks are read locks: a read probe would not conflict
    // with them and would find nothing. Nothing is acquired, and marks of this same open file
    // description do not count.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockBase + b;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return -1;
    return fl.l_type != F_UNLCK ? 1 : 0;
}

// Uses a read lock so that many opens can hold the same mark at once, for example several readers
// on kHasRead. The descriptor must be open for reading, otherwise the call fails with EBADF.
int Mark(int fd, LockByte b)
{
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockBase + b;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl);
}

// 0 on success, EAGAIN on a share conflict, another errno on failure.
int TakeShareLocks(int fd, bool canMark, uint32_t access, uint32_t share)
{
    // Opens hold this only for a few system calls; a foreign holder that keeps it longer than
    // two seconds counts as a conflicting open rather than freezing the caller.
    for (int waited = 0; flock(fd, LOCK_EX | LOCK_NB) != 0;) {
        // An interrupted attempt is repeated at once and does not count towards the waiting limit.
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return LocksUnsupported(errno) ? 0 : errno;
        if (++waited > 2000)
            return EAGAIN;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int result = 0;
    struct Check {
        bool wanted;
        LockByte byte;
    } checks[] = {
        {(access & kFileRead) != 0, kDeniesRead},
        {(access & kFileWrite) != 0, kDeniesWrite},
        {(share & kShareRead) == 0, kHasRead},
        {(share & kShareWrite) == 0, kHasWrite},
    };
    // Each intention is tested against the opposite mark. If A reads and shares only reading, it
    // holds kHasRead and kDeniesWrite; B asking to write then finds kDeniesWrite held and gets
    // EAGAIN. The share side works the other way round: an open that refuses readers must find no
    // kHasRead.
    for (const Check& c : checks) {
        if (!c.wanted)
            continue;
        const int held = HeldByOther(fd, c.byte);
        if (held < 0) {
            result = LocksUnsupported(errno) ? -1 : errno;
            break;
        }
        if (held > 0) {
            result = EAGAIN;
            break;
        }
    }
    // Marks are set only after every check has passed and while the flock is still held, so the
    // next open sees all of them. A descriptor that cannot be marked is still checked against the
    // others. If a mark fails with a real error, the caller closes the descriptor, which drops the
    // marks already set.
    if (result == 0 && canMark) {
        const struct {
            bool wanted;
            LockByte byte;
        } marks[] = {
            {(access & kFileRead) != 0, kHasRead},
            {(access & kFileWrite) != 0, kHasWrite},
            {(share & kShareRead) == 0, kDeniesRead},
            {(share & kShareWrite) == 0, kDeniesWrite},
        };
        for (const auto& m : marks) {
            if (m.wanted && Mark(fd, m.byte) != 0) {
                result = LocksUnsupported(errno) ? -1 : errno;
                break;
            }
        }
    }
    // Ends only the short exclusive section. The marks belong to the open file description and
    // last until its final descriptor is closed.
    flock(fd, LOCK_UN);
    return result < 0 ? 0 : result;  // -1: the file system has no such locks; nothing is enforced
}

}  // namespace

File::~File() { Close(); }

// The descriptor has one owner. Setting the source to -1 keeps its destructor from closing the
// file now held here; the share marks move along with the descriptor.
File::File(File&& o) noexcept
    : m_fd(o.m_fd), m_path(std::move(o.m_path)), m_lastError(o.m_lastError), m_lastErrno(o.m_lastErrno)
{
    o.m_fd = -1;
}

File& File::operator=(File&& o) noexcept
{
    // Without this test, self-assignment would close the file and then keep the -1 left by Close.
    if (this != &o) {
        Close();
        m_fd = o.m_fd;
        m_path = std::move(o.m_path);
        m_lastError = o.m_lastError;
        m_lastErrno = o.m_lastErrno;
        o.m_fd = -1;
    }
    return *this;
}

// Records the failure and returns false, so that bool methods can end with "return Fail(...)" or
// "condition || Fail(...)".
bool File::Fail(FileError e, int err)
{
    m_lastError = e;
    m_lastErrno = err;
    return false;
}

bool File::FailErrno()
{
    // Copies errno before anything else runs, since a later library call could change it. Call
    // this directly after the failed system call.
    const int err = errno;
    return Fail(FileErrorFromErrno(err), err);
}

FileError File::Open(const QString& path, uint32_t access, uint32_t share, FileCreate create, uint32_t flags,
                     unsigned mode)
{
    // The previous file is released first, so it is gone even when the new open fails.
    Close();
    m_path = path;
    // At least one of reading and writing must be asked for; flags outside these two bits do not
    // count.
    if ((access & kFileReadWrite) == 0) {
        Fail(FileError::InvalidArgument);
        return m_lastError;
    }
    int oflags = O_CLOEXEC;
    if (flags & kFileInheritable)
        oflags &= ~O_CLOEXEC;
    if (flags & kFileWriteThrough)
        oflags |= O_DSYNC;
    if (flags & kFileNoFollow)
        oflags |= O_NOFOLLOW;
    switch (create) {
    case FileCreate::OpenExisting:
    case FileCreate::TruncateExisting: break;
    case FileCreate::CreateNew: oflags |= O_CREAT | O_EXCL; break;
    case FileCreate::CreateAlways:
    case FileCreate::OpenAlways: oflags |= O_CREAT; break;
    }
    // Truncation is kept out of the open(2) flags: O_TRUNC would empty the file before the share
    // check could refuse the open. It also needs a writable descriptor, so a truncating mode opens
    // read-write even when only kFileRead was asked for.
    const bool truncate = create == FileCreate::CreateAlways || create == FileCreate::TruncateExisting;
    const bool writing = (access & kFileWrite) != 0 || truncate;
    const QByteArray name = EncodePath(path);

    // Share marks are read locks, which need read access: writers open read-write when they may.
    bool canMark = true;
    int fd = -1;
    if (writing) {
        fd = ::open(name.constData(), oflags | O_RDWR, mode);
        // A caller that only writes may lack read permission on the file. The write-only retry
        // lets it in, but without marks, because read locks need a readable descriptor. A caller
        // that asked to read as well gets the error.
        if (fd < 0 && errno == EACCES && !(access & kFileRead)) {
            fd = ::open(name.constData(), oflags | O_WRONLY, mode);
            canMark = false;
        }
    } else {
        fd = ::open(name.constData(), oflags | O_RDONLY, mode);
    }
    if (fd < 0) {
        FailErrno();
        return m_lastError;
    }
    struct stat st {};
    // open(2) accepts a folder for reading, so that case has to be refused here to match the error
    // that a writing open gets.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        Fail(FileError::IsDirectory, EISDIR);
        return m_lastError;
    }
    const int lockResult = TakeShareLocks(fd, canMark, access, share);
    if (lockResult != 0) {
        ::close(fd);
        if (lockResult == EAGAIN)
            Fail(FileError::SharingViolation);
        else
            Fail(FileErrorFromErrno(lockResult), lockResult);
        return m_lastError;
    }
    // Share conflicts are ruled out by now, so the old contents may go. The error is recorded
    // before the close, which could overwrite errno.
    if (truncate && ftruncate(fd, 0) != 0) {
        FailErrno();
        ::close(fd);
        return m_lastError;
    }
    // The descriptor becomes the object's own only after every step has succeeded; the failing
    // paths above close it themselves and leave m_fd at -1.
    m_fd = fd;
    m_lastError = FileError::None;
    m_lastErrno = 0;
    return FileError::None;
}

FileError File::OpenRetry(const QString& path, uint32_t access, uint32_t share, FileCreate create, uint32_t flags,
                          int attempts, int delayMs)
{
    FileError e = FileError::None;
    for (int i = 0; i < attempts; ++i) {
        // Waits between attempts, not before the first: 3 attempts 100 ms apart sleep at most 200
        // ms in total. Each Open can itself wait about two seconds more for the file's flock.
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        e = Open(path, access, share, create, flags);
        if (!IsRetryableOpenError(e))
            break;
    }
    return e;
}

void File::Attach(int fd, const QString& path)
{
    // Whatever was open here is closed first. From now on this object owns fd and closes it in
    // Close or its destructor.
    Close();
    m_fd = fd;
    m_path = path;
}

int File::Detach()
{
    // After this the caller must close the descriptor. The path and last error stay readable on
    // this object.
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void File::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

int64_t File::Read(void* buffer, int64_t count)
{
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    // read(2) may deliver less than asked, so the loop goes on until the count is reached or 0
    // marks the end of the file. A system error gives -1 even after some bytes arrived, and the
    // file position has then already moved.
    while (done < count) {
        const ssize_t n = ::read(m_fd, p + done, size_t(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FailErrno();
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// Unlike Read, a failure after some progress returns the bytes already written and records the
// error. A result below count therefore means failure, and -1 means that nothing was written.
int64_t File::Write(const void* buffer, int64_t count)
{
    int injected = 0;
    if (detail::FileFaultsOn()) count = injectedWrite(m_fd, count, &injected);
    const auto* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_fd, p + done, size_t(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FailErrno();
            return done > 0 ? done : -1;
        }
        if (n == 0) {  // nothing taken: retrying would spin
            Fail(FileError::ShortWrite);
            return done > 0 ? done : -1;
        }
        done += n;
    }
    // The bytes the hook allowed are on their way; now the failure is reported as if the system
    // had raised it. With Short on 100 bytes, 50 are written, the error is NoSpace and the result
    // is 50.
    if (injected) {
        errno = injected;
        FailErrno();
        return done > 0 ? done : -1;
    }
    return done;
}

bool File::ReadExact(void* buffer, int64_t count)
{
    const int64_t n = Read(buffer, count);
    if (n < 0)
        return false;
    // A negative count has already recorded its system error in Read. Here the file simply ended
    // early, which Read does not regard as an error.
    return n == count || Fail(FileError::ShortRead);
}

bool File::WriteExact(const void* buffer, int64_t count)
{
    // Cleared so that the code below can tell whether Write recorded a cause. If it did, such as
    // NoSpace after a partial write, that cause is kept and not replaced by the vaguer ShortWrite.
    m_lastError = FileError::None;
    const int64_t n = Write(buffer, count);
    if (n == count)
        return true;
    if (n >= 0)
        return m_lastError == FileError::None ? Fail(FileError::ShortWrite) : false;
    return false;
}

int64_t File::ReadAt(int64_t position, void* buffer, int64_t count)
{
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        // The offset advances with the bytes done, since pread leaves the file position alone.
        // Code sharing the descriptor therefore does not disturb this transfer by seeking.
        const ssize_t n = ::pread(m_fd, p + done, size_t(count - done), off_t(position + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FailErrno();
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// Keeps the result rules of Write, partial counts and injected faults included, but addresses each
// piece by its own offset.
int64_t File::WriteAt(int64_t position, const void* buffer, int64_t count)
{
    int injected = 0;
    if (detail::FileFaultsOn()) count = injectedWrite(m_fd, count, &injected);
    const auto* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(m_fd, p + done, size_t(count - done), off_t(position + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FailErrno();
            return done > 0 ? done : -1;
        }
        if (n == 0) {  // nothing taken: retrying would spin
            Fail(FileError::ShortWrite);
            return done > 0 ? done : -1;
        }
        done += n;
    }
    if (injected) {
        errno = injected;
        FailErrno();
        return done > 0 ? done : -1;
    }
    return done;
}

bool File::ReadExactAt(int64_t position, void* buffer, int64_t count)
{
    const int64_t n = ReadAt(position, buffer, count);
    if (n < 0)
        return false;
    return n == count || Fail(FileError::ShortRead);
}

bool File::WriteExactAt(int64_t position, const void* buffer, int64_t count)
{
    m_lastError = FileError::None;
    const int64_t n = WriteAt(position, buffer, count);
    if (n == count)
        return true;
    // A result of -1 has always recorded an error, so this one test covers both the short and the
    // failed write.
    return m_lastError == FileError::None ? Fail(FileError::ShortWrite) : false;
}

int64_t File::Seek(int64_t offset, int whence)
{
    const off_t r = ::lseek(m_fd, off_t(offset), whence);
    if (r < 0) {
        FailErrno();
        return -1;
    }
    return r;
}

int64_t File::Position() { return Seek(0, SEEK_CUR); }

int64_t File::Size()
{
    struct stat st {};
    if (fstat(m_fd, &st) != 0) {
        FailErrno();
        return -1;
    }
    return st.st_size;
}

bool File::SetSize(int64_t size)
{
    if (const int err = injectedFailure(FileOp::Truncate, m_fd)) return Fail(FileErrorFromErrno(err), err);
    // Growing the file fills the new part with zeros. The file position is not moved, so it can
    // end up beyond a shortened end.
    return ftruncate(m_fd, off_t(size)) == 0 || FailErrno();
}

bool File::GetLastWriteTime(FILETIME& ft)
{
    struct stat st {};
    if (fstat(m_fd, &st) != 0)
        return FailErrno();
    ft = FileTimeFromTimespec(st.st_mtim);
    return true;
}

bool File::Flush()
{
    if (const int err = injectedFailure(FileOp::Sync, m_fd)) return Fail(FileErrorFromErrno(err), err);
    // fdatasync also writes the metadata needed to read the data back, such as a changed size, but
    // may leave out timestamps.
    return fdatasync(m_fd) == 0 || FailErrno();
}

// stat follows symlinks, so a dangling link counts as missing. Any other failure, such as a parent
// folder that may not be searched, gives false too.
bool PathExists(const QString& path)
{
    struct stat st {};
    return ::stat(EncodePath(path).constData(), &st) == 0;
}

bool FileExists(const QString& path)
{
    struct stat st {};
    return ::stat(EncodePath(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const QString& path)
{
    struct stat st {};
    return ::stat(EncodePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t GetFileSize(const QString& path)
{
    struct stat st {};
    if (::stat(EncodePath(path).constData(), &st) != 0)
        return -1;
    return st.st_size;
}

bool GetFileLastWriteTime(const QString& path, FILETIME& ft)
{
    struct stat st {};
    if (::stat(EncodePath(path).constData(), &st) != 0)
        return false;
    ft = FileTimeFromTimespec(st.st_mtim);
    return true;
}

bool IsFileReadOnly(const QString& path)
{
    const QByteArray name = EncodePath(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return false;
    // The mode bits are tested first because access() grants root writing even on a file of mode
    // 0444, which must still count as read-only. A file that cannot be queried is reported as not
    // read-only.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    return ::access(name.constData(), W_OK) != 0;
}

// Removes the name only; a symlink is deleted itself, not its target. Processes that have the file
// open keep its data until they close it.
FileError DeleteFile(const QString& path)
{
    if (::unlink(EncodePath(path).constData()) != 0)
        return FileErrorFromErrno(errno);
    return FileError::None;
}

FileError MoveFile(const QString& from, const QString& to, bool replace)
{
    if (const int err = injectedFailure(FileOp::Rename, -1, from, to)) return FileErrorFromErrno(err);
    const QByteArray a = EncodePath(from), b = EncodePath(to);
    // RENAME_NOREPLACE makes the check for an existing target and the rename one step. Testing
    // with PathExists first would leave a gap in which another process could create the target and
    // lose it.
    const int r = replace ? ::rename(a.constData(), b.constData())
                          : ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE);
    if (r != 0)
        return FileErrorFromErrno(errno);
    return FileError::None;
}

FileError LinkFile(const QString& existing, const QString& link)
{
    if (::link(EncodePath(existing).constData(), EncodePath(link).constData()) != 0) return FileErrorFromErrno(errno);
    return FileError::None;
}

// Leaves id untouched on failure, so the result must be tested before ids are compared.
bool GetFileId(const QString& path, SFileId& id)
{
    struct stat st {};
    if (::stat(EncodePath(path).constData(), &st) != 0) return false;
    id.device = uint64_t(st.st_dev);
    id.inode = uint64_t(st.st_ino);
    return true;
}

FileError CreateFolder(const QString& path, unsigned mode)
{
    if (::mkdir(EncodePath(path).constData(), mode) == 0)
        return FileError::None;
    // EEXIST is also raised when a plain file has the name; only a folder there counts as success.
    if (errno == EEXIST && FolderExists(path))
        return FileError::None;
    return FileErrorFromErrno(errno);
}

FileError CopyFile(const QString& from, const QString& to, bool overwrite)
{
    File src;
    // Sharing only reading keeps writers that open through File out while the copy runs, and fails
    // with SharingViolation if one already has the file open.
    FileError e = src.Open(from, kFileRead, kShareRead, FileCreate::OpenExisting);
    if (e != FileError::None)
        return e;
    struct stat st {};
    if (fstat(src.Fd(), &st) != 0)
        return FileErrorFromErrno(errno);
    if (!overwrite && PathExists(to))
        return FileError::Exists;  // early answer; Commit checks again without a window
    AtomicFileWriter w;
    if ((e = w.Begin(to)) != FileError::None)
        return e;
    std::vector<char> buf(1 << 20);
    for (;;) {
        const int64_t n = src.Read(buf.data(), int64_t(buf.size()));
        if (n < 0)
            return src.LastError();
        if (n == 0)
            break;
        if ((e = w.Write(buf.data(), n)) != FileError::None)
            return e;
    }
    // Set before Commit, so that the target appears under its name with its time and mode already
    // in place. The mask removes the file type bits from st_mode and keeps the permission, setuid,
    // setgid and sticky bits.
    if (!w.SetTimesAndMode(st.st_atim, st.st_mtim, st.st_mode & 07777))
        return FileError::Other;
    return w.Commit(overwrite);
}

static bool MatchStars(QStringView name, QStringView pattern);

// "readme" matches "read*.*" because the pattern without its last two characters, "read*", already
// fits. If that shorter pattern fails, the full one is still tried, so "a.txt" matches "a.*".
bool WildcardMatchNoCase(QStringView name, QStringView pattern)
{
    // As on Windows, a closing ".*" also matches a name without extension ("*.*" is everything).
    if (pattern.endsWith(u".*") && MatchStars(name, pattern.chopped(2)))
        return true;
    return MatchStars(name, pattern);
}

static bool MatchStars(QStringView name, QStringView pattern)
{
    // Greedy match with one backtrack point per "*".
    qsizetype n = 0, p = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        // The star is tested before a literal comparison, so a "*" in the name cannot use up the
        // pattern's star. The star first stands for nothing, and its place is remembered for
        // retries.
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || pattern.sliced(p, 1).compare(name.sliced(n, 1), Qt::CaseInsensitive) == 0)) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            // On a mismatch the latest star takes one more character and matching resumes behind
            // it. For "abcb" against "*b", the first "b" fits but "c" is left over, so the star
            // grows until the last "b" fits. Retrying only the latest star is enough, since an
            // earlier one could gain nothing by growing.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // The name is used up, so what remains of the pattern must be stars, each standing for an
    // empty run.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

QStringList FindFilesWildcard(const QString& folder, const QString& pattern, bool includeFolders)
{
    QStringList out;
    // An empty folder name means the current directory. A folder that cannot be opened gives an
    // empty list, the same as one without matches.
    const QString dir = folder.isEmpty() ? QStringLiteral(".") : folder;
    DIR* d = opendir(EncodePath(dir).constData());
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        const QString name = DecodePath(e->d_name);
        if (!WildcardMatchNoCase(name, pattern))
            continue;
        // The type is asked by path and follows symlinks, so a link to a folder is treated as a
        // folder.
        const bool isFolder = FolderExists(dir + u'/' + name);
        if (isFolder && !includeFolders)
            continue;
        out.append(name);
    }
    closedir(d);
    // readdir has no defined order; sorting makes the result repeatable. The order is
    // case-sensitive, although the matching is not.
    out.sort();
    return out;
}

FileError ReadWholeFile(const QString& path, QByteArray& out, uint32_t share)
{
    File f;
    FileError e = f.Open(path, kFileRead, share, FileCreate::OpenExisting);
    if (e != FileError::None)
        return e;
    const int64_t size = f.Size();
    if (size < 0)
        return f.LastError();
    // Larger files are refused before any memory is reserved for them.
    if (size > int64_t(INT32_MAX))
        return FileError::InvalidArgument;
    out.resize(qsizetype(size));
    const int64_t n = f.Read(out.data(), size);
    if (n < 0)
        return f.LastError();
    // If the file shrank after its size was taken, out is cut to the bytes really read and the
    // result is ShortRead, so no unfilled tail is handed over.
    out.resize(qsizetype(n));
    if (size == 0) {
        // Files of /proc and the like report no size: read to the end.
        char chunk[4096];
        for (;;) {
            const int64_t k = f.Read(chunk, sizeof chunk);
            if (k < 0)
                return f.LastError();
            if (k == 0)
                break;
            out.append(chunk, qsizetype(k));
            // Read fills the chunk unless the file ends, so a short chunk is the last one and
            // needs no further call.
            if (k < int64_t(sizeof chunk))
                break;
        }
        return FileError::None;
    }
    return n == size ? FileError::None : FileError::ShortRead;
}

}  // namespace plat
