/*
 * Ties positions of the settings dialog to functions that make the engine's pages. Initializing
 * g_registered calls RegisterEngineSettingsPages, so no other code has to do it before a settings
 * dialog is opened. The pages themselves are made only when a factory is called with the dialog
 * that will hold them.
 */
#include "core/ui/pages/EngineSettingsPages.h"

#include "core/ui/SettingsDialog.h"
#include "core/ui/pages/SettingsDialogPageBrowser.h"
#include "core/ui/pages/SettingsDialogPageBrowserFileds.h"
#include "core/ui/pages/SettingsDialogPageGisCache.h"
#include "core/ui/pages/SettingsDialogPageGisHotkeys.h"
#include "core/ui/pages/SettingsDialogPageGisMiscs.h"
#include "core/ui/pages/SettingsDialogPageMap.h"

namespace {

// Makes one captureless factory per page type. Nothing here keeps the new page, so it belongs to
// whoever calls the factory.
template <class TPage>
void registerPage(int position)
{
    CSettingsDialog::SetPageFactory(position, [](CSettingsDialog* d) -> CSettingsDialogPageBase* { return new TPage(d); });
}

// This runs during static initialization, so SetPageFactory must not rely on globals that are set
// up later.
const bool g_registered = [] {
    RegisterEngineSettingsPages();
    return true;
}();

}  // namespace

void RegisterEngineSettingsPages()
{
    (void)g_registered;
    registerPage<CSettingsDialogPageMap>(CSettingsDialog::ePageMap);
    registerPage<CSettingsDialogPageMap2>(CSettingsDialog::ePageMap2);
    registerPage<CSettingsDialogPageMap3>(CSettingsDialog::ePageMap3);
    registerPage<CSettingsDialogPageMap4>(CSettingsDialog::ePageMap4);
    registerPage<CSettingsDialogPageMap5>(CSettingsDialog::ePageMap5);
    registerPage<CSettingsDialogPageBrowser>(CSettingsDialog::ePageBrowser);
    registerPage<CSettingsDialogPageBrowser_Fileds>(CSettingsDialog::ePageBrowserFields);
    registerPage<CSettingsDialogPageGisCache>(CSettingsDialog::ePageGisCache);
    registerPage<CSettingsDialogPageGisHotkeys>(CSettingsDialog::ePageGisHotkeys);
    registerPage<CSettingsDialogPageGisMiscs>(CSettingsDialog::ePageGisMiscs);
    registerPage<CSettingsDialogPageRTransformer>(CSettingsDialog::ePageRTransformer);
}
