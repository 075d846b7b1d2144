// Map-layer entries: defaults, copies, the "Layer" element written and read back, and the
// creation by class name.
#include "core/GisFrameXMLParams.h"
#include "foundation/xml/XmlNode.h"
#include "mapview/MapLayer.h"
#include "model/ObjectTestSupport.h"
#include "model/primitives/VectorObjectStyleMixed.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Checks how map-layer entries get their defaults, survive a trip through XML text, and are cloned
// or merged. An entry's XML refers to a data layer, so reading one back goes through the static
// hooks in CGeoLayer::sm_openers. The fixture points those hooks at the two functions below, which
// resolve a storage path to the one layer held in g_layer. FillNonDefault and ExpectSameSettings
// work as a pair, one setting the fields and the other comparing them after a round trip or a
// clone. g_layer must be set before an entry is read, and setting it to null makes the data layer
// unavailable.
CVectorGeoLayer* g_layer = nullptr;

CVectorLayerStorage* CreateStorage(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    return CVectorLayerStorageFile::CreateFromXML(node, params);
}

// Matches by storage path, so an entry gets its layer back only if the path survived writing and
// reading. With no match, or with g_layer null, the result is a null layer and still no error
// object, which is how a missing layer reaches the reader.
CGisError* OpenLayer(CGisMain*, const CVectorLayerStorage& storage, CVectorGeoLayer** layer)
{
    *layer = g_layer && storage.GetStoragePath() == g_layer->m_layerStorage->GetStoragePath() ? g_layer : nullptr;
    return nullptr;
}

class MapLayerTest : public EngineTest {
protected:
    // Owns the layer; g_layer only borrows the pointer.
    std::unique_ptr<CVectorGeoLayer> m_layer;
    SGisFrameXMLParams m_params;
    void SetUp() override
    {
        EngineTest::SetUp();
        m_layer = MakeLayer();
        m_layer->m_name = u"parcels"_s;
        m_layer->m_type = CGeoLayer::TYPE_VECTOR;
        // The cast relies on MakeLayer attaching a CTestStorage. This path is what OpenLayer
        // compares, so it has to be set before an entry is written.
        static_cast<CTestStorage*>(m_layer->m_layerStorage)->m_path = u"/w/data/parcels"_s;
        g_layer = m_layer.get();
        CGeoLayer::sm_openers.createStorageFromXML = CreateStorage;
        CGeoLayer::sm_openers.openVectorLayer = OpenLayer;
        // The same params serve writing and reading, so both directions see one workspace path.
        m_params.m_workspacePath = u"/w/p.geoProject"_s;
    }
    void TearDown() override
    {
        // The hooks are static and outlive the fixture, so they are cleared for whatever test runs
        // next. g_layer is nulled before the layer is destroyed and so never dangles.
        CGeoLayer::sm_openers = {};
        g_layer = nullptr;
        m_layer.reset();
        EngineTest::TearDown();
    }
    // The entry written as a "Layer" element, text form, and read back.
    std::unique_ptr<CMapLayer> RoundTrip(const CMapLayer& entry, QString* xml = nullptr)
    {
        _tagXMLNode node;
        node.m_name = u"Layer"_s;
        // The export fills in a node whose element name the caller has already set.
        entry.ExportAsXML(&node, &m_params);
        const QString text = node.GetXML();
        // Handed out before parsing, so a caller can print the text when reading gives null.
        if (xml) *xml = text;
        _tagXMLNode back;
        back.Load(QStringView(text));
        // Accepts both shapes of a loaded tree: the element in the node itself, or as a child of
        // it.
        _tagXMLNode* root = back.m_name == u"Layer"_s ? &back : back.GetChild(u"Layer");
        return std::unique_ptr<CMapLayer>(CMapLayer::CreateFromXML(root, &m_params));
    }
};

// Picks values that differ from known defaults, such as 5 against 15 for the types to draw and
// -12.5 against -10 for the label height, so a field that is skipped on the way shows up as a
// mismatch. A setting added to the entry needs a line here and one in ExpectSameSettings.
void FillNonDefault(CVectorMapLayer& e)
{
    e.m_name = u"Участки"_s;
    e.m_mapTreeLevel = 2;
    e.m_show = false;
    e.m_minimalDisplayScale = 500;
    e.m_maximalDisplayScale = 25000;
    e.m_selectable = false;
    e.m_readOnly = true;
    e.m_showNodes = true;
    // The top bit is set, so the value exceeds 0x7FFFFFFF and would not survive being parsed as a
    // signed 32-bit number.
    e.m_nodesColor = 0x80112233;
    e.m_nodesSize = 5;
    e.m_showUniStyles = false;
    e.m_objectRestyleStyle.SetPolyFillStyleMapinfo(7, 0xFF00FF00, 0xFF0000FF);
    e.m_objectRestyleStyle.m_lineWidth = -2.5f;
    e.m_objectTypesToDraw = 0x5;
    e.m_objectTypesToRestyle = 0x4;
    e.m_textFillColor = 0xFF010203;
    e.m_textBackgroundColor = 0x11223344;
    e.m_textOutlineColor = 0x55667788;
    // 2.25, like 0.5, 0.125 and 1.5 below, is an exact binary fraction, so the exact comparisons
    // are not upset by decimal rounding.
    e.m_textOutlineWidth = 2.25f;
    e.m_textShadowColor = 0x99AABBCC;
    e.m_textShadowAngle = 0.5f;
    e.m_textShadowDistance = 0.125f;
    e.m_textFullRestyleFlags = 0x1F;
    e.m_textFontFace = u"Times New Roman"_s;
    e.m_textSize = 3.5;
    e.m_textFlags = 0x13;
    e.m_textLineSpacing = 1.5f;
    e.m_labelingMode = 3;
    e.m_labelingFlags = 0x81;
    // Quotes, an ampersand and angle brackets need escaping in XML, and the Cyrillic letters check
    // that non-ASCII text gets through.
    e.m_labelingText = u"[Номер] & \"<x>\""_s;
    e.m_labelingStyle.m_fillColor = 0xFF00FFFF;
    e.m_labelingStyle.m_fontFace = u"Courier New"_s;
    e.m_labelingHeight = -12.5;
    e.m_labelingMinScale = 100;
    e.m_labelingMaxScale = 5000;
    e.m_labelingMoveX = 1.25;
    e.m_labelingMoveY = -3.5;
}

// Uses EXPECT rather than ASSERT, so one run reports every differing field.
void ExpectSameSettings(const CVectorMapLayer& a, const CVectorMapLayer& b, bool withMove)
{
    EXPECT_EQ(a.m_name, b.m_name);
    // Compared as pointers: both entries must refer to the very same layer object, not to an equal
    // one.
    EXPECT_EQ(a.m_layer, b.m_layer);
    EXPECT_EQ(a.m_vectorLayer, b.m_vectorLayer);
    EXPECT_EQ(a.m_mapTreeLevel, b.m_mapTreeLevel);
    EXPECT_EQ(a.m_show, b.m_show);
    EXPECT_EQ(a.m_minimalDisplayScale, b.m_minimalDisplayScale);
    EXPECT_EQ(a.m_maximalDisplayScale, b.m_maximalDisplayScale);
    EXPECT_EQ(a.m_selectable, b.m_selectable);
    EXPECT_EQ(a.m_readOnly, b.m_readOnly);
    EXPECT_EQ(a.m_showNodes, b.m_showNodes);
    EXPECT_EQ(a.m_nodesColor, b.m_nodesColor);
    EXPECT_EQ(a.m_nodesSize, b.m_nodesSize);
    EXPECT_EQ(a.m_showUniStyles, b.m_showUniStyles);
    EXPECT_EQ(a.m_objectRestyleStyle, b.m_objectRestyleStyle);
    EXPECT_EQ(a.m_objectTypesToDraw, b.m_objectTypesToDraw);
    EXPECT_EQ(a.m_objectTypesToRestyle, b.m_objectTypesToRestyle);
    EXPECT_EQ(a.m_textFillColor, b.m_textFillColor);
    EXPECT_EQ(a.m_textBackgroundColor, b.m_textBackgroundColor);
    EXPECT_EQ(a.m_textOutlineColor, b.m_textOutlineColor);
    EXPECT_EQ(a.m_textOutlineWidth, b.m_textOutlineWidth);
    EXPECT_EQ(a.m_textShadowColor, b.m_textShadowColor);
    EXPECT_EQ(a.m_textShadowAngle, b.m_textShadowAngle);
    EXPECT_EQ(a.m_textShadowDistance, b.m_textShadowDistance);
    EXPECT_EQ(a.m_textFullRestyleFlags, b.m_textFullRestyleFlags);
    EXPECT_EQ(a.m_textFontFace, b.m_textFontFace);
    EXPECT_EQ(a.m_textSize, b.m_textSize);
    EXPECT_EQ(a.m_textFlags, b.m_textFlags);
    EXPECT_EQ(a.m_textLineSpacing, b.m_textLineSpacing);
    EXPECT_EQ(a.m_labelingMode, b.m_labelingMode);
    EXPECT_EQ(a.m_labelingFlags, b.m_labelingFlags);
    EXPECT_EQ(a.m_labelingText, b.m_labelingText);
    EXPECT_EQ(a.m_labelingStyle.m_fillColor, b.m_labelingStyle.m_fillColor);
    EXPECT_EQ(a.m_labelingStyle.m_fontFace, b.m_labelingStyle.m_fontFace);
    // FillNonDefault leaves this one alone, so the comparison covers the value the entry started
    // with.
    EXPECT_EQ(a.m_labelingStyle.m_textFlags, b.m_labelingStyle.m_textFlags);
    EXPECT_EQ(a.m_labelingHeight, b.m_labelingHeight);
    EXPECT_EQ(a.m_labelingMinScale, b.m_labelingMinScale);
    EXPECT_EQ(a.m_labelingMaxScale, b.m_labelingMaxScale);
    // Clone leaves the label offset out, so its test passes false and checks the two fields
    // separately.
    if (withMove) {
        EXPECT_EQ(a.m_labelingMoveX, b.m_labelingMoveX);
        EXPECT_EQ(a.m_labelingMoveY, b.m_labelingMoveY);
    }
}

}  // namespace

TEST_F(MapLayerTest, DefaultsOfTheEntryKinds)
{
    std::unique_ptr<CVectorMapLayer> v(CVectorMapLayer::sCreate(m_layer.get()));
    EXPECT_EQ(v->m_kind, CMapLayer::KIND_VECTOR);
    EXPECT_EQ(v->m_name, u"parcels"_s);
    // 15 is 0xF, the four lowest type bits set.
    EXPECT_EQ(v->m_objectTypesToDraw, 15u);
    EXPECT_EQ(v->m_labelingStyle.m_textFlags, 0x50u);
    EXPECT_EQ(v->m_labelingHeight, -10.0);
    EXPECT_EQ(v->GetObjectFilter()->m_objectTypesToDraw, 15u) << "the hit tests read the entry";
    // Without a data layer there is no name to take over, so the constructor's own remains.
    EXPECT_EQ(CVectorMapLayer().m_name, u"Layer"_s);
    std::unique_ptr<CGroupMapLayer> g(CGroupMapLayer::CreateObject());
    EXPECT_EQ(g->m_kind, CMapLayer::KIND_GROUP);
    EXPECT_TRUE(g->m_expanded);
    EXPECT_EQ(g->m_layer, nullptr);
    EXPECT_EQ(g->m_name, u"Layer"_s);
    // Raised after the first entry was made; a new entry has to pick the flag up at creation.
    m_layer->m_readOnly = true;
    std::unique_ptr<CVectorMapLayer> ro(CVectorMapLayer::sCreate(m_layer.get()));
    EXPECT_TRUE(ro->m_readOnly);
}

TEST_F(MapLayerTest, VectorEntryRoundTripsWithEveryValue)
{
    CVectorMapLayer e;
    e.Init(m_layer.get());
    FillNonDefault(e);
    QString xml;
    std::unique_ptr<CMapLayer> back = RoundTrip(e, &xml);
    ASSERT_NE(back, nullptr) << xml.toStdString();
    // The static type is the base class, so the cast proves that the reader built the right
    // concrete class.
    auto* v = dynamic_cast<CVectorMapLayer*>(back.get());
    ASSERT_NE(v, nullptr);
    ExpectSameSettings(e, *v, true);
    // Element forms as written.
    EXPECT_TRUE(xml.contains(u"type=\"CVectorMapLayer\""_s));
    // The size travels as an attribute of the colour element, and the colour is written as eight
    // hex digits.
    EXPECT_TRUE(xml.contains(u"<NodesColor nodesSize=\"5\">0x80112233</NodesColor>"_s)) << xml.toStdString();
    EXPECT_TRUE(xml.contains(u"<ObjectTypesToDraw>0x00000005</ObjectTypesToDraw>"_s));
    EXPECT_TRUE(xml.contains(u"<Move>1.25,-3.5</Move>"_s));
    EXPECT_TRUE(xml.contains(u"<BaseLayer type=\"Vector\">"_s));
}

// One exported node is reused and altered step by step, so the order matters: later reads also see
// the elements removed earlier.
TEST_F(MapLayerTest, ReadingRules)
{
    CVectorMapLayer e;
    e.Init(m_layer.get());
    _tagXMLNode node;
    node.m_name = u"Layer"_s;
    e.ExportAsXML(&node, &m_params);

    // ReadOnly becomes ReadOnly OR the layer's own flag.
    m_layer->m_readOnly = true;
    // The element was exported before the flag was raised, so the reader has to consult the live
    // layer as well as the text.
    std::unique_ptr<CMapLayer> ro(CMapLayer::CreateFromXML(&node, &m_params));
    ASSERT_NE(ro, nullptr);
    EXPECT_TRUE(static_cast<CVectorMapLayer*>(ro.get())->m_readOnly);
    m_layer->m_readOnly = false;

    // A missing value reads as 0: no "ObjectTypesToDraw" draws nothing; no "Show" hides.
    node.RemoveChild(node.GetChild(u"ObjectTypesToDraw"));
    node.RemoveChild(node.GetChild(u"Show"));
    std::unique_ptr<CMapLayer> missing(CMapLayer::CreateFromXML(&node, &m_params));
    ASSERT_NE(missing, nullptr);
    // The result is 0 and not the constructor's 15, so reading overwrites the default even when
    // the element is absent.
    EXPECT_EQ(static_cast<CVectorMapLayer*>(missing.get())->m_objectTypesToDraw, 0u);
    EXPECT_FALSE(missing->m_show);

    // "NodesColor" in any C base.
    node.GetChild(u"NodesColor")->m_value = u"255"_s;
    std::unique_ptr<CMapLayer> decimal(CMapLayer::CreateFromXML(&node, &m_params));
    EXPECT_EQ(static_cast<CVectorMapLayer*>(decimal.get())->m_nodesColor, 255u);

    // A layer no longer available: the vector entry is dropped; a folder is always kept.
    g_layer = nullptr;
    EXPECT_EQ(CMapLayer::CreateFromXML(&node, &m_params), nullptr);
    CGroupMapLayer group;
    group.m_expanded = false;
    group.m_name = u"Папка"_s;
    // The round trip works with g_layer null because a folder refers to no data layer.
    std::unique_ptr<CMapLayer> folder = RoundTrip(group);
    ASSERT_NE(dynamic_cast<CGroupMapLayer*>(folder.get()), nullptr);
    EXPECT_FALSE(static_cast<CGroupMapLayer*>(folder.get())->m_expanded);
    EXPECT_EQ(folder->m_name, u"Папка"_s);
    EXPECT_EQ(folder->m_layer, nullptr);
}

TEST_F(MapLayerTest, ClassNamesOutsideTheRegistryGiveNothing)
{
    // Includes a near miss of an entry name and classes that are not entries; matching has to be
    // exact, and an unknown name gives null instead of an error.
    for (const QString& type : {u"CRasterMapLayerX"_s, u"CPlainMap"_s, u"CObject"_s, u""_s}) {
        _tagXMLNode node;
        node.m_name = u"Layer"_s;
        node.AppendAttr(u"type"_s, type);
        node.AppendChild(u"BaseLayer"_s, QString());
        EXPECT_EQ(CMapLayer::CreateFromXML(&node, &m_params), nullptr) << type.toStdString();
    }
    // Here the type attribute is absent altogether.
    _tagXMLNode untyped;
    EXPECT_EQ(CMapLayer::CreateFromXML(&untyped, &m_params), nullptr);
    // A vector entry over no data layer is refused (and deleted).
    _tagXMLNode empty;
    // The class name is valid this time, but there is no BaseLayer element to open a layer from.
    empty.AppendAttr(u"type"_s, u"CVectorMapLayer"_s);
    EXPECT_EQ(CMapLayer::CreateFromXML(&empty, &m_params), nullptr);
}

// Clone has two forms: null makes a new entry that the caller owns, while an existing target is
// filled in and returned.
TEST_F(MapLayerTest, CloneCopiesAllButTheLabelOffset)
{
    CVectorMapLayer e;
    e.Init(m_layer.get());
    FillNonDefault(e);
    // Set so that the later check can show this flag is not carried over to the copy.
    e.m_attributesUsedInDrawing = true;
    std::unique_ptr<CMapLayer> copy(e.Clone(nullptr));
    auto* v = dynamic_cast<CVectorMapLayer*>(copy.get());
    ASSERT_NE(v, nullptr);
    ExpectSameSettings(e, *v, false);
    EXPECT_EQ(v->m_labelingMoveX, 0.0);
    EXPECT_EQ(v->m_labelingMoveY, 0.0);
    EXPECT_FALSE(v->m_attributesUsedInDrawing);
    EXPECT_EQ(v->m_kind, CMapLayer::KIND_VECTOR);
    // Into an existing entry: the target keeps its own offset.
    CVectorMapLayer target;
    // 9 differs both from the source's 1.25 and from the 0 of a fresh entry, so either kind of
    // overwrite would be noticed.
    target.m_labelingMoveX = 9;
    EXPECT_EQ(e.Clone(&target), &target);
    EXPECT_EQ(target.m_labelingMoveX, 9.0);
    EXPECT_EQ(target.m_labelingText, e.m_labelingText);
}

TEST_F(MapLayerTest, CopyTextStyleFromHonoursMixedFlags)
{
    CTextPrimitive text;
    // The values 1 to 7 are all different, so two swapped fields cannot pass unnoticed.
    text.m_fillColor = 1;
    text.m_backgroundColor = 2;
    text.m_outlineColor = 3;
    text.m_outlineWidth = 4;
    text.m_shadowColor = 5;
    text.m_shadowAngle = 6;
    text.m_shadowDistance = 7;
    CVectorMapLayer e;
    CVectorObjectStyleMixed mixed;
    // A non-zero flag marks a property on which the selected objects disagree, so the text's own
    // value must not be taken for it.
    mixed.m_flags[CVectorObjectStyleMixed::TEXT_BACKGROUND_COLOR] = 1;
    mixed.m_flags[CVectorObjectStyleMixed::TEXT_SHADOW_ANGLE] = 1;
    e.CopyTextStyleFrom(&text, &mixed);
    EXPECT_EQ(e.m_textFillColor, 1u);
    // Mixed, so a neutral grey with zero in the top byte replaces the 2.
    EXPECT_EQ(e.m_textBackgroundColor, 0x00808080u);
    EXPECT_EQ(e.m_textOutlineWidth, 4.0f);
    // Mixed as well: the angle becomes minus a quarter of pi instead of 6.
    EXPECT_EQ(e.m_textShadowAngle, -0.7853982f);
    EXPECT_EQ(e.m_textShadowDistance, 7.0f);
    const SMapLayerTextRestyle r = e.GetTextRestyle();
    EXPECT_EQ(r.m_shadowColor, 5u);
    EXPECT_EQ(r.m_outlineColor, 3u);
}

// Needs no layer or hooks, hence no fixture. The first entry supplies the values; the second
// differs from it in the fill colour alone, so that property turns mixed and the outline colour
// does not.
TEST(MapLayerCombinedStyle, EntryTextRestyleMergesIntoCombinedStyles)
{
    CVectorMapLayer a, b;
    b.m_textFillColor = 0xFF00FF00;
    CVectorObjectStyleAdvanced combined;
    combined.AddTextRestyleStyle(&a);
    EXPECT_EQ(combined.m_textStyle.m_fillColor, a.m_textFillColor);
    EXPECT_EQ(combined.m_textStyle.m_backgroundColor, a.m_textBackgroundColor);
    combined.AddTextRestyleStyle(&b);
    EXPECT_TRUE(combined.m_mixed.IsMixed(CVectorObjectStyleMixed::TEXT_FILL_COLOR));
    EXPECT_FALSE(combined.m_mixed.IsMixed(CVectorObjectStyleMixed::TEXT_OUTLINE_COLOR));
    // Nothing is asserted afterwards: a null entry just has to be accepted without a crash.
    combined.AddTextRestyleStyle(static_cast<const CVectorMapLayer*>(nullptr));
}
