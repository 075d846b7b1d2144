// Styles over real objects and layers: the object record codec inside catalogs, symbols built
// from a layer, combined styles collected from and applied to objects, symbol extents.
#include "StyleTestSupport.h"
#include "model/ObjectTestSupport.h"

#include "model/objects/ObjectHooks.h"
#include "model/objects/VectorObject.h"
#include "platform/text/TextUtil.h"
#include "render/VectorRenderer.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleLayerLink.h"
#include "render/styles/UserStyleCatalogArray.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

#include <map>

using namespace styletest;

namespace {

// Layer catalogs and cell writes of the test layers.
std::map<CVectorGeoLayer*, CStyleCatalog*> g_catalogs;
// Holds the column and text of each UpdateCell call that really writes. SetUp empties it, because
// a global would otherwise carry writes from one test into the next.
std::vector<std::pair<int, QString>> g_writes;
int g_checks = 0;

// Catalog lookup handed to the style code. A layer that no test registered yields null; the map
// only points at catalogs that the test bodies own.
CStyleCatalog* LayerCatalog(CVectorGeoLayer* layer)
{
    auto it = g_catalogs.find(layer);
    return it == g_catalogs.end() ? nullptr : it->second;
}

// Plays the cell writer in two passes: with checkOnly it counts the call and turns down the text
// "bad", without it the pair is recorded. The accepted flag is set in the check pass only, and
// null tells the caller there was no error.
CGisError* UpdateCell(CVectorGeoLayer*, CVectorObject*, int column, const QString& text, bool checkOnly, bool* accepted,
                      void* source, CUndoInstance*)
{
    if (checkOnly) {
        ++g_checks;
        // Expected for checks only; a write may carry a source.
        EXPECT_EQ(source, nullptr);
        *accepted = text != u"bad";
    } else {
        g_writes.emplace_back(column, text);
    }
    return nullptr;
}

// Replaces text layout with a fixed box from (100,100) to (101,102), so a test can count layouts
// and recognise the result in an object's extent without depending on fonts.
class CCountingRenderer : public CVectorRenderer {
public:
    int m_calls = 0;
    CGisError* CalcTextPrimitive(CTextPrimitive* text) override
    {
        ++m_calls;
        text->m_x1 = 100;
        text->m_y1 = 100;
        text->m_x2 = 101;
        text->m_y2 = 102;
        return nullptr;
    }
};

class StyleObjectsTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The hooks are static, so what is installed here stays visible to every later test until
        // TearDown clears it.
        SStyleLayerLink::sm_getStyleCatalog = &LayerCatalog;
        SStyleLayerLink::sm_updateAttrValueAsString = &UpdateCell;
        g_writes.clear();
        g_checks = 0;
    }
    void TearDown() override
    {
        // By now the catalogs in the map, locals of the test body, are destroyed. The hooks go
        // first, so that nothing can look up a dead catalog during the rest of the teardown.
        SStyleLayerLink::sm_getStyleCatalog = nullptr;
        SStyleLayerLink::sm_updateAttrValueAsString = nullptr;
        g_catalogs.clear();
        EngineTest::TearDown();
    }

    // A polyline object of the layer with its entry's box set.
    CVectorObject* AddLine(CVectorGeoLayer* layer, int64_t uid, double x0, double y0, double x1, double y1)
    {
        CVectorObject* o = layer->CreateNewObject(uid, nullptr, CVectorObject::PART_MAP);
        EXPECT_NE(o, nullptr);
        o->CreatePrimitives(1);
        CVectorPrimitive& p = o->m_primitives[0];
        p.Initialize(CVectorPrimitive::TYPE_POLYLINE, 2, 1);
        p.m_points[0] = {x0, y0, 0, 0};
        p.m_points[1] = {x1, y1, 0, 0};
        // The box is derived from the points, so this has to follow their assignment.
        o->m_entry->CalcMinMax();
        return o;
    }
};

}  // namespace

// Reads a catalog written by the independent python writer through the object model's own codec,
// then demands the same bytes back and a deep copy of the symbol.
TEST_F(StyleObjectsTest, CatalogWithObjectRecordsOfTheObjectModel)
{
    // Object records inside the catalog are decoded through the registered codec, so the test
    // stops here if none is installed.
    ASSERT_NE(CStyleObjectCodec::Get(), nullptr);
    const QByteArray oracle = OracleFile("catalog.bin");
    CStyleCatalog c;
    const char* cur = oracle.constData();
    ASSERT_EQ(c.ReadFromBuffer(cur, oracle.constData() + oracle.size()), nullptr);
    const CStyleCatalogElementSymbol* s = c.GetSymbolStyle(0);
    ASSERT_EQ(s->m_objects.size(), 1u);
    EXPECT_EQ(s->m_objects[0]->m_uid, 77);
    EXPECT_EQ(s->m_objects[0]->GetPrimitivesCount(), 1);
    EXPECT_DOUBLE_EQ(s->m_margins.m_right, 5.85 / 10);
    EXPECT_DOUBLE_EQ(s->m_margins.m_down, 4.35 / 8);
    // Compared as hex so that a mismatch prints readably.
    EXPECT_EQ(c.WriteToByteArray().toHex(), oracle.toHex());
    // Copies decode the objects afresh.
    std::unique_ptr<CStyleCatalogElement> copy(s->CreateCopy());
    auto* symbolCopy = static_cast<CStyleCatalogElementSymbol*>(copy.get());
    ASSERT_EQ(symbolCopy->m_objects.size(), 1u);
    // A different pointer with an equal value proves a deep copy: sharing one object would make
    // both symbols its owner.
    EXPECT_NE(symbolCopy->m_objects[0], s->m_objects[0]);
    EXPECT_EQ(*symbolCopy->m_objects[0], *s->m_objects[0]);
}

// Five lines go in and two come out. The frame, the deleted line and the one crossing the edge
// each break a different condition for being taken.
TEST_F(StyleObjectsTest, SymbolFromMapTakesObjectsStrictlyInside)
{
    auto layer = MakeLayer(true, false);
    AddLine(layer.get(), 5, 1, 1, 2, 2);     // inside
    AddLine(layer.get(), 3, 0, 0, 10, 10);   // the frame: touches the rectangle
    AddLine(layer.get(), 4, 3, 3, 4, 5);     // inside
    CVectorObject* gone = AddLine(layer.get(), 6, 2, 2, 3, 3);
    // Its box (2,2)-(3,3) is well inside, so only the deleted flag can keep it out.
    gone->m_entry->m_flags |= VOI_MAP_DELETED;
    AddLine(layer.get(), 7, 5, 5, 12, 6);    // crosses the edge
    const GUID catalogGuid = plat::CreateGuid();
    std::unique_ptr<CStyleCatalogElementSymbol> s(__createVectorSymbolFromMap(
        layer.get(), {0, 0}, {10, 10}, {10, 10}, {5, 5}, 0xFFFF0000, 0xFF0000FF, QStringLiteral("Знак"),
        QStringLiteral("Стандартная библиотека"), catalogGuid));
    ASSERT_EQ(s->m_objects.size(), 2u);
    // Object 5 was added before object 4, so this order can't come from insertion.
    EXPECT_EQ(s->m_objects[0]->m_uid, 4);  // UID order
    EXPECT_EQ(s->m_objects[1]->m_uid, 5);
    // The symbol outlives its source layer, so its objects must hold neither attributes nor a
    // pointer back to the layer.
    EXPECT_EQ(s->m_objects[0]->m_attributes, nullptr);
    EXPECT_EQ(s->m_objects[0]->m_layer, nullptr);
    EXPECT_EQ(s->m_catalogGuid, catalogGuid);
    EXPECT_FALSE(plat::IsNullGuid(s->m_guid));
    EXPECT_EQ(s->m_keyColor2, 0xFF0000FFu);
    // Box (1,1)-(4,5) around (5,5): left 4, down 4; m = 0.8.
    EXPECT_DOUBLE_EQ(s->m_margins.m_left, (8 + 0.8) / 10);
    // The box ends at x = 4 and y = 5, not beyond the centre (5,5), so right and up keep only the
    // pad: 0.8 / 10 = 0.08. On the left the distance 4 counts twice, as 8, which gives 0.88.
    EXPECT_DOUBLE_EQ(s->m_margins.m_right, 0.8 / 10);
    EXPECT_DOUBLE_EQ(s->m_margins.m_up, 0.8 / 10);

    // An empty rectangle: no objects, all margins 1.
    std::unique_ptr<CStyleCatalogElementSymbol> none(__createVectorSymbolFromMap(
        layer.get(), {0, 0}, {0, 0}, {1, 1}, {0, 0}, 0, 0, QString(), QString(), GUID()));
    EXPECT_TRUE(none->m_objects.empty());
    EXPECT_EQ(none->m_margins.m_left, 1.0);
    EXPECT_EQ(none->m_margins.m_up, 1.0);
}

// Follows a combined style the whole way: collected from an object of one layer, bound to the
// columns of another, then applied there. The symbol has to travel between the two layers'
// catalogs, since an index means nothing outside its own catalog.
TEST_F(StyleObjectsTest, CombinedStyleFromObjectsAppliedToAnotherLayer)
{
    auto from = MakeLayer(true, false);
    auto to = MakeLayer(true, true);
    CStyleCatalog fromCatalog, toCatalog;
    auto* symbol = new CStyleCatalogElementSymbol;
    symbol->m_guid = plat::CreateGuid();
    // The symbol is never deleted here and its GUID is read again at the end, so the catalog must
    // keep this very instance.
    fromCatalog.UpdateSymbolStyle(-1, symbol, true);
    g_catalogs[from.get()] = &fromCatalog;
    g_catalogs[to.get()] = &toCatalog;

    CVectorObject* a = from->CreateNewObject(1, nullptr, CVectorObject::PART_MAP);
    a->CreatePrimitives(2);
    a->m_primitives[0].Initialize(CVectorPrimitive::TYPE_POINT, 2, 0);
    a->m_primitives[1].InitializeForText();
    a->m_primitives[1].m_textPart->m_fontFace = QStringLiteral("Courier New");
    // Type 2 with value 0 selects the first symbol of the layer's own catalog, the one registered
    // above.
    a->m_style.m_pointType = 2;
    a->m_style.m_pointValue = 0;
    a->m_style.m_pointForeground = 0xFF00FF00;

    CVectorObjectStyleAdvanced s;
    s.AddObjectStyle(a);
    EXPECT_EQ(s.m_parts, 1u | 8u);
    // The index into the source catalog is not carried over: the type reads 255 and m_refs[0]
    // holds a copy of the symbol instead.
    EXPECT_EQ(s.m_pointType, 255u);
    ASSERT_TRUE(s.m_refs[0].m_copy);
    // One assignment per line. The target layer gets a column for "Name" but none for "bad", so
    // the second line has nowhere to go.
    s.m_assignText = QStringLiteral("Name=Точка\nbad=x");

    // The target layer's object: a point and a text, attributes with columns.
    CAttrField nameField;
    nameField.m_type = 5;
    nameField.m_name = QStringLiteral("Name");
    to->m_attrDescription.AddField(nameField);
    to->m_attrDescription.CountDispsAndSize();
    // Matches the assigned names with the layer's columns, so it must run after the field is added
    // and before ApplyStyle.
    EXPECT_TRUE(s.InitAttrsForLayer(to.get()));
    CVectorObject* b = to->CreateNewObject(9, nullptr, CVectorObject::PART_MAP | CVectorObject::PART_TAB);
    ASSERT_NE(b, nullptr);
    b->CreatePrimitives(2);
    b->m_primitives[0].Initialize(CVectorPrimitive::TYPE_POINT, 2, 0);
    b->m_primitives[1].InitializeForText();
    CCountingRenderer renderer;
    int token = 0;
    // True reports that something changed; the repeated call at the end returns false for the same
    // object.
    EXPECT_TRUE(s.ApplyStyle(b, &renderer, &token, nullptr));
    EXPECT_EQ(renderer.m_calls, 1);  // the font face changed
    EXPECT_EQ(b->m_primitives[1].m_textPart->m_fontFace, QStringLiteral("Courier New"));
    // Type 2 again, but the index now refers to the target catalog, which was empty before this
    // call.
    EXPECT_EQ(b->m_style.m_pointType, 2u);
    EXPECT_EQ(b->m_style.m_pointValue, 0u);
    EXPECT_EQ(b->m_style.m_pointForeground, 0xFF00FF00u);
    ASSERT_EQ(toCatalog.GetSymbolCount(), 1);
    // The copied symbol keeps its own GUID and records the source catalog's GUID as its origin.
    // That identity lets a second application find it instead of adding a duplicate.
    EXPECT_EQ(toCatalog.GetSymbolStyle(0)->m_guid, symbol->m_guid);
    EXPECT_EQ(toCatalog.GetSymbolStyle(0)->m_catalogGuid, fromCatalog.m_guid);
    // Only "Name" resolved; it was checked first and then written.
    EXPECT_EQ(g_checks, 1);
    ASSERT_EQ(g_writes.size(), 1u);
    EXPECT_EQ(g_writes[0].second, QStringLiteral("Точка"));
    // The box follows the laid-out text.
    EXPECT_EQ(b->m_entry->m_xmax, 101);

    // Applied again: nothing left to change, the catalog keeps one symbol.
    EXPECT_FALSE(s.ApplyStyle(b, &renderer, nullptr, nullptr));
    EXPECT_EQ(toCatalog.GetSymbolCount(), 1);
}

// Checks which catalog answers a margin request: type 1 reads the standard library and needs no
// layer, type 2 reads the catalog of the given layer.
TEST_F(StyleObjectsTest, SymbolExtentsForTheObjectModel)
{
    m_gis->CreateStandardStyleCatalog();
    CStyleCatalog* standard = m_gis->GetStandardStyleCatalog();
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(standard->m_name, QStringLiteral("Стандартная библиотека"));
    EXPECT_EQ(standard->m_guid, __GetStandardLibraryGuid());
    auto* symbol = new CStyleCatalogElementSymbol;
    // Differs from the default of 1.0 so that the two catalogs can be told apart by their answers.
    symbol->m_margins.m_left = 0.25;
    standard->UpdateSymbolStyle(-1, symbol, true);
    standard->m_modified = false;
    ASSERT_NE(SObjectModelHooks::sm_symbols, nullptr);
    SSymbolMargins m;
    EXPECT_TRUE(SObjectModelHooks::sm_symbols->GetSymbolMargins(1, nullptr, 0, m));
    EXPECT_EQ(m.m_left, 0.25);
    // The library holds one symbol, so index 1 is out of range and the lookup fails.
    EXPECT_FALSE(SObjectModelHooks::sm_symbols->GetSymbolMargins(1, nullptr, 1, m));
    auto layer = MakeLayer();
    CStyleCatalog own;
    own.UpdateSymbolStyle(-1, new CStyleCatalogElementSymbol, false);
    g_catalogs[layer.get()] = &own;
    EXPECT_TRUE(SObjectModelHooks::sm_symbols->GetSymbolMargins(2, layer.get(), 0, m));
    // The default margin replaces the 0.25 left in m by the earlier call, so the answer came from
    // the layer's catalog.
    EXPECT_EQ(m.m_left, 1.0);
    m_gis->ReleaseStyleCatalogs();
    // Releasing the catalogs must also withdraw the hook, or the object model would go on asking
    // destroyed catalogs.
    EXPECT_EQ(SObjectModelHooks::sm_symbols, nullptr);
}
