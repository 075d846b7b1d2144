// The plug-in's style table read from a file of any bytes.
#include "platform/ui/MessageBox.h"
#include "plugins/zoneplan/StyleTable.h"

#include <QFile>
#include <QString>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Answers each message box with 1, so a complaint from the loader can't stop the run waiting
    // for a user.
    static const bool quiet = (plat::SetMessageBoxHook([](QWidget*, const QString&, const QString&, UINT) { return 1; }), true);
    (void)quiet;
    // The process id keeps parallel runs from writing over each other's file.
    static const QString path = QStringLiteral("/tmp/fuzz_zoneplan_%1.bin").arg(getpid());
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    CTPStyleTable table;
    table.LoadStyleTable(path);
    size_t n = 0;
    for (const auto& item : table.GetItems()) n += size_t(item->classId.size() + item->others.size());
    // Using n keeps the walk over the items from being dropped; the result is 0 for any real
    // total.
    return n == size_t(-1);
}
