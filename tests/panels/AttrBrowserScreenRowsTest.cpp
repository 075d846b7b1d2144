// The rows of a drawn screen of a table over a layer in files: what each layout of columns loads
// of the objects, and the texts its cells show.
#include "model/helpers/LayerStoreFixture.h"

#include "layers/LayerExpressionParseData.h"
#include "model/attrs/Attributes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "panels/AttrBrowser.h"

#include <QScrollBar>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

// Draws an attribute table over a layer reopened from files, then checks which parts of the
// objects came into memory and what the cells show. MakeFileLayer saves the rows and opens them
// afresh, Draw creates and sizes the window, and the test looks at the entries' load flags before
// ScreenTexts reads the cells, since those reads may load data themselves. VOI_TAB_LOADED stands
// for attributes and VOI_MAP_LOADED for geometry. The row count must stay above what one screen
// holds, or no rows would be left below it to check.
constexpr int kRows = 300;

class AttrBrowserScreenRowsTest : public LayerStoreTest {
protected:
    std::vector<std::unique_ptr<CAttrBrowser>> m_browsers;
    std::vector<std::unique_ptr<QWidget>> m_parents;

    // The tables go before the parent widgets their windows were created in, and before the base
    // class takes down the layers they show.
    void TearDown() override
    {
        m_browsers.clear();
        m_parents.clear();
        LayerStoreTest::TearDown();
    }

    // Points with "Id" = uid * 10 and "Name" = "участок <uid>", written and opened again: no
    // object is in memory.
    CVectorGeoLayer* MakeFileLayer(const QString& name)
    {
        CAttrsDescription columns;
        columns.AddField(CAttrField(ATTRTYPE_INT, 0, u"Id"_s));
        columns.AddField(CAttrField(ATTRTYPE_STRING, 0, u"Name"_s));
        // Runs after the last AddField, so that it covers both columns.
        columns.CountDispsAndSize();
        const QString base = m_dir.filePath(name);
        {
            // The inner block ends this storage's life before the same base path is opened below.
            CVectorLayerStorageFile storage(base);
            // Numbering starts at 1, which gives UIDs 1 to 300. The test counts on this when it
            // takes screen row r to be UID r + 1.
            storage.m_mapHeader.SetNextObjectId(1);
            storage.m_tabHeader.SetNextObjectId(1);
            CGisError* e = m_loader->CreateNewLayer(&storage, 3, nullptr, &columns);
            EXPECT_EQ(e, nullptr);
        }
        CVectorGeoLayer* layer = Open(base);
        int64_t first = 0;
        // Asks for kRows UIDs in one call; the loop then uses first, first + 1 and so on.
        EXPECT_EQ(m_loader->GetNewObjectUID(layer, &first, kRows), nullptr);
        for (int k = 0; k < kRows; ++k) {
            CVectorObject* o = layer->CreateNewObject(first + k, nullptr, 3);
            CVectorPrimitive p;
            p.m_type = CVectorPrimitive::TYPE_POINT;
            p.m_partSizes.push_back(1);
            p.m_points.push_back({double(k), double(k), 0, 0});
            o->m_primitives.push_back(std::move(p));
            o->m_attributes->SetInt(0, int32_t((first + k) * 10));
            o->m_attributes->SetString(1, u"участок %1"_s.arg(first + k));
            // Comes after the point has been added, so that the extent covers it.
            o->m_entry->CalcMinMax();
            m_cache->AddObject(o, false);
        }
        EXPECT_EQ(m_loader->SaveLayer(layer), nullptr);
        m_loader->FinalizeLayerLoad();
        // Drops the layer that was just filled, whose objects are in memory. The Open below then
        // gives a layer with nothing loaded yet.
        m_layers.pop_back();
        return Open(base);
    }
    // The fixture owns the table; the returned pointer is good until TearDown.
    CAttrBrowser* Browser(CVectorGeoLayer* layer)
    {
        m_browsers.push_back(std::make_unique<CAttrBrowser>(m_gis.get()));
        CAttrBrowser* b = m_browsers.back().get();
        b->SetLayer(layer);
        return b;
    }
    // Nothing is shown here, so OnResize is called directly once both widgets have their size,
    // instead of waiting for a resize event.
    void Draw(CAttrBrowser* b)
    {
        m_parents.push_back(std::make_unique<QWidget>());
        ASSERT_TRUE(b->CreateFrameWindow(m_parents.back().get()));
        b->m_widget->resize(900, 500);
        m_parents.back()->resize(900, 500);
        b->OnResize();
    }
    // Adds the column without parsing its expression; ScreenTexts creates the parse data before it
    // reads cells.
    static void AddExpression(CAttrBrowser* b, const QString& text)
    {
        auto f = std::make_unique<CAttrBrowserSettings::BrowserField>();
        f->expression = f->header = text;
        f->width = 30;
        b->GetSettings()->m_fields.push_back(std::move(f));
    }
    // The texts of the screen's cells, row by row, read through the row cursor.
    static std::vector<QStringList> ScreenTexts(CAttrBrowser* b)
    {
        std::vector<QStringList> rows;
        const int columns = int(b->GetSettings()->m_fields.size());
        // Expression columns need their parse data before the cursor can evaluate them; 0 means
        // success. FreeParseData releases it after the last row.
        for (auto& f : b->GetSettings()->m_fields) EXPECT_EQ(b->CreateParseDataForColumn(*f), 0);
        CAttrBrowser::CBrowserIterator c(b, b->m_topRow);
        // Stops at the screen's last row or at the table's end, whichever comes first.
        for (int r = 0; r < b->m_visibleRows && !c.IsEnd(); ++r, c.Next()) {
            QStringList texts;
            for (int col = 0; col < columns; ++col) {
                bool isNull = false;
                QString text;
                EXPECT_EQ(c.GetValueString(col, isNull, text, &b->GetSettings()->m_fields[size_t(col)]->format, 4096),
                          nullptr);
                // A null cell gets a visible word, so it cannot pass for an empty text.
                texts << (isNull ? u"NULL"_s : text);
            }
            rows.push_back(texts);
        }
        b->FreeParseData();
        return rows;
    }
};

TEST_F(AttrBrowserScreenRowsTest, DrawnScreenLoadsThePartsItsColumnsRead)
{
    struct SCase {
        const char* name;
        bool objectColumn;     // "_obj" shown
        const char16_t* expression;  // an added column, or null
        bool geometry;         // the screen's objects get their geometry
        const char16_t* lastText;    // the last column's text on the row of uid 1
    } cases[] = {
        {"attributes", false, nullptr, false, u"участок 1"},
        {"object column", true, nullptr, true, u"Point"},
        {"expression over attributes", false, u"Id + 1", false, u"11"},
        {"expression over the object", false, u"GetObjTypeStr(_obj)", true, u"Point"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The layer's file name comes from the case name, "object column" giving "object_column",
        // so the cases do not share files.
        CVectorGeoLayer* layer = MakeFileLayer(QString::fromLatin1(c.name).replace(u' ', u'_'));
        ASSERT_EQ(layer->InitExpression(), nullptr);
        CAttrBrowser* b = Browser(layer);
        auto& fields = b->GetSettings()->m_fields;
        ASSERT_EQ(fields.size(), 3u);  // Id, Name, _obj
        // "_obj" is the last of the three default columns, so removing the last field hides it.
        if (!c.objectColumn) fields.pop_back();
        if (c.expression) AddExpression(b, QString::fromUtf16(c.expression));
        Draw(b);
        // Both bounds matter: without several rows on the screen and some below it, the counts
        // further down would prove little.
        ASSERT_GT(b->m_visibleRows, 5);
        ASSERT_LT(b->m_visibleRows, kRows);

        // Every row of the screen has its attributes; geometry only where a column reads it;
        // the rows below the screen stay on disk.
        int onScreen = 0, withGeometry = 0, below = 0;
        // Goes through the whole table by entries and reads no cells, so the flags still show what
        // drawing alone has loaded.
        CAttrBrowser::CBrowserIterator it(b, b->m_topRow);
        for (int r = 0; !it.IsEnd(); ++r, it.Next()) {
            CVectorObjIndex* e = it.GetEntry();
            ASSERT_TRUE(e);
            if (r >= b->m_visibleRows) {
                // An entry below the screen may exist, but must have no object in memory.
                below += e->m_object != nullptr;
                continue;
            }
            ++onScreen;
            EXPECT_TRUE(e->m_flags & VOI_TAB_LOADED) << r;
            withGeometry += (e->m_flags & VOI_MAP_LOADED) != 0;
        }
        EXPECT_EQ(below, 0);
        // All or nothing: either every row on the screen has geometry or none has.
        EXPECT_EQ(withGeometry, c.geometry ? onScreen : 0);

        // The cells show the stored values, also when read again without geometry.
        const std::vector<QStringList> texts = ScreenTexts(b);
        ASSERT_EQ(int(texts.size()), onScreen);
        for (int r = 0; r < onScreen; ++r) {
            // No row is deleted and the screen starts at the first row, so row 0 is UID 1 with Id
            // 10.
            const int64_t uid = r + 1;
            ASSERT_GE(texts[size_t(r)].size(), 2);
            EXPECT_EQ(texts[size_t(r)][0], QString::number(uid * 10));
            EXPECT_EQ(texts[size_t(r)][1], u"участок %1"_s.arg(uid));
        }
        if (c.geometry)
            for (const QStringList& t : texts) EXPECT_EQ(t.back(), u"Point"_s);
        // For UID 1 the expression Id + 1 gives 10 + 1 = 11.
        EXPECT_EQ(texts[0].back(), QString::fromUtf16(c.lastText));
        // The second row must give its own value, 20 + 1 = 21, and not repeat the first row's.
        if (c.expression && !c.geometry) EXPECT_EQ(texts[1].back(), u"21"_s);
    }
}

}  // namespace
