// velta-convert: check tool of the exchange formats.
//   --dump FILE.mif      what the MIF reader makes of the file, one object a line
//   --coordsys FILE.mif  the CoordSys clause the engine writes for the file's system
#include "exchange/ExchangeParams.h"
#include "exchange/mif/MapinfoInterchangeFormat.h"
#include "foundation/error/GisError.h"
#include "model/objects/VectorObject.h"
#include "model/proj/GeoProjection.h"
#include "platform/text/Numbers.h"
#include "raster/OpenGeoreferencingFile.h"
#include "render/VectorRendererGDIPlus.h"

#include <QGuiApplication>
#include <cmath>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {
void Print(const QString& s) { fputs(s.toUtf8().constData(), stdout); }
int Fail(const QString& s)
{
    fprintf(stderr, "%s\n", s.toUtf8().constData());
    return 1;
}

QString Escape(const QString& s)
{
    QString out;
    for (QChar c : s) {
        switch (c.unicode()) {
        case '\t': out += u"\\t"_s; break;
        case '\n': out += u"\\n"_s; break;
        case '\r': out += u"\\r"_s; break;
        case '\\': out += u"\\\\"_s; break;
        default: out += c;
        }
    }
    return out;
}

// Area of a polygon primitive with its holes subtracted: rings nested an odd number of
// times count negative.
double PolygonArea(const CVectorPrimitive& p)
{
    double area = 0;
    const int parts = p.GetPartCount();
    for (int k = 0; k < parts; ++k) {
        const int n = p.GetPartSize(k);
        if (n <= 0) continue;
        const CVectorPoint* ring = &p.m_points[size_t(p.GetPartStartPoint(k))];
        int depth = 0;
        for (int j = 0; j < parts; ++j) {
            if (j == k || p.GetPartSize(j) < 3) continue;
            const CVectorPoint* other = &p.m_points[size_t(p.GetPartStartPoint(j))];
            if (CVectorPrimitive::IsPointInsideContour(other, p.GetPartSize(j), ring[0]) == POINT_INSIDE) ++depth;
        }
        const double a = std::fabs(CVectorPrimitive::GetContourArea(ring, n));
        area += depth % 2 ? -a : a;
    }
    return area;
}

double PolylineLength(const CVectorPrimitive& p)
{
    double length = 0;
    for (int k = 0; k < p.GetPartCount(); ++k) {
        const int start = p.GetPartStartPoint(k), n = p.GetPartSize(k);
        for (int i = 1; i < n; ++i) {
            const CVectorPoint& a = p.m_points[size_t(start + i - 1)];
            const CVectorPoint& b = p.m_points[size_t(start + i)];
            length += std::hypot(b.x - a.x, b.y - a.y);
        }
    }
    return length;
}

int Dump(const QString& path)
{
    CMapinfoInterchangeFormat format(0x100000, 0x100000);
    const QString message = format.StartReadFile(path);
    if (!message.isEmpty()) return Fail(message);
    QString head = u"#uid\tkinds\tparts\tpoints\tarea\tlength"_s;
    for (const auto& c : format.m_columns)
        head += u'\t' + Escape(format.DecodeText(c.m_name)) + u':' + QString::number(c.m_type);
    Print(head + u'\n');
    SImportParams params;
    CVectorRendererGDIPlus renderer;
    int number = 0;
    try {
        for (;;) {
            std::unique_ptr<CMapinfoInterchangeFormat::CMifObject> mif(format.ReadMifObject(true, false));
            if (!mif) break;
            ++number;
            CVectorObject object;
            if (CGisError* e = mif->ConvertToVectorObject(&object, &renderer, &params)) return Fail(e->m_text);
            QString kinds;
            int parts = 0, points = 0;
            double area = 0, length = 0;
            for (const CVectorPrimitive& p : object.m_primitives) {
                if (!kinds.isEmpty()) kinds += u',';
                kinds += QString::number(p.m_type);
                if (p.m_type == CVectorPrimitive::TYPE_POLYGON || p.m_type == CVectorPrimitive::TYPE_POLYLINE) {
                    parts += p.GetPartCount();
                    points += p.GetPointCount();
                }
                if (p.m_type == CVectorPrimitive::TYPE_POLYGON) area += PolygonArea(p);
                if (p.m_type == CVectorPrimitive::TYPE_POLYLINE) length += PolylineLength(p);
            }
            if (kinds.isEmpty()) kinds = u"-"_s;
            QString line = QString::number(number) + u'\t' + kinds + u'\t' + QString::number(parts) + u'\t' +
                           QString::number(points) + u'\t' + plat::DoubleToText(area) + u'\t' +
                           plat::DoubleToText(length);
            if (mif->m_hasRow) {
                const QList<QByteArray> values = format.SplitMidRow(mif->m_midRow);
                for (qsizetype i = 0; i < qsizetype(format.m_columns.size()); ++i)
                    line += u'\t' + (i < values.size() ? Escape(format.DecodeText(values[i])) : QString());
            }
            Print(line + u'\n');
        }
    } catch (const QString& error) {
        fflush(stdout);
        return Fail(error);
    }
    return 0;
}

int CoordSys(const QString& path)
{
    CMapinfoInterchangeFormat format(0x10000, 0x1000);
    const QString message = format.StartReadFile(path);
    if (!message.isEmpty()) return Fail(message);
    CGeoProjectionNamed projection;
    format.m_projection.ConvertToGisProj(&projection);
    QString text;
    if (CGisError* e = COpenGeoreferencingFile::MI_ConvertProjectionToString(text, &projection, nullptr, nullptr))
        return Fail(e->m_text);
    Print(text + u'\n');
    return 0;
}
}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    CGisError::Init(u"-"_s);
    // Engine errors reach the user once, through the tool's own message on standard error.
    CGisError::SetConsoleDescriptor(-1);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == u"--dump"_s) return Dump(args[2]);
    if (args.size() == 3 && args[1] == u"--coordsys"_s) return CoordSys(args[2]);
    return Fail(u"usage: velta-convert --dump FILE.mif | --coordsys FILE.mif"_s);
}
