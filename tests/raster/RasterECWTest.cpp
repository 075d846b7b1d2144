// The ECW reader module, loaded by the exchange hub from the program folder, on GeoTIFFs and
// lossless JPEG 2000 files named ".ecw": georeference, the window read for a view, the block
// kept per map and its reuse, and the module's unloading.
#include "RasterTestSupport.h"

#include "core/settings/MapSettings.h"
#include "exchange/GisDataExchange.h"
#include "mapview/PlainMap.h"
#include "model/proj/VectorTransformer.h"
#include "modules/ecwreader/RasterECW.h"
#include "render/VectorRendererGDIPlus.h"

#include <QFileInfo>
#include <gdal.h>
#include <ogr_srs_api.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kW = 300, kH = 200;
constexpr double kOriginX = 1000, kOriginY = 5000, kCell = 2;

uint8_t Sample(int x, int y, int band) { return uint8_t(x * (band + 1) + y * (3 - band) + band * 50); }

// A raster GDAL writes with the driver, a geotransform and EPSG:3857.
QString MakeRaster(const QString& path, const char* driver, int bands, char** options = nullptr)
{
    GDALAllRegister();
    GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", kW, kH, bands, GDT_Byte, nullptr);
    std::vector<uint8_t> px(size_t(kW) * kH);
    for (int k = 0; k < bands; ++k) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) px[size_t(y) * kW + x] = Sample(x, y, k);
        GDALRasterIO(GDALGetRasterBand(mem, k + 1), GF_Write, 0, 0, kW, kH, px.data(), kW, kH, GDT_Byte, 0, 0);
    }
    double gt[6] = {kOriginX, kCell, 0, kOriginY, 0, -kCell};
    GDALSetGeoTransform(mem, gt);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 3857);
    GDALSetSpatialRef(mem, srs);
    OSRDestroySpatialReference(srs);
    GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName(driver), path.toUtf8().constData(), mem, FALSE, options,
                                      nullptr, nullptr);
    GDALClose(mem);
    if (!out) return QString();
    GDALClose(out);
    return path;
}

uint32_t FileColour(int x, int y, int bands)
{
    if (bands == 1) return uint32_t(Sample(x, y, 0)) * 0x010101u;
    return uint32_t(Sample(x, y, 0)) << 16 | uint32_t(Sample(x, y, 1)) << 8 | Sample(x, y, 2);
}

// A map whose scale the test sets.
class CTestMap : public CPlainMap {
public:
    explicit CTestMap(CGisMain* gis) : CPlainMap(gis, new CMapSettings, u"Карта"_s) {}
    void SetRealScale(double s) { m_realScale = s; }
};

class RasterECWTest : public CRasterEngineTest {
protected:
    void SetUp() override
    {
        CRasterEngineTest::SetUp();
        m_rgb = MakeRaster(Path(u"rgb.ecw"_s), "GTiff", 3);
        ASSERT_FALSE(m_rgb.isEmpty());
    }
    CRasterECW* Open(CRasterGeoLayer& layer, const QString& path, CGisError** error = nullptr)
    {
        CRasterBase* r = nullptr;
        CGisError* e = m_gis->CreateRasterBaseForFileExtension(u"."_s + QFileInfo(path).suffix(), &layer, &r);
        EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : std::string());
        if (!r) return nullptr;
        e = r->OpenFile(path);
        if (error) *error = e;
        else EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : std::string());
        return static_cast<CRasterECW*>(r);
    }
    // Draws a width x height target whose top-left corner shows file pixel (column, row), at
    // perFile target pixels per file pixel.
    CGisError* Draw(CRasterECW* r, CPlainMap* map, double column, double row, double perFile, int width = 64,
                    int height = 48)
    {
        CVectorTransformer t(nullptr, nullptr);
        t.SetViewPosition(kOriginX + column * kCell, kOriginY - row * kCell, perFile / kCell);
        CVectorRendererGDIPlus renderer;
        EXPECT_EQ(renderer.SetTargetSize(width, height, false), nullptr);
        return r->DrawBitMap(map, nullptr, &t, &renderer);
    }
    int Mismatches(CRasterECW* r, int bands)
    {
        int bad = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (r->GetPixelColor(x, y) != FileColour(x, y, bands) && bad++ < 3)
                    ADD_FAILURE() << x << "," << y << " " << std::hex << r->GetPixelColor(x, y);
        return bad;
    }
    QString m_rgb;
};

TEST_F(RasterECWTest, OpensWithGeoreferenceAndCoordinateSystem)
{
    CRasterGeoLayer layer(m_gis.get());
    CRasterECW* r = Open(layer, m_rgb);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetFormatCode(), CRasterBase::FORMAT_ECW);
    EXPECT_EQ(r->GetColorModel(), CRasterBase::CM_RGB24);
    EXPECT_EQ(r->GetXSize(), uint32_t(kW));
    EXPECT_EQ(r->GetYSize(), uint32_t(kH));
    EXPECT_TRUE(r->HasGeoreference());
    EXPECT_EQ(r->GetFileName(), m_rgb);
    double a[6];
    r->GetAffineTransform(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
    EXPECT_EQ(std::vector<double>(a, a + 6), (std::vector<double>{kCell, 0, kOriginX, 0, kCell, kOriginY}));
    EXPECT_EQ(r->GetEPSGCode(), 3857);
    EXPECT_EQ(layer.m_projection.m_type, CGeoProjection::eSphericalMercator);
    EXPECT_EQ(r->GetMarginFactor(), 200);

    // What GDAL cannot open fails with the reader's own text.
    const QString text = Write(u"text.ecw"_s, "not a raster");
    CRasterGeoLayer other(m_gis.get());
    CGisError* e = nullptr;
    Open(other, text, &e);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 100);
    EXPECT_EQ(e->m_text, u"CRasterECW::OpenFile, can't open file"_s);
}

TEST_F(RasterECWTest, ViewsReadTheirWindowAndReuseTheBlock)
{
    CRasterGeoLayer layer(m_gis.get());
    CRasterECW* r = Open(layer, m_rgb);
    ASSERT_TRUE(r);
    CTestMap map(m_gis.get());

    // Left of the image: nothing read, nothing drawn, no error.
    EXPECT_EQ(Draw(r, &map, -500, 50, 1), nullptr);
    EXPECT_EQ(r->GetReadCount(), 0);
    EXPECT_FALSE(r->GetCurrentBlock());

    // At 1:1 the margin of 200 target pixels takes in the whole image, last column and row too.
    ASSERT_EQ(Draw(r, &map, 40, 30, 1), nullptr);
    EXPECT_EQ(r->GetReadCount(), 1);
    const CRasterECW::CECWCacheBlock* b = r->GetCurrentBlock();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->m_x0, 0);
    EXPECT_EQ(b->m_x1, kW - 1);
    EXPECT_EQ(b->m_y1, kH - 1);
    EXPECT_EQ(b->m_width, kW);
    EXPECT_EQ(b->m_height, kH);
    EXPECT_EQ(b->GetSize(), kW * kH * 3 + 152);
    EXPECT_EQ(Mismatches(r, 3), 0);

    // Panning within the margin at the same scale reuses the block.
    ASSERT_EQ(Draw(r, &map, 60, 45, 1), nullptr);
    EXPECT_EQ(r->GetReadCount(), 1);
    EXPECT_EQ(r->GetCurrentBlock(), b);
    // A new scale of the map reads anew, and the old block leaves the cache.
    map.SetRealScale(map.GetRealScale() * 2);
    ASSERT_EQ(Draw(r, &map, 60, 45, 1), nullptr);
    EXPECT_EQ(r->GetReadCount(), 2);
    int blocks = 0;
    for (CRasterCacheBlock* c = Cache()->GetHead(); c; c = c->m_pNext) blocks += c->m_pOwner == r;
    EXPECT_EQ(blocks, 1);

    // Zoomed in ten times: the block covers the view and its margin only; file pixels outside
    // it are black, those inside keep their colour.
    map.SetRealScale(map.GetRealScale() * 10);
    ASSERT_EQ(Draw(r, &map, 150, 100, 10, 100, 100), nullptr);
    EXPECT_EQ(r->GetReadCount(), 3);
    b = r->GetCurrentBlock();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->m_x0, 130);
    EXPECT_EQ(b->m_y0, 80);
    EXPECT_EQ(b->m_x1, 180);
    EXPECT_EQ(b->m_scaleX, 10);
    EXPECT_EQ(r->GetPixelColor(0, 0), 0u);
    EXPECT_EQ(r->GetPixelColor(129, 100), 0u);
    EXPECT_EQ(r->GetPixelColor(150, 79), 0u);
    EXPECT_EQ(r->GetPixelColor(kW - 1, kH - 1), 0u);
    for (int x = 130; x <= 180; x += 5) EXPECT_EQ(r->GetPixelColor(x, 100), FileColour(x, 100, 3)) << x;
}

TEST_F(RasterECWTest, TwoMapsKeepOneBlockEach)
{
    CRasterGeoLayer layer(m_gis.get());
    CRasterECW* r = Open(layer, m_rgb);
    ASSERT_TRUE(r);
    CTestMap a(m_gis.get()), b(m_gis.get());
    ASSERT_EQ(Draw(r, &a, 10, 10, 1), nullptr);
    ASSERT_EQ(Draw(r, &b, 100, 100, 0.5), nullptr);
    ASSERT_EQ(Draw(r, &a, 12, 10, 1), nullptr);
    EXPECT_EQ(r->GetReadCount(), 2);
    std::vector<CPlainMap*> maps;
    for (const auto* block : r->GetBlockList())
        if (block) maps.push_back(block->m_pMap);
    EXPECT_EQ(maps, (std::vector<CPlainMap*>{&a, &b}));
    // The cache dropping a block empties its slot.
    Cache()->DeleteCacheBlock(r->GetBlockList()[0], true);
    EXPECT_EQ(r->GetBlockList()[0], nullptr);
    ASSERT_EQ(Draw(r, &b, 100, 100, 0.5), nullptr);
    EXPECT_EQ(r->GetReadCount(), 2);
}

TEST_F(RasterECWTest, OneBandAndLosslessJpeg2000)
{
    const QString grey = MakeRaster(Path(u"grey.ecw"_s), "GTiff", 1);
    const char* jp2Options[] = {"REVERSIBLE=YES", "QUALITY=100", nullptr};
    const QString jp2 = MakeRaster(Path(u"lossless.ecw"_s), "JP2OpenJPEG", 3, const_cast<char**>(jp2Options));
    struct SRow {
        QString path;
        int bands;
    };
    for (const SRow& row : {SRow{grey, 1}, SRow{jp2, 3}}) {
        SCOPED_TRACE(row.path.toStdString());
        ASSERT_FALSE(row.path.isEmpty());
        CRasterGeoLayer layer(m_gis.get());
        CRasterECW* r = Open(layer, row.path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->GetBandCount(), row.bands);
        EXPECT_EQ(r->GetEPSGCode(), 3857);
        CTestMap map(m_gis.get());
        ASSERT_EQ(Draw(r, &map, 0, 0, 1, kW, kH), nullptr);
        EXPECT_EQ(Mismatches(r, row.bands), 0);
    }
}

bool EcwModuleMapped()
{
    QFile maps(u"/proc/self/maps"_s);
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/EcwReader.so");
}

TEST_F(RasterECWTest, HubLoadsTheModuleAndFreesItAfterTheLastReader)
{
    CGisDataExchange* hub = m_gis->GetDataExchange();
    hub->OnTimer();
    EXPECT_FALSE(hub->IsEcwModuleLoaded());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            CRasterGeoLayer a(m_gis.get()), b(m_gis.get());
            CRasterECW* ra = Open(a, m_rgb);
            ASSERT_TRUE(hub->IsEcwModuleLoaded());
            CRasterECW* rb = Open(b, m_rgb);
            ASSERT_TRUE(ra && rb);
            // The margin a reader got is the one "SetParams" set after this loading.
            EXPECT_EQ(ra->GetMarginFactor(), 200);
            hub->OnTimer();
            EXPECT_TRUE(hub->IsEcwModuleLoaded());
        }
        hub->OnTimer();
        EXPECT_FALSE(hub->IsEcwModuleLoaded());
        EXPECT_FALSE(EcwModuleMapped());
    }
    // Other extensions are not the hub's.
    CRasterGeoLayer layer(m_gis.get());
    CRasterBase* r = nullptr;
    EXPECT_EQ(hub->CreateRasterBaseForFileExtension(u".gif"_s, &layer, &r), nullptr);
    EXPECT_FALSE(r);
    CGisError* e = m_gis->CreateRasterBaseForFileExtension(u".gif"_s, &layer, &r);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 1004);
}

}  // namespace
