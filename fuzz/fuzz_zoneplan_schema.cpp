// The plug-in's catalogue readers over any bytes: the first byte picks the schema file reader or
// the names file reader (over a fixed catalogue); patterns are kept as text, never compiled.
#include "plugins/zoneplan/TPLayer.h"

#include <QFile>
#include <QString>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    TP_Attribute::sm_compilePatterns = false;
    static const QString path = QStringLiteral("/tmp/fuzz_zoneplan_%1.xml").arg(getpid());
    static const QString schema = QStringLiteral("/tmp/fuzz_zoneplan_%1_schema.xml").arg(getpid());
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    std::vector<TP_Layer*> list;
    if (data[0] & 1) {
        QFile f(schema);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write("<Layers><Layer name=\"A\"><Attribute name=\"X\"/><Attribute name=\"Y\"/></Layer>"
                    "<Layer name=\"B\"/></Layers>");
        f.close();
        TP_Layer::LoadLayers(schema, list, nullptr);
        TP_Layer::ApplyNames(path, list);
    } else {
        TP_Layer::LoadLayers(path, list, nullptr);
    }
    for (TP_Layer* t : list) {
        for (const TP_Attribute* a : t->m_attributes) (void)a->Validate(QStringLiteral("12"));
        delete t;
    }
    return 0;
}
