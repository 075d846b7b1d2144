// The attribute-browser columns page: mixed values of several columns, widths and margins,
// moving and deleting, calculated columns through the expression dialog, and date formats.
#include "core/settings/AttrBrowserSettings.h"
#include "core/settings/UISettings.h"
#include "core/ui/pages/SettingsDialogPageBrowserFileds.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "panels/sql/ExpressionEdit.h"

#include "SettingsPagesTestUtil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace Qt::StringLiterals;
using pagestest::PagesFixture;
using Page = CSettingsDialogPageBrowser_Fileds;
using BrowserField = CAttrBrowserSettings::BrowserField;

namespace {

// A layer of three columns: "N" int32, "X" double (read-only), "D" date; other texts are
// expressions of type double, "bad" a syntax error (status 7).
struct FakeBrowser : CAttrBrowserColumnsHost {
    QStringList names{u"N"_s, u"X"_s, u"D"_s};
    // Parallel to names: the index found there picks the type here, so a new column needs an entry
    // in both arrays.
    int types[3] = {1, 3, 4};
    // Counts calls, the failing ones too, so a test can show that an unedited expression is not
    // resolved a second time.
    int prepared = 0;
    // The text is compared whole and with case, so stray spaces would turn a layer column into a
    // calculated one. "X" gives number 1 and type 3; "X*X" is not found and gives number -1, again
    // with type 3. "bad" returns before the field is touched, leaving its old number and type.
    int PrepareColumn(BrowserField& f) override
    {
        ++prepared;
        if (f.expression == u"bad") return 7;
        const int i = int(names.indexOf(f.expression));
        f.columnNumber = i;
        f.columnType = i >= 0 ? types[i] : 3;
        return 0;
    }
    float GetCharWidth() const override { return 7.5f; }
    // Calculated columns carry the number -1, so the range check must answer with an empty name
    // instead of indexing the list.
    QString GetAttrColumnName(int c) const override { return c >= 0 && c < names.size() ? names[c] : QString(); }
    bool IsAttrColumnReadOnly(int c) const override { return c == 1; }
    bool IsLayerReadOnly() const override { return false; }
    QString TranslateErrorCode(int status) const override { return plat_status(status); }
    static QString plat_status(int status) { return u"status %1"_s.arg(status); }
};

// The page works on these members through plain pointers: browser is the model it edits, context
// carries the layer, the host and the sort mark. The tests read the same members back after each
// page action, so model and controls can be compared directly.
struct BrowserColumns : PagesFixture {
    CAttrBrowserSettings browser;
    FakeBrowser host;
    SAttrBrowserSettingsContext context;
    std::unique_ptr<CVectorGeoLayer> layer;

    void SetUp() override
    {
        PagesFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function. Without this check
        // the lines below would go on to use a gis that may not exist.
        if (HasFatalFailure()) return;
        layer = std::make_unique<CVectorGeoLayer>(gis.get());
        context.m_pLayer = layer.get();
        addColumn(u"Номер"_s, 1, 0);
        addColumn(u"Площадь"_s, 3, 1);
        addColumn(u"Дата"_s, 4, 2);
        // The number -1 makes this the calculated column, with "X*2" as its expression; type 2 is
        // the int64 that shares the grouping setting with the int32 of row 0.
        addColumn(u"Большое"_s, 2, -1);
        browser.m_fields[1]->format.SplitDigits = true;
        // This is the sorted column, so deleting or redefining it must raise the sort mark; the
        // tests on deleting and on the expression dialog depend on that.
        browser.m_fields[1]->sortDirection = 1;
        context.m_pBrowser = &host;
        // Starts as true so that a test can see the page's construction reset it.
        context.m_bSortChanged = true;
        work()->m_pBrowserSettings = &browser;
        work()->m_pBrowserContext = &context;
    }
    void TearDown() override
    {
        // The layer was built over gis, so it has to go before the base fixture takes down its own
        // state.
        layer.reset();
        PagesFixture::TearDown();
    }
    // A negative number means a calculated column and supplies an expression; a layer column keeps
    // an empty one and is known by its number. The common width of 50 means that widths are mixed
    // only where a test changes one.
    void addColumn(const QString& header, int type, int number)
    {
        auto f = std::make_unique<BrowserField>();
        f->header = header;
        f->columnType = type;
        f->columnNumber = number;
        f->expression = number < 0 ? u"X*2"_s : QString();
        f->width = 50;
        browser.m_fields.push_back(std::move(f));
    }
    // Replaces the selection instead of adding to it. The rows must exist, because item() returns
    // null for a row out of range and the result is used at once.
    void select(Page& p, std::initializer_list<int> rows)
    {
        auto* l = ctl<QListWidget>(p, 11344);
        l->clearSelection();
        for (int r : rows) l->item(r)->setSelected(true);
    }
    QStringList headers() const
    {
        QStringList h;
        for (const auto& f : browser.m_fields) h << f->header;
        return h;
    }
    // Reads what the list shows, while headers() reads the model; comparing the two proves that an
    // action updated both.
    static QStringList listTexts(Page& p)
    {
        QStringList t;
        auto* l = ctl<QListWidget>(p, 11344);
        for (int i = 0; i < l->count(); ++i) t << l->item(i)->text();
        return t;
    }
    void setText(Page& p, int id, const QString& t) { ctl<QLineEdit>(p, id)->setText(t); }
};

TEST_F(BrowserColumns, OneColumnShownAndStored)
{
    auto page = open<Page>();
    EXPECT_FALSE(context.m_bSortChanged) << "construction clears the mark";
    EXPECT_EQ(listTexts(*page), headers());
    EXPECT_EQ(page->GetSelection(), std::vector<int>{0});
    EXPECT_EQ(text(*page, 11345), u"Номер");
    EXPECT_EQ(text(*page, 11346), u"N") << "a layer column shows its name";
    EXPECT_EQ(text(*page, 11349), u"50");
    // Column 0 is an int32: digit grouping applies to it, while rounding and the date format do
    // not.
    EXPECT_TRUE(ctl<QCheckBox>(*page, 11368)->isEnabled());
    EXPECT_FALSE(ctl<QCheckBox>(*page, 11372)->isEnabled());
    EXPECT_FALSE(ctl<QComboBox>(*page, 11374)->isEnabled());

    // Three edits go through a single OnOK: an ordinary header, a negative width and a margin that
    // is no number. The bad values are stored as 0 and do not block the good one.
    setText(*page, 11345, u"№"_s);
    setText(*page, 11349, u"-5"_s);
    setText(*page, 11347, u"abc"_s);
    page->OnOK();
    EXPECT_EQ(browser.m_fields[0]->header, u"№");
    EXPECT_EQ(listTexts(*page)[0], u"№");
    EXPECT_FLOAT_EQ(browser.m_fields[0]->width, 0.0f) << "not positive gives 0";
    EXPECT_FLOAT_EQ(browser.m_fields[0]->leftField, 0.0f) << "unreadable gives 0";

    // This resource text stands for the width -1. It is the way to get a negative width, since the
    // typed "-5" above became 0.
    setText(*page, 11349, CGRString(11340u));
    page->OnOK();
    EXPECT_FLOAT_EQ(browser.m_fields[0]->width, -1.0f);
    // With false the call loads the controls from the fields, the opposite direction of OnOK, so
    // the special text has to survive the round trip.
    page->UpdateFieldData(false);
    EXPECT_EQ(text(*page, 11349), CGRString(11340u));
}

TEST_F(BrowserColumns, SeveralColumnsShowCommonValuesAndKeepMixedOnes)
{
    // Rows 0 and 3 now have widths 50 and 80, which makes the width a mixed value when both are
    // selected.
    browser.m_fields[3]->width = 80;
    auto page = open<Page>();
    select(*page, {0, 3});  // int32 without grouping, int64 ... with grouping on the second
    browser.m_fields[3]->format.SplitDigits = true;
    // The grouping flag was changed behind the page's back after the selection was made, so the
    // controls must be loaded again to show it.
    page->UpdateFieldData(false);
    auto* split = ctl<QCheckBox>(*page, 11368);
    EXPECT_TRUE(split->isEnabled());
    EXPECT_EQ(split->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(text(*page, 11349), CGRString(11335u));
    EXPECT_FALSE(ctl<QLineEdit>(*page, 11345)->isEnabled());
    // Storing while the controls show mixed values must leave both columns as they were; writing
    // the partial state or the marker text would level them.
    page->OnOK();
    EXPECT_FALSE(browser.m_fields[0]->format.SplitDigits);
    EXPECT_TRUE(browser.m_fields[3]->format.SplitDigits);
    EXPECT_FLOAT_EQ(browser.m_fields[0]->width, 50.0f) << "the marker leaves each width";
    EXPECT_FLOAT_EQ(browser.m_fields[3]->width, 80.0f);

    // An ordinary tristate box goes from unchecked to partial before it reaches checked. Here
    // partial is a display state: the clicks run partial, checked, unchecked, checked, so a user
    // cannot choose "mixed" as a value.
    split->click();
    EXPECT_EQ(split->checkState(), Qt::Checked) << "one click turns both on";
    split->click();
    EXPECT_EQ(split->checkState(), Qt::Unchecked);
    split->click();
    EXPECT_EQ(split->checkState(), Qt::Checked) << "indeterminate is not re-entered";
    page->OnOK();
    EXPECT_TRUE(browser.m_fields[0]->format.SplitDigits);
    EXPECT_TRUE(browser.m_fields[3]->format.SplitDigits);

    // An int32 and a date have no format setting in common, so the three format controls are
    // disabled together.
    select(*page, {0, 2});  // a number and a date
    EXPECT_FALSE(split->isEnabled());
    EXPECT_FALSE(ctl<QCheckBox>(*page, 11372)->isEnabled());
    EXPECT_FALSE(ctl<QComboBox>(*page, 11374)->isEnabled());
}

TEST_F(BrowserColumns, RoundingOfDoubleColumns)
{
    auto page = open<Page>();
    select(*page, {1});
    auto* round = ctl<QCheckBox>(*page, 11372);
    EXPECT_TRUE(round->isEnabled());
    EXPECT_EQ(round->checkState(), Qt::Unchecked);
    EXPECT_FALSE(ctl<QLineEdit>(*page, 11371)->isEnabled());
    round->click();
    EXPECT_EQ(round->checkState(), Qt::Checked);
    EXPECT_EQ(text(*page, 11371), u"0");
    EXPECT_TRUE(ctl<QLineEdit>(*page, 11371)->isEnabled());
    // Two steps up from the 0 that checking the box filled in.
    page->OnNumberDigitsSpin_DELTAPOS(1);
    page->OnNumberDigitsSpin_DELTAPOS(1);
    EXPECT_EQ(text(*page, 11371), u"2");
    page->OnOK();
    EXPECT_EQ(browser.m_fields[1]->format.Round, 2);
    // The step is applied and then limited to 0 to 15: 40 + 1 = 41 becomes 15, and below -3 - 1 =
    // -4 becomes 0.
    setText(*page, 11371, u"40"_s);
    page->OnNumberDigitsSpin_DELTAPOS(1);
    EXPECT_EQ(text(*page, 11371), u"15");
    setText(*page, 11371, u"-3"_s);
    page->OnNumberDigitsSpin_DELTAPOS(-1);
    EXPECT_EQ(text(*page, 11371), u"0");
    // Typed text does not pass through the spin handler, so OnOK has to apply the upper limit
    // itself: 99 is stored as 15.
    setText(*page, 11371, u"99"_s);
    page->OnOK();
    EXPECT_EQ(browser.m_fields[1]->format.Round, 15);
    // Clearing the box stores -1, which means no rounding; 0 would mean rounding to whole numbers.
    round->click();
    page->OnOK();
    EXPECT_EQ(browser.m_fields[1]->format.Round, -1);
}

TEST_F(BrowserColumns, MovingAndDeleting)
{
    auto page = open<Page>();
    BrowserField* first = browser.m_fields[0].get();
    // Rows 0 and 1 already touch the top and cannot rise, so they hold their places while row 3
    // passes the unselected row 2. The selection follows the columns and becomes 0, 1, 2.
    select(*page, {0, 1, 3});
    page->OnFieldUp();
    EXPECT_EQ(headers(), (QStringList{u"Номер"_s, u"Площадь"_s, u"Большое"_s, u"Дата"_s}));
    EXPECT_EQ(listTexts(*page), headers());
    EXPECT_EQ(page->GetSelection(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(browser.m_fields[0].get(), first) << "the top block stays in place";
    // The selected block of rows 0 to 2 moves down by one, which brings the unselected date column
    // to row 0. The block then touches the bottom, so the next call changes nothing.
    page->OnFieldDown();
    EXPECT_EQ(headers(), (QStringList{u"Дата"_s, u"Номер"_s, u"Площадь"_s, u"Большое"_s}));
    page->OnFieldDown();
    EXPECT_EQ(headers(), (QStringList{u"Дата"_s, u"Номер"_s, u"Площадь"_s, u"Большое"_s})) << "bottom block";

    // Even with every row selected one column must remain. The survivor is the one in row 0, and
    // the sorted column is among those removed.
    select(*page, {0, 1, 2, 3});
    page->OnDeleteField();
    ASSERT_EQ(browser.m_fields.size(), 1u) << "all but one";
    EXPECT_EQ(headers(), QStringList{u"Дата"_s});
    EXPECT_EQ(listTexts(*page), headers());
    EXPECT_EQ(page->GetSelection(), std::vector<int>{0});
    EXPECT_TRUE(context.m_bSortChanged) << "a sorted column was deleted";
}

TEST_F(BrowserColumns, CalculatedColumnThroughTheExpressionDialog)
{
    // The new column must take these defaults: the margin shows up in rightField and the rounding
    // in format.Round.
    browser.m_defaultFieldMargin = 2.0f;
    browser.m_defaultFormat.Round = 3;
    auto page = open<Page>();
    // The new column is inserted at the selected row, so it becomes row 1 and "Площадь" moves to
    // row 2.
    select(*page, {1});
    // A syntax error keeps the dialog open with the status; Cancel removes the new column.
    uitest::OnModal([&](QWidget* w) {
        // The edit is the expression edit over the table's layer, with its ">" button.
        auto* edit = uitest::Ctl<CExpressionEdit>(w, 11386);
        ASSERT_NE(edit, nullptr);
        ASSERT_EQ(edit->GetLayers().size(), 1);
        EXPECT_EQ(edit->GetLayers().front(), layer.get());
        ASSERT_NE(edit->GetToolWindow(), nullptr);
        EXPECT_EQ(edit->GetToolWindow()->objectName(), u"0");
        // Narrowed by the button and its gap, the button in the right-most 20 pixels.
        EXPECT_EQ(edit->width(), 380 - 24);
        EXPECT_EQ(edit->GetToolWindow()->geometry().left(), edit->geometry().right() + 5);
        EXPECT_EQ(edit->GetToolWindow()->width(), 20);
        // The spaces are trimmed before the expression is resolved; otherwise the host would not
        // recognise "bad" and would return no error.
        edit->setText(u"  bad "_s);
        uitest::Ctl<QPushButton>(w, 1)->click();
        EXPECT_TRUE(w->isVisible());
        uitest::Ctl<QPushButton>(w, 2)->click();
    });
    page->OnAddNewField();
    EXPECT_EQ(messages, QStringList{u"CAttrBrowserBSEditEpression::OnBnClickedOk ConfirmExpression return status 7"_s});
    EXPECT_EQ(headers(), (QStringList{u"Номер"_s, u"Площадь"_s, u"Дата"_s, u"Большое"_s}));
    EXPECT_EQ(listTexts(*page), headers());

    // The handler has to be registered before OnAddNewField, because that call does not return
    // until the dialog closes.
    uitest::OnModal([&](QWidget* w) {
        uitest::Ctl<QLineEdit>(w, 11386)->setText(u"X*X "_s);
        uitest::Ctl<QPushButton>(w, 1)->click();
    });
    page->OnAddNewField();
    ASSERT_EQ(browser.m_fields.size(), 5u);
    const BrowserField& f = *browser.m_fields[1];
    EXPECT_EQ(f.header, u"X*X");
    EXPECT_EQ(f.expression, u"X*X");
    EXPECT_EQ(f.columnNumber, -1);
    EXPECT_EQ(f.columnType, 3);
    EXPECT_TRUE(f.readOnly);
    EXPECT_FLOAT_EQ(f.leftField, 1.0f);
    EXPECT_FLOAT_EQ(f.rightField, 2.0f);
    // Fifteen characters of 7.5 give 112.5, and the margins 1 and 2 add 3, so the width is 115.5.
    EXPECT_FLOAT_EQ(f.width, 15 * 7.5f + 3.0f);
    EXPECT_EQ(f.format.Round, 3);
    EXPECT_EQ(listTexts(*page)[1], u"X*X");
    EXPECT_EQ(page->GetSelection(), std::vector<int>{1});

    // Editing the sorted "Площадь" (now row 2) to a layer column: read-only from the layer.
    select(*page, {2});
    uitest::OnModal([&](QWidget* w) {
        // A layer column has no expression of its own, so the dialog starts with the column's name
        // from the host.
        EXPECT_EQ(uitest::Ctl<QLineEdit>(w, 11386)->text(), u"X");
        uitest::Ctl<QLineEdit>(w, 11386)->setText(u"N"_s);
        uitest::Ctl<QPushButton>(w, 1)->click();
    });
    // Cleared so that the mark seen afterwards can come from this edit alone.
    context.m_bSortChanged = false;
    page->EditField();
    EXPECT_TRUE(context.m_bSortChanged);
    EXPECT_EQ(browser.m_fields[2]->header, u"Площадь") << "editing keeps the header";
    EXPECT_EQ(browser.m_fields[2]->columnNumber, 0);
    EXPECT_EQ(browser.m_fields[2]->columnType, 1);
    // The host reports read-only for column 1 alone, so moving from "X" to "N" makes the column
    // editable.
    EXPECT_FALSE(browser.m_fields[2]->readOnly);
    EXPECT_EQ(browser.m_fields[2]->sortDirection, 0);

    // Unchanged text: nothing is resolved again.
    const int before = host.prepared;
    // Accepting the dialog with its text untouched must not call PrepareColumn; the count taken
    // above would show it.
    uitest::OnModal([&](QWidget* w) { uitest::Ctl<QPushButton>(w, 1)->click(); });
    page->EditField();
    EXPECT_EQ(host.prepared, before);
}

TEST_F(BrowserColumns, RecentDateFormats)
{
    // The saved list is joined with "|" and must be set before the page opens, since the page
    // shows these two entries at the top of its box.
    gis->GetUISettings()->RecentDateFormats = u"YY|DD"_s;
    auto page = open<Page>();
    select(*page, {2});
    auto* date = ctl<QComboBox>(*page, 11374);
    ASSERT_TRUE(date->isEnabled());
    QStringList standard;
    BreakString(standard, 11343u);
    // Two recent formats, one separator line, then the standard ones; hence the separator at index
    // 2.
    EXPECT_EQ(date->count(), 2 + 1 + standard.size());
    EXPECT_EQ(date->itemText(2), u"-----------");
    EXPECT_EQ(date->currentText(), browser.m_fields[2]->format.DateFormat);

    // The same format is stored twice on purpose: it must move to the front once and not appear as
    // a duplicate.
    for (const QString& f : {u"MM/DD"_s, u"MM/DD"_s}) {
        date->setEditText(f);
        page->OnOK();
    }
    EXPECT_EQ(browser.m_fields[2]->format.DateFormat, u"MM/DD");
    EXPECT_EQ(page->GetRecentDateFormats(), (QStringList{u"MM/DD"_s, u"YY"_s, u"DD"_s}));
    EXPECT_EQ(gis->GetUISettings()->RecentDateFormats, u"MM/DD|YY|DD");

    date->setEditText(standard[0]);
    page->OnOK();
    EXPECT_EQ(page->GetRecentDateFormats().size(), 3) << "standard formats are not recent";
    // Ten new formats on top of the three present would make thirteen. The list is cut to ten with
    // the newest in front, so F9 leads, F0 closes it, and MM/DD, YY and DD fall off.
    for (int i = 0; i < 10; ++i) page->TakeRecentDateFormat(u"F%1"_s.arg(i));
    EXPECT_EQ(page->GetRecentDateFormats().size(), 10);
    EXPECT_EQ(page->GetRecentDateFormats().front(), u"F9");
    EXPECT_EQ(page->GetRecentDateFormats().back(), u"F0") << "the older ones dropped";
}

}  // namespace
