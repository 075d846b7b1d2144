#include "model/index/VectorObjIndex.h"
#include "model/store/LoadRequestList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Entries in the orders callers queue them: blocks front to back, shuffled, repeated, null,
// backwards.
std::vector<CVectorObjIndex*> Pattern(int kind, std::vector<CVectorObjIndex>& pool)
{
    std::vector<CVectorObjIndex*> v;
    for (CVectorObjIndex& e : pool) v.push_back(&e);
    std::mt19937 random(7);
    switch (kind) {
    case 1: std::shuffle(v.begin(), v.end(), random); break;
    case 2:
        for (size_t i = 0; i < v.size(); i += 3) v[i] = i % 2 ? nullptr : v[i / 2];
        break;
    case 3: std::reverse(v.begin(), v.end()); break;
    case 4: v.resize(1); break;
    default: break;
    }
    return v;
}

std::vector<CVectorObjIndex*> Walk(CLoadRequestList& list)
{
    std::vector<CVectorObjIndex*> out;
    for (; list.Index() < list.Size(); list.Advance()) out.push_back(list.Current());
    return out;
}

}  // namespace

TEST(LoadRequestList, HandsBackEveryEntryInOrderFromAnyIndex)
{
    std::vector<CVectorObjIndex> pool(5000);
    for (int kind = 0; kind < 5; ++kind) {
        SCOPED_TRACE(kind);
        const std::vector<CVectorObjIndex*> want = Pattern(kind, pool);
        CLoadRequestList list;
        for (CVectorObjIndex* e : want) ASSERT_TRUE(list.Append(e));
        ASSERT_EQ(list.Size(), int(want.size()));
        EXPECT_EQ(Walk(list), want);
        std::vector<CVectorObjIndex*> copy(want.size());
        list.CopyTo(copy.data(), int(copy.size()));
        EXPECT_EQ(copy, want);
        // Forwards and back again, then to the end.
        for (int at : {int(want.size()) / 2, 1, 0, int(want.size()) - 1, int(want.size()) / 3, int(want.size())}) {
            list.Seek(at);
            ASSERT_EQ(list.Index(), at);
            EXPECT_TRUE(std::equal(want.begin() + at, want.end(), Walk(list).begin()));
        }
        list.Clear();
        EXPECT_EQ(list.Size(), 0);
        EXPECT_TRUE(Walk(list).empty());
    }
}

// Entries appended while the cursor stands at the end, or inside the last run, follow on.
TEST(LoadRequestList, EntriesQueuedDuringTheWalkFollowOn)
{
    std::vector<CVectorObjIndex> pool(100);
    std::vector<CVectorObjIndex*> want;
    CLoadRequestList list;
    std::vector<CVectorObjIndex*> got;
    auto add = [&](CVectorObjIndex* e) {
        want.push_back(e);
        ASSERT_TRUE(list.Append(e));
    };
    for (int i = 0; i < 10; ++i) add(&pool[size_t(i)]);
    for (int i = 0; i < 4; ++i, list.Advance()) got.push_back(list.Current());  // inside the run
    for (int i = 10; i < 20; ++i) add(&pool[size_t(i)]);                         // the same run grows
    for (const auto e : Walk(list)) got.push_back(e);                              // to the end
    add(&pool[50]);  // a new run closes the one the cursor stood in
    add(&pool[51]);
    add(&pool[3]);
    for (const auto e : Walk(list)) got.push_back(e);
    EXPECT_EQ(got, want);
}

TEST(LoadRequestList, EntriesInBlockOrderTakeAFewBytes)
{
    std::vector<CVectorObjIndex> a(20000), b(20000);
    CLoadRequestList list;
    for (auto* block : {&a, &b})
        for (CVectorObjIndex& e : *block) ASSERT_TRUE(list.Append(&e));
    EXPECT_LE(list.HeldBytes(), 64u);
    EXPECT_EQ(list.Size(), 40000);
    list.Seek(30000);
    EXPECT_EQ(list.Current(), &b[10000]);
}
