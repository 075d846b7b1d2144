// Styles and texts in the real program: a selected object restyled through the object style
// dialog and taken back by Ctrl+Z, a new text typed through the text dialog, and a layer's
// area swatch in the layers panel restyling the layer.
#include "ProgramFixture.h"

#include "mapview/MapLayer.h"
#include "panels/layers/LayersControlTree.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <functional>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

class StyleRoads : public ProgramTest {
protected:
    CVectorGeoLayer* mapLayer(CPlainMap* map, int index)
    {
        auto* entry = dynamic_cast<CVectorMapLayer*>(map->GetLayer(index));
        return entry ? entry->m_vectorLayer : nullptr;
    }
    CVectorObject* object(CVectorGeoLayer* layer, int64_t uid)
    {
        CVectorObjIndex* e = layer->GetObjectById(uid);
        if (!e) return nullptr;
        if (!e->m_object) layer->LoadObject(e, CVectorObject::PART_MAP);
        return e->m_object;
    }
    static void click(QWidget* d, int id)
    {
        auto* b = d->findChild<QAbstractButton*>(QString::number(id));
        ASSERT_TRUE(b) << id;
        b->click();
    }
    static void pick(QWidget* d, int id, int index)
    {
        auto* c = d->findChild<QComboBox*>(QString::number(id));
        ASSERT_TRUE(c) << id;
        c->setCurrentIndex(index);
        emit c->activated(index);
    }
};

}  // namespace

// A double click on the selected square opens the object style dialog on its style; a hatch
// of number 5 chosen there is what the square carries afterwards, the other square keeps its
// fill, and Ctrl+Z gives the old fill back.
TEST_F(StyleRoads, SelectedObjectRestyledThroughTheObjectStyleDialog)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 100, 0, 100}, {300, 0, 400, 0, 400, 100, 300, 100}});
    openWithDialog(base + u".geoind"_s);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    CVectorGeoLayer* layer = mapLayer(map, 0);
    ASSERT_TRUE(layer);
    QWidget* w = map->GetSafeHwnd();
    focus(w);
    const QPoint p = windowPoint(map, 50, 50);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, p);
    Spin(20);
    layer->UpdateSelectedObjectsList();
    ASSERT_EQ(layer->m_selection.size(), 1u);

    bool shown = false;
    WhenModalNamed(u"10105"_s, [&](QWidget* d) {
        shown = true;
        auto* fill = d->findChild<QComboBox*>(u"11029"_s);
        ASSERT_TRUE(fill);
        EXPECT_EQ(fill->currentIndex(), 1) << "the square's solid fill";
        EXPECT_TRUE(d->findChild<QWidget*>(u"11029"_s)->isVisible()) << "the polygon page first";
        pick(d, 11029, 2);
        auto* number = d->findChild<QLineEdit*>(u"11050"_s);
        ASSERT_TRUE(number && number->isEnabled());
        number->setText(u"5"_s);
        click(d, plat::IDOK);
    });
    QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, p);
    Spin(50);
    ASSERT_TRUE(shown) << "the double click opened the object style dialog";
    CVectorObject* square = object(layer, 1);
    CVectorObject* other = object(layer, 2);
    ASSERT_TRUE(square && other);
    EXPECT_EQ(square->m_style.m_fillType, 2u);
    EXPECT_EQ(square->m_style.m_fillValue, 5u);
    EXPECT_EQ(other->m_style.m_fillType, 1u);
    EXPECT_TRUE(layer->m_modifiedFlags);

    focus(w);
    QTest::keyClick(frame(), Qt::Key_Z, Qt::ControlModifier);
    Spin(50);
    square = object(layer, 1);
    ASSERT_TRUE(square);
    EXPECT_EQ(square->m_style.m_fillType, 1u) << "Ctrl+Z gave the solid fill back";
}

// In text mode a drag on the map opens the text dialog; two lines typed there become a new text
// object of the target layer, running from the press to the release.
TEST_F(StyleRoads, NewTextTypedThroughTheTextDialog)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 1000, 0, 1000, 1000, 0, 1000}});
    openWithDialog(base + u".geoind"_s);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    CVectorGeoLayer* layer = mapLayer(map, 0);
    ASSERT_TRUE(layer);
    map->SetTargetLayer(layer->m_uid);
    QWidget* w = map->GetSafeHwnd();
    focus(w);
    ASSERT_TRUE(enabled(40034));
    command(40034);

    bool shown = false;
    WhenModalNamed(u"10111"_s, [&](QWidget* d) {
        shown = true;
        auto* edit = d->findChild<QPlainTextEdit*>(u"11094"_s);
        ASSERT_TRUE(edit);
        edit->setPlainText(u"Участок\n12"_s);
        click(d, plat::IDOK);
    });
    const QPoint a = windowPoint(map, 200, 500), b = windowPoint(map, 400, 500);
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, a);
    for (int i = 1; i <= 4; ++i) {
        const QPointF at = a + (b - a) * i / 4.0;
        QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
        Spin(5);
    }
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, b);
    Spin(50);
    ASSERT_TRUE(shown) << "the drag opened the text dialog";
    const CTextPrimitive* text = nullptr;
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (!e->HasGeometry()) return;
        if (!e->m_object) layer->LoadObject(e, CVectorObject::PART_MAP);
        if (e->m_object && e->m_object->GetPrimitivesCount() == 1 &&
            e->m_object->m_primitives[0].m_type == CVectorPrimitive::TYPE_TEXT)
            text = e->m_object->m_primitives[0].m_textPart.get();
    });
    ASSERT_TRUE(text) << "a text object was made";
    ASSERT_EQ(text->m_lines.GetSize(), 2);
    EXPECT_EQ(text->m_lines[0]->m_text, u"Участок"_s);
    EXPECT_EQ(text->m_lines[1]->m_text, u"12"_s);
    const CVectorPoint anchor = mapPoint(map, a.x(), a.y());
    EXPECT_NEAR(text->m_anchor.x, anchor.x, 1e-6);
    EXPECT_NEAR(text->m_anchor.y, anchor.y, 1e-6);
}

// The area swatch of a layer's row in the layers panel opens the object style dialog on the
// layer's restyle; the hatch chosen there restyles the layer's areas.
TEST_F(StyleRoads, LayerSwatchRestylesTheLayerThroughTheObjectStyleDialog)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 100, 0, 100}});
    openWithDialog(base + u".geoind"_s);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    auto* entry = dynamic_cast<CVectorMapLayer*>(map->GetLayer(0));
    ASSERT_TRUE(entry);
    entry->m_showUniStyles = true;
    gis()->OnMapLayersContentChanged(map, nullptr);
    Spin(20);
    auto* tree = dynamic_cast<CLayersControlTree*>(frame()->GetPanel(CMainFrame::ID_LAYERS_BAR));
    ASSERT_TRUE(tree);
    QTreeWidgetItem* row = nullptr;
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
        if (!row && CLayersControlTree::GetItemLayer(item) == entry) row = item;
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i));
    ASSERT_TRUE(row);
    const QRect swatch = tree->GetSubItemRect(row, CLayersControlTree::SUB_AREA);
    ASSERT_TRUE(swatch.isValid());

    bool shown = false;
    WhenModalNamed(u"10105"_s, [&](QWidget* d) {
        shown = true;
        EXPECT_TRUE(d->findChild<QWidget*>(u"11029"_s)->isEnabled()) << "the area page";
        EXPECT_FALSE(d->findChild<QWidget*>(u"11083"_s)->isEnabled()) << "no line part";
        pick(d, 11029, 2);
        click(d, plat::IDOK);
    });
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, swatch.center());
    Spin(50);
    ASSERT_TRUE(shown) << "the swatch opened the object style dialog";
    EXPECT_EQ(entry->m_objectRestyleStyle.m_fillType, 2u);
    EXPECT_NE(entry->m_objectTypesToRestyle & 4u, 0u);
}
