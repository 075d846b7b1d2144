// The ".geomap" object record reader: whatever it accepts must write back and read again
// to the same bytes, also when read into an object that holds primitives, and survive the box
// and hit tests.
#include "foundation/error/GisError.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (CGisError::SetConsoleDescriptor(-1), true);
    (void)quiet;
    CVectorObjIndex entry;
    auto* object = new CVectorObject(&entry, nullptr);
    if (object->ReadFromFileFormat(reinterpret_cast<const char*>(data), qsizetype(size), 0)) return 0;
    QByteArray again(object->GetMapFileSize(), 0);
    object->WriteToFileFormat(again.data(), int(again.size()));
    // Bytes, not operator== (which compares float style words as floats: NaN is never equal).
    CVectorObject back;
    if (back.ReadFromFileFormat(again.constData(), again.size(), 0)) std::abort();
    QByteArray twice(back.GetMapFileSize(), 0);
    back.WriteToFileFormat(twice.data(), int(twice.size()));
    if (twice != again) std::abort();
    // Read once more over the primitives held already: the buffers they lend must not show.
    if (back.ReadFromFileFormat(reinterpret_cast<const char*>(data), qsizetype(size), 0)) std::abort();
    QByteArray reused(back.GetMapFileSize(), 0);
    back.WriteToFileFormat(reused.data(), int(reused.size()));
    if (reused != again) std::abort();
    entry.CalcMinMax();
    SVectorObjectPointData hit;
    hit.m_boxMin = CVectorPoint{-1, -1, 0, 0};
    hit.m_boxMax = CVectorPoint{1, 1, 0, 0};
    object->IsNearPoint(&hit);
    object->IsNearLine(&hit, true);
    object->CanBeSelectedAtPoint(&hit, nullptr, nullptr);
    return 0;
}
