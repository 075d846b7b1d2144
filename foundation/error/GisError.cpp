#include "foundation/error/GisError.h"

#include "platform/time/Time.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <algorithm>
#include <mutex>
#include <new>
#include <unistd.h>

// Lines are composed in fixed buffers on the stack, so the log file and the console copy of
// an out-of-memory report allocate nothing.
namespace {

struct Access : CGisError {
    explicit Access(int c) : CGisError(c) {}
};

CGisError* g_error = nullptr;
CGisError* g_oom = nullptr;
CAbstractErrorPanel* g_panel = nullptr;
CGisError::MainWindowNotify g_notify = nullptr;
bool g_haveConsole = false;
int g_logFd = -1;
int g_consoleFd = STDOUT_FILENO;
QString g_logFileName;
QByteArray g_logPath;  // encoded once, so Release allocates nothing

// Never destroyed: reports may come from static destructors after Release.
std::recursive_mutex& logLock()
{
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

bool createObjects()
{
    if (!g_error) g_error = new (std::nothrow) Access(0);
    if (!g_oom) g_oom = new (std::nothrow) Access(1);
    return g_error && g_oom;
}

CGisError* shared()
{
    if (!g_error) g_error = new Access(0);
    return g_error;
}

// Appends into a fixed UTF-16 buffer, silently cutting what does not fit.
struct Buf16 {
    char16_t* p;
    int cap;  // usable code units (terminator excluded)
    int len = 0;

    void put(char16_t c)
    {
        if (len < cap) p[len++] = c;
    }
    void put(const char16_t* s, qsizetype n = -1)
    {
        if (!s) return;
        for (qsizetype i = 0; n < 0 ? s[i] != 0 : i < n; ++i) put(s[i]);
    }
    void putAscii(const char* s)
    {
        while (*s) put(char16_t(*s++));
    }
    // %i, or %0Ni with width > 0.
    void putInt(long long v, int width = 0)
    {
        char16_t digits[24];
        int n = 0;
        bool neg = v < 0;
        unsigned long long u = neg ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            digits[n++] = char16_t(u'0' + u % 10);
            u /= 10;
        } while (u);
        if (neg) put(u'-');
        for (int i = n; i < width; ++i) put(u'0');
        while (n) put(digits[--n]);
    }
};

// "Error %i (%ls), " / "Warning %i (%ls), " / empty.
int formPrefix(char16_t* out, int code, CGisError::EClass cls)
{
    Buf16 b{out, CGisError::kMaxPrefix - 1};
    if (cls != CGisError::ePlain) {
        b.putAscii(cls == CGisError::eError ? "Error " : "Warning ");
        b.putInt(code);
        b.putAscii(" (");
        b.put(CGisError::ErrorCodeText(code));
        b.putAscii("), ");
    }
    out[b.len] = 0;
    return b.len;
}

// "%04i.%02i.%02i %02i:%02i:%02i.%03i  %ls%ls\r\n"; the closing CR LF always survives a cut.
int formLine(char16_t* out, const SYSTEMTIME& t, const char16_t* prefix, const char16_t* text, qsizetype textLen)
{
    Buf16 b{out, CGisError::kMaxLine - 3};
    b.putInt(t.wYear, 4);
    b.put(u'.');
    b.putInt(t.wMonth, 2);
    b.put(u'.');
    b.putInt(t.wDay, 2);
    b.put(u' ');
    b.putInt(t.wHour, 2);
    b.put(u':');
    b.putInt(t.wMinute, 2);
    b.put(u':');
    b.putInt(t.wSecond, 2);
    b.put(u'.');
    b.putInt(t.wMilliseconds, 3);
    b.putAscii("  ");
    b.put(prefix);
    b.put(text, textLen);
    // A cut must not leave half of a surrogate pair.
    if (b.len == b.cap && b.len > 0 && QChar::isHighSurrogate(out[b.len - 1])) --b.len;
    out[b.len++] = u'\r';
    out[b.len++] = u'\n';
    out[b.len] = 0;
    return b.len;
}

void writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        size -= size_t(n);
    }
}

bool descriptorOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

// The line without its date, as UTF-8, into a fixed buffer; a closed pipe must not raise
// SIGPIPE and end the process.
void writeConsole(const char16_t* line, int lineLen)
{
    int fd = g_consoleFd;
    if (!descriptorOpen(fd)) return;
    char out[CGisError::kMaxConsole];
    const int cap = CGisError::kMaxConsole - 3;
    int n = 0;
    for (int i = 11; i < lineLen - 2; ++i) {  // skip "YYYY.MM.DD " and the CR LF
        char32_t c = line[i];
        if (QChar::isHighSurrogate(c) && i + 1 < lineLen - 2 && QChar::isLowSurrogate(line[i + 1]))
            c = QChar::surrogateToUcs4(char16_t(c), line[++i]);
        else if (QChar::isSurrogate(c))
            c = 0xFFFD;
        char enc[4];
        int k;
        if (c < 0x80) {
            enc[0] = char(c);
            k = 1;
        } else if (c < 0x800) {
            enc[0] = char(0xC0 | (c >> 6));
            enc[1] = char(0x80 | (c & 0x3F));
            k = 2;
        } else if (c < 0x10000) {
            enc[0] = char(0xE0 | (c >> 12));
            enc[1] = char(0x80 | ((c >> 6) & 0x3F));
            enc[2] = char(0x80 | (c & 0x3F));
            k = 3;
        } else {
            enc[0] = char(0xF0 | (c >> 18));
            enc[1] = char(0x80 | ((c >> 12) & 0x3F));
            enc[2] = char(0x80 | ((c >> 6) & 0x3F));
            enc[3] = char(0x80 | (c & 0x3F));
            k = 4;
        }
        if (n + k > cap) break;
        for (int j = 0; j < k; ++j) out[n++] = enc[j];
    }
    out[n++] = '\r';
    out[n++] = '\n';

    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    writeAll(fd, out, size_t(n));
    // Consume a SIGPIPE this write raised while it was blocked.
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old, SIGPIPE)) {
        timespec zero{0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Steps 3 to 8 of a report: time, prefix, line, log file, panel, main window, console.
void emitLine(CGisError* e, CGisError::EClass cls, bool notify)
{
    SYSTEMTIME t = plat::GetLocalTime();
    char16_t prefix[CGisError::kMaxPrefix];
    formPrefix(prefix, e->m_code, cls);
    char16_t line[CGisError::kMaxLine];
    int len = formLine(line, t, prefix, reinterpret_cast<const char16_t*>(e->m_text.utf16()), e->m_text.size());

    if (g_logFd >= 0) writeAll(g_logFd, line, size_t(len) * sizeof(char16_t));
    if (notify && (g_panel || g_notify)) {
        // Receivers may keep the line, so it is a real copy; only when even that fails (out of
        // memory) they see it over a static buffer, valid until the next report.
        QString lineText;
        try {
            lineText = QString(reinterpret_cast<const QChar*>(line), len);
        } catch (const std::bad_alloc&) {
            static char16_t spare[CGisError::kMaxLine];
            std::copy(line, line + len, spare);
            lineText = QString::fromRawData(reinterpret_cast<const QChar*>(spare), len);
        }
        if (g_panel) g_panel->OnError(e, lineText);
        if (g_notify) g_notify(e, &lineText);
    }
    writeConsole(line, len);
}

void closeLog(bool remove)
{
    if (g_logFd >= 0) {
        ::close(g_logFd);
        g_logFd = -1;
        if (remove && !g_logPath.isEmpty()) ::unlink(g_logPath.constData());
    }
}

}  // namespace

bool CGisError::Init(const QString& dataFolder)
{
    std::lock_guard lock(logLock());
    if (!createObjects()) return false;
    closeLog(true);
    g_logFileName.clear();
    g_logPath.clear();
    if (dataFolder == u"-") return true;

    g_logFileName = plat::Format(u"%lsVelta%i.log", dataFolder, int(::getpid()));
    g_logPath = QFile::encodeName(g_logFileName);
    ::unlink(g_logPath.constData());
    // A left-over file of this name is gone; never follow a link planted in its place.
    g_logFd = ::open(g_logPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600);
    return true;
}

void CGisError::Release()
{
    std::lock_guard lock(logLock());
    delete g_error;
    delete g_oom;
    g_error = g_oom = nullptr;
    closeLog(true);
}

CGisError* CGisError::GetGisError() { return shared(); }

CGisError* CGisError::ErrorText(int code, const QString& text)
{
    std::lock_guard lock(logLock());
    CGisError* e = shared();
    e->m_code = code;
    e->m_text = text;
    emitLine(e, eError, true);
    return e;
}

CGisError* CGisError::ErrorNoLogText(int code, const QString& text)
{
    std::lock_guard lock(logLock());
    CGisError* e = shared();
    e->m_code = code;
    e->m_text = text;
    return e;
}

void CGisError::InfoText(const QString& text)
{
    std::lock_guard lock(logLock());
    CGisError* e = shared();
    e->m_code = 0;
    e->m_text = text;
    emitLine(e, ePlain, false);
}

CGisError* CGisError::OutOfMemory()
{
    std::lock_guard lock(logLock());
    if (!g_oom) {
        // Only before Init: there is nothing better to hand out than a static object.
        static Access fallback(1);
        g_oom = &fallback;
    }
    emitLine(g_oom, eError, true);
    return g_oom;
}

CGisError* CGisError::Cancelled()
{
    std::lock_guard lock(logLock());
    CGisError* e = shared();
    e->m_code = 6;
    e->m_text = QStringLiteral("Cancelled");
    emitLine(e, ePlain, false);
    return e;
}

// Takes the log lock as well, so its line stays whole beside concurrent reports.
void CGisError::LogError(CGisError* error, EClass cls)
{
    if (!error) return;
    std::lock_guard lock(logLock());
    emitLine(error, cls, cls != ePlain);
}

const char16_t* CGisError::ErrorCodeText(int code)
{
    switch (code) {
    case 0: return u"OK";
    case 1: return u"Out of memory";
    case 2: return u"Internal error";
    case 3: return u"Invalid param";
    case 4: return u"Invalid data";
    case 5: return u"Invalid data size";
    case 6: return u"Cancelled by user";
    case 7: return u"Unimplemented";
    case 8: return u"Oracle error";
    case 100: return u"Invalid file";
    case 101: return u"Cannot open file";
    case 102: return u"Cannot write file";
    case 103: return u"Cannot read file";
    case 104: return u"Cannot create file";
    case 200: return u"Table not found";
    case 201: return u"SQL error";
    case 202: return u"Expression error";
    case 204: return u"External error";
    case 1000: return u"Invalid version";
    case 1001: return u"Unsupported storage";
    case 1002: return u"Invalid projection";
    case 1003: return u"Invalid color format";
    case 1004: return u"Invalid raster format";
    default: return u"Unknown error";
    }
}

QString CGisError::DescribeErrorCode(int code) { return QString::fromUtf16(ErrorCodeText(code)); }

void CGisError::ResetError()
{
    CGisError* e = shared();
    e->m_code = 0;
    e->m_text.clear();
}

void CGisError::SetErrorPanel(CAbstractErrorPanel* panel)
{
    std::lock_guard lock(logLock());
    g_panel = panel;
}

CAbstractErrorPanel* CGisError::GetErrorPanel() { return g_panel; }

// Linux gives a process its terminal through its standard streams; nothing to open here.
void CGisError::AllocConsole() { g_haveConsole = true; }
bool CGisError::HaveConsole() { return g_haveConsole; }

QString CGisError::GetLogFileName()
{
    std::lock_guard lock(logLock());
    return g_logFileName;
}

void CGisError::SetMainWindowNotify(MainWindowNotify notify)
{
    std::lock_guard lock(logLock());
    g_notify = notify;
}

void CGisError::SetConsoleDescriptor(int fd)
{
    std::lock_guard lock(logLock());
    g_consoleFd = fd;
}
