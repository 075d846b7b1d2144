// The map, cache, miscellaneous, raster-transformer and browser-appearance pages: each loads
// its working copy, and changed controls reach the copy on OK (only the copy).
#include "core/frames/GisFrame.h"
#include "core/settings/AttrBrowserSettings.h"
#include "core/settings/GisSettings.h"
#include "core/settings/MapSettings.h"
#include "core/ui/pages/EngineSettingsPages.h"
#include "core/ui/pages/SettingsDialogPageBrowser.h"
#include "core/ui/pages/SettingsDialogPageGisCache.h"
#include "core/ui/pages/SettingsDialogPageGisMiscs.h"
#include "core/ui/pages/SettingsDialogPageMap.h"
#include "foundation/controls/ColorControl.h"
#include "foundation/xml/XmlNode.h"
#include "layers/GeoLayer.h"

#include "SettingsPagesTestUtil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

using namespace Qt::StringLiterals;
using pagestest::PagesFixture;

namespace {

// Being 64 bits wide, it keeps products such as 5000 * MiB (5242880000) from overflowing.
constexpr uint64_t MiB = 1024 * 1024;

// The working copies are members of the fixture, and work() gets bare pointers to them. Tests can
// thus read what a page stored without asking the page.
struct SettingsPages : PagesFixture {
    CMapSettings map;
    CGisSettings engine;
    CAttrBrowserSettings browser;
    _tagXMLNode raster;

    void SetUp() override
    {
        // The override hides the base set-up, so it has to be called here, and before work() is
        // used.
        PagesFixture::SetUp();
        work()->m_pMapSettings = &map;
        work()->m_pGisSettings = &engine;
        work()->m_pBrowserSettings = &browser;
        work()->m_pRasterSettings = &raster;
    }
    void setText(plat::CDialog& p, int id, const QString& t) { ctl<QLineEdit>(p, id)->setText(t); }
    // Moves the slider first and then sends the scroll message by hand, with the position in the
    // high word and the control in lParam. The page thus finds the same value whether it reads the
    // message or the control. WORD limits positions to 65535.
    void scrollTo(plat::CDialog& p, int id, int position)
    {
        ctl<QSlider>(p, id)->setValue(position);
        p.WindowProc(plat::WM_HSCROLL, plat::MAKEWPARAM(plat::SB_THUMBTRACK, WORD(position)), LPARAM(p.GetDlgItem(id)));
    }
};

// The scale is shown multiplied by 1000: 1.0 appears as "1000", and "2500" is stored as 2.5.
TEST_F(SettingsPages, MapDisplayPageScalesAndKeepsLayoutSwitchExchanged)
{
    map.TargetScale = 1.0;
    map.Layout = true;
    map.DrawObjectsInUidOrder = true;
    map.FramesRedraw = 2;
    auto page = open<CSettingsDialogPageMap>();
    EXPECT_EQ(text(*page, 11251), u"1000");
    EXPECT_EQ(ctl<QComboBox>(*page, 11243)->currentIndex(), 2);
    EXPECT_EQ(ctl<QComboBox>(*page, 11244)->count(), 3);
    // With Layout on, the box is disabled but still shows the stored flag.
    EXPECT_FALSE(ctl<QCheckBox>(*page, 11563)->isEnabled());
    EXPECT_TRUE(ctl<QCheckBox>(*page, 11563)->isChecked());
    auto* background = ctl<CColorControl>(*page, 11250);
    ASSERT_NE(background, nullptr);
    EXPECT_FALSE(background->GetAllowAlpha());

    setText(*page, 11251, u"2500"_s);
    setText(*page, 11246, u"45"_s);
    background->SetColor(0xFF102030);
    page->OnOK();
    EXPECT_TRUE(page->IsExchangeOk());
    EXPECT_DOUBLE_EQ(map.TargetScale, 2.5);
    EXPECT_EQ(map.ObjectPrintReserve, 45);
    EXPECT_EQ(map.BackgroundColor, 0xFF102030u);
    // The disabled box takes part in the exchange on OK, so the flag keeps its value instead of
    // falling back to false.
    EXPECT_TRUE(map.DrawObjectsInUidOrder);
}

// A map frame with one layer, whose system the chooser is offered.
struct OneLayer : CGeoLayer {
    explicit OneLayer(CGisMain* gis) : CGeoLayer(gis) {}
    // The bounds stay as the caller passed them; the test needs the layer merely as an identity to
    // compare.
    CGisError* CalcBounds(CVectorPoint&, CVectorPoint&) override { return nullptr; }
    void AppendXMLForReference(_tagXMLNode*, SGisFrameXMLParams*) override {}
};
// Stub frame in which GetGeoLayers is the override that matters. The layer is borrowed and must
// outlive the frame, which is why the test declares it first.
struct LayerFrame : CGisFrame {
    CGeoLayer* layer;
    LayerFrame(CGisMain* gis, CGeoLayer* l) : CGisFrame(gis, new CGisFrameSettings, u"Карта"_s), layer(l) { m_type = 1; }
    QString GetRuntimeClassName() const override { return u"LayerFrame"_s; }
    void FullRedraw() override {}
    CGisFrame* CloneThisFrame() override { return nullptr; }
    bool CreateFrameWindow(QWidget*) override { return false; }
    void DrawIntoTarget(const RECT&, CVectorRenderer*, double, double, double, double) override {}
    void InternalUpdateData() override {}
    void OnLayersClosing(CGeoLayersArray*) override {}
    void OnLayersReverting(CGeoLayersArray*) override {}
    // Appends, so entries already in the caller's list stay there.
    void GetGeoLayers(CGeoLayersArray* layers) override { layers->append(layer); }
};

TEST_F(SettingsPages, MapProjectionIsTakenOnlyWhenChosen)
{
    OneLayer layer(gis.get());
    LayerFrame frame(gis.get(), &layer);
    CGeoProjectionNamed chosen;
    chosen.m_type = 3;
    chosen.SetName(u"Зона 7"_s);
    // Captured by reference, so the same chooser cancels on the first click and accepts on the
    // second.
    intptr_t answer = plat::IDCANCEL;
    QList<CGeoLayer*> offered;
    // The chooser is set through a static call and refers to locals of this test; it has to be
    // cleared before they go out of scope.
    CSettingsDialogPageMap::SetProjectionChooser([&](QWidget*, CGeoProjectionNamed& p, CGeoLayersArray* layers) {
        offered = *layers;
        // The projection is written on OK alone, as a real chooser would do it.
        if (answer == plat::IDOK) p = chosen;
        return answer;
    });
    auto page = open<CSettingsDialogPageMap>();
    const QString before = text(*page, 11272);
    ctl<QPushButton>(*page, 11273)->click();
    EXPECT_TRUE(offered.isEmpty()) << "no frame: no layers";
    EXPECT_EQ(text(*page, 11272), before);
    EXPECT_EQ(map.MapProjection.m_type, CGeoProjectionNamed().m_type);
    // Set while the page is already open: the page looks up the frame at the click, not when it is
    // created.
    work()->m_pFrame = &frame;
    answer = plat::IDOK;
    ctl<QPushButton>(*page, 11273)->click();
    EXPECT_EQ(offered, QList<CGeoLayer*>{&layer});
    EXPECT_EQ(text(*page, 11272), u"Зона 7");
    // The chosen projection is in the working copy right after the click, without OnOK.
    EXPECT_EQ(map.MapProjection.m_type, 3);
    CSettingsDialogPageMap::SetProjectionChooser({});
    // The frame is a local, so the shared data must not keep pointing at it.
    work()->m_pFrame = nullptr;
}

// Control ids are unique within a page, not across pages: 11243 is an edit field here but a combo
// box on the display page, and 11272 is the font name here but the projection text there.
TEST_F(SettingsPages, MapSelectionBehaviourAndGridPagesStoreTheirControls)
{
    auto p2 = open<CSettingsDialogPageMap2>();
    EXPECT_EQ(text(*p2, 11256), u"300");
    setText(*p2, 11256, u"450"_s);
    setText(*p2, 11243, u"5.5"_s);
    p2->OnOK();
    EXPECT_EQ(map.DelayBeforeBeginMoving, 450u);
    EXPECT_FLOAT_EQ(map.MaximalDistanceToLine, 5.5f);

    auto p3 = open<CSettingsDialogPageMap3>();
    EXPECT_EQ(ctl<QComboBox>(*p3, 11264)->count(), 3);
    ctl<QComboBox>(*p3, 11264)->setCurrentIndex(2);
    ctl<QCheckBox>(*p3, 11257)->setChecked(false);
    p3->OnOK();
    EXPECT_EQ(map.SnapMode, 2);
    EXPECT_FALSE(map.AutoScrollEnabled);

    auto p4 = open<CSettingsDialogPageMap4>();
    auto* grid = ctl<CColorControl>(*p4, 11270);
    ASSERT_NE(grid, nullptr);
    // Unlike the map background, the grid colour may be translucent, so the 0x40 in the top byte
    // has to survive the exchange.
    EXPECT_TRUE(grid->GetAllowAlpha());
    EXPECT_EQ(grid->GetColor(), map.GridColor);
    grid->SetColor(0x40112233);
    setText(*p4, 11272, u"Courier New"_s);
    setText(*p4, 11266, u"-12.5"_s);
    p4->OnOK();
    EXPECT_EQ(map.GridColor, 0x40112233u);
    EXPECT_EQ(map.GridFontFace, u"Courier New");
    EXPECT_DOUBLE_EQ(map.GridZeroPoint.y, -12.5);
}

TEST_F(SettingsPages, MapLayoutPageWorkAreaSliderAndPrinterPaper)
{
    // Lengths are shown multiplied by 1000, so 0.19 appears as "190", and "210" comes back as
    // 0.21. The page number size is a fraction shown in percent: 0.2 puts the slider at 20.
    map.WorkArea = {0.19, 0.277};
    map.UsePrinterPaperSize = true;
    map.PageNumbersSize = 0.2f;
    auto page = open<CSettingsDialogPageMap5>();
    EXPECT_EQ(text(*page, 11274), u"190");
    EXPECT_EQ(text(*page, 11275), u"277");
    EXPECT_FALSE(ctl<QLineEdit>(*page, 11274)->isEnabled());
    EXPECT_EQ(ctl<QSlider>(*page, 11317)->value(), 20);
    EXPECT_EQ(text(*page, 11316), u"20 %");
    EXPECT_FALSE(ctl<CColorControl>(*page, 11276)->GetAllowAlpha());
    EXPECT_TRUE(ctl<CColorControl>(*page, 11279)->GetAllowAlpha());

    // Uses click() because setChecked() would not emit the clicked signal. Clearing the box
    // enables both size fields.
    ctl<QCheckBox>(*page, 11319)->click();
    EXPECT_TRUE(ctl<QLineEdit>(*page, 11274)->isEnabled());
    EXPECT_TRUE(ctl<QLineEdit>(*page, 11275)->isEnabled());

    // The slider writes to the copy at once, 35 / 100 = 0.35, while the size field waits for OnOK.
    scrollTo(*page, 11317, 35);
    EXPECT_FLOAT_EQ(map.PageNumbersSize, 0.35f);
    EXPECT_EQ(text(*page, 11316), u"35 %");

    setText(*page, 11274, u"210"_s);
    page->OnOK();
    EXPECT_DOUBLE_EQ(map.WorkArea.x, 0.21);
    EXPECT_FALSE(map.UsePrinterPaperSize);
}

TEST_F(SettingsPages, CachePagePositionsLabelsAndSteps)
{
    // vectorAfter is the limit found in the working copy once the page is open. It can differ from
    // vector, because opening the page already moves the limit to the step shown.
    struct Case {
        uint64_t vector, raster;
        int vectorPos, rasterPos;
        uint64_t vectorAfter;
        const char16_t* vectorLabel;
    };
    // Up to 32 MiB, vector position n stands for 128 << n bytes: 128 << 17 is 16 MiB and 128 << 18
    // is 32 MiB. The raster slider starts at 1 MiB, so 1 MiB << 4 is 16 MiB. A limit between two
    // steps goes to the upper one, 24 MiB to 32 MiB. The value 1 << 40 ends at 1024 MiB; cut to 32
    // bits it would be 0 and land on the first position.
    const Case cases[] = {
        {16 * MiB, 16 * MiB, 17, 4, 16 * MiB, u"16 Mb"},
        {32 * MiB, 32 * MiB, 18, 5, 32 * MiB, u"32 Mb"},
        {24 * MiB, 1 * MiB, 18, 0, 32 * MiB, u"32 Mb"},  // between two steps: the step shown
        {128, 1 * MiB, 0, 0, 128, u"128 b"},
        {0, 0, 0, 0, 128, u"128 b"},  // a zero limit sits at the first position
        {uint64_t(1) << 40, uint64_t(1) << 40, 80, 67, 1024 * MiB, u"1024 Mb"},  // 64-bit sizes
    };
    for (const Case& c : cases) {
        engine.VectorCacheSize = c.vector;
        engine.RasterCacheSize = c.raster;
        // Reset on each pass, because the page opened before has raised it to 8 MiB, the smallest
        // value it shows for a zero limit.
        engine.VectorLoaderMappingSize = 0;
        auto page = open<CSettingsDialogPageGisCache>();
        SCOPED_TRACE(c.vector);
        EXPECT_EQ(ctl<QSlider>(*page, 11302)->value(), c.vectorPos);
        EXPECT_EQ(ctl<QSlider>(*page, 11312)->value(), c.rasterPos);
        EXPECT_EQ(engine.VectorCacheSize, c.vectorAfter);
        EXPECT_EQ(text(*page, 11303), QString::fromUtf16(c.vectorLabel));
        EXPECT_EQ(engine.VectorLoaderMappingSize, 8 * MiB);
        EXPECT_EQ(text(*page, 11305), u"8 Mb");
    }
    auto page = open<CSettingsDialogPageGisCache>();
    // 128 << 3 is 1024 bytes, and for the raster slider below 1 MiB << 5 is 32 MiB.
    scrollTo(*page, 11302, 3);
    EXPECT_EQ(engine.VectorCacheSize, 1024u);
    EXPECT_EQ(text(*page, 11303), u"1 Kb");
    scrollTo(*page, 11312, 5);
    EXPECT_EQ(engine.RasterCacheSize, 32 * MiB);
    // This cache is limited by a plain number, so the position is stored unchanged and shown
    // without a unit.
    scrollTo(*page, 11310, 700);
    EXPECT_EQ(engine.StyleBrushCacheSize, 700u);
    EXPECT_EQ(text(*page, 11311), u"700");
    scrollTo(*page, 11316, 63);
    EXPECT_EQ(engine.RasterElementCacheSize, 1 * MiB);
}

// The unit is chosen before rounding. 1048575 is one byte short of a MiB and so stays in Kb, where
// 1023.999 is rounded to 1024. There is no unit above Mb, hence "1024 Mb".
TEST_F(SettingsPages, CacheSizeTexts)
{
    EXPECT_EQ(CSettingsDialogPageGisCache::SizeToString(1023), u"1023 b");
    EXPECT_EQ(CSettingsDialogPageGisCache::SizeToString(1536), u"1.5 Kb");
    EXPECT_EQ(CSettingsDialogPageGisCache::SizeToString(1024 * MiB), u"1024 Mb");
    EXPECT_EQ(CSettingsDialogPageGisCache::SizeToString(1048575), u"1024 Kb");
}

TEST_F(SettingsPages, MiscsPageTemporaryFolderWriteTestAndIntervals)
{
    QTemporaryDir folder;
    const QString old = engine.TemporaryPath;
    auto page = open<CSettingsDialogPageGisMiscs>();
    EXPECT_EQ(text(*page, 11310), old);

    // A folder that does not exist is refused, and both the copy and the field keep the old path.
    EXPECT_FALSE(page->CheckAndSetTempDir(folder.path() + u"/missing/"_s));
    EXPECT_EQ(engine.TemporaryPath, old);
    EXPECT_EQ(text(*page, 11310), old);

    // The chosen path has no trailing slash; the page adds one before storing and showing it.
    page->OnFolderChosen(folder.path());
    EXPECT_EQ(engine.TemporaryPath, folder.path() + u"/"_s);
    EXPECT_EQ(text(*page, 11310), folder.path() + u"/"_s);
    // Trying the folder means creating a file in it, which has to be gone again afterwards.
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty()) << "the test file stays";

    // The button puts the system folder into the copy at once, whereas the interval and the check
    // box below are stored by OnOK.
    ctl<QPushButton>(*page, 11311)->click();
    EXPECT_EQ(engine.TemporaryPath, CGisSettings::SystemTemporaryPath());

    setText(*page, 11312, u"1500"_s);
    ctl<QCheckBox>(*page, 11316)->setChecked(true);
    page->OnOK();
    EXPECT_EQ(engine.LayerUpdateCheckInterval, 1500u);
    EXPECT_TRUE(engine.UnloadOracleDllWhenFinished);
}

TEST_F(SettingsPages, RasterTransformerPageSwapsCornersAndKeepsLimitsIn64Bits)
{
    SRasterTransformerPageValues v;
    v.superSampling = 1;
    v.pixelSize = 0;
    v.croppingType = 2;
    v.MinPoint = {10, 20};
    v.MaxPoint = {30, 40};
    v.SwapCoordinates = false;
    // The field shows whole MiB, so the extra 512 KiB are dropped from the text and "256" appears.
    v.memoryLimit1 = int64_t(256) * MiB + 512 * 1024;  // not a whole number of MiB
    v.Save(&raster);
    // A child that is not among the page's values; it has to come through the save untouched.
    raster.AppendChild(u"Name"_s, u"kept"_s);

    auto page = open<CSettingsDialogPageRTransformer>();
    EXPECT_EQ(ctl<QComboBox>(*page, 11641)->currentIndex(), 0);
    EXPECT_TRUE(ctl<QLineEdit>(*page, 11640)->isEnabled());
    EXPECT_TRUE(ctl<QLineEdit>(*page, 11644)->isEnabled());
    EXPECT_EQ(text(*page, 11644), u"10");
    EXPECT_EQ(text(*page, 11645), u"20");
    EXPECT_EQ(text(*page, 11649), u"256");

    // Swapping exchanges the texts of the two fields but not the stored point: the first field now
    // shows y, while MinPoint stays (10, 20). The switch itself reaches the node at once, before
    // OnOK.
    ctl<QCheckBox>(*page, 11651)->click();
    EXPECT_EQ(text(*page, 11644), u"20");
    EXPECT_EQ(text(*page, 11645), u"10");
    SRasterTransformerPageValues stored;
    stored.Load(&raster);
    EXPECT_TRUE(stored.SwapCoordinates);
    EXPECT_DOUBLE_EQ(stored.MinPoint.x, 10);
    EXPECT_DOUBLE_EQ(stored.MinPoint.y, 20);

    ctl<QComboBox>(*page, 11643)->setCurrentIndex(0);
    // The selection change is announced by hand, as in scrollTo. With cropping type 0 the corner
    // fields have no use and are disabled.
    page->WindowProc(WM_COMMAND, plat::MAKEWPARAM(11643, plat::CBN_SELCHANGE), 0);
    EXPECT_FALSE(ctl<QLineEdit>(*page, 11644)->isEnabled());

    setText(*page, 11649, u"300"_s);
    setText(*page, 11650, u"5000"_s);
    ctl<CColorControl>(*page, 11648)->SetColor(0xFF00FF00);
    page->OnOK();
    // Cleared first, so values from the earlier Load cannot pass for newly stored ones.
    stored = {};
    stored.Load(&raster);
    EXPECT_EQ(stored.memoryLimit1, 314572800);
    // 5000 MiB is 5242880000 bytes, more than 32 bits can hold; 300 MiB above is 314572800.
    EXPECT_EQ(stored.memoryLimit2, int64_t(5000) * int64_t(MiB));
    EXPECT_EQ(stored.BackgroundColor, 0xFF00FF00u);
    EXPECT_EQ(stored.superSampling, 1);
    EXPECT_EQ(stored.croppingType, 0);
    EXPECT_EQ(raster.GetChildCount(), 4) << "only the edited children are written";
    EXPECT_EQ(*raster.GetChildValue(u"Name"), u"kept");
}

TEST_F(SettingsPages, BrowserAppearancePageColoursBordersAndFonts)
{
    browser.TargetDPI = 120;
    auto page = open<CSettingsDialogPageBrowser>();
    EXPECT_EQ(text(*page, 11353), u"120");
    auto* header = ctl<CColorControl>(*page, 11379);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->GetColor(), browser.m_headerFont.color);
    EXPECT_TRUE(header->GetAllowAlpha());
    header->SetColor(0x80FF0000);
    setText(*page, 11359, u"1.5"_s);
    ctl<QCheckBox>(*page, 11357)->setChecked(true);

    CSettingsDialogPageBrowser::SFontDescription seen;
    // Stands in for the font dialog: it records the description offered and returns a choice. It
    // captures seen by reference and so is cleared right after the click.
    CSettingsDialogPageBrowser::SetFontChooser([&](QWidget*, const auto& d, auto& chosen) {
        seen = d;
        chosen.pointSizeTenths = 145;
        chosen.faceName = u"Liberation Serif"_s;
        chosen.weight = 700;
        chosen.italic = true;
        return true;
    });
    ctl<QPushButton>(*page, 11367)->click();
    CSettingsDialogPageBrowser::SetFontChooser({});
    EXPECT_EQ(seen.faceName, u"Calibri");
    EXPECT_EQ(seen.weight, 400);
    // Sizes are chosen in tenths of a point, so 145 gives 14.5. The font is in the copy before
    // OnOK.
    EXPECT_FLOAT_EQ(browser.m_tableFont.size, 14.5f);
    EXPECT_EQ(browser.m_tableFont.faceName, u"Liberation Serif");
    // The style is a set of bits: 1 for bold, from weight 700, plus 2 for italic.
    EXPECT_EQ(browser.m_tableFont.style, 3);

    page->OnOK();
    EXPECT_EQ(browser.m_headerFont.color, 0x80FF0000u);
    EXPECT_FLOAT_EQ(browser.m_headerLineWidth, 1.5f);
    EXPECT_TRUE(browser.m_drawTextBorder);
}

TEST_F(SettingsPages, BrowserFontDescriptionAndChosenWeights)
{
    // Style 1 | 4 means bold and underlined. The height is 12 points at 96 DPI: 12 * 96 / 72 = 16
    // pixels.
    CAttrBrowserSettings::FontStyle f{u"Arial"_s, 12.0f, 1 | 4, 0xFF000000};
    const auto d = CSettingsDialogPageBrowser::DescribeFont(f, 96);
    EXPECT_EQ(d.height, 16);
    EXPECT_EQ(d.weight, 700);
    EXPECT_TRUE(d.underline);
    EXPECT_FALSE(d.italic);
    for (int weight : {600, 700, 800}) {
        CSettingsDialogPageBrowser::SFontChoice c;
        c.pointSizeTenths = 105;
        c.faceName = u"Arial"_s;
        c.weight = weight;
        CSettingsDialogPageBrowser::TakeFontChoice(f, c);
        // Of these weights, 700 alone counts as bold. The style is built anew from the choice, so
        // the underline bit of the initial 1 | 4 is gone after the first pass. The colour stays,
        // as the choice does not set one.
        EXPECT_EQ(f.style, weight == 700 ? 1 : 0) << weight;
        EXPECT_EQ(f.color, 0xFF000000u);
    }
}

// Through the settings dialog itself: the page edits the copy, OK hands it back, the caller's
// object stays as it was until the caller assigns the copy.
TEST_F(SettingsPages, DialogWithMapSettingsStoresTheCopyOnOK)
{
    RegisterEngineSettingsPages();
    CMapSettings live;
    live.TargetScale = 1.0;
    CSettingsDialog::CSettingsData data;
    data.m_pMapSettings = &live;
    CSettingsDialog dlg(&host, &data);
    QString shown;
    // Has to be in place before DoModal, which does not return until the dialog is closed. The
    // callback finds widgets by object name, which is the control id as text; "1" is the OK
    // button.
    uitest::OnModal([&](QWidget* w) {
        QWidget* pageWidget = w->findChild<QWidget*>(u"10168"_s);
        ASSERT_NE(pageWidget, nullptr);
        auto* scale = pageWidget->findChild<QLineEdit*>(u"11251"_s);
        ASSERT_NE(scale, nullptr);
        shown = scale->text();
        scale->setText(u"500"_s);
        w->findChild<QPushButton*>(u"1"_s)->click();
    });
    ASSERT_EQ(dlg.DoModal(), plat::IDOK);
    EXPECT_EQ(shown, u"1000");
    ASSERT_NE(dlg.GetSettingsData()->m_pMapSettings, nullptr);
    // "500" divided by 1000 gives 0.5 in the dialog's own copy, while live still holds 1.0.
    EXPECT_DOUBLE_EQ(dlg.GetSettingsData()->m_pMapSettings->TargetScale, 0.5);
    EXPECT_DOUBLE_EQ(live.TargetScale, 1.0);
}

}  // namespace
