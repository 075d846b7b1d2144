/*
 * Exercises the engine's undo history: steps are recorded around edits to layers, attribute rows
 * and query rows, handed to AddUndo, and then undone and redone while the data is compared.
 * Recording depends on order: calls that save the old state come before the edit, calls that save
 * the new state after it. Size limits are tested with elements that only claim a size. Other tests
 * remove the steps of a plugin and read the texts that describe a step.
 */
#include "UndoTestSupport.h"

#include "core/plugins/PluginInfo2.h"
#include "layers/VectorQueryLayer.h"
#include "model/primitives/TextPrimitive.h"
#include "common/Existing.h"

using namespace Qt::StringLiterals;

namespace {

// An element of a chosen size that logs its calls.
class CSizedElement : public CUndoElementBase {
public:
    // Only reported, never allocated, so a test can reach the memory limit at no cost.
    int m_size;
    // Borrowed and may be null; it has to live as long as the element can still be undone or
    // redone.
    QStringList* m_log;
    QString m_name;
    CSizedElement(int size, QStringList* log = nullptr, const QString& name = QString())
        : m_size(size), m_log(log), m_name(name)
    {
    }
    int GetMemorySize() const override { return m_size; }
    bool DoUndo(CGisMain*, CUndoInstance*) override
    {
        if (m_log) *m_log << u"undo "_s + m_name;
        return true;
    }
    bool DoRedo(CGisMain*, CUndoInstance*) override
    {
        if (m_log) *m_log << u"redo "_s + m_name;
        return true;
    }
};

// A query result over one source layer, its object column making that layer primary.
CVectorQueryLayer* MakeQuery(CGisMain* gis, CVectorGeoLayer* source)
{
    // Returned as a plain pointer; the caller hands it to the engine with AddLayer.
    auto* query = new CVectorQueryLayer(gis);
    // A null result means success.
    EXPECT_EQ(query->AddSource(source, nullptr), nullptr);
    auto column = std::make_unique<CVectorQueryLayer::CColumn>();
    column->m_type = ATTRTYPE_GEOOBJ;
    column->m_base = true;
    query->m_columns.push_back(std::move(column));
    // Comes after the column is in the list, because the primary layer is found through it.
    query->SetPrimaryLayer();
    return query;
}

// Builds a step from new elements. The step takes them over and may drop them at once when they
// exceed its limit, so callers do not touch them afterwards.
CUndoInstance* Step(const QString& title, std::initializer_list<CUndoElementBase*> elements)
{
    CUndoInstance* s = CUndoInstance::sCreateUndoInstance(title, false);
    for (CUndoElementBase* e : elements) s->AddElement(e);
    return s;
}

// The order matters: tests address N as cell 0 and NAME as cell 1.
const std::vector<CAttrField> kFields = {CAttrField(ATTRTYPE_INT, 0, u"N"_s), CAttrField(ATTRTYPE_STRING, 0, u"NAME"_s)};

}  // namespace

TEST_F(UndoEngineTest, CreatedObjectGoesAwayOnUndoAndComesBackWithItsRow)
{
    CVectorGeoLayer* layer = AddLayer(u"/data/a"_s, kFields);
    CUndoInstance* step = CUndoInstance::sCreateUndoInstance(u"create"_s, false);
    CVectorObject* o = AddObject(layer, 7, 10, 20);
    o->m_attributes->SetInt(0, 42);
    o->m_attributes->SetString(1, u"дом"_s);
    // Recorded once the row is filled, because redo has to bring back exactly these values.
    step->AddEntireObjectAfterCreate(o, 3, layer, nullptr);
    Undo()->AddUndo(step);
    ASSERT_TRUE(Undo()->bHasUndo());
    EXPECT_EQ(Undo()->DescribeUndo(), u"create"_s);

    EXPECT_TRUE(Undo()->DoUndo(m_gis.get(), true));
    // The index entry outlives the undo; only the geometry and the attributes are gone.
    CVectorObjIndex* e = layer->GetObjectById(7);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->HasGeometryOrAttributes());
    EXPECT_EQ(Undo()->DescribeRedo(), u"create"_s);
    EXPECT_GE(m_loader.m_endReadModes, 1);

    EXPECT_TRUE(Undo()->DoRedo(m_gis.get(), true));
    // Looked up again instead of reusing the old object pointer, since undo and redo may replace
    // the object.
    e = layer->GetObjectById(7);
    ASSERT_TRUE(e && e->HasGeometry() && e->HasAttributes());
    EXPECT_EQ(e->m_object->m_attributes->GetInt(0), 42);
    EXPECT_EQ(e->m_object->m_attributes->GetString(1), u"дом"_s);
    // The restored row has to use the layer's own description, not one kept by the step.
    EXPECT_EQ(e->m_object->m_attributes->m_description, &layer->m_attrDescription);
    // The bounds in the index entry come back too: x was 10.
    EXPECT_DOUBLE_EQ(e->m_xmin, 10);
    EXPECT_TRUE(layer->m_modifiedFlags & 3);
}

TEST_F(UndoEngineTest, ChangedObjectUndoRedoAndNoRedoOverANewerEdit)
{
    CVectorGeoLayer* layer = AddLayer(u"/data/a"_s, kFields);
    CVectorObject* o = AddObject(layer, 5, 0, 0);
    o->m_attributes->SetInt(0, 1);

    CUndoInstance* step = CUndoInstance::sCreateUndoInstance(u"move"_s, false);
    // Saves the old state, so it has to precede both changes below.
    step->AddEntireObjectBefore(o, 3, nullptr);
    o->m_primitives[0].m_points[0].x = 100;
    o->m_attributes->SetInt(0, 2);
    // Saves the new state for redo and also gives redo something to compare against later.
    step->SetEnitreObjectAfter(o);
    Undo()->AddUndo(step);

    EXPECT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    CVectorObject* now = EXISTING(layer->GetObjectById(5))->m_object;
    EXPECT_DOUBLE_EQ(now->m_primitives[0].m_points[0].x, 0);
    EXPECT_EQ(now->m_attributes->GetInt(0), 1);
    EXPECT_TRUE(Undo()->DoRedo(m_gis.get(), false));
    now = EXISTING(layer->GetObjectById(5))->m_object;
    EXPECT_DOUBLE_EQ(now->m_primitives[0].m_points[0].x, 100);
    EXPECT_EQ(now->m_attributes->GetInt(0), 2);

    // An edit made outside the history after the undo: the redo must not write over it.
    EXPECT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    now = EXISTING(layer->GetObjectById(5))->m_object;
    // The undo left 1 in this cell. With 77 the object no longer matches what the step knows, so
    // redo refuses it as a whole: the geometry is not moved to 100 either.
    now->m_attributes->SetInt(0, 77);
    EXPECT_FALSE(Undo()->DoRedo(m_gis.get(), false));
    now = EXISTING(layer->GetObjectById(5))->m_object;
    EXPECT_EQ(now->m_attributes->GetInt(0), 77);
    EXPECT_DOUBLE_EQ(now->m_primitives[0].m_points[0].x, 0);
    EXPECT_FALSE(Undo()->bHasRedo());  // the position moved anyway
}

TEST_F(UndoEngineTest, RestoreIntoAnotherStructureConvertsByName)
{
    CVectorGeoLayer* layer = AddLayer(u"/data/a"_s, kFields);
    CVectorObject* o = AddObject(layer, 5, 0, 0);
    o->m_attributes->SetInt(0, 12);
    o->m_attributes->SetString(1, u"x"_s);
    CUndoInstance* step = CUndoInstance::sCreateUndoInstance(u"delete"_s, false);
    // Taken while the object still has its geometry and row; the next two lines remove them.
    step->AddEntireObjectBeforeDelete(o, 3, nullptr);
    o->DeleteMapData(nullptr);
    o->DeleteTabData(nullptr);
    Undo()->AddUndo(step);

    // The structure changes: NAME first, N becomes a double, a new column.
    CVectorObjIndex* e = layer->GetObjectById(5);
    // A row is laid out by its description, so one that is left must not survive the replacement
    // of that description.
    delete e->m_object->m_attributes;
    e->m_object->m_attributes = nullptr;
    layer->m_attrDescription = CAttrsDescription();
    layer->m_attrDescription.AddField(CAttrField(ATTRTYPE_STRING, 0, u"NAME"_s));
    layer->m_attrDescription.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, u"N"_s));
    layer->m_attrDescription.AddField(CAttrField(ATTRTYPE_INT, 0, u"NEW"_s));
    layer->m_attrDescription.CountDispsAndSize();

    EXPECT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    CAttributes* row = EXISTING(layer->GetObjectById(5))->m_object->m_attributes;
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->m_description, &layer->m_attrDescription);
    // Values find their column by name: NAME moves from cell 1 to cell 0, N moves from 0 to 1 and
    // turns from the integer 12 into 12.0, and NEW has no source and gets 0.
    EXPECT_EQ(row->GetString(0), u"x"_s);
    EXPECT_DOUBLE_EQ(row->GetDouble(1), 12.0);
    EXPECT_EQ(row->GetInt(2), 0);
    EXPECT_TRUE(EXISTING(layer->GetObjectById(5))->HasGeometry());
    // The object counts as deleted no longer.
    EXPECT_EQ(layer->m_deletedCount, 0);
}

TEST_F(UndoEngineTest, StyleElement)
{
    CVectorGeoLayer* layer = AddLayer(u"/data/a"_s, kFields);
    CVectorObject* o = AddObject(layer, 3, 0, 0);
    o->m_style.m_lineColor1 = 0xFF000001;
    CUndoInstance* step = CUndoInstance::sCreateUndoInstance(u"style"_s, false);
    // The style is saved before and after the change, as with whole objects, but without geometry
    // or attributes.
    step->AddObjectStyleBefore(o, nullptr);
    o->m_style.m_lineColor1 = 0xFF0000FF;
    step->SetObjectStyleAfter(o);
    Undo()->AddUndo(step);
    EXPECT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    EXPECT_EQ(EXISTING(layer->GetObjectById(3))->m_object->m_style.m_lineColor1, 0xFF000001u);
    EXPECT_TRUE(Undo()->DoRedo(m_gis.get(), false));
    EXPECT_EQ(EXISTING(layer->GetObjectById(3))->m_object->m_style.m_lineColor1, 0xFF0000FFu);
    // A missing layer gives false.
    m_gis->RemoveLayer(layer);
    // The step finds its layer through the engine, so it fails while the layer is out, even though
    // the layer itself still exists.
    EXPECT_FALSE(Undo()->DoUndo(m_gis.get(), false));
    // Puts the same layer back, so the engine owns it again at teardown.
    m_gis->AddLayer(layer);
}

TEST_F(UndoEngineTest, AttributeValuesFixedAndVariableAndStructureStamp)
{
    CVectorGeoLayer* layer = AddLayer(u"/data/a"_s, kFields);
    CVectorObject* o = AddObject(layer, 9, 0, 0);
    o->m_attributes->SetInt(0, 5);
    o->m_attributes->SetString(1, u"old"_s);
    CVectorObjIndex* e = o->m_entry;

    CUndoInstance* step = CUndoInstance::sCreateUndoInstance(u"edit"_s, false);
    const int32_t v = 6;
    // Called before the cell is written: the old 5 is read from the row and the new 6 from the
    // passed bytes, so one call records both directions.
    step->AddBeforeUpdateColumn(layer, 0, e, reinterpret_cast<const char*>(&v), 4, nullptr);
    o->m_attributes->SetInt(0, 6);
    const QString text = u"new value"_s;
    // The length is in bytes of UTF-16 text: 9 characters make 18.
    const uint32_t n = uint32_t(2 * text.size());
    const char* bytes = reinterpret_cast<const char*>(text.utf16());
    // Variable cells take the payload and its byte length.
    step->AddBeforeUpdateColumn(layer, 1, e, bytes, int(n), nullptr);
    o->m_attributes->SetString(1, text);
    Undo()->AddUndo(step);
    // 64 for the step; 64 plus old and new 4 bytes for the number, 72; 64 plus 6 bytes for "old"
    // and 18 for the new text, 88. Together 224.
    EXPECT_EQ(Undo()->GetCurrentMemorySize(), 64 + (64 + 4 + 4) + (64 + 6 + int(n)));

    EXPECT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    EXPECT_EQ(o->m_attributes->GetInt(0), 5);
    EXPECT_EQ(o->m_attributes->GetString(1), u"old"_s);
    EXPECT_TRUE(Undo()->DoRedo(m_gis.get(), false));
    EXPECT_EQ(o->m_attributes->GetInt(0), 6);
    EXPECT_EQ(o->m_attributes->GetString(1), text);

    // Recorded before the structure changed: nothing is written, false.
    layer->m_attrDescription.m_time = FILETIME{9, 9};
    // Only the time stamp of the structure differs, the fields are the same, yet that is enough to
    // refuse the step. Cell offsets recorded under another structure could point anywhere.
    EXPECT_FALSE(Undo()->DoUndo(m_gis.get(), false));
    EXPECT_EQ(o->m_attributes->GetInt(0), 6);
    EXPECT_EQ(o->m_attributes->GetString(1), text);
}

TEST_F(UndoEngineTest, StepBudgetExactLimitKeptOneMoreByteEmpties)
{
    CUndoInstance* keep = CUndoInstance::sCreateUndoInstance(u"k"_s, false);
    keep->AddElement(new CSizedElement(kUndoMemoryLimit - 100));
    // Brings the elements to exactly the limit, which still fits.
    keep->AddElement(new CSizedElement(100));
    EXPECT_EQ(keep->m_elements.size(), 2u);
    EXPECT_TRUE(keep->CanAddElement());
    // The limit applies to the elements alone; the 64 bytes of the step itself come on top.
    EXPECT_EQ(keep->GetMemorySize(), 64 + kUndoMemoryLimit);

    CUndoInstance* over = CUndoInstance::sCreateUndoInstance(u"o"_s, false);
    over->AddElement(new CSizedElement(kUndoMemoryLimit - 100));
    // One byte past the limit empties the whole step, not just the last element, since a partly
    // recorded edit could not be undone properly.
    over->AddElement(new CSizedElement(101));
    EXPECT_TRUE(over->m_elements.empty());
    EXPECT_FALSE(over->CanAddElement());
    // Small enough by itself, but a step that went over stays closed.
    over->AddElement(new CSizedElement(1));
    EXPECT_TRUE(over->m_elements.empty());
    // Never handed to the history, so it has to be freed here.
    CUndoInstance::sDeleteUndoInstance(over);

    // A step given up as bound to go over: what it held is dropped and nothing more is taken.
    CUndoInstance* given = CUndoInstance::sCreateUndoInstance(u"g"_s, false);
    given->AddElement(new CSizedElement(100));
    // Has the same effect as going over the limit, without adding an element that is too large.
    given->SetOverBudget();
    EXPECT_TRUE(given->m_elements.empty());
    EXPECT_TRUE(given->IsIncomplete());
    given->AddElement(new CSizedElement(1));
    EXPECT_TRUE(given->m_elements.empty());
    CUndoInstance::sDeleteUndoInstance(given);

    Undo()->AddUndo(keep);
    // With its own 64 bytes the step exceeds the limit, but the history keeps it, and the user
    // gets no message.
    EXPECT_EQ(Undo()->GetStepsCount(), 1);
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_F(UndoEngineTest, DroppedStepClearsRedoTailAndTellsTheUser)
{
    QStringList log;
    for (int i = 0; i < 3; ++i)
        Undo()->AddUndo(Step(QString::number(i), {new CSizedElement(100, &log, QString::number(i))}));
    // Two undos take the position from 3 to 1 and leave two steps that could be redone.
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    ASSERT_EQ(Undo()->GetPosition(), 1);

    // Over budget.
    CUndoInstance* big = Step(u"big"_s, {new CSizedElement(kUndoMemoryLimit), new CSizedElement(1)});
    // The step is too large to keep, but its edit is taken as done, so redoing the two undone
    // steps would run over changed data. They go as well, and only step 0 remains.
    Undo()->AddUndo(big);
    EXPECT_EQ(Undo()->GetStepsCount(), 1);
    EXPECT_EQ(Undo()->GetPosition(), 1);
    EXPECT_FALSE(Undo()->bHasRedo());
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0], QString::fromUtf16(CUndo::kCannotUndoText));
    // What is left is step 0: 64 + 100 = 164.
    EXPECT_EQ(Undo()->GetCurrentMemorySize(), 64 + 100);

    // A recording that failed (the attributes could not be loaded).
    Undo()->AddUndo(Step(u"next"_s, {new CSizedElement(100, &log, u"n"_s)}));
    // Makes a redo tail again, so that the next dropped step has something to clear.
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    CVectorGeoLayer* layer = AddLayer(u"/data/a"_s, kFields);
    CVectorObject* o = AddObject(layer, 1, 0, 0);
    // With the loaded flag cleared the recorder has to ask the loader for the row, and the loader
    // is told to fail. Without the old value the step is incomplete.
    o->m_entry->m_flags &= ~VOI_TAB_LOADED;
    m_loader.m_failLoads = true;
    CUndoInstance* failed = CUndoInstance::sCreateUndoInstance(u"f"_s, false);
    const int32_t v = 3;
    failed->AddBeforeUpdateColumn(layer, 0, o->m_entry, reinterpret_cast<const char*>(&v), 4, nullptr);
    EXPECT_TRUE(failed->IsIncomplete());
    Undo()->AddUndo(failed);
    EXPECT_EQ(Undo()->GetStepsCount(), 1);
    EXPECT_FALSE(Undo()->bHasRedo());
    // The second dropped step brings a second message.
    EXPECT_EQ(m_messages.size(), 2);

    // An empty step changes nothing.
    Undo()->AddUndo(CUndoInstance::sCreateUndoInstance(u"empty"_s, false));
    EXPECT_EQ(Undo()->GetStepsCount(), 1);
    // Still two: a step emptied by the limit has no elements either, so it is being incomplete
    // that brings the message, not being empty.
    EXPECT_EQ(m_messages.size(), 2);
}

TEST_F(UndoEngineTest, HistoryBudgetPositionAndEnds)
{
    // With no steps both calls succeed and leave the position at 0.
    EXPECT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    EXPECT_TRUE(Undo()->DoRedo(m_gis.get(), false));
    EXPECT_EQ(Undo()->GetPosition(), 0);

    const int mb = 0x100000;
    for (int i = 0; i < 10; ++i) Undo()->AddUndo(Step(QString::number(i), {new CSizedElement(mb)}));
    EXPECT_EQ(Undo()->GetCurrentMemorySize(), 10 * (mb + 64));
    Undo()->AddUndo(Step(u"60"_s, {new CSizedElement(60 * mb)}));
    EXPECT_LE(Undo()->GetCurrentMemorySize(), kUndoMemoryLimit);
    // The seven oldest steps, 0 to 6, have to go before the total fits: 63 MB plus four times 64
    // bytes.
    EXPECT_EQ(Undo()->GetStepsCount(), 4);  // 60 MB + three of the 1 MB steps
    EXPECT_EQ(Undo()->GetStep(0)->m_title, u"7"_s);
    // Falls together with the removed steps, from 11 to 4, so that it still stands after the
    // newest one.
    EXPECT_EQ(Undo()->GetPosition(), 4);
    EXPECT_EQ(Undo()->DescribeUndo(), u"60"_s);

    // A step larger than the history still stays.
    Undo()->AddUndo(Step(u"huge"_s, {new CSizedElement(kUndoMemoryLimit)}));
    // All the older steps are dropped and the newest is kept even if it is too large by itself.
    EXPECT_EQ(Undo()->GetStepsCount(), 1);
    EXPECT_EQ(Undo()->DescribeUndo(), u"huge"_s);

    // The next step pushes the total over: the oversized one goes.
    Undo()->AddUndo(Step(u"a"_s, {new CSizedElement(10)}));
    // Now the large step is the older one, so it is dropped and the small one remains.
    ASSERT_EQ(Undo()->GetStepsCount(), 1);
    EXPECT_EQ(Undo()->DescribeUndo(), u"a"_s);

    Undo()->AddUndo(Step(u"b"_s, {new CSizedElement(10)}));
    Undo()->AddUndo(Step(u"c"_s, {new CSizedElement(10)}));
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    // The position is 1 of 3, so b and c are dropped and d follows a.
    Undo()->AddUndo(Step(u"d"_s, {new CSizedElement(10)}));
    ASSERT_EQ(Undo()->GetStepsCount(), 2);
    EXPECT_EQ(Undo()->GetStep(1)->m_title, u"d"_s);
    EXPECT_FALSE(Undo()->bHasRedo());
    // Dropped steps no longer count: 2 * 74 = 148.
    EXPECT_EQ(Undo()->GetCurrentMemorySize(), 2 * (64 + 10));
}

TEST_F(UndoEngineTest, DeletePluginUndoKeepsPositionOnTheRightSteps)
{
    QStringList log;
    // No object lives at this address; it serves only as a mark to compare with.
    auto* plugin = reinterpret_cast<CPluginInfo2*>(uintptr_t(0x1000));
    auto own = [&](const QString& name) {
        auto* e = new CSizedElement(10, &log, name);
        e->m_plugin = plugin;
        return e;
    };
    Undo()->AddUndo(Step(u"A"_s, {new CSizedElement(10, &log, u"A"_s)}));
    Undo()->AddUndo(Step(u"P"_s, {own(u"P"_s)}));
    // A mixed step: only its second element belongs to the plugin.
    Undo()->AddUndo(Step(u"B"_s, {new CSizedElement(10, &log, u"B"_s), own(u"Bp"_s)}));
    Undo()->AddUndo(Step(u"C"_s, {new CSizedElement(10, &log, u"C"_s)}));
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));  // C undone, position 3
    // P becomes empty and is removed; B stays with its own element.
    Undo()->DeletePluginUndo(plugin);
    ASSERT_EQ(Undo()->GetStepsCount(), 3);
    // One removed step lay below the position, so it drops from 3 to 2 and C is still the next one
    // to redo.
    EXPECT_EQ(Undo()->GetPosition(), 2);
    // B shrinks from 84 to 74 bytes, so the three steps are now equal: 222 in all.
    EXPECT_EQ(Undo()->GetCurrentMemorySize(), 3 * (64 + 10));
    // Drops the entry left by undoing C above.
    log.clear();
    ASSERT_TRUE(Undo()->DoRedo(m_gis.get(), false));
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    // The plugin's element is not called any more: undoing B logs no "Bp".
    EXPECT_EQ(log, QStringList({u"redo C"_s, u"undo C"_s, u"undo B"_s}));
}

TEST_F(UndoEngineTest, DetailsNamePolygonThenTextWithItsFirstLine)
{
    CVectorGeoLayer* layer = AddLayer(u"/data/a"_s, kFields);
    CVectorObject* o = layer->CreateNewObject(4, nullptr, 1);
    o->CreatePrimitives(2);
    o->m_primitives[0].InitializeForText();
    o->m_primitives[0].m_textPart->AddTextLine(u"Улица"_s);
    // A second line, to show that the details quote only the first.
    o->m_primitives[0].m_textPart->AddTextLine(u"вторая"_s);
    o->m_primitives[1].Initialize(CVectorPrimitive::TYPE_POLYGON, 3, 1);
    CUndoInstance* step = CUndoInstance::sCreateUndoInstance(u"t"_s, false);
    step->AddObjectStyleBefore(o, nullptr);
    step->SetObjectStyleAfter(o);
    Undo()->AddUndo(step);
    // The order goes by kind, not by index: the text is primitive 0, yet the polygon is named
    // first.
    EXPECT_EQ(Undo()->GetStep(0)->m_details, u"Polygon, Text (Улица)"_s);

    // Stands alone outside any step; the details are found from the two ids each time they are
    // asked for.
    CUndoElementObjectStyle missing;
    missing.m_layerUid = layer->m_uid;
    missing.m_objectId = 99;
    EXPECT_EQ(missing.GetUndoDetails(m_gis.get()), u"Object not found"_s);
    // Neither the layer nor the object exists now, and the layer is the one reported, as it is
    // looked up first.
    missing.m_layerUid = -5;
    EXPECT_EQ(missing.GetUndoDetails(m_gis.get()), u"Layer not found"_s);
}

TEST_F(UndoEngineTest, UnloadingAPluginRemovesItsSteps)
{
    qputenv("VELTA_TESTPLUGIN_LOG", QFile::encodeName(m_xdg.path() + u"/plugin.log"_s));
    CGisError* error = nullptr;
    CPluginInfo2* plugin =
        m_gis->PluginLoad(QStringLiteral(VELTA_BUILD_DIR "/tests/plugins/TestPlugin.so"), &error, nullptr);
    ASSERT_NE(plugin, nullptr) << (error ? error->m_text.toStdString() : std::string());
    auto* owned = new CSizedElement(10);
    // Marks the element as the plugin's, which ties its step to the plugin's life.
    owned->m_plugin = plugin;
    Undo()->AddUndo(Step(u"engine"_s, {new CSizedElement(10)}));
    Undo()->AddUndo(Step(u"plugin"_s, {owned}));
    ASSERT_EQ(Undo()->GetStepsCount(), 2);
    ASSERT_TRUE(m_gis->PluginScheduleForUnload(plugin));
    // The unloading is a separate stage after scheduling, so the count is checked only after this
    // tick.
    m_gis->PluginTimerTick();
    EXPECT_EQ(m_gis->PluginCount(), 0);
    // The plugin's step goes with it, so the history keeps no pointer to an unloaded plugin.
    ASSERT_EQ(Undo()->GetStepsCount(), 1);
    EXPECT_EQ(Undo()->DescribeUndo(), u"engine"_s);
    // Both steps were done; removing the second moves the position from 2 to 1.
    EXPECT_EQ(Undo()->GetPosition(), 1);
    // The environment belongs to the whole process, so it is restored for the tests that follow.
    qunsetenv("VELTA_TESTPLUGIN_LOG");
}

TEST_F(UndoEngineTest, QueryRowsExcludedAndAddedComeBackAndGoAgain)
{
    CVectorGeoLayer* source = AddLayer(u"/data/a"_s, kFields);
    CVectorQueryLayer* query = MakeQuery(m_gis.get(), source);
    m_gis->AddLayer(query);
    // Rows 0, 1 and 2 hold objects 20, 21 and 22 of the single source.
    for (int i = 0; i < 3; ++i) query->AppendRow({AddObject(source, 20 + i, i, i)->m_entry});

    CUndoInstance* step = CUndoInstance::sCreateUndoInstance(u"exclude"_s, false);
    // Saved while row 1 still points at its object; once the entry is cleared there is nothing to
    // record.
    step->AddQueryRecordBeforeExclude(query, 1, nullptr);
    query->SetRowEntry(0, 1, nullptr);
    step->AddQueryRecordBeforeExclude(query, 1, nullptr);  // no longer valid: not recorded
    Undo()->AddUndo(step);
    ASSERT_EQ(Undo()->GetStep(0)->m_elements.size(), 1u);
    // The step takes 64 and its one record 48, 112 in all; a second record would have made it 160.
    EXPECT_EQ(Undo()->GetCurrentMemorySize(), 64 + 40 + 8);

    EXPECT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    // The row gets back the very index entry of object 21, not a copy.
    EXPECT_EQ(query->GetRowEntry(0, 1), source->GetObjectById(21));
    EXPECT_TRUE(Undo()->DoRedo(m_gis.get(), false));
    EXPECT_EQ(query->GetRowEntry(0, 1), nullptr);

    // An object made through the query: its row is recorded with it.
    CVectorObject* made = AddObject(source, 30, 5, 5);
    // Becomes row 3 and has to exist before the step is recorded, so that it can be found.
    query->AppendRow({made->m_entry});
    CUndoInstance* add = CUndoInstance::sCreateUndoInstance(u"add"_s, false);
    // Passing the query in place of the source layer adds a second element for the row.
    add->AddEntireObjectAfterCreate(made, 3, query, nullptr);
    Undo()->AddUndo(add);
    ASSERT_EQ(Undo()->GetStep(1)->m_elements.size(), 2u);
    EXPECT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    // The row keeps its place in the query with an empty entry, so the numbers of the other rows
    // do not shift.
    EXPECT_EQ(query->GetRowEntry(0, 3), nullptr);
    EXPECT_FALSE(EXISTING(source->GetObjectById(30))->HasGeometryOrAttributes());
    EXPECT_TRUE(Undo()->DoRedo(m_gis.get(), false));
    // Both elements are redone: the object is filled again and row 3 points at its entry.
    EXPECT_EQ(query->GetRowEntry(0, 3), source->GetObjectById(30));
}
