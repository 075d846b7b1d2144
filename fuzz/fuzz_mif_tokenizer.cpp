/*
 * Runs the text-file tokenizer over memory instead of a file. The first byte picks the mode: 7
 * reads whole lines, 0 to 6 read items.
 */
#include "foundation/textfile/TextFile.h"

#include <cstring>

namespace {
class MemoryFile : public CTextFile {
public:
    MemoryFile(const uint8_t* d, size_t n) : CTextFile(64), m_d(d), m_n(n) {}

protected:
    int64_t Read(char* buffer, int64_t count) override
    {
        // Clamped to what is left, so reads past the end return 0.
        const int64_t k = std::min<int64_t>(count, int64_t(m_n - m_at));
        memcpy(buffer, m_d + m_at, size_t(k));
        m_at += size_t(k);
        return k;
    }

private:
    const uint8_t* m_d;
    size_t m_n;
    size_t m_at = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    MemoryFile f(data + 1, size - 1);
    const int mode = data[0] % 8;
    try {
        for (int k = 0; k < 100000; ++k) {
            if (mode == 7) {
                QByteArray line;
                f.ReadString(line);
                if (f.m_eof) break;
                continue;
            }
            // The chosen mode applies to every third item, mode 0 to the others; every fifth item
            // is stepped back, so it can be read again.
            const int kind = f.ReadItem(k % 3 == 0 ? mode : 0);
            if (k % 5 == 0) f.ReadItem_StepBack();
            if (kind == CTextFile::tEnd && f.m_eof) break;
        }
    } catch (const QString&) {
    }
    return 0;
}
