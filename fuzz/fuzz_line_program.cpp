// A stored line program: checked, then run along a short line (and a small ring) into a
// 64 x 64 target. The first byte picks the width; the rest are the program's bytes.
#include "foundation/error/GisError.h"
#include "mapview/MapLayer.h"
#include "mapview/WindowlessMap.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRendererGDIPlus.h"
#include "render/linestyle/LineProgram.h"
#include "render/styles/StyleCatalogElement.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainterPath>
#include <cstring>

CWindowlessMap* g_map = nullptr;

// Font lookups for glyphs of any script fill the font library's own caches, which it never frees.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

// The font library keeps what it loads for good: every family and style the texts of programs
// can ask for is loaded before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_line_program";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    CGisError::SetConsoleDescriptor(-1);
    new QGuiApplication(argc, argv);
    g_map = new CWindowlessMap(nullptr);
    g_map->SetTargetSize(64, 64);
    g_map->SetViewPosition(0, 64, 1);
    QString sample;
    for (char16_t c = 0x20; c < 0x500; ++c) sample += QChar(c);
    QStringList families = QFontDatabase::families();
    families << QStringLiteral("Arial") << QStringLiteral("Webdings") << QString();
    CTextLayout& layout = g_map->GetRenderer()->GetTextLayout();
    for (const QString& f : families)
        for (uint32_t style = 0; style < 16; ++style) {
            QPainterPath path;
            path.addText(QPointF(0, 0), layout.GetFamily(f, style).m_font, sample);
        }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CWindowlessMap* map = g_map;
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
