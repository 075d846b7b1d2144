// Catalog styles in the real program: a pattern picked in the style selection dialog that the
// object style dialog opens, a user catalog created from the selection dialog's tree menu, and
// a symbol drawn in the symbol editor that the list menu's "new style" opens.
#include "ProgramFixture.h"

#include "mapview/MapLayer.h"
#include "mapview/PlainMapWindow.h"
#include "platform/ui/PopupMenu.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/UserStyleCatalogArray.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QScrollBar>
#include <QFile>
#include <QLineEdit>
#include <QToolBar>
#include <QTreeWidget>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

// Each test runs inside nested modal dialogs. A handler for the next dialog is registered before
// the click that opens it, since that dialog takes over until it is closed. The outermost handler
// is the action given to restyleSquare. A failed ASSERT inside a handler leaves that handler
// alone, so flags such as shown and picked tell the test body how far the dialogs got.
class StyleSelectionRoads : public ProgramTest {
protected:
    void TearDown() override
    {
        // The hook is set through a free function and not kept in the fixture, so it is emptied
        // here; otherwise a later test would have its popup menus answered by this test's lambda.
        plat::SetPopupMenuHook({});
        ProgramTest::TearDown();
    }
    // The fill type of the object style dialog (the choice button works on catalog types).
    static void pickFillType(QWidget* d, int index)
    {
        auto* c = d->findChild<QComboBox*>(u"11029"_s);
        ASSERT_TRUE(c);
        c->setCurrentIndex(index);
        // Qt does not emit activated for an index set from code, only for a user's choice, so the
        // signal is emitted by hand for handlers that listen to it.
        emit c->activated(index);
    }
    static void click(QWidget* d, int id)
    {
        // Controls are found by their number written as the object name. A failed ASSERT returns
        // from this helper and not from its caller.
        auto* b = d->findChild<QAbstractButton*>(QString::number(id));
        ASSERT_TRUE(b) << id;
        b->click();
    }
    // Opens the object style dialog on the selected square of a new layer; the action runs in it.
    CVectorGeoLayer* restyleSquare(std::function<void(QWidget*)> action, bool& shown)
    {
        const QString base = folder() + u"/parcels"_s;
        WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 100, 0, 100}});
        openWithDialog(base + u".geoind"_s);
        CPlainMap* map = activeMap();
        // With no map open, no dialog handler is registered and shown stays as it was, so callers
        // check shown as well as the returned layer.
        if (!map) return nullptr;
        auto* entry = dynamic_cast<CVectorMapLayer*>(map->GetLayer(0));
        CVectorGeoLayer* layer = entry ? entry->m_vectorLayer : nullptr;
        QWidget* w = map->GetSafeHwnd();
        focus(w);
        const QPoint p = windowPoint(map, 50, 50);
        // The first click selects the square and the double click below then opens the dialog on
        // that selection; the pause between them lets the selection be processed.
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, p);
        Spin(20);
        // The action is copied into the handler, while shown is held by reference and so has to
        // outlive the dialog; the callers keep it in the test body.
        WhenModalNamed(u"10105"_s, [action, &shown](QWidget* d) {
            shown = true;
            action(d);
        });
        QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, p);
        Spin(50);
        return layer;
    }
    CVectorObject* object(CVectorGeoLayer* layer, int64_t uid)
    {
        CVectorObjIndex* e = layer->GetObjectById(uid);
        if (!e) return nullptr;
        // An index entry can exist while its object is not loaded, so the map part is loaded on
        // demand. An unknown uid gives null before that.
        if (!e->m_object) layer->LoadObject(e, CVectorObject::PART_MAP);
        return e->m_object;
    }
};

}  // namespace

// The fill's choice button opens the selection dialog; the pattern root, a click on the
// eighth sample and OK give the square pattern 7 once the object style dialog is closed.
TEST_F(StyleSelectionRoads, PatternPickedForTheSelectedSquare)
{
    ASSERT_TRUE(start());
    bool picked = false, shown = false;
    CVectorGeoLayer* layer = restyleSquare(
        [&](QWidget* d) {
            // Registered before the choice button is clicked below, as the selection dialog opens
            // from that click and is worked through by this handler.
            WhenModalNamed(u"11383"_s, [&](QWidget* s) {
                auto* tree = s->findChild<QTreeWidget*>(u"11291"_s);
                ASSERT_TRUE(tree && tree->topLevelItemCount() >= 3);
                tree->setCurrentItem(tree->topLevelItem(1));
                auto* list = s->findChild<QAbstractScrollArea*>(u"11292"_s);
                ASSERT_TRUE(list);
                // The samples are taken as cells of 200 by 150 pixels filling the viewport row by
                // row, with at least one column even in a narrow list.
                const int columns = std::max(1, list->viewport()->width() / 200);
                // Sample 7, counted from zero, is the eighth. In a viewport 650 wide there are 3
                // columns, so it lies in column 7 % 3 = 1 and row 7 / 3 = 2, and the click goes to
                // (300, 360), inside that cell.
                const QPoint cell((7 % columns) * 200 + 100, (7 / columns) * 150 + 60);
                if (cell.y() >= list->viewport()->height()) {
                    // A cell below the visible part cannot be clicked. The list is scrolled to the
                    // top of its row, 300 in the example above, and the click then falls 60 pixels
                    // below the viewport's top edge.
                    list->verticalScrollBar()->setValue((7 / columns) * 150);
                    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(cell.x(), 60));
                } else {
                    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
                }
                EXPECT_TRUE(s->findChild<QWidget*>(u"1"_s)->isEnabled()) << "one sample selected";
                // Set after the asserts above, so picked being true means that the list was found
                // and the sample clicked.
                picked = true;
                click(s, plat::IDOK);
            });
            pickFillType(d, 2);
            click(d, 11030);
            Spin(20);
            auto* fill = d->findChild<QComboBox*>(u"11029"_s);
            // The combo was put on type 2 before the choice, so index 3 shows that the picked
            // pattern changed the type. A missing combo gives -1 and fails here instead of
            // crashing.
            EXPECT_EQ(fill ? fill->currentIndex() : -1, 3) << "the pattern type";
            click(d, plat::IDOK);
        },
        shown);
    ASSERT_TRUE(shown && picked);
    ASSERT_TRUE(layer);
    CVectorObject* square = object(layer, 1);
    ASSERT_TRUE(square);
    EXPECT_EQ(square->m_style.m_fillType, 3u);
    EXPECT_EQ(square->m_style.m_fillValue, 7u);
}

// The tree menu's new catalog, named in the input box, becomes a user catalog with its own file
// and a root of the tree, selected.
TEST_F(StyleSelectionRoads, UserCatalogCreatedFromTheTreeMenu)
{
    ASSERT_TRUE(start());
    // The hook answers the popup menu in the user's place: with the command for a new catalog when
    // it can be chosen, with 0 when it is grayed.
    plat::SetPopupMenuHook([](const plat::CMenu& menu) -> UINT {
        return menu.GetMenuState(40277, plat::MF_BYCOMMAND) & plat::MF_GRAYED ? 0 : 40277;
    });
    bool shown = false, named = false;
    QString selected;
    restyleSquare(
        [&](QWidget* d) {
            WhenModalNamed(u"11383"_s, [&](QWidget* s) {
                auto* tree = s->findChild<QTreeWidget*>(u"11291"_s);
                ASSERT_TRUE(tree);
                // The name box opens while the context menu event below is still being handled, so
                // its handler has to be waiting before that event is sent.
                WhenModalNamed(u"10104"_s, [&](QWidget* box) {
                    named = true;
                    // The slash is there on purpose: the catalog is expected to be named with an
                    // underscore in its place, which the check after the dialogs compares.
                    box->findChild<QLineEdit*>(u"11019"_s)->setText(u"Мои/штриховки"_s);
                    click(box, plat::IDOK);
                });
                QTreeWidgetItem* standard = tree->topLevelItem(2);
                // visualItemRect works in viewport coordinates, so the event is sent to the
                // viewport and not to the tree itself.
                const QPoint at = tree->visualItemRect(standard).center();
                QContextMenuEvent menu(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
                QApplication::sendEvent(tree->viewport(), &menu);
                Spin(20);
                // The text is copied while the selection dialog is open, as the tree is a child of
                // that dialog and is not touched after it closes.
                if (tree->currentItem()) selected = tree->currentItem()->text(0);
                click(s, plat::IDCANCEL);
            });
            pickFillType(d, 2);
            click(d, 11030);
            Spin(20);
            // Both dialogs are cancelled, so the checks below also require that a created catalog
            // outlives the Cancel.
            click(d, plat::IDCANCEL);
        },
        shown);
    ASSERT_TRUE(shown && named);
    CUserStyleCatalogArray* users = gis()->GetUserStyleCatalogs();
    ASSERT_TRUE(users);
    ASSERT_EQ(users->GetUserCatalogsCount(), 1);
    CStyleCatalog* created = users->GetUserCatalog(0);
    EXPECT_EQ(created->m_name, u"Мои_штриховки"_s);
    EXPECT_EQ(selected, created->m_name);
    EXPECT_TRUE(QFile::exists(created->m_fileName));
}

// On the point page's choice, the layer's symbol root, the list menu's "new style" opens the
// symbol editor over its frame; a line drawn inside it and Save put a new symbol into the layer's
// catalog, and the editor's Escape leaves it open.
TEST_F(StyleSelectionRoads, NewSymbolDrawnInTheSymbolEditor)
{
    ASSERT_TRUE(start());
    plat::SetPopupMenuHook([](const plat::CMenu& menu) -> UINT {
        return menu.GetMenuState(40257, plat::MF_BYCOMMAND) & plat::MF_GRAYED ? 0 : 40257;
    });
    bool shown = false, edited = false, escaped = false;
    // Counts what the editor's layer holds before the test adds its line.
    int framed = 0;
    CVectorGeoLayer* layer = restyleSquare(
        [&](QWidget* d) {
            WhenModalNamed(u"11383"_s, [&](QWidget* s) {
                auto* tree = s->findChild<QTreeWidget*>(u"11291"_s);
                ASSERT_TRUE(tree && tree->topLevelItemCount() >= 2);
                tree->setCurrentItem(tree->topLevelItem(1));
                // This is the third level of nesting: the editor opens from the right click
                // further down, inside the selection dialog, so its handler is registered first.
                WhenModalNamed(u"11395"_s, [&](QWidget* editor) {
                    auto* bar = editor->findChild<QToolBar*>(u"10199"_s);
                    ASSERT_TRUE(bar);
                    QAction* save = nullptr;
                    for (QAction* a : bar->actions())
                        if (a->objectName() == u"11111"_s) save = a;
                    ASSERT_TRUE(save);
                    auto* map = editor->findChild<QWidget*>(u"11574"_s);
                    ASSERT_TRUE(map);
                    CPlainMap* m = nullptr;
                    // The map window is told apart by its C++ type: all child widgets are listed
                    // and each is cast.
                    for (QWidget* w : map->findChildren<QWidget*>())
                        if (auto* mw = dynamic_cast<CPlainMapWindow*>(w)) m = mw->GetMap();
                    ASSERT_TRUE(m);
                    auto* entry = dynamic_cast<CVectorMapLayer*>(m->GetLayer(0));
                    ASSERT_TRUE(entry && entry->m_vectorLayer);
                    CVectorGeoLayer* scratch = entry->m_vectorLayer;
                    scratch->ForEachEntry([&](CVectorObjIndex*) { ++framed; });
                    int64_t uid = 0;
                    // A null result means success here; one new uid is reserved for the line.
                    ASSERT_EQ(gis()->GetVectorLoader()->GetNewObjectUID(scratch, &uid, 1), nullptr);
                    // The line is built directly in the editor's layer, without mouse drawing, so
                    // its geometry, style and bounds are all filled in by hand below.
                    CVectorObject* o = scratch->CreateNewObject(uid, nullptr, CVectorObject::PART_MAP);
                    CVectorPrimitive p;
                    p.Initialize(CVectorPrimitive::TYPE_POLYLINE, 2, 1);
                    p.m_points = {{-0.005, -0.005, 0, 0}, {0.005, 0.004, 0, 0}};
                    // The single part holds both points, so its size has to agree with the two
                    // entries of m_points.
                    p.m_partSizes[0] = 2;
                    o->m_primitives.push_back(std::move(p));
                    o->m_style.SetLineStyleSolid(1, 0xFF000000);
                    o->m_entry->CalcMinMax();
                    editor->findChild<QLineEdit*>(u"11449"_s)->setText(u"Колодец"_s);
                    QTest::keyClick(m->GetSafeHwnd(), Qt::Key_Escape);
                    // Read right after the key: true means the editor was still on screen once
                    // Escape had been handled.
                    escaped = editor->isVisible();
                    // The Save action is enabled some time after the change and not at once, so
                    // the test waits for it; triggering a disabled action would do nothing.
                    SpinUntil([&] { return save->isEnabled(); });
                    EXPECT_TRUE(save->isEnabled()) << "the toolbar follows the changes";
                    save->trigger();
                    edited = true;
                    // The symbol is already saved, so Cancel just closes the editor and the symbol
                    // has to stay in the catalog.
                    click(editor, plat::IDCANCEL);
                });
                auto* list = s->findChild<QAbstractScrollArea*>(u"11292"_s);
                ASSERT_TRUE(list);
                // Five pixels in from the bottom right corner, the click is meant to miss the
                // samples and reach the list's empty space.
                const QPoint empty(list->viewport()->width() - 5, list->viewport()->height() - 5);
                QTest::mouseClick(list->viewport(), Qt::RightButton, Qt::NoModifier, empty);
                Spin(20);
                click(s, plat::IDCANCEL);
            });
            auto* type = d->findChild<QComboBox*>(u"11092"_s);
            ASSERT_TRUE(type && type->count() > 1);
            type->setCurrentIndex(1);
            emit type->activated(1);
            click(d, 11063);
            Spin(20);
            click(d, plat::IDCANCEL);
        },
        shown);
    ASSERT_TRUE(shown && edited);
    EXPECT_TRUE(escaped) << "Escape does not close the editor";
    EXPECT_EQ(framed, 1) << "a new symbol starts with its frame";
    ASSERT_TRUE(layer);
    CStyleCatalog* catalog = layer->GetStyleCatalog();
    ASSERT_EQ(catalog->GetSymbolCount(), 1);
    EXPECT_EQ(catalog->GetSymbolStyle(0)->m_name, u"Колодец"_s);
    // The editor's layer held two entries, the frame and the line, but the stored symbol is
    // expected to have one object: the frame is not part of it.
    EXPECT_EQ(catalog->GetSymbolStyle(0)->m_objects.size(), 1u);
}
