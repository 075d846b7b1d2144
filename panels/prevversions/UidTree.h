// An AVL tree keyed by signed 64-bit object UIDs: the record index of the previous versions
// viewer (each node heads a list of stored states) and the UID sets of its filters.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CUidTree {
public:
    struct SNode {
        int64_t uid;
        void* head = nullptr;  // the record index: the newest listed state of the UID
        int balance = 0;       // height of the right subtree minus the left one
        SNode* left = nullptr;
        SNode* right = nullptr;
    };

    // freeHead frees a node's list when the tree is emptied (null: the heads are not owned).
    explicit CUidTree(std::function<void(void*)> freeHead = nullptr) : m_freeHead(std::move(freeHead)) {}
    ~CUidTree() { Clear(); }
    // Nodes come from blocks of this many, freed together.
    static constexpr int kBlock = 4096;
    CUidTree(const CUidTree&) = delete;
    CUidTree& operator=(const CUidTree&) = delete;

    // The node of uid, inserted when missing (*inserted tells which); null when out of memory.
    SNode* Insert(int64_t uid, bool* inserted = nullptr);
    SNode* Find(int64_t uid) const;
    void Clear();
    bool IsEmpty() const { return !m_root; }
    int GetCount() const { return m_count; }
    const SNode* GetRoot() const { return m_root; }

    // In ascending order.
    template <class F>
    void ForEach(F&& f) const
    {
        Walk(m_root, f);
    }

private:
    template <class F>
    static void Walk(const SNode* n, F& f)
    {
        if (!n) return;
        Walk(n->left, f);
        f(*n);
        Walk(n->right, f);
    }
    // Inserts below *link; true when the subtree grew higher.
    bool InsertAt(SNode** link, int64_t uid, SNode** found, bool* inserted);
    void FreeHeads(SNode* n);
    SNode* NewNode(int64_t uid);

    std::vector<std::unique_ptr<SNode[]>> m_blocks;
    int m_usedInBlock = kBlock;
    SNode* m_root = nullptr;
    int m_count = 0;
    std::function<void(void*)> m_freeHead;
};
