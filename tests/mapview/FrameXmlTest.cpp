// The map's "GisFrame" element: view, settings, the clip-region block (byte for byte, and
// forged blocks refused), the entries with their "target" attributes, temporary layers left
// out, and layouts whose layer is already open refused.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "foundation/util/Base64.h"
#include "foundation/xml/XmlNode.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "mapview/ThematicMapLayer.h"
#include "model/ObjectTestSupport.h"

#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The openers are plain function pointers and cannot capture the fixture, so SetUp publishes the
// layer and the engine here and TearDown clears them.
CVectorGeoLayer* g_layer = nullptr;
CGisMain* g_gis = nullptr;
// When set, OpenLayer also registers the layer with the engine, which is how a read sees a layer
// that was not open before.
bool g_openAsNew = false;

CVectorLayerStorage* CreateStorage(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    return CVectorLayerStorageFile::CreateFromXML(node, params);
}

// Gives the fixture's layer; "as new" adds it to the engine's list on the first open.
CGisError* OpenLayer(CGisMain*, const CVectorLayerStorage& storage, CVectorGeoLayer** layer)
{
    *layer = g_layer && storage.GetStoragePath() == g_layer->m_layerStorage->GetStoragePath() ? g_layer : nullptr;
    // The look-up by UID keeps a second open from adding the same layer to the engine twice.
    if (*layer && g_openAsNew && g_gis && !g_gis->GetLayerByUID(g_layer->m_uid)) g_gis->AddLayer(g_layer);
    return nullptr;
}

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Provides one named file layer, the openers that find it by path, and helpers that send a map
// through XML text and back. The layer starts outside the engine; tests that need it open add it
// themselves.
class FrameXmlTest : public EngineTest {
protected:
    CVectorGeoLayer* m_layer = nullptr;  // owned by the test until given to the engine
    // Holds the layer for the whole test, even while the engine lists it. TearDown must take it
    // off that list before this pointer frees it.
    std::unique_ptr<CVectorGeoLayer> m_owned;

    void SetUp() override
    {
        // The base creates the engine, so it has to run before the layer is made and before m_gis
        // is published.
        EngineTest::SetUp();
        m_owned = MakeLayer();
        m_layer = m_owned.get();
        m_layer->m_name = u"parcels"_s;
        m_layer->m_type = CGeoLayer::TYPE_VECTOR;
        // A fixed UID other than the small numbers used as targets, so target 5 in a later test
        // matches no entry.
        m_layer->m_uid = 777;
        static_cast<CTestStorage*>(m_layer->m_layerStorage)->m_path = u"/w/data/parcels"_s;
        g_layer = m_layer;
        g_gis = m_gis.get();
        g_openAsNew = false;
        CGeoLayer::sm_openers.createStorageFromXML = CreateStorage;
        CGeoLayer::sm_openers.openVectorLayer = OpenLayer;
    }
    void TearDown() override
    {
        CGeoLayer::sm_openers = {};
        // A test may end early on a failed ASSERT with the layer still registered. Removing it
        // here keeps the engine from holding a pointer to the layer freed a few lines below.
        if (m_gis->GetLayerByUID(m_layer->m_uid)) m_gis->RemoveLayer(m_layer);
        g_layer = nullptr;
        g_gis = nullptr;
        m_owned.reset();
        EngineTest::TearDown();
    }
    // Written to text and read back through the frame registry.
    std::unique_ptr<CPlainMap> RoundTrip(CPlainMap& map, QString* xml = nullptr)
    {
        SGisFrameXMLParams params;
        params.m_workspacePath = u"/w/p.geoProject"_s;
        // The exported tree belongs to the caller. A null result means the map could not be
        // written and is passed on as a null map.
        std::unique_ptr<_tagXMLNode> node(map.ExportToXML(&params));
        if (!node) return nullptr;
        const QString text = node->GetXML();
        // Stored before reading, so that a test whose read fails can still print the text.
        if (xml) *xml = text;
        return Read(text);
    }
    std::unique_ptr<CPlainMap> Read(const QString& text)
    {
        _tagXMLNode back;
        back.Load(QStringView(text));
        // Accepts both forms of parsed text: the frame element as the root itself, or as a child
        // of the root.
        _tagXMLNode* root = back.m_name == u"GisFrame"_s ? &back : back.GetChild(u"GisFrame");
        SGisFrameXMLParams params;
        params.m_workspacePath = u"/w/p.geoProject"_s;
        CGisFrame* frame = CGisFrame::CreateGisFrameFromXML(root, &params);
        auto* map = dynamic_cast<CPlainMap*>(frame);
        // A frame of another kind would be lost when the cast gives null, so it is deleted here. A
        // null frame passes through as a null map.
        if (frame && !map) delete frame;
        return std::unique_ptr<CPlainMap>(map);
    }
};

}  // namespace

TEST_F(FrameXmlTest, ClipRegionBlocksByteForByte)
{
    CVectorObject empty;
    // The smallest block is 8 bytes: its total length, 8, and a record count of 0, both
    // little-endian 32-bit numbers.
    EXPECT_EQ(CPlainMap::EncodeClipRegion(empty), Hex("0800000000000000"));
    CPlainMap map(m_gis.get(), new CMapSettings, u"Карта"_s);
    QString xml;
    std::unique_ptr<CPlainMap> back = RoundTrip(map, &xml);
    ASSERT_NE(back, nullptr) << xml.toStdString();
    EXPECT_TRUE(xml.contains(u"<ClipRegion>CAAAAAAAAAA=</ClipRegion>"_s)) << xml.toStdString();
    EXPECT_TRUE(back->GetClipRegion().m_primitives.empty());

    // A polygon of three points and an empty primitive: two records.
    CVectorPrimitive polygon;
    // The type is deliberately not polygon. The block does not store it, and the reader makes each
    // primitive a polygon.
    polygon.m_type = CVectorPrimitive::TYPE_POLYLINE;
    polygon.m_partSizes = {3};
    // The third and fourth numbers are z and value. The first point has 7 and 9 there to prove
    // that they are dropped.
    polygon.m_points = {{1, 2, 7, 9}, {3, 4, 0, 0}, {5, 6, 0, 0}};
    map.GetClipRegion().m_primitives.push_back(polygon);
    map.GetClipRegion().m_primitives.push_back(CVectorPrimitive());
    // 0x4c is 76 bytes: 8 for the header, 60 for the first record (part count, point count, one
    // part size and three x, y pairs of doubles) and 8 for the empty record, which consists of its
    // two zero counts.
    const QByteArray expected = Hex(
        "4c00000002000000010000000300000003000000000000000000f03f00000000000000400000000000000840000000000000"
        "1040000000000000144000000000000018400000000000000000");
    EXPECT_EQ(CPlainMap::EncodeClipRegion(map.GetClipRegion()), expected);
    back = RoundTrip(map, &xml);
    ASSERT_NE(back, nullptr);
    // 12 is the length of the opening tag, so the text starts at the first Base64 character.
    QString text = xml.mid(xml.indexOf(u"<ClipRegion>"_s) + 12);
    text.truncate(text.indexOf(u'<'));
    // The XML text may break long Base64 into lines; the breaks carry no data and are removed
    // before the comparison.
    text.remove(u'\n');
    EXPECT_EQ(text, QString::fromLatin1(expected.toBase64()));
    const CVectorObject& region = back->GetClipRegion();
    ASSERT_EQ(region.m_primitives.size(), 2u);
    for (const CVectorPrimitive& p : region.m_primitives) EXPECT_EQ(p.m_type, CVectorPrimitive::TYPE_POLYGON);
    ASSERT_EQ(region.m_primitives[0].m_points.size(), 3u);
    EXPECT_EQ(region.m_primitives[0].m_points[0].x, 1);
    EXPECT_EQ(region.m_primitives[0].m_points[0].z, 0) << "z and value are not stored";
    EXPECT_EQ(region.m_primitives[0].m_points[0].value, 0);
    EXPECT_EQ(region.m_primitives[0].m_partSizes, std::vector<int32_t>{3});
    EXPECT_TRUE(region.m_primitives[1].m_points.empty());
}

TEST_F(FrameXmlTest, ForgedClipRegionBlocksAreRefused)
{
    // Builds a raw block from 32-bit words followed by zero doubles. The first word is the block's
    // length, and the cases leave it 0 where fixLength fills it in.
    auto block = [](std::initializer_list<int32_t> words, int doubles = 0) {
        QByteArray b;
        for (int32_t w : words) b.append(reinterpret_cast<const char*>(&w), 4);
        b.append(QByteArray(doubles * 8, '\0'));
        return b;
    };
    // Writes the real size over the first word. Without it these blocks would be refused for their
    // length, and the check a case is about would not be reached.
    auto fixLength = [](QByteArray b) {
        const int32_t n = int32_t(b.size());
        std::memcpy(b.data(), &n, 4);
        return b;
    };
    struct SCase {
        const char* name;
        QByteArray data;
        bool accepted;
        size_t records;
    };
    // Two cases use counts whose byte size wraps to 0 in 32 bits: 0x40000000 part sizes of 4 bytes
    // and 0x10000000 points of 16 bytes both come to 2^32. In "negative part size" the sizes -1
    // and 1 add up to the point count 0, so the sum alone would not reveal them. The last case
    // uses 36 of its 44 bytes; the 8 left over are ignored.
    const SCase cases[] = {
        {"empty", QByteArray(), false, 0},
        {"short", block({8}), false, 0},
        {"length disagrees", block({16, 0, 0}), false, 0},
        {"negative count", block({8, -1}), false, 0},
        {"count beyond the block", fixLength(block({0, 2, 0, 0})), false, 0},
        {"negative part count", fixLength(block({0, 1, -1, 0})), false, 0},
        {"negative point count", fixLength(block({0, 1, 0, -1})), false, 0},
        {"part sizes beyond the block", fixLength(block({0, 1, 0x40000000, 0})), false, 0},
        {"points beyond the block", fixLength(block({0, 1, 1, 0x10000000, 0x10000000})), false, 0},
        {"part sizes not adding up", fixLength(block({0, 1, 1, 2, 3}, 4)), false, 0},
        {"negative part size", fixLength(block({0, 1, 2, 0, -1, 1})), false, 0},
        {"good", fixLength(block({0, 1, 1, 2, 2}, 4)), true, 1},
        {"bytes after the last record", fixLength(block({0, 1, 1, 1, 1, 0x7FFFFFFF, -5}, 2)), true, 1},
    };
    for (const SCase& c : cases) {
        CVectorObject region;
        // Starts with three primitives so that a refused block must also empty the region, and an
        // accepted one must replace them instead of adding to them.
        region.m_primitives.resize(3);
        EXPECT_EQ(CPlainMap::DecodeClipRegion(c.data.constData(), c.data.size(), region), c.accepted) << c.name;
        EXPECT_EQ(region.m_primitives.size(), c.records) << c.name;
    }
    // Through the frame: a forged block leaves no clip region and the read goes on.
    CPlainMap map(m_gis.get(), new CMapSettings, u"Карта"_s);
    // Any small region would do; it makes the writer emit a ClipRegion element whose content can
    // be exchanged below.
    map.GetClipRegion().m_primitives.resize(1);
    map.GetClipRegion().m_primitives[0].m_partSizes = {1};
    map.GetClipRegion().m_primitives[0].m_points = {{1, 1, 0, 0}};
    QString xml;
    SGisFrameXMLParams params;
    std::unique_ptr<_tagXMLNode> node(map.ExportToXML(&params));
    xml = node->GetXML();
    const QByteArray forged = fixLength(block({0, 1, 1, 2, 3}, 4));
    // a is the first character after the opening tag and b the start of the closing tag, so the
    // replacement leaves both tags in place.
    const qsizetype a = xml.indexOf(u"<ClipRegion>"_s) + 12, b = xml.indexOf(u"</ClipRegion>"_s);
    xml.replace(a, b - a, QString::fromLatin1(forged.toBase64()));
    std::unique_ptr<CPlainMap> back = Read(xml);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->GetClipRegion().m_primitives.empty());
    // The name is still read, so the refused region did not stop the rest of the frame from
    // loading.
    EXPECT_EQ(back->GetName(), u"Карта"_s);
}

TEST_F(FrameXmlTest, PositionSettingsEntriesAndTargets)
{
    m_gis->AddLayer(m_layer);
    CPlainMap map(m_gis.get(), new CMapSettings, u"Карта"_s);
    map.GetMapSettings()->BackgroundColor = 0xFF123456;
    // These numbers have exact binary fractions, so they can be compared with EXPECT_EQ after the
    // trip through text.
    map.SetViewPosition(1000.5, 2000.25, 0.125);
    CVectorMapLayer* vector = CVectorMapLayer::sCreate(m_layer);
    vector->m_name = u"Участки"_s;
    map.AddLayer(vector, false);
    map.AddLayer(CGroupMapLayer::sCreate(), false);
    // The target is set by layer UID, but the file marks it on the entry that shows the layer.
    map.SetTargetLayer(m_layer->m_uid);
    QString xml;
    std::unique_ptr<CPlainMap> back = RoundTrip(map, &xml);
    ASSERT_NE(back, nullptr) << xml.toStdString();
    EXPECT_EQ(back->GetViewXLeftTop(), 1000.5);
    EXPECT_EQ(back->GetViewYLeftTop(), 2000.25);
    EXPECT_EQ(back->GetViewScale(), 0.125);
    EXPECT_EQ(back->GetMapSettings()->BackgroundColor, 0xFF123456u);
    ASSERT_EQ(back->GetLayersCount(), 2);
    EXPECT_EQ(back->GetLayer(0)->m_name, u"Участки"_s);
    EXPECT_EQ(back->GetLayer(1)->m_kind, CMapLayer::KIND_GROUP);
    EXPECT_EQ(back->GetTargetLayer(), m_layer->m_uid);
    EXPECT_EQ(xml.count(u"target=\"True\""_s), 1);
    // Counts the attribute with any value. A single hit means the group entry carries none at all,
    // not even "False".
    EXPECT_EQ(xml.count(u"target=\""_s), 1) << "a folder has no data layer";
    // The target shown by no entry: every entry "False".
    map.SetTargetLayer(5);
    back = RoundTrip(map, &xml);
    EXPECT_EQ(xml.count(u"target=\"True\""_s), 0);
    EXPECT_EQ(xml.count(u"target=\"False\""_s), 1);
    // With no entry marked, the reader cannot recover UID 5 and falls back to -1, no target.
    EXPECT_EQ(back->GetTargetLayer(), -1);
    // Another element name among the layers is ignored.
    QString extra = xml;
    // The added element has a type the reader knows, so it is the element name alone that keeps it
    // from becoming a third entry.
    extra.replace(u"<Layers>"_s, u"<Layers><Other type=\"CGroupMapLayer\"/>"_s);
    back = Read(extra);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetLayersCount(), 2);
    m_gis->RemoveLayer(m_layer);
}

TEST_F(FrameXmlTest, MissingOrBadScaleReadsAsOne)
{
    CPlainMap map(m_gis.get(), new CMapSettings, u"Карта"_s);
    SGisFrameXMLParams params;
    std::unique_ptr<_tagXMLNode> node(map.ExportToXML(&params));
    _tagXMLNode* position = node->GetChild(u"Position");
    ASSERT_NE(position, nullptr);
    const QString base = node->GetXML();
    // "0" and "-3" parse but are no usable scale. "nan" and "inf" can parse as numbers too: a test
    // for zero or less lets both through, so the reader has to demand a finite value as well.
    for (const QString& scale : {u""_s, u"0"_s, u"-3"_s, u"nan"_s, u"inf"_s, u"abc"_s, u"missing"_s}) {
        QString xml = base;
        // 8 is the length of the closing tag, so the range covers the element with both tags.
        // "missing" removes it completely, while the empty string leaves an element without text.
        const qsizetype a = xml.indexOf(u"<Scale>"_s), b = xml.indexOf(u"</Scale>"_s) + 8;
        xml.replace(a, b - a, scale == u"missing" ? QString() : u"<Scale>"_s + scale + u"</Scale>"_s);
        std::unique_ptr<CPlainMap> back = Read(xml);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetViewScale(), 1.0) << scale.toStdString();
    }
}

TEST_F(FrameXmlTest, TemporaryLayersAreLeftOutButThematicEntriesWritten)
{
    CVectorGeoLayer* temporary = m_gis->CreateTemporaryGeoLayer(u"черновик"_s, nullptr);
    ASSERT_NE(temporary, nullptr);
    temporary->m_type = CGeoLayer::TYPE_VECTOR;
    CPlainMap map(m_gis.get(), new CMapSettings, u"Карта"_s);
    // Both entries show the same temporary layer, so the different outcome depends on the kind of
    // entry and not on the layer.
    map.AddLayer(CVectorMapLayer::sCreate(temporary), false);
    CThematicMapLayer* thematic = CThematicMapLayer::sCreate(temporary);
    map.AddLayer(thematic, false);
    SGisFrameXMLParams params;
    std::unique_ptr<_tagXMLNode> node(map.ExportToXML(&params));
    ASSERT_NE(node, nullptr);
    const std::vector<_tagXMLNode*> layers = node->GetChild(u"Layers")->GetChildren(u"Layer");
    // Just the thematic entry remains; the plain vector entry has no stored file to refer to.
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(*layers[0]->GetAttrValue(u"type"), u"CThematicMapLayer"_s);
}

TEST_F(FrameXmlTest, LayoutsNeedTheirOwnNewlyOpenedLayer)
{
    CPlainMap map(m_gis.get(), new CMapSettings, u"Лист"_s);
    // Marks the map as a page, which brings in the stricter rules for reading its layers.
    map.GetMapSettings()->Layout = true;
    map.AddLayer(CVectorMapLayer::sCreate(m_layer), false);
    SGisFrameXMLParams params;
    std::unique_ptr<_tagXMLNode> node(map.ExportToXML(&params));
    ASSERT_NE(node, nullptr);
    const QString xml = node->GetXML();
    // Already open in the engine: the page is refused and nothing is registered.
    m_gis->AddLayer(m_layer);
    // Taken before the refused read, so the comparison shows that no half-built frame stays
    // registered with the engine.
    const int frames = m_gis->GetFramesCount();
    EXPECT_EQ(Read(xml), nullptr);
    EXPECT_EQ(m_gis->GetFramesCount(), frames);
    m_gis->RemoveLayer(m_layer);
    // Opened by this read: the page keeps it as its layout layer and target.
    g_openAsNew = true;
    std::unique_ptr<CPlainMap> back = Read(xml);
    ASSERT_NE(back, nullptr);
    // The read that opened the layer flags it as the page's own and makes it the target, although
    // no target was set before writing.
    EXPECT_TRUE(m_layer->m_layoutLayer);
    EXPECT_EQ(back->GetTargetLayer(), m_layer->m_uid);
    back.reset();
    // A page with nothing to show is refused too.
    QString none = xml;
    // 9 is the length of the closing tag. The whole element is exchanged for an empty one, which
    // leaves a page without entries.
    const qsizetype a = none.indexOf(u"<Layers>"_s), b = none.indexOf(u"</Layers>"_s) + 9;
    none.replace(a, b - a, u"<Layers/>"_s);
    EXPECT_EQ(Read(none), nullptr);
}
