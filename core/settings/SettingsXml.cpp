/*
 * Tests whether a text starts like a number, so that the Keep readers can leave a field alone
 * otherwise, and copies XML subtrees without their layout white space.
 */
#include "core/settings/SettingsXml.h"

namespace settings_xml {

namespace {

qsizetype skipBlanksAndSign(QStringView t)
{
    qsizetype i = 0;
    while (i < t.size() && (t[i] == u' ' || t[i] == u'\t' || t[i] == u'\r' || t[i] == u'\n')) ++i;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
    return i;
}

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

}  // namespace

bool HasInteger(QStringView t)
{
    const qsizetype i = skipBlanksAndSign(t);
    return i < t.size() && isDigit(t[i]);
}

// A leading point needs a digit after it: "-.5" passes, "." and "-" do not.
bool HasReal(QStringView t)
{
    const qsizetype i = skipBlanksAndSign(t);
    if (i >= t.size()) return false;
    if (isDigit(t[i])) return true;
    return t[i] == u'.' && i + 1 < t.size() && isDigit(t[i + 1]);
}

void CopyBranchWithoutLayout(_tagXMLNode& target, const _tagXMLNode* source)
{
    if (!source) return;
    target.CopyBranch(source);
    std::vector<_tagXMLNode*> work{&target};
    while (!work.empty()) {
        _tagXMLNode* n = work.back();
        work.pop_back();
        // A leaf is left as it is, because its white space may be real content.
        if (n->GetChildCount() == 0) continue;
        if (XmlIsBlank(n->m_value)) n->m_value.clear();
        for (_tagXMLNode* c : n->m_children) work.push_back(c);
    }
}

}  // namespace settings_xml
