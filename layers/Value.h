// The engine's one variant value: attribute cells, expression nodes and geometry objects with
// their coordinate system travel in it. Also its self-contained binary record.
#pragma once
#include "model/primitives/VectorPrimitive.h"
#include "model/proj/GeoProjection.h"
#include "platform/win/WinTypes.h"

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <vector>

class CGisError;
class CPlainMap;
class CVectorObject;
class CVectorObjectStyle;
class CVectorPrimitive;
class CVectorRenderer;
struct SFormatValue;

// Value types; types 7 to 12 occur only in expression nodes.
enum : int {
    EXPR_TERM_NUMBER = 0,
    EXPR_TERM_STRING = 1,
    EXPR_TERM_OBJECT = 2,
    EXPR_TERM_BINARY = 3,
    EXPR_TERM_INT64 = 4,
    EXPR_TERM_DATETIME = 5,
    EXPR_TERM_NULL = 6,
};

// Comparison and arithmetic operator codes of the expression language.
enum : int {
    VALUE_OP_ADD = 1,
    VALUE_OP_SUB = 2,
    VALUE_OP_MUL = 3,
    VALUE_OP_DIV = 4,
    VALUE_OP_EQ = 9,
    VALUE_OP_NE = 10,
    VALUE_OP_LE = 11,
    VALUE_OP_LT = 12,
    VALUE_OP_GE = 13,
    VALUE_OP_GT = 14,
};

class CValue {
public:
    // Payload of a geometry value: the object's coordinate system and the object, both owned by
    // the value holding the block.
    struct SObjectStruct {
        CGeoProjectionNamed m_projection;
        CVectorObject* m_object = nullptr;
    };
    // Payload of a binary value.
    struct SBinaryStruct {
        int32_t m_length = 0;
        char* m_data = nullptr;  // owned (new[])
    };

    int m_type = EXPR_TERM_NULL;
    union {
        double m_double;
        int64_t m_int64;
        SObjectStruct* m_objectStruct;
        SBinaryStruct* m_binaryStruct;
    } m_value{};
    // The string of a string value; other values keep whatever text they were given.
    QString m_text;

    // Live values, expression nodes included; the shared renderer goes when it returns to 0.
    static int sm_CValueRefCount;
    // Lays out text primitives for geometry operations called without a renderer (owned).
    static CVectorRenderer* sm_textRecalcVectorRenderer;

    CValue();
    CValue(const CValue& other);
    CValue& operator=(const CValue& other);
    virtual ~CValue();

    // Releases the payload block; then null with an empty text.
    void Free();
    // Null with an empty text and payload 0, releasing nothing (for raw, freshly made values).
    void Init();
    // Frees target, then gives it this value's type, text and a duplicate of the payload;
    // throws the CGisError* of a failed duplicate.
    void CopyTo(CValue* target) const;
    // A new value owned by the caller.
    CValue* CreateCopy() const;

    void Init(const QString& text);
    void Init(double number);
    void Init(int64_t number);
    // Binary; out of memory leaves the value null.
    CGisError* Init(const char* bytes, int length);
    // A copy of the object (primitives, style, UID, flags; no row; the added-to-database flag
    // cleared) and of cs (a default system when null). On failure nothing is kept.
    CGisError* Init(const CVectorObject* object, const CGeoProjectionNamed* cs);
    // A new object with copies of the primitives in order, the style (the default when null)
    // and the system (the default when null).
    CGisError* Init(const std::vector<CVectorPrimitive*>* primitives, const CGeoProjectionNamed* cs,
                    const CVectorObjectStyle* style);
    CGisError* Init(const CVectorPrimitive* primitive, const CGeoProjectionNamed* cs, const CVectorObjectStyle* style);
    // Date-time from a FILETIME.
    void InitFileTime(const FILETIME& time);

    int GetType() const { return m_type; }
    bool IsBasicValue() const { return m_type < 7; }
    bool IsNull() const { return m_type == EXPR_TERM_NULL; }
    const QString& GetText() const { return m_text; }

    virtual bool GetAsBool() const;
    virtual double GetAsDouble() const;
    virtual QString GetAsString(const SFormatValue* format) const;
    virtual int64_t GetAsInt64() const;

    // The text read as a number by the C runtime's rules, whatever the type.
    double StringToDouble() const;
    // The payload without looking at the type.
    int64_t GetInt64() const { return m_value.m_int64; }
    FILETIME GetFileTime() const { return FILETIME::from(uint64_t(m_value.m_int64)); }
    // The attribute column type that stores this value.
    int GetAttrType() const;

    // Geometry payload (null unless the type is 2).
    CVectorObject* GetObject() const { return m_type == EXPR_TERM_OBJECT && m_value.m_objectStruct ? m_value.m_objectStruct->m_object : nullptr; }
    const CGeoProjectionNamed* GetProjection() const { return m_type == EXPR_TERM_OBJECT && m_value.m_objectStruct ? &m_value.m_objectStruct->m_projection : nullptr; }
    // Binary payload (null and 0 unless the type is 3).
    const char* GetBinaryData() const { return m_type == EXPR_TERM_BINARY && m_value.m_binaryStruct ? m_value.m_binaryStruct->m_data : nullptr; }
    int GetBinarySize() const { return m_type == EXPR_TERM_BINARY && m_value.m_binaryStruct ? m_value.m_binaryStruct->m_length : 0; }
    // The OR of the primitive types as "None", "Point", "Polyline", "Polygon", "Text" or
    // "Collection".
    QString objGetTypeStr() const;
    static QString ObjectTypeText(int typeMask);

    bool DoCompOperator(const CValue& other, int op) const;
    static bool DoCompOperator(double a, double b, int op);
    static bool DoCompOperator(const QString& a, const QString& b, int op);
    static bool DoCompOperator(int64_t a, int64_t b, int op);
    bool operator==(const CValue& other) const { return DoCompOperator(other, VALUE_OP_EQ); }
    bool operator!=(const CValue& other) const { return DoCompOperator(other, VALUE_OP_NE); }
    bool operator<(const CValue& other) const { return DoCompOperator(other, VALUE_OP_LT); }
    bool operator<=(const CValue& other) const { return DoCompOperator(other, VALUE_OP_LE); }
    bool operator>(const CValue& other) const { return DoCompOperator(other, VALUE_OP_GT); }
    bool operator>=(const CValue& other) const { return DoCompOperator(other, VALUE_OP_GE); }

    // Applies +, -, * or / with other as the right operand, in place.
    void DoArOperator(const CValue& other, int op);
    CValue& operator+=(const CValue& other) { DoArOperator(other, VALUE_OP_ADD); return *this; }
    CValue& operator-=(const CValue& other) { DoArOperator(other, VALUE_OP_SUB); return *this; }
    CValue& operator*=(const CValue& other) { DoArOperator(other, VALUE_OP_MUL); return *this; }
    CValue& operator/=(const CValue& other) { DoArOperator(other, VALUE_OP_DIV); return *this; }

    // The text of an evaluator status code.
    static QString TranslateErrorCode(int code);

    // Every double-to-integer conversion of the layers and expressions: truncation toward zero,
    // NaN gives 0, values out of range saturate.
    static int64_t DoubleToInt64(double v);

    // The shared text-layout renderer, made on first need from the engine's frame settings.
    static CVectorRenderer* GetTextRecalcRenderer();

    // The value record: type, text length and UTF-16LE text, then the payload by type.
    int GetFileSize() const;
    // Writes GetFileSize() bytes at buffer; a type above 6 writes nothing. Always null.
    CGisError* WriteToFileFormat(char* buffer) const;
    // Rebuilds the value from a record within length bytes; every length is checked first. A
    // damaged record is error 5 naming the offset (relative to buffer) and leaves the value
    // null. used (when given) receives the bytes the record took.
    CGisError* ReadFromFileFormat(const char* buffer, qsizetype length, qsizetype* used = nullptr);

    // ---------------------------------------------------------------- geometry values
    // Parameters of a text object.
    struct SCreateTextStruct {
        CTextPrimitive m_template;  // anchor, direction point, style words and font face
        bool m_angleFlag = false;   // direction point from the distance and the angle
        double m_distance = 0;      // map units
        double m_angle = 0;         // degrees, counter-clockwise from the x axis
        QString m_text;             // lines separated by "\n"
        CPlainMap* m_map = nullptr;             // lays the text out when given (not owned)
        CVectorRenderer* m_renderer = nullptr;  // used when no map is given (not owned)
        CGeoProjectionNamed m_projection;
    };
    // (x, y) becomes (a x + b y + c, d x + e y + f).
    struct SAffineTransformation {
        double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
    };
    // The renderer of a map window, for texts laid out by a map (unset: the given renderer).
    static CVectorRenderer* (*sm_mapRenderer)(CPlainMap* map);

    // Builders: the value is freed first; on success it owns a new object and a copy of cs (a
    // default system when null); on failure it is null.
    CGisError* objCreateEmptyPrimitives(int n, const CGeoProjectionNamed* cs, const CVectorObjectStyle* style);
    CGisError* objCreateContour(const CVectorPoint* points, int n, int type, const CGeoProjectionNamed* cs);
    CGisError* objCreateRect(double x1, double y1, double x2, double y2, const CGeoProjectionNamed* cs);
    CGisError* objCreatePoint(double x, double y, double z, double d, const CGeoProjectionNamed* cs);
    CGisError* objCreateCircle(double cx, double cy, double r, int n, const CGeoProjectionNamed* cs);
    CGisError* objCreateText(const SCreateTextStruct* params);

    // Parts of the held object; 0 or null for a value that is not an object.
    int objGetType() const;
    int objGetCountPrimitives() const;
    CVectorPrimitive* objGetPrimitive(int i) const;
    CVectorObject* objGetVectorObject() const { return GetObject(); }
    CGeoProjectionNamed* objGetProjection() const;
    CVectorObjectStyle* objGetStyle() const;

    // Measurements; geographic systems measure on the sphere of radius 6378137 m.
    bool objGetMinMax(C2DPoint* min, C2DPoint* max) const;
    double objGetLen() const;
    double objGetArea() const;
    static double objGetAreaFromVectorObject(const CVectorObject* object);
    static double objGetAreaFromPrimitive(const CVectorPrimitive* primitive);
    EPointPosition IsContainsPoint(double x, double y) const;
    static EPointPosition IsContainsPoint(double x, double y, const CVectorObject* object);
    CGisError* objGetInsidePoint(CVectorPoint* out) const;

    // Transforms and edits; values that are not objects are left unchanged.
    void objChangeProjection(const CGeoProjectionNamed* cs);
    CGisError* objReproject(const CGeoProjectionNamed* cs, CVectorRenderer* renderer);
    void objAffineTransformation(const SAffineTransformation* t, CVectorRenderer* renderer);
    static void objAffineTransformationPrimitive(CVectorPrimitive* primitive, const SAffineTransformation* t,
                                                 CVectorRenderer* renderer);
    CGisError* objDeletePrimitive(int i);
    CGisError* objCreateFramePrimitive(int i);

    // Overlay, splitting and merging. New values appended to an array are the array owner's.
    CGisError* objCreateBuffer(double distance, int segments, CValue* result, CVectorRenderer* renderer) const;
    CGisError* objCombine(std::vector<CValue*>* values, CVectorRenderer* renderer, bool simple);
    CGisError* objCombine(CValue* other, CVectorRenderer* renderer);
    CGisError* objErase(CValue* eraser, CVectorRenderer* renderer, bool overlay);
    CGisError* objMergeObjects(std::vector<CValue*>* values, CVectorRenderer* renderer, const CGeoProjectionNamed* cs);
    CGisError* objDisaggregate(std::vector<CValue*>* out, int mode, bool* changed) const;
    CGisError* objDivideThePolyliine(std::vector<CValue*>* values, CVectorRenderer* renderer, bool* changed);
    CGisError* objSimpleOperation(int operation, bool* changed);
    // The cutting of one polygon or polyline by a knife polyline: new primitives (the caller's)
    // are appended to pieces and cut tells whether anything was cut.
    using DividePrimitive = CGisError* (*)(CVectorPrimitive* target, CVectorPrimitive* knife,
                                           std::vector<CVectorPrimitive*>* pieces, bool* cut);
    struct SDivideHooks {
        DividePrimitive forPolyline = nullptr;
        DividePrimitive forRegion = nullptr;
    };
    static SDivideHooks sm_divideHooks;

private:
    void CopyPayloadTo(CValue* target) const;
    static void ReleaseSharedRenderer();
};
