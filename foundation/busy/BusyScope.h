#pragma once
#include "foundation/busy/BusyIndicator.h"

// Ends a busy operation on every way out; a null indicator makes every call a no-op.
class CBusyScope {
public:
    CBusyScope(CBusyIndicator* busy, unsigned captionId, unsigned progressId, bool cancelAllowed = false)
        : m_busy(busy)
    {
        if (m_busy) m_busy->BeginOperation(captionId, progressId, cancelAllowed);
    }
    ~CBusyScope()
    {
        if (m_busy) m_busy->EndOperation();
    }
    CBusyScope(const CBusyScope&) = delete;
    CBusyScope& operator=(const CBusyScope&) = delete;
    // Counts a step; false when the user cancelled.
    bool Step() { return !m_busy || m_busy->OperationProgressAuto1(); }

private:
    CBusyIndicator* m_busy;
};
