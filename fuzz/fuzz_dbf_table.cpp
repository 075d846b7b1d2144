// A dBASE table read to its end, every field of every record converted.
#include "exchange/dbf/DbfSupport.h"
#include "layers/Value.h"
#include "model/attrs/AttrsDescription.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <unistd.h>

// Saves the input as a table file, opens it, derives an attribute description from its fields,
// then reads records in order and turns each field into a value and that value into text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString path = QStringLiteral("/tmp/fuzz_dbf_%1.dbf").arg(getpid());
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    CDbfSupport table;
    if (!table.StartReadFile(path)) return 0;
    CAttrsDescription description;
    std::vector<int> columns;
    table.FillAttrsDescription(&description, &columns);
    // The cap bounds a run whatever the file claims; a null record ends it sooner.
    for (int n = 0; n < 100000; ++n) {
        const char* record = table.ReadRecord();
        if (!record) break;
        for (int i = 0; i < int(table.m_fields.size()); ++i) {
            CValue value;
            table.ConvertToCValue(record, i, &value);
            (void)value.GetAsString(nullptr);
        }
    }
    return 0;
}
