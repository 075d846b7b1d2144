// The MapInfo interchange format: a MIF file (header, coordinate system, objects with their
// styles) and the MID file of attribute rows beside it, read through the CTextFile tokenizer.
// Syntax errors travel as thrown QString messages, as the tokenizer's own do.
#pragma once
#include "foundation/textfile/TextFile.h"
#include "model/geometry/Point2D.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CGisError;
class CTextPrimitive;
class CVectorObject;
class CVectorObjectStyle;
class CVectorPrimitive;
class CVectorRenderer;
class CGeoProjection;
struct SImportParams;

using S2DPoint = C2DPoint;

// A tokenizer over a text held in memory; opening always succeeds.
class CTextFileForString : public CTextFile {
public:
    explicit CTextFileForString(const QByteArray& text, const QString& name = QString());
    int64_t GetLength() const { return m_text.size(); }

protected:
    int64_t Read(char* buffer, int64_t count) override;

private:
    QByteArray m_text;
    int64_t m_at = 0;
};

class CMapinfoInterchangeFormat;

struct SStylePen {
    bool m_present = false;
    int32_t m_width = 1;
    int32_t m_pattern = 2;
    int32_t m_color = 0;
    // Line words, or the outline words with toOutline.
    void ExportToStyle(CVectorObjectStyle* style, bool toOutline) const;
    QByteArray ExportToMifString() const;
};

struct SStyleBrush {
    bool m_present = false;
    bool m_hasBackground = false;
    int32_t m_pattern = 1;
    int32_t m_foreground = 0;
    int32_t m_background = 0;
    void ExportToStyle(CVectorObjectStyle* style) const;
    QByteArray ExportToMifString() const;
};

struct SStyleSymbol {
    enum : int32_t { KIND_MAPINFO = 1, KIND_TRUETYPE = 2, KIND_BITMAP = 3 };
    bool m_present = false;
    int32_t m_kind = 0;
    int32_t m_code = 0;
    int32_t m_size = 0;
    int32_t m_style = 0;
    int32_t m_color = 0;
    QByteArray m_fontName;  // font or bitmap file name
    double m_angle = 0;     // degrees
    int m_codePage = 0;     // of m_fontName

    void ExportToStyle(CVectorObjectStyle* style) const;
    // The text's anchor is the point; sets the direction point, the style and the one line.
    CGisError* SetTextStyle(CTextPrimitive* text, CVectorRenderer* renderer, const SImportParams* params) const;
    QByteArray ExportToMifString() const;
};

struct SStyleFont {
    bool m_present = false;
    bool m_hasBackground = false;
    QByteArray m_face;
    int32_t m_style = 0;
    int32_t m_size = 0;
    int32_t m_foreground = 0;
    int32_t m_background = 0;
    int m_codePage = 0;  // of m_face

    void ApplyStyle(CTextPrimitive* text) const;
    QByteArray ExportToMifString() const;
};

class CMapinfoInterchangeFormat {
public:
    enum EColumnType : int32_t {
        COL_CHAR = 1, COL_INTEGER = 2, COL_SMALLINT = 3, COL_DECIMAL = 4, COL_FLOAT = 5,
        COL_DATE = 6, COL_TIME = 7, COL_DATETIME = 8, COL_LOGICAL = 9,
    };
    enum EMode : int { MODE_NONE = 0, MODE_READ = 1, MODE_WRITE = 2 };

    struct SColumn {
        QByteArray m_name;
        int32_t m_type = 0;
        int32_t m_width = 0;
        int32_t m_decimals = 0;
    };

    struct SProjection {
        bool m_present = false;
        bool m_loose = false;
        bool m_earth = true;
        bool m_projectionGiven = false;
        bool m_hasBounds = false;
        bool m_hasAffine = false;
        int32_t m_type = 0;
        int32_t m_datum = 0;
        double m_originLongitude = 0;
        double m_originLatitude = 0;
        double m_standardParallel1 = 0;
        double m_standardParallel2 = 0;
        double m_azimuth = 0;
        double m_scaleFactor = 0;
        double m_falseEasting = 0;
        double m_falseNorthing = 0;
        double m_range = 0;
        double m_affine[6] = {0, 0, 0, 0, 0, 0};
        QString m_affineUnits;
        double m_bounds[4] = {0, 0, 0, 0};
        QString m_units;
        int32_t m_validated = 0;

        void Init() { *this = SProjection(); }
        QString Test() const;
        void ConvertToGisProj(CGeoProjection* projection) const;
        bool HasOriginLongitude() const;
        bool HasOriginLatitude() const;
        bool HasStandardParallel1() const;
        bool HasStandardParallel2() const;
        bool HasAzimuth() const;
        bool HasScaleFactor() const;
        bool HasOffsets() const;
        bool HasRange() const;
        // The clause from "CoordSys " up to its bounds; the bounds text is appended separately.
        QByteArray ExportToMifString() const;
        void ExportToMifString_AppendBounds(QByteArray& text) const;
    };

    class CMifObject;
    class CPoint;
    class CLine;
    class CPLine;
    class CRegion;
    class CArc;
    class CText;
    class CRect;
    class CRoundRect;
    class CEllipse;
    class CMultiPoint;
    class CCollection;
    class CFrame;

    // Over a borrowed open tokenizer (workspaces, raster tables): no MID file.
    explicit CMapinfoInterchangeFormat(CTextFile* tokenizer);
    CMapinfoInterchangeFormat(int mifBufferSize, int midBufferSize);
    ~CMapinfoInterchangeFormat();
    CMapinfoInterchangeFormat(const CMapinfoInterchangeFormat&) = delete;
    CMapinfoInterchangeFormat& operator=(const CMapinfoInterchangeFormat&) = delete;

    // Empty on success, else the message.
    QString StartReadFile(const QString& mifPath);
    // Reads a "CoordSys" clause after its keyword into m_projection; throws the message.
    void ReadProjection(bool loose);
    void ReadProjectionBounds();
    void ReadProjectionAffine();

    int ReadItem(int kind = 0) { return m_mif->ReadItem(kind); }
    void ReadItem_StepBack() { m_mif->ReadItem_StepBack(); }
    double GetProgress() const;

    // A new object (the caller deletes it), or null at the end of the file; throws the message.
    CMifObject* ReadMifObject(bool readMid, bool parenthesised);

    // The format's own writer; empty on success, else the message.
    QString StartWriteFile(const QString& mifPath, bool withMid, bool reserveBounds);
    QString WriteString(const QByteArray& text);
    QString WriteMidString(const QByteArray& text);
    QString WriteBuffer();
    // The bounds go into their reserved place when the file is closed.
    QString WriteMinMax(double minX, double minY, double maxX, double maxY);
    void AddPointForMinMax(double x, double y);
    // Every "%f" of the format replaced by the coordinate format.
    QByteArray FormatCoord(const char* format) const;
    QByteArray FormatNumbers(const char* format, std::initializer_list<double> values) const;
    // Appends "x y\r\n" as FormatNumbers("%f %f\r\n", {x, y}) writes it.
    void AppendPointLine(QByteArray& out, double x, double y) const;
    void Close();

    // Texts of this file through its charset.
    int GetCodePage() const;
    QString DecodeText(const QByteArray& bytes) const;
    // The values of a MID row split at the delimiter, quotes removed.
    QList<QByteArray> SplitMidRow(const QByteArray& row) const;

    // Token readers used by the objects and the style clauses.
    // The next item, which must be of that kind; throws the tokenizer's message otherwise.
    int Expect(int kind);
    double ReadNumber();
    int32_t ReadInt();
    QByteArray ReadString();
    QByteArray ReadWord();
    // A count that must be non-negative and not more than the bytes left in the file.
    int32_t ReadCount();
    CTextFile* GetTokenizer() const { return m_mif; }

    std::vector<SColumn> m_columns;
    int32_t m_version = -1;
    char m_delimiter = ',';
    QByteArray m_charset;
    SProjection m_projection;
    int32_t m_referenceKind = 0;  // 1 window, 2 table
    QByteArray m_referenceName;
    // Writer state.
    bool m_hasMinMax = false;
    double m_min[2] = {0, 0};
    double m_max[2] = {0, 0};
    int64_t m_boundsStart = -1;
    int64_t m_boundsEnd = -1;
    QByteArray m_coordFormat = "%.5f";
    QString m_mifPath;
    QByteArray m_pendingBounds;

private:
    bool ReadMidRow(QByteArray& row);
    void ApplyPendingBounds();
    int64_t BytesLeft() const;

    CTextFile* m_mif = nullptr;
    CTextFile* m_mid = nullptr;
    bool m_midOpen = false;
    int m_mode = MODE_NONE;
    int64_t m_mifLength = 0;
    bool m_borrowed = false;
    int m_collectionDepth = 0;

    friend class CCollection;
};

class CMapinfoInterchangeFormat::CMifObject {
public:
    enum : int32_t {
        TYPE_NONE = 0, TYPE_POINT = 1, TYPE_LINE = 2, TYPE_PLINE = 3, TYPE_REGION = 4, TYPE_ARC = 5,
        TYPE_TEXT = 6, TYPE_RECT = 7, TYPE_ROUNDRECT = 8, TYPE_ELLIPSE = 9, TYPE_MULTIPOINT = 10,
        TYPE_COLLECTION = 11, TYPE_FRAME = 12,
    };
    int32_t m_type = TYPE_NONE;
    QByteArray m_midRow;
    bool m_hasRow = false;
    int32_t m_parentKind = 0;  // 1 window, 2 variable
    QByteArray m_parentName;
    int m_codePage = 0;  // of the texts read

    CMifObject() = default;
    explicit CMifObject(int32_t type) : m_type(type) {}
    CMifObject(const CMifObject&) = delete;
    CMifObject& operator=(const CMifObject&) = delete;
    virtual ~CMifObject() = default;

    virtual void ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised) {}
    // Empty on success, else the message.
    virtual QString WriteToMif(CMapinfoInterchangeFormat* format);
    virtual CGisError* ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer* renderer,
                                          CVectorObjectStyle* style, const SImportParams* params);
    virtual CGisError* ConvertToVectorObject(CVectorObject* object, CVectorRenderer* renderer,
                                             const SImportParams* params);

    void ReadParent(CMapinfoInterchangeFormat* format);
    QString WriteAttr(CMapinfoInterchangeFormat* format) const;
    // Style clauses until another word; any record may be null.
    static void ReadStyle(CMapinfoInterchangeFormat* format, SStylePen* pen, SStyleBrush* brush,
                          SStyleSymbol* symbol, SStyleFont* font, bool acceptLine = false,
                          SStylePen* pen2 = nullptr);

protected:
    static S2DPoint ReadPoint(CMapinfoInterchangeFormat* format, bool parenthesised);
    static void ReadPoints(CMapinfoInterchangeFormat* format, bool parenthesised, int32_t count,
                           std::vector<S2DPoint>& points);
    static QString WritePoints(CMapinfoInterchangeFormat* format, const std::vector<S2DPoint>& points);
};

class CMapinfoInterchangeFormat::CPoint : public CMifObject {
public:
    S2DPoint m_point;
    SStyleSymbol m_symbol;
    CPoint() : CMifObject(TYPE_POINT) {}
    void ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised) override;
    QString WriteToMif(CMapinfoInterchangeFormat* format) override;
    CGisError* ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer* renderer, CVectorObjectStyle* style,
                                  const SImportParams* params) override;
    // A point primitive or, with the points-as-text option, a text primitive.
    static CGisError* ConvertPoint(const S2DPoint& point, const SStyleSymbol& symbol, CVectorPrimitive* primitive,
                                   CVectorRenderer* renderer, CVectorObjectStyle* style, const SImportParams* params);
};

class CMapinfoInterchangeFormat::CLine : public CMifObject {
public:
    S2DPoint m_points[2];
    SStylePen m_pen;
    CLine() : CMifObject(TYPE_LINE) {}
    void ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised) override;
    QString WriteToMif(CMapinfoInterchangeFormat* format) override;
    CGisError* ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer* renderer, CVectorObjectStyle* style,
                                  const SImportParams* params) override;
};

class CMapinfoInterchangeFormat::CPLine : public CMifObject {
public:
    std::vector<std::vector<S2DPoint>> m_sections;
    SStylePen m_pen;
    bool m_smooth = false;
    CPLine() : CMifObject(TYPE_PLINE) {}
    void ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised) override;
    QString WriteToMif(CMapinfoInterchangeFormat* format) override;
    CGisError* ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer* renderer, CVectorObjectStyle* style,
                                  const SImportParams* params) override;
};

class CMapinfoInterchangeFormat::CRegion : public CMifObject {
public:
    std::vector<std::vector<S2DPoint>> m_rings;
    SStylePen m_pen;
    SStyleBrush m_brush;
    S2DPoint m_center;
    bool m_hasCenter = false;
    CRegion() : CMifObject(TYPE_REGION) {}
    void ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised) override;
    QString WriteToMif(CMapinfoInterchangeFormat* format) override;
    CGisError* ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer* renderer, CVectorObjectStyle* style,
                                  const SImportParams* params) override;
};

class CMapinfoInterchangeFormat::CArc : public CMifObject {
public:
    S2DPoint m_points[2];
    double m_startAngle = 0;
    double m_endAngle = 0;
    SStylePen m_pen;
    CArc() : CMifObject(TYPE_ARC) {}
    void ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised) override;
    QString WriteToMif(CMapinfoInterchangeFormat* format) override;
    CGisError* ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer* renderer, CVectorObjectStyle* style,
                                  const SImportParams* params) override;
};

class CMapinfoInterchangeFormat::CText : public CMifObject {
public:
    QByteArray m_text;
    S2DPoint m_points[2];
    SStyleFont m_font;
    double m_spacing = 1.0;
    int32_t m_justify = 0;  // 0 none, 1 left, 2 centre, 3 right
    double m_angle = 0;
    int32_t m_labelLineType = 0;  // 0 none, 1 simple, 2 arrow
    S2DPoint m_labelPoint;
    SStylePen m_labelPen;
    CText() : CMifObject(TYPE_TEXT) {}
    void ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised) override;
    QString WriteToMif(CMapinfoInterchangeFormat* format) override;
    CGisError* ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer* renderer, CVectorObjectStyle* style,
                                  const SImportParams* params) override;
};

class CMapinfoInterchangeFormat::CRect : public CMifObject {
public:
    S2DPoint m_points[2];
    SStylePen m_pen;
    SStyleBrush m_brush;
    explicit CRect(int32_t type = TYPE_RECT) : CMifObject(type) {}
    void ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised) override;
    QString WriteToMif(CMapinfoInterchangeFormat* format) override;
    CGisError* ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer* renderer, CVectorObjectStyle* style,
                                  const SImportParams* params) override;
};

class CMapinfoInterchangeFormat::CEllipse : public CRect {
public:
    CEllipse() : CRect(TYPE_ELLIPSE) {}
};

class CMapinfoInterchangeFormat::CRoundRect : public CMifObject {
public:
    S2DPoint m_points[2];
    double m_radius = 0;
    SStylePen m_pen;
    SStyleBrush m_brush;
    CRoundRect() : CMifObject(TYPE_ROUNDRECT) {}
    void ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised) override;
    QString WriteToMif(CMapinfoInterchangeFormat* format) override;
    CGisError* ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer* renderer, CVectorObjectStyle* style,
                                  const SImportParams* params) override;
};

class CMapinfoInterchangeFormat::CMultiPoint : public CMifObject {
public:
    std::vector<S2DPoint> m_points;
    SStyleSymbol m_symbol;
    CMultiPoint() : CMifObject(TYPE_MULTIPOINT) {}
    void ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised) override;
    QString WriteToMif(CMapinfoInterchangeFormat* format) override;
    CGisError* ConvertToVectorObject(CVectorObject* object, CVectorRenderer* renderer,
                                     const SImportParams* params) override;
    // Appends one primitive per point.
    CGisError* AppendPrimitives(CVectorObject* object, CVectorRenderer* renderer, const SImportParams* params);
};

class CMapinfoInterchangeFormat::CCollection : public CMifObject {
public:
    std::unique_ptr<CRegion> m_region;
    std::unique_ptr<CPLine> m_pline;
    std::unique_ptr<CMultiPoint> m_multipoint;
    CCollection() : CMifObject(TYPE_COLLECTION) {}
    void ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised) override;
    QString WriteToMif(CMapinfoInterchangeFormat* format) override;
    CGisError* ConvertToVectorObject(CVectorObject* object, CVectorRenderer* renderer,
                                     const SImportParams* params) override;
};

class CMapinfoInterchangeFormat::CFrame : public CMifObject {
public:
    int32_t m_box[4] = {0, 0, 0, 0};
    QString m_title;
    SStylePen m_pen;
    SStyleBrush m_brush;
    CFrame() : CMifObject(TYPE_FRAME) {}
    void ReadFromMif(CMapinfoInterchangeFormat* format, bool parenthesised) override;
    QString WriteToMif(CMapinfoInterchangeFormat* format) override;
    CGisError* ConvertToPrimitive(CVectorPrimitive* primitive, CVectorRenderer* renderer, CVectorObjectStyle* style,
                                  const SImportParams* params) override;
};

// The style text of a MapInfo object as an engine object style.
class CMapinfoInterchangeFormat_GetStyle {
public:
    static bool ConvertMIStyle(const QByteArray& text, CVectorObjectStyle* style);
};
