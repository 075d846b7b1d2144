/*
 * Writes whole buffers to bare descriptors and lets a test hook make a write fail on purpose.
 * WriteFd tests an atomic flag, asks the hook when one is set, and otherwise goes straight to the
 * retry loop. The hook lives under a mutex, with the flag as its lock-free shadow.
 */
#include "platform/file/FileFaults.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace plat {

namespace {
// Mirrors whether g_hook is set. Relaxed order is enough because the hook itself is read under the
// mutex.
std::atomic<bool> g_on{false};
std::mutex g_mutex;
FileFaultHook g_hook;
}  // namespace

void SetFileFaultHook(FileFaultHook hook)
{
    std::lock_guard lock(g_mutex);
    g_hook = std::move(hook);
    g_on.store(bool(g_hook), std::memory_order_relaxed);
}

namespace detail {

bool FileFaultsOn() { return g_on.load(std::memory_order_relaxed); }

FileFault AskFileFault(const SFileOpInfo& info)
{
    if (!FileFaultsOn()) return FileFault::None;
    FileFaultHook hook;
    {
        std::lock_guard lock(g_mutex);
        // Copied under the lock and called after it is released, so a hook may itself call
        // SetFileFaultHook without deadlock.
        hook = g_hook;
    }
    // The hook may have been cleared between the flag test and the lock, which leaves the copy
    // empty.
    return hook ? hook(info) : FileFault::None;
}

}  // namespace detail

namespace {

// The count written, or -1 with errno set when nothing was.
int64_t writeAll(int fd, const char* p, int64_t count)
{
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, p + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done > 0 ? done : -1;
        if (n == 0) {
            // A write that makes no progress would loop forever, so it is reported as a full disk.
            errno = ENOSPC;
            return done > 0 ? done : -1;
        }
        done += n;
    }
    return done;
}

}  // namespace

int64_t WriteFd(int fd, const void* buffer, int64_t count)
{
    const auto* p = static_cast<const char*>(buffer);
    if (detail::FileFaultsOn()) {
        switch (detail::AskFileFault({FileOp::Write, fd, count, {}, {}})) {
        case FileFault::None: break;
        case FileFault::Error: errno = EIO; return -1;
        case FileFault::NoSpace: errno = ENOSPC; return -1;
        case FileFault::Short: {
            // A count of 9 writes 4 bytes and returns 4; a count of 1 halves to 0, writes nothing
            // and returns -1.
            const int64_t done = count / 2 > 0 ? writeAll(fd, p, count / 2) : 0;
            errno = ENOSPC;
            return done > 0 ? done : -1;
        }
        }
    }
    return writeAll(fd, p, count);
}

void StartWriteBack(int fd, int64_t offset, int64_t count)
{
#ifdef __linux__
    if (fd >= 0 && offset >= 0 && count > 0) ::sync_file_range(fd, off_t(offset), off_t(count), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)offset, (void)count;
#endif
}

}  // namespace plat
