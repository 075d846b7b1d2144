// The properties command of the selected objects: the summary, the edits about the common
// centre in one undo step, the style answer, read-only entries, and what the dialog enables.
#include "MapEditFixture.h"

#include "geoops/ObjectPropertiesDialog.h"
#include "render/VectorRenderer.h"

#include <QAbstractButton>
#include <QTimer>
#include <cmath>

namespace {

using SValues = CObjectPropertiesDialog::SValues;

// Objects are built from window coordinates and read back in map coordinates. In this view x is
// the same in both and map y is 200 minus window y, so (50, 40) is stored as (50, 160).
class MapProperties : public MapEditTest {
protected:
    CVectorGeoLayer* m_layer = nullptr;
    void SetUp() override
    {
        MapEditTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be
        // checked here before a layer is made on a half-built fixture.
        if (HasFatalFailure()) return;
        m_layer = NewLayer(u"objects"_s);
    }
    // Adds to the selection rather than replacing it; two calls select two objects. It goes
    // through the object's own layer, so objects of different layers can be selected together.
    void Select(CVectorObject* o) { o->m_layer->SelectObject(o->m_entry, true, m_map.get()); }
    CVectorObject* Square(double x0, double y0, double x1, double y1)
    {
        // The order of the corners matters to the tests: point 0 is the upper left one in the
        // window and point 2 the one opposite.
        return Add(m_layer, CVectorPrimitive::TYPE_POLYGON, {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}});
    }
    CVectorObject* Text(CVectorGeoLayer* layer, double px, double py, const QStringList& lines, const QString& face)
    {
        int64_t uid = 0;
        // The loader answers null when it succeeds and an error otherwise.
        EXPECT_EQ(Loader()->GetNewObjectUID(layer, &uid, 1), nullptr);
        CVectorObject* o = layer->CreateNewObject(uid, nullptr, 3);
        CVectorPrimitive p;
        p.InitializeForText();
        p.m_textPart->m_anchor = M(px, py);
        // The second point lies 5 to the right of the anchor, so the text runs horizontally.
        p.m_textPart->m_direction = M(px + 5, py);
        p.m_textPart->m_fontFace = face;
        for (const QString& l : lines) p.m_textPart->AddTextLine(l);
        o->m_primitives.push_back(std::move(p));
        // The text is measured before CalcMinMax, so that the box is taken from the finished
        // primitive. By now p has been moved from, so the work goes on with the copy inside the
        // object.
        if (CVectorRenderer* r = m_map->GetVectorRenderer()) r->CalcTextPrimitive(o->m_primitives[0].m_textPart.get());
        o->m_entry->CalcMinMax();
        m_gis->GetVectorCache()->AddObject(o, false);
        return o;
    }
    // Runs the command; the dialog answers OK with the values set by edit (after its summary
    // was taken); returns how often the dialog was asked.
    int Run(const std::function<void(SValues&)>& edit, CObjectPropertiesDialog::SSummary* summary = nullptr,
            QString* text = nullptr)
    {
        Draw();
        int asked = 0;
        m_map->RunSelObjsProperties([&](CObjectPropertiesDialog& d) -> intptr_t {
            ++asked;
            // Summary and text are read before the edit, so they show the state of the objects
            // that the dialog was opened with.
            if (summary) *summary = d.Summary();
            if (text) *text = d.SummaryText();
            SValues& v = d.Values();
            if (edit) edit(v);
            // Called after the edit, because the transform is made from the values as they stand
            // at that moment.
            d.BuildTransform();
            return plat::IDOK;
        });
        return asked;
    }
    static CVectorPoint Pt(const CVectorObject* o, size_t i) { return o->m_primitives[0].m_points[i]; }
};

TEST_F(MapProperties, OnePointSymbolShowsItsSizeAndAngleAndTurnsStraightUp)
{
    // A point symbol has two points, its position and the end of its direction. Their distance is
    // the size, here 10, and the direction between them is the angle.
    CVectorObject* p = Add(m_layer, CVectorPrimitive::TYPE_POINT, {{{50, 50}, {50, 40}}});  // direction up
    Select(p);
    const int before = History();
    SValues shown;
    CObjectPropertiesDialog::SSummary s;
    Run([&](SValues& v) {
            // The values are copied before they are changed, so the checks below see what the
            // dialog offered.
            shown = v;
            v.m_setAngle = true;
            v.m_angle = 0;  // then to the east
        },
        &s);
    EXPECT_NEAR(shown.m_size, 10, 1e-9);
    EXPECT_NEAR(shown.m_angle, 90, 1e-9);  // straight up on the map is 90 degrees
    EXPECT_EQ(s.m_kinds, uint32_t(CObjectPropertiesDialog::KIND_POINT));
    // Turning keeps the size: the end point goes from (50, 160) to (60, 150), still 10 from the
    // position.
    EXPECT_NEAR(Pt(p, 1).x, 60, 1e-9);
    EXPECT_NEAR(Pt(p, 1).y, 150, 1e-9);
    Run([](SValues& v) {
        v.m_setAngle = true;
        v.m_angle = 90;
    });
    EXPECT_NEAR(Pt(p, 1).x, 50, 1e-9);
    EXPECT_NEAR(Pt(p, 1).y, 160, 1e-9);  // up: map y grows
    EXPECT_NEAR(Pt(p, 0).y, 150, 1e-9);  // the position stays
    // Size 4 keeps the direction.
    Run([](SValues& v) {
        v.m_setSize = true;
        v.m_size = 4;
    });
    EXPECT_NEAR(Pt(p, 1).y, 154, 1e-9);
    // Three runs, three steps: angle 0, angle 90 and size 4 are undone one by one.
    ASSERT_EQ(History(), before + 3);
    EXPECT_EQ(LastTitle(), CGRString(10243u));
    ASSERT_FALSE(m_plugin->m_notices.empty());
    EXPECT_EQ(m_plugin->m_notices.back().code, 2);
    EXPECT_EQ(m_plugin->m_notices.back().title, CGRString(10243u));
    // Undo restores the previous state.
    const int64_t uid = p->m_uid;
    ASSERT_TRUE(UndoLast());
    // The pointer held before the undo may no longer be valid, so the object is looked up again by
    // its id and loaded through its index entry.
    CVectorObjIndex* e = m_layer->GetObjectById(uid);
    ASSERT_TRUE(e);
    ASSERT_EQ(m_layer->LoadObject(e, 1), nullptr);
    p = e->m_object;
    ASSERT_TRUE(p);
    // Only the size step is taken back: the length is 10 again and the direction still points up.
    EXPECT_NEAR(Pt(p, 1).y, 160, 1e-9);
}

TEST_F(MapProperties, ScaleRotateAndMoveWorkAboutTheCommonCentre)
{
    // Window 20..40 and 60..80: map x 20..80, y 120..180, centre (50, 150).
    CVectorObject* a = Square(20, 20, 40, 40);
    CVectorObject* b = Square(60, 60, 80, 80);
    Select(a);
    Select(b);
    CObjectPropertiesDialog::SSummary s;
    Run(
        [](SValues& v) {
            v.m_scale = true;
            v.m_fx = v.m_fy = 2;
        },
        &s);
    EXPECT_EQ(s.m_objects, 2);
    // Both squares are summed: 4 points, area 400 and outline 80 each.
    EXPECT_EQ(s.m_points, 8);
    EXPECT_NEAR(s.m_area, 800, 1e-6);
    EXPECT_NEAR(s.m_length, 160, 1e-6);
    EXPECT_DOUBLE_EQ(s.m_xmin, 20);
    EXPECT_DOUBLE_EQ(s.m_ymax, 180);
    // A's corner (20, 180) goes twice as far from (50, 150).
    EXPECT_NEAR(Pt(a, 0).x, -10, 1e-9);
    EXPECT_NEAR(Pt(a, 0).y, 210, 1e-9);
    // The corner (80, 120) lies (30, -30) from the centre and goes to (60, -60), hence (110, 90).
    // Scaling each square about its own centre would give (90, 110).
    EXPECT_NEAR(Pt(b, 2).x, 110, 1e-9);
    EXPECT_NEAR(Pt(b, 2).y, 90, 1e-9);
    ASSERT_TRUE(UndoLast());

    // One long rectangle, map x 20..60, y 170..180, centre (40, 175): rotate 90 then move 10, 0.
    m_gis->ClearSelection(nullptr);
    CVectorObject* r = Add(m_layer, CVectorPrimitive::TYPE_POLYGON, {{{20, 20}, {60, 20}, {60, 30}, {20, 30}}});
    Select(r);
    // Both options are set in one run, and the rotation comes first. The offset (-20, 5) from the
    // centre turns into (-5, -20), and only then is 10 added to x.
    Run([](SValues& v) {
        v.m_rotate = true;
        v.m_rotation = 90;
        v.m_move = true;
        v.m_dx = 10;
        v.m_dy = 0;
    });
    // (20, 180) -> counter-clockwise about the centre to (35, 155) -> moved to (45, 155).
    EXPECT_NEAR(Pt(r, 0).x, 45, 1e-9);
    EXPECT_NEAR(Pt(r, 0).y, 155, 1e-9);
    EXPECT_NEAR(Pt(r, 2).x, 55, 1e-9);  // (60, 170) -> (45, 195) -> (55, 195)
    EXPECT_NEAR(Pt(r, 2).y, 195, 1e-9);
    EXPECT_DOUBLE_EQ(r->m_entry->m_xmin, 45);  // the box follows
}

TEST_F(MapProperties, LayoutShowsThousandthsAndMovesDownThePage)
{
    m_map->GetMapSettings()->Layout = true;
    CVectorObject* a = Square(20, 20, 40, 40);  // map 20..40, 160..180
    Select(a);
    QString text;
    Run(
        [](SValues& v) {
            // The dialog takes layout distances in thousandths of a map unit with y down the page,
            // so 10 and 10 mean +0.01 in x and -0.01 in y.
            v.m_move = true;
            v.m_dx = 10;
            v.m_dy = 10;
        },
        nullptr, &text);
    // The coordinates are multiplied by 1000 and y is negated. The negation swaps the ends: map y
    // 180 becomes -180000 and is now the smaller value, so it comes first.
    EXPECT_TRUE(text.contains(u"X 20000.000, Y -180000.000 - X 40000.000, Y -160000.000 (20000.000 x 20000.000)"_s))
        << text.toStdString();
    EXPECT_TRUE(text.contains(CGRString(10242u).split(u'|')[1]));
    EXPECT_NEAR(Pt(a, 0).x, 20.01, 1e-12);
    EXPECT_NEAR(Pt(a, 0).y, 179.99, 1e-12);  // down the page
}

TEST_F(MapProperties, SummaryInThePlainAndSwappedForms)
{
    Select(Square(20, 20, 40, 40));
    Select(Add(m_layer, CVectorPrimitive::TYPE_POLYLINE, {{{0, 0}, {30, 0}}}));
    QString plain, swapped;
    // With no edit the run changes nothing, so the second summary describes the same objects and
    // differs by the setting alone.
    Run({}, nullptr, &plain);
    m_map->GetMapSettings()->SwapCoordinates = true;
    Run({}, nullptr, &swapped);
    const QStringList items = CGRString(10242u).split(u'|');
    // Guards the indexing of items below.
    ASSERT_GE(items.size(), 20);
    EXPECT_TRUE(plain.startsWith(items[0] + items[2] + u'\n'));
    // The box joins both objects: the square covers x 20 to 40 and y 160 to 180, the line x 0 to
    // 30 at y 200.
    EXPECT_TRUE(plain.contains(u"X 0.000, Y 160.000 - X 40.000, Y 200.000 (40.000 x 40.000)"_s)) << plain.toStdString();
    // Swapping changes the order of the pair only. Each letter keeps its value, so X is still 0 to
    // 40.
    EXPECT_TRUE(swapped.contains(u"Y 160.000, X 0.000 - Y 200.000, X 40.000 (40.000 x 40.000)"_s)) << swapped.toStdString();
    // Only the polygon has an area: 20 x 20 = 400 square metres, shown again in hectares and
    // square kilometres.
    EXPECT_TRUE(plain.contains(u"Площадь: 400.00 кв. м (0.0400 га, 0.000400 кв. км)"_s)) << plain.toStdString();
    // The outline of the square counts as length, 80, and the line adds 30.
    EXPECT_TRUE(plain.contains(u"Длина: 110.000 м (0.110 км)"_s)) << plain.toStdString();
    EXPECT_TRUE(plain.contains(u"Объектов: 2; типы: Polyline, Polygon\n"_s)) << plain.toStdString();
    EXPECT_TRUE(plain.endsWith(u"примитивов: 2, частей: 2, точек: 6"_s)) << plain.toStdString();
}

TEST_F(MapProperties, SetTextGivesEveryTextOneLineAndTheFirstFace)
{
    CVectorObject* t1 = Text(m_layer, 20, 20, {u"один"_s, u"два"_s}, u"DejaVu Sans"_s);
    CVectorObject* t2 = Text(m_layer, 60, 60, {u"три"_s}, u"DejaVu Serif"_s);
    Select(t1);
    Select(t2);
    QString shownText;
    Run([&](SValues& v) {
        // With several texts selected the dialog offers the first line of the first one.
        shownText = v.m_text;
        v.m_setText = true;
        v.m_text = u"новый"_s;
    });
    EXPECT_EQ(shownText, u"один"_s);
    for (CVectorObject* t : {t1, t2}) {
        const CTextPrimitive& text = *t->m_primitives[0].m_textPart;
        // The first text had two lines; the new text replaces them rather than only the first.
        ASSERT_EQ(text.m_lines.GetSize(), 1);
        EXPECT_EQ(text.m_lines[0]->m_text, u"новый"_s);
        // The edit left the face alone, yet the second text loses its own. The face offered from
        // the first text is applied together with the new words.
        EXPECT_EQ(text.m_fontFace, u"DejaVu Sans"_s);
    }
}

TEST_F(MapProperties, NoOptionOrCancelChangesNothingAndReadOnlyEntriesAreSkipped)
{
    CVectorObject* a = Square(20, 20, 40, 40);
    Select(a);
    const int before = History();
    // The dialog is shown once and answered with OK, but with no option set there must be no empty
    // undo step.
    EXPECT_EQ(Run({}), 1);
    EXPECT_EQ(History(), before);
    m_map->RunSelObjsProperties([](CObjectPropertiesDialog& d) -> intptr_t {
        // A cancel has to discard the values even though they were already entered in the dialog.
        d.Values().m_move = true;
        d.Values().m_dx = 5;
        return plat::IDCANCEL;
    });
    EXPECT_EQ(History(), before);
    EXPECT_NEAR(Pt(a, 0).x, 20, 1e-12);

    // A second layer shown read-only: counted in the summary, never moved.
    CVectorGeoLayer* other = NewLayer(u"other"_s, false);
    // The flag is set on the layer's entry in this map, so the map decides what can be edited, not
    // the object.
    Show(other)->m_readOnly = true;
    CVectorObject* b = Add(other, CVectorPrimitive::TYPE_POLYGON, {{{60, 60}, {80, 60}, {80, 80}, {60, 80}}});
    Select(b);
    CObjectPropertiesDialog::SSummary s;
    Run(
        [](SValues& v) {
            v.m_move = true;
            v.m_dx = 5;
        },
        &s);
    EXPECT_EQ(s.m_objects, 2);
    EXPECT_NEAR(Pt(a, 0).x, 25, 1e-12);
    EXPECT_NEAR(Pt(b, 0).x, 60, 1e-12);
    ASSERT_EQ(History(), before + 1);
    // The step holds one element, the moved square. The read-only object must not be recorded
    // either, although it was selected and counted.
    EXPECT_EQ(m_gis->GetUndo()->GetStep(History() - 1)->m_elements.size(), 1u);
}

TEST_F(MapProperties, StyleAnswerRestylesAndShowsTheDialogAgain)
{
    Select(Square(20, 20, 40, 40));
    int styled = 0;
    CPlainMap::SEditDialogs::sm_objectStyle = [&](CPlainMap*, CVectorObjectStyleAdvanced&, CVectorGeoLayer*) {
        ++styled;
        // The style dialog reports that nothing was chosen, and the properties dialog must still
        // come back.
        return false;
    };
    Draw();
    std::vector<int> seen;
    m_map->RunSelObjsProperties([&](CObjectPropertiesDialog&) -> intptr_t {
        // Records how many times the style dialog had run when the properties dialog appeared: 0
        // at first and 1 the second time, so it ran between the two.
        seen.push_back(styled);
        // The second time the answer is cancel; repeating the style answer would show the dialog
        // without end.
        return seen.size() == 1 ? intptr_t(CObjectPropertiesDialog::kStyleAnswer) : intptr_t(plat::IDCANCEL);
    });
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));
}

TEST_F(MapProperties, DialogEnablesSizeAngleAndTextByTheKindsAndTheStyleButtonAnswers10105)
{
    struct SCase {
        int type;
        bool sizeAngle, text;
    };
    const SCase cases[] = {
        {CVectorPrimitive::TYPE_POLYLINE, false, false},
        {CVectorPrimitive::TYPE_POINT, true, false},
        {CVectorPrimitive::TYPE_TEXT, true, true},
    };
    for (const SCase& c : cases) {
        // Objects of the earlier cases stay in the layer, so the selection is cleared to leave
        // just the kind under test.
        m_gis->ClearSelection(nullptr);
        CVectorObject* o = c.type == CVectorPrimitive::TYPE_TEXT
                               ? Text(m_layer, 30, 30, {u"т"_s}, u"DejaVu Sans"_s)
                               : Add(m_layer, c.type, {{{10, 10}, {20, 10}}});
        Select(o);
        Draw();
        intptr_t answer = 0;
        m_map->RunSelObjsProperties([&](CObjectPropertiesDialog& d) -> intptr_t {
            // DoModal blocks, so the checks are queued beforehand and run inside its event loop
            // once the dialog is open. The captured references stay valid because DoModal returns
            // only afterwards.
            QTimer::singleShot(0, [&d, &c] {
                QWidget* w = QApplication::activeModalWidget();
                ASSERT_TRUE(w);
                EXPECT_EQ(d.GetDlgItem(11279)->isEnabled(), c.sizeAngle) << c.type;
                EXPECT_EQ(d.GetDlgItem(11281)->isEnabled(), c.sizeAngle) << c.type;
                EXPECT_EQ(d.GetDlgItem(11283)->isEnabled(), c.text) << c.type;
                // Values follow their check boxes.
                EXPECT_FALSE(d.GetDlgItem(11277)->isEnabled());
                static_cast<QAbstractButton*>(d.GetDlgItem(11276))->click();
                EXPECT_TRUE(d.GetDlgItem(11277)->isEnabled());
                // This click also ends the dialog, which lets DoModal return with the style
                // answer.
                static_cast<QAbstractButton*>(d.GetDlgItem(11112))->click();
            });
            answer = d.DoModal();
            // The command gets a cancel instead of the real answer, so it ends here and does not
            // go on to the style.
            return plat::IDCANCEL;
        });
        EXPECT_EQ(answer, intptr_t(CObjectPropertiesDialog::kStyleAnswer)) << c.type;
    }
}

}  // namespace
