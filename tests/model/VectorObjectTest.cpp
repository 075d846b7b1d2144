// Mark operations of vector objects: stamps, previous-record links, entry flags, the layer's
// change marks and change source, deletions, moves and vertex insertion.
#include "model/ObjectTestSupport.h"

#include "model/attrs/Attributes.h"
#include "model/geometry/Matrix3x3.h"
#include "model/objects/VectorObject.h"
#include "platform/time/Time.h"

namespace {

// Gives each test a layer with one int column and an object whose geometry and row both count as
// loaded and already saved, so a mark operation has flags to clear and positions to link to.
class VectorObjectTest : public EngineTest {
protected:
    std::unique_ptr<CVectorGeoLayer> m_layer;
    // The fixture does not delete the entry or the object itself; it releases the layer and
    // nothing else, so a test must not delete them either.
    CVectorObjIndex* m_entry = nullptr;
    CVectorObject* m_object = nullptr;
    // Just the addresses matter: they serve as two distinct change sources.
    int m_source1 = 0, m_source2 = 0;

    void SetUp() override
    {
        EngineTest::SetUp();
        m_layer = MakeLayer();
        m_layer->m_attrDescription.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("A")));
        // The row built below takes its layout from this description, so the field has to be added
        // and the sizes counted first.
        m_layer->m_attrDescription.CountDispsAndSize();
        m_entry = m_layer->CreateObjectIndex(42);
        // Marking a part as modified copies these positions into its previous-record link: 0x1000
        // for the geometry, 0x2000 for the row.
        m_entry->m_mapPosition = 0x1000;
        m_entry->m_tabPosition = 0x2000;
        // The spilled bits are set on purpose, so the tests can see that marking one part clears
        // its own bit and not the other's.
        m_entry->m_flags |= VOI_MAP_LOADED | VOI_TAB_LOADED | VOI_MAP_SPILLED | VOI_TAB_SPILLED;
        m_object = new CVectorObject(m_entry, m_layer.get());
        m_object->m_attributes = new CAttributes(&m_layer->m_attrDescription);
    }
    void TearDown() override
    {
        // The layer is released before the engine that the base class tears down, the reverse of
        // SetUp.
        m_layer.reset();
        EngineTest::TearDown();
    }
    void* S1() { return &m_source1; }
    void* S2() { return &m_source2; }
};

TEST_F(VectorObjectTest, ConstructorLinksEntryAndLayer)
{
    EXPECT_EQ(m_object->m_uid, 42);
    EXPECT_EQ(m_entry->m_object, m_object);
    // The accounted size still holds the 160 of the bare object, although a row has been attached
    // since; GetMemorySize counts the current contents.
    EXPECT_EQ(m_object->m_accountedSize, 160);
    EXPECT_EQ(m_object->GetMemorySize(), 160 + 4);  // the row of one int32 column
    // An object built without entry and layer must still have defined values.
    CVectorObject bare;
    EXPECT_EQ(bare.m_uid, 0);
    EXPECT_EQ(bare.m_previous, 0);
    EXPECT_EQ(bare.GetObjectFlags(), 0);
}

TEST_F(VectorObjectTest, MarkMapStampsLinksAndRaisesLayerMarks)
{
    // Reading the clock on both sides of the call brackets the stamp, so no exact time has to be
    // known.
    const uint64_t before = plat::GetSystemTimeAsFileTime().value();
    ASSERT_EQ(m_object->MarkMapAsModified(S1()), nullptr);
    const uint64_t after = plat::GetSystemTimeAsFileTime().value();
    EXPECT_EQ(m_object->m_previous, 0x1000);
    EXPECT_GE(m_object->m_modified.value(), before);
    EXPECT_LE(m_object->m_modified.value(), after);
    // The 64-bit program id is split: an id of 0x0000000500000007 would give installation 7 and
    // user 5.
    EXPECT_EQ(m_object->m_installation, uint32_t(CGisMain::GetProgId()));
    EXPECT_EQ(m_object->m_userId, uint32_t(CGisMain::GetProgId() >> 32));
    // Masking both bits and expecting one checks two things at once: modified is set and spilled
    // is cleared.
    EXPECT_EQ(m_entry->m_flags & (VOI_MAP_MODIFIED | VOI_MAP_SPILLED), VOI_MAP_MODIFIED);
    EXPECT_TRUE(m_entry->m_flags & VOI_TAB_SPILLED);  // the other side is untouched
    EXPECT_EQ(m_layer->m_changeMark, 1u);
    EXPECT_EQ(m_layer->m_modifiedFlags, 1u);
    EXPECT_EQ(m_layer->m_changeSource, S1());
    EXPECT_TRUE(m_gis->IsAnyLayerModified());

    // A later change before the save keeps the link of the first.
    m_entry->m_mapPosition = 0x5000;
    ASSERT_EQ(m_object->MarkMapAsModified(S1()), nullptr);
    EXPECT_EQ(m_object->m_previous, 0x1000);
}

TEST_F(VectorObjectTest, MarkOperationsRefuseWhatIsNotLoaded)
{
    // Dropping the loaded bit is enough for a refusal, and the refusal must come before the link,
    // stamp or layer marks are touched.
    m_entry->m_flags &= ~VOI_MAP_LOADED;
    CGisError* error = m_object->MarkMapAsModified(S1());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_code, 2);
    EXPECT_EQ(error->m_text, u"CVectorObject::MarkMapAsModified, attempt to modify object that is not loaded");
    EXPECT_EQ(m_object->m_previous, 0);
    EXPECT_EQ(m_object->m_modified.value(), 0u);
    EXPECT_EQ(m_layer->m_changeMark, 0u);
    EXPECT_EQ(m_layer->m_changeSource, CVectorGeoLayer::NoChangeSource());
    EXPECT_FALSE(m_gis->IsAnyLayerModified());

    delete m_object->m_attributes;
    // The loaded bit of the row is still set here, so it is the missing row that causes the
    // refusal. The pointer must be nulled because the object would otherwise keep pointing at
    // freed memory.
    m_object->m_attributes = nullptr;
    error = m_object->MarkTabAsModified(S1());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_text, u"CVectorObject::MarkTabAsModified, attempt to modify object that is not loaded");
    EXPECT_EQ(m_layer->m_modifiedFlags, 0u);
}

TEST_F(VectorObjectTest, MarkTabStampsTheRow)
{
    ASSERT_EQ(m_object->MarkTabAsModified(S2()), nullptr);
    const CAttributes* row = m_object->m_attributes;
    EXPECT_EQ(row->m_previous, 0x2000);
    EXPECT_NE(row->m_time.value(), 0u);
    EXPECT_EQ(row->m_installation, uint32_t(CGisMain::GetProgId()));
    EXPECT_EQ(m_object->m_modified.value(), 0u);  // the geometry stamp stays
    EXPECT_EQ(m_entry->m_flags & (VOI_TAB_MODIFIED | VOI_TAB_SPILLED), VOI_TAB_MODIFIED);
    // Row changes raise bit 2 in both layer fields, where geometry changes raise bit 1.
    EXPECT_EQ(m_layer->m_changeMark, 2u);
    EXPECT_EQ(m_layer->m_modifiedFlags, 2u);
}

TEST_F(VectorObjectTest, ChangeSourceRule)
{
    ASSERT_EQ(m_object->MarkMapAsModified(S1()), nullptr);
    ASSERT_EQ(m_object->MarkTabAsModified(S1()), nullptr);
    EXPECT_EQ(m_layer->m_changeSource, S1());
    // A second, different source turns the recorded source into null, meaning that no single
    // source accounts for the changes.
    ASSERT_EQ(m_object->MarkMapAsModified(S2()), nullptr);
    EXPECT_EQ(m_layer->m_changeSource, nullptr);
    // Null is sticky: going back to the first source does not restore it, since the change by the
    // other one is still pending.
    ASSERT_EQ(m_object->MarkMapAsModified(S1()), nullptr);
    EXPECT_EQ(m_layer->m_changeSource, nullptr);
    // After the propagation resets it, the next change sets it again.
    m_layer->m_changeSource = CVectorGeoLayer::NoChangeSource();
    m_layer->m_changeMark = 0;
    ASSERT_EQ(m_object->MarkTabAsModified(S2()), nullptr);
    EXPECT_EQ(m_layer->m_changeSource, S2());
}

TEST_F(VectorObjectTest, SetObjectFlags)
{
    // Nothing to set and nothing to clear succeeds without marking either part.
    EXPECT_EQ(m_object->SetObjectFlags(0, 0, S1()), nullptr);
    EXPECT_EQ(m_layer->m_changeMark, 0u);
    EXPECT_EQ(m_entry->m_flags & (VOI_MAP_MODIFIED | VOI_TAB_MODIFIED), 0u);

    // 256 is the first value that does not fit in eight bits.
    CGisError* error = m_object->SetObjectFlags(256, 0, S1());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_text, u"CVectorObject::ChangeObjectFlags, invalid object flags");
    ASSERT_NE(m_object->SetObjectFlags(0, -1, S1()), nullptr);  // negative is a large unsigned

    // The first argument holds bits to set and the second bits to clear: 0x84 is set here, and
    // clearing 0x80 below leaves 0x04.
    ASSERT_EQ(m_object->SetObjectFlags(0x84, 0, S1()), nullptr);
    EXPECT_EQ(m_object->GetObjectFlags(), 0x84);
    // The change mark 3 is 1 | 2, so a flag change counts as a change of both geometry and row.
    EXPECT_EQ(m_layer->m_changeMark, 3u);
    // The flags change on the layer's own source: -1 stays -1.
    EXPECT_EQ(m_layer->m_changeSource, CVectorGeoLayer::NoChangeSource());
    ASSERT_EQ(m_object->SetObjectFlags(0, 0x80, S1()), nullptr);
    EXPECT_EQ(m_object->GetObjectFlags(), 0x04);

    m_entry->m_flags &= ~(VOI_MAP_LOADED | VOI_TAB_LOADED);
    error = m_object->SetObjectFlags(1, 0, S1());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_text, u"CVectorObject::ChangeObjectFlags, attempt to modify object that is not loaded");
}

TEST_F(VectorObjectTest, MarkAsAddedToDBLeavesStampsAndChangeMarks)
{
    // Both parts are flagged for saving and linked to their previous records, but this is not
    // treated as an edit: no stamps, no change mark, no source.
    ASSERT_EQ(m_object->MarkAsAddedToDB(true), nullptr);
    EXPECT_EQ(m_object->GetObjectFlags(), CVectorObject::FLAG_ADDED_TO_DB);
    EXPECT_EQ(m_object->m_modified.value(), 0u);
    EXPECT_EQ(m_object->m_attributes->m_time.value(), 0u);
    EXPECT_EQ(m_layer->m_changeMark, 0u);
    EXPECT_EQ(m_layer->m_changeSource, CVectorGeoLayer::NoChangeSource());
    EXPECT_FALSE(m_gis->IsAnyLayerModified());
    // The two layer fields part ways here: the modified flags are 3 while the change mark stays 0,
    // and IsAnyLayerModified still answers false.
    EXPECT_EQ(m_layer->m_modifiedFlags, 3u);
    EXPECT_EQ(m_object->m_previous, 0x1000);
    EXPECT_EQ(m_object->m_attributes->m_previous, 0x2000);
    EXPECT_EQ(m_entry->m_flags & (VOI_MAP_MODIFIED | VOI_TAB_MODIFIED | VOI_MAP_SPILLED | VOI_TAB_SPILLED),
              VOI_MAP_MODIFIED | VOI_TAB_MODIFIED);
    // No change: nothing more happens.
    m_layer->m_modifiedFlags = 0;
    ASSERT_EQ(m_object->MarkAsAddedToDB(true), nullptr);
    EXPECT_EQ(m_layer->m_modifiedFlags, 0u);
    ASSERT_EQ(m_object->MarkAsAddedToDB(false), nullptr);
    EXPECT_EQ(m_object->GetObjectFlags(), 0);
}

TEST_F(VectorObjectTest, DeletionsCountTheObjectOnceBothPartsAreGone)
{
    // The comma operator makes sure the primitive exists before the reference to it is taken.
    CVectorPrimitive& p = (m_object->CreatePrimitives(1), *m_object->GetPrimitive(0));
    p.Initialize(CVectorPrimitive::TYPE_POLYLINE, 2, 1);
    ASSERT_EQ(m_object->DeleteMapData(S1()), nullptr);
    EXPECT_EQ(m_object->GetPrimitivesCount(), 0);
    // With no geometry left the box is NaN rather than a stale or zero rectangle, so code reading
    // it must expect NaN.
    EXPECT_TRUE(std::isnan(m_entry->m_xmin) && std::isnan(m_entry->m_ymax));
    EXPECT_TRUE(m_entry->m_flags & VOI_MAP_DELETED);
    // The row is still there, so the object is not counted as deleted yet; deleting the row below
    // raises the count to 1.
    EXPECT_EQ(m_layer->m_deletedCount, 0);
    EXPECT_EQ(m_layer->GetNonDeletedObjectCount(), 1);
    ASSERT_EQ(m_object->DeleteTabData(S1()), nullptr);
    EXPECT_TRUE(m_entry->m_flags & VOI_TAB_DELETED);
    EXPECT_NE(m_object->m_attributes, nullptr);  // the row stays in memory
    EXPECT_EQ(m_layer->m_deletedCount, 1);
    EXPECT_EQ(m_layer->GetNonDeletedObjectCount(), 0);
    EXPECT_FALSE(m_entry->HasGeometryOrAttributes());

    // Without records nothing happens.
    CVectorObjIndex* other = m_layer->CreateObjectIndex(43);
    other->m_flags |= VOI_MAP_LOADED | VOI_TAB_LOADED;
    auto* fresh = new CVectorObject(other, m_layer.get());
    // The deletions above raised the mark, so it is cleared to show that the calls on the second
    // object add nothing.
    m_layer->m_changeMark = 0;
    EXPECT_EQ(fresh->DeleteMapData(S1()), nullptr);
    EXPECT_EQ(fresh->DeleteTabData(S1()), nullptr);
    EXPECT_EQ(other->m_flags & (VOI_MAP_DELETED | VOI_TAB_DELETED | VOI_MAP_MODIFIED), 0u);
    EXPECT_EQ(m_layer->m_changeMark, 0u);
}

TEST_F(VectorObjectTest, UnreadableRowCannotBeChanged)
{
    // The loaded bit and the row are both present, so this flag alone must block the change.
    // Deletion is refused as well, and neither attempt may leave a flag or mark behind.
    m_object->m_attributes->m_unreadable = true;
    CGisError* error = m_object->MarkTabAsModified(S1());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_code, 2);
    EXPECT_NE(m_object->DeleteTabData(S1()), nullptr);
    EXPECT_EQ(m_entry->m_flags & (VOI_TAB_MODIFIED | VOI_TAB_DELETED), 0u);
    EXPECT_EQ(m_layer->m_changeMark, 0u);
}

TEST_F(VectorObjectTest, InsertPointBeforePoint)
{
    m_object->CreatePrimitives(1);
    CVectorPrimitive& p = *m_object->GetPrimitive(0);
    p.Initialize(CVectorPrimitive::TYPE_POLYLINE, 0, 0);
    // Two parts of two points share one array: indices 0 and 1 belong to part 0, indices 2 and 3
    // to part 1.
    p.AddPart(2);
    p.AddPart(2);
    for (int i = 0; i < 4; ++i) p.m_points[size_t(i)] = CVectorPoint{double(i), double(i), 0, i};

    // The insertion point counts through the whole array, not from the start of the part. Part 0
    // therefore accepts up to 2 and part 1 from 2 to 4; the last two cases are valid indices
    // paired with the wrong part.
    const struct {
        int p, k, n;
        const char16_t* text;
    } bad[] = {
        {1, 0, 0, u"CVectorObject::InsertPointBeforePoint, invalid primitive number, 1"},
        {-1, 0, 0, u"CVectorObject::InsertPointBeforePoint, invalid primitive number, -1"},
        {0, 2, 0, u"CVectorObject::InsertPointBeforePoint, invalid part number, 2"},
        {0, 1, 5, u"CVectorObject::InsertPointBeforePoint, invalid insertion point, 5"},
        // Inside the point array but outside the named part.
        {0, 0, 3, u"CVectorObject::InsertPointBeforePoint, invalid insertion point, 3"},
        {0, 1, 1, u"CVectorObject::InsertPointBeforePoint, invalid insertion point, 1"},
    };
    for (const auto& c : bad) {
        CGisError* error = m_object->InsertPointBeforePoint(c.p, c.k, c.n, CVectorPoint{}, S1());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->m_code, 3);
        EXPECT_EQ(error->m_text, QString::fromUtf16(c.text));
    }
    // Six refusals must leave both the layer and the part sizes as they were.
    EXPECT_EQ(m_layer->m_changeMark, 0u);
    EXPECT_EQ(p.m_partSizes, (std::vector<int32_t>{2, 2}));

    // One past the last point of a part appends to that part.
    ASSERT_EQ(m_object->InsertPointBeforePoint(0, 0, 2, CVectorPoint{1.5, 1.5, 0, 55}, S1()), nullptr);
    EXPECT_EQ(p.m_partSizes, (std::vector<int32_t>{3, 2}));
    EXPECT_EQ(p.m_points[2].value, 55);
    // Undoes the insertion by hand; the array and the part sizes have to change together, or later
    // parts would start at the wrong point.
    p.m_points.erase(p.m_points.begin() + 2);
    p.m_partSizes[0] = 2;

    // One past the last point of the last part appends to that part.
    ASSERT_EQ(m_object->InsertPointBeforePoint(0, 1, 4, CVectorPoint{9, -1, 3, 77}, S1()), nullptr);
    ASSERT_EQ(p.GetPointCount(), 5);
    EXPECT_EQ(p.m_partSizes, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(p.m_points[4].value, 77);
    EXPECT_EQ(p.m_points[4].z, 3);
    // The new point (9, -1) lies outside the old range of 0 to 3, so the entry's box must have
    // been updated by the insertion.
    EXPECT_EQ(m_entry->m_xmax, 9);
    EXPECT_EQ(m_entry->m_ymin, -1);
    EXPECT_TRUE(m_entry->m_flags & VOI_MAP_MODIFIED);
}

TEST_F(VectorObjectTest, DisplaceAndMatrixMoveTheObjectAndItsBox)
{
    m_object->CreatePrimitives(2);
    CVectorPrimitive& line = *m_object->GetPrimitive(0);
    line.Initialize(CVectorPrimitive::TYPE_POLYLINE, 2, 1);
    line.m_points[1] = CVectorPoint{2, 1, 5, 9};
    CVectorPrimitive& text = *m_object->GetPrimitive(1);
    text.InitializeForText();
    text.m_textPart->m_anchor = CVectorPoint{1, 1, 0, 0};
    text.m_textPart->m_direction = CVectorPoint{1, 2, 0, 0};
    // The text box reaches x = 3, past the line's 2, so it sets the right edge of the object's
    // box.
    text.m_textPart->m_x1 = 1, text.m_textPart->m_y1 = 1, text.m_textPart->m_x2 = 3, text.m_textPart->m_y2 = 2;
    m_entry->CalcMinMax();
    EXPECT_EQ(m_entry->m_xmax, 3);

    ASSERT_EQ(m_object->DisplaceBy(10, 20, S1()), nullptr);
    EXPECT_EQ(line.m_points[1].x, 12);
    EXPECT_EQ(line.m_points[1].y, 21);
    EXPECT_EQ(line.m_points[1].z, 5);
    EXPECT_EQ(text.m_textPart->m_anchor.x, 11);
    EXPECT_EQ(text.m_textPart->m_direction.y, 22);
    EXPECT_EQ(text.m_textPart->m_x1, 1);  // the text box is not moved
    // The entry's box is shifted, not recomputed: 0 + 10 gives 10, whereas a recomputation would
    // find the unmoved text box at x = 1.
    EXPECT_EQ(m_entry->m_xmin, 10);
    EXPECT_EQ(m_entry->m_ymax, 22);
    EXPECT_EQ(m_layer->m_changeMark, 1u);

    CMatrix3x3 m;
    m.CreateTranslationMatrix(-10, -20);
    // The lambda builds the scale matrix in place. Translation applies first, then scaling: (12,
    // 21) goes to (2, 1) and then to (4, 2); the opposite order would give (14, 22).
    m.Multiply([] {
        CMatrix3x3 s;
        s.CreateScaleAtPointMatrix(2, 2, 0, 0);
        return s;
    }());
    ASSERT_EQ(m_object->ProcessByMatrix(&m, S1(), nullptr), nullptr);
    EXPECT_EQ(line.m_points[1].x, 4);
    EXPECT_EQ(line.m_points[1].y, 2);
    EXPECT_EQ(line.m_points[1].value, 9);
    EXPECT_EQ(text.m_textPart->m_anchor.x, 2);
    // Recomputed box: the line points and the (unmoved) text box.
    EXPECT_EQ(m_entry->m_xmin, 0);
    EXPECT_EQ(m_entry->m_xmax, 4);
    EXPECT_EQ(m_entry->m_ymax, 2);
}

TEST_F(VectorObjectTest, CopyCompareTypeAndSizes)
{
    m_object->m_objectFlags = 3;
    m_object->m_previous = 77;
    m_object->m_attributes->SetInt(0, -12);
    m_object->CreatePrimitives(2);
    m_object->GetPrimitive(0)->Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
    m_object->GetPrimitive(1)->Initialize(CVectorPrimitive::TYPE_POINT, 2, 1);
    // The type merges the bits of the primitives, 4 | 1 for a polygon and a point. GetPartsCount
    // takes such bits as a filter, so 7 covers both primitives and 4 just one.
    EXPECT_EQ(m_object->GetObjectType(), 5);
    EXPECT_EQ(m_object->GetPartsCount(4), 1);
    EXPECT_EQ(m_object->GetPartsCount(7), 2);
    // A primitive here costs 24 bytes plus 4 per part and 32 per point: 156 for four points and 92
    // for two. With 160, 8 and the 4-byte row the total is 420.
    EXPECT_EQ(m_object->GetMemorySize(), 160 + 8 + (24 + 4 + 128) + (24 + 4 + 64) + 4);

    // The first argument selects what is copied: 3 brings primitives and row, 0 below brings
    // neither. The second affects the object flags, which go from 3 to 1 with true and stay 3 with
    // false.
    std::unique_ptr<CVectorObject> copy(m_object->CreateCopy(3, true));
    // A copy belongs to no entry or layer, so the caller has to delete it; the unique_ptr does
    // that here.
    EXPECT_EQ(copy->m_entry, nullptr);
    EXPECT_EQ(copy->m_layer, nullptr);
    EXPECT_EQ(copy->m_uid, 42);
    EXPECT_EQ(copy->m_previous, 77);
    EXPECT_EQ(copy->GetObjectFlags(), 1);
    ASSERT_NE(copy->m_attributes, nullptr);
    EXPECT_EQ(copy->m_attributes->GetInt(0), -12);
    EXPECT_NE(*copy, *m_object);  // the flags differ
    copy->m_objectFlags = 3;
    // Equality ignores the entry and layer pointers, which still differ at this point, but it does
    // cover the flags and the style.
    EXPECT_EQ(*copy, *m_object);
    copy->m_style.m_lineWidth = 2;
    EXPECT_NE(*copy, *m_object);

    std::unique_ptr<CVectorObject> bare(m_object->CreateCopy(0, false));
    EXPECT_EQ(bare->GetPrimitivesCount(), 0);
    EXPECT_EQ(bare->m_attributes, nullptr);
    EXPECT_EQ(bare->GetObjectFlags(), 3);
}

}  // namespace
