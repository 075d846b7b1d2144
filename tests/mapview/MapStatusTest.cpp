// The status panes of a map and of a layout, the scale menu at the scale pane, typed scales and
// the two map dialogs driven by control id.
#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "mapview/MapInputFixtures.h"
#include "core/settings/MapSettings.h"
#include "core/settings/UISettings.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "mapview/PointCoordinates.h"
#include "mapview/RectangleSize.h"
#include "model/proj/GeoProjection.h"
#include "model/proj/VectorTransformer.h"
#include "platform/ui/Commands.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Checks the texts that a map or layout supplies to its status panes, the scale menu and its
// prompt, and the dialogs for point coordinates and rectangle size. Menus and dialogs hold up the
// call that opens them, so a test first arms a callback with OnPopup or uitest::OnModal and then
// makes that call; the callback works the controls by id and has to close the window. The dialogs
// remember choices between instances, so SetUp and TearDown reset them. CStatusMap opens inner
// state of the map to the tests.
class CStatusMap : public maptest::CHitMap {
public:
    using CHitMap::CHitMap;
    // Formats that show the raw numbers each pane receives.
    void UseRawFormats()
    {
        // Each format begins with its own index, so a pane text tells which entry was used, and
        // %.17g shows a double without loss. The tests cut off the three leading characters with
        // mid(3) to get at the number.
        m_statusList2 = QStringList{u"x0 %.17g"_s, u"x1 [%s] %.17g"_s, u"y2 %.17g"_s, u"y3 [%s] %.17g"_s,
                                    u"s4 %.17g"_s, u"s5 %.17g"_s, u" l6 %.17g"_s, u" l7 %.17g"_s};
    }
    // Writes the mode directly instead of calling SetState, so a mode's name can be checked
    // without entering the mode.
    void ForceMode(int mode) { m_mode = mode; }
    void SetPluginCaption(const QString& caption) { m_pluginPointCaption = caption; }
};

// Runs fn on the next popup menu as soon as it shows; the watch stops when the timer is deleted.
QTimer* OnPopup(std::function<void(QMenu*)> fn)
{
    // Has to be armed before the menu opens, because the ticks arrive in the event loop that the
    // menu runs. The returned pointer serves to call off a watch that has not fired; after firing,
    // the timer deletes itself.
    auto* t = new QTimer;
    t->setInterval(5);
    QObject::connect(t, &QTimer::timeout, [t, fn] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        // Stopped before fn runs, because fn may open a dialog whose event loop would let the
        // timer fire again. deleteLater keeps the timer alive while its own slot is still running.
        t->stop();
        t->deleteLater();
        fn(menu);
    });
    t->start();
    return t;
}

QAction* FindAction(QMenu* menu, uint id)
{
    // Searches the top level only. Separators and submenu titles are passed over, and an entry
    // without data would read as id 0.
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && !a->menu() && a->data().toUInt() == id) return a;
    return nullptr;
}

// Picks the entry as the user does (Return on the highlighted entry); closes the menu without one.
void Choose(QMenu* menu, uint id)
{
    QAction* a = FindAction(menu, id);
    EXPECT_NE(a, nullptr) << id;
    // A menu left open would keep its event loop running and the test would hang.
    if (!a) {
        menu->close();
        return;
    }
    menu->setActiveAction(a);
    QTest::keyClick(menu, Qt::Key_Return);
}

QString PaneText(CPlainMap* map, UINT id)
{
    // With a CCmdUI the map fills in the pane's text; the same id with a null pointer acts as a
    // click on the pane, as the scale menu test uses it.
    plat::CCmdUI ui(id);
    EXPECT_TRUE(map->OnCmdMsg(id, &ui)) << id;
    return ui.m_text;
}

class MapStatus : public uitest::EngineUiFixture {
protected:
    std::unique_ptr<CStatusMap> m_map;

    void SetUp() override
    {
        uitest::EngineUiFixture::SetUp();
        // A fatal failure in the base SetUp leaves only that function, so it has to be asked for
        // here before gis is used.
        if (HasFatalFailure()) return;
        gis->CreateStandardStyleCatalog();
        m_map = MakeMap(false);
        CRectangleSize::ResetRemembered();
    }
    void TearDown() override
    {
        // The map was built on the engine behind gis, so it goes before the base fixture is taken
        // down.
        m_map.reset();
        // The chosen system outlives a dialog, and a test that leaves it at 1 would change how the
        // next one starts.
        CPointCoordinates::SetCoordinateSystem(0);
        uitest::EngineUiFixture::TearDown();
    }
    std::unique_ptr<CStatusMap> MakeMap(bool layout)
    {
        auto* s = new CMapSettings;
        s->Layout = layout;
        auto map = std::make_unique<CStatusMap>(gis.get(), s);
        // 200 x 100 pixels put the middle of the view at (100, 50), the point that the scale tests
        // expect to stay in place.
        EXPECT_EQ(map->SetTargetSize(200, 100, false), nullptr);
        return map;
    }
    // The map point under the window point.
    static C2DPoint ToMap(CPlainMap* map, double x, double y)
    {
        // Map y grows upwards and window y downwards, hence the minus. With the view at (1000,
        // 5200) and zoom 2, the window point (10, 20) is the map point (1005, 5190).
        return C2DPoint{map->GetViewXLeftTop() + x / map->GetZoom(), map->GetViewYLeftTop() - y / map->GetZoom()};
    }
    // The zoom is in pixels per metre, and a metre on a 96 DPI screen has 96 / 0.0254 = 3779.5
    // pixels. Zoom 1 is therefore 1:3779.5, and 1:1000 needs a zoom of about 3.78.
    static double Denominator(CPlainMap* map) { return 96 / (map->GetZoom() * 0.0254); }
};

TEST_F(MapStatus, PaneTextsAndScaleFormulas)
{
    // The lookpack formats: 1 pixel per metre at 96 DPI is 1:3779.5..., shown in hundreds.
    m_map->SetView(1000, 5200, 1);
    ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr);
    EXPECT_EQ(PaneText(m_map.get(), 40170), u"Масштаб 1:3800"_s);
    m_map->m_currentPoint = C2DPoint{10, 20};
    EXPECT_EQ(PaneText(m_map.get(), 40168), u"X: 1010.00"_s);
    EXPECT_EQ(PaneText(m_map.get(), 40169), u"Y: 5180.00"_s);

    m_map->UseRawFormats();
    // Swapping exchanges the values and not just the labels: the X pane then shows the northing
    // 5190 marked (n), and the Y pane the easting 1005 marked (e).
    struct SCase {
        bool swap;
        const char16_t* x;
        const char16_t* y;
    } cases[] = {{false, u"x1 [] 1005", u"y3 [] 5190"}, {true, u"x1 [(n)] 5190", u"y3 [(e)] 1005"}};
    m_map->SetView(1000, 5200, 2);
    ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr);
    for (const SCase& c : cases) {
        m_map->GetMapSettings()->SwapCoordinates = c.swap;
        EXPECT_EQ(PaneText(m_map.get(), 40168), QString::fromUtf16(c.x));
        EXPECT_EQ(PaneText(m_map.get(), 40169), QString::fromUtf16(c.y));
    }
    EXPECT_NEAR(PaneText(m_map.get(), 40170).mid(3).toDouble(), 96 / (2 * 2.54), 1e-12) << "denominator / 100";

    // A layout: millimetres, y downwards, and the zoom in per cent (100 at TargetDPI / 0.0254).
    auto layout = MakeMap(true);
    layout->UseRawFormats();
    layout->SetView(0, 0, 96 / 0.0254);
    ASSERT_EQ(layout->InternalDraw(nullptr, false), nullptr);
    // The pointer is given in pixels: 10 mm at 3779.5 pixels per metre are 37.8 pixels.
    layout->m_currentPoint = C2DPoint{96 / 0.0254 * 0.01, 96 / 0.0254 * 0.02};  // 10 mm right, 20 mm down
    layout->GetMapSettings()->SwapCoordinates = true;  // no meaning in a layout
    EXPECT_NEAR(PaneText(layout.get(), 40168).mid(3).toDouble(), 10, 1e-9);
    EXPECT_TRUE(PaneText(layout.get(), 40168).startsWith(u"x0 "_s));
    EXPECT_NEAR(PaneText(layout.get(), 40169).mid(3).toDouble(), 20, 1e-9);
    // The prefix s4 shows that a layout uses a format entry of its own; a scale text of the map
    // goes through another one.
    EXPECT_EQ(PaneText(layout.get(), 40170), u"s4 100"_s);
    layout->SetView(0, 0, 96 / 0.0254 / 2);
    ASSERT_EQ(layout->InternalDraw(nullptr, false), nullptr);
    EXPECT_EQ(PaneText(layout.get(), 40170), u"s4 50"_s);
    layout.reset();

    // The mode pane: the mode name, the segment length while creating, the plug-in's caption.
    m_map->ForceMode(CPlainMap::MODE_MOVE_MAP);
    EXPECT_EQ(PaneText(m_map.get(), 40167), u"Перемещение карты"_s);
    m_map->ForceMode(CPlainMap::MODE_CREATE_OBJECT);
    auto& points = m_map->GetNewObjectPoints();
    points.m_points = {CVectorPoint{0, 0, 0, 0}};
    EXPECT_EQ(m_map->DescribeCurrentMode(), u"Создание объекта"_s) << "one point: no segment yet";
    // Only the last leg counts: (10, 10) to (13, 14) is 3 across and 4 up, so 5. With the first
    // leg included it would be 19.14.
    points.m_points = {CVectorPoint{0, 0, 0, 0}, CVectorPoint{10, 10, 0, 0}, CVectorPoint{13, 14, 0, 0}};
    EXPECT_EQ(m_map->DescribeCurrentMode(), u"Создание объекта l7 5"_s) << "the last placed point to the pointer";
    m_map->ForceMode(CPlainMap::MODE_PLUGIN_POINTS);
    m_map->SetPluginCaption(u"Укажите центр"_s);
    EXPECT_EQ(PaneText(m_map.get(), 40167), u"Укажите центр"_s);
}

// The first part removes one precondition after another and expects no menu. The second part
// builds a main window with a status bar and a pane, which the map finds by their object names,
// and then picks entries from the menu.
TEST_F(MapStatus, ScaleMenuAtTheScalePane)
{
    m_map->SetView(1000, 5200, 1);
    const C2DPoint centre = ToMap(m_map.get(), 100, 50);

    // Without a main window, a status bar or its scale pane nothing opens.
    bool opened = false;
    QTimer* watch = OnPopup([&](QMenu* menu) {
        opened = true;
        menu->close();
    });
    m_map->OnStatusBarScaleClick();
    QWidget main;
    gis->SetMainWindow(&main);
    m_map->OnStatusBarScaleClick();
    auto* bar = new QWidget(&main);
    bar->setObjectName(u"59393"_s);
    m_map->OnStatusBarScaleClick();
    // Gives the watch time to tick; without it the flag would stay false even if a menu had come
    // up.
    uitest::Spin(30);
    EXPECT_FALSE(opened);
    // This watch never fired, so it did not delete itself. Left alive it would catch and close the
    // next menu.
    delete watch;
    EXPECT_EQ(m_map->GetZoom(), 1);

    auto* pane = new QLabel(u"масштаб"_s, bar);
    pane->setObjectName(u"40170"_s);
    pane->setGeometry(50, 20, 80, 20);
    // The menu opens upwards from the pane, and y 400 leaves it room on the screen.
    main.setGeometry(100, 400, 300, 60);
    main.show();
    // The map's submenu: 1:1000 is the entry 10; the view keeps its centre.
    bool flagWhileOpen = false;
    OnPopup([&](QMenu* menu) {
        // Read from inside the callback, as the flag is set only while the menu is open.
        flagWhileOpen = m_map->IsContextMenuOpen();
        EXPECT_NE(FindAction(menu, 32767), nullptr);
        // QRect::bottom() is the last row inside the rectangle, so one is added to reach the row
        // where the pane begins.
        EXPECT_EQ(menu->geometry().bottom() + 1, pane->mapToGlobal(QPoint(0, 0)).y()) << "bottom-aligned at the pane";
        Choose(menu, 10);
    });
    ASSERT_TRUE(m_map->OnCmdMsg(40170, nullptr));
    EXPECT_TRUE(flagWhileOpen);
    EXPECT_FALSE(m_map->IsContextMenuOpen());
    EXPECT_NEAR(Denominator(m_map.get()), 1000, 1e-9);
    EXPECT_NEAR(ToMap(m_map.get(), 100, 50).x, centre.x, 1e-9);
    EXPECT_NEAR(ToMap(m_map.get(), 100, 50).y, centre.y, 1e-9);

    // The entry that asks: the prompt for maps shows the present denominator.
    OnPopup([&](QMenu* menu) {
        // The prompt comes up while the chosen entry is being handled, so its handler must be
        // armed before Choose is called.
        uitest::OnModal([&](QWidget* w) {
            auto* e = uitest::Ctl<QLineEdit>(w, 11019);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->text(), u"1000"_s);
            EXPECT_EQ(w->windowTitle(), u"Знаменатель масштаба карты:"_s);
            // The blank at the end is deliberate: the typed number has to be accepted with it.
            e->setText(u"2500 "_s);
            uitest::Ctl<QPushButton>(w, 1)->click();
        });
        Choose(menu, 32767);
    });
    m_map->OnStatusBarScaleClick();
    EXPECT_NEAR(Denominator(m_map.get()), 2500, 1e-9);
    EXPECT_NEAR(ToMap(m_map.get(), 100, 50).x, centre.x, 1e-9);

    // A dismissed menu changes nothing.
    OnPopup([](QMenu* menu) { menu->close(); });
    m_map->OnStatusBarScaleClick();
    EXPECT_NEAR(Denominator(m_map.get()), 2500, 1e-9);

    // A layout takes the per-cent submenu: 50 is half the paper size.
    auto layout = MakeMap(true);
    OnPopup([&](QMenu* menu) {
        EXPECT_EQ(FindAction(menu, 5), nullptr) << "the map's entries are not offered";
        Choose(menu, 50);
    });
    layout->OnStatusBarScaleClick();
    EXPECT_NEAR(layout->GetZoom(), 96 / 0.0254 / 2, 1e-9);
    layout.reset();
    // The main window is a local variable, so the engine must let go of it before this function
    // ends.
    gis->SetMainWindow(nullptr);
}

TEST_F(MapStatus, TypedScales)
{
    m_map->SetView(1000, 5200, 1);
    // Besides plain non-numbers the list holds the limits of a double: 1e999 overflows to
    // infinity, and 1e-320 is above zero but would give a zoom beyond the largest double. Each
    // refusal has to leave both zoom and position alone.
    for (const char16_t* text : {u"0", u"x", u"-5", u"1e999", u"nan", u"inf", u"", u"1e-320"}) {
        EXPECT_FALSE(m_map->ApplyTypedScale(QString::fromUtf16(text))) << QString::fromUtf16(text).toStdString();
        EXPECT_EQ(m_map->GetZoom(), 1);
        EXPECT_EQ(m_map->GetViewXLeftTop(), 1000);
    }
    EXPECT_TRUE(m_map->ApplyTypedScale(u"500abc"_s)) << "the number at the start counts";
    EXPECT_NEAR(Denominator(m_map.get()), 500, 1e-9);
    // A cancelled prompt keeps the view.
    uitest::OnModal([](QWidget* w) { uitest::Ctl<QPushButton>(w, 2)->click(); });
    // Button 2 cancels the prompt, and the command reports false.
    EXPECT_FALSE(m_map->ApplyScaleCommand(32767));
    EXPECT_NEAR(Denominator(m_map.get()), 500, 1e-9);

    // A layout reads per cent; its prompt starts from the present per cent.
    auto layout = MakeMap(true);
    uitest::OnModal([](QWidget* w) {
        auto* e = uitest::Ctl<QLineEdit>(w, 11019);
        EXPECT_EQ(e->text(), u"100"_s);
        e->setText(u"250"_s);
        uitest::Ctl<QPushButton>(w, 1)->click();
    });
    EXPECT_TRUE(layout->ApplyScaleCommand(32767));
    // 250 per cent is 2.5 times the paper size zoom of 3779.5, about 9449 pixels per metre.
    EXPECT_NEAR(layout->GetZoom(), 96 / 0.0254 * 2.5, 1e-6);
}

// ---- Dialogs -----------------------------------------------------------------------------------

CGeoProjectionNamed System(int type, int ellipsoid, double meridianDegrees, const QString& name)
{
    CGeoProjectionNamed cs;
    cs.m_type = type;
    cs.m_ellipsoid = ellipsoid;
    cs.m_centralMeridian = meridianDegrees * M_PI / 180;
    // In zone 7 the central meridian is 6 * 7 - 3 = 39 degrees, and the zone number stands before
    // the usual 500 km, giving 7500000. An x of 7410000.5 is thus about 90 km west of the
    // meridian.
    if (type == CGeoProjection::eGaussKruger) cs.m_falseEasting = 500000 + 7e6;
    cs.SetName(name);
    return cs;
}

// A text that is not a number reads as 0 here.
double Field(QWidget* w, int id) { return uitest::Ctl<QLineEdit>(w, id)->text().toDouble(); }

// Takes the point dialog through its variants: two different systems, swapped axes, a layer
// without a system in a layout, and two equal systems. The expected values come from a separate
// transformer built from the same two systems.
TEST_F(MapStatus, PointCoordinatesAcrossTheSystemSwitch)
{
    CGeoProjectionNamed gk = System(CGeoProjection::eGaussKruger, 'K', 39, u"ГК зона 7"_s);
    CGeoProjectionNamed wgs = System(CGeoProjection::eGeographic, 'W', 0, u"WGS 84"_s);
    CVectorTransformerAdvanced reference(nullptr, nullptr);
    ASSERT_EQ(reference.SetSourceCS(&gk), nullptr);
    ASSERT_EQ(reference.SetDestanationCS(&wgs), nullptr);
    const CVectorPoint start{7410000.5, 6180000.25, 12.5, 7};

    CPointCoordinates dlg(nullptr, start, &gk, &wgs, false, false);
    EXPECT_TRUE(dlg.IsConversionAvailable());
    CVectorPoint typed{};
    uitest::OnModal([&](QWidget* w) {
        EXPECT_EQ(uitest::Ctl<QRadioButton>(w, 11477)->text(), u"Слоя: ГК зона 7"_s);
        EXPECT_EQ(uitest::Ctl<QRadioButton>(w, 11478)->text(), u"Карты: WGS 84"_s);
        EXPECT_TRUE(uitest::Ctl<QRadioButton>(w, 11477)->isChecked());
        EXPECT_DOUBLE_EQ(Field(w, 11452), start.x);
        EXPECT_DOUBLE_EQ(Field(w, 11453), start.y);
        EXPECT_EQ(uitest::Ctl<QLineEdit>(w, 11455)->text(), u"7"_s);
        // Edit in the layer's system, then show the map's: the edit is converted.
        uitest::Ctl<QLineEdit>(w, 11452)->setText(u"7411000"_s);
        // 9000000000 does not fit into 32 bits, so a narrower integer on the way would change it.
        // It is no coordinate and must survive the switch of systems untouched.
        uitest::Ctl<QLineEdit>(w, 11455)->setText(u"9000000000"_s);
        uitest::Ctl<QRadioButton>(w, 11478)->click();
        EXPECT_EQ(CPointCoordinates::GetCoordinateSystem(), 1);
        CVectorPoint expect{7411000, start.y, start.z, 0};
        // The last argument selects the direction: 0 goes from the layer's system to the map's, 1
        // goes back.
        reference.TransformPoint(expect, expect, 0);
        EXPECT_NEAR(Field(w, 11452), expect.x, 1e-9);
        EXPECT_NEAR(Field(w, 11453), expect.y, 1e-9);
        EXPECT_EQ(uitest::Ctl<QLineEdit>(w, 11455)->text(), u"9000000000"_s);
        // An edit in the map's system comes back in the layer's.
        typed = CVectorPoint{Field(w, 11452) + 0.001, Field(w, 11453), Field(w, 11454), 0};
        // Fifteen significant digits keep the rounding of the typed text far below the millimetre
        // allowed at the end.
        uitest::Ctl<QLineEdit>(w, 11452)->setText(QString::number(typed.x, 'g', 15));
        uitest::Ctl<QRadioButton>(w, 11477)->click();
        EXPECT_EQ(CPointCoordinates::GetCoordinateSystem(), 0);
        // The map's system is shown again before OK, so the results below prove that m_x and m_y
        // are given in the layer's system whichever one is on display.
        uitest::Ctl<QRadioButton>(w, 11478)->click();
        uitest::Ctl<QPushButton>(w, 1)->click();
    });
    ASSERT_EQ(dlg.DoModal(), plat::IDOK);
    CVectorPoint back{typed.x, typed.y, typed.z, 0};
    reference.TransformPoint(back, back, 1);
    EXPECT_NEAR(dlg.m_x, back.x, 1e-3);
    EXPECT_NEAR(dlg.m_y, back.y, 1e-3);
    EXPECT_GT(std::fabs(dlg.m_x - 7411000), 10) << "0.001 degree east is tens of metres";
    EXPECT_EQ(dlg.m_value, 9000000000);
    EXPECT_EQ(gis->GetUISettings()->PointCoordinatesSystem, 1) << "the choice is kept for every map";

    // The choice opens the next dialog; swapped, the first field holds the northing.
    CPointCoordinates swapped(nullptr, start, &gk, &wgs, false, true);
    uitest::OnModal([&](QWidget* w) {
        EXPECT_TRUE(uitest::Ctl<QRadioButton>(w, 11478)->isChecked());
        EXPECT_EQ(uitest::Ctl<QLabel>(w, 11567)->text(), u"X(n):"_s);
        EXPECT_EQ(uitest::Ctl<QLabel>(w, 11568)->text(), u"Y(e):"_s);
        CVectorPoint p = start;
        reference.TransformPoint(p, p, 0);
        // Converted first and swapped afterwards: the first field takes p.y and the second p.x.
        EXPECT_NEAR(Field(w, 11452), p.y, 1e-9);
        EXPECT_NEAR(Field(w, 11453), p.x, 1e-9);
        uitest::Ctl<QRadioButton>(w, 11477)->click();
        EXPECT_NEAR(Field(w, 11452), start.y, 1e-6) << "shown in the other system and back, the point stays";
        EXPECT_NEAR(Field(w, 11453), start.x, 1e-6);
        uitest::Ctl<QPushButton>(w, 2)->click();
    });
    EXPECT_EQ(swapped.DoModal(), plat::IDCANCEL);

    // A layer without a system: "-", that option disabled, the point edited directly; a layout
    // works in millimetres and ignores the swap.
    CPointCoordinates plain(nullptr, CVectorPoint{0.012, 0.034, 0, 0}, nullptr, &wgs, true, true);
    EXPECT_FALSE(plain.IsConversionAvailable());
    uitest::OnModal([&](QWidget* w) {
        EXPECT_EQ(uitest::Ctl<QRadioButton>(w, 11477)->text(), u"Слоя: -"_s);
        EXPECT_FALSE(uitest::Ctl<QRadioButton>(w, 11477)->isEnabled());
        EXPECT_TRUE(uitest::Ctl<QRadioButton>(w, 11478)->isEnabled());
        EXPECT_EQ(uitest::Ctl<QLabel>(w, 11567)->text(), u"X:"_s);
        EXPECT_DOUBLE_EQ(Field(w, 11452), 12);
        EXPECT_DOUBLE_EQ(Field(w, 11453), -34);
        uitest::Ctl<QLineEdit>(w, 11453)->setText(u"-40"_s);
        uitest::Ctl<QPushButton>(w, 1)->click();
    });
    ASSERT_EQ(plain.DoModal(), plat::IDOK);
    // The result stays in the units and sign of the fields; it is not turned back into metres, and
    // the caller has to allow for that.
    EXPECT_DOUBLE_EQ(plain.m_x, 12);
    EXPECT_DOUBLE_EQ(plain.m_y, -40);

    // Equal systems need no conversion; a text that is no number keeps the dialog open.
    CPointCoordinates same(nullptr, start, &gk, &gk, false, false);
    EXPECT_FALSE(same.IsConversionAvailable());
    uitest::OnModal([&](QWidget* w) {
        // The refused OK leaves the dialog running, so the callback must cancel it afterwards for
        // DoModal to return.
        uitest::Ctl<QLineEdit>(w, 11454)->setText(u"высота"_s);
        uitest::Ctl<QPushButton>(w, 1)->click();
        EXPECT_TRUE(w->isVisible());
        uitest::Ctl<QPushButton>(w, 2)->click();
    });
    EXPECT_EQ(same.DoModal(), plat::IDCANCEL);
    EXPECT_EQ(messages.size(), 1) << "the refused number was told";
}

TEST_F(MapStatus, RectangleSizeRemembersTheSquareState)
{
    CRectangleSize first(nullptr);
    uitest::OnModal([](QWidget* w) {
        auto* width = uitest::Ctl<QLineEdit>(w, 11637);
        auto* height = uitest::Ctl<QLineEdit>(w, 11638);
        auto* square = uitest::Ctl<QCheckBox>(w, 11682);
        EXPECT_EQ(width->text(), u"0"_s);
        EXPECT_FALSE(square->isChecked());
        EXPECT_TRUE(height->isEnabled());
        width->setText(u"12.5"_s);
        height->setText(u"3"_s);
        // The click comes after both texts are set, so the typed height 3 is given up for the
        // width 12.5.
        square->click();
        EXPECT_FALSE(height->isEnabled());
        EXPECT_EQ(height->text(), u"12.5"_s) << "square: the height takes the width";
        uitest::Ctl<QPushButton>(w, 1)->click();
    });
    ASSERT_EQ(first.DoModal(), plat::IDOK);
    EXPECT_EQ(first.m_width, 12.5);
    EXPECT_EQ(first.m_height, 12.5);

    // The next use starts square with the last size; the height follows every width edit.
    CRectangleSize second(nullptr);
    uitest::OnModal([](QWidget* w) {
        auto* width = uitest::Ctl<QLineEdit>(w, 11637);
        auto* height = uitest::Ctl<QLineEdit>(w, 11638);
        EXPECT_TRUE(uitest::Ctl<QCheckBox>(w, 11682)->isChecked());
        EXPECT_FALSE(height->isEnabled());
        EXPECT_EQ(width->text(), u"12.5"_s);
        width->setText(u"7"_s);
        EXPECT_EQ(height->text(), u"7"_s);
        // Unticking frees the height but leaves its last copied value, so it stays 7 when the
        // width becomes 8.
        uitest::Ctl<QCheckBox>(w, 11682)->click();
        EXPECT_TRUE(height->isEnabled());
        width->setText(u"8"_s);
        EXPECT_EQ(height->text(), u"7"_s) << "no longer square";
        uitest::Ctl<QPushButton>(w, 2)->click();
    });
    EXPECT_EQ(second.DoModal(), plat::IDCANCEL);
    EXPECT_FALSE(CRectangleSize::GetRememberedSquare()) << "the check box state is remembered at once";
    EXPECT_EQ(CRectangleSize::GetRememberedWidth(), 12.5) << "a cancelled size is not";

    // The answer hook stands in for the dialog (callers' tests).
    CRectangleSize::SetAnswer([](CRectangleSize& d) {
        d.m_width = 4;
        d.m_height = 2;
        return intptr_t(plat::IDOK);
    });
    CRectangleSize third(nullptr);
    EXPECT_EQ(third.DoModal(), plat::IDOK);
    // The hook is shared by all instances; left in place it would answer the dialogs of later
    // tests.
    CRectangleSize::SetAnswer({});
    // A size supplied by the hook is remembered just like one that was typed.
    EXPECT_EQ(CRectangleSize::GetRememberedWidth(), 4);
}

}  // namespace

namespace {

TEST_F(MapStatus, DialogsAnswerTheEditingHooks)
{
    // Fills the two function pointers in SEditDialogs that are called below; both are set back to
    // null at the end so that later tests do not open real dialogs through them.
    CPlainMap::InstallCoordinateDialogs();
    // A layout's node arrives in millimetres and is shown as it is (no second scaling, no swap).
    auto layout = MakeMap(true);
    layout->GetMapSettings()->SwapCoordinates = true;
    CVectorGeoLayer* layer = gis->CreateTemporaryGeoLayer(u"слой"_s, nullptr);
    ASSERT_NE(layer, nullptr);
    CVectorPoint node{12, -34, 0, 5};
    uitest::OnModal([](QWidget* w) {
        EXPECT_DOUBLE_EQ(Field(w, 11452), 12);
        EXPECT_DOUBLE_EQ(Field(w, 11453), -34);
        EXPECT_EQ(uitest::Ctl<QLabel>(w, 11567)->text(), u"X:"_s);
        uitest::Ctl<QLineEdit>(w, 11452)->setText(u"15"_s);
        uitest::Ctl<QPushButton>(w, 1)->click();
    });
    // The node is changed in place: x takes the typed 15, while y and the value 5, which were not
    // edited, come back as they went in.
    ASSERT_TRUE(CPlainMap::SEditDialogs::sm_pointCoordinates(layout.get(), layer, node));
    EXPECT_EQ(node.x, 15);
    EXPECT_EQ(node.y, -34);
    EXPECT_EQ(node.value, 5);

    CRectangleSize::SetAnswer([](CRectangleSize& d) {
        d.m_width = 30;
        d.m_height = 20;
        return intptr_t(plat::IDOK);
    });
    double w = 0, h = 0;
    EXPECT_TRUE(CPlainMap::SEditDialogs::sm_rectangleSize(m_map.get(), w, h));
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 20);
    CRectangleSize::SetAnswer([](CRectangleSize&) { return intptr_t(plat::IDCANCEL); });
    // Cancelling is reported as false, which tells the caller that there is no size to use.
    EXPECT_FALSE(CPlainMap::SEditDialogs::sm_rectangleSize(m_map.get(), w, h));
    CRectangleSize::SetAnswer({});
    CPlainMap::SEditDialogs::sm_rectangleSize = nullptr;
    CPlainMap::SEditDialogs::sm_pointCoordinates = nullptr;
}

}  // namespace
