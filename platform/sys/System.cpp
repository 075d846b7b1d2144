/*
 * Tells a process whether it is the first to hold a named lock, and reads the user's name, id,
 * environment variables and base folders. The lock uses flock on two files: a gate held only
 * inside Acquire, and the lock file, whose descriptor stays open until Release. The folder
 * functions share one rule: a variable counts only when it holds a full path, and a result is
 * either empty or ends in "/", so names can be appended directly. Data and config folders fall
 * back to the home folder, and that one to the passwd entry.
 */
#include "platform/sys/System.h"

#include "platform/file/File.h"
#include "platform/file/TempFiles.h"
#include "platform/path/Path.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

QString ErrnoText(int err)
{
    char buf[256];
    // This uses the GNU strerror_r, which returns the text and may leave buf untouched, so the
    // returned pointer is read and not buf.
    return QString::fromLocal8Bit(strerror_r(err, buf, sizeof buf));
}

// Repeats the call when a signal interrupts it. Other failures, such as a refused LOCK_NB, return
// at once with errno still set for the caller.
int FlockRetry(int fd, int op)
{
    int r;
    do {
        r = flock(fd, op);
    } while (r != 0 && errno == EINTR);
    return r;
}

int OpenLockFile(const QByteArray& path)
{
    // O_CLOEXEC matters for the lock: a started program that kept the descriptor would share the
    // lock and hold it after this process ended. O_NOFOLLOW makes the open fail if the last path
    // part is a symbolic link.
    return ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

QString FullPathVariable(const char* name)
{
    const QByteArray v = qgetenv(name);
    // A relative value is treated like an unset variable.
    if (v.isEmpty() || v[0] != '/')
        return QString();
    return WithTrailingSlash(DecodePath(v.constData()));
}

}  // namespace

bool InstanceLock::Acquire(const QString& name, const QString& folder)
{
    // An earlier lock must go first. flock counts each open separately even within one process, so
    // the object's own shared lock could make the new attempt look like a second instance.
    Release();
    m_error.clear();
    QString dir = folder.isEmpty() ? GetXdgRuntimeDir() : WithTrailingSlash(folder);
    if (dir.isEmpty())
        dir = GetPrivateTempFolder(&m_error);
    if (dir.isEmpty())
        return false;
    m_path = dir + name;
    const QByteArray lockPath = EncodePath(m_path);
    const QByteArray gatePath = lockPath + ".gate";

    const int gate = OpenLockFile(gatePath);
    if (gate < 0) {
        m_error = QString::fromUtf8(gatePath) + QStringLiteral(": ") + ErrnoText(errno);
        return false;
    }
    const int fd = OpenLockFile(lockPath);
    if (fd < 0) {
        m_error = m_path + QStringLiteral(": ") + ErrnoText(errno);
        ::close(gate);
        return false;
    }
    // While the gate is held nobody else tries, so the exclusive-to-shared step (which flock does
    // not make atomic) cannot be seen half-done.
    if (FlockRetry(gate, LOCK_EX) != 0) {
        m_error = QString::fromUtf8(gatePath) + QStringLiteral(": ") + ErrnoText(errno);
        ::close(fd);
        ::close(gate);
        return false;
    }
    // The first process gets the exclusive lock and then turns it into a shared one. A second
    // process is refused here because of that shared lock, but is granted LOCK_SH on the next
    // line, so it holds the lock with m_first false.
    m_first = FlockRetry(fd, LOCK_EX | LOCK_NB) == 0;
    const bool shared = FlockRetry(fd, LOCK_SH) == 0;
    // Saved now because unlocking and closing the gate may change errno.
    const int err = errno;
    FlockRetry(gate, LOCK_UN);
    ::close(gate);
    if (!shared) {
        m_error = m_path + QStringLiteral(": ") + ErrnoText(err);
        m_first = false;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

// May be called when nothing is held, as Acquire and the destructor do. The path and error text
// are left readable.
void InstanceLock::Release()
{
    if (m_fd >= 0) {
        ::close(m_fd);  // the lock goes with the descriptor; the file stays for the next start
        m_fd = -1;
    }
    m_first = false;
}

QString GetUserName()
{
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    // getpwuid_r returns 0 with a null result when there is no entry, so both are tested. The name
    // lies in buf and must be copied before the function returns.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_name &&
        *result->pw_name)
        return QString::fromUtf8(result->pw_name);
    QByteArray v = qgetenv("USER");
    if (v.isEmpty())
        v = qgetenv("LOGNAME");
    return QString::fromUtf8(v);
}

uint32_t GetUserId() { return uint32_t(getuid()); }

// Makes one pass from left to right. Inserted values are not scanned again, so a value that
// contains "%X%" cannot cause recursion.
QString ExpandEnvironmentStrings(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const auto isNameChar = [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
    };
    const auto lookup = [](const QString& name, QString& value) {
        if (name.isEmpty())
            return false;
        const QByteArray n = name.toUtf8();
        const char* v = std::getenv(n.constData());
        // A variable that is defined but empty succeeds and is replaced by nothing; only an
        // undefined one stays as written.
        if (!v)
            return false;
        value = QString::fromUtf8(v);
        return true;
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == u'%') {
            const qsizetype close = text.indexOf(u'%', i + 1);
            QString value;
            // The comparison rejects both a missing closing "%" (-1) and an empty name ("%%").
            // After a failed lookup only one character is copied: in "100% of %USER%" the name "
            // of " is not defined, so the second "%" can still open USER.
            if (close > i + 1 && lookup(text.mid(i + 1, close - i - 1), value)) {
                out += value;
                i = close + 1;
                continue;
            }
            out += c;
            ++i;
            continue;
        }
        if (c == u'$' && i + 1 < text.size()) {
            if (text[i + 1] == u'{') {
                const qsizetype close = text.indexOf(u'}', i + 2);
                QString value;
                if (close > i + 2 && lookup(text.mid(i + 2, close - i - 2), value)) {
                    out += value;
                    i = close + 1;
                    continue;
                }
            } else {
                qsizetype e = i + 1;
                while (e < text.size() && isNameChar(text[e]))
                    ++e;
                QString value;
                // The longest run of name characters is taken, so "$HOME_x" looks up HOME_x. A
                // leading digit, as in "$1", is no name.
                if (e > i + 1 && !text[i + 1].isDigit() && lookup(text.mid(i + 1, e - i - 1), value)) {
                    out += value;
                    i = e;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}

QString GetHomeFolder()
{
    QString home = FullPathVariable("HOME");
    if (!home.isEmpty())
        return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return WithTrailingSlash(QString::fromUtf8(result->pw_dir));
    return QString();
}

QString GetXdgDataHome()
{
    const QString v = FullPathVariable("XDG_DATA_HOME");
    if (!v.isEmpty())
        return v;
    const QString home = GetHomeFolder();
    // Without a home folder the result stays empty and does not become a relative path.
    return home.isEmpty() ? QString() : home + QStringLiteral(".local/share/");
}

QString GetXdgConfigHome()
{
    const QString v = FullPathVariable("XDG_CONFIG_HOME");
    if (!v.isEmpty())
        return v;
    const QString home = GetHomeFolder();
    return home.isEmpty() ? QString() : home + QStringLiteral(".config/");
}

QString GetXdgRuntimeDir() { return FullPathVariable("XDG_RUNTIME_DIR"); }

}  // namespace plat
