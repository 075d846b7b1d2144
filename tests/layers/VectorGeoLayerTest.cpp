// The vector data layer: UID tree, entry blocks, objects, bounds, the clipboard block and the
// layer reference in workspace XML.
#include "model/ObjectTestSupport.h"

#include "core/GisFrameXMLParams.h"
#include "foundation/xml/XmlNode.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "common/Existing.h"

#include <QtEndian>
#include <random>
#include <set>

using namespace Qt::StringLiterals;

namespace {

class VectorGeoLayerTest : public EngineTest {};

// Flattens the tree into UIDs in the order ForEachEntry visits them. The tests compare the result
// with a sorted vector, so a wrong link or rotation shows up as a wrong sequence and not just as a
// missing key.
std::vector<int64_t> InOrder(const CVectorGeoLayer& layer)
{
    std::vector<int64_t> uids;
    layer.ForEachEntry([&](const CVectorObjIndex* e) { uids.push_back(e->m_uid); });
    return uids;
}

TEST_F(VectorGeoLayerTest, ConstructionAndLayerArrays)
{
    CVectorGeoLayer a(m_gis.get()), b(m_gis.get());
    // Holds because the two constructors run left to right and nothing else draws an internal UID
    // between them. With a at n, b gets n + 1 and the operation id drawn below is n + 2.
    EXPECT_EQ(b.m_uid, a.m_uid + 1);
    EXPECT_EQ(a.GetType(), CGeoLayer::TYPE_VECTOR);
    EXPECT_FALSE(a.m_readOnly);
    EXPECT_EQ(a.m_changeSource, CVectorGeoLayer::NoChangeSource());
    CGeoLayersArray array;
    array.Add(&a);
    array.Add(&b);
    array.SetLastOpId(m_gis->GetInternalUID());
    // SetLastOpId reaches through the array to the layers themselves, so both carry the id drawn
    // just before the call.
    EXPECT_EQ(a.m_lastOpId, b.m_uid + 1);
    EXPECT_EQ(b.m_lastOpId, a.m_lastOpId);
    // CreateMetadata hands its node over to the caller, hence the unique_ptr.
    std::unique_ptr<_tagXMLNode> metadata(a.CreateMetadata());
    EXPECT_EQ(metadata->m_name, u"Metadata"_s);
}

TEST_F(VectorGeoLayerTest, TreeInsertionLookupAndDuplicates)
{
    CVectorGeoLayer layer(m_gis.get());
    // Ascending keys are the worst case for a plain search tree: 1, 2, 3 would form a chain to the
    // right with 1 at the root. Finding 2 at the root with a child on each side proves that a
    // rotation took place.
    for (int64_t uid : {1, 2, 3}) ASSERT_NE(layer.CreateObjectIndex(uid), nullptr);
    ASSERT_NE(layer.m_treeRoot, nullptr);
    EXPECT_EQ(layer.m_treeRoot->m_uid, 2);
    // With one child on each side the root leans neither way, and its balance flag is 0.
    EXPECT_EQ(layer.m_treeRoot->treeGetFlag(), 0);
    EXPECT_EQ(layer.m_treeRoot->GetLeft()->m_uid, 1);
    EXPECT_EQ(layer.m_treeRoot->GetRight()->m_uid, 3);
    const int counter = layer.m_treeChangeCounter;
    // A duplicate UID is refused with null. The change counter still advances by one for the
    // attempt, while the number of entries in use stays at 3.
    EXPECT_EQ(layer.CreateObjectIndex(2), nullptr);
    EXPECT_EQ(layer.m_treeChangeCounter, counter + 1);
    EXPECT_EQ(layer.m_entriesInUse, 3);
    // Negative UIDs are ordinary keys compared as signed numbers, so -7 becomes the leftmost
    // entry.
    ASSERT_NE(layer.CreateObjectIndex(-7), nullptr);
    EXPECT_EQ(InOrder(layer), (std::vector<int64_t>{-7, 1, 2, 3}));
    EXPECT_EQ(EXISTING(layer.GetObjectById(3))->m_uid, 3);
    EXPECT_EQ(layer.GetObjectById(4), nullptr);
    // The tree keeps its balance bits in the same m_flags word as the object state. They have to
    // be masked out before a fresh entry can be compared with zero.
    EXPECT_EQ(EXISTING(layer.GetObjectById(3))->m_flags & ~VOI_TREE_MASK, 0u);
    ASSERT_EQ(layer.m_blocks.size(), 1u);
    EXPECT_EQ(layer.m_blocks[0]->m_capacity, CVectorGeoLayer::kFirstBlockSize);
    // Four entries, not five: the refused duplicate took no slot from the block.
    EXPECT_EQ(layer.m_blocks[0]->m_used, 4u);
    EXPECT_TRUE(layer.CheckTree());
}

// Random insertions and removals keep the tree balanced, ordered and equal to a reference set;
// entries are recycled and a second block of 16384 appears only when the first is full.
TEST_F(VectorGeoLayerTest, RandomInsertDeleteKeepsTheTreeBalancedAndOrdered)
{
    CVectorGeoLayer layer(m_gis.get());
    // The fixed seed makes each run go through the same sequence, so a step number printed by a
    // failure can be reproduced.
    std::mt19937_64 rng(20240229);
    // Both ends are included, which gives 6001 possible keys. With so few keys over 30000 steps,
    // duplicates and hits for deletion are frequent.
    std::uniform_int_distribution<int64_t> key(-3000, 3000);
    std::set<int64_t> reference;
    for (int step = 0; step < 30000; ++step) {
        const int64_t uid = key(rng);
        // About two steps in three try to insert and the rest try to delete. The set levels off
        // where both succeed equally often, at roughly two thirds of the keys, so the tree stays
        // large while it is being changed.
        if (rng() % 3 != 0) {
            CVectorObjIndex* e = layer.CreateObjectIndex(uid);
            // set::insert reports false for a key already present, exactly when the layer has to
            // return null. The insertion into the reference happens inside the macro, which
            // evaluates its argument once.
            EXPECT_EQ(e != nullptr, reference.insert(uid).second) << step;
        } else if (CVectorObjIndex* e = layer.GetObjectById(uid)) {
            layer.DeleteObjectIndex(e);
            // The entry is read after its deletion. This works because a deleted entry stays in
            // its block, marked VOI_FREE, and is not returned to the heap.
            EXPECT_EQ(e->m_flags, VOI_FREE);
            reference.erase(uid);
        }
        // Walking the whole tree is costly, so the full comparison runs at step 0 and then once
        // per thousand steps. The checks after the loop cover the steps since the last one.
        if (step % 1000 == 0) {
            ASSERT_TRUE(layer.CheckTree()) << step;
            ASSERT_EQ(InOrder(layer), std::vector<int64_t>(reference.begin(), reference.end())) << step;
        }
    }
    EXPECT_TRUE(layer.CheckTree());
    EXPECT_EQ(InOrder(layer), std::vector<int64_t>(reference.begin(), reference.end()));
    EXPECT_EQ(layer.m_entriesInUse, int(reference.size()));
    EXPECT_EQ(layer.m_blocks.size(), 2u);  // at most 6001 live entries; the first block recycles
    EXPECT_EQ(layer.m_blocks[1]->m_capacity, CVectorGeoLayer::kBlockSize);
    // m_used goes down when an entry is freed, so the sum over both blocks is the number of live
    // entries and not the highest number reached.
    EXPECT_EQ(int(layer.m_blocks[0]->m_used + layer.m_blocks[1]->m_used), layer.m_entriesInUse);
    // Empty it completely.
    for (int64_t uid : reference) layer.DeleteObjectIndex(layer.GetObjectById(uid));
    // Deleting the last entry must also clear the root pointer, or the next insertion would start
    // from a freed entry.
    EXPECT_EQ(layer.m_treeRoot, nullptr);
    EXPECT_EQ(layer.m_entriesInUse, 0);
}

TEST_F(VectorGeoLayerTest, DeleteRefusesForeignEntriesAndDropsSelectionAndObject)
{
    auto layer = MakeLayer();
    CVectorGeoLayer other(m_gis.get());
    // Both layers hold an entry with UID 5, so a check by UID alone would accept the foreign one.
    // The layer has to recognise the entry itself.
    CVectorObjIndex* foreign = other.CreateObjectIndex(5);
    CVectorObjIndex* mine = layer->CreateObjectIndex(5);
    layer->DeleteObjectIndex(foreign);
    // The refusal is reported through the global error object with code 2, and the other layer's
    // entry stays in place.
    EXPECT_EQ(CGisError::GetGisError()->m_code, 2);
    EXPECT_TRUE(CGisError::GetGisError()->m_text.startsWith(
        u"CVectorGeoLayer::DeleteObjectIndex, attempt to delete index not belonging to this layer, "_s));
    EXPECT_EQ(other.GetObjectById(5), foreign);

    // Selection is recorded twice, as a flag in the entry and as a pointer in the layer's list.
    // Both are set here so that the deletion starts from a consistent state.
    mine->m_flags |= VOI_SELECTED;
    layer->m_selection = {mine};
    // The test does not keep the new object's pointer and does not delete it; it looks at it
    // afterwards through mine->m_object.
    new CVectorObject(mine, layer.get());
    layer->DeleteObjectIndex(mine);
    EXPECT_TRUE(layer->m_selection.empty());
    EXPECT_EQ(mine->m_object, nullptr);
    EXPECT_EQ(mine->m_uid, -1);
    EXPECT_EQ(layer->GetObjectById(5), nullptr);
    // The freed entry becomes the head of the free list and is handed out by the next creation. A
    // pointer kept across a deletion can therefore come to describe another UID, as mine does for
    // 9.
    EXPECT_EQ(layer->m_freeList, mine);  // reused first
    EXPECT_EQ(layer->CreateObjectIndex(9), mine);
}

TEST_F(VectorGeoLayerTest, CreateNewObjectStampsItsParts)
{
    // This layer has a geometry part but no attribute part, which decides how the part masks
    // passed below are treated.
    auto layer = MakeLayer(true, false);
    // Serves purely as a distinct address: the layer stores the pointer to tell who made the
    // change, and the test compares it without reading the value.
    int source = 0;
    // The third argument is a mask of parts, 1 for geometry and 2 for attributes. Asking for 3
    // here still succeeds, but just the geometry part is created and flagged.
    CVectorObject* o = layer->CreateNewObject(77, &source, 3);
    ASSERT_NE(o, nullptr);
    CVectorObjIndex* e = layer->GetObjectById(77);
    EXPECT_EQ(e->m_object, o);
    EXPECT_EQ(e->m_flags & 0xF, VOI_MAP_LOADED | VOI_MAP_MODIFIED);  // no attribute file
    // -1 marks a part that was created but has no place in the file yet. The part this layer lacks
    // keeps 0.
    EXPECT_EQ(e->m_mapPosition, -1);
    EXPECT_EQ(e->m_tabPosition, 0);
    EXPECT_EQ(o->m_attributes, nullptr);
    EXPECT_NE(o->m_modified.value(), 0u);
    EXPECT_EQ(o->m_installation, uint32_t(CGisMain::GetProgId()));
    EXPECT_EQ(layer->m_changeMark, 1u);
    EXPECT_EQ(layer->m_changeSource, &source);
    EXPECT_TRUE(m_gis->IsAnyLayerModified());
    EXPECT_EQ(layer->CreateNewObject(77, &source, 1), nullptr);  // duplicate UID
    // Mask 2 asks for nothing but attributes. With no attribute part in the layer nothing would be
    // left to create, so the call fails, unlike mask 3 above.
    EXPECT_EQ(layer->CreateNewObject(78, &source, 2), nullptr);  // no attribute file

    auto both = MakeLayer();
    both->m_attrDescription.AddField(CAttrField(ATTRTYPE_INT, 0, u"A"_s));
    // Run after the last AddField and before the first row is created, so that the row is made
    // from a finished description.
    both->m_attrDescription.CountDispsAndSize();
    CVectorObject* row = both->CreateNewObject(1, nullptr, 2);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->m_attributes, nullptr);
    // The row points at the layer's own description and holds no copy, so the description has to
    // stay alive and at the same address as long as the row does.
    EXPECT_EQ(row->m_attributes->m_description, &both->m_attrDescription);
    EXPECT_NE(row->m_attributes->m_time.value(), 0u);
    EXPECT_EQ(EXISTING(both->GetObjectById(1))->m_tabPosition, -1);
    // The modified mask uses the same bits as the request: 2 means that just the attribute part
    // needs saving.
    EXPECT_EQ(both->m_modifiedFlags, 2u);
}

TEST_F(VectorGeoLayerTest, BoundsAndCounts)
{
    CVectorGeoLayer layer(m_gis.get());
    // The members are x, y, z and value. The odd starting numbers show whether CalcBounds wrote
    // anything.
    CVectorPoint min{-1, -1, 5, 5}, max{-2, -2, 5, 5};
    EXPECT_EQ(layer.CalcBounds(min, max), nullptr);
    EXPECT_EQ(min.z, 5);  // untouched without entries
    // UID 3 covers 0..1 by 0..1 and UID 1 covers -5..-4 by 2..3, so the union runs from (-5, 0) to
    // (1, 3). UID 2 reaches 200 but is deleted, and it would show at once if it were counted.
    const struct {
        int64_t uid;
        double x0, y0, x1, y1;
        uint32_t flags;
    } entries[] = {{3, 0, 0, 1, 1, 0}, {1, -5, 2, -4, 3, 0}, {2, 100, 100, 200, 200, VOI_MAP_DELETED}};
    for (const auto& c : entries) {
        CVectorObjIndex* e = layer.CreateObjectIndex(c.uid);
        e->m_xmin = c.x0, e->m_ymin = c.y0, e->m_xmax = c.x1, e->m_ymax = c.y1;
        e->m_mapPosition = 8;
        // Replaces the state bits but keeps the tree bits. Overwriting the whole word would wipe
        // the balance information the later insertions in this loop depend on.
        e->m_flags = (e->m_flags & VOI_TREE_MASK) | c.flags;
    }
    ASSERT_EQ(layer.CalcBounds(min, max), nullptr);
    EXPECT_EQ(min.x, -5);
    EXPECT_EQ(min.y, 0);
    EXPECT_EQ(max.x, 1);
    EXPECT_EQ(max.y, 3);
    // Once bounds are found, z and value are reset to 0, replacing the 5 passed in.
    EXPECT_EQ(min.z, 0);
    EXPECT_EQ(max.value, 0);
    EXPECT_EQ(layer.GetObjectsCountPrecise(), 2);

    // All geometry deleted: the points stay as they were.
    layer.ForEachEntry([](CVectorObjIndex* e) { e->m_flags |= VOI_MAP_DELETED; });
    min = CVectorPoint{7, 7, 7, 7};
    EXPECT_EQ(layer.CalcBounds(min, max), nullptr);
    EXPECT_EQ(min.x, 7);
}

TEST_F(VectorGeoLayerTest, ClipboardBlock)
{
    auto layer = MakeLayer();
    // The cast relies on MakeLayer attaching a CTestStorage, whose path can be set directly.
    auto* storage = static_cast<CTestStorage*>(layer->m_layerStorage);
    storage->m_path = u"/a/bc"_s;  // five characters: S = 12 + 10, padded to 24
    EXPECT_EQ(storage->GetClipboardDescriptionSize(), 24);
    layer->m_attrDescription.AddField(CAttrField(ATTRTYPE_INT, 0, u"Abcd"_s));
    layer->m_attrDescription.CountDispsAndSize();
    layer->m_projection.SetName(u"Test"_s);
    const int d = layer->m_attrDescription.GetFileSize();
    // 304 is the fixed part: 8 bytes of signature, 4 of version, 4 for the projection's length and
    // 288 for the projection. The storage description and the attribute description add their own
    // sizes.
    ASSERT_EQ(layer->GetClipboardDescriptionSize(), 304 + 24 + d);
    QByteArray block(layer->GetClipboardDescriptionSize(), 0);
    layer->WriteClipboardDescription(block.data());
    EXPECT_EQ(block.left(8), QByteArray("GisLayer"));
    EXPECT_EQ(qFromLittleEndian<uint32_t>(block.constData() + 8), 1u);
    // The storage block starts at 12 with its own length, 24. The projection's length therefore
    // sits at 36, the projection at 40 and the attribute description at 328. Any change in the
    // storage size shifts everything after it.
    EXPECT_EQ(qFromLittleEndian<uint32_t>(block.constData() + 12), 24u);
    EXPECT_EQ(qFromLittleEndian<uint32_t>(block.constData() + 12 + 24), 288u);
    uint8_t projection[288];
    layer->m_projection.SaveToBlock(projection);
    EXPECT_EQ(block.mid(16 + 24, 288), QByteArray(reinterpret_cast<const char*>(projection), 288));
    CAttrsDescription back;
    // Reading the tail back and comparing the descriptions checks the content without fixing the
    // attribute format byte by byte here.
    ASSERT_EQ(back.ReadFromFileFormat(block.constData() + 304 + 24, d), nullptr);
    EXPECT_EQ(back, layer->m_attrDescription);
}

// Openers standing in for the layer store and the engine's layer list.
CVectorGeoLayer* g_opened = nullptr;
// The path the opener was asked for, kept so that the test can check how a relative reference was
// resolved.
QString g_openedPath;

// Uses the real parser for file storages, so the path handling under test is the production one.
CVectorLayerStorage* CreateStorage(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    return CVectorLayerStorageFile::CreateFromXML(node, params);
}

// Returns the prepared layer whatever the path is. The openers are plain functions without
// captured state, which is why the layer and the path travel through globals.
CGisError* OpenLayer(CGisMain*, const CVectorLayerStorage& storage, CVectorGeoLayer** layer)
{
    g_openedPath = storage.GetStoragePath();
    *layer = g_opened;
    return nullptr;
}

TEST_F(VectorGeoLayerTest, ReferenceInWorkspaceXml)
{
    auto layer = MakeLayer();
    layer->m_name = u"A"_s;
    static_cast<CTestStorage*>(layer->m_layerStorage)->m_path = u"/w/data/a"_s;
    SGisFrameXMLParams params;
    params.m_workspacePath = u"/w/p.geoProject"_s;
    _tagXMLNode node;
    node.m_name = u"BaseLayer"_s;
    layer->ExportAsXMLForReference(&node, &params);
    EXPECT_EQ(*node.GetChildValue(u"Name"), u"A"_s);
    EXPECT_EQ(*node.GetAttrValue(u"type"), u"Vector"_s);
    _tagXMLNode* storage = node.GetChild(u"Storage");
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(*storage->GetAttrValue(u"Type"), u"File"_s);
    // The workspace lies in /w, so /w/data/a is stored relative to that folder as data/a.
    EXPECT_EQ(*storage->GetChildValue(u"FileName"), u"data/a"_s);

    // Reading it back opens the layer through the openers; a new name is remembered.
    CGeoLayer::sm_openers.createStorageFromXML = CreateStorage;
    CGeoLayer::sm_openers.openVectorLayer = OpenLayer;
    auto opened = MakeLayer();
    opened->m_name = u"A1"_s;
    g_opened = opened.get();
    EXPECT_EQ(CGeoLayer::OpenFromXML(&node, &params), opened.get());
    EXPECT_EQ(g_openedPath, u"/w/data/a"_s);
    // The file says A but the opened layer is called A1. The map from stored to actual name lets
    // later parts of the workspace that refer to A find the layer.
    EXPECT_EQ(params.m_layerNames.value(u"A"_s), u"A1"_s);
    // The kind is compared exactly.
    node.GetAttr(u"type")->m_value = u"vector"_s;
    EXPECT_EQ(CGeoLayer::OpenFromXML(&node, &params), nullptr);
    // The openers are static and would outlive this test, leaving later tests with functions that
    // return a destroyed layer.
    CGeoLayer::sm_openers = {};
    g_opened = nullptr;
}

TEST_F(VectorGeoLayerTest, ReferencePathRule)
{
    SGisFrameXMLParams params;
    params.m_workspacePath = u"C:\\w\\p.geoProject"_s;
    // The drive letter is dropped and backslashes become slashes, so C:\w is treated as /w and the
    // stored data\a.geoind resolves below it.
    EXPECT_EQ(CGeoLayer::ResolveReferencePath(&params, u"data\\a.geoind"_s), u"/w/data/a.geoind"_s);
    EXPECT_EQ(CGeoLayer::MakeReferencePath(&params, u"/w/data/a.geoind"_s), u"data/a.geoind"_s);
    // A file outside the workspace's folder keeps its full path, and resolving a full path returns
    // it unchanged.
    EXPECT_EQ(CGeoLayer::MakeReferencePath(&params, u"/x.geoind"_s), u"/x.geoind"_s);
    EXPECT_EQ(CGeoLayer::ResolveReferencePath(&params, u"/x.geoind"_s), u"/x.geoind"_s);
    params.m_workspacePath = u"p.geoProject"_s;  // not a full path: kept as stored
    EXPECT_EQ(CGeoLayer::MakeReferencePath(&params, u"/w/a"_s), u"/w/a"_s);
    EXPECT_EQ(CGeoLayer::ResolveReferencePath(&params, u"a"_s), u"a"_s);
}

}  // namespace
