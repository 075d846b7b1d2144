// Pyramid raster parameters and builds: the parameter file's round trip, the builds of both
// draw methods read back tile by tile against the source and GDAL's averaged overviews, and the
// failures that must leave the target alone.
#include "core/GisFrameXMLParams.h"
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "layers/GeoLayer.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/RasterMapLayer.h"
#include "mapview/WindowlessMap.h"
#include "model/store/VectorLayerStorage.h"
#include "panels/pyramid/WebLayerBuilder.h"
#include "panels/pyramid/WebLayerParams.h"
#include "platform/text/TextUtil.h"
#include "raster/OpenGeoreferencingFile.h"
#include "raster/RasterWeb.h"
#include "render/VectorRendererGDIPlus.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A file that cannot be opened reads as empty, the same as an empty one, so callers check a size,
// a prefix or a result afterwards.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ".pyimg" layout read independently of the engine's reader.
struct SPyramid {
    // Defaults match no valid pyramid: levels 0 is refused by Read, so a failed read cannot pass
    // for a small image.
    uint32_t flags = 0, levels = 0, s = 0, tableAt = 0, type = 0, background = 0;
    double x0 = 0, y0 = 0, e = 0;
    QByteArray bytes;
    struct STile {
        uint64_t offset;
        uint32_t size;
    };
    // One row per level, coarsest first; within a level the tiles run row by row, so tile (r, c)
    // of level i is at r * 2^i + c.
    std::vector<std::vector<STile>> index;

    // Fills the header fields, then follows the level table to each level's tile records. Offsets
    // are checked against the file size before use, so a truncated file gives false instead of a
    // read past the buffer. Records are appended to index, so an object reads one file.
    bool Read(const QString& path)
    {
        bytes = ReadAll(path);
        // 152 bytes is the fixed header; the last field read below ends at byte 112, well inside
        // it.
        if (bytes.size() < 152) return false;
        const char* d = bytes.constData();
        flags = qFromLittleEndian<uint32_t>(d + 16);
        levels = qFromLittleEndian<uint32_t>(d + 64);
        s = qFromLittleEndian<uint32_t>(d + 68);
        tableAt = qFromLittleEndian<uint32_t>(d + 72);
        type = qFromLittleEndian<uint32_t>(d + 76);
        background = qFromLittleEndian<uint32_t>(d + 80);
        x0 = qFromLittleEndian<double>(d + 88);
        y0 = qFromLittleEndian<double>(d + 96);
        e = qFromLittleEndian<double>(d + 104);
        // The level count is bounded before it sizes anything: 8 levels already mean 4^7 = 16384
        // tile records in the finest one.
        if (levels < 1 || levels > 8 || tableAt + 8 * levels > uint64_t(bytes.size())) return false;
        index.resize(levels);
        for (uint32_t i = 0; i < levels; ++i) {
            const uint64_t at = qFromLittleEndian<uint64_t>(d + tableAt + 8 * i);
            // Level i is 2^i tiles wide and high, so it has 4^i records: 1, 4, 16, 64 for levels 0
            // to 3.
            const size_t n = size_t(1) << (2 * i);
            if (at + 10 * n > uint64_t(bytes.size())) return false;
            for (size_t t = 0; t < n; ++t) {
                const char* r = d + at + 10 * t;
                // A record is 10 bytes: a 48-bit offset as its low 32 bits and then its high 16,
                // followed by a 32-bit size. Low part 0x10 with high part 1 gives 0x100000010. The
                // high part is widened before the shift, which would otherwise lose it.
                const uint64_t off = qFromLittleEndian<uint32_t>(r) | uint64_t(qFromLittleEndian<uint16_t>(r + 4)) << 32;
                const uint32_t size = qFromLittleEndian<uint32_t>(r + 6);
                if (off + size > uint64_t(bytes.size())) return false;
                index[i].push_back({off, size});
            }
        }
        return true;
    }
    // The header holds the tile side as a power of two: s = 6 gives 64 pixels.
    int Tile() const { return 1 << s; }
    int EmptyTiles(int level) const
    {
        int n = 0;
        // Size 0 marks a tile that was not stored; its offset is not looked at.
        for (const STile& t : index[size_t(level)]) n += t.size == 0;
        return n;
    }
    // The level put together, empty tiles in the background colour; null when a tile does not
    // decode to T x T pixels.
    QImage Level(int level) const
    {
        const int T = Tile(), tiles = 1 << level;
        QImage image(T * tiles, T * tiles, QImage::Format_ARGB32);
        image.fill(QColor::fromRgb(background | 0xFF000000u));
        QPainter p(&image);
        // Source mode copies the tile's pixels with their alpha. The default mode would blend
        // transparent pixels with the fill and hide what the tile really holds.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        for (int r = 0; r < tiles; ++r)
            for (int c = 0; c < tiles; ++c) {
                const STile& t = index[size_t(level)][size_t(r * tiles + c)];
                if (!t.size) continue;
                // The decoder recognises the image format from the bytes, so the header's tile
                // type plays no part in this check.
                const QImage tile = QImage::fromData(bytes.mid(qsizetype(t.offset), qsizetype(t.size)));
                if (tile.width() != T || tile.height() != T) return QImage();
                p.drawImage(c * T, r * T, tile);
            }
        return image;
    }
};

// Pixels of an R G B file of side n; x, y from the top-left.
QRgb RgbAt(const QByteArray& rgb, int n, int x, int y)
{
    // Rows are packed without padding. With n = 256, pixel (1, 2) starts at byte 3 * (2 * 256 + 1)
    // = 1539. There is no bounds check, so the caller must know the file has 3 * n * n bytes.
    const auto* p = reinterpret_cast<const uint8_t*>(rgb.constData()) + 3 * (size_t(y) * n + x);
    return qRgb(p[0], p[1], p[2]);
}

// The source data is made once for the suite and shared read-only in s_data, while the engine, the
// source window and the output directory are new for each test, so a build cannot disturb the next
// test.
class WebLayerBuilderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_data = new QTemporaryDir;
        // The script writes the files the tests read through Data(): the georeferenced raster, its
        // plain RGB pixels and the RGB overviews. Exit code 0 is required, since the comparisons
        // mean nothing without them.
        ASSERT_EQ(QProcess::execute(u"/usr/bin/python3"_s, {QStringLiteral(VELTA_TEST_DATA "/raster/make_pyramid_source.py"),
                                                            s_data->path()}),
                  0);
    }
    static void TearDownTestSuite()
    {
        // Deleting the object also removes the directory from disk.
        delete s_data;
        s_data = nullptr;
    }
    void SetUp() override
    {
        // The setting is process-wide, so TearDown puts 1 back for the suites that run after this
        // one.
        CGisError::SetConsoleDescriptor(-1);
        m_gis = std::make_unique<CGisMain>(CGisMain::EStartup::Bare);
        m_gis->CreateSettings();
        m_gis->CreateStandardStyleCatalog();
        m_gis->CreateVectorStore();
        m_gis->CreateRasterCache();
        // These hooks let a saved window file recreate its storages and layers on loading. They
        // are static, so they outlive the engine unless TearDown clears them.
        CGeoLayer::sm_openers.createStorageFromXML = [](_tagXMLNode* node, SGisFrameXMLParams* params) -> CVectorLayerStorage* {
            return CVectorLayerStorageFile::CreateFromXML(node, params);
        };
        CGeoLayer::sm_openers.openRasterFromXML = &CRasterGeoLayer::OpenFromXML;
        CWebLayerBuilder::sm_progress = nullptr;
    }
    void TearDown() override
    {
        // A test's callback may hold references to its local variables, which are gone by now, so
        // it is dropped before anything else.
        CWebLayerBuilder::sm_progress = nullptr;
        // The window was built with a pointer to the engine and shows its layers, so it goes
        // before the engine.
        m_source.reset();
        m_gis.reset();
        CGeoLayer::sm_openers = {};
        CGisError::SetConsoleDescriptor(1);
    }
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    static QString Data(const QString& name) { return s_data->filePath(name); }

    // A map window over the GDAL source, listed in the engine.
    CWindowlessMap* SourceMap()
    {
        CRasterGeoLayer* raster = nullptr;
        CGisError* e = m_gis->OpenRasterLayer(Data(u"src.tif"_s), &raster);
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns a pointer; the next line handles the failure, and callers check for null.
        EXPECT_TRUE(!e && raster) << (e ? e->m_text.toStdString() : "no layer");
        if (!raster) return nullptr;
        m_source = std::make_unique<CWindowlessMap>(m_gis.get());
        // A distinctive colour, recognised later both in the pyramid header and in pixels outside
        // the source.
        m_source->GetMapSettings()->BackgroundColor = 0xFF204060;
        m_source->AddEntry(CRasterMapLayer::sCreate(raster));
        // Listing the window is what lets a build find it by the GUID that Params() passes on.
        m_gis->AddGisFrame(m_source.get());
        return m_source.get();
    }
    // The source saved as a window file; the engine keeps no frame or layer of it.
    QString SourceFrameFile()
    {
        CWindowlessMap* map = SourceMap();
        const QString path = Path(u"source.geoFrame"_s);
        SGisFrameXMLParams params;
        params.m_workspacePath = path;
        std::unique_ptr<_tagXMLNode> node(map->ExportToXML(&params));
        EXPECT_TRUE(node && node->SaveToFile(path));
        // The window is destroyed before its layers are closed, so no entry is left pointing at a
        // closed layer.
        m_source.reset();
        CGeoLayersArray all;
        // The layers are gathered first and closed in one call, because closing while stepping
        // through the engine's list would shift the indices.
        for (int i = 0; i < m_gis->GetLayersCount(); ++i) all.append(m_gis->GetLayer(i));
        m_gis->DoCloseLayers(&all, false);
        return path;
    }
    // A valid parameter set that tests then alter. The projection and GUID come from the source
    // window if there is one; after SourceFrameFile() there is none, and the test names the window
    // file instead.
    SWebLayerParams Params(int s, int levels, int buffer, int method) const
    {
        SWebLayerParams p;
        p.LayerName = u"Пирамида"_s;
        p.TargetFileName = Path(u"out.pyimg"_s);
        p.Projection = m_source ? m_source->GetMapSettings()->MapProjection : CGeoProjectionNamed();
        // The square hangs from this corner: x runs from 1000 to 1512 and y from 2512 down to
        // 2000. At 256 pixels a side, one pixel is 2 map units.
        p.TopLeftPoint = C2DPoint{1000, 2512};
        p.WidthHeight = 512;
        // An exponent, not a pixel count: 6 means 64-pixel tiles. With 3 levels the finest is 4
        // tiles wide, 4 * 64 = 256 pixels.
        p.TileSize = s;
        p.PyramidLevels = levels;
        // Type 1 is BMP, which is lossless, so the pixel comparisons can ask for exact equality.
        p.TileType = 1;
        p.DrawBufferSize = buffer;
        p.DrawMethod = method;
        if (m_source) p.FrameGuid = m_source->GetGuid();
        return p;
    }
    // Accepts null because a check such as "no error and a layer" can also fail when there is no
    // error object to quote.
    static std::string Text(CGisError* e) { return e ? e->m_text.toStdString() : std::string(); }

    static QTemporaryDir* s_data;
    std::unique_ptr<CGisMain> m_gis;
    std::unique_ptr<CWindowlessMap> m_source;
    QTemporaryDir m_dir;
};

QTemporaryDir* WebLayerBuilderTest::s_data = nullptr;

TEST_F(WebLayerBuilderTest, ParameterFileRoundTripAndReading)
{
    SWebLayerParams p;
    p.LayerName = u"Слой"_s;
    // These characters are markup in XML, so they come back intact if the writer escapes them and
    // the reader undoes it.
    p.Description = u"Описание <&>"_s;
    p.TargetFileName = u"/data/out.pyimg"_s;
    p.IconFileName = u"/data/icon.png"_s;
    ASSERT_TRUE(p.Projection.InitFromEPSG(28406));
    // Nine significant digits: a writer using six would store 6.40012e+06 and lose more than three
    // metres.
    p.TopLeftPoint = C2DPoint{6400123.25, -7512.5};
    p.WidthHeight = 1234.5;
    p.PyramidLevels = 7;
    p.TileSize = 9;
    p.TileType = 2;
    p.JpegQuality = 55;
    p.Flags = 1;
    p.InitialCenterPoint = C2DPoint{1.5, -2.25};
    p.InitialScale = 2500;
    p.MinimalScale = 10;
    p.MaximalScale = 50000;
    p.FrameGuid = plat::CreateGuid();
    p.FrameFileName = u"/data/w.geoFrame"_s;
    p.DrawBufferSize = 3;
    p.DrawMethod = 2;
    const QString path = Path(u"p.pyiparams"_s);
    ASSERT_TRUE(p.SaveToFile(path));
    const QByteArray raw = ReadAll(path);
    ASSERT_TRUE(raw.startsWith("\xFF\xFE")) << "UTF-16LE with a byte-order mark";
    // The byte-order mark takes 2 bytes and each code unit 2 more, hence the shifted start and the
    // halved length.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData() + 2), (raw.size() - 2) / 2);
    EXPECT_TRUE(text.contains(u"<PYLayerParams"_s));
    EXPECT_TRUE(text.contains(u"<FrameGuid>"_s + plat::GuidToString(p.FrameGuid) + u"</FrameGuid>"_s));
    // The children in the order of the record.
    const char16_t* order[] = {u"LayerName", u"Description", u"TargetFileName", u"IconFileName", u"Projection",
                               u"TopLeftPoint", u"WidthHeight", u"PyramidLevels", u"TileSize", u"TileType",
                               u"JpegQuality", u"Flags", u"View", u"FrameGuid", u"FrameFileName",
                               u"DrawBufferSize", u"DrawMethod"};
    // Each name must be found later than the one before. A missing name gives -1, which is not
    // greater than last either, so absence fails the same check as a wrong order.
    qsizetype last = -1;
    for (const char16_t* name : order) {
        const qsizetype at = text.indexOf(u"<"_s + QString::fromUtf16(name));
        EXPECT_GT(at, last) << QString::fromUtf16(name).toStdString();
        last = at;
    }

    SWebLayerParams q;
    ASSERT_TRUE(q.LoadFromFile(path));
    EXPECT_EQ(q.LayerName, p.LayerName);
    EXPECT_EQ(q.Description, p.Description);
    EXPECT_EQ(q.TargetFileName, p.TargetFileName);
    EXPECT_EQ(q.IconFileName, p.IconFileName);
    EXPECT_TRUE(q.Projection == p.Projection);
    EXPECT_EQ(q.Projection.GetName(), p.Projection.GetName());
    EXPECT_DOUBLE_EQ(q.TopLeftPoint.x, p.TopLeftPoint.x);
    EXPECT_DOUBLE_EQ(q.TopLeftPoint.y, p.TopLeftPoint.y);
    EXPECT_DOUBLE_EQ(q.WidthHeight, p.WidthHeight);
    EXPECT_EQ(q.PyramidLevels, 7);
    EXPECT_EQ(q.TileSize, 9);
    EXPECT_EQ(q.TileType, 2);
    EXPECT_EQ(q.JpegQuality, 55);
    EXPECT_EQ(q.Flags, 1);
    EXPECT_DOUBLE_EQ(q.InitialCenterPoint.x, 1.5);
    EXPECT_DOUBLE_EQ(q.InitialCenterPoint.y, -2.25);
    EXPECT_DOUBLE_EQ(q.InitialScale, 2500);
    EXPECT_DOUBLE_EQ(q.MinimalScale, 10);
    EXPECT_DOUBLE_EQ(q.MaximalScale, 50000);
    EXPECT_TRUE(q.FrameGuid == p.FrameGuid);
    EXPECT_EQ(q.FrameFileName, p.FrameFileName);
    EXPECT_EQ(q.DrawBufferSize, 3);
    EXPECT_EQ(q.DrawMethod, 2);

    // Another root, no "View", a lower-case GUID: read alike, the view keeps its defaults and
    // fields not named go back to the defaults.
    const QString lower = plat::GuidToString(p.FrameGuid).toLower();
    const QString other = Path(u"other.pyiparams"_s);
    {
        // The root name differs from the one SaveToFile writes for parameters, which shows that
        // the reader goes by the children.
        _tagXMLNode root;
        root.m_name = u"Something"_s;
        root.AppendChild(u"LayerName"_s, u"Другой"_s);
        root.AppendChildInt(u"TileSize", 10);
        root.AppendChild(u"FrameGuid"_s, lower);
        ASSERT_TRUE(root.SaveToFile(other));
    }
    // q still holds the first file's values, so the checks below see a real reset: InitialScale,
    // for one, must go from 2500 back to 1000.
    ASSERT_TRUE(q.LoadFromFile(other));
    EXPECT_EQ(q.LayerName, u"Другой"_s);
    EXPECT_EQ(q.TileSize, 10);
    EXPECT_TRUE(q.FrameGuid == p.FrameGuid);
    const SWebLayerParams d;
    EXPECT_EQ(q.Description, QString());
    EXPECT_EQ(q.PyramidLevels, d.PyramidLevels);
    EXPECT_DOUBLE_EQ(q.InitialScale, 1000);
    EXPECT_DOUBLE_EQ(q.MinimalScale, 1);
    EXPECT_DOUBLE_EQ(q.MaximalScale, 1000000);
    EXPECT_EQ(q.DrawMethod, 1);

    // Unreadable files change nothing.
    QFile bad(Path(u"bad.pyiparams"_s));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The text breaks off inside a closing tag, after a complete-looking LayerName value; that "x"
    // must not reach q.
    bad.write("<PYLayerParams><LayerName>x</Layer");
    bad.close();
    // q holds the values of the previous good load, and both a broken and an absent file must
    // leave them there.
    for (const QString& f : {Path(u"bad.pyiparams"_s), Path(u"missing.pyiparams"_s)}) {
        EXPECT_FALSE(q.LoadFromFile(f)) << f.toStdString();
        EXPECT_EQ(q.LayerName, u"Другой"_s);
        EXPECT_EQ(q.TileSize, 10);
    }
}

TEST_F(WebLayerBuilderTest, TileTypeByExtension)
{
    // The rows cover mixed case, both spellings of TIFF and JPEG, and dots in directory names:
    // "/dir.png/file" has no extension of its own, so it gives 0 like an unknown one.
    const struct {
        const char16_t* path;
        int type;
    } rows[] = {{u"/a/b.BMP", 1}, {u"c.png", 2}, {u"d.tif", 3}, {u"/x.y/e.tiff", 3}, {u"f.jpg", 4},
                {u"g.JPEG", 4},  {u"h.gif", 0},  {u"noext", 0},  {u"/dir.png/file", 0}};
    for (const auto& r : rows)
        EXPECT_EQ(CWebLayerBuilder::GetWebImageTypeByExtension(QString::fromUtf16(r.path)), r.type)
            << QString::fromUtf16(r.path).toStdString();
}

// Under each draw method, with one draw buffer or several per level: the finest level is the
// source; method 2's coarser levels are GDAL's averaged overviews, method 1's nearest samples.
TEST_F(WebLayerBuilderTest, LevelsAgainstSourceAndGdalOverviews)
{
    ASSERT_NE(SourceMap(), nullptr);
    const QByteArray src = ReadAll(Data(u"src.rgb"_s));
    const QByteArray ovr[] = {ReadAll(Data(u"ovr2.rgb"_s)), ReadAll(Data(u"ovr4.rgb"_s))};
    // RgbAt() indexes without checks, so the size is confirmed first: 196608 bytes for 256 x 256
    // pixels.
    ASSERT_EQ(src.size(), 3 * 256 * 256);
    const struct {
        int s, levels, buffer, method;
    } rows[] = {{6, 3, 2, 2}, {5, 4, 2, 2}, {6, 3, 2, 1}, {5, 4, 2, 1}};
    // Both shapes end in a 256-pixel finest level, 4 tiles of 64 or 8 tiles of 32, so one set of
    // reference files serves all rows.
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "s " << r.s << " L " << r.levels << " method " << r.method);
        int tiles = 0;
        // The comma expression counts the call and returns true, which lets the build go on;
        // returning false cancels it.
        CWebLayerBuilder::sm_progress = [&] { return ++tiles, true; };
        CGisError* e = CWebLayerBuilder().CreateWebLayer(Params(r.s, r.levels, r.buffer, r.method));
        ASSERT_EQ(e, nullptr) << Text(e);
        // Coarser levels count too: 3 levels make 21 steps and 4 levels make 85.
        EXPECT_EQ(tiles, (r.levels == 3 ? 1 + 4 + 16 : 1 + 4 + 16 + 64)) << "one step per tile";
        SPyramid py;
        ASSERT_TRUE(py.Read(Path(u"out.pyimg"_s)));
        EXPECT_EQ(py.levels, uint32_t(r.levels));
        EXPECT_EQ(py.s, uint32_t(r.s));
        // The level table follows directly after the 152-byte header.
        EXPECT_EQ(py.tableAt, 152u);
        EXPECT_EQ(py.type, 1u);
        EXPECT_EQ(py.flags, 0u);
        // The window's colour 0xFF204060 is stored without its alpha byte.
        EXPECT_EQ(py.background, 0x204060u);
        EXPECT_EQ(py.x0, 1000);
        EXPECT_EQ(py.y0, 2512);
        EXPECT_EQ(py.e, 512);
        EXPECT_EQ(py.bytes.left(16), QByteArray(16, '\0'));
        EXPECT_EQ(py.bytes.mid(112, 40), QByteArray(40, '\0'));
        const int L = r.levels;
        const QImage finest = py.Level(L - 1);
        ASSERT_EQ(finest.width(), 256);
        int bad = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) bad += (finest.pixel(x, y) & 0xFFFFFF) != (RgbAt(src, 256, x, y) & 0xFFFFFF);
        EXPECT_EQ(bad, 0) << "the finest level is the source";
        // k is the number of halvings from the finest level: k = 1 compares a 128-pixel level and
        // k = 2 a 64-pixel one. With 4 levels, level 0 at 32 pixels is not compared.
        for (int k = 1; k <= 2; ++k) {
            const QImage level = py.Level(L - 1 - k);
            const int n = 256 >> k, f = 1 << k;
            ASSERT_EQ(level.width(), n);
            if (r.method == 2) {
                int off = 0;
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x)
                        off += (level.pixel(x, y) & 0xFFFFFF) != (RgbAt(ovr[k - 1], n, x, y) & 0xFFFFFF);
                EXPECT_EQ(off, 0) << "level " << L - 1 - k << " against gdaladdo -r average";
            } else {
                // Every pixel one source pixel of its f x f block, the same one throughout.
                int best = 0;
                // Which pixel of the block is sampled is left open, so each offset is tried over
                // the whole level. For k = 2 that is 16 offsets, and one of them must match all
                // 4096 pixels; a mixture of offsets would fall short.
                for (int dy = 0; dy < f; ++dy)
                    for (int dx = 0; dx < f; ++dx) {
                        int hits = 0;
                        for (int y = 0; y < n; ++y)
                            for (int x = 0; x < n; ++x)
                                hits += (level.pixel(x, y) & 0xFFFFFF) == (RgbAt(src, 256, f * x + dx, f * y + dy) & 0xFFFFFF);
                        best = std::max(best, hits);
                    }
                EXPECT_EQ(best, n * n) << "level " << L - 1 - k << " samples the nearest source pixels";
            }
        }
    }
}

// The engine's pyramid reader shows the build as the source at 1:1 and as GDAL's overview when
// zoomed out by 2.
TEST_F(WebLayerBuilderTest, BuildReadBackThroughThePyramidReader)
{
    ASSERT_NE(SourceMap(), nullptr);
    SWebLayerParams p = Params(5, 4, 2, 2);
    // PNG is lossless as well, so this checks a second tile format with exact comparison.
    p.TileType = 2;
    ASSERT_EQ(CWebLayerBuilder().CreateWebLayer(p), nullptr);
    m_source.reset();
    CRasterGeoLayer* layer = nullptr;
    CGisError* e = m_gis->OpenRasterLayer(p.TargetFileName, &layer);
    ASSERT_TRUE(!e && layer) << Text(e);
    // Confirms that the file was opened by the engine's pyramid reader and not as some other
    // raster.
    ASSERT_NE(dynamic_cast<CRasterWeb*>(layer->GetRaster()), nullptr);
    const QByteArray src = ReadAll(Data(u"src.rgb"_s)), ovr2 = ReadAll(Data(u"ovr2.rgb"_s));
    const struct {
        int side;
        const QByteArray* want;
    } rows[] = {{256, &src}, {128, &ovr2}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.side);
        CWindowlessMap map(m_gis.get());
        // Giving the map the layer's own projection keeps reprojection out, which would resample
        // the pixels.
        map.GetMapSettings()->MapProjection = layer->m_projection;
        map.AddEntry(CRasterMapLayer::sCreate(layer));
        ASSERT_EQ(map.SetTargetSize(r.side, r.side), nullptr);
        // The last argument is pixels per map unit: 256 / 512 = 0.5 shows the finest level pixel
        // for pixel, and 128 / 512 = 0.25 needs the next coarser one.
        map.SetViewPosition(1000, 2512, r.side / 512.0);
        ASSERT_EQ(map.Draw(), nullptr);
        int bad = 0;
        for (int y = 0; y < r.side; ++y)
            for (int x = 0; x < r.side; ++x)
                bad += (map.GetRenderer()->GetPixel(x, y) & 0xFFFFFF) != (RgbAt(*r.want, r.side, x, y) & 0xFFFFFF);
        EXPECT_EQ(bad, 0);
    }
}

// A square twice the source: tiles outside it are stored empty; PNG with transparency clears
// to transparent; the window file source opens its layers and closes them again.
TEST_F(WebLayerBuilderTest, EmptyTilesTransparencyAndFrameFile)
{
    const QString frame = SourceFrameFile();
    ASSERT_EQ(m_gis->GetLayersCount(), 0);
    SWebLayerParams p = Params(6, 3, 2, 2);
    p.FrameFileName = frame;
    // Twice the source's side of 512 from the same corner, so the source fills 128 of the finest
    // level's 256 pixels each way.
    p.WidthHeight = 1024;
    for (int type : {1, 2, 3, 4}) {
        SCOPED_TRACE(type);
        p.TileType = type;
        // Bit 0 of Flags asks for transparency and is set here for PNG alone.
        p.Flags = type == 2 ? 1 : 0;
        CGisError* e = CWebLayerBuilder().CreateWebLayer(p);
        ASSERT_EQ(e, nullptr) << Text(e);
        EXPECT_EQ(m_gis->GetLayersCount(), 0) << "the layers the window file opened are closed";
        SPyramid py;
        ASSERT_TRUE(py.Read(p.TargetFileName));
        // Level 2 has 16 tiles with 4 covered, level 1 has 4 with 1 covered, and the single tile
        // of level 0 is partly covered, so it must be stored.
        EXPECT_EQ(py.flags, type == 2 ? 1u : 0u);
        // The source covers the top-left quadrant of every level.
        EXPECT_EQ(py.EmptyTiles(2), 12);
        EXPECT_EQ(py.EmptyTiles(1), 3);
        EXPECT_EQ(py.EmptyTiles(0), 0);
        for (int i = 1; i <= 2; ++i) {
            const int tiles = 1 << i;
            // The counts alone would accept the wrong tiles, so positions are checked too: at
            // level 2 a tile is empty when its row or column is 2 or 3.
            for (int r = 0; r < tiles; ++r)
                for (int c = 0; c < tiles; ++c)
                    EXPECT_EQ(py.index[size_t(i)][size_t(r * tiles + c)].size == 0, r >= tiles / 2 || c >= tiles / 2);
        }
        // In this 64-pixel tile the source takes pixels 0 to 31 each way, so (10, 10) is inside it
        // and (50, 50) is outside.
        const QImage top = QImage::fromData(py.bytes.mid(qsizetype(py.index[0][0].offset), py.index[0][0].size));
        ASSERT_EQ(top.width(), 64);
        EXPECT_EQ(top.hasAlphaChannel(), type == 2);
        // Type 4 is JPEG, whose lossy coding need not keep the colour exactly, so no background
        // check is made for it.
        if (type == 2) EXPECT_EQ(qAlpha(top.pixel(50, 50)), 0) << "outside the source is transparent";
        else if (type != 4) EXPECT_EQ(top.pixel(50, 50) & 0xFFFFFF, 0x204060u) << "outside is the background";
        EXPECT_EQ(qAlpha(top.pixel(10, 10)), 255);
    }
}

// Each failure leaves the file at the target as it was and no temporary beside it.
TEST_F(WebLayerBuilderTest, FailuresKeepTheTarget)
{
    ASSERT_NE(SourceMap(), nullptr);
    const QString target = Path(u"out.pyimg"_s);
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("an earlier pyramid");
    }
    // With the target this makes two files in the directory, which is the count expected after
    // each failure.
    QFile attr(Path(u"table.geoFrame"_s));
    ASSERT_TRUE(attr.open(QIODevice::WriteOnly));
    attr.write("<GisFrame type=\"CAttrBrowser\"/>");
    attr.close();
    const QByteArray before = ReadAll(target);
    struct Row {
        const char* name;
        // Breaks one thing in parameters that are otherwise valid, so the error can be traced to
        // that change.
        std::function<void(SWebLayerParams&)> change;
        const char16_t* text;
        int code;
    };
    // "Image side 2^32": 24 levels give 2^23 tiles across, times 512 pixels. The "cancel" row
    // leaves the parameters alone and installs a callback that returns false on its fifth call,
    // part-way through the 21 tiles, when output has already been started. It has its own code, 6.
    const Row rows[] = {
        {"missing frame file", [&](SWebLayerParams& p) { p.FrameGuid = GUID{}; p.FrameFileName = Path(u"none.geoFrame"_s); }, u"cannot read the window file", 3},
        {"no window with the GUID", [](SWebLayerParams& p) { p.FrameGuid = plat::CreateGuid(); }, u"no map window", 3},
        {"frame that is no map", [&](SWebLayerParams& p) { p.FrameGuid = GUID{}; p.FrameFileName = attr.fileName(); }, u"", 3},
        {"levels 0", [](SWebLayerParams& p) { p.PyramidLevels = 0; }, u"PyramidLevels 0", 3},
        {"tile size 1", [](SWebLayerParams& p) { p.TileSize = 1; }, u"TileSize 1", 3},
        {"image side 2^32", [](SWebLayerParams& p) { p.PyramidLevels = 24; p.TileSize = 9; p.DrawBufferSize = 2; }, u"PyramidLevels 24 with TileSize 9", 3},
        {"tile type 0", [](SWebLayerParams& p) { p.TileType = 0; }, u"TileType 0", 3},
        {"tile type 5", [](SWebLayerParams& p) { p.TileType = 5; }, u"TileType 5", 3},
        {"side 0", [](SWebLayerParams& p) { p.WidthHeight = 0; }, u"WidthHeight 0", 3},
        {"side negative", [](SWebLayerParams& p) { p.WidthHeight = -5; }, u"WidthHeight -5", 3},
        {"side infinite", [](SWebLayerParams& p) { p.WidthHeight = INFINITY; }, u"WidthHeight inf", 3},
        {"buffer 1", [](SWebLayerParams& p) { p.DrawBufferSize = 1; }, u"DrawBufferSize 1", 3},
        {"buffer 7", [](SWebLayerParams& p) { p.DrawBufferSize = 7; }, u"DrawBufferSize 7", 3},
        {"buffer 4 with 2048 tiles", [](SWebLayerParams& p) { p.DrawBufferSize = 4; p.TileSize = 11; }, u"DrawBufferSize 4 with TileSize 11", 3},
        {"cancel", [](SWebLayerParams&) { CWebLayerBuilder::sm_progress = [n = 0]() mutable { return ++n < 5; }; }, u"Cancelled", 6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SWebLayerParams p = Params(6, 3, 2, 1);
        r.change(p);
        CGisError* e = CWebLayerBuilder().CreateWebLayer(p);
        // The cancel callback is static state and would otherwise stop later builds too.
        CWebLayerBuilder::sm_progress = nullptr;
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_code, r.code);
        EXPECT_TRUE(e->m_text.contains(QString::fromUtf16(r.text))) << Text(e);
        EXPECT_EQ(ReadAll(target), before);
        // A temporary file left behind would raise the count to 3.
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 2) << QDir(m_dir.path()).entryList().join(u' ').toStdString();
    }
    // The same through a parameters file; an unreadable one gives error 100.
    SWebLayerParams p = Params(6, 3, 2, 1);
    // The same check as in the table must answer through the file, so code 3 here and 100 below
    // tell bad values from an unreadable file.
    p.TileType = 9;
    ASSERT_TRUE(p.SaveToFile(Path(u"p.pyiparams"_s)));
    CGisError* e = CWebLayerBuilder::sCreateWebLayer(Path(u"p.pyiparams"_s));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
    EXPECT_EQ(ReadAll(target), before);
    e = CWebLayerBuilder::sCreateWebLayer(Path(u"none.pyiparams"_s));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 100);
    EXPECT_EQ(e->m_text, u"CWebLayerBuilder::sCreateWebLayer, cannot read params from "_s + Path(u"none.pyiparams"_s));
    // Removed so that the final count is again the target and the table file.
    QFile::remove(Path(u"p.pyiparams"_s));
    // And a good build replaces it.
    ASSERT_EQ(CWebLayerBuilder().CreateWebLayer(Params(6, 3, 2, 1)), nullptr);
    // The old content is gone, and the count below shows that the replacement left nothing beside
    // it.
    EXPECT_NE(ReadAll(target), before);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 2);
}

}  // namespace
