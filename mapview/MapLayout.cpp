#include "mapview/PlainMap.h"

void CPlainMap::AddLayoutCommands(plat::CommandTable& table) {}
