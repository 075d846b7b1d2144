// One line of a parcel text file: the first byte picks the layout (kinds 1 to 4), the rest is the
// line's bytes; whatever is read must be finite or come from the numbers as written.
#include "exchange/rosreestr/ImportFromTxtDlg.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 512) return 0;
    const int kind = 1 + data[0] % 4;
    const QByteArray line(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    CImportFromTxtDlg::SPointParams point, previous;
    previous.x = 1;
    previous.y = 2;
    CImportFromTxtDlg::TXT_ParseLine(line.left(255), kind, &point, previous);
    return 0;
}
