/*
 * Turns catalog styles into flat little-endian records and back. A record is a common header with
 * two padded names, then the body of a symbol, fill pattern or line program. GetFileSize,
 * WriteToBuffer and ReadFromBuffer describe one layout in the same field order, so a field changed
 * in one must be changed in all three. A damaged body still leaves the cursor at the end given by
 * the size word, so the next record can be read. Vector objects inside symbols and fills go
 * through the installed CStyleObjectCodec.
 */
#include "render/styles/StyleCatalogElement.h"

#include "render/linestyle/LineProgram.h"

#include "foundation/error/GisError.h"
#include "platform/text/TextUtil.h"
#include "render/styles/StyleObjectCodec.h"
#include "render/styles/StyleRecordBytes.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <limits>

using namespace stylebytes;

namespace {

CGisError* TooShort(const char* who, uint32_t size)
{
    return CGisError::Error(100, u"%hs::ReadFromBuffer, record of %u bytes is damaged", who, size);
}

// Deletion goes through the codec because its ReadObject allocated the loaded objects. Emptying
// the list keeps a second call from deleting them again.
void DeleteObjects(std::vector<CVectorObject*>& objects)
{
    if (CStyleObjectCodec* codec = CStyleObjectCodec::Get())
        for (CVectorObject* o : objects) codec->DeleteObject(o);
    objects.clear();
}

// Must add up the same sizes that WriteObjects steps by. Without a codec it is 0, matching the
// zero object count that WriteToBuffer then stores.
int64_t ObjectsSize(const std::vector<CVectorObject*>& objects)
{
    int64_t n = 0;
    if (CStyleObjectCodec* codec = CStyleObjectCodec::Get())
        for (const CVectorObject* o : objects) n += codec->GetObjectSize(o);
    return n;
}

void WriteObjects(CWriter& w, const std::vector<CVectorObject*>& objects)
{
    CStyleObjectCodec* codec = CStyleObjectCodec::Get();
    if (!codec) return;
    for (const CVectorObject* o : objects) {
        const uint32_t size = codec->GetObjectSize(o);
        codec->WriteObject(o, w.m_cur, size);
        w.m_cur += size;
    }
}

// N object records, each advanced by its own size word; objects without primitives are dropped.
CGisError* ReadObjects(const char* who, CReader& r, uint32_t count, std::vector<CVectorObject*>& out)
{
    if (count == 0) return nullptr;
    CStyleObjectCodec* codec = CStyleObjectCodec::Get();
    if (!codec)
        return CGisError::Error(7, u"%hs::ReadFromBuffer, no object model to read %u objects", who, count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = 0;
        // The size word is checked before the codec sees it. With 40 bytes left in the element, a
        // size of 44 ends the read with an error, and so does a size of 4.
        if (!r.Has(8) || (size = qFromLittleEndian<uint32_t>(r.m_cur)) < 8 || !r.Has(size))
            return CGisError::Error(100, u"%hs::ReadFromBuffer, object record %u does not fit the element", who, i);
        CVectorObject* object = nullptr;
        // Objects read before a failure stay in the list; the element owns them and frees them on
        // Clear or destruction.
        if (CGisError* e = codec->ReadObject(r.m_cur, size, object)) return e;
        r.m_cur += size;
        if (object) out.push_back(object);
    }
    return nullptr;
}

}  // namespace

// ---- Base --------------------------------------------------------------------------------

int64_t CStyleCatalogElement::GetFileSize() const
{
    // HEADER_SIZE is the size and type words, two 16-byte GUIDs and two name lengths: 4 + 4 + 32 +
    // 8 = 48. A name of three UTF-16 units takes 6 bytes and adds 8 after padding.
    return HEADER_SIZE + Pad4(StringBytes(m_name)) + Pad4(StringBytes(m_catalogName));
}

void CStyleCatalogElement::Clear()
{
    m_name.clear();
    m_guid = GUID();
    m_catalogName.clear();
    m_catalogGuid = GUID();
    m_bad = false;
}

// On success the cursor is left at the body. On failure it is at elementEnd if the size word was
// usable, otherwise at end with elementEnd null, because the next record cannot be found.
CGisError* CStyleCatalogElement::ReadHeader(const char*& cursor, const char* end, const char*& elementEnd)
{
    CReader r{cursor, end};
    elementEnd = nullptr;
    uint32_t size = 0, type = 0;
    if (!r.U32(size) || !r.U32(type) || size < HEADER_SIZE || size > uint64_t(end - cursor)) {
        const int64_t left = end - cursor;
        cursor = end;
        return CGisError::Error(100, u"CStyleCatalogElement::ReadFromBuffer, invalid record size: %u, %I64i bytes left",
                                size, left);
    }
    // Counted from the start of the record: the reader has moved on by 8 bytes, cursor has not.
    elementEnd = cursor + size;
    if (type != uint32_t(m_type)) {
        cursor = elementEnd;
        return CGisError::Error(100, u"CStyleCatalogElement::ReadFromBuffer, invalid record type: %i, expected: %i",
                                int(type), int(m_type));
    }
    // From here reads stop at the end of the record, so a wrong name length cannot reach into the
    // next one. The four fixed reads need no check because size is at least HEADER_SIZE.
    r.m_end = elementEnd;
    uint32_t nameBytes = 0, catalogNameBytes = 0;
    r.Guid(m_guid);
    r.Guid(m_catalogGuid);
    r.U32(nameBytes);
    r.U32(catalogNameBytes);
    if (!r.String(nameBytes, m_name) || !r.String(catalogNameBytes, m_catalogName)) {
        cursor = elementEnd;
        return TooShort("CStyleCatalogElement", size);
    }
    // An element stored with a null GUID gets a new one, so two reads of such a record give
    // different GUIDs.
    if (plat::IsNullGuid(m_guid)) m_guid = plat::CreateGuid();
    cursor = r.m_cur;
    return nullptr;
}

CGisError* CStyleCatalogElement::ReadFromBuffer(const char*& cursor, const char* end)
{
    const char* elementEnd = nullptr;
    CGisError* e = ReadHeader(cursor, end, elementEnd);
    if (elementEnd) cursor = elementEnd;
    m_bad = e != nullptr;
    return e;
}

void CStyleCatalogElement::WriteHeader(char*& cursor) const
{
    CWriter w{cursor};
    // The virtual call gives the size of the whole record, body included, which ReadHeader later
    // uses to find its end.
    w.U32(uint32_t(GetFileSize()));
    w.U32(uint32_t(m_type));
    w.Guid(m_guid);
    w.Guid(m_catalogGuid);
    w.U32(uint32_t(StringBytes(m_name)));
    w.U32(uint32_t(StringBytes(m_catalogName)));
    w.String(m_name);
    w.String(m_catalogName);
    cursor = w.m_cur;
}

void CStyleCatalogElement::WriteToBuffer(char*& cursor) const { WriteHeader(cursor); }

// The copy shares no objects or image data with this element. The outcome of the read is left in
// the copy's m_bad.
void CStyleCatalogElement::CopyThroughBuffer(CStyleCatalogElement* copy) const
{
    QByteArray buffer(qsizetype(GetFileSize()), '\0');
    char* w = buffer.data();
    WriteToBuffer(w);
    const char* r = buffer.constData();
    // A copy of a bad element is bad too (its image fails again).
    copy->ReadFromBuffer(r, buffer.constData() + buffer.size());
}

// ---- Symbol ------------------------------------------------------------------------------

CStyleCatalogElementSymbol::~CStyleCatalogElementSymbol() { DeleteObjects(m_objects); }

void CStyleCatalogElementSymbol::Clear()
{
    CStyleCatalogElement::Clear();
    DeleteObjects(m_objects);
    m_image = QImage();
    m_imageBytes.clear();
    m_anchorX = m_anchorY = m_width = m_height = 0;
    m_reserved[0] = m_reserved[1] = 0;
    m_margins = SSymbolMargins();
}

int64_t CStyleCatalogElementSymbol::GetFileSize() const
{
    return CStyleCatalogElement::GetFileSize() + BODY_SIZE + ObjectsSize(m_objects) + Pad4(m_imageBytes.size());
}

CGisError* CStyleCatalogElementSymbol::ReadFromBuffer(const char*& cursor, const char* end)
{
    Clear();
    const char* start = cursor;
    const char* elementEnd = nullptr;
    CGisError* e = ReadHeader(cursor, end, elementEnd);
    if (!e) {
        CReader r{cursor, elementEnd};
        uint32_t count = 0, imageBytes = 0;
        if (!r.Has(BODY_SIZE)) {
            e = TooShort("CStyleCatalogElementSymbol", uint32_t(elementEnd - start));
        } else {
            r.F64(m_anchorX);
            r.F64(m_anchorY);
            r.F64(m_width);
            r.F64(m_height);
            r.F64(m_reserved[0]);
            r.F64(m_reserved[1]);
            r.U32(m_keyColor1);
            r.U32(m_keyColor2);
            r.U32(count);
            r.U32(imageBytes);
            e = ReadObjects("CStyleCatalogElementSymbol", r, count, m_objects);
            // Needs the anchor, frame size and objects, so it runs after all three are read. If an
            // object failed to read, the margins cover those before it.
            ComputeMargins();
            if (!e && !r.Bytes(imageBytes, m_imageBytes))
                e = CGisError::Error(100, u"CStyleCatalogElementSymbol::ReadFromBuffer, image of %u bytes does not fit the element",
                                     imageBytes);
            // A symbol without an image is valid, but CreateImageFromData reports empty input as
            // an error, hence the test. If decoding fails the encoded bytes remain and a later
            // write stores them again.
            if (!e && !m_imageBytes.isEmpty())
                e = CStyleCatalogElementFill::CFillImage::CreateImageFromData(m_image, m_imageBytes.constData(),
                                                                              int(m_imageBytes.size()));
        }
    }
    if (elementEnd) cursor = elementEnd;
    m_bad = e != nullptr;
    return e;
}

void CStyleCatalogElementSymbol::WriteToBuffer(char*& cursor) const
{
    WriteHeader(cursor);
    CWriter w{cursor};
    w.F64(m_anchorX);
    w.F64(m_anchorY);
    w.F64(m_width);
    w.F64(m_height);
    w.F64(m_reserved[0]);
    w.F64(m_reserved[1]);
    w.U32(m_keyColor1);
    w.U32(m_keyColor2);
    // Without a codec WriteObjects writes nothing, so the count must be 0 too, or a reader would
    // take the image bytes for objects.
    w.U32(uint32_t(CStyleObjectCodec::Get() ? m_objects.size() : 0));
    w.U32(uint32_t(m_imageBytes.size()));
    WriteObjects(w, m_objects);
    w.Bytes(m_imageBytes);
    cursor = w.m_cur;
}

CStyleCatalogElement* CStyleCatalogElementSymbol::CreateCopy() const
{
    auto* copy = new CStyleCatalogElementSymbol;
    CopyThroughBuffer(copy);
    return copy;
}

// Must be called again when objects, anchor or frame size change; AddObject does not do it. Each
// margin is twice the reach from the anchor plus a fifth of the largest reach, divided by the
// frame size. With the anchor at (5, 5), a 20 by 20 frame and one box from (3, 4) to (9, 7), the
// reaches are right 4, up 2, left 2 and down 1, and m is 0.8, giving 0.44, 0.24, 0.24 and 0.14.
void CStyleCatalogElementSymbol::ComputeMargins()
{
    m_margins = SSymbolMargins();
    CStyleObjectCodec* codec = CStyleObjectCodec::Get();
    if (m_objects.empty() || !codec) return;
    // Starting from the anchor keeps all four reaches at zero or more, even when the objects lie
    // wholly to one side of it.
    double minX = m_anchorX, minY = m_anchorY, maxX = m_anchorX, maxY = m_anchorY;
    for (const CVectorObject* o : m_objects) {
        C2DPoint lo, hi;
        if (!codec->GetObjectBox(o, lo, hi)) continue;
        minX = std::min(minX, lo.x);
        minY = std::min(minY, lo.y);
        maxX = std::max(maxX, hi.x);
        maxY = std::max(maxY, hi.y);
    }
    const double right = maxX - m_anchorX, up = maxY - m_anchorY;
    const double left = m_anchorX - minX, down = m_anchorY - minY;
    const double m = 0.2 * std::max(std::max(right, up), std::max(left, down));
    auto clamp = [](double v) { return v > 0 ? (v < 1 ? v : 1.0) : 0.0; };
    // A zero frame size gives infinities (clamped to 1) or NaN (clamped to 0).
    m_margins.m_right = clamp((2 * right + m) / m_width);
    m_margins.m_up = clamp((2 * up + m) / m_height);
    m_margins.m_left = clamp((2 * left + m) / m_width);
    m_margins.m_down = clamp((2 * down + m) / m_height);
}

// ---- Fill --------------------------------------------------------------------------------

CStyleCatalogElementFill::CFillImage& CStyleCatalogElementFill::CFillImage::operator=(const CFillImage& other)
{
    if (this != &other) {
        m_resolution = other.m_resolution;
        SetData(other.m_bytes);
    }
    return *this;
}

CGisError* CStyleCatalogElementFill::CFillImage::SetData(const QByteArray& bytes)
{
    m_bytes = bytes;
    // The old picture is dropped first, so it cannot outlive its bytes when the new ones are empty
    // or fail to decode.
    m_image = QImage();
    if (bytes.isEmpty()) return nullptr;
    return CreateImageFromData(m_image, bytes.constData(), int(bytes.size()));
}

CGisError* CStyleCatalogElementFill::CFillImage::CreateImageFromData(QImage& out, const void* bytes, int length)
{
    out = QImage();
    if (!bytes || length <= 0)
        return CGisError::Error(2, u"CStyleCatalogElementFill::CFillImage::CreateImageFromData, cannot write to the stream %u bytes",
                                unsigned(length < 0 ? 0 : length));
    // fromRawData wraps the caller's bytes without copying them, so they must stay valid until the
    // read below is done.
    QByteArray data = QByteArray::fromRawData(static_cast<const char*>(bytes), length);
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    QImageReader reader(&stream);
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        // The status GDI+ reports for bytes it cannot decode (InvalidParameter).
        return CGisError::Error(2, u"CStyleCatalogElementFill::CFillImage::CreateImageFromData, cannot load image from the stream, %i",
                                2);
    }
    // The result is handed over only after a full success; after a failure the caller's image is
    // null.
    out = image;
    return nullptr;
}

CStyleCatalogElementFill::~CStyleCatalogElementFill() { DeleteObjects(m_objects); }

void CStyleCatalogElementFill::ClearGraphicsCache()
{
    // Brush and key are reset together, as a key left alone would describe a brush that is gone.
    m_cachedBrush.reset();
    m_cachedKey = 0;
}

void CStyleCatalogElementFill::Clear()
{
    CStyleCatalogElement::Clear();
    DeleteObjects(m_objects);
    m_reserved[0] = m_reserved[1] = 0;
    ClearGraphicsCache();
    m_image.reset();
}

int64_t CStyleCatalogElementFill::GetFileSize() const
{
    int64_t n = CStyleCatalogElement::GetFileSize() + BODY_SIZE + ObjectsSize(m_objects);
    // The 16 fixed bytes are the part size, the resolution and the image length: 4 + 8 + 4. An
    // image of 10 bytes makes a part of 16 + 12 = 28.
    if (m_image) n += 16 + Pad4(m_image->m_bytes.size());
    return n;
}

CGisError* CStyleCatalogElementFill::ReadFromBuffer(const char*& cursor, const char* end)
{
    Clear();
    const char* elementEnd = nullptr;
    const char* start = cursor;
    CGisError* e = ReadHeader(cursor, end, elementEnd);
    if (!e) {
        CReader r{cursor, elementEnd};
        uint32_t count = 0, hasImage = 0;
        if (!r.Has(BODY_SIZE)) {
            e = TooShort("CStyleCatalogElementFill", uint32_t(elementEnd - start));
        } else {
            r.U32(m_keyColor1);
            r.U32(m_keyColor2);
            r.F64(m_reserved[0]);
            r.F64(m_reserved[1]);
            r.U32(count);
            r.U32(hasImage);
            e = ReadObjects("CStyleCatalogElementFill", r, count, m_objects);
            if (!e && hasImage) {
                uint32_t partSize = 0, imageBytes = 0;
                double resolution = 96;
                QByteArray bytes;
                // The conditions run in stored order, each read moving the reader on. The data
                // length comes from imageBytes; partSize only has to cover the 16 fixed bytes.
                if (!r.U32(partSize) || partSize < 16 || !r.F64(resolution) || !r.U32(imageBytes) ||
                    !r.Bytes(imageBytes, bytes)) {
                    e = CGisError::Error(100, u"CStyleCatalogElementFill::ReadFromBuffer, image part of %u bytes does not fit the element",
                                         partSize);
                } else {
                    m_image = std::make_unique<CFillImage>();
                    m_image->m_resolution = resolution;
                    // The bytes stay with a bad element, so that writing it back loses nothing.
                    e = m_image->SetData(bytes);
                }
            }
        }
    }
    if (elementEnd) cursor = elementEnd;
    m_bad = e != nullptr;
    return e;
}

void CStyleCatalogElementFill::WriteToBuffer(char*& cursor) const
{
    WriteHeader(cursor);
    CWriter w{cursor};
    w.U32(m_keyColor1);
    w.U32(m_keyColor2);
    w.F64(m_reserved[0]);
    w.F64(m_reserved[1]);
    w.U32(uint32_t(CStyleObjectCodec::Get() ? m_objects.size() : 0));
    // The flag and the part below both depend on m_image alone, so an image without bytes still
    // gets its 16-byte part.
    w.U32(m_image ? 1 : 0);
    WriteObjects(w, m_objects);
    if (m_image) {
        w.U32(uint32_t(Pad4(m_image->m_bytes.size()) + 16));
        w.F64(m_image->m_resolution);
        w.U32(uint32_t(m_image->m_bytes.size()));
        w.Bytes(m_image->m_bytes);
    }
    cursor = w.m_cur;
}

CStyleCatalogElement* CStyleCatalogElementFill::CreateCopy() const
{
    auto* copy = new CStyleCatalogElementFill;
    CopyThroughBuffer(copy);
    return copy;
}

// ---- Line --------------------------------------------------------------------------------

void CStyleCatalogElementLine::Clear()
{
    CStyleCatalogElement::Clear();
    m_minWidth = 0;
    m_program.clear();
    m_source.clear();
}

int64_t CStyleCatalogElementLine::GetFileSize() const
{
    // BODY_SIZE is the width and two length words: 8 + 4 + 4 = 16. The program is added without
    // padding, so its length must be a multiple of 4: 6 bytes would count as 6 here but be written
    // as 8.
    return CStyleCatalogElement::GetFileSize() + BODY_SIZE + m_program.size() + Pad4(StringBytes(m_source));
}

CGisError* CStyleCatalogElementLine::ReadFromBuffer(const char*& cursor, const char* end)
{
    Clear();
    const char* start = cursor;
    const char* elementEnd = nullptr;
    CGisError* e = ReadHeader(cursor, end, elementEnd);
    if (!e) {
        CReader r{cursor, elementEnd};
        uint32_t programBytes = 0;
        // The interpreter reads whole words: a program of another length is refused.
        if (!r.F64(m_minWidth) || !r.U32(programBytes) || (programBytes & 3) != 0 || !r.Bytes(programBytes, m_program)) {
            m_program.clear();
            e = TooShort("CStyleCatalogElementLine", uint32_t(elementEnd - start));
        } else if (r.Left() > 0) {
            // A record may end right after the program; m_source then stays empty.
            uint32_t sourceBytes = 0;
            if (!r.U32(sourceBytes) || !r.String(sourceBytes, m_source))
                e = TooShort("CStyleCatalogElementLine", uint32_t(elementEnd - start));
        }
    }
    if (elementEnd) cursor = elementEnd;
    m_bad = e != nullptr;
    // A program from another source that would not run safely keeps its bytes and draws plain.
    QString reason;
    // Failing this check is not a read error: m_bad stays false and null is returned.
    if (!e && !m_program.isEmpty() && !linestyle::CheckProgram(m_program, &reason)) {
        // The log line must not replace an error the catalog reader still holds.
        CGisError* shared = CGisError::GetGisError();
        // The values are copied out because Info may write into this same shared object.
        const int code = shared ? shared->m_code : 0;
        const QString text = shared ? shared->m_text : QString();
        CGisError::Info(u"CStyleCatalogElementLine::ReadFromBuffer, line style \"%s\" drawn plain: %s", m_name, reason);
        if (shared) {
            shared->m_code = code;
            shared->m_text = text;
        }
    }
    return e;
}

void CStyleCatalogElementLine::WriteToBuffer(char*& cursor) const
{
    WriteHeader(cursor);
    CWriter w{cursor};
    w.F64(m_minWidth);
    w.U32(uint32_t(m_program.size()));
    w.Bytes(m_program);
    // The length word is written even for an empty source, so a record read without one is written
    // 4 bytes longer.
    w.U32(uint32_t(StringBytes(m_source)));
    w.String(m_source);
    cursor = w.m_cur;
}
