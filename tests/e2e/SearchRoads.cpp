// Search and thematic roads of the assembled program: the search panel shown from the menu, a
// word found in the open layer of the active map and the found object selected by a double
// click; a thematic layer made on the map with its classes built on the thematic page.
#include "ProgramFixture.h"

#include "mapview/ThematicMapLayer.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

// Runs the assembled program through its menu commands and widgets, then compares what the widgets
// show with the layer and map objects behind them. Both tests write a small polygon layer with
// writeStreets, open it through openWithDialog and go on with the active map. Widgets are found by
// numeric ids that serve as Qt object names. Objects are numbered from 1 in the order of the
// strings passed in, and the search test relies on that order.
class SearchRoads : public ProgramTest {
protected:
    // A stored layer of small squares with a text column "Street", one value per object.
    void writeStreets(const QString& base, const QStringList& streets)
    {
        CAttrsDescription columns;
        columns.AddField(CAttrField(ATTRTYPE_STRING, 0, u"Street"_s));
        columns.CountDispsAndSize();
        std::unique_ptr<CVectorGeoLayer> temp(gis()->CreateTemporaryGeoLayer(u"scratch"_s, &columns));
        ASSERT_TRUE(temp);
        // The unique_ptr owns the scratch layer and frees it below, so the engine's list must not
        // keep it. The search test also expects the opened layer at index 0.
        gis()->RemoveLayer(temp.get());
        int64_t uid = 1;
        for (const QString& street : streets) {
            CVectorObject* o = temp->CreateNewObject(uid, nullptr, 3);
            ASSERT_TRUE(o);
            // Object 1 spans x 20 to 30 and object 2 spans 40 to 50, so neighbours stay 10 apart
            // and never touch.
            const double x = double(uid) * 20;
            CVectorPrimitive p;
            p.Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
            p.m_points = {{x, 0, 0, 0}, {x + 10, 0, 0, 0}, {x + 10, 10, 0, 0}, {x, 10, 0, 0}};
            o->m_primitives.push_back(std::move(p));
            // Runs after the primitive is attached, so that the extents can take in its points.
            o->m_entry->CalcMinMax();
            ASSERT_TRUE(temp->AttrSetAsString(o->m_entry, 0, street, nullptr, nullptr));
            ++uid;
        }
        // A null result means success here.
        ASSERT_EQ(gis()->GetVectorLoaderObject()->SaveLayerCopyToFile(temp.get(), base, &temp->m_projection), nullptr);
        temp.reset();
        gis()->ResetModificationFlag();
    }
    QWidget* searchPanel() { return frame()->findChild<QWidget*>(u"10165"_s); }
    // Searches the children of w at any depth for the type and the id together. EXPECT is used
    // because ASSERT cannot leave a function that returns a value.
    template <class T>
    static T* ctl(QWidget* w, int id)
    {
        T* c = w->findChild<T*>(QString::number(id));
        EXPECT_TRUE(c) << id;
        return c;
    }
};

}  // namespace

TEST_F(SearchRoads, AWordFoundInTheActiveMapAndItsObjectSelected)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/streets"_s;
    writeStreets(base, {u"Lenina 4"_s, u"Mira 2"_s, u"prospekt Lenina"_s, u"Sadovaya"_s});
    openWithDialog(base + u".geoind"_s);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    auto* layer = dynamic_cast<CVectorGeoLayer*>(gis()->GetLayer(0));
    ASSERT_TRUE(layer);

    EXPECT_TRUE(menuOffers(5028));
    command(5028);
    Spin(50);
    QWidget* panel = searchPanel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->isVisible()) << "the menu shows the search bar";
    auto* windows = ctl<QComboBox>(panel, 11224);
    ASSERT_EQ(windows->currentText(), map->GetName()) << "the active map is the window searched";

    // The lower-case word must match "Lenina 4" and "prospekt Lenina", objects 1 and 3. A count of
    // 2 therefore shows that case is ignored and that the word may stand anywhere in the text.
    ctl<QComboBox>(panel, 11213)->setEditText(u"lenina"_s);
    ctl<QPushButton>(panel, 11222)->click();
    auto* status = ctl<QLabel>(panel, 11231);
    // The status label becoming visible marks the end of the search, so its text and the list are
    // read only after this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->isVisible(); }, 10000)) << "the search ends";
    EXPECT_EQ(status->text(), u"Найдено объектов: 2"_s);
    auto* list = ctl<QTreeWidget>(panel, 11221);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    QTreeWidgetItem* group = list->topLevelItem(0);
    EXPECT_EQ(group->text(0), layer->m_name);
    ASSERT_EQ(group->childCount(), 2);
    EXPECT_EQ(group->child(0)->text(3), u"Street: \"Lenina 4\""_s);
    // Column 0 holds the object number: "prospekt Lenina" was the third string written.
    EXPECT_EQ(group->child(1)->text(0), u"3"_s);

    // The double click selects the object in the layer and shows it on the map.
    QTreeWidgetItem* third = group->child(1);
    // visualItemRect gives viewport coordinates, so the clicks go to the viewport and not to the
    // tree itself.
    const QPoint at = list->visualItemRect(third).topLeft() + QPoint(10, 4);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    Spin(100);
    ASSERT_EQ(layer->GetSelectedObjectsCount(), 1);
    EXPECT_EQ(layer->GetSelectedObject(0)->m_uid, 3);

    // Escape leaves the panel where it is; the menu hides it again.
    QTest::keyClick(ctl<QComboBox>(panel, 11213), Qt::Key_Escape);
    EXPECT_TRUE(panel->isVisible());
    command(5028);
    Spin(20);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(SearchRoads, AThematicLayerWithClassesBuiltOnItsPage)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/blocks"_s;
    writeStreets(base, {u"a"_s, u"b"_s});
    openWithDialog(base + u".geoind"_s);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    // Counted beforehand, so that the new layer shows up as one more entry, taken from the back of
    // the list.
    const size_t entries = map->GetLayersList().size();
    ASSERT_TRUE(enabled(40151));

    bool edited = false;
    // The handler is registered before the command that opens the dialog. The edited flag proves
    // that it ran, since a dialog that never appeared would skip the checks inside it.
    WhenModalNamed(u"10160"_s, [&](QWidget* props) {
        edited = true;
        QPushButton* add = ctl<QPushButton>(props, 11199);
        ASSERT_TRUE(add->isVisible()) << "the thematic page is shown";
        for (const auto& [low, high] : {std::pair{u"0"_s, u"10"_s}, std::pair{u"10"_s, u"20"_s}}) {
            // Registered before the click on add, which opens this nested dialog. The bounds are
            // captured by value, so each handler keeps its own pair.
            WhenModalNamed(u"10164"_s, [low, high](QWidget* element) {
                auto* condition = element->findChild<QComboBox*>(u"11196"_s);
                condition->setCurrentIndex(2);
                // Qt emits activated only for a choice made by the user, not for setCurrentIndex,
                // so the signal is raised by hand.
                QMetaObject::invokeMethod(condition, "activated", Q_ARG(int, 2));
                element->findChild<QLineEdit*>(u"11197"_s)->setText(low);
                element->findChild<QLineEdit*>(u"11198"_s)->setText(high);
                element->findChild<QLineEdit*>(u"11199"_s)->setText(u"до "_s + high);
                element->findChild<QPushButton*>(u"1"_s)->click();
            });
            // The new class goes before the selected row; select the default row first.
            auto* list = props->findChild<QTableWidget*>(u"11195"_s);
            ASSERT_TRUE(list);
            // The last row is the default one. Selecting it each time puts 10 to 20 after 0 to 10,
            // which fixes the order of m_elements checked below.
            list->selectRow(list->rowCount() - 1);
            add->click();
        }
        props->findChild<QLineEdit*>(u"11089"_s)->setText(u"[Street]"_s);
        ctl<QPushButton>(props, 1)->click();
    });
    command(40151);
    Spin(50);
    EXPECT_TRUE(edited);
    ASSERT_EQ(map->GetLayersList().size(), entries + 1);
    auto* thematic = dynamic_cast<CThematicMapLayer*>(map->GetLayersList().back());
    ASSERT_TRUE(thematic);
    EXPECT_EQ(thematic->m_expression, u"[Street]"_s);
    // Two classes were added and two are expected, so the default row is not counted among
    // m_elements.
    ASSERT_EQ(thematic->m_elements.size(), 2u);
    EXPECT_EQ(thematic->m_elements[0].m_condition, 2);
    EXPECT_EQ(thematic->m_elements[0].m_value2, 10);
    EXPECT_EQ(thematic->m_elements[1].m_value1, 10);
    EXPECT_EQ(thematic->m_elements[1].m_note, u"до 20"_s);
}
