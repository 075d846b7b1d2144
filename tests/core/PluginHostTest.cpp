// The plug-in host over real modules (tests/core/plugins): load checks with their messages,
// command ids at each menu rebuild, routing, toolbars, the settings file and unloading on the tick.
#include "core/GisMain.h"
#include "core/plugins/DockState.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/GisSettings.h"
#include "foundation/xml/XmlNode.h"
#include "platform/ui/Commands.h"
#include "platform/time/Time.h"
#include "platform/ui/Menu.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QThread>
#include <QToolBar>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// VELTA_BUILD_DIR must be a string literal, as it is joined with the neighbouring one at compile
// time. Nothing checks that the file exists, so names without a module can be passed on purpose.
QString modulePath(const char* name)
{
    return QStringLiteral(VELTA_BUILD_DIR "/tests/plugins/") + QString::fromUtf8(name) + u".so"_s;
}

// RTLD_NOLOAD makes dlopen return a handle only if the module is already in the process, so asking
// never loads it. A successful call still takes a reference, and without the dlclose this check
// would itself keep the module loaded.
bool moduleLoaded(const QString& path)
{
    void* h = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// A main-frame command target behind the plug-ins: it claims every plug-in id.
class CFrameTarget : public plat::CCmdTarget {
public:
    // The table is built once, on the first call, and then shared. Its range covers both the menu
    // ids from 0xD800 and the context menu ids from 0xD000, so an empty commands list shows that a
    // plug-in took the command before this target was reached.
    const plat::CommandTable* GetCommandTable() const override
    {
        static const plat::CommandTable t = [] {
            plat::CommandTable table;
            table.OnRange<CFrameTarget>(0xD000, 0xDFFF, &CFrameTarget::OnAny);
            return table;
        }();
        return &t;
    }
    void OnAny(UINT id) { commands.push_back(id); }
    std::vector<UINT> commands;
};

// A plug-in whose code lives in the test itself instead of in a module. The test owns the object,
// so it has to leave the host's list before it is destroyed.
class CVirtualPlugin : public CPluginInfo2 {
public:
    explicit CVirtualPlugin(CGisMain* gis, EPartialRedraw redraw = ePartialRedrawScroll)
        : CPluginInfo2(gis, nullptr), m_redraw(redraw)
    {
    }
    EPartialRedraw AllowMapPartialRedraw(int, void*) override { return m_redraw; }
    // Returning false passes an event on to the next hooked plug-in, while returning true ends the
    // walk. Only key presses are recorded and taken, which keeps other widget events out of the
    // counts in seen.
    bool OnGisFrameMessage(int frameType, void* frame, QEvent* event, bool& result) override
    {
        if (event->type() != QEvent::KeyPress) return false;
        seen.emplace_back(frameType, frame);
        result = true;
        return true;
    }
    EPartialRedraw m_redraw;
    std::vector<std::pair<int, void*>> seen;
};

// Gives each test a new host, a main window and a temporary data folder, so settings files neither
// touch the user's own nor carry over to the next test. The modules report what they do as lines
// in a log file, which is how the tests observe code they do not call directly.
class PluginHostTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QByteArray oldXdg;
    QString logPath;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<CGisMain> gis;
    plat::CMenu mainMenu;

    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // The old value is kept before it is overwritten so that TearDown can restore it; the
        // environment belongs to the whole process and would otherwise leak into later tests.
        oldXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.path()));
        logPath = tmp.path() + u"/plugin.log"_s;
        qputenv("VELTA_TESTPLUGIN_LOG", QFile::encodeName(logPath));
        CGisError::SetConsoleDescriptor(-1);
        window = std::make_unique<QMainWindow>();
        gis = std::make_unique<CGisMain>(CGisMain::EStartup::Bare);
        gis->SetMainWindow(window.get());
        // These two popups are the base of the later menu counts: two plug-ins with one popup each
        // make 4, and unloading one of them makes 3.
        mainMenu.AppendPopup(u"Файл"_s)->AppendMenu(plat::MF_STRING, 57600, u"Новая карта"_s);
        mainMenu.AppendPopup(u"Справка"_s)->AppendMenu(plat::MF_STRING, 57664, u"О программе"_s);
    }
    void TearDown() override
    {
        // The host goes first, while the window it was given still exists.
        gis.reset();
        window.reset();
        qunsetenv("VELTA_TESTPLUGIN_LOG");
        // A null array means the variable was not set at all, so it is removed again and not set
        // to an empty text.
        if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", oldXdg);
        CGisError::SetConsoleDescriptor(STDOUT_FILENO);
    }
    // Reads the file anew on each call, so the result is current. A file that cannot be opened
    // gives an empty list, which makes "nothing logged yet" and "log cleared" look the same, and
    // SkipEmptyParts drops the empty entry after the last line break.
    QStringList log() const
    {
        QFile f(logPath);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // Deleting the file lets a test compare the complete list of events that follow; removing a
    // file that does not exist does no harm.
    void clearLog() const { QFile::remove(logPath); }
    // The expectation is not fatal and the result may be null, so callers assert on it before
    // using it. The error text is added to the message when there is one.
    CPluginInfo2* load(const char* name, CDockState* dock = nullptr)
    {
        CGisError* error = nullptr;
        CPluginInfo2* p = gis->PluginLoad(modulePath(name), &error, dock);
        EXPECT_NE(p, nullptr) << name << ": " << (error ? error->m_text.toStdString() : std::string());
        return p;
    }
    // Engine id of a command item by its text, searching the main menu.
    static UINT idOf(const plat::CMenu& menu, const QString& popup, const QString& text)
    {
        // Searches one level below the named popup and returns 0 if nothing matches. Items in
        // deeper menus have to be reached by position.
        for (int i = 0; i < menu.GetMenuItemCount(); ++i) {
            const plat::CMenu::Item* item = menu.ItemAt(i);
            if (!item->popup || item->text != popup) continue;
            for (int j = 0; j < item->popup->GetMenuItemCount(); ++j)
                if (item->popup->ItemAt(j)->text == text) return item->popup->ItemAt(j)->id;
        }
        return 0;
    }
    // Positions count separators too, since they are actions of the bar as well. A position past
    // the end gives null.
    static QAction* buttonOf(QToolBar* bar, int pos) { return bar->actions().value(pos); }
};

}  // namespace

TEST_F(PluginHostTest, RefusedModulesLeaveNothingAndRunNoCode)
{
    struct Case {
        const char* module;
        int code;
        QString message;
        bool codeRuns;  // the module was loaded before it was refused
    };
    // The other-version module is expected to report a build number one above the host's, and the
    // message must quote the module's number.
    const QString v = QString::asprintf("%d.%d.%d", VELTA_VERSION_MAJOR, VELTA_VERSION_MINOR, VELTA_VERSION_BUILD + 1);
    const Case cases[] = {
        {"TestPluginNoVersion", 100, u"CGisMain::PluginLoad, cannot get file version of %1"_s, false},
        {"TestPluginOtherVersion", 100, u"CGisMain::PluginLoad, invalid plug-in version: "_s + v + u", %1"_s, false},
        {"TestPluginNoEntry", 100, u"CGisMain::PluginLoad, %1 is not a gis plugin"_s, false},
        {"TestPluginInitFalse", 100, u"CGisMain::PluginLoad, initialization of plugin %1 failed"_s, true},
        {"TestPluginInitError", 4, u"TestPlugin, refused to start"_s, true},
        {"NoSuchPlugin", 100, u"CGisMain::PluginLoad, cannot get file version of %1"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        clearLog();
        const QString path = modulePath(c.module);
        const uint64_t before = gis->PluginGetCurrentArrayVersion();
        // The pointer starts as a bogus non-null value, so the host has to overwrite it on
        // failure; a host that left it alone could not get through the reads of m_code and m_text
        // below.
        CGisError* error = reinterpret_cast<CGisError*>(1);
        EXPECT_EQ(gis->PluginLoad(path, &error, nullptr), nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->m_code, c.code);
        // The text with code 4 comes from the plug-in and has no place for a path. It is compared
        // as it stands, because arg on a text without a marker makes Qt print a warning.
        EXPECT_EQ(error->m_text, c.message.contains(u"%1") ? c.message.arg(path) : c.message);
        EXPECT_EQ(gis->PluginCount(), 0);
        // A refused load leaves the list version alone, so code that watches it sees no change.
        EXPECT_EQ(gis->PluginGetCurrentArrayVersion(), before);
        EXPECT_FALSE(moduleLoaded(path));
        const QStringList events = log();
        // Modules with a bad version or no entry must be refused before any of their code runs, so
        // their "loaded" line is absent. Only the two initialization failures get far enough to
        // write it.
        EXPECT_EQ(events.contains(QString::fromUtf8(c.module) + u":loaded"_s), c.codeRuns);
        // An object the entry made is deleted again.
        EXPECT_EQ(events.contains(QString::fromUtf8(c.module) + u":ctor"_s),
                  events.contains(QString::fromUtf8(c.module) + u":dtor"_s));
    }
    EXPECT_TRUE(gis->PluginIsModuleValidPlugin(modulePath("TestPlugin")));
    EXPECT_FALSE(gis->PluginIsModuleValidPlugin(modulePath("TestPluginNoEntry")));
    EXPECT_FALSE(gis->PluginIsModuleValidPlugin(modulePath("NoSuchPlugin")));
    EXPECT_EQ(gis->PluginLoad(modulePath("NoSuchPlugin"), nullptr, nullptr), nullptr);  // no out error: fine
}

TEST_F(PluginHostTest, AutoLoadTakesMarkedRecordsAndSkipsFailures)
{
    gis->CreateSettings();
    auto& records = gis->GetSettings()->m_plugins;
    records.clear();
    // The failing module comes first, which shows that its failure does not stop the records after
    // it. TestPluginB could be loaded but is not marked for it.
    const char* names[] = {"TestPluginNoEntry", "TestPlugin", "TestPluginB"};
    for (const char* n : names) {
        CPluginSettingsRecord r;
        r.FileName = modulePath(n);
        // Wrapping the name in std::string makes this compare text; two plain char pointers would
        // be compared by address.
        r.autoLoad = std::string(n) != "TestPluginB";
        records.push_back(r);
    }
    gis->PluginAutoLoad(nullptr);
    ASSERT_EQ(gis->PluginCount(), 1);
    EXPECT_EQ(gis->PluginGet(0)->GetShortName(), u"TestPlugin"_s);
    // An index past the end gives null, not an error.
    EXPECT_EQ(gis->PluginGet(1), nullptr);
    EXPECT_EQ(records.size(), 3u);
    // Only a successful load fills a record from the module. The refused record and the unmarked
    // one both remain in the list with "Unknown".
    EXPECT_EQ(records[0].Name, u"Unknown"_s);
    EXPECT_EQ(records[1].Name, u"Test plug-in"_s);
    EXPECT_EQ(records[1].Author, u"Tests"_s);
    EXPECT_EQ(std::make_tuple(records[1].VersionMajor, records[1].VersionMinor, records[1].VersionBuild),
              std::make_tuple(1, 2, 3));
    EXPECT_EQ(records[2].Name, u"Unknown"_s);
}

TEST_F(PluginHostTest, LoadTwiceGivesTheFirstObjectAndUnloadFreesTheModule)
{
    const QString path = modulePath("TestPlugin");
    CPluginInfo2* p = load("TestPlugin");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(load("TestPlugin"), p);
    EXPECT_EQ(gis->PluginCount(), 1);
    // The second load must not call the entry again, as that would create a second plug-in object.
    EXPECT_EQ(log().count(u"TestPlugin:entry"_s), 1);
    EXPECT_EQ(p->GetShortName(), u"TestPlugin"_s);
    EXPECT_EQ(p->m_name, u"Test plug-in"_s);
    EXPECT_EQ(p->m_hModule != nullptr, true);
    // The lines before the entry are cut off, so only the order of the steps from there on is
    // compared: the entry creates the object, and the post-initialization follows once it exists.
    EXPECT_EQ(log().mid(log().indexOf(u"TestPlugin:entry"_s)).mid(0, 3),
              (QStringList{u"TestPlugin:entry"_s, u"TestPlugin:ctor"_s, u"TestPlugin:postinit"_s}));

    ASSERT_TRUE(gis->PluginScheduleForUnload(p));
    gis->PluginTimerTick();
    EXPECT_EQ(gis->PluginCount(), 0);
    EXPECT_FALSE(moduleLoaded(path));  // the second load left no extra reference
}

TEST_F(PluginHostTest, CommandsGetEngineIdsAtEachRebuildAndReachThePluginFirst)
{
    // The menu is handed over before the modules are loaded, so each load can add its items to it.
    // Without this step the command ids stay unmapped, as the settings file test shows.
    gis->MainMenuInit(&mainMenu, -1, nullptr);
    CFrameTarget frame;
    plat::CommandDispatcher dispatcher;
    // Routes are asked in the order they are added, so the plug-ins come before the frame.
    // Swapping the two lines would let the frame, which claims the whole range, take every plug-in
    // command.
    dispatcher.AddRoute([this](std::vector<plat::CCmdTarget*>& t) { gis->AppendCommandTargets(t); });
    dispatcher.AddRoute([&frame](std::vector<plat::CCmdTarget*>& t) { t.push_back(&frame); });
    gis->SetCommandDispatcher(&dispatcher);

    CPluginInfo2* a = load("TestPlugin");
    CPluginInfo2* b = load("TestPluginB");
    ASSERT_TRUE(a && b);
    // Menus: A's three items (the separator takes no id), then A's two toolbar buttons, then B.
    EXPECT_EQ(mainMenu.GetMenuItemCount(), 4);
    EXPECT_EQ(idOf(mainMenu, u"Тест"_s, u"Команда 100"_s), 0xD800u);
    EXPECT_EQ(idOf(mainMenu, u"Тест"_s, u"Команда 101"_s), 0xD801u);
    // Position 2 is A's popup, after the two from SetUp, and its position 3 opens a nested menu.
    // Numbering goes into nested menus too, so this item gets 0xD802 before the toolbar buttons
    // get theirs.
    EXPECT_EQ(mainMenu.ItemAt(2)->popup->ItemAt(3)->popup->ItemAt(0)->id, 0xD802u);
    ASSERT_EQ(a->GetToolbars().size(), 1u);
    QToolBar* barA = a->GetToolbars()[0]->m_pToolbar;
    EXPECT_EQ(buttonOf(barA, 0)->data().toUInt(), 0xD803u);
    EXPECT_EQ(buttonOf(barA, 2)->data().toUInt(), 0xD804u);
    EXPECT_EQ(idOf(mainMenu, u"Тест Б"_s, u"Команда 100"_s), 0xD805u);
    // The map leads from engine id to the plug-in's own id, and several engine ids may share one
    // own id: the button's 0xD804 and the menu item's 0xD801 both stand for 101.
    EXPECT_EQ(a->m_menuItemIdsMap.at(0xD804), 101u);
    EXPECT_EQ(b->m_menuItemIdsMap.at(0xD805), 100u);
    // The main window's menu bar shows the model.
    EXPECT_EQ(window->menuBar()->actions().size(), 4);

    // Own id 100 of both plug-ins: each engine id reaches only its own plug-in, before the frame.
    clearLog();
    // B's command runs first although A was loaded first, so the result cannot come from load
    // order.
    EXPECT_TRUE(gis->ExecuteCommand(0xD805));
    EXPECT_TRUE(gis->ExecuteCommand(0xD800));
    EXPECT_EQ(log(), (QStringList{u"TestPluginB:cmd:100"_s, u"TestPlugin:cmd:100"_s}));
    EXPECT_TRUE(frame.commands.empty());
    // A toolbar button goes the same way; update requests too.
    clearLog();
    buttonOf(barA, 2)->trigger();
    EXPECT_EQ(log(), QStringList{u"TestPlugin:cmd:101"_s});
    // The update request carries the engine id 0xD801, is translated to 101, and comes back with
    // the check mark set by the plug-in.
    plat::CCmdUI ui(0xD801);
    EXPECT_TRUE(dispatcher.Update(ui));
    EXPECT_EQ(ui.m_check, 1);
    EXPECT_TRUE(ui.m_enabled);
    EXPECT_TRUE(gis->ExecuteCommand(0xD900));  // no plug-in knows it: the frame gets it
    EXPECT_EQ(frame.commands, std::vector<UINT>{0xD900});

    QString prompt;
    EXPECT_TRUE(gis->PluginGetCommandString(0xD801, prompt));
    EXPECT_EQ(prompt, u"Вторая команда"_s);
    EXPECT_FALSE(gis->PluginGetCommandString(0xD802, prompt));  // no string for 102
    EXPECT_FALSE(gis->PluginGetCommandString(0xE000, prompt));

    // Same list: same ids. A unloaded: B moves to the front.
    gis->UpdateMainMenus();
    // A rebuild starts numbering from the beginning again, so an unchanged list produces the same
    // ids.
    EXPECT_EQ(idOf(mainMenu, u"Тест Б"_s, u"Команда 100"_s), 0xD805u);
    ASSERT_TRUE(gis->PluginScheduleForUnload(a));
    gis->PluginTimerTick();
    EXPECT_EQ(mainMenu.GetMenuItemCount(), 3);
    // Engine ids are valid only until the next rebuild: 0xD800 meant A's command 100 before and
    // means B's now. Code that stored an id across the unload would reach the wrong plug-in.
    EXPECT_EQ(idOf(mainMenu, u"Тест Б"_s, u"Команда 100"_s), 0xD800u);
    EXPECT_EQ(b->m_menuItemIdsMap.at(0xD800), 100u);
    clearLog();
    EXPECT_TRUE(gis->ExecuteCommand(0xD800));
    EXPECT_EQ(log(), QStringList{u"TestPluginB:cmd:100"_s});
    // The dispatcher and the frame are locals that end with this body, while the host lives until
    // TearDown, so the host has to let go of them here.
    gis->SetCommandDispatcher(nullptr);
}

TEST_F(PluginHostTest, UnloadWaitsForTheTickAndRemovesToolbarsAndUndoSteps)
{
    std::vector<CPluginInfo2*> undoRemoved;
    // The host calls this with each plug-in whose undo steps must go; the list compared below
    // shows one call for the one unload.
    gis->SetPluginUndoRemover([&](CPluginInfo2* p) { undoRemoved.push_back(p); });
    gis->MainMenuInit(&mainMenu, -1, nullptr);
    CPluginInfo2* p = load("TestPlugin");
    ASSERT_NE(p, nullptr);
    // The hook is left installed on purpose, so the unload runs on a plug-in that is still
    // registered for frame messages.
    p->InstallGisFrameMessageHook();
    // The id is copied as text because the toolbar is deleted with the plug-in and can no longer
    // be asked afterwards.
    const QString barId = p->GetToolbars()[0]->m_pToolbar->objectName();
    ASSERT_NE(FindToolBarById(window.get(), barId.toUInt()), nullptr);
    SPluginReference ref;
    ref.Set(gis.get(), p);

    EXPECT_TRUE(gis->PluginScheduleForUnload(p));
    EXPECT_TRUE(gis->PluginScheduleForUnload(p));  // queued once
    // Scheduling changes nothing visible: the plug-in stays in the list and the reference still
    // resolves until the tick does the work.
    EXPECT_EQ(gis->PluginCount(), 1);
    EXPECT_EQ(ref.GetPlugin(), p);
    clearLog();
    gis->PluginTimerTick();
    EXPECT_EQ(gis->PluginCount(), 0);
    EXPECT_EQ(FindToolBarById(window.get(), barId.toUInt()), nullptr);
    EXPECT_EQ(undoRemoved, std::vector<CPluginInfo2*>{p});
    // The whole list is compared, so the plug-in must be told before its destructor runs, and each
    // step must happen exactly once despite the double request.
    EXPECT_EQ(log(), (QStringList{u"TestPlugin:beforeexit"_s, u"TestPlugin:dtor"_s}));
    EXPECT_TRUE(QFile::exists(CGisMain::GetPluginsDataPath() + u"TestPlugin.xml"_s));  // saved first
    EXPECT_EQ(ref.GetPlugin(), nullptr);
    EXPECT_EQ(mainMenu.GetMenuItemCount(), 2);
    EXPECT_FALSE(moduleLoaded(modulePath("TestPlugin")));

    // An empty queue rebuilds nothing.
    mainMenu.AppendMenu(plat::MF_STRING, 1234, u"x"_s);
    gis->PluginUnloadScheduled(true);
    // The item added by hand serves as a marker: 2 popups plus this item make 3.
    EXPECT_EQ(mainMenu.GetMenuItemCount(), 3);
}

TEST_F(PluginHostTest, SettingsFileKeepsToolbarPlaceHotKeysAndOwnValues)
{
    window->show();
    CPluginInfo2* p = load("TestPlugin");
    ASSERT_NE(p, nullptr);
    QToolBar* bar = p->GetToolbars()[0]->m_pToolbar;
    const uint32_t barId = bar->objectName().toUInt();
    // The toolbar's object name holds its id as decimal text, and ids are given out from 0xC800
    // upwards.
    EXPECT_GE(barId, 0xC800u);
    EXPECT_EQ(window->toolBarArea(bar), Qt::TopToolBarArea);
    // The bar is moved and hidden so that both its area and its visibility differ from what a
    // fresh load gives; otherwise the values read back could be mere defaults.
    window->removeToolBar(bar);
    window->addToolBar(Qt::BottomToolBarArea, bar);
    bar->hide();
    p->GetHotKeys()->push_back({0x70, 2, 100});
    EXPECT_TRUE(gis->ExecuteCommand(100));  // unmapped: the own id itself (no menus yet)
    gis->PluginSaveSettings();

    const QString file = CGisMain::GetPluginsDataPath() + u"TestPlugin.xml"_s;
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(file));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->m_name, u"PluginSettings"_s);
    const _tagXMLNode* t0 = root->GetChild(u"Toolbars") ? root->GetChild(u"Toolbars")->GetChild(u"Toolbar0") : nullptr;
    ASSERT_TRUE(t0);
    EXPECT_EQ(*t0->GetAttrValue(u"name"), u"TestPlugin bar"_s);
    EXPECT_TRUE(t0->GetChild(u"DockState"));
    ASSERT_TRUE(root->GetChild(u"HotKeys"));
    EXPECT_EQ(root->GetChild(u"HotKeys")->GetChildCount(), 1);
    // Counter is the plug-in's own value, stored beside the nodes for toolbars and hot keys. It is
    // 1 after the one command above.
    EXPECT_EQ(root->GetChildValueInt(u"Counter"), 1);

    gis->PluginScheduleForUnload(p);
    gis->PluginTimerTick();
    clearLog();
    CDockState dock;
    // With a dock state passed in, the saved places are collected there and take effect only when
    // ApplyTo is called.
    p = load("TestPlugin", &dock);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(log().contains(u"TestPlugin:settings:1"_s));
    // The toolbar pointer must be fetched again, since the earlier one died with the unloaded
    // plug-in.
    bar = p->GetToolbars()[0]->m_pToolbar;
    EXPECT_EQ(bar->objectName().toUInt(), barId);  // the saved id survives
    ASSERT_EQ(p->GetHotKeys()->size(), 1u);
    EXPECT_EQ((*p->GetHotKeys())[0], (SKeyboardShortcut{0x70, 2, 100}));
    ASSERT_EQ(dock.m_arrBarInfo.size(), 1u);
    EXPECT_EQ(dock.m_arrBarInfo[0]->m_nBarID, barId);
    EXPECT_EQ(dock.m_arrBarInfo[0]->m_area, int(CControlBarInfo::kBottom));
    EXPECT_FALSE(dock.m_arrBarInfo[0]->m_bVisible);
    dock.ApplyTo(window.get());
    // The area and visibility are now read from the window itself, which proves that the collected
    // record was really applied.
    EXPECT_EQ(window->toolBarArea(bar), Qt::BottomToolBarArea);
    EXPECT_TRUE(bar->isHidden());

    // A missing file keeps the defaults.
    QFile::remove(file);
    EXPECT_FALSE(p->LoadSettings(nullptr));
}

TEST_F(PluginHostTest, SavedToolbarIdInUseTakesAFreshOne)
{
    CPluginInfo2* p = load("TestPlugin");
    ASSERT_NE(p, nullptr);
    const uint32_t first = p->GetToolbars()[0]->m_pToolbar->objectName().toUInt();
    gis->PluginSaveSettings();
    gis->PluginScheduleForUnload(p);
    gis->PluginTimerTick();
    // The foreign bar takes the saved id while the plug-in is unloaded. Doing this after the
    // second load would be too late to cause the clash.
    auto* other = new QToolBar(window.get());
    other->setObjectName(QString::number(first));
    window->addToolBar(other);
    p = load("TestPlugin");
    ASSERT_NE(p, nullptr);
    const uint32_t second = p->GetToolbars()[0]->m_pToolbar->objectName().toUInt();
    // Two bars with one id could not be told apart by lookup, so the plug-in's bar gives up its
    // saved id and takes another from the same range.
    EXPECT_NE(second, first);
    EXPECT_GE(second, 0xC800u);
}

TEST_F(PluginHostTest, VirtualPluginsHooksAndReferences)
{
    CVirtualPlugin v1(gis.get(), CPluginInfo2::ePartialRedrawScroll);
    CVirtualPlugin v2(gis.get(), CPluginInfo2::eFullRedraw);
    CVirtualPlugin v3(gis.get(), CPluginInfo2::ePartialRedrawNoScroll);
    for (CVirtualPlugin* v : {&v1, &v2, &v3}) EXPECT_TRUE(gis->PluginAddVirtual(v));
    // The strictest answer wins, regardless of position: v2 stands in the middle and asks for a
    // full redraw, which overrides both partial answers.
    EXPECT_EQ(gis->PluginAllowMapPartialRedraw(1, nullptr), int(CPluginInfo2::eFullRedraw));
    EXPECT_EQ(v1.GetShortName(), u"VirtualPlugin"_s);
    EXPECT_FALSE(gis->PluginScheduleForUnload(&v1));  // never unloaded by the engine

    CPluginInfo2* module = load("TestPlugin");
    ASSERT_NE(module, nullptr);
    // Adding and removing as virtual is refused for a plug-in that came from a module; such a
    // plug-in leaves through the scheduled unload.
    EXPECT_FALSE(gis->PluginAddVirtual(module));
    EXPECT_FALSE(gis->PluginRemoveVirtual(module));
    // While the marker is not null the unload is refused. The address of v1 merely serves as a
    // non-null value, and it must be cleared again before the test goes on.
    module->m_settingsPageMarker = &v1;  // its pages are showing
    EXPECT_FALSE(gis->PluginScheduleForUnload(module));
    module->m_settingsPageMarker = nullptr;

    // Frame-message hooks: counted installs, events through the frame's filter, in order.
    EXPECT_FALSE(gis->PluginSetGisFrameMessageHook(&v1, false));  // never installed
    // Two installs raise a count and do not register v2 twice: a single key press adds one entry
    // to seen, and two removals are needed before v2 stops receiving events.
    v2.InstallGisFrameMessageHook();
    v2.InstallGisFrameMessageHook();
    module->InstallGisFrameMessageHook();
    QWidget frameWidget;
    // Only the address of this variable is used; the filter hands it to the plug-ins unchanged,
    // together with the frame type 1.
    int frameObject = 0;
    gis->PluginInstallFrameFilter(&frameWidget, 1, &frameObject);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    clearLog();
    // sendEvent delivers the event before it returns, so the results can be checked on the next
    // line.
    QApplication::sendEvent(&frameWidget, &key);
    ASSERT_EQ(v2.seen.size(), 1u);
    EXPECT_EQ(v2.seen[0], std::make_pair(1, static_cast<void*>(&frameObject)));
    EXPECT_TRUE(log().isEmpty());  // v2 took it first
    v2.RemoveGisFrameMessageHook();
    QApplication::sendEvent(&frameWidget, &key);
    EXPECT_EQ(v2.seen.size(), 2u);  // still registered after one of two removals
    v2.RemoveGisFrameMessageHook();
    QApplication::sendEvent(&frameWidget, &key);
    EXPECT_EQ(v2.seen.size(), 2u);
    // With v2 gone, the same key press reaches the module, which had been hooked behind it the
    // whole time.
    EXPECT_EQ(log(), QStringList{u"TestPlugin:key:1"_s});
    v2.RemoveGisFrameMessageHook();  // at count 0: nothing

    // A reference to a removed plug-in stays null even when a new one takes its address.
    alignas(CVirtualPlugin) unsigned char storage[sizeof(CVirtualPlugin)];
    // Placement new in a fixed buffer forces the second object onto the address of the first,
    // which the heap would do only by chance.
    auto* old = new (storage) CVirtualPlugin(gis.get());
    ASSERT_TRUE(gis->PluginAddVirtual(old));
    SPluginReference ref;
    ref.Set(gis.get(), old);
    EXPECT_EQ(ref.GetPlugin(), old);
    EXPECT_TRUE(gis->PluginRemoveVirtual(old));
    // At one address only the creation tick tells the two objects apart. It is read before the
    // destructor ends the object, and the loop then waits for the clock to move on, since both
    // could otherwise carry the same tick.
    const uint32_t oldTick = old->m_creationTick;
    old->~CVirtualPlugin();
    while (plat::GetTickCount() == oldTick) QThread::msleep(1);
    auto* reused = new (storage) CVirtualPlugin(gis.get());
    ASSERT_TRUE(gis->PluginAddVirtual(reused));
    // Confirms the condition the test rests on: without equal addresses a null reference would
    // prove nothing.
    EXPECT_EQ(static_cast<void*>(reused), static_cast<void*>(old));
    EXPECT_EQ(ref.GetPlugin(), nullptr);
    EXPECT_TRUE(gis->PluginRemoveVirtual(reused));
    // The buffer was not allocated with new, so the destructor is called directly, and only after
    // the host has dropped its pointer.
    reused->~CVirtualPlugin();

    for (CVirtualPlugin* v : {&v1, &v2, &v3}) EXPECT_TRUE(gis->PluginRemoveVirtual(v));
    EXPECT_FALSE(gis->PluginRemoveVirtual(&v1));
    EXPECT_EQ(gis->PluginFind(&v1), -1);
}

TEST_F(PluginHostTest, ContextMenuItemsAndTheirCommands)
{
    CPluginInfo2* p = load("TestPlugin");
    CVirtualPlugin v(gis.get());
    ASSERT_TRUE(p && gis->PluginAddVirtual(&v));
    plat::CMenu popup;
    popup.AppendMenu(plat::MF_STRING, 5, u"Своя команда"_s);
    int source = 0;
    EXPECT_FALSE(gis->PluginPopupMenuInit(PLUGIN_SOURCE_LAYER_TREE, &source, POINT{10, 20}, &popup));
    // The caller's own item and one from TestPlugin make 2; the virtual plug-in adds none.
    ASSERT_EQ(popup.GetMenuItemCount(), 2);
    // Context menu ids start at 0xD000, apart from the main menu ids that start at 0xD800.
    EXPECT_EQ(popup.GetMenuItemID(1), 0xD000u);
    // The active flag is set on every plug-in asked, even one that added no item, so each of them
    // needs the reset that follows the command.
    EXPECT_TRUE(p->m_popupActive && v.m_popupActive);
    clearLog();
    EXPECT_TRUE(gis->PluginPopupMenuCommand(PLUGIN_SOURCE_LAYER_TREE, &source, POINT{10, 20}, 0xD000));
    EXPECT_EQ(log(), QStringList{u"TestPlugin:popup:%1:source"_s.arg(PLUGIN_SOURCE_LAYER_TREE)});
    EXPECT_FALSE(p->m_popupActive);
    // The source pointer belongs to the caller and may not outlive the menu, so the plug-in drops
    // it once the command is done.
    EXPECT_EQ(p->m_popupSource, nullptr);

    // Closed without a choice: every plug-in resets and nobody handles it.
    EXPECT_FALSE(gis->PluginPopupMenuInit(PLUGIN_SOURCE_MAP, &source, POINT{}, &popup));
    EXPECT_FALSE(gis->PluginPopupMenuCommand(PLUGIN_SOURCE_MAP, &source, POINT{}, 0));
    EXPECT_FALSE(p->m_popupActive || v.m_popupActive);
    EXPECT_EQ(v.m_popupSource, nullptr);
    EXPECT_TRUE(gis->PluginRemoveVirtual(&v));
}

TEST_F(PluginHostTest, SettingsOfAPluginWithoutToolbarsAndProjectNodes)
{
    CVirtualPlugin v(gis.get());
    ASSERT_TRUE(gis->PluginAddVirtual(&v));
    gis->PluginSaveSettings();
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(CGisMain::GetPluginsDataPath() + u"VirtualPlugin.xml"_s));
    ASSERT_TRUE(root);
    // Without toolbars no empty Toolbars node is written, whereas HotKeys is written even when
    // there are none.
    ASSERT_EQ(root->GetChildCount(), 1);
    EXPECT_EQ(root->GetChild(0)->m_name, u"HotKeys"_s);

    // Project settings: a plug-in that adds nothing leaves no node, and no "PluginsSettings".
    _tagXMLNode project;
    gis->PluginAppendProjectSettings(&project, nullptr);
    EXPECT_EQ(project.GetChildCount(), 0);
    EXPECT_TRUE(gis->PluginRemoveVirtual(&v));
}

TEST_F(PluginHostTest, ShutdownTellsEveryPluginAndUnloadsWithoutSaving)
{
    CPluginInfo2* p = load("TestPlugin");
    CVirtualPlugin v(gis.get());
    ASSERT_TRUE(p && gis->PluginAddVirtual(&v));
    clearLog();
    gis->PluginShutdown();
    EXPECT_EQ(gis->PluginCount(), 0);
    // The closure notice comes before the unloading steps. Unlike a scheduled unload, this path
    // writes no settings file, which the next check can show because the data folder is new for
    // this test.
    EXPECT_EQ(log(), (QStringList{u"TestPlugin:closure"_s, u"TestPlugin:beforeexit"_s, u"TestPlugin:dtor"_s}));
    EXPECT_FALSE(QFile::exists(CGisMain::GetPluginsDataPath() + u"TestPlugin.xml"_s));
}

TEST(PluginMenus, AppendSubmenuMovesLeadingPopupsOnly)
{
    plat::CMenu target;
    plat::CMenu plain;
    // A plain item in front of the popup ends the search at once, so nothing is moved: the result
    // is null, the target stays empty and next keeps its value.
    plain.AppendMenu(plat::MF_STRING, 7, u"a"_s);
    plain.AppendPopup(u"p"_s)->AppendMenu(plat::MF_STRING, 8, u"b"_s);
    DWORD next = 0xD800;
    CPluginIdMap map;
    EXPECT_EQ(PluginAppendSubmenu(&target, std::move(plain), &next, &map), nullptr);
    EXPECT_EQ(target.GetMenuItemCount(), 0);
    EXPECT_EQ(next, 0xD800u);

    plat::CMenu two;
    // Both popups use the own id 1. They still get separate engine ids, x 0xD800 and y 0xD801, and
    // next ends one past the last, at 0xD802; the separator uses none.
    two.AppendPopup(u"one"_s)->AppendMenu(plat::MF_STRING, 1, u"x"_s);
    two.AppendPopup(u"two"_s)->AppendMenu(plat::MF_SEPARATOR);
    two.GetSubMenu(1)->AppendMenu(plat::MF_STRING, 1, u"y"_s);
    plat::CMenu* first = PluginAppendSubmenu(&target, std::move(two), &next, &map);
    ASSERT_EQ(target.GetMenuItemCount(), 2);
    EXPECT_EQ(first, target.GetSubMenu(0));
    EXPECT_EQ(target.GetSubMenu(1)->GetMenuItemID(1), 0xD801u);
    EXPECT_EQ(next, 0xD802u);
    EXPECT_EQ(map, (CPluginIdMap{{0xD800, 1}, {0xD801, 1}}));
}

TEST(DockState, RecordBytesRoundTripAndRefusals)
{
    CControlBarInfo info;
    info.m_nBarID = 0xC801;
    info.m_area = CControlBarInfo::kLeft;
    info.m_line = 2;
    info.m_index = 1;
    info.m_bVisible = false;
    info.m_bFloating = true;
    // The negative left edge checks that the sign survives the conversion to bytes.
    info.m_floatRect = QRect(-20, 30, 200, 40);
    const QByteArray bytes = info.ToBytes();
    auto back = CControlBarInfo::FromBytes(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, info);

    // Geometry from the file is bounded.
    CControlBarInfo huge = info;
    huge.m_floatRect = QRect(0, 0, 10, 10);
    QByteArray wild = huge.ToBytes();
    // Bytes 28 to 43 hold the four 4-byte numbers of the floating rectangle. Filled with 0x7F each
    // becomes 0x7F7F7F7F in either byte order, and reading must cut it down to 1 << 20.
    for (int i = 28; i < 44; ++i) wild[i] = char(0x7F);
    auto bounded = CControlBarInfo::FromBytes(wild);
    ASSERT_TRUE(bounded);
    EXPECT_EQ(bounded->m_floatRect, QRect(1 << 20, 1 << 20, 1 << 20, 1 << 20));

    QByteArray badMagic = bytes;
    badMagic[0] = 'X';
    QByteArray badArea = bytes;
    badArea[12] = 3;
    QByteArray badFormat = bytes;
    badFormat[4] = 2;
    // Each array differs from a valid record in one respect, so every refusal has a single cause:
    // one byte short, a changed byte at 0, 12 or 4, or no data at all.
    for (const QByteArray& b : {bytes.left(bytes.size() - 1), badMagic, badArea, badFormat, QByteArray()})
        EXPECT_FALSE(CControlBarInfo::FromBytes(b));
}

TEST(DockState, ReadAndApplyLinesInAShownWindow)
{
    QMainWindow w;
    QToolBar* bars[3];
    for (int i = 0; i < 3; ++i) {
        bars[i] = new QToolBar(&w);
        bars[i]->setObjectName(QString::number(0xC900 + i));
        bars[i]->addAction(u"x"_s);
        w.addToolBar(Qt::TopToolBarArea, bars[i]);
    }
    w.resize(600, 400);
    w.show();
    // Pending events are processed so that the layout is settled before positions are read from
    // it; the same is needed after ApplyTo.
    QApplication::processEvents();
    EXPECT_EQ(CControlBarInfo::Read(&w, bars[1]).m_index, 1);

    CDockState state;
    auto info = std::make_unique<CControlBarInfo>();
    info->m_nBarID = 0xC900;
    info->m_area = CControlBarInfo::kTop;
    info->m_line = 1;
    // The state takes over the record, so info is null from here on.
    state.m_arrBarInfo.push_back(std::move(info));
    state.ApplyTo(&w);
    QApplication::processEvents();
    const CControlBarInfo moved = CControlBarInfo::Read(&w, bars[0]);
    EXPECT_EQ(moved.m_line, 1);
    EXPECT_EQ(moved.m_index, 0);
    EXPECT_EQ(CControlBarInfo::Read(&w, bars[1]).m_line, 0);
    EXPECT_EQ(CControlBarInfo::Read(&w, bars[1]).m_index, 0);
    EXPECT_TRUE(bars[0]->isVisible());
}
