// Cell texts typed or pasted by users: the date-time reader with a pattern and a text from the
// input, and the value-list splitter. Every accepted date converts; the splitter's items are
// trimmed and never empty.
#include "layers/VectorGeoLayer.h"
#include "panels/editors/AttrBrowserEditDateControl.h"
#include "platform/time/Time.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString all = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype cut = all.indexOf(u'\n');
    const QString pattern = cut < 0 ? QStringLiteral("DD.MM.YYYY hh:mm:ss.ttt") : all.left(cut);
    const QString text = cut < 0 ? all : all.mid(cut + 1);
    SYSTEMTIME st{};
    if (CVectorGeoLayer::sm_parseDateText(text, pattern, &st)) {
        FILETIME ft{};
        if (!plat::SystemTimeToFileTime(st, ft)) std::abort();
    }
    // The editor over the same pattern: parsing, the check and the spins keep the text's shape.
    CAttrBrowserEditDateControl edit(true);
    edit.SetFormat(pattern, nullptr, 0xFFFFFF);
    edit.RemaskText(text);
    const qsizetype shape = edit.GetText().size();
    SYSTEMTIME parsed{};
    edit.ParseText(text, &parsed);
    edit.Validate();
    edit.SetCaret(int(text.size() % (shape + 1)));
    edit.Spin(!text.isEmpty() && text[0].unicode() % 2, -1);
    if (!text.isEmpty()) edit.OnChar(text[0]);
    edit.OnBackspace();
    if (edit.GetText().size() != shape) std::abort();
    // A text that passes the editor's check writes.
    if (edit.GetFieldsCount() > 0 && CAttrBrowserEditDateControl::ConvertText(edit.GetText(), edit.GetPattern(), &st)) {
        FILETIME ft{};
        if (!plat::SystemTimeToFileTime(st, ft)) std::abort();
    }
    for (const QString& item : CVectorGeoLayer::SplitValueList(all))
        if (item.isEmpty() || item.trimmed() != item) std::abort();
    return 0;
}
