// The style table: its file form (damaged ones too), the scoring of items and the style given to
// an object with the catalog styles it refers to.
#include "ZoneplanTestSupport.h"

#include "foundation/resource/ResourceModule.h"
#include "model/objects/VectorObject.h"
#include "plugins/zoneplan/StyleTable.h"
#include "plugins/zoneplan/ZoneplanApp.h"
#include "render/styles/StyleCatalogElement.h"

#include <QUuid>
#include <QtEndian>
#include <cstring>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

using Item = CTPStyleTable::SStyleItem;

// Builds a GUID that is the same on every run and depends on n alone, so a test can name a style
// by a small number. Guid(1) and Guid(2) differ just in the first field of the QUuid.
GUID Guid(int n)
{
    const QUuid u(uint(n), 0x1234, 0x5678, 1, 2, 3, 4, 5, 6, 7, 8);
    GUID g;
    // The memcpy below writes 16 bytes into g. With a GUID of another size it would leave a part
    // unset or run past the end, so the build stops here instead.
    static_assert(sizeof(GUID) == 16);
    std::memcpy(&g, &u, 16);
    return g;
}

// An empty classId, status or regStatus list sets no condition on its column. A column in others
// is stricter: with an empty value list it keeps the item from winning, as the scoring cases show.
// Each pair in others becomes an SOtherColumn of its own, in the given order.
std::unique_ptr<Item> MakeItem(const QString& layer, int mask, QStringList classId, QStringList status,
                               QStringList regStatus = {}, std::vector<std::pair<QString, QStringList>> others = {})
{
    auto item = std::make_unique<Item>();
    item->layerName = layer;
    item->typeMask = mask;
    item->classId = std::move(classId);
    item->status = std::move(status);
    item->regStatus = std::move(regStatus);
    for (auto& [column, values] : others) {
        auto c = std::make_unique<Item::SOtherColumn>();
        c->column = column;
        c->values = values;
        item->others.push_back(std::move(c));
    }
    return item;
}

// Two symbols, a line and a fill.
void FillCatalog(CStyleCatalog& catalog)
{
    catalog.m_name = u"Таблица"_s;
    catalog.m_guid = Guid(100);
    for (int i = 0; i < 2; ++i) {
        auto* s = new CStyleCatalogElementSymbol;
        s->m_name = u"Знак %1"_s.arg(i);
        // The sizes 4 and 5 differ so that a copied symbol shows which of the two it came from.
        s->m_width = s->m_height = 4 + i;
        // Index -1 adds a new symbol. The GUID is written after the call, so the known value
        // stands whatever the call itself puts there.
        catalog.UpdateSymbolStyle(-1, s, true);
        s->m_guid = Guid(1 + i);
    }
    // The import returns null when it succeeds. On failure the ASSERT returns before
    // GetLineStyle(0) is used on a catalog without a line. It leaves this helper alone, not the
    // calling test, and it compiles only because the helper returns void.
    ASSERT_EQ(catalog.ImportLineStylesFromString(u"Begin (1, \"Линия\"); LineWidth (1); DrawLine; End;"_s, false), nullptr);
    catalog.GetLineStyle(0)->m_guid = Guid(10);
    auto* f = new CStyleCatalogElementFill;
    f->m_name = u"Заливка"_s;
    catalog.UpdateFillStyle(-1, f, true);
    f->m_guid = Guid(20);
}

// Gives each test two created layers, Heritage and BARE. Load sends items through a file into
// table, Object adds an object to a layer, and Winner or ApplyStyle then runs the table on that
// object. Load has to come before Winner, because table is null until then.
class StyleTableTest : public zptest::Fixture {
protected:
    void SetUp() override
    {
        zptest::Fixture::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so it is checked here
        // before the types are loaded.
        if (HasFatalFailure()) return;
        // Heritage has the three columns that items have lists for, plus hist_cat in lower case
        // for the tests of other columns. BARE has STATUS alone, which lets a case ask for a
        // CLASSID the layer lacks.
        LoadTypes(uR"(<Layers><Layer name="Heritage" gType="7">
<Attribute name="CLASSID" type="STRING" minOccurs="0" minLength="-1" maxLength="-1"/>
<Attribute name="STATUS" type="STRING" minOccurs="0" minLength="-1" maxLength="-1"/>
<Attribute name="REG_STATUS" type="STRING" minOccurs="0" minLength="-1" maxLength="-1"/>
<Attribute name="hist_cat" type="STRING" minOccurs="0" minLength="-1" maxLength="-1"/>
</Layer><Layer name="BARE" gType="7"><Attribute name="STATUS" type="STRING" minOccurs="0" minLength="-1" maxLength="-1"/>
</Layer></Layers>)"_s);
        // Object and the style tests go through GetLayer() of a type, so each type needs its layer
        // before a test body starts.
        for (TP_Layer* t : types) ASSERT_TRUE(t->CreateLayer(folder, nullptr));
    }
    // The table of the items, written and read back.
    void Load(std::vector<std::unique_ptr<Item>> items)
    {
        CStyleCatalog catalog;
        FillCatalog(catalog);
        // WriteTable takes plain pointers. The items vector keeps owning the items and outlives
        // the write.
        std::vector<const Item*> list;
        for (auto& i : items) list.push_back(i.get());
        zptest::WriteFile(folder + u"table.bin"_s, CTPStyleTable::WriteTable(catalog, list));
        // A new table per call keeps the items of an earlier case out of the next one, since
        // ScoringOfItems calls Load many times in one test.
        table = std::make_unique<CTPStyleTable>();
        table->LoadStyleTable(folder + u"table.bin"_s);
        // An empty message means the file was read to its end without an error. The equal count
        // lets Winner's index be compared with the position in the list the test wrote.
        ASSERT_EQ(table->GetLoadMessage(), QString());
        ASSERT_EQ(table->GetItems().size(), items.size());
    }
    CVectorObjIndex* Object(TP_Layer* type, int kind, const std::vector<std::pair<QString, QString>>& values)
    {
        CVectorGeoLayer* layer = type->GetLayer();
        CVectorObjIndex* e = AddObject(layer, kind, {{0, 0}, {1, 0}, {1, 1}});
        // Columns that are not listed stay unset, and the cases use this to get an empty value.
        // EXPECT rather than ASSERT is needed here because the function returns a value.
        for (const auto& [column, value] : values) EXPECT_TRUE(layer->AttrSetAsString(e, column, value, nullptr, nullptr));
        return e;
    }
    // The index of the winning item, -1 for the default style.
    int Winner(TP_Layer* type, CVectorObjIndex* e)
    {
        // Compares by address, so ChooseStyle has to return a pointer to an item held by the
        // table. A pointer that is not among them, null included, ends as -1.
        const Item* w = table->ChooseStyle(type->GetName(), type->GetLayer(), e);
        for (size_t i = 0; i < table->GetItems().size(); ++i)
            if (table->GetItems()[i].get() == w) return int(i);
        return -1;
    }
    std::unique_ptr<CTPStyleTable> table;
};

// Each case writes a small table, adds one object and checks which item wins. An item is out when
// its layer name, type mask or a filled list does not fit. Among the rest the one with more
// matching lists wins, and the earlier one on a tie.
TEST_F(StyleTableTest, ScoringOfItems)
{
    using V = std::vector<std::pair<QString, QString>>;
    // Items have to give the layer name in upper case: the "layer name" case writes Heritage in
    // mixed case and gets the default style.
    const QString H = u"HERITAGE"_s;
    struct SCase {
        const char* what;
        // A function and not a ready list, because the cases are const and unique_ptr cannot be
        // copied. Each call makes the items anew.
        std::function<std::vector<std::unique_ptr<Item>>()> items;
        const char16_t* type;
        int kind;
        V values;
        int winner;
    };
    // An initializer list cannot hand over move-only values, so the fold pushes them one by one in
    // argument order. Called without arguments, it gives the empty vector of the "nothing" case.
    auto list = [](auto... items) {
        std::vector<std::unique_ptr<Item>> v;
        (v.push_back(std::move(items)), ...);
        return v;
    };
    // In "two lists beat one" the object has CLASSID A and STATUS 1: items 0 and 1 match one list
    // each, item 2 matches both and wins. In "type mask" kind 1 is not in mask 4 but is in mask 3
    // (1 + 2), so item 1 wins. In "absent STATUS excludes" CLASSID matches item 0, yet STATUS 1 is
    // not in its list, so the item without conditions wins.
    const SCase cases[] = {
        {"earlier of equal scores", [&] { return list(MakeItem(H, 1, {u"A"_s}, {}), MakeItem(H, 1, {}, {u"1"_s})); },
         u"Heritage", 1, V{{u"CLASSID"_s, u"A"_s}, {u"STATUS"_s, u"1"_s}}, 0},
        {"two lists beat one",
         [&] { return list(MakeItem(H, 1, {u"A"_s}, {}), MakeItem(H, 1, {}, {u"1"_s}), MakeItem(H, 1, {u"A"_s}, {u"1"_s})); },
         u"Heritage", 1, V{{u"CLASSID"_s, u"A"_s}, {u"STATUS"_s, u"1"_s}}, 2},
        {"empty value neutral", [&] { return list(MakeItem(H, 1, {u"A"_s}, {u"9"_s})); }, u"Heritage", 1,
         V{{u"STATUS"_s, u"9"_s}}, 0},
        {"absent STATUS excludes", [&] { return list(MakeItem(H, 1, {u"A"_s}, {u"2"_s}), MakeItem(H, 1, {}, {})); },
         u"Heritage", 1, V{{u"CLASSID"_s, u"A"_s}, {u"STATUS"_s, u"1"_s}}, 1},
        {"REG_STATUS counts", [&] { return list(MakeItem(H, 1, {u"A"_s}, {}), MakeItem(H, 1, {u"A"_s}, {}, {u"r"_s})); },
         u"Heritage", 1, V{{u"CLASSID"_s, u"A"_s}, {u"REG_STATUS"_s, u"r"_s}}, 1},
        {"exact values", [&] { return list(MakeItem(H, 1, {u"a"_s}, {})); }, u"Heritage", 1, V{{u"CLASSID"_s, u"A"_s}}, -1},
        {"type mask", [&] { return list(MakeItem(H, 4, {}, {}), MakeItem(H, 3, {}, {})); }, u"Heritage", 1, V{}, 1},
        {"layer name", [&] { return list(MakeItem(u"Heritage"_s, 1, {}, {}), MakeItem(u"BARE"_s, 1, {}, {})); },
         u"Heritage", 1, V{}, -1},
        {"missing CLASSID column", [&] { return list(MakeItem(u"BARE"_s, 1, {u"A"_s}, {}), MakeItem(u"BARE"_s, 1, {}, {u"1"_s})); },
         u"BARE", 1, V{{u"STATUS"_s, u"1"_s}}, 1},
        {"other column in upper case",
         [&] { return list(MakeItem(H, 1, {u"A"_s}, {}), MakeItem(H, 1, {}, {}, {}, {{u"HIST_CAT"_s, {u"3"_s, u"abc"_s}}})); },
         u"Heritage", 1, V{{u"CLASSID"_s, u"A"_s}, {u"hist_cat"_s, u"ABC"_s}}, 0},
        {"other column matches",
         [&] { return list(MakeItem(H, 1, {u"A"_s}, {}, {}, {{u"hist_cat"_s, {u"4"_s}}})); }, u"Heritage", 1,
         V{{u"CLASSID"_s, u"A"_s}, {u"hist_cat"_s, u"4"_s}}, 0},
        {"other column differs",
         [&] { return list(MakeItem(H, 1, {}, {}, {}, {{u"hist_cat"_s, {u"4"_s}}})); }, u"Heritage", 1,
         V{{u"hist_cat"_s, u"5"_s}}, -1},
        {"other column the layer lacks", [&] { return list(MakeItem(H, 1, {}, {}, {}, {{u"status_adm"_s, {u"1"_s}}})); },
         u"Heritage", 1, V{}, -1},
        {"other column without values", [&] { return list(MakeItem(H, 1, {}, {}, {}, {{u"hist_cat"_s, {}}})); },
         u"Heritage", 1, V{}, -1},
        {"nothing", [&] { return list(); }, u"Heritage", 1, V{}, -1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        Load(c.items());
        TP_Layer* type = Type(QString::fromUtf16(c.type));
        // Objects of earlier cases stay in the layer. That does no harm, as the choice is made for
        // the one object passed in.
        CVectorObjIndex* e = Object(type, c.kind, c.values);
        ASSERT_TRUE(e);
        EXPECT_EQ(Winner(type, e), c.winner);
    }
}

// Style values in an item are indexes into the table's own catalog. ApplyStyle has to bring the
// styles they refer to into the layer's catalog and leave the object with indexes that are valid
// there.
TEST_F(StyleTableTest, CatalogStylesAreCopiedOnceAndReused)
{
    auto item = MakeItem(u"HERITAGE"_s, 7, {}, {});
    item->style.m_pointType = 2;
    item->style.m_pointValue = 1;     // the table's second symbol
    item->style.m_lineType = 3;
    item->style.m_lineValue = 0;      // its line
    item->style.m_polyLineType = 3;
    item->style.m_polyLineValue = 7;  // not in the table: stays
    item->style.m_fillType = 5;
    item->style.m_fillValue = 0;
    // A plain colour refers to no catalog, so it should reach the object unchanged.
    item->style.m_pointForeground = 0xFF123456;
    std::vector<std::unique_ptr<Item>> items;
    items.push_back(std::move(item));
    Load(std::move(items));
    TP_Layer* type = Type(u"Heritage"_s);
    CVectorGeoLayer* layer = type->GetLayer();
    CStyleCatalog* own = layer->GetStyleCatalog();
    // The layer's catalog has a symbol of its own already.
    auto* mine = new CStyleCatalogElementSymbol;
    own->UpdateSymbolStyle(-1, mine, true);
    // This GUID differs from those of the table's symbols, so the symbol cannot be taken for one
    // of them. It holds index 0, and the copied symbol gets index 1.
    mine->m_guid = Guid(77);

    // The first round copies the styles. The second must find them again, so the expected counts
    // are the same in both: a second copy would give three symbols.
    for (int round = 0; round < 2; ++round) {
        CVectorObjIndex* e = Object(type, CVectorPrimitive::TYPE_POINT, {});
        table->ApplyStyle(type, e);
        const CVectorObjectStyle& s = e->m_object->m_style;
        EXPECT_EQ(s.m_pointForeground, 0xFF123456u);
        EXPECT_EQ(s.m_pointType, 2u);
        EXPECT_EQ(s.m_pointValue, 1u);
        EXPECT_EQ(s.m_lineValue, 0u);
        EXPECT_EQ(s.m_polyLineValue, 7u);
        EXPECT_EQ(s.m_fillValue, 0u);
        EXPECT_TRUE(e->m_flags & VOI_MAP_MODIFIED);
        // Two symbols are the layer's own one and the copied one. The table's first symbol is not
        // referred to and is not brought over. ASSERT is used because GetSymbolStyle(1) is
        // dereferenced after the loop.
        ASSERT_EQ(own->GetSymbolCount(), 2);
        EXPECT_EQ(own->GetLineCount(), 1);
        EXPECT_EQ(own->GetFillCount(), 1);
    }
    const CStyleCatalogElementSymbol* copied = own->GetSymbolStyle(1);
    EXPECT_EQ(std::memcmp(&copied->m_guid, &table->GetCatalog().GetSymbolStyle(1)->m_guid, sizeof(GUID)), 0);
    // Width 5 is 4 + 1, the table's second symbol.
    EXPECT_EQ(copied->m_width, 5);
    // The copy carries the GUID of the layer's catalog, not Guid(100) of the table it came from.
    EXPECT_EQ(std::memcmp(&copied->m_catalogGuid, &own->m_guid, sizeof(GUID)), 0);

    // Without a winner: the default style.
    CVectorObjIndex* bare = Object(Type(u"BARE"_s), CVectorPrimitive::TYPE_POINT, {});
    // A value unlike the default shows that ApplyStyle overwrites the style even when no item
    // fits.
    bare->m_object->m_style.m_pointForeground = 1;
    table->ApplyStyle(Type(u"BARE"_s), bare);
    EXPECT_TRUE(bare->m_object->m_style == CVectorObjectStyle());
}

TEST_F(StyleTableTest, DamagedTables)
{
    CStyleCatalog catalog;
    FillCatalog(catalog);
    auto a = MakeItem(u"A"_s, 1, {u"1"_s}, {u"2"_s}, {}, {{u"c"_s, {u"x"_s}}});
    auto b = MakeItem(u"B"_s, 2, {}, {});
    const QByteArray whole = CTPStyleTable::WriteTable(catalog, {a.get(), b.get()});
    const QByteArray catalogRecord = catalog.WriteToByteArray();
    // The file starts with a 4-byte catalog size, the catalog record and a 4-byte item count; the
    // items follow. The count is therefore at itemsAt - 4.
    const qsizetype itemsAt = 4 + catalogRecord.size() + 4;
    QByteArray itemA;
    a->Write(itemA);

    // An item whose style record is not 88 bytes is passed over by its rest size.
    QByteArray odd = whole.left(itemsAt - 4);
    // The count is raised to 3 for the extra item put in front. The length is given with each
    // literal because a zero byte would otherwise end the string.
    odd += QByteArray("\x03\0\0\0", 4);
    // The rest size 12 covers the 4-byte style size and the 8 bytes of the style. Skipping 12
    // bytes after the rest size lands on the first real item.
    odd += QByteArray("\x0C\0\0\0\x08\0\0\0", 8) + QByteArray(8, 'z');
    odd += whole.mid(itemsAt);

    // Returns a copy with four bytes replaced, so whole stays intact for the other cases.
    auto patched = [&](qsizetype at, uint32_t value) {
        QByteArray t = whole;
        qToLittleEndian(value, t.data() + at);
        return t;
    };
    const QString damaged = u"Ошибка чтения таблицы стилей"_s;
    struct SCase {
        const char* what;
        QByteArray bytes;
        size_t items;
        QString message;
    };
    // Items read before the damage are kept. With the count 0x7FFFFFFF both real items are read
    // before the data ends, and with 3 bytes cut off the first one remains. Within the first item
    // the style starts at offset 8 and takes 88 bytes, the length of the name is at 100, its one
    // UTF-16 character at 104 and the first list's count at 106.
    const SCase cases[] = {
        {"whole", whole, 2, {}},
        {"odd style size", odd, 2, {}},
        {"empty", QByteArray(), 0, damaged},
        {"catalog size past the end", patched(0, uint32_t(whole.size())), 0, damaged},
        {"no item count", whole.left(4 + catalogRecord.size()), 0, damaged},
        {"item count too big", patched(itemsAt - 4, 0x7FFFFFFF), 2, damaged},
        {"cut in the second item", whole.left(whole.size() - 3), 1, damaged},
        {"rest size past the end", patched(itemsAt, 0xFFFFFF), 0, damaged},
        {"string length past the end", patched(itemsAt + 8 + 88 + 4, 0x40000000), 0, damaged},
        {"list count past the end", patched(itemsAt + 8 + 88 + 4 + 4 + 2, 0x10000000), 0, damaged},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        zptest::WriteFile(folder + u"t.bin"_s, c.bytes);
        // Cleared for each case, so the check below also proves that damage is reported exactly
        // once and a good file not at all.
        messages.clear();
        CTPStyleTable t;
        t.LoadStyleTable(folder + u"t.bin"_s);
        EXPECT_EQ(t.GetItems().size(), c.items);
        EXPECT_EQ(t.GetLoadMessage(), c.message);
        EXPECT_EQ(messages, c.message.isEmpty() ? QStringList() : QStringList{c.message});
    }
    CTPStyleTable t;
    t.LoadStyleTable(folder + u"none.bin"_s);
    EXPECT_EQ(t.GetLoadMessage(), u"Ошибка открытия файла "_s + folder + u"none.bin"_s);

    // The first item read back field by field.
    zptest::WriteFile(folder + u"t.bin"_s, whole);
    // Loads into the object that has just failed to open a file, so an earlier failure must not
    // spoil a later load.
    t.LoadStyleTable(folder + u"t.bin"_s);
    ASSERT_EQ(t.GetItems().size(), 2u);
    const Item& r = *t.GetItems()[0];
    EXPECT_EQ(r.layerName, u"A"_s);
    EXPECT_EQ(r.typeMask, 1);
    EXPECT_EQ(r.classId, QStringList{u"1"_s});
    EXPECT_EQ(r.status, QStringList{u"2"_s});
    ASSERT_EQ(r.others.size(), 1u);
    EXPECT_EQ(r.others[0]->column, u"c"_s);
    EXPECT_EQ(t.GetCatalog().GetSymbolCount(), 2);
    EXPECT_EQ(t.GetCatalog().GetLineCount(), 1);
}

TEST_F(StyleTableTest, TableOfTheModule)
{
    CResourceModule resources(zoneplan::GetZoneplanResourceTables());
    CTPStyleTable own(&resources);
    // An empty path makes the table read itself from the resources of the module given to the
    // constructor.
    own.LoadStyleTable(QString());
    EXPECT_EQ(own.GetLoadMessage(), QString());
    EXPECT_EQ(own.GetItems().size(), 5u);
    EXPECT_EQ(own.GetItems()[0]->layerName, u"HERITAGE"_s);
    ASSERT_EQ(own.GetItems()[0]->others.size(), 1u);
    EXPECT_EQ(own.GetItems()[0]->others[0]->values, (QStringList{u"3"_s, u"4"_s, u"5"_s}));
    EXPECT_EQ(own.GetCatalog().GetLineCount(), 2);
    EXPECT_EQ(own.GetCatalog().GetSymbolCount(), 1);

    messages.clear();
    // Without a module there is nothing to read from: the load reports this and leaves the table
    // empty.
    CTPStyleTable none(nullptr);
    none.LoadStyleTable(QString());
    EXPECT_EQ(messages, QStringList{u"Ошибка доступа к ресурсам"_s});
    EXPECT_TRUE(none.GetItems().empty());
}

}  // namespace
