// Line-style language text (UTF-8) translated; every program it makes must pass the stored
// program check.
#include "exchange/GisDataExchange.h"
#include "render/linestyle/LineProgram.h"
#include "render/styles/StyleCatalogElement.h"

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<CStyleCatalogElementLine*> styles;
    CGisDataExchange::ImportLineStylesFromString(text, &styles);
    for (CStyleCatalogElementLine* e : styles) {
        if (e->m_program.size() % 4 != 0 || !linestyle::CheckProgram(e->m_program)) std::abort();
        delete e;
    }
    return 0;
}
