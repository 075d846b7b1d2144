// MapInfo workspace import.
#include "exchange/mapinfo/MapInfoProject.h"

#include "exchange/ExchangeParams.h"

using namespace Qt::StringLiterals;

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
    // The records are deleted, while the windows and layers they point to are left alone.
    for (SBrowse* b : m_browsers) delete b;
    for (SMap* m : m_maps) delete m;
    for (SLegend* l : m_legends) delete l;
    for (SLayout* l : m_layouts) delete l;
}

bool CMapInfoProject::Import(SImportParams* params)
{
    m_params = params;
    m_errorText.clear();
    m_messages.clear();
    if (!params || params->m_files.isEmpty() || !m_gis) {
        m_errorText = u"Строка 0, CMapInfoProject::Import, ошибка открытия файла\n"_s;
        return false;
    }
    Read(params->m_files.front());
    // The builder runs on whatever was read, also after a reading error.
    const QString readError = m_errorText;
    // Cleared so that the test below sees a failure of ImportTables alone; the reading error is
    // put in front again at the end.
    m_errorText.clear();
    ImportTables();
    if (m_errorText.isEmpty()) {
        // Maps and legends come before layouts, because a layout frame finds its window through
        // the names and m_frame pointers these steps store.
        CreateMaps();
        CreateBrowsers();
        CreateLegends();
        CreateLayouts();
    }
    if (!readError.isEmpty()) m_errorText = readError + m_errorText;
    return m_errorText.isEmpty();
}
