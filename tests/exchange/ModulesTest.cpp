#include "ExchangeTestSupport.h"
#include "raster/RasterTestSupport.h"

#include "platform/file/File.h"
#include "platform/module/Module.h"

using namespace Qt::StringLiterals;

namespace {

// Puts a stand-in module into the program tree's place for the test and takes it away after.
class FakeModuleTest : public ExchangeTest {
protected:
    ProgramTreeLock m_lock;
    QStringList m_placed;
    std::vector<std::unique_ptr<ProgramAside>> m_real;
    bool Place(const QString& fake, const QString& target)
    {
        // A real module is moved aside for the test.
        m_real.push_back(std::make_unique<ProgramAside>(target));
        if (plat::FileExists(target)) return false;
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(QStringLiteral(VELTA_FAKE_DIR "/") + fake, target)) return false;
        m_placed << target;
        return true;
    }
    void TearDown() override
    {
        ExchangeTest::TearDown();
        m_hold.Free();
        for (const QString& p : m_placed) plat::DeleteFile(p);
        m_real.clear();
    }
    // Held by the test, the module keeps its log across the engine's unloads.
    plat::Module m_hold;
    QString CadLog()
    {
        if (!m_hold.IsLoaded() && !m_hold.Load(CGisDataExchange::TeighaModulePath())) return QString();
        auto log = m_hold.SymbolAs<const QString* (*)()>("FakeCadLog");
        return log ? *log() : QString();
    }
};

TEST_F(FakeModuleTest, CadModuleLoadsOnceAndReleases)
{
    if (!Place(u"FakeCadBridge.so"_s, CGisDataExchange::TeighaModulePath())) FAIL() << "the CAD module could not be moved aside";
    EXPECT_TRUE(Hub()->TeighaExists());
    ASSERT_EQ(Hub()->TeighaLoad(), nullptr);
    ASSERT_NE(Hub()->GetTeighaTarget(), nullptr);
    CGisError* again = Hub()->TeighaLoad();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->m_text, u"CGisDataExchange::TeighaLoad, Модуль уже загружен"_s);
    const QString log = CadLog();
    EXPECT_EQ(Hub()->TeighaUnload(), nullptr);
    EXPECT_EQ(Hub()->GetTeighaTarget(), nullptr);
    EXPECT_EQ(log, u"get;init;"_s);
}

// Declining the third drawing layer's name leaves the first two as new empty layers, reads
// nothing and closes the drawing; the module is released at the end.
TEST_F(FakeModuleTest, DeclinedDrawingLayerEndsTheFile)
{
    if (!Place(u"FakeCadBridge.so"_s, CGisDataExchange::TeighaModulePath())) FAIL() << "the CAD module could not be moved aside";
    const QString target = Path(u"plan"_s);
    // The third layer's target exists; policy skip declines it.
    CVectorLayerStorageFile existing(target + u"_C"_s);
    CAttrsDescription none;
    ASSERT_EQ(Loader()->CreateNewLayer(&existing, 1, nullptr, &none), nullptr);
    SImportParams params;
    params.m_files = QStringList{m_files.Write(u"plan.dxf"_s, "0\nEOF\n")};
    params.m_target = target;
    params.m_cadOneLayer = false;
    params.m_overwritePolicy = 2;
    const int before = m_gis->GetLayersCount();
    const QString start = CadLog();
    ASSERT_EQ(m_gis->LayersImport(&params, nullptr), nullptr);
    EXPECT_EQ(m_gis->GetLayersCount(), before + 2);
    EXPECT_TRUE(plat::FileExists(target + u"_A.geoind"_s));
    EXPECT_TRUE(plat::FileExists(target + u"_B.geoind"_s));
    EXPECT_EQ(CadLog().mid(start.size()), u"get;init;open;list;close 7;release;"_s);

    // A drawing the module cannot open ends the import with the module's text.
    params.m_files = QStringList{m_files.Write(u"bad.dxf"_s, "")};
    CGisError* e = m_gis->LayersImport(&params, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"fake failure"_s);
}

// A raster layer goes into the drawing as a raster entry beside the vector layer's entry.
TEST_F(FakeModuleTest, DrawingExportHandsRasterLayersOverAsRasterEntries)
{
    if (!Place(u"FakeCadBridge.so"_s, CGisDataExchange::TeighaModulePath())) FAIL() << "the CAD module could not be moved aside";
    CVectorGeoLayer* vector = ImportMif(MifHeader() + "Pline 2\n0 0\n3 4\n", nullptr, Path(u"l"_s));
    ASSERT_TRUE(vector);
    const QString tif = m_files.m_dir.filePath(u"scan.tif"_s);
    QFile f(tif);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(GrayTiff(4, 2, QByteArray(8, char(90))).Bytes());
    f.close();
    m_files.Write(u"scan.tfw"_s, "1\n0\n0\n-1\n0.5\n1.5\n");
    m_gis->CreateRasterCache();
    CRasterGeoLayer* raster = nullptr;
    ASSERT_EQ(m_gis->OpenRasterLayer(tif, &raster), nullptr);
    SExportParams params;
    params.m_layers = {vector->m_uid, raster->m_uid};
    params.m_format = 4;
    params.m_target = Path(u"both.dxf"_s);
    const QString start = CadLog();
    ASSERT_EQ(m_gis->LayersExport(&params), nullptr);
    EXPECT_TRUE(CadLog().mid(start.size()).contains(u"add 1;add 2;"_s)) << CadLog().toStdString();
}

TEST_F(FakeModuleTest, GdalBridgeLoadsAtTheFirstSuccessfulCall)
{
    CGdalBridgeLoader loader;
    QString error;
    // Other test programs use the real bridge without the lock: it stays in place.
    if (plat::FileExists(CGdalBridgeLoader::ModulePath())) GTEST_SKIP() << "a GDAL bridge is installed";
    if (!Place(u"FakeGdalBridge.so"_s, CGdalBridgeLoader::ModulePath())) FAIL() << "the stand-in could not be placed";
    void* first = loader.GetInstance(&error);
    ASSERT_NE(first, nullptr) << error.toStdString();
    EXPECT_EQ(loader.GetInstance(&error), first);
    // A copy holds the same module: the interface stays valid after the original is gone.
    auto* copy = new CGdalBridgeLoader(loader);
    loader = CGdalBridgeLoader();
    EXPECT_EQ(copy->GetInstance(&error), first);
    delete copy;
}
}  // namespace
