// Exports over files that already stand at the target: a failed write, sync or rename leaves them
// byte for byte and no temporary file behind; a good export replaces them whole.
#include "ExchangeTestSupport.h"
#include "layers/Value.h"
#include "model/primitives/VectorPrimitive.h"
#include "platform/file/FileFaults.h"

#include <QDir>
#include <map>

using namespace Qt::StringLiterals;

namespace {

// Exports one small polygon layer over its own earlier output while chosen file operations are
// made to fail, and checks that the target folder does not change by a byte. SetUp builds the
// source layer, AddSquare adds a row so that the next export differs from what is on disk, Export
// runs the whole export with overwriting allowed, and Snapshot reads the folder for comparison.
// The fault hook outlives the test body, so it has to be cleared after each faulted export and
// again in TearDown.
class ExportReplaceTest : public ExchangeTest {
protected:
    // Filled by OpenVectorLayer in SetUp; the fixture uses it but does not delete it.
    CVectorGeoLayer* m_layer = nullptr;

    void SetUp() override
    {
        ExchangeTest::SetUp();
        CAttrsDescription d;
        d.AddField(CAttrField(ATTRTYPE_STRING, 0, u"name"_s));
        d.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, u"area"_s));
        d.CountDispsAndSize();
        CVectorLayerStorageFile storage(Path(u"src"_s));
        CGeoProjectionNamed projection;
        // A failed ASSERT in SetUp makes googletest skip the test body, so tests may use m_layer
        // without a null check.
        ASSERT_EQ(Loader()->CreateNewLayer(&storage, 3, &projection, &d), nullptr);
        ASSERT_EQ(m_gis->OpenVectorLayer(storage, &m_layer), nullptr);
        for (int i = 0; i < 3; ++i) AddSquare(i);
    }
    void TearDown() override
    {
        // Cleared first because the test's hooks capture its locals by reference. After a failed
        // ASSERT those locals are gone, and any file operation in the base teardown would call
        // into them.
        plat::SetFileFaultHook(nullptr);
        ExchangeTest::TearDown();
    }
    // Square i spans x from 20 * i to 20 * i + 10 and y from 0 to 10, so different squares never
    // touch. Its row gets the area 100 + i, a marker value rather than the measured area.
    void AddSquare(int i)
    {
        CVectorPrimitive p;
        p.m_type = CVectorPrimitive::TYPE_POLYGON;
        // Four corners without repeating the first; the exported polygon read back by ogrinfo has
        // the closing fifth point.
        p.m_partSizes = {4};
        const double x = 20.0 * i;
        for (auto [dx, dy] : {std::pair{0, 0}, {0, 10}, {10, 10}, {10, 0}}) p.m_points.push_back(CVectorPoint{x + dx, double(dy), 0, 0});
        std::vector<CVectorPrimitive*> parts{&p};
        CValue g;
        ASSERT_EQ(g.Init(&parts, &m_layer->m_projection, nullptr), nullptr);
        CVectorObjIndex* e = nullptr;
        ASSERT_EQ(m_layer->InsertGeoObject(&g, true, nullptr, &e, -1), nullptr);
        CValue name, area;
        name.Init(u"Участок "_s + QString::number(i));
        area.Init(100.0 + i);
        ASSERT_EQ(m_layer->Update(e, 0, &name, nullptr, nullptr), nullptr);
        ASSERT_EQ(m_layer->Update(e, 1, &area, nullptr, nullptr), nullptr);
    }
    CGisError* Export(int format, const QString& target)
    {
        SExportParams params;
        params.m_layers = {m_layer->m_uid};
        params.m_format = format;
        params.m_target = Path(target);
        params.m_overwritePolicy = CGisDataExchange::POLICY_OVERWRITE;
        return m_gis->LayersExport(&params);
    }
    // Every file of the folder but the source layer's, with its bytes.
    std::map<QString, QByteArray> Snapshot() const
    {
        std::map<QString, QByteArray> files;
        const QDir dir(m_files.m_dir.path());
        // Hidden files are listed too, so a leftover with a leading dot would also break the
        // comparison.
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            if (name.startsWith(u"src."_s)) continue;
            QFile f(dir.filePath(name));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            files[name] = f.readAll();
        }
        return files;
    }
};

TEST_F(ExportReplaceTest, FailedExportsKeepTheFilesAtTheTarget)
{
    const struct {
        int format;
        const char16_t* target;
        const char16_t* read;  // the file ogrinfo reads
    } formats[] = {{1, u"out.mif", u"out.mif"}, {3, u"out.shp", u"out_polygons.shp"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        const QString target = QString::fromUtf16(f.target);
        ASSERT_EQ(Export(f.format, target), nullptr);
        const std::map<QString, QByteArray> before = Snapshot();
        // With at least two files per export there is a second rename to fail after the first file
        // is in place.
        ASSERT_GE(before.size(), 2u);

        // The writes of one whole export, counted.
        int writes = 0;
        plat::SetFileFaultHook([&](const plat::SFileOpInfo& op) {
            if (op.op == plat::FileOp::Write) ++writes;
            return plat::FileFault::None;
        });
        ASSERT_EQ(Export(f.format, target), nullptr);
        plat::SetFileFaultHook(nullptr);
        // Keeps writes / 2 at 1 or more. Positions count from 1, so a fault at position 0 would
        // never fire.
        ASSERT_GE(writes, 2);
        EXPECT_EQ(Snapshot(), before) << "the same export gives the same files";

        // Without a new row a wrongly replaced file could hold the same bytes as before and go
        // unnoticed.
        AddSquare(7);
        // A fault at the first, a middle and the last write (the header of a shapefile), at a
        // sync and at the second rename (the first file already in place).
        struct SFault {
            plat::FileOp op;
            int at;
            plat::FileFault fault;
        } faults[] = {{plat::FileOp::Write, 1, plat::FileFault::NoSpace},
                      {plat::FileOp::Write, writes / 2, plat::FileFault::Short},
                      {plat::FileOp::Write, writes, plat::FileFault::NoSpace},
                      {plat::FileOp::Sync, 1, plat::FileFault::Error},
                      {plat::FileOp::Rename, 2, plat::FileFault::Error}};
        for (const SFault& fault : faults) {
            int seen = 0;
            plat::SetFileFaultHook([&](const plat::SFileOpInfo& op) {
                // The counter moves only for the operation kind under test, because the first
                // comparison short-circuits, and the fault fires once.
                if (op.op != fault.op || ++seen != fault.at) return plat::FileFault::None;
                return fault.fault;
            });
            CGisError* e = Export(f.format, target);
            plat::SetFileFaultHook(nullptr);
            SCOPED_TRACE(int(fault.op) * 1000 + fault.at);
            ASSERT_NE(e, nullptr);
            // 3 is the dBASE table's own error.
            EXPECT_TRUE(e->m_code == 102 || e->m_code == 3) << e->m_text.toStdString();
            EXPECT_FALSE(e->m_text.contains(u".tmp"_s)) << e->m_text.toStdString();
            // Shows that the export got as far as the faulted operation.
            EXPECT_GE(seen, fault.at);
            EXPECT_EQ(Snapshot(), before);
        }

        // A good export after them: the new rows, read whole, and nothing else left.
        ASSERT_EQ(Export(f.format, target), nullptr);
        const std::map<QString, QByteArray> after = Snapshot();
        for (const auto& [name, bytes] : after) EXPECT_FALSE(name.endsWith(u".tmp"_s)) << name.toStdString();
        EXPECT_EQ(after.size(), before.size());
        const QString info = OgrInfo(Path(QString::fromUtf16(f.read)));
        // The layer lives through both formats: it holds 4 objects in the first pass and 5 in the
        // second, square 7 being added each time.
        EXPECT_EQ(info.count(u"OGRFeature("_s), m_layer->GetNonDeletedObjectCount()) << info.toStdString();
        EXPECT_TRUE(info.contains(u"POLYGON ((140 0,140 10,150 10,150 0,140 0))"_s)) << info.toStdString();
        EXPECT_TRUE(info.contains(u"Участок 7"_s)) << info.toStdString();
        // Empties the folder so that the next format's snapshots hold only its own files.
        for (const QString& name : QDir(m_files.m_dir.path()).entryList(QDir::Files))
            if (!name.startsWith(u"src."_s)) QFile::remove(Path(name));
    }
}

}  // namespace
