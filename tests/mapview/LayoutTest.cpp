// Layouts: a layout made from a map, the rotated copy, the order of objects with its undo, the
// page size of the printer, frames of an inactive layout, the frame binding and page dialogs.
#include "LayoutTestSupport.h"

#include "core/GisFrameXMLParams.h"
#include "core/undo/Undo.h"
#include "foundation/controls/ColorControl.h"
#include "foundation/resource/GRString.h"
#include "mapview/EditFrameDialog.h"
#include "mapview/LayoutSizeDialog.h"
#include "model/index/VectorObjIndex.h"
#include "platform/text/TextUtil.h"
#include "render/VectorRenderer.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace layouttest;

namespace {

// Helpers for reading a layout back: its entries, the map binding of a frame, and the pixels of a
// drawn image. The entries are borrowed from the layer, so the tests collect them again after each
// change of order.
class LayoutTest : public LayoutFixture {
protected:
    // The entries of the layer in UID order.
    static std::vector<CVectorObjIndex*> Entries(CVectorGeoLayer* layer)
    {
        std::vector<CVectorObjIndex*> out;
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            // Entries without geometry are passed over, since the tests go on to read the bounds
            // and the object of what they get.
            if (e->HasGeometry()) out.push_back(e);
        });
        return out;
    }
    static const SLayoutFramePart Part(CVectorObjIndex* e)
    {
        return SLayoutFramePart::From(e->m_object->m_primitives.at(0).GetFramePrimitive());
    }
    // The alpha of each pixel is forced to 0xFF before the comparison, so the colour asked for
    // must be opaque or nothing is counted.
    static int CountColour(const QImage& image, QRgb colour)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) | 0xFF000000u) == colour;
        return n;
    }
};

}  // namespace

TEST_F(LayoutTest, LayoutFromAMapFitsTheWindowIntoThePageLessItsMargins)
{
    CPlainMap* map = NewMap(u"Карта"_s);
    ASSERT_EQ(map->SetTargetSize(800, 600, false), nullptr);
    // The zoom is pixels per metre: 800 x 600 pixels at 2.0 show 400 x 300 metres of ground.
    map->SetViewPosition(100, 200, 2.0);
    map->OnMCreateLayout();
    ASSERT_EQ(m_main->m_made.size(), 1u);
    CPlainMap* layout = m_main->m_made[0];
    ASSERT_TRUE(layout->GetMapSettings()->Layout);
    const std::vector<CVectorObjIndex*> e = Entries(PageLayer(layout));
    ASSERT_EQ(e.size(), 2u);
    // The caption takes the UID right after its frame, so e[0] is the frame and e[1] the text.
    EXPECT_EQ(e[1]->m_uid, e[0]->m_uid + 1);
    // A4 less 2 cm: 800 x 600 is limited by the width, 0.19 m; the ratio is the smaller fit.
    const double ratio = 0.19 * 2.0 / 800;
    // The frame starts 1 cm from the left and 2.2 cm from the top; with 1 cm left at the bottom,
    // 0.19 x 0.265 m remain for it.
    EXPECT_NEAR(e[0]->m_xmin, 0.01, 1e-12);
    EXPECT_NEAR(e[0]->m_ymax, -0.022, 1e-12);
    EXPECT_NEAR(e[0]->m_xmax - e[0]->m_xmin, 0.19, 1e-12);
    // The height follows from the ratio: 300 m of ground times 0.000475 is 0.1425 m, well within
    // the 0.265 m available.
    EXPECT_NEAR(e[0]->m_ymax - e[0]->m_ymin, 0.1425, 1e-12);
    const SLayoutFramePart part = Part(e[0]);
    EXPECT_NEAR(part.m_ratio, ratio, 1e-15);
    EXPECT_TRUE(part.m_guid == map->GetGuid());
    EXPECT_EQ(part.m_flags, 1);
    EXPECT_EQ(part.m_applyScale, 1);
    // The origin is the map's view position, which belongs to the upper left corner of the frame.
    EXPECT_EQ(part.m_originX, 100);
    EXPECT_EQ(part.m_originY, 200);
    EXPECT_EQ(e[0]->m_object->m_style.m_fillType, 0u);
    // The caption: the map's name centred above the frame.
    const CVectorPrimitive& text = e[1]->m_object->m_primitives.at(0);
    ASSERT_EQ(text.m_type, CVectorPrimitive::TYPE_TEXT);
    EXPECT_EQ(text.m_textPart->m_textFlags, 80u);
    EXPECT_EQ(text.m_textPart->m_lines[0]->m_text, map->GetName());
    // 0.105 is the middle of the frame, 0.01 + 0.19 / 2; the direction point 1 cm to the right of
    // it makes the text run level.
    EXPECT_NEAR(text.m_textPart->m_anchor.x, 0.105, 1e-12);
    EXPECT_NEAR(text.m_textPart->m_direction.x - text.m_textPart->m_anchor.x, 0.01, 1e-12);

    // A tall window is limited by the height: 2.65 dm available.
    CPlainMap* tall = NewMap(u"Узкая"_s);
    ASSERT_EQ(tall->SetTargetSize(100, 1000, false), nullptr);
    tall->SetViewPosition(0, 0, 1.0);
    tall->OnMCreateLayout();
    ASSERT_EQ(m_main->m_made.size(), 2u);
    const std::vector<CVectorObjIndex*> t = Entries(PageLayer(m_main->m_made[1]));
    ASSERT_EQ(t.size(), 2u);
    EXPECT_NEAR(t[0]->m_ymax - t[0]->m_ymin, 0.297 - 0.032, 1e-12);
    // At zoom 1 the window shows 100 x 1000 m. The width would allow 0.0019 and the height only
    // 0.000265, so the smaller one is taken.
    EXPECT_NEAR(Part(t[0]).m_ratio, 0.265 / 1000, 1e-15);

    // The row is enabled outside layouts only.
    plat::CCmdUI ui(40329);
    // Given a CCmdUI, OnCmdMsg reports the state of the command; other tests pass null to run it.
    EXPECT_TRUE(map->OnCmdMsg(40329, &ui));
    EXPECT_TRUE(ui.m_enabled);
    plat::CCmdUI inLayout(40329);
    layout->OnCmdMsg(40329, &inLayout);
    EXPECT_FALSE(inLayout.m_enabled);
}

TEST_F(LayoutTest, RotatedCopyTurnsTheActiveLayoutIntoAFrameOfAQuarterTurn)
{
    CPlainMap* plain = NewMap(u"Карта"_s);
    // Without an active layout: the message and no new window.
    plain->OnLayoutCreateCopyRot();
    // The command was sent to an ordinary map while no layout was active, so it must report and
    // return before it makes a window.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], u"Требуется актвный отчет"_s);
    EXPECT_TRUE(m_main->m_made.empty());

    CPlainMap* active = NewMap(u"Отчет A4"_s, true);
    AddRect(PageLayer(active), 1, 0, -0.297, 0.21, 0, 0xFFFF0000);
    // The copy is made of the layout that gis holds as active, so the activation has to come
    // before the command.
    gis->OnGisFrameActivate(active, true);
    active->OnLayoutCreateCopyRot();
    ASSERT_EQ(m_main->m_made.size(), 1u);
    const std::vector<CVectorObjIndex*> e = Entries(PageLayer(m_main->m_made[0]));
    ASSERT_EQ(e.size(), 1u);
    // The quarter turn swaps the sides: the page height of 0.297 becomes the frame's width. Both
    // sides are widened by 5 %.
    EXPECT_NEAR(e[0]->m_xmax - e[0]->m_xmin, 0.297 * 1.05, 1e-12);
    EXPECT_NEAR(e[0]->m_ymax - e[0]->m_ymin, 0.21 * 1.05, 1e-12);
    const SLayoutFramePart part = Part(e[0]);
    EXPECT_EQ(part.m_rotation, 90.0);
    // Source and copy are both measured in page metres, so the content is shown one to one.
    EXPECT_EQ(part.m_ratio, 1.0);
    EXPECT_EQ(part.m_flags, 1);
    EXPECT_EQ(part.m_applyScale, 0);
    EXPECT_TRUE(part.m_guid == active->GetGuid());
    // Centre (0.105, -0.1485), widened box 0.3118... high and 0.2205 wide.
    EXPECT_NEAR(part.m_originX, 0.105 - 0.297 * 1.05 / 2, 1e-12);
    // The origin is the upper left corner of a box of the frame's size around the source page's
    // centre: half the width to the left, half the height up, here (-0.050925, -0.03825).
    EXPECT_NEAR(part.m_originY, -0.1485 + 0.21 * 1.05 / 2, 1e-12);
    // The extra 5 % is shared between both sides, so the frame sticks out of the new page by 2.5 %
    // at each edge.
    EXPECT_NEAR(e[0]->m_xmin, -0.297 * 0.025, 1e-12);
    EXPECT_NEAR(e[0]->m_ymax, 0.21 * 0.025, 1e-12);
}

// The order of objects is the order of their UIDs: the top is the highest UID, the bottom the
// lowest. A move renumbers the objects, so each one is recognised by its x position instead of its
// UID.
TEST_F(LayoutTest, MovingSelectedObjectsKeepsTheOthersInOrderAndUndoesInOneStep)
{
    struct SCase {
        bool bottom;
        std::vector<int64_t> selected;
        std::vector<int> expected;  // the former UID now at UIDs 1..4
    };
    // With 1 and 3 sent to the top, 2 and 4 close up to UIDs 1 and 2 and the moved pair follows as
    // 3 and 4, still in its own order. In the last case object 4 is at the top already.
    const SCase cases[] = {
        {false, {2}, {1, 3, 4, 2}},
        {true, {3}, {3, 1, 2, 4}},
        {false, {1, 3}, {2, 4, 1, 3}},
        {true, {2, 4}, {2, 4, 1, 3}},
        {false, {4}, {1, 2, 3, 4}},
    };
    for (const SCase& c : cases) {
        // A new layout for each case starts again from UIDs 1 to 4, while the undo list of gis is
        // shared and keeps growing.
        CPlainMap* layout = NewMap(u"Порядок"_s, true);
        CVectorGeoLayer* layer = PageLayer(layout);
        ASSERT_NE(layer, nullptr);
        // Object k sits at x = k cm.
        for (int k = 1; k <= 4; ++k) AddRect(layer, k, 0.01 * k, -0.02, 0.01 * k + 0.005, -0.01, 0xFF000000u | k);
        for (int64_t uid : c.selected) layer->SelectObject(layer->GetObjectById(uid), true, nullptr);
        // Steps of earlier cases may still be in the list, so the count is compared with this
        // value and not with zero.
        const int steps = gis->GetUndo()->GetStepsCount();
        layout->MoveObjects(c.bottom);
        std::vector<int> got;
        // x in centimetres is the UID the object had at first; rounding is needed because 0.01 * k
        // is not exact.
        for (CVectorObjIndex* e : Entries(layer)) got.push_back(int(std::lround(e->m_xmin * 100)));
        EXPECT_EQ(got, c.expected) << (c.bottom ? "bottom" : "top");
        // The moved objects stay selected, now under their new UIDs.
        std::vector<int> selected;
        for (CVectorObjIndex* e : Entries(layer))
            if (e->IsSelected()) selected.push_back(int(std::lround(e->m_xmin * 100)));
        std::vector<int> want(c.selected.begin(), c.selected.end());
        // The positions were collected in the new UID order, so they are sorted before they are
        // compared with the case.
        std::sort(selected.begin(), selected.end());
        EXPECT_EQ(selected, want);
        EXPECT_EQ(layer->GetSelectedObjectsCount(), int(c.selected.size()));
        // The UID is kept both in the index entry and in the object, and a move has to change the
        // two together.
        for (CVectorObjIndex* e : Entries(layer)) EXPECT_EQ(e->m_object->m_uid, e->m_uid);
        if (c.expected == std::vector<int>{1, 2, 3, 4}) {
            EXPECT_EQ(gis->GetUndo()->GetStepsCount(), steps) << "nothing moved, nothing to undo";
            continue;
        }
        // Steps are counted from 0, so the step just added has the index steps. This must hold
        // before GetStep is called with it.
        ASSERT_EQ(gis->GetUndo()->GetStepsCount(), steps + 1);
        EXPECT_EQ(gis->GetUndo()->GetStep(steps)->m_title, CGRString(10274u));
        // A single undo must bring back all four places, however many objects were moved.
        ASSERT_TRUE(gis->GetUndo()->DoUndo(gis.get(), true));
        got.clear();
        for (CVectorObjIndex* e : Entries(layer)) got.push_back(int(std::lround(e->m_xmin * 100)));
        EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
        // Redo must give the moved order again and not merely clear the undo.
        ASSERT_TRUE(gis->GetUndo()->DoRedo(gis.get(), true));
        got.clear();
        for (CVectorObjIndex* e : Entries(layer)) got.push_back(int(std::lround(e->m_xmin * 100)));
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(LayoutTest, PrinterPaperSizeIsThePrintableAreaTruncatedToATenthOfAMillimetre)
{
    CPrintSettings print;
    print.m_printableWidth = 4760;
    print.m_printableHeight = 6814;
    print.m_horizontalResolution = 600;
    print.m_verticalResolution = 600;
    const C2DPoint area = CPlainMap::PrinterWorkArea(print);
    EXPECT_DOUBLE_EQ(area.x, 0.2015);
    // 6814 dots at 600 dpi are 288.459 mm. Truncation gives 288.4, where rounding would give
    // 288.5; the width of 201.507 mm becomes 201.5 either way.
    EXPECT_DOUBLE_EQ(area.y, 0.2884);
    // Without an installed printer the page keeps its size.
    CPlainMap* layout = NewMap(u"Отчет"_s, true);
    layout->GetMapSettings()->UsePrinterPaperSize = true;
    layout->GetMapSettings()->WorkArea = C2DPoint{0.3, 0.4};
    // With a printer installed the outcome depends on its paper, so the rest is checked only where
    // there is none.
    if (CPrintSettings::InstalledPrinters().isEmpty()) {
        EXPECT_FALSE(layout->ApplyPrinterPaperSize());
        // A redraw with the printer option on must also leave the page size as it is.
        layout->FullRedraw();
        EXPECT_EQ(layout->GetMapSettings()->WorkArea.x, 0.3);
        EXPECT_EQ(layout->GetMapSettings()->WorkArea.y, 0.4);
    }
}

TEST_F(LayoutTest, InactiveLayoutWithFramesRedrawOneShowsItsFramesEmpty)
{
    CPlainMap* map = NewMap(u"Красная"_s);
    ASSERT_EQ(map->SetTargetSize(100, 100, false), nullptr);
    CVectorGeoLayer* ground = gis->CreateTemporaryGeoLayer(u"земля"_s, nullptr);
    // The red ground reaches far beyond the view, so wherever the frame shows the map it shows
    // red.
    AddRect(ground, 1, -1000, -1000, 1000, 1000, 0xFFFF0000);
    map->AddLayer(CVectorMapLayer::sCreate(ground), false);
    map->SetViewPosition(0, 100, 1.0);

    CPlainMap* layout = NewMap(u"Отчет"_s, true);
    ASSERT_EQ(layout->SetTargetSize(200, 200, false), nullptr);
    // Rule 1 draws the content of frames only while the layout is active.
    layout->GetMapSettings()->FramesRedraw = 1;
    SLayoutFramePart part;
    part.m_guid = map->GetGuid();
    part.m_ratio = 0.001;
    part.m_flags = 1;
    part.m_originX = 0;
    part.m_originY = 100;
    // The frame is 0.035 m square, which at a ratio of 0.001 covers 35 x 35 m of the map. Its own
    // colour is 0, so red in the image can only come from the map.
    AddRect(PageLayer(layout), 1, 0.005, -0.04, 0.04, -0.005, 0, &part);
    ASSERT_EQ(layout->InternalDraw(nullptr, false), nullptr);
    const QRgb red = 0xFFFF0000u;
    EXPECT_EQ(CountColour(layout->GetVectorRenderer()->GetTargetImage(), red), 0) << "inactive: empty";
    gis->OnGisFrameActivate(layout, true);
    ASSERT_EQ(layout->InternalDraw(nullptr, false), nullptr);
    EXPECT_GT(CountColour(layout->GetVectorRenderer()->GetTargetImage(), red), 1000) << "active: drawn";
    // Inactive again, this time under rule 0, so the red counted next is due to the rule and not
    // to the activation.
    gis->OnGisFrameActivate(layout, false);
    layout->GetMapSettings()->FramesRedraw = 0;
    ASSERT_EQ(layout->InternalDraw(nullptr, false), nullptr);
    EXPECT_GT(CountColour(layout->GetVectorRenderer()->GetTargetImage(), red), 1000) << "rule 0: always drawn";
}

TEST_F(LayoutTest, FrameDialogBindsFitsAndEnablesItsControls)
{
    CPlainMap* layout = NewMap(u"Отчет"_s, true);
    CPlainMap* map = NewMap(u"Карта"_s);
    ASSERT_EQ(map->SetTargetSize(800, 600, false), nullptr);
    map->SetViewPosition(5000, 7000, 2.0);
    // The frame is 0.1 m wide and 0.05 m high, the figures used for the fit below.
    CVectorObject* frame = AddRect(PageLayer(layout), 1, 0.01, -0.06, 0.11, -0.01, 0);
    auto enabled = [](QWidget* d, int id) { return uitest::Ctl<QWidget>(d, id)->isEnabled(); };

    // Not bound: everything but the radio buttons is disabled until "bound" is chosen.
    {
        // Null in place of a stored frame means that the polygon is not bound yet.
        CEditFrameDialog dialog(nullptr, nullptr, layout, frame->m_entry);
        uitest::OnModal([&](QWidget* d) {
            EXPECT_TRUE(uitest::Ctl<QAbstractButton>(d, 11125)->isChecked());
            for (int id : {11127, 11131, 11112, 11128, 11130, 11129, 11133, 11134, 11111}) EXPECT_FALSE(enabled(d, id)) << id;
            auto* combo = uitest::Ctl<QComboBox>(d, 11127);
            ASSERT_EQ(combo->count(), 1) << "every frame but the layout itself";
            EXPECT_EQ(combo->currentText(), map->GetName());
            EXPECT_EQ(uitest::Ctl<QLineEdit>(d, 11128)->text(), u"1"_s);
            uitest::Ctl<QAbstractButton>(d, 11126)->click();
            for (int id : {11127, 11131, 11112, 11128, 11130, 11129, 11133, 11134, 11111}) EXPECT_TRUE(enabled(d, id)) << id;
            uitest::Ctl<QAbstractButton>(d, 11131)->click();  // fixed origin off
            // Without a fixed origin the two coordinate fields have no use; the second click on
            // the box brings them back for the steps that follow.
            EXPECT_FALSE(enabled(d, 11133));
            EXPECT_FALSE(enabled(d, 11134));
            uitest::Ctl<QAbstractButton>(d, 11131)->click();
            uitest::Ctl<QAbstractButton>(d, 11112)->click();  // the map's current view
            EXPECT_EQ(uitest::Ctl<QLineEdit>(d, 11133)->text(), u"5000"_s);
            EXPECT_EQ(uitest::Ctl<QLineEdit>(d, 11134)->text(), u"7000"_s);
            uitest::Ctl<QAbstractButton>(d, 11111)->click();  // fit: max(800 / (0.1 * 2), 600 / (0.05 * 2))
            // The window shows 400 x 300 m. The width asks for 1:4000 and the height for 1:6000;
            // the larger denominator is taken so that the whole view fits.
            EXPECT_EQ(uitest::Ctl<QLineEdit>(d, 11128)->text(), u"6000"_s);
            const QImage preview = dialog.RenderPreview(QSize(80, 60));
            EXPECT_EQ(preview.size(), QSize(80, 60));
            uitest::Ctl<QAbstractButton>(d, 1)->click();
        });
        ASSERT_EQ(dialog.DoModal(), plat::IDOK);
        EXPECT_TRUE(dialog.IsBound());
        EXPECT_TRUE(dialog.GetPart().m_guid == map->GetGuid());
        // The field holds the denominator, the part its inverse.
        EXPECT_DOUBLE_EQ(dialog.GetPart().m_ratio, 1.0 / 6000);
        EXPECT_EQ(dialog.GetPart().m_originX, 5000);
        EXPECT_EQ(dialog.GetPart().m_originY, 7000);
        // The flag follows the fixed-origin box: 1 when it is ticked, and 0 shows it cleared in
        // the bound case below.
        EXPECT_EQ(dialog.GetPart().m_flags, 1);
        EXPECT_EQ(dialog.GetPart().m_applyScale, 1);
    }
    // Bound: the denominator is the inverse ratio; swapped coordinates show y first; a layout
    // in a projection cannot fit; "not bound" on OK gives an unbound answer.
    {
        // Both settings stay on for the rest of the test: the swap belongs to the map, the
        // projection to the layout.
        map->GetMapSettings()->SwapCoordinates = true;
        layout->GetMapSettings()->MapProjection.m_type = 1;
        CFramePrimitive stored{};
        SLayoutFramePart part;
        part.m_guid = map->GetGuid();
        part.m_ratio = 0.0005;
        part.m_rotation = 30;
        part.m_flags = 0;
        part.m_originX = 11;
        part.m_originY = 22;
        part.To(&stored);
        CEditFrameDialog dialog(nullptr, &stored, layout, frame->m_entry);
        uitest::OnModal([&](QWidget* d) {
            EXPECT_TRUE(uitest::Ctl<QAbstractButton>(d, 11126)->isChecked());
            EXPECT_EQ(uitest::Ctl<QLineEdit>(d, 11128)->text(), u"2000"_s);
            EXPECT_EQ(uitest::Ctl<QLineEdit>(d, 11129)->text(), u"30"_s);
            // 22 is the stored y and 11 the stored x. The fields are filled in even though they
            // are disabled without a fixed origin.
            EXPECT_EQ(uitest::Ctl<QLineEdit>(d, 11133)->text(), u"22"_s);
            EXPECT_EQ(uitest::Ctl<QLineEdit>(d, 11134)->text(), u"11"_s);
            EXPECT_FALSE(uitest::Ctl<QAbstractButton>(d, 11131)->isChecked());
            EXPECT_FALSE(enabled(d, 11133));
            EXPECT_FALSE(enabled(d, 11111)) << "the layout has a projection";
            EXPECT_TRUE(enabled(d, 11112));
            uitest::Ctl<QAbstractButton>(d, 1)->click();
        });
        ASSERT_EQ(dialog.DoModal(), plat::IDOK);
        EXPECT_TRUE(dialog.IsBound());
        EXPECT_DOUBLE_EQ(dialog.GetPart().m_ratio, 0.0005);
        // The swap concerns the display only: on OK the first field goes back to y and the second
        // to x, so 11 is x again.
        EXPECT_EQ(dialog.GetPart().m_originX, 11);
        EXPECT_EQ(dialog.GetPart().m_rotation, 30);

        CEditFrameDialog unbind(nullptr, &stored, layout, frame->m_entry);
        uitest::OnModal([&](QWidget* d) {
            uitest::Ctl<QAbstractButton>(d, 11125)->click();
            // A zero denominator has no inverse, so this also covers the fallback ratio.
            uitest::Ctl<QLineEdit>(d, 11128)->setText(u"0"_s);
            uitest::Ctl<QAbstractButton>(d, 1)->click();
        });
        ASSERT_EQ(unbind.DoModal(), plat::IDOK);
        EXPECT_FALSE(unbind.IsBound());
        EXPECT_EQ(unbind.GetPart().m_ratio, 1.0) << "a denominator not above 0 gives 1";

        // The entry point of the frame-properties command: Cancel changes nothing.
        bool frameOn = true;
        CFramePrimitive out{};
        uitest::OnModal([](QWidget* d) { uitest::Ctl<QAbstractButton>(d, 2)->click(); });
        // The result tells whether the dialog was accepted; after Cancel the caller must not take
        // over the outputs.
        EXPECT_FALSE(CEditFrameDialog::Edit(layout, frame->m_entry, &stored, frameOn, out));
        uitest::OnModal([](QWidget* d) { uitest::Ctl<QAbstractButton>(d, 1)->click(); });
        ASSERT_TRUE(CEditFrameDialog::Edit(layout, frame->m_entry, &stored, frameOn, out));
        EXPECT_TRUE(frameOn);
        // With no field touched, the binding passes through the dialog unchanged, swapped
        // coordinates included.
        EXPECT_EQ(SLayoutFramePart::From(&out).m_originY, 22);
        EXPECT_TRUE(SLayoutFramePart::From(&out).m_guid == map->GetGuid());
    }
}

// The dialog writes into the settings it was given, so the results are read from s after OK. Its
// fields are in millimetres, WorkArea in metres.
TEST_F(LayoutTest, PageDialogShowsMillimetresAndLimitsThePageTo100Metres)
{
    CPlainMap* layout = NewMap(u"Отчет"_s, true);
    CMapSettings* s = layout->GetMapSettings();
    s->UsePrinterPaperSize = false;
    s->WorkArea = C2DPoint{0.21, 0.297};
    CLayoutSizeDialog dialog(nullptr, s);
    uitest::OnModal([&](QWidget* d) {
        EXPECT_EQ(uitest::Ctl<QLineEdit>(d, 11128)->text(), u"210"_s);
        EXPECT_EQ(uitest::Ctl<QLineEdit>(d, 11129)->text(), u"297"_s);
        EXPECT_TRUE(uitest::Ctl<QWidget>(d, 11128)->isEnabled());
        // Choosing the printer's paper size locks both size fields. The box is clicked twice, so
        // the option ends as it began, off.
        uitest::Ctl<QAbstractButton>(d, 11576)->click();
        EXPECT_FALSE(uitest::Ctl<QWidget>(d, 11128)->isEnabled());
        EXPECT_FALSE(uitest::Ctl<QWidget>(d, 11129)->isEnabled());
        uitest::Ctl<QAbstractButton>(d, 11576)->click();
        EXPECT_TRUE(uitest::Ctl<QWidget>(d, 11129)->isEnabled());
        uitest::Ctl<QAbstractButton>(d, 11318)->click();
        // 150000 mm would be 150 m and is cut to 100 m, while the height of 420 mm is within the
        // limit and becomes 0.42 m.
        uitest::Ctl<QLineEdit>(d, 11128)->setText(u"150000"_s);
        uitest::Ctl<QLineEdit>(d, 11129)->setText(u"420"_s);
        EXPECT_NE(dynamic_cast<CColorControl*>(uitest::Ctl<QWidget>(d, 11026)), nullptr);
        // The colour is half transparent, so the check after OK also shows that the alpha value is
        // kept.
        dynamic_cast<CColorControl*>(uitest::Ctl<QWidget>(d, 11027))->SetColor(0x80123456);
        uitest::Ctl<QAbstractButton>(d, 1)->click();
    });
    ASSERT_EQ(dialog.DoModal(), plat::IDOK);
    EXPECT_EQ(s->WorkArea.x, 100.0);
    EXPECT_DOUBLE_EQ(s->WorkArea.y, 0.42);
    EXPECT_TRUE(s->DisplayCornerCoordinates);
    EXPECT_FALSE(s->UsePrinterPaperSize);
    EXPECT_EQ(s->MarginsColor, 0x80123456u);
}

TEST_F(LayoutTest, FramePropertiesCommandBindsThePolygonThroughTheFrameDialog)
{
    CPlainMap* map = NewMap(u"Карта"_s);
    map->SetViewPosition(300, 400, 1.0);
    CPlainMap* layout = NewMap(u"Отчет"_s, true);
    CVectorObject* frame = AddRect(PageLayer(layout), 1, 0.01, -0.06, 0.11, -0.01, 0);
    // The command works on the selection, so the polygon has to be selected before it is sent.
    PageLayer(layout)->SelectObject(frame->m_entry, true, nullptr);
    ASSERT_NE(CPlainMap::MapCommandTable(), nullptr);
    uitest::OnModal([](QWidget* d) {
        EXPECT_EQ(d->windowTitle(), u"Свойства рамки"_s);
        uitest::Ctl<QAbstractButton>(d, 11126)->click();
        // Taking over the map's current view fills in the origin of 300, 400 that the stored part
        // is checked for.
        uitest::Ctl<QAbstractButton>(d, 11112)->click();
        uitest::Ctl<QLineEdit>(d, 11128)->setText(u"500"_s);
        uitest::Ctl<QAbstractButton>(d, 1)->click();
    });
    ASSERT_TRUE(layout->OnCmdMsg(40284, nullptr));
    // The object is looked up again by its UID, so the check reads what the layer holds now and
    // not the pointer from before the command.
    CVectorObjIndex* entry = PageLayer(layout)->GetObjectById(1);
    ASSERT_TRUE(entry && entry->m_object);
    const CFramePrimitive* stored = entry->m_object->m_primitives.at(0).GetFramePrimitive();
    ASSERT_NE(stored, nullptr);
    const SLayoutFramePart part = SLayoutFramePart::From(stored);
    EXPECT_TRUE(part.m_guid == map->GetGuid());
    EXPECT_DOUBLE_EQ(part.m_ratio, 1.0 / 500);
    EXPECT_EQ(part.m_originX, 300);
    EXPECT_EQ(part.m_originY, 400);
    // The binding can be undone: the newest step in the list carries the command's title.
    EXPECT_EQ(gis->GetUndo()->GetStep(gis->GetUndo()->GetStepsCount() - 1)->m_title, CGRString(10224u));
}

// After a workspace read, a layout's frames bound to maps that took new GUIDs follow them; a
// frame of a map that kept its GUID and an ordinary map stay as they were.
TEST_F(LayoutTest, FramesFollowMapsThatTookNewGuidsWhenAWorkspaceIsRead)
{
    CPlainMap* moved = NewMap(u"Новая"_s);
    CPlainMap* kept = NewMap(u"Старая"_s);
    CPlainMap* layout = NewMap(u"Отчет"_s, true);
    CVectorGeoLayer* page = PageLayer(layout);
    ASSERT_TRUE(page);
    // A GUID that belongs to none of the maps here, standing for the one a map had before it was
    // read.
    const GUID stored = plat::CreateGuid();
    SLayoutFramePart part;
    part.m_ratio = 0.001;
    part.m_guid = stored;
    CVectorObject* first = AddRect(page, 1, 0, -0.04, 0.04, 0, 0, &part);
    // The same part serves both frames with only the GUID changed; the first frame keeps the value
    // it was added with.
    part.m_guid = kept->GetGuid();
    CVectorObject* second = AddRect(page, 2, 0.05, -0.04, 0.09, 0, 0, &part);
    ASSERT_TRUE(first && second);
    const auto frameGuid = [](CVectorObject* o) { return SLayoutFramePart::From(o->m_primitives[0].GetFramePrimitive()).m_guid; };

    SGisFrameXMLParams params;
    // The table leads from the old GUID, as text, to the new one. The GUID of kept is not entered,
    // so its frame has nothing to follow.
    params.m_guidRemap.insert(plat::GuidToString(stored), moved->GetGuid());
    // The marks are cleared first, so that a mark found afterwards can only come from
    // AdjustFrameRefGuids.
    first->m_entry->m_flags &= ~VOI_MAP_MODIFIED;
    second->m_entry->m_flags &= ~VOI_MAP_MODIFIED;
    moved->AdjustFrameRefGuids(&params);
    EXPECT_TRUE(frameGuid(first) == stored) << "an ordinary map changes nothing";
    layout->AdjustFrameRefGuids(&params);
    EXPECT_TRUE(frameGuid(first) == moved->GetGuid());
    EXPECT_TRUE(first->m_entry->m_flags & VOI_MAP_MODIFIED) << "the object is marked for saving";
    EXPECT_TRUE(frameGuid(second) == kept->GetGuid());
    // A frame whose GUID was not replaced must not be marked, or it would be saved without having
    // changed.
    EXPECT_FALSE(second->m_entry->m_flags & VOI_MAP_MODIFIED);
}
