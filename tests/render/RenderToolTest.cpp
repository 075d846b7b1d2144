// velta-render: a small stored layer drawn to PNG and compared with gdal_rasterize of the same
// polygons; the tool's options and errors.
#include "RendererTestSupport.h"

#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace rtest;
using namespace Qt::StringLiterals;

namespace {

// Runs programs as separate processes and judges them by exit code, output texts and the images
// they leave. One test saves three polygons as a layer, writes the same rings as GeoJSON and lets
// velta-render and gdal_rasterize draw the same 200 x 100 window, so that the two images can be
// compared pixel by pixel. The other test passes argument lists that have to fail. Both start
// their programs through RunTool, whose SRun keeps the code -1 unless the process ended normally.
struct SRun {
    int code = -1;
    QString out, err;
};

SRun RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"QT_QPA_PLATFORM"_s);  // the tool picks the offscreen platform itself
    p.setProcessEnvironment(env);
    p.start(program, args);
    SRun r;
    // The wait also gives false when the program cannot be started, so a missing gdal_rasterize
    // shows up as code -1 with empty texts.
    if (!p.waitForFinished(60000)) return r;
    // An exit code means something only after a normal exit. A crash becomes -1 and so cannot pass
    // for the exit code 1 that bad arguments expect.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

const QString c_tool = QStringLiteral(VELTA_BIN_DIR "/velta-render");

class RenderToolTest : public RendererTest {};

}  // namespace

TEST_F(RenderToolTest, PolygonsMatchGdalRasterize)
{
    m_gis->CreateVectorStore();
    QTemporaryDir dir;
    const QString base = dir.filePath(u"parcels"_s);
    const std::vector<std::vector<Ring>> polygons = {
        {Box(5, 5, 45, 60), Box(15, 20, 30, 40)},  // with a hole
        {{{55, 10}, {95, 20}, {80, 70}, {60, 50}}},
        {{{10, 75}, {90, 72}, {50, 98}}},
    };
    QString features;
    {
        std::unique_ptr<CVectorGeoLayer> temp(m_gis->CreateTemporaryGeoLayer(u"parcels"_s, nullptr));
        ASSERT_NE(temp, nullptr);
        // The unique_ptr deletes the layer at the end of this block, so the layer leaves the GIS
        // first. It stays usable after the call.
        m_gis->RemoveLayer(temp.get());
        int64_t uid = 1;
        for (const auto& rings : polygons) {
            CVectorObject* o = temp->CreateNewObject(uid++, nullptr, 1);
            o->m_primitives.push_back(MakeRings(CVectorPrimitive::TYPE_POLYGON, rings));
            o->m_style = Solid(0xFF204080);
            o->m_entry->CalcMinMax();
            QStringList ringTexts;
            for (const Ring& r : rings) {
                QStringList pts;
                for (const C2DPoint& p : r) pts << QStringLiteral("[%1,%2]").arg(p.x).arg(p.y);
                // GeoJSON wants the first point repeated at the end of a ring, while the Ring
                // given to MakeRings is open.
                pts << QStringLiteral("[%1,%2]").arg(r[0].x).arg(r[0].y);
                ringTexts << u'[' + pts.join(u',') + u']';
            }
            if (!features.isEmpty()) features += u',';
            features += QStringLiteral(R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[%1]}})")
                            .arg(ringTexts.join(u','));
        }
        ASSERT_EQ(m_gis->GetVectorLoaderObject()->SaveLayerCopyToFile(temp.get(), base, &temp->m_projection), nullptr);
    }
    QFile json(dir.filePath(u"parcels.geojson"_s));
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write((u"{\"type\":\"FeatureCollection\",\"features\":["_s + features + u"]}"_s).toUtf8());
    // Closing writes out the buffered text before another process reads the file.
    json.close();

    // 200 x 100 from an extent of 0..100 square: widened to -50..150 about its centre.
    const QString png = dir.filePath(u"ours.png"_s);
    const SRun ours = RunTool(c_tool, {base + u".geoind"_s, u"--size"_s, u"200x100"_s, u"--extent"_s, u"0,0,100,100"_s,
                                   u"-o"_s, png, u"--time"_s});
    ASSERT_EQ(ours.code, 0) << ours.err.toStdString();
    bool ok = false;
    EXPECT_GE(ours.out.trimmed().split(u'\n').last().toDouble(&ok), 0.0);
    EXPECT_TRUE(ok) << "the last line is the drawing time";
    const QString bmp = dir.filePath(u"gdal.bmp"_s);
    // gdal_rasterize gets the widened extent spelled out as xmin, ymin, xmax, ymax. Both images
    // then have pixels of one map unit.
    const SRun gdal = RunTool(u"gdal_rasterize"_s, {u"-q"_s, u"-burn"_s, u"255"_s, u"-ot"_s, u"Byte"_s, u"-of"_s, u"BMP"_s,
                                                u"-ts"_s, u"200"_s, u"100"_s, u"-te"_s, u"-50"_s, u"0"_s, u"150"_s,
                                                u"100"_s, json.fileName(), bmp});
    ASSERT_EQ(gdal.code, 0) << gdal.err.toStdString();
    const QImage a = QImage(png).convertToFormat(QImage::Format_ARGB32);
    const QImage b = QImage(bmp).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(a.size(), QSize(200, 100));
    ASSERT_EQ(b.size(), QSize(200, 100));
    int both = 0, either = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            // The fill 0xFF204080 has the grey value 63 on a white ground of 255, so below 200
            // counts as covered. GDAL burns 255 into 0, hence the opposite comparison.
            const bool mine = qGray(a.pixel(x, y)) < 200;
            const bool theirs = qGray(b.pixel(x, y)) > 128;
            both += mine && theirs;
            either += mine || theirs;
        }
    // The polygons cover about 1900 + 1425 + 980 = 4305 pixels. Two blank images would divide 0 by
    // 0 below, and this stops them first.
    ASSERT_GT(either, 2000);
    // The ratio is shared pixels to pixels set in either image. With about 4300 of them, some 86
    // may differ along the edges.
    EXPECT_GE(double(both) / either, 0.98) << both << " / " << either;
    // Outside the widened extent's data nothing is drawn.
    EXPECT_EQ(a.pixel(10, 50), 0xFFFFFFFFu);

    // Without --extent the layer's bounds are shown.
    const SRun bounds = RunTool(c_tool, {base, u"--size"_s, u"50x50"_s, u"-o"_s, dir.filePath(u"b.png"_s)});
    // The layer is named without its .geoind ending here, and that has to work too.
    EXPECT_EQ(bounds.code, 0) << bounds.err.toStdString();
    EXPECT_EQ(QImage(dir.filePath(u"b.png"_s)).size(), QSize(50, 50));
}

TEST_F(RenderToolTest, BadArgumentsExitWithOne)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(u"x.png"_s);
    const QList<QStringList> cases = {
        {},
        {u"a"_s, u"-o"_s, out},                                   // no size
        {u"a"_s, u"--size"_s, u"0x5"_s, u"-o"_s, out},            // empty size
        {u"a"_s, u"--size"_s, u"10x10"_s},                         // no output
        {u"a"_s, u"--size"_s, u"10x10"_s, u"--extent"_s, u"1,1,0,0"_s, u"-o"_s, out},
        {u"a"_s, u"--size"_s, u"10x10"_s, u"--bogus"_s, u"-o"_s, out},
        {dir.filePath(u"missing"_s), u"--size"_s, u"10x10"_s, u"-o"_s, out},
    };
    for (const QStringList& args : cases) {
        const SRun r = RunTool(c_tool, args);
        EXPECT_EQ(r.code, 1) << args.join(u' ').toStdString();
        EXPECT_TRUE(r.err.contains(u"velta-render: "_s)) << r.err.toStdString();
    }
    // The cases that name an output share this path, so one look after the loop covers them.
    EXPECT_FALSE(QFile::exists(out));
}
