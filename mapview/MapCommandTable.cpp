/*
 * Builds the map's command table from the status, map and layout rows on first use and returns
 * that one shared table afterwards.
 */
#include "mapview/PlainMap.h"

const plat::CommandTable* CPlainMap::MapCommandTable()
{
    static const plat::CommandTable table = [] {
        plat::CommandTable t;
        AddStatusCommands(t);
        AddMapCommands(t);
        AddLayoutCommands(t);
        return t;
    }();
    return &table;
}
