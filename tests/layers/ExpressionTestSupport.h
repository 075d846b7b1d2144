// Helpers of the expression tests: a parse tree as text, and evaluation of a text through a
// layer expression without sources.
#pragma once
#include "layers/LayerExpression.h"
#include "platform/text/Numbers.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace expr_test {

using namespace Qt::StringLiterals;

// N number (as written), S string, $ variable, Q quantifier code, O operator text, F function
// name, C column name, ( ) group.
inline QString Dump(const CExpressionTerm& t)
{
    switch (t.GetKind()) {
    case CExpressionTerm::TERM_NUMBER: return u"N"_s + plat::DoubleToText(t.m_value.m_double);
    case CExpressionTerm::TERM_STRING: return u"S'"_s + t.GetText() + u"'"_s;
    case 4: return u"I"_s + QString::number(t.m_value.m_int64);
    case 6: return QStringLiteral("null");
    case CExpressionTerm::TERM_VARIABLE: return u"$"_s + t.GetText();
    case CExpressionTerm::TERM_QUANTIFIER: {
        QStringList parts;
        for (const CExpressionTerm* c : t.m_children) parts << Dump(*c);
        return u"Q"_s + QString::number(t.m_code) + (parts.isEmpty() ? QString() : u"["_s + parts.join(u' ') + u"]"_s);
    }
    case CExpressionTerm::TERM_OPERATOR: return u"O"_s + t.GetText();
    case CExpressionTerm::TERM_FUNCTION: return u"F"_s + QString::fromUtf16(CExpressionTerm::sm_functions[t.m_code].name);
    case CExpressionTerm::TERM_COLUMN: return u"C"_s + t.GetText();
    case CExpressionTerm::TERM_GROUP: {
        QStringList parts;
        for (const CExpressionTerm* c : t.m_children) parts << Dump(*c);
        return u"("_s + parts.join(u' ') + u")"_s;
    }
    default: return u"?"_s + QString::number(t.GetKind());
    }
}

// The children of a parsed root, without the root's own parentheses.
inline QString DumpChildren(const CExpressionTerm& root)
{
    QStringList parts;
    for (const CExpressionTerm* c : root.m_children) parts << Dump(*c);
    return parts.join(u' ');
}

struct SResult {
    int status = -1;
    CValue value;
    QString Text() const { return value.GetAsString(nullptr); }
};

// Parses and evaluates (value form) through a layer expression without sources.
inline SResult Eval(const QString& text)
{
    CLayerExpression expression(nullptr);
    expression.FinalizeAddSource();
    SResult r;
    CLayerExpressionParseData* data = nullptr;
    r.status = expression.GetParseData(text, &data, nullptr);
    if (r.status != 0)
        return r;
    std::unique_ptr<CLayerExpressionParseData> hold(data);
    r.status = expression.EvaluateParseData(data, &r.value);
    return r;
}

// The condition form.
inline int Condition(const QString& text)
{
    CLayerExpression expression(nullptr);
    expression.FinalizeAddSource();
    CLayerExpressionParseData* data = nullptr;
    if (const int status = expression.GetParseData(text, &data, nullptr))
        return 100 + status;
    std::unique_ptr<CLayerExpressionParseData> hold(data);
    return expression.EvaluateParseData(data);
}

}  // namespace expr_test
