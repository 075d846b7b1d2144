// A node of a parsed expression. The parser turns each level of parentheses into one group
// holding its operands and operators in text order; the evaluator reduces a group in place,
// pass by pass, so a parsed tree is evaluated on a fresh copy each time.
#pragma once
#include "layers/Value.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class CGisMain;
class CLayerExpression;
class CVectorQueryLayer;
struct SGisFrameXMLParams;

class CExpressionTerm : public CValue {
public:
    // Node kinds beyond the plain value kinds 0 to 6.
    enum : int {
        TERM_NUMBER = 0,
        TERM_STRING = 1,
        TERM_VARIABLE = 7,
        TERM_QUANTIFIER = 8,
        TERM_OPERATOR = 9,
        TERM_FUNCTION = 10,
        TERM_COLUMN = 11,
        TERM_GROUP = 12
    };
    enum : int {
        OP_ADD = 1,
        OP_SUB = 2,
        OP_MUL = 3,
        OP_DIV = 4,
        OP_BITAND = 5,
        OP_BITOR = 6,
        OP_BITXOR = 7,
        OP_BITNOT = 8,
        OP_EQ = 9,
        OP_NE = 10,
        OP_LE = 11,
        OP_LT = 12,
        OP_GE = 13,
        OP_GT = 14,
        OP_AND = 15,
        OP_OR = 16
    };
    enum : int { QUANT_ANY = 1, QUANT_ALL = 2 };
    // Function kinds; only the aggregates change how a call is parsed and evaluated.
    enum : int {
        FUNC_FAILING = 0,
        FUNC_NUMERIC = 1,
        FUNC_TEXT = 2,
        FUNC_OBJECT = 3,
        FUNC_NO_ARGUMENT = 4,
        FUNC_AGGREGATE = 5
    };
    static constexpr int kFunctionsCount = 42;

    // The children of a group, owned, in text order.
    class CExpressionTermArray : public std::vector<CExpressionTerm*> {
    public:
        CExpressionTermArray() = default;
        CExpressionTermArray(const CExpressionTermArray&) = delete;
        CExpressionTermArray& operator=(const CExpressionTermArray&) = delete;
        ~CExpressionTermArray() { DeleteAll(); }
        void DeleteAll();
        // Deletes element i and closes the gap.
        void DeleteAt(int i);
    };

    struct SParseParams {
        struct SSQLReplace {
            int start = 0;
            int end = 0;  // exclusive
            QString text;
        };
        bool collect = false;   // sub-queries report their source layers
        bool rewrite = false;   // record layer-name replacements instead of running sub-queries
        QStringList sourceNames;
        int positionOffset = 0;
        SGisFrameXMLParams* frameParams = nullptr;  // not owned
        std::vector<SSQLReplace> replacements;
    };

    // Summary of a tree: a column, a function, a variable, a quantifier occurs; then attribute
    // values and object geometry are used (filled by the layer expression).
    struct SParseInfo {
        uint8_t column = 0;
        uint8_t function = 0;
        uint8_t variable = 0;
        uint8_t quantifier = 0;
        uint8_t attrValues = 0;
        uint8_t objGeometry = 0;
    };

    // The running value of sum (1), avg (2), max (3) or min (4) over rows taken in order: each
    // row's evaluated argument is added; avg divides by the row count afterwards.
    struct SAggregateRun {
        CValue result;
        bool text = false;
        bool started = false;
        void Add(const CExpressionTerm& value, int operation);
    };

    struct SFunction {
        char16_t name[16];
        bool (CExpressionTerm::*handler)(int index);
        int kind;
    };
    static const SFunction sm_functions[kFunctionsCount];

    struct SOperator {
        int32_t length;
        char16_t text[4];
        int32_t code;
    };
    static const SOperator sm_operators[14];
    struct SQuantifier {
        char16_t text[6];
        int32_t code;
    };
    static const SQuantifier sm_quantifiers[2];

    // Calls into the SQL engine for sub-queries and the rewrite of layer names. Unset calls
    // fail (status 1); an unset name conversion leaves the name as it is.
    struct SSqlHooks {
        // CSQLEngine::GetSourceLayersFromQuery; null on success.
        CGisError* (*getSourceLayersFromQuery)(const QString& text, SParseParams* params) = nullptr;
        // CSQLEngine::CreateSelectString.
        QString (*createSelectString)(const QString& text, SGisFrameXMLParams* params, const QString* intoName) = nullptr;
        // CSQLEngine::ConvertTableName.
        QString (*convertTableName)(const QString& name, SGisFrameXMLParams* params, bool isColumn) = nullptr;
        // A new query layer for the engine filled by CSQLEngine::ExecuteSubQuery(text, layer,
        // true); null on failure.
        CVectorQueryLayer* (*executeSubQuery)(CGisMain* gis, const QString& text) = nullptr;
        void (*deleteQueryLayer)(CVectorQueryLayer* layer) = nullptr;
    };
    static SSqlHooks sm_sqlHooks;

    CExpressionTerm();
    explicit CExpressionTerm(CLayerExpression* expression);
    CExpressionTerm(const CExpressionTerm& other);
    CExpressionTerm& operator=(const CExpressionTerm& other);
    ~CExpressionTerm() override;

    int GetKind() const { return GetType(); }
    // Sets the node kind of a node without a payload block.
    void SetTermType(int kind) { m_type = kind; }
    void SetText(const QString& text) { m_text = text; }
    // Takes over kind, payload and text of source (the payload moves); source becomes null.
    void TakeValue(CValue& source);

    // Makes this node a group and appends the parsed elements of text; an evaluator status.
    int ParseString(const QString& text, int parent, SParseParams* params);
    void GetParseInfo(SParseInfo* info) const;
    // Applies and empties the recorded replacements.
    static void ReplaceWords(QString* text, SParseParams* params);

    // Reduces this node when it is a group; status 0 on success. Never throws: a missing
    // argument gives 7, running out of memory 8.
    int Evaluate();
    // The value iteration: *counter is 0 before the first call.
    bool GetValue(CValue* out, int* counter) const;
    // A copy of the value; for a group with children, of its first child.
    CValue GetAsValue() const;
    bool GetAsBool() const override;
    double GetAsDouble() const override;
    QString GetAsString(const SFormatValue* format) const override;

    // out = a new copy of the stored variable, or a new empty string node; always true.
    static bool GetVariable(const QString& name, CExpressionTerm*& out);
    // Stores a copy of a number or string node; any other kind is refused.
    static bool SetVariable(const QString& name, const CExpressionTerm* value);

    void _trace(int depth) const;

    void SetLayerExpression(CLayerExpression* expression) { m_layerExpression = expression; }
    CLayerExpression* GetLayerExpression() const { return m_layerExpression; }
    int GetAggregationFlag() const { return m_aggregationFlag; }

    // Function number of a name (compared without regard to case), or -1.
    static int FindFunction(QStringView name);

    int m_code = 0;  // operator code, function number, quantifier code or column reference
    CExpressionTermArray m_children;
    CLayerExpression* m_layerExpression = nullptr;
    int m_aggregationFlag = 0;

protected:
    // The worker: parses from cursor to the end of the text or the ")" closing this level.
    // begin is the start of the whole text, for replacement positions.
    int ParseString(const char16_t*& cursor, const char16_t* begin, int parent, SParseParams* params);
    // Turns this node into a group of the values of the layer's first column.
    int LayerToMultitude(CVectorQueryLayer* layer);

private:
    friend class CExpressionPlan;
    int EvaluateGroup();
    int ParseSubQuery(const char16_t*& cursor, const char16_t* begin, const char16_t* wordStart, SParseParams* params);
    CExpressionTerm* Append(int kind);
    void BecomeNumber(double value);
    void BecomeString(const QString& text);
    // Element i + 1, the argument of the call at i; throws std::invalid_argument when absent.
    CExpressionTerm* Argument(int index);
    void FinishCall(int index);
    int ArgumentCount(int index);
    CExpressionTerm* ArgumentElement(int index, int element);
    bool Compare(const CExpressionTerm& left, const CExpressionTerm& right, int op) const;

public:
    // Handlers (called on the group holding the call at index).
    bool expr_ln(int index);
    bool expr_lg(int index);
    bool expr_abs(int index);
    bool expr_round(int index);
    bool expr_sin(int index);
    bool expr_cos(int index);
    bool expr_tan(int index);
    bool expr_exp(int index);
    bool expr_sqrt(int index);
    bool expr_asin(int index);
    bool expr_acos(int index);
    bool expr_atan(int index);
    bool expr_strlen(int index);
    bool expr_strlower(int index);
    bool expr_strupper(int index);
    bool expr_getenv(int index);
    bool expr_getfiledrive(int index);
    bool expr_getfiledir(int index);
    bool expr_getfilename(int index);
    bool expr_getfileext(int index);
    bool expr_getfiledrivedir(int index);
    bool expr_getfilenameext(int index);
    bool _StrFind(int index);
    bool _StrRFind(int index);
    bool _StrSubStr(int index);
    bool _StrReplace(int index);
    bool expr_formatnumber(int index);
    bool _SetVar(int index);
    bool _FormatTime(int index);
    bool expr_time(int index);
    bool _max(int index);
    bool _min(int index);
    bool expr_aggregation_count(int index);
    bool expr_aggregation_sum(int index);
    bool expr_aggregation_avg(int index);
    bool expr_aggregation_max(int index);
    bool expr_aggregation_min(int index);
    bool expr_getobjecttype(int index);
    bool expr_getobjecttypestr(int index);
    bool expr_getobjectarea(int index);
    bool expr_getobjectlen(int index);
    bool expr_objBuffer(int index);

    bool ComputeFunc1p(int index, int operation);
    bool _maxmin(int index, bool minimum);
    bool expr_aggregation(int index, int operation);
};
