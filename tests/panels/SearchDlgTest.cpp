// The search panel by control id: word splitting and the value test as tables, searches in
// time slices on a held clock, closing layers and deleted objects, select all, the history,
// the areas with their messages and the adaptive layout.
#include "panels/search/SearchDlg.h"

#include "common/EngineUiFixture.h"
#include "core/EngineHooks.h"
#include "core/settings/GisSettings.h"
#include "layers/GeoLayer.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/AttrsDescription.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/VectorPrimitive.h"
#include "model/store/VectorLayerStorage.h"
#include "platform/ui/Menu.h"
#include "platform/ui/ResourceModule.h"
#include "platform/ui/WinUser.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

// One row: the values of "Name" and "Note" (null when empty) and the lines of a text object.
struct SRow {
    QString name, note;
    // When this is empty, AddLayer gives the object a polygon instead of a text primitive.
    QStringList text;
};

// Spaces, tabs and commas separate words and a run of them counts once, but a comma at the very
// start becomes a word itself. Quotes keep separators inside a word. An opening quote does not end
// the word before it while a closing one does, so x"a, b"y gives "xa, b" and "y".
TEST(SearchWords, SplitWords)
{
    const struct {
        QString query;
        QStringList words;
    } cases[] = {
        {u"abc"_s, {u"abc"_s}},
        {u"a, b"_s, {u"a"_s, u"b"_s}},
        {u"a  b"_s, {u"a"_s, u"b"_s}},
        {u"a\tb,c"_s, {u"a"_s, u"b"_s, u"c"_s}},
        {u", a"_s, {u","_s, u"a"_s}},
        {u"\"a b\""_s, {u"a b"_s}},
        {u"\"a b\" z"_s, {u"a b"_s, u"z"_s}},
        {u"x\"a, b\"y"_s, {u"xa, b"_s, u"y"_s}},
        {u"\"\""_s, {}},
        {u""_s, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(CSearchDlg::SplitWords(c.query), c.words) << c.query.toStdString();
}

// A row's values tested in turn as the search does; the result, the found text and the marks.
struct SRowTest {
    bool matched = false;
    QString found;
    int where = 0;
};

// Feeds the values to SimpleSearch one after another through a single parameter object, so that
// word states carry over from one value to the next. The parameters only point to words and table,
// which therefore have to live until the loop is done.
SRowTest TestRow(const CSearchDlgSettings& s, bool whole, const QString& query, const std::vector<std::pair<QString, int>>& values)
{
    QStringList words = CSearchDlg::SplitWords(query);
    // The words are upper-cased once, before the loop, when case is ignored. The values are passed
    // unchanged, so a query "abc" reaches the test as "ABC".
    if (!s.matchCase)
        for (QString& w : words) w = w.toUpper();
    // One state for each word, in the same order as words; the size is fixed before the pointer is
    // handed over.
    std::vector<CSearchDlg::SWordState> table(size_t(words.size()));
    CSearchDlg::SSimpleSearchParams p;
    p.m_words = &words;
    p.m_settings = &s;
    p.m_wholeWords = whole;
    p.m_wordStates = &table;
    SRowTest out;
    int column = 0;
    for (const auto& [value, where] : values) {
        p.m_text = &value;
        p.m_columnName = u"C%1"_s.arg(++column);
        p.m_where = where;
        // Stopping at the first success leaves the column name and found text of the value that
        // completed the match.
        if (CSearchDlg::SimpleSearch(p)) {
            out.matched = true;
            break;
        }
    }
    out.found = p.m_foundText;
    // The marks of all words are combined: "ab" found under mark 1 and "cd" under mark 2 give 3.
    for (const auto& w : table) out.where |= w.m_where;
    return out;
}

TEST(SearchWords, SimpleSearch)
{
    CSearchDlgSettings all;  // all words, in one value, ignoring case
    // Each variant changes one flag of the defaults, so a pair of rows with the same values shows
    // the effect of that flag. "ab" and "cd" in separate values fail with the defaults but match
    // here, at C2.
    CSearchDlgSettings across = all;
    across.allWordsInOneValue = false;
    CSearchDlgSettings any = all;
    any.allWords = false;
    CSearchDlgSettings exact = all;
    exact.matchCase = true;
    const struct {
        const char* what;
        const CSearchDlgSettings* s;
        bool whole;
        QString query;
        std::vector<std::pair<QString, int>> values;
        bool matched;
        QString found;
        int where;
    } cases[] = {
        {"inside a value", &all, false, u"abc"_s, {{u"xabcx"_s, 1}}, true, u"C1: \"xabcx\""_s, 1},
        {"case ignored", &all, false, u"abc"_s, {{u"ABC"_s, 1}}, true, u"C1: \"ABC\""_s, 1},
        {"case kept", &exact, false, u"abc"_s, {{u"ABC"_s, 1}}, false, QString(), 0},
        {"Cyrillic upper case", &all, false, u"улица"_s, {{u"УЛИЦА Мира"_s, 1}}, true, u"C1: \"УЛИЦА Мира\""_s, 1},
        {"whole word after a comma", &all, true, u"abc"_s, {{u"abc, def"_s, 1}}, true, u"C1: \"abc, def\""_s, 1},
        {"whole word, later occurrence", &all, true, u"abc"_s, {{u"xabc abc"_s, 1}}, true, u"C1: \"xabc abc\""_s, 1},
        {"whole word absent", &all, true, u"abc"_s, {{u"xabcx abcd"_s, 1}}, false, QString(), 0},
        {"all words in one value", &all, false, u"ab cd"_s, {{u"ab"_s, 1}, {u"cd"_s, 1}, {u"cd ab"_s, 1}}, true,
         u"C3: \"cd ab\""_s, 1},
        {"one value misses", &all, false, u"ab cd"_s, {{u"ab"_s, 1}, {u"cd"_s, 1}}, false, QString(), 1},
        {"across values", &across, false, u"ab cd"_s, {{u"ab"_s, 1}, {u"cd"_s, 2}}, true, u"C2: \"cd\""_s, 3},
        {"any word", &any, false, u"zz cd"_s, {{u"ab"_s, 1}, {u"cd"_s, 2}, {u"zz"_s, 1}}, true, u"C2: \"cd\""_s, 2},
        {"no word", &any, false, u"zz yy"_s, {{u"ab"_s, 1}}, false, QString(), 0},
    };
    for (const auto& c : cases) {
        const SRowTest r = TestRow(*c.s, c.whole, c.query, c.values);
        EXPECT_EQ(r.matched, c.matched) << c.what;
        EXPECT_EQ(r.found, c.found) << c.what;
        // The marks are compared for matches only. A failed row may still carry some, as "ab" does
        // when "cd" is not in the same value.
        if (c.matched) EXPECT_EQ(r.where, c.where) << c.what;
    }
}

// Hosts a real search panel and drives it as a user would. AddLayer supplies the data, Query fills
// in the text and area, and button 11222 starts or stops the search. RunToEnd carries it through
// its slices and Listed reads the result tree 11221. Controls are found by their numeric id, which
// is also their Qt object name.
class SearchDlgTest : public uitest::EngineUiFixture {
protected:
    QWidget m_main;
    QWidget m_host;
    std::unique_ptr<CSearchDlg> m_panel;

    void SetUp() override
    {
        uitest::EngineUiFixture::SetUp();
        if (HasFatalFailure()) return;
        gis->SetMainWindow(&m_main);
        m_panel = std::make_unique<CSearchDlg>(gis.get(), &m_host);
        ASSERT_TRUE(m_panel->Create(&m_host));
        QDialog* d = m_panel->GetDialog();
        ASSERT_TRUE(d);
        // Makes the dialog an ordinary child widget inside m_host instead of a window of its own.
        // Changing the flags hides a widget in Qt, so the show() below has to come after this.
        d->setWindowFlags(Qt::Widget);
        m_host.resize(d->size());
        m_host.show();
        d->show();
        // Lets pending show and resize events arrive before a test reads visibility or geometry.
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // The panel goes first, while the engine and the layers it refers to still exist. A test
        // may have reset it already, which does no harm.
        m_panel.reset();
        // Index 0 is taken each time because the list shrinks. RemoveLayer only detaches the
        // layer, so it is deleted here. The check of gis covers a setup that stopped early.
        while (gis && gis->GetLayersCount() > 0) {
            CGeoLayer* l = gis->GetLayer(0);
            gis->RemoveLayer(l);
            delete l;
        }
        uitest::EngineUiFixture::TearDown();
    }

    template <class T>
    T* item(int id)
    {
        // The lookup needs both the id and the widget type to fit. A failure is reported with the
        // id through EXPECT, since ASSERT cannot be used in a function that returns a value.
        auto* w = m_panel->GetDialog()->findChild<T*>(QString::number(id));
        EXPECT_TRUE(w) << id;
        return w;
    }
    void click(int id) { item<QAbstractButton>(id)->click(); }
    // A user's double click: the press on the item, then the second press.
    static void DoubleClick(QTreeWidget* list, QTreeWidgetItem* it)
    {
        // visualItemRect is in viewport coordinates, so the clicks go to the viewport and not to
        // the tree. The item must be scrolled into view beforehand; the small offset moves the
        // point off the item's corner.
        const QPoint at = list->visualItemRect(it).topLeft() + QPoint(10, 4);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    }

    // Builds a temporary layer with "Name" as column 0 and "Note" as column 1. Objects are
    // numbered from 1 in the order of rows, so an id in Listed is the row's position plus one.
    CVectorGeoLayer* AddLayer(const QString& name, const std::vector<SRow>& rows)
    {
        CAttrsDescription d;
        d.AddField(CAttrField(ATTRTYPE_STRING, 0, u"Name"_s));
        d.AddField(CAttrField(ATTRTYPE_STRING, 0, u"Note"_s));
        CVectorGeoLayer* layer = gis->CreateTemporaryGeoLayer(name, &d);
        EXPECT_TRUE(layer);
        int64_t uid = 1;
        for (const SRow& r : rows) {
            CVectorObject* o = layer->CreateNewObject(uid, nullptr, 3);
            EXPECT_TRUE(o);
            CVectorObjIndex* e = layer->GetObjectById(uid);
            if (!r.name.isEmpty()) EXPECT_TRUE(layer->AttrSetAsString(e, 0, r.name, nullptr, nullptr));
            if (!r.note.isEmpty()) EXPECT_TRUE(layer->AttrSetAsString(e, 1, r.note, nullptr, nullptr));
            CVectorPrimitive p;
            if (r.text.isEmpty()) {
                p.m_type = CVectorPrimitive::TYPE_POLYGON;
                // One part that takes all three points, a triangle.
                p.m_partSizes = {3};
                p.m_points = {CVectorPoint{0, 0, 0, 0}, CVectorPoint{1, 0, 0, 0}, CVectorPoint{0, 1, 0, 0}};
            } else {
                p.m_type = CVectorPrimitive::TYPE_TEXT;
                p.m_textPart = std::make_unique<CTextPrimitive>();
                for (const QString& l : r.text) p.m_textPart->AddTextLine(l);
            }
            o->m_primitives.push_back(std::move(p));
            e->CalcMinMax();
            ++uid;
        }
        return layer;
    }
    // Areas 0, 1 and 2 are the buttons 11214, 11215 and 11216. This only fills in the form; the
    // search starts with a click on 11222.
    void Query(const QString& text, int area = 1)
    {
        item<QComboBox>(11213)->setEditText(text);
        click(11214 + area);
    }
    // Runs the slices until the search stops; the slice count.
    int RunToEnd()
    {
        int slices = 0;
        // Calls the slices directly instead of waiting for the panel's timer. The cap ends the
        // loop if a search never finishes, and the caller's checks then fail.
        while (m_panel->IsSearching() && slices < 100000) {
            m_panel->ContinueSearch();
            ++slices;
        }
        return slices;
    }
    // The listed items as "layer/id where found".
    QStringList Listed()
    {
        QStringList out;
        QTreeWidget* list = item<QTreeWidget>(11221);
        for (int g = 0; g < list->topLevelItemCount(); ++g) {
            QTreeWidgetItem* group = list->topLevelItem(g);
            EXPECT_FALSE(group->flags() & Qt::ItemIsSelectable);
            for (int i = 0; i < group->childCount(); ++i)
                out << group->text(0) + u'/' + group->child(i)->text(0) + u' ' + group->child(i)->text(1) + u' ' +
                           group->child(i)->text(3);
        }
        return out;
    }
};

TEST_F(SearchDlgTest, FindsWordsInValuesAndTextsGroupedByLayer)
{
    // The word sits in a different place each time: in "Name", in a text object and in "Note",
    // with another text in the second layer. The lower-case query also has to find "Lenina".
    AddLayer(u"Улицы"_s, {{u"Lenina 1"_s, {}, {}}, {u"Mira"_s, {}, {u"lenina"_s}}, {u"Gorkogo"_s, u"lenina"_s, {}}});
    AddLayer(u"Дома"_s, {{{}, {}, {u"Дом на Lenina"_s}}});
    Query(u"lenina"_s);
    click(11222);
    ASSERT_TRUE(m_panel->IsSearching());
    // The caption shows the state: it offers to stop while a search runs and to search again once
    // it has ended.
    EXPECT_EQ(item<QAbstractButton>(11222)->text(), u"Остановить"_s);
    RunToEnd();
    EXPECT_EQ(Listed(), (QStringList{u"Улицы/1 A Name: \"Lenina 1\""_s, u"Улицы/2 T _obj: \"lenina\""_s,
                                     u"Улицы/3 A Note: \"lenina\""_s, u"Дома/1 T _obj: \"Дом на Lenina\""_s}));
    EXPECT_EQ(item<QAbstractButton>(11222)->text(), u"Искать"_s);
    EXPECT_EQ(item<QLabel>(11231)->text(), u"Найдено объектов: 4"_s);
    EXPECT_TRUE(item<QLabel>(11231)->isVisible());
    EXPECT_FALSE(item<QProgressBar>(11230)->isVisible());
    EXPECT_NE(item<QLabel>(11231)->palette().color(QPalette::WindowText), QColor(255, 0, 0));

    // Texts only, then attribute values only.
    item<QComboBox>(11219)->setCurrentIndex(1);
    click(11222);
    RunToEnd();
    EXPECT_EQ(Listed().size(), 2);
    item<QComboBox>(11219)->setCurrentIndex(0);
    click(11222);
    RunToEnd();
    EXPECT_EQ(Listed().size(), 2);

    // Nothing found: the count in red.
    Query(u"nowhere"_s);
    click(11222);
    RunToEnd();
    EXPECT_TRUE(Listed().isEmpty());
    EXPECT_EQ(item<QLabel>(11231)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

TEST_F(SearchDlgTest, SearchesInSlicesOfTheClock)
{
    constexpr int kRows = 100000;
    std::vector<SRow> rows(kRows);
    // The multiples of 1000 from 0 to 99000 get the needle, 100 rows in all.
    for (int i = 0; i < kRows; ++i) rows[size_t(i)].name = i % 1000 == 0 ? u"needle %1"_s.arg(i) : u"hay %1"_s.arg(i);
    AddLayer(u"Большой"_s, rows);
    // Time now moves only through AdvanceClock, so the slice borders do not depend on the speed of
    // the machine.
    m_panel->UseManualClock(true);
    std::vector<std::vector<int64_t>> seen;  // object ids met per slice
    // Runs before each row is examined and makes it cost 1 ms. The slice count has already gone up
    // when a slice meets its first row, which is how the hook knows to open a new list.
    m_panel->m_beforeRow = [&](int64_t id) {
        if (int(seen.size()) < m_panel->GetSliceCount()) seen.emplace_back();
        seen.back().push_back(id);
        m_panel->AdvanceClock(1);
    };
    Query(u"needle"_s);
    click(11222);
    std::vector<int> progress;
    while (m_panel->IsSearching()) {
        m_panel->ContinueSearch();
        progress.push_back(item<QProgressBar>(11230)->value());
        // 250 slices are expected; the limit only keeps a search that never stops from looping
        // forever.
        ASSERT_LT(progress.size(), 1000u);
    }
    // 400 rows pass within a slice; the 401st starts past 400 ms and begins the next slice.
    ASSERT_EQ(seen.size(), size_t(kRows / 400));
    for (size_t k = 0; k + 1 < seen.size(); ++k) {
        ASSERT_EQ(seen[k].size(), 401u) << k;
        // The row that ran out of time is met but not examined, so the next slice has to begin
        // with it. Slice 0 meets ids 1 to 401 and slice 1 meets 401 to 801.
        EXPECT_EQ(seen[k + 1].front(), seen[k].back()) << k;
    }
    EXPECT_EQ(seen.back().size(), 400u) << "the last slice reaches the end";
    // The hook ran 249 * 401 + 400 = 100249 times, but the 249 rows met twice count once here.
    EXPECT_EQ(m_panel->GetExamined(), kRows) << "every row examined once";
    EXPECT_EQ(m_panel->GetTotal(), kRows);
    // After the first slice 400 of 100000 rows are done, 0.4 percent, shown as 0.
    EXPECT_EQ(progress.front(), 0);
    // Index 124 is the value after 125 slices: 125 * 400 = 50000 rows, exactly half.
    EXPECT_EQ(progress[progress.size() / 2 - 1], 50);
    // The last value is left out of the order check because the bar has already gone back to 0 by
    // then.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1));
    EXPECT_EQ(progress.back(), 0) << "the stopped search resets its bar";
    EXPECT_EQ(m_panel->GetResults().size(), size_t(kRows / 1000));
}

TEST_F(SearchDlgTest, RunsOnItsTimerAndStops)
{
    std::vector<SRow> rows(3000, SRow{u"word"_s, {}, {}});
    AddLayer(u"Слой"_s, rows);
    Query(u"word"_s);
    click(11222);
    // The wait runs the event loop, so here the panel's own timer drives the slices and the test
    // never calls ContinueSearch.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_panel->IsSearching(); }, 5000));
    EXPECT_EQ(m_panel->GetResults().size(), 3000u);

    // The button stops a running search; what was found stays.
    m_panel->UseManualClock(true);
    // At 2 ms a row, 200 rows use up the 400 ms. The 201st brings the clock to 402 and is left for
    // a next slice, which the stop prevents.
    m_panel->m_beforeRow = [&](int64_t) { m_panel->AdvanceClock(2); };
    click(11222);
    m_panel->ContinueSearch();
    ASSERT_TRUE(m_panel->IsSearching());
    click(11222);
    EXPECT_FALSE(m_panel->IsSearching());
    EXPECT_EQ(Listed().size(), 200) << "the 201st row began past 400 ms";
}

TEST_F(SearchDlgTest, EscapeAndCloseLeaveThePanelShown)
{
    QDialog* d = m_panel->GetDialog();
    item<QComboBox>(11213)->setEditText(u"kept"_s);
    // By default Escape rejects a QDialog and hides it, which would leave an empty place in the
    // host. The key is tried on the query box and on the dialog itself.
    QTest::keyClick(item<QComboBox>(11213), Qt::Key_Escape);
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_TRUE(d->isVisible());
    // Closing stores the current query in the settings but leaves the panel visible and registered
    // with the engine.
    m_panel->WindowProc(plat::WM_CLOSE, 0, 0);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(gis->GetSettings()->m_searchDlgSettings.searchText, u"kept"_s) << "close stores the settings";
    EXPECT_EQ(gis->GetSearchDialog(), m_panel.get());
    // Destroying the panel must also clear the engine's pointer to it, or GetSearchDialog would
    // return a dead object.
    m_panel.reset();
    EXPECT_EQ(gis->GetSearchDialog(), nullptr);
}

TEST_F(SearchDlgTest, ClosingALayerDuringASearch)
{
    std::vector<SRow> rows(1000, SRow{u"common"_s, {}, {}});
    CVectorGeoLayer* first = AddLayer(u"Первый"_s, rows);
    AddLayer(u"Второй"_s, rows);
    m_panel->UseManualClock(true);
    m_panel->m_beforeRow = [&](int64_t) { m_panel->AdvanceClock(1); };
    Query(u"common"_s);
    click(11222);
    // Two slices of 400 rows stop the search inside the first layer, with 200 of its 1000 rows
    // still to come.
    m_panel->ContinueSearch();
    m_panel->ContinueSearch();
    ASSERT_TRUE(m_panel->IsSearching());
    ASSERT_EQ(Listed().size(), 800);
    // The layer is closed while the search stands in the middle of it. The search has to give up
    // the remaining rows and go on with the second layer.
    ASSERT_TRUE(gis->DoCloseLayer(first, false));
    EXPECT_TRUE(Listed().isEmpty()) << "the closed layer's items leave";
    RunToEnd();
    const QStringList listed = Listed();
    ASSERT_EQ(listed.size(), 1000);
    EXPECT_TRUE(listed.front().startsWith(u"Второй/1 "_s));
    // 800 results from the closed layer plus 1000 from the second. The list shows only the 1000
    // whose layer is still open.
    EXPECT_EQ(m_panel->GetResults().size(), 1800u) << "the results themselves stay";
}

TEST_F(SearchDlgTest, DoubleClickSelectsOrDropsAndSelectAll)
{
    CVectorGeoLayer* layer = AddLayer(u"Слой"_s, {{u"alpha"_s, {}, {}}, {u"alpha"_s, {}, {}}, {u"beta"_s, {}, {}}, {u"alpha"_s, {}, {}}});
    Query(u"alpha"_s);
    click(11222);
    RunToEnd();
    QTreeWidget* list = item<QTreeWidget>(11221);
    ASSERT_EQ(Listed().size(), 3);
    // Child 1 is the second hit, object 2. Object 3 holds "beta" and is not listed.
    QTreeWidgetItem* second = list->topLevelItem(0)->child(1);
    // The double click is aimed by the item's position on screen, so the item has to be visible.
    list->scrollToItem(second);
    DoubleClick(list, second);
    ASSERT_EQ(layer->GetSelectedObjectsCount(), 1);
    EXPECT_EQ(layer->GetSelectedObject(0)->m_uid, 2);

    // A deleted object's item leaves on the double click.
    CVectorObjIndex* e = layer->GetObjectById(2);
    // Both parts of the object, map data and table data, are deleted while its item is still in
    // the list. The list notices only when the item is used.
    ASSERT_EQ(e->m_object->DeleteMapData(nullptr), nullptr);
    ASSERT_EQ(e->m_object->DeleteTabData(nullptr), nullptr);
    // The item is looked up again instead of reusing the earlier pointer.
    DoubleClick(list, list->topLevelItem(0)->child(1));
    EXPECT_EQ(Listed(), (QStringList{u"Слой/1 A Name: \"alpha\""_s, u"Слой/4 A Name: \"alpha\""_s}));

    // Select all: every listed object, the others cleared.
    layer->SelectObject(layer->GetObjectById(3), true, nullptr);
    m_panel->SelectAll();
    // The selected list is brought up to date before it is read by index.
    layer->UpdateSelectedObjectsList(true);
    std::vector<int64_t> selected;
    for (int i = 0; i < layer->GetSelectedObjectsCount(); ++i) selected.push_back(layer->GetSelectedObject(i)->m_uid);
    // Sorted because the order of selection is not part of what is checked.
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (std::vector<int64_t>{1, 4}));
    plat::CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(10166));
    ASSERT_TRUE(menu.GetSubMenu(0));
}

TEST_F(SearchDlgTest, HistoryKeepsTenWithoutMovingOldQueries)
{
    AddLayer(u"Слой"_s, {{u"x"_s, {}, {}}});
    auto search = [&](const QString& q) {
        Query(q);
        click(11222);
        RunToEnd();
    };
    for (int i = 1; i <= 3; ++i) search(u"q%1"_s.arg(i));
    // A query already in the history keeps its place: q1 stays last, behind q3 and q2, while the
    // edit box still shows it. New queries go to the front.
    search(u"q1"_s);
    QComboBox* combo = item<QComboBox>(11213);
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    EXPECT_EQ(items, (QStringList{u"q3"_s, u"q2"_s, u"q1"_s}));
    EXPECT_EQ(combo->currentText(), u"q1"_s);
    // Eight more queries make eleven different ones. Repeating q1 did not renew it, so it is still
    // the oldest and is the one to go.
    for (int i = 4; i <= 11; ++i) search(u"q%1"_s.arg(i));
    const QStringList& history = gis->GetSettings()->m_searchDlgSettings.history;
    ASSERT_EQ(history.size(), 10);
    EXPECT_EQ(history.front(), u"q11"_s);
    EXPECT_EQ(history.back(), u"q2"_s) << "the eleventh, q1, dropped";
}

// A layer whose rows fail to read from the object id given on.
class CFailingLayer : public CVectorGeoLayer {
public:
    using CVectorGeoLayer::CVectorGeoLayer;
    // With the initial 0 every read at an id from 0 up fails, so a test sets this to the first id
    // that should fail.
    int64_t m_failFrom = 0;
    using CVectorGeoLayer::GetAttrValueAsString;
    // Only this overload is replaced. Declaring the name here would hide the base class's other
    // overloads, hence the using line above. A null iterator goes straight to the base class.
    CGisError* GetAttrValueAsString(CIterator* it, int column, bool& isNull, QString& text, const SFormatValue* format,
                                    int binaryLimit) override
    {
        if (it && it->GetId() >= m_failFrom) return CGisError::Error(101, u"read failed at %i", int(it->GetId()));
        return CVectorGeoLayer::GetAttrValueAsString(it, column, isNull, text, format, binaryLimit);
    }
};

TEST_F(SearchDlgTest, AReadErrorStopsTheSearchAndKeepsWhatWasFound)
{
    // The layer is put together by hand because CreateTemporaryGeoLayer cannot produce this
    // subclass.
    auto* layer = new CFailingLayer(gis.get());
    layer->m_name = u"Сбойный"_s;
    layer->m_attrDescription.AddField(CAttrField(ATTRTYPE_STRING, 0, u"Name"_s));
    layer->m_attrDescription.CountDispsAndSize();
    auto* storage = new CVectorLayerStorageFile();
    // No file is opened: the opened flag and the sizes are simply set on the storage before the
    // layer receives it.
    storage->m_bOpened = true;
    storage->m_mapFileSize = 1;
    storage->m_tabFileSize = 1;
    layer->m_layerStorage = storage;
    ASSERT_EQ(layer->InitExpression(), nullptr);
    // From here the layer is in the engine's list, and TearDown removes and deletes it.
    gis->AddLayer(layer);
    for (int64_t uid = 1; uid <= 5; ++uid) {
        ASSERT_TRUE(layer->CreateNewObject(uid, nullptr, 3));
        ASSERT_TRUE(layer->AttrSetAsString(layer->GetObjectById(uid), 0, u"found"_s, nullptr, nullptr));
    }
    // Set only after the rows are filled. Ids 1 to 3 can be read, and the read at id 4 fails.
    layer->m_failFrom = 4;
    Query(u"found"_s);
    click(11222);
    RunToEnd();
    EXPECT_FALSE(m_panel->IsSearching());
    // One message, although id 5 would fail as well: the search ends at the first error and does
    // not go on to the next row.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.front(), CGisError::DescribeErrorCode(101) + u"\nread failed at 4"_s);
    EXPECT_EQ(Listed().size(), 3) << "the rows found before the error stay listed";
    EXPECT_EQ(item<QAbstractButton>(11222)->text(), u"Искать"_s);
}

TEST_F(SearchDlgTest, IntegerCellsAreSearchedAsTheirDecimals)
{
    CAttrsDescription d;
    d.AddField(CAttrField(ATTRTYPE_INT, 0, u"N"_s));
    d.AddField(CAttrField(ATTRTYPE_INT64, 0, u"L"_s));
    CVectorGeoLayer* layer = gis->CreateTemporaryGeoLayer(u"Числа"_s, &d);
    ASSERT_TRUE(layer);
    // Column "N" gets the first number and column "L" the second, for objects 1 to 3.
    const int64_t values[][2] = {{5, 0}, {12, -3}, {125, 7}};
    for (int64_t uid = 1; uid <= 3; ++uid) {
        ASSERT_TRUE(layer->CreateNewObject(uid, nullptr, 3));
        CVectorObjIndex* e = layer->GetObjectById(uid);
        ASSERT_TRUE(layer->AttrSetAsInt64(e, 0, values[uid - 1][0], nullptr, nullptr));
        ASSERT_TRUE(layer->AttrSetAsInt64(e, 1, values[uid - 1][1], nullptr, nullptr));
    }
    const struct {
        QString query;
        QStringList listed;
    } cases[] = {
        {u"12"_s, {u"Числа/2 A N: \"12\""_s, u"Числа/3 A N: \"125\""_s}},
        {u"-3"_s, {u"Числа/2 A L: \"-3\""_s}},
        {u"x12"_s, {}},
    };
    // The cell is matched as text and not as a number, so "12" also finds 125. The minus sign
    // belongs to the text, and "x12" finds nothing because the whole word has to occur.
    for (const auto& c : cases) {
        Query(c.query);
        click(11222);
        RunToEnd();
        EXPECT_EQ(Listed(), c.listed) << c.query.toStdString();
    }
}

TEST_F(SearchDlgTest, ChosenLayersFromTheChooser)
{
    CVectorGeoLayer* a = AddLayer(u"Первый"_s, {{u"x"_s, {}, {}}});
    CVectorGeoLayer* b = AddLayer(u"Второй"_s, {{u"x"_s, {}, {}}});
    AddLayer(u"Третий"_s, {{u"x"_s, {}, {}}});
    SChooseLayerParams asked;
    // Stands in for the layer chooser dialog. It keeps a copy of the parameters for the checks
    // below and returns two of the three layers, in the reverse of the order they were added.
    gis->SetLayerChooser([&](QWidget*, const SChooseLayerParams& p, CGeoLayersArray& chosen) {
        asked = p;
        chosen.clear();
        chosen.Add(b);
        chosen.Add(a);
        return int(plat::IDOK);
    });
    Query(u"x"_s, 2);
    click(11227);
    EXPECT_FALSE(asked.m_showRaster);
    EXPECT_TRUE(asked.m_autoPick);
    // The chosen layers are held in two lists, one for the place beside and one below. Both must
    // have the same content, whichever the layout shows.
    for (int id : {11220, 11235}) {
        auto* list = item<QListWidget>(id);
        ASSERT_EQ(list->count(), 2) << id;
        EXPECT_EQ(list->item(0)->text(), u"Второй"_s);
    }
    click(11222);
    RunToEnd();
    QStringList listed = Listed();
    EXPECT_EQ(listed, (QStringList{u"Второй/1 A Name: \"x\""_s, u"Первый/1 A Name: \"x\""_s})) << "in the chooser's order";
    // A closing layer leaves the choice.
    ASSERT_TRUE(gis->DoCloseLayer(b, false));
    // The closed layer leaves the list at once, and the choice, kept as layer uids, holds only the
    // remaining one.
    EXPECT_EQ(item<QListWidget>(11235)->count(), 1);
    EXPECT_EQ(m_panel->GetChosenLayers(), std::vector<int64_t>{a->m_uid});
}

TEST_F(SearchDlgTest, AreasMessagesAndLayout)
{
    // No window: nothing to search in area 0; area 2 without a choice; an empty query.
    AddLayer(u"Слой"_s, {{u"x"_s, {}, {}}});
    // Area 0 enables 11224 and disables 11227, and area 2 does the reverse. Each of the three
    // attempts in this part is refused with its own message and starts no search.
    Query(u"x"_s, 0);
    EXPECT_TRUE(item<QComboBox>(11224)->isEnabled());
    EXPECT_FALSE(item<QAbstractButton>(11227)->isEnabled());
    click(11222);
    Query(u"x"_s, 2);
    EXPECT_FALSE(item<QComboBox>(11224)->isEnabled());
    EXPECT_TRUE(item<QAbstractButton>(11227)->isEnabled());
    click(11222);
    Query(QString(), 1);
    click(11222);
    // The expected texts come from the resources, so the test holds whatever their wording is. The
    // order is that of the attempts.
    EXPECT_EQ(messages, (QStringList{plat::LoadResString(10246), plat::LoadResString(10247), plat::LoadResString(10248)}));
    EXPECT_FALSE(m_panel->IsSearching());

    // 11226 follows the all-words choice.
    QComboBox* mode = item<QComboBox>(11218);
    mode->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so the
    // signal is raised by hand.
    QMetaObject::invokeMethod(mode, "activated", Q_ARG(int, 1));
    EXPECT_FALSE(item<QCheckBox>(11226)->isEnabled());
    mode->setCurrentIndex(0);
    QMetaObject::invokeMethod(mode, "activated", Q_ARG(int, 0));
    EXPECT_TRUE(item<QCheckBox>(11226)->isEnabled());

    // The chosen layers' place: below at the template's size, beside when wide, none when
    // low and narrow or for other areas.
    QDialog* d = m_panel->GetDialog();
    const QSize initial = d->size();
    QWidget* results = item<QWidget>(11221);
    QWidget* query = item<QWidget>(11213);
    // Area 2 is the one that shows the chosen layers. The place is reported as 2 for below (list
    // 11235), 1 for beside (list 11220) and 0 for none.
    click(11216);
    EXPECT_EQ(m_panel->GetChosenListPlace(), 2);
    EXPECT_TRUE(item<QWidget>(11235)->isVisible());
    const int lowerTop = results->y();
    // Only the width grows, so there is now room beside the options and the list changes sides.
    d->resize(initial.width() + 300, initial.height());
    EXPECT_EQ(m_panel->GetChosenListPlace(), 1);
    EXPECT_TRUE(item<QWidget>(11220)->isVisible());
    EXPECT_FALSE(item<QWidget>(11235)->isVisible());
    EXPECT_LE(item<QWidget>(11228)->geometry().right(), d->width());
    EXPECT_LT(results->y(), lowerTop) << "the list moves up into the unused lower place";
    EXPECT_EQ(query->width(), 316) << "the options keep their width beside the side place";
    // Back at the template's width there is no room beside, and 50 pixels less height leave none
    // below.
    d->resize(initial.width(), initial.height() - 50);
    EXPECT_EQ(m_panel->GetChosenListPlace(), 0);
    EXPECT_FALSE(item<QWidget>(11220)->isVisible());
    EXPECT_FALSE(item<QWidget>(11235)->isVisible());
    d->resize(initial.width() + 100, initial.height() + 100);
    // Area 1 needs no list of layers, so the place stays 0 even though the dialog is now larger
    // than the template.
    click(11215);
    EXPECT_EQ(m_panel->GetChosenListPlace(), 0);
    // The extra 100 pixels of width go to the query box: 316 + 100 = 416.
    EXPECT_EQ(query->width(), 416) << "without the side place the options widen";
    // The result list fills the rest of the height and ends 4 pixels above the dialog's bottom
    // edge.
    EXPECT_EQ(results->height(), initial.height() + 100 - results->y() - 4);
}

}  // namespace
