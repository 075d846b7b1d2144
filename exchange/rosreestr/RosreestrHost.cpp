// The engine's side of the cadastral import: documents and archives, one worker run per
// document, and the objects it sends turned into objects of the target layer.
#include "core/GisMain.h"
#include "core/undo/Undo.h"
#include "exchange/rosreestr/ImportFromTxtDlg.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/error/GisError.h"
#include "foundation/zip/ZIPService.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorLoader.h"
#include "platform/file/File.h"
#include "platform/proc/Process.h"
#include "platform/text/Format.h"
#include "tools/cadastreload/RosreestrChannel.h"
#include "tools/cadastreload/RosreestrFile.h"
#include "tools/cadastreload/RosreestrIO.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// Each read unpacks up to 106496 bytes of an archive entry. The buffer is allocated at the first
// entry that needs it and then reused, also by nested archives.
constexpr int kCopyBufferSize = 0x1A000;
// Identifiers are taken from the loader 50 at a time, so a long import asks for them once per 50
// inserted objects.
constexpr int64_t kUidBatch = 50;
const QString kWorkerName = u"cadastreload64"_s;

// Gives the extension with its dot in lower case, or an empty string when the last dot stands
// before the last slash: "x/Doc.XML" gives ".xml", "a.b/c" gives nothing.
QString extensionOf(const QString& path)
{
    const int slash = int(path.lastIndexOf(u'/'));
    const int dot = int(path.lastIndexOf(u'.'));
    return dot > slash ? path.mid(dot).toLower() : QString();
}

}  // namespace

// Rebuilds a received object as a vector object inside value, without a projection and filled with
// the object's colour. The value may be used only when null is returned.
CGisError* SRosreestrObject::ToValue(CValue* value) const
{
    value->Free();
    const CGeoProjectionNamed none;
    CVectorObjectStyle style;
    style.m_fillForeground = m_color;
    style.m_fillBackground = 0;
    style.m_fillType = 1;
    style.m_fillValue = 0;
    // One empty primitive per received one is asked for up front, because the loop below fills
    // object->m_primitives by index.
    if (CGisError* e = value->objCreateEmptyPrimitives(int(m_primitives.size()), &none, &style)) return e;
    CVectorObject* object = value->objGetVectorObject();
    if (!object) return CGisError::Error(2, u"SRosreestrObject::ToValue, no object");
    for (size_t i = 0; i < m_primitives.size(); ++i) {
        const SPrimitive& from = m_primitives[i];
        CVectorPrimitive& to = object->m_primitives[i];
        // The point loop writes m_points by index and relies on this call having made room for
        // that many points.
        to.Initialize(from.m_type, int(from.m_points.size()), int(from.m_parts.size()));
        to.m_partSizes.assign(from.m_parts.begin(), from.m_parts.end());
        for (size_t k = 0; k < from.m_points.size(); ++k) {
            to.m_points[k].x = from.m_points[k].x;
            to.m_points[k].y = from.m_points[k].y;
            to.m_points[k].z = 0;
            to.m_points[k].value = 0;
        }
    }
    return nullptr;
}

// The log line is headed by m_displayName, so that member has to name the right document whenever
// this is called.
void CRosreestrFile::writeLog(const QString& message)
{
    if (m_dialog) m_dialog->WriteToLog(m_displayName, message);
}

// Imports one document or archive. An .xml goes to RunWorker; a .zip is unpacked entry by entry,
// and each usable entry comes back here by recursion. displayPath is the name shown in the log and
// decides the type, while realPath says where the bytes lie. The layer and undo target are kept in
// members because AddObject needs them while the worker runs.
void CRosreestrFile::ImportFile(const QString& displayPath, CVectorGeoLayer* layer, CUndoInstance* undo,
                                const QString& realPath, int depth)
{
    if (!TemplateTree()) return;
    m_displayName = displayPath;
    m_layer = layer;
    m_undo = undo;
    QString path = realPath;
    // An empty realPath marks a top-level call. Identifiers left from an earlier call may have
    // been reserved for another layer, so they are dropped; nested calls go on using the current
    // batch.
    if (path.isEmpty()) {
        m_uidsLeft = 0;
        path = displayPath;
    }
    // The type is judged by the displayed name, since realPath may be a temporary copy made
    // without the entry's name.
    const QString extension = extensionOf(displayPath);
    if (extension == u".xml"_s) {
        const QString result = RunWorker(path);
        m_displayName = displayPath;
        writeLog(result);
        return;
    }
    if (extension != u".zip"_s) {
        writeLog(u"некорректное расширение"_s);
        return;
    }
    unzFile zip = CZIP_Service::unzOpen(path);
    if (!zip) {
        writeLog(u"ошибка открытия архива"_s);
        return;
    }
    QString temp;
    // Nested calls replace m_displayName, so a message about this archive first puts its own path
    // back.
    auto logArchive = [&](const QString& text) {
        m_displayName = displayPath;
        writeLog(text);
    };
    for (int r = CZIP_Service::unzGoToFirstFile(zip); r == UNZ_OK; r = CZIP_Service::unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        QString name;
        if (CZIP_Service::unzGetCurrentFileInfo(zip, &info, name) != UNZ_OK) {
            logArchive(u"ошибка работы с архивом"_s);
            break;
        }
        const QString entryExtension = extensionOf(name);
        if (entryExtension != u".xml"_s && entryExtension != u".zip"_s) continue;
        // Entries lie one level deeper than their archive. At the depth limit each .xml or .zip
        // entry is logged and skipped, which bounds the recursion for archives packed inside
        // archives.
        if (depth + 1 > kMaxArchiveDepth) {
            logArchive(u"ошибка работы с архивом"_s);
            continue;
        }
        if (m_copyBuffer.empty()) m_copyBuffer.resize(kCopyBufferSize);
        plat::File file;
        // Entry names never become paths: the copy goes to a fresh temporary file.
        temp = CGisMain::GetTempFileNameW(u"unz_"_s, &file, plat::kFileReadWrite, plat::kShareRead);
        if (temp.isEmpty()) {
            logArchive(u"ошибка создания временного файла"_s);
            break;
        }
        // The temporary file already exists at this point, so a failed open has to close and
        // delete it before the loop is left.
        if (CZIP_Service::unzOpenCurrentFile(zip) != UNZ_OK) {
            file.Close();
            QFile::remove(temp);
            temp.clear();
            logArchive(u"ошибка работы с архивом"_s);
            break;
        }
        QString error;
        uint64_t copied = 0;
        for (;;) {
            const int n = CZIP_Service::unzReadCurrentFile(zip, m_copyBuffer.data(), unsigned(m_copyBuffer.size()));
            if (n < 0) {
                error = u"ошибка работы с архивом"_s;
                break;
            }
            if (n == 0) break;
            if (file.Write(m_copyBuffer.data(), n) != n) {
                error = u"ошибка записи во временный файл"_s;
                break;
            }
            copied += uint64_t(n);
        }
        // The number of bytes written must equal the size the archive declares: 900 bytes of a
        // declared 1000 is an error, and the copy is not imported.
        if (error.isEmpty() && copied != info.uncompressed_size) error = u"ошибка работы с архивом"_s;
        // In minizip, closing an entry is what reports a checksum mismatch, so this result counts
        // too. An earlier error keeps its own text.
        if (CZIP_Service::unzCloseCurrentFile(zip) != UNZ_OK && error.isEmpty()) error = u"ошибка работы с архивом"_s;
        file.Close();
        // The copy is closed before it is opened again by the worker or as a nested archive. Names
        // add up on the way down, as in "a.zip/b.zip/c.xml". The nested call may overwrite
        // m_copyBuffer, which does no harm because this entry is already copied in full.
        if (error.isEmpty()) ImportFile(displayPath + u'/' + name, layer, undo, temp, depth + 1);
        else logArchive(error);
        QFile::remove(temp);
        temp.clear();
    }
    if (!temp.isEmpty()) QFile::remove(temp);
    CZIP_Service::unzClose(zip);
    m_displayName = displayPath;
}

// Runs one worker process on one document and returns the text for the log, "OK" or the reason of
// the failure. The channel is set up first because its names go on the worker's command line; then
// messages are read until the final one, an error, a cancel or the worker's end. Objects inserted
// before a failure are not taken back here.
QString CRosreestrFile::RunWorker(const QString& documentPath)
{
    const QString program = m_workerProgram.isEmpty() ? CGisMain::GetMapcorePath() + kWorkerName : m_workerProgram;
    CRosreestrIO io;
    QString readEvent, writeEvent, pipe;
    QString result = io.InitServer(&readEvent, &writeEvent, &pipe);
    if (!result.isEmpty()) return result;
    auto cancelled = [this] { return m_busy && m_busy->IsCancelled(); };
    io.SetCancelCheck(cancelled);
    plat::Process worker;
    plat::ProcessOptions options;  // standard streams on /dev/null, nothing else inherited
    if (!worker.Start({program, readEvent, writeEvent, pipe, TemplatePath(), documentPath}, options))
        return plat::Format(u"Ошибка запуска %s", kWorkerName);
    const QString cancelledText = u"Процесс был прерван"_s;
    const QString unexpected = plat::Format(u"Неожиданное завершение %s", kWorkerName);
    // Common exit for failures after the start: the worker is stopped if it still runs, the
    // channel is closed, and the text is passed through to the caller.
    auto finish = [&](const QString& text) {
        if (worker.IsRunning()) worker.Terminate(0xFFFFFFFFu);
        io.Close();
        return text;
    };
    // After every slice without news: the cancel and the worker's end.
    auto slice = [&]() -> QString {
        // The cancel is tested first, so a run the user stopped is not reported as an unexpected
        // end.
        if (cancelled()) return cancelledText;
        if (!worker.IsRunning()) return unexpected;
        return QString();
    };
    result = io.IsConnected(worker.Pid(), slice);
    if (!result.isEmpty()) return finish(result);
    for (;;) {
        int32_t code = -1;
        QByteArray payload;
        // Result 3 ends the run. Results 1 and 2 bring no message and are retried while the worker
        // is alive. Otherwise code and payload hold a message.
        const int got = io.Receive(&code, &payload);
        // Tested even when a message has just arrived, so an object received after the cancel is
        // not inserted.
        if (cancelled()) return finish(cancelledText);
        if (got == 3) return finish(u"Ошибка восстановления объекта"_s);
        if (got == 1) {
            if (worker.IsRunning()) continue;
            return finish(unexpected);
        }
        if (got == 2) {
            // A channel that keeps failing while the worker is gone ends like a silent end.
            if (!worker.IsRunning()) return finish(unexpected);
            continue;
        }
        if (code == rosreestr::kMsgFinished) break;
        if (code == rosreestr::kMsgObject) {
            SRosreestrObject object;
            if (!object.Deserialize(payload.constData(), payload.size()))
                return finish(u"Ошибка восстановления объекта"_s);
            AddObject(object);
        } else if (code == rosreestr::kMsgError) {
            // The error payload is a little-endian 32-bit count followed by that many UTF-16
            // units. Bytes 03 00 00 00 give n = 3, which needs at least 4 + 6 = 10 bytes. A
            // payload under 4 bytes or an empty text is ignored and reading goes on.
            if (payload.size() < 4) continue;
            int32_t n = 0;
            for (int i = 0; i < 4; ++i) n |= int32_t(uint32_t(uchar(payload[i])) << (8 * i));
            // The size is computed in 64 bits, so a huge count cannot wrap around and pass the
            // test.
            if (n < 0 || int64_t(payload.size()) < 4 + 2 * int64_t(n))
                return finish(u"Ошибка восстановления объекта"_s);
            const QString text(reinterpret_cast<const QChar*>(payload.constData() + 4), n);
            if (!text.isEmpty()) return finish(text);
        }
    }
    // The worker ends by itself after its final message.
    io.Close();
    worker.Wait(5000);
    if (worker.IsRunning()) worker.Terminate(0xFFFFFFFFu);
    return u"OK"_s;
}

// Inserts value as a new object of the layer and returns its index entry, or null when there is no
// layer, no identifier, nothing to store, or the insert fails. An identifier is used up only by a
// successful insert.
CVectorObjIndex* CRosreestrFile::InsertObject(CValue* value)
{
    if (!m_layer) return nullptr;
    if (m_uidsLeft == 0) {
        CVectorLoaderBase* loader = m_gis ? m_gis->GetVectorLoader() : nullptr;
        if (!loader || loader->GetNewObjectUID(m_layer, &m_nextUid, kUidBatch)) return nullptr;
        m_uidsLeft = kUidBatch;
    }
    const bool hasColumns = m_layer->m_attrDescription.GetFieldsCount() > 0;
    // Joins the type bits of all primitives; zero means there is no geometry. Such an object still
    // becomes a row if the layer has columns, and is refused if it has none.
    int kinds = 0;
    if (const CVectorObject* object = value ? value->objGetVectorObject() : nullptr)
        for (const CVectorPrimitive& p : object->m_primitives) kinds |= p.m_type;
    if (kinds == 0 && !hasColumns) return nullptr;
    CVectorObjIndex* entry = nullptr;
    if (m_layer->InsertGeoObject(kinds ? value : nullptr, hasColumns, nullptr, &entry, m_nextUid) || !entry)
        return nullptr;
    ++m_nextUid;
    --m_uidsLeft;
    return entry;
}

// Turns one received object into a layer object: geometry first, then the attributes, then the
// undo record. An object that cannot be converted or inserted is skipped and the run goes on.
void CRosreestrFile::AddObject(const SRosreestrObject& object)
{
    CValue value;
    if (object.ToValue(&value)) return;
    CVectorObjIndex* entry = InsertObject(&value);
    if (!entry) return;
    const std::vector<SLayerField>& fields = LayerStructure();
    // Attributes are matched to fields by position. A source field takes the document's displayed
    // name instead, but still occupies its index. A missing trailing attribute becomes empty text,
    // and a field whose column the layer lacks is passed over.
    for (size_t i = 0; i < fields.size(); ++i) {
        const QString text = fields[i].m_source ? m_displayName
                             : i < object.m_attributes.size() ? object.m_attributes[i] : QString();
        const int column = m_layer->GetAttrColumnNumberByName(fields[i].m_name);
        if (column < 0) continue;
        m_layer->AttrSetAsString(entry, column, text, nullptr, nullptr);
    }
    if (!m_undo) return;
    // Bit 1 stands for the map part and bit 2 for the tab part, each set when the part has a
    // stored position or is in memory; an object with both gives 3. This comes after the
    // attributes are written, so the undo record sees the finished object.
    const int parts = (entry->m_mapPosition != 0 || (entry->m_flags & VOI_MAP_LOADED) ? 1 : 0) |
                      (entry->m_tabPosition != 0 || (entry->m_flags & VOI_TAB_LOADED) ? 2 : 0);
    if (!parts || m_layer->LoadObject(entry, parts) || !entry->m_object) return;
    m_undo->AddEntireObjectAfterCreate(entry->m_object, parts, m_layer, nullptr);
}
