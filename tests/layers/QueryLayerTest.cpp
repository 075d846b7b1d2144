// Query layers: structure, cells, following the base layers, selection and exclusion through
// the base layers, deletion with undo, closing with the sources, the row iterator, sorting,
// queries made from a selection and layer expressions over a query source.
#include "QueryLayerSupport.h"

#include "core/undo/Undo.h"
#include "platform/ui/MessageBox.h"

namespace {

using namespace query_test;

// Adds nothing to the shared fixture and serves as the suite name of the tests below. GoogleTest
// builds a fresh fixture object for each test, so a test has to create the layers it uses.
class QueryLayerTest : public QueryEngineTest {};

TEST_F(QueryLayerTest, UniqueColumnNames)
{
    // A query on the stack with no sources and not added to the engine is enough here, since the
    // names are compared with the columns pushed into m_columns.
    CVectorQueryLayer q(m_gis.get());
    for (const QString& n : {u"NAME"_s, u"name_1"_s, u"A9"_s, u"X999999"_s, u"B007"_s, u"C1234567"_s}) {
        auto c = std::make_unique<CVectorQueryLayer::CColumn>();
        c->m_name = n;
        q.m_columns.push_back(std::move(c));
    }
    // Taken names are found regardless of case: "Name" collides with "NAME", and "Name_1" with
    // "name_1", so the answer is "Name_2". A trailing number is raised instead of getting a
    // suffix: A9 gives A10, and B007 gives B8 without its zeros. Six nines do not roll over to
    // seven digits but take the suffix, while C1234567 still counts up to C1234568.
    const std::pair<QString, QString> cases[] = {
        {u"FREE"_s, u"FREE"_s},       {u"Name"_s, u"Name_2"_s},   {u"A9"_s, u"A10"_s},
        {u"X999999"_s, u"X999999_1"_s}, {u"B007"_s, u"B8"_s},       {u"C1234567"_s, u"C1234568"_s},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(q.GetUniqueColumnName(in), out) << in.toStdString();
}

TEST_F(QueryLayerTest, SourcesBaseTablesAndPrimaryLayer)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    CVectorGeoLayer* b = AddVector(u"b"_s);
    CVectorObjIndex* a1 = AddObject(a, 1, 1, u"x"_s);
    CVectorObjIndex* b1 = AddObject(b, 1, 2, u"y"_s);
    CVectorQueryLayer* join = AddJoin(a, b, {{a1, b1}});

    // A query over the join: one source, the join's two base tables.
    CVectorQueryLayer over(m_gis.get());
    // With a null alias the source is known by its layer name, here "join". Adding a query as a
    // source brings in its base tables in their order, so base indexes 0 and 1 mean a and b here
    // just as they do in the join.
    ASSERT_EQ(over.AddSource(join, nullptr), nullptr);
    ASSERT_EQ(over.m_sources.size(), 1u);
    EXPECT_EQ(over.m_sources[0].m_alias, u"join"_s);
    ASSERT_EQ(over.GetBaseDataCount(), 2);
    EXPECT_EQ(over.GetBaseLayer(0), a);
    EXPECT_EQ(over.GetBaseLayer(1), b);
    EXPECT_EQ(over.GetRowEntry(0, 0), nullptr);  // the tables start empty
    EXPECT_EQ(over.FindBaseTableIndex(b), 1);

    // The first base column of type 9 chooses the primary layer: here the second base layer.
    CVectorQueryLayer q(m_gis.get());
    ASSERT_EQ(q.AddSource(a, nullptr), nullptr);
    ASSERT_EQ(q.AddSource(b, nullptr), nullptr);
    // Both columns point at base column 2, which is the object column in a and in b. The choice
    // therefore rests on the type stored in the query's column: the first one says double and is
    // passed over although its base column holds objects.
    for (const auto& [type, base] : {std::pair{int(ATTRTYPE_DOUBLE), 0}, std::pair{int(ATTRTYPE_GEOOBJ), 1}}) {
        auto c = std::make_unique<CVectorQueryLayer::CColumn>();
        c->m_type = type;
        c->m_base = true;
        c->m_baseIndex = base;
        c->m_baseColumn = 2;
        q.m_columns.push_back(std::move(c));
    }
    q.SetPrimaryLayer();
    EXPECT_EQ(q.m_primaryIndex, 1);
    // The query does not get a storage of its own. It points at the storage of its primary layer,
    // which is why its path is that of b.
    EXPECT_EQ(q.m_layerStorage, b->m_layerStorage);
    EXPECT_EQ(q.GetStoragePath(), u"/data/b"_s);
    // Without the object column a second call has to take back the earlier choice, index and
    // storage pointer alike. Otherwise the query would go on pointing at the storage of b.
    q.m_columns.erase(q.m_columns.begin() + 1);
    q.SetPrimaryLayer();
    EXPECT_EQ(q.m_primaryIndex, -1);
    EXPECT_EQ(q.m_layerStorage, nullptr);
    EXPECT_NE(q.LoadObject(a1, 1), nullptr);  // no primary layer
}

TEST_F(QueryLayerTest, ColumnsDescribeAndReadCells)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    CVectorGeoLayer* b = AddVector(u"b"_s);
    std::vector<std::vector<CVectorObjIndex*>> rows;
    // Row i joins N = i of a with N = 100 + i of b, and row 2 has no object of b. The uids start
    // at 10, so a row number can't be mistaken for an object's uid in the checks below.
    for (int i = 0; i < 6; ++i) rows.push_back({AddObject(a, 10 + i, i, u"a"_s), i == 2 ? nullptr : AddObject(b, 10 + i, 100 + i, u"b"_s)});
    CVectorQueryLayer* q = AddJoin(a, b, rows);

    EXPECT_EQ(q->GetAttrColumnsCount(), 4);
    // Column names are found regardless of case. The UID column is reached by name too but has a
    // number outside the four listed columns, so it does not count in GetAttrColumnsCount.
    EXPECT_EQ(q->GetAttrColumnNumberByName(u"total"_s), 3);
    EXPECT_EQ(q->GetAttrColumnNumberByName(u"_UID"_s), CVectorGeoLayer::kUidColumn);
    EXPECT_EQ(q->GetAttrColumnNumberByName(u"_text"_s), -1);
    EXPECT_EQ(q->GetAttrColumnType(0), ATTRTYPE_INT);
    EXPECT_EQ(q->GetAttrColumnType(1), ATTRTYPE_GEOOBJ);
    EXPECT_EQ(q->GetAttrColumnType(3), ATTRTYPE_DOUBLE);  // typed from row 0's value
    EXPECT_TRUE(q->IsAttrColumnHasExpression(3));
    // A cell can be written when it stands for a base column. Expression cells and the row number
    // have no place of their own to store a value.
    EXPECT_TRUE(q->IsAttrColumnReadOnly(3));
    EXPECT_FALSE(q->IsAttrColumnReadOnly(0));
    EXPECT_TRUE(q->IsAttrColumnReadOnly(CVectorGeoLayer::kUidColumn));
    // Out of range: an unknown column, and errors from the by-row readers.
    for (int column : {-1, 4, 1000}) {
        // Columns run from 0 to 3, so 4 is the first one past the end. The value -1, which the
        // name search returns for an unknown name, is also refused and is not taken for the UID
        // column.
        EXPECT_EQ(q->GetAttrColumnType(column), 0);
        EXPECT_TRUE(q->GetAttrColumnName(column).isEmpty());
        EXPECT_TRUE(q->IsAttrColumnReadOnly(column));
        bool isNull = false;
        QString text;
        CValue v;
        CGisError* e = q->GetAttrValueAsStringByPosition(0, column, isNull, text, nullptr, 0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_code, 3);
        ASSERT_NE(e = q->GetAttrValueAsValueByPosition(0, column, isNull, &v), nullptr);
        EXPECT_EQ(e->m_code, 3);
    }

    // The UID of a query row is its row number: row 5 answers 5, although its objects have the uid
    // 15.
    EXPECT_EQ(Cell(q, 5, CVectorGeoLayer::kUidColumn), u"5"_s);
    EXPECT_EQ(Cell(q, 4, 0), u"4"_s);
    EXPECT_EQ(Cell(q, 4, 2), u"104"_s);
    EXPECT_EQ(Cell(q, 2, 2), u"null"_s);  // no object of b in this row
    // Row 4 gives 4 * 10 + 104 = 144. The rows end at 5, so the read of row 6 below fails instead
    // of answering null.
    EXPECT_EQ(Cell(q, 4, 3), u"144"_s);
    EXPECT_EQ(Cell(q, 6, 0), u"error"_s);
    CValue v;
    bool isNull = true;
    ASSERT_EQ(q->GetAttrValueAsValueByPosition(1, 3, isNull, &v), nullptr);
    EXPECT_FALSE(isNull);
    // Row 1 gives 1 * 10 + 101 = 111, read as a number and not through its text.
    EXPECT_EQ(v.GetAsDouble(), 111.0);
    std::unique_ptr<CVectorGeoLayer::CIterator> it(q->CreateIterator());
    // MoveTo puts the iterator on row 1, and GetAttrValue takes the row from the iterator, so the
    // cell read is N of a in that row.
    ASSERT_NE(it->MoveTo(1, false), nullptr);
    ASSERT_EQ(q->GetAttrValue(it.get(), 0, isNull, &v), nullptr);
    EXPECT_EQ(v.GetAsInt64(), 1);
    it->Last();
    it->Next();
    EXPECT_NE(q->GetAttrValue(it.get(), 0, isNull, &v), nullptr);  // at the end

    // A result without rows still parses its expression columns and types them as strings.
    CVectorQueryLayer* empty = AddJoin(a, b, {});
    ASSERT_NE(empty->GetColumn(3)->m_parsed, nullptr);
    EXPECT_EQ(empty->GetAttrColumnType(3), ATTRTYPE_STRING);
    EXPECT_EQ(empty->GetObjectsCountPrecise(), 0);
}

// Every cell (base, object, missing base row, expression, UID, bad column, bad row) read into a
// new text per cell, into one text kept from cell to cell, and kept after their reads, against
// reads into texts of their own: the same texts, nulls and statuses, and a kept text never
// changes with later reads.
TEST_F(QueryLayerTest, CellTextsKeepTheirValuesWhereverTheyAreRead)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    CVectorGeoLayer* b = AddVector(u"b"_s);
    std::vector<std::vector<CVectorObjIndex*>> rows;
    // Row i holds N = i * 1000 + 7 in a and N = -i in b, which gives texts of different lengths
    // and signs. A buffer reused from a longer text would show leftover characters.
    for (int i = 0; i < 6; ++i)
        rows.push_back({AddObject(a, 10 + i, i * 1000 + 7, u"a"_s), i == 2 ? nullptr : AddObject(b, 10 + i, -i, u"b"_s)});
    CVectorQueryLayer* q = AddJoin(a, b, rows);
    // QString treats a null and an empty text as equal in comparisons, so textNull is kept apart
    // from text. Without it a reader that returned an empty text for a null cell would pass.
    struct SCell {
        bool failed;
        bool isNull;
        bool textNull;
        QString text;
        bool operator==(const SCell&) const = default;
    };
    // Six columns are read per row, so the cell at position p of row r is want[6 * r + p].
    // Position 0 is the UID, 1 to 4 are the query's columns 0 to 3, and 5 is the column that does
    // not exist.
    const int columns[] = {CVectorGeoLayer::kUidColumn, 0, 1, 2, 3, 4};
    auto cell = [&](int row, int column, QString& text) {
        bool isNull = false;
        const bool failed = q->GetAttrValueAsStringByPosition(row, column, isNull, text, nullptr, 0) != nullptr;
        // The text is rebuilt from its characters and length to get a buffer of its own. A plain
        // QString copy would share the buffer of the text under test, and a later write into that
        // buffer could change the recorded result.
        return SCell{failed, isNull, text.isNull(), text.isNull() ? QString() : QString(text.constData(), text.size())};
    };
    std::vector<SCell> want;
    for (int row = 0; row <= 6; ++row)
        for (int column : columns) {
            // The text starts with old content in a buffer of its own, because detach takes it off
            // the literal's static data. A reader that leaves the text alone on a null or failed
            // cell would be caught by the leftover "previous".
            QString own = u"previous"_s;
            own.detach();
            want.push_back(cell(row, column, own));
        }
    EXPECT_EQ(want[1], (SCell{false, false, false, u"7"_s}));
    EXPECT_EQ(want[6 * 2 + 3], (SCell{false, true, true, QString()}));  // no b in row 2
    // Row 5 has 5007 in a and -5 in b: 5007 * 10 - 5 = 50065.
    EXPECT_EQ(want[6 * 5 + 4], (SCell{false, false, false, u"50065"_s}));
    // The UID column answers 6 for row 6 although the last row is 5: the row number is returned
    // without a check that the row exists. The base column in the same row does fail, as the next
    // check shows.
    EXPECT_EQ(want[6 * 6], (SCell{false, false, false, u"6"_s}));
    EXPECT_EQ(want[6 * 6 + 1], (SCell{true, true, true, QString()}));  // no row 6
    EXPECT_TRUE(want[5].failed);                                       // no column 4
    // The ways differ in two things: whether a new text or the same one is passed to each read,
    // and whether a copy of the text is held afterwards.
    enum { kNewEach, kOneText, kKeptNew, kKeptOne };
    for (int way : {kNewEach, kOneText, kKeptNew, kKeptOne}) {
        std::vector<SCell> got;
        std::vector<QString> kept;  // shallow copies held while the walk goes on
        QString one;
        for (int row = 0; row <= 6; ++row)
            for (int column : columns) {
                QString fresh;
                // With one shared text a read meets the content and the buffer of the cell before
                // it. With a fresh one it starts from a null text.
                QString& text = way == kOneText || way == kKeptOne ? one : fresh;
                got.push_back(cell(row, column, text));
                // The copy shares its buffer with the text just read. When that text is passed to
                // the next read, the reader must detach or replace it; writing in place would
                // change the kept copy too.
                if (way == kKeptNew || way == kKeptOne) kept.push_back(text);
            }
        EXPECT_EQ(got, want) << way;
        // The kept copies are compared after the whole walk, when later reads have had their
        // chance to damage them. For the two ways that keep nothing the loop has no turns.
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i], want[i].text) << way << " " << i;
            EXPECT_EQ(kept[i].isNull(), want[i].textNull) << way << " " << i;
        }
    }
}

TEST_F(QueryLayerTest, RowsFollowTheBaseLayers)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    CVectorObjIndex* e[4];
    for (int i = 0; i < 4; ++i) e[i] = AddObject(a, i + 1, i, u"n"_s);
    CVectorQueryLayer* q = AddQuery(u"q"_s, {{a, u"A"_s}}, {{u"N"_s, 0, 0}, {u"G"_s, 0, 2}}, {{e[0]}, {e[1]}, {e[2]}, {e[3]}});
    // Passes on the changes made while the layers were built, so the mark checked next comes from
    // the selection alone.
    m_gis->InternalUpdateData();

    // Only the selection changed: the mark reaches the query, the rows stay.
    a->SelectObject(e[0], true, nullptr);
    // Updating the query by itself lets the test read its mark before the engine's own pass runs.
    q->InternalUpdateData();
    EXPECT_EQ(q->m_changeMark, CVectorGeoLayer::CHANGE_SELECTION);
    EXPECT_EQ(ValidRows(q), (std::vector<int>{0, 1, 2, 3}));
    m_gis->InternalUpdateData();

    // Records deleted: the row goes after the engine's propagation.
    ASSERT_EQ(e[1]->m_object->DeleteMapData(nullptr), nullptr);
    // The map data and the table data are deleted separately, and the object is gone from the
    // row's view when both are. The row is still listed until the engine passes the change on.
    ASSERT_EQ(e[1]->m_object->DeleteTabData(nullptr), nullptr);
    EXPECT_EQ(ValidRows(q), (std::vector<int>{0, 1, 2, 3}));
    m_gis->InternalUpdateData();
    EXPECT_EQ(ValidRows(q), (std::vector<int>{0, 2, 3}));
    // The deleted row keeps its slot, so the later rows keep their numbers: the valid rows become
    // 0, 2 and 3, not 0, 1 and 2.
    EXPECT_EQ(q->m_deletedCount, 1);

    // An entry taken out of the tree and reused for a newer object drops out of its row.
    CVectorObjIndex* old = e[2];
    a->DeleteObjectIndex(old);
    CVectorObjIndex* reused = AddObject(a, 50, 7, u"new"_s);
    // The new object must get the old address or the case is not tested. The row still holds that
    // same pointer, so a null check can't reveal the change. The uid can: 50 is above 4, the
    // largest uid AddQuery recorded for this base.
    ASSERT_EQ(reused, old);
    m_gis->InternalUpdateData();
    EXPECT_EQ(ValidRows(q), (std::vector<int>{0, 3}));
    EXPECT_EQ(q->GetObjectsCountPrecise(), 2);

    // The iterator skips excluded rows both ways and finds neighbours with the nearest option.
    std::unique_ptr<CVectorGeoLayer::CIterator> it(q->CreateIterator());
    // Rows 0 and 3 are left. Prev passes over 2 and 1 in one step and then runs off the front,
    // which makes the iterator invalid.
    EXPECT_EQ(it->Last(), e[3]);
    EXPECT_EQ(it->Prev(), e[0]);
    EXPECT_EQ(it->Prev(), nullptr);
    EXPECT_FALSE(it->IsValid());
    EXPECT_EQ(it->MoveTo(1, false), nullptr);
    EXPECT_FALSE(it->IsValid());
    // The search goes forward first: from row 1 it takes row 3, although row 0 is closer. Past the
    // end, as with 9, it falls back to the last valid row.
    EXPECT_EQ(it->MoveTo(1, true), e[3]);
    EXPECT_EQ(it->GetId(), 3);
    EXPECT_EQ(it->MoveTo(9, true), e[3]);
    // GetPosition answers 0 while the iterator stands on row 3, so the row number has to be taken
    // from GetId.
    EXPECT_EQ(it->GetPosition(), 0);
    std::unique_ptr<CVectorGeoLayer::CIterator> copy(it->Clone());
    EXPECT_EQ(copy->GetId(), 3);
    EXPECT_EQ(copy->Prev(), e[0]);
    EXPECT_EQ(copy->PrepareRowForWork(), nullptr);
    // The prepared row is stored in the query and not in the iterator, so iterators over the same
    // query share it. Preparing has to come right before the work on that row.
    EXPECT_EQ(q->m_preparedRow, 0);
    // Steps off the front, leaving the iterator with no row to prepare. That is reported as an
    // error and not ignored.
    copy->Prev();
    CGisError* error = copy->PrepareRowForWork();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_code, 7);
}

TEST_F(QueryLayerTest, SelectionAndExclusionGoThroughTheBaseLayers)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    CVectorGeoLayer* b = AddVector(u"b"_s);
    std::vector<std::vector<CVectorObjIndex*>> rows;
    // Row 3 has no object of b. The steps below use it to show how selection, undo and counting
    // deal with a missing entry.
    for (int i = 0; i < 4; ++i) rows.push_back({AddObject(a, i + 1, i, u"a"_s), i == 3 ? nullptr : AddObject(b, i + 1, i, u"b"_s)});
    CVectorQueryLayer* q = AddJoin(a, b, rows);

    // A query row has no selection flag of its own here: selecting it selects its objects in a and
    // b, and the row's state is read back from them.
    q->SelectRowByPosition(1, true, nullptr);
    EXPECT_TRUE(rows[1][0]->IsSelected());
    EXPECT_TRUE(rows[1][1]->IsSelected());
    EXPECT_TRUE(q->IsSelected(1));
    EXPECT_EQ(a->m_selectedCount, 1);
    q->SelectRowByPosition(1, true, nullptr);  // already selected: nothing
    EXPECT_EQ(a->m_selectedCount, 1);
    a->SelectObject(rows[3][0], true, nullptr);  // its only entry
    // The missing entry of b does not count against the row: with its a entry selected, row 3 is
    // selected.
    EXPECT_TRUE(q->IsSelected(3));
    EXPECT_FALSE(q->IsSelected(0));
    q->UpdateSelectedObjectsList(false);
    // The list holds the entries of the primary layer, one for each selected row. That layer is a,
    // because the join's object column comes from base 0.
    EXPECT_EQ(q->m_selection, (std::vector<CVectorObjIndex*>{rows[1][0], rows[3][0]}));
    // Column 2 is BN, and b has N = 2 in row 2. Values are passed as texts. The row is deselected
    // again below so that rows 1 and 3 remain for the exclusion.
    ASSERT_EQ(q->SelectObjectsWhereColumnEqualsTo(2, QStringList{u"2"_s}), nullptr);
    EXPECT_TRUE(q->IsSelected(2));
    q->SelectRowByPosition(2, false, nullptr);
    EXPECT_FALSE(rows[2][1]->IsSelected());

    CUndoInstance* step = CUndoInstance::sCreateUndoInstance(u"exclude"_s, false);
    // Excluding takes rows out of the query alone. The objects stay in their layers, which sets
    // this apart from deleting records.
    ASSERT_EQ(q->ExludeSelectedRecords(nullptr, step), nullptr);
    EXPECT_EQ(ValidRows(q), (std::vector<int>{0, 2}));
    EXPECT_TRUE(rows[1][0]->IsSelected() && rows[1][0]->HasGeometryOrAttributes());  // objects untouched
    EXPECT_EQ(a->GetObjectsCountPrecise(), 4);
    EXPECT_TRUE(step->DoUndo(m_gis.get()));
    EXPECT_EQ(ValidRows(q), (std::vector<int>{0, 1, 2, 3}));
    // Undo puts back the row's entries for both bases. Row 3 returns with its gap as well, so the
    // null entry is restored as null.
    EXPECT_EQ(q->GetRowEntry(1, 1), rows[1][1]);
    EXPECT_EQ(q->GetRowEntry(1, 3), nullptr);
    delete step;

    q->ClearSelection(nullptr);
    EXPECT_EQ(a->m_selectedCount + b->m_selectedCount, 0);
    q->SelectAll(nullptr);
    EXPECT_EQ(a->m_selectedCount, 4);
    // Selecting all rows reaches three objects of b, since row 3 has none to select.
    EXPECT_EQ(b->m_selectedCount, 3);
}

TEST_F(QueryLayerTest, DeletingIsRefusedOnAJoinAndUndoneOnOneBase)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    CVectorGeoLayer* b = AddVector(u"b"_s);
    CVectorObjIndex* a1 = AddObject(a, 1, 1, u"a"_s);
    CVectorObjIndex* a2 = AddObject(a, 2, 2, u"a"_s);
    CVectorObjIndex* b1 = AddObject(b, 1, 1, u"b"_s);
    CVectorQueryLayer* join = AddJoin(a, b, {{a1, b1}});
    std::unique_ptr<CVectorGeoLayer::CIterator> it(join->CreateIterator());
    it->First();
    // A joined row stands for objects of two layers, so the delete is refused before anything is
    // touched. The checks below confirm that both objects and the row are intact.
    CGisError* e = join->DeleteRecord(it.get(), true, nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"CVectorQueryLayer::DeleteRecord, cannot delete record from joined layer"_s);
    join->SelectAll(nullptr);
    ASSERT_NE(e = join->DeleteSelectedRecords(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(e->m_text, u"CVectorQueryLayer::DeleteSelectedRecords, из объединений записи не удаляются"_s);
    EXPECT_TRUE(a1->HasGeometryOrAttributes() && b1->HasGeometryOrAttributes());
    EXPECT_EQ(ValidRows(join), (std::vector<int>{0}));

    CVectorQueryLayer* q = AddQuery(u"q"_s, {{a, u"A"_s}}, {{u"N"_s, 0, 0}, {u"G"_s, 0, 2}}, {{a1}, {a2}});
    std::unique_ptr<CVectorGeoLayer::CIterator> qi(q->CreateIterator());
    qi->First();
    CUndoInstance* step = CUndoInstance::sCreateUndoInstance(u"delete"_s, false);
    ASSERT_EQ(q->DeleteRecord(qi.get(), true, nullptr, step), nullptr);
    // The iterator would otherwise be left on a row that is no longer valid. A caller deleting in
    // a loop must therefore not call Next after this.
    EXPECT_EQ(qi->GetId(), 1);  // stepped forward
    EXPECT_FALSE(a1->HasGeometryOrAttributes());
    EXPECT_EQ(ValidRows(q), (std::vector<int>{1}));
    EXPECT_EQ(q->m_deletedCount, 1);
    ASSERT_EQ(step->m_elements.size(), 2u);  // the row and the object
    EXPECT_TRUE(step->DoUndo(m_gis.get()));
    EXPECT_TRUE(a1->HasGeometry() && a1->HasAttributes());
    // Both the geometry and the attributes return, with the old value of N, and the row points at
    // the same entry as before.
    EXPECT_EQ(a->AttrGetAsInt(a1, 0), 1);
    EXPECT_EQ(ValidRows(q), (std::vector<int>{0, 1}));
    EXPECT_EQ(q->GetRowEntry(0, 0), a1);
    delete step;

    // Selected rows: deselected, recorded and deleted.
    a->ClearSelection(nullptr);
    // The join's SelectAll had selected a1. With that cleared, row 1 is the one row the next call
    // deletes.
    q->SelectRowByPosition(1, true, nullptr);
    CUndoInstance* many = CUndoInstance::sCreateUndoInstance(u"delete selected"_s, false);
    ASSERT_EQ(q->DeleteSelectedRecords(nullptr, many, nullptr), nullptr);
    EXPECT_FALSE(a2->HasGeometryOrAttributes());
    EXPECT_FALSE(a2->IsSelected());
    EXPECT_EQ(ValidRows(q), (std::vector<int>{0}));
    EXPECT_TRUE(many->DoUndo(m_gis.get()));
    EXPECT_EQ(ValidRows(q), (std::vector<int>{0, 1}));
    delete many;
}

TEST_F(QueryLayerTest, ClosingABaseLayerClosesQueriesOfQueries)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    CVectorGeoLayer* b = AddVector(u"b"_s);
    CVectorObjIndex* a1 = AddObject(a, 1, 1, u"a"_s);
    CVectorQueryLayer* q1 = AddQuery(u"q1"_s, {{a, u"A"_s}}, {{u"N"_s, 0, 0}}, {{a1}});
    // The row is given directly as an entry of a: a query over a query stores base objects and not
    // row numbers of q1.
    CVectorQueryLayer* q2 = AddQuery(u"q2"_s, {{q1, u"Q"_s}}, {{u"N"_s, 0, 0}}, {{a1}});
    CVectorQueryLayer* other = AddQuery(u"other"_s, {{b, u"B"_s}}, {{u"N"_s, 0, 0}}, {});
    EXPECT_TRUE(q2->IsDependentS(u"q1"_s));
    EXPECT_TRUE(q2->IsDependentS(u"a"_s));  // its base layer
    EXPECT_FALSE(q2->IsDependentS(u"A"_s));  // names compare exactly
    // Names in m_otherSources count as dependencies although no source layer is attached under
    // them.
    q1->m_otherSources.append(u"sub"_s);
    EXPECT_TRUE(q1->IsDependentS(u"sub"_s));

    CGeoLayersArray close;
    // Just a is asked to close. The queries over it have to be found through their dependencies,
    // since they would keep entries of a closed layer.
    close.Add(a);
    ASSERT_TRUE(m_gis->DoCloseLayers(&close, false));
    EXPECT_EQ(m_gis->GetLayerByName(u"q1"_s), nullptr);
    EXPECT_EQ(m_gis->GetLayerByName(u"q2"_s), nullptr);
    EXPECT_EQ(m_gis->GetLayerByName(u"a"_s), nullptr);
    // This query reads b alone, so closing a must leave it open. The closed layers are looked up
    // by name, not through their old pointers.
    EXPECT_EQ(m_gis->GetLayerByName(u"other"_s), other);
}

TEST_F(QueryLayerTest, BothKindsOfQuerySort)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    CVectorGeoLayer* b = AddVector(u"b"_s);
    const int an[] = {3, 1, 2, 5, 4};
    const int bn[] = {9, 7, 8, 1, 0};
    std::vector<std::vector<CVectorObjIndex*>> rows;
    for (int i = 0; i < 5; ++i) rows.push_back({AddObject(a, i + 1, an[i], u"a"_s), AddObject(b, i + 1, bn[i], u"b"_s)});
    // A row with no entry in any base is an excluded row. It must not appear in the sorted
    // numbers, so the join sorts five rows out of six.
    rows.push_back({nullptr, nullptr});  // excluded
    CVectorQueryLayer* join = AddJoin(a, b, rows);
    struct SCase {
        CVectorQueryLayer* q;
        int key;
        bool descending;
        std::vector<int> order;
    };
    // The column order differs from the join, so the key 1 means N here. With one base and one
    // empty row, three rows are sorted.
    CVectorQueryLayer* single = AddQuery(u"single"_s, {{a, u"A"_s}}, {{u"NAME"_s, 0, 1}, {u"N"_s, 0, 0}},
                                         {{rows[0][0]}, {rows[1][0]}, {rows[2][0]}, {nullptr}});
    // TOTAL = A.N * 10 + B.N: 39, 17, 28, 51, 40.
    const SCase cases[] = {
        {join, 3, false, {1, 2, 0, 4, 3}},
        {join, 3, true, {3, 4, 0, 2, 1}},
        {join, 2, false, {4, 3, 1, 2, 0}},
        {single, 1, false, {1, 2, 0}},
        {single, 1, true, {0, 2, 1}},
        {single, CVectorGeoLayer::kUidColumn, true, {2, 1, 0}},
    };
    for (const SCase& c : cases) {
        int* sorted = nullptr;
        int count = 0, capacity = 0;
        // The array comes back allocated and belongs to the caller, who frees it with delete[]. It
        // holds row numbers in sorted order, not objects.
        ASSERT_EQ(c.q->CreateSortArray(&sorted, &count, &capacity, 4, c.descending, c.key, nullptr, nullptr), nullptr);
        EXPECT_EQ(std::vector<int>(sorted, sorted + count), c.order) << c.q->m_name.toStdString() << " " << c.key;
        // The array grows in steps of 4 and keeps a spare step: 5 rows give a capacity of 8, and 3
        // rows give 4.
        EXPECT_EQ(capacity, 4 * (count / 4 + 1));
        delete[] sorted;
    }
    // An expression key, and the type errors.
    CLayerExpressionParseData* raw = nullptr;
    ASSERT_EQ(join->GetLayerExpression()->GetParseData(u"B.N"_s, &raw, nullptr), 0);
    std::unique_ptr<CLayerExpressionParseData> key(raw);
    int* sorted = nullptr;
    int count = 0, capacity = 0;
    // A key column of -1 means that the parsed expression is the key. B.N has the values 9, 7, 8,
    // 1, 0, so the order equals that of column 2 above.
    ASSERT_EQ(join->CreateSortArray(&sorted, &count, &capacity, 1, false, -1, join->GetLayerExpression(), key.get()), nullptr);
    EXPECT_EQ(std::vector<int>(sorted, sorted + count), (std::vector<int>{4, 3, 1, 2, 0}));
    delete[] sorted;
    // Column 1 holds objects, which have no order. The error names the type and not the column.
    CGisError* e = join->CreateSortArray(&sorted, &count, &capacity, 1, false, 1, nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"CVectorGeoLayer::CreateSortArray incorect type 9"_s);
    ASSERT_NE(e = join->CreateSortArray(&sorted, &count, &capacity, 1, false, -1, nullptr, nullptr), nullptr);
    EXPECT_EQ(e->m_code, 7);
}

TEST_F(QueryLayerTest, QueriesFromASelection)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    CVectorGeoLayer* b = AddVector(u"b"_s);
    std::vector<CVectorObjIndex*> objects;
    for (int i = 0; i < 5; ++i) objects.push_back(AddObject(a, i + 1, i, u"a"_s));
    // The objects are selected as 3, 0, 4 on purpose: an order different from the uids shows which
    // of the two the new query follows.
    for (int i : {3, 0, 4}) a->SelectObject(objects[size_t(i)], true, nullptr);
    ASSERT_EQ(m_gis->CreateQueryLayerOnSelection(a, u"a_sel"_s), nullptr);
    auto* sel = CVectorQueryLayer::AsQuery(m_gis->GetLayerByName(u"a_sel"_s));
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(sel->GetRowCount(), 3);
    EXPECT_EQ(sel->GetRowEntry(0, 0), objects[3]);  // in selection order
    ASSERT_EQ(sel->GetAttrColumnsCount(), a->GetAttrColumnsCount());
    // The layer's columns are taken over one to one, the object column included, which is what
    // lets the new query find a primary layer.
    for (int k = 0; k < a->GetAttrColumnsCount(); ++k) {
        EXPECT_EQ(sel->GetAttrColumnName(k), a->GetAttrColumnName(k));
        EXPECT_EQ(sel->GetAttrColumnType(k), a->GetAttrColumnType(k));
    }
    EXPECT_EQ(sel->GetPrimaryLayer(), a);
    EXPECT_EQ(Cell(sel, 2, 0), u"4"_s);
    EXPECT_TRUE(sel->m_sqlText.isEmpty());

    // From a query: the selected rows, both base tables, the columns parsed again.
    a->ClearSelection(nullptr);
    std::vector<std::vector<CVectorObjIndex*>> rows;
    // Row i has N = i in a and 10 * i in b. Row 2 then has TOTAL = 2 * 10 + 20 = 40, which the
    // copied query must compute from its own single row.
    for (int i = 0; i < 3; ++i) rows.push_back({objects[size_t(i)], AddObject(b, i + 1, 10 * i, u"b"_s)});
    CVectorQueryLayer* join = AddJoin(a, b, rows);
    join->SelectRowByPosition(2, true, nullptr);
    ASSERT_EQ(m_gis->CreateQueryLayerOnSelection(join, u"join_sel"_s), nullptr);
    auto* fromJoin = CVectorQueryLayer::AsQuery(m_gis->GetLayerByName(u"join_sel"_s));
    ASSERT_NE(fromJoin, nullptr);
    ASSERT_EQ(fromJoin->GetRowCount(), 1);
    EXPECT_EQ(fromJoin->GetRowEntry(1, 0), rows[2][1]);
    EXPECT_EQ(Cell(fromJoin, 0, 3), u"40"_s);
    EXPECT_EQ(fromJoin->m_sources.size(), 2u);

    // The structure change of a base layer closes selection queries (no SQL text to rerun).
    m_gis->OnLayerAttrStructureChanged(b, nullptr);
    EXPECT_EQ(m_gis->GetLayerByName(u"join_sel"_s), nullptr);
    EXPECT_EQ(m_gis->GetLayerByName(u"join"_s), nullptr);
    // This query depends on a alone, so a change in b leaves it open.
    EXPECT_EQ(m_gis->GetLayerByName(u"a_sel"_s), sel);
}

TEST_F(QueryLayerTest, RemakeRunsTheStatementAgainIntoTheSameLayer)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    CVectorObjIndex* a1 = AddObject(a, 1, 1, u"a"_s);
    CVectorQueryLayer* q = AddQuery(u"q"_s, {{a, u"A"_s}}, {{u"N"_s, 0, 0}}, {{a1}});
    q->m_sqlText = u"select N from a"_s;
    const int64_t uid = q->m_uid;
    // The hooks are static and shared by all queries, so they are saved here and put back at the
    // end for the tests that follow.
    const CVectorQueryLayer::SSqlHooks saved = CVectorQueryLayer::sm_sql;
    CVectorQueryLayer::sm_sql = {};
    EXPECT_NE(q->RemakeQueryLayer(), nullptr);  // no SQL engine
    // A static can be used in the lambda below without a capture, and a lambda without captures
    // converts to a plain function pointer.
    static CVectorGeoLayer* s_source;
    s_source = a;
    CVectorQueryLayer::sm_sql.executeSubQuery = [](const QString& text, CVectorQueryLayer* layer, bool) -> CGisError* {
        if (text != u"select N from a"_s) return CGisError::Error(3, u"unexpected");
        // The run changes the layer it fills. The name is spoiled here so that the later check
        // proves that the remake puts the old one back.
        layer->m_name = u"renamed by the run"_s;
        EXPECT_EQ(layer->AddSource(s_source, nullptr), nullptr);
        layer->AppendRow({s_source->GetObjectById(1)});
        layer->AppendRow({s_source->GetObjectById(1)});
        return nullptr;
    };
    ASSERT_EQ(q->RemakeQueryLayer(), nullptr);
    EXPECT_EQ(q->m_name, u"q"_s);
    EXPECT_EQ(q->m_uid, uid);
    // Two rows, not three: the row the query had before was dropped before the statement filled it
    // again.
    EXPECT_EQ(q->GetRowCount(), 2);
    // A structure change remakes it and keeps it open.
    m_gis->OnLayerAttrStructureChanged(a, nullptr);
    // The same layer object stays in the engine, so pointers held to it remain usable after the
    // remake.
    EXPECT_EQ(m_gis->GetLayerByName(u"q"_s), q);
    CVectorQueryLayer::sm_sql = saved;
}

TEST_F(QueryLayerTest, LayerExpressionsOverAQuerySource)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    CVectorGeoLayer* b = AddVector(u"b"_s);
    CVectorObjIndex* a1 = AddObject(a, 1, 4, u"a"_s);
    CVectorObjIndex* b1 = AddObject(b, 1, 2, u"b"_s);
    CVectorQueryLayer* join = AddJoin(a, b, {{a1, b1}});

    // The calls build on each other: add the sources, finalize them, parse, load one entry for
    // each base, then evaluate.
    CLayerExpression e(m_gis.get());
    ASSERT_EQ(e.AddSource(join, u"J"_s), nullptr);
    e.FinalizeAddSource();
    ASSERT_EQ(e.GetBaseSourceCount(), 2);
    EXPECT_EQ(e.GetBaseSourceLayer(1), b);
    CLayerExpressionParseData* raw = nullptr;
    ASSERT_EQ(e.GetParseData(u"J.TOTAL + J.BN"_s, &raw, nullptr), 0);  // TOTAL parsed again over the bases
    std::unique_ptr<CLayerExpressionParseData> data(raw);
    e.PrepareForIndexLoad();
    // Entries are loaded in the order of the base sources, a and then b.
    e.LoadIndex(a1);
    e.LoadIndex(b1);
    CValue v;
    ASSERT_EQ(e.EvaluateParseData(data.get(), &v), 0);
    // TOTAL is 4 * 10 + 2 = 42, and adding BN = 2 gives 44.
    EXPECT_EQ(v.GetAsDouble(), 44.0);

    // The query's own expression binds its rows through the iterator.
    std::unique_ptr<CVectorGeoLayer::CIterator> it(join->CreateIterator());
    ASSERT_NE(it->First(), nullptr);
    // Binds the iterator's row to the query's own expression, which takes the place of loading the
    // entries by hand. TOTAL * 2 is then 42 * 2 = 84.
    ASSERT_EQ(it->PrepareRowForWork(), nullptr);
    CLayerExpressionParseData* own = nullptr;
    ASSERT_EQ(join->GetLayerExpressionBase()->GetParseData(u"TOTAL * 2"_s, &own, nullptr), 0);
    std::unique_ptr<CLayerExpressionParseData> ownData(own);
    ASSERT_EQ(join->GetLayerExpressionBase()->EvaluateParseData(ownData.get(), &v), 0);
    EXPECT_EQ(v.GetAsDouble(), 84.0);
}

}  // namespace

namespace {

using namespace query_test;


TEST_F(QueryLayerTest, BaseCellsAreWrittenThroughTheirBaseLayers)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    CVectorGeoLayer* b = AddVector(u"b"_s);
    CVectorObjIndex* a1 = AddObject(a, 1, 1, u"a"_s);
    CVectorObjIndex* b1 = AddObject(b, 1, 2, u"b"_s);
    // Both rows share a1, so a write to AN through one row shows in the other. Row 1 has no object
    // of b to write to.
    CVectorQueryLayer* join = AddJoin(a, b, {{a1, b1}, {a1, nullptr}});
    // Starts as true so that the first check proves the call cleared it.
    bool skipped = true;
    CUndoInstance* step = CUndoInstance::sCreateUndoInstance(u"write"_s, false);
    ASSERT_EQ(join->UpdateAttrValueAsStringByPosition(0, 2, skipped, u"7"_s, nullptr, nullptr, step), nullptr);
    EXPECT_FALSE(skipped);
    EXPECT_EQ(b->AttrGetAsInt(b1, 0), 7);
    // The expression cell is computed from the current base values: 1 * 10 + 7 = 17 right after
    // the write.
    EXPECT_EQ(Cell(join, 0, 3), u"17"_s);
    // Writing to a missing object is no error. The call succeeds and reports the cell as skipped,
    // so a caller must look at the flag to know whether anything was stored.
    ASSERT_EQ(join->UpdateAttrValueAsStringByPosition(1, 2, skipped, u"8"_s, nullptr, nullptr, step), nullptr);
    EXPECT_TRUE(skipped);  // no object of b in row 1
    const int32_t five = 5;
    // The value is passed as raw bytes with their length, so the variable must have the width of
    // the integer column, 4 bytes.
    ASSERT_EQ(join->UpdateByPosition(1, 0, skipped, reinterpret_cast<const char*>(&five), 4, nullptr, step), nullptr);
    EXPECT_EQ(a->AttrGetAsInt(a1, 0), 5);
    CGisError* e = join->UpdateByPosition(0, 3, skipped, reinterpret_cast<const char*>(&five), 4, nullptr, step);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"CVectorQueryLayer::UpdateByPosition the column must be base"_s);
    std::unique_ptr<CVectorGeoLayer::CIterator> it(join->CreateIterator());
    ASSERT_NE(it->First(), nullptr);
    CValue v;
    v.Init(int64_t(9));
    ASSERT_EQ(join->Update(it.get(), 2, &v, nullptr, step, &skipped), nullptr);
    EXPECT_EQ(b->AttrGetAsInt(b1, 0), 9);
    it->Last();
    it->Next();
    ASSERT_NE(e = join->UpdateAttrValueAsString(it.get(), 0, u"1"_s, nullptr, nullptr, step, &skipped), nullptr);
    EXPECT_EQ(e->m_text, u"CVectorQueryLayer::UpdateAttrValueAsString invalid iterator"_s);
    // Undone, the base cells hold their first values again.
    EXPECT_TRUE(step->DoUndo(m_gis.get()));
    EXPECT_EQ(a->AttrGetAsInt(a1, 0), 1);
    // N of b went from 2 to 7 and then to 9 within one step. Undo has to end at the first value,
    // 2, and not at the 7 in between.
    EXPECT_EQ(b->AttrGetAsInt(b1, 0), 2);
    delete step;

    // The vector layer's sort entry point on a query: the primary entries with the row numbers.
    CVectorObjIndex** entries = nullptr;
    int count = 0, capacity = 0;
    // The qualified name picks the overload of the base class, which returns entries instead of
    // row numbers. Both rows have a1 as their primary entry, so the count of 2 is one of rows and
    // not of distinct objects.
    ASSERT_EQ(join->CVectorGeoLayer::CreateSortArray(&entries, &count, &capacity, 1, true, 3, nullptr, nullptr), nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(entries[0], a1);
    delete[] entries;
}

TEST_F(QueryLayerTest, InteractiveSelectionQueryAsksForAFreeName)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    CVectorGeoLayer* b = AddVector(u"b"_s);
    // This layer exists to occupy the name that the first answer to the prompt will ask for.
    AddVector(u"taken"_s);
    a->SelectObject(AddObject(a, 1, 1, u"a"_s), true, nullptr);
    AddObject(b, 1, 1, u"b"_s);
    std::vector<int> offered;
    // Stands in for the dialog: notes how many layers were offered and takes the first. Layer b
    // has an object but no selection, so it must not be among them.
    m_gis->SetLayerChooser([&](QWidget*, const SChooseLayerParams& params, CGeoLayersArray& chosen) {
        offered.push_back(int(params.m_candidates.size()));
        chosen.Add(params.m_candidates.front());
        return int(plat::IDOK);
    });
    QStringList prompts;
    m_gis->SetTextPrompt([&](QWidget*, const QString& caption, QString& text) {
        EXPECT_EQ(caption, u"Введите имя нового слоя"_s);
        prompts << text;
        // The first answer, "TAKEN", differs from the layer "taken" in case alone and is still
        // refused. One message follows, the prompt returns with that text, and the second answer
        // is accepted.
        text = prompts.size() == 1 ? u"TAKEN"_s : u"mine"_s;
        return int(plat::IDOK);
    });
    int messages = 0;
    plat::SetMessageBoxHook([&](QWidget*, const QString&, const QString&, UINT) {
        ++messages;
        return int(plat::IDOK);
    });
    m_gis->CreateQueryLayerOnSelection();
    // The hook refers to local variables of this test, so it must be removed before they go out of
    // scope. The same holds for the chooser and the prompt at the end.
    plat::SetMessageBoxHook(nullptr);
    EXPECT_EQ(offered, (std::vector<int>{1}));  // only the layer with a selection
    EXPECT_EQ(prompts, (QStringList{u"a_sel"_s, u"TAKEN"_s}));  // asked again with the entered name
    EXPECT_EQ(messages, 1);
    auto* made = CVectorQueryLayer::AsQuery(m_gis->GetLayerByName(u"mine"_s));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetRowCount(), 1);
    m_gis->SetLayerChooser(nullptr);
    m_gis->SetTextPrompt(nullptr);
}

}  // namespace

namespace {

using namespace query_test;

// Records whether its files were erased.
class CErasedStorage : public CTestStorage {
public:
    // Points at a flag outside the storage, so the result can still be read after the storage has
    // been destroyed with its layer.
    bool* m_erased;
    explicit CErasedStorage(bool* erased) : m_erased(erased) {}
    void EraseSource() override { *m_erased = true; }
};

TEST_F(QueryLayerTest, EmptyingErasesOnlyAGroupingResultsOwnLayer)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    bool erased = false;
    auto* temporary = new CVectorGeoLayer(m_gis.get());
    temporary->m_name = u"group"_s;
    temporary->m_layerStorage = new CErasedStorage(&erased);
    m_gis->AddLayer(temporary);
    // The order matters: type 0 leaves the temporary layer in place for the second turn, while
    // type 1 removes it from the engine.
    for (int type : {0, 1}) {
        CVectorQueryLayer q(m_gis.get());
        q.m_name = u"q"_s;
        q.m_sqlText = u"select"_s;
        ASSERT_EQ(q.AddSource(temporary, nullptr), nullptr);
        ASSERT_EQ(q.AddSource(a, nullptr), nullptr);
        // A row needs one entry per base table, so the temporary layer, which has no objects, gets
        // a null.
        q.AppendRow({nullptr, AddObject(a, 10 + type, 1, u"a"_s)});
        q.SetQueryType(type);
        q.EmptyQueryLayer();
        EXPECT_TRUE(q.IsEmpty());
        EXPECT_EQ(q.GetRowCount(), 0);
        // The name and the statement survive the emptying, so the query can be filled again by
        // running its statement. The type does not: it falls back to 0.
        EXPECT_EQ(q.m_name, u"q"_s);
        EXPECT_EQ(q.m_sqlText, u"select"_s);
        EXPECT_EQ(q.GetQueryType(), 0);
        EXPECT_EQ(erased, type == 1);
        EXPECT_EQ(m_gis->GetLayerByName(u"group"_s) != nullptr, type == 0);
        // The ordinary source is kept for both types. Type 1 erases the temporary layer, which is
        // the first source, and not whatever the query reads.
        EXPECT_EQ(m_gis->GetLayerByName(u"a"_s), a);
    }
}

}  // namespace

namespace {

using namespace query_test;

TEST_F(QueryLayerTest, ObjectsMadeAndRemovedThroughThePrimaryLayer)
{
    CVectorGeoLayer* a = AddVector(u"a"_s);
    CVectorGeoLayer* b = AddVector(u"b"_s);
    CVectorObjIndex* a1 = AddObject(a, 1, 1, u"a"_s);
    CVectorObjIndex* b1 = AddObject(b, 1, 1, u"b"_s);
    CVectorQueryLayer* join = AddJoin(a, b, {{a1, b1}});
    m_gis->InternalUpdateData();
    // The query creates the object in its primary layer a and appends a row for it. That row has
    // no entry of b, as nothing was joined to it.
    CVectorObject* made = join->CreateNewObject(40, nullptr, 3);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->m_layer, a);
    ASSERT_EQ(join->GetRowCount(), 2);
    EXPECT_EQ(join->GetRowEntry(0, 1), made->m_entry);
    EXPECT_EQ(join->GetRowEntry(1, 1), nullptr);
    // The largest known uid has to rise from 1 to 40 together with the new row. Otherwise the next
    // update would take the object for a newer one in a reused entry and drop its row.
    EXPECT_EQ(join->m_baseData[0]->m_maxUid, 40);
    EXPECT_EQ(join->GetObjectById(40), made->m_entry);
    m_gis->InternalUpdateData();  // the new row is no reused entry: it stays
    EXPECT_EQ(ValidRows(join), (std::vector<int>{0, 1}));
    join->DeleteObjectIndex(a1);
    // Removing the entry takes the whole row away and not just its cell, so the following rows
    // move up: the new object goes from row 1 to row 0. Row numbers held from before are no longer
    // valid.
    EXPECT_EQ(join->GetRowCount(), 1);
    EXPECT_EQ(join->GetRowEntry(0, 0), made->m_entry);
    EXPECT_EQ(a->GetObjectById(1), nullptr);
    CVectorObjIndex* e = made->m_entry;
    e->m_xmin = 5;
    e->m_ymin = 6;
    e->m_xmax = 7;
    e->m_ymax = 8;
    CVectorPoint min{}, max{};
    ASSERT_EQ(join->CalcBounds(min, max), nullptr);
    // The bounds come from the new object alone. b1, with its corner at 0 and 1, is still in its
    // layer but left the query with its row, so it does not widen them.
    EXPECT_EQ(min.x, 5);
    EXPECT_EQ(min.y, 6);
    EXPECT_EQ(max.x, 7);
    EXPECT_EQ(max.y, 8);
}

}  // namespace
