// The ini reader on arbitrary bytes: every encoding path and every lookup.
#include "platform/ini/IniFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::IniFile ini;
    ini.LoadFromBytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (const QString& section : ini.Sections()) {
        for (const QString& key : ini.Keys(section)) {
            ini.GetString(section, key, u"d ", 260);
            ini.GetInt(section, key, 7);
        }
        ini.GetNumberedList(section, u"File%i", 260);
    }
    ini.GetString(u"Main", u"DataPath");
    return 0;
}
