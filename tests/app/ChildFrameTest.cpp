// Child windows of the main frame: menus and status panes following the active child, the
// close a frame refuses, command routing, the engine's WM_USER+105 requests and the enabling
// of the frame's commands.
#include "FrameTestSupport.h"
#include "common/UiDriver.h"
#include "layers/ModifyAttrStructure.h"

#include <QAbstractButton>

#include "app/GisStatusBar.h"

#include <QMenuBar>

using namespace apptest;
using namespace Qt::StringLiterals;

namespace {

QStringList menuTitles(QMenuBar* bar)
{
    QStringList out;
    for (QAction* a : bar->actions()) out << a->text();
    return out;
}

QStringList modelTitles(plat::CMenu* menu)
{
    QStringList out;
    for (int i = 0; menu && i < menu->GetMenuItemCount(); ++i) out << menu->ItemAt(i)->text;
    return out;
}

}  // namespace

TEST_F(FrameTest, MenusAndStatusFollowTheActiveChild)
{
    CMainFrame* f = startWithFrames();
    QMenuBar* bar = f->menuBar();
    // Frame-type menus of their own (the map and table menus of their subsystems stand apart
    // by one item here).
    m_gis->GetMainMenuForGisFrameType(CGisFrame::TYPE_MAP)->AppendMenu(0, 42001, u"Карта"_s);
    m_gis->GetMainMenuForGisFrameType(CGisFrame::TYPE_ATTR_BROWSER)->AppendMenu(0, 42002, u"Таблица"_s);
    const QStringList mainTitles = modelTitles(m_gis->GetMainMenuForGisFrameType(0));
    const QStringList mapTitles = modelTitles(m_gis->GetMainMenuForGisFrameType(CGisFrame::TYPE_MAP));
    const QStringList tableTitles = modelTitles(m_gis->GetMainMenuForGisFrameType(CGisFrame::TYPE_ATTR_BROWSER));
    ASSERT_NE(mapTitles, mainTitles);
    ASSERT_NE(tableTitles, mapTitles);

    CMapChildFrame* map = newMap();
    ASSERT_TRUE(map);
    EXPECT_EQ(f->GetActiveChild(), map);
    EXPECT_EQ(f->GetStatusBar()->GetConfiguration(), 1);
    EXPECT_EQ(menuTitles(bar), mapTitles);
    EXPECT_EQ(map->GetGisFrame()->GetMainMenu(), m_gis->GetMainMenuForGisFrameType(CGisFrame::TYPE_MAP));
    EXPECT_TRUE(map->GetGisFrame()->IsActive());

    CMapChildFrame* table = newTable(u"Дороги"_s);
    ASSERT_TRUE(table);
    EXPECT_EQ(f->GetActiveChild(), table);
    EXPECT_EQ(f->GetStatusBar()->GetConfiguration(), 2);
    EXPECT_EQ(menuTitles(bar), tableTitles);
    EXPECT_FALSE(map->GetGisFrame()->IsActive());
    EXPECT_TRUE(table->GetGisFrame()->IsActive());
    EXPECT_EQ(table->windowTitle(), u"Дороги"_s);

    f->GetMdiArea()->setActiveSubWindow(map);
    QApplication::processEvents();
    EXPECT_EQ(f->GetActiveChild(), map);
    EXPECT_EQ(f->GetStatusBar()->GetConfiguration(), 1);
    EXPECT_EQ(menuTitles(bar), mapTitles);

    // "Окно" lists the children, the active one ticked; choosing one activates it.
    const auto windowMenu = [bar] {
        QMenu* found = nullptr;
        for (QAction* a : bar->actions())
            if (a->menu())
                for (QAction* item : a->menu()->actions())
                    if (item->data().toUInt() == 57600) found = a->menu();
        return found;
    };
    QMenu* windows = windowMenu();
    ASSERT_TRUE(windows);
    emit windows->aboutToShow();
    QStringList listed;
    QAction* tableItem = nullptr;
    for (QAction* a : windows->actions())
        if (a->property("velta_window").isValid() && !a->isSeparator()) {
            listed << a->text() + (a->isChecked() ? u"*"_s : QString());
            if (a->text().contains(u"Дороги"_s)) tableItem = a;
        }
    EXPECT_EQ(listed, (QStringList{u"&1 "_s + map->windowTitle() + u"*"_s, u"&2 Дороги"_s}));
    ASSERT_TRUE(tableItem);
    tableItem->trigger();
    QApplication::processEvents();
    EXPECT_EQ(f->GetActiveChild(), table);
    // The bar was rebuilt for the table's type.
    windows = windowMenu();
    ASSERT_TRUE(windows);
    emit windows->aboutToShow();
    emit windows->aboutToShow();
    int items = 0;
    for (QAction* a : windows->actions()) items += a->property("velta_window").isValid();
    EXPECT_EQ(items, 3) << "the list is rebuilt, not appended to";

    // The last child closed: the frame's own menu and panes.
    table->close();
    map->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    EXPECT_EQ(f->GetActiveChild(), nullptr);
    EXPECT_EQ(f->GetStatusBar()->GetConfiguration(), 0);
    EXPECT_EQ(menuTitles(bar), mainTitles);
    EXPECT_EQ(m_gis->GetFramesCount(), 0);
}

TEST_F(FrameTest, CloseRefusedByTheFrameKeepsTheChild)
{
    CMainFrame* f = startWithFrames();
    CMapChildFrame* map = newMap();
    ASSERT_TRUE(map);
    QPointer<CMapChildFrame> guard(map);
    frameOf(map)->m_canClose = false;
    map->SendMessage(plat::WM_CLOSE);
    QApplication::processEvents();
    ASSERT_TRUE(guard);
    EXPECT_EQ(m_gis->GetFramesCount(), 1);
    EXPECT_EQ(f->GetMdiArea()->subWindowList().size(), 1);

    const int deleted = CTestFrame::sm_deleted;
    frameOf(map)->m_canClose = true;
    map->SendMessage(plat::WM_CLOSE);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);
    EXPECT_EQ(CTestFrame::sm_deleted, deleted + 1) << "the child deletes its engine frame";
    EXPECT_EQ(m_gis->GetFramesCount(), 0);
}

// Commands reach the plug-ins first, then the active child's engine frame, then the frame.
TEST_F(FrameTest, CommandsGoToPluginsThenTheActiveFrame)
{
    CMainFrame* f = startWithFrames();
    CProjectPlugin plugin(m_gis.get(), u"p"_s);
    ASSERT_TRUE(m_gis->PluginAddVirtual(&plugin));
    CMapChildFrame* first = newMap();
    CMapChildFrame* second = newMap();
    ASSERT_TRUE(first && second);
    f->WindowProc(WM_COMMAND, 41000, 0);
    f->WindowProc(WM_COMMAND, 41001, 0);
    EXPECT_EQ(frameOf(second)->m_own, 1);
    EXPECT_EQ(frameOf(first)->m_own, 0);
    EXPECT_EQ(plugin.m_own, 1);
    // The child's own routing: the plug-ins, then its engine frame only.
    EXPECT_TRUE(first->OnCmdMsg(41000, nullptr));
    EXPECT_TRUE(first->OnCmdMsg(41001, nullptr));
    EXPECT_FALSE(first->OnCmdMsg(5029, nullptr)) << "the main frame's commands are not the child's";
    EXPECT_EQ(frameOf(first)->m_own, 1);
    EXPECT_EQ(plugin.m_own, 2);

    // Cloning is enabled by the active frame only, and makes a child holding the clone.
    frameOf(second)->m_content = u"clone me"_s;
    EXPECT_TRUE(enabled(40012));
    f->WindowProc(WM_COMMAND, 40012, 0);
    CMapChildFrame* clone = f->GetActiveChild();
    ASSERT_NE(clone, second);
    EXPECT_EQ(frameOf(clone)->m_content, u"clone me"_s);
    EXPECT_EQ(f->GetChildren().size(), 3);
    while (!f->GetChildren().isEmpty()) delete f->GetChildren().front();
    EXPECT_FALSE(enabled(40012));
    EXPECT_TRUE(m_gis->PluginRemoveVirtual(&plugin));
}

TEST_F(FrameTest, EngineRequests)
{
    CMainFrame* f = startWithFrames();
    // (1, 1): the new map's frame.
    auto* map = reinterpret_cast<CGisFrame*>(m_gis->PerformUIMainFrameCommand(1, 1));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->GetType(), CGisFrame::TYPE_MAP);
    EXPECT_EQ(f->GetActiveChild()->GetGisFrame(), map);
    // (1, 0x80000001): a report.
    auto* report = reinterpret_cast<CGisFrame*>(m_gis->PerformUIMainFrameCommand(1, LPARAM(0x80000001u)));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->GetName(), u"Отчет"_s);
    // Unknown kinds and codes answer 0 and make nothing.
    EXPECT_EQ(m_gis->PerformUIMainFrameCommand(1, 7), 0);
    EXPECT_EQ(m_gis->PerformUIMainFrameCommand(7, 1), 0);
    EXPECT_EQ(m_gis->PerformUIMainFrameCommand(0, 1), 0);
    EXPECT_EQ(f->GetChildren().size(), 2);
    // A window that could not be made: 0, nothing left behind.
    CTestFrame::sm_failWindow = true;
    const int frames = m_gis->GetFramesCount();
    EXPECT_EQ(m_gis->PerformUIMainFrameCommand(1, 1), 0);
    EXPECT_EQ(m_gis->GetFramesCount(), frames);
    EXPECT_EQ(f->GetChildren().size(), 2);
    CTestFrame::sm_failWindow = false;
    // Without a map class the command is disabled and answers 0.
    auto factory = CMainFrame::Hooks().createMap;
    CMainFrame::Hooks().createMap = nullptr;
    EXPECT_EQ(m_gis->PerformUIMainFrameCommand(1, 1), 0);
    CMainFrame::Hooks().createMap = factory;

    // (3, path): the extension keeps its case; ".GEOPROJECT" does nothing.
    const QString upper = m_home.path() + u"/X.GEOPROJECT"_s;
    writeFile(upper, "<GisWorkspace><GisFrame type=\"CTestMap\" name=\"u\"/></GisWorkspace>");
    const QString proper = m_home.path() + u"/Y.geoProject"_s;
    writeFile(proper, "<GisWorkspace><GisFrame type=\"CTestMap\" name=\"from file\"/></GisWorkspace>");
    EXPECT_EQ(m_gis->PerformUIMainFrameCommand(3, LPARAM(upper.utf16())), 0);
    EXPECT_EQ(f->GetChildren().size(), 2);
    EXPECT_EQ(m_gis->PerformUIMainFrameCommand(3, LPARAM(proper.utf16())), 0);
    ASSERT_EQ(f->GetChildren().size(), 3);
    EXPECT_EQ(f->GetChildren().back()->GetGisFrame()->GetName(), u"from file"_s);
    // Silent: an unreadable workspace shows nothing.
    const QString missing = m_home.path() + u"/none.geoProject"_s;
    EXPECT_EQ(m_gis->PerformUIMainFrameCommand(3, LPARAM(missing.utf16())), 0);
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join(u'\n').toStdString();

    // (4, path): the workspace in its autosave form.
    const QString saved = m_home.path() + u"/saved.geoProject"_s;
    EXPECT_EQ(m_gis->PerformUIMainFrameCommand(4, LPARAM(saved.utf16())), 0);
    EXPECT_TRUE(QFile::exists(saved));

    // (5, window): activates the child holding it.
    QWidget* mapWindow = map->GetSafeHwnd();
    EXPECT_EQ(m_gis->PerformUIMainFrameCommand(5, LPARAM(mapWindow)), 0);
    QApplication::processEvents();
    EXPECT_EQ(f->GetActiveChild()->GetGisFrame(), map);
    // (6, window) while the engine walks its frames: the child goes once the walk returned.
    for (int i = 0; i < m_gis->GetFramesCount(); ++i)
        if (m_gis->GetFrame(i) == map) m_gis->PerformUIMainFrameCommand(6, LPARAM(mapWindow));
    EXPECT_EQ(f->GetChildren().size(), 3);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    EXPECT_EQ(f->GetChildren().size(), 2);
    EXPECT_FALSE(m_gis->GetFrameByName(u"from file"_s) == nullptr);
    // A window outside every child: 0, nothing happens.
    EXPECT_EQ(m_gis->PerformUIMainFrameCommand(6, LPARAM(f->GetStatusBar())), 0);
    EXPECT_EQ(m_gis->PerformUIMainFrameCommand(5, 0), 0);
    EXPECT_EQ(f->GetChildren().size(), 2);
}

// Which commands the frame enables, with and without layers and frame classes.
TEST_F(FrameTest, CommandEnabling)
{
    start();
    struct Case {
        UINT id;
        bool bare, withLayerAndClasses;
    };
    const Case cases[] = {
        {5058, true, true},   {5000, true, true},   {5001, true, true},   {5023, true, true},
        {57603, false, true}, {5026, false, true},  {5019, true, true},   {5022, true, true},
        {5013, false, true},  {5012, false, true},  {5029, false, true},  {57600, false, true},
        {5017, false, true},  {5006, false, true},  {40012, false, false}, {5008, false, true},
        {5027, false, true},  {5007, false, true},  {5063, false, true},  {5015, false, true},
        {5079, false, true},  {5060, true, true},   {5106, true, true},   {5108, true, true},
        {5096, true, true},   {5098, true, true},   {5100, false, true},  {5102, false, true},
        {5071, true, true},   {5073, false, true},  {5113, true, true},
    };
    CMainFrame::Hooks().createMap = nullptr;
    CMainFrame::Hooks().createAttrBrowser = nullptr;
    for (const Case& c : cases) EXPECT_EQ(enabled(c.id), c.bare) << c.id;

    installFactories();
    m_gis->SetStructureEditor([](QWidget*, CModifyAttrStructure*) { return int(plat::IDCANCEL); });
    CMainFrame::Hooks().createQueryLayerOnSelection = [](CMainFrame*) {};
    CMainFrame::Hooks().sqlDialog = [](CMainFrame*) {};
    ASSERT_TRUE(m_gis->CreateTemporaryGeoLayer(u"a"_s, nullptr));
    m_gis->OnAnyLayerModify();
    for (const Case& c : cases) EXPECT_EQ(enabled(c.id), c.withLayerAndClasses) << c.id;
}

// "Закрыть все": layers, then every child, then the project name.
TEST_F(FrameTest, CloseAllClosesLayersAndChildren)
{
    CMainFrame* f = startWithFrames();
    newMap();
    newTable(u"t"_s);
    ASSERT_EQ(m_gis->GetLayersCount(), 1);
    f->m_projectName = u"Мой проект"_s;
    // A child whose frame refuses stays; the others close.
    CMapChildFrame* stubborn = newMap();
    frameOf(stubborn)->m_canClose = false;
    f->WindowProc(WM_COMMAND, 5029, 0);
    QApplication::processEvents();
    EXPECT_EQ(m_gis->GetLayersCount(), 0);
    ASSERT_EQ(f->GetChildren().size(), 1);
    EXPECT_EQ(f->GetChildren().front(), stubborn);
    EXPECT_EQ(f->m_projectName, u"Проект"_s);
    frameOf(stubborn)->m_canClose = true;

    // No windows, but layers: the layers close and the name is reset.
    delete stubborn;
    m_gis->CreateTemporaryGeoLayer(u"b"_s, nullptr);
    f->m_projectName = u"x"_s;
    f->WindowProc(WM_COMMAND, 5029, 0);
    EXPECT_EQ(m_gis->GetLayersCount(), 0);
    EXPECT_EQ(f->m_projectName, u"Проект"_s);
}

// "Создать векторный слой": the structure editor, then the layer's files at the chosen path
// without ".geoind", the layer opened.
TEST_F(FrameTest, NewVectorLayerGetsThePathWithoutExtension)
{
    CMainFrame* f = startWithFrames();
    if (!m_gis->GetVectorLoaderObject()) m_gis->CreateVectorStore();
    m_gis->SetStructureEditor([](QWidget*, CModifyAttrStructure* s) {
        s->m_hasGeometry = true;
        return int(plat::IDOK);
    });
    const QString d = m_home.path();
    QDir().mkpath(d + u"/d.x"_s);
    const QStringList answers = {d + u"/roads.GEOIND"_s, d + u"/rivers"_s, d + u"/d.x/lakes.geoind"_s};
    int next = 0;
    plat::CFileDialog::SetHook([&](plat::CFileDialog& d) {
        EXPECT_FALSE(d.m_bOpenFileDialog);
        EXPECT_TRUE(d.m_flags & plat::OFN_OVERWRITEPROMPT);
        d.SetPathName(answers[next++]);
        return plat::IDOK;
    });
    for (int i = 0; i < 3; ++i) f->WindowProc(WM_COMMAND, 5008, 0);
    plat::CFileDialog::SetHook([](plat::CFileDialog&) { return plat::IDCANCEL; });
    f->WindowProc(WM_COMMAND, 5008, 0);
    plat::CFileDialog::SetHook({});
    for (const QString& base : {d + u"/roads"_s, d + u"/rivers"_s, d + u"/d.x/lakes"_s})
        EXPECT_TRUE(QFile::exists(base + u".geomap"_s)) << base.toStdString();
    EXPECT_EQ(m_gis->GetLayersCount(), 3);
    EXPECT_TRUE(f->GetChildren().isEmpty()) << "the new layers open without a map";
}

// "Сохранить копию слоя..." and "Новый список" through the layer chooser: the copy reopens
// with the layer's structure; the list is a table child of the chosen layer.
TEST_F(FrameTest, SaveLayerCopyAndNewList)
{
    CMainFrame* f = startWithFrames();
    const QString base = m_home.path() + u"/Кварталы"_s;
    makeLayerFiles(m_gis.get(), base, true);
    CVectorLayerStorageFile storage(base);
    CVectorGeoLayer* layer = nullptr;
    ASSERT_EQ(m_gis->OpenVectorLayer(storage, &layer), nullptr);
    int chooserRuns = 0;
    m_gis->SetLayerChooser([&](QWidget*, const SChooseLayerParams& p, CGeoLayersArray& chosen) {
        ++chooserRuns;
        EXPECT_FALSE(p.m_multipleChoice);
        chosen.push_back(layer);
        return plat::IDOK;
    });
    QString offered;
    const QString copy = m_home.path() + u"/copy.dir/Кварталы 2.geoind"_s;
    QDir().mkpath(m_home.path() + u"/copy.dir"_s);
    plat::CFileDialog::SetHook([&](plat::CFileDialog& d) {
        offered = d.GetPathName();
        d.SetPathName(copy);
        return plat::IDOK;
    });
    // The coordinate-system chooser offers the layer's own system; OK takes it.
    bool chosen = false;
    uitest::OnModal([&chosen](QWidget* d) {
        chosen = true;
        uitest::Ctl<QAbstractButton>(d, plat::IDOK)->click();
    });
    f->WindowProc(WM_COMMAND, 5026, 0);
    plat::CFileDialog::SetHook({});
    EXPECT_TRUE(chosen);
    EXPECT_EQ(offered, u"Кварталы_copy"_s);
    CVectorLayerStorageFile copied(m_home.path() + u"/copy.dir/Кварталы 2"_s);
    CVectorGeoLayer* reopened = nullptr;
    ASSERT_EQ(m_gis->OpenVectorLayer(copied, &reopened), nullptr);
    ASSERT_NE(reopened, layer);
    EXPECT_EQ(reopened->m_attrDescription, layer->m_attrDescription);
    EXPECT_EQ(reopened->GetNonDeletedObjectCount(), layer->GetNonDeletedObjectCount());

    f->WindowProc(WM_COMMAND, 5006, 0);
    ASSERT_EQ(f->GetChildren().size(), 1);
    EXPECT_EQ(frameOf(f->GetChildren().front())->m_layers, QList<CGeoLayer*>{layer});
    EXPECT_EQ(chooserRuns, 2);
    // A cancelled choice makes nothing.
    m_gis->SetLayerChooser([](QWidget*, const SChooseLayerParams&, CGeoLayersArray&) { return plat::IDCANCEL; });
    f->WindowProc(WM_COMMAND, 5006, 0);
    EXPECT_EQ(f->GetChildren().size(), 1);
}

// New children open at the cascade place and size of the MDI client, never below 320 x 240,
// and maximised while the active child is.
TEST_F(FrameTest, NewChildrenOpenAtAUsableSize)
{
    struct Case {
        QSize client;
        int index;
        QRect expected;
    };
    const Case cases[] = {
        {{1000, 700}, 0, {0, 0, 1000 - 8 * 26, 700 - 8 * 26}},
        {{1000, 700}, 3, {78, 78, 1000 - 8 * 26, 700 - 8 * 26}},
        {{1000, 700}, 9, {0, 0, 1000 - 8 * 26, 700 - 8 * 26}},
        {{200, 100}, 1, {26, 26, 320, 240}},
        {{0, 0}, 0, {0, 0, 320, 240}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMapChildFrame::DefaultChildRect(c.client, c.index), c.expected) << c.client.width() << " " << c.index;

    startWithFrames();
    CMapChildFrame* first = newMap();
    ASSERT_TRUE(first);
    EXPECT_GE(first->width(), 320);
    EXPECT_GE(first->height(), 240);
    EXPECT_FALSE(first->isMaximized());
    first->showMaximized();
    QApplication::processEvents();
    CMapChildFrame* second = newMap();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isMaximized()) << "the active child was maximised";
}
