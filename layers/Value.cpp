/*
 * Holds one value as a type code, a union and a text, and converts, compares, calculates and
 * serialises it by switching on the type. Strings live in the text, numbers, integers and
 * date-times in the union, geometry and binary data in a heap block the union points to. Free
 * chooses what to delete by the type, so code that builds a heap block attaches it before setting
 * the type. In arithmetic the left operand's type decides how the right one is read. The size,
 * write and read methods share one record layout and must change together.
 */
#include "layers/Value.h"

#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "foundation/error/GisError.h"
#include "foundation/format/DataConverter.h"
#include "model/codec/RecordBytes.h"
#include "model/objects/VectorObject.h"
#include "platform/text/Numbers.h"
#include "render/VectorRenderer.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;
using recbytes::Get;
using recbytes::Put;

int CValue::sm_CValueRefCount = 0;
CVectorRenderer* CValue::sm_textRecalcVectorRenderer = nullptr;

CValue::CValue()
{
    ++sm_CValueRefCount;
}

CValue::CValue(const CValue& other)
{
    ++sm_CValueRefCount;
    other.CopyTo(this);
}

CValue& CValue::operator=(const CValue& other)
{
    other.CopyTo(this);
    return *this;
}

CValue::~CValue()
{
    Free();
    if (--sm_CValueRefCount == 0) ReleaseSharedRenderer();
}

void CValue::ReleaseSharedRenderer()
{
    delete sm_textRecalcVectorRenderer;
    sm_textRecalcVectorRenderer = nullptr;
}

// The class keeps ownership: callers must not delete the renderer or hold it past the last live
// value, whose destructor deletes it. Settings are looked up only while no renderer exists;
// without an engine or its settings a default CGisFrameSettings serves instead.
CVectorRenderer* CValue::GetTextRecalcRenderer()
{
    if (!sm_textRecalcVectorRenderer) {
        CGisMain* gis = CGisMain::GetGisMain();
        CGisSettings* settings = gis ? gis->GetSettings() : nullptr;
        sm_textRecalcVectorRenderer = settings ? settings->m_defaultMapSettings.CreateVectorRenderer()
                                               : CGisFrameSettings().CreateVectorRenderer();
    }
    return sm_textRecalcVectorRenderer;
}

void CValue::Free()
{
    if (m_type == EXPR_TERM_OBJECT && m_value.m_objectStruct) {
        delete m_value.m_objectStruct->m_object;
        delete m_value.m_objectStruct;
    } else if (m_type == EXPR_TERM_BINARY && m_value.m_binaryStruct) {
        delete[] m_value.m_binaryStruct->m_data;
        delete m_value.m_binaryStruct;
    }
    Init();
}

void CValue::Init()
{
    m_type = EXPR_TERM_NULL;
    m_value.m_int64 = 0;
    m_text.clear();
}

// Duplicates heap payloads, so source and target share no block, and hands a block over only when
// it is complete. The target must be freed already, because its old pointer is overwritten unseen.
void CValue::CopyPayloadTo(CValue* target) const
{
    if (m_type == EXPR_TERM_OBJECT && m_value.m_objectStruct) {
        auto block = std::make_unique<SObjectStruct>();
        block->m_projection = m_value.m_objectStruct->m_projection;
        if (const CVectorObject* object = m_value.m_objectStruct->m_object)
            block->m_object = object->CreateCopy(CVectorObject::PART_MAP, false);
        target->m_value.m_objectStruct = block.release();
    } else if (m_type == EXPR_TERM_BINARY && m_value.m_binaryStruct) {
        auto block = std::make_unique<SBinaryStruct>();
        const int32_t n = m_value.m_binaryStruct->m_length;
        if (n > 0) {
            block->m_data = new char[size_t(n)];
            std::memcpy(block->m_data, m_value.m_binaryStruct->m_data, size_t(n));
        }
        block->m_length = n;
        target->m_value.m_binaryStruct = block.release();
    } else {
        target->m_value = m_value;
    }
}

void CValue::CopyTo(CValue* target) const
{
    // Copying onto itself must stop here: Free would destroy the source before it was read.
    if (!target || target == this) return;
    target->Free();
    try {
        CopyPayloadTo(target);
    } catch (const std::bad_alloc&) {
        target->Init();
        throw CGisError::OutOfMemory();
    }
    // The type follows the payload. If the duplicate throws, the target keeps the null type Free
    // gave it, and no geometry or binary type is left without its block.
    target->m_type = m_type;
    target->m_text = m_text;
}

CValue* CValue::CreateCopy() const
{
    auto* copy = new CValue;
    try {
        CopyTo(copy);
    } catch (...) {
        delete copy;
        throw;
    }
    return copy;
}

void CValue::Init(const QString& text)
{
    Free();
    m_type = EXPR_TERM_STRING;
    m_text = text;
}

void CValue::Init(double number)
{
    Free();
    m_type = EXPR_TERM_NUMBER;
    m_value.m_double = number;
}

void CValue::Init(int64_t number)
{
    Free();
    m_type = EXPR_TERM_INT64;
    m_value.m_int64 = number;
}

void CValue::InitFileTime(const FILETIME& time)
{
    Free();
    m_type = EXPR_TERM_DATETIME;
    m_value.m_int64 = int64_t(time.value());
}

// A negative length counts as 0, and null bytes with a positive length give that many zero bytes.
// The old payload goes first, so bytes must not point into this value's own block.
CGisError* CValue::Init(const char* bytes, int length)
{
    Free();
    if (length < 0) length = 0;
    try {
        auto block = std::make_unique<SBinaryStruct>();
        if (length > 0) {
            block->m_data = new char[size_t(length)];
            if (bytes) std::memcpy(block->m_data, bytes, size_t(length));
            else std::memset(block->m_data, 0, size_t(length));
        }
        block->m_length = length;
        m_value.m_binaryStruct = block.release();
        m_type = EXPR_TERM_BINARY;
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
    return nullptr;
}

namespace {

// Takes over a new object as the value's geometry payload; the object is deleted on failure.
CGisError* TakeObject(CValue* value, CVectorObject* object, const CGeoProjectionNamed* cs)
{
    // This guard owns the object while the block is allocated and the system copied, the steps
    // that can throw; only pointer moves follow. The caller must have freed value, since its
    // payload pointer is overwritten.
    std::unique_ptr<CVectorObject> owned(object);
    auto block = std::make_unique<CValue::SObjectStruct>();
    if (cs) block->m_projection = *cs;
    block->m_object = owned.release();
    value->m_value.m_objectStruct = block.release();
    value->m_type = EXPR_TERM_OBJECT;
    return nullptr;
}

}  // namespace

// Both arguments are read after Free, so neither may belong to this value. A null object still
// gives a geometry value, holding an empty object.
CGisError* CValue::Init(const CVectorObject* object, const CGeoProjectionNamed* cs)
{
    Free();
    try {
        CVectorObject* copy = object ? object->CreateCopy(CVectorObject::PART_MAP, true) : new CVectorObject;
        return TakeObject(this, copy, cs);
    } catch (CGisError* error) {
        Init();
        return error;
    } catch (const std::bad_alloc&) {
        Init();
        return CGisError::OutOfMemory();
    }
}

CGisError* CValue::Init(const std::vector<CVectorPrimitive*>* primitives, const CGeoProjectionNamed* cs,
                        const CVectorObjectStyle* style)
{
    Free();
    try {
        auto object = std::make_unique<CVectorObject>();
        if (primitives) {
            object->m_primitives.reserve(primitives->size());
            // Null entries are skipped, so three pointers with one null give two primitives. They
            // are copied by value and the array keeps its own.
            for (const CVectorPrimitive* p : *primitives)
                if (p) object->m_primitives.push_back(*p);
        }
        if (style) object->m_style = *style;
        return TakeObject(this, object.release(), cs);
    } catch (CGisError* error) {
        Init();
        return error;
    } catch (const std::bad_alloc&) {
        Init();
        return CGisError::OutOfMemory();
    }
}

CGisError* CValue::Init(const CVectorPrimitive* primitive, const CGeoProjectionNamed* cs, const CVectorObjectStyle* style)
{
    std::vector<CVectorPrimitive*> one;
    if (primitive) one.push_back(const_cast<CVectorPrimitive*>(primitive));
    return Init(&one, cs, style);
}

// ---------------------------------------------------------------- conversions

int64_t CValue::DoubleToInt64(double v)
{
    // A NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    // 2^63 is exactly representable; everything at or above it saturates.
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    // The comparison is strict because -2^63 itself fits and may go on to the cast. Within the
    // range, -2.9 becomes -2.
    if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

bool CValue::GetAsBool() const
{
    switch (m_type) {
    case EXPR_TERM_NUMBER: return m_value.m_double != 0;  // a NaN is true
    // Only emptiness counts, not content: the text "0" is true.
    case EXPR_TERM_STRING: return !m_text.isEmpty();
    case EXPR_TERM_INT64:
    case EXPR_TERM_DATETIME: return m_value.m_int64 != 0;
    default: return false;
    }
}

double CValue::GetAsDouble() const
{
    switch (m_type) {
    case EXPR_TERM_NUMBER: return m_value.m_double;
    case EXPR_TERM_STRING: return plat::WToF(m_text);
    case EXPR_TERM_INT64: return double(m_value.m_int64);
    // Read as unsigned, so a date-time with its top bit set becomes a large positive number, while
    // GetAsInt64 returns the same bits as a negative one.
    case EXPR_TERM_DATETIME: return double(uint64_t(m_value.m_int64));
    default: return 0;
    }
}

int64_t CValue::GetAsInt64() const
{
    switch (m_type) {
    case EXPR_TERM_NUMBER: return DoubleToInt64(m_value.m_double);
    case EXPR_TERM_STRING: return plat::WToI64(m_text);
    case EXPR_TERM_INT64:
    case EXPR_TERM_DATETIME: return m_value.m_int64;
    default: return 0;
    }
}

// The format reaches only numbers, integers and date-times. Null and binary values give an empty
// text, and so do expression types unless their class overrides this.
QString CValue::GetAsString(const SFormatValue* format) const
{
    QString text;
    switch (m_type) {
    case EXPR_TERM_NUMBER: CDataConverter::FormatDouble(m_value.m_double, text, format); break;
    case EXPR_TERM_STRING: text = m_text; break;
    case EXPR_TERM_OBJECT: text = objGetTypeStr(); break;
    case EXPR_TERM_INT64: CDataConverter::FormatInt64(m_value.m_int64, text, format); break;
    case EXPR_TERM_DATETIME: {
        const FILETIME ft = GetFileTime();
        CDataConverter::FILETIMEToString(&ft, text, format);
        break;
    }
    default: break;
    }
    return text;
}

double CValue::StringToDouble() const
{
    return plat::WToF(m_text);
}

int CValue::GetAttrType() const
{
    switch (m_type) {
    case EXPR_TERM_NUMBER: return 3;
    case EXPR_TERM_STRING: return 5;
    case EXPR_TERM_OBJECT: return 9;
    case EXPR_TERM_BINARY: return 7;
    case EXPR_TERM_INT64: return 2;
    case EXPR_TERM_DATETIME: return 4;
    case EXPR_TERM_NULL: return 0;
    default: return 5;
    }
}

// Each primitive kind has its own bit, so repeats do not matter but mixtures do: two points give 1
// | 1 = 1, "Point", while a point and a polyline give 1 | 2 = 3, which falls through to
// "Collection".
QString CValue::ObjectTypeText(int typeMask)
{
    switch (typeMask) {
    case 0: return u"None"_s;
    case 1: return u"Point"_s;
    case 2: return u"Polyline"_s;
    case 4: return u"Polygon"_s;
    case 8: return u"Text"_s;
    default: return u"Collection"_s;
    }
}

QString CValue::objGetTypeStr() const
{
    const CVectorObject* object = GetObject();
    return ObjectTypeText(object ? object->GetObjectType() : 0);
}

// ---------------------------------------------------------------- comparison and arithmetic

namespace {

// A code outside the comparison set, such as VALUE_OP_ADD, gives false. With a NaN on either side
// only VALUE_OP_NE is true.
template <class T>
bool Compare(const T& a, const T& b, int op)
{
    switch (op) {
    case VALUE_OP_EQ: return a == b;
    case VALUE_OP_NE: return a != b;
    case VALUE_OP_LE: return a <= b;
    case VALUE_OP_LT: return a < b;
    case VALUE_OP_GE: return a >= b;
    case VALUE_OP_GT: return a > b;
    default: return false;
    }
}

}  // namespace

bool CValue::DoCompOperator(double a, double b, int op)
{
    return Compare(a, b, op);
}

bool CValue::DoCompOperator(const QString& a, const QString& b, int op)
{
    // QString orders by UTF-16 code unit, with regard to case.
    return Compare(a, b, op);
}

bool CValue::DoCompOperator(int64_t a, int64_t b, int op)
{
    return Compare(a, b, op);
}

// Brings both values to a common form and compares them there. A pair without one gives false for
// every operator, VALUE_OP_NE included, so != is not always the opposite of ==: two null values
// are neither equal nor unequal.
bool CValue::DoCompOperator(const CValue& other, int op) const
{
    const int t = m_type, o = other.m_type;
    switch (t) {
    case EXPR_TERM_NUMBER:
        if (o == EXPR_TERM_NUMBER) return DoCompOperator(m_value.m_double, other.m_value.m_double, op);
        if (o == EXPR_TERM_STRING) return DoCompOperator(m_value.m_double, other.StringToDouble(), op);
        // The integer is widened to double, so neighbours beyond 2^53 can merge: 9007199254740993
        // compares equal to 9007199254740992.0.
        if (o == EXPR_TERM_INT64) return DoCompOperator(m_value.m_double, double(other.m_value.m_int64), op);
        return false;
    case EXPR_TERM_STRING:
        if (o == EXPR_TERM_NUMBER) return DoCompOperator(StringToDouble(), other.m_value.m_double, op);
        if (o == EXPR_TERM_STRING) return DoCompOperator(m_text, other.m_text, op);
        // An object takes part through its type word. Both sides are lowered because QString
        // comparison regards case, so the text "polygon" matches an object whose word is
        // "Polygon".
        if (o == EXPR_TERM_OBJECT)
            return DoCompOperator(GetAsString(nullptr).toLower(), other.GetAsString(nullptr).toLower(), op);
        if (o == EXPR_TERM_INT64) return DoCompOperator(plat::WToI64(m_text), other.m_value.m_int64, op);
        return false;
    case EXPR_TERM_OBJECT:
        if (o == EXPR_TERM_STRING)
            return DoCompOperator(GetAsString(nullptr).toLower(), other.GetAsString(nullptr).toLower(), op);
        return false;
    case EXPR_TERM_INT64:
        if (o == EXPR_TERM_NUMBER) return DoCompOperator(double(m_value.m_int64), other.m_value.m_double, op);
        if (o == EXPR_TERM_STRING) return DoCompOperator(m_value.m_int64, plat::WToI64(other.m_text), op);
        if (o == EXPR_TERM_INT64 || o == EXPR_TERM_DATETIME) return DoCompOperator(m_value.m_int64, other.m_value.m_int64, op);
        return false;
    case EXPR_TERM_DATETIME:
        if (o == EXPR_TERM_INT64 || o == EXPR_TERM_DATETIME) return DoCompOperator(m_value.m_int64, other.m_value.m_int64, op);
        return false;
    default: return false;
    }
}

// The left type stays and rules the result, except that a null takes over the right operand. Codes
// outside 1 to 4 change nothing.
void CValue::DoArOperator(const CValue& other, int op)
{
    if (op < VALUE_OP_ADD || op > VALUE_OP_DIV) return;
    switch (m_type) {
    case EXPR_TERM_NUMBER: {
        // The right operand is read before the left changes, so a value may be its own right
        // operand. Division by zero follows floating-point rules: 1 / 0 gives infinity, 0 / 0 a
        // NaN.
        const double b = other.GetAsDouble();
        double& a = m_value.m_double;
        if (op == VALUE_OP_ADD) a += b;
        else if (op == VALUE_OP_SUB) a -= b;
        else if (op == VALUE_OP_MUL) a *= b;
        else a /= b;
        break;
    }
    case EXPR_TERM_STRING:
        if (op == VALUE_OP_ADD) m_text += other.GetAsString(nullptr);
        break;
    // The right operand is first cut to an integer, so 10 * 2.7 becomes 10 * 2 = 20. Dividing by 0
    // gives 0, as plain integer division would be undefined there.
    case EXPR_TERM_INT64: {
        // Wrap-around arithmetic: computed unsigned.
        const int64_t b = other.GetAsInt64();
        const uint64_t ua = uint64_t(m_value.m_int64), ub = uint64_t(b);
        if (op == VALUE_OP_ADD) m_value.m_int64 = int64_t(ua + ub);
        else if (op == VALUE_OP_SUB) m_value.m_int64 = int64_t(ua - ub);
        else if (op == VALUE_OP_MUL) m_value.m_int64 = int64_t(ua * ub);
        else if (b == 0) m_value.m_int64 = 0;
        else if (b == -1) m_value.m_int64 = int64_t(0 - ua);  // INT64_MIN / -1 stays INT64_MIN
        else m_value.m_int64 /= b;
        break;
    }
    // Anything but a date-time on the right leaves the value unchanged. A difference of two dates
    // keeps the date-time type; GetAsInt64 reads it as a plain count.
    case EXPR_TERM_DATETIME:
        if (other.m_type != EXPR_TERM_DATETIME) break;
        if (op == VALUE_OP_ADD) m_value.m_int64 = int64_t(uint64_t(m_value.m_int64) + uint64_t(other.m_value.m_int64));
        else if (op == VALUE_OP_SUB) m_value.m_int64 = int64_t(uint64_t(m_value.m_int64) - uint64_t(other.m_value.m_int64));
        break;
    case EXPR_TERM_NULL:
        // Null is the neutral element on the left, whatever the operator.
        other.CopyTo(this);
        break;
    default: break;
    }
}

QString CValue::TranslateErrorCode(int code)
{
    static const char16_t* const kTexts[] = {
        u"TRUE", u"FALSE", u"use null index", u"invalid type", u"cant find column", u"not unique column",
        u"GetValue error", u"invalid parametr", u"out of memory", u"load data error", u"load data error (2)",
        u"unknown error",
    };
    // Codes are positions in the table, so new texts belong at its end; the bound follows the
    // table's size.
    if (code < 0 || code >= int(std::size(kTexts))) return u"unknow code"_s;
    return QString::fromUtf16(kTexts[code]);
}

// ---------------------------------------------------------------- value record

namespace {

constexpr int kRecordHead = 8;

// A geometry value without an object is sized as an empty one, which WriteToFileFormat then
// writes. Both methods take the size from here, so they agree.
int ObjectRecordSize(const CValue& v)
{
    const CVectorObject* object = v.GetObject();
    return object ? object->GetMapFileSize() : CVectorObject().GetMapFileSize();
}

}  // namespace

// Must match WriteToFileFormat byte for byte, as the caller's buffer needs this much room. The
// string "abc" takes 8 + 2 * 3 = 14 bytes, a number without text 8 + 8 = 16, five binary bytes
// without text 8 + 4 + 5 = 17.
int CValue::GetFileSize() const
{
    if (m_type < 0 || m_type > EXPR_TERM_NULL) return 0;
    int size = kRecordHead + 2 * int(m_text.size());
    switch (m_type) {
    case EXPR_TERM_NUMBER:
    case EXPR_TERM_INT64:
    case EXPR_TERM_DATETIME: size += 8; break;
    case EXPR_TERM_OBJECT: size += CGeoProjectionNamed::kFileSize + ObjectRecordSize(*this); break;
    case EXPR_TERM_BINARY: size += 4 + GetBinarySize(); break;
    default: break;
    }
    return size;
}

CGisError* CValue::WriteToFileFormat(char* b) const
{
    if (m_type < 0 || m_type > EXPR_TERM_NULL || !b) return nullptr;
    Put<int32_t>(b, m_type);
    Put<uint32_t>(b + 4, uint32_t(2 * m_text.size()));
    char* p = b + kRecordHead;
    for (QChar c : m_text) {
        Put<uint16_t>(p, c.unicode());
        p += 2;
    }
    switch (m_type) {
    case EXPR_TERM_NUMBER: Put<double>(p, m_value.m_double); break;
    case EXPR_TERM_INT64:
    case EXPR_TERM_DATETIME: Put<int64_t>(p, m_value.m_int64); break;
    case EXPR_TERM_OBJECT: {
        // A missing system is written as a default one, because the reader expects this block in
        // every geometry record.
        const CGeoProjectionNamed* cs = GetProjection();
        (cs ? *cs : CGeoProjectionNamed()).SaveToBlock(reinterpret_cast<uint8_t*>(p));
        p += CGeoProjectionNamed::kFileSize;
        const int size = ObjectRecordSize(*this);
        if (const CVectorObject* object = GetObject()) object->WriteToFileFormat(p, size);
        else CVectorObject().WriteToFileFormat(p, size);
        break;
    }
    case EXPR_TERM_BINARY: {
        const int n = GetBinarySize();
        Put<uint32_t>(p, uint32_t(n));
        if (n > 0) std::memcpy(p + 4, GetBinaryData(), size_t(n));
        break;
    }
    default: break;
    }
    return nullptr;
}

// Takes header, text and payload in turn, with pos at the next unread byte. The type stays null
// until the whole record is read, so fail can call Free at any step without it mistaking an
// unfinished payload for a block to delete.
CGisError* CValue::ReadFromFileFormat(const char* b, qsizetype length, qsizetype* used)
{
    Free();
    if (used) *used = 0;
    auto fail = [&](const char16_t* what, qsizetype offset) {
        Free();
        return CGisError::Error(5, u"CValue::ReadFromFileFormat, %ls, record at %08I64X", what, int64_t(offset));
    };
    if (!b || length < kRecordHead) return fail(u"record shorter than its header", 0);
    const int32_t type = Get<int32_t>(b);
    if (type < 0 || type > EXPR_TERM_NULL) return fail(u"invalid value type", 0);
    const uint32_t textBytes = Get<uint32_t>(b + 4);
    if (textBytes & 1) return fail(u"odd text length", 4);
    // length is at least 8 here, so the difference cannot be negative and may be compared as
    // unsigned.
    if (textBytes > uint64_t(length - kRecordHead)) return fail(u"text length does not fit", 4);
    qsizetype pos = kRecordHead;
    QString text;
    try {
        text.resize(qsizetype(textBytes / 2));
        for (qsizetype i = 0; i < text.size(); ++i) text[i] = QChar(Get<uint16_t>(b + pos + 2 * i));
        pos += qsizetype(textBytes);

        switch (type) {
        case EXPR_TERM_NUMBER:
        case EXPR_TERM_INT64:
        case EXPR_TERM_DATETIME:
            if (length - pos < 8) return fail(u"payload does not fit", pos);
            // Reading the eight bytes as an integer serves all three types: a double's bits land
            // unchanged in the shared union.
            m_value.m_int64 = Get<int64_t>(b + pos);
            pos += 8;
            break;
        case EXPR_TERM_BINARY: {
            if (length - pos < 4) return fail(u"binary length does not fit", pos);
            const uint32_t n = Get<uint32_t>(b + pos);
            // The first limit leaves room for the length word: with 10 bytes left at pos, at most
            // 6 can be data. The second is there because m_length is a signed 32-bit number.
            if (n > uint64_t(length - pos - 4) || n > uint32_t(std::numeric_limits<int32_t>::max()))
                return fail(u"binary length does not fit", pos);
            auto block = std::make_unique<SBinaryStruct>();
            if (n > 0) {
                block->m_data = new char[n];
                std::memcpy(block->m_data, b + pos + 4, n);
            }
            block->m_length = int32_t(n);
            m_value.m_binaryStruct = block.release();
            pos += 4 + qsizetype(n);
            break;
        }
        case EXPR_TERM_OBJECT: {
            auto block = std::make_unique<SObjectStruct>();
            if (length - pos < CGeoProjectionNamed::kFileSize) return fail(u"coordinate system does not fit", pos);
            block->m_projection.LoadFromBlock(reinterpret_cast<const uint8_t*>(b + pos), CGeoProjectionNamed::kFileSize);
            pos += CGeoProjectionNamed::kFileSize;
            if (length - pos < 8) return fail(u"object record does not fit", pos);
            const uint32_t recordSize = Get<uint32_t>(b + pos);
            if (recordSize < 8 || recordSize > uint64_t(length - pos)) return fail(u"object record does not fit", pos);
            if (Get<uint32_t>(b + pos + 4) != 1) return fail(u"not an object record", pos + 4);
            auto object = std::make_unique<CVectorObject>();
            if (object->ReadFromFileFormat(b + pos, qsizetype(recordSize), pos))
                return fail(u"object record does not decode", pos);
            block->m_object = object.release();
            m_value.m_objectStruct = block.release();
            pos += qsizetype(recordSize);
            break;
        }
        default: break;
        }
    } catch (const std::bad_alloc&) {
        Free();
        return CGisError::OutOfMemory();
    }
    m_type = type;
    m_text = std::move(text);
    // A following record would start at b + *used; after a failure the count stays 0.
    if (used) *used = pos;
    return nullptr;
}
