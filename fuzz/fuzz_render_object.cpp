// An object record decoded and drawn into a 64 x 64 target. The first 24 bytes are the view
// (map x and y of the top-left corner, zoom); the rest is the ".geomap" object record.
#include "foundation/error/GisError.h"
#include "mapview/MapLayer.h"
#include "mapview/WindowlessMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRendererGDIPlus.h"

#include <QGuiApplication>
#include <cmath>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_render_object";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        CGisError::SetConsoleDescriptor(-1);
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
    static CWindowlessMap* map = [] {
        auto* m = new CWindowlessMap(nullptr);
        m->SetTargetSize(64, 64);
        return m;
    }();
    if (size < 24) return 0;
    double view[3];
    std::memcpy(view, data, sizeof(view));
    for (double& v : view)
        if (!std::isfinite(v)) v = 0;
    if (!(view[2] > 0)) view[2] = 1;
    map->SetViewPosition(view[0], view[1], view[2]);
    CVectorObjIndex entry;
    auto* object = new CVectorObject(&entry, nullptr);
    if (object->ReadFromFileFormat(reinterpret_cast<const char*>(data + 24), qsizetype(size - 24), 0)) return 0;
    CVectorMapLayer layer;
    layer.m_showNodes = (data[0] & 1) != 0;
    SVectorRendererParams params;
    CVectorRendererGDIPlus* renderer = map->GetRenderer();
    renderer->EraseBackground(0xFFFFFFFF, nullptr);
    renderer->SetClipRect(nullptr, true, nullptr, nullptr);
    renderer->InitRendererParams(&params, map, &layer, map->GetTransformer(), nullptr);
    renderer->DrawObject(object, &params);
    renderer->DrawTargetObject(object, &params);
    // The object as a clip region too.
    renderer->SetClipRect(nullptr, true, object, map->GetTransformer());
    return 0;
}
