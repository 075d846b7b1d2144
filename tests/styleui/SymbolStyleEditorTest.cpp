// The symbol editor by control id: the frame of a new and of an existing symbol, objects strictly
// inside the frame saved, a delete of everything keeping the frame, Save without the frame
// refused, the keys (Escape stays in the map, Ctrl+S saves, Ctrl+Z and Ctrl+Y undo and redo), the
// toolbar's tool tips and states and the number's spin.
#include "styleui/StyleEditors.h"

#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "core/undo/Undo.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorLoader.h"
#include "platform/ui/Menu.h"
#include "render/styles/StyleCatalog.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

using namespace Qt::StringLiterals;
using uitest::Ctl;

namespace {

struct SBox {
    double x1, y1, x2, y2;
};

class SymbolStyleEditor : public uitest::EngineUiFixture {
protected:
    void SetUp() override
    {
        uitest::EngineUiFixture::SetUp();
        if (HasFatalFailure()) return;
        gis->CreateVectorStore();
        catalog.m_name = u"Каталог"_s;
    }
    void TearDown() override
    {
        editor.reset();
        uitest::EngineUiFixture::TearDown();
    }
    int OnMessageBox(QWidget* w, const QString& text, const QString& c, UINT type) override
    {
        uitest::EngineUiFixture::OnMessageBox(w, text, c, type);
        return (type & 0xF) == plat::MB_YESNO ? (answerYes ? plat::IDYES : plat::IDNO) : plat::IDOK;
    }
    CSymbolStyleEditor* Open(int number)
    {
        editor = std::make_unique<CSymbolStyleEditor>(nullptr, &catalog, number);
        EXPECT_TRUE(editor->Create(CSymbolStyleEditor::IDD));
        editor->GetDialog()->show();
        return editor.get();
    }
    CVectorGeoLayer* Layer() { return editor->GetLayer(); }
    // A polyline from (x1, y1) to (x2, y2) in the editor's layer under a fresh UID.
    CVectorObjIndex* AddLine(SBox b)
    {
        int64_t uid = 0;
        EXPECT_EQ(gis->GetVectorLoader()->GetNewObjectUID(Layer(), &uid, 1), nullptr);
        CVectorObject* o = Layer()->CreateNewObject(uid, nullptr, CVectorObject::PART_MAP);
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_POLYLINE, 2, 1);
        p.m_points = {{b.x1, b.y1, 0, 0}, {b.x2, b.y2, 0, 0}};
        p.m_partSizes[0] = 2;
        o->m_primitives.push_back(std::move(p));
        o->m_style.SetLineStyleSolid(1, 0xFF000000);
        o->m_entry->CalcMinMax();
        return o->m_entry;
    }
    SBox FrameBox()
    {
        CVectorObjIndex* f = Layer()->GetObjectById(CSymbolStyleEditor::FRAME_UID);
        EXPECT_NE(f, nullptr);
        return f ? SBox{f->m_xmin, f->m_ymin, f->m_xmax, f->m_ymax} : SBox{};
    }
    int LiveObjects()
    {
        int n = 0;
        Layer()->ForEachEntry([&](CVectorObjIndex* e) { n += !(e->m_flags & (VOI_MAP_DELETED | VOI_FREE)); });
        return n;
    }
    QAction* Action(int id)
    {
        for (QAction* a : editor->GetToolBar()->actions())
            if (a->objectName() == QString::number(id)) return a;
        return nullptr;
    }
    void Key(QWidget* w, int key, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, m);
        QApplication::sendEvent(w, &press);
    }

    CStyleCatalog catalog;
    std::unique_ptr<CSymbolStyleEditor> editor;
    bool answerYes = true;
};

void ExpectBox(SBox a, SBox b)
{
    EXPECT_NEAR(a.x1, b.x1, 1e-12);
    EXPECT_NEAR(a.y1, b.y1, 1e-12);
    EXPECT_NEAR(a.x2, b.x2, 1e-12);
    EXPECT_NEAR(a.y2, b.y2, 1e-12);
}

}  // namespace

// A new symbol: a 0.02 frame around the origin, no name, the number of the count. Saved with an
// object inside and one touching the frame, it takes the inside one only; opened again, the
// frame follows the anchor and size and the objects come back.
TEST_F(SymbolStyleEditor, FramesAndObjectsStrictlyInside)
{
    Open(0x7FFFFFFF);
    ASSERT_NE(Layer(), nullptr);
    EXPECT_EQ(editor->GetNumber(), 0);
    EXPECT_EQ(editor->GetDlgItemText(11447), u"0"_s);
    ExpectBox(FrameBox(), {-0.01, -0.01, 0.01, 0.01});
    EXPECT_TRUE(editor->GetDlgItemText(11449).isEmpty());
    EXPECT_FALSE(editor->IsLayerModified());
    ASSERT_NE(Action(11111), nullptr);
    EXPECT_FALSE(Action(11111)->isEnabled()) << "nothing to save yet";
    EXPECT_EQ(Action(11111)->toolTip(), u"Сохранить символ (Ctrl+S)"_s) << "the second part of the string";
    ASSERT_NE(Action(40022), nullptr);
    EXPECT_TRUE(Action(40022)->isEnabled()) << "the map's own state: a target layer to draw in";

    AddLine({-0.005, -0.004, 0.004, 0.006});  // inside
    AddLine({0.0, 0.0, 0.01, 0.005});         // touches the right edge
    Ctl<QLineEdit>(editor->GetDialog(), 11449)->setText(u"Знак"_s);
    editor->UpdateToolbar();
    EXPECT_TRUE(Action(11111)->isEnabled());
    Key(editor->GetMap()->GetSafeHwnd(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(catalog.GetSymbolCount(), 1);
    const CStyleCatalogElementSymbol* s = catalog.GetSymbolStyle(0);
    ASSERT_EQ(s->m_objects.size(), 1u);
    EXPECT_NEAR(s->m_objects[0]->m_primitives[0].m_points[0].x, -0.005, 1e-12);
    EXPECT_EQ(s->m_name, u"Знак"_s);
    EXPECT_NEAR(s->m_width, 0.02, 1e-12);
    EXPECT_NEAR(s->m_anchorX, 0.0, 1e-12);
    EXPECT_EQ(s->m_catalogName, catalog.m_name);
    EXPECT_TRUE(editor->GetCatalogChanged());
    EXPECT_FALSE(editor->IsLayerModified());
    EXPECT_EQ(editor->GetNumber(), 0);

    // An existing symbol: anchor (1, 2), 4 x 2.
    auto* moved = static_cast<CStyleCatalogElementSymbol*>(s->CreateCopy());
    moved->m_anchorX = 1;
    moved->m_anchorY = 2;
    moved->m_width = 4;
    moved->m_height = 2;
    moved->m_keyColor1 = 0xFF112233;
    catalog.UpdateSymbolStyle(0, moved, true);
    editor.reset();
    Open(0);
    ExpectBox(FrameBox(), {-1, 1, 3, 3});
    EXPECT_EQ(editor->GetDlgItemText(11449), u"Знак"_s);
    EXPECT_EQ(LiveObjects(), 2) << "the frame and the symbol's object";
    EXPECT_FALSE(editor->IsLayerModified());
}

// Deleting the selection with everything selected keeps the frame; once the frame is gone by
// other means, Save reports 10297 and leaves the catalog alone.
TEST_F(SymbolStyleEditor, FrameSurvivesDeleteAndIsNeededToSave)
{
    Open(0);
    AddLine({-0.005, -0.005, 0.005, 0.005});
    CPlainMap* map = editor->GetMap();
    Layer()->SelectAll(map);
    ASSERT_EQ(Layer()->GetSelectedObjectsCount(), 2);
    EXPECT_EQ(map->DeleteSelectedObjects(), nullptr);
    EXPECT_EQ(LiveObjects(), 1);
    ExpectBox(FrameBox(), {-0.01, -0.01, 0.01, 0.01});
    ASSERT_TRUE(gis->GetUndo() && gis->GetUndo()->bHasUndo());
    Key(map->GetSafeHwnd(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(LiveObjects(), 2) << "Ctrl+Z brings the line back";
    Key(map->GetSafeHwnd(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(LiveObjects(), 1) << "Ctrl+Y deletes it again";

    Layer()->ClearSelection(nullptr);
    Layer()->SelectObject(Layer()->GetObjectById(CSymbolStyleEditor::FRAME_UID), true, nullptr);
    EXPECT_EQ(Layer()->DeleteSelectedRecords(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(LiveObjects(), 0);
    Ctl<QLineEdit>(editor->GetDialog(), 11449)->setText(u"Без рамки"_s);
    messages.clear();
    editor->OnSave();
    EXPECT_TRUE(messages.contains(CGRString(10297u))) << messages.join(u'|').toStdString();
    EXPECT_EQ(catalog.GetSymbolCount(), 0);
    EXPECT_FALSE(editor->GetCatalogChanged());
}

// Escape goes to the map and leaves the editor open; the map grows with the dialog; the spin steps
// the number, which loads the element there.
TEST_F(SymbolStyleEditor, EscapeStaysAndSpinSteps)
{
    Open(0);
    AddLine({-0.005, -0.005, 0.005, 0.005});
    editor->OnSave();
    ASSERT_EQ(catalog.GetSymbolCount(), 1);
    editor->OnSave();  // nothing changed: Save still stores the same number
    ASSERT_EQ(catalog.GetSymbolCount(), 1);

    Key(editor->GetMap()->GetSafeHwnd(), Qt::Key_Escape);
    Key(editor->GetDialog(), Qt::Key_Escape);
    EXPECT_TRUE(editor->GetDialog()->isVisible());

    // The map grows with the dialog.
    QWidget* mapWindow = editor->GetMap()->GetSafeHwnd();
    const QSize before = mapWindow->size();
    editor->GetDialog()->resize(editor->GetDialog()->size() + QSize(100, 60));
    EXPECT_EQ(mapWindow->size(), before + QSize(100, 60));

    QWidget* spin = editor->GetDlgItem(11448);
    ASSERT_NE(spin, nullptr);
    QToolButton* up = spin->findChild<QToolButton*>(u"up"_s);
    QToolButton* down = spin->findChild<QToolButton*>(u"down"_s);
    ASSERT_TRUE(up && down);
    up->click();
    EXPECT_EQ(editor->GetNumber(), 1) << "the new-element slot";
    EXPECT_EQ(LiveObjects(), 1) << "only the frame";
    down->click();
    EXPECT_EQ(editor->GetNumber(), 0);
    EXPECT_EQ(LiveObjects(), 2);
    down->click();
    EXPECT_EQ(editor->GetDlgItemText(11447), u"0"_s) << "not below 0";
}

// The map's context menu in the editor loses the commands about windows and layers and its first
// entry; the rest keeps the map's own states.
TEST_F(SymbolStyleEditor, ContextMenuTrimmed)
{
    Open(0);
    CPlainMap* map = editor->GetMap();
    static plat::CMenu shown;
    static int calls;
    shown = plat::CMenu();
    calls = 0;
    auto* old = CPlainMap::sm_trackContextMenu;
    CPlainMap::sm_trackContextMenu = [](CPlainMap*, plat::CMenu* menu, QPoint) -> UINT {
        shown = *menu;
        ++calls;
        return 0;
    };
    QWidget* w = map->GetSafeHwnd();
    const QPoint at(w->width() / 2, w->height() / 2);
    QTest::mouseClick(w, Qt::RightButton, Qt::NoModifier, at);
    CPlainMap::sm_trackContextMenu = old;
    ASSERT_EQ(calls, 1);
    plat::CMenu full;
    ASSERT_TRUE(map->BuildContextMenu(full));
    int present = 0, topLevel = 0;
    for (UINT id : {40017u, 40286u, 40151u, 40012u}) {
        present += full.FindItem(id, plat::MF_BYCOMMAND) != nullptr;
        for (int i = 0; i < full.GetMenuItemCount(); ++i) topLevel += full.GetMenuItemID(i) == id;
        EXPECT_EQ(shown.FindItem(id, plat::MF_BYCOMMAND), nullptr) << id;
    }
    EXPECT_GT(present, 0);
    EXPECT_EQ(shown.GetMenuItemCount(), full.GetMenuItemCount() - topLevel - 1) << "and the first entry";
}

// A line drawn in the map is an unsaved change: a number change answered No keeps the number and
// the line, Revert drops it, and closing asks first.
TEST_F(SymbolStyleEditor, MapEditsAreUnsavedChanges)
{
    Open(0);
    AddLine({-0.005, -0.005, 0.005, 0.005});
    editor->OnSave();
    ASSERT_EQ(catalog.GetSymbolCount(), 1);
    AddLine({-0.004, -0.004, 0.004, 0.004});
    answerYes = false;
    messages.clear();
    Ctl<QLineEdit>(editor->GetDialog(), 11447)->setText(u"1"_s);
    EXPECT_EQ(messages.size(), 1) << "asked before the edits are dropped";
    EXPECT_EQ(editor->GetNumber(), 0);
    EXPECT_EQ(editor->GetDlgItemText(11447), u"0"_s);
    EXPECT_EQ(LiveObjects(), 3);
    editor->OnCancel();
    EXPECT_TRUE(editor->GetDialog()->isVisible()) << "No keeps the editor open";
    editor->OnRevert();
    EXPECT_EQ(LiveObjects(), 2) << "the frame and the saved line";
    EXPECT_FALSE(editor->IsLayerModified());
}
