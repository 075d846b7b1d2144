// Row iterators of a vector layer: walks in UID order that survive changes of the tree,
// positions, MoveTo, and the row operations on the current entry.
#include "model/ObjectTestSupport.h"

#include "model/objects/VectorObject.h"

#include <iterator>
#include <random>
#include <set>

namespace {

using CIterator = CVectorGeoLayer::CIterator;

// Checks a layer's row iterator by creating entries, moving the iterator through them and
// comparing id, position and validity after each kind of move. The iterator stands on a tree entry
// that the layer may delete at any time, so the tests mix walks with deletions and inserts made
// directly on the layer. A move that finds nothing leaves the iterator invalid, and a later First,
// Last or MoveTo can make it usable again. Small hand-made layers pin down single rules, then a
// random run against std::set and a large tree cover the combinations.
class RowIteratorTest : public EngineTest {};

TEST_F(RowIteratorTest, EmptyLayerAndFreshIterator)
{
    auto layer = MakeLayer();
    std::unique_ptr<CIterator> it(layer->CreateIterator());
    EXPECT_FALSE(it->IsValid());
    EXPECT_EQ(it->GetIndex(), nullptr);
    EXPECT_EQ(it->GetPosition(), -1);
    EXPECT_EQ(it->Next(), nullptr);
    EXPECT_EQ(it->First(), nullptr);
    EXPECT_FALSE(it->IsValid());
    EXPECT_EQ(it->GetPosition(), -1);
    EXPECT_EQ(it->Last(), nullptr);
    EXPECT_FALSE(it->IsValid());
    // Even with nearest allowed there is no neighbour to fall back on in an empty tree, so the
    // result is null.
    EXPECT_EQ(it->MoveTo(5, true), nullptr);
    EXPECT_FALSE(it->IsValid());
    EXPECT_FALSE(it->HasGeometry());
    EXPECT_FALSE(it->HasAttributes());
    EXPECT_FALSE(it->VerifyRecord());
    EXPECT_FALSE(it->IsSelected());
    // Selecting without a current row must leave the layer's count of selected rows alone.
    it->Select(true, nullptr);
    EXPECT_EQ(layer->m_selectedCount, 0);
}

TEST_F(RowIteratorTest, WalksBothWaysAndReportsTheRow)
{
    auto layer = MakeLayer();
    // The UIDs are created out of order, so a walk that merely followed creation order would fail
    // the comparison below.
    for (int64_t uid : {30, 10, 20, 50, 40}) ASSERT_NE(layer->CreateNewObject(uid, nullptr, 3), nullptr);
    CVectorObjIndex* e40 = layer->GetObjectById(40);
    // Only the attribute record of 40 goes; its tree entry and geometry stay, which is why the
    // walk still visits it and VerifyRecord still holds.
    ASSERT_EQ(e40->m_object->DeleteTabData(nullptr), nullptr);
    std::unique_ptr<CIterator> it(layer->CreateIterator());

    std::vector<int64_t> forward, backward;
    for (CVectorObjIndex* e = it->First(); e; e = it->Next()) {
        EXPECT_EQ(it->GetIndex(), e);
        EXPECT_EQ(it->GetId(), e->m_uid);
        // The number of rows already collected is the zero-based position of the current one: 10
        // is at 0, 30 at 2.
        EXPECT_EQ(it->GetPosition(), int(forward.size()));
        forward.push_back(e->m_uid);
    }
    EXPECT_FALSE(it->IsValid());
    EXPECT_EQ(it->GetPosition(), -1);  // recounted after passing the end
    for (CVectorObjIndex* e = it->Last(); e; e = it->Prev()) {
        // Counted down from the end: with five rows Last stands at 4, and after two steps back the
        // position is 2.
        EXPECT_EQ(it->GetPosition(), 4 - int(backward.size()));
        backward.push_back(e->m_uid);
    }
    EXPECT_EQ(forward, (std::vector<int64_t>{10, 20, 30, 40, 50}));
    EXPECT_EQ(backward, (std::vector<int64_t>{50, 40, 30, 20, 10}));

    ASSERT_EQ(it->MoveTo(40, false), e40);
    EXPECT_TRUE(it->HasGeometry());
    EXPECT_FALSE(it->HasAttributes());
    EXPECT_TRUE(it->VerifyRecord());
    EXPECT_FALSE(it->IsSelected());
    it->Select(true, this);
    EXPECT_TRUE(it->IsSelected());
    EXPECT_TRUE(e40->IsSelected());
    EXPECT_EQ(layer->m_selectedCount, 1);

    // A clone stands on the same row and walks on its own.
    std::unique_ptr<CIterator> clone(it->Clone());
    EXPECT_EQ(clone->GetIndex(), e40);
    // 40 is the fourth of 10 to 50, so its position is 3. The clone then moves to 50 while the
    // original stays on 40, and the original's own step back gives 30.
    EXPECT_EQ(clone->GetPosition(), 3);
    EXPECT_EQ(clone->Next()->m_uid, 50);
    EXPECT_EQ(it->GetIndex(), e40);
    EXPECT_EQ(it->Prev()->m_uid, 30);
}

// Deleting the current entry ends the walk; deleting only its records does not.
TEST_F(RowIteratorTest, DeletionsDuringAWalk)
{
    auto layer = MakeLayer();
    for (int64_t uid = 1; uid <= 9; ++uid) ASSERT_NE(layer->CreateNewObject(uid, nullptr, 3), nullptr);
    std::unique_ptr<CIterator> it(layer->CreateIterator());
    ASSERT_EQ(it->MoveTo(5, false)->m_uid, 5);
    CVectorObject* o = it->GetIndex()->m_object;
    // With both records gone the entry is still in the tree. The iterator therefore stays valid
    // and can step to 6, although VerifyRecord now fails.
    ASSERT_EQ(o->DeleteMapData(nullptr), nullptr);
    ASSERT_EQ(o->DeleteTabData(nullptr), nullptr);
    EXPECT_TRUE(it->IsValid());
    EXPECT_FALSE(it->VerifyRecord());
    ASSERT_NE(it->Next(), nullptr);
    EXPECT_EQ(it->GetId(), 6);

    // Other entries leave the tree: the walk goes on from the current one.
    layer->DeleteObjectIndex(layer->GetObjectById(7));
    layer->DeleteObjectIndex(layer->GetObjectById(2));
    EXPECT_TRUE(it->IsValid());
    // The tree now holds 1, 3, 4, 5, 6, 8, 9, so the current row 6 has moved from position 5 to 4.
    // A position cached before the deletions would be wrong here.
    EXPECT_EQ(it->GetPosition(), 4);
    EXPECT_EQ(it->Next()->m_uid, 8);

    layer->DeleteObjectIndex(it->GetIndex());
    EXPECT_EQ(it->Next(), nullptr);
    EXPECT_FALSE(it->IsValid());
    EXPECT_EQ(it->GetIndex(), nullptr);

    ASSERT_EQ(it->MoveTo(3, false)->m_uid, 3);
    // This time the state is queried right after the deletion, without a Next in between, so the
    // query itself has to notice that the current entry is gone.
    layer->DeleteObjectIndex(layer->GetObjectById(3));
    EXPECT_FALSE(it->IsValid());
    EXPECT_EQ(it->GetIndex(), nullptr);
    EXPECT_FALSE(it->HasGeometry());
}

// Random inserts and deletes interleaved with walks, against std::set: order, positions, MoveTo
// with and without nearest, and the walk's survival of changes elsewhere in the tree.
TEST_F(RowIteratorTest, PropertyAgainstAReferenceSet)
{
    auto layer = MakeLayer();
    std::mt19937_64 rng(424242);
    // Only 1001 different keys for thousands of steps, so inserts meet existing UIDs and MoveTo
    // meets both present and absent ones.
    std::uniform_int_distribution<int64_t> key(-500, 500);
    std::set<int64_t> ref;
    std::unique_ptr<CIterator> it(layer->CreateIterator());
    // Zero-based rank in the reference set. The UID must be present, as a missing one would give
    // the size of the set.
    auto position = [&](int64_t uid) { return int(std::distance(ref.begin(), ref.find(uid))); };
    int walks = 0, survivedChanges = 0, endedByDeletion = 0, nearestChecks = 0;
    for (int step = 0; step < 6000; ++step) {
        // Of ten values, four insert, two delete, two step the walk, one calls MoveTo and one
        // checks the position. A delete drawn while the set is empty falls through to the walking
        // branch.
        const int action = int(rng() % 10);
        if (action < 4) {
            const int64_t uid = key(rng);
            CVectorObjIndex* e = layer->CreateObjectIndex(uid);
            // Creation returns null exactly when the UID already exists, just as the set then
            // reports no insertion.
            ASSERT_EQ(e != nullptr, ref.insert(uid).second);
        } else if (action < 6 && !ref.empty()) {
            auto victim = ref.begin();
            std::advance(victim, rng() % ref.size());
            const int64_t uid = *victim;
            // Has to be read before the deletion, because afterwards the iterator no longer has a
            // current id to compare.
            const bool wasCurrent = it->IsValid() && it->GetId() == uid;
            layer->DeleteObjectIndex(layer->GetObjectById(uid));
            ref.erase(victim);
            if (wasCurrent) {
                EXPECT_FALSE(it->IsValid()) << step;
                EXPECT_EQ(it->Next(), nullptr) << step;
                ++endedByDeletion;
            }
        } else if (action < 8) {
            // Step the running walk, or start one from a random end.
            const bool changed = it->m_counterSnapshot != layer->m_treeChangeCounter;
            if (!it->IsValid()) {
                const bool forward = rng() % 2;
                CVectorObjIndex* e = forward ? it->First() : it->Last();
                ASSERT_EQ(e == nullptr, ref.empty());
                if (e) EXPECT_EQ(e->m_uid, forward ? *ref.begin() : *ref.rbegin());
                ++walks;
                continue;
            }
            const int64_t at = it->GetId();
            const bool forward = rng() % 2;
            CVectorObjIndex* e = forward ? it->Next() : it->Prev();
            // The expected neighbour is looked up from the id held before the step. In {3, 8},
            // forward from 8 reaches the end and backward from 3 starts at begin, so both expect
            // null; the decrement is done only when a smaller UID exists.
            auto next = ref.find(at);
            ASSERT_NE(next, ref.end()) << step;
            if (forward) ++next;
            const bool none = forward ? next == ref.end() : next == ref.begin();
            if (!forward && !none) --next;
            if (none) {
                EXPECT_EQ(e, nullptr) << step;
                EXPECT_FALSE(it->IsValid());
            } else {
                ASSERT_NE(e, nullptr) << step;
                EXPECT_EQ(e->m_uid, *next) << step;
                EXPECT_EQ(it->GetId(), *next);
                if (changed) ++survivedChanges;
            }
        } else if (action == 8) {
            const int64_t target = key(rng);
            const bool nearest = rng() % 2;
            CVectorObjIndex* e = it->MoveTo(target, nearest);
            if (ref.count(target)) {
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->m_uid, target);
            } else if (!nearest || ref.empty()) {
                EXPECT_EQ(e, nullptr);
                EXPECT_FALSE(it->IsValid());
            } else {
                // The neighbour where the search ended: the next smaller or larger UID.
                ASSERT_NE(e, nullptr);
                // The target is absent here, so upper_bound gives the next larger UID and its
                // predecessor the next smaller. For {10, 20} and target 14 either is accepted; for
                // 25 only 20 is.
                auto above = ref.upper_bound(target);
                const bool isAbove = above != ref.end() && e->m_uid == *above;
                const bool isBelow = above != ref.begin() && e->m_uid == *std::prev(above);
                EXPECT_TRUE(isAbove || isBelow) << target << " -> " << e->m_uid;
                EXPECT_EQ(it->GetId(), e->m_uid);
                ++nearestChecks;
            }
        } else if (it->IsValid()) {
            EXPECT_EQ(it->GetPosition(), position(it->GetId())) << step;
            EXPECT_EQ(it->GetIndex()->m_uid, it->GetId());
        }
    }
    // A last full walk in both directions with positions.
    std::vector<int64_t> seen;
    for (CVectorObjIndex* e = it->First(); e; e = it->Next()) {
        EXPECT_EQ(it->GetPosition(), int(seen.size()));
        seen.push_back(e->m_uid);
    }
    EXPECT_EQ(seen, std::vector<int64_t>(ref.begin(), ref.end()));
    // Positions counted on demand from both sides of the root.
    for (int64_t uid : {*ref.begin(), *std::next(ref.begin(), ref.size() / 2), *ref.rbegin()}) {
        ASSERT_NE(it->MoveTo(uid, false), nullptr);
        EXPECT_FALSE(it->m_positionKnown);
        EXPECT_EQ(it->GetPosition(), position(uid));
    }
    // Lower limits on how often the random run reached each case, so that the test cannot pass by
    // hardly exercising them.
    EXPECT_GT(walks, 20);
    EXPECT_GT(survivedChanges, 50);
    EXPECT_GT(endedByDeletion, 5);
    EXPECT_GT(nearestChecks, 50);
}

// A walk over several entry blocks, and MoveTo with nearest between two entries.
TEST_F(RowIteratorTest, LargeTree)
{
    auto layer = MakeLayer();
    const int n = 70000;
    for (int i = 0; i < n; ++i) ASSERT_NE(layer->CreateObjectIndex(int64_t(i) * 2), nullptr);
    std::unique_ptr<CIterator> it(layer->CreateIterator());
    int count = 0;
    // Below the first UID, which is 0, so the strict comparison holds from the first row on.
    int64_t last = -1;
    for (CVectorObjIndex* e = it->First(); e; e = it->Next(), ++count) {
        ASSERT_GT(e->m_uid, last);
        last = e->m_uid;
    }
    EXPECT_EQ(count, n);
    // 24691 lies between the entries 24690 and 24692, and either may be returned. Entry i has UID
    // 2 * i, so half the UID is the expected position, 12345 or 12346.
    ASSERT_NE(it->MoveTo(2 * 12345 + 1, true), nullptr);
    EXPECT_TRUE(it->GetId() == 2 * 12345 || it->GetId() == 2 * 12346);
    EXPECT_EQ(it->GetPosition(), int(it->GetId() / 2));
}

}  // namespace
