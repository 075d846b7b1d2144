// Display format of a value: rounding, digit grouping and the date pattern.
#pragma once
#include <QString>

struct SFormatValue {
    int Round = -1;            // -1 natural form; 0 or below whole number; n > 0 exactly n decimals
    bool SplitDigits = false;  // digits before the point in groups of three
    QString DateFormat = QStringLiteral("DD.MM.YYYY hh:mm:ss.ttt");

    bool operator==(const SFormatValue&) const = default;

    // The element (name null: "Format") with the attributes "Round", "DateFormat" and, only
    // when set, "SplitDigits" = "True". Works on either XML tree.
    template <class TNode>
    void ExportAsXML(TNode* parent, const char16_t* name = nullptr) const;
    // Reads the element when present, else leaves the format as it is. An attribute that is
    // missing keeps its field, except "SplitDigits": set exactly when it equals "True".
    template <class TNode>
    void ImportFromXML(TNode* parent, const char16_t* name = nullptr);
};

template <class TNode>
void SFormatValue::ExportAsXML(TNode* parent, const char16_t* name) const
{
    if (!parent) return;
    auto* node = parent->AppendChild(name ? QString::fromUtf16(name) : QStringLiteral("Format"), QString());
    node->AppendAttrInt(u"Round", Round);
    node->AppendAttr(QStringLiteral("DateFormat"), DateFormat);
    if (SplitDigits) node->AppendAttr(QStringLiteral("SplitDigits"), QStringLiteral("True"));
}

template <class TNode>
void SFormatValue::ImportFromXML(TNode* parent, const char16_t* name)
{
    if (!parent) return;
    auto* node = parent->GetChild(name ? QStringView(name) : QStringView(u"Format"));
    if (!node) return;
    node->LoadAttrValueInt(u"Round", Round);
    node->LoadAttrValue(u"DateFormat", DateFormat);
    const QString* split = node->GetAttrValue(u"SplitDigits");
    SplitDigits = split && *split == u"True";
}
