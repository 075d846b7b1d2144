// Intrusive reference count: the creator's reference is implicit, so a new object has count 0,
// and an object that received n AddRef calls is destroyed by the (n + 1)-th Release.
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
        if (--m_refCount < 0) delete this;
    }
    int32_t GetRefCount() const { return m_refCount; }

private:
    int32_t m_refCount = 0;
};
