// The MapInfo style-text converter.
#include "exchange/GisDataExchange.h"
#include "exchange/mif/MapinfoInterchangeFormat.h"
#include "model/primitives/VectorObjectStyle.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CVectorObjectStyle style;
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    // Only a style the converter accepts is exported again, which runs the writer on values that
    // came from arbitrary text; refused text ends the run.
    if (CMapinfoInterchangeFormat_GetStyle::ConvertMIStyle(text, &style))
        (void)CGisDataExchange::ExportLayerToMif_ExportStyle(&style, 7);
    return 0;
}
