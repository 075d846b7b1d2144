// The universal open dialog driven as a user: the presentation combo, the filters, several
// layers into one new map, a table, a workspace, and a map that cannot be made.
#include "FrameTestSupport.h"

#include "app/UniversalOpenDlg.h"
#include "foundation/dialogs/ErrorPanelDialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTimer>

using namespace apptest;
using namespace Qt::StringLiterals;

namespace {

// Runs action on the open dialog once it is shown modally.
void whenDialogShows(std::function<void(QFileDialog*)> action)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        action(dlg);
    });
    timer->start();
}

QComboBox* presentation(QFileDialog* dlg) { return dlg->findChild<QComboBox*>(u"5068"_s); }

QStringList items(QComboBox* combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

// The user picks a file type in the dialog's type list.
void chooseFilter(QFileDialog* dlg, int index)
{
    auto* types = dlg->findChild<QComboBox*>(u"fileTypeCombo"_s);
    ASSERT_TRUE(types);
    types->setCurrentIndex(index - 1);
    emit types->activated(index - 1);
    emit types->textActivated(types->currentText());
}

// The user types the names and presses Open.
void openFiles(QFileDialog* dlg, const QString& folder, const QStringList& names)
{
    dlg->setDirectory(folder);
    QStringList quoted;
    for (const QString& n : names) quoted << u'"' + n + u'"';
    dlg->findChild<QLineEdit*>(u"fileNameEdit"_s)->setText(names.size() == 1 ? names[0] : quoted.join(u' '));
    QMetaObject::invokeMethod(dlg, "accept");
}

// The names the dialog lists in its folder.
QStringList listed(QFileDialog* dlg)
{
    auto* view = dlg->findChild<QListView*>(u"listView"_s);
    QStringList out;
    if (!view) return out;
    const QModelIndex root = view->rootIndex();
    for (int i = 0; i < view->model()->rowCount(root); ++i) out << view->model()->index(i, 0, root).data().toString();
    out.sort();
    return out;
}

class OpenDialogTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        m_folder = m_home.path() + u"/layers"_s;
        QDir().mkpath(m_folder);
    }
    CMainFrame* startWithMapTarget()
    {
        CMainFrame* f = startWithFrames();
        CMainFrame::Hooks().addLayerToMap = [this](CGisFrame* map, CGeoLayer* layer) {
            m_added << map->GetName() + u':' + layer->m_name;
            static_cast<CTestFrame*>(map)->m_layers.push_back(layer);
            return true;
        };
        return f;
    }
    QString m_folder;
    QStringList m_added;
};

}  // namespace

TEST_F(OpenDialogTest, TwoLayersIntoOneNewMap)
{
    CMainFrame* f = startWithMapTarget();
    makeLayerFiles(m_gis.get(), m_folder + u"/roads"_s, true);
    makeLayerFiles(m_gis.get(), m_folder + u"/Rivers"_s, true);
    SOpenDialogMemory memory;
    memory.presentation = 1;
    memory.folder = m_folder;
    QStringList shown, visible;
    whenDialogShows([&](QFileDialog* dlg) {
        shown = items(presentation(dlg));
        EXPECT_EQ(presentation(dlg)->currentText(), u"В новой карте"_s);
        EXPECT_TRUE(presentation(dlg)->isEnabled());
        openFiles(dlg, m_folder, {u"roads.geoind"_s, u"Rivers.geoind"_s});
    });
    CUniversalOpenDlg dialog(f, &memory);
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_EQ(shown, (QStringList{u"В новой карте"_s, u"Списком"_s, u"Скрыть"_s})) << "no active map";
    EXPECT_EQ(m_gis->GetLayersCount(), 2);
    ASSERT_EQ(f->GetChildren().size(), 1) << "one new map receives both";
    CTestFrame* map = frameOf(f->GetChildren().front());
    EXPECT_EQ(map->m_layers.size(), 2);
    EXPECT_EQ(map->m_clicks.middleDoubleClicks, 1) << "the new map shows all its layers";
    EXPECT_EQ(memory.presentation, 1);

    // Now a map is active: a further layer goes into it, and the first item is there.
    makeLayerFiles(m_gis.get(), m_folder + u"/lakes"_s, true);
    memory.presentation = 0;
    whenDialogShows([&](QFileDialog* dlg) {
        shown = items(presentation(dlg));
        EXPECT_EQ(presentation(dlg)->currentIndex(), 0);
        openFiles(dlg, m_folder, {u"lakes.geoind"_s});
    });
    const int redraws = map->m_redraws;
    CUniversalOpenDlg second(f, &memory);
    EXPECT_EQ(second.GetActiveMap(), map);
    EXPECT_EQ(second.DoModal(), 1);
    EXPECT_EQ(shown.size(), 4);
    EXPECT_EQ(f->GetChildren().size(), 1);
    EXPECT_EQ(map->m_layers.size(), 3);
    EXPECT_EQ(map->m_redraws, redraws + 1) << "the active map redraws once";
}

TEST_F(OpenDialogTest, PresentationsAndRememberedChoice)
{
    CMainFrame* f = startWithMapTarget();
    makeLayerFiles(m_gis.get(), m_folder + u"/plots"_s, false);
    makeLayerFiles(m_gis.get(), m_folder + u"/roads"_s, true);
    // "В активной карте" remembered, no map active: the list shows "В новой карте"; the
    // memory keeps 0. A layer without geometry is only opened.
    SOpenDialogMemory memory;
    memory.presentation = 0;
    whenDialogShows([&](QFileDialog* dlg) {
        EXPECT_EQ(presentation(dlg)->count(), 3);
        EXPECT_EQ(presentation(dlg)->currentText(), u"В новой карте"_s);
        openFiles(dlg, m_folder, {u"plots.geoind"_s});
    });
    EXPECT_EQ(CUniversalOpenDlg(f, &memory).DoModal(), 1);
    EXPECT_EQ(m_gis->GetLayersCount(), 1);
    EXPECT_TRUE(f->GetChildren().isEmpty()) << "no map for a layer without geometry";
    EXPECT_EQ(memory.presentation, 0);

    // "Списком": a table for the vector layer (remembered now that the memory holds no
    // active-map choice).
    memory.presentation = 1;
    whenDialogShows([&](QFileDialog* dlg) {
        presentation(dlg)->setCurrentIndex(1);
        openFiles(dlg, m_folder, {u"roads.geoind"_s});
    });
    EXPECT_EQ(CUniversalOpenDlg(f, &memory).DoModal(), 1);
    ASSERT_EQ(f->GetChildren().size(), 1);
    EXPECT_EQ(f->GetChildren().front()->GetGisFrame()->GetType(), CGisFrame::TYPE_ATTR_BROWSER);
    EXPECT_EQ(memory.presentation, 2);

    // "Скрыть": only opened. Cancel changes nothing.
    makeLayerFiles(m_gis.get(), m_folder + u"/hidden"_s, true);
    whenDialogShows([&](QFileDialog* dlg) {
        presentation(dlg)->setCurrentIndex(2);
        openFiles(dlg, m_folder, {u"hidden.geoind"_s});
    });
    EXPECT_EQ(CUniversalOpenDlg(f, &memory).DoModal(), 1);
    EXPECT_EQ(m_gis->GetLayersCount(), 3);
    EXPECT_EQ(f->GetChildren().size(), 1);
    whenDialogShows([](QFileDialog* dlg) { dlg->reject(); });
    EXPECT_EQ(CUniversalOpenDlg(f, &memory).DoModal(), 0);
    EXPECT_EQ(memory.presentation, 3);
}

// "Проекты и окна": the presentation is disabled; the filters match without regard to case;
// a workspace opens as one.
TEST_F(OpenDialogTest, ProjectsFilterAndCase)
{
    CMainFrame* f = startWithMapTarget();
    writeFile(m_folder + u"/w.geoProject"_s, "<GisWorkspace><GisFrame type=\"CTestMap\" name=\"from project\"/></GisWorkspace>");
    writeFile(m_folder + u"/x.geoFrame"_s, "<GisFrame type=\"CTestMap\"/>");
    writeFile(m_folder + u"/notes.txt"_s, "x");
    makeLayerFiles(m_gis.get(), m_folder + u"/CAPS"_s, true);
    // An index name in capitals beside the layer's files.
    QFile::copy(m_folder + u"/CAPS.geoind"_s, m_folder + u"/CAPS.GEOIND"_s);
    SOpenDialogMemory memory;
    memory.folder = m_folder;
    QStringList projects, layers;
    bool enabledAfter = true;
    whenDialogShows([&](QFileDialog* dlg) {
        chooseFilter(dlg, 4);
        enabledAfter = presentation(dlg)->isEnabled();
        QTRY_VERIFY_WITH_TIMEOUT(listed(dlg).contains(u"x.geoFrame"_s) && !listed(dlg).contains(u"CAPS.geoind"_s), 5000);
        projects = listed(dlg);
        chooseFilter(dlg, 2);
        EXPECT_TRUE(presentation(dlg)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(listed(dlg).contains(u"CAPS.GEOIND"_s), 5000);
        layers = listed(dlg);
        chooseFilter(dlg, 4);
        openFiles(dlg, m_folder, {u"w.geoProject"_s});
    });
    EXPECT_EQ(CUniversalOpenDlg(f, &memory).DoModal(), 1);
    EXPECT_FALSE(enabledAfter);
    EXPECT_EQ(projects, (QStringList{u"w.geoProject"_s, u"x.geoFrame"_s}));
    EXPECT_FALSE(layers.contains(u"notes.txt"_s));
    EXPECT_EQ(memory.filterIndex, 4);
    ASSERT_EQ(f->GetChildren().size(), 1);
    EXPECT_EQ(f->GetChildren().front()->GetGisFrame()->GetName(), u"from project"_s);
    EXPECT_EQ(f->m_projectName, u"w"_s);

    // The index in capitals opens as a vector layer into the active map.
    whenDialogShows([&](QFileDialog* dlg) {
        chooseFilter(dlg, 2);
        openFiles(dlg, m_folder, {u"CAPS.GEOIND"_s});
    });
    EXPECT_EQ(CUniversalOpenDlg(f, &memory).DoModal(), 1);
    EXPECT_EQ(m_gis->GetLayersCount(), 1);
    EXPECT_EQ(m_added, QStringList{u"from project:CAPS"_s});
}

// The new map cannot be made: the current layer stays open without a map, the rest are not
// opened, the layers opened before stay.
TEST_F(OpenDialogTest, FailingNewMapStopsTheRest)
{
    CMainFrame* f = startWithMapTarget();
    makeLayerFiles(m_gis.get(), m_folder + u"/a"_s, false);
    makeLayerFiles(m_gis.get(), m_folder + u"/b"_s, true);
    makeLayerFiles(m_gis.get(), m_folder + u"/c"_s, true);
    CMainFrame::Hooks().createMap = [](CGisMain*, bool) -> CGisFrame* { return nullptr; };
    SOpenDialogMemory memory;
    memory.presentation = 1;
    whenDialogShows([&](QFileDialog* dlg) { openFiles(dlg, m_folder, {u"a.geoind"_s, u"b.geoind"_s, u"c.geoind"_s}); });
    EXPECT_EQ(CUniversalOpenDlg(f, &memory).DoModal(), 1);
    QStringList names;
    for (int i = 0; i < m_gis->GetLayersCount(); ++i) names << m_gis->GetLayer(i)->m_name;
    EXPECT_EQ(names, (QStringList{u"a"_s, u"b"_s}));
    EXPECT_TRUE(f->GetChildren().isEmpty());
    EXPECT_TRUE(f->GetErrorPanel()->GetLogText().contains(u"CUniversalOpen::DoModal, ошибка создания карты"_s));
}

// Command 5058 keeps its memory between uses; 5023 starts on projects and windows.
TEST_F(OpenDialogTest, CommandsAndTheirMemory)
{
    CMainFrame* f = startWithMapTarget();
    int filter = 0;
    whenDialogShows([&](QFileDialog* dlg) {
        filter = int(dlg->nameFilters().indexOf(dlg->selectedNameFilter())) + 1;
        chooseFilter(dlg, 3);
        dlg->setDirectory(m_folder);
        dlg->reject();
    });
    f->WindowProc(WM_COMMAND, 5058, 0);
    EXPECT_EQ(filter, 5);
    EXPECT_EQ(f->m_openMemory.filterIndex, 3);
    whenDialogShows([&](QFileDialog* dlg) {
        filter = int(dlg->nameFilters().indexOf(dlg->selectedNameFilter())) + 1;
        EXPECT_FALSE(presentation(dlg)->isEnabled());
        dlg->reject();
    });
    f->WindowProc(WM_COMMAND, 5023, 0);
    EXPECT_EQ(filter, 4);
    EXPECT_EQ(f->m_openMemory.filterIndex, 3) << "5023 has its own memory";
}
