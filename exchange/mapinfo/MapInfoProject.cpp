// MapInfo workspace import.
#include "exchange/mapinfo/MapInfoProject.h"

#include "exchange/ExchangeParams.h"

CMapInfoProject::SLegend::~SLegend()
{
    for (SFrame* f : m_frames) delete f;
}

CMapInfoProject::SLayout::~SLayout()
{
    for (auto* o : m_objects) delete o;
}

CMapInfoProject::CMapInfoProject(CGisMain* gis) : m_gis(gis) {}

CMapInfoProject::~CMapInfoProject()
{
    for (SBrowse* b : m_browsers) delete b;
    for (SMap* m : m_maps) delete m;
    for (SLegend* l : m_legends) delete l;
    for (SLayout* l : m_layouts) delete l;
}

bool CMapInfoProject::Import(SImportParams* params)
{
    m_params = params;
    m_errorText = QStringLiteral("CMapInfoProject::Import, ошибка открытия файла");
    return false;
}

bool CMapInfoProject::Read(const QString&) { return false; }
bool CMapInfoProject::CreateDirectoryW(const QString&) { return false; }
void CMapInfoProject::ImportTables() {}
void CMapInfoProject::CreateMaps() {}
void CMapInfoProject::CreateBrowsers() {}
void CMapInfoProject::CreateLegends() {}
void CMapInfoProject::CreateLayouts() {}
