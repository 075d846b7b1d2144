// The layer chooser by control id: what it offers, narrows and groups, the silent pick, OK with
// nothing chosen, and the engine's close command through it.
#include "panels/chooser/ChooseLayerDialog.h"

#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "core/settings/UISettings.h"
#include "layers/GeoLayer.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A layer whose name, type, read-only flag and storage path are fixed by the constructor, since
// these are what the chooser lists, filters and groups by. It has no contents: CalcBounds leaves
// both points as the caller passed them and reports no error with nullptr.
class CTestLayer : public CGeoLayer {
public:
    CTestLayer(CGisMain* gis, const QString& name, int type, const QString& path, bool readOnly)
        : CGeoLayer(gis), m_path(path)
    {
        // These three fields belong to the base class, so they can't go in the constructor's
        // initializer list and are set in its body.
        m_name = name;
        m_type = type;
        m_readOnly = readOnly;
    }
    CGisError* CalcBounds(CVectorPoint&, CVectorPoint&) override { return nullptr; }
    QString GetStoragePath() const override { return m_path; }
    QString m_path;

protected:
    void AppendXMLForReference(_tagXMLNode*, SGisFrameXMLParams*) override {}
};

// The list's rows as shown: group headers in brackets, the all-layers row as "*".
QStringList Rows(QTreeWidget* list)
{
    // The walk flattens the tree one level deep, each top row followed by its children, so one
    // string list can check both the order and the grouping.
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = list->topLevelItem(i);
        // A row with children is a header, and so is one that can't be selected, which keeps the
        // brackets even for a group with no rows. Other rows give the name and, when the second
        // column is filled, a space and that text: "b" with "X" gives "b X".
        if (top->childCount() > 0 || !(top->flags() & Qt::ItemIsSelectable)) rows << "[" + top->text(0) + "]";
        else rows << top->text(0) + (top->text(1).isEmpty() ? QString() : " " + top->text(1));
        for (int j = 0; j < top->childCount(); ++j)
            rows << top->child(j)->text(0) + (top->child(j)->text(1).isEmpty() ? QString() : " " + top->child(j)->text(1));
    }
    return rows;
}

// Fixture for driving a real chooser. Add puts layers into the engine, and Run opens the dialog
// over them, lets a callback work its controls by id, and hands back the result and the chosen
// layers.
class ChooseLayerDialogTest : public uitest::EngineUiFixture {
protected:
    QWidget m_main;
    void SetUp() override
    {
        uitest::EngineUiFixture::SetUp();
        // An ASSERT that fails in the base SetUp leaves only that function, so this check stops
        // the setup before gis is used.
        if (HasFatalFailure()) return;
        gis->SetMainWindow(&m_main);
    }
    CTestLayer* Add(const QString& name, int type = CGeoLayer::TYPE_VECTOR, const QString& path = {}, bool readOnly = false)
    {
        // The engine holds the layer from AddLayer on. A test that takes one out again with
        // RemoveLayer deletes it itself.
        auto* l = new CTestLayer(gis.get(), name, type, path, readOnly);
        gis->AddLayer(l);
        return l;
    }
    // Runs the chooser; inside runs on the dialog once it shows. Whether it showed.
    int Run(const CChooseLayerDialog::SParams& params, bool autoPick, CGeoLayersArray& chosen,
            std::function<void(QWidget*)> inside, bool* shown = nullptr)
    {
        // The watcher may outlive this run when no dialog shows: it then acts on nothing.
        struct SState {
            bool active = true, seen = false;
            std::function<void(QWidget*)> inside;
        };
        // The state is shared with the watcher's lambda rather than kept on the stack, because the
        // lambda can still be waiting after Run has returned.
        auto state = std::make_shared<SState>();
        state->inside = std::move(inside);
        // With no callback there is no watcher either, so shown then comes back false whether or
        // not a dialog appeared.
        if (state->inside)
            uitest::OnModal([state](QWidget* d) {
                if (!state->active) return;
                state->seen = true;
                state->inside(d);
            });
        CChooseLayerDialog dialog(&m_main, params);
        const int result = dialog.DoModal(autoPick);
        // Switching the state off here keeps a watcher left over from a silent pick from running
        // its callback on the dialog of a later run.
        state->active = false;
        chosen = dialog.m_chosen;
        if (shown) *shown = state->seen;
        return result;
    }
    static QTreeWidget* List(QWidget* d) { return uitest::Ctl<QTreeWidget>(d, CChooseLayerDialog::IDC_LIST); }
    static void Click(QWidget* d, int id) { uitest::Ctl<QAbstractButton>(d, id)->click(); }
};

}  // namespace

TEST_F(ChooseLayerDialogTest, DefaultsOfferEveryLayerWithTheAllRowSelected)
{
    CTestLayer* a = Add(u"a"_s);
    CTestLayer* b = Add(u"b"_s, CGeoLayer::TYPE_RASTER, {}, true);
    CTestLayer* c = Add(u"c"_s, CGeoLayer::TYPE_QUERY);
    CGeoLayersArray chosen;
    // Auto pick is on, but it takes effect for a single layer, so with three the dialog still
    // opens.
    const int result = Run({}, true, chosen, [](QWidget* d) {
        EXPECT_EQ(d->windowTitle(), u"Выбор слоёв"_s);
        QTreeWidget* list = List(d);
        ASSERT_TRUE(list);
        // The "X" in the second column marks a read-only layer, and b is the one made that way.
        EXPECT_EQ(Rows(list), (QStringList{u"Все слои"_s, u"a"_s, u"b X"_s, u"c"_s}));
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        EXPECT_TRUE(list->topLevelItem(0)->isSelected());
        for (int id : {11089, 11090, 11091, 11092, 11093}) {
            EXPECT_TRUE(uitest::Ctl<QAbstractButton>(d, id)->isChecked()) << id;
            EXPECT_TRUE(uitest::Ctl<QAbstractButton>(d, id)->isEnabled()) << id;
        }
        // OK is pressed without touching the selection, so the result below comes from the
        // preselected all-layers row, which stands for the three layers in the order they were
        // added.
        Click(d, plat::IDOK);
    });
    ASSERT_EQ(result, plat::IDOK);
    EXPECT_EQ(chosen, (CGeoLayersArray() << a << b << c));
}

TEST_F(ChooseLayerDialogTest, OneLayerIsPickedSilentlyOnlyWithAutoPick)
{
    CTestLayer* only = Add(u"only"_s);
    CGeoLayersArray chosen;
    bool shown = true;
    // No callback is passed: a dialog that opened here would have nobody to close it, so the call
    // returning at once with OK is part of the check.
    EXPECT_EQ(Run({}, true, chosen, nullptr, &shown), plat::IDOK);
    EXPECT_EQ(chosen, CGeoLayersArray() << only);

    const int result = Run({}, false, chosen, [](QWidget* d) {
        EXPECT_EQ(Rows(List(d)), (QStringList{u"Все слои"_s, u"only"_s}));
        Click(d, plat::IDCANCEL);
    }, &shown);
    EXPECT_TRUE(shown);
    EXPECT_EQ(result, plat::IDCANCEL);

    // The silent pick ignores the filters: a raster layer with rasters not allowed.
    gis->RemoveLayer(only);
    // The layer is out of the engine by now, and nothing else will delete it.
    delete only;
    CTestLayer* raster = Add(u"r"_s, CGeoLayer::TYPE_RASTER);
    CChooseLayerDialog::SParams noRaster;
    noRaster.m_showRaster = false;
    EXPECT_EQ(Run(noRaster, true, chosen, nullptr), plat::IDOK);
    EXPECT_EQ(chosen, CGeoLayersArray() << raster);
    // Nothing at all: cancel.
    gis->RemoveLayer(raster);
    delete raster;
    EXPECT_EQ(Run({}, true, chosen, nullptr), plat::IDCANCEL);
    EXPECT_TRUE(chosen.isEmpty());
}

TEST_F(ChooseLayerDialogTest, KindBoxesAndTheNameFilterNarrowTheList)
{
    Add(u"roads_2020"_s);
    Add(u"ortho"_s, CGeoLayer::TYPE_RASTER);
    Add(u"Main ROADS"_s, CGeoLayer::TYPE_VECTOR, {}, true);
    Add(u"parcels"_s);
    CChooseLayerDialog::SParams params;
    // Disallowing rasters both unticks and disables their box, so the user can't bring "ortho"
    // back into the list.
    params.m_showRaster = false;
    CGeoLayersArray chosen;
    Run(params, false, chosen, [](QWidget* d) {
        QTreeWidget* list = List(d);
        auto* raster = uitest::Ctl<QAbstractButton>(d, 11091);
        EXPECT_FALSE(raster->isChecked());
        EXPECT_FALSE(raster->isEnabled());
        EXPECT_EQ(Rows(list), (QStringList{u"Все слои"_s, u"roads_2020"_s, u"Main ROADS X"_s, u"parcels"_s}));
        // The remaining layers are all vector ones, so turning that kind off leaves just the
        // all-layers row. The next click turns it back on before the read-only box is tried alone.
        Click(d, 11093);  // vector off
        EXPECT_EQ(Rows(list), QStringList{u"Все слои"_s});
        Click(d, 11093);
        Click(d, 11090);  // read-only off
        EXPECT_EQ(Rows(list), (QStringList{u"Все слои"_s, u"roads_2020"_s, u"parcels"_s}));
        Click(d, 11090);
        // The name filter matches any part of the name and ignores case: "Road" keeps "roads_2020"
        // and "Main ROADS" but drops "parcels".
        uitest::Ctl<QLineEdit>(d, 11087)->setText(u"Road"_s);
        EXPECT_EQ(Rows(list), (QStringList{u"Все слои"_s, u"roads_2020"_s, u"Main ROADS X"_s}));
        Click(d, plat::IDCANCEL);
    });
    // The initial filter comes from the parameters; single choice has no all-layers row.
    params.m_filter = u"road"_s;
    params.m_multipleChoice = false;
    params.m_title = u"Слой дорог"_s;
    const int result = Run(params, false, chosen, [](QWidget* d) {
        EXPECT_EQ(d->windowTitle(), u"Слой дорог"_s);
        QTreeWidget* list = List(d);
        EXPECT_EQ(Rows(list), (QStringList{u"roads_2020"_s, u"Main ROADS X"_s}));
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
        // Without the all-layers row the indexes start at the first layer, so 1 is "Main ROADS".
        list->topLevelItem(1)->setSelected(true);
        Click(d, plat::IDOK);
    });
    ASSERT_EQ(result, plat::IDOK);
    // This has to be an ASSERT, since front() below must not be called on an empty array.
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.front()->m_name, u"Main ROADS"_s);
}

TEST_F(ChooseLayerDialogTest, GroupingByFolderAndItsSetting)
{
    Add(u"x"_s, CGeoLayer::TYPE_VECTOR, u"/data/b/x.shp"_s);
    // This path names no folder, so the layer lands in the folderless group. That group comes last
    // in the list even though the layer is added second.
    Add(u"tmp"_s, CGeoLayer::TYPE_VECTOR, u"<< Temporary >>"_s);
    Add(u"y"_s, CGeoLayer::TYPE_VECTOR, u"/data/a/y.tab"_s);
    Add(u"z"_s, CGeoLayer::TYPE_VECTOR, u"/data/b/z.shp"_s);
    Add(u"w"_s, CGeoLayer::TYPE_VECTOR, u"/data/B/w.shp"_s);  // another folder on Linux
    CGeoLayersArray chosen;
    Run({}, false, chosen, [](QWidget* d) {
        QTreeWidget* list = List(d);
        // Six rows are the all-layers row and the five layers, with no headers among them.
        EXPECT_EQ(Rows(list).size(), 6) << "no groups";
        Click(d, 11094);
        // Folders follow the order in which their first layer was added, so /data/b leads with x
        // and pulls z in after it.
        EXPECT_EQ(Rows(list), (QStringList{u"[Все]"_s, u"Все слои"_s, u"[/data/b]"_s, u"x"_s, u"z"_s, u"[/data/a]"_s, u"y"_s,
                                           u"[/data/B]"_s, u"w"_s, u"[Без папки]"_s, u"tmp"_s}));
        // A refill drops the selection; the all-layers row sits in its own group.
        EXPECT_TRUE(list->selectedItems().isEmpty());
        list->topLevelItem(0)->child(0)->setSelected(true);
        Click(d, plat::IDOK);
    });
    // The all-layers row returns the layers in list order, not in the order of adding: z was added
    // fourth but comes second here.
    EXPECT_EQ(chosen.size(), 5);
    EXPECT_EQ(chosen[0]->m_name, u"x"_s) << "list order";
    EXPECT_EQ(chosen[1]->m_name, u"z"_s);
    ASSERT_TRUE(gis->GetUISettings());
    EXPECT_TRUE(gis->GetUISettings()->GroupByLocation);
    // The next chooser starts grouped.
    Run({}, false, chosen, [](QWidget* d) {
        EXPECT_TRUE(uitest::Ctl<QAbstractButton>(d, 11094)->isChecked());
        Click(d, plat::IDCANCEL);
    });
}

TEST_F(ChooseLayerDialogTest, NothingOfferedCancelsWithoutShowingAndOkNeedsAChoice)
{
    CTestLayer* r1 = Add(u"r1"_s, CGeoLayer::TYPE_RASTER);
    CTestLayer* r2 = Add(u"r2"_s, CGeoLayer::TYPE_RASTER);
    CChooseLayerDialog::SParams params;
    params.m_showRaster = false;
    CGeoLayersArray chosen;
    bool shown = true;
    // Both layers are rasters and rasters are off, so nothing is left to offer. The callback is
    // there to cancel the dialog should it open after all, so that the test fails instead of
    // hanging.
    EXPECT_EQ(Run(params, false, chosen, [](QWidget* d) { Click(d, plat::IDCANCEL); }, &shown), plat::IDCANCEL);
    EXPECT_FALSE(shown);

    // The reset puts the raster setting back to its default, otherwise the two candidates could be
    // filtered out again.
    params = {};
    params.m_multipleChoice = false;
    params.m_candidates = {r1, r2};
    const int result = Run(params, false, chosen, [this](QWidget* d) {
        // Single choice has no all-layers row to preselect, so the first OK finds an empty
        // selection, gives the message and leaves the dialog open for a second try.
        Click(d, plat::IDOK);
        EXPECT_EQ(messages, QStringList{u"Не выбрано ни одного слоя"_s});
        EXPECT_TRUE(d->isVisible()) << "stays open";
        List(d)->topLevelItem(1)->setSelected(true);
        Click(d, plat::IDOK);
    });
    ASSERT_EQ(result, plat::IDOK);
    EXPECT_EQ(chosen, CGeoLayersArray() << r2);
}

TEST_F(ChooseLayerDialogTest, TheEngineClosesTheLayersChosenInIt)
{
    Add(u"keep"_s);
    Add(u"drop"_s);
    gis->SetLayerChooser(&CChooseLayerDialog::Run);
    // The engine opens this dialog through the registered chooser, so the watcher is set directly
    // and not through the fixture's Run, which builds a dialog of its own.
    uitest::OnModal([](QWidget* d) {
        QTreeWidget* list = List(d);
        EXPECT_FALSE(list->topLevelItem(0)->isSelected()) << "close does not preselect all";
        // Row 0 is the all-layers row and row 1 is "keep", so row 2 is "drop".
        list->topLevelItem(2)->setSelected(true);
        Click(d, plat::IDOK);
    });
    gis->CloseLayers(&m_main);
    ASSERT_EQ(gis->GetLayersCount(), 1);
    EXPECT_EQ(gis->GetLayer(0)->m_name, u"keep"_s);
}
