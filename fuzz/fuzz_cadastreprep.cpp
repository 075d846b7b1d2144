// The cadastral preprocessor over any bytes: no crash, and whatever it accepts the worker's tree
// loads (code page 0).
#include "foundation/xml/XNodeEx.h"
#include "outside/cadastreprep/CadastrePrep.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString path = QDir::tempPath() + QStringLiteral("/fuzz_cadastreprep_%1.xml").arg(getpid());
    QBuffer in, out;
    in.setData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    QString error;
    if (!cadastreprep::Convert(in, out, &error)) return 0;
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(out.data());
    }
    std::unique_ptr<XNodeEx> tree(XNodeEx::LoadFromFile(path, 0));
    QFile::remove(path);
    if (!tree) std::abort();  // accepted, yet the worker could not read it
    tree->ParceNamespaces();
    return 0;
}
