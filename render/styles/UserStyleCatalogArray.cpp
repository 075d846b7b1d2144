/*
 * Keeps the loaded style catalogs and a caller-owned list of their file names in step.
 * Construction reads each named file and drops the names whose catalog is unusable. Both ways of
 * adding a catalog first pick a free file name, because the catalog must know its full path before
 * Append stores it, records the bare name and writes the file. Later edits reach the disk through
 * Save, which the destructor also calls.
 */
#include "render/styles/UserStyleCatalogArray.h"

#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "foundation/error/GisError.h"
#include "platform/file/File.h"
#include "platform/text/Format.h"
#include "platform/text/TextUtil.h"
#include "render/styles/StyleCatalog.h"

CUserStyleCatalogArray::CUserStyleCatalogArray(CGisMain* main, QStringList* fileNames, const QString& folder)
    : m_main(main), m_fileNames(fileNames), m_folder(folder)
{
    if (!m_fileNames) return;
    // The index advances only past a kept catalog: when entry 0 is dropped, the former entry 1
    // moves to 0 and is read next.
    for (qsizetype i = 0; i < m_fileNames->size();) {
        auto catalog = std::make_unique<CStyleCatalog>(m_folder + m_fileNames->at(i));
        CGisError* e = catalog->ReadFromFile();
        if (e && !catalog->HasOnlyElementErrors()) {
            // The error is logged; the entry leaves the settings and the next one moves up.
            catalog->m_modified = false;
            m_fileNames->removeAt(i);
            continue;
        }
        m_catalogs.push_back(std::move(catalog));
        ++i;
    }
}

CUserStyleCatalogArray::CUserStyleCatalogArray(CGisMain* main)
    : CUserStyleCatalogArray(main, main && main->GetSettings() ? &main->GetSettings()->m_styleCatalogs : nullptr,
                             sGetDefaultFolder())
{
}

CUserStyleCatalogArray::~CUserStyleCatalogArray()
{
    Save();
    m_catalogs.clear();
}

QString CUserStyleCatalogArray::sGetDefaultFolder()
{
    return CGisMain::GetApplicationDataPath() + QStringLiteral("StyleCatalogs/");
}

QString CUserStyleCatalogArray::sGetFileNameForNewStyleCatalog(const QStringList& fileNames, const QString& folder)
{
    // With UserStyleCatalog1 in the list and a file UserStyleCatalog2 on disk, the first two
    // rounds fail and the name with 3 is returned.
    for (int i = 1;; ++i) {
        const QString name = plat::Format(u"UserStyleCatalog%i.veltaStyleCat", i);
        bool used = false;
        for (const QString& entry : fileNames)
            if (plat::EqualsNoCase(entry, name)) {
                used = true;
                break;
            }
        if (!used && !plat::PathExists(folder + name)) return name;
    }
}

void CUserStyleCatalogArray::Save()
{
    plat::CreateFolder(m_folder);
    for (const auto& c : m_catalogs)
        if (c->m_modified && !c->m_fileName.isEmpty()) c->WriteToFile();
}

CStyleCatalog* CUserStyleCatalogArray::GetUserCatalog(int index) const
{
    return index >= 0 && size_t(index) < m_catalogs.size() ? m_catalogs[size_t(index)].get() : nullptr;
}

CStyleCatalog* CUserStyleCatalogArray::GetUserCatalogByGuid(const GUID& guid) const
{
    for (const auto& c : m_catalogs)
        if (c->m_guid == guid) return c.get();
    return nullptr;
}

void CUserStyleCatalogArray::Append(CStyleCatalog* catalog, const QString& fileName)
{
    // The array owns the pointer from here on, so a caller must not delete a catalog it has handed
    // over.
    m_catalogs.emplace_back(catalog);
    if (m_fileNames) m_fileNames->append(fileName);
    plat::CreateFolder(m_folder);
    // A write error is logged; the catalog stays in the list.
    catalog->WriteToFile();
}

CStyleCatalog* CUserStyleCatalogArray::CreateNewUserCatalog(const QString& name)
{
    const QString fileName = sGetFileNameForNewStyleCatalog(m_fileNames ? *m_fileNames : QStringList(), m_folder);
    auto* catalog = new CStyleCatalog(m_folder + fileName);
    catalog->m_name = name;
    // Name and GUID are set before Append, because Append writes the file at once.
    catalog->m_guid = plat::CreateGuid();
    Append(catalog, fileName);
    return catalog;
}

bool CUserStyleCatalogArray::AddUserCatalog(CStyleCatalog* catalog)
{
    if (!catalog) return false;
    const QString fileName = sGetFileNameForNewStyleCatalog(m_fileNames ? *m_fileNames : QStringList(), m_folder);
    catalog->m_fileName = m_folder + fileName;
    Append(catalog, fileName);
    return true;
}

void CUserStyleCatalogArray::DeleteUserCatalog(int index)
{
    if (index < 0 || size_t(index) >= m_catalogs.size()) return;
    CStyleCatalog* catalog = m_catalogs[size_t(index)].get();
    // Walking backwards keeps a removal from shifting entries not yet checked, and repeated names
    // go too. This has to precede the erase, which destroys the catalog whose path is compared.
    if (m_fileNames)
        for (qsizetype i = m_fileNames->size() - 1; i >= 0; --i)
            if (plat::EqualsNoCase(m_folder + m_fileNames->at(i), catalog->m_fileName)) m_fileNames->removeAt(i);
    m_catalogs.erase(m_catalogs.begin() + index);
}
