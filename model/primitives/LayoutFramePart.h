// The binding a layout frame keeps in its polygon: the 64 bytes in the places of the polygon's
// text anchor and direction point, as stored.
#pragma once
#include "model/primitives/VectorPrimitive.h"
#include "platform/win/WinTypes.h"

#include <cstdint>
#include <cstring>

struct SLayoutFramePart {
    GUID m_guid{};
    double m_ratio = 0;      // page metres per map unit of the bound map
    double m_rotation = 0;   // degrees
    int32_t m_applyScale = 0;
    int32_t m_flags = 0;     // bit 0: the view origin is fixed
    double m_originX = 0;    // map coordinates of the top-left corner of the unrotated view
    double m_originY = 0;
    char m_reserved[8] = {};

    enum : int32_t { FLAG_FIXED_ORIGIN = 1 };

    static SLayoutFramePart From(const CFramePrimitive* frame)
    {
        SLayoutFramePart part;
        if (frame) std::memcpy(static_cast<void*>(&part), static_cast<const void*>(frame), sizeof(part));
        return part;
    }
    void To(CFramePrimitive* frame) const
    {
        if (frame) std::memcpy(static_cast<void*>(frame), static_cast<const void*>(this), sizeof(*this));
    }
    bool FixedOrigin() const { return (m_flags & FLAG_FIXED_ORIGIN) != 0; }
};
static_assert(sizeof(SLayoutFramePart) == 64 && sizeof(CFramePrimitive) == 64);
