// A ".pyiparams" file: the bytes read as the parameters file, then the builder's checks of the
// record (nothing is rendered), and the record written and read back.
#include "foundation/error/GisError.h"
#include "panels/pyramid/WebLayerBuilder.h"
#include "panels/pyramid/WebLayerParams.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static bool quiet = (CGisError::SetConsoleDescriptor(-1), true);
    (void)quiet;
    const QString path = dir.filePath(QStringLiteral("in.pyiparams"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    SWebLayerParams params;
    if (!params.LoadFromFile(path)) return 0;
    (void)CWebLayerBuilder::CheckParams(params);
    (void)CWebLayerBuilder::GetWebImageTypeByExtension(params.TargetFileName);
    const QString back = dir.filePath(QStringLiteral("back.pyiparams"));
    if (params.SaveToFile(back)) {
        SWebLayerParams again;
        (void)again.LoadFromFile(back);
    }
    return 0;
}
