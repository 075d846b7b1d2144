// A MIF with its MID read to the end, every object converted.
#include "exchange/ExchangeParams.h"
#include "exchange/mif/MapinfoInterchangeFormat.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/TextPrimitive.h"
#include "render/VectorRenderer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <memory>
#include <unistd.h>

namespace {
// Takes a line's character count as its width, so text objects can be converted without fonts or a
// running application.
class CWidthRenderer : public CVectorRenderer {
public:
    CGisError* CalcTextPrimitive(CTextPrimitive* text) override
    {
        for (int i = 0; i < text->m_lines.GetSize(); ++i) text->m_lines[i]->m_width = text->m_lines[i]->m_text.size();
        return nullptr;
    }
};

void Put(const QString& path, const char* data, size_t size)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(data, qint64(size));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The MIF and the MID are separated by the first NUL byte; a second flag byte chooses the
    // conversion options.
    static const QString dir = QStringLiteral("/tmp/fuzz_mif_%1").arg(getpid());
    // The process id in the path keeps parallel runs from overwriting each other's files.
    static const bool made = QDir().mkpath(dir);
    (void)made;
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* nul = memchr(bytes, 0, size);
    // With 10 bytes and a NUL at index 6, the MIF gets bytes 0 to 5 and the MID the 3 bytes from
    // index 7. Without a NUL everything is MIF, and a MID left by an earlier input is removed.
    const size_t mifSize = nul ? size_t(static_cast<const char*>(nul) - bytes) : size;
    const QString mif = dir + QStringLiteral("/f.mif");
    Put(mif, bytes, mifSize);
    if (nul) Put(dir + QStringLiteral("/f.mid"), bytes + mifSize + 1, size - mifSize - 1);
    else QFile::remove(dir + QStringLiteral("/f.mid"));

    CMapinfoInterchangeFormat format(4096, 4096);
    if (!format.StartReadFile(mif).isEmpty()) return 0;
    SImportParams params;
    // Both options follow from the MIF length: 101 bytes give points as text and 8 + 37 = 45
    // segments per ellipse; the range is 8 to 71.
    params.m_mifPointAsText = (mifSize & 1) != 0;
    params.m_mifSegmentsPerEllipse = 8 + int(mifSize % 64);
    CWidthRenderer renderer;
    try {
        // Reading stops at the first null object, at a thrown QString or at the cap, which bounds
        // the time for one input.
        for (int n = 0; n < 100000; ++n) {
            std::unique_ptr<CMapinfoInterchangeFormat::CMifObject> object(format.ReadMifObject(true, (n & 1) != 0));
            if (!object) break;
            CVectorObject converted;
            object->ConvertToVectorObject(&converted, &renderer, &params);
            (void)format.SplitMidRow(object->m_midRow);
            (void)format.GetProgress();
        }
    } catch (const QString&) {
    }
    return 0;
}
