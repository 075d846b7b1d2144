// GML import benchmark: OGR writes a GML file of N polygons (8-vertex rings, a GLOBALID and four
// fields) as the layer ZONE and reads it once so that its .gfs exists; then, in one run,
// velta-zoneplan imports it into a new stored layer (saved) against ogr2ogr -f GPKG of the same
// file, and imports it a second time (every feature known).
//   bench_gml_import [N] (default 100000)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace {

double Run(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(program, args);
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        std::fprintf(stderr, "%s %s failed: %s\n", qPrintable(program), qPrintable(args.join(' ')),
                     p.readAllStandardError().constData());
    if (out) *out = p.readAllStandardOutput();
    return t.elapsed() / 1000.0;
}

const char* kMake = R"(
import math, sys
from osgeo import ogr, osr
n = int(sys.argv[2])
ds = ogr.GetDriverByName('GML').CreateDataSource(sys.argv[1], ['FORMAT=GML3', 'XSISCHEMA=OFF'])
srs = osr.SpatialReference(); srs.ImportFromEPSG(28407)
l = ds.CreateLayer('ZONE', srs, ogr.wkbPolygon)
for name, kind in [('GLOBALID', ogr.OFTString), ('CLASSID', ogr.OFTString), ('STATUS', ogr.OFTInteger),
                   ('NAME', ogr.OFTString), ('AREA', ogr.OFTReal)]:
    l.CreateField(ogr.FieldDefn(name, kind))
d = l.GetLayerDefn()
for i in range(n):
    cx, cy = 7400000 + (i % 1000) * 100.0, 6000000 + (i // 1000) * 100.0
    ring = ogr.Geometry(ogr.wkbLinearRing)
    for k in range(9):
        a = (k % 8) * 2 * math.pi / 8
        ring.AddPoint_2D(cx + 40 * math.cos(a), cy + 40 * math.sin(a))
    g = ogr.Geometry(ogr.wkbPolygon); g.AddGeometry(ring)
    f = ogr.Feature(d)
    f.SetField('GLOBALID', '%08x-0000-4000-8000-%012d' % (i, i))
    f.SetField('CLASSID', '70101%02d00' % (1 + i % 3))
    f.SetField('STATUS', 1 + i % 2)
    f.SetField('NAME', 'Зона %d' % i)
    f.SetField('AREA', g.GetArea() / 10000)
    f.SetGeometry(g)
    l.CreateFeature(f)
ds = None
)";

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const long n = argc > 1 ? std::atol(argv[1]) : 100000;
    const QString bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
    const QString tool = bin + QStringLiteral("/velta-zoneplan");
    const QString data = bin + QStringLiteral("/zoneplan/DATA");
    if (!QFile::exists(tool) || !QFile::exists(data + QStringLiteral("/XSD/velta.xml"))) {
        std::fprintf(stderr, "build velta-zoneplan and zoneplan first\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString gml = dir.filePath(QStringLiteral("zones.gml"));
    Run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kMake), gml, QString::number(n)});
    // GDAL writes the .gfs of the file at its first reading.
    Run(QStringLiteral("ogrinfo"), {QStringLiteral("-so"), QStringLiteral("-al"), gml});
    if (!QFile::exists(dir.filePath(QStringLiteral("zones.gfs")))) std::fprintf(stderr, "no .gfs was written\n");

    const QString out = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    const QStringList args{QStringLiteral("--data"), data, QStringLiteral("--import"), gml, QStringLiteral("--folder"), out};
    QByteArray first, second;
    const double ours = Run(tool, args, &first);
    const double ogr = Run(QStringLiteral("ogr2ogr"), {QStringLiteral("-f"), QStringLiteral("GPKG"),
                                                       dir.filePath(QStringLiteral("zones.gpkg")), gml});
    const double again = Run(tool, args, &second);
    std::fprintf(stderr, "first: %s", first.constData());
    std::fprintf(stderr, "second: %s", second.constData());
    std::printf("features %ld ours %.2f s ogr2ogr %.2f s ratio %.2f reimport %.2f s\n", n, ours, ogr, ogr / ours, again);
    return 0;
}
