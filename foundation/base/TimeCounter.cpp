/*
 * Measures wall time from construction or the last Begin, and separately splits processor cycles
 * among slots owned by the caller.
 */
#include "foundation/base/TimeCounter.h"

#include "platform/time/Time.h"

CTimeCounter::CTimeCounter()
    : m_frequency(plat::QueryPerformanceFrequency()), m_start(plat::QueryPerformanceCounter())
{
}

void CTimeCounter::Begin() { m_start = plat::QueryPerformanceCounter(); }

double CTimeCounter::End() const
{
    return double(plat::QueryPerformanceCounter() - m_start) * 1000000.0 / double(m_frequency);
}

int64_t CTimeCounter::EndMs() const
{
    const int64_t d = plat::QueryPerformanceCounter() - m_start;
    // Whole seconds and the rest are converted apart to keep the products small: 25,000,000 ticks
    // at 10,000,000 per second give 2000 + 500 ms.
    return d / m_frequency * 1000 + d % m_frequency * 1000 / m_frequency;
}

void CTimeCounter::StartTimer(uint64_t* slot)
{
    *slot = plat::ReadTimeStampCounter();
    m_currentSlot = slot;
}

void CTimeCounter::ContinueTimer(uint64_t* slot)
{
    const uint64_t now = plat::ReadTimeStampCounter();
    // A current slot holds its start stamp; one reading closes it and opens the next, leaving no
    // gap.
    if (m_currentSlot) *m_currentSlot = now - *m_currentSlot;
    *slot = now;
    m_currentSlot = slot;
}

void CTimeCounter::EndTimer()
{
    if (!m_currentSlot) return;
    *m_currentSlot = plat::ReadTimeStampCounter() - *m_currentSlot;
    m_currentSlot = nullptr;
}
