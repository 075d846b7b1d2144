// Columns of the attribute table after the layer's attribute structure changed, with and
// without the change's field records.
#include "AttrBrowserTestSupport.h"

#include "layers/LayerExpressionParseData.h"
#include "layers/ModifyAttrStructure.h"

using namespace Qt::StringLiterals;

namespace {

class AttrBrowserStructureTest : public AttrBrowserTest {
protected:
    // The rows stay in the layout they were written in: the description goes back before the
    // layer frees them.
    std::pair<CVectorGeoLayer*, CAttrsDescription> m_rows{nullptr, CAttrsDescription()};
    void TearDown() override
    {
        if (m_rows.first) m_rows.first->m_attrDescription = m_rows.second;
        AttrBrowserTest::TearDown();
    }
    static QStringList Expressions(CAttrBrowser* b)
    {
        QStringList out;
        for (auto& f : b->GetSettings()->m_fields) out << f->expression;
        return out;
    }
    static void AddExpression(CAttrBrowser* b, const QString& text)
    {
        auto f = std::make_unique<CAttrBrowserSettings::BrowserField>();
        f->expression = f->header = text;
        ASSERT_EQ(b->CreateParseDataForColumn(*f), 0) << text.toStdString();
        f->parsedExpression.reset();
        b->GetSettings()->m_fields.push_back(std::move(f));
    }
    static CAttrsDescription Description(std::initializer_list<std::pair<uint32_t, QString>> columns)
    {
        CAttrsDescription d;
        for (const auto& [type, name] : columns) d.AddField(CAttrField(type, 0, name));
        d.CountDispsAndSize();
        return d;
    }
};

TEST_F(AttrBrowserStructureTest, WithoutChangeRecordColumnsFollowTheNames)
{
    // No rows: the test changes the description without rewriting rows.
    CVectorGeoLayer* layer = MakeTable(0);
    m_rows = {layer, layer->m_attrDescription};
    ASSERT_EQ(layer->InitExpression(), nullptr);
    CAttrBrowser* b = Browser(layer);
    AddExpression(b, u"Id + 1"_s);
    AddExpression(b, u"Name + \"!\""_s);
    b->GetSettings()->m_fields[1]->header = u"Имя"_s;
    ASSERT_EQ(Expressions(b), (QStringList{u"Id"_s, u"Name"_s, u"_obj"_s, u"Id + 1"_s, u"Name + \"!\""_s}));

    // An attribute added: one new column at the end; "_obj" follows the attributes.
    layer->m_attrDescription = Description({{ATTRTYPE_INT, u"Id"_s}, {ATTRTYPE_STRING, u"Name"_s}, {ATTRTYPE_DOUBLE, u"Area"_s}});
    ASSERT_EQ(layer->InitExpression(), nullptr);
    b->OnLayerModifyStructure(layer);
    EXPECT_EQ(Expressions(b), (QStringList{u"Id"_s, u"Name"_s, u"_obj"_s, u"Id + 1"_s, u"Name + \"!\""_s, u"Area"_s}));
    EXPECT_EQ(b->GetSettings()->m_fields[2]->columnNumber, 3);
    EXPECT_EQ(b->GetSettings()->m_fields[5]->columnNumber, 2);
    EXPECT_EQ(b->GetSettings()->m_fields[5]->columnType, int(ATTRTYPE_DOUBLE));

    // "Name" removed: exactly its column and the expression over it go; the others stay.
    layer->m_attrDescription = Description({{ATTRTYPE_INT, u"Id"_s}, {ATTRTYPE_DOUBLE, u"Area"_s}});
    ASSERT_EQ(layer->InitExpression(), nullptr);
    b->OnLayerModifyStructure(layer);
    EXPECT_EQ(Expressions(b), (QStringList{u"Id"_s, u"_obj"_s, u"Id + 1"_s, u"Area"_s}));
    EXPECT_EQ(b->GetSettings()->m_fields[3]->columnNumber, 1);
    // Another layer's change leaves the table alone.
    b->OnLayerModifyStructure(nullptr);
    EXPECT_EQ(Expressions(b).size(), 4);
}

TEST_F(AttrBrowserStructureTest, ChangeRecordRenamesKeepingColumnAndHeader)
{
    // No rows: the test changes the description without rewriting rows.
    CVectorGeoLayer* layer = MakeTable(0);
    m_rows = {layer, layer->m_attrDescription};
    ASSERT_EQ(layer->InitExpression(), nullptr);
    CAttrBrowser* b = Browser(layer);
    b->GetSettings()->m_fields[0]->header = u"Номер"_s;
    b->GetSettings()->m_fields[1]->width = 42;

    CModifyAttrStructure change;
    change.m_fields.push_back({CAttrField(ATTRTYPE_STRING, 0, u"Title"_s), 1});
    change.m_fields.push_back({CAttrField(ATTRTYPE_INT64, 0, u"Code"_s), 0});
    change.m_fields.push_back({CAttrField(ATTRTYPE_INT, 0, u"Fresh"_s), -1});
    layer->m_attrDescription = Description({{ATTRTYPE_STRING, u"Title"_s}, {ATTRTYPE_INT64, u"Code"_s}, {ATTRTYPE_INT, u"Fresh"_s}});
    ASSERT_EQ(layer->InitExpression(), nullptr);
    b->ModifyStructure(layer, &change);
    auto& f = b->GetSettings()->m_fields;
    ASSERT_EQ(Expressions(b), (QStringList{u"Code"_s, u"Title"_s, u"_obj"_s, u"Fresh"_s}));
    EXPECT_EQ(f[0]->header, u"Номер"_s);  // its own header stays
    EXPECT_EQ(f[0]->columnNumber, 1);
    EXPECT_EQ(f[0]->columnType, int(ATTRTYPE_INT64));
    EXPECT_EQ(f[1]->header, u"Title"_s);  // the header followed the name
    EXPECT_EQ(f[1]->columnNumber, 0);
    EXPECT_FLOAT_EQ(f[1]->width, 42);
    EXPECT_EQ(f[2]->columnNumber, 3);
    EXPECT_EQ(f[3]->columnNumber, 2);

    // A record without a column's old index drops that column.
    CModifyAttrStructure drop;
    drop.m_fields.push_back({CAttrField(ATTRTYPE_STRING, 0, u"Title"_s), 0});
    layer->m_attrDescription = Description({{ATTRTYPE_STRING, u"Title"_s}});
    ASSERT_EQ(layer->InitExpression(), nullptr);
    b->ModifyStructure(layer, &drop);
    EXPECT_EQ(Expressions(b), (QStringList{u"Title"_s, u"_obj"_s}));
}

}  // namespace
