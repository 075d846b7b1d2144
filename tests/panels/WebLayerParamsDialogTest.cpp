// The pyramid raster dialog driven by control id: the OK refusals in their order and a build,
// the tile-type dependent controls, the level limit, Cancel remembering the values, both handles
// of the preview's square dragged, the square and view buttons, and the sources it offers.
#include "panels/pyramid/WebLayerParamsDialog.h"

#include "panels/AttrBrowser.h"
#include "layers/VectorGeoLayer.h"

#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "core/GisFrameXMLParams.h"
#include "core/settings/MapSettings.h"
#include "foundation/xml/XmlNode.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/RasterMapLayer.h"
#include "mapview/WindowlessMap.h"
#include "model/store/VectorLayerStorage.h"
#include "platform/text/TextUtil.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

using D = CWebLayerParamsDialog;

// Each test starts with a saved window file and no open layers, so the layer counts seen in a test
// come from the dialog or from what the test itself opened.
class WebLayerParamsDialogTest : public uitest::EngineUiFixture {
protected:
    void SetUp() override
    {
        EngineUiFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure has
        // to be tested here before the engine is used.
        if (HasFatalFailure()) return;
        gis->CreateStandardStyleCatalog();
        gis->CreateVectorStore();
        gis->CreateRasterCache();
        CGeoLayer::sm_openers.openRasterFromXML = &CRasterGeoLayer::OpenFromXML;
        CGeoLayer::sm_openers.createStorageFromXML = [](_tagXMLNode* node, SGisFrameXMLParams* params) -> CVectorLayerStorage* {
            return CVectorLayerStorageFile::CreateFromXML(node, params);
        };
        // The dialog remembers its last values in this static, and another test's values would
        // change what the controls start with.
        D::sm_defaultParams.reset();
        ASSERT_EQ(QProcess::execute(u"/usr/bin/python3"_s,
                                    {QStringLiteral(VELTA_TEST_DATA "/raster/make_pyramid_source.py"), dir.path()}),
                  0);
        // A saved map window over the raster; nothing of it stays open.
        CRasterGeoLayer* raster = nullptr;
        ASSERT_EQ(gis->OpenRasterLayer(dir.filePath(u"src.tif"_s), &raster), nullptr);
        {
            // The inner scope destroys the map before CloseAll() closes the raster it shows.
            CWindowlessMap map(gis.get());
            map.AddEntry(CRasterMapLayer::sCreate(raster));
            m_frame = dir.filePath(u"src.geoFrame"_s);
            SGisFrameXMLParams params;
            params.m_workspacePath = m_frame;
            std::unique_ptr<_tagXMLNode> node(map.ExportToXML(&params));
            ASSERT_TRUE(node && node->SaveToFile(m_frame));
        }
        CloseAll();
    }
    void TearDown() override
    {
        // The window goes first because it shows the layers closed next; the base TearDown comes
        // last, since closing layers still needs the engine.
        m_window.reset();
        CloseAll();
        D::sm_defaultParams.reset();
        CGeoLayer::sm_openers = {};
        EngineUiFixture::TearDown();
    }
    void CloseAll()
    {
        CGeoLayersArray all;
        // The list is copied before closing, as the engine's own list changes while layers close.
        for (int i = 0; i < gis->GetLayersCount(); ++i) all.append(gis->GetLayer(i));
        if (!all.isEmpty()) gis->DoCloseLayers(&all, false);
    }
    // An open map window over the raster, listed in the engine.
    void OpenWindow()
    {
        CRasterGeoLayer* raster = nullptr;
        ASSERT_EQ(gis->OpenRasterLayer(dir.filePath(u"src.tif"_s), &raster), nullptr);
        m_window = std::make_unique<CWindowlessMap>(gis.get());
        m_window->SetName(u"Окно"_s);
        m_window->AddEntry(CRasterMapLayer::sCreate(raster));
        // Listed so that the dialog can offer the window as a source; the test keeps ownership and
        // destroys it in TearDown.
        gis->AddGisFrame(m_window.get());
    }
    // Runs the dialog; inside runs while it is shown, then the dialog is ended with Cancel unless
    // inside ended it.
    int Run(std::function<void(D&, QWidget*)> inside, SWebLayerParams* params = nullptr)
    {
        // With null params the dialog starts from its remembered or default values; otherwise from
        // the caller's set.
        D dialog(nullptr, params);
        // Registered before DoModal(), which does not return until the dialog is ended, so the
        // callback has to be in place by then.
        uitest::OnModal([&](QWidget* w) {
            inside(dialog, w);
            // A failed ASSERT inside the callback returns from that callback alone, so this line
            // still ends the dialog and the test cannot hang. After an accepted OK the widget is
            // hidden and Cancel is not sent.
            if (w->isVisible()) dialog.OnCancel();
        });
        return int(dialog.DoModal());
    }
    static void Click(QWidget* d, int id) { uitest::Ctl<QAbstractButton>(d, id)->click(); }
    static void Type(QWidget* d, int id, const QString& text) { uitest::Ctl<QLineEdit>(d, id)->setText(text); }
    // Controls carry their numeric id as object name, which is how they are found here.
    static QString Text(QWidget* d, int id) { return plat::GetWindowText(d->findChild<QWidget*>(QString::number(id))); }
    static void Select(QWidget* d, int id, int index)
    {
        auto* c = uitest::Ctl<QComboBox>(d, id);
        c->setCurrentIndex(index);
        // setCurrentIndex() does not emit activated, which Qt sends for a user's choice, so it is
        // emitted by hand to reach the dialog's handler.
        emit c->activated(index);
    }
    static bool Enabled(QWidget* d, int id) { return d->findChild<QWidget*>(QString::number(id))->isEnabled(); }

    QTemporaryDir dir;
    QString m_frame;
    std::unique_ptr<CWindowlessMap> m_window;
};

TEST_F(WebLayerParamsDialogTest, OkRefusalsInOrderThenTheBuild)
{
    const QString target = dir.filePath(u"out.pyimg"_s);
    const int rc = Run([&](D& d, QWidget* w) {
        // No map window is open: only the frame file can be the source.
        EXPECT_FALSE(Enabled(w, D::IDC_SOURCE_WINDOW_RADIO));
        EXPECT_EQ(uitest::Ctl<QComboBox>(w, D::IDC_TILE_TYPE)->count(), 4);
        // Index 3 is 2048 pixels, exponent 11; index 0, used for the build below, is 256 pixels,
        // exponent 8.
        EXPECT_EQ(uitest::Ctl<QComboBox>(w, D::IDC_TILE_SIZE)->itemText(3), u"2048x2048"_s);
        EXPECT_EQ(uitest::Ctl<QComboBox>(w, D::IDC_BUFFER)->itemText(4), u"64x64 тайлов"_s);
        EXPECT_EQ(uitest::Ctl<QComboBox>(w, D::IDC_METHOD)->itemText(1), u"Самый детальный уровень"_s);
        // Id 1 is OK. This first press has no source to work with; each later press has one more
        // problem solved, so the messages come out in the order of the checks.
        Click(w, 1);
        // The path is typed before the radio button is clicked, because the click is what opens
        // the file.
        Type(w, D::IDC_FRAME_FILE, m_frame);
        Click(w, D::IDC_SOURCE_FILE_RADIO);
        ASSERT_NE(d.GetPreview(), nullptr);
        EXPECT_EQ(gis->GetLayersCount(), 1) << "the frame file's raster is open for the preview";
        // The square follows the layers and the size text the levels and tile size.
        EXPECT_DOUBLE_EQ(d.GetParams().TopLeftPoint.x, 1000);
        EXPECT_DOUBLE_EQ(d.GetParams().TopLeftPoint.y, 2512);
        EXPECT_DOUBLE_EQ(d.GetParams().WidthHeight, 512);
        EXPECT_EQ(Text(w, D::IDC_X), u"1000"_s);
        // 512 map units over 2048 pixels make 0.25 per pixel.
        EXPECT_EQ(Text(w, D::IDC_DIMENSIONS), u"2048x2048 px, 1 px = 0.250000 метров"_s);
        Click(w, 1);
        Type(w, D::IDC_TARGET, target);
        Click(w, 1);
        Type(w, D::IDC_LAYER_NAME, u"Пирамида"_s);
        // Tiles of 2048 pixels with this buffer choice are too large together, which gives the
        // fourth refusal; the dialog must stay open after it.
        Select(w, D::IDC_TILE_SIZE, 3);
        Select(w, D::IDC_BUFFER, 2);
        Click(w, 1);
        EXPECT_TRUE(w->isVisible());
        // Back to a combination that fits: three levels of 256-pixel tiles, a finest level of 1024
        // pixels. This time OK builds and closes the dialog.
        Select(w, D::IDC_TILE_SIZE, 0);
        Select(w, D::IDC_BUFFER, 0);
        Type(w, D::IDC_LEVELS, u"3"_s);
        Select(w, D::IDC_TILE_TYPE, 1);
        Click(w, 1);
    });
    EXPECT_EQ(rc, plat::IDOK);
    // Exactly four messages in this order, so the fifth press raised none.
    EXPECT_EQ(messages, (QStringList{u"Не выбраны исходные данные"_s, u"Не задан файл результата"_s, u"Не задано имя слоя"_s,
                                     u"Размер буфера рисования слишком велик для данного размера тайла"_s}));
    EXPECT_EQ(gis->GetLayersCount(), 0) << "the preview's layers are closed with the dialog";
    // The build: 3 levels of 256-pixel PNG tiles over the square.
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray header = f.read(152);
    ASSERT_EQ(header.size(), 152);
    EXPECT_EQ(qFromLittleEndian<uint32_t>(header.constData() + 64), 3u);
    // The tile side is stored as an exponent, 2^8 = 256; the type below is 2 for combo index 1, as
    // stored types start at 1.
    EXPECT_EQ(qFromLittleEndian<uint32_t>(header.constData() + 68), 8u);
    EXPECT_EQ(qFromLittleEndian<uint32_t>(header.constData() + 76), 2u);
    EXPECT_EQ(qFromLittleEndian<double>(header.constData() + 104), 512.0);
    // The values come back in the next dialog.
    ASSERT_NE(D::sm_defaultParams, nullptr);
    EXPECT_EQ(D::sm_defaultParams->TargetFileName, target);
}

TEST_F(WebLayerParamsDialogTest, TileTypeControlsLevelLimitAndCancel)
{
    Run([&](D& d, QWidget* w) {
        const struct {
            int type;
            bool quality, alpha;
        } rows[] = {{0, false, false}, {1, false, true}, {2, false, false}, {3, true, false}};
        // Quality belongs to JPEG, index 3, and transparency to PNG, index 1; BMP and TIFF have
        // neither.
        for (const auto& r : rows) {
            Select(w, D::IDC_TILE_TYPE, r.type);
            EXPECT_EQ(Enabled(w, D::IDC_QUALITY), r.quality) << r.type;
            EXPECT_EQ(Enabled(w, D::IDC_ALPHA), r.alpha) << r.type;
        }
        // JPEG with the check box set: reading the controls clears bit 0.
        uitest::Ctl<QAbstractButton>(w, D::IDC_ALPHA)->setChecked(true);
        d.UpdateData(true);
        EXPECT_EQ(d.GetParams().Flags & 1, 0);
        Select(w, D::IDC_TILE_TYPE, 1);
        d.UpdateData(true);
        EXPECT_EQ(d.GetParams().Flags & 1, 1);
        Type(w, D::IDC_LEVELS, u"30"_s);
        d.UpdateData(true);
        // The typed 30 is cut to 24 when the controls are read.
        EXPECT_EQ(d.GetParams().PyramidLevels, 24);
        // The spin keeps to 3 .. 20.
        Type(w, D::IDC_LEVELS, u"20"_s);
        // At 20 the up button has no effect, although typing may go as far as 24.
        for (QObject* b : w->findChild<QWidget*>(QString::number(D::IDC_LEVELS_SPIN))->children())
            if (b->objectName() == u"up") static_cast<QAbstractButton*>(b)->click();
        EXPECT_EQ(Text(w, D::IDC_LEVELS), u"20"_s);
        // A number half typed gives no error box.
        Type(w, D::IDC_SIDE, u"-"_s);
        Type(w, D::IDC_SIDE, u""_s);
        EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
        // A complete number is left in the field before the dialog closes.
        Type(w, D::IDC_SIDE, u"25"_s);
        Type(w, D::IDC_LAYER_NAME, u"Запомнено"_s);
        Type(w, D::IDC_QUALITY, u"75"_s);
        // Id 2 is Cancel, which builds nothing but must still store the values.
        Click(w, 2);
    });
    ASSERT_NE(D::sm_defaultParams, nullptr);
    EXPECT_EQ(D::sm_defaultParams->LayerName, u"Запомнено"_s);
    Run([&](D&, QWidget* w) {
        EXPECT_EQ(Text(w, D::IDC_LAYER_NAME), u"Запомнено"_s);
        EXPECT_EQ(Text(w, D::IDC_QUALITY), u"75"_s);
        // The last choice made above was index 1, PNG, with the box checked, so both must come
        // back together.
        EXPECT_EQ(uitest::Ctl<QComboBox>(w, D::IDC_TILE_TYPE)->currentIndex(), 1);
        EXPECT_TRUE(uitest::Ctl<QAbstractButton>(w, D::IDC_ALPHA)->isChecked());
        EXPECT_EQ(Text(w, D::IDC_LEVELS), u"20"_s);
    });
}

TEST_F(WebLayerParamsDialogTest, OpenWindowSourceHandlesAndButtons)
{
    // Opened before the dialog runs, so that it is there when the dialog fills its list of
    // windows.
    OpenWindow();
    SWebLayerParams params;
    params.FrameGuid = m_window->GetGuid();
    Run(
        [&](D& d, QWidget* w) {
            EXPECT_TRUE(Enabled(w, D::IDC_SOURCE_WINDOW_RADIO));
            EXPECT_TRUE(uitest::Ctl<QAbstractButton>(w, D::IDC_SOURCE_WINDOW_RADIO)->isChecked());
            EXPECT_EQ(uitest::Ctl<QComboBox>(w, D::IDC_WINDOWS)->currentText(), u"Окно"_s);
            // The file field is disabled while an open window is the source.
            EXPECT_FALSE(Enabled(w, D::IDC_FRAME_FILE));
            D::CWLPMap* map = d.GetPreview();
            ASSERT_NE(map, nullptr);
            EXPECT_TRUE(map->GetGuid() == m_window->GetGuid());
            // 11633: the square of the layers.
            Type(w, D::IDC_SIDE, u"1"_s);
            Click(w, D::IDC_CALC);
            EXPECT_DOUBLE_EQ(d.GetParams().WidthHeight, 512);
            // 11632: the view's centre.
            Click(w, D::IDC_SET_VIEW);
            const double z = map->GetZoom();
            // Half the view in pixels divided by the zoom gives map units: 400 pixels at 0.5
            // pixels per unit put the centre 400 units from the left edge. For y the half is
            // subtracted, since map y grows upwards.
            EXPECT_NEAR(d.GetParams().InitialCenterPoint.x, map->GetViewXLeftTop() + map->GetTargetWidth() / (2 * z), 1e-6);
            EXPECT_NEAR(d.GetParams().InitialCenterPoint.y, map->GetViewYLeftTop() - map->GetTargetHeight() / (2 * z), 1e-6);
            EXPECT_GT(d.GetParams().InitialScale, 0);
            // The top-left handle moves the square.
            QPointF a = map->ToWindow(C2DPoint{1000, 2512});
            // Slightly off the corner on purpose: a hit within a few pixels must count. Handle 0
            // is the top-left corner, 1 the bottom-right and -1 neither.
            map->OnMouseMove(int(std::lround(a.x())) + 2, int(std::lround(a.y())) - 1, Qt::NoButton, Qt::NoModifier);
            EXPECT_EQ(map->GetHandle(), 0);
            map->OnLButtonDown(int(a.x()), int(a.y()), Qt::NoModifier);
            EXPECT_TRUE(map->IsDragging());
            map->OnMouseMove(int(a.x()) + 20, int(a.y()) + 10, Qt::LeftButton, Qt::NoModifier);
            map->OnLButtonUp(int(a.x()) + 20, int(a.y()) + 10, Qt::NoModifier);
            // The corner lands on the map point under the released mouse, not on its old place
            // plus the distance moved.
            const C2DPoint moved = map->ToMap(int(a.x()) + 20, int(a.y()) + 10);
            EXPECT_DOUBLE_EQ(d.GetParams().TopLeftPoint.x, moved.x);
            EXPECT_DOUBLE_EQ(d.GetParams().TopLeftPoint.y, moved.y);
            // Moving by the top-left handle keeps the side; the other handle changes it.
            EXPECT_DOUBLE_EQ(d.GetParams().WidthHeight, 512);
            EXPECT_EQ(Text(w, D::IDC_X), QString::number(moved.x, 'g', 12));
            // The bottom-right handle dragged above and left of the top-left corner.
            const SWebLayerParams& p = d.GetParams();
            // The opposite corner is one side to the right and, with y upwards, one side below.
            const QPointF b = map->ToWindow(C2DPoint{p.TopLeftPoint.x + p.WidthHeight, p.TopLeftPoint.y - p.WidthHeight});
            map->OnMouseMove(int(std::lround(b.x())), int(std::lround(b.y())), Qt::NoButton, Qt::NoModifier);
            EXPECT_EQ(map->GetHandle(), 1);
            EXPECT_EQ(map->GetCurrentCursor().shape(), D::CWLPMap::CursorById(10190u).shape());
            map->OnLButtonDown(int(b.x()), int(b.y()), Qt::NoModifier);
            const QPointF c = map->ToWindow(p.TopLeftPoint);
            // 30 pixels beyond the top-left corner in both directions, which turns the square
            // inside out.
            map->OnMouseMove(int(c.x()) - 30, int(c.y()) - 30, Qt::LeftButton, Qt::NoModifier);
            map->OnLButtonUp(int(c.x()) - 30, int(c.y()) - 30, Qt::NoModifier);
            // The side becomes zero or negative and the corner is not swapped; the builder refuses
            // such a side with an error.
            EXPECT_LE(d.GetParams().WidthHeight, 0);
            // The overlay shows the square's corner handles in blue.
            map->OnMouseMove(0, 0, Qt::NoButton, Qt::NoModifier);
            d.RedrawPreviewOverlay();
            EXPECT_EQ(map->GetHandle(), -1);
            EXPECT_EQ(map->GetCurrentCursor().shape(), Qt::ArrowCursor);
            const QPoint tl = map->ToWindow(p.TopLeftPoint).toPoint();
            // After the drags the corner may lie outside the preview, and reading a pixel there
            // would be invalid, so the colour is checked when the corner is at least one pixel
            // inside.
            if (tl.x() >= 1 && tl.y() >= 1 && tl.x() < map->GetTargetWidth() - 1 && tl.y() < map->GetTargetHeight() - 1)
                EXPECT_EQ(map->GetBackBuffer().pixel(tl) & 0xFFFFFF, 0x0000FFu);
        },
        &params);
    // Unlike layers opened from a window file, which are closed with the dialog, this one belongs
    // to the open window.
    EXPECT_EQ(gis->GetLayersCount(), 1) << "the open window's layer stays open";
    EXPECT_TRUE(m_window->GetGuid() == params.FrameGuid) << "the window keeps its GUID";
}

TEST_F(WebLayerParamsDialogTest, UnreadableAndNonMapFramesAreRefused)
{
    QFile bad(dir.filePath(u"bad.geoFrame"_s));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The tag is left unclosed, so the file exists but cannot be parsed; the second case below is
    // a file that does not exist.
    bad.write("<GisFrame type=\"CPlainMap\"");
    bad.close();
    Run([&](D& d, QWidget* w) {
        Type(w, D::IDC_FRAME_FILE, bad.fileName());
        Click(w, D::IDC_SOURCE_FILE_RADIO);
        EXPECT_EQ(d.GetPreview(), nullptr);
        Type(w, D::IDC_FRAME_FILE, dir.filePath(u"none.geoFrame"_s));
        Click(w, D::IDC_SOURCE_FILE_RADIO);
        EXPECT_EQ(d.GetPreview(), nullptr);
        // With no source, the projection text shows the name of a default projection.
        EXPECT_EQ(Text(w, D::IDC_PROJECTION), CGeoProjectionNamed().GetName());
    });
    // A hard check, because the next lines index both messages.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0], u"Невозможно открыть файл окна: "_s + bad.fileName());
    EXPECT_EQ(messages[1], u"Невозможно открыть файл окна: "_s + dir.filePath(u"none.geoFrame"_s));
}

TEST_F(WebLayerParamsDialogTest, AttributeTableFrameIsRefusedAndItsLayerClosed)
{
    const QString base = dir.filePath(u"table"_s);
    ASSERT_EQ(QProcess::execute(u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/layers/make_layer.py"), base, u"basic"_s}), 0);
    // The table's frame refers to a vector layer, and reading the frame needs this hook to open
    // it; without it there would be no layer whose closing could be tested. TearDown clears the
    // hook.
    CGeoLayer::sm_openers.openVectorLayer = [](CGisMain* g, const CVectorLayerStorage& storage, CVectorGeoLayer** layer) {
        return g->OpenVectorLayer(storage, layer);
    };
    const QString frame = dir.filePath(u"table.geoFrame"_s);
    {
        CVectorGeoLayer* layer = nullptr;
        ASSERT_EQ(gis->OpenVectorLayer(CVectorLayerStorageFile(base), &layer), nullptr);
        auto* browser = new CAttrBrowser(gis.get());
        browser->SetLayer(layer);
        SGisFrameXMLParams params;
        params.m_workspacePath = frame;
        std::unique_ptr<_tagXMLNode> node(browser->ExportToXML(&params));
        ASSERT_TRUE(node && node->SaveToFile(frame));
        // The browser goes before CloseAll() closes the layer it was given.
        delete browser;
    }
    CloseAll();
    ASSERT_EQ(gis->GetLayersCount(), 0);
    Run([&](D& d, QWidget* w) {
        Type(w, D::IDC_FRAME_FILE, frame);
        Click(w, D::IDC_SOURCE_FILE_RADIO);
        EXPECT_EQ(d.GetPreview(), nullptr);
        // The frame is read before its kind can be judged, so its layer was opened and has to be
        // closed on refusal.
        EXPECT_EQ(gis->GetLayersCount(), 0) << "the table's layer is closed again";
        // The refused file must not count as a source, so OK answers with the "no source" message.
        Click(w, 1);
    });
    EXPECT_EQ(messages, (QStringList{u"Файл не является картой, "_s + frame, u"Не выбраны исходные данные"_s}));
}

}  // namespace
