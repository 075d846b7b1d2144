// The built-in function library: one table row per function, called on the group holding
// the call with the call at element index and its argument at index + 1.
#include "layers/expr/ExpressionTerm.h"

#include "foundation/error/GisError.h"
#include "foundation/format/DataConverter.h"
#include "foundation/format/FormatValue.h"
#include "layers/LayerExpression.h"
#include "layers/expr/FileNameSplit.h"
#include "model/objects/VectorObject.h"
#include "platform/time/Time.h"

#include <QByteArray>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

using T = CExpressionTerm;

// Carries out the built-in functions of the expression language by rewriting, in place, the group
// that holds the call. The table ties each function's spelling to its method and to a class of
// argument or result. A method reads its argument through Argument, ArgumentCount and
// ArgumentElement, turns the call's element into the result and then calls FinishCall, which
// deletes the argument, so everything needed from the argument must be read before that. False
// reports failure, while a missing argument throws. Aggregates take a longer path:
// expr_aggregation walks the current range of rows, evaluates the argument for each and folds the
// values into an SAggregateRun.
const CExpressionTerm::SFunction CExpressionTerm::sm_functions[kFunctionsCount] = {
    {u"ln", &T::expr_ln, FUNC_NUMERIC},
    {u"lg", &T::expr_lg, FUNC_NUMERIC},
    {u"abs", &T::expr_abs, FUNC_NUMERIC},
    {u"round", &T::expr_round, FUNC_NUMERIC},
    {u"sin", &T::expr_sin, FUNC_NUMERIC},
    {u"cos", &T::expr_cos, FUNC_NUMERIC},
    {u"tan", &T::expr_tan, FUNC_NUMERIC},
    {u"exp", &T::expr_exp, FUNC_NUMERIC},
    {u"sqrt", &T::expr_sqrt, FUNC_NUMERIC},
    {u"asin", &T::expr_asin, FUNC_NUMERIC},
    {u"acos", &T::expr_acos, FUNC_NUMERIC},
    {u"atan", &T::expr_atan, FUNC_NUMERIC},
    {u"StrLen", &T::expr_strlen, FUNC_NUMERIC},
    {u"StrLower", &T::expr_strlower, FUNC_TEXT},
    {u"StrUpper", &T::expr_strupper, FUNC_TEXT},
    {u"GetEnv", &T::expr_getenv, FUNC_TEXT},
    {u"GetFileDrive", &T::expr_getfiledrive, FUNC_TEXT},
    {u"GetFileDir", &T::expr_getfiledir, FUNC_TEXT},
    {u"GetFileName", &T::expr_getfilename, FUNC_TEXT},
    {u"GetFileExt", &T::expr_getfileext, FUNC_TEXT},
    {u"GetFileDriveDir", &T::expr_getfiledrivedir, FUNC_TEXT},
    {u"GetFileNameExt", &T::expr_getfilenameext, FUNC_TEXT},
    {u"StrFind", &T::_StrFind, FUNC_TEXT},
    {u"StrRFind", &T::_StrRFind, FUNC_TEXT},
    {u"StrSubStr", &T::_StrSubStr, FUNC_TEXT},
    {u"StrReplace", &T::_StrReplace, FUNC_TEXT},
    {u"FormatNumber", &T::expr_formatnumber, FUNC_TEXT},
    {u"SetVar", &T::_SetVar, FUNC_FAILING},
    {u"FormatTime", &T::_FormatTime, FUNC_TEXT},
    {u"GetLocalTime", &T::expr_time, FUNC_NO_ARGUMENT},
    {u"maximum", &T::_max, FUNC_NUMERIC},
    {u"minimum", &T::_min, FUNC_NUMERIC},
    {u"count", &T::expr_aggregation_count, FUNC_AGGREGATE},
    {u"sum", &T::expr_aggregation_sum, FUNC_AGGREGATE},
    {u"avg", &T::expr_aggregation_avg, FUNC_AGGREGATE},
    {u"max", &T::expr_aggregation_max, FUNC_AGGREGATE},
    {u"min", &T::expr_aggregation_min, FUNC_AGGREGATE},
    {u"GetObjType", &T::expr_getobjecttype, FUNC_OBJECT},
    {u"GetObjTypeStr", &T::expr_getobjecttypestr, FUNC_OBJECT},
    {u"GetObjArea", &T::expr_getobjectarea, FUNC_OBJECT},
    {u"GetObjLen", &T::expr_getobjectlen, FUNC_OBJECT},
    {u"CreateObjBuffer", &T::expr_objBuffer, FUNC_OBJECT},
};

// ---- Argument access -----------------------------------------------------------------------

CExpressionTerm* CExpressionTerm::Argument(int index)
{
    // Throwing instead of returning null lets callers use the pointer unchecked. In a group of 2
    // elements with the call at index 1, 1 + 1 >= 2 holds and the call is refused.
    if (index + 1 >= int(m_children.size()))
        throw std::invalid_argument("CExpressionTerm: the function has no argument");
    return m_children[size_t(index) + 1];
}

// A lone value that is not wrapped in a group counts as 0 elements, so the functions that count
// their arguments treat it like an empty list. A list such as (7.3, 0.5) counts 2.
int CExpressionTerm::ArgumentCount(int index)
{
    CExpressionTerm* arg = Argument(index);
    return arg->GetKind() == TERM_GROUP ? int(arg->m_children.size()) : 0;
}

// Neither the element number nor the argument's kind is checked here: call this only after
// ArgumentCount has shown that the element exists.
CExpressionTerm* CExpressionTerm::ArgumentElement(int index, int element)
{
    return Argument(index)->m_children[size_t(element)];
}

// The call's element now holds the result: drop the argument.
void CExpressionTerm::FinishCall(int index) { m_children.DeleteAt(index + 1); }

// ---- Numbers and texts of one argument -----------------------------------------------------

bool CExpressionTerm::ComputeFunc1p(int index, int operation)
{
    // The code selects both the operation and the way the argument is read: 0 to 10 take a number,
    // 11 to 20 a text. The wrappers below pass these codes as literals, so a case and its wrapper
    // must be renumbered together.
    if (operation < 0 || operation > 20)
        return false;
    CExpressionTerm* arg = Argument(index);
    CExpressionTerm* call = m_children[size_t(index)];
    if (operation <= 10) {
        // Arguments outside a function's domain are not refused: in IEEE arithmetic the square
        // root of -1 is NaN and the logarithm of 0 is minus infinity, and the call still succeeds.
        // Angles are in radians.
        const double x = arg->GetAsDouble();
        double r = 0;
        switch (operation) {
        case 0: r = std::log10(x); break;
        case 1: r = std::log(x); break;
        case 2: r = std::fabs(x); break;
        case 3: r = std::sin(x); break;
        case 4: r = std::cos(x); break;
        case 5: r = std::tan(x); break;
        case 6: r = std::exp(x); break;
        case 7: r = std::sqrt(x); break;
        case 8: r = std::asin(x); break;
        case 9: r = std::acos(x); break;
        default: r = std::atan(x); break;
        }
        call->BecomeNumber(r);
        FinishCall(index);
        return true;
    }
    const QString text = arg->GetAsString(nullptr);
    if (operation == 11) {
        // The length ends at the first NUL character, so a text of 5 units with a NUL at position
        // 2 gives 2. Units are UTF-16, which means a character outside the basic plane counts as
        // 2.
        const qsizetype zero = text.indexOf(QChar(0));
        call->BecomeNumber(double(zero >= 0 ? zero : text.size()));
        FinishCall(index);
        return true;
    }
    QString result;
    switch (operation) {
    case 12: result = text.toLower(); break;
    case 13: result = text.toUpper(); break;
    // An unset variable gives a null string and not a failure. The name goes through the local
    // 8-bit encoding because the Qt call takes a char pointer.
    case 14: result = qEnvironmentVariable(text.toLocal8Bit().constData()); break;
    default: {
        SFileNameParts parts;
        // Codes 15 to 20 share one split of the file name and differ only in the parts they
        // return. Joined parts get no separator between them, so 19 is the drive directly followed
        // by the directory.
        SplitFileName(text, parts);
        switch (operation) {
        case 15: result = parts.drive; break;
        case 16: result = parts.dir; break;
        case 17: result = parts.name; break;
        case 18: result = parts.ext; break;
        case 19: result = parts.drive + parts.dir; break;
        default: result = parts.name + parts.ext; break;
        }
    }
    }
    // The result is already a string of its own here, so the argument it came from can be dropped
    // next.
    call->BecomeString(result);
    FinishCall(index);
    return true;
}

// lg is the decimal logarithm and ln the natural one: for 1000 they give 3 and about 6.908.
bool CExpressionTerm::expr_lg(int index) { return ComputeFunc1p(index, 0); }
bool CExpressionTerm::expr_ln(int index) { return ComputeFunc1p(index, 1); }
bool CExpressionTerm::expr_abs(int index) { return ComputeFunc1p(index, 2); }
bool CExpressionTerm::expr_sin(int index) { return ComputeFunc1p(index, 3); }
bool CExpressionTerm::expr_cos(int index) { return ComputeFunc1p(index, 4); }
bool CExpressionTerm::expr_tan(int index) { return ComputeFunc1p(index, 5); }
bool CExpressionTerm::expr_exp(int index) { return ComputeFunc1p(index, 6); }
bool CExpressionTerm::expr_sqrt(int index) { return ComputeFunc1p(index, 7); }
bool CExpressionTerm::expr_asin(int index) { return ComputeFunc1p(index, 8); }
bool CExpressionTerm::expr_acos(int index) { return ComputeFunc1p(index, 9); }
bool CExpressionTerm::expr_atan(int index) { return ComputeFunc1p(index, 10); }
bool CExpressionTerm::expr_strlen(int index) { return ComputeFunc1p(index, 11); }
bool CExpressionTerm::expr_strlower(int index) { return ComputeFunc1p(index, 12); }
bool CExpressionTerm::expr_strupper(int index) { return ComputeFunc1p(index, 13); }
bool CExpressionTerm::expr_getenv(int index) { return ComputeFunc1p(index, 14); }
bool CExpressionTerm::expr_getfiledrive(int index) { return ComputeFunc1p(index, 15); }
bool CExpressionTerm::expr_getfiledir(int index) { return ComputeFunc1p(index, 16); }
bool CExpressionTerm::expr_getfilename(int index) { return ComputeFunc1p(index, 17); }
bool CExpressionTerm::expr_getfileext(int index) { return ComputeFunc1p(index, 18); }
bool CExpressionTerm::expr_getfiledrivedir(int index) { return ComputeFunc1p(index, 19); }
bool CExpressionTerm::expr_getfilenameext(int index) { return ComputeFunc1p(index, 20); }

// ---- round ---------------------------------------------------------------------------------

bool CExpressionTerm::expr_round(int index)
{
    // Rounds the first element to a multiple of the second. An empty list, or an argument that is
    // not a group, returns false, while a single element throws because the step is missing.
    const int n = ArgumentCount(index);
    if (n == 0)
        return false;
    if (n == 1)
        throw std::invalid_argument("CExpressionTerm::expr_round needs a step");
    const double value = ArgumentElement(index, 0)->GetAsDouble();
    const double step = ArgumentElement(index, 1)->GetAsDouble();
    // A zero step would divide by zero, so the call fails with its argument still in place.
    if (step == 0)
        return false;
    // Nearest 32-bit integer, halves to even, through the checked conversion.
    const int64_t wide = CValue::DoubleToInt64(std::nearbyint(value / step));
    // For value 7.3 and step 0.5 the quotient 14.6 becomes 15 and the result is 7.5; for 2.5 and
    // step 1 the half goes to the even 2. Quotients beyond 32 bits stop at the limit, so 1e12 with
    // step 1 gives 2147483647.
    const int32_t r = int32_t(std::clamp<int64_t>(wide, INT32_MIN, INT32_MAX));
    m_children[size_t(index)]->BecomeNumber(double(r) * step);
    FinishCall(index);
    return true;
}

// ---- Text functions ------------------------------------------------------------------------

bool CExpressionTerm::_StrFind(int index)
{
    // Gives the zero-based position of the second text in the first, or -1 when it does not occur;
    // not finding it is a successful result.
    const int n = ArgumentCount(index);
    if (n != 2 && n != 3)
        return false;
    const QString text = ArgumentElement(index, 0)->GetAsString(nullptr);
    const QString sought = ArgumentElement(index, 1)->GetAsString(nullptr);
    qsizetype r;
    if (n == 2) {
        r = text.indexOf(sought);
    } else {
        // QString::indexOf would count a negative start from the end of the text, so that case is
        // turned into -1 beforehand. A start equal to the length is still passed on, where only an
        // empty sought text can match.
        const int64_t start = CValue::DoubleToInt64(ArgumentElement(index, 2)->GetAsDouble());
        r = start < 0 || start > text.size() ? -1 : text.indexOf(sought, qsizetype(start));
    }
    m_children[size_t(index)]->BecomeNumber(double(r));
    FinishCall(index);
    return true;
}

// Gives the last zero-based position of the first character of the second text, or -1. An empty
// second text has no such character, so it must be refused before sought[0] is read.
bool CExpressionTerm::_StrRFind(int index)
{
    if (ArgumentCount(index) != 2)
        return false;
    const QString text = ArgumentElement(index, 0)->GetAsString(nullptr);
    const QString sought = ArgumentElement(index, 1)->GetAsString(nullptr);
    if (sought.isEmpty())
        return false;
    m_children[size_t(index)]->BecomeNumber(double(text.lastIndexOf(sought[0])));
    FinishCall(index);
    return true;
}

bool CExpressionTerm::_StrSubStr(int index)
{
    const int n = ArgumentCount(index);
    if (n != 2 && n != 3)
        return false;
    const QString text = ArgumentElement(index, 0)->GetAsString(nullptr);
    // A negative start counts as 0 and does not shorten the piece: "abcdef" with start -2 and
    // count 3 gives "abc". A start at or past the end gives an empty text, not a failure.
    const int64_t start = std::max<int64_t>(0, CValue::DoubleToInt64(ArgumentElement(index, 1)->GetAsDouble()));
    QString r;
    if (start < text.size()) {
        if (n == 2) {
            r = text.mid(qsizetype(start));
        } else {
            const int64_t count = std::max<int64_t>(0, CValue::DoubleToInt64(ArgumentElement(index, 2)->GetAsDouble()));
            // The count is cut to what remains after the start: "abcdef" with start 2 and count 10
            // takes min(10, 4) and gives "cdef". The cut also keeps a huge count within range of
            // the narrower type.
            r = text.mid(qsizetype(start), qsizetype(std::min<int64_t>(count, text.size() - start)));
        }
    }
    m_children[size_t(index)]->BecomeString(r);
    FinishCall(index);
    return true;
}

bool CExpressionTerm::_StrReplace(int index)
{
    if (ArgumentCount(index) != 3)
        return false;
    QString text = ArgumentElement(index, 0)->GetAsString(nullptr);
    const QString sought = ArgumentElement(index, 1)->GetAsString(nullptr);
    const QString replacement = ArgumentElement(index, 2)->GetAsString(nullptr);
    // QString::replace with an empty search text would insert the replacement around every
    // character, so an empty one leaves the text as it is.
    if (!sought.isEmpty())
        text.replace(sought, replacement);
    m_children[size_t(index)]->BecomeString(text);
    FinishCall(index);
    return true;
}

// ---- Formatting and time -------------------------------------------------------------------

bool CExpressionTerm::expr_formatnumber(int index)
{
    const int n = ArgumentCount(index);
    if (n < 2)
        return false;
    SFormatValue format;
    // The rounding argument is held within 32 bits before the narrowing cast, so a value such as
    // 1e12 becomes the largest int instead of wrapping.
    format.Round = int(std::clamp<int64_t>(CValue::DoubleToInt64(ArgumentElement(index, 1)->GetAsDouble()), INT32_MIN, INT32_MAX));
    QString separator;
    // Exactly three elements turn on digit splitting; with more, the call still succeeds but the
    // additional ones have no effect.
    if (n == 3) {
        format.SplitDigits = true;
        separator = ArgumentElement(index, 2)->GetAsString(nullptr);
    }
    QString text;
    CDataConverter::FormatDouble(ArgumentElement(index, 0)->GetAsDouble(), text, &format);
    // Every space in the formatted text gives way to the separator, so digits split as "1 234 567"
    // come out as "1,234,567" for a comma. The separator may be empty or longer than one
    // character.
    if (n == 3)
        text.replace(QChar(u' '), separator);
    m_children[size_t(index)]->BecomeString(text);
    FinishCall(index);
    return true;
}

bool CExpressionTerm::_SetVar(int index)
{
    // Called only for its check: a missing argument throws, and any other call reports failure
    // with the group unchanged.
    Argument(index);
    return false;
}

namespace {
// The fields of the local clock go into the FILETIME without a shift to UTC, so the value is
// comparable only with other local times. The structure is zeroed first so that it never holds
// indeterminate data.
FILETIME LocalNow()
{
    FILETIME ft{};
    plat::SystemTimeToFileTime(plat::GetLocalTime(), ft);
    return ft;
}
}  // namespace

bool CExpressionTerm::_FormatTime(int index)
{
    // The first element is the format and the optional second the time, with the current local
    // time as the default. A second element of a kind not accepted below, or a list longer than
    // two, gives an empty text and still succeeds.
    const int n = ArgumentCount(index);
    if (n == 0)
        return false;
    SFormatValue format;
    format.DateFormat = ArgumentElement(index, 0)->GetAsString(nullptr);
    QString text;
    if (n == 1) {
        const FILETIME now = LocalNow();
        CDataConverter::FILETIMEToString(&now, text, &format);
    } else if (n == 2) {
        CExpressionTerm* when = ArgumentElement(index, 1);
        if (when->GetKind() == 5) {
            const FILETIME ft = when->GetFileTime();
            CDataConverter::FILETIMEToString(&ft, text, &format);
        }
    }
    m_children[size_t(index)]->BecomeString(text);
    FinishCall(index);
    return true;
}

bool CExpressionTerm::expr_time(int index)
{
    // Even this function needs an element after the call, normally an empty list, because
    // FinishCall deletes it. The element's contents are not read.
    Argument(index);
    CExpressionTerm* call = m_children[size_t(index)];
    call->m_children.DeleteAll();
    call->InitFileTime(LocalNow());
    FinishCall(index);
    return true;
}

bool CExpressionTerm::_maxmin(int index, bool minimum)
{
    // Shared by both directions; the first element is the starting value, so an empty list has no
    // answer. Unlike round, that failure drops the argument before returning.
    const int n = ArgumentCount(index);
    if (n == 0) {
        FinishCall(index);
        return false;
    }
    double best = ArgumentElement(index, 0)->GetAsDouble();
    for (int k = 1; k < n; ++k) {
        const double v = ArgumentElement(index, k)->GetAsDouble();
        // For the minimum, an equal or unordered (NaN) value also replaces the best one; for the
        // maximum, neither does. Starting from 4, the values 2 and 3 leave 2 as the minimum and 4
        // as the maximum.
        if (minimum ? !(v > best) : v > best)
            best = v;
    }
    m_children[size_t(index)]->BecomeNumber(best);
    FinishCall(index);
    return true;
}

bool CExpressionTerm::_max(int index) { return _maxmin(index, false); }
bool CExpressionTerm::_min(int index) { return _maxmin(index, true); }

// ---- Aggregates ----------------------------------------------------------------------------

bool CExpressionTerm::expr_aggregation(int index, int operation)
{
    // Operation codes are 0 count, 1 sum, 2 average, 3 maximum and 4 minimum. The rows come from
    // the layer expression as an inclusive range first to last, so an expression term without one
    // cannot aggregate.
    CExpressionTerm* arg = Argument(index);
    CExpressionTerm* call = m_children[size_t(index)];
    CLayerExpression* expression = m_layerExpression;
    if (!expression)
        return false;
    CVectorQueryLayer* layer = nullptr;
    int* rows = nullptr;
    int first = 0, last = -1;
    expression->GetParamForAggregateFunctions(&layer, &rows, &first, &last);
    // Counting needs only the bounds, so it comes before the checks on the rows and the hook: rows
    // 3 to 6 give 4, and the initial 0 to -1 gives 0. The argument is not evaluated.
    if (operation == 0) {
        call->BecomeNumber(double(last - first + 1));
        FinishCall(index);
        return true;
    }
    // With no rows there is no number to report: the call's value is released instead of being set
    // to 0, and the call succeeds.
    if (last < first || !rows) {
        call->m_children.DeleteAll();
        call->Free();
        FinishCall(index);
        return true;
    }
    auto prepare = CLayerExpression::sm_queryHooks.prepareRowForWork;
    if (!prepare)
        return false;
    // Preparing rows and reading their columns can change the expression's index vector. This
    // keeps the array obtained beforehand, to put back after the walk, and frees it on leaving the
    // function.
    std::unique_ptr<CVectorObjIndex*[]> saved(expression->GetIndexVector());
    if (!saved) {
        CGisError::OutOfMemory();
        return false;
    }
    // Set again before each row's evaluation, so every row starts from the same counter value.
    const int counter = expression->GetOptimizationCounter();
    SAggregateRun run;
    bool ok = true;
    // A run the caller made over this group's rows beforehand stands for the walk below.
    if (const SAggregateRun* done = expression->TakeAggregateRun(operation)) {
        done->result.CopyTo(&run.result);
        run.text = done->text;
        run.started = done->started;
    } else {
        // A plain argument is prepared once for all the rows; any other is evaluated on a copy.
        const std::unique_ptr<CExpressionPlan> plan = CExpressionPlan::Build(arg);
        CExpressionTerm reduced;
        const auto prefetch = CLayerExpression::sm_queryHooks.prefetchRow;
        // Each row passes through up to four prefetch steps before its turn: with first at 0, row
        // 20 gets step 0 at i = 4, step 1 at 12, step 2 at 16 and step 3 at 18. Rows near the
        // start miss the early steps, so reading a row must not depend on them.
        for (int i = first; i <= last && ok; ++i) {
            // The rows ahead come into memory a step at a time while this one is read.
            if (prefetch && layer)
                for (const auto [ahead, step] : {std::pair{16, 0}, std::pair{8, 1}, std::pair{4, 2}, std::pair{2, 3}})
                    if (i + ahead <= last)
                        prefetch(layer, rows[i + ahead], step);
            // The row has to be prepared before the argument is evaluated on it. A non-zero return
            // ends the walk, but control still reaches the restoring of the index vector below.
            if (prepare(layer, rows[i])) {
                ok = false;
                break;
            }
            expression->SetOptimizationCounter(counter);
            const CExpressionTerm* evaluated = nullptr;
            int status = 0;
            if (plan) {
                status = plan->Evaluate();
                if (status == 0)
                    evaluated = &plan->Result();
            } else {
                // Evaluation reduces a tree in place, as FinishCall shows, so the argument is
                // copied afresh for each row to keep the original for the next.
                reduced = *arg;
                status = reduced.Evaluate();
                evaluated = &reduced;
            }
            if (status) {
                CGisError::Error(7, u"CExpressionTerm::expr_aggregation Evaluate return %d", status);
                ok = false;
                break;
            }
            run.Add(*evaluated, operation);
        }
    }
    CValue& result = run.result;
    const bool text = run.text;
    // Done before looking at ok, so that a walk stopped by an error status also puts the vector
    // back.
    expression->SetIndexVector(saved.get());
    if (!ok)
        return false;
    // The divisor is the number of rows in the range: a sum of 10 over rows 3 to 6 gives 10 / 4 =
    // 2.5. Joined text has no average and is returned as it stands.
    if (operation == 2 && !text)
        result.Init(result.GetAsDouble() / double(last - first + 1));
    call->m_children.DeleteAll();
    call->TakeValue(result);
    FinishCall(index);
    return true;
}

// Folds one row's value into the run. For sum and average the first row settles whether the run
// joins texts or adds numbers, and later rows are converted to that form: texts "a" and "b" give
// "ab".
void CExpressionTerm::SAggregateRun::Add(const CExpressionTerm& copy, int operation)
{
    if (operation == 1 || operation == 2) {
        if (!started) {
            // An evaluated argument may still be a group around its value, so the kind is taken
            // from the first element inside it.
            const CExpressionTerm* v = copy.GetKind() == TERM_GROUP && !copy.m_children.empty() ? copy.m_children.front() : &copy;
            text = v->GetKind() == TERM_STRING;
            if (text)
                result.Init(copy.GetAsString(nullptr));
            else
                result.Init(copy.GetAsDouble());
        } else if (text) {
            result.Init(result.GetAsString(nullptr) + copy.GetAsString(nullptr));
        } else {
            result.Init(result.GetAsDouble() + copy.GetAsDouble());
        }
    } else {
        CValue v = copy.GetAsValue();
        // The running value is the left operand: for the maximum, 3 < 5 replaces 3 by 5. Equal
        // values keep the earlier one, and the first row is taken without comparing because there
        // is nothing yet to compare with.
        if (!started || result.DoCompOperator(v, operation == 3 ? OP_LT : OP_GT))
            result = v;
    }
    started = true;
}

bool CExpressionTerm::expr_aggregation_count(int index) { return expr_aggregation(index, 0); }
bool CExpressionTerm::expr_aggregation_sum(int index) { return expr_aggregation(index, 1); }
bool CExpressionTerm::expr_aggregation_avg(int index) { return expr_aggregation(index, 2); }
bool CExpressionTerm::expr_aggregation_max(int index) { return expr_aggregation(index, 3); }
bool CExpressionTerm::expr_aggregation_min(int index) { return expr_aggregation(index, 4); }

// ---- Geometry objects ----------------------------------------------------------------------

bool CExpressionTerm::expr_getobjecttype(int index)
{
    // The geometry functions drop the argument even when the number of elements is wrong, so after
    // such a failure the call stands without it.
    if (ArgumentCount(index) != 1) {
        FinishCall(index);
        return false;
    }
    // The primitives' types are merged with a bitwise OR, so repeated types add nothing: types 1,
    // 4 and 4 would give 5. An element without an object gives 0, and the call succeeds.
    int bits = 0;
    if (const CVectorObject* object = ArgumentElement(index, 0)->GetObject())
        for (const CVectorPrimitive& p : object->m_primitives) bits |= p.m_type;
    m_children[size_t(index)]->BecomeNumber(double(bits));
    FinishCall(index);
    return true;
}

bool CExpressionTerm::expr_getobjecttypestr(int index)
{
    if (ArgumentCount(index) != 1) {
        FinishCall(index);
        return false;
    }
    // The text is taken into a local first, because the object belongs to the argument that
    // FinishCall deletes.
    const QString kind = ArgumentElement(index, 0)->objGetTypeStr();
    m_children[size_t(index)]->BecomeString(kind);
    FinishCall(index);
    return true;
}

bool CExpressionTerm::expr_getobjectarea(int index)
{
    if (ArgumentCount(index) != 1) {
        FinishCall(index);
        return false;
    }
    const double area = ArgumentElement(index, 0)->objGetArea();
    m_children[size_t(index)]->BecomeNumber(area);
    FinishCall(index);
    return true;
}

bool CExpressionTerm::expr_getobjectlen(int index)
{
    if (ArgumentCount(index) != 1) {
        FinishCall(index);
        return false;
    }
    const double length = ArgumentElement(index, 0)->objGetLen();
    m_children[size_t(index)]->BecomeNumber(length);
    FinishCall(index);
    return true;
}

bool CExpressionTerm::expr_objBuffer(int index)
{
    if (ArgumentCount(index) != 3) {
        FinishCall(index);
        return false;
    }
    // Takes the object, the distance and the number of segments, in that order; the last is held
    // within 32 bits before it is narrowed.
    const double distance = ArgumentElement(index, 1)->GetAsDouble();
    const int segments =
        int(std::clamp<int64_t>(CValue::DoubleToInt64(ArgumentElement(index, 2)->GetAsDouble()), INT32_MIN, INT32_MAX));
    CValue buffer;
    // A non-zero return means failure. The buffer is built in a local value, so in that case the
    // call's own value is untouched although its argument is dropped.
    if (ArgumentElement(index, 0)->objCreateBuffer(distance, segments, &buffer, nullptr)) {
        FinishCall(index);
        return false;
    }
    CExpressionTerm* call = m_children[size_t(index)];
    call->m_children.DeleteAll();
    call->TakeValue(buffer);
    FinishCall(index);
    return true;
}
