// The program's start-up, arguments, start-up errors and close, on a bare engine in a scratch
// home; and the program itself under a virtual X server.
#include "AppTestSupport.h"

#include <QDialog>
#include <QTimer>

#include "core/plugins/DockState.h"
#include "core/plugins/PluginInfo2.h"
#include "foundation/util/Base64.h"
#include "foundation/xml/XmlNode.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLayerStorage.h"

#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QToolBar>

using namespace Qt::StringLiterals;
using apptest::AppTest;

namespace {

// A storage whose saves fail.
class CFailingStorage : public CVectorLayerStorageFileDummy {
public:
    explicit CFailingStorage(const QString& path) { m_path = path; }
    QString GetStoragePath() const override { return m_path; }
    CGisError* SaveLayer(CVectorGeoLayer*) override
    {
        // Counts attempts, since the save fails every time; the close test reads it to learn
        // whether an answer led to a save at all.
        ++m_saves;
        // The returned error object is what marks the save as failed. The engine reports it in a
        // message box of its own, and the layer stays modified.
        return CGisError::Error(102, u"CFailingStorage::SaveLayer, disk full");
    }
    int m_saves = 0;
};

// A plug-in settings file: its toolbar docked at the bottom, a hot key F9 for its command 100.
void writePluginSettings(const QString& dataFolder)
{
    CControlBarInfo place;
    place.m_area = CControlBarInfo::kBottom;
    // The dock place is stored as the structure's raw bytes in Base64, the form that the DockState
    // node holds. Fields other than the area keep their defaults.
    const QByteArray bytes = place.ToBytes();
    _tagXMLNode root;
    root.m_name = u"PluginSettings"_s;
    // AppendChild returns the new child, so the chain nests Toolbars, Toolbar0 and DockState
    // inside one another.
    root.AppendChild(u"Toolbars"_s)->AppendChild(u"Toolbar0"_s)->AppendChild(u"DockState"_s,
                                                                           Base64Encode(bytes.constData(), int(bytes.size())));
    CKeyboardShortcutArray keys;
    // 100 is the plug-in's own command number. Once the plug-in is loaded, the frame's table holds
    // the same key with command 118, so the number is translated on the way.
    keys.push_back({0x78, 0, 100});
    keys.ExportAsXML(root.AppendChild(u"HotKeys"_s));
    // The folder must exist before SaveToFile writes into it. The path is plain concatenation, so
    // dataFolder has to end with a slash.
    QDir().mkpath(dataFolder + u"Plugins"_s);
    // A failed ASSERT leaves this helper alone, not the test that called it; it also requires the
    // helper to return void.
    ASSERT_TRUE(root.SaveToFile(dataFolder + u"Plugins/TestPlugin.xml"_s));
}

}  // namespace

// Order matters here: the engine starts first, then the settings file and the plug-in record are
// put in place, and the frame starts last, because the plug-in is loaded with its saved dock place
// and hot key during that last step.
TEST_F(AppTest, StartInScratchHomeGivesInitialLayoutPluginToolbarAndHotKey)
{
    startEngine();
    writePluginSettings(CGisMain::GetApplicationDataPath());
    CPluginSettingsRecord record;
    record.FileName = apptest::pluginPath("TestPlugin");
    record.autoLoad = true;
    m_gis->GetSettings()->m_plugins.push_back(record);
    CMainFrame* f = startFrame();

    EXPECT_EQ(f->windowTitle(), u"ГИС Velta"_s);
    EXPECT_EQ(f->GetStatusBar()->GetConfiguration(), 0);
    // Bars 1 and 2 stacked at the left, 5 at the right, 3 and 4 floating and hidden.
    EXPECT_EQ(f->dockWidgetArea(f->GetBar(1)), Qt::LeftDockWidgetArea);
    EXPECT_EQ(f->dockWidgetArea(f->GetBar(2)), Qt::LeftDockWidgetArea);
    // Both bars are in the left area, so the order from top to bottom is what tells stacked bars
    // from tabbed ones.
    EXPECT_LT(f->GetBar(1)->geometry().bottom(), f->GetBar(2)->geometry().top());
    EXPECT_EQ(f->dockWidgetArea(f->GetBar(5)), Qt::RightDockWidgetArea);
    for (UINT id : {3u, 4u}) {
        EXPECT_TRUE(f->GetBar(id)->isFloating()) << id;
        EXPECT_TRUE(f->GetBar(id)->isHidden()) << id;
    }
    const QStringList titles = {u"Управление слоями"_s, u"Атрибутивная информация"_s, u"Поиск"_s, u"Ошибки"_s, u"Стили"_s};
    // Bar ids start at 1 and the list at 0, so bar 4 is compared with titles[3], the errors bar.
    for (UINT id = 1; id <= 5; ++id) EXPECT_EQ(f->GetBar(id)->windowTitle(), titles[int(id) - 1]);
    EXPECT_EQ(f->GetMainToolBar()->objectName(), u"6"_s);
    EXPECT_EQ(f->GetMapToolBar()->objectName(), u"7"_s);
    // An equal top edge means that the two toolbars share one row.
    EXPECT_EQ(f->GetMainToolBar()->geometry().top(), f->GetMapToolBar()->geometry().top());
    EXPECT_NE(f->GetPanel(4), nullptr);
    EXPECT_EQ(CGisError::GetErrorPanel(), &*f->GetErrorPanel());
    EXPECT_EQ(m_gis->GetMainWindow(), f);
    // The menu: the engine's frame-type menus go before "Окно".
    ASSERT_GE(f->GetMenuModel()->GetMenuItemCount(), 7);
    EXPECT_EQ(f->GetMenuModel()->GetMenuString(0, plat::MF_BYPOSITION), u"&Файл"_s);

    // The plug-in loaded, its toolbar at its saved place, its hot key after the 19 shortcuts.
    ASSERT_EQ(m_gis->PluginCount(), 1);
    CPluginInfo2* plugin = m_gis->PluginGet(0);
    ASSERT_EQ(plugin->GetToolbars().size(), 1u);
    QToolBar* bar = plugin->GetToolbars()[0]->m_pToolbar;
    // Object names of toolbars are their numeric ids. The frame's own are 6 and 7, a plug-in's
    // start at 0xC800, so the two cannot collide.
    EXPECT_GE(bar->objectName().toUInt(), 0xC800u);
    EXPECT_EQ(f->toolBarArea(bar), Qt::BottomToolBarArea);
    const auto& entries = f->GetAccelerators()->Entries();
    ASSERT_EQ(entries.size(), 20u);
    EXPECT_EQ(entries[0].command, 57644u);
    EXPECT_EQ(entries[18].command, 5085u);
    EXPECT_EQ(entries[19].command, 118u);
    EXPECT_EQ(entries[19].virtualKey, 0x78u);
}

// Every case runs a whole start and stop of the engine and frame. -rem swallows the argument after
// it, so "x" is not a file, and a trailing -REM is no error. An empty argument is skipped.
// Switches are matched in any letter case, so -quit and -Exit together post two quits.
TEST_F(AppTest, CommandLineSwitches)
{
    struct Case {
        QStringList args;
        QStringList files;
        QString error;  // the log line's text, empty: none
        int quits;
    } cases[] = {
        {{u"-rem"_s, u"x"_s, u"/data/a.geoind"_s}, {u"/data/a.geoind"_s}, {}, 0},
        {{u"/data/b.geoind"_s, u"-REM"_s}, {u"/data/b.geoind"_s}, {}, 0},
        // The builder's hook is unset here: the file name is consumed, nothing is opened.
        {{u"-createPYImage"_s, u"/data/p.pyiparams"_s}, {}, {}, 0},
        {{u"-createPYImage"_s}, {}, u"Command line, -createPYImage must be followed by a parameters file name"_s, 0},
        {{u"-zz"_s, u"c.geoProject"_s}, {u"c.geoProject"_s}, u"Command line, unknown parameter -zz"_s, 0},
        {{u""_s, u"-quit"_s, u"d.geoFrame"_s, u"-Exit"_s}, {u"d.geoFrame"_s}, {}, 2},
    };
    for (const Case& c : cases) {
        QStringList opened;
        int startupDialogs = 0;
        // The hook records the paths in place of opening them, so the files named in the cases
        // need not exist. It is set again in every round because it captures that round's own
        // list.
        CMainFrame::Hooks().openFileByExtension = [&](CMainFrame*, const QString& p) { opened << p; };
        m_quitPosts = 0;
        startEngine();
        // One autosave: the start-up dialog shows it unless files were named; it is cancelled.
        apptest::writeFile(CMainFrame::AutosaveFolder() + u"VeltaAutosave00000001.geoProject"_s, "<Workspace/>");
        // The start-up dialog is modal and holds startFrame until it is closed. A timer still
        // fires in the dialog's nested event loop, so it can close the dialog from there; it has
        // to be running before startFrame is called.
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget* w = QApplication::activeModalWidget();
            // The title check keeps the watch from rejecting some other dialog, and the visibility
            // check from counting one that is already closing.
            if (!w || !w->isVisible() || w->windowTitle() != u"Автоматически сохраненные проекты"_s) return;
            ++startupDialogs;
            static_cast<QDialog*>(w)->reject();
        });
        watch.start();
        CMainFrame* f = startFrame(c.args);
        watch.stop();
        EXPECT_EQ(f->GetFileArguments(), c.files) << c.args.join(u' ').toStdString();
        EXPECT_EQ(opened, c.files);
        // Naming a file suppresses the dialog. The -createPYImage case has a file name too, but
        // the switch consumes it, so the list is empty and the dialog comes up.
        EXPECT_EQ(startupDialogs, c.files.isEmpty() ? 1 : 0);
        EXPECT_EQ(m_quitPosts, c.quits);
        const QString log = f->GetErrorPanel()->GetLogText();
        if (c.error.isEmpty()) EXPECT_TRUE(log.isEmpty()) << log.toStdString();
        else EXPECT_TRUE(log.contains(u"Error 3 "_s) && log.contains(c.error)) << log.toStdString();
        stop();
    }
}

TEST_F(AppTest, StartupErrorsShowTheErrorsBarOrThePane)
{
    for (bool autoShow : {true, false}) {
        startEngine();
        // This has to be set between the two starts: the unknown switch raises its error while the
        // frame starts, and AutoShow decides there whether the bar opens or the indicator is set.
        m_gis->GetUISettings()->AutoShow = autoShow;
        CMainFrame* f = startFrame({u"-zz"_s});
        CSizingControlBarCF* errors = f->GetBar(4);
        EXPECT_EQ(errors->isHidden(), !autoShow);
        EXPECT_EQ(f->GetErrorIndicator(), !autoShow);
        // The pane follows the indicator in the idle pass, which is called directly here so the
        // test need not wait for it.
        f->OnIdleUpdateCmdUI();
        CGisStatusBar* sb = f->GetStatusBar();
        // A pane's index depends on the bar's configuration, so it is looked up by command; in the
        // default one, 0, 117, 110, 0, the result is 2.
        const int pane = sb->CommandToIndex(110);
        ASSERT_GE(pane, 0);
        EXPECT_EQ(sb->GetPaneStyle(pane) & CGisStatusBar::SBPS_DISABLED, autoShow ? CGisStatusBar::SBPS_DISABLED : 0u);
        // An icon pane keeps its text in the tool tip, so the pane's own text is read only when
        // the tip is empty.
        EXPECT_EQ(sb->GetPane(pane)->toolTip().isEmpty() ? sb->GetPaneText(pane) : sb->GetPane(pane)->toolTip(),
                  u"В работе ГИС есть ошибки. Нажмите для подробной информации."_s);
        // The indicator's icon while enabled, nothing while disabled.
        EXPECT_EQ(sb->GetPane(pane)->pixmap().isNull(), autoShow);
        if (!autoShow) {
            // A click on the enabled pane shows the errors bar and clears the indicator.
            QTest::mouseClick(sb->GetPane(pane), Qt::LeftButton);
            QApplication::processEvents();
            EXPECT_FALSE(errors->isHidden());
            EXPECT_FALSE(f->GetErrorIndicator());
            f->OnIdleUpdateCmdUI();
            EXPECT_TRUE(sb->GetPaneStyle(pane) & CGisStatusBar::SBPS_DISABLED);
        }
        // Errors while running: WM_USER+104 from the error object; Clear hides the bar.
        f->GetErrorPanel()->OnClear();
        EXPECT_TRUE(errors->isHidden());
        CGisError::Error(3, u"later");
        // Checked without running the event loop: the frame has reacted by the time Error returns.
        EXPECT_EQ(errors->isHidden(), !autoShow);
        EXPECT_EQ(f->GetErrorIndicator(), !autoShow);
        stop();
    }
}

TEST_F(AppTest, CloseAsksAboutModifiedLayersAndWritesBothFiles)
{
    CMainFrame* f = start();
    int autosaves = 0;
    CMainFrame::Hooks().autosave = [&](CMainFrame*) { ++autosaves; };
    const QString settings = dataFile(u"VeltaMainFrameSettings.xml"_s);
    const QString toolbars = dataFile(u"Toolbars.xml"_s);
    const QString question = u"Есть измененные слои. Сохранить их перед закрытием?"_s;
    int questions = 0;
    // The message box hook captures this by reference, so changing it before a close changes the
    // button that the next question gets.
    int answer = plat::IDCANCEL;
    plat::SetMessageBoxHook([&](QWidget*, const QString& text, const QString&, UINT type) {
        if (text != question) return plat::IDOK;  // the engine's report of the failed save
        ++questions;
        EXPECT_EQ(type, plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
        return answer;
    });
    // A modified layer whose save fails.
    auto* layer = new CVectorGeoLayer(m_gis.get());
    auto* storage = new CFailingStorage(m_home.path() + u"/data/broken"_s);
    layer->m_layerStorage = storage;
    layer->m_name = u"broken"_s;
    layer->m_modifiedFlags = 1;
    m_gis->AddLayer(layer);
    // Setting the layer's flag by hand tells the engine nothing; this call does, and the close
    // then asks its question.
    m_gis->OnAnyLayerModify();

    // Saves are a running total: Cancel tries none, Yes tries one and its failure keeps the frame
    // open, No adds none. No has to come last because it really closes the frame.
    struct Case {
        int answer;
        bool closes;
        int saves;
    } cases[] = {{plat::IDCANCEL, false, 0}, {plat::IDYES, false, 1}, {plat::IDNO, true, 1}};
    for (const Case& c : cases) {
        answer = c.answer;
        const int asked = questions;
        // The last one through the exit command.
        if (c.answer == plat::IDNO) f->GetDispatcher()->Dispatch(57665);
        else EXPECT_FALSE(f->close());
        EXPECT_EQ(f->isVisible(), !c.closes) << c.answer;
        EXPECT_EQ(questions, asked + 1);
        EXPECT_EQ(storage->m_saves, c.saves) << c.answer;
        // Both files are written by a close that goes through, so a cancelled or failed one must
        // leave neither behind.
        EXPECT_EQ(QFile::exists(settings), c.closes) << c.answer;
        EXPECT_EQ(QFile::exists(toolbars), c.closes) << c.answer;
        EXPECT_EQ(autosaves, c.closes ? 1 : 0);
        // The error object holds a static pointer to the panel. It is reset on closing, so that
        // later errors do not reach the panel of a closed frame.
        EXPECT_EQ(CGisError::GetErrorPanel() == nullptr, c.closes);
    }
    EXPECT_NE(layer->m_modifiedFlags, 0u) << "No closes without saving";
}

TEST_F(AppTest, BarAndPanelToggles)
{
    CMainFrame* f = start();
    int searchShows = 0;
    // Unequal weights keep the calls apart: one show and one hide give -9, while two shows would
    // give 2 and two hides -20.
    CMainFrame::Hooks().searchPanelShow = [&](CMainFrame*, bool show) { searchShows += show ? 1 : -10; };
    const std::pair<UINT, QWidget*> toggles[] = {
        {5030, f->GetMainToolBar()}, {59392, f->GetMapToolBar()}, {5009, f->GetBar(1)}, {5021, f->GetBar(2)},
        {5049, f->GetBar(5)},        {5028, f->GetBar(3)},        {5033, f->GetBar(4)}, {59393, f->GetStatusBar()},
    };
    for (const auto& [command, widget] : toggles) {
        // The second round brings the widget back to its first state, so bars 3 and 4 end hidden
        // again, which the indicator check below relies on.
        for (int round = 0; round < 2; ++round) {
            // isHidden tells the widget's own state; isVisible would also depend on its parents.
            const bool was = !widget->isHidden();
            f->GetDispatcher()->Dispatch(command);
            EXPECT_EQ(!widget->isHidden(), !was) << command;
            plat::CCmdUI ui(command);
            f->GetDispatcher()->Update(ui);
            EXPECT_TRUE(ui.m_enabled) << command;
            // The menu check must follow the state after the toggle: a widget that was shown is
            // now hidden and unchecked.
            EXPECT_EQ(ui.m_check, was ? 0 : 1) << command;
        }
    }
    EXPECT_EQ(searchShows, 1 - 10);
    // Showing the errors bar by command clears the indicator.
    f->GetStatusBar()->show();
    m_gis->GetUISettings()->AutoShow = false;
    CGisError::Error(3, u"x");
    ASSERT_TRUE(f->GetErrorIndicator());
    // Bar 4 is hidden at this point, so the toggle command shows it.
    f->GetDispatcher()->Dispatch(5033);
    EXPECT_FALSE(f->GetErrorIndicator());
}

// The program under a virtual X server in a scratch home: "-quit" ends it with 0.
TEST(VeltaProgram, QuitsWithZeroUnderXvfb)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir().mkpath(home.path() + u"/data"_s);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With the home, data and config folders redirected, the program can neither read nor change
    // the settings of the user who runs the tests.
    env.insert(u"HOME"_s, home.path());
    env.insert(u"XDG_DATA_HOME"_s, home.path() + u"/data"_s);
    env.insert(u"XDG_CONFIG_HOME"_s, home.path() + u"/config"_s);
    // The tests may run with a platform plug-in of their own choice; the child must not inherit
    // it, or it would not use the virtual X server.
    env.remove(u"QT_QPA_PLATFORM"_s);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    const QString xvfb = QStandardPaths::findExecutable(u"xvfb-run"_s);
    const QString velta = QStringLiteral(VELTA_BIN_DIR "/velta");
    if (xvfb.isEmpty()) {
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        // setProcessEnvironment keeps a copy, so the change to env has to be handed over again.
        p.setProcessEnvironment(env);
        p.start(velta, {u"-quit"_s});
    } else {
        // -a lets xvfb-run pick a free display number, so parallel runs do not clash. It passes on
        // the program's exit code, which is checked below.
        p.start(xvfb, {u"-a"_s, velta, u"-quit"_s});
    }
    ASSERT_TRUE(p.waitForFinished(120000)) << p.readAll().toStdString();
    // An exit code means something only after a normal exit, so a crash is ruled out first.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    // The engine started in the scratch data folder.
    EXPECT_TRUE(QFile::exists(home.path() + u"/data/Gis Velta Demo/Installation.id"_s));
}
