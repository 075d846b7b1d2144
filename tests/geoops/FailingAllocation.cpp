// Replaceable allocation functions with a countdown to one failure; all of them use malloc and
// free, so memory crosses between them freely.
#include "FailingAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Replaces the global new and delete so that one chosen allocation throws. FailAfter sets the
// countdown, Allocate steps it down on each request and throws when it finds zero: after
// FailAfter(2), two requests pass and the third fails. A negative count means no failure is
// pending.
std::atomic<long> g_countdown{-1};
std::atomic<bool> g_failed{false};

void* Allocate(std::size_t size)
{
    long n = g_countdown.load(std::memory_order_relaxed);
    if (n >= 0) {
        if (n == 0) {
            // Switched off before the throw, so allocations made while the exception is handled
            // succeed again.
            g_countdown.store(-1, std::memory_order_relaxed);
            g_failed.store(true, std::memory_order_relaxed);
            throw std::bad_alloc();
        }
        g_countdown.store(n - 1, std::memory_order_relaxed);
    }
    // malloc(0) may return null, which would look like exhausted memory, so one byte is asked for
    // instead.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace failalloc {

void FailAfter(long n)
{
    // Any call clears the flag, FailAfter(-1) included, so Failed has to be read first.
    g_failed.store(false, std::memory_order_relaxed);
    g_countdown.store(n, std::memory_order_relaxed);
}

bool Failed() { return g_failed.load(std::memory_order_relaxed); }

}  // namespace failalloc

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would end the process, so the failure becomes null
    // here.
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
