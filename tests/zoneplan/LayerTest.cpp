// Layer types against stored layers: the structure check, the "options" bits, enable conditions,
// creation, conversion, and making sure a type has its layer (the question's answers given).
#include "ZoneplanTestSupport.h"

#include "core/settings/MapSettings.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorLoader.h"
#include "platform/file/File.h"
#include "platform/file/FileFaults.h"
#include "plugins/zoneplan/LayerTasks.h"

using namespace Qt::StringLiterals;

namespace {

// Checks how a layer type read from an XML schema finds, judges, creates and converts its stored
// vector layer. The tests build layers in the fixture's folder, run an operation of the type, then
// read back its binding, its error text and the layer's columns or objects. The state they share
// is the fixture's list of types, the open layers of gis, the scripted answers and the collected
// messages. EnsureLayerTest goes one level up and runs CTPLayerTasks, with its questions to the
// user answered from plain fields that a test sets before the call.
const QString kRoadSchema = uR"(<Layers><Layer name="ROAD" gType="2">
<Attribute name="A" type="STRING" minOccurs="1" minLength="-1" maxLength="-1"/>
<Attribute name="B" type="INT" minOccurs="0" minLength="-1" maxLength="-1"/>
</Layer><Layer name="ZONE" gType="4"><Attribute name="A" type="STRING" minOccurs="1" minLength="-1" maxLength="-1"/>
</Layer></Layers>)"_s;

class LayerTest : public zptest::Fixture {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base set-up returns from that method alone, so the next line
        // has to ask for it before types are loaded on a half-made fixture.
        zptest::Fixture::SetUp();
        if (HasFatalFailure()) return;
        LoadTypes(kRoadSchema);
    }
    void TearDown() override
    {
        // The hook goes before the base clean-up, so a fault left installed by a test that ended
        // early cannot fail file operations there or in a later test.
        plat::SetFileFaultHook(nullptr);
        zptest::Fixture::TearDown();
    }
    bool Exists(const QString& name) { return plat::FileExists(folder + name); }
};

// CheckLayer reports the first rule that fails, and the rows follow the order of the rules: number
// of columns, their names and types, then presence, place and type of "options".
TEST_F(LayerTest, CheckLayerMessages)
{
    TP_Layer* road = Type(u"ROAD"_s);
    using C = std::vector<std::pair<uint32_t, QString>>;
    struct SCase {
        QString name;
        C columns;
        // A layer with the type's name is bound even when its structure is wrong: GetBoundLayerUID
        // then gives its UID while GetLayer gives null. With another name nothing is bound and the
        // error stays empty.
        bool bound;
        QString error;
    };
    // The count is taken against the two schema attributes, without "options": one column is too
    // few, while A and B alone pass that rule and fail on the missing "options". Names compare
    // with case, so column "a" does not match A, and layer "road" is not of type ROAD.
    const SCase cases[] = {
        {u"ROAD"_s, C{{ATTRTYPE_STRING, u"A"_s}}, true, u"Количество фактических полей меньше количества необходимых"_s},
        {u"ROAD"_s, C{{ATTRTYPE_STRING, u"A"_s}, {ATTRTYPE_DOUBLE, u"B"_s}, {ATTRTYPE_INT64, u"options"_s}}, true,
         u"Не соответствует структура"_s},
        {u"ROAD"_s, C{{ATTRTYPE_STRING, u"a"_s}, {ATTRTYPE_INT, u"B"_s}, {ATTRTYPE_INT64, u"options"_s}}, true,
         u"Не соответствует структура"_s},
        {u"ROAD"_s, C{{ATTRTYPE_STRING, u"A"_s}, {ATTRTYPE_INT, u"B"_s}}, true, u"Не найдено поле \"options\""_s},
        {u"ROAD"_s, C{{ATTRTYPE_STRING, u"A"_s}, {ATTRTYPE_INT, u"B"_s}, {ATTRTYPE_STRING, u"C"_s}, {ATTRTYPE_INT64, u"options"_s}},
         true, u"Поле \"options\" ожидается после поля B"_s},
        {u"ROAD"_s, C{{ATTRTYPE_STRING, u"A"_s}, {ATTRTYPE_INT, u"B"_s}, {ATTRTYPE_INT, u"options"_s}}, true,
         u"Поле \"options\" должно иметь тип целое(64 бита)"_s},
        {u"ROAD"_s, C{{ATTRTYPE_STRING, u"A"_s}, {ATTRTYPE_INT, u"B"_s}, {ATTRTYPE_INT64, u"options"_s}}, true, QString()},
        {u"road"_s, C{{ATTRTYPE_STRING, u"A"_s}, {ATTRTYPE_INT, u"B"_s}, {ATTRTYPE_INT64, u"options"_s}}, false, QString()},
    };
    int n = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(n);
        // Starting unbound makes sure that a UID seen below comes from this row's CheckLayer and
        // not from the row before.
        road->Unbind();
        // The rows repeat the name ROAD, so each gets a subfolder of its own: c0/ROAD, c1/ROAD and
        // so on. The name the type is matched with is still the last part.
        CVectorGeoLayer* layer = MakeLayer(u"c%1/"_s.arg(n++) + c.name, c.columns);
        ASSERT_TRUE(layer);
        EXPECT_EQ(road->CheckLayer(layer), c.bound && c.error.isEmpty());
        EXPECT_EQ(road->GetError(), c.error);
        EXPECT_EQ(road->GetBoundLayerUID(), c.bound ? layer->m_uid : -1);
        // A type in error is never worked with.
        EXPECT_EQ(road->GetLayer(), c.bound && c.error.isEmpty() ? layer : nullptr);
    }
    // A closed layer unbinds its type.
    CVectorGeoLayer* last = gis->GetVectorLayerByName(u"ROAD"_s, false);
    road->Unbind();
    CVectorGeoLayer* good = MakeLayer(u"good/ROAD"_s, {{ATTRTYPE_STRING, u"A"_s}, {ATTRTYPE_INT, u"B"_s}, {ATTRTYPE_INT64, u"options"_s}});
    ASSERT_TRUE(road->CheckLayer(good));
    // The first call lists just another layer that is also named ROAD, taken before "good" was
    // made. It must leave the binding alone, so the match is by the bound layer and not by name.
    CGeoLayersArray closing;
    closing.append(last);
    EXPECT_FALSE(road->OnLayersClosed(&closing));
    closing.append(good);
    EXPECT_TRUE(road->OnLayersClosed(&closing));
    EXPECT_EQ(road->GetBoundLayerUID(), -1);
}

TEST_F(LayerTest, CreateLayerHasTheSchemaColumns)
{
    // The type has two attributes but the layer gets three columns: CreateLayer appends "options"
    // as a 64-bit integer after the last attribute, the place and type that CheckLayer demands.
    TP_Layer* road = Type(u"ROAD"_s);
    CGeoProjectionNamed cs;
    // EPSG 28407 is a Gauss-Kruger system, so the projection type read from the layer further down
    // shows that CreateLayer passed the given system on.
    ASSERT_TRUE(cs.InitFromEPSG(28407));
    ASSERT_TRUE(road->CreateLayer(folder, &cs));
    CVectorGeoLayer* layer = road->GetLayer();
    ASSERT_TRUE(layer);
    EXPECT_TRUE(Exists(u"ROAD.geoind"_s) && Exists(u"ROAD.geotab"_s) && Exists(u"ROAD.geomap"_s));
    const CAttrsDescription& d = layer->m_attrDescription;
    ASSERT_EQ(d.GetFieldsCount(), 3);
    EXPECT_EQ(d.GetField(0).m_type, ATTRTYPE_STRING);
    EXPECT_EQ(d.GetField(1).m_type, ATTRTYPE_INT);
    EXPECT_EQ(d.GetField(2).m_name, u"options"_s);
    EXPECT_EQ(d.GetField(2).m_type, ATTRTYPE_INT64);
    EXPECT_EQ(d.GetField(2).m_description, u"Включение необязательных полей"_s);
    EXPECT_EQ(layer->m_projection.m_type, CGeoProjection::eGaussKruger);
    // Creation and check must agree: a change to the columns made by one without the other fails
    // here.
    EXPECT_TRUE(road->CheckLayer(layer));
}

TEST_F(LayerTest, OptionBitsAreSetAndClearedAlone)
{
    QString schema = u"<Layers><Layer name=\"WIDE\" gType=\"7\">"_s;
    // Makes F0 to F65, two more attributes than a 64-bit mask has bits, with F1 as the one
    // required attribute. Bits follow the index in the type and required attributes count too, so
    // F40 has bit 40 and not 39.
    for (int i = 0; i < 66; ++i)
        schema += u"<Attribute name=\"F%1\" type=\"INT\" minOccurs=\"%2\" minLength=\"-1\" maxLength=\"-1\"/>"_s.arg(i).arg(i == 1 ? 1 : 0);
    schema += u"</Layer></Layers>"_s;
    // The list holds raw pointers, so the types of SetUp are deleted before it is cleared. After
    // the new load types[0] is then WIDE.
    for (TP_Layer* t : types) delete t;
    types.clear();
    LoadTypes(schema);
    TP_Layer* wide = types[0];
    ASSERT_TRUE(wide->CreateLayer(folder, nullptr));
    CVectorGeoLayer* layer = wide->GetLayer();
    CVectorObjIndex* object = AddObject(layer, CVectorPrimitive::TYPE_POLYLINE, {{0, 0}, {1, 1}});
    ASSERT_TRUE(object);
    auto options = [&] {
        // Starting from -1 keeps a read that fails from passing as an empty mask. The unsigned
        // result lets bit 63 be compared as a plain bit and not as a sign.
        int64_t v = -1;
        EXPECT_TRUE(wide->GetEnabledFiledsValue(object, v));
        return uint64_t(v);
    };
    EXPECT_EQ(options(), 0u);
    const TP_Attribute* a40 = wide->m_attributes[40];
    const TP_Attribute* a63 = wide->m_attributes[63];
    struct SStep {
        const TP_Attribute* attribute;
        bool on;
        uint64_t expected;
    };
    // Bits 40 and 63 are set in turn, then 40 is cleared while 63 must stay. Clearing 40 a second
    // time changes nothing, which a toggle would get wrong by setting it again.
    const SStep steps[] = {
        {a40, true, uint64_t(1) << 40},
        {a63, true, (uint64_t(1) << 40) | (uint64_t(1) << 63)},
        {a40, false, uint64_t(1) << 63},
        {a40, false, uint64_t(1) << 63},
        {a63, false, 0},
    };
    for (const SStep& s : steps) {
        ASSERT_TRUE(wide->SetAttributeEnabled(object, s.attribute, s.on));
        EXPECT_EQ(options(), s.expected);
        int position = -1;
        // The mask goes in as a signed number, which is negative once bit 63 is set. The attribute
        // must still be found on, with position 63.
        EXPECT_EQ(wide->IsAttributeEnabled(s.attribute, int64_t(options()), &position), s.on || (s.attribute == a63 && (options() >> 63)));
        EXPECT_EQ(position, s.attribute == a40 ? 40 : 63);
    }
    // A required attribute is always on; those past bit 63 have no bit; unknown ones none at all.
    EXPECT_TRUE(wide->IsAttributeEnabled(wide->m_attributes[1], 0));
    // Index 64 is the first without a bit, and shifting a 64-bit value by 64 is undefined in C++.
    // So setting it is refused, and it reads as off even with a mask of -1, where all the bits are
    // set.
    EXPECT_FALSE(wide->SetAttributeEnabled(object, wide->m_attributes[64], true));
    EXPECT_FALSE(wide->IsAttributeEnabled(wide->m_attributes[64], -1));
    TP_Attribute stranger;
    // Starts at 0 so that the -1 expected afterwards proves that the call wrote it.
    int position = 0;
    EXPECT_FALSE(wide->IsAttributeEnabled(&stranger, -1, &position));
    EXPECT_EQ(position, -1);
    EXPECT_EQ(options(), 0u);
}

TEST_F(LayerTest, EnableConditionsAndObjectType)
{
    for (TP_Layer* t : types) delete t;
    types.clear();
    LoadTypes(uR"(<Layers><Layer name="ROAD" gType="2">
<Attribute name="STATUS" type="INT" minOccurs="1" minLength="-1" maxLength="-1"/>
<Attribute name="X" type="STRING" minOccurs="0" minLength="-1" maxLength="-1"/>
<Attribute name="Y" type="STRING" minOccurs="1" minLength="-1" maxLength="-1"/>
<Attribute name="Z" type="STRING" minOccurs="0" minLength="-1" maxLength="-1"/>
</Layer></Layers>)"_s);
    // X has to be on when STATUS is 1 or 2, Y carries a condition although it is required, and Z
    // depends on a column that the layer does not have, with the marker text itself as the value
    // to match.
    zptest::WriteFile(folder + u"names.xml"_s, zptest::Utf16Le(uR"(<Layers><Layer name="ROAD">
<Attr name="X" enable="STATUS=1,2"/><Attr name="Y" enable="STATUS=2"/><Attr name="Z" enable="NOPE=<< Column not found >>"/>
</Layer></Layers>)"_s));
    // Names are applied to types already in the list, so the schema has to be loaded first. An
    // empty text means success.
    ASSERT_EQ(TP_Layer::ApplyNames(folder + u"names.xml"_s, types), QString());
    TP_Layer* road = types[0];
    ASSERT_TRUE(road->CreateLayer(folder, nullptr));
    CVectorGeoLayer* layer = road->GetLayer();
    CVectorObjIndex* line = AddObject(layer, CVectorPrimitive::TYPE_POLYLINE, {{0, 0}, {1, 1}});
    CVectorObjIndex* area = AddObject(layer, CVectorPrimitive::TYPE_POLYGON, {{0, 0}, {1, 0}, {1, 1}});
    // ROAD has gType 2, which admits the polyline and refuses the polygon.
    EXPECT_EQ(road->CheckObjectType(line), QString());
    EXPECT_EQ(road->CheckObjectType(area), u"Не соответствует тип графического объекта"_s);

    const TP_Attribute* x = road->FindAttribute(u"X"_s);
    const TP_Attribute* y = road->FindAttribute(u"Y"_s);
    const TP_Attribute* z = road->FindAttribute(u"Z"_s);
    const QString must = u"Поле X должно быть включено"_s;
    struct SCase {
        const char16_t* status;
        const TP_Attribute* attribute;
        // The mask is passed in by the caller and not read from the object, so a row can try a
        // mask that was never stored. For X at index 1 the bit is 1 << 1 = 2.
        int64_t options;
        QString message;
    };
    const SCase cases[] = {
        {u"2", x, 0, must},
        {u"1", x, 0, must},
        {u"2", x, 2, {}},   // its bit (position 1) is set
        {u"3", x, 0, {}},   // no condition holds
        {u"", x, 0, {}},
        {u"2", y, 0, {}},   // required
        {u"7", z, 0, u"Поле Z должно быть включено"_s},  // a column the layer lacks reads as its marker
    };
    for (const SCase& c : cases) {
        // All rows write to the same line object, so STATUS is replaced each time. An empty text
        // is accepted for this INT column as well and then meets no condition.
        EXPECT_EQ(road->SetAttrValue(line, QString::fromUtf16(c.status), road->FindAttribute(u"STATUS"_s)), QString());
        EXPECT_EQ(road->CheckEnableConditions(line, c.attribute, c.options), c.message)
            << QString::fromUtf16(c.status).toStdString() << " " << c.attribute->m_name.toStdString();
    }
}

TEST_F(LayerTest, ConvertLayerKeepsObjectsAndOldFiles)
{
    TP_Layer* road = Type(u"ROAD"_s);
    // Column X is unknown to the type, and A and B sit one place later than in the schema. Values
    // must therefore be carried over by column name: A moves from index 1 to 0, B from 2 to 1, and
    // X is dropped.
    CVectorGeoLayer* old = MakeLayer(u"ROAD"_s, {{ATTRTYPE_STRING, u"X"_s}, {ATTRTYPE_STRING, u"A"_s}, {ATTRTYPE_INT, u"B"_s}});
    ASSERT_TRUE(old);
    CVectorObjIndex* both = AddObject(old, CVectorPrimitive::TYPE_POLYLINE, {{0, 0}, {5, 5}}, true, 3);
    ASSERT_TRUE(old->AttrSetAsString(both, 0, u"x"_s, nullptr, nullptr));
    ASSERT_TRUE(old->AttrSetAsString(both, 1, u"Дорога"_s, nullptr, nullptr));
    ASSERT_TRUE(old->AttrSetAsInt64(both, 2, 12, nullptr, nullptr));
    AddObject(old, CVectorPrimitive::TYPE_POLYLINE, {{1, 1}, {2, 3}}, false, 5);  // geometry only
    CVectorObjIndex* rowOnly = nullptr;
    // Inserts a record with attributes but no geometry under UID 9. The four records cover both
    // parts, geometry alone, attributes alone and a deleted one, which must not come back.
    ASSERT_EQ(old->InsertGeoObject(nullptr, true, nullptr, &rowOnly, 9), nullptr);
    ASSERT_TRUE(old->AttrSetAsString(rowOnly, 1, u"без геометрии"_s, nullptr, nullptr));
    CVectorObjIndex* gone = AddObject(old, CVectorPrimitive::TYPE_POLYLINE, {{1, 1}, {2, 2}}, true, 11);
    ASSERT_EQ(old->DeleteRecord(gone, nullptr, nullptr), nullptr);
    Save(old);
    // The failed check is also what binds the type to the old layer, and ConvertLayer, which takes
    // no layer argument, depends on that binding.
    EXPECT_FALSE(road->CheckLayer(old));

    ASSERT_TRUE(road->ConvertLayer());
    // The old files are kept under the name with a leading underscore, while the new layer takes
    // over the old path. The backup is not left open in gis.
    for (const char16_t* ext : {u".geoind", u".geotab", u".geomap"}) EXPECT_TRUE(Exists(u"_ROAD"_s + QString::fromUtf16(ext)));
    CVectorGeoLayer* layer = road->GetLayer();
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->GetStoragePath(), folder + u"ROAD"_s);
    EXPECT_EQ(gis->GetVectorLayerByName(u"_ROAD"_s, false), nullptr);
    EXPECT_EQ(Uids(layer), (std::vector<int64_t>{3, 5, 9}));
    CVectorObjIndex* e3 = layer->GetObjectById(3);
    EXPECT_EQ(layer->AttrGetAsString(e3, u"A"_s), u"Дорога"_s);
    EXPECT_EQ(layer->AttrGetAsInt64(e3, u"B"_s), 12);
    // The geometry has to be loaded before m_object is read on the next line.
    ASSERT_EQ(layer->LoadObject(e3, 3), nullptr);
    EXPECT_EQ(e3->m_object->m_primitives[0].m_points[1].x, 5);
    CVectorObjIndex* e5 = layer->GetObjectById(5);
    EXPECT_TRUE(e5->HasGeometry());
    EXPECT_FALSE(e5->HasAttributes());
    CVectorObjIndex* e9 = layer->GetObjectById(9);
    EXPECT_FALSE(e9->HasGeometry());
    EXPECT_EQ(layer->AttrGetAsString(e9, u"A"_s), u"без геометрии"_s);
    // New objects take UIDs past every old one.
    int64_t next = 0;
    // The bound is 9, the highest UID carried over. The deleted 11 is not required to count.
    ASSERT_EQ(gis->GetVectorLoader()->GetNewObjectUID(layer, &next, 1), nullptr);
    EXPECT_GT(next, 9);
}

TEST_F(LayerTest, ConvertLayerThatCannotGoOnLeavesTheLayerAsItWas)
{
    TP_Layer* road = Type(u"ROAD"_s);
    CVectorGeoLayer* old = MakeLayer(u"ROAD"_s, {{ATTRTYPE_STRING, u"A"_s}});
    AddObject(old, CVectorPrimitive::TYPE_POLYLINE, {{0, 0}, {5, 5}}, true, 4);
    Save(old);
    ASSERT_FALSE(road->CheckLayer(old));

    // The third rename fails: the two made are undone and the layer opens again.
    plat::SetFileFaultHook([](const plat::SFileOpInfo& op) {
        // The match is on the target name, so moving the third file to _ROAD.geomap fails while
        // renames back to ROAD.* still go through and the undo can work.
        return op.op == plat::FileOp::Rename && op.to.endsWith(u"_ROAD.geomap"_s) ? plat::FileFault::Error
                                                                                : plat::FileFault::None;
    });
    messages.clear();
    EXPECT_FALSE(road->ConvertLayer());
    plat::SetFileFaultHook(nullptr);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(u"ROAD"_s)) << messages[0].toStdString();
    for (const char16_t* ext : {u".geoind", u".geotab", u".geomap"}) {
        EXPECT_FALSE(Exists(u"_ROAD"_s + QString::fromUtf16(ext)));
        EXPECT_TRUE(Exists(u"ROAD"_s + QString::fromUtf16(ext)));
    }
    // The layer was closed for the renames and opened again, so it is looked up by name and not
    // reached through "old". The type is bound to the reopened layer and still in error, as before
    // the call.
    CVectorGeoLayer* back = gis->GetVectorLayerByName(u"ROAD"_s, false);
    ASSERT_TRUE(back);
    EXPECT_EQ(Uids(back), (std::vector<int64_t>{4}));
    EXPECT_EQ(back->m_attrDescription.GetFieldsCount(), 1);
    EXPECT_EQ(road->GetBoundLayerUID(), back->m_uid);
    EXPECT_EQ(road->GetError(), u"Количество фактических полей меньше количества необходимых"_s);

    // Cancel to the save question: the layer stays open, nothing is renamed or created.
    AddObject(back, CVectorPrimitive::TYPE_POLYLINE, {{0, 0}, {1, 5}});
    // The object just added is unsaved, so closing the layer for conversion asks a question, and
    // this is the answer it gets.
    answers = {plat::IDCANCEL};
    EXPECT_FALSE(road->ConvertLayer());
    // Getting the same pointer shows that the layer was never closed, and both objects, the
    // unsaved one included, are still in it.
    EXPECT_EQ(gis->GetVectorLayerByName(u"ROAD"_s, false), back);
    EXPECT_FALSE(Exists(u"_ROAD.geoind"_s));
    EXPECT_EQ(Uids(back).size(), 2u);
}

// Adds the task object that makes sure a type has its layer, with the folder dialog and the
// question about an existing layer replaced by functions that count or record the call and return
// what the test's fields hold.
class EnsureLayerTest : public LayerTest {
protected:
    void SetUp() override
    {
        LayerTest::SetUp();
        if (HasFatalFailure()) return;
        tasks = std::make_unique<CTPLayerTasks>(gis.get(), &types, nullptr);
        // An empty browseTo makes the dialog fail. The error text is set apart from that result,
        // so a test can choose what EnsureLayer hands on.
        tasks->m_questions.browseForFolder = [this](QString& out, QString& error) {
            ++browsed;
            out = browseTo;
            error = browseError;
            return !browseTo.isEmpty();
        };
        tasks->m_questions.askLayerExists = [this](const QString& name) {
            asked << name;
            return answer;
        };
    }
    // A stored ROAD layer with one object; right or wrong structure.
    void StoredRoad(bool right)
    {
        // The wrong variant has one column where the type needs two, so the error to expect is the
        // one about the count, which comes before any look at the column's type.
        CVectorGeoLayer* l = right ? MakeLayer(u"ROAD"_s, {{ATTRTYPE_STRING, u"A"_s}, {ATTRTYPE_INT, u"B"_s}, {ATTRTYPE_INT64, u"options"_s}})
                                   : MakeLayer(u"ROAD"_s, {{ATTRTYPE_INT, u"A"_s}});
        AddObject(l, CVectorPrimitive::TYPE_POLYLINE, {{0, 0}, {1, 1}});
        Save(l);
        // Closing leaves the layer on disk alone, so EnsureLayer has to find it by its files and
        // not among the open layers.
        ASSERT_TRUE(gis->DoCloseLayer(l, false));
    }
    std::unique_ptr<CTPLayerTasks> tasks;
    QString browseTo, browseError;
    int browsed = 0;
    int answer = CTPLayerTasks::ID_CANCEL;
    QStringList asked;
};

TEST_F(EnsureLayerTest, FolderAndCreation)
{
    TP_Layer* road = Type(u"ROAD"_s);
    TP_Layer* zone = Type(u"ZONE"_s);
    QString error;
    // browseTo is still empty, so the dialog fails and its text must come out as the error of
    // EnsureLayer. This call is the first of the two that "browsed" counts below.
    browseError = u"GetDisplayName"_s;
    EXPECT_FALSE(tasks->EnsureLayer(road, nullptr, error));
    EXPECT_EQ(error, u"GetDisplayName"_s);
    browseTo = folder;
    browseError.clear();
    // The new layer is shown on the first map, under the type's view name.
    std::unique_ptr<CPlainMap> map(gis->CreatePlainMap(new CMapSettings, u"Карта"_s));
    ASSERT_TRUE(tasks->EnsureLayer(road, nullptr, error));
    EXPECT_EQ(browsed, 2);
    ASSERT_TRUE(road->GetLayer());
    ASSERT_EQ(map->GetLayersCount(), 1);
    auto* shown = dynamic_cast<CVectorMapLayer*>(map->GetLayer(0));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->m_name, road->GetViewName());
    EXPECT_EQ(shown->m_vectorLayer, road->GetLayer());
    EXPECT_TRUE(asked.isEmpty());
    // Bound already: nothing asked; the next type finds the folder of the bound one.
    ASSERT_TRUE(tasks->EnsureLayer(road, nullptr, error));
    // The folder comes from the layer bound to ROAD, so the dialog count stays at 2 and ZONE is
    // created next to it.
    ASSERT_TRUE(tasks->EnsureLayer(zone, nullptr, error));
    EXPECT_EQ(browsed, 2);
    EXPECT_EQ(zone->GetLayer()->GetStoragePath(), folder + u"ZONE"_s);
    EXPECT_EQ(map->GetLayersCount(), 2);
    map.reset();
}

TEST_F(EnsureLayerTest, AnswersToTheExistingLayerQuestion)
{
    TP_Layer* road = Type(u"ROAD"_s);
    browseTo = folder;
    QString error;
    struct SCase {
        bool rightStructure;
        int answer;
        // The result and the binding are separate: a question closed another way gives true with
        // no layer bound, so a caller must still look at GetLayer.
        bool result;
        bool bound;
        size_t objects;  // in the layer at the path afterwards
        QString error;
    };
    // Open binds a layer with the right structure and fails with the check's text on a wrong one.
    // Cancel fails without a text. Overwrite leaves a new layer at the path, which is why its
    // object count falls from 1 to 0.
    const SCase cases[] = {
        {true, CTPLayerTasks::ID_OPEN, true, true, 1, {}},
        {false, CTPLayerTasks::ID_OPEN, false, false, 1, u"Количество фактических полей меньше количества необходимых"_s},
        {false, CTPLayerTasks::ID_CANCEL, false, false, 1, {}},
        {false, 2, true, false, 1, {}},  // the question closed another way
        {false, CTPLayerTasks::ID_OVERWRITE, true, true, 0, {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.answer);
        // Runs from the last index down, because closing a layer takes it out of the list that is
        // being walked.
        for (int i = gis->GetLayersCount() - 1; i >= 0; --i) gis->DoCloseLayer(gis->GetLayer(i), false);
        road->Unbind();
        StoredRoad(c.rightStructure);
        answer = c.answer;
        asked.clear();
        EXPECT_EQ(tasks->EnsureLayer(road, nullptr, error), c.result);
        EXPECT_EQ(asked, QStringList{u"ROAD"_s});
        // The variable is not reset between rows, so the empty text expected after the failed open
        // shows that EnsureLayer clears it.
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(road->GetLayer() != nullptr, c.bound);
        CVectorGeoLayer* at = nullptr;
        // Opened by path, because in three of the rows the type has no layer to ask.
        ASSERT_EQ(gis->OpenVectorLayer(CVectorLayerStorageFile(folder + u"ROAD"_s), &at), nullptr);
        EXPECT_EQ(Uids(at).size(), c.objects);
    }
}

TEST_F(EnsureLayerTest, OverwriteOverAnOpenLayerWhoseCloseIsRefused)
{
    TP_Layer* road = Type(u"ROAD"_s);
    browseTo = folder;
    StoredRoad(false);
    CVectorGeoLayer* open = nullptr;
    ASSERT_EQ(gis->OpenVectorLayer(CVectorLayerStorageFile(folder + u"ROAD"_s), &open), nullptr);
    AddObject(open, CVectorPrimitive::TYPE_POLYLINE, {{0, 0}, {2, 2}});  // unsaved: closing asks
    answer = CTPLayerTasks::ID_OVERWRITE;
    answers = {plat::IDCANCEL};
    QString error;
    EXPECT_FALSE(tasks->EnsureLayer(road, nullptr, error));
    // A refused close must leave everything as it was: the same layer open, the stored and the
    // unsaved object in it, its single column, and the type unbound.
    EXPECT_EQ(gis->GetVectorLayerByName(u"ROAD"_s, false), open);
    EXPECT_EQ(Uids(open).size(), 2u);
    EXPECT_EQ(open->m_attrDescription.GetFieldsCount(), 1);
    EXPECT_EQ(road->GetBoundLayerUID(), -1);

    // Answered No: the layer closes without saving and is overwritten.
    answers = {plat::IDNO};
    ASSERT_TRUE(tasks->EnsureLayer(road, nullptr, error));
    CVectorGeoLayer* layer = road->GetLayer();
    ASSERT_TRUE(layer);
    // "answer" is still Overwrite from the first call, so neither the stored nor the unsaved
    // object survives and the columns are those of the type.
    EXPECT_TRUE(Uids(layer).empty());
    EXPECT_EQ(layer->m_attrDescription.GetFieldsCount(), 3);
}

}  // namespace
