// A plug-in that offers two settings pages made from the template of its own module. The test
// reads what happened through "PagesPluginState".
#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/ui/SettingsDialog.h"
#include "platform/ui/ResourceTables.h"

#include <iterator>

namespace {

// Kept in one module-level object rather than in the pages or the plug-in, so a deletion can still
// be counted and read after the page itself is gone.
struct SState {
    int pagesMade = 0;
    int pagesDeleted = 0;
    int okCalls = 0;
    int pluginsChanges = 0;
    int value = 7;  // what the first page edits
};
SState g_state;

const res::DialogItem kPageItems[] = {
    {600, res::CK_EDIT, 10, 10, 120, 24, res::WS_TABSTOP_, u"from the plug-in", nullptr},
};
const res::DialogTemplate kDialogs[] = {
    {500, u"", 300, 200, 0x40000000u, kPageItems, uint32_t(std::size(kPageItems))},
};
// Filled by position: the dialog table goes in the second pointer-and-count pair, and the other
// pairs stay null with a count of 0.
const res::ResourceTables kTables = {
    res::kResourceMagic, sizeof(res::ResourceTables), nullptr, 0, kDialogs, uint32_t(std::size(kDialogs)),
    nullptr, 0, nullptr, 0,
};

class CPage : public CSettingsDialogPagePlugin {
public:
    CPage(CSettingsDialog* dialog, CPluginInfo2* plugin, bool edits) : CSettingsDialogPagePlugin(dialog, plugin), m_edits(edits)
    {
        ++g_state.pagesMade;
    }
    ~CPage() override { ++g_state.pagesDeleted; }
    // The base Create runs first and its result is dropped; success is decided by building dialog
    // 500, which must stay an id in kDialogs.
    bool Create(QWidget* parent) override
    {
        CSettingsDialogPagePlugin::Create(parent);
        return plat::CDialog::Create(500, parent);
    }
    void DoDataExchange(plat::CDataExchange* pDX) override
    {
        // Both pages have edit control 600, but only the editing one is tied to the value. With 7
        // stored the box shows "7"; saving "12" stores 12, and text that is no number stores 0
        // because toInt fails.
        if (m_edits) {
            QString text = QString::number(g_state.value);
            plat::DDX_Text(pDX, 600, text);
            if (pDX->m_bSaveAndValidate) g_state.value = text.toInt();
        }
    }
    void OnOK() override
    {
        ++g_state.okCalls;
        CSettingsDialogPagePlugin::OnOK();
    }
    void OnPluginsChange() override { ++g_state.pluginsChanges; }

private:
    bool m_edits;
};

class CPagesPlugin : public CPluginInfo2 {
public:
    CPagesPlugin(CGisMain* engine, void* module) : CPluginInfo2(engine, module)
    {
        m_name = QStringLiteral("Pages plug-in");
        m_author = QStringLiteral("Tests");
        m_versionMajor = 4;
        m_versionMinor = 5;
        m_versionBuild = 6;
    }
    bool OnCreateSettingsPage(CSettingsDialog* dialog, std::vector<CPluginSettingsPage*>& pages) override
    {
        // The plug-in keeps no pointer to either page, so pagesDeleted shows whether the receiver
        // of the vector destroyed them.
        pages.push_back(new CPluginSettingsPage(QStringLiteral("first"), new CPage(dialog, this, true)));
        pages.push_back(new CPluginSettingsPage(QStringLiteral("Second page"), new CPage(dialog, this, false)));
        return true;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const res::ResourceTables* GetResourceTables() { return &kTables; }

// The type is local to this file, so a reader of the untyped pointer must mirror the layout: five
// ints in the order declared.
extern "C" __attribute__((visibility("default"))) void* PagesPluginState() { return &g_state; }

extern "C" __attribute__((visibility("default"))) bool VeltaPluginInit2(CGisMain* engine, void* module,
                                                                         CPluginInfo2** plugin, CGisError**)
{
    *plugin = new CPagesPlugin(engine, module);
    return true;
}
