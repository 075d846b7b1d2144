// A count that moves on whenever an index entry's box is set, so indexes over the boxes know
// when to be rebuilt.
#pragma once
#include <atomic>
#include <cstdint>

inline std::atomic<uint64_t> g_vectorBoxGeneration{0};

inline void BumpVectorBoxGeneration()
{
    g_vectorBoxGeneration.fetch_add(1, std::memory_order_relaxed);
}
