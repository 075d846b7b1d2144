/*
 * Writes a display format as one child element and reads it back, leaving the format untouched
 * when the parent or the element is absent.
 */
#include "core/settings/FormatValueXml.h"

using namespace Qt::StringLiterals;

namespace settings_xml {

void ExportFormatValue(const SFormatValue& f, _tagXMLNode* parent, QStringView name)
{
    if (!parent) return;
    _tagXMLNode* n = parent->AppendChild(name.isEmpty() ? u"Format"_s : name.toString());
    n->AppendAttrInt(u"Round", f.Round);
    n->AppendAttr(u"DateFormat"_s, f.DateFormat);
    if (f.SplitDigits) n->AppendAttr(u"SplitDigits"_s, u"True"_s);
}

void ImportFormatValue(SFormatValue& f, const _tagXMLNode* parent, QStringView name)
{
    const _tagXMLNode* n = parent ? parent->GetChild(name.isEmpty() ? u"Format"_s : name.toString()) : nullptr;
    if (!n) return;
    // Missing attributes leave their fields.
    if (const QString* round = n->GetAttrValue(u"Round")) f.Round = XmlParseInt(*round);
    if (const QString* date = n->GetAttrValue(u"DateFormat")) f.DateFormat = *date;
    // Unlike the two attributes above, this one is written only when true, so its absence has to
    // mean false and resets the field.
    const QString* split = n->GetAttrValue(u"SplitDigits");
    f.SplitDigits = split && *split == u"True";
}

}  // namespace settings_xml
