/*
 * Keeps a vector layer as files that share one base path and governs when those files are open.
 * Reading and writing are counted modes: the outermost begin opens the files, nested ones raise
 * the count, and the last end closes them unless the other mode still needs them. With a path set,
 * both modes refuse to start until the loader has set m_bOpened, and both take a zero file size to
 * mean that there is no such file. The same storage can be written to a clipboard block or an XML
 * reference and rebuilt from either. An empty path marks a temporary layer.
 */
#include "model/store/VectorLayerStorage.h"

#include "core/GisFrameXMLParams.h"
#include "core/GisMain.h"
#include "layers/VectorGeoLayer.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "foundation/util/FilePathUtil.h"
#include "foundation/xml/XmlNode.h"
#include "platform/path/Path.h"
#include "platform/text/TextUtil.h"
#include "platform/ui/MessageBox.h"
#include "platform/time/Time.h"
#include "model/store/VectorLoader.h"

#include <QFileDialog>
#include <iterator>


#include <cstring>

using namespace layerfile;

namespace {
// One question for the whole process, shared by the storages; while it is empty AskRetry shows a
// message box.
CVectorLayerStorageFile::RetryQuestion g_retryQuestion;

// A missing parameter block gives an empty path, which the XML methods take as having no workspace
// to be relative to.
QString WorkspacePath(const SGisFrameXMLParams* params)
{
    return params ? params->m_workspacePath : QString();
}
}  // namespace

// ---- CVectorLayerStorage ------------------------------------------------------------------

CVectorLayerStorage::~CVectorLayerStorage() { delete m_dbLink; }

// Rebuilds a storage from the type word onward. The length word follows the type directly, so
// typeWord + 4 is what the reader expects. A null pointer or an unknown type gives null; the
// caller owns the result.
CVectorLayerStorage* CVectorLayerStorage::CreateFromClipboardDescription(const char* typeWord)
{
    if (!typeWord) return nullptr;
    if (Get<int32_t>(reinterpret_cast<const uint8_t*>(typeWord)) != STORAGE_FILE) return nullptr;
    auto* storage = new CVectorLayerStorageFile;
    storage->ReadFromClipboardDescription(typeWord + 4);
    return storage;
}

// ---- CVectorLayerStorageFile --------------------------------------------------------------

CVectorLayerStorageFile::~CVectorLayerStorageFile() { Close(); }

void CVectorLayerStorageFile::SetRetryQuestion(RetryQuestion question) { g_retryQuestion = std::move(question); }

bool CVectorLayerStorageFile::AskRetry(const QString& path)
{
    if (g_retryQuestion) return g_retryQuestion(path);
    CGRString text(10129u);
    // Without the resource text the bare path is still shown, so the user can see which file is
    // held.
    const QString message = text.isEmpty() ? path : plat::Format(text, path);
    CGisMain* gis = CGisMain::GetGisMain();
    return plat::MessageBox(gis ? gis->GetMainWindow() : nullptr, message, QString(), plat::MB_RETRYCANCEL | plat::MB_ICONQUESTION) ==
           plat::IDRETRY;
}

CVectorLayerStorage* CVectorLayerStorageFile::CreateCopy() const
{
    // Open files and a database link stay with this storage: a copy is made of storages that
    // have neither, and sharing them would close or free them twice.
    auto* copy = new CVectorLayerStorageFile(m_path);
    copy->m_storageType = m_storageType;
    // With the opened mark and both sizes carried over, the copy can enter read or write mode on
    // its own handles without the layer being opened again. Its mode counts start at zero.
    copy->m_bOpened = m_bOpened;
    copy->m_mapFileSize = m_mapFileSize;
    copy->m_mapFileTime = m_mapFileTime;
    copy->m_tabFileSize = m_tabFileSize;
    copy->m_tabFileTime = m_tabFileTime;
    copy->m_indexHeader = m_indexHeader;
    copy->m_mapHeader = m_mapHeader;
    copy->m_tabHeader = m_tabHeader;
    copy->m_flags = m_flags;
    return copy;
}

int64_t CVectorLayerStorageFile::GetMapFileCreateTime() const { return FileTimeToInt64(m_mapHeader.GetCreateTime()); }
int64_t CVectorLayerStorageFile::GetTabFileCreateTime() const { return FileTimeToInt64(m_tabHeader.GetCreateTime()); }

// Returns the header's next object id, not the highest one in use. The geometry header wins when
// both files exist; -1 means that neither does.
int64_t CVectorLayerStorageFile::GetMaxObjectId() const
{
    if (HasMap()) return m_mapHeader.GetNextObjectId();
    if (HasTab()) return m_tabHeader.GetNextObjectId();
    return -1;
}

// Drops the mappings before the files they were made from, and zeroes both counts whatever their
// values. A caller that wants reading to go on must save m_nReadMode first, as the write mode
// methods do.
void CVectorLayerStorageFile::Close()
{
    m_hMapMapping.reset();
    m_hTabMapping.reset();
    m_hIndexFile.Close();
    m_hMapFile.Close();
    m_hTabFile.Close();
    m_nWriteMode = 0;
    m_nReadMode = 0;
}

// Opens one existing file for reading and writing while others may only read it. Each round makes
// several attempts by itself; after that the user is asked, but only for errors that waiting can
// cure. Any other error, or a refusal, gives error 101.
CGisError* CVectorLayerStorageFile::OpenForWrite(plat::File& file, const QString& path, bool writeThrough)
{
    const uint32_t flags = writeThrough ? uint32_t(plat::kFileWriteThrough) : 0u;
    for (;;) {
        const plat::FileError e =
            file.OpenRetry(path, plat::kFileReadWrite, plat::kShareRead, plat::FileCreate::OpenExisting, flags, 3, 100);
        if (e == plat::FileError::None) return nullptr;
        if (!plat::IsRetryableOpenError(e) || !AskRetry(path)) break;
    }
    return CGisError::Error(101, u"CVectorLayerStorageFile::BeginWriteMode, %ls", path);
}

// Only the outermost call opens files. A nested one just raises the count, so its arguments have
// no effect and the files stay as the first call opened them. A temporary layer has no files and
// succeeds without being counted.
CGisError* CVectorLayerStorageFile::BeginWriteMode(bool noWriteThrough, bool withIndexFile)
{
    if (m_path.isEmpty()) return nullptr;
    if (m_nWriteMode) {
        ++m_nWriteMode;
        return nullptr;
    }
    if (!m_bOpened) return CGisError::Error(2, u"CVectorLayerStorageFile::BeginWriteMode, storage was not opened, %ls", m_path);
    // Close clears the read count, so it is held here and put back once the files are open for
    // writing. The handles opened for reading have to go, since they cannot write.
    const int readMode = m_nReadMode;
    Close();
    CGisError* e = nullptr;
    if (withIndexFile) e = OpenForWrite(m_hIndexFile, FilePath(kIndexExt), !noWriteThrough);
    // A zero size stands for a file the layer does not have; opening it would fail, because only
    // existing files are opened.
    if (!e && m_mapFileSize) e = OpenForWrite(m_hMapFile, FilePath(kMapExt), !noWriteThrough);
    if (!e && m_tabFileSize) e = OpenForWrite(m_hTabFile, FilePath(kTabExt), !noWriteThrough);
    if (e) {
        Close();
        return e;
    }
    m_nReadMode = readMode;
    m_nWriteMode = 1;
    return nullptr;
}

void CVectorLayerStorageFile::EndWriteMode()
{
    if (!m_nWriteMode) return;
    if (--m_nWriteMode) return;
    const int readMode = m_nReadMode;
    Close();
    // BeginReadMode opens the files read-only, maps them at their present sizes and leaves the
    // count at 1. The saved count then replaces it, so readers that began before the writing can
    // still make their matching EndReadMode calls.
    if (readMode && !BeginReadMode()) m_nReadMode = readMode;
}

// Opens and maps whatever is not open yet, then counts the caller. Handles already opened for
// writing are reused, so reading can begin inside write mode. When a step fails everything is
// closed and the count is not raised.
CGisError* CVectorLayerStorageFile::BeginReadMode()
{
    if (!m_bOpened) return CGisError::Error(2, u"CVectorLayerStorageFile::BeginReadMode, storage was not opened, %ls", m_path);
    if (m_path.isEmpty()) return nullptr;
    if (!m_hMapFile.IsOpen() && m_mapFileSize) {
        const QString path = FilePath(kMapExt);
        if (m_hMapFile.Open(path, plat::kFileRead, plat::kShareReadWrite, plat::FileCreate::OpenExisting) !=
            plat::FileError::None) {
            Close();
            return CGisError::Error(101, u"CVectorLayerStorageFile::BeginReadMode, %ls", path);
        }
    }
    if (!m_hTabFile.IsOpen() && m_tabFileSize) {
        const QString path = FilePath(kTabExt);
        if (m_hTabFile.Open(path, plat::kFileRead, plat::kShareReadWrite, plat::FileCreate::OpenExisting) !=
            plat::FileError::None) {
            Close();
            return CGisError::Error(101, u"CVectorLayerStorageFile::BeginReadMode, %ls", path);
        }
    }
    if (!m_hMapMapping && m_hMapFile.IsOpen()) {
        // The mapping covers the remembered size, not the length the file may have grown to since.
        m_hMapMapping = CFileMappingObject::Create(m_hMapFile.Fd(), m_mapFileSize);
        if (!m_hMapMapping) {
            Close();
            return CGisError::Error(1, u"CVectorLayerStorageFile::BeginReadMode, cannot create mapping for %ls",
                                    FilePath(kMapExt));
        }
    }
    if (!m_hTabMapping && m_hTabFile.IsOpen()) {
        m_hTabMapping = CFileMappingObject::Create(m_hTabFile.Fd(), m_tabFileSize);
        if (!m_hTabMapping) {
            Close();
            return CGisError::Error(1, u"CVectorLayerStorageFile::BeginReadMode, cannot create mapping for %ls",
                                    FilePath(kTabExt));
        }
    }
    ++m_nReadMode;
    return nullptr;
}

// The last reader drops the mappings. The files themselves stay open while write mode is on,
// because the writer uses the same handles. A call without a matching begin does nothing.
void CVectorLayerStorageFile::EndReadMode()
{
    if (!m_nReadMode) return;
    if (--m_nReadMode) return;
    m_hMapMapping.reset();
    m_hTabMapping.reset();
    if (!m_nWriteMode) Close();
}

// The handles are closed before the files are deleted. A temporary layer has no path, so nothing
// is deleted for it.
void CVectorLayerStorageFile::EraseSource()
{
    Close();
    if (m_path.isEmpty()) return;
    plat::DeleteFile(FilePath(kIndexExt));
    plat::DeleteFile(FilePath(kTabExt));
    plat::DeleteFile(FilePath(kMapExt));
}

// Three 4-byte words for total size, type and path length, then the UTF-16 path rounded up to a
// multiple of four. A path of 5 units takes 10 bytes, rounded to 12, so the block is 24 bytes
// long.
int CVectorLayerStorageFile::GetClipboardDescriptionSize() const { return 12 + int((m_path.size() * 2 + 3) & ~3); }

void CVectorLayerStorageFile::WriteClipboardDescription(char* out) const
{
    auto* p = reinterpret_cast<uint8_t*>(out);
    Put<uint32_t>(p, uint32_t(GetClipboardDescriptionSize()));
    Put<int32_t>(p + 4, m_storageType);
    Put<uint32_t>(p + 8, uint32_t(m_path.size() * 2));
    for (qsizetype i = 0; i < m_path.size(); ++i) Put<uint16_t>(p + 12 + 2 * i, m_path.at(i).unicode());
}

void CVectorLayerStorageFile::ReadFromClipboardDescription(const char* lengthWord)
{
    const auto* p = reinterpret_cast<const uint8_t*>(lengthWord);
    // The length word counts bytes, not characters: 10 gives a path of 5 units. The text begins 4
    // bytes past this word, at offset 12 of the whole description.
    const uint32_t bytes = Get<uint32_t>(p);
    QString path(qsizetype(bytes / 2), Qt::Uninitialized);
    for (qsizetype i = 0; i < path.size(); ++i) path[i] = QChar(Get<uint16_t>(p + 4 + 2 * i));
    m_path = path;
}

// Returns null both when no metadata can be loaded and when the root element has another name; in
// the latter case the tree is freed here.
_tagXMLNode* CVectorLayerStorageFile::LoadMetadata() const
{
    if (m_path.isEmpty()) return nullptr;
    _tagXMLNode* root = _tagXMLNode::LoadFromFile(FilePath(kMetadataExt));
    if (root && root->m_name != u"Metadata") {
        delete root;
        root = nullptr;
    }
    return root;
}

CGisError* CVectorLayerStorageFile::CheckForDatabase(_tagXMLNode* metadata, CVectorGeoLayer** layer)
{
    (void)layer;
    // Only metadata with a Database child is an obstacle, and the no-database flag lets even such
    // a layer pass as a plain file layer.
    if ((m_flags & FLAG_NO_DATABASE) || !metadata || !metadata->GetChild(u"Database")) return nullptr;
    // The database module is not part of this build.
    return CGisError::Error(8, u"%ls", CGisMain::kNoOracleText);
}

bool CVectorLayerStorageFile::isEqual(const CVectorLayerStorage* other) const
{
    const auto* file = dynamic_cast<const CVectorLayerStorageFile*>(other);
    // File names on Linux differ by letter case: two such paths are two layers.
    return file && file->m_path == m_path;
}

void CVectorLayerStorageFile::AppendXMLForReference(_tagXMLNode* node, SGisFrameXMLParams* params) const
{
    if (!node) return;
    node->AppendAttr(u"Type", u"File");
    QString path = m_path;
    const QString workspace = plat::FromStoredPath(WorkspacePath(params));
    const QString folder = plat::FolderOf(workspace);
    // A layer under the workspace's folder is stored relative to it, so both can be moved
    // together. With folder "/data/maps/" the path "/data/maps/roads" becomes "roads". The size
    // test keeps the stored name from coming out empty.
    if (plat::IsFullPath(workspace) && plat::IsFullPath(path) && !folder.isEmpty() && folder.size() < path.size() &&
        path.startsWith(folder))
        path = path.mid(folder.size());
    node->AppendChild(u"FileName", path);
}

CVectorLayerStorageFile* CVectorLayerStorageFile::CreateFromXML(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    if (!node) return nullptr;
    const QString* type = node->GetAttrValue(u"Type");
    if (!type || plat::CompareNoCase(*type, u"File") != 0) return nullptr;
    const QString* stored = node->GetChildValue(u"FileName");
    QString path = plat::FromStoredPath(stored ? *stored : QString());
    const QString workspace = plat::FromStoredPath(WorkspacePath(params));
    // The reverse of AppendXMLForReference: the folder text cut off there is put back in front. A
    // full path stays as stored, and an empty one stays empty so that it still means a temporary
    // layer.
    if (IsFilePathFull(workspace) && !IsFilePathFull(path) && !path.isEmpty()) path = plat::FolderOf(workspace) + path;
    return new CVectorLayerStorageFile(path);
}

CVectorLayerStorageFileDummy::~CVectorLayerStorageFileDummy() = default;

// A layer with a path is saved in place by the loader. A temporary one needs a name first, and is
// then saved into a new target storage built from the chosen path.
CGisError* CVectorLayerStorageFile::SaveLayer(CVectorGeoLayer* layer)
{
    if (!layer || layer->m_layerStorage != this)
        return CGisError::Error(3, u"CVectorLayerStorageFile::SaveLayer, layer has another storage");
    CGisMain* gis = layer->m_gisMain ? layer->m_gisMain : CGisMain::GetGisMain();
    auto* loader = gis ? dynamic_cast<CVectorLoader*>(gis->GetVectorLoader()) : nullptr;
    if (!loader) return CGisError::Error(2, u"CVectorLayerStorageFile::SaveLayer, no vector loader");
    if (!m_path.isEmpty()) return loader->SaveLayer(layer);
    const SYSTEMTIME t = plat::GetLocalTime();
    QString name = layer->m_name;
    name.replace(u' ', u'_');
    const QString defaultName = plat::Format(u"%s %04i-%02i-%02i %02i-%02i-%02i", name, int(t.wYear), int(t.wMonth),
                                             int(t.wDay), int(t.wHour), int(t.wMinute), int(t.wSecond));
    const QString chosen = AskSavePath(defaultName);
    // Cancelling is reported as error 6 without a log text, so the caller can tell it from a
    // finished save.
    if (chosen.isEmpty()) return CGisError::ErrorNoLogText(6, QString());
    QString base = plat::FromStoredPath(chosen);
    // The storage wants the base path without extension. The array size counts the terminating
    // zero, hence the minus one; a name typed without the extension is used as it is.
    if (base.endsWith(QString::fromUtf16(kIndexExt), Qt::CaseInsensitive)) base.chop(qsizetype(std::size(kIndexExt) - 1));
    CVectorLayerStorageFile target(base);
    target.m_mapHeader.SetNextObjectId(GetMaxObjectId());
    target.m_tabHeader.SetNextObjectId(GetMaxObjectId());
    return loader->SaveTemporaryLayer(layer, &target);
}

namespace {
CVectorLayerStorageFile::SavePathQuestion g_savePathQuestion;
}

void CVectorLayerStorageFile::SetSavePathQuestion(SavePathQuestion question) { g_savePathQuestion = std::move(question); }

QString CVectorLayerStorageFile::AskSavePath(const QString& defaultName)
{
    if (g_savePathQuestion) return g_savePathQuestion(defaultName);
    CGisMain* gis = CGisMain::GetGisMain();
    CGRString filter(10172u);
    QString qtFilter = filter.isEmpty() ? QStringLiteral("*.geoind") : QString(filter);
    // "Text|*.ext|..." resource filters become Qt's "Text (*.ext);;..." form.
    if (qtFilter.contains(u'|')) {
        // "Layers|*.geoind|" splits into two parts, the empty tail being skipped, and gives
        // "Layers (*.geoind)". The loop takes parts in pairs, so a text without a pattern is
        // dropped.
        const QStringList parts = qtFilter.split(u'|', Qt::SkipEmptyParts);
        QStringList items;
        for (qsizetype i = 0; i + 1 < parts.size(); i += 2) items << parts[i] + QStringLiteral(" (") + parts[i + 1] + u')';
        qtFilter = items.join(QStringLiteral(";;"));
    }
    QString path = QFileDialog::getSaveFileName(gis ? gis->GetMainWindow() : nullptr, QString(), defaultName + QStringLiteral(".geoind"),
                                                qtFilter);
    return path;
}
