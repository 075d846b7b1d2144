/*
 * Maps read-only windows of a file and copies bytes out of them so that a page lost to truncation
 * becomes an error result. Copy checks the range against the window and passes it to GuardedCopy,
 * which installs one SIGBUS handler for the process and publishes the source range in thread-local
 * state around the memcpy. A fault inside that range jumps back out of the copy, and other faults
 * go on to the earlier handler.
 */
#include "platform/file/FileMapping.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// Read by the signal handler: the stores must not be moved across the copy.
struct GuardState {
    sigjmp_buf* volatile jump = nullptr;
    const char* volatile begin = nullptr;
    const char* volatile end = nullptr;
};
// One per thread: a SIGBUS from a memory access is delivered to the thread that made it, so copies
// in different threads do not disturb each other.
thread_local GuardState tl_guard;

struct sigaction g_previousBus;
std::once_flag g_installOnce;

void OnSigBus(int sig, siginfo_t* info, void* context)
{
    GuardState& g = tl_guard;
    const char* addr = static_cast<const char*>(info->si_addr);
    // A non-null jump means this thread is inside a guarded copy; the range is half-open, as the
    // end address is not part of the source.
    if (g.jump && addr >= g.begin && addr < g.end)
        siglongjmp(*g.jump, 1);
    // Not ours: hand it to whoever was there before, or die as the default does.
    if (g_previousBus.sa_flags & SA_SIGINFO) {
        if (g_previousBus.sa_sigaction) {
            g_previousBus.sa_sigaction(sig, info, context);
            return;
        }
    } else if (g_previousBus.sa_handler != SIG_DFL && g_previousBus.sa_handler != SIG_IGN) {
        g_previousBus.sa_handler(sig);
        return;
    }
    signal(SIGBUS, SIG_DFL);  // the fault repeats on return and ends the process
}

void InstallHandler()
{
    std::call_once(g_installOnce, [] {
        struct sigaction sa {};
        sa.sa_sigaction = OnSigBus;
        // SA_SIGINFO supplies the fault address the range test needs; SA_ONSTACK uses the thread's
        // alternate signal stack if it has one.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGBUS, &sa, &g_previousBus);
    });
}

bool CopyWithJump(void* destination, const void* source, size_t count)
{
    sigjmp_buf env;
    GuardState& g = tl_guard;
    // The 1 saves the signal mask. SIGBUS is blocked while its handler runs, and leaving by
    // siglongjmp must unblock it, or the next fault would end the process.
    if (sigsetjmp(env, 1) != 0) {
        g.jump = nullptr;
        g.begin = nullptr;
        g.end = nullptr;
        return false;
    }
    g.begin = static_cast<const char*>(source);
    g.end = static_cast<const char*>(source) + count;
    // Set last, since the handler tests it first and then relies on begin and end being filled in.
    g.jump = &env;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(destination, source, count);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g.jump = nullptr;
    g.begin = nullptr;
        g.end = nullptr;
    return true;
}

}  // namespace

bool GuardedCopy(void* destination, const void* source, size_t count)
{
    if (count == 0)
        return true;
    InstallHandler();
    return CopyWithJump(destination, source, count);
}

FileMapping::FileMapping(FileMapping&& o) noexcept : m_view(o.m_view), m_offset(o.m_offset), m_length(o.m_length)
{
    o.m_view = nullptr;
    o.m_length = 0;
}

FileMapping& FileMapping::operator=(FileMapping&& o) noexcept
{
    if (this != &o) {
        Unmap();
        m_view = o.m_view;
        m_offset = o.m_offset;
        m_length = o.m_length;
        o.m_view = nullptr;
        o.m_length = 0;
    }
    return *this;
}

FileError FileMapping::Map(int fd, int64_t offset, int64_t length)
{
    Unmap();
    if (offset < 0 || length <= 0 || (offset % kMappingGranularity) != 0)
        return FileError::InvalidArgument;
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return FileErrorFromErrno(errno);
    // Comparing with the remainder avoids overflow in offset + length. With a size of 100000 and
    // an offset of 65536, up to 34464 bytes can be mapped.
    if (offset >= st.st_size || length > st.st_size - offset)
        return FileError::BeyondEnd;
    void* p = mmap(nullptr, size_t(length), PROT_READ, MAP_SHARED, fd, off_t(offset));
    if (p == MAP_FAILED)
        return FileErrorFromErrno(errno);
    m_view = p;
    m_offset = offset;
    m_length = length;
    return FileError::None;
}

void FileMapping::Unmap()
{
    if (m_view) {
        munmap(m_view, size_t(m_length));
        m_view = nullptr;
    }
    m_offset = 0;
    m_length = 0;
}

FileError FileMapping::Copy(void* destination, int64_t filePosition, size_t count) const
{
    if (!m_view)
        return FileError::InvalidArgument;
    // The right side is what remains of the window: for offset 65536, length 1000 and position
    // 66000 it is 536 bytes. A position past the end makes it negative, so even a count of 0 is
    // refused there.
    if (filePosition < m_offset || int64_t(count) > m_offset + m_length - filePosition)
        return FileError::BeyondEnd;
    const char* src = static_cast<const char*>(m_view) + (filePosition - m_offset);
    return GuardedCopy(destination, src, count) ? FileError::None : FileError::FileShrunk;
}

}  // namespace plat
