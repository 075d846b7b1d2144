// A stored line program: checked, then run along a short line (and a small ring) into a
// 64 x 64 target. The first byte picks the width; the rest are the program's bytes.
#include "foundation/error/GisError.h"
#include "mapview/MapLayer.h"
#include "mapview/WindowlessMap.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRendererGDIPlus.h"
#include "render/linestyle/LineProgram.h"
#include "render/styles/StyleCatalogElement.h"

#include <QGuiApplication>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_line_program";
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
        m->SetViewPosition(0, 64, 1);
        return m;
    }();
    if (size < 1) return 0;
    CStyleCatalogElementLine element;
    element.m_program = QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype((size - 1) & ~size_t(3)));
    linestyle::CheckProgram(element.m_program);
    CVectorMapLayer layer;
    SVectorRendererParams params;
    CVectorRendererGDIPlus* renderer = map->GetRenderer();
    renderer->SetClipRect(nullptr, true, nullptr, nullptr);
    renderer->InitRendererParams(&params, map, &layer, map->GetTransformer(), nullptr);
    const double width = 0.5 + (data[0] & 15);
    const C2DPointF line[] = {{-10, 30}, {20, 32}, {40, 10}, {80, 50}};
    params.m_lastPart = 1;
    linestyle::DrawStyledLine(renderer, line, 4, false, 0xFF0000FF, 0xFF00FF00, width, &element, &params);
    const C2DPointF ring[] = {{10, 10}, {50, 10}, {50, 50}, {10, 10}};
    linestyle::DrawStyledLine(renderer, ring, 3, true, 0xFF0000FF, 0xFF00FF00, width, &element, &params);
    return 0;
}
