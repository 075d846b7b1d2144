/*
 * Connects the style catalogs to the object model by implementing the codec interface with the
 * object's own file-format methods. One instance serves as the default that CStyleObjectCodec::Get
 * returns.
 */
#include "render/styles/StyleObjectCodec.h"

#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"

#include <cmath>

namespace {

// The object record codec of the geometry file.
class CVectorObjectCodec final : public CStyleObjectCodec {
public:
    CGisError* ReadObject(const char* record, uint32_t size, CVectorObject*& out) override
    {
        out = nullptr;
        auto* object = new CVectorObject;
        // Until the read succeeds the object belongs to this method, so a failure deletes it and
        // the caller's pointer stays null.
        if (CGisError* e = object->ReadFromFileFormat(record, qsizetype(size))) {
            delete object;
            return e;
        }
        if (object->GetPrimitivesCount() == 0) {
            delete object;
            return nullptr;
        }
        out = object;
        return nullptr;
    }
    // WriteObject must be given this same size, since callers lay out their buffers by it.
    uint32_t GetObjectSize(const CVectorObject* object) override { return uint32_t(object->GetMapFileSize()); }
    void WriteObject(const CVectorObject* object, char* record, uint32_t size) override
    {
        object->WriteToFileFormat(record, int(size));
    }
    CVectorObject* CopyObject(const CVectorObject* object) override
    {
        return object->CreateCopy(CVectorObject::PART_MAP, true);
    }
    void DeleteObject(CVectorObject* object) override { delete object; }
    bool GetObjectBox(const CVectorObject* object, C2DPoint& min, C2DPoint& max) override
    {
        // As a layer's index entry computes it; the entry only borrows the object.
        CVectorObjIndex entry;
        entry.m_object = const_cast<CVectorObject*>(object);
        entry.CalcMinMax();
        // Detached before the entry is destroyed, so the object stays with its owner.
        entry.m_object = nullptr;
        // A NaN x range means there is no usable box; ComputeMargins then skips the object.
        if (std::isnan(entry.m_xmin) || std::isnan(entry.m_xmax)) return false;
        min = {entry.m_xmin, entry.m_ymin};
        max = {entry.m_xmax, entry.m_ymax};
        return true;
    }
};

CVectorObjectCodec g_objectCodec;

}  // namespace

// Initialised with a constant address, so the pointer is set before any dynamic initialiser runs.
CStyleObjectCodec* CStyleObjectCodec::sm_codec = &g_objectCodec;
