/*
 * Settles a private temporary folder, creates uniquely named files and replaces whole files
 * through a temporary neighbour. The folder is chosen once and cached under a mutex.
 * AtomicFileWriter runs Begin, then Write any number of times, then Commit; the first write error
 * sticks and makes Commit drop the temporary file. Having the temporary file in the target's own
 * folder is what lets a plain rename put it in place.
 */
#include "platform/file/TempFiles.h"

#include "platform/path/Path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

std::mutex g_tempMutex;
QString g_tempFolder;

// An existing folder we may use: a real directory, ours, nobody else can enter it.
bool IsPrivateFolder(const QByteArray& path)
{
    struct stat st {};
    // lstat looks at the name itself, so a symlink fails the directory test even when it points to
    // a folder of this user.
    if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    // Group or other bits are removed instead of refused: 0755 & 0077 is 0055, so the folder is
    // set to 0700.
    if ((st.st_mode & 0077) != 0 && chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

QString SettleTempFolder(QString* error)
{
    QByteArray base = qgetenv("TMPDIR");
    if (base.isEmpty() || base[0] != '/')
        base = "/tmp";
    // Trailing slashes go, but a lone "/" stays because of the size test.
    while (base.size() > 1 && base.endsWith('/'))
        base.chop(1);
    const QByteArray stable = base + "/velta-" + QByteArray::number(uint(geteuid()));
    // A folder left by an earlier run is as good as a new one; both must pass the same ownership
    // check.
    if (mkdir(stable.constData(), 0700) == 0 || errno == EEXIST) {
        if (IsPrivateFolder(stable))
            return QString::fromUtf8(stable) + u'/';
    }
    // The stable name is taken by someone else (or cannot be made): a fresh unique folder.
    QByteArray pattern = stable + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so afterwards the pattern holds the real folder
    // name.
    if (mkdtemp(pattern.data()) && IsPrivateFolder(pattern))
        return QString::fromUtf8(pattern) + u'/';
    if (error)
        *error = QString::fromUtf8(base) + QStringLiteral(": ") + FileErrorText(FileErrorFromErrno(errno), errno);
    return QString();
}

// Read without changing it (umask() itself would race with other threads).
mode_t CurrentUmask()
{
    QByteArray status;
    if (ReadWholeFile(QStringLiteral("/proc/self/status"), status, kShareReadWrite) == FileError::None) {
        const qsizetype at = status.indexOf("\nUmask:");
        if (at >= 0) {
            // The 7 skips the line break and "Umask:". From "Umask:", a tab and "0022" the trimmed
            // rest is "0022", read as octal.
            const QByteArray line = status.mid(at + 7, status.indexOf('\n', at + 1) - at - 7).trimmed();
            bool ok = false;
            const uint v = line.toUInt(&ok, 8);
            if (ok)
                return mode_t(v & 0777);
        }
    }
    return 022;
}

}  // namespace

QString GetPrivateTempFolder(QString* error)
{
    std::lock_guard<std::mutex> lock(g_tempMutex);
    // A failure leaves the cache empty, so the next call tries again.
    if (g_tempFolder.isEmpty())
        g_tempFolder = SettleTempFolder(error);
    return g_tempFolder;
}

void ResetPrivateTempFolder()
{
    std::lock_guard<std::mutex> lock(g_tempMutex);
    g_tempFolder.clear();
}

QString CreateTempFile(const QString& folder, const QString& prefix, File* file, uint32_t access, uint32_t share,
                       FileError* error, int attempts)
{
    // Each thread has its own generator, seeded separately, so no lock is needed around it.
    static thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> digits(0, 0x7FFF);
    // With no attempts allowed the loop does not run and this is the error reported.
    FileError last = FileError::Exists;
    for (int i = 0; i < attempts; ++i) {
        // The number is padded to four digits: 419 is 1A3 in hex and becomes "01A3".
        const QString name =
            folder + prefix + QString::number(digits(rng), 16).toUpper().rightJustified(4, u'0') + QStringLiteral(".tmp");
        File f;
        // CreateNew tests for the name and claims it in one step, so two processes drawing the
        // same digits cannot both get the file.
        last = f.Open(name, access, share, FileCreate::CreateNew, kFileNoFollow, 0600);
        if (last == FileError::None) {
            if (error)
                *error = FileError::None;
            if (file)
                *file = std::move(f);
            return name;
        }
        if (last != FileError::Exists)
            break;
    }
    if (error)
        *error = last;
    return QString();
}

QString CreateTempFileBeside(const QString& target, File* file, uint32_t access, uint32_t share, FileError* error)
{
    File f;
    const QString path = CreateTempFile(FolderOf(target), u'.' + FileNameOf(target) + u'.', &f, access, share, error, 100);
    if (path.isEmpty())
        return path;
    // The new file keeps the permission bits of the one it replaces.
    struct stat st {};
    if (::stat(EncodePath(target).constData(), &st) == 0) {
        // fchmod is not reduced by the umask, so the target's bits arrive exactly. The other
        // branch has to apply the umask itself: 0666 with 022 gives 0644.
        fchmod(f.Fd(), st.st_mode & 07777);
    } else {
        fchmod(f.Fd(), 0666 & ~CurrentUmask());
    }
    if (file)
        *file = std::move(f);
    return path;
}

FileError AtomicFileWriter::Begin(const QString& target)
{
    // A writer that is used again first drops the temporary file of its unfinished round.
    Abort();
    m_target = target;
    m_error = FileError::None;
    m_errno = 0;
    FileError e = FileError::None;
    m_tempPath = CreateTempFileBeside(target, &m_file, kFileReadWrite, kShareRead, &e);
    if (m_tempPath.isEmpty()) {
        m_error = e;
        return e;
    }
    return FileError::None;
}

FileError AtomicFileWriter::Write(const void* data, int64_t count)
{
    // After a failed write the file has a gap, so later data is refused and the first error is
    // kept for Commit.
    if (m_error != FileError::None)
        return m_error;
    if (!m_file.IsOpen())
        return m_error = FileError::InvalidArgument;
    if (!m_file.WriteExact(data, count)) {
        m_error = m_file.LastError();
        m_errno = m_file.LastErrno();
    }
    return m_error;
}

bool AtomicFileWriter::SetTimesAndMode(const struct timespec& accessed, const struct timespec& modified, unsigned mode)
{
    if (!m_file.IsOpen())
        return false;
    // futimens expects the access time first. Call this after the last Write, since writing moves
    // the modification time again.
    const struct timespec times[2] = {accessed, modified};
    return fchmod(m_file.Fd(), mode_t(mode)) == 0 && futimens(m_file.Fd(), times) == 0;
}

FileError AtomicFileWriter::Commit(bool replace)
{
    if (m_error == FileError::None && !m_file.IsOpen())
        m_error = FileError::InvalidArgument;
    // The data must reach the disk before the rename, or a crash could leave the target name on an
    // incomplete file.
    if (m_error == FileError::None && fsync(m_file.Fd()) != 0) {
        m_errno = errno;
        m_error = FileErrorFromErrno(m_errno);
    }
    if (m_error != FileError::None) {
        const FileError e = m_error;
        Abort();
        return e;
    }
    m_file.Close();
    const QByteArray from = EncodePath(m_tempPath), to = EncodePath(m_target);
    int r;
    if (replace) {
        r = ::rename(from.constData(), to.constData());
    } else {
        // The kernel checks for the existing name and renames in one step, so no file created in
        // between can be overwritten.
        r = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the flag: a hard link fails on an existing name as well.
            r = ::link(from.constData(), to.constData());
            // Until this unlink both names refer to the same complete file.
            if (r == 0) ::unlink(from.constData());
        }
    }
    if (r != 0) {
        m_errno = errno;
        const FileError e = FileErrorFromErrno(m_errno);
        Abort();
        return e;
    }
    // The name no longer belongs to this writer; if it stayed set, the destructor would unlink
    // whatever has that name by then.
    m_tempPath.clear();
    const int dir = ::open(EncodePath(FolderOf(m_target)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // Makes the rename itself durable. Its result is ignored because the target is already
        // replaced.
        fsync(dir);
        ::close(dir);
    }
    return FileError::None;
}

void AtomicFileWriter::Abort()
{
    m_file.Close();
    if (!m_tempPath.isEmpty()) {
        ::unlink(EncodePath(m_tempPath).constData());
        m_tempPath.clear();
    }
}

FileError WriteFileAtomic(const QString& target, const QByteArray& data)
{
    // On an early error the destructor removes the temporary file.
    AtomicFileWriter w;
    FileError e = w.Begin(target);
    if (e == FileError::None)
        e = w.Write(data);
    if (e == FileError::None)
        e = w.Commit();
    return e;
}

}  // namespace plat
