// Writes the standard style catalog of the program tree ("Data/StyleCatalog.dat"): a few point
// symbols, line kinds and fills, through the catalog's own writer. Every GUID is derived from
// the element's name, so the same sources give the same bytes; an unchanged file is not
// rewritten (start-up copies a catalog that is newer than the user's).
//   velta_make_stylecatalog OUTPUT     exit 0; 1 when a style or the file fails
#include "exchange/GisDataExchange.h"
#include "foundation/version/VersionInfo.h"
#include "model/objects/VectorObject.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleCatalogElement.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QUuid>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The key colours the renderer replaces by the object style's two colours.
constexpr uint32_t kKey1 = 0xFFFF0000;
constexpr uint32_t kKey2 = 0xFF0000FF;
// Fill tiles: the foreground and background colours of the object style.
constexpr uint32_t kFillKey1 = 0xFF000000;
constexpr uint32_t kFillKey2 = 0xFFFFFFFF;

GUID guidFor(const QString& name)
{
    static const QUuid space(u"{5d8f3c2e-4b1a-4f6e-9c07-2a9e6b1d4c30}"_s);
    const QUuid u = QUuid::createUuidV5(space, name);
    GUID g;
    g.Data1 = u.data1;
    g.Data2 = u.data2;
    g.Data3 = u.data3;
    for (int i = 0; i < 8; ++i) g.Data4[i] = u.data4[i];
    return g;
}

using Ring = std::vector<C2DPoint>;

// One object of a symbol: polygon rings filled with the first key colour and outlined with the
// second, or a line in the second.
CVectorObject* makeObject(int type, const std::vector<Ring>& rings, uint32_t fill, uint32_t outline)
{
    CVectorPrimitive p;
    int total = 0;
    for (const Ring& r : rings) total += int(r.size());
    p.Initialize(type, total, int(rings.size()));
    int at = 0;
    for (size_t k = 0; k < rings.size(); ++k) {
        p.m_partSizes[k] = int(rings[k].size());
        for (const C2DPoint& q : rings[k]) p.m_points[size_t(at++)] = CVectorPoint{q.x, q.y};
    }
    auto* o = new CVectorObject;
    o->m_primitives.push_back(std::move(p));
    o->m_style.SetPointStyleNone();
    o->m_style.SetLineStyleSolid(1, outline);
    o->m_style.SetPolyLineStyleSolid(1, outline);
    if (fill) o->m_style.SetPolyFillStyleSolid(fill);
    else o->m_style.SetPolyFillStyleNone();
    return o;
}

// A regular polygon (or a star with an inner radius) around the middle of the 10 x 10 frame.
Ring regular(int corners, double radius, double inner = 0, double turn = 90)
{
    Ring r;
    const int n = inner > 0 ? corners * 2 : corners;
    for (int i = 0; i < n; ++i) {
        const double a = (turn + 360.0 * i / n) * M_PI / 180.0;
        const double rad = (inner > 0 && i % 2) ? inner : radius;
        r.push_back({5 + rad * std::cos(a), 5 + rad * std::sin(a)});
    }
    return r;
}

CStyleCatalogElementSymbol* makeSymbol(const QString& name, std::vector<CVectorObject*> objects)
{
    auto* s = new CStyleCatalogElementSymbol;
    s->m_name = name;
    s->m_guid = guidFor(u"symbol/"_s + name);
    s->m_width = s->m_height = 10;
    s->m_anchorX = s->m_anchorY = 5;
    s->m_keyColor1 = kKey1;
    s->m_keyColor2 = kKey2;
    for (CVectorObject* o : objects) s->AddObject(o);
    s->ComputeMargins();
    return s;
}

std::vector<CStyleCatalogElementSymbol*> symbols()
{
    const int polygon = CVectorPrimitive::TYPE_POLYGON;
    const int polyline = CVectorPrimitive::TYPE_POLYLINE;
    return {
        makeSymbol(u"Точки/Круг"_s, {makeObject(polygon, {regular(32, 4)}, kKey1, kKey2)}),
        makeSymbol(u"Точки/Квадрат"_s, {makeObject(polygon, {{{1.5, 1.5}, {8.5, 1.5}, {8.5, 8.5}, {1.5, 8.5}}}, kKey1, kKey2)}),
        makeSymbol(u"Точки/Треугольник"_s, {makeObject(polygon, {regular(3, 4.5)}, kKey1, kKey2)}),
        makeSymbol(u"Точки/Ромб"_s, {makeObject(polygon, {regular(4, 4.5)}, kKey1, kKey2)}),
        makeSymbol(u"Точки/Звезда"_s, {makeObject(polygon, {regular(5, 4.8, 2)}, kKey1, kKey2)}),
        makeSymbol(u"Точки/Крест"_s,
                   {makeObject(polygon, {{{4, 0.5}, {6, 0.5}, {6, 4}, {9.5, 4}, {9.5, 6}, {6, 6}, {6, 9.5}, {4, 9.5},
                                          {4, 6}, {0.5, 6}, {0.5, 4}, {4, 4}}},
                               kKey1, kKey2)}),
        // A survey mark: a triangle outline around a filled dot.
        makeSymbol(u"Точки/Пункт съемочной сети"_s,
                   {makeObject(polygon, {regular(3, 4.8)}, 0, kKey2), makeObject(polygon, {regular(16, 1.2)}, kKey1, kKey1)}),
        // A boundary mark: a circle with a cross.
        makeSymbol(u"Точки/Межевой знак"_s,
                   {makeObject(polygon, {regular(32, 4)}, 0, kKey2), makeObject(polyline, {{{5, 1}, {5, 9}}}, 0, kKey1),
                    makeObject(polyline, {{{1, 5}, {9, 5}}}, 0, kKey1)}),
    };
}

// Line kinds in the line-style language; lengths in multiples of the drawn width. MIF pens take
// kind pattern - 1, so the solid pen (pattern 2) takes the solid line at 1.
const char16_t kLineStyles[] = uR"(# The standard line kinds.
Begin (0.5, "Линии/Штриховая");
LineColor (1);
DashPattern (4, 2);
DrawLine;
End;
Begin (0.5, "Линии/Сплошная");
LineColor (1);
DrawLine;
End;
Begin (0.5, "Линии/Пунктирная");
LineColor (1);
DashPattern (1, 2);
DrawLine;
End;
Begin (0.5, "Линии/Штрихпунктирная");
LineColor (1);
DashPattern (6, 2, 1, 2);
DrawLine;
End;
Begin (0.5, "Линии/Двойная");
LineColor (1);
Compound (0, 0.3, 0.7, 1);
LineWidth (3);
DrawLine;
End;
Begin (0.5, "Линии/Граница с бергштрихами");
LineColor (1);
DrawLine;
Skip (2);
RepeatPoint;
MoveTo ((0, 0));
LineTo ((0, -3));
Skip (6);
Repeat;
End;
Begin (0.5, "Линии/Направление");
LineColor (1);
DrawLine;
Skip (5);
RepeatPoint;
MoveTo ((-3.5, -2));
LineTo ((0, 0), (-3.5, 2));
Skip (20);
Repeat;
End;
Begin (0.5, "Линии/Граница с точками");
LineColor (1);
FillColor (2);
DrawLine;
Skip (3);
RepeatPoint;
FillCircle ((0, 0), 2.5);
Skip (8);
Repeat;
End;
)";

// A fill: a 16 x 16 tile in the two fill key colours, stored as PNG.
CStyleCatalogElementFill* makeFill(const QString& name, void (*draw)(QPainter&))
{
    QImage tile(16, 16, QImage::Format_ARGB32);
    tile.fill(kFillKey2);
    {
        QPainter p(&tile);
        p.setPen(QPen(QColor::fromRgba(kFillKey1), 1));
        p.setBrush(QColor::fromRgba(kFillKey1));
        draw(p);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    auto* f = new CStyleCatalogElementFill;
    f->m_name = name;
    f->m_guid = guidFor(u"fill/"_s + name);
    f->m_keyColor1 = kFillKey1;
    f->m_keyColor2 = kFillKey2;
    f->m_image = std::make_unique<CStyleCatalogElementFill::CFillImage>();
    if (f->m_image->SetData(png)) {
        delete f;
        return nullptr;
    }
    return f;
}

std::vector<CStyleCatalogElementFill*> fills()
{
    return {
        makeFill(u"Заливки/Косая штриховка"_s, [](QPainter& p) {
            p.drawLine(0, 15, 15, 0);
            p.drawPoint(15, 15);
        }),
        makeFill(u"Заливки/Горизонтальная штриховка"_s, [](QPainter& p) {
            p.drawLine(0, 3, 15, 3);
            p.drawLine(0, 11, 15, 11);
        }),
        makeFill(u"Заливки/Сетка"_s, [](QPainter& p) {
            p.drawLine(0, 7, 15, 7);
            p.drawLine(7, 0, 7, 15);
        }),
        makeFill(u"Заливки/Точки"_s, [](QPainter& p) {
            p.fillRect(3, 3, 2, 2, p.brush());
            p.fillRect(11, 11, 2, 2, p.brush());
        }),
        makeFill(u"Заливки/Кирпич"_s, [](QPainter& p) {
            p.drawLine(0, 0, 15, 0);
            p.drawLine(0, 8, 15, 8);
            p.drawLine(0, 0, 0, 8);
            p.drawLine(8, 8, 8, 15);
        }),
    };
}

int fail(const char* what)
{
    std::fprintf(stderr, "velta_make_stylecatalog: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: velta_make_stylecatalog OUTPUT\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    CStyleCatalog catalog;
    catalog.m_guid = __GetStandardLibraryGuid();
    catalog.m_name = u"Стандартная библиотека"_s;

    for (CStyleCatalogElementSymbol* s : symbols()) catalog.UpdateSymbolStyle(-1, s, true);

    std::vector<CStyleCatalogElementLine*> lines;
    const QString error = CGisDataExchange::ImportLineStylesFromString(QString::fromUtf16(kLineStyles), &lines);
    for (CStyleCatalogElementLine* l : lines) {
        l->m_guid = guidFor(u"line/"_s + l->m_name);
        catalog.UpdateLineStyle(-1, l, true);
    }
    if (!error.isEmpty()) return fail(error.toUtf8().constData());

    for (CStyleCatalogElementFill* f : fills()) {
        if (!f) return fail("a fill tile cannot be encoded");
        catalog.UpdateFillStyle(-1, f, true);
    }

    const QByteArray bytes = catalog.WriteToByteArray();
    QFile old(output);
    if (old.open(QIODevice::ReadOnly) && old.readAll() == bytes) return 0;
    old.close();
    if (catalog.WriteToFile(output)) return fail("the catalog cannot be written");
    catalog.m_modified = false;
    return 0;
}
