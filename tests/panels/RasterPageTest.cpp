// The raster page of the layer properties dialog by control id, over real raster entries: mixed
// sliders per channel, live changes on the preview's copies only, the signed contrast, the colour
// pick on the unadjusted image, Escape, and OK against Cancel.
#include "panels/layerprops/LayersPropertiesDialog.h"

#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "core/GisMain.h"
#include "foundation/controls/ColorControl.h"
#include "foundation/controls/SliderConrol.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/PlainMap.h"
#include "mapview/RasterMapLayer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using uitest::Ctl;

namespace {

// Every test gets its own folder, one raster file and as many map entries over it as it asks for.
// The entries live in m_entries so that they outlast each dialog a test runs, and the values
// written by OK can be read from them afterwards.
class RasterPageTest : public uitest::EngineUiFixture {
protected:
    QTemporaryDir dir;
    std::vector<std::unique_ptr<CRasterMapLayer>> m_entries;

    void SetUp() override
    {
        EngineUiFixture::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the lines below would run on a half-made fixture.
        if (HasFatalFailure()) return;
        gis->CreateRasterCache();
        // A 40 x 20 RGB raster of one colour, 1 unit pixels from (0, 0) to (40, 20).
        const QString script = u"import sys\nfrom osgeo import gdal\n"
                               "ds = gdal.GetDriverByName('GTiff').Create(sys.argv[1], 40, 20, 3)\n"
                               "ds.SetGeoTransform((0, 1, 0, 20, 0, -1))\n"
                               "for i, v in enumerate((200, 100, 50)): ds.GetRasterBand(i + 1).Fill(v)\n"
                               "ds = None\n"_s;
        // With "-c" the first argument after the script arrives as sys.argv[1]. The call waits for
        // Python, and a start failure or a crash gives a negative code, so it fails here as well.
        ASSERT_EQ(QProcess::execute(u"/usr/bin/python3"_s, {u"-c"_s, script, dir.filePath(u"a.tif"_s)}), 0);
    }
    void TearDown() override
    {
        // The entries were created over the engine's layers, so they are destroyed before those
        // layers are closed.
        m_entries.clear();
        CGeoLayersArray all;
        // The layers are gathered first, so the walk by index is over before the first one closes.
        for (int i = 0; i < gis->GetLayersCount(); ++i) all.append(gis->GetLayer(i));
        if (!all.isEmpty()) gis->DoCloseLayers(&all, false);
        EngineUiFixture::TearDown();
    }
    // Opens the same file again on each call, so two calls give two entries with equal pixels
    // whose settings can differ. The entry belongs to m_entries, and the returned pointer holds
    // until TearDown, even when the vector grows.
    CRasterMapLayer* Raster()
    {
        CRasterGeoLayer* layer = nullptr;
        // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that
        // returns void.
        EXPECT_EQ(gis->OpenRasterLayer(dir.filePath(u"a.tif"_s), &layer), nullptr);
        CRasterMapLayer* e = CRasterMapLayer::sCreate(layer);
        e->m_name = u"a"_s;
        m_entries.emplace_back(e);
        return e;
    }
    // Runs the dialog on the layers; inside acts on it, which is then ended with Cancel unless
    // inside ended it. Whether OK was the end.
    bool Run(const std::vector<CMapLayer*>& layers, std::function<void(CLayersPropertiesDialog&, QWidget*)> inside)
    {
        CLayersPropertiesDialog dialog(nullptr, layers);
        // The action is registered before DoModal, which returns only when the dialog has ended,
        // so inside works on the open dialog.
        uitest::OnModal([&](QWidget* d) {
            inside(dialog, d);
            // Control 2 is Cancel. The click also ends the dialog when an ASSERT in inside fails,
            // since that leaves only the lambda and DoModal would otherwise keep waiting.
            if (d->isVisible()) Ctl<QPushButton>(d, 2)->click();
        });
        return dialog.DoModal() == plat::IDOK;
    }
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
    // signal is sent by hand to reach handlers that listen to it.
    static void Choose(QWidget* d, int id, int index)
    {
        auto* c = Ctl<QComboBox>(d, id);
        c->setCurrentIndex(index);
        emit c->activated(index);
    }
    static CSliderConrol* Slider(QWidget* d, int id) { return Ctl<CSliderConrol>(d, id); }
    // Reads one of the three red values: 0 is the brightness, 1 the contrast, 2 the value behind
    // slider 11197. Red is asked for with 32 and green with 16, which match the bit positions of
    // those channels in m_transparentColor.
    static double Red(const CRasterMapLayer* l, int which)
    {
        double v[3];
        l->GetChannelValues(32, v[0], v[1], v[2]);
        return v[which];
    }
};

}  // namespace

TEST_F(RasterPageTest, RasterOnlySelectionOpensOnTheEnabledRasterPage)
{
    CRasterMapLayer* a = Raster();
    Run({a}, [&](CLayersPropertiesDialog& dialog, QWidget* d) {
        auto* tabs = Ctl<QTabWidget>(d, 11158);
        EXPECT_EQ(tabs->currentIndex(), 1);
        EXPECT_TRUE(tabs->isTabEnabled(1));
        EXPECT_FALSE(tabs->isTabEnabled(0));
        ASSERT_TRUE(dialog.GetPreviewMap());
        EXPECT_EQ(dialog.GetPreviewMap()->GetLayersList().size(), 1u) << "the preview holds the copy";
        EXPECT_NE(dialog.GetRasterCopy(a), a);
        // The preview shows the raster at twenty times the scale that fits its height.
        QWidget* frame = Ctl<QWidget>(d, 11203);
        // The raster is 20 units high, so a frame 200 pixels high fits it at 10 pixels per unit,
        // and twenty times that is 200: the scale equals the frame height.
        EXPECT_NEAR(dialog.GetPreviewMap()->GetViewScale(), frame->height() * 20.0 / 20.0, 1e-9);
        // The view is centred on x = 20, the middle of the raster. A 300 x 200 frame shows 1.5
        // units across, so its left edge is at 20 - 0.75 = 19.25.
        EXPECT_NEAR(dialog.GetPreviewMap()->GetViewXLeftTop(), 20 - frame->width() / (2.0 * frame->height()), 1e-9);
        EXPECT_FALSE(Ctl<QWidget>(d, 11206)->isEnabled()) << "no transparency type: no colour";
        EXPECT_FALSE(Ctl<QWidget>(d, 11238)->isVisible());
    });
}

TEST_F(RasterPageTest, MixedRedBrightnessAndContrastKeepsEachRastersOwn)
{
    CRasterMapLayer* a = Raster();
    CRasterMapLayer* b = Raster();
    // Only the red brightness differs between the two. That makes channel 1 (red) mixed, and
    // channel 0 (all channels) with it, while green and blue agree.
    a->SetRValues(10, 1, 1);
    b->SetRValues(-30, 1, 1);
    const bool ok = Run({a, b}, [&](CLayersPropertiesDialog& dialog, QWidget* d) {
        struct {
            int channel;
            bool mixed;
        } rows[] = {{0, true}, {1, true}, {2, false}, {3, false}, {0, true}};
        // The last row goes back to channel 0, so the contrast set after the loop goes to all
        // channels and not to blue alone.
        for (const auto& row : rows) {
            Choose(d, 11077, row.channel);
            EXPECT_EQ(Slider(d, 11200)->GetMixed(), row.mixed) << row.channel;
            EXPECT_FALSE(Slider(d, 11198)->GetMixed()) << row.channel;
        }
        // End moves the contrast slider to its maximum of 10. The brightness is still mixed and is
        // not touched, so each copy must keep its own.
        QTest::keyClick(Slider(d, 11198), Qt::Key_End);
        EXPECT_DOUBLE_EQ(Slider(d, 11198)->GetValue(), 10);
        EXPECT_NEAR(Red(dialog.GetRasterCopy(a), 0), 10, 0.5);
        EXPECT_NEAR(Red(dialog.GetRasterCopy(b), 0), -30, 0.5);
        EXPECT_NEAR(Red(dialog.GetRasterCopy(a), 1), 10, 0.05);
        EXPECT_NEAR(Red(dialog.GetRasterCopy(b), 1), 10, 0.05);
        EXPECT_DOUBLE_EQ(Red(a, 1), 1) << "the real layer waits for OK";
        Ctl<QPushButton>(d, 1)->click();
    });
    ASSERT_TRUE(ok);
    // The brightness word is stored against the contrast: compare the values.
    EXPECT_NEAR(Red(a, 0), 10, 0.5);
    EXPECT_NEAR(Red(b, 0), -30, 0.5);
    double green[3];
    // Green had the neutral brightness 0 and keeps it, while the contrast of 10 chosen for all
    // channels has reached it too.
    b->GetChannelValues(16, green[0], green[1], green[2]);
    EXPECT_NEAR(green[0], 0, 0.5);
    EXPECT_NEAR(green[1], 10, 0.05);
    EXPECT_NEAR(Red(a, 1), 10, 0.05);
    EXPECT_NEAR(Red(b, 1), 10, 0.05);
}

TEST_F(RasterPageTest, RightClickMakesTheContrastNegative)
{
    CRasterMapLayer* a = Raster();
    const bool ok = Run({a}, [&](CLayersPropertiesDialog& dialog, QWidget* d) {
        CSliderConrol* contrast = Slider(d, 11198);
        QTest::keyClick(contrast, Qt::Key_End);
        // The right click flips the sign and keeps the magnitude: 10 becomes -10.
        QTest::mouseClick(contrast, Qt::RightButton, {}, QPoint(5, 5));
        EXPECT_TRUE(contrast->IsNegative());
        EXPECT_DOUBLE_EQ(contrast->GetValue(), -10);
        double v[3];
        dialog.GetRasterCopy(a)->GetChannelValues(0, v[0], v[1], v[2]);
        EXPECT_NEAR(v[1], -10, 0.05);
        Ctl<QPushButton>(d, 1)->click();
    });
    ASSERT_TRUE(ok);
    EXPECT_NEAR(Red(a, 1), -10, 0.05);
    // Opened again, the slider shows the magnitude with its sign.
    Run({a}, [&](CLayersPropertiesDialog&, QWidget* d) {
        // This dialog starts from the layer's stored values, so the sign has to survive the
        // packing into the contrast word. The value went through that word, hence the tolerance.
        EXPECT_TRUE(Slider(d, 11198)->IsNegative());
        EXPECT_NEAR(Slider(d, 11198)->GetValue(), -10, 0.05);
    });
}

TEST_F(RasterPageTest, CancelLeavesTheLayersAndOkWritesTheLanesAndCacheOnOpen)
{
    CRasterMapLayer* a = Raster();
    CRasterMapLayer* b = Raster();
    // The two entries differ in type and in cache flag, so the page opens with a mixed type and OK
    // has to bring both to the same values.
    b->m_cacheOnOpen = true;
    b->m_transparencyType = 2;
    // Takes a snapshot of the six fields the page can write, so one comparison shows whether
    // Cancel changed any of them.
    const auto lanes = [](const CRasterMapLayer* l) {
        return std::tuple(l->m_brightness, l->m_contrastAlpha, l->m_complementAlpha, l->m_transparentColor,
                          l->m_transparencyType, l->m_cacheOnOpen);
    };
    const auto a0 = lanes(a), b0 = lanes(b);
    // Cancel has to come first: after OK both types are 1, and the checks for a mixed type at the
    // start of the dialog would fail.
    for (const bool ok : {false, true}) {
        const bool ended = Run({a, b}, [&](CLayersPropertiesDialog&, QWidget* d) {
            EXPECT_EQ(Ctl<QComboBox>(d, 11078)->currentText(), GetMixedText()) << "types differ";
            EXPECT_TRUE(Ctl<QWidget>(d, 11206)->isEnabled()) << "mixed type: the colour is on";
            // Home moves a slider to its minimum: -256 for the brightness, 0 for slider 11197.
            QTest::keyClick(Slider(d, 11200), Qt::Key_Home);
            QTest::keyClick(Slider(d, 11197), Qt::Key_Home);
            Choose(d, 11078, 2);  // past the mixed entry: type 1
            EXPECT_NE(Ctl<QComboBox>(d, 11078)->itemText(0), GetMixedText());
            Ctl<CColorControl>(d, 11206)->SetColor(0xFF102030u, false);
            // The mixed entry left the list with the first choice, so type 1 has moved from index
            // 2 to index 1.
            Choose(d, 11078, 1);
            Ctl<QCheckBox>(d, 11210)->setCheckState(Qt::Checked);
            Ctl<QPushButton>(d, ok ? 1 : 2)->click();
        });
        ASSERT_EQ(ended, ok);
        if (!ok) {
            EXPECT_EQ(lanes(a), a0);
            EXPECT_EQ(lanes(b), b0);
        }
    }
    for (CRasterMapLayer* l : {a, b}) {
        // Both entries hold the slider minimum now, whatever they had before.
        EXPECT_NEAR(Red(l, 0), -256, 0.5);
        EXPECT_NEAR(Red(l, 2), 0, 0.01);
        EXPECT_EQ(l->m_transparencyType, 1u);
        // Each 8 bit channel of 0xFF102030 gets a 16 bit lane: 0x10 at bit 32, 0x20 at bit 16,
        // 0x30 at bit 0. The alpha 0xFF is not stored.
        EXPECT_EQ(l->m_transparentColor, 0x0000001000200030ull);
        EXPECT_TRUE(l->m_cacheOnOpen);
    }
    // Reset gives the neutral values to every lane.
    Run({a}, [&](CLayersPropertiesDialog& dialog, QWidget* d) {
        // Reset is pressed with a single channel chosen, to show that it clears the whole
        // brightness word and puts the list back on all channels.
        Choose(d, 11077, 2);
        Ctl<QPushButton>(d, 11196)->click();
        EXPECT_EQ(Ctl<QComboBox>(d, 11077)->currentIndex(), 0);
        EXPECT_EQ(dialog.GetRasterCopy(a)->m_brightness, 0u);
        EXPECT_EQ(dialog.GetRasterCopy(a)->m_contrastAlpha, CRasterMapLayer::kDefaultContrastAlpha);
        Ctl<QPushButton>(d, 11208)->click();  // the file cache: only reads
    });
}

TEST_F(RasterPageTest, PickReadsTheUnadjustedImageAndEscapeRestores)
{
    CRasterMapLayer* a = Raster();
    a->SetAllValues(-150, 1, 1);
    // The packed word is kept, so that the restored state can be compared exactly and not within a
    // tolerance.
    const uint64_t dark = a->m_brightness;
    const bool ok = Run({a}, [&](CLayersPropertiesDialog& dialog, QWidget* d) {
        CRasterMapLayer* copy = dialog.GetRasterCopy(a);
        QWidget* frame = Ctl<QWidget>(d, 11203);
        const QPoint centre = frame->mapToGlobal(frame->rect().center());
        uint32_t shown = 0;
        // Reads the colour shown at a global position, so the test sees what the preview painted
        // and not what the layer stores.
        ASSERT_TRUE(CLayersPropertiesDialog::ReadPixelAt(centre, shown));
        EXPECT_NE(shown, 0xC86432u) << "the darkened raster in the preview";
        // 0x32 is the raster's own blue of 50; a brightness of -150 has to show it darker.
        EXPECT_LT(shown & 0xFF, 0x32u);

        // Escape ends a pick and changes nothing.
        Ctl<QPushButton>(d, 11207)->click();
        ASSERT_TRUE(dialog.IsPicking());
        EXPECT_TRUE(Ctl<QWidget>(d, 11238)->isVisible());
        EXPECT_EQ(copy->m_brightness, 0u) << "neutral while picking";
        QTest::keyClick(d, Qt::Key_Escape);
        EXPECT_FALSE(dialog.IsPicking());
        EXPECT_TRUE(d->isVisible()) << "Escape is consumed by the pick";
        EXPECT_EQ(copy->m_brightness, dark);
        // The type and the colour still have their starting values, so the ended pick left nothing
        // behind.
        EXPECT_EQ(Ctl<QComboBox>(d, 11078)->currentIndex(), 0);
        EXPECT_EQ(Ctl<CColorControl>(d, 11206)->GetColor(), 0xFF000000u);

        // A click takes the unadjusted colour and switches the type from entry 0 to 1.
        Ctl<QPushButton>(d, 11207)->click();
        ASSERT_TRUE(dialog.IsPicking());
        // The pick is followed by the dialog and not by the preview frame, so the point is turned
        // into the dialog's coordinates and the events are sent to it directly.
        const QPointF local = d->mapFromGlobal(QPointF(centre));
        QMouseEvent move(QEvent::MouseMove, local, QPointF(centre), Qt::NoButton, {}, {});
        QApplication::sendEvent(d, &move);
        // The hint has to name the file's colour 200, 100, 50, which is C86432, although the layer
        // is darkened. The text is read as a property, so the test needs no widget class.
        EXPECT_EQ(Ctl<QWidget>(d, 11238)->property("text").toString().contains(u"C86432"_s), true)
            << Ctl<QWidget>(d, 11238)->property("text").toString().toStdString();
        QMouseEvent press(QEvent::MouseButtonPress, local, QPointF(centre), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(d, &press);
        // The press alone ends the pick; no release is sent.
        EXPECT_FALSE(dialog.IsPicking());
        EXPECT_FALSE(Ctl<QWidget>(d, 11238)->isVisible());
        EXPECT_EQ(Ctl<CColorControl>(d, 11206)->GetColor(), 0xFFC86432u);
        EXPECT_EQ(Ctl<QComboBox>(d, 11078)->currentIndex(), 1);
        EXPECT_EQ(copy->m_brightness, dark) << "the darkening is back";
        EXPECT_EQ(copy->m_transparencyType, 1u);
        // The picked 0xC8, 0x64 and 0x32 are in the lanes at bits 32, 16 and 0.
        EXPECT_EQ(copy->m_transparentColor, 0x000000C800640032ull);
        Ctl<QPushButton>(d, 1)->click();
    });
    ASSERT_TRUE(ok);
    // The neutral brightness of the pick must not reach the real layer through OK; only the type
    // and the colour are new.
    EXPECT_EQ(a->m_brightness, dark);
    EXPECT_EQ(a->m_transparencyType, 1u);
}
