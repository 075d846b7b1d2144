// The three main menus with a test plug-in's items and the shortcut texts, the command route
// (plug-ins, active frame, main frame), and the engine's small services.
#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/GisFrameSettings.h"
#include "core/settings/GisSettings.h"
#include "core/settings/MapSettings.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/ui/KeyboardShortcuts.h"
#include "mapview/PlainMap.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ResourceModule.h"
#include "platform/ui/ResourceTables.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// This command is in both window-type menus but not in the main one, so one id can show which menu
// received which shortcut. CCommandFrame handles it too.
constexpr UINT kShowSelected = 40032;

// The window-type menus as their subsystems will ship them.
const res::MenuItem kMapMenu[] = {
    {0, u"Карта", res::MF_POPUP_, 0},
    {kShowSelected, u"Показать выбранные", 0, 1},
};
const res::MenuItem kBrowserMenu[] = {
    {0, u"Таблица", res::MF_POPUP_, 0},
    {kShowSelected, u"Показать выбранные", 0, 1},
};
// MainMenuInit finds the templates by these ids: 10110 supplies the popup for frame type 1 and
// 11390 the one for frame type 2.
const res::MenuTemplate kMenus[] = {
    {10110, kMapMenu, uint32_t(std::size(kMapMenu))},
    {11390, kBrowserMenu, uint32_t(std::size(kBrowserMenu))},
};
// Only menus are filled in; the other kinds have a null pointer with a zero count. The engine is
// given the address of this table, so it has static lifetime.
const res::ResourceTables kTables = {
    res::kResourceMagic, sizeof(res::ResourceTables), nullptr, 0, nullptr, 0, kMenus, uint32_t(std::size(kMenus)),
    nullptr, 0,
};

// A frame reduced to what command routing needs: the drawing and data overrides do nothing, and
// each command it receives is written to a log shared with the main frame's target, so the order
// of handling can be compared as one list.
class CCommandFrame : public CGisFrame, public plat::CCmdTarget {
public:
    CCommandFrame(CGisMain* gis, QStringList* log) : CGisFrame(gis, new CGisFrameSettings, u"map"_s), m_log(log)
    {
        m_type = TYPE_MAP;
    }
    QString GetRuntimeClassName() const override { return u"CCommandFrame"_s; }
    void FullRedraw() override {}
    CGisFrame* CloneThisFrame() override { return nullptr; }
    bool CreateFrameWindow(QWidget*) override { return false; }
    void DrawIntoTarget(const RECT&, CVectorRenderer*, double, double, double, double) override {}
    void InternalUpdateData() override {}
    void OnLayersClosing(CGeoLayersArray*) override {}
    void OnLayersReverting(CGeoLayersArray*) override {}
    void GetGeoLayers(CGeoLayersArray*) override {}
    const plat::CommandTable* GetCommandTable() const override
    {
        // The table is built on the first call and shared by all instances. That works because it
        // holds member function pointers and no object state.
        static const plat::CommandTable t = [] {
            plat::CommandTable table;
            // A range with equal ends accepts a single id. The test plug-in handles 0xD800 as
            // well, so this entry would expose a route that asked the frame first. 57600 is left
            // out on purpose and must travel on to the main frame.
            table.OnRange<CCommandFrame>(0xD800, 0xD800, &CCommandFrame::OnAny);
            table.OnRange<CCommandFrame>(kShowSelected, kShowSelected, &CCommandFrame::OnAny);
            return table;
        }();
        return &t;
    }
    void OnAny(UINT id) { *m_log << u"frame:%1"_s.arg(id); }
    // Not owned; the list has to outlive the frame.
    QStringList* m_log;
};

// Stands in for the main window and accepts 1 to 0xFFFF, so it catches whatever earlier targets
// leave. Placed ahead of them in the route, it would take their commands too.
class CMainFrameTarget : public plat::CCmdTarget {
public:
    explicit CMainFrameTarget(QStringList* log) : m_log(log) {}
    const plat::CommandTable* GetCommandTable() const override
    {
        static const plat::CommandTable t = [] {
            plat::CommandTable table;
            table.OnRange<CMainFrameTarget>(1, 0xFFFF, &CMainFrameTarget::OnAny);
            return table;
        }();
        return &t;
    }
    void OnAny(UINT id) { *m_log << u"main:%1"_s.arg(id); }
    QStringList* m_log;
};

// Builds an engine with settings, a six-popup main menu and one shortcut, in a temporary data
// directory, and records message boxes instead of showing them. Members are destroyed in reverse
// order, so m_mainMenu would go before m_gis, which uses it; TearDown therefore resets the engine
// explicitly.
class MainMenusTest : public ::testing::Test {
protected:
    QTemporaryDir m_tmp;
    // Null means the variable was not set, and TearDown then unsets it again instead of leaving it
    // empty.
    QByteArray m_oldXdg;
    QString m_logPath;
    std::unique_ptr<CGisMain> m_gis;
    plat::CMenu m_mainMenu;
    CKeyboardShortcutArray m_shortcuts;
    QStringList m_boxes;
    std::vector<UINT> m_styles;

    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_oldXdg = qgetenv("XDG_DATA_HOME");
        // Both variables are set before the engine is created and the plug-in loaded, so neither
        // starts with the old environment.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_tmp.path()));
        m_logPath = m_tmp.path() + u"/plugin.log"_s;
        qputenv("VELTA_TESTPLUGIN_LOG", QFile::encodeName(m_logPath));
        CGisError::SetConsoleDescriptor(-1);
        // Boxes are stored as "caption|text", so an empty caption leaves a leading bar. The low
        // four bits of the type select the buttons, and masking them keeps icon flags from hiding
        // a retry/cancel box. The hook captures this and must be removed before the fixture goes
        // away.
        plat::SetMessageBoxHook([this](QWidget*, const QString& text, const QString& caption, UINT type) {
            m_boxes << caption + u"|"_s + text;
            m_styles.push_back(type);
            return int((type & 0xF) == plat::MB_RETRYCANCEL ? plat::IDRETRY : plat::IDOK);
        });
        m_gis = std::make_unique<CGisMain>();
        m_gis->CreateSettings();
        // The number of popups matters: the menu test inserts at -3 and expects position 3 out of
        // six.
        for (const char16_t* caption : {u"Файл", u"Правка", u"Вид", u"Слои", u"Окно", u"Справка"})
            m_mainMenu.AppendPopup(QString::fromUtf16(caption));
        m_mainMenu.GetSubMenu(0)->AppendMenu(plat::MF_STRING, 57600, u"Новая карта"_s);
        // Modifier 2 with 'N' is the pair the menu test passes to HotkeyToString, and 57600 ties
        // it to the item appended above.
        m_shortcuts.push_back({'N', 2, 57600});
    }
    void TearDown() override
    {
        // The engine goes first, while the hook and the resource handle it may use are still in
        // place.
        m_gis.reset();
        plat::SetMessageBoxHook(nullptr);
        plat::SetResourceHandle(nullptr);
        qunsetenv("VELTA_TESTPLUGIN_LOG");
        if (m_oldXdg.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", m_oldXdg);
        CGisError::SetConsoleDescriptor(STDOUT_FILENO);
    }
    // A failed load is reported with the engine's error text, but the test continues, so callers
    // wrap the result in ASSERT_TRUE.
    CPluginInfo2* LoadPlugin()
    {
        CGisError* error = nullptr;
        CPluginInfo2* p = m_gis->PluginLoad(QStringLiteral(VELTA_BUILD_DIR "/tests/plugins/TestPlugin.so"), &error, nullptr);
        EXPECT_TRUE(p) << (error ? error->m_text.toStdString() : std::string());
        return p;
    }
    // Keeps only the lines with ":cmd:", so anything else the plug-in logs does not affect the
    // comparison. A missing file means no commands and gives an empty list.
    QStringList PluginLog() const
    {
        QFile f(m_logPath);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList out;
        for (const QString& l : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts))
            if (l.contains(u":cmd:"_s)) out << l;
        return out;
    }
    // Lists the top level only, in menu order; items inside popups are checked through
    // GetMenuString by command id.
    static QStringList Captions(const plat::CMenu* menu)
    {
        QStringList out;
        for (int i = 0; i < menu->GetMenuItemCount(); ++i) out << menu->ItemAt(i)->text;
        return out;
    }
};

}  // namespace

TEST_F(MainMenusTest, MenusOfMapAndTableCarryPluginItemsAndShortcuts)
{
    EXPECT_EQ(m_gis->GetMainMenuForGisFrameType(1), nullptr);  // nothing before MainMenuInit
    plat::SetResourceHandle(&kTables);
    CKeyboardShortcutArray mapKeys;
    mapKeys.push_back({0x74, 0, kShowSelected});  // F5
    m_gis->GetSettings()->m_mapShortcuts = mapKeys;
    // Without shortcuts of its own the table menu must show the plain caption, which proves the
    // map's F5 does not leak into it.
    m_gis->GetSettings()->m_browserShortcuts.clear();
    ASSERT_TRUE(LoadPlugin());
    // -3 on six items: the window-type menu goes to position 3, before the last three items.
    m_gis->MainMenuInit(&m_mainMenu, -3, &m_shortcuts);

    plat::CMenu* main = m_gis->GetMainMenuForGisFrameType(0);
    plat::CMenu* map = m_gis->GetMainMenuForGisFrameType(1);
    plat::CMenu* browser = m_gis->GetMainMenuForGisFrameType(2);
    ASSERT_TRUE(main && map && browser);
    // The engine works on the caller's menu itself and not on a copy, so the plug-in's popup
    // appears in m_mainMenu.
    EXPECT_EQ(main, &m_mainMenu);
    EXPECT_EQ(Captions(main), (QStringList{u"Файл"_s, u"Правка"_s, u"Вид"_s, u"Слои"_s, u"Окно"_s, u"Справка"_s, u"Тест"_s}));
    EXPECT_EQ(Captions(map),
              (QStringList{u"Файл"_s, u"Правка"_s, u"Вид"_s, u"Карта"_s, u"Слои"_s, u"Окно"_s, u"Справка"_s, u"Тест"_s}));
    EXPECT_EQ(Captions(browser),
              (QStringList{u"Файл"_s, u"Правка"_s, u"Вид"_s, u"Таблица"_s, u"Слои"_s, u"Окно"_s, u"Справка"_s, u"Тест"_s}));
    // A tab separates the caption from the shortcut text, and the expected string is built with
    // the same helper as the key names.
    const QString ctrlN = u"Новая карта\t"_s + HotkeyToString(2, 'N');
    for (const plat::CMenu* m : {main, map, browser}) {
        // The plug-in's ids are the same in all three menus; the main shortcuts everywhere.
        EXPECT_EQ(m->GetMenuString(0xD800, plat::MF_BYCOMMAND), u"Команда 100"_s);
        EXPECT_EQ(m->GetMenuString(57600, plat::MF_BYCOMMAND), ctrlN);
    }
    // Each window type's shortcuts only in its own menu.
    EXPECT_EQ(map->GetMenuString(kShowSelected, plat::MF_BYCOMMAND), u"Показать выбранные\t"_s + HotkeyToString(0, 0x74));
    EXPECT_EQ(browser->GetMenuString(kShowSelected, plat::MF_BYCOMMAND), u"Показать выбранные"_s);
    EXPECT_EQ(main->FindItem(kShowSelected, plat::MF_BYCOMMAND), nullptr);
    // A map frame answers with the map menu.
    {
        CPlainMap frame(m_gis.get(), new CMapSettings, u"Карта"_s);
        EXPECT_EQ(frame.GetMainMenu(), map);
    }

    // A rebuild gives the same menus, not doubled texts.
    m_gis->UpdateMainMenus();
    // Eight is six main popups, one window-type popup and one from the plug-in. The pointer taken
    // before the rebuild is used again, so UpdateMainMenus must refill the same menu object. A
    // shortcut text appended twice would break the next comparison.
    EXPECT_EQ(map->GetMenuItemCount(), 8);
    EXPECT_EQ(map->GetMenuString(57600, plat::MF_BYCOMMAND), ctrlN);
    m_gis->PluginShutdown();
}

TEST_F(MainMenusTest, CommandsReachPluginsThenTheActiveFrameThenTheMainFrame)
{
    m_gis->MainMenuInit(&m_mainMenu, -1, nullptr);
    ASSERT_TRUE(LoadPlugin());
    QStringList log;
    CCommandFrame frame(m_gis.get(), &log);
    m_gis->AddGisFrame(&frame);
    CMainFrameTarget mainFrame(&log);
    plat::CommandDispatcher dispatcher;
    // Routes are asked in the order they were added. The engine's plug-in and active-frame routes
    // go in first because the main frame's target accepts nearly any id.
    m_gis->InstallCommandRoutes(&dispatcher);
    dispatcher.AddRoute([&mainFrame](std::vector<plat::CCmdTarget*>& t) { t.push_back(&mainFrame); });
    m_gis->SetCommandDispatcher(&dispatcher);

    frame.OnFrameActivate(true);
    // The plug-in receives this as its own number 100, and the frame's log gets no entry for
    // 0xD800.
    EXPECT_TRUE(m_gis->ExecuteCommand(0xD800));  // the plug-in and the frame know it: the plug-in
    EXPECT_TRUE(m_gis->ExecuteCommand(kShowSelected));
    EXPECT_TRUE(m_gis->ExecuteCommand(57600));
    EXPECT_EQ(PluginLog(), QStringList{u"TestPlugin:cmd:100"_s});
    EXPECT_EQ(log, (QStringList{u"frame:40032"_s, u"main:57600"_s}));
    // No active frame: the main frame is next after the plug-ins.
    log.clear();
    // Deactivating takes the frame out of the route although it is still registered, so the
    // command it handled before now falls through to the main frame.
    frame.OnFrameActivate(false);
    EXPECT_TRUE(m_gis->ExecuteCommand(kShowSelected));
    EXPECT_EQ(log, QStringList{u"main:40032"_s});

    // The dispatcher and the frame are locals, so the engine has to let go of both before they are
    // destroyed.
    m_gis->SetCommandDispatcher(nullptr);
    m_gis->OnDeleteGisFrame(&frame);
    m_gis->PluginShutdown();
}

TEST_F(MainMenusTest, MemoryBlocksComeBackInReverseOrderAndGoAtTheTick)
{
    // Released blocks are kept and handed out again, last released first: after releasing a and
    // then b, the next requests return b and then a. The third request finds no kept block and
    // must get a different address.
    void* a = m_gis->MemoryAllocBlock();
    void* b = m_gis->MemoryAllocBlock();
    ASSERT_TRUE(a && b);
    static_cast<char*>(a)[CGisMain::MemoryGetBlockSize() - 1] = 1;  // the whole block is usable
    m_gis->MemoryReleaseBlock(a);
    m_gis->MemoryReleaseBlock(b);
    EXPECT_EQ(m_gis->MemoryAllocBlock(), b);
    EXPECT_EQ(m_gis->MemoryAllocBlock(), a);
    void* c = m_gis->MemoryAllocBlock();
    EXPECT_TRUE(c && c != a && c != b);
    // All three wait in the released list, giving a count of 3, until MemoryFreeReleasedBlocks
    // empties it. The pointers must not be used after that.
    for (void* p : {a, b, c}) m_gis->MemoryReleaseBlock(p);
    EXPECT_EQ(m_gis->MemoryReleasedBlockCount(), 3);
    m_gis->MemoryFreeReleasedBlocks();
    EXPECT_EQ(m_gis->MemoryReleasedBlockCount(), 0);
    // 0x1000000 bytes is 16 MiB per block.
    EXPECT_EQ(CGisMain::MemoryGetBlockSize(), 0x1000000u);
}

TEST_F(MainMenusTest, MessageBoxesIdleAndMissingDatabaseModule)
{
    // The texts expected below come from the resource module, so it has to be loaded first.
    m_gis->LoadResourceModule();
    // DisplayError passes on the button chosen in the box, here the hook's answer to retry/cancel.
    // The text is the general message for the code, a line break, and then the formatted detail.
    EXPECT_EQ(m_gis->DisplayError(CGisError::Error(103, u"read %ls", u"x"), true), plat::IDRETRY);
    EXPECT_EQ(m_styles.back(), plat::MB_RETRYCANCEL | plat::MB_ICONERROR);
    EXPECT_EQ(m_boxes.back(), u"|Cannot read file\nread x"_s);
    // The number 7 is inserted into the text of string 10167.
    m_gis->DisplayMessageBox(plat::MB_OK | plat::MB_ICONWARNING, 10167, 7);
    EXPECT_EQ(m_boxes.back(), u"|Обработано объектов: 7"_s);
    EXPECT_EQ(m_styles.back(), plat::MB_OK | plat::MB_ICONWARNING);

    // An operation nobody ended is closed by the first idle call only.
    CBusyIndicator busy;
    m_gis->SetBusyIndicator(&busy);
    busy.BeginOperation(u"Работа");
    // OnIdle returns false in both cases; what differs is the argument, since 1 leaves the
    // operation running and 0 ends it.
    EXPECT_FALSE(m_gis->OnIdle(1));
    EXPECT_TRUE(busy.IsBusy());
    EXPECT_FALSE(m_gis->OnIdle(0));
    EXPECT_FALSE(busy.IsBusy());
    // The indicator is a local, so the engine must drop its pointer before the test returns.
    m_gis->SetBusyIndicator(nullptr);

    // This build has no database module: every command says so and does nothing else.
    m_boxes.clear();
    // A deliberately non-null value that is never dereferenced: finding null afterwards proves
    // that OracleInit wrote to the pointer itself.
    COracleBase* base = reinterpret_cast<COracleBase*>(1);
    EXPECT_NE(m_gis->OracleInit(&base), nullptr);
    EXPECT_EQ(base, nullptr);
    m_gis->OracleOpenLayer();
    // Exactly two boxes, one from each call, which is why the list was cleared beforehand.
    EXPECT_EQ(m_boxes, (QStringList{u"|Данная сборка ГИС не поддерживает работу с БД Oracle."_s,
                                    u"|Данная сборка ГИС не поддерживает работу с БД Oracle."_s}));
    EXPECT_EQ(m_styles.back(), plat::MB_OK | plat::MB_ICONERROR);
    EXPECT_EQ(m_gis->PerformUIMainFrameCommand(1, 1), 0);  // no main window
}
