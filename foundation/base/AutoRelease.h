// Intrusive reference count: the creator's reference is implicit, so a new object has count 0
// and the first Release without an AddRef destroys it.
#pragma once
#include <cstdint>

class CAutoRelease {
public:
    CAutoRelease() = default;
    CAutoRelease(const CAutoRelease&) : m_refCount(0) {}
    CAutoRelease& operator=(const CAutoRelease&) { return *this; }
    virtual ~CAutoRelease() = default;

    void AddRef() { ++m_refCount; }
    void Release()
    {
        if (--m_refCount <= 0) delete this;
    }
    int32_t GetRefCount() const { return m_refCount; }

private:
    int32_t m_refCount = 0;
};
