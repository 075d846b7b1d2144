// Cell texts typed or pasted by users: the date-time reader with a pattern and a text from the
// input, and the value-list splitter. Every accepted date converts; the splitter's items are
// trimmed and never empty.
#include "layers/VectorGeoLayer.h"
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
    if (CVectorGeoLayer::DefaultParseDateText(text, pattern, &st)) {
        FILETIME ft{};
        if (!plat::SystemTimeToFileTime(st, ft)) std::abort();
    }
    for (const QString& item : CVectorGeoLayer::SplitValueList(all))
        if (item.isEmpty() || item.trimmed() != item) std::abort();
    return 0;
}
