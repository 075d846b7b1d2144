// The public cadastral map service's pjson answer: a read answer has a picture address, a
// positive size and a finite, non-degenerate affine; a refused one names its reason.
#include "exchange/pkk/PublicCadastralMapDlg.h"

#include <QByteArray>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    CPublicCadastralMapDlg::SAnswer answer;
    QString error;
    if (CPublicCadastralMapDlg::ReadAnswer(bytes, answer, error)) {
        if (!error.isEmpty() || answer.href.isEmpty() || answer.width <= 0 || answer.height <= 0) std::abort();
        for (double v : answer.affine)
            if (!std::isfinite(v)) std::abort();
        if (answer.affine[0] * answer.affine[4] == 0) std::abort();
    } else if (error.isEmpty()) {
        std::abort();
    }
    return 0;
}
