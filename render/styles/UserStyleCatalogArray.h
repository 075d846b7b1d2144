// The user's own style catalogs, one file each in the data folder's "StyleCatalogs/"; the list
// of their bare file names lives in the engine settings and changes together with this array.
#pragma once
#include "platform/win/WinTypes.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class CGisMain;
class CStyleCatalog;
class CStyleCatalogElementSymbol;
class CVectorGeoLayer;
struct C2DPoint;

class CUserStyleCatalogArray {
public:
    // Loads the catalogs named in `fileNames` (the settings' list, kept by the caller) from
    // `folder` (with a trailing "/"). Unreadable catalogs leave the list; a catalog whose only
    // fault is an element that failed to read stays (the element is marked bad).
    CUserStyleCatalogArray(CGisMain* main, QStringList* fileNames, const QString& folder);
    // The engine's list: its settings' "StyleCatalogs" in the data folder's "StyleCatalogs/".
    explicit CUserStyleCatalogArray(CGisMain* main);
    // Saves, then deletes the catalogs.
    virtual ~CUserStyleCatalogArray();
    CUserStyleCatalogArray(const CUserStyleCatalogArray&) = delete;
    CUserStyleCatalogArray& operator=(const CUserStyleCatalogArray&) = delete;

    // The data folder's "StyleCatalogs/".
    static QString sGetDefaultFolder();
    // "UserStyleCatalog%i.veltaStyleCat" with the smallest %i from 1 that is neither in the list
    // (letter case ignored) nor an existing file of the folder: a catalog file left on disk by a
    // deleted or dropped catalog is never overwritten.
    static QString sGetFileNameForNewStyleCatalog(const QStringList& fileNames, const QString& folder);

    // Writes every modified catalog that has a file name; errors are only logged.
    void Save();

    int GetUserCatalogsCount() const { return int(m_catalogs.size()); }
    CStyleCatalog* GetUserCatalog(int index) const;
    CStyleCatalog* GetUserCatalogByGuid(const GUID& guid) const;
    const QString& GetFolder() const { return m_folder; }

    // A new empty catalog with a fresh GUID and a new file, written at once; owned by the array.
    CStyleCatalog* CreateNewUserCatalog(const QString& name);
    // Adopts a catalog (GUID, name and styles kept) under a new file name and writes it.
    bool AddUserCatalog(CStyleCatalog* catalog);
    // Removes the catalog and its settings entries; the file stays on disk.
    void DeleteUserCatalog(int index);

private:
    void Append(CStyleCatalog* catalog, const QString& fileName);

    CGisMain* m_main;
    QStringList* m_fileNames;
    QString m_folder;
    std::vector<std::unique_ptr<CStyleCatalog>> m_catalogs;
};

// A symbol style from the layer's objects whose boxes lie strictly inside the rectangle of the
// two corners, in UID order; the objects keep their layer coordinates and the anchor and size
// place them in the symbol frame. The caller owns the result.
CStyleCatalogElementSymbol* __createVectorSymbolFromMap(CVectorGeoLayer* layer, C2DPoint lowCorner, C2DPoint highCorner,
                                                        C2DPoint size, C2DPoint anchor, unsigned long keyColour1,
                                                        unsigned long keyColour2, QString name, QString catalogName,
                                                        GUID catalogGuid);
