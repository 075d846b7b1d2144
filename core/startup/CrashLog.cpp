/*
 * Turns a fatal signal into one dated log line and ends the process there. Install does the work
 * that a signal handler must not do, namely opening the log, finding the UTC offset and building
 * the line's prefix, and leaves the results in globals. onFatalSignal later reads those globals,
 * formats into stack buffers through Out and writes with plain system calls. An uncaught C++
 * exception takes the same path: onTerminate sets a flag and aborts, and the SIGABRT handler picks
 * its code by that flag. Uninstall puts back what Install replaced.
 */
#include "core/startup/CrashLog.h"

#include "foundation/error/GisError.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace crash_log {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);

// Same order as kSignals, so one index serves both. The saved handlers are put back by Uninstall;
// onFatalSignal does not chain to them.
struct sigaction g_previous[kSignalCount];
bool g_installed = false;
int g_logFd = -1;
int g_mainThread = 0;
long g_utcOffset = 0;  // seconds east of UTC when installed
std::atomic<bool> g_fromTerminate{false};
std::atomic<int> g_handling{0};
std::terminate_handler g_previousTerminate = nullptr;
// "Error 2 (Internal error), " as ASCII, formed when installed.
char g_prefix[128];
int g_prefixLen = 0;
alignas(16) char g_altStack[1 << 16];

struct Out {
    char* p;
    int cap;
    int len = 0;
    void put(char c)
    {
        // One byte stays free for a terminating 0. Text that does not fit is dropped, so a long
        // line is cut instead of overrunning the buffer.
        if (len < cap - 1) p[len++] = c;
    }
    void put(const char* s)
    {
        while (*s) put(*s++);
    }
    void dec(unsigned long long v, int width = 0)
    {
        // Digits come out lowest first, so they are collected here and put in reverse. The width
        // pads but does not cut: dec(7, 3) gives "007", dec(1234, 3) gives "1234".
        char d[24];
        int n = 0;
        do {
            d[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        for (int i = n; i < width; ++i) put('0');
        while (n) put(d[--n]);
    }
    void hex(unsigned long long v, int width)
    {
        char d[20];
        int n = 0;
        do {
            d[n++] = "0123456789ABCDEF"[v & 15];
            v >>= 4;
        } while (v);
        for (int i = n; i < width; ++i) put('0');
        while (n) put(d[--n]);
    }
};

void writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    // A write may take only part of the data, so the loop goes on from where it stopped. An
    // interrupted call is repeated; another error gives up, as a crashing process has nowhere to
    // report it.
    while (size) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        size -= size_t(n);
    }
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil(long long days, int& y, unsigned& m, unsigned& d)
{
    // Counts from 1 March of year 0, which puts the leap day at the end of the counted year. Day 0
    // becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, hence 1 January 1970.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = unsigned(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = int(yoe + era * 400) + (m <= 2);
}

// Prefers the address of the interrupted instruction, taken from the saved registers. si_addr,
// which for SIGSEGV is the memory touched, serves only when there is no context or the processor
// is another one.
unsigned long long faultAddress(const siginfo_t* info, void* context)
{
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    if (uc) return (unsigned long long)uc->uc_mcontext.gregs[REG_RIP];
#elif defined(__aarch64__)
    if (uc) return (unsigned long long)uc->uc_mcontext.pc;
#else
    (void)uc;
#endif
    return info ? (unsigned long long)(uintptr_t)info->si_addr : 0;
}

void onFatalSignal(int sig, siginfo_t* info, void* context)
{
    // A second crashing thread waits for the first to end the process.
    if (g_handling.exchange(1)) {
        for (;;) ::pause();
    }
    const int tid = int(::syscall(SYS_gettid));
    const unsigned code = ExceptionCodeForSignal(sig, info ? info->si_code : 0, g_fromTerminate.load());
    char text[512];
    const int textLen = FormatCrashText(text, int(sizeof text), tid == g_mainThread, unsigned(tid), code,
                                        faultAddress(info, context));

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // localtime_r is not async-signal-safe, so the offset stored by Install is added by hand.
    const long long local = (long long)now.tv_sec + g_utcOffset;
    long long days = local / 86400;
    long long secs = local % 86400;
    // Division truncates toward zero: local = -1 gives days 0 and secs -1, corrected here to day
    // -1, 23:59:59.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    int y;
    unsigned mo, d;
    civil(days, y, mo, d);
    char line[768];
    // Two bytes are held back for the CR and LF, which are appended below without put's bounds
    // check.
    Out o{line, int(sizeof line) - 2};
    o.dec((unsigned long long)y, 4);
    o.put('.');
    o.dec(mo, 2);
    o.put('.');
    o.dec(d, 2);
    o.put(' ');
    o.dec((unsigned long long)(secs / 3600), 2);
    o.put(':');
    o.dec((unsigned long long)(secs / 60 % 60), 2);
    o.put(':');
    o.dec((unsigned long long)(secs % 60), 2);
    o.put('.');
    o.dec((unsigned long long)(now.tv_nsec / 1000000), 3);
    o.put("  ");
    for (int i = 0; i < g_prefixLen; ++i) o.put(g_prefix[i]);
    for (int i = 0; i < textLen; ++i) o.put(text[i]);
    line[o.len++] = '\r';
    line[o.len++] = '\n';

    if (g_logFd >= 0) {
        // The log is UTF-16LE; the line is ASCII.
        char16_t wide[768];
        for (int i = 0; i < o.len; ++i) wide[i] = char16_t((unsigned char)line[i]);
        writeAll(g_logFd, wide, size_t(o.len) * sizeof(char16_t));
    }
    // The console copy drops "YYYY.MM.DD ".
    if (::fcntl(STDOUT_FILENO, F_GETFD) != -1 && o.len > 11) writeAll(STDOUT_FILENO, line + 11, size_t(o.len - 11));
    ::_exit(1);
}

void onTerminate()
{
    // Must be set before abort, because the SIGABRT handler reads it to tell an uncaught exception
    // from a plain abort.
    g_fromTerminate = true;
    std::abort();
}

}  // namespace

unsigned ExceptionCodeForSignal(int signal, int siCode, bool fromTerminate)
{
    switch (signal) {
    case SIGSEGV: return 0xC0000005u;  // access violation
    case SIGBUS: return 0xC0000006u;   // in-page error (a mapped file went away)
    case SIGILL: return 0xC000001Du;   // illegal instruction
    case SIGFPE:
        if (siCode == FPE_INTDIV) return 0xC0000094u;
        if (siCode == FPE_INTOVF) return 0xC0000095u;
        return 0xC0000090u;  // floating-point invalid operation
    case SIGABRT: return fromTerminate ? 0xE06D7363u : 0x40000015u;  // C++ exception / fatal exit
    default: return 0xC0000001u;
    }
}

int FormatCrashText(char* out, int cap, bool mainThread, unsigned threadId, unsigned code, unsigned long long address)
{
    Out o{out, cap};
    if (mainThread) {
        o.put("Unhandled exception in the main thread, terminating. Code: 0x");
    } else {
        // The whole process ends: a thread cannot be ended safely on its own.
        o.put("Unhandled exception in the thread 0x");
        o.hex(threadId, 8);
        o.put(", terminating. Code: 0x");
    }
    o.hex(code, 8);
    o.put(", address: 0x");
    o.hex(address, 8);
    // put stops at cap - 1, so the 0 fits as long as cap is at least 1.
    out[o.len] = 0;
    return o.len;
}

void Install(const QString& logFile, int mainThreadId)
{
    // Without this a second Install would save onFatalSignal itself as the previous handler, and
    // the first descriptor would leak.
    if (g_installed) Uninstall();
    g_mainThread = mainThreadId;
    // There is no O_CREAT, so the file must exist already. A failed open leaves -1, and the
    // handler then skips the log.
    g_logFd = logFile.isEmpty()
                  ? -1
                  : ::open(QFile::encodeName(logFile).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    const time_t t = ::time(nullptr);
    tm local{};
    g_utcOffset = ::localtime_r(&t, &local) ? local.tm_gmtoff : 0;
    Out o{g_prefix, int(sizeof g_prefix)};
    o.put("Error 2 (");
    // The handler widens the line byte by byte to UTF-16, so the prefix has to be ASCII; other
    // units become '?'.
    for (const char16_t* s = CGisError::ErrorCodeText(2); s && *s; ++s) o.put(*s < 0x80 ? char(*s) : '?');
    o.put("), ");
    g_prefixLen = o.len;

    stack_t ss{};
    // A thread that has overflowed its own stack has no room left for a handler, hence a separate
    // one.
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof g_altStack;
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = &onFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Blocks the other signals on the crashing thread while the handler runs, so no second handler
    // interrupts the line.
    sigfillset(&sa.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &sa, &g_previous[i]);
    g_previousTerminate = std::set_terminate(&onTerminate);
    g_installed = true;
}

void Uninstall()
{
    if (!g_installed) return;
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    std::set_terminate(g_previousTerminate);
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    ::sigaltstack(&ss, nullptr);
    // Closed after the handlers are restored, so that a crash in between cannot write to a closed
    // descriptor.
    if (g_logFd >= 0) ::close(g_logFd);
    g_logFd = -1;
    g_installed = false;
}

bool IsInstalled() { return g_installed; }

}  // namespace crash_log
