// The engine clipboard: a stream of layer blocks under the engine's own MIME type, spilled into
// a file of the private temporary folder when it outgrows the stream buffer.
#include "core/clipboard/ClipboardState.h"
#include "core/undo/Undo.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/codec/RecordBytes.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorStoreHooks.h"
#include "platform/file/TempFiles.h"
#include "platform/ui/MessageBox.h"
#include "render/VectorRendererGDIPlus.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr const char16_t* kFormatName = u"VeltaClipboardFormatDemo";
// IsClipboardSpillPath repeats this prefix in its pattern. If the two differ, the reader rejects
// the engine's own spill files.
constexpr const char16_t* kSpillPrefix = u"gisClipboard";

uint32_t U32(const char* p)
{
    return recbytes::Get<uint32_t>(p);
}

// Null without a GUI application, for example under a plain QCoreApplication, where the Qt
// clipboard cannot be used. Callers treat that as no clipboard.
QClipboard* SystemClipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

// Thrown inside the paste when the stream is short or malformed.
struct SInvalidData {};

}  // namespace

// ---- Header ----------------------------------------------------------------------------------

bool CClipboardHeader::HasMagic() const
{
    return std::memcmp(m_magic, "GisClpbd", 8) == 0;
}

// Writes exactly kSize bytes at fixed offsets. FromBytes mirrors them, and ClipboardClose patches
// the total at offset 16 directly, so a changed layout must be changed in all three.
void CClipboardHeader::ToBytes(char* out) const
{
    std::memcpy(out, m_magic, 8);
    recbytes::Put<uint32_t>(out + 8, m_kind);
    recbytes::Put<uint32_t>(out + 12, m_flags);
    recbytes::Put<uint32_t>(out + 16, m_total);
}

// Only decodes; the caller must supply kSize bytes and check the magic and the total itself.
CClipboardHeader CClipboardHeader::FromBytes(const char* in)
{
    CClipboardHeader h;
    std::memcpy(h.m_magic, in, 8);
    h.m_kind = U32(in + 8);
    h.m_flags = U32(in + 12);
    h.m_total = U32(in + 16);
    return h;
}

// ---- Low-level stream ------------------------------------------------------------------------

QString CGisMain::ClipboardMimeType()
{
    return u"application/x-"_s + QString::fromUtf16(kFormatName);
}

bool CGisMain::IsClipboardFormatAvailable() const
{
    QClipboard* cb = SystemClipboard();
    const QMimeData* data = cb ? cb->mimeData() : nullptr;
    return data && data->hasFormat(ClipboardMimeType());
}

// Zero or a negative value restores the defaults of a 1 MiB step and 4 MiB capacity. An open
// stream is closed first, which publishes it if it was being written.
void CGisMain::SetClipboardBufferCapacity(int bytes)
{
    ClipboardClose();
    const int capacity = bytes > 0 ? bytes : SClipboardState::kInitial;
    // The buffer is destroyed and built again in place, because its step and initial size are
    // given to the constructor.
    m_clipboard->m_buffer.~CGrowBuffer();
    new (&m_clipboard->m_buffer) CGrowBuffer(bytes > 0 ? capacity : SClipboardState::kStep, capacity);
    m_clipboard->m_capacity = capacity;
}

// Accepts just a file directly in the private temporary folder, named with the prefix, four
// uppercase hex digits and .tmp, such as gisClipboard00FF.tmp. The reader needs this check because
// the path comes from the clipboard, which other programs can fill.
bool CGisMain::IsClipboardSpillPath(const QString& path)
{
    const QString folder = plat::GetPrivateTempFolder();
    if (folder.isEmpty() || !path.startsWith(folder)) return false;
    static const QRegularExpression name(u"^gisClipboard[0-9A-F]{4}\\.tmp$"_s);
    return name.match(QStringView(path).mid(folder.size())).hasMatch();
}

// Starts a new stream with its header. A stream still open is closed first, and the previous
// copy's spill file is deleted. Follow with ClipboardAddData calls and a ClipboardClose, which
// publishes the result.
CGisError* CGisMain::ClipboardOpenForWrite(int kind, int flags)
{
    ClipboardClose();
    if (!SystemClipboard()) return CGisError::Error(2, u"CGisMain::ClipboardOpenForWrite, cannot open clipboard");
    if (!m_clipboardSpillPath.isEmpty()) {
        plat::DeleteFile(m_clipboardSpillPath);
        m_clipboardSpillPath.clear();
    }
    SClipboardState& s = *m_clipboard;
    // Back to its own capacity: a large copy (or paste) does not keep its memory, and what
    // spills depends on this copy alone.
    s.m_buffer.ReduceSize(s.m_capacity);
    s.m_buffer.InitStream();
    s.m_spill.Close();
    // The mode is set before the header is added, since ClipboardAddData refuses other modes, and
    // is taken back if that fails.
    s.m_mode = 2;
    char* out = nullptr;
    if (CGisError* e = ClipboardAddData(CClipboardHeader::kSize, &out)) {
        s.m_mode = 0;
        return e;
    }
    // The total stays 0 here because the length is not known yet; ClipboardClose fills it in.
    CClipboardHeader h;
    h.m_kind = uint32_t(kind);
    h.m_flags = uint32_t(flags);
    h.ToBytes(out);
    return nullptr;
}

// Reserves size bytes at the end of the stream for the caller to fill. They must be filled before
// the next call, which may flush the buffer to the spill file.
CGisError* CGisMain::ClipboardAddData(int size, char** out)
{
    *out = nullptr;
    SClipboardState& s = *m_clipboard;
    if (s.m_mode != 2) return CGisError::Error(2, u"CGisMain::ClipboardAddData, clipboard was not open");
    // The spill file is made once per copy, at the first request that does not fit. With 4 bytes
    // free, a request for 12 creates it; later requests find it open.
    if (!s.m_spill.IsOpen() && s.m_buffer.GetCurrentSize() - s.m_buffer.GetCurrentDataSize() < size) {
        const QString folder = plat::GetPrivateTempFolder();
        plat::FileError fe = plat::FileError::None;
        // A fresh name per copy, made with O_EXCL: a reader never sees a file of an older copy.
        const QString path = folder.isEmpty() ? QString()
                                              : plat::CreateTempFile(folder, QString::fromUtf16(kSpillPrefix), &s.m_spill,
                                                                     plat::kFileReadWrite, plat::kShareRead, &fe);
        if (path.isEmpty())
            return CGisError::Error(104, u"CGisMain::ClipboardAddData, can't create clipboard file %s",
                                    folder + QString::fromUtf16(kSpillPrefix));
        m_clipboardSpillPath = path;
    }
    uint8_t* p = nullptr;
    // Without a spill file there is no handle to flush to, but the test above has then shown that
    // the request fits.
    const int fd = s.m_spill.IsOpen() ? s.m_spill.Fd() : CGrowBuffer::kInvalidHandle;
    if (CGisError* e = s.m_buffer.GetFreeSpaceAndFlush(fd, size, &p)) return e;
    *out = reinterpret_cast<char*>(p);
    return nullptr;
}

void CGisMain::ClipboardAddDataThrow(int size, char** out)
{
    if (CGisError* e = ClipboardAddData(size, out)) throw e;
}

// Ends either mode: reading just closes the spill file, writing puts the finished block on the
// system clipboard. A second call does nothing, as the mode is already 0.
void CGisMain::ClipboardClose()
{
    SClipboardState& s = *m_clipboard;
    const int mode = s.m_mode;
    s.m_mode = 0;
    if (mode == 1) {
        s.m_spill.Close();
        return;
    }
    if (mode != 2) return;
    QClipboard* cb = SystemClipboard();
    QByteArray block;
    if (!s.m_spill.IsOpen()) {
        const int length = s.m_buffer.GetCurrentDataSize();
        char* data = reinterpret_cast<char*>(s.m_buffer.GetBuffer());
        if (!data || length < CClipboardHeader::kSize) return;
        // Only now is the length known, so it is written into the header at the start of the
        // buffer.
        recbytes::Put<uint32_t>(data + 16, uint32_t(length));
        block = QByteArray(data, length);
    } else {
        // The header may have left the buffer with an earlier flush, so it is read back from the
        // file. In the file it keeps a total of 0 and no in-file flag, which ClipboardOpenForRead
        // checks.
        CGisError* e = s.m_buffer.Flush(s.m_spill.Fd());
        char head[CClipboardHeader::kSize];
        const bool ok = !e && s.m_spill.ReadExactAt(0, head, sizeof head);
        s.m_spill.Close();
        if (!ok) return;
        CClipboardHeader h = CClipboardHeader::FromBytes(head);
        h.m_flags |= CClipboardHeader::kFlagInFile;
        const QString& path = m_clipboardSpillPath;
        // The block holds the 20-byte header, two bytes per UTF-16 unit of the path and a two-byte
        // zero. A path of 50 units gives 122.
        h.m_total = uint32_t(22 + 2 * path.size());
        block.resize(qsizetype(h.m_total));
        h.ToBytes(block.data());
        for (qsizetype i = 0; i < path.size(); ++i) recbytes::Put<uint16_t>(block.data() + 20 + 2 * i, path.at(i).unicode());
        recbytes::Put<uint16_t>(block.data() + 20 + 2 * path.size(), 0);
    }
    if (!cb) return;
    // Formats already on the clipboard stay.
    auto* mime = new QMimeData;
    // Setting new data replaces everything on the clipboard, so the other formats are copied over.
    // The engine's own type is skipped because the new block takes its place.
    if (const QMimeData* old = cb->mimeData())
        for (const QString& f : old->formats())
            if (f != ClipboardMimeType()) mime->setData(f, old->data(f));
    mime->setData(ClipboardMimeType(), block);
    // The clipboard takes ownership of the data object.
    cb->setMimeData(mime);
}

// Opens the published block, from memory or from its spill file, and leaves the stream just after
// the header. The mode becomes reading only once all checks have passed.
CGisError* CGisMain::ClipboardOpenForRead(CClipboardHeader* header)
{
    ClipboardClose();
    QClipboard* cb = SystemClipboard();
    if (!cb) return CGisError::Error(2, u"CGisMain::ClipboardOpenForRead, cannot open clipboard");
    const QMimeData* mime = cb->mimeData();
    const QByteArray block = mime ? mime->data(ClipboardMimeType()) : QByteArray();
    if (block.size() < CClipboardHeader::kSize)
        return CGisError::Error(2, u"CGisMain::ClipboardOpenForRead, clipboard format is not available");
    auto invalid = [] { return CGisError::Error(2, u"CGisMain::ClipboardOpenForRead, invalid clipboard data"); };
    CClipboardHeader h = CClipboardHeader::FromBytes(block.constData());
    // The total may be smaller than the block, and the bytes beyond it are ignored; a larger one
    // would read past the end.
    if (!h.HasMagic() || h.m_total < uint32_t(CClipboardHeader::kSize) || h.m_total > uint64_t(block.size()))
        return invalid();
    SClipboardState& s = *m_clipboard;
    if (h.m_flags & CClipboardHeader::kFlagInFile) {
        // The path must end with its zero inside the block and name one of our spill files.
        const qsizetype units = (qsizetype(h.m_total) - CClipboardHeader::kSize) / 2;
        qsizetype end = -1;
        for (qsizetype i = 0; i < units; ++i)
            if (recbytes::Get<uint16_t>(block.constData() + 20 + 2 * i) == 0) {
                end = i;
                break;
            }
        // -1 means no zero was found and 0 means an empty path; neither names a file.
        if (end <= 0) return invalid();
        QString path(end, Qt::Uninitialized);
        for (qsizetype i = 0; i < end; ++i) path[i] = QChar(recbytes::Get<uint16_t>(block.constData() + 20 + 2 * i));
        if (!IsClipboardSpillPath(path)) return invalid();
        plat::File file;
        if (file.Open(path, plat::kFileRead, plat::kShareRead, plat::FileCreate::OpenExisting, plat::kFileNoFollow) !=
            plat::FileError::None)
            return invalid();
        char head[CClipboardHeader::kSize];
        const int64_t size = file.Size();
        if (size < CClipboardHeader::kSize || !file.ReadExactAt(0, head, sizeof head)) return invalid();
        const CClipboardHeader fh = CClipboardHeader::FromBytes(head);
        // The file must belong to this block: same kind, same flags apart from the in-file bit,
        // and the total of 0 left by the writer. Seeking to 0 lets the stream start at the header.
        if (!fh.HasMagic() || fh.m_kind != h.m_kind || fh.m_flags != (h.m_flags & ~CClipboardHeader::kFlagInFile) ||
            fh.m_total != 0 || file.Seek(0) != 0)
            return invalid();
        s.m_spill = std::move(file);
        s.m_buffer.InitReadStream(s.m_spill.Fd());
        s.m_length = size;
        // The caller sees the same flags for both ways of storage: 0x10001 becomes 1.
        h.m_flags &= ~CClipboardHeader::kFlagInFile;
    } else {
        s.m_buffer.InitReadStream(block.constData(), int(h.m_total));
        // If the buffer did not take over the whole block, this is reported as lack of memory.
        if (s.m_buffer.GetRemainingDataSize() != int(h.m_total)) return CGisError::OutOfMemory();
        s.m_length = h.m_total;
    }
    s.m_consumed = 0;
    s.m_mode = 1;
    if (header) *header = h;
    // Skips the header, so the next read and ClipboardRemaining begin at the first layer block.
    // This needs the mode and the counters set above.
    ClipboardGetData(CClipboardHeader::kSize);
    return nullptr;
}

// Bytes not yet consumed, or 0 unless the stream is open for reading. The paste checks sizes from
// the stream against it.
int64_t CGisMain::ClipboardRemaining() const
{
    const SClipboardState& s = *m_clipboard;
    return s.m_mode == 1 ? s.m_length - s.m_consumed : 0;
}

// Returns the next size bytes and moves past them, or null without moving if fewer remain. Data
// that spans a refill is assembled in m_assembly, so the pointer should not be kept beyond the
// next read.
const char* CGisMain::ClipboardGetData(int size)
{
    SClipboardState& s = *m_clipboard;
    if (s.m_mode != 1 || size < 0 || size > ClipboardRemaining()) return nullptr;
    const int fd = s.m_spill.IsOpen() ? s.m_spill.Fd() : CGrowBuffer::kInvalidHandle;
    const uint8_t* p = s.m_buffer.ReadData(fd, size, &s.m_assembly);
    if (p) s.m_consumed += size;
    return reinterpret_cast<const char*>(p);
}

// Looks ahead without counting the bytes as consumed, so the next ClipboardGetData returns the
// same ones.
const char* CGisMain::ClipboardGetDataNoAdvance(int size)
{
    SClipboardState& s = *m_clipboard;
    if (s.m_mode != 1 || size < 0 || size > ClipboardRemaining()) return nullptr;
    const int fd = s.m_spill.IsOpen() ? s.m_spill.Fd() : CGrowBuffer::kInvalidHandle;
    return reinterpret_cast<const char*>(s.m_buffer.ReadDataNoAdvance(fd, size));
}

// Closes before deleting, so the spill file is not open at that moment. A published block that
// names this file can no longer be opened afterwards.
void CGisMain::ReleaseClipboard()
{
    ClipboardClose();
    if (!m_clipboardSpillPath.isEmpty()) plat::DeleteFile(m_clipboardSpillPath);
    m_clipboardSpillPath.clear();
}
