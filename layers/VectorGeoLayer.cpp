/*
 * Keeps a layer's vector objects in a height-balanced search tree ordered by uid, whose nodes are
 * index entries carved out of blocks that the layer owns. Creating an object takes an entry from
 * the free list, links it into the tree, attaches the geometry and attribute parts the storage
 * supports, and marks the layer changed; deleting reverses this and puts the entry back on the
 * free list. A free entry uses its link fields for the block number and the next free entry, so it
 * must be out of the tree before it is freed. Loading, read mode, and the clipboard and XML
 * descriptions are largely delegated to the loader and the layer storage.
 */
#include "layers/VectorGeoLayer.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "layers/LayerBoxIndex.h"
#include "layers/LayerExpression.h"
#include "model/attrs/Attributes.h"
#include "model/codec/RecordBytes.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorObjectPool.h"
#include "model/store/VectorStoreHooks.h"
#include "platform/time/Time.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleLayerLink.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// Balance of a tree node as a height difference (right minus left): bits 00 -> 0,
// 01 -> +1 (right higher), 11 -> -1 (left higher).
int Bal(const CVectorObjIndex* e)
{
    const int f = e->treeGetFlag();
    return f == 1 ? 1 : f == 3 ? -1 : 0;
}

void SetBal(CVectorObjIndex* e, int b)
{
    e->treeSetFlag(b > 0 ? 1 : b < 0 ? 3 : 0);
}

// Lifts the left child over p and hands that child's right subtree to p, which keeps the uid
// order. Balances are not touched, so the caller must set them afterwards; p must have a left
// child.
CVectorObjIndex* RotateRight(CVectorObjIndex* p)
{
    CVectorObjIndex* l = p->GetLeft();
    p->SetLeft(l->GetRight());
    l->SetRight(p);
    return l;
}

CVectorObjIndex* RotateLeft(CVectorObjIndex* p)
{
    CVectorObjIndex* r = p->GetRight();
    p->SetRight(r->GetLeft());
    r->SetLeft(p);
    return r;
}

// The left subtree of p is two higher than its right: rotate. Returns the new subtree root;
// height tells whether the subtree kept its height (true only for a single rotation over a
// balanced child, which happens on removal).
CVectorObjIndex* FixLeftHeavy(CVectorObjIndex* p, bool& keptHeight)
{
    CVectorObjIndex* l = p->GetLeft();
    const int bl = Bal(l);
    if (bl <= 0) {
        CVectorObjIndex* root = RotateRight(p);
        // Example: the right side of p has height 1, l has height 3 and both children of l have
        // height 2. Afterwards p holds 2 and 1 (-1), the root holds 2 and 3 (+1), and the total is
        // still 4.
        if (bl == 0) {
            SetBal(p, -1);
            SetBal(root, 1);
            keptHeight = true;
        } else {
            SetBal(p, 0);
            SetBal(root, 0);
            keptHeight = false;
        }
        return root;
    }
    // The left child leans right, so a single rotation would only move the excess to the other
    // side. Its right child exists because of that lean, and becomes the new root.
    CVectorObjIndex* pivot = l->GetRight();
    const int bp = Bal(pivot);
    p->SetLeft(RotateLeft(l));
    CVectorObjIndex* root = RotateRight(p);
    // The pivot's left half goes to l and its right half to p. Whichever of them receives the
    // shorter half ends up leaning away from it; with an even pivot both come out balanced.
    SetBal(p, bp == -1 ? 1 : 0);
    SetBal(l, bp == 1 ? -1 : 0);
    SetBal(root, 0);
    keptHeight = false;
    return root;
}

// Mirror image of FixLeftHeavy, for a right subtree that is two higher than the left.
CVectorObjIndex* FixRightHeavy(CVectorObjIndex* p, bool& keptHeight)
{
    CVectorObjIndex* r = p->GetRight();
    const int br = Bal(r);
    if (br >= 0) {
        CVectorObjIndex* root = RotateLeft(p);
        if (br == 0) {
            SetBal(p, 1);
            SetBal(root, -1);
            keptHeight = true;
        } else {
            SetBal(p, 0);
            SetBal(root, 0);
            keptHeight = false;
        }
        return root;
    }
    // Example: p is 10, its right child r is 30 and the pivot is 20. Turning 30 right puts 20
    // above it, then turning 10 left leaves 20 as root with 10 and 30 below.
    CVectorObjIndex* pivot = r->GetLeft();
    const int bp = Bal(pivot);
    p->SetRight(RotateRight(r));
    CVectorObjIndex* root = RotateLeft(p);
    SetBal(p, bp == 1 ? -1 : 0);
    SetBal(r, bp == -1 ? 1 : 0);
    SetBal(root, 0);
    keptHeight = false;
    return root;
}

// After the left subtree of p shrank; shrunk says whether p's subtree shrank too.
CVectorObjIndex* LeftShrunk(CVectorObjIndex* p, bool& shrunk)
{
    const int b = Bal(p);
    // The left side was the higher one, so losing a level evens p out and makes the whole subtree
    // one lower, which the parent has to handle in turn.
    if (b == -1) {
        SetBal(p, 0);
        shrunk = true;
        return p;
    }
    // The right side still sets the height, so p now leans right and rebalancing stops here.
    if (b == 0) {
        SetBal(p, 1);
        shrunk = false;
        return p;
    }
    bool kept = false;
    CVectorObjIndex* root = FixRightHeavy(p, kept);
    // A rotation usually lowers the subtree by one, but over a balanced child it keeps the height,
    // and then the ancestors must not be adjusted.
    shrunk = !kept;
    return root;
}

// Mirror image of LeftShrunk, for a right subtree that became one lower.
CVectorObjIndex* RightShrunk(CVectorObjIndex* p, bool& shrunk)
{
    const int b = Bal(p);
    if (b == 1) {
        SetBal(p, 0);
        shrunk = true;
        return p;
    }
    if (b == 0) {
        SetBal(p, -1);
        shrunk = false;
        return p;
    }
    bool kept = false;
    CVectorObjIndex* root = FixLeftHeavy(p, kept);
    shrunk = !kept;
    return root;
}

// Removes the rightmost node of the subtree p into out; returns the new subtree root.
CVectorObjIndex* RemoveRightmost(CVectorObjIndex* p, CVectorObjIndex*& out, bool& shrunk)
{
    // The caller must pass a non-null subtree. Balances are repaired on the way back up, for as
    // long as shrunk stays true.
    if (p->GetRight()) {
        p->SetRight(RemoveRightmost(p->GetRight(), out, shrunk));
        return shrunk ? RightShrunk(p, shrunk) : p;
    }
    // The detached node still carries its old links and balance, which RemoveNode overwrites when
    // it puts the node in its new place.
    out = p;
    shrunk = true;
    return p->GetLeft();
}

// Finds the node by uid, not by address, and unlinks it by relinking its neighbours. No entry
// contents are moved, so pointers to the other entries stay valid. A missing uid leaves the tree
// as it was, with found and shrunk false.
CVectorObjIndex* RemoveNode(CVectorObjIndex* p, const CVectorObjIndex* target, bool& found, bool& shrunk)
{
    if (!p) {
        found = false;
        shrunk = false;
        return nullptr;
    }
    if (target->m_uid < p->m_uid) {
        p->SetLeft(RemoveNode(p->GetLeft(), target, found, shrunk));
        return shrunk ? LeftShrunk(p, shrunk) : p;
    }
    if (target->m_uid > p->m_uid) {
        p->SetRight(RemoveNode(p->GetRight(), target, found, shrunk));
        return shrunk ? RightShrunk(p, shrunk) : p;
    }
    found = true;
    // With at most one child, that child (or null) moves up and the subtree becomes one lower.
    if (!p->GetLeft()) {
        shrunk = true;
        return p->GetRight();
    }
    if (!p->GetRight()) {
        shrunk = true;
        return p->GetLeft();
    }
    // The rightmost entry of the left subtree takes over the node's children and balance.
    CVectorObjIndex* replacement = nullptr;
    CVectorObjIndex* left = RemoveRightmost(p->GetLeft(), replacement, shrunk);
    replacement->SetLeft(left);
    replacement->SetRight(p->GetRight());
    // The old balance has to be in place before LeftShrunk runs, because it works out the new
    // balance from it.
    replacement->treeSetFlag(p->treeGetFlag());
    return shrunk ? LeftShrunk(replacement, shrunk) : replacement;
}

// Height of a subtree, or -1 when it is not ordered or its balance bits are wrong.
int CheckedHeight(const CVectorObjIndex* e, const int64_t* low, const int64_t* high)
{
    if (!e) return 0;
    // The bounds are exclusive and come from the ancestors, so a duplicate uid fails too. Example:
    // in the right subtree of 20, itself the left child of 50, uids must lie between 20 and 50.
    if ((low && e->m_uid <= *low) || (high && e->m_uid >= *high)) return -1;
    // Bal would read the unused pattern 2 as balanced, so it is rejected explicitly.
    if (e->treeGetFlag() == 2) return -1;
    const int hl = CheckedHeight(e->GetLeft(), low, &e->m_uid);
    if (hl < 0) return -1;
    const int hr = CheckedHeight(e->GetRight(), &e->m_uid, high);
    if (hr < 0) return -1;
    if (hr - hl != Bal(e)) return -1;
    return std::max(hl, hr) + 1;
}

}  // namespace

CVectorGeoLayer::CVectorGeoLayer(CGisMain* gis) : CGeoLayer(gis)
{
    m_type = TYPE_VECTOR;
}

CVectorGeoLayer::~CVectorGeoLayer()
{
    CLayerBoxIndex::Forget(this);
    // Objects leave the shared cache before the blocks that hold their entries are destroyed.
    for (auto& block : m_blocks)
        for (uint32_t i = 0; i < block->m_capacity; ++i)
            if (CVectorObject* object = block->m_entries[i].m_object) RemoveFromCache(object);
    m_blocks.clear();
    delete m_layerStorage;
    if (m_objectPool) m_objectPool->Abandon();
}

// Creates the pool on first use, so a layer that never asks for one has nothing to abandon in the
// destructor.
CVectorObjectPool* CVectorGeoLayer::GetObjectPool()
{
    if (!m_objectPool) m_objectPool = new CVectorObjectPool;
    return m_objectPool;
}

void CVectorGeoLayer::RemoveFromCache(CVectorObject* object)
{
    CGisMain* gis = m_gisMain ? m_gisMain : CGisMain::GetGisMain();
    CVectorCacheBase* cache = gis ? gis->GetVectorCache() : nullptr;
    if (!cache) return;
    // An object without neighbours is either outside the cache or its sole member; comparing it
    // with the first object tells the two apart.
    if (object->m_newerInCache || object->m_olderInCache || cache->GetFirstObject() == object)
        cache->RemoveObject(object);
}

CVectorObjIndex* CVectorGeoLayer::GetFreeIndex()
{
    if (!m_freeList) {
        uint32_t n = m_blocks.empty() ? kFirstBlockSize : kBlockSize;
        // When an expected total is known, the new block is cut to what is still missing: with
        // 1000 expected and 900 held, it gets at most 100 entries. Once the expectation is met,
        // the normal block size applies again.
        if (m_entriesExpected > 0) {
            int64_t held = 0;
            for (const auto& b : m_blocks) held += b->m_capacity;
            if (const int64_t left = m_entriesExpected - held; left > 0 && left < int64_t(n)) n = uint32_t(left);
        }
        auto block = std::make_unique<CVectorObjIndexBlock>();
        block->Allocate(n);
        const uintptr_t number = m_blocks.size();
        for (uint32_t i = 0; i < n; ++i) {
            CVectorObjIndex& e = block->m_entries[i];
            // The number lets the entry find its block's use count when it is handed out.
            e.m_link1 = number;
            e.m_link2 = i + 1 < n ? &block->m_entries[i + 1] : nullptr;
        }
        m_freeList = block->m_entries;
        m_blocks.push_back(std::move(block));
    }
    CVectorObjIndex* e = m_freeList;
    m_freeList = e->m_link2;
    ++m_blocks[e->m_link1]->m_used;
    ++m_entriesInUse;
    // Both links must be cleared, or the new tree node would start with free-list data in them.
    e->m_link1 = 0;
    e->m_link2 = nullptr;
    e->m_flags = 0;
    return e;
}

// Returns the new entry, or null when the uid is already in the tree; the existing entry is then
// left alone.
CVectorObjIndex* CVectorGeoLayer::CreateObjectIndex(int64_t uid)
{
    std::lock_guard lock(m_treeLock);
    CVectorObjIndex* created = nullptr;
    // Recursive insertion; grew reports that the subtree became higher.
    auto insert = [&](auto& self, CVectorObjIndex* p, bool& grew) -> CVectorObjIndex* {
        if (!p) {
            // If allocating a block throws here, no parent link has been assigned yet, so the tree
            // keeps its previous shape.
            created = GetFreeIndex();
            created->m_uid = uid;
            created->treeSetFlag(0);
            grew = true;
            return created;
        }
        if (uid == p->m_uid) {
            grew = false;
            return p;
        }
        bool kept = false;
        if (uid < p->m_uid) {
            p->SetLeft(self(self, p->GetLeft(), grew));
            if (!grew) return p;
            // Growth on the shorter side evens p out and stops the climb. Growth on an even node
            // makes it one higher, so grew stays true for the parent. Growth on the higher side
            // needs a rotation.
            const int b = Bal(p);
            if (b == 1) {
                SetBal(p, 0);
                grew = false;
                return p;
            }
            if (b == 0) {
                SetBal(p, -1);
                return p;
            }
            // After an insertion the rotation brings the subtree back to its earlier height, so
            // the ancestors need no change and kept is not consulted.
            grew = false;
            return FixLeftHeavy(p, kept);
        }
        p->SetRight(self(self, p->GetRight(), grew));
        if (!grew) return p;
        const int b = Bal(p);
        if (b == -1) {
            SetBal(p, 0);
            grew = false;
            return p;
        }
        if (b == 0) {
            SetBal(p, 1);
            return p;
        }
        grew = false;
        return FixRightHeavy(p, kept);
    };
    bool grew = false;
    m_treeRoot = insert(insert, m_treeRoot, grew);
    ++m_treeChangeCounter;
    return created;
}

CVectorObjIndex* CVectorGeoLayer::GetObjectById(int64_t uid) const
{
    CVectorObjIndex* e = m_treeRoot;
    while (e && e->m_uid != uid) e = uid < e->m_uid ? e->GetLeft() : e->GetRight();
    return e;
}

// Scans the blocks in order and returns null for an entry that belongs to none of them. The
// optional number is the block's position in m_blocks, the same value free entries store in
// m_link1.
CVectorObjIndexBlock* CVectorGeoLayer::FindBlock(const CVectorObjIndex* entry, uintptr_t* number) const
{
    for (size_t i = 0; i < m_blocks.size(); ++i) {
        if (m_blocks[i]->Contains(entry)) {
            if (number) *number = i;
            return m_blocks[i].get();
        }
    }
    return nullptr;
}

void CVectorGeoLayer::DeleteObjectIndex(CVectorObjIndex* entry)
{
    if (!entry || (entry->m_flags & VOI_FREE)) return;
    uintptr_t number = 0;
    // Ownership is checked before the tree is touched: removal matches by uid, so a foreign entry
    // with the same uid would otherwise unlink this layer's own node.
    CVectorObjIndexBlock* block = FindBlock(entry, &number);
    if (!block) {
        CGisError::Error(2, u"CVectorGeoLayer::DeleteObjectIndex, attempt to delete index not belonging to this layer, %i",
                         int(reinterpret_cast<uintptr_t>(entry)));
        return;
    }
    {
        std::lock_guard lock(m_treeLock);
        bool found = false, shrunk = false;
        m_treeRoot = RemoveNode(m_treeRoot, entry, found, shrunk);
        ++m_treeChangeCounter;
    }
    // The selection holds raw entry pointers, so this one must go before the entry can be reused
    // for another object.
    if (entry->IsSelected()) {
        auto it = std::find(m_selection.begin(), m_selection.end(), entry);
        if (it != m_selection.end()) m_selection.erase(it);
    }
    if (entry->m_object) RemoveFromCache(entry->m_object);
    entry->Free();
    --m_entriesInUse;
    --block->m_used;
    // The entry goes to the head of the free list and is the next one GetFreeIndex hands out.
    entry->m_link1 = number;
    entry->m_link2 = m_freeList;
    m_freeList = entry;
}

// An empty tree counts as valid, since its height is 0.
bool CVectorGeoLayer::CheckTree() const
{
    return CheckedHeight(m_treeRoot, nullptr, nullptr) >= 0;
}

// Walks the full capacity of every block and counts entries by content, so an entry in use that
// has neither geometry nor attributes is left out.
int CVectorGeoLayer::GetObjectsCountPrecise() const
{
    int n = 0;
    for (const auto& block : m_blocks)
        for (uint32_t i = 0; i < block->m_capacity; ++i)
            if (block->m_entries[i].HasGeometryOrAttributes()) ++n;
    return n;
}

// Merges the boxes stored in the entries, without loading objects. Boxes (0,0)-(10,5) and
// (-3,2)-(4,9) give (-3,0)-(10,9). If no entry has geometry, min and max are left untouched, so
// the caller must initialise them.
CGisError* CVectorGeoLayer::CalcBounds(CVectorPoint& min, CVectorPoint& max)
{
    if (m_entriesInUse == 0) return nullptr;
    bool first = true;
    ForEachEntry([&](const CVectorObjIndex* e) {
        if (!e->HasGeometry()) return;
        if (first) {
            min = CVectorPoint{e->m_xmin, e->m_ymin, 0, 0};
            max = CVectorPoint{e->m_xmax, e->m_ymax, 0, 0};
            first = false;
            return;
        }
        min.x = std::min(min.x, e->m_xmin);
        min.y = std::min(min.y, e->m_ymin);
        max.x = std::max(max.x, e->m_xmax);
        max.y = std::max(max.y, e->m_ymax);
    });
    return nullptr;
}

// The layer keeps no pointer to the new node; it is the caller's to manage.
_tagXMLNode* CVectorGeoLayer::CreateMetadata()
{
    auto* node = new _tagXMLNode;
    node->m_name = u"Metadata"_s;
    return node;
}

QString CVectorGeoLayer::GetStoragePath() const
{
    return m_layerStorage ? m_layerStorage->GetStoragePath() : QString();
}

void CVectorGeoLayer::UpdateChangeSource(void* source)
{
    // Remembers a source as long as all changes come from it. Source A twice leaves A; A followed
    // by B leaves null, meaning mixed origins.
    if (m_changeSource == NoChangeSource() || m_changeSource == source) m_changeSource = source;
    else m_changeSource = nullptr;
}

void CVectorGeoLayer::MarkChanged(uint32_t bits, void* source)
{
    m_changeMark |= bits;
    m_modifiedFlags |= bits;
    UpdateChangeSource(source);
    CGisMain* gis = m_gisMain ? m_gisMain : CGisMain::GetGisMain();
    if (gis) gis->OnAnyLayerModify();
}

// Returns null when the storage supports none of the requested parts, when the uid is already
// taken, or when memory runs out.
CVectorObject* CVectorGeoLayer::CreateNewObject(int64_t uid, void* source, int parts)
{
    if (!m_layerStorage || !m_layerStorage->HasMap()) parts &= ~CVectorObject::PART_MAP;
    if (!m_layerStorage || !m_layerStorage->HasTab()) parts &= ~CVectorObject::PART_TAB;
    if (!(parts & (CVectorObject::PART_MAP | CVectorObject::PART_TAB))) return nullptr;
    CVectorObjIndex* entry = nullptr;
    try {
        entry = CreateObjectIndex(uid);
        if (!entry) return nullptr;
        auto* object = new CVectorObject(entry, this);
        const FILETIME now = plat::GetSystemTimeAsFileTime();
        const uint64_t progId = CGisMain::GetProgId();
        if (parts & CVectorObject::PART_MAP) {
            entry->m_flags |= VOI_MAP_LOADED | VOI_MAP_MODIFIED;
            entry->m_mapPosition = -1;
            object->m_modified = now;
            // The program id is split in two: 0x0000000500000007 gives installation 7 and user 5.
            object->m_installation = uint32_t(progId);
            object->m_userId = uint32_t(progId >> 32);
        }
        if (parts & CVectorObject::PART_TAB) {
            object->m_attributes = new CAttributes(&m_attrDescription);
            entry->m_flags |= VOI_TAB_LOADED | VOI_TAB_MODIFIED;
            entry->m_tabPosition = -1;
            object->m_attributes->m_time = now;
            object->m_attributes->m_installation = uint32_t(progId);
            object->m_attributes->m_userId = uint32_t(progId >> 32);
        }
        MarkChanged(uint32_t(parts & 3), source);
        return object;
    } catch (const std::bad_alloc&) {
        // Takes the half-built entry out of the tree again, so the uid can be used in a later
        // attempt.
        if (entry) DeleteObjectIndex(entry);
        return nullptr;
    }
}

CGisError* CVectorGeoLayer::LoadObject(CVectorObjIndex* entry, int parts)
{
    if (!entry) return CGisError::Error(3, u"CVectorGeoLayer::LoadObject, null index");
    // Parts already in memory are dropped from the request, so loading does not overwrite unsaved
    // edits. If nothing remains, the null result means success.
    if (entry->m_flags & VOI_MAP_LOADED) parts &= ~CVectorObject::PART_MAP;
    if (entry->m_flags & VOI_TAB_LOADED) parts &= ~CVectorObject::PART_TAB;
    if (!parts) return nullptr;
    CGisMain* gis = m_gisMain ? m_gisMain : CGisMain::GetGisMain();
    CVectorLoaderBase* loader = gis ? gis->GetVectorLoader() : nullptr;
    if (!loader) return CGisError::Error(2, u"CVectorGeoLayer::LoadObject, no vector loader");
    return loader->LoadSingleObject(this, entry, parts);
}

CGisError* CVectorGeoLayer::LoadObjectNoSkip(CVectorObjIndex* entry, int parts)
{
    if (!entry) return LoadObject(entry, parts);
    // The skip mark is lifted just for this load and put back afterwards, whether or not the load
    // failed. A null entry goes straight to LoadObject, which reports the error.
    const uint32_t skipped = entry->m_flags & VOI_SKIPPED;
    entry->m_flags &= ~VOI_SKIPPED;
    CGisError* error = LoadObject(entry, parts);
    entry->m_flags |= skipped;
    return error;
}

CGisError* CVectorGeoLayer::BeginReadMode()
{
    return m_layerStorage ? m_layerStorage->BeginReadMode() : nullptr;
}

void CVectorGeoLayer::EndReadMode()
{
    if (m_layerStorage) m_layerStorage->EndReadMode();
}

int CVectorGeoLayer::GetClipboardDescriptionSize() const
{
    const int s = m_layerStorage ? m_layerStorage->GetClipboardDescriptionSize() : 0;
    return kClipboardFixedSize + s + m_attrDescription.GetFileSize();
}

// The buffer must hold at least GetClipboardDescriptionSize bytes. The eight-byte tag is written
// without a terminating zero.
void CVectorGeoLayer::WriteClipboardDescription(char* out) const
{
    std::memcpy(out, "GisLayer", 8);
    recbytes::Put<uint32_t>(out + 8, 1);
    int s = 0;
    if (m_layerStorage) {
        s = m_layerStorage->GetClipboardDescriptionSize();
        m_layerStorage->WriteClipboardDescription(out + 12);
    }
    // Everything from here on shifts by the storage description's length: with 40 bytes of it, the
    // projection size lands at offset 52 and the projection itself at 56.
    recbytes::Put<uint32_t>(out + 12 + s, uint32_t(CGeoProjectionNamed::kFileSize));
    m_projection.SaveToBlock(reinterpret_cast<uint8_t*>(out + 16 + s));
    m_attrDescription.WriteToFileFormat(out + kClipboardFixedSize + s, m_attrDescription.GetFileSize());
}

void CVectorGeoLayer::AppendXMLForReference(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    node->AppendAttr(u"type"_s, u"Vector"_s);
    // The Storage child is added even without a storage, and then stays empty. OpenFromXML looks
    // for the same type value and child name.
    _tagXMLNode* storage = node->AppendChild(u"Storage"_s);
    if (m_layerStorage) m_layerStorage->AppendXMLForReference(storage, params);
}

CVectorGeoLayer* CVectorGeoLayer::OpenFromXML(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    const QString* type = node ? node->GetAttrValue(u"type") : nullptr;
    if (!type || *type != u"Vector"_s) return nullptr;
    _tagXMLNode* storageNode = node->GetChild(u"Storage");
    if (!storageNode || !sm_openers.createStorageFromXML || !sm_openers.openVectorLayer) return nullptr;
    // This function owns the storage and destroys it on return; the opener receives it by
    // reference. A non-null result from the opener is an error and yields no layer.
    std::unique_ptr<CVectorLayerStorage> storage(sm_openers.createStorageFromXML(storageNode, params));
    if (!storage) return nullptr;
    CVectorGeoLayer* layer = nullptr;
    if (sm_openers.openVectorLayer(CGisMain::GetGisMain(), *storage, &layer)) return nullptr;
    return layer;
}

// Built on first request and owned by the layer, so the returned pointer must not outlive it.
CStyleCatalog* CVectorGeoLayer::GetStyleCatalog()
{
    if (!m_styleCatalog) m_styleCatalog = std::make_unique<CStyleCatalog>();
    return m_styleCatalog.get();
}

namespace {

// The styles reach a layer's private catalog through their link.
const bool g_styleLinkInstalled = [] {
    if (!SStyleLayerLink::sm_getStyleCatalog)
        SStyleLayerLink::sm_getStyleCatalog = [](CVectorGeoLayer* layer) { return layer->GetStyleCatalog(); };
    return true;
}();

}  // namespace
