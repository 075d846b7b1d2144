// Where and how a vector layer is kept: the abstract storage, its four-file form (also used with
// an empty path by unsaved layers) and the file-less storage of a structure change's scratch layer.
#pragma once
#include "model/store/LayerFileFormat.h"
#include "model/store/RandomAccessFile.h"
#include "platform/file/File.h"
#include "platform/win/WinTypes.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class CGisError;
class CGisMain;
class CVectorGeoLayer;
struct _tagXMLNode;
struct SGisFrameXMLParams;

// What the database module hangs on a bound layer's storage; owned by the storage.
class CVectorLayerDBLink {
public:
    virtual ~CVectorLayerDBLink() = default;
};

class CVectorLayerStorage {
public:
    enum : int { STORAGE_FILE = 1 };

    CVectorLayerDBLink* m_dbLink = nullptr;  // owned
    int m_storageType = STORAGE_FILE;

    CVectorLayerStorage() = default;
    virtual ~CVectorLayerStorage();
    CVectorLayerStorage(const CVectorLayerStorage&) = delete;
    CVectorLayerStorage& operator=(const CVectorLayerStorage&) = delete;

    virtual CVectorLayerStorage* CreateCopy() const = 0;
    virtual int64_t GetMapFileCreateTime() const = 0;
    virtual const char16_t* GetMapFileCreatorName() const = 0;
    virtual int64_t GetTabFileCreateTime() const = 0;
    virtual const char16_t* GetTabFileCreatorName() const = 0;
    virtual int64_t GetMaxObjectId() const = 0;
    virtual bool HasMap() const = 0;
    virtual bool HasTab() const = 0;
    virtual bool IsTemporary() const = 0;
    virtual CGisError* BeginWriteMode(bool noWriteThrough, bool withIndexFile) = 0;
    virtual void EndWriteMode() = 0;
    virtual CGisError* BeginReadMode() = 0;
    virtual void EndReadMode() = 0;
    virtual bool IsWriteModeOn() const = 0;
    virtual bool IsReadModeOn() const = 0;
    virtual void EraseSource() = 0;
    virtual int GetClipboardDescriptionSize() const = 0;
    virtual void WriteClipboardDescription(char* out) const = 0;
    // lengthWord points at the description's byte-length word (its offset 8).
    virtual void ReadFromClipboardDescription(const char* lengthWord) = 0;
    virtual QString GetStoragePath() const = 0;
    virtual _tagXMLNode* LoadMetadata() const = 0;
    virtual CGisError* CheckForDatabase(_tagXMLNode* metadata, CVectorGeoLayer** layer) = 0;
    virtual CGisError* SaveLayer(CVectorGeoLayer* layer) = 0;
    virtual bool isEqual(const CVectorLayerStorage* other) const = 0;
    virtual void AppendXMLForReference(_tagXMLNode* node, SGisFrameXMLParams* params) const = 0;

    bool operator==(const CVectorLayerStorage& other) const
    {
        return m_storageType == other.m_storageType && isEqual(&other);
    }
    // typeWord points at the storage-type word of a description (its offset 4); null for a
    // type this build does not know.
    static CVectorLayerStorage* CreateFromClipboardDescription(const char* typeWord);
};

class CVectorLayerStorageFile : public CVectorLayerStorage {
public:
    enum : uint32_t { FLAG_PACK_RECORDS = 1, FLAG_NO_DATABASE = 4 };

    QString m_path;  // base path without extension; empty for a temporary layer
    bool m_bOpened = false;
    plat::File m_hIndexFile;
    plat::File m_hMapFile;
    plat::File m_hTabFile;
    std::unique_ptr<CFileMappingObject> m_hMapMapping;
    std::unique_ptr<CFileMappingObject> m_hTabMapping;
    int m_nWriteMode = 0;
    int m_nReadMode = 0;
    int64_t m_mapFileSize = 0;
    FILETIME m_mapFileTime{};
    int64_t m_tabFileSize = 0;
    FILETIME m_tabFileTime{};
    SIndexFileHeader m_indexHeader;
    SMapFileHeader m_mapHeader;
    STabFileHeader m_tabHeader;
    uint32_t m_flags = 0;
    // The logs held something this process cannot follow (a log shorter than remembered, a
    // record that does not parse): the layer keeps its state and is no longer updated from
    // its files until it is opened again.
    bool m_followStopped = false;

    CVectorLayerStorageFile() = default;
    explicit CVectorLayerStorageFile(const QString& path) : m_path(path) {}
    ~CVectorLayerStorageFile() override;

    CVectorLayerStorage* CreateCopy() const override;
    int64_t GetMapFileCreateTime() const override;
    const char16_t* GetMapFileCreatorName() const override { return m_mapHeader.GetCreatorName(); }
    int64_t GetTabFileCreateTime() const override;
    const char16_t* GetTabFileCreatorName() const override { return m_tabHeader.GetCreatorName(); }
    int64_t GetMaxObjectId() const override;
    bool HasMap() const override { return m_mapFileSize != 0; }
    bool HasTab() const override { return m_tabFileSize != 0; }
    bool IsTemporary() const override { return m_path.isEmpty(); }
    CGisError* BeginWriteMode(bool noWriteThrough, bool withIndexFile) override;
    void EndWriteMode() override;
    CGisError* BeginReadMode() override;
    void EndReadMode() override;
    bool IsWriteModeOn() const override { return m_nWriteMode != 0; }
    bool IsReadModeOn() const override { return m_nReadMode != 0; }
    void EraseSource() override;
    int GetClipboardDescriptionSize() const override;
    void WriteClipboardDescription(char* out) const override;
    void ReadFromClipboardDescription(const char* lengthWord) override;
    QString GetStoragePath() const override { return m_path; }
    _tagXMLNode* LoadMetadata() const override;
    CGisError* CheckForDatabase(_tagXMLNode* metadata, CVectorGeoLayer** layer) override;
    CGisError* SaveLayer(CVectorGeoLayer* layer) override;
    bool isEqual(const CVectorLayerStorage* other) const override;
    void AppendXMLForReference(_tagXMLNode* node, SGisFrameXMLParams* params) const override;

    static CVectorLayerStorageFile* CreateFromXML(_tagXMLNode* node, SGisFrameXMLParams* params);

    // The path of one file of the set: base path + extension.
    QString FilePath(const char16_t* extension) const { return m_path + QString::fromUtf16(extension); }

    // Asked after three failed attempts to open a file held by another process: true retries.
    // Unset: the engine's message box (text 10129, Retry and Cancel).
    using RetryQuestion = std::function<bool(const QString& path)>;
    static void SetRetryQuestion(RetryQuestion question);
    static bool AskRetry(const QString& path);

    // Asked for the file of a temporary layer being saved: the chosen ".geoind" path, or empty
    // (cancelled). Unset: the save-file dialog over the main window.
    using SavePathQuestion = std::function<QString(const QString& defaultName)>;
    static void SetSavePathQuestion(SavePathQuestion question);
    static QString AskSavePath(const QString& defaultName);

protected:
    void Close();

private:
    CGisError* OpenForWrite(plat::File& file, const QString& path, bool writeThrough);
};

class CVectorLayerStorageFileDummy : public CVectorLayerStorageFile {
public:
    CVectorLayerStorageFileDummy() = default;
    ~CVectorLayerStorageFileDummy() override;

    bool HasMap() const override { return true; }
    bool HasTab() const override { return true; }
    CGisError* BeginWriteMode(bool, bool) override { return nullptr; }
    void EndWriteMode() override {}
    CGisError* BeginReadMode() override { return nullptr; }
    void EndReadMode() override {}
    bool IsWriteModeOn() const override { return true; }
    bool IsReadModeOn() const override { return true; }
    QString GetStoragePath() const override { return QStringLiteral("<< Temporary >>"); }
};
