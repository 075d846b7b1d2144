// velta-render with map windows: a map built from a layer saved as ".geoFrame", the frame read
// back and drawn at its stored view, and several frames read in order.
#include "core/GisMain.h"
#include "layers/VectorGeoLayer.h"
#include "model/ObjectTestSupport.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorLoader.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Runs the velta-render executable as a separate process and checks its exit code, the pixels of
// its pictures and the frames it saves. SaveSquare writes a one-polygon layer with the engine of
// the test process, and RunTool passes its path on, so both sides meet only through files in a
// temporary directory. The runs of the test build on each other: the frame saved first is read by
// later runs, so their order matters. A code of -1 means that the tool did not finish normally.
struct SRun {
    int code = -1;
    QString out, err;
};

SRun RunTool(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child would otherwise inherit the platform plugin set for the test process; the tool has
    // to start without that help.
    env.remove(u"QT_QPA_PLATFORM"_s);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VELTA_BIN_DIR "/velta-render"), args);
    SRun r;
    // A failed start and a run of more than 60 seconds both end here with code -1 and empty texts,
    // which matches neither of the exit codes the test expects.
    if (!p.waitForFinished(60000)) return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

class MapRenderToolTest : public EngineTest {
protected:
    // A stored layer with one filled square (x0..x1, y0..y1).
    QString SaveSquare(const QTemporaryDir& dir, const QString& name, double x0, double y0, double x1, double y1)
    {
        std::unique_ptr<CVectorGeoLayer> temp(m_gis->CreateTemporaryGeoLayer(name, nullptr));
        EXPECT_NE(temp, nullptr);
        // The unique_ptr deletes the layer when this method returns, so the layer is taken off the
        // engine first.
        m_gis->RemoveLayer(temp.get());
        CVectorObject* o = temp->CreateNewObject(1, nullptr, 1);
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
        p.m_points = {{x0, y0, 0, 0}, {x1, y0, 0, 0}, {x1, y1, 0, 0}, {x0, y1, 0, 0}};
        o->m_primitives.push_back(std::move(p));
        // This exact colour is looked for in the pictures later; without an outline no second
        // colour appears at the edges.
        o->m_style.SetPolyFillStyleSolid(0xFF204080);
        o->m_style.SetPolyLineStyleNone();
        o->m_entry->CalcMinMax();
        const QString base = dir.filePath(name);
        // A null result is success. EXPECT is used because a fatal assertion cannot stand in a
        // function that returns a value.
        EXPECT_EQ(m_gis->GetVectorLoaderObject()->SaveLayerCopyToFile(temp.get(), base, &temp->m_projection), nullptr);
        return base;
    }
};

}  // namespace

TEST_F(MapRenderToolTest, FramesSavedReadAndDrawnAtTheirView)
{
    m_gis->CreateVectorStore();
    QTemporaryDir dir;
    const QString left = SaveSquare(dir, u"left"_s, 0, 0, 50, 100);
    const QString frame = dir.filePath(u"map.geoFrame"_s);
    const QString direct = dir.filePath(u"direct.png"_s);
    // 100 pixels over 100 map units give one pixel per unit, so the square with x from 0 to 50
    // fills the left half of the picture.
    SRun r = RunTool({left, u"--size"_s, u"100x100"_s, u"--extent"_s, u"0,0,100,100"_s, u"-o"_s, direct,
                      u"--save-frame"_s, frame});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QFile f(frame);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_GE(bytes.size(), 2);
    EXPECT_EQ(uchar(bytes[0]), 0xFF);
    EXPECT_EQ(uchar(bytes[1]), 0xFE) << "UTF-16LE with a byte-order mark";
    // The two bytes of the mark are skipped and the rest is halved, as the length counts 16-bit
    // units.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_TRUE(text.contains(u"<GisFrame type=\"CPlainMap\""_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"<ClipRegion>CAAAAAAAAAA=</ClipRegion>"_s));

    // The frame drawn again at its stored view gives the same picture.
    const QString again = dir.filePath(u"again.png"_s);
    r = RunTool({u"--frame"_s, frame, u"--size"_s, u"100x100"_s, u"-o"_s, again});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QImage a = QImage(direct).convertToFormat(QImage::Format_ARGB32);
    const QImage b = QImage(again).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(b.size(), QSize(100, 100));
    EXPECT_EQ(a, b);
    // Two blank pictures would be equal as well, so one pixel inside the square and one beside it
    // are checked too.
    EXPECT_EQ(b.pixel(25, 50), 0xFF204080u);
    EXPECT_EQ(b.pixel(75, 50), 0xFFFFFFFFu);
    // Default size 800 x 600; of several frames the last one is drawn.
    const QString rightBase = SaveSquare(dir, u"right"_s, 50, 0, 100, 100);
    const QString second = dir.filePath(u"second.geoFrame"_s);
    r = RunTool({rightBase, u"--size"_s, u"100x100"_s, u"--extent"_s, u"0,0,100,100"_s, u"--save-frame"_s, second});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QString both = dir.filePath(u"both.png"_s);
    const QString resaved = dir.filePath(u"resaved.geoFrame"_s);
    r = RunTool({u"--frame"_s, frame, u"--frame"_s, second, u"-o"_s, both, u"--save-frame"_s, resaved});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QImage c = QImage(both).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(c.size(), QSize(800, 600));
    // Without a size the picture grows to 800 x 600, yet the same pixels are probed: the stored
    // view keeps its scale and its top left corner, so x 50 to 100 still lies at pixels 50 to 100.
    EXPECT_EQ(c.pixel(75, 50), 0xFF204080u) << "the second frame's layer";
    EXPECT_EQ(c.pixel(25, 50), 0xFFFFFFFFu);
    EXPECT_TRUE(QFile::exists(resaved));
    // Errors: a file that is not a frame, a missing file.
    QFile junk(dir.filePath(u"junk.geoFrame"_s));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // Well-formed XML with a foreign root element, so it is the content that has to be refused.
    junk.write("<Other/>");
    junk.close();
    EXPECT_EQ(RunTool({u"--frame"_s, junk.fileName(), u"-o"_s, both}).code, 1);
    EXPECT_EQ(RunTool({u"--frame"_s, dir.filePath(u"none.geoFrame"_s), u"-o"_s, both}).code, 1);
    // The option stands last and lacks its file name.
    EXPECT_EQ(RunTool({u"--frame"_s}).code, 1);
}
