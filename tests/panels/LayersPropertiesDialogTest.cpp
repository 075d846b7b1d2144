// The map-layer properties dialog by control id: mixed values kept on OK, enabling by the kinds
// edited, the scale switches, spins, refused numbers, Cancel, the first page and the style
// buttons through a fake object style dialog.
#include "panels/layerprops/LayersPropertiesDialog.h"

#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "core/GisMain.h"
#include "foundation/dialogs/DdxHelpers.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/ThematicMapLayer.h"
#include "platform/ui/MessageBox.h"
#include "foundation/controls/ColorControl.h"
#include "platform/ui/Window.h"
#include "styleui/ObjectStyleDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using uitest::Ctl;

namespace {

// Each test builds map layers through the factories, hands them to Run, which opens the real
// dialog modally, and then checks the layers' fields after it has closed. Controls are reached by
// numeric id, and edits are made inside the callback while the dialog is open, so a field checked
// after Run shows what OK wrote or Cancel left alone. The fixture owns the layers, and the tests
// hold plain pointers to them that stay valid until TearDown. The hook for the object style dialog
// is static and shared by all tests, so it has to be reset after each one.
class LayersPropertiesDialogTest : public uitest::EngineUiFixture {
protected:
    std::vector<std::unique_ptr<CMapLayer>> m_entries;

    void TearDown() override
    {
        // The hook outlives the fixture, so a fake installed by one test would otherwise still
        // answer the style buttons in the next.
        CLayersPropertiesDialog::sm_objectStyleDialog = nullptr;
        // The map layers go before the base teardown, because the vector and thematic ones were
        // created over data that came from gis.
        m_entries.clear();
        uitest::EngineUiFixture::TearDown();
    }
    CVectorMapLayer* Vector(const QString& name)
    {
        CVectorGeoLayer* data = gis->CreateTemporaryGeoLayer(name, nullptr);
        data->m_type = CGeoLayer::TYPE_VECTOR;
        CVectorMapLayer* e = CVectorMapLayer::sCreate(data);
        e->m_name = name;
        // Ownership passes to m_entries here; the caller gets a borrowed pointer and must not
        // delete it.
        m_entries.emplace_back(e);
        return e;
    }
    CThematicMapLayer* Thematic(const QString& name)
    {
        CVectorGeoLayer* data = gis->CreateTemporaryGeoLayer(name, nullptr);
        data->m_type = CGeoLayer::TYPE_VECTOR;
        CThematicMapLayer* e = CThematicMapLayer::sCreate(data);
        e->m_name = name;
        m_entries.emplace_back(e);
        return e;
    }
    // Unlike the vector and thematic factories, this one puts no geo layer behind the entry; the
    // kind is set by hand on a plain CMapLayer.
    CMapLayer* Raster(const QString& name)
    {
        auto* e = new CMapLayer;
        e->m_kind = CMapLayer::KIND_RASTER;
        e->m_name = name;
        m_entries.emplace_back(e);
        return e;
    }
    CGroupMapLayer* Group(const QString& name)
    {
        CGroupMapLayer* g = CGroupMapLayer::sCreate();
        g->m_name = name;
        m_entries.emplace_back(g);
        return g;
    }
    // Runs the dialog; inside acts on it and ends it (OK or Cancel). Whether OK was the end.
    bool Run(const std::vector<CMapLayer*>& layers, std::function<void(QWidget*)> inside)
    {
        // The callback is registered first because the call below blocks until the dialog ends. A
        // failed ASSERT in a test's lambda returns from that lambda only, so control still comes
        // back here and the dialog can be closed.
        uitest::OnModal([inside](QWidget* d) {
            inside(d);
            // Whatever the checks did, the dialog must end.
            if (d->isVisible()) Ctl<QPushButton>(d, 2)->click();
        });
        return CLayersPropertiesDialog::Run(nullptr, layers);
    }
    // Ids 1 and 2 are OK and Cancel. The last test uses this helper on the object style dialog
    // too.
    static void Ok(QWidget* d) { Ctl<QPushButton>(d, 1)->click(); }
    static void Cancel(QWidget* d) { Ctl<QPushButton>(d, 2)->click(); }
    static Qt::CheckState State(QWidget* d, int id) { return Ctl<QCheckBox>(d, id)->checkState(); }
    // Qt reports a widget as disabled when any of its parents is, so this also covers controls on
    // a disabled page. An id that isn't found counts as disabled.
    static bool Enabled(QWidget* d, int id)
    {
        QWidget* w = Ctl<QWidget>(d, id);
        return w && w->isEnabled();
    }
    static QString Text(QWidget* d, int id) { return Ctl<QLineEdit>(d, id)->text(); }
    // Clicks the spin's own child buttons, found by the object names "up" and "down". Clicks past
    // a limit are still sent, which is how the limit tests work.
    static void Spin(QWidget* d, int id, bool up, int times = 1)
    {
        QWidget* spin = Ctl<QWidget>(d, id);
        auto* button = spin->findChild<QToolButton*>(up ? u"up"_s : u"down"_s);
        for (int i = 0; i < times; ++i) button->click();
    }
};

}  // namespace

// For every mixed property at least one layer differs from the others, such as vertex sizes 3, 5
// and 3. OK is pressed without an edit, so neither the mixed text nor one layer's value may be
// written over the rest.
TEST_F(LayersPropertiesDialogTest, MixedValuesShowAsMixedAndOkKeepsEachLayersOwn)
{
    CVectorMapLayer* a = Vector(u"a"_s);
    CVectorMapLayer* b = Vector(u"b"_s);
    CVectorMapLayer* c = Vector(u"c"_s);
    a->m_selectable = true;
    b->m_selectable = false;
    c->m_selectable = true;
    a->m_labelingText = u"[name]"_s;
    b->m_labelingText = u"[code]"_s;
    c->m_labelingText = u"[code]"_s;
    for (CVectorMapLayer* l : {a, b, c}) l->m_labelingMode = 1;
    a->m_nodesSize = 3;
    b->m_nodesSize = 5;
    c->m_nodesSize = 3;
    // Set inside the callback, so the test fails if the dialog never opened and none of the inner
    // checks ran.
    bool checked = false;
    const bool ok = Run({a, b, c}, [&](QWidget* d) {
        checked = true;
        EXPECT_EQ(State(d, 11159), Qt::PartiallyChecked);
        EXPECT_EQ(Text(d, 11088), GetMixedText());
        EXPECT_EQ(Text(d, 11096), GetMixedText());
        EXPECT_EQ(Text(d, 11157), u"a, b, c"_s);
        EXPECT_FALSE(Enabled(d, 11157)) << "several layers keep their names";
        EXPECT_EQ(plat::GetWindowText(Ctl<QWidget>(d, 11175)), u"Слоёв: 3"_s);
        EXPECT_EQ(plat::GetWindowText(Ctl<QWidget>(d, 11176)), u"Типы: векторные"_s);
        EXPECT_TRUE(Enabled(d, 11088)) << "labels are on for all";
        Ok(d);
    });
    EXPECT_TRUE(checked);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(a->m_selectable);
    EXPECT_FALSE(b->m_selectable);
    EXPECT_TRUE(c->m_selectable);
    EXPECT_EQ(a->m_labelingText, u"[name]"_s);
    EXPECT_EQ(b->m_labelingText, u"[code]"_s);
    EXPECT_EQ(a->m_nodesSize, 3);
    EXPECT_EQ(b->m_nodesSize, 5);
    EXPECT_EQ(a->m_name, u"a"_s);
}

TEST_F(LayersPropertiesDialogTest, OneLayerWritesWhatWasChanged)
{
    CVectorMapLayer* a = Vector(u"a"_s);
    a->m_selectable = true;
    // Starting with all bits set makes it visible that unchecking one kind clears that kind's bit
    // and no other.
    a->m_objectTypesToDraw = 0xFFFFFFFF;
    const bool ok = Run({a}, [&](QWidget* d) {
        EXPECT_TRUE(Enabled(d, 11157));
        QWidget* text = Ctl<QWidget>(d, 11088);
        // The builder button has the object name "0", so the search is kept to direct children of
        // the text's parent to find the one placed beside this field.
        auto* builder = text->parentWidget()->findChild<QPushButton*>(u"0"_s, Qt::FindDirectChildrenOnly);
        ASSERT_NE(builder, nullptr) << "the label text's builder button stays beside it on the page";
        EXPECT_EQ(builder->geometry().top(), text->geometry().top());
        EXPECT_GT(builder->geometry().left(), text->geometry().right());
        Ctl<QLineEdit>(d, 11157)->setText(u"Дороги"_s);
        Ctl<QCheckBox>(d, 11159)->setCheckState(Qt::Unchecked);
        Ctl<QCheckBox>(d, 11165)->setCheckState(Qt::Unchecked);  // lines not drawn
        Ctl<QCheckBox>(d, 11294)->click();
        EXPECT_TRUE(Enabled(d, 11090)) << "the value follows its switch";
        Ctl<QLineEdit>(d, 11090)->setText(u"25000"_s);
        Ok(d);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(a->m_name, u"Дороги"_s);
    EXPECT_FALSE(a->m_selectable);
    // Lines are bit 2. The neighbouring bits 1 and 4, together 5, must survive: 0xFFFFFFFF without
    // 2 gives 0 under the mask 2 and 5 under the mask 5.
    EXPECT_EQ(a->m_objectTypesToDraw & 2u, 0u);
    EXPECT_EQ(a->m_objectTypesToDraw & 5u, 5u);
    EXPECT_DOUBLE_EQ(a->m_minimalDisplayScale, 25000);
}

// A group keeps the visibility box 11561 and the minimal scale switch 11294, while its name, the
// selectable box 11159 and the first three pages are disabled. The name is locked even though only
// one layer is edited, unlike for a single vector layer.
TEST_F(LayersPropertiesDialogTest, AGroupAloneHasOnlyTheGeneralPart)
{
    CGroupMapLayer* g = Group(u"Группа"_s);
    const bool ok = Run({g}, [&](QWidget* d) {
        EXPECT_FALSE(Enabled(d, 11157));
        auto* tabs = Ctl<QTabWidget>(d, 11158);
        ASSERT_NE(tabs, nullptr);
        for (int page = 0; page < 3; ++page) EXPECT_FALSE(tabs->isTabEnabled(page)) << page;
        EXPECT_FALSE(Enabled(d, 11159));
        EXPECT_TRUE(Enabled(d, 11561));
        EXPECT_TRUE(Enabled(d, 11294));
        EXPECT_EQ(plat::GetWindowText(Ctl<QWidget>(d, 11176)), u"Типы: группы"_s);
        Ctl<QCheckBox>(d, 11561)->setCheckState(Qt::Unchecked);
        Ok(d);
    });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(g->m_show);
}

TEST_F(LayersPropertiesDialogTest, MinimalScaleSwitchedOffWritesZeroIntoEveryLayer)
{
    CVectorMapLayer* a = Vector(u"a"_s);
    CVectorMapLayer* b = Vector(u"b"_s);
    a->m_minimalDisplayScale = 1000;
    b->m_minimalDisplayScale = 2000;
    a->m_maximalDisplayScale = 90000;
    b->m_maximalDisplayScale = 50000;
    Run({a, b}, [&](QWidget* d) {
        EXPECT_EQ(State(d, 11294), Qt::PartiallyChecked);
        // A mixed switch set to off is a real edit, stored as 0 in both layers in place of 1000
        // and 2000. The maximal scales differ as well, but their switch isn't touched.
        Ctl<QCheckBox>(d, 11294)->setCheckState(Qt::Unchecked);
        Ok(d);
    });
    EXPECT_EQ(a->m_minimalDisplayScale, 0);
    EXPECT_EQ(b->m_minimalDisplayScale, 0);
    EXPECT_EQ(a->m_maximalDisplayScale, 90000) << "an untouched mixed switch keeps each value";
    EXPECT_EQ(b->m_maximalDisplayScale, 50000);
}

TEST_F(LayersPropertiesDialogTest, TextOverAMixedScaleThatIsNoNumberIsRefused)
{
    CVectorMapLayer* a = Vector(u"a"_s);
    CVectorMapLayer* b = Vector(u"b"_s);
    a->m_minimalDisplayScale = 1000;
    b->m_minimalDisplayScale = 2000;
    bool stayedOpen = false;
    const bool ok = Run({a, b}, [&](QWidget* d) {
        // Turning the mixed switch on gives no common number yet, so the field shows the mixed
        // text until something is typed over it.
        Ctl<QCheckBox>(d, 11294)->setCheckState(Qt::Checked);
        EXPECT_EQ(Text(d, 11090), GetMixedText());
        Ctl<QLineEdit>(d, 11090)->setText(u"abc"_s);
        Ok(d);
        // Has to be read between the two buttons: OK must have been refused with the dialog still
        // open, and Cancel then closes it.
        stayedOpen = d->isVisible();
        Cancel(d);
    });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(a->m_minimalDisplayScale, 1000);
    EXPECT_EQ(b->m_minimalDisplayScale, 2000);
}

// Edits a text, a check box and a number, so that each sort of control is shown to hold its value
// back until OK.
TEST_F(LayersPropertiesDialogTest, CancelWritesNothing)
{
    CVectorMapLayer* a = Vector(u"a"_s);
    a->m_labelingMode = 1;
    a->m_labelingMoveX = 1.5;
    const bool ok = Run({a}, [&](QWidget* d) {
        Ctl<QLineEdit>(d, 11157)->setText(u"x"_s);
        Ctl<QCheckBox>(d, 11561)->setCheckState(Qt::Unchecked);
        Ctl<QLineEdit>(d, 11092)->setText(u"7"_s);
        Cancel(d);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(a->m_name, u"a"_s);
    EXPECT_TRUE(a->m_show);
    EXPECT_EQ(a->m_labelingMoveX, 1.5);
}

TEST_F(LayersPropertiesDialogTest, ThematicLayersOnlyDisableTheRestyleControls)
{
    CThematicMapLayer* t1 = Thematic(u"t1"_s);
    CThematicMapLayer* t2 = Thematic(u"t2"_s);
    t1->m_showNodes = t2->m_showNodes = true;
    Run({t1, t2}, [&](QWidget* d) {
        // The first list holds the restyle controls, which must be off when only thematic layers
        // are edited. The second holds controls that stay usable, among them the line drawing box
        // 11165, the selectable box 11159 and the vertex size 11096.
        for (int id : {11161, 11162, 11163, 11168, 11179, 11169, 11180, 11170, 11181, 11172, 11184, 11189, 11190})
            EXPECT_FALSE(Enabled(d, id)) << id;
        for (int id : {11164, 11165, 11166, 11167, 11159, 11160, 11178, 11096, 11076})
            EXPECT_TRUE(Enabled(d, id)) << id;
        Cancel(d);
    });
}

// Sizes in the first unit are stored as negative numbers and those in the second as positive, so
// -0.5 means 0.5 of the first unit. The second Run opens on what the first one stored.
TEST_F(LayersPropertiesDialogTest, SpinsStepAndStopAtTheirLimits)
{
    CVectorMapLayer* a = Vector(u"a"_s);
    a->m_labelingMode = 1;
    a->m_labelingHeight = -0.5;  // first unit, 0.5
    a->m_textFullRestyleFlags = 2;
    a->m_textSize = -0.1;
    a->m_labelingMoveX = 0;
    a->m_labelingMoveY = 1;
    a->m_showNodes = true;
    a->m_nodesSize = 255;
    Run({a}, [&](QWidget* d) {
        // Three clicks up from 255 must end at 256.
        Spin(d, 11097, true, 3);
        EXPECT_EQ(Ctl<QComboBox>(d, 11085)->currentIndex(), 0);
        // One step is 0.5, so going down from 0.5 would give 0, which the first unit doesn't
        // allow; the value stays.
        Spin(d, 11084, false);
        Spin(d, 11182, false, 2);
        Spin(d, 11094, true, 3);
        Spin(d, 11095, false);
        Ok(d);
    });
    EXPECT_DOUBLE_EQ(a->m_labelingHeight, -0.5) << "the first unit never reaches 0";
    EXPECT_DOUBLE_EQ(a->m_textSize, -0.1);
    // The moves step by 0.2: three up from 0 give 0.6 and one down from 1 gives 0.8. Adding 0.2
    // repeatedly isn't exact in binary, hence the tolerance.
    EXPECT_NEAR(a->m_labelingMoveX, 0.6, 1e-9);
    EXPECT_NEAR(a->m_labelingMoveY, 0.8, 1e-9);
    EXPECT_EQ(a->m_nodesSize, 256) << "the vertex size stops at 256";

    Run({a}, [&](QWidget* d) {
        Spin(d, 11084, true, 2);  // 0.5 -> 1.5
        // In the second unit 0 is allowed, so the three clicks down that follow end at exactly 0
        // and not at the lowest first-unit value.
        Ctl<QComboBox>(d, 11183)->setCurrentIndex(1);
        Spin(d, 11182, false, 3);  // second unit, not below 0
        Ok(d);
    });
    EXPECT_DOUBLE_EQ(a->m_labelingHeight, -1.5);
    EXPECT_DOUBLE_EQ(a->m_textSize, 0);
}

TEST_F(LayersPropertiesDialogTest, FirstPageByKind)
{
    CVectorMapLayer* v = Vector(u"v"_s);
    CThematicMapLayer* t = Thematic(u"t"_s);
    CMapLayer* r = Raster(u"r"_s);
    struct SCase {
        std::vector<CMapLayer*> layers;
        // The last case puts the raster first and still expects page 0, so the page can't simply
        // follow the first layer in the list. Every case ends in Cancel, which lets them share the
        // same layers.
        int page;
    } cases[] = {{{v}, 0}, {{t}, 2}, {{r}, 1}, {{r, v}, 0}};
    for (const SCase& c : cases) {
        int page = -1;
        Run(c.layers, [&](QWidget* d) {
            page = Ctl<QTabWidget>(d, 11158)->currentIndex();
            Cancel(d);
        });
        EXPECT_EQ(page, c.page) << c.layers.size() << " " << c.layers.front()->m_name.toStdString();
    }
    EXPECT_FALSE(CLayersPropertiesDialog::Run(nullptr, {})) << "no layers end at once";
}

TEST_F(LayersPropertiesDialogTest, StyleButtonsGoThroughTheObjectStyleDialog)
{
    CVectorMapLayer* a = Vector(u"a"_s);
    a->m_labelingMode = 1;
    a->m_objectTypesToRestyle = 2;
    a->m_objectRestyleStyle.m_lineColor1 = 0xFF000000;
    static uint32_t s_pages = 0;
    static bool s_lock = false;
    // The fake records its arguments in static variables, which a lambda can use without
    // capturing. It returns true as if the user had accepted, and changes a different field for
    // each caller: page bit 8 comes from the label style, while the restyle passes 2.
    CLayersPropertiesDialog::sm_objectStyleDialog = [](QWidget*, CVectorObjectStyleAdvanced& style, uint32_t pages,
                                                       CVectorGeoLayer*, bool lock) {
        s_pages = pages;
        s_lock = lock;
        if (pages & 8) style.m_textStyle.m_fillColor = 0xFF112233;
        else style.m_lineColor1 = 0xFFFF0000;
        return true;
    };
    Run({a}, [&](QWidget* d) {
        EXPECT_TRUE(Enabled(d, 11179));
        Ctl<QPushButton>(d, 11179)->click();
        EXPECT_EQ(s_pages, 2u) << "the restyle kinds on";
        EXPECT_TRUE(s_lock) << "the restyle's text layout has its own controls";
        Ctl<QPushButton>(d, 11112)->click();
        EXPECT_EQ(s_pages, 8u);
        EXPECT_FALSE(s_lock) << "the label style is the only editor of its font and alignment";
        Ok(d);
    });
    // Both changes were made to styles handed to the fake, and they must reach the layer once the
    // outer dialog is accepted.
    EXPECT_EQ(a->m_objectRestyleStyle.m_lineColor1, 0xFFFF0000u);
    EXPECT_EQ(a->m_labelingStyle.m_fillColor, 0xFF112233u);
}

// The two layers agree on the restyled kinds and the line width but differ in line colour, text
// fill and text flags. An OK without edits must leave each difference as it was.
TEST_F(LayersPropertiesDialogTest, RestyleOfSeveralLayersKeepsWhatTheyDisagreeOn)
{
    CVectorMapLayer* a = Vector(u"a"_s);
    CVectorMapLayer* b = Vector(u"b"_s);
    for (CVectorMapLayer* l : {a, b}) {
        l->m_objectTypesToRestyle = 2 | 8;
        l->m_objectRestyleStyle.m_lineWidth = 2.0f;
    }
    a->m_objectRestyleStyle.m_lineColor1 = 0xFF0000FF;
    b->m_objectRestyleStyle.m_lineColor1 = 0xFF00FF00;
    a->m_textFillColor = 0xFF111111;
    b->m_textFillColor = 0xFF222222;
    a->m_textFullRestyleFlags = 1;
    b->m_textFullRestyleFlags = 0;
    a->m_textFontFace = u"Arial"_s;
    Run({a, b}, [&](QWidget* d) {
        EXPECT_EQ(State(d, 11162), Qt::Checked);
        // The flags are 1 in one layer and 0 in the other, so the box can show neither state.
        EXPECT_EQ(State(d, 11169), Qt::PartiallyChecked);
        Ok(d);
    });
    EXPECT_EQ(a->m_objectRestyleStyle.m_lineColor1, 0xFF0000FFu);
    EXPECT_EQ(b->m_objectRestyleStyle.m_lineColor1, 0xFF00FF00u);
    EXPECT_EQ(a->m_textFillColor, 0xFF111111u);
    EXPECT_EQ(b->m_textFillColor, 0xFF222222u);
    EXPECT_EQ(a->m_textFullRestyleFlags, 1u);
    EXPECT_EQ(b->m_textFullRestyleFlags, 0u);
}

// 11179 and 11112 through the real object style dialog: the restyle with the text-layout lock
// (its line colour changed), the label style without it (its font changed).
TEST_F(LayersPropertiesDialogTest, StyleButtonsOpenTheRealObjectStyleDialog)
{
    CVectorMapLayer* a = Vector(u"a"_s);
    a->m_labelingMode = 1;
    a->m_objectTypesToRestyle = 2 | 8;
    a->m_objectRestyleStyle.m_lineColor1 = 0xFF000000;
    a->m_labelingStyle.m_fontFace = u"Arial"_s;
    CLayersPropertiesDialog::sm_objectStyleDialog = &CObjectStyleDialog::RunForLayer;
    // Both start at the opposite of the expected result, so an inner dialog that never opened
    // fails the checks at the end.
    bool restyleLocked = false, labelLocked = true;
    Run({a}, [&](QWidget* d) {
        // Registered before the click, because the click opens a nested modal dialog and doesn't
        // return until that one ends. The second registration waits until the first dialog is
        // done.
        uitest::OnModal([&](QWidget* s) {
            restyleLocked = !Enabled(s, 11065);
            auto* colour = dynamic_cast<CColorControl*>(Ctl<QWidget>(s, 11053));
            ASSERT_TRUE(colour);
            colour->SetColor(0xFF00AA00, false);
            // The colour is set from code, so the test sends the command itself, with the
            // control's id 11053 in the low word, to tell the dialog about the change.
            plat::SendMessage(s, WM_COMMAND, plat::MAKEWPARAM(11053, 0), LPARAM(colour));
            Ok(s);
        }, d);
        Ctl<QPushButton>(d, 11179)->click();
        uitest::OnModal([&](QWidget* s) {
            labelLocked = !Enabled(s, 11065);
            // The face is typed into the editable combo and not picked from the list. This is the
            // same control that the text-layout lock disables in the restyle case.
            Ctl<QComboBox>(s, 11065)->setEditText(u"DejaVu Serif"_s);
            Ok(s);
        }, d);
        Ctl<QPushButton>(d, 11112)->click();
        Ok(d);
    });
    EXPECT_TRUE(restyleLocked);
    EXPECT_FALSE(labelLocked);
    EXPECT_EQ(a->m_objectRestyleStyle.m_lineColor1, 0xFF00AA00u);
    EXPECT_EQ(a->m_labelingStyle.m_fontFace, u"DejaVu Serif"_s);
}
