/*
 * Appends records to a temporary file that is created at the first non-empty write and deleted
 * with the object. m_size is both the bytes written so far and the place of the next record, so a
 * caller that wants a record's position reads it after CreateTempFile and before StoreData.
 */
#include "model/store/VectorLayerTemporaryStorage.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "platform/file/TempFiles.h"

#include "layers/VectorGeoLayer.h"

#include <QtEndian>
#include <vector>

CVectorLayerTemporaryStorage::~CVectorLayerTemporaryStorage()
{
    m_hFile.Close();
    // The file is closed first and then deleted by name; an empty name means that none was ever
    // created.
    if (!m_fileName.isEmpty()) plat::DeleteFile(m_fileName);
}

CGisError* CVectorLayerTemporaryStorage::CreateTempFile()
{
    if (m_hFile.IsOpen()) return nullptr;
    m_fileName = CGisMain::GetTempFileNameW(QString::fromUtf16(kPrefix), &m_hFile, plat::kFileReadWrite, plat::kShareRead);
    if (m_fileName.isEmpty() || !m_hFile.IsOpen()) {
        m_hFile.Close();
        m_fileName.clear();
        return CGisError::Error(104, u"CVectorLayerTemporaryStorage::StoreData");
    }
    m_size = 0;
    if (m_layer) {
        const QString label = plat::Format(u"Layer %ls\n", m_layer->m_name);
        std::vector<char16_t> units(size_t(label.size()) + 1, 0);
        for (qsizetype i = 0; i < label.size(); ++i) units[size_t(i)] = qToLittleEndian(char16_t(label.at(i).unicode()));
        // The label goes in with its terminating zero. For a layer named "Roads" that is 13 units,
        // so 26 bytes, and the first record starts at 26.
        const int64_t bytes = int64_t(units.size() * 2);
        if (!m_hFile.WriteExactAt(0, units.data(), bytes))
            return CGisError::Error(102, u"CVectorLayerTemporaryStorage::StoreData, %ls", m_fileName);
        m_size = bytes;
    }
    return nullptr;
}

CGisError* CVectorLayerTemporaryStorage::StoreData(const void* bytes, int64_t count)
{
    if (count == 0) return nullptr;
    if (CGisError* e = CreateTempFile()) return e;
    if (!m_hFile.WriteExactAt(m_size, bytes, count))
        return CGisError::Error(102, u"CVectorLayerTemporaryStorage::StoreData, %ls", m_fileName);
    // The end moves only after the whole block is written, so the next call overwrites what a
    // failed write left.
    m_size += count;
    return nullptr;
}
