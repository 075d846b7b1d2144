// Rasters drawn into a map window's target: every colour model at 1:1, 4x and 1:2.5 on the
// fast, linear and reprojecting paths against gdalwarp's nearest neighbour; the pixels beside
// the raster, clip strips, a raster outside the view, 16-bit and unrecognised layouts.
#include "RasterTestSupport.h"

#include "core/settings/MapSettings.h"
#include "mapview/RasterMapLayer.h"
#include "mapview/WindowlessMap.h"
#include "model/proj/VectorTransformer.h"
#include "platform/proc/Process.h"
#include "render/VectorRendererGDIPlus.h"

#include <QFile>
#include <map>

using namespace Qt::StringLiterals;

namespace {

// One line of the oracle script's output. SetUpTestSuite fills it by aggregate initialisation, so
// the members must keep the order in which the script prints its fields. An epsg of 0 means a map
// without a coordinate system.
struct SDrawCase {
    QString name, raster;
    int model = 0, epsg = 0;
    double x0 = 0, y0 = 0, zoom = 1;
    int width = 0, height = 0;
    QString reference;
};

// The using-declaration makes InternalDraw callable from the tests, which need it to draw one clip
// rectangle at a time.
class CDrawMap : public CWindowlessMap {
public:
    using CWindowlessMap::CWindowlessMap;
    using CPlainMap::InternalDraw;
};

// Expected wherever the reference has alpha 0. MapFor sets no background colour, so this has to
// match the map's default.
constexpr uint32_t kBackground = 0xFFFFFFFF;

class RasterDrawTest : public CRasterEngineTest {
protected:
    // The script runs once for the whole suite, writes into the shared temporary directory and
    // prints one case per line.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        plat::Process p;
        plat::ProcessOptions o;
        o.stdoutMode = plat::StdStream::Pipe;
        // Nobody reads stderr here; a pipe for it could fill up and stall the script.
        o.stderrMode = plat::StdStream::Null;
        const QString script = QStringLiteral(VELTA_TEST_DATA) + u"/raster/draw_oracle.py"_s;
        ASSERT_TRUE(p.Start({u"/usr/bin/python3"_s, script, s_dir->path()}, o)) << p.ErrorText().toStdString();
        // Stdout is drained before the wait. The other way round, a script with more output than
        // the pipe holds would block and run into the timeout.
        const QByteArray out = p.ReadAllStdout();
        ASSERT_EQ(p.Wait(300000), plat::WaitResult::Exited);
        ASSERT_EQ(p.ExitCode(), 0u);
        for (const QByteArray& line : out.split('\n')) {
            const QList<QByteArray> f = line.trimmed().split(' ');
            // Skips the empty piece after the last newline and any line without exactly ten
            // fields. A space inside a name or path would add a field, so the script's names and
            // paths must have none.
            if (f.size() != 10) continue;
            s_cases.push_back({QString::fromLatin1(f[0]), QString::fromLatin1(f[1]), f[2].toInt(), f[3].toInt(),
                               f[4].toDouble(), f[5].toDouble(), f[6].toDouble(), f[7].toInt(), f[8].toInt(),
                               QString::fromLatin1(f[9])});
        }
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
        s_cases.clear();
    }
    // The pointer leads into s_cases and holds until the suite is torn down; an unknown name gives
    // null.
    static const SDrawCase* Case(const QString& name)
    {
        for (const SDrawCase& c : s_cases)
            if (c.name == name) return &c;
        return nullptr;
    }
    CRasterGeoLayer* Open(const QString& path)
    {
        CRasterGeoLayer* layer = nullptr;
        CGisError* e = m_gis->OpenRasterLayer(path, &layer);
        // EXPECT, because ASSERT needs a void function. The test goes on after a failure.
        EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : std::string());
        return layer;
    }
    // A map showing the case's window with one raster entry.
    std::unique_ptr<CDrawMap> MapFor(const SDrawCase& c, CRasterGeoLayer* layer, CRasterMapLayer** entry = nullptr)
    {
        auto map = std::make_unique<CDrawMap>(m_gis.get());
        // Without a system the projection is replaced by an empty one, so no default of the map
        // settings can bring in a transformation.
        if (c.epsg) EXPECT_TRUE(map->GetMapSettings()->MapProjection.InitFromEPSG(c.epsg));
        else map->GetMapSettings()->MapProjection = CGeoProjectionNamed();
        EXPECT_EQ(map->SetTargetSize(c.width, c.height), nullptr);
        map->SetViewPosition(c.x0, c.y0, c.zoom);
        CRasterMapLayer* e = CRasterMapLayer::sCreate(layer);
        map->AddEntry(e);
        if (entry) *entry = e;
        return map;
    }
    // Pixels that differ from the reference; outside the raster the background must show.
    static int Mismatches(const SDrawCase& c, CDrawMap& map, QString* first, int* covered = nullptr)
    {
        QFile f(c.reference);
        // A missing or wrongly sized reference gives -1, which would pass an upper bound. The
        // covered count then stays 0, and the caller's check for more than 300 covered pixels
        // fails instead.
        if (!f.open(QIODevice::ReadOnly)) return -1;
        const QByteArray ref = f.readAll();
        if (ref.size() != qsizetype(c.width) * c.height * 4) return -1;
        int bad = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // Four bytes a pixel in the order R, G, B, A, rows without padding: at width 100,
                // pixel (3, 2) starts at 4 * (2 * 100 + 3) = 812.
                const auto* e = reinterpret_cast<const uint8_t*>(ref.constData()) + 4 * (size_t(y) * c.width + x);
                // Any alpha but 0 counts as opaque: bytes 10, 20, 30, 255 become 0xFF0A141E.
                const uint32_t want = e[3] ? 0xFF000000u | uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2] : kBackground;
                const uint32_t got = map.GetRenderer()->GetPixel(x, y);
                if (covered && e[3]) ++*covered;
                // bad++ must stand before the test of first: it counts each mismatch even when
                // first is null, while the text is written for the first one alone.
                if (got != want && !bad++ && first)
                    *first = QStringLiteral("(%1, %2): %3 instead of %4").arg(x).arg(y).arg(got, 0, 16).arg(want, 0, 16);
            }
        return bad;
    }

    static QTemporaryDir* s_dir;
    static std::vector<SDrawCase> s_cases;
};

QTemporaryDir* RasterDrawTest::s_dir = nullptr;
std::vector<SDrawCase> RasterDrawTest::s_cases;

TEST_F(RasterDrawTest, EveryPathPaintsGdalsNearestNeighbour)
{
    // Guards against a script that prints few or no cases, with which the loop below would prove
    // little.
    ASSERT_GE(s_cases.size(), 50u);
    std::map<int, int> paths;
    for (const SDrawCase& c : s_cases) {
        SCOPED_TRACE(c.name.toStdString());
        CRasterGeoLayer* layer = Open(c.raster);
        ASSERT_NE(layer, nullptr);
        CRasterBase* r = layer->GetRaster();
        ASSERT_EQ(r->GetColorModel(), c.model);
        std::unique_ptr<CDrawMap> map = MapFor(c, layer);
        ASSERT_EQ(map->Draw(), nullptr);
        QString first;
        int covered = 0;
        // The engine's projection formulas and PROJ part by fractions of a millimetre: a pixel
        // centre that close to a source pixel's edge may take its neighbour.
        const bool reprojected = c.name.contains(u"_on_"_s);
        // Integer division: a reprojected window of 200 by 150 may differ in 30 pixels, the others
        // in none.
        EXPECT_LE(Mismatches(c, *map, &first, &covered), reprojected ? c.width * c.height / 1000 : 0) << first.toStdString();
        EXPECT_GT(covered, 300) << "the window shows the raster";
        EXPECT_LT(covered, c.width * c.height) << "and the background beside it";
        // The path: the raster's own system takes the fast path unless the model has no line
        // painters; a map without a system or a rotated grid the linear path; another system
        // the reprojecting path.
        int want = CRasterBase::DRAW_LINEAR;
        if (c.name.endsWith(u"_same"_s) || c.name.endsWith(u"_edges"_s))
            want = c.model == CRasterBase::CM_GRAY16 || c.model == CRasterBase::CM_RGB48 ? CRasterBase::DRAW_LINEAR
                                                                                         : CRasterBase::DRAW_FAST;
        // Comes last so that it overrides the choice above; an "_on_" case with epsg 0 keeps the
        // linear path.
        if (c.epsg && c.name.contains(u"_on_"_s)) want = CRasterBase::DRAW_REPROJECT;
        EXPECT_EQ(r->m_lastDrawPath, want);
        ++paths[r->m_lastDrawPath];
    }
    EXPECT_GT(paths[CRasterBase::DRAW_FAST], 10);
    EXPECT_GT(paths[CRasterBase::DRAW_LINEAR], 10);
    // An exact count: a second reprojected case in the script needs a new number here. A path that
    // was not taken reads as 0, since the map inserts missing keys.
    EXPECT_EQ(paths[CRasterBase::DRAW_REPROJECT], 1);
}

TEST_F(RasterDrawTest, ClipStripsRedrawOnlyTheirPixels)
{
    for (const char* name : {"rgb_tiles_x4_same", "rgb_tiles_1to2.5_nocs"}) {
        const SDrawCase* c = Case(QString::fromLatin1(name));
        ASSERT_NE(c, nullptr);
        CRasterGeoLayer* layer = Open(c->raster);
        std::unique_ptr<CDrawMap> map = MapFor(*c, layer);
        // Two strips, as a pan redraws them, over a target painted black.
        map->GetRenderer()->EraseBackground(0xFF000000, nullptr);
        // Left, top, right, bottom, the last two exclusive. The strips do not overlap and leave
        // out the corner x 0..49, y 0..29, which must stay black.
        const RECT strips[] = {{0, 30, c->width, c->height}, {50, 0, c->width, 30}};
        for (const RECT& s : strips) ASSERT_EQ(map->InternalDraw(&s, false), nullptr);
        CDrawMap whole(m_gis.get());
        std::unique_ptr<CDrawMap> full = MapFor(*c, layer);
        ASSERT_EQ(full->Draw(), nullptr);
        int inside = 0, outside = 0;
        for (int y = 0; y < c->height; ++y)
            for (int x = 0; x < c->width; ++x) {
                const bool in = y >= 30 || x >= 50;
                const uint32_t got = map->GetRenderer()->GetPixel(x, y);
                // Inside the strips the result must equal a draw of the whole window, so a strip's
                // edge may not shift the choice of source pixels.
                if (in) inside += got != full->GetRenderer()->GetPixel(x, y);
                else outside += got != 0xFF000000u;
            }
        EXPECT_EQ(inside, 0) << name;
        EXPECT_EQ(outside, 0) << name;
    }
}

// A reader of the test's own with counters, over no file.
class CCountingRaster : public CRasterBase {
public:
    explicit CCountingRaster(CRasterGeoLayer* layer) : CRasterBase(layer)
    {
        m_formatCode = FORMAT_TIFF;
        m_width = 20;
        m_height = 10;
        m_colorModel = CM_NONE;
        // The cast turns a member of this class into the base's hook type; that is valid because
        // the hook is called on a CCountingRaster.
        m_pGetPixel = static_cast<PixelHook>(&CCountingRaster::Pixel);
        SetAffineTransform(1, 0, 1000, 0, 1, 2000);
    }
    CGisError* OpenFile(const QString&) override { return nullptr; }
    CGisError* OnDraw() override
    {
        ++m_onDraw;
        return nullptr;
    }
    CGisError* OffDraw() override
    {
        ++m_offDraw;
        return nullptr;
    }
    // Gives the same colour for every position and counts the call, which shows whether a draw
    // asked for pixels at all.
    uint32_t Pixel(int, int)
    {
        ++m_pixels;
        return m_outsideColor;
    }
    int m_onDraw = 0, m_offDraw = 0, m_pixels = 0;
};

TEST_F(RasterDrawTest, OutsideTheViewNothingIsOpenedAndModelZeroPaintsTheBackground)
{
    auto* layer = new CRasterGeoLayer(m_gis.get());
    // Declared before the map, so it is destroyed after it and the map's entry does not outlive
    // its layer.
    std::unique_ptr<CRasterGeoLayer> owner(layer);
    auto* raster = new CCountingRaster(layer);
    ASSERT_EQ(layer->m_pRaster, raster);
    CDrawMap map(m_gis.get());
    map.GetMapSettings()->BackgroundColor = 0xFF336699;
    ASSERT_EQ(map.SetTargetSize(40, 30), nullptr);
    map.AddEntry(CRasterMapLayer::sCreate(layer));
    // The raster covers x 1000..1020, y 1990..2000; the view shows 2000.. to the right.
    map.SetViewPosition(2000, 2000, 1);
    ASSERT_EQ(map.Draw(), nullptr);
    EXPECT_EQ(raster->m_onDraw, 0);
    EXPECT_EQ(raster->m_pixels, 0);
    // In view: colour model 0 paints its area in the map's background colour, nothing else.
    map.SetViewPosition(995, 2005, 1);
    ASSERT_EQ(map.Draw(), nullptr);
    EXPECT_EQ(raster->m_onDraw, 1);
    EXPECT_EQ(raster->m_offDraw, 1);
    EXPECT_EQ(raster->m_lastDrawPath, CRasterBase::DRAW_LINEAR);
    EXPECT_GT(raster->m_pixels, 0);
    // After a whole map draw, background and raster would share one colour. On black, the direct
    // DrawBitMap call shows exactly which pixels the raster paints.
    map.GetRenderer()->EraseBackground(0xFF000000, nullptr);
    auto* entry = static_cast<CRasterMapLayer*>(map.GetEntry(0));
    ASSERT_EQ(raster->DrawBitMap(&map, entry, map.GetTransformer(), map.GetRenderer()), nullptr);
    int bad = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool in = x >= 5 && x < 25 && y >= 5 && y < 15;
            bad += map.GetRenderer()->GetPixel(x, y) != (in ? 0xFF336699u : 0xFF000000u);
        }
    EXPECT_EQ(bad, 0);
    // Without a layer entry or a target nothing happens.
    EXPECT_EQ(raster->DrawBitMap(&map, nullptr, map.GetTransformer(), map.GetRenderer()), nullptr);
}

}  // namespace
