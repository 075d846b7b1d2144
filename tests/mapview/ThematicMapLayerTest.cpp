// Thematic entries: the class choice as one table, the "Layer" element with its elements read
// back, the reading rules of missing parts, and copies.
#include "core/GisFrameXMLParams.h"
#include "foundation/xml/XmlNode.h"
#include "layers/Value.h"
#include "mapview/ThematicMapLayer.h"
#include "model/ObjectTestSupport.h"
#include "render/VectorRenderer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Thematic entries are checked in two ways: by calling FindElement and ApplyClass on elements
// built by hand, and by sending whole entries through XML and back. The second way needs a layer
// to reopen, so the fixture installs CreateStorage and OpenLayer as the static openers of
// CGeoLayer. The path read from the XML leads OpenLayer to this pointer, which does not own the
// layer. SetUp must set it before a round trip, and TearDown clears it before the layer is
// destroyed.
CVectorGeoLayer* g_layer = nullptr;

CVectorLayerStorage* CreateStorage(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    return CVectorLayerStorageFile::CreateFromXML(node, params);
}

// Opens nothing: it hands out the fixture's layer when the storage path rebuilt from the XML
// equals the layer's own. The null test on g_layer comes first, so clearing the pointer simulates
// a layer that cannot be found.
CGisError* OpenLayer(CGisMain*, const CVectorLayerStorage& storage, CVectorGeoLayer** layer)
{
    *layer = g_layer && storage.GetStoragePath() == g_layer->m_layerStorage->GetStoragePath() ? g_layer : nullptr;
    // The result is null, meaning no error, even when no layer matched; the caller learns of the
    // miss from the null *layer.
    return nullptr;
}

using SElement = CThematicMapLayer::SElement;

// Condition 1 is equality with the first value, 2 is the range from v1 up to but not including v2,
// and 3 excludes v1 and includes v2. With strings set, t1 and t2 are the bounds and the numbers
// are ignored, so the text cases pass 0 for them.
SElement Element(int condition, bool strings, double v1, double v2, const QString& t1 = {}, const QString& t2 = {})
{
    SElement e;
    e.m_condition = condition;
    e.m_useStrings = strings;
    e.m_value1 = v1;
    e.m_value2 = v2;
    e.m_value1Text = t1;
    e.m_value2Text = t2;
    return e;
}

CValue Number(double x)
{
    CValue v;
    v.Init(x);
    return v;
}

// The value's own type does not decide the comparison: a text value meeting an element without
// m_useStrings is converted to a number first.
CValue Text(const QString& s)
{
    CValue v;
    v.Init(s);
    return v;
}

class ThematicMapLayerTest : public EngineTest {
protected:
    // Entries get this layer as a raw pointer. They are locals of the test body and are gone
    // before TearDown resets it.
    std::unique_ptr<CVectorGeoLayer> m_layer;
    SGisFrameXMLParams m_params;
    void SetUp() override
    {
        EngineTest::SetUp();
        m_layer = MakeLayer();
        m_layer->m_name = u"parcels"_s;
        m_layer->m_type = CGeoLayer::TYPE_VECTOR;
        // Must equal the path that comes back after export and import with m_workspacePath, since
        // OpenLayer matches on it. The cast relies on MakeLayer having attached a CTestStorage.
        static_cast<CTestStorage*>(m_layer->m_layerStorage)->m_path = u"/w/data/parcels"_s;
        g_layer = m_layer.get();
        CGeoLayer::sm_openers.createStorageFromXML = CreateStorage;
        CGeoLayer::sm_openers.openVectorLayer = OpenLayer;
        m_params.m_workspacePath = u"/w/p.geoProject"_s;
    }
    // The openers and g_layer are shared by the whole process, so they are cleared for later
    // tests. The layer then goes before the engine is torn down.
    void TearDown() override
    {
        CGeoLayer::sm_openers = {};
        g_layer = nullptr;
        m_layer.reset();
        EngineTest::TearDown();
    }
    // Exports the entry to text, lets edit alter that text, then parses it and builds a new entry,
    // which the caller owns. A null result means CreateFromXML discarded the entry. The xml output
    // is taken after edit, so it shows what was really parsed.
    std::unique_ptr<CMapLayer> RoundTrip(const CMapLayer& entry, QString* xml = nullptr, void (*edit)(QString&) = nullptr)
    {
        _tagXMLNode node;
        node.m_name = u"Layer"_s;
        entry.ExportAsXML(&node, &m_params);
        QString text = node.GetXML();
        if (edit) edit(text);
        if (xml) *xml = text;
        _tagXMLNode back;
        back.Load(QStringView(text));
        // Accepts both shapes of a loaded tree: the "Layer" element as the node itself or as its
        // child.
        _tagXMLNode* root = back.m_name == u"Layer"_s ? &back : back.GetChild(u"Layer");
        return std::unique_ptr<CMapLayer>(CMapLayer::CreateFromXML(root, &m_params));
    }
};

}  // namespace

// FindElement gives the index of the first matching element, or -1. It needs only the elements and
// the value, so these entries have no layer.
TEST(ThematicClasses, ChoiceTable)
{
    struct SCase {
        const char* name;
        std::vector<SElement> elements;
        CValue value;
        int expected;
    };
    // Ranges are half-open, so equal bounds hold nothing: from 5 up to but excluding 5 misses 5,
    // in numbers and in text. The pair with 10 and 9 shows why m_useStrings matters: as text "10"
    // sorts before "9" because '1' is below '9', so it falls in the range; as a number 10 is past
    // the upper bound 9. Numeric reading skips leading spaces and stops at the first character
    // that is not part of the number.
    const SCase cases[] = {
        {"first match wins", {Element(2, false, 0, 10), Element(1, false, 5, 0)}, Number(5), 0},
        {"second when the first misses", {Element(1, false, 4, 0), Element(1, false, 5, 0)}, Number(5), 1},
        {"from-to includes the lower bound", {Element(2, false, 5, 10)}, Number(5), 0},
        {"from-to excludes the upper bound", {Element(2, false, 5, 10)}, Number(10), -1},
        {"above-up-to excludes the lower bound", {Element(3, false, 5, 10)}, Number(5), -1},
        {"above-up-to includes the upper bound", {Element(3, false, 5, 10)}, Number(10), 0},
        {"condition 2 with equal bounds", {Element(2, false, 5, 5)}, Number(5), -1},
        {"condition 3 with equal bounds", {Element(3, false, 5, 5)}, Number(5), -1},
        {"text condition 2 with equal bounds", {Element(2, true, 0, 0, u"a"_s, u"a"_s)}, Text(u"a"_s), -1},
        {"unknown condition", {Element(7, false, 5, 5)}, Number(5), -1},
        {"\"10\" is below \"9\" as text", {Element(2, true, 0, 0, u"0"_s, u"9"_s)}, Text(u"10"_s), 0},
        {"10 is above 9 as a number", {Element(2, false, 0, 9)}, Text(u"10"_s), -1},
        {"a string's leading number", {Element(1, false, 12.5, 0)}, Text(u"  12.5 га"_s), 0},
        {"text without a number is 0", {Element(1, false, 0, 0)}, Text(u"нет"_s), 0},
        {"text comparison is case-sensitive", {Element(1, true, 0, 0, u"A"_s)}, Text(u"a"_s), -1},
    };
    for (const SCase& c : cases) {
        CThematicMapLayer entry;
        entry.m_elements = c.elements;
        EXPECT_EQ(entry.FindElement(c.value), c.expected) << c.name;
    }
}

TEST(ThematicClasses, ApplyClassSetsTheWorkingRestyle)
{
    CThematicMapLayer entry;
    SElement red = Element(1, false, 1, 0);
    red.m_style.SetPolyFillStyleSolid(0xFFFF0000);
    entry.m_elements = {red};
    // Filled in but without effect until m_useDefaultElement is set, which the two calls with the
    // value 2 show.
    entry.m_defaultElement.m_style.SetPolyFillStyleSolid(0xFF00FF00);
    // The result points into the entry's own vector, not at the local red, so it is valid only
    // while m_elements is not reallocated.
    EXPECT_EQ(entry.ApplyClass(Number(1)), &entry.m_elements[0]);
    EXPECT_EQ(entry.m_objectTypesToRestyle, 7u);
    EXPECT_EQ(entry.m_objectRestyleStyle, red.m_style);
    EXPECT_EQ(entry.ApplyClass(Number(2)), nullptr);
    // A miss resets the mask to 0; otherwise the style of the previously matched object would
    // carry over to this one.
    EXPECT_EQ(entry.m_objectTypesToRestyle, 0u);
    entry.m_useDefaultElement = true;
    EXPECT_EQ(entry.ApplyClass(Number(2)), &entry.m_defaultElement);
    EXPECT_EQ(entry.m_objectTypesToRestyle, 7u);
    EXPECT_EQ(entry.m_objectRestyleStyle, entry.m_defaultElement.m_style);
}

TEST_F(ThematicMapLayerTest, DefaultsAndRoundTrip)
{
    CThematicMapLayer* entry = CThematicMapLayer::sCreate(m_layer.get());
    // Takes ownership of the entry from sCreate; the raw pointer stays for access to the thematic
    // members.
    std::unique_ptr<CMapLayer> owner(entry);
    EXPECT_EQ(entry->m_kind, CMapLayer::KIND_THEMATIC);
    const SElement& d = entry->m_defaultElement;
    EXPECT_EQ(d.m_condition, 1);
    EXPECT_EQ(d.m_textSymbol.m_direction.x, 20);
    EXPECT_EQ(d.m_textSymbol.m_textFlags, 0x50u);
    EXPECT_EQ(d.m_textSymbol.m_fillColor, 0xFFFF0000u);
    EXPECT_EQ(d.m_textSymbol.m_fontFace, u"Webdings"_s);
    ASSERT_EQ(d.m_textSymbol.m_lines.GetSize(), 1);
    EXPECT_EQ(d.m_textSymbol.m_lines[0]->m_text, u"n"_s);

    entry->m_expression = u"AREA > 100"_s;
    entry->m_useDefaultElement = true;
    entry->m_defaultElement.m_note = u"прочие"_s;
    entry->m_objectTypesToDraw = 5;
    // 1.5 and 2.75 are exact in binary, so the values read back can be compared with plain
    // equality.
    SElement a = Element(2, false, 1.5, 2.75);
    a.m_note = u"малые"_s;
    a.m_display = true;
    a.m_style.SetPolyFillStyleSolid(0xFF102030);
    a.m_textSymbol.m_direction = CVectorPoint{3, 4};
    // Drops the default line "n", so that the two lines added next are the whole list.
    a.m_textSymbol.m_lines.DeleteAll();
    a.m_textSymbol.AddTextLine(u"x"_s);
    a.m_textSymbol.AddTextLine(u"y"_s);
    // Condition 1 needs only the first text, yet the second is set too: both must be written
    // whatever the condition.
    SElement b = Element(1, true, 0, 0, u"жилой"_s, u"я"_s);
    entry->m_elements = {a, b};
    QString xml;
    std::unique_ptr<CMapLayer> back = RoundTrip(*entry, &xml);
    ASSERT_NE(back, nullptr) << xml.toStdString();
    // CreateFromXML returns the base type, so the cast checks that the thematic class was built.
    auto* t = dynamic_cast<CThematicMapLayer*>(back.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_kind, CMapLayer::KIND_THEMATIC);
    EXPECT_EQ(t->m_expression, entry->m_expression);
    EXPECT_TRUE(t->m_useDefaultElement);
    EXPECT_EQ(t->m_defaultElement.m_note, u"прочие"_s);
    EXPECT_EQ(t->m_objectTypesToDraw, 5u);
    ASSERT_EQ(t->m_elements.size(), 2u);
    const SElement& ra = t->m_elements[0];
    EXPECT_EQ(ra.m_condition, 2);
    EXPECT_EQ(ra.m_value1, 1.5);
    EXPECT_EQ(ra.m_value2, 2.75);
    EXPECT_TRUE(ra.m_display);
    EXPECT_EQ(ra.m_note, u"малые"_s);
    EXPECT_EQ(ra.m_style, a.m_style);
    EXPECT_EQ(ra.m_textSymbol.m_direction.x, 3);
    EXPECT_EQ(ra.m_textSymbol.m_direction.y, 4);
    ASSERT_EQ(ra.m_textSymbol.m_lines.GetSize(), 2);
    EXPECT_EQ(ra.m_textSymbol.m_lines[1]->m_text, u"y"_s);
    const SElement& rb = t->m_elements[1];
    EXPECT_TRUE(rb.m_useStrings);
    EXPECT_EQ(rb.m_value1Text, u"жилой"_s);
    EXPECT_EQ(rb.m_value2Text, u"я"_s);
    // The working re-style fields are not written.
    EXPECT_FALSE(xml.contains(u"<ObjectRestyleStyle"_s));
    EXPECT_FALSE(xml.contains(u"<ObjectTypesToRestyle"_s));
    EXPECT_FALSE(xml.contains(u"<TextFullRestyleFlags"_s));
    EXPECT_TRUE(xml.contains(u"type=\"CThematicMapLayer\""_s));

    // Clone copies the classes deeply.
    std::unique_ptr<CMapLayer> copy(entry->Clone(nullptr));
    auto* c = dynamic_cast<CThematicMapLayer*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_elements.size(), 2u);
    // The lines are held by pointer, so a shallow copy of the element would show "changed" in the
    // clone as well.
    entry->m_elements[0].m_textSymbol.m_lines[0]->m_text = u"changed"_s;
    EXPECT_EQ(c->m_elements[0].m_textSymbol.m_lines[0]->m_text, u"x"_s);
    EXPECT_EQ(c->m_expression, entry->m_expression);
    EXPECT_TRUE(c->m_useDefaultElement);
}

TEST_F(ThematicMapLayerTest, MissingPartsReadAsTheRulesSay)
{
    CThematicMapLayer entry;
    entry.Init(m_layer.get());
    entry.m_elements = {Element(1, false, 1, 0)};
    entry.m_expression = u"A"_s;
    // Without "Elements": an empty list, the rest kept.
    std::unique_ptr<CMapLayer> back = RoundTrip(entry, nullptr, [](QString& x) {
        // 11 is the length of "</Elements>", so the cut takes the closing tag too.
        const qsizetype a = x.indexOf(u"<Elements>"_s), b = x.indexOf(u"</Elements>"_s) + 11;
        x.remove(a, b - a);
    });
    auto* t = dynamic_cast<CThematicMapLayer*>(back.get());
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->m_elements.empty());
    EXPECT_EQ(t->m_expression, u"A"_s);
    // Without "TextLines" the line "n" stays; without "Size" the symbol has size 0.
    back = RoundTrip(entry, nullptr, [](QString& x) {
        // Both cuts search from here on, so similar tags standing before the list are left alone.
        const qsizetype e = x.indexOf(u"<Elements>"_s);
        qsizetype a = x.indexOf(u"<TextLines>"_s, e), b = x.indexOf(u"</TextLines>"_s, e) + 12;
        x.remove(a, b - a);
        // Looked up only after the first cut, because that cut shifts all later text. The position
        // e lies before it and stays valid.
        const qsizetype style = x.indexOf(u"<TextStyle"_s, e);
        a = x.indexOf(u"<Size>"_s, style);
        b = x.indexOf(u"</Size>"_s, style) + 7;
        x.remove(a, b - a);
    });
    t = dynamic_cast<CThematicMapLayer*>(back.get());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->m_elements.size(), 1u);
    ASSERT_EQ(t->m_elements[0].m_textSymbol.m_lines.GetSize(), 1);
    EXPECT_EQ(t->m_elements[0].m_textSymbol.m_lines[0]->m_text, u"n"_s);
    // A missing size does not fall back to the default, whose x is 20, while missing lines do keep
    // theirs.
    EXPECT_EQ(t->m_elements[0].m_textSymbol.m_direction.x, 0);
    EXPECT_EQ(t->m_elements[0].m_textSymbol.m_direction.y, 0);
    // A thematic entry whose layer cannot be opened is discarded.
    g_layer = nullptr;
    // The entry still has its layer, so the export works and only the import fails.
    EXPECT_EQ(RoundTrip(entry), nullptr);
}

TEST_F(ThematicMapLayerTest, RendererHooksParseTheThematicExpression)
{
    // The hooks are called through static pointers, so a null one must stop the test here.
    ASSERT_NE(SVectorRendererHooks::sm_thematicExpression, nullptr);
    ASSERT_NE(SVectorRendererHooks::sm_parseExpression, nullptr);
    ASSERT_NE(SVectorRendererHooks::sm_freeParseData, nullptr);
    CThematicMapLayer entry;
    entry.Init(m_layer.get());
    entry.m_expression = u"1 + 2"_s;
    EXPECT_EQ(SVectorRendererHooks::sm_thematicExpression(&entry), u"1 + 2"_s);
    ASSERT_EQ(m_layer->InitExpression(), nullptr);
    CLayerExpressionParseData* data = SVectorRendererHooks::sm_parseExpression(m_layer.get(), entry.m_expression);
    ASSERT_NE(data, nullptr);
    // Parse data belongs to the caller and goes back through the matching hook.
    SVectorRendererHooks::sm_freeParseData(data);
    // An unknown column and an empty expression both give null, with no error object to tell them
    // apart.
    EXPECT_EQ(SVectorRendererHooks::sm_parseExpression(m_layer.get(), u"NoSuchColumn + 1"_s), nullptr);
    EXPECT_EQ(SVectorRendererHooks::sm_parseExpression(m_layer.get(), QString()), nullptr);
}
