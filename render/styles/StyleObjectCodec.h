// The objects of symbols and fill patterns are stored as object records of the geometry file.
// The catalogs reach the object model through this codec; the engine's own is installed from the
// start (tests may put another in its place).
#pragma once
#include "model/geometry/Point2D.h"

#include <cstdint>

class CGisError;
class CVectorObject;

class CStyleObjectCodec {
public:
    virtual ~CStyleObjectCodec() = default;

    // Reads one object record of exactly `size` bytes (it begins with its size word). An object
    // without primitives comes back as null without an error.
    virtual CGisError* ReadObject(const char* record, uint32_t size, CVectorObject*& out) = 0;
    // Size of the object's record, and the record written into exactly that many bytes.
    virtual uint32_t GetObjectSize(const CVectorObject* object) = 0;
    virtual void WriteObject(const CVectorObject* object, char* record, uint32_t size) = 0;
    // A copy with the primitives and without the attribute row.
    virtual CVectorObject* CopyObject(const CVectorObject* object) = 0;
    virtual void DeleteObject(CVectorObject* object) = 0;
    // The bounding box of the object's primitives, as its index entry would hold it.
    virtual bool GetObjectBox(const CVectorObject* object, C2DPoint& min, C2DPoint& max) = 0;

    // Null only when a caller removed it; records with objects are refused then.
    static CStyleObjectCodec* Get() { return sm_codec; }
    // Returns the codec it replaces.
    static CStyleObjectCodec* Set(CStyleObjectCodec* codec)
    {
        CStyleObjectCodec* old = sm_codec;
        sm_codec = codec;
        return old;
    }

private:
    static CStyleObjectCodec* sm_codec;
};
