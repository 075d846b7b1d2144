// The thematic page of the layer properties dialog and the class dialog by control id: the
// default row, adding, moving and deleting classes, the condition texts, refused numbers, the
// use-default switch, the marker scale, the style dialog and what OK and Cancel write back.
#include "panels/layerprops/ThematicPage.h"

#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/ThematicMapLayer.h"
#include "render/styles/StyleCatalog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace Qt::StringLiterals;
using uitest::Ctl;
using SElement = CThematicMapLayer::SElement;

namespace {

// Tests drive the real layer properties dialog by numeric control id. Thematic() builds a layer
// over a temporary data layer, and Run() opens the dialog over it and hands the window to a
// callback that clicks, types and checks while the modal loop runs. Nested class dialogs are
// answered through AnswerElement(), which has to be armed before the click that opens them. Inside
// the callback the checks read the dialog's working classes; after Run() returns they read the
// layer itself, which tells edits in progress from what OK wrote back.
class ThematicPageTest : public uitest::EngineUiFixture {
protected:
    // Owns the layers that Thematic() makes, so the raw pointers it returns stay valid until
    // TearDown().
    std::vector<std::unique_ptr<CMapLayer>> m_entries;
    CLayersPropertiesDialog* m_dialog = nullptr;

    void TearDown() override
    {
        CLayersPropertiesDialog::sm_objectStyleDialog = nullptr;
        m_entries.clear();
        uitest::EngineUiFixture::TearDown();
    }
    // Each call makes its own data layer through gis and a thematic layer over it. The result is
    // owned by m_entries, so a caller must not delete it.
    CThematicMapLayer* Thematic()
    {
        CVectorGeoLayer* data = gis->CreateTemporaryGeoLayer(u"data"_s, nullptr);
        CThematicMapLayer* e = CThematicMapLayer::sCreate(data);
        e->m_name = u"t"_s;
        m_entries.emplace_back(e);
        return e;
    }
    // Runs the dialog over the layer; inside acts on the dialog object and its window.
    bool Run(CThematicMapLayer* layer, std::function<void(CLayersPropertiesDialog*, QWidget*)> inside)
    {
        CLayersPropertiesDialog dialog(nullptr, {layer});
        // The callback is registered first because DoModal() below blocks until the window closes;
        // it can capture by reference since the dialog and inside both live until then.
        uitest::OnModal([&](QWidget* d) {
            inside(&dialog, d);
            // A callback that has not closed the window gets button 2, Cancel, pressed for it,
            // otherwise the modal loop would never end. Run() therefore returns true only when the
            // callback itself pressed OK, button 1.
            if (d->isVisible()) Ctl<QPushButton>(d, 2)->click();
        });
        return dialog.DoModal() == plat::IDOK;
    }
    static bool Enabled(QWidget* d, int id) { return Ctl<QWidget>(d, id)->isEnabled(); }
    static void Click(QWidget* d, int id) { Ctl<QPushButton>(d, id)->click(); }
    // The class dialog answered: condition, compare mode, the two values, OK.
    static void AnswerElement(QWidget* owner, int condition, int strings, const QString& v1, const QString& v2 = {})
    {
        // This only arms the answer and returns at once. The lambda runs later, when the class
        // dialog opens, so it captures by value: the arguments are gone by then.
        uitest::OnModal(
            [=](QWidget* e) {
                EXPECT_EQ(e->objectName(), u"10164"_s);
                auto* c = Ctl<QComboBox>(e, 11196);
                c->setCurrentIndex(condition);
                // QComboBox emits activated only for a user's choice, not for setCurrentIndex(),
                // so the signal is raised by hand to let the dialog react to the new condition.
                QMetaObject::invokeMethod(c, "activated", Q_ARG(int, condition));
                // Index 0 compares as numbers and 1 as strings, so 3, 1, "a", "b" gives the
                // condition ("a", "b"].
                Ctl<QComboBox>(e, 11200)->setCurrentIndex(strings);
                Ctl<QLineEdit>(e, 11197)->setText(v1);
                Ctl<QLineEdit>(e, 11198)->setText(v2);
                Ctl<QPushButton>(e, 1)->click();
            },
            owner);
    }
    static void Select(CLayersPropertiesDialog::CThematicList* list, int row) { list->selectRow(row); }
    // Reads the dialog's working classes, not the table rows, so the default row is never in the
    // result: three classes give three texts while the table has four rows.
    static QStringList Conditions(CLayersPropertiesDialog* dialog)
    {
        QStringList out;
        for (const SElement& e : dialog->GetThematicElements()) out << CLayersPropertiesDialog::CThematicList::ConditionText(e);
        return out;
    }
    // The point is in viewport coordinates, so mouse events made from it must be sent to
    // list->viewport() and not to the list.
    static QPoint Cell(CLayersPropertiesDialog::CThematicList* list, int row, int column)
    {
        return list->visualRect(list->model()->index(row, column)).center();
    }
};

TEST_F(ThematicPageTest, ANewLayerShowsOnlyTheDefaultRow)
{
    CThematicMapLayer* t = Thematic();
    Run(t, [&](CLayersPropertiesDialog* dialog, QWidget* d) {
        EXPECT_EQ(Ctl<QTabWidget>(d, 11158)->currentIndex(), 2);
        EXPECT_TRUE(Ctl<QTabWidget>(d, 11158)->isTabEnabled(2));
        auto* list = dialog->GetThematicList();
        ASSERT_TRUE(list);
        EXPECT_EQ(list->objectName(), u"11195"_s);
        EXPECT_EQ(list->rowCount(), 1);
        EXPECT_EQ(list->rowHeight(0), 40);
        // Controls are matched to a page by their m_page tag, so this walks the dialog's own list
        // of controls and not the widget tree.
        for (const auto& c : dialog->GetPageControls())
            if (c.m_page == CLayersPropertiesDialog::PAGE_THEMATIC)
                EXPECT_NE(c.m_wnd->objectName(), u"11193"_s) << "the raster page's frame stays off this page";
        EXPECT_TRUE(Ctl<QWidget>(d, 11089)->isVisible());
        // With no row selected, the buttons that act on a row are off: the default switch 11205,
        // delete 11201, up 11202 and down 11204. Add, 11199, needs no selection.
        for (int id : {11205, 11201, 11202, 11204}) EXPECT_FALSE(Enabled(d, id)) << id;
        EXPECT_TRUE(Enabled(d, 11199));
        // In an empty list row 0 is the default row. It can be switched on or off but neither
        // deleted nor moved, so only 11205 comes on.
        Select(list, 0);
        EXPECT_TRUE(Enabled(d, 11205));
        for (int id : {11201, 11202, 11204}) EXPECT_FALSE(Enabled(d, id)) << "the default row " << id;
        EXPECT_EQ(list->CellText(0, 1), u"-"_s);
    });
}

TEST_F(ThematicPageTest, ClassesAddedMovedDeletedAndWrittenBackOnOk)
{
    CThematicMapLayer* t = Thematic();
    const bool ok = Run(t, [&](CLayersPropertiesDialog* dialog, QWidget* d) {
        auto* list = dialog->GetThematicList();
        // Condition 2 is the half-open range that includes its first value, so this class reads
        // [10, 20).
        AnswerElement(d, 2, 0, u"10"_s, u"20"_s);
        Click(d, 11199);
        EXPECT_EQ(list->SelectedRow(), 0) << "the new row is selected";
        Select(list, 1);  // the default row: appended before it
        AnswerElement(d, 1, 0, u"5"_s);
        Click(d, 11199);
        // Row 1 is now [5], since the default row has moved down to 2. The new class goes in front
        // of the selected one, which gives [10, 20), ("a", "b"], [5].
        Select(list, 1);  // before the selected class
        AnswerElement(d, 3, 1, u"a"_s, u"b"_s);
        Click(d, 11199);
        EXPECT_EQ(Conditions(dialog), (QStringList{u"[10, 20)"_s, u"(\"a\", \"b\"]"_s, u"[5]"_s}));
        EXPECT_EQ(list->rowCount(), 4);

        // Rows 0 to 2 are classes and row 3 is the default, so the first class can only go down.
        Select(list, 0);
        EXPECT_FALSE(Enabled(d, 11202));
        EXPECT_TRUE(Enabled(d, 11204));
        Select(list, 2);
        EXPECT_TRUE(Enabled(d, 11202));
        EXPECT_FALSE(Enabled(d, 11204)) << "the last class stays above the default row";
        EXPECT_TRUE(Enabled(d, 11201));
        // Moving row 2 up swaps it with row 1 and the selection follows it. That is why the down
        // click below restores the old order without selecting again.
        Click(d, 11202);
        EXPECT_EQ(Conditions(dialog), (QStringList{u"[10, 20)"_s, u"[5]"_s, u"(\"a\", \"b\"]"_s}));
        EXPECT_EQ(list->SelectedRow(), 1);
        Click(d, 11204);
        EXPECT_EQ(Conditions(dialog), (QStringList{u"[10, 20)"_s, u"(\"a\", \"b\"]"_s, u"[5]"_s}));
        Select(list, 0);
        Click(d, 11201);
        EXPECT_EQ(Conditions(dialog), (QStringList{u"(\"a\", \"b\"]"_s, u"[5]"_s}));
        // After the deletion the selection keeps its row number, so it now stands on the class
        // that followed the deleted one.
        EXPECT_EQ(list->SelectedRow(), 0);

        // A double click on a class edits it; on the default row it switches the default.
        AnswerElement(d, 1, 0, u"7"_s);
        // Row 1 is [5] at this point, and the armed answer turns it into [7].
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, Cell(list, 1, 0));
        EXPECT_EQ(Conditions(dialog), (QStringList{u"(\"a\", \"b\"]"_s, u"[7]"_s}));
        // Two classes are left, which puts the default row at index 2.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, Cell(list, 2, 0));
        EXPECT_TRUE(dialog->GetUseDefault());
        // Column 3 acts on its own: a double click there flips m_display and opens no class
        // dialog.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, Cell(list, 1, 3));
        EXPECT_TRUE(dialog->GetThematicElements()[1].m_display) << "the marker switch";
        Ctl<QLineEdit>(d, 11089)->setText(u"[N] * 2"_s);
        Click(d, 1);
    });
    ASSERT_TRUE(ok);
    // The dialog is gone by now, so these checks see only what OK stored in the layer.
    ASSERT_EQ(t->m_elements.size(), 2u);
    EXPECT_EQ(t->m_elements[0].m_value1Text, u"a"_s);
    EXPECT_TRUE(t->m_elements[0].m_useStrings);
    EXPECT_EQ(t->m_elements[1].m_value1, 7);
    EXPECT_TRUE(t->m_elements[1].m_display);
    EXPECT_TRUE(t->m_useDefaultElement);
    EXPECT_EQ(t->m_expression, u"[N] * 2"_s);

    // Cancel writes nothing back.
    Run(t, [&](CLayersPropertiesDialog*, QWidget* d) {
        Ctl<QLineEdit>(d, 11089)->setText(u"[M]"_s);
        Click(d, 11199 + 2);  // delete with nothing selected does nothing
        Click(d, 2);
    });
    EXPECT_EQ(t->m_expression, u"[N] * 2"_s);
    EXPECT_EQ(t->m_elements.size(), 2u);
}

TEST_F(ThematicPageTest, ConditionTexts)
{
    // Condition 0 gives a dash whatever the values are, 1 shows the first value alone, 2 includes
    // only the lower bound and 3 only the upper. Numbers are shown with 12 significant digits, so
    // 1/3 ends after twelve threes and 1e15 turns to exponent form.
    const struct {
        int condition;
        bool strings;
        double v1, v2;
        QString note, text;
    } cases[] = {
        {2, false, 10, 20, {}, u"[10, 20)"_s},
        {2, true, 10, 20, {}, u"[\"10\", \"20\")"_s},
        {3, false, 0.5, 1e15, {}, u"(0.5, 1e+15]"_s},
        {1, false, 1.0 / 3, 0, {}, u"[0.333333333333]"_s},
        {0, false, 1, 2, {}, u"-"_s},
        {1, false, 4, 0, u"четыре"_s, u"[4]\r\n(четыре)"_s},
    };
    for (const auto& c : cases) {
        SElement e;
        e.m_condition = c.condition;
        e.m_useStrings = c.strings;
        e.m_value1 = c.v1;
        e.m_value2 = c.v2;
        // Numbers and texts are both filled in, so m_useStrings alone decides which pair is shown:
        // 10 appears bare in the first case and quoted in the second.
        e.m_value1Text = QString::number(c.v1);
        e.m_value2Text = QString::number(c.v2);
        e.m_note = c.note;
        EXPECT_EQ(CLayersPropertiesDialog::CThematicList::ConditionText(e), c.text) << c.text.toStdString();
    }
}

TEST_F(ThematicPageTest, ElementDialogEnablingAndRefusedNumbers)
{
    SElement start;
    start.m_value1 = 3;
    start.m_value1Text = u"3"_s;
    CLayersPropertiesDialog::CThematicElementDialog dialog(nullptr, start, nullptr);
    // Set inside the callback and checked after DoModal(), so the test cannot pass without the
    // callback having run.
    bool checked = false;
    uitest::OnModal([&](QWidget* e) {
        checked = true;
        EXPECT_EQ(Ctl<QLineEdit>(e, 11197)->text(), u"3"_s);
        auto* condition = Ctl<QComboBox>(e, 11196);
        // The condition decides how many values can be edited: none for 0, the first for 1, both
        // for 2 and 3. The loop ends on 3, which is the condition the dialog returns later.
        const struct {
            int condition;
            bool v1, v2;
        } rows[] = {{0, false, false}, {1, true, false}, {2, true, true}, {3, true, true}};
        for (const auto& r : rows) {
            condition->setCurrentIndex(r.condition);
            QMetaObject::invokeMethod(condition, "activated", Q_ARG(int, r.condition));
            EXPECT_EQ(Enabled(e, 11197), r.v1) << r.condition;
            EXPECT_EQ(Enabled(e, 11198), r.v2) << r.condition;
        }
        // Compared as numbers, a text without a leading number is refused.
        Ctl<QLineEdit>(e, 11197)->setText(u"abc"_s);
        Ctl<QLineEdit>(e, 11198)->setText(u"12"_s);
        // "abc" has no leading number, so OK is refused: the window stays open and the fixture's
        // messages hold the one prompt. The valid 12 in the second edit does not help.
        Ctl<QPushButton>(e, 1)->click();
        EXPECT_TRUE(e->isVisible());
        EXPECT_EQ(messages, QStringList{u"Введите число."_s});
        EXPECT_EQ(e->focusWidget(), Ctl<QLineEdit>(e, 11197)) << "the refused edit takes the focus";
        // As strings the text is free.
        Ctl<QComboBox>(e, 11200)->setCurrentIndex(1);
        // Ids are local to a window: 11199 is the note edit here, but the add button in the
        // properties dialog.
        Ctl<QLineEdit>(e, 11199)->setText(u"заметка"_s);
        Ctl<QPushButton>(e, 1)->click();
    });
    ASSERT_EQ(dialog.DoModal(), plat::IDOK);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(dialog.m_element.m_useStrings);
    EXPECT_EQ(dialog.m_element.m_condition, 3);
    EXPECT_EQ(dialog.m_element.m_value1Text, u"abc"_s);
    EXPECT_EQ(dialog.m_element.m_value2Text, u"12"_s);
    // The 3 comes from the starting element and survives because "abc" was stored as text only.
    EXPECT_EQ(dialog.m_element.m_value1, 3) << "the numbers are not read from texts compared as strings";
    EXPECT_EQ(dialog.m_element.m_note, u"заметка"_s);

    // Numbers with a leading number are read.
    CLayersPropertiesDialog::CThematicElementDialog numbers(nullptr, SElement(), nullptr);
    uitest::OnModal([&](QWidget* e) {
        auto* condition = Ctl<QComboBox>(e, 11196);
        condition->setCurrentIndex(2);
        QMetaObject::invokeMethod(condition, "activated", Q_ARG(int, 2));
        Ctl<QLineEdit>(e, 11197)->setText(u"10"_s);
        // The exponent is part of the number, so 2.5e1 is read as 25, while the text is kept as
        // typed.
        Ctl<QLineEdit>(e, 11198)->setText(u"2.5e1"_s);
        Ctl<QPushButton>(e, 1)->click();
    });
    ASSERT_EQ(numbers.DoModal(), plat::IDOK);
    EXPECT_EQ(numbers.m_element.m_value1, 10);
    EXPECT_EQ(numbers.m_element.m_value2, 25);
    EXPECT_EQ(numbers.m_element.m_value2Text, u"2.5e1"_s);
}

TEST_F(ThematicPageTest, UseDefaultGreysItsRowAndMarkersScaleTogether)
{
    CThematicMapLayer* t = Thematic();
    t->m_useDefaultElement = true;
    t->m_elements.resize(2);
    // A marker's size is the distance from its anchor to its direction point, so an anchor at 0
    // and a direction at x = size give exactly that size.
    auto setSize = [](SElement& e, double size) {
        e.m_textSymbol.m_anchor = CVectorPoint{0, 0, 0, 0};
        e.m_textSymbol.m_direction = CVectorPoint{size, 0, 0, 0};
    };
    setSize(t->m_elements[0], 20);
    setSize(t->m_elements[1], 40);
    Run(t, [&](CLayersPropertiesDialog* dialog, QWidget* d) {
        auto* list = dialog->GetThematicList();
        // Starts as true so that the EXPECT_FALSE below proves that CellText() wrote to it.
        bool grey = true;
        EXPECT_EQ(list->CellText(2, 0, &grey), u"Остальные объекты"_s);
        EXPECT_FALSE(grey);
        Select(list, 2);
        Click(d, 11205);
        EXPECT_FALSE(dialog->GetUseDefault());
        EXPECT_EQ(list->CellText(2, 0, &grey), u"Остальные объекты (не используется)"_s);
        EXPECT_TRUE(grey);

        // The largest marker fills 80 percent of the row; doubling it halves the others.
        EXPECT_DOUBLE_EQ(dialog->GetMaxMarkerSize(), 40);
        EXPECT_DOUBLE_EQ(20 * list->MarkerScale(), 16);
        EXPECT_DOUBLE_EQ(40 * list->MarkerScale(), 32);
        // This writes straight into the dialog's working class, so the maximum has to be
        // recalculated by hand. The scale becomes 32 / 80 = 0.4 and size 20 shrinks to 8.
        setSize(dialog->GetThematicElements()[1], 80);
        dialog->RecalcMaxMarkerSize();
        EXPECT_DOUBLE_EQ(20 * list->MarkerScale(), 8);
        EXPECT_DOUBLE_EQ(80 * list->MarkerScale(), 32);
        // The drawn marker: its ink grows with its size.
        auto ink = [&](double size) {
            SElement e;
            setSize(e, size);
            // Both markers are drawn at the same scale on an 80 by 40 white image, and every pixel
            // that is not pure white counts as ink.
            const QImage image = list->Preview().DrawMarker(e.m_textSymbol, list->MarkerScale(), 80, 40, Qt::white);
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) != QColor(Qt::white);
            return n;
        };
        EXPECT_GT(ink(80), ink(20));
        Click(d, 1);
    });
    EXPECT_FALSE(t->m_useDefaultElement);
}

TEST_F(ThematicPageTest, StyleClicksGoThroughTheObjectStyleDialog)
{
    CThematicMapLayer* t = Thematic();
    t->m_elements.resize(1);
    // The hook's lambda captures nothing, so it passes what it received to the test through
    // statics.
    static uint32_t s_pages = 0;
    static CVectorGeoLayer* s_layer = nullptr;
    // Stands in for the style dialog: it records its arguments, changes the style in place, marks
    // the layer's catalogue as modified and returns true as if OK had been pressed.
    CLayersPropertiesDialog::sm_objectStyleDialog = [](QWidget*, CVectorObjectStyleAdvanced& style, uint32_t pages,
                                                       CVectorGeoLayer* layer, bool) {
        s_pages = pages;
        s_layer = layer;
        style.m_lineColor1 = 0xFFFF0000;
        style.m_lineWidth = 3;
        if (CStyleCatalog* c = layer ? layer->GetStyleCatalog() : nullptr) c->m_modified = true;
        return true;
    };
    // Clears the flag after the layers are made, so that the check at the end can only be met by a
    // change made during the dialog.
    gis->ResetModificationFlag();
    ASSERT_FALSE(gis->IsAnyLayerModified());
    const bool ok = Run(t, [&](CLayersPropertiesDialog* dialog, QWidget* d) {
        auto* list = dialog->GetThematicList();
        // A single click in column 2 is enough to open the style dialog, and it also selects the
        // row.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, Cell(list, 0, 2));
        EXPECT_EQ(list->SelectedRow(), 0);
        EXPECT_EQ(s_pages, 7u);
        EXPECT_EQ(s_layer, t->m_vectorLayer);
        EXPECT_EQ(dialog->GetThematicElements()[0].m_style.m_lineColor1, 0xFFFF0000u);
        EXPECT_EQ(t->m_elements[0].m_style.m_lineColor1 == 0xFFFF0000u, false) << "only a copy until OK";
        // The row's sample is drawn by the preview map in the class's style: red line pixels.
        const QImage sample = list->Preview().DrawSample(dialog->GetThematicElements()[0].m_style, 130, 40, Qt::white);
        int red = 0;
        for (int y = 0; y < sample.height(); ++y)
            for (int x = 0; x < sample.width(); ++x) {
                const QColor c = sample.pixelColor(x, y);
                // The loose thresholds also count pixels that smoothing has blended a little with
                // the white background.
                red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
            }
        EXPECT_GT(red, 40) << "the line sample in the new colour";
        // The marker column asks its text dialog; unset, nothing changes.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, Cell(list, 1, 4));
        EXPECT_EQ(list->SelectedRow(), 1);
        Click(d, 1);
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(t->m_elements[0].m_style.m_lineColor1, 0xFFFF0000u);
    EXPECT_TRUE(gis->IsAnyLayerModified()) << "the data layer's catalogue changed";
}

}  // namespace
