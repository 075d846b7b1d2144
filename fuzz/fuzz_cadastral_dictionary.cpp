// The XSD dictionary reader over any bytes.
#include "tools/cadastreload/RosreestrFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

// Stores the input as a schema file next to a small fixed template, then loads it twice into one
// reader, with "1" and then an empty string as second argument. ReadTemplate has to succeed first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir* dir = [] {
        auto* d = new QTemporaryDir;
        QFile t(d->filePath(QStringLiteral("template.xml")));
        if (t.open(QIODevice::WriteOnly)) {
            const QString text = QStringLiteral("<RosreestrTemplate/>");
            // FF FE is the UTF-16 little-endian byte order mark; each code unit after it takes two
            // bytes, hence size() * 2.
            t.write("\xFF\xFE", 2);
            t.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        }
        return d;
    }();
    {
        QFile f(dir->filePath(QStringLiteral("d.xsd")));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    CRosreestrFile file;
    if (!file.ReadTemplate(dir->filePath(QStringLiteral("template.xml")), nullptr).isEmpty()) return 0;
    (void)file.LoadDictionary(QStringLiteral("d.xsd"), QStringLiteral("1"));
    (void)file.LoadDictionary(QStringLiteral("d.xsd"), QString());
    return 0;
}
