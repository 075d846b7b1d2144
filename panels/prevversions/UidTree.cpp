/*
 * Keeps UIDs in a height-balanced binary tree whose nodes are carved from blocks, so node pointers
 * stay valid until Clear. Insert recurses through InsertAt, which links a new node and, on the way
 * back up, updates balances and rotates where one side becomes two higher. Nodes are released only
 * together.
 */
#include "panels/prevversions/UidTree.h"

#include <new>

namespace {

using SNode = CUidTree::SNode;

SNode* RotateLeft(SNode* a)
{
    SNode* b = a->right;
    a->right = b->left;
    b->left = a;
    return b;
}

SNode* RotateRight(SNode* a)
{
    SNode* b = a->left;
    a->left = b->right;
    b->right = a;
    return b;
}

// *link leans two to the right: single or double rotation; the subtree's height is then the one
// it had before the insertion.
void FixRight(SNode** link)
{
    SNode* a = *link;
    SNode* b = a->right;
    if (b->balance > 0) {
        *link = RotateLeft(a);
        a->balance = b->balance = 0;
        return;
    }
    SNode* c = b->left;
    a->right = RotateRight(b);
    *link = RotateLeft(a);
    // c's left subtree went to a and its right one to b. If c leaned right (1), a got the shorter
    // one and ends at -1, b at 0.
    a->balance = c->balance > 0 ? -1 : 0;
    b->balance = c->balance < 0 ? 1 : 0;
    c->balance = 0;
}

void FixLeft(SNode** link)
{
    SNode* a = *link;
    SNode* b = a->left;
    if (b->balance < 0) {
        *link = RotateRight(a);
        a->balance = b->balance = 0;
        return;
    }
    SNode* c = b->right;
    a->left = RotateLeft(b);
    *link = RotateRight(a);
    a->balance = c->balance < 0 ? 1 : 0;
    b->balance = c->balance > 0 ? -1 : 0;
    c->balance = 0;
}

}  // namespace

bool CUidTree::InsertAt(SNode** link, int64_t uid, SNode** found, bool* inserted)
{
    SNode* n = *link;
    if (!n) {
        n = NewNode(uid);
        *found = n;
        // False also stops the callers' rebalancing, so a failed allocation leaves links, balances
        // and count unchanged.
        if (!n) return false;
        *link = n;
        *inserted = true;
        ++m_count;
        return true;
    }
    if (uid == n->uid) {
        *found = n;
        return false;
    }
    if (uid < n->uid) {
        if (!InsertAt(&n->left, uid, found, inserted)) return false;
        // The left side grew: 1 becomes 0 with the height unchanged, 0 becomes -1 and the parent
        // must adjust too, -1 becomes -2 and needs a rotation.
        if (--n->balance == 0) return false;
        if (n->balance == -1) return true;
        FixLeft(link);
        return false;
    }
    if (!InsertAt(&n->right, uid, found, inserted)) return false;
    if (++n->balance == 0) return false;
    if (n->balance == 1) return true;
    FixRight(link);
    return false;
}

CUidTree::SNode* CUidTree::Insert(int64_t uid, bool* inserted)
{
    bool isNew = false;
    SNode* found = nullptr;
    InsertAt(&m_root, uid, &found, &isNew);
    if (inserted) *inserted = isNew;
    return found;
}

CUidTree::SNode* CUidTree::Find(int64_t uid) const
{
    SNode* n = m_root;
    while (n && n->uid != uid) n = uid < n->uid ? n->left : n->right;
    return n;
}

CUidTree::SNode* CUidTree::NewNode(int64_t uid)
{
    // Also true on the first call and after Clear, when there is no block yet.
    if (m_usedInBlock == kBlock) {
        SNode* block = new (std::nothrow) SNode[kBlock];
        if (!block) return nullptr;
        try {
            m_blocks.emplace_back(block);
        } catch (const std::bad_alloc&) {
            // The vector threw before taking ownership of the block.
            delete[] block;
            return nullptr;
        }
        m_usedInBlock = 0;
    }
    SNode* n = &m_blocks.back()[size_t(m_usedInBlock++)];
    *n = SNode{uid};
    return n;
}

void CUidTree::FreeHeads(SNode* n)
{
    if (!n) return;
    FreeHeads(n->left);
    FreeHeads(n->right);
    if (n->head) m_freeHead(n->head);
}

void CUidTree::Clear()
{
    // The heads are reached through the nodes, so this must precede releasing the blocks.
    if (m_freeHead) FreeHeads(m_root);
    m_blocks.clear();
    m_usedInBlock = kBlock;
    m_root = nullptr;
    m_count = 0;
}
