// The value record reader: whatever it accepts must write back to a record that reads again to
// the same bytes.
#include "foundation/error/GisError.h"
#include "layers/Value.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The comma expression runs the call once, on first entry, and gives the static its value.
    static const bool quiet = (CGisError::SetConsoleDescriptor(-1), true);
    (void)quiet;
    CValue value;
    qsizetype used = 0;
    // A refused record must leave the value as a null term with no text.
    if (value.ReadFromFileFormat(reinterpret_cast<const char*>(data), qsizetype(size), &used)) {
        if (value.GetType() != EXPR_TERM_NULL || !value.m_text.isEmpty()) std::abort();
        return 0;
    }
    // The record may be shorter than the input, but must take at least one byte.
    if (used <= 0 || size_t(used) > size) std::abort();
    QByteArray again(value.GetFileSize(), 0);
    value.WriteToFileFormat(again.data());
    CValue back;
    qsizetype usedAgain = 0;
    // A record written here has no tail, so the reader must use all of it.
    if (back.ReadFromFileFormat(again.constData(), again.size(), &usedAgain) || usedAgain != again.size()) std::abort();
    QByteArray twice(back.GetFileSize(), 0);
    back.WriteToFileFormat(twice.data());
    if (twice != again) std::abort();
    // These results are dropped; the calls just exercise conversion, comparison and arithmetic on
    // accepted values.
    value.GetAsString(nullptr);
    value.DoCompOperator(back, 9);
    value.DoArOperator(back, 1);
    return 0;
}
