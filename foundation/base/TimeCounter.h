// Stopwatch over the high-resolution counter, plus split timers counting processor cycles.
#pragma once
#include <cstdint>

class CTimeCounter {
public:
    CTimeCounter();

    void Begin();
    double End() const;     // microseconds since the start
    int64_t EndMs() const;  // milliseconds since the start

    // Split timers: each slot ends up holding the cycles spent while it was current.
    void StartTimer(uint64_t* slot);
    void ContinueTimer(uint64_t* slot);
    void EndTimer();

private:
    int64_t m_frequency = 0;
    int64_t m_start = 0;
    uint64_t* m_currentSlot = nullptr;
};
