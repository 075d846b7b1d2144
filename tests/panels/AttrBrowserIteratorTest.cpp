// The attribute table's row cursor over a layer with deleted rows, in the layer's order and
// over a sorted row list, and its cell reads and writes.
#include "AttrBrowserTestSupport.h"

#include "core/plugins/PluginInfo2.h"
#include "core/undo/Undo.h"

using namespace Qt::StringLiterals;
using Cursor = CAttrBrowser::CBrowserIterator;

namespace {

// Walks tables with deleted rows through the row cursor and checks positions, cell texts, undo
// steps and plug-in notices. A cursor position is a UID while the table follows the layer's own
// order, and an index into m_sortedRows once that list is set, so the moves are checked in both
// modes. Layers come from MakeTable, where Id equals the UID, and the sorted list is put straight
// into the browser's member. An ended cursor reports position -1, and its cell reads and writes
// come back as errors.
class AttrBrowserIteratorTest : public AttrBrowserTest {};

TEST_F(AttrBrowserIteratorTest, NoLayerOrEmptyLayerIsAtTheEnd)
{
    // With a null layer Browser skips SetLayer, so this table has no layer at all, unlike the
    // empty one below.
    CAttrBrowser* unbound = Browser(nullptr);
    Cursor a(unbound);
    EXPECT_TRUE(a.IsEnd());
    EXPECT_EQ(a.GetPosition(), -1);
    a.Last();
    EXPECT_EQ(a.GetPosition(), -1);
    EXPECT_EQ(a.Move(3), 0);

    CAttrBrowser* empty = Browser(MakeTable(0));
    EXPECT_EQ(empty->m_rowCount, 0);
    EXPECT_EQ(empty->m_lastRowKey, -1);
    Cursor b(empty);
    EXPECT_TRUE(b.IsEnd());
    b.MoveTo(5, true);
    EXPECT_EQ(b.GetPosition(), -1);
    bool isNull = false;
    QString text;
    CGisError* e = b.GetValueString(0, isNull, text, nullptr, -1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
    EXPECT_EQ(e->m_text, u"CAttrBrowser::CBrowserIterator::GetValueString, iterator EOT"_s);
}

TEST_F(AttrBrowserIteratorTest, MovesSkipDeadRowsInBothModes)
{
    // UIDs 2, 3, 6 and 7 stay alive. Both ends are dead, so the last key is 7 and not 8, and the
    // dead pair 4, 5 makes a step cross more than one row.
    CVectorGeoLayer* layer = MakeTable(8, {1, 4, 5, 8});
    CAttrBrowser* b = Browser(layer);
    EXPECT_EQ(b->m_rowCount, 4);
    EXPECT_EQ(b->m_lastRowKey, 7);
    EXPECT_EQ(Walk(b), (std::vector<int64_t>{2, 3, 6, 7}));

    struct Case {
        int64_t target;
        int64_t landed;
    } cases[] = {{1, 2}, {4, 6}, {5, 6}, {8, 7}, {100, 7}, {-1, -1}};
    // A target lands on the first live row at or after it, so 4 gives 6. With none after it, as
    // for 8 or 100, it falls back to the last live row, 7. A target of -1 leaves the cursor at the
    // end.
    for (const Case& c : cases) {
        Cursor cur(b, c.target);
        EXPECT_EQ(cur.GetPosition(), c.landed) << c.target;
    }
    // Move(5) with three rows left, Move(-5) from the second row.
    Cursor first(b);
    // Move returns the steps it really made: from 2 it reaches 3, 6 and 7, then runs out, so 3 of
    // 5.
    EXPECT_EQ(first.Move(5), 3);
    EXPECT_TRUE(first.IsEnd());
    Cursor second(b, 3);
    // Backwards the count is negative. Only row 2 lies before row 3, so the result is -1, and the
    // cursor ends instead of staying on row 2.
    EXPECT_EQ(second.Move(-5), -1);
    EXPECT_TRUE(second.IsEnd());

    // A sorted list in reverse order with dead entries between live ones.
    b->m_sortedRows = std::make_unique<std::vector<CVectorObjIndex*>>();
    // Index i holds UID 8 - i, so the dead UIDs 8, 5, 4 and 1 sit at indices 0, 3, 4 and 7.
    for (int64_t uid = 8; uid >= 1; --uid) b->m_sortedRows->push_back(layer->GetObjectById(uid));
    EXPECT_EQ(Walk(b), (std::vector<int64_t>{1, 2, 5, 6}));  // list indices of 7, 6, 3, 2
    std::vector<int64_t> back;
    // Index 100 is past the list, so the cursor starts at the last live index, 6 (UID 2), and Prev
    // goes down to index 1 (UID 7).
    for (Cursor c(b, 100); !c.IsEnd(); c.Prev()) back.push_back(c.GetEntry()->m_uid);
    EXPECT_EQ(back, (std::vector<int64_t>{2, 3, 6, 7}));
    struct ListCase {
        int64_t index;
        int64_t landed;
    } listCases[] = {{0, 1}, {3, 5}, {7, 6}, {6, 6}, {50, 6}};
    // The same landing rule on indices: 3 and 4 are dead, so 3 goes on to 5; nothing lives after
    // 7, so it falls back to 6.
    for (const ListCase& c : listCases) {
        Cursor cur(b, c.index);
        EXPECT_EQ(cur.GetPosition(), c.landed) << c.index;
    }
    // Every entry dead: at the end.
    for (int64_t uid : {2, 3, 6, 7}) Kill(uid);
    // The search finds no live row in either direction, so the position is -1. Dropping the list
    // below repeats the check in the layer's order.
    Cursor none(b, 2);
    EXPECT_EQ(none.GetPosition(), -1);
    b->m_sortedRows.reset();
    Cursor none2(b, 2);
    EXPECT_EQ(none2.GetPosition(), -1);
}

TEST_F(AttrBrowserIteratorTest, ReadsCellsAndRejectsBadColumns)
{
    CAttrBrowser* b = Browser(MakeTable(3));
    ASSERT_EQ(b->GetSettings()->m_fields.size(), 3u);  // Id, Name, _obj
    EXPECT_TRUE(b->GetSettings()->m_fields[2]->readOnly);
    Cursor c(b, 2);
    // Starts as true so that the read has to clear it.
    bool isNull = true;
    QString text;
    ASSERT_EQ(c.GetValueString(1, isNull, text, nullptr, -1), nullptr);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(text, u"row2"_s);
    // A column out of range throws, while an ended cursor returns an error object; callers have to
    // handle the two differently.
    EXPECT_THROW(c.GetValueString(7, isNull, text, nullptr, -1), std::invalid_argument);
    char* data = nullptr;
    int size = 0;
    // The binary read gives the stored bytes: Id is an int32, so 4 bytes holding 2 for this row.
    c.GetValueBin(0, isNull, &data, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 4);
    int32_t v = 0;
    memcpy(&v, data, 4);
    EXPECT_EQ(v, 2);
}

// Texts read into a new text per cell, into one text kept from cell to cell, and kept after
// their reads, against the layer's own cell reads: each text keeps its own value.
TEST_F(AttrBrowserIteratorTest, CellTextsKeepTheirValuesWhereverTheyAreRead)
{
    CVectorGeoLayer* layer = MakeTable(30, {4, 11}, 24);
    CAttrBrowser* b = Browser(layer);
    const auto& fields = b->GetSettings()->m_fields;
    struct SCell {
        bool isNull;
        // QString compares a null and an empty text as equal, so this separate flag is what tells
        // them apart.
        bool textNull;
        QString text;
        bool operator==(const SCell&) const = default;
    };
    std::vector<SCell> want;
    for (Cursor c(b); !c.IsEnd(); c.Next())
        for (const auto& f : fields) {
            bool isNull = false;
            QString text;
            // The expected values come from the layer itself. The cursor only supplies the entry
            // here, so its own cell reading is not compared with itself.
            ASSERT_EQ(layer->GetAttrValueAsString(c.GetEntry(), f->columnNumber, isNull, text, &f->format, -1), nullptr);
            want.push_back({isNull, text.isNull(), text});
        }
    // 30 rows less the dead 4 and 11 leave 28, each with one cell per field.
    ASSERT_EQ(want.size(), 28 * fields.size());
    // Two choices crossed: a new text or one reused text for each read, with or without keeping
    // copies of it.
    enum { kNewEach, kOneText, kKeptNew, kKeptOne };
    for (int way : {kNewEach, kOneText, kKeptNew, kKeptOne}) {
        std::vector<SCell> got;
        std::vector<QString> kept;  // shallow copies held while the walk goes on
        QString one;
        for (Cursor c(b); !c.IsEnd(); c.Next())
            for (size_t col = 0; col < fields.size(); ++col) {
                bool isNull = false;
                QString fresh;
                QString& text = way == kOneText || way == kKeptOne ? one : fresh;
                ASSERT_EQ(c.GetValueString(int(col), isNull, text, &fields[col]->format, -1), nullptr);
                // Copies the characters at once, so a later read into the same text cannot change
                // what was recorded.
                got.push_back({isNull, text.isNull(), QString(text.constData(), text.size())});
                if (text.isNull()) got.back().text = QString();
                // This copy shares its buffer with text. In the kKeptOne way the next read writes
                // into that same text, and must leave the kept copy unchanged.
                if (way == kKeptNew || way == kKeptOne) kept.push_back(text);
            }
        EXPECT_EQ(got, want) << way;
        if (!kept.empty()) {
            ASSERT_EQ(kept.size(), want.size());
            for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], want[i].text) << way << " " << i;
        }
    }
}

// Records the change kind of each notice that comes from an attribute table and ignores those from
// other sources.
class CountingPlugin : public CPluginInfo2 {
public:
    using CPluginInfo2::CPluginInfo2;
    std::vector<int> codes;
    void OnObjectChanged(int sourceType, void*, int changeKind, CUndoInstance*) override
    {
        if (sourceType == CGisFrame::TYPE_ATTR_BROWSER) codes.push_back(changeKind);
    }
};

TEST_F(AttrBrowserIteratorTest, WritesMakeOneUndoStepAndTellThePlugins)
{
    CVectorGeoLayer* layer = MakeTable(3);
    CAttrBrowser* b = Browser(layer);
    CountingPlugin plugin(m_gis.get(), nullptr);
    ASSERT_TRUE(m_gis->PluginAddVirtual(&plugin));
    // Taken as a base, so steps already present do not matter.
    const int before = m_gis->GetUndo()->GetStepsCount();

    Cursor c(b, 2);
    bool flag = true;
    ASSERT_EQ(c.UpdateValueString(1, flag, u"новое"_s, nullptr), nullptr);
    EXPECT_FALSE(flag);
    EXPECT_EQ(layer->AttrGetAsString(layer->GetObjectById(2), 1), u"новое"_s);
    EXPECT_EQ(m_gis->GetUndo()->GetStepsCount(), before + 1);

    // A check writes nothing and adds no step, but the plug-ins hear of it.
    bool valid = true;
    // A non-null last argument asks only whether the text fits the column: "abc" does not fit the
    // integer Id, "12" does, and Id stays 2.
    ASSERT_EQ(c.UpdateValueString(0, flag, u"abc"_s, &valid), nullptr);
    EXPECT_FALSE(valid);
    ASSERT_EQ(c.UpdateValueString(0, flag, u"12"_s, &valid), nullptr);
    EXPECT_TRUE(valid);
    EXPECT_EQ(layer->AttrGetAsInt(layer->GetObjectById(2), 0), 2);
    EXPECT_EQ(m_gis->GetUndo()->GetStepsCount(), before + 1);
    // One notice for the write and one for each of the two checks.
    EXPECT_EQ(plugin.codes, (std::vector<int>{8, 8, 8}));

    // Position -1 gives an ended cursor. Its write fails before any notice goes out, so the
    // plug-in still has three codes.
    Cursor end(b, -1);
    CGisError* e = end.UpdateValueString(1, flag, u"x"_s, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"CAttrBrowser::CBrowserIterator::UpdateValueString, iterator EOT"_s);
    EXPECT_EQ(plugin.codes.size(), 3u);
    // The engine was given the address of a local object, so it is taken out before the scope
    // ends.
    m_gis->PluginRemoveVirtual(&plugin);
}

}  // namespace
