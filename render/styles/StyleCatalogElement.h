// The three kinds of catalog styles: point symbols, fill patterns and line-style programs.
// Each reads and writes its own element record; the catalog strings them together.
#pragma once
#include "model/primitives/VectorPrimitive.h"
#include "platform/win/WinTypes.h"

#include <QBrush>
#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CGisError;
class CVectorObject;

class CStyleCatalogElement {
public:
    enum : int32_t { TYPE_SYMBOL = 1, TYPE_FILL = 2, TYPE_LINE = 3 };
    enum { HEADER_SIZE = 48 };

    // Names may hold "/"-separated group paths.
    QString m_name;
    GUID m_guid;
    QString m_catalogName;
    GUID m_catalogGuid;
    int32_t m_type;
    // Set when the element's record could not be read whole; the element keeps its place so
    // that the indices objects refer to stay valid.
    bool m_bad = false;

    virtual ~CStyleCatalogElement() = default;
    // Bytes of the element record.
    virtual int64_t GetFileSize() const;
    // Reads one element record that must lie within [cursor, end); the cursor ends after the
    // part read. The element is marked bad when an error is returned.
    virtual CGisError* ReadFromBuffer(const char*& cursor, const char* end);
    // Writes exactly GetFileSize() bytes.
    virtual void WriteToBuffer(char*& cursor) const;
    virtual void ClearGraphicsCache() = 0;
    virtual void Clear();
    virtual CStyleCatalogElement* CreateCopy() const = 0;

protected:
    explicit CStyleCatalogElement(int32_t type) : m_type(type) {}
    CStyleCatalogElement(const CStyleCatalogElement&) = default;
    CStyleCatalogElement& operator=(const CStyleCatalogElement&) = default;

    // The header and the two names; `elementEnd` gets the end of the record by its size word.
    CGisError* ReadHeader(const char*& cursor, const char* end, const char*& elementEnd);
    void WriteHeader(char*& cursor) const;
    // Writes into a temporary buffer and reads it into `copy` (images decoded afresh).
    void CopyThroughBuffer(CStyleCatalogElement* copy) const;
};

class CStyleCatalogElementSymbol : public CStyleCatalogElement {
public:
    enum { BODY_SIZE = 64 };

    std::vector<CVectorObject*> m_objects;  // owned, in symbol coordinates
    QImage m_image;                          // decoded image, null when none
    QByteArray m_imageBytes;                 // encoded image
    double m_anchorX = 0, m_anchorY = 0;
    double m_width = 0, m_height = 0;
    double m_reserved[2] = {0, 0};
    // In memory only, from the objects (ComputeMargins).
    SSymbolMargins m_margins;
    // Replaced by the object's point colours when drawn.
    uint32_t m_keyColor1 = 0, m_keyColor2 = 0;

    CStyleCatalogElementSymbol() : CStyleCatalogElement(TYPE_SYMBOL) {}
    ~CStyleCatalogElementSymbol() override;
    CStyleCatalogElementSymbol(const CStyleCatalogElementSymbol&) = delete;
    CStyleCatalogElementSymbol& operator=(const CStyleCatalogElementSymbol&) = delete;

    int64_t GetFileSize() const override;
    CGisError* ReadFromBuffer(const char*& cursor, const char* end) override;
    void WriteToBuffer(char*& cursor) const override;
    void ClearGraphicsCache() override {}
    void Clear() override;
    CStyleCatalogElement* CreateCopy() const override;

    // Extent around the anchor as fractions of the frame size, each in 0..1; all 1 without objects.
    void ComputeMargins();
    // Takes ownership of the object.
    void AddObject(CVectorObject* object) { m_objects.push_back(object); }
};

class CStyleCatalogElementFill : public CStyleCatalogElement {
public:
    enum { BODY_SIZE = 32 };

    class CFillImage {
    public:
        QByteArray m_bytes;  // encoded image
        double m_resolution = 96;
        QImage m_image;  // decoded from the bytes whenever they are set

        CFillImage() = default;
        CFillImage(const CFillImage& other) { *this = other; }
        CFillImage& operator=(const CFillImage& other);
        // Sets the bytes and decodes them; the bytes stay even when decoding fails.
        CGisError* SetData(const QByteArray& bytes);

        // Any format the image decoder knows (PNG and BMP at least).
        static CGisError* CreateImageFromData(QImage& out, const void* bytes, int length);
    };

    std::vector<CVectorObject*> m_objects;  // owned, a vector pattern
    double m_reserved[2] = {0, 0};
    // The renderer's brush for this pattern and the key it was made for.
    std::unique_ptr<QBrush> m_cachedBrush;
    uint64_t m_cachedKey = 0;
    uint32_t m_keyColor1 = 0, m_keyColor2 = 0;
    std::unique_ptr<CFillImage> m_image;

    CStyleCatalogElementFill() : CStyleCatalogElement(TYPE_FILL) {}
    ~CStyleCatalogElementFill() override;
    CStyleCatalogElementFill(const CStyleCatalogElementFill&) = delete;
    CStyleCatalogElementFill& operator=(const CStyleCatalogElementFill&) = delete;

    int64_t GetFileSize() const override;
    CGisError* ReadFromBuffer(const char*& cursor, const char* end) override;
    void WriteToBuffer(char*& cursor) const override;
    void ClearGraphicsCache() override;
    void Clear() override;
    CStyleCatalogElement* CreateCopy() const override;

    void AddObject(CVectorObject* object) { m_objects.push_back(object); }
};

class CStyleCatalogElementLine : public CStyleCatalogElement {
public:
    enum { BODY_SIZE = 16 };

    // Below this drawing width the renderer draws a plain line.
    double m_minWidth = 0;
    // Compiled program, a whole number of 32-bit words.
    QByteArray m_program;
    // The language text the program came from.
    QString m_source;

    CStyleCatalogElementLine() : CStyleCatalogElement(TYPE_LINE) {}
    CStyleCatalogElementLine(const CStyleCatalogElementLine&) = default;
    CStyleCatalogElementLine& operator=(const CStyleCatalogElementLine&) = default;
    ~CStyleCatalogElementLine() override = default;
    static CStyleCatalogElementLine* sCreate() { return new CStyleCatalogElementLine; }

    int64_t GetFileSize() const override;
    CGisError* ReadFromBuffer(const char*& cursor, const char* end) override;
    void WriteToBuffer(char*& cursor) const override;
    void ClearGraphicsCache() override {}
    void Clear() override;
    CStyleCatalogElement* CreateCopy() const override { return new CStyleCatalogElementLine(*this); }
};
