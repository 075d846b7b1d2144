// Writing cells of a vector layer from text, values and bytes with undo, the read-only and
// range refusals, attribute rows added and removed, record deletion and objects from values.
#include "core/UndoTestSupport.h"

#include "layers/Value.h"
#include "model/primitives/TextPrimitive.h"
#include "render/styles/StyleLayerLink.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Writes cells, attribute rows and whole objects of a vector layer, then reads them back to check
// the result, the modified marks and the undo records. A typical test builds a layer with Layer,
// adds an object, runs a writer with an undo step and hands the step to the undo list for DoUndo
// and DoRedo. Writers refuse either with a returned error, whose text is compared, or with false
// from the AttrSet calls. Refused writes must leave the stored data as it was. Where undo restores
// rows or records, the tests look the entry up again by id.
constexpr int kText = CVectorGeoLayer::kTextColumn;

class LayerWritingTest : public UndoEngineTest {
protected:
    // 0 n int32, 1 big int64, 2 d double, 3 t date, 4 s string, 5 f fixed string of 10 bytes,
    // 6 b binary, 7 fb fixed binary of 4 bytes; "_obj" is 8.
    CVectorGeoLayer* Layer()
    {
        // The last part of the path serves as the layer's name, which the read-only messages quote
        // as "w".
        return AddLayer(u"/data/w"_s, {CAttrField(ATTRTYPE_INT, 0, u"n"_s), CAttrField(ATTRTYPE_INT64, 0, u"big"_s),
                                       CAttrField(ATTRTYPE_DOUBLE, 0, u"d"_s), CAttrField(ATTRTYPE_DATETIME, 0, u"t"_s),
                                       CAttrField(ATTRTYPE_STRING, 0, u"s"_s), CAttrField(ATTRTYPE_FIXSTRING, 10, u"f"_s),
                                       CAttrField(ATTRTYPE_BINARY, 0, u"b"_s), CAttrField(ATTRTYPE_FIXBINARY, 4, u"fb"_s)});
    }
    static QString Cell(CVectorGeoLayer* layer, CVectorObjIndex* e, int column)
    {
        return layer->AttrGetAsString(e, column);
    }
    // Reads the cell's raw bytes, so it needs an entry with a loaded object and an attribute row;
    // neither pointer is checked.
    static QByteArray Bytes(CVectorObjIndex* e, int column) { return e->m_object->m_attributes->GetBytes(column); }
    // Creating and filling an object already sets modified marks. Clearing them on the entry and
    // on the layer lets a test tell what the next write alone has set.
    static void ClearMarks(CVectorGeoLayer* layer, CVectorObjIndex* e)
    {
        e->m_flags &= ~uint32_t(VOI_MAP_MODIFIED | VOI_TAB_MODIFIED);
        layer->m_modifiedFlags = 0;
        layer->m_changeMark = 0;
    }
    // Appends a text primitive straight to the object, past the layer's writers, so neither undo
    // nor marks are involved. The returned pointer is to the separately allocated text part, which
    // the object owns.
    static CTextPrimitive* AddText(CVectorObject* o, const QString& line)
    {
        CVectorPrimitive p;
        p.m_type = CVectorPrimitive::TYPE_TEXT;
        p.m_textPart = std::make_unique<CTextPrimitive>();
        p.m_textPart->AddTextLine(line);
        p.m_textPart->m_direction = CVectorPoint{1, 0, 0, 0};
        o->m_primitives.push_back(std::move(p));
        // Taken from the list's last element because p has been moved from.
        return o->m_primitives.back().m_textPart.get();
    }
    static QStringList Lines(const CTextPrimitive* t)
    {
        QStringList l;
        for (int i = 0; i < t->m_lines.GetSize(); ++i) l << t->m_lines[i]->m_text;
        return l;
    }
    // A null error becomes an empty string, so a write that was wrongly accepted shows up as a
    // text mismatch instead of a null access.
    static QString Message(CGisError* e) { return e ? e->m_text : QString(); }
};

// Runs each text twice: first with a flag pointer, which reports whether it would fit and writes
// nothing, then without one, which writes or returns an error. All cases share one object, so a
// cell's old content may come from an earlier case.
TEST_F(LayerWritingTest, UpdateAttrValueAsStringPerTypeWithAndWithoutCheckOnly)
{
    CVectorGeoLayer* layer = Layer();
    CVectorObjIndex* e = AddObject(layer, 1, 0, 0)->m_entry;
    // The date cases show what parsing tolerates: "10:3_" reads as minute 03, 29.02.2023 falls
    // back to the 28th, year 0015 becomes 2015 and empty text gives FILETIME zero, 01.01.1601.
    // Missing leading zeros, a two-digit year, month 13 and hour 24 are refused. For the 10-byte
    // string column five UTF-16 units fit and six do not; 3000000000 exceeds an int32.
    struct Case {
        int column;
        const char16_t* text;
        bool fits;
        const char16_t* written;  // the cell read back after the write
        const char16_t* error;    // the write's message when it does not fit
    } cases[] = {
        {0, u"42", true, u"42", nullptr},
        {0, u"12x", false, nullptr, u"CVectorGeoLayerEx::UpdateAttrValueAsString can't convert string to number"},
        {0, u"3000000000", false, nullptr, u"CVectorGeoLayerEx::UpdateAttrValueAsString can't convert string to number"},
        {1, u"-9000000000", true, u"-9000000000", nullptr},
        {2, u"2.5", true, u"2.5", nullptr},
        {2, u"2,5x", false, nullptr, u"CVectorGeoLayerEx::UpdateAttrValueAsString can't convert string to number"},
        {4, u"текст", true, u"текст", nullptr},
        {5, u"abcde", true, u"abcde", nullptr},
        {5, u"abcdef", false, nullptr, u"CVectorGeoLayerEx::UpdateAttrValueAsString ATTRTYPE_WCHARS string overflow"},
        {3, u"31.12.2024 23:59:59.999", true, u"31.12.2024 23:59:59.999", nullptr},
        {3, u"05.06.2021", true, u"05.06.2021 00:00:00.000", nullptr},
        {3, u"05.06.2021 10:3_", true, u"05.06.2021 10:03:00.000", nullptr},
        {3, u"29.02.2023", true, u"28.02.2023 00:00:00.000", nullptr},
        {3, u"01.01.0015", true, u"01.01.2015 00:00:00.000", nullptr},
        {3, u"", true, u"01.01.1601 00:00:00.000", nullptr},
        {3, u"1.2.2020", false, nullptr, u"CVectorGeoLayerEx::UpdateAttrValueAsString can't convert string to date"},
        {3, u"05.13.2021", false, nullptr, u"CVectorGeoLayerEx::UpdateAttrValueAsString can't convert string to date"},
        {3, u"05.06.2021 24:00", false, nullptr, u"CVectorGeoLayerEx::UpdateAttrValueAsString can't convert string to date"},
        {3, u"05.06.20", false, nullptr, u"CVectorGeoLayerEx::UpdateAttrValueAsString can't convert string to date"},
        {3, u"05/06/2021", false, nullptr, u"CVectorGeoLayerEx::UpdateAttrValueAsString can't convert string to date"},
        {3, u"завтра", false, nullptr, u"CVectorGeoLayerEx::UpdateAttrValueAsString can't convert string to date"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        const QByteArray before = Bytes(e, c.column);
        // Starts from the wrong answer, so the check fails if the call leaves the flag alone.
        bool flag = !c.fits;
        // A text that does not fit is reported through the flag here, and the call itself still
        // returns no error.
        EXPECT_EQ(layer->UpdateAttrValueAsString(e, c.column, text, nullptr, &flag, nullptr), nullptr);
        EXPECT_EQ(flag, c.fits);
        EXPECT_EQ(Bytes(e, c.column), before);  // check-only writes nothing
        CGisError* error = layer->UpdateAttrValueAsString(e, c.column, text, nullptr, nullptr, nullptr);
        if (c.fits) {
            EXPECT_EQ(error, nullptr) << Message(error).toStdString();
            EXPECT_EQ(Cell(layer, e, c.column), QString::fromUtf16(c.written));
        } else {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->m_code, 3);
            EXPECT_EQ(error->m_text, QString::fromUtf16(c.error));
            // A refused write must leave the old bytes in place, not a partly converted value.
            EXPECT_EQ(Bytes(e, c.column), before);
        }
    }
    // Binary columns take no text, check-only or not; a column outside the row is refused.
    for (int column : {6, 7}) {
        // For a binary column even the check-only call returns an error, unlike a text that merely
        // fails to convert.
        bool flag = true;
        CGisError* error = layer->UpdateAttrValueAsString(e, column, u"00"_s, nullptr, &flag, nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->m_text, u"CVectorGeoLayerEx::UpdateAttrValueAsString, invalid type %1"_s.arg(column + 1));
    }
    // Column 8 is the object column, one past the eight attribute columns, and this writer does
    // not accept it.
    CGisError* error = layer->UpdateAttrValueAsString(e, 8, u"x"_s, nullptr, nullptr, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_text, u"CVectorGeoLayerEx::UpdateAttrValueAsString, (w) colNum: 8"_s);
}

// Writing a value the cell already holds has to be a success without effect: no modified bit, no
// layer mark and no undo element. Otherwise every edit that changes nothing would make the layer
// look unsaved and add an empty undo step.
TEST_F(LayerWritingTest, EqualValuesLeaveNoModifiedBitAndNoUndoElement)
{
    CVectorGeoLayer* layer = Layer();
    CVectorObjIndex* e = AddObject(layer, 1, 0, 0)->m_entry;
    const std::pair<int, QString> values[] = {{0, u"7"_s}, {1, u"8"_s}, {2, u"1.5"_s}, {4, u"s"_s}, {5, u"ab"_s}};
    for (const auto& [column, text] : values)
        ASSERT_EQ(layer->UpdateAttrValueAsString(e, column, text, nullptr, nullptr, nullptr), nullptr);
    // The first round of writes has marked the entry and the layer, so the marks are reset before
    // the same values are written again.
    ClearMarks(layer, e);
    // This step never goes to the undo list, so the test keeps ownership of it.
    std::unique_ptr<CUndoInstance> step(CUndoInstance::sCreateUndoInstance(u"same"_s, false));
    for (const auto& [column, text] : values) {
        ASSERT_EQ(layer->UpdateAttrValueAsString(e, column, text, this, nullptr, step.get()), nullptr);
        EXPECT_TRUE(layer->AttrSetAsString(e, column, text, this, nullptr));
    }
    // The integer writer has to recognise the 7 that was stored from text as the same value.
    EXPECT_TRUE(layer->AttrSetAsInt64(e, 0, 7, this, nullptr));
    EXPECT_EQ(e->m_flags & VOI_TAB_MODIFIED, 0u);
    EXPECT_EQ(layer->m_modifiedFlags, 0u);
    EXPECT_TRUE(step->m_elements.empty());
    // A different value marks the row and records the old value.
    ASSERT_EQ(layer->UpdateAttrValueAsString(e, 0, u"9"_s, this, nullptr, step.get()), nullptr);
    EXPECT_NE(e->m_flags & VOI_TAB_MODIFIED, 0u);
    // A cell write marks just the attribute side; the equality check would fail if the geometry
    // were marked as changed too.
    EXPECT_EQ(layer->m_modifiedFlags, uint32_t(CVectorGeoLayer::CHANGE_TAB));
    EXPECT_EQ(step->m_elements.size(), 1u);
}

// A write to the text column replaces the lines of each text primitive of the object, cutting the
// text at CR LF. It counts as a change of geometry, not of attributes, and is undone like any
// other write.
TEST_F(LayerWritingTest, TextColumnSplitsAtCrLfIntoEveryTextPrimitive)
{
    CVectorGeoLayer* layer = Layer();
    CVectorObject* o = AddObject(layer, 1, 0, 0);
    CTextPrimitive* first = AddText(o, u"old"_s);
    CTextPrimitive* second = AddText(o, u"other"_s);
    // The first call is check-only: it accepts the text, and the old line is still there
    // afterwards.
    bool flag = false;
    EXPECT_EQ(layer->UpdateAttrValueAsString(o->m_entry, kText, u"x"_s, nullptr, &flag, nullptr), nullptr);
    EXPECT_TRUE(flag);
    EXPECT_EQ(Lines(first), QStringList{u"old"_s});
    ClearMarks(layer, o->m_entry);
    CUndoInstance* step = CUndoInstance::sCreateUndoInstance(u"text"_s, false);
    ASSERT_EQ(layer->UpdateAttrValueAsString(o->m_entry, kText, u"a\r\nb\r\n"_s, nullptr, nullptr, step), nullptr);
    // The CR LF at the end of "a\r\nb\r\n" adds no empty third line.
    EXPECT_EQ(Lines(first), (QStringList{u"a"_s, u"b"_s}));
    EXPECT_EQ(Lines(second), (QStringList{u"a"_s, u"b"_s}));
    EXPECT_NE(o->m_entry->m_flags & VOI_MAP_MODIFIED, 0u);
    // Reading joins the lines of all text primitives, so the two that now hold a and b read back
    // as four lines.
    EXPECT_EQ(layer->AttrGetAsString(o->m_entry, kText), u"a\r\nb\r\na\r\nb"_s);
    // The undo list holds the step from here on, so the test does not delete it.
    Undo()->AddUndo(step);
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    // The object is fetched again by id, and the pointers taken before the undo are not used any
    // more.
    CVectorObject* back = layer->GetObjectById(1)->m_object;
    EXPECT_EQ(layer->AttrGetAsString(back->m_entry, kText), u"old\r\nother"_s);

    // An object without text primitives changes nothing and records nothing.
    CVectorObject* plain = AddObject(layer, 2, 0, 0);
    ClearMarks(layer, plain->m_entry);
    std::unique_ptr<CUndoInstance> none(CUndoInstance::sCreateUndoInstance(u"none"_s, false));
    ASSERT_EQ(layer->UpdateAttrValueAsString(plain->m_entry, kText, u"a"_s, nullptr, nullptr, none.get()), nullptr);
    EXPECT_EQ(plain->m_entry->m_flags & VOI_MAP_MODIFIED, 0u);
    EXPECT_TRUE(none->m_elements.empty());
    // Nothing may be left prepared in the step either, beyond its list of elements being empty.
    EXPECT_EQ(none->m_pendingEntire, nullptr);
}

// Writes typed values into columns of each type and checks that undo brings back the old bytes and
// redo the new ones. Each accepted case ends with a redo, so the next case on that column starts
// from its value, not from zero.
TEST_F(LayerWritingTest, UpdateFromEveryValueKindIsUndoneAndRedone)
{
    CVectorGeoLayer* layer = Layer();
    CVectorObjIndex* e = AddObject(layer, 1, 0, 0)->m_entry;
    auto number = [](double d) { CValue v; v.Init(d); return v; };
    auto int64 = [](int64_t i) { CValue v; v.Init(i); return v; };
    auto text = [](const QString& s) { CValue v; v.Init(s); return v; };
    auto date = [](uint64_t t) { CValue v; v.InitFileTime(FILETIME::from(t)); return v; };
    auto binary = [](const QByteArray& b) { CValue v; v.Init(b.constData(), int(b.size())); return v; };
    const CValue null;
    const QString mismatch = u"CVectorGeoLayer::Update, тип значения не соответствует типу колонки"_s;
    const QString range = u"CVectorGeoLayer::Update, value out of range of the column"_s;
    struct Case {
        // Reals are cut towards zero, so -7.9 gives -7 and 4.5 gives 4. NaN, 3e9 for an int32 and
        // 1e19 for an int64 are out of range. A null value writes 0 into the int64 column. The
        // date column takes an integer as a raw file time but refuses a real. Text goes through
        // the string writer, as the overflow message for ten units in 10 bytes shows. Two bytes
        // fit a 4-byte binary column, five do not.
        int column;
        CValue value;
        // When this and the error are both empty, the write has to succeed but its text is not
        // compared; the bytes are still checked through undo and redo.
        QString cell;   // the text read back, when written
        QString error;  // the message, when refused
    } cases[] = {
        {0, number(-7.9), u"-7"_s, {}},
        {0, number(std::nan("")), {}, range},
        {0, number(3e9), {}, range},
        {0, text(u"12"_s), u"12"_s, {}},
        {1, int64(-5), u"-5"_s, {}},
        {1, date(123), u"123"_s, {}},
        {1, null, u"0"_s, {}},
        {1, number(4.5), u"4"_s, {}},
        {1, number(1e19), {}, range},
        {1, text(u"77"_s), u"77"_s, {}},
        {1, binary("ab"), {}, mismatch},
        {2, int64(3), u"3"_s, {}},
        {3, date(0x01D0000000000000ull), {}, {}},
        {3, int64(0), u"01.01.1601 00:00:00.000"_s, {}},
        {3, text(u"02.03.2004"_s), u"02.03.2004 00:00:00.000"_s, {}},
        {3, number(1), {}, mismatch},
        {4, number(2.5), u"2.5"_s, {}},
        {5, text(u"0123456789"_s), {}, u"CVectorGeoLayerEx::UpdateAttrValueAsString ATTRTYPE_WCHARS string overflow"_s},
        {6, binary("xyz"), u"xyz"_s, {}},
        {6, text(u"x"_s), {}, mismatch},
        {7, binary("12"), {}, {}},
        {7, binary("12345"), {}, u"CVectorGeoLayer::Update, размер данных превышает задаваемое структурой значение"_s},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.column << " " << c.value.GetAsString(nullptr).toStdString());
        const QByteArray before = Bytes(e, c.column);
        CUndoInstance* step = CUndoInstance::sCreateUndoInstance(u"value"_s, false);
        CGisError* error = layer->Update(e, c.column, &c.value, nullptr, step);
        if (!c.error.isEmpty()) {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->m_text, c.error);
            EXPECT_EQ(Bytes(e, c.column), before);
            // A refused write has nothing to undo, so its step is deleted here and never reaches
            // the undo list.
            CUndoInstance::sDeleteUndoInstance(step);
            continue;
        }
        ASSERT_EQ(error, nullptr) << Message(error).toStdString();
        if (!c.cell.isEmpty()) EXPECT_EQ(Cell(layer, e, c.column), c.cell);
        // Taken before the undo, since redo has to reproduce exactly these bytes.
        const QByteArray after = Bytes(e, c.column);
        Undo()->AddUndo(step);
        ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
        EXPECT_EQ(Bytes(e, c.column), before);
        ASSERT_TRUE(Undo()->DoRedo(m_gis.get(), false));
        EXPECT_EQ(Bytes(e, c.column), after);
    }
}

// Tries each writing entry point on a read-only layer and then checks that neither the cells, the
// text, the deletion flags nor the number of entries have changed. The object, its text and the
// values are prepared before the layer is locked.
TEST_F(LayerWritingTest, ReadOnlyLayersRefuseEveryWriter)
{
    CVectorGeoLayer* layer = Layer();
    CVectorObject* o = AddObject(layer, 1, 0, 0);
    AddText(o, u"t"_s);
    CVectorObjIndex* e = o->m_entry;
    CValue geometry;
    ASSERT_EQ(geometry.Init(o, &layer->m_projection), nullptr);
    CValue number;
    number.Init(5.0);
    layer->m_readOnly = true;
    const int32_t v = 3;
    const QString readOnly = u"CVectorGeoLayer::Update, layer \"w\" is readonly"_s;
    EXPECT_EQ(Message(layer->Update(e, 0, reinterpret_cast<const char*>(&v), 4, nullptr, nullptr)), readOnly);
    EXPECT_EQ(Message(layer->Update(e, 0, &number, nullptr, nullptr)), readOnly);
    // Column 8 addresses the object itself, so geometry is refused in the same way as a cell.
    EXPECT_EQ(Message(layer->Update(e, 8, &geometry, nullptr, nullptr)), readOnly);
    EXPECT_EQ(Message(layer->UpdateAttrValueAsString(e, 0, u"4"_s, nullptr, nullptr, nullptr)), readOnly);
    EXPECT_EQ(Message(layer->UpdateAttrValueAsString(e, kText, u"x"_s, nullptr, nullptr, nullptr)), readOnly);
    // These two writers report a refusal as false, with no message.
    EXPECT_FALSE(layer->AttrSetAsString(e, 0, u"4"_s, nullptr, nullptr));
    EXPECT_FALSE(layer->AttrSetAsInt64(e, 0, 4, nullptr, nullptr));
    EXPECT_EQ(Message(layer->DeleteRecord(e, nullptr, nullptr)), u"CVectorGeoLayer::DeleteRecord, layer at READONLY"_s);
    EXPECT_EQ(Message(layer->InsertGeoObject(&geometry, true, nullptr, nullptr, -1)),
              u"CVectorGeoLayer::InsertGeoObject, layer is readonly"_s);
    // Selecting still works on a read-only layer, and it gives the deletion below something it
    // would have to delete.
    layer->SelectObject(e, true, nullptr);
    EXPECT_EQ(Message(layer->DeleteSelectedRecords(nullptr, nullptr, nullptr)),
              u"CVectorGeoLayer::DeleteSelectedRecords, layer w is readonly"_s);
    // The geometry mark was left by creating the object. What counts is that neither deletion flag
    // has joined it.
    EXPECT_EQ(e->m_flags & (VOI_MAP_MODIFIED | VOI_MAP_DELETED | VOI_TAB_DELETED), uint32_t(VOI_MAP_MODIFIED));
    EXPECT_EQ(Cell(layer, e, 0), u"0"_s);
    EXPECT_EQ(layer->AttrGetAsString(e, kText), u"t"_s);
    // Still one entry, so the refused insertion has not left a half-made object behind.
    EXPECT_EQ(layer->m_entriesInUse, 1);

    // Without a row, the raw writer names the object; an int32 set out of range is refused.
    layer->m_readOnly = false;
    // Part 1 creates an object with geometry alone, so there is no row for the raw bytes to go to.
    CVectorObject* bare = layer->CreateNewObject(2, nullptr, 1);
    EXPECT_EQ(Message(layer->Update(bare->m_entry, 0, reinterpret_cast<const char*>(&v), 4, nullptr, nullptr)),
              u"CVectorGeoLayer::Update, object with uid 2 in \"w\" have not attributes"_s);
    // 2^40 does not fit an int32 column, so the write is refused instead of storing the low bits,
    // which are all zero.
    EXPECT_FALSE(layer->AttrSetAsInt64(e, 0, int64_t(1) << 40, nullptr, nullptr));
    EXPECT_EQ(Cell(layer, e, 0), u"0"_s);
}

// Follows an attribute row through being added, removed and added again, with undo and redo in
// between. Geometry has to survive the loss of the row, and an object that has nothing but a row
// disappears with it.
TEST_F(LayerWritingTest, AttributeRowsAddedAndRemovedAreUndone)
{
    CVectorGeoLayer* layer = Layer();
    // A geometry-only object gets a new empty row.
    CVectorObject* geometryOnly = layer->CreateNewObject(1, nullptr, 1);
    ASSERT_TRUE(geometryOnly);
    CUndoInstance* add = CUndoInstance::sCreateUndoInstance(u"add"_s, false);
    ASSERT_EQ(layer->AddAttributes(geometryOnly->m_entry, nullptr, add), nullptr);
    CVectorObjIndex* e1 = geometryOnly->m_entry;
    EXPECT_TRUE(e1->HasAttributes());
    EXPECT_EQ(e1->m_tabPosition, -1);
    EXPECT_EQ(Cell(layer, e1, 4), QString());
    Undo()->AddUndo(add);
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    // Undoing the addition takes the whole row away, not just its values.
    EXPECT_FALSE(layer->GetObjectById(1)->HasAttributes());
    ASSERT_TRUE(Undo()->DoRedo(m_gis.get(), false));
    EXPECT_TRUE(layer->GetObjectById(1)->HasAttributes());

    // A deleted row comes back with its cells zeroed.
    CVectorObject* o = AddObject(layer, 2, 0, 0);
    ASSERT_EQ(layer->UpdateAttrValueAsString(o->m_entry, 0, u"5"_s, nullptr, nullptr, nullptr), nullptr);
    ASSERT_EQ(layer->UpdateAttrValueAsString(o->m_entry, 4, u"text"_s, nullptr, nullptr, nullptr), nullptr);
    CUndoInstance* remove = CUndoInstance::sCreateUndoInstance(u"remove"_s, false);
    // Removes the row holding 5 and "text". Undo has to bring the 5 back, and redo has to remove
    // the row again before the next addition is tried.
    ASSERT_EQ(layer->RemoveAttributes(o->m_entry, nullptr, remove), nullptr);
    EXPECT_FALSE(o->m_entry->HasAttributes());
    EXPECT_TRUE(o->m_entry->HasGeometry());
    Undo()->AddUndo(remove);
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    CVectorObjIndex* e2 = layer->GetObjectById(2);
    ASSERT_TRUE(e2->HasAttributes());
    EXPECT_EQ(Cell(layer, e2, 0), u"5"_s);
    ASSERT_TRUE(Undo()->DoRedo(m_gis.get(), false));
    e2 = layer->GetObjectById(2);
    EXPECT_FALSE(e2->HasAttributes());
    CUndoInstance* again = CUndoInstance::sCreateUndoInstance(u"again"_s, false);
    ASSERT_EQ(layer->AddAttributes(e2, nullptr, again), nullptr);
    EXPECT_TRUE(e2->HasAttributes());
    // The new row starts from zero and empty text; the values of the removed row must not come
    // back with it.
    EXPECT_EQ(Cell(layer, e2, 0), u"0"_s);
    EXPECT_EQ(Cell(layer, e2, 4), QString());
    Undo()->AddUndo(again);
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    EXPECT_FALSE(layer->GetObjectById(2)->HasAttributes());

    // Removing the row of an object without geometry deletes the whole record.
    CVectorObject* rowOnly = layer->CreateNewObject(3, nullptr, 2);
    // The earlier steps of this test may have changed the count already, so the check below is
    // relative to this value.
    const int deleted = layer->m_deletedCount;
    ASSERT_EQ(layer->RemoveAttributes(rowOnly->m_entry, nullptr, nullptr), nullptr);
    // The entry can still be found by its id, but it has neither geometry nor attributes.
    EXPECT_FALSE(layer->GetObjectById(3)->HasGeometryOrAttributes());
    EXPECT_EQ(layer->m_deletedCount, deleted + 1);
}

// Deletes the odd ids during a walk and checks that no record is skipped or seen twice.
TEST_F(LayerWritingTest, DeleteRecordThroughAnIteratorKeepsTheWalkGoing)
{
    CVectorGeoLayer* layer = Layer();
    for (int64_t id = 1; id <= 5; ++id) AddObject(layer, id, double(id), 0);
    std::unique_ptr<CVectorGeoLayer::CIterator> it(layer->CreateIterator());
    std::vector<int64_t> seen;
    for (CVectorObjIndex* e = it->First(); e;) {
        seen.push_back(e->m_uid);
        if (e->m_uid % 2) {
            ASSERT_EQ(layer->DeleteRecord(it.get(), true, nullptr, nullptr), nullptr);
            // Deleting has already moved the iterator to the following record, so a call to Next
            // here would skip one. After 1 is deleted the iterator stands at 2, after 3 at 4, and
            // after 5 there is no record, which ends the loop.
            e = it->GetIndex();
        } else {
            e = it->Next();
        }
    }
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(layer->m_deletedCount, 3);
    EXPECT_EQ(layer->GetObjectsCountPrecise(), 2);
    EXPECT_EQ(layer->m_entriesInUse, 5);  // the entries stay in the tree
    // A deleted entry stays in the tree with NaN bounds, and NaN makes every ordered comparison
    // with a query box false.
    EXPECT_TRUE(std::isnan(layer->GetObjectById(3)->m_xmin));
    // At the end the iterator is refused.
    EXPECT_EQ(Message(layer->DeleteRecord(it.get(), true, nullptr, nullptr)),
              u"CVectorGeoLayer::DeleteRecord, iterator at the EOT"_s);
}

// Deletes four selected records in one step and restores them with a single undo. Record 7 has no
// attributes, so deletion and undo also have to work for an object with just one part.
TEST_F(LayerWritingTest, DeleteSelectedRecordsUndoneRestoresEveryObject)
{
    CVectorGeoLayer* layer = Layer();
    for (int64_t id = 1; id <= 6; ++id) {
        CVectorObject* o = AddObject(layer, id, double(id), 0);
        // Each row gets ten times its id, so a restored row can be matched to its own object.
        o->m_attributes->SetInt(0, int32_t(id * 10));
    }
    CVectorObject* geometryOnly = layer->CreateNewObject(7, nullptr, 1);
    geometryOnly->m_primitives = layer->GetObjectById(1)->m_object->m_primitives;
    for (int64_t id : {2, 4, 5, 7}) layer->SelectObject(layer->GetObjectById(id), true, nullptr);
    CUndoInstance* step = CUndoInstance::sCreateUndoInstance(u"delete"_s, false);
    ASSERT_EQ(layer->DeleteSelectedRecords(this, step, nullptr), nullptr);
    // The deleted records must leave the selection as well, or its count would include records
    // that no longer exist.
    EXPECT_EQ(layer->GetSelectedObjectsCount(), 0);
    EXPECT_EQ(layer->m_deletedCount, 4);
    for (int64_t id : {2, 4, 5, 7}) EXPECT_FALSE(layer->GetObjectById(id)->HasGeometryOrAttributes()) << id;
    // One element per deleted record, all in the same step, which is why a single undo is enough.
    EXPECT_EQ(step->m_elements.size(), 4u);
    Undo()->AddUndo(step);
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    for (int64_t id : {2, 4, 5}) {
        CVectorObjIndex* e = layer->GetObjectById(id);
        ASSERT_TRUE(e && e->HasGeometry() && e->HasAttributes()) << id;
        EXPECT_EQ(Cell(layer, e, 0), QString::number(id * 10));
    }
    EXPECT_TRUE(layer->GetObjectById(7)->HasGeometry());
    // All seven records count again: the six with rows and the one with geometry alone.
    EXPECT_EQ(layer->GetObjectsCountPrecise(), 7);
}

// Inserts objects from a value, with or without an attribute row. The last argument is the wanted
// id, and -1 leaves the choice to the layer. The layer keeps its own copy of the geometry, so the
// value passed in stays unchanged.
TEST_F(LayerWritingTest, InsertGeoObjectWritesTheObjectColumn)
{
    CVectorGeoLayer* layer = Layer();
    CVectorObject* model = AddObject(layer, 1, 10, 20);
    CValue geometry;
    ASSERT_EQ(geometry.Init(model, &layer->m_projection), nullptr);
    CVectorObjIndex* out = nullptr;
    ASSERT_EQ(layer->InsertGeoObject(&geometry, true, this, &out, -1), nullptr);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->m_uid, 1000);  // from the loader
    EXPECT_TRUE(out->HasGeometry() && out->HasAttributes());
    // The bounds come from the copied geometry, which AddObject placed at 10, 20 and which reaches
    // up to 21.
    EXPECT_EQ(out->m_xmin, 10);
    EXPECT_EQ(out->m_ymax, 21);
    EXPECT_EQ(out->m_object->m_primitives, model->m_primitives);

    CVectorObjIndex* rowOnly = nullptr;
    // No geometry but a row requested gives an object with attributes alone, under the given id
    // 50.
    ASSERT_EQ(layer->InsertGeoObject(nullptr, true, nullptr, &rowOnly, 50), nullptr);
    ASSERT_TRUE(rowOnly);
    EXPECT_FALSE(rowOnly->HasGeometry());
    // A marker address that is compared but never dereferenced. With neither geometry nor a row
    // requested there is nothing to create, so the call succeeds and must not touch the output
    // pointer.
    CVectorObjIndex* untouched = reinterpret_cast<CVectorObjIndex*>(uintptr_t(1));
    EXPECT_EQ(layer->InsertGeoObject(nullptr, false, nullptr, &untouched, 51), nullptr);
    EXPECT_EQ(untouched, reinterpret_cast<CVectorObjIndex*>(uintptr_t(1)));
    // Id 50 is taken by the row-only object above, so the insertion is refused and the existing
    // record is not replaced.
    EXPECT_EQ(Message(layer->InsertGeoObject(&geometry, false, nullptr, nullptr, 50)),
              u"CVectorGeoLayer::InsertGeoObject, can't create object with id = 50"_s);

    // A value in another system is reprojected into the layer's before it is copied.
    CGeoProjectionNamed other;
    other.m_type = CGeoProjection::eSphericalMercator;
    // The layer's system now differs from the one the value is given below, which is what makes
    // the insertion call the reprojection hook.
    layer->m_projection.m_type = CGeoProjection::eGeographic;
    CValue foreign;
    ASSERT_EQ(foreign.Init(model, &other), nullptr);
    // The hook is set from a lambda without captures, so it can reach the counter only if that is
    // static. The counter is set to zero separately because a static keeps its value when the test
    // runs again in the same process.
    static int calls;
    calls = 0;
    auto saved = CVectorGeoLayer::sm_reprojectObject;
    CVectorGeoLayer::sm_reprojectObject = [](CValue* v, const CGeoProjectionNamed* target) -> CGisError* {
        ++calls;
        // Stands in for a real reprojection by moving the object 100 to the right, so its left
        // edge goes from 10 to 110.
        v->GetObject()->DisplaceBy(100, 0, nullptr);
        return nullptr;
    };
    CVectorObjIndex* moved = nullptr;
    CGisError* error = layer->InsertGeoObject(&foreign, false, nullptr, &moved, 60);
    // The hook is shared by all layers, so it is put back before the next assertion, which could
    // leave the test early.
    CVectorGeoLayer::sm_reprojectObject = saved;
    ASSERT_EQ(error, nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(moved->m_xmin, 110);
    EXPECT_EQ(foreign.GetObject()->m_primitives, model->m_primitives);  // the caller's value is kept

    // The object column takes only objects.
    CValue text;
    text.Init(u"x"_s);
    EXPECT_EQ(Message(layer->Update(out, 8, &text, nullptr, nullptr)), u"CVectorGeoLayer::Update, value is not an object"_s);
}

// Styles reach the layer's string writer through a function pointer in SStyleLayerLink. The test
// calls it as a style would, first check-only and then writing.
TEST_F(LayerWritingTest, StylesWriteCellsThroughTheLayer)
{
    CVectorGeoLayer* layer = Layer();
    CVectorObject* o = AddObject(layer, 1, 0, 0);
    // The pointer has to be set before it is called, so the test stops here if it is null.
    ASSERT_TRUE(SStyleLayerLink::sm_updateAttrValueAsString);
    bool accepted = true;
    // In check-only mode an unfit text such as "x1" comes back as accepted = false with no error,
    // and a fitting one leaves the cell at 0.
    EXPECT_EQ(SStyleLayerLink::sm_updateAttrValueAsString(layer, o, 0, u"x1"_s, true, &accepted, nullptr, nullptr), nullptr);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(SStyleLayerLink::sm_updateAttrValueAsString(layer, o, 0, u"31"_s, true, &accepted, nullptr, nullptr), nullptr);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(Cell(layer, o->m_entry, 0), u"0"_s);
    // With check-only off, the same text that was just accepted is really written.
    EXPECT_EQ(SStyleLayerLink::sm_updateAttrValueAsString(layer, o, 0, u"31"_s, false, &accepted, nullptr, nullptr), nullptr);
    EXPECT_EQ(Cell(layer, o->m_entry, 0), u"31"_s);
}

}  // namespace
