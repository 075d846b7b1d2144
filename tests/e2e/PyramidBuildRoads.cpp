// Pyramid build roads of the assembled program: menu 5108's dialog builds a ".pyimg" from the
// open map window, which then opens as a raster; the saved window builds again through
// "velta -createPYImage FILE -quit" in a program of its own.
#include "ProgramFixture.h"

#include "core/GisFrameXMLParams.h"
#include "foundation/xml/XmlNode.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/RasterMapLayer.h"
#include "panels/pyramid/WebLayerParams.h"
#include "raster/RasterWeb.h"

#include <QComboBox>
#include <QProcess>
#include <QtEndian>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

class PyramidBuildRoads : public ProgramTest {};

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST_F(PyramidBuildRoads, MenuDialogBuildsFromTheOpenWindowAndTheCommandLineFromItsFile)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 80, 0, 80}});
    openWithDialog(base + u".geoind"_s);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    EXPECT_TRUE(enabled(5108));
    EXPECT_TRUE(menuOffers(5108));

    const QString target = folder() + u"/parcels.pyimg"_s;
    bool shown = false;
    WhenModalNamed(u"11399"_s, [&](QWidget* w) {
        shown = true;
        EXPECT_EQ(w->windowTitle(), u"Создание пирамидального растра"_s);
        auto ctl = [w](int id) { return w->findChild<QWidget*>(QString::number(id)); };
        // The open window as the source; the square follows its layer.
        auto* radio = qobject_cast<QAbstractButton*>(ctl(11653));
        ASSERT_TRUE(radio && radio->isEnabled());
        radio->click();
        EXPECT_EQ(qobject_cast<QLineEdit*>(ctl(11610))->text(), u"100"_s);
        qobject_cast<QLineEdit*>(ctl(11657))->setText(target);
        qobject_cast<QLineEdit*>(ctl(11659))->setText(u"Участки"_s);
        qobject_cast<QLineEdit*>(ctl(11611))->setText(u"3"_s);
        for (auto [id, index] : {std::pair{11662, 1}, std::pair{11637, 0}, std::pair{11638, 0}, std::pair{11639, 1}}) {
            auto* c = qobject_cast<QComboBox*>(ctl(id));
            c->setCurrentIndex(index);
            emit c->activated(index);
        }
        qobject_cast<QAbstractButton*>(ctl(1))->click();
    });
    command(5108);
    Spin(50);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(QFile::exists(target));
    EXPECT_EQ(map->GetLayersCount(), 1) << "the source map is left as it was";

    // The pyramid opens into the map as a raster of 3 levels of 256 pixels.
    openWithDialog(target);
    ASSERT_EQ(activeMap(), map);
    ASSERT_EQ(map->GetLayersCount(), 2);
    auto* entry = dynamic_cast<CRasterMapLayer*>(map->GetLayer(0));
    ASSERT_TRUE(entry && entry->m_rasterLayer);
    auto* reader = dynamic_cast<CRasterWeb*>(entry->m_rasterLayer->GetRaster());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->GetXSize(), 1024u);

    // The window saved to a file, and a parameters file naming it.
    const QString window = folder() + u"/parcels.geoFrame"_s;
    {
        map->GetLayersList().erase(map->GetLayersList().begin());
        SGisFrameXMLParams params;
        params.m_workspacePath = window;
        std::unique_ptr<_tagXMLNode> node(map->ExportToXML(&params));
        ASSERT_TRUE(node && node->SaveToFile(window));
        delete entry;
    }
    SWebLayerParams p;
    p.LayerName = u"Участки"_s;
    p.TargetFileName = folder() + u"/line.pyimg"_s;
    p.FrameFileName = window;
    p.TopLeftPoint = C2DPoint{0, 80};
    p.WidthHeight = 100;
    p.PyramidLevels = 2;
    p.TileSize = 6;
    p.TileType = 1;
    p.DrawBufferSize = 2;
    const QString paramsFile = folder() + u"/line.pyiparams"_s;
    ASSERT_TRUE(p.SaveToFile(paramsFile));
    stop();

    // "velta -createPYImage FILE -quit": the program builds it at start-up and ends.
    QProcess velta;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"XDG_DATA_HOME"_s, folder() + u"/data"_s);
    env.insert(u"XDG_CONFIG_HOME"_s, folder() + u"/config"_s);
    velta.setProcessEnvironment(env);
    velta.start(QStringLiteral(VELTA_BIN_DIR "/velta"), {u"-createPYImage"_s, paramsFile, u"-quit"_s});
    ASSERT_TRUE(velta.waitForStarted());
    ASSERT_TRUE(velta.waitForFinished(120000)) << "the program ends after the build";
    EXPECT_EQ(velta.exitCode(), 0);
    const QByteArray built = ReadAll(p.TargetFileName);
    ASSERT_GE(built.size(), 152);
    EXPECT_EQ(qFromLittleEndian<uint32_t>(built.constData() + 64), 2u);
    EXPECT_EQ(qFromLittleEndian<uint32_t>(built.constData() + 76), 1u);
    // Both levels' top-left tiles show the parcel's fill (0xFF2050A0 in ARGB).
    for (int level = 0; level < 2; ++level) {
        const uint64_t index = qFromLittleEndian<uint64_t>(built.constData() + 152 + 8 * level);
        const uint32_t off = qFromLittleEndian<uint32_t>(built.constData() + index);
        const uint32_t size = qFromLittleEndian<uint32_t>(built.constData() + index + 6);
        ASSERT_GT(size, 0u);
        const QImage tile = QImage::fromData(built.mid(off, size));
        ASSERT_EQ(tile.width(), 64);
        EXPECT_EQ(tile.pixel(32, 32) & 0xFFFFFF, 0x2050A0u) << level;
    }

    // Without a file: the message, and start-up goes on.
    QProcess bare;
    bare.setProcessEnvironment(env);
    bare.start(QStringLiteral(VELTA_BIN_DIR "/velta"), {u"-console"_s, u"-quit"_s, u"-createPYImage"_s});
    ASSERT_TRUE(bare.waitForFinished(120000));
    EXPECT_EQ(bare.exitCode(), 0);
    EXPECT_TRUE(bare.readAllStandardOutput().contains(
        "Error 3 (Invalid param), Command line, -createPYImage must be followed by a parameters file name"));
}
