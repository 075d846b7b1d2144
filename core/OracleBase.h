// What the engine calls in the optional database module "oraclebridge.so". This build ships
// no such module (there is no Oracle client); the interface keeps the engine's side whole.
#pragma once
#include <QString>
#include <cstdint>

class CGisError;
class CGisMain;
class CGeoLayersArray;
class CVectorGeoLayer;
class QWidget;
struct _tagXMLNode;

// Opens one database-bound layer; deleted by the engine after use.
class COracleProvider {
public:
    virtual ~COracleProvider() = default;
    virtual CGisError* Open(CVectorGeoLayer** layer) = 0;
};

// Attached to a layer storage and owned by it.
class COracleDatabaseLink {
public:
    virtual ~COracleDatabaseLink() = default;
    // Reserves count object UIDs; the first one goes to *firstUID.
    virtual CGisError* ReserveUIDs(int64_t* firstUID, int64_t count) = 0;
    // A database update asked for on the UI thread; true when this link handled it.
    virtual bool Update(int64_t queryId, void* data, int reserved) = 0;
};

class COracleBase {
public:
    // Called before the module is freed.
    virtual void Release() = 0;
    // The database-linked layers about to close.
    virtual void OnLayersClosing(CGeoLayersArray* layers) = 0;
    // Every engine tick while the module is loaded.
    virtual void OnTimer() = 0;
    virtual void SettingsDialog(QWidget* parent) = 0;
    virtual void OpenLayerDialog(QWidget* parent) = 0;
    virtual void UploadLayerDialog(QWidget* parent) = 0;
    // A provider for a layer whose metadata holds a "Database" element; null: none.
    virtual COracleProvider* CreateProvider(const _tagXMLNode* database, const QString& storagePath) = 0;

protected:
    virtual ~COracleBase() = default;
};

// The module's export "OracleGetBase": its object, or null after it reported why.
using OracleGetBaseFn = COracleBase* (*)(CGisMain* gisMain);
constexpr const char* kOracleGetBaseName = "OracleGetBase";
constexpr const char16_t* kOracleModuleName = u"oraclebridge.so";
