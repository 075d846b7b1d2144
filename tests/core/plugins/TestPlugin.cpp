// A small plug-in for the host tests. It writes what happens to it, one line each, to the file
// named by VELTA_TESTPLUGIN_LOG ("<module>:<event>"). Variants by define: TP_VARIANT_B (another
// menu caption, same own ids), TP_NO_ENTRY (no entry function), TP_ENTRY_MODE 1 (entry answers
// true with an error) and 2 (false without a plug-in).
#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "foundation/xml/XmlNode.h"
#include "platform/ui/ResourceTables.h"

#include <QEvent>
#include <QString>
#include <cstdio>
#include <cstdlib>

#ifndef TP_ENTRY_MODE
// Mode 0 matches neither special case in the entry function, so a plug-in is created and true is
// returned.
#define TP_ENTRY_MODE 0
#endif

namespace {

// Opens for appending and closes again on each call, so a line is on file before the next event
// and several modules can share one log. Without the variable nothing is written. TP_NAME must
// come from the build as a string literal, since it is also pasted into the toolbar title.
void tpLog(const QString& what)
{
    const char* path = std::getenv("VELTA_TESTPLUGIN_LOG");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s:%s\n", TP_NAME, what.toUtf8().constData());
        std::fclose(f);
    }
}

// Runs when the module is loaded: refused modules must never write it.
const int s_loaded = (tpLog(QStringLiteral("loaded")), 0);

#ifdef TP_VARIANT_B
constexpr const char16_t* kCaption = u"Тест Б";
#else
constexpr const char16_t* kCaption = u"Тест";
#endif

const res::StringEntry kStrings[] = {
    {100, u"Первая команда"},
    {101, u"Вторая команда"},
};
// The last number is the nesting depth: 100, the separator, 101 and the inner popup sit at depth 1
// under the caption, and 102 at depth 2 inside that popup. Popups and separators carry id 0.
const res::MenuItem kMainMenu[] = {
    {0, kCaption, res::MF_POPUP_, 0},
    {100, u"Команда 100", 0, 1},
    {0, nullptr, res::MF_SEPARATOR_, 1},
    {101, u"Команда 101", 0, 1},
    {0, u"Ещё", res::MF_POPUP_, 1},
    {102, u"Команда 102", 0, 2},
};
const res::MenuItem kToolbar[] = {
    {100, u"Команда 100", 0, 0},
    {0, nullptr, res::MF_SEPARATOR_, 0},
    {101, u"Команда 101", 0, 0},
};
const res::MenuTemplate kMenus[] = {
    {200, kMainMenu, uint32_t(std::size(kMainMenu))},
    {300, kToolbar, uint32_t(std::size(kToolbar))},
};
const res::ResourceTables kTables = {
    res::kResourceMagic, sizeof(res::ResourceTables), kStrings, uint32_t(std::size(kStrings)), nullptr, 0,
    kMenus, uint32_t(std::size(kMenus)), nullptr, 0,
};

class CTestPlugin : public CPluginInfo2 {
public:
    CTestPlugin(CGisMain* engine, void* module) : CPluginInfo2(engine, module)
    {
        m_name = QStringLiteral("Test plug-in");
        m_author = QStringLiteral("Tests");
        m_versionMajor = 1;
        m_versionMinor = 2;
        m_versionBuild = 3;
        tpLog(QStringLiteral("ctor"));
    }
    ~CTestPlugin() override { tpLog(QStringLiteral("dtor")); }

    // Built once on first use and shared by all instances. It is keyed by the plug-in's own ids,
    // not the ones handed out through nextId; 110 occurs in no menu resource and is reached
    // through the popup id map.
    const plat::CommandTable* GetCommandTable() const override
    {
        static const plat::CommandTable table = [] {
            plat::CommandTable t;
            t.OnRange<CTestPlugin>(100, 102, &CTestPlugin::OnCommand);
            t.OnUpdate<CTestPlugin>(101, &CTestPlugin::OnUpdate101);
            t.On<CTestPlugin>(110, &CTestPlugin::OnPopupCommand);
            return t;
        }();
        return &table;
    }

    void OnPostInit() override
    {
        tpLog(QStringLiteral("postinit"));
        CreateAndLoadToolbar(300, QStringLiteral(TP_NAME " bar"));
    }
    void OnBeforeExit() override { tpLog(QStringLiteral("beforeexit")); }
    void OnGisClosure() override { tpLog(QStringLiteral("closure")); }
    void OnExternalTimer() override { tpLog(QStringLiteral("timer")); }

    void ProcessGisMainMenu(plat::CMenu* mainMenu, DWORD& nextId) override
    {
        plat::CMenu menu;
        // The tables are passed explicitly so that menu 200 comes from this module. If loading
        // fails, nothing is appended and nextId keeps its value.
        if (menu.LoadMenu(200, &kTables)) PluginAppendSubmenu(mainMenu, std::move(menu), &nextId, &m_menuItemIdsMap);
    }

    bool OnPopupMenuInit(int sourceType, void* source, POINT point, plat::CMenu* menu, DWORD& nextId) override
    {
        // The base call has to stay: OnPopupCommand later reads m_popupSourceType and
        // m_popupSource, which this class never sets itself.
        CPluginInfo2::OnPopupMenuInit(sourceType, source, point, menu, nextId);
        menu->AppendMenu(plat::MF_STRING, nextId, QStringLiteral("Команда плагина"));
        // The id just given to the item is mapped to the own id 110 and then used up: with nextId
        // at 5000, the item gets 5000, the map holds 5000 to 110, and the next free id is 5001.
        m_popupMenuItemIdsMap[nextId++] = 110;
        return false;
    }

    bool OnGisFrameMessage(int frameType, void* frame, QEvent* event, bool& result) override
    {
        // Other events return false with result untouched; a key press is logged and reported as
        // handled.
        if (event->type() != QEvent::KeyPress) return false;
        tpLog(QStringLiteral("key:%1").arg(frameType));
        result = true;
        return true;
    }

    void AppendUserSettings(_tagXMLNode* root) override { root->AppendChildInt(u"Counter", m_counter); }
    bool LoadUserSettings(_tagXMLNode* root) override
    {
        // The name must match the one AppendUserSettings writes. The counter is logged even when
        // no value was found; only the return value tells the two cases apart.
        const bool found = root->LoadChildValueInt(u"Counter", m_counter);
        tpLog(QStringLiteral("settings:%1").arg(m_counter));
        return found;
    }

private:
    void OnCommand(UINT id)
    {
        // Counts commands 100 to 102 only; the popup command leaves the saved counter alone.
        ++m_counter;
        tpLog(QStringLiteral("cmd:%1").arg(id));
    }
    void OnUpdate101(plat::CCmdUI* ui) { ui->SetCheck(1); }
    void OnPopupCommand()
    {
        // Logs only whether a source is set, because a pointer value would differ between runs.
        tpLog(QStringLiteral("popup:%1:%2").arg(m_popupSourceType).arg(m_popupSource ? "source" : "none"));
    }

    int m_counter = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const res::ResourceTables* GetResourceTables() { return &kTables; }

#ifndef TP_NO_ENTRY
extern "C" __attribute__((visibility("default"))) bool VeltaPluginInit2(CGisMain* engine, void* module,
                                                                         CPluginInfo2** plugin, CGisError** error)
{
    // Logged before the mode is looked at, so a refused start leaves a trace too. Mode 2 then
    // returns with the plugin pointer unwritten and no "ctor" line.
    tpLog(QStringLiteral("entry"));
    if (TP_ENTRY_MODE == 2) return false;
    *plugin = new CTestPlugin(engine, module);
    // Here the caller receives both a constructed plug-in and an error along with true, so "ctor"
    // is already in the log when the refusal is seen.
    if (TP_ENTRY_MODE == 1) {
        *error = CGisError::Error(4, u"TestPlugin, refused to start");
        return true;
    }
    return true;
}
#endif
