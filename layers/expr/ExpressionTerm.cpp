/*
 * Turns expression text into a tree of nodes and reduces that tree in place to its value. Parsing
 * builds flat groups: operands and operators stay siblings in text order, parentheses open child
 * groups, and precedence is left to the evaluator. Evaluation first gives each operand of a group
 * its value, going down into nested groups, then applies the operators in passes, keeping each
 * binary result in the left operand. Sub-queries run while the text is parsed, so their rows are
 * already plain child values by evaluation time. Variables live in one table shared by every tree,
 * and sub-query work goes through static hooks. Status 0 means success.
 */
#include "layers/expr/ExpressionTerm.h"

#include "core/GisMain.h"
#include "layers/LayerExpression.h"
#include "platform/text/Numbers.h"
#include "platform/text/TextUtil.h"

#include <map>
#include <memory>
#include <new>
#include <stdexcept>

// Filled from outside. Each hook is tested before it is called, and a missing one either fails the
// parse or leaves the text as it was.
CExpressionTerm::SSqlHooks CExpressionTerm::sm_sqlHooks;

// The parser takes the first row that matches, so a two-character operator must stand before its
// one-character prefix. With "<" ahead of "<=", the text "a<=b" would be read as "<" followed by
// "=".
const CExpressionTerm::SOperator CExpressionTerm::sm_operators[14] = {
    {1, u"+", OP_ADD},    {1, u"-", OP_SUB},    {1, u"*", OP_MUL},     {1, u"/", OP_DIV},
    {1, u"&", OP_BITAND}, {1, u"|", OP_BITOR},  {1, u"^", OP_BITXOR},  {1, u"~", OP_BITNOT},
    {1, u"=", OP_EQ},     {2, u"<>", OP_NE},    {2, u"<=", OP_LE},     {1, u"<", OP_LT},
    {2, u">=", OP_GE},    {1, u">", OP_GT},
};

const CExpressionTerm::SQuantifier CExpressionTerm::sm_quantifiers[2] = {{u"ANY", QUANT_ANY}, {u"ALL", QUANT_ALL}};

// ---- Children ------------------------------------------------------------------------------

void CExpressionTerm::CExpressionTermArray::DeleteAll()
{
    // The array owns its nodes through plain pointers, so clearing it without these deletes would
    // lose them.
    for (CExpressionTerm* t : *this) delete t;
    clear();
}

// Deletes the node and closes the gap, so later indices drop by one. A bad index throws, which
// ParseString and Evaluate report as status 7.
void CExpressionTerm::CExpressionTermArray::DeleteAt(int i)
{
    if (i < 0 || size_t(i) >= size())
        throw std::invalid_argument("CExpressionTermArray::DeleteAt");
    delete (*this)[size_t(i)];
    erase(begin() + i);
}

// ---- Life cycle ----------------------------------------------------------------------------

CExpressionTerm::CExpressionTerm() { Init(0.0); }

CExpressionTerm::CExpressionTerm(CLayerExpression* expression) : m_layerExpression(expression) { Init(0.0); }

// Copies the whole subtree, so the copy can be evaluated and thereby consumed without touching the
// source. The layer expression pointer is shared, not copied.
CExpressionTerm::CExpressionTerm(const CExpressionTerm& other)
    : CValue(other), m_code(other.m_code), m_layerExpression(other.m_layerExpression),
      m_aggregationFlag(other.m_aggregationFlag)
{
    // With the room reserved, push_back cannot reallocate and throw after release() has given up
    // ownership of the child.
    m_children.reserve(other.m_children.size());
    for (const CExpressionTerm* child : other.m_children) {
        auto copy = std::make_unique<CExpressionTerm>(*child);
        m_children.push_back(copy.release());
    }
}

CExpressionTerm& CExpressionTerm::operator=(const CExpressionTerm& other)
{
    // Needed because the children are deleted before the source is read. For the same reason the
    // source must not be a node below this one.
    if (this == &other)
        return *this;
    m_children.DeleteAll();
    CValue::operator=(other);
    m_code = other.m_code;
    m_layerExpression = other.m_layerExpression;
    m_aggregationFlag = other.m_aggregationFlag;
    for (const CExpressionTerm* child : other.m_children) {
        auto copy = std::make_unique<CExpressionTerm>(*child);
        m_children.push_back(copy.release());
    }
    return *this;
}

CExpressionTerm::~CExpressionTerm() = default;

// Moves type, value and text without copying. The source is reset afterwards so that the two nodes
// do not both hold the same contents. Children and m_code stay as they were on both sides, so a
// caller that needs them must move them itself.
void CExpressionTerm::TakeValue(CValue& source)
{
    if (&source == this)
        return;
    Free();
    m_type = source.m_type;
    m_value = source.m_value;
    m_text = std::move(source.m_text);
    source.Init();
}

CExpressionTerm* CExpressionTerm::Append(int kind)
{
    // A new node starts as the number 0, so only other kinds need a type set.
    auto node = std::make_unique<CExpressionTerm>(m_layerExpression);
    if (kind != TERM_NUMBER)
        node->SetTermType(kind);
    // The pointer is stored before it is released: if push_back throws, the node is still deleted
    // here. Afterwards m_children owns it and the returned pointer is only for filling it in.
    m_children.push_back(node.get());
    return node.release();
}

// Turns any node into a plain number and drops its children. Anything needed from the old value or
// children must be read before the call; m_code is left alone.
void CExpressionTerm::BecomeNumber(double value)
{
    m_children.DeleteAll();
    Init(value);
}

void CExpressionTerm::BecomeString(const QString& text)
{
    m_children.DeleteAll();
    Init(text);
}

// Gives the index in sm_functions, which the parser stores as the node's m_code and the evaluator
// uses to find the handler, or -1 for an unknown name.
int CExpressionTerm::FindFunction(QStringView name)
{
    // Texts of different lengths never compare equal, whatever their case: the length goes first.
    static const std::vector<QStringView> names = [] {
        std::vector<QStringView> v;
        for (int i = 0; i < kFunctionsCount; ++i)
            v.emplace_back(QStringView(sm_functions[i].name));
        return v;
    }();
    for (int i = 0; i < kFunctionsCount; ++i)
        if (names[size_t(i)].size() == name.size() && plat::EqualsNoCase(name, names[size_t(i)]))
            return i;
    return -1;
}

// ---- Parsing -------------------------------------------------------------------------------

int CExpressionTerm::ParseString(const QString& text, int parent, SParseParams* params)
{
    // Exceptions become statuses here, so callers see only numbers. Nodes added before a failure
    // remain in the tree.
    try {
        // The text ends at its first zero character (QString keeps one after the last).
        const char16_t* begin = reinterpret_cast<const char16_t*>(text.utf16());
        // The cursor moves on while begin stays put, so that replacement spans can be given as
        // offsets from the start of the text.
        const char16_t* cursor = begin;
        return ParseString(cursor, begin, parent, params);
    } catch (const std::bad_alloc&) {
        return 8;
    } catch (const std::invalid_argument&) {
        return 7;
    } catch (CGisError*) {
        return 8;  // a value copy that ran out of memory
    }
}

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsWordStart(char16_t c) { return c == u'_' || QChar(c).isLetter(); }
// The dot belongs to a word, so "t.name" is one column, but not to a variable name: "$a.b" gives
// the variable "a" and leaves ".b" to be read separately.
bool IsWordChar(char16_t c) { return c == u'_' || c == u'.' || IsDigit(c) || QChar(c).isLetter(); }
bool IsNameChar(char16_t c) { return c == u'_' || IsDigit(c) || QChar(c).isLetter(); }
// A keyword in any case; the length is compared first.
bool IsKeyword(QStringView word, QStringView keyword) { return word.size() == keyword.size() && plat::EqualsNoCase(word, keyword); }

}  // namespace

namespace {
// Nesting deeper than this is refused, so that parsing, copying, evaluating and deleting a tree
// stay within the stack.
constexpr int kMaxNesting = 1000;
// Counted per thread rather than passed down, so a parse started from within another on the same
// thread adds to the same depth. The scope object lowers it again on every return and on
// exceptions.
thread_local int t_nesting = 0;
struct SNestingScope {
    SNestingScope() { ++t_nesting; }
    ~SNestingScope() { --t_nesting; }
};
}  // namespace

// Parses one group into this node, up to and including its ")" or to the end of the text. Nested
// calls share the cursor, so the caller goes on right behind the bracket. "2*(3+4)" gives three
// children: 2, "*" and a group of 3, "+" and 4. An unclosed "(" is accepted, as the end of the
// text also returns 0.
int CExpressionTerm::ParseString(const char16_t*& cursor, const char16_t* begin, int parent, SParseParams* params)
{
    SNestingScope nesting;
    // The outermost call counts as 1, so a parse that starts at depth zero accepts 999 nested
    // brackets and refuses the next with status 8.
    if (t_nesting > kMaxNesting)
        return 8;
    SetTermType(TERM_GROUP);
    // True at the start of a group and after a separator. An operator met then gets a 0 placed
    // before it, which is how a sign works: "-5" becomes 0 - 5, and "(1,-2)" holds 1, 0, "-", 2.
    bool operandExpected = true;
    for (;;) {
        const char16_t c = *cursor;
        if (c == 0)
            return 0;
        // Operators first, in table order.
        const SOperator* op = nullptr;
        for (const SOperator& row : sm_operators) {
            bool match = true;
            for (int k = 0; k < row.length; ++k)
                if (cursor[k] != row.text[k]) {
                    // Stopping at the first difference also keeps the lookahead inside the text,
                    // since the final zero matches no operator character.
                    match = false;
                    break;
                }
            if (match) {
                op = &row;
                break;
            }
        }
        if (op) {
            // "~" takes only the operand on its right, so it gets no 0 in front.
            if (operandExpected && op->code != OP_BITNOT)
                Append(TERM_NUMBER);
            // One shared text per operator.
            static const std::vector<QString> texts = [] {
                std::vector<QString> v;
                for (const SOperator& row : sm_operators)
                    v.push_back(QString::fromUtf16(row.text, row.length));
                return v;
            }();
            CExpressionTerm* node = Append(TERM_OPERATOR);
            node->m_code = op->code;
            node->SetText(texts[size_t(op - sm_operators)]);
            cursor += op->length;
            operandExpected = false;
            continue;
        }
        if (c <= 0x20) {
            ++cursor;
            continue;
        }
        // Separators leave no node: list elements are simply neighbours in the group.
        if (c == u',' || c == u';') {
            operandExpected = true;
            ++cursor;
            continue;
        }
        operandExpected = false;
        if (c == u'(') {
            ++cursor;
            // Once a group meets an aggregate function, its own flag stays 1, and the values,
            // names and functions it adds later carry it. A bracket directly after a flagged
            // function inherits the flag; any other bracket starts again at 0.
            const bool afterAggregate = !m_children.empty() && m_children.back()->GetKind() == TERM_FUNCTION &&
                                        m_children.back()->m_aggregationFlag == 1;
            CExpressionTerm* group = Append(TERM_GROUP);
            group->m_aggregationFlag = afterAggregate ? 1 : 0;
            const int status = group->ParseString(cursor, begin, parent, params);
            if (status != 0)
                return status;
            continue;
        }
        if (c == u')') {
            ++cursor;
            return 0;
        }
        // Either quote opens a string and only the same one closes it. A backslash gives newline,
        // return or tab for n, r and t and otherwise the next character itself, so an escaped
        // quote does not end the string. Text that ends inside the string is status 1.
        if (c == u'"' || c == u'\'') {
            const char16_t quote = c;
            ++cursor;
            QString text;
            for (;;) {
                const char16_t ch = *cursor;
                if (ch == 0)
                    return 1;
                ++cursor;
                if (ch == quote)
                    break;
                if (ch == u'\\') {
                    const char16_t next = *cursor;
                    if (next == 0)
                        return 1;
                    ++cursor;
                    text += next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : next == u't' ? QChar(u'\t') : QChar(next);
                    continue;
                }
                text += QChar(ch);
            }
            CExpressionTerm* node = Append(TERM_STRING);
            node->Init(text);
            node->m_aggregationFlag = m_aggregationFlag;
            continue;
        }
        // Only digits and dots are taken. A sign is an operator, and "1e5" gives the number 1
        // followed by the word "e5". The typed text is kept beside the value.
        if (c == u'.' || IsDigit(c)) {
            const char16_t* start = cursor;
            while (*cursor == u'.' || IsDigit(*cursor)) ++cursor;
            const QString text = QString::fromUtf16(start, cursor - start);
            CExpressionTerm* node = Append(TERM_NUMBER);
            node->Init(plat::WToF(text));
            node->SetText(text);
            node->m_aggregationFlag = m_aggregationFlag;
            continue;
        }
        // Only the name is stored. The value is looked up during evaluation, so a variable set
        // after parsing is still seen.
        if (c == u'$') {
            ++cursor;
            const char16_t* start = cursor;
            while (IsNameChar(*cursor)) ++cursor;
            CExpressionTerm* node = Append(TERM_VARIABLE);
            node->SetText(QString::fromUtf16(start, cursor - start));
            node->m_aggregationFlag = m_aggregationFlag;
            continue;
        }
        if (!IsWordStart(c)) {
            ++cursor;  // any other character makes no node
            continue;
        }
        const char16_t* start = cursor;
        while (IsWordChar(*cursor)) ++cursor;
        const QString word = QString::fromUtf16(start, cursor - start);
        // The whole word must match, so a column called "order" is not taken for "or".
        if (IsKeyword(word, u"or") || IsKeyword(word, u"and")) {
            CExpressionTerm* node = Append(TERM_OPERATOR);
            node->m_code = IsKeyword(word, u"or") ? OP_OR : OP_AND;
            node->SetText(word);
            continue;
        }
        // The query fills this group itself rather than a new child, and ParseSubQuery also
        // consumes the closing ")", so this call is finished.
        if (IsKeyword(word, u"SELECT"))
            return ParseSubQuery(cursor, begin, start, params);
        // Functions are tried before quantifiers and columns, so a word that names a function is
        // never read as a column. The flag is raised before the node is made so that the aggregate
        // carries it too.
        if (const int f = FindFunction(word); f >= 0) {
            if (sm_functions[f].kind == FUNC_AGGREGATE)
                m_aggregationFlag = 1;
            CExpressionTerm* node = Append(TERM_FUNCTION);
            node->m_code = f;
            node->SetText(word);
            node->m_aggregationFlag = m_aggregationFlag;
            continue;
        }
        int quantifier = 0;
        for (const SQuantifier& q : sm_quantifiers)
            if (IsKeyword(word, QStringView(q.text)))
                quantifier = q.code;
        if (quantifier) {
            CExpressionTerm* node = Append(TERM_QUANTIFIER);
            node->m_code = quantifier;
            node->SetText(word);
            node->m_aggregationFlag = m_aggregationFlag;
            continue;
        }
        // A column.
        if (params && params->rewrite) {
            const QString converted =
                sm_sqlHooks.convertTableName ? sm_sqlHooks.convertTableName(word, params->frameParams, true) : word;
            if (converted != word) {
                // Positions refer to the original text. A three-letter word at index 4 with an
                // offset of 10 is recorded as 14 to 17. The node still gets the word as typed.
                const int from = int(start - begin) + params->positionOffset;
                params->replacements.push_back({from, from + int(word.size()), converted});
            }
        }
        CExpressionTerm* node = Append(TERM_COLUMN);
        node->SetText(word);
        node->m_aggregationFlag = m_aggregationFlag;
        // Without a layer expression no column can be resolved. The node is taken out again on
        // failure so that no unresolved column stays in the tree.
        if (!m_layerExpression) {
            m_children.DeleteAt(int(m_children.size()) - 1);
            return 1;
        }
        const int status = m_layerExpression->ParseColumn(node, parent);
        if (status != 0) {
            // ParseColumn may have re-parsed the node; it is still the last child.
            m_children.DeleteAt(int(m_children.size()) - 1);
            return status;
        }
    }
}

// Handles a sub-query in up to two steps: collecting its source layers if asked, then either
// recording a rewritten text or running the query. With rewrite set it is never run and the group
// gains no values. Collecting alone still goes on to run it.
int CExpressionTerm::ParseSubQuery(const char16_t*& cursor, const char16_t* begin, const char16_t* wordStart,
                                   SParseParams* params)
{
    // Everything up to the ")" that closes this group, parentheses inside counted.
    int depth = 0;
    // In "(SELECT a FROM t WHERE (b=1))" the inner "(" raises the depth to 1 and its ")" lowers it
    // to 0, so the next ")" ends the query and is left out of the text. A SELECT with no closing
    // bracket is status 1.
    const char16_t* p = cursor;
    for (;; ++p) {
        if (*p == 0)
            return 1;
        if (*p == u'(')
            ++depth;
        else if (*p == u')') {
            if (depth == 0)
                break;
            --depth;
        }
    }
    const QString text = QString::fromUtf16(wordStart, p - wordStart);
    cursor = p + 1;
    if (params && params->collect) {
        if (!sm_sqlHooks.getSourceLayersFromQuery || sm_sqlHooks.getSourceLayersFromQuery(text, params))
            return 1;
    }
    if (params && params->rewrite) {
        const QString rewritten =
            sm_sqlHooks.createSelectString ? sm_sqlHooks.createSelectString(text, params->frameParams, nullptr) : text;
        const int from = int(wordStart - begin) + params->positionOffset;
        params->replacements.push_back({from, from + int(text.size()), rewritten});
        return 0;
    }
    if (!sm_sqlHooks.executeSubQuery)
        return 1;
    // The layer must be handed back on every path. Its values are copied into child nodes first,
    // and the catch covers an exception thrown while those nodes are made.
    CVectorQueryLayer* layer = sm_sqlHooks.executeSubQuery(CGisMain::GetGisMain(), text);
    if (!layer)
        return 1;
    int status;
    try {
        status = LayerToMultitude(layer);
    } catch (...) {
        if (sm_sqlHooks.deleteQueryLayer)
            sm_sqlHooks.deleteQueryLayer(layer);
        throw;
    }
    if (sm_sqlHooks.deleteQueryLayer)
        sm_sqlHooks.deleteQueryLayer(layer);
    return status;
}

// Makes one child from the first column of each row, in row order. A query without rows leaves the
// group empty, which matters later: ANY over it is false, ALL is true, and a plain bracket fails
// with status 1.
int CExpressionTerm::LayerToMultitude(CVectorQueryLayer* layer)
{
    SetTermType(TERM_GROUP);
    SetText(QStringLiteral("LayerToMultitude label"));
    const CLayerExpression::SQueryLayerHooks& q = CLayerExpression::sm_queryHooks;
    if (!q.rowCount || !q.prepareRowForWork || !q.columnType || !q.getBinaryAttrValueByPosition)
        return 1;
    const int type = q.columnType(layer, 0);
    const int rows = q.rowCount(layer);
    for (int row = 0; row < rows; ++row) {
        // The row has to be prepared before its value is read.
        if (q.prepareRowForWork(layer, row))
            return 1;
        bool isNull = true;
        char* data = nullptr;
        int length = 0;
        if (q.getBinaryAttrValueByPosition(layer, row, 0, &isNull, &data, &length))
            return 1;
        // A null keeps its place as a node with its value freed, so the number of children still
        // equals the number of rows.
        if (isNull || type == 0) {
            Append(TERM_NUMBER)->Free();
            continue;
        }
        switch (type) {
        case 1: {
            int32_t v = 0;
            // The bytes are copied out because the buffer need not be aligned for the type. A
            // missing or short buffer gives 0.
            if (data && length >= 4) memcpy(&v, data, 4);
            Append(TERM_NUMBER)->Init(double(v));
            break;
        }
        case 3: {
            double v = 0;
            if (data && length >= 8) memcpy(&v, data, 8);
            Append(TERM_NUMBER)->Init(v);
            break;
        }
        case 2: {
            int64_t v = 0;
            if (data && length >= 8) memcpy(&v, data, 8);
            Append(TERM_NUMBER)->Init(v);
            break;
        }
        case 5:
        case 6: {
            // Both give the characters and their byte length; a fixed string ends at its first zero.
            QString text = data ? QString::fromUtf16(reinterpret_cast<const char16_t*>(data), length / 2) : QString();
            if (type == 6)
                if (const qsizetype z = text.indexOf(QChar(0)); z >= 0)
                    text.truncate(z);
            Append(TERM_STRING)->Init(text);
            break;
        }
        default:
            return 3;
        }
    }
    return 0;
}

// Only sets marks for the kinds found in this subtree and never clears one, so the caller must
// start from a cleared structure and may gather several trees in it.
void CExpressionTerm::GetParseInfo(SParseInfo* info) const
{
    if (!info)
        return;
    switch (GetKind()) {
    case TERM_COLUMN: info->column = 1; break;
    case TERM_FUNCTION: info->function = 1; break;
    case TERM_VARIABLE: info->variable = 1; break;
    case TERM_QUANTIFIER: info->quantifier = 1; break;
    default: break;
    }
    for (const CExpressionTerm* child : m_children) child->GetParseInfo(info);
}

void CExpressionTerm::ReplaceWords(QString* text, SParseParams* params)
{
    if (!text || !params)
        return;
    // Spans in text order, apart and inside the text (what the parser records): one pass.
    bool ordered = true;
    // Each span must start at or after the end of the one before. For "a+b" with 0 to 1 becoming
    // "xx" and 2 to 3 becoming "y", the pass below joins "xx", "+" and "y" into "xx+y".
    int last = 0;
    for (const SParseParams::SSQLReplace& r : params->replacements) {
        if (r.start < last || r.end < r.start || r.end > text->size()) {
            ordered = false;
            break;
        }
        last = r.end;
    }
    if (ordered) {
        QString out;
        out.reserve(text->size());
        int at = 0;
        for (const SParseParams::SSQLReplace& r : params->replacements) {
            out += QStringView(*text).mid(at, r.start - at);
            out += r.text;
            at = r.end;
        }
        out += QStringView(*text).mid(at);
        *text = std::move(out);
        // The spans fit only the old text, so they are dropped once used; a second call changes
        // nothing.
        params->replacements.clear();
        return;
    }
    int shift = 0;
    for (const SParseParams::SSQLReplace& r : params->replacements) {
        const int from = r.start + shift;
        const int to = r.end + shift;
        if (from < 0 || to < from || to > text->size())
            continue;  // a span outside the text changes nothing
        text->replace(from, to - from, r.text);
        shift += int(r.text.size()) - (to - from);
    }
    params->replacements.clear();
}

// ---- Variables -----------------------------------------------------------------------------

namespace {
// A stored variable: a number (with its text) or a string. Kept as plain data, so the table
// holds no live values.
struct SVariable {
    int kind = CExpressionTerm::TERM_STRING;
    double number = 0;
    QString text;
};
// One table for the whole process. Names are matched exactly, so case counts here, unlike for
// keywords and functions.
std::map<QString, SVariable>& Variables()
{
    // Reachable for the whole run; never destroyed after the values at exit.
    static auto* table = new std::map<QString, SVariable>;
    return *table;
}
}  // namespace

// Hands out a new node that the caller must delete or place in a tree. An unknown name is no
// error: it gives an empty string and still returns true.
bool CExpressionTerm::GetVariable(const QString& name, CExpressionTerm*& out)
{
    auto& table = Variables();
    auto it = table.find(name);
    auto node = std::make_unique<CExpressionTerm>();
    if (it == table.end()) {
        node->Init(QString());
    } else if (it->second.kind == TERM_NUMBER) {
        node->Init(it->second.number);
        node->SetText(it->second.text);
    } else {
        node->Init(it->second.text);
    }
    out = node.release();
    return true;
}

// Stores a copy of a number or string under the name, replacing an earlier one. Other kinds are
// refused and leave the table unchanged.
bool CExpressionTerm::SetVariable(const QString& name, const CExpressionTerm* value)
{
    if (!value || (value->GetKind() != TERM_NUMBER && value->GetKind() != TERM_STRING))
        return false;
    Variables()[name] = {value->GetKind(), value->GetKind() == TERM_NUMBER ? value->m_value.m_double : 0.0,
                         value->GetText()};
    return true;
}

void CExpressionTerm::_trace(int depth) const
{
    for (const CExpressionTerm* child : m_children) child->_trace(depth + 1);
}

// ---- Reading values ------------------------------------------------------------------------

bool CExpressionTerm::GetValue(CValue* out, int* counter) const
{
    // Works as an iterator: start the counter at 0 and call until it returns false. A single value
    // is given once; a quantifier gives one value per child, so three children answer at 0, 1 and
    // 2 and stop at 3. Compare relies on this to treat both kinds alike.
    const int kind = GetKind();
    switch (kind) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
        if (*counter != 0)
            return false;
        CValue::CopyTo(out);
        *counter = 1;
        return true;
    case TERM_QUANTIFIER: {
        if (*counter < 0 || *counter >= int(m_children.size()))
            return false;
        // Each child is read from its own start, so it contributes its first value only.
        int own = 0;
        const bool got = m_children[size_t(*counter)]->GetValue(out, &own);
        ++*counter;
        return got;
    }
    default:
        out->Free();
        return false;
    }
}

// A group reads as its first child, where evaluation leaves the result: "1+2" ends as a group with
// the single child 3. An empty group falls back to its own value. The three readers below follow
// the same rule.
CValue CExpressionTerm::GetAsValue() const
{
    if (GetKind() == TERM_GROUP && !m_children.empty())
        return m_children.front()->GetAsValue();
    CValue v;
    CValue::CopyTo(&v);
    return v;
}

bool CExpressionTerm::GetAsBool() const
{
    if (GetKind() == TERM_GROUP && !m_children.empty())
        return m_children.front()->GetAsBool();
    return CValue::GetAsBool();
}

double CExpressionTerm::GetAsDouble() const
{
    if (GetKind() == TERM_GROUP && !m_children.empty())
        return m_children.front()->GetAsDouble();
    return CValue::GetAsDouble();
}

QString CExpressionTerm::GetAsString(const SFormatValue* format) const
{
    if (GetKind() == TERM_GROUP && !m_children.empty())
        return m_children.front()->GetAsString(format);
    return CValue::GetAsString(format);
}

// ---- Evaluation ----------------------------------------------------------------------------

int CExpressionTerm::Evaluate()
{
    // Evaluation uses up the tree: operators and right operands are deleted as they are applied,
    // so a tree needed again must be copied first. After a failure it may be partly reduced.
    try {
        return EvaluateGroup();
    } catch (const std::bad_alloc&) {
        return 8;
    } catch (const std::invalid_argument&) {
        return 7;
    } catch (CGisError*) {
        return 8;  // a value copy that ran out of memory
    }
}

// Treats each side as a set, a plain value being a set of one. ANY needs one element that
// satisfies the operator and everything else needs all of them. So 3 > ANY (1,5) is true at the 1,
// while 3 > ALL (1,5) fails at the 5.
bool CExpressionTerm::Compare(const CExpressionTerm& left, const CExpressionTerm& right, int op) const
{
    auto hasNoValue = [](const CExpressionTerm& t) {
        const int k = t.GetKind();
        return k == 6 || k == 3 || (k > 6 && k != TERM_QUANTIFIER);
    };
    auto isEmptyAny = [](const CExpressionTerm& t) {
        return t.GetKind() == TERM_QUANTIFIER && t.m_code == QUANT_ANY && t.m_children.empty();
    };
    // A side without a value makes every comparison false, "<>" included. The empty ANY test
    // matters when the left side is an empty ALL, whose loop would run no rounds and give true.
    if (hasNoValue(left) || hasNoValue(right) || isEmptyAny(left) || isEmptyAny(right))
        return false;
    const bool rightAny = right.GetKind() == TERM_QUANTIFIER && right.m_code == QUANT_ANY;
    auto satisfied = [&](const CValue& a) {
        int counter = 0;
        CValue b;
        if (rightAny) {
            while (right.GetValue(&b, &counter))
                if (a.DoCompOperator(b, op))
                    return true;
            return false;
        }
        while (right.GetValue(&b, &counter))
            if (!a.DoCompOperator(b, op))
                return false;
        return true;
    };
    const bool leftAny = left.GetKind() == TERM_QUANTIFIER && left.m_code == QUANT_ANY;
    int counter = 0;
    CValue a;
    if (leftAny) {
        while (left.GetValue(&a, &counter))
            if (satisfied(a))
                return true;
        return false;
    }
    while (left.GetValue(&a, &counter))
        if (!satisfied(a))
            return false;
    return true;
}

namespace {
// One in-place pass over a group: elements before `next` that stay sit below `kept`. However the
// pass ends (an exception included), the rest moves down and the group is whole again.
struct SCompaction {
    std::vector<CExpressionTerm*>& e;
    size_t kept = 0;
    // Never below kept. Slots from here on are still to be handled, and a deleted element's slot
    // must be null so that the destructor does not keep it.
    size_t next = 0;
    // Keeps the element at next.
    void Keep()
    {
        CExpressionTerm* t = e[next];
        // Cleared before the store, because kept and next may be the same slot; the other order
        // would wipe the element just kept.
        e[next] = nullptr;
        e[kept++] = t;
    }
    ~SCompaction()
    {
        for (size_t j = next; j < e.size(); ++j)
            if (e[j])
                e[kept++] = e[j];
        e.resize(kept);
    }
};
}  // namespace

// The pass order is the precedence: "~", then * and /, + and -, comparisons, bit operators, and
// last AND with OR. "1+2*3" becomes 1+6 and then 7. Comparisons bind tighter than bit operators,
// so "6&2=2" is 6&1, which is 0. AND and OR share a pass, so "1 or 0 and 0" goes left to right and
// gives 0.
int CExpressionTerm::EvaluateGroup()
{
    // Any other node already stands for its own value.
    if (GetKind() != TERM_GROUP)
        return 0;
    CExpressionTermArray& e = m_children;
    // Pass 0: operands.
    for (int i = 0; i < int(e.size()); ++i) {
        CExpressionTerm* t = e[size_t(i)];
        switch (t->GetKind()) {
        case TERM_VARIABLE: {
            CExpressionTerm* value = nullptr;
            // The name is read before the old node is deleted, and the new node takes over its
            // slot.
            GetVariable(t->GetText(), value);
            delete t;
            e[size_t(i)] = value;
            break;
        }
        case TERM_QUANTIFIER: {
            // The quantifier works on the element right after it; without one the throw ends as
            // status 7.
            if (i + 1 >= int(e.size()))
                throw std::invalid_argument("CExpressionTerm::Evaluate quantifier");
            CExpressionTerm* set = e[size_t(i) + 1];
            if (const int status = set->EvaluateGroup())
                return status;
            if (set->GetKind() != TERM_GROUP)
                set->Free();  // a plain value set has no elements
            // The evaluated set becomes the quantifier node and keeps all its elements, where a
            // plain bracket would shrink to one value. Deleting the old node moves the set into
            // slot i, so the loop steps past it and does not evaluate it twice.
            set->SetTermType(TERM_QUANTIFIER);
            set->m_code = t->m_code;
            e.DeleteAt(i);
            break;
        }
        case TERM_FUNCTION: {
            const SFunction& f = sm_functions[size_t(t->m_code)];
            // Ordinary functions find their arguments evaluated. An aggregate's handler receives
            // its argument group unevaluated.
            if (i + 1 < int(e.size()) && e[size_t(i) + 1]->GetKind() == TERM_GROUP && f.kind != FUNC_AGGREGATE)
                if (const int status = e[size_t(i) + 1]->EvaluateGroup())
                    return status;
            if (!(this->*f.handler)(i))
                return 1;
            break;
        }
        case TERM_COLUMN:
            if (m_layerExpression) {
                // Status 2 is let through like 0; any other ends the evaluation.
                const int status = m_layerExpression->GetValue(t);
                if (status != 0 && status != 2)
                    return status;
            }
            break;
        case TERM_GROUP: {
            if (const int status = t->EvaluateGroup())
                return status;
            // A nested group shrinks to its last element, so "(1,2)" gives 2 and "()" is status 1.
            if (t->m_children.empty())
                return 1;
            CExpressionTerm* last = t->m_children.back();
            // Taken out of the array first, as DeleteAll would otherwise delete the element whose
            // value is about to be taken.
            t->m_children.pop_back();
            std::unique_ptr<CExpressionTerm> hold(last);
            t->m_children.DeleteAll();
            t->TakeValue(*last);
            if (t->GetKind() == TERM_QUANTIFIER) {
                // A value set keeps its quantifier and its elements.
                t->m_code = last->m_code;
                t->m_children.swap(last->m_children);
            }
            break;
        }
        default: break;
        }
    }
    // The passes below compact the group in place: kept elements move down, so no element is
    // erased from the middle.
    // Pass 1: "~".
    {
        SCompaction c{e};
        for (; c.next < e.size(); ++c.next) {
            CExpressionTerm* t = e[c.next];
            if (c.next + 1 < e.size() && t->GetKind() == TERM_OPERATOR && t->m_code == OP_BITNOT) {
                // The low 32 bits are inverted and read as unsigned: "~5" gives 4294967290, never
                // a negative number. The operator node becomes the result and the operand is
                // removed.
                const uint32_t bits = uint32_t(CValue::DoubleToInt64(e[c.next + 1]->GetAsDouble()));
                t->BecomeNumber(double(uint32_t(~bits)));
                delete e[c.next + 1];
                e[c.next + 1] = nullptr;
                c.Keep();
                ++c.next;
                continue;
            }
            c.Keep();
        }
    }
    // Passes 2 to 6: binary operators, left to right within a pass.
    static const int passOps[5][6] = {{OP_MUL, OP_DIV},
                                      {OP_ADD, OP_SUB},
                                      {OP_EQ, OP_NE, OP_LE, OP_LT, OP_GE, OP_GT},
                                      {OP_BITAND, OP_BITOR, OP_BITXOR},
                                      {OP_AND, OP_OR}};
    for (int pass = 0; pass < 5; ++pass) {
        // The last kept element serves as the left operand and holds the result, so equal
        // operators group from the left: "10-4-3" leaves 6 in the first slot and then 3.
        SCompaction c{e};
        for (; c.next < e.size(); ++c.next) {
            CExpressionTerm* t = e[c.next];
            bool inPass = false;
            // An operator without a neighbour on both sides stays in the group unchanged. The
            // zeros that fill the shorter rows of passOps are skipped as no operator.
            if (c.kept > 0 && c.next + 1 < e.size() && t->GetKind() == TERM_OPERATOR)
                for (int op : passOps[pass])
                    if (op && op == t->m_code)
                        inPass = true;
            if (!inPass) {
                c.Keep();
                continue;
            }
            // The operator and its right operand go; the result stays in the left one.
            CExpressionTerm* left = e[c.kept - 1];
            CExpressionTerm* right = e[c.next + 1];
            const int op = t->m_code;
            switch (pass) {
            case 0:
            case 1: left->DoArOperator(*right, op); break;
            // Compare runs before BecomeNumber deletes the left side's children, which may be the
            // elements it reads.
            case 2: left->BecomeNumber(Compare(*left, *right, op) ? 1.0 : 0.0); break;
            case 3: {
                // Both sides are cut to their low 32 bits, so a left value of -1 with & 255 gives
                // 255, and results lie between 0 and 4294967295.
                const uint32_t a = uint32_t(CValue::DoubleToInt64(left->GetAsDouble()));
                const uint32_t b = uint32_t(CValue::DoubleToInt64(right->GetAsDouble()));
                const uint32_t r = op == OP_BITAND ? (a & b) : op == OP_BITOR ? (a | b) : (a ^ b);
                left->BecomeNumber(double(r));
                break;
            }
            default: {
                const bool a = left->GetAsDouble() != 0;
                const bool b = right->GetAsDouble() != 0;
                left->BecomeNumber((op == OP_AND ? (a && b) : (a || b)) ? 1.0 : 0.0);
                break;
            }
            }
            // Deleted only after the calculation. If that throws, both nodes are still in their
            // slots and the compaction moves them down with the rest.
            delete right;
            delete t;
            e[c.next] = e[c.next + 1] = nullptr;
            ++c.next;
        }
    }
    // The node is still a group: one child for a single expression, several for a list, which is
    // what function handlers and quantifiers work on.
    return 0;
}
