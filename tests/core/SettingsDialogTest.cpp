// The settings dialog: its page tree from the settings handed in, the main program and the
// plug-ins; OK storing the pages into the working copies, Cancel leaving everything as it was.
#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/AttrBrowserSettings.h"
#include "core/settings/GisSettings.h"
#include "core/settings/MapSettings.h"
#include "core/ui/SettingsDialog.h"
#include "foundation/dialogs/DdxHelpers.h"
#include "foundation/resource/ResourceModule.h"
#include "foundation/xml/XmlNode.h"
#include "platform/ui/MessageBox.h"

#include "common/UiDriver.h"
#include "common/EngineUiFixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Without this, gtest would treat QString as a container and print it character by character.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QString kPluginsDir = QStringLiteral(VELTA_BUILD_DIR "/tests/plugins/");

// What the pages plug-in module records (PagesPlugin.cpp).
struct SPagesState {
    // The module hands out an untyped pointer that is cast to this struct, so the order and types
    // of the fields must match what it writes. The counters run for as long as the module stays
    // loaded, so tests compare them with an earlier value or with each other.
    int pagesMade, pagesDeleted, okCalls, pluginsChanges, value;
};

// Control 901 is the single edit box; DoDataExchange binds it and the tests type into it.
const res::DialogItem kFakeItems[] = {
    {901, res::CK_EDIT, 10, 10, 120, 24, res::WS_TABSTOP_, nullptr, nullptr},
};
const res::DialogTemplate kFakeTemplate = {900, u"", 300, 200, 0x40000000u, kFakeItems, 1};

// An engine page stand-in: edits the map copy's TargetDPI (map pages) or only counts.
struct FakePage : CSettingsDialogPageBase {
    // The number the page factory was registered under, which decides what the edit box is bound
    // to. The main program's pages use 100, which binds nothing.
    int position;
    // Static because the pages belong to the dialog and may be gone when a test looks at the
    // result. SetUp empties it, as it would otherwise carry over between tests.
    static inline std::vector<int> sm_ok;  // positions whose OnOK ran, in order
    FakePage(CSettingsDialog* d, int pos) : CSettingsDialogPageBase(d), position(pos) {}
    bool Create(QWidget* parent) override
    {
        // The template is set before Create, which then builds dialog 900 from it.
        SetFallbackTemplate(&kFakeTemplate);
        return plat::CDialog::Create(900, parent);
    }
    void DoDataExchange(plat::CDataExchange* pDX) override
    {
        // Main program pages are constructed with a null owner, so the dialog has to set m_pOwner
        // before the first exchange. The map pointer is null when no map settings were handed in.
        CMapSettings* map = m_pOwner->GetSettingsData()->m_pMapSettings;
        if (position == CSettingsDialog::ePageMap && map)
            DDX_Float(pDX, 901, map->TargetDPI);
        else if (position == CSettingsDialog::ePageGisMiscs)
            DDX_Int(pDX, 901, m_number);
    }
    void OnOK() override
    {
        // Recorded before the base call, so the list gives the order in which OnOK was called
        // whatever the base then does.
        sm_ok.push_back(position);
        CSettingsDialogPageBase::OnOK();
    }
    // Bound as an integer, so letters typed into the box cannot be converted; the refused-value
    // test relies on this.
    int m_number = 5;
};

// "name" per item, children indented by two spaces, depth first.
void describe(QTreeWidgetItem* item, int depth, QStringList& out)
{
    // A child at depth 1 gets two spaces and one at depth 2 gets four, so the expected lists in
    // the tests show the nesting in plain text.
    out << QString(depth * 2, u' ') + item->text(0);
    for (int i = 0; i < item->childCount(); ++i)
        describe(item->child(i), depth + 1, out);
}
QStringList describe(QTreeWidget* tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        describe(tree->topLevelItem(i), 0, out);
    return out;
}

QTreeWidgetItem* findItem(QTreeWidget* tree, const QString& text)
{
    // The search covers all levels and takes the first exact match, so a text that is looked up
    // should occur once in the tree. The result is null if there is none.
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// Replaces the engine's own pages with FakePage, so the tests look at how the dialog builds, shows
// and stores pages and not at what real pages contain. Plug-in pages are real ones from test
// modules.
struct SettingsDialogTest : uitest::EngineUiFixture {
    void SetUp() override
    {
        EngineUiFixture::SetUp();
        if (HasFatalFailure()) return;
        // 1, 2, 3, 4 and 12 are the map pages, 9 to 11 the engine pages, and the others serve the
        // attribute browser and the raster settings. pos is captured by value because the factory
        // runs long after this loop.
        for (int pos : {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13})
            CSettingsDialog::SetPageFactory(pos, [pos](CSettingsDialog* d) { return new FakePage(d, pos); });
        FakePage::sm_ok.clear();
    }
    void TearDown() override
    {
        // The factories are static state of the dialog class and would reach into later tests, so
        // each position set above is cleared here.
        for (int pos : {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13})
            CSettingsDialog::SetPageFactory(pos, {});
        if (gis) gis->PluginShutdown();
        EngineUiFixture::TearDown();
    }
    CPluginInfo2* load(const QString& file)
    {
        CGisError* error = nullptr;
        CPluginInfo2* p = gis->PluginLoad(kPluginsDir + file, &error, nullptr);
        // EXPECT lets the null pointer go back to the caller, which asserts on it; the engine's
        // error text is added to the failure.
        EXPECT_TRUE(p) << (error ? error->m_text.toStdString() : std::string());
        return p;
    }
    static SPagesState* pagesState(CPluginInfo2* plugin)
    {
        // The state is fetched from the module by its exported function name, so it may be read
        // only while the plug-in is loaded. The result is null if the module does not export that
        // name.
        auto fn = reinterpret_cast<void* (*)()>(dlsym(plugin->m_hModule, "PagesPluginState"));
        return fn ? static_cast<SPagesState*>(fn()) : nullptr;
    }
    // Runs the dialog; inside calls fn with it shown, then presses the button (IDOK/IDCANCEL).
    intptr_t run(CSettingsDialog& dlg, std::function<void(CSettingsDialog&, QWidget*)> fn, int button)
    {
        uitest::OnModal([&dlg, fn, button](QWidget* w) {
            fn(dlg, w);
            // A button of 0 presses nothing, which leaves closing the dialog to fn.
            if (button) QTest::mouseClick(uitest::Ctl<QPushButton>(w, button), Qt::LeftButton);
        });
        return dlg.DoModal();
    }
};

}  // namespace

TEST_F(SettingsDialogTest, PageTreeFromEverySourceInItsOrder)
{
    CPluginInfo2* pages = load(u"TestPluginPages.so"_s);
    ASSERT_TRUE(pages);
    ASSERT_TRUE(load(u"TestPlugin.so"_s));  // offers no page: not shown
    SPagesState* state = pagesState(pages);
    ASSERT_TRUE(state);

    CMapSettings map;
    CAttrBrowserSettings browser;
    // The columns page needs at least one browser field and a browser context as well; the next
    // test shows the tree when either is absent.
    browser.m_fields.push_back(std::make_unique<CAttrBrowserSettings::BrowserField>());
    _tagXMLNode raster;
    int context = 0;
    SMainFrameSettings main;  // empty root name: its pages go first, at the top level
    // The page is made with a null owner because the dialog does not exist yet. It is passed as a
    // plain pointer, and the dialog takes over deleting it.
    main.m_pages = {new FakePage(nullptr, 100)};
    main.m_pageNames = {u"Окно"_s};
    CSettingsDialog::CSettingsData data;
    data.m_pGisSettings = gis->GetSettings();
    data.m_pMapSettings = &map;
    data.m_pBrowserSettings = &browser;
    data.m_pRasterSettings = &raster;
    data.m_pBrowserContext = &context;
    data.m_bShowPlugins = true;
    data.m_pMainFrameSettings = &main;
    data.m_initialPage = 1;  // creation order: the main page, then the first map page

    // Held by pointer so that the test decides when the dialog is destroyed: the plug-in's marker
    // and page count are checked both before and after that.
    auto dlg = std::make_unique<CSettingsDialog>(nullptr, &data);
    const intptr_t result = run(*dlg, [&](CSettingsDialog& d, QWidget* w) {
        QTreeWidget* tree = uitest::Ctl<QTreeWidget>(w, 11240);
        ASSERT_TRUE(tree);
        const QStringList expected = {
            u"Окно"_s,
            u"Карта"_s, u"  Отображение"_s, u"  Выделение и редактирование"_s, u"  Поведение"_s, u"  Сетка"_s,
            u"  Макет страницы"_s,
            u"Таблица атрибутов"_s, u"  Колонки"_s,
            u"ГИС"_s, u"  Кэш"_s, u"  Горячие клавиши"_s, u"  Разное"_s,
            u"Трансформация растров"_s,
            u"Плагины"_s, u"  Pages plug-in"_s, u"    Second page"_s,
        };
        EXPECT_EQ(describe(tree), expected);
        // Main page, five map pages, browser and columns, three engine pages, raster, plug-ins
        // page, two plug-in pages.
        EXPECT_EQ(d.GetPages().size(), 15u);
        // TestPlugin.so is loaded too, but offers no page and so is absent from this list.
        EXPECT_EQ(d.GetShownPlugins(), std::vector<CPluginInfo2*>{pages});
        EXPECT_EQ(pages->m_settingsPageMarker, findItem(tree, u"Pages plug-in"_s));
        // The copies, not the caller's objects, are what the pages edit.
        EXPECT_NE(d.GetSettingsData()->m_pMapSettings, &map);
        EXPECT_NE(d.GetSettingsData()->m_pGisSettings, gis->GetSettings());
        // The context is passed through as the same pointer, unlike the settings objects, which
        // are copied.
        EXPECT_EQ(d.GetSettingsData()->m_pBrowserContext, &context);

        // The initial page is selected and the only one shown, in the placeholder's place.
        EXPECT_EQ(tree->currentItem()->text(0), u"Отображение"_s);
        CSettingsDialogPageBase* first = d.GetPages()[1];
        EXPECT_TRUE(first->GetDialog()->isVisible());
        EXPECT_EQ(first->GetDialog()->geometry(), uitest::Ctl<QWidget>(w, 11241)->geometry());
        for (CSettingsDialogPageBase* p : d.GetPages())
            if (p != first) EXPECT_FALSE(p->GetDialog()->isVisible());

        // The plug-in's page comes from the plug-in's own template.
        tree->setCurrentItem(findItem(tree, u"Pages plug-in"_s));
        // Indexes follow creation order: 0 main program, 1 to 5 map, 6 and 7 browser, 8 to 10
        // engine, 11 raster, 12 plug-ins page, so 13 is the plug-in's first page.
        CSettingsDialogPageBase* plug = d.GetPages()[13];
        EXPECT_TRUE(plug->GetDialog()->isVisible());
        EXPECT_FALSE(first->GetDialog()->isVisible());
        auto* edit = uitest::Ctl<QLineEdit>(plug->GetDialog(), 600);
        ASSERT_TRUE(edit);
        // 7 is the value the module starts with.
        EXPECT_EQ(edit->text(), u"7"_s);
        // A node without a page shows none.
        tree->setCurrentItem(findItem(tree, u"ГИС"_s));
        for (CSettingsDialogPageBase* p : d.GetPages())
            EXPECT_FALSE(p->GetDialog()->isVisible());
    }, plat::IDCANCEL);
    EXPECT_EQ(result, plat::IDCANCEL);
    EXPECT_TRUE(main.m_pages.empty()) << "the dialog owns the main program's pages";
    EXPECT_TRUE(FakePage::sm_ok.empty()) << "Cancel stores no page";
    EXPECT_EQ(state->okCalls, 0);
    EXPECT_NE(pages->m_settingsPageMarker, nullptr) << "shown until the dialog object goes";
    dlg.reset();
    EXPECT_EQ(pages->m_settingsPageMarker, nullptr);
    // Destroying the dialog must delete each page the plug-in made; equal counters show that none
    // was left over or deleted twice.
    EXPECT_EQ(state->pagesDeleted, state->pagesMade);
}

TEST_F(SettingsDialogTest, TreeShapesOfTheCallers)
{
    // Each case switches on some of the sources and gives the expected tree with the item selected
    // at the start. The initial index counts pages and not nodes: 0 in the first page's slot
    // selects a page below a group node, 1 selects the columns page, and 99, being past the end,
    // falls back to the first page.
    struct Case {
        const char* name;
        bool map, browser, columns, context;
        int initial;
        QString root;
        QStringList expected;
        QString selected;
    } cases[] = {
        {"map only, index past the pages", true, false, false, false, 99, {},
         {u"Карта"_s, u"  Отображение"_s, u"  Выделение и редактирование"_s, u"  Поведение"_s, u"  Сетка"_s,
          u"  Макет страницы"_s},
         u"Отображение"_s},
        {"browser without columns", false, true, false, true, 1, {}, {u"Таблица атрибутов"_s},
         u"Таблица атрибутов"_s},
        {"browser with columns, no context", false, true, true, false, 0, {}, {u"Таблица атрибутов"_s},
         u"Таблица атрибутов"_s},
        {"browser, first page 1", false, true, true, true, 1, {}, {u"Таблица атрибутов"_s, u"  Колонки"_s},
         u"Колонки"_s},
        {"main program under its root", false, false, false, false, 0, u"Программа"_s,
         {u"Программа"_s, u"  Окно"_s}, u"Окно"_s},
    };
    for (const Case& c : cases) {
        CMapSettings map;
        CAttrBrowserSettings browser;
        if (c.columns) browser.m_fields.push_back(std::make_unique<CAttrBrowserSettings::BrowserField>());
        int context = 0;
        SMainFrameSettings main;
        CSettingsDialog::CSettingsData data;
        if (c.map) data.m_pMapSettings = &map;
        if (c.browser) data.m_pBrowserSettings = &browser;
        if (c.context) data.m_pBrowserContext = &context;
        if (!c.root.isEmpty()) {
            // A root name that is not empty puts the pages under a node of that name. The previous
            // test covers the empty name, where they stand at top level.
            main.m_rootName = c.root;
            main.m_pages = {new FakePage(nullptr, 100)};
            main.m_pageNames = {u"Окно"_s};
            data.m_pMainFrameSettings = &main;
        }
        data.m_initialPage = c.initial;
        // Declared after everything data points to, so the dialog is destroyed first, while those
        // objects still exist.
        CSettingsDialog dlg(nullptr, &data);
        run(dlg, [&](CSettingsDialog&, QWidget* w) {
            QTreeWidget* tree = uitest::Ctl<QTreeWidget>(w, 11240);
            EXPECT_EQ(describe(tree), c.expected) << c.name;
            ASSERT_TRUE(tree->currentItem()) << c.name;
            EXPECT_EQ(tree->currentItem()->text(0), c.selected) << c.name;
        }, plat::IDCANCEL);
    }
}

TEST_F(SettingsDialogTest, OkStoresEveryPageIntoTheCopiesCancelNone)
{
    CPluginInfo2* pages = load(u"TestPluginPages.so"_s);
    ASSERT_TRUE(pages);
    SPagesState* state = pagesState(pages);
    CMapSettings map;
    map.TargetDPI = 96.0f;
    // Cancel comes first because the module and the engine's records live across both rounds:
    // after OK the plug-in's value would be 42 and could no longer prove that Cancel stored
    // nothing.
    for (int button : {plat::IDCANCEL, plat::IDOK}) {
        FakePage::sm_ok.clear();
        // The module's counter is not reset between rounds, so only the growth since this point is
        // compared.
        const int oks = state->okCalls;
        CSettingsDialog::CSettingsData data;
        data.m_pMapSettings = &map;
        data.m_pGisSettings = gis->GetSettings();
        data.m_bShowPlugins = true;
        CSettingsDialog dlg(nullptr, &data);
        float copied = 0;
        const intptr_t result = run(dlg, [&](CSettingsDialog& d, QWidget*) {
            auto* dpi = uitest::Ctl<QLineEdit>(d.GetPages()[0]->GetDialog(), 901);
            // Both rounds start from 96, since neither Cancel nor OK writes to the caller's map.
            EXPECT_EQ(dpi->text(), u"96"_s);
            dpi->setText(u"150"_s);
            // Control 600 exists on the plug-in's own page; a page without it is passed over by
            // the null check.
            for (CSettingsDialogPageBase* p : d.GetPages())
                if (auto* e = uitest::Ctl<QLineEdit>(p->GetDialog(), 600)) e->setText(u"42"_s);
            // The plug-ins page changes the engine's own records while the dialog is open.
            CPluginSettingsRecord r;
            r.FileName = u"/opt/added.so"_s;
            gis->GetSettings()->m_plugins.push_back(r);
        }, button);
        EXPECT_EQ(result, button);
        // The copy belongs to the dialog, so it is read after DoModal has returned but before dlg
        // goes out of scope.
        copied = dlg.GetSettingsData()->m_pMapSettings->TargetDPI;
        EXPECT_FLOAT_EQ(map.TargetDPI, 96.0f) << "the caller assigns the copy back itself";
        if (button == plat::IDOK) {
            EXPECT_FLOAT_EQ(copied, 150.0f);
            // 12 comes before 9 because the order is that of creation, where the fifth map page
            // precedes the engine pages, and not that of the numbers.
            const std::vector<int> order = {1, 2, 3, 4, 12, 9, 10, 11};
            EXPECT_EQ(FakePage::sm_ok, order) << "every page, in creation order";
            // The plug-in's two pages are not FakePage objects, so they are missing from sm_ok and
            // are counted by the module instead.
            EXPECT_EQ(state->okCalls, oks + 2);
            EXPECT_EQ(state->value, 42);
            // The copy carries the live records, so assigning it back keeps them.
            EXPECT_EQ(dlg.GetSettingsData()->m_pGisSettings->m_plugins, gis->GetSettings()->m_plugins);
            // One record was added in the Cancel round and one in this round. The copy made on
            // opening held only the first, so OK has to bring it up to date from the live list for
            // the comparison above to hold.
            EXPECT_EQ(gis->GetSettings()->m_plugins.size(), 2u);
        } else {
            EXPECT_FLOAT_EQ(copied, 96.0f);
            EXPECT_TRUE(FakePage::sm_ok.empty());
            EXPECT_EQ(state->okCalls, oks);
            EXPECT_EQ(state->value, 7);
            // What was written into the engine's own records stays.
            EXPECT_EQ(gis->GetSettings()->m_plugins.size(), 1u);
        }
    }
}

TEST_F(SettingsDialogTest, ARefusedValueKeepsTheDialogOpenOnItsPage)
{
    CSettingsDialog::CSettingsData data;
    data.m_pGisSettings = gis->GetSettings();
    CSettingsDialog dlg(nullptr, &data);
    bool stillOpen = false;
    QString shown;
    const intptr_t result = run(dlg, [&](CSettingsDialog& d, QWidget* w) {
        // Only engine settings are handed in, so the three engine pages are the whole list and
        // index 2 is the last of them.
        CSettingsDialogPageBase* misc = d.GetPages()[2];  // cache, hot keys, misc
        uitest::Ctl<QLineEdit>(misc->GetDialog(), 901)->setText(u"много"_s);
        // OK is pressed from inside the handler. The refused value must stop the dialog from
        // closing, so the handler goes on, and run() then ends the dialog with Cancel.
        QTest::mouseClick(uitest::Ctl<QPushButton>(w, plat::IDOK), Qt::LeftButton);
        stillOpen = w->isVisible();
        // The dialog opened on its first page, so finding this page selected shows that the
        // refusal moved the selection to it.
        shown = uitest::Ctl<QTreeWidget>(w, 11240)->currentItem()->text(0);
        EXPECT_TRUE(misc->GetDialog()->isVisible());
    }, plat::IDCANCEL);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(shown, u"Разное"_s);
    // One message only: the refusal is reported once and the Cancel that follows adds nothing.
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(result, plat::IDCANCEL);
}

TEST_F(SettingsDialogTest, LoadingAndUnloadingRegisteredPlugins)
{
    CGisSettings* live = gis->GetSettings();
    CPluginSettingsRecord record;
    record.FileName = kPluginsDir + u"TestPluginPages.so"_s;
    live->m_plugins.push_back(record);

    {
        // No plug-ins node.
        CSettingsDialog::CSettingsData data;
        // The record number 0 used below is valid, so the error can only come from the absent
        // plug-ins node.
        data.m_pGisSettings = live;
        CSettingsDialog dlg(nullptr, &data);
        run(dlg, [&](CSettingsDialog& d, QWidget*) {
            CGisError* e = d.LoadRegisteredPlugin(0);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->m_code, 2);
            EXPECT_EQ(e->m_text,
                      u"CSettingsDialog::LoadPlugin, cannot load plug-in, plug-ins root page was not initialized"_s);
        }, plat::IDCANCEL);
    }
    CSettingsDialog::CSettingsData data;
    // No engine settings are passed, yet the record is found: the dialog takes its record numbers
    // from the engine's live list, not from the data handed in.
    data.m_bShowPlugins = true;
    CSettingsDialog dlg(nullptr, &data);
    run(dlg, [&](CSettingsDialog& d, QWidget* w) {
        // With a single record, 0 is the only valid number; -1 and 1 lie just outside on either
        // side.
        for (int bad : {-1, 1}) {
            CGisError* e = d.LoadRegisteredPlugin(bad);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->m_text, plat::Format(u"CSettingsDialog::LoadPlugin, invalid plug-in number, %i", bad));
        }
        QTreeWidget* tree = uitest::Ctl<QTreeWidget>(w, 11240);
        EXPECT_EQ(describe(tree), QStringList{u"Плагины"_s});
        // A null result means success; otherwise the error object is returned.
        ASSERT_EQ(d.LoadRegisteredPlugin(0), nullptr);
        ASSERT_EQ(gis->PluginCount(), 1);
        CPluginInfo2* p = gis->PluginGet(0);
        SPagesState* state = pagesState(p);
        // Loading copies the name, author and version reported by the plug-in into its live
        // record.
        EXPECT_EQ(live->m_plugins[0].Name, u"Pages plug-in"_s);
        EXPECT_EQ(live->m_plugins[0].Author, u"Tests"_s);
        // Version 4.5.6 checked as one number: 4 * 100 + 5 * 10 + 6 = 456.
        EXPECT_EQ(live->m_plugins[0].VersionMajor * 100 + live->m_plugins[0].VersionMinor * 10 +
                      live->m_plugins[0].VersionBuild,
                  456);
        const QStringList shown = {u"Плагины"_s, u"  Pages plug-in"_s, u"    Second page"_s};
        EXPECT_EQ(describe(tree), shown);
        // Already loaded: success, nothing changes.
        const uint64_t version = gis->PluginGetCurrentArrayVersion();
        EXPECT_EQ(d.LoadRegisteredPlugin(0), nullptr);
        EXPECT_EQ(describe(tree), shown);
        EXPECT_EQ(gis->PluginGetCurrentArrayVersion(), version);
        // While its pages are shown the host refuses to unload it by other ways.
        EXPECT_FALSE(gis->PluginScheduleForUnload(p));

        d.OnPluginsChange();
        EXPECT_EQ(state->pluginsChanges, 2);  // both of its pages
        // The page on display is made one of those about to be removed, which is the harder case
        // for the unload.
        tree->setCurrentItem(findItem(tree, u"Second page"_s));
        EXPECT_EQ(state->pagesDeleted, 0);

        // The pages run code from the module, so they have to be deleted before it is unloaded.
        // Neither p nor state is used after this call.
        EXPECT_TRUE(d.UnloadPlugin(p));
        EXPECT_EQ(gis->PluginCount(), 0) << "unloaded at once";
        EXPECT_EQ(describe(tree), QStringList{u"Плагины"_s});
        // What is left is the page of the plug-ins node itself.
        EXPECT_EQ(d.GetPages().size(), 1u);
        EXPECT_TRUE(d.GetShownPlugins().empty());
        // The remaining page keeps working.
        tree->setCurrentItem(tree->topLevelItem(0));
        EXPECT_TRUE(d.GetPages()[0]->GetDialog()->isVisible());
    }, plat::IDOK);
}
