// Text pasted into an attribute table column: the lines it is split into and the rewriting of
// a value for an integer, 64-bit integer or real column. Lines hold no CR, LF or TAB; a rewritten
// value reads back as its type.
#include "model/attrs/AttrField.h"
#include "panels/AttrBrowser.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList lines = CAttrBrowser::SplitPasteLines(text);
    if (lines.size() > text.count(u'\n') + 1) std::abort();
    for (const QString& line : lines) {
        if (line.contains(u'\r') || line.contains(u'\n') || line.contains(u'\t')) std::abort();
        bool ok = false;
        const QString i32 = CAttrBrowser::ReformatPastedValue(line, ATTRTYPE_INT);
        if (!i32.isEmpty()) {
            i32.toInt(&ok);
            if (!ok) std::abort();
        }
        const QString i64 = CAttrBrowser::ReformatPastedValue(line, ATTRTYPE_INT64);
        if (!i64.isEmpty()) {
            i64.toLongLong(&ok);
            if (!ok) std::abort();
        }
        const QString real = CAttrBrowser::ReformatPastedValue(line, ATTRTYPE_DOUBLE);
        if (!real.isEmpty()) {
            real.toDouble(&ok);
            if (!ok) std::abort();
        }
    }
    return 0;
}
