// The engine object's style catalogs: the standard catalog and the user catalogs.
#include "core/GisMain.h"
#include "foundation/version/VersionInfo.h"
#include "core/frames/GisFrame.h"
#include "model/objects/ObjectHooks.h"
#include "render/VectorRendererGDIPlus.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleLayerLink.h"
#include "render/styles/UserStyleCatalogArray.h"

void CGisMain::CreateStandardStyleCatalog()
{
    // Point boxes and hit tests take symbol extents from the catalogs from now on.
    SObjectModelHooks::sm_symbols = GetStyleSymbolLookup();
    m_standardCatalog = std::make_unique<CStyleCatalog>(GetApplicationDataPath() + QStringLiteral("StyleCatalog.dat"));
    // Not fatal: the standard catalog stays empty.
    if (m_standardCatalog->ReadFromFile() && !m_standardCatalog->HasOnlyElementErrors()) m_standardCatalog->Clear();
    // Set after the read, because reading takes GUID and name from the record and Clear wipes
    // both.
    m_standardCatalog->m_guid = __GetStandardLibraryGuid();
    m_standardCatalog->m_name = QStringLiteral("Стандартная библиотека");
    // The catalog's destructor writes only a modified catalog, so StyleCatalog.dat is left alone
    // unless a later change sets the flag.
    m_standardCatalog->m_modified = false;
}

void CGisMain::CreateUserStyleCatalogs() { m_userCatalogs = std::make_unique<CUserStyleCatalogArray>(this); }

void CGisMain::ReleaseStyleCatalogs()
{
    // Unhooked before the catalogs go, so no extents are looked up in deleted ones; a different
    // lookup installed meanwhile stays.
    if (SObjectModelHooks::sm_symbols == GetStyleSymbolLookup()) SObjectModelHooks::sm_symbols = nullptr;
    m_userCatalogs.reset();
    m_standardCatalog.reset();
}

// Clears from the catalogs through the renderers' shared caches to each frame's own renderer;
// frames without a renderer are skipped.
void CGisMain::ClearGraphicsCache()
{
    ClearStyleCatalogsGraphicsCache();
    CVectorRendererGDIPlus::ClearSharedCaches();
    for (int i = 0; i < GetFramesCount(); ++i)
        if (CVectorRenderer* r = GetFrame(i)->GetVectorRenderer()) r->ClearAnyCache();
}

void CGisMain::ClearStyleCatalogsGraphicsCache()
{
    // Either catalog holder is null before its creation and after ReleaseStyleCatalogs, so both
    // are tested.
    if (m_standardCatalog) m_standardCatalog->ClearGraphicsCache();
    if (m_userCatalogs)
        for (int i = 0; i < m_userCatalogs->GetUserCatalogsCount(); ++i)
            m_userCatalogs->GetUserCatalog(i)->ClearGraphicsCache();
}
