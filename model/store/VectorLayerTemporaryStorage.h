// The per-layer temporary file that holds the records of modified objects the cache evicted.
#pragma once
#include "platform/file/File.h"

#include <QString>
#include <cstdint>

class CGisError;
class CVectorGeoLayer;

class CVectorLayerTemporaryStorage {
public:
    static constexpr char16_t kPrefix[] = u"gisTempLayerData";

    CVectorGeoLayer* m_layer = nullptr;  // for the label line; may be null
    plat::File m_hFile;
    int64_t m_size = 0;  // bytes written = position of the next record
    QString m_fileName;

    explicit CVectorLayerTemporaryStorage(CVectorGeoLayer* layer = nullptr) : m_layer(layer) {}
    ~CVectorLayerTemporaryStorage();
    CVectorLayerTemporaryStorage(const CVectorLayerTemporaryStorage&) = delete;
    CVectorLayerTemporaryStorage& operator=(const CVectorLayerTemporaryStorage&) = delete;

    CGisError* CreateTempFile();
    CGisError* StoreData(const void* bytes, int64_t count);
    bool HasFile() const { return m_hFile.IsOpen(); }
};
