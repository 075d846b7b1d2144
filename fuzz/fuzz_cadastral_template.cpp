// The cadastral template reader and the choice of a template document over any template bytes.
#include "foundation/xml/XNodeEx.h"
#include "tools/cadastreload/RosreestrFile.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unistd.h>

// Saves the input to a file, reads it as a template and, if accepted, matches it against one fixed
// document and walks the resulting layer fields. The document is parsed once and reused by later
// runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id keeps fuzzers running side by side from overwriting each other's file.
    static const QString path = QDir::tempPath() + QStringLiteral("/fuzz_cadastral_template_%1.xml").arg(getpid());
    static XNodeEx* document = [] {
        auto* d = new XNodeEx;
        d->Load(u"<p:Doc xmlns:p='urn:cadastre' kind='B'><Head kind='A'/><Head kind='C'/></p:Doc>");
        d->ParceNamespaces();
        return d;
    }();
    {
        // The block closes the file, flushing it before ReadTemplate opens it by path.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    CRosreestrFile file;
    if (file.ReadTemplate(path, nullptr).isEmpty()) {
        (void)CRosreestrFile::FindTemplateDocument(file.TemplateTree(), document);
        for (const auto& f : file.LayerStructure()) (void)f.m_name.size();
    }
    QFile::remove(path);
    return 0;
}
