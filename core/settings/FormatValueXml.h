// The display format of attribute-browser columns and its XML element (attributes "Round",
// "DateFormat" and "SplitDigits", the last only when set).
#pragma once
#include "foundation/xml/XmlNode.h"

#if __has_include("foundation/format/FormatValue.h")
#include "foundation/format/FormatValue.h"
#else
#include <QString>
struct SFormatValue {
    int Round = -1;            // -1 natural form; 0 or below whole number; n > 0 exactly n decimals
    bool SplitDigits = false;  // digits before the point in groups of three
    QString DateFormat = QStringLiteral("DD.MM.YYYY hh:mm:ss.ttt");

    bool operator==(const SFormatValue&) const = default;
};
#endif

namespace settings_xml {

// Appends the element (named "Format" when name is empty) to parent.
void ExportFormatValue(const SFormatValue& f, _tagXMLNode* parent, QStringView name = {});
// Reads the element when present; otherwise the format stays.
void ImportFormatValue(SFormatValue& f, const _tagXMLNode* parent, QStringView name = {});

}  // namespace settings_xml
